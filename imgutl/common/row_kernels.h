/* Row kernels shared by the workers: an exact divider, a clamped gather,
   window extremes, window sums and symmetric weighted sums. Each SIMD kernel
   has a scalar twin with the same results; RowKernels() is the table of the
   level chosen once for the process: the best one the processor has
   (scalar, SSE2, SSE4.1, AVX2), or the one ZZV_SIMD=scalar|sse2|sse41|avx2
   forces where the processor has it. */
#ifndef ZZV_ROW_KERNELS_H
#define ZZV_ROW_KERNELS_H

#include <math.h>
#include <stddef.h>
#include <stdint.h>

#include "simd_level.h"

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
    uint32_t divisor = 1;
    Divider() = default;
    explicit Divider(uint32_t d) : divisor(d) {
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

    /* A 16-bit method for the dividends 0 ... range16 (0: none):
       (min(65535, (x >> pre16) + inc16) m16 >> 16) >> post16, one
       multiply-high of 16-bit lanes (inc16 0 with m16 rounded up, or 1 with
       m16 rounded down). allow16 looks for one (the divisor's factors of 2
       shifted out first) and keeps it only when it is exact for every such
       dividend; it finds one for every divisor 2 ... 257 up to 255 times
       the divisor. */
    uint32_t range16 = 0;
    uint32_t m16 = 0, inc16 = 0;
    int32_t pre16 = 0, post16 = 0;
    void allow16(uint32_t maxDividend);
    void search16(uint32_t maxDividend); /* allow16 without its memory of past searches */
    uint32_t quotient16(uint32_t x) const {
        const uint32_t y = (x >> pre16) + inc16;
        return ((y > 65535 ? 65535 : y) * m16 >> 16) >> post16;
    }
};

/* Sharpening in integers: v = o + ((((o - b) a) >> shift) + 1) / 2 (floor)
   - sign(o - b) t, clamped to 0 ... max, where |o - b| >= dmin; o
   otherwise. With a / 2^(shift + 1) the amount, ((d a) >> shift + 1) >> 1
   is d times the amount rounded half up. The caller checks it against its
   own rule before it uses it; the 8-bit kernels take shift 9 (a < 2^15),
   the 16-bit ones a < 2^15. */
struct SharpenFixed {
    int32_t a = 0, shift = 0, t = 0, dmin = 0;
};
inline int32_t SharpenFixedValue(int32_t o, int32_t b, const SharpenFixed &s, int32_t max) {
    const int32_t d = o - b;
    if ((d < 0 ? -d : d) < s.dmin) return o;
    const int32_t y = (d * s.a) >> s.shift;
    const int32_t v = o + ((y + 1) >> 1) - (d > 0 ? s.t : (d < 0 ? -s.t : 0));
    return v < 0 ? 0 : (v > max ? max : v);
}

/* out[k] = the minimum or maximum of src[j][k] over j < taps, k from `from`
   to n. */
template <class T, bool Max>
void ExtremeOfRowsTail(const T *const *src, int32_t taps, int32_t from, int32_t n, T *out) {
    for (int32_t k = from; k < n; ++k) {
        T v = src[0][k];
        for (int32_t j = 1; j < taps; ++j) {
            const T x = src[j][k];
            v = Max ? (x > v ? x : v) : (x < v ? x : v);
        }
        out[k] = v;
    }
}

/* ringExtremes (see RowKernelTable) from k = `from` on. */
template <class T, bool Max>
void RingExtremesTail(const T *const *src, int32_t taps, int32_t from, int32_t n, bool first, T *row, T *running,
                      const T *suffix, T *out) {
    auto pick = [](T a, T b) { return Max ? (a > b ? a : b) : (a < b ? a : b); };
    for (int32_t k = from; k < n; ++k) {
        T v = src[0][k];
        for (int32_t j = 1; j < taps; ++j) v = pick(v, src[j][k]);
        row[k] = v;
        const T r = first ? v : pick(running[k], v);
        running[k] = r;
        out[k] = pick(suffix[k], r);
    }
}

/* spanExtremes (see RowKernelTable) from k = `from` to n, over windows of
   `span` pixels. */
template <class T, bool Max>
void SpanExtremesTail(const T *src, int32_t from, int32_t n, int32_t comps, int32_t span, T *out) {
    for (int32_t k = from; k < n; ++k) {
        T v = src[k];
        for (int32_t i = 1; i < span; ++i) {
            const T x = src[k + i * comps];
            v = Max ? (x > v ? x : v) : (x < v ? x : v);
        }
        out[k] = v;
    }
}

