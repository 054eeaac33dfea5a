/* Remap tables and the remap worker: sizes, ramps, validation, the palette,
   lookup-table, 8-bit row, 16-bit row and significant-bit paths, reduced
   tables, and clean-up under failures and cancellation. */
#include <algorithm>
#include <string>
#include <vector>

#include "win32.h"
#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

// Every entry lies in 0 ... length - 1, so a table passes validation and its outputs can index a
// table of the same length again. A fixed seed gives the same table on each run.
std::vector<uint32_t> RandomTable(uint32_t length, uint32_t seed) {
    zt::Rng rng(seed);
    std::vector<uint32_t> t(length);
    for (auto &v : t) v = static_cast<uint32_t>(rng.range(0, static_cast<int32_t>(length) - 1));
    return t;
}

// The length follows the depth of one component, not of the pixel: 24-bit colour takes 256 entries
// and 48-bit colour 65536. At 16 bits the order decides, since gray has one 16-bit component
// (65536) and colour has several narrow ones (256).
TEST(RemapTable, LengthPerFormat) {
    struct Case {
        zt::Format format;
        uint32_t length;
    } cases[] = {
        {Fmt(24, 1), 256},   {Fmt(8, 2), 256},  {Fmt(8, 1), 256},    {Fmt(12, 2), 4096},
        {Fmt(16, 2), 65536}, {Fmt(16, 1), 256}, {Fmt(48, 1), 65536}, {Fmt(64, 0), 65536},
    };
    for (const Case &c : cases) {
        zt::Bitmap b(2, 2, c.format);
        EXPECT_EQ(GetRemapLength(b.get()), c.length) << "bits " << c.format.bits << " order " << c.format.order;
        // Starts after the bitmap exists, so the bitmap's own blocks do not count and only the
        // table has to be given back.
        zt::LeakCheck leaks;
        uint32_t *table = nullptr, length = 0;
        ASSERT_EQ(AllocRemapTable(b.get(), &table, &length), 1);
        EXPECT_EQ(length, c.length);
        table[length - 1] = 1; /* the whole table is writable */
        // The caller owns the table and releases it with KrnFree, which has to happen before the
        // leak check below.
        KrnFree(table, __LINE__, "lut_remap_test");
        EXPECT_NO_LEAKS(leaks);
    }
    zt::Bitmap b(2, 2, Fmt(8, 2));
    uint32_t *table = nullptr, length = 0;
    {
        // The failure is armed only inside this block. The first allocation fails, and the call
        // has to report it as -1.
        zt::FailAllocation fail(1);
        EXPECT_EQ(AllocRemapTable(b.get(), &table, &length), -1);
    }
}

TEST(RemapTable, IntervalRamps) {
    // 7777 lies outside the values the ramps below can write, so an entry that still holds it was
    // not touched.
    std::vector<uint32_t> t(32, 7777);
    // The interval is half open. The step is 100 / 10 = 10, so entries 10 ... 19 become 0 ... 90,
    // and neither entry 20 nor the end value 100 is written.
    RemapInterval(10, 20, 0, 100, t.data());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(t[static_cast<size_t>(10 + i)], static_cast<uint32_t>(10 * i));
    EXPECT_EQ(t[20], 7777u);
    EXPECT_EQ(t[9], 7777u);
    // A falling range does not fall: the offset from the start value would be negative, is held at
    // 0, and the whole interval becomes 100.
    RemapInterval(10, 20, 100, 0, t.data());
    for (int i = 10; i < 20; ++i) EXPECT_EQ(t[static_cast<size_t>(i)], 100u);
    /* Rounded to nearest: 0, 1 (2/3 rounds up), 1, 2. */
    RemapInterval(0, 3, 0, 2, t.data());
    EXPECT_EQ(t[0], 0u);
    EXPECT_EQ(t[1], 1u);
    // 2 * 2 / 3 = 1.33 rounds down to 1. The end value 2 belongs to entry 3, which is outside the
    // interval.
    EXPECT_EQ(t[2], 1u);
    RemapInterval(5, 5, 0, 9, t.data()); /* empty: nothing */
    EXPECT_EQ(t[5], 7777u);
}

