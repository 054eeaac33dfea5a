/* Linear light (a fall-off from a centre point) and trigonometric light (a
   sine wave of bands or rings, added or multiplied). */
#define ZZV_MODULE "trglgt"
#include <math.h>

#include <algorithm>
#include <type_traits>

#include "imgproc_walk.h"
#include "row_kernels.h"
#include "zuzivozod/effects.h"
#include "zzv_math.h"

namespace {

// Applies two light effects to a bitmap's clip rectangle in place, for 8-bit and 16-bit samples.
// Each exported call checks the bitmap and its parameters, keeps a private copy of the parameters,
// and hands a row routine to RunLight, which opens the work and picks the sample type. The linear
// light scales each sample by its distance from a centre. The trigonometric light fills one row of
// sine values, then lets a row kernel blend them into the samples. Its band phases carry over from
// one row to the next, so rows must arrive from top to bottom without gaps.
constexpr double kHundredthsToRadians = 0.00017453292519444444;

/* Opens the work, reports and runs rows(work) on the work's sample type. */
template <class Rows>
int32_t RunLight(BitmapHandle *bitmap, Rows rows) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::Gray8MeaningFlags(bitmap, IP_WHOLE_RUNS));
    // An empty job is not an error here: its result comes from V_NoProcessingNeeded.
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    // A failure at the first report ends the work through close, before any row is touched.
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS) return work.close(r);
    r = zzv::WithSampleType(work, [&](auto *type) { return rows(work, type); });
    // A failure inside rows, such as lack of memory for the wave, also passes through finish.
    return work.finish(r);
}

template <class T>
int32_t LinearRows(zzv::Work &work, const LightParams &p) {
    const RECT &rc = work.rect();
    const int32_t comps = work.components();
    const double top = sizeof(T) == 2 ? 65535.0 : 255.0;
    // The radius is half the rectangle's diagonal, wherever the centre lies, so with a centre near
    // a corner many pixels lie beyond it and share the value at t = 1.
    const int32_t halfW = (rc.right - rc.left) / 2, halfH = (rc.bottom - rc.top) / 2;
    const double radius = trunc(sqrt(double(halfW) * halfW + double(halfH) * halfH));
    // Peak gain in thousandths, limited to 3000: Strength1 34 gives 2000 (twofold), 50 gives 2470,
    // and from 68 upwards it stays at 3000.
    const int64_t f = std::min<int64_t>(1000 + int64_t{p.Strength1} * 1000 / 34, 3000);
    const uint32_t falloff = p.LightFlags & 0xFu;
    // Mixed values such as 3 or 5 pass the caller's range check, so the rows are walked with their
    // samples unchanged.
    if (falloff != 1 && falloff != 2 && falloff != 4 && falloff != 8)
        return zzv::EachRow<T>(work, [](zzv::RowSpan<T> &) { return ZZV_SUCCESS; });
    // row.samples starts at ClipLeft, while x counts absolute columns; this offset joins the two.
    const int32_t first = rc.left - work->ClipLeft;
    return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
        const double dy = double(row.y) - p.CentreY;
        T *px = row.samples + static_cast<size_t>(first) * static_cast<size_t>(comps);
        for (int32_t x = rc.left; x < rc.right; ++x, px += comps) {
            const double dx = double(x) - p.CentreX;
            const double d = sqrt(dx * dx + dy * dy);
            /* Radius 0 (a rectangle of one pixel or one row and column):
               the centre is at distance 0 and everything else beyond. */
            const double t = radius > 0 ? (d < radius ? d : radius) / radius : (d > 0 ? 1.0 : 0.0);
            double g;
            // Cases 1 and 4 are black at the centre and brightest at the radius; case 2 and the
            // default run the other way.
            switch (falloff) {
            case 1: g = t; break;
            case 2: g = 1 - t; break;
            case 4: g = t * t; break;
            default: g = 1 - t * t; break;
            }
            const double scale = static_cast<double>(f) * g;
            for (int32_t c = 0; c < comps; ++c) {
                // With Strength1 34, falloff 2 and half the radius, g is 0.5 and scale 1000, so a
                // sample of 100 stays 100. The scale is never negative, so only the upper limit
                // needs a check.
                const double v = px[c] * scale / 1000;
                px[c] = static_cast<T>(v > top ? top : v);
            }
        }
        return ZZV_SUCCESS;
    });
}

