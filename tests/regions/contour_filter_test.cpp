/* The contour filter: the step example of type 0, the gradient stage
   against a plain 5 x 5 correlation, type 1's single chain, the pen rules
   of types 2 to 4, refusals, regions, progress and faults. */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "zuzivozod/regions.h"
#include "zzv_test.h"

namespace {

// Builds a 20 x 20 picture with columns 0 to 9 at 0 and columns 10 to 19 at 200, so there is one
// vertical edge between columns 9 and 10. Most tests below start from it.
zt::Bitmap Step(const zt::Format &f = zt::Fmt(8, 2)) {
    zt::Bitmap b(20, 20, f);
    std::vector<int32_t> img(400);
    for (int32_t y = 0; y < 20; ++y)
        for (int32_t x = 0; x < 20; ++x) img[static_cast<size_t>(y) * 20 + x] = x >= 10 ? 200 : 0;
    // A 24-bit bitmap takes three samples per pixel, so each gray value is repeated and 400 values
    // become 1200.
    if (f.bits == 24) {
        std::vector<int32_t> c;
        for (int32_t v : img) c.insert(c.end(), {v, v, v});
        img = c;
    }
    b.write(img);
    return b;
}

// The expected type 0 picture for Step: a line down column 10 from row 2 to row 16, ending one
// pixel to the left at (9, 17). Rows 0, 1, 18 and 19 stay empty because the 5 x 5 masks do not fit
// there.
std::vector<int32_t> StepResult() {
    std::vector<int32_t> want(400, 0);
    for (int32_t y = 2; y <= 16; ++y) want[static_cast<size_t>(y) * 20 + 10] = 255;
    want[17 * 20 + 9] = 255;
    return want;
}

TEST(ContourFilter, StepExampleType0OnGrayOrderAndPalette) {
    zt::LeakCheck leaks;
    for (const auto &f : {zt::Fmt(8, 2), zt::Fmt(8, 0), zt::Fmt(24, 1)}) {
        zt::Bitmap b = Step(f);
        zt::StatusRecorder rec;
        ASSERT_EQ(V_IntContourFilterBitmap(b.get(), 100, 10, 0, 0, 0), 1);
        // The result is 8-bit whatever the input was, so one expected picture serves the 24-bit
        // source too.
        EXPECT_EQ(b->BitsPerPixel, 8);
        EXPECT_EQ(b.read(), StepResult());
        /* Stages 1-20, 21-40, 41-60, 61-80, thinning 81-100, the write-back
           81-100 again, then the final 100. */
        const std::vector<int32_t> &p = rec.percents();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p.front(), 1);
        EXPECT_EQ(p.back(), 100);
        int drops = 0;
        // Progress may fall once only, where the write-back starts again at 81 after thinning.
        for (size_t i = 1; i < p.size(); ++i)
            if (p[i] < p[i - 1]) {
                ++drops;
                EXPECT_EQ(p[i], 81);
            }
        EXPECT_EQ(drops, 1);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(ContourFilter, SmallOrConstantGivesZerosAndNoChains) {
    // Side 4 is too small for a 5 x 5 mask to fit anywhere; side 12 has room but a constant 77, so
    // its gradients are all zero.
    for (int32_t side : {4, 12}) {
        zt::Bitmap b(side, side, zt::Fmt(8, 2));
        b.write(std::vector<int32_t>(static_cast<size_t>(side) * side, side == 4 ? 0 : 77));
        ASSERT_EQ(V_IntContourFilterBitmap(b.get(), 10, 10, 0, 0, 0), 1);
        EXPECT_EQ(b.read(), std::vector<int32_t>(static_cast<size_t>(side) * side, 0));
        zt::Bitmap c(side, side, zt::Fmt(24, 1));
        c.randomize(1);
        c.write(std::vector<int32_t>(static_cast<size_t>(side) * side * 3, 90));
        // With no chain to draw, the bitmap keeps its 24 bits, which is why the same one can serve
        // all four types in turn.
        for (int32_t type = 1; type <= 4; ++type) {
            ASSERT_EQ(V_IntContourFilterBitmap(c.get(), 10, 10, 0, type, 0), 1);
            EXPECT_EQ(c->BitsPerPixel, 24);
        }
    }
}

TEST(ContourFilter, Type1DrawsTheChainBlackOnWhite) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap b = Step();
        ASSERT_EQ(V_IntContourFilterBitmap(b.get(), 100, 10, 0, 1, 0), 1);
        ASSERT_EQ(b->BitsPerPixel, 1);
        /* Black is index 1 in the {white, black} palette; the chain's first
           point (10, 2) is not drawn. */
        RGBQUAD pal[2];
        ASSERT_GT(KrnGetBitmapColors(b.get(), 0, 2, pal), 0);
        std::vector<int32_t> want(400, 0);
        for (int32_t y = 3; y <= 16; ++y) want[static_cast<size_t>(y) * 20 + 10] = 1;
        want[17 * 20 + 9] = 1;
        std::vector<int32_t> got = b.read();
        // Pixels are turned from palette indexes into 1 for black and 0 for the rest, so the
        // comparison does not depend on the order of the palette entries.
        for (auto &v : got) v = pal[v].rgbRed == 0 ? 1 : 0;
        EXPECT_EQ(got, want);
    }
    EXPECT_NO_LEAKS(leaks);
}

