/* The minimum filter and the upward searches of window histograms. */
#define ZZV_MODULE "minimum_utl"
#include "zzv_internal.h"

#include "rank_utl.h"
#include "zuzivozod/filters.h"

// The bitmap entry passes false to the shared rank filter to get the minimum; the other functions
// find the smallest value in a histogram by scanning upwards. The Fast variants reuse the previous
// result and rescan only when a removal may have emptied its bin or bucket.
ZZV_API(int32_t) V_IntMinFilterBitmap(BitmapHandle *bitmap, uint32_t dimension) {
    return zzv::RankFilterBitmap(bitmap, dimension, false, ZZV_MODULE);
}

namespace {

int32_t LowestBin(const uint32_t *counts, int32_t from) {
    for (int32_t i = from < 0 ? 0 : from; i <= 255; ++i)
        if (counts[i] != 0) return i;
    return -1;
}

/* Lowest bucket at or above from with a non-zero total (bin 256). */
int32_t LowestBucket(uint32_t *const *buckets, int32_t from) {
    for (int32_t i = from < 0 ? 0 : from; i <= 255; ++i)
        if (buckets[i] && buckets[i][256] != 0) return i;
    return -1;
}

int32_t Store16(int32_t high, int32_t low, int32_t *highOut, int32_t *lowOut) {
    if (high < 0 || low < 0) high = low = -1;
    if (highOut) *highOut = high;
    if (lowOut) *lowOut = low;
    return high < 0 ? -1 : high * 256 + low;
}

}  // namespace

ZZV_API(int32_t) GetMin8(const uint32_t *counts) {
    if (!counts) return -1;
    return LowestBin(counts, 0);
}

// Without a removal, or when candidate differs from current, candidate is returned and counts is
// not read. Otherwise, with current and candidate both 10, bin 10 now empty and bin 12 filled, the
// scan from 10 returns 12.
ZZV_API(int32_t) GetMinFast8(const uint32_t *counts, int32_t current, int32_t candidate, int32_t removed) {
    if (removed == 0 || candidate != current) return candidate;
    if (!counts) return -1;
    return LowestBin(counts, current);
}

ZZV_API(int32_t) GetMin16(uint32_t *const *buckets, int32_t *low, int32_t *high) {
    if (!buckets) return Store16(-1, -1, high, low);
    const int32_t h = LowestBucket(buckets, 0);
    const int32_t l = h < 0 ? -1 : LowestBin(buckets[h], 0);
    return Store16(h, l, high, low);
}

ZZV_API(int32_t) GetMinFast16(uint32_t *const *buckets, int32_t candidateHigh, int32_t *high, int32_t *low,
                              int32_t removed) {
    if (!buckets || !high) return Store16(-1, -1, high, low);
    int32_t h;
    // The scan can start at *high because lower buckets are taken to be empty already.
    if (removed != 0 && candidateHigh == *high)
        h = LowestBucket(buckets, *high);
    else
        h = candidateHigh;
    // An unscanned candidateHigh may be out of range or name a null bucket, so it is checked
    // before indexing.
    if (h < 0 || h > 255 || !buckets[h]) return Store16(-1, -1, high, low);
    return Store16(h, LowestBin(buckets[h], 0), high, low);
}
