/* The kernels of a wider SIMD level, written once over the operations of
   row_kernels_vec.h: included twice by each level's file, inside its target
   region with ZZV_LEVEL_KERNELS (the kernels) and after it with
   ZZV_LEVEL_FILL set to the name of the table filler. */
#if defined(ZZV_LEVEL_KERNELS)
namespace zzv {

namespace {

#include "row_kernels_vec.h"
#include "row_kernels_yuv.h"

#if ZZV_VEC_LEVEL == 256
#include "row_kernels_colour.h"

// SeparateBlocks returns how many pixels it has done. The SSE2 kernel takes the other n - x from
// there, with the source advanced by three bytes a pixel and each output plane by one.
void Separate24Wide(const uint8_t *s, int32_t n, int32_t space, uint8_t *const *out) {
    const int32_t x = SeparateBlocks<ColourOps256>(s, n, space, out);
    uint8_t *rest[3] = {out[0] + x, out[1] + x, out[2] + x};
    detail::kRowKernelsSse2.separate24(s + 3 * x, n - x, space, rest);
}

/* Eight generators a step apart, each stepped eight at a time: s' = A s +
   C with A = a^8, C = c (a^7 + ... + 1) modulo 2^64 (64-bit products from
   32-bit halves); the draws' variable rotations by vpsrlvd / vpsllvd. */
struct Leap {
    // The identity map, s' = 1 s + 0, so a leap of no steps leaves a state unchanged.
    uint64_t a = 1, c = 0;
};
// Composes the single step with itself: after two rounds a is the multiplier squared and c is inc
// times the multiplier plus inc, all modulo 2^64.
inline Leap LeapOf(uint64_t inc, int32_t steps) {
    Leap l;
    for (int32_t i = 0; i < steps; ++i) l.a *= Random::kMultiplier, l.c = l.c * Random::kMultiplier + inc;
    return l;
}
// The low 64 bits of s a. The product of the two high halves is a multiple of 2^64 and drops out,
// and a carry lost from cross would be shifted out anyway. _mm256_mul_epu32 reads just the low
// half of each 64-bit lane, so s needs no masking, but aHi must arrive already shifted down.
inline __m256i Mul64(__m256i s, __m256i aLo, __m256i aHi) {
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(s, 32), aLo), _mm256_mul_epu32(s, aHi));
    return _mm256_add_epi64(_mm256_mul_epu32(s, aLo), _mm256_slli_epi64(cross, 32));
}
inline __m128i Draws4(__m256i old, __m256i span) {
    // Up to 37 bits remain in each 64-bit lane. The draw is the low 32; what spills into the odd
    // 32-bit lanes is ignored by the multiplication by span.
    const __m256i x = _mm256_srli_epi64(_mm256_xor_si256(_mm256_srli_epi64(old, 18), old), 27);
    const __m256i rot = _mm256_srli_epi64(old, 59);
    // A rotation of 0 makes the left count 32, which the mask turns into 0: both shifts then give
    // x, and so does their OR.
    const __m256i left = _mm256_and_si256(_mm256_sub_epi32(_mm256_set1_epi32(32), rot), _mm256_set1_epi32(31));
    const __m256i r = _mm256_or_si256(_mm256_srlv_epi32(x, rot), _mm256_sllv_epi32(x, left));
    // Scales a 32-bit draw to 0 ... span - 1 without a division or a retry: r = 0x80000000 with
    // span 10 gives 5. Each draw therefore uses exactly one generator step.
    const __m256i below = _mm256_srli_epi64(_mm256_mul_epu32(r, span), 32);
    return _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(below, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6)));
}
// Gives the same sequence as stepping one generator n times: lane j starts j steps on, and each
// pass moves every lane eight steps.
void RandomBelowWide(uint64_t *state, uint64_t inc, uint32_t span, int32_t n, uint32_t *out) {
    int32_t i = 0;
    if (n >= 16) {
        alignas(32) uint64_t lanes[8];
        uint64_t s = *state;
        for (int32_t j = 0; j < 8; ++j) lanes[j] = s, s = s * Random::kMultiplier + inc;
        const Leap leap = LeapOf(inc, 8);
        const __m256i aLo = _mm256_set1_epi64x(static_cast<int64_t>(leap.a & 0xFFFFFFFFu));
        const __m256i aHi = _mm256_set1_epi64x(static_cast<int64_t>(leap.a >> 32));
        const __m256i c = _mm256_set1_epi64x(static_cast<int64_t>(leap.c));
        const __m256i spans = _mm256_set1_epi64x(span);
        __m256i s0 = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes));
        __m256i s1 = _mm256_load_si256(reinterpret_cast<const __m256i *>(lanes + 4));
        for (; i + 8 <= n; i += 8) {
            // The draw is formed from the state before its step, so it must come before the leap
            // below.
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), Draws4(s0, spans));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), Draws4(s1, spans));
            s0 = _mm256_add_epi64(Mul64(s0, aLo, aHi), c);
            s1 = _mm256_add_epi64(Mul64(s1, aLo, aHi), c);
        }
        // Lane 0 is now i steps past the start, which is the state that draws out[i]. It must be
        // stored before the SSE2 call, which continues from it: with n = 21, the loop draws 16 and
        // the call the last 5.
        _mm256_store_si256(reinterpret_cast<__m256i *>(lanes), s0);
        *state = lanes[0];
    }
    detail::kRowKernelsSse2.randomBelow(state, inc, span, n - i, out + i);
}

