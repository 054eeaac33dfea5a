/* The light effects: free-hand bands, linear fall-off, sine bands and
   rings, light control; strengths that change nothing, known values,
   directions, flags, 8-bit meaning, the record's layout and the same bits
   on both builds. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <vector>

#include "zuzivozod/effects.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

// Baseline record for the tests in this file. Members not set here stay zero or null, so the
// centre is the top-left pixel, Angle and Phase are 0, and a free-hand test has to supply Curve
// and CurveCount itself before the record is accepted.
LightParams Params(uint32_t flags) {
    LightParams p{};
    p.Period = 200;
    p.Strength1 = p.Strength2 = p.Strength3 = 50;
    p.LightFlags = flags;
    return p;
}

TEST(LightRecord, LayoutIsFortyEightBytes) {
    // Checked when the file is compiled. The size holds with a curve pointer of four bytes at
    // offset 36, followed by two 32-bit members at 40 and 44.
    static_assert(sizeof(LightParams) == 48, "48 bytes");
    LightParams p{};
    unsigned char *bytes = reinterpret_cast<unsigned char *>(&p);
    int32_t curve[2] = {1, 2};
    p.Period = 1, p.Strength1 = 2, p.Strength2 = 3, p.Strength3 = 4, p.Angle = 5, p.CentreX = 6, p.CentreY = 7;
    p.Phase = 8, p.Curve = curve, p.CurveCount = 9, p.LightFlags = 10;
    // The step from 32 to 40 leaves out offset 36, where the pointer lies; it is compared on its
    // own below. The values 1 to 10 are distinct, so two swapped members show up as a mismatch at
    // a named offset.
    const size_t offsets[] = {4, 8, 12, 16, 20, 24, 28, 32, 40, 44};
    const int32_t values[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    for (size_t i = 0; i < 10; ++i) {
        int32_t v;
        std::memcpy(&v, bytes + offsets[i], 4);
        EXPECT_EQ(v, values[i]) << offsets[i];
    }
    const int32_t *pointer;
    std::memcpy(&pointer, bytes + 36, 4);
    EXPECT_EQ(pointer, curve);
}

/* ---- Free-hand light ---- */

TEST(FreeHandLight, ConstantCurveIsUniform) {
    /* Profile 0.5 (points 25000): subtract k = 50 x 100 / 100 ... on 8-bit
       gray with Strength1 100: each sample drops by 50, limited at 0. */
    const int32_t curve[3] = {25000, 25000, 25000};
    // 0x4040 is the subtracting form of the free-hand light; 0x4080, used further down, is the
    // multiplying one.
    LightParams p = Params(0x4040);
    p.Strength1 = 100;
    p.Curve = curve;
    p.CurveCount = 3;
    // A slanted angle on purpose: with three equal curve points the profile is the same
    // everywhere, so the direction of the bands must not show in the result.
    p.Angle = 3000;
    zt::Bitmap b(9, 5, Fmt(8, 2));
    std::vector<int32_t> s(45);
    // The samples run from 0 to 220 in steps of 5. The first eleven, 0 to 50, end at 0 and so test
    // the lower limit; the last one goes from 220 to 170.
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int32_t>(i * 5);
    b.write(s);
    ASSERT_EQ(V_FreeHandLightBitmap(b.get(), &p), 1);
    const std::vector<int32_t> got = b.read();
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(got[i], std::max(0, s[i] - 50)) << i;
}

TEST(FreeHandLight, AngleNinetyDegreesGivesVerticalBands) {
    // Unequal points, so that the light differs from band to band; a constant curve would satisfy
    // the column check without proving a direction.
    const int32_t curve[4] = {0, 40000, 10000, 50000};
    LightParams p = Params(0x4080);
    p.Curve = curve;
    p.CurveCount = 4;
    p.Angle = 9000;
    p.Period = 700;
    zt::Bitmap b(30, 8, Fmt(24, 1));
    // A uniform start means that differences in the result can come only from the light.
    b.write(std::vector<int32_t>(30 * 8 * 3, 200));
    ASSERT_EQ(V_FreeHandLightBitmap(b.get(), &p), 1);
    const std::vector<int32_t> got = b.read();
    bool varies = false;
    for (int32_t x = 0; x < 30; ++x) {
        // Each row is compared with row 0 in the same column, on the first component of the pixel.
        // Equal columns mean that the bands stand upright.
        for (int32_t y = 1; y < 8; ++y) EXPECT_EQ(got[(y * 30 + x) * 3], got[x * 3]) << x << "," << y;
        // Without this check a call that changed nothing would pass, since a uniform image also
        // has equal columns.
        varies = varies || got[x * 3] != got[0];
    }
    EXPECT_TRUE(varies);
}

