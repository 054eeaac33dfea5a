/* The row kernels written once over a level's vector operations: each
   level's translation unit includes this inside its anonymous namespace,
   after the intrinsics of its level, and defines ZZV_VEC_LEVEL as 2 (SSE2),
   41 (SSE4.1) or 256 (AVX2). Every function here is inline or a template
   in that anonymous namespace, so no level's instructions reach another
   level's code; the vector operations are always inlined (no vector crosses
   a call, which matters for the i386 ABI). Every kernel leaves the samples
   its vectors do not reach to the scalar formula of its twin. */

#define ZZV_VEC_INLINE inline __attribute__((always_inline))

#if ZZV_VEC_LEVEL == 256
struct Ops {
    using V = __m256i;
    static constexpr int32_t kBytes = 32;
    static ZZV_VEC_INLINE V load(const void *p) { return _mm256_loadu_si256(static_cast<const __m256i *>(p)); }
    static ZZV_VEC_INLINE void store(void *p, V v) { _mm256_storeu_si256(static_cast<__m256i *>(p), v); }
    /* Bytes B ... B + 31 of a followed by b (0 <= B <= 32). */
    template <int32_t B>
    static ZZV_VEC_INLINE V shiftPair(V a, V b) {
        if constexpr (B == 0)
            return a;
        else if constexpr (B == 32)
            return b;
        else {
            const V t = _mm256_permute2x128_si256(a, b, 0x21);
            if constexpr (B == 16)
                return t;
            else if constexpr (B < 16)
                return _mm256_alignr_epi8(t, a, B);
            else
                return _mm256_alignr_epi8(b, t, B - 16);
        }
    }
    /* kBytes / 2 bytes widened to 16-bit lanes, and back with unsigned
       saturation. */
    static ZZV_VEC_INLINE V load8to16(const uint8_t *p) {
        return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    static ZZV_VEC_INLINE void store16to8(uint8_t *p, V v) {
        const V packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(packed));
    }
    static ZZV_VEC_INLINE V zero() { return _mm256_setzero_si256(); }
    static ZZV_VEC_INLINE V set16(int32_t x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
    static ZZV_VEC_INLINE V set32(int32_t x) { return _mm256_set1_epi32(x); }
    static ZZV_VEC_INLINE V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static ZZV_VEC_INLINE V sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static ZZV_VEC_INLINE V addsu16(V a, V b) { return _mm256_adds_epu16(a, b); }
    static ZZV_VEC_INLINE V mullo16(V a, V b) { return _mm256_mullo_epi16(a, b); }
    static ZZV_VEC_INLINE V mulhiu16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static ZZV_VEC_INLINE V mulhi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static ZZV_VEC_INLINE V srl16(V a, __m128i n) { return _mm256_srl_epi16(a, n); }
    static ZZV_VEC_INLINE V sra16(V a, int32_t n) { return _mm256_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZZV_VEC_INLINE V sll16(V a, int32_t n) { return _mm256_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZZV_VEC_INLINE V cmpgt16(V a, V b) { return _mm256_cmpgt_epi16(a, b); }
    static ZZV_VEC_INLINE V max16(V a, V b) { return _mm256_max_epi16(a, b); }
    static ZZV_VEC_INLINE V minu8(V a, V b) { return _mm256_min_epu8(a, b); }
    static ZZV_VEC_INLINE V maxu8(V a, V b) { return _mm256_max_epu8(a, b); }
    static ZZV_VEC_INLINE V minu16(V a, V b) { return _mm256_min_epu16(a, b); }
    static ZZV_VEC_INLINE V maxu16(V a, V b) { return _mm256_max_epu16(a, b); }
    static ZZV_VEC_INLINE V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static ZZV_VEC_INLINE V andnot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static ZZV_VEC_INLINE V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static ZZV_VEC_INLINE V xor_(V a, V b) { return _mm256_xor_si256(a, b); }
    static ZZV_VEC_INLINE V set8(int32_t x) { return _mm256_set1_epi8(static_cast<char>(x)); }
    static ZZV_VEC_INLINE V sub8(V a, V b) { return _mm256_sub_epi8(a, b); }
    static ZZV_VEC_INLINE V addsu8(V a, V b) { return _mm256_adds_epu8(a, b); }
    static ZZV_VEC_INLINE V subsu8(V a, V b) { return _mm256_subs_epu8(a, b); }
    static ZZV_VEC_INLINE V subsu16(V a, V b) { return _mm256_subs_epu16(a, b); }
    static ZZV_VEC_INLINE V avgu8(V a, V b) { return _mm256_avg_epu8(a, b); }
    static ZZV_VEC_INLINE V avgu16(V a, V b) { return _mm256_avg_epu16(a, b); }
    static ZZV_VEC_INLINE V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static ZZV_VEC_INLINE V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static ZZV_VEC_INLINE V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static ZZV_VEC_INLINE V sub32(V a, V b) { return _mm256_sub_epi32(a, b); }
    static ZZV_VEC_INLINE V sra32(V a, int32_t n) { return _mm256_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static ZZV_VEC_INLINE V cmpgt32(V a, V b) { return _mm256_cmpgt_epi32(a, b); }
    static ZZV_VEC_INLINE V srl32(V a, __m128i n) { return _mm256_srl_epi32(a, n); }
    static ZZV_VEC_INLINE V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static ZZV_VEC_INLINE V mulEven32(V a, V b) { return _mm256_mul_epu32(a, b); }
    static ZZV_VEC_INLINE V high32(V a) { return _mm256_srli_epi64(a, 32); }
    static ZZV_VEC_INLINE V highLanes() { return _mm256_set1_epi64x(static_cast<int64_t>(0xFFFFFFFF00000000ull)); }
    /* Running sums of the 16-bit (32-bit) lanes plus carry (every lane the
       sum so far); carry becomes the new total. The carry takes one add a
       vector: the vector's own total comes from its local sums. */
    static ZZV_VEC_INLINE V scan16(V x, V *carry) {
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 2));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi16(x, _mm256_slli_si256(x, 8));
        V t = _mm256_shufflehi_epi16(x, 0xFF);
        t = _mm256_unpackhi_epi64(t, t); /* each half's total */
        x = _mm256_add_epi16(x, _mm256_permute2x128_si256(t, t, 0x08));
        t = _mm256_unpackhi_epi64(_mm256_shufflehi_epi16(x, 0xFF), _mm256_shufflehi_epi16(x, 0xFF));
        const V out = _mm256_add_epi16(x, *carry);
        *carry = _mm256_add_epi16(*carry, _mm256_permute4x64_epi64(t, 0xFF));
        return out;
    }
    static ZZV_VEC_INLINE V scan32(V x, V *carry) {
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 4));
        x = _mm256_add_epi32(x, _mm256_slli_si256(x, 8));
        const V t = _mm256_shuffle_epi32(x, 0xFF);
        x = _mm256_add_epi32(x, _mm256_permute2x128_si256(t, t, 0x08));
        const V out = _mm256_add_epi32(x, *carry);
        *carry = _mm256_add_epi32(*carry, _mm256_permutevar8x32_epi32(x, _mm256_set1_epi32(7)));
        return out;
    }
    /* kBytes / 4 samples widened to 32-bit lanes. */
    static ZZV_VEC_INLINE V load8to32(const uint8_t *p) {
        return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
    }
    static ZZV_VEC_INLINE V load16to32(const uint16_t *p) {
        return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
    }
    /* 32-bit lanes clamped to 0 ... 65535 and packed in order with the
       16-bit lanes unpacked into lo and hi. */
    static ZZV_VEC_INLINE V packu32(V lo, V hi) { return _mm256_packus_epi32(lo, hi); }
    /* The same for lo and hi holding consecutive lanes. */
    static ZZV_VEC_INLINE V packu32Ordered(V lo, V hi) {
        return _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), 0xD8);
    }
    static ZZV_VEC_INLINE V srl64(V a, __m128i n) { return _mm256_srl_epi64(a, n); }
    static ZZV_VEC_INLINE V low32To64(V a) { return _mm256_slli_epi64(a, 32); }
};
#else
struct Ops {
    using V = __m128i;
    static constexpr int32_t kBytes = 16;
    static ZZV_VEC_INLINE V load(const void *p) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
    static ZZV_VEC_INLINE void store(void *p, V v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
    /* Bytes B ... B + 15 of a followed by b (0 <= B <= 16). */
    template <int32_t B>
    static ZZV_VEC_INLINE V shiftPair(V a, V b) {
        if constexpr (B == 0)
            return a;
        else if constexpr (B == 16)
            return b;
#if ZZV_VEC_LEVEL == 41
        else
            return _mm_alignr_epi8(b, a, B);
#else
        else
            return _mm_or_si128(_mm_srli_si128(a, B), _mm_slli_si128(b, 16 - B));
#endif
    }
    static ZZV_VEC_INLINE V load8to16(const uint8_t *p) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    }
    static ZZV_VEC_INLINE void store16to8(uint8_t *p, V v) {
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi16(v, v));
    }
    static ZZV_VEC_INLINE V zero() { return _mm_setzero_si128(); }
    static ZZV_VEC_INLINE V set16(int32_t x) { return _mm_set1_epi16(static_cast<int16_t>(x)); }
    static ZZV_VEC_INLINE V set32(int32_t x) { return _mm_set1_epi32(x); }
    static ZZV_VEC_INLINE V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static ZZV_VEC_INLINE V sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static ZZV_VEC_INLINE V addsu16(V a, V b) { return _mm_adds_epu16(a, b); }
    static ZZV_VEC_INLINE V mullo16(V a, V b) { return _mm_mullo_epi16(a, b); }
    static ZZV_VEC_INLINE V mulhiu16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static ZZV_VEC_INLINE V mulhi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static ZZV_VEC_INLINE V srl16(V a, __m128i n) { return _mm_srl_epi16(a, n); }
    static ZZV_VEC_INLINE V sra16(V a, int32_t n) { return _mm_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZZV_VEC_INLINE V sll16(V a, int32_t n) { return _mm_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    static ZZV_VEC_INLINE V cmpgt16(V a, V b) { return _mm_cmpgt_epi16(a, b); }
    static ZZV_VEC_INLINE V max16(V a, V b) { return _mm_max_epi16(a, b); }
    static ZZV_VEC_INLINE V minu8(V a, V b) { return _mm_min_epu8(a, b); }
    static ZZV_VEC_INLINE V maxu8(V a, V b) { return _mm_max_epu8(a, b); }
#if ZZV_VEC_LEVEL == 41
    static ZZV_VEC_INLINE V minu16(V a, V b) { return _mm_min_epu16(a, b); }
    static ZZV_VEC_INLINE V maxu16(V a, V b) { return _mm_max_epu16(a, b); }
#else
    /* a - (a -sat b) = min(a, b), b + (a -sat b) = max(a, b). */
    static ZZV_VEC_INLINE V minu16(V a, V b) { return _mm_sub_epi16(a, _mm_subs_epu16(a, b)); }
    static ZZV_VEC_INLINE V maxu16(V a, V b) { return _mm_add_epi16(b, _mm_subs_epu16(a, b)); }
#endif
    static ZZV_VEC_INLINE V and_(V a, V b) { return _mm_and_si128(a, b); }
    static ZZV_VEC_INLINE V andnot(V a, V b) { return _mm_andnot_si128(a, b); }
    static ZZV_VEC_INLINE V or_(V a, V b) { return _mm_or_si128(a, b); }
    static ZZV_VEC_INLINE V xor_(V a, V b) { return _mm_xor_si128(a, b); }
    static ZZV_VEC_INLINE V set8(int32_t x) { return _mm_set1_epi8(static_cast<char>(x)); }
    static ZZV_VEC_INLINE V sub8(V a, V b) { return _mm_sub_epi8(a, b); }
    static ZZV_VEC_INLINE V addsu8(V a, V b) { return _mm_adds_epu8(a, b); }
    static ZZV_VEC_INLINE V subsu8(V a, V b) { return _mm_subs_epu8(a, b); }
    static ZZV_VEC_INLINE V subsu16(V a, V b) { return _mm_subs_epu16(a, b); }
    static ZZV_VEC_INLINE V avgu8(V a, V b) { return _mm_avg_epu8(a, b); }
    static ZZV_VEC_INLINE V avgu16(V a, V b) { return _mm_avg_epu16(a, b); }
    static ZZV_VEC_INLINE V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static ZZV_VEC_INLINE V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static ZZV_VEC_INLINE V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static ZZV_VEC_INLINE V sub32(V a, V b) { return _mm_sub_epi32(a, b); }
    static ZZV_VEC_INLINE V sra32(V a, int32_t n) { return _mm_sra_epi32(a, _mm_cvtsi32_si128(n)); }
    static ZZV_VEC_INLINE V cmpgt32(V a, V b) { return _mm_cmpgt_epi32(a, b); }
    static ZZV_VEC_INLINE V srl32(V a, __m128i n) { return _mm_srl_epi32(a, n); }
    static ZZV_VEC_INLINE V madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    static ZZV_VEC_INLINE V mulEven32(V a, V b) { return _mm_mul_epu32(a, b); }
    static ZZV_VEC_INLINE V high32(V a) { return _mm_srli_epi64(a, 32); }
    static ZZV_VEC_INLINE V highLanes() { return _mm_set_epi32(-1, 0, -1, 0); }
    static ZZV_VEC_INLINE V scan16(V x, V *carry) {
        x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
        const V t = _mm_shufflehi_epi16(x, 0xFF);
        const V out = _mm_add_epi16(x, *carry);
        *carry = _mm_add_epi16(*carry, _mm_unpackhi_epi64(t, t));
        return out;
    }
    static ZZV_VEC_INLINE V scan32(V x, V *carry) {
        x = _mm_add_epi32(x, _mm_slli_si128(x, 4));
        x = _mm_add_epi32(x, _mm_slli_si128(x, 8));
        const V out = _mm_add_epi32(x, *carry);
        *carry = _mm_add_epi32(*carry, _mm_shuffle_epi32(x, 0xFF));
        return out;
    }
    static ZZV_VEC_INLINE V load8to32(const uint8_t *p) {
        int32_t bytes;
        __builtin_memcpy(&bytes, p, 4);
        const V v = _mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), _mm_setzero_si128());
        return _mm_unpacklo_epi16(v, _mm_setzero_si128());
    }
    static ZZV_VEC_INLINE V load16to32(const uint16_t *p) {
        return _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
    }
    static ZZV_VEC_INLINE V packu32Ordered(V lo, V hi) { return packu32(lo, hi); }
    static ZZV_VEC_INLINE V srl64(V a, __m128i n) { return _mm_srl_epi64(a, n); }
    static ZZV_VEC_INLINE V low32To64(V a) { return _mm_slli_epi64(a, 32); }
