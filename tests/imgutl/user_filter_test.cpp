/* The user filter: the worked kernels, a plain reference on random images,
   the equalities with the average and maximum filters, wide coefficients,
   the record checks and the failure paths. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zuzivozod/filters.h"
#include "zuzivozod/window_effects.h"
#include "zzv_kit.h"

namespace {

using zt::Fmt;

/* A kernel record with its coefficients after it. */
struct KernelWords {
    // Words 0 to 7 are size, width, height, centerX, centerY, divisor, bias and type; the
    // coefficients follow from word 8, row by row. The tests below patch these words by index to
    // spoil one field at a time.
    std::vector<int32_t> words;
    // The length of k is not compared with w * h. A kernel that is really going to be run must
    // bring w * h coefficients, since Reference indexes that many.
    KernelWords(uint32_t w, uint32_t h, int32_t cx, int32_t cy, int32_t divisor, int32_t bias, int32_t type,
                std::vector<int32_t> k) {
        // 36 bytes are nine 32-bit words: the eight header words and the first coefficient. The
        // size stays 36 however many coefficients follow.
        words = {36, static_cast<int32_t>(w), static_cast<int32_t>(h), cx, cy, divisor, bias, type};
        words.insert(words.end(), k.begin(), k.end());
        // Keeps the record at its full 36 bytes even with no coefficients given.
        if (k.empty()) words.push_back(0);
    }
    // Points into the vector, without a copy: later writes to words show through it, and it is
    // valid while this object lives and words is not reallocated.
    UserFilterKernel *get() { return reinterpret_cast<UserFilterKernel *>(words.data()); }
};

int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* The rule of the record, per sample, in 64 bits. */
std::vector<int32_t> Reference(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps, int64_t top,
                               KernelWords &k) {
    // Borrowed from k, which must outlive the loops.
    const UserFilterKernel *u = k.get();
    const int32_t *c = &u->coefficients[0];
    std::vector<int32_t> out(src.size());
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t ch = 0; ch < comps; ++ch) {
                // The minimum starts at the stop value of the maximum, 25500 for 8-bit samples;
                // sums and the maximum start at 0, so negative products never lower a maximum
                // below 0.
                int64_t m = u->type == 2 ? top * 100 : 0;
                bool stopped = false;
                for (uint32_t i = 0; i < u->height && !stopped; ++i)
                    for (uint32_t j = 0; j < u->width && !stopped; ++j) {
                        // The window starts centerY rows above the sample, and rows outside the
                        // image repeat the edge row: y = 0, centerY = 1, i = 0 gives -1, clamped
                        // to 0. The cast to 64 bits matters because i is unsigned; in 32 bits the
                        // -1 would wrap to a huge row.
                        const int64_t sy = Clamp(int64_t{y} - u->centerY + i, 0, h - 1);
                        const int64_t sx = Clamp(int64_t{x} - u->centerX + j, 0, w - 1);
                        // Samples are interleaved, so a channel is reached by the offset ch and is
                        // filtered on its own. The product of two 32-bit values fits 64 bits.
                        const int64_t p = int64_t{src[(sy * w + sx) * comps + ch]} * c[i * u->width + j];
                        if (u->type == 0) m += p;
                        if (u->type == 1 && p > m) m = p;
                        if (u->type == 2 && p < m) m = p;
                        // Checked after the product has been taken in, so the one that passes the
                        // limit still counts but later, larger ones do not. The limit itself does
                        // not stop a maximum: 255 x 100 = 25500 goes on, 255 x 101 = 25755 ends
                        // the scan. Sums run over the whole window.
                        if ((u->type == 1 && m > top * 100) || (u->type == 2 && m < 1)) stopped = true;
                    }
                // Division truncates towards zero: a sum of -7 over 2 gives -3 here, which the
                // next step lowers to -4 for 16-bit samples.
                int64_t q = m / u->divisor;
                /* 16-bit sums: floor, as the double-precision result is truncated after limiting. */
                if (u->type == 0 && top == 65535 && m % u->divisor != 0 && ((m < 0) != (u->divisor < 0))) --q;
                // The bias joins after the division and before the limits, so it can bring a
                // negative quotient back into range: -5 with bias 10 gives 5.
                out[(y * w + x) * comps + ch] = static_cast<int32_t>(Clamp(q + u->bias, 0, top));
            }
    return out;
}

