/* The machine line: what this machine gives k threads doing the bands'
   kind of work, measured the simplest way that could reach k times one
   thread. The threads are started once per k and kept for the run; the
   work is cut into small chunks that the threads take from a shared
   counter, so that a slow vCPU leaves its last chunks to the others. */
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "bench.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/window_effects.h"

namespace bench {

namespace {

/* k - 1 threads started once, and the calling thread: run(chunks, f) calls
   f(chunk) for every chunk 0 ... chunks - 1, each taken by whichever of the
   k threads is free, and returns when all are done. */
class Team {
public:
    explicit Team(int k) {
        for (int i = 1; i < k; ++i) threads_.emplace_back([this] { loop(); });
    }
    Team(const Team &) = delete;
    Team &operator=(const Team &) = delete;
    ~Team() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (auto &t : threads_) t.join();
    }

    void run(int chunks, const std::function<void(int)> &f) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            job_ = &f;
            chunks_ = chunks;
            next_.store(0);
            busy_ = static_cast<int>(threads_.size());
            ++generation_;
        }
        wake_.notify_all();
        work();
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [this] { return busy_ == 0; });
        job_ = nullptr;
    }

private:
    void work() {
        for (int c; (c = next_.fetch_add(1)) < chunks_;) (*job_)(c);
    }
    void loop() {
        unsigned seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
            }
            work();
            std::lock_guard<std::mutex> lock(mutex_);
            if (--busy_ == 0) idle_.notify_one();
        }
    }

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_, idle_;
    const std::function<void(int)> *job_ = nullptr;
    int chunks_ = 0;
    std::atomic<int> next_{0};
    int busy_ = 0;
    unsigned generation_ = 0;
    bool stop_ = false;
};

Team &TeamOf(int k) {
    static std::map<int, std::unique_ptr<Team>> teams;
    auto &t = teams[k];
    if (!t) t = std::make_unique<Team>(k);
    return *t;
}

/* Chunks per thread for the unsharp slices. */
constexpr int kChunksPerThread = 4;

/* The image cut into row slices once (untimed), each a bitmap of its own. */
struct Slices {
    std::vector<BitmapHandle> parts;
    Slices() = default;
    Slices(const Slices &) = delete;
    Slices &operator=(const Slices &) = delete;
    ~Slices() {
        for (BitmapHandle &p : parts) KrnFreeBitmap(&p);
    }
    bool make(const BitmapHandle &b, int count) {
        if (!parts.empty()) return true;
        parts.resize(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            const int top = b.Height * i / count, rows = b.Height * (i + 1) / count - top;
            BitmapHandle &p = parts[static_cast<size_t>(i)];
            if (KrnCopyBitmapRect(&p, &b, 216, 0, top, b.Width, rows) != 1) {
                parts.resize(static_cast<size_t>(i));
                return false;
            }
        }
        return true;
    }
};

/* 163840 copies of 8 KiB in chunks of 256, each thread copying between its
   own two buffers, on k threads. */
int32_t CopyLoop(int k) {
    constexpr int kCopies = 163840, kChunk = 256;
    constexpr size_t kBytes = 8192;
    struct Buffers {
        alignas(64) uint8_t from[kBytes];
        alignas(64) uint8_t to[kBytes];
    };
    thread_local std::unique_ptr<Buffers> mine;
    auto chunk = [](int) {
        if (!mine) {
            mine = std::make_unique<Buffers>();
            std::memset(mine->from, 1, kBytes);
        }
        for (int i = 0; i < kChunk; ++i) {
            std::memcpy(mine->to, mine->from, kBytes);
            asm volatile("" : : "r"(mine->to) : "memory");
        }
    };
    if (k <= 1) {
        for (int c = 0; c < kCopies / kChunk; ++c) chunk(c);
        return 1;
    }
    TeamOf(k).run(kCopies / kChunk, chunk);
    return 1;
}

}  // namespace

