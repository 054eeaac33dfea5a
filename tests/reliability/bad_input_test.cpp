/* Bad-input matrix: every exported worker given null pointers, wrong
   structure sizes, unallocated or unsupported bitmaps, parameters just
   outside their ends and descriptors whose geometry does not match their
   pixels. Each returns its documented code and changes nothing. */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "zuzivozod/combine.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/window_effects.h"
#include "zzv_test.h"

namespace {

struct Export {
    const char *name;
    int32_t (*call)(BitmapHandle *bitmap);
    int32_t nullCode;      /* null descriptor */
    int32_t noPixelsCode;  /* Flags 0x1 clear */
    int32_t olderLayoutCode = 1; /* a 176-byte descriptor */
};

int32_t Histogram(BitmapHandle *b) {
    std::vector<uint64_t> bins(65536);
    return V_IntGetBitmapHistogram(b, bins.data(), 65536, 0, 0, 100);
}
int32_t MinMax(BitmapHandle *b) {
    int32_t lo, hi;
    return V_IntGetMinMaxVal(b, &lo, &hi);
}
const int32_t kUserKernel[] = {36, 3, 3, 1, 1, 9, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1};
int32_t UserFilter(BitmapHandle *b) {
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(kUserKernel));
}
int32_t Remap(BitmapHandle *b) {
    std::vector<uint32_t> table(65536);
    for (uint32_t i = 0; i < table.size(); ++i) table[i] = i & 0xFF;
    return V_IntRemapBitmapIntensity(b, table.data(), 256, 0, 0, 100);
}

const Export kExports[] = {
    {"average", [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 3); }, -2, -2},
    {"maximum", [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 3); }, -2, -2},
    {"minimum", [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 3); }, -2, -2},
    {"gaussian", [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 2); }, -2, -2},
    {"unsharp", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 1, 1); }, -2, -2},
    {"histogram", Histogram, -2, -2},
    {"minmax", MinMax, -2, -2},
    {"remap", Remap, -2, -2},
    {"invert", [](BitmapHandle *b) { return V_IntInvertBitmap(b); }, -2, -2},
    {"intensity", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, 100); }, -2, -2},
    {"multiply", [](BitmapHandle *b) { return V_IntMultiplyBitmap(b, 150); }, -2, -2},
    {"combine", [](BitmapHandle *b) { return V_IntCombineBitmap(b, 0, 0, 4, 4, b, 0, 0, 0x300); }, -814, -144},
    {"user filter", UserFilter, -2, -2, -789},
    {"motion blur", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 3000, 0); }, -2, -2},
    {"motion blur axis", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 9000, 1); }, -2, -2},
    {"adaptive contrast", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 3, 200, 1); }, -2, -2},
    {"edge effect", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 1); }, -2, -2},
    {"edge detector", [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 10, 259); }, -2, -2},
    {"dry", [](BitmapHandle *b) { return V_IntDryBitmap(b, 3, 0, 100); }, -2, -2},
};

zt::Format Gray8() { return zt::Format{}; }

struct Snapshot {
    std::vector<uint8_t> raw, region;
    static Snapshot Of(const zt::Bitmap &b) { return {b.raw(), b.regionMask()}; }
    bool operator==(const Snapshot &o) const { return raw == o.raw && region == o.region; }
};

TEST(BadInput, NullDescriptor) {
    for (const Export &e : kExports) {
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(nullptr), e.nullCode) << e.name;
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(BadInput, StructureSizes) {
    for (uint32_t size : {0u, 1u, 175u, 177u, 215u, 217u, 0xFFFFFFFFu}) {
        for (const Export &e : kExports) {
            zt::Bitmap b(8, 6, Gray8());
            b.randomize(3);
            const Snapshot before = Snapshot::Of(b);
            b->StructSize = size;
            zt::LeakCheck leaks;
            EXPECT_EQ(e.call(b.get()), -789) << e.name << " StructSize " << size;
            b->StructSize = 216;
            EXPECT_NO_LEAKS(leaks);
            EXPECT_TRUE(Snapshot::Of(b) == before) << e.name;
        }
    }
}

TEST(BadInput, OlderLayoutIsAccepted) {
    for (const Export &e : kExports) {
        zt::Format f = Gray8();
        f.structSize = 176;
        zt::Bitmap b(8, 6, f);
        b.randomize(4);
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(b.get()), e.olderLayoutCode) << e.name;
        EXPECT_NO_LEAKS(leaks);
    }
}

