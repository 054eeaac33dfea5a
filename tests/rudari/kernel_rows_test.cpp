/* Raw row transfer: bounds and guard bytes, parts starting inside a byte,
   bit-exact run writes, null run lists with and without a region, and
   access nesting. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zzv_test.h"

namespace {

using zt::Fmt;

/* Plain reader/writer of pixel i of a packed buffer (1/2/4: most significant
   bits first; 12: the documented pairs). */
uint32_t PackedAt(const std::vector<uint8_t> &row, int32_t bits, int32_t i) {
    // Two 12-bit pixels share three bytes: the even one has its low 8 bits in the first byte and
    // its high 4 in the low nibble of the second, the odd one its low 4 in the high nibble of the
    // second and its high 8 in the third. Bytes 0x34 0x52 0x67 give 0x234 and 0x675.
    if (bits == 12) {
        const size_t p = static_cast<size_t>(i / 2) * 3;
        return i % 2 ? (row[p + 1] >> 4) | (row[p + 2] << 4) : row[p] | ((row[p + 1] & 15) << 8);
    }
    const int32_t per = 8 / bits;
    // Pixel 0 sits in the top bits of its byte. At 2 bits, pixel 1 is shifted down by 8 - 2 * 2 =
    // 4, which leaves bits 5 and 4.
    return (row[i / per] >> (8 - bits * (i % per + 1))) & ((1u << bits) - 1);
}

// The counterpart of PackedAt: it replaces pixel i and keeps the bits of the neighbours in the
// same byte. v must already fit the depth, since it is not masked on each path and a larger value
// would spill into a neighbour.
void PackedSet(std::vector<uint8_t> &row, int32_t bits, int32_t i, uint32_t v) {
    if (bits == 12) {
        const size_t p = static_cast<size_t>(i / 2) * 3;
        if (i % 2) {
            row[p + 1] = static_cast<uint8_t>((row[p + 1] & 15) | ((v & 15) << 4));
            row[p + 2] = static_cast<uint8_t>(v >> 4);
        } else {
            row[p] = static_cast<uint8_t>(v);
            row[p + 1] = static_cast<uint8_t>((row[p + 1] & 0xF0) | (v >> 8));
        }
        return;
    }
    const int32_t per = 8 / bits, shift = 8 - bits * (i % per + 1);
    row[i / per] = static_cast<uint8_t>((row[i / per] & ~(((1u << bits) - 1) << shift)) | (v << shift));
}

TEST(KernelRows, OutOfRangeArgumentsAreRefused) {
    // 10 pixels of 24 bits take 30 bytes, the count that the cases below treat as valid.
    zt::Bitmap b(10, 4, Fmt(24, 1));
    std::vector<uint8_t> buf(64, 0);
    // Each case spoils one argument of an otherwise valid call. Row 4 and column 10 are the first
    // indexes past the end.
    const struct {
        int32_t row, column;
        uint32_t bytes;
        bool nullBuffer;
    } cases[] = {{-1, 0, 30, false}, {4, 0, 30, false}, {0, -1, 30, false},
                 {0, 10, 30, false}, {0, 0, 0, false},  {0, 0, 30, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << " " << c.column << " " << c.bytes);
        void *p = c.nullBuffer ? nullptr : buf.data();
        EXPECT_EQ(KrnGetBitmapRowPart(b.get(), p, c.row, c.column, c.bytes), ZZV_ERR_PARAMETER);
        // The run write takes no byte count, so the zero-byte case is a valid call here: null runs
        // write the row from column 0 and return 1.
        EXPECT_EQ(KrnPutBitmapRowRuns(b.get(), p, c.row, c.column, nullptr, 0, 1),
                  c.bytes == 0 && !c.nullBuffer ? 1 : ZZV_ERR_PARAMETER);
        // The whole-row calls take no column, so a case whose only fault is its column would be a
        // valid call for them.
        if (c.column == 0) {
            EXPECT_EQ(KrnGetBitmapRow(b.get(), p, c.row, c.bytes), ZZV_ERR_PARAMETER);
            EXPECT_EQ(KrnPutBitmapRow(b.get(), p, c.row, c.bytes), ZZV_ERR_PARAMETER);
        }
    }
    // KrnInitBitmap fills in a descriptor without giving it pixels; a row transfer on it must be
    // refused just as on a null bitmap.
    BitmapHandle empty{};
    ASSERT_EQ(KrnInitBitmap(&empty, 216, 10, 4, 24), 1);
    EXPECT_EQ(KrnGetBitmapRow(&empty, buf.data(), 0, 30), ZZV_ERR_INVALID_BITMAP);
    EXPECT_EQ(KrnGetBitmapRow(nullptr, buf.data(), 0, 30), ZZV_ERR_INVALID_BITMAP);
}

