/* Dispatcher over the exports on valid bitmaps of at most 64 x 64: the
   input picks the export, its parameters, the bitmap's format, size,
   pixels and region, a kernel allocation to fail and a progress report to
   cancel at. Whatever the result, nothing leaks, the status callback and
   the region are back, no byte after a row's pixels changed and the
   geometry is as it was (a successful region resize or hole removal
   replaces the region, a contour filter or skeleton the pixel format); a cancel is returned as the callback's value, a
   failed allocation is never reported as success and the combine refuses
   32-bit gray. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"
#include "zuzivozod/color.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/imgproc.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"

namespace {

/* Exports on plain arrays, each given arrays of the size its contract asks for. */
void PlainExports(FuzzedDataProvider &in) {
    // Twelve remainders, but 9 has no case of its own and runs the default group. Each case draws
    // its sizes before its indices, so the later draws can be bounded by the arrays just made.
    switch (in.ConsumeIntegral<uint8_t>() % 12) {
    case 0: {
        uint32_t counts[256] = {};
        // About nine counters in ten stay 0, so gaps at both ends of the histogram are common. An
        // exhausted input yields 0 for the first byte and leaves the rest of the counters empty.
        for (uint32_t &c : counts) c = in.ConsumeIntegral<uint8_t>() < 230 ? 0 : in.ConsumeIntegral<uint8_t>();
        const int32_t a = fz::EdgeValue(in, {0, 1, 128, 255, 256, -1, 1000});
        const int32_t b = fz::EdgeValue(in, {0, 1, 128, 255, 256, -1});
        (void)GetMax8(counts);
        (void)GetMin8(counts);
        (void)GetMaxFast8(counts, a);
        (void)GetMinFast8(counts, a, b, in.ConsumeBool());
        break;
    }
    case 1: {
        // 256 x 257 counters take about 257 KB, hence static storage instead of the stack. The
        // array outlives the call, so it has to be cleared for each input; counts of an earlier
        // one would otherwise make the run irreproducible.
        static uint32_t store[256][257];
        uint32_t *buckets[256];
        std::memset(store, 0, sizeof store);
        for (int i = 0; i < 256; ++i) buckets[i] = store[i];
        for (int n = in.ConsumeIntegralInRange<int>(0, 8); n > 0; --n) {
            const uint8_t hi = in.ConsumeIntegral<uint8_t>(), lo = in.ConsumeIntegral<uint8_t>();
            ++store[hi][lo];
            // The extra column 256 holds the row's total, so both counters must move together. A
            // sample 0x1234 raises store[0x12][0x34] and store[0x12][256].
            ++store[hi][256];
        }
        int32_t low = 0, high = 0;
        const int32_t candidate = fz::EdgeValue(in, {0, 1, 128, 255, 256, -1});
        // Replaces the 0 from above, so high also enters the calls with values outside 0 ... 255.
        // It is drawn again before each later group, since the calls get its address and may store
        // to it.
        high = fz::EdgeValue(in, {0, 1, 128, 255, 256, -1});
        (void)GetMax16(buckets, &low, &high);
        (void)GetMin16(buckets, &low, &high);
        high = fz::EdgeValue(in, {0, 1, 128, 255, 256, -1});
        (void)GetMaxFast16(buckets, candidate, &high, &low, in.ConsumeBool());
        high = fz::EdgeValue(in, {0, 1, 128, 255, 256, -1});
        (void)GetMinFast16(buckets, candidate, &high, &low, in.ConsumeBool());
        break;
    }
    case 2: {
        const int32_t pixels = in.ConsumeIntegralInRange<int32_t>(0, 70);
        // The spare element keeps data() pointing at real storage when pixels is 0.
        std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3 + 1);
        std::vector<int16_t> yuv(static_cast<size_t>(pixels) * 3 + 1);
        in.ConsumeData(rgb.data(), rgb.size());
        // The count is in samples and may stop inside the last pixel: 70 pixels give 208 to 210.
        // With 0 pixels it is -2 to 0, so zero and negative counts are passed too.
        const int32_t count = pixels * 3 + in.ConsumeIntegralInRange<int32_t>(-2, 0);
        RGB_YUV(rgb.data(), yuv.data(), count);
        // Flips bits in the converted samples, so the way back also meets triples that no RGB
        // input would have produced.
        for (int16_t &v : yuv) v = static_cast<int16_t>(v ^ in.ConsumeIntegral<int16_t>());
        YUV_RGB(rgb.data(), yuv.data(), count);
        break;
    }
    case 3: {
        // The mask size follows the documented length for the sigma.
        const double sigma = in.ConsumeIntegralInRange<int32_t>(-100, 4000) / 100.0;
        // Truncates, and falls to 0 for a sigma of zero or less. Sigma 1.5 gives 4 and a mask of 9
        // entries, sigma 40 gives 120 and 241, a negative sigma a single entry.
        const int32_t side = sigma > 0 ? static_cast<int32_t>(3 * sigma) : 0;
        std::vector<uint16_t> mask(static_cast<size_t>(2 * side + 1));
        (void)CreateMask(mask.data(), sigma);
        break;
    }
    case 4: {
        std::vector<uint32_t> table(in.ConsumeIntegralInRange<uint32_t>(1, 4096));
        const uint32_t n = static_cast<uint32_t>(table.size());
        // from and to are both valid indices with from not above to. The interval for
        // RemapInterval below is drawn up to n instead, so its end may lie one past the last entry
        // and the interval may be empty.
        const uint32_t from = in.ConsumeIntegralInRange<uint32_t>(0, n - 1),
                       to = in.ConsumeIntegralInRange<uint32_t>(from, n - 1);
        FillRange(table.data(), from, to, in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>());
        const int32_t first = in.ConsumeIntegralInRange<int32_t>(0, static_cast<int32_t>(n));
        const int32_t last = in.ConsumeIntegralInRange<int32_t>(first, static_cast<int32_t>(n));
        RemapInterval(first, last, in.ConsumeIntegral<int32_t>(), in.ConsumeIntegral<int32_t>(), table.data());
        break;
    }
    case 5: {
        std::vector<uint32_t> table(in.ConsumeIntegralInRange<uint32_t>(0, 4096) + 1);
        for (uint32_t &v : table) v = in.ConsumeIntegral<uint16_t>();
        // Half the runs convert the whole table, the others a prefix that may be empty. The length
        // never exceeds the storage, which has at least one entry.
        const uint32_t length = in.ConsumeBool()
                                    ? static_cast<uint32_t>(table.size())
                                    : in.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(table.size()));
        (void)ConvertToSignedLut(table.data(), length);
        break;
    }
    case 6: {
        StatusBlock record = {};
        (void)V_InitStatus(&record);
        (void)V_InitStatusStep(&record, fz::EdgeValue(in, {0, 1, 2, 100, 101, -1, 64}));
        // Stage values within 0 ... 100, in any order; the last stage
        // (100) puts the caller's callback back.
        for (int n = in.ConsumeIntegralInRange<int>(0, 20); n > 0; --n)
            (void)V_UpdateStatus(&record, in.ConsumeIntegralInRange<int32_t>(0, 99));
        (void)V_UpdateStatus(&record, 100);
        break;
    }
    case 7: {
        const int32_t n = in.ConsumeIntegralInRange<int32_t>(1, 16);
        // One byte per row is enough to give each ring slot a distinct, valid address. The centre
        // drawn below is always an index into the ring.
        std::vector<uint8_t> rows(static_cast<size_t>(n));
        std::vector<void *> ring(static_cast<size_t>(n)), ordered(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; ++i) ring[i] = &rows[i];
        const int32_t centre = in.ConsumeIntegralInRange<int32_t>(0, n - 1);
        if (in.ConsumeBool())
            (void)AsendScans(ring.data(), ordered.data(), n, centre);
        else
            (void)Dry_AsendScans(ring.data(), ordered.data(), n, centre);
        break;
    }
    case 8: {
        // Window histograms over rows of width pixels of step bytes; x is a
        // byte position in the row, the channel lies within a pixel.
        const bool wide = in.ConsumeBool();
        const int32_t width = in.ConsumeIntegralInRange<int32_t>(1, 64);
        const int32_t components = in.ConsumeBool() ? 3 : 1;
        // Bytes per pixel: 2 or 6 for 16-bit samples, otherwise 1, 3 or 4. The rows are width *
        // step bytes long, so 64 wide three-component pixels take 384 bytes and x runs from 0 to
        // 383.
        const int32_t step = wide ? 2 * components : (in.ConsumeBool() ? 1 : in.ConsumeIntegralInRange<int32_t>(3, 4));
        const int32_t rowCount = in.ConsumeIntegralInRange<int32_t>(1, 8);
        std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(rowCount));
        std::vector<const uint8_t *> pointers;
        for (auto &row : rows) {
            row.resize(static_cast<size_t>(width * step));
            in.ConsumeData(row.data(), row.size());
            pointers.push_back(row.data());
        }
        const int32_t x = in.ConsumeIntegralInRange<int32_t>(0, width * step - 1);
        const int32_t before = in.ConsumeIntegralInRange<int32_t>(0, 16),
                      after = in.ConsumeIntegralInRange<int32_t>(0, 16);
        if (wide) {
            static uint32_t store[256][257];
            uint32_t *tables[256];
            for (int i = 0; i < 256; ++i) tables[i] = store[i];
            // Here the channel counts samples and goes with components; in the 8-bit branch it
            // counts bytes and goes with step. Mixing the two would address past the pixel.
            const int32_t channel = in.ConsumeIntegralInRange<int32_t>(0, components - 1);
            GetHistoGray16(pointers.data(), x, tables, before, after, rowCount, 0, width, channel, components);
        } else {
            uint32_t histogram[256];
            const int32_t channel = in.ConsumeIntegralInRange<int32_t>(0, step - 1);
            GetHistogram8(pointers.data(), x, histogram, before, after, rowCount, 0, width, channel, step);
        }
        break;
    }
    case 10: {
        // Functional curves over an interval of a table of n entries.
        const int32_t n = in.ConsumeIntegralInRange<int32_t>(1, 4096);
        std::vector<int32_t> table(static_cast<size_t>(n));
        for (int32_t &v : table) v = in.ConsumeIntegralInRange<int32_t>(-n, n);
        // Covers both ends of the table, one step outside them and the mirrored negative
        // positions. last is drawn separately and may equal first or lie below it.
        const int32_t first = fz::EdgeValue(in, {0, 1, -1, -n, -n - 1, n - 1, n});
        const int32_t last = fz::EdgeValue(in, {0, 1, -1, n - 1, n, first});
        const int32_t factor = fz::EdgeValue(in, {0, 1, -1, 5, -5, 40, INT32_MAX, INT32_MIN});
        (void)V_IntGetFunctionalLookupTable(table.data(), n, first, last, factor, in.ConsumeIntegral<uint8_t>());
        break;
    }
    case 11: {
        // The spline through user points (x possibly outside the table).
        const int32_t sizes[] = {256, 4096, 65536, 1000, 0, -1};
        // For the sizes 0 and -1 the table still gets one entry, so the pointer is valid while n
        // is not a usable length.
        const int32_t n = sizes[in.ConsumeIntegral<uint8_t>() % 6];
        std::vector<int32_t> table(static_cast<size_t>(n > 0 ? n : 1));
        const int32_t count = in.ConsumeIntegralInRange<int32_t>(-1, 12);
        // Two records beyond the count: the copy below works on two ranges shifted by one record,
        // so it reaches index count, which must still be inside the array.
        std::vector<UserPoint> points(static_cast<size_t>(count > 0 ? count : 1) + 2);
        for (UserPoint &p : points)
            p = UserPoint{fz::EdgeValue(in, {0, 1, 255, 4095, 65535, -1, 256}),
                          fz::EdgeValue(in, {0, 255, -1000, 70000})};
        int32_t covered = 0;
        (void)V_IntGetUserLookUpTable(table.data(), n, points.data(), count, in.ConsumeBool() ? &covered : nullptr);
        (void)SortUserPnt(points.data(), 0, count);
        (void)DuplicatEdgePnt(points.data(), count);
        (void)CopyPntArray(points.data(), points.data() + 1, count);
        break;
    }
    default:
        (void)V_NoProcessingNeeded();
        (void)JNI_OnLoad(nullptr, nullptr);
        (void)VOXA_Load();
        break;
    }
}

}  // namespace

