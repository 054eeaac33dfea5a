/* Value-range scan (one call and row by row) and the window histograms of
   the rank filters. */
#include <algorithm>
#include <string>
#include <vector>

#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

/* Plain reference: the significant value of every sample inside the region. */
void ReferenceMinMax(const zt::Bitmap &b, int32_t *lo, int32_t *hi) {
    const zt::Format &f = b.format();
    // A highBit of -1 stands for the top bit of the depth. Fmt(12, 2).withRange(4, -1) therefore
    // gives high 11 and a field of 11 - 4 + 1 = 8 bits.
    const int32_t high = f.highBit == -1 ? f.bits - 1 : f.highBit;
    const int32_t field = high - f.lowBit + 1;
    std::vector<int32_t> s = b.read();
    *lo = 65535;
    *hi = -65535;
    // lo starts above and hi below what a field of up to 16 bits can hold, so the first sample
    // inside the region replaces both. With no sample inside they would stay crossed.
    for (int32_t y = 0; y < b.height(); ++y) {
        for (int32_t x = 0; x < b.width(); ++x) {
            if (!b.inRegion(x, y)) continue;
            uint32_t stored = static_cast<uint32_t>(s[static_cast<size_t>(y) * b.width() + x]);
            // The shift drops the bits below lowBit and the mask those above the field: 0x7F5 with
            // low bit 4 and 8 field bits becomes 0x7F, which is 127. Working on the unsigned value
            // keeps a negative sample from dragging its sign into the shift.
            int32_t v = static_cast<int32_t>((stored >> f.lowBit) & ((1u << field) - 1));
            // Sign extension by hand, because the sign sits at the top of the field and not at bit
            // 31. In a 12-bit field 0x800 is 2048, and 2048 - 4096 gives -2048.
            if (f.isSigned && (v & (1 << (field - 1)))) v -= 1 << field;
            *lo = std::min(*lo, v);
            *hi = std::max(*hi, v);
        }
    }
}

/* The scan fed row by row, as a caller that reads the rows anyway does. */
int32_t RowByRow(BitmapHandle *b, int32_t *lo, int32_t *hi) {
    MinMaxScan *h = nullptr;
    int32_t r = V_IntStartGetMinMaxVal(&h, b, 0);
    // A failed start may still hand out a handle, as it does for an empty clip. Stop then has to
    // take it back and repeats the start's status; without a handle there is nothing to release
    // and r is the answer.
    if (r != 1) return h ? V_IntStopGetMinMaxVal(h, lo, hi) : r;
    ImageProcessContext *c = nullptr;
    EXPECT_EQ(V_ImageProcessInit(b, &c, 0x8), 1);
    // Rows are delivered in the context's working format, so the buffer is sized by ScanSize and
    // not by the stored row length; 16 spare bytes follow it.
    std::vector<uint8_t> row(static_cast<size_t>(c->ScanSize) + 16);
    std::vector<uint32_t> runs(64);
    // Rows are fed from the clip rectangle alone, top included and bottom excluded. A status other
    // than 1 ends the feeding.
    for (int32_t y = c->ClipRect.top; y < c->ClipRect.bottom && r == 1; ++y) {
        uint32_t count = 0;
        V_ImageProcessGet(c, row.data(), y, runs.data(), &count);
        r = V_IntProcessGetMinMaxVal(h, row.data(), runs.data(), count);
    }
    V_ImageProcessTerm(c);
    // Stop runs even when a row failed, since the handle must be released. The earlier failure
    // still wins over the status Stop returns.
    int32_t s = V_IntStopGetMinMaxVal(h, lo, hi);
    return r == 1 ? s : r;
}

// The samples are raw stored values, while lo and hi are the values after the bit range and sign
// are applied. With low bit 4, for instance, 0x030 counts as 3 and 0xFF0 as 255.
TEST(MinMax, KnownValuesPerFormat) {
    struct Case {
        const char *name;
        zt::Format format;
        std::vector<int32_t> samples;
        int32_t lo, hi;
    } cases[] = {
        {"gray8", Fmt(8, 2), {3, 50, 200, 17}, 3, 200},
        {"gray-ramp palette 8", Fmt(8, 1), {3, 50, 200, 17}, 3, 200},
        {"gray12 low bit 4", Fmt(12, 2).withRange(4, -1), {0x030, 0xFF0, 0x100, 0x7F5}, 3, 255},
        {"gray12 odd and even", Fmt(12, 2), {4095, 1, 2, 3000}, 1, 4095},
        {"gray16", Fmt(16, 2), {65535, 7, 40000, 8}, 7, 65535},
        {"signed16 high bit 11", Fmt(16, 2).withRange(0, 11).withSigned(), {-1, 1, 1, 1}, -1, 1},
        {"signed12", Fmt(12, 2).withSigned(), {-2048, 2047, 0, -3}, -2048, 2047},
        {"signed8", Fmt(8, 2).withSigned(), {-128, -1, 5, 127}, -128, 127},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Bitmap b(2, 2, c.format);
        b.write(c.samples);
        // The bitmap is built before the leak check and is still alive at its end, so what the
        // check looks at is the scan call between the two.
        zt::LeakCheck leaks;
        int32_t lo = 0, hi = 0;
        EXPECT_EQ(V_IntGetMinMaxVal(b.get(), &lo, &hi), 1);
        EXPECT_EQ(lo, c.lo);
        EXPECT_EQ(hi, c.hi);
        EXPECT_NO_LEAKS(leaks);
    }
}

