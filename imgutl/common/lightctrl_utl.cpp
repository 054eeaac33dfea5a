/* Light control: three histogram statistics of the region (the darker-half
   mean, the mean, the brighter-half mean) moved to chosen values through a
   piecewise-linear table per channel or for the intensity. */
#define ZZV_MODULE "lightctrl_utl"
#include <type_traits>

#include "imgproc_walk.h"
#include "zuzivozod/effects.h"

namespace {

// The values are compared for equality and not combined as bits. kPerChannel gives each component
// its own histogram and table. The other two count one histogram of Intensity: kIntensityTable
// then maps every component through the single table, while kIntensityShift adds the change of the
// intensity to all three.
enum Mode : int32_t { kPerChannel = 1, kIntensityShift = 2, kIntensityTable = 4 };

struct Statistics {
    int64_t minimum, lowerMean, mean, upperMean;
};

/* Mean of the values from ... to (inclusive) weighted by their counts, or
   `empty` when none is counted. 64-bit sums are exact for any bitmap. */
int64_t MeanOver(const uint32_t *counts, int64_t from, int64_t to, int64_t empty) {
    uint64_t n = 0, sum = 0;
    for (int64_t v = from; v <= to; ++v) {
        n += counts[v];
        sum += static_cast<uint64_t>(counts[v]) * static_cast<uint64_t>(v);
    }
    // The quotient truncates. A range with from > to counts nothing and yields `empty`; Measure
    // relies on this when the mean equals the minimum.
    return n ? static_cast<int64_t>(sum / n) : empty;
}

// Values 10, 20 and 60 counted once each give minimum 10, mean 30, lowerMean 15 and upperMean 60.
// With a single value v, nothing lies below the mean, so lowerMean is 0 while mean and upperMean
// are both v.
Statistics Measure(const uint32_t *counts, int64_t top) {
    Statistics s;
    // Stays at top when the loop finds nothing, which covers both an empty histogram and one with
    // counts at top alone.
    s.minimum = top;
    for (int64_t v = 0; v < top; ++v)
        if (counts[v]) {
            s.minimum = v;
            break;
        }
    s.mean = MeanOver(counts, s.minimum, top, 0);
    s.lowerMean = MeanOver(counts, s.minimum, s.mean - 1, 0);
    s.upperMean = MeanOver(counts, s.mean, top, s.mean);
    return s;
}

/* [a, b] -> [s, e]: entry a + k = s + trunc(min(e, k (e - s) / (b - a))). */
void Segment(uint32_t *table, int64_t a, int64_t b, int64_t s, int64_t e) {
    if (b < a) return;
    if (a == b) {
        table[a] = static_cast<uint32_t>(s);
        return;
    }
    for (int64_t k = 0; k <= b - a; ++k) {
        // Multiplying before dividing makes the last entry land exactly on e. For [10, 14] -> [20,
        // 30], k = 1 gives 2.5 and entry 22, k = 4 gives 10 and entry 30. With 0 <= s <= e, which
        // the entry point checks, the two limits below change nothing.
        double step = static_cast<double>(k) * static_cast<double>(e - s) / static_cast<double>(b - a);
        if (step > static_cast<double>(e)) step = static_cast<double>(e);
        if (step < 0) step = 0;
        table[a + k] = static_cast<uint32_t>(s + static_cast<int64_t>(step));
    }
}

// Neighbouring segments share an end, and the later one wins there. If every pixel is 100, entry
// 100 is written as average, then overwritten with upper. Entries that no segment reaches keep
// their old value.
void BuildTable(uint32_t *table, const uint32_t *counts, int64_t top, int64_t lower, int64_t average, int64_t upper) {
    const Statistics st = Measure(counts, top);
    Segment(table, st.minimum, st.lowerMean, 0, lower);
    Segment(table, st.lowerMean, st.mean, lower, average);
    Segment(table, st.mean, st.upperMean, average, upper);
    Segment(table, st.upperMean, top, upper, top);
}

template <class T>
inline uint32_t Intensity(const T *p, int32_t mode, int64_t top) {
    // Weights 1, 5 and 2 for blue, green and red add up to 8 and the 4 rounds to nearest, so the
    // result cannot exceed top.
    if (mode == kIntensityTable) return (uint32_t{p[0]} + 5u * p[1] + 2u * p[2] + 4u) / 8u;
    /* 64-bit sum: 16-bit white would leave 31 bits. */
    const int64_t v = (int64_t{p[1]} * 19235 + int64_t{p[2]} * 9798 + int64_t{p[0]} * 3736) >> 15;
    // The weights add up to 32769, one more than 1 << 15, so 16-bit white comes out as 65536 and
    // would index past the table without this limit.
    return static_cast<uint32_t>(v > top ? top : v);
}

// Works in two passes, because the tables need the complete histogram before a sample changes. A
// failed allocation or counting pass returns before the second pass starts.
template <class T>
int32_t ControlRows(zzv::Work &work, const int32_t *lower, const int32_t *average, const int32_t *upper, int32_t mode,
                    int32_t tables) {
    const int32_t comps = work.components();
    const int64_t top = sizeof(T) == 2 ? 65535 : 255;
    const uint32_t entries = static_cast<uint32_t>(top + 1);
    zzv::KrnBlock<uint32_t> counts, table;
    // The table must start zeroed too: with a minimum of 40 and a lowerMean above it, BuildTable
    // leaves entries 0 ... 39 unwritten.
    if (!ZZV_BLOCK_ALLOC_ZEROED(counts, entries * static_cast<uint32_t>(tables)) ||
        !ZZV_BLOCK_ALLOC_ZEROED(table, entries * static_cast<uint32_t>(tables)))
        return ZZV_ERR_NO_MEMORY;
    const uint32_t width = static_cast<uint32_t>(work->ClipWidth > 0 ? work->ClipWidth : 0);
    const bool gray = comps == 1;
    /* Counting: the region's pixels, through the runs of each row. */
    zzv::WalkOptions counting;
    counting.report = false;
    counting.withRuns = true;
    int32_t r = zzv::ReadRows<T>(
        work,
        [&](zzv::RowSpan<T> &row) {
            // Runs are pairs of start and exclusive end, cut to the clip width; an unpaired last
            // entry is ignored.
            for (uint32_t k = 0; k + 1 < row.runCount; k += 2) {
                const uint32_t end = row.runs[k + 1] < width ? row.runs[k + 1] : width;
                for (uint32_t x = row.runs[k]; x < end; ++x) {
                    const T *p = row.samples + static_cast<size_t>(x) * static_cast<size_t>(comps);
                    if (gray) {
                        ++counts[p[0]];
                    } else if (mode == kPerChannel) {
                        for (int32_t c = 0; c < 3; ++c) ++counts[static_cast<size_t>(c) * entries + p[c]];
                    } else {
                        ++counts[Intensity(p, mode, top)];
                    }
                }
            }
            return ZZV_SUCCESS;
        },
        counting);
    if (r != ZZV_SUCCESS) return r;
    /* Components are blue, green, red; table c serves component c, built
       from entry c of the targets. Gray data uses the first. */
    const int32_t built = gray ? 1 : tables;
    for (int32_t c = 0; c < built; ++c)
        BuildTable(table.get() + static_cast<size_t>(c) * entries, counts.get() + static_cast<size_t>(c) * entries, top,
                   lower[c], average[c], upper[c]);

    const RECT &rc = work.rect();
    // Rows begin at ClipLeft, so the rectangle's left edge is made relative to it.
    const int32_t first = rc.left - work->ClipLeft;
    const uint32_t *t = table.get();
    return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
        T *p = row.samples + static_cast<size_t>(first) * static_cast<size_t>(comps);
        for (int32_t x = rc.left; x < rc.right; ++x, p += comps) {
            if (gray) {
                p[0] = static_cast<T>(t[p[0]]);
            } else if (mode == kPerChannel) {
                for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<T>(t[static_cast<size_t>(c) * entries + p[c]]);
            } else if (mode == kIntensityTable) {
                for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<T>(t[p[c]]);
            } else {
                const uint32_t i = Intensity(p, mode, top);
                // Signed 64-bit, since the table may darken. If entry 101 holds 121, a pixel 90,
                // 100, 110 of intensity 101 becomes 110, 120, 130: differences between components
                // survive unless a limit cuts one.
                const int64_t d = static_cast<int64_t>(t[i]) - i;
                for (int32_t c = 0; c < 3; ++c) {
                    const int64_t v = p[c] + d;
                    p[c] = static_cast<T>(v < 0 ? 0 : (v > top ? top : v));
                }
            }
        }
        return ZZV_SUCCESS;
    });
}

}  // namespace

