/* Gamma, brightness/contrast/intensity, intensity detection, the table
   builders, colour levels and the data shift: worked values, the faults
   the formulas would have, gray-order against gray-palette storage, bad
   input and clean-up. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

// Gives 0, step, 2 * step and so on, so with step 1 a sample's value is also its position.
// Ramp(16, 16) runs 0, 16 ... 240.
std::vector<int32_t> Ramp(int32_t n, int32_t step = 1) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i) v[static_cast<size_t>(i)] = i * step;
    return v;
}

/* A 256 x 1 8-bit gray ramp after f. */
std::vector<int32_t> OnRamp(const std::function<int32_t(BitmapHandle *)> &f) {
    // The bitmap is built and filled before the leak check starts, so its own memory belongs to
    // the baseline and only what f leaves behind can count as a leak.
    zt::Bitmap b(256, 1, Fmt(8, 2));
    b.write(Ramp(256));
    zt::LeakCheck leaks;
    EXPECT_EQ(f(b.get()), 1);
    EXPECT_NO_LEAKS(leaks);
    return b.read();
}

// Entry i is the gray i, i, i. An index therefore equals its intensity, which lets gray-order
// samples be written unchanged as palette indexes.
std::vector<RGBQUAD> GrayPalette() {
    std::vector<RGBQUAD> p(256);
    for (int i = 0; i < 256; ++i) p[static_cast<size_t>(i)] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    return p;
}

/* The same image stored gray-order and as indexes into a gray palette gives
   the same intensities. */
void ExpectGrayOrderMatchesPalette(const std::function<int32_t(BitmapHandle *)> &f, bool region = false) {
    // Both bitmaps start with the same intensities: the random samples of the gray one are copied
    // into the other as indexes, and the identity palette maps each to itself.
    zt::Bitmap gray(17, 9, Fmt(8, 2)), pal(17, 9, Fmt(8, 1).withPalette(GrayPalette()));
    gray.randomize(5);
    pal.write(gray.read());
    if (region) {
        gray.setRegionEllipse(2, 1, 15, 8);
        pal.setRegionEllipse(2, 1, 15, 8);
    }
    ASSERT_EQ(f(gray.get()), 1);
    ASSERT_EQ(f(pal.get()), 1);
    // The palette is fetched only after f has run, because f may change the entries instead of the
    // indexes. Comparing raw indexes would then report a difference although the image looks the
    // same.
    RGBQUAD entries[256];
    ASSERT_EQ(KrnGetBitmapPalette(pal.get(), 0, 256, entries), 256);
    const auto g = gray.read(), p = pal.read();
    for (size_t i = 0; i < g.size(); ++i) {
        // The pixel's real intensity is its index looked up in the current palette. Blue and green
        // must agree first, or the entry is no longer gray and comparing one channel would prove
        // little.
        const RGBQUAD &e = entries[p[i]];
        ASSERT_EQ(e.rgbBlue, e.rgbGreen);
        ASSERT_EQ(g[i], e.rgbBlue) << "pixel " << i;
    }
}

/* ---- Gamma ---- */

TEST(Gamma, WorkedValues) {
    // The exponent is 100 / gamma, so 100 is the identity. At 200 the curve is a square root: 64
    // gives sqrt(64 / 255) * 255 = 127.75, rounded to 128. At 50 it is a square: 128 * 128 / 255 =
    // 64.25, rounded to 64.
    EXPECT_EQ(OnRamp([](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 100, 0); }), Ramp(256));
    const auto up = OnRamp([](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 200, 0); });
    EXPECT_EQ(up[0], 0);
    EXPECT_EQ(up[64], 128);
    EXPECT_EQ(up[255], 255);
    EXPECT_EQ(OnRamp([](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 50, 0); })[128], 64);
    zt::Bitmap b(4, 1, Fmt(8, 2));
    // A last argument of 1 and a gamma of 0 are refused as bad parameters with -13, while a null
    // bitmap has its own code, -2.
    EXPECT_EQ(V_IntGammaCorrectBitmap(b.get(), 100, 1), -13);
    EXPECT_EQ(V_IntGammaCorrectBitmap(b.get(), 0, 0), -13);
    EXPECT_EQ(V_IntGammaCorrectBitmap(nullptr, 100, 0), -2);
}

TEST(Gamma, TwelveBitTableAndSignedData) {
    zt::Bitmap b(4, 1, Fmt(12, 2).withRange(0, 11));
    b.write({0, 1024, 2048, 4095});
    ASSERT_EQ(V_IntGammaCorrectBitmap(b.get(), 200, 0), 1);
    // Gamma 200 again means the power 0.5, now over a full scale of 4095. For 1024 this is
    // sqrt(1024 * 4095) = 2047.75, which the added half turns into 2048.
    auto expect = [](double v, double top) { return static_cast<int32_t>(std::pow(v / top, 0.5) * top + 0.5); };
    EXPECT_EQ(b.read(), (std::vector<int32_t>{0, expect(1024, 4095), expect(2048, 4095), 4095}));
    /* Signed: the curve runs over the offset-binary values, so the ends stay
       the ends (+2047 does not turn negative). */
    zt::Bitmap s(3, 1, Fmt(12, 2).withSigned());
    // Offset-binary adds 2048, so -2048, 0 and 2047 become 0, 2048 and 4095. The middle one maps
    // to 2896, and taking 2048 off again gives 848.
    s.write({-2048, 0, 2047});
    ASSERT_EQ(V_IntGammaCorrectBitmap(s.get(), 200, 0), 1);
    const auto got = s.read();
    EXPECT_EQ(got[0], -2048);
    EXPECT_EQ(got[1], expect(2048, 4095) - 2048);
    EXPECT_EQ(got[2], 2047);
}

