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

#include <type_traits>

#include "imgproc_internal.h"
#include "row_kernels.h"
#include "zzv_internal.h"

namespace zzv {

/* (The kinds of KrnTrackObject, TrackKind, are in zzv_internal.h.) */

/* The rectangle a worker changes: the bounding box of the bitmap's region
   clamped to the bitmap, or the whole bitmap. An empty box has right ==
   left or bottom == top. */
/* The bounding box of the bitmap's region as the display library gives it
   (unclamped): 1 or its failure. Workers that need the box itself (region
   edits, an empty-box check) take it here; walks take WorkRect. */
inline int32_t RegionBounds(const BitmapHandle *b, RECT *box) { return DisGetBitmapRgnBounds(b, nullptr, box); }

inline RECT WorkRect(const BitmapHandle *b) {
    const int32_t w = b->Width > 0 ? b->Width : 0;
    const int32_t h = b->Height > 0 ? b->Height : 0;
    RECT rc = {0, 0, w, h};
    if (!DisBitmapHasRgn(b)) return rc;
    if (RegionBounds(b, &rc) != ZZV_SUCCESS) rc = RECT{0, 0, 0, 0};
    ClampRect(rc, w, h);
    return rc;
}

/* The working rows of a context are the stored rows as they are: no
   conversion, palette matching, merged bits, kept fourth component, lookup
   table or signed samples. Such rows can be read and written raw. */
/* The frame's conversion of a context leaves rows as they are: 8-bit gray
   as bytes (gray order, or a gray ramp palette: SourceBits 0 either way),
   24/48-bit colour in the working order (no range applies), and 16-bit gray
   whose read and write fields are all 16 bits. */
inline bool ConversionKeepsRows(const ImageProcessContext *c) {
    const BitmapHandle *b = c->Bitmap;
    const int32_t bpp = b->BitsPerPixel;
    switch (c->WorkingBits) {
    case 0: return bpp == 8 && c->SourceBits == 0;
    case 16:
        return bpp == 16 && c->SourceBits == 16 && b->ColorOrder == ZZV_ORDER_GRAY && b->LowBit == 0 &&
               b->HighBit == 15 && c->OutLowBit == 0 && c->OutHighBit == 15;
    case 24:
    case 48:
        return bpp == c->WorkingBits && c->SourceBits == bpp && c->GetMode == 0 && c->PutMode == 0 &&
               b->ColorOrder == c->WorkingOrder;
    default: return false;
    }
}

inline bool RowsAreStored(const ImageProcessContext *c) {
    const BitmapHandle *b = c->Bitmap;
    if ((c->ConvertRows && !ConversionKeepsRows(c)) || c->UsesTempBitmap || c->MergeUntouchedBits || c->MergeBuffer)
        return false;
    if ((b->LUT && (b->Flags & ZZV_FLAG_USE_LUT)) || (b->Flags & ZZV_FLAG_SIGNED)) return false;
    if (b->ColorOrder != c->WorkingOrder && b->ColorOrder != ZZV_ORDER_GRAY) return false;
    const int32_t bpp = b->BitsPerPixel;
    switch (c->WorkingBits) {
    case 0: return bpp == 8 && c->SourceBits == 0;
    case 16: return bpp == 16 && b->ColorOrder == ZZV_ORDER_GRAY;
    case 24: return bpp == 24;
    case 48: return bpp == 48;
    default: return false;
    }
}

/* The stored bytes first ... first + bytes - 1 of row y in the bitmap's
   memory, when it may be used directly (conventional memory, Flags 0x2 set
   and 0x100, 0x4000, 0x8000 clear, data present, the bytes inside it), else
   null: read or write through the kernel then. The bitmap is accessed. */
inline uint8_t *StoredRowBytes(const BitmapHandle *b, int32_t y, int64_t first, uint32_t bytes) {
    if (!(b->Flags & 0x2u) || (b->Flags & (0x100u | 0x4000u | 0x8000u)) || !b->KrnData || b->BytesPerLine <= 0)
        return nullptr;
    const int64_t at = static_cast<int64_t>(y) * b->BytesPerLine + first;
    if (y < 0 || first < 0 || first + bytes > b->BytesPerLine || at + bytes > static_cast<int64_t>(b->KrnDataSize))
        return nullptr;
    return b->KrnData + at;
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
        into_ = nullptr;
        const int32_t r = V_ImageProcessInit(bitmap, context_.out(), flags);
        if (r != ZZV_SUCCESS) {
            /* Init hands out the context also with 2. */
            if (r == ZZV_NOTHING_TO_PROCESS) context_.term();
            *context_.out() = nullptr;
            return r;
        }
        rect_ = WorkRect(bitmap);
        rowsKept_ = false;
        return r;
    }
    /* Narrows the work to rows [top, bottom) of the bitmap, for a worker
       whose other rows only feed its windows (a band copy's overlap rows):
       the walks take only these rows, the windows still read the others,
       and progress runs over these rows. */
    void keepRows(int32_t top, int32_t bottom) {
        if (rect_.top < top) rect_.top = top;
        if (rect_.bottom > bottom) rect_.bottom = bottom;
        if (rect_.bottom < rect_.top) rect_.bottom = rect_.top;
        rowsKept_ = true;
    }

