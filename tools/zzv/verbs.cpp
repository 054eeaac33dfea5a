/* The verb table: one entry per worker, with its parameters in the worker's
   own names and units. */
#include "verbs.h"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "zuzivozod/color.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zuzivozod/intensity.h"

namespace zzvtool {
namespace {

int32_t I(const Values &v, const char *name) { return static_cast<int32_t>(v.at(name)); }

int32_t Average(BitmapHandle *b, const Values &v, std::string *) {
    return V_IntAverageFilterBitmap(b, static_cast<uint32_t>(I(v, "dimension")));
}
int32_t Maximum(BitmapHandle *b, const Values &v, std::string *) {
    return V_IntMaxFilterBitmap(b, static_cast<uint32_t>(I(v, "dimension")));
}
int32_t Minimum(BitmapHandle *b, const Values &v, std::string *) {
    return V_IntMinFilterBitmap(b, static_cast<uint32_t>(I(v, "dimension")));
}
int32_t Gaussian(BitmapHandle *b, const Values &v, std::string *) {
    return V_IntGaussianFilterBitmap(b, I(v, "radius"));
}
int32_t Unsharp(BitmapHandle *b, const Values &v, std::string *) {
    return V_IntUnsharpMaskBitmap(b, I(v, "amount"), I(v, "radius"), I(v, "threshold"), I(v, "colour-mode"),
                                  static_cast<uint32_t>(I(v, "flags")));
}
int32_t ToUnsigned(BitmapHandle *b, const Values &v, std::string *) {
    return V_IntConvertBitmapSignedToUnsigned(b, I(v, "mode"), 1);
}

int32_t MinMax(BitmapHandle *b, const Values &, std::string *json) {
    int32_t lo = 0, hi = 0;
    int32_t r = V_IntGetMinMaxVal(b, &lo, &hi);
    if (r == 1) *json = "{\"minimum\": " + std::to_string(lo) + ", \"maximum\": " + std::to_string(hi) + "}";
    return r;
}

int32_t Histogram(BitmapHandle *b, const Values &v, std::string *json) {
    const int32_t channel = I(v, "channel");
    std::vector<uint64_t> bins(256, 0);
    int32_t r = GetBitmapHistogram(b, bins.data(), channel, 0, 100);
    if (r != 1) return r;
    std::string s = "{\"channel\": " + std::to_string(channel) + ", \"bins\": [";
    for (size_t i = 0; i < bins.size(); ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "%s%" PRIu64, i ? ", " : "", bins[i]);
        s += n;
    }
    *json = s + "]}";
    return 1;
}

int32_t Voi(BitmapHandle *b, const Values &, std::string *json) {
    double centre = 0, width = 0;
    int32_t r = V_IntGetLinearVOILUT(b, &centre, &width);
    if (r != 0 && r != 1) return r;
    char s[128];
    std::snprintf(s, sizeof s, "{\"linear\": %s, \"centre\": %.6g, \"width\": %.6g}", r == 1 ? "true" : "false", centre,
                  width);
    *json = s;
    return 1;
}

}  // namespace

const std::vector<Verb> &Verbs() {
    static const std::vector<Verb> verbs = {
        {"average", "box mean over an N x N window (edges repeated)",
         {{"dimension", 1, 255, 3, "window side N in pixels"}}, false, Average},
        {"maximum", "maximum over an N x N window (grey dilation)",
         {{"dimension", 1, 255, 3, "window side N in pixels"}}, false, Maximum},
        {"minimum", "minimum over an N x N window (grey erosion)",
         {{"dimension", 1, 255, 3, "window side N in pixels"}}, false, Minimum},
        {"gaussian", "Gaussian blur", {{"radius", 1, 100, 10, "filter strength (mask grows with it)"}}, false, Gaussian},
        {"unsharp", "unsharp mask: pushes samples away from a blurred copy",
         {{"amount", 0, 1000, 100, "percent of the difference"},
          {"radius", 1, 100, 5, "blur radius (Gaussian) or window side (average)"},
          {"threshold", 0, 65535, 0, "differences up to this are left alone"},
          {"colour-mode", 1, 2, 1, "1 every component, 2 luminance only (8-bit colour)"},
          {"flags", 0, 255, 1, "bits 0-3 blur kind (0 average, else Gaussian); bits 4-7 no bands"}},
         false, Unsharp},
        {"to-unsigned", "converts signed gray data to unsigned",
         {{"mode", 0, 4, 0, "0 depth range, 1 data range, 2 kernel, 3 flip keep, 4 flip replace"}}, false, ToUnsigned},
        {"minmax", "smallest and largest gray sample inside the region", {}, true, MinMax},
        {"histogram", "256-bin histogram", {{"channel", 0, 3, 0, "0 luminance/all, 1 red, 2 green, 3 blue"}}, true,
         Histogram},
        {"voi", "whether the lookup table is a linear window, and its centre and width", {}, true, Voi},
    };
    return verbs;
}

}  // namespace zzvtool
