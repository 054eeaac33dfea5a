// The test support itself: stored bytes of each layout written from plain
// samples, round trips of every format, regions, the status recorder, the
// leak check and the fault injector.
#include <cstring>

#include "zzv_test.h"

namespace {

using zt::Fmt;

// Plain samples -> the exact stored bytes of row 0, as the kernel keeps them.
TEST(TestBitmap, WritesTheDocumentedStoredLayout) {
    // The leftmost pixel takes the highest bits of a byte: 1,0,1,1,0,0,0,1 gives 0xB1, and the
    // remaining 1,1 give 0xC0 with zero padding. At 2 bits, 3,0,2,1 gives 0xC9.
    const struct {
        const char *name;
        zt::Format format;
        int32_t width;
        // Colour samples are listed blue, green, red whatever the stored order is, so the same 1,
        // 2, 3 gives different bytes for each order.
        std::vector<int32_t> samples;
        // A 12-bit pair shares its middle byte: 0xABC and 0x123 become BC 3A 12, where 3A holds
        // the top digit of the first and the bottom digit of the second. An odd last sample takes
        // two bytes, ED 0F.
        std::vector<uint8_t> stored;
    } cases[] = {
        {"1-bit", Fmt(1, 1), 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 1}, {0xB1, 0xC0}},
        {"2-bit", Fmt(2, 1), 5, {3, 0, 2, 1, 2}, {0xC9, 0x80}},
        {"4-bit", Fmt(4, 1), 3, {0xA, 0x5, 0xF}, {0xA5, 0xF0}},
        {"8-bit gray", Fmt(8, 2), 2, {7, 250}, {7, 250}},
        {"12-bit pair and odd tail", Fmt(12, 2), 3, {0xABC, 0x123, 0xFED}, {0xBC, 0x3A, 0x12, 0xED, 0x0F}},
        {"16-bit gray", Fmt(16, 2), 2, {0x1234, 0xFFFE}, {0x34, 0x12, 0xFE, 0xFF}},
        // 5-5-5, plain blue, green, red = 1, 2, 3.
        {"5-5-5 order 1", Fmt(16, 1), 1, {1, 2, 3}, {0x41, 0x0C}},  // red high: 3<<10 | 2<<5 | 1
        {"5-5-5 order 0", Fmt(16, 0), 1, {1, 2, 3}, {0x43, 0x04}},  // blue high: 1<<10 | 2<<5 | 3
        {"24-bit order 1", Fmt(24, 1), 1, {1, 2, 3}, {1, 2, 3}},
        {"24-bit order 0", Fmt(24, 0), 1, {1, 2, 3}, {3, 2, 1}},
        {"24-bit order 5", Fmt(24, 5), 1, {1, 2, 3}, {2, 1, 3}},
        {"32-bit order 0", Fmt(32, 0), 1, {1, 2, 3, 4}, {3, 2, 1, 4}},
        {"48-bit order 1", Fmt(48, 1), 1, {0x0102, 0x0304, 0x0506}, {2, 1, 4, 3, 6, 5}},
        {"64-bit order 5", Fmt(64, 5), 1, {0x0102, 0x0304, 0x0506, 0x0708}, {4, 3, 2, 1, 6, 5, 8, 7}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Bitmap b(c.width, 1, c.format);
        ASSERT_EQ(b->Flags & ZZV_FLAG_ALLOCATED, ZZV_FLAG_ALLOCATED);
        b.write(c.samples);
        std::vector<uint8_t> raw = b.raw();
        // Must hold before the prefix is cut out below, since the iterator range would otherwise
        // run past the end. Only the prefix is compared because a row may be longer than its
        // pixels.
        ASSERT_GE(raw.size(), c.stored.size());
        EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + c.stored.size()), c.stored);
        EXPECT_EQ(b.read(), c.samples);
    }
}