TEST(UserFilter, WorkedKernels) {
    const std::vector<int32_t> img = {5, 1, 9, 3, 7, 2, 8, 4, 6};
    // The filter works in place, so each run starts from a fresh bitmap with the same nine
    // samples.
    auto run = [&](KernelWords k) {
        zt::Bitmap b(3, 3, Fmt(8, 2));
        b.write(img);
        EXPECT_EQ(V_IntUserFilterBitmap(b.get(), k.get()), 1);
        return b.read();
    };
    EXPECT_EQ(run(KernelWords(1, 1, 0, 0, 1, 0, 0, {1})), img);
    /* A zero coefficient stops the minimum at 0: the bias. */
    EXPECT_EQ(run(KernelWords(3, 1, 1, 0, 100, 7, 2, {100, 0, 100})), std::vector<int32_t>(9, 7));
    /* A negative divisor inverts before the bias. */
    EXPECT_EQ(run(KernelWords(1, 1, 0, 0, -1, 10, 0, {1})), (std::vector<int32_t>{5, 9, 1, 7, 3, 8, 2, 6, 4}));
    /* Anchor (0, 0): the window reaches right and down only. */
    EXPECT_EQ(run(KernelWords(2, 2, 0, 0, 1, 0, 1, {0, 0, 0, 1})), (std::vector<int32_t>{7, 2, 2, 4, 6, 6, 4, 6, 6}));
    /* Sharpening limits to 0 ... 255. */
    zt::Bitmap s(3, 1, Fmt(8, 2));
    s.write({0, 200, 0});
    // With edges repeated, the sums are 0 + 0 - 200 = -200, then 0 + 600 - 0 = 600, then -200
    // again, which limit to 0, 255 and 0.
    KernelWords sharp(3, 1, 1, 0, 1, 0, 0, {-1, 3, -1});
    ASSERT_EQ(V_IntUserFilterBitmap(s.get(), sharp.get()), 1);
    EXPECT_EQ(s.read(), (std::vector<int32_t>{0, 255, 0}));
}

// Two pairs of bitmaps start from the same samples: a and b compare the mean, m and big the
// maximum.
TEST(UserFilter, EqualsAverageAndMaximumFilters) {
    for (const auto &f : {Fmt(8, 2), Fmt(16, 2), Fmt(24, 1), Fmt(12, 2)}) {
        const int32_t w = 23, h = 17;
        zt::Bitmap a(w, h, f), b(w, h, f), m(w, h, f), big(w, h, f);
        // Copies for the other three must be taken before the first filter call, which overwrites
        // a.
        a.randomize(7);
        b.write(a.read());
        m.write(a.read());
        big.write(a.read());
        // Nine ones over a divisor of 9 are the plain 3 x 3 mean.
        KernelWords ones(3, 3, 1, 1, 9, 0, 0, std::vector<int32_t>(9, 1));
        ASSERT_EQ(V_IntUserFilterBitmap(a.get(), ones.get()), 1);
        ASSERT_EQ(V_IntAverageFilterBitmap(b.get(), 3), 1);
        EXPECT_EQ(a.read(), b.read());
        // A coefficient of 100 over a divisor of 100 returns the sample itself, and in 8 bits the
        // largest product, 25500, does not pass the stop value, so the whole window is searched.
        KernelWords hundreds(3, 3, 1, 1, 100, 0, 1, std::vector<int32_t>(9, 100));
        ASSERT_EQ(V_IntUserFilterBitmap(m.get(), hundreds.get()), 1);
        ASSERT_EQ(V_IntMaxFilterBitmap(big.get(), 3), 1);
        EXPECT_EQ(m.read(), big.read());
    }
    /* Coefficients of 101: a window holding 255 stops at once at 255. */
    zt::Bitmap s(3, 1, Fmt(8, 2));
    s.write({255, 0, 0});
    // The first two windows contain the 255: 25755 / 101 = 255. The window of the last sample
    // reads columns 1, 2 and again 2, all 0.
    KernelWords k(3, 1, 1, 0, 101, 0, 1, {101, 101, 101});
    ASSERT_EQ(V_IntUserFilterBitmap(s.get(), k.get()), 1);
    EXPECT_EQ(s.read(), (std::vector<int32_t>{255, 255, 0}));
}