/* PowSeries2 (row_kernels.cpp) on four values: the same operations in the
   same order (no fused multiply-adds at this level). */
inline __m256d PowSeries4(__m256d x, __m256d k) {
#define mul _mm256_mul_pd
#define add _mm256_add_pd
#define c _mm256_set1_pd
    const __m256d one = c(1);
    const __m256i bits = _mm256_castpd_si256(x);
    // Replacing the exponent field by 1022 puts m in [0.5, 1), with x = m 2^e: 0.375 becomes m =
    // 0.75, e = -1. This needs a positive normal x; PowQuad sends other inputs to pow.
    __m256d m =
        _mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(INT64_C(0x000FFFFFFFFFFFFF))),
                                            _mm256_set1_epi64x(INT64_C(1022) << 52)));
    const __m256i exponents =
        _mm256_permutevar8x32_epi32(_mm256_srli_epi64(bits, 52), _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    __m256d e = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(exponents)), c(1022));
    // Doubling the small m keeps it around 1, between sqrt(1/2) and sqrt(2), where s is small and
    // the series short. For x = 0.5, m goes from 0.5 to 1 and e from 0 to -1, so s is 0 and the
    // logarithm is -log 2.
    const __m256d below = _mm256_cmp_pd(m, c(0.70710678118654752440), _CMP_LT_OQ);
    m = mul(m, _mm256_blendv_pd(one, c(2), below));
    e = _mm256_sub_pd(e, _mm256_and_pd(below, one));
    const __m256d s = _mm256_div_pd(_mm256_sub_pd(m, one), add(m, one));
    const __m256d logm = LogOfSeries(s);
    // log 2 in two parts, so that subtracting n log 2 below loses little precision.
    const __m256d hi = c(6.93147180369123816490e-01), lo = c(1.90821492927058770002e-10);
    const __m256d y = mul(k, add(add(logm, mul(e, hi)), mul(e, lo)));
    const __m256d z = add(mul(y, c(1.44269504088896340736)), c(0.5));
    __m256d n = _mm256_cvtepi32_pd(_mm256_cvttpd_epi32(z));
    // Conversion truncates towards zero, so a negative z needs one less to become its floor: -1.3
    // gives -1, then -2.
    n = _mm256_sub_pd(n, _mm256_and_pd(_mm256_cmp_pd(n, z, _CMP_GT_OQ), one));
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(y, mul(n, hi)), mul(n, lo));
    const __m256d p = ExpOfSeries(r);
    const __m128i biased = _mm_add_epi32(_mm256_cvttpd_epi32(n), _mm_set1_epi32(1023));
    // Builds 2^n by writing n + 1023 into the exponent field.
    const __m256d two = _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_cvtepu32_epi64(biased), 52));
    // Results with y below -700 become 0. At -700 n is about -1010, so the biased exponent is
    // still positive and the power a normal number.
    return _mm256_and_pd(_mm256_cmp_pd(y, c(-700), _CMP_GE_OQ), mul(p, two));
#undef mul
#undef add
#undef c
}
/* Trunc(pow(v / top, k) * top + 0.5) of v[0 ... 3] into w: the mask of
   the values that take pow (near a whole number or outside the series). */