TEST(RemapTable, IntervalIsTheMulDivRamp) {
    struct Case {
        int32_t first, last, low, high;
    };
    /* Slopes above and below 1, odd spans (halves that round away from
       zero), falling ranges, a start before the table, the widest range. */
    for (const Case &c : {Case{0, 65536, 0, 65536}, Case{2048, 50176, 0, 65536}, Case{0, 7, 3, 1000},
                          Case{0, 1001, 0, 7}, Case{0, 1001, 500, -300}, Case{-5, 20, 0, 50}, Case{3, 10, 10, 3},
                          Case{0, 255, 16, 195}, Case{0, 3, 0, INT32_MIN}, Case{0, 9, -1000, INT32_MAX - 1000}}) {
        SCOPED_TRACE(testing::Message() << c.first << " ... " << c.last << " to " << c.low << " ... " << c.high);
        const int32_t n = c.last - c.first;
        // One entry more than the interval needs, so a write to the excluded entry at last shows
        // up in the comparison.
        const size_t size = static_cast<size_t>(c.last) + 1;
        std::vector<uint32_t> got(size, 7777), want(size, 7777);
        for (int32_t k = 0; k < n; ++k) {
            // Entries before the table are skipped, but they still count in the ramp. For -5 ...
            // 20 to 0 ... 50, entry 0 has k = 5 and gets 5 * 50 / 25 = 10, not 0.
            if (c.first + k < 0) continue;
            // MulDiv multiplies in 64 bits and rounds halves away from zero. The widest case has a
            // difference of exactly INT32_MAX, so the subtraction itself still fits.
            int32_t m = MulDiv(k, c.high - c.low, n);
            // The upper bound must come before the lower one. For 500 ... -300 and k = 0, m goes
            // from 0 to -300 and back to 0, which gives 500; in the other order the entry would be
            // 200.
            if (m > c.high) m = c.high;
            if (m < 0) m = 0;
            // The sum is unsigned so that a negative start wraps in a defined way: -1000 is stored
            // as 0xFFFFFC18, the same bits as the signed value.
            want[static_cast<size_t>(c.first + k)] = static_cast<uint32_t>(c.low) + static_cast<uint32_t>(m);
        }
        RemapInterval(c.first, c.last, c.low, c.high, got.data());
        ASSERT_EQ(got, want);
    }
}