TEST(UserFilter, MatchesReferenceOnRandomImages) {
    // comps is the number of samples per pixel and top the largest sample value; both go to
    // Reference.
    const struct {
        zt::Format f;
        int32_t comps;
        int64_t top;
    } formats[] = {{Fmt(8, 2), 1, 255}, {Fmt(16, 2), 1, 65535}, {Fmt(24, 1), 3, 255}, {Fmt(48, 1), 3, 65535}};
    zt::Rng rng(11);
    for (const auto &fc : formats)
        for (int trial = 0; trial < 12; ++trial) {
            // Widths of 1 to 5 and heights of 1 to 4, so even sizes without a middle cell occur
            // too.
            const uint32_t kw = 1 + rng.next() % 5, kh = 1 + rng.next() % 4;
            std::vector<int32_t> c(kw * kh);
            // From -12 to 28, so sums can turn negative.
            for (auto &v : c) v = static_cast<int32_t>(rng.next() % 41) - 12;
            const int32_t type = trial % 3;
            // Maximum and minimum take 0 to 149 instead: zeros end a minimum early, and values
            // above 100 can pass the stop value of a maximum.
            if (type != 0)
                for (auto &v : c) v = static_cast<int32_t>(rng.next() % 150);
            // Negative in trials 3, 7 and 11, which are types 0, 1 and 2, so each type meets both
            // signs.
            const int32_t divisor = (trial % 4 == 3 ? -1 : 1) * static_cast<int32_t>(1 + rng.next() % 30);
            // The remainders keep the anchor inside the kernel; an anchor outside it is refused
            // with -13. The bias runs from -20 to 19.
            KernelWords k(kw, kh, static_cast<int32_t>(rng.next() % kw), static_cast<int32_t>(rng.next() % kh), divisor,
                          static_cast<int32_t>(rng.next() % 40) - 20, type, c);
            // Images may be smaller than the kernel, so a window can overhang on both sides at
            // once.
            const int32_t w = 1 + static_cast<int32_t>(rng.next() % 19), h = 1 + static_cast<int32_t>(rng.next() % 9);
            SCOPED_TRACE(::testing::Message() << fc.comps << "x" << fc.top << " trial " << trial);
            zt::Bitmap b(w, h, fc.f);
            b.randomize(100 + trial);
            // Must be read before the call, which overwrites the samples Reference needs.
            const auto src = b.read();
            // Begun after the bitmap and src exist and checked before Reference allocates, so the
            // filter call is what it spans.
            zt::LeakCheck leaks;
            ASSERT_EQ(V_IntUserFilterBitmap(b.get(), k.get()), 1);
            EXPECT_NO_LEAKS(leaks);
            EXPECT_EQ(b.read(), Reference(src, w, h, fc.comps, fc.top, k));
        }
    /* One coefficient everywhere (the separable path), products above the
       stop value among them (101 and more). */
    for (const auto &fc : formats)
        for (int32_t coefficient : {1, 100, 101, 150, 3000})
            for (int32_t type : {1, 2}) {
                const uint32_t kw = 1 + rng.next() % 6, kh = 1 + rng.next() % 5;
                /* Divisors above 100 leave the products above stop short of the top. */
                const int32_t divisor = (rng.next() % 4 == 3 ? -1 : 1) *
                                        (coefficient == 1 ? 1 : 100 + static_cast<int32_t>(rng.next() % 2000));
                // Filled with one value, kw * kh times; the anchor still varies, so the window is
                // not always centred.
                KernelWords k(kw, kh, static_cast<int32_t>(rng.next() % kw), static_cast<int32_t>(rng.next() % kh),
                              divisor, static_cast<int32_t>(rng.next() % 40) - 20, type,
                              std::vector<int32_t>(kw * kh, coefficient));
                const int32_t w = 1 + static_cast<int32_t>(rng.next() % 40),
                              h = 1 + static_cast<int32_t>(rng.next() % 9);
                SCOPED_TRACE(::testing::Message() << fc.comps << "x" << fc.top << " coefficient " << coefficient
                                                  << " type " << type << " " << kw << "x" << kh);
                zt::Bitmap b(w, h, fc.f);
                b.randomize(static_cast<uint32_t>(coefficient + type));
                // Right and bottom are exclusive: this leaves out the first row and the first and
                // last columns. Smaller images are filtered whole.
                if (w > 4 && h > 2) b.setRegionRect(1, 1, w - 1, h);
                const auto src = b.read();
                const auto mask = b.regionMask();
                ASSERT_EQ(V_IntUserFilterBitmap(b.get(), k.get()), 1);
                // Computed over the whole image, since samples outside the region still feed the
                // windows inside it; the loop then puts the source back outside. The mask has one
                // entry per pixel, hence the factor comps.
                auto want = Reference(src, w, h, fc.comps, fc.top, k);
                for (size_t i = 0; i < mask.size(); ++i)
                    if (!mask[i])
                        for (int32_t c = 0; c < fc.comps; ++c) want[i * fc.comps + c] = src[i * fc.comps + c];
                EXPECT_EQ(b.read(), want);
            }
}