#if ZZV_VEC_LEVEL == 41
    static ZZV_VEC_INLINE V packu32(V lo, V hi) { return _mm_packus_epi32(lo, hi); }
#else
    static ZZV_VEC_INLINE V packu32(V lo, V hi) {
        /* Negative lanes to 0, lanes above 65535 to 65535, then packed as
           signed around 32768. */
        const V top = _mm_set1_epi32(65535), off = _mm_set1_epi32(32768);
        lo = _mm_andnot_si128(_mm_srai_epi32(lo, 31), lo);
        hi = _mm_andnot_si128(_mm_srai_epi32(hi, 31), hi);
        const V bigLo = _mm_cmpgt_epi32(lo, top), bigHi = _mm_cmpgt_epi32(hi, top);
        lo = _mm_or_si128(_mm_andnot_si128(bigLo, lo), _mm_and_si128(bigLo, top));
        hi = _mm_or_si128(_mm_andnot_si128(bigHi, hi), _mm_and_si128(bigHi, top));
        const V p = _mm_packs_epi32(_mm_sub_epi32(lo, off), _mm_sub_epi32(hi, off));
        return _mm_xor_si128(p, _mm_set1_epi16(static_cast<int16_t>(0x8000)));
    }
#endif
};
#endif

/* ---- Extremes of up to eight rows ---- */

template <class T, bool Max>
ZZV_VEC_INLINE typename Ops::V Pick(typename Ops::V a, typename Ops::V b) {
    if (sizeof(T) == 1) return Max ? Ops::maxu8(a, b) : Ops::minu8(a, b);
    return Max ? Ops::maxu16(a, b) : Ops::minu16(a, b);
}

template <class T, bool Max, int32_t Taps>
void ExtremeOfRowsFixed(const T *const *src, int32_t n, T *out) {
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    const T *rows[Taps];
    for (int32_t j = 0; j < Taps; ++j) rows[j] = src[j];
    int32_t k = 0;
    /* Two vectors a step: each row pointer (on the stack with more rows
       than registers) is loaded once for both. */
    for (; k + 2 * lanes <= n; k += 2 * lanes) {
        typename Ops::V v = Ops::load(rows[0] + k), w = Ops::load(rows[0] + k + lanes);
        for (int32_t j = 1; j < Taps; ++j) {
            v = Pick<T, Max>(v, Ops::load(rows[j] + k));
            w = Pick<T, Max>(w, Ops::load(rows[j] + k + lanes));
        }
        Ops::store(out + k, v);
        Ops::store(out + k + lanes, w);
    }
    for (; k + lanes <= n; k += lanes) {
        typename Ops::V v = Ops::load(rows[0] + k);
        for (int32_t j = 1; j < Taps; ++j) v = Pick<T, Max>(v, Ops::load(rows[j] + k));
        Ops::store(out + k, v);
    }
    if (k < n && n >= lanes) {
        /* The last vector overlaps the ones before: an extreme taken again
           with out as one of its rows is the same extreme. */
        k = n - lanes;
        typename Ops::V v = Ops::load(rows[0] + k);
        for (int32_t j = 1; j < Taps; ++j) v = Pick<T, Max>(v, Ops::load(rows[j] + k));
        Ops::store(out + k, v);
        return;
    }
    ExtremeOfRowsTail<T, Max>(src, Taps, k, n, out);
}

template <class T, bool Max>
void ExtremeOfRowsVec(const T *const *src, int32_t taps, int32_t n, T *out) {
    switch (taps) {
    case 1: return ExtremeOfRowsFixed<T, Max, 1>(src, n, out);
    case 2: return ExtremeOfRowsFixed<T, Max, 2>(src, n, out);
    case 3: return ExtremeOfRowsFixed<T, Max, 3>(src, n, out);
    case 4: return ExtremeOfRowsFixed<T, Max, 4>(src, n, out);
    case 5: return ExtremeOfRowsFixed<T, Max, 5>(src, n, out);
    case 6: return ExtremeOfRowsFixed<T, Max, 6>(src, n, out);
    case 7: return ExtremeOfRowsFixed<T, Max, 7>(src, n, out);
    default: return ExtremeOfRowsFixed<T, Max, 8>(src, n, out);
    }
}
/* One doubling step of the window extremes (extremesStep8/16); every
   vector is loaded before it is stored, so the step runs in place. */
template <class T>
void ExtremesStepVec(const T *loSrc, const T *hiSrc, int32_t offset, int32_t n, T *lo, T *hi) {
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        const typename Ops::V a = Ops::load(loSrc + k), b = Ops::load(loSrc + k + offset);
        const typename Ops::V c = Ops::load(hiSrc + k), d = Ops::load(hiSrc + k + offset);
        Ops::store(lo + k, Pick<T, false>(a, b));
        Ops::store(hi + k, Pick<T, true>(c, d));
    }
    for (; k < n; ++k) {
        const T a = loSrc[k], b = loSrc[k + offset], c = hiSrc[k], d = hiSrc[k + offset];
        lo[k] = a < b ? a : b;
        hi[k] = c > d ? c : d;
    }
}

template <class T>
void ExtremeOfRowsAny(const T *const *src, int32_t taps, int32_t n, bool maximum, T *out) {
    if (maximum)
        ExtremeOfRowsVec<T, true>(src, taps, n, out);
    else
        ExtremeOfRowsVec<T, false>(src, taps, n, out);
}