/* Colours of a drawn 8-bit bitmap per pixel, 0x00BBGGRR. */
std::vector<uint32_t> Colours(const zt::Bitmap &b) {
    RGBQUAD pal[256];
    KrnGetBitmapColors(b.get(), 0, 256, pal);
    std::vector<uint32_t> c;
    // Red goes into the low byte, so pure red reads 0x0000FF and pure blue 0xFF0000.
    for (int32_t v : b.read()) c.push_back(pal[v].rgbRed | (pal[v].rgbGreen << 8) | (pal[v].rgbBlue << 16));
    return c;
}

TEST(ContourFilter, PenRulesOfTypes2To4) {
    /* Seven vertical steps: seven chains, one per edge. */
    zt::Bitmap src(60, 16, zt::Fmt(8, 2));
    // Bars eight pixels wide alternate between 0 and 220. The edges lie at x = 8, 16, 24, 32, 40,
    // 48 and 56.
    std::vector<int32_t> img(960);
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 60; ++x) img[static_cast<size_t>(y) * 60 + x] = ((x / 8) % 2) ? 220 : 0;
    for (int32_t type = 2; type <= 4; ++type) {
        SCOPED_TRACE(type);
        zt::Bitmap b(60, 16, zt::Fmt(8, 2));
        b.write(img);
        ASSERT_EQ(V_IntContourFilterBitmap(b.get(), 60, 10, 3, type, 0), 1);
        ASSERT_EQ(b->BitsPerPixel, 8);
        const std::vector<uint32_t> c = Colours(b);
        // Only the set of colours matters here, not where each one was drawn.
        std::set<uint32_t> seen(c.begin(), c.end());
        if (type == 2) {
            EXPECT_TRUE(seen.count(0) && seen.count(0x333333) && seen.count(0xFFFFFF));
        } else if (type == 3) {
            EXPECT_TRUE(seen.count(0xFFFFFF) && seen.count(0x0000FF) && seen.count(0x00FF00) && seen.count(0xFF0000));
        } else {
            EXPECT_TRUE(seen.count(0xFFFFFF) && seen.count(0x0000FF));
            // Type 4 may use white and three shades each of red, green and blue: 255, 230 and 205.
            // Red has to appear, while green and blue are merely allowed.
            for (uint32_t v : seen)
                EXPECT_TRUE(v == 0xFFFFFF || v == 0x0000FF || v == 0x0000E6 || v == 0x0000CD || v == 0x00FF00 ||
                            v == 0x00E600 || v == 0x00CD00 || v == 0xFF0000 || v == 0xE60000 || v == 0xCD0000)
                    << std::hex << v;
        }
    }
}

