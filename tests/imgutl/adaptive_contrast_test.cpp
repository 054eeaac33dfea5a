/* Adaptive contrast: the worked stretch, identities, a plain reference of
   both types on random images, the band split against one band, the checks
   and the failure paths. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zuzivozod/window_effects.h"
#include "zzv_kit.h"

namespace {

using zt::Fmt;

// Checks the library's adaptive contrast against a plain model that recomputes each pixel from its
// own N x N window. Reference never touches a bitmap: it takes the samples a test wrote, and its
// result is compared with what the bitmap reads back after ContrastRun has changed it in place.
// The tests therefore keep the source samples before the call, since the bitmap no longer holds
// them afterwards. Band runs are compared with a run on one thread instead, refusals with the
// untouched pixels, and cancelled runs with the model limited to the region mask.
std::vector<int32_t> Reference(const std::vector<int32_t> &src, int32_t w, int32_t h, int32_t comps, int64_t top,
                               uint32_t n, uint32_t amount, int32_t type) {
    std::vector<int32_t> out(src.size());
    // An even N reaches one pixel further right and down than left and up: N = 4 gives 1 before
    // and 2 after, N = 3 gives 1 and 1.
    const int64_t before = (n - 1) / 2, after = n / 2;
    // Coordinates past an edge take the edge pixel, so a window counts N x N samples even on a 1 x
    // 1 image and the mean can divide by N^2.
    auto clamp = [](int64_t v, int64_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            for (int32_t c = 0; c < comps; ++c) {
                int64_t mn = top, mx = 0;
                uint64_t sum = 0;
                for (int64_t j = y - before; j <= y + after; ++j)
                    for (int64_t i = x - before; i <= x + after; ++i) {
                        const int64_t v = src[(clamp(j, h - 1) * w + clamp(i, w - 1)) * comps + c];
                        mn = std::min(mn, v);
                        mx = std::max(mx, v);
                        sum += static_cast<uint64_t>(v);
                    }
                const int64_t p = src[(y * w + x) * comps + c];
                int64_t r = p;
                // A flat window has mx equal to mn; it keeps P, which also avoids dividing by a
                // range of 0.
                if (type == 2 && mx > mn) {
                    // The cap at top limits strong amounts: a range of 40 at amount 100000 would
                    // become 40000 and is held at 255 for 8 bits. The product is 64-bit because
                    // 65535 x 100000 does not fit in 32.
                    const int64_t range = mx - mn, nr = std::min<int64_t>(range * amount / 100, top);
                    // Half of the growth is taken off so that the range widens to both sides, and
                    // what leaves 0 ... top is clamped. With amounts of at least 100, nr is never
                    // below range, so both divisions truncate non-negative values.
                    r = std::clamp<int64_t>(mn + (p - mn) * nr / range - (nr - range) / 2, 0, top);
                } else if (type == 1) {
                    const int64_t m = static_cast<int64_t>(sum / (uint64_t{n} * n));
                    // D is the larger distance from the mean to an extreme, so |P - m| / D stays
                    // within 0 ... 1 and the power cannot carry a pixel beyond m - D or m + D.
                    const int64_t d = std::max(mx - m, m - mn);
                    // Amount 100 means an exponent of 1; P is kept as it is because floating-point
                    // error followed by truncation could lose 1.
                    if (d != 0 && amount != 100) {
                        // An exponent below 1 moves pixels away from the mean: m 100, D 40, P 110
                        // at amount 200 gives 100 + 40 x sqrt(10 / 40) = 120.
                        const double v =
                            m + (p < m ? -1.0 : 1.0) * d * std::pow(std::fabs(double(p - m)) / d, 100.0 / amount);
                        r = static_cast<int64_t>(std::clamp<double>(v, 0, double(top)));
                    }
                }
                // Results go to a separate vector because later windows still need the unchanged
                // neighbours.
                out[(y * w + x) * comps + c] = static_cast<int32_t>(r);
            }
    return out;
}

int32_t ContrastRun(zt::Bitmap &b, uint32_t n, uint32_t amount, int32_t type) {
    return V_IntAdaptiveContrastBitmap(b.get(), n, amount, type);
}

TEST(AdaptiveContrast, WorkedValuesAndIdentities) {
    /* mn 100, mx 140, P 130, amount 200: newRange 80, 100 + 30 x 80 / 40 - 20. */
    zt::Bitmap b(3, 1, Fmt(8, 2));
    b.write({100, 130, 140});
    ASSERT_EQ(ContrastRun(b, 3, 200, 2), 1);
    EXPECT_EQ(b.at(1, 0), 140);
    /* Amount 100 and flat areas change nothing, in either type. */
    for (int32_t type : {1, 2})
        for (const auto &f : {Fmt(8, 2), Fmt(16, 2), Fmt(24, 1)}) {
            zt::Bitmap r(11, 7, f);
            r.randomize(3);
            const auto before = r.read();
            ASSERT_EQ(ContrastRun(r, 5, 100, type), 1);
            EXPECT_EQ(r.read(), before);
            zt::Bitmap flat(6, 5, f);
            flat.write(std::vector<int32_t>(static_cast<size_t>(30 * zt::ComponentsOf(f)), 77));
            ASSERT_EQ(ContrastRun(flat, 3, 400, type), 1);
            EXPECT_EQ(flat.read(), std::vector<int32_t>(static_cast<size_t>(30 * zt::ComponentsOf(f)), 77));
        }
    zt::Bitmap one(4, 4, Fmt(8, 2));
    one.randomize(1);
    const auto before = one.read();
    zt::StatusRecorder status;
    // A window of one pixel has no range to stretch, yet the call succeeds and still reports its
    // start and end.
    EXPECT_EQ(ContrastRun(one, 1, 300, 2), 1);
    EXPECT_EQ(one.read(), before);
    EXPECT_EQ(status.percents(), (std::vector<int32_t>{0, 100}));
}

