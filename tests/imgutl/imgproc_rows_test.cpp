/* Row transfer: Get/Put round trips, region-limited writes, the merge of
   untouched bits, Get2/Put2 on signed and lookup-table bitmaps. */
#include <string>
#include <vector>

#include "zzv_test.h"

namespace {

using zt::ColourPalette;
using zt::Fmt;

/* Owns a context and a scan buffer from V_ImageProcessAllocScan. */
class Session {
public:
    Session(BitmapHandle *b, uint32_t flags) {
        result_ = V_ImageProcessInit(b, &ctx_, flags);
        if (result_ == 1) scan_ = static_cast<uint8_t *>(V_ImageProcessAllocScan(ctx_));
    }
    ~Session() {
        if (scan_) KrnFree(scan_, __LINE__, "test");
        if (ctx_ && (result_ == 1 || result_ == 2)) V_ImageProcessTerm(ctx_);
    }
    int32_t result() const { return result_; }
    ImageProcessContext *ctx() const { return ctx_; }
    uint8_t *scan() const { return scan_; }

private:
    int32_t result_ = 0;
    ImageProcessContext *ctx_ = nullptr;
    uint8_t *scan_ = nullptr;
};

struct RoundTrip {
    const char *name;
    zt::Format format;
    uint32_t flags;
};

/* Get then Put of an unchanged row leaves every stored byte as it was. */
TEST(RowTransfer, UnchangedRowsRoundTrip) {
    const RoundTrip cases[] = {
        {"1-bit gray", Fmt(1, 1), 0x2},
        {"1-bit colour", Fmt(1, 1).withPalette({{0, 0, 255, 0}, {255, 0, 0, 0}}), 0x2},
        {"2-bit colour", Fmt(2, 1).withPalette(ColourPalette(4)), 0x2},
        {"4-bit colour", Fmt(4, 1).withPalette(ColourPalette(16)), 0x2},
        {"4-bit gray", Fmt(4, 1), 0x2},
        {"8-bit gray order", Fmt(8, 2), 0x2},
        {"8-bit gray order in 8", Fmt(8, 2), 0x12},
        {"8-bit gray palette", Fmt(8, 1), 0x2},
        {"8-bit colour", Fmt(8, 1).withPalette(ColourPalette(256)), 0x2},
        {"12-bit gray", Fmt(12, 2), 0x2},
        {"12-bit gray kept 12", Fmt(12, 2), 0x402},
        {"12-bit partial", Fmt(12, 2).withRange(2, 9), 0x2},
        {"16-bit gray", Fmt(16, 2), 0x2},
        {"16-bit partial", Fmt(16, 2).withRange(4, 11), 0x2},
        {"16-bit 555", Fmt(16, 1), 0x2},
        {"24-bit order 0", Fmt(24, 0), 0x2},
        {"24-bit order 1", Fmt(24, 1), 0x2},
        {"24-bit order 5", Fmt(24, 5), 0x2},
        {"32-bit order 0", Fmt(32, 0), 0x2},
        {"32-bit order 1", Fmt(32, 1), 0x2},
        {"48-bit", Fmt(48, 1), 0x2},
        {"64-bit", Fmt(64, 1), 0x2},
        {"48-bit order 0", Fmt(48, 0), 0x2},
    };
    for (const RoundTrip &k : cases) {
        for (int32_t width : {13, 16}) {
            SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(width));
            zt::Bitmap b(width, 4, k.format);
            b.randomize(7);
            std::vector<uint8_t> before = b.raw();
            Session s(b.get(), k.flags);
            ASSERT_EQ(s.result(), 1);
            for (int32_t y = 0; y < 4; ++y) {
                ASSERT_EQ(V_ImageProcessGet(s.ctx(), s.scan(), y, nullptr, nullptr), 1);
                ASSERT_EQ(V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 0), 1);
            }
            EXPECT_EQ(b.raw(), before);
        }
    }
}

/* 32- and 64-bit colour work in 24 and 48, which have no fourth
   component: writes keep the stored one, through every writer. */
