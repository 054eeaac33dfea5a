/* The row-band worker pool: band geometry and count, bands pasted back from
   their own rows, the caller's progress over the whole call on the calling
   thread only, a failing band, allocation failures on every band (no wait
   for bands never queued, the bitmap unchanged), and the banded unsharp
   mask on several band counts: the one-band result, progress, faults and
   cancels. The dispatcher is internal to the library: this test links the
   library's objects. */
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <sched.h>
#endif

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "adpcntr_utl.h"
#include "zuzivozod/gaussian.h"
#include "zzv_test.h"

namespace {

TEST(BandPool, GeometryOfFourBandsOverThousandRows) {
    const int32_t starts[] = {0, 250, 500, 750};
    for (int32_t i = 0; i < 4; ++i) {
        zzv::BandGeometry g = zzv::BandOf(1000, 4, 0, i);
        EXPECT_EQ(g.start, starts[i]);
        EXPECT_EQ(g.end, starts[i] + 250);
        EXPECT_EQ(g.copyTop, starts[i]);
        EXPECT_EQ(g.copyHeight, 250);
    }
    /* Overlap 6: the second band copies rows 247 ... 502 and its own rows
       start 3 rows into the copy. */
    zzv::BandGeometry g = zzv::BandOf(1000, 4, 6, 1);
    EXPECT_EQ(g.copyTop, 247);
    EXPECT_EQ(g.copyTop + g.copyHeight, 503);
    EXPECT_EQ(g.start - g.copyTop, 3);
    /* The outer bands stop at the bitmap's edges. */
    g = zzv::BandOf(1000, 4, 6, 0);
    EXPECT_EQ(g.copyTop, 0);
    EXPECT_EQ(g.copyHeight, 253);
    g = zzv::BandOf(1000, 4, 6, 3);
    EXPECT_EQ(g.copyTop, 747);
    EXPECT_EQ(g.copyHeight, 253);
    /* One core: one band, no overlap rows. */
    g = zzv::BandOf(1000, 1, 6, 0);
    EXPECT_EQ(g.copyTop, 0);
    EXPECT_EQ(g.copyHeight, 1000);
    /* Uneven splits cover every row once. */
    int32_t next = 0;
    for (int32_t i = 0; i < 7; ++i) {
        g = zzv::BandOf(1001, 7, 5, i);
        EXPECT_EQ(g.start, next);
        next = g.end;
    }
    EXPECT_EQ(next, 1001);
}

TEST(BandPool, TaperedBandsShrinkAndCoverEveryRowOnce) {
    /* {height, bands}: 45 bands over 4096 rows, an uneven split, and too few
       rows for a taper (even bands then). */
    const int32_t cases[][2] = {{4096, 45}, {1001, 12}, {30, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c[0] << " rows, " << c[1] << " bands");
        int32_t next = 0, previous = INT32_MAX;
        for (int32_t i = 0; i < c[1]; ++i) {
            const zzv::BandGeometry g = zzv::BandOf(c[0], c[1], 10, i, true);
            EXPECT_EQ(g.start, next);
            EXPECT_GE(g.end - g.start, 1);
            EXPECT_LE(g.end - g.start, previous);
            previous = g.end - g.start;
            next = g.end;
        }
        EXPECT_EQ(next, c[0]);
    }
    /* From 1.5 to 0.5 times the even 91 rows. */
    EXPECT_EQ(zzv::BandOf(4096, 45, 10, 0, true).end, 135);
    EXPECT_EQ(zzv::BandOf(4096, 45, 10, 44, true).start, 4096 - 47);
    EXPECT_EQ(zzv::BandOf(30, 10, 0, 9, true).start, 27);
}

TEST(BandPool, SeveralBandsPerThreadEachWithRowsOfItsOwn) {
    EXPECT_EQ(zzv::BandCount(4096, 1, 10), 1);
    /* A few bands per thread, each far taller than its overlap. */
    const int32_t n = zzv::BandCount(4096, 15, 10);
    EXPECT_GE(n, 30);
    EXPECT_GE(4096 / n, 40);
    /* Never fewer bands than threads, never more than rows. */
    EXPECT_EQ(zzv::BandCount(301, 15, 31), 15);
    /* Bands that only read their overlap rows may be as short as them. */
    EXPECT_EQ(zzv::BandCount(4096, 15, 51), 15);
    EXPECT_EQ(zzv::BandCount(4096, 15, 51, zzv::kBandRowsPerReadOverlap), 45);
    EXPECT_EQ(zzv::BandCount(4096, 15, 51, zzv::kBandRowsPerReadOverlap) * 51 <= 4096, true);
    EXPECT_EQ(zzv::BandCount(7, 15, 0), 7);
    EXPECT_EQ(zzv::BandCount(0, 15, 0), 1);
    zzv::ForceBandCount(5);
    EXPECT_EQ(zzv::BandCount(4096, 15, 10), 5);
    EXPECT_EQ(zzv::BandCount(3, 15, 10), 3);
    zzv::ForceBandCount(0);
    EXPECT_EQ(zzv::BandCount(4096, 15, 10), n);
}

/* What the test bands saw and do. */
struct Observed {
    std::mutex lock;
    std::vector<zzv::BandTask> tasks;   /* copies of the records, band copy included */
    std::vector<int32_t> firstRowValue; /* pixel (0, 0) of each band copy */
    std::atomic<int32_t> filtered{0};
    std::vector<std::pair<StatusCallback, void *>> callbacks; /* the pair each band ran with */
    std::vector<std::thread::id> threads;                     /* the thread each band ran on */
    int32_t failAtStart = -1;                                 /* the band starting at this row fails */
    int32_t failure = 0;
};
Observed *g_observed = nullptr;

/* Inverts the band copy's own rows; fails when told to. */
uint32_t ZZV_CALL InvertBand(void *context) {
    zzv::BandTask *t = static_cast<zzv::BandTask *>(context);
    return zzv::RunBand(t, [t] {
        Observed &o = *g_observed;
        ++o.filtered;
        void *user = nullptr;
        const StatusCallback cb = KrnGetStatusCallback(&user);
        std::vector<uint8_t> row(static_cast<size_t>(t->band.BytesPerLine));
        {
            std::lock_guard<std::mutex> guard(o.lock);
            o.tasks.push_back(*t);
            o.callbacks.emplace_back(cb, user);
            o.threads.push_back(std::this_thread::get_id());
            KrnGetBitmapRow(&t->band, row.data(), 0, static_cast<uint32_t>(row.size()));
            o.firstRowValue.push_back(row[0]);
        }
        if (t->startRow == o.failAtStart) return o.failure;
        for (int32_t y = t->bandOffset; y < t->bandEnd; ++y) {
            KrnGetBitmapRow(&t->band, row.data(), y, static_cast<uint32_t>(row.size()));
            for (int32_t x = 0; x < t->band.Width; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
            KrnPutBitmapRow(&t->band, row.data(), y, static_cast<uint32_t>(row.size()));
        }
        return 1;
    });
}

/* A gray bitmap whose pixel values are their row numbers (mod 256). */
zt::Bitmap RowNumbered(int32_t w, int32_t h, int32_t orientation = 1) {
    zt::Format f;
    f.bits = 8;
    f.order = 2;
    f.orientation = orientation;
    zt::Bitmap b(w, h, f);
    std::vector<int32_t> px(static_cast<size_t>(w) * h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) px[static_cast<size_t>(y) * w + x] = (y * 7 + x) % 256;
    b.write(px);
    return b;
}

TEST(BandPool, BandsArePastedBackFromTheirOwnRows) {
    for (int32_t overlap : {0, 1, 6, 31}) {
        SCOPED_TRACE(overlap);
        Observed o;
        g_observed = &o;
        zt::Bitmap b = RowNumbered(5, 301, 3);
        const std::vector<int32_t> before = b.read();
        zt::StatusRecorder status;
        void *installedUser = nullptr;
        const StatusCallback installed = KrnGetStatusCallback(&installedUser);
        zt::LeakCheck leaks;
        const int32_t params = 42;
        ASSERT_EQ(zzv::RunInBands(b.get(), &params, overlap, InvertBand), 1);
        EXPECT_EQ(KrnGetStatusCallback(nullptr), installed);
        EXPECT_EQ(b->Orientation, 3);
        std::vector<int32_t> after = b.read();
        for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], 255 - before[i]) << i;
        const int32_t n = zzv::BandCount(301, KrnGetCoreCount(), overlap);
        ASSERT_EQ(static_cast<int32_t>(o.tasks.size()), n);
        int32_t progressBands = 0;
        for (size_t i = 0; i < o.tasks.size(); ++i) {
            const zzv::BandTask &t = o.tasks[i];
            const int32_t half = (overlap + 1) / 2;
            EXPECT_EQ(t.bandOffset, t.startRow - std::max(0, t.startRow - half));
            EXPECT_EQ(t.bandEnd - t.bandOffset, t.endRow - t.startRow);
            EXPECT_EQ(t.band.Height, std::min(301, t.endRow + half) - std::max(0, t.startRow - half));
            EXPECT_EQ(t.band.Orientation, 1);
            EXPECT_EQ(t.parameters, &params);
            EXPECT_EQ(o.firstRowValue[i], (std::max(0, t.startRow - half) * 7) % 256);
            progressBands += t.progress;
            /* The bands that report run on the calling thread with the
               pool's callback, which is not the caller's; the others with
               none. */
            if (t.startRow == 0) EXPECT_EQ(t.progress, 1);
            if (t.progress) {
                EXPECT_EQ(o.threads[i], std::this_thread::get_id());
                EXPECT_NE(o.callbacks[i].first, nullptr);
                EXPECT_NE(o.callbacks[i].first, installed);
            } else {
                EXPECT_EQ(o.callbacks[i].first, nullptr);
                EXPECT_EQ(o.callbacks[i].second, nullptr);
            }
        }
        EXPECT_GE(progressBands, 1);
        /* The caller heard 0 ... 100 over the whole call. */
        ASSERT_GE(status.calls(), 2);
        EXPECT_EQ(status.percents().front(), 0);
        EXPECT_EQ(status.percents().back(), 100);
        EXPECT_TRUE(status.monotonicInRange());
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(BandPool, FailingBandLeavesTheBitmapUnchanged) {
    Observed o;
    g_observed = &o;
    zt::Bitmap b = RowNumbered(4, 200);
    const std::vector<int32_t> before = b.read();
    const int32_t n = zzv::BandCount(200, KrnGetCoreCount(), 4);
    o.failAtStart = zzv::BandOf(200, n, 4, n - 1).start;
    o.failure = -77;
    zt::StatusRecorder status;
    const StatusCallback installed = KrnGetStatusCallback(nullptr);
    zt::LeakCheck leaks;
    const int32_t params = 0;
    EXPECT_EQ(zzv::RunInBands(b.get(), &params, 4, InvertBand), -77);
    EXPECT_EQ(b.read(), before);
    EXPECT_EQ(KrnGetStatusCallback(nullptr), installed);
    EXPECT_NO_LEAKS(leaks);
}

TEST(BandPool, AllocationFailuresNeverWaitForUnqueuedBands) {
    Observed o;
    g_observed = &o;
    zt::Bitmap b;
    std::vector<int32_t> before;
    zt::StatusRecorder status;
    const StatusCallback installed = KrnGetStatusCallback(nullptr);
    zt::LeakCheck leaks;
    const int32_t params = 0;
    int32_t points = zt::SweepAllocations(
        [&] {
            b = RowNumbered(6, 90, 2);
            before = b.read();
        },
        [&] { return zzv::RunInBands(b.get(), &params, 3, InvertBand); },
        [&](int32_t r, int32_t k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(r, -1);
            EXPECT_EQ(KrnGetStatusCallback(nullptr), installed);
            EXPECT_EQ(b->Orientation, 2);
            /* Every row as it was, a failure at the paste included. */
            EXPECT_EQ(b.read(), before);
        });
    EXPECT_GT(points, zzv::BandCount(90, KrnGetCoreCount(), 3));
    b = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

TEST(BandPool, RefusesBadInput) {
    const int32_t params = 0;
    EXPECT_EQ(zzv::RunInBands(nullptr, &params, 3, InvertBand), -2);
    zt::Bitmap b = RowNumbered(3, 3);
    EXPECT_EQ(zzv::RunInBands(b.get(), &params, 3, nullptr), -13);
}

/* ---- The banded unsharp mask on several band counts ---------------------- */

/* Forces the band count for the scope. */
class Bands {
public:
    explicit Bands(int32_t n) { zzv::ForceBandCount(n); }
    Bands(const Bands &) = delete;
    Bands &operator=(const Bands &) = delete;
    ~Bands() { zzv::ForceBandCount(0); }
};

/* Direct bands: each inverts its own rows read from its view of the bitmap
   into its private rows, but the band at `copyAt` asks for its copy and
   inverts that; the band at `failAt` fails. */
struct DirectPlan {
    int32_t copyAt = -1, failAt = -1;
    std::atomic<int32_t> sawCopy{0}, sawSourceRows{0}, bands{0}, copied{0};
    const uint8_t *data = nullptr;
};
DirectPlan *g_direct = nullptr;

uint32_t ZZV_CALL InvertDirect(void *context) {
    zzv::BandTask *t = static_cast<zzv::BandTask *>(context);
    return zzv::RunBand(t, [t]() -> int32_t {
        DirectPlan &plan = *g_direct;
        ++plan.bands;
        if (!t->direct || t->copied || t->band.KrnData) ++plan.sawCopy;
        if (t->view.KrnData == plan.data && t->view.Height == t->source->Height) ++plan.sawSourceRows;
        if (t->startRow == plan.failAt) return -55;
        if (t->startRow == plan.copyAt) {
            const int32_t r = zzv::LoadBandCopy(t);
            if (r != 1) return r;
            if (t->copied && !t->rows && t->band.Height == t->copyHeight) ++plan.copied;
            std::vector<uint8_t> row(static_cast<size_t>(t->band.BytesPerLine));
            for (int32_t y = t->bandOffset; y < t->bandEnd; ++y) {
                KrnGetBitmapRow(&t->band, row.data(), y, static_cast<uint32_t>(row.size()));
                for (int32_t x = 0; x < t->band.Width; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
                KrnPutBitmapRow(&t->band, row.data(), y, static_cast<uint32_t>(row.size()));
            }
            return 1;
        }
        for (int32_t y = t->startRow; y < t->endRow; ++y) {
            uint8_t *out = t->rows + static_cast<size_t>(y - t->startRow) * t->rowBytes;
            KrnGetBitmapRow(&t->view, out, y, t->rowBytes);
            for (uint32_t x = 0; x < t->rowBytes; ++x) out[x] = static_cast<uint8_t>(255 - out[x]);
        }
        return 1;
    });
}

TEST(BandPool, DirectBandsReadTheBitmapAndPasteTheirOwnRows) {
    zt::Format f = zt::Fmt(8, 2).withConventionalMemory();
    f.guardBytes = 3;
    for (int32_t fail : {0, 1}) {
        SCOPED_TRACE(fail ? "a band fails" : "every band succeeds");
        Bands bands(7);
        zt::Bitmap b(5, 301, f);
        b.randomize(8);
        const std::vector<int32_t> before = b.read();
        DirectPlan plan;
        plan.data = b->KrnData;
        plan.copyAt = zzv::BandOf(301, 7, 6, 2).start;
        if (fail) plan.failAt = zzv::BandOf(301, 7, 6, 5).start;
        g_direct = &plan;
        zt::StatusRecorder status;
        zt::LeakCheck leaks;
        const int32_t params = 0;
        const int32_t r = zzv::RunInBands(b.get(), &params, 6, InvertDirect, zzv::kBandRowsPerOverlap, true);
        EXPECT_EQ(plan.sawCopy.load(), 0); /* no band starts with a copy */
        EXPECT_EQ(plan.sawSourceRows.load(), plan.bands.load());
        EXPECT_TRUE(b.guardsIntact());
        EXPECT_NO_LEAKS(leaks);
        if (fail) {
            EXPECT_EQ(r, -55);
            EXPECT_EQ(b.read(), before);
            continue;
        }
        ASSERT_EQ(r, 1);
        EXPECT_EQ(plan.bands.load(), 7);
        EXPECT_EQ(plan.copied.load(), 1);
        const std::vector<int32_t> after = b.read();
        for (size_t i = 0; i < after.size(); ++i) ASSERT_EQ(after[i], 255 - before[i]) << i;
        EXPECT_EQ(status.percents().back(), 100);
    }
}

/* A status callback that records the percents and the threads it was
   called on, and cancels (returns `value`) at the first percent of at least
   `cancelFrom`. */
struct Watch {
    int32_t cancelFrom = 1000;
    int32_t value = 0;
    std::vector<int32_t> percents;
    bool foreignThread = false, afterCancel = false, cancelled = false;
    std::thread::id owner = std::this_thread::get_id();
    StatusCallback oldCb = nullptr;
    void *oldUser = nullptr;
    Watch() { KrnSwapStatusCallback(&Watch::Callback, this, &oldCb, &oldUser); }
    Watch(int32_t from, int32_t v) : Watch() {
        cancelFrom = from;
        value = v;
    }
    Watch(const Watch &) = delete;
    Watch &operator=(const Watch &) = delete;
    ~Watch() { KrnSwapStatusCallback(oldCb, oldUser, nullptr, nullptr); }
    static int32_t ZZV_CALL Callback(int32_t percent, void *self) {
        Watch &w = *static_cast<Watch *>(self);
        if (std::this_thread::get_id() != w.owner) w.foreignThread = true;
        if (w.cancelled) w.afterCancel = true;
        w.percents.push_back(percent);
        if (percent >= w.cancelFrom) {
            w.cancelled = true;
            return w.value;
        }
        return 1;
    }
};

const int32_t kBandCounts[] = {1, 2, 3, 7, 0 /* the pool's own */, 61};

struct Picture {
    const char *name;
    zt::Format format;
    int32_t radius, colourMode;
};

/* In conventional memory the bands read the bitmap's rows where they are
   and write their own rows apart (RGB order, worked as BGR, and 12-bit
   gray, widened, still go through band copies); elsewhere through copies. */
const Picture kPictures[] = {{"gray8", zt::Fmt(8, 2), 10, 1},
                             {"bgr24", zt::Fmt(24, 1), 3, 1},
                             {"bgr24 luminance", zt::Fmt(24, 1), 1, 2},
                             {"gray16", zt::Fmt(16, 2), 20, 1},
                             {"gray8 direct", zt::Fmt(8, 2).withConventionalMemory(), 10, 1},
                             {"bgr24 direct", zt::Fmt(24, 1).withConventionalMemory(), 3, 1},
                             {"bgr24 luminance direct", zt::Fmt(24, 1).withConventionalMemory(), 1, 2},
                             {"gray16 direct", zt::Fmt(16, 2).withConventionalMemory(), 20, 1},
                             {"gray12 direct", zt::Fmt(16, 2).withRange(0, 11).withConventionalMemory(), 4, 1},
                             {"rgb24 direct", zt::Fmt(24, 0).withConventionalMemory(), 2, 1}};

/* 513 x 512 pixels: above the band limit. */
zt::Bitmap Random(const zt::Format &f, uint32_t seed) {
    zt::Bitmap b(513, 512, f);
    b.randomize(seed);
    return b;
}

TEST(BandedUnsharp, EveryBandCountGivesTheOneBandResult) {
    for (const Picture &c : kPictures) {
        zt::Bitmap one = Random(c.format, 21);
        ASSERT_EQ(V_IntUnsharpMaskBitmap(one.get(), 170, c.radius, 2, c.colourMode, 0x11), 1);
        const std::vector<uint8_t> expected = one.raw();
        for (int32_t n : kBandCounts) {
            for (bool callback : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << " bands " << n << (callback ? " callback" : ""));
                Bands bands(n);
                zt::Bitmap b = Random(c.format, 21);
                zt::LeakCheck leaks;
                std::unique_ptr<Watch> watch;
                if (callback) watch = std::make_unique<Watch>();
                ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), 170, c.radius, 2, c.colourMode, 0x01), 1);
                EXPECT_TRUE(b.raw() == expected);
                if (watch) {
                    /* 0 ... 100, never falling, on the calling thread only. */
                    ASSERT_GE(watch->percents.size(), 2u);
                    EXPECT_EQ(watch->percents.front(), 0);
                    EXPECT_EQ(watch->percents.back(), 100);
                    EXPECT_TRUE(std::is_sorted(watch->percents.begin(), watch->percents.end()));
                    EXPECT_FALSE(watch->foreignThread);
                    watch.reset();
                }
                EXPECT_NO_LEAKS(leaks);
            }
        }
    }
}

