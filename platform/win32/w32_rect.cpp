/* MulDiv and the rectangle helpers of the Windows-call stand-in. */
#include <stdint.h>

#include <limits>

#include "w32_internal.h"

namespace {

int32_t Saturate(int64_t v) {
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

}  // namespace

/* number * numerator / denominator with a 64-bit product, rounded half away
   from zero; -1 for a zero denominator or a result outside 32 bits. */
ZZV_API(int32_t) W32_MulDiv(int32_t number, int32_t numerator, int32_t denominator) {
    if (denominator == 0) return -1;
    int64_t p = static_cast<int64_t>(number) * numerator;
    bool negative = (p < 0) != (denominator < 0);
    uint64_t up = p < 0 ? static_cast<uint64_t>(-(p + 1)) + 1 : static_cast<uint64_t>(p);
    uint64_t ud = denominator < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(denominator))
                                  : static_cast<uint64_t>(denominator);
    uint64_t q = (up + ud / 2) / ud;
    if (negative) {
        if (q > uint64_t{1} << 31) return -1;
        return static_cast<int32_t>(-static_cast<int64_t>(q));
    }
    if (q > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return -1;
    return static_cast<int32_t>(q);
}

ZZV_API(int32_t) W32_SetRect(RECT *rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!rect) return 0;
    *rect = RECT{left, top, right, bottom};
    return 1;
}

/* Right and bottom are exclusive. */
ZZV_API(int32_t) W32_PtInRect(const RECT *rect, POINT point) {
    if (!rect) return 0;
    return point.x >= rect->left && point.x < rect->right && point.y >= rect->top && point.y < rect->bottom ? 1 : 0;
}

/* Edges that would leave the 32-bit range stop at its limits. */
ZZV_API(int32_t) W32_InflateRect(RECT *rect, int32_t dx, int32_t dy) {
    if (!rect) return 0;
    rect->left = Saturate(int64_t{rect->left} - dx);
    rect->top = Saturate(int64_t{rect->top} - dy);
    rect->right = Saturate(int64_t{rect->right} + dx);
    rect->bottom = Saturate(int64_t{rect->bottom} + dy);
    return 1;
}
