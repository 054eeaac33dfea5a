/* Invert, intensity change and multiply, and the signed-table conversion:
   per-sample formulas on every table length (8-bit, 12-bit, 16-bit gray,
   8- and 16-bit colour), signed data, regions, the lookup-table shortcut,
   palettes, bad input and faults. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

#include "zuzivozod/intensity.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

// One pixel layout for the table-driven tests. The sample count per pixel comes from
// zt::ComponentsOf, while used says how many of those are compared, so rgb32 and bgr64 check three
// of four.
struct FormatCase {
    const char *name;
    zt::Format format;
    int64_t length; /* entries of the table: the value range */
    int32_t used;   /* components compared (alpha is not) */
};

// Later tests pick entries by position (0, 1, 2, 3 and 5), so a new layout belongs at the end;
// inserting one earlier would silently change what those tests cover.
const FormatCase kFormats[] = {
    {"gray8", Fmt(8, 2), 256, 1},    {"gray12", Fmt(12, 2), 4096, 1}, {"gray16", Fmt(16, 2), 65536, 1},
    {"bgr24", Fmt(24, 1), 256, 3},   {"rgb32", Fmt(32, 0), 256, 3},   {"bgr48", Fmt(48, 1), 65536, 3},
    {"bgr64", Fmt(64, 1), 65536, 3},
};

using PointFn = std::function<int64_t(int64_t v, int64_t length)>;

// Expected result of an intensity change, given in thousandths of the full range. The offset
// depends only on change and length, so every sample moves by the same amount before clamping.
int64_t Change(int64_t v, int64_t length, int32_t change) {
    // The added 500 rounds a positive change to nearest, but C++ division truncates toward zero,
    // so negative changes come out differently. With 256 entries, 1000 gives 255500 / 1000 = 255,
    // while -1000 gives -254500 / 1000 = -254, and 255 therefore ends at 1 rather than 0.
    const int64_t offset = ((length - 1) * change + 500) / 1000;
    return std::clamp<int64_t>(v + offset, 0, length - 1);
}
// The factor is a percentage and the fraction is dropped: 37 turns 5 into 185 / 100 = 1. The
// product is formed in 64 bits, so the limit is applied to the true value even for the largest
// factor used here.
int64_t Multiply(int64_t v, int64_t length, uint32_t factor) { return std::min<int64_t>(length - 1, v * factor / 100); }
// Mirrors the value within the table: with 256 entries 100 becomes 155. The result cannot leave
// the range, so no clamp is needed.
int64_t Invert(int64_t v, int64_t length) { return length - 1 - v; }

/* Random samples plus both ends of the range. */
std::vector<int32_t> Samples(size_t count, int64_t length, uint32_t seed) {
    // The seed fixes the data, so a failure repeats with the same samples.
    zt::Rng rng(seed);
    std::vector<int32_t> s(count);
    for (auto &v : s) v = rng.range(0, static_cast<int32_t>(length - 1));
    // The two ends are where clamping and off-by-one mistakes show, and random draws could miss
    // them. count must be at least 1; with exactly 1 the second write wins.
    s[0] = 0;
    s[count - 1] = static_cast<int32_t>(length - 1);
    return s;
}

/* Expected samples: f applied inside mask to the used components. */
std::vector<int32_t> Expected(const std::vector<int32_t> &src, int32_t comps, int32_t used,
                              const std::vector<uint8_t> &mask, int64_t length, const PointFn &f) {
    // Starting from a copy means that pixels outside the mask, and components beyond used, are
    // expected to keep their source value.
    std::vector<int32_t> out = src;
    // The mask has one entry per pixel while src has comps entries per pixel. With three
    // components, sample 7 is component 1 of pixel 2.
    for (size_t i = 0; i < src.size(); ++i)
        if (mask[i / comps] && static_cast<int32_t>(i % comps) < used) out[i] = static_cast<int32_t>(f(src[i], length));
    return out;
}

