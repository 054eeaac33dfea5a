/* Noise: amplitudes from the range, bounds of every change, the chosen
   channel, regions, deep gray at its own depth, 8-bit meaning, repeatable
   runs and refusals. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zuzivozod/effects.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

/* Largest change of any sample, and whether every one stayed in range. */
int32_t LargestChange(const std::vector<int32_t> &a, const std::vector<int32_t> &b) {
    int32_t worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

TEST(Noise, AmplitudeFollowsTheRange) {
    struct Case {
        zt::Format format;
        uint32_t range;
        int32_t amplitude; /* in stored units */
    } cases[] = {
        {Fmt(8, 2), 0, 0},       {Fmt(8, 2), 1, 0},       {Fmt(8, 2), 1000, 255}, {Fmt(8, 2), 100, 26},
        {Fmt(24, 1), 1000, 255}, {Fmt(16, 2), 100, 6554}, {Fmt(12, 2), 100, 410}, {Fmt(48, 1), 1, 66},
    };
    for (const Case &c : cases) {
        zt::Bitmap b(64, 48, c.format);
        b.randomize(4);
        const std::vector<int32_t> before = b.read();
        zt::StatusRecorder status;
        zt::LeakCheck leaks;
        ASSERT_EQ(V_IntAddBitmapNoise(b.get(), c.range, 0), 1) << c.range;
        EXPECT_NO_LEAKS(leaks);
        const int32_t worst = LargestChange(before, b.read());
        EXPECT_LE(worst, c.amplitude) << c.format.bits << " range " << c.range;
        /* Wide amplitudes are reached nearly: 3072 draws over the span. */
        if (c.amplitude > 0) EXPECT_GE(worst, c.amplitude * 9 / 10) << c.format.bits << " range " << c.range;
        /* Range 0 still reads, writes and reports every row. */
        EXPECT_EQ(status.percents().back(), 100);
        EXPECT_GE(status.calls(), 2);
    }
}

TEST(Noise, OneChannelChangesOnlyThatComponent) {
    for (uint32_t channel : {1u, 2u, 3u}) {
        zt::Bitmap b(31, 17, Fmt(24, 1));
        b.randomize(9);
        const std::vector<int32_t> before = b.read();
        ASSERT_EQ(V_IntAddBitmapNoise(b.get(), 500, channel), 1);
        const std::vector<int32_t> after = b.read();
        const size_t changed = 3 - channel; /* blue, green, red in the plain samples */
        bool any = false;
        for (size_t i = 0; i < before.size(); ++i) {
            if (i % 3 != changed) ASSERT_EQ(before[i], after[i]) << "channel " << channel << " sample " << i;
            any = any || before[i] != after[i];
        }
        EXPECT_TRUE(any);
    }
    /* Channel 0 adds one value to all three components of a pixel. */
    zt::Bitmap b(20, 10, Fmt(24, 1));
    std::vector<int32_t> mid(600, 128);
    b.write(mid);
    ASSERT_EQ(V_IntAddBitmapNoise(b.get(), 300, 0), 1);
    const std::vector<int32_t> after = b.read();
    for (size_t p = 0; p < 200; ++p) {
        EXPECT_EQ(after[3 * p], after[3 * p + 1]) << p;
        EXPECT_EQ(after[3 * p], after[3 * p + 2]) << p;
    }
}

/* Deep gray works at its own depth: with range 0 nothing moves (no trip
   through 8 bits), the bits outside the significant range, the bit range
   and the lookup table stay, and only the region changes. */
TEST(Noise, DeepGrayKeepsItsDepthAndRegion) {
    zt::Bitmap b(16, 12, Fmt(16, 2).withRange(2, 13));
    b.randomize(6);
    const std::vector<uint8_t> raw = b.raw();
    ASSERT_EQ(V_IntAddBitmapNoise(b.get(), 0, 0), 1);
    EXPECT_EQ(b.raw(), raw);
    EXPECT_EQ(b->LowBit, 2);
    EXPECT_EQ(b->HighBit, 13);
    b.setRegionRect(4, 3, 10, 8);
    const std::vector<int32_t> before = b.read();
    ASSERT_EQ(V_IntAddBitmapNoise(b.get(), 200, 2), 1);
    const std::vector<int32_t> after = b.read();
    for (int32_t y = 0; y < 12; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            const int32_t i = y * 16 + x;
            EXPECT_EQ(after[i] & 0xC003, before[i] & 0xC003) << x << "," << y;
            if (!b.inRegion(x, y)) EXPECT_EQ(after[i], before[i]) << x << "," << y;
        }
    EXPECT_NE(after, before);
    EXPECT_EQ(b->BitsPerPixel, 16);
}

/* The same call on the same image repeats exactly. */
TEST(Noise, RunsRepeat) {
    zt::Bitmap a(33, 21, Fmt(24, 1)), b(33, 21, Fmt(24, 1));
    a.randomize(2);
    b.randomize(2);
    ASSERT_EQ(V_IntAddBitmapNoise(a.get(), 400, 0), 1);
    ASSERT_EQ(V_IntAddBitmapNoise(b.get(), 400, 0), 1);
    EXPECT_EQ(a.read(), b.read());
}

/* The pixels are pinned: the same on both builds and at every SIMD level
   (the generator's draws come a run at a time; a region cuts the rows into
   runs of several lengths). */
uint64_t Checksum(const std::vector<int32_t> &v) {
    uint64_t h = 1469598103934665603ull;
    for (int32_t s : v) h = (h ^ static_cast<uint32_t>(s)) * 1099511628211ull;
    return h;
}

TEST(Noise, SameBitsOnBothBuilds) {
    struct Case {
        zt::Format format;
        uint32_t range, channel;
        uint64_t want;
    } cases[] = {
        {Fmt(8, 2), 300, 0, 0x0d5eab2ad20fd776ull},
        {Fmt(24, 1), 500, 0, 0xe7d68502ddcc8b07ull},
        {Fmt(24, 1), 200, 2, 0x6ebb1a792b105812ull},
        {Fmt(16, 2), 1000, 0, 0xc771281cd99ef1dfull},
    };
    for (const Case &c : cases) {
        zt::Bitmap b(97, 23, c.format);
        b.randomize(8);
        b.setRegionEllipse(2, 1, 95, 22);
        ASSERT_EQ(V_IntAddBitmapNoise(b.get(), c.range, c.channel), 1);
        EXPECT_EQ(Checksum(b.read()), c.want) << c.format.bits << "-bit range " << c.range << " channel " << c.channel;
    }
}

/* The amplitude is in 8-bit units on 8-bit gray, stored gray-order or with
   a gray palette: the same pixels either way. */
TEST(Noise, GrayOrderAndGrayPaletteAlike) {
    for (uint32_t channel : {0u, 1u}) {
        zt::Bitmap order(23, 9, Fmt(8, 2)), palette(23, 9, Fmt(8, 1));
        order.randomize(8);
        palette.write(order.read());
        ASSERT_EQ(V_IntAddBitmapNoise(order.get(), 150, channel), 1);
        ASSERT_EQ(V_IntAddBitmapNoise(palette.get(), 150, channel), 1);
        EXPECT_EQ(order.read(), palette.read()) << channel;
    }
}

TEST(Noise, Refusals) {
    struct Case {
        zt::Format format;
        uint32_t range, channel;
        int32_t code;
    } cases[] = {
        {Fmt(8, 2), 1001, 0, -13},
        {Fmt(8, 2), 0, 4, -13},
        {Fmt(8, 2), static_cast<uint32_t>(-1), 0, -13},
        {Fmt(16, 2).withSigned(), 10, 0, -1360},
    };
    for (const Case &c : cases) {
        zt::Bitmap b(6, 4, c.format);
        b.randomize(1);
        const std::vector<uint8_t> raw = b.raw();
        EXPECT_EQ(V_IntAddBitmapNoise(b.get(), c.range, c.channel), c.code);
        EXPECT_EQ(b.raw(), raw);
        EXPECT_EQ(b->BitsPerPixel, c.format.bits);
    }
    zt::Bitmap g32(4, 4, Fmt(32, 1));
    g32->ColorOrder = 2;
    EXPECT_EQ(V_IntAddBitmapNoise(g32.get(), 10, 0), -1364);
    g32->ColorOrder = 1;
}

}  // namespace