TEST(FreeHandLight, Refusals) {
    const int32_t curve[2] = {1, 2};
    zt::Bitmap b(4, 4, Fmt(8, 2));
    b.randomize(1);
    const std::vector<uint8_t> raw = b.raw();
    LightParams ok = Params(0x4040);
    ok.Curve = curve;
    ok.CurveCount = 2;
    // Eight copies of one record, each spoiled in a single member below, so a refusal can be
    // traced to that member.
    std::vector<LightParams> bad(8, ok);
    // The two flag values miss the accepted modes on either side: 0x4081 has a stray low bit
    // beside the multiply bit, and 0x403F has neither the 0x40 nor the 0x80 bit.
    bad[0].LightFlags = 0x4081;
    bad[1].LightFlags = 0x403F;
    // One point is refused while two points are enough, as the wrap test below shows with its
    // curve of two.
    bad[2].CurveCount = 1;
    bad[3].Curve = nullptr;
    bad[4].Angle = 18001;
    bad[5].Strength2 = 101;
    bad[6].Period = 10001;
    bad[7].Strength1 = -1;
    for (LightParams &p : bad) EXPECT_EQ(V_FreeHandLightBitmap(b.get(), &p), -13);
    // A missing record counts as a bad parameter, -13, but a missing bitmap gives -2 even when the
    // record is in order. Callers can tell the two apart.
    EXPECT_EQ(V_FreeHandLightBitmap(b.get(), nullptr), -13);
    EXPECT_EQ(V_FreeHandLightBitmap(nullptr, &ok), -2);
    // One comparison after the whole series: none of the refused calls may have touched the
    // pixels.
    EXPECT_EQ(b.raw(), raw);
}

/* Huge curve points: products in 64 bits, results limited, no wrap. */
TEST(FreeHandLight, LargeCurveValuesDoNotWrap) {
    // The largest 32-bit point times a sample of 1000 is about 2.1 x 10^12, far beyond 32 bits. A
    // wrapped product could come out negative or small; the right answer is the 16-bit maximum,
    // 65535.
    const int32_t curve[2] = {INT32_MAX, INT32_MAX};
    LightParams p = Params(0x4080);
    p.Curve = curve;
    p.CurveCount = 2;
    p.Strength1 = 100;
    zt::Bitmap b(5, 3, Fmt(16, 2));
    b.write(std::vector<int32_t>(15, 1000));
    ASSERT_EQ(V_FreeHandLightBitmap(b.get(), &p), 1);
    EXPECT_EQ(b.read(), std::vector<int32_t>(15, 65535));
}

/* ---- Linear light ---- */

TEST(LinearLight, CentreAndFallOff) {
    /* 21 x 11: R = trunc(sqrt(10^2 + 5^2)) = 11. Fall-off 2 at the centre
       multiplies by F / 1000; at distance >= R the sample becomes 0. */
    for (int32_t strength : {0, 34, 100}) {
        LightParams p = Params(0x1002);
        p.Strength1 = strength;
        // Column 10 and row 5 are the exact middle of 21 x 11, so the four corners are equally far
        // away and the expected radius of 11 follows from 10 and 5.
        p.CentreX = 10;
        p.CentreY = 5;
        zt::Bitmap b(21, 11, Fmt(8, 2));
        b.write(std::vector<int32_t>(21 * 11, 90));
        ASSERT_EQ(V_LinearLightBitmap(b.get(), &p), 1);
        // The factor in thousandths, held at 3000. Strength 0 gives 1000 and keeps 90; strength 34
        // gives 2000 and 180; strength 100 gives 1000 + 2941, cut to 3000, and 270 is then limited
        // to 255.
        const int32_t f = std::min(1000 + strength * 1000 / 34, 3000);
        EXPECT_EQ(b.at(10, 5), std::min(255, 90 * f / 1000)) << strength;
        EXPECT_EQ(b.at(0, 0), 0) << strength; /* distance 11.18 */
    }
}