TEST(Gamma, VoiWindowIsAnchoredAtItsLowEnd) {
    /* A 12-bit bitmap shown through a linear window 1000 ... 4095 (lookup
       table attached, not in use). */
    zt::Bitmap b(6, 1, Fmt(12, 2));
    std::vector<uint32_t> lut(4096);
    for (int i = 0; i < 4096; ++i) {
        // The ramp puts 0 at index 1000 and 255 at 4095. Multiplying by 0x010101 copies the level
        // into three bytes, which makes each entry a gray.
        const int v = i < 1000 ? 0 : (i - 1000) * 255 / 3095;
        lut[static_cast<size_t>(i)] = static_cast<uint32_t>(v * 0x010101);
    }
    // The bitmap only borrows the vector's memory. The vector is declared later and so is
    // destroyed first, which is why the pointer is cleared below before the bitmap goes away.
    b->LUT = lut.data();
    b->LUTLength = 4096;
    double centre = 0, width = 0;
    // Checks the precondition of the test: the table must be recognised as a linear window, or the
    // gamma call would have no low end to anchor to.
    ASSERT_EQ(V_IntGetLinearVOILUT(b.get(), &centre, &width), 1);
    const std::vector<int32_t> src{0, 999, 1000, 1001, 2500, 4095};
    b.write(src);
    const int32_t r = V_IntGammaCorrectBitmap(b.get(), 50, 0);
    // The result is read and the table detached before r is asserted, because a failing ASSERT
    // returns at once and would leave the bitmap pointing at the vector's freed memory.
    const auto got = b.read();
    b->LUT = nullptr;
    b->LUTLength = 0;
    ASSERT_EQ(r, 1);
    /* Below the window: unchanged; the window's ends stay; inside curved. */
    EXPECT_EQ(got[0], 0);
    EXPECT_EQ(got[1], 999);
    // A tolerance of one is left because the window's ends are recovered from a table of only 256
    // levels. Sample 2500 is pulled down by the square: 1500 * 1500 / 3095 is about 727, so it
    // lands near 1727, between the window's start and its old value.
    EXPECT_LE(got[2], 1001);
    EXPECT_EQ(got[5], 4095);
    EXPECT_LT(got[4], 2500);
    EXPECT_GE(got[4], 1000);
}

TEST(Gamma, GrayOrderMatchesGrayPalette) {
    ExpectGrayOrderMatchesPalette([](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 170, 0); });
}

/* ---- Brightness, contrast, intensity ---- */

TEST(ContBrightInt, WorkedValues) {
    // Contrast 500 steepens the line: from 17 to 100 the output climbs from 1 to 119, about 1.42
    // per step. Results under 0 are clamped, as at 15, and those over the top stay at 255 from 196
    // on.
    const auto c = OnRamp([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 500, 0, 0, 0); });
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[15], 0);
    EXPECT_EQ(c[17], 1);
    EXPECT_EQ(c[100], 119);
    EXPECT_EQ(c[196], 255);
    EXPECT_EQ(c[255], 255);
    // Contrast -500 flattens the line to (195 - 16) / 255, about 0.70 per step, so black is lifted
    // to 16 and white drops to 195 and nothing is clamped.
    const auto n = OnRamp([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, -500, 0, 0, 0); });
    EXPECT_EQ(n[0], 16);
    EXPECT_EQ(n[128], 106);
    EXPECT_EQ(n[255], 195);
    // Intensity 1000 doubles the sample: 100 becomes 200, and 200 would become 400 but stops at
    // 255. At -1000, further down, the factor is 0 and the whole ramp turns black.
    const auto i = OnRamp([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 0, 0, 1000, 0); });
    EXPECT_EQ(i[100], 200);
    EXPECT_EQ(i[200], 255);
    EXPECT_EQ(OnRamp([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 0, 1000, 0, 0); }),
              std::vector<int32_t>(256, 255));
    // The two brightness extremes are not mirror images. +1000 drives even 0 to 255, whereas -1000
    // leaves a 1 at sample 255, so a clean-up that forces this end to 0 would break the expected
    // values.
    const auto dark = OnRamp([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 0, -1000, 0, 0); });
    EXPECT_EQ(dark[254], 0);
    EXPECT_EQ(dark[255], 1);
    EXPECT_EQ(OnRamp([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 0, 0, -1000, 0); }),
              std::vector<int32_t>(256, 0));
}

TEST(ContBrightInt, RefusalsAndNoProcessing) {
    zt::Bitmap b(5, 2, Fmt(8, 2));
    b.randomize(2);
    const auto before = b.read();
    // Each adjustment accepts -1000 ... 1000, so one step beyond either end is refused. The
    // comparison with the earlier samples below also proves that refusals write nothing.
    EXPECT_EQ(V_IntContBrightIntBitmap(b.get(), 1001, 0, 0, 0), -13);
    EXPECT_EQ(V_IntContBrightIntBitmap(b.get(), 0, -1001, 0, 0), -13);
    {
        // With all three adjustments at 0 there is nothing to compute, yet the caller must still
        // see progress start at 0 and finish at 100, with no steps between.
        zt::StatusRecorder status;
        EXPECT_EQ(V_IntContBrightIntBitmap(b.get(), 0, 0, 0, 0), 1);
        EXPECT_EQ(status.percents(), (std::vector<int32_t>{0, 100}));
    }
    EXPECT_EQ(b.read(), before);
    // Signed data is refused with its own code, -1360, rather than the -13 of a bad parameter.
    zt::Bitmap s(5, 2, Fmt(16, 2).withSigned());
    EXPECT_EQ(V_IntContBrightIntBitmap(s.get(), 100, 0, 0, 0), -1360);
}

TEST(ContBrightInt, GrayOrderMatchesGrayPalette) {
    // All three adjustments are non-zero here, so the order in which they are combined also has to
    // agree between the two storage forms.
    ExpectGrayOrderMatchesPalette([](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 300, -120, 250, 0); });
}

/* ---- Intensity detection ---- */

TEST(IntensityDetect, GrayMode) {
    zt::Bitmap b(6, 1, Fmt(8, 2));
    b.write({0, 9, 10, 50, 51, 255});
    // Both limits are inclusive: 10 and 50 become 255 while 9 and 51 become 0. The samples are
    // rewritten before each further call because detection overwrites them.
    ASSERT_EQ(V_IntIntensityDetectBitmap(b.get(), 10, 50, 0, 0, 0), 1);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{0, 0, 255, 255, 0, 0}));
    b.write({0, 9, 10, 50, 51, 255});
    ASSERT_EQ(V_IntIntensityDetectBitmap(b.get(), 0, 255, 0, 0, 0), 1);
    EXPECT_EQ(b.read(), std::vector<int32_t>(6, 255));
    b.write({0, 9, 10, 50, 51, 255});
    // A low limit above the high one is not an error. No sample can lie in the range, so the
    // result is all 0.
    ASSERT_EQ(V_IntIntensityDetectBitmap(b.get(), 60, 40, 0, 0, 0), 1);
    EXPECT_EQ(b.read(), std::vector<int32_t>(6, 0));
    /* A gray bitmap given channels is worked in gray mode. */
    b.write({0, 9, 10, 50, 51, 255});
    ASSERT_EQ(V_IntIntensityDetectBitmap(b.get(), 10, 50, 0x123456, 0x654321, 0x100), 1);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{0, 0, 255, 255, 0, 0}));
}