// Compares only the first used components of each pixel. It stops at the first difference, so one
// wrong table does not flood the log, and a failed assertion leaves this helper only, not the
// calling test.
void ExpectUsed(const std::vector<int32_t> &got, const std::vector<int32_t> &want, int32_t comps, int32_t used) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (static_cast<int32_t>(i % comps) >= used) continue;
        if (got[i] != want[i]) {
            ADD_FAILURE() << "sample " << i << " is " << got[i] << ", expected " << want[i];
            return;
        }
    }
}

// Pairs a library call, its parameter already bound, with the formula that predicts each sample. A
// test can then loop over operations without knowing which one it runs.
struct Operation {
    const char *name;
    std::function<int32_t(BitmapHandle *)> run;
    PointFn expect;
};

// Builds the list shared by the format, bad-input and allocation tests; an entry added here is run
// by all three. The lambdas capture their parameter by value because they outlive the loop
// variable.
std::vector<Operation> Operations() {
    std::vector<Operation> ops;
    // The values 1 and -1 probe the rounding: with 256 entries both give an offset of 0, but with
    // 65536 they give 66 and -65. The two extremes drive nearly everything into the clamp.
    for (int32_t c : {0, 1, -1, 250, -333, 1000, -1000})
        ops.push_back({"change", [c](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, c); },
                       [c](int64_t v, int64_t l) { return Change(v, l, c); }});
    // 0 blanks, 100 must change nothing, 37 exercises truncation, and 65538 makes the product for
    // a sample of 65535 exceed 32 bits.
    for (uint32_t f : {0u, 100u, 200u, 37u, 150u, 65538u})
        ops.push_back({"multiply", [f](BitmapHandle *b) { return V_IntMultiplyBitmap(b, f); },
                       [f](int64_t v, int64_t l) { return Multiply(v, l, f); }});
    ops.push_back({"invert", [](BitmapHandle *b) { return V_IntInvertBitmap(b); }, Invert});
    return ops;
}

