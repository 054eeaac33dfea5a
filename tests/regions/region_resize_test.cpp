/* Region resize and region contour points: worked examples, a plain
   cross-erosion reference on random regions, bands, refusals, and the
   region and status callback coming back after failures and cancels. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "zuzivozod/regions.h"
#include "zzv_test.h"

namespace {

// Turns a list of (x, y) pairs into a row-by-row mask of w * h bytes, 1 for the listed pixels and
// 0 elsewhere.
std::vector<uint8_t> Mask(int32_t w, int32_t h, const std::vector<std::pair<int, int>> &on) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    for (const auto &p : on) m[static_cast<size_t>(p.second) * w + p.first] = 1;
    return m;
}

/* size steps of erosion (or dilation) by the one-pixel cross; the outside
   of the bitmap counts as outside the region when eroding. */
std::vector<uint8_t> CrossSteps(std::vector<uint8_t> m, int32_t w, int32_t h, int32_t size, bool grow) {
    for (int32_t s = 0; s < size; ++s) {
        // Each step reads m and writes next. Working in place would let a pixel changed early in
        // the scan affect its neighbours within the same step.
        std::vector<uint8_t> next(m);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                auto at = [&](int32_t xx, int32_t yy) -> int {
                    if (xx < 0 || yy < 0 || xx >= w || yy >= h) return grow ? 0 : 0;
                    return m[static_cast<size_t>(yy) * w + xx];
                };
                // Growing needs one set neighbour, shrinking needs all four. Neighbours off the
                // bitmap count as 0, so a pixel on the outer rows or columns goes in the first
                // shrinking step. A 3 x 3 square shrinks to its centre, and a single pixel grows
                // to 5 pixels and then to 13.
                const int n = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
                const int inside = (x > 0) + (x < w - 1) + (y > 0) + (y < h - 1);
                uint8_t &v = next[static_cast<size_t>(y) * w + x];
                if (grow)
                    v = m[static_cast<size_t>(y) * w + x] || n > 0;
                else
                    v = m[static_cast<size_t>(y) * w + x] && n == 4 && inside == 4;
            }
        m = next;
    }
    return m;
}

int Count(const std::vector<uint8_t> &m) {
    int n = 0;
    for (uint8_t v : m) n += v != 0;
    return n;
}