template <class T>
int32_t TrigRows(zzv::Work &work, const LightParams &p) {
    const RECT &rc = work.rect();
    const int32_t comps = work.components();
    const bool deep = sizeof(T) == 2;
    const uint32_t flags = p.LightFlags;
    const bool bands = (flags & ZZV_LIGHT_BANDS) != 0, rings = (flags & ZZV_LIGHT_RINGS) != 0;
    const bool add = (flags & ZZV_LIGHT_ADD) != 0;
    if (bands == rings || work.empty()) return zzv::EachRow<T>(work, [](zzv::RowSpan<T> &) { return ZZV_SUCCESS; });

    const double w = rc.right - rc.left, h = rc.bottom - rc.top;
    const double diagonal = sqrt(w * w + h * h);
    const double phi = p.Phase * kHundredthsToRadians;
    const double signedAngle = p.Angle * kHundredthsToRadians;
    // The slope uses the signed angle, which decides the way the bands lean; the spacing below
    // needs only the absolute one.
    const double slope = zzv::Sine(signedAngle) / zzv::Cosine(signedAngle);
    double k;
    if (bands) {
        const int32_t a = p.Angle < 0 ? -p.Angle : p.Angle;
        const double theta = a * kHundredthsToRadians;
        /* D sin(theta +- delta) with delta = atan2(h, w) (negated beyond 90
           degrees), as sin theta w +- cos theta h: the same value without
           an arc tangent, so both builds give the same bits. */
        const double sinT = zzv::Sine(theta), cosT = zzv::Cosine(theta);
        // Beyond 90 degrees the cosine is negative, so subtracting keeps both terms of the
        // rectangle's extent positive.
        const double across = a > 9000 ? sinT * w - cosT * h : sinT * w + cosT * h;
        k = 3.1415926535 / across * 2 * cosT;
    } else {
        k = 6.283185307 / diagonal;
    }
    // Period counts waves in hundredths: at angle 0, a height of 200 and Period 300 give three
    // full waves from top to bottom.
    const double omega = k * (p.Period / 100.0);

    // Component 0 takes Strength3 and component 2 Strength1, but only when adding to several
    // components; otherwise Strength1 serves them all.
    const int32_t given[3] = {p.Strength3, p.Strength2, p.Strength1};
    const double m = add ? (deep ? 25000.0 : 100.0) : (deep ? 3.3333333333333335 : 8.333333333333334);
    double strength[3];
    // Truncation drops the fraction: multiplying 8-bit samples at strength 50 gives 416, not
    // 416.67.
    for (int32_t i = 0; i < 3; ++i) strength[i] = trunc((comps > 1 && add ? given[i] : p.Strength1) * m);

    const int32_t width = rc.right - rc.left;
    zzv::KrnBlock<double> phase, wave;
    if (!ZZV_BLOCK_ALLOC(wave, width)) return ZZV_ERR_NO_MEMORY;
    if (bands) {
        if (!ZZV_BLOCK_ALLOC(phase, width)) return ZZV_ERR_NO_MEMORY;
        /* Absolute columns, as the rows are absolute: the phase of (x, y)
           is omega (x t + y) + phi, accumulated row by row. */
        for (int32_t i = 0; i < width; ++i) phase[i] = (rc.left + i) * (omega * slope) + (rc.top * omega + phi);
    }
    /* Rings: columns i and 2 c - i (c the centre's column in the row) lie
       at the same distance, so the columns before the centre whose mirror
       is in the row take its wave: [mirrorFrom, mirrorTo). */
    const int64_t c = static_cast<int64_t>(p.CentreX) - rc.left;
    // With width 10 and c = 6 the range is [3, 6): columns 3, 4 and 5 copy 9, 8 and 7. A centre
    // outside the row leaves the range empty.
    const int32_t mirrorTo = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(c, width)));
    const int32_t mirrorFrom =
        static_cast<int32_t>(std::min<int64_t>(mirrorTo, std::max<int64_t>(0, 2 * c - width + 1)));
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    const int32_t first = rc.left - work->ClipLeft;
    return zzv::EachRow<T>(work, [&](zzv::RowSpan<T> &row) {
        T *px = row.samples + static_cast<size_t>(first) * static_cast<size_t>(comps);
        if (bands) {
            // The sines go to a separate buffer because phase must survive, to be advanced by
            // omega for the next row.
            kernels.sines(phase.get(), width, wave.get());
            for (int32_t i = 0; i < width; ++i) phase[i] += omega;
        } else {
            const double dy = double(row.y) - p.CentreY;
            auto phaseAt = [&](int32_t i) {
                const double dx = double(rc.left + i) - p.CentreX;
                return omega * sqrt(dx * dx + dy * dy) + phi;
            };
            for (int32_t i = 0; i < mirrorFrom; ++i) wave[i] = phaseAt(i);
            for (int32_t i = mirrorTo; i < width; ++i) wave[i] = phaseAt(i);
            // Sines are taken in place on both computed parts first, since the mirror copy reads
            // finished values to the right of the centre.
            kernels.sines(wave.get(), mirrorFrom, wave.get());
            kernels.sines(wave.get() + mirrorTo, width - mirrorTo, wave.get() + mirrorTo);
            for (int32_t i = mirrorFrom; i < mirrorTo; ++i) wave[i] = wave[2 * c - i];
        }
        if constexpr (sizeof(T) == 2)
            kernels.lightWave16(px, width, comps, wave.get(), strength, add);
        else
            kernels.lightWave8(px, width, comps, wave.get(), strength, add);
        return ZZV_SUCCESS;
    });
}

