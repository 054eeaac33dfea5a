/* Grayscale with weights and colour separation: known values of every own
   space, the display library's spaces, palettes and regions, plane depths,
   refusals that leave the planes untouched, and the 16-bit sums. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zuzivozod/effects.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

// Checks weighted grayscale conversion and the splitting of a bitmap into one plane per colour
// component. Colour builds one-row images from blue, green, red triples; grayscale tests change
// such a bitmap in place and read it or its palette back, while separation tests pass it to a
// Separation, which owns the created planes and turns their rows into sample lists. Expected
// values are worked by hand or recomputed in floating point. Refused calls must leave the source
// pixels, palettes and plane descriptors as they were.
zt::Bitmap Colour(int32_t bits, const std::vector<int32_t> &bgr) {
    // The 32 and 64-bit formats store a fourth component, which is filled with 0 so that callers
    // can pass triples for any depth.
    const int32_t comps = bits == 32 || bits == 64 ? 4 : 3;
    zt::Bitmap b(static_cast<int32_t>(bgr.size() / 3), 1, Fmt(bits, 1));
    std::vector<int32_t> s;
    for (size_t i = 0; i < bgr.size(); i += 3) {
        s.insert(s.end(), bgr.begin() + i, bgr.begin() + i + 3);
        if (comps == 4) s.push_back(0);
    }
    b.write(s);
    return b;
}

TEST(GrayScale, WeightsOnColourPixels) {
    // Weights are thousandths and the sum is truncated: the second pixel gives (30 x 299 + 20 x
    // 587 + 10 x 114) / 1000 = 21.85, so 21. They need not add up to 1000; all zero is accepted
    // and gives black.
    struct Case {
        int32_t r, g, b;
        std::vector<int32_t> want; /* of pixels red, then (10, 20, 30) blue, green, red */
    } cases[] = {
        {299, 587, 114, {76, 76, 76, 21, 21, 21}},
        {1000, 0, 0, {255, 255, 255, 30, 30, 30}},
        {0, 0, 0, {0, 0, 0, 0, 0, 0}},
        {0, 0, 1000, {0, 0, 0, 10, 10, 10}},
    };
    for (const Case &c : cases) {
        zt::Bitmap b = Colour(24, {0, 0, 255, 10, 20, 30});
        zt::LeakCheck leaks;
        ASSERT_EQ(V_IntGrayScaleBitmapExt(b.get(), c.r, c.g, c.b), 1);
        EXPECT_EQ(b.read(), c.want) << c.r << " " << c.g << " " << c.b;
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(GrayScale, RefusedWeightsChangeNothing) {
    // Each weight must lie in 0 ... 1000 and so must their sum. The cases catch partial checks:
    // -1, 500, 500 adds up to 999, and the last row adds up to 2^32, which wraps to 0 in 32 bits.
    const int32_t bad[][3] = {
        {500, 500, 1}, {-1, 500, 500}, {1001, 0, 0}, {0, 0, INT32_MIN}, {INT32_MAX, INT32_MAX, 2}};
    for (const auto &w : bad) {
        zt::Bitmap b = Colour(24, {0, 0, 255});
        EXPECT_EQ(V_IntGrayScaleBitmapExt(b.get(), w[0], w[1], w[2]), -13);
        EXPECT_EQ(b.read(), (std::vector<int32_t>{0, 0, 255}));
    }
}

TEST(GrayScale, SixteenBitRegionOnly) {
    zt::Bitmap b(4, 3, Fmt(48, 1));
    std::vector<int32_t> s;
    for (int i = 0; i < 12; ++i) s.insert(s.end(), {1000 * i, 65535, 30000});
    b.write(s);
    b.setRegionRect(1, 1, 3, 2);
    ASSERT_EQ(V_IntGrayScaleBitmapExt(b.get(), 299, 587, 114), 1);
    const std::vector<int32_t> got = b.read();
    for (int i = 0; i < 12; ++i) {
        // The right and bottom edges of the rectangle are exclusive, so on a row of 4 it covers
        // only (1, 1) and (2, 1), pixels 5 and 6.
        const bool inside = i == 5 || i == 6;
        // Blue comes first in the samples and takes the weight 114. Pixel 5 gives (5000 x 114 +
        // 65535 x 587 + 30000 x 299) / 1000 = 48009; even full-scale samples stay below 2^32.
        const int32_t g = static_cast<int32_t>((uint32_t(1000 * i) * 114 + 65535u * 587 + 30000u * 299) / 1000);
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(got[3 * i + c], inside ? g : s[3 * i + c]) << "pixel " << i << " component " << c;
    }
}

TEST(GrayScale, PalettesTurnGrayAndGrayBitmapsStay) {
    /* A colour palette: its entries turn gray, the indexes stay. */
    std::vector<RGBQUAD> pal = {{0, 0, 255, 0}, {255, 0, 0, 0}, {10, 20, 30, 0}, {0, 255, 0, 0}};
    zt::Bitmap b(4, 2, Fmt(2, 1).withPalette(pal));
    b.write({0, 1, 2, 3, 3, 2, 1, 0});
    zt::StatusRecorder status;
    ASSERT_EQ(V_IntGrayScaleBitmapExt(b.get(), 299, 587, 114), 1);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{0, 1, 2, 3, 3, 2, 1, 0}));
    RGBQUAD now[4];
    ASSERT_EQ(KrnGetBitmapPalette(b.get(), 0, 4, now), 4);
    // Palette entries are stored blue, green, red, so they are red, blue, a mix and green: 255 x
    // 299, 255 x 114, 21850 and 255 x 587, each divided by 1000 and truncated.
    const uint8_t want[4] = {76, 29, 21, 149};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(now[i].rgbRed, want[i]) << i;
        EXPECT_EQ(now[i].rgbGreen, want[i]) << i;
        EXPECT_EQ(now[i].rgbBlue, want[i]) << i;
    }
    EXPECT_EQ(status.percents().front(), 0);
    EXPECT_EQ(status.percents().back(), 100);
    EXPECT_TRUE(status.monotonicInRange());

    for (const zt::Format &f : {Fmt(8, 1), Fmt(8, 2), Fmt(16, 2)}) {
        zt::Bitmap g(5, 3, f);
        g.randomize(3);
        const std::vector<uint8_t> raw = g.raw();
        zt::StatusRecorder reports;
        // Zero weights would turn the pixels black if they were applied, so equal raw bytes show
        // that gray bitmaps skip the weighting.
        EXPECT_EQ(V_IntGrayScaleBitmapExt(g.get(), 0, 0, 0), 1);
        EXPECT_EQ(g.raw(), raw);
        EXPECT_EQ(reports.percents(), (std::vector<int32_t>{0, 100}));
    }
}

