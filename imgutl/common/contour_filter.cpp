/* The contour filter (pending). */
#define ZZV_MODULE "gamma_utl"
#include "imgproc_walk.h"

#include "zuzivozod/regions.h"

ZZV_API(int32_t) V_IntContourFilterBitmap(BitmapHandle *bitmap, uint32_t threshold, uint32_t deltaDirection,
                                          int32_t maximumError, int32_t type, uint32_t flags) {
    (void)bitmap; (void)threshold; (void)deltaDirection; (void)maximumError; (void)type; (void)flags;
    return ZZV_ERR_PARAMETER;
}