TEST(LinearLight, NeutralFallOffsAndOnePixel) {
    // Each of these flags sets bit 0x1 together with 0x2, 0x4 or both. Such combinations are
    // accepted and succeed, but leave the pixels as they were.
    for (uint32_t flags : {0x1003u, 0x1005u, 0x1007u}) {
        LightParams p = Params(flags);
        zt::Bitmap b(7, 5, Fmt(24, 1));
        b.randomize(3);
        const std::vector<uint8_t> raw = b.raw();
        zt::StatusRecorder status;
        ASSERT_EQ(V_LinearLightBitmap(b.get(), &p), 1);
        EXPECT_EQ(b.raw(), raw);
        // Progress still has to end at 100 when there is nothing to change, so a caller's progress
        // display finishes.
        EXPECT_EQ(status.percents().back(), 100);
    }
    /* One pixel: radius 0; the centre is at distance 0. */
    for (uint32_t flags : {0x1001u, 0x1002u, 0x1004u, 0x1008u}) {
        LightParams p = Params(flags);
        // Strength 34 makes the factor exactly 2000 thousandths, so a lit sample of 100 becomes
        // 200 without rounding.
        p.Strength1 = 34;
        zt::Bitmap b(1, 1, Fmt(8, 2));
        b.write({100});
        ASSERT_EQ(V_LinearLightBitmap(b.get(), &p), 1);
        // At distance 0 the forms 0x1002 and 0x1008 brighten the pixel, while 0x1001 and 0x1004
        // turn it to 0. The radius is 0 as well, so a division by it has to be avoided.
        const bool lit = flags == 0x1002u || flags == 0x1008u;
        EXPECT_EQ(b.at(0, 0), lit ? 200 : 0) << std::hex << flags;
    }
}

TEST(LinearLight, Refusals) {
    zt::Bitmap b(6, 4, Fmt(8, 2));
    LightParams p = Params(0x1001);
    for (uint32_t flags : {0x1000u, 0x1009u}) {
        p.LightFlags = flags;
        EXPECT_EQ(V_LinearLightBitmap(b.get(), &p), -13);
    }
    // Back to an accepted flag value, so that the results below depend on the centre alone.
    p.LightFlags = 0x1001;
    // The centre may lie one column past the last pixel: on a width of 6 the value 6 is accepted,
    // 7 and -1 are not.
    p.CentreX = 6;
    EXPECT_EQ(V_LinearLightBitmap(b.get(), &p), 1);
    p.CentreX = 7;
    EXPECT_EQ(V_LinearLightBitmap(b.get(), &p), -13);
    p.CentreX = -1;
    EXPECT_EQ(V_LinearLightBitmap(b.get(), &p), -13);
}

/* ---- Trigonometric light ---- */

TEST(TrigLight, BandDirections) {
    /* Angle 0: horizontal bands (each row alike); 9000: vertical ones. */
    for (int32_t angle : {0, 9000, -9000}) {
        LightParams p = Params(0x2050);
        p.Angle = angle;
        p.Period = 300;
        zt::Bitmap b(24, 18, Fmt(8, 2));
        b.write(std::vector<int32_t>(24 * 18, 128));
        ASSERT_EQ(V_TrigLightBitmap(b.get(), &p), 1);
        // The call writes the angle back into the caller's record without its sign: -9000 comes
        // back as 9000. Code that uses a record again must set Angle anew if the sign matters.
        EXPECT_EQ(p.Angle, angle < 0 ? -angle : angle);
        bool varies = false;
        for (int32_t y = 0; y < 18; ++y)
            for (int32_t x = 0; x < 24; ++x) {
                // Rows must be exactly alike at angle 0, whereas the vertical bands below may
                // differ by one gray level down a column.
                if (angle == 0) EXPECT_EQ(b.at(x, y), b.at(0, y)) << x << "," << y;
                if (angle != 0 && y > 0) EXPECT_NEAR(b.at(x, y), b.at(x, 0), 1) << x << "," << y;
                // Compared with the starting value 128, so an effect that did nothing fails here.
                varies = varies || b.at(x, y) != 128;
            }
        EXPECT_TRUE(varies) << angle;
    }
}

