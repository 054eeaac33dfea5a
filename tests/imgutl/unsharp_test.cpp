/* Unsharp mask: the documented numbers, a reference built on the library's
   own blurs on random images of every working format (regions, luminance
   mode), the band/no-band decision, banded = single-thread bit for bit,
   refused arguments, signed data, faults and cancellation. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "zuzivozod/color.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zzv_test.h"

namespace {

using zt::Fmt;

/* Two pixels P0, P1 in one row: the 2 x 2 average blurs P0 to (P0 + P1) / 2,
   so O = P0 and B = (P0 + P1) / 2. */
int32_t SharpenFirst(const zt::Format &f, int32_t p0, int32_t p1, int32_t amount, int32_t threshold) {
    zt::Bitmap b(2, 1, f);
    const int32_t comps = zt::ComponentsOf(f);
    std::vector<int32_t> px;
    for (int32_t v : {p0, p1})
        for (int32_t c = 0; c < comps; ++c) px.push_back(v);
    b.write(px);
    EXPECT_EQ(V_IntUnsharpMaskBitmap(b.get(), amount, 2, threshold, 1, 0), 1);
    return b.at(0, 0);
}

TEST(Unsharp, DocumentedNumbers) {
    const zt::Format colour = Fmt(24, 1), wide = Fmt(16, 2);
    EXPECT_EQ(SharpenFirst(colour, 120, 80, 100, 5), 135);
    EXPECT_EQ(SharpenFirst(colour, 120, 80, 100, 20), 120); /* 20 is not more than 20 */
    EXPECT_EQ(SharpenFirst(wide, 120, 80, 100, 19), 121);   /* 20 >= 19 + 1 */
    EXPECT_EQ(SharpenFirst(wide, 120, 80, 100, 20), 120);
    EXPECT_EQ(SharpenFirst(colour, 250, 150, 100, 0), 255); /* 300 limited */
    EXPECT_EQ(SharpenFirst(colour, 10, 110, 100, 0), 0);    /* -40 limited */
    EXPECT_EQ(SharpenFirst(colour, 80, 120, 50, 3), 73);    /* 80 - 10 + 3 */
    EXPECT_EQ(SharpenFirst(colour, 120, 80, 0, 0), 120);    /* amount 0 */
    EXPECT_EQ(SharpenFirst(Fmt(48, 1), 60000, 40000, 200, 100), 65535);
}

TEST(Unsharp, FlatImagesAndAmountZeroAreUnchanged) {
    for (const zt::Format &f : {Fmt(8, 2), Fmt(24, 1), Fmt(16, 2), Fmt(48, 1)}) {
        SCOPED_TRACE(f.bits);
        zt::Bitmap b(9, 7, f);
        std::vector<int32_t> px(static_cast<size_t>(63) * zt::ComponentsOf(f),
                                f.bits == 16 || f.bits == 48 ? 4321 : 77);
        b.write(px);
        ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), 300, 3, 0, 1, 1), 1);
        EXPECT_EQ(b.read(), px);
        b.randomize(3);
        const std::vector<int32_t> random = b.read();
        ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), 0, 3, 0, 2, 1), 1);
        EXPECT_EQ(b.read(), random);
    }
}

/* ---- Reference on the library's own blur --------------------------------- */

struct Case {
    const char *name;
    zt::Format format;
    int32_t scale; /* working value = stored value * scale */
    bool wide;     /* 16-bit working components */
};

const Case kCases[] = {
    {"gray8", Fmt(8, 2), 1, false},  {"gray8-palette", Fmt(8, 1), 1, false}, {"gray12", Fmt(12, 2), 16, true},
    {"gray16", Fmt(16, 2), 1, true}, {"bgr24", Fmt(24, 1), 1, false},        {"rgb24", Fmt(24, 0), 1, false},
    {"bgr48", Fmt(48, 1), 1, true},
};

