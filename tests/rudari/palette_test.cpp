/* Palettes of the kernel: entry access, the default ramp, the gray test and
   the palette match of temporary descriptors. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "rudari.h"

namespace {

using Bytes = std::vector<uint8_t>;

RGBQUAD Gray(uint8_t v) { return RGBQUAD{v, v, v, 0}; }
// Compares the three colours only; the reserved byte may differ.
bool Same(const RGBQUAD &a, const RGBQUAD &b) {
    return a.rgbBlue == b.rgbBlue && a.rgbGreen == b.rgbGreen && a.rgbRed == b.rgbRed;
}

/* A kernel bitmap freed at the end of the test. */
struct Bmp {
    BitmapHandle h{};
    // A failed creation is recorded but does not stop the test, as the fatal assertions cannot be
    // used in a constructor. The destructor then still passes h to KrnFreeBitmap.
    Bmp(int32_t bits, int32_t order, const RGBQUAD *palette, int32_t width = 8) {
        EXPECT_EQ(KrnCreateBitmap(&h, 216, 0, width, 2, bits, order, palette, 1, 0, nullptr), 1);
    }
    ~Bmp() { KrnFreeBitmap(&h); }
};

// An even gray ramp from 0 to 255, rounded down. n must be at least 2, or the division is by zero.
// 16 entries step by 17, and 4 entries give 0, 85, 170 and 255.
std::vector<RGBQUAD> Ramp(int32_t n) {
    std::vector<RGBQUAD> p(n);
    for (int32_t i = 0; i < n; ++i) p[i] = Gray((uint8_t)(i * 255 / (n - 1)));
    return p;
}

