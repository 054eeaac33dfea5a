/* Recognition of linear value-of-interest windows in lookup tables. */
#include <algorithm>
#include <vector>

#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

/* LUT entries whose red byte is red(i); the other bytes hold noise that the
   analysis must not read. */
template <class F>
std::vector<uint32_t> Lut(int32_t n, F red) {
    std::vector<uint32_t> lut(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; ++i)
        lut[static_cast<size_t>(i)] = (static_cast<uint32_t>(red(i)) << 16) | static_cast<uint32_t>((i * 13) & 0xFFFF);
    return lut;
}

struct Voi {
    int32_t result;
    double centre, width;
};

Voi Analyse(BitmapHandle *b, std::vector<uint32_t> &lut, std::vector<uint64_t> *lut16 = nullptr) {
    b->LUT = lut.data();
    b->LUTLength = static_cast<int32_t>(lut.size());
    b->Flags |= ZZV_FLAG_USE_LUT;
    if (lut16) {
        b->LUT16 = lut16->data();
        b->LUT16Length = static_cast<int32_t>(lut16->size());
    }
    Voi v{0, -1, -1};
    v.result = V_IntGetLinearVOILUT(b, &v.centre, &v.width);
    b->LUT = nullptr;
    b->LUTLength = 0;
    b->LUT16 = nullptr;
    b->LUT16Length = 0;
    b->Flags &= ~ZZV_FLAG_USE_LUT;
    return v;
}

TEST(LinearVoi, EightBitTables) {
    zt::Bitmap b(2, 2, Fmt(12, 2));
    struct Case {
        const char *name;
        std::vector<uint32_t> lut;
        Voi expected;
    } cases[] = {
        {"window 100 ... 355",
         Lut(512, [](int32_t i) { return std::min(std::max(i - 100, 0), 255); }),
         {1, 227.5, 255}},
        {"identity", Lut(256, [](int32_t i) { return i; }), {1, 127.5, 255}},
        {"descending", Lut(256, [](int32_t i) { return 255 - i; }), {1, 127.5, 255}},
        {"one entry out of line by 3", Lut(256, [](int32_t i) { return i == 128 ? 131 : i; }), {0, 0, 0}},
        {"one entry out of line by 2", Lut(256, [](int32_t i) { return i == 128 ? 130 : i; }), {1, 127.5, 255}},
        {"single entry", Lut(1, [](int32_t) { return 7; }), {0, 0, 0}},
        /* A ramp that bends into saturation: the bend is not tested. */
        {"bend at the start", Lut(256, [](int32_t i) { return i < 10 ? 0 : i; }), {1, 132, 246}},
        {"bend at the end", Lut(256, [](int32_t i) { return i > 245 ? 255 : i; }), {1, 123, 246}},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        /* The significant range is as long as the table (a 12-bit bitmap
           whose values use its low 8 or 9 bits). */
        b->HighBit = 0;
        while ((2u << b->HighBit) < c.lut.size()) ++b->HighBit;
        Voi v = Analyse(b.get(), c.lut);
        EXPECT_EQ(v.result, c.expected.result);
        EXPECT_DOUBLE_EQ(v.centre, c.expected.centre);
        EXPECT_DOUBLE_EQ(v.width, c.expected.width);
    }
}

/* The 16-bit table is tried first and its window stretched to where the
   ramp would reach 0 and 65535. */
TEST(LinearVoi, SixteenBitWindowIsExtended) {
    zt::Bitmap b(2, 2, Fmt(12, 2));
    std::vector<uint32_t> lut = Lut(4096, [](int32_t) { return 9; });
    std::vector<uint64_t> lut16(4096);
    for (int32_t i = 0; i < 4096; ++i) {
        uint64_t v = static_cast<uint64_t>(1000 + 16 * (std::min(std::max(i, 1024), 3072) - 1024));
        lut16[static_cast<size_t>(i)] = (v << 32) | 0x1111;
    }
    /* m = 16, q = -15384: ends at round(80919 / 16) = 5057 and round(961.5) = 962. */
    Voi v = Analyse(b.get(), lut, &lut16);
    EXPECT_EQ(v.result, 1);
    EXPECT_DOUBLE_EQ(v.width, 5057 - 962);
    EXPECT_DOUBLE_EQ(v.centre, (5057 + 962) / 2.0);

    /* A 176-byte descriptor has no LUT16: the constant 8-bit table answers. */
    b->StructSize = 176;
    v = Analyse(b.get(), lut, &lut16);
    b->StructSize = 216;
    EXPECT_EQ(v.result, 1);
    EXPECT_DOUBLE_EQ(v.width, 0);
    EXPECT_DOUBLE_EQ(v.centre, 4095);
}

/* Signed data: the table read from its most negative code; the window in
   signed values. */
TEST(LinearVoi, SignedTableGivesSignedCentre) {
    zt::Bitmap b(2, 2, Fmt(12, 2).withSigned());
    std::vector<uint32_t> lut = Lut(4096, [](int32_t i) {
        int32_t value = i < 2048 ? i : i - 4096;
        return std::min(std::max(value + 128, 0), 255);
    });
    Voi v = Analyse(b.get(), lut);
    EXPECT_EQ(v.result, 1);
    EXPECT_DOUBLE_EQ(v.width, 255);
    EXPECT_DOUBLE_EQ(v.centre, -0.5);
}

TEST(LinearVoi, Errors) {
    zt::Format colour;
    colour.bits = 24;
    colour.order = 1;
    zt::Bitmap rgb(2, 2, colour);
    zt::Bitmap gray(2, 2, Fmt(16, 2));
    std::vector<uint32_t> lut = Lut(256, [](int32_t i) { return i; });
    double c = 5, w = 5;
    EXPECT_EQ(V_IntGetLinearVOILUT(gray.get(), &c, &w), -12) << "no lookup table";
    EXPECT_EQ(c, 0);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(Analyse(rgb.get(), lut).result, -12);
    EXPECT_EQ(V_IntGetLinearVOILUT(gray.get(), nullptr, &w), -13);
    EXPECT_EQ(V_IntGetLinearVOILUT(nullptr, &c, &w), -2);
    gray->StructSize = 1;
    EXPECT_EQ(V_IntGetLinearVOILUT(gray.get(), &c, &w), -789);
    gray->StructSize = 216;
}

}  // namespace
