/* Gaussian filter: the documented masks, the spot example, a plain
   two-pass reference on random images of every working format (with and
   without regions, signed data, 12-bit data, the luminance mode; a mask
   reaching past 64 columns each side), the orientation, refused radii,
   faults and cancellation. */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "zuzivozod/color.h"
#include "zuzivozod/gaussian.h"
#include "zzv_test.h"

namespace {

double SigmaOf(int32_t radius) { return ((radius / 10.0 + 1) * 2 + 0.5) / 3; }

std::vector<uint16_t> MaskOf(int32_t radius, int32_t *sum) {
    const double sigma = SigmaOf(radius);
    std::vector<uint16_t> m(2 * static_cast<int32_t>(3 * sigma) + 1, 0);
    *sum = CreateMask(m.data(), sigma);
    return m;
}

using zt::Fmt;

TEST(GaussianMask, DocumentedTableAndNegativeRadii) {
    struct {
        int32_t radius;
        std::vector<uint16_t> toCentre;
        int32_t sum;
    } cases[] = {
        {1, {1, 5, 10}, 22},           {5, {1, 6, 16, 23}, 69},
        {10, {1, 5, 13, 25, 31}, 119}, {20, {1, 3, 8, 17, 29, 39, 44}, 238},
        {-1, {1, 10, 21}, 43},         {-7, {1, 10}, 12},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radius);
        int32_t sum = 0;
        std::vector<uint16_t> m = MaskOf(c.radius, &sum);
        EXPECT_EQ(sum, c.sum);
        const size_t half = c.toCentre.size() - 1;
        ASSERT_EQ(m.size(), 2 * half + 1);
        for (size_t i = 0; i <= half; ++i) {
            EXPECT_EQ(m[i], c.toCentre[i]) << i;
            EXPECT_EQ(m[2 * half - i], c.toCentre[i]) << i;
        }
    }
}

