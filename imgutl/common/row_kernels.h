/* Row kernels shared by the workers: an exact divider, a clamped gather,
   window extremes, window sums and symmetric weighted sums. Each SIMD kernel
   has a scalar twin with the same results; RowKernels() is the table of the
   level chosen once for the process (SSE2 where built, or the one that
   ZZV_SIMD=scalar|sse2 forces). */
#ifndef ZZV_ROW_KERNELS_H
#define ZZV_ROW_KERNELS_H

#include <stddef.h>
#include <stdint.h>

namespace zzv {

/* Exact truncated division of unsigned 32-bit values by a fixed d >= 1.
   operator() takes every x (the round-up method: m = floor(2^32 (2^l - d) /
   d) + 1 with l = ceil(log2 d), a multiply-high and a fix-up); below31()
   takes x < 2^31 with one multiply-high: with 2^(l-1) < d <= 2^l and
   m31 = floor(2^(31 + l) / d) + 1 (<= 2^32 - 1), x m31 / 2^(31 + l) exceeds
   x / d by less than 1 / d, which leaves the floor alone. */
struct Divider {
    uint32_t m = 1;
    int32_t shift1 = 0, shift2 = 0;
    uint32_t m31 = 0x80000001u;
    int32_t shift31 = 31;
    Divider() = default;
    explicit Divider(uint32_t d) {
        int32_t l = 0;
        while (l < 32 && (uint64_t{1} << l) < d) ++l;
        m = static_cast<uint32_t>(((uint64_t{1} << 32) * ((uint64_t{1} << l) - d)) / d + 1);
        shift1 = l < 1 ? l : 1;
        shift2 = l > 0 ? l - 1 : 0;
        shift31 = 31 + l;
        m31 = static_cast<uint32_t>((uint64_t{1} << shift31) / d + 1);
    }
    uint32_t operator()(uint32_t x) const {
        const uint32_t t = static_cast<uint32_t>((uint64_t{x} * m) >> 32);
        return (t + ((x - t) >> shift1)) >> shift2;
    }
    uint32_t below31(uint32_t x) const { return static_cast<uint32_t>((uint64_t{x} * m31) >> shift31); }
};

/* out[j * lanes + c] = row[clamp(start + j, 0, width - 1) * stride + first
   + c] for j < count, c < lanes (width >= 1): samples of a row with its edge
   pixels repeated beyond its ends. Values go through int32_t, so signed
   samples extend into wider unsigned ones. */
template <class T, class E>
void GatherClamped(const T *row, int32_t width, int32_t stride, int32_t first, int32_t lanes, int64_t start,
                   int32_t count, E *out) {
    const int64_t last = width - 1;
    int32_t j = 0;
    const T *firstPixel = row + first;
    for (; j < count && start + j < 0; ++j)
        for (int32_t c = 0; c < lanes; ++c) out[j * lanes + c] = static_cast<E>(static_cast<int32_t>(firstPixel[c]));
    const int64_t inside = last - start + 1; /* first j beyond the last column */
    const int32_t end = static_cast<int32_t>(inside < count ? inside : count);
    if (j < end) {
        const T *__restrict p = row + static_cast<ptrdiff_t>(start + j) * stride + first;
        E *__restrict e = out + static_cast<ptrdiff_t>(j) * lanes;
        if (lanes == stride) {
            const int32_t values = (end - j) * lanes;
            for (int32_t i = 0; i < values; ++i) e[i] = static_cast<E>(static_cast<int32_t>(p[i]));
        } else {
            for (int32_t k = 0; k < end - j; ++k, p += stride, e += lanes)
                for (int32_t c = 0; c < lanes; ++c) e[c] = static_cast<E>(static_cast<int32_t>(p[c]));
        }
        j = end;
    }
    const T *lastPixel = row + static_cast<ptrdiff_t>(last) * stride + first;
    for (; j < count; ++j)
        for (int32_t c = 0; c < lanes; ++c) out[j * lanes + c] = static_cast<E>(static_cast<int32_t>(lastPixel[c]));
}

/* The kernels of one SIMD level. */
struct RowKernelTable {
    const char *name;
    /* prefix[k + comps] = prefix[k] + src[k] for k < values, prefix[0 ...
       comps - 1] = 0: the running sums of comps interleaved components, in
       wrapping 32-bit arithmetic. */
    void (*prefixSums8)(const uint8_t *src, int32_t values, int32_t comps, uint32_t *prefix);
    void (*prefixSums16)(const uint16_t *src, int32_t values, int32_t comps, uint32_t *prefix);
    /* lo[k] = min(loSrc[k], loSrc[k + offset]), hi[k] = max(hiSrc[k],
       hiSrc[k + offset]) for k < n; in place (lo == loSrc, hi == hiSrc)
       too. */
    void (*extremesStep8)(const uint8_t *loSrc, const uint8_t *hiSrc, int32_t offset, int32_t n, uint8_t *lo,
                          uint8_t *hi);
    void (*extremesStep16)(const uint16_t *loSrc, const uint16_t *hiSrc, int32_t offset, int32_t n, uint16_t *lo,
                           uint16_t *hi);
    /* Symmetric weighted sums divided by div, clamped to the sample's range:
       out[i] = div(w[half] t_half[i] + sum over k < half of w[k] (t_k[i] +
       t_(2 half - k)[i])) for i < m, where tap t_j is base + j * step (the
       strided forms) or rows[j]. Each pair sum a + b is taken in 16 bits,
       its carry added back as w << 16 for 16-bit samples, all modulo 2^32:
       exact while the weights sum to at most 65536. 8-bit samples may be
       held as 16-bit values (the strided 8-bit form). */
    void (*symmetricStrided8)(const uint16_t *base, int32_t step, uint8_t *out, int32_t m, const uint16_t *w,
                              int32_t half, const Divider &div);
    void (*symmetricStrided16)(const uint16_t *base, int32_t step, uint16_t *out, int32_t m, const uint16_t *w,
                               int32_t half, const Divider &div);
    void (*symmetricRows8)(const uint8_t *const *rows, uint8_t *out, int32_t m, const uint16_t *w, int32_t half,
                           const Divider &div);
    void (*symmetricRows16)(const uint16_t *const *rows, uint16_t *out, int32_t m, const uint16_t *w, int32_t half,
                            const Divider &div);
    /* ---- Point kernels (lookup, inversion, counting) ---- */
    /* p[i] = table[p[i]] for i < n, in place. */
    void (*lookup8)(uint8_t *p, int32_t n, const uint8_t *table);
    /* p[i] = the low 16 bits of table[p[i]] for i < n, in place; the table
       has 65536 entries. */
    void (*lookup16)(uint16_t *p, int32_t n, const uint32_t *table);
    /* p[i] = the low byte of pairs[p[i]] for i < n, in place, where pairs
       (65536 entries) maps each two bytes a, b (a first in memory, as
       a | b << 8) to table[a] | table[b] << 8: the lookup of a byte table
       two bytes at a time. */
    void (*lookup8Pairs)(uint8_t *p, int32_t n, const uint16_t *pairs);
    /* p[i] ^= mask for i < n. */
    void (*xor8)(uint8_t *p, int32_t n, uint8_t mask);
    void (*xor16)(uint16_t *p, int32_t n, uint16_t mask);
    /* Counts the bytes p[i * stride], i < n, into four 32-bit sub-histograms
       counts[0 ... 1023] (256 each), whose sums are the counts; the caller
       adds them up before any could reach 2^32. */
    void (*count8)(const uint8_t *p, int32_t n, int32_t stride, uint32_t *counts);
    /* ---- end of point kernels ---- */
    /* ---- Two-row kernels (combine) ---- */
    /* d[i] = op(d[i], s[i]) for i < n, each result inverted (x ^ all ones)
       when invert; op is a CombineOp. */
    void (*combine8)(uint8_t *d, const uint8_t *s, int32_t n, int32_t op, bool invert);
    void (*combine16)(uint16_t *d, const uint16_t *s, int32_t n, int32_t op, bool invert);
    /* ---- end of two-row kernels ---- */
    /* ---- Colour rows (YUV) ---- */
    /* pixels B, G, R byte triples to V, U, Y triples of Q15 YUV:
       y = (19235 g + 9798 r + 3736 b) >> 15, v = ((r - y) 25203) >> 15,
       u = ((b - y) 16122) >> 15 (arithmetic shifts). */
    void (*rgbToYuv)(const uint8_t *rgb, int16_t *yuv, int32_t pixels);
    /* The way back, each component clamped to 0 ... 255: b = y + 2 u +
       ((1347 u - 33 v) >> 15), g = y + ((-18940 v - 12943 u) >> 15),
       r = y + ((37221 v - 29 u) >> 15), for any 16-bit v, u, y. */
    void (*yuvToRgb)(uint8_t *rgb, const int16_t *yuv, int32_t pixels);
    /* ---- end of colour rows ---- */
};

/* The operations of the two-row kernels (the combine's codes): bitwise
   and, or, xor; saturating sum; d - s and s - d floored at 0; the truncated
   mean; minimum, maximum; absolute difference. */
enum CombineOp : int32_t {
    kCombineAnd = 0, kCombineOr = 1, kCombineXor = 2, kCombineSum = 3, kCombineDstMinusSrc = 4,
    kCombineSrcMinusDst = 5, kCombineMean = 9, kCombineMinimum = 10, kCombineMaximum = 11, kCombineAbsDifference = 12
};
/* True for the codes above. */
inline bool IsRowCombineOp(uint32_t op) { return op <= 5 || (op >= 9 && op <= 12); }

enum class SimdLevel { Scalar, Sse2 };

/* The table of a level; nullptr for a level this build lacks. */
const RowKernelTable *RowKernelsAt(SimdLevel level);
/* The table for a ZZV_SIMD value: "scalar" or "sse2" (where built) force
   that level; anything else, or none, gives the best one. */
const RowKernelTable &ChooseRowKernels(const char *forced);
/* The table chosen once for the process from ZZV_SIMD. */
const RowKernelTable &RowKernels();

/* Sliding extremes of a gathered row: lo[k] / hi[k] = the minimum / maximum
   of ext[k + j * comps] for j < side, k < count * comps, in one pass for
   both. ext holds (count + side - 1) * comps values, so do lo and hi (they
   are worked in); scratch holds twice that for sides above 64. */
void WindowExtremes(const uint8_t *ext, int32_t count, int32_t side, int32_t comps, uint8_t *lo, uint8_t *hi,
                    uint8_t *scratch, const RowKernelTable &k = RowKernels());
void WindowExtremes(const uint16_t *ext, int32_t count, int32_t side, int32_t comps, uint16_t *lo, uint16_t *hi,
                    uint16_t *scratch, const RowKernelTable &k = RowKernels());

/* Sliding box sums with the edges repeated: out[k * comps + c] = the sum
   of component c over the columns clamp(left + k - before ... left + k +
   after) of a row of width pixels, for k < count. They come from running
   prefix sums of the columns the windows reach (prefix holds (width + 1)
   comps sums): the part of a window inside the row is a difference of two,
   the parts beyond its ends are multiples of the edge pixels. 32-bit sums
   wrap like the prefix kernels; 64-bit sums are summed in plain code. */
template <class T, class S>
void WindowSums(const T *__restrict src, int32_t comps, int32_t width, int32_t left, int32_t count, uint32_t before,
                uint32_t after, S *__restrict prefix, S *__restrict out, const RowKernelTable &kernels = RowKernels()) {
    const int64_t w = width;
    const int64_t first = static_cast<int64_t>(left) - before < 0 ? 0 : static_cast<int64_t>(left) - before;
    const int64_t lastWanted = static_cast<int64_t>(left) + count - 1 + after;
    const int64_t last = lastWanted > w - 1 ? w - 1 : lastWanted;
    const int32_t values = static_cast<int32_t>(last - first + 1) * comps;
    const T *row = src + static_cast<size_t>(first) * comps;
    if (sizeof(S) == 4) {
        if (sizeof(T) == 1)
            kernels.prefixSums8(reinterpret_cast<const uint8_t *>(row), values, comps,
                                reinterpret_cast<uint32_t *>(prefix));
        else
            kernels.prefixSums16(reinterpret_cast<const uint16_t *>(row), values, comps,
                                 reinterpret_cast<uint32_t *>(prefix));
    } else {
        for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
        for (int32_t k = 0; k < values; ++k) prefix[k + comps] = prefix[k] + row[k];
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

}  // namespace zzv

#endif