/* The progress covers the whole work. On one core the calling thread works
   all 40 bands, one after the other: the percents climb through every
   quarter, each band's share added to the bands before it. (On several
   cores how far they climb between reports depends on which bands the
   calling thread gets.) */
TEST(BandedUnsharp, ProgressRisesOverTheWholeCall) {
#if defined(_WIN32)
    GTEST_SKIP() << "the core count follows the affinity on Linux only";
#else
    cpu_set_t all, one;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &one);
            break;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    std::vector<int32_t> p;
    int32_t r;
    {
        Bands bands(40);
        zt::Bitmap b = Random(zt::Fmt(24, 1), 4);
        Watch watch;
        r = V_IntUnsharpMaskBitmap(b.get(), 150, 5, 0, 1, 0x01);
        p = watch.percents;
    }
    sched_setaffinity(0, sizeof all, &all);
    ASSERT_EQ(r, 1);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end()));
    EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end()) << testing::PrintToString(p); /* none twice */
    for (int32_t q = 0; q < 4; ++q)
        EXPECT_TRUE(std::any_of(p.begin(), p.end(), [q](int32_t v) { return v > 25 * q && v < 25 * (q + 1); }))
            << q << ": " << testing::PrintToString(p);
    EXPECT_EQ(p.back(), 100);
