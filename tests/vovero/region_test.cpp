/* Regions: the combine modes of the Set calls and CombineRgn against plain
   pixel sets, offsets, transforms, clipping, row queries, colour selection
   and handle safety. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zzv_test.h"

namespace {

using Mask = std::vector<uint8_t>;

/* A pixel set over the rectangle (x0, y0) + w x h. */
struct Set {
    // The origin may be negative, and m holds w * h flags row by row from there.
    int32_t x0, y0, w, h;
    Mask m;
    // Takes coordinates of the plane, not of the mask. Positions outside the rectangle are simply
    // not in the set, so sets over different rectangles can be combined point by point.
    bool at(int32_t x, int32_t y) const {
        x -= x0;
        y -= y0;
        return x >= 0 && y >= 0 && x < w && y < h && m[static_cast<size_t>(y) * w + x];
    }
};

/* Random rectangles and single pixels. */
Set RandomSet(zt::Rng &rng, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    Set s{x0, y0, w, h, Mask(static_cast<size_t>(w) * h, 0)};
    int32_t rects = rng.range(0, 5);
    // Where r equals l or b equals t the rectangle is empty and adds nothing, so a set can end up
    // with no pixels at all. The callers have to cope with that.
    for (int32_t i = 0; i < rects; ++i) {
        int32_t l = rng.range(0, w - 1), t = rng.range(0, h - 1);
        int32_t r = rng.range(l, w), b = rng.range(t, h);
        // Flipping the pixels instead of setting them cuts holes where two rectangles overlap,
        // which gives rows with several runs.
        for (int32_t y = t; y < b; ++y)
            for (int32_t x = l; x < r; ++x) s.m[static_cast<size_t>(y) * w + x] ^= 1;
    }
    // Single pixels are set, not flipped, so hitting the same one twice keeps it.
    for (int32_t i = rng.range(0, 20); i > 0; --i) s.m[static_cast<size_t>(rng.range(0, w * h - 1))] = 1;
    return s;
}

HRGN RegionOf(const Set &s) {
    // One number per row, counting entries and not runs: pixels 3 and 4 of a row become the
    // entries 3, 4, 4, 5 and a count of 4.
    std::vector<uint32_t> counts(static_cast<size_t>(s.h), 0);
    std::vector<int32_t> runs;
    for (int32_t y = 0; y < s.h; ++y)
        for (int32_t x = 0; x < s.w; ++x)
            if (s.m[static_cast<size_t>(y) * s.w + x]) {
                runs.push_back(s.x0 + x);
                runs.push_back(s.x0 + x + 1);  // touching runs: the region merges them
                counts[static_cast<size_t>(y)] += 2;
            }
    // The runs of all rows lie end to end without separators, so they have to be collected in the
    // row order of counts. The caller owns the new region and deletes it.
    return W32_CreateRgnFromRuns(s.y0, s.h, counts.data(), runs.data());
}

/* Pixels of a region over a rectangle, read through W32_PtInRgn and the rows. */
Mask Pixels(HRGN r, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    Mask m(static_cast<size_t>(w) * h, 0);
    uint32_t most = 0;
    EXPECT_EQ(W32_GetRgnMaxRowEntries(r, &most), 1);
    // The buffer is sized by the longest row of the region; the two extra entries keep it from
    // being empty when the region has no runs.
    std::vector<uint32_t> runs(most + 2);
    for (int32_t y = 0; y < h; ++y) {
        uint32_t n = 0;
        // The row number is one of the plane, and n comes back as the number of entries, two for a
        // run.
        EXPECT_EQ(W32_GetRgnRow(r, y0 + y, runs.data(), &n), 1);
        EXPECT_LE(n, most);
        for (uint32_t k = 0; k + 1 < n; k += 2) {
            // Entries are signed positions kept in unsigned integers. Without the casts a run from
            // -2 to 0 would seem to start far to the right of its end.
            EXPECT_LT(static_cast<int32_t>(runs[k]), static_cast<int32_t>(runs[k + 1]));
            // A run has to start strictly after the previous one ends; if they were equal the two
            // would touch and should have been merged into one.
            if (k > 0) EXPECT_LT(static_cast<int32_t>(runs[k - 1]), static_cast<int32_t>(runs[k]));
        }
        for (int32_t x = 0; x < w; ++x) {
            bool in = false;
            for (uint32_t k = 0; k + 1 < n; k += 2)
                in = in || (x0 + x >= static_cast<int32_t>(runs[k]) && x0 + x < static_cast<int32_t>(runs[k + 1]));
            // The same pixel is asked for in two ways, by the runs of its row and by the point
            // query, and the two must agree.
            EXPECT_EQ(in, W32_PtInRgn(r, x0 + x, y0 + y) != 0);
            m[static_cast<size_t>(y) * w + x] = in;
        }
    }
    return m;
}