template <class T, bool Max, int32_t Taps, bool First>
ZZV_VEC_INLINE void RingExtremesAt(const T *const *rows, int32_t k, T *row, T *running, const T *suffix, T *out) {
    typename Ops::V v = Ops::load(rows[0] + k);
    for (int32_t j = 1; j < Taps; ++j) v = Pick<T, Max>(v, Ops::load(rows[j] + k));
    Ops::store(row + k, v);
    if (!First) v = Pick<T, Max>(v, Ops::load(running + k));
    Ops::store(running + k, v);
    Ops::store(out + k, Pick<T, Max>(v, Ops::load(suffix + k)));
}
template <class T, bool Max, int32_t Taps, bool First>
ZZV_VEC_INLINE void RingExtremesAt2(const T *const *rows, int32_t k, T *row, T *running, const T *suffix, T *out) {
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    typename Ops::V v = Ops::load(rows[0] + k), w = Ops::load(rows[0] + k + lanes);
    for (int32_t j = 1; j < Taps; ++j) {
        v = Pick<T, Max>(v, Ops::load(rows[j] + k));
        w = Pick<T, Max>(w, Ops::load(rows[j] + k + lanes));
    }
    Ops::store(row + k, v);
    Ops::store(row + k + lanes, w);
    if (!First) {
        v = Pick<T, Max>(v, Ops::load(running + k));
        w = Pick<T, Max>(w, Ops::load(running + k + lanes));
    }
    Ops::store(running + k, v);
    Ops::store(running + k + lanes, w);
    Ops::store(out + k, Pick<T, Max>(v, Ops::load(suffix + k)));
    Ops::store(out + k + lanes, Pick<T, Max>(w, Ops::load(suffix + k + lanes)));
}
template <class T, bool Max, int32_t Taps, bool First>
void RingExtremesFixed(const T *const *src, int32_t n, T *row, T *running, const T *suffix, T *out) {
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    const T *rows[Taps];
    for (int32_t j = 0; j < Taps; ++j) rows[j] = src[j];
    int32_t k = 0;
    for (; k + 2 * lanes <= n; k += 2 * lanes) RingExtremesAt2<T, Max, Taps, First>(rows, k, row, running, suffix, out);
    for (; k + lanes <= n; k += lanes) RingExtremesAt<T, Max, Taps, First>(rows, k, row, running, suffix, out);
    if (k < n && n >= lanes) {
        /* The last vector overlaps the ones before: every value it stores
           again comes out the same. */
        RingExtremesAt<T, Max, Taps, First>(rows, n - lanes, row, running, suffix, out);
        return;
    }
    RingExtremesTail<T, Max>(src, Taps, k, n, First, row, running, suffix, out);
}

template <class T, bool Max, bool First>
void RingExtremesVec(const T *const *src, int32_t taps, int32_t n, T *row, T *running, const T *suffix, T *out) {
    switch (taps) {
    case 1: return RingExtremesFixed<T, Max, 1, First>(src, n, row, running, suffix, out);
    case 2: return RingExtremesFixed<T, Max, 2, First>(src, n, row, running, suffix, out);
    case 3: return RingExtremesFixed<T, Max, 3, First>(src, n, row, running, suffix, out);
    default: return RingExtremesFixed<T, Max, 4, First>(src, n, row, running, suffix, out);
    }
}
template <class T>
void RingExtremesAny(const T *const *src, int32_t taps, int32_t n, bool maximum, bool first, T *row, T *running,
                     const T *suffix, T *out) {
    if (maximum)
        first ? RingExtremesVec<T, true, true>(src, taps, n, row, running, suffix, out)
              : RingExtremesVec<T, true, false>(src, taps, n, row, running, suffix, out);
    else
        first ? RingExtremesVec<T, false, true>(src, taps, n, row, running, suffix, out)
              : RingExtremesVec<T, false, false>(src, taps, n, row, running, suffix, out);
}

/* ---- Span extremes ---- */
template <int32_t N>
struct SpanTag {
    static constexpr int32_t value = N;
};
/* The windows of 4 pixels (C values apart) from p on. */
template <class T, bool Max, int32_t C>
ZZV_VEC_INLINE typename Ops::V SpanFirst(const T *p) {
    return Pick<T, Max>(Pick<T, Max>(Ops::load(p), Ops::load(p + C)),
                        Pick<T, Max>(Ops::load(p + 2 * C), Ops::load(p + 3 * C)));
}
/* Windows doubled: a's with the ones Shift bytes on (from a, then b). */
template <class T, bool Max, int32_t Shift>
ZZV_VEC_INLINE typename Ops::V SpanGrow(typename Ops::V a, typename Ops::V b) {
    return Pick<T, Max>(a, Ops::template shiftPair<Shift>(a, b));
}
/* out[k] = the extreme of src[k + i C] over i < 4 << Levels (C = Bpp /
   sizeof(T) values a pixel) for whole vectors from k = 0 on, while their
   reads stay within avail values; returns the first k not done. Windows of
   4 pixels from four loads, then each doubling in registers: the next
   vector's windows shifted in by shiftPair (a shift of at most a vector;
   the last of three up to two, Far), so that each level is one shuffle or
   two and a pick a vector, without a pass through memory. */
template <class T, bool Max, int32_t Bpp, int32_t Levels>
int32_t SpanRegs(const T *src, int32_t n, int32_t avail, T *out) {
    using V = typename Ops::V;
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    constexpr int32_t C = Bpp / static_cast<int32_t>(sizeof(T));
    /* The last doubling may reach into the vector after next (Far). */
    constexpr bool Far = Levels == 3 && 16 * Bpp > Ops::kBytes;
    static_assert(Levels >= 1 && Levels <= 3 && (Far ? 8 * Bpp : (2 << Levels) * Bpp) <= Ops::kBytes &&
                      (Levels < 3 || 16 * Bpp <= 2 * Ops::kBytes),
                  "shift beyond a vector");
    /* The output vector at k takes first-span vectors k ... k + Levels
       lanes (one more when Far). */
    const int32_t reach = (Levels + (Far ? 2 : 1)) * lanes + 3 * C;
    int32_t k = 0;
    if (n < lanes || avail < reach) return 0;
    if constexpr (Levels == 1) {
        V f = SpanFirst<T, Max, C>(src + 0);
        for (; k + lanes <= n && k + reach <= avail; k += lanes) {
            const V g = SpanFirst<T, Max, C>(src + k + lanes);
            Ops::store(out + k, SpanGrow<T, Max, 4 * Bpp>(f, g));
            f = g;
        }
    } else if constexpr (Levels == 2) {
        V f = SpanFirst<T, Max, C>(src + lanes);
        V s = SpanGrow<T, Max, 4 * Bpp>(SpanFirst<T, Max, C>(src + 0), f);
        for (; k + lanes <= n && k + reach <= avail; k += lanes) {
            const V g = SpanFirst<T, Max, C>(src + k + 2 * lanes);
            const V t = SpanGrow<T, Max, 4 * Bpp>(f, g);
            Ops::store(out + k, SpanGrow<T, Max, 8 * Bpp>(s, t));
            f = g;
            s = t;
        }
    } else if constexpr (Far) {
        /* u, v: the 16-pixel windows at k and k + lanes. */
        const V f0 = SpanFirst<T, Max, C>(src + 0), f1 = SpanFirst<T, Max, C>(src + lanes);
        const V f2 = SpanFirst<T, Max, C>(src + 2 * lanes);
        V f = SpanFirst<T, Max, C>(src + 3 * lanes);
        const V s1 = SpanGrow<T, Max, 4 * Bpp>(f1, f2);
        V s = SpanGrow<T, Max, 4 * Bpp>(f2, f);
        V u = SpanGrow<T, Max, 8 * Bpp>(SpanGrow<T, Max, 4 * Bpp>(f0, f1), s1);
        V v = SpanGrow<T, Max, 8 * Bpp>(s1, s);
        for (; k + lanes <= n && k + reach <= avail; k += lanes) {
            const V g = SpanFirst<T, Max, C>(src + k + 4 * lanes);
            const V t = SpanGrow<T, Max, 4 * Bpp>(f, g);
            const V w = SpanGrow<T, Max, 8 * Bpp>(s, t);
            Ops::store(out + k, Pick<T, Max>(u, Ops::template shiftPair<16 * Bpp - Ops::kBytes>(v, w)));
            f = g;
            s = t;
            u = v;
            v = w;
        }
    } else {
        const V f0 = SpanFirst<T, Max, C>(src + 0), f1 = SpanFirst<T, Max, C>(src + lanes);
        V f = SpanFirst<T, Max, C>(src + 2 * lanes);
        V s = SpanGrow<T, Max, 4 * Bpp>(f1, f);
        V u = SpanGrow<T, Max, 8 * Bpp>(SpanGrow<T, Max, 4 * Bpp>(f0, f1), s);
        for (; k + lanes <= n && k + reach <= avail; k += lanes) {
            const V g = SpanFirst<T, Max, C>(src + k + 3 * lanes);
            const V t = SpanGrow<T, Max, 4 * Bpp>(f, g);
            const V w = SpanGrow<T, Max, 8 * Bpp>(s, t);
            Ops::store(out + k, SpanGrow<T, Max, 16 * Bpp>(u, w));
            f = g;
            s = t;
            u = w;
        }
    }
    return k;
}

/* spanExtremes (see RowKernelTable): the doublings a level can take in
   registers (pixels of 1 to 3 bytes, shifts as SpanRegs allows), the rest
   as in-place passes over the windows of the last of them. */