/* No entries: nothing to divide the progress by; a palette that reads
   fewer entries than ColorCount claims is refused. */
TEST(GrayScale, PaletteCounts) {
    std::vector<RGBQUAD> pal = {{0, 0, 255, 0}, {255, 0, 0, 0}};
    {
        zt::Bitmap b(2, 1, Fmt(1, 1).withPalette(pal));
        b->ColorCount = 0;
        zt::StatusRecorder status;
        EXPECT_EQ(V_IntGrayScaleBitmapExt(b.get(), 299, 587, 114), 1);
        // The true count is put back while the bitmap is alive, so that its clean-up does not meet
        // the altered descriptor.
        b->ColorCount = 2;
    }
    {
        zt::Bitmap b(2, 1, Fmt(1, 1).withPalette(pal));
        b->ColorCount = 3;
        EXPECT_EQ(V_IntGrayScaleBitmapExt(b.get(), 299, 587, 114), -2);
        b->ColorCount = 2;
        RGBQUAD now[2];
        ASSERT_EQ(KrnGetBitmapPalette(b.get(), 0, 2, now), 2);
        // The first entry is still pure red; a conversion would have made it 76.
        EXPECT_EQ(now[0].rgbRed, 255);
    }
}

/* ---- Colour separation ---- */

struct Separation {
    // Zeroed descriptors mark planes not yet created. The object owns what a run creates and must
    // not be copied, as the copy would hold the same pixel memory and pointers into the first
    // object.
    BitmapHandle planes[4] = {};
    // The call takes this pointer array, so a test can swap in a null, a repeated plane or the
    // source while the planes keep their owner.
    BitmapHandle *pointers[4] = {&planes[0], &planes[1], &planes[2], &planes[3]};
    ~Separation() {
        // A refused run leaves descriptors without the allocated flag, and these are skipped.
        for (BitmapHandle &p : planes)
            if (p.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&p);
    }
    int32_t run(BitmapHandle *b, uint32_t space, uint32_t size = 216) {
        return V_IntColorSeparateBitmap(b, pointers, size, space);
    }
    /* Plane k's samples, row by row. */
    std::vector<int32_t> plane(int k) const {
        const BitmapHandle &p = planes[k];
        // A stored row can be longer than its pixels, so the buffer takes the full row length
        // while the loop below stops at the width.
        std::vector<uint8_t> row(static_cast<size_t>(p.BytesPerLine));
        std::vector<int32_t> out;
        for (int32_t y = 0; y < p.Height; ++y) {
            KrnGetBitmapRow(&p, row.data(), y, static_cast<uint32_t>(row.size()));
            // 16-bit samples are stored low byte first: bytes 138 and 76 give 138 + 76 x 256 =
            // 19594.
            for (int32_t x = 0; x < p.Width; ++x)
                out.push_back(p.BitsPerPixel == 16 ? row[2 * x] | row[2 * x + 1] << 8 : row[x]);
        }
        return out;
    }
    // The index counts along the first row, and only three planes are read; the fourth plane of
    // CMYK needs plane(3).
    std::vector<int32_t> pixel(int x) const { return {plane(0)[x], plane(1)[x], plane(2)[x]}; }
};