// Small tables whose results can be checked by hand. The input is indexed by offset-binary value,
// the output by two's complement code, and the entries themselves are re-encoded in the same way.
TEST(ConvertToSignedLut, EightEntryTables) {
    std::vector<uint32_t> identity{0, 1, 2, 3, 4, 5, 6, 7};
    ASSERT_EQ(ConvertToSignedLut(identity.data(), 8), 1);
    EXPECT_EQ(identity, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    /* Read as 3-bit two's complement the inversion maps x to -1 - x. */
    std::vector<uint32_t> inversion{7, 6, 5, 4, 3, 2, 1, 0};
    ASSERT_EQ(ConvertToSignedLut(inversion.data(), 8), 1);
    EXPECT_EQ(inversion, (std::vector<uint32_t>{7, 6, 5, 4, 3, 2, 1, 0}));
    /* A shift by one: offset-binary u -> u + 1 becomes code c -> c + 1 with
       the top saturating at +3 (code 3). */
    std::vector<uint32_t> up{1, 2, 3, 4, 5, 6, 7, 7};
    ASSERT_EQ(ConvertToSignedLut(up.data(), 8), 1);
    // Code 3 is +3, index 7 in the old table, whose entry 7 decodes to +3 again. Code 7 is -1,
    // index 3, whose entry 4 decodes to 0, so the last entry is 0.
    EXPECT_EQ(up, (std::vector<uint32_t>{1, 2, 3, 3, 5, 6, 7, 0}));
    EXPECT_EQ(ConvertToSignedLut(nullptr, 8), -13);
}

// Checks the same conversion against an independent calculation for all 4096 codes, on a table
// with no pattern that could hide a misplaced entry.
TEST(ConvertToSignedLut, MatchesTheCodeMapping) {
    /* For every code: decode, map through the offset-binary table, encode. */
    const uint32_t n = 4096, h = n / 2;
    zt::Rng rng(9);
    std::vector<uint32_t> table(n);
    for (auto &v : table) v = static_cast<uint32_t>(rng.range(0, n - 1));
    // The conversion rewrites its argument in place, so the original has to survive for the
    // comparison below.
    std::vector<uint32_t> converted = table;
    ASSERT_EQ(ConvertToSignedLut(converted.data(), n), 1);
    for (uint32_t code = 0; code < n; ++code) {
        // Codes from h upwards stand for negative values: 2048 decodes to -2048 and 4095 to -1.
        // Adding h then gives the offset-binary index, 0 and 2047 for these two.
        const int32_t s = code < h ? static_cast<int32_t>(code) : static_cast<int32_t>(code) - static_cast<int32_t>(n);
        const int32_t out =
            static_cast<int32_t>(table[static_cast<uint32_t>(s + static_cast<int32_t>(h))]) - static_cast<int32_t>(h);
        // Encoding is the reverse step: a negative result gets n added, so -1 is stored as 4095.
        ASSERT_EQ(converted[code], static_cast<uint32_t>(out < 0 ? out + static_cast<int32_t>(n) : out)) << code;
    }
}

// Crosses each operation with each layout, once without a region and once with an ellipse, whose
// rows start and end at different columns.
TEST(PointOps, MatchFormulasOnEveryFormat) {
    const int32_t w = 23, h = 11;
    uint32_t seed = 1;
    for (const auto &op : Operations()) {
        for (const auto &fc : kFormats) {
            for (int region = 0; region < 2; ++region) {
                SCOPED_TRACE(::testing::Message() << op.name << " " << fc.name << " region " << region);
                const int32_t comps = zt::ComponentsOf(fc.format);
                zt::Bitmap b(w, h, fc.format);
                // The seed advances for each combination, so no two runs share their samples, yet
                // the whole sequence stays the same from run to run.
                const auto src = Samples(static_cast<size_t>(w) * h * comps, fc.length, ++seed);
                b.write(src);
                if (region) b.setRegionEllipse(2, 1, 20, 10);
                // Started once the bitmap, its samples and its region exist, so that only the
                // operation itself lies inside the check.
                zt::LeakCheck leaks;
                ASSERT_EQ(op.run(b.get()), 1);
                EXPECT_NO_LEAKS(leaks);
                // The operation must neither drop an existing region nor leave one behind on a
                // bitmap that had none.
                EXPECT_EQ(DisBitmapHasRgn(b.get()) != 0, region != 0);
                ExpectUsed(b.read(), Expected(src, comps, fc.used, b.regionMask(), fc.length, op.expect), comps,
                           fc.used);
            }
        }
    }
}

/* Rows are inverted where they are stored when the region's runs cover the
   whole clip row, through the row buffer otherwise: a rectangle (the clip
   itself), full-width rows beside partial ones, two runs on one row. Only
   the region changes, padding included, on depths worked as stored and
   converted alike (rgb24 works in another order), and a cancel keeps the
   rows done before it. Conventional memory lets rows be used directly. */
TEST(PointOps, InvertInsideRegionsOfEveryShape) {
    const int32_t w = 19, h = 9;
    // One mask entry per pixel, row by row. The two shapes cover a region with gaps between rows
    // and a region with a gap inside each row.
    std::vector<uint8_t> band(static_cast<size_t>(w) * h, 0), twoRuns = band;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // band holds rows 2 to 4 at full width and columns 4 to 10 of row 6. twoRuns leaves
            // row 0 out and has columns 1 to 5 and 9 to 16 on every other row.
            band[static_cast<size_t>(y) * w + x] = (y >= 2 && y < 5) || (y == 6 && x >= 4 && x < 11);
            twoRuns[static_cast<size_t>(y) * w + x] = y > 0 && ((x >= 1 && x < 6) || (x >= 9 && x < 17));
        }
    // Five layouts in both kinds of memory plus two with a guard byte make twelve entries. They
    // are copies, so changing guardBytes below does not touch kFormats.
    std::vector<FormatCase> formats;
    for (bool conventional : {false, true})
        for (const FormatCase &fc :
             {kFormats[0], kFormats[2], kFormats[3], FormatCase{"rgb24", Fmt(24, 0), 256, 3}, kFormats[5]})
            formats.push_back({fc.name, fc.format.withConventionalMemory(conventional), fc.length, fc.used});
    /* An odd BytesPerLine: 16-bit rows at odd addresses. */
    for (const FormatCase &fc : {kFormats[2], kFormats[5]}) {
        formats.push_back({fc.name, fc.format.withConventionalMemory(), fc.length, fc.used});
        formats.back().format.guardBytes = 1;
    }
    for (const auto &fc : formats) {
        // Shape 0 sets no region, so it is the plain whole-bitmap case beside the three shapes.
        for (int32_t shape = 0; shape < 4; ++shape) {
            SCOPED_TRACE(::testing::Message() << fc.name << (fc.format.conventional ? " conventional" : "") << " guard "
                                              << fc.format.guardBytes << " shape " << shape);
            const int32_t comps = zt::ComponentsOf(fc.format);
            zt::Bitmap b(w, h, fc.format);
            const auto src = Samples(static_cast<size_t>(w) * h * comps, fc.length, 40u + shape);
            b.write(src);
            if (shape == 1) b.setRegionRect(3, 2, 15, 7);
            if (shape == 2) b.setRegionMask(band);
            if (shape == 3) b.setRegionMask(twoRuns);
            ASSERT_EQ(V_IntInvertBitmap(b.get()), 1);
            // The sample comparison cannot see bytes outside the pixels, so writes past the end of
            // a row's data are caught here.
            EXPECT_TRUE(b.guardsIntact());
            ExpectUsed(b.read(), Expected(src, comps, fc.used, b.regionMask(), fc.length, Invert), comps, fc.used);
        }
        /* Cancelled at the third report (after rows 0 and 1 of 9). */
        SCOPED_TRACE(::testing::Message()
                     << fc.name << (fc.format.conventional ? " conventional" : "") << " cancelled");
        zt::Bitmap b(w, h, fc.format);
        const auto src = Samples(static_cast<size_t>(w) * h * zt::ComponentsOf(fc.format), fc.length, 50u);
        b.write(src);
        {
            // The recorder lives in its own block, so it is gone before the pixels are read back.
            zt::StatusRecorder cancel(3, -5);
            EXPECT_EQ(V_IntInvertBitmap(b.get()), -5);
        }
        // Serves as the mask for Expected: the first 2 * w = 38 pixels, rows 0 and 1, must be
        // inverted and the remaining seven rows must hold their source values.
        std::vector<uint8_t> done(static_cast<size_t>(w) * h, 0);
        std::fill(done.begin(), done.begin() + 2 * w, 1);
        ExpectUsed(b.read(), Expected(src, zt::ComponentsOf(fc.format), fc.used, done, fc.length, Invert),
                   zt::ComponentsOf(fc.format), fc.used);
    }
}

