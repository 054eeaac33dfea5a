/* A banded filter called from a pool item on one core: the pool has one
   thread (it is started here, from a thread confined to one core, whose
   affinity its threads inherit), so the dispatcher runs on the only pool
   thread there is. Its own program, so that nothing started the pool
   before. */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "zuzivozod/gaussian.h"
#include "zzv_test.h"

namespace {

#if defined(_WIN32)
TEST(PoolOneCore, BandedFilterFromThePoolItemReturns) {
    GTEST_SKIP() << "the core count follows the affinity on Linux only";
}
#else
struct Item {
    std::mutex lock;
    std::condition_variable cv;
    bool finished = false;
    int32_t cores = 0;
    int32_t result = 0;
    std::vector<uint8_t> pixels;
};

zt::Bitmap Picture() {
    zt::Format f;
    f.bits = 24;
    f.order = 1;
    zt::Bitmap b(600, 520, f);
    b.randomize(4);
    return b;
}

uint32_t ZZV_CALL RunUnsharp(void *context) {
    Item &item = *static_cast<Item *>(context);
    const int32_t cores = KrnGetCoreCount();
    zt::Bitmap b = Picture();
    const int32_t r = V_IntUnsharpMaskBitmap(b.get(), 150, 3, 0, 1, 1);
    std::vector<uint8_t> px = b.raw();
    std::lock_guard<std::mutex> guard(item.lock);
    item.cores = cores;
    item.result = r;
    item.pixels = std::move(px);
    item.finished = true;
    item.cv.notify_all();
    return 0;
}

TEST(PoolOneCore, BandedFilterFromThePoolItemReturns) {
    zt::Bitmap single = Picture();
    ASSERT_EQ(V_IntUnsharpMaskBitmap(single.get(), 150, 3, 0, 1, 0x11), 1);
    /* Never freed: a hung item must not outlive what it writes to. */
    Item *item = new Item;
    bool queued = false;
    std::thread([&] {
        cpu_set_t all, one;
        if (sched_getaffinity(0, sizeof all, &all) != 0) return;
        CPU_ZERO(&one);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        if (sched_setaffinity(0, sizeof one, &one) != 0) return;
        queued = KrnQueueWorkItem(RunUnsharp, item, 0) == 1;
    }).join();
    ASSERT_TRUE(queued);
    std::unique_lock<std::mutex> guard(item->lock);
    ASSERT_TRUE(item->cv.wait_for(guard, std::chrono::seconds(120), [&] { return item->finished; }));
    EXPECT_EQ(item->cores, 1);
    EXPECT_EQ(item->result, 1);
    EXPECT_TRUE(item->pixels == single.raw());
    guard.unlock();
    delete item;
}
#endif

}  // namespace