/* Per-pixel reference remap of random images, inside elliptic regions. */
TEST(Remap, RandomImagesMatchReference) {
    struct Case {
        const char *name;
        zt::Format format;
        uint32_t length;
        // The low values select what is remapped: 0 all colour components, 1 red, 2 green, 3 blue.
        uint32_t flags;
    } cases[] = {
        {"gray8", Fmt(8, 2), 256, 0},           {"gray12", Fmt(12, 2), 4096, 0},
        {"gray16", Fmt(16, 2), 65536, 0},       {"bgr24 all", Fmt(24, 1), 256, 0},
        {"rgb24 red", Fmt(24, 0), 256, 1},      {"bgr24 blue", Fmt(24, 1), 256, 3},
        {"colour48 all", Fmt(48, 1), 65536, 0}, {"colour48 green", Fmt(48, 1), 65536, 2},
        {"colour64 red", Fmt(64, 0), 65536, 1}, {"bgr32 all", Fmt(32, 1), 256, 0},
    };
    // The seed advances for every bitmap and every table, so no two runs share data, yet a failure
    // can be repeated.
    uint32_t seed = 100;
    for (const Case &c : cases) {
        // Both entry points must give the same pixels; they are held to one reference here, and
        // their different progress reports are tested separately.
        for (int noInc = 0; noInc < 2; ++noInc) {
            SCOPED_TRACE(std::string(c.name) + (noInc ? " NoInc" : ""));
            zt::Bitmap b(33, 17, c.format);
            b.randomize(seed++);
            b.setRegionEllipse(4, 2, 30, 16);
            const std::vector<int32_t> before = b.read();
            const std::vector<uint32_t> table = RandomTable(c.length, seed++);
            zt::LeakCheck leaks;
            int32_t r = noInc ? V_IntRemapBitmapIntensityNoInc(b.get(), table.data(), c.length, c.flags, 0, 100)
                              : V_IntRemapBitmapIntensity(b.get(), table.data(), c.length, c.flags, 0, 100);
            ASSERT_EQ(r, 1);
            EXPECT_NO_LEAKS(leaks);
            const std::vector<int32_t> after = b.read();
            const int comps = zt::ComponentsOf(c.format);
            /* Plain components are blue, green, red: channel 1 is component 2. */
            const int selected = c.flags == 0 ? -1 : c.flags == 1 ? 2 : c.flags == 2 ? 1 : 0;
            int mismatches = 0;
            for (int32_t y = 0; y < b.height(); ++y) {
                for (int32_t x = 0; x < b.width(); ++x) {
                    /* The fourth component of 32/64-bit pixels is never remapped. */
                    for (int k = 0; k < comps; ++k) {
                        // Samples are interleaved by pixel without row padding: in a 33-pixel row
                        // of three components, pixel (2, 1), component 1, is sample (33 + 2) * 3 +
                        // 1 = 106.
                        size_t i = (static_cast<size_t>(y) * b.width() + x) * comps + k;
                        // A sample changes only if its pixel is in the region, its channel is
                        // selected and it is one of the three colour components. All others must
                        // come back untouched.
                        bool changes = b.inRegion(x, y) && (selected < 0 || selected == k) && k < 3;
                        int32_t want =
                            changes ? static_cast<int32_t>(table[static_cast<size_t>(before[i])]) : before[i];
                        // The counter moves only on a mismatch, because && stops early otherwise.
                        // Four samples at most are described, while the total goes on counting for
                        // the check after the loops.
                        if (after[i] != want && ++mismatches < 5)
                            ADD_FAILURE() << "pixel " << x << "," << y << " component " << k << ": " << after[i]
                                          << " want " << want;
                    }
                }
            }
            EXPECT_EQ(mismatches, 0);
            b.clearRegion();
        }
    }
}

/* Byte rows of a megapixel and more go through a table of byte pairs: the
   same values, inside the region only, at either end of a row. */
TEST(Remap, LargeByteBitmapsMatchReference) {
    const zt::Format formats[] = {Fmt(8, 2), Fmt(24, 1)};
    // Both images hold more than 1048576 bytes: 1031 * 1100 = 1134100 and 613 * 600 * 3 = 1103400.
    // Their rows have an odd number of bytes (1031 and 1839), so work done in pairs leaves a
    // single byte over.
    const int32_t widths[] = {1031, 613}, heights[] = {1100, 600};
    for (int f = 0; f < 2; ++f) {
        SCOPED_TRACE(f);
        zt::Bitmap b(widths[f], heights[f], formats[f]);
        b.randomize(7 + f);
        // The region starts at column 1 and ends above the last rows, so spans can begin and end
        // off a pair boundary and some rows must stay wholly unchanged.
        b.setRegionEllipse(1, 0, widths[f], b.height() - 3);
        const std::vector<int32_t> before = b.read();
        const std::vector<uint32_t> table = RandomTable(256, 21 + f);
        ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 0, 0, 100), 1);
        const std::vector<int32_t> after = b.read();
        const int comps = zt::ComponentsOf(formats[f]);
        int mismatches = 0;
        for (int32_t y = 0; y < b.height(); ++y)
            for (int32_t x = 0; x < b.width(); ++x)
                for (int k = 0; k < comps; ++k) {
                    const size_t i = (static_cast<size_t>(y) * b.width() + x) * comps + k;
                    // Neither format has a fourth component and no channel is selected, so the
                    // region alone decides whether a sample changes.
                    const int32_t want =
                        b.inRegion(x, y) ? static_cast<int32_t>(table[static_cast<size_t>(before[i])]) : before[i];
                    if (after[i] != want && ++mismatches < 5)
                        ADD_FAILURE() << "pixel " << x << "," << y << " component " << k << ": " << after[i] << " want "
                                      << want;
                }
        EXPECT_EQ(mismatches, 0);
    }
}

