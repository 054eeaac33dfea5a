/* What the edge effect (edgdtc_utl) and the edge detector (vxantals_utl)
   share: the threshold's units. Private to the library. */
#ifndef ZZV_EDGE_COMMON_H
#define ZZV_EDGE_COMMON_H

#include <stdint.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"

namespace zzv {

/* Bitmaps whose thresholds are given in 16-bit units. */
inline bool EdgeWideThreshold(const BitmapHandle *b) {
    return ((b->BitsPerPixel == 12 || b->BitsPerPixel == 16) && KrnIsGrayBitmap(b)) || b->BitsPerPixel >= 48;
}

/* A threshold given in signed sample units moves with the offset that the
   conversion to unsigned samples adds. Wide enough not to wrap. */
inline int64_t EdgeThresholdUnsigned(const BitmapHandle *b, int32_t threshold) {
    int64_t t = threshold;
    if ((b->Flags & ZZV_FLAG_SIGNED) && b->BitsPerPixel >= 1 && b->BitsPerPixel <= 32)
        t += int64_t{1} << (b->BitsPerPixel - 1);
    return t;
}

}  // namespace zzv

#endif
