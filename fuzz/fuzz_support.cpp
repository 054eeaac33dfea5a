/*
 * Gives the dispatcher its material: a table of wrappers that turn input bytes into one export
 * call each, a builder of test bitmaps, and the probes that compare state around a call. The
 * wrappers share one signature and return the export's code, or 1 where there is no code to
 * report. What an export hands out is freed inside the wrapper, because Snapshot compares
 * allocation counts before and after. A StatusProbe is the status callback for as long as it
 * lives, so it has to be gone before CheckRestored runs. A broken rule is printed by Fail, which
 * then aborts.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "zuzivozod/combine.h"
#include "zuzivozod/effects.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/imgproc.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/objects.h"
#include "zuzivozod/points.h"
#include "zuzivozod/window_effects.h"
#include "zuzivozod/regions.h"

namespace fz {

// Ends the process by abort, so that the fuzzing engine records the input as a crash. The list of
// live blocks is printed first and is limited to 2048 bytes.
void Fail(const char *what, const char *exportName, int32_t result) {
    std::fprintf(stderr, "\n*** invariant broken: %s (export %s, result %d)\n", what, exportName, result);
    char leaks[2048];
    if (KrnDebugListLeaks(leaks, sizeof leaks) > 0) std::fprintf(stderr, "live blocks:\n%s", leaks);
    std::abort();
}

// Returns a listed value in 200 of 256 cases, otherwise any 32-bit value. With three edges a pick
// of 7 gives edges[1]. An exhausted input picks 0, so the first entry doubles as the default, and
// repeating an entry raises its share. An empty list always gives a raw value.
int32_t EdgeValue(FuzzedDataProvider &in, const std::vector<int32_t> &edges) {
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick < 200 && !edges.empty()) return edges[pick % edges.size()];
    return in.ConsumeIntegral<int32_t>();
}

namespace {

// The repeats are weights: 8 bits stands three times, 12, 16 and 24 twice, the others once.
const int32_t kDepths[] = {1, 2, 4, 8, 8, 8, 12, 12, 16, 16, 24, 24, 32, 48, 64};
const int32_t kOrders[] = {0, 1, 2, 5};

// Rounds up to whole bytes: 3 pixels of 12 bits are 36 bits and take 5 bytes, 9 pixels of 1 bit
// take 2. The product is formed in 64 bits so that a large width cannot overflow.
int32_t RowBytes(int32_t width, int32_t bits) {
    return static_cast<int32_t>((static_cast<int64_t>(width) * bits + 7) / 8);
}

/* Small window sizes mostly, now and then an edge or any value. */
uint32_t Dimension(FuzzedDataProvider &in) {
    // 220 of 256 picks give 0 to 11, small enough to fit inside bitmaps of up to 64 pixels a side
    // and to keep runs short.
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 220) return kind % 12;
    // Negative values turn into large unsigned ones, -1 into 4294967295. 16777216 is 2^24 and
    // stands next to its successor.
    return static_cast<uint32_t>(EdgeValue(in, {0, 1, 63, 64, 65, 127, 65536, 16777216, 16777217, -1}));
}

// A part of the progress scale, with 0 <= from <= to <= 100.
struct Progress {
    int32_t from, to;
};
// to is drawn from from upwards, so the range is never reversed but may be empty, such as 100 to
// 100.
Progress ReadProgress(FuzzedDataProvider &in) {
    Progress p;
    p.from = in.ConsumeIntegralInRange<int32_t>(0, 100);
    p.to = in.ConsumeIntegralInRange<int32_t>(p.from, 100);
    return p;
}

// Pattern of the simple wrappers: draw the parameters, call, return the code unchanged. The second
// bitmap is left unnamed where an export works on one bitmap.
int32_t Average(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_IntAverageFilterBitmap(b, Dimension(in));
}
int32_t Maximum(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_IntMaxFilterBitmap(b, Dimension(in));
}
int32_t Minimum(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_IntMinFilterBitmap(b, Dimension(in));
}

// Gives 0 to 9 in 220 of 256 cases. The rest tries negative radii, radii larger than the bitmap
// and both ends of the integer range.
int32_t Radius(FuzzedDataProvider &in) {
    const uint8_t kind = in.ConsumeIntegral<uint8_t>();
    if (kind < 220) return kind % 10;
    return EdgeValue(in, {-1, 0, 1, 33, 100, 1000, 0x7FFFFFFF, INT32_MIN});
}

int32_t Gaussian(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_IntGaussianFilterBitmap(b, Radius(in));
}
int32_t GaussianStages(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // Each value is drawn in a statement of its own. C++ leaves the order of argument evaluation
    // open, so several draws inside one call could read a saved input differently under another
    // compiler.
    const int32_t radius = Radius(in);
    const uint32_t flags = in.ConsumeIntegral<uint8_t>() & 0x7;
    const int32_t stages = EdgeValue(in, {1, 2, 3, 0, -1, 100});
    return GaussianFilterBitmap(b, radius, flags, stages);
}
// Calls the pass directly, with a progress range that may start above 0 or end below 100. The
// whole filters are not given such a range.
int32_t GaussianPass(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t radius = Radius(in);
    const uint32_t flags = in.ConsumeIntegral<uint8_t>() & 0x7;
    const Progress p = ReadProgress(in);
    return ApplyGaussianFilter(b, radius, flags, p.from, p.to);
}
int32_t Unsharp(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t amount = EdgeValue(in, {0, 1, 50, 100, 150, 500, -1, 0x7FFFFFFF});
    const int32_t radius = Radius(in);
    // 255 and 256, 65535 and 65536 lie on either side of the largest 8-bit and 16-bit sample.
    const int32_t threshold = EdgeValue(in, {0, 1, 2, 255, 256, 65535, 65536, -1});
    const int32_t colourMode = EdgeValue(in, {1, 2, 0, 3});
    const uint32_t flags = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 0x10, 0x11, 0xF0, 0xFF, 0x100}));
    return V_IntUnsharpMaskBitmap(b, amount, radius, threshold, colourMode, flags);
}

int32_t MinMax(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    int32_t lo = 0, hi = 0;
    // One byte decides both pointers independently. lo is withheld when bits 0x80 and 0x01 are
    // both set, hi when 0x40 and 0x02 are, so each is null in a quarter of the cases and 0xC3
    // withholds both.
    const uint8_t nulls = in.ConsumeIntegral<uint8_t>();
    return V_IntGetMinMaxVal(b, (nulls & 0x81) == 0x81 ? nullptr : &lo, (nulls & 0x42) == 0x42 ? nullptr : &hi);
}

/* Start, every row of the frame's walk through Process, Stop. */
int32_t MinMaxWalk(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // Starts null because Stop is called below whatever Start returned.
    MinMaxScan *scan = nullptr;
    const uint32_t flags = in.ConsumeIntegral<uint8_t>();
    int32_t r = V_IntStartGetMinMaxVal(&scan, b, flags);
    // In half the successful starts the walk is left out, so Stop also meets a scan that has seen
    // no row.
    if (r == 1 && in.ConsumeBool()) {
        ImageProcessContext *context = nullptr;
        // The rows of the context the scan made: same flags, same clip.
        // The walk's own allocations count as the call's: one that fails
        // is the result.
        r = V_ImageProcessInit(b, &context, flags | 0x8);
        if (r == 1) {
            void *row = V_ImageProcessAllocScan(context);
            uint32_t *runs = V_ImageProcessAllocClipScanData(context);
            // Any value other than 1 keeps the walk from running and becomes the wrapper's result.
            // Either buffer may have been obtained, which is why each is freed on its own below.
            if (!row || !runs) r = -1;
            if (row && runs) {
                // top is included and bottom is not. The first code other than 1 ends the walk, so
                // later rows cannot cover up an error or a cancel.
                for (int32_t y = context->ClipRect.top; y < context->ClipRect.bottom && r == 1; ++y) {
                    uint32_t count = 0;
                    r = V_ImageProcessGet(context, row, y, runs, &count);
                    if (r == 1) r = V_IntProcessGetMinMaxVal(scan, row, runs, count);
                }
            }
            if (row) KrnFree(row, __LINE__, "fuzz");
            if (runs) KrnFree(runs, __LINE__, "fuzz");
        }
        // Tests the pointer instead of the result: a context left behind by an unsuccessful Init
        // is closed as well.
        if (context) V_ImageProcessTerm(context);
    }
    int32_t lo = 0, hi = 0;
    const int32_t stop = V_IntStopGetMinMaxVal(scan, &lo, &hi);
    // Stop has always run by now, since the scan would leak otherwise. An earlier error still wins
    // over its code.
    return r == 1 ? stop : r;
}

/* A histogram array of exactly `count` counters, so a write past it is caught. */
uint32_t HistogramCount(FuzzedDataProvider &in) {
    // Common table lengths first, then counts that are one short, one over, tiny or zero.
    return static_cast<uint32_t>(EdgeValue(in, {256, 4096, 65536, 0, 1, 255, 257, 2, 16, 4095, 65535}));
}
// Caps the array at 70000 counters, about 547 KB, because a raw 32-bit count could ask for
// gigabytes. Callers pass the vector's size and not the drawn count, so the export is told the
// true length. The cap still lies above 65536.
std::vector<uint64_t> HistogramArray(uint32_t count) { return std::vector<uint64_t>(count > 70000 ? 70000 : count); }

