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
#include "zuzivozod/effects.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/objects.h"
#include "zuzivozod/points.h"
#include "zuzivozod/regions.h"
#include "zuzivozod/window_effects.h"

namespace sweep {

// One row of the sweep table. Rows are filled by position, so a row that sets a later field must
// spell out the ones before it: the skeleton gray8 row ends in -1, 24, true for allocationFailure,
// newBits and restartsProgress. The tests run a row many times on fresh bitmaps, so its call must
// not depend on an earlier run.
struct Case {
    const char *name;
    zt::Format format;
    // A plain function pointer: a lambda used here may not capture anything, so every parameter is
    // a constant inside it. The tests take 1 as success.
    int32_t (*call)(BitmapHandle *bitmap);
    /* What a failed allocation returns (-1 for nearly every export). */
    int32_t allocationFailure = -1;
    /* Non-zero: a successful call without a region gives the bitmap new
       pixels of this depth in a fresh layout (rows padded to 4 bytes), the
       dimensions kept; checked on 24 x 18 pixels, where lines are found. A
       failed call still leaves the layout as it was. */
    int32_t newBits = 0;
    /* Progress starts again at 0 for each pass of an iterating worker. */
    bool restartsProgress = false;
};

zt::Format Gray8() { return zt::Format{}; }
zt::Format Gray12() {
    zt::Format f;
    f.bits = 12;
    return f;
}
// Bits 2 to 13 give 13 - 2 + 1 = 12 significant bits that neither start at bit 0 nor reach the top
// of the word, so workers must honour the field on both sides.
zt::Format Gray16() {
    zt::Format f;
    f.bits = 16;
    f.lowBit = 2;
    f.highBit = 13;
    return f;
}
// Same depth as Gray12; the sign flag is the one difference. ExpectSame compares that flag, so a
// worker that switches signedness internally has to put it back when it fails.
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
// RGBQUAD holds blue, green, red, reserved. Entry 100 is blue 100, green 155 and red 700 mod 256 =
// 188, so the entries are real colours and their order is not one of brightness. Since blue equals
// the index, no two entries are the same.
zt::Format Palette8() {
    zt::Format f;
    f.bits = 8;
    f.order = 1;
    for (int i = 0; i < 256; ++i) f.palette.push_back(RGBQUAD{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7), 0});
    return f;
}

