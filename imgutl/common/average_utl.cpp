/* The average filter: the truncated mean of the N x N window around every
   pixel, edges repeated. The horizontal window sums of each source row come
   from its running prefix sums; a ring keeps them for the distinct rows of
   the window, and an accumulator row adds the entering and subtracts the
   leaving row, so the cost per value does not depend on N. Each source row
   is read once. */
#define ZZV_MODULE "average_utl"
#include "zzv_internal.h"

#include "convertunsignedtosigned_utl.h"
#include "rank_utl.h"
#include "row_kernels.h"
#include "zuzivozod/filters.h"

namespace {

/* N^2 times 65535 stays below 2^64 up to this side; larger N is refused. */
constexpr uint32_t kMaxDimension = 1u << 24;

struct Divider64 {
    uint64_t d;
    explicit Divider64(uint64_t divisor) : d(divisor) {}
    uint64_t operator()(uint64_t a) const { return a / d; }
};

struct AverageGeometry {
    int32_t width, height, comps;
    RECT rect;
    uint32_t before, after, dimension;
};

/* Whole-row steps of the vertical window; restrict lets them vectorise. */
template <class S>
void AddRow(S *__restrict sums, const S *__restrict row, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) sums[k] += row[k];
}
template <class S>
void AddRowTimes(S *__restrict sums, const S *__restrict row, S times, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) sums[k] += times * row[k];
}
/* One step of the vertical window and the result row in one pass: the
   entering row's sums added, the leaving row's subtracted (they sit in
   different ring slots), the mean stored. Sums never exceed N^2 times the
   largest value, so no quotient needs clamping. */
template <class T, class S, class Div>
void SlideDivideRow(T *__restrict out, S *__restrict sums, const S *__restrict entering, const S *__restrict leaving,
                    const Div &divide, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) {
        const S s = sums[k] + entering[k] - leaving[k];
        sums[k] = s;
        out[k] = static_cast<T>(divide(s));
    }
}
template <class T, class S, class Div>
void DivideRow(T *__restrict out, const S *__restrict sums, const Div &divide, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) out[k] = static_cast<T>(divide(sums[k]));
}

template <class T, class S, class Div>
int32_t RunAverage(ImageProcessContext *context, const AverageGeometry &g, const Div &divide) {
    const int32_t rw = g.rect.right - g.rect.left;
    const int32_t rh = g.rect.bottom - g.rect.top;
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(g.comps);
    /* Only the distinct source rows of a window need their sums kept, plus
       one so that the entering row never takes the leaving row's slot. */
    const uint64_t window = static_cast<uint64_t>(g.dimension) + 1;
    const uint32_t slots = window < static_cast<uint64_t>(g.height) ? static_cast<uint32_t>(window)
                                                                     : static_cast<uint32_t>(g.height);
    const uint64_t ringValues = static_cast<uint64_t>(plane) * slots;
    if (ringValues * sizeof(S) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;

    zzv::KrnBlock<uint8_t> scanBlock;
    scanBlock.adopt(static_cast<uint8_t *>(V_ImageProcessAllocScan(context)), ZZV_MODULE);
    zzv::KrnBlock<S> ring, acc, prefix;
    const uint32_t prefixValues = (static_cast<uint32_t>(g.width) + 1) * static_cast<uint32_t>(g.comps);
    /* An empty working rectangle still gets (one-value) buffers. */
    if (!scanBlock || !ZZV_BLOCK_ALLOC(ring, ringValues ? ringValues : 1) ||
        !ZZV_BLOCK_ALLOC_ZEROED(acc, plane ? plane : 1) ||
        !ZZV_BLOCK_ALLOC(prefix, prefixValues))
        return ZZV_ERR_NO_MEMORY;

    int32_t r = DisBitmapHasRgn(context->Bitmap) ? V_ImageProcessInitStatusRgnExt(context, 0, 100)
                                                 : V_ImageProcessInitStatusExt(context, 0, 100);
    if (r != ZZV_SUCCESS) return r;
    if (rw <= 0 || rh <= 0) return ZZV_SUCCESS;

    T *scan = reinterpret_cast<T *>(scanBlock.get());
    S *sums = acc.get();
    const int32_t comps = g.comps;
    const int32_t left = g.rect.left;
    const int32_t lastRow = g.height - 1;
    auto slotOf = [&](int32_t row) { return ring.get() + static_cast<size_t>(static_cast<uint32_t>(row) % slots) * plane; };
    auto readRow = [&](int32_t row) {
        V_ImageProcessGet(context, scan, row, nullptr, nullptr);
        zzv::WindowSums<T, S>(scan, comps, g.width, left, rw, g.before, g.after, prefix.get(), slotOf(row));
    };
    auto add = [&](int32_t row, S times) {
        const S *slot = slotOf(row);
        if (times == 1)
            AddRow(sums, slot, plane);
        else
            AddRowTimes(sums, slot, times, plane);
    };
    auto clampRow = [&](int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : (v > lastRow ? lastRow : v)); };

    /* The first window: its distinct rows once each, the first and last
       bitmap rows as often as the window reaches beyond them. */
    const int64_t top = g.rect.top;
    const int32_t firstIn = clampRow(top - g.before);
    int32_t lastRead = clampRow(top + g.after);
    for (int32_t row = firstIn; row <= lastRead; ++row) {
        readRow(row);
        add(row, 1);
    }
    if (top - g.before < 0) add(0, static_cast<S>(g.before - top));
    if (top + g.after > lastRow) add(lastRow, static_cast<S>(top + g.after - lastRow));

    T *result = scan + static_cast<size_t>(left) * comps;
    DivideRow(result, sums, divide, plane);
    for (int32_t y = g.rect.top;;) {
        r = V_ImageProcessPut(context, scan, y, nullptr, 0);
        if (r != ZZV_SUCCESS) return r;
        if (++y == g.rect.bottom) break;

        /* Slide down by one row: the rows leaving and entering the window. */
        const int32_t out = clampRow(static_cast<int64_t>(y) - 1 - g.before);
        const int32_t in = clampRow(static_cast<int64_t>(y) + g.after);
        if (in == out) {
            DivideRow(result, sums, divide, plane);
            continue;
        }
        if (in > lastRead) {
            readRow(in);
            lastRead = in;
        }
        SlideDivideRow(result, sums, slotOf(in), slotOf(out), divide, plane);
    }
    return ZZV_SUCCESS;
}

