/* Device contexts: lines in the eight octants, pen widths, colours at each
   drawable depth, FrameRgn on a ring and FrameRect. */
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "zzv_test.h"

namespace {

using Points = std::set<std::pair<int32_t, int32_t>>;

using zt::Fmt;

/* Pixels that are not 0 in a gray bitmap. */
Points Drawn(const zt::Bitmap &bm) {
    // A set makes the comparison independent of the order in which the pixels were drawn.
    Points p;
    for (int32_t y = 0; y < bm.height(); ++y)
        for (int32_t x = 0; x < bm.width(); ++x)
            if (bm.at(x, y)) p.insert({x, y});
    return p;
}

Points Line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width) {
    zt::Bitmap bm(21, 21, zt::Format{});
    // The bitmap is black and the pen white, so Drawn finds just the pixels of this line.
    HDC dc = KrnCreateBitmapDC(bm.get());
    EXPECT_NE(dc, nullptr);
    HPEN pen = KrnCreatePen(0, width, 0xFFFFFF);
    HGDIOBJ old = W32_SelectObject(dc, pen);
    // A new device context already holds the black stock pen, and selecting another object returns
    // the one it replaces.
    EXPECT_EQ(old, W32_GetStockObject(W32_BLACK_PEN));
    EXPECT_EQ(W32_MoveToEx(dc, x0, y0, nullptr), 1);
    EXPECT_EQ(W32_LineTo(dc, x1, y1), 1);
    POINT at{0, 0};
    // MoveToEx stores the position it replaces in its last argument, which is how the end of the
    // line is read back here.
    W32_MoveToEx(dc, 0, 0, &at);  // LineTo moved the current position to the end
    EXPECT_EQ(at.x, x1);
    EXPECT_EQ(at.y, y1);
    // The former pen goes back in before this one is deleted, so the device context is not left
    // with a deleted pen.
    EXPECT_EQ(W32_SelectObject(dc, old), pen);
    EXPECT_EQ(KrnDeleteObject(pen), 1);
    EXPECT_EQ(KrnDeleteBitmapDC(dc), 1);
    return Drawn(bm);
}

TEST(Drawing, LinesInEightOctantsLeaveOutTheEndPoint) {
    zt::LeakCheck leaks;
    /* The digital lines to (5, 2) and (2, 5); the other octants mirror them. */
    const std::pair<int32_t, int32_t> xMajor[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}};
    // The minor coordinate is rounded to nearest: towards (5, 2) it is 0.4, 0.8, 1.2 and 1.6 at
    // steps 1 to 4, giving 0, 1, 1, 2. The steep list is the same line with the axes swapped.
    const std::pair<int32_t, int32_t> yMajor[] = {{0, 0}, {0, 1}, {1, 2}, {1, 3}, {2, 4}};
    for (int32_t sx : {1, -1})
        for (int32_t sy : {1, -1})
            for (bool steep : {false, true}) {
                int32_t ex = steep ? 2 : 5, ey = steep ? 5 : 2;
                Points want;
                // The signs mirror the list around (10, 10). The longest reach is 5, so the lines
                // stay inside the 21 x 21 bitmap and clipping plays no part.
                for (auto [x, y] : steep ? yMajor : xMajor) want.insert({10 + sx * x, 10 + sy * y});
                EXPECT_EQ(Line(10, 10, 10 + sx * ex, 10 + sy * ey, 1), want)
                    << "to (" << sx * ex << ", " << sy * ey << ")";
            }
    EXPECT_EQ(Line(3, 3, 6, 6, 1), (Points{{3, 3}, {4, 4}, {5, 5}}));
    EXPECT_EQ(Line(3, 7, 0, 7, 1), (Points{{3, 7}, {2, 7}, {1, 7}}));
    // Start and end coincide, and as the end point is left out nothing is drawn.
    EXPECT_EQ(Line(3, 7, 3, 7, 1), Points{});
    /* Clipped to the bitmap: only the visible part is drawn. */
    EXPECT_EQ(Line(-2, 0, 3, 0, 1), (Points{{0, 0}, {1, 0}, {2, 0}}));
    EXPECT_NO_LEAKS(leaks);
}

