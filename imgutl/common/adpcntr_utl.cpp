/* The row-band worker pool shared by the unsharp mask and adaptive
   contrast. */
#define ZZV_MODULE "adpcntr_utl"
#include "adpcntr_utl.h"

#include <mutex>

#include "zzv_internal.h"

namespace zzv {

namespace {

/* One dispatch in progress, on its dispatcher's stack. The dispatcher and
   the pool items it queued take its bands one at a time; a dispatch is
   listed (under the lock) from before its first item is queued until all
   its bands are done, so an item that runs late finds it gone, or finds no
   band left, and returns without touching it. */
struct Dispatch {
    Dispatch *next;
    BandTask *tasks;
    int32_t bands;
    int32_t claimed; /* bands handed out, under the lock */
};

std::mutex g_lock;
Dispatch *g_live = nullptr;

/* Lists d for the lifetime of the scope. */
class Listed {
public:
    explicit Listed(Dispatch *d) : d_(d) {
        std::lock_guard<std::mutex> lock(g_lock);
        d->next = g_live;
        g_live = d;
    }
    Listed(const Listed &) = delete;
    Listed &operator=(const Listed &) = delete;
    ~Listed() {
        std::lock_guard<std::mutex> lock(g_lock);
        for (Dispatch **p = &g_live; *p; p = &(*p)->next)
            if (*p == d_) {
                *p = d_->next;
                break;
            }
    }

private:
    Dispatch *d_;
};

/* The next band of d, or null when d has none left or is over. d is only
   compared until it is found listed. A later dispatch at the same address
   hands out its own bands, which any pool thread may work. */
BandTask *Claim(Dispatch *d) {
    std::lock_guard<std::mutex> lock(g_lock);
    for (Dispatch *p = g_live; p; p = p->next)
        if (p == d) return d->claimed < d->bands ? &d->tasks[d->claimed++] : nullptr;
    return nullptr;
}

/* Works one band on the calling thread: the copy of its rows (skipped once
   a band failed), then the filter's band worker, which counts the band
   done. A failed copy is the band's failure and is counted here. The band
   that reports progress runs with the caller's callback installed on this
   thread, every other band with none; the thread's own pair is put back
   afterwards. t is not touched once the band is counted done. */
void WorkBand(BandTask *t) {
    StatusCallback own = nullptr;
    void *ownUser = nullptr;
    KrnSwapStatusCallback(t->callback, t->userData, &own, &ownUser);
    if (__atomic_load_n(t->sharedResult, __ATOMIC_ACQUIRE) == 1) {
        const int32_t r =
            KrnCopyBitmapRect(&t->band, t->source, ZZV_BITMAP_SIZE, 0, t->copyTop, t->source->Width, t->copyHeight);
        if (r == 1) {
            __atomic_store_n(&t->copied, 1, __ATOMIC_RELEASE);
            t->worker(t);
            KrnSwapStatusCallback(own, ownUser, nullptr, nullptr);
            return;
        }
        int32_t expected = 1;
        __atomic_compare_exchange_n(t->sharedResult, &expected, r, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    if (__atomic_sub_fetch(t->pending, 1, __ATOMIC_ACQ_REL) == 0) t->done->Set();
    KrnSwapStatusCallback(own, ownUser, nullptr, nullptr);
}

/* A queued pool item: works bands of its dispatch while there are any. */
uint32_t ZZV_CALL PoolItem(void *context) {
    Dispatch *d = static_cast<Dispatch *>(context);
    while (BandTask *t = Claim(d)) WorkBand(t);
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

    /* The caller's callback goes with band 0, the band that reports. */
    void *userData = nullptr;
    const StatusCallback callback = KrnGetStatusCallback(&userData);
    FieldRestored<int32_t> orientation(bitmap->Orientation, 1);

    KrnBlock<BandTask> tasks;
    if (!ZZV_BLOCK_ALLOC_ZEROED(tasks, n)) return ZZV_ERR_NO_MEMORY;
    VXWaitEvent done;
    if ((r = done.Create(0, 0)) != 1) return r;
    int32_t shared = 1;
    int32_t pending = n;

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
        if (i == 0) {
            t.callback = callback;
            t.userData = userData;
        }
        t.startRow = g.start;
        t.endRow = g.end;
        t.bandOffset = g.start - g.copyTop;
        t.bandEnd = g.end - g.copyTop;
        t.parameters = parameters;
    }

    {
        /* The dispatcher works bands itself as well, so that it never only
           waits for a pool that is busy (or that it is running on): every
           band is taken by a thread that is running, and the wait below ends.
           An item the pool could not take leaves its bands to the others. */
        Dispatch dispatch = {nullptr, tasks.get(), n, 0};
        Listed listed(&dispatch);
        for (int32_t i = 1; i < n; ++i)
            if (VXThreadPool::QueueUserWorkItem(PoolItem, &dispatch, 0) != 1) break;
        while (BandTask *t = Claim(&dispatch)) WorkBand(t);
        /* The last band sets the event once, whoever worked it. */
        done.WaitOne(VX_INFINITE);
    }

    int32_t result = __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
    if (result == 1) {
        /* Each band's own rows replace the bitmap's. The kernel's paste of
           rows stored alike (every band copy is in the bitmap's format)
           needs nothing it could run out of, so the first band to go in
           is the only one that could be refused, and the bitmap is
           unchanged on every failure. */
        int32_t y = 0;
        for (int32_t i = 0; i < n && result == 1; ++i) {
            BandTask &t = tasks[i];
            const int32_t rows = t.endRow - t.startRow;
            result = KrnCombineBitmap(bitmap, 0, y, t.band.Width, rows, &t.band, 0, t.bandOffset, kKernelPaste);
            y += rows;
        }
        if (result == 1) KrnNotifyBitmapChanged(bitmap);
    }
    for (int32_t i = 0; i < n; ++i)
        if (__atomic_load_n(&tasks[i].copied, __ATOMIC_ACQUIRE)) KrnFreeBitmap(&tasks[i].band);
    return result;
}

}  // namespace zzv
