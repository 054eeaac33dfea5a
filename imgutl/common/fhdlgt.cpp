/* Free-hand light: bands of a caller's profile curve laid over the bitmap
   along a direction, subtracted from or multiplied into the samples. */
#define ZZV_MODULE "fhdlgt"
#include <math.h>

#include <type_traits>

#include "imgproc_walk.h"
#include "row_kernels.h"
#include "zuzivozod/effects.h"
#include "zzv_math.h"

namespace {

// Lights a bitmap by projecting every pixel onto a direction, turning the position into a band
// index and applying that band's gain from the caller's curve. The entry point checks and copies
// the parameters, opens the working rectangle and picks the sample type. The row function then
// samples the curve into one integer gain per band and either subtracts it from the samples or
// multiplies them by it. Band positions are stepped from row to row, so the rows must be handled
// in order. A 32-bit path is taken when no product can overflow, else a 64-bit one.
template <class T>
int32_t FreeHandRows(zzv::Work &work, const LightParams &p) {
    const RECT &rc = work.rect();
    const int32_t comps = work.components();
    const bool subtract = (p.LightFlags & ZZV_LIGHT_ADD) != 0;
    const bool deep = sizeof(T) == 2;
    const int64_t top = deep ? 65535 : 255;

    /* Per-component strengths: blue, green, red take Strength3, 2, 1 when
       subtracting from colour, else Strength1 each. */
    int64_t strength[3];
    const int32_t given[3] = {p.Strength3, p.Strength2, p.Strength1};
    // These scale strengths for the division by 10000 below. At strength 100, subtracting takes k
    // from an 8-bit sample (100 * 100 / 10000 = 1) and 250 k from a 16-bit one. Multiplying gives
    // 833 for 8 bits, so k = 12 leaves a sample nearly unchanged: 12 * 833 = 9996.
    const double factor = subtract ? (deep ? 25000.0 : 100.0) : (deep ? 10.0 / 3.0 : 25.0 / 3.0);
    for (int32_t i = 0; i < 3; ++i)
        strength[i] = static_cast<int64_t>((subtract && comps > 1 ? given[i] : p.Strength1) * factor);

    // The angle is in hundredths of a degree, turned back by 90 degrees: 9000 gives theta 0, where
    // the bands change from column to column only.
    const double theta = (p.Angle - 9000) * 3.1415926535 / 18000;
    const double s = zzv::Sine(theta), c = zzv::Cosine(theta);
    const BitmapHandle *b = work.bitmap();
    // The extra 1 keeps the band count above zero, as it is the divisor of the remainders below.
    const int64_t n = static_cast<int64_t>(fabs(b->Width * c) + fabs(b->Height * s)) + 1;
    const int32_t rw = rc.right - rc.left, rh = rc.bottom - rc.top;
    const double d = trunc(fabs(rh * s) + fabs(rw * c));
    // The number of times the curve repeats over the length d: 200 gives two runs, 0 keeps every
    // band at the first curve point.
    const double period = p.Period / 100;
    zzv::KrnBlock<double> profile, u;
    if (!ZZV_BLOCK_ALLOC(profile, n + 1) || !ZZV_BLOCK_ALLOC(u, rw > 0 ? rw : 1)) return ZZV_ERR_NO_MEMORY;
    const int64_t last = p.CurveCount - 1;
    for (int64_t i = 0; i <= n; ++i) {
        /* A rectangle has at least one unit along any direction; d is 0 only
           for an empty one, which has no rows to light. */
        const double t = d > 0 ? fabs(i * period / d) : 0.0;
        // Only the fraction of t counts, which makes the curve periodic. With five points and t =
        // 2.3, x is 0.3 * 4 = 1.2, so the value is 0.8 of point 1 plus 0.2 of point 2.
        const double x = (t - trunc(t)) * static_cast<double>(last);
        int64_t j = static_cast<int64_t>(x);
        // Keeps point j + 1 inside the curve should x round up to the last point.
        if (j >= last) j = last - 1;
        const double f = fabs(x) - trunc(fabs(x));
        profile[i] =
            (static_cast<double>(p.Curve[j + 1]) * f + (1 - f) * static_cast<double>(p.Curve[j])) * 0.02 / 1000;
    }
    // A curve that dips below zero is raised until its lowest value is 0. The unsigned arithmetic
    // below depends on gains that are never negative.
    double lowest = profile[0];
    for (int64_t i = 1; i <= n; ++i) lowest = profile[i] < lowest ? profile[i] : lowest;
    if (lowest < 0)
        for (int64_t i = 0; i < n; ++i) profile[i] -= lowest;
    /* Each band index's k, once. */
    zzv::KrnBlock<int64_t> ks;
    if (!ZZV_BLOCK_ALLOC(ks, n)) return ZZV_ERR_NO_MEMORY;
    for (int64_t i = 0; i < n; ++i) ks[i] = static_cast<int64_t>(profile[i] * 100);

    /* Band coordinate of each column; the halves are integer halves. */
    const int32_t w = rw - 1, h = rh - 1;
    for (int32_t i = 0; i < rw; ++i) u[i] = (rc.left + i - w / 2) * c + w / 2 + s * (h / 2);

    // Rows start at the clip's left edge, so the rectangle's first column is counted from there.
    const int32_t first = rc.left - work->ClipLeft;
    /* Where every product stays within 32 bits unsigned (k, the strengths
       and the samples are never negative), each band index's products with
       the strengths once, the divisions by constants and the band index
       through an exact divider: the same integers as the 64-bit form. */
    uint64_t most = 0, mostStrength = 0;
    for (int64_t i = 0; i < n; ++i) most = static_cast<uint64_t>(ks[i]) > most ? static_cast<uint64_t>(ks[i]) : most;
    for (int32_t ch = 0; ch < comps; ++ch)
        mostStrength =
            static_cast<uint64_t>(strength[ch]) > mostStrength ? static_cast<uint64_t>(strength[ch]) : mostStrength;
    // For 8-bit multiplying the limit is 0xFFFFFFFF / 255 = 16843009, so a strength of 833 allows
    // k up to 20219. Both factors are held to 32 bits first so that their 64-bit product cannot
    // wrap.
    const bool narrow = comps <= 3 && n <= 0x7FFFFFFF && most <= 0xFFFFFFFFu && mostStrength <= 0xFFFFFFFFu &&
                        most * mostStrength <= 0xFFFFFFFFu / (subtract ? 1u : static_cast<uint64_t>(top));
    zzv::KrnBlock<uint32_t> gains;
    if (narrow) {
        // Three slots per band whatever the component count, so a band's gains start at index * 3.
        if (!ZZV_BLOCK_ALLOC(gains, static_cast<size_t>(n) * 3)) return ZZV_ERR_NO_MEMORY;
        for (int64_t i = 0; i < n; ++i)
            for (int32_t ch = 0; ch < 3; ++ch)
                gains[static_cast<size_t>(i) * 3 + ch] =
                    ch < comps
                        ? static_cast<uint32_t>(static_cast<uint64_t>(ks[i]) * static_cast<uint64_t>(strength[ch]))
                        : 0u;
        const zzv::Divider byN(static_cast<uint32_t>(n));
        const uint32_t topU = static_cast<uint32_t>(top);
        return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
            T *px = row.samples + static_cast<size_t>(first) * static_cast<size_t>(comps);
            for (int32_t i = 0; i < rw; ++i, px += comps) {
                const double at = u[i];
                // Moves this column's position on to the next row, after the current value has
                // been read.
                u[i] -= s;
                uint32_t idx;
                // Converting a double outside the 32-bit range to int32_t is undefined, so such
                // positions take the 64-bit route. The open lower bound also lets every band be
                // negated.
                if (at > -2147483648.0 && at < 2147483648.0) {
                    const int32_t band = static_cast<int32_t>(at);
                    const uint32_t a = band < 0 ? 0u - static_cast<uint32_t>(band) : static_cast<uint32_t>(band);
                    // The remainder by way of the divider: for a = 17 and n = 5, 17 - 3 * 5 = 2.
                    // Negative bands use their magnitude, so the pattern is mirrored around 0.
                    idx = a - byN(a) * static_cast<uint32_t>(n);
                } else {
                    const int64_t band = static_cast<int64_t>(at);
                    idx = static_cast<uint32_t>((band < 0 ? -band : band) % n);
                }
                const uint32_t *g = gains.get() + static_cast<size_t>(idx) * 3;
                for (int32_t ch = 0; ch < comps; ++ch) {
                    const uint32_t v = px[ch];
                    uint32_t out;
                    if (subtract) {
                        const uint32_t minus = g[ch] / 10000u;
                        // Compared before subtracting, since an unsigned difference below zero
                        // would wrap to a huge value.
                        out = v > minus ? v - minus : 0u;
                    } else {
                        out = v * g[ch] / 10000u;
                        out = out > topU ? topU : out;
                    }
                    px[ch] = static_cast<T>(out);
                }
            }
            return ZZV_SUCCESS;
        });
    }
    return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
        for (int32_t i = 0; i < rw; ++i) {
            const int64_t band = static_cast<int64_t>(u[i]);
            const int64_t idx = (band < 0 ? -band : band) % n;
            /* 64-bit products: curve values are unbounded. */
            const int64_t k = ks[idx];
            T *px = row.samples + static_cast<size_t>(first + i) * static_cast<size_t>(comps);
            for (int32_t ch = 0; ch < comps; ++ch) {
                int64_t v = px[ch];
                if (subtract) {
                    v -= k * strength[ch] / 10000;
                    v = v < 0 ? 0 : v;
                } else {
                    v = v * k * strength[ch] / 10000;
                    v = v > top ? top : v;
                }
                px[ch] = static_cast<T>(v);
            }
            u[i] -= s;
        }
        return ZZV_SUCCESS;
    });
}

}  // namespace