TEST(Drawing, WidthTwoAddsTheNeighbourAcrossTheLine) {
    /* x-major: the pixel below; y-major: the pixel to the right. */
    EXPECT_EQ(Line(0, 0, 3, 1, 2), (Points{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 1}, {2, 2}}));
    // The line runs upwards over rows 5, 4 and 3 and leaves out row 2; the second pixel is still
    // on the right, so the side does not depend on the direction.
    EXPECT_EQ(Line(5, 5, 5, 2, 2), (Points{{5, 5}, {6, 5}, {5, 4}, {6, 4}, {5, 3}, {6, 3}}));
}

TEST(Drawing, ColoursAtEachDepth) {
    struct Case {
        // Colours hold red in the low byte: 0x3020FF is red 0xFF, green 0x20 and blue 0x30, so the
        // first byte stored shows the byte order. For pure red the gray g with the least squared
        // distance (255 - g)² + 2g² is 85, which explains the ramp result, while the other 8-bit
        // order uses a weighted sum.
        int32_t bits, order;
        uint32_t colour;
        int32_t want;  // stored value (index, intensity or first byte)
    } cases[] = {
        {1, 1, 0xFFFFFF, 1},     {1, 1, 0x000000, 0},     {1, 1, 0x202020, 0},  // nearest of black and white
        {8, 2, 0x0000FF, 64},                                                   // (2 * 255 + 4) >> 3
        {8, 1, 0x0000FF, 85},                                                   // nearest gray of the ramp
        {4, 1, 0xFFFFFF, 15},    {24, 1, 0x3020FF, 0x30}, {24, 0, 0x3020FF, 0xFF},
        {24, 5, 0x3020FF, 0x20}, {32, 1, 0x3020FF, 0x30},
    };
    for (const Case &c : cases) {
        // The checks on the neighbours rely on the new bitmap starting out as zeros.
        zt::Bitmap bm(4, 3, Fmt(c.bits, c.order));
        HDC dc = KrnCreateBitmapDC(bm.get());
        ASSERT_NE(dc, nullptr) << c.bits;
        HPEN pen = KrnCreatePen(0, 1, c.colour);
        W32_SelectObject(dc, pen);
        W32_MoveToEx(dc, 1, 1, nullptr);
        // This covers columns 1 and 2 of row 1; column 3 is the end point and has to stay 0, as
        // checked below for the lower depths.
        W32_LineTo(dc, 3, 1);
        KrnDeleteBitmapDC(dc);
        KrnDeleteObject(pen);
        std::vector<uint8_t> raw = bm.raw();
        int32_t line = bm->BytesPerLine, got;
        // From 24 bits on the first byte of pixel (1, 1) is read directly: one row plus one pixel
        // into the data, which is BytesPerLine + 3 at 24 bits.
        if (c.bits >= 24)
            got = raw[static_cast<size_t>(line) + static_cast<size_t>(c.bits / 8)];
        else
            got = bm.at(1, 1);
        EXPECT_EQ(got, c.want) << c.bits << "/" << c.order << " colour " << std::hex << c.colour;
        EXPECT_EQ(bm.at(0, 1, 0), 0);  // neighbours untouched
        EXPECT_EQ(bm.at(1, 0, 0), 0);
        if (c.bits < 24) EXPECT_EQ(bm.at(2, 1), c.want);
        if (c.bits < 24) EXPECT_EQ(bm.at(3, 1), 0);
    }
}

