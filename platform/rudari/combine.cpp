/* The kernel's own combine, a small subset of the combine flags: the flags
   whose result is the source value, 0x030 (AND with the destination taken as
   the maximum), 0x120 (OR with the destination taken as 0) and 0x320 (sum
   with the destination taken as 0). Anything else gives -13.

   Coordinates are visible ones (Width and Height exchanged for view
   perspectives 5 ... 8). A negative offset shifts both rectangles like the
   library's combine; the rectangle is clipped to both bitmaps. Only pixels
   inside the destination's region change. Depths must match, except that
   24 and 32 bits mix (a 32-bit destination gets a fourth byte of 255);
   colour orders 0, 1 and 5 are reordered. */
#include <cstring>
#include <new>

#include "rudari_internal.h"

namespace {

bool PastesSource(uint32_t flags) { return flags == 0x030 || flags == 0x120 || flags == 0x320; }

bool ColourBits(int32_t bits) { return bits == 24 || bits == 32 || bits == 48 || bits == 64; }

}  // namespace

ZZV_API(int32_t) KrnCombineBitmap(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                  BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags) {
    if (!destination || !source) return ZZV_ERR_NULL_POINTER;
    int32_t r = rudari::CheckPixels(destination);
    if (r != ZZV_SUCCESS) return r;
    r = rudari::CheckPixels(source);
    if (r != ZZV_SUCCESS) return r;
    if (!PastesSource(flags)) return ZZV_ERR_PARAMETER;
    int32_t db = destination->BitsPerPixel, sb = source->BitsPerPixel;
    bool mixed = db != sb;
    if (mixed && !((db == 24 || db == 32) && (sb == 24 || sb == 32))) return ZZV_ERR_PARAMETER;
    if (width < 1 || height < 1) return ZZV_SUCCESS;

    int64_t dx = x, dy = y, sx = sourceX, sy = sourceY, w = width, h = height;
    int64_t shift = dx < sx ? dx : sx;
    if (shift < 0) {
        dx -= shift;
        sx -= shift;
        w += shift;
    }
    shift = dy < sy ? dy : sy;
    if (shift < 0) {
        dy -= shift;
        sy -= shift;
        h += shift;
    }
    int64_t dvw = rudari::VisibleWidth(destination), dvh = rudari::VisibleHeight(destination);
    int64_t svw = rudari::VisibleWidth(source), svh = rudari::VisibleHeight(source);
    if (w > dvw - dx) w = dvw - dx;
    if (w > svw - sx) w = svw - sx;
    if (h > dvh - dy) h = dvh - dy;
    if (h > svh - sy) h = svh - sy;
    if (w <= 0 || h <= 0) return ZZV_SUCCESS;

    /* Shared storage: read from a private copy of the source pixels. */
    const uint8_t *sdata = source->KrnData;
    std::vector<uint8_t> privateCopy;
    if (source->KrnData == destination->KrnData ||
        (source->PixelDataId != 0 && source->PixelDataId == destination->PixelDataId)) {
        try {
            privateCopy.assign(source->KrnData, source->KrnData + source->KrnDataSize);
        } catch (const std::bad_alloc &) {
            return ZZV_ERR_NO_MEMORY;
        }
        sdata = privateCopy.data();
    }

    int32_t dslots[3], sslots[3];
    rudari::ComponentSlots(destination->ColorOrder, dslots);
    rudari::ComponentSlots(source->ColorOrder, sslots);
    bool reorder = ColourBits(db) && (mixed || destination->ColorOrder != source->ColorOrder);
    int32_t dn = db / 8, sn = sb / 8, wide = db >= 48 ? 2 : 1;
    int32_t dOrient = destination->Orientation, sOrient = source->Orientation;
    HRGN region = W32_GetBitmapRgn(destination);

    /* Stored rows alike, both in the top-left view, no region: whole row
       parts move at once. */
    if (!region && !reorder && !mixed && dOrient == 1 && sOrient == 1 && (db % 8) == 0) {
        for (int64_t j = 0; j < h; ++j)
            std::memcpy(destination->KrnData + static_cast<size_t>(dy + j) * destination->BytesPerLine + dx * dn,
                        sdata + static_cast<size_t>(sy + j) * source->BytesPerLine + sx * sn,
                        static_cast<size_t>(w * dn));
        return ZZV_SUCCESS;
    }

    for (int64_t j = 0; j < h; ++j) {
        for (int64_t i = 0; i < w; ++i) {
            int64_t tx, ty, fx, fy;
            rudari::VisibleToStored(dOrient, dx + i, dy + j, dvw, dvh, &tx, &ty);
            rudari::VisibleToStored(sOrient, sx + i, sy + j, svw, svh, &fx, &fy);
            if (region && !W32_PtInRgn(region, static_cast<int32_t>(tx), static_cast<int32_t>(ty))) continue;
            uint8_t *drow = destination->KrnData + static_cast<size_t>(ty) * destination->BytesPerLine;
            const uint8_t *srow = sdata + static_cast<size_t>(fy) * source->BytesPerLine;
            if (!reorder) {
                rudari::CopyPixel(drow, tx, srow, fx, db);
                continue;
            }
            uint8_t *dp = drow + tx * dn;
            const uint8_t *sp = srow + fx * sn;
            for (int c = 0; c < 3; ++c) std::memcpy(dp + dslots[c] * wide, sp + sslots[c] * wide, wide);
            if (db == 32) dp[3] = sb == 32 ? sp[3] : 255;
            if (db == 64) std::memcpy(dp + 6, sp + 6, 2);
        }
    }
    return ZZV_SUCCESS;
}