int32_t Histogram(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const uint32_t count = HistogramCount(in);
    std::vector<uint64_t> bins = HistogramArray(count);
    const uint32_t flags = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 3, 4, 0x10, 0x11, 0x20, 0x100}));
    const Progress p = ReadProgress(in);
    // An empty array is passed as an explicit null, since data() of an empty vector need not be
    // null.
    return V_IntGetBitmapHistogram(b, bins.empty() ? nullptr : bins.data(), static_cast<uint32_t>(bins.size()), flags,
                                   p.from, p.to);
}
int32_t Histogram256(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // This export takes no length, so the array always has 256 counters. The channel may lie
    // outside the valid ones.
    std::vector<uint64_t> bins(256);
    const int32_t channel = EdgeValue(in, {0, 1, 2, 3, 4, -1});
    const Progress p = ReadProgress(in);
    return GetBitmapHistogram(b, bins.data(), channel, p.from, p.to);
}
int32_t LutHistogram(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const uint32_t count = HistogramCount(in);
    std::vector<uint64_t> bins = HistogramArray(count);
    // The bins are filled beforehand because they hold counts for the call to work on, not just
    // room for a result. Values stay at or below 255, so sums cannot overflow.
    for (uint64_t &v : bins) v = in.ConsumeIntegral<uint8_t>();
    uint32_t binCount = 0;
    const int32_t channel = EdgeValue(in, {0, 1, 2, 3, 4, -1});
    return LUTBitmapHistogram(b, bins.empty() ? nullptr : bins.data(), static_cast<uint32_t>(bins.size()), &binCount,
                              channel);
}
int32_t LinearVoi(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &) {
    double centre = 0, width = 0;
    return V_IntGetLinearVOILUT(b, &centre, &width);
}
int32_t RemapLength(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &) {
    (void)GetRemapLength(b);
    // The length is not a status, so success is reported; otherwise the dispatcher would read a
    // length as an error code.
    return 1;
}
int32_t RemapTableAlloc(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &) {
    uint32_t *table = nullptr;
    uint32_t length = 0;
    const int32_t r = AllocRemapTable(b, &table, &length);
    // Depends on the pointer and not on r, so a table handed out together with an error code does
    // not count as a leak of the wrapper.
    if (table) KrnFree(table, __LINE__, "fuzz");
    return r;
}

/* A remap table of the bitmap's own length (or another one), entries from
   the input: mostly within the table's range, now and then anything. */
template <bool NoInc>
int32_t Remap(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    uint32_t length = GetRemapLength(b);
    if (in.ConsumeIntegral<uint8_t>() >= 224)
        length = static_cast<uint32_t>(EdgeValue(in, {0, 1, 256, 4096, 65536, 255}));
    // Bounds both the drawn lengths and the bitmap's own. A length of 0 is still passed on, with
    // one entry allocated so that the pointer stays valid.
    if (length > 65536) length = 65536;
    std::vector<uint32_t> table(length ? length : 1);
    const bool wild = in.ConsumeIntegral<uint8_t>() >= 240;
    for (uint32_t i = 0; i < length; ++i) {
        // Once the input is used up the table continues as the identity, a mapping that stays in
        // range for every entry.
        const uint16_t v = in.remaining_bytes() ? in.ConsumeIntegral<uint16_t>() : static_cast<uint16_t>(i);
        // The usual entry is reduced into the table: 300 in a table of 256 becomes 44. A wild one
        // repeats its 16 bits in both halves, 0x1234 becoming 0x12341234, which exceeds any table
        // of this size unless the value is 0.
        table[i] = wild ? (static_cast<uint32_t>(v) * 0x10001u) : (length ? v % length : 0);
    }
    const uint32_t flags = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 3, 0x10, 0x100, 0x110, 0x4, 0x20}));
    const Progress p = ReadProgress(in);
    return NoInc ? V_IntRemapBitmapIntensityNoInc(b, table.data(), length, flags, p.from, p.to)
                 : V_IntRemapBitmapIntensity(b, table.data(), length, flags, p.from, p.to);
}
int32_t Remap256(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    uint32_t table[256];
    // Without input the table is a reversed ramp, entry 0 giving 255 and entry 255 giving 0, so
    // the call still has something to change.
    for (uint32_t i = 0; i < 256; ++i) table[i] = in.remaining_bytes() ? in.ConsumeIntegral<uint8_t>() : 255 - i;
    const int32_t channel = in.ConsumeIntegralInRange<int32_t>(0, 3);
    const Progress p = ReadProgress(in);
    return RemapBitmapIntensity(b, table, channel, p.from, p.to, in.ConsumeBool());
}

int32_t SignedToUnsigned(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t mode = EdgeValue(in, {0, 1, 2, 3, 4, 5, -1});
    return V_IntConvertBitmapSignedToUnsigned(b, mode, in.ConsumeBool());
}
int32_t UnsignedToSigned(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t mode = EdgeValue(in, {1, 2, 0, 3});
    return V_IntConvertBitmapUnsignedToSigned(b, mode, in.ConsumeBool());
}
int32_t SignedToUnsigned2(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_ConvertBitmapSignedToUnsigned2(b, EdgeValue(in, {1, 2, 0, 3}));
}

/* Rectangles near the bitmaps' edges, combine flags mostly well formed. */
template <bool NoInc>
int32_t Combine(BitmapHandle *b, BitmapHandle *second, FuzzedDataProvider &in) {
    // Half the calls use the destination as its own source, which makes overlapping rectangles
    // possible. In the others the source is the second bitmap, which the dispatcher expects to
    // come back unchanged.
    BitmapHandle *source = in.ConsumeBool() ? b : second;
    // INT32_MAX and INT32_MIN are there for sums such as x + w, which must not be formed in 32
    // bits without a check. The others lie around the edges of bitmaps with sides of at most 64.
    auto coord = [&in]() { return EdgeValue(in, {0, 1, 2, -1, -3, 10, 63, 64, 65, INT32_MAX, INT32_MIN}); };
    const int32_t x = coord(), y = coord(), w = coord(), h = coord(), sx = coord(), sy = coord();
    uint32_t flags;
    if (in.ConsumeIntegral<uint8_t>() < 230) {
        // Builds the word from separate fields: two bits each at 0, 4, 12, 16, 20 and 24, and a
        // number from 0 to 12 at bit 8. The values 1, 2 and 5 in the lowest three fields give
        // 0x521.
        flags = (in.ConsumeIntegral<uint8_t>() & 0x3) | (in.ConsumeIntegral<uint8_t>() & 0x3) << 4 |
                (in.ConsumeIntegralInRange<uint32_t>(0, 12) << 8) | (in.ConsumeIntegral<uint8_t>() & 0x3) << 12 |
                (in.ConsumeIntegral<uint8_t>() & 0x3) << 16 | (in.ConsumeIntegral<uint8_t>() & 0x3) << 20 |
                (in.ConsumeIntegral<uint8_t>() & 0x3) << 24;
        // Added in one of sixteen well-formed cases, because none of the fields above can set it
        // by itself.
        if (in.ConsumeIntegral<uint8_t>() >= 240) flags |= ZZV_CB_KERNEL;
    } else {
        // One call in ten or so gets an arbitrary word, including combinations the fields cannot
        // form.
        flags = in.ConsumeIntegral<uint32_t>();
    }
    return NoInc ? V_IntCombineBitmapNoInc(b, x, y, w, h, source, sx, sy, flags)
                 : V_IntCombineBitmap(b, x, y, w, h, source, sx, sy, flags);
}

int32_t ChangeIntensity(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_IntChangeBitmapIntensity(b, EdgeValue(in, {0, 1, -1, 500, -500, 1000, -1000, 1001, -1001}));
}
int32_t Multiply(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // Pairs around 100 sit next to 0 and very large factors; -1 arrives as 4294967295.
    return V_IntMultiplyBitmap(b, static_cast<uint32_t>(EdgeValue(in, {0, 1, 50, 99, 100, 101, 200, 1000, 65536, -1})));
}
int32_t Invert(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &) { return V_IntInvertBitmap(b); }

int32_t Gamma(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const uint32_t gamma = static_cast<uint32_t>(EdgeValue(in, {0, 1, 50, 99, 100, 101, 200, 1000, 65535, -1}));
    // The last argument is 0 in 240 of 256 cases and 1 in the rest, so most runs get past whatever
    // depends on it.
    return V_IntGammaCorrectBitmap(b, gamma, in.ConsumeIntegral<uint8_t>() < 240 ? 0u : 1u);
}
int32_t ContBrightInt(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const std::vector<int32_t> edges{0, 1, -1, 500, -500, 1000, -1000, 1001, -1001, INT32_MIN};
    const int32_t c = EdgeValue(in, edges), br = EdgeValue(in, edges), i = EdgeValue(in, edges);
    return V_IntContBrightIntBitmap(b, c, br, i, 0);
}
int32_t IntensityDetect(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // Limits are 64 bits wide, beyond what EdgeValue can give, so this has its own list: sample
    // maxima, 2^60, all ones and, in two of eight cases, a 16-bit value. Both limits come from
    // separate draws, so low may be above high.
    auto value = [&]() -> uint64_t {
        switch (in.ConsumeIntegral<uint8_t>() % 8) {
        case 0: return 0;
        case 1: return 255;
        case 2: return 4095;
        case 3: return 65535;
        case 4: return uint64_t{1} << 60;
        case 5: return ~uint64_t{0};
        default: return in.ConsumeIntegral<uint16_t>();
        }
    };
    const uint64_t low = value(), high = value();
    // Half the calls pass 0. The others keep only two bits in each of the three lowest hex digits.
    const uint32_t channels = in.ConsumeBool() ? 0u : (in.ConsumeIntegral<uint16_t>() & 0x333u);
    return V_IntIntensityDetectBitmap(b, low, high, in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(),
                                      channels);
}
// The ends of each interval are drawn independently, so equal or reversed intervals occur, as do a
// gamma of zero and negative ones.
LevelRecord ReadRecord(FuzzedDataProvider &in) {
    const std::vector<int32_t> edges{0, 255, 4095, 65535, -1, 128, 100, 70000};
    LevelRecord r;
    r.InputLow = EdgeValue(in, edges);
    r.InputHigh = EdgeValue(in, edges);
    r.OutputLow = EdgeValue(in, edges);
    r.OutputHigh = EdgeValue(in, edges);
    r.Gamma = EdgeValue(in, {100, 50, 200, 0, -5, 1, 10000});
    return r;
}
int32_t ColorLevel(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // The elements of a braced list are evaluated from left to right, so the four records are read
    // from the input in a fixed order. 84 bytes hold a 4-byte size and four records of five 4-byte
    // values; 80 is one value short.
    LevelSet set{in.ConsumeIntegral<uint8_t>() < 240 ? 84u : 80u, ReadRecord(in), ReadRecord(in), ReadRecord(in),
                 ReadRecord(in)};
    // Keeps the lowest bit of each of the four hex digits, so every combination of four switches
    // can occur.
    return V_IntColorLevelBitmap(b, &set, in.ConsumeIntegral<uint16_t>() & 0x1111u);
}
int32_t AutoLevel(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    LevelSet set{};
    set.StructSize = in.ConsumeIntegral<uint8_t>() < 240 ? 84u : 80u;
    // A null here asks for the call without a level set to hand back.
    LevelSet *levels = in.ConsumeBool() ? &set : nullptr;
    const uint32_t black = static_cast<uint32_t>(EdgeValue(in, {0, 1, 50, 5000, 10000, 10001}));
    const uint32_t white = static_cast<uint32_t>(EdgeValue(in, {0, 1, 50, 5000, 10000, 10001}));
    uint32_t mode = in.ConsumeIntegral<uint8_t>() & 7u;
    // Half the runs take the variant with a progress range and return here, so the adjustment of
    // mode below applies to the other export only.
    if (in.ConsumeBool()) {
        const Progress p = ReadProgress(in);
        return AutoColorLevelBitmap(b, levels, black, white, mode, p.from, p.to);
    }
    /* A 13-bit field applied is converted to 12 bits on purpose: the
       geometry checks would take that for a fault. */
    if (b->HighBit == 12) mode |= ZZV_AUTO_LEVEL_COMPUTE_ONLY;
    return V_IntAutoColorLevelBitmap(b, levels, black, white, mode);
}
int32_t ShiftData(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // Zeroed first, so that the allocated flag tested below can come only from the call.
    BitmapHandle d{};
    const int32_t low = EdgeValue(in, {0, 1, 4, 8, 11, 15, 16, -1});
    const int32_t high = EdgeValue(in, {-1, 7, 11, 15, 0, 16, 3});
    const int32_t destinationLow = EdgeValue(in, {0, 4, 8, 11, 15, 16, -1});
    const int32_t bits = EdgeValue(in, {8, 12, 16, 10, 0});
    const int32_t r = V_IntShiftBitmapData(&d, b, low, high, destinationLow, bits);
    FZ_CHECK(r == 1 || !(d.Flags & ZZV_FLAG_ALLOCATED), "a failed shift left pixels in the destination",
             "V_IntShiftBitmapData", r);
    // The flag tells whether there are pixels to free. A destination that was not filled owns
    // nothing and is left alone.
    if (d.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&d);
    return r;
}