/* suffixExtremes (see RowKernelTable) over values from `from` to n. */
template <class T, bool Max>
void SuffixExtremesTail(T *rows, int32_t pitch, int32_t count, int32_t from, int32_t n) {
    for (int32_t i = count - 2; i >= 0; --i) {
        T *r = rows + static_cast<ptrdiff_t>(i) * pitch;
        const T *next = r + pitch;
        for (int32_t k = from; k < n; ++k) {
            const T a = r[k], b = next[k];
            r[k] = Max ? (a > b ? a : b) : (a < b ? a : b);
        }
    }
}

/* out[j * lanes + c] = row[clamp(start + j, 0, width - 1) * stride + first
   + c] for j < count, c < lanes (width >= 1): samples of a row with its edge
   pixels repeated beyond its ends. Values go through int32_t, so signed
   samples extend into wider unsigned ones. */
template <class T, class E>
void GatherClamped(const T *row, int32_t width, int32_t stride, int32_t first, int32_t lanes, int64_t start,
                   int32_t count, E *out) {
    const int64_t last = width - 1;
    /* j below `before` repeat the first pixel, j from `end` on the last
       one: the counts found once (a 64-bit test per value had made the
       edges of wide windows cost more than a pass over the row). */
    const int32_t before = static_cast<int32_t>(start >= 0 ? 0 : (-start < count ? -start : count));
    const int64_t inside = last - start + 1; /* first j beyond the last column */
    const int32_t end = static_cast<int32_t>(inside < before ? before : (inside < count ? inside : count));
    auto repeat = [&](int32_t from, int32_t to, const T *pixel) {
        if (lanes == 1) {
            const E v = static_cast<E>(static_cast<int32_t>(pixel[0]));
            for (int32_t j = from; j < to; ++j) out[j] = v;
            return;
        }
        if (lanes == 3) {
            const E a = static_cast<E>(static_cast<int32_t>(pixel[0])),
                    b = static_cast<E>(static_cast<int32_t>(pixel[1])),
                    c = static_cast<E>(static_cast<int32_t>(pixel[2]));
            for (E *e = out + static_cast<ptrdiff_t>(from) * 3, *stop = out + static_cast<ptrdiff_t>(to) * 3; e < stop;
                 e += 3) {
                e[0] = a;
                e[1] = b;
                e[2] = c;
            }
            return;
        }
        for (int32_t j = from; j < to; ++j)
            for (int32_t c = 0; c < lanes; ++c) out[j * lanes + c] = static_cast<E>(static_cast<int32_t>(pixel[c]));
    };
    repeat(0, before, row + first);
    if (before < end) {
        const T *__restrict p = row + static_cast<ptrdiff_t>(start + before) * stride + first;
        E *__restrict e = out + static_cast<ptrdiff_t>(before) * lanes;
        if (lanes == stride) {
            const int32_t values = (end - before) * lanes;
            for (int32_t i = 0; i < values; ++i) e[i] = static_cast<E>(static_cast<int32_t>(p[i]));
        } else {
            for (int32_t k = 0; k < end - before; ++k, p += stride, e += lanes)
                for (int32_t c = 0; c < lanes; ++c) e[c] = static_cast<E>(static_cast<int32_t>(p[c]));
        }
    }
    repeat(end, count, row + static_cast<ptrdiff_t>(last) * stride + first);
}

/* ---- Thinning rows (skeleton) ----
   The rows of one thinning sub-iteration (`sub` 1 or 2) for row y: the
   "at or above the threshold" bits f and the "zero" bits z of rows y - 1,
   y, y + 1; the product bits ma, mb of row y (the sub-iteration's two
   products of the original samples below the cube of the threshold); the
   samples that may change. A sample is removed when it is set in f, valid,
   its crossing number is 1, its neighbour count passes (narrow: 2 or more
   of the diagonals; wide: 2 ... 6 of all eight) and each product is below
   the cube: a product bit set or one of its three neighbours zero. */
struct ThinRows {
    const uint32_t *f[3];
    const uint32_t *z[3];
    const uint32_t *ma, *mb, *valid;
    int32_t step; /* 1 or 3 */
    int32_t sub;  /* 1 or 2 */
    bool wide;
};
/* ---- end of thinning rows ---- */

