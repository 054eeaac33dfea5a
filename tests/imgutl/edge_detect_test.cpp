/* Edge effect and edge detector: worked steps, every operator against a
   plain reference, thresholds in their units (12-bit, signed, 8-bit gray
   stored either way), the checks and the failure paths. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "zuzivozod/window_effects.h"
#include "zzv_kit.h"

namespace {

using zt::Fmt;

// Reads one sample of an interleaved image, clamping the coordinates so that a neighbour outside
// the bitmap repeats the nearest border pixel. With w = 6, x = -1 reads column 0 and x = 6 reads
// column 5. Both references rely on this for their border rows and columns.
int64_t At(const std::vector<int32_t> &s, int32_t w, int32_t h, int32_t comps, int64_t x, int64_t y, int32_t c) {
    x = x < 0 ? 0 : (x > w - 1 ? w - 1 : x);
    y = y < 0 ? 0 : (y > h - 1 ? h - 1 : y);
    return s[(y * w + x) * comps + c];
}

// Computes the expected effect one sample at a time, each component on its own. It reads s and
// writes a separate vector, so a result never becomes a neighbour's input. A top of 255 selects
// the 8-bit formulas; any other top selects the 16-bit ones.
std::vector<int32_t> EffectReference(const std::vector<int32_t> &s, int32_t w, int32_t h, int32_t comps, int64_t top,
                                     int32_t level, int64_t threshold, int32_t type) {
    std::vector<int32_t> out(s.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < comps; ++c) {
                auto p = [&](int64_t dx, int64_t dy) { return At(s, w, h, comps, x + dx, y + dy, c); };
                auto d = [&](int64_t dy) { return p(-1, dy) - p(1, dy); };
                auto sm = [&](int64_t dy) { return p(-1, dy) + 2 * p(0, dy) + p(1, dy); };
                // The neighbours are weighted 1, 2, 1: gx is left minus right, gy is upper row
                // minus lower row. For a vertical step from 0 to 10 each d is -10, so gx = -40, gy
                // = 0 and m2 = 1600. The sums are 64-bit because 16-bit samples give squares
                // beyond 32 bits.
                const int64_t gx = d(-1) + 2 * d(0) + d(1), gy = sm(-1) - sm(1), m2 = gx * gx + gy * gy;
                int64_t v;
                // The threshold is compared with the pixel itself, not with its gradient, and a
                // pixel equal to it is still processed. For type 0 a level of 50 is neutral: 1600
                // * 50 / 50 has the root 40. The 8-bit branch divides in integers before taking
                // the root, the 16-bit one in floating point, so the two truncate differently.
                if (p(0, 0) < threshold)
                    v = 0;
                else if (type == 0 && top == 255)
                    v = m2 * level / 50 < 65025 ? int64_t(std::sqrt(double(m2 * level / 50))) : 255;
                else if (type == 0)
                    v = std::min<int64_t>(int64_t(std::sqrt(double(m2) * level / 50)), 65535);
                else {
                    // Type 1 gives two levels. The capped magnitude must be strictly above 101 -
                    // level, which is scaled by 256 for 16-bit data. A higher level therefore
                    // marks weaker edges: at level 70 the limit is 31, at level 50 it is 51.
                    const int64_t r = std::min<int64_t>(int64_t(std::sqrt(double(m2))), top);
                    v = (top == 255 ? 101 - level : (101 - level) * 256) < r ? top : 0;
                }
                out[(y * w + x) * comps + c] = static_cast<int32_t>(v);
            }
    return out;
}

// One 3 x 3 operator of the detector: the weighted sum is divided by divisor and then compared
// with the threshold.
struct Op {
    int32_t code;
    // Weights row by row, so m[4] belongs to the pixel itself.
    int32_t m[9];
    int32_t divisor;
    // When set, the sum's absolute value is used, so rising and falling edges both count. When
    // clear, a negative sum cannot exceed a threshold of 0 or more.
    bool magnitude;
};
// The codes 259 and 515 have no row here because DetectorReference builds them from two rows.
// EveryCodeMatchesReference walks this table, so a new row is tested there without further
// changes.
const Op kOps[] = {
    {257, {-1, 0, 1, -2, 0, 2, -1, 0, 1}, 4, true},    {258, {-1, -2, -1, 0, 0, 0, 1, 2, 1}, 4, true},
    {513, {-1, 0, 1, -1, 0, 1, -1, 0, 1}, 3, true},    {514, {-1, -1, -1, 0, 0, 0, 1, 1, 1}, 3, true},
    {769, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 4, false},  {770, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 4, false},
    {771, {1, -2, 1, -2, 4, -2, 1, -2, 1}, 4, false},  {772, {-1, 0, -1, 0, 4, 0, -1, 0, -1}, 4, false},
    {773, {0, -1, 0, 0, 2, 0, 0, -1, 0}, 2, false},    {774, {0, 0, 0, -1, 2, -1, 0, 0, 0}, 2, false},
    {1025, {1, 1, 1, 1, -2, 1, -1, -1, -1}, 5, false}, {1026, {1, 1, 1, -1, -2, 1, -1, -1, 1}, 5, false},
    {1027, {-1, 1, 1, -1, -2, 1, -1, 1, 1}, 5, false}, {1028, {-1, -1, 1, -1, -2, 1, 1, 1, 1}, 5, false},
    {1029, {-1, -1, -1, 1, -2, 1, 1, 1, 1}, 5, false}, {1030, {1, -1, -1, 1, -2, -1, 1, 1, 1}, 5, false},
    {1031, {1, 1, -1, 1, -2, -1, 1, 1, -1}, 5, false}, {1032, {1, 1, 1, 1, -2, -1, 1, -1, -1}, 5, false},
};

/* Passes of operator op; 259 / 515 are both directions. */
std::vector<int32_t> DetectorReference(const std::vector<int32_t> &s, int32_t w, int32_t h, int32_t comps, int32_t top,
                                       int64_t threshold, int32_t code) {
    // 259 collects rows 257 and 258, and 515 collects rows 513 and 514. A code that matches no row
    // leaves the list empty and the result all zero.
    std::vector<const Op *> ops;
    for (const Op &o : kOps)
        if (o.code == code || ((code == 259 || code == 515) && (o.code == code - 1 || o.code == code - 2)))
            ops.push_back(&o);
    // Starts from 0 and is only ever raised to top, so with two operators a pixel is marked as
    // soon as either of them passes.
    std::vector<int32_t> out(s.size(), 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < comps; ++c)
                for (const Op *o : ops) {
                    int64_t sum = 0;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j)
                            sum += o->m[i * 3 + j] * At(s, w, h, comps, x - 1 + j, y - 1 + i, c);
                    if (o->magnitude) sum = std::llabs(sum);
                    // The integer division truncates before a strict comparison: a sum of 803 with
                    // divisor 4 gives 200, which does not pass a threshold of 200.
                    if (sum / o->divisor > threshold) out[(y * w + x) * comps + c] = top;
                }
    return out;
}