template <class T, bool Max>
void SpanExtremesVec(const T *src, int32_t n, int32_t comps, int32_t span, T *out) {
    using V = typename Ops::V;
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    const int32_t bpp = comps * static_cast<int32_t>(sizeof(T));
    int32_t levels = span >= 32 ? 3 : (span >= 16 ? 2 : 1);
    if (bpp > 3) levels = 0;
    /* The last doubling of three may shift by up to two vectors. */
    while (levels > 0 &&
           (levels == 3 ? 8 * bpp > Ops::kBytes || 16 * bpp > 2 * Ops::kBytes : (2 << levels) * bpp > Ops::kBytes))
        --levels;
    const int32_t inner = 4 << levels;
    /* Windows of `inner` pixels for n + (span - inner) comps values. */
    const int32_t count = n + (span - inner) * comps;
    const int32_t avail = count + (inner - 1) * comps;
    int32_t k = 0;
    auto regs = [&](auto bppTag, auto levelsTag, const T *from, int32_t values, int32_t reads, T *to) {
        constexpr int32_t B = decltype(bppTag)::value, L = decltype(levelsTag)::value;
        if constexpr (B % static_cast<int32_t>(sizeof(T)) == 0 &&
                      (L == 3 ? 8 * B <= Ops::kBytes && 16 * B <= 2 * Ops::kBytes : (2 << L) * B <= Ops::kBytes))
            return SpanRegs<T, Max, B, L>(from, values, reads, to);
        return 0;
    };
    auto pipeline = [&](const T *from, int32_t values, int32_t reads, T *to) {
        using I1 = SpanTag<1>;
        using I2 = SpanTag<2>;
        using I3 = SpanTag<3>;
        if (bpp == 1)
            return levels == 1 ? regs(I1(), I1(), from, values, reads, to)
                               : (levels == 2 ? regs(I1(), I2(), from, values, reads, to)
                                              : regs(I1(), I3(), from, values, reads, to));
        if (bpp == 2)
            return levels == 1 ? regs(I2(), I1(), from, values, reads, to)
                               : (levels == 2 ? regs(I2(), I2(), from, values, reads, to)
                                              : regs(I2(), I3(), from, values, reads, to));
        return levels == 1 ? regs(I3(), I1(), from, values, reads, to)
                           : (levels == 2 ? regs(I3(), I2(), from, values, reads, to)
                                          : regs(I3(), I3(), from, values, reads, to));
    };
    if (levels > 0) {
        /* Stores on whole vectors: a first vector at 0 (overlapping the
           next), then from the first aligned value on. */
        const int32_t skew = static_cast<int32_t>((0u - reinterpret_cast<uintptr_t>(out)) % Ops::kBytes / sizeof(T));
        if (skew > 0 && pipeline(src, lanes, avail, out) == lanes) k = skew;
        k += pipeline(src + k, count - k, avail - k, out + k);
        if (k < count) {
            /* The end, whose pipeline would read past the row: its values
               copied into a block with room to read on (the values beyond
               reach only windows past count), whole vectors out of it. */
            constexpr int32_t kBlock = 1024 / static_cast<int32_t>(sizeof(T));
            alignas(32) T in[kBlock], res[kBlock];
            const int32_t have = avail - k;
            const int32_t whole = (count - k + lanes - 1) / lanes * lanes;
            /* The most any level's pipeline reads past its last vector. */
            const int32_t reads = whole + 5 * lanes + 3 * comps;
            /* Copies in vectors (a few of them; the last overlapping). */
            auto copy = [](T *to, const T *from, int32_t values) {
                if (values < lanes) {
                    for (int32_t i = 0; i < values; ++i) to[i] = from[i];
                    return;
                }
                for (int32_t i = 0; i + lanes <= values; i += lanes) Ops::store(to + i, Ops::load(from + i));
                Ops::store(to + values - lanes, Ops::load(from + values - lanes));
            };
            copy(in, src + k, have);
            for (int32_t i = have; i < reads; i += lanes) Ops::store(in + i, Ops::zero());
            pipeline(in, whole, reads, res);
            copy(out + k, res, count - k);
            k = count;
        }
    }
    /* The rest straight from the row, a load for each pixel of the window;
       the last vector overlapping the ones before. */
    auto direct = [&](int32_t at) {
        V v = Ops::load(src + at);
        for (int32_t i = 1; i < inner; ++i) v = Pick<T, Max>(v, Ops::load(src + at + i * comps));
        Ops::store(out + at, v);
    };
    for (; k + lanes <= count; k += lanes) direct(k);
    if (k < count) {
        if (count >= lanes)
            direct(count - lanes);
        else
            SpanExtremesTail<T, Max>(src, k, count, comps, inner, out);
    }
    /* Doublings beyond the registers, in place (each vector loaded before
       the ones it overwrites). */
    for (int32_t s = inner; s < span; s *= 2) {
        const int32_t m = n + (span - 2 * s) * comps, off = s * comps;
        int32_t j = 0;
        for (; j + lanes <= m; j += lanes)
            Ops::store(out + j, Pick<T, Max>(Ops::load(out + j), Ops::load(out + j + off)));
        for (; j < m; ++j) {
            const T a = out[j], b = out[j + off];
            out[j] = Max ? (a > b ? a : b) : (a < b ? a : b);
        }
    }
}
template <class T>
void SpanExtremesAny(const T *src, int32_t n, int32_t comps, int32_t span, bool maximum, T *out) {
    if (maximum)
        SpanExtremesVec<T, true>(src, n, comps, span, out);
    else
        SpanExtremesVec<T, false>(src, n, comps, span, out);
}

/* Column strips of two vectors (then of one), each carried from the last
   row up in registers: every row is loaded and stored once. */
template <class T, bool Max>
void SuffixExtremesVec(T *rows, int32_t pitch, int32_t count, int32_t n) {
    constexpr int32_t lanes = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    if (count < 2) return;
    if (n < lanes) return SuffixExtremesTail<T, Max>(rows, pitch, count, 0, n);
    T *const last = rows + static_cast<ptrdiff_t>(count - 1) * pitch;
    int32_t k = 0;
    for (; k + 2 * lanes <= n; k += 2 * lanes) {
        typename Ops::V v = Ops::load(last + k), w = Ops::load(last + k + lanes);
        T *r = last;
        for (int32_t i = count - 1; i > 0; --i) {
            r -= pitch;
            v = Pick<T, Max>(v, Ops::load(r + k));
            w = Pick<T, Max>(w, Ops::load(r + k + lanes));
            Ops::store(r + k, v);
            Ops::store(r + k + lanes, w);
        }
    }
    for (; k < n; k += lanes) {
        /* The last strip may overlap the ones before: rows that already hold
           their extremes give the same again. */
        const int32_t at = k + lanes <= n ? k : n - lanes;
        typename Ops::V v = Ops::load(last + at);
        T *r = last;
        for (int32_t i = count - 1; i > 0; --i) {
            r -= pitch;
            v = Pick<T, Max>(v, Ops::load(r + at));
            Ops::store(r + at, v);
        }
    }
}
template <class T>
void SuffixExtremesAny(T *rows, int32_t pitch, int32_t count, int32_t n, bool maximum) {
    if (maximum)
        SuffixExtremesVec<T, true>(rows, pitch, count, n);
    else
        SuffixExtremesVec<T, false>(rows, pitch, count, n);
}

/* Samples widened to 16-bit lanes. (No lambda returns a vector: lambdas
   do not take the target pragma.) */
ZZV_VEC_INLINE typename Ops::V LoadWide(const uint8_t *p) { return Ops::load8to16(p); }
ZZV_VEC_INLINE typename Ops::V LoadWide(const uint16_t *p) { return Ops::load(p); }

/* The vector steps of Symmetric16 over n side pairs (Pairs of them when
   it is not -1: unrolled, the weights held in registers); returns where
   they stopped. */
template <int32_t Pairs, class S>
int32_t Symmetric16Steps(const S *centre, const S *const *near, const S *const *far, const int32_t *weight, int32_t n,
                         uint8_t *__restrict out, int32_t m, uint32_t wCentre, const Divider &div) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    constexpr int32_t kept = Pairs < 0 ? 1 : (Pairs == 0 ? 1 : Pairs);
    typename Ops::V wv[kept];
    const S *nr[kept], *fr[kept];
    if (Pairs > 0)
        for (int32_t p = 0; p < Pairs; ++p) {
            wv[p] = Ops::set16(weight[p]);
            nr[p] = near[p];
            fr[p] = far[p];
        }
    const typename Ops::V wc = Ops::set16(static_cast<int32_t>(wCentre));
    const typename Ops::V mul = Ops::set16(static_cast<int32_t>(div.m16));
    const typename Ops::V inc = Ops::set16(static_cast<int32_t>(div.inc16));
    const __m128i pre = _mm_cvtsi32_si128(div.pre16), post = _mm_cvtsi32_si128(div.post16);
    int32_t i = 0;
    for (; i + lanes <= m; i += lanes) {
        typename Ops::V acc = Ops::mullo16(LoadWide(centre + i), wc);
        if (Pairs >= 0) {
            for (int32_t p = 0; p < Pairs; ++p)
                acc = Ops::add16(acc, Ops::mullo16(Ops::add16(LoadWide(nr[p] + i), LoadWide(fr[p] + i)), wv[p]));
        } else {
            for (int32_t p = 0; p < n; ++p) {
                const typename Ops::V s = Ops::add16(LoadWide(near[p] + i), LoadWide(far[p] + i));
                acc = Ops::add16(acc, Ops::mullo16(s, Ops::set16(weight[p])));
            }
        }
        Ops::store16to8(out + i, Ops::srl16(Ops::mulhiu16(Ops::addsu16(Ops::srl16(acc, pre), inc), mul), post));
    }
    return i;
}

/* ---- 8-bit symmetric sums in 16-bit lanes ----
   When 255 times the weights' sum fits 16 bits, every sum does: pmullw and
   paddw, and the quotient from one multiply-high (Divider::allow16, checked
   exact over every dividend). Returns false when the mask or the divider
   does not qualify (nothing written). */
template <class S, class Tap>
bool Symmetric16(Tap tap, uint8_t *__restrict out, int32_t m, const uint16_t *w, int32_t half, const Divider &div) {
    constexpr int32_t kMaxSides = 64;
    if (half > kMaxSides || div.range16 == 0) return false;
    uint32_t total = w[half];
    for (int32_t k = 0; k < half; ++k) total += 2u * w[k];
    if (total * 255u > div.range16) return false;
    const S *near[kMaxSides], *far[kMaxSides];
    int32_t weight[kMaxSides];
    int32_t n = 0;
    for (int32_t k = 0; k < half; ++k) {
        if (w[k] == 0) continue;
        near[n] = tap(k);
        far[n] = tap(2 * half - k);
        weight[n++] = w[k];
    }
    const S *centre = tap(half);
    int32_t i = 0;
    switch (n) {
    case 0: i = Symmetric16Steps<0>(centre, near, far, weight, n, out, m, w[half], div); break;
    case 1: i = Symmetric16Steps<1>(centre, near, far, weight, n, out, m, w[half], div); break;
    case 2: i = Symmetric16Steps<2>(centre, near, far, weight, n, out, m, w[half], div); break;
    case 3: i = Symmetric16Steps<3>(centre, near, far, weight, n, out, m, w[half], div); break;
    case 4: i = Symmetric16Steps<4>(centre, near, far, weight, n, out, m, w[half], div); break;
    case 5: i = Symmetric16Steps<5>(centre, near, far, weight, n, out, m, w[half], div); break;
    case 6: i = Symmetric16Steps<6>(centre, near, far, weight, n, out, m, w[half], div); break;
    default: i = Symmetric16Steps<-1>(centre, near, far, weight, n, out, m, w[half], div); break;
    }
    for (; i < m; ++i) {
        uint32_t acc = uint32_t{w[half]} * centre[i];
        for (int32_t p = 0; p < n; ++p) acc += static_cast<uint32_t>(weight[p]) * (uint32_t{near[p][i]} + far[p][i]);
        out[i] = static_cast<uint8_t>(div.quotient16(acc));
    }
    return true;
}

/* ---- 16-bit symmetric sums in 32-bit lanes ----
   Samples biased to signed (v - 32768), two taps a step with pmaddwd
   (exact while the weights stay below 2^15), the bias added back once:
   32768 times the weights' sum, which is at most 65536, so the sums agree
   with the twin's modulo 2^32 (and are below 2^32). Returns false when the
   mask does not qualify (nothing written). */
ZZV_VEC_INLINE typename Ops::V DivideSums32(typename Ops::V x, typename Ops::V mul, __m128i s1, __m128i s2) {
    const typename Ops::V even = Ops::high32(Ops::mulEven32(x, mul));
    const typename Ops::V odd = Ops::and_(Ops::mulEven32(Ops::high32(x), mul), Ops::highLanes());
    const typename Ops::V t = Ops::or_(even, odd);
    return Ops::srl32(Ops::add32(t, Ops::srl32(Ops::sub32(x, t), s1)), s2);
}