/* The frame as a worker uses it: init with any flags, a progress variant,
   every row read and written back through one of the Get/Put pairs. */
int32_t FrameWalk(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    ImageProcessContext *context = nullptr;
    // All combinations of the low twelve bits, not only those the exports use among themselves.
    const uint32_t flags = in.ConsumeIntegral<uint16_t>() & 0xFFFu;
    int32_t r = V_ImageProcessInit(b, &context, flags);
    if (r != 1) {
        // An Init that fails may still have set the context; without this it would be counted as a
        // leak.
        if (context) V_ImageProcessTerm(context);
        return r;
    }
    if (in.ConsumeBool()) {
        // Goes one beyond both ends of 0 ... 16; the result is ignored, since a refusal leaves a
        // context the walk can still use.
        const int32_t low = in.ConsumeIntegralInRange<int32_t>(-1, 17),
                      high = in.ConsumeIntegralInRange<int32_t>(-1, 17);
        (void)V_ImageProcessSetOutputBits(context, low, high);
    }
    (void)V_ImageProcessGetScanSize(context);
    (void)V_ImageProcessNumComponents(context);
    (void)V_ImageProcessBitsPerComponent(context);
    RECT clip;
    (void)V_ImageProcessGetClipRect(context, &clip);
    // Progress over exactly the rows walked below: one unit per row. The
    // region variants count the region's rows, which the clip may exceed
    // (flag 0x2 clips to the whole bitmap).
    const Progress p = ReadProgress(in);
    uint8_t variant = in.ConsumeIntegral<uint8_t>() % 6;
    RECT bounds;
    // The region variants are kept only if the region's bounds are exactly as high as the clip. A
    // region 10 rows high under a clip of 64 rows would set up 10 units and then receive 64, so
    // such cases fall back to variant 1.
    if ((variant == 2 || variant == 3) &&
        (DisGetBitmapRgnBounds(b, nullptr, &bounds) != 1 ||
         bounds.bottom - bounds.top != context->ClipRect.bottom - context->ClipRect.top))
        variant = 1;
    switch (variant) {
    case 0: r = V_ImageProcessInitStatus(context); break;
    case 1: r = V_ImageProcessInitStatusExt(context, p.from, p.to); break;
    case 2: r = V_ImageProcessInitStatusRgn(context); break;
    case 3: r = V_ImageProcessInitStatusRgnExt(context, p.from, p.to); break;
    case 4: r = V_ImageProcessInitStatusRctExt(context, p.from, p.to, &context->ClipRect); break;
    default:
        // The null rectangle is tried first. The second call then sets up progress properly, since
        // the walk below needs a successful r and a count to report against.
        r = V_ImageProcessInitStatusRct(context, nullptr);
        FZ_CHECK(r == ZZV_ERR_PARAMETER, "a null status rectangle was not refused", "V_ImageProcessInitStatusRct", r);
        r = V_ImageProcessInitStatusRct(context, &context->ClipRect);
        break;
    }
    void *row = V_ImageProcessAllocScan(context);
    uint32_t *runs = V_ImageProcessAllocClipScanData(context);
    // Chooses one Get together with its matching Put for the entire walk; the two must agree on
    // the layout of the row buffer.
    const uint8_t pair = in.ConsumeIntegral<uint8_t>() % 4;
    const bool withRuns = in.ConsumeBool();
    const uint8_t fill = in.ConsumeIntegral<uint8_t>();
    // If either buffer is missing the walk is skipped, but the context is still closed and the
    // other buffer freed.
    if (r == 1 && row && runs) {
        const int32_t size = V_ImageProcessGetScanSize(context);
        uint32_t count = 0;
        // Rows outside the bitmap: refused or ignored, never touched.
        (void)V_ImageProcessGet(context, row, -1, runs, &count);
        (void)V_ImageProcessGet(context, row, b->Height, runs, &count);
        for (int32_t y = context->ClipRect.top; y < context->ClipRect.bottom && r == 1; ++y) {
            count = 0;
            // Without runs the same walk is done with a null pointer, so the calls are tried with
            // and without clip data. count starts at 0 for each row.
            uint32_t *useRuns = withRuns ? runs : nullptr;
            switch (pair) {
            case 0: r = V_ImageProcessGet(context, row, y, useRuns, &count); break;
            case 1: r = V_ImageProcessGet2(context, row, y, useRuns, &count); break;
            case 2: r = V_ImageProcessGet8Gray(context, row, y, useRuns, &count); break;
            default: r = V_ImageProcessGet(context, row, y, useRuns, &count); break;
            }
            if (r != 1) break;
            // Changes one byte at a position that moves with the row and stays inside the scan:
            // row 10 with a scan of 64 bytes changes byte 6. A fill of 0 leaves the row as read,
            // and the test on size avoids a division by zero.
            if (size > 0) static_cast<uint8_t *>(row)[(y * 7u) % static_cast<uint32_t>(size)] ^= fill;
            switch (pair) {
            case 0: r = V_ImageProcessPut(context, row, y, useRuns, count); break;
            case 1: r = V_ImageProcessPut2(context, row, y, useRuns, count); break;
            case 2: r = V_ImageProcessPut8Gray(context, row, y, useRuns, count); break;
            default:
                // The unit a non-reporting Put leaves out, given separately.
                if (y % 3 == 0) {
                    // Rows divisible by 3 are written without a report and then counted by hand. A
                    // cancel or an error from the Put must not be overwritten by the count, hence
                    // the test of r between them.
                    r = V_ImageProcessPutNoInc(context, row, y, useRuns, count);
                    if (r == 1) r = SBK_IncStatus(context, 1);
                } else {
                    // The last argument is 1 on odd rows, where the Put reports by itself, and 0
                    // on even ones, where the unit is added afterwards. Row 4 is therefore
                    // followed by an update and row 5 is not, and each row counts once.
                    r = V_ImageProcessPutReal(context, row, y, useRuns, count, y & 1);
                    if (r == 1 && !(y & 1)) r = V_ImageProcessUpdateStatus(context);
                }
                break;
            }
        }
    }
    if (row) KrnFree(row, __LINE__, "fuzz");
    if (runs) KrnFree(runs, __LINE__, "fuzz");
    // Runs after errors and cancels alike. Its own code matters only when the walk succeeded.
    const int32_t term = V_ImageProcessTerm(context);
    return r == 1 ? term : r;
}

int32_t Attrib16(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    int32_t shift = 0;
    const int32_t kind = EdgeValue(in, {0, 1, 2, 3, -1});
    const int32_t bits = EdgeValue(in, {8, 12, 16, 0, 24, 48});
    (void)GetAttrib16(b, kind, bits, in.ConsumeBool() ? &shift : nullptr);
    // The attributes are not a status either. Only memory, the callback and the bitmap's state are
    // judged for this call.
    return 1;
}

/* ---- Object extraction: a result, a few list operations on it, freed ---- */

struct Held {
    // List and member are kept as a pair because the operations take both. The pointers hold only
    // until the next edit, so the array is rebuilt before each operation.
    ObjectList *list;
    ExtractedObject *object; /* null: the list itself, for empty lists */
};

/* Every list the result reaches with its members; each list walked forward
   must end at its Last after Count members. */
