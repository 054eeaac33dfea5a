/* Colour rows to and from Q15 YUV (V, U, Y triples of signed 16 bits). */
#define ZZV_MODULE "rgb_yuv"
#include "zuzivozod/color.h"

#include "zzv_internal.h"

/* Right shifts of negative values are arithmetic (floor division by 32768),
   which GCC guarantees for signed integers. */
ZZV_API(void) RGB_YUV(const uint8_t *rgb, int16_t *yuv, int32_t count) {
    if (!rgb || !yuv || count < 3) return;
    const int32_t pixels = count / 3;
    for (int32_t i = 0; i < pixels; ++i) {
        const int32_t b = rgb[3 * i];
        const int32_t g = rgb[3 * i + 1];
        const int32_t r = rgb[3 * i + 2];
        const int32_t y = (19235 * g + 9798 * r + 3736 * b) >> 15;
        yuv[3 * i] = static_cast<int16_t>(((r - y) * 25203) >> 15);
        yuv[3 * i + 1] = static_cast<int16_t>(((b - y) * 16122) >> 15);
        yuv[3 * i + 2] = static_cast<int16_t>(y);
    }
}

static inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

ZZV_API(void) YUV_RGB(uint8_t *rgb, const int16_t *yuv, int32_t count) {
    if (!rgb || !yuv || count < 3) return;
    const int32_t pixels = count / 3;
    for (int32_t i = 0; i < pixels; ++i) {
        const int32_t v = yuv[3 * i];
        const int32_t u = yuv[3 * i + 1];
        const int32_t y = yuv[3 * i + 2];
        /* 66883 u = 65536 u + 1347 u: the same floor, without overflowing
           32 bits for any 16-bit input. */
        rgb[3 * i] = ClampByte(y + 2 * u + ((1347 * u - 33 * v) >> 15));
        rgb[3 * i + 1] = ClampByte(y + ((-18940 * v - 12943 * u) >> 15));
        rgb[3 * i + 2] = ClampByte(y + ((37221 * v - 29 * u) >> 15));
    }
}
