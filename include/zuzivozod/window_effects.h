/* The user filter, motion blur, adaptive contrast, edge detection and the
   dry effect. */
#ifndef ZUZIVOZOD_WINDOW_EFFECTS_H
#define ZUZIVOZOD_WINDOW_EFFECTS_H

#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* A caller's kernel for V_IntUserFilterBitmap. structSize is 36: the fixed
   fields and the first coefficient; the other width x height - 1
   coefficients follow it, row by row, top row first. */
typedef struct UserFilterKernel {
    uint32_t structSize;
    uint32_t width;  /* 1 ... 16777216 columns */
    uint32_t height; /* 1 ... 16777216 rows (width x height at most 16777216) */
    int32_t centerX; /* kernel column over the target pixel, 0 ... width - 1 */
    int32_t centerY; /* kernel row over the target pixel, 0 ... height - 1 */
    int32_t divisor; /* not 0; negative inverts */
    int32_t bias;    /* added after the division */
    int32_t type;    /* ZZV_USER_FILTER_SUM, _MAX or _MIN */
    int32_t coefficients[1];
} UserFilterKernel;
ZZV_STATIC_ASSERT(sizeof(UserFilterKernel) == 36, "UserFilterKernel is nine 32-bit fields");

#define ZZV_USER_FILTER_SIZE 36u
#define ZZV_USER_FILTER_SUM 0 /* sum of sample x coefficient, divided, truncated towards zero */
#define ZZV_USER_FILTER_MAX 1 /* largest sample x coefficient (scan stops above 255 x 100 / 65535 x 100) */
#define ZZV_USER_FILTER_MIN 2 /* smallest (start 255 x 100 / 65535 x 100, stops below 1) */

/* Every pixel inside the region (or of the whole bitmap) becomes the kernel's
   combination of the window laid with (centerX, centerY) over it, edge pixels
   repeated, limited to the sample range. Signed data is filtered on its
   unsigned form; the bitmap is worked in the top-left view. A null kernel
   gives -814, a structSize other than 36 -789, bad geometry, divisor 0, an
   unknown type or a kernel whose sums could leave 64 bits -13. */
ZZV_API(int32_t) V_IntUserFilterBitmap(BitmapHandle *bitmap, const UserFilterKernel *kernel);

/* The mean of the pixels on a line of `dimension` pixels through every pixel
   (oneSided: from it in the direction of the angle), angle in hundredths of a
   degree (0 right, 9000 up), -36000 ... 36000. dimension below 3 does nothing;
   above 16777216 gives -13; signed data -1360. */
ZZV_API(int32_t) V_IntMotionBlurBitmap(BitmapHandle *bitmap, uint32_t dimension, int32_t angle, int32_t oneSided);

#define ZZV_CONTRAST_POWER 1   /* power curve around the local mean */
#define ZZV_CONTRAST_STRETCH 2 /* linear stretch of the local range */

/* Local contrast over the N x N window: amount in percent (>= 100), type
   ZZV_CONTRAST_POWER or _STRETCH. N = 0, N above 16777216, amount below 100
   or another type give -13; N = 1 does nothing. Bitmaps of 262144 pixels or
   more without a region run in bands. */
ZZV_API(int32_t) V_IntAdaptiveContrastBitmap(BitmapHandle *bitmap, uint32_t dimension, uint32_t amount, int32_t type);

/* Sobel magnitude: type 0 a grey level scaled by sqrt(level / 50), type 1
   the largest sample where the magnitude passes 101 - level (x 256 for 16-bit
   samples); pixels below threshold become 0. level 1 ... 100; threshold 0 ...
   255, 0 ... 65535 for 12/16-bit gray (0 ... 4095 for 12-bit) and 48/64-bit
   colour; out of range -13. */
ZZV_API(int32_t) V_IntEdgeDetectEffectBitmap(BitmapHandle *bitmap, int32_t level, int32_t threshold, int32_t type);

/* Edge detector codes. */
#define ZZV_EDGE_SOBEL_H 257
#define ZZV_EDGE_SOBEL_V 258
#define ZZV_EDGE_SOBEL_HV 259
#define ZZV_EDGE_PREWITT_H 513
#define ZZV_EDGE_PREWITT_V 514
#define ZZV_EDGE_PREWITT_HV 515
/* Laplacian-type masks 769 ... 774, compass masks 1025 ... 1032. */

/* Two-level edge map: the largest sample where the operator's response over
   its divisor passes threshold, else 0. An unknown code gives -13, a
   threshold above the sample range (4095 for 12-bit data) or below 0 -11. */
ZZV_API(int32_t) V_IntEdgeDetectorBitmap(BitmapHandle *bitmap, int32_t threshold, int32_t code);

/* Every pixel inside the region becomes its N x N window's maximum or
   minimum, whichever is nearer (colour: by intensity; ties the minimum);
   progress over statusStart ... statusEnd. N = 0 or above 16777216 gives
   -13. Signed data is worked on its unsigned form. */
ZZV_API(int32_t) V_IntDryBitmap(BitmapHandle *bitmap, uint32_t dimension, int32_t statusStart, int32_t statusEnd);

ZZV_END_DECLS

#endif