namespace {

// One bin for each of the 65536 values of a 16-bit sample, so the buffer is large enough for any
// depth in the table. The counts are dropped: the sweeps judge the return code, the leaks and the
// bitmap's state.
int32_t Histogram(BitmapHandle *b) {
    std::vector<uint64_t> bins(65536);
    return V_IntGetBitmapHistogram(b, bins.data(), 65536, 0, 0, 100);
}
int32_t MinMax(BitmapHandle *b) {
    int32_t lo, hi;
    return V_IntGetMinMaxVal(b, &lo, &hi);
}
// Two kernel calls in a row, so the sweep fails the allocation of the table as well as those of
// the remap itself. The wrapper owns the table from the moment AllocRemapTable returns 1 until
// KrnFree.
int32_t Remap(BitmapHandle *b) {
    uint32_t *table = nullptr;
    uint32_t length = 0;
    int32_t r = AllocRemapTable(b, &table, &length);
    // Nothing is freed on this path, so a failed AllocRemapTable that still kept a block would
    // show up in the leak count.
    if (r != 1) return r;
    // Reverses the range: with 256 entries, 0 maps to 255 and 255 to 0. A length of 0 skips the
    // loop, so length - 1 cannot wrap round.
    for (uint32_t i = 0; i < length; ++i) table[i] = length - 1 - i;
    r = V_IntRemapBitmapIntensity(b, table, length, 0, 0, 100);
    // Runs before the result is looked at, so the table is released on failure and on cancel too
    // and the leak count speaks for the worker alone.
    KrnFree(table, __LINE__, "sweep");
    return r;
}
// The size of 84 covers one size value and four groups of five, 21 values of 4 bytes. In the third
// group the third and fourth values fall from 255 to 0, while they rise in the other three, so
// both directions are run.
int32_t Levels(BitmapHandle *b) {
    const LevelSet set{84, {10, 240, 5, 250, 120}, {0, 200, 0, 255, 100}, {20, 255, 255, 0, 100}, {0, 255, 0, 255, 80}};
    return V_IntColorLevelBitmap(b, &set, ZZV_LEVEL_MASTER | ZZV_LEVEL_RED | ZZV_LEVEL_GREEN | ZZV_LEVEL_BLUE);
}
// The levels found are written to a local and dropped. StructSize has to be set after the zero
// initialisation, which would otherwise leave it 0.
int32_t AutoLevels(BitmapHandle *b) {
    LevelSet out{};
    out.StructSize = 84;
    return V_IntAutoColorLevelBitmap(b, &out, 150, 250, ZZV_AUTO_LEVEL_CHANNELS);
}
/* The shift's destination is made and freed here; its own state is the
   shift test's concern. */
int32_t Shift(BitmapHandle *b) {
    BitmapHandle d{};
    const int32_t r = V_IntShiftBitmapData(&d, b, 2, 9, 0, 8);
    // The flag decides, not r: d starts zeroed, so a call that failed before allocating leaves the
    // flag clear and nothing is freed, while a destination that does own pixels is freed whatever
    // the result was.
    if (d.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&d);
    return r;
}
int32_t CombineSelf(BitmapHandle *b) {
    // The bitmap combined with itself (shared pixel data: a private copy).
    return V_IntCombineBitmap(b, 0, 0, b->Width, b->Height, b, 0, 0, 0xC00);
}
// The kernel is laid out as raw 32-bit values: eight leading ones, then 3 x 2 = 6 coefficients
// matching the second and third values. The coefficients add up to 1 + 2 + 1 + 0 + 3 + 0 = 7, the
// sixth value. Change these numbers together.
int32_t UserFilter(BitmapHandle *b) {
    const int32_t k[] = {36, 3, 2, 1, 0, 7, 2, 0, 1, 2, 1, 0, 3, 0};
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
}
// Same layout as in UserFilter with a 2 x 2 kernel: eight leading values, then four coefficients,
// 12 values in all.
int32_t UserFilterMax(BitmapHandle *b) {
    const int32_t k[] = {36, 2, 2, 0, 1, 100, 0, 1, 100, 90, 80, 100};
    return V_IntUserFilterBitmap(b, reinterpret_cast<const UserFilterKernel *>(k));
}

// Offers four zeroed planes whatever the colour space. The loop after the call goes by the
// allocated flag of each plane, so it copes with a space that fills fewer than four and with a
// failure after some planes were made.
int32_t Separate(BitmapHandle *b, uint32_t space) {
    BitmapHandle planes[4] = {};
    BitmapHandle *p[4] = {&planes[0], &planes[1], &planes[2], &planes[3]};
    const int32_t r = V_IntColorSeparateBitmap(b, p, 216, space);
    for (BitmapHandle &plane : planes)
        if (plane.Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(&plane);
    return r;
}
// The flag word both picks the entry point and travels to it in LightFlags. The free-hand bit is
// tested first and wins over the trig bit; a word with neither goes to the linear worker. All
// three get the same curve and strengths, and members not set here are 0.
int32_t Light(BitmapHandle *b, uint32_t flags) {
    static const int32_t curve[3] = {0, 30000, 10000};
    LightParams p{};
    p.Period = 300, p.Strength1 = 60, p.Strength2 = 30, p.Strength3 = 90, p.Angle = 2500, p.Phase = 100;
    p.Curve = curve, p.CurveCount = 3, p.LightFlags = flags;
    if (flags & ZZV_LIGHT_FREEHAND) return V_FreeHandLightBitmap(b, &p);
    if (flags & ZZV_LIGHT_TRIG) return V_TrigLightBitmap(b, &p);
    return V_LinearLightBitmap(b, &p);
}
// Each of the three positions keeps lower < average < upper, for example 20 < 90 < 200 in the
// first. The same arrays serve the gray case, so only the mode varies between table rows.
int32_t LightControl(BitmapHandle *b, int32_t mode) {
    const int32_t lower[3] = {20, 30, 40}, average[3] = {90, 100, 110}, upper[3] = {200, 210, 220};
    return V_IntLightControlBitmap(b, lower, average, upper, mode);
}

}  // namespace

namespace {

/* ---- Object extraction: results live until FreeData ---- */

/* Returned when a failed call left a result in the caller's variable. */
constexpr int32_t kLiveResult = -9999;

// Clears the whole structure first, so pointers, counts and limits are null or 0 unless the caller
// sets them on the returned copy, as ExtractColours and ExtractInternal do. MinFrameSide is the
// exception and starts at -1.
ExtractObjectsOptions ExtractOptions(uint32_t flags) {
    ExtractObjectsOptions o;
    std::memset(&o, 0, sizeof o);
    o.Size = 52;
    o.Flags = flags;
    o.MinFrameSide = -1;
    return o;
}

/* Extracts, hands the result to `then` and frees it; a failure must leave
   the variable null. */
template <typename Then>
int32_t WithResult(BitmapHandle *b, const ExtractObjectsOptions &o, Then then, bool quiet = false) {
    ExtractObjectsData *root = nullptr;
    StatusCallback cb = nullptr;
    void *user = nullptr;
    // Takes the installed callback away for the extraction alone. Otherwise its reports would come
    // before those of the operation in `then`, and a second run of progress from the start would
    // break the monotonic check.
    if (quiet) KrnSwapStatusCallback(nullptr, nullptr, &cb, &user);
    int32_t r = V_IntExtractObjectsBitmap(b, &o, &root);
    // Put back before r is examined, so the callback and its data are in place again when the
    // extraction fails; ExpectSame compares both. It must also come before `then`, whose own
    // reports are the ones to be cancelled.
    if (quiet) KrnSwapStatusCallback(cb, user, nullptr, nullptr);
    // kLiveResult equals neither the expected allocation failure of -1 nor the cancel values 0 and
    // -7, so a result left behind by a failed call fails the sweep instead of passing as an
    // ordinary error.
    if (r != 1) return root ? kLiveResult : r;
    r = then(root);
    // Frees the result even when `then` failed or was cancelled; returning early would leak it and
    // blame the operation under test.
    const int32_t freed = V_IntExtractObjects_FreeData(&root);
    // The error of `then` comes first, since the sweep compares it with the expected code. After
    // that a variable not reset to null is reported, and last the code of the free itself.
    return r != 1 ? r : root ? kLiveResult : freed;
}

int32_t ExtractWith(BitmapHandle *b, uint32_t flags) {
    return WithResult(b, ExtractOptions(flags), [](ExtractObjectsData *) { return int32_t{1}; });
}

// The options only point at the local colour array. That is sound because WithResult extracts, and
// frees the result, before this function returns.
int32_t ExtractColours(BitmapHandle *b) {
    const ExtractColor colours[2] = {{12, 0x000000, 200}, {12, 0xFFFFFF, 180}};
    ExtractObjectsOptions o = ExtractOptions(ZZV_EXTRACT_COLORS | ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY);
    o.Colors = colours;
    o.ColorCount = 2;
    return WithResult(b, o, [](ExtractObjectsData *) { return int32_t{1}; });
}

int32_t ZZV_CALL AcceptAll(ExtractedObject *object, CrackPiece *) {
    object->UserData = 1;
    return 1;
}
// AcceptAll stores the plain number 1 in UserData, which owns nothing, so there is nothing to
// release here.
void ZZV_CALL ReleaseNothing(ExtractedObject *) {}

// Repeats the pattern of WithResult by hand, because this entry point takes the extended options
// with the two callbacks. The inner options are built by ExtractOptions, so the values assigned
// below replace its zeros and its MinFrameSide of -1.
int32_t ExtractInternal(BitmapHandle *b) {
    ExtractObjectsOptionsEx ex;
    std::memset(&ex, 0, sizeof ex);
    ex.Size = 76;
    ex.Options =
        ExtractOptions(ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY | ZZV_EXTRACT_MIN_SIZE | ZZV_EXTRACT_KEEP_REJECTED |
                       ZZV_EXTRACT_HOLE_FILTER | ZZV_EXTRACT_DESCENDANTS | ZZV_EXTRACT_FRAMES);
    ex.Options.MinSize = 1;
    ex.Options.HoleThreshold = 1;
    ex.Options.FillRatio = 0.5;
    ex.Options.MinFrameSide = 2;
    ex.Accept = AcceptAll;
    ex.Release = ReleaseNothing;
    ex.Perimeter1 = 2;
    ex.Countdown = 3;
    ex.Perimeter2 = 3;
    ExtractObjectsData *root = nullptr;
    const int32_t r = V_IntExtractObjectsBitmap_Internal(b, &ex, &root);
    if (r != 1) return root ? kLiveResult : r;
    return V_IntExtractObjects_FreeData(&root);
}

// Collects the objects of the first list in list order. The walk ends at Count or at a null link,
// whichever comes first, so neither is trusted alone. The pointers are borrowed from root and die
// with it in FreeData; root->First and its Objects must not be null.
std::vector<ExtractedObject *> TopObjects(ExtractObjectsData *root) {
    std::vector<ExtractedObject *> v;
    const ObjectList *l = root->First->Objects;
    ExtractedObject *o = l->First;
    for (uint32_t i = 0; i < l->Count && o; ++i, o = o->Next) v.push_back(o);
    return v;
}

const uint32_t kTraced = ZZV_EXTRACT_CONTOURS | ZZV_EXTRACT_HIERARCHY;

/* The list operations on a fresh result (made without progress where the
   operation reports its own): every allocation they make (new
   objects, child lists, the index, runs) is failed in turn too. */
int32_t AddAndMove(BitmapHandle *b) {
    // Each step runs only if the one before returned 1, because the later ones use a and c, which
    // the first two calls fill in, and even read a->Children. The first error therefore falls
    // through to the return unchanged. Objects still in the result at the end are left to the
    // FreeData call in WithResult.
    return WithResult(b, ExtractOptions(kTraced), [](ExtractObjectsData *root) {
        ObjectList *l = root->First->Objects;
        ExtractedObject t;
        std::memset(&t, 0, sizeof t);
        t.Size = 72;
        t.Rect = RECT{0, 0, 2, 2};
        ExtractedObject *a = nullptr, *c = nullptr;
        int32_t r = V_IntExtractObjects_AddObject(root, l, &t, nullptr, 0, &a);
        if (r == 1) r = V_IntExtractObjects_AddObject(root, l, &t, a, 2, &c);
        // Passes no output pointer, to run the call for a caller that does not want the new object
        // back.
        if (r == 1) r = V_IntExtractObjects_AddObject(root, l, &t, nullptr, 1, nullptr);
        if (r == 1) r = V_IntExtractObjects_MoveObject(root, a->Children, c, l, a, 3);
        if (r == 1) r = V_IntExtractObjects_MoveObject(root, a->Children2, c, l, nullptr, 1);
        if (r == 1) r = V_IntExtractObjects_RemoveObject(root, l, a);
        return r;
    });
}
int32_t Filter(BitmapHandle *b) {
    // Filters the same list twice. The second pass works on what the first one left, and is
    // skipped if the first failed so that its code is kept.
    return WithResult(b, ExtractOptions(kTraced), [](ExtractObjectsData *root) {
        FilterListOptions o = {20, 1, nullptr, 1, 6};
        int32_t r = V_IntExtractObjects_FilterList(root, root->First->Objects, &o);
        FilterListOptions inverted = {20, 2, nullptr, 1, -1};
        if (r == 1) r = V_IntExtractObjects_FilterList(root, root->First->Objects, &inverted);
        return r;
    });
}
int32_t ContentBoundAndClear(BitmapHandle *b) {
    return WithResult(b, ExtractOptions(kTraced), [b](ExtractObjectsData *root) {
        // The width of the first area is Width / 2 + 1, which stays at least 1: 1 for a 1-pixel
        // bitmap, 7 for 13 and 13 for 24. The second area is fixed and lies entirely outside the
        // 1x1 bitmap, so a query that can meet nothing is covered too.
        ContentBound q[2] = {{36, {0, 0, b->Width / 2 + 1, b->Height}, {}}, {36, {2, 1, 9, 6}, {}}};
        ContentBoundOptions o = {24, 1, nullptr, nullptr, 0, 2};
        int32_t r = V_IntExtractObjects_CalcContentBound(root, q, 2, &o);
        if (r == 1) r = V_IntExtractObjects_CalcContentBound(root, q, 2, &o); /* the kept index */
        // Runs even when one of the calls above failed: o is a local, and an index it still holds
        // would be lost with it. An index that was never built leaves the pointer null and there
        // is nothing to clear.
        if (o.Index) {
            const int32_t cleared = V_IntExtractObjects_ClearInternalCache(root, &o);
            // The earlier error takes precedence, so a clean-up that succeeds does not hide the
            // failure the sweep is looking for.
            if (r == 1) r = cleared;
        }
        std::vector<ExtractedObject *> objs = TopObjects(root);
        // Third query without a kept index: the objects are handed over as an explicit array
        // instead. An image with no objects skips it, as the array would be empty.
        ContentBoundOptions given = {24, 0, nullptr, objs.data(), static_cast<uint32_t>(objs.size()), -1};
        if (r == 1 && !objs.empty()) r = V_IntExtractObjects_CalcContentBound(root, q, 2, &given);
        return r;
    });
}
int32_t Region(BitmapHandle *b) {
    return WithResult(
        b, ExtractOptions(kTraced),
        [](ExtractObjectsData *root) {
            std::vector<ExtractedObject *> objs = TopObjects(root);
            CalcRegionOptions o = {8, 3};
            // No objects means no call, counted as success. The sweep then finds fewer allocation
            // points and reports for that shape, not an error.
            return objs.empty()
                       ? int32_t{1}
                       : V_IntExtractObjects_CalcRegion(root, objs.data(), static_cast<uint32_t>(objs.size()), &o);
        },
        true);
}

}  // namespace

// Builds the table anew on each call. The lambdas at the top are shared by rows that run one
// worker on several formats; they capture nothing, so they convert to the plain pointer in Case.
// Rows that end at the call keep the defaults: -1 on a failed allocation, layout unchanged, one
// run of progress.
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
        {"gamma gray8", Gray8(), [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 180, 0); }},
        {"gamma signed12", Signed12(), [](BitmapHandle *b) { return V_IntGammaCorrectBitmap(b, 70, 0); }},
        {"bci bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 400, -100, 200, 0); }},
        {"bci palette8", Palette8(), [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, -300, 50, 0, 0); }},
        {"bci gray16", Gray16(), [](BitmapHandle *b) { return V_IntContBrightIntBitmap(b, 250, 0, -100, 0); }},
        {"detect gray8", Gray8(), [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 30, 140, 0, 0, 0); }},
        {"detect bgr48", Bgr48(),
         [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 1000, 40000, 0x102030, 0x405060, 0x101); }},
        {"detect palette8", Palette8(),
         [](BitmapHandle *b) { return V_IntIntensityDetectBitmap(b, 30, 140, 0x102030, 0x405060, 0x011); }},
        {"levels bgr24", Bgr24(), Levels},
        {"levels gray12", Gray12(), Levels},
        {"levels signed12", Signed12(), Levels},
        {"auto levels bgr24", Bgr24(), AutoLevels},
        {"auto levels gray16", Gray16(), AutoLevels},
        {"auto levels palette8", Palette8(), AutoLevels},
        {"shift gray16", Gray16(), Shift},
        {"shift signed12", Signed12(), Shift},
        {"skeleton gray16", Gray16(), [](BitmapHandle *b) { return V_Internal_SkeletonBitmap(b, 900); }},
        {"object info gray8", Gray8(),
         [](BitmapHandle *b) {
             int32_t x, y, a, r;
             return V_IntGetObjectInfo(b, &x, &y, &a, &r, 1);
         }},
        {"grayscale bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, 299, 587, 114); }},
        {"grayscale bgr48", Bgr48(), [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, 500, 300, 200); }},
        {"grayscale palette8", Palette8(), [](BitmapHandle *b) { return V_IntGrayScaleBitmapExt(b, 299, 587, 114); }},
        {"noise gray8", Gray8(), [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 300, 0); }},
        {"noise gray16", Gray16(), [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 300, 2); }},
        {"noise bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntAddBitmapNoise(b, 300, 1); }},
        {"separate lab bgr24", Bgr24(), [](BitmapHandle *b) { return Separate(b, 7); }},
        {"separate cmyk palette8", Palette8(), [](BitmapHandle *b) { return Separate(b, 1); }},
        {"separate ycbcr bgr48", Bgr48(), [](BitmapHandle *b) { return Separate(b, 8); }},
        {"free-hand light bgr24", Bgr24(), [](BitmapHandle *b) { return Light(b, 0x4040); }},
        {"free-hand light gray16", Gray16(), [](BitmapHandle *b) { return Light(b, 0x4080); }},
        {"linear light gray8", Gray8(), [](BitmapHandle *b) { return Light(b, 0x1002); }},
        {"trig light bgr24", Bgr24(), [](BitmapHandle *b) { return Light(b, 0x2050); }},
        {"trig light gray12", Gray12(), [](BitmapHandle *b) { return Light(b, 0x20A0); }},
        {"light control bgr24", Bgr24(), [](BitmapHandle *b) { return LightControl(b, 1); }},
        {"light control bgr48", Bgr48(), [](BitmapHandle *b) { return LightControl(b, 2); }},
        {"light control gray8", Gray8(), [](BitmapHandle *b) { return LightControl(b, 4); }},
        /* Object extraction and the list operations. */
        {"extract gray8", Gray8(), [](BitmapHandle *b) { return ExtractWith(b, 0); }},
        {"extract gray8 traced", Gray8(), [](BitmapHandle *b) { return ExtractWith(b, kTraced | ZZV_EXTRACT_SORT); }},
        {"extract gray16 8-connected", Gray16(),
         [](BitmapHandle *b) { return ExtractWith(b, kTraced | ZZV_EXTRACT_8CONNECTED | ZZV_EXTRACT_FLATTEN); }},
        {"extract bgr24 sized", Bgr24(),
         [](BitmapHandle *b) {
             // ExtractWith sets nothing but flags, so the size filter works here with the MinSize
             // of 0 from ExtractOptions, whereas ExtractInternal sets it to 1.
             return ExtractWith(b, kTraced | ZZV_EXTRACT_MIN_SIZE | ZZV_EXTRACT_MAX_SIZE | ZZV_EXTRACT_KEEP_REJECTED);
         }},
        {"extract colours palette8", Palette8(), ExtractColours},
        {"extract colours bgr24", Bgr24(), ExtractColours},
        {"extract internal gray8", Gray8(), ExtractInternal},
        {"objects add move remove", Gray8(), AddAndMove},
        {"objects filter", Gray8(), Filter},
        {"objects content bound", Gray8(), ContentBoundAndClear},
        {"objects region", Gray16(), Region},
        {"user filter gray8", Gray8(), UserFilter},
        {"user filter bgr48 maximum", Bgr48(), UserFilterMax},
        {"motion blur gray8 axis", Gray8(), [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 5, 9000, 1); }},
        {"motion blur bgr24 line", Bgr24(), [](BitmapHandle *b) { return V_IntMotionBlurBitmap(b, 6, 3000, 0); }},
        {"adaptive contrast gray16", Gray16(),
         [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 5, 200, 1); }},
        {"adaptive contrast signed12", Signed12(),
         [](BitmapHandle *b) { return V_IntAdaptiveContrastBitmap(b, 4, 150, 2); }},
        {"edge effect bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntEdgeDetectEffectBitmap(b, 50, 10, 0); }},
        {"edge detector gray8 both", Gray8(), [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 20, 259); }},
        {"edge detector gray12 mask", Gray12(), [](BitmapHandle *b) { return V_IntEdgeDetectorBitmap(b, 100, 1027); }},
        {"dry bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntDryBitmap(b, 4, 0, 100); }},
        {"dry signed12", Signed12(), [](BitmapHandle *b) { return V_IntDryBitmap(b, 3, 0, 100); }},
        {"skeleton gray8", Gray8(), [](BitmapHandle *b) { return V_Internal_SkeletonBitmap(b, 100); }, -1, 24, true},
        {"contour thinned gray8", Gray8(), [](BitmapHandle *b) { return V_IntContourFilterBitmap(b, 10, 16, 0, 0, 0); },
         -1, 8, true},
        {"contour thinned gray16", Gray16(),
         [](BitmapHandle *b) { return V_IntContourFilterBitmap(b, 10, 16, 0, 0, 0); }, -1, 8, true},
        {"contour lines bgr24", Bgr24(), [](BitmapHandle *b) { return V_IntContourFilterBitmap(b, 10, 16, 0, 1, 0); },
         -1, 1},
        {"contour gray lines gray12", Gray12(),
         [](BitmapHandle *b) { return V_IntContourFilterBitmap(b, 10, 16, 0, 2, 0); }, -1, 8},
        {"contour colour lines palette8", Palette8(),
         [](BitmapHandle *b) { return V_IntContourFilterBitmap(b, 10, 16, 0, 3, 0); }, -1, 8},
        {"contour segments bgr48", Bgr48(),
         [](BitmapHandle *b) { return V_IntContourFilterBitmap(b, 10, 16, 2, 4, 0); }, -1, 8},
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
// The smallest bitmap, one whose rows do not fill a multiple of 4 bytes (13 pixels at 8 bits take
// 13 of 16), and one with a region. Only the largest has a region: the ellipse in Make starts at
// (3, 2) and would not fit the 1x1 shape.
const Shape kShapes[] = {{"1x1", 1, 1, false}, {"13x7 padded", 13, 7, false}, {"24x18 region", 24, 18, true}};

zt::Bitmap Make(const Case &c, const Shape &s) {
    zt::Bitmap b(s.width, s.height, c.format);
    // The seed depends on the width alone (8, 20 and 31 for the three shapes), so every run of a
    // case sees the same pixels. The sweeps need that: allocation or report number k must be the
    // same one each time for k to step through them all.
    b.randomize(7u + static_cast<uint32_t>(s.width));
    if (s.region) b.setRegionEllipse(3, 2, s.width - 2, s.height - 1);
    return b;
}

/* What a failed or cancelled call must leave as it was. */
struct State {
    std::vector<uint8_t> region;
    int32_t bits, order, line;
    uint32_t dataSize;
    int32_t orientation, lowBit, highBit;
    uint32_t signedFlag;
    StatusCallback callback;
    void *user;

    static State Of(const zt::Bitmap &b) {
        State s;
        s.region = b.regionMask();
        s.bits = b->BitsPerPixel;
        s.order = b->ColorOrder;
        s.line = b->BytesPerLine;
        s.dataSize = b->KrnDataSize;
        s.orientation = b->Orientation;
        s.lowBit = b->LowBit;
        // A HighBit of -1 stands for the top bit of the depth, so it is turned into that number:
        // -1 at 8 bits becomes 7. A worker that stores 7 in place of -1 has changed nothing and
        // must not be reported.
        s.highBit = b->HighBit == -1 ? b->BitsPerPixel - 1 : b->HighBit;
        s.signedFlag = b->Flags & ZZV_FLAG_SIGNED;
        s.callback = KrnGetStatusCallback(&s.user);
        return s;
    }
};

void ExpectSame(const State &before, const zt::Bitmap &b, const std::string &where) {
    State now = State::Of(b);
    EXPECT_EQ(before.region, now.region) << where << ": region";
    EXPECT_EQ(before.bits, now.bits) << where << ": BitsPerPixel";
    EXPECT_EQ(before.order, now.order) << where << ": ColorOrder";
    EXPECT_EQ(before.line, now.line) << where << ": BytesPerLine";
    EXPECT_EQ(before.dataSize, now.dataSize) << where << ": KrnDataSize";
    EXPECT_EQ(before.orientation, now.orientation) << where << ": orientation";
    EXPECT_EQ(before.lowBit, now.lowBit) << where << ": LowBit";
    EXPECT_EQ(before.highBit, now.highBit) << where << ": HighBit";
    EXPECT_EQ(before.signedFlag, now.signedFlag) << where << ": signedness";
    EXPECT_EQ(reinterpret_cast<void *>(before.callback), reinterpret_cast<void *>(now.callback))
        << where << ": callback";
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
                // Installed before State::Of runs below, so the recorder's callback is part of the
                // state that must survive. It is removed when the pointer goes out of scope at the
                // end of this round.
                if (watched) quiet.reset(new zt::StatusRecorder);
                int32_t k = 1;
                // Fails allocation k, then k + 1, until a run makes fewer than k. A worker with
                // three allocations fails at k = 1, 2 and 3 and completes at k = 4, adding 3 to
                // points. The limit of 2000 stops a worker whose count never settles.
                for (; k < 2000; ++k) {
                    zt::Bitmap b = Make(c, s);
                    const State before = State::Of(b);
                    const std::vector<uint8_t> pixels = b.raw();
                    // Starts after the bitmap and the saved state exist, so that only what the
                    // call leaves behind is counted.
                    zt::LeakCheck leaks;
                    int32_t result, attempted;
                    {
                        // Lives only around the call: the checks below, and the next Make, must
                        // get their memory normally. The count has to be read before the scope
                        // ends.
                        zt::FailAllocation fail(k);
                        result = c.call(b.get());
                        attempted = fail.attempted();
                    }
                    // Allocation k was never reached, so nothing was failed and this run must
                    // succeed like any other.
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
                    // Stops at the first faulty point, since the same fault would repeat for many
                    // values of k and bury the message that matters.
                    if (::testing::Test::HasFailure()) return;
                }
                points += k - 1;
            }
        }
    }
    std::printf("allocation points exercised: %d\n", points);
    // Keeps the test from passing when no allocation was failed at all.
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
            /* A new layout may bring or drop a palette: blocks are counted
               around the bitmap's whole life then. */
            zt::LeakCheck leaks;
            const int32_t w = c.newBits ? 24 : 9, h = c.newBits ? 18 : 5;
            zt::Bitmap b(w, h, f);
            b.randomize(11);
            const int32_t line = b->BytesPerLine;
            const uint32_t size = b->KrnDataSize;
            // Restarts the count now that the bitmap exists, because in these cases it is still
            // alive when the leaks are checked. With new pixels the count runs from before its
            // creation instead, and the bitmap is destroyed before the check.
            if (!c.newBits) leaks = zt::LeakCheck();
            EXPECT_EQ(c.call(b.get()), 1) << where;
            if (c.newBits) {
                // Row bytes rounded up to 4. For 24 pixels: 1 bit gives (24 + 31) / 32 * 4 = 4, 8
                // bits give 24 and 24 bits give (576 + 31) / 32 * 4 = 72. The guard bytes of the
                // old layout are not part of it.
                const int32_t fresh = (b->Width * c.newBits + 31) / 32 * 4;
                EXPECT_EQ(b->BitsPerPixel, c.newBits) << where;
                EXPECT_EQ(b->Width, w) << where;
                EXPECT_EQ(b->Height, h) << where;
                EXPECT_EQ(b->BytesPerLine, fresh) << where;
                EXPECT_EQ(b->KrnDataSize, static_cast<uint32_t>(fresh * h)) << where;
                EXPECT_EQ(b->Orientation, orientation) << where;
                // Releases the bitmap with its new pixels before the leak check, which for these
                // cases counts from before it was made.
                b = zt::Bitmap();
            } else {
                EXPECT_EQ(b->BytesPerLine, line) << where;
                EXPECT_EQ(b->KrnDataSize, size) << where;
                EXPECT_TRUE(b.guardsIntact()) << where;
            }
            EXPECT_EQ(leaks.leakedBlocks(), 0) << where << "\n" << leaks.listing();
        }
    }
    for (bool noInc : {false, true}) {
        for (int32_t orientation : {1, 2, 8}) {
            const std::string where =
                std::string(noInc ? "NoInc" : "combine") + " source orientation " + std::to_string(orientation);
            zt::Format f = sweep::Gray8();
            f.guardBytes = 2;
            // Made before the orientation is set and with 2 guard bytes against 5 in the source,
            // so the two bitmaps differ in row layout and, for most rounds, in the requested
            // orientation. A worker that mixes up the two would show in the guards or in the
            // source's raw bytes.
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
                // An uncancelled run to learn how many reports there are to cancel. ASSERT ends
                // the whole test if it fails, since the count would mean nothing.
                ASSERT_EQ(c.call(b.get()), 1) << where;
                if (!c.restartsProgress) EXPECT_TRUE(all.monotonicInRange()) << where;
                total = all.calls();
            }
            // Two different stop values show that the worker hands back what the callback
            // returned, rather than a fixed code of its own.
            for (int32_t value : {0, -7}) {
                for (int32_t k = 1; k <= total; ++k) {
                    zt::Bitmap b = Make(c, s);
                    zt::LeakCheck leaks;
                    zt::StatusRecorder cancel(k, value);
                    // Taken after the recorder is installed: the state includes the callback and
                    // its data, so an earlier snapshot would differ from the one after the call
                    // even if the worker did everything right.
                    const State before = State::Of(b);
                    const int32_t result = c.call(b.get());
                    const bool after = cancel.callsAfterCancel();
                    const bool monotonic = cancel.monotonicInRange();
                    const std::string at =
                        where + " cancel " + std::to_string(value) + " at report " + std::to_string(k);
                    EXPECT_EQ(result, value) << at;
                    EXPECT_FALSE(after) << at << ": callback called after the cancel";
                    if (!c.restartsProgress) EXPECT_TRUE(monotonic) << at;
                    EXPECT_EQ(leaks.leakedBlocks(), 0) << at << "\n" << leaks.listing();
                    EXPECT_EQ(leaks.leakedObjects(), 0) << at;
                    ExpectSame(before, b, at);
                    if (::testing::Test::HasFailure()) return;
                }
            }
            // Counts each report once, although it was cancelled with both values. A case that
            // never reports adds 0.
            reports += total;
        }
    }
    std::printf("progress reports cancelled: %d\n", reports);
    EXPECT_GT(reports, 0);
}

}  // namespace
