/* The read-only row walk shared by the pool threads and the calling thread
   (every row handed out once, the report on the calling thread, a failing
   lane, walks from every pool thread at once), and the 8-bit histograms on
   it: the counts, percents and cancel state of the one-thread walk, on
   every whole-byte and packed 8-bit count, with and without a region, and
   every allocation failure. The walk is internal to the library: this test
   links the library's objects. */
#define ZZV_MODULE "shared_rows_test"
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imgproc_walk.h"
#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

/* Lanes forced for the scope. */
struct Lanes {
    explicit Lanes(int32_t n) { zzv::ForceSharedLanes(n); }
    ~Lanes() { zzv::ForceSharedLanes(0); }
};

/* Marks every row handed out; a lane whose chunk holds `failRow` fails. */
struct Walked {
    std::vector<std::atomic<int32_t>> hits;
    std::mutex lock;
    std::vector<int32_t> reports;
    std::vector<std::thread::id> reportThreads;
    std::atomic<int32_t> lanesSeen{0};
    int32_t failRow = -1;
    explicit Walked(int32_t rows) : hits(static_cast<size_t>(rows)) {}
};

int32_t Walk(Walked &w, int32_t top, int32_t bottom, int32_t chunk, int32_t lanes, int32_t *lanesRun,
             int32_t stopAt = -1) {
    auto lane = [&](int32_t, zzv::RowChunks &chunks) -> int32_t {
        ++w.lanesSeen;
        int32_t first = 0, end = 0;
        while (chunks.next(&first, &end))
            for (int32_t y = first; y < end; ++y) {
                ++w.hits[static_cast<size_t>(y)];
                if (y == w.failRow) return -7;
            }
        return 1;
    };
    auto report = [&](int32_t done) -> int32_t {
        std::lock_guard<std::mutex> g(w.lock);
        w.reports.push_back(done);
        w.reportThreads.push_back(std::this_thread::get_id());
        return stopAt >= 0 && done >= stopAt ? -5 : 1;
    };
    return zzv::ShareRows(top, bottom, chunk, lanes, lane, report, lanesRun);
}

TEST(SharedRows, EveryRowOnceAndTheReportOnTheCallingThread) {
    for (int32_t lanes : {1, 3, 16}) {
        SCOPED_TRACE("lanes " + std::to_string(lanes));
        Walked w(1000);
        int32_t run = 0;
        ASSERT_EQ(Walk(w, 5, 997, 7, lanes, &run), 1);
        EXPECT_GE(run, 1);
        EXPECT_LE(run, lanes);
        EXPECT_EQ(w.lanesSeen.load(), run);
        for (int32_t y = 0; y < 1000; ++y) EXPECT_EQ(w.hits[static_cast<size_t>(y)].load(), y >= 5 && y < 997) << y;
        ASSERT_FALSE(w.reports.empty());
        EXPECT_EQ(w.reports.back(), 992);
        for (size_t i = 0; i < w.reports.size(); ++i) {
            if (i) EXPECT_LT(w.reports[i - 1], w.reports[i]);
            EXPECT_EQ(w.reportThreads[i], std::this_thread::get_id());
        }
    }
}

TEST(SharedRows, AFailingLaneOrReportStopsTheWalk) {
    Walked failing(4000);
    failing.failRow = 1234;
    int32_t run = 0;
    EXPECT_EQ(Walk(failing, 0, 4000, 4, 8, &run), -7);
    int32_t hit = 0;
    for (auto &h : failing.hits) hit += h.load();
    EXPECT_LT(hit, 4000);

    Walked stopped(4000);
    EXPECT_EQ(Walk(stopped, 0, 4000, 4, 8, &run, 100), -5);
    EXPECT_EQ(stopped.reports.back() >= 100, true);
    for (size_t i = 0; i + 1 < stopped.reports.size(); ++i) EXPECT_LT(stopped.reports[i], 100);
}

