/* The row-band worker pool shared by the unsharp mask and adaptive
   contrast. */
#define ZZV_MODULE "adpcntr_utl"
#include "adpcntr_utl.h"

#include <string.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "pool_fanout.h"
#include "imgproc_walk.h"
#include "zzv_internal.h"

namespace zzv {

namespace {

/* Bands per thread: enough that a slow thread leaves its last bands to the
   others, few enough that the overlap rows every band filters again stay a
   small part of its work. */
constexpr int32_t kBandsPerThread = 3;
/* Own rows of a band at least (and at least rowsPerOverlap times the
   overlap, BandCount). */
constexpr int32_t kMinBandRows = 16;

int32_t g_forcedBands = 0;

/* Phases of a dispatch: its bands are worked, then (every band done and no
   failure) the bands are pasted, then it is over. */
enum class Phase : int32_t { kBanding, kPasting, kOver };

/* One dispatch in progress, on its dispatcher's stack; every field below
   `next` is read and written under the lock (rowsDone is also read
   without it, atomically). The dispatcher and the pool items it queued
   take its bands, and then its pastes, one at a time. A dispatch is listed
   from before its first item is queued until it is over and no item is
   inside it any more, so an item that runs late finds it gone, or over,
   and returns without touching it. */
struct Dispatch {
    Dispatch *next;
    BitmapHandle *bitmap;
    BandTask *tasks;
    int32_t bands;
    int32_t *shared;  /* 1 until a band (or a paste, or the callback) fails */
    int32_t claimed;  /* bands handed out */
    int32_t finished; /* bands worked */
    int32_t rowsDone; /* own rows of the bands worked */
    int32_t pastes;   /* pastes handed out */
    int32_t pasted;   /* pastes done */
    int32_t first;    /* the band pasted alone */
    int32_t inside;   /* pool items in the dispatch */
    int32_t unqueued; /* pool items still to queue */
    bool listening;   /* the caller has a status callback */
    Phase phase;
    /* The dispatcher waits on the first (a band or paste done, the last
       item gone), the items on the second (the phase moved on). */
    std::condition_variable toDispatcher;
    std::condition_variable toItems;
};

std::mutex g_lock;
Dispatch *g_live = nullptr;

bool IsListed(const Dispatch *d) {
    for (Dispatch *p = g_live; p; p = p->next)
        if (p == d) return true;
    return false;
}

void StoreFailure(int32_t *shared, int32_t r) {
    int32_t expected = 1;
    __atomic_compare_exchange_n(shared, &expected, r, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
}

/* The caller's progress over the whole call, reported on the calling
   thread only: the own rows of the bands done (by any thread) and the part
   of the band the calling thread is working that its filter reported,
   never falling, 100 only once every band is done. Nothing is reported
   after a callback result other than 1, which is kept. */
class Progress {
public:
    Progress(StatusCallback callback, void *user, const Dispatch *d, int32_t height)
        : callback_(callback), user_(user), d_(d), height_(height > 0 ? height : 1) {}

    bool active() const { return callback_ != nullptr; }

    int32_t report(int32_t percent) {
        if (stopped_ != 1) return stopped_;
        if (!callback_ || percent <= last_) return 1;
        last_ = percent;
        const int32_t r = callback_(percent, user_);
        if (r != 1) stopped_ = r;
        return r;
    }
    /* The rows of the bands done, and `partial` rows more. */
    int32_t reportRows(int64_t partial) {
        const int64_t rows = __atomic_load_n(&d_->rowsDone, __ATOMIC_ACQUIRE) + partial;
        int64_t percent = rows * 100 / height_;
        if (percent > 99) percent = 99;
        return report(static_cast<int32_t>(percent));
    }
    void setBand(int32_t rows) { bandRows_ = rows; }

    /* The callback the calling thread's bands run with: the band filter's
       percent of its band, turned into the call's. */
    static int32_t ZZV_CALL Forward(int32_t percent, void *self) {
        Progress &p = *static_cast<Progress *>(self);
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        return p.reportRows(int64_t{p.bandRows_} * percent / 100);
    }

private:
    StatusCallback callback_;
    void *user_;
    const Dispatch *d_;
    int32_t height_;
    int32_t bandRows_ = 0;
    int32_t last_ = -1;
    int32_t stopped_ = 1;
};

/* Band t's copy of its rows and overlap rows; 1 or the copy's failure. */
int32_t CopyBand(BandTask *t) {
    const int32_t r =
        KrnCopyBitmapRect(&t->band, t->source, ZZV_BITMAP_SIZE, 0, t->copyTop, t->source->Width, t->copyHeight);
    if (r == 1) t->copied = 1;
    return r;
}

/* Gives up a direct band's own rows. */
void FreeRows(BandTask *t) {
    if (t->rows) KrnFree(t->rows, __LINE__, ZZV_MODULE);
    t->rows = nullptr;
}

/* Works one band on the calling thread: the copy of its rows, or for a
   direct band its view of the bitmap and room for its own rows (skipped
   once a band failed), then the filter's band worker. A failed copy or
   allocation is the band's failure. The band runs with its callback
   installed on this thread (the pool's progress callback for the calling
   thread's bands when the caller has one, else none); the thread's own pair
   is put back afterwards. The claimer counts the band done. */
void WorkBand(BandTask *t) {
    StatusCallback own = nullptr;
    void *ownUser = nullptr;
    KrnSwapStatusCallback(t->callback, t->userData, &own, &ownUser);
    if (__atomic_load_n(t->sharedResult, __ATOMIC_ACQUIRE) == 1) {
        int32_t r = 1;
        if (t->direct) {
            memcpy(&t->view, t->source, t->source->StructSize);
            t->rows = static_cast<uint8_t *>(
                KrnAlloc(static_cast<uint32_t>(t->endRow - t->startRow), t->rowBytes, __LINE__, ZZV_MODULE));
            if (!t->rows) r = ZZV_ERR_NO_MEMORY;
        } else {
            r = CopyBand(t);
        }
        if (r == 1)
            t->worker(t);
        else
            StoreFailure(t->sharedResult, r);
    }
    KrnSwapStatusCallback(own, ownUser, nullptr, nullptr);
}

/* Pastes band t's own rows over the bitmap's (from its copy, or a direct
   band's own rows straight into the bitmap's memory) and frees them; a
   failure is stored. */
void PasteBand(Dispatch *d, BandTask *t) {
    if (t->copied) {
        const int32_t r = KrnCombineBitmap(d->bitmap, 0, t->startRow, t->band.Width, t->endRow - t->startRow, &t->band,
                                           0, t->bandOffset, kKernelPaste);
        if (r != 1) StoreFailure(d->shared, r);
        KrnFreeBitmap(&t->band);
        t->copied = 0;
    } else if (t->rows) {
        for (int32_t y = t->startRow; y < t->endRow; ++y)
            memcpy(StoredRowBytes(d->bitmap, y, 0, t->rowBytes),
                   t->rows + static_cast<size_t>(y - t->startRow) * t->rowBytes, t->rowBytes);
    }
    FreeRows(t);
}

/* Works band t of d, claimed, and then the bands of d that are left while
   there are any, the lock held between bands. On the calling thread
   (progress non-null) the bands report. */
void WorkBands(Dispatch *d, std::unique_lock<std::mutex> &lock, Progress *progress, BandTask *t) {
    for (; t || d->claimed < d->bands; t = nullptr) {
        if (!t) t = &d->tasks[d->claimed++];
        const int32_t rows = t->endRow - t->startRow;
        if (progress && progress->active()) {
            t->progress = 1;
            t->callback = &Progress::Forward;
            t->userData = progress;
            progress->setBand(rows);
        }
        lock.unlock();
        WorkBand(t);
        if (progress) progress->setBand(0);
        lock.lock();
        ++d->finished;
        __atomic_store_n(&d->rowsDone, d->rowsDone + rows, __ATOMIC_RELEASE);
        /* Without a callback the dispatcher only waits for the last band. */
        if (d->listening || d->finished == d->bands) d->toDispatcher.notify_one();
    }
}

/* Takes and pastes bands of d while there are any, the lock held between
   pastes. Paste k is of band (first + k) mod bands: band `first` goes in
   first, alone. */
void PasteBands(Dispatch *d, std::unique_lock<std::mutex> &lock) {
    while (d->phase == Phase::kPasting && d->pastes < d->bands) {
        BandTask *t = &d->tasks[(d->pastes++ + d->first) % d->bands];
        lock.unlock();
        PasteBand(d, t);
        lock.lock();
        if (++d->pasted == d->bands) d->toDispatcher.notify_one();
    }
}

/* Queues up to kPoolFanOut of d's items still to queue while bands are left,
   the lock released meanwhile (the caller keeps d listed). An item the pool
   could not take leaves its bands to the others, and none is queued after
   it. */
void QueueItems(Dispatch *d, std::unique_lock<std::mutex> &lock);

/* A queued pool item: queues more items, works bands of its dispatch while there are any,
   waits until every band is done, and then pastes bands while there are
   any. An item that finds its dispatch gone or over returns. */
uint32_t ZZV_CALL PoolItem(void *context) {
    Dispatch *d = static_cast<Dispatch *>(context);
    std::unique_lock<std::mutex> lock(g_lock);
    if (!IsListed(d) || d->phase == Phase::kOver) return 0;
    ++d->inside;
    QueueItems(d, lock);
    WorkBands(d, lock, nullptr, nullptr);
    d->toItems.wait(lock, [d] { return d->phase != Phase::kBanding; });
    PasteBands(d, lock);
    if (--d->inside == 0) d->toDispatcher.notify_one();
    return 0;
}

void QueueItems(Dispatch *d, std::unique_lock<std::mutex> &lock) {
    QueuePoolItems(d->unqueued, d->claimed < d->bands, PoolItem, d, lock);
}

}  // namespace

int32_t BandCount(int32_t height, int32_t threads, int32_t overlap, int32_t rowsPerOverlap) {
    if (height < 1) return 1;
    if (g_forcedBands > 0) return g_forcedBands < height ? g_forcedBands : height;
    if (threads <= 1) return 1;
    const int64_t perOverlap = int64_t{overlap} * (rowsPerOverlap > 0 ? rowsPerOverlap : 1);
    const int64_t minRows = perOverlap > kMinBandRows ? perOverlap : kMinBandRows;
    int64_t bands = int64_t{threads} * kBandsPerThread;
    if (bands > height / minRows) bands = height / minRows > threads ? height / minRows : threads;
    if (bands > height) bands = height;
    return static_cast<int32_t>(bands);
}

void ForceBandCount(int32_t bands) { g_forcedBands = bands > 0 ? bands : 0; }

int32_t LoadBandCopy(BandTask *task) {
    FreeRows(task);
    return CopyBand(task);
}

int32_t RunInBands(BitmapHandle *bitmap, const void *parameters, int32_t overlap, KrnWorkItem worker,
                   int32_t rowsPerOverlap, bool direct) {
    int32_t r = CheckBitmap(bitmap);
    if (r != 1) return r;
    if (!worker) return ZZV_ERR_PARAMETER;
    const int32_t height = bitmap->Height;
    int32_t threads = VXThreadToolsManaged::GetCoreCount();
    if (threads < 1) threads = 1;
    const int32_t n = BandCount(height, threads, overlap, rowsPerOverlap);
    if (threads > n) threads = n;

    /* The caller's callback sees the progress of the whole call, on this
       thread; the bands on other threads run with none. */
    void *userData = nullptr;
    const StatusCallback callback = KrnGetStatusCallback(&userData);
    FieldRestored<int32_t> orientation(bitmap->Orientation, 1);

    /* Direct bands need every row where it is stored, whole bytes, so that
       their rows go straight in (the paste then cannot fail). */
    const int32_t bpp = bitmap->BitsPerPixel;
    const uint32_t rowBytes = static_cast<uint32_t>(bitmap->Width) * static_cast<uint32_t>(bpp / 8);
    direct = direct && bpp % 8 == 0 && bpp > 0 && height > 0 && rowBytes > 0 &&
             StoredRowBytes(bitmap, 0, 0, rowBytes) && StoredRowBytes(bitmap, height - 1, 0, rowBytes);

    KrnBlock<BandTask> tasks;
    if (!ZZV_BLOCK_ALLOC_ZEROED(tasks, n)) return ZZV_ERR_NO_MEMORY;
    int32_t shared = 1;
    for (int32_t i = 0; i < n; ++i) {
        BandTask &t = tasks[i];
        const BandGeometry g = BandOf(height, n, overlap, i, n > threads);
        t.source = bitmap;
        t.copyTop = g.copyTop;
        t.copyHeight = g.copyHeight;
        t.worker = worker;
        t.sharedResult = &shared;
        t.startRow = g.start;
        t.endRow = g.end;
        t.bandOffset = g.start - g.copyTop;
        t.bandEnd = g.end - g.copyTop;
        t.parameters = parameters;
        t.direct = direct ? 1 : 0;
        t.rowBytes = rowBytes;
    }

    Dispatch d;
    d.next = nullptr;
    d.bitmap = bitmap;
    d.tasks = tasks.get();
    d.bands = n;
    d.shared = &shared;
    d.claimed = d.finished = d.rowsDone = d.pastes = d.pasted = d.first = d.inside = 0;
    d.unqueued = threads - 1;
    d.listening = callback != nullptr;
    d.phase = Phase::kBanding;
    Progress progress(callback, userData, &d, height);
    if ((r = progress.report(0)) != 1) return r;

    /* The dispatcher works bands itself as well, band 0 first, so that it
       never only waits for a pool that is busy (or that it is running on):
       every band is taken by a thread that is running. It queues the first
       pool items, and they the others (QueueItems). */
    std::unique_lock<std::mutex> lock(g_lock);
    d.next = g_live;
    g_live = &d;
    d.claimed = 1;
    QueueItems(&d, lock);
    WorkBands(&d, lock, &progress, &tasks[0]);
    /* The bands other threads still work; the caller hears of each. */
    while (d.finished < d.bands) {
        if (progress.active() && __atomic_load_n(&shared, __ATOMIC_ACQUIRE) == 1) {
            lock.unlock();
            const int32_t p = progress.reportRows(0);
            if (p != 1) StoreFailure(&shared, p);
            lock.lock();
            if (d.finished == d.bands) break;
            d.toDispatcher.wait_for(lock, std::chrono::milliseconds(2));
        } else {
            d.toDispatcher.wait(lock, [&d] { return d.finished == d.bands; });
        }
    }

    int32_t result = __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
    if (result == 1 && (result = progress.report(100)) != 1) StoreFailure(&shared, result);
    if (result == 1) {
        /* Each band's own rows replace the bitmap's. The kernel's paste of
           rows stored alike (every band copy is in the bitmap's format)
           needs nothing it could run out of and takes every band the way
           it takes the first, so the first goes in alone: when it is
           refused nothing changed, and once it went in so do the others,
           pasted in parallel. The first is the last band, the shortest
           when the bands taper, unless it is direct (its rows go straight
           in, which cannot fail) and another band was copied: then that
           one, which tries the kernel's paste before anything changed. */
        d.first = n - 1;
        for (int32_t i = n - 1; i >= 0 && !tasks[d.first].copied; --i)
            if (tasks[i].copied) d.first = i;
        d.pastes = 1;
        lock.unlock();
        PasteBand(&d, &tasks[d.first]);
        lock.lock();
        d.pasted = 1;
        result = __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
    }
    if (result == 1) {
        d.phase = Phase::kPasting;
        d.toItems.notify_all();
        PasteBands(&d, lock);
        d.toDispatcher.wait(lock, [&d] { return d.pasted == d.bands; });
        result = __atomic_load_n(&shared, __ATOMIC_ACQUIRE);
    }
    d.phase = Phase::kOver;
    d.toItems.notify_all();
    d.toDispatcher.wait(lock, [&d] { return d.inside == 0; });
    for (Dispatch **p = &g_live; *p; p = &(*p)->next)
        if (*p == &d) {
            *p = d.next;
            break;
        }
    lock.unlock();

    if (result == 1) KrnNotifyBitmapChanged(bitmap);
    for (int32_t i = 0; i < n; ++i) {
        if (tasks[i].copied) KrnFreeBitmap(&tasks[i].band);
        FreeRows(&tasks[i]);
    }
    return result;
}

}  // namespace zzv
