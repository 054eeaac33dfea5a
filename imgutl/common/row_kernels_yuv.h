/* The YUV rows' vector bodies (rgbToYuv, yuvToRgb) of the SSE4.1 and AVX2
   levels, written once over lane-wise operations: every operation works on
   each 128-bit lane alone, so the SSE4.1 level (YuvOps128, one block a
   vector) and the AVX2 level (YuvOps256, two blocks, one a lane) run the
   same instructions on each block. The triples are split and woven by byte
   shuffles: component c of pixel i of a block sits at value 3 i + c, and
   3 is invertible modulo 8 and 16, so one shuffle puts a plane's values at
   the positions (3 i + c) mod 8 (or 16) they take among the interleaved
   values, and two blends pick each vector of the interleaved values from
   the three shuffled planes (and back). Included inside a level's
   anonymous namespace after its intrinsics. */

#define ZZV_YUV_INLINE inline __attribute__((always_inline))

#if ZZV_VEC_LEVEL == 256
struct YuvOps256 {
    using V = __m256i;
    static constexpr int32_t kLanes = 2;
    /* 16 bytes from p + stride j to lane j. */
    static ZZV_YUV_INLINE V load(const void *p, int32_t stride) {
        const uint8_t *b = static_cast<const uint8_t *>(p);
        return _mm256_loadu2_m128i(reinterpret_cast<const __m128i *>(b + stride), reinterpret_cast<const __m128i *>(b));
    }
    /* Lane j of o0, o1, o2 to p + 48 j, + 16, + 32: three whole stores. */
    static ZZV_YUV_INLINE void store3(void *p, V o0, V o1, V o2) {
        __m256i *o = static_cast<__m256i *>(p);
        _mm256_storeu_si256(o, _mm256_permute2x128_si256(o0, o1, 0x20));
        _mm256_storeu_si256(o + 1, _mm256_blend_epi32(o0, o2, 0x0F));
        _mm256_storeu_si256(o + 2, _mm256_permute2x128_si256(o1, o2, 0x31));
    }
    /* The 16 bytes m in every lane. */
    static ZZV_YUV_INLINE V lanes(const int8_t *m) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(m)));
    }
    static ZZV_YUV_INLINE V set32(int32_t x) { return _mm256_set1_epi32(x); }
    static ZZV_YUV_INLINE V shuffle8(V a, V m) { return _mm256_shuffle_epi8(a, m); }
    static ZZV_YUV_INLINE V blend8(V a, V b, V m) { return _mm256_blendv_epi8(a, b, m); }
    template <int32_t kMask>
    static ZZV_YUV_INLINE V blend16(V a, V b) {
        return _mm256_blend_epi16(a, b, kMask);
    }
    static ZZV_YUV_INLINE V unpacklo16(V a, V b) { return _mm256_unpacklo_epi16(a, b); }
    static ZZV_YUV_INLINE V unpackhi16(V a, V b) { return _mm256_unpackhi_epi16(a, b); }
    static ZZV_YUV_INLINE V madd16(V a, V b) { return _mm256_madd_epi16(a, b); }
    static ZZV_YUV_INLINE V add32(V a, V b) { return _mm256_add_epi32(a, b); }
    static ZZV_YUV_INLINE V sll32(V a, int32_t n) { return _mm256_slli_epi32(a, n); }
    static ZZV_YUV_INLINE V srl32(V a, int32_t n) { return _mm256_srli_epi32(a, n); }
    static ZZV_YUV_INLINE V sra32(V a, int32_t n) { return _mm256_srai_epi32(a, n); }
    static ZZV_YUV_INLINE V or_(V a, V b) { return _mm256_or_si256(a, b); }
    static ZZV_YUV_INLINE V packs32(V a, V b) { return _mm256_packs_epi32(a, b); }
    static ZZV_YUV_INLINE V packus16(V a, V b) { return _mm256_packus_epi16(a, b); }
};
#else
struct YuvOps128 {
    using V = __m128i;
    static constexpr int32_t kLanes = 1;
    static ZZV_YUV_INLINE V load(const void *p, int32_t) { return _mm_loadu_si128(static_cast<const __m128i *>(p)); }
    static ZZV_YUV_INLINE void store3(void *p, V o0, V o1, V o2) {
        __m128i *o = static_cast<__m128i *>(p);
        _mm_storeu_si128(o, o0);
        _mm_storeu_si128(o + 1, o1);
        _mm_storeu_si128(o + 2, o2);
    }
    static ZZV_YUV_INLINE V lanes(const int8_t *m) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(m)); }
    static ZZV_YUV_INLINE V set32(int32_t x) { return _mm_set1_epi32(x); }
    static ZZV_YUV_INLINE V shuffle8(V a, V m) { return _mm_shuffle_epi8(a, m); }
    static ZZV_YUV_INLINE V blend8(V a, V b, V m) { return _mm_blendv_epi8(a, b, m); }
    template <int32_t kMask>
    static ZZV_YUV_INLINE V blend16(V a, V b) {
        return _mm_blend_epi16(a, b, kMask);
    }
    static ZZV_YUV_INLINE V unpacklo16(V a, V b) { return _mm_unpacklo_epi16(a, b); }
    static ZZV_YUV_INLINE V unpackhi16(V a, V b) { return _mm_unpackhi_epi16(a, b); }
    static ZZV_YUV_INLINE V madd16(V a, V b) { return _mm_madd_epi16(a, b); }
    static ZZV_YUV_INLINE V add32(V a, V b) { return _mm_add_epi32(a, b); }
    static ZZV_YUV_INLINE V sll32(V a, int32_t n) { return _mm_slli_epi32(a, n); }
    static ZZV_YUV_INLINE V srl32(V a, int32_t n) { return _mm_srli_epi32(a, n); }
    static ZZV_YUV_INLINE V sra32(V a, int32_t n) { return _mm_srai_epi32(a, n); }
    static ZZV_YUV_INLINE V or_(V a, V b) { return _mm_or_si128(a, b); }
    static ZZV_YUV_INLINE V packs32(V a, V b) { return _mm_packs_epi32(a, b); }
    static ZZV_YUV_INLINE V packus16(V a, V b) { return _mm_packus_epi16(a, b); }
};
#endif