#endif
}

/* A cancel at the first report, at the middle and at 100 (the last report,
   made once every band is done and before any paste): the cancel's value,
   no report after it, every pixel as it was. */
TEST(BandedUnsharp, CancelAtAnyReportLeavesTheBitmapUnchanged) {
    for (int32_t n : {3, 0}) {
        for (int32_t from : {0, 1, 50, 99, 100}) {
            for (bool direct : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << "bands " << n << " cancel from " << from << (direct ? " direct" : ""));
                Bands bands(n);
                zt::Bitmap b = Random(zt::Fmt(8, 2).withConventionalMemory(direct), 6);
                const std::vector<uint8_t> raw = b.raw();
                zt::LeakCheck leaks;
                int32_t r;
                {
                    Watch watch(from, -9);
                    r = V_IntUnsharpMaskBitmap(b.get(), 150, 4, 0, 1, 0x01);
                    EXPECT_TRUE(watch.cancelled);
                    EXPECT_FALSE(watch.afterCancel);
                    EXPECT_FALSE(watch.foreignThread);
                }
                EXPECT_EQ(r, -9);
                EXPECT_TRUE(b.raw() == raw);
                EXPECT_NO_LEAKS(leaks);
            }
        }
    }
}

/* Every allocation point of the banded call, with and without a callback:
   -1, no leak, the bitmap, its orientation and the callback as they were. */