    /* For a worker that reads its rows from a bitmap it must not change (a
       band's view of the pool's bitmap): from now on put() stores each
       written row's bytes at rows + (y - top) x stride instead of in the
       bitmap, and advances the progress as before. Only for rows stored as
       they are worked across the whole bitmap width, stride bytes each
       (RowsAreStored, no region, stored-form rows off): false, and nothing
       changes, otherwise. */
    bool putRowsInto(uint8_t *rows, uint32_t stride, int32_t top) {
        const ImageProcessContext *c = context_.get();
        if (!c || form2_ || !RowsAreStored(c) || DisBitmapHasRgn(bitmap_) || c->ClipLeft != 0 ||
            c->ClipWidth != bitmap_->Width || c->ClipBytes <= 0 || static_cast<uint32_t>(c->ClipBytes) != stride)
            return false;
        into_ = rows;
        intoStride_ = stride;
        intoTop_ = top;
        return true;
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
    /* Bytes of the context's working row buffer. */
    int32_t scanSize() const { return V_ImageProcessGetScanSize(context_.get()); }
    /* Working samples of the context's clip row. */
    int32_t samples() const {
        const int32_t w = context_->ClipWidth > 0 ? context_->ClipWidth : 0;
        return w * components();
    }

    /* Progress from `from` to `to` percent over the work's rows: the
       region's rows when the bitmap has a region, else the clip's. */
    int32_t progress(int32_t from, int32_t to) {
        if (rowsKept_) return V_ImageProcessInitStatusRctExt(context_.get(), from, to, &rect_);
        return DisBitmapHasRgn(bitmap_) ? V_ImageProcessInitStatusRgnExt(context_.get(), from, to)
                                        : V_ImageProcessInitStatusExt(context_.get(), from, to);
    }
    /* Progress over the clip's rows whatever the region. */
    int32_t progressOverClip(int32_t from, int32_t to) { return V_ImageProcessInitStatusExt(context_.get(), from, to); }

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
        if (form2_) return V_ImageProcessGet2(context_.get(), buffer, y, runs, count);
        return V_ImageProcessGet(context_.get(), buffer, y, runs, count);
    }
    /* Writes working row y inside the region (or the given runs) and, with
       `report`, advances the progress by a row: 1 or the callback's result. */
    int32_t put(void *buffer, int32_t y, uint32_t *runs = nullptr, uint32_t count = 0, bool report = true) {
        if (into_) {
            ImageProcessContext *c = context_.get();
            memcpy(into_ + static_cast<size_t>(y - intoTop_) * intoStride_, buffer, static_cast<size_t>(c->ClipBytes));
            return report ? StatusAdvance(&c->Status, 1) : ZZV_SUCCESS;
        }
        if (form2_) return V_ImageProcessPut2(context_.get(), buffer, y, runs, count);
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

    /* ---- Stored-form rows (Gaussian) ---- */
    /* get() and put() go through V_ImageProcessGet2 / Put2 from now on: rows
       with a lookup table or signed samples are read and written as stored.
       Put2 always advances the progress. */
    void useStoredForm() { form2_ = true; }
    /* Working row as V_ImageProcessPut2 would store it and Get2 read it back,
       in place (only for contexts that RoundTripsRows). */
    void roundTrip(void *buffer) const { StoredRoundTrip(context_.get(), buffer); }
    /* ---- end stored-form rows ---- */

private:
    ContextScope context_;
    BitmapHandle *bitmap_ = nullptr;
    RECT rect_ = {0, 0, 0, 0};
    bool rowsKept_ = false;
    KrnBlock<uint8_t> scan_;
    KrnBlock<uint32_t> runs_;
    bool form2_ = false; /* stored-form rows */
    /* Rows put elsewhere (putRowsInto). */
    uint8_t *into_ = nullptr;
    uint32_t intoStride_ = 0;
    int32_t intoTop_ = 0;
};

/* ---- Rows used where they are stored (Gaussian, rank filters) ---- */
/* Working clip row y where the bitmap stores it, when the rows are stored
   as worked (RowsAreStored) and the row may be used directly with its
   samples' alignment; else null (get the row). */
inline uint8_t *StoredRowToRead(const Work &work, int32_t y) {
    const ImageProcessContext *c = work.context();
    const BitmapHandle *b = c->Bitmap;
    if (!RowsAreStored(c) || b->BitsPerPixel % 8 != 0) return nullptr;
    uint8_t *row = StoredRowBytes(b, y, static_cast<int64_t>(c->ClipLeft) * (b->BitsPerPixel / 8),
                                  static_cast<uint32_t>(c->ClipBytes));
    const uintptr_t align = b->BitsPerPixel == 16 || b->BitsPerPixel == 48 ? 2 : 1;
    return reinterpret_cast<uintptr_t>(row) % align == 0 ? row : nullptr;
}
/* The same for a worker that writes the whole clip row there itself
   instead of putting it: also only without a region (else null: put the
   row). No progress is reported. */
inline uint8_t *StoredRowToWrite(const Work &work, int32_t y) {
    return DisBitmapHasRgn(work.bitmap()) ? nullptr : StoredRowToRead(work, y);
}
/* ---- end rows used where they are stored ---- */

/* A row as EachRow hands it to a worker: the working samples of the
   context's clip row (or the stored row in raw mode), the row's index and
   the region's runs relative to the row (count 0 and null runs when the
   whole row is written). */
template <class T>
struct RowSpan {
    T *samples;
    int32_t count; /* samples in the row: ClipWidth x components */
    int32_t y;
    const uint32_t *runs;
    uint32_t runCount;
};

/* How EachRow walks. */
struct WalkOptions {
    bool report = true;    /* advance progress by each written row */
    bool withRuns = false; /* hand the region's runs to the worker */
    bool raw = false;      /* read and write stored rows as they are when
                                RowsAreStored (else the frame's conversion) */
    bool allRows = false;  /* every row of the clip, not just the work
                                rectangle's rows (for progress over the clip) */
    /* ---- point-worker options ---- */
    bool stored = false;   /* read and write stored rows as they are
                                whatever the context: the worker keeps the
                                bits outside its field itself */
    bool readOnly = false; /* hand each row over and write nothing back */
    /* ---- end of point-worker options ---- */
    bool inPlace = false; /* raw rows to write are handed over where they
                             are stored and changed there when they may be
                             used directly and the region's runs cover the
                             clip row (else through the row buffer): f must
                             leave a row as it found it when it fails */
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
    const bool raw = options.stored || (options.raw && RowsAreStored(c));
    const int32_t top = options.allRows ? c->ClipRect.top : work.rect().top;
    const int32_t bottom = options.allRows ? c->ClipRect.bottom : work.rect().bottom;
    const int32_t count = work.samples();
    BitmapHandle *b = c->Bitmap;
    /* Raw rows only read are handed over where they are stored when they
       may be used directly; so are rows to write with inPlace, when the
       region's runs cover the clip row: then nothing is written back. */
    const int64_t firstByte = static_cast<int64_t>(c->ClipLeft) * (b->BitsPerPixel / 8);
    const bool inPlace = raw && (options.readOnly || options.inPlace) && b->BitsPerPixel % 8 == 0;
    /* Stored rows handed over are aligned as the row buffer's samples:
       rows of an odd BytesPerLine go through the buffer. */
    const int32_t bpp = b->BitsPerPixel;
    const uintptr_t wide = bpp == 16 || bpp == 48 || bpp == 64 ? 2 : 1;
    const uintptr_t align = alignof(T) > wide ? alignof(T) : wide;
    const bool region = DisBitmapHasRgn(b) != 0;
    /* Room for the runs of a row to write, to see whether they cover it. */
    uint32_t *cover = runs ? runs : c->RunBuffer;
    if (inPlace && !options.readOnly && region && !cover && !(cover = work.runs())) return ZZV_ERR_NO_MEMORY;
    /* Runs of the row to write, relative to the row buffer. */
    auto rowRuns = [&](int32_t y, uint32_t *into, uint32_t *n) {
        DisGetBitmapRgnRow(b, y, into, n);
        if (c->ClipLeft != 0 && into)
            for (uint32_t k = 0; k < *n; ++k) into[k] -= static_cast<uint32_t>(c->ClipLeft);
    };
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t runCount = 0;
        T *samples = row;
        bool runsRead = false;
        if (raw) {
            if (runs) {
                rowRuns(y, runs, &runCount);
                runsRead = true;
            }
            uint8_t *stored = nullptr;
            if (inPlace) {
                bool covered = options.readOnly || !region;
                if (!covered) {
                    if (!runsRead) {
                        rowRuns(y, cover, &runCount);
                        runsRead = true;
                    }
                    covered = runCount == 2 && static_cast<int32_t>(cover[0]) <= 0 &&
                              static_cast<int32_t>(cover[1]) >= c->ClipWidth;
                }
                if (covered) stored = StoredRowBytes(b, y, firstByte, static_cast<uint32_t>(c->ClipBytes));
                if (reinterpret_cast<uintptr_t>(stored) % align != 0) stored = nullptr;
            }
            if (stored)
                samples = reinterpret_cast<T *>(stored);
            else
                KrnGetBitmapRowPart(b, row, y, c->ClipLeft, static_cast<uint32_t>(c->ClipBytes));
        } else {
            const int32_t g = work.get(row, y, runs, runs ? &runCount : nullptr);
            if (g != ZZV_SUCCESS) return g;
        }
        RowSpan<T> span{samples, count, y, runs, runs ? runCount : 0};
        int32_t r = f(span);
        if (r != ZZV_SUCCESS) return r;
        if (options.readOnly || samples != row) {
            r = options.report && c->Status.Callback ? StatusAdvance(&c->Status, 1) : ZZV_SUCCESS;
        } else if (raw) {
            uint32_t *writeRuns = runs ? runs : cover;
            if (!runsRead) rowRuns(y, writeRuns, &runCount);
            KrnPutBitmapRowRuns(b, row, y, c->ClipLeft, writeRuns, runCount, 1);
            r = options.report && c->Status.Callback ? StatusAdvance(&c->Status, 1) : ZZV_SUCCESS;
        } else {
            r = work.put(row, y, runs, runCount, options.report);
        }
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* A window's reach of `reach` values cut to an extent of `extent` values:
   repeated edge values beyond extent - 1 add nothing a worker needs. */
inline int32_t CutReach(uint32_t reach, int32_t extent) {
    const uint32_t cut = extent > 0 ? static_cast<uint32_t>(extent - 1) : 0;
    return static_cast<int32_t>(reach < cut ? reach : cut);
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
       rows (1 lets an entering row never take a leaving row's slot), none
       when the ring holds every row of the bitmap. The reach is cut to the
       bitmap's height. -1 when out of memory. */
    int32_t open(Work &work, uint32_t before, uint32_t after, uint32_t values, uint32_t spare = 0) {
        work_ = &work;
        height_ = work.bitmap()->Height;
        before_ = CutReach(before, height_);
        after_ = CutReach(after, height_);
        const uint64_t distinct = static_cast<uint64_t>(before_) + after_ + 1;
        const uint64_t rows = height_ > 0 ? static_cast<uint64_t>(height_) : 1;
        const uint64_t slots = distinct + spare < rows ? distinct + spare : rows;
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
    int32_t clamp(int64_t r) const { return static_cast<int32_t>(r < 0 ? 0 : (r > height_ - 1 ? height_ - 1 : r)); }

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

    /* ---- Rows read in place (Gaussian, unsharp) ---- */
    /* As advance(), but each source row is read straight into its slot, whose
       first ScanSlotBytes(work) bytes hold the working row, and `rowIn(S
       *slot, int32_t sourceRow)` may then filter it there or into the rest of
       the slot. A slot is not reused before every output row that needs its
       row is done, so a worker may write output row y from slot(y) itself. */
    /* A `rowIn(S *slot, int32_t sourceRow, const uint8_t *stored)` is handed
       the stored row instead where StoredRowToRead gives it, and nothing is
       read into the slot then (stored null: the row is in the slot). */
    template <class RowIn>
    int32_t advanceInPlace(int32_t y, RowIn rowIn) {
        const int32_t first = clamp(static_cast<int64_t>(y) - before_);
        const int32_t last = clamp(static_cast<int64_t>(y) + after_);
        constexpr bool fromStored = std::is_invocable_v<RowIn, S *, int32_t, const uint8_t *>;
        for (int32_t r = lastRead_ + 1 > first ? lastRead_ + 1 : first; r <= last; ++r) {
            S *s = slot(r);
            if constexpr (fromStored) {
                if (const uint8_t *stored = StoredRowToRead(*work_, r)) {
                    rowIn(s, r, stored);
                    lastRead_ = r;
                    continue;
                }
            }
            const int32_t g = work_->get(s, r);
            if (g != ZZV_SUCCESS) return g;
            if constexpr (fromStored)
                rowIn(s, r, nullptr);
            else
                rowIn(s, r);
            lastRead_ = r;
        }
        return ZZV_SUCCESS;
    }
    /* ---- end rows read in place ---- */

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

/* The source rows of a window as one stream, for neighbourhood workers
   that keep their own state over it (blocks of running extremes, say): with
   the window reaching `before` rows up and `after` down (cut by CutReach),
   element t < height + before + after of the work's rows is source row
   clamp(top - before + t), edge rows repeated, and output row top + t -
   before - after has all its rows once element t is in. Each distinct row
   is read once: `f(const T *working, int32_t row, int32_t t)` gets every
   element in order, `working` null when it repeats the previous element's
   row. f returns 1 to go on. An empty work streams nothing. */
template <class T, class F>
int32_t StreamRows(Work &work, int32_t before, int32_t after, F f) {
    if (work.empty()) return ZZV_SUCCESS;
    T *scan = work.scan<T>();
    if (!scan) return ZZV_ERR_NO_MEMORY;
    const int32_t last = work.bitmap()->Height - 1;
    const int32_t elements = work.height() + before + after;
    int32_t previous = -1;
    for (int32_t t = 0; t < elements; ++t) {
        int32_t row = work.rect().top - before + t;
        row = row < 0 ? 0 : (row > last ? last : row);
        const bool fresh = row != previous;
        if (fresh) {
            const int32_t g = work.get(scan, row);
            if (g != ZZV_SUCCESS) return g;
            previous = row;
        }
        const int32_t r = f(fresh ? static_cast<const T *>(scan) : nullptr, row, t);
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* ---- Ring slots (Gaussian, unsharp) ---- */
/* Bytes of a ring slot that holds a working row read in place: the scan
   buffer's slack (the row conversions may touch it), rounded up to 16. */
inline uint32_t ScanSlotBytes(const Work &work) {
    const int32_t scan = V_ImageProcessGetScanSize(work.context());
    return (static_cast<uint32_t>(scan > 0 ? scan : 0) + 12u + 15u) & ~15u;
}

/* Walks the work's rows through a window read in place: for each output row
   y, reads the source rows it needs (handing each to rowIn, see
   RowWindow::advanceInPlace) and then lets `f(int32_t y)` make and write row
   y (1 to go on, anything else to stop with that result). */
template <class S, class RowIn, class F>
int32_t EachWindowRow(Work &work, RowWindow<S> &window, RowIn rowIn, F f) {
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        int32_t r = window.advanceInPlace(y, rowIn);
        if (r == ZZV_SUCCESS) r = f(y);
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}
/* ---- end ring slots ---- */

/* ---- Begin: walks over a rectangle and over two bitmaps (h-guards) ---- */

/* Progress over the rows of `rect` of the work, whatever the region. */
inline int32_t ProgressOverRect(Work &work, const RECT &rect) {
    return V_ImageProcessInitStatusRct(work.context(), &rect);
}

/* Rows of a walk over two bitmaps: `rows` rows of the work written from
   `intoTop` on, against the rows of the work only read from `fromTop` on. */
struct PairRows {
    int32_t intoTop;
    int32_t fromTop;
    int32_t rows;
};

/* Walks two bitmaps row by row: reads a working row of each, hands both
   (the first to change in place) to `f(T *into, const T *from)`, returning
   1 to go on, and writes the changed row back (whole, or inside the region
   with IP_WHOLE_RUNS contexts), with `report` advancing the progress. Both
   row buffers are the works' scans: allocate them with scan() before any
   report to keep a failure silent. Returns 1 or the first failure. */
template <class T, class F>
int32_t EachRowPair(Work &into, Work &from, const PairRows &rows, F f, bool report = true) {
    T *a = into.scan<T>();
    T *b = from.scan<T>();
    if (!a || !b) return ZZV_ERR_NO_MEMORY;
    for (int32_t i = 0; i < rows.rows; ++i) {
        const int32_t y = rows.intoTop + i;
        into.get(a, y);
        from.get(b, rows.fromTop + i);
        int32_t r = f(a, static_cast<const T *>(b));
        if (r != ZZV_SUCCESS) return r;
        if ((r = into.put(a, y, nullptr, 0, report)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* Reads the rows of the work (every row of the clip with `allRows`) with
   the region's runs relative to the row and hands each to `f` (a RowSpan,
   returning 1 to go on), writing nothing back and advancing no progress: a
   read-only walk. Returns 1 or the first result other than 1. */
template <class T, class F>
int32_t EachRowRead(Work &work, F f, bool allRows = false) {
    T *row = work.scan<T>();
    uint32_t *runs = work.runs();
    if (!row || !runs) return ZZV_ERR_NO_MEMORY;
    const ImageProcessContext *c = work.context();
    const int32_t top = allRows ? c->ClipRect.top : work.rect().top;
    const int32_t bottom = allRows ? c->ClipRect.bottom : work.rect().bottom;
    const int32_t count = work.samples();
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t runCount = 0;
        work.get(row, y, runs, &runCount);
        RowSpan<T> span{row, count, y, runs, runCount};
        const int32_t r = f(span);
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* ---- End: walks over a rectangle and over two bitmaps (h-guards) ---- */

/* ---- Point workers: per-component tables (gamma, levels, intensity
   detection, range marking). ------------------------------------------- */

/* Replaces the field (value >> shift) & mask of each selected component by
   its table entry, keeping the bits outside the field: tables[c] is the
   table of component c of a pixel of `components` samples, null to leave
   that component. Only the pixels first ... end - 1 change. */
template <class T, class E>
inline void MapComponents(T *samples, uint32_t first, uint32_t end, int32_t components, const E *const *tables,
                          uint32_t shift, uint32_t mask) {
    const uint32_t keep = ~(mask << shift);
    if (shift == 0 && mask == static_cast<T>(~T(0))) {
        /* The whole sample is the field: a plain lookup (one pass when every
           component uses one table). */
        bool same = true;
        for (int32_t c = 1; c < components; ++c) same = same && tables[c] == tables[0];
        if (same && tables[0]) {
            const E *t = tables[0];
            T *p = samples + static_cast<size_t>(first) * components;
            const size_t n = static_cast<size_t>(end - first) * components;
            for (size_t i = 0; i < n; ++i) p[i] = static_cast<T>(t[p[i]]);
            return;
        }
    }
    for (int32_t c = 0; c < components; ++c) {
        const E *t = tables[c];
        if (!t) continue;
        T *p = samples + c;
        for (uint32_t x = first; x < end; ++x) {
            const uint32_t v = p[static_cast<size_t>(x) * components];
            p[static_cast<size_t>(x) * components] =
                static_cast<T>((v & keep) | ((static_cast<uint32_t>(t[(v >> shift) & mask]) & mask) << shift));
        }
    }
}

/* The same over a whole row handed by EachRow (all its pixels: the frame
   writes only the region's runs back). */
template <class T, class E>
inline void MapRow(RowSpan<T> &row, int32_t components, const E *const *tables, uint32_t shift, uint32_t mask) {
    const int32_t pixels = components > 0 ? row.count / components : 0;
    MapComponents(row.samples, 0, static_cast<uint32_t>(pixels > 0 ? pixels : 0), components, tables, shift, mask);
}

/* A palette's entries (at most 256, as many as ColorCount says) read, changed
   by edit(RGBQUAD *entries, int32_t count) and written back. */
template <class Edit>
inline int32_t EditPalette(BitmapHandle *bitmap, Edit edit) {
    const int32_t count = bitmap->ColorCount < 0 ? 0 : (bitmap->ColorCount > 256 ? 256 : bitmap->ColorCount);
    RGBQUAD entries[256];
    if (count > 0) {
        const int32_t r = KrnGetBitmapColors(bitmap, 0, count, entries);
        if (r != ZZV_SUCCESS) return r;
    }
    edit(entries, count);
    return count > 0 ? KrnPutBitmapColors(bitmap, 0, count, entries) : ZZV_SUCCESS;
}

/* ---- end of the point-worker block ----------------------------------- */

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

/* ---- No-op paths (adaptive contrast N = 1, motion blur below 3) ---- */
/* 1 when the bitmap has pixels the kernel grants access to, else the
   refusal (-2 without pixels), so that a call that has nothing to do still
   refuses what its working path would. */
inline int32_t CheckPixels(BitmapHandle *bitmap) {
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    uint32_t state = 0;
    const int32_t r = KrnAccessBitmap(bitmap, &state);
    if (r != ZZV_SUCCESS) return r;
    KrnReleaseBitmap(bitmap, state, 1);
    return ZZV_SUCCESS;
}
/* ---- end no-op paths ---- */

/* ---- Window extremes of rows (adaptive contrast, dry) ---- */
/* The N x N window extremes of every sample of the work's rows, per
   component, edges repeated, and optionally the window sums (N x N values,
   repeated edge values counted as often as the window reaches them). Each
   source row is read once and kept in a ring slot as it is. Repeated edge
   values change no extreme, so the
   extremes' reach is cut to the bitmap. The vertical extremes come first,
   over the stream of rows clamp(top - before + t) in blocks of the window's
   side (van Herk / Gil-Werman): each row, gathered with its horizontal
   reach, is kept in block slot t mod side; once a block is complete its
   slots hold its suffix extremes, and a column's window is the previous
   block's suffix with the running prefix of the current one. The
   horizontal extremes (WindowExtremes) then take the window's columns once
   per working row, so the overlap rows of a band only feed the blocks. The
   sums likewise: the columns' sums over the window's rows add the entering
   row and take off the leaving one (a spare ring slot keeps it), and
   WindowSums takes the window's columns of them once per working row.
   Either way the cost per value does not depend on N. Needs row_kernels.h. */
template <class T, class S>
class WindowExtremesRows {
public:
    /* before = (n - 1) / 2, after = n / 2 on both axes; -1 when out of
       memory (or the buffers would pass 2^31 bytes). */
    int32_t open(Work &work, uint32_t n, bool withSums) {
        work_ = &work;
        width_ = work.bitmap()->Width;
        comps_ = work.components();
        left_ = work.rect().left;
        rw_ = work.width() > 0 ? work.width() : 0;
        before_ = (n - 1) / 2;
        after_ = n / 2;
        sums_ = withSums;
        hb_ = CutReach(before_, width_);
        ha_ = CutReach(after_, width_);
        vb_ = CutReach(before_, work.bitmap()->Height);
        side_ = vb_ + CutReach(after_, work.bitmap()->Height) + 1;
        const uint64_t plane = static_cast<uint64_t>(rw_) * static_cast<uint64_t>(comps_);
        const uint64_t samples = static_cast<uint64_t>(work.samples() > 0 ? work.samples() : 1);
        const uint64_t length = (static_cast<uint64_t>(rw_) + hb_ + ha_) * static_cast<uint64_t>(comps_);
        rawWords_ = Words(samples * sizeof(T));
        const uint64_t slot = rawWords_;
        const uint64_t pl = plane ? plane : 1;
        /* A block slot's planes, the vertical extremes and the results are
           as long as a gathered row, so that WindowExtremes works in them. */
        const uint64_t span = length ? length : 1;
        const uint64_t ring = 2 * span * static_cast<uint64_t>(side_);
        const uint64_t limit = 0x7FFFFFFFu;
        if (slot * 8 > limit || length * 4 * sizeof(T) > limit || ring * sizeof(T) > limit ||
            plane * sizeof(S) > limit ||
            (static_cast<uint64_t>(width_) + 1) * static_cast<uint64_t>(comps_) * sizeof(S) > limit)
            return ZZV_ERR_NO_MEMORY;
        /* A spare slot keeps the row leaving the sums until it has left. */
        int32_t r = window_.open(work, before_, after_, static_cast<uint32_t>(slot ? slot : 1), sums_ ? 1 : 0);
        if (r != ZZV_SUCCESS) return r;
        const uint32_t len = static_cast<uint32_t>(span);
        plane_ = static_cast<uint32_t>(plane);
        span_ = len;
        if (!ZZV_BLOCK_ALLOC(ext_, 2 * len) || !ZZV_BLOCK_ALLOC(scratch_, 2 * len) || !ZZV_BLOCK_ALLOC(ring_, ring) ||
            !ZZV_BLOCK_ALLOC(pre_, 2 * len) || !ZZV_BLOCK_ALLOC(out_, 2 * len))
            return ZZV_ERR_NO_MEMORY;
        const uint32_t columns = static_cast<uint32_t>(width_) * static_cast<uint32_t>(comps_);
        if (sums_ && (!ZZV_BLOCK_ALLOC(vsum_, pl) || !ZZV_BLOCK_ALLOC(colSums_, columns) ||
                      !ZZV_BLOCK_ALLOC(prefix_, columns + static_cast<uint32_t>(comps_))))
            return ZZV_ERR_NO_MEMORY;
        return ZZV_SUCCESS;
    }

    /* For every row y of the work: f(y, const T *source, const T *lo, const
       T *hi, const S *sums) with source the working row y (whole, indexed
       by column x comps), lo / hi / sums the window values of the work's
       columns from its left (sums null without them). f returns 1 to go on. */
    template <class F>
    int32_t each(F f) {
        const uint32_t plane = plane_;
        auto prefilter = [&](const T *src, int32_t, uint64_t *slot) {
            memcpy(Raw(slot), src, static_cast<size_t>(work_->samples()) * sizeof(T));
        };
        /* The columns the window sums reach: [c0, c1) in samples. */
        const int64_t reachFrom = static_cast<int64_t>(left_) - before_;
        const int64_t reachTo = static_cast<int64_t>(left_) + rw_ + after_;
        const size_t c0 = static_cast<size_t>(reachFrom > 0 ? reachFrom : 0) * comps_;
        const size_t c1 = static_cast<size_t>(reachTo < width_ ? reachTo : width_) * comps_;
        const uint32_t columns = plane ? static_cast<uint32_t>(c1 - c0) : 0;
        S *colSums = sums_ ? colSums_.get() : nullptr;
        const int32_t top = work_->rect().top;
        const int64_t lastRow = work_->bitmap()->Height - 1;
        int64_t pushed = 0; /* stream elements in the blocks */
        T *lo = out_.get(), *hi = out_.get() + span_;
        S *sums = sums_ ? vsum_.get() : nullptr;
        for (int32_t y = top; y < work_->rect().bottom; ++y) {
            int32_t r = window_.template advance<T>(y, prefilter);
            if (r != ZZV_SUCCESS) return r;
            /* Element t stands for source row clamp(top - vb + t); row y's
               window ends with element y - top + side - 1. */
            const int64_t last = static_cast<int64_t>(y) - top + side_ - 1;
            for (; pushed <= last; ++pushed) push(pushed, top);
            const int32_t j = static_cast<int32_t>(last % side_);
            if (plane) {
                const T *vlo = pre_.get(), *vhi = pre_.get() + span_;
                if (j + 1 < side_) {
                    Extremes(ext_.get(), ext_.get() + span_, Block(j + 1), Block(j + 1) + span_, vlo, vhi, span_);
                    vlo = ext_.get();
                    vhi = ext_.get() + span_;
                }
                WindowExtremes(vlo, vhi, rw_, hb_ + ha_ + 1, comps_, lo, out_.get() + span_, scratch_.get());
            }
            if (sums_) {
                if (y == top) {
                    /* Rows beyond the bitmap repeat its first and last row. */
                    const int64_t from = static_cast<int64_t>(y) - before_, to = static_cast<int64_t>(y) + after_;
                    const int32_t first = window_.clamp(from), end = window_.clamp(to);
                    memset(colSums + c0, 0, columns * sizeof(S));
                    for (int32_t row = first; row <= end; ++row) {
                        S times = 1;
                        if (row == 0 && from < 0) times += static_cast<S>(-from);
                        if (row == lastRow && to > lastRow) times += static_cast<S>(to - lastRow);
                        AddTimes(colSums + c0, Raw(window_.slot(row)) + c0, times, columns);
                    }
                } else {
                    const int32_t leaving = window_.clamp(static_cast<int64_t>(y) - 1 - before_);
                    const int32_t entering = window_.clamp(static_cast<int64_t>(y) + after_);
                    if (leaving != entering)
                        Slide(colSums + c0, Raw(window_.slot(entering)) + c0, Raw(window_.slot(leaving)) + c0, columns);
                }
                if (plane) WindowSums<S, S>(colSums, comps_, width_, left_, rw_, before_, after_, prefix_.get(), sums);
            }
            if ((r = f(y, static_cast<const T *>(Raw(window_.slot(y))), static_cast<const T *>(lo),
                       static_cast<const T *>(hi), static_cast<const S *>(sums))) != ZZV_SUCCESS)
                return r;
        }
        return ZZV_SUCCESS;
    }

private:
    static uint64_t Words(uint64_t bytes) { return (bytes + 7) / 8; }
    static void AddTimes(S *__restrict sums, const T *__restrict row, S times, uint32_t n) {
        if (times == 1)
            for (uint32_t k = 0; k < n; ++k) sums[k] += row[k];
        else
            for (uint32_t k = 0; k < n; ++k) sums[k] += times * row[k];
    }
    /* Exact in wrapping arithmetic: the window sums themselves fit S. */
    static void Slide(S *__restrict sums, const T *__restrict in, const T *__restrict out, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) sums[k] += static_cast<S>(in[k]) - static_cast<S>(out[k]);
    }
    static void Extremes(T *__restrict lo, T *__restrict hi, const T *__restrict a, const T *__restrict b,
                         const T *__restrict c, const T *__restrict d, uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) lo[k] = a[k] < c[k] ? a[k] : c[k];
        for (uint32_t k = 0; k < n; ++k) hi[k] = b[k] > d[k] ? b[k] : d[k];
    }
    static void ExtremesInto(T *__restrict lo, T *__restrict hi, const T *__restrict a, const T *__restrict b,
                             uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) lo[k] = a[k] < lo[k] ? a[k] : lo[k];
        for (uint32_t k = 0; k < n; ++k) hi[k] = b[k] > hi[k] ? b[k] : hi[k];
    }
    /* Block slot j: its lo plane, then its hi plane (span_ values each). */
    T *Block(int32_t j) const { return ring_.get() + static_cast<size_t>(j) * 2 * span_; }

    /* hi = max(lo, nextHi), then lo = min(lo, nextLo): a block slot whose
       lo plane holds its row becomes its suffix extremes. */
    static void Suffix(T *__restrict lo, T *__restrict hi, const T *__restrict nextLo, const T *__restrict nextHi,
                       uint32_t n) {
        for (uint32_t k = 0; k < n; ++k) {
            const T v = lo[k], a = nextLo[k], b = nextHi[k];
            hi[k] = v > b ? v : b;
            lo[k] = v < a ? v : a;
        }
    }

    /* Stream element t into the blocks: its row, gathered with the
       horizontal reach, in the lo plane of slot t mod side (and in the hi
       plane too for a block's last slot) until the block is complete. */
    void push(int64_t t, int32_t top) {
        if (!plane_) return;
        const uint32_t span = span_;
        const int32_t j = static_cast<int32_t>(t % side_);
        const int32_t row = window_.clamp(top - vb_ + t);
        T *s = Block(j);
        if (t > 0 && row == window_.clamp(top - vb_ + t - 1)) {
            /* The previous element, still unreduced: element j - 1 or the
               previous block's last. */
            memcpy(s, Block(j == 0 ? side_ - 1 : j - 1), span * sizeof(T));
        } else {
            GatherClamped(Raw(window_.slot(row)), width_, comps_, 0, comps_, static_cast<int64_t>(left_) - hb_,
                          rw_ + hb_ + ha_, s);
        }
        T *pre = pre_.get();
        if (j == 0) {
            memcpy(pre, s, span * sizeof(T));
            memcpy(pre + span, s, span * sizeof(T));
        } else {
            ExtremesInto(pre, pre + span, s, s, span);
        }
        if (j == side_ - 1) { /* the block is complete: its suffixes */
            memcpy(s + span, s, span * sizeof(T));
            for (int32_t i = side_ - 2; i >= 0; --i)
                Suffix(Block(i), Block(i) + span, Block(i + 1), Block(i + 1) + span, span);
        }
    }

    T *Raw(uint64_t *slot) const { return reinterpret_cast<T *>(slot); }

    Work *work_ = nullptr;
    RowWindow<uint64_t> window_;
    int32_t width_ = 0, comps_ = 1, left_ = 0, rw_ = 0;
    uint32_t before_ = 0, after_ = 0, plane_ = 0, span_ = 1;
    int32_t hb_ = 0, ha_ = 0, vb_ = 0, side_ = 1;
    bool sums_ = false;
    uint64_t rawWords_ = 0;
    KrnBlock<T> ext_, scratch_, ring_, pre_, out_;
    KrnBlock<S> vsum_, colSums_, prefix_;
};
/* ---- end window extremes of rows ---- */

/* Reads rows top ... bottom - 1 of the work without writing them back or
   advancing progress. `f(const T *row, int32_t y)` gets each working row;
   a worker that also wants the region's runs relative to the row takes
   `f(const T *row, int32_t y, const uint32_t *runs, uint32_t count)` (null
   runs: the bitmap has no region, the whole clip row counts). f returns 1
   to go on. */
template <class T, class F>
int32_t ReadRows(Work &work, int32_t top, int32_t bottom, F f) {
    constexpr bool withRuns = !std::is_invocable_v<F, const T *, int32_t>;
    T *row = work.scan<T>();
    if (!row) return ZZV_ERR_NO_MEMORY;
    uint32_t *runs = nullptr;
    if (withRuns && DisBitmapHasRgn(work.bitmap()) && !(runs = work.runs())) return ZZV_ERR_NO_MEMORY;
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t count = 0;
        int32_t r = work.get(row, y, runs, runs ? &count : nullptr);
        if (r == ZZV_SUCCESS) {
            if constexpr (withRuns)
                r = f(static_cast<const T *>(row), y, static_cast<const uint32_t *>(runs), count);
            else
                r = f(static_cast<const T *>(row), y);
        }
        if (r != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* ---- Rows shared by threads (read-only walks) ---- */
/* A read-only walk over rows [top, bottom) shared by the calling thread
   (lane 0) and the kernel's pool threads (lanes 1, 2, ... as their items
   start): each lane takes rows in chunks from one shared counter until none
   is left, so a slow or busy thread leaves its rows to the others and the
   calling thread never only waits for a pool that is busy. Only the calling
   thread reports (the caller's status callback stays on it): between its
   chunks, and while it waits for the others, report(rows done) hears the
   rows counted by every lane so far; a result other than 1 (or a lane's)
   stops every lane at its next chunk. A lane must not allocate: its
   buffers are the caller's, one set per lane, made before the walk. */
struct SharedWalk;

class RowChunks {
public:
    /* The next chunk [*first, *end), or false when no row is left or the
       walk stopped; the chunk before counts as done. */
    bool next(int32_t *first, int32_t *end);
    /* Made by the walk for each lane. */
    RowChunks(SharedWalk *walk, int32_t lane) : walk_(walk), lane_(lane) {}
    RowChunks(const RowChunks &) = delete;
    RowChunks &operator=(const RowChunks &) = delete;

private:
    SharedWalk *walk_;
    int32_t lane_;
    int32_t pending_ = 0;
};

struct SharedRowsJob {
    int32_t top = 0, bottom = 0;
    int32_t chunk = 1; /* rows a lane takes at a time */
    int32_t lanes = 1; /* lanes at most, the calling thread's included */
    int32_t (*lane)(void *context, int32_t lane, RowChunks &chunks) = nullptr;
    void *laneContext = nullptr;
    int32_t (*report)(void *context, int32_t rowsDone) = nullptr; /* may be null */
    void *reportContext = nullptr;
};

/* Runs job's lanes; returns 1 or the first failure, and in *lanesRun how
   many lanes ran (lanes 0 ... *lanesRun - 1, each once, to its end). */
int32_t RunSharedRows(const SharedRowsJob &job, int32_t *lanesRun);

/* A box of fewer pixels is walked on the calling thread alone. */
constexpr int64_t kSharedRowsMinPixels = int64_t{1} << 18;
/* Pixels of a chunk: rows of about 32 K pixels (at least one). */
constexpr int64_t kSharedChunkPixels = int64_t{1} << 15;

inline int32_t SharedChunkRows(int64_t rowPixels) {
    const int64_t rows = rowPixels > 0 ? kSharedChunkPixels / rowPixels : 1;
    return rows > 1 ? static_cast<int32_t>(rows) : 1;
}
/* Lanes for `rows` rows of `rowPixels` pixels: 1 below kSharedRowsMinPixels,
   else one per core (or as forced), at most one per chunk. */
int32_t SharedRowLanes(int64_t rowPixels, int32_t rows);
/* For tests: every later shared walk above the size threshold has this many
   lanes (1: the calling thread alone); 0 goes back to the core count. */
void ForceSharedLanes(int32_t lanes);

/* The walk with lambdas: lane(int32_t lane, RowChunks &) and
   report(int32_t rowsDone), both returning 1 to go on. */
template <class Lane, class Report>
int32_t ShareRows(int32_t top, int32_t bottom, int32_t chunk, int32_t lanes, Lane &lane, Report &report,
                  int32_t *lanesRun) {
    SharedRowsJob job;
    job.top = top;
    job.bottom = bottom;
    job.chunk = chunk > 0 ? chunk : 1;
    job.lanes = lanes > 0 ? lanes : 1;
    job.lane = [](void *c, int32_t l, RowChunks &k) -> int32_t { return (*static_cast<Lane *>(c))(l, k); };
    job.laneContext = &lane;
    job.report = [](void *c, int32_t done) -> int32_t { return (*static_cast<Report *>(c))(done); };
    job.reportContext = &report;
    return RunSharedRows(job, lanesRun);
}
/* ---- end rows shared by threads ---- */

}  // namespace zzv

#endif
