/* The row-band worker pool: a large bitmap is split into horizontal bands,
   a few per core, each band is filtered on a copy on the kernel's thread
   pool (and on the calling thread, which works bands too), and once every
   band succeeded the bands' own rows are pasted back, in parallel. */
#ifndef ZZV_ADPCNTR_UTL_H
#define ZZV_ADPCNTR_UTL_H

#include <stdint.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"

namespace zzv {

/* One band, handed to the band worker. Allocated zero-filled, one per band. */
struct BandTask {
    int32_t *sharedResult; /* the dispatcher's result, 1 until a band fails */
    int32_t *pending;      /* null: the pool counts its bands itself */
    VXWaitEvent *done;     /* null, for the same reason */
    int32_t progress;      /* 1 for the bands that report: the band filter may report */
    int32_t startRow;      /* the band's rows [startRow, endRow) of the bitmap */
    int32_t endRow;
    int32_t bandOffset; /* the same rows counted from the top of the copy */
    int32_t bandEnd;
    BitmapHandle band;      /* the band copy, with overlap rows */
    const void *parameters; /* the filter's parameter block */
    /* The pool's own: each band is copied on its pool thread, so that the
       copies run in parallel too. */
    const BitmapHandle *source;
    int32_t copyTop;
    int32_t copyHeight;
    KrnWorkItem worker;
    int32_t copied; /* 1 once band holds the copy */
    /* Direct bands (RunInBands with direct): no copy is made up front. The
       band reads its rows (own and overlap) through view, a descriptor of
       the pool's bitmap for the band's own context, which it must not change,
       and writes its own rows [startRow, endRow) into rows, rowBytes apart
       (Work::putRowsInto); they are pasted from there. A band that cannot
       work so asks for its copy (LoadBandCopy) and is pasted from it. */
    int32_t direct;
    BitmapHandle view;
    uint8_t *rows;
    uint32_t rowBytes;
    /* The callback the band runs with on its thread: the pool's progress
       callback for the bands that report (those the calling thread works
       when the caller has a callback), none for the others. */
    StatusCallback callback;
    void *userData;
};

/* Rows of band `index` of `bands` over `height` rows: its own rows
   [start, end) and the rows [copyTop, copyTop + copyHeight) of its copy,
   which reach half = (overlap + 1) / 2 rows further on each side. Even
   bands, or with `tapered` (and at least 4 rows a band) bands that shrink
   from 1.5 to 0.5 times the even height: the threads take the large ones
   first, and the last bands taken, which set how long the others wait for
   the slowest, are short. */
struct BandGeometry {
    int32_t start, end, copyTop, copyHeight;
};

/* Row where band `index` starts (index == bands: height). */
inline int64_t BandStart(int32_t height, int32_t bands, int32_t index, bool tapered) {
    const int64_t n = bands;
    if (!tapered || int64_t{height} < 4 * n) return int64_t{height} * index / n;
    /* The band heights fall linearly: band i starts at height x (1.5 u -
       u^2 / 2), u = i / n, rising with i up to height at i = n. */
    return int64_t{height} * index * (3 * n - index) / (2 * n * n);
}

inline BandGeometry BandOf(int32_t height, int32_t bands, int32_t overlap, int32_t index, bool tapered = false) {
    const int64_t half = overlap > 0 ? (int64_t{overlap} + 1) / 2 : 0;
    const int64_t start = BandStart(height, bands, index, tapered);
    const int64_t end = BandStart(height, bands, index + 1, tapered);
    const int64_t top = start - half > 0 ? start - half : 0;
    const int64_t bottom = end + half < height ? end + half : height;
    return BandGeometry{static_cast<int32_t>(start), static_cast<int32_t>(end), static_cast<int32_t>(top),
                        static_cast<int32_t>(bottom - top)};
}

/* Own rows a band needs per overlap row: a band whose filter works its
   overlap rows again (the unsharp mask) keeps them a small part of its work;
   one that only reads them into its windows (the adaptive contrast, which
   filters its own rows only) can take more, smaller bands, which balance the
   threads better (measured: N = 51 banded 1.4 against 1.65 x N = 3). */
constexpr int32_t kBandRowsPerOverlap = 6;
constexpr int32_t kBandRowsPerReadOverlap = 1;

/* The number of bands RunInBands cuts `height` rows into for `threads`
   threads and `overlap`: one for one thread, else a few per thread, each
   with at least rowsPerOverlap x overlap own rows. */
int32_t BandCount(int32_t height, int32_t threads, int32_t overlap, int32_t rowsPerOverlap = kBandRowsPerOverlap);

/* For tests: every later RunInBands cuts this many bands (at most one per
   row); 0 goes back to BandCount's. */
void ForceBandCount(int32_t bands);

/* Splits bitmap into bands (each copy carries (overlap + 1) / 2 extra rows
   above and below), copies and runs worker on each band on the kernel's
   pool and on the calling thread (the bands only read the bitmap), waits
   for every band and pastes the bands back. With direct, a bitmap whose
   rows lie in its memory as stored is not copied: the bands are direct
   (BandTask::direct) and pasted from their private rows. The caller's status callback
   hears the progress of the whole call, on the calling thread only: the
   bands that thread works run with the pool's progress callback (and
   progress 1), which adds what their filter reports to the rows of the
   bands done; the bands on other threads run with none. It rises from 0 to
   100, 100 once every band is done and before anything is pasted, and a
   result other than 1 cancels the call. Returns 1, the first band failure
   (a cancel included), or the failing copy or paste result. The bitmap is
   unchanged on every failure. */
int32_t RunInBands(BitmapHandle *bitmap, const void *parameters, int32_t overlap, KrnWorkItem worker,
                   int32_t rowsPerOverlap = kBandRowsPerOverlap, bool direct = false);

/* A direct band's copy, as the pool makes it for the others: band holds its
   rows and overlap, its private rows are given up. 1 or the copy's failure. */
int32_t LoadBandCopy(BandTask *task);

/* The band worker's contract: runs filter() (returning int32_t) only while
   the shared result is 1, stores its failure only while the result still
   holds 1 (compare-and-set: the first failure stays), then, when the task
   has an event, counts the band done and sets the event when it was the
   last (the pool's own tasks have none: it counts its bands itself).
   Returns 0 for the pool. */
template <class Filter>
uint32_t RunBand(BandTask *task, Filter filter) {
    if (__atomic_load_n(task->sharedResult, __ATOMIC_ACQUIRE) == 1) {
        int32_t r = filter();
        if (r != 1) {
            int32_t expected = 1;
            __atomic_compare_exchange_n(task->sharedResult, &expected, r, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
        }
    }
    if (task->done && __atomic_sub_fetch(task->pending, 1, __ATOMIC_ACQ_REL) == 0) task->done->Set();
    return 0;
}

}  // namespace zzv

#endif