void Reachable(ExtractObjectsData *root, std::vector<Held> *out) {
    // Clears the caller's array first, then walks the lists breadth first: the top-level lists of
    // each set, followed by the child lists found in their members.
    out->clear();
    std::vector<ObjectList *> lists;
    for (ObjectListSet *ls = root->First; ls; ls = ls->Next) {
        ObjectList *top[] = {ls->Objects, ls->TooSmall, ls->TooLarge, ls->Removed};
        for (ObjectList *l : top)
            if (l) lists.push_back(l);
    }
    // Goes by index because the loop body appends child lists; the growth may move the vector's
    // storage and would invalidate iterators.
    for (size_t i = 0; i < lists.size(); ++i) {
        ObjectList *l = lists[i];
        // A list reachable from itself would be queued again without end. The limit turns that
        // into a report before memory runs out.
        FZ_CHECK(lists.size() < 100000, "the result's lists do not end (a cycle?)", "V_IntExtractObjects", 0);
        // The list is recorded even when it has no members, so an operation can also pick an empty
        // one. This entry also keeps the result from being empty as long as there is one list.
        out->push_back(Held{l, nullptr});
        ExtractedObject *o = l->First, *last = nullptr;
        for (uint32_t k = 0; k < l->Count; ++k) {
            FZ_CHECK(o != nullptr, "a list holds fewer objects than its count", "V_IntExtractObjects", 0);
            // For the first member last is still null, so its Previous must be null too.
            FZ_CHECK(o->Previous == last, "a backward link does not match the forward walk", "V_IntExtractObjects", 0);
            out->push_back(Held{l, o});
            if (o->Children) lists.push_back(o->Children);
            if (o->Children2) lists.push_back(o->Children2);
            last = o;
            o = o->Next;
        }
        // After Count steps nothing may follow, and Last must be the member visited last. For an
        // empty list both First and Last have to be null.
        FZ_CHECK(o == nullptr && l->Last == last, "a list does not end at its Last", "V_IntExtractObjects", 0);
    }
}

// Marks each object with user data, which the release callback later looks for. Any return other
// than 1 is a refusal; only single-pixel objects at column 3 get one, so most extractions go on.
int32_t ZZV_CALL FuzzAccept(ExtractedObject *object, CrackPiece *start) {
    FZ_CHECK(start != nullptr, "the acceptance callback got no contour start", "V_IntExtractObjectsBitmap_Internal", 0);
    object->UserData = 7;
    /* Objects of one pixel refused with a code of the caller's. */
    return object->Area == 1 && object->Rect.left == 3 ? -21 : 1;
}
// Relies on the mark set by FuzzAccept or, for results that are already complete, by Extraction. A
// zero means the object was never marked.
void ZZV_CALL FuzzRelease(ExtractedObject *object) {
    FZ_CHECK(object->UserData != 0, "the release callback got an object without user data",
             "V_IntExtractObjects_FreeData", 0);
}

// Makes up to eight random edits or queries on one result and returns a single code for all of
// them. The result stays the caller's to free, whatever happened here.
int32_t ListOperations(ExtractObjectsData *root, FuzzedDataProvider &in) {
    std::vector<Held> held;
    // Lives across the turns of the loop, so an index stored in it by one content-bound query can
    // be used again by the next.
    ContentBoundOptions kept = {24, 1, nullptr, nullptr, 0, 0};
    int regions = 0;
    /* The first code other than 1 and -13 ends the run; a refused parameter
       (a random pick may be refused) is kept and the run goes on. */
    int32_t result = 1;
    for (int n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
        int32_t r = 1;
        // Checks the links left by the previous operation and refreshes the pointers, since
        // objects may have been moved or removed.
        Reachable(root, &held);
        const Held &a = held[in.ConsumeIntegralInRange<size_t>(0, held.size() - 1)];
        // a and b are independent picks and may be the same entry, in the same list or one within
        // the other.
        const Held &b = held[in.ConsumeIntegralInRange<size_t>(0, held.size() - 1)];
        const uint32_t mode = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 3, 4, 0x100}));
        const uint8_t op = in.ConsumeIntegral<uint8_t>() % 8;
        /* A kept index holds the objects it was built over: edits drop it. */
        if (op != 4 && op != 5 && op != 6 && kept.Index) {
            // Operations 4, 5 and 6 leave the lists as they are and may keep the index. Before any
            // other one it has to go, or it would refer to objects that have moved or no longer
            // exist.
            r = V_IntExtractObjects_ClearInternalCache(root, &kept);
            FZ_CHECK(r == 1 && kept.Index == nullptr, "a kept index could not be cleared",
                     "V_IntExtractObjects_ClearInternalCache", r);
        }
        switch (op) {
        case 0: {
            ExtractedObject t;
            std::memset(&t, 0, sizeof t);
            t.Size = 72;
            t.Kind = in.ConsumeBool();
            // Ordinary corners are mixed with the ends of the integer range, so a width such as
            // right - left may not fit 32 bits.
            t.Rect = RECT{EdgeValue(in, {0, -1, 5, INT32_MIN}), EdgeValue(in, {0, 3, INT32_MIN}),
                          EdgeValue(in, {1, 9, INT32_MAX}), EdgeValue(in, {1, 4, INT32_MAX})};
            t.Area = in.ConsumeIntegral<uint32_t>();
            ExtractedObject *added = nullptr;
            // The position object has to be in the target list. b's object is used when it comes
            // from that list, otherwise a's own, which is null if the pick was the list itself.
            r = V_IntExtractObjects_AddObject(root, a.list, &t, b.list == a.list ? b.object : a.object, mode, &added);
            FZ_CHECK(r == 1 || added == nullptr, "a failed add handed back an object", "V_IntExtractObjects_AddObject",
                     r);
            break;
        }
        case 1:
            // A pick that stands for a list has no object to move, so the turn passes with r still
            // 1. Removal below does the same.
            if (!a.object) break;
            r = V_IntExtractObjects_MoveObject(root, a.list, a.object, b.list, b.object, mode);
            break;
        case 2:
            if (!a.object) break;
            r = V_IntExtractObjects_RemoveObject(root, a.list, a.object);
            break;
        case 3: {
            FilterListOptions o = {20, in.ConsumeIntegral<uint8_t>() & 3u, nullptr, EdgeValue(in, {-1, 0, 1, 3, 8}),
                                   EdgeValue(in, {-1, 0, 2, 4, 64})};
            r = V_IntExtractObjects_FilterList(root, a.list, &o);
            break;
        }
        case 4: {
            ContentBound q[3];
            const uint32_t count = in.ConsumeIntegralInRange<uint32_t>(1, 3);
            for (ContentBound &c : q)
                c = ContentBound{36,
                                 {EdgeValue(in, {0, 2, -5, INT32_MIN}), EdgeValue(in, {0, 1, INT32_MIN}),
                                  EdgeValue(in, {8, 30, 64, INT32_MAX}), EdgeValue(in, {8, 64, INT32_MAX})},
                                 {}};
            // Collects at most five objects, and only those with a contour. With none the query
            // gets a null array and a count of 0.
            std::vector<ExtractedObject *> given;
            for (const Held &h : held)
                if (h.object && h.object->Contour && given.size() < 5 && in.ConsumeBool()) given.push_back(h.object);
            ContentBoundOptions fresh = {24,
                                         0,
                                         nullptr,
                                         given.empty() ? nullptr : given.data(),
                                         static_cast<uint32_t>(given.size()),
                                         EdgeValue(in, {0, -1, 1, 3})};
            // Either the options that live across turns or one-time options with the objects just
            // gathered. A reference is needed: an index stored into a copy would be lost and never
            // cleared.
            ContentBoundOptions &o = in.ConsumeBool() ? kept : fresh;
            /* Objects without contours (caller-added) are refused. */
            r = V_IntExtractObjects_CalcContentBound(root, q, count, &o);
            break;
        }
        case 5:
            r = V_IntExtractObjects_ClearInternalCache(root, &kept);
            // Clearing may be asked for when there is no index, so a code other than 1 is
            // accepted. Only a reported success must leave the pointer null.
            FZ_CHECK(r != 1 || kept.Index == nullptr, "a cleared index is still handed out",
                     "V_IntExtractObjects_ClearInternalCache", r);
            break;
        case 6: {
            std::vector<ExtractedObject *> objs;
            for (const Held &h : held)
                if (h.object && in.ConsumeBool()) objs.push_back(h.object);
            CalcRegionOptions o = {8, in.ConsumeIntegral<uint8_t>() & 7u};
            // An empty selection would pass a null array with count 0, so the turn is skipped
            // instead.
            if (objs.empty()) break;
            /* Its progress runs 0 ... 100 once per call: later calls run unwatched. */
            StatusCallback cb = nullptr;
            void *user = nullptr;
            // regions is still 0 at the first call, which therefore keeps the callback; a second
            // climb from 0 to 100 would look to the probe like falling progress.
            if (regions) KrnSwapStatusCallback(nullptr, nullptr, &cb, &user);
            r = V_IntExtractObjects_CalcRegion(root, objs.data(), static_cast<uint32_t>(objs.size()), &o);
            // The increment happens after the test, so this sees the same value as the test before
            // the call. The callback is put back exactly when it was taken away, and the first
            // call only raises the count.
            if (regions++) KrnSwapStatusCallback(cb, user, nullptr, nullptr);
            break;
        }
        default: {
            /* A cycle the caller asks for is refused. */
            if (!a.object || !a.object->Children || !a.object->Children->First) break;
            // The target is the object's own child list with its first child as position. Making
            // the move would cut the subtree off from the root and close a ring.
            const int32_t q = V_IntExtractObjects_MoveObject(root, a.list, a.object, a.object->Children,
                                                             a.object->Children->First, in.ConsumeBool() ? 0 : 2);
            FZ_CHECK(q != 1, "a move into the object's own subtree was made", "V_IntExtractObjects_MoveObject", q);
            // The expected refusal is not an error of the run. Running out of memory is passed on,
            // so that the dispatcher sees the allocation failure in the result.
            if (q == ZZV_ERR_NO_MEMORY) r = q;
            break;
        }
        }
        // A refused parameter is noted only while nothing else is, but a later error of another
        // kind replaces it and stops the run. A refusal followed by a memory error returns the
        // memory error.
        if (r == ZZV_ERR_PARAMETER) {
            if (result == 1) result = r;
        } else if (r != 1) {
            result = r;
            break;
        }
    }
    // The last operation, including a failed one, must leave lists that are still linked
    // correctly.
    Reachable(root, &held);
    return result;
}

