/* Bad-input matrix: every exported worker given null pointers, wrong
   structure sizes, unallocated or unsupported bitmaps, parameters just
   outside their ends and descriptors whose geometry does not match their
   pixels. Each returns its documented code and changes nothing. */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zuzivozod/combine.h"
#include "zuzivozod/effects.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/objects.h"
#include "zuzivozod/points.h"
#include "zuzivozod/regions.h"
#include "zuzivozod/window_effects.h"
#include "zzv_test.h"

namespace {

// Runs a table of exported workers against one spoiled condition at a time and compares the answer
// with a stored code. Each row wraps a worker with otherwise usable arguments, so the bitmap is
// the only thing left to refuse. The tests share a rhythm: build and fill a bitmap, take a
// snapshot, spoil the descriptor, open a leak check, call, put the descriptor back, then compare.
// The restore has to come before the comparison, because the snapshot is read through that same
// bitmap. Parameters, object extraction and the list operations have case tables of their own,
// driven by similar loops.
struct Export {
    const char *name;
    // Only the bitmap is passed in, so a row must supply every other argument itself. Rows without
    // captures convert to this plain function pointer; a lambda that captured something would not
    // compile here.
    int32_t (*call)(BitmapHandle *bitmap);
    int32_t nullCode;            /* null descriptor */
    int32_t noPixelsCode;        /* Flags 0x1 clear */
    // Rows that leave this out expect success, 1, on the older layout. The user filter row is the
    // one that overrides it, with -789.
    int32_t olderLayoutCode = 1; /* a 176-byte descriptor */
};

// The count handed over equals the vector's length. If the two are changed separately, the worker
// is told of bins that do not exist.
int32_t Histogram(BitmapHandle *b) {
    std::vector<uint64_t> bins(65536);
    return V_IntGetBitmapHistogram(b, bins.data(), 65536, 0, 0, 100);
}
int32_t MinMax(BitmapHandle *b) {
    int32_t lo, hi;
    return V_IntGetMinMaxVal(b, &lo, &hi);
}
// Seventeen 32-bit words laid out as a kernel record: word 0 is its size (36), words 1 and 2 its
// dimensions (3 x 3), word 5 the divisor (9), and the nine ones from word 8 on are the cells. The
// parameter cases below copy this array and spoil words 0, 1, 2 and 5 by index, so the order must
// stay.
const int32_t kUserKernel[] = {36, 3, 3, 1, 1, 9, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
int32_t UserFilter(BitmapHandle *b) {
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(kUserKernel));
}
// The table has 65536 entries but only 256 are announced. Masking keeps each value within 0 to
// 255: entry 200 holds 200, so the announced part maps every value to itself, and entry 300 holds
// 44.
int32_t Remap(BitmapHandle *b) {
    std::vector<uint32_t> table(65536);
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = i & 0xFF;
    return V_IntRemapBitmapIntensity(b, table.data(), 256, 0, 0, 100);
}

int32_t Levels(BitmapHandle *b) {
    // 84 is the byte size of the whole record: one size word plus four groups of five 32-bit
    // words, 4 + 4 x 20. Only the first group departs from the neutral 0, 255, 0, 255, 100, and
    // the master flag selects it.
    const LevelSet set{84, {10, 240, 5, 250, 120}, {0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}, {0, 255, 0, 255, 100}};
    return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER);
}
// No level set is passed, which this mode allows. Mode 6 without a set is refused with -13 in the
// parameter table.
int32_t AutoLevels(BitmapHandle *b) {
    return V_IntAutoColorLevelBitmap(b, nullptr, 100, 100, ZZV_AUTO_LEVEL_LUMINANCE);
}
// The arguments after the bitmaps are source low bit, source high bit, destination low bit and
// destination depth. A high bit of -1 is accepted here, while a low bit of -1 is refused in the
// parameter table.
int32_t Shift(BitmapHandle *b) {
    BitmapHandle d{};
    const int32_t r = V_IntShiftBitmapData(&d, b, 0, -1, 0, 8);
    // The zeroed destination has the allocated flag clear, so it is freed only when the worker
    // really gave it pixels. Without this the leak check would fail for the rows that succeed.
    if (d.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&d);
    return r;
}
// Offers four planes whatever the colour space, so a space that fills fewer leaves the rest
// zeroed. The announced plane size is the current 216 bytes even when the source uses the older
// layout.
int32_t Separate(BitmapHandle *b, uint32_t space) {
    BitmapHandle planes[4] = {};
    BitmapHandle *p[4] = {&planes[0], &planes[1], &planes[2], &planes[3]};
    const int32_t r = V_IntColorSeparateBitmap(b, p, 216, space);
    // Looks at the flag of each plane, not at the return code, so planes allocated before a later
    // failure are released as well.
    for (BitmapHandle &plane : planes)
        if (plane.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&plane);
    return r;
}
LightParams LightOf(uint32_t flags) {
    // Static because the returned parameters keep a pointer to it; an ordinary local array would
    // be gone by the time the worker reads the curve. Two points are enough, while one is refused
    // in the parameter table.
    static const int32_t curve[2] = {1000, 20000};
    LightParams p{};
    p.Period = 200, p.Strength1 = 50, p.Curve = curve, p.CurveCount = 2, p.LightFlags = flags;
    return p;
}
// Picks the entry point from the flags, testing free-hand before trigonometric and sending all
// other values to the linear worker. A case that passes a bad flag combination therefore still
// needs the right family bit to reach the worker it names.
int32_t Light(BitmapHandle *b, uint32_t flags) {
    LightParams p = LightOf(flags);
    if (flags & ZZV_LIGHT_FREEHAND) return V_FreeHandLightBitmap(b, &p);
    if (flags & ZZV_LIGHT_TRIG) return V_TrigLightBitmap(b, &p);
    return V_LinearLightBitmap(b, &p);
}
// The three targets rise in order, 10, 100, 200, and stay within an 8-bit range, so the light
// control row is valid apart from its bitmap. The parameter cases reuse them and spoil one
// argument at a time.
const int32_t kLower[3] = {10, 10, 10}, kAverage[3] = {100, 100, 100}, kUpper[3] = {200, 200, 200};