uint32_t Formula(int32_t o, int32_t b, int32_t amount, int32_t threshold, bool wide) {
    const int32_t d = o - b;
    const double a = amount / 100.0, da = d * a;
    const bool pass = wide ? std::fabs(da) >= threshold + 1.0 : std::fabs(da) > threshold;
    if (!pass) return static_cast<uint32_t>(o);
    const double v = std::floor(o + da - (d > 0 ? threshold : -threshold) + 0.5);
    const double max = wide ? 65535 : 255;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > max ? max : v));
}

std::vector<int32_t> Expected(const zt::Bitmap &b, const Case &c, int32_t amount, int32_t radius, int32_t threshold,
                              int32_t colourMode, uint32_t blurKind) {
    zt::Bitmap copy(1, 1, c.format);
    KrnFreeBitmap(copy.get());
    EXPECT_EQ(KrnCopyBitmapHandle(copy.get(), b.get(), 216), 1);
    EXPECT_EQ(blurKind == 0 ? V_IntAverageFilterBitmap(copy.get(), static_cast<uint32_t>(radius))
                            : GaussianFilterBitmap(copy.get(), radius, static_cast<uint32_t>(colourMode), 2),
              1);
    const std::vector<int32_t> o = b.read(), bl = copy.read();
    const std::vector<uint8_t> inside = b.regionMask();
    const int32_t comps = zt::ComponentsOf(c.format), w = b.width(), h = b.height();
    std::vector<int32_t> out = o;
    if (colourMode == 2 && !c.wide && comps >= 3 && c.format.order != 2 && c.format.bits >= 24) {
        for (int32_t y = 0; y < h; ++y) {
            std::vector<uint8_t> ro(static_cast<size_t>(w) * 3), rb(ro.size());
            for (int32_t x = 0; x < w; ++x)
                for (int32_t k = 0; k < 3; ++k) {
                    ro[3 * x + k] = static_cast<uint8_t>(o[(static_cast<size_t>(y) * w + x) * comps + k]);
                    rb[3 * x + k] = static_cast<uint8_t>(bl[(static_cast<size_t>(y) * w + x) * comps + k]);
                }
            std::vector<int16_t> yo(ro.size()), yb(ro.size());
            RGB_YUV(ro.data(), yo.data(), static_cast<int32_t>(ro.size()));
            RGB_YUV(rb.data(), yb.data(), static_cast<int32_t>(rb.size()));
            for (int32_t x = 0; x < w; ++x) {
                /* A pixel whose luminance stays keeps its colour bytes. */
                const int16_t v = static_cast<int16_t>(Formula(yo[3 * x + 2], yb[3 * x + 2], amount, threshold, false));
                if (v == yo[3 * x + 2]) continue;
                yo[3 * x + 2] = v;
                YUV_RGB(&ro[3 * x], &yo[3 * x], 3);
            }
            for (int32_t x = 0; x < w; ++x)
                if (inside[static_cast<size_t>(y) * w + x])
                    for (int32_t k = 0; k < 3; ++k) out[(static_cast<size_t>(y) * w + x) * comps + k] = ro[3 * x + k];
        }
        return out;
    }
    for (size_t p = 0; p < o.size() / comps; ++p) {
        if (!inside[p]) continue;
        for (int32_t k = 0; k < std::min(comps, 3); ++k) {
            const size_t i = p * comps + k;
            const uint32_t v = Formula(o[i] * c.scale, bl[i] * c.scale, amount, threshold, c.wide);
            out[i] = static_cast<int32_t>(v / c.scale);
        }
    }
    return out;
}

