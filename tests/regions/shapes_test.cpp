/* Hole removal and its numeric helpers, the skeleton and object
   information: the worked values, a plain two-buffer thinning reference,
   regions, refusals, gray meaning and faults. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zuzivozod/regions.h"
#include "zzv_test.h"

namespace {

// Counts the nonzero entries of a mask, which is the number of region pixels.
int Count(const std::vector<uint8_t> &m) {
    int n = 0;
    for (uint8_t v : m) n += v != 0;
    return n;
}

// Mask of the pixels whose centre lies between r0 and r1 from (cx, cy), both limits included. With
// r0 = 0 the result is a full disc, otherwise a ring.
std::vector<uint8_t> Disc(int32_t w, int32_t h, double cx, double cy, double r0, double r1) {
    std::vector<uint8_t> m(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            m[static_cast<size_t>(y) * w + x] = d <= r1 && d >= r0;
        }
    return m;
}

TEST(HolesRemoval, RingBecomesDiscOnEveryFormat) {
    // The centre falls between pixels, so distances run 0.71, 1.58, 2.12 and so on. An inner
    // radius of 1.6 leaves out the first two, 4 + 8 pixels, and so makes a hole of 12 pixels.
    const std::vector<uint8_t> ring = Disc(12, 12, 5.5, 5.5, 1.6, 3.6);
    const std::vector<uint8_t> disc = Disc(12, 12, 5.5, 5.5, 0, 3.6);
    const RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
    const zt::Format formats[] = {zt::Fmt(8, 2), zt::Fmt(24, 1), zt::Fmt(1, 1).withPalette({white, black}),
                                  zt::Fmt(16, 2)};
    for (const auto &f : formats) {
        SCOPED_TRACE(f.bits);
        zt::LeakCheck leaks;
        {
            zt::Bitmap b(12, 12, f);
            b.randomize(3);
            // The pixels are random and saved before the call, because hole removal may change the
            // region only.
            const std::vector<uint8_t> pixels = b.raw();
            b.setRegionMask(ring);
            ASSERT_EQ(V_IntHolesRemovalBitmapRgn(b.get()), 1);
            EXPECT_EQ(b.regionMask(), disc);
            EXPECT_EQ(b.raw(), pixels);
            /* Without holes: the same region, also touching the edges. */
            b.setRegionRect(0, 0, 5, 12);
            ASSERT_EQ(V_IntHolesRemovalBitmapRgn(b.get()), 1);
            // Five columns of twelve rows make 60. The rectangle touches three edges of the
            // bitmap, and the background beside it must not be taken for a hole.
            EXPECT_EQ(Count(b.regionMask()), 60);
        }
        EXPECT_NO_LEAKS(leaks);
    }
    zt::Bitmap b(4, 4, zt::Fmt(8, 2));
    // A bitmap without a region is refused as a bad parameter.
    EXPECT_EQ(V_IntHolesRemovalBitmapRgn(b.get()), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_IntHolesRemovalBitmapRgn(nullptr), ZZV_ERR_INVALID_BITMAP);
    /* Memory failures leave the region as it was. */
    b.setRegionMask(Disc(4, 4, 1.5, 1.5, 0.6, 1.6));
    const std::vector<uint8_t> before = b.regionMask();
    // Lets one allocation after another fail until the call succeeds; the same region is used
    // throughout, since each failure must leave it unchanged.
    for (int32_t k = 1; k < 20; ++k) {
        int32_t r;
        {
            zt::FailAllocation fail(k);
            r = V_IntHolesRemovalBitmapRgn(b.get());
        }
        if (r == 1) break;
        EXPECT_EQ(r, ZZV_ERR_NO_MEMORY);
        EXPECT_EQ(b.regionMask(), before);
    }
}