/* The bias and the stop values are in 8-bit units on 8-bit gray, stored
   gray-order or with a gray palette. */
TEST(UserFilter, EightBitGrayKeepsItsMeaning) {
    const auto src = zt::RandomSamples(9 * 6, 255, 21);
    // The coefficients add up to the divisor 5, so a flat area keeps its level and gains the bias
    // of 17.
    KernelWords sum(3, 2, 1, 0, 5, 17, 0, {1, 2, 1, -1, 3, -1});
    KernelWords mx(2, 2, 1, 1, 101, -3, 1, {101, 90, 120, 101});
    for (KernelWords *k : {&sum, &mx}) {
        zt::Bitmap order(9, 6, Fmt(8, 2)), palette(9, 6, Fmt(8, 1));
        order.write(src);
        palette.write(src);
        ASSERT_EQ(V_IntUserFilterBitmap(order.get(), k->get()), 1);
        ASSERT_EQ(V_IntUserFilterBitmap(palette.get(), k->get()), 1);
        // One reference with a top of 255 serves both bitmaps; the palette one is held to the
        // gray-order result.
        EXPECT_EQ(order.read(), Reference(src, 9, 6, 1, 255, *k));
        EXPECT_EQ(palette.read(), order.read());
    }
}

TEST(UserFilter, CallerValuesNeitherTrapNorWrap) {
    /* 128 x -16777216 = INT_MIN, divided by -1. */
    zt::Bitmap b(2, 1, Fmt(8, 2));
    b.write({128, 0});
    KernelWords trap(1, 1, 0, 0, -1, 0, 0, {-16777216});
    ASSERT_EQ(V_IntUserFilterBitmap(b.get(), trap.get()), 1);
    // The quotient 2147483648 is one more than 32 bits can hold as a signed value; it must limit
    // to 255, not wrap to a negative number and end at 0.
    EXPECT_EQ(b.read(), (std::vector<int32_t>{255, 0}));
    /* 16-bit samples with coefficients beyond 32767: exact in 64 bits. */
    zt::Bitmap d(3, 1, Fmt(16, 2));
    d.write({60000, 1, 65535});
    // Divided by the same 2000000000, this is left - middle + right: 60000 - 60000 + 1 = 1, then
    // 60000 - 1 + 65535 = 125534, limited to 65535, then 1 - 65535 + 65535 = 1.
    KernelWords wide(3, 1, 1, 0, 2000000000, 0, 0, {2000000000, -2000000000, 2000000000});
    ASSERT_EQ(V_IntUserFilterBitmap(d.get(), wide.get()), 1);
    EXPECT_EQ(d.read(), Reference({60000, 1, 65535}, 3, 1, 1, 65535, wide));
    EXPECT_EQ(d.read(), (std::vector<int32_t>{1, 65535, 1}));
    // 40000 x 2147483647 / 1000000 is 85899345, far above the top, so the result is 65535.
    KernelWords maxWide(1, 1, 0, 0, 1000000, 0, 1, {2147483647});
    zt::Bitmap e(1, 1, Fmt(16, 2));
    e.write({40000});
    ASSERT_EQ(V_IntUserFilterBitmap(e.get(), maxWide.get()), 1);
    EXPECT_EQ(e.read(), std::vector<int32_t>{65535});
}

