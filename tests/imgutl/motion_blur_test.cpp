/* Motion blur: the worked lines, equivalent angles, the one-sided
   directions, a reference of the rasterised line on random images, the
   checks and the failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "zuzivozod/window_effects.h"
#include "zzv_kit.h"

namespace {

using zt::Fmt;

/* Cells (dx, dy) of the line, dy downwards, from the rule of the marks. */
std::set<std::pair<int64_t, int64_t>> LineCells(uint32_t dimension, int32_t angle, bool oneSided) {
    // The line lives on a length x length grid with the pixel at (h, h). A one-sided line doubles
    // the grid, so its reach h is the whole dimension and not half of it. Axis lines of even
    // dimension end differently and are described by Axis() instead.
    const int64_t length = oneSided ? 2 * int64_t{dimension} : dimension, h = length / 2;
    // Angles are hundredths of a degree: 18000 is half a turn.
    const double t = angle * 3.1415926535 / 18000;
    double c = std::cos(t), s = std::sin(t);
    // The shortened pi leaves a tiny rest at multiples of 9000, and its sign would pick a
    // direction at random. One angle unit is about 1.7e-4 radians, so no angle off the axes is
    // flattened.
    if (std::fabs(c) < 1e-5) c = 0;
    if (std::fabs(s) < 1e-5) s = 0;
    // A set, because neighbouring steps can round to the same cell and each cell counts once. The
    // pixel itself is always in it, so the mean never divides by zero.
    std::set<std::pair<int64_t, int64_t>> cells = {{0, 0}};
    for (int64_t k = 1; k <= h; ++k) {
        // Magnitudes are rounded first and signs put back afterwards, so opposite directions
        // mirror each other. At 4500, steps 1 and 2 give 0.71 and 1.41, both rounded to 1: one
        // cell on each side for dimension 5.
        int64_t dx = static_cast<int64_t>(std::fabs(k * c) + 0.50001),
                dy = static_cast<int64_t>(std::fabs(k * s) + 0.50001);
        if (c < 0) dx = -dx;
        if (s < 0) dy = -dy;
        // The grid has no column or row number length, so for an even length the cell at +h to the
        // right or below is dropped while the one at -h stays.
        auto inside = [&](int64_t col, int64_t row) { return col >= 0 && col < length && row >= 0 && row < length; };
        if (inside(h + dx, h - dy)) cells.insert({dx, -dy});
        if (!oneSided && inside(h - dx, h + dy)) cells.insert({-dx, dy});
    }
    return cells;
}

/* Truncated mean over the cells, edges repeated, per component. */
std::vector<int32_t> Reference(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps,
                               const std::set<std::pair<int64_t, int64_t>> &cells) {
    std::vector<int32_t> out(src.size());
    // Positions outside the image take the nearest edge sample: in a row of 5, column 7 reads
    // column 4.
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < comps; ++c) {
                // 64 bits are needed for the long lines: 100000 cells of 65535 add up to
                // 6553500000, more than 32 bits hold.
                uint64_t sum = 0;
                for (const auto &cell : cells)
                    sum += static_cast<uint64_t>(
                        src[(clamp(y + cell.second, h - 1) * w + clamp(x + cell.first, w - 1)) * comps + c]);
                out[(y * w + x) * comps + c] = static_cast<int32_t>(sum / cells.size());
            }
    return out;
}

/* Cells of the axis lines: offsets lo ... hi along x (vertical: along y). */
std::set<std::pair<int64_t, int64_t>> Axis(bool vertical, int64_t lo, int64_t hi) {
    // Both ends are included, so -1 ... 2 has four cells. lo must not exceed hi, since Reference()
    // divides by the number of cells.
    std::set<std::pair<int64_t, int64_t>> cells;
    for (int64_t k = lo; k <= hi; ++k)
        cells.insert(vertical ? std::make_pair(int64_t{0}, k) : std::make_pair(k, int64_t{0}));
    return cells;
}

std::vector<int32_t> Blur(const std::vector<int32_t> &src, int32_t w, int32_t h, const zt::Format &f, uint32_t dim,
                          int32_t angle, int32_t oneSided) {
    // Each call blurs a fresh bitmap, so src stays usable for the next comparison although the
    // filter works in place.
    zt::Bitmap b(w, h, f);
    b.write(src);
    EXPECT_EQ(V_IntMotionBlurBitmap(b.get(), dim, angle, oneSided), 1);
    return b.read();
}