TEST(GaussianMask, UnusableMasksAreRefusedUnwritten) {
    uint16_t m[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(CreateMask(nullptr, 1.0), -13);
    EXPECT_EQ(CreateMask(m, SigmaOf(-8)), -13); /* no side weights */
    EXPECT_EQ(CreateMask(m, 0.0), -13);
    EXPECT_EQ(CreateMask(m, -3.0), -13);
    EXPECT_EQ(CreateMask(m, 1e300), -13);
    for (uint16_t v : m) EXPECT_EQ(v, 7);
    {
        zt::FailAllocation fail(1);
        EXPECT_EQ(CreateMask(m, 0.9), -1);
    }
    for (uint16_t v : m) EXPECT_EQ(v, 7);
    /* Radius 2623 sums to more than 65536; 2622 does not. */
    int32_t sum = 0;
    MaskOf(2622, &sum);
    EXPECT_GT(sum, 0);
    EXPECT_LE(sum, 65536);
    MaskOf(2623, &sum);
    EXPECT_EQ(sum, -13);
}

/* ---- Plain reference --------------------------------------------------- */

struct Image {
    int32_t w, h, comps;
    std::vector<int32_t> s;
    std::vector<uint8_t> inside;
    int32_t &at(int32_t x, int32_t y, int32_t c) { return s[(static_cast<size_t>(y) * w + x) * comps + c]; }
};

Image Transposed(const Image &a) {
    Image t{a.h, a.w, a.comps, std::vector<int32_t>(a.s.size()), std::vector<uint8_t>(a.inside.size())};
    for (int32_t y = 0; y < a.h; ++y)
        for (int32_t x = 0; x < a.w; ++x) {
            t.inside[static_cast<size_t>(x) * a.h + y] = a.inside[static_cast<size_t>(y) * a.w + x];
            for (int32_t c = 0; c < a.comps; ++c)
                t.s[(static_cast<size_t>(x) * a.h + y) * a.comps + c] =
                    a.s[(static_cast<size_t>(y) * a.w + x) * a.comps + c];
        }
    return t;
}

/* S(x) / maskSum over the clamped row, the truncation of the data kind. */
int32_t RowValue(const std::vector<int32_t> &line, int32_t x, const std::vector<uint16_t> &m, int32_t sum,
                 bool isSigned) {
    const int32_t half = static_cast<int32_t>(m.size() / 2), last = static_cast<int32_t>(line.size()) - 1;
    auto px = [&](int32_t p) { return static_cast<int64_t>(line[p < 0 ? 0 : (p > last ? last : p)]); };
    int64_t s = 0;
    for (int32_t k = -half; k <= half; ++k) s += m[k + half] * px(x + k);
    return static_cast<int32_t>(isSigned ? s / sum : s / sum); /* C++ truncates toward zero */
}

/* One horizontal pass; luminance: through RGB_YUV / YUV_RGB of each row. */
void Pass(Image &img, const std::vector<uint16_t> &m, int32_t sum, bool isSigned, bool luminance) {
    Image src = img;
    for (int32_t y = 0; y < img.h; ++y) {
        if (luminance) {
            std::vector<uint8_t> row(static_cast<size_t>(img.w) * 3);
            for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(src.s[y * row.size() + i]);
            std::vector<int16_t> yuv(row.size());
            RGB_YUV(row.data(), yuv.data(), static_cast<int32_t>(row.size()));
            std::vector<int32_t> line(img.w);
            for (int32_t x = 0; x < img.w; ++x) line[x] = yuv[3 * x + 2];
            for (int32_t x = 0; x < img.w; ++x) {
                /* A pixel whose luminance stays keeps its colour bytes. */
                const int16_t v = static_cast<int16_t>(RowValue(line, x, m, sum, false));
                if (v == yuv[3 * x + 2]) continue;
                yuv[3 * x + 2] = v;
                YUV_RGB(&row[3 * x], &yuv[3 * x], 3);
            }
            for (int32_t x = 0; x < img.w; ++x)
                if (img.inside[static_cast<size_t>(y) * img.w + x])
                    for (int32_t c = 0; c < 3; ++c) img.at(x, y, c) = row[3 * x + c];
            continue;
        }
        for (int32_t c = 0; c < img.comps; ++c) {
            std::vector<int32_t> line(img.w);
            for (int32_t x = 0; x < img.w; ++x) line[x] = src.at(x, y, c);
            for (int32_t x = 0; x < img.w; ++x)
                if (img.inside[static_cast<size_t>(y) * img.w + x])
                    img.at(x, y, c) = RowValue(line, x, m, sum, isSigned);
        }
    }
}

/* scaleShift: 12-bit data is widened (v << 4) around both passes; wide8:
   8-bit gray (order 2) rows work as 16-bit words, v << 8 in and v >> 8 out
   in each pass. */
Image Reference(Image img, int32_t radius, bool isSigned, bool luminance, int32_t scaleShift, bool wide8 = false) {
    int32_t sum = 0;
    std::vector<uint16_t> m = MaskOf(radius, &sum);
    auto pass = [&](Image &a) {
        if (wide8)
            for (int32_t &v : a.s) v *= 256;
        Pass(a, m, sum, isSigned, luminance);
        if (wide8)
            for (int32_t &v : a.s) v >>= 8;
    };
    for (int32_t &v : img.s) v *= 1 << scaleShift;
    pass(img);
    Image t = Transposed(img);
    pass(t);
    img = Transposed(t);
    for (int32_t &v : img.s) v >>= scaleShift;
    return img;
}

Image Capture(const zt::Bitmap &b) {
    return Image{b.width(), b.height(), zt::ComponentsOf(b.format()), b.read(), b.regionMask()};
}

std::vector<int32_t> Used(const Image &img, int32_t used) {
    std::vector<int32_t> out;
    for (size_t p = 0; p < img.s.size() / img.comps; ++p)
        for (int32_t c = 0; c < used; ++c) out.push_back(img.s[p * img.comps + c]);
    return out;
}

TEST(Gaussian, SpotOfRadiusOne) {
    zt::Bitmap b(9, 9, Fmt(8, 2));
    std::vector<int32_t> px(81, 0);
    px[4 * 9 + 4] = 220;
    b.write(px);
    /* One pass: the row 10, 50, 100, 50, 10. */
    ASSERT_EQ(ApplyGaussianFilter(b.get(), 1, 1, 0, 100), 1);
    const int32_t row[9] = {0, 0, 10, 50, 100, 50, 10, 0, 0};
    for (int32_t x = 0; x < 9; ++x) EXPECT_EQ(b.at(x, 4), row[x]) << x;
    b.write(px);
    ASSERT_EQ(V_IntGaussianFilterBitmap(b.get(), 1), 1);
    EXPECT_EQ(b.at(4, 4), 45);
    EXPECT_EQ(b.at(3, 4), 100 * 5 / 22);
    EXPECT_EQ(b.at(4, 2), 10 * 10 / 22);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 9; ++x) {
            const bool spot = x >= 2 && x <= 6 && y >= 2 && y <= 6;
            if (!spot) EXPECT_EQ(b.at(x, y), 0) << x << "," << y;
        }
}