template <class Tap>
bool SymmetricWide(Tap tap, uint16_t *__restrict out, int32_t m, const uint16_t *w, int32_t half, const Divider &div) {
    constexpr int32_t kMaxTaps = 130;
    if (half > 64) return false;
    uint32_t total = 0;
    const uint16_t *taps[kMaxTaps];
    int32_t weight[kMaxTaps];
    int32_t n = 0;
    for (int32_t j = 0; j <= 2 * half; ++j) {
        if (w[j] == 0) continue;
        if (w[j] > 32767) return false;
        total += w[j];
        taps[n] = tap(j);
        weight[n++] = w[j];
    }
    if (total > 65536 || n == 0) return false;
    if (n & 1) { /* an even count: a zero-weight partner for the last */
        taps[n] = taps[n - 1];
        weight[n++] = 0;
    }
    const int32_t steps = n / 2;
    constexpr int32_t lanes = Ops::kBytes / 2;
    const typename Ops::V bias = Ops::set16(-32768);
    const typename Ops::V back = Ops::set32(static_cast<int32_t>(total * 32768u));
    const typename Ops::V mul = Ops::set32(static_cast<int32_t>(div.m));
    const __m128i s1 = _mm_cvtsi32_si128(div.shift1), s2 = _mm_cvtsi32_si128(div.shift2);
    int32_t i = 0;
    for (; i + lanes <= m; i += lanes) {
        typename Ops::V lo = back, hi = back;
        for (int32_t p = 0; p < steps; ++p) {
            const typename Ops::V wv = Ops::set32(weight[2 * p] | (weight[2 * p + 1] << 16));
            const typename Ops::V a = Ops::xor_(Ops::load(taps[2 * p] + i), bias);
            const typename Ops::V b = Ops::xor_(Ops::load(taps[2 * p + 1] + i), bias);
            lo = Ops::add32(lo, Ops::madd16(Ops::unpacklo16(a, b), wv));
            hi = Ops::add32(hi, Ops::madd16(Ops::unpackhi16(a, b), wv));
        }
        Ops::store(out + i, Ops::packu32(DivideSums32(lo, mul, s1, s2), DivideSums32(hi, mul, s1, s2)));
    }
    for (; i < m; ++i) {
        uint32_t acc = 0;
        for (int32_t p = 0; p < n; ++p) acc += static_cast<uint32_t>(weight[p]) * taps[p][i];
        const uint32_t q = div(acc);
        out[i] = static_cast<uint16_t>(q > 65535 ? 65535 : q);
    }
    return true;
}

/* ---- Box sums in 16 bits ---- */

/* Eight values of three interleaved components, P(j) = x(j) + P(j - 3):
   the vector's own sums (lanes back 3 and 6), then the previous vector's
   last three sums (lanes 5 6 7 5 6 7 5 6 of prev). */
ZZV_VEC_INLINE __m128i Scan8Stride3(__m128i x, __m128i *prev) {
    x = _mm_add_epi16(x, _mm_slli_si128(x, 6));
    x = _mm_add_epi16(x, _mm_slli_si128(x, 12));
    const __m128i a = _mm_shufflehi_epi16(*prev, _MM_SHUFFLE(1, 3, 2, 1));
    const __m128i b = _mm_shufflehi_epi16(*prev, _MM_SHUFFLE(2, 1, 3, 2));
    x = _mm_add_epi16(x, _mm_unpackhi_epi64(a, b));
    *prev = x;
    return x;
}

/* One component in registers, three in 128-bit registers; others as the
   twin does. */
void PrefixSums8to16Vec(const uint8_t *__restrict src, int32_t values, int32_t comps, uint16_t *__restrict prefix) {
    for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
    int32_t k = 0;
    if (comps == 1) {
        constexpr int32_t lanes = Ops::kBytes / 2;
        typename Ops::V carry = Ops::zero();
        for (; k + lanes <= values; k += lanes)
            Ops::store(prefix + k + 1, Ops::scan16(Ops::load8to16(src + k), &carry));
    } else if (comps == 3) {
        __m128i prev = _mm_setzero_si128();
        for (; k + 8 <= values; k += 8) {
            const __m128i x =
                _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(src + k)), _mm_setzero_si128());
            _mm_storeu_si128(reinterpret_cast<__m128i *>(prefix + k + 3), Scan8Stride3(x, &prev));
        }
    }
    for (; k < values; ++k) prefix[k + comps] = static_cast<uint16_t>(prefix[k] + src[k]);
}

/* 32-bit running sums of one component; the SSE2 kernels (three
   components in registers) for the others. */
ZZV_VEC_INLINE typename Ops::V LoadTo32(const uint8_t *p) { return Ops::load8to32(p); }
ZZV_VEC_INLINE typename Ops::V LoadTo32(const uint16_t *p) { return Ops::load16to32(p); }
ZZV_VEC_INLINE typename Ops::V LoadTo32(const uint32_t *p) { return Ops::load(p); }
template <class T>
void PrefixSums32Vec(const T *__restrict src, int32_t values, int32_t comps, uint32_t *__restrict prefix) {
    if (comps != 1) {
        if constexpr (sizeof(T) == 4) {
            for (int32_t c = 0; c < comps; ++c) prefix[c] = 0;
            for (int32_t k = 0; k < values; ++k) prefix[k + comps] = prefix[k] + src[k];
        } else if constexpr (sizeof(T) == 1)
            detail::kRowKernelsSse2.prefixSums8(src, values, comps, prefix);
        else
            detail::kRowKernelsSse2.prefixSums16(src, values, comps, prefix);
        return;
    }
    constexpr int32_t lanes = Ops::kBytes / 4;
    prefix[0] = 0;
    typename Ops::V carry = Ops::zero();
    int32_t k = 0;
    for (; k + 2 * lanes <= values; k += 2 * lanes) {
        Ops::store(prefix + k + 1, Ops::scan32(LoadTo32(src + k), &carry));
        Ops::store(prefix + k + 1 + lanes, Ops::scan32(LoadTo32(src + k + lanes), &carry));
    }
    for (; k < values; ++k) prefix[k + 1] = prefix[k] + src[k];
}

void SlideDivide8Vec(uint8_t *out, uint16_t *sums, const uint16_t *entering, const uint16_t *leaving, int32_t n,
                     const Divider &div) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    const typename Ops::V mul = Ops::set16(static_cast<int32_t>(div.m16));
    const typename Ops::V inc = Ops::set16(static_cast<int32_t>(div.inc16));
    const __m128i pre = _mm_cvtsi32_si128(div.pre16), post = _mm_cvtsi32_si128(div.post16);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        const typename Ops::V s =
            Ops::sub16(Ops::add16(Ops::load(sums + k), Ops::load(entering + k)), Ops::load(leaving + k));
        Ops::store(sums + k, s);
        Ops::store16to8(out + k, Ops::srl16(Ops::mulhiu16(Ops::addsu16(Ops::srl16(s, pre), inc), mul), post));
    }
    for (; k < n; ++k) {
        sums[k] = static_cast<uint16_t>(sums[k] + entering[k] - leaving[k]);
        out[k] = static_cast<uint8_t>(div.quotient16(sums[k]));
    }
}

void Quotients16to8Vec(const uint16_t *hi, const uint16_t *lo, int32_t n, const Divider &div, uint8_t *out) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    const typename Ops::V mul = Ops::set16(static_cast<int32_t>(div.m16));
    const typename Ops::V inc = Ops::set16(static_cast<int32_t>(div.inc16));
    const __m128i pre = _mm_cvtsi32_si128(div.pre16), post = _mm_cvtsi32_si128(div.post16);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        const typename Ops::V s = Ops::sub16(Ops::load(hi + k), Ops::load(lo + k));
        Ops::store16to8(out + k, Ops::srl16(Ops::mulhiu16(Ops::addsu16(Ops::srl16(s, pre), inc), mul), post));
    }
    for (; k < n; ++k) out[k] = static_cast<uint8_t>(div.quotient16(static_cast<uint16_t>(hi[k] - lo[k])));
}

/* Four (eight) 32-bit sums below 2^31 divided as Divider::below31 does:
   (x m31) >> shift31 for the even and the odd lanes. */
ZZV_VEC_INLINE typename Ops::V DivideBelow31(typename Ops::V x, typename Ops::V mul, __m128i shift) {
    const typename Ops::V even = Ops::srl64(Ops::mulEven32(x, mul), shift);
    const typename Ops::V odd = Ops::srl64(Ops::mulEven32(Ops::high32(x), mul), shift);
    return Ops::or_(even, Ops::low32To64(odd));
}

/* quarter values of row sums S (32- or 16-bit) in 32-bit lanes. */
ZZV_VEC_INLINE typename Ops::V LoadSums(const uint32_t *p) { return Ops::load(p); }
ZZV_VEC_INLINE typename Ops::V LoadSums(const uint16_t *p) { return Ops::load16to32(p); }

template <class T, class S>
void SlideDivide32Vec(T *out, uint32_t *sums, const S *entering, const S *leaving, int32_t n, const Divider &div) {
    constexpr int32_t lanes = Ops::kBytes / 2; /* two vectors of sums a step */
    constexpr int32_t quarter = Ops::kBytes / 4;
    const typename Ops::V mul = Ops::set32(static_cast<int32_t>(div.m31));
    const __m128i shift = _mm_cvtsi32_si128(div.shift31);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) {
        typename Ops::V q[2];
        for (int32_t h = 0; h < 2; ++h) {
            const int32_t at = k + h * quarter;
            const typename Ops::V s =
                Ops::sub32(Ops::add32(Ops::load(sums + at), LoadSums(entering + at)), LoadSums(leaving + at));
            Ops::store(sums + at, s);
            q[h] = DivideBelow31(s, mul, shift);
        }
        const typename Ops::V packed = Ops::packu32Ordered(q[0], q[1]);
        if (sizeof(T) == 1)
            Ops::store16to8(reinterpret_cast<uint8_t *>(out + k), packed);
        else
            Ops::store(out + k, packed);
    }
    for (; k < n; ++k) {
        sums[k] = sums[k] + entering[k] - leaving[k];
        out[k] = static_cast<T>(div.below31(sums[k]));
    }
}

/* ---- Sharpening ---- */

/* 8-bit: d = o - b in 16-bit lanes, (d A) >> 9 as the multiply-high of
   d << 7 by A. */
