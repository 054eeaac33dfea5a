/* The maximum and minimum filters. The N x N extreme is separable: every
   source row is reduced to its horizontal window extremes once, and each
   result row is the extreme of N such rows. The vertical pass and the
   horizontal pass of wide windows use running prefix and suffix extremes
   over blocks of N values (van Herk / Gil-Werman), narrow horizontal windows
   a few doubling passes; the cost per value stays bounded whatever N.
   Repeated edge values do not change an extreme, so a window is cut to the
   part that lies inside the bitmap; for N larger than the bitmap this also
   bounds the buffers. */
#define ZZV_MODULE "rank_utl"
#include "rank_utl.h"

#include <string.h>

#include "row_kernels.h"
#include "zzv_internal.h"

namespace zzv {

int32_t CheckWindowFilter(const BitmapHandle *bitmap, uint32_t dimension) {
    if (const int32_t r = CheckBitmap(bitmap, kSkipPixels); r != ZZV_SUCCESS) return r;
    if (dimension == 0) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

namespace {

struct MaxOp {
    template <class T>
    static T apply(T a, T b) { return a > b ? a : b; }
};
struct MinOp {
    template <class T>
    static T apply(T a, T b) { return a < b ? a : b; }
};

/* Up to this window side the horizontal pass doubles the window (extremes
   of 2, 4, 8, ... values, each one vectorised pass, then two overlapping
   windows); beyond it the block prefix / suffix scans, whose cost does not
   depend on N at all. Either way the cost per value stays bounded. */
constexpr int32_t kDoublingSide = 64;

/* Rows are kept interleaved (comps values per pixel), so that every pass
   but the block scans runs over contiguous values.
   out[k * comps + c] = extreme of component c over src columns
   clamp(left + k - before ... left + k + after), for k < count. ext and suf
   hold (count + before + after) * comps values. */
template <class T, class Op>
void RowExtremes(const T *src, int32_t comps, int32_t width, int32_t left, int32_t count, int32_t before,
                 int32_t after, T *ext, T *suf, T *out) {
    const int32_t side = before + after + 1;
    const int32_t length = count + side - 1;
    const int32_t start = left - before;
    /* Pixels left of the row repeat column 0, right of it the last one. */
    GatherClamped(src, width, comps, 0, comps, start, length, ext);

    const int32_t values = count * comps;
    if (side <= kDoublingSide) {
        /* cur[k] = extreme of `span` consecutive pixels from k / comps. */
        T *cur = ext, *next = suf;
        int32_t span = 1;
        while (span * 2 <= side) {
            const int32_t n = (length - 2 * span + 1) * comps;
            const T *ahead = cur + span * comps;
            for (int32_t k = 0; k < n; ++k) next[k] = Op::apply(cur[k], ahead[k]);
            T *t = cur;
            cur = next;
            next = t;
            span *= 2;
        }
        const T *tail = cur + (side - span) * comps;
        for (int32_t k = 0; k < values; ++k) out[k] = Op::apply(cur[k], tail[k]);
        return;
    }
    for (int32_t b = 0; b < length; b += side) {
        const int32_t first = b * comps;
        const int32_t end = (b + side < length ? b + side : length) * comps;
        for (int32_t k = end - comps; k < end; ++k) suf[k] = ext[k];
        for (int32_t k = end - comps - 1; k >= first; --k) suf[k] = Op::apply(ext[k], suf[k + comps]);
        for (int32_t k = first + comps; k < end; ++k) ext[k] = Op::apply(ext[k - comps], ext[k]);
    }
    const T *prefix = ext + (side - 1) * comps;
    for (int32_t k = 0; k < values; ++k) out[k] = Op::apply(suf[k], prefix[k]);
}

struct RankGeometry {
    int32_t width, height, comps;
    RECT rect;
    int32_t before, after; /* the vertical window, cut to the bitmap */
    int32_t hBefore, hAfter; /* the horizontal window, cut likewise */
};

template <class T, class Op>
int32_t RunRank(ImageProcessContext *context, const RankGeometry &g, const char *module) {
    const int32_t rw = g.rect.right - g.rect.left;
    const int32_t side = g.before + g.after + 1;
    const int32_t hSide = g.hBefore + g.hAfter + 1;
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(g.comps);
    const uint64_t ringValues = static_cast<uint64_t>(plane) * static_cast<uint32_t>(side);
    const uint64_t lineValues = (static_cast<uint64_t>(rw) + static_cast<uint32_t>(hSide)) * static_cast<uint32_t>(g.comps);
    if (ringValues * sizeof(T) > 0x7FFFFFFFu || lineValues * sizeof(T) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;

    KrnBlock<uint8_t> scanBlock;
    scanBlock.adopt(static_cast<uint8_t *>(V_ImageProcessAllocScan(context)), module);
    KrnBlock<T> ring, prefix, ext, suf;
    /* An empty working rectangle still gets (one-value) buffers. */
    if (!scanBlock || !ring.allocate(static_cast<uint32_t>(ringValues ? ringValues : 1), __LINE__, module) ||
        !prefix.allocate(plane ? plane : 1, __LINE__, module) ||
        !ext.allocate(static_cast<uint32_t>(lineValues), __LINE__, module) ||
        !suf.allocate(static_cast<uint32_t>(lineValues), __LINE__, module))
        return ZZV_ERR_NO_MEMORY;

    int32_t r = DisBitmapHasRgn(context->Bitmap) ? V_ImageProcessInitStatusRgnExt(context, 0, 100)
                                                 : V_ImageProcessInitStatusExt(context, 0, 100);
    if (r != ZZV_SUCCESS) return r;

    T *scan = reinterpret_cast<T *>(scanBlock.get());
    T *slots = ring.get();
    T *pre = prefix.get();
    const int32_t comps = g.comps;
    const int32_t left = g.rect.left;
    const int32_t top = g.rect.top;
    const int32_t rh = g.rect.bottom - g.rect.top;
    if (rw <= 0 || rh <= 0) return ZZV_SUCCESS;

    /* Stream element t holds source row clamp(top - before + t); result row
       top + t - (side - 1) follows element t. Elements are grouped into
       blocks of `side`: slot j of the ring holds element j of the current
       block as read, or, once the block is complete, the extreme of its
       elements j ... side - 1 (the suffix the next block's results need). */
    int32_t lastRow = -1;
    const int32_t elements = rh + side - 1;
    for (int32_t t = 0; t < elements; ++t) {
        const int32_t j = t % side;
        T *slot = slots + static_cast<size_t>(j) * plane;
        int32_t row = top - g.before + t;
        row = row < 0 ? 0 : (row > g.height - 1 ? g.height - 1 : row);
        if (row != lastRow) {
            V_ImageProcessGet(context, scan, row, nullptr, nullptr);
            RowExtremes<T, Op>(scan, comps, g.width, left, rw, g.hBefore, g.hAfter, ext.get(), suf.get(), slot);
            lastRow = row;
        } else {
            /* The previous element is still unreduced: it is element j - 1 of
               this block, or the last element of the previous block. */
            const T *previous = slots + static_cast<size_t>(j == 0 ? side - 1 : j - 1) * plane;
            memcpy(slot, previous, plane * sizeof(T));
        }
        if (j == 0) {
            memcpy(pre, slot, plane * sizeof(T));
        } else {
            for (uint32_t k = 0; k < plane; ++k) pre[k] = Op::apply(pre[k], slot[k]);
        }

        if (t >= side - 1) {
            const int32_t y = top + t - (side - 1);
            /* Window = suffix of the previous block from j + 1, plus this
               block's prefix up to j; a window that is one whole block is
               the prefix alone. */
            T *o = scan + static_cast<size_t>(left) * comps;
            if (j + 1 < side) {
                const T *suffix = slots + static_cast<size_t>(j + 1) * plane;
                for (uint32_t k = 0; k < plane; ++k) o[k] = Op::apply(suffix[k], pre[k]);
            } else {
                memcpy(o, pre, plane * sizeof(T));
            }
            r = V_ImageProcessPut(context, scan, y, nullptr, 0);
            if (r != ZZV_SUCCESS) return r;
        }

        if (j == side - 1) {
            for (int32_t i = side - 2; i >= 0; --i) {
                T *dst = slots + static_cast<size_t>(i) * plane;
                const T *next = dst + plane;
                for (uint32_t k = 0; k < plane; ++k) dst[k] = Op::apply(dst[k], next[k]);
            }
        }
    }
    return ZZV_SUCCESS;
}

}  // namespace

int32_t RankFilterBitmap(BitmapHandle *bitmap, uint32_t dimension, bool maximum, const char *module) {
    int32_t r = CheckWindowFilter(bitmap, dimension);
    if (r != ZZV_SUCCESS) return r;

    RankGeometry g{};
    DisGetBitmapRgnBounds(bitmap, nullptr, &g.rect);
    ContextScope context;
    r = V_ImageProcessInit(bitmap, context.out(), zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;

    g.width = bitmap->Width;
    g.height = bitmap->Height;
    if (g.width < 1 || g.height < 1) return ZZV_ERR_INVALID_BITMAP;
    g.comps = V_ImageProcessNumComponents(context.get());
    const bool wide = V_ImageProcessBitsPerComponent(context.get()) == 16;
    if (g.rect.left < 0) g.rect.left = 0;
    if (g.rect.top < 0) g.rect.top = 0;
    if (g.rect.right > g.width) g.rect.right = g.width;
    if (g.rect.bottom > g.height) g.rect.bottom = g.height;
    if (g.rect.right < g.rect.left) g.rect.right = g.rect.left;
    if (g.rect.bottom < g.rect.top) g.rect.bottom = g.rect.top;

    const uint32_t before = (dimension - 1) / 2;
    const uint32_t after = dimension / 2;
    auto cut = [](uint32_t reach, int32_t extent) {
        return static_cast<int32_t>(reach < static_cast<uint32_t>(extent - 1) ? reach : static_cast<uint32_t>(extent - 1));
    };
    g.before = cut(before, g.height);
    g.after = cut(after, g.height);
    g.hBefore = cut(before, g.width);
    g.hAfter = cut(after, g.width);

    if (wide)
        r = maximum ? RunRank<uint16_t, MaxOp>(context.get(), g, module) : RunRank<uint16_t, MinOp>(context.get(), g, module);
    else
        r = maximum ? RunRank<uint8_t, MaxOp>(context.get(), g, module) : RunRank<uint8_t, MinOp>(context.get(), g, module);
    context.term();
    if (r == ZZV_SUCCESS) KrnNotifyBitmapChanged(bitmap);
    return r;
}

}  // namespace zzv