struct FormatCase {
    const char *name;
    zt::Format format;
    int32_t used;  /* compared components (not alpha) */
    int32_t shift; /* 12-bit data is filtered widened to 16 bits */
    bool wide8;    /* 8-bit gray of order 2 works in 16-bit words */
};

const FormatCase kFormats[] = {
    {"gray8", Fmt(8, 2), 1, 0, true},
    {"gray8-palette", Fmt(8, 1), 1, 0, false},
    {"gray12", Fmt(12, 2), 1, 4, false},
    {"gray16", Fmt(16, 2), 1, 0, false},
    {"signed16", Fmt(16, 2).withSigned(), 1, 0, false},
    {"bgr24", Fmt(24, 1), 3, 0, false},
    {"rgb24", Fmt(24, 0), 3, 0, false},
    {"bgr32", Fmt(32, 1), 3, 0, false},
    {"bgr48", Fmt(48, 1), 3, 0, false},
};

TEST(Gaussian, MatchesReferenceOnEveryFormat) {
    for (const FormatCase &fc : kFormats) {
        for (int32_t radius : {1, 5, 10, 20, 40, 320}) {
            for (bool region : {false, true}) {
                SCOPED_TRACE(testing::Message() << fc.name << " radius " << radius << (region ? " region" : ""));
                zt::Bitmap b(23, 17, fc.format);
                b.randomize(static_cast<uint32_t>(radius * 7 + region));
                if (region) b.setRegionEllipse(3, 2, 19, 15);
                Image expected = Reference(Capture(b), radius, fc.format.isSigned, false, fc.shift, fc.wide8);
                zt::LeakCheck leaks;
                ASSERT_EQ(V_IntGaussianFilterBitmap(b.get(), radius), 1);
                EXPECT_EQ(Used(Capture(b), fc.used), Used(expected, fc.used));
                EXPECT_EQ(b->BitsPerPixel, fc.format.bits);
                EXPECT_EQ(b->Width, 23);
                EXPECT_EQ(DisBitmapHasRgn(b.get()) != 0, region);
                EXPECT_NO_LEAKS(leaks);
            }
        }
    }
}

/* Without a status callback the two passes run as one stream down the rows:
   the same pixels as the passes (run with a callback), luminance and
   bitmaps shorter than the mask included; a colour palette, whose rows the
   frame matches to the palette, stays with the passes. */
TEST(Gaussian, StreamedPassEqualsStagedPasses) {
    struct {
        int32_t w, h, radius;
    } shapes[] = {{23, 17, 10}, {9, 1, 3}, {5, 2, 40}, {1, 9, 6}, {40, 31, 1}};
    std::vector<FormatCase> formats(std::begin(kFormats), std::end(kFormats));
    formats.push_back({"colour-palette8", Fmt(8, 1).withPalette(zt::ColourPalette(256)), 1, 0, false});
    for (const FormatCase &fc : formats)
        for (const auto &s : shapes)
            for (uint32_t flags : {uint32_t{ZZV_GAUSS_ALL_COMPONENTS}, uint32_t{ZZV_GAUSS_LUMINANCE}}) {
                SCOPED_TRACE(testing::Message()
                             << fc.name << " " << s.w << "x" << s.h << " radius " << s.radius << " flags " << flags);
                zt::Bitmap streamed(s.w, s.h, fc.format), staged(s.w, s.h, fc.format);
                streamed.randomize(static_cast<uint32_t>(s.w * 31 + s.h));
                staged.randomize(static_cast<uint32_t>(s.w * 31 + s.h));
                zt::LeakCheck leaks;
                ASSERT_EQ(GaussianFilterBitmap(streamed.get(), s.radius, flags, 1), 1);
                {
                    zt::StatusRecorder status;
                    ASSERT_EQ(GaussianFilterBitmap(staged.get(), s.radius, flags, 1), 1);
                    EXPECT_EQ(status.percents().back(), 100);
                }
                EXPECT_TRUE(streamed.read() == staged.read());
                EXPECT_NO_LEAKS(leaks);
            }
}

