/* The average filter: the truncated mean of the N x N window around every
   pixel, edges repeated. The horizontal window sums of each source row come
   from its running prefix sums; a ring keeps them for the distinct rows of
   the window, and an accumulator row adds the entering and subtracts the
   leaving row, so the cost per value does not depend on N. Each source row
   is read once. */
#define ZZV_MODULE "average_utl"
#include "imgproc_walk.h"

#include "convertunsignedtosigned_utl.h"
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

/* Whole-row steps of the vertical window; restrict lets them vectorise. */
template <class A, class S>
void AddRow(A *__restrict sums, const S *__restrict row, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) sums[k] += row[k];
}
template <class A, class S>
void AddRowTimes(A *__restrict sums, const S *__restrict row, A times, uint32_t n) {
    for (uint32_t k = 0; k < n; ++k) sums[k] += times * row[k];
}
/* One step of the vertical window and the result row in one pass: the
   entering row's sums added, the leaving row's subtracted (they sit in
   different ring slots), the mean stored. Sums never exceed N^2 times the
   largest value, so no quotient needs clamping. The 16- and 32-bit sums go
   through the row kernels. */
/* 16-bit sums of 8-bit samples: the row kernel. */
struct Divide16 {
    zzv::Divider div;
};
inline void SlideDivideRow(uint8_t *out, uint16_t *sums, const uint16_t *entering, const uint16_t *leaving,
                           const Divide16 &divide, uint32_t n) {
    zzv::RowKernels().slideDivide8(out, sums, entering, leaving, static_cast<int32_t>(n), divide.div);
}
inline void DivideRow(uint8_t *out, const uint16_t *sums, const Divide16 &divide, uint32_t n) {
    /* entering = leaving: the sums stay. */
    zzv::RowKernels().slideDivide8(out, const_cast<uint16_t *>(sums), sums, sums, static_cast<int32_t>(n), divide.div);
}
/* 32-bit sums below 2^31: the row kernels. */
struct Divide31 {
    zzv::Divider div;
};
inline void SlideDivideRow(uint8_t *out, uint32_t *sums, const uint32_t *entering, const uint32_t *leaving,
                           const Divide31 &divide, uint32_t n) {
    zzv::RowKernels().slideDivide32to8(out, sums, entering, leaving, static_cast<int32_t>(n), divide.div);
}
/* 16-bit row sums (of 8-bit samples) into 32-bit window sums. */
inline void SlideDivideRow(uint8_t *out, uint32_t *sums, const uint16_t *entering, const uint16_t *leaving,
                           const Divide31 &divide, uint32_t n) {
    zzv::RowKernels().slideDivide16in32to8(out, sums, entering, leaving, static_cast<int32_t>(n), divide.div);
}
inline void SlideDivideRow(uint16_t *out, uint32_t *sums, const uint32_t *entering, const uint32_t *leaving,
                           const Divide31 &divide, uint32_t n) {
    zzv::RowKernels().slideDivide32to16(out, sums, entering, leaving, static_cast<int32_t>(n), divide.div);
}
template <class T>
void DivideRow(T *out, const uint32_t *sums, const Divide31 &divide, uint32_t n) {
    SlideDivideRow(out, const_cast<uint32_t *>(sums), sums, sums, divide, n);
}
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

