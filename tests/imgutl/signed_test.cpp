/* Signed gray data: the range remap and the flip to unsigned, the flip back,
   the ramp routine, and the wrapper that filter exports put around their
   work. */
#include <cstring>
#include <string>
#include <vector>

#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/filters.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

/* Stored sample words of a 16-bit bitmap, or stored 12-bit values. */
std::vector<uint32_t> Stored(const zt::Bitmap &b) {
    std::vector<uint8_t> raw = b.raw();
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < b.height(); ++y) {
        const uint8_t *row = raw.data() + static_cast<size_t>(y) * b->BytesPerLine;
        for (int32_t x = 0; x < b.width(); ++x) {
            if (b->BitsPerPixel == 16) {
                out.push_back(row[2 * x] | (row[2 * x + 1] << 8));
            } else if (b->BitsPerPixel == 12) {
                const uint8_t *p = row + x + x / 2;
                uint32_t w = p[0] | (p[1] << 8);
                out.push_back((x & 1) ? w >> 4 : w & 0xFFF);
            } else {
                out.push_back(row[x]);
            }
        }
    }
    return out;
}

TEST(FillRange, Rules) {
    std::vector<uint32_t> t(12, 99);
    FillRange(t.data(), 5, 5, 3, 9);
    EXPECT_EQ(t[5], 0u);
    FillRange(t.data(), 0, 3, 0, 9);
    EXPECT_EQ(std::vector<uint32_t>(t.begin(), t.begin() + 4), (std::vector<uint32_t>{0, 3, 6, 9}));
    FillRange(t.data(), 6, 9, 4, 4);
    EXPECT_EQ(std::vector<uint32_t>(t.begin() + 6, t.begin() + 10), (std::vector<uint32_t>{4, 4, 4, 4}));
    FillRange(t.data(), 6, 9, 10, 13); /* equal spans: a plain offset */
    EXPECT_EQ(std::vector<uint32_t>(t.begin() + 6, t.begin() + 10), (std::vector<uint32_t>{10, 11, 12, 13}));
    FillRange(t.data(), 6, 9, 9, 0); /* descending ramp */
    EXPECT_EQ(std::vector<uint32_t>(t.begin() + 6, t.begin() + 10), (std::vector<uint32_t>{9, 6, 3, 0}));
    FillRange(t.data(), 9, 6, 0, 5); /* from > to: nothing */
    EXPECT_EQ(t[9], 0u);
    EXPECT_EQ(t[11], 99u);
}

/* Mode 0 on signed 8-bit data: -128 -> 0, -1 -> 127, 0 -> 128, 127 -> 255. */
TEST(SignedToUnsigned, RangeRemapOverTheDepthsRange) {
    zt::Bitmap b(4, 1, Fmt(8, 2).withSigned());
    b.write({-128, -1, 0, 127});
    zt::LeakCheck leaks;
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 0, 0), 1);
    EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(Stored(b), (std::vector<uint32_t>{0, 127, 128, 255}));
    EXPECT_EQ(b->MinValue, 0);
    EXPECT_EQ(b->MaxValue, 255);
    EXPECT_NO_LEAKS(leaks);

    /* 12-bit: the codes move by half the range, in value order. */
    zt::Bitmap t(4, 1, Fmt(12, 2).withSigned());
    t.write({-2048, -1, 0, 2047});
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(t.get(), 0, 0), 1);
    EXPECT_EQ(Stored(t), (std::vector<uint32_t>{0, 2047, 2048, 4095}));
}

/* Mode 1 stretches the data's own range over 0 ... N-1, in order. */
TEST(SignedToUnsigned, RangeRemapOverTheDataRange) {
    zt::Bitmap b(3, 1, Fmt(8, 2).withSigned());
    b.write({-1, 0, 1});
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 1, 0), 1);
    std::vector<uint32_t> s = Stored(b);
    EXPECT_EQ(s[0], 0u);
    EXPECT_LT(s[0], s[1]);
    EXPECT_EQ(s[2], 255u);
    EXPECT_EQ(b->MinValue, 0);
    EXPECT_EQ(b->MaxValue, 255);
}

