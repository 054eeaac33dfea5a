/* The colour separation's vector body (separate24), written once over
   lane-wise operations: every operation works on each 128-bit lane alone,
   so the SSE2 level (ColourOps128, one block of 16 pixels a vector) and the
   AVX2 level (ColourOps256, two blocks, one a lane) run the same
   instructions on each block. Included inside a level's anonymous
   namespace after its intrinsics; see the SSE2 colour kernels in
   row_kernels.cpp for the exactness of the single-precision quotients. */

#define ZZV_COLOUR_INLINE inline __attribute__((always_inline))

#if ZZV_VEC_LEVEL == 256
struct ColourOps256 {
    using V = __m256i;
    using F = __m256;
    static constexpr int32_t kBlocks = 2;
    /* Bytes 16 k ... 16 k + 15 of each block of 48 (block j at p + 48 j). */
    static ZZV_COLOUR_INLINE V load(const uint8_t *p, int32_t k) {
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(p + 48 + 16 * k),
                                   reinterpret_cast<const __m128i *>(p + 16 * k));
    }
    /* Block j's 16 bytes to o + 16 j. */
    static ZZV_COLOUR_INLINE void store(uint8_t *o, V v) {
        _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(o + 16), reinterpret_cast<__m128i *>(o), v);
    }
    static ZZV_COLOUR_INLINE V zero() { return _mm256_setzero_si256(); }
    static ZZV_COLOUR_INLINE V set32(int32_t x) { return _mm256_set1_epi32(x); }
    static ZZV_COLOUR_INLINE V set16(int32_t x) { return _mm256_set1_epi16(static_cast<int16_t>(x)); }
    static ZZV_COLOUR_INLINE F setf(float x) { return _mm256_set1_ps(x); }
    static ZZV_COLOUR_INLINE V unpacklo8(V a, V b) { return _mm256_unpacklo_epi8(a, b); }
    static ZZV_COLOUR_INLINE V unpackhi8(V a, V b) { return _mm256_unpackhi_epi8(a, b); }
    static ZZV_COLOUR_INLINE V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static ZZV_COLOUR_INLINE V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static ZZV_COLOUR_INLINE V unpackhi64(V a, V b) { return _mm256_unpackhi_epi64(a, b); }
    static ZZV_COLOUR_INLINE V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static ZZV_COLOUR_INLINE V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static ZZV_COLOUR_INLINE V add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static ZZV_COLOUR_INLINE V sll32(V a, int32_t n) { return _mm256_slli_epi32(a, n); }
    static ZZV_COLOUR_INLINE V srl32(V a, int32_t n) { return _mm256_srli_epi32(a, n); }
    static ZZV_COLOUR_INLINE V sra32(V a, int32_t n) { return _mm256_srai_epi32(a, n); }
    static ZZV_COLOUR_INLINE V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static ZZV_COLOUR_INLINE V and_(V a, V b) { return _mm256_and_si256(a, b); }
    static ZZV_COLOUR_INLINE V min16(V a, V b) { return _mm256_min_epi16(a, b); }
    static ZZV_COLOUR_INLINE V max16(V a, V b) { return _mm256_max_epi16(a, b); }
    static ZZV_COLOUR_INLINE V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static ZZV_COLOUR_INLINE V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
    static ZZV_COLOUR_INLINE F tofloat(V a) { return _mm256_cvtepi32_ps(a); }
    static ZZV_COLOUR_INLINE V truncate(F a) { return _mm256_cvttps_epi32(a); }
    static ZZV_COLOUR_INLINE F addf(F a, F b) { return _mm256_add_ps(a, b); }
    static ZZV_COLOUR_INLINE F mulf(F a, F b) { return _mm256_mul_ps(a, b); }
    static ZZV_COLOUR_INLINE F divf(F a, F b) { return _mm256_div_ps(a, b); }
    /* Bytes 16 k ... 16 k + 15 of each block's 48 bytes g0 g0 g0 g1 g1 g1
       ... from the block's 16 bytes g: spread3(g, spreadMask(k)). */
    static ZZV_COLOUR_INLINE V spreadMask(int32_t k) {
        alignas(32) int8_t m[32];
        for (int32_t j = 0; j < 16; ++j) m[j] = m[16 + j] = static_cast<int8_t>((16 * k + j) / 3);
        return _mm256_load_si256(reinterpret_cast<const __m256i *>(m));
    }
    static ZZV_COLOUR_INLINE V spread3(V g, V mask) { return _mm256_shuffle_epi8(g, mask); }
    static ZZV_COLOUR_INLINE void store48(uint8_t *p, V v, int32_t k) {
        _mm256_storeu2_m128i(reinterpret_cast<__m128i *>(p + 48 + 16 * k), reinterpret_cast<__m128i *>(p + 16 * k), v);
    }
};
#else
struct ColourOps128 {
    using V = __m128i;
    using F = __m128;
    static constexpr int32_t kBlocks = 1;
    static ZZV_COLOUR_INLINE V load(const uint8_t *p, int32_t k) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * k));
    }
    static ZZV_COLOUR_INLINE void store(uint8_t *o, V v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(o), v); }
    static ZZV_COLOUR_INLINE V zero() { return _mm_setzero_si128(); }
    static ZZV_COLOUR_INLINE V set32(int32_t x) { return _mm_set1_epi32(x); }
    static ZZV_COLOUR_INLINE V set16(int32_t x) { return _mm_set1_epi16(static_cast<int16_t>(x)); }
    static ZZV_COLOUR_INLINE F setf(float x) { return _mm_set1_ps(x); }
    static ZZV_COLOUR_INLINE V unpacklo8(V a, V b) { return _mm_unpacklo_epi8(a, b); }
    static ZZV_COLOUR_INLINE V unpackhi8(V a, V b) { return _mm_unpackhi_epi8(a, b); }
    static ZZV_COLOUR_INLINE V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static ZZV_COLOUR_INLINE V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static ZZV_COLOUR_INLINE V unpackhi64(V a, V b) { return _mm_unpackhi_epi64(a, b); }
    static ZZV_COLOUR_INLINE V madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    static ZZV_COLOUR_INLINE V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static ZZV_COLOUR_INLINE V add16(V a, V b) { return _mm_add_epi16(a, b); }
    static ZZV_COLOUR_INLINE V sll32(V a, int32_t n) { return _mm_slli_epi32(a, n); }
    static ZZV_COLOUR_INLINE V srl32(V a, int32_t n) { return _mm_srli_epi32(a, n); }
    static ZZV_COLOUR_INLINE V sra32(V a, int32_t n) { return _mm_srai_epi32(a, n); }
    static ZZV_COLOUR_INLINE V or_(V a, V b) { return _mm_or_si128(a, b); }
    static ZZV_COLOUR_INLINE V and_(V a, V b) { return _mm_and_si128(a, b); }
    static ZZV_COLOUR_INLINE V min16(V a, V b) { return _mm_min_epi16(a, b); }
    static ZZV_COLOUR_INLINE V max16(V a, V b) { return _mm_max_epi16(a, b); }
    static ZZV_COLOUR_INLINE V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
    static ZZV_COLOUR_INLINE V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
    static ZZV_COLOUR_INLINE F tofloat(V a) { return _mm_cvtepi32_ps(a); }
    static ZZV_COLOUR_INLINE V truncate(F a) { return _mm_cvttps_epi32(a); }
    static ZZV_COLOUR_INLINE F addf(F a, F b) { return _mm_add_ps(a, b); }
    static ZZV_COLOUR_INLINE F mulf(F a, F b) { return _mm_mul_ps(a, b); }
    static ZZV_COLOUR_INLINE F divf(F a, F b) { return _mm_div_ps(a, b); }
};
#endif

