/* Colour and image effects: grayscale with chosen weights, colour
   separation into planes, noise, and the light effects with their shared
   parameter record. */
#ifndef ZUZIVOZOD_EFFECTS_H
#define ZUZIVOZOD_EFFECTS_H

#include <stddef.h>
#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* Light parameters of the free-hand, linear and trigonometric light: twelve
   32-bit fields, 48 bytes. Which fields an effect reads and their ranges are
   at each export. */
typedef struct LightParams {
    int32_t Reserved;     /* not read */
    int32_t Period;       /* 0 ... 10000 */
    int32_t Strength1;    /* 0 ... 100; red in the per-component modes */
    int32_t Strength2;    /* 0 ... 100; green */
    int32_t Strength3;    /* 0 ... 100; blue */
    int32_t Angle;        /* hundredths of a degree, -18000 ... 18000 */
    int32_t CentreX;      /* 0 ... Width */
    int32_t CentreY;      /* 0 ... Height */
    int32_t Phase;        /* hundredths of a degree, -18000 ... 18000 */
    const int32_t *Curve; /* free-hand profile points */
    int32_t CurveCount;   /* at least 2 */
    uint32_t LightFlags;
} LightParams;
ZZV_STATIC_ASSERT(sizeof(LightParams) == 48, "LightParams is 48 bytes");
ZZV_STATIC_ASSERT(offsetof(LightParams, Period) == 4, "Period");
ZZV_STATIC_ASSERT(offsetof(LightParams, Strength1) == 8, "Strength1");
ZZV_STATIC_ASSERT(offsetof(LightParams, Strength2) == 12, "Strength2");
ZZV_STATIC_ASSERT(offsetof(LightParams, Strength3) == 16, "Strength3");
ZZV_STATIC_ASSERT(offsetof(LightParams, Angle) == 20, "Angle");
ZZV_STATIC_ASSERT(offsetof(LightParams, CentreX) == 24, "CentreX");
ZZV_STATIC_ASSERT(offsetof(LightParams, CentreY) == 28, "CentreY");
ZZV_STATIC_ASSERT(offsetof(LightParams, Phase) == 32, "Phase");
ZZV_STATIC_ASSERT(offsetof(LightParams, Curve) == 36, "Curve");
ZZV_STATIC_ASSERT(offsetof(LightParams, CurveCount) == 40, "CurveCount");
ZZV_STATIC_ASSERT(offsetof(LightParams, LightFlags) == 44, "LightFlags");

/* LightFlags. */
#define ZZV_LIGHT_LINEAR 0x1000u   /* plus fall-off 1, 2, 4 or 8 */
#define ZZV_LIGHT_TRIG 0x2000u     /* plus one of bands / rings, add / multiply */
#define ZZV_LIGHT_FREEHAND 0x4000u /* plus subtract / multiply */
#define ZZV_LIGHT_BANDS 0x10u
#define ZZV_LIGHT_RINGS 0x20u
#define ZZV_LIGHT_ADD 0x40u /* trigonometric: add; free-hand: subtract */
#define ZZV_LIGHT_MULTIPLY 0x80u

/* Every pixel of the region becomes gray: (R red + G green + B blue) / 1000
   in red, green and blue. Weights 0 ... 1000 each, sum at most 1000, else
   -13. Palette bitmaps change their palette; gray bitmaps are already gray. */
ZZV_API(int32_t) V_IntGrayScaleBitmapExt(BitmapHandle *bitmap, int32_t red, int32_t green, int32_t blue);

/* Splits the bitmap into 3 planes (4 for colour space 1) of 8-bit gray
   (sources up to 32 bits) or 16-bit gray, one component of colour space
   0 ... 9 each: 0 ... 4 converted by the display library, 5 YUV, 6 CIE XYZ,
   7 CIELAB, 8 YCbCr, 9 spherical RGB. planes: the caller's descriptors of
   structSize bytes, given pixel data here (none on a failure). */
ZZV_API(int32_t) V_IntColorSeparateBitmap(BitmapHandle *bitmap, BitmapHandle **planes, uint32_t structSize,
                                          uint32_t colorSpace);

/* Adds uniform noise of +-range tenths of a percent of full scale (0 ...
   1000) to every component (channel 0, one value per pixel) or to red (1),
   green (2) or blue (3), inside the region. */
ZZV_API(int32_t) V_IntAddBitmapNoise(BitmapHandle *bitmap, uint32_t range, uint32_t channel);

/* Free-hand light: repeating bands of the profile Curve (CurveCount >= 2
   points, in 1/50000 units) along Angle, Period / 100 units long; LightFlags
   0x4040 ... 0x4080, bit 0x40 subtract, bit 0x80 multiply. */
ZZV_API(int32_t) V_FreeHandLightBitmap(BitmapHandle *bitmap, LightParams *parameters);

/* Linear light from (CentreX, CentreY): samples scaled by a fall-off of the
   distance relative to half the rectangle's diagonal; Strength1 raises the
   peak factor to at most 3; LightFlags 0x1001 ... 0x1008, fall-off 1, 2, 4
   or 8 in the low bits (3, 5, 6, 7 change nothing). */
ZZV_API(int32_t) V_LinearLightBitmap(BitmapHandle *bitmap, LightParams *parameters);

/* Trigonometric light: a sine wave of Period / 100 periods over the
   rectangle as bands at Angle (bit 0x10; Angle becomes |Angle|) or rings
   around the centre (bit 0x20), added (0x40) or multiplied (0x80) with the
   strengths; LightFlags 0x2050 ... 0x20A0. */
ZZV_API(int32_t) V_TrigLightBitmap(BitmapHandle *bitmap, LightParams *parameters);

/* Moves the darker-half mean, the mean and the brighter-half mean of the
   region's histogram to lower, average and upper (three entries each in
   mode 1 per channel, one in mode 2 intensity shift and mode 4 intensity
   table); 0 <= lower <= average <= upper <= the component maximum. */
ZZV_API(int32_t) V_IntLightControlBitmap(BitmapHandle *bitmap, const int32_t *lower, const int32_t *average,
                                         const int32_t *upper, int32_t mode);

ZZV_END_DECLS

#endif
