/* Kernel bitmaps: creation and its refusals, independent copies, clipped
   rectangle copies, fill inside regions, expansion, depth conversion, signed
   data, lookup tables and the change counter. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "zzv_test.h"

namespace {

/* Plain reader of one stored pixel (24 bits: the three bytes as a number). */
uint32_t Sample(const BitmapHandle *b, int32_t x, int32_t y) {
    // The buffer takes the bitmap's own line length, and the reader expects KrnGetBitmapRow to
    // report that same number of bytes, so a short read fails here and not as a puzzling pixel
    // difference later.
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine));
    EXPECT_EQ(KrnGetBitmapRow(b, row.data(), y, static_cast<uint32_t>(row.size())), b->BytesPerLine);
    switch (b->BitsPerPixel) {
    // The leftmost pixel sits in the highest bit: x = 9 reads bit 6 of byte 1.
    case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4: return (row[x / 2] >> (x % 2 ? 0 : 4)) & 15;
    case 12: {
        /* An even sample ends in the pair's second byte: the third may lie
           past a row of odd width. */
        const uint8_t *p = &row[(x / 2) * 3];
        // Two samples share three bytes, low bits first. Bytes 34 A2 BC give 0x234 for the even
        // sample (all of the first byte plus the low nibble of the second) and 0xBCA for the odd
        // one.
        return x % 2 ? (p[1] >> 4) | (p[2] << 4) : p[0] | ((p[1] & 0x0F) << 8);
    }
    case 24: return row[3 * x] | (row[3 * x + 1] << 8) | (row[3 * x + 2] << 16);
    default: ADD_FAILURE() << "no reader for " << b->BitsPerPixel; return 0;
    }
}

// Rounds the bits up to whole bytes, then the bytes up to a multiple of four. Three 12-bit pixels
// are 36 bits, so 5 bytes, so a line of 8.
uint32_t DefaultLine(int32_t w, int32_t bits) { return ((static_cast<uint32_t>(w) * bits + 7) / 8 + 3) & ~3u; }

