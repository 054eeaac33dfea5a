/* The verb table: one entry per worker, with its parameters in the worker's
   own names and units. */
#include "verbs.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "zuzivozod/color.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/effects.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "png_io.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"
#include "zuzivozod/objects.h"
#include "zuzivozod/window_effects.h"
#include "zuzivozod/regions.h"
#include "vovero.h"

namespace zzvtool {
namespace {

// Fetches an option by its string name, so the spelling must match the parameter list in Verbs();
// nothing ties the two together at compile time. The cast keeps 32 bits, which means the ranges
// listed there must stay inside int32. The widest ones, such as the divisor and bias of
// user-filter, end exactly at the int32 limits.
int32_t I(const Job &j, const char *name) { return static_cast<int32_t>(j.values.at(name)); }
// A negative option would wrap here: -1 becomes 4294967295. The options read through this helper
// have a minimum of 0 or more in Verbs(). Those that use -1 as "pick the default", such as --high
// of detect, are read as signed values and resolved first.
uint32_t U(const Job &j, const char *name) { return static_cast<uint32_t>(j.values.at(name)); }

// Lets a worker refuse its input in one return statement: the reason goes into the job's message,
// if the job carries one, and the code goes back unchanged. Callers that pass on a worker's own
// code hand it in as the third argument, so the numeric result stays what it would have been
// without the text.
int32_t Refuse(const Job &j, const std::string &why, int32_t code = ZZV_ERR_PARAMETER) {
    if (j.message) *j.message = why;
    return code;
}

int32_t Average(Job &j) { return V_IntAverageFilterBitmap(j.bitmap, U(j, "dimension")); }
int32_t Maximum(Job &j) { return V_IntMaxFilterBitmap(j.bitmap, U(j, "dimension")); }
int32_t Minimum(Job &j) { return V_IntMinFilterBitmap(j.bitmap, U(j, "dimension")); }

// Two different workers stand behind this verb. With --luminance 1 the call goes to
// GaussianFilterBitmap with the luminance flag; otherwise the plain worker gets just the bitmap
// and the radius. The radius is the verb's 1 ... 255 strength and not a sigma; RadiusForSigma at
// the end of the file converts from one to the other.
int32_t Gaussian(Job &j) {
    if (I(j, "luminance")) return GaussianFilterBitmap(j.bitmap, I(j, "radius"), ZZV_GAUSS_LUMINANCE, 1);
    return V_IntGaussianFilterBitmap(j.bitmap, I(j, "radius"));
}

int32_t Unsharp(Job &j) {
    return V_IntUnsharpMaskBitmap(j.bitmap, I(j, "amount"), I(j, "radius"), I(j, "threshold"), I(j, "colour-mode"),
                                  U(j, "flags"));
}

int32_t Invert(Job &j) { return V_IntInvertBitmap(j.bitmap); }
int32_t Intensity(Job &j) { return V_IntChangeBitmapIntensity(j.bitmap, I(j, "change")); }
int32_t Multiply(Job &j) { return V_IntMultiplyBitmap(j.bitmap, U(j, "factor")); }

/* A window (inputs up to low go to 0, from high to the top) with a power
   curve between; gamma in hundredths, above 100 brightens. */
int32_t Remap(Job &j) {
    uint32_t *table = nullptr;
    uint32_t length = 0;
    int32_t r = AllocRemapTable(j.bitmap, &table, &length);
    if (r != 1) return r;
    // With fewer than two entries the top value would be 0 or would wrap below it, and no window
    // could be formed, so the format is refused before any option is looked at.
    if (length < 2) {
        KrnFree(table, __LINE__, "tools/zzv/verbs");
        return ZZV_ERR_FORMAT;
    }
    // The top is the last index of the table and also the largest output. Options above it are
    // pulled down to it: for a 256-entry table --high 4000 acts as 255, and --high -1 gives 255 as
    // well.
    const int64_t top = length - 1;
    const int64_t low = j.values.at("low") < top ? j.values.at("low") : top;
    const int64_t high = j.values.at("high") < 0 || j.values.at("high") > top ? top : j.values.at("high");
    const int64_t gamma = j.values.at("gamma");
    // CheckRemap has compared the raw options, but only here is the image's largest value known.
    // For a 256-entry table, --low 300 with --high 400 passes the earlier check, then both become
    // 255 and no window is left. A positive width also keeps the divisions by high - low below
    // from dividing by zero. The test applies even when --points replaces the window.
    if (high <= low) {
        KrnFree(table, __LINE__, "tools/zzv/verbs");
        return Refuse(j, "--low " + std::to_string(low) + " leaves no window below --high " + std::to_string(high) +
                             " (the image's largest value is " + std::to_string(top) + ")");
    }
    // The list is present only when the option was given. Its presence picks one of the two loops
    // below: the loop conditions are opposites, so exactly one of them fills the table and the
    // other ends before its first step.
    const auto points = j.values.lists.find("points");
    for (int64_t i = 0; points != j.values.lists.end() && i <= top; ++i) {
        // Straight lines between the points, flat beyond the first and last.
        const std::vector<int64_t> &p = points->second;
        // The list is flat: x values at even positions, each followed by its y. k ends at the last
        // point whose x is not above i, or stays at 0 when i lies before the first point. This
        // relies on CheckRemap having refused odd lengths and x values that do not increase.
        size_t k = 0;
        while (k + 2 < p.size() && p[k + 2] <= i) k += 2;
        // Starts from the y of the point found, which is already the answer when i sits on the
        // point, before the first one or after the last.
        int64_t out = p[k + 1];
        // Interpolates only strictly after a point and only if another one follows; without the
        // second test p[k + 3] would be read past the end of the list. For the points 0,0,100,200
        // input 50 gives 100, halfway up. The divisor is not zero because the x values are
        // strictly increasing.
        if (i > p[k] && k + 2 < p.size())
            out = p[k + 1] + ((p[k + 3] - p[k + 1]) * (i - p[k]) * 2 + (p[k + 2] - p[k])) / (2 * (p[k + 2] - p[k]));
        if (i < p[0]) out = p[1];
        // The y values may go up to 65535 whatever the depth of the image, so they are limited to
        // the table's top here: a y of 1000 becomes 255 in a 256-entry table.
        table[i] = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(out, 0), top));
    }
    for (int64_t i = 0; points == j.values.lists.end() && i <= top; ++i) {
        int64_t out;
        // Both ends are settled before any arithmetic. What reaches the two formulas below
        // therefore lies strictly between low and high, and the fraction t strictly between 0 and
        // 1.
        if (i <= low) {
            out = 0;
        } else if (i >= high) {
            out = top;
        } else if (gamma == 100) {
            // Integer form of the straight line; adding half the window's width rounds to the
            // nearest value. With low 50, high 200 and top 255, input 125 gives (75 * 255 + 75) /
            // 150 = 128, where the exact value is 127.5. The 64-bit operands leave ample room for
            // the product.
            out = ((i - low) * top + (high - low) / 2) / (high - low);
        } else {
            // The exponent is the inverse of the gamma, which is why values above 100 brighten.
            // Gamma 200 takes the square root: the middle of the window has t = 0.5, its root is
            // 0.707, and with top 255 the output is 180 where the straight line gives 128. The
            // table's minimum of 1 for gamma keeps the division away from zero.
            const double t = static_cast<double>(i - low) / static_cast<double>(high - low);
            out = static_cast<int64_t>(std::floor(std::pow(t, 100.0 / static_cast<double>(gamma)) * top + 0.5));
        }
        table[i] = static_cast<uint32_t>(out);
    }
    // The result is kept in r so that the table can be freed before returning, whether the worker
    // succeeded or not.
    r = V_IntRemapBitmapIntensity(j.bitmap, table, length, U(j, "channel"), 0, 100);
    KrnFree(table, __LINE__, "tools/zzv/verbs");
    return r;
}

int32_t ToUnsigned(Job &j) { return V_IntConvertBitmapSignedToUnsigned(j.bitmap, I(j, "mode"), 1); }
int32_t ToSigned(Job &j) { return V_IntConvertBitmapUnsignedToSigned(j.bitmap, I(j, "mode"), 1); }

// Works out the rectangle, packs the operation into one flag word, checks that the rectangle holds
// at least one pixel of both images and only then calls the worker. It reads the --with image
// without a null test, so the job must carry one.
int32_t Combine(Job &j) {
    const BitmapHandle *w = j.with;
    const int32_t sx = I(j, "source-x"), sy = I(j, "source-y");
    // A width of 0 means the rest of the --with image from the source column on: 100 columns and
    // --source-x 30 give 70. A negative source column makes it wider, -10 giving 110, and one
    // beyond the image makes it zero or negative, which the test below refuses. The height follows
    // the same rule.
    const int32_t width = I(j, "width") ? I(j, "width") : w->Width - sx;
    const int32_t height = I(j, "height") ? I(j, "height") : w->Height - sy;
    // The fields sit side by side: source modifier from bit 0, destination modifier from bit 4,
    // operation from bit 8, result modifier from bit 12, with the three channels placed by their
    // macros. An inverted source (1) with "add" (3) and the other options at their defaults
    // contributes 0x301. The position of a name in the verb table is the code packed here, so the
    // name lists must not be reordered.
    const uint32_t flags = U(j, "source-modifier") | U(j, "destination-modifier") << 4 | U(j, "op") << 8 |
                           U(j, "result-modifier") << 12 | ZZV_CB_SRC_CHANNEL(U(j, "source-channel")) |
                           ZZV_CB_DST_CHANNEL(U(j, "destination-channel")) | ZZV_CB_RES_CHANNEL(U(j, "result-channel"));
    // The worker leaves the image alone when the rectangle misses it; say so
    // instead, as an empty region is refused.
    const BitmapHandle *b = j.bitmap;
    // Kept in 64 bits because a destination of up to 1048576 is added to a width that may come
    // from the image; the source offsets are widened in the same test for the same reason. The
    // test refuses a rectangle that is empty or lies wholly beyond one edge of either image, while
    // one that merely overlaps an edge goes on to the worker.
    const int64_t x = I(j, "x"), y = I(j, "y");
    if (width <= 0 || height <= 0 || x >= b->Width || y >= b->Height || x + width <= 0 || y + height <= 0 ||
        sx >= w->Width || sy >= w->Height || int64_t{sx} + width <= 0 || int64_t{sy} + height <= 0)
        return Refuse(j, "the rectangle " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                             std::to_string(x) + "," + std::to_string(y) + " (from " + std::to_string(sx) + "," +
                             std::to_string(sy) + " of --with, " + std::to_string(w->Width) + " x " +
                             std::to_string(w->Height) + ") holds no pixel of IN (" + std::to_string(b->Width) + " x " +
                             std::to_string(b->Height) + ")");
    return V_IntCombineBitmap(j.bitmap, I(j, "x"), I(j, "y"), width, height, j.with, sx, sy, flags);
}

