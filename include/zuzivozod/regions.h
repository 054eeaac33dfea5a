/* Regions and shapes: region resize, region contour points, hole removal,
   the skeleton, object information, the contour filter, and the small
   numeric helpers beside them. */
#ifndef ZUZIVOZOD_REGIONS_H
#define ZUZIVOZOD_REGIONS_H

#include <stdint.h>

#include "bitmap.h"
#include "imgproc.h"

ZZV_BEGIN_DECLS

/* A point of a contour point array: x then y, pixel coordinates. */
typedef struct ZzvRgnPoint {
    int32_t x;
    int32_t y;
} ZzvRgnPoint;
ZZV_STATIC_ASSERT(sizeof(ZzvRgnPoint) == 8, "ZzvRgnPoint is two 32-bit fields");
ZZV_STATIC_ASSERT(offsetof(ZzvRgnPoint, y) == 4, "ZzvRgnPoint.y at 4");

/* One entry of an InitAlisMask block: the bilinear weights of the four
   neighbours (top left, top right, bottom left, bottom right). */
typedef struct ZzvAlisWeights {
    uint32_t w[4];
} ZzvAlisWeights;
ZZV_STATIC_ASSERT(sizeof(ZzvAlisWeights) == 16, "ZzvAlisWeights is four 32-bit weights");

/* Grows (flags bit 0x1) or shrinks the bitmap's region by `size` pixels in
   the city-block metric (the cross of one pixel, size times); with band
   non-zero only the band between the new and the old region is kept. Sizes
   at or above max(Width, Height) - 1 act as that value. Size 0 or below
   -13, no region 0 (nothing done), shrinking that removes everything leaves
   the region as it was. */
ZZV_API(int32_t) V_IntResizeBitmapRgn(BitmapHandle *bitmap, int32_t size, uint32_t flags, uint32_t band);

/* The boundary pixels of the bitmap's region (those with a direct
   neighbour outside it): mode 0 all of them in raster order, mode 1 a
   thinned boundary walked from its top-left pixel. *points receives an
   array from the kernel's shared allocator (the caller frees it with
   KrnFreeShared), *count its points. `transform` is a display-library
   region transform applied to the boundary, or null. No region -30. The
   region is the same afterwards. */
ZZV_API(int32_t) V_IntGetRgnContourPoints(BitmapHandle *bitmap, const void *transform, ZzvRgnPoint **points,
                                          uint32_t *count, uint32_t mode);

/* The outlines of the image: type 0 thinned edge strength (8-bit gray), 1
   black lines on white (1 bit), 2 gray lines on black, 3 red/green/blue
   lines on white, 4 segments two pixels wide in nine colours on white (8
   bits). threshold 1 ... 254, deltaDirection 1 ... 64, maximumError 0 ...
   255 for type 4, flags 0. With a region only its pixels change and the
   bitmap keeps its format. */
ZZV_API(int32_t) V_IntContourFilterBitmap(BitmapHandle *bitmap, uint32_t threshold, uint32_t deltaDirection,
                                          int32_t maximumError, int32_t type, uint32_t flags);

/* Fills the holes of the bitmap's region (areas not 4-connected to the
   outside through pixels outside the region). No region -13. */
ZZV_API(int32_t) V_IntHolesRemovalBitmapRgn(BitmapHandle *bitmap);
/* Fills 101 blocks of 101 entries with bilinear weights (total about
   10000); returns 101. Null blocks are skipped. */
ZZV_API(uint32_t) InitAlisMask(ZzvAlisWeights **table);
/* Writes colour 0x00BBGGRR as one working pixel of `bits` (8 or 16) per
   component and 1 or 3 components; returns the bytes written (0 for other
   combinations or a null destination). */
ZZV_API(int32_t) GetFillColor(uint8_t *destination, uint32_t colour, int32_t bits, int32_t components);
/* destination[k] for k < count: source refined tenfold by linear
   interpolation; source holds (count - 1) / 10 + 2 values. */
ZZV_API(void) GetRowRad(double *destination, const double *source, int32_t count, int32_t unused);

/* Thins the samples at or above threshold to lines one pixel wide (two
   sub-iterations a pass, per component, until a pass removes nothing);
   bitmaps of 8 bits or fewer come back 24-bit. threshold above the
   depth's largest value -13, 0 or below -13. */
ZZV_API(int32_t) V_Internal_SkeletonBitmap(BitmapHandle *bitmap, int32_t threshold);

/* Centre of mass, principal-axis angle (1/100 degree) and roundness (0 ...
   100) of the region's pixels (the whole bitmap without a region), each
   pixel counted once or, with weighted non-zero, by its value. Null result
   pointers are skipped; all four null -13. */
ZZV_API(int32_t) V_IntGetObjectInfo(BitmapHandle *bitmap, int32_t *x, int32_t *y, int32_t *angle, int32_t *roundness,
                                    int32_t weighted);
/* Reads the clipped row `row` of an open context into buffer one pixel in,
   the first and last pixel repeated outward (width + 2 pixels of
   samplesPerPixel samples, 16-bit words when bits is 16, else bytes).
   -13 for a null context or buffer, a width outside 1 ... the clip width,
   samplesPerPixel outside 1 ... 4 or a row outside the bitmap. */
ZZV_API(int32_t) GetLine(ImageProcessContext *context, void *buffer, int32_t width, int32_t row,
                         int32_t samplesPerPixel, int32_t bits);

ZZV_END_DECLS

#endif
