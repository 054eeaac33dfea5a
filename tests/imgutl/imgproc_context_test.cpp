/* Image-process context: descriptor checks, working formats, clip geometry,
   buffers, failure clean-up and the small helpers. */
#include <string>
#include <vector>

#include "zzv_test.h"

namespace {

/* A palette of distinct, non-gray colours. */
using zt::ColourPalette;
using zt::Fmt;

struct StoredFormat {
    const char *name;
    zt::Format format;
};

// The position in this list is the row index into kWorking, so the two must be extended and
// reordered together.
std::vector<StoredFormat> StoredFormats() {
    return {
        {"pal1gray", Fmt(1, 1)},
        {"pal4colour", Fmt(4, 1).withPalette(ColourPalette(16))},
        {"gray8", Fmt(8, 2)},
        {"pal8gray", Fmt(8, 1)},
        {"pal8colour", Fmt(8, 1).withPalette(ColourPalette(256))},
        {"gray12", Fmt(12, 2)},
        {"gray16", Fmt(16, 2)},
        {"rgb555", Fmt(16, 1)},
        {"rgb24", Fmt(24, 0)},
        {"bgr32", Fmt(32, 1)},
        {"colour48", Fmt(48, 1)},
        {"colour64", Fmt(64, 1)},
    };
}

// The position of a flag is its column in kWorking. A new entry needs a new column there and a
// higher loop bound in the test that walks both.
const uint32_t kFlags[] = {0x2, 0x3, 0x8, 0x12, 0x82, 0x402, 0x40a, 0x22, 0x42, 0x102};

/* Expected WorkingBits, one row per stored format, one column per kFlags entry. */
const int32_t kWorking[][10] = {
    /* pal1gray   */ {0, 24, 0, 0, 0, 0, 0, 0, 48, 16},
    /* pal4colour */ {24, 24, 24, 0, 0, 24, 24, 24, 48, 16},
    /* gray8      */ {16, 24, 16, 0, 16, 16, 16, 16, 48, 16},
    /* pal8gray   */ {0, 24, 0, 0, 0, 0, 0, 0, 48, 16},
    /* pal8colour */ {24, 24, 24, 0, 0, 24, 24, 24, 48, 16},
    /* gray12     */ {16, 24, 16, 0, 16, 12, 12, 16, 48, 16},
    /* gray16     */ {16, 24, 16, 0, 16, 16, 16, 16, 48, 16},
    /* rgb555     */ {24, 24, 24, 0, 0, 24, 24, 24, 48, 16},
    /* rgb24      */ {24, 24, 24, 0, 0, 24, 24, 24, 48, 16},
    /* bgr32      */ {24, 24, 24, 0, 0, 24, 24, 24, 48, 16},
    /* colour48   */ {48, 48, 48, 0, 16, 48, 48, 24, 48, 16},
    /* colour64   */ {48, 48, 48, 0, 16, 48, 48, 24, 48, 16},
};

TEST(ImageProcessInit, WorkingFormatForEveryStoredFormatAndFlag) {
    std::vector<StoredFormat> formats = StoredFormats();
    for (size_t i = 0; i < formats.size(); ++i) {
        zt::Bitmap b(9, 3, formats[i].format);
        for (size_t j = 0; j < 10; ++j) {
            SCOPED_TRACE(std::string(formats[i].name) + " flags " + std::to_string(kFlags[j]));
            zt::LeakCheck leaks;
            ImageProcessContext *c = nullptr;
            ASSERT_EQ(V_ImageProcessInit(b.get(), &c, kFlags[j]), 1);
            // A WorkingBits of 0 means a single 8-bit component. Read along the gray12 row, 0x2
            // widens to 16 bits, 0x402 keeps 12 and 0x12 reduces to 0.
            EXPECT_EQ(c->WorkingBits, kWorking[i][j]);
            EXPECT_EQ(c->Bitmap, b.get());
            // The row buffer depends on both the stored and the working depth, as a row is
            // converted from one to the other.
            EXPECT_EQ(c->ScanSize, static_cast<int32_t>(KrnCalcRowBufferSize(9, b->BitsPerPixel, 9, c->WorkingBits)));
            // Bit 0x2 alone decides whether a run buffer exists. Of the ten flag values just 0x8
            // lacks that bit.
            EXPECT_EQ(c->RunBuffer != nullptr, (kFlags[j] & 0x2) != 0);
            EXPECT_EQ(c->UsesTempBitmap != 0, c->TempBitmap != nullptr);
            // Init takes one access on the bitmap and holds it until Term, so a context that is
            // not terminated keeps the bitmap accessed.
            EXPECT_EQ(b->KrnAccessCount, 1u);
            EXPECT_EQ(V_ImageProcessTerm(c), 1);
            EXPECT_EQ(b->KrnAccessCount, 0u);
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

struct ModeCase {
    const char *name;
    zt::Format format;
    uint32_t flags;
    // Expected context fields, in the order in which the test compares them. The source depth
    // follows the same convention as the working depth: plain 8-bit gray is 0.
    int32_t working, source, temp, convert, getMode, putMode, order, merge;
};

TEST(ImageProcessInit, ConversionModesAndOrders) {
    // Bits 2 to 9 of 12 are significant, which leaves bits 0, 1, 10 and 11 outside the range. This
    // is the one case that expects merging, so that a written row does not lose those bits.
    zt::Format gray12partial = Fmt(12, 2);
    gray12partial.lowBit = 2;
    gray12partial.highBit = 9;
    const ModeCase cases[] = {
        {"gray8 -> 16", Fmt(8, 2), 0x2, 16, 0, 0, 1, 0, 0, 2, 0},
        {"gray8 -> 24", Fmt(8, 2), 0x3, 24, 0, 0, 1, 0, 0, 1, 0},
        {"pal8gray -> 0", Fmt(8, 1), 0x2, 0, 0, 0, 1, 0, 0, 1, 0},
        {"pal8colour", Fmt(8, 1).withPalette(ColourPalette(256)), 0x2, 24, 8, 1, 1, 0, 0, 1, 0},
        {"pal1gray", Fmt(1, 1), 0x2, 0, 1, 1, 1, 0, 0, 1, 0},
        {"gray12 -> 16", Fmt(12, 2), 0x2, 16, 12, 0, 1, 7, 11, 2, 0},
        {"gray12 -> 12 raw", Fmt(12, 2), 0x40a, 12, 12, 0, 0, 7, 11, 2, 0},
        {"gray12 -> 8", Fmt(12, 2), 0x12, 0, 12, 0, 1, 5, 10, 1, 0},
        {"gray12 partial", gray12partial, 0x402, 12, 12, 0, 1, 7, 11, 2, 1},
        {"gray16 -> 24", Fmt(16, 2), 0x3, 24, 16, 0, 1, 5, 10, 1, 0},
        {"colour48 single", Fmt(48, 1), 0x82, 16, 48, 0, 1, 0, 0, 2, 0},
        {"order5", Fmt(24, 5), 0x2, 24, 24, 0, 1, 0, 0, 5, 0},
        {"rgb555 -> 16", Fmt(16, 1), 0x102, 16, 16, 0, 1, 0, 0, 2, 0},
    };
    for (const ModeCase &m : cases) {
        SCOPED_TRACE(m.name);
        zt::Bitmap b(6, 2, m.format);
        ImageProcessContext *c = nullptr;
        ASSERT_EQ(V_ImageProcessInit(b.get(), &c, m.flags), 1);
        EXPECT_EQ(c->WorkingBits, m.working);
        EXPECT_EQ(c->SourceBits, m.source);
        EXPECT_EQ(c->UsesTempBitmap, m.temp);
        EXPECT_EQ(c->ConvertRows, m.convert);
        EXPECT_EQ(c->GetMode, m.getMode);
        EXPECT_EQ(c->PutMode, m.putMode);
        EXPECT_EQ(c->WorkingOrder, m.order);
        EXPECT_EQ(c->MergeUntouchedBits, m.merge);
        // The merge buffer exists exactly when bits outside the range have to be carried over.
        EXPECT_EQ(c->MergeBuffer != nullptr, m.merge != 0);
        // Of these cases the colour palette and the 1-bit format go through a temporary bitmap. It
        // has the width of the source and is 8 bits deep for a working depth of 0, otherwise 24.
        if (c->TempBitmap) {
            EXPECT_EQ(c->TempBitmap->BitsPerPixel, m.working == 0 ? 8 : 24);
            EXPECT_EQ(c->TempBitmap->ColorOrder, 1);
            EXPECT_EQ(c->TempBitmap->TempFlag, 1);
            EXPECT_EQ(c->TempBitmap->Width, 6);
        }
        V_ImageProcessTerm(c);
    }
}

TEST(ImageProcessInit, PaletteCopyOfTemporaryDescriptor) {
    std::vector<RGBQUAD> pal = ColourPalette(16);
    zt::Bitmap b(5, 2, Fmt(4, 1).withPalette(pal));
    ImageProcessContext *c = nullptr;
    ASSERT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), 1);
    // The entries have to arrive in the same order and with blue and red in their own places; the
    // colours are distinct, so a shifted or swapped copy would show.
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(c->PaletteCopy[i].rgbBlue, pal[static_cast<size_t>(i)].rgbBlue);
        EXPECT_EQ(c->PaletteCopy[i].rgbRed, pal[static_cast<size_t>(i)].rgbRed);
    }
    V_ImageProcessTerm(c);
}

TEST(ImageProcessInit, DescriptorChecks) {
    // The pointer starts as a non-null dummy, so it must not be followed before an Init call has
    // returned 1.
    ImageProcessContext *c = reinterpret_cast<ImageProcessContext *>(0x1);
    EXPECT_EQ(V_ImageProcessInit(nullptr, &c, 0), -2);

    zt::Bitmap b(4, 4, Fmt(12, 2));
    // A missing place for the context gives -13, while a missing bitmap gives -2.
    EXPECT_EQ(V_ImageProcessInit(b.get(), nullptr, 0), -13);

    b->StructSize = 100;
    EXPECT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), -789);
    // The size is put back at once, because the checks that follow must fail for their own reason
    // and not for this one.
    b->StructSize = 216;

    /* LowBit above HighBit: refused after access, which is given back. */
    b->LowBit = 9;
    b->HighBit = 3;
    {
        zt::LeakCheck leaks;
        EXPECT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), -2);
        // The refusal comes after access was taken, so the count has to be back at 0 without a
        // Term call; there is no context to terminate.
        EXPECT_EQ(b->KrnAccessCount, 0u);
        EXPECT_NO_LEAKS(leaks);
    }
    /* A range reaching past the depth: the kernel's code, access given back. */
    b->LowBit = 0;
    b->HighBit = 12;
    // For 12 bits the highest valid HighBit is 11, so 12 is one too many. The code differs from
    // the -2 given for a reversed range.
    EXPECT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), -13);
    EXPECT_EQ(b->KrnAccessCount, 0u);

    /* HighBit -1 reads as BitsPerPixel - 1 and stays so. */
    b->HighBit = -1;
    ASSERT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), 1);
    // Init resolves the -1 in the caller's own descriptor, so code that reads HighBit after Init
    // sees 12 - 1 = 11.
    EXPECT_EQ(b->HighBit, 11);
    EXPECT_EQ(c->OutHighBit, 11);
    V_ImageProcessTerm(c);

    /* Pixels not allocated: -2, unless flag 0x800 accepts it. */
    b->Flags &= ~ZZV_FLAG_ALLOCATED;
    EXPECT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), -2);
    // The pixels were there all along and just the flag was cleared. It is set again before b goes
    // out of scope.
    b->Flags |= ZZV_FLAG_ALLOCATED;
}