TEST(Gaussian, SignedDataKeepsNegativeResults) {
    zt::Bitmap b(5, 1, Fmt(16, 2).withSigned());
    b.write({-1000, -1000, -1000, -1000, 7});
    ASSERT_EQ(ApplyGaussianFilter(b.get(), 1, 1, 0, 100), 1);
    /* Column 3: (-1000 * 16 + 7 * 6) / 22 = -725.4 -> -725 (toward zero). */
    EXPECT_EQ(b.at(3, 0), -725);
    EXPECT_EQ(b.at(2, 0), -954);
    EXPECT_EQ(b.at(0, 0), -1000);
    EXPECT_TRUE(b->Flags & ZZV_FLAG_SIGNED);
}

TEST(Gaussian, ConstantImagesStayConstant) {
    struct {
        zt::Format format;
        int32_t value;
        int32_t radius;
    } cases[] = {{Fmt(8, 2), 255, 5}, {Fmt(16, 2), 65535, 2622}, {Fmt(12, 2), 4095, 20}, {Fmt(48, 1), 65535, 10}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.radius);
        zt::Bitmap b(12, 9, c.format);
        std::vector<int32_t> px(static_cast<size_t>(12) * 9 * zt::ComponentsOf(c.format), c.value);
        b.write(px);
        ASSERT_EQ(V_IntGaussianFilterBitmap(b.get(), c.radius), 1);
        EXPECT_EQ(b.read(), px);
    }
}

TEST(Gaussian, LuminanceModeBlursOnlyLuminanceOfColour) {
    for (bool region : {false, true}) {
        SCOPED_TRACE(region);
        zt::Bitmap b(19, 13, Fmt(24, 1));
        b.randomize(5);
        if (region) b.setRegionRect(2, 3, 15, 11);
        Image expected = Reference(Capture(b), 5, false, true, 0);
        ASSERT_EQ(GaussianFilterBitmap(b.get(), 5, 2, 1), 1);
        EXPECT_EQ(b.read(), expected.s);
    }
    /* A constant saturated colour stays exactly as it is. */
    zt::Bitmap red(7, 5, Fmt(24, 1));
    std::vector<int32_t> px;
    for (int32_t i = 0; i < 35; ++i) px.insert(px.end(), {0, 0, 255});
    red.write(px);
    ASSERT_EQ(GaussianFilterBitmap(red.get(), 5, 2, 1), 1);
    EXPECT_EQ(red.read(), px);
    /* Gray and 16-bit data ignore the luminance bit. */
    for (zt::Format f : {Fmt(8, 2), Fmt(48, 1)}) {
        zt::Bitmap a(11, 7, f), b(11, 7, f);
        a.randomize(9);
        b.randomize(9);
        ASSERT_EQ(GaussianFilterBitmap(a.get(), 5, 2, 1), 1);
        ASSERT_EQ(GaussianFilterBitmap(b.get(), 5, 1, 1), 1);
        EXPECT_EQ(a.read(), b.read());
    }
}

TEST(Gaussian, FiltersTheVisibleImageOfAnyOrientation) {
    zt::Bitmap plain(14, 9, Fmt(8, 2));
    plain.randomize(77);
    zt::Bitmap turned(1, 1, Fmt(8, 2));
    KrnFreeBitmap(turned.get());
    ASSERT_EQ(KrnChangeViewPerspective(turned.get(), plain.get(), 216, 6, 0), 1);
    ASSERT_EQ(turned->Orientation, 6);
    ASSERT_EQ(V_IntGaussianFilterBitmap(plain.get(), 5), 1);
    ASSERT_EQ(V_IntGaussianFilterBitmap(turned.get(), 5), 1);
    EXPECT_EQ(turned->Orientation, 6);
    ASSERT_EQ(KrnChangeViewPerspective(nullptr, turned.get(), 216, 1, 0), 1);
    EXPECT_EQ(turned.read(), plain.read());
}