inline int32_t PowQuad(const int32_t *v, __m256d k, __m256d top, __m256d band, __m128i &w) {
    const __m256d one = _mm256_set1_pd(1);
    const __m256d x = _mm256_div_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i *>(v))), top);
    const __m256d y = _mm256_add_pd(_mm256_mul_pd(PowSeries4(x, k), top), _mm256_set1_pd(0.5));
    w = _mm256_cvttpd_epi32(y);
    const __m256d whole = _mm256_cvtepi32_pd(w);
    // The series and pow can truncate differently only if a whole number lies between their
    // results, so the distance to the whole numbers on both sides is tested.
    const __m256d near = _mm256_or_pd(_mm256_cmp_pd(_mm256_sub_pd(y, whole), band, _CMP_LE_OQ),
                                      _mm256_cmp_pd(_mm256_sub_pd(_mm256_add_pd(whole, one), y), band, _CMP_LE_OQ));
    // Zero is caught here too; its exponent field would not suit the series.
    const __m256d outside =
        _mm256_or_pd(_mm256_cmp_pd(x, _mm256_set1_pd(0x1p-63), _CMP_LT_OQ), _mm256_cmp_pd(x, one, _CMP_GT_OQ));
    return _mm256_movemask_pd(_mm256_or_pd(near, outside));
}
/* Four values a step, two steps overlapped; values near a whole number take
   pow, as in PowScaled. */
void PowScaledWide(const int32_t *v, int32_t n, double k, double top, int32_t *out) {
    int32_t i = 0;
    // If the series does not apply, i stays 0 and the SSE2 kernel gets the whole row.
    if (point::PowSeriesApplies(k, top)) {
        const __m256d vk = _mm256_set1_pd(k), vtop = _mm256_set1_pd(top), band = _mm256_set1_pd(point::PowBand(top));
        for (; i + 8 <= n; i += 8) {
            int32_t in[8]; /* out may be v */
            memcpy(in, v + i, sizeof in);
            __m128i w0, w1;
            // The shift binds before the OR: bits 0 ... 3 are the first four values, bits 4 ... 7
            // the second. Both calls read v before the stores below may overwrite it.
            const int32_t fallback = PowQuad(v + i, vk, vtop, band, w0) | PowQuad(v + i + 4, vk, vtop, band, w1) << 4;
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), w0);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i + 4), w1);
            // Replaces just the flagged results, from the saved inputs: mask 0x40 recomputes out[i
            // + 6].
            for (int32_t j = 0; fallback && j < 8; ++j)
                if (fallback & (1 << j))
                    out[i + j] = static_cast<int32_t>(point::PowScaled(static_cast<double>(in[j]) / top, k, top));
        }
    }
    detail::kRowKernelsSse2.powScaled(v + i, n - i, k, top, out + i);
}

// Works in place; x counts pixels, hence three bytes each in the offset.
void Gray24Wide(uint8_t *p, int32_t n, const int32_t *w) {
    const int32_t x = GrayBlocks<ColourOps256>(p, n, w);
    detail::kRowKernelsSse2.gray24(p + 3 * x, n - x, w);
}
#endif

// Symmetric16 declines before writing anything, when half exceeds 64 or the sums might not fit the
// divider's 16-bit range, so the SSE2 kernel can still do the whole row.
template <class S, class T>
void SymmetricStrided8(const S *base, int32_t step, T *out, int32_t m, const uint16_t *w, int32_t half,
                       const Divider &div) {
    // Widened before multiplying, so that a long stride cannot overflow 32 bits.
    auto tap = [base, step](int32_t j) { return base + static_cast<ptrdiff_t>(j) * step; };
    if (!Symmetric16<S>(tap, out, m, w, half, div))
        detail::kRowKernelsSse2.symmetricStrided8(base, step, out, m, w, half, div);
}
void SymmetricRows8(const uint8_t *const *rows, uint8_t *out, int32_t m, const uint16_t *w, int32_t half,
                    const Divider &div) {
    auto tap = [rows](int32_t j) { return rows[j]; };
    if (!Symmetric16<uint8_t>(tap, out, m, w, half, div))
        detail::kRowKernelsSse2.symmetricRows8(rows, out, m, w, half, div);
}