TEST(AdaptiveContrast, MatchesReferenceOnRandomImages) {
    const struct {
        zt::Format f;
        int32_t comps;
        int64_t top;
    } formats[] = {{Fmt(8, 2), 1, 255}, {Fmt(16, 2), 1, 65535}, {Fmt(24, 1), 3, 255}, {Fmt(48, 1), 3, 65535}};
    uint32_t seed = 3;
    // N = 40 exceeds both sides of the 13 x 9 image, so its windows hold the whole image plus
    // repeated edges; 2, 6 and 40 also cover the uneven reach of even windows.
    for (const auto &fc : formats)
        for (int32_t type : {1, 2})
            for (uint32_t n : {2u, 3u, 6u, 9u, 40u})
                for (uint32_t amount : {150u, 250u, 100000u}) {
                    SCOPED_TRACE(::testing::Message()
                                 << fc.top << " type " << type << " N " << n << " amount " << amount);
                    const int32_t w = 13, h = 9;
                    const auto src =
                        zt::RandomSamples(static_cast<size_t>(w) * h * fc.comps, static_cast<int32_t>(fc.top), ++seed);
                    zt::Bitmap b(w, h, fc.f);
                    b.write(src);
                    zt::LeakCheck leaks;
                    ASSERT_EQ(ContrastRun(b, n, amount, type), 1);
                    EXPECT_NO_LEAKS(leaks);
                    EXPECT_EQ(b.read(), Reference(src, w, h, fc.comps, fc.top, n, amount, type));
                }
    /* Amounts 200 and 400 make many whole curves (D a a square, D^3 a for
       400), which the 8-bit bend table keeps apart: a larger image reaches
       hundreds of them. */
    for (uint32_t amount : {200u, 400u})
        for (uint32_t n : {3u, 8u, 21u}) {
            SCOPED_TRACE(::testing::Message() << "whole curves, amount " << amount << " N " << n);
            const int32_t w = 96, h = 80;
            const auto src = zt::RandomSamples(static_cast<size_t>(w) * h, 255, amount + n);
            zt::Bitmap b(w, h, Fmt(8, 2));
            b.write(src);
            ASSERT_EQ(ContrastRun(b, n, amount, 1), 1);
            // Equality is exact: with D 40 and a 10 the bend is sqrt(400) = 20, and a value a hair
            // below it would truncate to 19.
            EXPECT_EQ(b.read(), Reference(src, w, h, 1, 255, n, amount, 1));
        }
    /* 16-bit extremes 0 and 65535: (P - mn) x range passes 2^31. */
    zt::Bitmap d(3, 1, Fmt(16, 2));
    d.write({0, 40000, 65535});
    ASSERT_EQ(ContrastRun(d, 3, 150, 2), 1);
    EXPECT_EQ(d.read(), Reference({0, 40000, 65535}, 3, 1, 1, 65535, 3, 150, 2));
    // The new range 65535 x 150 / 100 = 98302 is capped back to 65535, equal to the old one, so
    // the middle pixel must come back unchanged.
    EXPECT_EQ(d.at(1, 0), 40000);
}