// Reports the range as JSON. The worker's parameter error is given a readable reason only if IN is
// not gray, as the message would be untrue otherwise; for gray data the bare code is returned. In
// both cases the code is the worker's own.
int32_t MinMax(Job &j) {
    const BitmapHandle *b = j.bitmap;
    int32_t lo = 0, hi = 0;
    int32_t r = V_IntGetMinMaxVal(j.bitmap, &lo, &hi);
    if (r == ZZV_ERR_PARAMETER && b->ColorOrder != ZZV_ORDER_GRAY)
        return Refuse(j,
                      "it needs gray data and IN is " + std::to_string(b->BitsPerPixel) + "-bit " +
                          (b->BitsPerPixel <= 8 ? "palette" : "colour") +
                          " (zzv info --stats gives every channel's range)",
                      r);
    if (r == 1) *j.json = "{\"minimum\": " + std::to_string(lo) + ", \"maximum\": " + std::to_string(hi) + "}";
    return r;
}

// Chooses between two workers and prints the bins they fill. --whole takes effect only for 12-bit
// and 16-bit gray; for other data it is ignored without an error and the usual 256 bins are
// printed.
int32_t Histogram(Job &j) {
    const int32_t channel = I(j, "channel");
    const BitmapHandle *b = j.bitmap;
    const bool whole =
        I(j, "whole") && b->ColorOrder == ZZV_ORDER_GRAY && (b->BitsPerPixel == 12 || b->BitsPerPixel == 16);
    // The size of the vector must agree with the worker called next. In whole mode there is one
    // bin per stored value, 4096 for 12 bits and 65536 for 16, and the size is passed along. The
    // other worker receives no size, so the 256 bins are a fixed agreement with it.
    std::vector<uint64_t> bins(whole ? (1u << b->BitsPerPixel) : 256u, 0);
    int32_t r = whole ? V_IntGetBitmapHistogram(j.bitmap, bins.data(), static_cast<uint32_t>(bins.size()),
                                                ZZV_HIST_WHOLE_VALUE | static_cast<uint32_t>(channel), 0, 100)
                      : GetBitmapHistogram(j.bitmap, bins.data(), channel, 0, 100);
    if (r != 1) return r;
    // The order follows the codes of --channel, so the name printed belongs to the channel
    // counted. The mask at the lookup keeps the index inside the four entries.
    static const char *const names[] = {"luminance", "red", "green", "blue"};
    std::string s = std::string("{\"channel\": \"") + names[channel & 3] + "\", \"bins\": [";
    for (size_t i = 0; i < bins.size(); ++i) {
        // 32 characters hold the longest piece: a comma, a blank and the 20 digits of the largest
        // 64-bit count, plus the terminator.
        char n[32];
        std::snprintf(n, sizeof n, "%s%" PRIu64, i ? ", " : "", bins[i]);
        s += n;
    }
    *j.json = s + "]}";
    return 1;
}

/* Converts every row of a 24-bit colour bitmap to YUV and back and reports
   how far the round trip strays (the luminance-only filters rely on it). */
int32_t YuvCheck(Job &j) {
    const BitmapHandle *b = j.bitmap;
    // The two conversion calls work on interleaved rows of three bytes per pixel, so other depths
    // and orders are refused before any row is read.
    if (b->BitsPerPixel != 24 || b->ColorOrder != ZZV_ORDER_BGR) return ZZV_ERR_FORMAT;
    // Only the bytes that belong to pixels are converted and compared. The row buffer is sized by
    // BytesPerLine, which can be larger because of padding at the end of a row; counting the
    // padding would distort the totals.
    const size_t bytes = static_cast<size_t>(b->Width) * 3;
    std::vector<uint8_t> row(static_cast<size_t>(b->BytesPerLine)), back(bytes);
    std::vector<int16_t> yuv(bytes);
    uint64_t changed = 0;
    int worst = 0;
    for (int32_t y = 0; y < b->Height; ++y) {
        if (KrnGetBitmapRow(b, row.data(), y, static_cast<uint32_t>(row.size())) < 1) return ZZV_ERR_INVALID_BITMAP;
        RGB_YUV(row.data(), yuv.data(), static_cast<int32_t>(bytes));
        YUV_RGB(back.data(), yuv.data(), static_cast<int32_t>(bytes));
        for (size_t i = 0; i < bytes; ++i) {
            int d = std::abs(static_cast<int>(row[i]) - static_cast<int>(back[i]));
            // Counts components, not pixels: a pixel whose three bytes all change adds 3. This
            // matches the "components" total in the JSON, which is width * 3 * height.
            changed += d != 0;
            if (d > worst) worst = d;
        }
    }
    *j.json = "{\"components\": " + std::to_string(static_cast<uint64_t>(bytes) * static_cast<uint64_t>(b->Height)) +
              ", \"changed\": " + std::to_string(changed) + ", \"maxDifference\": " + std::to_string(worst) + "}";
    return 1;
}

