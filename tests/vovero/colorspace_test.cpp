/* DisConvertRowColorSpace on known colours, 8 and 16 bits. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zzv_test.h"

namespace {

/* One pixel given as red, green, blue; the row holds blue, green, red. */
template <class T>
std::vector<uint32_t> Convert(int32_t code, uint32_t r, uint32_t g, uint32_t b) {
    T in[3] = {static_cast<T>(b), static_cast<T>(g), static_cast<T>(r)};
    // The widest result has four components, so the fifth slot keeps its 7 and lets the check on
    // out[n] see a write one past the end for three components as well as four.
    T out[5] = {7, 7, 7, 7, 7};
    // Byte rows are announced as 0, not 8; the last test expects 8 to be refused.
    int32_t bits = sizeof(T) == 1 ? 0 : 16;
    EXPECT_EQ(DisConvertRowColorSpace(in, out, 1, bits, code), 1);
    int n = (code == 2 || code == 112) ? 4 : 3;
    EXPECT_EQ(out[n], 7) << "code " << code << " wrote past its components";
    return std::vector<uint32_t>(out, out + n);
}

using V = std::vector<uint32_t>;

TEST(ColorSpace, EightBitKnownColours) {
    // Fractions are rounded to nearest: for CMYK of 128, 64, 0 black is 255 - 128 = 127 and
    // magenta (128 - 64) / 128 * 255 = 127.5, stored as 128. Hue spreads the full circle over 0 to
    // 255, so yellow at 60 degrees is 42.5, stored as 43. HLS of 200, 100, 100 has lightness (200
    // + 100) / 2 = 150 and saturation 100 / (510 - 300) * 255, about 121.
    struct Case {
        int32_t code;
        uint32_t r, g, b;
        V want;
    } cases[] = {
        {0, 255, 0, 0, {255, 0, 0}},       {0, 10, 20, 30, {10, 20, 30}},     // RGB
        {2, 255, 0, 0, {0, 255, 255, 0}},  {2, 255, 255, 255, {0, 0, 0, 0}},  // CMYK
        {2, 0, 0, 0, {0, 0, 0, 255}},      {2, 128, 64, 0, {0, 128, 255, 127}},
        {3, 255, 0, 0, {0, 255, 255}},     {3, 0, 255, 0, {85, 255, 255}},  // HSV
        {3, 0, 0, 255, {170, 255, 255}},   {3, 128, 128, 128, {0, 0, 128}},
        {3, 255, 128, 0, {21, 255, 255}},  {3, 255, 255, 0, {43, 255, 255}},
        {3, 0, 0, 0, {0, 0, 0}},           {4, 255, 0, 0, {0, 128, 255}},
        {4, 255, 255, 255, {0, 255, 0}},  // HLS
        {4, 200, 100, 100, {0, 150, 121}}, {4, 100, 100, 100, {0, 100, 0}},
        {6, 255, 0, 0, {0, 255, 255}},     {6, 10, 20, 30, {245, 235, 225}},  // CMY
    };
    for (const Case &c : cases)
        EXPECT_EQ(Convert<uint8_t>(c.code, c.r, c.g, c.b), c.want)
            << "code " << c.code << " rgb " << c.r << "," << c.g << "," << c.b;
}

TEST(ColorSpace, SixteenBitKnownColours) {
    // The same scales with 65535 as full range: green is a third of the hue circle, 21845, and
    // pure red has lightness 32767.5, rounded up to 32768.
    struct Case {
        int32_t code;
        uint32_t r, g, b;
        V want;
    } cases[] = {
        {16, 65535, 1, 2, {65535, 1, 2}},         {112, 0, 0, 0, {0, 0, 0, 65535}},
        {112, 0, 65535, 65535, {65535, 0, 0, 0}}, {64, 0, 65535, 0, {21845, 65535, 65535}},
        {64, 0, 0, 65535, {43690, 65535, 65535}}, {80, 65535, 0, 0, {0, 32768, 65535}},
        {96, 65535, 0, 1000, {0, 65535, 64535}},
    };
    for (const Case &c : cases) EXPECT_EQ(Convert<uint16_t>(c.code, c.r, c.g, c.b), c.want) << "code " << c.code;
}

TEST(ColorSpace, RowsAndBadArguments) {
    /* A row of three pixels, CMYK: each pixel's four components in turn. */
    const uint8_t row[9] = {0, 0, 255, 255, 255, 255, 0, 0, 0};
    uint8_t out[12];
    ASSERT_EQ(DisConvertRowColorSpace(row, out, 3, 0, 2), 1);
    // The row reads as red, white and black because blue comes first, and only black needs the
    // fourth component.
    EXPECT_EQ(std::vector<uint8_t>(out, out + 12), (std::vector<uint8_t>{0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255}));
    // A row of no pixels succeeds, while a negative count is refused below.
    EXPECT_EQ(DisConvertRowColorSpace(row, out, 0, 0, 2), 1);
    EXPECT_EQ(DisConvertRowColorSpace(row, out, 1, 0, 1), ZZV_ERR_PARAMETER);  // an own code of the library
    EXPECT_EQ(DisConvertRowColorSpace(row, out, 1, 8, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(DisConvertRowColorSpace(nullptr, out, 1, 0, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(DisConvertRowColorSpace(row, nullptr, 1, 0, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(DisConvertRowColorSpace(row, out, -1, 0, 0), ZZV_ERR_PARAMETER);
}

}  // namespace