// The numbers after the call are the codes for a null descriptor, for pixels marked unallocated
// and, where given, for the 176-byte layout. Some tests pick rows by comparing the name text, so
// renaming combine, histogram, remap, minmax, gaussian or unsharp silently changes which checks
// apply to them. A new worker added here joins every test that loops over this table.
const Export kExports[] = {
    {"average", [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 3); }, -2, -2},
    {"maximum", [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 3); }, -2, -2},
    {"minimum", [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 3); }, -2, -2},
    {"gaussian", [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 2); }, -2, -2},
    {"unsharp", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 1, 1); }, -2, -2},
    {"histogram", Histogram, -2, -2},
    {"minmax", MinMax, -2, -2},
    {"remap", Remap, -2, -2},
    {"invert", [](BitmapHandle *b) { return V_IntInvertBitmap(b); }, -2, -2},
    {"intensity", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, 100); }, -2, -2},
    {"multiply", [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 150); }, -2, -2},
    {"combine", [](BitmapHandle *b) { return V_IntCombineBitmap(b, 0, 0, 4, 4, b, 0, 0, 0x300); }, -814, -144},
    {"gamma", [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 150, 0); }, -2, -2},
    {"bci", [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 200, 100, -50, 0); }, -2, -2},
    {"detect", [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 20, 200, 0, 0, 0); }, -2, -2},
    {"levels", Levels, -2, -2},
    {"auto levels", AutoLevels, -2, -2},
    {"shift", Shift, -2, -2},
    {"object info",
     [](BitmapHandle *b) {
         // Only the first output is requested; the other pointers are null, which this worker
         // accepts, since the older-layout test expects 1 from this row.
         int32_t x;
         return V_IntGetObjectInfo(b, &x, nullptr, nullptr, nullptr, 0);
     },
     -2, -2},
    {"grayscale", [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, 299, 587, 114); }, -2, -2},
    {"noise", [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 100, 0); }, -2, -2},
    {"separate", [](BitmapHandle *b) { return Separate(b, 7); }, -2, -2},
    {"separate display", [](BitmapHandle *b) { return Separate(b, 1); }, -2, -2},
    {"free-hand light", [](BitmapHandle *b) { return Light(b, 0x4040); }, -2, -2},
    {"linear light", [](BitmapHandle *b) { return Light(b, 0x1001); }, -2, -2},
    {"trig light", [](BitmapHandle *b) { return Light(b, 0x2050); }, -2, -2},
    {"light control", [](BitmapHandle *b) { return V_IntLightControlBitmap(b, kLower, kAverage, kUpper, 1); }, -2, -2},
    {"user filter", UserFilter, -2, -2, -789},
    {"motion blur", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 3000, 0); }, -2, -2},
    {"motion blur axis", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 9000, 1); }, -2, -2},
    {"adaptive contrast", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 3, 200, 1); }, -2, -2},
    {"edge effect", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 1); }, -2, -2},
    {"edge detector", [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 10, 259); }, -2, -2},
    {"dry", [](BitmapHandle *b) { return V_IntDryBitmap(b, 3, 0, 100); }, -2, -2},
};

// Returned by value, so a test can alter its own copy, for example its guard bytes or structure
// size, without affecting the others.
zt::Format Gray8() { return zt::Format{}; }

// Holds its own copies of the pixel bytes and the region mask, so later changes to the bitmap do
// not reach it. Descriptor fields are not part of it: a test that cares about them must compare
// them separately.
struct Snapshot {
    std::vector<uint8_t> raw, region;
    // Take it only while the descriptor is truthful, before spoiling and again after restoring,
    // since both parts are read through the bitmap.
    static Snapshot Of(const zt::Bitmap &b) { return {b.raw(), b.regionMask()}; }
    bool operator==(const Snapshot &o) const { return raw == o.raw && region == o.region; }
};