TEST(ColourSeparation, KnownValuesOfTheOwnSpaces) {
    // Colours are given blue, green, red. For spherical white the first angle is acos(1 / sqrt(3))
    // = 54.74 degrees, so 5473.6 x 255 / 9000 truncates to 155; the second is 45 degrees and gives
    // 127.
    struct Case {
        const char *what;
        uint32_t space;
        std::vector<int32_t> bgr;
        std::vector<int32_t> planes;
    } cases[] = {
        {"CIELAB red", 7, {0, 0, 255}, {135, 208, 195}},
        {"CIELAB white", 7, {255, 255, 255}, {255, 128, 128}},
        {"CIELAB black", 7, {0, 0, 0}, {0, 128, 128}},
        {"YCbCr red", 8, {0, 0, 255}, {76, 255, 86}},
        {"spherical white", 9, {255, 255, 255}, {254, 155, 127}},
        {"spherical blue", 9, {255, 0, 0}, {146, 0, 0}},
        {"spherical black", 9, {0, 0, 0}, {0, 0, 0}},
        {"XYZ white", 6, {255, 255, 255}, {242, 255, 255}},
        {"YUV white", 5, {255, 255, 255}, {255, 128, 127}},
        {"YUV red", 5, {0, 0, 255}, {76, 84, 255}},
    };
    for (const Case &c : cases) {
        zt::Bitmap b = Colour(24, c.bgr);
        Separation s;
        zt::LeakCheck leaks;
        ASSERT_EQ(s.run(b.get(), c.space), 1) << c.what;
        EXPECT_EQ(s.planes[0].BitsPerPixel, 8) << c.what;
        EXPECT_EQ(s.pixel(0), c.planes) << c.what;
    }
}

/* Every 8-bit colour: the spherical angles never come out of acos as NaN
   (which would truncate to anything); blue's second angle is 0. */