TEST(ImageProcessInit, OldDescriptorLayoutIsAccepted) {
    zt::Format f = Fmt(24, 1);
    // 176 is accepted beside the current 216, whereas the 100 tried in the descriptor checks is
    // refused.
    f.structSize = 176;
    zt::Bitmap b(4, 3, f);
    ImageProcessContext *c = nullptr;
    ASSERT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), 1);
    EXPECT_EQ(c->WorkingBits, 24);
    V_ImageProcessTerm(c);
}

/* A region starting at column 13: ClipLeft is rounded down to a byte start. */
TEST(ImageProcessInit, ClipLeftRoundsToWholeBytes) {
    struct Case {
        zt::Format format;
        // 13 is rounded down to a pixel that starts on a byte. At 1 bit there are 8 pixels per
        // byte, giving 8; at 2 bits there are 4, giving 12. At 12 bits two pixels share three
        // bytes, so even columns qualify and 13 becomes 12. From 8 bits up in whole bytes nothing
        // changes.
        int32_t clipLeft;
    } cases[] = {
        {Fmt(1, 1), 8},   {Fmt(2, 1), 12},  {Fmt(4, 1), 12},  {Fmt(8, 2), 13},
        {Fmt(12, 2), 12}, {Fmt(16, 2), 13}, {Fmt(24, 1), 13}, {Fmt(48, 1), 13},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.format.bits);
        zt::Bitmap b(40, 10, k.format);
        b.setRegionRect(13, 2, 30, 7);
        ImageProcessContext *c = nullptr;
        ASSERT_EQ(V_ImageProcessInit(b.get(), &c, 0), 1);
        RECT r{};
        EXPECT_EQ(V_ImageProcessGetClipRect(c, &r), 1);
        // The clip rectangle keeps the exact left edge of 13, while ClipLeft holds the rounded
        // one. Code that uses both must not take one for the other.
        EXPECT_EQ(r.left, 13);
        EXPECT_EQ(r.top, 2);
        EXPECT_EQ(r.right, 30);
        EXPECT_EQ(r.bottom, 7);
        EXPECT_EQ(c->ClipLeft, k.clipLeft);
        EXPECT_EQ(c->ClipWidth, 30 - k.clipLeft);
        EXPECT_EQ(c->ClipHeight, 5);
        // The width in bits is rounded up to whole bytes. At 1 bit, 30 - 8 = 22 pixels give (22 +
        // 7) / 8 = 3 bytes; at 12 bits, 18 pixels give exactly 27.
        EXPECT_EQ(c->ClipBytes, (k.format.bits * (30 - k.clipLeft) + 7) / 8);
        // Flags are 0 here, and without 0x2 no run buffer is made.
        EXPECT_EQ(c->RunBuffer, nullptr);
        EXPECT_EQ(V_ImageProcessGetScanSize(c), c->ScanSize);
        V_ImageProcessTerm(c);

        /* Flag 0x2 always clips to the whole bitmap. */
        ASSERT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), 1);
        // The region is still set on the bitmap, yet the geometry is now the full 40 by 10.
        EXPECT_EQ(c->ClipLeft, 0);
        EXPECT_EQ(c->ClipWidth, 40);
        EXPECT_EQ(c->ClipHeight, 10);
        V_ImageProcessTerm(c);
    }
}