void Sharpen8Vec(uint8_t *o, const uint8_t *b, int32_t n, const SharpenFixed &s) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    int32_t i = 0;
    if (s.shift == 9) {
        const typename Ops::V a = Ops::set16(s.a), t = Ops::set16(s.t), one = Ops::set16(1);
        const typename Ops::V gate = Ops::set16(s.dmin - 1), zero = Ops::zero();
        for (; i + lanes <= n; i += lanes) {
            const typename Ops::V ov = Ops::load8to16(o + i), bv = Ops::load8to16(b + i);
            const typename Ops::V d = Ops::sub16(ov, bv);
            const typename Ops::V y = Ops::mulhi16(Ops::sll16(d, 7), a);
            const typename Ops::V r = Ops::sra16(Ops::add16(y, one), 1);
            const typename Ops::V tv =
                Ops::sub16(Ops::and_(Ops::cmpgt16(d, zero), t), Ops::and_(Ops::cmpgt16(zero, d), t));
            const typename Ops::V v = Ops::sub16(Ops::add16(ov, r), tv);
            const typename Ops::V pass = Ops::cmpgt16(Ops::max16(d, Ops::sub16(zero, d)), gate);
            Ops::store16to8(o + i, Ops::or_(Ops::and_(pass, v), Ops::andnot(pass, ov)));
        }
    }
    for (; i < n; ++i) o[i] = static_cast<uint8_t>(SharpenFixedValue(o[i], b[i], s, 255));
}

/* Four (eight) 16-bit samples in 32-bit lanes, with their products by A:
   the sharpened values, and in *pass whether each is sharpened. */
ZZV_VEC_INLINE typename Ops::V Sharpen32(typename Ops::V ov, typename Ops::V bv, typename Ops::V oa, typename Ops::V ba,
                                         const SharpenFixed &s, typename Ops::V *pass) {
    const typename Ops::V zero = Ops::zero(), one = Ops::set32(1);
    const typename Ops::V d = Ops::sub32(ov, bv);
    const typename Ops::V y = Ops::sra32(Ops::sub32(oa, ba), s.shift);
    const typename Ops::V r = Ops::sra32(Ops::add32(y, one), 1);
    const typename Ops::V t = Ops::set32(s.t);
    const typename Ops::V tv = Ops::sub32(Ops::and_(Ops::cmpgt32(d, zero), t), Ops::and_(Ops::cmpgt32(zero, d), t));
    const typename Ops::V sign = Ops::sra32(d, 31);
    *pass = Ops::cmpgt32(Ops::sub32(Ops::xor_(d, sign), sign), Ops::set32(s.dmin - 1));
    return Ops::sub32(Ops::add32(ov, r), tv);
}

/* 16-bit: o A and b A from the 16 x 16-bit products (A < 2^15, so their
   difference d A fits signed 32 bits), the rest in 32-bit lanes. */
void Sharpen16Vec(uint16_t *o, const uint16_t *b, int32_t n, const SharpenFixed &s) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    const typename Ops::V a = Ops::set16(s.a), zero = Ops::zero(), one = Ops::set32(1);
    int32_t i = 0;
    for (; i + lanes <= n; i += lanes) {
        const typename Ops::V ov = Ops::load(o + i), bv = Ops::load(b + i);
        const typename Ops::V olo = Ops::mullo16(ov, a), ohi = Ops::mulhiu16(ov, a);
        const typename Ops::V blo = Ops::mullo16(bv, a), bhi = Ops::mulhiu16(bv, a);
        typename Ops::V passLo, passHi;
        const typename Ops::V lo = Sharpen32(Ops::unpacklo16(ov, zero), Ops::unpacklo16(bv, zero),
                                             Ops::unpacklo16(olo, ohi), Ops::unpacklo16(blo, bhi), s, &passLo);
        const typename Ops::V hi = Sharpen32(Ops::unpackhi16(ov, zero), Ops::unpackhi16(bv, zero),
                                             Ops::unpackhi16(olo, ohi), Ops::unpackhi16(blo, bhi), s, &passHi);
        const typename Ops::V v = Ops::packu32(lo, hi);
        /* The masks as 0 or 1 per 32-bit lane, packed and widened again. */
        const typename Ops::V pass = Ops::packu32(Ops::and_(passLo, one), Ops::and_(passHi, one));
        const typename Ops::V passMask = Ops::cmpgt16(pass, zero);
        Ops::store(o + i, Ops::or_(Ops::and_(passMask, v), Ops::andnot(passMask, ov)));
    }
    for (; i < n; ++i) o[i] = static_cast<uint16_t>(SharpenFixedValue(o[i], b[i], s, 65535));
}

/* ---- Two-row and flip kernels ---- */
/* The combine's operations (CombineOp) on one vector of 8-bit (Wide
   false) or 16-bit samples, exactly as the SSE2 level forms them. */
template <bool Wide, int32_t Op>
ZZV_VEC_INLINE typename Ops::V CombineVec(typename Ops::V d, typename Ops::V s) {
    switch (Op) {
    case kCombineAnd: return Ops::and_(d, s);
    case kCombineOr: return Ops::or_(d, s);
    case kCombineXor: return Ops::xor_(d, s);
    case kCombineSum: return Wide ? Ops::addsu16(d, s) : Ops::addsu8(d, s);
    case kCombineDstMinusSrc: return Wide ? Ops::subsu16(d, s) : Ops::subsu8(d, s);
    case kCombineSrcMinusDst: return Wide ? Ops::subsu16(s, d) : Ops::subsu8(s, d);
    /* avg rounds up: take the odd sums' half back down. */
    case kCombineMean:
        return Wide ? Ops::sub16(Ops::avgu16(d, s), Ops::and_(Ops::xor_(d, s), Ops::set16(1)))
                    : Ops::sub8(Ops::avgu8(d, s), Ops::and_(Ops::xor_(d, s), Ops::set8(1)));
    case kCombineMinimum: return Wide ? Ops::minu16(d, s) : Ops::minu8(d, s);
    case kCombineMaximum: return Wide ? Ops::maxu16(d, s) : Ops::maxu8(d, s);
    default:
        return Wide ? Ops::or_(Ops::subsu16(d, s), Ops::subsu16(s, d)) : Ops::or_(Ops::subsu8(d, s), Ops::subsu8(s, d));
    }
}
/* Two vectors a step; what is left goes to the SSE2 level. */
template <class T, int32_t Op>
void CombineRowVec(T *d, const T *s, int32_t n, bool invert) {
    const typename Ops::V flip = invert ? Ops::set8(-1) : Ops::zero();
    constexpr int32_t kStep = Ops::kBytes / static_cast<int32_t>(sizeof(T));
    constexpr bool kWide = sizeof(T) == 2;
    int32_t i = 0;
    for (; i + 2 * kStep <= n; i += 2 * kStep) {
        const typename Ops::V a = Ops::load(d + i), b = Ops::load(d + i + kStep);
        const typename Ops::V x = Ops::load(s + i), y = Ops::load(s + i + kStep);
        Ops::store(d + i, Ops::xor_(CombineVec<kWide, Op>(a, x), flip));
        Ops::store(d + i + kStep, Ops::xor_(CombineVec<kWide, Op>(b, y), flip));
    }
    if (i < n) {
        if (kWide)
            detail::kRowKernelsSse2.combine16(reinterpret_cast<uint16_t *>(d + i),
                                              reinterpret_cast<const uint16_t *>(s + i), n - i, Op, invert);
        else
            detail::kRowKernelsSse2.combine8(reinterpret_cast<uint8_t *>(d + i),
                                             reinterpret_cast<const uint8_t *>(s + i), n - i, Op, invert);
    }
}
template <class T>
void CombineVecAny(T *d, const T *s, int32_t n, int32_t op, bool invert) {
    switch (op) {
    case kCombineAnd: return CombineRowVec<T, kCombineAnd>(d, s, n, invert);
    case kCombineOr: return CombineRowVec<T, kCombineOr>(d, s, n, invert);
    case kCombineXor: return CombineRowVec<T, kCombineXor>(d, s, n, invert);
    case kCombineSum: return CombineRowVec<T, kCombineSum>(d, s, n, invert);
    case kCombineDstMinusSrc: return CombineRowVec<T, kCombineDstMinusSrc>(d, s, n, invert);
    case kCombineSrcMinusDst: return CombineRowVec<T, kCombineSrcMinusDst>(d, s, n, invert);
    case kCombineMean: return CombineRowVec<T, kCombineMean>(d, s, n, invert);
    case kCombineMinimum: return CombineRowVec<T, kCombineMinimum>(d, s, n, invert);
    case kCombineMaximum: return CombineRowVec<T, kCombineMaximum>(d, s, n, invert);
    default: return CombineRowVec<T, kCombineAbsDifference>(d, s, n, invert);
    }
}
/* p[i] ^= mask, two vectors a step; the rest at the SSE2 level. */
inline void Xor8Vec(uint8_t *p, int32_t n, uint8_t mask) {
    const typename Ops::V m = Ops::set8(mask);
    constexpr int32_t k = Ops::kBytes;
    int32_t i = 0;
    for (; i + 2 * k <= n; i += 2 * k) {
        const typename Ops::V a = Ops::load(p + i), b = Ops::load(p + i + k);
        Ops::store(p + i, Ops::xor_(a, m));
        Ops::store(p + i + k, Ops::xor_(b, m));
    }
    if (i < n) detail::kRowKernelsSse2.xor8(p + i, n - i, mask);
}
inline void Xor16Vec(uint16_t *p, int32_t n, uint16_t mask) {
    const typename Ops::V m = Ops::set16(mask);
    constexpr int32_t k = Ops::kBytes / 2;
    int32_t i = 0;
    for (; i + 2 * k <= n; i += 2 * k) {
        const typename Ops::V a = Ops::load(p + i), b = Ops::load(p + i + k);
        Ops::store(p + i, Ops::xor_(a, m));
        Ops::store(p + i + k, Ops::xor_(b, m));
    }
    if (i < n) detail::kRowKernelsSse2.xor16(p + i, n - i, mask);
}
/* ---- end of two-row and flip kernels ---- */

/* ---- Edge kernels (edge effect) ---- */