/* Each colour channel as a gray image of the same depth (8 or 16 bits). */
int32_t Split(Job &j) {
    // Creates three gray images of IN's size, then goes through IN row by row, takes the samples
    // apart and writes one row to each output. A failure part way returns at once and leaves the
    // images made so far in the job's results.
    const BitmapHandle *b = j.bitmap;
    if (b->ColorOrder == ZZV_ORDER_GRAY || b->BitsPerPixel < 24)
        return Refuse(j, "split needs colour data (24, 32, 48 or 64 bits)", ZZV_ERR_FORMAT);
    // 24-bit and 32-bit input holds 8 bits per component, 48-bit and 64-bit input holds 16, so the
    // outputs keep the precision of IN.
    const int depth = b->BitsPerPixel > 32 ? 16 : 8;
    std::vector<BitmapHandle> &out = *j.results;
    out.assign(3, BitmapHandle{});
    for (BitmapHandle &o : out) {
        const int32_t r =
            KrnCreateBitmap(&o, ZZV_BITMAP_SIZE, 1, b->Width, b->Height, depth, ZZV_ORDER_GRAY, nullptr, 1, 0, nullptr);
        if (r != 1) return r;
    }
    std::vector<uint32_t> s;
    // One buffer serves the three outputs in turn, which works because they were created with the
    // same width and depth and thus have equally long rows.
    std::vector<uint8_t> row(static_cast<size_t>(out[0].BytesPerLine) + 4);
    for (int32_t y = 0; y < b->Height; ++y) {
        if (!ReadSamples(b, y, &s)) return ZZV_ERR_INVALID_BITMAP;
        // The number of channels is taken from the row itself: three, or four when alpha is
        // present. It is the step from pixel to pixel in the sample list; the loop below copies
        // just the first three, which drops alpha.
        const size_t ch = s.size() / static_cast<size_t>(b->Width);
        for (size_t c = 0; c < 3; ++c) {
            for (size_t x = 0; x < static_cast<size_t>(b->Width); ++x) {
                const uint32_t v = s[x * ch + c];
                if (depth == 8) {
                    row[x] = static_cast<uint8_t>(v);
                } else {
                    // 16-bit samples are stored with the low byte first: 0x1234 becomes 0x34
                    // followed by 0x12.
                    row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
            if (KrnPutBitmapRow(&out[c], row.data(), y, static_cast<uint32_t>(out[c].BytesPerLine)) < 1)
                return ZZV_ERR_INVALID_BITMAP;
        }
    }
    return 1;
}

/* ---- Point workers: gamma, bci, detect, levels, shift, table builders ---- */

/* The largest sample value of IN in the units of the point workers. */
int64_t SampleTop(const BitmapHandle *b) {
    if (b->BitsPerPixel == 12) return 4095;
    const bool deep = b->BitsPerPixel >= 48 || (b->ColorOrder == ZZV_ORDER_GRAY && b->BitsPerPixel == 16);
    return deep ? 65535 : 255;
}

// Wording for messages only. Gray is tested first so that 8-bit gray is not called a palette
// image.
std::string DepthText(const BitmapHandle *b) {
    return std::to_string(b->BitsPerPixel) + "-bit " +
           (b->ColorOrder == ZZV_ORDER_GRAY ? "gray"
            : b->BitsPerPixel <= 8          ? "palette"
                                            : "colour");
}

/* A value given in sample units beyond IN's largest value. */
std::string AboveTop(const char *name, int64_t v, const BitmapHandle *b) {
    return std::string("--") + name + " " + std::to_string(v) + " is above " + std::to_string(SampleTop(b)) +
           ", the largest value of " + DepthText(b) + " IN";
}

int32_t Gamma(Job &j) { return V_IntGammaCorrectBitmap(j.bitmap, U(j, "gamma"), 0); }

int32_t Bci(Job &j) {
    return V_IntContBrightIntBitmap(j.bitmap, I(j, "contrast"), I(j, "brightness"), I(j, "intensity"), 0);
}

/* --channels: bit 0 red, 1 green, 2 blue, as the worker's nibbles. */
int32_t Detect(Job &j) {
    const int64_t top = SampleTop(j.bitmap);
    // -1 has to be replaced by the top before the cast to uint64_t further down, which would
    // otherwise turn it into an enormous limit.
    const int64_t low = j.values.at("low"), high = j.values.at("high") < 0 ? top : j.values.at("high");
    if (low > top) return Refuse(j, AboveTop("low", low, j.bitmap));
    if (high > top) return Refuse(j, AboveTop("high", high, j.bitmap));
    const uint32_t c = U(j, "channels");
    const uint32_t nibbles =
        (c & 1u ? ZZV_DETECT_RED : 0u) | (c & 2u ? ZZV_DETECT_GREEN : 0u) | (c & 4u ? ZZV_DETECT_BLUE : 0u);
    return V_IntIntensityDetectBitmap(j.bitmap, static_cast<uint64_t>(low), static_cast<uint64_t>(high), U(j, "in"),
                                      U(j, "out"), nibbles);
}

/* A record with -1 ends standing for the largest value; false (with the
   message) when a value lies above it. */
bool LevelOf(Job &j, const std::vector<int64_t> &v, const char *name, LevelRecord *r) {
    const int64_t top = SampleTop(j.bitmap);
    int64_t e[4];
    for (int k = 0; k < 4; ++k) {
        e[k] = v[static_cast<size_t>(k)] < 0 ? top : v[static_cast<size_t>(k)];
        // The comma expression calls Refuse for its message alone; its code is dropped and the
        // caller returns ZZV_ERR_PARAMETER itself.
        if (e[k] > top) return Refuse(j, AboveTop(name, e[k], j.bitmap)), false;
    }
    *r = LevelRecord{static_cast<int32_t>(e[0]), static_cast<int32_t>(e[1]), static_cast<int32_t>(e[2]),
                     static_cast<int32_t>(e[3]), static_cast<int32_t>(v[4])};
    return true;
}

// Fills the master record and up to three channel records, and sets one flag bit for each record
// that holds something. The records of channels not given stay zero, so their bits must stay clear
// too.
int32_t Levels(Job &j) {
    LevelSet set{ZZV_LEVEL_SET_SIZE, {}, {}, {}, {}};
    const Values &v = j.values;
    // The master options are put in the same order as a channel list so that LevelOf can read
    // both.
    const std::vector<int64_t> master = {v.at("in-low"), v.at("in-high"), v.at("out-low"), v.at("out-high"),
                                         v.at("gamma")};
    const char *names[] = {"in-low", "in-high", "out-low", "out-high"};
    // LevelOf takes one name for the whole record and would blame --in-low for any of the four
    // values. This loop runs first so that the message names the option that is really too large.
    for (int k = 0; k < 4; ++k)
        if (master[static_cast<size_t>(k)] > SampleTop(j.bitmap))
            return Refuse(j, AboveTop(names[k], master[static_cast<size_t>(k)], j.bitmap));
    if (!LevelOf(j, master, "in-low", &set.Master)) return ZZV_ERR_PARAMETER;
    uint32_t flags = ZZV_LEVEL_MASTER;
    const struct {
        const char *name;
        LevelRecord *record;
        uint32_t flag;
    } channels[] = {
        {"red", &set.Red, ZZV_LEVEL_RED}, {"green", &set.Green, ZZV_LEVEL_GREEN}, {"blue", &set.Blue, ZZV_LEVEL_BLUE}};
    for (const auto &c : channels) {
        const auto it = v.lists.find(c.name);
        // A channel that was not given keeps its flag clear. For the others, the flag is set only
        // after the record has been filled successfully.
        if (it == v.lists.end()) continue;
        if (!LevelOf(j, it->second, c.name, c.record)) return ZZV_ERR_PARAMETER;
        flags |= c.flag;
    }
    return V_IntColorLevelBitmap(j.bitmap, &set, flags);
}

// Looks at the lists without knowing the image, so it covers just their shape; the comparison with
// the largest sample happens in LevelOf. The gamma needs its own test because the elements share
// one range starting at -1, whereas the master's --gamma has a minimum of 1 in the verb table.
std::string CheckLevels(const Values &v) {
    for (const char *c : {"red", "green", "blue"}) {
        const auto it = v.lists.find(c);
        if (it == v.lists.end()) continue;
        if (it->second.size() != 5) return std::string("--") + c + " takes in-low,in-high,out-low,out-high,gamma";
        if (it->second[4] < 1) return std::string("--") + c + ": the gamma (fifth value) must be 1 or more";
    }
    return "";
}

std::string RecordJson(const LevelRecord &r) {
    return "{\"inLow\": " + std::to_string(r.InputLow) + ", \"inHigh\": " + std::to_string(r.InputHigh) +
           ", \"outLow\": " + std::to_string(r.OutputLow) + ", \"outHigh\": " + std::to_string(r.OutputHigh) +
           ", \"gamma\": " + std::to_string(r.Gamma) + "}";
}

// One call covers both uses. The worker receives the set to fill together with the clipping
// shares; with --compute-only a further flag is joined to the mode, and the records are then
// printed as JSON. Without it the records are discarded when the function returns.
int32_t AutoLevels(Job &j) {
    LevelSet set{ZZV_LEVEL_SET_SIZE, {}, {}, {}, {}};
    const bool computeOnly = I(j, "compute-only") != 0;
    const uint32_t mode = U(j, "mode") | (computeOnly ? ZZV_AUTO_LEVEL_COMPUTE_ONLY : 0u);
    const int32_t r = V_IntAutoColorLevelBitmap(j.bitmap, &set, U(j, "black"), U(j, "white"), mode);
    if (r == 1 && computeOnly)
        *j.json = "{\"master\": " + RecordJson(set.Master) + ", \"red\": " + RecordJson(set.Red) +
                  ", \"green\": " + RecordJson(set.Green) + ", \"blue\": " + RecordJson(set.Blue) + "}";
    return r;
}

// Unlike the verbs that change IN in place, this one leaves its result in a new bitmap among the
// job's results. The bit range is checked here against the depth of IN, so that a refusal can name
// the bits that exist.
int32_t Shift(Job &j) {
    const BitmapHandle *b = j.bitmap;
    // Bits are numbered from 0, so -1 stands for depth - 1: bit 11 for 12-bit gray. The resolved
    // value is passed to the worker, not the option itself.
    const int64_t bits = b->BitsPerPixel, high = j.values.at("high") < 0 ? bits - 1 : j.values.at("high");
    if (b->ColorOrder != ZZV_ORDER_GRAY)
        return Refuse(j, "shift needs gray data and IN is " + DepthText(b), ZZV_ERR_FORMAT);
    if (high >= bits || j.values.at("low") > high)
        return Refuse(j, "--low " + std::to_string(j.values.at("low")) + " ... --high " + std::to_string(high) +
                             " is no bit range of " + DepthText(b) + " IN (bits 0 ... " + std::to_string(bits - 1) +
                             ")");
    if (j.values.at("dest-low") >= j.values.at("dest-bits"))
        return Refuse(j, "--dest-low " + std::to_string(j.values.at("dest-low")) + " is no bit of a " +
                             std::to_string(j.values.at("dest-bits")) + "-bit OUT");
    // The result slot is emptied and its StructSize set before the call, as the worker is handed
    // only the pointer and no separate size.
    j.results->assign(1, BitmapHandle{});
    (*j.results)[0].StructSize = ZZV_BITMAP_SIZE;
    return V_IntShiftBitmapData(&(*j.results)[0], j.bitmap, I(j, "low"), static_cast<int32_t>(high), I(j, "dest-low"),
                                I(j, "dest-bits"));
}

// The range in the verb table runs from 8 to 16 and would let 9 or 10 through; this narrows it to
// the three depths supported.
std::string CheckShift(const Values &v) {
    const int64_t d = v.at("dest-bits");
    if (d != 8 && d != 12 && d != 16) return "--dest-bits takes 8, 12 or 16";
    return "";
}

// Prints count entries starting at index first, where a negative index counts back from the end.
// With size 256 and first -2 the entries printed are 254, 255, 0, 1 and so on. The caller must
// keep first at -size or above, or the index would still be negative after the wrap.
std::string TableJson(const std::vector<int32_t> &t, int64_t size, int64_t first, int64_t count) {
    std::string s = "{\"size\": " + std::to_string(size) + ", \"first\": " + std::to_string(first) + ", \"table\": [";
    for (int64_t i = 0; i < count; ++i) {
        const int64_t k = first + i < 0 ? first + i + size : first + i;
        s += (i ? ", " : "") + std::to_string(t[static_cast<size_t>(k)]);
    }
    return s + "]}";
}

/* Entries first ... last between the stored ends --first-value and
   --last-value; signed mode: a negative index counts from the table's end. */
int32_t LutFunc(Job &j) {
    const int64_t n = j.values.at("size");
    // -1 is a shorthand for the final entry only in unsigned mode. In signed mode it is an
    // ordinary index and is taken literally, so a signed span running up to 255 needs --last 255.
    const int64_t first = j.values.at("first"),
                  last = j.values.at("last") == -1 && !I(j, "signed") ? n - 1 : j.values.at("last");
    const int64_t lowest = I(j, "signed") ? -n : 0;
    // Signed indexes may go down to -n, unsigned ones to 0. Passing this test is what keeps the
    // wrapped index in the lambda below, and the one in TableJson, inside the table.
    if (first < lowest || last > n - 1 || first > last)
        return Refuse(j, "--first " + std::to_string(first) + " ... --last " + std::to_string(last) +
                             " is no span of a " + std::to_string(n) + "-entry table (indexes " +
                             std::to_string(lowest) + " ... " + std::to_string(n - 1) + ")");
    std::vector<int32_t> t(static_cast<size_t>(n), 0);
    auto at = [&](int64_t i) -> int32_t & { return t[static_cast<size_t>(i < 0 ? i + n : i)]; };
    // The start is stored first, so when both ends name the same entry the value of --last-value
    // remains. --last-value -1 means size - 1, giving 255 for 256 entries; a literal -1 therefore
    // cannot be asked for.
    at(first) = I(j, "first-value");
    at(last) = j.values.at("last-value") == -1 ? static_cast<int32_t>(n - 1) : I(j, "last-value");
    const int32_t r = V_IntGetFunctionalLookupTable(t.data(), static_cast<int32_t>(n), static_cast<int32_t>(first),
                                                    static_cast<int32_t>(last), I(j, "factor"),
                                                    U(j, "type") | (I(j, "signed") ? ZZV_LUT_SIGNED : 0u));
    if (r == 1) *j.json = TableJson(t, n, first, last - first + 1);
    return r;
}

/* x:y,x:y,... */
bool ParsePoints(const std::string &text, std::vector<UserPoint> *points) {
    size_t pos = 0;
    while (pos <= text.size()) {
        // After the last comma find returns npos, and the minimum turns that into the end of the
        // text. pos then becomes size + 1, which ends the loop.
        const size_t comma = std::min(text.find(',', pos), text.size());
        const std::string part = text.substr(pos, comma - pos);
        const size_t colon = part.find(':');
        if (colon == std::string::npos) return false;
        char *end = nullptr;
        const std::string xs = part.substr(0, colon), ys = part.substr(colon + 1);
        const long x = std::strtol(xs.c_str(), &end, 10);
        // strtol reports no error for an empty text or for trailing letters, so both are tested by
        // hand: "12a" leaves end at the "a" and is refused. A number too large for long comes back
        // as the largest long and fails the range test.
        if (xs.empty() || *end || x < 0 || x > 65535) return false;
        const long y = std::strtol(ys.c_str(), &end, 10);
        if (ys.empty() || *end || y < 0 || y > 65535) return false;
        points->push_back(UserPoint{static_cast<int32_t>(x), static_cast<int32_t>(y)});
        pos = comma + 1;
    }
    return true;
}

int32_t LutSpline(Job &j) {
    std::vector<UserPoint> points;
    // The return value can be ignored because CheckSpline has parsed the same text. It also
    // guarantees at least two points, which points[0] below depends on.
    ParsePoints(j.values.strings.at("points"), &points);
    const int64_t n = j.values.at("size");
    // CheckSpline allows x up to 65535 whatever the size; here x is held below the table's size,
    // so 300 is refused for 256 entries.
    for (const UserPoint &p : points)
        if (p.x >= n)
            return Refuse(
                j, "--points: x " + std::to_string(p.x) + " lies beyond a " + std::to_string(n) + "-entry table");
    std::vector<int32_t> t(static_cast<size_t>(n), 0);
    int32_t covered = 0;
    const int32_t r = V_IntGetUserLookUpTable(t.data(), static_cast<int32_t>(n), points.data(),
                                              static_cast<int32_t>(points.size()), &covered);
    // The points may come in any order, so the smallest x is searched for. It is where the printed
    // span begins, and its length is the count the worker returns in covered.
    int32_t first = points[0].x;
    for (const UserPoint &p : points) first = std::min(first, p.x);
    if (r == 1) *j.json = TableJson(t, n, first, covered);
    return r;
}

// Parses the points once just to validate them; LutSpline parses them again for use. The three
// sizes are tested by value because the range in the verb table would also accept those in
// between.
std::string CheckSpline(const Values &v) {
    const auto it = v.strings.find("points");
    std::vector<UserPoint> points;
    if (it == v.strings.end()) return "--points x:y,x:y,... is needed";
    if (!ParsePoints(it->second, &points)) return "--points takes x:y pairs (0 ... 65535) separated by commas";
    if (points.size() < 2) return "--points needs at least two points";
    const int64_t size = v.at("size");
    if (size != 256 && size != 4096 && size != 65536) return "--size takes 256, 4096 or 65536";
    return "";
}

std::string CheckFunc(const Values &v) {
    const int64_t size = v.at("size");
    if (size < 1) return "--size must be 1 or more";
    return "";
}

/* ---- end of the point workers ---- */

std::string CheckRemap(const Values &v) {
    if (v.at("high") != -1 && v.at("high") <= v.at("low"))
        return "--high " + std::to_string(v.at("high")) + " must be above --low " + std::to_string(v.at("low"));
    const auto p = v.lists.find("points");
    if (p == v.lists.end()) return "";
    if (p->second.size() < 4 || p->second.size() % 2) return "--points takes pairs x,y,x,y,... (at least two points)";
    for (size_t k = 2; k < p->second.size(); k += 2)
        if (p->second[k] <= p->second[k - 2]) return "--points needs increasing x values";
    return "";
}

int32_t GrayScale(Job &j) { return V_IntGrayScaleBitmapExt(j.bitmap, I(j, "red"), I(j, "green"), I(j, "blue")); }
// The weights are thousandths. The defaults 299 + 587 + 114 make exactly 1000; raising red alone
// to 500 gives 1201 and is refused. A smaller sum is accepted.
std::string CheckGrayScale(const Values &v) {
    const int64_t sum = v.at("red") + v.at("green") + v.at("blue");
    return sum > 1000 ? "the weights add up to " + std::to_string(sum) + "; at most 1000" : "";
}

int32_t Noise(Job &j) { return V_IntAddBitmapNoise(j.bitmap, U(j, "range"), U(j, "channel")); }

// The position of a name is the code that Separate passes to the worker: cmyk is 1 and the default
// 7 is lab. SeparateCmyk and CheckSeparate use the literal 1, so a changed order would have to be
// followed there too.
const std::vector<const char *> kSpaces = {"rgb", "cmyk", "hsv", "hls",   "cmy",
                                           "yuv", "xyz",  "lab", "ycbcr", "spherical"};

/* The planes of a colour space as gray images (the worker creates them). */
int32_t SeparateInto(Job &j, uint32_t space, size_t count) {
    std::vector<BitmapHandle> &out = *j.results;
    out.assign(count, BitmapHandle{});
    BitmapHandle *planes[4] = {};
    for (size_t k = 0; k < count; ++k) planes[k] = &out[k];
    return V_IntColorSeparateBitmap(j.bitmap, planes, ZZV_BITMAP_SIZE, space);
}
int32_t Separate(Job &j) { return SeparateInto(j, U(j, "space"), 3); }
int32_t SeparateCmyk(Job &j) { return SeparateInto(j, 1, 4); }
// The separate verb has three output names, and CMYK has four planes. It is sent to the verb that
// has four.
std::string CheckSeparate(const Values &v) {
    return v.at("space") == 1 ? "cmyk has four planes: use separate-cmyk IN C M Y K" : "";
}

/* Centre -1: the middle of the image. */
int32_t Centre(const Job &j, const char *name, int32_t extent) {
    const int32_t c = I(j, name);
    return c < 0 ? extent / 2 : c;
}

// The profile is a list of numbers in which 50000 stands for 1. Without --curve it is 0, 50000, 0:
// a rise to full and back. Fields of the parameter record that this light does not use stay zero.
int32_t FreeHandLight(Job &j) {
    const auto given = j.values.lists.find("curve");
    std::vector<int32_t> curve = {0, 50000, 0};
    if (given != j.values.lists.end()) curve.assign(given->second.begin(), given->second.end());
    LightParams p{};
    p.Period = I(j, "period");
    p.Strength1 = I(j, "strength-red"), p.Strength2 = I(j, "strength-green"), p.Strength3 = I(j, "strength-blue");
    p.Angle = I(j, "angle");
    // The record only points at the local vector, so the vector must not change or go out of scope
    // before the worker returns.
    p.Curve = curve.data();
    p.CurveCount = static_cast<int32_t>(curve.size());
    // The two constants share the 0x4000 bit and differ in the mode: 0x40 for subtract, 0x80 for
    // multiply. TrigLight uses the same two mode bits.
    p.LightFlags = I(j, "mode") ? 0x4080u : 0x4040u;
    return V_FreeHandLightBitmap(j.bitmap, &p);
}
std::string CheckCurve(const Values &v) {
    const auto c = v.lists.find("curve");
    return c != v.lists.end() && c->second.size() < 2 ? "--curve needs at least two points" : "";
}

int32_t LinearLight(Job &j) {
    // --falloff is an index from 0 to 3, whereas the worker expects a single bit. The default 1,
    // "falling", becomes 2, and together with the light's own bit the flags are 0x1002.
    static const uint32_t falloffs[] = {1, 2, 4, 8};
    LightParams p{};
    p.Strength1 = I(j, "strength");
    p.CentreX = Centre(j, "centre-x", j.bitmap->Width);
    p.CentreY = Centre(j, "centre-y", j.bitmap->Height);
    p.LightFlags = 0x1000u | falloffs[I(j, "falloff")];
    return V_LinearLightBitmap(j.bitmap, &p);
}

int32_t TrigLight(Job &j) {
    LightParams p{};
    p.Period = I(j, "period");
    p.Strength1 = I(j, "strength-red"), p.Strength2 = I(j, "strength-green"), p.Strength3 = I(j, "strength-blue");
    p.Angle = I(j, "angle");
    p.Phase = I(j, "phase");
    p.CentreX = Centre(j, "centre-x", j.bitmap->Width);
    p.CentreY = Centre(j, "centre-y", j.bitmap->Height);
    // Three choices are joined: the bit of this light, the shape (0x10 bands, 0x20 rings) and the
    // mode (0x40 add, 0x80 multiply). Multiplied rings give 0x20A0.
    p.LightFlags = 0x2000u | (I(j, "shape") ? 0x20u : 0x10u) | (I(j, "mode") ? 0x80u : 0x40u);
    return V_TrigLightBitmap(j.bitmap, &p);
}

// Builds a 3 x 3 table of targets, one row each for lower, average and upper, with one column per
// channel, and passes the rows separately. Options that were not given take 40, 110 and 200.
int32_t LightControl(Job &j) {
    static const int32_t modes[] = {1, 2, 4};
    int32_t t[3][3];
    const char *names[3] = {"lower", "average", "upper"};
    const int32_t defaults[3] = {40, 110, 200};
    for (int k = 0; k < 3; ++k) {
        const auto l = j.values.lists.find(names[k]);
        for (int c = 0; c < 3; ++c) {
            if (l == j.values.lists.end())
                t[k][c] = defaults[k];
            else
                t[k][c] = static_cast<int32_t>(l->second[l->second.size() == 3 ? c : 0]);
        }
    }
    const int32_t r = V_IntLightControlBitmap(j.bitmap, t[0], t[1], t[2], modes[I(j, "mode")]);
    // The order of the targets is left to the worker, since an option given alone is also measured
    // against the defaults of the others: --lower 150 conflicts with the default average of 110.
    if (r == ZZV_ERR_PARAMETER)
        return Refuse(
            j,
            "every target needs 0 <= lower <= average <= upper <= the largest sample (255, or 65535 for 16-bit data)");
    return r;
}
std::string CheckTargets(const Values &v) {
    for (const char *n : {"lower", "average", "upper"}) {
        const auto l = v.lists.find(n);
        if (l != v.lists.end() && l->second.size() != 1 && l->second.size() != 3)
            return std::string("--") + n + " takes one value or three (blue, green, red)";
    }
    return "";
}

/* The kernel record built from --kernel and the geometry options. */
int32_t UserFilter(Job &j) {
    const std::vector<int64_t> &k = j.values.lists.at("kernel");
    std::vector<int32_t> words = {
        36,           I(j, "width"), I(j, "height"), I(j, "center-x"), I(j, "center-y"), I(j, "divisor"),
        I(j, "bias"), I(j, "type")};
    for (int64_t c : k) words.push_back(static_cast<int32_t>(c));
    return V_IntUserFilterBitmap(j.bitmap, reinterpret_cast<const UserFilterKernel *>(words.data()));
}

std::string CheckUserFilter(const Values &v) {
    const auto k = v.lists.find("kernel");
    if (k == v.lists.end()) return "--kernel takes the coefficients, row by row";
    // Computed in 64 bits and compared exactly. Too few coefficients would make the worker read
    // past the end of the block, since width and height alone tell it how many there are.
    const int64_t cells = v.at("width") * v.at("height");
    if (static_cast<int64_t>(k->second.size()) != cells)
        return "--kernel has " + std::to_string(k->second.size()) + " coefficients; --width x --height is " +
               std::to_string(cells);
    if (v.at("center-x") >= v.at("width") || v.at("center-y") >= v.at("height"))
        return "--center-x and --center-y must lie inside the kernel";
    if (v.at("divisor") == 0) return "--divisor must not be 0";
    return "";
}

int32_t MotionBlur(Job &j) {
    return V_IntMotionBlurBitmap(j.bitmap, U(j, "dimension"), I(j, "angle"), I(j, "one-sided"));
}
int32_t AdaptiveContrast(Job &j) {
    return V_IntAdaptiveContrastBitmap(j.bitmap, U(j, "dimension"), U(j, "amount"), I(j, "type"));
}
int32_t EdgeEffect(Job &j) {
    return V_IntEdgeDetectEffectBitmap(j.bitmap, I(j, "level"), I(j, "threshold"), I(j, "type"));
}
/* Operator names in code order; the number is accepted too. */
const struct {
    const char *name;
    int32_t code;
} kEdgeOperators[] = {
    {"sobel-h", 257},     {"sobel-v", 258},    {"sobel", 259},       {"prewitt-h", 513},   {"prewitt-v", 514},
    {"prewitt", 515},     {"laplace-4", 769},  {"laplace-8", 770},   {"laplace-x", 771},   {"laplace-diagonal", 772},
    {"laplace-v", 773},   {"laplace-h", 774},  {"compass-n", 1025},  {"compass-ne", 1026}, {"compass-e", 1027},
    {"compass-se", 1028}, {"compass-s", 1029}, {"compass-sw", 1030}, {"compass-w", 1031},  {"compass-nw", 1032},
};
// A name arrives as its position in kEdgeOperators: the default 2 is "sobel" and becomes 259.
// Giving 259 directly leads to the same call. The literal 20 is the length of the table and has to
// grow with it. Numbers from 20 up are passed on unchanged.
int32_t EdgeDetector(Job &j) {
    const int64_t op = j.values.at("operator");
    const int32_t code = op < 20 ? kEdgeOperators[op].code : static_cast<int32_t>(op);
    return V_IntEdgeDetectorBitmap(j.bitmap, I(j, "threshold"), code);
}
// Derives the names from the same table that holds the codes, so position and code cannot drift
// apart.
std::vector<const char *> EdgeOperatorNames() {
    std::vector<const char *> names;
    for (const auto &o : kEdgeOperators) names.push_back(o.name);
    return names;
}
int32_t Dry(Job &j) { return V_IntDryBitmap(j.bitmap, U(j, "dimension"), 0, 100); }

// The positions are the codes: Combine packs them into its flag word, and other verbs pass a
// kChannels position on as their channel. Verbs() copies both lists, so they must be built before
// its first call.
const std::vector<const char *> kModifiers = {"as-is", "invert", "zero", "max"};
const std::vector<const char *> kChannels = {"all", "red", "green", "blue"};

/* ---- Object extraction ---- */

/* The extraction's options from the verb's values. */
ExtractObjectsOptions ExtractValues(const Job &j, bool contours) {
    ExtractObjectsOptions o;
    // Clearing the whole record first leaves the fields not named below, and the flag word that is
    // built up bit by bit, at zero.
    std::memset(&o, 0, sizeof o);
    o.Size = 52;
    o.MinFrameSide = -1;
    if (I(j, "connectivity")) o.Flags |= ZZV_EXTRACT_8CONNECTED;
    if (contours) o.Flags |= ZZV_EXTRACT_CONTOURS;
    if (I(j, "hierarchy")) o.Flags |= ZZV_EXTRACT_HIERARCHY;
    // A limit applies only when its flag is set; the number alone does not do it. -1 therefore
    // leaves both untouched, while 0 is a real limit and sets the flag. --max-size works alike.
    if (I(j, "min-size") >= 0) {
        o.Flags |= ZZV_EXTRACT_MIN_SIZE;
        o.MinSize = I(j, "min-size");
    }
    if (I(j, "max-size") >= 0) {
        o.Flags |= ZZV_EXTRACT_MAX_SIZE;
        o.MaxSize = I(j, "max-size");
    }
    o.MaxObjects = I(j, "limit");
    return o;
}

// Compares the limits only when both are in use, as -1 for one of them would otherwise count as
// the smaller number. Equal limits are accepted.
std::string CheckExtract(const Values &v) {
    if (v.at("min-size") >= 0 && v.at("max-size") >= 0 && v.at("max-size") < v.at("min-size"))
        return "--max-size " + std::to_string(v.at("max-size")) + " must not be below --min-size " +
               std::to_string(v.at("min-size"));
    return "";
}

/* Each object of the list and, after it, its children's list, depth first
   without recursion: visit(object, depth) and close(depth) around each
   child list. */
template <typename Visit, typename Open, typename Close>
void WalkObjects(const ObjectList *top, Visit visit, Open open, Close close) {
    struct Frame {
        const ExtractedObject *next;
        uint32_t left;
    };
    std::vector<Frame> stack{{top ? top->First : nullptr, top ? top->Count : 0}};
    while (!stack.empty()) {
        Frame &f = stack.back();
        // A list ends at its count or at a null link, whichever comes first. The frame is popped
        // before close is called, so the depth passed equals the one open received for the same
        // list.
        if (!f.left || !f.next) {
            stack.pop_back();
            if (!stack.empty()) close(stack.size());
            continue;
        }
        // The frame is moved on to the next object before the children are handled. push_back
        // below may reallocate the stack and leave f dangling, so f must not be touched after it.
        const ExtractedObject *o = f.next;
        f.next = o->Next;
        --f.left;
        visit(o, stack.size() - 1);
        if (o->Children && o->Children->Count) {
            open(stack.size());
            stack.push_back(Frame{o->Children->First, o->Children->Count});
        }
    }
}

std::string RectJson(const RECT &r) {
    return "[" + std::to_string(r.left) + ", " + std::to_string(r.top) + ", " + std::to_string(r.right) + ", " +
           std::to_string(r.bottom) + "]";
}

/* The objects as JSON: rectangles (right and bottom exclusive), areas,
   kinds, children and, with --contours 1, the contour's corner points. */
int32_t Extract(Job &j) {
    const bool contours = I(j, "contours") != 0;
    const ExtractObjectsOptions o = ExtractValues(j, contours);
    ExtractObjectsData *root = nullptr;
    const int32_t r = V_IntExtractObjectsBitmap(j.bitmap, &o, &root);
    if (r != 1) return r;
    std::string s = "{\"objects\": [";
    uint64_t count = 0;
    // One mark per depth tells whether the next object there needs a comma before it. The open
    // step sets the mark again for each new child list, so the children of a second object do not
    // start with a comma left over from the first.
    std::vector<bool> first{true};
    WalkObjects(
        root->First->Objects,
        [&](const ExtractedObject *x, size_t depth) {
            if (!first[depth]) s += ", ";
            first[depth] = false;
            ++count;
            s += "{\"kind\": \"";
            s += x->Kind == ZZV_OBJECT_KIND_HOLE ? "hole" : "object";
            s += "\", \"rect\": " + RectJson(x->Rect) + ", \"area\": " + std::to_string(x->Area);
            if (contours && x->Contour) {
                s += ", \"contour\": [";
                const ContourPoint *p = x->Contour->First;
                for (uint32_t i = 0; i < x->Contour->Count && p; ++i, p = p->Next) {
                    const int32_t px = p->X, py = p->Y;
                    s += (i ? ", [" : "[") + std::to_string(px) + ", " + std::to_string(py) + "]";
                }
                s += "]";
            }
            // This must stay the same condition as the one in WalkObjects that opens a child list.
            // If the two differed, a brace would be closed twice or not at all.
            if (!x->Children || !x->Children->Count) s += "}";
        },
        [&](size_t depth) {
            s += ", \"children\": [";
            // Grows the marks the first time a depth is reached; the deeper lists visited later
            // reuse the entries.
            if (first.size() <= depth) first.resize(depth + 1);
            first[depth] = true;
        },
        [&](size_t) { s += "]}"; });
    s += "], \"count\": " + std::to_string(count) + "}";
    *j.json = s;
    return V_IntExtractObjects_FreeData(&root);
}

/* The image in colour with every object's contour drawn over it: objects
   red, holes blue. */
int32_t ExtractDraw(Job &j) {
    const BitmapHandle *b = j.bitmap;
    const ExtractObjectsOptions o = ExtractValues(j, true);
    ExtractObjectsData *root = nullptr;
    int32_t r = V_IntExtractObjectsBitmap(j.bitmap, &o, &root);
    if (r != 1) return r;
    std::vector<BitmapHandle> &out = *j.results;
    out.assign(1, BitmapHandle{});
    BitmapHandle &d = out[0];
    r = KrnCreateBitmap(&d, ZZV_BITMAP_SIZE, 1, b->Width, b->Height, 24, 1, nullptr, 1, 0, nullptr);
    const int shift = b->BitsPerPixel == 16 || b->BitsPerPixel == 12 || b->BitsPerPixel >= 48 ? 8 : 0;
    std::vector<uint32_t> samples;
    // Holds the whole image, because an object's contour crosses many rows and the objects come in
    // tree order, not row by row.
    std::vector<uint8_t> rgb(static_cast<size_t>(b->Width) * 3 * static_cast<size_t>(b->Height));
    for (int32_t y = 0; r == 1 && y < b->Height; ++y) {
        if (!ReadSamples(b, y, &samples)) r = ZZV_ERR_INVALID_BITMAP;
        const size_t ch = samples.size() / static_cast<size_t>(b->Width);
        for (size_t x = 0; r == 1 && x < static_cast<size_t>(b->Width); ++x) {
            uint8_t *px = &rgb[(static_cast<size_t>(y) * b->Width + x) * 3];
            for (int c = 0; c < 3; ++c) {
                // Data with fewer than three channels repeats its first sample in all three bytes,
                // which gives a neutral gray for the contours to stand out from.
                const uint32_t v = samples[x * ch + (ch >= 3 ? static_cast<size_t>(c) : 0)] >> shift;
                px[c] = static_cast<uint8_t>(v > 255 ? 255 : v);
            }
        }
    }
    /* Contour pixels: the pixel on the object's side of each crack. */
    WalkObjects(
        root->First->Objects,
        [&](const ExtractedObject *x, size_t) {
            if (!x->Contour) return;
            const bool hole = x->Kind == ZZV_OBJECT_KIND_HOLE;
            // Contour points are corners between pixels, so the pixel to paint is the one at the
            // corner or its neighbour to the left, above or both, depending on the direction. At
            // the corner 5,5 with direction 0 an object paints 5,4 and a hole 5,5.
            static const int32_t objDx[4] = {0, -1, -1, 0}, objDy[4] = {-1, -1, 0, 0};
            static const int32_t holeDx[4] = {0, 0, -1, -1}, holeDy[4] = {0, -1, -1, 0};
            const ContourPoint *p = x->Contour->First;
            for (uint32_t i = 0; i < x->Contour->Count && p; ++i, p = p->Next) {
                const uint8_t dir = p->Direction & 3u;
                const int32_t px = p->X + (hole ? holeDx[dir] : objDx[dir]);
                const int32_t py = p->Y + (hole ? holeDy[dir] : objDy[dir]);
                // The offsets can lead one pixel outside for a contour along the image's border;
                // such a pixel is skipped, which also keeps the buffer index valid.
                if (px < 0 || py < 0 || px >= b->Width || py >= b->Height) continue;
                uint8_t *q = &rgb[(static_cast<size_t>(py) * b->Width + static_cast<size_t>(px)) * 3];
                q[0] = hole ? 255 : 0; /* stored blue, green, red */
                q[1] = hole ? 128 : 0;
                q[2] = hole ? 0 : 255;
            }
        },
        [](size_t) {}, [](size_t) {});
    for (int32_t y = 0; r == 1 && y < b->Height; ++y)
        if (KrnPutBitmapRow(&d, &rgb[static_cast<size_t>(y) * b->Width * 3], y, static_cast<uint32_t>(b->Width) * 3) <
            1)
            r = ZZV_ERR_INVALID_BITMAP;
    // Runs whether or not the drawing worked. An earlier error takes precedence over the result of
    // freeing.
    const int32_t freed = V_IntExtractObjects_FreeData(&root);
    return r == 1 ? freed : r;
}

/* Regions and shapes. The region workers need a region option; the resized
   or filled region is drawn as the negative of its pixels. */
int32_t NeedRegion(const Job &j) {
    return Refuse(j, "it works on a region: give --region, --region-ellipse or --region-mask");
}

// The region is changed first and the negative drawn second, so the negative shows the new region.
// If the resize fails, the pixels are not inverted and its code is returned.
int32_t RegionResize(Job &j) {
    if (!DisBitmapHasRgn(j.bitmap)) return NeedRegion(j);
    const int32_t r = V_IntResizeBitmapRgn(j.bitmap, I(j, "size"), U(j, "direction"), U(j, "band"));
    return r == 1 ? V_IntInvertBitmap(j.bitmap) : r;
}

// The worker allocates the list of points and sets the count; this function then owns the list and
// frees it once the text is built. It goes back through KrnFreeShared, not through KrnFree as the
// remap table does, so the two calls must not be swapped. A count of 0 gives an empty "points"
// list.
int32_t ContourPoints(Job &j) {
    if (!DisBitmapHasRgn(j.bitmap)) return NeedRegion(j);
    ZzvRgnPoint *points = nullptr;
    uint32_t count = 0;
    const int32_t r = V_IntGetRgnContourPoints(j.bitmap, nullptr, &points, &count, U(j, "mode"));
    if (r != 1) return r;
    std::string s = "{\"count\": " + std::to_string(count) + ", \"points\": [";
    for (uint32_t i = 0; i < count; ++i)
        s += (i ? ", [" : "[") + std::to_string(points[i].x) + ", " + std::to_string(points[i].y) + "]";
    KrnFreeShared(points, __LINE__, "tools/zzv/verbs");
    *j.json = s + "]}";
    return 1;
}

int32_t Contour(Job &j) {
    return V_IntContourFilterBitmap(j.bitmap, U(j, "threshold"), U(j, "direction"), I(j, "max-error"), I(j, "type"), 0);
}

// Follows the pattern of RegionResize: the region is required, changed, and then made visible by
// inverting, which is skipped if the change fails.
int32_t Holes(Job &j) {
    if (!DisBitmapHasRgn(j.bitmap)) return NeedRegion(j);
    const int32_t r = V_IntHolesRemovalBitmapRgn(j.bitmap);
    return r == 1 ? V_IntInvertBitmap(j.bitmap) : r;
}

// The verb accepts thresholds up to 65535 for any depth, and the worker judges them against the
// data. Its parameter error is turned into a message naming the threshold and the depth, with the
// code unchanged.
int32_t Skeleton(Job &j) {
    const int32_t r = V_Internal_SkeletonBitmap(j.bitmap, I(j, "threshold"));
    if (r == ZZV_ERR_PARAMETER)
        return Refuse(j, "--threshold " + std::to_string(j.values.at("threshold")) + " is above the largest value of " +
                             std::to_string(j.bitmap->BitsPerPixel) + "-bit data");
    return r;
}

int32_t ObjectInfo(Job &j) {
    int32_t x = 0, y = 0, angle = 0, roundness = 0;
    const int32_t r = V_IntGetObjectInfo(j.bitmap, &x, &y, &angle, &roundness, I(j, "weighted"));
    if (r == 1)
        *j.json = "{\"x\": " + std::to_string(x) + ", \"y\": " + std::to_string(y) +
                  ", \"angle\": " + std::to_string(angle) + ", \"roundness\": " + std::to_string(roundness) + "}";
    return r;
}

}  // namespace

// Hands out a reference to the one table, which is built on the first call and shared by later
// ones. Since the entries refer to the name lists defined above, it should not be called while
// static objects of another source file are being initialised: the lists might not exist yet.
const std::vector<Verb> &Verbs() {
    // Entries are filled by position, so a new field belongs at the end or each entry must be
    // adapted. Parameter names must match the strings the functions above look up, and the order
    // of the choice names fixes the numbers passed to the workers. A check function belongs in the
    // entry whose worker relies on it: UserFilter and LutSpline, for example, use their lists
    // without testing them again.
    static const std::vector<Verb> verbs = {
        {"average",
         "box mean over an N x N window (edges repeated)",
         {{"dimension", 1, 16777216, 3, "window side N in pixels"}},
         false,
         false,
         Average,
         true},
        {"maximum",
         "maximum over an N x N window (gray dilation)",
         {{"dimension", 1, 65535, 3, "window side N in pixels"}},
         false,
         false,
         Maximum,
         true},
        {"minimum",
         "minimum over an N x N window (gray erosion)",
         {{"dimension", 1, 65535, 3, "window side N in pixels"}},
         false,
         false,
         Minimum,
         true},
        {"gaussian",
         "Gaussian blur",
         {{"radius", 1, 255, 10, "filter strength (sigma = ((radius / 10 + 1) * 2 + 0.5) / 3)"},
          {"luminance", 0, 1, 0, "1: blur only the luminance of 8-bit colour"}},
         false,
         false,
         Gaussian,
         true,
         true},
        {"unsharp",
         "unsharp mask: pushes samples away from a blurred copy",
         {{"amount", 0, 100000, 100, "percent of the difference"},
          {"radius", 1, 255, 5, "blur radius (Gaussian) or window side (average)"},
          {"threshold", 0, 65535, 0, "differences up to this are left alone (0 ... 255 for 8-bit data)"},
          {"colour-mode", 1, 2, 1, "1 every component, 2 the luminance of 8-bit colour"},
          {"flags", 0, 255, 1, "bits 0-3 blur kind (0 average, else Gaussian); bits 4-7 no bands"}},
         false,
         false,
         Unsharp,
         true,
         true},
        {"invert", "the negative (v becomes maximum - v)", {}, false, false, Invert},
        {"intensity",
         "adds a brightness offset",
         {{"change", -1000, 1000, 100, "thousandths of the full range"}},
         false,
         false,
         Intensity},
        {"multiply",
         "scales intensities",
         {{"factor", 0, 100000, 150, "percent (100 leaves the image)"}},
         false,
         false,
         Multiply},
        {"remap",
         "remap table: window low ... high stretched to the full range, with a gamma curve",
         {{"low", 0, 65535, 0, "input value that becomes 0 (and everything below)"},
          {"high", -1, 65535, -1, "input value that becomes the maximum (-1: the largest input value)"},
          {"gamma", 1, 10000, 100, "hundredths; 100 linear, above 100 brightens"},
          {"channel", 0, 3, 0, "channel of colour data", kChannels},
          {"points",
           0,
           65535,
           0,
           "curve x,y,x,y,... (straight lines between, flat beyond; replaces the window and gamma)",
           {},
           Kind::List}},
         false,
         false,
         Remap,
         false,
         false,
         0,
         nullptr,
         CheckRemap},
        {"to-unsigned",
         "converts signed gray data to unsigned (load with --signed)",
         {{"mode",
           0,
           4,
           0,
           "range remap over the depth or the data, the kernel's conversion, or a flip",
           {"depth-range", "data-range", "kernel", "flip-keep", "flip-replace"}}},
         false,
         false,
         ToUnsigned},
        {"to-signed",
         "converts unsigned gray data to signed (OUT holds the two's-complement codes)",
         {{"mode",
           1,
           2,
           1,
           "flip keeping or clearing the bits outside the significant range",
           {"flip-keep", "flip-replace"}}},
         false,
         false,
         ToSigned},
        {"combine",
         "combines the --with image into IN pixel by pixel",
         {{"op",
           0,
           12,
           3,
           "operation",
           {"and", "or", "xor", "add", "sub", "rsub", "mul", "div", "rdiv", "average", "min", "max", "absdiff"}},
          {"x", -(1 << 20), 1 << 20, 0, "destination column of the rectangle"},
          {"y", -(1 << 20), 1 << 20, 0, "destination row of the rectangle"},
          {"source-x", -(1 << 20), 1 << 20, 0, "column of the rectangle in the --with image"},
          {"source-y", -(1 << 20), 1 << 20, 0, "row of the rectangle in the --with image"},
          {"width", 0, 1 << 20, 0, "rectangle width (0: the rest of the --with image)"},
          {"height", 0, 1 << 20, 0, "rectangle height (0: the rest of the --with image)"},
          {"source-modifier", 0, 3, 0, "source operand", kModifiers},
          {"destination-modifier", 0, 3, 0, "destination operand", kModifiers},
          {"result-modifier", 0, 3, 0, "result", kModifiers},
          {"source-channel", 0, 3, 0, "colour: channel taken from the source (all three set: channel mode)", kChannels},
          {"destination-channel", 0, 3, 0, "colour: channel taken from the destination", kChannels},
          {"result-channel", 0, 3, 0, "colour: channel written", kChannels}},
         false,
         true,
         Combine},
        {"minmax", "smallest and largest gray sample inside the region", {}, true, false, MinMax},
        {"histogram",
         "histogram of 256 bins",
         {{"channel", 0, 3, 0, "luminance (all) or one colour channel", {"luminance", "red", "green", "blue"}},
          {"whole", 0, 1, 0, "1: one bin per stored value of 12/16-bit gray"}},
         true,
         false,
         Histogram},
        {"split",
         "each colour channel as a gray image of the same depth (alpha is not written)",
         {},
         false,
         false,
         Split,
         false,
         false,
         3,
         "RED GREEN BLUE"},
        {"yuv", "YUV round trip of every row of 24-bit colour: how many components change", {}, true, false, YuvCheck},
        {"grayscale",
         "gray from weighted red, green and blue (thousandths; their sum at most 1000)",
         {{"red", 0, 1000, 299, "weight of red"},
          {"green", 0, 1000, 587, "weight of green"},
          {"blue", 0, 1000, 114, "weight of blue"}},
         false,
         false,
         GrayScale,
         false,
         false,
         0,
         nullptr,
         CheckGrayScale},
        {"noise",
         "adds uniform random noise (the same call gives the same noise)",
         {{"range", 0, 1000, 100, "amplitude in tenths of a percent of full scale"},
          {"channel", 0, 3, 0, "all components alike, or one", kChannels}},
         false,
         false,
         Noise},
        {"separate",
         "three planes of a colour space as gray images (8-bit, 16-bit from 48-bit input)",
         {{"space", 0, 9, 7, "colour space", kSpaces}},
         false,
         false,
         Separate,
         false,
         false,
         3,
         "PLANE1 PLANE2 PLANE3",
         CheckSeparate},
        {"separate-cmyk",
         "the four CMYK planes as gray images",
         {},
         false,
         false,
         SeparateCmyk,
         false,
         false,
         4,
         "C M Y K"},
        {"free-hand-light",
         "repeating bands of a drawn light profile",
         {{"curve", -1000000, 1000000, 0, "profile points (50000 = 1), repeated along the bands", {}, Kind::List},
          {"period", 0, 10000, 10000, "band length in hundredths of a pixel along the direction"},
          {"angle", -18000, 18000, 9000, "band direction, hundredths of a degree (9000: vertical bands)"},
          {"strength-red", 0, 100, 50, "strength (red when subtracting from colour)"},
          {"strength-green", 0, 100, 50, "green when subtracting from colour"},
          {"strength-blue", 0, 100, 50, "blue when subtracting from colour"},
          {"mode", 0, 1, 1, "darken by the profile, or scale by it", {"subtract", "multiply"}}},
         false,
         false,
         FreeHandLight,
         false,
         false,
         0,
         nullptr,
         CheckCurve},
        {"linear-light",
         "light falling off from a centre point",
         {{"strength", 0, 100, 50, "peak brightening (100: three times)"},
          {"centre-x", -1, 1 << 20, -1, "centre column (-1: the middle)"},
          {"centre-y", -1, 1 << 20, -1, "centre row (-1: the middle)"},
          {"falloff", 0, 3, 1, "factor by distance d / R", {"rising", "falling", "rising-square", "falling-square"}}},
         false,
         false,
         LinearLight},
        {"trig-light",
         "a sine wave of light as bands or rings",
         {{"period", 0, 10000, 400, "periods across the image, in hundredths"},
          {"angle", -18000, 18000, 4500, "band direction, hundredths of a degree"},
          {"phase", -18000, 18000, 0, "wave phase, hundredths of a degree"},
          {"centre-x", -1, 1 << 20, -1, "ring centre column (-1: the middle)"},
          {"centre-y", -1, 1 << 20, -1, "ring centre row (-1: the middle)"},
          {"strength-red", 0, 100, 40, "strength (red when adding to colour)"},
          {"strength-green", 0, 100, 40, "green when adding to colour"},
          {"strength-blue", 0, 100, 40, "blue when adding to colour"},
          {"shape", 0, 1, 0, "straight bands or rings around the centre", {"bands", "rings"}},
          {"mode", 0, 1, 0, "add the wave or scale by it", {"add", "multiply"}}},
         false,
         false,
         TrigLight},
        {"light-control",
         "moves the darker-half mean, the mean and the brighter-half mean to targets",
         {{"lower", 0, 65535, 0, "target of the darker-half mean (one value, or blue,green,red)", {}, Kind::List},
          {"average", 0, 65535, 0, "target of the mean", {}, Kind::List},
          {"upper", 0, 65535, 0, "target of the brighter-half mean", {}, Kind::List},
          {"mode",
           0,
           2,
           0,
           "a table per channel, an intensity shift, or one intensity table",
           {"per-channel", "intensity-shift", "intensity-table"}}},
         false,
         false,
         LightControl,
         false,
         false,
         0,
         nullptr,
         CheckTargets},
        /* ---- point workers ---- */
        {"gamma",
         "power-law curve over the full range (gamma in hundredths; above 100 brightens)",
         {{"gamma", 1, 65535, 100, "hundredths; 100 leaves the image"}},
         false,
         false,
         Gamma},
        {"bci",
         "brightness, contrast and intensity in one pass",
         {{"contrast", -1000, 1000, 0, "thousandths; above 0 steepens, below 0 flattens"},
          {"brightness", -1000, 1000, 0, "offset in thousandths of the full range"},
          {"intensity", -1000, 1000, 0, "scale: 1000 doubles, -1000 gives black"}},
         false,
         false,
         Bci},
        {"detect",
         "marks the pixels whose value lies in --low ... --high (white, others black; or colours)",
         {{"low", 0, 65535, 0, "lowest value marked (0 ... 255, 4095 for 12-bit, 65535 for deeper data)"},
          {"high", -1, 65535, -1, "highest value marked (-1: the largest value)"},
          {"channels",
           0,
           7,
           0,
           "components that take --in / --out (none: white and black)",
           {"none", "red", "green", "green+red", "blue", "blue+red", "blue+green", "all"}},
          {"in", 0, 0xFFFFFF, 0xFFFFFF, "colour 0xBBGGRR of the marked pixels"},
          {"out", 0, 0xFFFFFF, 0, "colour 0xBBGGRR of the others"}},
         false,
         false,
         Detect},
        {"levels",
         "levels: input range to output range with a gamma (master, and per channel)",
         {{"in-low", 0, 65535, 0, "input value that becomes --out-low (and everything below)"},
          {"in-high", -1, 65535, -1, "input value that becomes --out-high (-1: the largest value)"},
          {"out-low", 0, 65535, 0, "output of the darkest inputs (above --out-high: mirrored)"},
          {"out-high", -1, 65535, -1, "output of the brightest inputs (-1: the largest value)"},
          {"gamma", 1, 65535, 100, "hundredths; above 100 brightens"},
          {"red", -1, 65535, 0, "red record in-low,in-high,out-low,out-high,gamma (before the master)", {}, Kind::List},
          {"green", -1, 65535, 0, "green record, as --red", {}, Kind::List},
          {"blue", -1, 65535, 0, "blue record, as --red", {}, Kind::List}},
         false,
         false,
         Levels,
         false,
         false,
         0,
         nullptr,
         CheckLevels},
        {"autolevels",
         "levels found from the histogram: clips the darkest and brightest pixels",
         {{"black", 0, 10000, 50, "hundredths of a percent of the pixels clipped at the dark end"},
          {"white", 0, 10000, 50, "hundredths of a percent clipped at the bright end"},
          {"mode",
           1,
           3,
           1,
           "one range per channel, from the luminance, or from the channels together (master)",
           {"channels", "luminance", "combined"}},
          {"compute-only", 0, 1, 0, "1: print the levels as JSON and write nothing (IN only)"}},
         false,
         false,
         AutoLevels,
         false,
         false,
         0,
         nullptr,
         nullptr,
         false,
         "compute-only"},
        {"shift",
         "bits --low ... --high of gray IN into a new gray OUT from bit --dest-low up",
         {{"low", 0, 15, 0, "lowest bit taken"},
          {"high", -1, 15, -1, "highest bit taken (-1: the top bit)"},
          {"dest-low", 0, 15, 0, "bit of OUT that receives --low"},
          {"dest-bits", 8, 16, 8, "depth of OUT: 8, 12 or 16"}},
         false,
         false,
         Shift,
         false,
         false,
         1,
         "OUT",
         CheckShift},
        {"lut-func",
         "a functional table between two stored entries",
         {{"type", 0, 3, 2, "curve", {"exponential", "logarithmic", "linear", "sigmoid"}},
          {"factor", -100000, 100000, 10, "curve parameter in tenths (0: linear)"},
          {"size", 1, 65536, 256, "entries of the table"},
          {"first", -65536, 65535, 0, "first index filled"},
          {"last", -65536, 65535, -1, "last index filled (-1: the last entry)"},
          {"first-value", -(1 << 20), 1 << 20, 0, "entry stored at --first"},
          {"last-value", -(1 << 20), 1 << 20, -1, "entry stored at --last (-1: size - 1)"},
          {"signed", 0, 1, 0, "1: negative indexes count from the end, results unclamped"}},
         true,
         false,
         LutFunc,
         false,
         false,
         0,
         nullptr,
         CheckFunc,
         true},
        {"lut-spline",
         "the Catmull-Rom table through user points",
         {{"points", 0, 0, 0, "x:y,x:y,... (any order, 0 ... size - 1)", {}, Kind::String},
          {"size", 256, 65536, 256, "entries: 256, 4096 or 65536"}},
         true,
         false,
         LutSpline,
         false,
         false,
         0,
         nullptr,
         CheckSpline,
         true},
        /* ---- end of point workers ---- */
        /* Object extraction. */
        {"extract",
         "dark objects on a bright background (or their holes) as JSON",
         {{"connectivity", 0, 1, 1, "pixels touching only at a corner", {"four", "eight"}},
          {"contours", 0, 1, 0, "1: each object's contour (corner points, one per unit edge)"},
          {"hierarchy", 0, 1, 1, "1: holes as children of their object, objects inside holes as theirs"},
          {"min-size", -1, 1 << 30, -1, "drop objects whose width and height are both at most this (-1 none)"},
          {"max-size", -1, 1 << 30, -1, "drop objects whose width or height reaches this (-1 none)"},
          {"limit", 0, 1 << 30, 0, "stop after this many objects (0 no limit)"}},
         true,
         false,
         Extract,
         false,
         false,
         0,
         nullptr,
         CheckExtract},
        {"extract-draw",
         "the objects' contours drawn over the image (objects red, holes blue)",
         {{"connectivity", 0, 1, 1, "pixels touching only at a corner", {"four", "eight"}},
          {"hierarchy", 0, 1, 1, "1: holes and the objects inside them too"},
          {"min-size", -1, 1 << 30, -1, "drop objects whose width and height are both at most this (-1 none)"},
          {"max-size", -1, 1 << 30, -1, "drop objects whose width or height reaches this (-1 none)"},
          {"limit", 0, 1 << 30, 0, "stop after this many objects (0 no limit)"}},
         false,
         false,
         ExtractDraw,
         false,
         false,
         1,
         "DRAWING",
         CheckExtract},
        {"user-filter",
         "a kernel of your own: weighted sum, maximum or minimum over its window",
         {{"kernel", -2147483647 - 1, 2147483647, 0, "coefficients x,y,... row by row, top row first", {}, Kind::List},
          {"width", 1, 4096, 3, "kernel columns"},
          {"height", 1, 4096, 3, "kernel rows"},
          {"center-x", 0, 4095, 1, "kernel column over the pixel"},
          {"center-y", 0, 4095, 1, "kernel row over the pixel"},
          {"divisor", -2147483647 - 1, 2147483647, 1, "the combination is divided by it (negative inverts)"},
          {"bias", -2147483647 - 1, 2147483647, 0, "added after the division"},
          {"type", 0, 2, 0, "how the window's products combine", {"sum", "max", "min"}}},
         false,
         false,
         UserFilter,
         true,
         false,
         0,
         nullptr,
         CheckUserFilter},
        {"motion-blur",
         "mean along a line through every pixel, as if the camera moved",
         {{"dimension", 0, 16777216, 9, "line length in pixels (below 3: nothing)"},
          {"angle", -36000, 36000, 0, "direction in hundredths of a degree, 0 right, 9000 up"},
          {"one-sided", 0, 1, 0, "line from the pixel in the angle's direction only", {"both-ways", "one-sided"}}},
         false,
         false,
         MotionBlur,
         true},
        {"adaptive-contrast",
         "local contrast: samples pushed away from the middle of their N x N window",
         {{"dimension", 1, 16777216, 7, "window side N in pixels"},
          {"amount", 100, 100000, 200, "strength in percent (100 leaves the image)"},
          {"type",
           1,
           2,
           2,
           "power curve around the local mean, or linear stretch of the local range",
           {"power", "stretch"}}},
         false,
         false,
         AdaptiveContrast,
         true},
        {"edge-effect",
         "Sobel gradient magnitude as a grey level or a two-level map",
         {{"level", 1, 100, 50, "strength (grey: sqrt(level / 50); two-level: edges above 101 - level)"},
          {"threshold", 0, 65535, 0, "pixels below it become 0 (0 ... 255 for 8-bit data, 4095 for 12-bit)"},
          {"type", 0, 1, 0, "output", {"grey", "two-level"}}},
         false,
         false,
         EdgeEffect,
         true},
        {"edge-detector",
         "two-level edge map of a 3 x 3 operator",
         {{"threshold", 0, 65535, 30, "response over the divisor that an edge must pass (0 ... 255 for 8-bit data)"},
          {"operator", 0, 1032, 2, "Sobel and Prewitt gradients, Laplacian-type and compass masks",
           EdgeOperatorNames()}},
         false,
         false,
         EdgeDetector,
         true},
        {"dry",
         "every pixel becomes the nearer of its N x N window's maximum and minimum",
         {{"dimension", 1, 16777216, 5, "window side N in pixels"}},
         false,
         false,
         Dry,
         true},
        {"region-resize",
         "grows or shrinks the region (city-block steps) and draws it as the negative",
         {{"size", 1, 1 << 20, 3, "pixels (above the bitmap's side - 1: that side)"},
          {"direction", 0, 1, 1, "shrink or grow", {"shrink", "grow"}},
          {"band", 0, 1, 0, "1: only the band between the old and the new region"}},
         false,
         false,
         RegionResize},
        {"contour-points",
         "the region's boundary pixels as JSON points",
         {{"mode", 0, 1, 0, "every boundary pixel in raster order, or the thinned boundary walked", {"all", "walk"}}},
         true,
         false,
         ContourPoints},
        {"contour",
         "outlines: thinned edge strength or the traced lines drawn",
         {{"type", 0, 4, 1, "what is drawn", {"thinned", "lines", "gray-lines", "colour-lines", "segments"}},
          {"threshold", 1, 254, 20, "edge strength (0 ... 255 scale) below which nothing is an edge"},
          {"direction", 1, 64, 16, "largest direction difference between neighbouring edge pixels (256 a turn)"},
          {"max-error", 0, 255, 2, "segments: largest distance of a line point from its segment"}},
         false,
         false,
         Contour},
        {"holes", "fills the holes of the region and draws it as the negative", {}, false, false, Holes},
        {"skeleton",
         "thins the samples at or above the threshold to lines one pixel wide (8 bits and below: 24-bit)",
         {{"threshold", 1, 65535, 128, "in the data's units (255, 4095 or 65535 at most)"}},
         false,
         false,
         Skeleton},
        {"object-info",
         "centre of mass, principal-axis angle and roundness of the region (or the image) as JSON",
         {{"weighted", 0, 1, 0, "1: each pixel counted by its value"}},
         true,
         false,
         ObjectInfo},
    };
    return verbs;
}

// Inverts the formula to radius = 15 * sigma - 12.5 and rounds to a whole radius. Sigma 1.5 gives
// 10, and from 10 the formula returns exactly 1.5. As the radius is a whole number between 1 and
// 255, the sigma reached can differ from the one asked for.
int32_t RadiusForSigma(double sigma, double *actual) {
    // sigma = (radius / 5 + 2.5) / 3 is linear in the radius: the nearest
    // sigma belongs to the nearest radius.
    const double r = std::floor(15.0 * sigma - 12.5 + 0.5);
    // The limits are applied to the double before the cast, since converting a value that does not
    // fit into an int32 is undefined. Sigma 0.5 would need a negative radius and gets 1; sigma 100
    // gets 255.
    const int32_t radius = static_cast<int32_t>(std::min(255.0, std::max(1.0, r)));
    // Computed from the final radius, so it shows the effect of both rounding and limits: 0.9 for
    // radius 1 and about 17.83 for 255. Callers that do not need it pass null.
    if (actual) *actual = (radius / 5.0 + 2.5) / 3.0;
    return radius;
}

}  // namespace zzvtool