// Every format survives write -> read, rows stay apart, and at/set address
// the right sample.
TEST(TestBitmap, EveryFormatRoundTrips) {
    const struct {
        int32_t bits, order;
    } formats[] = {{1, 1},  {2, 1},  {4, 0},  {8, 1},  {8, 2},  {12, 2}, {16, 2}, {16, 1},
                   {16, 0}, {24, 0}, {24, 1}, {24, 5}, {32, 1}, {48, 0}, {48, 5}, {64, 1}};
    for (const auto &f : formats) {
        for (int32_t orientation : {1, 6}) {
            SCOPED_TRACE(testing::Message() << f.bits << " bits, order " << f.order << ", orientation " << orientation);
            zt::Format format = Fmt(f.bits, f.order);
            format.orientation = orientation;
            zt::Bitmap b(7, 5, format);
            ASSERT_EQ(b->Orientation, orientation);
            // The seed depends on the format, so a failing case repeats with the same samples.
            b.randomize(f.bits * 31 + f.order);
            std::vector<int32_t> s = b.read();
            ASSERT_EQ(s.size(), 7u * 5u * zt::ComponentsOf(format));
            zt::Bitmap again(7, 5, format);
            again.write(s);
            // Comparing stored bytes as well as samples catches a write and a read that are wrong
            // in matching ways.
            EXPECT_EQ(again.raw(), b.raw());
            int32_t last = zt::ComponentsOf(format) - 1;
            // Flipping the lowest bit keeps the value in range at every depth, 1-bit included.
            // Pixel (6, 4) is the last of the 7 x 5 bitmap.
            int32_t v = b.at(6, 4, last) ^ 1;
            b.set(6, 4, v, last);
            EXPECT_EQ(b.at(6, 4, last), v);
            // The left neighbour must be untouched, which matters where pixels share a byte. With
            // three components its index is (4 * 7 + 5) * 3 + 2 = 101.
            EXPECT_EQ(b.at(5, 4, last), s[(4 * 7 + 5) * (last + 1) + last]);
        }
    }
}

TEST(TestBitmap, SignedAndRangedGraySamples) {
    zt::Format f = Fmt(12, 2);
    f.isSigned = true;
    zt::Bitmap b(4, 1, f);
    EXPECT_TRUE(b->Flags & ZZV_FLAG_SIGNED);
    b.write({-2048, -1, 0, 2047});
    std::vector<uint8_t> raw = b.raw();
    // The samples are packed as 12-bit two's complement: -2048 is 0x800 and -1 is 0xFFF, giving 00
    // F8 FF; 0 and 0x7FF give 00 F0 7F.
    EXPECT_EQ(std::vector<uint8_t>(raw.begin(), raw.begin() + 6),
              (std::vector<uint8_t>{0x00, 0xF8, 0xFF, 0x00, 0xF0, 0x7F}));
    EXPECT_EQ(b.read(), (std::vector<int32_t>{-2048, -1, 0, 2047}));

    // Random samples stay inside the significant field.
    zt::Format r = Fmt(16, 2);
    r.lowBit = 4;
    r.highBit = 9;
    zt::Bitmap ranged(16, 16, r);
    EXPECT_EQ(ranged->LowBit, 4);
    EXPECT_EQ(ranged->HighBit, 9);
    ranged.randomize(3);
    // Bits 4 to 9 form the mask 0x3F0, so a sample is a multiple of 16 no larger than 1008.
    for (int32_t v : ranged.read()) ASSERT_EQ(v & ~0x3F0, 0) << v;
}

TEST(TestBitmap, PaletteAndDescriptorSize) {
    zt::Format f = Fmt(8, 1);
    f.palette = {{0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}};
    zt::Bitmap b(3, 2, f);
    ASSERT_NE(b->Palette, nullptr);
    EXPECT_EQ(b->ColorCount, 3);
    EXPECT_EQ(b->Palette[2].rgbBlue, 255);
    b.randomize(9);
    // Random samples of a palette bitmap must be valid indexes, here 0 to 2 for three entries.
    for (int32_t v : b.read()) ASSERT_LE(v, 2);

    f.structSize = 176;
    zt::Bitmap old(3, 2, f);
    EXPECT_EQ(old->StructSize, 176u);
    // Sizes that the library does not know must still give a bitmap with pixel data and the
    // declared StructSize, so that tests can hand such descriptors to the functions that refuse
    // them.
    f.structSize = 100;
    zt::Bitmap odd(3, 2, f);
    EXPECT_EQ(odd->StructSize, 100u);
    EXPECT_TRUE(odd->Flags & ZZV_FLAG_ALLOCATED);
    f.structSize = 100000;
    zt::Bitmap huge(3, 2, f);
    EXPECT_EQ(huge->StructSize, 100000u);
}