void AddMachineLine(std::vector<Row> &rows, Kind kind, const char *tag, int radius, const std::string &oneBand,
                    const std::function<int32_t(BitmapHandle *)> &oneBandWorker) {
    const int cores = std::max(1, static_cast<int>(KrnGetCoreCount()));
    for (int k : {4, 8, cores}) {
        if (k > cores || (k == 8 && cores <= 8) || (k == 4 && cores <= 4)) continue;
        auto slices = std::make_shared<Slices>();
        Row ceiling{"unsharp ceiling " + std::to_string(k) + " threads " + tag, kind,
                    [radius, k, slices](BitmapHandle *b) {
                        const int chunks = k * kChunksPerThread;
                        if (!slices->make(*b, chunks)) return -1;
                        std::atomic<int32_t> failed{1};
                        TeamOf(k).run(chunks, [&](int c) {
                            const int32_t r =
                                V_IntUnsharpMaskBitmap(&slices->parts[static_cast<size_t>(c)], 100, radius, 0, 1, 0x11);
                            if (r != 1) failed = r;
                        });
                        return failed.load();
                    },
                    nullptr, k};
        ceiling.note = "machine line: " + std::to_string(k) + " threads started once take " +
                       std::to_string(kChunksPerThread * k) +
                       " one-band runs on separate slices from a counter; no pool, copy or paste";
        ceiling.baseline = oneBand;
        ceiling.base = oneBandWorker;
        rows.push_back(ceiling);
    }
    /* The same question for the simplest work there is: copies of 8 KiB
       that never leave each thread's L1 cache, the same total taken in
       chunks by k threads, against one thread doing it all. */
    const std::string single = "machine L1 copy loop 1 thread";
    for (int k : {4, 8, cores}) {
        if (k > cores || (k == 8 && cores <= 8) || (k == 4 && cores <= 4)) continue;
        Row copy{"machine L1 copy loop " + std::to_string(k) + " threads", kind,
                 [k](BitmapHandle *) { return CopyLoop(k); }, nullptr, k};
        copy.note = "163840 copies of 8 KiB in chunks of 256 from a counter, threads started once; none leaves L1";
        copy.baseline = single;
        copy.base = [](BitmapHandle *) { return CopyLoop(1); };
        rows.push_back(copy);
    }
}

/* The adaptive contrast's machine line: k threads started once take 128
   slices of the image (each below the banding size, so each runs on its
   thread alone) from a counter. */
void AddContrastCeiling(std::vector<Row> &rows, Kind kind, const char *tag, int n, int type, const std::string &oneBand,
                        const std::function<int32_t(BitmapHandle *)> &oneBandWorker) {
    constexpr int kSlices = 128;
    const int cores = std::max(1, static_cast<int>(KrnGetCoreCount()));
    for (int k : {4, 8, cores}) {
        if (k > cores || (k == 8 && cores <= 8) || (k == 4 && cores <= 4)) continue;
        auto slices = std::make_shared<Slices>();
        Row ceiling{"adaptive contrast ceiling " + std::to_string(k) + " threads " + tag, kind,
                    [n, type, k, slices](BitmapHandle *b) {
                        if (!slices->make(*b, kSlices)) return -1;
                        std::atomic<int32_t> failed{1};
                        TeamOf(k).run(kSlices, [&](int c) {
                            const int32_t r = V_IntAdaptiveContrastBitmap(&slices->parts[static_cast<size_t>(c)],
                                                                          static_cast<uint32_t>(n), 200, type);
                            if (r != 1) failed = r;
                        });
                        return failed.load();
                    },
                    nullptr, k};
        ceiling.note = "machine line: " + std::to_string(k) + " threads started once take " + std::to_string(kSlices) +
                       " slices from a counter; no pool, copy or paste";
        ceiling.baseline = oneBand;
        ceiling.base = oneBandWorker;
        rows.push_back(ceiling);
    }
}

}  // namespace bench
