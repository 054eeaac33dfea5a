/* The read-only row walk shared by the calling thread and the kernel's pool
   threads (imgproc_walk.h: RunSharedRows). */
#define ZZV_MODULE "imgproc"
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "imgproc_walk.h"
#include "pool_fanout.h"

namespace zzv {

/* One walk in progress, on its caller's stack. next, done and result are
   atomic; the fields below `live` are read and written under the lock. A
   walk is listed from before its first pool item is queued until no item
   is inside it any more, so an item that runs late finds it gone, or over,
   and returns without touching it. */
struct SharedWalk {
    const SharedRowsJob *job;
    uint32_t next;  /* the next row handed out (unsigned: lanes step past bottom) */
    int32_t done;   /* rows of the chunks done */
    int32_t result; /* 1 until a lane or the report fails */
    int32_t reported;
    SharedWalk *live;
    int32_t lanesTaken;
    int32_t inside;   /* pool items working a lane */
    int32_t unqueued; /* pool items still to queue */
    bool over;        /* the calling thread's lane ended: no lane starts */
    std::condition_variable toCaller;

    void fail(int32_t r) {
        int32_t expected = 1;
        __atomic_compare_exchange_n(&result, &expected, r, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    bool going() const { return __atomic_load_n(&result, __ATOMIC_ACQUIRE) == 1; }
    /* On the calling thread: the rows done so far, when they changed. */
    void report() {
        if (!job->report || !going()) return;
        const int32_t d = __atomic_load_n(&done, __ATOMIC_ACQUIRE);
        if (d == reported) return;
        reported = d;
        const int32_t r = job->report(job->reportContext, d);
        if (r != 1) fail(r);
    }
};

namespace {

std::mutex g_lock;
SharedWalk *g_live = nullptr;
int32_t g_forcedLanes = 0;

bool IsListed(const SharedWalk *w) {
    for (SharedWalk *p = g_live; p; p = p->live)
        if (p == w) return true;
    return false;
}

void QueueItems(SharedWalk *w, std::unique_lock<std::mutex> &lock);

uint32_t ZZV_CALL SharedWalkItem(void *context) {
    SharedWalk *w = static_cast<SharedWalk *>(context);
    std::unique_lock<std::mutex> lock(g_lock);
    if (!IsListed(w) || w->over || w->lanesTaken >= w->job->lanes) return 0;
    const int32_t lane = w->lanesTaken++;
    ++w->inside;
    QueueItems(w, lock);
    lock.unlock();
    {
        RowChunks chunks(w, lane);
        const int32_t r = w->job->lane(w->job->laneContext, lane, chunks);
        if (r != 1) w->fail(r);
    }
    lock.lock();
    if (--w->inside == 0) w->toCaller.notify_one();
    return 0;
}

/* Queues up to kPoolFanOut items while rows are left, the lock released
   meanwhile (the caller keeps w listed). An item the pool refuses leaves
   its rows to the others, and none is queued after it. */
void QueueItems(SharedWalk *w, std::unique_lock<std::mutex> &lock) {
    const bool rowsLeft = __atomic_load_n(&w->next, __ATOMIC_RELAXED) < static_cast<uint32_t>(w->job->bottom);
    QueuePoolItems(w->unqueued, rowsLeft, SharedWalkItem, w, lock);
}

}  // namespace

bool RowChunks::next(int32_t *first, int32_t *end) {
    SharedWalk *w = walk_;
    if (pending_) {
        __atomic_add_fetch(&w->done, pending_, __ATOMIC_ACQ_REL);
        pending_ = 0;
    }
    if (lane_ == 0) w->report();
    if (!w->going()) return false;
    const uint32_t bottom = static_cast<uint32_t>(w->job->bottom);
    const uint32_t f = __atomic_fetch_add(&w->next, static_cast<uint32_t>(w->job->chunk), __ATOMIC_RELAXED);
    if (f >= bottom) return false;
    const uint32_t e =
        bottom - f > static_cast<uint32_t>(w->job->chunk) ? f + static_cast<uint32_t>(w->job->chunk) : bottom;
    *first = static_cast<int32_t>(f);
    *end = static_cast<int32_t>(e);
    pending_ = static_cast<int32_t>(e - f);
    return true;
}

int32_t SharedRowLanes(int64_t rowPixels, int32_t rows) {
    if (rows <= 0 || rowPixels <= 0 || rowPixels * rows < kSharedRowsMinPixels) return 1;
    int32_t lanes = g_forcedLanes > 0 ? g_forcedLanes : VXThreadToolsManaged::GetCoreCount();
    const int64_t chunk = SharedChunkRows(rowPixels);
    const int64_t chunks = (rows + chunk - 1) / chunk;
    if (lanes > chunks) lanes = static_cast<int32_t>(chunks);
    return lanes > 1 ? lanes : 1;
}

void ForceSharedLanes(int32_t lanes) { g_forcedLanes = lanes > 0 ? lanes : 0; }

int32_t RunSharedRows(const SharedRowsJob &job, int32_t *lanesRun) {
    SharedWalk w;
    w.job = &job;
    w.next = static_cast<uint32_t>(job.top > 0 ? job.top : 0);
    w.done = 0;
    w.result = 1;
    w.reported = 0;
    w.live = nullptr;
    w.lanesTaken = 1;
    w.inside = 0;
    w.unqueued = job.lanes - 1;
    w.over = false;

    std::unique_lock<std::mutex> lock(g_lock);
    w.live = g_live;
    g_live = &w;
    QueueItems(&w, lock);
    lock.unlock();
    {
        RowChunks chunks(&w, 0);
        const int32_t r = job.lane(job.laneContext, 0, chunks);
        if (r != 1) w.fail(r);
    }
    lock.lock();
    w.over = true;
    /* The chunks other lanes still work; the report hears of them. */
    while (w.inside > 0) {
        if (job.report && w.going()) {
            lock.unlock();
            w.report();
            lock.lock();
            if (w.inside > 0) w.toCaller.wait_for(lock, std::chrono::milliseconds(1));
        } else {
            w.toCaller.wait(lock, [&w] { return w.inside == 0; });
        }
    }
    for (SharedWalk **p = &g_live; *p; p = &(*p)->live)
        if (*p == &w) {
            *p = w.live;
            break;
        }
    if (lanesRun) *lanesRun = w.lanesTaken;
    lock.unlock();
    w.report();
    return __atomic_load_n(&w.result, __ATOMIC_ACQUIRE);
}

}  // namespace zzv
