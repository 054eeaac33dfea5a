/* Shared worker of the maximum and minimum filters (modules maximum_utl and
   minimum_utl). Private to the library. Include after zzv_internal.h. */
#ifndef ZZV_RANK_UTL_H
#define ZZV_RANK_UTL_H

#include <stdint.h>

#include "zuzivozod/bitmap.h"

namespace zzv {

/* Descriptor and window checks shared by the window filters, in their
   documented order: null -2, structure size -789, 32-bit gray -1364, N = 0
   -13. 1 when the call may go on. */
int32_t CheckWindowFilter(const BitmapHandle *bitmap, uint32_t dimension);

/* The maximum (maximum = true) or minimum filter on unsigned data; module
   names the caller's source module for the allocations it makes. */
int32_t RankFilterBitmap(BitmapHandle *bitmap, uint32_t dimension, bool maximum, const char *module);

}  // namespace zzv

#endif