#if GTEST_HAS_DEATH_TEST && !defined(_WIN32)
// The descriptor block ends at an inaccessible page: a read of the first
// byte past an older descriptor faults.
TEST(TestBitmapDeathTest, OlderDescriptorEndsAtAGuardPage) {
    // This style runs the test binary afresh for the dying statement, so the child does not depend
    // on threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    zt::Format f;
    f.structSize = 176;
    zt::Bitmap b(2, 2, f);
    // Volatile keeps the compiler from dropping reads whose values are not needed.
    const volatile uint8_t *bytes = reinterpret_cast<const volatile uint8_t *>(b.get());
    // Byte 175 is the last of the descriptor; the comparison only serves to read it.
    EXPECT_EQ(bytes[175], bytes[175]);
    EXPECT_DEATH((void)bytes[176], "");
}
#endif

TEST(TestBitmap, GuardBytesAfterRowsCatchOverruns) {
    zt::Format f = Fmt(12, 2);
    f.guardBytes = 16;
    zt::Bitmap b(5, 3, f);
    // Five 12-bit pixels take two packed pairs of 3 bytes and a 2-byte tail, 8 bytes in all, and
    // the guard follows.
    EXPECT_EQ(b->BytesPerLine, 8 + 16);
    EXPECT_TRUE(b.guardsIntact());
    b.randomize(5);
    // The fifth sample fills bytes 6 and 7 of the last row, right against the guard, so a write
    // one byte too wide would damage it.
    b.set(4, 2, 0xFFF);
    EXPECT_TRUE(b.guardsIntact());
    EXPECT_EQ(b.at(4, 2), 0xFFF);

    // A whole-line write of zeros runs over row 1's guard.
    std::vector<uint8_t> zeros(static_cast<size_t>(b->BytesPerLine), 0);
    // The write covers all 24 bytes of the line, 16 of them guard. A positive result is the byte
    // count.
    ASSERT_GT(KrnPutBitmapRow(b.get(), zeros.data(), 1, static_cast<uint32_t>(zeros.size())), 0);
    EXPECT_FALSE(b.guardsIntact());
}

TEST(TestBitmap, RegionsFromRectMaskAndEllipse) {
    zt::Bitmap b(8, 6, Fmt(8, 2));
    // Without a region every pixel counts as inside.
    EXPECT_TRUE(b.inRegion(7, 5));
    EXPECT_EQ(b.regionMask(), std::vector<uint8_t>(48, 1));

    // The right and bottom edges are exclusive: columns 2 to 4 of rows 1 and 2 are inside, and (5,
    // 1) is not.
    b.setRegionRect(2, 1, 5, 3);
    std::vector<uint8_t> rect(48, 0);
    for (int y = 1; y < 3; ++y)
        for (int x = 2; x < 5; ++x) rect[y * 8 + x] = 1;
    EXPECT_EQ(b.regionMask(), rect);
    EXPECT_TRUE(b.inRegion(2, 1));
    EXPECT_FALSE(b.inRegion(5, 1));

    std::vector<uint8_t> mask(48, 0);
    // Index is y * 8 + x, so the set includes a row with two separate runs (0 and 2 to 3) and the
    // bitmap's corners 0, 40 and 47.
    for (int i : {0, 2, 3, 9, 15, 40, 47}) mask[i] = 1;
    b.setRegionMask(mask);
    EXPECT_EQ(b.regionMask(), mask);

    // 4 x 4 inscribed ellipse: the corners are out, the middle rows whole.
    b.setRegionEllipse(0, 0, 4, 4);
    std::vector<uint8_t> got = b.regionMask();
    const uint8_t expectTopLeft[4][4] = {{0, 1, 1, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 1, 1, 0}};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(got[y * 8 + x], (y < 4 && x < 4) ? expectTopLeft[y][x] : 0) << x << "," << y;

    b.clearRegion();
    EXPECT_FALSE(DisBitmapHasRgn(b.get()));
    // A mask with no pixel set leaves the bitmap without a region, the same state as after
    // clearRegion, and not with an empty one.
    b.setRegionMask(std::vector<uint8_t>(48, 0));
    EXPECT_FALSE(DisBitmapHasRgn(b.get()));
}