TEST(MotionBlur, WorkedLines) {
    const std::vector<int32_t> row = {1, 1, 2, 9, 30, 6, 0};
    // Dimension 2 is too short to blur: the call succeeds and the row stays as it was.
    EXPECT_EQ(Blur(row, 7, 1, Fmt(8, 2), 2, 4500, 0), row);
    /* Three taps, truncated: the mean of 1, 1, 2 is 1. */
    EXPECT_EQ(Blur(row, 7, 1, Fmt(8, 2), 3, 0, 0), (std::vector<int32_t>{1, 1, 4, 13, 15, 12, 2}));
    /* One-sided at 0: the pixel and 3 to its right; at 18000 the 2 to its
       left without the pixel. */
    EXPECT_EQ(Blur(row, 7, 1, Fmt(8, 2), 3, 0, 1), (std::vector<int32_t>{3, 10, 11, 11, 9, 1, 0}));
    // The sixth value is (9 + 30) / 2 = 19: the pixel's own 6 is not part of the mean.
    EXPECT_EQ(Blur(row, 7, 1, Fmt(8, 2), 3, 18000, 1), (std::vector<int32_t>{1, 1, 1, 1, 5, 19, 18}));
    /* 4500, dimension 5: the cells (1, 3), (2, 2), (3, 1) of the grid. */
    EXPECT_EQ(LineCells(5, 4500, false), (std::set<std::pair<int64_t, int64_t>>{{-1, 1}, {0, 0}, {1, -1}}));
    zt::Bitmap d(3, 3, Fmt(8, 2));
    d.write({0, 0, 90, 0, 30, 0, 60, 0, 0});
    ASSERT_EQ(V_IntMotionBlurBitmap(d.get(), 5, 4500, 0), 1);
    // The diagonal runs up to the right: (90 + 30 + 60) / 3 = 60. At -4500 it crosses the zeros,
    // and only the centre counts: 30 / 3 = 10.
    EXPECT_EQ(d.at(1, 1), 60);
    zt::Bitmap e(3, 3, Fmt(8, 2));
    e.write({0, 0, 90, 0, 30, 0, 60, 0, 0});
    ASSERT_EQ(V_IntMotionBlurBitmap(e.get(), 5, -4500, 0), 1);
    EXPECT_EQ(e.at(1, 1), 10);
}

TEST(MotionBlur, EquivalentAnglesAndDirections) {
    const int32_t w = 13, h = 11;
    const auto src = zt::RandomSamples(w * h, 255, 5);
    const auto f = Fmt(8, 2);
    // The equivalence has to hold for one-sided lines too, where a reversed direction would give
    // another image.
    for (int32_t one : {0, 1}) {
        EXPECT_EQ(Blur(src, w, h, f, 4, 0, one), Blur(src, w, h, f, 4, 36000, one));
        EXPECT_EQ(Blur(src, w, h, f, 4, 0, one), Blur(src, w, h, f, 4, -36000, one));
        EXPECT_EQ(Blur(src, w, h, f, 4, 9000, one), Blur(src, w, h, f, 4, -27000, one));
        EXPECT_EQ(Blur(src, w, h, f, 4, 27000, one), Blur(src, w, h, f, 4, -9000, one));
        EXPECT_EQ(Blur(src, w, h, f, 4, 18000, one), Blur(src, w, h, f, 4, -18000, one));
    }
    /* One-sided lines point the way of their angle on either side of 9000:
       upwards (to smaller rows) for 9000 as for 8999. */
    EXPECT_EQ(Blur(src, w, h, f, 3, 9000, 1), Blur(src, w, h, f, 3, 8999, 1));
    EXPECT_EQ(Blur(src, w, h, f, 3, 9000, 1), Reference(src, w, h, 1, Axis(true, -3, 0)));
    // Downwards the line has two cells and leaves out the pixel, while upwards it has four with
    // the pixel: the two directions are not mirror images.
    EXPECT_EQ(Blur(src, w, h, f, 3, 27000, 1), Reference(src, w, h, 1, Axis(true, 1, 2)));
    // With an even dimension the odd cell out lies below the pixel.
    EXPECT_EQ(Blur(src, w, h, f, 4, 9000, 0), Reference(src, w, h, 1, Axis(true, -1, 2)));
    EXPECT_EQ(Blur(src, w, h, f, 5, 18000, 0), Reference(src, w, h, 1, Axis(false, -2, 2)));
}