/* Row remaps report from ... to over the rows; NoInc reports only the start. */
TEST(Remap, ProgressOverRowsOrOnlyTheStart) {
    for (const zt::Format &f : {Fmt(8, 2), Fmt(12, 2)}) {
        zt::Bitmap b(5, 8, f);
        // The table takes its length from the bitmap, 256 entries for the 8-bit format and 4096
        // for the 12-bit one, so both row widths are run.
        std::vector<uint32_t> table = RandomTable(GetRemapLength(b.get()), 4);
        const uint32_t n = static_cast<uint32_t>(table.size());
        {
            zt::StatusRecorder status;
            ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), n, 0, 10, 90), 1);
            EXPECT_EQ(status.percents().front(), 10);
            EXPECT_EQ(status.percents().back(), 90);
            // Eight rows give nine reports: one more than the rows, because the start value is
            // reported as well.
            EXPECT_EQ(status.calls(), 9);
            EXPECT_TRUE(status.monotonicInRange());
        }
        {
            // A recorder of its own in a new scope, so the reports of the first run are not
            // counted here.
            zt::StatusRecorder status;
            ASSERT_EQ(V_IntRemapBitmapIntensityNoInc(b.get(), table.data(), n, 0, 10, 90), 1);
            EXPECT_EQ(status.percents(), (std::vector<int32_t>{10}));
        }
    }
}

/* A 256-entry table on 16-bit gray data maps by the high byte and spreads
   the 8-bit result: every result is a multiple of 257. */
TEST(Remap, SixteenBitGrayThroughByteTable) {
    zt::Bitmap b(16, 4, Fmt(16, 2));
    b.randomize(3);
    const std::vector<int32_t> before = b.read();
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = 255 - i;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 0, 0, 100), 1);
    const std::vector<int32_t> after = b.read();
    // For example 0x1234 has the high byte 18, the table gives 237, and 237 * 257 = 60909 =
    // 0xEDED. The factor 257 repeats the byte in both halves, so 255 reaches the full 65535.
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], (255 - (before[i] >> 8)) * 257);
}

/* Negative entries: -1 is 255 and marks the bitmap signed; entries outside
   -length ... length-1 fail before anything changes; the caller's table is
   never changed. */
TEST(Remap, NegativeEntriesAndValidation) {
    zt::Bitmap b(4, 1, Fmt(8, 2));
    b.write({0, 1, 2, 3});
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = i;
    table[1] = static_cast<uint32_t>(-1);
    // -256 is the lowest valid entry. Adding the length gives 0, just as -1 gives 255, so the
    // pixels 0, 1, 2, 3 end as 0, 255, 0, 3.
    table[2] = static_cast<uint32_t>(-256);
    const std::vector<uint32_t> copy = table;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 0, 0, 100), 1);
    EXPECT_EQ(table, copy);
    EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
    // Cleared so that the refused calls below would be caught if they set it again.
    b->Flags &= ~ZZV_FLAG_SIGNED;
    std::vector<int32_t> raw(4);
    for (int i = 0; i < 4; ++i) raw[static_cast<size_t>(i)] = b.raw()[static_cast<size_t>(i)];
    EXPECT_EQ(raw, (std::vector<int32_t>{0, 255, 0, 3}));

    for (int32_t bad : {256, -257, 1000}) {
        std::vector<uint32_t> t = copy;
        // No pixel holds 200 at this point, so the bad entry is found only if the whole table is
        // checked and not just the entries in use.
        t[200] = static_cast<uint32_t>(bad);
        EXPECT_EQ(V_IntRemapBitmapIntensity(b.get(), t.data(), 256, 0, 0, 100), -13) << bad;
        // The copied table still has valid negative entries ahead of the bad one. The flag may be
        // set only after the whole table has passed.
        EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, 0u);
    }
    EXPECT_EQ(raw[1], 255);
    /* A table the 8-bit paths cannot index fully, a 24-bit bitmap with a long
       table, a channel above 3, no table. */
    zt::Bitmap rgb(2, 2, Fmt(24, 1));
    std::vector<uint32_t> longTable(4096, 0);
    EXPECT_EQ(V_IntRemapBitmapIntensity(b.get(), copy.data(), 16, 0, 0, 100), -13);
    EXPECT_EQ(V_IntRemapBitmapIntensity(rgb.get(), longTable.data(), 4096, 0, 0, 100), -13);
    EXPECT_EQ(V_IntRemapBitmapIntensity(rgb.get(), copy.data(), 256, 4, 0, 100), -13);
    EXPECT_EQ(V_IntRemapBitmapIntensity(rgb.get(), nullptr, 256, 0, 0, 100), -13);
    EXPECT_EQ(V_IntRemapBitmapIntensity(nullptr, copy.data(), 256, 0, 0, 100), -2);
    // This entry point takes no table length; the 4 is the channel, refused here as it is above.
    EXPECT_EQ(RemapBitmapIntensity(rgb.get(), copy.data(), 4, 0, 100, 1), -13);
}