int32_t AverageFilter(BitmapHandle *bitmap, uint32_t dimension) {
    int32_t r = zzv::CheckWindowFilter(bitmap, dimension);
    if (r != ZZV_SUCCESS) return r;
    if (dimension > kMaxDimension) return ZZV_ERR_PARAMETER;

    zzv::ContextScope context;
    r = V_ImageProcessInit(bitmap, context.out(), zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;

    AverageGeometry g{};
    g.width = bitmap->Width;
    g.height = bitmap->Height;
    if (g.width < 1 || g.height < 1) return ZZV_ERR_INVALID_BITMAP;
    g.comps = V_ImageProcessNumComponents(context.get());
    const bool wide = V_ImageProcessBitsPerComponent(context.get()) == 16;
    g.rect = RECT{0, 0, g.width, g.height};
    if (DisBitmapHasRgn(bitmap)) {
        DisGetBitmapRgnBounds(bitmap, nullptr, &g.rect);
        if (g.rect.left < 0) g.rect.left = 0;
        if (g.rect.top < 0) g.rect.top = 0;
        if (g.rect.right > g.width) g.rect.right = g.width;
        if (g.rect.bottom > g.height) g.rect.bottom = g.height;
        if (g.rect.right < g.rect.left) g.rect.right = g.rect.left;
        if (g.rect.bottom < g.rect.top) g.rect.bottom = g.rect.top;
    }
    g.before = (dimension - 1) / 2;
    g.after = dimension / 2;
    g.dimension = dimension;

    /* 32-bit sums and the multiply-high division while N^2 times the
       largest value stays below 2^31; 64-bit sums and division beyond. */
    const uint64_t divisor = static_cast<uint64_t>(dimension) * dimension;
    const uint32_t maxValue = wide ? 65535u : 255u;
    if (divisor * maxValue < (uint64_t{1} << 31)) {
        const zzv::Divider divider(static_cast<uint32_t>(divisor));
        auto divide = [divider](uint32_t a) { return divider.below31(a); };
        r = wide ? RunAverage<uint16_t, uint32_t>(context.get(), g, divide)
                 : RunAverage<uint8_t, uint32_t>(context.get(), g, divide);
    } else {
        const Divider64 divide(divisor);
        r = wide ? RunAverage<uint16_t, uint64_t>(context.get(), g, divide)
                 : RunAverage<uint8_t, uint64_t>(context.get(), g, divide);
    }
    context.term();
    if (r == ZZV_SUCCESS) KrnNotifyBitmapChanged(bitmap);
    return r;
}

}  // namespace

ZZV_API(int32_t) V_IntAverageFilterBitmap(BitmapHandle *bitmap, uint32_t dimension) {
    /* Checked before the signed-data round trip, which a refused call must
       not make. */
    int32_t r = zzv::CheckWindowFilter(bitmap, dimension);
    if (r != ZZV_SUCCESS) return r;
    if (dimension > kMaxDimension) return ZZV_ERR_PARAMETER;
    return zzv::WithUnsignedData(bitmap, [&] { return AverageFilter(bitmap, dimension); });
}
