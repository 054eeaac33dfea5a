/* Lookup-table builders: functional curves between two stored entries and
   the Catmull-Rom spline through user points. */
#define ZZV_MODULE "getlut_utl"
#include "zzv_internal.h"

#include <math.h>
#include <string.h>

#include "point_table.h"
#include "zuzivozod/points.h"

namespace {

using zzv::point::Clamp;
using zzv::point::Trunc;

void Swap(UserPoint &a, UserPoint &b) {
    const UserPoint t = a;
    a = b;
    b = t;
}

/* Quicksort of points[first ... last] by x, pivot the middle element; the
   smaller side recurses, so the depth stays logarithmic. */
void Sort(UserPoint *p, int64_t first, int64_t last) {
    while (first < last) {
        const int32_t pivot = p[first + (last - first) / 2].x;
        int64_t i = first, j = last;
        while (i <= j) {
            while (p[i].x < pivot) ++i;
            while (p[j].x > pivot) --j;
            if (i <= j) Swap(p[i++], p[j--]);
        }
        if (j - first < last - i) {
            Sort(p, first, j);
            first = i;
        } else {
            Sort(p, i, last);
            last = j;
        }
    }
}

/* The fractional term of a functional curve at step j of d times (B - A);
   the terms that do not depend on j are formed once. */
class Curve {
public:
    Curve(uint32_t type, double k, int64_t first, int64_t last, double span)
        : type_(type), k_(k), first_(first), d_(static_cast<double>(last - first)), span_(span) {
        if (type == ZZV_LUT_EXPONENTIAL) denominator_ = exp(k) - 1;
        if (type == ZZV_LUT_LOGARITHMIC) denominator_ = log(k + 1);
        if (type == ZZV_LUT_SIGMOID) {
            m_ = static_cast<double>((first + last) / 2);
            k2_ = 2 * k;
            s0_ = s(static_cast<double>(first));
            denominator_ = s(static_cast<double>(last)) - s0_;
        }
    }
    double operator()(int64_t j) const {
        switch (type_) {
        case ZZV_LUT_EXPONENTIAL: {
            double v = (exp(k_ * j / d_) - 1) * span_ / denominator_;
            /* A steep curve overflows both exponentials: the ratio tends
               to exp(k (j / d - 1)). */
            if (!isfinite(v)) v = exp(k_ * (j / d_ - 1)) * span_;
            return v;
        }
        case ZZV_LUT_LOGARITHMIC: return log(k_ * j / d_ + 1) * span_ / denominator_;
        case ZZV_LUT_SIGMOID: {
            const double v = (s(static_cast<double>(first_ + j)) - s0_) * span_ / denominator_;
            return isfinite(v) ? v : 0;
        }
        default: return j * span_ / d_;
        }
    }

    /* The sigmoid's entries Clamp(a + Trunc(operator()(j)), lo, hi) for j
       in from ... to, written to out[j - from]: the exponentials run as a
       product with exp(k2 / d), restarted from the exact one every 64
       steps, and each term is kept only when it lies farther from an
       integer than the product's error could move it (else the exact
       expression gives it). a, lo and hi lie within 32 bits. False when
       the curve is too steep, flat or high for that bound; nothing is
       written then. */
    bool sigmoidEntries(int64_t from, int64_t to, int64_t a, int64_t lo, int64_t hi, int32_t *out) const {
        if (type_ != ZZV_LUT_SIGMOID) return false;
        const double scale = span_ / denominator_;
        const double u0 = (static_cast<double>(first_ + from) - m_) * k2_ / d_;
        const double u1 = (static_cast<double>(first_ + to) - m_) * k2_ / d_;
        /* |term| <= |scale| < 2^30 (within rounding): terms, their bounds
           and the sums stay within 32 bits, where every conversion is one
           SSE2 instruction (the 64-bit ones run on the x87 unit). */
        if (!isfinite(scale) || !(fabs(u0) <= 50) || !(fabs(u1) <= 50) || !(fabs(scale) < 0x1p30)) return false;
        /* Relative error of a product of at most 63 factors and of 1 / (e +
           1) below 1e-14 (the exponents are at most 50): results move by
           less than 1e-14 (|scale| + 1); the margin is a hundred times
           that. */
        const double margin = 1e-12 * (fabs(scale) + 1);
        const double ratio = exp(k2_ / d_);
        /* a + t within lo ... hi is t within lo - a ... hi - a. */
        const int32_t base = static_cast<int32_t>(a);
        const int32_t tLow = static_cast<int32_t>(Clamp(lo - a, -0x7FFFFFFF, 0x7FFFFFFF));
        const int32_t tHigh = static_cast<int32_t>(Clamp(hi - a, -0x7FFFFFFF, 0x7FFFFFFF));
        for (int64_t b = from; b <= to; b += 64) {
            const int32_t count = static_cast<int32_t>(to - b < 63 ? to - b + 1 : 64);
            double e = exp((static_cast<double>(first_ + b) - m_) * k2_ / d_);
            int32_t *o = out + (b - from);
            for (int32_t i = 0; i < count; ++i, e *= ratio) {
                const double v = (1 / (e + 1) - s0_) * scale;
                const int32_t w = static_cast<int32_t>(v);
                const double f = fabs(v - w);
                const int32_t t =
                    f > margin && f < 1 - margin ? w : static_cast<int32_t>(Clamp(Trunc((*this)(b + i)), tLow, tHigh));
                o[i] = base + (t < tLow ? tLow : t > tHigh ? tHigh : t);
            }
        }
        return true;
    }

private:
    double s(double x) const { return 1 / (exp((x - m_) * k2_ / d_) + 1); }
    uint32_t type_;
    double k_;
    int64_t first_;
    double d_, span_;
    double denominator_ = 1, m_ = 0, k2_ = 0, s0_ = 0;
};

}  // namespace