// Runs in a fixed order: draw the choices, build both bitmaps, record their state, make one call
// with the failure and the cancel armed, then compare. The early returns are clean because the
// Bitmap destructors free whatever was built.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::vector<fz::Export> &exports = fz::Exports();
    // Values from 240 up, one in sixteen, go to the plain array helpers. The others index the
    // export table by remainder, so the table must not exceed 240 entries if each export is to be
    // reachable.
    const uint8_t pick = in.ConsumeIntegral<uint8_t>();
    if (pick >= 240) {
        const fz::Snapshot before = fz::Snapshot::Take();
        {
            fz::StatusProbe probe(0, 0);
            PlainExports(in);
            probe.check("array helpers", 0);
        }
        // Stands outside the probe's scope on purpose: the probe's destructor puts the old
        // callback back, and comparing before that would report the probe itself as a change.
        fz::CheckRestored(before, "array helpers", 0);
        return 0;
    }
    const fz::Export &e = exports[pick % exports.size()];
    // 0 means no failure and is taken in 160 of 256 cases; otherwise one of the first 40
    // allocations is to fail. cancelAt below is drawn by the same odds.
    const int32_t failAt = in.ConsumeIntegral<uint8_t>() < 160 ? 0 : in.ConsumeIntegralInRange<int32_t>(1, 40);
    const bool sticky = in.ConsumeBool();
    const int32_t cancelAt = in.ConsumeIntegral<uint8_t>() < 160 ? 0 : in.ConsumeIntegralInRange<int32_t>(1, 140);
    const int32_t cancelValue = fz::EdgeValue(in, {0, -7, 2, -1, INT32_MIN});

    const fz::Shape shape = fz::ReadShape(in, 64);
    fz::Bitmap bitmap, second;
    // Taken before the first bitmap exists, so the difference two lines on is what that bitmap
    // alone owns: its pixels, tables and region. The last check needs that number without the
    // second bitmap's blocks.
    const int32_t blocksBefore = KrnDebugLiveBlocks();
    if (!bitmap.create(shape, in)) return 0;
    const int32_t bitmapBlocks = KrnDebugLiveBlocks() - blocksBefore;
    const fz::Shape otherShape = fz::ReadShape(in, 64);
    if (!second.create(otherShape, in)) return 0;

    BitmapHandle *b = bitmap.get();
    if (std::getenv("FZ_VERBOSE"))
        std::fprintf(stderr,
                     "export %s; bitmap %dx%d, %d bits, order %d, orientation %d, size %u, signed %d, bits %d...%d, "
                     "LUT %d, region %d; fail allocation %d%s, cancel at %d with %d\n",
                     e.name, shape.width, shape.height, shape.bits, shape.order, shape.orientation, shape.structSize,
                     shape.isSigned, shape.lowBit, shape.highBit, shape.lutLength, shape.regionKind, failAt,
                     sticky ? " (sticky)" : "", cancelAt, cancelValue);
    // Only StructSize bytes are copied because the descriptor was allocated with just that many,
    // 176 or 216. The copy is shallow, so pixels and regions are saved separately as vectors.
    BitmapHandle copy;
    std::memcpy(&copy, b, b->StructSize);
    const std::vector<uint32_t> region = bitmap.region(), secondRegion = second.region();
    const std::vector<uint8_t> secondPixels = second.pixels();
    BitmapHandle secondCopy;
    std::memcpy(&secondCopy, second.get(), second->StructSize);

    const fz::Snapshot before = fz::Snapshot::Take();
    int32_t result, attempted;
    bool cancelled;
    {
        fz::StatusProbe probe(cancelAt, cancelValue);
        // Armed only now, so that building the bitmaps cannot use up the failure, and switched off
        // right after the call so that the region reads in the checks are not hit by it.
        KrnDebugFailAllocation(failAt, sticky);
        result = e.call(b, second.get(), in);
        attempted = KrnDebugAllocationCount();
        KrnDebugFailAllocation(0, 0);
        probe.check(e.name, result, (e.traits & fz::kRestartsProgress) != 0);
        cancelled = probe.cancelled();
    }
    // A new format may bring or drop a palette: blocks are counted once the
    // bitmap is freed (at the end).
    const bool newPixels = result == 1 && (e.traits & fz::kChangesFormat);
    // The last argument leaves out the block count when the pixel format may have been replaced.
    // GDI objects and the callback are compared in either case.
    fz::CheckRestored(before, e.name, result, !newPixels);
    // A failure was due only if the call got that far: with failAt 5 and 3 attempts, nothing
    // failed and success is a proper result.
    const bool allocationFailed = failAt > 0 && attempted >= failAt;

    // Layout first: the pixel checks below read rows as the bitmaps were made.
    // A successful call of a format-changing export keeps only the dimensions.
    const bool reformatted = result == 1 && (e.traits & fz::kChangesFormat) &&
                             (b->BitsPerPixel != copy.BitsPerPixel || b->ColorOrder != copy.ColorOrder ||
                              b->BytesPerLine != copy.BytesPerLine || b->KrnDataSize != copy.KrnDataSize);
    FZ_CHECK(b->StructSize == copy.StructSize && b->Width == copy.Width && b->Height == copy.Height,
             "the bitmap's geometry changed", e.name, result);
    FZ_CHECK(reformatted || (b->BitsPerPixel == copy.BitsPerPixel && b->ColorOrder == copy.ColorOrder),
             "the bitmap's format changed", e.name, result);
    FZ_CHECK(b->Orientation == copy.Orientation, "the orientation was not restored", e.name, result);
    FZ_CHECK(reformatted || (b->BytesPerLine == copy.BytesPerLine && b->KrnDataSize == copy.KrnDataSize),
             "BytesPerLine changed", e.name, result);
    // Holds on every way out, cancels and failed allocations included, so each access an export
    // opens must be closed on its error paths too.
    FZ_CHECK(b->KrnAccessCount == copy.KrnAccessCount, "a bitmap access was not released", e.name, result);
    BitmapHandle *s2 = second.get();
    FZ_CHECK(s2->Width == secondCopy.Width && s2->Height == secondCopy.Height &&
                 s2->BitsPerPixel == secondCopy.BitsPerPixel && s2->Orientation == secondCopy.Orientation &&
                 s2->BytesPerLine == secondCopy.BytesPerLine && s2->KrnDataSize == secondCopy.KrnDataSize,
             "the combine source's layout changed", e.name, result);

    if (!(result == 1 && (e.traits & fz::kChangesRegion)))
        FZ_CHECK(bitmap.region() == region, "the region changed", e.name, result);
    FZ_CHECK(second.region() == secondRegion, "the second bitmap's region changed", e.name, result);
    // A view-perspective round trip re-stores whole rows, padding included.
    if (shape.orientation == 1 && !reformatted)
        FZ_CHECK(bitmap.guardsIntact(), "a byte after a row's pixels changed", e.name, result);
    if (otherShape.orientation == 1)
        FZ_CHECK(second.guardsIntact(), "a byte after a row of the combine source changed", e.name, result);
    // The second bitmap is only ever a combine source: its pixels never change.
    FZ_CHECK(second.pixels() == secondPixels, "the combine source changed", e.name, result);
    // When a cancel and a failed allocation meet in one run, either code may be the one returned,
    // so this check and the next both step aside.
    if (cancelled && !allocationFailed && (e.traits & fz::kProgress) && cancelValue != 1)
        FZ_CHECK(result == cancelValue, "a cancel was not returned as the callback's value", e.name, result);
    // Compares with the full kValidates mask: an export that carries only some of its bits is not
    // held to this rule.
    if (allocationFailed && !cancelled && (e.traits & fz::kValidates) == fz::kValidates)
        FZ_CHECK(result != 1, "a failed allocation was reported as success", e.name, result);
    // 32-bit gray is refused by the combine whichever path its flags pick.
    if (std::strncmp(e.name, "V_IntCombineBitmap", 18) == 0 && copy.ColorOrder == ZZV_ORDER_GRAY &&
        copy.BitsPerPixel == 32)
        FZ_CHECK(result == ZZV_ERR_GRAY32, "the combine took a 32-bit gray destination", e.name, result);
    if (result != 1 && result != 2 && (e.traits & fz::kValidates) == fz::kValidates) {
        // A HighBit of -1 stands for the top bit, so 16-bit pixels give 15. Both sides are
        // resolved this way, and a call that writes 15 where -1 stood still passes.
        const int32_t high = copy.HighBit == -1 ? copy.BitsPerPixel - 1 : copy.HighBit;
        const int32_t highNow = b->HighBit == -1 ? b->BitsPerPixel - 1 : b->HighBit;
        FZ_CHECK(b->LowBit == copy.LowBit && highNow == high, "a failed call changed LowBit/HighBit", e.name, result);
        FZ_CHECK((b->Flags & ZZV_FLAG_SIGNED) == (copy.Flags & ZZV_FLAG_SIGNED), "a failed call changed the signedness",
                 e.name, result);
    }
    if (newPixels) {
        // before.blocks was taken with both bitmaps alive. If the first owned 3 of 5 blocks,
        // exactly 2 must remain once it is freed, whatever blocks the new format added or dropped.
        bitmap.reset();
        FZ_CHECK(KrnDebugLiveBlocks() == before.blocks - bitmapBlocks, "a kernel block leaked (new pixels)", e.name,
                 result);
    }
    return 0;
}