TEST(Unsharp, MatchesReferenceOnEveryFormat) {
    struct {
        int32_t amount, radius, threshold, colourMode;
        uint32_t flags;
    } params[] = {{150, 1, 0, 1, 1}, {80, 5, 3, 1, 1}, {250, 3, 10, 2, 1}, {100, 4, 2, 1, 0},
                  {60, 1, 0, 2, 0},  {30, 2, 1, 1, 1}}; /* 0.3: inexact, yet 5 x 0.3 rounds to a half */
    for (const Case &c : kCases) {
        for (const auto &p : params) {
            for (bool region : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << " amount " << p.amount << " radius " << p.radius
                                                << " threshold " << p.threshold << " mode " << p.colourMode << " flags "
                                                << p.flags << (region ? " region" : ""));
                zt::Bitmap b(17, 13, c.format);
                b.randomize(static_cast<uint32_t>(p.amount + p.radius));
                if (region) b.setRegionEllipse(2, 1, 15, 12);
                const std::vector<int32_t> expected =
                    Expected(b, c, p.amount, p.radius, p.threshold, p.colourMode, p.flags);
                zt::LeakCheck leaks;
                ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), p.amount, p.radius, p.threshold, p.colourMode, p.flags), 1);
                std::vector<int32_t> got = b.read();
                const int32_t comps = zt::ComponentsOf(c.format);
                for (size_t i = 0; i < got.size(); ++i)
                    if (i % comps < 3) ASSERT_EQ(got[i], expected[i]) << i;
                EXPECT_EQ(DisBitmapHasRgn(b.get()) != 0, region);
                EXPECT_NO_LEAKS(leaks);
            }
        }
    }
}

/* The 8-bit sharpening takes an integer rule where it rounds as the formula
   for every difference, else the table of every pair: across amounts whose
   d x amount lands on or near halves (0.3, 1.15, ...) and thresholds, every
   pixel of a random image (differences up to about +-200) matches the
   formula, gray and colour. */
TEST(Unsharp, EightBitRuleMatchesTheFormulaAcrossAmounts) {
    const Case eight[] = {kCases[0], kCases[4]};
    for (const Case &c : eight) {
        for (int32_t amount = 0; amount <= 2600; amount += amount < 400 ? 5 : 97) {
            for (int32_t threshold : {0, 3, 40}) {
                SCOPED_TRACE(testing::Message() << c.name << " amount " << amount << " threshold " << threshold);
                zt::Bitmap b(64, 48, c.format);
                b.randomize(static_cast<uint32_t>(amount * 7 + threshold));
                const std::vector<int32_t> expected = Expected(b, c, amount, 1, threshold, 1, 1);
                ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), amount, 1, threshold, 1, 0x11), 1);
                ASSERT_TRUE(b.read() == expected);
            }
        }
    }
}

/* Without a status callback the Gaussian blur and the sharpening run as one
   streamed pass; with one, as three passes that report progress. Both give
   the same pixels, bitmaps shorter than the blur's window included. */