/* Every allocation Init makes, failed in turn: -1, access given back, nothing leaked. */
TEST(ImageProcessInit, EveryAllocationFailureCleansUp) {
    zt::Format partial = Fmt(16, 2);
    partial.lowBit = 4;
    partial.highBit = 11;
    const StoredFormat cases[] = {
        {"pal4colour", Fmt(4, 1).withPalette(ColourPalette(16))},
        {"pal1gray", Fmt(1, 1)},
        {"gray16 partial", partial},
        {"rgb24", Fmt(24, 1)},
        {"bgr32", Fmt(32, 1)},
    };
    for (const StoredFormat &f : cases) {
        SCOPED_TRACE(f.name);
        zt::Bitmap b(12, 5, f.format);
        b.setRegionEllipse(1, 0, 11, 5);
        zt::LeakCheck leaks;
        ImageProcessContext *c = nullptr;
        // Clearing c before an attempt makes the null check below speak for that attempt and not
        // for a pointer left from an earlier one.
        int32_t points = zt::SweepAllocations([&] { c = nullptr; },
                                              [&] {
                                                  int32_t r = V_ImageProcessInit(b.get(), &c, 0x2);
                                                  // An attempt that succeeds ends its context inside
                                                  // the step, so access and buffers are back before
                                                  // the count and leak checks look at them.
                                                  if (r == 1) V_ImageProcessTerm(c);
                                                  return r;
                                              },
                                              [&](int32_t r, int32_t k) {
                                                  EXPECT_EQ(r, -1) << "allocation " << k;
                                                  EXPECT_EQ(c, nullptr);
                                                  EXPECT_EQ(b->KrnAccessCount, 0u);
                                              });
        // Requiring at least two failure points keeps the sweep from passing when little or
        // nothing was made to fail.
        EXPECT_GE(points, 2);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(ImageProcessContext, BuffersAndComponentQueries) {
    zt::Bitmap b(10, 4, Fmt(24, 1));
    b.setRegionEllipse(0, 0, 10, 4);
    ImageProcessContext *c = nullptr;
    ASSERT_EQ(V_ImageProcessInit(b.get(), &c, 0x2), 1);
    // The check begins after Init and ends before Term, so the context's own buffers stay out of
    // it and the two arrays allocated here must balance by themselves.
    zt::LeakCheck leaks;
    auto *scan = static_cast<uint8_t *>(V_ImageProcessAllocScan(c));
    ASSERT_NE(scan, nullptr);
    // The scan buffer arrives zeroed and is longer than ScanSize; the loop reads 12 bytes past it
    // to cover the tail.
    for (int32_t i = 0; i < c->ScanSize + 12; ++i) ASSERT_EQ(scan[i], 0) << i;
    uint32_t *runs = V_ImageProcessAllocClipScanData(c);
    ASSERT_NE(runs, nullptr);
    uint32_t count = 0;
    // The run array must hold the largest number of entries a row of this region can need, which
    // the kernel reports here.
    DisGetBitmapRgnMaxRowRuns(b.get(), &count);
    for (uint32_t i = 0; i < count; ++i) runs[i] = i; /* the whole array is usable */
    // Both arrays belong to the caller and are released with KrnFree. Term does not do it for
    // them.
    KrnFree(scan, __LINE__, "test");
    KrnFree(runs, __LINE__, "test");
    EXPECT_NO_LEAKS(leaks);
    V_ImageProcessTerm(c);

    struct Case {
        // Depths 0, 12 and 16 have one component and the others tried here have three. 7 is no
        // depth from the tables above and gets the same answer as 24: three components of 8 bits.
        int32_t working, components, bits;
    } cases[] = {{0, 1, 8}, {12, 1, 12}, {16, 1, 16}, {24, 3, 8}, {48, 3, 16}, {7, 3, 8}};
    for (const Case &k : cases) {
        // A bare context on the stack is enough, as the two queries get nothing but WorkingBits.
        // It did not come from Init and is not passed to Term.
        ImageProcessContext fake{};
        fake.WorkingBits = k.working;
        EXPECT_EQ(V_ImageProcessNumComponents(&fake), k.components) << k.working;
        EXPECT_EQ(V_ImageProcessBitsPerComponent(&fake), k.bits) << k.working;
    }
    EXPECT_EQ(V_ImageProcessAllocScan(nullptr), nullptr);
    EXPECT_EQ(V_ImageProcessTerm(nullptr), -13);
    EXPECT_EQ(V_ImageProcessGetClipRect(nullptr, nullptr), -13);
}

TEST(NoProcessingNeeded, ReportsZeroAndHundred) {
    // With no recorder in place the call simply succeeds.
    EXPECT_EQ(V_NoProcessingNeeded(), 1);
    {
        zt::StatusRecorder rec;
        EXPECT_EQ(V_NoProcessingNeeded(), 1);
        EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0, 100}));
    }
    {
        // An answer of 0 to the first report is a refusal too: it becomes the result, and the
        // report of 100 is not sent.
        zt::StatusRecorder rec(1, 0);
        EXPECT_EQ(V_NoProcessingNeeded(), 0);
        EXPECT_EQ(rec.percents(), (std::vector<int32_t>{0}));
    }
    {
        // Refusing the last report still counts. Both reports go out, and -40 replaces the usual
        // 1.
        zt::StatusRecorder rec(2, -40);
        EXPECT_EQ(V_NoProcessingNeeded(), -40);
        EXPECT_EQ(rec.calls(), 2);
    }
}