/* ---- Edge rows (edge effect) ----
   The Sobel terms of rows y - 1, y, y + 1 for one result row: d[0 ... 2]
   the horizontal differences of the three rows, s[0] and s[1] the smoothed
   sums of rows y - 1 and y + 1, q the samples of row y (edgeTerms8/16). */
template <class P>
struct EdgeRows {
    const P *d[3];
    const P *s[2];
    const P *q;
};
/* level 1 ... 100, type 0 (scaled magnitude) or 1 (two levels), samples
   below threshold (>= 0) give 0. */
struct EdgeRule {
    int32_t level, type, threshold;
};
/* The result of one sample from its gradient gx, gy and its value q: 0
   below the threshold, else type 0: min(top, floor(sqrt(m2 level / 50))),
   type 1: top where min(top, floor(sqrt(m2))) exceeds 101 - level (8-bit)
   or (101 - level) x 256 (16-bit), m2 = gx^2 + gy^2. */
inline uint32_t EdgeValue8(int32_t gx, int32_t gy, int32_t q, const EdgeRule &r) {
    if (q < r.threshold) return 0;
    const uint32_t m2 = static_cast<uint32_t>(gx * gx + gy * gy); /* at most 2 x 1020^2 */
    if (r.type == 0) {
        const uint32_t scaled = m2 * static_cast<uint32_t>(r.level) / 50;
        return scaled < 65025 ? static_cast<uint32_t>(sqrt(static_cast<double>(scaled))) : 255;
    }
    const uint32_t s = m2 < 65025 ? static_cast<uint32_t>(sqrt(static_cast<double>(m2))) : 255;
    return static_cast<uint32_t>(101 - r.level) < s ? 255 : 0;
}
inline uint32_t EdgeValue16(int64_t gx, int64_t gy, int64_t q, const EdgeRule &r) {
    if (q < r.threshold) return 0;
    const uint64_t m2 = static_cast<uint64_t>(gx * gx + gy * gy); /* below 2^37 */
    if (r.type == 0) {
        const double root = sqrt(static_cast<double>(m2) * r.level / 50);
        return root >= 65535 ? 65535 : static_cast<uint32_t>(root);
    }
    const uint32_t s = m2 < uint64_t{65535} * 65535 ? static_cast<uint32_t>(sqrt(static_cast<double>(m2))) : 65535;
    return static_cast<uint32_t>(101 - r.level) * 256 < s ? 65535 : 0;
}
/* A 3 x 3 mask of the edge detector (rows y - 1, y, y + 1, columns x - 1
   ... x + 1), its divisor (>= 1), whether the response's magnitude counts
   and the threshold (>= 0). */
struct EdgeMask {
    int32_t m[9];
    int32_t divisor;
    bool magnitude;
    int32_t threshold;
};
/* The edge detector's rule for samples k < n of three gathered rows:
   out[k] = top where the response (its magnitude) over the divisor passes
   the threshold, else 0. */
template <class T>
inline void EdgeMaskRows(const T *const *rows, int32_t n, int32_t comps, const EdgeMask &mask, T *out) {
    const T top = static_cast<T>(~T{0});
    for (int32_t k = 0; k < n; ++k) {
        int32_t v = 0;
        for (int32_t i = 0; i < 3; ++i)
            for (int32_t j = 0; j < 3; ++j) v += mask.m[i * 3 + j] * rows[i][k + j * comps];
        if (mask.magnitude && v < 0) v = -v;
        out[k] = v / mask.divisor > mask.threshold ? top : 0;
    }
}
/* ---- end of edge rows ---- */

