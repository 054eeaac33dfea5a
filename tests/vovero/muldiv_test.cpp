/* MulDiv and the rectangle helpers. */
#include <gtest/gtest.h>

#include <cstdint>

#include "zzv_test.h"

namespace {

TEST(MulDiv, RoundsHalfAwayFromZeroAndRefusesOverflow) {
    constexpr int32_t kMax = INT32_MAX, kMin = INT32_MIN;
    // The product needs more than 32 bits on the way: 100000 * 100000 / 5 is 2000000000 and fits,
    // while the same product over 3 does not and gives -1. As -1 is also a proper result, for
    // instance of -1 * 1 / 2, a caller can't tell an error from the value alone.
    struct Case {
        int32_t a, b, c, want;
    } cases[] = {
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {1, -1, 2, -1},
        {-1, -1, 2, 1},
        {1, 1, -2, -1},  // ties of 0.5
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, 1, -2, -3},
        {-5, -1, -2, -3},  // ties of 2.5
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-2, 1, 3, -1},
        {7, 100, 9, 78},
        {-7, 100, 9, -78},
        {0, 5, 7, 0},
        {7, 3, 0, -1},
        {0, 0, 0, -1},  // zero divisor
        {kMax, kMax, kMax, kMax},
        {kMin, kMin, kMin, kMin},
        {kMin, 1, 1, kMin},
        {kMax, 2, 1, -1},
        {kMin, -1, 1, -1},
        {100000, 100000, 3, -1},
        {100000, 100000, 5, 2000000000},
        {kMax, kMax, -kMax, -kMax},
        {65536, 65536, 4, 1073741824},
    };
    for (const Case &t : cases) EXPECT_EQ(MulDiv(t.a, t.b, t.c), t.want) << t.a << " * " << t.b << " / " << t.c;
}

TEST(Rect, SetPtInAndInflate) {
    RECT r;
    ASSERT_EQ(SetRect(&r, 2, 3, 6, 8), 1);
    EXPECT_EQ(SetRect(nullptr, 0, 0, 1, 1), 0);
    /* Left and top inclusive, right and bottom exclusive. */
    EXPECT_EQ(PtInRect(&r, POINT{2, 3}), 1);
    EXPECT_EQ(PtInRect(&r, POINT{5, 7}), 1);
    EXPECT_EQ(PtInRect(&r, POINT{6, 7}), 0);
    EXPECT_EQ(PtInRect(&r, POINT{5, 8}), 0);
    EXPECT_EQ(PtInRect(&r, POINT{1, 4}), 0);
    EXPECT_EQ(PtInRect(nullptr, POINT{0, 0}), 0);
    // A positive amount moves both edges outwards and a negative one inwards: left 2 - 1, right 6
    // + 1, top 3 + 2, bottom 8 - 2.
    ASSERT_EQ(InflateRect(&r, 1, -2), 1);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(r.top, 5);
    EXPECT_EQ(r.right, 7);
    EXPECT_EQ(r.bottom, 6);
    SetRect(&r, INT32_MIN + 1, 0, INT32_MAX - 1, 0);
    // Both edges would pass the 32-bit range by 4, and they stop at its limits instead of wrapping
    // round.
    InflateRect(&r, 5, 0);
    EXPECT_EQ(r.left, INT32_MIN);
    EXPECT_EQ(r.right, INT32_MAX);
    EXPECT_EQ(InflateRect(nullptr, 1, 1), 0);
}

}  // namespace
