/* The dry effect: worked rows, ties, colour by intensity, a plain reference
   on random images, regions, signed data, the checks and the failure paths. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "zuzivozod/window_effects.h"
#include "zzv_kit.h"

namespace {

using zt::Fmt;

// Computes the effect directly from the definition: for each pixel in the mask, take the minimum
// and maximum of every component over an n by n window, then keep whichever is closer in intensity
// to the pixel. Pixels outside the mask keep their source value.
std::vector<int32_t> Reference(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps, uint32_t n,
                               const std::vector<uint8_t> &mask) {
    std::vector<int32_t> out = src;
    // An even window reaches one pixel further right and down than left and up: n = 4 gives 1
    // before and 2 after, n = 3 gives 1 on each side.
    const int64_t before = (n - 1) / 2, after = n / 2;
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    auto intensity = [&](const int32_t *p) { return comps == 1 ? p[0] : (p[0] + 5 * p[1] + 2 * p[2] + 4) / 8; };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            if (!mask[y * w + x]) continue;
            // The window includes the pixel itself, so these starting values are replaced at once.
            // Starting hi at 0 needs samples that are not negative.
            int32_t lo[3] = {1 << 30, 1 << 30, 1 << 30}, hi[3] = {0, 0, 0};
            for (int64_t j = y - before; j <= y + after; ++j)
                for (int64_t i = x - before; i <= x + after; ++i)
                    for (int32_t c = 0; c < comps; ++c) {
                        // Reads src and not out, so results already written cannot influence later
                        // windows. Positions beyond an edge repeat the nearest edge pixel.
                        const int32_t v = src[(clamp(j, h - 1) * w + clamp(i, w - 1)) * comps + c];
                        lo[c] = std::min(lo[c], v);
                        hi[c] = std::max(hi[c], v);
                    }
            const int32_t iv = intensity(&src[(y * w + x) * comps]);
            // The strict comparison gives a tie to the minimum. In a row of 10, 20, 30 with n = 3
            // the middle pixel is 10 away from both and becomes 10.
            const int32_t *pick = std::abs(intensity(hi) - iv) < std::abs(intensity(lo) - iv) ? hi : lo;
            for (int32_t c = 0; c < comps; ++c) out[(y * w + x) * comps + c] = pick[c];
        }
    return out;
}

int32_t DryRun(zt::Bitmap &b, uint32_t n) { return V_IntDryBitmap(b.get(), n, 0, 100); }

TEST(Dry, WorkedRows) {
    /* Steps stay steps; a pixel halfway takes the minimum; N = 1 is the
       identity. */
    zt::Bitmap b(6, 3, Fmt(8, 2));
    std::vector<int32_t> rows;
    for (int i = 0; i < 3; ++i) rows.insert(rows.end(), {10, 10, 10, 200, 200, 200});
    b.write(rows);
    ASSERT_EQ(DryRun(b, 3), 1);
    EXPECT_EQ(b.read(), rows);
    zt::Bitmap t(3, 1, Fmt(8, 2));
    t.write({10, 20, 30});
    ASSERT_EQ(DryRun(t, 3), 1);
    EXPECT_EQ(t.read(), (std::vector<int32_t>{10, 10, 30}));
    zt::Bitmap one(7, 5, Fmt(24, 1));
    one.randomize(2);
    const auto before = one.read();
    ASSERT_EQ(DryRun(one, 1), 1);
    EXPECT_EQ(one.read(), before);
    /* A colour pixel as bright as the component minima takes them. */
    zt::Bitmap c(2, 1, Fmt(24, 1));
    // For pixel 0 the minima are 0, 0, 0 and the maxima 100, 100, 100. Its intensity (5 * 100 + 4)
    // / 8 = 63 is 37 from the maxima and 63 from the minima, so it takes a colour that neither
    // pixel had.
    c.write({0, 100, 0, 100, 0, 100});
    ASSERT_EQ(DryRun(c, 2), 1);
    /* Pixel 0 (I 63) between the minima (I 0) and maxima (I 100) of its
       window takes the maxima; pixel 1 sees only itself. */
    EXPECT_EQ(c.read(), (std::vector<int32_t>{100, 100, 100, 100, 0, 100}));
}