/* The kernels of one SIMD level. */
struct RowKernelTable {
    const char *name;
    /* prefix[k + comps] = prefix[k] + src[k] for k < values, prefix[0 ...
       comps - 1] = 0: the running sums of comps interleaved components, in
       wrapping 32-bit arithmetic. */
    void (*prefixSums8)(const uint8_t *src, int32_t values, int32_t comps, uint32_t *prefix);
    void (*prefixSums16)(const uint16_t *src, int32_t values, int32_t comps, uint32_t *prefix);
    /* The same of 32-bit values (the window rows' column sums). */
    void (*prefixSums32)(const uint32_t *src, int32_t values, int32_t comps, uint32_t *prefix);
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
    /* p[i] = table[p[i]] for i < n, in place; the table has 65536 entries. */
    void (*lookup16)(uint16_t *p, int32_t n, const uint16_t *table);
    /* p[i] = the low byte of pairs[p[i]] for i < n, in place, where pairs
       (65536 entries) maps each two bytes a, b (a first in memory, as
       a | b << 8) to table[a] | table[b] << 8: the lookup of a byte table
       two bytes at a time. */
    void (*lookup8Pairs)(uint8_t *p, int32_t n, const uint16_t *pairs);
    /* p[i] ^= mask for i < n. */
    void (*xor8)(uint8_t *p, int32_t n, uint8_t mask);
    void (*xor16)(uint16_t *p, int32_t n, uint16_t mask);
    /* p[i] = in where low <= p[i] <= high, else out, for i < n (nothing is
       in when low > high). */
    void (*range16)(uint16_t *p, int32_t n, uint16_t low, uint16_t high, uint16_t in, uint16_t out);
    /* out[i] = Trunc(pow(v[i] / top, k) * top + 0.5) for i < n and 0 <=
       v[i] <= top (point_power.h's PowScaled, the same bits): the power
       curve of a point table. out may be v. */
    void (*powScaled)(const int32_t *v, int32_t n, double k, double top, int32_t *out);
    /* Counts the bytes p[i * stride], i < n, into four 32-bit sub-histograms
       counts[0 ... 1023] (256 each), whose sums are the counts; the caller
       adds them up before any could reach 2^32. */
    void (*count8)(const uint8_t *p, int32_t n, int32_t stride, uint32_t *counts);
    /* ---- end of point kernels ---- */
    /* ---- Colour kernels (grayscale, colour separation, light waves) ---- */
    /* Each of n blue, green, red pixels of p turned gray in place: (b w[0]
       + g w[1] + r w[2]) / 1000 truncated into all three, the weights >= 0
       summing to at most 1000. */
    void (*gray24)(uint8_t *p, int32_t n, const int32_t *w);
    /* The three planes of n blue, green, red pixels in one of the integer
       spaces (SeparateSpace), component k of each pixel into out[k]. */
    void (*separate24)(const uint8_t *bgr, int32_t n, int32_t space, uint8_t *const *out);
    /* out[i] = Sine(x[i]) (zzv_math.h), the same bits, for i < n; out may
       be x. */
    void (*sines)(const double *x, int32_t n, double *out);
    /* A light wave over n pixels of comps samples (wave[i] for pixel i,
       s[c] for sample c < comps): with add, p = clamp(trunc(p + wave s[c] /
       100), 0, top), else p = min((wave + 1) p s[c] / 100, top) truncated,
       top the sample's maximum, in double arithmetic in that order; a NaN
       wave leaves its pixel (and a result below 0 gives 0). */
    void (*lightWave8)(uint8_t *p, int32_t n, int32_t comps, const double *wave, const double *s, bool add);
    void (*lightWave16)(uint16_t *p, int32_t n, int32_t comps, const double *wave, const double *s, bool add);
    /* out[i] = the next n draws below span (>= 1) of the generator of
       zzv_random.h with state *state and increment inc (Random::below);
       *state is left where the draws leave it. */
    void (*randomBelow)(uint64_t *state, uint64_t inc, uint32_t span, int32_t n, uint32_t *out);
    /* ---- end of colour kernels ---- */
    /* out[k] = the minimum (maximum) of src[j][k] over j < taps (1 ... 8)
       for k < n; out may be one of the rows (the same pointer, no other
       overlap). */
    void (*extremeOfRows8)(const uint8_t *const *src, int32_t taps, int32_t n, bool maximum, uint8_t *out);
    void (*extremeOfRows16)(const uint16_t *const *src, int32_t taps, int32_t n, bool maximum, uint16_t *out);
    /* One step of a running extreme over a ring of rows, for k < n: v = the
       minimum (maximum) of src[j][k] over j < taps (1 ... 4); row[k] = v;
       running[k] = v (first) or the extreme of running[k] and v; out[k] =
       the extreme of suffix[k] and the new running[k]. row may be src[0] and
       suffix may be running (the same pointers); no other overlap. */
    void (*ringExtremes8)(const uint8_t *const *src, int32_t taps, int32_t n, bool maximum, bool first, uint8_t *row,
                          uint8_t *running, const uint8_t *suffix, uint8_t *out);
    void (*ringExtremes16)(const uint16_t *const *src, int32_t taps, int32_t n, bool maximum, bool first, uint16_t *row,
                           uint16_t *running, const uint16_t *suffix, uint16_t *out);
    /* Row i of `count` rows `pitch` values apart (from rows on) becomes the
       minimum (maximum) of rows i ... count - 1, over its first n values. */
    void (*suffixExtremes8)(uint8_t *rows, int32_t pitch, int32_t count, int32_t n, bool maximum);
    void (*suffixExtremes16)(uint16_t *rows, int32_t pitch, int32_t count, int32_t n, bool maximum);
    /* prefix[k + comps] = prefix[k] + src[k] for k < values, prefix[0 ...
       comps - 1] = 0, in wrapping 16-bit arithmetic. */
    void (*prefixSums8to16)(const uint8_t *src, int32_t values, int32_t comps, uint16_t *prefix);
    /* sums[k] += entering[k] - leaving[k] (modulo 2^16), out[k] =
       div.quotient16(sums[k]) for k < n; every new sum at most
       div.range16. entering and leaving may be the same row (then sums
       stay). */
    void (*slideDivide8)(uint8_t *out, uint16_t *sums, const uint16_t *entering, const uint16_t *leaving, int32_t n,
                         const Divider &div);
    /* The same with 32-bit sums and div.below31 (every new sum below 2^31,
       every quotient within the output's range). */
    void (*slideDivide32to8)(uint8_t *out, uint32_t *sums, const uint32_t *entering, const uint32_t *leaving, int32_t n,
                             const Divider &div);
    void (*slideDivide32to16)(uint16_t *out, uint32_t *sums, const uint32_t *entering, const uint32_t *leaving,
                              int32_t n, const Divider &div);
    /* 32-bit sums of 16-bit rows. */
    void (*slideDivide16in32to8)(uint8_t *out, uint32_t *sums, const uint16_t *entering, const uint16_t *leaving,
                                 int32_t n, const Divider &div);
    /* o[i] = SharpenFixedValue(o[i], b[i], s, 255 or 65535) for i < n. */
    void (*sharpen8)(uint8_t *o, const uint8_t *b, int32_t n, const SharpenFixed &s);
    void (*sharpen16)(uint16_t *o, const uint16_t *b, int32_t n, const SharpenFixed &s);
    /* ---- Quotient kernels (motion blur) ---- */
    /* out[k] = d.below31(hi[k] - lo[k]) (wrapping), or d.below31(hi[k])
       with lo null, for k < n: differences below 2^31 whose quotients fit
       the output samples (window means from running sums). */
    void (*quotients8)(const uint32_t *hi, const uint32_t *lo, int32_t n, const Divider &d, uint8_t *out);
    void (*quotients16)(const uint32_t *hi, const uint32_t *lo, int32_t n, const Divider &d, uint16_t *out);
    /* out[k] = (ext[k] + ... + ext[k + line - 1]) / d for k < count, line
       >= 1 and line x 255 < 65536 (one component: the window means of a
       gathered row). */
    void (*boxMeans8)(const uint8_t *ext, int32_t count, int32_t line, const Divider &d, uint8_t *out);
    /* out[k] = d.quotient16(hi[k] - lo[k] modulo 2^16) for k < n, every
       difference at most d.range16 (window means from 16-bit running sums
       of 8-bit samples). */
    void (*quotients16to8)(const uint16_t *hi, const uint16_t *lo, int32_t n, const Divider &d, uint8_t *out);
    /* ---- end of quotient kernels ---- */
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
    /* ---- Thinning kernels (skeleton) ----
       Bit rows: sample i of a row of interleaved components is bit i % 32
       of word i / 32; its left and right neighbours of the same component
       are bits i - step and i + step. */
    /* One thinning sub-iteration over `words` words (a multiple of 4) of a
       row (ThinRows); bit 31 of word -1 and bits 0 ... step - 1 of word
       `words` of the f and z rows stand for the samples beyond the row's
       ends. Returns the removal bits ORed by word index mod 3 into
       removed[0 ... 2]. */
    void (*thinBits)(const ThinRows &rows, int32_t words, uint32_t *outF, uint32_t *outZ, uint32_t *removed);
    /* The bits of n samples of row h between rows a and b (h[-step ...
       -1] and h[n ... n + step - 1] readable): out[0 ... 3] the products
       below cube (N E W, N S W, N E S, E S W), out[4] h >= threshold,
       out[5] h == 0; bits from n to the end of the last word are 0.
       8-bit products are exact in 32 bits, 16-bit ones in double. */
    void (*thinSetup8)(const uint8_t *a, const uint8_t *h, const uint8_t *b, int32_t n, int32_t step,
                       uint32_t threshold, uint32_t *const *out);
    void (*thinSetup16)(const uint16_t *a, const uint16_t *h, const uint16_t *b, int32_t n, int32_t step,
                        uint32_t threshold, uint32_t *const *out);
    /* p[i] = 0 where p[i] >= threshold and bit i of keep is clear, i < n. */
    void (*thinApply8)(uint8_t *p, int32_t n, uint32_t threshold, const uint32_t *keep);
    void (*thinApply16)(uint16_t *p, int32_t n, uint32_t threshold, const uint32_t *keep);
    /* ---- end of thinning kernels ---- */
    /* ---- Edge kernels (edge effect) ---- */
    /* The Sobel terms of a gathered row ext of n + 2 comps samples: d[k] =
       ext[k] - ext[k + 2 comps], s[k] = ext[k] + 2 ext[k + comps] + ext[k +
       2 comps], q[k] = ext[k + comps], for k < n. */
    void (*edgeTerms8)(const uint8_t *ext, int32_t n, int32_t comps, int16_t *d, int16_t *s, int16_t *q);
    void (*edgeTerms16)(const uint16_t *ext, int32_t n, int32_t comps, int32_t *d, int32_t *s, int32_t *q);
    /* out[k] = EdgeValue8/16(d[0][k] + 2 d[1][k] + d[2][k], s[0][k] -
       s[1][k], q[k], rule) for k < n, of the terms of 8-bit (16-bit)
       samples. */
    void (*edgeResult8)(const EdgeRows<int16_t> &rows, int32_t n, const EdgeRule &rule, uint8_t *out);
    void (*edgeResult16)(const EdgeRows<int32_t> &rows, int32_t n, const EdgeRule &rule, uint16_t *out);
    /* out[k] = top where v / divisor > threshold, else 0, for k < n: v
       the response sum over i, j < 3 of m[3 i + j] rows[i][k + j comps]
       (its magnitude with `magnitude`), of three gathered rows of n + 2
       comps samples; every |v| below 2^31. */
    void (*edgeMask8)(const uint8_t *const *rows, int32_t n, int32_t comps, const EdgeMask &mask, uint8_t *out);
    void (*edgeMask16)(const uint16_t *const *rows, int32_t n, int32_t comps, const EdgeMask &mask, uint16_t *out);
    /* ---- end of edge kernels ---- */
    /* out[k] = the minimum (maximum) of src[k + i * comps] over i < span
       for k < n: the windows of span (8, 16 or 32) pixels of comps
       interleaved values. src holds n + (span - 1) * comps values; out room
       for as many (the ones past n are scratch). */
    void (*spanExtremes8)(const uint8_t *src, int32_t n, int32_t comps, int32_t span, bool maximum, uint8_t *out);
    void (*spanExtremes16)(const uint16_t *src, int32_t n, int32_t comps, int32_t span, bool maximum, uint16_t *out);
};