TEST(RowTransfer, FourthComponentIsKept) {
    for (int32_t bits : {32, 64}) {
        SCOPED_TRACE(bits);
        zt::Bitmap b(9, 4, Fmt(bits, 1));
        b.randomize(3);
        std::vector<int32_t> before = b.read();
        Session s(b.get(), 0x2);
        ASSERT_EQ(s.result(), 1);
        const int32_t bytes = bits == 32 ? 27 : 54; /* 9 working pixels */
        for (int32_t y = 0; y < 4; ++y) {
            V_ImageProcessGet(s.ctx(), s.scan(), y, nullptr, nullptr);
            for (int32_t i = 0; i < bytes; ++i) s.scan()[i] = static_cast<uint8_t>(~s.scan()[i]);
            if (y == 0) V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 0);
            if (y == 1) V_ImageProcessPutNoInc(s.ctx(), s.scan(), y, nullptr, 0);
            if (y == 2) V_ImageProcessPut2(s.ctx(), s.scan(), y, nullptr, 0);
            if (y == 3) {
                V_ImageProcessGet8Gray(s.ctx(), s.scan(), y, nullptr, nullptr);
                V_ImageProcessPut8Gray(s.ctx(), s.scan(), y, nullptr, 0);
            }
        }
        const int32_t top = bits == 32 ? 255 : 65535;
        std::vector<int32_t> after = b.read();
        ASSERT_EQ(after.size(), before.size());
        for (size_t i = 0; i < after.size(); ++i) {
            if (i % 4 == 3) {
                EXPECT_EQ(after[i], before[i]) << "alpha " << i;
            } else if (i < 3 * 9 * 4) {
                EXPECT_EQ(after[i], top - before[i]) << i; /* the first three rows: inverted colours */
            }
        }
    }
}

/* Round trips through the clipped row part of a region's bounding box, with
   ClipLeft rounded down inside a byte. */
TEST(RowTransfer, ClippedRoundTripWithRegion) {
    const RoundTrip cases[] = {
        {"1-bit", Fmt(1, 1), 0},
        {"4-bit colour", Fmt(4, 1).withPalette(ColourPalette(16)), 0},
        {"12-bit partial", Fmt(12, 2).withRange(2, 9), 0x402},
        {"24-bit", Fmt(24, 1), 0},
    };
    for (const RoundTrip &k : cases) {
        SCOPED_TRACE(k.name);
        zt::Bitmap b(37, 9, k.format);
        b.randomize(11);
        b.setRegionEllipse(13, 1, 32, 8);
        std::vector<uint8_t> before = b.raw();
        Session s(b.get(), k.flags);
        ASSERT_EQ(s.result(), 1);
        for (int32_t y = s.ctx()->ClipRect.top; y < s.ctx()->ClipRect.bottom; ++y) {
            V_ImageProcessGet(s.ctx(), s.scan(), y, nullptr, nullptr);
            ASSERT_EQ(V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 0), 1);
        }
        EXPECT_EQ(b.raw(), before);
    }
}

/* Writes touch only the region's runs, whether the runs come from the
   context's run buffer (flag 0x2), from the kernel's region check (no 0x2)
   or from the caller. */
TEST(RowTransfer, PutWritesOnlyTheRegion) {
    for (uint32_t flags : {0x2u, 0x0u}) {
        SCOPED_TRACE(flags);
        zt::Bitmap b(29, 12, Fmt(8, 2));
        b.setRegionEllipse(3, 1, 26, 11);
        Session s(b.get(), flags);
        ASSERT_EQ(s.result(), 1);
        for (int32_t y = 0; y < 12; ++y) {
            V_ImageProcessGet(s.ctx(), s.scan(), y, nullptr, nullptr);
            for (int32_t i = 0; i < s.ctx()->ScanSize; ++i) s.scan()[i] = 0xFF;
            /* A count that does not match any run list: the region's count wins. */
            ASSERT_EQ(V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 77), 1);
        }
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 29; ++x) EXPECT_EQ(b.at(x, y), b.inRegion(x, y) ? 255 : 0) << x << "," << y;
    }
}

TEST(RowTransfer, CallerRunsAreRelativeToTheRowBuffer) {
    zt::Bitmap b(40, 6, Fmt(1, 1));
    b.setRegionRect(13, 1, 30, 5);
    Session s(b.get(), 0);
    ASSERT_EQ(s.result(), 1);
    ASSERT_EQ(s.ctx()->ClipLeft, 8);
    uint32_t runs[8] = {};
    uint32_t count = 0;
    ASSERT_EQ(V_ImageProcessGet(s.ctx(), s.scan(), 2, runs, &count), 1);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(runs[0], 5u);
    EXPECT_EQ(runs[1], 22u);

    /* Only the caller's narrower run is written (working row: 8-bit gray). */
    for (int32_t i = 0; i < s.ctx()->ScanSize; ++i) s.scan()[i] = 0xFF;
    uint32_t mine[2] = {10, 12};
    ASSERT_EQ(V_ImageProcessPut(s.ctx(), s.scan(), 2, mine, 2), 1);
    for (int32_t x = 0; x < 40; ++x) EXPECT_EQ(b.at(x, 2), (x == 18 || x == 19) ? 1 : 0) << x;
}