TEST(Unsharp, StreamedPassEqualsStagedPasses) {
    struct {
        int32_t w, h, radius, amount, threshold, colourMode;
    } shapes[] = {{17, 13, 10, 170, 2, 1}, {9, 1, 3, 250, 0, 1}, {5, 2, 40, 120, 1, 2},
                  {33, 3, 20, 90, 0, 1},   {1, 9, 6, 300, 4, 2}, {40, 31, 1, 100, 0, 1}};
    for (const Case &c : kCases) {
        for (const auto &s : shapes) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " " << s.w << "x" << s.h << " radius " << s.radius << " mode " << s.colourMode);
            zt::Bitmap streamed(s.w, s.h, c.format), staged(s.w, s.h, c.format);
            streamed.randomize(static_cast<uint32_t>(s.w * 31 + s.h));
            staged.randomize(static_cast<uint32_t>(s.w * 31 + s.h));
            zt::LeakCheck leaks;
            ASSERT_EQ(V_IntUnsharpMaskBitmap(streamed.get(), s.amount, s.radius, s.threshold, s.colourMode, 0x11), 1);
            {
                zt::StatusRecorder status;
                ASSERT_EQ(V_IntUnsharpMaskBitmap(staged.get(), s.amount, s.radius, s.threshold, s.colourMode, 0x11), 1);
                EXPECT_EQ(status.percents().back(), 100);
            }
            EXPECT_TRUE(streamed.read() == staged.read());
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

/* 8-bit gray data keeps its 8-bit meaning: the same image stored gray-order
   (worked as v << 8) and with a gray palette (worked as bytes) gives the same
   pixels, the 8-bit formula rounded at 8 bits, on the staged passes (a status
   callback), the streamed pass, in bands and in one piece. */
TEST(Unsharp, GrayOrderAndGrayPaletteGiveTheSameResult) {
    /* Centre 120 blurred to 100 by the 3 x 3 average (the ring sums 780):
       d = 20, 120 + 6.6 - 5 = 121.6, which rounds to 122. */
    const std::vector<int32_t> px{100, 95, 100, 95, 120, 95, 100, 95, 100};
    for (const zt::Format &f : {Fmt(8, 2), Fmt(8, 1)}) {
        SCOPED_TRACE(f.order);
        zt::Bitmap b(3, 3, f);
        b.write(px);
        ASSERT_EQ(V_IntUnsharpMaskBitmap(b.get(), 33, 3, 5, 1, 0), 1);
        EXPECT_EQ(b.at(1, 1), 122);
    }

    struct {
        int32_t amount, radius, threshold;
        uint32_t kind;
    } params[] = {{33, 3, 5, 0}, {150, 2, 0, 0}, {77, 5, 12, 0}, {33, 2, 5, 1}, {250, 4, 3, 1}, {61, 9, 0, 1}};
    uint32_t seed = 40;
    for (const auto &p : params) {
        for (bool callback : {false, true}) {
            SCOPED_TRACE(testing::Message() << "amount " << p.amount << " radius " << p.radius << " threshold "
                                            << p.threshold << " kind " << p.kind << (callback ? " staged" : ""));
            zt::Bitmap order(29, 23, Fmt(8, 2)), palette(29, 23, Fmt(8, 1));
            order.randomize(seed);
            palette.write(order.read());
            ++seed;
            const std::vector<int32_t> before = order.read();
            for (zt::Bitmap *b : {&order, &palette}) {
                std::optional<zt::StatusRecorder> status;
                if (callback) status.emplace();
                ASSERT_EQ(V_IntUnsharpMaskBitmap(b->get(), p.amount, p.radius, p.threshold, 1, p.kind), 1);
            }
            EXPECT_TRUE(order.read() == palette.read());
            EXPECT_FALSE(order.read() == before);
        }
    }

    /* In bands (more than 262144 pixels) and in one piece. */
    for (uint32_t kind : {0u, 1u}) {
        SCOPED_TRACE(kind);
        zt::Bitmap order(640, 420, Fmt(8, 2));
        order.randomize(9);
        const std::vector<int32_t> px0 = order.read();
        zt::Bitmap palette(640, 420, Fmt(8, 1)), single(640, 420, Fmt(8, 2));
        palette.write(px0);
        single.write(px0);
        ASSERT_EQ(V_IntUnsharpMaskBitmap(order.get(), 90, 3, 4, 1, kind), 1);
        ASSERT_EQ(V_IntUnsharpMaskBitmap(palette.get(), 90, 3, 4, 1, kind), 1);
        ASSERT_EQ(V_IntUnsharpMaskBitmap(single.get(), 90, 3, 4, 1, kind | 0x10), 1);
        EXPECT_TRUE(order.read() == palette.read());
        EXPECT_TRUE(order.read() == single.read());
    }
}

/* The streamed pass allocates everything before it writes a row: a failed
   allocation leaves every pixel as it was. */
TEST(Unsharp, StreamedPassFaultsLeaveThePixelsAsTheyWere) {
    struct {
        zt::Format format;
        int32_t colourMode;
    } cases[] = {{Fmt(24, 1), 1}, {Fmt(24, 1), 2}, {Fmt(8, 2), 1}, {Fmt(16, 2), 1}};
    zt::LeakCheck leaks;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.format.bits << " mode " << c.colourMode);
        zt::Bitmap b;
        std::vector<uint8_t> raw;
        auto setup = [&] {
            b = zt::Bitmap(23, 17, c.format);
            b.randomize(5);
            raw = b.raw();
        };
        const int32_t points = zt::SweepAllocations(
            setup, [&] { return V_IntUnsharpMaskBitmap(b.get(), 140, 4, 1, c.colourMode, 0x11); },
            [&](int32_t r, int32_t k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(r, -1);
                EXPECT_TRUE(b.raw() == raw);
            });
        EXPECT_GT(points, 3);
    }
    EXPECT_NO_LEAKS(leaks);
}