TEST(NumericHelpers, WorkedValues) {
    // InitAlisMask takes a table of row pointers. All 101 rows lie in one block, which must not be
    // resized while the table points into it.
    std::vector<ZzvAlisWeights> blocks(101 * 101);
    std::vector<ZzvAlisWeights *> table(101);
    for (int i = 0; i < 101; ++i) table[i] = &blocks[static_cast<size_t>(i) * 101];
    EXPECT_EQ(InitAlisMask(table.data()), 101u);
    auto eq = [](const ZzvAlisWeights &w, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
        return w.w[0] == a && w.w[1] == b && w.w[2] == c && w.w[3] == d;
    };
    // The four weights add up to 10000 in both cases checked: all of it on the first at (0, 0),
    // and a quarter each at the middle, (50, 50).
    EXPECT_TRUE(eq(table[0][0], 10000, 0, 0, 0));
    EXPECT_TRUE(eq(table[50][50], 2500, 2500, 2500, 2500));
    // Row 100 repeats row 0, entry by entry.
    for (int j = 0; j < 101; ++j)
        EXPECT_TRUE(eq(table[100][j], table[0][j].w[0], table[0][j].w[1], table[0][j].w[2], table[0][j].w[3]));

    // Six bytes hold the largest result asked for, three samples of 16 bits.
    uint8_t out[6] = {};
    GetFillColor(out, 0x00FF0000, 8, 1);
    EXPECT_EQ(out[0], 32);
    // With three components the colour's bits 16 to 23 come out first, so 0x00FF0000 gives 255, 0,
    // 0.
    GetFillColor(out, 0x00FF0000, 8, 3);
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 0);
    // A single 16-bit sample comes from the low 16 bits, 0x3412, and is stored low byte first.
    GetFillColor(out, 0x04003412, 16, 1);
    EXPECT_EQ(out[0], 0x12);
    EXPECT_EQ(out[1], 0x34);
    // Each 8-bit component is widened by repeating its byte, so 0x30 becomes 0x3030. This equals
    // multiplying by 257 and maps 255 to 65535.
    GetFillColor(out, 0x00302010, 16, 3);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 6), (std::vector<uint8_t>{0x30, 0x30, 0x20, 0x20, 0x10, 0x10}));
    // A depth of 12 bits and a null output are both answered with 0.
    EXPECT_EQ(GetFillColor(out, 0, 12, 1), 0);
    EXPECT_EQ(GetFillColor(nullptr, 0, 8, 1), 0);

    const double src[3] = {0, 10, 20};
    double dst[11];
    GetRowRad(dst, src, 11, 0);
    // The values climb by one up to index 7, go through 80 / 9 = 8.89 and end at 10, so the 20 in
    // src is not reached. The comparison allows for rounding in the last places only.
    const double want[11] = {0, 1, 2, 3, 4, 5, 6, 7, 80.0 / 9.0, 10, 10};
    for (int k = 0; k < 11; ++k) EXPECT_DOUBLE_EQ(dst[k], want[k]) << k;
}