TEST(UserFilter, RefusesBadRecords) {
    zt::Bitmap b(4, 3, Fmt(8, 2));
    b.randomize(3);
    // Compared once near the end, so none of the refused calls on b may have changed a sample.
    const auto before = b.read();
    KernelWords ok(3, 3, 1, 1, 9, 0, 0, std::vector<int32_t>(9, 1));
    EXPECT_EQ(V_IntUserFilterBitmap(nullptr, ok.get()), -2);
    EXPECT_EQ(V_IntUserFilterBitmap(b.get(), nullptr), -814);
    for (int32_t size : {35, 37, 0}) {
        // A fresh copy of the good record, so the patched word is the sole reason for the refusal.
        KernelWords k = ok;
        k.words[0] = size;
        EXPECT_EQ(V_IntUserFilterBitmap(b.get(), k.get()), -789) << size;
    }
    // Field is an index into words: 1 and 2 the sides, 3 and 4 the anchor (valid from 0 to 2
    // here), 5 the divisor, 7 the type (0 to 2).
    const struct {
        int field;
        int32_t value;
    } bad[] = {{1, 0}, {2, 0}, {3, 3}, {3, -1}, {4, 3}, {4, -1}, {5, 0}, {7, 3}, {7, -1}, {1, 16777217}, {2, 1 << 25}};
    for (const auto &c : bad) {
        KernelWords k = ok;
        k.words[c.field] = c.value;
        EXPECT_EQ(V_IntUserFilterBitmap(b.get(), k.get()), -13) << c.field << " " << c.value;
    }
    /* Cells beyond 2^24, and sums that could leave 64 bits on 16-bit data. */
    KernelWords cells = ok;
    // Each side is far below 2^24, but 4097 x 4097 = 16785409 is above 16777216. The record still
    // holds nine coefficients, so the refusal has to come before they are read.
    cells.words[1] = 4097;
    cells.words[2] = 4097;
    cells.words[3] = cells.words[4] = 0;
    EXPECT_EQ(V_IntUserFilterBitmap(b.get(), cells.get()), -13);
    // 70000 x 2^31 x 65535 is about 9.85e18, above the 9.22e18 a signed 64-bit sum can hold. The
    // bitmap here is 8-bit, and the record is refused all the same.
    std::vector<int32_t> huge(70000, INT32_MIN);
    KernelWords wide(70000, 1, 0, 0, 1, 0, 0, huge);
    EXPECT_EQ(V_IntUserFilterBitmap(b.get(), wide.get()), -13);
    b->StructSize = 176;
    EXPECT_EQ(V_IntUserFilterBitmap(b.get(), ok.get()), -789);
    // Put back before b is read again and destroyed.
    b->StructSize = 216;
    EXPECT_EQ(b.read(), before);
    zt::Bitmap g32(2, 2, Fmt(32, 2));
    EXPECT_EQ(V_IntUserFilterBitmap(g32.get(), ok.get()), -1364);
}