/* Woven vector k of eight 16-bit values takes plane (8 k + j) mod 3 at
   position j; plane c's value at position j of the woven vectors lies in
   vector (3 i + c) / 8 for the i with (3 i + c) mod 8 = j. As blend masks
   (bit j for value j). */
constexpr int32_t WovenTakes(int32_t k, int32_t c) {
    int32_t m = 0;
    for (int32_t j = 0; j < 8; ++j)
        if ((8 * k + j) % 3 == c) m |= 1 << j;
    return m;
}
constexpr int32_t PlaneLiesIn(int32_t c, int32_t k) {
    int32_t m = 0;
    for (int32_t i = 0; i < 8; ++i)
        if ((3 * i + c) / 8 == k) m |= 1 << ((3 * i + c) % 8);
    return m;
}

/* The shuffles of a block of `count` values of `size` bytes (8 of 16 bits,
   or 16 bytes) in three planes, and the byte blends of the bytes' weave. */
template <class O>
struct YuvWeave {
    using V = typename O::V;
    V toWoven[3];   /* plane c's value i to position (3 i + c) mod count */
    V fromWoven[3]; /* the inverse */
    V pick[3][3];   /* [vector k][plane c]: all ones where woven vector k takes plane c */
    explicit YuvWeave(int32_t size) {
        const int32_t count = 16 / size;
        for (int32_t c = 0; c < 3; ++c) {
            int8_t to[16], from[16];
            for (int32_t i = 0; i < count; ++i)
                for (int32_t b = 0; b < size; ++b) {
                    const int32_t at = (3 * i + c) % count;
                    to[size * at + b] = static_cast<int8_t>(size * i + b);
                    from[size * i + b] = static_cast<int8_t>(size * at + b);
                }
            toWoven[c] = O::lanes(to), fromWoven[c] = O::lanes(from);
            for (int32_t k = 0; k < 3; ++k) {
                int8_t p[16];
                for (int32_t j = 0; j < 16; ++j) p[j] = (count * k + j / size) % 3 == c ? -1 : 0;
                pick[k][c] = O::lanes(p);
            }
        }
    }
    /* Three planes of 16-bit values to three woven vectors, and back. */
    ZZV_YUV_INLINE void weave16(const V *plane, V *out) const {
        const V s0 = O::shuffle8(plane[0], toWoven[0]), s1 = O::shuffle8(plane[1], toWoven[1]),
                s2 = O::shuffle8(plane[2], toWoven[2]);
        out[0] = O::template blend16<WovenTakes(0, 2)>(O::template blend16<WovenTakes(0, 1)>(s0, s1), s2);
        out[1] = O::template blend16<WovenTakes(1, 2)>(O::template blend16<WovenTakes(1, 1)>(s0, s1), s2);
        out[2] = O::template blend16<WovenTakes(2, 2)>(O::template blend16<WovenTakes(2, 1)>(s0, s1), s2);
    }
    ZZV_YUV_INLINE void unweave16(const V *in, V *plane) const {
        plane[0] = O::shuffle8(
            O::template blend16<PlaneLiesIn(0, 2)>(O::template blend16<PlaneLiesIn(0, 1)>(in[0], in[1]), in[2]),
            fromWoven[0]);
        plane[1] = O::shuffle8(
            O::template blend16<PlaneLiesIn(1, 2)>(O::template blend16<PlaneLiesIn(1, 1)>(in[0], in[1]), in[2]),
            fromWoven[1]);
        plane[2] = O::shuffle8(
            O::template blend16<PlaneLiesIn(2, 2)>(O::template blend16<PlaneLiesIn(2, 1)>(in[0], in[1]), in[2]),
            fromWoven[2]);
    }
    /* Three planes of bytes to three woven vectors. */
    ZZV_YUV_INLINE void weave8(const V *plane, V *out) const {
        V s[3];
        for (int32_t c = 0; c < 3; ++c) s[c] = O::shuffle8(plane[c], toWoven[c]);
        for (int32_t k = 0; k < 3; ++k) out[k] = O::blend8(O::blend8(s[0], s[1], pick[k][1]), s[2], pick[k][2]);
    }
};

