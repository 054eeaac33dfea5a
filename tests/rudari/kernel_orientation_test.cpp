/* View perspective changes, rotation and flip against a plain per-pixel
   reference of the eight orientations: the visible image (and the visible
   region) stays the same, stored dimensions follow. */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "zzv_test.h"

namespace {

/* Where stored row 0 and stored column 0 lie in the visible image. */
enum Side { kTop, kBottom, kLeft, kRight };
// The two sides always lie on different axes: if row 0 is at the top or bottom, column 0 is at the
// left or right, and the other way round.
struct Placement {
    Side row0, col0;
};
// Indexed by the orientation value. Entry 0 repeats entry 1, so an unset orientation reads as
// top-left. From 5 on, row 0 lies on the left or right, which means stored rows are visible
// columns.
const Placement kPlacement[9] = {{kTop, kLeft}, {kTop, kLeft},  {kTop, kRight},    {kBottom, kRight}, {kBottom, kLeft},
                                 {kLeft, kTop}, {kRight, kTop}, {kRight, kBottom}, {kLeft, kBottom}};

/* A visible image: w x h values, one per pixel and component. */
struct Image {
    // Samples are kept row by row with the components of a pixel side by side: component c of (x,
    // y) is at (y * w + x) * comps + c.
    int32_t w = 0, h = 0, comps = 1;
    std::vector<int32_t> v;
    // comps is not compared; the tests compare images taken from the same bitmap format.
    bool operator==(const Image &o) const { return w == o.w && h == o.h && v == o.v; }
};

/* The visible image of stored samples (stored w x h) in orientation o. */
Image Visible(const std::vector<int32_t> &stored, int32_t sw, int32_t sh, int32_t comps, int32_t o) {
    const Placement p = kPlacement[o];
    // Stored rows run down the visible image here, so width and height change places. Stored 7 x 4
    // in orientation 6 is visible as 4 x 7, and stored (0, 0) lands at x = 4 - 1 - 0 = 3, y = 0,
    // the top right corner.
    const bool transposed = p.row0 == kLeft || p.row0 == kRight;
    Image img;
    img.w = transposed ? sh : sw;
    img.h = transposed ? sw : sh;
    img.comps = comps;
    // The fill of -1 marks visible samples that no stored sample was mapped to.
    img.v.assign(stored.size(), -1);
    for (int32_t sy = 0; sy < sh; ++sy)
        for (int32_t sx = 0; sx < sw; ++sx) {
            int32_t x, y;
            if (!transposed) {
                x = p.col0 == kLeft ? sx : img.w - 1 - sx;
                y = p.row0 == kTop ? sy : img.h - 1 - sy;
            } else {
                x = p.row0 == kLeft ? sy : img.w - 1 - sy;
                y = p.col0 == kTop ? sx : img.h - 1 - sx;
            }
            for (int32_t c = 0; c < comps; ++c)
                img.v[(static_cast<size_t>(y) * img.w + x) * comps + c] =
                    stored[(static_cast<size_t>(sy) * sw + sx) * comps + c];
        }
    return img;
}

// Widens the mask bytes so that a region can go through the same mapping as pixels, as an image
// with one component.
std::vector<int32_t> MaskSamples(const std::vector<uint8_t> &m) { return std::vector<int32_t>(m.begin(), m.end()); }

// Reads dimensions and orientation from the bitmap at the time of the call, so results taken
// before and after a change can be compared directly.
Image VisibleOf(const zt::Bitmap &b) {
    return Visible(b.read(), b.width(), b.height(), zt::ComponentsOf(b.format()), b->Orientation);
}
Image VisibleRegion(const zt::Bitmap &b) {
    return Visible(MaskSamples(b.regionMask()), b.width(), b.height(), 1, b->Orientation);
}

using zt::Fmt;

// The depths run from less than a byte per pixel to several bytes, because moving pixels means
// something different for packed bits and for whole bytes.
const struct { int32_t bits, order; } kFormats[] = {{1, 1}, {4, 1}, {8, 2}, {12, 2}, {24, 0}, {48, 1}};

TEST(KernelOrientation, EveryChangeKeepsTheVisibleImageAndRegion) {
    zt::LeakCheck leaks;
    for (const auto &f : kFormats) {
        for (int32_t from = 1; from <= 8; ++from) {
            // Includes to == from, where the call must succeed and change nothing visible.
            for (int32_t to = 1; to <= 8; ++to) {
                SCOPED_TRACE(::testing::Message() << f.bits << " bits, " << from << " -> " << to);
                // Width and height differ, so a forgotten exchange of the two cannot go unnoticed.
                zt::Bitmap b(7, 4, Fmt(f.bits, f.order).withOrientation(from));
                b.randomize(static_cast<uint32_t>(from * 10 + to));
                b.setRegionEllipse(0, 0, 6, 4);
                // Both images are taken now because the null first argument below makes the change
                // happen in the bitmap itself.
                const Image image = VisibleOf(b), region = VisibleRegion(b);
                ASSERT_EQ(KrnChangeViewPerspective(nullptr, b.get(), 216, to, 0), 1);
                EXPECT_EQ(b->Orientation, to);
                // Only a step between the groups 1 to 4 and 5 to 8 exchanges the stored
                // dimensions: 2 -> 6 gives 4 x 7, while 5 -> 8 keeps 7 x 4.
                const bool swapped = (from >= 5) != (to >= 5);
                EXPECT_EQ(b.width(), swapped ? 4 : 7);
                EXPECT_EQ(b.height(), swapped ? 7 : 4);
                EXPECT_TRUE(VisibleOf(b) == image);
                EXPECT_TRUE(VisibleRegion(b) == region);
            }
        }
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(KernelOrientation, ChangeIntoANewDescriptorLeavesTheSource) {
    // Declared outside the inner block, so that the bitmap is already destroyed when the leaks are
    // checked.
    zt::LeakCheck leaks;
    {
        zt::Bitmap b(5, 3, Fmt(8, 2).withOrientation(1));
        b.randomize(7);
        const std::vector<int32_t> before = b.read();
        BitmapHandle t{};
        // With a target descriptor the result gets pixel storage of its own, which the test must
        // release with KrnFreeBitmap.
        ASSERT_EQ(KrnChangeViewPerspective(&t, b.get(), 216, 6, 7), 1);
        EXPECT_EQ(t.Orientation, 6);
        EXPECT_EQ(t.Width, 3);
        EXPECT_EQ(t.Height, 5);
        EXPECT_NE(t.KrnData, b->KrnData);
        EXPECT_EQ(b->Orientation, 1);
        EXPECT_EQ(b.read(), before);
        /* Stored (sx, sy) of orientation 6 is visible (Width - 1 - sy, sx). */
        std::vector<uint8_t> row(4);
        for (int32_t sy = 0; sy < 5; ++sy) {
            ASSERT_EQ(KrnGetBitmapRow(&t, row.data(), sy, 4), 4);
            // The source has orientation 1, so its stored samples are the visible ones. Row sy of
            // the result is source column 4 - sy: for sy = 0, sx = 2 the index is 2 * 5 + 4 = 14,
            // the last source sample.
            for (int32_t sx = 0; sx < 3; ++sx) EXPECT_EQ(row[sx], before[sx * 5 + (4 - sy)]);
        }
        KrnFreeBitmap(&t);
        // Orientations run from 1 to 8, so the values just outside at both ends are refused.
        EXPECT_EQ(KrnChangeViewPerspective(nullptr, b.get(), 216, 9, 0), ZZV_ERR_PARAMETER);
        EXPECT_EQ(KrnChangeViewPerspective(nullptr, b.get(), 216, 0, 0), ZZV_ERR_PARAMETER);
    }
    EXPECT_NO_LEAKS(leaks);
}

/* Clockwise by quarter turns: new visible (x, y) = old visible (y, H - 1 - x). */
Image TurnClockwise(const Image &a) {
    // The sides change places: 6 x 3 becomes 3 x 6. New (0, 0) is old (0, 2), so the bottom left
    // corner moves to the top left.
    Image r;
    r.w = a.h;
    r.h = a.w;
    r.comps = a.comps;
    r.v.resize(a.v.size());
    for (int32_t y = 0; y < r.h; ++y)
        for (int32_t x = 0; x < r.w; ++x)
            for (int32_t c = 0; c < a.comps; ++c)
                r.v[(static_cast<size_t>(y) * r.w + x) * a.comps + c] =
                    a.v[(static_cast<size_t>(a.h - 1 - x) * a.w + y) * a.comps + c];
    return r;
}

TEST(KernelOrientation, RotationTurnsTheVisibleImageClockwise) {
    // Angles are in hundredths of a degree. A negative angle turns the other way, so -9000 equals
    // three clockwise quarters, and 36000 equals none.
    const struct {
        int32_t angle, quarters;
    } angles[] = {{9000, 1}, {18000, 2}, {27000, 3}, {-9000, 3}, {36000, 0}, {0, 0}};
    for (const auto &f : kFormats) {
        for (int32_t o : {1, 3, 6}) {
            for (const auto &a : angles) {
                SCOPED_TRACE(::testing::Message() << f.bits << " bits, orientation " << o << ", angle " << a.angle);
                zt::Bitmap b(6, 3, Fmt(f.bits, f.order).withOrientation(o));
                b.randomize(11);
                b.setRegionRect(1, 0, 4, 2);
                // The expected result is built from the visible image, so the rotation must turn
                // clockwise as seen, whichever way the rows are stored.
                Image want = VisibleOf(b), wantRegion = VisibleRegion(b);
                for (int32_t q = 0; q < a.quarters; ++q) {
                    want = TurnClockwise(want);
                    wantRegion = TurnClockwise(wantRegion);
                }
                ASSERT_EQ(KrnRotateBitmap(b.get(), a.angle, 1, 0), 1);
                // The rotation moves the pixels and leaves the orientation value alone; changing
                // that value instead would fail here.
                EXPECT_EQ(b->Orientation, o);
                EXPECT_TRUE(VisibleOf(b) == want);
                EXPECT_TRUE(VisibleRegion(b) == wantRegion);
            }
        }
    }
    zt::Bitmap b(6, 3, Fmt(8, 2).withOrientation(1));
    // Only whole quarter turns are accepted; being off by a hundredth of a degree, as in the next
    // call, is already an error.
    EXPECT_EQ(KrnRotateBitmap(b.get(), 4500, 0, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(KrnRotateBitmap(b.get(), 9001, 0, 0), ZZV_ERR_PARAMETER);
}

TEST(KernelOrientation, FlipThenQuarterTurnTransposes) {
    for (const auto &f : kFormats) {
        SCOPED_TRACE(f.bits);
        zt::Bitmap b(5, 3, Fmt(f.bits, f.order).withOrientation(1));
        b.randomize(13);
        const std::vector<int32_t> before = b.read();
        const int32_t comps = zt::ComponentsOf(b.format());
        // The flip exchanges top and bottom: row y then holds the former row 2 - y, with the order
        // inside the row unchanged.
        ASSERT_EQ(KrnFlipBitmap(b.get()), 1);
        std::vector<int32_t> flipped = b.read();
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t i = 0; i < 5 * comps; ++i)
                ASSERT_EQ(flipped[y * 5 * comps + i], before[(2 - y) * 5 * comps + i]);
        // After the flip, (x, y) holds old (x, 2 - y). The clockwise turn reads that at (y, 2 -
        // x), which is old (y, x), so the two steps together exchange rows and columns.
        ASSERT_EQ(KrnRotateBitmap(b.get(), 9000, 1, 0), 1);
        ASSERT_EQ(b.width(), 3);
        const std::vector<int32_t> t = b.read();
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 3; ++x)
                for (int32_t c = 0; c < comps; ++c)
                    ASSERT_EQ(t[(y * 3 + x) * comps + c], before[(x * 5 + y) * comps + c]);
    }
}

/* Re-storing the pixels is not failed by the fault hook (the library turns
   bitmaps back on paths that cannot fail); when the region's rebuild fails
   the bitmap, its region and its orientation stay as they were. */
TEST(KernelOrientation, FailedAllocationsChangeNothing) {
    zt::LeakCheck leaks;
    {
        const struct {
            const char *name;
            int32_t (*op)(BitmapHandle *);
        } ops[] = {{"perspective", [](BitmapHandle *b) { return KrnChangeViewPerspective(nullptr, b, 216, 5, 0); }},
                   {"rotate", [](BitmapHandle *b) { return KrnRotateBitmap(b, 9000, 0, 0); }},
                   {"flip", [](BitmapHandle *b) { return KrnFlipBitmap(b); }}};
        for (const auto &op : ops) {
            SCOPED_TRACE(op.name);
            // Lives outside the lambdas because the setup replaces it, while the operation and the
            // check work on the same object.
            zt::Bitmap b;
            std::vector<int32_t> pixels;
            std::vector<uint8_t> mask;
            const int32_t points = zt::SweepAllocations(
                [&] {
                    b = zt::Bitmap(6, 4, Fmt(12, 2).withOrientation(2));
                    b.randomize(4);
                    b.setRegionEllipse(0, 0, 6, 4);
                    // The reference values are taken anew in each setup, after the region is set,
                    // so the check compares with the state just before the operation.
                    pixels = b.read();
                    mask = b.regionMask();
                },
                [&] { return op.op(b.get()); },
                [&](int32_t result, int32_t k) {
                    EXPECT_EQ(result, ZZV_ERR_NO_MEMORY) << k;
                    EXPECT_EQ(b->Orientation, 2);
                    EXPECT_EQ(b.width(), 6);
                    EXPECT_EQ(b.read(), pixels);
                    EXPECT_EQ(b.regionMask(), mask);
                });
            EXPECT_EQ(points, 1); /* the region */
            /* Without a region nothing can fail. */
            b.clearRegion();
            // Set up only after the region is gone, so that the operation alone runs while
            // allocations fail; it must still succeed.
            zt::FailAllocation all(1, true);
            EXPECT_EQ(op.op(b.get()), 1);
        }
    }
    EXPECT_NO_LEAKS(leaks);
}

/* A round trip (turned to any view perspective and back, flipped twice,
   rotated and back) gives back the caller's rows exactly: BytesPerLine,
   KrnDataSize and every byte after the pixels, padding beyond the default
   pitch included. The last step back needs no allocation, so it cannot fail
   and leave the bitmap turned; what was kept meanwhile is freed. */
TEST(KernelOrientation, RoundTripsGiveBackTheCallersRowsAndRegion) {
    /* The perspective trip turns to each view and back; the others list
       their steps (0 flips, any other value rotates by it). */
    const struct {
        const char *name;
        // An empty list marks the perspective trip, whose steps depend on the loop values and are
        // built further down.
        std::vector<int32_t> turns;
    } trips[] = {{"perspective", {}},
                 {"flip twice", {0, 0}},
                 {"quarter turn and back", {9000, -9000}},
                 {"half turn twice", {18000, 18000}}};
    for (const auto &f : kFormats) {
        for (int32_t from : {1, 3, 8}) {
            for (const auto &trip : trips) {
                // The perspective trip visits all eight views. The others run once, and there the
                // value only affects the random seed.
                for (int32_t to = 1; to <= (trip.turns.empty() ? 8 : 1); ++to) {
                    SCOPED_TRACE(::testing::Message()
                                 << f.bits << " bits from " << from << ", " << trip.name << " " << to);
                    zt::Format fmt = Fmt(f.bits, f.order).withOrientation(from);
                    fmt.guardBytes = 5;
                    zt::Bitmap b(7, 4, fmt);
                    b.randomize(static_cast<uint32_t>(from + to));
                    b.setRegionEllipse(0, 0, 6, 4);
                    const std::vector<uint8_t> raw = b.raw(), region = b.regionMask();
                    const int32_t line = b->BytesPerLine;
                    const uint32_t size = b->KrnDataSize;
                    // Created after the bitmap and its region exist, so it reports just what the
                    // trip itself leaves behind, although the bitmap is still alive at the check.
                    zt::LeakCheck leaks;
                    std::vector<std::function<int32_t()>> steps;
                    if (trip.turns.empty()) {
                        steps.push_back([&] { return KrnChangeViewPerspective(nullptr, b.get(), 216, to, 0); });
                        steps.push_back([&] { return KrnChangeViewPerspective(nullptr, b.get(), 216, from, 0); });
                    }
                    for (int32_t turn : trip.turns)
                        steps.push_back([&b, turn] {
                            return turn == 0 ? KrnFlipBitmap(b.get()) : KrnRotateBitmap(b.get(), turn, 0, 0);
                        });
                    // Runs every step but the last with allocations allowed, since the way out may
                    // need memory.
                    for (size_t i = 0; i + 1 < steps.size(); ++i) ASSERT_EQ(steps[i](), 1);
                    {
                        // From here on allocations fail, so the way back has to manage with what
                        // was kept during the earlier steps.
                        zt::FailAllocation none(1, true);
                        ASSERT_EQ(steps.back()(), 1);
                    }
                    EXPECT_EQ(b->Orientation, from);
                    // A quarter turn stores 4 x 7 in between, with another row length, so the
                    // caller's own pitch and data size must have been remembered and put back.
                    EXPECT_EQ(b->BytesPerLine, line);
                    EXPECT_EQ(b->KrnDataSize, size);
                    EXPECT_EQ(b.raw(), raw);
                    EXPECT_EQ(b.regionMask(), region);
                    EXPECT_TRUE(b.guardsIntact());
                    EXPECT_NO_LEAKS(leaks);
                }
            }
        }
    }
}

TEST(KernelOrientation, PrepareTurnsToTopLeft) {
    zt::Bitmap b(4, 6, Fmt(8, 2).withOrientation(7));
    b.randomize(3);
    const Image image = VisibleOf(b);
    // Source and target are the same handle, so the bitmap is turned in place. Going from 7 to 1
    // also exchanges its stored sides.
    EXPECT_EQ(KrnPrepareBitmap(b.get(), b.get(), 216, 1), 1);
    EXPECT_EQ(b->Orientation, 1);
    EXPECT_TRUE(VisibleOf(b) == image);
}

}  // namespace
