/* The Gaussian blur's parts that the unsharp mask streams: the mask and
   the two passes run row by row. */
#ifndef ZZV_GAUSSIAN_UTL_H
#define ZZV_GAUSSIAN_UTL_H

#include <stddef.h>
#include <stdint.h>

#include "row_kernels.h"
#include "zuzivozod/imgproc.h"
#include "zzv_internal.h"

namespace zzv {

/* A validated mask for a radius: 2 half + 1 weights and their sum. */
struct GaussianMask {
    KrnBlock<uint16_t> weights;
    int32_t half = 0;
    uint32_t sum = 0;
};

/* The bytes of a ring slot holding one scan row: the scan buffer's slack
   (the row conversions may touch it), rounded up to 16 bytes. */
inline size_t ScanSlotStride(int32_t scanSize) {
    return (static_cast<size_t>(static_cast<uint32_t>(scanSize)) + 12u + 15u) & ~size_t{15};
}

/* -13 for a radius without a usable mask, -1 without memory. */
int32_t MakeGaussianMask(int32_t radius, GaussianMask &mask);

/* Context flags for the blur's rows. 8-bit gray-order samples would work as
   16-bit v << 8 and be stored back by >> 8; every pass truncates a weighted
   sum by the mask sum, and floor(floor(256 x) / 256) = floor(x), so they are
   worked as the 8-bit values they are, with the same stored results. */
inline uint32_t GaussianRowFlags(const BitmapHandle *b) {
    const bool gray8 = b->BitsPerPixel == 8 && b->ColorOrder == ZZV_ORDER_GRAY && !b->LUT &&
                       !(b->Flags & ZZV_FLAG_SIGNED);
    return IP_WHOLE_RUNS | (gray8 ? IP_FORCE_GRAY8 : 0u);
}

/* Both passes of the blur over the whole working rows of a context's bitmap
   (unsigned 8- or 16-bit samples, all components), streamed: source rows go
   in once each, top to bottom, and blurred rows come out in order. Each row
   goes through the stored format and back after each pass, as the passes'
   writes and reads do, so a blurred row equals what the two passes of the
   bitmap filter give for it, read back. The rows live in a ring of slots()
   row-filtered rows: the working set stays a few rows whatever the
   height. */
class GaussianStream {
public:
    GaussianStream() = default;
    GaussianStream(const GaussianStream &) = delete;
    GaussianStream &operator=(const GaussianStream &) = delete;

    /* A context that RoundTripsRows, on its whole bitmap; -2 for another.
       luminance: 8-bit three-component rows filtered on their Y only, as
       the luminance mode of the bitmap filter does. */
    int32_t open(const ImageProcessContext *context, int32_t radius, bool luminance);
    /* Ring slots: 2 half + 1, fewer for a shorter bitmap. */
    int32_t slots() const { return slots_; }
    /* The last source row that blurred row y needs. */
    int32_t need(int32_t y) const { return clampRow(int64_t{y} + mask_.half); }
    /* Takes source row `row`, the next one, and row-filters it into the ring. */
    void add(int32_t row, const uint8_t *source);
    /* Blurred row y (scanSize bytes) into out. */
    void take(int32_t y, uint8_t *out);

private:
    int32_t clampRow(int64_t row) const {
        return static_cast<int32_t>(row < 0 ? 0 : (row >= height_ ? height_ - 1 : row));
    }
    uint8_t *slot(int32_t row) const { return ring_.get() + static_cast<size_t>(row % slots_) * stride_; }

    const ImageProcessContext *ctx_ = nullptr;
    GaussianMask mask_;
    Divider div_;
    KrnBlock<uint8_t> ring_;
    KrnBlock<uint16_t> ext_;
    KrnBlock<uint32_t> acc_;
    KrnBlock<const void *> rows_;
    /* The luminance mode's: the V, U, Y triples of a row, its Y samples
       gathered, and the ring's Y rows. */
    KrnBlock<int16_t> yuv_;
    KrnBlock<uint32_t> ext32_;
    KrnBlock<uint8_t> luma_;
    bool luminance_ = false;
    int32_t width_ = 0, height_ = 0, bits_ = 8, comps_ = 1, scanSize_ = 0, slots_ = 1;
    size_t stride_ = 0;
};

}  // namespace zzv

#endif
