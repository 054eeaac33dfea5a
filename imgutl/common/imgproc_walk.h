/* The worker kit: how a worker opens its work, walks the rows and finishes.

   A point worker:

       zzv::Work work;
       int32_t r = work.open(bitmap, IP_WHOLE_RUNS | IP_NO_48);
       if (r != 1) return r;
       if ((r = work.progress(0, 100)) != 1) return work.finish(r);
       r = zzv::EachRow<uint8_t>(work, [&](zzv::RowSpan<uint8_t> &row) { ...; return 1; });
       return work.finish(r);

   A neighbourhood worker reads its source rows through a RowWindow (a ring
   of edge-replicated rows, each read once and optionally reduced by a
   per-row prefilter) and writes each result row with work.put().

   Each module defines ZZV_MODULE before including this header. */
#ifndef ZZV_IMGPROC_WALK_H
#define ZZV_IMGPROC_WALK_H

#include <string.h>

#include "imgproc_internal.h"
#include "zzv_internal.h"

namespace zzv {

/* Kinds of KrnTrackObject. */
enum TrackKind : int32_t {
    kTrackRegion = 3,
};

/* The rectangle a worker changes: the bounding box of the bitmap's region
   clamped to the bitmap, or the whole bitmap. An empty box has right ==
   left or bottom == top. */
inline RECT WorkRect(const BitmapHandle *b) {
    const int32_t w = b->Width > 0 ? b->Width : 0;
    const int32_t h = b->Height > 0 ? b->Height : 0;
    RECT rc = {0, 0, w, h};
    if (!DisBitmapHasRgn(b)) return rc;
    if (DisGetBitmapRgnBounds(b, nullptr, &rc) != ZZV_SUCCESS) rc = RECT{0, 0, 0, 0};
    if (rc.left < 0) rc.left = 0;
    if (rc.top < 0) rc.top = 0;
    if (rc.right > w) rc.right = w;
    if (rc.bottom > h) rc.bottom = h;
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

/* The working rows of a context are the stored rows as they are: no
   conversion, palette matching, merged bits, kept fourth component, lookup
   table or signed samples. Such rows can be read and written raw. */
inline bool RowsAreStored(const ImageProcessContext *c) {
    const BitmapHandle *b = c->Bitmap;
    if (c->ConvertRows || c->UsesTempBitmap || c->MergeUntouchedBits || c->MergeBuffer) return false;
    if ((b->LUT && (b->Flags & ZZV_FLAG_USE_LUT)) || (b->Flags & ZZV_FLAG_SIGNED)) return false;
    if (b->ColorOrder != c->WorkingOrder && b->ColorOrder != ZZV_ORDER_GRAY) return false;
    const int32_t bpp = b->BitsPerPixel;
    switch (c->WorkingBits) {
    case 0: return bpp == 8 && b->ColorOrder == ZZV_ORDER_GRAY;
    case 16: return bpp == 16 && b->ColorOrder == ZZV_ORDER_GRAY;
    case 24: return bpp == 24;
    case 48: return bpp == 48;
    default: return false;
    }
}

/* One opened work: the image-process context over a bitmap, the work
   rectangle, the working row buffer and the region runs of a row. The
   destructor ends the context; finish() ends it in the one order every
   worker uses. */
class Work {
public:
    Work() = default;
    Work(const Work &) = delete;
    Work &operator=(const Work &) = delete;
    ~Work() { context_.term(); }

    /* V_ImageProcessInit with `flags`; the work rectangle is the region's
       bounds clamped once. Returns Init's result: 1, 2 (nothing to
       process: no context is open) or a failure. */
    int32_t open(BitmapHandle *bitmap, uint32_t flags) {
        context_.term();
        bitmap_ = bitmap;
        const int32_t r = V_ImageProcessInit(bitmap, context_.out(), flags);
        if (r != ZZV_SUCCESS) {
            *context_.out() = nullptr;
            return r;
        }
        rect_ = WorkRect(bitmap);
        return r;
    }

    ImageProcessContext *context() const { return context_.get(); }
    ImageProcessContext *operator->() const { return context_.get(); }
    BitmapHandle *bitmap() const { return bitmap_; }
    const RECT &rect() const { return rect_; }
    int32_t width() const { return rect_.right - rect_.left; }
    int32_t height() const { return rect_.bottom - rect_.top; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    int32_t components() const { return V_ImageProcessNumComponents(context_.get()); }
    int32_t bitsPerComponent() const { return V_ImageProcessBitsPerComponent(context_.get()); }
    /* Working samples of the context's clip row. */
    int32_t samples() const {
        const int32_t w = context_->ClipWidth > 0 ? context_->ClipWidth : 0;
        return w * components();
    }

    /* Progress from `from` to `to` percent over the work's rows: the
       region's rows when the bitmap has a region, else the clip's. */
    int32_t progress(int32_t from, int32_t to) {
        return DisBitmapHasRgn(bitmap_) ? V_ImageProcessInitStatusRgnExt(context_.get(), from, to)
                                        : V_ImageProcessInitStatusExt(context_.get(), from, to);
    }
    /* Progress over the clip's rows whatever the region. */
    int32_t progressOverClip(int32_t from, int32_t to) {
        return V_ImageProcessInitStatusExt(context_.get(), from, to);
    }

    /* The working row buffer, allocated on first use (null when out of
       memory). */
    template <class T>
    T *scan() {
        if (!scan_) scan_.adopt(static_cast<uint8_t *>(V_ImageProcessAllocScan(context_.get())), ZZV_MODULE);
        return reinterpret_cast<T *>(scan_.get());
    }
    /* Room for the runs of one row (null when out of memory). */
    uint32_t *runs() {
        if (!runs_) runs_.adopt(V_ImageProcessAllocClipScanData(context_.get()), ZZV_MODULE);
        return runs_.get();
    }

    /* Reads working row y into buffer; with `runs`, the region's runs of
       the row relative to the buffer. */
    int32_t get(void *buffer, int32_t y, uint32_t *runs = nullptr, uint32_t *count = nullptr) {
        return V_ImageProcessGet(context_.get(), buffer, y, runs, count);
    }
    /* Writes working row y inside the region (or the given runs) and, with
       `report`, advances the progress by a row: 1 or the callback's result. */
    int32_t put(void *buffer, int32_t y, uint32_t *runs = nullptr, uint32_t count = 0, bool report = true) {
        return report ? V_ImageProcessPut(context_.get(), buffer, y, runs, count)
                      : V_ImageProcessPutNoInc(context_.get(), buffer, y, runs, count);
    }

    /* Ends the work: Term, then KrnNotifyBitmapChanged when the work
       succeeded; the work's failure wins over Term's. */
    int32_t finish(int32_t result) {
        const int32_t term = context_.term();
        if (result == ZZV_SUCCESS && bitmap_) KrnNotifyBitmapChanged(bitmap_);
        return FirstFailure(result, term);
    }
    /* Ends the work without changing the bitmap (a read-only walk). */
    int32_t close(int32_t result) { return FirstFailure(result, context_.term()); }

private:
    ContextScope context_;
    BitmapHandle *bitmap_ = nullptr;
    RECT rect_ = {0, 0, 0, 0};
    KrnBlock<uint8_t> scan_;
    KrnBlock<uint32_t> runs_;
};

/* A row as EachRow hands it to a worker: the working samples of the
   context's clip row (or the stored row in raw mode), the row's index and
   the region's runs relative to the row (count 0 and null runs when the
   whole row is written). */
template <class T>
struct RowSpan {
    T *samples;
    int32_t count;   /* samples in the row: ClipWidth x components */
    int32_t y;
    const uint32_t *runs;
    uint32_t runCount;
};

/* How EachRow walks. */
struct WalkOptions {
    bool report = true;      /* advance progress by each written row */
    bool withRuns = false;   /* hand the region's runs to the worker */
    bool raw = false;        /* read and write stored rows as they are when
                                RowsAreStored (else the frame's conversion) */
    bool allRows = false;    /* every row of the clip, not just the work
                                rectangle's rows (for progress over the clip) */
};

/* Walks the rows of the work: reads each, hands it to `f` (returning 1 to
   go on, anything else to stop with that result), writes it back inside the
   region's runs and advances the progress. Returns 1 or the first failure. */
template <class T, class F>
int32_t EachRow(Work &work, F f, const WalkOptions &options = WalkOptions()) {
    ImageProcessContext *c = work.context();
    T *row = work.scan<T>();
    if (!row) return ZZV_ERR_NO_MEMORY;
    uint32_t *runs = nullptr;
    if (options.withRuns && !(runs = work.runs())) return ZZV_ERR_NO_MEMORY;
    const bool raw = options.raw && RowsAreStored(c);
    const int32_t top = options.allRows ? c->ClipRect.top : work.rect().top;
    const int32_t bottom = options.allRows ? c->ClipRect.bottom : work.rect().bottom;
    const int32_t count = work.samples();
    BitmapHandle *b = c->Bitmap;
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t runCount = 0;
        if (raw) {
            if (runs) {
                DisGetBitmapRgnRow(b, y, runs, &runCount);
                if (c->ClipLeft != 0)
                    for (uint32_t k = 0; k < runCount; ++k) runs[k] -= static_cast<uint32_t>(c->ClipLeft);
            }
            KrnGetBitmapRowPart(b, row, y, c->ClipLeft, static_cast<uint32_t>(c->ClipBytes));
        } else {
            work.get(row, y, runs, runs ? &runCount : nullptr);
        }
        RowSpan<T> span{row, count, y, runs, runCount};
        int32_t r = f(span);
        if (r != ZZV_SUCCESS) return r;
        if (raw) {
            uint32_t *writeRuns = runs;
            if (!writeRuns) {
                writeRuns = c->RunBuffer;
                DisGetBitmapRgnRow(b, y, writeRuns, &runCount);
                if (c->ClipLeft != 0 && writeRuns)
                    for (uint32_t k = 0; k < runCount; ++k) writeRuns[k] -= static_cast<uint32_t>(c->ClipLeft);
            }
            KrnPutBitmapRowRuns(b, row, y, c->ClipLeft, writeRuns, runCount, 1);
            r = options.report && c->Status.Callback ? StatusAdvance(&c->Status, 1) : ZZV_SUCCESS;
        } else {
            r = work.put(row, y, runs, runCount, options.report);
        }
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* A window of source rows for neighbourhood workers: output row y needs the
   source rows y - before ... y + after, clamped to the bitmap (edge rows
   repeated). Each source row is read once through the frame and kept in a
   ring slot, either as the working row itself or as what a per-row
   prefilter makes of it (window sums, extremes, a row-filtered row). */
template <class S>
class RowWindow {
public:
    RowWindow() = default;
    RowWindow(const RowWindow &) = delete;
    RowWindow &operator=(const RowWindow &) = delete;

    /* `values` S values a slot; `spare` slots beyond the window's distinct
       rows (1 lets an entering row never take a leaving row's slot). The
       reach is cut to the bitmap's height. -1 when out of memory. */
    int32_t open(Work &work, uint32_t before, uint32_t after, uint32_t values, uint32_t spare = 0) {
        work_ = &work;
        height_ = work.bitmap()->Height;
        const uint32_t cut = height_ > 0 ? static_cast<uint32_t>(height_ - 1) : 0;
        before_ = static_cast<int32_t>(before < cut ? before : cut);
        after_ = static_cast<int32_t>(after < cut ? after : cut);
        const uint64_t distinct = static_cast<uint64_t>(before_) + after_ + 1;
        const uint64_t slots = distinct < static_cast<uint64_t>(height_) ? distinct + spare
                                                                        : static_cast<uint64_t>(height_) + spare;
        values_ = values ? values : 1;
        const uint64_t total = slots * values_;
        if (total * sizeof(S) > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;
        slots_ = static_cast<uint32_t>(slots);
        if (!ZZV_BLOCK_ALLOC(ring_, total)) return ZZV_ERR_NO_MEMORY;
        if (!work.scan<uint8_t>()) return ZZV_ERR_NO_MEMORY;
        lastRead_ = -1;
        return ZZV_SUCCESS;
    }

    int32_t before() const { return before_; }
    int32_t after() const { return after_; }
    /* Source row r clamped to the bitmap. */
    int32_t clamp(int64_t r) const {
        return static_cast<int32_t>(r < 0 ? 0 : (r > height_ - 1 ? height_ - 1 : r));
    }

    /* Reads the source rows output row y needs that are not yet in (rows
       are asked for in rising y), handing each freshly read working row to
       `prefilter(const T *working, int32_t sourceRow, S *slot)`. */
    template <class T, class Prefilter>
    int32_t advance(int32_t y, Prefilter prefilter) {
        const int32_t first = clamp(static_cast<int64_t>(y) - before_);
        const int32_t last = clamp(static_cast<int64_t>(y) + after_);
        int32_t from = lastRead_ + 1 > first ? lastRead_ + 1 : first;
        T *scan = work_->scan<T>();
        for (int32_t r = from; r <= last; ++r) {
            const int32_t g = work_->get(scan, r);
            if (g != ZZV_SUCCESS) return g;
            prefilter(static_cast<const T *>(scan), r, slot(r));
        }
        if (last > lastRead_) lastRead_ = last;
        return ZZV_SUCCESS;
    }
    /* The same with the working row copied into the slot as it is. */
    template <class T>
    int32_t advance(int32_t y) {
        const uint32_t bytes = values_ * sizeof(S);
        return advance<T>(y, [bytes](const T *working, int32_t, S *slot) { memcpy(slot, working, bytes); });
    }

    /* Whether source row r (clamped) has been read. */
    bool has(int64_t r) const { return clamp(r) <= lastRead_; }
    /* The slot of source row r (clamped), valid while r is in the window. */
    S *slot(int64_t r) const {
        return ring_.get() + static_cast<size_t>(static_cast<uint32_t>(clamp(r)) % slots_) * values_;
    }
    /* The slot of the k-th row of output row y's window (0 = top). */
    S *row(int32_t y, int32_t k) const { return slot(static_cast<int64_t>(y) - before_ + k); }
    uint32_t values() const { return values_; }

private:
    Work *work_ = nullptr;
    int32_t height_ = 0;
    int32_t before_ = 0, after_ = 0;
    uint32_t values_ = 1, slots_ = 1;
    int32_t lastRead_ = -1;
    KrnBlock<S> ring_;
};

/* ---- Kit growth for the colour and light effects ------------------------
   8-bit meaning of gray data, progress over units other than rows, and the
   sample type of a work. */

/* Init flags that keep 8-bit gray meaning: an 8-bit gray-order bitmap
   would work as 16-bit words (v << 8), where parameters in 8-bit units
   (amplitudes, strengths, targets) would act at another scale than on the
   same image stored with a gray palette, which works at 8 bits; it works
   at 8 bits too. */
inline uint32_t Gray8MeaningFlags(const BitmapHandle *b, uint32_t flags) {
    const bool gray8 = b->BitsPerPixel == 8 && b->ColorOrder == ZZV_ORDER_GRAY;
    return flags | (gray8 && !(flags & IP_KEEP_COLOR) ? IP_FORCE_GRAY8 : 0u);
}

/* Progress from 0 to 100 % over `units` steps of work that are not rows
   (palette entries): reports 0 at start(), then advances by whole percent
   steps with the remainder carried. Nothing is reported without a callback
   or without units. */
class UnitProgress {
public:
    int32_t start(uint32_t units) {
        void *user = nullptr;
        block_ = StatusBlock{};
        block_.Callback = units ? KrnGetStatusCallback(&user) : nullptr;
        block_.UserData = user;
        block_.LastResult = 1;
        if (!block_.Callback) return ZZV_SUCCESS;
        block_.WholeStep = 100u / units;
        block_.FractionStep = 100u % units;
        block_.Denominator = units;
        const int32_t r = block_.Callback(0, block_.UserData);
        if (r != ZZV_SUCCESS) block_.Callback = nullptr;
        return r;
    }
    int32_t step(uint32_t units = 1) { return StatusAdvance(&block_, units); }

private:
    StatusBlock block_{};
};

/* Calls f with a null pointer of the work's sample type: uint16_t for 16-bit
   components, else uint8_t. */
template <class F>
int32_t WithSampleType(Work &work, F f) {
    if (work.bitsPerComponent() == 16) return f(static_cast<uint16_t *>(nullptr));
    return f(static_cast<uint8_t *>(nullptr));
}

/* Reads the rows of the work without writing them back (a worker that
   only looks at its bitmap, or derives other bitmaps from it): each row in
   the working format goes to `f` (1 to go on), and with `options.report`
   the progress advances a row. Returns 1 or the first failure. */
template <class T, class F>
int32_t ReadRows(Work &work, F f, const WalkOptions &options = WalkOptions()) {
    ImageProcessContext *c = work.context();
    T *row = work.scan<T>();
    if (!row) return ZZV_ERR_NO_MEMORY;
    uint32_t *runs = nullptr;
    if (options.withRuns && !(runs = work.runs())) return ZZV_ERR_NO_MEMORY;
    const int32_t top = options.allRows ? c->ClipRect.top : work.rect().top;
    const int32_t bottom = options.allRows ? c->ClipRect.bottom : work.rect().bottom;
    const int32_t count = work.samples();
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t runCount = 0;
        int32_t r = work.get(row, y, runs, runs ? &runCount : nullptr);
        if (r != ZZV_SUCCESS) return r;
        RowSpan<T> span{row, count, y, runs, runCount};
        if ((r = f(span)) != ZZV_SUCCESS) return r;
        if (options.report && (r = StatusAdvance(&c->Status, 1)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* ---- End of the kit growth for the colour and light effects ---- */

}  // namespace zzv

#endif
