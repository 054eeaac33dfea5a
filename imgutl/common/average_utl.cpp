/* The average filter: the truncated mean of the N x N window around every
   pixel, edges repeated. The horizontal window sums of each source row come
   from its running prefix sums; a ring keeps them for the distinct rows of
   the window, and an accumulator row adds the entering and subtracts the
   leaving row, so the cost per value does not depend on N. Each source row
   is read once. */
#define ZZV_MODULE "average_utl"
#include "imgproc_walk.h"

#include <emmintrin.h>

#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/filters.h"

namespace {

/* N^2 times 65535 stays below 2^64 up to this side; larger N is refused. */
constexpr uint32_t kMaxDimension = 1u << 24;

/* Exact truncated division by d >= 1 for a < 2^31 by a multiply-high:
   with 2^(l-1) < d <= 2^l and m = floor(2^(31 + l) / d) + 1 (< 2^32),
   0 < m d - 2^(31 + l) <= d, so a m / 2^(31 + l) exceeds a / d by less
   than 2^31 d / (d 2^(31 + l)) <= 1 / d, which leaves the floor alone. */
struct MagicDivider {
    uint32_t m, s;
    explicit MagicDivider(uint32_t d) {
        uint32_t l = 0;
        while ((uint64_t{1} << l) < d) ++l;
        s = 31 + l;
        m = static_cast<uint32_t>((uint64_t{1} << s) / d + 1);
    }
    uint32_t operator()(uint32_t a) const { return static_cast<uint32_t>((static_cast<uint64_t>(a) * m) >> s); }
};

struct Divider64 {
    uint64_t d;
    explicit Divider64(uint64_t divisor) : d(divisor) {}
    uint64_t operator()(uint64_t a) const { return a / d; }
};

/* Eight 16-bit samples as two vectors of 32-bit values. */
inline void Widen8(const uint16_t *p, __m128i *lo, __m128i *hi) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    *lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    *hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
}
inline void Widen8(const uint8_t *p, __m128i *lo, __m128i *hi) {
    const __m128i v = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    *lo = _mm_unpacklo_epi16(v, _mm_setzero_si128());
    *hi = _mm_unpackhi_epi16(v, _mm_setzero_si128());
}
/* In-register running sums of four lanes, continued from carry (every lane
   holds the sum so far); carry becomes the new total. */
inline __m128i Scan4(__m128i x, __m128i *carry) {
    x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi32(x, *carry);
    *carry = _mm_shuffle_epi32(x, 0xFF);
    return x;
}
/* Eight values a step widened, scanned and stored at prefix + k + Offset;
   returns the scan's state after the last step. */
template <int32_t Offset, class T, class Scan>
__m128i PrefixSteps8(const T *__restrict src, int32_t n, uint32_t *__restrict prefix, Scan scan) {
    __m128i state = _mm_setzero_si128();
    for (int32_t k = 0; k < n; k += 8) {
        __m128i lo, hi;
        Widen8(src + k, &lo, &hi);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(prefix + k + Offset), scan(lo, &state));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(prefix + k + Offset + 4), scan(hi, &state));
    }
    return state;
}

/* prefix[k + 1] = src[0] + ... + src[k] for k < n (n a multiple of 8), in
   wrapping 32-bit arithmetic like the scalar loop; returns the total. */
template <class T>
uint32_t PrefixSums8(const T *__restrict src, int32_t n, uint32_t *__restrict prefix) {
    return static_cast<uint32_t>(_mm_cvtsi128_si32(PrefixSteps8<1>(src, n, prefix, Scan4)));
}

/* Running sums of every third value of four consecutive lanes j ... j + 3:
   P(j) = x(j) + P(j - 3), with prev holding P(j - 4) ... P(j - 1). Lane 3
   also takes lane 0's value, the other lanes reach back into prev. */
inline __m128i Scan4Stride3(__m128i x, __m128i *prev) {
    x = _mm_add_epi32(x, _mm_slli_si128(x, 12));
    x = _mm_add_epi32(x, _mm_shuffle_epi32(*prev, _MM_SHUFFLE(1, 3, 2, 1)));
    *prev = x;
    return x;
}
/* prefix[k + 3] = prefix[k] + src[k] for k < n (n a multiple of 8), with
   prefix[0 ... 2] = 0: the running sums of three interleaved components. */
template <class T>
void PrefixSums8Stride3(const T *__restrict src, int32_t n, uint32_t *__restrict prefix) {
    PrefixSteps8<3>(src, n, prefix, Scan4Stride3);
}

/* out[k * comps + c] = sum of component c over the columns clamp(left + k -
   before ... left + k + after), for k < count, from running prefix sums of
   the row: the part of a window inside the row is a difference of two
   prefix sums, the parts beyond its ends are multiples of the edge pixels.
   prefix holds (span + 1) * comps sums for the columns the windows reach. */