TEST(EdgeEffect, WorkedSteps) {
    // Builds three equal rows with 0 in columns 0 to 2 and high in columns 3 to 5, then returns
    // the middle row's columns 1, 2, 3, 4 and, last, 0.
    auto step = [](int32_t high, int32_t level, int32_t type) {
        zt::Bitmap b(6, 3, Fmt(8, 2));
        std::vector<int32_t> v;
        for (int i = 0; i < 3; ++i) v.insert(v.end(), {0, 0, 0, high, high, high});
        b.write(v);
        EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), level, 0, type), 1);
        return std::vector<int32_t>{b.at(1, 1), b.at(2, 1), b.at(3, 1), b.at(4, 1), b.at(0, 1)};
    };
    // The two columns beside the step get a gradient of 4 * 100 = 400, which saturates at 255. The
    // flat columns give 0, and so does column 0, because clamping repeats its own value.
    EXPECT_EQ(step(100, 50, 0), (std::vector<int32_t>{0, 255, 255, 0, 0}));
    EXPECT_EQ(step(10, 50, 0), (std::vector<int32_t>{0, 40, 40, 0, 0}));
    /* Two-level: 40 passes 101 - 70 but not 101 - 50. */
    EXPECT_EQ(step(10, 70, 1), (std::vector<int32_t>{0, 255, 255, 0, 0}));
    // The magnitude is 40 as before, but at level 50 it would have to exceed 51.
    EXPECT_EQ(step(10, 50, 1), (std::vector<int32_t>{0, 0, 0, 0, 0}));
    /* Threshold 1: pixels of 0 become 0 whatever their neighbours. */
    zt::Bitmap t(6, 3, Fmt(8, 2));
    std::vector<int32_t> v;
    for (int i = 0; i < 3; ++i) v.insert(v.end(), {0, 0, 0, 100, 100, 100});
    t.write(v);
    ASSERT_EQ(V_IntEdgeDetectEffectBitmap(t.get(), 50, 1, 0), 1);
    // Column 2 holds 0, below the threshold of 1, so it is cleared although its neighbour is 100.
    // Column 3 holds 100 and is processed as usual.
    EXPECT_EQ(t.at(2, 1), 0);
    EXPECT_EQ(t.at(3, 1), 255);
    /* 16-bit: a 0 -> 20000 step gives m^2 = 6.4e9. */
    zt::Bitmap d(4, 1, Fmt(16, 2));
    // With a single row the clamped rows above and below equal it, so the gradient is 4 * 20000 =
    // 80000. Its square does not fit in 32 bits, and the root is capped at 65535.
    d.write({0, 0, 20000, 20000});
    ASSERT_EQ(V_IntEdgeDetectEffectBitmap(d.get(), 50, 0, 0), 1);
    EXPECT_EQ(d.read(), (std::vector<int32_t>{0, 65535, 65535, 0}));
    /* A constant bitmap has no edges. */
    zt::Bitmap k(5, 4, Fmt(24, 1));
    k.write(std::vector<int32_t>(60, 90));
    ASSERT_EQ(V_IntEdgeDetectEffectBitmap(k.get(), 100, 0, 0), 1);
    EXPECT_EQ(k.read(), std::vector<int32_t>(60, 0));
}