TEST(ContourFilter, Refusals) {
    zt::Bitmap b = Step();
    const std::vector<int32_t> before = b.read();
    // A nonzero last argument is refused before the bitmap is looked at, so this null bitmap gives
    // the parameter error and the next one the bitmap error.
    EXPECT_EQ(V_IntContourFilterBitmap(nullptr, 100, 10, 0, 0, 1), ZZV_ERR_PARAMETER);
    EXPECT_EQ(V_IntContourFilterBitmap(nullptr, 100, 10, 0, 0, 0), ZZV_ERR_INVALID_BITMAP);
    // Values just outside the limits, one per row. 0x10064 has 100 in its low 16 bits, so it would
    // pass if the threshold were cut to 16 bits before the check.
    const struct {
        uint32_t t, d;
        int32_t e, type;
    } bad[] = {{100, 10, 256, 4}, {100, 10, -1, 4}, {100, 0, 0, 0},   {100, 65, 0, 0},    {0, 10, 0, 0},
               {255, 10, 0, 0},   {100, 10, 0, 5},  {100, 10, 0, -1}, {0x10064, 10, 0, 0}};
    for (const auto &c : bad) EXPECT_EQ(V_IntContourFilterBitmap(b.get(), c.t, c.d, c.e, c.type, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(b.read(), before);
    EXPECT_EQ(V_IntContourFilterBitmap(b.get(), 100, 10, 256, 0, 0), 1); /* maximumError only for type 4 */
}

TEST(ContourFilter, RegionKeepsFormatAndOutside) {
    for (int32_t type = 0; type <= 4; ++type) {
        SCOPED_TRACE(type);
        zt::Bitmap b = Step(zt::Fmt(24, 1));
        // The region covers columns 5 to 14 and rows 0 to 11, so part of the edge at column 10
        // lies outside it and must stay as it was.
        b.setRegionRect(5, 0, 15, 12);
        const std::vector<int32_t> before = b.read();
        ASSERT_EQ(V_IntContourFilterBitmap(b.get(), 100, 10, 2, type, 0), 1);
        EXPECT_EQ(b->BitsPerPixel, 24);
        const std::vector<int32_t> got = b.read();
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 20; ++x)
                if (!b.inRegion(x, y))
                    for (int c = 0; c < 3; ++c)
                        EXPECT_EQ(got[(static_cast<size_t>(y) * 20 + x) * 3 + c],
                                  before[(static_cast<size_t>(y) * 20 + x) * 3 + c]);
        // Pixel (10, 5) lies inside the region and on the expected line, which shows that the
        // filter did work there.
        if (type == 0) EXPECT_EQ(got[(5 * 20 + 10) * 3], 255);
    }
}

TEST(ContourFilter, SixteenBitRangeScanAndSigned) {
    zt::Bitmap b(20, 20, zt::Fmt(16, 2));
    std::vector<int32_t> img(400);
    // The two values are 16 and 4080, which together use bits 4 to 11. These are the LowBit and
    // HighBit expected on r further down.
    for (int32_t i = 0; i < 400; ++i) img[static_cast<size_t>(i)] = (i % 20) >= 10 ? 0x0FF0 : 0x0010;
    b.write(img);
    ASSERT_EQ(V_IntContourFilterBitmap(b.get(), 100, 10, 0, 1, 0), 1);
    EXPECT_EQ(b->BitsPerPixel, 1);
    zt::Bitmap s(20, 20, zt::Fmt(16, 2));
    s.write(img);
    ASSERT_EQ(V_IntContourFilterBitmap(s.get(), 100, 10, 0, 3, 0), 1);
    zt::Bitmap r(20, 20, zt::Fmt(16, 2));
    r.write(img);
    r.setRegionRect(0, 0, 20, 20);
    ASSERT_EQ(V_IntContourFilterBitmap(r.get(), 100, 10, 0, 0, 0), 1);
    EXPECT_EQ(r->LowBit, 4);
    EXPECT_EQ(r->HighBit, 11);
    zt::Bitmap sg(20, 20, zt::Fmt(16, 2).withSigned());
    ASSERT_EQ(V_IntContourFilterBitmap(sg.get(), 100, 10, 0, 0, 0), 1);
    EXPECT_EQ(sg->Flags & ZZV_FLAG_SIGNED, 0u);
}

TEST(ContourFilter, FaultsAndCancelsLeaveTheBitmap) {
    for (int32_t type : {0, 1, 4}) {
        SCOPED_TRACE(type);
        zt::LeakCheck leaks;
        // Makes the k-th allocation fail, for growing k, until a call gets through. Each failed
        // call must report the memory error and leave depth and pixels as they were.
        for (int32_t k = 1; k < 40; ++k) {
            zt::Bitmap b = Step();
            const std::vector<int32_t> before = b.read();
            int32_t r;
            {
                // The failure is confined to this block, so the reads below can allocate normally.
                zt::FailAllocation fail(k);
                r = V_IntContourFilterBitmap(b.get(), 100, 10, 2, type, 0);
            }
            if (r == 1) break;
            EXPECT_EQ(r, ZZV_ERR_NO_MEMORY) << k;
            EXPECT_EQ(b->BitsPerPixel, 8) << k;
            EXPECT_EQ(b.read(), before) << k;
        }
        // Tries a cancel at callback 1, 8, 15 and so on. A return of 1 means that the work ended
        // before the chosen callback came.
        for (int32_t at = 1; at < 200; at += 7) {
            zt::Bitmap b = Step();
            const std::vector<int32_t> before = b.read();
            zt::StatusRecorder rec(at, -4);
            const int32_t r = V_IntContourFilterBitmap(b.get(), 100, 10, 2, type, 0);
            if (r == 1) break;
            EXPECT_EQ(r, -4);
            /* A cancel at the final 100 % comes after the work is done. */
            if (rec.percents().back() < 100) EXPECT_EQ(b.read(), before);
            // The caller's callback must still be installed after a cancelled call.
            void *user = nullptr;
            EXPECT_NE(KrnGetStatusCallback(&user), nullptr);
        }
        EXPECT_NO_LEAKS(leaks);
    }
}

}  // namespace