TEST(Drawing, PensDcsAndStockObjects) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap bm(6, 6, zt::Format{});
        // On a white ground a black line shows up as 0 and an untouched pixel as 255.
        KrnFillBitmap(bm.get(), 0xFFFFFF);
        HDC dc = KrnCreateBitmapDC(bm.get());
        /* The default pen is the black stock pen. */
        W32_MoveToEx(dc, 0, 0, nullptr);
        W32_LineTo(dc, 2, 0);
        EXPECT_EQ(bm.at(0, 0), 0);
        // Column 2 is the end point of the line and stays white.
        EXPECT_EQ(bm.at(2, 0), 255);
        /* A pen deleted while selected draws as the black pen. */
        HPEN gray = KrnCreatePen(0, 1, 0x808080);
        W32_SelectObject(dc, gray);
        W32_MoveToEx(dc, 0, 1, nullptr);
        W32_LineTo(dc, 1, 1);
        EXPECT_EQ(bm.at(0, 1), 128);
        KrnDeleteObject(gray);
        W32_MoveToEx(dc, 0, 2, nullptr);
        EXPECT_EQ(W32_LineTo(dc, 1, 2), 1);
        EXPECT_EQ(bm.at(0, 2), 0);
        // The address of a C++ object is not a handle of the library; selecting it gives null.
        EXPECT_EQ(W32_SelectObject(dc, reinterpret_cast<HGDIOBJ>(&bm)), nullptr);
        EXPECT_EQ(KrnDeleteObject(dc), 0);  // device contexts have their own delete
        EXPECT_EQ(KrnDeleteBitmapDC(dc), 1);
        // The second delete reports an error, and the stale handle makes LineTo and MoveToEx
        // return 0 as well.
        EXPECT_EQ(KrnDeleteBitmapDC(dc), ZZV_ERR_PARAMETER);
        EXPECT_EQ(W32_LineTo(dc, 3, 3), 0);
        EXPECT_EQ(W32_MoveToEx(dc, 3, 3, nullptr), 0);
        // A width of 3 and a style of 1 are both refused with a null handle; the tests draw with
        // style 0 and widths 1 and 2.
        EXPECT_EQ(KrnCreatePen(0, 3, 0), nullptr);
        EXPECT_EQ(KrnCreatePen(1, 1, 0), nullptr);
        EXPECT_EQ(KrnCreateBitmapDC(nullptr), nullptr);
        zt::Bitmap deep(4, 4, Fmt(16, 2));
        EXPECT_EQ(KrnCreateBitmapDC(deep.get()), nullptr);
    }
    // The block has ended, so its bitmaps are destroyed before the leaks are counted.
    EXPECT_NO_LEAKS(leaks);
}

/* Reference inner frame: region pixels with a pixel outside within w columns
   or h rows. */
std::vector<uint8_t> Frame(const std::vector<uint8_t> &m, int32_t W, int32_t H, int32_t w, int32_t h) {
    // Positions beyond the mask count as outside, so a region that touches the edge of the mask
    // has a frame there too.
    auto in = [&](int32_t x, int32_t y) {
        return x >= 0 && y >= 0 && x < W && y < H && m[static_cast<size_t>(y) * W + x];
    };
    std::vector<uint8_t> f(m.size(), 0);
    for (int32_t y = 0; y < H; ++y)
        for (int32_t x = 0; x < W; ++x) {
            if (!in(x, y)) continue;
            bool edge = false;
            // Only the pixel's own row and column are searched, so one whose sole outside
            // neighbour is diagonal is not part of the frame. With w = 0 this loop sees just the
            // pixel itself and left and right edges add nothing.
            for (int32_t i = -w; i <= w; ++i) edge = edge || !in(x + i, y);
            for (int32_t j = -h; j <= h; ++j) edge = edge || !in(x, y + j);
            f[static_cast<size_t>(y) * W + x] = edge;
        }
    return f;
}