int32_t Extraction(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    ExtractObjectsOptionsEx ex;
    std::memset(&ex, 0, sizeof ex);
    // The outer record and the options inside it each carry their own size, 76 and 52, and both
    // have to be set. The plain export gets the inner record alone.
    ex.Size = 76;
    ExtractObjectsOptions &o = ex.Options;
    o.Size = 52;
    o.Flags = in.ConsumeIntegral<uint16_t>() & 0xFFFu;
    if (in.ConsumeIntegral<uint8_t>() < 40) o.Flags |= ZZV_EXTRACT_INDEX0_FOREGROUND;
    // Declared at function level because the options store only its address, which must hold until
    // the extraction returns. The corners may lie outside the bitmap or be reversed.
    RECT scan = {EdgeValue(in, {0, 1, -3, 63, INT32_MIN}), EdgeValue(in, {0, 2, -1, INT32_MIN}),
                 EdgeValue(in, {0, 5, 64, 65, INT32_MAX}), EdgeValue(in, {0, 7, 64, INT32_MAX})};
    if (in.ConsumeBool()) o.ScanRect = &scan;
    o.MinSize = EdgeValue(in, {0, 1, 2, 3, -1, 64});
    o.MaxSize = EdgeValue(in, {0, 1, 4, 8, 64, -1});
    o.HoleThreshold = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 5}));
    // 0, one half and 1, plus one value below and one above that interval.
    const double ratios[] = {0.0, 0.5, 1.0, -0.1, 1.5};
    o.FillRatio = ratios[in.ConsumeIntegral<uint8_t>() % 5];
    o.MinFrameSide = EdgeValue(in, {-1, 0, 1, 3, 64});
    /* As many entries as any count the checks accept (255): three from
       the input, repeated. */
    ExtractColor colours[255];
    for (int32_t i = 0; i < 3; ++i)
        colours[i] =
            ExtractColor{in.ConsumeIntegral<uint8_t>() < 250 ? 12u : 11u, in.ConsumeIntegral<uint32_t>() & 0xFFFFFFu,
                         static_cast<uint32_t>(EdgeValue(in, {0, 1, 30, 442, 443, 65536, -1}))};
    for (int32_t i = 3; i < 255; ++i) colours[i] = colours[i % 3];
    if (in.ConsumeBool()) {
        o.Colors = colours;
        o.ColorCount = static_cast<uint32_t>(EdgeValue(in, {1, 2, 3, 0}));
    }
    o.MaxObjects = EdgeValue(in, {0, 1, 2, 5, -1});
    const bool internal = in.ConsumeBool();
    // These fields belong to the outer record, which only the internal export receives.
    if (internal) {
        if (in.ConsumeBool()) ex.Accept = FuzzAccept;
        if (in.ConsumeBool()) ex.Release = FuzzRelease;
        ex.Perimeter1 = EdgeValue(in, {0, 1, 3, -1});
        ex.Countdown = EdgeValue(in, {0, 1, 3, -1});
        ex.Perimeter2 = EdgeValue(in, {0, 2, 6});
    }
    /* One progress run per call: the extraction's or the list operations'
       (the other runs without a callback). */
    const bool watchOperations = in.ConsumeIntegral<uint8_t>() < 64;
    StatusCallback cb = nullptr;
    void *user = nullptr;
    ExtractObjectsData *root = nullptr;
    // The callback is taken out for the extraction and kept in cb and user. Line for line the
    // opposite is done around the list operations, so in either case the probe is back before the
    // function returns.
    if (watchOperations) KrnSwapStatusCallback(nullptr, nullptr, &cb, &user);
    int32_t r = internal ? V_IntExtractObjectsBitmap_Internal(b, &ex, &root) : V_IntExtractObjectsBitmap(b, &o, &root);
    if (watchOperations) KrnSwapStatusCallback(cb, user, nullptr, nullptr);
    if (r != 1) {
        // On failure nothing is left to free, so returning directly cannot leak.
        FZ_CHECK(root == nullptr, "a failed extraction left a result", "V_IntExtractObjectsBitmap", r);
        return r;
    }
    FZ_CHECK(root != nullptr, "a successful extraction gave no result", "V_IntExtractObjectsBitmap", r);
    /* With the release callback: user data marks every object it may see. */
    if (ex.Release) {
        // Without FuzzAccept the objects carry no user data yet, and objects in child lists are
        // reached here too. The mark is set before any edit can release one.
        std::vector<Held> held;
        Reachable(root, &held);
        for (const Held &h : held)
            if (h.object) h.object->UserData = 7;
    }
    if (!watchOperations) KrnSwapStatusCallback(nullptr, nullptr, &cb, &user);
    r = ListOperations(root, in);
    if (!watchOperations) KrnSwapStatusCallback(cb, user, nullptr, nullptr);
    // Done whatever the operations returned; r is kept and reported afterwards. The call must also
    // clear the caller's pointer.
    const int32_t freed = V_IntExtractObjects_FreeData(&root);
    FZ_CHECK(freed == 1 && root == nullptr, "a result was not freed", "V_IntExtractObjects_FreeData", freed);
    return r;
}

}  // namespace

/* Grayscale, noise, colour separation and the light effects. */
int32_t GrayScale(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // The first weights of interest, 299, 587 and 114, add up to 1000. Since each is drawn alone,
    // sums below and above 1000 are just as possible.
    const int32_t r = EdgeValue(in, {0, 299, 500, 1000, 1001, -1});
    const int32_t g = EdgeValue(in, {0, 587, 500, 1000, -1});
    const int32_t bl = EdgeValue(in, {0, 114, 1, 1000, -1});
    return V_IntGrayScaleBitmapExt(b, r, g, bl);
}
int32_t Noise(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const uint32_t range = static_cast<uint32_t>(EdgeValue(in, {0, 1, 500, 1000, 1001, -1}));
    return V_IntAddBitmapNoise(b, range, static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 3, 4})));
}
int32_t Separate(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // All four descriptors are zeroed, so an unused plane shows no allocated flag and is passed
    // over by the loop below.
    BitmapHandle planes[4] = {};
    BitmapHandle *p[4] = {&planes[0], &planes[1], &planes[2], &planes[3]};
    const uint32_t space = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    const uint32_t size = in.ConsumeIntegral<uint8_t>() < 240 ? 216u : 176u;
    const int32_t r = V_IntColorSeparateBitmap(b, p, size, space);
    for (BitmapHandle &plane : planes) {
        FZ_CHECK(r == 1 || !(plane.Flags & ZZV_FLAG_ALLOCATED), "a failed separation left a plane with pixels",
                 "V_IntColorSeparateBitmap", r);
        // Planes are freed one by one by their flag, because not each colour space has to fill all
        // four.
        if (plane.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&plane);
    }
    return r;
}
// Fills the parameter record for the three light exports. curve must have room for eight values
// and outlive the returned record, which keeps only its address; that is why the callers own the
// array. A null b is allowed and gives centres of 0.
LightParams FuzzLight(BitmapHandle *b, FuzzedDataProvider &in, int32_t *curve, uint32_t flags, int32_t spread) {
    LightParams p{};
    p.Period = EdgeValue(in, {0, 1, 100, 350, 10000, 10001});
    p.Strength1 = EdgeValue(in, {0, 50, 100, 101});
    p.Strength2 = EdgeValue(in, {0, 50, 100, 101});
    p.Strength3 = EdgeValue(in, {0, 50, 100, 101});
    p.Angle = EdgeValue(in, {0, 9000, -9000, 18000, -18000, 18001, 4500});
    /* One past the bitmap's side, computed without overflow for any descriptor. */
    const auto past = [](int32_t side) { return side < INT32_MAX ? side + 1 : side; };
    // Tries the first columns, the width itself and one beyond, so the centre may lie just outside
    // the bitmap.
    p.CentreX = EdgeValue(in, {0, 1, b ? b->Width : 0, b ? past(b->Width) : 0, -1});
    p.CentreY = EdgeValue(in, {0, 1, b ? b->Height : 0, b ? past(b->Height) : 0});
    p.Phase = EdgeValue(in, {0, 9000, -18000, 18001});
    for (int i = 0; i < 8; ++i) curve[i] = EdgeValue(in, {0, 25000, 50000, -30000, INT32_MAX, INT32_MIN});
    p.Curve = curve;
    // Never more than the eight values written above, so each entry the count covers is
    // initialised.
    p.CurveCount = in.ConsumeIntegralInRange<int32_t>(0, 8);
    // Starts one below the given base and goes up to base + spread: 0x1000 with 9 covers 0x0FFF to
    // 0x1009. Adding the converted -1 wraps and thus subtracts one.
    p.LightFlags = flags + static_cast<uint32_t>(in.ConsumeIntegralInRange<int32_t>(-1, spread));
    return p;
}
int32_t FreeHandLight(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    int32_t curve[8];
    LightParams p = FuzzLight(b, in, curve, 0x4040, 0x41);
    return V_FreeHandLightBitmap(b, &p);
}
int32_t LinearLight(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    int32_t curve[8];
    LightParams p = FuzzLight(b, in, curve, 0x1000, 9);
    return V_LinearLightBitmap(b, &p);
}
int32_t TrigLight(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    int32_t curve[8];
    LightParams p = FuzzLight(b, in, curve, 0x2050, 0x51);
    return V_TrigLightBitmap(b, &p);
}
int32_t LightControl(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    int32_t lower[3], average[3], upper[3];
    for (int i = 0; i < 3; ++i) {
        // The three bounds of a channel are not ordered here, so a lower bound above the average
        // or the upper one occurs. Three entries are filled even for bitmaps with fewer channels.
        lower[i] = EdgeValue(in, {0, 10, 100, -1});
        average[i] = EdgeValue(in, {0, 100, 200, 4000});
        upper[i] = EdgeValue(in, {0, 200, 255, 256, 65535, 65536});
    }
    return V_IntLightControlBitmap(b, lower, average, upper, EdgeValue(in, {1, 2, 4, 3, 0}));
}