/* The spaces separate24 converts to, numbered as the separation's callers
   number them. */
enum SeparateSpace : int32_t { kSeparateYuv = 5, kSeparateXyz = 6, kSeparateYcbcr = 8 };

/* The operations of the two-row kernels (the combine's codes): bitwise
   and, or, xor; saturating sum; d - s and s - d floored at 0; the truncated
   mean; minimum, maximum; absolute difference. */
enum CombineOp : int32_t {
    kCombineAnd = 0,
    kCombineOr = 1,
    kCombineXor = 2,
    kCombineSum = 3,
    kCombineDstMinusSrc = 4,
    kCombineSrcMinusDst = 5,
    kCombineMean = 9,
    kCombineMinimum = 10,
    kCombineMaximum = 11,
    kCombineAbsDifference = 12
};
/* True for the codes above. */
inline bool IsRowCombineOp(uint32_t op) { return op <= 5 || (op >= 9 && op <= 12); }

/* The table of a level; nullptr for a level this build or this processor
   lacks. */
const RowKernelTable *RowKernelsAt(SimdLevel level);
/* The table for a ZZV_SIMD value (see ChooseSimdLevel). */
const RowKernelTable &ChooseRowKernels(const char *forced);
/* The table chosen once for the process from ZZV_SIMD and the processor,
   at first use (thread-safe). */