TEST(BadInput, UnallocatedPixels) {
    for (const Export &e : kExports) {
        zt::Bitmap b(8, 6, Gray8());
        b.randomize(5);
        const Snapshot before = Snapshot::Of(b);
        b->Flags &= ~ZZV_FLAG_ALLOCATED;
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(b.get()), e.noPixelsCode) << e.name;
        b->Flags |= ZZV_FLAG_ALLOCATED;
        EXPECT_NO_LEAKS(leaks);
        EXPECT_TRUE(Snapshot::Of(b) == before) << e.name;
    }
}

TEST(BadInput, GrayThirtyTwoBits) {
    for (const Export &e : kExports) {
        if (std::string(e.name) == "combine" || std::string(e.name) == "histogram" || std::string(e.name) == "remap" ||
            std::string(e.name) == "minmax")
            continue;  // these answer 32-bit data by their own rules
        zt::Format f;
        f.bits = 32;
        f.order = 1;
        zt::Bitmap b(5, 4, f);
        b.randomize(6);
        b->ColorOrder = ZZV_ORDER_GRAY;
        const Snapshot before = Snapshot::Of(b);
        zt::LeakCheck leaks;
        EXPECT_EQ(e.call(b.get()), -1364) << e.name;
        b->ColorOrder = 1;
        EXPECT_NO_LEAKS(leaks);
        EXPECT_TRUE(Snapshot::Of(b) == before) << e.name;
    }
}

/* Geometry that does not match the pixel storage: refused before any row is
   touched, never read or written past the pixels. */
TEST(BadInput, DescriptorGeometryBeyondItsPixels) {
    struct Lie {
        const char *what;
        void (*apply)(BitmapHandle *);
    };
    const Lie lies[] = {
        {"huge width", [](BitmapHandle *b) { b->Width = 0x7FFFFFF0; }},
        {"huge height", [](BitmapHandle *b) { b->Height = 0x40000000; }},
        {"width x height overflows", [](BitmapHandle *b) { b->Width = b->Height = 0x10001; }},
        {"negative width", [](BitmapHandle *b) { b->Width = -5; }},
        {"short rows", [](BitmapHandle *b) { b->BytesPerLine = 1; }},
        {"negative BytesPerLine", [](BitmapHandle *b) { b->BytesPerLine = -64; }},
        {"unsupported depth", [](BitmapHandle *b) { b->BitsPerPixel = 3; }},
        {"depth beyond storage", [](BitmapHandle *b) { b->BitsPerPixel = 64; }},
        {"most negative depth", [](BitmapHandle *b) { b->BitsPerPixel = INT32_MIN; }},
    };
    for (const Lie &lie : lies) {
        for (const Export &e : kExports) {
            zt::Format f = Gray8();
            f.guardBytes = 8;
            zt::Bitmap b(9, 7, f);
            b.randomize(8);
            const Snapshot before = Snapshot::Of(b);
            const BitmapHandle saved = *b.get();
            lie.apply(b.get());
            zt::LeakCheck leaks;
            SCOPED_TRACE(std::string(e.name) + ": " + lie.what);
            const int32_t r = e.call(b.get());
            const BitmapHandle after = *b.get();
            // Put the true geometry back before looking at the pixels.
            b->Width = saved.Width;
            b->Height = saved.Height;
            b->BytesPerLine = saved.BytesPerLine;
            b->BitsPerPixel = saved.BitsPerPixel;
            EXPECT_LT(r, 0) << e.name << ": " << lie.what;
            EXPECT_NO_LEAKS(leaks);
            EXPECT_TRUE(Snapshot::Of(b) == before) << e.name << ": " << lie.what;
            EXPECT_TRUE(b.guardsIntact()) << e.name << ": " << lie.what;
            /* The rest of the descriptor as it was: HighBit -1 is not
               resolved against a depth that was refused. */
            EXPECT_EQ(after.HighBit, saved.HighBit) << e.name << ": " << lie.what;
            EXPECT_EQ(after.LowBit, saved.LowBit) << e.name << ": " << lie.what;
            EXPECT_EQ(after.Orientation, saved.Orientation) << e.name << ": " << lie.what;
            EXPECT_EQ(after.Flags, saved.Flags) << e.name << ": " << lie.what;
        }
    }
}