TEST(BandedUnsharp, EveryAllocationFailureLeavesTheBitmapUnchanged) {
    for (int32_t kind = 0; kind < 4; ++kind) {
        const bool callback = kind & 1, direct = kind & 2;
        SCOPED_TRACE(testing::Message() << (callback ? "callback" : "no callback") << (direct ? " direct" : ""));
        Bands bands(3);
        zt::LeakCheck leaks;
        std::unique_ptr<Watch> watch;
        if (callback) watch = std::make_unique<Watch>();
        const StatusCallback installed = KrnGetStatusCallback(nullptr);
        zt::Format f = zt::Fmt(24, 1).withConventionalMemory(direct);
        f.orientation = 4;
        zt::Bitmap b;
        std::vector<uint8_t> raw;
        const int32_t points = zt::SweepAllocations(
            [&] {
                b = zt::Bitmap(520, 513, f);
                b.randomize(3);
                raw = b.raw();
            },
            [&] { return V_IntUnsharpMaskBitmap(b.get(), 100, 2, 0, 1, 0x01); },
            [&](int32_t r, int32_t k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(r, -1);
                EXPECT_TRUE(b.raw() == raw);
                EXPECT_EQ(b->Orientation, 4);
                EXPECT_EQ(KrnGetStatusCallback(nullptr), installed);
            });
        EXPECT_GT(points, 3 * 3);
        if (watch) EXPECT_FALSE(watch->foreignThread);
        b = zt::Bitmap();
        watch.reset();
        EXPECT_NO_LEAKS(leaks);
    }
}

}  // namespace