void Delete(HRGN r) {
    // This has to come before the delete, since a stale handle is refused here with
    // ZZV_ERR_PARAMETER.
    KrnTrackObject(3, r);
    EXPECT_EQ(KrnDeleteObject(r), 1);
}

constexpr int32_t kW = 23, kH = 17;

TEST(RegionCombine, SetModesMatchPixelSets) {
    zt::LeakCheck leaks;
    // The fixed seed repeats the same sets on each run, so the mode and round in a failure message
    // are enough to find the case again.
    zt::Rng rng(7);
    for (int32_t round = 0; round < 40; ++round) {
        for (int32_t mode = 0; mode <= 6; ++mode) {
            zt::Bitmap bm(kW, kH, zt::Format{});
            // Rounds 0, 4, 8 and so on start without a region, which matters to mode 0 below.
            bool hasR = round % 4 != 0;
            Set r = RandomSet(rng, 0, 0, kW, kH);
            if (hasR) bm.setRegionMask(r.m);
            // The random mask may be empty, and the bitmap then has no region although one was
            // asked for. The expected result has to follow what the bitmap really holds.
            hasR = hasR && DisBitmapHasRgn(bm.get());
            /* The given region reaches past the bitmap on every side. */
            Set g = RandomSet(rng, -3, -2, kW + 6, kH + 5);
            HRGN gh = RegionOf(g);
            ASSERT_NE(gh, nullptr);
            ASSERT_EQ(DisSetBitmapRgnHandle(bm.get(), nullptr, gh, mode), 1);
            Mask want(static_cast<size_t>(kW) * kH, 0);
            bool any = false;
            for (int32_t y = 0; y < kH; ++y)
                for (int32_t x = 0; x < kW; ++x) {
                    // Without a region no pixel counts as a, although the queries treat such a
                    // bitmap as wholly covered.
                    bool a = hasR && r.at(x, y), b = g.at(x, y), v = false;
                    // Mode 0 intersects, but with no region to intersect it takes the given one as
                    // it is. Modes 2 and 3 are the two differences. Mode 6 ignores the present
                    // region and takes the part of the bitmap outside the given one.
                    switch (mode) {
                    case 0: v = hasR ? a && b : b; break;
                    case 1: v = b; break;
                    case 2: v = b && !a; break;
                    case 3: v = a && !b; break;
                    case 4: v = a || b; break;
                    case 5: v = a != b; break;
                    case 6: v = !b; break;
                    }
                    want[static_cast<size_t>(y) * kW + x] = v;
                    any = any || v;
                }
            // An empty result leaves the bitmap without a region, not with an empty one, so there
            // is a mask to compare only if some pixel is left.
            ASSERT_EQ(DisBitmapHasRgn(bm.get()) != 0, any) << "mode " << mode << " round " << round;
            if (any) ASSERT_EQ(bm.regionMask(), want) << "mode " << mode << " round " << round;
            /* The given region is the caller's and stays as it was. */
            ASSERT_EQ(Pixels(gh, g.x0, g.y0, g.w, g.h), g.m);
            Delete(gh);
        }
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionCombine, CombineRgnMatchesPixelSets) {
    zt::LeakCheck leaks;
    zt::Rng rng(11);
    for (int32_t round = 0; round < 60; ++round) {
        Set a = RandomSet(rng, -5, 3, 20, 12), b = RandomSet(rng, 0, 0, 18, 16);
        // The loop counts from RGN_AND to RGN_COPY and so depends on the five modes having
        // consecutive values.
        for (int32_t mode = RGN_AND; mode <= RGN_COPY; ++mode) {
            // Both operands are made anew for each mode because the odd rounds overwrite ha with
            // the result.
            HRGN ha = RegionOf(a), hb = RegionOf(b);
            /* Half the rounds write into an operand. */
            HRGN d = round % 2 ? ha : KrnCreateRectRgn(0, 0, 0, 0);
            // In odd rounds the destination is also the first operand, so the call has to finish
            // reading ha before it replaces it.
            int32_t type = W32_CombineRgn(d, ha, hb, mode);
            // The window of 25 x 20 pixels from (-5, -2) covers both sets: a reaches over columns
            // -5 to 14 and rows 3 to 14, b over columns 0 to 17 and rows 0 to 15.
            Mask want(static_cast<size_t>(25) * 20, 0);
            int32_t count = 0;
            for (int32_t y = -2; y < 18; ++y)
                for (int32_t x = -5; x < 20; ++x) {
                    bool p = a.at(x, y), q = b.at(x, y), v = false;
                    switch (mode) {
                    case RGN_AND: v = p && q; break;
                    case RGN_OR: v = p || q; break;
                    case RGN_XOR: v = p != q; break;
                    case RGN_DIFF: v = p && !q; break;
                    case RGN_COPY: v = p; break;
                    }
                    // Adding 2 and 5 moves the corner (-5, -2) of the window to index 0, the order
                    // in which Pixels returns its mask.
                    want[static_cast<size_t>(y + 2) * 25 + (x + 5)] = v;
                    count += v;
                }
            ASSERT_EQ(Pixels(d, -5, -2, 25, 20), want) << "mode " << mode;
            uint32_t area = 0;
            ASSERT_EQ(W32_GetRgnArea(d, &area), 1);
            EXPECT_EQ(area, static_cast<uint32_t>(count));
            // The return value tells an empty result from the others, and it has to do so exactly
            // when no pixel is left.
            EXPECT_EQ(type == W32_NULLREGION, count == 0);
            // In odd rounds d is ha itself, and a second delete of the same handle would return 0
            // and fail the check in Delete.
            if (d != ha) Delete(d);
            Delete(ha);
            Delete(hb);
        }
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionCombine, RegionTypesAndBox) {
    HRGN r = KrnCreateRectRgn(8, 9, 2, 3);  // reversed corners are normalised
    RECT box;
    EXPECT_EQ(W32_GetRgnBox(r, &box), W32_SIMPLEREGION);
    EXPECT_EQ(box.left, 2);
    EXPECT_EQ(box.top, 3);
    EXPECT_EQ(box.right, 8);
    EXPECT_EQ(box.bottom, 9);
    HRGN s = KrnCreateRectRgn(4, 5, 6, 7);
    // Taking a rectangle out of the middle leaves a hole, so the type turns complex while the
    // bounding box stays the same.
    EXPECT_EQ(W32_CombineRgn(r, r, s, RGN_DIFF), W32_COMPLEXREGION);
    EXPECT_EQ(W32_GetRgnBox(r, &box), W32_COMPLEXREGION);
    EXPECT_EQ(box.right, 8);
    // A region combined with itself by XOR is empty, and the former contents of r are replaced.
    // The box of an empty region is all zeros.
    EXPECT_EQ(W32_CombineRgn(r, s, s, RGN_XOR), W32_NULLREGION);
    EXPECT_EQ(W32_GetRgnBox(r, &box), W32_NULLREGION);
    EXPECT_EQ(box.left | box.top | box.right | box.bottom, 0);
    // The corner (4, 5) goes to (14, -15); a region on its own is not tied to a bitmap and may
    // have negative coordinates.
    EXPECT_EQ(W32_OffsetRgn(s, 10, -20), W32_SIMPLEREGION);
    EXPECT_EQ(W32_GetRgnBox(s, &box), W32_SIMPLEREGION);
    EXPECT_EQ(box.left, 14);
    EXPECT_EQ(box.top, -15);
    /* Offsets that leave the 32-bit plane fail and change nothing. */
    EXPECT_EQ(W32_OffsetRgn(s, INT32_MAX, 0), W32_REGION_ERROR);
    EXPECT_EQ(W32_GetRgnBox(s, &box), W32_SIMPLEREGION);
    EXPECT_EQ(box.left, 14);
    Delete(r);
    Delete(s);
}

TEST(RegionHandles, StaleForeignAndStockHandlesAreRefused) {
    zt::LeakCheck leaks;
    // Other objects may be alive already, so the count is compared with this starting value and
    // not with 0.
    int32_t live = KrnDebugLiveObjects();
    HRGN r = KrnCreateRectRgn(0, 0, 4, 4);
    HPEN pen = KrnCreatePen(0, 1, 0xFF);
    HBRUSH brush = KrnCreateSolidBrush(0xFF00);
    EXPECT_EQ(KrnDebugLiveObjects(), live + 3);
    EXPECT_EQ(KrnDeleteObject(r), 1);
    EXPECT_EQ(KrnDeleteObject(r), 0);  // twice
    // The address of a plain integer is a readable pointer that the library never handed out, so
    // refusing it takes more than a null check.
    int local = 0;
    HGDIOBJ foreign = reinterpret_cast<HGDIOBJ>(&local);
    EXPECT_EQ(KrnDeleteObject(foreign), 0);
    EXPECT_EQ(KrnDeleteObject(nullptr), 0);
    EXPECT_EQ(KrnDeleteObject(reinterpret_cast<HGDIOBJ>(uintptr_t{0x10001})), 0);
    RECT box;
    // The handle of a deleted region is turned away by the later calls too: box, combine, track
    // and set all report an error.
    EXPECT_EQ(W32_GetRgnBox(r, &box), W32_REGION_ERROR);
    EXPECT_EQ(W32_GetRgnBox(pen, &box), W32_REGION_ERROR);  // wrong kind
    EXPECT_EQ(W32_CombineRgn(r, pen, brush, RGN_OR), W32_REGION_ERROR);
    EXPECT_EQ(W32_CopyRgn(foreign), nullptr);
    EXPECT_EQ(KrnTrackObject(3, r), ZZV_ERR_PARAMETER);
    {
        zt::Bitmap bm(8, 8, zt::Format{});
        // The bitmap must not take over a region from a stale or foreign handle, and the call says
        // so with an error code.
        EXPECT_EQ(DisSetBitmapRgnHandle(bm.get(), nullptr, r, 1), ZZV_ERR_PARAMETER);
        EXPECT_EQ(DisSetBitmapRgnHandle(bm.get(), nullptr, foreign, 1), ZZV_ERR_PARAMETER);
        /* A descriptor with a garbage region slot has no region. */
        bm->KrnRegion = foreign;
        EXPECT_EQ(DisBitmapHasRgn(bm.get()), 0);
        // The slot is cleared again before the bitmap is destroyed at the end of this block.
        bm->KrnRegion = nullptr;
    }
    HGDIOBJ black = W32_GetStockObject(W32_BLACK_PEN);
    ASSERT_NE(black, nullptr);
    EXPECT_EQ(KrnDeleteObject(black), 1);  // accepted, stays usable
    EXPECT_EQ(W32_GetStockObject(W32_BLACK_PEN), black);
    EXPECT_EQ(W32_GetStockObject(99), nullptr);
    EXPECT_EQ(KrnDeleteObject(pen), 1);
    EXPECT_EQ(KrnDeleteObject(brush), 1);
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionHandles, CreateFromRunsNormalisesAndValidates) {
    /* Unsorted, overlapping and empty pairs in one row. */
    const uint32_t counts[] = {8, 0, 2};
    // Row 10 has four pairs: (1, 3) and (2, 4) overlap and merge into (1, 4), (5, 5) is empty and
    // drops out, and (6, 9) moves behind. Row 11 takes nothing, and row 12 gets the last pair,
    // (-2, 0).
    const int32_t runs[] = {6, 9, 1, 3, 2, 4, 5, 5, -2, 0};
    HRGN r = W32_CreateRgnFromRuns(10, 3, counts, runs);
    ASSERT_NE(r, nullptr);
    uint32_t got[8], n = 0;
    EXPECT_EQ(W32_GetRgnRow(r, 10, got, &n), 1);
    // Four entries are two runs. The test stops here if the number differs, as the entries after
    // it would not have been filled in as expected.
    ASSERT_EQ(n, 4u);
    EXPECT_EQ(got[0], 1u);
    EXPECT_EQ(got[1], 4u);
    EXPECT_EQ(got[2], 6u);
    EXPECT_EQ(got[3], 9u);
    // A null buffer is allowed when only the number of entries is wanted.
    EXPECT_EQ(W32_GetRgnRow(r, 11, nullptr, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(W32_GetRgnRow(r, 12, got, &n), 1);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(static_cast<int32_t>(got[0]), -2);
    Delete(r);
    // Entries come in pairs, so an odd count is refused, as are missing counts and a negative
    // number of rows.
    const uint32_t odd[] = {3};
    EXPECT_EQ(W32_CreateRgnFromRuns(0, 1, odd, runs), nullptr);
    EXPECT_EQ(W32_CreateRgnFromRuns(0, 1, nullptr, runs), nullptr);
    EXPECT_EQ(W32_CreateRgnFromRuns(0, -1, counts, runs), nullptr);
}

TEST(RegionQueries, RowsAreaExtentAndPoints) {
    zt::Bitmap bm(10, 6, zt::Format{});
    uint32_t runs[8], n = 0, most = 0, area = 0, rows = 0;
    RECT box;
    /* Without a region: one run over every row, the whole bitmap as bounds. */
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), 3, runs, &n), 1);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(runs[1], 10u);
    // Row 6 is just below the last row. That is no error: the call succeeds and gives no entries,
    // and so does row -1 further down.
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), 6, runs, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(DisGetBitmapRgnMaxRowRuns(bm.get(), &most), 1);
    EXPECT_EQ(most, 2u);
    EXPECT_EQ(DisGetBitmapRgnBounds(bm.get(), nullptr, &box), 1);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(box.bottom, 6);
    EXPECT_EQ(DisGetBitmapRgnArea(bm.get(), &area), 1);
    // The area is 0 without a region, although the row and bounds queries report the whole bitmap.
    // A caller can't take this 0 to mean that no pixel is covered.
    EXPECT_EQ(area, 0u);
    EXPECT_EQ(DisIsPtInBitmapRgn(bm.get(), 5, 9), 1);
    EXPECT_EQ(DisIsPtInBitmapRgn(bm.get(), 9, 5), 0);  // row first: row 9 is outside

    /* Rows 1 and 3: two runs on row 1, one on row 3; row 2 empty. */
    Mask m(60, 0);
    // The mask is ten pixels wide, so 10 + x lies on row 1 and 30 + x on row 3.
    for (int32_t x : {1, 2, 6}) m[10 + x] = 1;
    for (int32_t x = 0; x < 10; ++x) m[30 + x] = 1;
    bm.setRegionMask(m);
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), 1, nullptr, &n), 1);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), 1, runs, &n), 1);
    EXPECT_EQ(runs[0], 1u);
    EXPECT_EQ(runs[1], 3u);
    EXPECT_EQ(runs[2], 6u);
    EXPECT_EQ(runs[3], 7u);
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), 2, runs, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), -1, runs, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(DisGetBitmapRgnMaxRowRuns(bm.get(), &most), 1);
    // The maximum counts entries and not runs: the two runs of row 1 make 4. It is the size a row
    // buffer needs.
    EXPECT_EQ(most, 4u);
    EXPECT_EQ(DisGetBitmapRgnArea(bm.get(), &area), 1);
    // Three pixels on row 1 and ten on row 3.
    EXPECT_EQ(area, 13u);
    EXPECT_EQ(DisGetBitmapRgnExtent(bm.get(), &box, &rows), 1);
    // Only rows that hold a run are counted. The box spans rows 1 to 3, but the empty row 2 is
    // left out, so this is not the height of the box.
    EXPECT_EQ(rows, 2u);
    EXPECT_EQ(box.left, 0);
    EXPECT_EQ(box.top, 1);
    EXPECT_EQ(box.right, 10);
    EXPECT_EQ(box.bottom, 4);
    EXPECT_EQ(DisIsPtInBitmapRgn(bm.get(), 1, 6), 1);
    EXPECT_EQ(DisIsPtInBitmapRgn(bm.get(), 6, 1), 0);
    // The count is required even though the buffer may be null, and a null bitmap has an error
    // code of its own.
    EXPECT_EQ(DisGetBitmapRgnRow(bm.get(), 1, runs, nullptr), ZZV_ERR_PARAMETER);
    EXPECT_EQ(DisGetBitmapRgnRow(nullptr, 1, runs, &n), ZZV_ERR_INVALID_BITMAP);
}

