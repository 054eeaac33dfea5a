/* Threads: the core count, a worker pool (one thread per core, started on
   the first queued item) and wait events, all on the C++ standard library.
   The pool and its threads live until the process ends. */
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>

#if !defined(_WIN32)
#include <sched.h>
#endif

#include "rudari_internal.h"

namespace {

struct Item {
    KrnWorkItem fn;
    void *context;
};

class Pool {
public:
    /* false when the threads cannot be started or the item not stored. */
    bool queue(KrnWorkItem fn, void *context) {
        std::lock_guard<std::mutex> lock(mutex_);
        try {
            if (threads_ == 0) start();
            if (threads_ == 0) return false;
            items_.push_back(Item{fn, context});
        } catch (...) {
            return false;
        }
        ready_.notify_one();
        return true;
    }

private:
    void start() {
        int32_t n = KrnGetCoreCount();
        for (int32_t i = 0; i < n; ++i) {
            try {
                std::thread(&Pool::run, this).detach();
                ++threads_;
            } catch (...) {
                break;
            }
        }
    }

    void run() {
        for (;;) {
            Item item;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                ready_.wait(lock, [this] { return !items_.empty(); });
                item = items_.front();
                items_.pop_front();
            }
            item.fn(item.context);
        }
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Item> items_;
    int32_t threads_ = 0;
};

Pool &ThePool() {
    static Pool *pool = new Pool;
    return *pool;
}

constexpr uint32_t kEventMagic = 0x544E5645u;

struct Event {
    uint32_t magic = kEventMagic;
    bool manualReset = false;
    bool signalled = false;
    std::mutex mutex;
    std::condition_variable cv;
};

/* Live events, so that stale or foreign pointers are refused. */
struct EventRegistry {
    std::mutex mutex;
    std::unordered_set<const Event *> live;
};

EventRegistry &Events() {
    static EventRegistry *r = new EventRegistry;
    return *r;
}

Event *LiveEvent(void *p) {
    EventRegistry &r = Events();
    std::lock_guard<std::mutex> lock(r.mutex);
    Event *e = static_cast<Event *>(p);
    return e && r.live.count(e) ? e : nullptr;
}

}  // namespace

/* On Linux the processors the calling thread may run on (its affinity),
   so that a process confined to some cores splits its work for those;
   elsewhere, or when the affinity cannot be read, the machine's count. */
ZZV_API(int32_t) KrnGetCoreCount(void) {
    unsigned n = 0;
#if !defined(_WIN32)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) n = static_cast<unsigned>(CPU_COUNT(&set));
#endif
    if (n == 0) n = std::thread::hardware_concurrency();
    if (n == 0) n = 1;
    if (n > 1024) n = 1024;
    return static_cast<int32_t>(n);
}

/* flags are accepted for the argument list. */
ZZV_API(int32_t) KrnQueueWorkItem(KrnWorkItem fn, void *context, uint32_t flags) {
    (void)flags;
    if (!fn) return ZZV_ERR_PARAMETER;
    return ThePool().queue(fn, context) ? ZZV_SUCCESS : ZZV_ERR_NO_MEMORY;
}

/* An auto-reset event (one waiter released per Set) unless manualReset. */
ZZV_API(void *) KrnCreateWaitEvent(int32_t manualReset, int32_t initialState) {
    Event *e = new (std::nothrow) Event;
    if (!e) return nullptr;
    e->manualReset = manualReset != 0;
    e->signalled = initialState != 0;
    EventRegistry &r = Events();
    std::lock_guard<std::mutex> lock(r.mutex);
    try {
        r.live.insert(e);
    } catch (...) {
        delete e;
        return nullptr;
    }
    return e;
}

ZZV_API(int32_t) KrnSetWaitEvent(void *event) {
    Event *e = LiveEvent(event);
    if (!e) return ZZV_ERR_PARAMETER;
    /* Notified under the lock: a woken waiter may destroy the event as soon
       as the lock is given back, and nothing touches it after that. */
    std::lock_guard<std::mutex> lock(e->mutex);
    e->signalled = true;
    if (e->manualReset)
        e->cv.notify_all();
    else
        e->cv.notify_one();
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) KrnWaitEventOne(void *event, uint32_t timeout) {
    Event *e = LiveEvent(event);
    if (!e) return ZZV_ERR_PARAMETER;
    std::unique_lock<std::mutex> lock(e->mutex);
    auto signalled = [e] { return e->signalled; };
    if (timeout == 0xFFFFFFFFu) {
        e->cv.wait(lock, signalled);
    } else if (!e->cv.wait_for(lock, std::chrono::milliseconds(timeout), signalled)) {
        return 0;
    }
    if (!e->manualReset) e->signalled = false;
    return ZZV_SUCCESS;
}

/* No thread may be waiting on the event any more. */
ZZV_API(int32_t) KrnDestroyWaitEvent(void *event) {
    EventRegistry &r = Events();
    Event *e = static_cast<Event *>(event);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (!e || !r.live.erase(e)) return ZZV_ERR_PARAMETER;
    }
    delete e;
    return ZZV_SUCCESS;
}