/* Samples T, row sums S in the ring, window sums A. */
template <class T, class S, class A, class Div>
int32_t RunAverage(zzv::Work &work, uint32_t dimension, const Div &divide) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, top = work.rect().top, rw = work.width();
    const uint32_t before = (dimension - 1) / 2, after = dimension / 2;
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    /* The ring keeps the sums of the distinct rows of a window, plus one
       slot so that the entering row never takes the leaving row's. */
    zzv::RowWindow<S> window;
    zzv::KrnBlock<S> prefix;
    zzv::KrnBlock<A> acc;
    int32_t r = window.open(work, before, after, plane, 1);
    if (r != ZZV_SUCCESS) return r;
    /* An empty working rectangle still gets (one-value) buffers. */
    if (!ZZV_BLOCK_ALLOC_ZEROED(acc, plane ? plane : 1) ||
        !ZZV_BLOCK_ALLOC(prefix, (static_cast<uint32_t>(width) + 1) * static_cast<uint32_t>(comps)))
        return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    A *sums = acc.get();
    auto rowSums = [&](const T *src, int32_t, S *slot) {
        zzv::WindowSums<T, S>(src, comps, width, left, rw, before, after, prefix.get(), slot);
    };
    auto add = [&](int32_t row, A times) {
        if (times == 1)
            AddRow(sums, window.slot(row), plane);
        else
            AddRowTimes(sums, window.slot(row), times, plane);
    };

    /* The first window: its distinct rows once each, the first and last
       bitmap rows as often as the window reaches beyond them. */
    const int64_t lastRow = work.bitmap()->Height - 1;
    if ((r = window.template advance<T>(top, rowSums)) != ZZV_SUCCESS) return r;
    for (int32_t row = window.clamp(int64_t{top} - before), last = window.clamp(int64_t{top} + after); row <= last;
         ++row)
        add(row, 1);
    if (int64_t{top} - before < 0) add(0, static_cast<A>(before - top));
    if (int64_t{top} + after > lastRow) add(static_cast<int32_t>(lastRow), static_cast<A>(top + after - lastRow));

    T *result = work.scan<T>() + static_cast<size_t>(left) * comps;
    DivideRow(result, sums, divide, plane);
    for (int32_t y = top;;) {
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
        if (++y == work.rect().bottom) return ZZV_SUCCESS;
        /* Slide down by one row: the rows leaving and entering the window. */
        const int32_t out = window.clamp(static_cast<int64_t>(y) - 1 - before);
        const int32_t in = window.clamp(static_cast<int64_t>(y) + after);
        if (in == out) {
            DivideRow(result, sums, divide, plane);
            continue;
        }
        if ((r = window.template advance<T>(y, rowSums)) != ZZV_SUCCESS) return r;
        SlideDivideRow(result, sums, window.slot(in), window.slot(out), divide, plane);
    }
}

int32_t AverageFilter(BitmapHandle *bitmap, uint32_t dimension) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);

    /* 32-bit sums and the multiply-high division while N^2 times the
       largest value stays below 2^31; 64-bit sums and division beyond. */
    const bool wide = work.bitsPerComponent() == 16;
    const uint64_t divisor = static_cast<uint64_t>(dimension) * dimension;
    /* 8-bit samples: 16-bit sums while N^2 times 255 fits (the row
       kernels). */
    Divide16 divide16;
    if (!wide && divisor * 255u <= 65535u) {
        divide16.div = zzv::Divider(static_cast<uint32_t>(divisor));
        divide16.div.allow16(static_cast<uint32_t>(divisor) * 255u);
    }
    if (divide16.div.range16 != 0) {
        r = RunAverage<uint8_t, uint16_t, uint16_t>(work, dimension, divide16);
    } else if (divisor * (wide ? 65535u : 255u) < (uint64_t{1} << 31)) {
        /* 8-bit row sums fit 16 bits up to N = 257. */
        const Divide31 divide{zzv::Divider(static_cast<uint32_t>(divisor))};
        if (wide)
            r = RunAverage<uint16_t, uint32_t, uint32_t>(work, dimension, divide);
        else if (dimension * 255u <= 65535u)
            r = RunAverage<uint8_t, uint16_t, uint32_t>(work, dimension, divide);
        else
            r = RunAverage<uint8_t, uint32_t, uint32_t>(work, dimension, divide);
    } else {
        const Divider64 divide(divisor);
        r = wide ? RunAverage<uint16_t, uint64_t, uint64_t>(work, dimension, divide)
                 : RunAverage<uint8_t, uint64_t, uint64_t>(work, dimension, divide);
    }
    return work.finish(r);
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