TEST(ColourSeparation, SphericalAnglesOfEveryColourAreDefined) {
    zt::Bitmap b(256, 256, Fmt(24, 1));
    for (int32_t red : {0, 37, 128, 255}) {
        std::vector<int32_t> s;
        // Green runs over the rows and blue over the columns, so one image holds each pair of them
        // for one red value.
        for (int32_t g = 0; g < 256; ++g)
            for (int32_t bl = 0; bl < 256; ++bl) s.insert(s.end(), {bl, g, red});
        b.write(s);
        Separation sep;
        ASSERT_EQ(sep.run(b.get(), 9), 1);
        const std::vector<int32_t> a1 = sep.plane(1), a2 = sep.plane(2), m = sep.plane(0);
        for (size_t i = 0; i < a1.size(); ++i) {
            const double R = red, G = double(i / 256), B = double(i % 256);
            const double r = std::sqrt(R * R + G * G + B * B);
            // Black has no direction, and B / r would divide by 0.
            if (r == 0) continue;
            // The angle is taken in hundredths of a degree and scaled so that 90 degrees becomes
            // 255. The tolerance of 1.5 allows for truncation and rounding in the library's own
            // arithmetic.
            const double want1 = std::acos(B / r) * 18000 / 3.1415926535 * 255 / 9000;
            ASSERT_NEAR(a1[i], want1, 1.5) << i;
            const double d = r * std::sin(std::acos(B / r));
            // Pure blue has d = 0, and c = 1 makes its angle 0. The minimum stops rounding from
            // lifting R / d above 1, where acos is NaN.
            const double c = d == 0 ? 1 : std::min(1.0, R / d);
            ASSERT_NEAR(a2[i], std::acos(c) * 18000 / 3.1415926535 * 255 / 9000, 1.5) << i;
            ASSERT_LE(m[i], 255);
        }
    }
}

TEST(ColourSeparation, SixteenBitPlanesAndSums) {
    /* 16-bit white: Y needs 64-bit sums (32769 x 65535 leaves 31 bits). */
    zt::Bitmap b(2, 1, Fmt(48, 1));
    b.write({65535, 65535, 65535, 0, 0, 65535});
    Separation s;
    ASSERT_EQ(s.run(b.get(), 5), 1);
    EXPECT_EQ(s.planes[0].BitsPerPixel, 16);
    EXPECT_EQ(s.planes[0].ColorOrder, 2);
    EXPECT_EQ(s.plane(0)[0], 65535);
    EXPECT_EQ(s.plane(1)[0], 32768); /* U 0: 28567 x 65535 / 57133 */
    Separation x;
    ASSERT_EQ(x.run(b.get(), 6), 1);
    // X of white is 0.9504 of full scale, the same share that gives 242 of 255 in the 8-bit case.
    EXPECT_EQ(x.pixel(0), (std::vector<int32_t>{62288, 65535, 65535}));
    Separation c;
    ASSERT_EQ(c.run(b.get(), 8), 1);
    // Red has Y = 0.299 x 65535 = 19594.97, truncated. Plane 1 holds Cr, at full scale for red,
    // and plane 2 holds Cb, below the middle value 32768.
    EXPECT_EQ(c.pixel(1), (std::vector<int32_t>{19594, 65535, 32768 - 11058}));
}

/* The display library's spaces: component k of its output in plane k, four
   planes for CMYK; palette and gray sources read through their colours. */
TEST(ColourSeparation, DisplaySpaces) {
    zt::Bitmap b = Colour(24, {0, 0, 255, 40, 100, 200});
    Separation rgb;
    ASSERT_EQ(rgb.run(b.get(), 0), 1);
    EXPECT_EQ(rgb.pixel(0), (std::vector<int32_t>{255, 0, 0}));
    // Planes come out as red, green, blue, the reverse of the stored sample order.
    EXPECT_EQ(rgb.pixel(1), (std::vector<int32_t>{200, 100, 40}));
    Separation cmyk;
    ASSERT_EQ(cmyk.run(b.get(), 1), 1);
    // Black is what the strongest component lacks: 255 - 255 = 0 for red and 255 - 200 = 55 for
    // the second pixel.
    EXPECT_EQ(cmyk.plane(3), (std::vector<int32_t>{0, 55}));
    EXPECT_EQ(cmyk.plane(0)[0], 0);
    EXPECT_EQ(cmyk.plane(1)[0], 255);

    std::vector<RGBQUAD> pal = {{0, 0, 255, 0}, {40, 100, 200, 0}};
    zt::Bitmap p(2, 1, Fmt(1, 1).withPalette(pal));
    // The indexes are swapped against the palette order, so planes built from positions instead of
    // entries would fail.
    p.write({1, 0});
    Separation fromPalette;
    ASSERT_EQ(fromPalette.run(p.get(), 0), 1);
    EXPECT_EQ(fromPalette.pixel(0), (std::vector<int32_t>{200, 100, 40}));
    EXPECT_EQ(fromPalette.pixel(1), (std::vector<int32_t>{255, 0, 0}));
}

