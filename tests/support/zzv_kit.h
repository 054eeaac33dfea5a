/* Worker test kit: the working-format table, random samples and their
   comparison, the significant field of gray data, a reference for N x N
   window filters, and the allocation-failure and cancel sweeps. */
#ifndef ZZV_TEST_KIT_H
#define ZZV_TEST_KIT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "zzv_test.h"

namespace zt {

/* A stored format as a worker sees it. */
struct WorkingFormat {
    const char *name;
    Format format;
    int32_t top;  /* largest stored sample */
    int32_t used; /* components compared (alpha is not) */
};
/* Every working format: gray 8 (order and palette), 12 and 16 bits (whole and
   part ranges), colour 24 (both orders), 32, 48, 64, and 176-byte
   descriptors. */
const std::vector<WorkingFormat> &WorkingFormats();

/* The significant field of a sample: gray 12/16-bit data are worked on bits
   LowBit ... HighBit while the other stored bits stay; gray-order 8-bit data
   are worked as v << 8 (widened). */
struct Field {
    int32_t low = 0;
    uint32_t mask = 0xFFFFFFFFu;
    bool widened = false;
};
Field FieldOf(const Format &f);

/* count samples in 0 ... top from a fixed seed. */
std::vector<int32_t> RandomSamples(size_t count, int32_t top, uint32_t seed);

/* Compares the first used of every comps components; the first difference
   fails with its pixel (x, y) in rows of w pixels. */
void ExpectSamples(const std::vector<int32_t> &got, const std::vector<int32_t> &want, int32_t comps, int32_t used,
                   int32_t w, const char *what);

/* Folds the window of one output sample: add() is called once for each
   distinct pixel of the window after clamping into the bitmap, with its
   field value and the number of window positions that land on it. */
class WindowFold {
public:
    virtual ~WindowFold() = default;
    virtual void start() = 0;
    virtual void add(uint32_t value, uint64_t weight) = 0;
    virtual uint32_t result() const = 0;
};

/* Plain N x N window filter with edge repetition (rows and columns
   (N - 1) / 2 before and N / 2 after): each used component inside mask gets
   the fold of its window in the significant field; other bits, components
   and pixels stay as in src. */
std::vector<int32_t> ClampedWindowReference(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps,
                                            int32_t used, const Field &field, const std::vector<uint8_t> &mask,
                                            uint32_t n, WindowFold &fold);

/* Every allocation of run(b) failed in turn on a fresh 11 x 8 bitmap of
   format (random samples, an ellipse region if region): each run gives -1
   and leaves the region, the signedness and (if comparePixels) the pixels as
   they were; more than two allocation points; nothing leaked. */
void ExpectEveryAllocationFailureRestores(const Format &format, bool region, bool comparePixels,
                                          const std::function<int32_t(BitmapHandle *)> &run);

/* Counts the reports of run() on make(), then cancels a fresh make() at each
   report k with cancelValue: the call gives cancelValue, no report follows
   the cancel, nothing leaks, and the rows are a prefix as filtered
   (reference(source samples, region mask)) followed by the untouched source
   rows, the prefix never shrinking as k grows. Returns the prefix at the
   last report. */
int32_t ExpectCancelLeavesFilteredPrefix(
    const std::function<Bitmap()> &make, const std::function<int32_t(BitmapHandle *)> &run,
    const std::function<std::vector<int32_t>(const std::vector<int32_t> &, const std::vector<uint8_t> &)> &reference,
    int32_t cancelValue);

}  // namespace zt

#endif