ZZV_API(int32_t) V_FreeHandLightBitmap(BitmapHandle *bitmap, LightParams *parameters) {
    if (!parameters) return ZZV_ERR_PARAMETER;
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    // Works on a copy, so the checked values stay the ones used; the curve itself is still read
    // from the caller's array.
    const LightParams p = *parameters;
    // The casts to unsigned make negative strengths and periods huge, so one comparison checks
    // both ends of the range.
    if (p.Angle < -18000 || p.Angle > 18000 || static_cast<uint32_t>(p.Strength1) > 100 ||
        static_cast<uint32_t>(p.Strength2) > 100 || static_cast<uint32_t>(p.Strength3) > 100 ||
        static_cast<uint32_t>(p.Period) > 10000 || !p.Curve || p.LightFlags < 0x4040u || p.LightFlags > 0x4080u)
        return ZZV_ERR_PARAMETER;
    /* The interpolation reads the point after the one it lands on. */
    if (p.CurveCount < 2) return ZZV_ERR_PARAMETER;

    zzv::Work work;
    r = work.open(bitmap, zzv::Gray8MeaningFlags(bitmap, IP_WHOLE_RUNS));
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    // A progress result other than success ends the work before any sample is changed.
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS) return work.close(r);
    if (work.empty()) return work.finish(ZZV_SUCCESS);
    r = zzv::WithSampleType(work, [&](auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return FreeHandRows<T>(work, p);
    });
    return work.finish(r);
}
