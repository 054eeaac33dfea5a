/* The row kernels: the scalar twins, the SSE2 kernels and the choice of a
   level. */
#include "row_kernels.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <mutex>

#include "point_power.h"
#include "zzv_math.h"
#include "zzv_random.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zzv {

namespace {

/* ---- Scalar twins ---- */

template <class T>
void PrefixSumsScalar(const T *__restrict src, int32_t values, int32_t comps, uint32_t *__restrict prefix) {
    for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
    for (int32_t k = 0; k < values; ++k) prefix[k + comps] = prefix[k] + src[k];
}

template <class T>
void ExtremesStepScalar(const T *loSrc, const T *hiSrc, int32_t offset, int32_t n, T *lo, T *hi) {
    for (int32_t k = 0; k < n; ++k) {
        const T a = loSrc[k], b = loSrc[k + offset];
        const T c = hiSrc[k], d = hiSrc[k + offset];
        lo[k] = a < b ? a : b;
        hi[k] = c > d ? c : d;
    }
}

/* Taps of the symmetric sums: base + j * step, or rows[j]. */
template <class S>
struct StridedTaps {
    const S *base;
    int32_t step;
    const S *operator()(int32_t j) const { return base + static_cast<ptrdiff_t>(j) * step; }
};
template <class S>
struct RowTaps {
    const S *const *rows;
    const S *operator()(int32_t j) const { return rows[j]; }
};

/* Samples from i on, one at a time; carry for full 16-bit samples. */
template <class T, class Tap>
void SymmetricTail(Tap tap, T *__restrict out, int32_t i, int32_t m, const uint16_t *w, int32_t half,
                   const Divider &div) {
    constexpr bool carry = sizeof(T) == 2;
    const uint32_t max = sizeof(T) == 1 ? 255u : 65535u;
    for (; i < m; ++i) {
        uint32_t acc = static_cast<uint32_t>(w[half]) * tap(half)[i];
        for (int32_t k = 0; k < half; ++k) {
            const uint32_t wk = w[k];
            if (wk == 0) continue;
            const uint32_t a = tap(k)[i], b = tap(2 * half - k)[i];
            const uint16_t sum = static_cast<uint16_t>(a + b);
            acc += wk * sum + (carry && sum < a ? wk << 16 : 0u);
        }
        const uint32_t q = div(acc);
        out[i] = static_cast<T>(q > max ? max : q);
    }
}

template <class S, class T>
void SymmetricStridedScalar(const S *base, int32_t step, T *out, int32_t m, const uint16_t *w, int32_t half,
                            const Divider &div) {
    SymmetricTail<T>(StridedTaps<S>{base, step}, out, 0, m, w, half, div);
}
template <class S>
void SymmetricRowsScalar(const S *const *rows, S *out, int32_t m, const uint16_t *w, int32_t half, const Divider &div) {
    SymmetricTail<S>(RowTaps<S>{rows}, out, 0, m, w, half, div);
}

/* ---- Point kernels: scalar twins ---- */
void Lookup8Scalar(uint8_t *p, int32_t n, const uint8_t *table) {
    for (int32_t i = 0; i < n; ++i) p[i] = table[p[i]];
}
void Lookup16Scalar(uint16_t *p, int32_t n, const uint16_t *table) {
    for (int32_t i = 0; i < n; ++i) p[i] = table[p[i]];
}
void Lookup8PairsScalar(uint8_t *p, int32_t n, const uint16_t *pairs) {
    for (int32_t i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(pairs[p[i]]);
}
template <class T>
void XorScalar(T *p, int32_t n, T mask) {
    for (int32_t i = 0; i < n; ++i) p[i] = static_cast<T>(p[i] ^ mask);
}
void PowScaledScalar(const int32_t *v, int32_t n, double k, double top, int32_t *out) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<int32_t>(point::PowScaled(static_cast<double>(v[i]) / top, k, top));
}
void Range16Scalar(uint16_t *p, int32_t n, uint16_t low, uint16_t high, uint16_t in, uint16_t out) {
    for (int32_t i = 0; i < n; ++i) p[i] = p[i] >= low && p[i] <= high ? in : out;
}
void Count8Scalar(const uint8_t *p, int32_t n, int32_t stride, uint32_t *counts) {
    for (int32_t i = 0; i < n; ++i) counts[p[static_cast<ptrdiff_t>(i) * stride]] += 1;
}
/* ---- end of point kernels: scalar twins ---- */

/* ---- Colour kernels: scalar twins ---- */
inline int32_t ClampTo(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

void Gray24Scalar(uint8_t *p, int32_t n, const int32_t *w) {
    const uint32_t wb = static_cast<uint32_t>(w[0]), wg = static_cast<uint32_t>(w[1]), wr = static_cast<uint32_t>(w[2]);
    for (int32_t x = 0; x < n; ++x, p += 3) {
        const uint32_t g = (uint32_t{p[0]} * wb + uint32_t{p[1]} * wg + uint32_t{p[2]} * wr) / 1000u;
        p[0] = p[1] = p[2] = static_cast<uint8_t>(g);
    }
}

/* Shifts of negative values are arithmetic (rounding toward minus
   infinity), divisions truncate toward zero. */
void Separate24Scalar(const uint8_t *s, int32_t n, int32_t space, uint8_t *const *out) {
    uint8_t *o0 = out[0], *o1 = out[1], *o2 = out[2];
    for (int32_t x = 0; x < n; ++x, s += 3) {
        const int32_t b = s[0], g = s[1], r = s[2];
        int32_t v0, v1, v2;
        if (space == kSeparateYuv) {
            const int32_t y = ClampTo((19235 * g + 9798 * r + 3736 * b) >> 15, 0, 255);
            const int32_t u = ClampTo(((b - y) * 16122) >> 15, -112, 111);
            const int32_t v = ClampTo(((r - y) * 25203) >> 15, -138, 137);
            v0 = y, v1 = (u + 112) * 255 / 223, v2 = (v + 138) * 255 / 275;
        } else if (space == kSeparateXyz) {
            v0 = ClampTo((412453 * r + 357580 * g + 180423 * b + 500000) / 1000000, 0, 255);
            v1 = ClampTo((212671 * r + 715160 * g + 72169 * b + 500000) / 1000000, 0, 255);
            v2 = ClampTo((19334 * r + 119193 * g + 950227 * b + 500000) / 1000000, 0, 255);
        } else {
            v0 = ClampTo((29900 * r + 58700 * g + 11400 * b + 50000) / 100000, 0, 255);
            v2 = ClampTo((50000 * (b + 1) - 16874 * r - 33126 * g) / 100000, -128, 127) + 128;
            v1 = ClampTo((50000 * (r + 1) - 41869 * g - 8131 * b) / 100000, -128, 127) + 128;
        }
        o0[x] = static_cast<uint8_t>(v0), o1[x] = static_cast<uint8_t>(v1), o2[x] = static_cast<uint8_t>(v2);
    }
}
void SinesScalar(const double *x, int32_t n, double *out) {
    for (int32_t i = 0; i < n; ++i) out[i] = Sine(x[i]);
}

/* One sample of a light wave (lightWave8 / lightWave16). */
template <class T>
inline T LightSample(T p, double wave, double s, bool add) {
    const double top = sizeof(T) == 2 ? 65535.0 : 255.0;
    double v;
    if (add) {
        v = trunc(p + wave * s / 100);
    } else {
        v = (wave + 1) * p * s / 100;
        v = v > top ? top : v;
    }
    return static_cast<T>(v < 0 ? 0 : (v > top ? top : v));
}

template <class T>
void LightWaveScalar(T *p, int32_t n, int32_t comps, const double *wave, const double *s, bool add) {
    for (int32_t i = 0; i < n; ++i, p += comps) {
        const double w = wave[i];
        if (!(w == w)) continue;
        for (int32_t c = 0; c < comps; ++c) p[c] = LightSample(p[c], w, s[c], add);
    }
}
void RandomBelowScalar(uint64_t *state, uint64_t inc, uint32_t span, int32_t n, uint32_t *out) {
    uint64_t s = *state;
    for (int32_t i = 0; i < n; ++i) {
        out[i] = Random::Below(Random::Output(s), span);
        s = s * Random::kMultiplier + inc;
    }
    *state = s;
}
/* ---- end of colour kernels: scalar twins ---- */

void PrefixSums8to16Scalar(const uint8_t *__restrict src, int32_t values, int32_t comps, uint16_t *__restrict prefix) {
    for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
    for (int32_t k = 0; k < values; ++k) prefix[k + comps] = static_cast<uint16_t>(prefix[k] + src[k]);
}
void SlideDivide8Scalar(uint8_t *out, uint16_t *sums, const uint16_t *entering, const uint16_t *leaving, int32_t n,
                        const Divider &div) {
    for (int32_t k = 0; k < n; ++k) {
        sums[k] = static_cast<uint16_t>(sums[k] + entering[k] - leaving[k]);
        out[k] = static_cast<uint8_t>(div.quotient16(sums[k]));
    }
}

template <class T, class S>
void SlideDivide32Scalar(T *out, uint32_t *sums, const S *entering, const S *leaving, int32_t n, const Divider &div) {
    for (int32_t k = 0; k < n; ++k) {
        sums[k] = sums[k] + entering[k] - leaving[k];
        out[k] = static_cast<T>(div.below31(sums[k]));
    }
}

template <class T>
void ExtremeOfRowsScalar(const T *const *src, int32_t taps, int32_t n, bool maximum, T *out) {
    if (maximum)
        ExtremeOfRowsTail<T, true>(src, taps, 0, n, out);
    else
        ExtremeOfRowsTail<T, false>(src, taps, 0, n, out);
}
template <class T>
void RingExtremesScalar(const T *const *src, int32_t taps, int32_t n, bool maximum, bool first, T *row, T *running,
                        const T *suffix, T *out) {
    if (maximum)
        RingExtremesTail<T, true>(src, taps, 0, n, first, row, running, suffix, out);
    else
        RingExtremesTail<T, false>(src, taps, 0, n, first, row, running, suffix, out);
}
template <class T>
void SpanExtremesScalar(const T *src, int32_t n, int32_t comps, int32_t span, bool maximum, T *out) {
    if (maximum)
        SpanExtremesTail<T, true>(src, 0, n, comps, span, out);
    else
        SpanExtremesTail<T, false>(src, 0, n, comps, span, out);
}
template <class T>
void SuffixExtremesScalar(T *rows, int32_t pitch, int32_t count, int32_t n, bool maximum) {
    if (maximum)
        SuffixExtremesTail<T, true>(rows, pitch, count, 0, n);
    else
        SuffixExtremesTail<T, false>(rows, pitch, count, 0, n);
}
void Sharpen8Scalar(uint8_t *o, const uint8_t *b, int32_t n, const SharpenFixed &s) {
    for (int32_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(SharpenFixedValue(o[i], b[i], s, 255));
}
void Sharpen16Scalar(uint16_t *o, const uint16_t *b, int32_t n, const SharpenFixed &s) {
    for (int32_t i = 0; i < n; ++i) o[i] = static_cast<uint16_t>(SharpenFixedValue(o[i], b[i], s, 65535));
}
/* ---- Quotient kernels: scalar twins ---- */
template <class T>
void QuotientsScalar(const uint32_t *__restrict hi, const uint32_t *__restrict lo, int32_t n, const Divider &d,
                     T *__restrict out) {
    if (lo)
        for (int32_t k = 0; k < n; ++k) out[k] = static_cast<T>(d.below31(hi[k] - lo[k]));
    else
        for (int32_t k = 0; k < n; ++k) out[k] = static_cast<T>(d.below31(hi[k]));
}
void BoxMeans8Scalar(const uint8_t *__restrict ext, int32_t count, int32_t line, const Divider &d,
                     uint8_t *__restrict out) {
    if (count <= 0) return;
    uint32_t s = 0;
    for (int32_t j = 0; j < line; ++j) s += ext[j];
    out[0] = static_cast<uint8_t>(d.below31(s));
    for (int32_t k = 1; k < count; ++k) {
        s += static_cast<uint32_t>(ext[k + line - 1]) - ext[k - 1];
        out[k] = static_cast<uint8_t>(d.below31(s));
    }
}
void Quotients16to8Scalar(const uint16_t *__restrict hi, const uint16_t *__restrict lo, int32_t n, const Divider &d,
                          uint8_t *__restrict out) {
    for (int32_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(d.quotient16(static_cast<uint16_t>(hi[k] - lo[k])));
}
/* ---- end of quotient kernels: scalar twins ---- */
/* ---- Two-row kernels: scalar twins ---- */
template <class T>
inline uint32_t CombineOne(int32_t op, uint32_t d, uint32_t s) {
    const uint32_t max = static_cast<T>(~T(0));
    switch (op) {
    case kCombineAnd: return d & s;
    case kCombineOr: return d | s;
    case kCombineXor: return d ^ s;
    case kCombineSum: return d + s > max ? max : d + s;
    case kCombineDstMinusSrc: return d > s ? d - s : 0;
    case kCombineSrcMinusDst: return s > d ? s - d : 0;
    case kCombineMean: return (d + s) / 2;
    case kCombineMinimum: return d < s ? d : s;
    case kCombineMaximum: return d > s ? d : s;
    default: return d > s ? d - s : s - d;
    }
}
template <class T>
void CombineScalar(T *d, const T *s, int32_t n, int32_t op, bool invert) {
    const uint32_t flip = invert ? static_cast<T>(~T(0)) : 0u;
    for (int32_t i = 0; i < n; ++i) d[i] = static_cast<T>(CombineOne<T>(op, d[i], s[i]) ^ flip);
}
/* ---- end of two-row kernels: scalar twins ---- */

/* ---- Colour rows: scalar twins ---- */
/* Right shifts of negative values are arithmetic (floor division by 32768),
   which GCC guarantees for signed integers. */
void RgbToYuvScalar(const uint8_t *rgb, int16_t *yuv, int32_t pixels) {
    for (int32_t i = 0; i < pixels; ++i) {
        const int32_t b = rgb[3 * i];
        const int32_t g = rgb[3 * i + 1];
        const int32_t r = rgb[3 * i + 2];
        const int32_t y = (19235 * g + 9798 * r + 3736 * b) >> 15;
        yuv[3 * i] = static_cast<int16_t>(((r - y) * 25203) >> 15);
        yuv[3 * i + 1] = static_cast<int16_t>(((b - y) * 16122) >> 15);
        yuv[3 * i + 2] = static_cast<int16_t>(y);
    }
}
inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }
void YuvToRgbScalar(uint8_t *rgb, const int16_t *yuv, int32_t pixels) {
    for (int32_t i = 0; i < pixels; ++i) {
        const int32_t v = yuv[3 * i];
        const int32_t u = yuv[3 * i + 1];
        const int32_t y = yuv[3 * i + 2];
        /* 66883 u = 65536 u + 1347 u: the same floor, without overflowing
           32 bits for any 16-bit input. */
        rgb[3 * i] = ClampByte(y + 2 * u + ((1347 * u - 33 * v) >> 15));
        rgb[3 * i + 1] = ClampByte(y + ((-18940 * v - 12943 * u) >> 15));
        rgb[3 * i + 2] = ClampByte(y + ((37221 * v - 29 * u) >> 15));
    }
}
/* ---- end of colour rows: scalar twins ---- */
/* ---- Thinning kernels: scalar twins ----
   The removal rule is one template over the word type, so that both
   levels compute it with the same boolean algebra. */
inline uint32_t AndNot(uint32_t a, uint32_t b) { return a & ~b; }
inline uint32_t Not(uint32_t a) { return ~a; }

/* The removal bits of a word. `q` hands out the words of the f rows a
   (above), h, b (below) and their east and west neighbours, the zero bits
   of the four edge neighbours, the product bits and the valid bits; they
   are taken in the order of the crossing cycle E, NE, N, NW, W, SW, S, SE,
   each once, so that few words are live at a time. */
template <class V, bool wide, int sub, class Q>
inline V ThinRemoval(const Q &q) {
    const V first = q.hE();
    V prev = first, cur = q.aE();
    V t = AndNot(prev, cur);
    V one = t, two;
    /* Narrow: the diagonals NE, NW, SW, SE; wide: all eight and their
       complements (2 ... 6 set). */
    V dOne = cur, dTwo, fOne = first | cur, fTwo = first & cur, bOne = Not(first & cur), bTwo = Not(first | cur);
    auto step = [&](V next, bool diagonal) {
        t = AndNot(cur, next);
        two = two | (one & t);
        one = one | t;
        if (wide) {
            fTwo = fTwo | (fOne & next);
            fOne = fOne | next;
            bTwo = bTwo | AndNot(bOne, next);
            bOne = bOne | Not(next);
        } else if (diagonal) {
            dTwo = dTwo | (dOne & next);
            dOne = dOne | next;
        }
        cur = next;
    };
    {
        const V n = q.a();
        t = AndNot(cur, n);
        two = one & t;
        one = one | t;
        if (wide) {
            fTwo = fTwo | (fOne & n);
            fOne = fOne | n;
            bTwo = bTwo | AndNot(bOne, n);
            bOne = bOne | Not(n);
        }
        cur = n;
    }
    {
        const V nw = q.aW();
        t = AndNot(cur, nw);
        two = two | (one & t);
        one = one | t;
        if (wide) {
            fTwo = fTwo | (fOne & nw);
            fOne = fOne | nw;
            bTwo = bTwo | AndNot(bOne, nw);
            bOne = bOne | Not(nw);
        } else {
            dTwo = dOne & nw;
            dOne = dOne | nw;
        }
        cur = nw;
    }
    step(q.hW(), false);
    step(q.bW(), true);
    step(q.b(), false);
    step(q.bE(), true);
    t = AndNot(cur, first);
    two = two | (one & t);
    one = one | t;
    const V count = wide ? fTwo & bTwo : dTwo;
    V keep = AndNot(one, two) & count & q.h() & q.valid();
    const V zN = q.zN(), zS = q.zS(), zE = q.zE(), zW = q.zW();
    if (sub == 1) return keep & (q.ma() | zN | zE | zW) & (q.mb() | zN | zS | zW);
    return keep & (q.ma() | zN | zE | zS) & (q.mb() | zE | zS | zW);
}

/* The words of word i of a ThinRows, 32 bits at a time. */
struct ThinWords32 {
    const ThinRows &r;
    int32_t i, s, back;
    uint32_t east(const uint32_t *p) const { return p[i] >> s | p[i + 1] << back; }
    uint32_t west(const uint32_t *p) const { return p[i] << s | p[i - 1] >> back; }
    uint32_t a() const { return r.f[0][i]; }
    uint32_t h() const { return r.f[1][i]; }
    uint32_t b() const { return r.f[2][i]; }
    uint32_t aE() const { return east(r.f[0]); }
    uint32_t aW() const { return west(r.f[0]); }
    uint32_t hE() const { return east(r.f[1]); }
    uint32_t hW() const { return west(r.f[1]); }
    uint32_t bE() const { return east(r.f[2]); }
    uint32_t bW() const { return west(r.f[2]); }
    uint32_t zN() const { return r.z[0][i]; }
    uint32_t zS() const { return r.z[2][i]; }
    uint32_t zE() const { return east(r.z[1]); }
    uint32_t zW() const { return west(r.z[1]); }
    uint32_t ma() const { return r.ma[i]; }
    uint32_t mb() const { return r.mb[i]; }
    uint32_t valid() const { return r.valid[i]; }
};

template <bool wide, int sub>
void ThinBitsScalarAt(const ThinRows &r, int32_t words, uint32_t *outF, uint32_t *outZ, uint32_t *removed) {
    uint32_t acc[3] = {0, 0, 0};
    for (int32_t i = 0; i < words; ++i) {
        const uint32_t rm = ThinRemoval<uint32_t, wide, sub>(ThinWords32{r, i, r.step, 32 - r.step});
        outF[i] = r.f[1][i] & ~rm;
        outZ[i] = r.z[1][i] | rm;
        acc[i % 3] |= rm;
    }
    for (int32_t k = 0; k < 3; ++k) removed[k] |= acc[k];
}

template <template <bool, int> class K, class... A>
void ThinDispatch(const ThinRows &r, A... args) {
    if (r.wide)
        r.sub == 1 ? K<true, 1>::run(r, args...) : K<true, 2>::run(r, args...);
    else
        r.sub == 1 ? K<false, 1>::run(r, args...) : K<false, 2>::run(r, args...);
}
template <bool wide, int sub>
struct ThinBitsScalarK {
    static void run(const ThinRows &r, int32_t words, uint32_t *outF, uint32_t *outZ, uint32_t *removed) {
        ThinBitsScalarAt<wide, sub>(r, words, outF, outZ, removed);
    }
};
void ThinBitsScalar(const ThinRows &r, int32_t words, uint32_t *outF, uint32_t *outZ, uint32_t *removed) {
    ThinDispatch<ThinBitsScalarK>(r, words, outF, outZ, removed);
}

template <class T, class P>
void ThinSetupScalar(const T *a, const T *h, const T *b, int32_t n, int32_t step, uint32_t threshold,
                     uint32_t *const *out, int32_t from) {
    const P cube = static_cast<P>(threshold) * threshold * threshold;
    const int32_t words = (n + 31) / 32;
    for (int32_t k = 0; k < 6; ++k) {
        if (from % 32) out[k][from / 32] &= (1u << (from % 32)) - 1;
        for (int32_t i = (from + 31) / 32; i < words; ++i) out[k][i] = 0;
    }
    for (int32_t i = from; i < n; ++i) {
        const P nv = a[i], sv = b[i], ev = h[i + step], wv = h[i - step];
        const uint32_t bits[6] = {nv * ev * wv < cube, nv * sv * wv < cube, nv * ev * sv < cube,
                                  ev * sv * wv < cube, h[i] >= threshold,   h[i] == 0};
        for (int32_t k = 0; k < 6; ++k) out[k][i >> 5] |= bits[k] << (i & 31);
    }
}
void ThinSetup8Scalar(const uint8_t *a, const uint8_t *h, const uint8_t *b, int32_t n, int32_t step, uint32_t threshold,
                      uint32_t *const *out) {
    ThinSetupScalar<uint8_t, uint32_t>(a, h, b, n, step, threshold, out, 0);
}
void ThinSetup16Scalar(const uint16_t *a, const uint16_t *h, const uint16_t *b, int32_t n, int32_t step,
                       uint32_t threshold, uint32_t *const *out) {
    ThinSetupScalar<uint16_t, double>(a, h, b, n, step, threshold, out, 0);
}

template <class T>
void ThinApplyScalar(T *p, int32_t n, uint32_t threshold, const uint32_t *keep) {
    for (int32_t i = 0; i < n; ++i)
        if (p[i] >= threshold && !(keep[i >> 5] >> (i & 31) & 1)) p[i] = 0;
}
/* ---- end of thinning kernels: scalar twins ---- */

/* ---- Edge kernels: scalar twins ---- */
template <class T, class P>
void EdgeTermsScalar(const T *ext, int32_t n, int32_t comps, P *d, P *s, P *q) {
    for (int32_t k = 0; k < n; ++k) {
        const int32_t a = ext[k], b = ext[k + comps], c = ext[k + 2 * comps];
        d[k] = static_cast<P>(a - c);
        s[k] = static_cast<P>(a + 2 * b + c);
        q[k] = static_cast<P>(b);
    }
}
void EdgeResult8Scalar(const EdgeRows<int16_t> &r, int32_t n, const EdgeRule &rule, uint8_t *out) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = static_cast<uint8_t>(
            EdgeValue8(r.d[0][k] + 2 * r.d[1][k] + r.d[2][k], r.s[0][k] - r.s[1][k], r.q[k], rule));
}
void EdgeResult16Scalar(const EdgeRows<int32_t> &r, int32_t n, const EdgeRule &rule, uint16_t *out) {
    for (int32_t k = 0; k < n; ++k)
        out[k] = static_cast<uint16_t>(
            EdgeValue16(r.d[0][k] + 2 * r.d[1][k] + r.d[2][k], r.s[0][k] - r.s[1][k], r.q[k], rule));
}
template <class T>
void EdgeMaskScalar(const T *const *rows, int32_t n, int32_t comps, const EdgeMask &mask, T *out) {
    EdgeMaskRows(rows, n, comps, mask, out);
}
/* ---- end of edge kernels: scalar twins ---- */

const RowKernelTable kScalar = {
    "scalar",
    PrefixSumsScalar<uint8_t>,
    PrefixSumsScalar<uint16_t>,
    PrefixSumsScalar<uint32_t>,
    ExtremesStepScalar<uint8_t>,
    ExtremesStepScalar<uint16_t>,
    SymmetricStridedScalar<uint16_t, uint8_t>,
    SymmetricStridedScalar<uint16_t, uint16_t>,
    SymmetricRowsScalar<uint8_t>,
    SymmetricRowsScalar<uint16_t>,
    Lookup8Scalar,
    Lookup16Scalar,
    Lookup8PairsScalar,
    XorScalar<uint8_t>,
    XorScalar<uint16_t>,
    Range16Scalar,
    PowScaledScalar,
    Count8Scalar,
    /* colour kernels */
    Gray24Scalar,
    Separate24Scalar,
    SinesScalar,
    LightWaveScalar<uint8_t>,
    LightWaveScalar<uint16_t>,
    RandomBelowScalar,
    ExtremeOfRowsScalar<uint8_t>,
    ExtremeOfRowsScalar<uint16_t>,
    RingExtremesScalar<uint8_t>,
    RingExtremesScalar<uint16_t>,
    SuffixExtremesScalar<uint8_t>,
    SuffixExtremesScalar<uint16_t>,
    PrefixSums8to16Scalar,
    SlideDivide8Scalar,
    SlideDivide32Scalar<uint8_t, uint32_t>,
    SlideDivide32Scalar<uint16_t, uint32_t>,
    SlideDivide32Scalar<uint8_t, uint16_t>,
    Sharpen8Scalar,
    Sharpen16Scalar,
    QuotientsScalar<uint8_t>,
    QuotientsScalar<uint16_t>,
    BoxMeans8Scalar,
    Quotients16to8Scalar,
    CombineScalar<uint8_t>,
    CombineScalar<uint16_t>,
    RgbToYuvScalar,
    YuvToRgbScalar,
    /* thinning kernels */
    ThinBitsScalar,
    ThinSetup8Scalar,
    ThinSetup16Scalar,
    ThinApplyScalar<uint8_t>,
    ThinApplyScalar<uint16_t>,
    /* edge kernels */
    EdgeTermsScalar<uint8_t, int16_t>,
    EdgeTermsScalar<uint16_t, int32_t>,
    EdgeResult8Scalar,
    EdgeResult16Scalar,
    EdgeMaskScalar<uint8_t>,
    EdgeMaskScalar<uint16_t>,
    /* span extremes */
    SpanExtremesScalar<uint8_t>,
    SpanExtremesScalar<uint16_t>,
};

#if defined(__SSE2__)

/* ---- SSE2 ---- */

#define ZZV_VEC_LEVEL 2
#include "row_kernels_vec.h"

/* Eight samples as two vectors of 32-bit values. */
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
   holds the sum so far); carry becomes the new total, one add a vector. */
inline __m128i Scan4(__m128i x, __m128i *carry) {
    x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
    const __m128i out = _mm_add_epi32(x, *carry);
    *carry = _mm_add_epi32(*carry, _mm_shuffle_epi32(x, 0xFF));
    return out;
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
/* Eight values a step widened, scanned and stored at prefix + k + Offset
   for k < n (a multiple of 8); returns the scan's state after the last
   step. */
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

/* One or three components in registers, eight values a step; others as
   the twin does. */
template <class T>
void PrefixSumsSse2(const T *__restrict src, int32_t values, int32_t comps, uint32_t *__restrict prefix) {
    for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
    int32_t k = 0;
    if (comps == 1) {
        k = values & ~7;
        uint32_t run = static_cast<uint32_t>(_mm_cvtsi128_si32(PrefixSteps8<1>(src, k, prefix, Scan4)));
        for (; k < values; ++k) {
            run += src[k];
            prefix[k + 1] = run;
        }
        return;
    }
    if (comps == 3) {
        k = values & ~7;
        PrefixSteps8<3>(src, k, prefix, Scan4Stride3);
    }
    for (; k < values; ++k) prefix[k + comps] = prefix[k] + src[k];
}

/* Sixteen bytes a step; blocks are loaded before they are stored, so the
   step runs in place. 16-bit samples are compared as signed around 32768. */
void ExtremesStep8Sse2(const uint8_t *loSrc, const uint8_t *hiSrc, int32_t offset, int32_t n, uint8_t *lo,
                       uint8_t *hi) {
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(loSrc + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(loSrc + k + offset));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hiSrc + k));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hiSrc + k + offset));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lo + k), _mm_min_epu8(a, b));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hi + k), _mm_max_epu8(c, d));
    }
    ExtremesStepScalar(loSrc + k, hiSrc + k, offset, n - k, lo + k, hi + k);
}
void ExtremesStep16Sse2(const uint16_t *loSrc, const uint16_t *hiSrc, int32_t offset, int32_t n, uint16_t *lo,
                        uint16_t *hi) {
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    auto load = [bias](const uint16_t *p) {
        return _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)), bias);
    };
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i a = load(loSrc + k), b = load(loSrc + k + offset);
        const __m128i c = load(hiSrc + k), d = load(hiSrc + k + offset);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(lo + k), _mm_xor_si128(_mm_min_epi16(a, b), bias));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(hi + k), _mm_xor_si128(_mm_max_epi16(c, d), bias));
    }
    ExtremesStepScalar(loSrc + k, hiSrc + k, offset, n - k, lo + k, hi + k);
}

