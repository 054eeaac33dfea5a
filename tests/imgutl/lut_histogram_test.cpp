/* Bitmap histograms of every depth and channel, compared with a plain
   per-pixel count, plus the documented examples and failures. */
#include <string>
#include <vector>

#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

using zt::ColourPalette;
using zt::Fmt;

// The weights 2, 5 and 1 add up to 8, and the 4 rounds to nearest before the shift. Red 30, green
// 20, blue 10 gives (60 + 100 + 10 + 4) >> 3 = 21. Full white stays in range: 2044 >> 3 = 255, and
// for 16-bit components the sum still fits 32 bits.
uint32_t Lum(uint32_t r, uint32_t g, uint32_t b) { return (2 * r + 5 * g + b + 4) >> 3; }

// Channel numbers as in the histogram calls: 0 luminance, 1 red, 2 green, and what remains is
// blue, which the tests ask for as 3.
uint32_t Pick(uint32_t r, uint32_t g, uint32_t b, int channel) {
    return channel == 0 ? Lum(r, g, b) : channel == 1 ? r : channel == 2 ? g : b;
}

/* Reference 8-bit histogram: every pixel inside the region. */
std::vector<uint64_t> Reference8(const zt::Bitmap &bm, int channel) {
    const BitmapHandle *h = bm.get();
    const int comps = zt::ComponentsOf(bm.format());
    std::vector<int32_t> s = bm.read();
    std::vector<uint64_t> hist(256, 0);
    for (int32_t y = 0; y < bm.height(); ++y) {
        for (int32_t x = 0; x < bm.width(); ++x) {
            // Pixels outside the region are not counted, so the bins add up to the size of the
            // region and not of the bitmap.
            if (!bm.inRegion(x, y)) continue;
            const int32_t *p = &s[(static_cast<size_t>(y) * bm.width() + x) * comps];
            uint32_t r, g, b;
            if (h->BitsPerPixel <= 8) {
                // At 8 bits or less the sample is an index, and the bin comes from the colour of
                // its palette entry. The 8-bit gray case goes this way too, so its handle must
                // have a palette.
                const RGBQUAD &e = h->Palette[p[0]];
                r = e.rgbRed, g = e.rgbGreen, b = e.rgbBlue;
            } else if (h->BitsPerPixel == 16) {
                // Copies the top bits of a 5-bit component into the empty low bits, so that the
                // ends map to the ends: 31 becomes 248 | 7 = 255, 0 stays 0, and 16 becomes 128 |
                // 4 = 132.
                auto widen = [](uint32_t c) { return (c << 3) | (c >> 2); };
                // Samples come from read() as blue, green, red, whatever the stored order.
                b = widen(p[0]), g = widen(p[1]), r = widen(p[2]);
            } else if (h->BitsPerPixel >= 48) {
                // The high byte of each 16-bit component is taken before the luminance is formed,
                // so rounding happens on 8-bit values.
                b = p[0] >> 8, g = p[1] >> 8, r = p[2] >> 8;
            } else {
                b = p[0], g = p[1], r = p[2];
            }
            hist[Pick(r, g, b, channel)] += 1;
        }
    }
    return hist;
}

/* Reference gray histogram: the significant value (or whole value) of each sample. */
std::vector<uint64_t> ReferenceGray(const zt::Bitmap &bm, uint32_t count, bool whole) {
    const zt::Format &f = bm.format();
    // A high bit of -1 stands for the top bit of the depth, for example 11 in a 12-bit format.
    const int32_t high = f.highBit == -1 ? f.bits - 1 : f.highBit;
    // For bits 4 to 11 the shift is 4 and the mask 0xFF, so a stored 0xABCD counts in bin 0xBC.
    // With the whole value nothing is shifted or cut, and count must then cover the full depth, or
    // the index runs past the vector.
    const uint32_t mask = whole ? 0xFFFFFFFFu : (1u << (high - f.lowBit + 1)) - 1;
    const int32_t shift = whole ? 0 : f.lowBit;
    std::vector<int32_t> s = bm.read();
    std::vector<uint64_t> hist(count, 0);
    for (int32_t y = 0; y < bm.height(); ++y)
        for (int32_t x = 0; x < bm.width(); ++x)
            if (bm.inRegion(x, y))
                hist[(static_cast<uint32_t>(s[static_cast<size_t>(y) * bm.width() + x]) >> shift) & mask] += 1;
    return hist;
}