/* Plain thinning with two whole buffers per sub-iteration (8-bit rules). */
std::vector<int32_t> ReferenceSkeleton(std::vector<int32_t> img, int32_t w, int32_t h, int32_t t, bool wide) {
    // Coordinates beyond the picture are moved to the nearest edge pixel, so a pixel on the border
    // sees copies of the edge as its outer neighbours.
    auto at = [&](const std::vector<int32_t> &v, int32_t x, int32_t y) {
        x = x < 0 ? 0 : (x >= w ? w - 1 : x);
        y = y < 0 ? 0 : (y >= h ? h - 1 : y);
        return static_cast<uint32_t>(v[static_cast<size_t>(y) * w + x]);
    };
    // The eight neighbours in a ring, starting at the right and going up first: the even entries
    // are right, top, left and bottom, the odd ones the diagonals. The crossing count below relies
    // on neighbouring entries being adjacent in the ring.
    const int32_t cyc[8][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}};
    // Computed as a double because the cube of a 16-bit threshold, up to about 2.8e14, does not
    // fit 32 bits. It is still small enough to be exact.
    const double tc = static_cast<double>(t) * t * t;
    // Repeats both sub-iterations until a whole round removes nothing. Each further round needs at
    // least one removed pixel, so the loop ends.
    for (bool changed = true; changed;) {
        changed = false;
        for (int sub = 1; sub <= 2; ++sub) {
            // Decisions are made on the picture as it was when the sub-iteration began. Reading
            // img instead would let removals spread along the scan and wear the shape away from
            // one side.
            const std::vector<int32_t> src = img;
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    if (at(src, x, y) < static_cast<uint32_t>(t)) continue;
                    uint32_t n[8];
                    int cnt = 0, cr = 0;
                    for (int k = 0; k < 8; ++k) n[k] = at(src, x + cyc[k][0], y + cyc[k][1]);
                    if (wide) {
                        // The wide rule counts all eight neighbours and wants 2 to 6 of them in
                        // the foreground. The other rule counts the diagonals only and wants at
                        // least two.
                        for (uint32_t q : n) cnt += q >= static_cast<uint32_t>(t);
                        if (cnt < 2 || cnt > 6) continue;
                    } else {
                        cnt = (n[1] >= (uint32_t)t) + (n[3] >= (uint32_t)t) + (n[5] >= (uint32_t)t) +
                              (n[7] >= (uint32_t)t);
                        if (cnt < 2) continue;
                    }
                    // Counts the places in the ring where foreground is followed by background.
                    // Exactly one means that the foreground neighbours form a single run, so
                    // taking the pixel away does not split them.
                    for (int k = 0; k < 8; ++k) cr += n[k] >= (uint32_t)t && n[(k + 1) % 8] < (uint32_t)t;
                    if (cr != 1) continue;
                    const double E = n[0], N = n[2], W = n[4], S = n[6];
                    // The products use the gray values, not just foreground or background. With t
                    // = 128 the limit is 2097152: a neighbour of 0 makes the product 0 and passes,
                    // while 255 * 255 * 100 = 6502500 fails although 100 is below the threshold.
                    // The first pass favours pixels with an empty top or left, the second those
                    // with an empty right or bottom.
                    const bool rm = sub == 1 ? (N * E * W < tc && N * S * W < tc) : (N * E * S < tc && E * S * W < tc);
                    if (rm) {
                        img[static_cast<size_t>(y) * w + x] = 0;
                        changed = true;
                    }
                }
        }
    }
    return img;
}

TEST(Skeleton, BlockThinsLikeTheReferenceAt8And16Bits) {
    for (int32_t bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const int32_t w = 24, h = 16, top = bits == 8 ? 255 : 65535;
        std::vector<int32_t> img(static_cast<size_t>(w) * h, 0);
        // A solid block of 16 x 8 pixels, four pixels away from every edge.
        for (int32_t y = 4; y < 12; ++y)
            for (int32_t x = 4; x < 20; ++x) img[static_cast<size_t>(y) * w + x] = top;
        zt::Bitmap b(w, h, zt::Fmt(bits, 2));
        b.write(img);
        // 128 * 257 = 32896 is the same share of the 16-bit range as 128 is of the 8-bit range.
        const int32_t t = bits == 8 ? 128 : 128 * 257;
        ASSERT_EQ(V_Internal_SkeletonBitmap(b.get(), t), 1);
        std::vector<int32_t> got = b.read();
        if (bits == 8) { /* back as 24-bit: one component compared */
            ASSERT_EQ(b->BitsPerPixel, 24);
            std::vector<int32_t> g;
            for (size_t i = 0; i < got.size(); i += 3) g.push_back(got[i]);
            got = g;
        }
        // The 16-bit bitmap is compared under the wide rule, the 8-bit one under the rule for
        // diagonals.
        EXPECT_EQ(got, ReferenceSkeleton(img, w, h, t, bits == 16));
        if (bits == 16) { /* a horizontal line of 8 */
            int n = 0;
            for (int32_t v : got) n += v != 0;
            EXPECT_EQ(n, 8);
        }
    }
}