/* The symmetric sums eight samples a step in registers, so that the sums
   never go through memory. */

/* Eight samples widened to 16-bit lanes. */
template <class S>
inline __m128i Load8(const S *p) {
    if (sizeof(S) == 1)
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

/* The quotients of four 32-bit sums by the divisor (the multiply-high
   division of Divider, two lanes a multiply). */
inline __m128i DivideSums(__m128i x, __m128i mul, __m128i s1, __m128i s2) {
    const __m128i highLanes = _mm_set_epi32(-1, 0, -1, 0);
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, mul), 32);
    const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(x, 32), mul), highLanes);
    const __m128i t = _mm_or_si128(even, odd);
    return _mm_srl_epi32(_mm_add_epi32(t, _mm_srl_epi32(_mm_sub_epi32(x, t), s1)), s2);
}

/* 8-bit results (pair sums up to 510) with weights below 2^15: two taps a
   step with pmaddwd (s_a w_a + s_b w_b, exact in signed 32 bits), the taps'
   rows and the weights of each pair looked up once per call. Returns how
   many samples it did (a multiple of 8), 0 when the mask does not
   qualify. */
template <class S, class Tap>
int32_t PairedSums8(Tap tap, uint8_t *__restrict out, int32_t m, const uint16_t *w, int32_t half, const Divider &div) {
    constexpr int32_t kMaxSides = 64;
    if (half > kMaxSides || w[half] > 32767) return 0;
    /* The side taps of non-zero weight, as pairs of rows k and 2 half - k. */
    const S *near[kMaxSides], *far[kMaxSides];
    uint32_t weight[kMaxSides];
    int32_t n = 0;
    for (int32_t k = 0; k < half; ++k) {
        if (w[k] == 0) continue;
        if (w[k] > 32767) return 0;
        near[n] = tap(k);
        far[n] = tap(2 * half - k);
        weight[n++] = w[k];
    }
    /* Side sums two at a time; an odd one out goes with the centre. */
    const int32_t pairs = n / 2;
    const bool oddSide = (n & 1) != 0;
    __m128i pairWeights[kMaxSides / 2];
    for (int32_t p = 0; p < pairs; ++p)
        pairWeights[p] = _mm_set1_epi32(static_cast<int32_t>(weight[2 * p] | (weight[2 * p + 1] << 16)));
    const __m128i lastWeights =
        _mm_set1_epi32(static_cast<int32_t>((oddSide ? weight[n - 1] : 0u) | (uint32_t{w[half]} << 16)));
    const S *centre = tap(half);
    const __m128i zero = _mm_setzero_si128();
    const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(div.m));
    const __m128i s1 = _mm_cvtsi32_si128(div.shift1), s2 = _mm_cvtsi32_si128(div.shift2);
    auto load = [](const S *p) { return Load8(p); };
    int32_t i = 0;
    for (; i + 8 <= m; i += 8) {
        __m128i lo = zero, hi = zero;
        for (int32_t p = 0; p < pairs; ++p) {
            const __m128i a = _mm_add_epi16(load(near[2 * p] + i), load(far[2 * p] + i));
            const __m128i b = _mm_add_epi16(load(near[2 * p + 1] + i), load(far[2 * p + 1] + i));
            lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, b), pairWeights[p]));
            hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, b), pairWeights[p]));
        }
        const __m128i a = oddSide ? _mm_add_epi16(load(near[n - 1] + i), load(far[n - 1] + i)) : zero;
        const __m128i c = load(centre + i);
        lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(a, c), lastWeights));
        hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(a, c), lastWeights));
        const __m128i p16 = _mm_packs_epi32(DivideSums(lo, mul, s1, s2), DivideSums(hi, mul, s1, s2));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(p16, p16));
    }
    return i;
}

