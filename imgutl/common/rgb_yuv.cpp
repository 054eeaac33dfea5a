/* Colour rows to and from Q15 YUV (V, U, Y triples of signed 16 bits):
   the row kernels of the process's SIMD level. */
#define ZZV_MODULE "rgb_yuv"
#include "zuzivozod/color.h"

#include "row_kernels.h"
#include "zzv_internal.h"

ZZV_API(void) RGB_YUV(const uint8_t *rgb, int16_t *yuv, int32_t count) {
    if (!rgb || !yuv || count < 3) return;
    zzv::RowKernels().rgbToYuv(rgb, yuv, count / 3);
}

ZZV_API(void) YUV_RGB(uint8_t *rgb, const int16_t *yuv, int32_t count) {
    if (!rgb || !yuv || count < 3) return;
    zzv::RowKernels().yuvToRgb(rgb, yuv, count / 3);
}