TEST(PointOps, WorkedValues) {
    zt::Bitmap b(8, 1, Fmt(8, 2));
    const std::vector<int32_t> src{0, 1, 100, 127, 128, 200, 254, 255};
    // Writes the source again before each operation, so every expected list below starts from src
    // and not from the previous result.
    auto run = [&](const std::function<int32_t(BitmapHandle *)> &f) {
        b.write(src);
        EXPECT_EQ(f(b.get()), 1);
        return b.read();
    };
    EXPECT_EQ(run([](BitmapHandle *x) { return V_IntChangeBitmapIntensity(x, 1000); }), std::vector<int32_t>(8, 255));
    // The offset is -254, not -255, so 254 reaches 0 but 255 stops at 1.
    EXPECT_EQ(run([](BitmapHandle *x) { return V_IntChangeBitmapIntensity(x, -1000); }),
              (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, 1}));
    // Doubling 127 gives 254 and still fits; 128 would give 256 and is the first value to be
    // limited to 255.
    EXPECT_EQ(run([](BitmapHandle *x) { return V_IntMultiplyBitmap(x, 200); }),
              (std::vector<int32_t>{0, 2, 200, 254, 255, 255, 255, 255}));
    EXPECT_EQ(run([](BitmapHandle *x) { return V_IntMultiplyBitmap(x, 0); }), std::vector<int32_t>(8, 0));
    EXPECT_EQ(run([](BitmapHandle *x) { return V_IntInvertBitmap(x); }),
              (std::vector<int32_t>{255, 254, 155, 128, 127, 55, 1, 0}));
    // The limits of -1000 and 1000 are themselves accepted, as the calls above show; one step
    // beyond either is refused.
    EXPECT_EQ(V_IntChangeBitmapIntensity(b.get(), 1001), -13);
    EXPECT_EQ(V_IntChangeBitmapIntensity(b.get(), -1001), -13);

    /* A factor whose product leaves 32 bits saturates instead of wrapping. */
    zt::Bitmap d(2, 1, Fmt(16, 2));
    // 65535 * 65538 is 4295032830. Cut to 32 bits it would be 65534, and dividing by 100 would
    // give 655 instead of the expected limit 65535. The sample 1 reaches 655 legitimately.
    d.write({65535, 1});
    ASSERT_EQ(V_IntMultiplyBitmap(d.get(), 65538), 1);
    EXPECT_EQ(d.read(), (std::vector<int32_t>{65535, 655}));
}

