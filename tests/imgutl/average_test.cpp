/* Average filter: hand-worked windows, a plain per-pixel reference on random
   images of every working format with and without regions, the large-window
   sums, signed data, faults and cancellation. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zuzivozod/filters.h"
#include "zzv_kit.h"

namespace {

using zt::ExpectSamples;
using zt::Field;
using zt::Fmt;
using zt::RandomSamples;

const std::vector<zt::WorkingFormat> &kFormats = zt::WorkingFormats();

/* The documented result: floor(sum of the N x N clamped window / N^2) of the
   significant field, only inside mask; other bits and pixels unchanged. */
class Mean : public zt::WindowFold {
public:
    Mean(uint32_t n, bool widened) : divisor_(static_cast<uint64_t>(n) * n), widened_(widened) {}
    void start() override { sum_ = 0; }
    void add(uint32_t value, uint64_t weight) override { sum_ += weight * (value * (widened_ ? 256 : 1)); }
    uint32_t result() const override { return static_cast<uint32_t>(sum_ / divisor_) >> (widened_ ? 8 : 0); }

private:
    uint64_t divisor_;
    bool widened_;
    uint64_t sum_ = 0;
};

std::vector<int32_t> ReferenceAverage(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps,
                                      int32_t used, const Field &field, const std::vector<uint8_t> &mask, uint32_t n) {
    Mean mean(n, field.widened);
    return zt::ClampedWindowReference(src, w, h, comps, used, field, mask, n, mean);
}

std::vector<int32_t> Gray(zt::Bitmap &b, const std::vector<int32_t> &values) {
    b.write(values);
    EXPECT_EQ(V_IntAverageFilterBitmap(b.get(), 2), 1);
    return b.read();
}

TEST(AverageFilter, WorkedWindows) {
    /* N = 2: the pixel, its right neighbour and the two below, the last
       column and row repeated. */
    zt::Bitmap b(3, 3, Fmt(8, 2));
    EXPECT_EQ(Gray(b, {0, 4, 8, 12, 16, 20, 24, 28, 32}), (std::vector<int32_t>{8, 12, 14, 20, 24, 26, 26, 30, 32}));
    /* Truncation: 0, 0, 0, 1 gives 0. */
    zt::Bitmap t(2, 2, Fmt(8, 2));
    EXPECT_EQ(Gray(t, {0, 0, 0, 1}), (std::vector<int32_t>{0, 0, 0, 1}));
    /* Gray-order 8-bit data is worked as 16-bit values (v << 8) and written
       back as their high byte, which is the truncated 8-bit mean. */
    EXPECT_EQ(Gray(t, {255, 255, 255, 254}), (std::vector<int32_t>{254, 254, 254, 254}));

    /* A window larger than the bitmap: constant stays constant, others
       weigh the edges as often as the window reaches past them. */
    zt::Bitmap c(3, 3, Fmt(8, 2));
    c.write(std::vector<int32_t>(9, 77));
    EXPECT_EQ(V_IntAverageFilterBitmap(c.get(), 9), 1);
    EXPECT_EQ(c.read(), std::vector<int32_t>(9, 77));
    zt::Bitmap e(3, 1, Fmt(8, 2));
    e.write({0, 0, 90});
    EXPECT_EQ(V_IntAverageFilterBitmap(e.get(), 9), 1);
    /* x = 0 covers columns -4 ... 4, column 2 three times in each of the
       nine rows: 9 * 3 * 90 / 81 = 30; x = 1 four times, x = 2 five. */
    EXPECT_EQ(e.read(), (std::vector<int32_t>{30, 40, 50}));
}