/* 12/16-bit gray with a significant range narrower than the depth: the bits
   outside the output range keep their stored values. */
TEST(RowTransfer, MergeKeepsBitsOutsideTheRange) {
    struct Case {
        int32_t bits, low, high;
        uint32_t flags;
        int32_t width;
    } cases[] = {
        {12, 2, 9, 0x2, 7},  {12, 2, 9, 0x2, 8},  {12, 2, 9, 0x402, 7}, {12, 0, 7, 0x12, 5},
        {16, 4, 11, 0x2, 7}, {16, 0, 11, 0x2, 6}, {16, 8, 15, 0x12, 5},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.bits) + " bits " + std::to_string(k.low) + "-" + std::to_string(k.high) +
                     " flags " + std::to_string(k.flags) + " width " + std::to_string(k.width));
        zt::Bitmap b(k.width, 3, Fmt(k.bits, 2).withRange(k.low, k.high));
        zt::Rng rng(5);
        std::vector<int32_t> samples(static_cast<size_t>(k.width) * 3);
        for (int32_t &v : samples) v = rng.range(0, (1 << k.bits) - 1);
        b.write(samples);
        Session s(b.get(), k.flags);
        ASSERT_EQ(s.result(), 1);
        ASSERT_EQ(s.ctx()->MergeUntouchedBits, 1);
        /* Every working sample becomes 0: the range is cleared, the rest kept. */
        const int32_t bytes = s.ctx()->WorkingBits == 0 ? 1 : 2;
        for (int32_t y = 0; y < 3; ++y) {
            V_ImageProcessGet(s.ctx(), s.scan(), y, nullptr, nullptr);
            for (int32_t i = 0; i < k.width * bytes; ++i) s.scan()[i] = 0;
            ASSERT_EQ(V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 0), 1);
        }
        const uint32_t field = ((1u << (k.high - k.low + 1)) - 1) << k.low;
        std::vector<int32_t> after = b.read();
        for (size_t i = 0; i < samples.size(); ++i)
            EXPECT_EQ(static_cast<uint32_t>(after[i]), static_cast<uint32_t>(samples[i]) & ~field) << i;
    }
}

/* SetOutputBits moves the written range: the merge keeps the bits around the new one. */
TEST(RowTransfer, OutputBitsChangeTheWrittenRange) {
    zt::Bitmap b(6, 2, Fmt(16, 2).withRange(0, 11));
    std::vector<int32_t> samples(12, 0xABCD);
    b.write(samples);
    Session s(b.get(), 0x2);
    ASSERT_EQ(s.result(), 1);
    V_ImageProcessSetOutputBits(s.ctx(), 4, 7);
    EXPECT_EQ(s.ctx()->OutLowBit, 4);
    EXPECT_EQ(s.ctx()->OutHighBit, 7);
    EXPECT_EQ(s.ctx()->OutShift, 4u);
    EXPECT_EQ(s.ctx()->OutMask, 0xFu);
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t i = 0; i < 12; ++i) s.scan()[i] = 0;
        V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 0);
    }
    for (int32_t v : b.read()) EXPECT_EQ(v, 0xAB0D);
}

/* Signed 16-bit gray with HighBit 11: Get2 hands out the whole stored row
   sign-extended from bit 11; Put2 writes it back unchanged. */
TEST(RowTransfer, Get2SignExtendsSignedSamples) {
    zt::Format f = Fmt(16, 2).withRange(0, 11);
    f.isSigned = true;
    zt::Bitmap b(5, 2, f);
    b.write({-2048, 5, -1, 2047, 0, 1, -2, 100, -100, 0});
    std::vector<uint8_t> before = b.raw();
    Session s(b.get(), 0x2);
    ASSERT_EQ(s.result(), 1);
    ASSERT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), 0, nullptr, nullptr), 1);
    const uint16_t expect[5] = {0xF800, 5, 0xFFFF, 0x07FF, 0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<uint16_t>(s.scan()[2 * i] | (s.scan()[2 * i + 1] << 8)), expect[i]) << i;
    ASSERT_EQ(V_ImageProcessPut2(s.ctx(), s.scan(), 0, nullptr, 0), 1);
    ASSERT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), 1, nullptr, nullptr), 1);
    ASSERT_EQ(V_ImageProcessPut2(s.ctx(), s.scan(), 1, nullptr, 0), 1);
    EXPECT_EQ(b.raw(), before);
    EXPECT_EQ(b->KrnAccessCount, 1u); /* the nested access of the raw path is given back */
}