/* An orientation outside 1 ... 8: a worker that must turn the bitmap refuses
   it untouched; none leaves the field or, when refusing, the pixels changed. */
TEST(BadInput, UnknownOrientations) {
    for (int32_t orientation : {0, 9, -1, INT32_MIN}) {
        for (const Export &e : kExports) {
            zt::Bitmap b(8, 6, Gray8());
            b.randomize(10);
            const Snapshot before = Snapshot::Of(b);
            b->Orientation = orientation;
            zt::LeakCheck leaks;
            const int32_t r = e.call(b.get());
            EXPECT_EQ(b->Orientation, orientation) << e.name << " " << orientation;
            b->Orientation = 1;
            EXPECT_NO_LEAKS(leaks);
            if (std::string(e.name) == "gaussian" || std::string(e.name) == "unsharp")
                EXPECT_EQ(r, -13) << e.name << " " << orientation;
            if (r != 1) EXPECT_TRUE(Snapshot::Of(b) == before) << e.name << " " << orientation << ": " << r;
        }
    }
}

/* Width/Height relabelled smaller than the region the bitmap holds: a
   region taken off and put back, or rebuilt in another orientation, would
   be clipped away; the call is refused instead and the region stays. */
TEST(BadInput, RegionBeyondTheClaimedGeometryStays) {
    struct Case {
        const char *name;
        int32_t orientation; /* claimed */
        bool isSigned;
        int32_t (*call)(BitmapHandle *);
    } cases[] = {
        {"signed to unsigned", 1, true, [](BitmapHandle *b) { return V_IntConvertBitmapSignedToUnsigned(b, 0, 0); }},
        {"maximum on signed", 1, true, [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 3); }},
        {"gaussian turned", 8, false, [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 2); }},
        {"unsharp turned", 8, false, [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 1, 1); }},
        {"combine onto itself", 1, false,
         [](BitmapHandle *b) { return V_IntCombineBitmap(b, 0, 0, 2, 2, b, 0, 0, 0x320); }},
        {"combine without progress", 1, false,
         [](BitmapHandle *b) { return V_IntCombineBitmapNoInc(b, 0, 0, 2, 2, b, 0, 0, 0x320); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        zt::Format f = Gray8();
        f.bits = 16;
        f.isSigned = c.isSigned;
        zt::Bitmap b(10, 6, f);
        b.randomize(3);
        b.setRegionRect(5, 2, 9, 5);
        const std::vector<uint8_t> mask = b.regionMask();
        const BitmapHandle saved = *b.get();
        b->Width = 2;
        b->Height = 2;
        b->Orientation = c.orientation;
        zt::LeakCheck leaks;
        EXPECT_NE(c.call(b.get()), 1);
        EXPECT_NO_LEAKS(leaks);
        b->Width = saved.Width;
        b->Height = saved.Height;
        b->Orientation = saved.Orientation;
        EXPECT_EQ(b.regionMask(), mask);
        EXPECT_EQ(b->Flags & ZZV_FLAG_SIGNED, saved.Flags & ZZV_FLAG_SIGNED);
    }
}