TEST(BadInput, NullDescriptor) {
    for (const Export &e : kExports) {
        // Opened anew for each row, so a leak is reported against the worker that caused it and
        // does not carry over to the next.
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(nullptr), e.nullCode) << e.name;
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(BadInput, StructureSizes) {
    // Brackets both accepted sizes by one on each side, 175 and 177 around 176, 215 and 217 around
    // 216, and adds the extremes 0, 1 and all bits set. The accepted sizes themselves are left out
    // because they would not give -789.
    for (uint32_t size : {0u, 1u, 175u, 177u, 215u, 217u, 0xFFFFFFFFu}) {
        for (const Export &e : kExports) {
            zt::Bitmap b(8, 6, Gray8());
            b.randomize(3);
            const Snapshot before = Snapshot::Of(b);
            // Only the label changes; the descriptor in memory keeps its full size. A worker that
            // ignored the field would carry on and succeed, which the expected code would expose.
            b->StructSize = size;
            zt::LeakCheck leaks;
            EXPECT_EQ(e.call(b.get()), -789) << e.name << " StructSize " << size;
            // Put back before the snapshot and before the bitmap is destroyed, so neither of them
            // works from the false size.
            b->StructSize = 216;
            EXPECT_NO_LEAKS(leaks);
            EXPECT_TRUE(Snapshot::Of(b) == before) << e.name;
        }
    }
}

TEST(BadInput, OlderLayoutIsAccepted) {
    for (const Export &e : kExports) {
        zt::Format f = Gray8();
        // Set in the format, so the bitmap is built with this size from the start, unlike the size
        // test above, which overwrites the field afterwards.
        f.structSize = 176;
        zt::Bitmap b(8, 6, f);
        b.randomize(4);
        zt::LeakCheck leaks;
        // Pixels are not compared here, because the rows that succeed are free to change them.
        EXPECT_EQ(e.call(b.get()), e.olderLayoutCode) << e.name;
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(BadInput, UnallocatedPixels) {
    for (const Export &e : kExports) {
        zt::Bitmap b(8, 6, Gray8());
        b.randomize(5);
        const Snapshot before = Snapshot::Of(b);
        // Clears the flag alone. The storage is still there, which is why the pixels can be
        // compared once the flag is set again.
        b->Flags &= ~ZZV_FLAG_ALLOCATED;
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(b.get()), e.noPixelsCode) << e.name;
        b->Flags |= ZZV_FLAG_ALLOCATED;
        EXPECT_NO_LEAKS(leaks);
        EXPECT_TRUE(Snapshot::Of(b) == before) << e.name;
    }
}

TEST(BadInput, GrayThirtyTwoBits) {
    for (const Export &e : kExports) {
        // Matched by name against the table. A worker added to the table is expected to give -1364
        // below unless it is listed here too.
        if (std::string(e.name) == "combine" || std::string(e.name) == "histogram" || std::string(e.name) == "remap" ||
            std::string(e.name) == "minmax")
            continue;  // these answer 32-bit data by their own rules
        zt::Format f;
        f.bits = 32;
        f.order = 1;
        zt::Bitmap b(5, 4, f);
        b.randomize(6);
        // The bitmap is built and filled as 32-bit data with order 1 and only then relabelled as
        // gray, so the storage stays that of an ordinary 32-bit bitmap.
        b->ColorOrder = ZZV_ORDER_GRAY;
        const Snapshot before = Snapshot::Of(b);
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(b.get()), -1364) << e.name;
        // The label goes back to the value the bitmap was built with, ahead of the comparison.
        b->ColorOrder = 1;
        EXPECT_NO_LEAKS(leaks);
        EXPECT_TRUE(Snapshot::Of(b) == before) << e.name;
    }
}

/* Geometry that does not match the pixel storage: refused before any row is
   touched, never read or written past the pixels. */
TEST(BadInput, DescriptorGeometryBeyondItsPixels) {
    struct Lie {
        const char *what;
        // Takes the descriptor alone, so a case can falsify its fields but not the pixel storage.
        // The loop below restores exactly four fields; a case that alters another one needs a
        // matching restore there.
        void (*apply)(BitmapHandle *);
    };
    // The sizes are chosen around 32-bit arithmetic. 0x10001 squared is 0x100020001, whose low 32
    // bits are only 0x20001 (131073), so a product taken in 32 bits would look small and harmless.
    // The most negative depth has no positive counterpart in 32 bits, so negating it or taking its
    // absolute value overflows.
    const Lie lies[] = {
        {"huge width", [](BitmapHandle *b) { b->Width = 0x7FFFFFF0; }},
        {"huge height", [](BitmapHandle *b) { b->Height = 0x40000000; }},
        {"width x height overflows", [](BitmapHandle *b) { b->Width = b->Height = 0x10001; }},
        {"negative width", [](BitmapHandle *b) { b->Width = -5; }},
        {"short rows", [](BitmapHandle *b) { b->BytesPerLine = 1; }},
        {"negative BytesPerLine", [](BitmapHandle *b) { b->BytesPerLine = -64; }},
        {"unsupported depth", [](BitmapHandle *b) { b->BitsPerPixel = 3; }},
        {"depth beyond storage", [](BitmapHandle *b) { b->BitsPerPixel = 64; }},
        {"most negative depth", [](BitmapHandle *b) { b->BitsPerPixel = INT32_MIN; }},
    };
    for (const Lie &lie : lies) {
        for (const Export &e : kExports) {
            zt::Format f = Gray8();
            // Guard bytes let the test notice writes that land outside the pixels, which the pixel
            // comparison alone could miss.
            f.guardBytes = 8;
            zt::Bitmap b(9, 7, f);
            b.randomize(8);
            const Snapshot before = Snapshot::Of(b);
            // A full copy of the descriptor taken before it is falsified. It serves both for
            // restoring the geometry and for judging the fields the worker should have left alone.
            const BitmapHandle saved = *b.get();
            lie.apply(b.get());
            zt::LeakCheck leaks;
            SCOPED_TRACE(std::string(e.name) + ": " + lie.what);
            const int32_t r = e.call(b.get());
            // Copied before the restore below, so the later field checks see what the worker left
            // behind and not what the test put back.
            const BitmapHandle after = *b.get();
            // Put the true geometry back before looking at the pixels.
            b->Width = saved.Width;
            b->Height = saved.Height;
            b->BytesPerLine = saved.BytesPerLine;
            b->BitsPerPixel = saved.BitsPerPixel;
            // Only the sign is checked, because the workers do not share one code for all of these
            // geometries. A return of 0 would fail as well.
            EXPECT_LT(r, 0) << e.name << ": " << lie.what;
            EXPECT_NO_LEAKS(leaks);
            EXPECT_TRUE(Snapshot::Of(b) == before) << e.name << ": " << lie.what;
            EXPECT_TRUE(b.guardsIntact()) << e.name << ": " << lie.what;
            /* The rest of the descriptor as it was: HighBit -1 is not
               resolved against a depth that was refused. */
            EXPECT_EQ(after.HighBit, saved.HighBit) << e.name << ": " << lie.what;
            EXPECT_EQ(after.LowBit, saved.LowBit) << e.name << ": " << lie.what;
            EXPECT_EQ(after.Orientation, saved.Orientation) << e.name << ": " << lie.what;
            EXPECT_EQ(after.Flags, saved.Flags) << e.name << ": " << lie.what;
        }
    }
}

/* An orientation outside 1 ... 8: a worker that must turn the bitmap refuses
   it untouched; none leaves the field or, when refusing, the pixels changed. */
TEST(BadInput, UnknownOrientations) {
    // The nearest value beyond each end of the valid range, 0 and 9, then a plain negative and the
    // most negative number.
    for (int32_t orientation : {0, 9, -1, INT32_MIN}) {
        for (const Export &e : kExports) {
            zt::Bitmap b(8, 6, Gray8());
            b.randomize(10);
            const Snapshot before = Snapshot::Of(b);
            b->Orientation = orientation;
            zt::LeakCheck leaks;
            const int32_t r = e.call(b.get());
            // Has to come before the next line, which overwrites the field with 1 and would hide a
            // change made by the worker.
            EXPECT_EQ(b->Orientation, orientation) << e.name << " " << orientation;
            b->Orientation = 1;
            EXPECT_NO_LEAKS(leaks);
            // These two are required to refuse. For the other rows either success or refusal is
            // accepted, as long as the field and, on refusal, the pixels are unchanged.
            if (std::string(e.name) == "gaussian" || std::string(e.name) == "unsharp")
                EXPECT_EQ(r, -13) << e.name << " " << orientation;
            // A worker that returned 1 has done its job and may have changed the pixels, so the
            // comparison applies to refusals only. The code is printed to show which refusal it
            // was.
            if (r != 1) EXPECT_TRUE(Snapshot::Of(b) == before) << e.name << " " << orientation << ": " << r;
        }
    }
}

/* Width/Height relabelled smaller than the region the bitmap holds: a
   region taken off and put back, or rebuilt in another orientation, would
   be clipped away; the call is refused instead and the region stays. */
TEST(BadInput, RegionBeyondTheClaimedGeometryStays) {
    struct Case {
        const char *name;
        int32_t orientation; /* claimed */
        // Builds the bitmap with signed pixels, so that the two signed cases start from data that
        // would have to be converted.
        bool isSigned;
        int32_t (*call)(BitmapHandle *);
    } cases[] = {
        {"signed to unsigned", 1, true, [](BitmapHandle *b) { return V_IntConvertBitmapSignedToUnsigned(b, 0, 0); }},
        {"maximum on signed", 1, true, [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 3); }},
        {"gaussian turned", 8, false, [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 2); }},
        {"unsharp turned", 8, false, [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 1, 1); }},
        {"combine onto itself", 1, false,
         [](BitmapHandle *b) { return V_IntCombineBitmap(b, 0, 0, 2, 2, b, 0, 0, 0x320); }},
        {"combine without progress", 1, false,
         [](BitmapHandle *b) { return V_IntCombineBitmapNoInc(b, 0, 0, 2, 2, b, 0, 0, 0x320); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Format f = Gray8();
        // All the cases use 16-bit pixels; only signedness, the claimed orientation and the call
        // differ between them.
        f.bits = 16;
        f.isSigned = c.isSigned;
        zt::Bitmap b(10, 6, f);
        b.randomize(3);
        // The region starts at column 5 and row 2. Once the bitmap claims to be 2 x 2, its columns
        // and rows end at 1, so the whole region lies outside, and a region clipped to the claimed
        // size would come back empty.
        b.setRegionRect(5, 2, 9, 5);
        const std::vector<uint8_t> mask = b.regionMask();
        const BitmapHandle saved = *b.get();
        // The claim is smaller than the storage, so no pixel access is out of bounds; the region
        // is the only thing at risk here.
        b->Width = 2;
        b->Height = 2;
        b->Orientation = c.orientation;
        zt::LeakCheck leaks;
        // Any answer but success will do, since the workers refuse this in different ways.
        EXPECT_NE(c.call(b.get()), 1);
        EXPECT_NO_LEAKS(leaks);
        b->Width = saved.Width;
        b->Height = saved.Height;
        b->Orientation = saved.Orientation;
        // Compared after the true geometry is back, because the mask has to be read at the size it
        // was recorded with.
        EXPECT_EQ(b.regionMask(), mask);
        // Catches a signed-to-unsigned step that relabelled the pixels and was then abandoned. The
        // pixel bytes themselves are not compared in this test.
        EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, saved.Flags & ZZV_FLAG_SIGNED);
    }
}