/* Any mask: one tap a step, w (a + b) from the 16 x 16-bit low and high
   products, the carry of a + b added back as w << 16 for 16-bit samples. */
template <class S, class T, class Tap>
void SymmetricSse2(Tap tap, T *__restrict out, int32_t m, const uint16_t *w, int32_t half, const Divider &div) {
    constexpr bool carry = sizeof(T) == 2;
    int32_t i = 0;
    if (sizeof(T) == 1) i = PairedSums8<S>(tap, reinterpret_cast<uint8_t *>(out), m, w, half, div);
    const __m128i bias = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    const __m128i mul = _mm_set1_epi32(static_cast<int32_t>(div.m));
    const __m128i s1 = _mm_cvtsi32_si128(div.shift1), s2 = _mm_cvtsi32_si128(div.shift2);
    auto load = [](const S *p) { return Load8(p); };
    auto divide = [&](__m128i x) { return DivideSums(x, mul, s1, s2); };
    for (; i + 8 <= m; i += 8) {
        __m128i wv = _mm_set1_epi16(static_cast<int16_t>(w[half]));
        __m128i v = load(tap(half) + i);
        __m128i pl = _mm_mullo_epi16(v, wv), ph = _mm_mulhi_epu16(v, wv);
        __m128i lo = _mm_unpacklo_epi16(pl, ph), hi = _mm_unpackhi_epi16(pl, ph);
        for (int32_t k = 0; k < half; ++k) {
            if (w[k] == 0) continue;
            wv = _mm_set1_epi16(static_cast<int16_t>(w[k]));
            const __m128i a = load(tap(k) + i), b = load(tap(2 * half - k) + i);
            const __m128i sum = _mm_add_epi16(a, b);
            pl = _mm_mullo_epi16(sum, wv);
            ph = _mm_mulhi_epu16(sum, wv);
            lo = _mm_add_epi32(lo, _mm_unpacklo_epi16(pl, ph));
            hi = _mm_add_epi32(hi, _mm_unpackhi_epi16(pl, ph));
            if (carry) {
                /* a + b wrapped where the sum is below a (unsigned). */
                const __m128i c = _mm_cmpgt_epi16(_mm_xor_si128(a, bias), _mm_xor_si128(sum, bias));
                const __m128i high = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(w[k]) << 16));
                lo = _mm_add_epi32(lo, _mm_and_si128(_mm_unpacklo_epi16(c, c), high));
                hi = _mm_add_epi32(hi, _mm_and_si128(_mm_unpackhi_epi16(c, c), high));
            }
        }
        const __m128i qlo = divide(lo), qhi = divide(hi);
        if (sizeof(T) == 1) {
            const __m128i p16 = _mm_packs_epi32(qlo, qhi); /* at most 255 */
            _mm_storel_epi64(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(p16, p16));
        } else {
            /* At most 65535: packed as signed around 32768. */
            const __m128i off = _mm_set1_epi32(32768);
            const __m128i p16 = _mm_packs_epi32(_mm_sub_epi32(qlo, off), _mm_sub_epi32(qhi, off));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_xor_si128(p16, bias));
        }
    }
    SymmetricTail<T>(tap, out, i, m, w, half, div);
}

template <class S, class T>
void SymmetricStridedSse2(const S *base, int32_t step, T *out, int32_t m, const uint16_t *w, int32_t half,
                          const Divider &div) {
    if constexpr (sizeof(T) == 1) {
        if (Symmetric16<S>(StridedTaps<S>{base, step}, out, m, w, half, div)) return;
    } else {
        if (SymmetricWide(StridedTaps<S>{base, step}, out, m, w, half, div)) return;
    }
    SymmetricSse2<S>(StridedTaps<S>{base, step}, out, m, w, half, div);
}
template <class S>
void SymmetricRowsSse2(const S *const *rows, S *out, int32_t m, const uint16_t *w, int32_t half, const Divider &div) {
    if constexpr (sizeof(S) == 1) {
        if (Symmetric16<S>(RowTaps<S>{rows}, out, m, w, half, div)) return;
    } else {
        if (SymmetricWide(RowTaps<S>{rows}, out, m, w, half, div)) return;
    }
    SymmetricSse2<S>(RowTaps<S>{rows}, out, m, w, half, div);
}

/* ---- Point kernels: SSE2 level ---- */
/* Table lookups a 32-bit word at a time (4 bytes, 2 samples): loads and
   stores stay whole words, and the vectorizer is kept out (SSE2 has no
   gather; its emulation costs several times the scalar loads). */
__attribute__((optimize("no-tree-vectorize"))) void Lookup8Words(uint8_t *p, int32_t n, const uint8_t *table) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint32_t a, b;
        memcpy(&a, p + i, 4);
        memcpy(&b, p + i + 4, 4);
        a = table[a & 0xFFu] | (uint32_t{table[(a >> 8) & 0xFFu]} << 8) | (uint32_t{table[(a >> 16) & 0xFFu]} << 16) |
            (uint32_t{table[a >> 24]} << 24);
        b = table[b & 0xFFu] | (uint32_t{table[(b >> 8) & 0xFFu]} << 8) | (uint32_t{table[(b >> 16) & 0xFFu]} << 16) |
            (uint32_t{table[b >> 24]} << 24);
        memcpy(p + i, &a, 4);
        memcpy(p + i + 4, &b, 4);
    }
    for (; i < n; ++i) p[i] = table[p[i]];
}
/* Each sample read with its own 16-bit load (no shifts or masks to split
   a word: on i386 those and the register copies they need were the loop's
   bottleneck), the two results of a word joined and stored as one 32-bit
   word, 16 samples a step (the processor's gathers are no faster than
   these loads). The samples 2 KiB ahead are fetched meanwhile (a third off
   a bitmap's pass: the lookups leave the hardware prefetcher behind); a
   fetch past the row is harmless. */