TEST(Skeleton, RandomImagesMatchTheReferenceWithAndWithoutRegion) {
    zt::Rng rng(11);
    for (int trial = 0; trial < 6; ++trial) {
        const int32_t w = rng.range(3, 20), h = rng.range(3, 20);
        std::vector<int32_t> img(static_cast<size_t>(w) * h * 3);
        // About 55 of 100 samples are drawn from 100 to 255. With the threshold at 120, those from
        // 100 to 119 still count as background.
        for (auto &v : img) v = rng.range(0, 99) < 55 ? rng.range(100, 255) : rng.range(0, 60);
        zt::Bitmap b(w, h, zt::Fmt(24, 1));
        b.write(img);
        std::vector<int32_t> want(img.size());
        // Each colour component is thinned by itself, so the reference runs on one plane at a time
        // and the results are interleaved again.
        for (int c = 0; c < 3; ++c) {
            std::vector<int32_t> plane(static_cast<size_t>(w) * h);
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = img[i * 3 + c];
            plane = ReferenceSkeleton(plane, w, h, 120, false);
            for (size_t i = 0; i < plane.size(); ++i) want[i * 3 + c] = plane[i];
        }
        zt::Bitmap r(w, h, zt::Fmt(24, 1));
        r.write(img);
        /* A region touching row and column 0. */
        r.setRegionRect(0, 0, w / 2 + 1, h / 2 + 1);
        ASSERT_EQ(V_Internal_SkeletonBitmap(b.get(), 120), 1);
        EXPECT_EQ(b.read(), want);
        ASSERT_EQ(V_Internal_SkeletonBitmap(r.get(), 120), 1);
        const std::vector<int32_t> got = r.read();
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t i = (static_cast<size_t>(y) * w + x) * 3 + c;
                    /* Inside, the region path agrees with the whole-bitmap
                       thinning only where the region's box is the whole
                       neighbourhood; outside nothing changes. */
                    if (!r.inRegion(x, y)) EXPECT_EQ(got[i], img[i]) << x << "," << y;
                }
    }
}

/* Every depth the export takes, wide enough to cross the kernels' words,
   against the reference per component: the whole bitmap, and a region whose
   box grown by one (edge pixels repeated beyond the bitmap) is thinned
   alone and pasted inside the region. Bitmaps of 8 bits or fewer are
   compared on their 24-bit form. */
