/* Value-range scan handle and helpers of module gray_utl. */
#ifndef ZZV_GRAY_UTL_H
#define ZZV_GRAY_UTL_H

#include <stdint.h>

#include "zuzivozod/bitmap.h"
#include "zuzivozod/imgproc.h"
#include "zuzivozod/intensity.h"

/* Fields in the order the scan keeps them. */
struct MinMaxScan {
    BitmapHandle *bitmap;
    ImageProcessContext *context;
    uint8_t *row;        /* ScanSize + 4 bytes */
    uint32_t *runs;      /* DisGetBitmapRgnMaxRowRuns entries */
    RECT clip;
    int32_t significantBits;
    uint32_t mask;
    uint32_t shift;
    int32_t minimum;     /* starts at 65535 */
    int32_t maximum;     /* starts at -65535 */
    int32_t state;       /* 1 running, 2 nothing scanned, else the failure */
};

#endif
