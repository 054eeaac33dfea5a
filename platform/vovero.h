/* Vovero, the display library: the region attached to a bitmap, and row
   colour-space conversion.

   A region is a set of pixels in stored bitmap coordinates, clipped to the
   bitmap. Combine modes of the Set calls (the bitmap's current region R, the
   given region G):
     0 R AND G (G alone when the bitmap has none), 1 G (replace), 2 G - R,
     3 R - G, 4 R OR G, 5 R XOR G, 6 the complement of G within the bitmap.
   An empty result removes the region.

   The transform record (may be null) moves a region by (dx, dy) both when
   it is set and when it is read (set with (2, 2) and read with (-2, -2), a
   region comes back where it was); the four unit fields are scale factors of which only 1 is
   accepted (-13 otherwise); the view perspective is recorded and not
   applied. */
#ifndef VOVERO_H
#define VOVERO_H

#include <stdint.h>

#include "rudari.h"

ZZV_BEGIN_DECLS

typedef struct DisRgnTransform {
    int32_t ViewPerspective;
    int32_t ScaleXNum, ScaleXDen, ScaleYNum, ScaleYDen;
    int32_t OffsetX, OffsetY;
} DisRgnTransform;

/* Non-zero when the bitmap has a region. */
ZZV_API(int32_t) DisBitmapHasRgn(const BitmapHandle *bitmap);
/* The region's bounding rectangle, or (0, 0, Width, Height) without one. */
ZZV_API(int32_t) DisGetBitmapRgnBounds(const BitmapHandle *bitmap, const DisRgnTransform *transform, RECT *rect);
/* The runs of `row` as entry pairs (first, after last), count = entries. runs
   may be null to ask for the count only. Without a region: one run over the
   whole row. A row outside the bitmap gives count 0. */
ZZV_API(int32_t) DisGetBitmapRgnRow(const BitmapHandle *bitmap, int32_t row, uint32_t *runs, uint32_t *count);
/* The largest count DisGetBitmapRgnRow can return (2 without a region). */
ZZV_API(int32_t) DisGetBitmapRgnMaxRowRuns(const BitmapHandle *bitmap, uint32_t *count);
/* A new region object equal to the bitmap's region (an empty region when it
   has none); the caller releases it with KrnTrackObject(3) + KrnDeleteObject. */
ZZV_API(int32_t) DisGetBitmapRgnHandle(const BitmapHandle *bitmap, const DisRgnTransform *transform, HRGN *region);
ZZV_API(int32_t) DisSetBitmapRgnHandle(BitmapHandle *bitmap, const DisRgnTransform *transform, HRGN region,
                                       int32_t mode);
ZZV_API(int32_t) DisSetBitmapRgnRect(BitmapHandle *bitmap, const DisRgnTransform *transform, const RECT *rect,
                                     int32_t mode);
/* The pixels whose colour is exactly `colour` (0x00BBGGRR; gray bitmaps
   compare their intensity with the colour's luminance, which is the red byte
   for gray colours; 12/16-bit gray the whole value, or for colours above the
   depth's maximum the value KrnFillBitmap stores; see vovero_select.cpp). */
ZZV_API(int32_t) DisSetBitmapRgnColor(BitmapHandle *bitmap, uint32_t colour, int32_t mode);
/* Mode 6: the complement of the 4-connected area around (column, row) whose
   colours lie within (seed - lower ... seed + upper) per channel. */
ZZV_API(int32_t) DisSetBitmapRgnColorRange(BitmapHandle *bitmap, int32_t column, int32_t row, uint32_t lower,
                                           uint32_t upper, int32_t mode);
ZZV_API(int32_t) DisFreeBitmapRgn(BitmapHandle *bitmap);
ZZV_API(int32_t) DisOffsetBitmapRgn(BitmapHandle *bitmap, int32_t dx, int32_t dy);
/* Row first. */
ZZV_API(int32_t) DisIsPtInBitmapRgn(const BitmapHandle *bitmap, int32_t row, int32_t column);
/* Pixels in the region (0 without one). */
ZZV_API(int32_t) DisGetBitmapRgnArea(const BitmapHandle *bitmap, uint32_t *area);
/* The region's extent: bounding rectangle and the number of rows holding
   pixels (0 without a region). */
ZZV_API(int32_t) DisGetBitmapRgnExtent(const BitmapHandle *bitmap, RECT *bounds, uint32_t *rows);
/* Converts `width` pixels of a working row (24-bit order 1 for bits 0,
   48-bit for bits 16) into planar-interleaved components of colour space
   `code` (see vovero_colorspace.cpp); out holds 3 or 4 components per pixel
   of the same width as the input's. */
ZZV_API(int32_t) DisConvertRowColorSpace(const void *row, void *out, int32_t width, int32_t bits, int32_t code);

ZZV_END_DECLS

#endif