__attribute__((optimize("no-tree-vectorize"))) void Lookup16Words(uint16_t *p, int32_t n, const uint16_t *table) {
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        if ((i & 31) == 0)
            __builtin_prefetch(reinterpret_cast<const void *>(reinterpret_cast<uintptr_t>(p + i) + 2048), 1);
        for (int32_t j = 0; j < 16; j += 2) {
            const uint32_t w = table[p[i + j]] | (uint32_t{table[p[i + j + 1]]} << 16);
            memcpy(p + i + j, &w, 4);
        }
    }
    for (; i < n; ++i) p[i] = table[p[i]];
}
/* Two table lookups per 16-bit load of the pair table, 8 bytes a step. */
__attribute__((optimize("no-tree-vectorize"))) void Lookup8PairWords(uint8_t *p, int32_t n, const uint16_t *pairs) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint32_t a, b;
        memcpy(&a, p + i, 4);
        memcpy(&b, p + i + 4, 4);
        a = pairs[a & 0xFFFFu] | (uint32_t{pairs[a >> 16]} << 16);
        b = pairs[b & 0xFFFFu] | (uint32_t{pairs[b >> 16]} << 16);
        memcpy(p + i, &a, 4);
        memcpy(p + i + 4, &b, 4);
    }
    for (; i < n; ++i) p[i] = static_cast<uint8_t>(pairs[p[i]]);
}
void XorVector(uint8_t *p, int32_t bytes, __m128i m) {
    int32_t i = 0;
    for (; i + 64 <= bytes; i += 64) {
        __m128i *q = reinterpret_cast<__m128i *>(p + i);
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
        const __m128i c = _mm_loadu_si128(q + 2), d = _mm_loadu_si128(q + 3);
        _mm_storeu_si128(q, _mm_xor_si128(a, m));
        _mm_storeu_si128(q + 1, _mm_xor_si128(b, m));
        _mm_storeu_si128(q + 2, _mm_xor_si128(c, m));
        _mm_storeu_si128(q + 3, _mm_xor_si128(d, m));
    }
    for (; i + 16 <= bytes; i += 16) {
        __m128i *q = reinterpret_cast<__m128i *>(p + i);
        _mm_storeu_si128(q, _mm_xor_si128(_mm_loadu_si128(q), m));
    }
}
void Xor8Sse2(uint8_t *p, int32_t n, uint8_t mask) {
    XorVector(p, n, _mm_set1_epi8(static_cast<char>(mask)));
    for (int32_t i = n & ~15; i < n; ++i) p[i] = static_cast<uint8_t>(p[i] ^ mask);
}
void Xor16Sse2(uint16_t *p, int32_t n, uint16_t mask) {
    XorVector(reinterpret_cast<uint8_t *>(p), n * 2, _mm_set1_epi16(static_cast<short>(mask)));
    for (int32_t i = n & ~7; i < n; ++i) p[i] = static_cast<uint16_t>(p[i] ^ mask);
}
/* Unsigned order through the signed compare: both sides moved by 0x8000.
   v is inside when neither v < low nor v > high. */
void Range16Sse2(uint16_t *p, int32_t n, uint16_t low, uint16_t high, uint16_t in, uint16_t out) {
    const __m128i bias = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i lo = _mm_set1_epi16(static_cast<short>(low ^ 0x8000u));
    const __m128i hi = _mm_set1_epi16(static_cast<short>(high ^ 0x8000u));
    const __m128i vin = _mm_set1_epi16(static_cast<short>(in)), vout = _mm_set1_epi16(static_cast<short>(out));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m128i *q = reinterpret_cast<__m128i *>(p + i);
        const __m128i v = _mm_xor_si128(_mm_loadu_si128(q), bias);
        const __m128i outside = _mm_or_si128(_mm_cmplt_epi16(v, lo), _mm_cmpgt_epi16(v, hi));
        _mm_storeu_si128(q, _mm_or_si128(_mm_and_si128(outside, vout), _mm_andnot_si128(outside, vin)));
    }
    for (; i < n; ++i) p[i] = p[i] >= low && p[i] <= high ? in : out;
}
/* PowSeries on two values: the same operations in the same order, the
   branches as masks; 0 where k log x < -700. */
inline __m128d Blend(__m128d take, __m128d otherwise, __m128d value) {
    return _mm_or_pd(_mm_and_pd(take, value), _mm_andnot_pd(take, otherwise));
}
inline __m128d PowSeries2(__m128d x, __m128d k) {
    const __m128d one = _mm_set1_pd(1);
    /* m in [1/2, 1) and e from the bits of x (normal and positive, else the
       caller takes pow): the values the scalar form's multiplications by
       powers of two reach, without their chain of dependent steps. */
    const __m128i bits = _mm_castpd_si128(x);
    __m128d m = _mm_castsi128_pd(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi64x(INT64_C(0x000FFFFFFFFFFFFF))),
                                              _mm_set1_epi64x(INT64_C(1022) << 52)));
    __m128d e = _mm_sub_pd(_mm_cvtepi32_pd(_mm_shuffle_epi32(_mm_srli_epi64(bits, 52), _MM_SHUFFLE(3, 1, 2, 0))),
                           _mm_set1_pd(1022));
    const __m128d below = _mm_cmplt_pd(m, _mm_set1_pd(0.70710678118654752440));
    m = _mm_mul_pd(m, Blend(below, one, _mm_set1_pd(2)));
    e = _mm_sub_pd(e, _mm_and_pd(below, one));
    auto mul = [](__m128d a, __m128d b) { return _mm_mul_pd(a, b); };
    auto add = [](__m128d a, __m128d b) { return _mm_add_pd(a, b); };
    auto c = [](double v) { return _mm_set1_pd(v); };
    const __m128d s = _mm_div_pd(_mm_sub_pd(m, one), _mm_add_pd(m, one));
    const __m128d logm = LogOfSeries(s);
    const __m128d hi = c(6.93147180369123816490e-01), lo = c(1.90821492927058770002e-10);
    const __m128d y = mul(k, add(add(logm, mul(e, hi)), mul(e, lo)));
    const __m128d z = add(mul(y, c(1.44269504088896340736)), c(0.5));
    __m128d n = _mm_cvtepi32_pd(_mm_cvttpd_epi32(z));
    n = _mm_sub_pd(n, _mm_and_pd(_mm_cmpgt_pd(n, z), one));
    const __m128d r = _mm_sub_pd(_mm_sub_pd(y, mul(n, hi)), mul(n, lo));
    const __m128d p = ExpOfSeries(r);
    /* 2^n from its exponent bits (exact, as the scalar form's two powers). */
    const __m128i biased = _mm_add_epi32(_mm_cvttpd_epi32(n), _mm_set1_epi32(1023));
    const __m128d two = _mm_castsi128_pd(_mm_slli_epi64(_mm_unpacklo_epi32(biased, _mm_setzero_si128()), 52));
    return _mm_and_pd(_mm_cmpge_pd(y, c(-700)), mul(p, two));
}
/* Four values a step; a value whose scaled power lies within the band of
   a whole number takes pow, as in PowScaled. */
void PowScaledSse2(const int32_t *v, int32_t n, double k, double top, int32_t *out) {
    int32_t i = 0;
    if (point::PowSeriesApplies(k, top)) {
        const __m128d vk = _mm_set1_pd(k), vtop = _mm_set1_pd(top), band = _mm_set1_pd(point::PowBand(top));
        const __m128d one = _mm_set1_pd(1), half = _mm_set1_pd(0.5), least = _mm_set1_pd(0x1p-63);
        /* Two pairs a step: their chains of dependent operations overlap. */
        auto pair = [&](int32_t at, __m128i &w) {
            const __m128d x =
                _mm_div_pd(_mm_cvtepi32_pd(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(v + at))), vtop);
            const __m128d y = _mm_add_pd(_mm_mul_pd(PowSeries2(x, vk), vtop), half);
            w = _mm_cvttpd_epi32(y);
            const __m128d whole = _mm_cvtepi32_pd(w);
            __m128d near = _mm_or_pd(_mm_cmple_pd(_mm_sub_pd(y, whole), band),
                                     _mm_cmple_pd(_mm_sub_pd(_mm_add_pd(whole, one), y), band));
            near = _mm_or_pd(near, _mm_or_pd(_mm_cmplt_pd(x, least), _mm_cmpgt_pd(x, one)));
            return _mm_movemask_pd(near);
        };
        for (; i + 4 <= n; i += 4) {
            __m128i w0, w1;
            const int32_t fallback = pair(i, w0) | pair(i + 2, w1) << 2;
            const int32_t v0 = v[i], v1 = v[i + 1], v2 = v[i + 2], v3 = v[i + 3]; /* out may be v */
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_unpacklo_epi64(w0, w1));
            if (fallback) {
                const int32_t in[4] = {v0, v1, v2, v3};
                for (int32_t j = 0; j < 4; ++j)
                    if (fallback & (1 << j))
                        out[i + j] = static_cast<int32_t>(point::PowScaled(static_cast<double>(in[j]) / top, k, top));
            }
        }
    }
    for (; i < n; ++i) out[i] = static_cast<int32_t>(point::PowScaled(static_cast<double>(v[i]) / top, k, top));
}
/* Four sub-histograms: consecutive samples rarely wait on the same counter.
   Each is reached from the one base at a constant offset, so that i386's
   few registers hold the loop without spills. */
template <int32_t Stride>
inline void Count8Strided(const uint8_t *p, int32_t n, uint32_t *counts) {
    const uint8_t *end = p + static_cast<ptrdiff_t>(n & ~3) * Stride;
    for (; p != end; p += 4 * Stride) {
        counts[p[0]] += 1;
        counts[256 + p[Stride]] += 1;
        counts[512 + p[2 * Stride]] += 1;
        counts[768 + p[3 * Stride]] += 1;
    }
    for (int32_t i = 0; i < (n & 3); ++i) counts[p[i * Stride]] += 1;
}
/* Eight bytes a step from two words, each byte's counter reached from the
   one base at a constant offset. On i386 in assembly: GCC keeps the loop's
   pointer on the stack there, and the increment through memory then
   paces every step. */
void Count8Bytes(const uint8_t *p, int32_t n, uint32_t *counts) {
    const int32_t whole = n & ~7;
    const uint8_t *end = p + whole;
#if defined(__GNUC__) && defined(__i386__)
    if (whole) {
        int32_t i = -whole;
        uint32_t a, b, t;
        __asm__ volatile(
            "1:\n\t"
            "movl (%[e],%[i]), %[a]\n\t"
            "movl 4(%[e],%[i]), %[b]\n\t"
            "movzbl %b[a], %[t]\n\t"
            "addl $1, (%[c],%[t],4)\n\t"
            "movzbl %h[a], %[t]\n\t"
            "addl $1, 1024(%[c],%[t],4)\n\t"
            "shrl $16, %[a]\n\t"
            "movzbl %b[a], %[t]\n\t"
            "addl $1, 2048(%[c],%[t],4)\n\t"
            "movzbl %h[a], %[t]\n\t"
            "addl $1, 3072(%[c],%[t],4)\n\t"
            "movzbl %b[b], %[t]\n\t"
            "addl $1, (%[c],%[t],4)\n\t"
            "movzbl %h[b], %[t]\n\t"
            "addl $1, 1024(%[c],%[t],4)\n\t"
            "shrl $16, %[b]\n\t"
            "movzbl %b[b], %[t]\n\t"
            "addl $1, 2048(%[c],%[t],4)\n\t"
            "movzbl %h[b], %[t]\n\t"
            "addl $1, 3072(%[c],%[t],4)\n\t"
            "addl $8, %[i]\n\t"
            "jnz 1b"
            : [i] "+r"(i), [a] "=&Q"(a), [b] "=&Q"(b), [t] "=&r"(t)
            : [e] "r"(end), [c] "r"(counts)
            : "memory", "cc");
    }
#else
    for (; p != end; p += 8) {
        uint32_t a, b;
        memcpy(&a, p, 4);
        memcpy(&b, p + 4, 4);
        counts[a & 0xFFu] += 1;
        counts[256 + ((a >> 8) & 0xFFu)] += 1;
        counts[512 + ((a >> 16) & 0xFFu)] += 1;
        counts[768 + (a >> 24)] += 1;
        counts[b & 0xFFu] += 1;
        counts[256 + ((b >> 8) & 0xFFu)] += 1;
        counts[512 + ((b >> 16) & 0xFFu)] += 1;
        counts[768 + (b >> 24)] += 1;
    }
#endif
    for (int32_t i = 0; i < (n & 7); ++i) counts[end[i]] += 1;
}
__attribute__((optimize("no-tree-vectorize"))) void Count8Split(const uint8_t *p, int32_t n, int32_t stride,
                                                                uint32_t *counts) {
    if (stride == 1) return Count8Bytes(p, n, counts);
    if (stride == 3) return Count8Strided<3>(p, n, counts);
    if (stride == 4) return Count8Strided<4>(p, n, counts);
    int32_t i = 0;
    for (const uint8_t *q = p; i + 4 <= n; i += 4, q += 4 * stride) {
        counts[q[0]] += 1;
        counts[256 + q[stride]] += 1;
        counts[512 + q[2 * stride]] += 1;
        counts[768 + q[3 * stride]] += 1;
    }
    for (; i < n; ++i) counts[p[static_cast<ptrdiff_t>(i) * stride]] += 1;
}
/* ---- end of point kernels: SSE2 level ---- */

