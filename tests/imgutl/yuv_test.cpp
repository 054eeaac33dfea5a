/* YUV rows: the documented colours both ways, the byte counts, clamping, and
   a plain reference of both formulas over every gray level and random
   colours. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zuzivozod/color.h"
#include "zzv_test.h"

namespace {

// Both rows are stored in the order of the members: blue first for the bytes, v, u, y for the
// result. The way back has its own columns because rounding and limiting lose a little.
struct ColourCase {
    const char *name;
    uint8_t b, g, r;    /* input bytes */
    int16_t v, u, y;    /* forward result */
    uint8_t bb, bg, br; /* back through YUV_RGB */
};

// Red forward: y = 9798 x 255 / 32768 = 76.2, so 76; v = 179 x 25203 / 32768 = 137.7, so 137; u =
// -76 x 16122 / 32768 = -37.4, floored to -38. Back, blue is 76 - 78 = -2, limited to 0, and red
// 76 + 155 = 231.
const ColourCase kColours[] = {
    {"black", 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {"white", 255, 255, 255, 0, 0, 255, 255, 255, 255},
    {"gray", 128, 128, 128, 0, 0, 128, 128, 128, 128},
    {"red", 0, 0, 255, 137, -38, 76, 0, 11, 231},
    {"green", 0, 255, 0, -115, -74, 149, 0, 244, 18},
    {"blue", 255, 0, 0, -23, 111, 29, 255, 0, 2},
};

TEST(Yuv, DocumentedColoursBothWays) {
    for (const ColourCase &c : kColours) {
        SCOPED_TRACE(c.name);
        const uint8_t rgb[3] = {c.b, c.g, c.r};
        int16_t yuv[3] = {0, 0, 0};
        RGB_YUV(rgb, yuv, 3);
        EXPECT_EQ(yuv[0], c.v);
        EXPECT_EQ(yuv[1], c.u);
        EXPECT_EQ(yuv[2], c.y);
        // Starts with values no expected colour has in these places, so a row left unwritten
        // shows, even for black.
        uint8_t back[3] = {1, 2, 3};
        YUV_RGB(back, yuv, 3);
        EXPECT_EQ(back[0], c.bb);
        EXPECT_EQ(back[1], c.bg);
        EXPECT_EQ(back[2], c.br);
    }
}

// The count is in row elements, not pixels: 7 converts two pixels and ignores the odd element,
// while counts below 3, negative ones included, convert nothing.
TEST(Yuv, CountConvertsWholePixelsOnly) {
    struct {
        int32_t count;
        int32_t pixels;
    } cases[] = {{0, 0}, {1, 0}, {2, 0}, {-3, 0}, {-7, 0}, {7, 2}, {6, 2}, {9, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        const uint8_t rgb[9] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
        // The filler, 23130, lies far outside what the forward formulas can give for bytes, so any
        // converted element differs from it. Three elements beyond the input catch writes past the
        // end.
        std::vector<int16_t> yuv(12, 0x5A5A);
        RGB_YUV(rgb, yuv.data(), c.count);
        for (int32_t i = 0; i < 12; ++i) {
            if (i < 3 * c.pixels)
                EXPECT_NE(yuv[i], 0x5A5A) << i;
            else
                EXPECT_EQ(yuv[i], 0x5A5A) << i;
        }
        std::vector<uint8_t> out(10, 0xA5);
        // With v and u at 0 the three bytes of a pixel equal y, hence 7 + i / 3 below.
        const int16_t gray[9] = {0, 0, 7, 0, 0, 8, 0, 0, 9};
        YUV_RGB(out.data(), gray, c.count);
        for (int32_t i = 0; i < 10; ++i) {
            if (i < 3 * c.pixels)
                EXPECT_EQ(out[i], 7 + i / 3) << i;
            else
                EXPECT_EQ(out[i], 0xA5) << i;
        }
    }
}

// If either row is null the call must return without touching the other one.
TEST(Yuv, NullRowsAreIgnored) {
    int16_t yuv[3] = {1, 2, 3};
    uint8_t rgb[3] = {4, 5, 6};
    RGB_YUV(nullptr, yuv, 3);
    YUV_RGB(nullptr, yuv, 3);
    RGB_YUV(rgb, nullptr, 3);
    YUV_RGB(rgb, nullptr, 3);
    EXPECT_EQ(yuv[0], 1);
    EXPECT_EQ(rgb[0], 4);
}

/* The formulas as written, in 64-bit arithmetic (floor shifts). */
int64_t Floor15(int64_t v) { return v >= 0 ? v / 32768 : -((-v + 32767) / 32768); }
// Limits before narrowing; a bare cast would turn 300 into 44.
uint8_t Clamp(int64_t v) { return static_cast<uint8_t>(v > 255 ? 255 : (v < 0 ? 0 : v)); }

TEST(Yuv, MatchesReferenceOnEveryGrayAndRandomColours) {
    zt::Rng rng(51);
    std::vector<uint8_t> rgb;
    // The grays come first, so for the first 256 pixels the index is the level, which the check of
    // y against p relies on.
    for (int32_t v = 0; v < 256; ++v) rgb.insert(rgb.end(), {uint8_t(v), uint8_t(v), uint8_t(v)});
    // 768 + 4000 bytes make 1589 pixels with one byte over, so the call also gets a count that is
    // not a multiple of 3.
    for (int32_t i = 0; i < 4000; ++i) rgb.push_back(static_cast<uint8_t>(rng.range(0, 255)));
    const int32_t pixels = static_cast<int32_t>(rgb.size() / 3);
    std::vector<int16_t> yuv(rgb.size());
    RGB_YUV(rgb.data(), yuv.data(), static_cast<int32_t>(rgb.size()));
    for (int32_t p = 0; p < pixels; ++p) {
        const int64_t b = rgb[3 * p], g = rgb[3 * p + 1], r = rgb[3 * p + 2];
        // The weights add up to 32769, one above 32768; for a gray level up to 255 the excess
        // stays below one unit and y is the level itself.
        const int64_t y = Floor15(19235 * g + 9798 * r + 3736 * b);
        ASSERT_EQ(yuv[3 * p], Floor15((r - y) * 25203)) << p;
        ASSERT_EQ(yuv[3 * p + 1], Floor15((b - y) * 16122)) << p;
        ASSERT_EQ(yuv[3 * p + 2], y) << p;
        if (p < 256) ASSERT_EQ(y, p);
    }
    /* The inverse on arbitrary triples, out-of-range ones included. */
    std::vector<int16_t> triples;
    // Full-range triples mostly hit the limits; the second batch, within 300 of zero, also
    // exercises results between them.
    for (int32_t i = 0; i < 3000; ++i) triples.push_back(static_cast<int16_t>(rng.range(-32768, 32767)));
    for (int32_t i = 0; i < 3000; ++i) triples.push_back(static_cast<int16_t>(rng.range(-300, 300)));
    std::vector<uint8_t> out(triples.size());
    YUV_RGB(out.data(), triples.data(), static_cast<int32_t>(triples.size()));
    for (size_t p = 0; p < triples.size() / 3; ++p) {
        const int64_t v = triples[3 * p], u = triples[3 * p + 1], y = triples[3 * p + 2];
        // 66883 x 32767 already exceeds 32 bits, so the reference needs its 64-bit operands.
        ASSERT_EQ(out[3 * p], Clamp(y + Floor15(66883 * u - 33 * v))) << p;
        ASSERT_EQ(out[3 * p + 1], Clamp(y + Floor15(-18940 * v - 12943 * u))) << p;
        ASSERT_EQ(out[3 * p + 2], Clamp(y + Floor15(37221 * v - 29 * u))) << p;
    }
}

TEST(Yuv, OverflowingChannelSaturates) {
    // Blue is 250 + 66883 x 100 / 32768 = 250 + 204 = 454, which must limit to 255 rather than
    // wrap to 198.
    const int16_t yuv[3] = {0, 100, 250}; /* blue well above 255 */
    uint8_t rgb[3] = {0, 0, 0};
    YUV_RGB(rgb, yuv, 3);
    EXPECT_EQ(rgb[0], 255);
}

}  // namespace