template <class Item>
uint32_t ZZV_CALL RunItem(void *c) {
    Item &i = *static_cast<Item *>(c);
    int32_t run = 0;
    i.result = Walk(i.walked, 0, 600, 3, 4, &run);
    i.done = true;
    return 0;
}

/* Walks started on every pool thread at once (and more) finish: each one's
   calling thread works its rows when no pool thread is free. */
TEST(SharedRows, WalksFromEveryPoolThreadAtOnce) {
    const int32_t n = VXThreadToolsManaged::GetCoreCount() + 2;
    struct Item {
        Walked walked{600};
        int32_t result = 0;
        std::atomic<bool> done{false};
    };
    std::vector<Item> items(static_cast<size_t>(n));
    for (Item &it : items) ASSERT_EQ(VXThreadPool::QueueUserWorkItem(RunItem<Item>, &it, 0), 1);
    for (Item &it : items) {
        while (!it.done) std::this_thread::yield();
        EXPECT_EQ(it.result, 1);
        for (auto &h : it.walked.hits) EXPECT_EQ(h.load(), 1);
    }
}

/* Above the size threshold: 640 x 480 pixels, and boxes of a region that
   still hold more than 2^18. */
constexpr int32_t kW = 640, kH = 480;

struct Shape {
    const char *name;
    int32_t region; /* 0 none, 1 ellipse, 2 rectangle clip */
};
const Shape kShapes[] = {{"whole", 0}, {"ellipse", 1}, {"clip", 2}};

void Shaped(zt::Bitmap &b, int32_t region) {
    if (region == 1) b.setRegionEllipse(2, 1, kW - 1, kH - 2);
    if (region == 2) b.setRegionRect(9, 5, kW - 7, kH - 3);
}

struct Outcome {
    int32_t result;
    std::vector<uint64_t> hist;
    std::vector<int32_t> percents;
    bool foreignThread = false;
};

/* The 8-bit histogram of `channel` with `lanes` lanes, the status callback cancelling at
   report `cancelAt` (0: never). */
Outcome Count(zt::Bitmap &b, uint32_t channel, int32_t lanes, int32_t cancelAt = 0) {
    Lanes forced(lanes);
    struct Watch {
        Outcome *o;
        int32_t cancelAt;
        std::thread::id owner = std::this_thread::get_id();
        static int32_t ZZV_CALL Callback(int32_t percent, void *self) {
            Watch &w = *static_cast<Watch *>(self);
            if (std::this_thread::get_id() != w.owner) w.o->foreignThread = true;
            w.o->percents.push_back(percent);
            return static_cast<int32_t>(w.o->percents.size()) == w.cancelAt ? -5 : 1;
        }
    };
    Outcome o{0, std::vector<uint64_t>(256, 99), {}};
    Watch w{&o, cancelAt};
    StatusCallback old = nullptr;
    void *oldUser = nullptr;
    KrnSwapStatusCallback(&Watch::Callback, &w, &old, &oldUser);
    /* The 8-bit histogram of every depth, 12/16-bit gray included. */
    o.result = GetBitmapHistogram(b.get(), o.hist.data(), static_cast<int32_t>(channel), 3, 97);
    KrnSwapStatusCallback(old, oldUser, nullptr, nullptr);
    return o;
}

struct Case {
    const char *name;
    zt::Format format;
    std::vector<uint32_t> channels;
};

std::vector<Case> Cases() {
    const std::vector<uint32_t> all = {0, 1, 2, 3};
    std::vector<Case> cases = {
        {"gray8 conventional", Fmt(8, 2).withConventionalMemory(), {0}},
        {"gray8", Fmt(8, 2), {0}},
        {"pal8", Fmt(8, 1).withPalette(zt::ColourPalette(256, 3)), all},
        {"pal4", Fmt(4, 1).withPalette(zt::ColourPalette(16, 3)), {0, 2}},
        {"rgb555", Fmt(16, 1), {0, 3}},
        {"bgr24 conventional", Fmt(24, 1).withConventionalMemory(), all},
        {"gbr24 order 5 conventional", Fmt(24, 5).withConventionalMemory(), all},
        {"rgb32", Fmt(32, 0), {0, 1}},
        {"gray12", Fmt(12, 2).withRange(1, 10), {0}},
        {"gray16 conventional", Fmt(16, 2).withRange(2, 13).withConventionalMemory(), {0}},
    };
    return cases;
}

