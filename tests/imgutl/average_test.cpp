/* Average filter: hand-worked windows, a plain per-pixel reference on random
   images of every working format with and without regions, the large-window
   sums, signed data, faults and cancellation. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zuzivozod/filters.h"
#include "zzv_test.h"

namespace {

/* How the filter sees one test format: the compared components and, for
   gray 12/16-bit data, the significant field that is filtered while the
   other stored bits stay. */
struct FormatCase {
    const char *name;
    zt::Format format;
    int32_t top;   /* largest stored sample */
    int32_t used;  /* components compared (alpha is not) */
};

using zt::Fmt;

const FormatCase kFormats[] = {
    {"gray8", Fmt(8, 2), 255, 1},
    {"gray8-palette", Fmt(8, 1), 255, 1},
    {"gray12", Fmt(12, 2), 4095, 1},
    {"gray12-bits2to9", Fmt(12, 2).withRange(2, 9), 4095, 1},
    {"gray16", Fmt(16, 2), 65535, 1},
    {"gray16-bits0to11", Fmt(16, 2).withRange(0, 11), 65535, 1},
    {"bgr24", Fmt(24, 1), 255, 3},
    {"rgb24", Fmt(24, 0), 255, 3},
    {"bgr32", Fmt(32, 1), 255, 3},
    {"bgr48", Fmt(48, 1), 65535, 3},
    {"bgr64", Fmt(64, 1), 65535, 3},
    {"gray16-176", Fmt(16, 2).withStructSize(176), 65535, 1},
    {"bgr24-176", Fmt(24, 1).withStructSize(176), 255, 3},
};

struct Field {
    int32_t low = 0;
    uint32_t mask = 0xFFFFFFFFu;
    bool widened = false; /* 8-bit gray order: worked as v << 8, back as >> 8 */
};

Field FieldOf(const zt::Format &f) {
    Field d;
    d.widened = f.order == 2 && f.bits == 8;
    if (f.order == 2 && (f.bits == 12 || f.bits == 16)) {
        int32_t high = f.highBit < 0 ? f.bits - 1 : f.highBit;
        d.low = f.lowBit;
        d.mask = (1u << (high - f.lowBit + 1)) - 1;
    }
    return d;
}

/* Number of window positions lo ... hi whose clamp into 0 ... n - 1 is c. */
int64_t Hits(int64_t lo, int64_t hi, int32_t c, int32_t n) {
    if (n == 1) return hi - lo + 1;
    if (c == 0) return std::max<int64_t>(0, std::min<int64_t>(hi, 0) - lo + 1);
    if (c == n - 1) return std::max<int64_t>(0, hi - std::max<int64_t>(lo, n - 1) + 1);
    return lo <= c && c <= hi ? 1 : 0;
}

/* The documented result: floor(sum of the N x N clamped window / N^2) of the
   significant field, only inside mask; other bits and pixels unchanged. */
std::vector<int32_t> ReferenceAverage(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps,
                                      int32_t used, const Field &field, const std::vector<uint8_t> &mask, uint32_t n) {
    std::vector<int32_t> out = src;
    const int64_t before = (n - 1) / 2, after = n / 2;
    const uint64_t divisor = static_cast<uint64_t>(n) * n;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (!mask[static_cast<size_t>(y) * w + x]) continue;
            const int32_t r0 = static_cast<int32_t>(std::max<int64_t>(0, y - before));
            const int32_t r1 = static_cast<int32_t>(std::min<int64_t>(h - 1, y + after));
            const int32_t c0 = static_cast<int32_t>(std::max<int64_t>(0, x - before));
            const int32_t c1 = static_cast<int32_t>(std::min<int64_t>(w - 1, x + after));
            for (int32_t k = 0; k < used; ++k) {
                uint64_t sum = 0;
                for (int32_t r = r0; r <= r1; ++r) {
                    const uint64_t wr = static_cast<uint64_t>(Hits(y - before, y + after, r, h));
                    for (int32_t c = c0; c <= c1; ++c) {
                        const uint64_t wc = static_cast<uint64_t>(Hits(x - before, x + after, c, w));
                        const uint32_t v = static_cast<uint32_t>(src[(static_cast<size_t>(r) * w + c) * comps + k]);
                        sum += wr * wc * (((v >> field.low) & field.mask) * (field.widened ? 256 : 1));
                    }
                }
                int32_t &o = out[(static_cast<size_t>(y) * w + x) * comps + k];
                const uint32_t mean = static_cast<uint32_t>(sum / divisor) >> (field.widened ? 8 : 0);
                o = static_cast<int32_t>((static_cast<uint32_t>(o) & ~(field.mask << field.low)) | (mean << field.low));
            }
        }
    }
    return out;
}