TEST(EdgeEffect, MatchesReferenceOnRandomImages) {
    const struct {
        zt::Format f;
        int32_t comps;
        int64_t top;
        int64_t threshold;
    } formats[] = {
        {Fmt(8, 2), 1, 255, 40}, {Fmt(16, 2), 1, 65535, 9000}, {Fmt(24, 1), 3, 255, 0}, {Fmt(48, 1), 3, 65535, 30000}};
    // Raised before each use, so every combination gets its own seed while the whole run stays
    // repeatable.
    uint32_t seed = 1;
    for (const auto &fc : formats)
        for (int32_t type : {0, 1})
            for (int32_t level : {1, 30, 50, 77, 100}) {
                SCOPED_TRACE(::testing::Message()
                             << fc.top << "/" << fc.comps << " type " << type << " level " << level);
                const int32_t w = 37, h = 7; /* rows beyond a vector of every level */
                // Level 30 asks for samples limited to a sixteenth of top. For 8-bit data that is
                // 15, so each gradient is at most 60 and stays clear of the cap, leaving the exact
                // root to be compared.
                const auto src = zt::RandomSamples(static_cast<size_t>(w) * h * fc.comps,
                                                   static_cast<int32_t>(level == 30 ? fc.top / 16 : fc.top), ++seed);
                zt::Bitmap b(w, h, fc.f);
                b.write(src);
                ASSERT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), level, static_cast<int32_t>(fc.threshold), type), 1);
                EXPECT_EQ(b.read(), EffectReference(src, w, h, fc.comps, fc.top, level, fc.threshold, type));
            }
}

