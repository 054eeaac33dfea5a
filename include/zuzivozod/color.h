/* Colour conversion of working rows. */
#ifndef ZUZIVOZOD_COLOR_H
#define ZUZIVOZOD_COLOR_H

#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* One row of 24-bit pixels (bytes blue, green, red) to YUV triples of signed
   16-bit values in the order V, U, Y, in Q15 fixed point. count is the byte
   length of the colour row; count / 3 pixels are converted (nothing for
   count < 3 or null rows). */
ZZV_API(void) RGB_YUV(const uint8_t *rgb, int16_t *yuv, int32_t count);
/* The inverse: YUV triples back to blue, green, red bytes, clamped to
   0 ... 255. */
ZZV_API(void) YUV_RGB(uint8_t *rgb, const int16_t *yuv, int32_t count);

ZZV_END_DECLS

#endif