TEST(RowTransfer, Get2AndPut2RefuseRunListsOnLookupTablesAndSignedData) {
    uint32_t lut[4096] = {};
    zt::Bitmap lutBitmap(4, 2, Fmt(12, 2));
    lutBitmap->LUT = lut;
    lutBitmap->LUTLength = 4096;
    zt::Format sf = Fmt(16, 2).withRange(0, 11);
    sf.isSigned = true;
    zt::Bitmap signedBitmap(4, 2, sf);
    uint32_t runs[4];
    uint32_t count = 0;
    {
        Session s(lutBitmap.get(), 0x2);
        ASSERT_EQ(s.result(), 1);
        /* LUT pointer set, Flags without 0x800: run lists are still refused. */
        EXPECT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), 0, runs, &count), -13);
        EXPECT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), 0, nullptr, &count), -13);
        EXPECT_EQ(V_ImageProcessPut2(s.ctx(), s.scan(), 0, runs, 2), -13);
        /* Without run lists and without 0x800 the converting path is used. */
        EXPECT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), 0, nullptr, nullptr), 1);
    }
    {
        Session s(signedBitmap.get(), 0x2);
        ASSERT_EQ(s.result(), 1);
        EXPECT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), 0, runs, &count), -13);
        EXPECT_EQ(V_ImageProcessPut2(s.ctx(), s.scan(), 0, runs, 2), -13);
    }
    lutBitmap->LUT = nullptr;
    lutBitmap->LUTLength = 0;
}

/* A lookup table in use: Get2 reads the stored row raw (table not applied)
   and Put2 stores it back unchanged. */
TEST(RowTransfer, Get2RawRowsWithLookupTable) {
    uint32_t lut[4096];
    for (uint32_t i = 0; i < 4096; ++i) lut[i] = 4095 - i;
    zt::Bitmap b(6, 3, Fmt(16, 2));
    b.randomize(9);
    b->LUT = lut;
    b->LUTLength = 4096;
    b->Flags |= ZZV_FLAG_USE_LUT;
    std::vector<uint8_t> before = b.raw();
    {
        Session s(b.get(), 0x2);
        ASSERT_EQ(s.result(), 1);
        for (int32_t y = 0; y < 3; ++y) {
            ASSERT_EQ(V_ImageProcessGet2(s.ctx(), s.scan(), y, nullptr, nullptr), 1);
            EXPECT_EQ(
                std::vector<uint8_t>(s.scan(), s.scan() + 12),
                std::vector<uint8_t>(before.begin() + y * b->BytesPerLine, before.begin() + y * b->BytesPerLine + 12));
            ASSERT_EQ(V_ImageProcessPut2(s.ctx(), s.scan(), y, nullptr, 0), 1);
        }
        /* A row outside the bitmap: the kernel's failure is passed on. */
        EXPECT_LT(V_ImageProcessGet2(s.ctx(), s.scan(), 3, nullptr, nullptr), 1);
    }
    EXPECT_EQ(b.raw(), before);
    b->Flags &= ~ZZV_FLAG_USE_LUT;
    b->LUT = nullptr;
    b->LUTLength = 0;
}

TEST(RowTransfer, Get8GrayAndPut8GrayRoundTrip) {
    const RoundTrip cases[] = {
        {"8-bit gray order", Fmt(8, 2), 0x2},
        {"4-bit gray palette", Fmt(4, 1), 0x2},
        {"4-bit gray palette, colour working rows", Fmt(4, 1), 0x3},
        {"24-bit gray content", Fmt(8, 1), 0x3},
    };
    for (const RoundTrip &k : cases) {
        SCOPED_TRACE(k.name);
        zt::Bitmap b(11, 3, k.format);
        b.randomize(4);
        std::vector<uint8_t> before = b.raw();
        Session s(b.get(), k.flags);
        ASSERT_EQ(s.result(), 1);
        for (int32_t y = 0; y < 3; ++y) {
            ASSERT_EQ(V_ImageProcessGet8Gray(s.ctx(), s.scan(), y, nullptr, nullptr), 1);
            ASSERT_EQ(V_ImageProcessPut8Gray(s.ctx(), s.scan(), y, nullptr, 0), 1);
        }
        EXPECT_EQ(b.raw(), before);
    }
}

