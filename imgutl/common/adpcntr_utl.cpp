/* The row-band worker pool shared by the unsharp mask and adaptive
   contrast. */
#define ZZV_MODULE "adpcntr_utl"
#include "adpcntr_utl.h"

#include "zuzivozod/combine.h"
#include "zzv_internal.h"

namespace zzv {

namespace {

/* Puts the Orientation field back whatever happens. */
class OrientationField {
public:
    explicit OrientationField(BitmapHandle *b) : b_(b), saved_(b->Orientation) { b->Orientation = 1; }
    OrientationField(const OrientationField &) = delete;
    OrientationField &operator=(const OrientationField &) = delete;
    ~OrientationField() { b_->Orientation = saved_; }

private:
    BitmapHandle *b_;
    int32_t saved_;
};

/* A band's first step on its pool thread: the copy of its rows (skipped
   once a band failed), then the filter's band worker, which counts the band
   done. A failed copy is the band's failure and is counted here. */
uint32_t ZZV_CALL BandEntry(void *context) {
    BandTask *t = static_cast<BandTask *>(context);
    if (__atomic_load_n(t->sharedResult, __ATOMIC_ACQUIRE) == 1) {
        const int32_t r =
            KrnCopyBitmapRect(&t->band, t->source, ZZV_BITMAP_SIZE, 0, t->copyTop, t->source->Width, t->copyHeight);
        if (r == 1) {
            __atomic_store_n(&t->copied, 1, __ATOMIC_RELEASE);
            return t->worker(t);
        }
        int32_t expected = 1;
        __atomic_compare_exchange_n(t->sharedResult, &expected, r, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    if (__atomic_sub_fetch(t->pending, 1, __ATOMIC_ACQ_REL) == 0) t->done->Set();
    return 0;
}

}  // namespace

int32_t RunInBands(BitmapHandle *bitmap, const void *parameters, int32_t overlap, KrnWorkItem worker) {
    int32_t r = CheckBitmap(bitmap);
    if (r != 1) return r;
    if (!worker) return ZZV_ERR_PARAMETER;
    const int32_t height = bitmap->Height;
    int32_t n = VXThreadToolsManaged::GetCoreCount();
    if (n < 1) n = 1;
    /* No band without rows of its own. */
    if (n > height) n = height > 0 ? height : 1;

    StatusSuspended quiet;
    OrientationField orientation(bitmap);

    KrnBlock<BandTask> tasks;
    if (!ZZV_BLOCK_ALLOC_ZEROED(tasks, n)) return ZZV_ERR_NO_MEMORY;
    VXWaitEvent done;
    if ((r = done.Create(0, 0)) != 1) return r;
    int32_t shared = 1;
    int32_t pending = n;
    int32_t queued = 0;
    int32_t failure = 1;

    for (int32_t i = 0; i < n; ++i) {
        BandTask &t = tasks[i];
        const BandGeometry g = BandOf(height, n, overlap, i);
        t.source = bitmap;
        t.copyTop = g.copyTop;
        t.copyHeight = g.copyHeight;
        t.worker = worker;
        t.sharedResult = &shared;
        t.pending = &pending;
        t.done = &done;
        t.progress = i == 0 ? 1 : 0;
        t.startRow = g.start;
        t.endRow = g.end;
        t.bandOffset = g.start - g.copyTop;
        t.bandEnd = g.end - g.copyTop;
        t.parameters = parameters;
        failure = VXThreadPool::QueueUserWorkItem(BandEntry, &t, 0);
        if (failure != 1) break;
        ++queued;
    }
    /* Bands never queued are counted done here, so the wait ends with the
       last band that did run. */
    bool wait = queued > 0;
    if (queued < n && __atomic_sub_fetch(&pending, n - queued, __ATOMIC_ACQ_REL) == 0) wait = false;
    if (wait) done.WaitOne(VX_INFINITE);

    int32_t result = failure != 1 ? failure : __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
    int32_t y = 0;
    for (int32_t i = 0; i < queued; ++i) {
        BandTask &t = tasks[i];
        if (!__atomic_load_n(&t.copied, __ATOMIC_ACQUIRE)) continue;
        /* Each band's own rows replace the bitmap's (destination taken as 0,
           sum: a paste), so no fill is needed, and a failed paste leaves the
           rows not yet pasted as they were. */
        if (result == 1) {
            const int32_t rows = t.endRow - t.startRow;
            result = V_IntCombineBitmap(bitmap, 0, y, t.band.Width, rows, &t.band, 0, t.bandOffset, 0x320);
            y += rows;
        }
        KrnFreeBitmap(&t.band);
    }
    return result;
}

}  // namespace zzv