/* Signed data: the operations work on the signed values (the multiply
   scales them, truncating toward zero, so 0 stays 0 and negative values grow
   negative), limited to the signed range. */
TEST(PointOps, SignedData) {
    const int32_t w = 17, h = 5;
    using SignedFn = std::function<int32_t(int32_t s, int32_t lo, int32_t hi)>;
    const struct {
        const char *name;
        std::function<int32_t(BitmapHandle *)> run;
        // Receives both ends of the signed range. A formula clamps only at the end it can pass;
        // scaling by 50, 37 or 0 moves values toward zero and inversion swaps lo and hi, so those
        // ignore the limits.
        SignedFn f;
    } cases[] = {
        {"change +100", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, 100); },
         [](int32_t s, int32_t lo, int32_t hi) {
             // Same rounding as for unsigned data, with hi - lo as the span: at 8 bits the offset
             // is (25500 + 500) / 1000 = 26.
             return std::min(hi, s + static_cast<int32_t>(((hi - lo) * 100 + 500) / 1000));
         }},
        {"change -1000", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, -1000); },
         [](int32_t s, int32_t lo, int32_t hi) {
             // Subtracting the 500 reproduces the truncation toward zero of the negative offset.
             // At 8 bits the step is 254500 / 1000 = 254, so 127 ends at -127.
             return std::max(lo, s - static_cast<int32_t>(((hi - lo) * 1000 - 500) / 1000));
         }},
        {"multiply 50", [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 50); },
         [](int32_t s, int32_t, int32_t) { return s * 50 / 100; }},
        {"multiply 200", [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 200); },
         [](int32_t s, int32_t lo, int32_t hi) { return std::clamp(s * 2, lo, hi); }},
        {"multiply 37", [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 37); },
         [](int32_t s, int32_t, int32_t) { return s * 37 / 100; }},
        {"multiply 0", [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 0); },
         [](int32_t, int32_t, int32_t) { return 0; }},
        {"invert", [](BitmapHandle *b) { return V_IntInvertBitmap(b); },
         [](int32_t s, int32_t, int32_t) { return -1 - s; }},
    };
    for (int32_t bits : {8, 12, 16}) {
        // For 12 bits this gives -2048 and 2047. The negative side has one value more, which is
        // why inversion is -1 - s and not -s.
        const int32_t lo = -(1 << (bits - 1)), hi = (1 << (bits - 1)) - 1;
        for (const auto &c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << ", " << bits << " bits");
            zt::Bitmap b(w, h, Fmt(bits, 2).withSigned());
            b.randomize(4);
            auto src = b.read();
            // Fixed values at the places where signed arithmetic goes wrong: both limits, zero and
            // its neighbours. For -3 at 50 percent the expected result is -150 / 100 = -1;
            // rounding downward would give -2.
            src[0] = lo;
            src[1] = hi;
            src[2] = 0;
            src[3] = -1;
            src[4] = -3;
            src[5] = 1;
            b.write(src);
            ASSERT_EQ(c.run(b.get()), 1);
            // The result must still be marked signed, otherwise the same bits would be read back
            // as other values.
            EXPECT_NE(b->Flags & ZZV_FLAG_SIGNED, 0u);
            auto want = src;
            for (auto &v : want) v = c.f(v, lo, hi);
            EXPECT_EQ(b.read(), want);
        }
    }
}