TEST(BadInput, ParametersJustOutsideTheirEnds) {
    struct Param {
        const char *what;
        int32_t (*call)(BitmapHandle *);
        int32_t expected;
    };
    const Param params[] = {
        {"average N 0", [](BitmapHandle *b) { return V_IntAverageFilterBitmap(b, 0); }, -13},
        {"maximum N 0", [](BitmapHandle *b) { return V_IntMaxFilterBitmap(b, 0); }, -13},
        {"minimum N 0", [](BitmapHandle *b) { return V_IntMinFilterBitmap(b, 0); }, -13},
        {"gaussian radius 0", [](BitmapHandle *b) { return V_IntGaussianFilterBitmap(b, 0); }, -13},
        {"unsharp radius 0", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 0, 0, 1, 1); }, -13},
        {"unsharp amount -1", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, -1, 2, 0, 1, 1); }, -13},
        {"unsharp colour mode 0", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 0, 1); }, -13},
        {"unsharp colour mode 3", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 0, 3, 1); }, -13},
        {"unsharp threshold -1", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, -1, 1, 1); }, -13},
        {"unsharp threshold 256", [](BitmapHandle *b) { return V_IntUnsharpMaskBitmap(b, 100, 2, 256, 1, 1); }, -13},
        {"intensity change 1001", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, 1001); }, -13},
        {"intensity change -1001", [](BitmapHandle *b) { return V_IntChangeBitmapIntensity(b, -1001); }, -13},
        {"histogram count 0", [](BitmapHandle *b) {
             uint64_t bins[256];
             return V_IntGetBitmapHistogram(b, bins, 0, 0, 0, 100);
         }, -13},
        {"histogram null array", [](BitmapHandle *b) { return V_IntGetBitmapHistogram(b, nullptr, 256, 0, 0, 100); }, -13},
        {"remap null table", [](BitmapHandle *b) { return V_IntRemapBitmapIntensity(b, nullptr, 256, 0, 0, 100); }, -13},
        {"combine channel 4", [](BitmapHandle *b) {
             return V_IntCombineBitmap(b, 0, 0, 4, 4, b, 0, 0, 0x300 | (4u << 16));
         }, -13},
        {"user filter null kernel", [](BitmapHandle *b) { return V_IntUserFilterBitmap(b, nullptr); }, -814},
        {"user filter size 35", [](BitmapHandle *b) {
             int32_t k[sizeof kUserKernel / 4];
             memcpy(k, kUserKernel, sizeof k);
             k[0] = 35;
             return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
         }, -789},
        {"user filter divisor 0", [](BitmapHandle *b) {
             int32_t k[sizeof kUserKernel / 4];
             memcpy(k, kUserKernel, sizeof k);
             k[5] = 0;
             return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
         }, -13},
        {"user filter 65536 x 65536 cells", [](BitmapHandle *b) {
             int32_t k[sizeof kUserKernel / 4];
             memcpy(k, kUserKernel, sizeof k);
             k[1] = k[2] = 65536;
             return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
         }, -13},
        {"motion blur angle 36001", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 36001, 0); }, -13},
        {"motion blur dimension 2^31 + 1", [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 0x80000001u, 0, 1); }, -13},
        {"adaptive contrast N 0", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 0, 200, 1); }, -13},
        {"adaptive contrast N 65536", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 1u << 25, 200, 1); }, -13},
        {"adaptive contrast amount 99", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 3, 99, 1); }, -13},
        {"adaptive contrast type 3", [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 3, 200, 3); }, -13},
        {"edge effect level 0", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 0, 10, 0); }, -13},
        {"edge effect level 101", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 101, 10, 0); }, -13},
        {"edge effect type 2", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 2); }, -13},
        {"edge effect threshold 256", [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 256, 0); }, -13},
        {"edge detector code 260", [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 10, 260); }, -13},
        {"edge detector threshold 256", [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 256, 257); }, -11},
        {"dry N 0", [](BitmapHandle *b) { return V_IntDryBitmap(b, 0, 0, 100); }, -13},
        {"dry N 2^24 + 1", [](BitmapHandle *b) { return V_IntDryBitmap(b, (1u << 24) + 1, 0, 100); }, -13},
    };
    for (const Param &p : params) {
        zt::Bitmap b(8, 6, Gray8());
        b.randomize(9);
        const Snapshot before = Snapshot::Of(b);
        zt::LeakCheck leaks;
        EXPECT_EQ(p.call(b.get()), p.expected) << p.what;
        EXPECT_NO_LEAKS(leaks);
        EXPECT_TRUE(Snapshot::Of(b) == before) << p.what;
    }
}

}  // namespace