// Hundredths of a degree, -18000 to 18000 inclusive. The unsigned sum folds both limits into one
// test: -18001 wraps to a huge number and is refused.
inline bool AngleOutside(int32_t a) { return static_cast<uint32_t>(a) + 18000u > 36000u; }

}  // namespace

ZZV_API(int32_t) V_LinearLightBitmap(BitmapHandle *bitmap, LightParams *parameters) {
    if (!parameters) return ZZV_ERR_PARAMETER;
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    const LightParams p = *parameters;
    // The unsigned casts refuse negative values too. A centre equal to Width or Height, just past
    // the last pixel, is allowed.
    if (static_cast<uint32_t>(p.Strength1) > 100 ||
        static_cast<uint32_t>(p.CentreX) > static_cast<uint32_t>(bitmap->Width) ||
        static_cast<uint32_t>(p.CentreY) > static_cast<uint32_t>(bitmap->Height) || p.LightFlags < 0x1001u ||
        p.LightFlags > 0x1008u)
        return ZZV_ERR_PARAMETER;
    // The pointer argument only carries the sample type; its value is not used.
    return RunLight(bitmap, [&](zzv::Work &work, auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return LinearRows<T>(work, p);
    });
}

ZZV_API(int32_t) V_TrigLightBitmap(BitmapHandle *bitmap, LightParams *parameters) {
    if (!parameters) return ZZV_ERR_PARAMETER;
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    // Copied before the caller's Angle is overwritten below, so TrigRows still sees the sign.
    LightParams p = *parameters;
    // Period 0 is accepted: omega becomes 0 and the whole rectangle gets the constant sine of
    // Phase.
    if (static_cast<uint32_t>(p.Period) > 10000 || static_cast<uint32_t>(p.Strength1) > 100 ||
        static_cast<uint32_t>(p.Strength2) > 100 || static_cast<uint32_t>(p.Strength3) > 100 || AngleOutside(p.Angle) ||
        static_cast<uint32_t>(p.CentreX) > static_cast<uint32_t>(bitmap->Width) ||
        static_cast<uint32_t>(p.CentreY) > static_cast<uint32_t>(bitmap->Height) || AngleOutside(p.Phase) ||
        p.LightFlags < 0x2050u || p.LightFlags > 0x20A0u)
        return ZZV_ERR_PARAMETER;
    /* Bands take the direction's absolute value, in the caller's record too. */
    if (p.LightFlags & ZZV_LIGHT_BANDS) parameters->Angle = p.Angle < 0 ? -p.Angle : p.Angle;
    return RunLight(bitmap, [&](zzv::Work &work, auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return TrigRows<T>(work, p);
    });
}
