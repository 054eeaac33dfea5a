/* Reliability sweeps over every exported worker: each allocation failed in
   turn and each progress report cancelled in turn, on several bitmap
   shapes. A new worker joins the sweeps with one line in Cases(). */
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zzv_test.h"

#include "zuzivozod/color.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/window_effects.h"

namespace sweep {

struct Case {
    const char *name;
    zt::Format format;
    int32_t (*call)(BitmapHandle *bitmap);
    /* What a failed allocation returns (-1 for nearly every export). */
    int32_t allocationFailure = -1;
};

zt::Format Gray8() { return zt::Format{}; }
zt::Format Gray12() {
    zt::Format f;
    f.bits = 12;
    return f;
}
zt::Format Gray16() {
    zt::Format f;
    f.bits = 16;
    f.lowBit = 2;
    f.highBit = 13;
    return f;
}
zt::Format Signed12() {
    zt::Format f = Gray12();
    f.isSigned = true;
    return f;
}
zt::Format Bgr24() {
    zt::Format f;
    f.bits = 24;
    f.order = 1;
    return f;
}
zt::Format Bgr48() {
    zt::Format f;
    f.bits = 48;
    f.order = 1;
    return f;
}
zt::Format Palette8() {
    zt::Format f;
    f.bits = 8;
    f.order = 1;
    for (int i = 0; i < 256; ++i)
        f.palette.push_back(RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
    return f;
}

namespace {

int32_t Histogram(BitmapHandle *b) {
    std::vector<uint64_t> bins(65536);
    return V_IntGetBitmapHistogram(b, bins.data(), 65536, 0, 0, 100);
}
int32_t MinMax(BitmapHandle *b) {
    int32_t lo, hi;
    return V_IntGetMinMaxVal(b, &lo, &hi);
}
int32_t Remap(BitmapHandle *b) {
    uint32_t *table = nullptr;
    uint32_t length = 0;
    int32_t r = AllocRemapTable(b, &table, &length);
    if (r != 1) return r;
    for (uint32_t i = 0; i < length; ++i) table[i] = length - 1 - i;
    r = V_IntRemapBitmapIntensity(b, table, length, 0, 0, 100);
    KrnFree(table, __LINE__, "sweep");
    return r;
}
int32_t CombineSelf(BitmapHandle *b) {
    // The bitmap combined with itself (shared pixel data: a private copy).
    return V_IntCombineBitmap(b, 0, 0, b->Width, b->Height, b, 0, 0, 0xC00);
}
int32_t UserFilter(BitmapHandle *b) {
    const int32_t k[] = {36, 3, 2, 1, 0, 7, 2, 0, 1, 2, 1, 0, 3, 0};
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
}
int32_t UserFilterMax(BitmapHandle *b) {
    const int32_t k[] = {36, 2, 2, 0, 1, 100, 0, 1, 100, 90, 80, 100};
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
}

}  // namespace

std::vector<Case> Cases() {
    auto avg = [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 5); };
    auto mx = [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 4); };
    auto mn = [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 3); };
    auto gauss = [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 3); };
    auto unsharp = [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 150, 3, 2, 1, 1); };
    auto unsharpAvg = [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 80, 3, 0, 1, 0); };
    auto toUnsigned = [](BitmapHandle *b) { return V_IntConvertBitmapSignedToUnsigned(b, 0, 1); };
    return {
        {"average gray8", Gray8(), avg},
        {"average gray16", Gray16(), avg},
        {"average signed12", Signed12(), avg},
        {"average bgr24", Bgr24(), avg},
        {"average bgr48", Bgr48(), avg},
        {"maximum gray8", Gray8(), mx},
        {"maximum gray12", Gray12(), mx},
        {"maximum bgr24", Bgr24(), mx},
        {"minimum gray16", Gray16(), mn},
        {"minimum signed12", Signed12(), mn},
        {"gaussian gray8", Gray8(), gauss},
        {"gaussian bgr24", Bgr24(), gauss},
        {"gaussian gray16", Gray16(), gauss},
        {"unsharp gray8", Gray8(), unsharp},
        {"unsharp bgr24 average", Bgr24(), unsharpAvg},
        {"invert gray8", Gray8(), [](BitmapHandle *b) { return V_IntInvertBitmap(b); }},
        {"invert gray16", Gray16(), [](BitmapHandle *b) { return V_IntInvertBitmap(b); }},
        {"invert palette8", Palette8(), [](BitmapHandle *b) { return V_IntInvertBitmap(b); }},
        {"intensity bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, -300); }},
        {"intensity gray12", Gray12(), [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, 250); }},
        {"multiply bgr48", Bgr48(), [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 180); }},
        {"multiply signed12", Signed12(), [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 60); }},
        {"histogram gray8", Gray8(), Histogram},
        {"histogram bgr24", Bgr24(), Histogram},
        {"minmax gray12", Gray12(), MinMax},
        {"remap gray8", Gray8(), Remap},
        {"remap gray16", Gray16(), Remap},
        {"remap bgr24", Bgr24(), Remap},
        {"combine gray8", Gray8(), CombineSelf},
        {"combine bgr24", Bgr24(), CombineSelf},
        {"signed to unsigned", Signed12(), toUnsigned},
        {"user filter gray8", Gray8(), UserFilter},
        {"user filter bgr48 maximum", Bgr48(), UserFilterMax},
        {"motion blur gray8 axis", Gray8(), [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 9000, 1); }},
        {"motion blur bgr24 line", Bgr24(), [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 6, 3000, 0); }},
        {"adaptive contrast gray16", Gray16(), [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 5, 200, 1); }},
        {"adaptive contrast signed12", Signed12(), [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 4, 150, 2); }},
        {"edge effect bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 0); }},
        {"edge detector gray8 both", Gray8(), [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 20, 259); }},
        {"edge detector gray12 mask", Gray12(), [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 100, 1027); }},
        {"dry bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntDryBitmap(b, 4, 0, 100); }},
        {"dry signed12", Signed12(), [](BitmapHandle *b) { return V_IntDryBitmap(b, 3, 0, 100); }},
    };
}

}  // namespace sweep