const RowKernelTable &RowKernels();

namespace detail {
/* The SSE2 table, which the wider levels start from and fall back to. */
extern const RowKernelTable kRowKernelsSse2;
/* The kernels of the levels compiled with their own target flags, written
   over a copy of the SSE2 table. */
void FillRowKernelsSse41(RowKernelTable &table);
void FillRowKernelsAvx2(RowKernelTable &table);
}  // namespace detail

/* Sliding extremes of a gathered row: lo[k] / hi[k] = the minimum / maximum
   of ext[k + j * comps] for j < side, k < count * comps: one pass of shifted
   rows up to side 8, passes of four spans up to 64, block scans beyond. ext
   holds (count + side - 1) * comps values, so do lo and hi (they are worked
   in); scratch holds twice that for sides above 8. */
void WindowExtremes(const uint8_t *ext, int32_t count, int32_t side, int32_t comps, uint8_t *lo, uint8_t *hi,
                    uint8_t *scratch, const RowKernelTable &k = RowKernels());
void WindowExtremes(const uint16_t *ext, int32_t count, int32_t side, int32_t comps, uint16_t *lo, uint16_t *hi,
                    uint16_t *scratch, const RowKernelTable &k = RowKernels());
/* The same with the minimum taken over extLo and the maximum over extHi
   (the window's columns of two rows of extremes). */
