/* Region resize: the region grown or shrunk by a number of pixels in the
   city-block metric, which is what eroding or dilating it size times by
   the one-pixel cross gives. The region is worked on a private mask with a
   distance transform, so the cost does not depend on the size; the
   caller's region is replaced by one set call when the result is ready. */
#define ZZV_MODULE "rszbitmaprgn_utl"
#include "region_work.h"

#include "zuzivozod/regions.h"

namespace zzv {

/* The region of `bitmap` resized into `out`: the region itself on
   success (1), or 2 when nothing is kept (shrinking removed every pixel,
   or the band is empty; out stays empty). */
int32_t ResizedRegion(const BitmapHandle *bitmap, int32_t size, bool grow, bool band, OwnedRegion &out) {
    RECT box;
    int32_t r = zzv::RegionBounds(bitmap, &box);
    if (r != ZZV_SUCCESS) return r;
    /* Growing works on the box grown by size, cut to the bitmap: shortest
       city-block paths between pixels of a rectangle stay inside it, so the
       cut changes no distance the result needs. */
    RECT rc = box;
    if (grow) {
        const int64_t l = static_cast<int64_t>(box.left) - size, t = static_cast<int64_t>(box.top) - size;
        const int64_t rt = static_cast<int64_t>(box.right) + size, b = static_cast<int64_t>(box.bottom) + size;
        rc.left = static_cast<int32_t>(l < 0 ? 0 : l);
        rc.top = static_cast<int32_t>(t < 0 ? 0 : t);
        rc.right = static_cast<int32_t>(rt > bitmap->Width ? bitmap->Width : rt);
        rc.bottom = static_cast<int32_t>(b > bitmap->Height ? bitmap->Height : b);
    }
    const int32_t w = rc.right - rc.left, h = rc.bottom - rc.top;
    RegionMask mask;
    if ((r = mask.open(rc.left, rc.top, w, h)) != ZZV_SUCCESS) return r;
    if ((r = mask.addRegion(bitmap)) != ZZV_SUCCESS) return r;
    KrnBlock<uint32_t> distance;
    const uint32_t cells = GridCells(w, h, 4);
    if (!cells) return ZZV_ERR_PARAMETER;
    if (!ZZV_BLOCK_ALLOC(distance, cells)) return ZZV_ERR_NO_MEMORY;
    uint8_t *m = mask.cells();
    uint32_t *d = distance.get();
    /* Growing: distance of every pixel to the region. Shrinking: distance
       of every region pixel to the nearest pixel outside it (the outside of
       the box included). */
    for (uint32_t i = 0; i < cells; ++i) d[i] = (m[i] != 0) == grow ? 0 : kFar;
    CityBlockDistances(d, w, h, !grow);
    const uint32_t limit = static_cast<uint32_t>(size);
    bool any = false;
    for (uint32_t i = 0; i < cells; ++i) {
        const bool in = grow ? d[i] <= limit : d[i] > limit;
        const bool keep = band ? in != (m[i] != 0) : in;
        any = any || keep;
        m[i] = keep ? 1 : 0;
    }
    /* Nothing kept (shrunk away, or an empty band): the region stays. */
    if (!any) return 2;
    out.reset(mask.toRegion());
    return out ? ZZV_SUCCESS : ZZV_ERR_NO_MEMORY;
}

}  // namespace zzv

ZZV_API(int32_t) V_IntResizeBitmapRgn(BitmapHandle *bitmap, int32_t size, uint32_t flags, uint32_t band) {
    /* A negative size has no meaning as a count of pixels. */
    if (size <= 0) return ZZV_ERR_PARAMETER;
    if (!bitmap || !(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (!DisBitmapHasRgn(bitmap)) return 0;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (!zzv::RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;

    zzv::StepProgress progress;
    int32_t r = progress.open();
    if (r != ZZV_SUCCESS) return r;
    const int32_t side = bitmap->Width > bitmap->Height ? bitmap->Width : bitmap->Height;
    if (size >= side - 1) size = side - 1 > 0 ? side - 1 : 1;
    if ((r = progress.report(1)) != ZZV_SUCCESS) return r;
    zzv::OwnedRegion resized;
    r = zzv::ResizedRegion(bitmap, size, (flags & 1) != 0, band != 0, resized);
    if (r != ZZV_SUCCESS && r != 2) return r;
    if ((r == ZZV_SUCCESS || r == 2) && (r = progress.report(98)) != ZZV_SUCCESS) return r;
    /* Set in one call (replacing the region), so a failure leaves the
       caller's region as it was. Nothing left of a shrunk region: kept. */
    if (resized && (r = DisSetBitmapRgnHandle(bitmap, nullptr, resized.get(), 1)) != ZZV_SUCCESS) return r;
    return progress.report(100);
}