/* ---- Colour kernels: SSE2 level ----
   Sixteen pixels at a time: the 48 bytes split into blue, green and red by
   four rounds of byte interleaving, then 32-bit integer sums from 16-bit
   pairs (pmaddwd) exactly as the scalar twins form them. A truncated
   quotient q = N / d of an integer N comes from single precision where that
   is exact: with |N| < 2^24 and every |q| below 2^k, d 2^k < 2^25 makes the
   rounding of a correctly rounded N / d (at most 2^(k - 25)) smaller than
   the distance 1 / d of a non-integral quotient from the next integer; for
   0 <= N < 2^23, (N + 1/2) times the rounded 1 / d is exact too when its
   error (below 3 q 2^-24) stays under 1 / (2 d). */

/* 48 bytes of 16 byte triples into their first, second and third bytes
   (also the YUV rows' split). */
inline void Deinterleave3(const uint8_t *p, __m128i *c0, __m128i *c1, __m128i *c2) {
    __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
    __m128i a2 = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 32));
    for (int32_t round = 0; round < 4; ++round) {
        const __m128i t0 = _mm_unpacklo_epi8(a0, _mm_unpackhi_epi64(a1, a1));
        const __m128i t1 = _mm_unpacklo_epi8(_mm_unpackhi_epi64(a0, a0), a2);
        const __m128i t2 = _mm_unpacklo_epi8(a1, _mm_unpackhi_epi64(a2, a2));
        a0 = t0, a1 = t1, a2 = t2;
    }
    *c0 = a0, *c1 = a1, *c2 = a2;
}

/* c_r r + c_g g + c_b b + k over four pixels given as 16-bit pairs (r, g)
   and (b, 0); each coefficient split as hi 2^15 + lo with 0 <= lo < 2^15. */
struct Linear {
    __m128i loRg, loB, hiRg, hiB, k;
    bool hi;
    Linear(int32_t cr, int32_t cg, int32_t cb, int32_t k32) {
        auto hiOf = [](int32_t c) { return c >= 0 ? c >> 15 : -((-c + 32767) >> 15); };
        const int32_t hr = hiOf(cr), hg = hiOf(cg), hb = hiOf(cb);
        const int32_t lr = cr - hr * 32768, lg = cg - hg * 32768, lb = cb - hb * 32768;
        loRg = _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(lg) << 16) | static_cast<uint32_t>(lr)));
        loB = _mm_set1_epi32(lb);
        hiRg = _mm_set1_epi32(
            static_cast<int32_t>((static_cast<uint32_t>(hg) << 16) | (static_cast<uint32_t>(hr) & 0xFFFFu)));
        hiB = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(hb) & 0xFFFFu));
        k = _mm_set1_epi32(k32);
        hi = hr != 0 || hg != 0 || hb != 0;
    }
    __m128i operator()(__m128i rg, __m128i b0) const {
        __m128i s = _mm_add_epi32(_mm_madd_epi16(rg, loRg), _mm_madd_epi16(b0, loB));
        if (hi)
            s = _mm_add_epi32(s, _mm_slli_epi32(_mm_add_epi32(_mm_madd_epi16(rg, hiRg), _mm_madd_epi16(b0, hiB)), 15));
        return _mm_add_epi32(s, k);
    }
};

/* N / d truncated, |N| < 2^24 (see above). */
inline __m128i DivExact(__m128i n, __m128 d) { return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(n), d)); }
/* N / d truncated, 0 <= N < 2^23, with reciprocal = 1 / d rounded. */
inline __m128i DivBiased(__m128i n, __m128 reciprocal) {
    return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(n), _mm_set1_ps(0.5f)), reciprocal));
}

/* Four groups of four 32-bit values (each 0 ... 255) packed to 16 bytes. */
inline __m128i PackBytes(const __m128i *v) {
    return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
}

/* Calls f(group, rg, b0) for the four groups of four pixels of the 16
   pixels at p, pairs (r, g) and (b, 0) as 16-bit values. */
template <class F>
inline void EachGroup(const uint8_t *p, F f) {
    __m128i b8, g8, r8;
    Deinterleave3(p, &b8, &g8, &r8);
    const __m128i zero = _mm_setzero_si128();
    for (int32_t half = 0; half < 2; ++half) {
        const __m128i b16 = half ? _mm_unpackhi_epi8(b8, zero) : _mm_unpacklo_epi8(b8, zero);
        const __m128i g16 = half ? _mm_unpackhi_epi8(g8, zero) : _mm_unpacklo_epi8(g8, zero);
        const __m128i r16 = half ? _mm_unpackhi_epi8(r8, zero) : _mm_unpacklo_epi8(r8, zero);
        f(2 * half, _mm_unpacklo_epi16(r16, g16), _mm_unpacklo_epi16(b16, zero));
        f(2 * half + 1, _mm_unpackhi_epi16(r16, g16), _mm_unpackhi_epi16(b16, zero));
    }
}

void Gray24Sse2(uint8_t *p, int32_t n, const int32_t *w) {
    const Linear sum(w[2], w[1], w[0], 0);
    const __m128 reciprocal = _mm_set1_ps(1.0f / 1000.0f);
    int32_t x = 0;
    for (; x + 16 <= n; x += 16, p += 48) {
        __m128i q[4];
        EachGroup(p, [&](int32_t k, __m128i rg, __m128i b0) { q[k] = DivBiased(sum(rg, b0), reciprocal); });
        alignas(16) uint8_t g[16];
        _mm_store_si128(reinterpret_cast<__m128i *>(g), PackBytes(q));
        /* Four bytes a pixel, the fourth overwritten by the next pixel's. */
        for (int32_t i = 0; i < 15; ++i) {
            const uint32_t v = g[i] * 0x010101u;
            memcpy(p + 3 * i, &v, 4);
        }
        p[45] = p[46] = p[47] = g[15];
    }
    Gray24Scalar(p, n - x, w);
}

#include "row_kernels_colour.h"

void Separate24Sse2(const uint8_t *s, int32_t n, int32_t space, uint8_t *const *out) {
    const int32_t x = SeparateBlocks<ColourOps128>(s, n, space, out);
    uint8_t *rest[3] = {out[0] + x, out[1] + x, out[2] + x};
    Separate24Scalar(s + 3 * x, n - x, space, rest);
}

/* Two sines, the scalar Sine's operations lane by lane, for |x| < 2^30:
   the floor by truncation and a fix-up, the quadrant n mod 4 from the
   whole n. */
inline __m128d SineSse2(__m128d x) {
    const __m128d t = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(6.36619772367581382433e-01)), _mm_set1_pd(0.5));
    __m128d n = _mm_cvtepi32_pd(_mm_cvttpd_epi32(t));
    n = _mm_sub_pd(n, _mm_and_pd(_mm_cmpgt_pd(n, t), _mm_set1_pd(1.0)));
    const __m128i q = _mm_shuffle_epi32(_mm_cvttpd_epi32(n), _MM_SHUFFLE(1, 1, 0, 0));
    const __m128d r = _mm_sub_pd(_mm_sub_pd(x, _mm_mul_pd(n, _mm_set1_pd(1.57079632673412561417e+00))),
                                 _mm_mul_pd(n, _mm_set1_pd(6.07710050650619224932e-11)));
    const __m128d z = _mm_mul_pd(r, r);
    auto step = [z](__m128d acc, double c) { return _mm_add_pd(_mm_set1_pd(c), _mm_mul_pd(z, acc)); };
    __m128d rs = step(_mm_set1_pd(1.58969099521155010221e-10), -2.50507602534068634195e-08);
    rs = step(rs, 2.75573137070700676789e-06);
    rs = step(rs, -1.98412698298579493134e-04);
    rs = step(rs, 8.33333333332248946124e-03);
    const __m128d sine = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, z), step(rs, -1.66666666666666324348e-01)));
    __m128d rc = step(_mm_set1_pd(-1.13596475577881948265e-11), 2.08757232129817482790e-09);
    rc = step(rc, -2.75573143513906633035e-07);
    rc = step(rc, 2.48015872894767294178e-05);
    rc = step(rc, -1.38888888888741095749e-03);
    rc = _mm_mul_pd(z, step(rc, 4.16666666666666019037e-02));
    const __m128d cosine = _mm_sub_pd(_mm_set1_pd(1.0), _mm_sub_pd(_mm_mul_pd(_mm_set1_pd(0.5), z), _mm_mul_pd(z, rc)));
    const __m128d odd = _mm_castsi128_pd(_mm_cmpeq_epi32(_mm_and_si128(q, _mm_set1_epi32(1)), _mm_set1_epi32(1)));
    const __m128d negative = _mm_castsi128_pd(_mm_slli_epi32(_mm_and_si128(q, _mm_set1_epi32(2)), 30));
    const __m128d wave = _mm_or_pd(_mm_and_pd(odd, cosine), _mm_andnot_pd(odd, sine));
    return _mm_xor_pd(wave, _mm_and_pd(negative, _mm_set1_pd(-0.0)));
}

void SinesSse2(const double *x, int32_t n, double *out) {
    const __m128d magnitude = _mm_castsi128_pd(_mm_set_epi32(0x7FFFFFFF, -1, 0x7FFFFFFF, -1));
    const __m128d limit = _mm_set1_pd(1073741824.0);
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const __m128d v = _mm_loadu_pd(x + i);
        if (_mm_movemask_pd(_mm_cmplt_pd(_mm_and_pd(v, magnitude), limit)) == 3)
            _mm_storeu_pd(out + i, SineSse2(v));
        else
            SinesScalar(x + i, 2, out + i);
    }
    SinesScalar(x + i, n - i, out + i);
}

/* Four samples as 32-bit lanes, and back (values 0 ... the sample's top). */
inline __m128i Load4(const uint8_t *p) {
    uint32_t v;
    memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int32_t>(v)), zero), zero);
}
inline __m128i Load4(const uint16_t *p) {
    return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}
inline void Store4(uint8_t *p, __m128i v) {
    const __m128i w = _mm_packs_epi32(v, v);
    const uint32_t b = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(w, w)));
    memcpy(p, &b, 4);
}
inline void Store4(uint16_t *p, __m128i v) {
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i w = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(v, bias), bias), _mm_set1_epi16(-32768));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(p), w);
}

/* Four pixels at a time (4 comps samples: comps groups of four), one or
   three samples a pixel; the pixels of a NaN wave by the twin. */
template <class T>
void LightWaveSse2(T *p, int32_t n, int32_t comps, const double *wave, const double *s, bool add) {
    if (comps != 1 && comps != 3) return LightWaveScalar(p, n, comps, wave, s, add);
    const __m128d top = _mm_set1_pd(sizeof(T) == 2 ? 65535.0 : 255.0), zero = _mm_setzero_pd();
    const __m128d hundred = _mm_set1_pd(100.0), one = _mm_set1_pd(1.0);
    /* Sample pairs of three-sample pixels: (s0 s1) (s2 s0) (s1 s2). */
    const __m128d s3[3] = {_mm_set_pd(s[1], s[0]), _mm_set_pd(s[0], s[comps - 1]),
                           _mm_set_pd(s[comps - 1], s[1 % comps])};
    const __m128d s1 = _mm_set1_pd(s[0]);
    auto two = [&](__m128d w, __m128d sv, __m128d pv) {
        __m128d v;
        if (add)
            v = _mm_add_pd(pv, _mm_div_pd(_mm_mul_pd(w, sv), hundred));
        else
            v = _mm_div_pd(_mm_mul_pd(_mm_mul_pd(_mm_add_pd(w, one), pv), sv), hundred);
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(v, zero), top));
    };
    auto group = [&](T *q, __m128d wLo, __m128d wHi, __m128d sLo, __m128d sHi) {
        const __m128i v = Load4(q);
        const __m128i lo = two(wLo, sLo, _mm_cvtepi32_pd(v));
        const __m128i hi = two(wHi, sHi, _mm_cvtepi32_pd(_mm_srli_si128(v, 8)));
        Store4(q, _mm_unpacklo_epi64(lo, hi));
    };
    int32_t i = 0;
    for (; i + 4 <= n; i += 4, p += 4 * comps) {
        const __m128d w01 = _mm_loadu_pd(wave + i), w23 = _mm_loadu_pd(wave + i + 2);
        if (_mm_movemask_pd(_mm_cmpunord_pd(w01, w23))) {
            LightWaveScalar(p, 4, comps, wave + i, s, add);
        } else if (comps == 1) {
            group(p, w01, w23, s1, s1);
        } else {
            group(p, _mm_unpacklo_pd(w01, w01), w01, s3[0], s3[1]);
            group(p + 4, _mm_unpackhi_pd(w01, w01), _mm_unpacklo_pd(w23, w23), s3[2], s3[0]);
            group(p + 8, w23, _mm_unpackhi_pd(w23, w23), s3[1], s3[2]);
        }
    }
    LightWaveScalar(p, n - i, comps, wave + i, s, add);
}
/* ---- end of colour kernels: SSE2 level ---- */

/* ---- Quotient kernels: SSE2 level ---- */
/* Four quotients: the high halves of the 64-bit products x m31 (even and
   odd lanes apart), shifted by shift31 - 32. */
