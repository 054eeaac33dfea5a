/* The status callback pair of each thread, the worker pool and wait
   events, the core count, the kernel combine subset and the rectangle
   helpers. */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "zzv_test.h"

namespace {

// The tests use these two as distinguishable addresses. Their different return values also keep a
// linker that folds identical functions from giving both the same address.
int32_t ZZV_CALL CallbackA(int32_t, void *) { return 1; }
int32_t ZZV_CALL CallbackB(int32_t, void *) { return 2; }

TEST(KernelStatus, SwapReturnsTheOldPairAndSuspends) {
    StatusCallback oldCb = nullptr;
    void *oldUser = nullptr;
    // Only the address of tag matters, as a user pointer that nothing else can equal.
    int tag = 0;
    ASSERT_EQ(KrnSwapStatusCallback(CallbackA, &tag, &oldCb, &oldUser), 1);
    void *user = nullptr;
    EXPECT_EQ(KrnGetStatusCallback(&user), CallbackA);
    EXPECT_EQ(user, &tag);
    EXPECT_EQ(KrnGetStatusCallback(nullptr), CallbackA);
    StatusCallback mid = nullptr;
    void *midUser = nullptr;
    // Installing a null pair suspends reporting, and the outputs return what is needed to resume
    // it later.
    ASSERT_EQ(KrnSwapStatusCallback(nullptr, nullptr, &mid, &midUser), 1);
    EXPECT_EQ(mid, CallbackA);
    EXPECT_EQ(midUser, &tag);
    EXPECT_EQ(KrnGetStatusCallback(&user), nullptr);
    EXPECT_EQ(user, nullptr);
    // The pair found at the start goes back, since it belongs to the thread and would otherwise
    // reach the next test with a pointer to the dead tag.
    ASSERT_EQ(KrnSwapStatusCallback(oldCb, oldUser, nullptr, nullptr), 1);
}

/* Each thread has its own pair: threads swapping their own pairs never see
   another thread's, and a new thread starts with none even while the
   calling thread has one installed. */
TEST(KernelStatus, EachThreadKeepsItsOwnPair) {
    StatusCallback saved = nullptr;
    void *savedUser = nullptr;
    // The pair is installed before the threads start, so that a thread inheriting it would be
    // noticed. 0xA is only compared, never dereferenced.
    KrnSwapStatusCallback(CallbackA, reinterpret_cast<void *>(0xA), &saved, &savedUser);
    std::atomic<int> foreign{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            if (KrnGetStatusCallback(nullptr)) ++foreign;
            // The threads share the two callbacks but not the user pointer, 0x100 to 0x103, so a
            // pair leaking from one thread to another is recognisable.
            void *const mine = reinterpret_cast<void *>(static_cast<uintptr_t>(0x100 + t));
            for (int i = 0; i < 20000; ++i) {
                const StatusCallback cb = i % 2 ? CallbackA : CallbackB;
                StatusCallback old = nullptr;
                void *oldUser = nullptr;
                KrnSwapStatusCallback(cb, mine, &old, &oldUser);
                // Odd rounds install CallbackA and even ones CallbackB, so the pair swapped out
                // must hold the other callback and this thread's own pointer. Round 0 is left out
                // because there the previous pair is empty.
                if (i > 0 && (old != (i % 2 ? CallbackB : CallbackA) || oldUser != mine)) ++foreign;
                void *user = nullptr;
                if (KrnGetStatusCallback(&user) != cb || user != mine) ++foreign;
            }
            KrnSwapStatusCallback(nullptr, nullptr, nullptr, nullptr);
        });
    // The threads hold a reference to foreign, so they must end before it is read and goes out of
    // scope.
    for (auto &th : threads) th.join();
    EXPECT_EQ(foreign.load(), 0);
    void *user = nullptr;
    EXPECT_EQ(KrnGetStatusCallback(&user), CallbackA);
    EXPECT_EQ(user, reinterpret_cast<void *>(0xA));
    KrnSwapStatusCallback(saved, savedUser, nullptr, nullptr);
}

// The state that the items of one round share. pending counts unfinished items, and done points to
// the event of the round without owning it.
struct Shared {
    std::atomic<int32_t> pending{0};
    std::atomic<int32_t> sum{0};
    VXWaitEvent *done = nullptr;
};

struct Job {
    Shared *shared;
    int32_t value;
};

// One pool item: it adds its value first and counts itself off second, so that the sum is complete
// when pending reaches 0.
uint32_t ZZV_CALL Work(void *context) {
    auto *job = static_cast<Job *>(context);
    job->shared->sum += job->value;
    // The atomic decrement yields the new value, so exactly one item sees 0 and sets the event.
    // The item reads nothing from its job afterwards, because the waiter may then end the round
    // and destroy the shared state.
    if (--job->shared->pending == 0) job->shared->done->Set();
    return 0;
}