TEST(Drawing, FrameRgnPaintsTheInnerFrameOfARing) {
    zt::LeakCheck leaks;
    constexpr int32_t W = 18, H = 16;
    std::vector<uint8_t> ring(W * H, 0);
    for (int32_t y = 2; y < 13; ++y)
        for (int32_t x = 2; x < 15; ++x) ring[static_cast<size_t>(y) * W + x] = !(x >= 6 && x < 10 && y >= 6 && y < 9);
    // These are the same rectangles as in the mask above: columns 2 to 14 and rows 2 to 12, less a
    // hole of 4 x 3 pixels.
    HRGN outer = KrnCreateRectRgn(2, 2, 15, 13), hole = KrnCreateRectRgn(6, 6, 10, 9);
    ASSERT_EQ(W32_CombineRgn(outer, outer, hole, RGN_DIFF), W32_COMPLEXREGION);
    HBRUSH white = KrnCreateSolidBrush(0xFFFFFF);
    // With h = 3 the four rows between the top edge and the hole are painted whole, as rows 2 to 4
    // are near the edge and rows 3 to 5 near the hole. The pair {0, 1} leaves only the horizontal
    // edges.
    for (auto [w, h] : {std::pair{1, 1}, {2, 1}, {1, 3}, {0, 1}}) {
        zt::Bitmap bm(W, H, zt::Format{});
        HDC dc = KrnCreateBitmapDC(bm.get());
        ASSERT_EQ(W32_FrameRgn(dc, outer, white, w, h), 1);
        KrnDeleteBitmapDC(dc);
        std::vector<uint8_t> got(W * H);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) got[static_cast<size_t>(y) * W + x] = bm.at(x, y) == 255;
        EXPECT_EQ(got, Frame(ring, W, H, w, h)) << "frame " << w << " x " << h;
    }
    {
        zt::Bitmap bm(4, 4, zt::Format{});
        HDC dc = KrnCreateBitmapDC(bm.get());
        EXPECT_EQ(W32_FrameRgn(dc, hole, white, -1, 1), 0);
        EXPECT_EQ(W32_FrameRgn(dc, hole, outer, 1, 1), 0);  // a region is no brush
        KrnDeleteBitmapDC(dc);
    }
    KrnDeleteObject(outer);
    KrnDeleteObject(hole);
    KrnDeleteObject(white);
    EXPECT_NO_LEAKS(leaks);
}

TEST(Drawing, FrameRectPaintsTheBorderInsideTheRectangle) {
    zt::Bitmap bm(8, 6, zt::Format{});
    HDC dc = KrnCreateBitmapDC(bm.get());
    HBRUSH brush = KrnCreateSolidBrush(0xFFFFFF);
    // Right and bottom are exclusive, so the border lies on columns 1 and 4 and rows 1 and 3.
    RECT r{1, 1, 5, 4};
    ASSERT_EQ(W32_FrameRect(dc, &r, brush), 1);
    Points want;
    for (int32_t x = 1; x < 5; ++x) want.insert({x, 1}), want.insert({x, 3});
    want.insert({1, 2});
    want.insert({4, 2});
    EXPECT_EQ(Drawn(bm), want);
    /* Reaching past the bitmap: the visible part of the border only. */
    RECT big{-1, -1, 9, 7};
    KrnFillBitmap(bm.get(), 0);
    ASSERT_EQ(W32_FrameRect(dc, &big, brush), 1);
    // This border would lie on columns -1 and 8 and rows -1 and 6, each just outside the 8 x 6
    // bitmap. Had the rectangle been clipped first, a frame would appear along the bitmap's edge.
    EXPECT_TRUE(Drawn(bm).empty());
    RECT empty{3, 3, 3, 5};
    // A rectangle without width succeeds and paints nothing, unlike a null pointer, which returns
    // 0.
    EXPECT_EQ(W32_FrameRect(dc, &empty, brush), 1);
    EXPECT_TRUE(Drawn(bm).empty());
    EXPECT_EQ(W32_FrameRect(dc, nullptr, brush), 0);
    KrnDeleteBitmapDC(dc);
    KrnDeleteObject(brush);
}

}  // namespace
