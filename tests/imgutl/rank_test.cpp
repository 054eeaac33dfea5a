/* Maximum and minimum filters and the window-histogram searches: worked
   windows, a plain per-pixel reference on random images of every working
   format with and without regions, signed data, faults and cancellation. */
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

using Filter = int32_t(ZZV_CALL *)(BitmapHandle *, uint32_t);

// `maximum` selects the expected values and the direction of the reference, so it has to agree
// with the filter in `run`.
struct FilterCase {
    const char *name;
    Filter run;
    bool maximum;
};
const FilterCase kFilters[] = {{"max", &V_IntMaxFilterBitmap, true}, {"min", &V_IntMinFilterBitmap, false}};

// Each entry carries the format, the largest sample value to generate (`top`) and the number of
// components that are compared (`used`).
const std::vector<zt::WorkingFormat> &kFormats = zt::WorkingFormats();

/* The extreme of the significant field over the clamped N x N window, only
   inside mask; other bits and pixels unchanged. */
class Extreme : public zt::WindowFold {
public:
    explicit Extreme(bool maximum) : maximum_(maximum) {}
    // Starts from the value any sample can replace: 0 for the maximum, all ones for the minimum.
    // The comparisons are unsigned, so signed samples must be shifted to start at 0 before they
    // come here.
    void start() override { best_ = maximum_ ? 0 : 0xFFFFFFFFu; }
    // The second argument is ignored, since an extreme depends on the values alone.
    void add(uint32_t value, uint64_t) override { best_ = maximum_ ? std::max(best_, value) : std::min(best_, value); }
    uint32_t result() const override { return best_; }

private:
    bool maximum_;
    uint32_t best_ = 0;
};

// Returns whole-bitmap samples to compare with `read()`. `src` must be the samples from before the
// filter ran, because the windows also take in pixels the filter changes.
std::vector<int32_t> ReferenceRank(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps, int32_t used,
                                   const Field &field, const std::vector<uint8_t> &mask, uint32_t n, bool maximum) {
    Extreme extreme(maximum);
    return zt::ClampedWindowReference(src, w, h, comps, used, field, mask, n, extreme);
}

TEST(RankFilter, WorkedWindows) {
    for (const auto &fl : kFilters) {
        SCOPED_TRACE(fl.name);
        /* N = 2: the pixel, its right neighbour and the two below. */
        zt::Bitmap b(3, 3, Fmt(8, 2));
        // Pixel (0, 0) sees 5, 1, 3 and 7, so it becomes 7 or 1. Pixel (2, 0) has no right
        // neighbour and sees just 9 and 2. The last pixel sees only itself and stays 6 under both
        // filters.
        b.write({5, 1, 9, 3, 7, 2, 8, 4, 6});
        ASSERT_EQ(fl.run(b.get(), 2), 1);
        EXPECT_EQ(b.read(), fl.maximum ? (std::vector<int32_t>{7, 9, 9, 8, 7, 6, 8, 6, 6})
                                       : (std::vector<int32_t>{1, 1, 2, 3, 2, 2, 4, 4, 6}));

        /* A bright pixel of 200 in a field of 10: a 3 x 3 square or gone. */
        zt::Bitmap s(5, 5, Fmt(8, 2));
        // Index 12 is the centre, x = 2 and y = 2. With N = 3 the windows that reach it belong to
        // rows and columns 1 to 3, and each of those windows also holds a 10, which is why the
        // minimum removes the spot.
        std::vector<int32_t> field(25, 10);
        field[12] = 200;
        s.write(field);
        ASSERT_EQ(fl.run(s.get(), 3), 1);
        std::vector<int32_t> want(25, 10);
        if (fl.maximum)
            for (int32_t y = 1; y <= 3; ++y)
                for (int32_t x = 1; x <= 3; ++x) want[y * 5 + x] = 200;
        EXPECT_EQ(s.read(), want);

        /* 16-bit values that share their high byte are told apart. */
        zt::Bitmap d(2, 1, Fmt(16, 2));
        // 4608 is 18 * 256 and 4863 is 18 * 256 + 255. A search that stopped at the high byte
        // would see no difference between them.
        d.write({4608, 4863});
        ASSERT_EQ(fl.run(d.get(), 2), 1);
        // Only the first pixel depends on the filter: the second has no right neighbour, so its
        // window holds 4863 alone.
        const int32_t e = fl.maximum ? 4863 : 4608;
        EXPECT_EQ(d.read(), (std::vector<int32_t>{e, 4863}));

        /* Larger than the bitmap: every pixel sees the whole bitmap. */
        zt::Bitmap l(3, 3, Fmt(8, 2));
        l.write({5, 1, 9, 3, 7, 2, 8, 4, 6});
        // N = 9 reaches 4 pixels to either side, more than the 2 that separate the furthest pixels
        // of a 3 x 3 bitmap.
        ASSERT_EQ(fl.run(l.get(), 9), 1);
        EXPECT_EQ(l.read(), std::vector<int32_t>(9, fl.maximum ? 9 : 1));
    }
}