/* Whether the caller's bitmap had changed when the callback was last called:
   bands work on copies, so a banded call reports with the bitmap still as
   it was, while the single pass has written every row by its 100. */
struct RowWatch {
    const BitmapHandle *bitmap;
    std::vector<uint8_t> first; /* row 0 as it was */
    std::vector<int32_t> percents;
    bool changed = false;
    static int32_t ZZV_CALL Callback(int32_t percent, void *self) {
        RowWatch &w = *static_cast<RowWatch *>(self);
        std::vector<uint8_t> row(w.first.size());
        KrnGetBitmapRow(w.bitmap, row.data(), 0, static_cast<uint32_t>(row.size()));
        w.changed = row != w.first;
        w.percents.push_back(percent);
        return 1;
    }
};

TEST(Unsharp, BandsOnlyAboveTheLimitWithoutRegionAndFlags) {
    struct {
        int32_t w, h;
        uint32_t flags;
        bool region;
        bool banded;
    } cases[] = {{512, 512, 0x01, false, false}, {513, 512, 0x01, false, true},  {513, 512, 0x11, false, false},
                 {513, 512, 0xF0, false, false}, {513, 512, 0x80, false, false}, {513, 512, 0x101, false, true},
                 {513, 512, 0x01, true, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " flags 0x" << std::hex << c.flags << " region "
                                        << c.region);
        zt::Bitmap b(c.w, c.h, Fmt(8, 1));
        b.randomize(1);
        if (c.region) b.setRegionRect(0, 0, c.w, c.h - 1);
        RowWatch watch{b.get(), std::vector<uint8_t>(static_cast<size_t>(b->BytesPerLine)), {}};
        KrnGetBitmapRow(b.get(), watch.first.data(), 0, static_cast<uint32_t>(watch.first.size()));
        StatusCallback oldCb = nullptr;
        void *oldUser = nullptr;
        KrnSwapStatusCallback(&RowWatch::Callback, &watch, &oldCb, &oldUser);
        const int32_t r = V_IntUnsharpMaskBitmap(b.get(), 100, 2, 0, 1, c.flags);
        KrnSwapStatusCallback(oldCb, oldUser, nullptr, nullptr);
        ASSERT_EQ(r, 1);
        /* Bands report through the caller's callback too, rising to 100. */
        ASSERT_FALSE(watch.percents.empty());
        EXPECT_EQ(watch.percents.back(), 100);
        EXPECT_TRUE(std::is_sorted(watch.percents.begin(), watch.percents.end()));
        EXPECT_EQ(!watch.changed, c.banded);
    }
}

TEST(Unsharp, BandedResultEqualsSingleThreadResult) {
    struct {
        zt::Format format;
        int32_t radius, colourMode;
        uint32_t kind;
    } cases[] = {{Fmt(24, 1), 1, 1, 1}, {Fmt(24, 1), 6, 2, 1}, {Fmt(16, 2), 20, 1, 1}, {Fmt(8, 2), 3, 1, 0}};
    for (const auto &c : cases) {
        /* With a callback the bands report through the pool and stream as
           without one; the single-thread call runs the staged passes. */
        for (bool callback : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.format.bits << " radius " << c.radius << " kind " << c.kind
                                            << (callback ? " callback" : ""));
            zt::Bitmap banded(513, 512, c.format), single(513, 512, c.format);
            banded.randomize(11);
            single.randomize(11);
            zt::LeakCheck leaks;
            std::optional<zt::StatusRecorder> status;
            if (callback) status.emplace();
            ASSERT_EQ(V_IntUnsharpMaskBitmap(banded.get(), 170, c.radius, 2, c.colourMode, c.kind), 1);
            if (status) EXPECT_TRUE(status->monotonicInRange());
            ASSERT_EQ(V_IntUnsharpMaskBitmap(single.get(), 170, c.radius, 2, c.colourMode, c.kind | 0x10), 1);
            EXPECT_TRUE(banded.read() == single.read());
            status.reset();
            EXPECT_NO_LEAKS(leaks);
        }
    }
}