TEST(RegionOffsets, OffsetClipsAndRemoves) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap bm(10, 8, zt::Format{});
        bm.setRegionRect(2, 2, 6, 5);
        // Columns 2 to 5 move to 8 to 11 and are cut at the width of 10; rows 2 to 4 move to 1 to
        // 3.
        ASSERT_EQ(DisOffsetBitmapRgn(bm.get(), 6, -1), 1);
        RECT box;
        ASSERT_EQ(DisGetBitmapRgnBounds(bm.get(), nullptr, &box), 1);
        EXPECT_EQ(box.left, 8);
        EXPECT_EQ(box.top, 1);
        EXPECT_EQ(box.right, 10);  // clipped
        EXPECT_EQ(box.bottom, 4);
        ASSERT_EQ(DisOffsetBitmapRgn(bm.get(), -6, 0), 1);
        ASSERT_EQ(DisGetBitmapRgnBounds(bm.get(), nullptr, &box), 1);
        EXPECT_EQ(box.right, 4);  // the clipped part does not come back
        ASSERT_EQ(DisOffsetBitmapRgn(bm.get(), 0, 100), 1);
        // Moving the region wholly off the bitmap removes it, so later queries see a bitmap
        // without a region.
        EXPECT_EQ(DisBitmapHasRgn(bm.get()), 0);
        EXPECT_EQ(DisOffsetBitmapRgn(bm.get(), 1, 1), 1);  // nothing to move
        /* A rectangle entirely outside gives no region. */
        RECT out{20, 0, 30, 5};
        EXPECT_EQ(DisSetBitmapRgnRect(bm.get(), nullptr, &out, 1), 1);
        EXPECT_EQ(DisBitmapHasRgn(bm.get()), 0);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionOffsets, TransformMovesOnSetAndRead) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap bm(12, 10, zt::Format{});
        // The last two members are the offsets across and down: the rectangle (0, 0, 4, 2) is
        // stored as (2, 3, 6, 5).
        DisRgnTransform in{1, 1, 1, 1, 1, 2, 3};
        RECT r{0, 0, 4, 2};
        ASSERT_EQ(DisSetBitmapRgnRect(bm.get(), &in, &r, 1), 1);
        RECT box;
        ASSERT_EQ(DisGetBitmapRgnBounds(bm.get(), nullptr, &box), 1);
        EXPECT_EQ(box.left, 2);
        EXPECT_EQ(box.top, 3);
        // The transform is applied on reading as well, so going back takes the opposite offsets:
        // the stored bottom 5 becomes 2.
        DisRgnTransform back{1, 1, 1, 1, 1, -2, -3};
        ASSERT_EQ(DisGetBitmapRgnBounds(bm.get(), &back, &box), 1);
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.bottom, 2);
        HRGN h = nullptr;
        ASSERT_EQ(DisGetBitmapRgnHandle(bm.get(), &back, &h), 1);
        ASSERT_EQ(W32_GetRgnBox(h, &box), W32_SIMPLEREGION);
        EXPECT_EQ(box.left, 0);
        EXPECT_EQ(box.top, 0);
        EXPECT_EQ(box.right, 4);
        /* Set with (2, 3) again: the same region as before. */
        ASSERT_EQ(DisSetBitmapRgnHandle(bm.get(), &in, h, 1), 1);
        ASSERT_EQ(DisGetBitmapRgnBounds(bm.get(), nullptr, &box), 1);
        EXPECT_EQ(box.left, 2);
        EXPECT_EQ(box.right, 6);
        Delete(h);
        // A 2 among the first five members is refused both on setting and on reading; the
        // transforms accepted above have 1 in all five.
        DisRgnTransform scaled{1, 2, 1, 1, 1, 0, 0};
        EXPECT_EQ(DisSetBitmapRgnRect(bm.get(), &scaled, &r, 1), ZZV_ERR_PARAMETER);
        EXPECT_EQ(DisGetBitmapRgnHandle(bm.get(), &scaled, &h), ZZV_ERR_PARAMETER);
        // h still held the handle deleted above, so a failed call has to set the result to null
        // itself; otherwise the caller would be left with a stale handle.
        EXPECT_EQ(h, nullptr);
        // The modes end at 6.
        EXPECT_EQ(DisSetBitmapRgnRect(bm.get(), nullptr, &r, 7), ZZV_ERR_PARAMETER);
        /* Without a region the handle is an empty region. */
        DisFreeBitmapRgn(bm.get());
        ASSERT_EQ(DisGetBitmapRgnHandle(bm.get(), nullptr, &h), 1);
        EXPECT_EQ(W32_GetRgnBox(h, &box), W32_NULLREGION);
        // The empty region is a real object too and belongs to the caller, who has to delete it.
        Delete(h);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionBitmap, CopiesOwnTheirRegionAndFaultsLeaveItAlone) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap bm(9, 9, zt::Format{});
        bm.setRegionRect(1, 1, 4, 4);
        zt::Bitmap copy(9, 9, zt::Format{});
        // The bitmap that the wrapper made is freed first, because its descriptor is about to
        // receive the copy.
        KrnFreeBitmap(copy.get());
        ASSERT_EQ(KrnCopyBitmapHandle(copy.get(), bm.get(), 216), 1);
        DisFreeBitmapRgn(bm.get());
        // Pixel (2, 2) is still selected after the source gave up its region, so the copy holds
        // one of its own.
        EXPECT_EQ(copy.regionMask()[2 * 9 + 2], 1);
        /* A byte copy of a descriptor neither shares nor frees the region. */
        BitmapHandle bytes = *copy.get();
        // The byte copy carries the same region value as the descriptor it came from, yet it
        // counts as having none. Freeing through it must therefore leave the real owner's region
        // alone, as the check below confirms.
        EXPECT_EQ(DisBitmapHasRgn(&bytes), 0);
        DisFreeBitmapRgn(&bytes);
        EXPECT_EQ(DisBitmapHasRgn(copy.get()), 1);
        /* A failed region creation reports -1 and keeps the old region. */
        RECT r{5, 5, 8, 8};
        {
            zt::FailAllocation fail(1);
            EXPECT_EQ(DisSetBitmapRgnRect(copy.get(), nullptr, &r, 4), ZZV_ERR_NO_MEMORY);
        }
        RECT box;
        ASSERT_EQ(DisGetBitmapRgnBounds(copy.get(), nullptr, &box), 1);
        // Mode 4 would have joined the new rectangle and moved the right edge to 8; it is still 4.
        EXPECT_EQ(box.right, 4);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionBitmap, InjectedFaultsGiveMinusOneAndKeepTheRegion) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap bm(9, 7, zt::Format{});
        HRGN given = KrnCreateRectRgn(3, 3, 6, 6);
        RECT rect{0, 0, 2, 2};
        using Call = int32_t (*)(BitmapHandle *, HRGN, const RECT *);
        // The lambdas capture nothing and so convert to plain function pointers. One signature
        // serves them all, and each ignores the arguments it does not need.
        const Call calls[] = {
            [](BitmapHandle *b, HRGN, const RECT *r) { return DisSetBitmapRgnRect(b, nullptr, r, 4); },
            [](BitmapHandle *b, HRGN g, const RECT *) { return DisSetBitmapRgnHandle(b, nullptr, g, 6); },
            [](BitmapHandle *b, HRGN, const RECT *) { return DisSetBitmapRgnColor(b, 0, 5); },
            [](BitmapHandle *b, HRGN, const RECT *) { return DisSetBitmapRgnColorRange(b, 0, 0, 0, 0, 3); },
            [](BitmapHandle *b, HRGN, const RECT *) {
                // A call that succeeds hands over a region, which is deleted here so that it does
                // not show up in the leak check.
                HRGN h = nullptr;
                int32_t r = DisGetBitmapRgnHandle(b, nullptr, &h);
                if (h) KrnDeleteObject(h);
                return r;
            },
        };
        for (Call call : calls) {
            // The region is set to the same rectangle by the first function, as a call that goes
            // through may change it. The last one then has a known state to compare with: left 1,
            // right 8, bottom 5.
            int32_t points = zt::SweepAllocations([&] { bm.setRegionRect(1, 1, 8, 5); },
                                                  [&] { return call(bm.get(), given, &rect); },
                                                  [&](int32_t result, int32_t k) {
                                                      EXPECT_EQ(result, ZZV_ERR_NO_MEMORY) << "allocation " << k;
                                                      RECT box;
                                                      DisGetBitmapRgnBounds(bm.get(), nullptr, &box);
                                                      EXPECT_EQ(box.left, 1);
                                                      EXPECT_EQ(box.right, 8);
                                                      EXPECT_EQ(box.bottom, 5);
                                                  });
            // A call that made no allocation would pass without testing anything, so at least one
            // point is required.
            EXPECT_GE(points, 1);
        }
        /* Putting a saved region back never fails through the hook. */
        HRGN saved = nullptr;
        ASSERT_EQ(DisGetBitmapRgnHandle(bm.get(), nullptr, &saved), 1);
        DisFreeBitmapRgn(bm.get());
        {
            zt::FailAllocation fail(1, true);
            EXPECT_EQ(DisSetBitmapRgnHandle(bm.get(), nullptr, saved, 1), 1);
        }
        EXPECT_EQ(DisBitmapHasRgn(bm.get()), 1);
        // Setting the region from a handle does not take the handle over; the caller still deletes
        // it.
        KrnDeleteObject(saved);
        KrnDeleteObject(given);
    }
    EXPECT_NO_LEAKS(leaks);
}