TEST(IntensityDetect, RangesAndChannels) {
    zt::Bitmap t(2, 1, Fmt(12, 2));
    t.write({4095, 100});
    // Hits get the full scale of the bit depth, 4095 for 12 bits, not 255. The limits are checked
    // against the same scale, so 4096 is refused here, as 256 is for 8 bits below.
    EXPECT_EQ(V_IntIntensityDetectBitmap(t.get(), 4095, 4095, 0, 0, 0), 1);
    EXPECT_EQ(t.read(), (std::vector<int32_t>{4095, 0}));
    EXPECT_EQ(V_IntIntensityDetectBitmap(t.get(), 0, 4096, 0, 0, 0), -13);
    /* low x 16 would wrap to 0 in 64 bits. */
    EXPECT_EQ(V_IntIntensityDetectBitmap(t.get(), uint64_t{1} << 60, 4095, 0, 0, 0), -13);
    zt::Bitmap g(2, 1, Fmt(8, 2));
    EXPECT_EQ(V_IntIntensityDetectBitmap(g.get(), 0, 256, 0, 0, 0), -13);
    /* Each nibble 0 or 1. */
    zt::Bitmap c(3, 1, Fmt(24, 1));
    // The flag's three nibbles switch the channels. 0x112 is refused for its low nibble and 0x200
    // for its high one, since 2 is neither off nor on.
    EXPECT_EQ(V_IntIntensityDetectBitmap(c.get(), 0, 10, 0, 0, 0x112), -13);
    EXPECT_EQ(V_IntIntensityDetectBitmap(c.get(), 0, 10, 0, 0, 0x200), -13);
    // Samples are stored blue, green, red, and each channel is tested by itself. In the first
    // pixel blue 5 and red 5 are inside 0 ... 10 and take the inside colour's bytes, while green
    // 20 is outside and takes 0x02 from the outside colour.
    c.write({5, 20, 5, 200, 3, 30, 0, 0, 0});
    ASSERT_EQ(V_IntIntensityDetectBitmap(c.get(), 0, 10, 0x00A0B0C0, 0x00010203, 0x111), 1);
    /* inColour 0x00BBGGRR = A0 B0 C0: blue 0xA0, green 0xB0, red 0xC0. */
    EXPECT_EQ(c.read(), (std::vector<int32_t>{0xA0, 0x02, 0xC0, 0x01, 0xB0, 0x03, 0xA0, 0xB0, 0xC0}));
    c.write({5, 20, 5, 200, 3, 30, 0, 0, 0});
    // 0x010 selects green alone, so blue and red keep their samples whether or not they lie in the
    // range.
    ASSERT_EQ(V_IntIntensityDetectBitmap(c.get(), 0, 10, 0x00A0B0C0, 0x00010203, 0x010), 1);
    EXPECT_EQ(c.read(), (std::vector<int32_t>{5, 0x02, 5, 200, 0xB0, 30, 0, 0xB0, 0}));
    zt::Bitmap s(2, 1, Fmt(16, 2).withSigned());
    EXPECT_EQ(V_IntIntensityDetectBitmap(s.get(), 0, 10, 0, 0, 0), -1360);
}

// With no region the work can be done on the palette entries alone: entries 64 ... 128 turn white,
// their neighbours 63 and 129 black, and the stored indexes must come back untouched.
TEST(IntensityDetect, PaletteWithoutRegionKeepsIndexes) {
    zt::Bitmap p(16, 1, Fmt(8, 1).withPalette(GrayPalette()));
    p.write(Ramp(16, 16));
    ASSERT_EQ(V_IntIntensityDetectBitmap(p.get(), 64, 128, 0, 0, 0), 1);
    EXPECT_EQ(p.read(), Ramp(16, 16));
    RGBQUAD e[256];
    ASSERT_EQ(KrnGetBitmapPalette(p.get(), 0, 256, e), 256);
    EXPECT_EQ(e[63].rgbRed, 0);
    EXPECT_EQ(e[64].rgbRed, 255);
    EXPECT_EQ(e[128].rgbGreen, 255);
    EXPECT_EQ(e[129].rgbBlue, 0);
}

TEST(IntensityDetect, GrayOrderMatchesGrayPalette) {
    ExpectGrayOrderMatchesPalette([](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 40, 170, 0, 0, 0); });
    // The second run adds a region. A changed palette entry would also recolour pixels outside the
    // region that use the same index, so this covers the case where editing the entries alone is
    // not enough.
    ExpectGrayOrderMatchesPalette([](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 40, 170, 0, 0, 0); },
                                  true);
}

/* ---- Table builders ---- */

TEST(FunctionalTable, LinearAndSignedMode) {
    // The caller supplies the end values in the table itself, at first and last, and the builder
    // fills what lies between. The -1 in the other entries shows whether anything outside the span
    // was written.
    std::vector<int32_t> t(256, -1);
    t[10] = 20;
    t[20] = 220;
    ASSERT_EQ(V_IntGetFunctionalLookupTable(t.data(), 256, 10, 20, 0, ZZV_LUT_LINEAR), 1);
    for (int i = 0; i <= 10; ++i) EXPECT_EQ(t[static_cast<size_t>(10 + i)], 20 + 20 * i);
    EXPECT_EQ(t[9], -1);
    EXPECT_EQ(t[21], -1);
    /* Factor 0 makes any type linear. */
    std::vector<int32_t> e(256, -1);
    e[10] = 20;
    e[20] = 220;
    ASSERT_EQ(V_IntGetFunctionalLookupTable(e.data(), 256, 10, 20, 0, ZZV_LUT_EXPONENTIAL), 1);
    EXPECT_EQ(e, t);
    /* Signed: -3 ... 2 on 8 entries fills 5, 6, 7, 0, 1, 2 in that order. */
    std::vector<int32_t> s(8, 99);
    // A negative index i is stored at i + 8, so -3 lives in entry 5. The step is (20 - -30) / 5 =
    // 10, which gives -30, -20, -10, 0, 10, 20, and the unused entries 3 and 4 keep their 99.
    s[5] = -30;
    s[2] = 20;
    ASSERT_EQ(V_IntGetFunctionalLookupTable(s.data(), 8, -3, 2, 0, ZZV_LUT_LINEAR | ZZV_LUT_SIGNED), 1);
    EXPECT_EQ(s, (std::vector<int32_t>{0, 10, 20, 99, 99, -30, -20, -10}));
}