/* Channel 2 of a 24-bit bitmap: only the green bytes change. */
TEST(Remap, ChannelSelectsOneComponent) {
    zt::Bitmap b(2, 1, Fmt(24, 1));
    b.write({10, 20, 30, 40, 50, 60});
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = i + 1;
    // i + 1 would be 256 here, which is out of range and would have the whole table refused
    // although no pixel uses the entry.
    table[255] = 0;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 2, 0, 100), 1);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{10, 21, 30, 40, 51, 60}));
}

/* A 256-entry table on 48/64-bit colour: the selected components take the
   table's byte of their high byte, spread over 16 bits; the components a
   single channel leaves alone keep all 16 bits (1234, ABCD, 5678 with channel
   1 and the identity give 1234, ABCD, 5656). */
TEST(Remap, ByteTableOnDeepColourKeepsOtherChannels) {
    std::vector<uint32_t> identity(256);
    for (uint32_t i = 0; i < 256; ++i) identity[i] = i;
    zt::Bitmap one(1, 1, Fmt(48, 1));
    // Samples are written blue, green, red, so channel 1 addresses the last one.
    one.write({0x1234, 0xABCD, 0x5678});
    ASSERT_EQ(V_IntRemapBitmapIntensity(one.get(), identity.data(), 256, 1, 0, 100), 1);
    EXPECT_EQ(one.read(), (std::vector<int32_t>{0x1234, 0xABCD, 0x5656}));

    uint32_t seed = 700;
    for (const zt::Format &f : {Fmt(48, 1), Fmt(48, 0), Fmt(64, 1), Fmt(48, 5), Fmt(64, 5)}) {
        for (int32_t channel = 0; channel <= 3; ++channel) {
            SCOPED_TRACE("bits " + std::to_string(f.bits) + " order " + std::to_string(f.order) + " channel " +
                         std::to_string(channel));
            zt::Bitmap b(19, 7, f);
            b.randomize(seed++);
            b.setRegionEllipse(2, 1, 17, 6);
            const std::vector<int32_t> before = b.read();
            const std::vector<uint32_t> table = RandomTable(256, seed++);
            // No length is passed and the table has only 256 entries, so the call must index it by
            // the high byte; a full 16-bit value would read past its end.
            ASSERT_EQ(RemapBitmapIntensity(b.get(), table.data(), channel, 0, 100, 1), 1);
            const std::vector<int32_t> after = b.read();
            const int comps = zt::ComponentsOf(f);
            const int selected = channel == 0 ? -1 : channel == 1 ? 2 : channel == 2 ? 1 : 0;
            int mismatches = 0;
            for (int32_t y = 0; y < b.height(); ++y)
                for (int32_t x = 0; x < b.width(); ++x)
                    for (int k = 0; k < comps; ++k) {
                        const size_t i = (static_cast<size_t>(y) * b.width() + x) * comps + k;
                        // The fourth component of the 64-bit formats keeps all its bits even when
                        // every channel is selected.
                        const bool changes = b.inRegion(x, y) && (selected < 0 || selected == k) && k < 3;
                        const int32_t want =
                            changes ? static_cast<int32_t>(table[static_cast<size_t>(before[i] >> 8)] * 257u)
                                    : before[i];
                        if (after[i] != want && ++mismatches < 5)
                            ADD_FAILURE()
                                << x << "," << y << " component " << k << ": " << after[i] << " want " << want;
                    }
            EXPECT_EQ(mismatches, 0);
        }
    }
}