/* Every depth of the 8-bit histogram, every channel, with a region that
   starts in the middle of a byte. */
TEST(Histogram, EightBitBinsMatchReference) {
    struct Case {
        const char *name;
        zt::Format format;
    };
    std::vector<Case> cases = {
        {"pal1", Fmt(1, 1)},
        {"pal2", Fmt(2, 1)},
        {"pal4", Fmt(4, 1)},
        {"pal8", Fmt(8, 1)},
        {"rgb555 order 1", Fmt(16, 1)},
        {"rgb555 order 0", Fmt(16, 0)},
        {"rgb24 order 0", Fmt(24, 0)},
        {"bgr24 order 1", Fmt(24, 1)},
        {"gbr24 order 5", Fmt(24, 5)},
        {"bgr32", Fmt(32, 1)},
        {"colour48", Fmt(48, 1)},
        {"colour64 order 0", Fmt(64, 0)},
        /* Rows counted where they are stored (order 5 reorders a copy). */
        {"gray8 conventional", Fmt(8, 2).withConventionalMemory()},
        {"bgr24 conventional", Fmt(24, 1).withConventionalMemory()},
        {"gbr24 order 5 conventional", Fmt(24, 5).withConventionalMemory()},
        {"colour48 conventional", Fmt(48, 1).withConventionalMemory()},
    };
    // Colour palettes replace the defaults of the 2, 4 and 8-bit cases, so that red, green, blue
    // and luminance fall into different bins. The indices follow the order of the list above; a
    // case inserted before them shifts the palettes to the wrong formats.
    cases[1].format.palette = ColourPalette(4, 3);
    cases[2].format.palette = ColourPalette(16, 3);
    cases[3].format.palette = ColourPalette(256, 3);
    uint32_t seed = 5;
    for (const Case &c : cases) {
        // 29 pixels do not fill whole bytes at 1, 2 or 4 bits, which tests the end of a row, while
        // the left edge of the region at 3 tests its start.
        zt::Bitmap b(29, 13, c.format);
        b.randomize(seed++);
        b.setRegionEllipse(3, 1, 27, 12);
        // Counting must only read; the pixels are compared with this copy after each channel.
        const std::vector<uint8_t> pixels = b.raw();
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(std::string(c.name) + " channel " + std::to_string(channel));
            zt::LeakCheck leaks;
            // Filled with 77 and not 0: the call has to clear the bins itself, or each one comes
            // out 77 too high.
            std::vector<uint64_t> hist(256, 77);
            /* 48/64 bits: the direct 8-bit histogram (the dispatcher counts 16-bit bins). */
            int32_t r = c.format.bits >= 48 ? GetBitmapHistogram(b.get(), hist.data(), channel, 0, 100)
                                            : V_IntGetBitmapHistogram(b.get(), hist.data(), 256,
                                                                      static_cast<uint32_t>(channel), 0, 100);
            ASSERT_EQ(r, 1);
            EXPECT_EQ(hist, Reference8(b, channel));
            EXPECT_EQ(b.raw(), pixels);
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

/* A 1-bit bitmap whose region starts at column 3: whole bytes are read, only
   the pixels from column 3 on count. */
TEST(Histogram, OneBitRegionStartsMidByte) {
    zt::Bitmap b(20, 2, Fmt(1, 1));
    std::vector<int32_t> s(40, 1);
    // The three columns left of the region are black in both rows. If the leading bits of the
    // first byte were counted, the black bin would hold 7 and not 1.
    for (int x = 0; x < 3; ++x) s[static_cast<size_t>(x)] = s[static_cast<size_t>(20 + x)] = 0;
    s[10] = 0; /* one black pixel inside */
    b.write(s);
    // Columns 3 to 16 in two rows make 28 pixels: the one black pixel at column 10 of row 0 and 27
    // white ones.
    b.setRegionRect(3, 0, 17, 2);
    std::vector<uint64_t> hist(256, 0);
    ASSERT_EQ(GetBitmapHistogram(b.get(), hist.data(), 0, 0, 100), 1);
    // The bins are worked out from the palette entries, so the test does not depend on which
    // colours the two entries hold.
    const uint32_t black = Lum(b->Palette[0].rgbRed, b->Palette[0].rgbGreen, b->Palette[0].rgbBlue);
    const uint32_t white = Lum(b->Palette[1].rgbRed, b->Palette[1].rgbGreen, b->Palette[1].rgbBlue);
    EXPECT_EQ(hist[black], 1u);
    EXPECT_EQ(hist[white], 27u);
}

TEST(Histogram, ColourOrderExamples) {
    // Worked bins for the stored bytes 10, 20, 30. In order 1 red is 30, and the luminance is 174
    // >> 3 = 21; in order 0 red is 10 and blue 30, which gives (20 + 100 + 30 + 4) >> 3 = 19.
    struct Case {
        int32_t order;
        std::vector<int32_t> plain; /* blue, green, red of stored bytes 10, 20, 30 */
        int channel;
        uint32_t bin;
    } cases[] = {
        {1, {10, 20, 30}, 0, 21}, {1, {10, 20, 30}, 1, 30}, {1, {10, 20, 30}, 3, 10},
        {0, {30, 20, 10}, 0, 19}, {0, {30, 20, 10}, 1, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("order " + std::to_string(c.order) + " channel " + std::to_string(c.channel));
        zt::Bitmap b(1, 1, Fmt(24, c.order));
        b.write(c.plain);
        // Confirms that the plain values were stored as bytes starting with 10; otherwise the bins
        // below would be tested on other data than the example describes.
        ASSERT_EQ(b.raw()[0], 10);
        std::vector<uint64_t> hist(256, 0);
        ASSERT_EQ(V_IntGetBitmapHistogram(b.get(), hist.data(), 256, static_cast<uint32_t>(c.channel), 0, 100), 1);
        EXPECT_EQ(hist[c.bin], 1u);
    }
}

/* 12/16-bit gray: significant values in the caller's count of bins, the
   whole stored value with flag 0x10, and the 8-bit reduction. */
TEST(Histogram, GrayBinsMatchReference) {
    struct Case {
        const char *name;
        zt::Format format;
        // Without flag 0x10 the counts used here follow the high bit and not the width of the
        // range: bits 2 to 9 are given 1024 bins though their values reach just 255, so the upper
        // bins must come out 0.
        uint32_t count;
        uint32_t flags;
    } cases[] = {
        {"gray12", Fmt(12, 2), 4096, 0},
        {"gray12 bits 2..9", Fmt(12, 2).withRange(2, 9), 1024, 0},
        {"gray16 bits 4..11", Fmt(16, 2).withRange(4, 11), 4096, 0},
        {"gray16 whole", Fmt(16, 2).withRange(4, 11), 65536, 0x10},
        {"gray12 whole", Fmt(12, 2).withRange(0, 7), 4096, 0x10},
    };
    uint32_t seed = 40;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Bitmap b(21, 9, c.format);
        /* Random stored values everywhere, bits outside the range included. */
        zt::Rng rng(seed++);
        std::vector<int32_t> s(21 * 9);
        // The full depth is drawn, for instance 0 to 4095 at 12 bits. Stray bits above and below
        // the significant range have to be masked off, or counted when the whole value is asked
        // for.
        for (auto &v : s) v = rng.range(0, (1 << c.format.bits) - 1);
        b.write(s);
        b.setRegionEllipse(2, 1, 19, 9);
        zt::LeakCheck leaks;
        std::vector<uint64_t> hist(c.count, 5);
        ASSERT_EQ(V_IntGetBitmapHistogram(b.get(), hist.data(), c.count, c.flags, 0, 100), 1);
        EXPECT_EQ(hist, ReferenceGray(b, c.count, c.flags != 0));
        EXPECT_NO_LEAKS(leaks);
    }
    /* The 8-bit histogram keeps the top 8 significant bits. */
    zt::Bitmap b(3, 1, Fmt(12, 2).withRange(0, 11));
    // Twelve significant bits lose their lowest four: 0xFFF goes to bin 0xFF, while 0x120 and
    // 0x12F share bin 0x12.
    b.write({0xFFF, 0x120, 0x12F});
    std::vector<uint64_t> hist(256, 0);
    ASSERT_EQ(GetBitmapHistogram(b.get(), hist.data(), 0, 0, 100), 1);
    EXPECT_EQ(hist[0xFF], 1u);
    EXPECT_EQ(hist[0x12], 2u);
    /* Fewer than 8 significant bits are stretched to 0 ... 255. */
    zt::Bitmap narrow(2, 1, Fmt(16, 2).withRange(0, 3));
    // Four significant bits are scaled by 255 / 15 = 17, so 15 lands in bin 255 and 5 in bin 85.
    // The vector still holds the counts of the call before, with a 1 in bin 255, so a call that
    // added to it would give 2 there.
    narrow.write({15, 5});
    ASSERT_EQ(GetBitmapHistogram(narrow.get(), hist.data(), 0, 0, 100), 1);
    EXPECT_EQ(hist[255], 1u);
    EXPECT_EQ(hist[85], 1u);
}

/* 48/64-bit colour in 65536 bins of 16-bit luminance or components; order 5
   counted in its own channel order. */
TEST(Histogram, DeepColourMatchesReference) {
    for (const zt::Format &f : {Fmt(48, 1), Fmt(48, 5), Fmt(64, 0)}) {
        zt::Bitmap b(17, 7, f);
        b.randomize(77);
        b.setRegionEllipse(1, 0, 16, 7);
        std::vector<int32_t> s = b.read();
        // The step from pixel to pixel differs between 48 and 64 bits, so it is taken from the
        // format.
        const int32_t comps = zt::ComponentsOf(f);
        for (int channel = 0; channel < 4; ++channel) {
            SCOPED_TRACE(testing::Message() << "bits " << f.bits << " order " << f.order << " channel " << channel);
            std::vector<uint64_t> ref(65536, 0);
            for (int32_t y = 0; y < 7; ++y)
                for (int32_t x = 0; x < 17; ++x)
                    if (b.inRegion(x, y)) {
                        const int32_t *p = &s[(static_cast<size_t>(y) * 17 + x) * comps];
                        // Pick gets full 16-bit components here, so the luminance is rounded once
                        // at that precision and the bin can be as high as 65535.
                        ref[Pick(static_cast<uint32_t>(p[2]), static_cast<uint32_t>(p[1]), static_cast<uint32_t>(p[0]),
                                 channel)] += 1;
                    }
            zt::LeakCheck leaks;
            std::vector<uint64_t> hist(65536, 9);
            ASSERT_EQ(V_IntGetBitmapHistogram(b.get(), hist.data(), 65536, static_cast<uint32_t>(channel), 0, 100), 1);
            EXPECT_EQ(hist, ref);
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

TEST(Histogram, CountFlagAndDepthChecks) {
    // One bitmap for each rule on the bin count: 12-bit gray, 16-bit gray, deep colour and 24-bit
    // colour. The accepted calls stand beside refused ones that differ in count or flags.
    zt::Bitmap gray12(4, 2, Fmt(12, 2).withRange(0, 11));
    zt::Bitmap gray16(4, 2, Fmt(16, 2));
    zt::Bitmap deep(4, 2, Fmt(48, 1));
    zt::Bitmap rgb(4, 2, Fmt(24, 1));
    std::vector<uint64_t> hist(65536, 0);
    uint64_t *h = hist.data();
    EXPECT_EQ(V_IntGetBitmapHistogram(gray12.get(), h, 4096, 0, 0, 0), 1);
    EXPECT_EQ(V_IntGetBitmapHistogram(gray12.get(), h, 2048, 0, 0, 0), -13);
    // One bin short of the 65536 that the whole 16-bit value needs; the next line shows that the
    // exact count is accepted.
    EXPECT_EQ(V_IntGetBitmapHistogram(gray16.get(), h, 65535, 0x10, 0, 0), -13);
    EXPECT_EQ(V_IntGetBitmapHistogram(gray16.get(), h, 65536, 0x10, 0, 0), 1);
    // Through this call 48-bit data needs 16-bit bins. The 256-bin count of such data is reached
    // by GetBitmapHistogram, as in the first test.
    EXPECT_EQ(V_IntGetBitmapHistogram(deep.get(), h, 256, 0, 0, 0), -13);
    EXPECT_EQ(V_IntGetBitmapHistogram(rgb.get(), h, 256, 0x20, 0, 0), -13);
    EXPECT_EQ(V_IntGetBitmapHistogram(rgb.get(), h, 256, 4, 0, 0), -13);
    EXPECT_EQ(V_IntGetBitmapHistogram(rgb.get(), h, 100, 0, 0, 0), -13);
    EXPECT_EQ(V_IntGetBitmapHistogram(rgb.get(), nullptr, 256, 0, 0, 0), -13);
    EXPECT_EQ(GetBitmapHistogram(rgb.get(), h, 4, 0, 0), -13);
    EXPECT_EQ(V_IntGetBitmapHistogram(nullptr, h, 256, 0, 0, 0), -2);
    // The handle is spoiled directly to reach the checks of the bitmap itself. Each member is put
    // back before the next check, so that one error does not hide another: an unknown depth gives
    // -12, a wrong structure size -789.
    rgb->BitsPerPixel = 9;
    EXPECT_EQ(V_IntGetBitmapHistogram(rgb.get(), h, 256, 0, 0, 0), -12);
    rgb->BitsPerPixel = 24;
    rgb->StructSize = 100;
    EXPECT_EQ(V_IntGetBitmapHistogram(rgb.get(), h, 256, 0, 0, 0), -789);
    rgb->StructSize = 216;
    /* A width far beyond the pixels is refused by the kernel before any
       buffer is sized from it (it would be gigabytes). */
    for (zt::Bitmap *b : {&rgb, &gray12}) {
        // The true width is kept and put back at the end of the round, so the handle describes its
        // real pixels again.
        const int32_t width = (*b)->Width;
        (*b)->Width = 0x7F000000;
        zt::FailAllocation counting(0);
        EXPECT_EQ(V_IntGetBitmapHistogram(b->get(), h, 4096, 0, 0, 0), -2);
        EXPECT_EQ(GetBitmapHistogram(b->get(), h, 0, 0, 0), -2);
        // Covers both calls above: the refusal must come before the first attempt to allocate, not
        // after a failed one.
        EXPECT_EQ(counting.attempted(), 0);
        (*b)->Width = width;
    }
}

/* Lookup-table histograms: the bins of the entries the samples select, and
   the fold of a raw histogram through the table. */
TEST(Histogram, LookupTable) {
    zt::Bitmap b(4, 1, Fmt(12, 2).withRange(0, 11));
    // The first three samples share the same upper eight bits, 0, and the last has 255 there, so
    // table bytes built from those bits form two groups.
    b.write({0, 1, 2, 4095});
    std::vector<uint32_t> lut(4096);
    // The three bytes of an entry are made to differ: blue is the low byte of the index, green its
    // upper eight bits and red the reverse of green. Entry 4095 holds blue 255, green 255 and red
    // 0.
    for (uint32_t i = 0; i < 4096; ++i)
        lut[i] = (i & 0xFF) | (((i >> 4) & 0xFF) << 8) | (((255 - (i >> 4)) & 0xFF) << 16);
    uint64_t hist[4096];
    uint32_t bins = 0;
    EXPECT_EQ(LUTBitmapHistogram(b.get(), hist, 4096, &bins, 0), 1);
    EXPECT_EQ(bins, 4096u) << "no lookup table in use";
    // Pointer, length and flag are set together; the call above, made without them, left the
    // histogram at 4096 bins.
    b->LUT = lut.data();
    b->LUTLength = 4096;
    b->Flags |= ZZV_FLAG_USE_LUT;
    /* 256 bins asked: red byte of the entry of each sample. */
    ASSERT_EQ(V_IntGetBitmapHistogram(b.get(), hist, 256, 1, 0, 0), 1);
    // Samples 0, 1 and 2 select entries whose red is 255, and sample 4095 one whose red is 0.
    EXPECT_EQ(hist[255], 3u);
    EXPECT_EQ(hist[0], 1u);
    // Flag 0x10 asks for the whole stored value, which does not go together with a colour channel
    // of the table.
    EXPECT_EQ(V_IntGetBitmapHistogram(b.get(), hist, 256, 0x11, 0, 0), -13);
    /* The fold of the raw counts through the blue byte. */
    for (uint32_t i = 0; i < 4096; ++i) hist[i] = i < 300 ? 1 : 0;
    ASSERT_EQ(LUTBitmapHistogram(b.get(), hist, 4096, &bins, 3), 1);
    EXPECT_EQ(bins, 256u);
    // Blue is the index modulo 256, so values 256 to 299 fall onto bins 0 to 43 and raise them to
    // 2. The rest of the array, from 256 on, must be cleared, or old raw counts would remain
    // behind the result.
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(hist[i], i < 44 ? 2u : 1u) << i;
    for (uint32_t i = 256; i < 4096; ++i) ASSERT_EQ(hist[i], 0u);
    EXPECT_EQ(LUTBitmapHistogram(b.get(), hist, 4096, nullptr, 0), -13);
    // The table vector is declared after the bitmap and so is destroyed first. Taking it out of
    // the handle keeps the bitmap from holding a pointer to freed memory while it is torn down.
    b->LUT = nullptr;
    b->LUTLength = 0;
    b->Flags &= ~ZZV_FLAG_USE_LUT;
}

TEST(Histogram, FailuresAndCancelCleanUp) {
    zt::Bitmap b(30, 20, Fmt(4, 1));
    b.randomize(1);
    b.setRegionEllipse(0, 0, 30, 20);
    zt::Bitmap deep(8, 8, Fmt(64, 1));
    deep.randomize(2);
    std::vector<uint64_t> hist(65536);
    zt::LeakCheck leaks;
    // A palette bitmap with an elliptical region and a 64-bit one, so the sweep covers a low and a
    // high depth. The same 65536 bins serve both.
    for (BitmapHandle *bm : {b.get(), deep.get()}) {
        int32_t points =
            zt::SweepAllocations([] {}, [&] { return V_IntGetBitmapHistogram(bm, hist.data(), 65536, 0, 0, 100); },
                                 [&](int32_t r, int32_t k) { EXPECT_EQ(r, -1) << "allocation " << k; });
        // Guards against an empty sweep: with no allocation to fail, the check for -1 would never
        // have run.
        EXPECT_GT(points, 0);
        zt::StatusRecorder status(3, -5);
        // The code given to the recorder, -5, must come back unchanged as the result, and no
        // further status call may follow the cancel.
        EXPECT_EQ(V_IntGetBitmapHistogram(bm, hist.data(), 65536, 0, 0, 100), -5);
        EXPECT_FALSE(status.callsAfterCancel());
    }
    // Checked once after the loop, so it covers the failed allocations and the cancelled runs of
    // both bitmaps.
    EXPECT_NO_LEAKS(leaks);
}

}  // namespace