TEST(Gaussian, RefusedArgumentsLeaveTheBitmapUntouched) {
    zt::Bitmap b(6, 5, Fmt(12, 2));
    b.randomize(3);
    const std::vector<int32_t> before = b.read();
    EXPECT_EQ(V_IntGaussianFilterBitmap(b.get(), 0), -13);
    EXPECT_EQ(V_IntGaussianFilterBitmap(b.get(), -8), -13);
    EXPECT_EQ(V_IntGaussianFilterBitmap(b.get(), 2623), -13);
    EXPECT_EQ(GaussianFilterBitmap(b.get(), 5, 0, 1), -13);
    EXPECT_EQ(GaussianFilterBitmap(b.get(), 5, 4, 1), -13);
    EXPECT_EQ(ApplyGaussianFilter(b.get(), 0, 1, 0, 100), -13);
    EXPECT_EQ(b.read(), before);
    EXPECT_EQ(b->BitsPerPixel, 12);

    EXPECT_EQ(V_IntGaussianFilterBitmap(nullptr, 1), -2);
    EXPECT_EQ(GaussianFilterBitmap(nullptr, 1, 1, 1), -2);
    EXPECT_EQ(ApplyGaussianFilter(nullptr, 1, 1, 0, 100), -2);
    zt::Format bad = Fmt(8, 2);
    bad.structSize = 200;
    zt::Bitmap wrongSize(4, 4, bad);
    EXPECT_EQ(V_IntGaussianFilterBitmap(wrongSize.get(), 1), -789);
    EXPECT_EQ(ApplyGaussianFilter(wrongSize.get(), 1, 1, 0, 100), -789);
    zt::Bitmap gray32(4, 4, Fmt(32, 2));
    EXPECT_EQ(V_IntGaussianFilterBitmap(gray32.get(), 1), -1364);
    EXPECT_EQ(ApplyGaussianFilter(gray32.get(), 1, 1, 0, 100), -1364);
    zt::Bitmap empty(4, 4, Fmt(8, 2));
    KrnFreeBitmap(empty.get());
    EXPECT_EQ(V_IntGaussianFilterBitmap(empty.get(), 1), -2);
    /* Negative radii down to -7 work like positive ones. */
    EXPECT_EQ(V_IntGaussianFilterBitmap(b.get(), -7), 1);
}

/* Refusals that come from the turn or the progress of the second pass are
   made before the first pass: nothing is filtered, widened or relabelled. */
TEST(Gaussian, RefusedBeforeTheFirstPass) {
    for (const zt::Format &f : {Fmt(8, 2), Fmt(12, 2), Fmt(24, 1)}) {
        SCOPED_TRACE(f.bits);
        zt::Bitmap b(7, 5, f);
        b.randomize(12);
        const std::vector<uint8_t> before = b.raw();
        for (int32_t orientation : {0, 9, -1}) {
            b->Orientation = orientation;
            EXPECT_EQ(V_IntGaussianFilterBitmap(b.get(), 5), -13) << orientation;
            EXPECT_EQ(b->Orientation, orientation);
            b->Orientation = 1;
            EXPECT_EQ(b.raw(), before) << orientation;
        }
        for (int32_t stages : {101, 1000, INT32_MAX}) {
            EXPECT_EQ(GaussianFilterBitmap(b.get(), 5, 1, stages), -13) << stages;
            EXPECT_EQ(b->BitsPerPixel, f.bits);
            EXPECT_EQ(b.raw(), before) << stages;
        }
        /* 100 stages still leave the second pass a range (1 ... 1). */
        EXPECT_EQ(GaussianFilterBitmap(b.get(), 5, 1, 100), 1);
    }
}

TEST(Gaussian, FaultsAndCancellationLeaveTheBitmapWhole) {
    zt::Bitmap b;
    auto setup = [&] {
        b = zt::Bitmap(16, 10, Fmt(12, 2));
        b.randomize(4);
        b.setRegionRect(2, 1, 13, 9);
        zt::Bitmap turned(1, 1, Fmt(12, 2));
        KrnFreeBitmap(turned.get());
        KrnChangeViewPerspective(turned.get(), b.get(), 216, 3, 0);
        b = std::move(turned);
    };
    auto whole = [&] {
        EXPECT_EQ(b->BitsPerPixel, 12);
        EXPECT_EQ(b->Width, 16);
        EXPECT_EQ(b->Height, 10);
        EXPECT_EQ(b->Orientation, 3);
        EXPECT_TRUE(DisBitmapHasRgn(b.get()));
    };
    zt::LeakCheck leaks;
    int32_t points = zt::SweepAllocations(
        setup, [&] { return V_IntGaussianFilterBitmap(b.get(), 5); },
        [&](int32_t r, int32_t k) {
            SCOPED_TRACE(k);
            EXPECT_EQ(r, -1);
            whole();
        });
    EXPECT_GT(points, 5);
    for (int32_t k = 1; k <= 4; ++k) {
        SCOPED_TRACE(k);
        setup();
        zt::StatusRecorder status(k, 0);
        /* The callback sees pass 1 (0 ... 50) and pass 2 (51 ... 100). */
        EXPECT_EQ(V_IntGaussianFilterBitmap(b.get(), 5), 0);
        EXPECT_FALSE(status.callsAfterCancel());
        whole();
    }
    b = zt::Bitmap();
    EXPECT_NO_LEAKS(leaks);
}