TEST(KernelRows, ByteCountsAreClampedToTheRow) {
    zt::Bitmap b(10, 3, Fmt(24, 1));
    b.randomize(1);
    const int32_t line = b->BytesPerLine; /* 32 */
    // The 16 bytes beyond the row are the guard: they keep 0xEE unless a transfer writes too far.
    std::vector<uint8_t> buf(static_cast<size_t>(line) + 16, 0xEE);
    /* More bytes than the row: the row's bytes move and the guard stays. */
    EXPECT_EQ(KrnGetBitmapRow(b.get(), buf.data(), 1, line + 16), line);
    for (size_t i = line; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
    // Column 9 starts at byte 9 * 3 = 27, so 5 of the 100 requested bytes remain: the last pixel
    // and 2 bytes of padding.
    EXPECT_EQ(KrnGetBitmapRowPart(b.get(), buf.data(), 1, 9, 100), line - 27);

    const std::vector<int32_t> before = b.read();
    std::vector<uint8_t> ones(200, 0x11);
    EXPECT_EQ(KrnPutBitmapRow(b.get(), ones.data(), 1, 200), line);
    const std::vector<int32_t> after = b.read();
    // read() gives 10 * 3 = 30 samples per row, so rows 0, 1 and 2 start at samples 0, 30 and 60.
    // Only the middle row may change.
    for (int32_t i = 0; i < 30; ++i) {
        EXPECT_EQ(after[i], before[i]);           /* row 0 */
        EXPECT_EQ(after[60 + i], before[60 + i]); /* row 2 */
        EXPECT_EQ(after[30 + i], 0x11);
    }
}

TEST(KernelRows, PartsStartingInsideAByteComeOutAlignedToTheBuffer) {
    for (int32_t bits : {1, 2, 4, 12}) {
        // 21 pixels end inside a byte at each of these depths, so both ends of a part can be
        // unaligned.
        zt::Bitmap b(21, 2, Fmt(bits, bits == 12 ? 2 : 1));
        b.randomize(static_cast<uint32_t>(bits));
        const std::vector<int32_t> px = b.read();
        for (int32_t column = 0; column < 21; ++column) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, column " << column);
            std::vector<uint8_t> buf(40, 0xEE);
            const int32_t pixels = 21 - column;
            // The count is rounded up to whole bytes: at 12 bits, column 20 leaves one pixel and
            // asks for 2 bytes, while column 0 asks for 32. At least 8 of the 40 buffer bytes thus
            // stay as guard.
            const uint32_t bytes = static_cast<uint32_t>((pixels * bits + 7) / 8);
            ASSERT_EQ(KrnGetBitmapRowPart(b.get(), buf.data(), 1, column, bytes), static_cast<int32_t>(bytes));
            // Buffer pixel i must be pixel column + i of row 1, so the part is shifted to start at
            // the top bit of byte 0, or at the even place of a 12-bit pair.
            for (int32_t i = 0; i < pixels; ++i)
                ASSERT_EQ(PackedAt(buf, bits, i), static_cast<uint32_t>(px[21 + column + i])) << i;
            for (size_t i = bytes; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xEE);
        }
    }
}

TEST(KernelRows, RunWritesMergePackedPixelsBitExactly) {
    // The packed depths have to merge with neighbours inside a byte; 8 and 48 bits run the same
    // checks on whole-byte pixels.
    for (int32_t bits : {1, 2, 4, 12, 8, 48}) {
        const int32_t order = bits == 12 || bits == 8 ? 2 : 1;
        for (int32_t column : {0, 1, 3, 5}) {
            SCOPED_TRACE(::testing::Message() << bits << " bits, column " << column);
            zt::Bitmap b(19, 3, Fmt(bits, order));
            b.randomize(5);
            const std::vector<int32_t> before = b.read();
            const int32_t comps = zt::ComponentsOf(b.format());
            zt::Bitmap src(19, 1, Fmt(bits, order));
            src.randomize(77);
            const std::vector<int32_t> s = src.read();
            /* The buffer: src's pixels column ... as a stored row part. */
            std::vector<uint8_t> buf(200, 0);
            // 200 bytes exceed the widest row, 19 * 6 = 114 bytes of pixels at 48 bits, so the
            // count is clamped and only a positive result is asked for.
            ASSERT_GT(KrnGetBitmapRowPart(src.get(), buf.data(), 0, column, 200), 0);
            // The entries are rising offsets from column that alternately start and end a written
            // run: 1 to 3, 5 to 6 and 9 to 40, ends excluded. The last end lies beyond the row and
            // must be clipped.
            const uint32_t runs[] = {1, 3, 5, 6, 9, 40};
            ASSERT_EQ(KrnPutBitmapRowRuns(b.get(), buf.data(), 1, column, runs, 6, 1), 1);
            const std::vector<int32_t> after = b.read();
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 19; ++x) {
                    const int32_t r = x - column;
                    // The same runs as a predicate. With column 3, the written pixels of row 1 are
                    // x = 4, 5, 8 and 12 to 18; the gaps must keep their old pixels although the
                    // buffer holds data for them.
                    const bool written = y == 1 && ((r >= 1 && r < 3) || r == 5 || r >= 9);
                    for (int32_t c = 0; c < comps; ++c) {
                        const size_t i = (static_cast<size_t>(y) * 19 + x) * comps + c;
                        ASSERT_EQ(after[i], written ? s[static_cast<size_t>(x) * comps + c] : before[i])
                            << x << "," << y;
                    }
                }
        }
    }
}