TEST(KernelThreads, PoolRunsEveryItemAndTheEventWakesTheWaiter) {
    EXPECT_GE(VXThreadToolsManaged::GetCoreCount(), 1);
    for (int round = 0; round < 3; ++round) {
        VXWaitEvent done;
        ASSERT_EQ(done.Create(0, 0), 1);
        Shared shared;
        shared.done = &done;
        const int32_t n = 500;
        // The vector gets its full size at once: the pool is given pointers to its elements, which
        // growth would move.
        std::vector<Job> jobs(n);
        // pending must hold the full count before the first item is queued; counting up along the
        // way could let early items reach 0 and wake the waiter too soon.
        shared.pending = n;
        for (int32_t i = 0; i < n; ++i) {
            jobs[i] = Job{&shared, i + 1};
            ASSERT_EQ(VXThreadPool::QueueUserWorkItem(Work, &jobs[i], 0), 1);
        }
        EXPECT_EQ(done.WaitOne(VX_INFINITE), 1);
        EXPECT_EQ(shared.pending.load(), 0);
        // The values 1 to 500 add up to 125250; an item lost or run twice would change the sum.
        EXPECT_EQ(shared.sum.load(), n * (n + 1) / 2);
    }
    EXPECT_EQ(KrnQueueWorkItem(nullptr, nullptr, 0), ZZV_ERR_PARAMETER);
}

TEST(KernelThreads, AutoResetReleasesOnceManualStaysSet) {
    // The first argument selects manual reset and the second the initial state. This event starts
    // set, the first wait consumes that, and the second runs out after 20 ms with 0.
    void *autoEvent = KrnCreateWaitEvent(0, 1);
    ASSERT_NE(autoEvent, nullptr);
    EXPECT_EQ(KrnWaitEventOne(autoEvent, 0), 1);
    EXPECT_EQ(KrnWaitEventOne(autoEvent, 20), 0);
    void *manual = KrnCreateWaitEvent(1, 0);
    EXPECT_EQ(KrnWaitEventOne(manual, 0), 0);
    // The delay normally lets the wait below begin before the event is set. If it does not, the
    // result is the same, because a manual event stays set.
    std::thread setter([manual] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        KrnSetWaitEvent(manual);
    });
    EXPECT_EQ(KrnWaitEventOne(manual, 0xFFFFFFFFu), 1);
    EXPECT_EQ(KrnWaitEventOne(manual, 0), 1);
    // The setter uses the handle, so it must finish before the event is destroyed.
    setter.join();
    EXPECT_EQ(KrnDestroyWaitEvent(autoEvent), 1);
    EXPECT_EQ(KrnDestroyWaitEvent(manual), 1);
    EXPECT_EQ(KrnDestroyWaitEvent(manual), ZZV_ERR_PARAMETER);
    EXPECT_EQ(KrnSetWaitEvent(manual), ZZV_ERR_PARAMETER);
    // An event object without a successful Create has nothing to set and must report that.
    VXWaitEvent never;
    EXPECT_EQ(never.Set(), ZZV_ERR_PARAMETER);
}

using zt::Fmt;

#if !defined(_WIN32)
/* The core count follows the calling thread's affinity. */
TEST(KernelThreads, CoreCountFollowsTheAffinity) {
    // Affinity belongs to a thread, so the narrowing below happens in a short-lived one and ends
    // with it; the thread that runs the other tests keeps its cores.
    std::thread([] {
        cpu_set_t all, one;
        ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
        EXPECT_EQ(KrnGetCoreCount(), CPU_COUNT(&all));
        CPU_ZERO(&one);
        // The core is taken from the allowed set, since asking for one outside it can make
        // sched_setaffinity fail.
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &all)) {
                CPU_SET(c, &one);
                break;
            }
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(KrnGetCoreCount(), 1);
    }).join();
}
#endif

/* Whole row parts (same depth and order, top-left view, no region) move at
   once; the pixels must be those of a pixel-wise paste. */
TEST(KernelCombine, RowPasteCopiesTheRectangle) {
    for (int32_t bits : {8, 16, 24, 48}) {
        SCOPED_TRACE(bits);
        const int32_t order = bits == 8 || bits == 16 ? 2 : 1;
        zt::Format f = Fmt(bits, order), g = Fmt(bits, order);
        // Only the destination has guard bytes, so a row copy that runs past its rectangle into
        // them is caught at the end.
        g.guardBytes = 3;
        zt::Bitmap d(9, 7, g), s(6, 5, f);
        d.randomize(1);
        s.randomize(2);
        const std::vector<int32_t> before = d.read(), src = s.read();
        const int32_t comps = bits >= 24 ? 3 : 1;
        // A 5 x 4 rectangle goes from (1, 0) in the source to (2, 1) in the destination and uses
        // the source up to its right edge.
        ASSERT_EQ(KrnCombineBitmap(d.get(), 2, 1, 5, 4, s.get(), 1, 0, 0x320), 1);
        // The expected image starts as the old destination, so pixels outside the rectangle are
        // checked too. The first pasted pixel is index 1 * 9 + 2 = 11, taken from source index 1.
        std::vector<int32_t> want = before;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x)
                for (int32_t c = 0; c < comps; ++c)
                    want[((y + 1) * 9 + x + 2) * comps + c] = src[(y * 6 + x + 1) * comps + c];
        EXPECT_EQ(d.read(), want);
        EXPECT_TRUE(d.guardsIntact());
    }
}

