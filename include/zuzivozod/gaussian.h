/* Gaussian blur and unsharp mask. */
#ifndef ZUZIVOZOD_GAUSSIAN_H
#define ZUZIVOZOD_GAUSSIAN_H

#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* Gaussian flags. */
#define ZZV_GAUSS_ALL_COMPONENTS 0x1u /* filter every component */
#define ZZV_GAUSS_LUMINANCE 0x2u      /* 8-bit colour: the luminance only */

/* Fills mask (2 * trunc(3 * sigma) + 1 unsigned 16-bit weights, symmetric,
   outermost 1) and returns their sum; -1 when out of memory; -13 for a null
   mask or a sigma that gives no side weights or a sum beyond 65536. */
ZZV_API(int32_t) CreateMask(uint16_t *mask, double sigma);
/* One horizontal pass over the rows of the working rectangle, progress over
   progressStart ... progressEnd. */
ZZV_API(int32_t) ApplyGaussianFilter(BitmapHandle *bitmap, int32_t radius, uint32_t flags, int32_t progressStart,
                                     int32_t progressEnd);
/* Both passes (rows, then columns); stages scales the
   progress to 0 ... 50 / stages and 51 ... 100 / stages. */
ZZV_API(int32_t) GaussianFilterBitmap(BitmapHandle *bitmap, int32_t radius, uint32_t flags, int32_t stages);
/* The worker export: every component, progress 0 ... 100. */
ZZV_API(int32_t) V_IntGaussianFilterBitmap(BitmapHandle *bitmap, int32_t radius);

/* Unsharp mask: amount in percent (>= 0), radius >= 1 (Gaussian radius or
   average window side), threshold 0 ... 255 (0 ... 65535 for 16-bit
   components), colourMode 1 every component or 2 the luminance of 8-bit
   colour, flags bits 0-3 blur kind (0 average, else Gaussian), bits 4-7
   forbid the band split. */
ZZV_API(int32_t) V_IntUnsharpMaskBitmap(BitmapHandle *bitmap, int32_t amount, int32_t radius, int32_t threshold,
                                        int32_t colourMode, uint32_t flags);

ZZV_END_DECLS

#endif