TEST(BadInput, ParametersJustOutsideTheirEnds) {
    struct Param {
        const char *what;
        int32_t (*call)(BitmapHandle *);
        // Mostly -13 for a value out of range, with -789 for a wrong record size, -814 for some
        // null records and -11 for the edge detector threshold. The worker decides which, so copy
        // the code from the worker's own rules and not from a neighbouring row.
        int32_t expected;
    };
    // Each row spoils one argument and keeps the rest valid, so the code can only come from that
    // argument. Where a limit follows from the 8-bit pixels, the value is the first one past it:
    // 256 against a top of 255, or bit 8 against a top bit of 7.
    const Param params[] = {
        {"average N 0", [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 0); }, -13},
        {"maximum N 0", [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 0); }, -13},
        {"minimum N 0", [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 0); }, -13},
        {"gaussian radius 0", [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 0); }, -13},
        {"unsharp radius 0", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 0, 0, 1, 1); }, -13},
        {"unsharp amount -1", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, -1, 2, 0, 1, 1); }, -13},
        {"unsharp colour mode 0", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 0, 1); }, -13},
        {"unsharp colour mode 3", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 3, 1); }, -13},
        {"unsharp threshold -1", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, -1, 1, 1); }, -13},
        {"unsharp threshold 256", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 256, 1, 1); }, -13},
        {"intensity change 1001", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, 1001); }, -13},
        {"intensity change -1001", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, -1001); }, -13},
        {"histogram count 0",
         [](BitmapHandle *b) {
             // Left uninitialised on purpose of the case: a count of 0 must be refused without the
             // array being read or written.
             uint64_t bins[256];
             return V_IntGetBitmapHistogram(b, bins, 0, 0, 0, 100);
         },
         -13},
        {"histogram null array", [](BitmapHandle *b) { return V_IntGetBitmapHistogram(b, nullptr, 256, 0, 0, 100); },
         -13},
        {"remap null table", [](BitmapHandle *b) { return V_IntRemapBitmapIntensity(b, nullptr, 256, 0, 0, 100); },
         -13},
        {"gamma 0", [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 0, 0); }, -13},
        {"gamma flags 1", [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 100, 1); }, -13},
        {"bci contrast 1001", [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 1001, 0, 0, 0); }, -13},
        {"bci intensity -1001", [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 0, 0, -1001, 0); }, -13},
        {"detect high 256", [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 0, 256, 0, 0, 0); }, -13},
        {"detect low 2^60", [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 1ull << 60, 5, 0, 0, 0); }, -13},
        {"detect channels 0x112", [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 0, 5, 0, 0, 0x112); },
         -13},
        {"levels flags 0",
         [](BitmapHandle *b) {
             // The first group is valid and the flags select nothing, so the refusal is due to the
             // flags.
             const LevelSet set{84, {0, 255, 0, 255, 100}, {}, {}, {}};
             return V_IntColorLevelBitmap(b, &set, 0);
         },
         -13},
        {"levels size 80",
         [](BitmapHandle *b) {
             // Four bytes short of the 84 the record really has, and answered with the size code
             // even though the flags and the levels are fine.
             const LevelSet set{80, {0, 255, 0, 255, 100}, {}, {}, {}};
             return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER);
         },
         -789},
        {"levels null set", [](BitmapHandle *b) { return V_IntColorLevelBitmap(b, nullptr, ZZV_LEVEL_MASTER); }, -814},
        {"levels gamma 0",
         [](BitmapHandle *b) {
             // Differs from the accepted set in the last number of the master group, the gamma,
             // which is 100 when neutral and may not be 0.
             const LevelSet set{84, {0, 255, 0, 255, 0}, {}, {}, {}};
             return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER);
         },
         -13},
        {"auto levels clip 10001", [](BitmapHandle *b) { return V_IntAutoColorLevelBitmap(b, nullptr, 10001, 0, 2); },
         -13},
        {"auto levels mode 0", [](BitmapHandle *b) { return V_IntAutoColorLevelBitmap(b, nullptr, 10, 10, 0); }, -13},
        {"auto levels compute without set",
         [](BitmapHandle *b) { return V_IntAutoColorLevelBitmap(b, nullptr, 10, 10, 6); }, -13},
        {"shift high 8",
         [](BitmapHandle *b) {
             // The destination is not freed in these cases: a refusal must leave it without
             // pixels, and the leak check after the call reports it if one was allocated after
             // all.
             BitmapHandle d{};
             return V_IntShiftBitmapData(&d, b, 0, 8, 0, 8);
         },
         -13},
        {"shift low -1",
         [](BitmapHandle *b) {
             BitmapHandle d{};
             return V_IntShiftBitmapData(&d, b, -1, 7, 0, 8);
         },
         -13},
        {"shift destination low 16",
         [](BitmapHandle *b) {
             // A 16-bit destination has bits 0 to 15, so a low bit of 16 is the first one above
             // it.
             BitmapHandle d{};
             return V_IntShiftBitmapData(&d, b, 0, 7, 16, 16);
         },
         -13},
        {"shift destination bits 10",
         [](BitmapHandle *b) {
             // The source bits are valid; only the destination depth of 10 is wrong, where 8 and
             // 16 are used elsewhere in this file.
             BitmapHandle d{};
             return V_IntShiftBitmapData(&d, b, 0, 7, 0, 10);
         },
         -13},
        {"combine channel 4",
         [](BitmapHandle *b) { return V_IntCombineBitmap(b, 0, 0, 4, 4, b, 0, 0, 0x300 | (4u << 16)); }, -13},
        {"grayscale weights sum 1001", [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, 500, 500, 1); }, -13},
        {"grayscale weight -1", [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, -1, 500, 500); }, -13},
        {"noise range 1001", [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 1001, 0); }, -13},
        {"noise channel 4", [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 10, 4); }, -13},
        {"separate space 10", [](BitmapHandle *b) { return Separate(b, 10); }, -13},
        {"separate null planes", [](BitmapHandle *b) { return V_IntColorSeparateBitmap(b, nullptr, 216, 0); }, -13},
        {"separate plane size 200",
         [](BitmapHandle *b) {
             // Three zeroed planes with valid pointers, so the announced size of 200, neither 176
             // nor 216, is the only thing to object to.
             BitmapHandle planes[3] = {};
             BitmapHandle *p[3] = {&planes[0], &planes[1], &planes[2]};
             return V_IntColorSeparateBitmap(b, p, 200, 0);
         },
         -789},
        {"light null parameters", [](BitmapHandle *b) { return V_TrigLightBitmap(b, nullptr); }, -13},
        {"free-hand curve count 1",
         [](BitmapHandle *b) {
             // Starts from the accepted free-hand parameters and lowers the count only. The curve
             // still holds two points, so the refusal rests on the count.
             LightParams p = LightOf(0x4040);
             p.CurveCount = 1;
             return V_FreeHandLightBitmap(b, &p);
         },
         -13},
        {"free-hand flags 0x4081", [](BitmapHandle *b) { return Light(b, 0x4081); }, -13},
        {"linear flags 0x1009", [](BitmapHandle *b) { return Light(b, 0x1009); }, -13},
        {"linear centre beyond the width",
         [](BitmapHandle *b) {
             LightParams p = LightOf(0x1001);
             // Taken from the bitmap's own width so it follows the test size: for the 8-pixel-wide
             // bitmap the centre becomes 9.
             p.CentreX = b->Width + 1;
             return V_LinearLightBitmap(b, &p);
         },
         -13},
        {"trig flags 0x20A1", [](BitmapHandle *b) { return Light(b, 0x20A1); }, -13},
        {"trig phase 18001",
         [](BitmapHandle *b) {
             LightParams p = LightOf(0x2050);
             p.Phase = 18001;
             return V_TrigLightBitmap(b, &p);
         },
         -13},
        {"light control upper 256",
         [](BitmapHandle *b) {
             const int32_t up[3] = {256, 256, 256};
             return V_IntLightControlBitmap(b, kLower, kAverage, up, 1);
         },
         -13},
        {"light control mode 3",
         [](BitmapHandle *b) { return V_IntLightControlBitmap(b, kLower, kAverage, kUpper, 3); }, -13},
        {"light control null targets",
         [](BitmapHandle *b) { return V_IntLightControlBitmap(b, nullptr, kAverage, kUpper, 1); }, -13},
        {"user filter null kernel", [](BitmapHandle *b) { return V_IntUserFilterBitmap(b, nullptr); }, -814},
        {"user filter size 35",
         [](BitmapHandle *b) {
             // A private copy with as many words as the shared kernel, 17. The shared one is
             // constant and also feeds the table row, so it must not be altered.
             int32_t k[sizeof kUserKernel / 4];
             memcpy(k, kUserKernel, sizeof k);
             k[0] = 35;
             return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
         },
         -789},
        {"user filter divisor 0",
         [](BitmapHandle *b) {
             int32_t k[sizeof kUserKernel / 4];
             memcpy(k, kUserKernel, sizeof k);
             // Word 5 is the divisor, 9 in the valid kernel. It has to be refused up front, as an
             // integer division by it would be undefined.
             k[5] = 0;
             return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
         },
         -13},
        {"user filter 65536 x 65536 cells",
         [](BitmapHandle *b) {
             int32_t k[sizeof kUserKernel / 4];
             memcpy(k, kUserKernel, sizeof k);
             // 65536 x 65536 is 2^32, which becomes 0 in 32 bits and would pass a simple upper
             // limit. The copy holds only nine cells, so the refusal must come from the
             // dimensions, before any cell beyond them is read.
             k[1] = k[2] = 65536;
             return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
         },
         -13},
        {"motion blur angle 36001", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 36001, 0); }, -13},
        {"motion blur dimension 2^31 + 1", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 0x80000001u, 0, 1); },
         -13},
        {"adaptive contrast N 0", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 0, 200, 1); }, -13},
        {"adaptive contrast N 65536", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 1u << 25, 200, 1); },
         -13},
        {"adaptive contrast amount 99", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 3, 99, 1); }, -13},
        {"adaptive contrast type 3", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 3, 200, 3); }, -13},
        {"edge effect level 0", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 0, 10, 0); }, -13},
        {"edge effect level 101", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 101, 10, 0); }, -13},
        {"edge effect type 2", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 2); }, -13},
        {"edge effect threshold 256", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 256, 0); }, -13},
        {"edge detector code 260", [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 10, 260); }, -13},
        {"edge detector threshold 256", [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 256, 257); }, -11},
        {"dry N 0", [](BitmapHandle *b) { return V_IntDryBitmap(b, 0, 0, 100); }, -13},
        {"dry N 2^24 + 1", [](BitmapHandle *b) { return V_IntDryBitmap(b, (1u << 24) + 1, 0, 100); }, -13},
    };
    for (const Param &p : params) {
        // A new bitmap for each case, so a worker that wrongly went ahead cannot disturb the cases
        // after it.
        zt::Bitmap b(8, 6, Gray8());
        b.randomize(9);
        const Snapshot before = Snapshot::Of(b);
        zt::LeakCheck leaks;
        EXPECT_EQ(p.call(b.get()), p.expected) << p.what;
        EXPECT_NO_LEAKS(leaks);
        EXPECT_TRUE(Snapshot::Of(b) == before) << p.what;
    }
}