inline __m128i Quotients4(__m128i x, __m128i m, __m128i shift, __m128i oddHalves) {
    const __m128i even = _mm_srli_epi64(_mm_mul_epu32(x, m), 32);
    const __m128i odd = _mm_and_si128(_mm_mul_epu32(_mm_srli_epi64(x, 32), m), oddHalves);
    return _mm_srl_epi32(_mm_or_si128(even, odd), shift);
}
/* Four sums: hi - lo, or hi alone. */
template <bool Difference>
inline __m128i Load4(const uint32_t *hi, const uint32_t *lo, int32_t k) {
    const __m128i h = _mm_loadu_si128(reinterpret_cast<const __m128i *>(hi + k));
    return Difference ? _mm_sub_epi32(h, _mm_loadu_si128(reinterpret_cast<const __m128i *>(lo + k))) : h;
}

template <bool Difference>
int32_t Quotients8Loop(const uint32_t *hi, const uint32_t *lo, int32_t n, const Divider &d, uint8_t *out) {
    const __m128i m = _mm_set1_epi32(static_cast<int32_t>(d.m31));
    const __m128i shift = _mm_cvtsi32_si128(d.shift31 - 32);
    const __m128i odd = _mm_set_epi32(-1, 0, -1, 0);
    int32_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_packs_epi32(Quotients4(Load4<Difference>(hi, lo, k), m, shift, odd),
                                          Quotients4(Load4<Difference>(hi, lo, k + 4), m, shift, odd));
        const __m128i b = _mm_packs_epi32(Quotients4(Load4<Difference>(hi, lo, k + 8), m, shift, odd),
                                          Quotients4(Load4<Difference>(hi, lo, k + 12), m, shift, odd));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(a, b));
    }
    return k;
}

/* Unsigned 16-bit packing: biased by 32768 through the signed one. */
template <bool Difference>
int32_t Quotients16Loop(const uint32_t *hi, const uint32_t *lo, int32_t n, const Divider &d, uint16_t *out) {
    const __m128i m = _mm_set1_epi32(static_cast<int32_t>(d.m31));
    const __m128i shift = _mm_cvtsi32_si128(d.shift31 - 32);
    const __m128i odd = _mm_set_epi32(-1, 0, -1, 0);
    const __m128i bias32 = _mm_set1_epi32(32768), bias16 = _mm_set1_epi16(static_cast<int16_t>(0x8000));
    int32_t k = 0;
    for (; k + 8 <= n; k += 8) {
        const __m128i a = _mm_sub_epi32(Quotients4(Load4<Difference>(hi, lo, k), m, shift, odd), bias32);
        const __m128i b = _mm_sub_epi32(Quotients4(Load4<Difference>(hi, lo, k + 4), m, shift, odd), bias32);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_xor_si128(_mm_packs_epi32(a, b), bias16));
    }
    return k;
}

/* d = 1 (shift31 = 31) is left to the twin. */
void Quotients8Sse2(const uint32_t *hi, const uint32_t *lo, int32_t n, const Divider &d, uint8_t *out) {
    const int32_t k = d.shift31 < 32 ? 0
                      : lo           ? Quotients8Loop<true>(hi, lo, n, d, out)
                                     : Quotients8Loop<false>(hi, lo, n, d, out);
    QuotientsScalar<uint8_t>(hi + k, lo ? lo + k : nullptr, n - k, d, out + k);
}

void Quotients16Sse2(const uint32_t *hi, const uint32_t *lo, int32_t n, const Divider &d, uint16_t *out) {
    const int32_t k = d.shift31 < 32 ? 0
                      : lo           ? Quotients16Loop<true>(hi, lo, n, d, out)
                                     : Quotients16Loop<false>(hi, lo, n, d, out);
    QuotientsScalar<uint16_t>(hi + k, lo ? lo + k : nullptr, n - k, d, out + k);
}
/* Eight window sums: the steps ext[k + line - 1] - ext[k - 1] scanned in
   16-bit lanes from carry (the sum before, in every lane), exact modulo
   2^16 and so exact; carry becomes the last sum. */
inline __m128i BoxStep8(const uint8_t *enter, const uint8_t *leave, __m128i *carry) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i in = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(enter)), zero);
    const __m128i out = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(leave)), zero);
    __m128i x = _mm_sub_epi16(in, out);
    x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
    x = _mm_add_epi16(x, *carry);
    *carry = _mm_unpackhi_epi64(_mm_shufflehi_epi16(x, 0xFF), _mm_shufflehi_epi16(x, 0xFF));
    return x;
}
/* Exact 16-bit quotients (the round-up method at 16 bits: the divider's
   32-bit multiplier cut to 16, the same shifts). */
inline __m128i Divide8x16(__m128i x, __m128i m, __m128i shift1, __m128i shift2) {
    const __m128i t = _mm_mulhi_epu16(x, m);
    return _mm_srl_epi16(_mm_add_epi16(t, _mm_srl_epi16(_mm_sub_epi16(x, t), shift1)), shift2);
}

void BoxMeans8Sse2(const uint8_t *ext, int32_t count, int32_t line, const Divider &d, uint8_t *out) {
    if (count <= 0) return;
    uint32_t s = 0;
    for (int32_t j = 0; j < line; ++j) s += ext[j];
    out[0] = static_cast<uint8_t>(d.below31(s));
    const __m128i m = _mm_set1_epi16(static_cast<int16_t>(((d.m - 1) >> 16) + 1));
    const __m128i shift1 = _mm_cvtsi32_si128(d.shift1), shift2 = _mm_cvtsi32_si128(d.shift2);
    __m128i carry = _mm_set1_epi16(static_cast<int16_t>(s));
    int32_t k = 1;
    for (; k + 16 <= count; k += 16) {
        const __m128i a = Divide8x16(BoxStep8(ext + k + line - 1, ext + k - 1, &carry), m, shift1, shift2);
        const __m128i b = Divide8x16(BoxStep8(ext + k + line + 7, ext + k + 7, &carry), m, shift1, shift2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + k), _mm_packus_epi16(a, b));
    }
    s = static_cast<uint16_t>(_mm_cvtsi128_si32(carry));
    for (; k < count; ++k) {
        s += static_cast<uint32_t>(ext[k + line - 1]) - ext[k - 1];
        out[k] = static_cast<uint8_t>(d.below31(s));
    }
}
/* ---- end of quotient kernels: SSE2 level ---- */

/* ---- Two-row kernels: SSE2 level ---- */
template <int32_t Op>
inline __m128i Combine8Vec(__m128i d, __m128i s) {
    switch (Op) {
    case kCombineAnd: return _mm_and_si128(d, s);
    case kCombineOr: return _mm_or_si128(d, s);
    case kCombineXor: return _mm_xor_si128(d, s);
    case kCombineSum: return _mm_adds_epu8(d, s);
    case kCombineDstMinusSrc: return _mm_subs_epu8(d, s);
    case kCombineSrcMinusDst: return _mm_subs_epu8(s, d);
    /* avg rounds up: take the odd sums' half back down. */
    case kCombineMean: return _mm_sub_epi8(_mm_avg_epu8(d, s), _mm_and_si128(_mm_xor_si128(d, s), _mm_set1_epi8(1)));
    case kCombineMinimum: return _mm_min_epu8(d, s);
    case kCombineMaximum: return _mm_max_epu8(d, s);
    default: return _mm_or_si128(_mm_subs_epu8(d, s), _mm_subs_epu8(s, d));
    }
}
template <int32_t Op>
inline __m128i Combine16Vec(__m128i d, __m128i s) {
    switch (Op) {
    case kCombineAnd: return _mm_and_si128(d, s);
    case kCombineOr: return _mm_or_si128(d, s);
    case kCombineXor: return _mm_xor_si128(d, s);
    case kCombineSum: return _mm_adds_epu16(d, s);
    case kCombineDstMinusSrc: return _mm_subs_epu16(d, s);
    case kCombineSrcMinusDst: return _mm_subs_epu16(s, d);
    case kCombineMean: return _mm_sub_epi16(_mm_avg_epu16(d, s), _mm_and_si128(_mm_xor_si128(d, s), _mm_set1_epi16(1)));
    /* d - (d - s)+ and s + (d - s)+: no unsigned 16-bit min / max here. */
    case kCombineMinimum: return _mm_sub_epi16(d, _mm_subs_epu16(d, s));
    case kCombineMaximum: return _mm_add_epi16(s, _mm_subs_epu16(d, s));
    default: return _mm_or_si128(_mm_subs_epu16(d, s), _mm_subs_epu16(s, d));
    }
}
/* 16 bytes a step, whatever the sample size; the tail in scalar code. */
template <class T, int32_t Op>
void CombineOp(T *d, const T *s, int32_t n, bool invert) {
    const __m128i flip = invert ? _mm_set1_epi8(-1) : _mm_setzero_si128();
    constexpr int32_t kStep = 16 / sizeof(T);
    int32_t i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep) {
        __m128i *q = reinterpret_cast<__m128i *>(d + i);
        const __m128i *r = reinterpret_cast<const __m128i *>(s + i);
        const __m128i a = _mm_loadu_si128(q), b = _mm_loadu_si128(q + 1);
        const __m128i x = _mm_loadu_si128(r), y = _mm_loadu_si128(r + 1);
        if (sizeof(T) == 1) {
            _mm_storeu_si128(q, _mm_xor_si128(Combine8Vec<Op>(a, x), flip));
            _mm_storeu_si128(q + 1, _mm_xor_si128(Combine8Vec<Op>(b, y), flip));
        } else {
            _mm_storeu_si128(q, _mm_xor_si128(Combine16Vec<Op>(a, x), flip));
            _mm_storeu_si128(q + 1, _mm_xor_si128(Combine16Vec<Op>(b, y), flip));
        }
    }
    CombineScalar<T>(d + i, s + i, n - i, Op, invert);
}
template <class T>
void CombineSse2(T *d, const T *s, int32_t n, int32_t op, bool invert) {
    switch (op) {
    case kCombineAnd: return CombineOp<T, kCombineAnd>(d, s, n, invert);
    case kCombineOr: return CombineOp<T, kCombineOr>(d, s, n, invert);
    case kCombineXor: return CombineOp<T, kCombineXor>(d, s, n, invert);
    case kCombineSum: return CombineOp<T, kCombineSum>(d, s, n, invert);
    case kCombineDstMinusSrc: return CombineOp<T, kCombineDstMinusSrc>(d, s, n, invert);
    case kCombineSrcMinusDst: return CombineOp<T, kCombineSrcMinusDst>(d, s, n, invert);
    case kCombineMean: return CombineOp<T, kCombineMean>(d, s, n, invert);
    case kCombineMinimum: return CombineOp<T, kCombineMinimum>(d, s, n, invert);
    case kCombineMaximum: return CombineOp<T, kCombineMaximum>(d, s, n, invert);
    default: return CombineOp<T, kCombineAbsDifference>(d, s, n, invert);
    }
}
/* ---- end of two-row kernels: SSE2 level ---- */

/* ---- Colour rows: SSE2 level ---- */
/* The triples stay interleaved: value k of a row (component c = k mod 3 of
   its pixel) takes the pixel's first, second and third components from
   values k - c, k - c + 1 and k - c + 2, picked from loads at offsets -2 ...
   2 by lane masks. Eight pixels (24 values, three vectors of eight lanes)
   a step, the mask pattern repeating every three vectors. (The forward
   conversion splits the byte planes out instead: in this form it spills
   on i386's eight vector registers and loses to the scalar code.) */
struct TripleLanes {
    __m128i is[3][3]; /* [vector][component]: all ones where the lane's value is that component */
    TripleLanes() {
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t c = 0; c < 3; ++c) {
                alignas(16) int16_t m[8];
                for (int32_t l = 0; l < 8; ++l) m[l] = (8 * j + l) % 3 == c ? -1 : 0;
                is[j][c] = _mm_load_si128(reinterpret_cast<const __m128i *>(m));
            }
    }
    /* Component `which` (0 ... 2) of each lane's pixel in vector j, from the
       loads at offsets -2 ... 2 (at[0] ... at[4]). */
    __m128i pick(int32_t j, const __m128i *at, int32_t which) const {
        return _mm_or_si128(
            _mm_or_si128(_mm_and_si128(at[2 + which], is[j][0]), _mm_and_si128(at[1 + which], is[j][1])),
            _mm_and_si128(at[which], is[j][2]));
    }
};

/* Per-lane 16-bit constants of vector j: value[c] in lanes of component c. */
inline __m128i PerComponent(const TripleLanes &lanes, int32_t j, const int16_t value[3]) {
    return _mm_or_si128(_mm_or_si128(_mm_and_si128(lanes.is[j][0], _mm_set1_epi16(value[0])),
                                     _mm_and_si128(lanes.is[j][1], _mm_set1_epi16(value[1]))),
                        _mm_and_si128(lanes.is[j][2], _mm_set1_epi16(value[2])));
}
/* Per-lane pairs (a, b) of vector j for pmaddwd on unpacked (x, y) lanes:
   the low (half 0) or high (half 1) four lanes. */
inline __m128i PerComponentPairs(const TripleLanes &lanes, int32_t j, int32_t half, const int16_t a[3],
                                 const int16_t b[3]) {
    const __m128i va = PerComponent(lanes, j, a), vb = PerComponent(lanes, j, b);
    return half ? _mm_unpackhi_epi16(va, vb) : _mm_unpacklo_epi16(va, vb);
}

/* Two pixels of a, b, c (lanes 0, 1 of each, as (a b c 0) quarters of p)
   as 12 bytes from byte 0. */