TEST(BitmapColors, GetAndPutEntriesWithinThePalette) {
    std::vector<RGBQUAD> pal(16);
    // The three channels rise at different rates, so swapped channels or shifted entries do not go
    // unnoticed.
    for (int i = 0; i < 16; ++i) pal[i] = RGBQUAD{(uint8_t)i, (uint8_t)(2 * i), (uint8_t)(3 * i), 0};
    Bmp b(4, 1, pal.data());
    ASSERT_EQ(b.h.ColorCount, 16);
    RGBQUAD got[16];
    ASSERT_EQ(KrnGetBitmapColors(&b.h, 0, 16, got), 1);
    for (int i = 0; i < 16; ++i) EXPECT_TRUE(Same(got[i], pal[i])) << i;

    const RGBQUAD put[2] = {{9, 8, 7, 0}, {6, 5, 4, 0}};
    ASSERT_EQ(KrnPutBitmapColors(&b.h, 14, 2, put), 1);
    // Reading from entry 13 also covers the neighbour just before the two replaced entries, which
    // must be unchanged.
    ASSERT_EQ(KrnGetBitmapColors(&b.h, 13, 3, got), 1);
    EXPECT_TRUE(Same(got[0], pal[13]));
    EXPECT_TRUE(Same(got[1], put[0]));
    EXPECT_TRUE(Same(got[2], put[1]));

    // The getter and the setter must answer each case alike. In the last one, first equals the
    // entry count and entries is null, which is still allowed because no entry is asked for.
    struct Case {
        const char *what;
        const BitmapHandle *bitmap;
        int32_t first, count;
        RGBQUAD *entries;
        int32_t expected;
    } cases[] = {
        {"past the end", &b.h, 15, 2, got, -13},   {"negative first", &b.h, -1, 1, got, -13},
        {"negative count", &b.h, 0, -1, got, -13}, {"null entries", &b.h, 0, 1, nullptr, -13},
        {"null bitmap", nullptr, 0, 1, got, -2},   {"nothing asked", &b.h, 16, 0, nullptr, 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(KrnGetBitmapColors(c.bitmap, c.first, c.count, c.entries), c.expected) << c.what;
        EXPECT_EQ(KrnPutBitmapColors(const_cast<BitmapHandle *>(c.bitmap), c.first, c.count, c.entries), c.expected)
            << c.what;
    }
    Bmp colour(24, 1, nullptr);
    EXPECT_EQ(KrnGetBitmapColors(&colour.h, 0, 1, got), -13); /* no palette */
}

TEST(BitmapPalette, ReturnsTheEntriesItCopied) {
    // The temporary ramp dies at the end of this declaration, so the reads below depend on the
    // bitmap having a palette of its own.
    Bmp b(4, 1, Ramp(16).data());
    RGBQUAD got[16];
    EXPECT_EQ(KrnGetBitmapPalette(&b.h, 0, 16, got), 16);
    // Unlike KrnGetBitmapColors, which refuses a range past the end, this call shortens it: from
    // entry 10, 6 of 16 are left and got[5] is entry 15. Starting at the end gives 0, not an
    // error.
    EXPECT_EQ(KrnGetBitmapPalette(&b.h, 10, 16, got), 6);
    EXPECT_TRUE(Same(got[5], Gray(255)));
    EXPECT_EQ(KrnGetBitmapPalette(&b.h, 16, 4, got), 0);
    EXPECT_EQ(KrnGetBitmapPalette(&b.h, 0, 4, nullptr), -13);
    EXPECT_EQ(KrnGetBitmapPalette(nullptr, 0, 4, got), -2);
    Bmp colour(24, 1, nullptr);
    EXPECT_EQ(KrnGetBitmapPalette(&colour.h, 0, 4, got), 0);
}

TEST(DefaultPalette, GrayRampOfTheDepth) {
    // The blocks below free what they create before the final comparison, so any difference in the
    // count is a leak.
    const int32_t live = KrnDebugLiveBlocks();
    {
        // The palette starts with a single non-gray colour, so every entry has to be rewritten to
        // pass.
        std::vector<RGBQUAD> pal(256, RGBQUAD{1, 2, 3, 0});
        Bmp b(8, 1, pal.data());
        ASSERT_EQ(KrnSetDefaultPalette(&b.h), 1);
        ASSERT_EQ(b.h.ColorCount, 256);
        for (int i = 0; i < 256; ++i) EXPECT_TRUE(Same(b.h.Palette[i], Gray((uint8_t)i))) << i;
        EXPECT_EQ(KrnIsGrayBitmap(&b.h), 1);
    }
    {
        /* A descriptor without pixels or palette gets its own block. */
        BitmapHandle d{};
        ASSERT_EQ(KrnInitBitmap(&d, 216, 5, 5, 2), 1);
        ASSERT_EQ(KrnSetDefaultPalette(&d), 1);
        ASSERT_EQ(d.ColorCount, 4);
        // 2 bits give four entries in steps of 255 / 3 = 85.
        EXPECT_TRUE(Same(d.Palette[1], Gray(85)));
        EXPECT_TRUE(Same(d.Palette[3], Gray(255)));
        /* The depth changes: the palette is replaced by one of the new size. */
        d.BitsPerPixel = 1;
        ASSERT_EQ(KrnSetDefaultPalette(&d), 1);
        EXPECT_EQ(d.ColorCount, 2);
        EXPECT_TRUE(Same(d.Palette[1], Gray(255)));
        // d is a bare descriptor that no destructor cleans up, so its palette is released by hand.
        // Clearing the pointer keeps it from dangling and makes the null check after the failed
        // allocation meaningful.
        KrnFreeShared(d.Palette, __LINE__, "palette_test");
        d.Palette = nullptr;
        /* Out of memory: -1, the descriptor keeps no palette. */
        KrnDebugFailAllocation(1, 0);
        EXPECT_EQ(KrnSetDefaultPalette(&d), -1);
        // The forced failure is switched off again, so that it cannot hit allocations of later
        // tests.
        KrnDebugFailAllocation(0, 0);
        EXPECT_EQ(d.Palette, nullptr);
    }
    {
        Bmp colour(24, 1, nullptr);
        EXPECT_EQ(KrnSetDefaultPalette(&colour.h), -12);
    }
    EXPECT_EQ(KrnDebugLiveBlocks(), live);
}

TEST(IsGrayBitmap, GrayOrderOrExactRamp) {
    std::vector<RGBQUAD> ramp = Ramp(16), dented = Ramp(16), inverted(16), coloured = Ramp(16);
    // Entry 7 is 7 * 17 = 119 in the ramp. With 100 the palette is still gray but no longer the
    // exact ramp, which is enough for 0.
    dented[7] = Gray(100);
    for (int i = 0; i < 16; ++i) inverted[i] = Gray((uint8_t)(255 - 17 * i));
    // Flips the lowest bit of one channel, 51 to 50: the smallest possible departure from gray.
    coloured[3].rgbRed ^= 1;
    // A null palette leaves the choice to the kernel, and at 1 and 8 bits the result must count as
    // gray. At 12 and 16 bits the order decides, since order 2 gives gray and order 1 at 16 bits
    // gives colour.
    struct Case {
        const char *what;
        int32_t bits, order;
        const RGBQUAD *palette;
        int32_t expected;
    } cases[] = {
        {"4-bit ramp", 4, 1, ramp.data(), 1},         {"4-bit ramp with a step off", 4, 1, dented.data(), 0},
        {"inverted grays", 4, 1, inverted.data(), 0}, {"one entry coloured", 4, 1, coloured.data(), 0},
        {"8-bit default palette", 8, 1, nullptr, 1},  {"1-bit default palette", 1, 1, nullptr, 1},
        {"16-bit gray order", 16, 2, nullptr, 1},     {"12-bit gray", 12, 2, nullptr, 1},
        {"5-5-5 colour", 16, 1, nullptr, 0},          {"24-bit colour", 24, 1, nullptr, 0},
    };
    for (const Case &c : cases) {
        Bmp b(c.bits, c.order, c.palette);
        EXPECT_EQ(KrnIsGrayBitmap(&b.h), c.expected) << c.what;
    }
    EXPECT_EQ(KrnIsGrayBitmap(nullptr), 0);
}

/* A temporary descriptor of `width` pixels at `bits` (8 or 24) prepared to
   match onto palette; freed at the end. */
struct Temp {
    BitmapHandle h{};
    // width and bits describe the rows to be matched, count the palette entries offered and
    // indexBits the depth of the indexes written. The descriptor never gets pixels, so the
    // destructor only has the match state to release.
    Temp(int32_t width, int32_t bits, const RGBQUAD *palette, int32_t count, int32_t indexBits) {
        EXPECT_EQ(KrnInitBitmap(&h, 216, width, 1, bits), 1);
        h.ColorOrder = 1;
        h.TempFlag = 1;
        EXPECT_EQ(KrnInitPaletteMatch(&h, palette, count, indexBits, 0), 1);
    }
    ~Temp() { EXPECT_EQ(KrnFreePaletteMatch(&h), 1); }
};

TEST(PaletteMatch, ExactColoursMapToThemselves) {
    /* 256 distinct colours: every one comes back as its own index, in place
       from 24-bit rows. */
    std::vector<RGBQUAD> pal(256);
    // Green alone differs in each entry, so no two colours are equal and each has exactly one
    // perfect match.
    for (int i = 0; i < 256; ++i) pal[i] = RGBQUAD{(uint8_t)(i * 7), (uint8_t)(255 - i), (uint8_t)(i * 13 + 5), 0};
    Temp t(256, 24, pal.data(), 256, 8);
    Bytes row(256 * 3);
    for (int i = 0; i < 256; ++i) {
        // 97 is odd and so shares no factor with 256: k takes each index once, in scattered order.
        const int k = (i * 97) % 256;
        row[3 * i] = pal[k].rgbBlue;
        row[3 * i + 1] = pal[k].rgbGreen;
        row[3 * i + 2] = pal[k].rgbRed;
    }
    // Input and output are the same buffer. Index i goes to byte i while pixel i + 1 starts at
    // byte 3 * i + 3, so matching from left to right never overwrites a pixel still to be read.
    ASSERT_EQ(KrnMatchPaletteRow(&t.h, row.data(), row.data()), 1);
    for (int i = 0; i < 256; ++i) ASSERT_EQ(row[i], (i * 97) % 256) << i;
}

TEST(PaletteMatch, NearestEntryPackedTiesToLowest) {
    const RGBQUAD pal[4] = {Gray(0), Gray(100), Gray(100), RGBQUAD{0, 0, 255, 0}};
    {
        /* Gray rows of 5 pixels into 2-bit indexes: 98 -> 1 (not its twin 2),
           50 -> 0 (equally far from 0 and 100), 200 -> 1, 255 -> 1, 0 -> 0;
           the bits after the last index are 0. */
        Temp t(5, 8, pal, 4, 2);
        const Bytes in{98, 50, 200, 255, 0};
        // The 0xFF filling shows whether the unused bits after the fifth index are really cleared.
        Bytes out(2, 0xFF);
        ASSERT_EQ(KrnMatchPaletteRow(&t.h, in.data(), out.data()), 1);
        // The indexes 1, 0, 1, 1 pack to 01 00 01 01, which is 0x45, and the fifth leaves 0x00.
        EXPECT_EQ(out, (Bytes{0x45, 0x00}));
    }
    {
        /* Colour rows into 1-bit indexes over the first two entries. */
        Temp t(3, 24, pal, 2, 1);
        // Against gray 0 and gray 100 the three pixels match entries 0, 1 and 1, which makes the
        // bits 011 and the byte 0x60.
        const Bytes in{0, 0, 0, 90, 95, 99, 200, 10, 10};
        Bytes out(1);
        ASSERT_EQ(KrnMatchPaletteRow(&t.h, in.data(), out.data()), 1);
        EXPECT_EQ(out, Bytes{0x60});
    }
}

TEST(PaletteMatch, PaletteRowsComeBackThroughColour) {
    /* What the frame does with a 4-bit row: read it as colours, match back. */
    std::vector<RGBQUAD> pal(16);
    // The blue values are all different, so each colour leads back to a single index and the round
    // trip can be exact.
    for (int i = 0; i < 16; ++i) pal[i] = RGBQUAD{(uint8_t)(i * 16), (uint8_t)(i * 5), (uint8_t)(250 - i * 9), 0};
    const int32_t width = 21;
    Bytes stored((width * 4 + 7) / 8);
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = (uint8_t)(i * 37 + 11);
    // 21 pixels of 4 bits fill ten bytes and the upper half of the eleventh. The lower half is
    // cleared because the match leaves unused bits 0 and the comparison is by whole bytes.
    stored.back() &= 0xF0;
    // The buffer must hold the row at both depths, since the 11 stored bytes are widened in place
    // to 63 bytes of colour and then matched back in the same place.
    Bytes buffer(KrnCalcRowBufferSize(width, 4, width, 24));
    std::memcpy(buffer.data(), stored.data(), stored.size());
    ASSERT_EQ(KrnConvertBuffer(buffer.data(), width, 4, 24, 1, 1, pal.data(), nullptr, 0, 0, -1), 1);
    Temp t(width, 24, pal.data(), 16, 4);
    ASSERT_EQ(KrnMatchPaletteRow(&t.h, buffer.data(), buffer.data()), 1);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + stored.size()), stored);
}