/* Random images with elliptic regions: the one-call form, the row-by-row
   form and a plain per-pixel reference agree. */
TEST(MinMax, RegionRandomImagesAgreeWithReference) {
    const zt::Format formats[] = {Fmt(8, 2),
                                  Fmt(12, 2).withRange(4, -1),
                                  Fmt(12, 2).withRange(0, 9),
                                  Fmt(16, 2),
                                  Fmt(16, 2).withRange(2, 13).withSigned(),
                                  Fmt(12, 2).withSigned()};
    // A fixed starting seed, raised by one per format, gives the formats different pixels but the
    // same ones on each run.
    uint32_t seed = 11;
    for (const zt::Format &f : formats) {
        SCOPED_TRACE("bits " + std::to_string(f.bits) + " low " + std::to_string(f.lowBit));
        // The odd width matters for the 12-bit formats: 37 pixels take 444 bits, or 55.5 bytes, so
        // a row ends in the middle of a byte.
        zt::Bitmap b(37, 23, f);
        b.randomize(seed++);
        b.setRegionEllipse(5, 3, 30, 20);
        int32_t refLo = 0, refHi = 0;
        ReferenceMinMax(b, &refLo, &refHi);
        zt::LeakCheck leaks;
        int32_t lo = 0, hi = 0, rowLo = 0, rowHi = 0;
        // The two scans are asserted and not just expected, because the comparisons below mean
        // nothing unless both have filled in their results.
        ASSERT_EQ(V_IntGetMinMaxVal(b.get(), &lo, &hi), 1);
        ASSERT_EQ(RowByRow(b.get(), &rowLo, &rowHi), 1);
        EXPECT_EQ(lo, refLo);
        EXPECT_EQ(hi, refHi);
        EXPECT_EQ(rowLo, lo);
        EXPECT_EQ(rowHi, hi);
        EXPECT_NO_LEAKS(leaks);
    }
}

/* Extremes outside the region are not seen. */
TEST(MinMax, OnlyTheRegionCounts) {
    zt::Bitmap b(4, 3, Fmt(8, 2));
    b.write({0, 0, 0, 0, 255, 10, 20, 255, 0, 0, 0, 0});
    // Right and bottom are exclusive, so the region is pixels 1 and 2 of row 1, holding 10 and 20.
    // The 255s touch it on both sides and the zeros lie above and below, so an error of one pixel
    // in any direction changes a result.
    b.setRegionRect(1, 1, 3, 2);
    int32_t lo = 0, hi = 0;
    ASSERT_EQ(V_IntGetMinMaxVal(b.get(), &lo, &hi), 1);
    EXPECT_EQ(lo, 10);
    EXPECT_EQ(hi, 20);
}

/* Nothing to scan: -144 after the callback was told 0 and 100; a callback
   that refuses the first report gives its own value. */