/* The flip both ways over every pixel, also outside a region, which stays. */
TEST(Flip, BothDirectionsRestoreValuesAndRegion) {
    zt::Bitmap b(19, 7, Fmt(12, 2).withSigned());
    b.randomize(4);
    b.setRegionEllipse(2, 1, 15, 6);
    const std::vector<int32_t> original = b.read();
    const std::vector<uint32_t> stored = Stored(b);
    const std::vector<uint8_t> region = b.regionMask();
    zt::LeakCheck leaks;
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 3, 1), 1);
    EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, 0u);
    std::vector<uint32_t> flipped = Stored(b);
    for (size_t i = 0; i < flipped.size(); ++i) ASSERT_EQ(flipped[i], stored[i] ^ 0x800u) << i;
    EXPECT_EQ(b.regionMask(), region);
    EXPECT_EQ(b->HighBit, 11);
    ASSERT_EQ(V_IntConvertBitmapUnsignedToSigned(b.get(), 1, 1), 1);
    EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(b.read(), original);
    EXPECT_EQ(b.regionMask(), region);
    EXPECT_NO_LEAKS(leaks);
}

/* Keep and replace modes on a partial range: bits outside 2 ... 13 stay or
   become 0; LowBit and HighBit end as they were. */
TEST(Flip, KeepOrReplaceOutsideBits) {
    for (int32_t mode : {1, 2}) {
        SCOPED_TRACE(mode);
        zt::Bitmap b(3, 1, Fmt(16, 2).withRange(2, 13).withSigned());
        std::vector<int32_t> words = {0xC003, 0x0000, 0x7FFF};
        b.write(words);
        const std::vector<uint32_t> before = Stored(b);
        ASSERT_EQ(V_ConvertBitmapSignedToUnsigned2(b.get(), mode), 1);
        std::vector<uint32_t> after = Stored(b);
        for (size_t i = 0; i < 3; ++i) {
            uint32_t field = (before[i] ^ 0x2000u) & 0x3FFCu;
            uint32_t outside = mode == 1 ? before[i] & 0xC003u : 0u;
            EXPECT_EQ(after[i], field | outside) << i;
        }
        EXPECT_EQ(b->LowBit, 2);
        EXPECT_EQ(b->HighBit, 13);
    }
}

TEST(Flip, ChecksComeFirst) {
    zt::Format colour;
    colour.bits = 24;
    colour.order = 1;
    zt::Bitmap rgb(4, 4, colour);
    rgb.setRegionRect(1, 1, 3, 3);
    const std::vector<uint8_t> region = rgb.regionMask();
    EXPECT_EQ(V_IntConvertBitmapUnsignedToSigned(rgb.get(), 1, 0), -13);
    EXPECT_EQ(rgb.regionMask(), region);

    zt::Bitmap s(4, 4, Fmt(12, 2).withSigned());
    EXPECT_EQ(V_IntConvertBitmapSignedToUnsigned(s.get(), 5, 0), -13);
    EXPECT_EQ(V_ConvertBitmapSignedToUnsigned2(s.get(), 3), -13);
    EXPECT_EQ(V_IntConvertBitmapSignedToUnsigned(nullptr, 0, 0), -2);
    /* Already in the wanted form: completion reported, nothing changes. */
    zt::StatusRecorder status;
    EXPECT_EQ(V_IntConvertBitmapUnsignedToSigned(s.get(), 1, 1), 1);
    EXPECT_EQ(status.percents(), (std::vector<int32_t>{0, 100}));
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
}

/* Lookup tables follow the codes: mode 0 and the flip back swap the halves
   of a table of the significant range (a round trip restores it); mode 1
   reorders a full-length table through the remap. */