TEST(PaletteMatch, RefusalsAndMemory) {
    const RGBQUAD pal[4] = {Gray(0), Gray(85), Gray(170), Gray(255)};
    const int32_t live = KrnDebugLiveBlocks();
    BitmapHandle t{};
    ASSERT_EQ(KrnInitBitmap(&t, 216, 4, 1, 8), 1);
    uint8_t row[4] = {};
    EXPECT_EQ(KrnMatchPaletteRow(&t, row, row), -13); /* not prepared */
    // An index depth of 3 and an empty palette are refused as bad parameters, while a null palette
    // has its own code.
    EXPECT_EQ(KrnInitPaletteMatch(&t, pal, 4, 3, 0), -13);
    EXPECT_EQ(KrnInitPaletteMatch(&t, pal, 0, 2, 0), -13);
    EXPECT_EQ(KrnInitPaletteMatch(&t, nullptr, 4, 2, 0), -814);
    EXPECT_EQ(KrnInitPaletteMatch(nullptr, pal, 4, 2, 0), -2);
    // A failed preparation must not leave a block behind, which the count of live blocks below
    // confirms.
    KrnDebugFailAllocation(1, 0);
    EXPECT_EQ(KrnInitPaletteMatch(&t, pal, 4, 2, 0), -1);
    KrnDebugFailAllocation(0, 0);
    EXPECT_EQ(KrnDebugLiveBlocks(), live);

    /* Preparing twice replaces the state; freeing twice is harmless. */
    ASSERT_EQ(KrnInitPaletteMatch(&t, pal, 4, 2, 0), 1);
    ASSERT_EQ(KrnInitPaletteMatch(&t, pal, 4, 1, 0), 1); /* only entries 0 and 1 are reachable */
    // With only grays 0 and 85 in reach, 84, 170 and 255 go to entry 1, so the indexes 0, 1, 1, 1
    // give 0111 0000, or 0x70.
    const uint8_t grays[4] = {0, 84, 170, 255};
    ASSERT_EQ(KrnMatchPaletteRow(&t, grays, row), 1);
    EXPECT_EQ(row[0], 0x70);
    EXPECT_EQ(KrnMatchPaletteRow(&t, row, nullptr), -814);
    // The depth is checked again for each row, so a descriptor changed after its preparation is
    // refused, and it works with the old depth restored.
    t.BitsPerPixel = 16;
    EXPECT_EQ(KrnMatchPaletteRow(&t, row, row), -13);
    t.BitsPerPixel = 8;
    EXPECT_EQ(KrnFreePaletteMatch(&t), 1);
    EXPECT_EQ(KrnFreePaletteMatch(&t), 1);
    EXPECT_EQ(t.KrnPaletteMatch, nullptr);
    EXPECT_EQ(KrnDebugLiveBlocks(), live);
}

}  // namespace