TEST(EdgeDetector, WorkedOperators) {
    /* 769 on a single pixel of 200: the pixel gives 800 / 4 = 200, its
       neighbours -200. */
    zt::Bitmap b(5, 5, Fmt(8, 2));
    std::vector<int32_t> v(25, 0);
    // Index 12 is row 2, column 2, the centre of the 5 x 5 image.
    v[12] = 200;
    b.write(v);
    ASSERT_EQ(V_IntEdgeDetectorBitmap(b.get(), 199, 769), 1);
    std::vector<int32_t> want(25, 0);
    want[12] = 255;
    EXPECT_EQ(b.read(), want);
    // The operator works in place, so the samples must be written again before each further call.
    b.write(v);
    ASSERT_EQ(V_IntEdgeDetectorBitmap(b.get(), 200, 769), 1);
    EXPECT_EQ(b.read(), std::vector<int32_t>(25, 0));
    /* 257 marks a left-right change only, 259 both. */
    zt::Bitmap e(4, 4, Fmt(8, 2));
    // A block of 90 fills columns 2 and 3 of rows 2 and 3, which gives both a left-right and an
    // up-down edge.
    const std::vector<int32_t> corner = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 90, 90, 0, 0, 90, 90};
    for (int32_t code : {257, 258, 259, 513, 514, 515}) {
        SCOPED_TRACE(code);
        e.write(corner);
        ASSERT_EQ(V_IntEdgeDetectorBitmap(e.get(), 10, code), 1);
        EXPECT_EQ(e.read(), DetectorReference(corner, 4, 4, 1, 255, 10, code));
    }
    e.write(corner);
    ASSERT_EQ(V_IntEdgeDetectorBitmap(e.get(), 10, 257), 1);
    // At (1, 0) the whole neighbourhood is 0. At (1, 3) the right-hand column is 90 in all three
    // clamped rows, so the sum is 360 and 360 / 4 = 90 passes the threshold of 10.
    EXPECT_EQ(e.at(1, 0), 0);
    EXPECT_EQ(e.at(1, 3), 255);
    e.write(corner);
    ASSERT_EQ(V_IntEdgeDetectorBitmap(e.get(), 10, 259), 1);
    // At (3, 1) the left-right sum is 0, because the clamped right neighbour equals the pixels
    // left of it. The mark comes from the up-down operator, with 360 / 4 = 90.
    EXPECT_EQ(e.at(3, 1), 255);
    EXPECT_EQ(e.at(1, 3), 255);
    /* Constant: nothing. */
    zt::Bitmap k(5, 4, Fmt(16, 2));
    k.write(std::vector<int32_t>(20, 4000));
    // The weights of 1030 add up to 0, so a constant image sums to 0, which is not above the
    // threshold of 0.
    ASSERT_EQ(V_IntEdgeDetectorBitmap(k.get(), 0, 1030), 1);
    EXPECT_EQ(k.read(), std::vector<int32_t>(20, 0));
}