TEST(KernelRows, NullRunsWriteTheRestOfTheRowOrTheRegionPart) {
    for (bool region : {false, true}) {
        SCOPED_TRACE(region);
        zt::Bitmap b(16, 2, Fmt(4, 1));
        b.randomize(9);
        if (region)
            b.setRegionMask(
                {0, 1, 1, 0, 0, 1, 1, 1, 0, 0, 0, 1, 0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
        const std::vector<int32_t> before = b.read();
        std::vector<uint8_t> buf(16, 0);
        // 16 - 3 = 13 pixels remain from column 3 on, and buffer pixel 0 belongs to column 3, not
        // to column 0.
        for (int32_t i = 0; i < 13; ++i) PackedSet(buf, 4, i, 15);
        ASSERT_EQ(KrnPutBitmapRowRuns(b.get(), buf.data(), 0, 3, nullptr, 0, 1), 1);
        for (int32_t x = 0; x < 16; ++x) {
            // With the mask above, x = 5, 6, 7, 11, 13 and 14 are written. Pixels 1 and 2 lie in
            // the region but left of the start column, so they stay.
            const bool written = x >= 3 && b.inRegion(x, 0);
            EXPECT_EQ(b.at(x, 0), written ? 15 : before[x]) << x;
            // Row 1 is wholly inside the region, so only the row argument keeps it unchanged.
            EXPECT_EQ(b.at(x, 1), before[16 + x]);
        }
    }
}

TEST(KernelRows, AccessNests) {
    zt::Bitmap b(2, 2, Fmt(8, 2));
    // 99 is a value neither call should return, so an output left unwritten shows up.
    uint32_t s1 = 99, s2 = 99;
    ASSERT_EQ(KrnAccessBitmap(b.get(), &s1), 1);
    ASSERT_EQ(KrnAccessBitmap(b.get(), &s2), 1);
    EXPECT_EQ(b->KrnAccessCount, 2u);
    // Each access hands back the count from before it, 0 and then 1. The releases give these
    // values back in reverse order.
    EXPECT_EQ(s1, 0u);
    EXPECT_EQ(s2, 1u);
    EXPECT_EQ(KrnReleaseBitmap(b.get(), s2, 1), 1);
    EXPECT_EQ(KrnReleaseBitmap(b.get(), s1, -5), 1);
    EXPECT_EQ(b->KrnAccessCount, 0u);
    EXPECT_EQ(KrnReleaseBitmap(b.get(), 0, 1), 1); /* nothing held: harmless */
    EXPECT_EQ(b->KrnAccessCount, 0u);
    EXPECT_EQ(KrnAccessBitmap(nullptr, nullptr), ZZV_ERR_INVALID_BITMAP);
    /* A descriptor that claims more than its storage holds is refused. */
    const BitmapHandle saved = *b.get();
    // Each entry makes the descriptor impossible in one respect: a width or height far beyond the
    // storage, a negative width or line size, a depth of 3, or a depth of 64, where two pixels
    // need 16 bytes a row.
    const struct {
        int32_t w, h, line, bits;
    } lies[] = {{0x7FFFFFF0, 2, saved.BytesPerLine, 8}, {2, 0x40000000, saved.BytesPerLine, 8},
                {-5, 2, saved.BytesPerLine, 8},         {2, 2, -64, 8},
                {2, 2, saved.BytesPerLine, 3},          {2, 2, saved.BytesPerLine, 64}};
    for (const auto &lie : lies) {
        // Only these four fields are falsified, so the pixel storage stays attached. The saved
        // descriptor has to go back before b is destroyed.
        b->Width = lie.w;
        b->Height = lie.h;
        b->BytesPerLine = lie.line;
        b->BitsPerPixel = lie.bits;
        EXPECT_EQ(KrnAccessBitmap(b.get(), nullptr), ZZV_ERR_INVALID_BITMAP) << lie.w << "x" << lie.h;
        std::vector<uint8_t> row(64);
        EXPECT_EQ(KrnGetBitmapRow(b.get(), row.data(), 0, 4), ZZV_ERR_INVALID_BITMAP);
    }
    *b.get() = saved;
    EXPECT_EQ(b->KrnAccessCount, 0u);
}

}  // namespace