template <class T, class S>
void RowSums(const T *__restrict src, int32_t comps, int32_t width, int32_t left, int32_t count, uint32_t before,
             uint32_t after, S *__restrict prefix, S *__restrict out) {
    const int64_t w = width;
    const int64_t first = static_cast<int64_t>(left) - before < 0 ? 0 : static_cast<int64_t>(left) - before;
    const int64_t lastWanted = static_cast<int64_t>(left) + count - 1 + after;
    const int64_t last = lastWanted > w - 1 ? w - 1 : lastWanted;
    const int32_t f = static_cast<int32_t>(first);
    const int32_t values = static_cast<int32_t>(last - first + 1) * comps;
    const T *row = src + static_cast<size_t>(f) * comps;
    /* Running sums kept in registers (components are 1 or 3). */
    for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
    if (comps == 1) {
        S run = 0;
        int32_t k = 0;
        if (sizeof(S) == 4) {
            k = values & ~7;
            run = static_cast<S>(PrefixSums8(row, k, reinterpret_cast<uint32_t *>(prefix)));
        }
        for (; k < values; ++k) {
            run += row[k];
            prefix[k + 1] = run;
        }
    } else if (sizeof(S) == 4) {
        const int32_t k0 = values & ~7;
        PrefixSums8Stride3(row, k0, reinterpret_cast<uint32_t *>(prefix));
        for (int32_t k = k0; k < values; ++k) prefix[k + 3] = prefix[k] + row[k];
    } else {
        S r0 = 0, r1 = 0, r2 = 0;
        for (int32_t k = 0; k < values; k += 3) {
            r0 += row[k];
            r1 += row[k + 1];
            r2 += row[k + 2];
            prefix[k + 3] = r0;
            prefix[k + 4] = r1;
            prefix[k + 5] = r2;
        }
    }

    const T *firstPixel = src;
    const T *lastPixel = src + static_cast<size_t>(width - 1) * comps;
    /* Columns whose window lies inside the row: k in [inFrom, inTo). */
    int64_t inFrom = static_cast<int64_t>(before) - left;
    int64_t inTo = w - static_cast<int64_t>(after) - left;
    if (inFrom < 0) inFrom = 0;
    if (inTo > count) inTo = count;
    if (inTo < inFrom) inTo = inFrom = count;
    auto edge = [&](int32_t k) {
        const int64_t x = static_cast<int64_t>(left) + k;
        const int64_t lo = x - before, hi = x + after;
        const int64_t loC = lo < 0 ? 0 : lo, hiC = hi > w - 1 ? w - 1 : hi;
        const S *a = prefix + static_cast<size_t>(loC - first) * comps;
        const S *b = prefix + static_cast<size_t>(hiC + 1 - first) * comps;
        S *o = out + static_cast<size_t>(k) * comps;
        for (int32_t c = 0; c < comps; ++c) {
            S sum = b[c] - a[c];
            if (lo < 0) sum += static_cast<S>(-lo) * firstPixel[c];
            if (hi > w - 1) sum += static_cast<S>(hi - (w - 1)) * lastPixel[c];
            o[c] = sum;
        }
    };
    for (int32_t k = 0; k < static_cast<int32_t>(inFrom); ++k) edge(k);
    if (inTo > inFrom) {
        const int32_t k0 = static_cast<int32_t>(inFrom);
        const int64_t x0 = static_cast<int64_t>(left) + k0;
        const S *hiSums = prefix + static_cast<size_t>(x0 + after + 1 - first) * comps;
        const S *loSums = prefix + static_cast<size_t>(x0 - before - first) * comps;
        S *o = out + static_cast<size_t>(k0) * comps;
        const int32_t n = static_cast<int32_t>(inTo - inFrom) * comps;
        for (int32_t k = 0; k < n; ++k) o[k] = hiSums[k] - loSums[k];
    }
    for (int32_t k = static_cast<int32_t>(inTo); k < count; ++k) edge(k);
}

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
int32_t RunAverage(zzv::Work &work, uint32_t dimension, const Div &divide) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, top = work.rect().top, rw = work.width();
    const uint32_t before = (dimension - 1) / 2, after = dimension / 2;
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    /* The ring keeps the sums of the distinct rows of a window, plus one
       slot so that the entering row never takes the leaving row's. */
    zzv::RowWindow<S> window;
    zzv::KrnBlock<S> acc, prefix;
    int32_t r = window.open(work, before, after, plane, 1);
    if (r != ZZV_SUCCESS) return r;
    /* An empty working rectangle still gets (one-value) buffers. */
    if (!ZZV_BLOCK_ALLOC_ZEROED(acc, plane ? plane : 1) ||
        !ZZV_BLOCK_ALLOC(prefix, (static_cast<uint32_t>(width) + 1) * static_cast<uint32_t>(comps)))
        return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    S *sums = acc.get();
    auto rowSums = [&](const T *src, int32_t, S *slot) {
        RowSums<T, S>(src, comps, width, left, rw, before, after, prefix.get(), slot);
    };
    auto add = [&](int32_t row, S times) {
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
    if (int64_t{top} - before < 0) add(0, static_cast<S>(before - top));
    if (int64_t{top} + after > lastRow) add(static_cast<int32_t>(lastRow), static_cast<S>(top + after - lastRow));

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
    if (divisor * (wide ? 65535u : 255u) < (uint64_t{1} << 31)) {
        const MagicDivider divide(static_cast<uint32_t>(divisor));
        r = wide ? RunAverage<uint16_t, uint32_t>(work, dimension, divide)
                 : RunAverage<uint8_t, uint32_t>(work, dimension, divide);
    } else {
        const Divider64 divide(divisor);
        r = wide ? RunAverage<uint16_t, uint64_t>(work, dimension, divide)
                 : RunAverage<uint8_t, uint64_t>(work, dimension, divide);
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