/* The whole blocks of 8 O::kLanes pixels of rgbToYuv; returns the pixels
   done. Each lane's 24 bytes come in two overlapping loads (bytes 0 ... 15
   and 8 ... 23); shuffles spread them straight into the 16-bit pairs (g, r)
   and (b, 0) of four pixels. */
template <class O>
int32_t RgbToYuvBlocks(const uint8_t *rgb, int16_t *yuv, int32_t pixels) {
    using V = typename O::V;
    constexpr int32_t step = 8 * O::kLanes;
    if (pixels < step) return 0;
    int8_t m[4][16];
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t h = 0; h < 2; ++h) {
            /* Pixel i of the half's four at byte 3 i of the low load, 3 i + 4
               of the high one. */
            const int32_t at = 3 * i + 4 * h;
            int8_t *gr = m[2 * h] + 4 * i, *b = m[2 * h + 1] + 4 * i;
            gr[0] = static_cast<int8_t>(at + 1), gr[1] = -1, gr[2] = static_cast<int8_t>(at + 2), gr[3] = -1;
            b[0] = static_cast<int8_t>(at), b[1] = b[2] = b[3] = -1;
        }
    const V grOf[2] = {O::lanes(m[0]), O::lanes(m[2])}, bOf[2] = {O::lanes(m[1]), O::lanes(m[3])};
    const YuvWeave<O> weave(2);
    const V kGr = O::set32(19235 | (9798 << 16)), kB = O::set32(3736);
    /* 16-bit pairs (f, -f): (x - y) f from a pair (x, y). */
    const V kV = O::set32(static_cast<int32_t>(static_cast<uint32_t>(-25203) << 16 | 25203u));
    const V kU = O::set32(static_cast<int32_t>(static_cast<uint32_t>(-16122) << 16 | 16122u));
    int32_t i = 0;
    for (; i + step <= pixels; i += step) {
        const uint8_t *s = rgb + 3 * i;
        const V in[2] = {O::load(s, 24), O::load(s + 8, 24)};
        V y[2], u[2], v[2];
        for (int32_t h = 0; h < 2; ++h) {
            const V gr = O::shuffle8(in[h], grOf[h]), b0 = O::shuffle8(in[h], bOf[h]);
            y[h] = O::srl32(O::add32(O::madd16(gr, kGr), O::madd16(b0, kB)), 15);
            const V ys = O::sll32(y[h], 16);
            u[h] = O::sra32(O::madd16(O::or_(b0, ys), kU), 15);
            v[h] = O::sra32(O::madd16(O::or_(O::srl32(gr, 16), ys), kV), 15);
        }
        const V plane[3] = {O::packs32(v[0], v[1]), O::packs32(u[0], u[1]), O::packs32(y[0], y[1])};
        V out[3];
        weave.weave16(plane, out);
        O::store3(yuv + 3 * i, out[0], out[1], out[2]);
    }
    return i;
}