int32_t UserFilter(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    /* Geometry up to 6 x 6 (and widths the checks refuse before reading a
       coefficient), caller values at the ends of their ranges. */
    const int32_t size = EdgeValue(in, {36, 35, 37, 0});
    const uint8_t shape = in.ConsumeIntegral<uint8_t>();
    // 240 of 256 picks give a width of 1 to 6; the rest tries 0, 2^24 + 1 or a raw value.
    uint32_t w = shape < 240 ? 1 + shape % 6 : static_cast<uint32_t>(EdgeValue(in, {0, 16777217, -1}));
    const uint32_t h = 1 + in.ConsumeIntegral<uint8_t>() % 6;
    /* The record carries as many coefficients as its geometry asks for
       (the checks refuse a width beyond 2^24 before reading one). */
    if (w <= (1u << 24) && uint64_t{w} * h > 4096) w = 16777217;
    // A width above 2^24 counts as no cells, since allocating for it would be hopeless. Any width
    // that remains has at most 4096 cells, because larger ones were replaced above.
    const uint64_t cells = w <= (1u << 24) ? uint64_t{w} * h : 0;
    // Eight leading words, then the coefficients. There are at least 36 of them, the full 6 x 6
    // case, so a 1 x 1 kernel still has 44 words.
    std::vector<int32_t> words(8 + (cells > 36 ? cells : 36));
    words[0] = size;
    words[1] = static_cast<int32_t>(w);
    words[2] = static_cast<int32_t>(h);
    // -1 to 6 reaches outside on both sides: with at most six columns or rows the last valid index
    // is 5.
    words[3] = in.ConsumeIntegralInRange<int32_t>(-1, 6);
    words[4] = in.ConsumeIntegralInRange<int32_t>(-1, 6);
    words[5] = EdgeValue(in, {1, 9, 100, -1, 0, INT32_MIN, 0x7FFFFFFF, 3});
    words[6] = EdgeValue(in, {0, 1, -100, 255, 65535, INT32_MIN, 0x7FFFFFFF});
    words[7] = EdgeValue(in, {0, 1, 2, 3, -1});
    for (size_t i = 8; i < words.size(); ++i)
        words[i] = EdgeValue(in, {1, 0, -1, 100, 101, -16777216, INT32_MIN, 0x7FFFFFFF});
    // The export takes the array as its record, so the order of the words above must match the
    // layout of UserFilterKernel.
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(words.data()));
}
int32_t MotionBlur(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t angle = EdgeValue(in, {0, 9000, 18000, 27000, -9000, 36000, -36000, 4500, 36001, 8999, 1234});
    return V_IntMotionBlurBitmap(b, Dimension(in), angle, in.ConsumeBool() ? 1 : 0);
}
int32_t AdaptiveContrast(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const uint32_t amount = static_cast<uint32_t>(EdgeValue(in, {100, 150, 200, 99, 0, 1000, -1}));
    return V_IntAdaptiveContrastBitmap(b, Dimension(in), amount, EdgeValue(in, {1, 2, 0, 3}));
}
int32_t EdgeEffect(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t level = EdgeValue(in, {50, 1, 100, 0, 101, 77});
    const int32_t threshold = EdgeValue(in, {0, 1, 10, 255, 256, 4095, 4096, 65535, 65536, -1, -32768});
    return V_IntEdgeDetectEffectBitmap(b, level, threshold, EdgeValue(in, {0, 1, 2, -1}));
}
int32_t EdgeDetector(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t threshold = EdgeValue(in, {0, 10, 100, 255, 256, 4095, 4096, 65535, -1});
    const int32_t code = EdgeValue(in, {257, 258,  259,  513,  514,  515,  769,  770,  771,  772, 773,
                                        774, 1025, 1026, 1027, 1028, 1029, 1030, 1031, 1032, 260, 0});
    return V_IntEdgeDetectorBitmap(b, threshold, code);
}
int32_t DryEffect(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const Progress p = ReadProgress(in);
    return V_IntDryBitmap(b, Dimension(in), p.from, p.to);
}

/* Regions and shapes. */
int32_t ResizeRgn(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const int32_t size = EdgeValue(in, {0, 1, 2, 3, 5, 63, 64, 65, -1, INT32_MAX});
    const uint32_t flags = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, 3}));
    return V_IntResizeBitmapRgn(b, size, flags, in.ConsumeBool() ? 1u : 0u);
}
int32_t ContourPoints(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // Null at first, so that the check after the call can tell a returned array from none. In half
    // the calls no place for an array is given and only the count comes back.
    ZzvRgnPoint *points = nullptr;
    uint32_t count = 0;
    const uint32_t mode = static_cast<uint32_t>(EdgeValue(in, {0, 1, 2, -1}));
    const int32_t r = V_IntGetRgnContourPoints(b, nullptr, in.ConsumeBool() ? &points : nullptr, &count, mode);
    FZ_CHECK(r == 1 || !points, "a failed contour call left a point array", "V_IntGetRgnContourPoints", r);
    if (points) {
        const int32_t w = b->Width, h = b->Height;
        // Walks as many points as the call reported, so a count larger than the array would show
        // up as a read past its end.
        for (uint32_t i = 0; i < count; ++i)
            FZ_CHECK(points[i].x >= 0 && points[i].y >= 0 && points[i].x < w && points[i].y < h,
                     "a contour point outside the bitmap", "V_IntGetRgnContourPoints", r);
        // This array goes back through the shared release, unlike the buffers that other wrappers
        // return with KrnFree.
        KrnFreeShared(points, __LINE__, "fuzz");
    }
    return r;
}
int32_t ContourFilter(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    const uint32_t threshold = static_cast<uint32_t>(EdgeValue(in, {0, 1, 20, 128, 254, 255}));
    const uint32_t delta = static_cast<uint32_t>(EdgeValue(in, {0, 1, 8, 64, 65}));
    const int32_t error = EdgeValue(in, {-1, 0, 2, 255, 256});
    // The types 0 to 4 stand twice, so they make up ten of the twelve entries and most calls get
    // past the type check.
    const int32_t type = EdgeValue(in, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4, 5, -1});
    return V_IntContourFilterBitmap(b, threshold, delta, error, type, in.ConsumeIntegral<uint8_t>() < 240 ? 0u : 1u);
}
int32_t HolesRemoval(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &) { return V_IntHolesRemovalBitmapRgn(b); }
int32_t Skeleton(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    return V_Internal_SkeletonBitmap(b, EdgeValue(in, {0, 1, 128, 255, 256, 4095, 4096, 65535, 65536, -1}));
}
int32_t ObjectInfo(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    // round begins at -1, outside the permitted range, so a success that does not write it is
    // caught by the check below.
    int32_t x = 0, y = 0, angle = 0, round = -1;
    // Four bits decide which results are asked for; each pointer can be null independently, down
    // to all four.
    const uint8_t which = in.ConsumeIntegral<uint8_t>();
    const int32_t r =
        V_IntGetObjectInfo(b, (which & 1) ? &x : nullptr, (which & 2) ? &y : nullptr, (which & 4) ? &angle : nullptr,
                           (which & 8) ? &round : nullptr, EdgeValue(in, {0, 1}));
    if (r == 1 && (which & 8))
        FZ_CHECK(round >= 0 && round <= 100, "roundness outside 0 ... 100", "V_IntGetObjectInfo", r);
    return r;
}
int32_t RowHelpers(BitmapHandle *b, BitmapHandle *, FuzzedDataProvider &in) {
    ImageProcessContext *context = nullptr;
    int32_t r = V_ImageProcessInit(b, &context, 0);
    if (r == 1) {
        // Width of the clip in pixels. The widths tried are that value, one more, 0, 1 and -1.
        const int32_t clip = context->ClipRect.right - context->ClipRect.left;
        const int32_t width = EdgeValue(in, {0, 1, clip, clip + 1, -1});
        /* The caller's room: width + 2 pixels and a scan buffer's
           conversion room beyond the first pixel. */
        const int32_t room = width > clip && width <= context->ClipWidth ? width : (clip > 0 ? clip : 0);
        const size_t pixels = static_cast<size_t>(room) + 2;
        const size_t scan = context->ScanSize > 0 ? static_cast<size_t>(context->ScanSize) : 0;
        // Room for four samples of two bytes per pixel, plus one scan. With 64 pixels of room that
        // is 66 * 8 = 528 bytes and the scan size on top.
        std::vector<uint8_t> buffer(pixels * 4 * 2 + scan);
        // The last valid row and the first one beyond it stand side by side.
        const int32_t row = EdgeValue(in, {0, 1, b->Height - 1, b->Height, -1});
        const int32_t spp = EdgeValue(in, {1, 3, 4, 0, 5});
        r = GetLine(context, buffer.data(), width, row, spp, in.ConsumeBool() ? 16 : 8);
        V_ImageProcessTerm(context);
    } else if (context) {
        // Same rule as in FrameWalk: a context from a failed Init has to be closed too.
        V_ImageProcessTerm(context);
    }
    // Six bytes hold three samples of 16 bits, the largest valid combination of the arguments
    // below.
    uint8_t colour[6];
    (void)GetFillColor(in.ConsumeBool() ? colour : nullptr, in.ConsumeIntegral<uint32_t>(), EdgeValue(in, {8, 16, 12}),
                       EdgeValue(in, {1, 3, 2}));
    const int32_t count = in.ConsumeIntegralInRange<int32_t>(0, 200);
    // Ten refined values per source step: value i may need source[i / 10] and its successor. For
    // 200 values the last pair is 19 and 20, hence 21 entries; for none there are still two.
    std::vector<double> source(static_cast<size_t>(count > 0 ? (count - 1) / 10 + 2 : 2)),
        refined(static_cast<size_t>(count) + 1);
    for (double &v : source) v = in.ConsumeIntegral<int16_t>();
    GetRowRad(refined.data(), source.data(), count, 0);
    // Done for only one input in 32, because filling 101 x 101 weight records is slow next to the
    // rest.
    if (in.ConsumeIntegral<uint8_t>() < 8) {
        static ZzvAlisWeights blocks[101][101];
        ZzvAlisWeights *table[101];
        // Every seventh pointer, the first included, is null, so the call has to cope with blocks
        // that were not provided.
        for (int i = 0; i < 101; ++i) table[i] = (i % 7) ? blocks[i] : nullptr;
        (void)InitAlisMask(table);
    }
    return r;
}

