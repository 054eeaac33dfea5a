/* Recognition of a linear value-of-interest window in a gray bitmap's
   lookup table: a ramp between two inputs, constant outside them. */
#define ZZV_MODULE "lut_utl"

#include <math.h>
#include <stdlib.h>

#include "zzv_internal.h"
#include "lut_utl.h"

namespace {

struct Window {
    int32_t start;
    int32_t end;
};

/* The examined values: the red byte of LUT entries or the third word of
   LUT16 entries, as many as the bitmap's values index; with `half` set the
   upper half comes first (signed data), read in place instead of from a
   swapped copy. */
class Values {
public:
    Values(const BitmapHandle *b, bool sixteen, bool swap)
        : lut_(b->LUT),
          lut16_(sixteen ? b->LUT16 : nullptr),
          n_(static_cast<int32_t>(
              zzv::UsableEntries(sixteen ? b->LUT16Length : b->LUTLength, zzv::LutEntriesNeeded(b)))),
          half_(swap ? n_ / 2 : 0) {}
    int32_t size() const { return n_; }
    int32_t operator[](int32_t k) const {
        int32_t i = k + half_ < n_ ? k + half_ : k + half_ - n_;
        return lut16_ ? static_cast<int32_t>((lut16_[i] >> 32) & 0xFFFFu)
                      : static_cast<int32_t>((lut_[i] >> 16) & 0xFFu);
    }

private:
    const uint32_t *lut_;
    const uint64_t *lut16_;
    int32_t n_;
    int32_t half_;
};

/* The flat start and end of the examined values. `a` and `b` are the ends of
   the linearity test, one entry inward when the ramp bends next to a
   saturated value. Returns false when every entry equals v[0]. */
bool FindWindow(const Values &v, int32_t n, Window *w, int32_t *a, int32_t *b) {
    int32_t s = 0;
    while (s + 1 < n && v[s + 1] == v[0]) ++s;
    if (s == n - 1) {
        w->start = w->end = n - 1;
        *a = *b = n - 1;
        return false;
    }
    int32_t e = n - 1;
    for (int32_t i = n - 2; i >= 1 && v[i] == v[n - 1]; --i) e = i;
    w->start = s;
    w->end = e;
    *a = s;
    *b = e;
    auto saturated = [](int32_t x) { return x == 0 || x == 255; };
    auto monotonic = [](int32_t x, int32_t y, int32_t z) { return (x < y && y < z) || (x > y && y > z); };
    if (s + 2 < e) {
        int32_t d = v[s] - 2 * v[s + 1] + v[s + 2];
        if (abs(d) >= 2 && (saturated(v[s]) || saturated(v[s + 2])) && monotonic(v[s], v[s + 1], v[s + 2])) *a = s + 1;
    }
    if (e - 2 >= s) {
        int32_t d = v[e - 2] - 2 * v[e - 1] + v[e];
        if (abs(d) >= 2 && (saturated(v[e - 2]) || saturated(v[e])) && monotonic(v[e - 2], v[e - 1], v[e])) *b = e - 1;
    }
    return true;
}

/* Every entry strictly inside a ... b within 2 of the straight line. */
bool Linear8(const Values &v, int32_t a, int32_t b) {
    if (b - a < 2) return true;
    const int64_t rise = static_cast<int64_t>(v[b]) - v[a];
    for (int32_t i = a + 1; i < b; ++i) {
        int64_t expected = v[a] + (static_cast<int64_t>(i - a) * rise) / (b - a);
        int64_t diff = v[i] - expected;
        if (diff > 2 || diff < -2) return false;
    }
    return true;
}

/* Least-squares line in single precision; linear when fewer than 6 points
   deviate by more than 2 or at least 98 % do not. */
bool Linear16(const Values &v, int32_t a, int32_t b) {
    const int32_t points = b - a + 1;
    if (points <= 2) return true;
    float sumI = 0.0f, sumV = 0.0f;
    for (int32_t i = a; i <= b; ++i) {
        sumI += static_cast<float>(i);
        sumV += static_cast<float>(v[i]);
    }
    const float meanI = sumI / static_cast<float>(points);
    const float meanV = sumV / static_cast<float>(points);
    float sxy = 0.0f, sxx = 0.0f;
    for (int32_t i = a; i <= b; ++i) {
        float di = static_cast<float>(i) - meanI;
        sxy += di * (static_cast<float>(v[i]) - meanV);
        sxx += di * di;
    }
    const float slope = sxx != 0.0f ? sxy / sxx : 0.0f;
    const float intercept = meanV - slope * meanI;
    int32_t deviating = 0;
    for (int32_t i = a; i <= b; ++i) {
        float residual = static_cast<float>(v[i]) - (slope * static_cast<float>(i) + intercept);
        if (fabsf(truncf(residual)) > 2.0f) ++deviating;
    }
    return deviating < 6 || static_cast<int64_t>(points - deviating) * 100 >= static_cast<int64_t>(points) * 98;
}

/* A window of the values (true) or none. */
bool Analyse(const Values &v, int32_t n, bool sixteen, Window *w) {
    int32_t a = 0, b = 0;
    if (!FindWindow(v, n, w, &a, &b)) return true; /* constant table */
    return sixteen ? Linear16(v, a, b) : Linear8(v, a, b);
}

/* Stretches a 16-bit window to where its ramp reaches 0 and 65535. */
void ExtendWindow(const Values &v, const Window &w, double *start, double *end) {
    double s = w.start, e = w.end;
    const double d = e - s;
    if (fabs(d) >= 0.001) {
        const double m = (static_cast<double>(v[w.end]) - v[w.start]) / d;
        const double q = v[w.end] - e * m;
        if (fabs(m) >= 0.001) {
            if (m > 0) {
                if (v[w.end] < 65335) e = round((65535.0 - q) / m);
                if (v[w.start] >= 201) s = round(-q / m);
            } else {
                if (v[w.end] >= 201) e = round(-q / m);
                if (v[w.start] < 65335) s = round((65535.0 - q) / m);
            }
        }
    }
    *start = s;
    *end = e;
}

}  // namespace