TEST(FunctionalTable, SigmoidEqualsItsFormulaEverywhere) {
    /* Every entry as the direct expression gives it, for flat, steep,
       falling and signed curves and spans that end mid-block. */
    struct Case {
        // n is the table length, first and last the span, and a and b the values placed at its two
        // ends. b may be below a, which makes a falling curve.
        int32_t n, first, last, factor, a, b;
        uint32_t flags;
    };
    const Case cases[] = {{65536, 0, 65535, 40, 0, 65535, 0},
                          {65536, 100, 60000, 3, 50, 65000, 0},
                          {4096, 7, 4000, 250, 4095, 0, 0},
                          {65536, 0, 65535, 1, 0, 65535, 0},
                          {65536, -30000, 30000, 90, -20000, 20000, ZZV_LUT_SIGNED},
                          {256, 0, 255, 2000, 0, 255, 0},
                          {65536, 0, 65535, 900, 0, 65535, 0},
                          {65536, -30000, 30000, 90, INT32_MIN + 5, INT32_MAX - 5, ZZV_LUT_SIGNED},
                          {65536, -200, 300, 60, 1000, -3000, ZZV_LUT_SIGNED}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.factor);
        const bool isSigned = (c.flags & ZZV_LUT_SIGNED) != 0;
        std::vector<int32_t> t(static_cast<size_t>(c.n), 0);
        // Maps a possibly negative index to its storage place by adding the table length, so
        // -30000 in a table of 65536 is entry 35536. Indexes of 0 and up are used as they are.
        auto at = [&](int64_t i) -> int32_t & { return t[static_cast<size_t>(i < 0 ? i + c.n : i)]; };
        at(c.first) = c.a;
        at(c.last) = c.b;
        ASSERT_EQ(V_IntGetFunctionalLookupTable(t.data(), c.n, c.first, c.last, c.factor, ZZV_LUT_SIGMOID | c.flags),
                  1);
        // The midpoint is an integer division and drops a half: 0 and 65535 give 32767, not
        // 32767.5. The builder must do the same, or entries near the steep middle would differ.
        const double d = c.last - c.first, k2 = 2 * (c.factor / 10.0), m = (c.first + c.last) / 2;
        auto sig = [&](double x) { return 1 / (exp((x - m) * k2 / d) + 1); };
        // Subtracting the value at first and dividing by the difference of the ends stretches the
        // curve so that it starts at a and ends at b. sig falls as x grows, but numerator and
        // denominator are both negative, so the sign cancels.
        const double s0 = sig(c.first), den = sig(c.last) - s0, span = static_cast<double>(c.b) - c.a;
        // Mismatches are counted and asserted once per case, since a single wrong constant could
        // otherwise print tens of thousands of failures.
        int64_t wrong = 0;
        for (int64_t j = 0; j <= c.last - c.first; ++j) {
            double v = (sig(static_cast<double>(c.first + j)) - s0) * span / den;
            // A quotient that is not finite counts as 0, so the entry takes the value a.
            // Converting it to an integer directly would be undefined.
            if (!std::isfinite(v)) v = 0;
            // The offset is truncated toward zero before a is added, and the sum is done in 64
            // bits because the span between values near INT32_MIN and INT32_MAX does not fit in
            // 32. Rounding the sum instead would differ for falling curves.
            int64_t e = c.a + static_cast<int64_t>(v);
            // Only unsigned tables are clamped, to 0 ... n - 1. Signed ones keep values beyond the
            // table length, as the case with ends near the 32-bit limits requires.
            if (!isSigned) e = e < 0 ? 0 : (e > c.n - 1 ? c.n - 1 : e);
            wrong += at(c.first + j) != e;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(FunctionalTable, CurvesAndRefusals) {
    for (uint32_t type : {ZZV_LUT_EXPONENTIAL, ZZV_LUT_LOGARITHMIC, ZZV_LUT_SIGMOID}) {
        // The factor of 2000000000 pushes the exponentials out of the range of a double. The table
        // must still begin at 0, never fall and end at 254 or more; the one step of slack allows
        // for truncation at the last entry.
        for (int32_t factor : {5, 40, 2000000000}) {
            SCOPED_TRACE(::testing::Message() << "type " << type << " factor " << factor);
            std::vector<int32_t> t(256, 0);
            t[0] = 0;
            t[255] = 255;
            ASSERT_EQ(V_IntGetFunctionalLookupTable(t.data(), 256, 0, 255, factor, type), 1);
            EXPECT_EQ(t[0], 0);
            EXPECT_GE(t[255], 254);
            for (size_t i = 1; i < 256; ++i) EXPECT_GE(t[i], t[i - 1]) << i;
        }
    }
    std::vector<int32_t> t(8, 0);
    EXPECT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, 0, 7, 5, ZZV_LUT_EXPONENTIAL), -13); /* A = B = 0 */
    // The ends now differ, so the refusals that follow come from the argument under test and not
    // from equal end values.
    t[7] = 7;
    EXPECT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, 0, 7, -5, ZZV_LUT_LOGARITHMIC), -13);
    // The lower bound depends on the mode: unsigned spans stop at 0, so -1 is refused, while
    // signed ones may be negative but -9 is out of reach for 8 entries. At the top, last is an
    // index, so 8 is already one too far.
    EXPECT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, -1, 7, 0, ZZV_LUT_LINEAR), -13);
    EXPECT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, 0, 8, 0, ZZV_LUT_LINEAR), -13);
    EXPECT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, -9, 0, 0, ZZV_LUT_LINEAR | ZZV_LUT_SIGNED), -13);
    EXPECT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, 0, 7, 0, 4), -13);
    EXPECT_EQ(V_IntGetFunctionalLookupTable(nullptr, 8, 0, 7, 0, 2), -13);
    /* first == last leaves the entry. */
    t[3] = 5;
    ASSERT_EQ(V_IntGetFunctionalLookupTable(t.data(), 8, 3, 3, 0, ZZV_LUT_LINEAR), 1);
    EXPECT_EQ(t[3], 5);
}