/* ---- Object extraction and the list operations ---- */

ExtractObjectsOptions ExtractOptions(uint32_t flags) {
    ExtractObjectsOptions o;
    // Comes before the assignments, which it would otherwise wipe out.
    std::memset(&o, 0, sizeof o);
    o.Size = 52;
    o.Flags = flags;
    o.MinFrameSide = -1;
    return o;
}

/* An extraction call whose options and bitmap a case may spoil. */
struct ExtractCall {
    ExtractObjectsOptions options = ExtractOptions(ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY);
    ExtractObjectsOptionsEx ex{};
    ExtractColor colours[2] = {{12, 0x000000, 10}, {12, 0xFFFFFF, 10}};
    RECT scan{};
    // Selects the entry point in run. The test sets it for its second pass, and a case sets it to
    // say that it concerns the extended record.
    bool internal = false;
    ExtractCall() {
        ex.Size = 76;
        // A copy taken at construction. Later changes to the plain options do not reach the
        // extended record until the test copies them across again.
        ex.Options = options;
    }
    int32_t run(BitmapHandle *b, ExtractObjectsData **out) {
        if (!internal) return V_IntExtractObjectsBitmap(b, &options, out);
        return V_IntExtractObjectsBitmap_Internal(b, &ex, out);
    }
};