/* c_r r + c_g g + c_b b + k over four pixels a lane given as 16-bit pairs
   (r, g) and (b, 0); each coefficient split as hi 2^15 + lo with 0 <= lo <
   2^15. */
template <class O>
struct ColourLinear {
    using V = typename O::V;
    V loRg, loB, hiRg, hiB, k;
    bool hi;
    ColourLinear(int32_t cr, int32_t cg, int32_t cb, int32_t k32) {
        auto hiOf = [](int32_t c) { return c >= 0 ? c >> 15 : -((-c + 32767) >> 15); };
        const int32_t hr = hiOf(cr), hg = hiOf(cg), hb = hiOf(cb);
        const int32_t lr = cr - hr * 32768, lg = cg - hg * 32768, lb = cb - hb * 32768;
        loRg = O::set32(static_cast<int32_t>((static_cast<uint32_t>(lg) << 16) | static_cast<uint32_t>(lr)));
        loB = O::set32(lb);
        hiRg =
            O::set32(static_cast<int32_t>((static_cast<uint32_t>(hg) << 16) | (static_cast<uint32_t>(hr) & 0xFFFFu)));
        hiB = O::set32(static_cast<int32_t>(static_cast<uint32_t>(hb) & 0xFFFFu));
        k = O::set32(k32);
        hi = hr != 0 || hg != 0 || hb != 0;
    }
    ZZV_COLOUR_INLINE V operator()(V rg, V b0) const {
        V s = O::add32(O::madd16(rg, loRg), O::madd16(b0, loB));
        if (hi) s = O::add32(s, O::sll32(O::add32(O::madd16(rg, hiRg), O::madd16(b0, hiB)), 15));
        return O::add32(s, k);
    }
};