TEST(EdgeDetector, EveryCodeMatchesReference) {
    const struct {
        zt::Format f;
        int32_t comps, top;
        int64_t threshold;
    } formats[] = {
        {Fmt(8, 2), 1, 255, 20}, {Fmt(16, 2), 1, 65535, 5000}, {Fmt(24, 1), 3, 255, 35}, {Fmt(48, 1), 3, 65535, 2000}};
    std::vector<int32_t> codes = {259, 515};
    for (const Op &o : kOps) codes.push_back(o.code);
    uint32_t seed = 40;
    for (const auto &fc : formats)
        for (int32_t code : codes)
            for (int region = 0; region < 2; ++region) {
                SCOPED_TRACE(::testing::Message()
                             << fc.top << "/" << fc.comps << " code " << code << " region " << region);
                const int32_t w = 37, h = 7; /* rows beyond a vector of every level */
                const auto src = zt::RandomSamples(static_cast<size_t>(w) * h * fc.comps, fc.top, ++seed);
                zt::Bitmap b(w, h, fc.f);
                b.write(src);
                // The region is set after the samples are written, so src describes the whole
                // bitmap, including the pixels the operator must leave alone.
                if (region) b.setRegionEllipse(1, 1, 34, 7);
                const auto mask = b.regionMask();
                zt::LeakCheck leaks;
                ASSERT_EQ(V_IntEdgeDetectorBitmap(b.get(), static_cast<int32_t>(fc.threshold), code), 1);
                EXPECT_NO_LEAKS(leaks);
                auto want = DetectorReference(src, w, h, fc.comps, fc.top, fc.threshold, code);
                // The mask has one entry per pixel and the samples comps per pixel, hence the two
                // index forms. Pixels outside the region are expected to keep their source values.
                for (size_t i = 0; i < mask.size(); ++i)
                    if (!mask[i])
                        for (int32_t c = 0; c < fc.comps; ++c) want[i * fc.comps + c] = src[i * fc.comps + c];
                EXPECT_EQ(b.read(), want);
            }
}

TEST(EdgeThresholds, UnitsOfEveryDepth) {
    /* 12-bit: 4095 is the largest threshold; a pixel at the threshold stays. */
    zt::Bitmap b(3, 1, Fmt(12, 2));
    b.write({0, 1000, 999});
    // The two functions refuse the same bad threshold with different codes: the detector with -11,
    // the effect with -13.
    EXPECT_EQ(V_IntEdgeDetectorBitmap(b.get(), 4096, 257), -11);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 50, 4096, 0), -13);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{0, 1000, 999}));
    // The pixel of 1000 equals the threshold and is processed, while 999 lies just below it and
    // becomes 0.
    ASSERT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 100, 1000, 1), 1);
    EXPECT_EQ(b.read(), (std::vector<int32_t>{0, 4095, 0}));
    /* Detector on 12-bit: |G| / 4 above 1000 x 16 in 16-bit units. */
    zt::Bitmap d(4, 1, Fmt(12, 2));
    d.write({0, 0, 1001, 1001});
    ASSERT_EQ(V_IntEdgeDetectorBitmap(d.get(), 1000, 257), 1);
    EXPECT_EQ(d.read(), (std::vector<int32_t>{0, 4095, 4095, 0}));
    d.write({0, 0, 1000, 1000});
    ASSERT_EQ(V_IntEdgeDetectorBitmap(d.get(), 1000, 257), 1);
    EXPECT_EQ(d.read(), (std::vector<int32_t>{0, 0, 0, 0}));

    /* 8-bit gray keeps its 8-bit meaning stored gray-order or with a gray
       palette. */
    const auto src = zt::RandomSamples(9 * 7, 255, 3);
    for (int32_t which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        zt::Bitmap order(9, 7, Fmt(8, 2)), palette(9, 7, Fmt(8, 1));
        order.write(src);
        palette.write(src);
        auto run = [&](BitmapHandle *h) {
            return which == 0 ? V_IntEdgeDetectEffectBitmap(h, 60, 100, 0)
                              : (which == 1 ? V_IntEdgeDetectEffectBitmap(h, 60, 100, 1)
                                            : V_IntEdgeDetectorBitmap(h, 50, 1029));
        };
        ASSERT_EQ(run(order.get()), 1);
        ASSERT_EQ(run(palette.get()), 1);
        EXPECT_EQ(order.read(), palette.read());
        // For 0 and 1 the loop variable doubles as the effect's type; 2 selects the detector.
        EXPECT_EQ(order.read(), which < 2 ? EffectReference(src, 9, 7, 1, 255, 60, 100, which)
                                          : DetectorReference(src, 9, 7, 1, 255, 50, 1029));
    }

    /* Signed data: the threshold moves with the offset of the unsigned form. */
    zt::Bitmap s(4, 1, Fmt(16, 2).withSigned());
    s.write({-30000, -30000, 100, 100});
    // With an offset of 32768 the samples are 2768 and 32868 and the threshold is 2769. The left
    // pixels fall below it and become 0, stored as -32768. Column 2 saturates at 65535, stored as
    // 32767.
    ASSERT_EQ(V_IntEdgeDetectEffectBitmap(s.get(), 50, -29999, 0), 1);
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(s.at(0, 0), -32768);
    EXPECT_EQ(s.at(2, 0), 32767);
    EXPECT_EQ(V_IntEdgeDetectorBitmap(s.get(), 32768, 257), -11);
}