void WindowExtremes(const uint8_t *extLo, const uint8_t *extHi, int32_t count, int32_t side, int32_t comps, uint8_t *lo,
                    uint8_t *hi, uint8_t *scratch, const RowKernelTable &k = RowKernels());
void WindowExtremes(const uint16_t *extLo, const uint16_t *extHi, int32_t count, int32_t side, int32_t comps,
                    uint16_t *lo, uint16_t *hi, uint16_t *scratch, const RowKernelTable &k = RowKernels());

/* Sliding box sums with the edges repeated: out[k * comps + c] = the sum
   of component c over the columns clamp(left + k - before ... left + k +
   after) of a row of width pixels, for k < count. They come from running
   prefix sums of the columns the windows reach (prefix holds (width + 1)
   comps sums): the part of a window inside the row is a difference of two,
   the parts beyond its ends are multiples of the edge pixels. 16-bit (of
   8-bit samples) and 32-bit sums (of 8-, 16- or 32-bit values: a row of
   column sums) wrap like the prefix kernels, exact while
   a window's sum fits; 64-bit sums are summed in plain code. */
template <class T, class S>
void WindowSums(const T *__restrict src, int32_t comps, int32_t width, int32_t left, int32_t count, uint32_t before,
                uint32_t after, S *__restrict prefix, S *__restrict out, const RowKernelTable &kernels = RowKernels()) {
    const int64_t w = width;
    const int64_t first = static_cast<int64_t>(left) - before < 0 ? 0 : static_cast<int64_t>(left) - before;
    const int64_t lastWanted = static_cast<int64_t>(left) + count - 1 + after;
    const int64_t last = lastWanted > w - 1 ? w - 1 : lastWanted;
    const int32_t values = static_cast<int32_t>(last - first + 1) * comps;
    const T *row = src + static_cast<size_t>(first) * comps;
    if constexpr (sizeof(S) == 2 && sizeof(T) == 1) {
        kernels.prefixSums8to16(reinterpret_cast<const uint8_t *>(row), values, comps,
                                reinterpret_cast<uint16_t *>(prefix));
    } else if constexpr (sizeof(S) == 4 && sizeof(T) <= 4) {
        if constexpr (sizeof(T) == 1)
            kernels.prefixSums8(reinterpret_cast<const uint8_t *>(row), values, comps,
                                reinterpret_cast<uint32_t *>(prefix));
        else if constexpr (sizeof(T) == 2)
            kernels.prefixSums16(reinterpret_cast<const uint16_t *>(row), values, comps,
                                 reinterpret_cast<uint32_t *>(prefix));
        else
            kernels.prefixSums32(reinterpret_cast<const uint32_t *>(row), values, comps,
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
