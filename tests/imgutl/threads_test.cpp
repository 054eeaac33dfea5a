/* Callers on several threads: each thread's status callback reports and
   cancels only that thread's work, banded filters leave other threads'
   callbacks alone, a banded cancel, and banded filters called from the
   kernel's own pool threads. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zuzivozod/gaussian.h"
#include "zzv_test.h"

namespace {

zt::Format Colour() {
    zt::Format f;
    f.bits = 24;
    f.order = 1;
    return f;
}

/* Large enough for bands. */
constexpr int32_t kW = 600, kH = 520;

/* A callback that counts its calls and cancels (returns 0) at the first when
   told to; the thread it was installed on is the only one whose work may
   call it. */
struct Counting {
    std::thread::id owner;
    bool cancel = false;
    std::atomic<int32_t> calls{0};
    std::atomic<int32_t> lastPercent{-1};
    std::atomic<bool> falling{false};
    static int32_t ZZV_CALL Callback(int32_t percent, void *self) {
        Counting &c = *static_cast<Counting *>(self);
        ++c.calls;
        if (percent < c.lastPercent.exchange(percent)) c.falling = true;
        return c.cancel ? 0 : 1;
    }
};

/* Thread 1's callback cancels every call at its first report; thread 2's
   lets every call finish. Neither is called from the other's work. */
TEST(Threads, EachThreadReportsToItsOwnCallback) {
    Counting cancelling, finishing;
    cancelling.cancel = true;
    constexpr int32_t kRounds = 12;
    std::vector<int32_t> results1, results2;
    std::vector<bool> unchanged1;
    std::vector<int32_t> finishingCalls;
    std::thread t1([&] {
        KrnSwapStatusCallback(&Counting::Callback, &cancelling, nullptr, nullptr);
        for (int32_t i = 0; i < kRounds; ++i) {
            zt::Bitmap b(kW, kH, Colour());
            b.randomize(static_cast<uint32_t>(i + 1));
            const std::vector<uint8_t> raw = b.raw();
            results1.push_back(V_IntUnsharpMaskBitmap(b.get(), 150, 3, 0, 1, 1));
            unchanged1.push_back(b.raw() == raw);
        }
        KrnSwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    });
    std::thread t2([&] {
        KrnSwapStatusCallback(&Counting::Callback, &finishing, nullptr, nullptr);
        for (int32_t i = 0; i < kRounds; ++i) {
            zt::Bitmap b(kW, kH, Colour());
            b.randomize(static_cast<uint32_t>(i + 50));
            finishing.lastPercent = -1;
            results2.push_back(V_IntUnsharpMaskBitmap(b.get(), 150, 3, 0, 1, i % 2 ? 1 : 0x11));
            finishingCalls.push_back(finishing.calls.exchange(0));
            if (finishing.lastPercent != 100) finishing.falling = true;
        }
        KrnSwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
    });
    t1.join();
    t2.join();
    for (int32_t i = 0; i < kRounds; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results1[i], 0);
        EXPECT_TRUE(unchanged1[i]);
        EXPECT_EQ(results2[i], 1);
        EXPECT_GT(finishingCalls[i], 1);
    }
    /* One report per cancelled call, and thread 2's reports rose to 100 in
       every call. */
    EXPECT_EQ(cancelling.calls.load(), kRounds);
    EXPECT_FALSE(finishing.falling.load());
    EXPECT_EQ(KrnGetStatusCallback(nullptr), nullptr);
}

int32_t ZZV_CALL Bystander(int32_t, void *) { return 1; }

/* Banded unsharp masks on two threads while a third installs and removes
   its callback: the third thread's callback never vanishes while installed
   nor comes back once removed. */
TEST(Threads, BandedFiltersLeaveOtherThreadsCallbacksAlone) {
    std::atomic<bool> stop{false};
    std::atomic<int32_t> failures{0};
    std::vector<std::thread> filters;
    for (int32_t t = 0; t < 2; ++t)
        filters.emplace_back([&, t] {
            zt::Bitmap b(kW, kH, Colour());
            b.randomize(static_cast<uint32_t>(t + 7));
            for (int32_t i = 0; i < 20; ++i)
                if (V_IntUnsharpMaskBitmap(b.get(), 120, 2, 0, 1, 1) != 1) ++failures;
            stop = true;
        });
    int32_t vanished = 0, reappeared = 0, rounds = 0;
    int tag = 0;
    std::thread bystander([&] {
        while (!stop || rounds < 400) {
            KrnSwapStatusCallback(Bystander, &tag, nullptr, nullptr);
            void *user = nullptr;
            for (int32_t i = 0; i < 50; ++i)
                if (KrnGetStatusCallback(&user) != Bystander || user != &tag) ++vanished;
            KrnSwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
            for (int32_t i = 0; i < 50; ++i)
                if (KrnGetStatusCallback(nullptr)) ++reappeared;
            ++rounds;
        }
    });
    for (auto &f : filters) f.join();
    bystander.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(vanished, 0);
    EXPECT_EQ(reappeared, 0);
}