TEST(SignedToUnsigned, LookupTablesFollowTheCodes) {
    zt::Bitmap b(2, 1, Fmt(12, 2).withSigned());
    b.write({-5, 9});
    std::vector<uint32_t> lut(4096);
    for (uint32_t i = 0; i < 4096; ++i) lut[i] = 0x5A000000u | ((i >> 4) * 0x010101u);
    const std::vector<uint32_t> original = lut;
    b->LUT = lut.data();
    b->LUTLength = 4096;
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 0, 0), 1);
    EXPECT_EQ(lut[0], original[2048]);
    EXPECT_EQ(lut[2048], original[0]);
    ASSERT_EQ(V_IntConvertBitmapUnsignedToSigned(b.get(), 1, 0), 1);
    EXPECT_EQ(lut, original);

    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 1, 0), 1);
    /* -5 and 9 became 0 and 4095: the entries of their codes moved there. */
    EXPECT_EQ(lut[0] & 0xFFFFFFu, (original[4096 - 5] & 0xFFu) * 0x010101u);
    EXPECT_EQ(lut[4095] & 0xFFFFFFu, (original[9] & 0xFFu) * 0x010101u);
    EXPECT_EQ(lut[4095] >> 24, 0x5Au);
    b->LUT = nullptr;
    b->LUTLength = 0;
}

/* The kernel's conversion (mode 2) with the callback suspended. */
TEST(SignedToUnsigned, KernelMode) {
    zt::Bitmap b(2, 1, Fmt(12, 2).withSigned());
    b.write({-2048, 5});
    zt::StatusRecorder status;
    ASSERT_EQ(V_IntConvertBitmapSignedToUnsigned(b.get(), 2, 0), 1);
    EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(Stored(b), (std::vector<uint32_t>{0, 2053}));
    EXPECT_EQ(status.calls(), 0);
}

/* The wrapper: the work sees unsigned data, the caller gets its signed data
   back unchanged, the callback suspended for the back-conversion only; a
   failing work keeps its code and the data is still restored. */
TEST(Wrapper, SignedRoundTripLeavesDataUnchanged) {
    struct Case {
        const char *name;
        zt::Format format;
    } cases[] = {
        {"signed12", Fmt(12, 2).withSigned()},
        {"signed8", Fmt(8, 2).withSigned()},
        {"signed16 bits 2..13", Fmt(16, 2).withRange(2, 13).withSigned()},
        {"signed12 bits 0..9", Fmt(12, 2).withRange(0, 9).withSigned()},
    };
    for (const Case &c : cases) {
        zt::Bitmap b(23, 9, c.format);
        b.randomize(17);
        /* Bits outside the significant range are set and must survive. */
        if (c.format.bits == 16) {
            /* Written as unsigned stored words, so the top bits get through. */
            b->Flags &= ~ZZV_FLAG_SIGNED;
            std::vector<int32_t> s = b.read();
            for (auto &v : s) v |= 0xC001;
            b.write(s);
            b->Flags |= ZZV_FLAG_SIGNED;
        }
        b.setRegionEllipse(3, 1, 20, 8);
        const std::vector<uint32_t> stored = Stored(b);
        const std::vector<uint8_t> region = b.regionMask();
        const int32_t high = b->HighBit == -1 ? c.format.bits - 1 : b->HighBit;
        const uint32_t topBit = 1u << high;
        zt::LeakCheck leaks;
        zt::StatusRecorder status;
        for (int32_t workResult : {1, -7}) {
            SCOPED_TRACE(std::string(c.name) + " work " + std::to_string(workResult));
            bool ran = false;
            int32_t r = zzv::WithUnsignedData(b.get(), [&] {
                ran = true;
                EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, 0u);
                /* Offset binary: the top significant bit inverted, everywhere. */
                std::vector<uint32_t> now = Stored(b);
                for (size_t i = 0; i < now.size(); ++i) EXPECT_EQ(now[i], stored[i] ^ topBit) << i;
                return workResult;
            });
            EXPECT_TRUE(ran);
            EXPECT_EQ(r, workResult);
            EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
            EXPECT_EQ(Stored(b), stored);
            EXPECT_EQ(b.regionMask(), region);
            EXPECT_EQ(b->HighBit, high);
        }
        EXPECT_EQ(status.calls(), 0);
        EXPECT_NO_LEAKS(leaks);
    }

    /* Unsigned data goes straight to the work. */
    zt::Bitmap u(2, 2, Fmt(12, 2));
    EXPECT_EQ(zzv::WithUnsignedData(u.get(), [] { return 4; }), 4);
}