// Only bits lowBit to highBit carry the value here, so inversion must flip those and leave
// whatever is stored above and below them.
TEST(PointOps, InvertOfAPartialFieldKeepsTheOtherBits) {
    const struct { int32_t bits, low, high; } cases[] = {{12, 2, 9}, {16, 0, 11}, {16, 4, 13}, {12, 0, 10}, {8, 0, 5}};
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bits << " bits, field " << c.low << " ... " << c.high);
        zt::Format f = Fmt(c.bits, 2);
        f.lowBit = c.low;
        f.highBit = c.high;
        zt::Bitmap b(9, 4, f);
        // Samples span all the stored bits, not just the field, so the bits outside it are
        // non-zero in many pixels and a change to them shows.
        const auto src = Samples(36, int64_t{1} << c.bits, 77);
        b.write(src);
        b.setRegionRect(1, 0, 8, 3);
        const auto mask = b.regionMask();
        ASSERT_EQ(V_IntInvertBitmap(b.get()), 1);
        // Builds a mask of the field: for bits 2 to 9 it is 0x3FF without its low two bits, 0x3FC.
        // An exclusive or with it inverts exactly these bits.
        const uint32_t field = ((1u << (c.high + 1)) - 1) & ~((1u << c.low) - 1);
        auto want = src;
        for (size_t i = 0; i < want.size(); ++i)
            if (mask[i]) want[i] = static_cast<int32_t>(static_cast<uint32_t>(want[i]) ^ field);
        EXPECT_EQ(b.read(), want);
    }
}

// With a palette the samples are indices, so the colours they point to are inverted rather than
// the indices.
TEST(PointOps, InvertOfAPaletteBitmapChangesThePalette) {
    zt::Format f = Fmt(8, 1);
    zt::Bitmap b(4, 4, f);
    std::vector<int32_t> idx(16);
    // Steps of 17 spread the sixteen indices evenly from 0 to 255.
    for (int32_t i = 0; i < 16; ++i) idx[i] = i * 17;
    b.write(idx);
    // A copy, because the entries behind b->Palette are the ones being changed.
    std::vector<RGBQUAD> before(b->Palette, b->Palette + b->ColorCount);
    ASSERT_EQ(V_IntInvertBitmap(b.get()), 1);
    EXPECT_EQ(b.read(), idx);
    ASSERT_EQ(b->ColorCount, static_cast<int32_t>(before.size()));
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(b->Palette[i].rgbBlue, 255 - before[i].rgbBlue) << i;
        EXPECT_EQ(b->Palette[i].rgbRed, 255 - before[i].rgbRed) << i;
    }
}

TEST(PointOps, InvertOfGrayDataWithAnUnpairedPaletteIgnoresTheRegion) {
    /* A palette entry without its complement: the whole bitmap is inverted
       and the region is put back afterwards. */
    zt::Bitmap b(6, 4, Fmt(8, 2));
    // The test edits a palette entry further down, so it relies on this gray-order bitmap having a
    // palette at all.
    ASSERT_NE(b->Palette, nullptr);
    ASSERT_GT(b->ColorCount, 0);
    const auto src = Samples(24, 256, 5);
    b.write(src);
    b.setRegionRect(1, 1, 4, 3);
    const auto mask = b.regionMask();
    // The complement of this colour is blue 245, green 235, red 225. Without such an entry the
    // palette is no longer closed under inversion.
    b->Palette[0] = RGBQUAD{10, 20, 30, 0};
    zt::LeakCheck leaks;
    ASSERT_EQ(V_IntInvertBitmap(b.get()), 1);
    EXPECT_NO_LEAKS(leaks);
    // The mask is all ones although a region is set: pixels outside it are expected to be inverted
    // too.
    EXPECT_EQ(b.read(), Expected(src, 1, 1, std::vector<uint8_t>(24, 1), 256, Invert));
    EXPECT_EQ(b.regionMask(), mask);

    /* A palette closed under inversion keeps the region. */
    zt::Bitmap k(6, 4, Fmt(8, 2));
    k.write(src);
    k.setRegionRect(1, 1, 4, 3);
    ASSERT_EQ(V_IntInvertBitmap(k.get()), 1);
    EXPECT_EQ(k.read(), Expected(src, 1, 1, k.regionMask(), 256, Invert));
}