TEST(RegionResize, WorkedExamples) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap b(9, 9, zt::Fmt(8, 2));
        // The right and bottom values are exclusive, so this is the 3 x 3 square from (3, 3) to
        // (5, 5), which one step reduces to (4, 4).
        b.setRegionRect(3, 3, 6, 6);
        ASSERT_EQ(V_IntResizeBitmapRgn(b.get(), 1, 0, 0), 1);
        EXPECT_EQ(b.regionMask(), Mask(9, 9, {{4, 4}}));
        /* One pixel grown by 2: the diamond of 13. */
        ASSERT_EQ(V_IntResizeBitmapRgn(b.get(), 2, 1, 0), 1);
        EXPECT_EQ(Count(b.regionMask()), 13);
        // The diamond holds the pixels whose horizontal and vertical distances from (4, 4) add up
        // to 2 at most. (5, 5) is at 1 + 1 = 2 and belongs to it, (6, 5) is at 2 + 1 = 3 and does
        // not.
        EXPECT_TRUE(b.inRegion(4, 2) && b.inRegion(6, 4) && b.inRegion(5, 5) && !b.inRegion(6, 5));
        /* Shrinking away everything keeps the region. */
        const std::vector<uint8_t> before = b.regionMask();
        ASSERT_EQ(V_IntResizeBitmapRgn(b.get(), 5, 0, 0), 1);
        EXPECT_EQ(b.regionMask(), before);
        /* So does an empty band: a region covering the bitmap grown. */
        zt::Bitmap full(3, 3, zt::Fmt(8, 2));
        // The region already fills the bitmap, so growing adds no pixel and the band of added
        // pixels is empty.
        full.setRegionRect(0, 0, 3, 3);
        ASSERT_EQ(V_IntResizeBitmapRgn(full.get(), 1, 1, 1), 1);
        EXPECT_TRUE(DisBitmapHasRgn(full.get()));
        EXPECT_EQ(Count(full.regionMask()), 9);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionResize, MatchesCrossErosionAndDilationWithBands) {
    zt::Rng rng(7);
    for (int trial = 0; trial < 12; ++trial) {
        const int32_t w = rng.range(3, 30), h = rng.range(3, 30);
        std::vector<uint8_t> m(static_cast<size_t>(w) * h);
        for (auto &v : m) v = rng.range(0, 99) < 60;
        // Keeps at least one pixel set, since the resize needs a region to work on.
        if (!Count(m)) m[0] = 1;
        for (int32_t size : {1, 2, 3, 7}) {
            for (uint32_t grow : {0u, 1u}) {
                for (uint32_t band : {0u, 1u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << trial << " size " << size << " grow " << grow << " band " << band);
                    zt::Bitmap b(w, h, zt::Fmt(24, 1));
                    b.setRegionMask(m);
                    const int32_t side = w > h ? w : h;
                    // Sizes stop at the longer side less one, so size 7 on a 3 x 3 bitmap acts as
                    // 2.
                    const int32_t s = size >= side - 1 ? side - 1 : size;
                    std::vector<uint8_t> want = CrossSteps(m, w, h, s, grow != 0);
                    // The band is the set of pixels that differ between the old and the new
                    // region: the added ones when growing, the removed ones when shrinking.
                    if (band)
                        for (size_t i = 0; i < want.size(); ++i) want[i] = want[i] != m[i];
                    if (!Count(want)) want = m; /* shrunk away or an empty band: kept */
                    ASSERT_EQ(V_IntResizeBitmapRgn(b.get(), size, grow, band), 1);
                    EXPECT_EQ(b.regionMask(), want);
                }
            }
        }
    }
}

