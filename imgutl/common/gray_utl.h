/* Value-range scan handle and helpers of module gray_utl. */
#ifndef ZZV_GRAY_UTL_H
#define ZZV_GRAY_UTL_H

#include <stdint.h>

#include "zuzivozod/bitmap.h"
#include "zuzivozod/imgproc.h"
#include "zuzivozod/intensity.h"

/* (MinMaxScan, the handle, is defined by gray_utl.cpp.) */

#endif