ZZV_API(int32_t) V_IntGetLinearVOILUT(BitmapHandle *bitmap, double *centre, double *width) {
    if (!centre || !width) return ZZV_ERR_PARAMETER;
    *centre = 0.0;
    *width = 0.0;
    if (const int32_t r = zzv::CheckBitmap(bitmap, zzv::kSkipPixels); r != ZZV_SUCCESS) return r;
    if (!bitmap->LUT || bitmap->LUTLength <= 0 || bitmap->ColorOrder != ZZV_ORDER_GRAY) return ZZV_ERR_FORMAT;
    if (!KrnIsGrayBitmap(bitmap)) return ZZV_ERR_FORMAT;
    if (bitmap->LUTLength == 1) return 0;
    const int32_t r = zzv::CheckLutLengths(bitmap, zzv::LutEntriesNeeded(bitmap), true);
    if (r != ZZV_SUCCESS) return r;
    const bool has16 = zzv::HasLut16Fields(bitmap) && bitmap->LUT16 && bitmap->LUT16Length > 1;
    const bool isSigned = (bitmap->Flags & ZZV_FLAG_SIGNED) != 0;
    Window w{0, 0};

    if (isSigned) {
        /* Index 0 of the swapped copy is the most negative value. */
        for (int pass = has16 ? 0 : 1; pass < 2; ++pass) {
            const bool sixteen = pass == 0;
            Values values(bitmap, sixteen, true);
            const int32_t n = values.size();
            if (Analyse(values, n, sixteen, &w)) {
                *width = static_cast<double>(w.end - w.start);
                *centre = (static_cast<double>(w.start) + w.end - n) / 2.0;
                return 1;
            }
        }
        return 0;
    }
    if (has16) {
        Values values(bitmap, true, false);
        if (Analyse(values, values.size(), true, &w)) {
            double s = 0, e = 0;
            ExtendWindow(values, w, &s, &e);
            *width = e - s;
            *centre = (e + s) / 2.0;
            return 1;
        }
    }
    Values values(bitmap, false, false);
    if (Analyse(values, values.size(), false, &w)) {
        *width = static_cast<double>(w.end - w.start);
        *centre = (static_cast<double>(w.start) + w.end) / 2.0;
        return 1;
    }
    return 0;
}