TEST(Unsharp, BandedFaultsLeaveTheBitmapWhole) {
    zt::LeakCheck leaks;
    zt::StatusRecorder status;
    const StatusCallback installed = KrnGetStatusCallback(nullptr);
    zt::Format f = Fmt(8, 1);
    f.orientation = 8;
    /* A sample of the allocation points: the band copies, the bands' own
       allocations and the pastes. */
    for (int32_t k : {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377}) {
        SCOPED_TRACE(k);
        zt::Bitmap b(1024, 257, f);
        b.randomize(3);
        const std::vector<uint8_t> raw = b.raw();
        int32_t r, attempted;
        {
            zt::FailAllocation fail(k);
            r = V_IntUnsharpMaskBitmap(b.get(), 100, 2, 0, 1, 1);
            attempted = fail.attempted();
        }
        if (attempted < k) break;
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(b.raw() == raw);
        EXPECT_EQ(b->Orientation, 8);
        EXPECT_EQ(b->Width, 1024);
        EXPECT_EQ(KrnGetStatusCallback(nullptr), installed);
    }
    EXPECT_NO_LEAKS(leaks);
}

TEST(Unsharp, RefusedArgumentsLeaveTheBitmapUntouched) {
    zt::Bitmap b(6, 5, Fmt(24, 1));
    b.randomize(2);
    zt::Bitmap w(6, 5, Fmt(16, 2));
    const std::vector<int32_t> before = b.read();
    struct {
        BitmapHandle *bitmap;
        int32_t amount, radius, threshold, mode, result;
    } cases[] = {{b.get(), 100, 0, 0, 1, -13},  {b.get(), 100, -1, 0, 1, -13},  {b.get(), -1, 2, 0, 1, -13},
                 {b.get(), 100, 2, 0, 3, -13},  {b.get(), 100, 2, 0, 0, -13},   {b.get(), 100, 2, 256, 1, -13},
                 {b.get(), 100, 2, -1, 1, -13}, {w.get(), 100, 2, 65535, 1, 1}, {w.get(), 100, 2, 65536, 1, -13},
                 {nullptr, 100, 2, 0, 1, -2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.amount << " " << c.radius << " " << c.threshold << " " << c.mode);
        EXPECT_EQ(V_IntUnsharpMaskBitmap(c.bitmap, c.amount, c.radius, c.threshold, c.mode, 1), c.result);
    }
    EXPECT_EQ(b.read(), before);
    zt::Bitmap gray32(4, 4, Fmt(32, 2));
    EXPECT_EQ(V_IntUnsharpMaskBitmap(gray32.get(), 100, 2, 0, 1, 1), -1364);
    zt::Format bad = Fmt(8, 2);
    bad.structSize = 180;
    zt::Bitmap wrong(4, 4, bad);
    EXPECT_EQ(V_IntUnsharpMaskBitmap(wrong.get(), 100, 2, 0, 1, 1), -789);
    KrnFreeBitmap(w.get());
    EXPECT_EQ(V_IntUnsharpMaskBitmap(w.get(), 100, 2, 0, 1, 1), -2);
}

/* A region set before Width was relabelled smaller reaches past the rows
   the workers read: the sharpening stays within them (the sanitizer build
   catches any read past the row buffer) and the stored pixels beyond the
   claimed width keep their values. */
