/*
 * Supplies reference results and failure checks for tests of functions that filter a bitmap in
 * place. ClampedWindowReference computes a window filter from plain samples, with FieldOf saying
 * which bits of a sample take part, and ExpectSamples reports where a result departs from it. Two
 * sweeps rerun a function on freshly made bitmaps: one cancels it at each status report in turn
 * and expects finished rows followed by untouched ones, the other makes allocations fail and
 * expects the bitmap as it was.
 */
#include "zzv_kit.h"

#include <algorithm>

namespace zt {

namespace {

/* Number of window positions lo ... hi whose clamp into 0 ... n - 1 is c. */
int64_t Hits(int64_t lo, int64_t hi, int32_t c, int32_t n) {
    // With a single pixel, index 0 is both edges and takes the whole window, so this case must
    // come before the two edge cases.
    if (n == 1) return hi - lo + 1;
    // The first pixel takes every position at or below 0: a window from -3 to 3 hits it 4 times.
    if (c == 0) return std::max<int64_t>(0, std::min<int64_t>(hi, 0) - lo + 1);
    // The last pixel takes every position from n - 1 up: with n = 10, a window from 7 to 12 hits
    // pixel 9 for 9, 10, 11 and 12.
    if (c == n - 1) return std::max<int64_t>(0, hi - std::max<int64_t>(lo, n - 1) + 1);
    return lo <= c && c <= hi ? 1 : 0;
}

// Returns nothing because the ASSERT macros leave the function with a plain return; the row count
// travels through lastDone, which the caller must set to 0 first.
void CancelSweep(
    const std::function<Bitmap()> &make, const std::function<int32_t(BitmapHandle *)> &run,
    const std::function<std::vector<int32_t>(const std::vector<int32_t> &, const std::vector<uint8_t> &)> &reference,
    int32_t cancelValue, int32_t *lastDone) {
    Bitmap probe = make();
    const auto src = probe.read();
    const auto filtered = reference(src, probe.regionMask());
    const int32_t h = probe.height();
    const size_t row = src.size() / static_cast<size_t>(h);
    int32_t reports;
    {
        // An undisturbed run counts the reports, which gives the number of points to cancel at.
        StatusRecorder count;
        ASSERT_EQ(run(probe.get()), 1);
        reports = count.calls();
    }
    ASSERT_GT(reports, 1);
    // The last report is included: cancelling there must still return cancelValue.
    for (int32_t k = 1; k <= reports; ++k) {
        Bitmap b = make();
        // Created after the bitmap, so the bitmap's own memory, still held at the check, does not
        // count as a leak.
        LeakCheck leaks;
        int32_t result;
        {
            StatusRecorder cancel(k, cancelValue);
            result = run(b.get());
            EXPECT_FALSE(cancel.callsAfterCancel());
        }
        EXPECT_EQ(result, cancelValue) << "report " << k;
        EXPECT_NO_LEAKS(leaks);
        /* A prefix of rows is filtered, the rest is untouched. */
        const auto got = b.read();
        int32_t done = 0;
        // A row that the filter leaves unchanged equals both images and counts as done, which does
        // no harm to the comparison of the remaining rows.
        while (done < h &&
               std::equal(got.begin() + done * row, got.begin() + (done + 1) * row, filtered.begin() + done * row))
            ++done;
        EXPECT_TRUE(std::equal(got.begin() + done * row, got.end(), src.begin() + done * row)) << "report " << k;
        // A later cancellation may not leave fewer finished rows than an earlier one did.
        EXPECT_GE(done, *lastDone);
        *lastDone = done;
    }
}

}  // namespace

const std::vector<WorkingFormat> &WorkingFormats() {
    // Built once and kept for the whole run, so the returned reference stays valid. Formats with a
    // narrower bit range keep the full top value, so their samples also carry bits outside the
    // field.
    static const std::vector<WorkingFormat> formats = {
        {"gray8", Fmt(8, 2), 255, 1},
        {"gray8-palette", Fmt(8, 1), 255, 1},
        {"gray12", Fmt(12, 2), 4095, 1},
        {"gray12-bits2to9", Fmt(12, 2).withRange(2, 9), 4095, 1},
        {"gray16", Fmt(16, 2), 65535, 1},
        {"gray16-bits0to11", Fmt(16, 2).withRange(0, 11), 65535, 1},
        {"bgr24", Fmt(24, 1), 255, 3},
        {"rgb24", Fmt(24, 0), 255, 3},
        {"bgr32", Fmt(32, 1), 255, 3},
        {"bgr48", Fmt(48, 1), 65535, 3},
        {"bgr64", Fmt(64, 1), 65535, 3},
        {"gray16-176", Fmt(16, 2).withStructSize(176), 65535, 1},
        {"bgr24-176", Fmt(24, 1).withStructSize(176), 255, 3},
    };
    return formats;
}

Field FieldOf(const Format &f) {
    Field d;
    d.widened = f.order == 2 && f.bits == 8;
    if (f.order == 2 && (f.bits == 12 || f.bits == 16)) {
        // A negative highBit stands for the top bit of the depth. Bits 2 to 9 give low 2 and mask
        // 0xFF. Formats that skip this branch keep the defaults of Field.
        int32_t high = f.highBit < 0 ? f.bits - 1 : f.highBit;
        d.low = f.lowBit;
        d.mask = (1u << (high - f.lowBit + 1)) - 1;
    }
    return d;
}

std::vector<int32_t> RandomSamples(size_t count, int32_t top, uint32_t seed) {
    Rng rng(seed);
    std::vector<int32_t> s(count);
    for (auto &v : s) v = rng.range(0, top);
    return s;
}

void ExpectSamples(const std::vector<int32_t> &got, const std::vector<int32_t> &want, int32_t comps, int32_t used,
                   int32_t w, const char *what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        // Components past the used ones are skipped, such as the fourth of a 32-bit pixel.
        if (static_cast<int32_t>(i % comps) >= used) continue;
        if (got[i] != want[i]) {
            const size_t p = i / comps;
            ADD_FAILURE() << what << ": pixel (" << p % w << ", " << p / w << ") component " << i % comps << " is "
                          << got[i] << ", expected " << want[i];
            // Stops at the first difference, so one wrong filter does not flood the log.
            return;
        }
    }
}