/* A palette bitmap keeps its indexes; its palette changes (one channel). */
TEST(Remap, PalettePathLeavesIndexes) {
    zt::Format f = Fmt(8, 1);
    // The three ramps differ (blue i, green 255 - i, red i / 2), so a swapped channel cannot pass
    // unnoticed.
    for (int i = 0; i < 256; ++i)
        f.palette.push_back(
            RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i / 2), 0});
    zt::Bitmap b(8, 3, f);
    b.randomize(8);
    const std::vector<uint8_t> indexes = b.raw();
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = 255 - i;
    {
        zt::StatusRecorder status;
        ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 1, 10, 90), 1);
        // Only the start and the end are reported: the work is done on the palette, without a loop
        // over rows.
        EXPECT_EQ(status.percents(), (std::vector<int32_t>{10, 90}));
    }
    EXPECT_EQ(b.raw(), indexes);
    for (int i = 0; i < 256; ++i) {
        // Only red goes through the inverting table: entry 200 has red 100 and becomes 155, while
        // its green 55 and blue 200 stay.
        EXPECT_EQ(b->Palette[i].rgbRed, 255 - i / 2);
        EXPECT_EQ(b->Palette[i].rgbGreen, 255 - i);
        EXPECT_EQ(b->Palette[i].rgbBlue, i);
    }
}

/* A gray bitmap displayed through a lookup table: the table changes, not
   the pixels, unless PixelRemapFlag asks for the pixels. */
TEST(Remap, LookupTablePath) {
    zt::Bitmap b(4, 2, Fmt(12, 2));
    b.randomize(12);
    const std::vector<uint8_t> pixels = b.raw();
    uint32_t *lut = static_cast<uint32_t *>(KrnAlloc(4096, 4, __LINE__, "lut_remap_test"));
    // Each gray byte i >> 4 is repeated in the three low bytes. The top byte holds a marker that
    // the remap has to carry over.
    for (uint32_t i = 0; i < 4096; ++i) lut[i] = 0xAA000000u | ((i >> 4) * 0x010101u);
    b->LUT = lut;
    b->LUTLength = 4096;
    b->Flags |= ZZV_FLAG_USE_LUT;
    // 256 entries suffice for 12-bit pixels, because what gets remapped are the byte components of
    // the lookup table.
    std::vector<uint32_t> table(256);
    for (uint32_t i = 0; i < 256; ++i) table[i] = 255 - i;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 0, 0, 100), 1);
    EXPECT_EQ(b.raw(), pixels);
    // Read through the local pointer, so the table must have been changed in place. Entry 97 holds
    // the byte 6, which becomes 249: 0xAAF9F9F9.
    for (uint32_t i = 0; i < 4096; i += 97) EXPECT_EQ(lut[i], 0xAA000000u | ((255 - (i >> 4)) * 0x010101u)) << i;
    // The lookup table stays attached and in use; this field alone moves the next call from the
    // table to the pixels.
    b->PixelRemapFlag = 1;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 256, 0, 0, 100), 1);
    EXPECT_NE(b.raw(), pixels);
}

/* Reduced tables: 4096 entries for 12 significant bits of 16-bit data,
   expanded so that each value covers 16 entries of value table[i] * 16; the
   pixels end as table[value]. A bit range that does not match gives -13. */