/* Every refusal leaves the caller's variable null, the pixels as they were
   and nothing allocated. */
TEST(BadInput, ExtractionRefusals) {
    struct Case {
        const char *what;
        // Receives both the call and the bitmap; a case changes one of them and ignores the other.
        void (*spoil)(ExtractCall &, BitmapHandle *);
        int32_t expected; /* 0: any negative code */
    };
    const Case cases[] = {
        {"bitmap StructSize 0", [](ExtractCall &, BitmapHandle *b) { b->StructSize = 0; }, -789},
        {"bitmap StructSize 176", [](ExtractCall &, BitmapHandle *b) { b->StructSize = 176; }, -789},
        {"bitmap StructSize 215", [](ExtractCall &, BitmapHandle *b) { b->StructSize = 215; }, -789},
        {"bitmap StructSize 217", [](ExtractCall &, BitmapHandle *b) { b->StructSize = 217; }, -789},
        {"bitmap StructSize ~0", [](ExtractCall &, BitmapHandle *b) { b->StructSize = 0xFFFFFFFFu; }, -789},
        {"options Size 48", [](ExtractCall &c, BitmapHandle *) { c.options.Size = 48; }, -789},
        {"options Size 53", [](ExtractCall &c, BitmapHandle *) { c.options.Size = 53; }, -789},
        {"options Size 76", [](ExtractCall &c, BitmapHandle *) { c.options.Size = 76; }, -789},
        {"options Reserved 1", [](ExtractCall &c, BitmapHandle *) { c.options.Reserved = 1; }, -789},
        {"extended Size 52", [](ExtractCall &c, BitmapHandle *) { c.internal = true, c.ex.Size = 52; }, -789},
        {"extended Size 77", [](ExtractCall &c, BitmapHandle *) { c.internal = true, c.ex.Size = 77; }, -789},
        {"extended inner Size 51", [](ExtractCall &c, BitmapHandle *) { c.internal = true, c.ex.Options.Size = 51; },
         -789},
        {"colour record Size 11",
         [](ExtractCall &c, BitmapHandle *) {
             // Turns colours on and supplies a correct list and count as well, so that the record
             // size of 11 instead of 12 is the only error and is certain to be looked at.
             c.colours[0].Size = 11;
             c.options.Flags |= ZZV_EXTRACT_COLORS;
             c.options.Colors = c.colours;
             c.options.ColorCount = 2;
         },
         -789},
        {"colour count 0 with a list",
         [](ExtractCall &c, BitmapHandle *) {
             // The count keeps the 0 it got from the cleared options, which makes a list without a
             // length.
             c.options.Flags |= ZZV_EXTRACT_COLORS;
             c.options.Colors = c.colours;
         },
         -13},
        {"colour count 256",
         [](ExtractCall &c, BitmapHandle *) {
             c.options.Flags |= ZZV_EXTRACT_COLORS;
             c.options.Colors = c.colours;
             // The list has two records only, so the count must be refused before the list is
             // walked.
             c.options.ColorCount = 256;
         },
         -13},
        {"minimum above maximum",
         [](ExtractCall &c, BitmapHandle *) {
             c.options.Flags |= ZZV_EXTRACT_MIN_SIZE | ZZV_EXTRACT_MAX_SIZE;
             // The widest possible contradiction. Subtracting one limit from the other overflows
             // 32 bits, so the limits have to be compared directly.
             c.options.MinSize = INT32_MAX;
             c.options.MaxSize = INT32_MIN;
         },
         -13},
        {"fill ratio NaN",
         [](ExtractCall &c, BitmapHandle *) {
             c.options.Flags |= ZZV_EXTRACT_HOLE_FILTER | ZZV_EXTRACT_DESCENDANTS | ZZV_EXTRACT_FRAMES;
             // Every ordered comparison with NaN is false, so a check written as below the minimum
             // or above the maximum lets it through. Only a test for being inside the range, or an
             // explicit NaN test, refuses it.
             c.options.FillRatio = std::nan("");
         },
         -13},
        {"fill ratio -0.01",
         [](ExtractCall &c, BitmapHandle *) {
             c.options.Flags |= ZZV_EXTRACT_HOLE_FILTER | ZZV_EXTRACT_DESCENDANTS | ZZV_EXTRACT_FRAMES;
             c.options.FillRatio = -0.01;
         },
         -13},
        {"flatten without hierarchy", [](ExtractCall &c, BitmapHandle *) { c.options.Flags = ZZV_EXTRACT_FLATTEN; },
         -13},
        {"scan rectangle beyond the right",
         [](ExtractCall &c, BitmapHandle *) {
             // A well-formed rectangle, one column wide and four rows high, but far to the right
             // of a bitmap nine pixels wide, so nothing is left to scan.
             c.scan = RECT{INT32_MAX - 1, 0, INT32_MAX, 4};
             c.options.ScanRect = &c.scan;
         },
         -13},
        {"unallocated pixels", [](ExtractCall &, BitmapHandle *b) { b->Flags &= ~ZZV_FLAG_ALLOCATED; }, 0},
        {"width x height overflows", [](ExtractCall &, BitmapHandle *b) { b->Width = b->Height = 0x10001; }, 0},
        {"huge width", [](ExtractCall &, BitmapHandle *b) { b->Width = 0x7FFFFFF0; }, 0},
        {"huge height", [](ExtractCall &, BitmapHandle *b) { b->Height = 0x40000000; }, 0},
        {"negative width", [](ExtractCall &, BitmapHandle *b) { b->Width = -5; }, 0},
        {"short rows", [](ExtractCall &, BitmapHandle *b) { b->BytesPerLine = 1; }, 0},
        {"negative BytesPerLine", [](ExtractCall &, BitmapHandle *b) { b->BytesPerLine = -64; }, 0},
        {"unsupported depth", [](ExtractCall &, BitmapHandle *b) { b->BitsPerPixel = 3; }, 0},
        {"most negative depth", [](ExtractCall &, BitmapHandle *b) { b->BitsPerPixel = INT32_MIN; }, 0},
        {"orientation 9", [](ExtractCall &, BitmapHandle *b) { b->Orientation = 9; }, 0},
    };
    // Repeats the table through both entry points, which must give the same codes for the shared
    // cases.
    for (bool internal : {false, true}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(c.what) + (internal ? " (internal)" : ""));
            zt::Format f = Gray8();
            f.guardBytes = 8;
            zt::Bitmap b(9, 7, f);
            b.randomize(21);
            const Snapshot before = Snapshot::Of(b);
            const BitmapHandle saved = *b.get();
            ExtractCall call;
            // Set before the case is applied, so that a case can still switch it on itself. The
            // check two lines further on depends on this order.
            call.internal = internal;
            c.spoil(call, b.get());
            // In the plain pass, a call that has become internal belongs to an extended-record
            // case. It is skipped here and runs in the second pass.
            if (call.internal && !internal) continue; /* an extended-record case */
            if (internal) {
                // The case may have spoiled the plain options, the extended record or its inner
                // size, and copying the plain options over the inner ones would erase the last of
                // these. With an inner size of 51, the copy brings in 52 and the line below puts
                // 51 back. With a plain size of 48, the inner size kept here is still 52, so the
                // copied 48 stands.
                const ExtractObjectsOptionsEx keep = call.ex;
                call.ex.Options = call.options;
                if (keep.Size != 76) call.ex.Size = keep.Size;
                if (keep.Options.Size != 52) call.ex.Options.Size = keep.Options.Size;
            }
            ExtractObjectsData *out = nullptr;
            zt::LeakCheck leaks;
            const int32_t r = call.run(b.get(), &out);
            *b.get() = saved;
            if (c.expected)
                EXPECT_EQ(r, c.expected);
            else
                EXPECT_LT(r, 0);
            EXPECT_EQ(out, nullptr);
            EXPECT_NO_LEAKS(leaks);
            EXPECT_TRUE(Snapshot::Of(b) == before);
            EXPECT_TRUE(b.guardsIntact());
        }
    }
    zt::Bitmap b(9, 7, Gray8());
    ExtractCall call;
    ExtractObjectsData *out = nullptr;
    // Each pointer is null in turn while the others are valid. The extended entry point is checked
    // for its options pointer as well.
    EXPECT_EQ(V_IntExtractObjectsBitmap(nullptr, &call.options, &out), -13);
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), nullptr, &out), -13);
    EXPECT_EQ(V_IntExtractObjectsBitmap(b.get(), &call.options, nullptr), -13);
    EXPECT_EQ(V_IntExtractObjectsBitmap_Internal(b.get(), nullptr, &out), -13);
    EXPECT_EQ(out, nullptr);
    /* A scan rectangle over the whole 32-bit plane (its sides overflow 32
       bits) is cut to the bitmap. */
    call.scan = RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    call.options.ScanRect = &call.scan;
    zt::LeakCheck leaks;
    // Stops the test on failure, because the release below needs a result.
    ASSERT_EQ(call.run(b.get(), &out), 1);
    // Takes the address of the variable, and must run before the leak check is read, since the
    // result was allocated after that check was opened.
    EXPECT_EQ(V_IntExtractObjects_FreeData(&out), 1);
    EXPECT_NO_LEAKS(leaks);
}