TEST(EdgeChecks, RefusedUnchanged) {
    zt::Bitmap b(5, 4, Fmt(8, 2));
    b.randomize(2);
    const auto before = b.read();
    // 260 follows directly on the last valid code of its group. A bad code gives -13 here, a bad
    // threshold -11.
    EXPECT_EQ(V_IntEdgeDetectorBitmap(b.get(), 10, 260), -13);
    EXPECT_EQ(V_IntEdgeDetectorBitmap(b.get(), 10, 0), -13);
    EXPECT_EQ(V_IntEdgeDetectorBitmap(b.get(), 256, 257), -11);
    EXPECT_EQ(V_IntEdgeDetectorBitmap(b.get(), -1, 257), -11);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 0, 0, 0), -13);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 101, 0, 0), -13);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 50, 0, 2), -13);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 50, 256, 0), -13);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 50, -1, 0), -13);
    EXPECT_EQ(b.read(), before);
    EXPECT_EQ(V_IntEdgeDetectorBitmap(nullptr, 10, 257), -2);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(nullptr, 50, 0, 0), -2);
    // A wrong structure size is reported as -789. The true size is put back afterwards because the
    // wrapper still has to dispose of the bitmap.
    b->StructSize = 100;
    EXPECT_EQ(V_IntEdgeDetectorBitmap(b.get(), 10, 257), -789);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(b.get(), 50, 0, 0), -789);
    b->StructSize = 216;
    // The remaining arguments are valid for other depths, so the refusal comes from the 32-bit
    // format.
    zt::Bitmap g32(2, 2, Fmt(32, 2));
    EXPECT_EQ(V_IntEdgeDetectorBitmap(g32.get(), 10, 257), -1364);
    EXPECT_EQ(V_IntEdgeDetectEffectBitmap(g32.get(), 50, 0, 0), -1364);
}

TEST(EdgeFaults, AllocationFailuresAndCancel) {
    for (int32_t code : {257, 259, 1026})
        zt::ExpectEveryAllocationFailureRestores(Fmt(24, 1), true, code != 259,
                                                 [&](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 20, code); });
    zt::ExpectEveryAllocationFailureRestores(
        Fmt(16, 2), true, true, [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 100, 0); });
    // Builds the bitmap from a fixed seed and region, so each run starts from the same pixels.
    auto make = [] {
        zt::Bitmap b(9, 8, Fmt(8, 2));
        b.randomize(31);
        b.setRegionRect(2, 1, 8, 7);
        return b;
    };
    // Takes the full-image reference by value and puts the source back outside the region. One
    // index serves both vectors because the bitmap has a single component.
    auto masked = [](std::vector<int32_t> want, const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
        for (size_t i = 0; i < want.size(); ++i)
            if (!mask[i]) want[i] = src[i];
        return want;
    };
    EXPECT_GT(zt::ExpectCancelLeavesFilteredPrefix(
                  make, [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 0); },
                  [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
                      return masked(EffectReference(src, 9, 8, 1, 255, 50, 10, 0), src, mask);
                  },
                  0),
              1);
    EXPECT_GT(zt::ExpectCancelLeavesFilteredPrefix(
                  make, [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 30, 770); },
                  [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
                      return masked(DetectorReference(src, 9, 8, 1, 255, 30, 770), src, mask);
                  },
                  0),
              1);
}

}  // namespace