TEST(Remap, ReducedTableExpansion) {
    zt::Bitmap b(16, 5, Fmt(16, 2).withRange(0, 11));
    b.randomize(21);
    b.setRegionRect(2, 1, 13, 4);
    const std::vector<int32_t> before = b.read();
    std::vector<uint32_t> table(4096);
    // 7 has no factor in common with 4096, so the table is a permutation: each input has an output
    // of its own, and a wrong index shows. Entry 585, for example, gives 4098 % 4096 = 2.
    for (uint32_t i = 0; i < 4096; ++i) table[i] = (i * 7 + 3) % 4096;
    zt::LeakCheck leaks;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 4096, 0x100, 0, 100), 1);
    EXPECT_NO_LEAKS(leaks);
    const std::vector<int32_t> after = b.read();
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 16; ++x) {
            size_t i = static_cast<size_t>(y) * 16 + x;
            EXPECT_EQ(after[i],
                      b.inRegion(x, y) ? static_cast<int32_t>(table[static_cast<size_t>(before[i])]) : before[i])
                << x << "," << y;
        }
    // Bits 0 ... 13 span 16384 values, which 4096 entries do not cover. The refusal must leave the
    // pixels as the first run left them.
    b->HighBit = 13;
    EXPECT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 4096, 0x100, 0, 100), -13);
    EXPECT_EQ(b.read(), after);
    /* An invalid reduced table is refused before expansion. */
    b->HighBit = 11;
    // 4096 is the first value outside the range of a table of this length. With HighBit back at
    // 11, the entry is the only reason left to refuse.
    table[5] = 4096;
    EXPECT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 4096, 0x100, 0, 100), -13);
}

/* Significant-bit mode: the largest output among the values present sets
   the new HighBit; bits outside the ranges are kept. */
TEST(Remap, SignificantBitModeSetsHighBit) {
    zt::Bitmap b(10, 4, Fmt(16, 2));
    b.randomize(31);
    const std::vector<int32_t> before = b.read();
    std::vector<uint32_t> table(65536);
    // The outputs end at 65535 >> 6 = 1023, so ten bits are enough for them and HighBit can be 9
    // at most.
    for (uint32_t i = 0; i < 65536; ++i) table[i] = i >> 6;
    zt::LeakCheck leaks;
    ASSERT_EQ(V_IntRemapBitmapIntensity(b.get(), table.data(), 65536, 0x10, 0, 100), 1);
    EXPECT_NO_LEAKS(leaks);
    int32_t largest = 0;
    // The expected bit comes from the values really present, not from the largest table entry:
    // with a largest output of 400 it would be 8, not 9.
    for (int32_t v : before) largest = std::max(largest, v >> 6);
    int32_t high = 0;
    // Bit 0 is not searched: outputs of 0 and 1 both leave high at 0.
    for (int bit = 16; bit >= 1; --bit)
        if (largest & (1 << bit)) {
            high = bit;
            break;
        }
    EXPECT_EQ(b->HighBit, high);
    const std::vector<int32_t> after = b.read();
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] >> 6);

    /* 12-bit data with LowBit 0 and HighBit 9 keeps bits 10 and 11. */
    zt::Bitmap twelve(7, 2, Fmt(12, 2).withRange(0, 9));
    // The samples mix set and clear bits 10 and 11, so both kept bits and remapped bits are
    // tested.
    std::vector<int32_t> s = {0xC05, 0x401, 0x3FF, 0x800, 0x0FF, 0x100, 0x7, 0xFFF, 0, 1, 2, 3, 4, 0x200};
    twelve.write(s);
    std::vector<uint32_t> half(4096);
    for (uint32_t i = 0; i < 4096; ++i) half[i] = (i & 0x3FF) / 2;
    ASSERT_EQ(V_IntRemapBitmapIntensity(twelve.get(), half.data(), 4096, 0x10, 0, 100), 1);
    // The largest output is 0x3FF / 2 = 511, whose top bit is bit 8.
    EXPECT_EQ(twelve->HighBit, 8);
    const std::vector<int32_t> got = twelve.read();
    // 0xC05 keeps 0xC00 and turns 5 into 2, giving 0xC02; 0xFFF becomes 0xC00 + 0x1FF = 0xDFF.
    for (size_t i = 0; i < s.size(); ++i) EXPECT_EQ(got[i], (s[i] & 0xC00) | ((s[i] & 0x3FF) / 2)) << i;

    zt::Bitmap rgb(2, 2, Fmt(48, 1));
    EXPECT_EQ(V_IntRemapBitmapIntensity(rgb.get(), table.data(), 65536, 0x10, 0, 100), -13);
}

/* The region, the callback and the live blocks after a run. */
struct Snapshot {
    std::vector<uint8_t> region;
    StatusCallback callback;
    void *user;
};