/* A small traced result for the list operations. */
struct Traced {
    zt::Bitmap bitmap{12, 8, zt::Format{}};
    ExtractObjectsData *root = nullptr;
    // Borrowed pointers to the objects as they were right after tracing; the result owns them. An
    // object added later is not in here, which the last test relies on.
    std::vector<ExtractedObject *> objects;
    Traced() {
        bitmap.randomize(31);
        const ExtractObjectsOptions o = ExtractOptions(ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY);
        EXPECT_EQ(V_IntExtractObjectsBitmap(bitmap.get(), &o, &root), 1);
        const ObjectList *l = root->First->Objects;
        ExtractedObject *x = l->First;
        // Stops at the announced count or at the end of the chain, whichever comes first, so a
        // list whose count and links disagree cannot run off its end.
        for (uint32_t i = 0; i < l->Count && x; ++i, x = x->Next) objects.push_back(x);
    }
    // Every case ends with this release, so a case that spoils the result must mend it first, or
    // the expectation here fails and the memory stays allocated.
    ~Traced() { EXPECT_EQ(V_IntExtractObjects_FreeData(&root), 1); }
    ObjectList *list() const { return root->First->Objects; }
};

// An object as a caller would hand it in: correct size, a one-pixel rectangle and everything else
// zero. Cases change a single field from here.
ExtractedObject Template() {
    ExtractedObject t;
    std::memset(&t, 0, sizeof t);
    t.Size = 72;
    t.Rect = RECT{0, 0, 1, 1};
    return t;
}

/* Nulls, a size one off on every record, values beyond their ends: the
   documented code, and the result still whole (it frees cleanly). */