TEST(KernelBitmap, CreateGivesZeroedPixelsAndTheDocumentedGeometry) {
    const struct {
        // wantOrder differs from order where the depth overrules the request: 12 bits asked for
        // with order 1 comes back as order 2. A depth of 0 stands for the default of 8.
        int32_t w, h, bits, order, wantOrder;
    } cases[] = {{5, 3, 1, 1, 1},  {7, 2, 4, 0, 0},  {9, 4, 0, 2, 2},  {3, 3, 12, 1, 2},
                 {6, 2, 16, 2, 2}, {4, 5, 24, 0, 0}, {2, 2, 32, 5, 5}, {3, 1, 64, 1, 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        zt::LeakCheck leaks;
        BitmapHandle b;
        // Junk in the descriptor beforehand shows that creation sets the checked fields itself and
        // does not rely on a zeroed structure.
        std::memset(&b, 0xCD, sizeof b);
        ASSERT_EQ(KrnCreateBitmap(&b, 216, 0, c.w, c.h, c.bits, c.order, nullptr, 3, 0, nullptr), 1);
        const int32_t bits = c.bits ? c.bits : 8;
        EXPECT_EQ(b.StructSize, 216u);
        EXPECT_EQ(b.BitsPerPixel, bits);
        EXPECT_EQ(static_cast<uint32_t>(b.BytesPerLine), DefaultLine(c.w, bits));
        EXPECT_EQ(b.ColorOrder, c.wantOrder);
        EXPECT_EQ(b.Orientation, 3);
        EXPECT_EQ(b.HighBit, -1);
        EXPECT_EQ(b.LowBit, 0);
        EXPECT_NE(b.Flags & ZZV_FLAG_ALLOCATED, 0u);
        EXPECT_NE(b.PixelDataId, 0u);
        EXPECT_EQ(b.KrnRegion, nullptr);
        for (uint32_t i = 0; i < b.KrnDataSize; ++i) ASSERT_EQ(b.KrnData[i], 0);
        // Depths up to 8 get a full default palette even though none was passed, and this includes
        // the 8-bit case with order 2; deeper formats must have none.
        if (bits <= 8) {
            EXPECT_EQ(b.ColorCount, 1 << bits);
            ASSERT_NE(b.Palette, nullptr);
        } else {
            EXPECT_EQ(b.Palette, nullptr);
        }
        EXPECT_EQ(KrnFreeBitmap(&b), 1);
        EXPECT_EQ(b.Flags & ZZV_FLAG_ALLOCATED, 0u);
        EXPECT_EQ(b.KrnData, nullptr);
        // Freeing drops the memory and the allocated flag but leaves the dimensions in the
        // descriptor readable.
        EXPECT_EQ(b.Width, c.w);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(KernelBitmap, CreateCopiesThePaletteAndKeepsMemoryFlags) {
    zt::LeakCheck leaks;
    RGBQUAD pal[4] = {{1, 2, 3, 0}, {4, 5, 6, 0}, {7, 8, 9, 0}, {10, 11, 12, 0}};
    BitmapHandle b{};
    ASSERT_EQ(KrnCreateBitmap(&b, 216, 0x81, 8, 2, 2, 1, pal, 1, 0, nullptr), 1);
    // The caller keeps ownership of its array: the bitmap must hold a separate block with equal
    // contents, since it releases its palette in KrnFreeBitmap.
    ASSERT_NE(b.Palette, pal);
    EXPECT_EQ(std::memcmp(b.Palette, pal, sizeof pal), 0);
    EXPECT_EQ(b.ColorCount, 4);
    EXPECT_NE(b.Flags & ZZV_FLAG_MEMKIND, 0u);
    EXPECT_EQ(KrnFreeBitmap(&b), 1);
    EXPECT_NO_LEAKS(leaks);
}

TEST(KernelBitmap, CreateRefusesBadArguments) {
    const struct {
        uint32_t size;
        int32_t w, h, bits, order, line;
        bool data;
        // Each row breaks one rule. A line of 11 is one byte short for four 24-bit pixels, which
        // need 12, and caller data with a line length of 0 is refused. 40000 x 40000 at 32 bits is
        // 6.4 billion bytes, more than 32 bits can count, and in the last row a single line
        // already exceeds that.
        int32_t want;
    } cases[] = {{216, 0, 4, 8, 2, 0, false, ZZV_ERR_PARAMETER},
                 {216, 4, 0, 8, 2, 0, false, ZZV_ERR_PARAMETER},
                 {216, -3, 4, 8, 2, 0, false, ZZV_ERR_PARAMETER},
                 {216, 4, 4, 3, 2, 0, false, ZZV_ERR_PARAMETER},
                 {216, 4, 4, 128, 1, 0, false, ZZV_ERR_PARAMETER},
                 {216, 4, 4, 24, 7, 0, false, ZZV_ERR_PARAMETER},
                 {216, 4, 4, 24, 1, 0, true, ZZV_ERR_PARAMETER},
                 {216, 4, 4, 24, 1, 11, false, ZZV_ERR_PARAMETER},
                 {200, 4, 4, 8, 2, 0, false, ZZV_ERR_STRUCT_SIZE},
                 {216, 40000, 40000, 32, 1, 0, false, ZZV_ERR_PARAMETER},
                 {216, 0x7FFFFFFF, 1, 64, 1, 0, false, ZZV_ERR_PARAMETER}};
    zt::LeakCheck leaks;
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " bits " << c.bits);
        BitmapHandle b{};
        // Only the address is used, to make the data argument non-null; four bytes could not hold
        // the 4x4 image.
        int dummy = 0;
        EXPECT_EQ(
            KrnCreateBitmap(&b, c.size, 0, c.w, c.h, c.bits, c.order, nullptr, 1, c.line, c.data ? &dummy : nullptr),
            c.want);
        // A refused creation must not leave the descriptor marked as allocated, or a later free
        // would act on memory that was never obtained.
        EXPECT_EQ(b.Flags & ZZV_FLAG_ALLOCATED, 0u);
    }
    EXPECT_EQ(KrnCreateBitmap(nullptr, 216, 0, 4, 4, 8, 2, nullptr, 1, 0, nullptr), ZZV_ERR_INVALID_BITMAP);
    /* Out of memory for the pixels or the palette. */
    for (int32_t k = 1; k <= 2; ++k) {
        // The descriptor is not freed after the failure, so the leak check at the end also proves
        // that creation gives back the pixels when the second allocation, the palette, fails.
        BitmapHandle b{};
        zt::FailAllocation fail(k);
        EXPECT_EQ(KrnCreateBitmap(&b, 216, 0, 4, 4, 8, 1, nullptr, 1, 0, nullptr), ZZV_ERR_NO_MEMORY);
    }
    EXPECT_NO_LEAKS(leaks);
}

/* A 176-byte descriptor: nothing at or beyond offset 176 is written. */
TEST(KernelBitmap, OldLayoutIsNeverWrittenPastItsEnd) {
    zt::LeakCheck leaks;
    // The block has the full 216 bytes while the calls are told 176, so the last 40 bytes act as a
    // guard area whose 0xAB pattern reveals a stray write.
    std::vector<uint8_t> block(216, 0xAB);
    auto *b = reinterpret_cast<BitmapHandle *>(block.data());
    ASSERT_EQ(KrnCreateBitmap(b, 176, 0, 6, 3, 16, 2, nullptr, 1, 0, nullptr), 1);
    std::vector<uint8_t> copyBlock(216, 0xAB);
    auto *c = reinterpret_cast<BitmapHandle *>(copyBlock.data());
    ASSERT_EQ(KrnCopyBitmapHandle(c, b, 176), 1);
    ASSERT_EQ(KrnConvertBitmapBits(b, 12), 1);
    ASSERT_EQ(KrnChangeViewPerspective(nullptr, b, 176, 6, 0), 1);
    EXPECT_EQ(KrnFreeBitmap(c), 1);
    EXPECT_EQ(KrnFreeBitmap(b), 1);
    // The guard bytes are compared after both frees, so writes made while releasing the bitmaps
    // are caught as well.
    for (size_t i = 176; i < 216; ++i) {
        ASSERT_EQ(block[i], 0xAB) << i;
        ASSERT_EQ(copyBlock[i], 0xAB) << i;
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(KernelBitmap, CopyIsIndependentWithItsOwnTablesAndRegion) {
    zt::LeakCheck leaks;
    {
        zt::Format f;
        f.bits = 8;
        f.order = 1;
        zt::Bitmap src(9, 6, f);
        src.randomize(3);
        src.setRegionEllipse(1, 1, 8, 6);
        // The tables come from KrnAlloc because the bitmap takes them over: nothing in this test
        // frees them, yet the leak check after the block must balance.
        src->LUT = static_cast<uint32_t *>(KrnAlloc(4, 4, __LINE__, "test"));
        for (int i = 0; i < 4; ++i) src->LUT[i] = 0x010203u * i;
        src->LUTLength = 4;
        src->LUT16 = static_cast<uint64_t *>(KrnAlloc(2, 8, __LINE__, "test"));
        src->LUT16[0] = 7;
        src->LUT16[1] = 8;
        src->LUT16Length = 2;
        src->Flags |= ZZV_FLAG_USE_LUT;
        // Expected pixels and region are recorded before the source is altered, because the copy
        // is compared with this earlier state.
        const std::vector<int32_t> pixels = src.read();
        const std::vector<uint8_t> mask = src.regionMask();

        std::vector<uint8_t> block(216, 0);
        auto *c = reinterpret_cast<BitmapHandle *>(block.data());
        ASSERT_EQ(KrnCopyBitmapHandle(c, src.get(), 216), 1);
        EXPECT_NE(c->KrnData, src->KrnData);
        EXPECT_NE(c->Palette, src->Palette);
        EXPECT_NE(c->LUT, src->LUT);
        EXPECT_NE(c->LUT16, src->LUT16);
        // The copy owns new pixel data and so needs an identifier of its own, while the flags
        // checked next must match the source exactly.
        EXPECT_NE(c->PixelDataId, src->PixelDataId);
        EXPECT_EQ(c->Flags, src->Flags);
        EXPECT_EQ(c->LUT[3], 0x030609u);
        EXPECT_EQ(c->LUT16[1], 8u);
        EXPECT_EQ(std::memcmp(c->Palette, src->Palette, 256 * sizeof(RGBQUAD)), 0);

        /* Changing the source leaves the copy alone. */
        KrnFillBitmap(src.get(), 0xFFFFFF);
        src->Palette[0].rgbRed = 99;
        src->LUT[3] = 0;
        src.clearRegion();
        EXPECT_EQ(c->LUT[3], 0x030609u);
        EXPECT_NE(c->Palette[0].rgbRed, 99);
        ASSERT_NE(W32_GetBitmapRgn(c), nullptr);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 9; ++x) {
                // The region query takes the row before the column, the reverse of the usual x, y
                // order, here and in the other tests.
                EXPECT_EQ(DisIsPtInBitmapRgn(c, y, x) != 0, mask[y * 9 + x] != 0) << x << "," << y;
                // Nine 8-bit pixels round up to a line of 12 bytes.
                std::vector<uint8_t> row(12);
                ASSERT_GT(KrnGetBitmapRow(c, row.data(), y, 12), 0);
                EXPECT_EQ(row[x], pixels[y * 9 + x]);
            }

        /* Into the older layout: no LUT16 and nothing past 176. */
        std::vector<uint8_t> oldBlock(216, 0xAB);
        auto *o = reinterpret_cast<BitmapHandle *>(oldBlock.data());
        // The source here is the first copy, which still has its region and both tables, so the
        // shorter layout has to cope with a LUT16 it has no room for.
        ASSERT_EQ(KrnCopyBitmap(o, c, 176), 1);
        EXPECT_EQ(o->StructSize, 176u);
        for (size_t i = 176; i < 216; ++i) ASSERT_EQ(oldBlock[i], 0xAB);
        EXPECT_EQ(KrnFreeBitmap(o), 1);
        EXPECT_EQ(KrnFreeBitmap(c), 1);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(KernelBitmap, FailedCopyLeavesACleanTargetAndLeaksNothing) {
    zt::LeakCheck leaks;
    zt::Format f;
    // A 4-bit bitmap with a region and a lookup table owns four separate blocks, which gives the
    // sweep a failure point for each of them.
    f.bits = 4;
    f.order = 1;
    zt::Bitmap src(7, 5, f);
    src.randomize(9);
    src.setRegionRect(1, 1, 5, 4);
    src->LUT = static_cast<uint32_t *>(KrnAlloc(16, 4, __LINE__, "test"));
    src->LUTLength = 16;
    BitmapHandle target{};
    // The first callback resets the target, the second makes the copy and the third checks a round
    // that failed at allocation k.
    const int32_t points = zt::SweepAllocations(
        [&] {
            // This also runs on a target that is still all zero or was left by a failed copy, so
            // freeing such a descriptor has to be harmless. Clearing it afterwards keeps one
            // round's pointers out of the next round's checks.
            KrnFreeBitmap(&target);
            std::memset(&target, 0, sizeof target);
        },
        [&] { return KrnCopyBitmapHandle(&target, src.get(), 216); },
        [&](int32_t result, int32_t k) {
            EXPECT_EQ(result, ZZV_ERR_NO_MEMORY) << k;
            EXPECT_EQ(target.Flags & ZZV_FLAG_ALLOCATED, 0u) << k;
            EXPECT_EQ(target.KrnData, nullptr) << k;
            EXPECT_EQ(target.Palette, nullptr) << k;
            EXPECT_EQ(target.LUT, nullptr) << k;
            EXPECT_EQ(W32_GetBitmapRgn(&target), nullptr) << k;
        });
    EXPECT_GE(points, 4); /* pixels, palette, LUT, region */
    KrnFreeBitmap(&target);
    // Assigning an empty bitmap releases the source and its table now; otherwise they would still
    // be alive when the leaks are counted.
    src = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

TEST(KernelBitmap, CopyRectKeepsTheRequestedOriginAndRepeatsEdges) {
    /* A rectangle reaching outside the source keeps its size and origin;
       the outside repeats the nearest edge pixel. One that misses: -13. */
    const struct {
        // Columns run from 0 to 10 and rows from 0 to 6. A rectangle at -5 with width 5 ends at
        // column -1 and so misses, as does one starting at column 11; empty and negative sizes are
        // refused with the same code.
        int32_t left, top, w, h;
        int32_t want;
    } cases[] = {{2, 1, 4, 3, 1},    {-3, -2, 6, 4, 1},  {7, 4, 10, 10, 1}, {0, 0, 11, 7, 1},  {-1, -1, 5, 4, 1},
                 {11, 0, 3, 3, -13}, {-5, 0, 5, 3, -13}, {3, 3, 0, 2, -13}, {3, 3, 2, -1, -13}};
    for (int32_t bits : {1, 4, 12, 24}) {
        zt::Format f;
        f.bits = bits;
        f.order = bits == 24 ? 1 : 2;
        if (bits < 8) f.order = 1;
        zt::Bitmap src(11, 7, f);
        src.randomize(5);
        // The right and bottom edges are exclusive, so the region covers columns 4 to 8 and rows 2
        // to 5.
        src.setRegionRect(4, 2, 9, 6);
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message()
                         << bits << " bits, rect " << c.left << "," << c.top << " " << c.w << "x" << c.h);
            // Counting starts after src exists, so just the memory of this one copy has to
            // balance.
            zt::LeakCheck leaks;
            BitmapHandle t{};
            ASSERT_EQ(KrnCopyBitmapRect(&t, src.get(), 216, c.left, c.top, c.w, c.h), c.want);
            if (c.want == 1) {
                ASSERT_EQ(t.Width, c.w);
                ASSERT_EQ(t.Height, c.h);
                EXPECT_EQ(t.BitsPerPixel, bits);
                // Half-open overlap test. The rectangle at -1,-1 of 5x4 spans columns -1 to 3 and
                // stops right before the region's column 4, so its copy must carry no region at
                // all, not an empty one.
                const bool meets = c.left < 9 && c.left + c.w > 4 && c.top < 6 && c.top + c.h > 2;
                EXPECT_EQ(DisBitmapHasRgn(&t) != 0, meets);
                for (int32_t y = c.top; y < c.top + c.h; ++y)
                    for (int32_t x = c.left; x < c.left + c.w; ++x) {
                        // Clamping to the nearest valid column and row is the edge repetition: x =
                        // 16 reads column 10 and y = -2 reads row 0.
                        const int32_t sx = x < 0 ? 0 : (x > 10 ? 10 : x), sy = y < 0 ? 0 : (y > 6 ? 6 : y);
                        EXPECT_EQ(Sample(&t, x - c.left, y - c.top), Sample(src.get(), sx, sy)) << x << "," << y;
                        if (meets)
                            EXPECT_EQ(DisIsPtInBitmapRgn(&t, y - c.top, x - c.left) != 0,
                                      x >= 4 && x < 9 && y >= 2 && y < 6)
                                << x << "," << y;
                    }
                KrnFreeBitmap(&t);
            } else {
                EXPECT_EQ(t.Flags & ZZV_FLAG_ALLOCATED, 0u);
            }
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

TEST(KernelBitmap, FillStoresTheColourPerFormat) {
    const struct {
        int32_t bits, order, low, high;
        uint32_t colour;
        std::vector<uint8_t> want;
    } cases[] = {{8, 2, 0, -1, 0xFFFFFF, {255}},           {8, 2, 0, -1, 0x0000FF, {64}},
                 {12, 2, 0, -1, 0xFFFFFF, {0xFF, 0x0F}},   {16, 2, 0, -1, 0xFFFFFF, {0xFF, 0xFF}},
                 {16, 2, 4, 11, 0xFFFFFF, {0xF0, 0x0F}},   {16, 1, 0, -1, 0x0000FF, {0x00, 0x7C}},
                 {16, 0, 0, -1, 0x0000FF, {0x1F, 0x00}},   {24, 1, 0, -1, 0x0000FF, {0, 0, 255}},
                 {24, 0, 0, -1, 0x0000FF, {255, 0, 0}},    {24, 5, 0, -1, 0xFF0000, {0, 255, 0}},
                 {32, 1, 0, -1, 0x00FF00, {0, 255, 0, 0}}, {48, 1, 0, -1, 0x0000FF, {0, 0, 0, 0, 255, 255}},
                 {1, 1, 0, -1, 0xFFFFFF, {0x80}},          {4, 1, 0, -1, 0x808080, {0x80}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits order " << c.order << " colour " << std::hex << c.colour);
        BitmapHandle b{};
        ASSERT_EQ(KrnCreateBitmap(&b, 216, 0, 3, 2, c.bits, c.order, nullptr, 1, 0, nullptr), 1);
        // Creation sets the field to 0 and -1, so the significant bits have to be put in place
        // after it and before the fill that reads them.
        b.LowBit = c.low;
        b.HighBit = c.high;
        ASSERT_EQ(KrnFillBitmap(&b, c.colour), 1);
        /* The first pixel only for packed depths: mask the rest of the byte. */
        std::vector<uint8_t> got(b.KrnData, b.KrnData + c.want.size());
        // The fill also wrote the neighbouring pixels in this byte. Keeping the top bits isolates
        // the first one: mask 0x80 at 1 bit, 0xF0 at 4 bits.
        if (c.bits < 8) got[0] &= static_cast<uint8_t>(0xFF << (8 - c.bits));
        // The high nibble of the second byte already belongs to the next 12-bit sample.
        if (c.bits == 12) got[1] &= 0x0F;
        EXPECT_EQ(got, c.want);
        KrnFreeBitmap(&b);
    }
}

TEST(KernelBitmap, FillChangesOnlyTheRegion) {
    for (int32_t bits : {1, 4, 8, 12, 24, 64}) {
        SCOPED_TRACE(bits);
        zt::Format f;
        f.bits = bits;
        f.order = bits < 8 ? 1 : (bits >= 24 ? 1 : 2);
        zt::Bitmap b(13, 9, f);
        b.randomize(17);
        b.setRegionEllipse(2, 1, 12, 9);
        const std::vector<int32_t> before = b.read();
        // The mask is taken before the fill so that the expected area does not depend on what the
        // fill does.
        const std::vector<uint8_t> mask = b.regionMask();
        ASSERT_EQ(KrnFillBitmap(b.get(), 0xFFFFFF), 1);
        const std::vector<int32_t> after = b.read();
        const int comps = zt::ComponentsOf(f);
        // The value of white per component: the last palette index at 1 and 4 bits, otherwise the
        // largest number the component can hold. At 64 bits each of the four components has 16
        // bits.
        const int32_t top = bits <= 4    ? (1 << bits) - 1
                            : bits == 8  ? 255
                            : bits == 12 ? 4095
                            : bits == 24 ? 255
                                         : 65535;
        int inside = 0;
        for (size_t p = 0; p < mask.size(); ++p)
            for (int c = 0; c < comps; ++c) {
                // The values are stored pixel by pixel with their components side by side, while
                // the mask has one entry per pixel.
                const size_t i = p * comps + c;
                if (mask[p]) {
                    ++inside;
                    /* White, with the fourth (alpha) component taken from the colour's top byte. */
                    EXPECT_EQ(after[i], c == 3 ? 0 : top) << p;
                } else {
                    EXPECT_EQ(after[i], before[i]) << p;
                }
            }
        // Guards against an empty mask, with which the inside branch would pass without having
        // compared anything.
        EXPECT_GT(inside, 0);
    }
}

TEST(KernelBitmap, ExpandPlacesTheImageAndMovesTheRegion) {
    zt::Format f;
    f.bits = 4;
    f.order = 1;
    // Positions 0 to 8 form a 3x3 grid counted row by row. Going from 3x2 to 8x5 leaves 5 spare
    // columns and 3 spare rows; the middle takes half, rounded down, so position 4 gives an offset
    // of 2,1 and position 8 gives 5,3.
    const struct { int32_t position, dx, dy; } cases[] = {{0, 0, 0}, {4, 2, 1}, {8, 5, 3}, {1, 2, 0}, {6, 0, 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.position);
        zt::Bitmap b(3, 2, f);
        b.randomize(1);
        b.setRegionRect(1, 0, 3, 1);
        const std::vector<int32_t> before = b.read();
        ASSERT_EQ(KrnExpandBitmap(b.get(), 8, 5, c.position), 1);
        ASSERT_EQ(b->Width, 8);
        ASSERT_EQ(b->Height, 5);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const bool old = x >= c.dx && x < c.dx + 3 && y >= c.dy && y < c.dy + 2;
                EXPECT_EQ(b.at(x, y), old ? before[(y - c.dy) * 3 + (x - c.dx)] : 0) << x << "," << y;
                // The region held columns 1 and 2 of row 0 and moves by the same offset as the
                // image; the added pixels stay outside it.
                EXPECT_EQ(b.inRegion(x, y), x >= c.dx + 1 && x < c.dx + 3 && y == c.dy) << x << "," << y;
            }
    }
    /* New pixels are black also where black is not entry 0. */
    {
        RGBQUAD white{255, 255, 255, 0}, black{0, 0, 0, 0};
        // With white as entry 0, filling the new area with zero bytes would make it white. The old
        // pixels are index 0, so the added ones must be index 1; the offset is 2,2 from 4 spare
        // columns and 4 spare rows.
        zt::Bitmap p(3, 2, zt::Fmt(1, 1).withPalette({white, black}));
        ASSERT_EQ(KrnExpandBitmap(p.get(), 7, 6, 4), 1);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 7; ++x)
                EXPECT_EQ(p.at(x, y), (x >= 2 && x < 5 && y >= 2 && y < 4) ? 0 : 1) << x << "," << y;
    }
    zt::Bitmap b(3, 2, f);
    // The size may not shrink: width 2 is below the present 3. In the next call the size is fine
    // but position 9 lies outside the grid.
    EXPECT_EQ(KrnExpandBitmap(b.get(), 2, 5, 0), ZZV_ERR_PARAMETER);
    EXPECT_EQ(KrnExpandBitmap(b.get(), 4, 5, 9), ZZV_ERR_PARAMETER);
}

TEST(KernelBitmap, GrayDepthConversionsScaleTheSignificantField) {
    zt::Format f12;
    f12.bits = 12;
    zt::Bitmap b(7, 3, f12);
    b.randomize(4);
    const std::vector<int32_t> v12 = b.read();
    ASSERT_EQ(KrnConvertBitmapBits(b.get(), 16), 1);
    EXPECT_EQ(b->BitsPerPixel, 16);
    EXPECT_EQ(b->ColorOrder, 2);
    std::vector<int32_t> v16 = b.read();
    // Widening shifts the sample to the top of the 16 bits: 0xABC becomes 0xABC0. Narrowing drops
    // just that zero nibble, so the way back is exact.
    for (size_t i = 0; i < v12.size(); ++i) ASSERT_EQ(v16[i], v12[i] << 4);
    ASSERT_EQ(KrnConvertBitmapBits(b.get(), 12), 1);
    EXPECT_EQ(b.read(), v12);
    ASSERT_EQ(KrnConvertBitmapBits(b.get(), 12), 1); /* its own depth: no change */
    EXPECT_EQ(b.read(), v12);
    ASSERT_EQ(KrnConvertBitmapBits(b.get(), 8), 1);
    EXPECT_EQ(b->BitsPerPixel, 8);
    std::vector<int32_t> v8 = b.read();
    // Going to 8 bits keeps the upper eight of the twelve: 0xABC becomes 0xAB.
    for (size_t i = 0; i < v12.size(); ++i) ASSERT_EQ(v8[i], v12[i] >> 4);

    /* A partially significant 16-bit field (bits 4 ... 11) reads as its value. */
    zt::Format p;
    p.bits = 16;
    p.lowBit = 4;
    p.highBit = 11;
    zt::Bitmap q(5, 2, p);
    q.randomize(8);
    const std::vector<int32_t> raw = q.read();
    ASSERT_EQ(KrnConvertBitmapBits(q.get(), 8), 1);
    const std::vector<int32_t> low8 = q.read();
    // Bits outside the field are dropped on both sides: raw 0x5A73 gives 0xA7.
    for (size_t i = 0; i < raw.size(); ++i) ASSERT_EQ(low8[i], (raw[i] >> 4) & 0xFF);
    // The result fills its 8 bits completely, so the old field limits 4 and 11 must not survive;
    // they would misdescribe the new samples.
    EXPECT_EQ(q->LowBit, 0);
    EXPECT_EQ(q->HighBit, -1);
}

/* Widening 12-bit gray to 16 bits and narrowing back gives the caller's
   rows back (pitch, padding and the unused nibble of an odd row), and
   12-bit storage is gray whatever ColorOrder claims: the lookup table stays. */
TEST(KernelBitmap, TwelveBitRoundTripKeepsTheCallersRows) {
    // Order 2 is what a 12-bit bitmap gets at creation; 5 is a colour order that is put in by hand
    // below and must not make the conversion treat the samples as colour.
    for (int32_t order : {2, 5}) {
        SCOPED_TRACE(order);
        zt::Format f12;
        f12.bits = 12;
        f12.guardBytes = 3;
        zt::Bitmap b(5, 3, f12);
        b.randomize(6);
        // Raw bytes are compared instead of pixel values because read() could not show a change in
        // the padding. Five 12-bit pixels take 60 bits, so the high nibble of the eighth byte
        // belongs to no pixel.
        const std::vector<uint8_t> raw = b.raw();
        const int32_t line = b->BytesPerLine;
        b->ColorOrder = order;
        uint32_t *lut = static_cast<uint32_t *>(KrnAlloc(16, 4, __LINE__, "test"));
        ASSERT_NE(lut, nullptr);
        for (uint32_t i = 0; i < 16; ++i) lut[i] = i * 0x111u;
        b->LUT = lut;
        b->LUTLength = 16;
        b->Flags |= ZZV_FLAG_USE_LUT;
        // Counting starts with the bitmap and its table already allocated, so the two conversions
        // together must leave the balance as they found it.
        zt::LeakCheck leaks;
        ASSERT_EQ(KrnConvertBitmapBits(b.get(), 16), 1);
        EXPECT_EQ(b->ColorOrder, 2);
        // Pointer equality is intended: the table has to stay in place, not be replaced by an
        // equal copy.
        EXPECT_EQ(b->LUT, lut);
        ASSERT_EQ(KrnConvertBitmapBits(b.get(), 12), 1);
        EXPECT_EQ(b->BytesPerLine, line);
        EXPECT_EQ(b.raw(), raw);
        EXPECT_EQ(b->LUT, lut);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(KernelBitmap, PaletteToColourGivesThePaletteColours) {
    zt::Format f;
    f.bits = 2;
    f.order = 1;
    f.palette = {{10, 20, 30, 0}, {40, 50, 60, 0}, {70, 80, 90, 0}, {100, 110, 120, 0}};
    zt::Bitmap b(6, 3, f);
    b.randomize(2);
    const std::vector<int32_t> idx = b.read();
    ASSERT_EQ(KrnConvertBitmapBits(b.get(), 24), 1);
    EXPECT_EQ(b->BitsPerPixel, 24);
    EXPECT_EQ(b->ColorOrder, 1);
    // Once the colours are in the pixels the palette has no use, and a 24-bit bitmap must not keep
    // one.
    EXPECT_EQ(b->Palette, nullptr);
    const std::vector<int32_t> bgr = b.read();
    for (size_t i = 0; i < idx.size(); ++i) {
        const RGBQUAD &e = f.palette[idx[i]];
        // Order 1 puts blue first, so index 2 of this palette gives the components 90, 80, 70.
        EXPECT_EQ(bgr[3 * i], e.rgbBlue);
        EXPECT_EQ(bgr[3 * i + 1], e.rgbGreen);
        EXPECT_EQ(bgr[3 * i + 2], e.rgbRed);
    }
}

/* Colour to a palette depth (nearest entry of the default gray ramp) and gray
   to colour (replication), also with the descriptors given the other way
   round. */
TEST(KernelBitmap, ConvertDepthToPaletteAndFromGray) {
    zt::LeakCheck leaks;
    {
        zt::Bitmap c(4, 2, [] {
            zt::Format f;
            f.bits = 24;
            f.order = 1;
            return f;
        }());
        c.write({0, 0, 0, 255, 255, 255, 20, 20, 20, 240, 250, 230, 255, 255, 255, 0, 0, 0, 0, 0, 0, 255, 255, 255});
        BitmapHandle t{};
        // The target is only initialised, without pixels. Here it is the second argument and in
        // the callback test the first; in both cases it receives the result and the filled bitmap
        // stays as it was.
        ASSERT_EQ(KrnInitBitmap(&t, 216, 0, 0, 0), 1);
        ASSERT_EQ(KrnConvertBitmapDepth(c.get(), &t, 216, 1, 1, 0, 0, 0, nullptr, nullptr), 1);
        EXPECT_EQ(t.BitsPerPixel, 1);
        EXPECT_EQ(t.ColorCount, 2);
        EXPECT_EQ(c->BitsPerPixel, 24);
        std::vector<uint8_t> row(4);
        ASSERT_EQ(KrnGetBitmapRow(&t, row.data(), 0, 4), 4);
        // Row 0 is black, white, dark gray, near white, giving bits 0101, and row 1 gives 1001.
        // Four pixels use just the upper half of the byte, so the rest is masked off.
        EXPECT_EQ(row[0] & 0xF0, 0x50);
        ASSERT_EQ(KrnGetBitmapRow(&t, row.data(), 1, 4), 4);
        EXPECT_EQ(row[0] & 0xF0, 0x90);
        KrnFreeBitmap(&t);

        zt::Bitmap g(3, 1, zt::Format{});
        g.write({0, 128, 255});
        ASSERT_EQ(KrnConvertBitmapBits(g.get(), 24), 1);
        EXPECT_EQ(g.read(), (std::vector<int32_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
        EXPECT_EQ(KrnConvertBitmapBits(g.get(), 7), ZZV_ERR_PARAMETER);
    }
    EXPECT_NO_LEAKS(leaks);
}

struct RowLog {
    std::vector<int32_t> rows;
    // Counts reports from 1. Zero can't match, because a report is added to the list before the
    // comparison, and so means never cancel.
    int32_t cancelAt = 0;
    BitmapHandle *seen = nullptr;
    int32_t height = -1;
};

int32_t ZZV_CALL LogRows(BitmapHandle *bitmap, void *unused, int32_t rows, void *progress) {
    auto *log = static_cast<RowLog *>(progress);
    EXPECT_EQ(unused, nullptr);
    log->seen = bitmap;
    log->height = bitmap->Height;
    log->rows.push_back(rows);
    // Any value other than 1 would do to tell the callback's own result from a library code; -77
    // has to come back unchanged from the conversion.
    return static_cast<int32_t>(log->rows.size()) == log->cancelAt ? -77 : 1;
}

TEST(KernelBitmap, ConvertDepthCallsBackEvery16RowsAndCanBeCancelled) {
    zt::LeakCheck leaks;
    {
        zt::Format f;
        f.bits = 8;
        zt::Bitmap b(5, 40, f);
        b.randomize(6);
        const std::vector<int32_t> before = b.read();
        RowLog log;
        BitmapHandle t{};
        ASSERT_EQ(KrnInitBitmap(&t, 216, 0, 0, 0), 1);
        ASSERT_EQ(KrnConvertBitmapDepth(&t, b.get(), 216, 12, 1, 0, 0, 0, LogRows, &log), 1);
        // The callback receives the rows done since the previous report, not a running total: 40
        // rows make 16, 16 and 8.
        EXPECT_EQ(log.rows, (std::vector<int32_t>{16, 16, 8}));
        /* The callback sees a descriptor that counts the rows, also when the
           target is a fresh one of height 0. */
        EXPECT_EQ(log.height, 40);
        EXPECT_EQ(t.BitsPerPixel, 12);
        EXPECT_EQ(b->BitsPerPixel, 8);
        KrnFreeBitmap(&t);

        /* Cancelled at the second report: the result is the callback's and the
           bitmap is as it was. */
        RowLog cancel;
        cancel.cancelAt = 2;
        // Source and target are the same bitmap here, and by the second report 32 of the 40 rows
        // are done. The old pixels must therefore stay intact until the whole conversion has
        // succeeded.
        EXPECT_EQ(KrnConvertBitmapDepth(b.get(), b.get(), 216, 16, 1, 0, 0, 0, LogRows, &cancel), -77);
        EXPECT_EQ(b->BitsPerPixel, 8);
        EXPECT_EQ(b.read(), before);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(KernelBitmap, SignedDataBecomesUnsignedKeepingOtherBits) {
    // The conversion inverts the top bit of the significant field, which equals adding half the
    // range: 0x800, the lowest 12-bit value, becomes 0. With bits 2 to 9 the sign is 0x200, so
    // 0xC203 turns into 0xC003 and the bits around the field stay.
    const struct {
        int32_t bits, low, high;
        uint32_t in, out;
    } cases[] = {{12, 0, 11, 0x800, 0x000},   {12, 0, 11, 0xFFF, 0x7FF},  {12, 0, 11, 0x000, 0x800},
                 {16, 0, 15, 0x8000, 0x0000}, {16, 2, 9, 0xC203, 0xC003}, {8, 0, 7, 0x7F, 0xFF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " " << std::hex << c.in);
        zt::Format f;
        f.bits = c.bits;
        f.lowBit = c.low;
        f.highBit = c.high;
        zt::Bitmap b(3, 1, f);
        // The value is placed at both ends of the row; at 12 bits the third pixel starts a new
        // group of three bytes, so stepping between groups is covered too.
        b.write({static_cast<int32_t>(c.in), 0, static_cast<int32_t>(c.in)});
        b->Flags |= ZZV_FLAG_SIGNED;
        ASSERT_EQ(KrnConvertSignedData(b.get()), 1);
        EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, 0u);
        EXPECT_EQ(b.at(0, 0), static_cast<int32_t>(c.out));
        EXPECT_EQ(b.at(2, 0), static_cast<int32_t>(c.out));
    }
}

TEST(KernelBitmap, LookupTablesAndChangeCounter) {
    zt::Format f;
    f.bits = 12;
    zt::Bitmap b(2, 2, f);
    uint32_t lut[3] = {0x000000, 0x808080, 0xFF10FF};
    // This table lives on the stack and is lent to the bitmap, so it must be detached before the
    // bitmap is destroyed.
    b->LUT = lut;
    b->LUTLength = 3;
    // A table that is attached but not switched on by the flag is not reported.
    EXPECT_EQ(KrnLUTQuery(b.get(), 1), nullptr);
    b->Flags |= ZZV_FLAG_USE_LUT;
    EXPECT_EQ(KrnLUTQuery(b.get(), 1), lut);
    EXPECT_EQ(KrnLUTQuery(b.get(), 2), nullptr);
    // Filled with ones so that entries left unwritten by the update can't pass for results.
    uint64_t lut16[3] = {1, 1, 1};
    uint64_t *p16 = lut16;
    int32_t n16 = 3;
    uint32_t *p = lut;
    int32_t n = 3;
    EXPECT_EQ(KrnUpdateBitmapLUT(&p, &n, &p16, &n16, 1), 1);
    // Each 8-bit component is widened by repeating its byte, so 0x80 becomes 0x8080 and 0xFF
    // becomes 0xFFFF, keeping full scale at full scale.
    EXPECT_EQ(lut16[1], 0x808080808080ull);
    EXPECT_EQ(lut16[2], 0xFFFF1010FFFFull);
    // Gives the borrowed stack table back; left in place, it would be released together with the
    // bitmap as if it came from KrnAlloc.
    b->LUT = nullptr;
    b->LUTLength = 0;
    b->Flags &= ~ZZV_FLAG_USE_LUT;

    // Compared relative to the present count, since earlier calls may already have raised it.
    const uint32_t before = b->KrnChangeCount;
    EXPECT_EQ(KrnNotifyBitmapChanged(b.get()), 1);
    EXPECT_EQ(KrnNotifyBitmapChanged(b.get()), 1);
    EXPECT_EQ(b->KrnChangeCount, before + 2);
    EXPECT_EQ(KrnNotifyBitmapChanged(nullptr), ZZV_ERR_INVALID_BITMAP);
}

}  // namespace
