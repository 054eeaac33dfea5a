/* Shared worker of the maximum and minimum filters (modules maximum_utl and
   minimum_utl). Private to the library. Include after zzv_internal.h. */
#ifndef ZZV_RANK_UTL_H
#define ZZV_RANK_UTL_H

#include <stdint.h>

#include "zuzivozod/bitmap.h"

namespace zzv {

/* The maximum (maximum = true) or minimum filter export, checks and the
   signed-data round trip included; module names the caller's source module
   for the allocations it makes. */
int32_t RankFilterBitmap(BitmapHandle *bitmap, uint32_t dimension, bool maximum, const char *module);

}  // namespace zzv

#endif