namespace {

using sweep::Case;

struct Shape {
    const char *name;
    int32_t width, height;
    bool region;
};
const Shape kShapes[] = {{"1x1", 1, 1, false}, {"13x7 padded", 13, 7, false}, {"24x18 region", 24, 18, true}};

zt::Bitmap Make(const Case &c, const Shape &s) {
    zt::Bitmap b(s.width, s.height, c.format);
    b.randomize(7u + static_cast<uint32_t>(s.width));
    if (s.region) b.setRegionEllipse(3, 2, s.width - 2, s.height - 1);
    return b;
}

/* What a failed or cancelled call must leave as it was. */
struct State {
    std::vector<uint8_t> region;
    int32_t orientation, lowBit, highBit;
    uint32_t signedFlag;
    StatusCallback callback;
    void *user;

    static State Of(const zt::Bitmap &b) {
        State s;
        s.region = b.regionMask();
        s.orientation = b->Orientation;
        s.lowBit = b->LowBit;
        s.highBit = b->HighBit == -1 ? b->BitsPerPixel - 1 : b->HighBit;
        s.signedFlag = b->Flags & ZZV_FLAG_SIGNED;
        s.callback = KrnGetStatusCallback(&s.user);
        return s;
    }
};

void ExpectSame(const State &before, const zt::Bitmap &b, const std::string &where) {
    State now = State::Of(b);
    EXPECT_EQ(before.region, now.region) << where << ": region";
    EXPECT_EQ(before.orientation, now.orientation) << where << ": orientation";
    EXPECT_EQ(before.lowBit, now.lowBit) << where << ": LowBit";
    EXPECT_EQ(before.highBit, now.highBit) << where << ": HighBit";
    EXPECT_EQ(before.signedFlag, now.signedFlag) << where << ": signedness";
    EXPECT_EQ(reinterpret_cast<void *>(before.callback), reinterpret_cast<void *>(now.callback)) << where << ": callback";
    EXPECT_EQ(before.user, now.user) << where << ": callback data";
}

/* Once with a status callback installed, so that progress paths run too,
   and once without one (workers may take other paths when nobody watches). */
TEST(Reliability, EveryAllocationFailureIsReportedAndCleanedUp) {
    int32_t points = 0;
    for (const Case &c : sweep::Cases()) {
        for (const Shape &s : kShapes) {
            for (bool watched : {true, false}) {
                const std::string where = std::string(c.name) + " " + s.name + (watched ? "" : " unwatched");
                std::unique_ptr<zt::StatusRecorder> quiet;
                if (watched) quiet.reset(new zt::StatusRecorder);
                int32_t k = 1;
                for (; k < 2000; ++k) {
                    zt::Bitmap b = Make(c, s);
                    const State before = State::Of(b);
                    const std::vector<uint8_t> pixels = b.raw();
                    zt::LeakCheck leaks;
                    int32_t result, attempted;
                    {
                        zt::FailAllocation fail(k);
                        result = c.call(b.get());
                        attempted = fail.attempted();
                    }
                    if (attempted < k) {
                        EXPECT_EQ(result, 1) << where << ": the untouched run";
                        break;
                    }
                    const std::string at = where + " allocation " + std::to_string(k);
                    EXPECT_EQ(result, c.allocationFailure) << at;
                    EXPECT_EQ(leaks.leakedBlocks(), 0) << at << "\n" << leaks.listing();
                    EXPECT_EQ(leaks.leakedObjects(), 0) << at;
                    ExpectSame(before, b, at);
                    EXPECT_TRUE(b.guardsIntact()) << at;
                    if (::testing::Test::HasFailure()) return;
                }
                points += k - 1;
            }
        }
    }
    std::printf("allocation points exercised: %d\n", points);
    EXPECT_GT(points, 0);
}

/* Padded rows in any view perspective: every worker gives its bitmap back
   with BytesPerLine, KrnDataSize and the bytes after each row as they were
   (workers turn bitmaps to the top-left view and widen 12-bit data), and a
   separate combine source keeps its layout and pixels. */
TEST(Reliability, RowLayoutSurvivesEveryWorker) {
    for (const Case &c : sweep::Cases()) {
        for (int32_t orientation : {1, 2, 8}) {
            const std::string where = std::string(c.name) + " orientation " + std::to_string(orientation);
            zt::Format f = c.format;
            f.orientation = orientation;
            f.guardBytes = 3;
            zt::Bitmap b(9, 5, f);
            b.randomize(11);
            const int32_t line = b->BytesPerLine;
            const uint32_t size = b->KrnDataSize;
            zt::LeakCheck leaks;
            EXPECT_EQ(c.call(b.get()), 1) << where;
            EXPECT_EQ(b->BytesPerLine, line) << where;
            EXPECT_EQ(b->KrnDataSize, size) << where;
            EXPECT_TRUE(b.guardsIntact()) << where;
            EXPECT_EQ(leaks.leakedBlocks(), 0) << where << "\n" << leaks.listing();
        }
    }
    for (bool noInc : {false, true}) {
        for (int32_t orientation : {1, 2, 8}) {
            const std::string where = std::string(noInc ? "NoInc" : "combine") + " source orientation " +
                                      std::to_string(orientation);
            zt::Format f = sweep::Gray8();
            f.guardBytes = 2;
            zt::Bitmap dst(9, 5, f);
            f.orientation = orientation;
            f.guardBytes = 5;
            zt::Bitmap src(9, 5, f);
            dst.randomize(12);
            src.randomize(13);
            const std::vector<uint8_t> raw = src.raw();
            const int32_t line = src->BytesPerLine;
            zt::LeakCheck leaks;
            const int32_t r = noInc ? V_IntCombineBitmapNoInc(dst.get(), 0, 0, 9, 5, src.get(), 0, 0, 0xC00)
                                    : V_IntCombineBitmap(dst.get(), 0, 0, 9, 5, src.get(), 0, 0, 0xC00);
            EXPECT_EQ(r, 1) << where;
            EXPECT_EQ(src->BytesPerLine, line) << where;
            EXPECT_EQ(src.raw(), raw) << where;
            EXPECT_EQ(src->Orientation, orientation) << where;
            EXPECT_TRUE(dst.guardsIntact()) << where;
            EXPECT_EQ(leaks.leakedBlocks(), 0) << where << "\n" << leaks.listing();
        }
    }
}

TEST(Reliability, EveryProgressReportCanCancel) {
    int32_t reports = 0;
    for (const Case &c : sweep::Cases()) {
        for (const Shape &s : kShapes) {
            const std::string where = std::string(c.name) + " " + s.name;
            int32_t total;
            {
                zt::Bitmap b = Make(c, s);
                zt::StatusRecorder all;
                ASSERT_EQ(c.call(b.get()), 1) << where;
                EXPECT_TRUE(all.monotonicInRange()) << where;
                total = all.calls();
            }
            for (int32_t value : {0, -7}) {
                for (int32_t k = 1; k <= total; ++k) {
                    zt::Bitmap b = Make(c, s);
                    zt::LeakCheck leaks;
                    zt::StatusRecorder cancel(k, value);
                    const State before = State::Of(b);
                    const int32_t result = c.call(b.get());
                    const bool after = cancel.callsAfterCancel();
                    const bool monotonic = cancel.monotonicInRange();
                    const std::string at = where + " cancel " + std::to_string(value) + " at report " + std::to_string(k);
                    EXPECT_EQ(result, value) << at;
                    EXPECT_FALSE(after) << at << ": callback called after the cancel";
                    EXPECT_TRUE(monotonic) << at;
                    EXPECT_EQ(leaks.leakedBlocks(), 0) << at << "\n" << leaks.listing();
                    EXPECT_EQ(leaks.leakedObjects(), 0) << at;
                    ExpectSame(before, b, at);
                    if (::testing::Test::HasFailure()) return;
                }
            }
            reports += total;
        }
    }
    std::printf("progress reports cancelled: %d\n", reports);
    EXPECT_GT(reports, 0);
}

}  // namespace