/* Every allocation of the wrapper failed in turn: -1, nothing leaked, and
   the bitmap still signed with its values, region and bit range (the flip
   back allocates nothing, so it cannot leave the data unsigned). */
TEST(Wrapper, AllocationFailuresLeaveTheBitmapAsItWas) {
    for (bool failingWork : {false, true}) {
        SCOPED_TRACE(failingWork ? "work allocates" : "work does nothing");
        zt::Bitmap b(11, 6, Fmt(16, 2).withRange(0, 11).withSigned());
        b.randomize(23);
        b.setRegionRect(2, 1, 9, 5);
        const std::vector<int32_t> original = b.read();
        const std::vector<uint8_t> region = b.regionMask();
        zt::LeakCheck leaks;
        int32_t points = zt::SweepAllocations([] {},
                                              [&] {
                                                  return zzv::WithUnsignedData(b.get(), [&] {
                                                      if (!failingWork) return 1;
                                                      void *block = KrnAlloc(1, 16, __LINE__, "signed_test");
                                                      if (!block) return -1;
                                                      KrnFree(block, __LINE__, "signed_test");
                                                      return 1;
                                                  });
                                              },
                                              [&](int32_t r, int32_t k) {
                                                  EXPECT_EQ(r, -1) << "allocation " << k;
                                                  EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u) << k;
                                                  EXPECT_EQ(b.read(), original) << k;
                                                  EXPECT_EQ(b.regionMask(), region) << k;
                                                  EXPECT_EQ(b->LowBit, 0);
                                                  EXPECT_EQ(b->HighBit, 11);
                                              });
        EXPECT_GT(points, 0);
        EXPECT_NO_LEAKS(leaks);
        EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
        EXPECT_EQ(b.read(), original);
    }
}

/* Signed indexes into a gray-ramp palette: the filters work on the
   palette's unsigned form and hand back the signed bitmap with its ramp,
   whatever allocation fails (the conversion and its way back allocate
   nothing). Maximum and minimum order the samples as signed values. */
TEST(Wrapper, GrayRampPaletteStaysSigned) {
    struct Case {
        const char *name;
        int32_t (*call)(BitmapHandle *);
        std::vector<int32_t> expected; /* indexes afterwards, if checked */
    } cases[] = {
        {"maximum", [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 3); }, {0x7F, 0x7F, 0x7F}},
        {"minimum", [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 3); }, {0x80, 0x80, 0x01}},
        {"average", [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 3); }, {}},
    };
    zt::Format f;
    f.order = 0;
    f.isSigned = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Bitmap b;
        std::vector<RGBQUAD> ramp;
        auto setup = [&] {
            b = zt::Bitmap(3, 1, f);
            b->KrnData[0] = 0x80; /* -128 */
            b->KrnData[1] = 0x7F; /* 127 */
            b->KrnData[2] = 0x01;
            ramp.assign(b->Palette, b->Palette + 256);
        };
        auto intact = [&](int32_t, int32_t k) {
            EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u) << k;
            EXPECT_EQ(0, memcmp(b->Palette, ramp.data(), 256 * sizeof(RGBQUAD))) << k;
        };
        zt::LeakCheck leaks;
        setup();
        EXPECT_EQ(c.call(b.get()), 1);
        intact(1, 0);
        for (size_t x = 0; x < c.expected.size(); ++x) EXPECT_EQ(b->KrnData[x], c.expected[x]) << x;
        zt::SweepAllocations(
            setup, [&] { return c.call(b.get()); }, intact);
        b = zt::Bitmap();
        EXPECT_NO_LEAKS(leaks);
    }
}

}  // namespace