TEST(TrigLight, AddModeBoundsAndNeutralFlags) {
    // 0x2060 adds rings around the centre, here at column 5, row 5.
    LightParams p = Params(0x2060);
    p.Strength1 = 100;
    p.CentreX = 5;
    p.CentreY = 5;
    p.Period = 500;
    zt::Bitmap b(40, 30, Fmt(8, 2));
    b.write(std::vector<int32_t>(1200, 128));
    ASSERT_EQ(V_TrigLightBitmap(b.get(), &p), 1);
    int32_t lo = 255, hi = 0;
    for (int32_t v : b.read()) lo = std::min(lo, v), hi = std::max(hi, v);
    // Adding with strength 100 moves 128 by at most 100 either way, which gives 28 to 228. The two
    // checks after these bounds demand that the swing nearly reaches both ends, below 40 and above
    // 215.
    EXPECT_GE(lo, 28);
    EXPECT_LE(hi, 228);
    EXPECT_LT(lo, 40);
    EXPECT_GT(hi, 215);
    /* Bands and rings both, or strength 0 when adding: nothing changes. */
    for (uint32_t flags : {0x2070u, 0x20B0u & 0x20A0u}) {
        // The first round asks for bands and rings together, 0x2070, at strength 50; the second
        // runs bands alone, 0x2050, with Strength1 set to 0 on the next line.
        LightParams q = Params(flags == 0x2070u ? 0x2070u : 0x2050u);
        if (flags != 0x2070u) q.Strength1 = 0;
        zt::Bitmap c(9, 7, Fmt(8, 2));
        c.randomize(4);
        const std::vector<uint8_t> raw = c.raw();
        ASSERT_EQ(V_TrigLightBitmap(c.get(), &q), 1);
        EXPECT_EQ(c.raw(), raw) << std::hex << flags;
    }
}

TEST(TrigLight, Refusals) {
    zt::Bitmap b(6, 4, Fmt(8, 2));
    LightParams p = Params(0x2050);
    for (uint32_t flags : {0x2049u, 0x20A1u}) {
        p.LightFlags = flags;
        EXPECT_EQ(V_TrigLightBitmap(b.get(), &p), -13);
    }
    // A fresh record, because the loop above left a refused flag value in it.
    p = Params(0x2050);
    p.Phase = 18001;
    EXPECT_EQ(V_TrigLightBitmap(b.get(), &p), -13);
    p.Phase = -18000;
    p.Angle = -18001;
    EXPECT_EQ(V_TrigLightBitmap(b.get(), &p), -13);
    // The sign is dropped only when the call is accepted; a refused one leaves Angle as the caller
    // set it.
    EXPECT_EQ(p.Angle, -18001);
    p.Angle = 0;
    // The bitmap has 4 rows, so 5 is two past the last row index.
    p.CentreY = 5;
    EXPECT_EQ(V_TrigLightBitmap(b.get(), &p), -13);
}

/* ---- Every light effect: the same bits on both builds ---- */

uint64_t Checksum(const std::vector<int32_t> &v) {
    uint64_t h = 1469598103934665603ull;
    // The hash depends on the order of the samples, so swapped pixels change it too. Unsigned
    // arithmetic wraps at 64 bits by definition, which keeps the value equal on each build.
    // Changing the start value or the multiplier makes the expected sums below useless.
    for (int32_t s : v) h = (h ^ static_cast<uint32_t>(s)) * 1099511628211ull;
    return h;
}