// Built at the first call and then kept for the whole process, so references to it stay valid. The
// dispatcher picks by position: moving, inserting or removing a row changes which export a saved
// input runs. The traits decide which checks apply, so a bit an export does not live up to leads
// to false alarms, and a missing one hides errors.
const std::vector<Export> &Exports() {
    static const std::vector<Export> table = {
        {"V_IntAverageFilterBitmap", Average, kValidates | kProgress},
        {"V_IntMaxFilterBitmap", Maximum, kValidates | kProgress},
        {"V_IntMinFilterBitmap", Minimum, kValidates | kProgress},
        {"V_IntGaussianFilterBitmap", Gaussian, kValidates | kProgress},
        {"GaussianFilterBitmap", GaussianStages, kValidates | kProgress},
        {"ApplyGaussianFilter", GaussianPass, kValidates | kProgress},
        {"V_IntUnsharpMaskBitmap", Unsharp, kValidates | kProgress},
        {"V_IntGetMinMaxVal", MinMax, kValidates | kProgress},
        {"V_IntStartGetMinMaxVal", MinMaxWalk, kValidates},
        {"V_IntGetBitmapHistogram", Histogram, kValidates | kProgress},
        {"GetBitmapHistogram", Histogram256, kValidates | kProgress},
        // Checks only the pixel flag, not StructSize.
        {"LUTBitmapHistogram", LutHistogram, 0},
        // Reads only the lookup table: the pixel flag is not its concern.
        {"V_IntGetLinearVOILUT", LinearVoi, kChecksSize},
        {"GetRemapLength", RemapLength, 0},
        {"AllocRemapTable", RemapTableAlloc, 0},
        {"V_IntRemapBitmapIntensity", Remap<false>, kValidates | kProgress},
        {"V_IntRemapBitmapIntensityNoInc", Remap<true>, kValidates},
        {"RemapBitmapIntensity", Remap256, kValidates | kProgress},
        {"V_IntConvertBitmapSignedToUnsigned", SignedToUnsigned, kValidates},
        {"V_IntConvertBitmapUnsignedToSigned", UnsignedToSigned, kValidates},
        {"V_ConvertBitmapSignedToUnsigned2", SignedToUnsigned2, kValidates},
        {"V_IntCombineBitmap", Combine<false>, kValidates | kProgress},
        {"V_IntCombineBitmapNoInc", Combine<true>, kValidates},
        {"V_IntChangeBitmapIntensity", ChangeIntensity, kValidates | kProgress},
        {"V_IntMultiplyBitmap", Multiply, kValidates | kProgress},
        {"V_IntInvertBitmap", Invert, kValidates | kProgress | kLutAlone},
        {"V_ImageProcessInit (walk)", FrameWalk, 0},
        {"GetAttrib16", Attrib16, 0},
        {"V_IntGammaCorrectBitmap", Gamma, kValidates | kProgress},
        {"V_IntContBrightIntBitmap", ContBrightInt, kValidates | kProgress},
        {"V_IntIntensityDetectBitmap", IntensityDetect, kValidates | kProgress},
        {"V_IntColorLevelBitmap", ColorLevel, kValidates | kProgress},
        {"V_IntAutoColorLevelBitmap", AutoLevel, kValidates | kProgress},
        {"V_IntShiftBitmapData", ShiftData, kValidates | kProgress},
        {"V_IntGrayScaleBitmapExt", GrayScale, kValidates | kProgress},
        {"V_IntAddBitmapNoise", Noise, kValidates | kProgress},
        {"V_IntColorSeparateBitmap", Separate, kValidates | kProgress},
        {"V_FreeHandLightBitmap", FreeHandLight, kValidates | kProgress},
        {"V_LinearLightBitmap", LinearLight, kValidates | kProgress},
        {"V_TrigLightBitmap", TrigLight, kValidates | kProgress},
        {"V_IntLightControlBitmap", LightControl, kValidates | kProgress},
        // With the list operations on its result; refuses 176-byte descriptors.
        {"V_IntExtractObjectsBitmap", Extraction, kValidates | kProgress},
        {"V_IntUserFilterBitmap", UserFilter, kValidates | kProgress},
        {"V_IntMotionBlurBitmap", MotionBlur, kValidates | kProgress},
        {"V_IntAdaptiveContrastBitmap", AdaptiveContrast, kValidates | kProgress},
        {"V_IntEdgeDetectEffectBitmap", EdgeEffect, kValidates | kProgress},
        {"V_IntEdgeDetectorBitmap", EdgeDetector, kValidates | kProgress},
        {"V_IntDryBitmap", DryEffect, kValidates | kProgress},
        // The region workers read only the region, whatever the pixel format.
        {"V_IntResizeBitmapRgn", ResizeRgn, kChecksPixels | kProgress | kChangesRegion},
        {"V_IntGetRgnContourPoints", ContourPoints, kChecksPixels | kProgress},
        {"V_IntContourFilterBitmap", ContourFilter, kValidates | kProgress | kChangesFormat | kRestartsProgress},
        {"V_IntHolesRemovalBitmapRgn", HolesRemoval, kChecksPixels | kProgress | kChangesRegion},
        {"V_Internal_SkeletonBitmap", Skeleton, kValidates | kProgress | kChangesFormat | kRestartsProgress},
        {"V_IntGetObjectInfo", ObjectInfo, kValidates | kProgress},
        // Reads one row through an open context; the array helpers beside it.
        {"GetLine", RowHelpers, 0},
    };
    return table;
}

// True when the export can work on the lookup table and the bitmap really has one in use. LUT16 is
// read only after the size test, because a 176-byte descriptor ends before that field.
bool WorksOnLutAlone(const Export &e, const BitmapHandle *b) {
    if (!(e.traits & kLutAlone) || !(b->Flags & ZZV_FLAG_USE_LUT)) return false;
    return b->LUT != nullptr || (b->StructSize == ZZV_BITMAP_SIZE && b->LUT16 != nullptr);
}

// Draws a description only and allocates nothing, so the dispatcher can print it before the call.
// Both sides are at least 1 and at most maxSide.
Shape ReadShape(FuzzedDataProvider &in, int32_t maxSide) {
    Shape s;
    s.structSize = in.ConsumeBool() ? 216u : 176u;
    s.width = in.ConsumeIntegralInRange<int32_t>(1, maxSide);
    s.height = in.ConsumeIntegralInRange<int32_t>(1, maxSide);
    s.bits = kDepths[in.ConsumeIntegral<uint8_t>() % (sizeof kDepths / sizeof kDepths[0])];
    s.order = kOrders[in.ConsumeIntegral<uint8_t>() % 4];
    // Only these depths are pushed towards gray, in 170 of 256 cases; the others keep the order
    // just drawn.
    if (s.bits == 8 || s.bits == 12 || s.bits == 16) {
        if (in.ConsumeIntegral<uint8_t>() < 170) s.order = ZZV_ORDER_GRAY;
    }
    // Most bitmaps get orientation 1, as the dispatcher's guard check on the padding applies only
    // to those.
    s.orientation = in.ConsumeIntegral<uint8_t>() < 200 ? 1 : in.ConsumeIntegralInRange<int32_t>(1, 8);
    s.padding = in.ConsumeIntegralInRange<int32_t>(0, 7);
    // One byte serves several independent choices: bits 0 and 1 signedness, bit 2 the bit range,
    // bits 3 and 4 the table, bit 5 the remap flag, the top two the region. Choices needing two
    // bits are made in a quarter of the cases.
    const uint8_t extras = in.ConsumeIntegral<uint8_t>();
    s.isSigned = (extras & 0x3) == 0x3;
    if (extras & 0x4) {
        // Both limits may be one past the top bit or below zero, and low may lie above high.
        s.lowBit = in.ConsumeIntegralInRange<int32_t>(-1, s.bits);
        s.highBit = in.ConsumeIntegralInRange<int32_t>(-2, s.bits);
    }
    if ((extras & 0x18) == 0x18) {
        s.lutLength = EdgeValue(in, {256, 4096, 65536, 1, 16});
        // Drawn lengths outside 1 ... 65536 become 256, so a table always has entries and stays
        // small.
        if (s.lutLength <= 0 || s.lutLength > 65536) s.lutLength = 256;
    }
    s.pixelRemap = (extras & 0x20) ? 1 : 0;
    // The values 0 to 3 fold to 0, 1, 2, 0, so half the bitmaps have no region.
    s.regionKind = (extras >> 6) % 3;
    return s;
}

Bitmap::~Bitmap() { reset(); }

// May be called more than once: the pointer is cleared, so the destructor after an explicit reset
// does nothing. The kernel frees what the descriptor refers to, then the descriptor itself goes
// back to the C heap it came from. pixels(), region() and guardsIntact() read through the pointer
// and must not be used afterwards.
void Bitmap::reset() {
    if (!h_) return;
    KrnFreeBitmap(h_);
    std::free(h_);
    h_ = nullptr;
}

