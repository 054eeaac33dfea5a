/* The contour filter's two halves: the edge maps (contour_filter.cpp) and
   the tracing and drawing of types 1 to 4 (contour_trace.cpp). */
#ifndef ZZV_CONTOUR_INTERNAL_H
#define ZZV_CONTOUR_INTERNAL_H

#include "imgproc_walk.h"

namespace zzv {

/* A point of a traced chain: index 1 starts a chain, the last point's
   index is the chain's length. */
struct ChainPoint {
    int32_t row, column, index;
};

/* Row y (2 ... h - 3) of the 5 x 5 gradients of a w-byte-wide gray map:
   gx[x], gy[x] for x = 2 ... w - 3 get the mask sums divided by 25
   (truncating); returns the largest magnitude among them. scratch holds
   2 w values. */
int32_t ContourGradientRow(const uint8_t *gray, int32_t w, int32_t y, int16_t *gx, int16_t *gy, int32_t *scratch);

/* Chains of the thinned map (w x h bytes, consumed) into `chains`; the
   context's progress advances a row at a time. */
int32_t TraceChains(ImageProcessContext *context, uint8_t *thinned, int32_t w, int32_t h, KrnBlock<ChainPoint> &chains,
                    uint32_t *count);

/* The drawing of `type` (1 ... 4) as a new bitmap in `target` (a zeroed
   216-byte descriptor): 1 bit for type 1, else 8 bits with a palette that
   holds every pen colour. The saved callback reports 100 once the target
   is ready (the conversion stage). */
int32_t DrawChains(int32_t type, int32_t w, int32_t h, const ChainPoint *points, uint32_t count, int32_t maximumError,
                   StatusCallback saved, void *savedUser, BitmapHandle *target);

}  // namespace zzv

#endif