TEST(Light, SameBitsOnBothBuilds) {
    const int32_t curve[5] = {0, 30000, -5000, 45000, 10000};
    // One row for each effect and form, with the expected sum for 24-bit colour and for 16-bit
    // gray. The sums are fixed results: a change in rounding, even of one sample, shows here.
    struct Case {
        const char *what;
        uint32_t flags;
        int32_t angle, phase;
        int32_t(ZZV_CALL *call)(BitmapHandle *, LightParams *);
        uint64_t want24, want16;
    } cases[] = {
        {"free-hand multiply", 0x4080, 3700, 0, V_FreeHandLightBitmap, 0xb295c304aba7a549ull, 0xbe13491d07a7dffaull},
        {"free-hand subtract", 0x4040, -12000, 0, V_FreeHandLightBitmap, 0x84ddbb25c0f67ebeull, 0x1bed7a5f37cd0b8bull},
        {"linear 4", 0x1004, 0, 0, V_LinearLightBitmap, 0x53022f7af76764a2ull, 0x4c24ed5cfe2f4864ull},
        {"linear 8", 0x1008, 0, 0, V_LinearLightBitmap, 0x07d941013fc06f08ull, 0x8d27aedee1f521f1ull},
        {"bands add", 0x2050, 3300, 4500, V_TrigLightBitmap, 0xc6e9899aa03adbe3ull, 0x52e1aa0f9f3b39cfull},
        {"bands multiply", 0x2090, -13300, -9000, V_TrigLightBitmap, 0x4268dab7ffd5dd27ull, 0x53cf8ded825d54dbull},
        {"rings add", 0x2060, 0, 1000, V_TrigLightBitmap, 0x4307638c04cf7f16ull, 0x0d6cd8940032a1d0ull},
        {"rings multiply", 0x20A0, 0, 0, V_TrigLightBitmap, 0x0bd9c2df45c5b176ull, 0xac0972211e132b42ull},
    };
    for (const Case &c : cases) {
        for (const zt::Format &f : {Fmt(24, 1), Fmt(16, 2)}) {
            // Built anew for each run, since the trigonometric light changes Angle in the record
            // and would pass that on to the next format.
            LightParams p = Params(c.flags);
            p.Curve = curve;
            p.CurveCount = 5;
            p.Angle = c.angle;
            p.Phase = c.phase;
            p.Period = 350;
            // Three different strengths, so that using one in place of another alters the 24-bit
            // sum.
            p.Strength1 = 80, p.Strength2 = 40, p.Strength3 = 20;
            p.CentreX = 19;
            p.CentreY = 11;
            zt::Bitmap b(53, 37, f);
            b.randomize(21);
            // The light is confined to an ellipse, but the sum is taken over the whole bitmap, so
            // a pixel changed outside the region is noticed as well.
            b.setRegionEllipse(3, 2, 50, 35);
            ASSERT_EQ(c.call(b.get(), &p), 1) << c.what;
            EXPECT_EQ(Checksum(b.read()), f.bits == 24 ? c.want24 : c.want16) << c.what << " " << f.bits << "-bit";
        }
    }
}

/* ---- 8-bit meaning: gray-order and gray-palette bitmaps alike ---- */

TEST(Light, GrayOrderAndGrayPaletteAlike) {
    const int32_t curve[3] = {5000, 40000, 20000};
    const int32_t lower[3] = {30, 30, 30}, average[3] = {100, 100, 100}, upper[3] = {200, 200, 200};
    // The member run is a plain function pointer, so the lambdas below may not capture anything.
    // They reach the curve and the targets through local statics, which need no capture.
    struct Case {
        const char *what;
        int32_t (*run)(BitmapHandle *);
    };
    static const int32_t *gCurve = curve;
    static const int32_t *gLower = lower, *gAverage = average, *gUpper = upper;
    const Case cases[] = {
        {"free-hand",
         [](BitmapHandle *b) {
             // Each run builds its own record, so both bitmaps get identical parameters whatever
             // the call writes back.
             LightParams p = Params(0x4040);
             p.Curve = gCurve, p.CurveCount = 3, p.Strength1 = 70;
             return V_FreeHandLightBitmap(b, &p);
         }},
        {"linear",
         [](BitmapHandle *b) {
             LightParams p = Params(0x1002);
             p.Strength1 = 40, p.CentreX = 4, p.CentreY = 3;
             return V_LinearLightBitmap(b, &p);
         }},
        {"trig",
         [](BitmapHandle *b) {
             LightParams p = Params(0x2050);
             p.Strength1 = 60, p.Angle = 2500;
             return V_TrigLightBitmap(b, &p);
         }},
        {"light control", [](BitmapHandle *b) { return V_IntLightControlBitmap(b, gLower, gAverage, gUpper, 1); }},
    };
    for (const Case &c : cases) {
        zt::Bitmap order(17, 11, Fmt(8, 2)), palette(17, 11, Fmt(8, 1));
        order.randomize(14);
        // The palette bitmap receives the same sample values as the gray-order one, so the two
        // start equal and a difference afterwards comes from how the format was handled.
        palette.write(order.read());
        ASSERT_EQ(c.run(order.get()), 1) << c.what;
        ASSERT_EQ(c.run(palette.get()), 1) << c.what;
        EXPECT_EQ(order.read(), palette.read()) << c.what;
    }
}

/* ---- Light control ---- */