TEST(PointOps, InvertWithTheLookupTableInUseChangesOnlyTheTable) {
    // Only the larger descriptor size is given a 16-bit table here; with 176 the LUT16 fields are
    // neither set nor cleared.
    for (uint32_t size : {216u, 176u}) {
        SCOPED_TRACE(size);
        zt::Format f = Fmt(12, 2);
        f.structSize = size;
        zt::Bitmap b(5, 3, f);
        b.randomize(8);
        /* Values of two significant bits index four entries; a fifth is
           beyond every value and stays as it was. */
        b->LowBit = 3;
        // Bits 3 to 4 give values 0 to 3, hence the four entries that are inverted.
        b->HighBit = 4;
        const auto pixels = b.read();
        // In each entry the low 24 bits are flipped and the top byte is kept: 0xAAFFFFFF becomes
        // 0xAA000000. The 16-bit table works likewise on its low 48 bits, so the leading 0x1234
        // survives.
        std::vector<uint32_t> lut{0x00000000u, 0x00102030u, 0xAAFFFFFFu, 0x01010101u, 0x00123456u};
        std::vector<uint64_t> lut16{0x0000000000000000ull, 0x1234000100020003ull, 0x0000FFFFFFFFFFFFull, 1, 2};
        b->LUT = lut.data();
        b->LUTLength = 5;
        if (size == 216) {
            b->LUT16 = lut16.data();
            b->LUT16Length = 5;
        }
        b->Flags |= ZZV_FLAG_USE_LUT;
        EXPECT_EQ(V_IntInvertBitmap(b.get()), 1);
        EXPECT_EQ(lut, (std::vector<uint32_t>{0x00FFFFFFu, 0x00EFDFCFu, 0xAA000000u, 0x01FEFEFEu, 0x00123456u}));
        if (size == 216)
            EXPECT_EQ(lut16, (std::vector<uint64_t>{0x0000FFFFFFFFFFFFull, 0x1234FFFEFFFDFFFCull, 0,
                                                    0x0000FFFFFFFFFFFEull, 2}));
        EXPECT_EQ(b.read(), pixels);
        /* An empty table: nothing to change, still success. */
        b->LUTLength = 0;
        EXPECT_EQ(V_IntInvertBitmap(b.get()), 1);
        // Still the value from the first inversion, which shows that the call with length 0 left
        // the entry alone.
        EXPECT_EQ(lut[0], 0x00FFFFFFu);
        /* The table alone needs no pixel data. */
        b->LUTLength = 4;
        b->Flags &= ~ZZV_FLAG_ALLOCATED;
        EXPECT_EQ(V_IntInvertBitmap(b.get()), 1);
        // Inverting a second time brings the entry back to its starting value of 0.
        EXPECT_EQ(lut[0], 0u);
        b->Flags |= ZZV_FLAG_ALLOCATED;
        // The tables are local vectors declared after b and destroyed before it, so the bitmap
        // must let go of them here.
        b->LUT = nullptr;
        b->LUTLength = 0;
        if (size == 216) {
            b->LUT16 = nullptr;
            b->LUT16Length = 0;
        }
        b->Flags &= ~ZZV_FLAG_USE_LUT;
    }
}