TEST(Unsharp, RegionPastARelabelledWidthIsClipped) {
    for (const zt::Format &f : {Fmt(8, 2), Fmt(24, 1), Fmt(16, 2)}) {
        SCOPED_TRACE(f.bits);
        zt::Bitmap b(40, 6, f);
        b.randomize(8);
        b.setRegionRect(4, 0, 40, 6);
        const std::vector<uint8_t> before = b.raw();
        b->Width = 8;
        zt::LeakCheck leaks;
        EXPECT_EQ(V_IntUnsharpMaskBitmap(b.get(), 300, 2, 0, 1, 1), 1);
        EXPECT_NO_LEAKS(leaks);
        b->Width = 40;
        const std::vector<uint8_t> after = b.raw();
        const size_t line = static_cast<size_t>(b->BytesPerLine), edge = static_cast<size_t>(8 * f.bits / 8);
        for (size_t y = 0; y < 6; ++y)
            for (size_t x = edge; x < line; ++x) ASSERT_EQ(after[y * line + x], before[y * line + x]) << y << "," << x;
    }
}

TEST(Unsharp, SignedDataIsSharpenedOnItsUnsignedForm) {
    zt::Bitmap s(6, 4, Fmt(16, 2).withSigned()), u(6, 4, Fmt(16, 2));
    s.randomize(5);
    std::vector<int32_t> sv = s.read(), uv;
    for (int32_t v : sv) uv.push_back(v + 32768);
    u.write(uv);
    ASSERT_EQ(V_IntUnsharpMaskBitmap(s.get(), 120, 2, 4, 1, 1), 1);
    ASSERT_EQ(V_IntUnsharpMaskBitmap(u.get(), 120, 2, 4, 1, 1), 1);
    EXPECT_TRUE(s->Flags & ZZV_FLAG_SIGNED);
    std::vector<int32_t> got = s.read(), want = u.read();
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], want[i] - 32768) << i;
}

TEST(Unsharp, FaultsAndCancellationLeaveTheBitmapWhole) {
    zt::LeakCheck leaks;
    zt::Bitmap b;
    std::vector<uint8_t> mask;
    for (uint32_t kind : {0u, 1u}) {
        auto setup = [&] {
            zt::Format f = Fmt(16, 2).withSigned();
            f.orientation = 6;
            b = zt::Bitmap(11, 8, f);
            b.randomize(8);
            b.setRegionRect(1, 1, 10, 7);
            mask = b.regionMask();
        };
        auto intact = [&] {
            EXPECT_EQ(b->Orientation, 6);
            EXPECT_TRUE(b->Flags & ZZV_FLAG_SIGNED);
            EXPECT_EQ(b.regionMask(), mask);
            EXPECT_EQ(b->Width, 11);
        };
        SCOPED_TRACE(kind);
        int32_t points = zt::SweepAllocations(
            setup, [&] { return V_IntUnsharpMaskBitmap(b.get(), 100, 3, 0, 1, kind); },
            [&](int32_t r, int32_t k) {
                SCOPED_TRACE(k);
                EXPECT_EQ(r, -1);
                intact();
            });
        EXPECT_GT(points, 5);
        /* Sticky faults: every allocation from the k-th on fails, so
           nothing could turn the bitmap back; the pixels stay as they were. */
        for (int32_t k = 1; k <= points; ++k) {
            SCOPED_TRACE(testing::Message() << "sticky " << k);
            setup();
            const std::vector<uint8_t> raw = b.raw();
            int32_t r;
            {
                zt::FailAllocation fail(k, true);
                r = V_IntUnsharpMaskBitmap(b.get(), 100, 3, 0, 1, kind);
            }
            EXPECT_EQ(r, -1);
            intact();
            EXPECT_EQ(b.raw(), raw);
        }
        for (int32_t k = 1; k <= 3; ++k) {
            SCOPED_TRACE(k);
            setup();
            zt::StatusRecorder status(k, 0);
            EXPECT_EQ(V_IntUnsharpMaskBitmap(b.get(), 100, 3, 0, 1, kind), 0);
            EXPECT_FALSE(status.callsAfterCancel());
            intact();
        }
    }
    b = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

}  // namespace