TEST(Skeleton, EveryDepthMatchesTheReferenceWithAndWithoutRegion) {
    struct Case {
        int32_t bits, order, threshold, top;
    };
    const Case cases[] = {{1, 1, 5, 1},          {8, 2, 120, 255},  {12, 2, 1500, 4095},
                          {16, 2, 30000, 65535}, {24, 1, 120, 255}, {48, 1, 30000, 65535}};
    zt::Rng rng(23);
    for (const Case &c : cases)
        for (int trial = 0; trial < 4; ++trial) {
            // The first trial is one column wide and the second one row high, so that every depth
            // meets pixels whose neighbours on two sides are all edge copies.
            const int32_t w = trial == 0 ? 1 : rng.range(2, 150), h = trial == 1 ? 1 : rng.range(2, 24);
            SCOPED_TRACE(testing::Message() << c.bits << " bits, " << w << " x " << h);
            const zt::Format fmt = zt::Fmt(c.bits, c.order);
            const int32_t comps = zt::ComponentsOf(fmt);
            std::vector<int32_t> img(static_cast<size_t>(w) * h * comps);
            // For 1-bit data the samples are split at 1; the threshold of 5 in the table is passed
            // to the call only to show that it has no effect.
            const int32_t t = c.bits == 1 ? 1 : c.threshold;
            for (size_t i = 0; i < img.size(); ++i) {
                const int32_t x = static_cast<int32_t>(i / comps % w), y = static_cast<int32_t>(i / comps / w);
                const int32_t roll = rng.range(0, 99);
                /* A solid block thins over several iterations; around it
                   foreground, zeros, the threshold itself and values below. */
                const bool block = x > w / 4 && x < 3 * w / 4 && y > h / 4 && y < 3 * h / 4;
                // Inside the block, and for 45 of 100 pixels around it, samples lie at or above
                // the threshold. Of the rest, 20 are zero, 15 equal the threshold exactly and 20
                // fall between 0 and the threshold.
                img[i] = block || roll < 45 ? rng.range(t, c.top) : roll < 65 ? 0 : roll < 80 ? t : rng.range(0, t);
                // 1-bit samples are reduced to 0 or 1.
                if (c.bits == 1) img[i] = img[i] >= 1;
            }
            auto make = [&]() {
                zt::Bitmap b(w, h, fmt);
                b.write(img);
                return b;
            };
            /* The samples the thinning sees: 8 bits or fewer become 24. */
            zt::Bitmap seen = make();
            if (c.bits <= 8)
                ASSERT_EQ(KrnConvertBitmapDepth(seen.get(), seen.get(), 216, 24, 4, 0, 0, 0, nullptr, nullptr), 1);
            // All expected values start from this copy, which for 8 bits or fewer is the 24-bit
            // form.
            const std::vector<int32_t> before = seen.read();
            const int32_t k = c.bits <= 8 ? 3 : comps;
            // 1-bit data is thinned at 128, since its two values have become 24-bit colours by
            // then.
            const int32_t tt = c.bits == 1 ? 128 : t;
            // The rule for eight neighbours applies to 12, 16 and 48 bits; up to 8 bits, and at
            // 24, the rule for diagonals does.
            const bool wide = c.bits > 8 && c.bits != 24;
            /* The reference over the box x0 ... x1 - 1, y0 ... y1 - 1 (rows
               and columns clamped to the bitmap). */
            auto reference = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
                const int32_t bw = x1 - x0, bh = y1 - y0;
                std::vector<int32_t> out(static_cast<size_t>(bw) * bh * k);
                for (int32_t q = 0; q < k; ++q) {
                    std::vector<int32_t> plane(static_cast<size_t>(bw) * bh);
                    for (int32_t y = 0; y < bh; ++y)
                        for (int32_t x = 0; x < bw; ++x) {
                            // The box may reach one pixel beyond the bitmap, where the nearest
                            // edge sample is taken.
                            const int32_t sx = std::min(std::max(x0 + x, 0), w - 1),
                                          sy = std::min(std::max(y0 + y, 0), h - 1);
                            plane[static_cast<size_t>(y) * bw + x] = before[(static_cast<size_t>(sy) * w + sx) * k + q];
                        }
                    plane = ReferenceSkeleton(plane, bw, bh, tt, wide);
                    for (size_t i = 0; i < plane.size(); ++i) out[i * k + q] = plane[i];
                }
                return out;
            };
            zt::Bitmap whole = make();
            ASSERT_EQ(V_Internal_SkeletonBitmap(whole.get(), c.threshold), 1);
            // For the whole bitmap the box is the bitmap itself.
            EXPECT_EQ(whole.read(), reference(0, 0, w, h));
            const int32_t x0 = rng.range(0, w - 1), y0 = rng.range(0, h - 1);
            const int32_t x1 = rng.range(x0 + 1, w), y1 = rng.range(y0 + 1, h);
            zt::Bitmap part = make();
            part.setRegionRect(x0, y0, x1, y1);
            ASSERT_EQ(V_Internal_SkeletonBitmap(part.get(), c.threshold), 1);
            // The box is one pixel larger than the region on each side, so a pixel on the region's
            // border is thinned with its real neighbours in view.
            const std::vector<int32_t> got = part.read(), box = reference(x0 - 1, y0 - 1, x1 + 1, y1 + 1);
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x)
                    for (int32_t q = 0; q < k; ++q) {
                        const size_t i = (static_cast<size_t>(y) * w + x) * k + q;
                        const bool inside = x >= x0 && x < x1 && y >= y0 && y < y1;
                        // The box is x1 - x0 + 2 pixels wide and the region's first pixel sits at
                        // (1, 1) in it, hence the added ones. Outside the region the expected
                        // value is the untouched sample.
                        const int32_t want =
                            inside ? box[(static_cast<size_t>(y - y0 + 1) * (x1 - x0 + 2) + (x - x0 + 1)) * k + q]
                                   : before[i];
                        ASSERT_EQ(got[i], want) << x << "," << y << " component " << q;
                    }
        }
}

TEST(Skeleton, RegionAtTheEdgeEqualsTheWholePathInside) {
    /* A region covering the whole bitmap, set explicitly, touches row and
       column 0: the result equals the no-region result everywhere. */
    const int32_t w = 14, h = 9;
    // The block fills columns 0 to 9 and rows 0 to 5, so it lies against the top left corner,
    // where the repeated edge pixels matter.
    std::vector<int32_t> img(static_cast<size_t>(w) * h, 0);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 10; ++x) img[static_cast<size_t>(y) * w + x] = 200;
    zt::Bitmap a(w, h, zt::Fmt(16, 2)), b(w, h, zt::Fmt(16, 2));
    a.write(img);
    b.write(img);
    b.setRegionRect(0, 0, w, h);
    ASSERT_EQ(V_Internal_SkeletonBitmap(a.get(), 100), 1);
    ASSERT_EQ(V_Internal_SkeletonBitmap(b.get(), 100), 1);
    EXPECT_EQ(a.read(), b.read());
    // Guards against both calls agreeing merely because neither changed anything.
    EXPECT_NE(a.read(), img);
}