// Stands in for a filter reporting progress: it asks for the installed callback and its user
// pointer, and takes 1, meaning carry on, when there is none.
int32_t Report(int32_t percent) {
    void *user = nullptr;
    StatusCallback cb = KrnGetStatusCallback(&user);
    return cb ? cb(percent, user) : 1;
}

TEST(StatusRecorder, RecordsCancelsAndRestores) {
    StatusCallback before = KrnGetStatusCallback(nullptr);
    {
        // The second report is answered with -77 and the others with 1.
        zt::StatusRecorder rec(2, -77);
        EXPECT_EQ(Report(0), 1);
        EXPECT_EQ(Report(40), -77);
        EXPECT_FALSE(rec.callsAfterCancel());
        // A report after the cancel is still recorded and answered, but it sets callsAfterCancel.
        // Going from 40 down to 30 also breaks the rising order.
        EXPECT_EQ(Report(30), 1);
        EXPECT_TRUE(rec.callsAfterCancel());
        EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 40, 30}));
        EXPECT_FALSE(rec.monotonicInRange());
        {
            // Recorders nest: the inner one takes over the callback and hands it back to rec at
            // the end of its scope.
            zt::StatusRecorder inner;
            EXPECT_EQ(Report(100), 1);
            EXPECT_TRUE(inner.monotonicInRange());
        }
        EXPECT_EQ(rec.calls(), 3);  // the inner one took that report
    }
    EXPECT_EQ(KrnGetStatusCallback(nullptr), before);
}

TEST(LeakCheck, CountsKernelBlocksAndObjects) {
    // Counts start from here, so blocks and objects that already exist do not matter. Memory
    // blocks and region objects are counted apart.
    zt::LeakCheck check;
    void *p = KrnAlloc(1, 32, __LINE__, "support_test");
    HRGN r = KrnCreateRectRgn(0, 0, 2, 2);
    EXPECT_EQ(check.leakedBlocks(), 1);
    EXPECT_EQ(check.leakedObjects(), 1);
    EXPECT_NE(check.listing().find("support_test"), std::string::npos) << check.listing();
    KrnFree(p, __LINE__, "support_test");
    KrnDeleteObject(r);
    EXPECT_NO_LEAKS(check);
}

TEST(FailAllocation, FailsTheNthAndSweeps) {
    {
        // Allocations are counted from 1 and only the second fails; the third succeeds again, and
        // the failed one still counts as attempted.
        zt::FailAllocation fail(2);
        void *a = KrnAlloc(1, 8, __LINE__, "support_test");
        void *b = KrnAlloc(1, 8, __LINE__, "support_test");
        void *c = KrnAlloc(1, 8, __LINE__, "support_test");
        EXPECT_NE(a, nullptr);
        EXPECT_EQ(b, nullptr);
        EXPECT_NE(c, nullptr);
        EXPECT_EQ(fail.attempted(), 3);
        KrnFree(a, __LINE__, "support_test");
        KrnFree(c, __LINE__, "support_test");
    }
    // The injector's scope has ended, so allocation works normally.
    void *after = KrnAlloc(1, 8, __LINE__, "support_test");
    EXPECT_NE(after, nullptr);
    KrnFree(after, __LINE__, "support_test");

    // A call with three allocation points: each is failed once.
    std::vector<int32_t> failedAt;
    // The sweep takes a setup, the call and a check, and repeats the call with allocation 1, 2, 3
    // failing in turn. The check gets the result and the number that failed.
    int32_t points = zt::SweepAllocations([] {},
                                          [] {
                                              void *p[3];
                                              int32_t result = 1;
                                              for (auto &q : p) {
                                                  q = KrnAlloc(1, 4, __LINE__, "support_test");
                                                  // The loop goes on after a failure, so all three
                                                  // allocations are attempted on each run.
                                                  if (!q) result = -1;
                                              }
                                              // Whatever was obtained is freed on the failing runs
                                              // too, so no run leaks.
                                              for (auto *q : p)
                                                  if (q) KrnFree(q, __LINE__, "support_test");
                                              return result;
                                          },
                                          [&](int32_t result, int32_t k) {
                                              EXPECT_EQ(result, -1);
                                              failedAt.push_back(k);
                                          });
    EXPECT_EQ(points, 3);
    EXPECT_EQ(failedAt, (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