ZZV_API(int32_t) V_IntGetFunctionalLookupTable(int32_t *table, int32_t n, int32_t first, int32_t last, int32_t factor,
                                               uint32_t flags) {
    const bool isSigned = (flags & ZZV_LUT_SIGNED) != 0;
    if (!table || n < 1 || first > last || static_cast<int64_t>(last) - first > n) return ZZV_ERR_PARAMETER;
    /* Every index written lies in the table: 0 ... n - 1, or -n ... n - 1
       in signed mode (i < 0 is entry n + i). */
    const int64_t lowest = isSigned ? -static_cast<int64_t>(n) : 0;
    if (first < lowest || last > n - 1) return ZZV_ERR_PARAMETER;
    uint32_t type = flags & 0xFu;
    if (type > ZZV_LUT_SIGMOID) return ZZV_ERR_PARAMETER;
    if (factor == 0) type = ZZV_LUT_LINEAR;
    auto at = [&](int64_t i) -> int32_t & { return table[i < 0 ? i + n : i]; };
    const int64_t a = at(first), b = at(last);
    if (type != ZZV_LUT_LINEAR && a == 0 && b == 0) return ZZV_ERR_PARAMETER;
    if (type == ZZV_LUT_LOGARITHMIC && factor < 0) return ZZV_ERR_PARAMETER;
    /* One entry: both ends are the caller's value, which stays. */
    if (first == last) return ZZV_SUCCESS;
    const double k = factor / 10.0;
    const double span = static_cast<double>(b - a);
    const int64_t d = static_cast<int64_t>(last) - first;
    const Curve curve(type, k, first, last, span);
    const int64_t lo = isSigned ? INT32_MIN : 0, hi = isSigned ? INT32_MAX : n - 1;
    int32_t entries[256];
    for (int64_t j0 = 0; j0 <= d; j0 += 256) {
        const int64_t j1 = j0 + 255 < d ? j0 + 255 : d;
        if (curve.sigmoidEntries(j0, j1, a, lo, hi, entries)) {
            /* One run of the table unless it wraps from -1 to 0. */
            if (first + j0 >= 0 || first + j1 < 0)
                memcpy(&at(first + j0), entries, static_cast<size_t>(j1 - j0 + 1) * sizeof(int32_t));
            else
                for (int64_t j = j0; j <= j1; ++j) at(first + j) = entries[j - j0];
            continue;
        }
        for (int64_t j = j0; j <= j1; ++j) at(first + j) = static_cast<int32_t>(Clamp(a + Trunc(curve(j)), lo, hi));
    }
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) CopyPntArray(UserPoint *destination, const UserPoint *source, int32_t count) {
    if (count >= 1 && destination && source)
        memmove(destination, source, static_cast<size_t>(count) * sizeof(UserPoint));
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) SortUserPnt(UserPoint *points, int32_t first, int32_t end) {
    if (first >= end) return 0;
    if (points) Sort(points, first, static_cast<int64_t>(end) - 1);
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) DuplicatEdgePnt(UserPoint *points, int32_t count) {
    if (!points || count < 1) return ZZV_SUCCESS;
    memmove(points + 1, points, static_cast<size_t>(count) * sizeof(UserPoint));
    points[0] = points[1];
    points[count + 1] = points[count];
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) V_IntGetUserLookUpTable(int32_t *table, int32_t n, const UserPoint *points, int32_t count,
                                         int32_t *covered) {
    if (!table || !points || count < 0) return ZZV_ERR_PARAMETER;
    if (n != 256 && n != 4096 && n != 65536) return ZZV_ERR_PARAMETER;
    for (int32_t i = 0; i < count; ++i)
        if (points[i].x < 0 || points[i].x >= n) return ZZV_ERR_PARAMETER;
    if (count == 0) {
        if (covered) *covered = 0;
        return ZZV_SUCCESS;
    }
    zzv::KrnBlock<UserPoint> p;
    if (!ZZV_BLOCK_ALLOC(p, static_cast<uint32_t>(count) + 2u)) return ZZV_ERR_NO_MEMORY;
    CopyPntArray(p.get(), points, count);
    SortUserPnt(p.get(), 0, count);
    DuplicatEdgePnt(p.get(), count);
    if (covered) *covered = p[static_cast<size_t>(count)].x - p[1].x + 1;
    if (count < 2) return ZZV_SUCCESS;
    int64_t idx = p[1].x;
    const double top = n - 1;
    for (int32_t j = 1; j <= count - 1; ++j) {
        const float y0 = static_cast<float>(p[j - 1].y), y1 = static_cast<float>(p[j].y);
        const float y2 = static_cast<float>(p[j + 1].y), y3 = static_cast<float>(p[j + 2].y);
        const float a = -y0 + 3 * y1 - 3 * y2 + y3;
        const float b = 2 * y0 - 5 * y1 + 4 * y2 - y3;
        const int32_t dx = p[j + 1].x - p[j].x;
        for (int32_t i = 0; i <= dx; ++i) {
            const float t = dx != 0 ? static_cast<float>(i) / static_cast<float>(dx) : 0.0f;
            const float q = a * t * t * t + b * t * t + (y2 - y0) * t + 2 * y1;
            double v = 0.5 * static_cast<double>(q);
            v = v < 0 ? 0 : (v > top ? top : v);
            table[idx] = static_cast<int32_t>(v);
            ++idx;
        }
        --idx;
    }
    return ZZV_SUCCESS;
}