// Order 1 stores blue first, so red is component 2 in the test below.
zt::Format Colour24() {
    zt::Format f;
    f.bits = 24;
    f.order = 1;
    return f;
}

TEST(RegionSelect, ColourSelectsExactPixels) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap bm(6, 4, Colour24());
        /* Red (0x0000FF) at a few pixels, almost red next to them. */
        for (auto [x, y] : {std::pair{0, 0}, {3, 1}, {4, 1}, {5, 3}}) bm.set(x, y, 255, 2);
        // These pixels miss by one step: the first has red 254, and the one at (2, 2) full red but
        // a blue of 1. An exact match has to leave both out.
        bm.set(1, 0, 254, 2);
        bm.set(2, 2, 255, 2);
        bm.set(2, 2, 1, 0);
        ASSERT_EQ(DisSetBitmapRgnColor(bm.get(), 0x0000FF, 1), 1);
        Mask want(24, 0);
        // The index is y * 6 + x, so (3, 1) is 9, (4, 1) is 10 and (5, 3) is 23.
        want[0] = want[9] = want[10] = want[23] = 1;
        EXPECT_EQ(bm.regionMask(), want);
        /* Mode 6: everything else. */
        ASSERT_EQ(DisSetBitmapRgnColor(bm.get(), 0x0000FF, 6), 1);
        for (uint8_t &v : want) v ^= 1;
        EXPECT_EQ(bm.regionMask(), want);
        /* No pixel of that colour: no region. */
        ASSERT_EQ(DisSetBitmapRgnColor(bm.get(), 0x123456, 1), 1);
        EXPECT_EQ(DisBitmapHasRgn(bm.get()), 0);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(RegionSelect, FilledColourIsFoundInEveryFormat) {
    struct Case {
        int32_t bits, order;
    } cases[] = {{1, 1}, {4, 1}, {8, 1}, {8, 2}, {12, 2}, {16, 2}, {16, 1}, {24, 0}, {32, 5}, {48, 1}};
    for (const Case &c : cases) {
        zt::Format f;
        f.bits = c.bits;
        f.order = c.order;
        zt::Bitmap bm(7, 5, f);
        // The region limits the fill to three columns and two rows. It is then dropped, so that
        // the selection by colour has to find the same 6 pixels from their values alone.
        bm.setRegionRect(2, 1, 5, 3);
        ASSERT_EQ(KrnFillBitmap(bm.get(), 0xFFFFFF), 1);
        DisFreeBitmapRgn(bm.get());
        ASSERT_EQ(DisSetBitmapRgnColor(bm.get(), 0xFFFFFF, 1), 1) << c.bits;
        RECT box;
        ASSERT_EQ(DisGetBitmapRgnBounds(bm.get(), nullptr, &box), 1);
        EXPECT_EQ(box.left, 2) << c.bits << "/" << c.order;
        EXPECT_EQ(box.top, 1) << c.bits << "/" << c.order;
        EXPECT_EQ(box.right, 5) << c.bits << "/" << c.order;
        EXPECT_EQ(box.bottom, 3) << c.bits << "/" << c.order;
        uint32_t area = 0;
        DisGetBitmapRgnArea(bm.get(), &area);
        EXPECT_EQ(area, 6u) << c.bits << "/" << c.order;
    }
}

