/* The verb table: one entry per worker, with its parameters in the worker's
   own names and units. */
#include "verbs.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "zuzivozod/color.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "png_io.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/window_effects.h"

namespace zzvtool {
namespace {

int32_t I(const Job &j, const char *name) { return static_cast<int32_t>(j.values.at(name)); }
uint32_t U(const Job &j, const char *name) { return static_cast<uint32_t>(j.values.at(name)); }

int32_t Refuse(const Job &j, const std::string &why, int32_t code = ZZV_ERR_PARAMETER) {
    if (j.message) *j.message = why;
    return code;
}

int32_t Average(Job &j) { return V_IntAverageFilterBitmap(j.bitmap, U(j, "dimension")); }
int32_t Maximum(Job &j) { return V_IntMaxFilterBitmap(j.bitmap, U(j, "dimension")); }
int32_t Minimum(Job &j) { return V_IntMinFilterBitmap(j.bitmap, U(j, "dimension")); }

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
    if (length < 2) {
        KrnFree(table, __LINE__, "tools/zzv/verbs");
        return ZZV_ERR_FORMAT;
    }
    const int64_t top = length - 1;
    const int64_t low = j.values.at("low") < top ? j.values.at("low") : top;
    const int64_t high = j.values.at("high") < 0 || j.values.at("high") > top ? top : j.values.at("high");
    const int64_t gamma = j.values.at("gamma");
    if (high <= low) {
        KrnFree(table, __LINE__, "tools/zzv/verbs");
        return Refuse(j, "--low " + std::to_string(low) + " leaves no window below --high " + std::to_string(high) +
                             " (the image's largest value is " + std::to_string(top) + ")");
    }
    const auto points = j.values.lists.find("points");
    for (int64_t i = 0; points != j.values.lists.end() && i <= top; ++i) {
        // Straight lines between the points, flat beyond the first and last.
        const std::vector<int64_t> &p = points->second;
        size_t k = 0;
        while (k + 2 < p.size() && p[k + 2] <= i) k += 2;
        int64_t out = p[k + 1];
        if (i > p[k] && k + 2 < p.size())
            out = p[k + 1] + ((p[k + 3] - p[k + 1]) * (i - p[k]) * 2 + (p[k + 2] - p[k])) / (2 * (p[k + 2] - p[k]));
        if (i < p[0]) out = p[1];
        table[i] = static_cast<uint32_t>(std::min<int64_t>(std::max<int64_t>(out, 0), top));
    }
    for (int64_t i = 0; points == j.values.lists.end() && i <= top; ++i) {
        int64_t out;
        if (i <= low) {
            out = 0;
        } else if (i >= high) {
            out = top;
        } else if (gamma == 100) {
            out = ((i - low) * top + (high - low) / 2) / (high - low);
        } else {
            const double t = static_cast<double>(i - low) / static_cast<double>(high - low);
            out = static_cast<int64_t>(std::floor(std::pow(t, 100.0 / static_cast<double>(gamma)) * top + 0.5));
        }
        table[i] = static_cast<uint32_t>(out);
    }
    r = V_IntRemapBitmapIntensity(j.bitmap, table, length, U(j, "channel"), 0, 100);
    KrnFree(table, __LINE__, "tools/zzv/verbs");
    return r;
}

int32_t ToUnsigned(Job &j) { return V_IntConvertBitmapSignedToUnsigned(j.bitmap, I(j, "mode"), 1); }
int32_t ToSigned(Job &j) { return V_IntConvertBitmapUnsignedToSigned(j.bitmap, I(j, "mode"), 1); }

int32_t Combine(Job &j) {
    const BitmapHandle *w = j.with;
    const int32_t sx = I(j, "source-x"), sy = I(j, "source-y");
    const int32_t width = I(j, "width") ? I(j, "width") : w->Width - sx;
    const int32_t height = I(j, "height") ? I(j, "height") : w->Height - sy;
    const uint32_t flags = U(j, "source-modifier") | U(j, "destination-modifier") << 4 | U(j, "op") << 8 |
                           U(j, "result-modifier") << 12 | ZZV_CB_SRC_CHANNEL(U(j, "source-channel")) |
                           ZZV_CB_DST_CHANNEL(U(j, "destination-channel")) |
                           ZZV_CB_RES_CHANNEL(U(j, "result-channel"));
    // The worker leaves the image alone when the rectangle misses it; say so
    // instead, as an empty region is refused.
    const BitmapHandle *b = j.bitmap;
    const int64_t x = I(j, "x"), y = I(j, "y");
    if (width <= 0 || height <= 0 || x >= b->Width || y >= b->Height || x + width <= 0 || y + height <= 0 ||
        sx >= w->Width || sy >= w->Height || int64_t{sx} + width <= 0 || int64_t{sy} + height <= 0)
        return Refuse(j, "the rectangle " + std::to_string(width) + " x " + std::to_string(height) + " at " +
                             std::to_string(x) + "," + std::to_string(y) + " (from " + std::to_string(sx) + "," +
                             std::to_string(sy) + " of --with, " + std::to_string(w->Width) + " x " +
                             std::to_string(w->Height) + ") holds no pixel of IN (" + std::to_string(b->Width) +
                             " x " + std::to_string(b->Height) + ")");
    return V_IntCombineBitmap(j.bitmap, I(j, "x"), I(j, "y"), width, height, j.with, sx, sy, flags);
}

int32_t MinMax(Job &j) {
    const BitmapHandle *b = j.bitmap;
    int32_t lo = 0, hi = 0;
    int32_t r = V_IntGetMinMaxVal(j.bitmap, &lo, &hi);
    if (r == ZZV_ERR_PARAMETER && b->ColorOrder != ZZV_ORDER_GRAY)
        return Refuse(j, "it needs gray data and IN is " + std::to_string(b->BitsPerPixel) +
                             "-bit " + (b->BitsPerPixel <= 8 ? "palette" : "colour") +
                             " (zzv info --stats gives every channel's range)", r);
    if (r == 1) *j.json = "{\"minimum\": " + std::to_string(lo) + ", \"maximum\": " + std::to_string(hi) + "}";
    return r;
}

int32_t Histogram(Job &j) {
    const int32_t channel = I(j, "channel");
    const BitmapHandle *b = j.bitmap;
    const bool whole = I(j, "whole") && b->ColorOrder == ZZV_ORDER_GRAY && (b->BitsPerPixel == 12 || b->BitsPerPixel == 16);
    std::vector<uint64_t> bins(whole ? (1u << b->BitsPerPixel) : 256u, 0);
    int32_t r = whole ? V_IntGetBitmapHistogram(j.bitmap, bins.data(), static_cast<uint32_t>(bins.size()),
                                                ZZV_HIST_WHOLE_VALUE | static_cast<uint32_t>(channel), 0, 100)
                      : GetBitmapHistogram(j.bitmap, bins.data(), channel, 0, 100);
    if (r != 1) return r;
    static const char *const names[] = {"luminance", "red", "green", "blue"};
    std::string s = std::string("{\"channel\": \"") + names[channel & 3] + "\", \"bins\": [";
    for (size_t i = 0; i < bins.size(); ++i) {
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
    if (b->BitsPerPixel != 24 || b->ColorOrder != ZZV_ORDER_BGR) return ZZV_ERR_FORMAT;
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
    const BitmapHandle *b = j.bitmap;
    if (b->ColorOrder == ZZV_ORDER_GRAY || b->BitsPerPixel < 24)
        return Refuse(j, "split needs colour data (24, 32, 48 or 64 bits)", ZZV_ERR_FORMAT);
    const int depth = b->BitsPerPixel > 32 ? 16 : 8;
    std::vector<BitmapHandle> &out = *j.results;
    out.assign(3, BitmapHandle{});
    for (BitmapHandle &o : out) {
        const int32_t r = KrnCreateBitmap(&o, ZZV_BITMAP_SIZE, 1, b->Width, b->Height, depth, ZZV_ORDER_GRAY, nullptr, 1, 0,
                                          nullptr);
        if (r != 1) return r;
    }
    std::vector<uint32_t> s;
    std::vector<uint8_t> row(static_cast<size_t>(out[0].BytesPerLine) + 4);
    for (int32_t y = 0; y < b->Height; ++y) {
        if (!ReadSamples(b, y, &s)) return ZZV_ERR_INVALID_BITMAP;
        const size_t ch = s.size() / static_cast<size_t>(b->Width);
        for (size_t c = 0; c < 3; ++c) {
            for (size_t x = 0; x < static_cast<size_t>(b->Width); ++x) {
                const uint32_t v = s[x * ch + c];
                if (depth == 8) {
                    row[x] = static_cast<uint8_t>(v);
                } else {
                    row[2 * x] = static_cast<uint8_t>(v), row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
            if (KrnPutBitmapRow(&out[c], row.data(), y, static_cast<uint32_t>(out[c].BytesPerLine)) < 1)
                return ZZV_ERR_INVALID_BITMAP;
        }
    }
    return 1;
}

std::string CheckRemap(const Values &v) {
    if (v.at("high") != -1 && v.at("high") <= v.at("low"))
        return "--high " + std::to_string(v.at("high")) + " must be above --low " + std::to_string(v.at("low"));
    const auto p = v.lists.find("points");
    if (p == v.lists.end()) return "";
    if (p->second.size() < 4 || p->second.size() % 2)
        return "--points takes pairs x,y,x,y,... (at least two points)";
    for (size_t k = 2; k < p->second.size(); k += 2)
        if (p->second[k] <= p->second[k - 2]) return "--points needs increasing x values";
    return "";
}

/* The kernel record built from --kernel and the geometry options. */
int32_t UserFilter(Job &j) {
    const std::vector<int64_t> &k = j.values.lists.at("kernel");
    std::vector<int32_t> words = {36, I(j, "width"), I(j, "height"), I(j, "center-x"), I(j, "center-y"),
                                  I(j, "divisor"), I(j, "bias"), I(j, "type")};
    for (int64_t c : k) words.push_back(static_cast<int32_t>(c));
    return V_IntUserFilterBitmap(j.bitmap, reinterpret_cast<const UserFilterKernel *>(words.data()));
}

std::string CheckUserFilter(const Values &v) {
    const auto k = v.lists.find("kernel");
    if (k == v.lists.end()) return "--kernel takes the coefficients, row by row";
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
    {"sobel-h", 257},     {"sobel-v", 258},     {"sobel", 259},       {"prewitt-h", 513},   {"prewitt-v", 514},
    {"prewitt", 515},     {"laplace-4", 769},   {"laplace-8", 770},   {"laplace-x", 771},   {"laplace-diagonal", 772},
    {"laplace-v", 773},   {"laplace-h", 774},   {"compass-n", 1025},  {"compass-ne", 1026}, {"compass-e", 1027},
    {"compass-se", 1028}, {"compass-s", 1029},  {"compass-sw", 1030}, {"compass-w", 1031},  {"compass-nw", 1032},
};
int32_t EdgeDetector(Job &j) {
    const int64_t op = j.values.at("operator");
    const int32_t code = op < 20 ? kEdgeOperators[op].code : static_cast<int32_t>(op);
    return V_IntEdgeDetectorBitmap(j.bitmap, I(j, "threshold"), code);
}
std::vector<const char *> EdgeOperatorNames() {
    std::vector<const char *> names;
    for (const auto &o : kEdgeOperators) names.push_back(o.name);
    return names;
}
int32_t Dry(Job &j) { return V_IntDryBitmap(j.bitmap, U(j, "dimension"), 0, 100); }

const std::vector<const char *> kModifiers = {"as-is", "invert", "zero", "max"};
const std::vector<const char *> kChannels = {"all", "red", "green", "blue"};

}  // namespace

const std::vector<Verb> &Verbs() {
    static const std::vector<Verb> verbs = {
        {"average", "box mean over an N x N window (edges repeated)",
         {{"dimension", 1, 16777216, 3, "window side N in pixels"}}, false, false, Average, true},
        {"maximum", "maximum over an N x N window (gray dilation)",
         {{"dimension", 1, 65535, 3, "window side N in pixels"}}, false, false, Maximum, true},
        {"minimum", "minimum over an N x N window (gray erosion)",
         {{"dimension", 1, 65535, 3, "window side N in pixels"}}, false, false, Minimum, true},
        {"gaussian", "Gaussian blur",
         {{"radius", 1, 255, 10, "filter strength (sigma = ((radius / 10 + 1) * 2 + 0.5) / 3)"},
          {"luminance", 0, 1, 0, "1: blur only the luminance of 8-bit colour"}},
         false, false, Gaussian, true, true},
        {"unsharp", "unsharp mask: pushes samples away from a blurred copy",
         {{"amount", 0, 100000, 100, "percent of the difference"},
          {"radius", 1, 255, 5, "blur radius (Gaussian) or window side (average)"},
          {"threshold", 0, 65535, 0, "differences up to this are left alone (0 ... 255 for 8-bit data)"},
          {"colour-mode", 1, 2, 1, "1 every component, 2 the luminance of 8-bit colour"},
          {"flags", 0, 255, 1, "bits 0-3 blur kind (0 average, else Gaussian); bits 4-7 no bands"}},
         false, false, Unsharp, true, true},
        {"invert", "the negative (v becomes maximum - v)", {}, false, false, Invert},
        {"intensity", "adds a brightness offset",
         {{"change", -1000, 1000, 100, "thousandths of the full range"}}, false, false, Intensity},
        {"multiply", "scales intensities", {{"factor", 0, 100000, 150, "percent (100 leaves the image)"}}, false,
         false, Multiply},
        {"remap", "remap table: window low ... high stretched to the full range, with a gamma curve",
         {{"low", 0, 65535, 0, "input value that becomes 0 (and everything below)"},
          {"high", -1, 65535, -1, "input value that becomes the maximum (-1: the largest input value)"},
          {"gamma", 1, 10000, 100, "hundredths; 100 linear, above 100 brightens"},
          {"channel", 0, 3, 0, "channel of colour data", kChannels},
          {"points", 0, 65535, 0, "curve x,y,x,y,... (straight lines between, flat beyond; replaces the window and gamma)",
           {}, Kind::List}},
         false, false, Remap, false, false, 0, nullptr, CheckRemap},
        {"to-unsigned", "converts signed gray data to unsigned (load with --signed)",
         {{"mode", 0, 4, 0, "range remap over the depth or the data, the kernel's conversion, or a flip",
           {"depth-range", "data-range", "kernel", "flip-keep", "flip-replace"}}},
         false, false, ToUnsigned},
        {"to-signed", "converts unsigned gray data to signed (OUT holds the two's-complement codes)",
         {{"mode", 1, 2, 1, "flip keeping or clearing the bits outside the significant range",
           {"flip-keep", "flip-replace"}}},
         false, false, ToSigned},
        {"combine", "combines the --with image into IN pixel by pixel",
         {{"op", 0, 12, 3, "operation",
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
         false, true, Combine},
        {"minmax", "smallest and largest gray sample inside the region", {}, true, false, MinMax},
        {"histogram", "histogram of 256 bins",
         {{"channel", 0, 3, 0, "luminance (all) or one colour channel", {"luminance", "red", "green", "blue"}},
          {"whole", 0, 1, 0, "1: one bin per stored value of 12/16-bit gray"}},
         true, false, Histogram},
        {"split", "each colour channel as a gray image of the same depth (alpha is not written)", {}, false, false, Split,
         false, false, 3, "RED GREEN BLUE"},
        {"yuv", "YUV round trip of every row of 24-bit colour: how many components change", {}, true, false, YuvCheck},
        {"user-filter", "a kernel of your own: weighted sum, maximum or minimum over its window",
         {{"kernel", -2147483647 - 1, 2147483647, 0, "coefficients x,y,... row by row, top row first", {}, Kind::List},
          {"width", 1, 4096, 3, "kernel columns"},
          {"height", 1, 4096, 3, "kernel rows"},
          {"center-x", 0, 4095, 1, "kernel column over the pixel"},
          {"center-y", 0, 4095, 1, "kernel row over the pixel"},
          {"divisor", -2147483647 - 1, 2147483647, 1, "the combination is divided by it (negative inverts)"},
          {"bias", -2147483647 - 1, 2147483647, 0, "added after the division"},
          {"type", 0, 2, 0, "how the window's products combine", {"sum", "max", "min"}}},
         false, false, UserFilter, true, false, 0, nullptr, CheckUserFilter},
        {"motion-blur", "mean along a line through every pixel, as if the camera moved",
         {{"dimension", 0, 16777216, 9, "line length in pixels (below 3: nothing)"},
          {"angle", -36000, 36000, 0, "direction in hundredths of a degree, 0 right, 9000 up"},
          {"one-sided", 0, 1, 0, "line from the pixel in the angle's direction only", {"both-ways", "one-sided"}}},
         false, false, MotionBlur, true},
        {"adaptive-contrast", "local contrast: samples pushed away from the middle of their N x N window",
         {{"dimension", 1, 16777216, 7, "window side N in pixels"},
          {"amount", 100, 100000, 200, "strength in percent (100 leaves the image)"},
          {"type", 1, 2, 2, "power curve around the local mean, or linear stretch of the local range",
           {"power", "stretch"}}},
         false, false, AdaptiveContrast, true},
        {"edge-effect", "Sobel gradient magnitude as a grey level or a two-level map",
         {{"level", 1, 100, 50, "strength (grey: sqrt(level / 50); two-level: edges above 101 - level)"},
          {"threshold", 0, 65535, 0, "pixels below it become 0 (0 ... 255 for 8-bit data, 4095 for 12-bit)"},
          {"type", 0, 1, 0, "output", {"grey", "two-level"}}},
         false, false, EdgeEffect, true},
        {"edge-detector", "two-level edge map of a 3 x 3 operator",
         {{"threshold", 0, 65535, 30, "response over the divisor that an edge must pass (0 ... 255 for 8-bit data)"},
          {"operator", 0, 1032, 2, "Sobel and Prewitt gradients, Laplacian-type and compass masks", EdgeOperatorNames()}},
         false, false, EdgeDetector, true},
        {"dry", "every pixel becomes the nearer of its N x N window's maximum and minimum",
         {{"dimension", 1, 16777216, 5, "window side N in pixels"}}, false, false, Dry, true},
    };
    return verbs;
}

int32_t RadiusForSigma(double sigma, double *actual) {
    // sigma = (radius / 5 + 2.5) / 3 is linear in the radius: the nearest
    // sigma belongs to the nearest radius.
    const double r = std::floor(15.0 * sigma - 12.5 + 0.5);
    const int32_t radius = static_cast<int32_t>(std::min(255.0, std::max(1.0, r)));
    if (actual) *actual = (radius / 5.0 + 2.5) / 3.0;
    return radius;
}

}  // namespace zzvtool