TEST(SharedHistogram, EqualsTheOneThreadCountAndProgress) {
    uint32_t seed = 11;
    for (const Case &c : Cases()) {
        for (const Shape &s : kShapes) {
            zt::Bitmap b(kW, kH, c.format);
            b.randomize(seed++);
            Shaped(b, s.region);
            const std::vector<uint8_t> pixels = b.raw();
            for (uint32_t channel : c.channels) {
                SCOPED_TRACE(std::string(c.name) + " " + s.name + " channel " + std::to_string(channel));
                zt::LeakCheck leaks;
                const Outcome one = Count(b, channel, 1);
                ASSERT_EQ(one.result, 1);
                for (int32_t lanes : {4, 0 /* the core count */}) {
                    const Outcome shared = Count(b, channel, lanes);
                    EXPECT_EQ(shared.result, 1);
                    EXPECT_EQ(shared.hist, one.hist);
                    EXPECT_EQ(shared.percents, one.percents);
                    EXPECT_FALSE(shared.foreignThread);
                }
                EXPECT_EQ(b.raw(), pixels);
                EXPECT_NO_LEAKS(leaks);
            }
        }
    }
}

/* A cancel at any report ends the call with its result and leaves the
   counts of the rows the one-thread walk had counted then. */
TEST(SharedHistogram, CancelAtEveryReportLeavesTheOneThreadCounts) {
    struct Sweep {
        const char *name;
        zt::Format format;
        uint32_t channel;
        int32_t region;
    };
    const Sweep sweeps[] = {{"gray8 conventional clip", Fmt(8, 2).withConventionalMemory(), 0, 2},
                            {"bgr24 ellipse", Fmt(24, 1), 1, 1}};
    for (const Sweep &s : sweeps) {
        zt::Bitmap b(kW, kH, s.format);
        b.randomize(3);
        Shaped(b, s.region);
        const int32_t reports = static_cast<int32_t>(Count(b, s.channel, 1).percents.size());
        ASSERT_GT(reports, 90);
        zt::LeakCheck leaks;
        for (int32_t k = 1; k <= reports; ++k) {
            SCOPED_TRACE(std::string(s.name) + " cancel at report " + std::to_string(k));
            const Outcome one = Count(b, s.channel, 1, k);
            const Outcome shared = Count(b, s.channel, 4, k);
            ASSERT_EQ(one.result, -5);
            EXPECT_EQ(shared.result, -5);
            EXPECT_EQ(shared.percents, one.percents);
            ASSERT_EQ(shared.hist, one.hist);
        }
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(SharedHistogram, EveryAllocationFailureLeavesTheHistogramCleared) {
    zt::Bitmap b(kW, kH, Fmt(24, 5));
    b.randomize(8);
    Shaped(b, 1);
    const std::vector<uint8_t> pixels = b.raw();
    Lanes forced(4);
    std::vector<uint64_t> hist(256);
    zt::LeakCheck leaks;
    const int32_t points =
        zt::SweepAllocations([&] { hist.assign(256, 99); },
                             [&] {
                                 zt::StatusRecorder status;
                                 const int32_t r = V_IntGetBitmapHistogram(b.get(), hist.data(), 256, 0, 0, 100);
                                 if (r == -1) EXPECT_EQ(status.calls(), 0);
                                 return r;
                             },
                             [&](int32_t r, int32_t k) {
                                 EXPECT_EQ(r, -1) << "allocation " << k;
                                 EXPECT_EQ(hist, std::vector<uint64_t>(256, 0)) << "allocation " << k;
                             });
    EXPECT_GT(points, 0);
    EXPECT_EQ(b.raw(), pixels);
    EXPECT_NO_LEAKS(leaks);
}

}  // namespace