TEST(RankFilter, OnlyTheRegionChangesButNeighboursCount) {
    zt::Bitmap b(4, 3, Fmt(8, 2));
    b.write({90, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    // The 90 at (0, 0) lies outside the region but inside the window of (1, 1), which therefore
    // becomes 90. Pixel (1, 0) has the 90 in its window too, yet keeps its 0 because it is above
    // the region.
    b.setRegionRect(1, 1, 3, 2);
    ASSERT_EQ(V_IntMaxFilterBitmap(b.get(), 3), 1);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{90, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(DisBitmapHasRgn(b.get()));
}

TEST(RankFilter, MatchesReferenceOnEveryWorkingFormat) {
    // Odd and even sides, because an even window reaches one pixel further right and down than
    // left and up. N = 1 must change nothing, and 40 is larger than both sides of the bitmap.
    const uint32_t sizes[] = {1, 2, 3, 4, 6, 7, 9, 13, 16, 24, 40};
    const int32_t w = 37, h = 29;
    // Raised before each image, so every case gets its own seed and a failing case gets the same
    // one on the next run.
    uint32_t seed = 1;
    for (const auto &fl : kFilters) {
        for (const auto &fc : kFormats) {
            const int32_t comps = zt::ComponentsOf(fc.format);
            // 0 is no region, 1 a rectangle, 2 an ellipse, whose rows differ in start and length.
            for (int region = 0; region < 3; ++region) {
                for (uint32_t n : sizes) {
                    SCOPED_TRACE(::testing::Message()
                                 << fl.name << " " << fc.name << " region " << region << " N " << n);
                    zt::Bitmap b(w, h, fc.format);
                    const auto src = RandomSamples(static_cast<size_t>(w) * h * comps, fc.top, ++seed);
                    b.write(src);
                    if (region == 1) b.setRegionRect(5, 3, 30, 20);
                    if (region == 2) b.setRegionEllipse(2, 6, 36, 29);
                    // Taken after the region is set and before the filter runs, so the reference
                    // is limited to the same pixels.
                    const auto mask = b.regionMask();
                    // Created once the bitmap and its samples exist, so that the check is about
                    // the filter call.
                    zt::LeakCheck leaks;
                    ASSERT_EQ(fl.run(b.get(), n), 1);
                    EXPECT_NO_LEAKS(leaks);
                    ExpectSamples(b.read(),
                                  ReferenceRank(src, w, h, comps, fc.used, FieldOf(fc.format), mask, n, fl.maximum),
                                  comps, fc.used, w, fc.name);
                }
            }
        }
    }
}

TEST(RankFilter, WindowShapesAgainstTheBitmap) {
    /* Windows wider than tall bitmaps, taller than narrow ones, sides far
       beyond both (which are cut to the bitmap), rows wide enough for
       the block scans of windows above 64, and for the span windows of 8
       to 64 between their gathered edges. */
    const struct {
        int32_t w, h;
        uint32_t n;
    } cases[] = {{61, 5, 9},      {61, 5, 33},         {61, 5, 57},  {4, 50, 13},  {1, 17, 6},    {23, 1, 40},
                 {6, 5, 1000001}, {3, 2, 0xFFFFFFFFu}, {150, 4, 65}, {150, 4, 81}, {130, 3, 201}, {5, 90, 70},
                 {330, 3, 8},     {330, 3, 17},        {330, 5, 33}, {330, 9, 51}, {330, 2, 64}};
    // All components are compared here over the default field, so one count serves as both `comps`
    // and `used` below.
    const struct {
        zt::Format format;
        int32_t top, comps;
    } formats[] = {{Fmt(48, 1), 65535, 3}, {Fmt(8, 1), 255, 1}, {Fmt(24, 1), 255, 3}, {Fmt(16, 2), 65535, 1}};
    uint32_t seed = 100;
    for (const auto &fl : kFilters) {
        for (const auto &f : formats) {
            for (const auto &c : cases) {
                SCOPED_TRACE(::testing::Message()
                             << fl.name << " " << f.comps << " components " << c.w << "x" << c.h << " N " << c.n);
                zt::Bitmap b(c.w, c.h, f.format);
                const auto src = RandomSamples(static_cast<size_t>(c.w) * c.h * f.comps, f.top, ++seed);
                b.write(src);
                ASSERT_EQ(fl.run(b.get(), c.n), 1);
                // The filter gets the full N; just the reference is cut, to keep its windows
                // small. For 6 x 5 and N = 1000001 the cut gives 2 * 6 + 1 = 13, which reaches 6
                // pixels each way and so still covers the bitmap from every pixel.
                const uint32_t n = std::min<uint32_t>(c.n, 2 * static_cast<uint32_t>(std::max(c.w, c.h)) + 1);
                ExpectSamples(b.read(),
                              ReferenceRank(src, c.w, c.h, f.comps, f.comps, Field{}, b.regionMask(), n, fl.maximum),
                              f.comps, f.comps, c.w, "shape");
            }
        }
    }
}

/* The clamped N x N extreme taken separably (rows, then columns): fast
   enough for rows of thousands of pixels. */
std::vector<int32_t> SeparableRank(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps, int32_t n,
                                   bool maximum) {
    auto pick = [maximum](int32_t a, int32_t b) { return maximum ? std::max(a, b) : std::min(a, b); };
    // An even window leans right and down: N = 16 reaches 7 back and 8 forward, and N = 2 reaches
    // 0 and 1. The filters must use the same split, or the results shift by a pixel.
    const int32_t up = (n - 1) / 2, down = n / 2;
    std::vector<int32_t> rows(src.size()), out(src.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < comps; ++c) {
                // Starting from the pixel itself needs no neutral value and is correct for both
                // directions, as the window always contains it.
                int32_t v = src[(static_cast<size_t>(y) * w + x) * comps + c];
                for (int32_t i = std::max(0, x - up); i <= std::min(w - 1, x + down); ++i)
                    v = pick(v, src[(static_cast<size_t>(y) * w + i) * comps + c]);
                rows[(static_cast<size_t>(y) * w + x) * comps + c] = v;
            }
    // The extreme of the row extremes in a column is the extreme of the square, at about 2 * N
    // steps a sample instead of N * N. The result goes to `out` because later rows still need the
    // unchanged row extremes above them.
    for (int32_t y = 0; y < h; ++y)
        for (size_t k = 0; k < static_cast<size_t>(w) * comps; ++k) {
            int32_t v = rows[static_cast<size_t>(y) * w * comps + k];
            for (int32_t j = std::max(0, y - up); j <= std::min(h - 1, y + down); ++j)
                v = pick(v, rows[static_cast<size_t>(j) * w * comps + k]);
            out[static_cast<size_t>(y) * w * comps + k] = v;
        }
    return out;
}

TEST(RankFilter, WideRowsInColumnStrips) {
    /* Rows of more than 2 KiB with windows of 16 to 64 are worked in
       column strips: rows just over one, two and three strips, windows
       whose left margin (up to 31 pixels) reaches back into the previous
       strip, heights below, at and beyond the window (rows where they
       are stored, which the strips need). */
    const struct {
        // The narrowest rows just pass 2048 bytes: 2049 * 1, 1025 * 2, 683 * 3 and 342 * 6. The
        // width 4097 is one byte past two strips.
        zt::Format format;
        int32_t top, comps, w;
    } formats[] = {{Fmt(8, 2), 255, 1, 2049}, {Fmt(8, 2), 255, 1, 4097},  {Fmt(16, 2), 65535, 1, 1025},
                   {Fmt(24, 1), 255, 3, 683}, {Fmt(24, 1), 255, 3, 1390}, {Fmt(48, 1), 65535, 3, 342}};
    const struct { int32_t h, n; } cases[] = {{20, 16}, {9, 33}, {70, 51}, {30, 63}, {12, 64}, {64, 64}};
    uint32_t seed = 300;
    for (const auto &fl : kFilters)
        for (const auto &f : formats)
            for (const auto &c : cases) {
                SCOPED_TRACE(::testing::Message()
                             << fl.name << " " << f.comps << " components " << f.w << "x" << c.h << " N " << c.n);
                zt::Bitmap b(f.w, c.h, f.format.withConventionalMemory());
                const auto src = RandomSamples(static_cast<size_t>(f.w) * c.h * f.comps, f.top, ++seed);
                b.write(src);
                ASSERT_EQ(fl.run(b.get(), static_cast<uint32_t>(c.n)), 1);
                ExpectSamples(b.read(), SeparableRank(src, f.w, c.h, f.comps, c.n, fl.maximum), f.comps, f.comps, f.w,
                              "strips");
            }
}

TEST(RankFilter, RefusesBadInput) {
    for (const auto &fl : kFilters) {
        SCOPED_TRACE(fl.name);
        EXPECT_EQ(fl.run(nullptr, 3), -2);
        zt::Bitmap b(4, 4, Fmt(8, 2));
        b.randomize(3);
        const auto before = b.read();
        // A window of no pixels has no extreme, so N = 0 is refused.
        EXPECT_EQ(fl.run(b.get(), 0), -13);
        b->StructSize = 100;
        EXPECT_EQ(fl.run(b.get(), 3), -789);
        // Put back before the bitmap is used again. The read that follows shows that none of the
        // refused calls touched a pixel.
        b->StructSize = 216;
        EXPECT_EQ(b.read(), before);
        zt::Bitmap g32(4, 4, Fmt(32, 2));
        zt::LeakCheck leaks;
        // 32-bit gray is refused with a code of its own, and the refusal must leave nothing
        // allocated.
        EXPECT_EQ(fl.run(g32.get(), 3), -1364);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(RankFilter, SignedDataStaysSigned) {
    zt::Format f = Fmt(12, 2);
    f.isSigned = true;
    for (const auto &fl : kFilters) {
        SCOPED_TRACE(fl.name);
        zt::Bitmap b(13, 9, f);
        b.randomize(5);
        b.setRegionEllipse(1, 1, 12, 8);
        const auto before = b.read();
        // With N = 1 the window is the pixel itself, so this call shows that the way to the
        // working form and back loses nothing. It also leaves `before` valid as the source for the
        // next call.
        ASSERT_EQ(fl.run(b.get(), 1), 1);
        EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
        EXPECT_EQ(b.read(), before);
        /* Order is kept by the offset-binary form: the signed extreme. */
        ASSERT_EQ(fl.run(b.get(), 4), 1);
        EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
        std::vector<int32_t> offset(before.size());
        // The reference compares unsigned values, where -1 would come out as the largest. Adding
        // 2048 maps -2048 to 0, -1 to 2047 and 0 to 2048, which keeps the order; the same amount
        // is taken off the result.
        for (size_t i = 0; i < before.size(); ++i) offset[i] = before[i] + 2048;
        auto want = ReferenceRank(offset, 13, 9, 1, 1, Field{}, b.regionMask(), 4, fl.maximum);
        for (auto &v : want) v -= 2048;
        EXPECT_EQ(b.read(), want);
    }
}

// Fixes N at 9 and wraps the filter in the one-argument form the sweep calls. Pass false for
// `comparePixels` where a late failure may leave filtered rows behind.
void SweepFaults(Filter run, const zt::Format &format, bool region, bool comparePixels) {
    zt::ExpectEveryAllocationFailureRestores(format, region, comparePixels,
                                             [run](BitmapHandle *b) { return run(b, 9); });
}

TEST(RankFilter, EveryAllocationFailureIsCleanedUp) {
    const struct {
        const char *name;
        zt::Format format;
        bool region;
    } cases[] = {{"gray8", Fmt(8, 2), false}, {"gray16-region", Fmt(16, 2), true}, {"bgr24-region", Fmt(24, 1), true}};
    for (const auto &fl : kFilters) {
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message() << fl.name << " " << c.name);
            SweepFaults(fl.run, c.format, c.region, true);
        }
    }
}

TEST(RankFilter, SignedRoundTripSurvivesAllocationFailures) {
    /* Failures inside the conversions around the filter count too. Pixels
       are not compared: a failure in the back-conversion comes after the
       filtered rows were written. */
    zt::Format f = Fmt(12, 2);
    f.isSigned = true;
    for (const auto &fl : kFilters) {
        SCOPED_TRACE(fl.name);
        SweepFaults(fl.run, f, true, false);
    }
}

TEST(RankFilter, CancelLeavesFilteredRowsThenOriginalOnes) {
    const int32_t w = 10, h = 9;
    const uint32_t n = 8;
    for (const auto &fl : kFilters) {
        SCOPED_TRACE(fl.name);
        // Builds the bitmap from a fixed seed, so every one made here starts with the same pixels
        // and region and runs can be compared.
        auto make = [&] {
            zt::Bitmap b(w, h, Fmt(16, 2));
            b.randomize(31);
            b.setRegionRect(2, 1, 9, 8);
            return b;
        };
        const int32_t lastDone = zt::ExpectCancelLeavesFilteredPrefix(
            make, [&](BitmapHandle *b) { return fl.run(b, n); },
            [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
                // The mask confines the expected changes to the region; samples outside it must
                // equal `src` in filtered and unfiltered rows alike.
                return ReferenceRank(src, w, h, 1, 1, Field{}, mask, n, fl.maximum);
            },
            0);
        EXPECT_GT(lastDone, 1);
    }
}

/* ---- Window-histogram searches ------------------------------------------ */

TEST(RankSearch, EightBit) {
    std::vector<uint32_t> h(256, 0);
    // The index is the pixel value and the entry its count. The searches return the index, so the
    // counts 2, 1 and 5 matter only for not being zero.
    h[3] = 2;
    h[40] = 1;
    h[200] = 5;
    EXPECT_EQ(GetMax8(h.data()), 200);
    EXPECT_EQ(GetMin8(h.data()), 3);
    // The search runs down from the given value and includes it: 199 finds 40, and 40 finds
    // itself. A start of 1000, past the table's end, gives 200, and below 3 there is nothing,
    // hence -1.
    EXPECT_EQ(GetMaxFast8(h.data(), 199), 40);
    EXPECT_EQ(GetMaxFast8(h.data(), 40), 40);
    EXPECT_EQ(GetMaxFast8(h.data(), 1000), 200);
    EXPECT_EQ(GetMaxFast8(h.data(), 2), -1);
    /* The candidate unless the current minimum was removed and is it. */
    EXPECT_EQ(GetMinFast8(h.data(), 3, 1, 1), 1);
    EXPECT_EQ(GetMinFast8(h.data(), 3, 3, 0), 3);
    // Here the candidate is the removed minimum, so the search climbs from 4 to the next filled
    // entry, 40. From 201 no filled entry is left.
    EXPECT_EQ(GetMinFast8(h.data(), 4, 4, 1), 40);
    EXPECT_EQ(GetMinFast8(h.data(), 201, 201, 1), -1);

    std::vector<uint32_t> empty(256, 0);
    // -1 marks an empty or absent histogram, since 0 is a valid pixel value.
    EXPECT_EQ(GetMax8(empty.data()), -1);
    EXPECT_EQ(GetMin8(empty.data()), -1);
    EXPECT_EQ(GetMax8(nullptr), -1);
    EXPECT_EQ(GetMin8(nullptr), -1);
}

TEST(RankSearch, SixteenBit) {
    // One bucket for each high byte: counters 0 to 255 are for the low byte, and counter 256 holds
    // the bucket's total.
    std::vector<std::vector<uint32_t>> storage(256, std::vector<uint32_t>(257, 0));
    std::vector<uint32_t *> buckets(256);
    // These point into the inner vectors, which must not be resized while `buckets` is in use.
    for (int i = 0; i < 256; ++i) buckets[i] = storage[i].data();
    // Raises the low-byte counter and the total together, as the two must agree. 4863 goes to
    // bucket 18, counter 255.
    auto put = [&](int32_t v) {
        ++storage[v >> 8][v & 255];
        ++storage[v >> 8][256];
    };
    put(4608);
    put(4863);
    put(300);
    put(60000);
    // Mind the order of the outputs: the full searches take `low` first, the fast forms `high`
    // first.
    int32_t low = 0, high = 0;
    EXPECT_EQ(GetMax16(buckets.data(), &low, &high), 60000);
    EXPECT_EQ(high * 256 + low, 60000);
    EXPECT_EQ(GetMin16(buckets.data(), &low, &high), 300);
    EXPECT_EQ(high * 256 + low, 300);

    /* Fast forms: the candidate bucket, or a search from the current one
       when it was removed. */
    high = 18;
    EXPECT_EQ(GetMaxFast16(buckets.data(), 18, &high, &low, 0), 4863);
    EXPECT_EQ(low, 255);
    high = 100;
    // Bucket 100 is empty, so the search goes down to bucket 18 and stores that in `high`. The
    // larger 60000, in bucket 234, lies above the start and is not considered.
    EXPECT_EQ(GetMaxFast16(buckets.data(), 100, &high, &low, 1), 4863);
    EXPECT_EQ(high, 18);
    high = 18;
    EXPECT_EQ(GetMinFast16(buckets.data(), 18, &high, &low, 0), 4608);
    EXPECT_EQ(low, 0);
    high = 2;
    // The search goes up from bucket 2, so it misses 300 in bucket 1 and stops at bucket 18. From
    // 19 the next filled bucket is 234, which gives 60000.
    EXPECT_EQ(GetMinFast16(buckets.data(), 2, &high, &low, 1), 4608);
    high = 19;
    EXPECT_EQ(GetMinFast16(buckets.data(), 19, &high, &low, 1), 60000);

    /* Nothing to find, or nothing to search. */
    high = 0;
    // Bucket 0 is empty and none lies below it; `high` becomes -1 as well, so it must not be used
    // as an index afterwards.
    EXPECT_EQ(GetMaxFast16(buckets.data(), 0, &high, &low, 1), -1);
    EXPECT_EQ(high, -1);
    // There are 256 buckets, so a candidate of 300 is out of range and gives -1.
    EXPECT_EQ(GetMaxFast16(buckets.data(), 300, &high, &low, 0), -1);
    EXPECT_EQ(GetMax16(nullptr, &low, &high), -1);
    EXPECT_EQ(GetMinFast16(buckets.data(), 5, nullptr, &low, 0), -1);
    // Clears the totals along with the counters. Filling in place keeps the pointers in `buckets`
    // valid.
    for (auto &b : storage) std::fill(b.begin(), b.end(), 0u);
    EXPECT_EQ(GetMin16(buckets.data(), &low, &high), -1);
    EXPECT_EQ(low, -1);
}

}  // namespace