/* The float, double and packing steps of the edge kernels. */
struct EdgeOps {
#if ZZV_VEC_LEVEL == 256
    using F = __m256;
    using D = __m256d;
    static ZZV_VEC_INLINE F setf(float x) { return _mm256_set1_ps(x); }
    static ZZV_VEC_INLINE D setd(double x) { return _mm256_set1_pd(x); }
    /* floor(sqrt(x l / fifty)) of 32-bit lanes below 2^24 in single
       precision, in that order. */
    static ZZV_VEC_INLINE Ops::V rootf(Ops::V x, F l, F fifty) {
        return _mm256_cvttps_epi32(_mm256_sqrt_ps(_mm256_div_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(x), l), fifty)));
    }
    static ZZV_VEC_INLINE Ops::V packs32(Ops::V a, Ops::V b) { return _mm256_packs_epi32(a, b); }
    static ZZV_VEC_INLINE Ops::V sll16(Ops::V a, __m128i n) { return _mm256_sll_epi16(a, n); }
    static ZZV_VEC_INLINE Ops::V sll32(Ops::V a, __m128i n) { return _mm256_sll_epi32(a, n); }
    /* floor(min(sqrt((gx^2 + gy^2) l / fifty), top)) in double precision,
       in that order (EdgeValue16's operations). */
    static ZZV_VEC_INLINE __m128i rootd4(__m128i gx, __m128i gy, D l, D fifty, D top) {
        const D x = _mm256_cvtepi32_pd(gx), y = _mm256_cvtepi32_pd(gy);
        const D m2 = _mm256_add_pd(_mm256_mul_pd(x, x), _mm256_mul_pd(y, y));
        return _mm256_cvttpd_epi32(_mm256_min_pd(_mm256_sqrt_pd(_mm256_div_pd(_mm256_mul_pd(m2, l), fifty)), top));
    }
    static ZZV_VEC_INLINE Ops::V rootd(Ops::V gx, Ops::V gy, D l, D fifty, D top) {
        const __m128i lo = rootd4(_mm256_castsi256_si128(gx), _mm256_castsi256_si128(gy), l, fifty, top);
        const __m128i hi = rootd4(_mm256_extracti128_si256(gx, 1), _mm256_extracti128_si256(gy, 1), l, fifty, top);
        return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
    }
    /* 32-bit lanes of 0 ... 65535 stored as 16-bit samples. */
    static ZZV_VEC_INLINE void store32to16(uint16_t *p, Ops::V v) {
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi32(v, v), 0x08);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), _mm256_castsi256_si128(packed));
    }
#else
    using F = __m128;
    using D = __m128d;
    static ZZV_VEC_INLINE F setf(float x) { return _mm_set1_ps(x); }
    static ZZV_VEC_INLINE D setd(double x) { return _mm_set1_pd(x); }
    static ZZV_VEC_INLINE Ops::V rootf(Ops::V x, F l, F fifty) {
        return _mm_cvttps_epi32(_mm_sqrt_ps(_mm_div_ps(_mm_mul_ps(_mm_cvtepi32_ps(x), l), fifty)));
    }
    static ZZV_VEC_INLINE Ops::V packs32(Ops::V a, Ops::V b) { return _mm_packs_epi32(a, b); }
    static ZZV_VEC_INLINE Ops::V sll16(Ops::V a, __m128i n) { return _mm_sll_epi16(a, n); }
    static ZZV_VEC_INLINE Ops::V sll32(Ops::V a, __m128i n) { return _mm_sll_epi32(a, n); }
    /* The low two lanes. */
    static ZZV_VEC_INLINE __m128i rootd2(__m128i gx, __m128i gy, D l, D fifty, D top) {
        const D x = _mm_cvtepi32_pd(gx), y = _mm_cvtepi32_pd(gy);
        const D m2 = _mm_add_pd(_mm_mul_pd(x, x), _mm_mul_pd(y, y));
        return _mm_cvttpd_epi32(_mm_min_pd(_mm_sqrt_pd(_mm_div_pd(_mm_mul_pd(m2, l), fifty)), top));
    }
    static ZZV_VEC_INLINE Ops::V rootd(Ops::V gx, Ops::V gy, D l, D fifty, D top) {
        const __m128i lo = rootd2(gx, gy, l, fifty, top);
        const __m128i hi = rootd2(_mm_unpackhi_epi64(gx, gx), _mm_unpackhi_epi64(gy, gy), l, fifty, top);
        return _mm_unpacklo_epi64(lo, hi);
    }
    static ZZV_VEC_INLINE void store32to16(uint16_t *p, Ops::V v) {
#if ZZV_VEC_LEVEL == 41
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p), _mm_packus_epi32(v, v));
#else
        const __m128i bias = _mm_set1_epi32(32768);
        const __m128i b = _mm_sub_epi32(v, bias);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(p),
                         _mm_xor_si128(_mm_packs_epi32(b, b), _mm_set1_epi16(static_cast<int16_t>(0x8000))));
#endif
    }
#endif
};

template <class T, class P>
inline void EdgeTermsRest(const T *ext, int32_t from, int32_t n, int32_t comps, P *d, P *s, P *q) {
    for (int32_t k = from; k < n; ++k) {
        const int32_t a = ext[k], b = ext[k + comps], c = ext[k + 2 * comps];
        d[k] = static_cast<P>(a - c);
        s[k] = static_cast<P>(a + 2 * b + c);
        q[k] = static_cast<P>(b);
    }
}
ZZV_VEC_INLINE void EdgeTerms8At(const uint8_t *ext, int32_t k, int32_t comps, int16_t *d, int16_t *s, int16_t *q) {
    const Ops::V a = Ops::load8to16(ext + k), b = Ops::load8to16(ext + k + comps);
    const Ops::V c = Ops::load8to16(ext + k + 2 * comps);
    Ops::store(d + k, Ops::sub16(a, c));
    Ops::store(s + k, Ops::add16(Ops::add16(a, c), Ops::add16(b, b)));
    Ops::store(q + k, b);
}
/* The last vector overlaps the ones before (the rows do not overlap ext):
   it stores the same values again. */
void EdgeTerms8Vec(const uint8_t *ext, int32_t n, int32_t comps, int16_t *d, int16_t *s, int16_t *q) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    if (n < lanes) return EdgeTermsRest(ext, 0, n, comps, d, s, q);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) EdgeTerms8At(ext, k, comps, d, s, q);
    if (k < n) EdgeTerms8At(ext, n - lanes, comps, d, s, q);
}
ZZV_VEC_INLINE void EdgeTerms16At(const uint16_t *ext, int32_t k, int32_t comps, int32_t *d, int32_t *s, int32_t *q) {
    const Ops::V a = Ops::load16to32(ext + k), b = Ops::load16to32(ext + k + comps);
    const Ops::V c = Ops::load16to32(ext + k + 2 * comps);
    Ops::store(d + k, Ops::sub32(a, c));
    Ops::store(s + k, Ops::add32(Ops::add32(a, c), Ops::add32(b, b)));
    Ops::store(q + k, b);
}
void EdgeTerms16Vec(const uint16_t *ext, int32_t n, int32_t comps, int32_t *d, int32_t *s, int32_t *q) {
    constexpr int32_t lanes = Ops::kBytes / 4;
    if (n < lanes) return EdgeTermsRest(ext, 0, n, comps, d, s, q);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) EdgeTerms16At(ext, k, comps, d, s, q);
    if (k < n) EdgeTerms16At(ext, n - lanes, comps, d, s, q);
}

/* 8-bit: gx, gy in 16-bit lanes (at most 1020 in magnitude), m2 = gx^2 +
   gy^2 from one pmaddwd of the pairs (below 2^21). Type 0 takes the root
   in single precision, r = floor(sqrtf(fl(fl(m2 l) / 50))), saturated to
   255 by the pack: exactly EdgeValue8's min(255, floor(sqrt(floor(m2 l /
   50)))), which is floor(sqrt(X / 50)) for X = m2 l (r^2 <= floor(y) iff
   r^2 <= y for whole r). Where X >= 50 x 255^2 both give 255 (rounding
   and sqrt are monotone, 50 x 255^2 and 255^2 are floats). Below that X <
   2^24 is exact; with k = floor(sqrt(X / 50)) <= 254, y = fl(X / 50) >=
   k^2 (a float), so sqrtf(y) >= k; and X / 50, a multiple of 1 / 50 below
   (k + 1)^2, is at most (k + 1)^2 - 0.02, y (below 2^16: ulp <= 2^-8)
   at most (k + 1)^2 - 0.018, its exact root at most (k + 1) - 0.018 / (2
   (k + 1)) < (k + 1) - 2^-15, which rounding (half an ulp below 256:
   2^-17) keeps below k + 1. Type 1: top where floor(sqrt(m2)) >= e + 1,
   e = 101 - l < 255, that is m2 > (e + 1)^2 - 1. The test checks type 0
   for every gradient and level. */
template <int32_t Type>
ZZV_VEC_INLINE void EdgeResult8At(const EdgeRows<int16_t> &r, int32_t k, Ops::V least, EdgeOps::F level,
                                  EdgeOps::F fifty, Ops::V bound, uint8_t *out) {
    const Ops::V dm = Ops::load(r.d[1] + k);
    const Ops::V gx = Ops::add16(Ops::add16(Ops::load(r.d[0] + k), Ops::load(r.d[2] + k)), Ops::add16(dm, dm));
    const Ops::V gy = Ops::sub16(Ops::load(r.s[0] + k), Ops::load(r.s[1] + k));
    const Ops::V lo = Ops::unpacklo16(gx, gy), hi = Ops::unpackhi16(gx, gy);
    const Ops::V m2lo = Ops::madd16(lo, lo), m2hi = Ops::madd16(hi, hi);
    Ops::V v;
    if (Type == 0)
        v = EdgeOps::packs32(EdgeOps::rootf(m2lo, level, fifty), EdgeOps::rootf(m2hi, level, fifty));
    else
        v = Ops::and_(EdgeOps::packs32(Ops::cmpgt32(m2lo, bound), Ops::cmpgt32(m2hi, bound)), Ops::set16(255));
    v = Ops::andnot(Ops::cmpgt16(least, Ops::load(r.q + k)), v);
    Ops::store16to8(out + k, v);
}
template <int32_t Type>
void EdgeResult8Lanes(const EdgeRows<int16_t> &r, int32_t n, const EdgeRule &rule, uint8_t *out) {
    constexpr int32_t lanes = Ops::kBytes / 2;
    /* Samples are at most 255: a threshold above 256 blacks out as 256. */
    const Ops::V least = Ops::set16(rule.threshold < 256 ? rule.threshold : 256);
    const EdgeOps::F level = EdgeOps::setf(static_cast<float>(rule.level)), fifty = EdgeOps::setf(50.0f);
    const int32_t e = 101 - rule.level;
    const Ops::V bound = Ops::set32((e + 1) * (e + 1) - 1);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) EdgeResult8At<Type>(r, k, least, level, fifty, bound, out);
    if (k < n) EdgeResult8At<Type>(r, n - lanes, least, level, fifty, bound, out);
}
void EdgeResult8Vec(const EdgeRows<int16_t> &r, int32_t n, const EdgeRule &rule, uint8_t *out) {
    if (n < Ops::kBytes / 2) {
        for (int32_t k = 0; k < n; ++k)
            out[k] = static_cast<uint8_t>(
                EdgeValue8(r.d[0][k] + 2 * r.d[1][k] + r.d[2][k], r.s[0][k] - r.s[1][k], r.q[k], rule));
        return;
    }
    if (rule.type == 0)
        EdgeResult8Lanes<0>(r, n, rule, out);
    else
        EdgeResult8Lanes<1>(r, n, rule, out);
}

