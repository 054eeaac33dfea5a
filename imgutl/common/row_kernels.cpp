/* The row kernels: the scalar twins, the SSE2 kernels and the choice of a
   level. */
#include "row_kernels.h"

#include <stdlib.h>
#include <string.h>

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
void SymmetricRowsScalar(const S *const *rows, S *out, int32_t m, const uint16_t *w, int32_t half,
                         const Divider &div) {
    SymmetricTail<S>(RowTaps<S>{rows}, out, 0, m, w, half, div);
}

void PrefixSums8to16Scalar(const uint8_t *__restrict src, int32_t values, int32_t comps,
                           uint16_t *__restrict prefix) {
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
void SlideDivide32Scalar(T *out, uint32_t *sums, const S *entering, const S *leaving, int32_t n,
                         const Divider &div) {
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
void Sharpen8Scalar(uint8_t *o, const uint8_t *b, int32_t n, const SharpenFixed &s) {
    for (int32_t i = 0; i < n; ++i) o[i] = static_cast<uint8_t>(SharpenFixedValue(o[i], b[i], s, 255));
}
void Sharpen16Scalar(uint16_t *o, const uint16_t *b, int32_t n, const SharpenFixed &s) {
    for (int32_t i = 0; i < n; ++i) o[i] = static_cast<uint16_t>(SharpenFixedValue(o[i], b[i], s, 65535));
}

const RowKernelTable kScalar = {
    "scalar",
    PrefixSumsScalar<uint8_t>,
    PrefixSumsScalar<uint16_t>,
    ExtremesStepScalar<uint8_t>,
    ExtremesStepScalar<uint16_t>,
    SymmetricStridedScalar<uint16_t, uint8_t>,
    SymmetricStridedScalar<uint16_t, uint16_t>,
    SymmetricRowsScalar<uint8_t>,
    SymmetricRowsScalar<uint16_t>,
    ExtremeOfRowsScalar<uint8_t>,
    ExtremeOfRowsScalar<uint16_t>,
    PrefixSums8to16Scalar,
    SlideDivide8Scalar,
    SlideDivide32Scalar<uint8_t, uint32_t>,
    SlideDivide32Scalar<uint16_t, uint32_t>,
    SlideDivide32Scalar<uint8_t, uint16_t>,
    Sharpen8Scalar,
    Sharpen16Scalar,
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
int32_t PairedSums8(Tap tap, uint8_t *__restrict out, int32_t m, const uint16_t *w, int32_t half,
                    const Divider &div) {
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

#endif

}  // namespace

#if defined(__SSE2__)
namespace detail {
const RowKernelTable kRowKernelsSse2 = {
    "sse2",
    PrefixSumsSse2<uint8_t>,
    PrefixSumsSse2<uint16_t>,
    ExtremesStep8Sse2,
    ExtremesStep16Sse2,
    SymmetricStridedSse2<uint16_t, uint8_t>,
    SymmetricStridedSse2<uint16_t, uint16_t>,
    SymmetricRowsSse2<uint8_t>,
    SymmetricRowsSse2<uint16_t>,
    ExtremeOfRowsAny<uint8_t>,
    ExtremeOfRowsAny<uint16_t>,
    PrefixSums8to16Vec,
    SlideDivide8Vec,
    SlideDivide32Vec<uint8_t, uint32_t>,
    SlideDivide32Vec<uint16_t, uint32_t>,
    SlideDivide32Vec<uint8_t, uint16_t>,
    Sharpen8Vec,
    Sharpen16Vec,
};
}  // namespace detail
#endif

namespace {

/* Up to this side the extremes double their window (one step over 2, 4,
   8, ... values, then two overlapping windows); beyond it block prefix and
   suffix scans (van Herk / Gil-Werman), whose cost does not depend on the
   side. */
constexpr int32_t kDoublingSide = 64;

template <class T>
void Extremes(const T *ext, int32_t count, int32_t side, int32_t comps, T *lo, T *hi, T *scratch,
              void (*step)(const T *, const T *, int32_t, int32_t, T *, T *)) {
    if (count <= 0 || side <= 0) return;
    const int32_t length = count + side - 1;
    const int32_t values = count * comps;
    if (side <= kDoublingSide) {
        /* lo[k] / hi[k] = the extremes of `span` pixels from k / comps. */
        const T *loSrc = ext, *hiSrc = ext;
        int32_t span = 1;
        while (span * 2 <= side) {
            step(loSrc, hiSrc, span * comps, (length - 2 * span + 1) * comps, lo, hi);
            loSrc = lo;
            hiSrc = hi;
            span *= 2;
        }
        step(loSrc, hiSrc, (side - span) * comps, values, lo, hi);
        return;
    }
    /* Within each block of `side` pixels: prefix extremes in lo / hi,
       suffix extremes in scratch; a window is one block's suffix and the
       next block's prefix. */
    const size_t total = static_cast<size_t>(length) * comps;
    T *sufLo = scratch, *sufHi = scratch + total;
    memcpy(lo, ext, total * sizeof(T));
    memcpy(hi, ext, total * sizeof(T));
    for (int32_t b = 0; b < length; b += side) {
        const int32_t first = b * comps;
        const int32_t end = (b + side < length ? b + side : length) * comps;
        for (int32_t k = end - comps; k < end; ++k) sufLo[k] = sufHi[k] = ext[k];
        for (int32_t k = end - comps - 1; k >= first; --k) {
            const T v = ext[k], a = sufLo[k + comps], c = sufHi[k + comps];
            sufLo[k] = v < a ? v : a;
            sufHi[k] = v > c ? v : c;
        }
        for (int32_t k = first + comps; k < end; ++k) {
            const T v = ext[k], a = lo[k - comps], c = hi[k - comps];
            lo[k] = v < a ? v : a;
            hi[k] = v > c ? v : c;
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

void Divider::allow16(uint32_t maxDividend) {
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
    case SimdLevel::Scalar:
        return &kScalar;
#if defined(__SSE2__)
    case SimdLevel::Sse2:
        return &detail::kRowKernelsSse2;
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
    default:
        break;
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
    Extremes(ext, count, side, comps, lo, hi, scratch, k.extremesStep8);
}

void WindowExtremes(const uint16_t *ext, int32_t count, int32_t side, int32_t comps, uint16_t *lo, uint16_t *hi,
                    uint16_t *scratch, const RowKernelTable &k) {
    Extremes(ext, count, side, comps, lo, hi, scratch, k.extremesStep16);
}

}  // namespace zzv