TEST(MinMax, EmptyClipReportsTwiceAndGives144) {
    zt::LeakCheck leaks;
    BitmapHandle b{};
    ASSERT_EQ(KrnInitBitmap(&b, 216, 8, 1, 8), 1);
    b.ColorOrder = 2;
    // Zeroing the height after the init call leaves a descriptor with no rows to walk.
    b.Height = 0;
    {
        zt::StatusRecorder status;
        MinMaxScan *h = nullptr;
        EXPECT_EQ(V_IntStartGetMinMaxVal(&h, &b, 0x800), -144);
        EXPECT_EQ(status.percents(), (std::vector<int32_t>{0, 100}));
        ASSERT_NE(h, nullptr);
        int32_t lo = 0, hi = 0;
        // The handle remembers the failed start. Process and Stop both answer with the same -144,
        // and the count of two below shows that neither sends another report.
        EXPECT_EQ(V_IntProcessGetMinMaxVal(h, &lo, nullptr, 0), -144);
        EXPECT_EQ(V_IntStopGetMinMaxVal(h, &lo, &hi), -144);
        EXPECT_EQ(status.calls(), 2);
    }
    {
        zt::StatusRecorder status(1, 7);
        MinMaxScan *h = nullptr;
        EXPECT_EQ(V_IntStartGetMinMaxVal(&h, &b, 0x800), 7);
        // Stop accepts null result pointers here, since a refused scan has no values to deliver.
        // The call is still needed to give the handle back before the leak check.
        EXPECT_EQ(V_IntStopGetMinMaxVal(h, nullptr, nullptr), 7);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(MinMax, Errors) {
    zt::Bitmap colour(3, 3, Fmt(24, 1));
    zt::Bitmap gray(3, 3, Fmt(8, 2));
    zt::Bitmap gray32(2, 2, Fmt(32, 2));
    zt::LeakCheck leaks;
    int32_t lo = 0, hi = 0;
    MinMaxScan *h = nullptr;
    EXPECT_EQ(V_IntGetMinMaxVal(colour.get(), &lo, &hi), -13);
    EXPECT_EQ(V_IntGetMinMaxVal(nullptr, &lo, &hi), -2);
    EXPECT_EQ(V_IntStartGetMinMaxVal(nullptr, gray.get(), 0), -13);
    EXPECT_EQ(V_IntStartGetMinMaxVal(&h, colour.get(), 0), -13);
    // Unlike the empty clip, a refused colour bitmap leaves no handle, so there is nothing to
    // stop.
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(V_IntProcessGetMinMaxVal(nullptr, &lo, nullptr, 0), -13);
    EXPECT_EQ(V_IntStopGetMinMaxVal(nullptr, &lo, &hi), -13);
    gray->StructSize = 100;
    EXPECT_EQ(V_IntGetMinMaxVal(gray.get(), &lo, &hi), -789);
    gray->StructSize = 216;
    // A 32-bit gray bitmap gets a code of its own, distinct from the -13 given for colour.
    EXPECT_EQ(V_IntGetMinMaxVal(gray32.get(), &lo, &hi), -1364);
    EXPECT_NO_LEAKS(leaks);
}

/* Every allocation of the scan fails in turn: -1 and nothing leaked. */
TEST(MinMax, AllocationFailuresCleanUp) {
    zt::Bitmap b(9, 4, Fmt(12, 2).withRange(0, 9));
    b.randomize(3);
    b.setRegionRect(1, 1, 7, 3);
    zt::LeakCheck leaks;
    // The setup step is empty because an attempt leaves no state behind for the next: lo and hi
    // are local to the call.
    int32_t points = zt::SweepAllocations([] {},
                                          [&] {
                                              int32_t lo, hi;
                                              return V_IntGetMinMaxVal(b.get(), &lo, &hi);
                                          },
                                          [&](int32_t r, int32_t k) { EXPECT_EQ(r, -1) << "allocation " << k; });
    // Without this the test would also pass if the sweep had found no allocation to fail.
    EXPECT_GT(points, 0);
    EXPECT_NO_LEAKS(leaks);
}

/* Cancelling at each report stops the scan with the callback's value. */
TEST(MinMax, CancelAtEveryReport) {
    zt::Bitmap b(5, 6, Fmt(16, 2));
    b.randomize(4);
    zt::LeakCheck leaks;
    // k is the number of the report that gets refused with 5. The upper limit of 7 is one more
    // than the six rows of the bitmap.
    for (int32_t k = 1; k <= 7; ++k) {
        zt::StatusRecorder status(k, 5);
        int32_t lo, hi;
        int32_t r = V_IntGetMinMaxVal(b.get(), &lo, &hi);
        // Fewer than k calls means the refusal was not reached, so the scan ran to its end and
        // must succeed. Higher values of k would repeat the same run.
        if (status.calls() < k) {
            EXPECT_EQ(r, 1);
            break;
        }
        EXPECT_EQ(r, 5) << "report " << k;
        EXPECT_FALSE(status.callsAfterCancel());
    }
    EXPECT_NO_LEAKS(leaks);
}

/* Plain window histogram with the edge pixel repeated. */
std::vector<uint32_t> ReferenceWindow(const std::vector<std::vector<uint8_t>> &rows, int32_t x, int32_t before,
                                      int32_t after, int32_t width, int32_t channel, int32_t step) {
    std::vector<uint32_t> h(256, 0);
    for (const auto &row : rows) {
        // x is an index into the row, not a pixel number: with step 3 and channel 1, x = 25 is
        // pixel 8.
        int32_t pixel = (x - channel) / step;
        // The window is half open: before pixels to the left, the pixel itself and after - 1 to
        // the right. A row thus adds before + after counts.
        for (int32_t d = -before; d < after; ++d) {
            // Clamping repeats the edge pixel. For pixel 8 of 10 with before 1 and after 3 the
            // positions 7, 8, 9, 10 become 7, 8, 9, 9.
            int32_t p = std::min(std::max(pixel + d, 0), width - 1);
            h[row[static_cast<size_t>(p * step + channel)]] += 1;
        }
    }
    return h;
}

TEST(WindowHistogram, Histogram8EdgesAndReference) {
    const int32_t width = 10, step = 3;
    zt::Rng rng(9);
    std::vector<std::vector<uint8_t>> rows(3, std::vector<uint8_t>(width * step));
    for (auto &row : rows)
        for (auto &v : row) v = static_cast<uint8_t>(rng.range(0, 255));
    std::vector<const uint8_t *> ptrs;
    for (auto &row : rows) ptrs.push_back(row.data());

    /* First pixel with two before: counted three times per row. */
    std::vector<uint32_t> h(256, 0xDEAD);
    // x = 1 is channel 1 of pixel 0, and the offsets -2, -1 and 0 all clamp to that pixel. The
    // table was filled with 0xDEAD, so an exact 3 also shows that the call clears it first.
    GetHistogram8(ptrs.data(), 1, h.data(), 2, 1, 1, 0, width, 1, step);
    EXPECT_EQ(h[rows[0][1]], 3u);

    for (int32_t channel = 0; channel < 3; ++channel) {
        // Pixels 0 and 1 run over the left edge, 8 and 9 over the right one, and 4 keeps its
        // widest window, pixels 1 to 6, inside the row.
        for (int32_t pixel : {0, 1, 4, 8, 9}) {
            for (int32_t before = 0; before <= 3; ++before) {
                const int32_t after = 3;
                const int32_t x = pixel * step + channel;
                GetHistogram8(ptrs.data(), x, h.data(), before, after, 3, 0, width, channel, step);
                EXPECT_EQ(h, ReferenceWindow(rows, x, before, after, width, channel, step))
                    << "channel " << channel << " pixel " << pixel << " before " << before;
            }
        }
    }
}

TEST(WindowHistogram, Gray16TablesCountHighAndLowBytes) {
    const int32_t width = 6;
    /* Three components per pixel, channel 1: 16-bit words at bytes 2 + 6 k. */
    std::vector<uint16_t> words(static_cast<size_t>(width) * 3);
    // Both bytes grow by one per word, so neighbouring pixels differ in the high and in the low
    // byte: words[1] is 0x1335 and words[4] is 0x1638.
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x1234 + 0x0101 * i);
    const uint8_t *row = reinterpret_cast<const uint8_t *>(words.data());
    // One table per high byte, indexed by the low byte, with entry 256 holding the table's total.
    // The fill value 99 makes a table that was not cleared show up in the sums.
    std::vector<std::vector<uint32_t>> storage(256, std::vector<uint32_t>(257, 99));
    std::vector<uint32_t *> tables;
    for (auto &t : storage) tables.push_back(t.data());
    /* Window of pixel 0 with two before and two after: pixels 0, 0, 0, 1. */
    GetHistoGray16(&row, 2, tables.data(), 2, 2, 1, 0, width, 1, 3);
    const uint16_t p0 = words[1], p1 = words[4];
    EXPECT_EQ(storage[p0 >> 8][p0 & 0xFF], 3u);
    EXPECT_EQ(storage[p1 >> 8][p1 & 0xFF], 1u);
    // The total covers all words sharing p0's high byte. Here the high bytes are 0x13 and 0x16, so
    // the extra term is 0 and the total is 3.
    EXPECT_EQ(storage[p0 >> 8][256], 3u + ((p1 >> 8) == (p0 >> 8) ? 1u : 0u));
    uint64_t total = 0;
    for (auto &t : storage) total += t[256];
    // Two before plus two after make four counts. Summing entry 256 of all the tables also proves
    // that no 99 was left in any of them.
    EXPECT_EQ(total, 4u);
    /* The right edge repeats the last pixel. */
    GetHistoGray16(&row, (width - 1) * 6 + 2, tables.data(), 0, 3, 1, 0, width, 1, 3);
    // Pixel 5 starts at byte 30, so its channel 1 is at byte 32, which is word 16 with the value
    // 0x2244. Offsets 0, 1 and 2 all land on it.
    const uint16_t last = words[static_cast<size_t>(width - 1) * 3 + 1];
    EXPECT_EQ(storage[last >> 8][last & 0xFF], 3u);
}

}  // namespace