/* The whole blocks of 16 O::kLanes pixels of yuvToRgb; returns the pixels
   done. Each lane's two groups of eight triples are split into planes, the
   sums formed in 32 bits by pmaddwd on pairs, and the bytes woven back. */
template <class O>
int32_t YuvToRgbBlocks(uint8_t *rgb, const int16_t *yuv, int32_t pixels) {
    using V = typename O::V;
    constexpr int32_t step = 16 * O::kLanes;
    if (pixels < step) return 0;
    const YuvWeave<O> words(2), bytes(1);
    /* 32-bit lanes of the 16-bit pair (a, b). */
    auto pair = [](int32_t a, int32_t b) {
        return static_cast<int32_t>(static_cast<uint32_t>(b) << 16 | (static_cast<uint32_t>(a) & 0xFFFFu));
    };
    /* t = (a u + b v) >> 15 per component, then y + e s: s = 2 u for blue,
       v for red (37221 v = 32768 v + 4453 v). */
    const V tOf[3] = {O::set32(pair(1347, -33)), O::set32(pair(-12943, -18940)), O::set32(pair(-29, 4453))};
    const V yu12 = O::set32(pair(1, 2)), yv10 = O::set32(pair(1, 0)), yv11 = O::set32(pair(1, 1));
    int32_t i = 0;
    for (; i + step <= pixels; i += step) {
        const int16_t *p = yuv + 3 * i;
        V res[3][2];
        for (int32_t g = 0; g < 2; ++g) {
            const V in[3] = {O::load(p + 24 * g, 96), O::load(p + 24 * g + 8, 96), O::load(p + 24 * g + 16, 96)};
            V vuy[3];
            words.unweave16(in, vuy);
            V half[3][2];
            for (int32_t h = 0; h < 2; ++h) {
                const V uv = h ? O::unpackhi16(vuy[1], vuy[0]) : O::unpacklo16(vuy[1], vuy[0]);
                const V yu = h ? O::unpackhi16(vuy[2], vuy[1]) : O::unpacklo16(vuy[2], vuy[1]);
                const V yv = h ? O::unpackhi16(vuy[2], vuy[0]) : O::unpacklo16(vuy[2], vuy[0]);
                half[0][h] = O::add32(O::madd16(yu, yu12), O::sra32(O::madd16(uv, tOf[0]), 15));
                half[1][h] = O::add32(O::madd16(yv, yv10), O::sra32(O::madd16(uv, tOf[1]), 15));
                half[2][h] = O::add32(O::madd16(yv, yv11), O::sra32(O::madd16(uv, tOf[2]), 15));
            }
            /* Signed saturation keeps the clamp. */
            for (int32_t c = 0; c < 3; ++c) res[c][g] = O::packs32(half[c][0], half[c][1]);
        }
        const V plane[3] = {O::packus16(res[0][0], res[0][1]), O::packus16(res[1][0], res[1][1]),
                            O::packus16(res[2][0], res[2][1])};
        V out[3];
        bytes.weave8(plane, out);
        O::store3(rgb + 3 * i, out[0], out[1], out[2]);
    }
    return i;
}

#if ZZV_VEC_LEVEL == 256
using YuvOps = YuvOps256;
#else
using YuvOps = YuvOps128;
#endif

/* The level's kernels: whole blocks here, the rest by the SSE2 twin. */
void RgbToYuvWide(const uint8_t *rgb, int16_t *yuv, int32_t pixels) {
    const int32_t i = RgbToYuvBlocks<YuvOps>(rgb, yuv, pixels);
    detail::kRowKernelsSse2.rgbToYuv(rgb + 3 * i, yuv + 3 * i, pixels - i);
}
void YuvToRgbWide(uint8_t *rgb, const int16_t *yuv, int32_t pixels) {
    const int32_t i = YuvToRgbBlocks<YuvOps>(rgb, yuv, pixels);
    detail::kRowKernelsSse2.yuvToRgb(rgb + 3 * i, yuv + 3 * i, pixels - i);
}
