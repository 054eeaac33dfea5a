/* Rectangle helpers; right and bottom are exclusive. A null rectangle is
   empty and contains nothing. */
#include "rudari_internal.h"

namespace {

bool Empty(const RECT *r) { return !r || r->right <= r->left || r->bottom <= r->top; }

}  // namespace

ZZV_API(int32_t) KrnIsRectEmpty(const RECT *rect) { return Empty(rect) ? 1 : 0; }

/* An empty inner lies within any outer. */
ZZV_API(int32_t) KrnRectContainsRect(const RECT *outer, const RECT *inner) {
    if (!outer || !inner) return 0;
    if (Empty(inner)) return 1;
    return inner->left >= outer->left && inner->top >= outer->top && inner->right <= outer->right &&
                   inner->bottom <= outer->bottom
               ? 1
               : 0;
}

/* Empty operands are ignored; non-zero when the union is not empty. */
ZZV_API(int32_t) KrnUnionRect(RECT *result, const RECT *a, const RECT *b) {
    if (!result) return 0;
    RECT u = {0, 0, 0, 0};
    bool ea = Empty(a), eb = Empty(b);
    if (!ea && !eb) {
        u.left = a->left < b->left ? a->left : b->left;
        u.top = a->top < b->top ? a->top : b->top;
        u.right = a->right > b->right ? a->right : b->right;
        u.bottom = a->bottom > b->bottom ? a->bottom : b->bottom;
    } else if (!ea) {
        u = *a;
    } else if (!eb) {
        u = *b;
    }
    *result = u;
    return Empty(&u) ? 0 : 1;
}

ZZV_API(int32_t) KrnSetRectEmpty(RECT *rect) {
    if (!rect) return 0;
    rect->left = rect->top = rect->right = rect->bottom = 0;
    return 1;
}

/* Non-zero when the two share at least one pixel. */
ZZV_API(int32_t) KrnRectsOverlap(const RECT *a, const RECT *b) {
    if (Empty(a) || Empty(b)) return 0;
    return a->left < b->right && b->left < a->right && a->top < b->bottom && b->top < a->bottom ? 1 : 0;
}

ZZV_API(int32_t) KrnPtInRect(const RECT *rect, int32_t x, int32_t y) {
    if (!rect) return 0;
    return x >= rect->left && x < rect->right && y >= rect->top && y < rect->bottom ? 1 : 0;
}

/* Grows (or with negative amounts shrinks) every side. */
ZZV_API(int32_t) KrnInflateRect(RECT *rect, int32_t dx, int32_t dy) {
    if (!rect) return 0;
    rect->left = static_cast<int32_t>(static_cast<int64_t>(rect->left) - dx);
    rect->right = static_cast<int32_t>(static_cast<int64_t>(rect->right) + dx);
    rect->top = static_cast<int32_t>(static_cast<int64_t>(rect->top) - dy);
    rect->bottom = static_cast<int32_t>(static_cast<int64_t>(rect->bottom) + dy);
    return 1;
}