TEST(PointOps, RefuseBadInput) {
    for (const auto &op : Operations()) {
        SCOPED_TRACE(op.name);
        EXPECT_EQ(op.run(nullptr), -2);
        zt::Bitmap b(4, 4, Fmt(8, 2));
        b->StructSize = 100;
        EXPECT_EQ(op.run(b.get()), -789);
        // The real size goes back in before the bitmap is destroyed at the end of the loop body.
        b->StructSize = 216;
        zt::Bitmap g32(4, 4, Fmt(32, 2));
        zt::LeakCheck leaks;
        EXPECT_EQ(op.run(g32.get()), -1364);
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(PointOps, ReportProgressAndStopOnCancel) {
    for (const auto &fc : {kFormats[1], kFormats[5]}) {
        SCOPED_TRACE(fc.name);
        zt::Bitmap b(9, 6, fc.format);
        b.randomize(2);
        {
            zt::StatusRecorder status;
            ASSERT_EQ(V_IntInvertBitmap(b.get()), 1);
            // At least two reports are needed for the first and last percentages below to be
            // separate ones.
            ASSERT_GT(status.calls(), 1);
            EXPECT_TRUE(status.monotonicInRange());
            EXPECT_EQ(status.percents().front(), 0);
            EXPECT_EQ(status.percents().back(), 100);
        }
        zt::LeakCheck leaks;
        {
            // Cancels at the second report. The code given here must come back as the result, and
            // no further report may follow it.
            zt::StatusRecorder cancel(2, -5);
            EXPECT_EQ(V_IntInvertBitmap(b.get()), -5);
            EXPECT_FALSE(cancel.callsAfterCancel());
        }
        EXPECT_NO_LEAKS(leaks);
    }
}

// Makes allocations inside each operation fail in turn and checks that a failed call leaves the
// bitmap as it was.
TEST(PointOps, EveryAllocationFailureIsCleanedUp) {
    const FormatCase cases[] = {kFormats[0], kFormats[1], kFormats[5]};
    for (const auto &op : Operations()) {
        for (const auto &fc : cases) {
            SCOPED_TRACE(::testing::Message() << op.name << " " << fc.name);
            // Declared outside the lambdas because setup replaces both while the call and the
            // check read them.
            zt::Bitmap b;
            std::vector<int32_t> before;
            auto setup = [&] {
                // A fresh bitmap each time, so damage from one failed attempt cannot carry over to
                // the next.
                b = zt::Bitmap(7, 5, fc.format);
                b.randomize(12);
                b.setRegionRect(1, 1, 6, 4);
                before = b.read();
            };
            zt::LeakCheck leaks;
            const int32_t points = zt::SweepAllocations(
                setup, [&] { return op.run(b.get()); },
                [&](int32_t result, int32_t k) {
                    // A failed allocation must be reported as -1 with the region still set and no
                    // pixel changed, so the memory has to be obtained before the first row is
                    // written.
                    EXPECT_EQ(result, -1) << "allocation " << k;
                    EXPECT_TRUE(DisBitmapHasRgn(b.get())) << "allocation " << k;
                    EXPECT_EQ(b.read(), before) << "allocation " << k;
                });
            // Guards against a sweep that never reached an allocation and so checked nothing.
            EXPECT_GT(points, 1);
            // The last bitmap was created after the leak check began, so it has to be released
            // before the check is read.
            b = zt::Bitmap();
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

}  // namespace

/* A gray-order bitmap whose palette is not closed under inversion is
   inverted with its region taken off. Width and Height relabelled smaller
   than that region: refused untouched rather than the region lost. */
TEST(PointOps, InvertKeepsARegionBeyondARelabelledDescriptor) {
    zt::Bitmap b(1, 6, Fmt(8, 2));
    b.randomize(2);
    // The region covers rows 2 to 5, which lie wholly below the single row that remains once
    // Height is 1.
    b.setRegionRect(0, 2, 1, 6);
    const std::vector<uint8_t> mask = b.regionMask(), pixels = b.raw();
    // Keeps the descriptor's true values so that the relabelling can be undone.
    const BitmapHandle saved = *b.get();
    b->Height = 1;
    // Leaves out the last palette entry, so the first one loses its complement and the inversion
    // would have to take the region off.
    b->ColorCount = 255;
    zt::LeakCheck leaks;
    EXPECT_EQ(V_IntInvertBitmap(b.get()), ZZV_ERR_INVALID_BITMAP);
    EXPECT_NO_LEAKS(leaks);
    // The true height must be back before the mask and pixels are read, so that both comparisons
    // cover all six rows.
    b->Height = saved.Height;
    b->ColorCount = saved.ColorCount;
    EXPECT_EQ(b.regionMask(), mask);
    EXPECT_EQ(b.raw(), pixels);
}