/* 16-bit: gx, gy in 32-bit lanes, the root in double precision by
   EdgeValue16's very operations. Type 1 takes the root at level 50 (m2 50
   / 50 is m2 exactly), top where it exceeds (101 - l) x 256. */
template <int32_t Type>
ZZV_VEC_INLINE void EdgeResult16At(const EdgeRows<int32_t> &r, int32_t k, Ops::V least, EdgeOps::D level,
                                   EdgeOps::D fifty, EdgeOps::D top, Ops::V edge, uint16_t *out) {
    const Ops::V dm = Ops::load(r.d[1] + k);
    const Ops::V gx = Ops::add32(Ops::add32(Ops::load(r.d[0] + k), Ops::load(r.d[2] + k)), Ops::add32(dm, dm));
    const Ops::V gy = Ops::sub32(Ops::load(r.s[0] + k), Ops::load(r.s[1] + k));
    Ops::V v = EdgeOps::rootd(gx, gy, level, fifty, top);
    if (Type == 1) v = Ops::and_(Ops::cmpgt32(v, edge), Ops::set32(65535));
    v = Ops::andnot(Ops::cmpgt32(least, Ops::load(r.q + k)), v);
    EdgeOps::store32to16(out + k, v);
}
template <int32_t Type>
void EdgeResult16Lanes(const EdgeRows<int32_t> &r, int32_t n, const EdgeRule &rule, uint16_t *out) {
    constexpr int32_t lanes = Ops::kBytes / 4;
    const Ops::V least = Ops::set32(rule.threshold);
    const EdgeOps::D level = EdgeOps::setd(Type == 0 ? rule.level : 50), fifty = EdgeOps::setd(50);
    const EdgeOps::D top = EdgeOps::setd(65535);
    const Ops::V edge = Ops::set32((101 - rule.level) * 256);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) EdgeResult16At<Type>(r, k, least, level, fifty, top, edge, out);
    if (k < n) EdgeResult16At<Type>(r, n - lanes, least, level, fifty, top, edge, out);
}
void EdgeResult16Vec(const EdgeRows<int32_t> &r, int32_t n, const EdgeRule &rule, uint16_t *out) {
    if (n < Ops::kBytes / 4) {
        for (int32_t k = 0; k < n; ++k)
            out[k] = static_cast<uint16_t>(
                EdgeValue16(r.d[0][k] + 2 * r.d[1][k] + r.d[2][k], r.s[0][k] - r.s[1][k], r.q[k], rule));
        return;
    }
    if (rule.type == 0)
        EdgeResult16Lanes<0>(r, n, rule, out);
    else
        EdgeResult16Lanes<1>(r, n, rule, out);
}

/* Edge detector masks. A coefficient's product is a shift of the sample
   (every coefficient 0 or +- a power of two; the twin takes any other
   mask), the taps summed in 16-bit lanes for 8-bit samples (where the
   coefficients' magnitudes sum to at most 128: |v| <= 32640), 32-bit lanes
   for 16-bit ones. No division: with t >= 0 and d >= 1, trunc(v / d) > t
   exactly when v >= d (t + 1) (v >= 0: floor(v / d) >= t + 1; v < 0:
   trunc(v / d) <= 0 <= t and v < d (t + 1)), so the lanes compare v with
   d (t + 1) - 1, cut to the lanes' largest value (which no v exceeds). */
template <class T>
struct EdgeTaps {
    const T *p[9];
    int32_t shift[9];        /* a vector array here made GCC copy each count through 32-bit halves */
    int32_t positive, count; /* p[0 ... positive - 1] add, the rest subtract */
};
ZZV_VEC_INLINE Ops::V EdgeShifted(const uint8_t *p, int32_t shift) {
    return EdgeOps::sll16(Ops::load8to16(p), _mm_cvtsi32_si128(shift));
}
ZZV_VEC_INLINE Ops::V EdgeShifted(const uint16_t *p, int32_t shift) {
    return EdgeOps::sll32(Ops::load16to32(p), _mm_cvtsi32_si128(shift));
}
template <class T>
ZZV_VEC_INLINE void EdgeMaskAt(const EdgeTaps<T> &taps, int32_t k, bool magnitude, Ops::V bound, Ops::V top, T *out) {
    Ops::V v = Ops::zero();
    for (int32_t t = 0; t < taps.positive; ++t) {
        const Ops::V x = EdgeShifted(taps.p[t] + k, taps.shift[t]);
        v = sizeof(T) == 1 ? Ops::add16(v, x) : Ops::add32(v, x);
    }
    for (int32_t t = taps.positive; t < taps.count; ++t) {
        const Ops::V x = EdgeShifted(taps.p[t] + k, taps.shift[t]);
        v = sizeof(T) == 1 ? Ops::sub16(v, x) : Ops::sub32(v, x);
    }
    if (sizeof(T) == 1) {
        if (magnitude) v = Ops::max16(v, Ops::sub16(Ops::zero(), v));
        Ops::store16to8(reinterpret_cast<uint8_t *>(out + k), Ops::and_(Ops::cmpgt16(v, bound), top));
    } else {
        if (magnitude) {
            const Ops::V sign = Ops::sra32(v, 31);
            v = Ops::sub32(Ops::xor_(v, sign), sign);
        }
        EdgeOps::store32to16(reinterpret_cast<uint16_t *>(out + k), Ops::and_(Ops::cmpgt32(v, bound), top));
    }
}
template <class T>
void EdgeMaskVec(const T *const *rows, int32_t n, int32_t comps, const EdgeMask &mask, T *out) {
    constexpr bool narrow = sizeof(T) == 1;
    constexpr int32_t lanes = Ops::kBytes / (narrow ? 2 : 4);
    EdgeTaps<T> taps;
    int32_t total = 0;
    bool shifts = true;
    for (int32_t i = 0; i < 9; ++i) {
        const int32_t c = mask.m[i], a = c < 0 ? -c : c;
        if (c == 0) continue;
        shifts = shifts && a <= 128 && (a & (a - 1)) == 0;
        total += a <= 128 ? a : 129;
    }
    if (!shifts || total > (narrow ? 128 : 32767) || n < lanes) {
        EdgeMaskRows(rows, n, comps, mask, out);
        return;
    }
    taps.count = taps.positive = 0;
    for (int32_t sign = 1; sign >= -1; sign -= 2) {
        for (int32_t i = 0; i < 9; ++i) {
            const int32_t c = mask.m[i] * sign;
            if (c <= 0) continue;
            int32_t log = 0;
            while ((1 << log) < c) ++log;
            taps.p[taps.count] = rows[i / 3] + (i % 3) * comps;
            taps.shift[taps.count++] = log;
        }
        if (sign == 1) taps.positive = taps.count;
    }
    const int64_t most = narrow ? 32767 : 0x7FFFFFFF;
    const int64_t b = int64_t{mask.divisor} * (int64_t{mask.threshold} + 1) - 1;
    const int32_t bound = static_cast<int32_t>(b < most ? b : most);
    const Ops::V bv = narrow ? Ops::set16(bound) : Ops::set32(bound);
    const Ops::V top = narrow ? Ops::set16(255) : Ops::set32(65535);
    int32_t k = 0;
    for (; k + lanes <= n; k += lanes) EdgeMaskAt(taps, k, mask.magnitude, bv, top, out);
    if (k < n) EdgeMaskAt(taps, n - lanes, mask.magnitude, bv, top, out);
}
/* ---- end of edge kernels ---- */

/* point_power.h's PowSeries' two series on the level's double vectors:
   2 s atanh-series(s^2) = log m, and e^r, in the same operations and order
   as the scalar form (the SIMD twins of PowScaled). */
#if ZZV_VEC_LEVEL == 256
struct PdOps {
    using V = __m256d;
    static ZZV_VEC_INLINE V mul(V a, V b) { return _mm256_mul_pd(a, b); }
    static ZZV_VEC_INLINE V add(V a, V b) { return _mm256_add_pd(a, b); }
    static ZZV_VEC_INLINE V c(double v) { return _mm256_set1_pd(v); }
};
#else
struct PdOps {
    using V = __m128d;
    static ZZV_VEC_INLINE V mul(V a, V b) { return _mm_mul_pd(a, b); }
    static ZZV_VEC_INLINE V add(V a, V b) { return _mm_add_pd(a, b); }
    static ZZV_VEC_INLINE V c(double v) { return _mm_set1_pd(v); }
};
#endif
ZZV_VEC_INLINE PdOps::V LogOfSeries(PdOps::V s) {
    using P = PdOps;
    using V = P::V;
/* The operations by short names over both functions. */
#define mul P::mul
#define add P::add
#define c P::c
    const V u = mul(s, s), u2 = mul(u, u), u4 = mul(u2, u2), u8 = mul(u4, u4);
    const V series =
        add(add(add(add(c(1), mul(u, c(1.0 / 3))), mul(u2, add(c(1.0 / 5), mul(u, c(1.0 / 7))))),
                mul(u4, add(add(c(1.0 / 9), mul(u, c(1.0 / 11))), mul(u2, add(c(1.0 / 13), mul(u, c(1.0 / 15))))))),
            mul(u8, add(add(c(1.0 / 17), mul(u, c(1.0 / 19))), mul(u2, c(1.0 / 21)))));
    return mul(mul(c(2), s), series);
}
ZZV_VEC_INLINE PdOps::V ExpOfSeries(PdOps::V r) {
    using P = PdOps;
    using V = P::V;
    const V r2 = mul(r, r), r4 = mul(r2, r2), r8 = mul(r4, r4);
    return add(
        add(add(add(c(1), r), mul(r2, add(c(0.5), mul(r, c(1.0 / 6))))),
            mul(r4, add(add(c(1.0 / 24), mul(r, c(1.0 / 120))), mul(r2, add(c(1.0 / 720), mul(r, c(1.0 / 5040))))))),
        mul(r8, add(add(add(c(1.0 / 40320), mul(r, c(1.0 / 362880))),
                        mul(r2, add(c(1.0 / 3628800), mul(r, c(1.0 / 39916800))))),
                    mul(r4, c(1.0 / 479001600)))));
#undef mul
#undef add
#undef c
}