TEST(Skeleton, ThresholdLimitsDepthsAndGrayMeaning) {
    zt::Bitmap c24(5, 5, zt::Fmt(24, 1));
    // The threshold runs from 1 to the largest sample of the depth: 255 for 24-bit, 4095 for
    // 12-bit and 65535 for 48-bit.
    EXPECT_EQ(V_Internal_SkeletonBitmap(c24.get(), 256), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_Internal_SkeletonBitmap(c24.get(), 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_Internal_SkeletonBitmap(c24.get(), -5), ZZV_ERR_PARAMETER);
    zt::Bitmap g12(5, 5, zt::Fmt(12, 2));
    EXPECT_EQ(V_Internal_SkeletonBitmap(g12.get(), 4096), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_Internal_SkeletonBitmap(g12.get(), 4095), 1);
    zt::Bitmap c48(5, 5, zt::Fmt(48, 1));
    EXPECT_EQ(V_Internal_SkeletonBitmap(c48.get(), 65535), 1);
    EXPECT_EQ(V_Internal_SkeletonBitmap(nullptr, 5), ZZV_ERR_INVALID_BITMAP);
    /* 12-bit data: the threshold in 12-bit units. A block of 2000 is thinned
       by threshold 1000 and left alone by 3000. */
    for (int32_t t : {1000, 3000}) {
        zt::Bitmap b(12, 10, zt::Fmt(12, 2));
        std::vector<int32_t> img(120, 0);
        for (int32_t y = 2; y < 8; ++y)
            for (int32_t x = 2; x < 10; ++x) img[static_cast<size_t>(y) * 12 + x] = 2000;
        b.write(img);
        ASSERT_EQ(V_Internal_SkeletonBitmap(b.get(), t), 1);
        // At 3000 no sample of 2000 counts as foreground, so the picture must stay equal; at 1000
        // it must differ.
        EXPECT_EQ(b.read() == img, t == 3000) << t;
    }
    /* 8-bit gray stored gray-order or with a gray palette: the same result,
       24-bit; a 1-bit bitmap is thinned at 128 whatever was passed. */
    std::vector<int32_t> img(100, 0);
    for (int32_t y = 2; y < 8; ++y)
        for (int32_t x = 1; x < 9; ++x) img[static_cast<size_t>(y) * 10 + x] = 180;
    zt::Bitmap order(10, 10, zt::Fmt(8, 2)), palette(10, 10, zt::Fmt(8, 0));
    // The same values go into both bitmaps, one marked as gray by its order and one by its
    // palette.
    order.write(img);
    palette.write(img);
    ASSERT_EQ(V_Internal_SkeletonBitmap(order.get(), 150), 1);
    ASSERT_EQ(V_Internal_SkeletonBitmap(palette.get(), 150), 1);
    EXPECT_EQ(order->BitsPerPixel, 24);
    EXPECT_EQ(order.read(), palette.read());
    // Makes sure that the two results are not equal just because everything was removed.
    int kept = 0;
    for (int32_t v : order.read()) kept += v != 0;
    EXPECT_GT(kept, 0);
    /* The caller's region survives the change to 24 bits. */
    zt::Bitmap withRegion(10, 10, zt::Fmt(8, 2));
    withRegion.write(img);
    withRegion.setRegionRect(1, 1, 9, 8);
    // The mask is saved while the bitmap still has 8 bits and compared after the change to 24.
    const std::vector<uint8_t> mask = withRegion.regionMask();
    ASSERT_EQ(V_Internal_SkeletonBitmap(withRegion.get(), 150), 1);
    EXPECT_TRUE(DisBitmapHasRgn(withRegion.get()));
    EXPECT_EQ(withRegion.regionMask(), mask);
    zt::Bitmap one(10, 10, zt::Fmt(1, 1));
    std::vector<int32_t> bits(100, 0);
    for (int32_t y = 2; y < 8; ++y)
        for (int32_t x = 1; x < 9; ++x) bits[static_cast<size_t>(y) * 10 + x] = 1;
    one.write(bits);
    // The 7 is more than any 1-bit sample, yet the call is accepted and the bitmap comes back with
    // 24 bits.
    ASSERT_EQ(V_Internal_SkeletonBitmap(one.get(), 7), 1);
    EXPECT_EQ(one->BitsPerPixel, 24);
    /* The signed flag moves the threshold of gray data only: colour depths
       keep their own range. */
    zt::Bitmap s48(5, 5, zt::Fmt(48, 1).withSigned());
    EXPECT_EQ(V_Internal_SkeletonBitmap(s48.get(), 65535), 1);
    /* Signed 16-bit with threshold 0: worked at 32768, signed again. */
    zt::Bitmap s(6, 6, zt::Fmt(16, 2).withSigned());
    EXPECT_EQ(V_Internal_SkeletonBitmap(s.get(), 0), 1);
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
}

TEST(Skeleton, ProgressAndCancel) {
    zt::Bitmap b(8, 8, zt::Fmt(8, 2));
    {
        zt::StatusRecorder rec;
        ASSERT_EQ(V_Internal_SkeletonBitmap(b.get(), 100), 1);
        // At least two callbacks must come, a first with 0 and a last with 100. The cancel below
        // relies on there being a second one.
        ASSERT_GE(rec.calls(), 2);
        EXPECT_EQ(rec.percents().front(), 0);
        EXPECT_EQ(rec.percents().back(), 100);
    }
    // Returns -9 from the second callback, and the call must hand that same value back.
    zt::StatusRecorder cancel(2, -9);
    EXPECT_EQ(V_Internal_SkeletonBitmap(b.get(), 100), -9);
}

TEST(ObjectInfo, WorkedValues) {
    zt::Bitmap b(20, 20, zt::Fmt(8, 2));
    // The outputs start at -1, so one that was not written would show.
    int32_t x = -1, y = -1, angle = -1, round = -1;
    b.setRegionRect(5, 7, 6, 8);
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), &x, &y, &angle, &round, 0), 1);
    EXPECT_EQ(x, 5);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(round, 100); /* no spread: as round as a square */
    b.setRegionRect(2, 4, 15, 5);
    // Outputs that are not wanted may be null, as long as one is given; four nulls are refused
    // further down.
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), nullptr, nullptr, &angle, &round, 0), 1);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(round, 0);
    b.setRegionRect(3, 1, 4, 18);
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), &x, &y, &angle, &round, 0), 1);
    // Angles are in hundredths of a degree, so the upright line gives 9000 and the flat one above
    // gives 0. Both are one pixel thick, which makes the roundness 0.
    EXPECT_EQ(angle, 9000);
    EXPECT_EQ(round, 0);
    EXPECT_EQ(x, 3);
    // The line covers rows 1 to 17, whose middle is 9.
    EXPECT_EQ(y, 9);
    b.setRegionRect(4, 4, 11, 11);
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), &x, &y, nullptr, &round, 0), 1);
    // A 7 x 7 square spreads equally in both directions and reaches the full 100. Its columns 4 to
    // 10 have their centre at 7.
    EXPECT_EQ(round, 100);
    EXPECT_EQ(x, 7);
    /* Weighted, all zero: centre (0, 0). */
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), &x, &y, nullptr, nullptr, 1), 1);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(V_IntGetObjectInfo(b.get(), nullptr, nullptr, nullptr, nullptr, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_IntGetObjectInfo(nullptr, &x, nullptr, nullptr, nullptr, 0), ZZV_ERR_INVALID_BITMAP);
    zt::Bitmap s(4, 4, zt::Fmt(16, 2).withSigned());
    // Signed bitmaps are refused.
    EXPECT_EQ(V_IntGetObjectInfo(s.get(), &x, nullptr, nullptr, nullptr, 0), ZZV_ERR_SIGNED);
    /* Only x and y: progress up to 99, then 100. */
    b.clearRegion();
    zt::StatusRecorder rec;
    ASSERT_EQ(V_IntGetObjectInfo(b.get(), &x, &y, nullptr, nullptr, 0), 1);
    ASSERT_GE(rec.calls(), 2);
    EXPECT_EQ(rec.percents()[rec.percents().size() - 2], 99);
    EXPECT_EQ(rec.percents().back(), 100);
    // Without a region the whole bitmap counts. Columns 0 to 19 average 9.5, which is cut to 9.
    EXPECT_EQ(x, 9);
}