std::vector<int32_t> ClampedWindowReference(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps,
                                            int32_t used, const Field &field, const std::vector<uint8_t> &mask,
                                            uint32_t n, WindowFold &fold) {
    std::vector<int32_t> out = src;
    // An even window has its extra position after the pixel: n = 4 reaches 1 back and 2 ahead, n =
    // 3 one each way. n must be at least 1, since n - 1 is unsigned and would wrap.
    const int64_t before = (n - 1) / 2, after = n / 2;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            if (!mask[static_cast<size_t>(y) * w + x]) continue;
            // Only real pixels are visited, and Hits supplies the weight of the positions clamped
            // onto each. A window far larger than the image thus costs no more than the image, and
            // the weights still add up to n in each direction.
            const int32_t r0 = static_cast<int32_t>(std::max<int64_t>(0, y - before));
            const int32_t r1 = static_cast<int32_t>(std::min<int64_t>(h - 1, y + after));
            const int32_t c0 = static_cast<int32_t>(std::max<int64_t>(0, x - before));
            const int32_t c1 = static_cast<int32_t>(std::min<int64_t>(w - 1, x + after));
            for (int32_t k = 0; k < used; ++k) {
                fold.start();
                for (int32_t r = r0; r <= r1; ++r) {
                    const uint64_t wr = static_cast<uint64_t>(Hits(y - before, y + after, r, h));
                    for (int32_t c = c0; c <= c1; ++c) {
                        const uint64_t wc = static_cast<uint64_t>(Hits(x - before, x + after, c, w));
                        // Reads from src rather than out, so pixels already filtered do not feed
                        // into later windows.
                        const uint32_t v = static_cast<uint32_t>(src[(static_cast<size_t>(r) * w + c) * comps + k]);
                        fold.add((v >> field.low) & field.mask, wr * wc);
                    }
                }
                int32_t &o = out[(static_cast<size_t>(y) * w + x) * comps + k];
                // Only the field is replaced and the other bits of the sample stay. fold.result()
                // must fit the mask, or it would spill into them.
                o = static_cast<int32_t>((static_cast<uint32_t>(o) & ~(field.mask << field.low)) |
                                         (fold.result() << field.low));
            }
        }
    }
    return out;
}

void ExpectEveryAllocationFailureRestores(const Format &format, bool region, bool comparePixels,
                                          const std::function<int32_t(BitmapHandle *)> &run) {
    Bitmap b;
    std::vector<int32_t> before;
    auto setup = [&] {
        // Each attempt gets a new bitmap with the same seed, so the damage of one failure cannot
        // hide in the next.
        b = Bitmap(11, 8, format);
        b.randomize(21);
        if (region) b.setRegionEllipse(1, 1, 10, 8);
        before = b.read();
    };
    LeakCheck leaks;
    const int32_t points = SweepAllocations(
        setup, [&] { return run(b.get()); },
        [&](int32_t result, int32_t k) {
            EXPECT_EQ(result, -1) << "allocation " << k;
            // Having a region or not, and the sign flag, must be as before the failed call; the
            // pixels are compared only if the caller asks for it.
            EXPECT_EQ(DisBitmapHasRgn(b.get()) != 0, region) << "allocation " << k;
            EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, format.isSigned ? ZZV_FLAG_SIGNED : 0u) << "allocation " << k;
            if (comparePixels) EXPECT_EQ(b.read(), before) << "allocation " << k;
        });
    EXPECT_GT(points, 2);
    // The leak count was taken while b was empty, so its storage has to go before the counts are
    // compared.
    b = Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

int32_t ExpectCancelLeavesFilteredPrefix(
    const std::function<Bitmap()> &make, const std::function<int32_t(BitmapHandle *)> &run,
    const std::function<std::vector<int32_t>(const std::vector<int32_t> &, const std::vector<uint8_t> &)> &reference,
    int32_t cancelValue) {
    // Stays at 0 if the sweep ends before its first cancelled run; otherwise it is the row count
    // of the last one, which callers can use to see that progress was made.
    int32_t lastDone = 0;
    CancelSweep(make, run, reference, cancelValue, &lastDone);
    return lastDone;
}

}  // namespace zt