/* A worker as the frame expects one: Init, progress over the region, Get /
   invert / Put per row, Term. Cancelling at report k stops after k - 1 rows;
   everything is given back on every path. */
int32_t InvertWorker(BitmapHandle *b) {
    ImageProcessContext *c = nullptr;
    int32_t r = V_ImageProcessInit(b, &c, 0x2);
    if (r != 1) return r;
    auto *scan = static_cast<uint16_t *>(V_ImageProcessAllocScan(c));
    if (!scan) {
        V_ImageProcessTerm(c);
        return -1;
    }
    r = V_ImageProcessInitStatusRgn(c);
    RECT box{};
    DisGetBitmapRgnBounds(b, nullptr, &box);
    for (int32_t y = box.top; r == 1 && y < box.bottom; ++y) {
        V_ImageProcessGet(c, scan, y, nullptr, nullptr);
        for (int32_t x = 0; x < c->ClipWidth; ++x) scan[x] = static_cast<uint16_t>(0xFFFF - scan[x]);
        r = V_ImageProcessPut(c, scan, y, nullptr, 0);
    }
    KrnFree(scan, __LINE__, "test");
    V_ImageProcessTerm(c);
    if (r == 1) KrnNotifyBitmapChanged(b);
    return r;
}

TEST(RowTransfer, WorkerRunsWithProgressAndCancellation) {
    for (int32_t cancelAt : {0, 1, 4}) {
        SCOPED_TRACE(cancelAt);
        zt::Bitmap b(10, 12, Fmt(12, 2).withRange(2, 9));
        b.randomize(6);
        b.setRegionRect(2, 3, 9, 8);
        std::vector<int32_t> before = b.read();
        zt::LeakCheck leaks;
        zt::StatusRecorder rec(cancelAt, -5);
        int32_t r = InvertWorker(b.get());
        EXPECT_EQ(r, cancelAt ? -5 : 1);
        EXPECT_EQ(rec.calls(), cancelAt ? cancelAt : 6);
        EXPECT_FALSE(rec.callsAfterCancel());
        const int32_t doneRows = cancelAt ? cancelAt - 1 : 5;
        std::vector<int32_t> after = b.read();
        for (int32_t y = 0; y < 12; ++y)
            for (int32_t x = 0; x < 10; ++x) {
                size_t i = static_cast<size_t>(y * 10 + x);
                bool inverted = x >= 2 && x < 9 && y >= 3 && y < 3 + doneRows;
                /* the significant field 2 ... 9 inverted, the other bits kept (here 0) */
                EXPECT_EQ(after[i], inverted ? (before[i] ^ 0x3FC) : before[i]) << x << "," << y;
            }
        EXPECT_EQ(b->KrnAccessCount, 0u);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(RowTransfer, BadArgumentsAndRowsOutsideTheBitmap) {
    zt::Bitmap b(8, 4, Fmt(24, 1));
    b.randomize(1);
    std::vector<uint8_t> before = b.raw();
    Session s(b.get(), 0x2);
    ASSERT_EQ(s.result(), 1);
    uint32_t runs[4];
    EXPECT_EQ(V_ImageProcessGet(nullptr, s.scan(), 0, nullptr, nullptr), -13);
    EXPECT_EQ(V_ImageProcessGet(s.ctx(), nullptr, 0, nullptr, nullptr), -13);
    EXPECT_EQ(V_ImageProcessGet(s.ctx(), s.scan(), 0, runs, nullptr), -13);
    EXPECT_EQ(V_ImageProcessPut(s.ctx(), nullptr, 0, nullptr, 0), -13);
    EXPECT_EQ(V_ImageProcessPut2(nullptr, s.scan(), 0, nullptr, 0), -13);
    EXPECT_EQ(V_ImageProcessSetOutputBits(nullptr, 0, 7), -13);
    for (int32_t y : {-1, 4, 1 << 30}) {
        V_ImageProcessGet(s.ctx(), s.scan(), y, nullptr, nullptr);
        EXPECT_EQ(V_ImageProcessPut(s.ctx(), s.scan(), y, nullptr, 0), 1);
    }
    EXPECT_EQ(b.raw(), before);
}

}  // namespace