// Expects an empty object, since the handle is overwritten without being freed. On false nothing
// is owned. A table or region that could not be made is no failure; the bitmap is then used
// without it.
bool Bitmap::create(const Shape &s, FuzzedDataProvider &in) {
    // Exactly as many bytes as the descriptor claims to have, so an access to a field beyond a
    // short one leaves the heap block and can be detected.
    h_ = static_cast<BitmapHandle *>(std::calloc(1, s.structSize));
    if (!h_) return false;
    // Rounds to a multiple of four and then adds the padding, so lines of odd length occur: 3
    // pixels of 24 bits take 9 bytes, rounded to 12, and 17 with a padding of 5.
    const int32_t line = (RowBytes(s.width, s.bits) + 3) / 4 * 4 + s.padding;
    if (KrnCreateBitmap(h_, s.structSize, 0, s.width, s.height, s.bits, s.order, nullptr, s.orientation, line,
                        nullptr) != 1) {
        std::free(h_);
        h_ = nullptr;
        return false;
    }
    // These three are remembered from the creation, so the later comparisons still find the rows
    // if a call should alter the descriptor.
    usedBytes_ = RowBytes(s.width, s.bits);
    height_ = h_->Height;
    line_ = h_->BytesPerLine;
    // Pixels from the input, the rest of every row a known pattern.
    for (int32_t y = 0; y < s.height; ++y) {
        uint8_t *row = h_->KrnData + static_cast<size_t>(y) * h_->BytesPerLine;
        // The input may end within a row. What it does not supply is filled with values that
        // depend on column and row, so moved or swapped rows remain visible.
        const size_t got = in.ConsumeData(row, static_cast<size_t>(usedBytes_));
        for (size_t i = got; i < static_cast<size_t>(usedBytes_); ++i) row[i] = static_cast<uint8_t>(i * 37 + y);
        // The pattern depends on the column, so bytes shifted along the row are noticed as well;
        // column 12 holds 0xA9. guardsIntact computes the same expression, and the two must stay
        // alike.
        for (int32_t i = usedBytes_; i < h_->BytesPerLine; ++i) row[i] = static_cast<uint8_t>(0xA5 ^ i);
    }
    if (s.isSigned) h_->Flags |= ZZV_FLAG_SIGNED;
    h_->LowBit = s.lowBit;
    h_->HighBit = s.highBit;
    h_->PixelRemapFlag = s.pixelRemap;
    if (s.lutLength > 0) {
        // Comes from the kernel allocator because nothing here frees it: it goes with the bitmap
        // in reset and is part of the live block count.
        h_->LUT = static_cast<uint32_t *>(KrnAlloc(static_cast<uint32_t>(s.lutLength), 4, __LINE__, "fuzz"));
        if (h_->LUT) {
            for (int32_t i = 0; i < s.lutLength; ++i)
                h_->LUT[i] =
                    static_cast<uint32_t>(i * 0x010101u) ^ (in.remaining_bytes() ? in.ConsumeIntegral<uint8_t>() : 0u);
            h_->LUTLength = s.lutLength;
            // Set only once the table is filled and its length known. If the allocation fails,
            // neither flag nor length claims a table.
            h_->Flags |= ZZV_FLAG_USE_LUT;
            lut_ = h_->LUT;
            lutEntries_ = s.lutLength;
        }
        // Only the full-size descriptor has the LUT16 fields; writing them into a 176-byte one
        // would go past its allocation.
        if (h_->LUT && s.structSize == ZZV_BITMAP_SIZE) {
            h_->LUT16 = static_cast<uint64_t *>(KrnAlloc(static_cast<uint32_t>(s.lutLength), 8, __LINE__, "fuzz"));
            if (h_->LUT16) {
                for (int32_t i = 0; i < s.lutLength; ++i) h_->LUT16[i] = static_cast<uint64_t>(h_->LUT[i]) * 0x10001u;
                h_->LUT16Length = s.lutLength;
                lut16_ = h_->LUT16;
            }
        }
    }
    // Stored dimensions; a region rectangle may stick out of the bitmap.
    const int32_t w = h_->Width, ht = h_->Height;
    // None, one, or two to four rectangles, so the last kind can build regions that are not a
    // plain rectangle.
    const int32_t rects = s.regionKind == 0 ? 0 : s.regionKind == 1 ? 1 : in.ConsumeIntegralInRange<int32_t>(2, 4);
    for (int32_t i = 0; i < rects; ++i) {
        RECT r;
        r.left = in.ConsumeIntegralInRange<int32_t>(-2, w);
        r.top = in.ConsumeIntegralInRange<int32_t>(-2, ht);
        // Never left of the left edge, so a rectangle may be empty but not reversed. With w = 64
        // the edges run from -2 to 66.
        r.right = in.ConsumeIntegralInRange<int32_t>(r.left, w + 2);
        r.bottom = in.ConsumeIntegralInRange<int32_t>(r.top, ht + 2);
        // The first rectangle always uses mode 1, as there is no region yet to combine it with.
        // Later ones may use any mode from 0 to 5, so the result can shrink or become empty.
        const int32_t mode = i == 0 ? 1 : in.ConsumeIntegralInRange<int32_t>(0, 5);
        (void)DisSetBitmapRgnRect(h_, nullptr, &r, mode);
    }
    return true;
}

// Copies a table only while the descriptor still points to the one made in create. A replaced
// table may have been freed, so the old pointer must not be read; the result is then shorter and
// compares as different. The 32-bit entries are widened and come first.
std::vector<uint64_t> Bitmap::tables() const {
    std::vector<uint64_t> t;
    if (lut_ && h_->LUT == lut_) t.insert(t.end(), lut_, lut_ + lutEntries_);
    if (lut16_ && h_->LUT16 == lut16_) t.insert(t.end(), lut16_, lut16_ + lutEntries_);
    return t;
}

// Looks only at whole bytes after the pixels. Unused bits in a row's last pixel byte are not
// covered, and a line without extra bytes passes at once.
bool Bitmap::guardsIntact() const {
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t *row = h_->KrnData + static_cast<size_t>(y) * line_;
        for (int32_t i = usedBytes_; i < line_; ++i)
            if (row[i] != static_cast<uint8_t>(0xA5 ^ i)) return false;
    }
    return true;
}

// Gives the rows one after another without their padding, so two results compare equal exactly
// when the pixel bytes do.
std::vector<uint8_t> Bitmap::pixels() const {
    std::vector<uint8_t> all;
    for (int32_t y = 0; y < height_; ++y) {
        const uint8_t *row = h_->KrnData + static_cast<size_t>(y) * line_;
        all.insert(all.end(), row, row + usedBytes_);
    }
    return all;
}

std::vector<uint32_t> Bitmap::region() const {
    std::vector<uint32_t> all;
    // No region gives an empty vector, while an empty region still gives one mark per row. The two
    // therefore compare as different.
    if (!DisBitmapHasRgn(h_)) return all;
    uint32_t most = 0;
    if (DisGetBitmapRgnMaxRowRuns(h_, &most) != 1) return all;
    // Two entries more than the longest row reports, so the buffer is never empty even when most
    // is 0.
    std::vector<uint32_t> runs(most + 2);
    for (int32_t y = 0; y < h_->Height; ++y) {
        uint32_t count = 0;
        (void)DisGetBitmapRgnRow(h_, y, runs.data(), &count);
        // Marks the start of a row. Without it the same runs on a neighbouring row would give the
        // same sequence: a run in row 0 reads mark, run, mark, in row 1 mark, mark, run.
        all.push_back(0xFFFFFFFFu);
        all.insert(all.end(), runs.begin(), runs.begin() + (count < runs.size() ? count : runs.size()));
    }
    return all;
}

// Reads counters and the callback without changing anything, so it may be taken at any point, but
// two snapshots are comparable only with the same probes installed.
Snapshot Snapshot::Take() {
    Snapshot s;
    s.blocks = KrnDebugLiveBlocks();
    s.objects = KrnDebugLiveObjects();
    s.callback = KrnGetStatusCallback(&s.user);
    return s;
}

// Compares the present state with an earlier snapshot. Passing false for blocks skips that count
// alone.
void CheckRestored(const Snapshot &before, const char *name, int32_t result, bool blocks) {
    const Snapshot now = Snapshot::Take();
    FZ_CHECK(!blocks || now.blocks == before.blocks, "a kernel block leaked", name, result);
    // Printed before the check because a failure there aborts, and its message does not include
    // the counts.
    if (now.objects != before.objects)
        std::fprintf(stderr, "GDI objects: %d before, %d after\n", before.objects, now.objects);
    FZ_CHECK(now.objects == before.objects, "a GDI object leaked", name, result);
    FZ_CHECK(now.callback == before.callback && now.user == before.user, "the status callback was not restored", name,
             result);
}

// Registers the object's own address, so it must stay where it is until the destructor runs. The
// previous callback and its user pointer are kept for that moment.
StatusProbe::StatusProbe(int32_t cancelAt, int32_t value) : cancelAt_(cancelAt), value_(value) {
    KrnSwapStatusCallback(Callback, this, &oldCb_, &oldUser_);
}

// Puts back what the constructor found. Nested probes therefore have to end in reverse order,
// which block scopes give by themselves.
StatusProbe::~StatusProbe() { KrnSwapStatusCallback(oldCb_, oldUser_, nullptr, nullptr); }

// Only notes what it sees, since a failure inside the callback would abort before the export's
// result is known. check judges the notes after the call.
int32_t ZZV_CALL StatusProbe::Callback(int32_t percent, void *self) {
    StatusProbe *p = static_cast<StatusProbe *>(self);
    // Tested before this report can itself set cancelled_, so the cancelling report is not counted
    // as one that came after.
    if (p->cancelled_) p->afterCancel_ = true;
    if (percent < 0 || percent > 100) p->outOfRange_ = true;
    // Equal percentages in a row are allowed; only a drop is noted. The sequence 10, 10, 9 sets
    // the flag at its last value.
    if (percent < p->last_) p->decreased_ = true;
    p->last_ = percent;
    /* A "cancel" with 1 is the callback's go-on: later reports are due. */
    if (++p->calls_ == p->cancelAt_ && p->value_ != 1) {
        // Reached by one report at most, the one whose number equals cancelAt_. With 3 the first
        // two return 1 and the third the given value; any further report gets 1 again but has
        // already been noted above.
        p->cancelled_ = true;
        return p->value_;
    }
    return 1;
}

// Has to be asked after the export returned and while the probe still exists. restarts excuses
// only a falling percentage, for exports that run through their progress more than once.
void StatusProbe::check(const char *name, int32_t result, bool restarts) const {
    FZ_CHECK(!afterCancel_, "the status callback was called after it cancelled", name, result);
    FZ_CHECK(!outOfRange_, "a progress percent outside 0 ... 100", name, result);
    FZ_CHECK(restarts || !decreased_, "the progress percent decreased", name, result);
}

}  // namespace fz