TEST(BadInput, ListOperationRefusals) {
    struct Case {
        const char *what;
        int32_t (*call)(Traced &);
        int32_t expected;
    };
    const Case cases[] = {
        {"free null", [](Traced &) { return V_IntExtractObjects_FreeData(nullptr); }, -13},
        {"free root Size 21",
         [](Traced &t) {
             // Raised for the call and lowered again straight after. The destructor frees through
             // the same root and would be refused if the wrong size stayed.
             ++t.root->Size;
             const int32_t r = V_IntExtractObjects_FreeData(&t.root);
             --t.root->Size;
             return r;
         },
         -789},
        {"add to a null root",
         [](Traced &t) {
             const ExtractedObject o = Template();
             return V_IntExtractObjects_AddObject(nullptr, t.list(), &o, nullptr, 0, nullptr);
         },
         -13},
        {"add a null object",
         [](Traced &t) { return V_IntExtractObjects_AddObject(t.root, t.list(), nullptr, nullptr, 0, nullptr); }, -13},
        {"add object Size 71",
         [](Traced &t) {
             ExtractedObject o = Template();
             o.Size = 71;
             return V_IntExtractObjects_AddObject(t.root, t.list(), &o, nullptr, 0, nullptr);
         },
         -789},
        {"add to list Size 15",
         [](Traced &t) {
             const ExtractedObject o = Template();
             // Spoils the list's own size word and restores it before returning, so the release at
             // the end finds a whole list.
             --t.list()->Size;
             const int32_t r = V_IntExtractObjects_AddObject(t.root, t.list(), &o, nullptr, 0, nullptr);
             ++t.list()->Size;
             return r;
         },
         -789},
        {"add mode 4",
         [](Traced &t) {
             const ExtractedObject o = Template();
             return V_IntExtractObjects_AddObject(t.root, t.list(), &o, nullptr, 4, nullptr);
         },
         -13},
        {"add with a reference of Size 73",
         [](Traced &t) {
             const ExtractedObject o = Template();
             ExtractedObject ref = Template();
             // The new object is valid and mode 2 comes with a reference, so only the reference's
             // size can be at fault.
             ref.Size = 73;
             return V_IntExtractObjects_AddObject(t.root, t.list(), &o, &ref, 2, nullptr);
         },
         -789},
        {"move a null object",
         [](Traced &t) { return V_IntExtractObjects_MoveObject(t.root, t.list(), nullptr, t.list(), nullptr, 0); },
         -13},
        {"move mode 0xFF",
         [](Traced &t) {
             // Uses the first traced object; the loop below makes sure there is one before it runs
             // a case.
             return V_IntExtractObjects_MoveObject(t.root, t.list(), t.objects[0], t.list(), nullptr, 0xFF);
         },
         -13},
        {"remove from a null list",
         [](Traced &t) { return V_IntExtractObjects_RemoveObject(t.root, nullptr, t.objects[0]); }, -13},
        {"filter null options", [](Traced &t) { return V_IntExtractObjects_FilterList(t.root, t.list(), nullptr); },
         -13},
        {"filter options Size 21",
         [](Traced &t) {
             FilterListOptions o = {21, 0, nullptr, 1, 2};
             return V_IntExtractObjects_FilterList(t.root, t.list(), &o);
         },
         -789},
        {"filter maximum below minimum",
         [](Traced &t) {
             // The last two numbers are the minimum and the maximum. The options size, 20, is
             // right, so the order of the limits is what gets refused.
             FilterListOptions o = {20, 0, nullptr, INT32_MAX, 0};
             return V_IntExtractObjects_FilterList(t.root, t.list(), &o);
         },
         -13},
        {"bound count 0",
         [](Traced &t) {
             ContentBound q = {36, {0, 0, 4, 4}, {}};
             ContentBoundOptions o = {24, 0, nullptr, nullptr, 0, 0};
             return V_IntExtractObjects_CalcContentBound(t.root, &q, 0, &o);
         },
         -13},
        {"bound record Size 35",
         [](Traced &t) {
             // One byte short of 36, the size word plus two rectangles of 16 bytes each. The
             // options beside it are correct.
             ContentBound q = {35, {0, 0, 4, 4}, {}};
             ContentBoundOptions o = {24, 0, nullptr, nullptr, 0, 0};
             return V_IntExtractObjects_CalcContentBound(t.root, &q, 1, &o);
         },
         -789},
        {"bound options Size 25",
         [](Traced &t) {
             ContentBound q = {36, {0, 0, 4, 4}, {}};
             ContentBoundOptions o = {25, 0, nullptr, nullptr, 0, 0};
             return V_IntExtractObjects_CalcContentBound(t.root, &q, 1, &o);
         },
         -789},
        {"bound objects without a count",
         [](Traced &t) {
             ContentBound q = {36, {0, 0, 4, 4}, {}};
             // Passes a real object array while the count stays 0, a contradiction that is refused
             // instead of being read as no objects.
             ContentBoundOptions o = {24, 0, nullptr, t.objects.data(), 0, 0};
             return V_IntExtractObjects_CalcContentBound(t.root, &q, 1, &o);
         },
         -13},
        {"clear options Size 23",
         [](Traced &t) {
             ContentBoundOptions o = {23, 0, nullptr, nullptr, 0, 0};
             return V_IntExtractObjects_ClearInternalCache(t.root, &o);
         },
         -789},
        {"clear a foreign index",
         [](Traced &t) {
             // A block on the stack with 40 in its first word and zeros after it. It has to be
             // turned down by its contents, since releasing it as if it came from the heap would
             // corrupt memory.
             uint32_t fake[11] = {40};
             ContentBoundOptions o = {24, 1, reinterpret_cast<ContentIndexNode *>(fake), nullptr, 0, 0};
             return V_IntExtractObjects_ClearInternalCache(t.root, &o);
         },
         -789},
        {"region null objects",
         [](Traced &t) {
             CalcRegionOptions o = {8, 1};
             return V_IntExtractObjects_CalcRegion(t.root, nullptr, 1, &o);
         },
         -13},
        {"region options Size 9",
         [](Traced &t) {
             CalcRegionOptions o = {9, 1};
             return V_IntExtractObjects_CalcRegion(t.root, t.objects.data(), 1, &o);
         },
         -789},
        {"region flags 0x4",
         [](Traced &t) {
             // The options size is right and the object list is valid; the flag value 4 is the
             // error, where the neighbouring cases pass 1.
             CalcRegionOptions o = {8, 4};
             return V_IntExtractObjects_CalcRegion(t.root, t.objects.data(), 1, &o);
         },
         -13},
    };
    for (const Case &c : cases) {
        zt::LeakCheck leaks;
        {
            // Lives in an inner block so that its destructor frees the result before the leak
            // check below is read.
            Traced t;
            ASSERT_FALSE(t.objects.empty());
            // Recorded before the call: a refused operation may neither add an object to the list
            // nor take one out.
            const uint32_t count = t.list()->Count;
            EXPECT_EQ(c.call(t), c.expected) << c.what;
            EXPECT_EQ(t.list()->Count, count) << c.what;
        }
        EXPECT_NO_LEAKS(leaks);
    }
}

/* Rectangles whose sides overflow 32 bits: sizes are taken in 64 bits, so
   the filter and the content bound see them as the huge objects they are. */
TEST(BadInput, ListOperationsOnRectanglesSpanningThePlane) {
    Traced t;
    ExtractedObject o = Template();
    // Each side is 2^32 - 1 long, which wraps to -1 in 32-bit arithmetic and would then look
    // smaller than any real object.
    o.Rect = RECT{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX};
    ExtractedObject *wide = nullptr;
    ASSERT_EQ(V_IntExtractObjects_AddObject(t.root, t.list(), &o, nullptr, 0, &wide), 1);
    // Keeps sizes from -1 to 1000 and asks for the removed objects back. A side of 4294967295 is
    // far above 1000, but its wrapped value of -1 would fall inside the limits and the object
    // would be kept.
    FilterListOptions keepSmall = {20, 1, nullptr, -1, 1000};
    ASSERT_EQ(V_IntExtractObjects_FilterList(t.root, t.list(), &keepSmall), 1);
    ASSERT_NE(keepSmall.Removed, nullptr);
    // The traced objects come from a 12 x 8 bitmap, 96 pixels in all, and stay below the limit, so
    // the added one must be first among those removed.
    EXPECT_EQ(keepSmall.Removed->First, wide);
    // The query covers the whole plane, so each object still in the list lies inside it and counts
    // towards the bound.
    ContentBound q = {36, {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}, {}};
    ContentBoundOptions opts = {24, 0, nullptr, nullptr, 0, 0};
    ASSERT_EQ(V_IntExtractObjects_CalcContentBound(t.root, &q, 1, &opts), 1);
    // Starts inside out, with the left and top edges at the largest value and the right and bottom
    // at the smallest, so the first rectangle replaces all four and no special case is needed.
    RECT all = {INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    // Goes over the objects recorded at tracing time, which do not include the wide one. If the
    // filter had left that one in the list, the computed bound would span the plane and differ
    // from this union.
    for (ExtractedObject *x : t.objects) {
        all.left = std::min(all.left, x->Rect.left);
        all.top = std::min(all.top, x->Rect.top);
        all.right = std::max(all.right, x->Rect.right);
        all.bottom = std::max(all.bottom, x->Rect.bottom);
    }
    EXPECT_EQ(q.Result.left, all.left);
    EXPECT_EQ(q.Result.top, all.top);
    EXPECT_EQ(q.Result.right, all.right);
    EXPECT_EQ(q.Result.bottom, all.bottom);
}

}  // namespace