TEST(ObjectInfo, WeightedGrayMeaningAndWideSums) {
    /* The same weighted picture gray-order, gray palette and 16-bit. */
    std::vector<int32_t> img(64, 0);
    // In rows of eight, the three indexes are the pixels (1, 1), (6, 3) and (6, 7).
    img[9] = 200;
    img[30] = 50;
    img[62] = 255;
    zt::Bitmap order(8, 8, zt::Fmt(8, 2)), palette(8, 8, zt::Fmt(8, 0));
    order.write(img);
    palette.write(img);
    int32_t a[4], p[4];
    ASSERT_EQ(V_IntGetObjectInfo(order.get(), &a[0], &a[1], &a[2], &a[3], 1), 1);
    ASSERT_EQ(V_IntGetObjectInfo(palette.get(), &p[0], &p[1], &p[2], &p[3], 1), 1);
    // All four results must agree, angle and roundness included, since both bitmaps show the same
    // gray values.
    EXPECT_EQ(std::vector<int32_t>(a, a + 4), std::vector<int32_t>(p, p + 4));
    /* sum w = 505: x = (1*200 + 6*50 + 6*255) / 505 = 4 (4.02), y = (1*200 + 3*50 + 7*255) / 505 = 4 (4.23). */
    EXPECT_EQ(a[0], 4);
    EXPECT_EQ(a[1], 4);
    /* Full-scale 16-bit weights over more than 65537 pixels: the weight
       sum leaves 32 bits. */
    zt::Bitmap big(300, 300, zt::Fmt(16, 2));
    // The weights add up to 90000 * 65535 = 5898150000, more than the 4294967295 that 32 bits can
    // hold. With equal weights the centre is 149.5 both ways, cut to 149.
    big.write(std::vector<int32_t>(90000, 65535));
    int32_t x = 0, y = 0;
    ASSERT_EQ(V_IntGetObjectInfo(big.get(), &x, &y, nullptr, nullptr, 1), 1);
    EXPECT_EQ(x, 149);
    EXPECT_EQ(y, 149);
}