/* A 12-bit gray source whose 4096-entry lookup table is in use gives its
   table's colours, not the gray values. */
TEST(ColourSeparation, TwelveBitLookupTableColoursTheDisplayPath) {
    zt::Bitmap b(3, 1, Fmt(12, 2));
    b.write({0, 2048, 4095});
    auto *lut = static_cast<uint32_t *>(KrnAlloc(4096, 4, __LINE__, "colour_effects_test"));
    // Red sits in bits 16 to 23 and blue in the low byte, so 2048 gives red 128 and 4095 gives
    // 255. Gray values would make all planes alike; the constant blue 7 tells the table from them.
    for (uint32_t i = 0; i < 4096; ++i) lut[i] = (i >> 4) << 16 | 7u; /* red i / 16, blue 7 */
    b->LUT = lut;
    b->LUTLength = 4096;
    b->Flags |= ZZV_FLAG_USE_LUT;
    Separation s;
    ASSERT_EQ(s.run(b.get(), 0), 1);
    EXPECT_EQ(s.plane(0), (std::vector<int32_t>{0, 128, 255}));
    EXPECT_EQ(s.plane(2), (std::vector<int32_t>{7, 7, 7}));
    b->LUTLength = 256; /* shorter than the field's values */
    Separation refused;
    EXPECT_EQ(refused.run(b.get(), 0), -13);
    EXPECT_FALSE(refused.planes[0].Flags & ZZV_FLAG_ALLOCATED);
    // The table is detached before it is freed, so the bitmap's own clean-up finds no pointer to
    // released memory.
    b->LUT = nullptr;
    b->LUTLength = 0;
    b->Flags &= ~ZZV_FLAG_USE_LUT;
    KrnFree(lut, __LINE__, "colour_effects_test");
}

TEST(ColourSeparation, RefusalsCreateNoPlane) {
    zt::Bitmap b = Colour(24, {1, 2, 3});
    {
        Separation s;
        EXPECT_EQ(s.run(b.get(), 10), -13);
        EXPECT_EQ(s.run(b.get(), 0, 200), -789);
        // CMYK fills four planes, so a null in the fourth place refuses space 1.
        s.pointers[3] = nullptr;
        EXPECT_EQ(s.run(b.get(), 1), -13);
        // Two components must not share one plane, nor may a plane be the source itself, as the
        // next case checks; either would overwrite samples.
        s.pointers[1] = s.pointers[0];
        EXPECT_EQ(s.run(b.get(), 5), -13);
        s.pointers[1] = b.get();
        EXPECT_EQ(s.run(b.get(), 5), -13);
        EXPECT_EQ(V_IntColorSeparateBitmap(b.get(), nullptr, 216, 5), -13);
        for (const BitmapHandle &p : s.planes) EXPECT_EQ(p.Flags, 0u);
    }
    zt::Bitmap sgn(3, 2, Fmt(16, 2).withSigned());
    Separation s;
    EXPECT_EQ(s.run(sgn.get(), 7), -1360);
    for (const BitmapHandle &p : s.planes) EXPECT_EQ(p.Flags, 0u);
    // The signed source must keep its depth although the call was refused.
    EXPECT_EQ(sgn->BitsPerPixel, 16);
}

/* The same gray image stored gray-order and with a gray palette gives the
   same planes. */
TEST(ColourSeparation, GrayOrderAndGrayPaletteAlike) {
    zt::Bitmap order(7, 3, Fmt(8, 2)), palette(7, 3, Fmt(8, 1));
    order.randomize(5);
    // The gray samples are written as palette indexes, so the two bitmaps match only if entry i of
    // the palette is gray i.
    palette.write(order.read());
    // The list mixes the display library's spaces 0 and 3 with own spaces 5, 7 and 9, since both
    // paths must read the palette's colours.
    for (uint32_t space : {0u, 3u, 5u, 7u, 9u}) {
        Separation a, b;
        ASSERT_EQ(a.run(order.get(), space), 1);
        ASSERT_EQ(b.run(palette.get(), space), 1);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(a.plane(k), b.plane(k)) << "space " << space << " plane " << k;
    }
}

}  // namespace
