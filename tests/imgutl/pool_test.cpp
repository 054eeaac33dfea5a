/* The row-band worker pool: band geometry, bands pasted back from their own
   rows, the caller's status callback on band 0 only, a failing band, and
   allocation failures on every band (no wait for bands never queued, the
   bitmap unchanged). The dispatcher
   is internal to the library: this test links the library's objects. */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "adpcntr_utl.h"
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

/* What the test bands saw and do. */
struct Observed {
    std::mutex lock;
    std::vector<zzv::BandTask> tasks; /* copies of the records, band copy included */
    std::vector<int32_t> firstRowValue; /* pixel (0, 0) of each band copy */
    std::atomic<int32_t> filtered{0};
    std::vector<std::pair<StatusCallback, void *>> callbacks; /* the pair each band ran with */
    int32_t failAtStart = -1; /* the band starting at this row fails */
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
        const int32_t n = std::min(KrnGetCoreCount(), 301);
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
            if (t.progress) EXPECT_EQ(t.startRow, 0);
            /* The band that reports runs with the caller's callback on its
               thread, the others with none. */
            EXPECT_EQ(o.callbacks[i].first, t.progress ? installed : nullptr);
            EXPECT_EQ(o.callbacks[i].second, t.progress ? installedUser : nullptr);
        }
        EXPECT_EQ(progressBands, 1);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(BandPool, FailingBandLeavesTheBitmapUnchanged) {
    Observed o;
    g_observed = &o;
    zt::Bitmap b = RowNumbered(4, 200);
    const std::vector<int32_t> before = b.read();
    o.failAtStart = zzv::BandOf(200, std::min(KrnGetCoreCount(), 200), 4, std::min(KrnGetCoreCount(), 200) - 1).start;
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
    EXPECT_GT(points, std::min(KrnGetCoreCount(), 90));
    b = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

TEST(BandPool, RefusesBadInput) {
    const int32_t params = 0;
    EXPECT_EQ(zzv::RunInBands(nullptr, &params, 3, InvertBand), -2);
    zt::Bitmap b = RowNumbered(3, 3);
    EXPECT_EQ(zzv::RunInBands(b.get(), &params, 3, nullptr), -13);
}

}  // namespace