TEST(AsendScans, CentreRowLandsInTheMiddle) {
    // The values in rows do not matter; the array just supplies seven distinct addresses to tell
    // the ring entries apart.
    int rows[7];
    void *ring[7];
    for (int i = 0; i < 7; ++i) ring[i] = &rows[i];
    for (int32_t n = 1; n <= 7; ++n) {
        for (int32_t centre = 0; centre < n; ++centre) {
            SCOPED_TRACE(std::to_string(n) + " / " + std::to_string(centre));
            void *ordered[7] = {};
            void *dry[7] = {};
            ASSERT_EQ(AsendScans(ring, ordered, n, centre), 1);
            ASSERT_EQ(Dry_AsendScans(ring, dry, n, centre), 1);
            /* ordered is the ring rotated so that ring[centre] sits at n / 2. */
            for (int32_t p = 0; p < n; ++p) {
                // The offset can be negative, and C++ keeps the sign in a remainder, hence the
                // second step. For n = 5, centre = 0, p = 0 it is -2, then -2 + 5 = 3, so ring[3]
                // comes first.
                int32_t expect = ((centre - n / 2 + p) % n + n) % n;
                EXPECT_EQ(ordered[p], ring[expect]) << p;
                EXPECT_EQ(dry[p], ordered[p]);
            }
            // For an even n the centre has one more row before it than after it: with n = 4 it
            // sits at index 2.
            EXPECT_EQ(ordered[n / 2], ring[centre]);
        }
    }
    void *ordered[5];
    ASSERT_EQ(AsendScans(ring, ordered, 5, 0), 1);
    EXPECT_EQ(ordered[0], ring[3]);
    EXPECT_EQ(ordered[1], ring[4]);
    EXPECT_EQ(ordered[2], ring[0]);
    EXPECT_EQ(ordered[3], ring[1]);
    EXPECT_EQ(ordered[4], ring[2]);

    // Null arrays, a count of 0 and a centre outside 0 to n - 1 are all refused with -13.
    EXPECT_EQ(AsendScans(nullptr, ordered, 5, 0), -13);
    EXPECT_EQ(AsendScans(ring, nullptr, 5, 0), -13);
    EXPECT_EQ(AsendScans(ring, ordered, 0, 0), -13);
    EXPECT_EQ(AsendScans(ring, ordered, 5, 5), -13);
    EXPECT_EQ(AsendScans(ring, ordered, 5, -1), -13);
}

}  // namespace