// Copies the region as a mask, so the snapshot does not follow later changes of the bitmap. The
// callback and its user pointer are kept as plain addresses for comparison.
Snapshot Take(const zt::Bitmap &b) {
    Snapshot s;
    s.region = b.regionMask();
    s.callback = KrnGetStatusCallback(&s.user);
    return s;
}

// Uses EXPECT and not ASSERT, so one broken item does not hide the other two.
void ExpectSame(const Snapshot &a, const Snapshot &b) {
    EXPECT_EQ(a.region, b.region);
    EXPECT_EQ(a.callback, b.callback);
    EXPECT_EQ(a.user, b.user);
}

/* Every allocation of each path failed in turn, and a cancel at every report. */
TEST(Remap, FailuresAndCancelRestoreEverything) {
    struct Case {
        const char *name;
        zt::Format format;
        uint32_t length;
        uint32_t flags;
        bool allocates; /* a valid table on the palette is read in place */
    } cases[] = {
        {"8-bit rows", Fmt(24, 1), 256, 2, true},
        {"16-bit rows", Fmt(12, 2), 4096, 0, true},
        {"reduced", Fmt(16, 2).withRange(0, 11), 4096, 0x100, true},
        {"significant bits", Fmt(16, 2).withRange(2, 13), 65536, 0x10, true},
        {"palette", Fmt(4, 1), 256, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Bitmap b(12, 9, c.format);
        b.randomize(5);
        b.setRegionEllipse(1, 1, 11, 8);
        std::vector<uint32_t> table(c.length);
        // For the significant-bit mode the outputs stay below 256, so a successful run can move
        // HighBit away from 13. The other tables are reversed ramps, whose outputs remain valid
        // inputs when the same bitmap is remapped again and again.
        for (uint32_t i = 0; i < c.length; ++i) table[i] = c.flags == 0x10 ? (i >> 4) & 0xFF : c.length - 1 - i;
        // Done before the value is saved; otherwise a call that fills in the default would look
        // like a change.
        if (b->HighBit == -1) b->HighBit = b->BitsPerPixel - 1; /* as every reader of the range does */
        const int32_t highBit = b->HighBit;
        zt::LeakCheck leaks;
        Snapshot start = Take(b);
        // The set-up step is empty on purpose: each attempt starts from what the failed one left
        // behind, so a failure that did not restore the state would also upset the next attempt.
        int32_t points = zt::SweepAllocations(
            [] {}, [&] { return V_IntRemapBitmapIntensity(b.get(), table.data(), c.length, c.flags, 0, 100); },
            [&](int32_t r, int32_t k) {
                EXPECT_EQ(r, -1) << "allocation " << k;
                ExpectSame(start, Take(b));
                EXPECT_EQ(b->HighBit, highBit);
            });
        // The sweep returns how many allocations it could fail. The palette case must have none,
        // the others at least one.
        EXPECT_EQ(points > 0, c.allocates);
        EXPECT_NO_LEAKS(leaks);

        for (int32_t k = 1; k < 40; ++k) {
            zt::StatusRecorder status(k, 3);
            // Taken after the recorder is in place, so the callback that must still be installed
            // after the run is the recorder's own.
            Snapshot inner = Take(b);
            // A run that succeeded, such as the last one of the sweep, may have changed HighBit,
            // so each round starts from the saved range.
            b->HighBit = highBit;
            int32_t r = V_IntRemapBitmapIntensity(b.get(), table.data(), c.length, c.flags, 0, 100);
            ExpectSame(inner, Take(b));
            EXPECT_FALSE(status.callsAfterCancel());
            // The run made fewer than k reports, so the cancel never came: it must have succeeded,
            // and every report before k has already been cancelled once. With two reports the loop
            // ends at k = 3.
            if (status.calls() < k) {
                EXPECT_EQ(r, 1);
                break;
            }
            // The value the callback cancels with is what the remap returns.
            EXPECT_EQ(r, 3) << "report " << k;
        }
        b->HighBit = highBit;
        EXPECT_NO_LEAKS(leaks);
    }
}

}  // namespace
