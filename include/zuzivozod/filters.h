/* Neighbourhood filters over an N x N window: average, maximum and minimum,
   and the window-histogram searches of the rank filters. */
#ifndef ZUZIVOZOD_FILTERS_H
#define ZUZIVOZOD_FILTERS_H

#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* Each pixel inside the bitmap's region (or of the whole bitmap) becomes the
   truncated mean of the N x N window around it, each component on its own;
   the window covers x - (N - 1) / 2 ... x + N / 2 (likewise for rows), edge
   pixels are repeated and pixels outside the region count as neighbours.
   Signed data is filtered on its unsigned form. N = 0 gives -13; so does
   N above 16777216, where N^2 times the largest sample leaves 64 bits. */
ZZV_API(int32_t) V_IntAverageFilterBitmap(BitmapHandle *bitmap, uint32_t dimension);

/* Largest (smallest) value of the N x N window, with the window and edges
   of the average filter. N = 0 gives -13. */
ZZV_API(int32_t) V_IntMaxFilterBitmap(BitmapHandle *bitmap, uint32_t dimension);
ZZV_API(int32_t) V_IntMinFilterBitmap(BitmapHandle *bitmap, uint32_t dimension);

/* Searches of window histograms. counts: 256 counters indexed by an 8-bit
   value. buckets: 256 pointers, each to 257 counters: 256 indexed by the low
   byte and the bucket's total last (bucket = high byte). A search that finds
   nothing (an empty histogram, a null pointer) returns -1 and writes -1 to
   the out-parameters given; the 16-bit searches return high * 256 + low. */

/* Highest non-zero counter, searched down from 255. */
ZZV_API(int32_t) GetMax8(const uint32_t *counts);
/* Highest non-zero counter at or below start (start above 255 reads as 255). */
ZZV_API(int32_t) GetMaxFast8(const uint32_t *counts, int32_t start);
/* Lowest non-zero counter, searched up from 0. */
ZZV_API(int32_t) GetMin8(const uint32_t *counts);
/* candidate, unless removed is non-zero and candidate equals current: then
   the lowest non-zero counter at or above current. */
ZZV_API(int32_t) GetMinFast8(const uint32_t *counts, int32_t current, int32_t candidate, int32_t removed);

/* high = highest bucket with a non-zero total, low = its highest non-zero
   counter. */
ZZV_API(int32_t) GetMax16(uint32_t *const *buckets, int32_t *low, int32_t *high);
/* If removed is non-zero and candidateHigh equals *high: *high = the highest
   non-empty bucket at or below *high; else *high = candidateHigh. Then *low =
   the highest non-zero counter of bucket *high. */
ZZV_API(int32_t) GetMaxFast16(uint32_t *const *buckets, int32_t candidateHigh, int32_t *high, int32_t *low,
                              int32_t removed);
/* Mirrors of the two above, searching upwards. */
ZZV_API(int32_t) GetMin16(uint32_t *const *buckets, int32_t *low, int32_t *high);
ZZV_API(int32_t) GetMinFast16(uint32_t *const *buckets, int32_t candidateHigh, int32_t *high, int32_t *low,
                              int32_t removed);

ZZV_END_DECLS

#endif