// Two points do not give a straight line but a gentle S: 64 maps to 52 and 192 to 203, with 128
// kept. The same points in reverse order must build the same table, and the count may be left out
// by passing null.
TEST(UserTable, SplineThroughTheEnds) {
    std::vector<int32_t> t(256, -1);
    const UserPoint up[] = {{0, 0}, {255, 255}}, down[] = {{255, 255}, {0, 0}};
    int32_t covered = 0;
    zt::LeakCheck leaks;
    ASSERT_EQ(V_IntGetUserLookUpTable(t.data(), 256, up, 2, &covered), 1);
    EXPECT_EQ(covered, 256);
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[64], 52);
    EXPECT_EQ(t[128], 128);
    EXPECT_EQ(t[192], 203);
    EXPECT_EQ(t[255], 255);
    std::vector<int32_t> d(256, -1);
    ASSERT_EQ(V_IntGetUserLookUpTable(d.data(), 256, down, 2, nullptr), 1);
    EXPECT_EQ(d, t);
    EXPECT_NO_LEAKS(leaks);
}

TEST(UserTable, CountsAndRefusals) {
    std::vector<int32_t> t(256, -1);
    // One point counts as one covered entry, but there is no span to draw, so even entry 40 keeps
    // its -1. Zero points succeed with a count of 0, and a negative count is refused.
    const UserPoint one[] = {{40, 7}};
    int32_t covered = -5;
    ASSERT_EQ(V_IntGetUserLookUpTable(t.data(), 256, one, 1, &covered), 1);
    EXPECT_EQ(covered, 1);
    EXPECT_EQ(t, std::vector<int32_t>(256, -1));
    ASSERT_EQ(V_IntGetUserLookUpTable(t.data(), 256, one, 0, &covered), 1);
    EXPECT_EQ(covered, 0);
    EXPECT_EQ(V_IntGetUserLookUpTable(t.data(), 256, one, -1, &covered), -13);
    EXPECT_EQ(V_IntGetUserLookUpTable(t.data(), 1000, one, 1, &covered), -13);
    // An x must be a valid index, so 256 is one past the end of a table of 256 entries.
    const UserPoint outside[] = {{0, 0}, {256, 3}};
    EXPECT_EQ(V_IntGetUserLookUpTable(t.data(), 256, outside, 2, &covered), -13);
    /* Three points with a repeated x: nothing written outside the span. */
    const UserPoint three[] = {{100, 10}, {20, 200}, {100, 30}};
    ASSERT_EQ(V_IntGetUserLookUpTable(t.data(), 256, three, 3, &covered), 1);
    EXPECT_EQ(covered, 81);
    EXPECT_EQ(t[19], -1);
    EXPECT_EQ(t[20], 200);
    EXPECT_EQ(t[101], -1);
}

TEST(PointHelpers, SortCopyFrame) {
    // Five points sit in an array of seven because the framing step needs one extra slot at each
    // end.
    UserPoint p[7] = {{5, 0}, {1, 1}, {4, 2}, {1, 3}, {9, 4}};
    // Sorting an empty range returns 0, unlike the copy of zero points at the end, which returns
    // 1. The order of points that share an x is not checked, only that x never falls.
    EXPECT_EQ(SortUserPnt(p, 0, 0), 0);
    EXPECT_EQ(SortUserPnt(p, 0, 5), 1);
    for (int i = 1; i < 5; ++i) EXPECT_LE(p[i - 1].x, p[i].x);
    UserPoint q[7] = {};
    EXPECT_EQ(CopyPntArray(q, p, 5), 1);
    // Framing repeats the first and the last point, so five points fill slots 0 ... 6: x = 1
    // appears in 0 and 1, and x = 9 in 5 and 6.
    EXPECT_EQ(DuplicatEdgePnt(q, 5), 1);
    EXPECT_EQ(q[0].x, 1);
    EXPECT_EQ(q[1].x, 1);
    EXPECT_EQ(q[5].x, 9);
    EXPECT_EQ(q[6].x, 9);
    EXPECT_EQ(CopyPntArray(q, p, 0), 1);
}

/* ---- Levels ---- */

LevelSet Levels(LevelRecord master, LevelRecord red = {0, 255, 0, 255, 100}, LevelRecord green = {0, 255, 0, 255, 100},
                LevelRecord blue = {0, 255, 0, 255, 100}) {
    // The leading 84 is the structure size that the level calls check. Each record lists input
    // low, input high, output low, output high and gamma, so the defaults leave a channel as it
    // is.
    return LevelSet{84, master, red, green, blue};
}

TEST(Levels, WorkedValues) {
    auto run = [](LevelRecord r) {
        const LevelSet set = Levels(r);
        return OnRamp([&](BitmapHandle *b) { return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER); });
    };
    EXPECT_EQ(run({0, 255, 0, 255, 100}), Ramp(256));
    const auto inv = run({0, 255, 255, 0, 100});
    for (int i = 0; i < 256; ++i) EXPECT_EQ(inv[static_cast<size_t>(i)], 255 - i);
    // The input window 50 ... 200 is stretched to the full scale: 125 gives 75 / 150 * 255 =
    // 127.5, and the added half makes it 128. Swapping the output ends, as above, inverts instead.
    const auto win = run({50, 200, 0, 255, 100});
    EXPECT_EQ(win[50], 0);
    EXPECT_EQ(win[125], 128);
    EXPECT_EQ(win[200], 255);
    EXPECT_EQ(run({0, 255, 0, 255, 200})[64], 128);
}

TEST(Levels, ChannelsAndRefusals) {
    zt::Bitmap c(2, 1, Fmt(24, 1));
    c.write({10, 20, 30, 200, 100, 50});
    // Red is inverted and blue stretched from 0 ... 100. In the first pixel blue 10 gives 25.5,
    // rounded to 26, and red 30 gives 225. In the second blue 200 is beyond the input high and
    // becomes 255. Green is not selected and stays.
    const LevelSet set =
        Levels({0, 255, 0, 255, 100}, {0, 255, 255, 0, 100}, {0, 255, 0, 255, 100}, {0, 100, 0, 255, 100});
    ASSERT_EQ(V_IntColorLevelBitmap(c.get(), &set, ZZV_LEVEL_RED | ZZV_LEVEL_BLUE), 1);
    EXPECT_EQ(c.read(), (std::vector<int32_t>{26, 20, 225, 255, 100, 205}));
    EXPECT_EQ(V_IntColorLevelBitmap(c.get(), &set, 0), -13);
    // The three refusals are told apart by code: -789 for a wrong structure size, -814 for a null
    // set and -13 for bad values such as no channel selected or a gamma of 0.
    LevelSet small = set;
    small.StructSize = 80;
    EXPECT_EQ(V_IntColorLevelBitmap(c.get(), &small, ZZV_LEVEL_MASTER), -789);
    EXPECT_EQ(V_IntColorLevelBitmap(c.get(), nullptr, ZZV_LEVEL_MASTER), -814);
    LevelSet flat = Levels({0, 255, 0, 255, 0});
    EXPECT_EQ(V_IntColorLevelBitmap(c.get(), &flat, ZZV_LEVEL_MASTER), -13);
    /* A gray bitmap without the master record: nothing to do. */
    zt::Bitmap g(2, 1, Fmt(8, 2));
    g.write({3, 4});
    EXPECT_EQ(V_IntColorLevelBitmap(g.get(), &set, ZZV_LEVEL_RED), 1);
    EXPECT_EQ(g.read(), (std::vector<int32_t>{3, 4}));
}