/* A cancel at the k-th report of a banded call: the cancel's value, no
   report after it, the bitmap as it was. (How many reports a banded call
   makes depends on which bands its thread works: the first two, 0 and at
   most 100, are always made; pool_test cancels at given percents.) */
TEST(Threads, BandedCancelLeavesTheBitmapUnchanged) {
    int32_t reports;
    {
        zt::Bitmap b(kW, kH, Colour());
        b.randomize(5);
        zt::StatusRecorder status;
        ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), 150, 3, 0, 1, 1), 1);
        reports = status.calls();
        EXPECT_TRUE(status.monotonicInRange());
        EXPECT_EQ(status.percents().back(), 100);
    }
    ASSERT_GE(reports, 2);
    for (int32_t k : {1, 2}) {
        SCOPED_TRACE(k);
        zt::Bitmap b(kW, kH, Colour());
        b.randomize(5);
        const std::vector<uint8_t> raw = b.raw();
        zt::LeakCheck leaks;
        zt::StatusRecorder status(k, -7);
        EXPECT_EQ(V_IntUnsharpMaskBitmap(b.get(), 150, 3, 0, 1, 1), -7);
        EXPECT_FALSE(status.callsAfterCancel());
        EXPECT_TRUE(b.raw() == raw);
        EXPECT_NO_LEAKS(leaks);
    }
}

/* What a pool item ran, and its completion. */
struct Nested {
    std::mutex lock;
    std::condition_variable cv;
    int32_t finished = 0;
    std::vector<int32_t> results;
    std::vector<std::vector<uint8_t>> pixels;
};

struct NestedItem {
    Nested *shared;
    int32_t index;
};

uint32_t ZZV_CALL RunUnsharpItem(void *context) {
    NestedItem *item = static_cast<NestedItem *>(context);
    zt::Bitmap b(kW, kH, Colour());
    b.randomize(9);
    const int32_t r = V_IntUnsharpMaskBitmap(b.get(), 150, 3, 0, 1, 1);
    std::vector<uint8_t> px = b.raw();
    Nested &n = *item->shared;
    std::lock_guard<std::mutex> guard(n.lock);
    n.results[item->index] = r;
    n.pixels[item->index] = std::move(px);
    ++n.finished;
    n.cv.notify_all();
    return 0;
}

/* As many banded unsharp masks as the pool has threads, each called from a
   pool item: all of them return, with the single-thread result. (The shared
   state is never freed: a hung item must not outlive what it writes to.) */
TEST(Threads, BandedFiltersCalledFromEveryPoolThreadReturn) {
    zt::Bitmap single(kW, kH, Colour());
    single.randomize(9);
    ASSERT_EQ(V_IntUnsharpMaskBitmap(single.get(), 150, 3, 0, 1, 0x11), 1);
    const int32_t items = KrnGetCoreCount();
    Nested *n = new Nested;
    n->results.assign(static_cast<size_t>(items), 0);
    n->pixels.resize(static_cast<size_t>(items));
    std::vector<NestedItem> *contexts = new std::vector<NestedItem>(static_cast<size_t>(items));
    for (int32_t i = 0; i < items; ++i) {
        (*contexts)[i] = NestedItem{n, i};
        ASSERT_EQ(KrnQueueWorkItem(RunUnsharpItem, &(*contexts)[i], 0), 1);
    }
    std::unique_lock<std::mutex> guard(n->lock);
    ASSERT_TRUE(n->cv.wait_for(guard, std::chrono::seconds(120), [&] { return n->finished == items; }))
        << n->finished << " of " << items << " returned";
    const std::vector<uint8_t> expected = single.raw();
    for (int32_t i = 0; i < items; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(n->results[i], 1);
        EXPECT_TRUE(n->pixels[i] == expected);
    }
    guard.unlock();
    delete contexts;
    delete n;
}

}  // namespace