TEST(MotionBlur, MatchesReferenceOnRandomImages) {
    const struct {
        zt::Format f;
        int32_t comps, top;
    } formats[] = {{Fmt(8, 2), 1, 255}, {Fmt(16, 2), 1, 65535}, {Fmt(24, 1), 3, 255}, {Fmt(48, 1), 3, 65535}};
    // All four quadrants, with no multiple of 9000, because LineCells() does not describe the axis
    // lines. 17999, 8999 and 27001 lie one unit beside an axis.
    const int32_t angles[] = {1000, 4500, -4500, 12000, 17999, 20000, -13000, 31500, 8999, 27001};
    // Odd and even lengths; 12 is longer than the 9 rows, so the repeated edges come into play as
    // well.
    const uint32_t dims[] = {3, 4, 7, 12};
    uint32_t seed = 1;
    for (const auto &fc : formats)
        for (int32_t angle : angles)
            for (uint32_t dim : dims)
                for (int32_t one : {0, 1}) {
                    SCOPED_TRACE(::testing::Message()
                                 << fc.top << " angle " << angle << " dim " << dim << " one " << one);
                    const int32_t w = 17, h = 9;
                    const auto src = zt::RandomSamples(static_cast<size_t>(w) * h * fc.comps, fc.top, ++seed);
                    zt::LeakCheck leaks;
                    EXPECT_EQ(Blur(src, w, h, fc.f, dim, angle, one),
                              Reference(src, w, h, fc.comps, LineCells(dim, angle, one != 0)));
                    EXPECT_NO_LEAKS(leaks);
                }
    /* Lines along the rows, shorter and longer than the row. */
    for (const auto &fc : formats)
        for (uint32_t dim : {3u, 6u, 9u, 16u, 17u, 40u}) {
            // Dimension 6 covers -2 ... 3. One-sided, dimension 3 covers 0 ... 3 at angle 0 but
            // only -2 ... -1 at 18000, as in the worked lines.
            const int64_t h = dim, before = (dim - 1) / 2, half = dim / 2;
            const struct {
                int32_t angle, one;
                int64_t lo, hi;
            } lines[] = {{0, 0, -before, half}, {18000, 0, -before, half}, {0, 1, 0, h}, {18000, 1, -(h - 1), -1}};
            for (const auto &l : lines) {
                SCOPED_TRACE(::testing::Message()
                             << fc.top << " angle " << l.angle << " dim " << dim << " one " << l.one);
                const int32_t w = 17, hgt = 3;
                const auto src = zt::RandomSamples(static_cast<size_t>(w) * hgt * fc.comps, fc.top, ++seed);
                EXPECT_EQ(Blur(src, w, hgt, fc.f, dim, l.angle, l.one),
                          Reference(src, w, hgt, fc.comps, Axis(false, l.lo, l.hi)));
            }
        }
    /* Axis lines on colour with a region. */
    zt::Bitmap b(12, 7, Fmt(24, 1));
    b.randomize(8);
    b.setRegionEllipse(1, 1, 11, 7);
    const auto src = b.read();
    const auto mask = b.regionMask();
    for (bool vertical : {true, false}) {
        // Puts the original pixels back, because the first direction has already blurred them.
        b.write(src);
        ASSERT_EQ(V_IntMotionBlurBitmap(b.get(), 6, vertical ? -9000 : 0, 0), 1);
        auto want = Reference(src, 12, 7, 3, Axis(vertical, -2, 3));
        // The region limits which pixels are written, not which are read: the reference averages
        // the whole source, and only then do the pixels outside get their old values back.
        for (size_t i = 0; i < mask.size(); ++i)
            if (!mask[i])
                for (int c = 0; c < 3; ++c) want[i * 3 + c] = src[i * 3 + c];
        EXPECT_EQ(b.read(), want) << vertical;
    }
}