TEST(Levels, VoiWindowBoundsTheMapping) {
    /* 16-bit gray shown through a linear window 1000 ... 3000 (lookup table
       attached): only the window's values are levelled, the rest keep
       theirs. */
    zt::Bitmap b(6, 1, Fmt(16, 2));
    std::vector<uint32_t> lut(65536);
    for (int i = 0; i < 65536; ++i) {
        const int v = i < 1000 ? 0 : i > 3000 ? 255 : (i - 1000) * 255 / 2000;
        lut[static_cast<size_t>(i)] = static_cast<uint32_t>(v * 0x010101);
    }
    b->LUT = lut.data();
    b->LUTLength = 65536;
    double centre = 0, width = 0;
    ASSERT_EQ(V_IntGetLinearVOILUT(b.get(), &centre, &width), 1);
    const double c = centre + 0.5;
    // The ends are computed from the centre and width the library reports, not taken as 1000 and
    // 3000, because the 256 levels of the table may place them slightly differently. The samples
    // then sit on each end and one step outside it.
    const int32_t lo = static_cast<int32_t>(c - width / 2), hi = static_cast<int32_t>(c + width / 2 + 0.5);
    b.write({0, lo - 1, lo, 2000, hi, hi + 1});
    /* Inverts 0 ... 65535 inside the window. */
    const LevelSet set{84, {0, 65535, 65535, 0, 100}, {}, {}, {}};
    const int32_t r = V_IntColorLevelBitmap(b.get(), &set, ZZV_LEVEL_MASTER);
    const auto got = b.read();
    b->LUT = nullptr;
    b->LUTLength = 0;
    ASSERT_EQ(r, 1);
    // Inside the window a sample v becomes 65535 - v, so 2000 gives 63535. The mapping uses the
    // full 16-bit ends of the record; the window only decides which samples are touched.
    EXPECT_EQ(got, (std::vector<int32_t>{0, lo - 1, 65535 - lo, 63535, 65535 - hi, hi + 1}));
}

TEST(Levels, GrayOrderMatchesGrayPalette) {
    // The record changes input range, output range and gamma together, and the automatic variant
    // then checks that statistics gathered through a palette match those gathered from gray
    // samples.
    const LevelSet set = Levels({30, 220, 10, 240, 140});
    ExpectGrayOrderMatchesPalette([&](BitmapHandle *b) { return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER); });
    ExpectGrayOrderMatchesPalette(
        [](BitmapHandle *b) { return V_IntAutoColorLevelBitmap(b, nullptr, 200, 300, ZZV_AUTO_LEVEL_LUMINANCE); });
}

/* Whole-range 16-bit gray holding every value once (rows worked where
   they are stored), and the same under an elliptic region (rows copied,
   written inside it only): each worker gives its formula's value for
   every sample. */
TEST(PointWorkers, SixteenBitEveryValueMatchesTheFormula) {
    // Same curve as in the gamma tests, on a scale of 65535. Every result must match exactly, so
    // the order of the operations and the half added before truncation are part of the expected
    // value.
    auto power = [](int64_t v, double gamma) {
        return static_cast<int64_t>(std::pow(v / 65535.0, 100.0 / gamma) * 65535.0 + 0.5);
    };
    const LevelSet levels = Levels({7710, 56540, 2570, 62965, 130});
    struct Case {
        const char *name;
        std::function<int32_t(BitmapHandle *)> run;
        std::function<int64_t(int64_t)> formula;
    };
    const Case cases[] = {
        {"gamma", [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 150, 0); },
         [&](int64_t v) { return power(v, 150); }},
        {"levels", [&](BitmapHandle *b) { return V_IntColorLevelBitmap(b, &levels, ZZV_LEVEL_MASTER); },
         [&](int64_t v) {
             // Levels clamp first: at or below 7710 gives 2570, at or above 56540 gives 62965, and
             // the rest is scaled linearly and rounded. Gamma is then applied to that rounded
             // value over the full scale, not over the output range.
             const int64_t m =
                 v <= 7710 ? 2570
                 : v >= 56540
                     ? 62965
                     : static_cast<int64_t>((v - 7710) * (1.0 / (56540.0 - 7710)) * (62965.0 - 2570) + 2570.0 + 0.5);
             return power(m, 130);
         }},
        {"detect", [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 15000, 46000, 0, 0, 0); },
         [](int64_t v) { return v >= 15000 && v <= 46000 ? int64_t{65535} : int64_t{0}; }},
    };
    for (const Case &c : cases)
        for (bool region : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.name << (region ? " in a region" : ""));
            zt::Bitmap b(256, 256, Fmt(16, 2));
            // 256 * 256 samples hold 0 ... 65535 once each, so the sample at x, y is y * 256 + x
            // and one pass covers the whole domain of the formula.
            const std::vector<int32_t> before = Ramp(65536);
            b.write(before);
            // The region is set before the leak check begins, so its memory is not mistaken for a
            // leak of the worker.
            if (region) b.setRegionEllipse(10, 20, 250, 230);
            zt::LeakCheck leaks;
            ASSERT_EQ(c.run(b.get()), 1);
            EXPECT_NO_LEAKS(leaks);
            const std::vector<int32_t> after = b.read();
            for (int32_t y = 0; y < 256; ++y)
                for (int32_t x = 0; x < 256; ++x) {
                    const size_t i = static_cast<size_t>(y * 256 + x);
                    // Samples outside the region must keep their old value. Without a region every
                    // pixel is expected to follow the formula.
                    const bool inside = b.inRegion(x, y);
                    ASSERT_EQ(after[i], inside ? c.formula(before[i]) : before[i]) << "x " << x << " y " << y;
                }
        }
}