TEST(RegionSelect, ColourRangeMode6KeepsEnclosedAreas) {
    /* A white ring on black holding a black hole with a white island: mode 6
       gives the ring with everything it encloses. */
    const char *rows[] = {
        "..........", ".#######..", ".#.....#..", ".#.###.#..", ".#.....#..", ".#######..", "..........",
    };
    Mask ring(70, 0), want(70, 0);
    for (int32_t y = 0; y < 7; ++y)
        for (int32_t x = 0; x < 10; ++x) {
            // The ring mask includes the island in the middle; the expected mask is the full
            // rectangle of columns 1 to 7 and rows 1 to 5.
            ring[static_cast<size_t>(y) * 10 + x] = rows[y][x] == '#';
            want[static_cast<size_t>(y) * 10 + x] = x >= 1 && x <= 7 && y >= 1 && y <= 5;
        }
    /* Painted with KrnFillBitmap, in formats whose white lies at different
       values (12 significant bits of 16 included). */
    struct Case {
        int32_t bits, order, highBit;
    } cases[] = {{8, 2, -1}, {16, 2, 11}, {12, 2, -1}, {24, 1, -1}, {1, 1, -1}, {48, 0, -1}};
    for (const Case &c : cases) {
        zt::Format f;
        f.bits = c.bits;
        f.order = c.order;
        f.highBit = c.highBit;
        zt::Bitmap bm(10, 7, f);
        bm.setRegionMask(ring);
        ASSERT_EQ(KrnFillBitmap(bm.get(), 0xFFFFFF), 1);
        DisFreeBitmapRgn(bm.get());
        // The seed is the black corner. The tolerance of 200 in each channel is short of the 255
        // to white, so the ring stops the search and the black inside is never reached. Mode 6
        // then takes everything that was not reached.
        ASSERT_EQ(DisSetBitmapRgnColorRange(bm.get(), 0, 0, 0xC8C8C8, 0xC8C8C8, 6), 1) << c.bits;
        EXPECT_EQ(bm.regionMask(), want) << c.bits << " bits";
    }
    /* Tolerance: seed 100 with lower 10 and upper 20 takes 90 ... 120. */
    zt::Bitmap line(6, 1, zt::Format{});
    int32_t values[] = {89, 90, 100, 120, 121, 100};
    for (int32_t x = 0; x < 6; ++x) line.set(x, 0, values[x]);
    // The column of the seed comes before the row here, the other way round from
    // DisIsPtInBitmapRgn. The search starts at the 100 in column 2 and stops at 89 on the left and
    // 121 on the right.
    ASSERT_EQ(DisSetBitmapRgnColorRange(line.get(), 2, 0, 10, 20, 1), 1);
    EXPECT_EQ(line.regionMask(), (Mask{0, 1, 1, 1, 0, 0}));  // the last 100 is not connected
    // Column 6 is just past the last pixel, and a seed outside the bitmap is an error, not an
    // empty selection.
    EXPECT_EQ(DisSetBitmapRgnColorRange(line.get(), 6, 0, 10, 20, 1), ZZV_ERR_PARAMETER);
}

}  // namespace
