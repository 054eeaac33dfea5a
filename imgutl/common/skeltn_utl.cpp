/* The skeleton: samples at or above a threshold are thinned to lines one
   pixel wide by two-sub-iteration thinning generalised to gray values (the
   background tests of a neighbour triple become a product compared with
   the cube of the threshold), per component, until an iteration removes
   nothing. Each sub-iteration is one sweep through a window of three rows:
   every row is decided from the rows as the sweep found them (the window
   keeps a row's old samples after it is written), so the sub-iteration is
   parallel while it reads and writes the bitmap in place. */
#define ZZV_MODULE "skeltn_utl"
#include "region_work.h"

#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/regions.h"

namespace {

using zzv::KrnBlock;


struct Thinning {
    int32_t threshold;
    int32_t width;
    int32_t comps;
    bool wide;           /* 16-bit samples */
    int32_t active[3] = {1, 1, 1};
    int32_t changed[3] = {0, 0, 0};
};

/* For each code of the eight "at or above the threshold" bits (bits 0 ... 7
   for the crossing-number cycle E, NE, N, NW, W, SW, S, SE): 1 when the crossing number is 1 and the neighbour count
   passes (narrow: at least two diagonal neighbours; wide: 2 ... 6 of all
   eight). */
struct NeighbourTables {
    uint8_t narrow[256], wide[256];
    NeighbourTables() {
        for (int32_t code = 0; code < 256; ++code) {
            int32_t crossings = 0, all = 0;
            for (int32_t k = 0; k < 8; ++k) {
                crossings += (code >> k & 1) && !(code >> ((k + 1) % 8) & 1);
                all += code >> k & 1;
            }
            const int32_t diagonal = (code >> 1 & 1) + (code >> 3 & 1) + (code >> 5 & 1) + (code >> 7 & 1);
            narrow[code] = crossings == 1 && diagonal >= 2;
            wide[code] = crossings == 1 && all >= 2 && all <= 6;
        }
    }
};

/* Decides one row of sub-iteration `sub` (1 or 2): rows[0 ... 2] are rows
   y - 1, y, y + 1 as the sub-iteration began; `out` receives row y.
   scratch holds w + 3 (w + 2) bytes: the marks, then the threshold flags of
   the three rows with the edge pixels repeated one outward. */
template <class T>
bool ThinRow(Thinning &t, int32_t sub, const T *const rows[3], T *out, uint8_t *scratch) {
    static const NeighbourTables tables;
    const int32_t w = t.width, comps = t.comps;
    memcpy(out, rows[1], static_cast<size_t>(w) * comps * sizeof(T));
    const double tc = static_cast<double>(t.threshold) * t.threshold * t.threshold;
    const uint32_t tc8 = static_cast<uint32_t>(t.threshold) * t.threshold * t.threshold;
    const uint32_t th = static_cast<uint32_t>(t.threshold);
    const uint8_t *passes = t.wide ? tables.wide : tables.narrow;
    uint8_t *marks = scratch;
    uint8_t *flags[3] = {scratch + w, scratch + 2 * w + 2, scratch + 3 * w + 4};
    bool rowChanged = false;
    for (int32_t c = comps - 1; c >= 0; --c) {
        if (!t.active[c]) continue;
        for (int32_t r = 0; r < 3; ++r) {
            const T *row = rows[r] + c;
            uint8_t *f = flags[r];
            for (int32_t x = 0; x < w; ++x) f[x + 1] = row[static_cast<size_t>(x) * comps] >= th;
            f[0] = f[1];
            f[w + 1] = f[w];
        }
        const uint8_t *a = flags[0], *h = flags[1], *b = flags[2];
        bool any = false;
        for (int32_t x = 0; x < w; ++x) {
            marks[x] = 0;
            if (!h[x + 1]) continue;
            const uint32_t code = h[x + 2] | a[x + 2] << 1 | a[x + 1] << 2 | a[x] << 3 | h[x] << 4 | b[x] << 5 |
                                  b[x + 1] << 6 | b[x + 2] << 7;
            if (!passes[code]) continue;
            const int32_t left = x > 0 ? x - 1 : 0, right = x + 1 < w ? x + 1 : w - 1;
            const uint32_t e = rows[1][static_cast<size_t>(right) * comps + c];
            const uint32_t wv = rows[1][static_cast<size_t>(left) * comps + c];
            const uint32_t n = rows[0][static_cast<size_t>(x) * comps + c];
            const uint32_t s = rows[2][static_cast<size_t>(x) * comps + c];
            bool remove;
            if (!t.wide) {
                remove = sub == 1 ? (n * e * wv < tc8 && n * s * wv < tc8) : (n * e * s < tc8 && e * s * wv < tc8);
            } else {
                const double dn = n, de = e, dw = wv, ds = s;
                remove = sub == 1 ? (dn * de * dw < tc && dn * ds * dw < tc) : (dn * de * ds < tc && de * ds * dw < tc);
            }
            if (!remove) continue;
            marks[x] = 1;
            any = true;
        }
        if (!any) continue;
        t.changed[c] = 1;
        rowChanged = true;
        for (int32_t x = 0; x < w; ++x)
            if (marks[x]) out[static_cast<size_t>(x) * comps + c] = 0;
    }
    return rowChanged;
}

template <class T>
int32_t ThinAll(zzv::Work &work, Thinning &t) {
    const int32_t h = work.bitmap()->Height;
    const RECT units = {0, 0, 1, 2 * h + 1};
    const uint32_t values = static_cast<uint32_t>(t.width) * static_cast<uint32_t>(t.comps);
    int32_t r;
    KrnBlock<uint8_t> marks;
    if (!ZZV_BLOCK_ALLOC(marks, 4 * static_cast<uint32_t>(t.width) + 6)) return ZZV_ERR_NO_MEMORY;
    T *out = work.scan<T>();
    if (!out) return ZZV_ERR_NO_MEMORY;
    /* A row's decision depends only on rows y - 1 ... y + 1: a row whose
       neighbourhood has not changed since the last sweep of the same kind
       decided it (changed[] and seen[] hold sweep numbers) comes out the same
       and is passed through. */
    KrnBlock<uint32_t> stamps;
    if (!ZZV_BLOCK_ALLOC_ZEROED(stamps, 3 * static_cast<uint32_t>(h))) return ZZV_ERR_NO_MEMORY;
    uint32_t *changed = stamps.get(), *seen[2] = {changed + h, changed + 2 * h};
    const size_t rowBytes = static_cast<size_t>(values) * sizeof(T);
    uint32_t sweep = 0;
    for (;;) {
        if ((r = V_ImageProcessInitStatusRct(work.context(), &units)) != ZZV_SUCCESS) return r;
        t.changed[0] = t.changed[1] = t.changed[2] = 0;
        for (int32_t sub = 1; sub <= 2; ++sub) {
            ++sweep;
            uint32_t *last = seen[sub - 1];
            /* A fresh window a sweep; one spare slot, so that the entering
               row y + 1 never takes row y - 1's. */
            zzv::RowWindow<T> win;
            if ((r = win.open(work, 1, 1, values, 1)) != ZZV_SUCCESS) return r;
            for (int32_t y = 0; y < h; ++y) {
                if ((r = win.template advance<T>(y)) != ZZV_SUCCESS) return r;
                const T *rows[3] = {win.slot(static_cast<int64_t>(y) - 1), win.slot(y), win.slot(static_cast<int64_t>(y) + 1)};
                uint32_t latest = changed[y];
                if (y > 0 && changed[y - 1] > latest) latest = changed[y - 1];
                if (y + 1 < h && changed[y + 1] > latest) latest = changed[y + 1];
                if (last[y] && latest < last[y]) {
                    memcpy(out, rows[1], rowBytes);
                } else {
                    last[y] = sweep;
                    if (ThinRow(t, sub, rows, out, marks.get())) changed[y] = sweep;
                }
                if ((r = work.put(out, y)) != ZZV_SUCCESS) return r;
            }
        }
        bool any = false;
        for (int32_t c = 0; c < t.comps; ++c) {
            t.active[c] = t.changed[c];
            any = any || t.changed[c];
        }
        if (!any) return SBK_IncStatus(work.context(), 1);
    }
}

/* The thinning of a bitmap without a region, whole. */
int32_t Thin(BitmapHandle *bitmap, int32_t threshold) {
    zzv::Work work;
    /* 12-bit data works in its own units, as its threshold is given. */
    int32_t r = work.open(bitmap, IP_WHOLE_RUNS | IP_KEEP_12);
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

int32_t Skeleton(BitmapHandle *bitmap, int32_t threshold) {
    if (!DisBitmapHasRgn(bitmap)) return Thin(bitmap, threshold);
    /* The region's box grown by one pixel (the neighbours of its edge
       pixels), edge pixels repeated beyond the bitmap, thinned whole and
       pasted back inside the region. */
    RECT rc;
    int32_t r = DisGetBitmapRgnBounds(bitmap, nullptr, &rc);
    if (r != ZZV_SUCCESS) return r;
    InflateRect(&rc, 1, 1);
    KrnBlock<BitmapHandle> copy;
    if (!ZZV_BLOCK_ALLOC_ZEROED(copy, 1)) return ZZV_ERR_NO_MEMORY;
    if ((r = KrnCopyBitmapRect(copy.get(), bitmap, ZZV_BITMAP_SIZE, rc.left, rc.top, rc.right - rc.left,
                               rc.bottom - rc.top)) != ZZV_SUCCESS)
        return r;
    DisFreeBitmapRgn(copy.get());
    r = Thin(copy.get(), threshold);
    {
        zzv::StatusSuspended quiet;
        /* The paste is cut to the bitmap; the copy's origin is rc's. */
        const int32_t x0 = rc.left < 0 ? 0 : rc.left, y0 = rc.top < 0 ? 0 : rc.top;
        const int32_t x1 = rc.right > bitmap->Width ? bitmap->Width : rc.right;
        const int32_t y1 = rc.bottom > bitmap->Height ? bitmap->Height : rc.bottom;
        const int32_t pasted = V_IntCombineBitmap(bitmap, x0, y0, x1 - x0, y1 - y0, copy.get(), x0 - rc.left,
                                                  y0 - rc.top, 0x120);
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
    if ((bitmap->Flags & ZZV_FLAG_SIGNED) && bitmap->BitsPerPixel > 0 && bitmap->BitsPerPixel <= 16) t += (int64_t{1} << bitmap->BitsPerPixel) / 2;
    if (bitmap->BitsPerPixel == 1) t = 128;
    /* A threshold of 0 or below would zero every sample (nothing can be
       marked, yet every processed sample is dropped): refused. */
    if (t > ThresholdLimit(bitmap) || t <= 0) return ZZV_ERR_PARAMETER;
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