TEST(AutoLevels, ClipsAndWidening) {
    zt::Bitmap b(6, 10, Fmt(8, 2));
    std::vector<int32_t> flat(60);
    // The 60 pixels hold 120 ... 125, ten of each. With both clips at 0 the image stays as it is
    // and the records report the neutral 0 ... 255 with gamma 100.
    for (size_t i = 0; i < flat.size(); ++i) flat[i] = 120 + static_cast<int32_t>(i % 6);
    b.write(flat);
    LevelSet out{};
    out.StructSize = 84;
    ASSERT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 0, 0, ZZV_AUTO_LEVEL_LUMINANCE), 1);
    EXPECT_EQ(b.read(), flat);
    EXPECT_EQ(out.Master.InputLow, 0);
    EXPECT_EQ(out.Blue.InputHigh, 255);
    EXPECT_EQ(out.Master.Gamma, 100);
    /* Clipping less than one value's pixels: 120 ... 125, widened. */
    ASSERT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 1, 1, ZZV_AUTO_LEVEL_LUMINANCE | ZZV_AUTO_LEVEL_COMPUTE_ONLY),
              1);
    // The range found, 120 ... 125, is too narrow and is widened to 16 steps around its middle
    // 122, giving 114 ... 130. Red carries the same bounds as the master in this mode, and the
    // pixels are not touched.
    EXPECT_EQ(out.Master.InputLow, 114);
    EXPECT_EQ(out.Master.InputHigh, 130);
    EXPECT_EQ(out.Red.InputLow, 114);
    EXPECT_EQ(b.read(), flat);
    // Compute-only without a place for the result is refused, since the call could have no effect.
    // 10001 is just above the largest clip accepted.
    EXPECT_EQ(V_IntAutoColorLevelBitmap(b.get(), nullptr, 1, 1, ZZV_AUTO_LEVEL_COMPUTE_ONLY | 2), -13);
    EXPECT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 1, 1, 4), -13);
    EXPECT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 10001, 1, 2), -13);
    out.StructSize = 80;
    EXPECT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 1, 1, 2), -789);
}

TEST(AutoLevels, CombinedModeCountsTheRegion) {
    /* A region of 20 pixels in a bitmap of 200: clipping 10 % of the counted
       values (60 of three channels) must reach past the dark half. */
    zt::Bitmap b(20, 10, Fmt(24, 1));
    std::vector<int32_t> px(200 * 3, 0);
    // The two left columns are dark and the rest bright. Inside the region this makes 30 channel
    // values of 40 and 30 of 200, a balance quite different from that of the whole bitmap.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 3; ++c) px[static_cast<size_t>((y * 20 + x) * 3 + c)] = x < 2 ? 40 : 200;
    b.write(px);
    b.setRegionRect(0, 0, 4, 5); /* 10 pixels of 40 and 10 of 200 */
    LevelSet out{};
    out.StructSize = 84;
    ASSERT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 6000, 0, ZZV_AUTO_LEVEL_COMBINED | ZZV_AUTO_LEVEL_COMPUTE_ONLY),
              1);
    // With 10000 as the whole, a clip of 6000 drops 36 of the 60 values, more than the 30 dark
    // ones, so the low end moves to 200. Counting 20 pixels instead of 60 values would drop 12 and
    // stop at 40. The bound of 184 leaves 16 steps for widening.
    EXPECT_GE(out.Master.InputLow, 184);
}

TEST(AutoLevels, HighBitTwelveIsConvertedOnlyWhenApplied) {
    // Bits 0 ... 12 make 13-bit data in 16-bit samples. The stored bytes are compared below, not
    // the decoded values, so a silent conversion by a compute-only call would show.
    zt::Bitmap b(4, 2, Fmt(16, 2).withRange(0, 12));
    b.randomize(3);
    const auto before = b.raw();
    LevelSet out{};
    out.StructSize = 84;
    ASSERT_EQ(
        V_IntAutoColorLevelBitmap(b.get(), &out, 100, 100, ZZV_AUTO_LEVEL_LUMINANCE | ZZV_AUTO_LEVEL_COMPUTE_ONLY), 1);
    EXPECT_EQ(b->BitsPerPixel, 16);
    EXPECT_EQ(b.raw(), before);
    /* A refused call changes nothing either. */
    EXPECT_EQ(V_IntAutoColorLevelBitmap(b.get(), &out, 10001, 0, 2), -13);
    EXPECT_EQ(b->BitsPerPixel, 16);
}

/* ---- Data shift ---- */