std::vector<int32_t> RandomSamples(size_t count, int32_t top, uint32_t seed) {
    zt::Rng rng(seed);
    std::vector<int32_t> s(count);
    for (auto &v : s) v = rng.range(0, top);
    return s;
}

/* Compares the used components only. */
void ExpectSamples(const std::vector<int32_t> &got, const std::vector<int32_t> &want, int32_t comps, int32_t used,
                   int32_t w, const char *what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (static_cast<int32_t>(i % comps) >= used) continue;
        if (got[i] != want[i]) {
            const size_t p = i / comps;
            ADD_FAILURE() << what << ": pixel (" << p % w << ", " << p / w << ") component " << i % comps << " is "
                          << got[i] << ", expected " << want[i];
            return;
        }
    }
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
    EXPECT_EQ(Gray(b, {0, 4, 8, 12, 16, 20, 24, 28, 32}),
              (std::vector<int32_t>{8, 12, 14, 20, 24, 26, 26, 30, 32}));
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
    const struct { int32_t w, h; uint32_t n; } cases[] = {{61, 5, 9}, {61, 5, 33}, {4, 50, 13}, {1, 17, 6}, {23, 1, 40}};
    uint32_t seed = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " N " << c.n);
        zt::Bitmap b(c.w, c.h, Fmt(24, 1));
        const auto src = RandomSamples(static_cast<size_t>(c.w) * c.h * 3, 255, ++seed);
        b.write(src);
        ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), c.n), 1);
        ExpectSamples(b.read(), ReferenceAverage(src, c.w, c.h, 3, 3, Field{}, b.regionMask(), c.n), 3, 3, c.w, "bgr24");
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
    const struct { int32_t bits, order, top; uint32_t n; } cases[] = {
        {16, 2, 65535, 181}, {16, 2, 65535, 182}, {16, 2, 65535, 257},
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

/* Every allocation point failed in turn: -1, nothing leaked, the pixels,
   the region and the signedness as they were. */
void SweepFaults(const zt::Format &format, bool region, bool comparePixels) {
    zt::Bitmap b;
    std::vector<int32_t> before;
    auto setup = [&] {
        b = zt::Bitmap(11, 8, format);
        b.randomize(21);
        if (region) b.setRegionEllipse(1, 1, 10, 8);
        before = b.read();
    };
    zt::LeakCheck leaks;
    const int32_t points = zt::SweepAllocations(setup, [&] { return V_IntAverageFilterBitmap(b.get(), 4); },
                                                [&](int32_t result, int32_t k) {
                                                    EXPECT_EQ(result, -1) << "allocation " << k;
                                                    EXPECT_EQ(DisBitmapHasRgn(b.get()) != 0, region) << "allocation " << k;
                                                    EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED,
                                                              format.isSigned ? ZZV_FLAG_SIGNED : 0u)
                                                        << "allocation " << k;
                                                    if (comparePixels) EXPECT_EQ(b.read(), before) << "allocation " << k;
                                                });
    EXPECT_GT(points, 2);
    b = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

TEST(AverageFilter, EveryAllocationFailureIsCleanedUp) {
    const struct { const char *name; zt::Format format; bool region; } cases[] = {
        {"gray8", Fmt(8, 2), false}, {"gray16-region", Fmt(16, 2), true}, {"bgr48-region", Fmt(48, 1), true}};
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
        zt::Bitmap probe = make();
        const auto src = probe.read();
        const auto filtered = ReferenceAverage(src, w, h, 3, 3, Field{}, probe.regionMask(), n);
        int32_t reports;
        {
            zt::StatusRecorder count;
            ASSERT_EQ(V_IntAverageFilterBitmap(probe.get(), n), 1);
            reports = count.calls();
        }
        ASSERT_GT(reports, 1);
        int32_t lastDone = 0;
        for (int32_t k = 1; k <= reports; ++k) {
            zt::Bitmap b = make();
            zt::LeakCheck leaks;
            int32_t result;
            {
                zt::StatusRecorder cancel(k, -77);
                result = V_IntAverageFilterBitmap(b.get(), n);
                EXPECT_FALSE(cancel.callsAfterCancel());
            }
            EXPECT_EQ(result, -77) << "report " << k;
            EXPECT_NO_LEAKS(leaks);
            /* A prefix of rows is filtered, the rest is untouched. */
            const auto got = b.read();
            const size_t row = static_cast<size_t>(w) * 3;
            int32_t done = 0;
            while (done < h && std::equal(got.begin() + done * row, got.begin() + (done + 1) * row,
                                          filtered.begin() + done * row))
                ++done;
            EXPECT_TRUE(std::equal(got.begin() + done * row, got.end(), src.begin() + done * row)) << "report " << k;
            EXPECT_GE(done, lastDone);
            lastDone = done;
        }
        EXPECT_GT(lastDone, 0);
    }
}

}  // namespace
