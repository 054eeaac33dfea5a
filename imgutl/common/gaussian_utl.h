/* The Gaussian blur's parts that the unsharp mask streams: the mask and
   the two passes run row by row. */
#ifndef ZZV_GAUSSIAN_UTL_H
#define ZZV_GAUSSIAN_UTL_H

#include <stddef.h>
#include <stdint.h>

#include "imgproc_walk.h"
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

/* -13 for a radius without a usable mask, -1 without memory. */
int32_t MakeGaussianMask(int32_t radius, GaussianMask &mask);

/* Context flags for the blur's rows. 8-bit gray-order samples would work as
   16-bit v << 8 and be stored back by >> 8; every pass truncates a weighted
   sum by the mask sum, and floor(floor(256 x) / 256) = floor(x), so they are
   worked as the 8-bit values they are, with the same stored results. */
inline uint32_t GaussianRowFlags(const BitmapHandle *b) {
    const bool gray8 =
        b->BitsPerPixel == 8 && b->ColorOrder == ZZV_ORDER_GRAY && !b->LUT && !(b->Flags & ZZV_FLAG_SIGNED);
    return IP_WHOLE_RUNS | (gray8 ? IP_FORCE_GRAY8 : 0u);
}

/* The two passes of the blur on the working rows of an opened work: the
   row pass on a row in place, and the column pass of an output row from a
   RowWindow whose slots hold, at a given offset, the rows the column pass
   reads (slotBytes() bytes: the working row, then for the luminance its Y
   samples). The luminance mode filters the Y of 8-bit three-component rows
   only; signed 16-bit samples are summed through memory. */
class GaussianPasses {
public:
    GaussianPasses() = default;
    GaussianPasses(const GaussianPasses &) = delete;
    GaussianPasses &operator=(const GaussianPasses &) = delete;

    /* The mask of a radius (before the work is opened: a radius is refused
       before the bitmap's format), then the scratch of the passes asked for,
       for columns left ... right - 1 of the work's rows. */
    int32_t mask(int32_t radius);
    int32_t open(Work &work, bool luminance, int32_t left, int32_t right, bool rows, bool columns);
    /* Both passes over the whole rows of a work that RoundTripsRows (8- or
       16-bit unsigned samples), streamed: add() row-filters a source row
       into its slot part and stores it and reads it back, as the row pass's
       write and the column pass's read do; take() gives blurred row y as the
       column pass would store it and a read would give it back. -2 for a
       work it does not take. */
    int32_t openStream(Work &work, int32_t radius, bool luminance);
    int32_t half() const { return mask_.half; }
    /* Whether columnPass writes every sample of the row and nothing beyond
       (so that it may write into the stored row). */
    bool writesWholeRows() const { return !luminance_ && left_ == 0 && n_ == width_; }
    uint32_t slotBytes() const { return slotBytes_; }

    /* The row pass of row (in place). */
    void rowPass(uint8_t *row);
    /* The same from the row as stored (StoredRowToRead) into `row`. */
    void rowPassFrom(const uint8_t *stored, uint8_t *row);
    /* What the column pass reads of a row that is in `part`: its Y. */
    void rowIn(uint8_t *part);
    /* The column pass of output row y into out (scan size), the window's
       slots holding the rows at `offset`. */
    void columnPass(const RowWindow<uint8_t> &window, size_t offset, int32_t y, uint8_t *out);

    void add(const uint8_t *source, uint8_t *part);
    void take(const RowWindow<uint8_t> &window, size_t offset, int32_t y, uint8_t *out);

private:
    const Work *work_ = nullptr;
    GaussianMask mask_;
    Divider div_;
    bool luminance_ = false, signed_ = false;
    int32_t bits_ = 8, comps_ = 1, width_ = 0, scanSize_ = 0, left_ = 0, n_ = 0;
    uint32_t stride_ = 0, slotBytes_ = 0;
    KrnBlock<uint16_t> ext16_;
    /* Sums through memory (luminance, signed), their gathered samples, the
       V, U, Y triples of a row and the window's rows. */
    KrnBlock<uint32_t> ext_, acc_;
    KrnBlock<int16_t> yuv_;
    KrnBlock<const void *> rows_;
};

}  // namespace zzv

#endif