TEST(AdaptiveContrast, BandsEqualOneBand) {
    /* 512 x 512 = 262144 pixels run in bands; a region over the whole
       bitmap keeps the same pixels on one thread. 262143 pixels run on one. */
    /* In conventional memory the bands read the bitmap's rows where they
       are (RGB order, worked as BGR, still through band copies). */
    const zt::Format formats[] = {Fmt(8, 2), Fmt(8, 2).withConventionalMemory(), Fmt(16, 2).withConventionalMemory(),
                                  Fmt(24, 0).withConventionalMemory()};
    for (const zt::Format &f : formats)
        for (const auto &dims : {std::pair<int32_t, int32_t>{512, 512}, std::pair<int32_t, int32_t>{3, 87381}})
            /* N = 51: bands whose overlap rows only feed the windows. */
            for (uint32_t n : {7u, 51u})
                for (int32_t type : {1, 2}) {
                    SCOPED_TRACE(::testing::Message()
                                 << f.bits << " bits, order " << f.order << (f.conventional ? " conventional" : "")
                                 << ", " << dims.first << " x " << dims.second << " N " << n << " type " << type);
                    zt::Bitmap banded(dims.first, dims.second, f), whole(dims.first, dims.second, f);
                    banded.randomize(12);
                    whole.write(banded.read());
                    whole.setRegionRect(0, 0, dims.first, dims.second);
                    zt::StatusRecorder status;
                    ASSERT_EQ(ContrastRun(banded, n, 180, type), 1);
                    // The recorder is still in scope during the second call, whose percents begin
                    // again, so the order is checked before it.
                    EXPECT_TRUE(status.monotonicInRange());
                    ASSERT_EQ(ContrastRun(whole, n, 180, type), 1);
                    EXPECT_EQ(banded.read(), whole.read());
                }
}

TEST(AdaptiveContrast, ChecksAndSignedData) {
    zt::Bitmap b(4, 3, Fmt(8, 2));
    b.randomize(4);
    const auto before = b.read();
    EXPECT_EQ(V_IntAdaptiveContrastBitmap(nullptr, 3, 200, 2), -2);
    EXPECT_EQ(ContrastRun(b, 0, 200, 2), -13);
    EXPECT_EQ(ContrastRun(b, 3, 99, 2), -13);
    EXPECT_EQ(ContrastRun(b, 3, 200, 3), -13);
    EXPECT_EQ(ContrastRun(b, 3, 200, 0), -13);
    EXPECT_EQ(ContrastRun(b, 16777217, 200, 2), -13);
    /* N = 1 still refuses a descriptor without pixels. */
    b->Flags &= ~ZZV_FLAG_ALLOCATED;
    EXPECT_EQ(ContrastRun(b, 1, 200, 2), -2);
    b->Flags |= ZZV_FLAG_ALLOCATED;
    b->StructSize = 100;
    EXPECT_EQ(ContrastRun(b, 3, 200, 2), -789);
    b->StructSize = 216;
    EXPECT_EQ(b.read(), before);
    zt::Bitmap g32(2, 2, Fmt(32, 2));
    EXPECT_EQ(ContrastRun(g32, 3, 200, 2), -1364);
    /* Signed samples: the local order is the signed order. */
    zt::Bitmap s(3, 1, Fmt(16, 2).withSigned());
    // The first worked example shifted down by 200: -100 + 30 x 80 / 40 - 20 = -60.
    s.write({-100, -70, -60});
    ASSERT_EQ(ContrastRun(s, 3, 200, 2), 1);
    EXPECT_NE(s->Flags & ZZV_FLAG_SIGNED, 0u);
    EXPECT_EQ(s.at(1, 0), -60);
    /* A window far beyond the bitmap: one pixel of its own. */
    zt::Bitmap tiny(1, 1, Fmt(16, 2));
    tiny.write({1234});
    // N^2 is 2^32 here, one more than 32 bits can hold, and the mean of that many copies must
    // still be 1234.
    ASSERT_EQ(ContrastRun(tiny, 65536, 300, 1), 1);
    EXPECT_EQ(tiny.read(), std::vector<int32_t>{1234});
}

TEST(AdaptiveContrast, FaultsAndCancel) {
    for (int32_t type : {1, 2})
        zt::ExpectEveryAllocationFailureRestores(
            Fmt(24, 1), true, true, [&](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 4, 200, type); });
    // The fixed seed makes each call return the same image and region, so the runs can be compared
    // with one another.
    auto make = [] {
        zt::Bitmap b(9, 8, Fmt(16, 2));
        b.randomize(31);
        b.setRegionRect(2, 1, 8, 7);
        return b;
    };
    const int32_t last = zt::ExpectCancelLeavesFilteredPrefix(
        make, [&](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 4, 300, 1); },
        [&](const std::vector<int32_t> &src, const std::vector<uint8_t> &mask) {
            // The model filters the whole image first and then puts back the pixels outside the
            // mask, because windows inside the region still read neighbours beyond it.
            auto want = Reference(src, 9, 8, 1, 65535, 4, 300, 1);
            for (size_t i = 0; i < want.size(); ++i)
                if (!mask[i]) want[i] = src[i];
            return want;
        },
        0);
    EXPECT_GT(last, 1);
}

}  // namespace