struct Dest {
    // Owns a zeroed handle for a destination. The pixels are released only when the flag says they
    // were allocated, so a refused call, which leaves the flag clear, costs just the handle.
    BitmapHandle *b;
    Dest() : b(static_cast<BitmapHandle *>(calloc(1, sizeof(BitmapHandle)))) {}
    ~Dest() {
        if (b->Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(b);
        free(b);
    }
};

// Reads any of the three gray layouts through whole rows, because a destination made by the shift
// has no test wrapper to decode it. The values come back as stored, without sign extension.
std::vector<int32_t> ReadGray(BitmapHandle *b) {
    std::vector<int32_t> out;
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    for (int32_t y = 0; y < b->Height; ++y) {
        KrnGetBitmapRow(b, row.data(), y, static_cast<uint32_t>(b->BytesPerLine));
        for (int32_t x = 0; x < b->Width; ++x) {
            if (b->BitsPerPixel == 8)
                out.push_back(row[static_cast<size_t>(x)]);
            else if (b->BitsPerPixel == 16)
                out.push_back(row[2 * x] | (row[2 * x + 1] << 8));
            else {
                // Two 12-bit pixels share three bytes. The first takes byte 0 and the low nibble
                // of byte 1, the second the high nibble of byte 1 and byte 2. Bytes 0x34, 0x52,
                // 0x16 give 0x234 and 0x165.
                const uint8_t *p = row.data() + (x >> 1) * 3;
                out.push_back((x & 1) ? ((p[1] >> 4) | (p[2] << 4)) : (p[0] | ((p[1] & 0x0F) << 8)));
            }
        }
    }
    return out;
}

TEST(ShiftData, SixteenToEight) {
    zt::Bitmap s(7, 3, Fmt(16, 2));
    s.randomize(4);
    Dest d;
    zt::LeakCheck leaks;
    // Takes bits 4 ... 11 of the source and puts them at bit 0 of an 8-bit destination, so a
    // sample of 0x1234 becomes 0x23.
    ASSERT_EQ(V_IntShiftBitmapData(d.b, s.get(), 4, 11, 0, 8), 1);
    EXPECT_EQ(d.b->BitsPerPixel, 8);
    EXPECT_EQ(d.b->LowBit, 0);
    EXPECT_EQ(d.b->HighBit, 7);
    const auto src = s.read(), got = ReadGray(d.b);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(got[i], (src[i] >> 4) & 255) << i;
    int32_t lo = 0, hi = 0;
    // The minimum and maximum kept in the new handle must agree with a fresh scan of its pixels,
    // not with the range of the source.
    ASSERT_EQ(V_IntGetMinMaxVal(d.b, &lo, &hi), 1);
    EXPECT_EQ(d.b->MinValue, lo);
    EXPECT_EQ(d.b->MaxValue, hi);
    // The pixels are freed by hand because the leak check is read before the destructor of the
    // destination runs.
    KrnFreeBitmap(d.b);
    EXPECT_NO_LEAKS(leaks);
}

TEST(ShiftData, EightIntoSixteenWithRegion) {
    zt::Bitmap s(9, 5, Fmt(8, 2));
    s.randomize(6);
    s.setRegionRect(2, 1, 6, 4);
    Dest d;
    // Bits 0 ... 7 move to bits 8 ... 15, a multiplication by 256. The region must be carried over
    // to the destination as well.
    ASSERT_EQ(V_IntShiftBitmapData(d.b, s.get(), 0, 7, 8, 16), 1);
    EXPECT_EQ(d.b->HighBit, 15);
    EXPECT_EQ(d.b->LowBit, 8);
    EXPECT_TRUE(DisBitmapHasRgn(d.b));
    const auto src = s.read(), got = ReadGray(d.b);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(got[i], src[i] * 256) << i; /* inside and full scale */
    /* A bit range: inside the region the field, outside full scale. */
    Dest e;
    // Here inside and outside differ: a sample of 0xA7 becomes 0x0A in the region and stays 0xA7
    // outside it. HighBit describes the four-bit field, so it is 3 although outside samples can be
    // larger.
    ASSERT_EQ(V_IntShiftBitmapData(e.b, s.get(), 4, 7, 0, 8), 1);
    const auto mask = s.regionMask();
    const auto field = ReadGray(e.b);
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(field[i], mask[i] ? src[i] >> 4 : src[i]) << i;
    EXPECT_EQ(e.b->HighBit, 3);
}

TEST(ShiftData, TwelveBitsAndOneSeventySixBytes) {
    zt::Bitmap s(5, 2, Fmt(12, 2).withStructSize(176));
    s.randomize(8);
    // The destination gets only 176 bytes, the size of the source structure, so writing a longer
    // structure into it would run past the allocation. The bit range 0, -1 carries over the full
    // 12-bit samples here.
    BitmapHandle *d = static_cast<BitmapHandle *>(calloc(1, 176));
    ASSERT_EQ(V_IntShiftBitmapData(d, s.get(), 0, -1, 0, 12), 1);
    EXPECT_EQ(d->StructSize, 176u);
    EXPECT_EQ(ReadGray(d), s.read());
    KrnFreeBitmap(d);
    free(d);
}

TEST(ShiftData, RefusalsLeaveNoPixels) {
    zt::Bitmap s(4, 2, Fmt(16, 2));
    zt::Bitmap colour(4, 2, Fmt(24, 1));
    Dest d;
    // The bit range must be ordered and lie within the source depth, and the destination's low bit
    // within its own depth: bit 16 of a 16-bit source and bit 8 of an 8-bit destination are each
    // one too far.
    EXPECT_EQ(V_IntShiftBitmapData(d.b, s.get(), 5, 4, 0, 8), -13);
    EXPECT_EQ(V_IntShiftBitmapData(d.b, s.get(), 0, 16, 0, 8), -13);
    EXPECT_EQ(V_IntShiftBitmapData(d.b, s.get(), -1, 3, 0, 8), -13);
    EXPECT_EQ(V_IntShiftBitmapData(d.b, s.get(), 0, 7, 8, 8), -13);
    EXPECT_EQ(V_IntShiftBitmapData(d.b, s.get(), 0, 7, 0, 10), -13);
    EXPECT_EQ(V_IntShiftBitmapData(d.b, colour.get(), 0, 7, 0, 8), -12);
    // Source and destination must be different handles, since the call builds the destination anew
    // while it still reads the source.
    EXPECT_EQ(V_IntShiftBitmapData(s.get(), s.get(), 0, 7, 0, 8), -13);
    EXPECT_EQ(V_IntShiftBitmapData(nullptr, s.get(), 0, 7, 0, 8), -2);
    EXPECT_EQ(d.b->Flags & ZZV_FLAG_ALLOCATED, 0u);
    /* Every allocation failed in turn: the destination stays without pixels. */
    zt::SweepAllocations([] {}, [&] { return V_IntShiftBitmapData(d.b, s.get(), 2, 9, 0, 8); },
                         [&](int32_t r, int32_t k) {
                             EXPECT_EQ(r, -1) << k;
                             // The same destination serves every round, which works only because a
                             // failed call leaves it without pixels to release.
                             EXPECT_EQ(d.b->Flags & ZZV_FLAG_ALLOCATED, 0u) << k;
                         });
}

TEST(ShiftData, SignedSourceOnly) {
    zt::Bitmap s(4, 1, Fmt(16, 2).withSigned());
    s.write({-32768, -1, 0, 32767});
    Dest d;
    // The destination inherits the signed flag. The source must come back with both its samples
    // and its flag unchanged, so any temporary change made to it during the shift has to be
    // undone.
    ASSERT_EQ(V_IntShiftBitmapData(d.b, s.get(), 8, 15, 0, 8), 1);
    EXPECT_NE(d.b->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(s.read(), (std::vector<int32_t>{-32768, -1, 0, 32767}));
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
    zt::Bitmap u(4, 1, Fmt(16, 2));
    Dest e;
    ASSERT_EQ(V_IntShiftBitmapData(e.b, u.get(), 8, 15, 0, 8), 1);
    EXPECT_EQ(e.b->Flags & ZZV_FLAG_SIGNED, 0u);
}

}  // namespace