ZZV_API(int32_t) V_IntLightControlBitmap(BitmapHandle *bitmap, const int32_t *lower, const int32_t *average,
                                         const int32_t *upper, int32_t mode) {
    int32_t r = zzv::CheckBitmap(bitmap, zzv::kRejectSigned);
    if (r != ZZV_SUCCESS) return r;
    if ((mode != kPerChannel && mode != kIntensityShift && mode != kIntensityTable) || !lower || !average || !upper)
        return ZZV_ERR_PARAMETER;
    // Tested before the work is opened, so that an empty region gets its own error code.
    if (DisBitmapHasRgn(bitmap)) {
        RECT box{0, 0, 0, 0};
        zzv::RegionBounds(bitmap, &box);
        if (box.left == box.right || box.top == box.bottom) return ZZV_ERR_EMPTY_REGION_RECT;
    }
    zzv::Work work;
    r = work.open(bitmap, zzv::Gray8MeaningFlags(bitmap, IP_WHOLE_RUNS));
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    const int32_t tables = mode == kPerChannel ? 3 : 1;
    const int64_t top = work.bitsPerComponent() == 16 ? 65535 : 255;
    // The limit depends on the working depth, so this check has to follow open and must close the
    // work on failure. Per-channel mode reads three entries of each array, even for gray data,
    // which then uses just the first. The ascending order is what Segment needs.
    for (int32_t i = 0; i < tables; ++i)
        if (lower[i] < 0 || lower[i] > average[i] || average[i] > upper[i] || upper[i] > top)
            return work.close(ZZV_ERR_PARAMETER);
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS) return work.close(r);
    r = zzv::WithSampleType(work, [&](auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return ControlRows<T>(work, lower, average, upper, mode, tables);
    });
    return work.finish(r);
}
