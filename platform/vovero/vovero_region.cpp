/* The region attached to a bitmap: queries, the Set calls with their combine
   modes, offsets and the transform record.

   The region object itself lives in the kernel's Windows-call stand-in (the
   bitmap's KrnRegion slot, W32_GetBitmapRgn/W32_SetBitmapRgn); this file only
   combines regions through the exported region calls, so that a real display
   library could take its place.

   Transform record: the four scale fields must be 1 (-13 otherwise); the view
   perspective is recorded by the caller and not applied (regions are in
   stored coordinates); the offsets are added to the region's coordinates
   both when it is set and when it is read (DisGetBitmapRgnHandle,
   DisGetBitmapRgnBounds), so that a region read with (-dx, -dy) from a
   bitmap it was set on with (dx, dy) comes back where it was. */
#include <stdint.h>

#include "vovero.h"
#include "win32.h"

namespace vovero {

/* Descriptor checks of the region calls: -2 for null or a bitmap without
   geometry, -789 for a bad StructSize. Pixels are not needed. */
int32_t CheckGeometry(const BitmapHandle *b) {
    if (!b) return ZZV_ERR_INVALID_BITMAP;
    if (b->StructSize != ZZV_BITMAP_SIZE && b->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (b->Width <= 0 || b->Height <= 0) return ZZV_ERR_INVALID_BITMAP;
    return ZZV_SUCCESS;
}

int32_t CheckTransform(const DisRgnTransform *t) {
    if (!t) return ZZV_SUCCESS;
    if (t->ScaleXNum != 1 || t->ScaleXDen != 1 || t->ScaleYNum != 1 || t->ScaleYDen != 1) return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

/* Moves g by the transform's offsets. A region moved out of the 32-bit
   plane would lie outside every bitmap anyway: it is emptied. */
bool Move(HRGN g, const DisRgnTransform *t) {
    if (!t || (t->OffsetX == 0 && t->OffsetY == 0)) return true;
    if (W32_OffsetRgn(g, t->OffsetX, t->OffsetY) != W32_REGION_ERROR) return true;
    return W32_CombineRgn(g, g, g, RGN_XOR) != W32_REGION_ERROR;
}

/* Combines the given region g (owned here, consumed) with the bitmap's
   region by mode and stores the result as the bitmap's region. */
int32_t ApplyRegion(BitmapHandle *b, HRGN g, int32_t mode) {
    if (!g) return ZZV_ERR_NO_MEMORY;
    int32_t r = W32_ClipRgn(g, b->Width, b->Height);
    if (r != ZZV_SUCCESS) {
        KrnDeleteObject(g);
        return r;
    }
    HRGN cur = W32_GetBitmapRgn(b);
    int32_t type = 1;
    switch (mode) {
    case 0:
        if (cur) type = W32_CombineRgn(g, cur, g, RGN_AND);
        break;
    case 1: break;
    case 2:
        if (cur) type = W32_CombineRgn(g, g, cur, RGN_DIFF);
        break;
    case 3: type = cur ? W32_CombineRgn(g, cur, g, RGN_DIFF) : W32_CombineRgn(g, g, g, RGN_XOR); break;
    case 4:
        if (cur) type = W32_CombineRgn(g, cur, g, RGN_OR);
        break;
    case 5:
        if (cur) type = W32_CombineRgn(g, cur, g, RGN_XOR);
        break;
    default: {
        HRGN all = KrnCreateRectRgn(0, 0, b->Width, b->Height);
        if (!all) {
            KrnDeleteObject(g);
            return ZZV_ERR_NO_MEMORY;
        }
        type = W32_CombineRgn(g, all, g, RGN_DIFF);
        KrnDeleteObject(all);
        break;
    }
    }
    if (type == W32_REGION_ERROR) {
        KrnDeleteObject(g);
        return ZZV_ERR_NO_MEMORY;
    }
    /* The slot takes the region over; an empty one removes the region. */
    r = W32_SetBitmapRgn(b, g);
    if (r != ZZV_SUCCESS) KrnDeleteObject(g);
    return r;
}

}  // namespace vovero

using vovero::CheckGeometry;
using vovero::CheckTransform;

ZZV_API(int32_t) DisBitmapHasRgn(const BitmapHandle *bitmap) { return W32_GetBitmapRgn(bitmap) ? 1 : 0; }

/* Without a region: the whole bitmap (moved by the transform like a region). */
ZZV_API(int32_t) DisGetBitmapRgnBounds(const BitmapHandle *bitmap, const DisRgnTransform *transform, RECT *rect) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!rect) return ZZV_ERR_PARAMETER;
    if ((r = CheckTransform(transform)) != ZZV_SUCCESS) return r;
    RECT box{0, 0, bitmap->Width, bitmap->Height};
    HRGN cur = W32_GetBitmapRgn(bitmap);
    if (cur) W32_GetRgnBox(cur, &box);
    if (transform) {
        int64_t dx = transform->OffsetX, dy = transform->OffsetY;
        if (box.left + dx < INT32_MIN || box.right + dx > INT32_MAX || box.top + dy < INT32_MIN ||
            box.bottom + dy > INT32_MAX)
            return ZZV_ERR_PARAMETER;
        box = RECT{static_cast<int32_t>(box.left + dx), static_cast<int32_t>(box.top + dy),
                   static_cast<int32_t>(box.right + dx), static_cast<int32_t>(box.bottom + dy)};
    }
    *rect = box;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) DisGetBitmapRgnRow(const BitmapHandle *bitmap, int32_t row, uint32_t *runs, uint32_t *count) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!count) return ZZV_ERR_PARAMETER;
    *count = 0;
    if (row < 0 || row >= bitmap->Height) return ZZV_SUCCESS;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    if (cur) return W32_GetRgnRow(cur, row, runs, count);
    *count = 2;
    if (runs) {
        runs[0] = 0;
        runs[1] = static_cast<uint32_t>(bitmap->Width);
    }
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) DisGetBitmapRgnMaxRowRuns(const BitmapHandle *bitmap, uint32_t *count) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!count) return ZZV_ERR_PARAMETER;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    if (cur) return W32_GetRgnMaxRowEntries(cur, count);
    *count = 2;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) DisGetBitmapRgnHandle(const BitmapHandle *bitmap, const DisRgnTransform *transform, HRGN *region) {
    if (region) *region = nullptr;
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!region) return ZZV_ERR_PARAMETER;
    if ((r = CheckTransform(transform)) != ZZV_SUCCESS) return r;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    HRGN copy = cur ? W32_CopyRgn(cur) : KrnCreateRectRgn(0, 0, 0, 0);
    if (!copy) return ZZV_ERR_NO_MEMORY;
    if (!vovero::Move(copy, transform)) {
        KrnDeleteObject(copy);
        return ZZV_ERR_NO_MEMORY;
    }
    *region = copy;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) DisSetBitmapRgnHandle(BitmapHandle *bitmap, const DisRgnTransform *transform, HRGN region,
                                       int32_t mode) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (mode < 0 || mode > 6) return ZZV_ERR_PARAMETER;
    if ((r = CheckTransform(transform)) != ZZV_SUCCESS) return r;
    RECT box;
    if (W32_GetRgnBox(region, &box) == W32_REGION_ERROR) return ZZV_ERR_PARAMETER;
    /* The copy becomes the bitmap's region storage; it is not counted by the
       fault hook, so that putting a saved region back (mode 1) cannot fail
       through an injected fault. */
    HRGN g = W32_CopyRgnUncounted(region);
    if (!g) return ZZV_ERR_NO_MEMORY;
    if (!vovero::Move(g, transform)) {
        KrnDeleteObject(g);
        return ZZV_ERR_NO_MEMORY;
    }
    return vovero::ApplyRegion(bitmap, g, mode);
}