TEST(MotionBlur, LongLinesAndChecks) {
    /* A line far longer than the bitmap repeats its edges: exact sums. */
    zt::Bitmap b(5, 4, Fmt(16, 2));
    b.randomize(2);
    const auto src = b.read();
    ASSERT_EQ(V_IntMotionBlurBitmap(b.get(), 100000, 0, 0), 1);
    EXPECT_EQ(b.read(), Reference(src, 5, 4, 1, Axis(false, -49999, 50000)));
    zt::Bitmap c(5, 4, Fmt(16, 2));
    c.write(src);
    ASSERT_EQ(V_IntMotionBlurBitmap(c.get(), 16777216, 9000, 1), 1);
    /* (16777216 x row 0 + the rows up to y) / 16777217 truncates to row 0
       only where the rest is small: compare with the exact mean. */
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 5; ++x) {
            // A line of 16777217 cells is too long to list, so the sum is written out. For row y,
            // 16777216 - y cells lie above the image and repeat row 0; the loop adds rows 0 ... y,
            // which makes up the full count.
            uint64_t sum = uint64_t{16777216 - static_cast<uint64_t>(y)} * src[x];
            for (int32_t k = 0; k <= y; ++k) sum += src[k * 5 + x];
            EXPECT_EQ(c.at(x, y), static_cast<int32_t>(sum / 16777217)) << x << "," << y;
        }

    /* Long lines off the axes keep a few weighted cells: exact means, and a
       cost bounded by the bitmap. */
    for (int32_t angle : {3000, -13500, 26000}) {
        SCOPED_TRACE(angle);
        zt::Bitmap l(5, 4, Fmt(16, 2));
        l.write(src);
        // The negative angle also serves as the one-sided case; the other two lines are two-sided.
        ASSERT_EQ(V_IntMotionBlurBitmap(l.get(), 30001, angle, angle < 0), 1);
        EXPECT_EQ(l.read(), Reference(src, 5, 4, 1, LineCells(30001, angle, angle < 0)));
    }
    zt::Bitmap longest(5, 4, Fmt(16, 2));
    longest.write(src);
    // Only the result is checked at the greatest dimension, since listing the cells for a
    // reference would take millions of steps.
    ASSERT_EQ(V_IntMotionBlurBitmap(longest.get(), 16777216, 1000, 1), 1);

    zt::Bitmap d(4, 3, Fmt(8, 2));
    d.randomize(4);
    // None of the calls on this bitmap may change a pixel, whether they refuse or have nothing to
    // do; one comparison at the end covers them all.
    const auto before = d.read();
    EXPECT_EQ(V_IntMotionBlurBitmap(nullptr, 5, 0, 0), -2);
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 5, 36001, 0), -13);
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 5, -36001, 0), -13);
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 0x80000001u, 0, 1), -13);
    // One more than the greatest accepted dimension, 16777216, which the calls above use with
    // success.
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 16777217, 4500, 0), -13);
    // A line too short to blur succeeds before the angle is looked at, so even 99999 is accepted
    // here.
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 2, 99999, 0), 1);
    /* Nothing to do still refuses a descriptor without pixels. */
    d->Flags &= ~ZZV_FLAG_ALLOCATED;
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 2, 0, 0), -2);
    // Each damaged field is repaired before the next check, so every error code has a single cause
    // and the final read works on a whole descriptor.
    d->Flags |= ZZV_FLAG_ALLOCATED;
    d->StructSize = 100;
    EXPECT_EQ(V_IntMotionBlurBitmap(d.get(), 5, 0, 0), -789);
    d->StructSize = 216;
    EXPECT_EQ(d.read(), before);
    zt::Bitmap s(4, 3, Fmt(12, 2).withSigned());
    s.randomize(1);
    const auto signedBefore = s.read();
    EXPECT_EQ(V_IntMotionBlurBitmap(s.get(), 5, 0, 0), -1360);
    EXPECT_EQ(s.read(), signedBefore);
    zt::Bitmap g32(2, 2, Fmt(32, 2));
    EXPECT_EQ(V_IntMotionBlurBitmap(g32.get(), 5, 0, 0), -1364);
}

TEST(MotionBlur, FaultsAndCancel) {
    // One angle each for lines along the rows, along the columns and off the axes.
    for (int32_t angle : {0, 9000, 3000})
        zt::ExpectEveryAllocationFailureRestores(
            Fmt(24, 1), true, true, [&](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, angle, 0); });
    for (int32_t angle : {0, 27000, 3000}) {
        SCOPED_TRACE(angle);
        // Builds the same bitmap every time, with a fixed seed and region, so runs cancelled at
        // different points can be compared with one reference.
        auto make = [] {
            zt::Bitmap b(9, 8, Fmt(16, 2));
            b.randomize(31);
            b.setRegionRect(2, 1, 8, 7);
            return b;
        };
        // Dimension 5 is odd, so the two-sided axis lines reach two cells either way and 27000
        // needs no special ends.
        const auto cells =
            angle == 0 ? Axis(false, -2, 2) : (angle == 27000 ? Axis(true, -2, 2) : LineCells(5, angle, false));
        const int32_t last = zt::ExpectCancelLeavesFilteredPrefix(
            make, [&](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, angle, 0); },
            [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
                // The fully filtered image, with source values outside the region. A cancelled run
                // has to match the start of it.
                auto want = Reference(src, 9, 8, 1, cells);
                for (size_t i = 0; i < want.size(); ++i)
                    if (!mask[i]) want[i] = src[i];
                return want;
            },
            0);
        EXPECT_GT(last, 1);
    }
}

}  // namespace