TEST(KernelCombine, PastesTheSourceInsideTheDestinationRegion) {
    // Each of these flag values must give the same plain paste, here across different depths and
    // colour orders.
    for (uint32_t flags : {0x030u, 0x120u, 0x320u}) {
        SCOPED_TRACE(flags);
        zt::Bitmap d(8, 6, Fmt(24, 1)), s(5, 5, Fmt(32, 0));
        d.randomize(1);
        s.randomize(2);
        d.setRegionRect(2, 0, 8, 4);
        const std::vector<int32_t> before = d.read(), src = s.read();
        /* Source offset (-1, 1): the rectangle moves right by 1 and narrows. */
        ASSERT_EQ(KrnCombineBitmap(d.get(), 3, 2, 4, 3, s.get(), -1, 1, flags), 1);
        const std::vector<int32_t> after = d.read();
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                // The request covers x 3 to 6 and y 2 to 4. Column 3 has no source pixel, which
                // leaves x 4 to 6, and the region ends before row 4, which leaves rows 2 and 3.
                const bool pasted = x >= 4 && x < 7 && y >= 2 && y < 5 && x >= 2 && y < 4;
                for (int32_t c = 0; c < 3; ++c) {
                    // Destination (4, 2) takes source (0, 1), which is pixel 5. The source has
                    // four samples per pixel, of which the first three are compared.
                    const int32_t want = pasted ? src[((y - 1) * 5 + (x - 4)) * 4 + c] : before[(y * 8 + x) * 3 + c];
                    ASSERT_EQ(after[(y * 8 + x) * 3 + c], want) << x << "," << y << " c" << c;
                }
            }
    }
    zt::Bitmap d(4, 4, Fmt(8, 2)), s(4, 4, Fmt(8, 2)), c(4, 4, Fmt(24, 1));
    // Two refusals by parameter: a flag value without the 0x020 bit, and a colour source for a
    // gray destination. A null source has its own code, and an empty rectangle succeeds.
    EXPECT_EQ(KrnCombineBitmap(d.get(), 0, 0, 4, 4, s.get(), 0, 0, 0x100), ZZV_ERR_PARAMETER);
    EXPECT_EQ(KrnCombineBitmap(d.get(), 0, 0, 4, 4, c.get(), 0, 0, 0x120), ZZV_ERR_PARAMETER);
    EXPECT_EQ(KrnCombineBitmap(d.get(), 0, 0, 4, 4, nullptr, 0, 0, 0x120), ZZV_ERR_NULL_POINTER);
    EXPECT_EQ(KrnCombineBitmap(d.get(), 0, 0, 0, 4, s.get(), 0, 0, 0x120), 1);
}

TEST(KernelRects, Helpers) {
    // e has equal left and right edges, so it is empty despite its height of 6.
    const RECT a{0, 0, 4, 3}, b{2, 1, 6, 5}, e{3, 3, 3, 9}, far{10, 10, 12, 12};
    EXPECT_EQ(KrnIsRectEmpty(&e), 1);
    EXPECT_EQ(KrnIsRectEmpty(&a), 0);
    EXPECT_EQ(KrnIsRectEmpty(nullptr), 1);
    EXPECT_EQ(KrnRectsOverlap(&a, &b), 1);
    EXPECT_EQ(KrnRectsOverlap(&a, &far), 0);
    // Right and bottom edges are exclusive: a ends where this one begins, at x = 4, so they share
    // no pixel. KrnPtInRect follows the same rule below.
    const RECT touching{4, 0, 6, 3};
    EXPECT_EQ(KrnRectsOverlap(&a, &touching), 0);
    EXPECT_EQ(KrnRectContainsRect(&a, &a), 1);
    const RECT inner{1, 1, 4, 3};
    EXPECT_EQ(KrnRectContainsRect(&a, &inner), 1);
    EXPECT_EQ(KrnRectContainsRect(&a, &b), 0);
    RECT u;
    EXPECT_EQ(KrnUnionRect(&u, &a, &b), 1);
    EXPECT_EQ(u.left, 0);
    EXPECT_EQ(u.top, 0);
    EXPECT_EQ(u.right, 6);
    EXPECT_EQ(u.bottom, 5);
    EXPECT_EQ(KrnUnionRect(&u, &e, &far), 1); /* the empty one is ignored */
    // Had e counted, the left edge would be 3 instead of 10.
    EXPECT_EQ(u.left, 10);
    EXPECT_EQ(KrnPtInRect(&a, 3, 2), 1);
    EXPECT_EQ(KrnPtInRect(&a, 4, 2), 0);
    RECT g = a;
    // Inflating moves every edge outwards: left goes from 0 to -2 and bottom from 3 to 4.
    EXPECT_EQ(KrnInflateRect(&g, 2, 1), 1);
    EXPECT_EQ(g.left, -2);
    EXPECT_EQ(g.bottom, 4);
    EXPECT_EQ(KrnSetRectEmpty(&g), 1);
    EXPECT_EQ(KrnIsRectEmpty(&g), 1);
}

}  // namespace