/* The rectangle is normalised (left/right and top/bottom swapped when
   reversed), as KrnCreateRectRgn does. */
ZZV_API(int32_t) DisSetBitmapRgnRect(BitmapHandle *bitmap, const DisRgnTransform *transform, const RECT *rect,
                                     int32_t mode) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!rect || mode < 0 || mode > 6) return ZZV_ERR_PARAMETER;
    if ((r = CheckTransform(transform)) != ZZV_SUCCESS) return r;
    HRGN g = KrnCreateRectRgn(rect->left, rect->top, rect->right, rect->bottom);
    if (!g) return ZZV_ERR_NO_MEMORY;
    if (!vovero::Move(g, transform)) {
        KrnDeleteObject(g);
        return ZZV_ERR_NO_MEMORY;
    }
    return vovero::ApplyRegion(bitmap, g, mode);
}

ZZV_API(int32_t) DisFreeBitmapRgn(BitmapHandle *bitmap) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    return W32_SetBitmapRgn(bitmap, nullptr);
}

/* The moved region is clipped to the bitmap; moving it out entirely removes
   it. Without a region there is nothing to move (1). */
ZZV_API(int32_t) DisOffsetBitmapRgn(BitmapHandle *bitmap, int32_t dx, int32_t dy) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    if (!cur) return ZZV_SUCCESS;
    if (W32_OffsetRgn(cur, dx, dy) == W32_REGION_ERROR) return W32_SetBitmapRgn(bitmap, nullptr);
    r = W32_ClipRgn(cur, bitmap->Width, bitmap->Height);
    if (r != ZZV_SUCCESS) return r;
    RECT box;
    if (W32_GetRgnBox(cur, &box) == W32_NULLREGION) return W32_SetBitmapRgn(bitmap, nullptr);
    return ZZV_SUCCESS;
}

/* Without a region every pixel of the bitmap is in it. */
ZZV_API(int32_t) DisIsPtInBitmapRgn(const BitmapHandle *bitmap, int32_t row, int32_t column) {
    if (CheckGeometry(bitmap) != ZZV_SUCCESS) return 0;
    if (row < 0 || column < 0 || row >= bitmap->Height || column >= bitmap->Width) return 0;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    return cur ? W32_PtInRgn(cur, column, row) : 1;
}

ZZV_API(int32_t) DisGetBitmapRgnArea(const BitmapHandle *bitmap, uint32_t *area) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!area) return ZZV_ERR_PARAMETER;
    *area = 0;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    return cur ? W32_GetRgnArea(cur, area) : ZZV_SUCCESS;
}

/* Either out pointer may be null. Without a region: bounds (0, 0, 0, 0) and
   no rows. */
ZZV_API(int32_t) DisGetBitmapRgnExtent(const BitmapHandle *bitmap, RECT *bounds, uint32_t *rows) {
    int32_t r = CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!bounds && !rows) return ZZV_ERR_PARAMETER;
    RECT box{0, 0, 0, 0};
    uint32_t n = 0;
    HRGN cur = W32_GetBitmapRgn(bitmap);
    if (cur) {
        W32_GetRgnBox(cur, &box);
        for (int32_t y = box.top; y < box.bottom; ++y) {
            uint32_t count = 0;
            W32_GetRgnRow(cur, y, nullptr, &count);
            if (count) ++n;
        }
    }
    if (bounds) *bounds = box;
    if (rows) *rows = n;
    return ZZV_SUCCESS;
}