TEST(Gaussian, ReportsProgressOverBothPasses) {
    zt::Bitmap b(8, 50, Fmt(8, 2));
    zt::StatusRecorder status;
    ASSERT_EQ(V_IntGaussianFilterBitmap(b.get(), 1), 1);
    ASSERT_FALSE(status.percents().empty());
    EXPECT_TRUE(status.monotonicInRange());
    EXPECT_EQ(status.percents().front(), 0);
    EXPECT_EQ(status.percents().back(), 100);
}

/* Padded rows of a widened or turned bitmap with a region keep their layout:
   BytesPerLine, KrnDataSize and every byte after the pixels come back, and
   the result is that of the unpadded bitmap. A 12-bit bitmap labelled with another colour
   order is gray data (its only layout) and keeps its label and lookup table. */
TEST(Gaussian, PaddedRowsAndLabelsSurvive) {
    const struct {
        int32_t w, h, bits, orientation, guard, order;
        bool lut;
    } cases[] = {
        {1, 1, 12, 1, 0, 2, false}, {7, 5, 12, 1, 5, 2, false}, {6, 9, 12, 8, 3, 2, false},
        {5, 4, 8, 8, 2, 2, false},  {2, 14, 12, 8, 7, 5, true}, {16, 4, 12, 3, 3, 2, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.bits << " bits, orientation "
                                          << c.orientation << ", " << c.guard << " guard bytes, order " << c.order);
        zt::Format f = Fmt(c.bits, 2);
        f.orientation = c.orientation;
        zt::Bitmap plain(c.w, c.h, f);
        f.guardBytes = c.guard;
        zt::Bitmap b(c.w, c.h, f);
        plain.randomize(31);
        b.randomize(31);
        /* With a region the turn keeps it for the way back as well. */
        plain.setRegionRect(0, 0, c.w, c.h);
        b.setRegionRect(0, 0, c.w, c.h);
        uint32_t *lut = nullptr;
        if (c.lut) {
            lut = static_cast<uint32_t *>(KrnAllocZeroed(16, 4, __LINE__, "test"));
            ASSERT_NE(lut, nullptr);
            b->LUT = lut;
            b->LUTLength = 16;
            b->Flags |= ZZV_FLAG_USE_LUT;
        }
        b->ColorOrder = c.order;
        const int32_t line = b->BytesPerLine;
        const uint32_t size = b->KrnDataSize;
        zt::LeakCheck leaks;
        ASSERT_EQ(V_IntGaussianFilterBitmap(b.get(), 3), 1);
        ASSERT_EQ(V_IntGaussianFilterBitmap(plain.get(), 3), 1);
        EXPECT_EQ(b->BytesPerLine, line);
        EXPECT_EQ(b->KrnDataSize, size);
        EXPECT_EQ(b->ColorOrder, c.order);
        EXPECT_EQ(b->BitsPerPixel, c.bits);
        EXPECT_EQ(b->LUT, lut);
        EXPECT_TRUE(b.guardsIntact());
        b->ColorOrder = 2;
        EXPECT_EQ(b.read(), plain.read());
        EXPECT_NO_LEAKS(leaks);
    }
}

}  // namespace

/* A partially significant 12-bit bitmap comes back with its range, depth and
   the stored bits outside the range as they were. */
TEST(Gaussian, TwelveBitRangeAndOutsideBitsSurvive) {
    zt::Format f;
    f.bits = 12;
    f.lowBit = 2;
    f.highBit = 9;
    zt::Bitmap b(11, 9, f);
    zt::Rng rng(17);
    std::vector<int32_t> samples(11 * 9);
    for (int32_t &v : samples) v = rng.range(0, 4095);
    b.write(samples);
    const std::vector<int32_t> before = b.read();
    ASSERT_EQ(before, samples);
    ASSERT_EQ(V_IntGaussianFilterBitmap(b.get(), 4), 1);
    EXPECT_EQ(b->BitsPerPixel, 12);
    EXPECT_EQ(b->LowBit, 2);
    EXPECT_EQ(b->HighBit, 9);
    const std::vector<int32_t> after = b.read();
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i] & 0xC03, before[i] & 0xC03) << i;
}