/* Calls f(group, rg, b0) for the four groups of four pixels of each block
   of 16 pixels at p (blocks 48 bytes apart), pairs (r, g) and (b, 0) as
   16-bit values: the 48 bytes split into blue, green and red by four
   rounds of byte interleaving. */
template <class O, class Fn>
ZZV_COLOUR_INLINE void ColourGroups(const uint8_t *p, Fn f) {
    using V = typename O::V;
    V a0 = O::load(p, 0), a1 = O::load(p, 1), a2 = O::load(p, 2);
    for (int32_t round = 0; round < 4; ++round) {
        const V t0 = O::unpacklo8(a0, O::unpackhi64(a1, a1));
        const V t1 = O::unpacklo8(O::unpackhi64(a0, a0), a2);
        const V t2 = O::unpacklo8(a1, O::unpackhi64(a2, a2));
        a0 = t0, a1 = t1, a2 = t2;
    }
    const V zero = O::zero();
    for (int32_t half = 0; half < 2; ++half) {
        const V b16 = half ? O::unpackhi8(a0, zero) : O::unpacklo8(a0, zero);
        const V g16 = half ? O::unpackhi8(a1, zero) : O::unpacklo8(a1, zero);
        const V r16 = half ? O::unpackhi8(a2, zero) : O::unpacklo8(a2, zero);
        f(2 * half, O::unpacklo16(r16, g16), O::unpacklo16(b16, zero));
        f(2 * half + 1, O::unpackhi16(r16, g16), O::unpackhi16(b16, zero));
    }
}

template <class O>
ZZV_COLOUR_INLINE typename O::V ColourPack(const typename O::V *v) {
    return O::packus16(O::packs32(v[0], v[1]), O::packs32(v[2], v[3]));
}

/* The integer spaces' planes of the whole blocks of 16 O::kBlocks pixels
   of n; returns the pixels done. */