/* A descriptor without pixel data, accepted with flag 0x800, has an empty
   clip whatever size it claims: nothing is left for a caller to walk. */
TEST(ImageProcessInit, NoPixelDataGivesAnEmptyClip) {
    zt::Bitmap b(6, 4, zt::Format{});
    b->Flags &= ~ZZV_FLAG_ALLOCATED;
    // The real height is kept and restored at the end, so that the bitmap is destroyed with the
    // descriptor it was created with.
    const int32_t height = b->Height;
    b->Height = 0x7FFFFFFF;
    ImageProcessContext *c = nullptr;
    // Success without pixels is reported as 2, not 1. A context is handed out all the same and has
    // to be terminated, so a caller that tests for 1 alone would miss it.
    EXPECT_EQ(V_ImageProcessInit(b.get(), &c, IP_ACCEPT_NO_PIXELS), 2);
    ASSERT_NE(c, nullptr);
    // Had the claimed height of 0x7FFFFFFF reached the clip, a loop over the rows would run about
    // two billion times over pixels that are not there.
    EXPECT_EQ(c->ClipHeight, 0);
    EXPECT_EQ(c->ClipWidth, 0);
    EXPECT_EQ(V_ImageProcessTerm(c), 1);
    b->Height = height;
    b->Flags |= ZZV_FLAG_ALLOCATED;
}
