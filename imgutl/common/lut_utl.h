/* Private helpers shared by the lut_utl sources: bins of colours and table
   entries, the row-progress tracker of the histograms and remaps, and the
   remap-table validation. Include after zzv_internal.h. */
#ifndef ZZV_LUT_UTL_H
#define ZZV_LUT_UTL_H

#include <stdint.h>

#include "zuzivozod/bitmap.h"
#include "zuzivozod/intensity.h"

namespace zzv {
namespace lut {

/* Luminance bin of a colour (8- or 16-bit components). */
inline uint32_t Luminance(uint32_t red, uint32_t green, uint32_t blue) { return (2 * red + 5 * green + blue + 4) >> 3; }

/* Bin of a palette or lookup-table entry (bytes blue, green, red, reserved):
   channel 0 luminance, 1 red, 2 green, 3 blue. */
inline uint32_t EntryBin(uint32_t entry, int32_t channel) {
    uint32_t blue = entry & 0xFFu, green = (entry >> 8) & 0xFFu, red = (entry >> 16) & 0xFFu;
    switch (channel) {
    case 0: return Luminance(red, green, blue);
    case 1: return red;
    case 2: return green;
    default: return blue;
    }
}

/* Progress over a number of units from one percentage to another, with the
   whole and fractional steps of the context tracker. */
class Progress {
public:
    /* Reports `from` when a callback is installed; its result when not 1. */
    int32_t init(int32_t from, int32_t to, uint32_t units);
    /* One unit; 1 or the callback's result. */
    int32_t step();
    bool active() const { return cb_ != nullptr; }
    int32_t report(int32_t percent) { return cb_ ? cb_(percent, user_) : 1; }

private:
    StatusCallback cb_ = nullptr;
    void *user_ = nullptr;
    uint32_t percent_ = 0, fraction_ = 0, whole_ = 0, fractionStep_ = 0, denominator_ = 1;
};

/* Every entry of a working copy to 0 ... length - 1: negative entries are
   taken + length (and flagged). -13 for anything still outside. */
int32_t ValidateTable(uint32_t *table, uint32_t length, bool *negativeMet);

/* Significant-value histogram of 12/16-bit gray data (count bins); used by
   the significant-bit remap. */
int32_t GrayHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, uint32_t flags, int32_t from,
                      int32_t to);

/* The remap of 16-bit working samples (12/16-bit gray, 48/64-bit colour)
   through a table of the bitmap's full length. */
int32_t Row16Remap(BitmapHandle *bitmap, const uint32_t *table, uint32_t length, int32_t channel, int32_t from,
                   int32_t to, bool advance);

}  // namespace lut
}  // namespace zzv

#endif