TEST(AverageFilter, OnlyTheRegionChangesButNeighboursCount) {
    zt::Bitmap b(4, 3, Fmt(8, 2));
    b.write({90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    b.setRegionRect(1, 1, 3, 2);
    ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 3), 1);
    /* (1, 1) sees the 90 at (0, 0) outside the region: 90 / 9. */
    EXPECT_EQ(b.read(), (std::vector<int32_t>{90, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(DisBitmapHasRgn(b.get()));
}

TEST(AverageFilter, MatchesReferenceOnEveryWorkingFormat) {
    const uint32_t sizes[] = {1, 2, 3, 4, 5, 8, 11, 16, 25, 40};
    const int32_t w = 37, h = 29;
    uint32_t seed = 1;
    for (const auto &fc : kFormats) {
        const int32_t comps = zt::ComponentsOf(fc.format);
        for (int region = 0; region < 3; ++region) {
            for (uint32_t n : sizes) {
                SCOPED_TRACE(::testing::Message() << fc.name << " region " << region << " N " << n);
                zt::Bitmap b(w, h, fc.format);
                const auto src = RandomSamples(static_cast<size_t>(w) * h * comps, fc.top, ++seed);
                b.write(src);
                if (region == 1) b.setRegionRect(5, 3, 30, 20);
                if (region == 2) b.setRegionEllipse(2, 6, 36, 29);
                const auto mask = b.regionMask();
                zt::LeakCheck leaks;
                ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), n), 1);
                EXPECT_NO_LEAKS(leaks);
                ExpectSamples(b.read(), ReferenceAverage(src, w, h, comps, fc.used, FieldOf(fc.format), mask, n), comps,
                              fc.used, w, fc.name);
            }
        }
    }
}

TEST(AverageFilter, WindowWiderThanTallAndTallerThanWide) {
    const struct {
        int32_t w, h;
        uint32_t n;
    } cases[] = {{61, 5, 9}, {61, 5, 33}, {4, 50, 13}, {1, 17, 6}, {23, 1, 40}};
    uint32_t seed = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " N " << c.n);
        zt::Bitmap b(c.w, c.h, Fmt(24, 1));
        const auto src = RandomSamples(static_cast<size_t>(c.w) * c.h * 3, 255, ++seed);
        b.write(src);
        ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), c.n), 1);
        ExpectSamples(b.read(), ReferenceAverage(src, c.w, c.h, 3, 3, Field{}, b.regionMask(), c.n), 3, 3, c.w,
                      "bgr24");
    }
}

TEST(AverageFilter, LargeWindowsKeepExactMeans) {
    /* N^2 x 65535 beyond 32 bits: the sums are widened, never wrapped. */
    zt::Bitmap full(4, 3, Fmt(16, 2));
    full.write(std::vector<int32_t>(12, 65535));
    ASSERT_EQ(V_IntAverageFilterBitmap(full.get(), 300), 1);
    EXPECT_EQ(full.read(), std::vector<int32_t>(12, 65535));

    /* Each side of the switch to 64-bit sums, 16-bit and 8-bit components
       (the gray palette works in 8 bits). */
    const struct {
        int32_t bits, order, top;
        uint32_t n;
    } cases[] = {{16, 2, 65535, 181}, {16, 2, 65535, 182}, {16, 2, 65535, 257},
                 {8, 1, 255, 2901},   {8, 1, 255, 2902},   {8, 1, 255, 4105}};
    uint32_t seed = 7;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits N " << c.n);
        zt::Bitmap b(5, 4, Fmt(c.bits, c.order));
        const auto src = RandomSamples(20, c.top, ++seed);
        b.write(src);
        ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), c.n), 1);
        EXPECT_EQ(b.read(), ReferenceAverage(src, 5, 4, 1, 1, FieldOf(b.format()), b.regionMask(), c.n));
    }

    /* The largest accepted side: every window weighs each edge pixel about
       2^23 times per row, 2^24 rows. */
    zt::Bitmap edge(3, 2, Fmt(16, 2));
    const auto src = RandomSamples(6, 65535, 99);
    edge.write(src);
    ASSERT_EQ(V_IntAverageFilterBitmap(edge.get(), 1u << 24), 1);
    EXPECT_EQ(edge.read(), ReferenceAverage(src, 3, 2, 1, 1, Field{}, edge.regionMask(), 1u << 24));
    EXPECT_EQ(V_IntAverageFilterBitmap(edge.get(), (1u << 24) + 1), -13);
    EXPECT_EQ(V_IntAverageFilterBitmap(edge.get(), 0xFFFFFFFFu), -13);
}