// SymmetricWide declines, with out untouched, for half above 64, a weight above 32767, a weight
// sum above 65536 or weights that are all zero.
void SymmetricStrided16(const uint16_t *base, int32_t step, uint16_t *out, int32_t m, const uint16_t *w, int32_t half,
                        const Divider &div) {
    auto tap = [base, step](int32_t j) { return base + static_cast<ptrdiff_t>(j) * step; };
    if (!SymmetricWide(tap, out, m, w, half, div))
        detail::kRowKernelsSse2.symmetricStrided16(base, step, out, m, w, half, div);
}
void SymmetricRows16(const uint16_t *const *rows, uint16_t *out, int32_t m, const uint16_t *w, int32_t half,
                     const Divider &div) {
    auto tap = [rows](int32_t j) { return rows[j]; };
    if (!SymmetricWide(tap, out, m, w, half, div)) detail::kRowKernelsSse2.symmetricRows16(rows, out, m, w, half, div);
}

}  // namespace

}  // namespace zzv
#undef ZZV_LEVEL_KERNELS
#elif defined(ZZV_LEVEL_FILL)
namespace zzv {

// Replaces the entries named here and leaves the others as the caller set them. The kernels have
// internal linkage, so this must be compiled in the same translation unit, after them.
void detail::ZZV_LEVEL_FILL(RowKernelTable &t) {
    // The strided source holds 16-bit elements, but the overflow bound in Symmetric16 assumes
    // values of at most 255.
    t.symmetricStrided8 = SymmetricStrided8<uint16_t, uint8_t>;
    t.symmetricRows8 = SymmetricRows8;
    t.symmetricStrided16 = SymmetricStrided16;
    t.symmetricRows16 = SymmetricRows16;
    t.extremesStep8 = ExtremesStepVec<uint8_t>;
    t.extremesStep16 = ExtremesStepVec<uint16_t>;
    t.extremeOfRows8 = ExtremeOfRowsAny<uint8_t>;
    t.extremeOfRows16 = ExtremeOfRowsAny<uint16_t>;
    t.ringExtremes8 = RingExtremesAny<uint8_t>;
    t.ringExtremes16 = RingExtremesAny<uint16_t>;
    t.suffixExtremes8 = SuffixExtremesAny<uint8_t>;
    t.suffixExtremes16 = SuffixExtremesAny<uint16_t>;
    t.spanExtremes8 = SpanExtremesAny<uint8_t>;
    t.spanExtremes16 = SpanExtremesAny<uint16_t>;
    t.prefixSums8 = PrefixSums32Vec<uint8_t>;
    t.prefixSums16 = PrefixSums32Vec<uint16_t>;
    t.prefixSums32 = PrefixSums32Vec<uint32_t>;
    t.prefixSums8to16 = PrefixSums8to16Vec;
    t.slideDivide8 = SlideDivide8Vec;
    t.quotients16to8 = Quotients16to8Vec;
    t.slideDivide32to8 = SlideDivide32Vec<uint8_t, uint32_t>;
    t.slideDivide32to16 = SlideDivide32Vec<uint16_t, uint32_t>;
    // 16-bit entering and leaving rows, widened as they update 32-bit running sums.
    t.slideDivide16in32to8 = SlideDivide32Vec<uint8_t, uint16_t>;
    t.sharpen8 = Sharpen8Vec;
    t.sharpen16 = Sharpen16Vec;
    t.combine8 = CombineVecAny<uint8_t>;
    t.combine16 = CombineVecAny<uint16_t>;
    t.xor8 = Xor8Vec;
    t.xor16 = Xor16Vec;
    t.edgeTerms8 = EdgeTerms8Vec;
    t.edgeTerms16 = EdgeTerms16Vec;
    t.edgeResult8 = EdgeResult8Vec;
    t.edgeResult16 = EdgeResult16Vec;
    t.edgeMask8 = EdgeMaskVec<uint8_t>;
    t.edgeMask16 = EdgeMaskVec<uint16_t>;
    t.rgbToYuv = RgbToYuvWide;
    t.yuvToRgb = YuvToRgbWide;
#if ZZV_VEC_LEVEL == 256
    // These four exist just at the 256 level; at SSE4.1 the table keeps its earlier entries.
    t.separate24 = Separate24Wide;
    t.gray24 = Gray24Wide;
    t.randomBelow = RandomBelowWide;
    t.powScaled = PowScaledWide;
#endif
}

}  // namespace zzv
#undef ZZV_LEVEL_FILL
#endif