TEST(UserFilter, TurnedRegionAndSignedBitmaps) {
    /* A bitmap stored bottom-up (orientation 4) is filtered in the top-left
       view: the row below in the view is the row above as stored. */
    zt::Format f = Fmt(8, 2);
    f.orientation = 4;
    zt::Bitmap b(3, 2, f);
    b.write({1, 2, 3, 4, 5, 6});
    // The second cell alone counts, so a sample takes the value of the row below it in the view.
    // The view shows 4 5 6 above 1 2 3, so both rows become 1 2 3; filtering in stored order would
    // give 4 5 6 twice.
    KernelWords down(1, 2, 0, 0, 1, 0, 1, {0, 1});
    ASSERT_EQ(V_IntUserFilterBitmap(b.get(), down.get()), 1);
    EXPECT_EQ(b->Orientation, 4);
    zt::Bitmap plain(3, 2, Fmt(8, 2));
    plain.write({1, 2, 3, 4, 5, 6});
    // The mirrored kernel, anchored on its second row, takes the row above; the top row repeats
    // itself.
    KernelWords up(1, 2, 0, 1, 1, 0, 1, {1, 0});
    ASSERT_EQ(V_IntUserFilterBitmap(plain.get(), up.get()), 1);
    EXPECT_EQ(plain.read(), (std::vector<int32_t>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(b.read(), plain.read());

    zt::Bitmap r(4, 3, Fmt(8, 2));
    r.randomize(9);
    r.setRegionRect(1, 1, 3, 2);
    const auto src = r.read();
    KernelWords ones(3, 3, 1, 1, 9, 0, 0, std::vector<int32_t>(9, 1));
    ASSERT_EQ(V_IntUserFilterBitmap(r.get(), ones.get()), 1);
    const auto want = Reference(src, 4, 3, 1, 255, ones);
    const auto got = r.read();
    // The region covers columns 1 and 2 of row 1, which are samples 5 and 6 in rows of four. Their
    // means still include neighbours outside the region.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(got[i], (i == 5 || i == 6) ? want[i] : src[i]) << i;

    zt::Bitmap s(5, 4, Fmt(12, 2).withSigned());
    s.randomize(4);
    const auto before = s.read();
    // The identity kernel: signed samples, negative ones included, must come back unchanged and
    // the bitmap must still be flagged as signed.
    KernelWords id(1, 1, 0, 0, 1, 0, 0, {1});
    ASSERT_EQ(V_IntUserFilterBitmap(s.get(), id.get()), 1);
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(s.read(), before);
}

TEST(UserFilter, FaultsAndCancel) {
    KernelWords k(3, 2, 1, 0, 6, 1, 0, std::vector<int32_t>(6, 1));
    for (const auto &f : {Fmt(8, 2), Fmt(24, 1)})
        zt::ExpectEveryAllocationFailureRestores(f, true, true,
                                                 [&](BitmapHandle *b) { return V_IntUserFilterBitmap(b, k.get()); });
    // Builds the same bitmap on each call, with a fixed seed and a region of columns 2 to 7 and
    // rows 1 to 6, so that repeated runs can be compared.
    auto make = [] {
        zt::Bitmap b(9, 8, Fmt(16, 2));
        b.randomize(31);
        b.setRegionRect(2, 1, 8, 7);
        return b;
    };
    const int32_t last = zt::ExpectCancelLeavesFilteredPrefix(
        make, [&](BitmapHandle *b) { return V_IntUserFilterBitmap(b, k.get()); },
        [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
            // The full result with the source put back outside the region; with one sample per
            // pixel the mask index is also the sample index.
            auto want = Reference(src, 9, 8, 1, 65535, k);
            for (size_t i = 0; i < want.size(); ++i)
                if (!mask[i]) want[i] = src[i];
            return want;
        },
        0);
    EXPECT_GT(last, 1);
}

}  // namespace