TEST(Dry, MatchesReferenceOnRandomImages) {
    const struct {
        zt::Format f;
        int32_t comps, top;
    } formats[] = {
        {Fmt(8, 2), 1, 255}, {Fmt(8, 1), 1, 255}, {Fmt(16, 2), 1, 65535}, {Fmt(24, 1), 3, 255}, {Fmt(48, 1), 3, 65535}};
    uint32_t seed = 9;
    // The sizes cover odd and even windows. 70 and 90 exceed the height of 9, and 90 also the
    // width of 75, so edge repetition has to work on both sides at once.
    for (const auto &fc : formats)
        for (uint32_t n : {2u, 3u, 5u, 8u, 70u, 90u})
            for (int region = 0; region < 2; ++region) {
                SCOPED_TRACE(::testing::Message() << fc.top << "/" << fc.comps << " N " << n << " region " << region);
                const int32_t w = 75, h = 9;
                const auto src = zt::RandomSamples(static_cast<size_t>(w) * h * fc.comps, fc.top, ++seed);
                zt::Bitmap b(w, h, fc.f);
                b.write(src);
                if (region) b.setRegionEllipse(3, 1, 70, 9);
                // Starts after the bitmap and its region exist, so it measures the effect alone.
                zt::LeakCheck leaks;
                ASSERT_EQ(DryRun(b, n), 1);
                EXPECT_NO_LEAKS(leaks);
                EXPECT_EQ(b.read(), Reference(src, w, h, fc.comps, n, b.regionMask()));
            }
}

TEST(Dry, SignedDataChecksAndProgress) {
    /* Two's-complement codes would put -1 above 5. */
    zt::Bitmap s(3, 1, Fmt(16, 2).withSigned());
    s.write({-1, 2, 5});
    ASSERT_EQ(DryRun(s, 3), 1);
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
    // The middle value 2 is 3 away from both -1 and 5, and the tie goes to the minimum, -1.
    EXPECT_EQ(s.read(), (std::vector<int32_t>{-1, -1, 5}));

    zt::Bitmap b(4, 3, Fmt(8, 2));
    b.randomize(4);
    const auto before = b.read();
    EXPECT_EQ(DryRun(b, 0), -13);
    EXPECT_EQ(DryRun(b, 16777217), -13);
    EXPECT_EQ(V_IntDryBitmap(nullptr, 3, 0, 100), -2);
    b->StructSize = 100;
    EXPECT_EQ(DryRun(b, 3), -789);
    // The valid size is restored before the samples are read and before b is used again for the
    // progress check.
    b->StructSize = 216;
    EXPECT_EQ(b.read(), before);
    zt::Bitmap tiny(1, 1, Fmt(8, 2));
    tiny.write({42});
    // However large the window, each position in it clamps to the single pixel, so the value stays
    // 42.
    ASSERT_EQ(DryRun(tiny, 4000000), 1);
    EXPECT_EQ(tiny.read(), std::vector<int32_t>{42});
    zt::StatusRecorder status;
    // The last two arguments set the progress range: reports must start no lower than 20 and
    // finish at 60.
    ASSERT_EQ(V_IntDryBitmap(b.get(), 3, 20, 60), 1);
    ASSERT_FALSE(status.percents().empty());
    EXPECT_GE(status.percents().front(), 20);
    EXPECT_EQ(status.percents().back(), 60);
}

TEST(Dry, FaultsAndCancel) {
    for (const auto &f : {Fmt(8, 2), Fmt(48, 1)})
        zt::ExpectEveryAllocationFailureRestores(f, true, true,
                                                 [](BitmapHandle *b) { return V_IntDryBitmap(b, 4, 0, 100); });
    auto make = [] {
        zt::Bitmap b(9, 8, Fmt(24, 1));
        b.randomize(31);
        b.setRegionRect(2, 1, 8, 7);
        return b;
    };
    // The reference inside uses 9x8, three components and n = 3; these must stay in step with the
    // bitmap built by make and the size passed to the effect.
    const int32_t last = zt::ExpectCancelLeavesFilteredPrefix(
        make, [](BitmapHandle *b) { return V_IntDryBitmap(b, 3, 0, 100); },
        [](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
            return Reference(src, 9, 8, 3, 3, mask);
        },
        0);
    EXPECT_GT(last, 1);
}

}  // namespace
