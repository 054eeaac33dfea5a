/* The skeleton: samples at or above a threshold are thinned to lines one
   pixel wide by two-sub-iteration thinning generalised to gray values (the
   background tests of a neighbour triple become a product compared with
   the cube of the threshold), per component, until an iteration removes
   nothing. The bitmap is read once into bit rows, and each sub-iteration is
   one sweep of bit-parallel row kernels over them: every row is decided
   from the rows as the sweep found them (a copy keeps row y - 1's old bits
   after it is updated), so the sub-iteration is parallel. The removals are
   written back once, when the thinning ends. */
#define ZZV_MODULE "skeltn_utl"
#include "region_work.h"
#include "row_kernels.h"

#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/regions.h"

namespace {

using zzv::KrnBlock;

struct Thinning {
    int32_t threshold;
    int32_t width;
    int32_t comps;
    bool wide; /* 16-bit samples */
    int32_t active[3] = {1, 1, 1};
    int32_t changed[3] = {0, 0, 0};
};

/* The thinning state as bit rows (row_kernels.h): per row the "at or
   above the threshold" bits f, the "zero" bits z and the four product bits
   of the original samples; a removal clears f and sets z. Samples only
   ever become 0, so a product of three current neighbours is below the
   cube when one of them is zero or the product of their original values
   is. Each row is `words` words between guard words of 4 on either side;
   bits beyond the row's ends repeat its edge pixels. */
class BitRows {
public:
    static constexpr int32_t kGuard = 4;
    int32_t open(int32_t height, int32_t samples, int32_t step) {
        h_ = height;
        n_ = samples;
        step_ = step;
        words_ = ((samples + 127) / 128) * 4;
        stride_ = words_ + 2 * kGuard;
        const uint64_t total =
            uint64_t{6} * static_cast<uint64_t>(height) * static_cast<uint64_t>(stride_) + 5u * stride_;
        if (total * 4 > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;
        if (!ZZV_BLOCK_ALLOC_ZEROED(words32_, static_cast<uint32_t>(total))) return ZZV_ERR_NO_MEMORY;
        return ZZV_SUCCESS;
    }
    int32_t words() const { return words_; }
    /* Plane k (0 ... 3 products, 4 f, 5 z) of row y, at word 0. */
    uint32_t *row(int32_t k, int32_t y) {
        return words32_.get() + (static_cast<size_t>(k) * h_ + y) * stride_ + kGuard;
    }
    /* Five spare rows after the planes. */
    uint32_t *spare(int32_t k) { return words32_.get() + (size_t{6} * h_ + k) * stride_ + kGuard; }
    size_t rowBytes() const { return static_cast<size_t>(stride_) * 4; }
    /* Sets the bits beyond the row's ends from its edge pixel. */
    void guard(uint32_t *r) const {
        const uint32_t low = (1u << step_) - 1;
        r[-1] = (r[0] & low) << (32 - step_);
        for (int32_t j = 0; j < step_; ++j) {
            const int32_t from = n_ - step_ + j, to = n_ + j;
            const uint32_t bit = r[from >> 5] >> (from & 31) & 1;
            r[to >> 5] = (r[to >> 5] & ~(1u << (to & 31))) | bit << (to & 31);
        }
    }

private:
    zzv::KrnBlock<uint32_t> words32_;
    int32_t h_ = 0, n_ = 0, step_ = 1, words_ = 0, stride_ = 0;
};

template <class T>
void Setup(const zzv::RowKernelTable &k, const T *a, const T *h, const T *b, int32_t n, int32_t step, uint32_t t,
           uint32_t *const *out);
template <>
void Setup<uint8_t>(const zzv::RowKernelTable &k, const uint8_t *a, const uint8_t *h, const uint8_t *b, int32_t n,
                    int32_t step, uint32_t t, uint32_t *const *out) {
    k.thinSetup8(a, h, b, n, step, t, out);
}
template <>
void Setup<uint16_t>(const zzv::RowKernelTable &k, const uint16_t *a, const uint16_t *h, const uint16_t *b, int32_t n,
                     int32_t step, uint32_t t, uint32_t *const *out) {
    k.thinSetup16(a, h, b, n, step, t, out);
}
inline void Apply(const zzv::RowKernelTable &k, uint8_t *p, int32_t n, uint32_t t, const uint32_t *keep) {
    k.thinApply8(p, n, t, keep);
}
inline void Apply(const zzv::RowKernelTable &k, uint16_t *p, int32_t n, uint32_t t, const uint32_t *keep) {
    k.thinApply16(p, n, t, keep);
}

template <class T>
int32_t ThinAll(zzv::Work &work, Thinning &t) {
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    const int32_t h = work.bitmap()->Height, comps = t.comps, n = t.width * comps;
    const uint32_t th = static_cast<uint32_t>(t.threshold);
    const RECT units = {0, 0, 1, 2 * h + 1};
    int32_t r;
    if ((r = V_ImageProcessInitStatusRct(work.context(), &units)) != ZZV_SUCCESS) return r;
    if (h < 1) return SBK_IncStatus(work.context(), 1);
    BitRows bits;
    if ((r = bits.open(h, n, comps)) != ZZV_SUCCESS) return r;
    const int32_t words = bits.words();
    /* Three sample rows with room for the edge pixels repeated outward. */
    const int32_t pad = 8;
    const int64_t scanValues =
        work->ScanSize / static_cast<int32_t>(sizeof(T)) > n ? work->ScanSize / static_cast<int32_t>(sizeof(T)) : n;
    const int64_t lineValues = scanValues + 2 * pad + 16;
    KrnBlock<T> lines;
    if (lineValues * 3 * static_cast<int64_t>(sizeof(T)) > 0x7FFFFFFF ||
        !ZZV_BLOCK_ALLOC(lines, static_cast<uint32_t>(lineValues * 3)))
        return ZZV_ERR_NO_MEMORY;
    T *line[3] = {lines.get() + pad, lines.get() + lineValues + pad, lines.get() + 2 * lineValues + pad};
    auto read = [&](int32_t y, T *dst) {
        const int32_t g = work.get(dst, y);
        for (int32_t c = 0; c < comps; ++c) {
            dst[c - comps] = dst[c];
            dst[n + c] = dst[n - comps + c];
        }
        return g;
    };
    /* The bits of every row from the rows around it. */
    {
        int32_t prev = 0, cur = 0, next = 0;
        if ((r = read(0, line[0])) != ZZV_SUCCESS) return r;
        if (h > 1) {
            next = 1;
            if ((r = read(1, line[1])) != ZZV_SUCCESS) return r;
        }
        for (int32_t y = 0; y < h; ++y) {
            uint32_t *out[6];
            for (int32_t k = 0; k < 6; ++k) out[k] = bits.row(k, y);
            Setup<T>(kernels, line[prev], line[cur], line[next], n, comps, th, out);
            bits.guard(out[4]);
            bits.guard(out[5]);
            prev = cur;
            cur = next;
            if (y + 2 < h) {
                next = 3 - prev - cur; /* the line neither holds */
                if ((r = read(y + 2, line[next])) != ZZV_SUCCESS) return r;
            }
        }
    }
    /* A removal in row y reaches the bitmap only at the end (or when the
       call ends early): the rows that changed are read again, their removed
       samples zeroed, and written. */
    KrnBlock<uint8_t> dirty;
    if (!ZZV_BLOCK_ALLOC_ZEROED(dirty, static_cast<uint32_t>(h))) return ZZV_ERR_NO_MEMORY;
    auto writeBack = [&]() {
        for (int32_t y = 0; y < h; ++y) {
            if (!dirty.get()[y]) continue;
            int32_t g = work.get(line[0], y);
            if (g != ZZV_SUCCESS) return g;
            Apply(kernels, line[0], n, th, bits.row(4, y));
            if ((g = work.put(line[0], y, nullptr, 0, false)) != ZZV_SUCCESS) return g;
        }
        return ZZV_SUCCESS;
    };
    /* The components of bit j of word i: (32 i + j) mod comps. */
    uint32_t compBits[3][3] = {};
    for (int32_t m = 0; m < 3; ++m)
        for (int32_t j = 0; j < 32; ++j) compBits[m][(32 * m + j) % comps] |= 1u << j;
    uint32_t *valid = bits.spare(0), *oldF = bits.spare(1), *oldZ = bits.spare(2), *newF = bits.spare(3),
             *newZ = bits.spare(4);
    /* A row's decision depends only on rows y - 1 ... y + 1: a row whose
       neighbourhood has not changed since the last sweep of the same kind
       decided it (changed[] and seen[] hold sweep numbers) comes out the same
       and is passed through. */
    KrnBlock<uint32_t> stamps;
    if (!ZZV_BLOCK_ALLOC_ZEROED(stamps, 3 * static_cast<uint32_t>(h))) return ZZV_ERR_NO_MEMORY;
    uint32_t *changed = stamps.get(), *seen[2] = {changed + h, changed + 2 * h};
    uint32_t sweep = 0;
    for (bool first = true;; first = false) {
        if (!first && (r = V_ImageProcessInitStatusRct(work.context(), &units)) != ZZV_SUCCESS) {
            const int32_t w = writeBack();
            return w != ZZV_SUCCESS ? w : r;
        }
        t.changed[0] = t.changed[1] = t.changed[2] = 0;
        /* The samples that may change: those of the active components. */
        for (int32_t i = 0; i < words; ++i) {
            uint32_t v = 0;
            for (int32_t c = 0; c < comps; ++c)
                if (t.active[c]) v |= compBits[i % 3][c];
            const int64_t lo = int64_t{32} * i;
            if (lo + 32 > n) v &= lo >= n ? 0u : (1u << (n - lo)) - 1;
            valid[i] = v;
        }
        uint32_t removed[3] = {0, 0, 0};
        for (int32_t sub = 1; sub <= 2; ++sub) {
            ++sweep;
            uint32_t *last = seen[sub - 1];
            for (int32_t y = 0; y < h; ++y) {
                uint32_t *fRow = bits.row(4, y), *zRow = bits.row(5, y);
                uint32_t latest = changed[y];
                if (y > 0 && changed[y - 1] > latest) latest = changed[y - 1];
                if (y + 1 < h && changed[y + 1] > latest) latest = changed[y + 1];
                const bool pass = last[y] && latest < last[y];
                /* Rows above come from oldF / oldZ: row y - 1 as this sweep
                   found it. */
                if (!pass) {
                    last[y] = sweep;
                    zzv::ThinRows rows;
                    rows.f[0] = y > 0 ? oldF : fRow;
                    rows.z[0] = y > 0 ? oldZ : zRow;
                    rows.f[1] = fRow;
                    rows.z[1] = zRow;
                    rows.f[2] = y + 1 < h ? bits.row(4, y + 1) : fRow;
                    rows.z[2] = y + 1 < h ? bits.row(5, y + 1) : zRow;
                    rows.ma = bits.row(sub == 1 ? 0 : 2, y);
                    rows.mb = bits.row(sub == 1 ? 1 : 3, y);
                    rows.valid = valid;
                    rows.step = comps;
                    rows.sub = sub;
                    rows.wide = t.wide;
                    uint32_t gone[3] = {0, 0, 0};
                    kernels.thinBits(rows, words, newF, newZ, gone);
                    memcpy(oldF - BitRows::kGuard, fRow - BitRows::kGuard, bits.rowBytes());
                    memcpy(oldZ - BitRows::kGuard, zRow - BitRows::kGuard, bits.rowBytes());
                    if (gone[0] | gone[1] | gone[2]) {
                        memcpy(fRow, newF, static_cast<size_t>(words) * 4);
                        memcpy(zRow, newZ, static_cast<size_t>(words) * 4);
                        bits.guard(fRow);
                        bits.guard(zRow);
                        changed[y] = sweep;
                        dirty.get()[y] = 1;
                        for (int32_t k = 0; k < 3; ++k) removed[k] |= gone[k];
                    }
                } else if (y + 1 < h) {
                    memcpy(oldF - BitRows::kGuard, fRow - BitRows::kGuard, bits.rowBytes());
                    memcpy(oldZ - BitRows::kGuard, zRow - BitRows::kGuard, bits.rowBytes());
                }
                if (work->Status.Callback && (r = zzv::StatusAdvance(&work->Status, 1)) != ZZV_SUCCESS) {
                    const int32_t w = writeBack();
                    return w != ZZV_SUCCESS ? w : r;
                }
            }
        }
        bool any = false;
        for (int32_t c = 0; c < comps; ++c) {
            t.changed[c] =
                (removed[0] & compBits[0][c]) || (removed[1] & compBits[1][c]) || (removed[2] & compBits[2][c]);
            t.active[c] = t.changed[c];
            any = any || t.changed[c];
        }
        if (!any) {
            if ((r = writeBack()) != ZZV_SUCCESS) return r;
            return SBK_IncStatus(work.context(), 1);
        }
    }
}

/* The thinning of a bitmap without a region, whole; `more` adds context
   flags. */
int32_t Thin(BitmapHandle *bitmap, int32_t threshold, uint32_t more) {
    zzv::Work work;
    /* 12-bit data works in its own units, as its threshold is given. */
    int32_t r = work.open(bitmap, IP_WHOLE_RUNS | IP_KEEP_12 | more);
    if (r != ZZV_SUCCESS) return r;
    Thinning t;
    t.threshold = threshold;
    t.width = work->ClipWidth;
    t.comps = work.components();
    t.wide = work.bitsPerComponent() != 8;
    if (t.width < 1 || t.comps < 1 || t.comps > 3) return work.finish(ZZV_ERR_INVALID_BITMAP);
    r = t.wide ? ThinAll<uint16_t>(work, t) : ThinAll<uint8_t>(work, t);
    return work.finish(r);
}

int32_t Skeleton(BitmapHandle *bitmap, int32_t threshold, uint32_t more = 0) {
    if (!DisBitmapHasRgn(bitmap)) return Thin(bitmap, threshold, more);
    /* The region's box grown by one pixel (the neighbours of its edge
       pixels), edge pixels repeated beyond the bitmap, thinned whole and
       pasted back inside the region. */
    RECT rc;
    int32_t r = zzv::RegionBounds(bitmap, &rc);
    if (r != ZZV_SUCCESS) return r;
    InflateRect(&rc, 1, 1);
    KrnBlock<BitmapHandle> copy;
    if (!ZZV_BLOCK_ALLOC_ZEROED(copy, 1)) return ZZV_ERR_NO_MEMORY;
    if ((r = KrnCopyBitmapRect(copy.get(), bitmap, ZZV_BITMAP_SIZE, rc.left, rc.top, rc.right - rc.left,
                               rc.bottom - rc.top)) != ZZV_SUCCESS)
        return r;
    DisFreeBitmapRgn(copy.get());
    r = Thin(copy.get(), threshold, more);
    {
        zzv::StatusSuspended quiet;
        /* The paste is cut to the bitmap; the copy's origin is rc's. */
        const int32_t x0 = rc.left < 0 ? 0 : rc.left, y0 = rc.top < 0 ? 0 : rc.top;
        const int32_t x1 = rc.right > bitmap->Width ? bitmap->Width : rc.right;
        const int32_t y1 = rc.bottom > bitmap->Height ? bitmap->Height : rc.bottom;
        const int32_t pasted =
            V_IntCombineBitmap(bitmap, x0, y0, x1 - x0, y1 - y0, copy.get(), x0 - rc.left, y0 - rc.top, 0x120);
        r = zzv::FirstFailure(r, pasted);
    }
    KrnFreeBitmap(copy.get());
    return r;
}

int32_t ThresholdLimit(BitmapHandle *bitmap) {
    const int32_t bits = bitmap->BitsPerPixel;
    if (bits == 12 && KrnIsGrayBitmap(bitmap)) return 4095;
    if ((bits == 16 && KrnIsGrayBitmap(bitmap)) || bits == 48 || bits == 64) return 65535;
    return 255;
}

}  // namespace

ZZV_API(int32_t) V_Internal_SkeletonBitmap(BitmapHandle *bitmap, int32_t threshold) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    /* Signed samples are thinned on their unsigned form, where the
       threshold moves by half the range. */
    int64_t t = threshold;
    if ((bitmap->Flags & ZZV_FLAG_SIGNED) && bitmap->BitsPerPixel > 0 && bitmap->BitsPerPixel <= 16)
        t += (int64_t{1} << bitmap->BitsPerPixel) / 2;
    if (bitmap->BitsPerPixel == 1) t = 128;
    /* A threshold of 0 or below would zero every sample (nothing can be
       marked, yet every processed sample is dropped): refused. */
    if (t > ThresholdLimit(bitmap) || t <= 0) return ZZV_ERR_PARAMETER;
    if (bitmap->BitsPerPixel == 8 && bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->LowBit == 0 &&
        (bitmap->HighBit == 7 || bitmap->HighBit == -1) && !(bitmap->Flags & (ZZV_FLAG_SIGNED | ZZV_FLAG_USE_LUT))) {
        /* Full-range gray samples widen to three equal components, which
           thin alike: thinned once as 8-bit samples on a private copy, then
           widened; the caller's pixels are replaced when both are done. */
        zzv::KrnBlock<BitmapHandle> narrow, wide;
        if (!ZZV_BLOCK_ALLOC_ZEROED(narrow, 1) || !ZZV_BLOCK_ALLOC_ZEROED(wide, 1)) return ZZV_ERR_NO_MEMORY;
        if ((r = KrnCopyBitmapHandle(narrow.get(), bitmap, ZZV_BITMAP_SIZE)) != ZZV_SUCCESS) return r;
        r = Skeleton(narrow.get(), static_cast<int32_t>(t), IP_FORCE_GRAY8);
        if (r == ZZV_SUCCESS)
            r = KrnConvertBitmapDepth(wide.get(), narrow.get(), ZZV_BITMAP_SIZE, 24, 4, 0, 0, 0, nullptr, nullptr);
        KrnFreeBitmap(narrow.get());
        if (r != ZZV_SUCCESS) return r;
        zzv::ReplacePixels(bitmap, wide.get());
        return ZZV_SUCCESS;
    }
    if (bitmap->BitsPerPixel <= 8) {
        /* Thinned on a private 24-bit copy (region included) that replaces
           the caller's pixels only when complete: a failure leaves the
           bitmap as it was. */
        zzv::KrnBlock<BitmapHandle> wide;
        if (!ZZV_BLOCK_ALLOC_ZEROED(wide, 1)) return ZZV_ERR_NO_MEMORY;
        r = KrnConvertBitmapDepth(wide.get(), bitmap, ZZV_BITMAP_SIZE, 24, 4, 0, 0, 0, nullptr, nullptr);
        if (r != ZZV_SUCCESS) return r;
        BitmapHandle *w = wide.get();
        r = zzv::WithUnsignedData(w, [&] { return Skeleton(w, static_cast<int32_t>(t)); });
        if (r != ZZV_SUCCESS) {
            KrnFreeBitmap(w);
            return r;
        }
        zzv::ReplacePixels(bitmap, w);
        return ZZV_SUCCESS;
    }
    return zzv::WithUnsignedData(bitmap, [&] { return Skeleton(bitmap, static_cast<int32_t>(t)); });
}