TEST(RegionResize, RefusalsAndClampedSizes) {
    zt::Bitmap b(6, 4, zt::Fmt(8, 2));
    // A missing region is not an error here: the call returns 0 and not a negative code.
    EXPECT_EQ(V_IntResizeBitmapRgn(b.get(), 1, 1, 0), 0); /* no region */
    b.setRegionRect(2, 1, 3, 2);
    EXPECT_EQ(V_IntResizeBitmapRgn(b.get(), 0, 1, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_IntResizeBitmapRgn(b.get(), -3, 1, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_IntResizeBitmapRgn(nullptr, 1, 1, 0), ZZV_ERR_INVALID_BITMAP);
    // The real size is kept aside and put back after the refusal, because the bitmap is used again
    // below.
    const uint32_t size = b->StructSize;
    b->StructSize = 100;
    EXPECT_EQ(V_IntResizeBitmapRgn(b.get(), 1, 1, 0), ZZV_ERR_STRUCT_SIZE);
    b->StructSize = size;
    /* Above max(W, H) - 1 = 5 acts as 5: the whole bitmap. */
    ASSERT_EQ(V_IntResizeBitmapRgn(b.get(), 1000000, 1, 0), 1);
    // From the one region pixel (2, 1) the farthest corner is (5, 3), at 3 + 2 = 5 steps, so five
    // steps reach all 6 * 4 = 24 pixels.
    EXPECT_EQ(Count(b.regionMask()), 24);
}

TEST(RegionResize, FailuresKeepTheRegionAndTheCallback) {
    zt::Bitmap b(12, 10, zt::Fmt(8, 2));
    b.setRegionEllipse(1, 1, 11, 9);
    const std::vector<uint8_t> before = b.regionMask();
    // Created after the bitmap and the saved mask, so that only what the calls below leave behind
    // is counted.
    zt::LeakCheck leaks;
    int failures = 0;
    // Each round lets a later allocation fail until the resize succeeds. The region does not need
    // to be set again between rounds, as a failed call must leave it unchanged.
    for (int32_t k = 1; k < 40; ++k) {
        zt::StatusRecorder rec;
        int32_t r;
        {
            zt::FailAllocation fail(k);
            r = V_IntResizeBitmapRgn(b.get(), 2, 1, 0);
        }
        void *user = nullptr;
        EXPECT_NE(KrnGetStatusCallback(&user), nullptr) << k;
        // The user pointer is compared as well, so a callback that came back with the wrong data
        // would be noticed.
        EXPECT_EQ(user, static_cast<void *>(&rec));
        if (r == 1) break;
        ++failures;
        EXPECT_EQ(r, ZZV_ERR_NO_MEMORY) << k;
        EXPECT_EQ(b.regionMask(), before) << k;
    }
    // Makes sure that the loop met at least three failing allocations and did not pass by
    // succeeding at once.
    EXPECT_GT(failures, 2);
    EXPECT_NO_LEAKS(leaks);
    for (int32_t cancelAt = 1; cancelAt <= 4; ++cancelAt) {
        // The region is set afresh before each attempt. After a cancel this test looks only at the
        // return code and the callback.
        b.setRegionMask(before);
        zt::StatusRecorder rec(cancelAt, -5);
        const int32_t r = V_IntResizeBitmapRgn(b.get(), 2, 1, 0);
        if (r == 1) break;
        EXPECT_EQ(r, -5);
        void *user = nullptr;
        EXPECT_NE(KrnGetStatusCallback(&user), nullptr);
        EXPECT_EQ(user, static_cast<void *>(&rec));
    }
}

TEST(RegionContourPoints, ModesOnSquares) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap b(10, 10, zt::Fmt(8, 2));
        // Both outputs start with junk, so the checks below prove that a refused call resets them
        // to null and 0.
        ZzvRgnPoint *points = reinterpret_cast<ZzvRgnPoint *>(1);
        uint32_t count = 7;
        EXPECT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, 0), ZZV_ERR_NO_REGION);
        EXPECT_EQ(points, nullptr);
        EXPECT_EQ(count, 0u);
        b.setRegionRect(2, 3, 5, 6);
        // Only modes 0 and 1 exist, and the pointer for the list is required.
        EXPECT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, 2), ZZV_ERR_PARAMETER);
        EXPECT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, nullptr, &count, 0), ZZV_ERR_PARAMETER);
        const std::vector<uint8_t> before = b.regionMask();

        ASSERT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, 0), 1);
        // Mode 0 lists the boundary pixels row by row, from left to right. The centre (3, 4) has
        // all its neighbours in the region and is left out.
        const std::vector<std::pair<int, int>> ring = {{2, 3}, {3, 3}, {4, 3}, {2, 4}, {4, 4}, {2, 5}, {3, 5}, {4, 5}};
        ASSERT_EQ(count, 8u);
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(std::make_pair(points[i].x, points[i].y), ring[i]) << i;
        // The caller owns the returned list and must release it with KrnFreeShared, also before
        // the same pointer is used for the next call.
        KrnFreeShared(points, __LINE__, "test");
        // Asking for the contour must not alter the region itself.
        EXPECT_EQ(b.regionMask(), before);

        ASSERT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, 1), 1);
        // Mode 1 returns the points in walking order: from the top down the left side, then along
        // the bottom and up the right. The walk steps diagonally from side to side, so the four
        // corners are missing.
        const std::vector<std::pair<int, int>> walk = {{3, 3}, {2, 4}, {3, 5}, {4, 4}};
        ASSERT_EQ(count, 4u);
        for (uint32_t i = 0; i < count; ++i) EXPECT_EQ(std::make_pair(points[i].x, points[i].y), walk[i]) << i;
        KrnFreeShared(points, __LINE__, "test");

        b.setRegionRect(1, 1, 6, 6);
        ASSERT_EQ(V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, 1), 1);
        // The 5 x 5 square has 16 boundary pixels; without its four corners 12 remain.
        EXPECT_EQ(count, 12u);
        EXPECT_EQ(points[0].x, 2);
        EXPECT_EQ(points[0].y, 1);
        EXPECT_EQ(points[1].x, 1); /* down the left side first */
        EXPECT_EQ(points[1].y, 2);
        for (uint32_t i = 0; i < count; ++i) {
            const bool corner = (points[i].x == 1 || points[i].x == 5) && (points[i].y == 1 || points[i].y == 5);
            const bool border = points[i].x == 1 || points[i].x == 5 || points[i].y == 1 || points[i].y == 5;
            EXPECT_TRUE(border && !corner) << points[i].x << "," << points[i].y;
        }
        KrnFreeShared(points, __LINE__, "test");
        /* Through a transform: the boundary moved. */
        DisRgnTransform t = {1, 1, 1, 1, 1, 2, 1};
        ASSERT_EQ(V_IntGetRgnContourPoints(b.get(), &t, &points, &count, 0), 1);
        // Mode 0 keeps the corners, so the count is 16. The first point moves from (1, 1) to (3,
        // 2), by the 2 and 1 that end the transform.
        EXPECT_EQ(count, 16u);
        EXPECT_EQ(points[0].x, 3);
        EXPECT_EQ(points[0].y, 2);
        KrnFreeShared(points, __LINE__, "test");
        // The transform applies to the returned points only; the bitmap's own region stays where
        // it was.
        EXPECT_TRUE(b.inRegion(1, 1) && !b.inRegion(6, 6));
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionContourPoints, RegionAndCallbackComeBackAfterCancelsAndFaults) {
    zt::Bitmap b(40, 30, zt::Fmt(8, 2));
    b.setRegionEllipse(3, 2, 37, 28);
    const std::vector<uint8_t> before = b.regionMask();
    for (uint32_t mode : {0u, 1u}) {
        // Cancels at ever later callbacks until a call finishes first. A cancelled call returns
        // the callback's own code, hands out no list and leaves region and callback as they were.
        for (int32_t cancelAt = 1; cancelAt < 10; ++cancelAt) {
            zt::StatusRecorder rec(cancelAt, -7);
            ZzvRgnPoint *points = nullptr;
            uint32_t count = 0;
            const int32_t r = V_IntGetRgnContourPoints(b.get(), nullptr, &points, &count, mode);
            if (r == 1) {
                KrnFreeShared(points, __LINE__, "test");
                break;
            }
            EXPECT_EQ(r, -7);
            EXPECT_EQ(points, nullptr);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(b.regionMask(), before);
            void *user = nullptr;
            EXPECT_NE(KrnGetStatusCallback(&user), nullptr);
            EXPECT_EQ(user, static_cast<void *>(&rec));
        }
        zt::LeakCheck leaks;
        // The transform shifts by (1, 1), so the allocations of that path are made to fail as
        // well.
        DisRgnTransform t = {1, 1, 1, 1, 1, 1, 1};
        for (int32_t k = 1; k < 60; ++k) {
            ZzvRgnPoint *points = nullptr;
            uint32_t count = 0;
            int32_t r;
            {
                zt::FailAllocation fail(k);
                r = V_IntGetRgnContourPoints(b.get(), &t, &points, &count, mode);
            }
            EXPECT_EQ(b.regionMask(), before) << k;
            // Success means that fewer than k allocations were made; the list then belongs to the
            // test and has to be freed before the leak check.
            if (r == 1) {
                KrnFreeShared(points, __LINE__, "test");
                break;
            }
            EXPECT_EQ(r, ZZV_ERR_NO_MEMORY) << k;
            EXPECT_EQ(points, nullptr);
        }
        EXPECT_NO_LEAKS(leaks);
    }
}

}  // namespace