template <class O>
int32_t SeparateBlocks(const uint8_t *s, int32_t n, int32_t space, uint8_t *const *out) {
    using V = typename O::V;
    using F = typename O::F;
    constexpr int32_t step = 16 * O::kBlocks;
    uint8_t *o0 = out[0], *o1 = out[1], *o2 = out[2];
    int32_t x = 0;
    /* N / d truncated, |N| < 2^24; and with reciprocal = 1 / d rounded, for
       0 <= N < 2^23. */
    auto divExact = [&](V v, F d) { return O::truncate(O::divf(O::tofloat(v), d)); };
    auto divBiased = [&](V v, F reciprocal) {
        return O::truncate(O::mulf(O::addf(O::tofloat(v), O::setf(0.5f)), reciprocal));
    };
    if (space == kSeparateYuv) {
        const ColourLinear<O> y(9798, 19235, 3736, 0);
        /* 16-bit pairs (f, -f). */
        auto pair = [&](int32_t f) {
            return O::set32(static_cast<int32_t>(static_cast<uint32_t>(-f) << 16 | static_cast<uint32_t>(f)));
        };
        const V uw = pair(16122), vw = pair(25203);
        const F r223 = O::setf(1.0f / 223.0f), r275 = O::setf(1.0f / 275.0f), k255 = O::setf(255.0f);
        const F half = O::setf(0.5f);
        const V ulo = O::set16(-112), uhi = O::set16(111), vlo = O::set16(-138), vhi = O::set16(137);
        const V low16 = O::set32(0xFFFF), zero = O::zero();
        /* (c + offset) 255 / d, the clamped c as 16-bit values. */
        auto scale = [&](V c, int32_t offset, F reciprocal, V *lo, V *hi) {
            const V lifted = O::add16(c, O::set16(offset));
            const F a = O::tofloat(O::unpacklo16(lifted, zero));
            const F b = O::tofloat(O::unpackhi16(lifted, zero));
            *lo = O::truncate(O::mulf(O::addf(O::mulf(a, k255), half), reciprocal));
            *hi = O::truncate(O::mulf(O::addf(O::mulf(b, k255), half), reciprocal));
        };
        for (; x + step <= n; x += step, s += 3 * step) {
            V y32[4], u32[4], v32[4];
            ColourGroups<O>(s, [&](int32_t k, V rg, V b0) {
                const V yy = O::srl32(y(rg, b0), 15);
                y32[k] = yy;
                /* Pairs (b, y) and (r, y): the differences times the factor. */
                const V by = O::or_(b0, O::sll32(yy, 16));
                const V ry = O::or_(O::and_(rg, low16), O::sll32(yy, 16));
                u32[k] = O::sra32(O::madd16(by, uw), 15);
                v32[k] = O::sra32(O::madd16(ry, vw), 15);
            });
            V u[4], v[4];
            for (int32_t h = 0; h < 2; ++h) {
                const V uc = O::min16(O::max16(O::packs32(u32[2 * h], u32[2 * h + 1]), ulo), uhi);
                const V vc = O::min16(O::max16(O::packs32(v32[2 * h], v32[2 * h + 1]), vlo), vhi);
                scale(uc, 112, r223, &u[2 * h], &u[2 * h + 1]);
                scale(vc, 138, r275, &v[2 * h], &v[2 * h + 1]);
            }
            O::store(o0 + x, ColourPack<O>(y32));
            O::store(o1 + x, ColourPack<O>(u));
            O::store(o2 + x, ColourPack<O>(v));
        }
    } else if (space == kSeparateXyz) {
        /* (N + 500000) / 10^6 = ((N + 500000) >> 6) / 15625, below 2^23. */
        const ColourLinear<O> cx(412453, 357580, 180423, 500000), cy(212671, 715160, 72169, 500000),
            cz(19334, 119193, 950227, 500000);
        const F d = O::setf(15625.0f);
        for (; x + step <= n; x += step, s += 3 * step) {
            V a[4], b[4], c[4];
            ColourGroups<O>(s, [&](int32_t k, V rg, V b0) {
                a[k] = divExact(O::srl32(cx(rg, b0), 6), d);
                b[k] = divExact(O::srl32(cy(rg, b0), 6), d);
                c[k] = divExact(O::srl32(cz(rg, b0), 6), d);
            });
            O::store(o0 + x, ColourPack<O>(a));
            O::store(o1 + x, ColourPack<O>(b));
            O::store(o2 + x, ColourPack<O>(c));
        }
    } else if (space == kSeparateYcbcr) {
        /* Y: (299 r + 587 g + 114 b + 500) / 1000, the same quotient. Cb:
           the numerator halved exactly, over 50000. */
        const ColourLinear<O> cy(299, 587, 114, 500), cb(-8437, -16563, 25000, 25000), cr(50000, -41869, -8131, 50000);
        const F reciprocal = O::setf(1.0f / 1000.0f), d50 = O::setf(50000.0f), d100 = O::setf(100000.0f);
        const V lift = O::set16(128);
        for (; x + step <= n; x += step, s += 3 * step) {
            V a[4], b[4], c[4];
            ColourGroups<O>(s, [&](int32_t k, V rg, V b0) {
                a[k] = divBiased(cy(rg, b0), reciprocal);
                b[k] = divExact(cb(rg, b0), d50);
                c[k] = divExact(cr(rg, b0), d100);
            });
            /* Clamped to -128 ... 127 and lifted by 128: 0 ... 255. */
            const V cr0 = O::add16(O::packs32(c[0], c[1]), lift);
            const V cr1 = O::add16(O::packs32(c[2], c[3]), lift);
            const V cb0 = O::add16(O::packs32(b[0], b[1]), lift);
            const V cb1 = O::add16(O::packs32(b[2], b[3]), lift);
            O::store(o0 + x, ColourPack<O>(a));
            O::store(o1 + x, O::packus16(cr0, cr1));
            O::store(o2 + x, O::packus16(cb0, cb1));
        }
    }
    return x;
}

/* Grayscale in place over the whole blocks of 16 O::kBlocks pixels of n
   (levels with spread3); returns the pixels done. */
template <class O>
int32_t GrayBlocks(uint8_t *p, int32_t n, const int32_t *w) {
    using V = typename O::V;
    constexpr int32_t step = 16 * O::kBlocks;
    const ColourLinear<O> sum(w[2], w[1], w[0], 0);
    const typename O::F reciprocal = O::setf(1.0f / 1000.0f), half = O::setf(0.5f);
    const V masks[3] = {O::spreadMask(0), O::spreadMask(1), O::spreadMask(2)};
    int32_t x = 0;
    for (; x + step <= n; x += step, p += 3 * step) {
        V q[4];
        ColourGroups<O>(p, [&](int32_t k, V rg, V b0) {
            q[k] = O::truncate(O::mulf(O::addf(O::tofloat(sum(rg, b0)), half), reciprocal));
        });
        const V g = ColourPack<O>(q);
        for (int32_t k = 0; k < 3; ++k) O::store48(p, O::spread3(g, masks[k]), k);
    }
    return x;
}