TEST(LightControl, MeasuredTargetsLeaveTheImage) {
    /* Values 0, 10, 20, 30, 40, 50 equally often: minimum 0, mean 25,
       lower mean 10, upper mean 40. */
    zt::Bitmap b(6, 4, Fmt(8, 2));
    std::vector<int32_t> s;
    // Each of the six values occurs four times. The mean is 150 / 6 = 25; the values below it, 0,
    // 10 and 20, average 10, and those above, 30, 40 and 50, average 40.
    for (int i = 0; i < 24; ++i) s.push_back((i % 6) * 10);
    b.write(s);
    const int32_t lower[1] = {10}, average[1] = {25}, upper[1] = {40};
    for (int32_t mode : {1, 2, 4}) {
        b.write(s);
        // Mode 1 is given three targets of each kind, modes 2 and 4 a single one, so in those two
        // modes the call must not read past the first entry.
        int32_t l3[3] = {10, 10, 10}, a3[3] = {25, 25, 25}, u3[3] = {40, 40, 40};
        ASSERT_EQ(V_IntLightControlBitmap(b.get(), mode == 1 ? l3 : lower, mode == 1 ? a3 : average,
                                          mode == 1 ? u3 : upper, mode),
                  1);
        EXPECT_EQ(b.read(), s) << mode;
    }
}

TEST(LightControl, FlatRegionMapsToTheUpperTarget) {
    zt::Bitmap b(8, 6, Fmt(24, 1));
    b.randomize(2);
    std::vector<int32_t> s = b.read();
    // Rows 1 to 3 and columns 2 to 5 are the same pixels as the region set below, whose right and
    // bottom edges, 6 and 4, do not belong to it.
    for (int32_t y = 1; y < 4; ++y)
        for (int32_t x = 2; x < 6; ++x)
            for (int c = 0; c < 3; ++c) s[(y * 8 + x) * 3 + c] = 77;
    b.write(s);
    b.setRegionRect(2, 1, 6, 4);
    const int32_t lower[3] = {10, 20, 30}, average[3] = {90, 100, 110}, upper[3] = {150, 160, 170};
    ASSERT_EQ(V_IntLightControlBitmap(b.get(), lower, average, upper, 1), 1);
    const std::vector<int32_t> got = b.read();
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 8; ++x)
            for (int c = 0; c < 3; ++c) {
                const size_t i = static_cast<size_t>((y * 8 + x) * 3 + c);
                // Inside, minimum, mean and maximum are all 77, so there is no span to stretch,
                // and each component takes its own upper target: 150, 160 or 170. Outside, the
                // random samples stay.
                EXPECT_EQ(got[i], b.inRegion(x, y) ? upper[c] : s[i]) << x << "," << y << " " << c;
            }
}

/* 16-bit white in the intensity shift: the luminance sum needs 64 bits. */
TEST(LightControl, SixteenBitIntensityOfWhite) {
    zt::Bitmap b(2, 1, Fmt(48, 1));
    b.write({65535, 65535, 65535, 0, 0, 0});
    // One white and one black pixel already measure 0 at the lower end, about 32767 in the middle
    // and 65535 at the upper end, so both pixels should keep their values.
    const int32_t lower[1] = {0}, average[1] = {32767}, upper[1] = {65535};
    ASSERT_EQ(V_IntLightControlBitmap(b.get(), lower, average, upper, 2), 1);
    EXPECT_EQ(b.at(0, 0, 0), 65535);
    EXPECT_EQ(b.at(1, 0, 0), 0);
}

TEST(LightControl, Refusals) {
    zt::Bitmap b(6, 4, Fmt(8, 2));
    b.randomize(3);
    const std::vector<uint8_t> raw = b.raw();
    // The 256 stands in the third entry although the bitmap has one gray component: mode 1 checks
    // that entry too. up255 differs just there, so later refusals have another cause.
    const int32_t lo[3] = {10, 10, 10}, av[3] = {50, 50, 50}, up[3] = {90, 90, 256}, up255[3] = {90, 90, 255};
    const int32_t bad[3] = {60, 10, 10};
    EXPECT_EQ(V_IntLightControlBitmap(b.get(), lo, av, up, 1), -13);     /* 256 on 8-bit data */
    EXPECT_EQ(V_IntLightControlBitmap(b.get(), bad, av, up255, 1), -13); /* lower > average */
    EXPECT_EQ(V_IntLightControlBitmap(b.get(), lo, av, up255, 3), -13);
    EXPECT_EQ(V_IntLightControlBitmap(b.get(), nullptr, av, up255, 1), -13);
    EXPECT_EQ(V_IntLightControlBitmap(nullptr, lo, av, up255, 1), -2);
    EXPECT_EQ(b.raw(), raw);
}

}  // namespace