TEST(AverageFilter, RefusesBadInput) {
    EXPECT_EQ(V_IntAverageFilterBitmap(nullptr, 3), -2);
    zt::Bitmap b(4, 4, Fmt(8, 2));
    b.randomize(3);
    const auto before = b.read();
    EXPECT_EQ(V_IntAverageFilterBitmap(b.get(), 0), -13);
    b->StructSize = 100;
    EXPECT_EQ(V_IntAverageFilterBitmap(b.get(), 3), -789);
    b->StructSize = 216;
    EXPECT_EQ(b.read(), before);

    zt::Bitmap g32(4, 4, Fmt(32, 2));
    zt::LeakCheck leaks;
    EXPECT_EQ(V_IntAverageFilterBitmap(g32.get(), 3), -1364);
    EXPECT_NO_LEAKS(leaks);
}

TEST(AverageFilter, OneByOneKeepsValuesAndReportsProgress) {
    zt::Bitmap b(9, 7, Fmt(48, 1));
    b.randomize(11);
    const auto before = b.read();
    zt::StatusRecorder status;
    ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 1), 1);
    EXPECT_EQ(b.read(), before);
    ASSERT_GT(status.calls(), 1);
    EXPECT_TRUE(status.monotonicInRange());
    EXPECT_EQ(status.percents().front(), 0);
    EXPECT_EQ(status.percents().back(), 100);
}

TEST(AverageFilter, SignedDataStaysSigned) {
    zt::Format f = Fmt(12, 2);
    f.isSigned = true;
    zt::Bitmap b(13, 9, f);
    b.randomize(5);
    b.setRegionEllipse(1, 1, 12, 8);
    const auto before = b.read();
    ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 1), 1);
    EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(b.read(), before);

    /* Filtered on the offset-binary form: the floor of the signed mean. */
    std::vector<int32_t> offset(before.size());
    for (size_t i = 0; i < before.size(); ++i) offset[i] = before[i] + 2048;
    auto want = ReferenceAverage(offset, 13, 9, 1, 1, Field{}, b.regionMask(), 3);
    for (auto &v : want) v -= 2048;
    ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 3), 1);
    EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(b.read(), want);
}

void SweepFaults(const zt::Format &format, bool region, bool comparePixels) {
    zt::ExpectEveryAllocationFailureRestores(format, region, comparePixels,
                                             [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 4); });
}

TEST(AverageFilter, EveryAllocationFailureIsCleanedUp) {
    const struct {
        const char *name;
        zt::Format format;
        bool region;
    } cases[] = {{"gray8", Fmt(8, 2), false}, {"gray16-region", Fmt(16, 2), true}, {"bgr48-region", Fmt(48, 1), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        SweepFaults(c.format, c.region, true);
    }
}

TEST(AverageFilter, SignedRoundTripSurvivesAllocationFailures) {
    /* Failures inside the conversions around the filter count too. Pixels
       are not compared: a failure in the back-conversion comes after the
       filtered rows were written. */
    zt::Format f = Fmt(12, 2);
    f.isSigned = true;
    SweepFaults(f, true, false);
}

TEST(AverageFilter, CancelLeavesFilteredRowsThenOriginalOnes) {
    const int32_t w = 10, h = 9;
    const uint32_t n = 3;
    for (int region = 0; region < 2; ++region) {
        SCOPED_TRACE(region ? "region" : "whole");
        auto make = [&] {
            zt::Bitmap b(w, h, Fmt(24, 1));
            b.randomize(31);
            if (region) b.setRegionRect(2, 1, 9, 8);
            return b;
        };
        const int32_t lastDone = zt::ExpectCancelLeavesFilteredPrefix(
            make, [&](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, n); },
            [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
                return ReferenceAverage(src, w, h, 3, 3, Field{}, mask, n);
            },
            -77);
        EXPECT_GT(lastDone, 0);
    }
}

}  // namespace