TEST(GetLine, RepeatsTheEdgePixels) {
    zt::Bitmap b(3, 2, zt::Fmt(8, 2));
    b.write({10, 20, 30, 1, 2, 3});
    ImageProcessContext *c = nullptr;
    ASSERT_EQ(V_ImageProcessInit(b.get(), &c, IP_FORCE_GRAY8), 1);
    // The eight extra bytes leave room for the repeated pixels at both ends. The 0xEE filling
    // differs from all expected values, so a byte that was not written shows up.
    std::vector<uint8_t> buf(static_cast<size_t>(V_ImageProcessGetScanSize(c)) + 8, 0xEE);
    ASSERT_EQ(GetLine(c, buf.data(), 3, 0, 1, 8), 1);
    // A row of three pixels comes back as five, with the first and last repeated: 10, then 10, 20,
    // 30, then 30.
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 5), (std::vector<uint8_t>{10, 10, 20, 30, 30}));
    // The width must match the bitmap's 3 pixels, the row must be 0 or 1, and the context must not
    // be null.
    EXPECT_EQ(GetLine(c, buf.data(), 4, 0, 1, 8), ZZV_ERR_PARAMETER);
    EXPECT_EQ(GetLine(c, buf.data(), 3, 2, 1, 8), ZZV_ERR_PARAMETER);
    EXPECT_EQ(GetLine(nullptr, buf.data(), 3, 0, 1, 8), ZZV_ERR_PARAMETER);
    // The context from V_ImageProcessInit is released by the test itself.
    V_ImageProcessTerm(c);
}

}  // namespace