inline __m128i Pack2(__m128i p) {
    const __m128i above6 = _mm_set_epi32(-1, -1, static_cast<int32_t>(0xFFFF0000u), 0); /* bytes 6 ... 15 */
    return _mm_or_si128(_mm_move_epi64(p), _mm_and_si128(_mm_srli_si128(p, 2), above6));
}
/* Eight 16-bit triples (a[i], b[i], c[i]) stored interleaved at out. */
inline void Interleave3(__m128i a, __m128i b, __m128i c, int16_t *out) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i ab0 = _mm_unpacklo_epi16(a, b), ab1 = _mm_unpackhi_epi16(a, b);
    const __m128i c0 = _mm_unpacklo_epi16(c, zero), c1 = _mm_unpackhi_epi16(c, zero);
    const __m128i p01 = Pack2(_mm_unpacklo_epi32(ab0, c0)), p23 = Pack2(_mm_unpackhi_epi32(ab0, c0));
    const __m128i p45 = Pack2(_mm_unpacklo_epi32(ab1, c1)), p67 = Pack2(_mm_unpackhi_epi32(ab1, c1));
    __m128i *o = reinterpret_cast<__m128i *>(out);
    _mm_storeu_si128(o, _mm_or_si128(p01, _mm_slli_si128(p23, 12)));
    _mm_storeu_si128(o + 1, _mm_or_si128(_mm_srli_si128(p23, 4), _mm_slli_si128(p45, 8)));
    _mm_storeu_si128(o + 2, _mm_or_si128(_mm_srli_si128(p45, 8), _mm_slli_si128(p67, 4)));
}

/* ((x - y) k) >> 15 of eight 16-bit differences, k below 2^15. */
inline __m128i ScaledDifference(__m128i x, __m128i y, __m128i k) {
    const __m128i d = _mm_sub_epi16(x, y);
    const __m128i lo = _mm_mullo_epi16(d, k), hi = _mm_mulhi_epi16(d, k);
    return _mm_packs_epi32(_mm_srai_epi32(_mm_unpacklo_epi16(lo, hi), 15),
                           _mm_srai_epi32(_mm_unpackhi_epi16(lo, hi), 15));
}

/* Eight pixels of 16-bit b, g, r to V, U, Y triples at out. */
inline void YuvOf8(__m128i b, __m128i g, __m128i r, int16_t *out) {
    const __m128i gr = _mm_set1_epi32(19235 | (9798 << 16)), b0 = _mm_set1_epi32(3736);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ylo =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(g, r), gr), _mm_madd_epi16(_mm_unpacklo_epi16(b, zero), b0));
    const __m128i yhi =
        _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(g, r), gr), _mm_madd_epi16(_mm_unpackhi_epi16(b, zero), b0));
    const __m128i y = _mm_packs_epi32(_mm_srli_epi32(ylo, 15), _mm_srli_epi32(yhi, 15));
    const __m128i v = ScaledDifference(r, y, _mm_set1_epi16(25203));
    const __m128i u = ScaledDifference(b, y, _mm_set1_epi16(16122));
    Interleave3(v, u, y, out);
}

/* Sixteen pixels a step: the byte planes split out of the triples, the
   arithmetic eight lanes at a time, the results woven back. */
void RgbToYuvSse2(const uint8_t *rgb, int16_t *yuv, int32_t pixels) {
    int32_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= pixels; i += 16) {
        __m128i b, g, r;
        Deinterleave3(rgb + 3 * i, &b, &g, &r);
        YuvOf8(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(g, zero), _mm_unpacklo_epi8(r, zero), yuv + 3 * i);
        YuvOf8(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(g, zero), _mm_unpackhi_epi8(r, zero), yuv + 3 * i + 24);
    }
    RgbToYuvScalar(rgb + 3 * i, yuv + 3 * i, pixels - i);
}

void YuvToRgbSse2(uint8_t *rgb, const int16_t *yuv, int32_t pixels) {
    int32_t i = pixels < 1 ? pixels : 1;
    YuvToRgbScalar(rgb, yuv, i);
    const int64_t values = int64_t{pixels} * 3;
    if (int64_t{i} * 3 + 24 + 2 <= values) {
        const TripleLanes lanes;
        /* t = (a u + b v) >> 15 per component; 37221 v = 32768 v + 4453 v,
           the 32768 v going with y. Then y + e s with s = 2 u for blue, v
           for red. */
        const int16_t kU[3] = {1347, -12943, -29}, kV[3] = {-33, -18940, 4453};
        const int16_t kOne[3] = {1, 1, 1}, kS[3] = {2, 0, 1};
        __m128i uv[3][2], ys[3][2];
        for (int32_t j = 0; j < 3; ++j)
            for (int32_t h = 0; h < 2; ++h) {
                uv[j][h] = PerComponentPairs(lanes, j, h, kU, kV);
                ys[j][h] = PerComponentPairs(lanes, j, h, kOne, kS);
            }
        for (; int64_t{i} * 3 + 24 + 2 <= values; i += 8) {
            const int16_t *p = yuv + 3 * i;
            uint8_t *o = rgb + 3 * i;
            __m128i res[3];
            for (int32_t j = 0; j < 3; ++j) {
                __m128i at[5];
                for (int32_t d = 0; d < 5; ++d)
                    at[d] = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 8 * j + d - 2));
                const __m128i v = lanes.pick(j, at, 0), u = lanes.pick(j, at, 1), y = lanes.pick(j, at, 2);
                const __m128i s = _mm_or_si128(_mm_and_si128(u, lanes.is[j][0]), _mm_and_si128(v, lanes.is[j][2]));
                const __m128i tlo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(u, v), uv[j][0]), 15);
                const __m128i thi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(u, v), uv[j][1]), 15);
                const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(y, s), ys[j][0]), tlo);
                const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(y, s), ys[j][1]), thi);
                res[j] = _mm_packs_epi32(lo, hi); /* saturation keeps the clamp */
            }
            _mm_storeu_si128(reinterpret_cast<__m128i *>(o), _mm_packus_epi16(res[0], res[1]));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(o + 16), _mm_packus_epi16(res[2], res[2]));
        }
    }
    YuvToRgbScalar(rgb + 3 * i, yuv + 3 * i, pixels - i);
}
/* ---- end of colour rows: SSE2 level ---- */

/* ---- Thinning kernels: SSE2 level ---- */
struct V128 {
    __m128i v;
};
inline V128 operator&(V128 a, V128 b) { return {_mm_and_si128(a.v, b.v)}; }
inline V128 operator|(V128 a, V128 b) { return {_mm_or_si128(a.v, b.v)}; }
inline V128 AndNot(V128 a, V128 b) { return {_mm_andnot_si128(b.v, a.v)}; }
inline V128 Not(V128 a) { return {_mm_xor_si128(a.v, _mm_set1_epi32(-1))}; }

/* The words of vector i of a ThinRows: a neighbour's bits come from the
   unaligned words one beside. */
struct ThinWords128 {
    const ThinRows &r;
    int32_t i;
    __m128i s, back;
    static __m128i at(const uint32_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
    V128 east(const uint32_t *p) const {
        return {_mm_or_si128(_mm_srl_epi32(at(p + i), s), _mm_sll_epi32(at(p + i + 1), back))};
    }
    V128 west(const uint32_t *p) const {
        return {_mm_or_si128(_mm_sll_epi32(at(p + i), s), _mm_srl_epi32(at(p + i - 1), back))};
    }
    V128 a() const { return {at(r.f[0] + i)}; }
    V128 h() const { return {at(r.f[1] + i)}; }
    V128 b() const { return {at(r.f[2] + i)}; }
    V128 aE() const { return east(r.f[0]); }
    V128 aW() const { return west(r.f[0]); }
    V128 hE() const { return east(r.f[1]); }
    V128 hW() const { return west(r.f[1]); }
    V128 bE() const { return east(r.f[2]); }
    V128 bW() const { return west(r.f[2]); }
    V128 zN() const { return {at(r.z[0] + i)}; }
    V128 zS() const { return {at(r.z[2] + i)}; }
    V128 zE() const { return east(r.z[1]); }
    V128 zW() const { return west(r.z[1]); }
    V128 ma() const { return {at(r.ma + i)}; }
    V128 mb() const { return {at(r.mb + i)}; }
    V128 valid() const { return {at(r.valid + i)}; }
};

template <bool wide, int sub>
struct ThinBitsSse2K {
    static void run(const ThinRows &r, int32_t words, uint32_t *outF, uint32_t *outZ, uint32_t *removed) {
        const __m128i s = _mm_cvtsi32_si128(r.step), back = _mm_cvtsi32_si128(32 - r.step);
        __m128i acc[3] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()};
        for (int32_t i = 0, v = 0; i < words; i += 4, v = v == 2 ? 0 : v + 1) {
            const V128 rm = ThinRemoval<V128, wide, sub>(ThinWords128{r, i, s, back});
            _mm_storeu_si128(reinterpret_cast<__m128i *>(outF + i),
                             _mm_andnot_si128(rm.v, ThinWords128::at(r.f[1] + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(outZ + i), _mm_or_si128(rm.v, ThinWords128::at(r.z[1] + i)));
            acc[v] = _mm_or_si128(acc[v], rm.v);
        }
        /* Word j of vector v has index 4 v + j, which is v + j mod 3. */
        for (int32_t m = 0; m < 3; ++m) {
            uint32_t lanes[4];
            _mm_storeu_si128(reinterpret_cast<__m128i *>(lanes), acc[m]);
            for (int32_t j = 0; j < 4; ++j) removed[(m + j) % 3] |= lanes[j];
        }
    }
};
void ThinBitsSse2(const ThinRows &r, int32_t words, uint32_t *outF, uint32_t *outZ, uint32_t *removed) {
    ThinDispatch<ThinBitsSse2K>(r, words, outF, outZ, removed);
}

/* Below the cube for eight 16-bit factor pairs x y: a byte mask of 0xFF
   / 0 in the low eight bytes. */
inline __m128i ProductBelow(__m128i x, __m128i y, __m128i cube) {
    const __m128i lo = _mm_mullo_epi16(x, y), hi = _mm_mulhi_epu16(x, y);
    const __m128i p0 = _mm_unpacklo_epi16(lo, hi), p1 = _mm_unpackhi_epi16(lo, hi);
    return _mm_packs_epi32(_mm_cmplt_epi32(p0, cube), _mm_cmplt_epi32(p1, cube));
}

void ThinSetup8Sse2(const uint8_t *a, const uint8_t *h, const uint8_t *b, int32_t n, int32_t step, uint32_t threshold,
                    uint32_t *const *out) {
    const uint32_t cubeValue = threshold * threshold * threshold;
    const __m128i cube = _mm_set1_epi32(static_cast<int32_t>(cubeValue)), zero = _mm_setzero_si128();
    const __m128i th = _mm_set1_epi8(static_cast<char>(threshold));
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m128i nv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(a + i));
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(b + i));
        const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i + step));
        const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i - step));
        const __m128i pv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(h + i));
        uint32_t bits[6];
        __m128i below[2][4];
        for (int32_t half = 0; half < 2; ++half) {
            const __m128i n16 = half ? _mm_unpackhi_epi8(nv, zero) : _mm_unpacklo_epi8(nv, zero);
            const __m128i s16 = half ? _mm_unpackhi_epi8(sv, zero) : _mm_unpacklo_epi8(sv, zero);
            const __m128i e16 = half ? _mm_unpackhi_epi8(ev, zero) : _mm_unpacklo_epi8(ev, zero);
            const __m128i w16 = half ? _mm_unpackhi_epi8(wv, zero) : _mm_unpacklo_epi8(wv, zero);
            /* Pair products fit 16 bits (255 x 255). */
            const __m128i nw = _mm_mullo_epi16(n16, w16), es = _mm_mullo_epi16(e16, s16);
            below[half][0] = ProductBelow(nw, e16, cube);
            below[half][1] = ProductBelow(nw, s16, cube);
            below[half][2] = ProductBelow(es, n16, cube);
            below[half][3] = ProductBelow(es, w16, cube);
        }
        for (int32_t k = 0; k < 4; ++k)
            bits[k] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(below[0][k], below[1][k])));
        bits[4] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(pv, th), pv)));
        bits[5] = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(pv, zero)));
        for (int32_t k = 0; k < 6; ++k) {
            const uint16_t half16 = static_cast<uint16_t>(bits[k]);
            memcpy(reinterpret_cast<uint8_t *>(out[k]) + i / 8, &half16, 2);
        }
    }
    /* The rest from a whole halfword: the bits from there are cleared first. */
    ThinSetupScalar<uint8_t, uint32_t>(a, h, b, n, step, threshold, out, i);
}

void ThinApply8Sse2(uint8_t *p, int32_t n, uint32_t threshold, const uint32_t *keep) {
    const __m128i th = _mm_set1_epi8(static_cast<char>(threshold));
    const __m128i lanes = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    int32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint16_t k16;
        memcpy(&k16, reinterpret_cast<const uint8_t *>(keep) + i / 8, 2);
        const __m128i spread = _mm_unpacklo_epi64(_mm_set1_epi8(static_cast<char>(k16 & 0xFF)),
                                                  _mm_set1_epi8(static_cast<char>(k16 >> 8)));
        const __m128i kept = _mm_cmpeq_epi8(_mm_and_si128(spread, lanes), lanes);
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        const __m128i fore = _mm_cmpeq_epi8(_mm_max_epu8(v, th), v);
        v = _mm_andnot_si128(_mm_andnot_si128(kept, fore), v);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p + i), v);
    }
    for (; i < n; ++i)
        if (p[i] >= threshold && !(keep[i >> 5] >> (i & 31) & 1)) p[i] = 0;
}
/* ---- end of thinning kernels: SSE2 level ---- */

