/* The maximum filter and the downward searches of window histograms. */
#define ZZV_MODULE "maximum_utl"
#include "zzv_internal.h"

#include "rank_utl.h"
#include "zuzivozod/filters.h"

// The bitmap entry leaves its work to the shared rank filter, with true asking for the maximum;
// the other functions find the largest value in a histogram. 8-bit searches scan the bins
// downwards, while 16-bit ones pick the high byte by bucket totals, then the low byte inside that
// bucket.
ZZV_API(int32_t) V_IntMaxFilterBitmap(BitmapHandle *bitmap, uint32_t dimension) {
    return zzv::RankFilterBitmap(bitmap, dimension, true, ZZV_MODULE);
}

namespace {

int32_t HighestBin(const uint32_t *counts, int32_t from) {
    for (int32_t i = from; i >= 0; --i)
        if (counts[i] != 0) return i;
    return -1;
}

/* Highest bucket at or below from with a non-zero total (bin 256). */
int32_t HighestBucket(uint32_t *const *buckets, int32_t from) {
    for (int32_t i = from; i >= 0; --i)
        if (buckets[i] && buckets[i][256] != 0) return i;
    return -1;
}

// A missing half turns both into -1, so no half-valid pair is stored; high 2 and low 5 return 2 *
// 256 + 5 = 517.
int32_t Store16(int32_t high, int32_t low, int32_t *highOut, int32_t *lowOut) {
    if (high < 0 || low < 0) high = low = -1;
    if (highOut) *highOut = high;
    if (lowOut) *lowOut = low;
    return high < 0 ? -1 : high * 256 + low;
}

}  // namespace

ZZV_API(int32_t) GetMax8(const uint32_t *counts) {
    if (!counts) return -1;
    return HighestBin(counts, 255);
}

// Bins above start are not examined, so start must not lie below the true maximum.
ZZV_API(int32_t) GetMaxFast8(const uint32_t *counts, int32_t start) {
    if (!counts) return -1;
    return HighestBin(counts, start > 255 ? 255 : start);
}

// Takes low before high, the reverse of GetMaxFast16.
ZZV_API(int32_t) GetMax16(uint32_t *const *buckets, int32_t *low, int32_t *high) {
    if (!buckets) return Store16(-1, -1, high, low);
    const int32_t h = HighestBucket(buckets, 255);
    const int32_t l = h < 0 ? -1 : HighestBin(buckets[h], 255);
    return Store16(h, l, high, low);
}

ZZV_API(int32_t) GetMaxFast16(uint32_t *const *buckets, int32_t candidateHigh, int32_t *high, int32_t *low,
                              int32_t removed) {
    if (!buckets || !high) return Store16(-1, -1, high, low);
    int32_t h;
    // *high still holds the previous result here, until Store16 overwrites it.
    if (removed != 0 && candidateHigh == *high)
        h = HighestBucket(buckets, *high > 255 ? 255 : *high);
    else
        h = candidateHigh;
    if (h < 0 || h > 255 || !buckets[h]) return Store16(-1, -1, high, low);
    return Store16(h, HighestBin(buckets[h], 255), high, low);
}