#endif

}  // namespace

#if defined(__SSE2__)
namespace detail {
const RowKernelTable kRowKernelsSse2 = {
    "sse2",
    PrefixSumsSse2<uint8_t>,
    PrefixSumsSse2<uint16_t>,
    PrefixSums32Vec<uint32_t>,
    ExtremesStep8Sse2,
    ExtremesStep16Sse2,
    SymmetricStridedSse2<uint16_t, uint8_t>,
    SymmetricStridedSse2<uint16_t, uint16_t>,
    SymmetricRowsSse2<uint8_t>,
    SymmetricRowsSse2<uint16_t>,
    Lookup8Words,
    Lookup16Words,
    Lookup8PairWords,
    Xor8Sse2,
    Xor16Sse2,
    Range16Sse2,
    PowScaledSse2,
    Count8Split,
    /* colour kernels */
    Gray24Sse2,
    Separate24Sse2,
    SinesSse2,
    LightWaveSse2<uint8_t>,
    LightWaveSse2<uint16_t>,
    RandomBelowScalar,
    ExtremeOfRowsAny<uint8_t>,
    ExtremeOfRowsAny<uint16_t>,
    RingExtremesAny<uint8_t>,
    RingExtremesAny<uint16_t>,
    SuffixExtremesAny<uint8_t>,
    SuffixExtremesAny<uint16_t>,
    PrefixSums8to16Vec,
    SlideDivide8Vec,
    SlideDivide32Vec<uint8_t, uint32_t>,
    SlideDivide32Vec<uint16_t, uint32_t>,
    SlideDivide32Vec<uint8_t, uint16_t>,
    Sharpen8Vec,
    Sharpen16Vec,
    Quotients8Sse2,
    Quotients16Sse2,
    BoxMeans8Sse2,
    Quotients16to8Vec,
    CombineSse2<uint8_t>,
    CombineSse2<uint16_t>,
    RgbToYuvSse2,
    YuvToRgbSse2,
    /* thinning kernels (16-bit setup and apply: the scalar twins) */
    ThinBitsSse2,
    ThinSetup8Sse2,
    ThinSetup16Scalar,
    ThinApply8Sse2,
    ThinApplyScalar<uint16_t>,
    /* edge kernels */
    EdgeTerms8Vec,
    EdgeTerms16Vec,
    EdgeResult8Vec,
    EdgeResult16Vec,
    EdgeMaskVec<uint8_t>,
    EdgeMaskVec<uint16_t>,
    /* span extremes */
    SpanExtremesAny<uint8_t>,
    SpanExtremesAny<uint16_t>,
};
}  // namespace detail
#endif

namespace {

/* Up to kShiftedSide the extremes take one pass over the shifted rows
   (extremeOfRows), up to kFewPassSide passes that widen the windows four
   spans at a time (the last with overlapping spans); beyond it block
   prefix and suffix scans (van Herk / Gil-Werman), whose cost does not
   depend on the side. */
constexpr int32_t kShiftedSide = 8;
constexpr int32_t kFewPassSide = 64;
/* Spans a pass of the few-pass sides takes (extremeOfRows: up to 8). */
constexpr int32_t kSpanTaps = 4;

template <class T>
void ExtremeOfRowsAt(const RowKernelTable &k, const T *const *src, int32_t taps, int32_t n, bool maximum, T *out) {
    if constexpr (sizeof(T) == 1)
        k.extremeOfRows8(src, taps, n, maximum, out);
    else
        k.extremeOfRows16(src, taps, n, maximum, out);
}

/* lo / hi: the sliding minimum of extLo and maximum of extHi. */
template <class T>
void Extremes(const T *extLo, const T *extHi, int32_t count, int32_t side, int32_t comps, T *lo, T *hi, T *scratch,
              const RowKernelTable &kernels) {
    if (count <= 0 || side <= 0) return;
    const int32_t length = count + side - 1;
    const int32_t values = count * comps;
    if (side <= kShiftedSide) {
        int32_t offset[kShiftedSide];
        for (int32_t j = 0; j < side; ++j) offset[j] = j * comps;
        const T *rows[kShiftedSide] = {};
        for (int32_t j = 0; j < side; ++j) rows[j] = extLo + offset[j];
        ExtremeOfRowsAt(kernels, rows, side, values, false, lo);
        for (int32_t j = 0; j < side; ++j) rows[j] = extHi + offset[j];
        ExtremeOfRowsAt(kernels, rows, side, values, true, hi);
        return;
    }
    if (side <= kFewPassSide) {
        /* Each pass widens the windows kSpanTaps times, the last one with
           overlapping spans: lo <- extLo, then scratch and lo in turn (hi
           likewise); an even number of passes before the last ends in lo. */
        T *sLo = scratch, *sHi = scratch + static_cast<size_t>(length) * comps;
        int32_t passes = 0;
        for (int32_t span = 1; span * kSpanTaps < side; span *= kSpanTaps) ++passes;
        const T *inLo = extLo, *inHi = extHi;
        T *outLo = passes % 2 ? sLo : lo, *outHi = passes % 2 ? sHi : hi;
        int32_t span = 1;
        const T *rows[kSpanTaps] = {};
        for (;;) {
            const bool last = span * kSpanTaps >= side;
            const int32_t taps = last ? (side + span - 1) / span : kSpanTaps;
            const int32_t n = last ? values : (length - span * kSpanTaps + 1) * comps;
            for (int32_t j = 0; j < taps; ++j)
                rows[j] = inLo + static_cast<size_t>(last && j == taps - 1 ? side - span : j * span) * comps;
            ExtremeOfRowsAt(kernels, rows, taps, n, false, outLo);
            for (int32_t j = 0; j < taps; ++j) rows[j] = inHi + (rows[j] - inLo);
            ExtremeOfRowsAt(kernels, rows, taps, n, true, outHi);
            if (last) return;
            inLo = outLo;
            inHi = outHi;
            outLo = outLo == lo ? sLo : lo;
            outHi = outHi == hi ? sHi : hi;
            span *= kSpanTaps;
        }
    }
    /* Within each block of `side` pixels: prefix extremes in lo / hi,
       suffix extremes in scratch; a window is one block's suffix and the
       next block's prefix. */
    const size_t total = static_cast<size_t>(length) * comps;
    T *sufLo = scratch, *sufHi = scratch + total;
    memcpy(lo, extLo, total * sizeof(T));
    memcpy(hi, extHi, total * sizeof(T));
    for (int32_t b = 0; b < length; b += side) {
        const int32_t first = b * comps;
        const int32_t end = (b + side < length ? b + side : length) * comps;
        for (int32_t k = end - comps; k < end; ++k) {
            sufLo[k] = extLo[k];
            sufHi[k] = extHi[k];
        }
        for (int32_t k = end - comps - 1; k >= first; --k) {
            const T v = extLo[k], w = extHi[k], a = sufLo[k + comps], c = sufHi[k + comps];
            sufLo[k] = v < a ? v : a;
            sufHi[k] = w > c ? w : c;
        }
        for (int32_t k = first + comps; k < end; ++k) {
            const T v = extLo[k], w = extHi[k], a = lo[k - comps], c = hi[k - comps];
            lo[k] = v < a ? v : a;
            hi[k] = w > c ? w : c;
        }
    }
    /* lo[k] from sufLo[k] and lo[k + (side - 1) comps]: read before it is
       written, ascending. */
    const int32_t reach = (side - 1) * comps;
    for (int32_t k = 0; k < values; ++k) {
        const T a = sufLo[k], b = lo[k + reach];
        const T c = sufHi[k], d = hi[k + reach];
        lo[k] = a < b ? a : b;
        hi[k] = c > d ? c : d;
    }
}

}  // namespace

namespace {

/* The methods allow16 found (or not: range16 0), so that the filters a
   call runs on many bands, and calls that follow, search once: the search
   checks every dividend. */
struct Found16 {
    uint32_t divisor, maxDividend, range16, m16, inc16;
    int32_t pre16, post16;
};
constexpr int kFound16 = 32;
std::mutex g_found16Lock;
Found16 g_found16[kFound16];
int g_found16Count = 0, g_found16Next = 0;

}  // namespace

void Divider::allow16(uint32_t maxDividend) {
    {
        std::lock_guard<std::mutex> lock(g_found16Lock);
        for (int i = 0; i < g_found16Count; ++i) {
            const Found16 &f = g_found16[i];
            if (f.divisor != divisor || f.maxDividend != maxDividend) continue;
            range16 = f.range16;
            m16 = f.m16;
            inc16 = f.inc16;
            pre16 = f.pre16;
            post16 = f.post16;
            return;
        }
    }
    search16(maxDividend);
    std::lock_guard<std::mutex> lock(g_found16Lock);
    g_found16[g_found16Next] = Found16{divisor, maxDividend, range16, m16, inc16, pre16, post16};
    g_found16Next = (g_found16Next + 1) % kFound16;
    if (g_found16Count < kFound16) ++g_found16Count;
}

void Divider::search16(uint32_t maxDividend) {
    range16 = 0;
    const uint32_t d = divisor;
    if (maxDividend > 65535 || d > 65535 || d < 2) return;
    int32_t pre = 0;
    while (((d >> pre) & 1) == 0) ++pre;
    uint32_t odd = d >> pre;
    if (odd == 1) { /* a power of 2: halved by the multiply */
        --pre;
        odd = 2;
    }
    for (uint32_t inc = 0; inc < 2; ++inc)
        for (int32_t post = 0; post < 16; ++post) {
            const uint64_t scale = uint64_t{1} << (16 + post);
            const uint64_t m = inc ? scale / odd : (scale + odd - 1) / odd;
            if (m > 65535) break;
            m16 = static_cast<uint32_t>(m);
            inc16 = inc;
            pre16 = pre;
            post16 = post;
            bool exact = true;
            for (uint32_t x = 0, q = 0, r = 0; x <= maxDividend && exact; ++x) {
                exact = quotient16(x) == q; /* q = x / d, r = x % d */
                if (++r == d) {
                    r = 0;
                    ++q;
                }
            }
            if (exact) {
                range16 = maxDividend;
                return;
            }
        }
}

namespace {

#if defined(__SSE2__)
constexpr SimdLevel kBuilt = SimdLevel::Avx2;
#else
constexpr SimdLevel kBuilt = SimdLevel::Scalar;
#endif

}  // namespace

const RowKernelTable *RowKernelsAt(SimdLevel level) {
    if (static_cast<int>(level) > static_cast<int>(kBuilt) || !CpuHasSimdLevel(level)) return nullptr;
    switch (level) {
    case SimdLevel::Scalar: return &kScalar;
#if defined(__SSE2__)
    case SimdLevel::Sse2: return &detail::kRowKernelsSse2;
    case SimdLevel::Sse41: {
        static const RowKernelTable table = [] {
            RowKernelTable t = detail::kRowKernelsSse2;
            t.name = "sse41";
            detail::FillRowKernelsSse41(t);
            return t;
        }();
        return &table;
    }
    case SimdLevel::Avx2: {
        static const RowKernelTable table = [] {
            RowKernelTable t = detail::kRowKernelsSse2;
            t.name = "avx2";
            detail::FillRowKernelsAvx2(t);
            return t;
        }();
        return &table;
    }
#else
    default: break;
#endif
    }
    return nullptr;
}

const RowKernelTable &ChooseRowKernels(const char *forced) {
    const RowKernelTable *t = RowKernelsAt(ChooseSimdLevel(forced, kBuilt));
    return t ? *t : kScalar;
}

const RowKernelTable &RowKernels() {
    static const RowKernelTable &chosen = ChooseRowKernels(getenv("ZZV_SIMD"));
    return chosen;
}

void WindowExtremes(const uint8_t *ext, int32_t count, int32_t side, int32_t comps, uint8_t *lo, uint8_t *hi,
                    uint8_t *scratch, const RowKernelTable &k) {
    Extremes(ext, ext, count, side, comps, lo, hi, scratch, k);
}

void WindowExtremes(const uint16_t *ext, int32_t count, int32_t side, int32_t comps, uint16_t *lo, uint16_t *hi,
                    uint16_t *scratch, const RowKernelTable &k) {
    Extremes(ext, ext, count, side, comps, lo, hi, scratch, k);
}

void WindowExtremes(const uint8_t *extLo, const uint8_t *extHi, int32_t count, int32_t side, int32_t comps, uint8_t *lo,
                    uint8_t *hi, uint8_t *scratch, const RowKernelTable &k) {
    Extremes(extLo, extHi, count, side, comps, lo, hi, scratch, k);
}

void WindowExtremes(const uint16_t *extLo, const uint16_t *extHi, int32_t count, int32_t side, int32_t comps,
                    uint16_t *lo, uint16_t *hi, uint16_t *scratch, const RowKernelTable &k) {
    Extremes(extLo, extHi, count, side, comps, lo, hi, scratch, k);
}

}  // namespace zzv
