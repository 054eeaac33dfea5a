/* Adaptive contrast: every sample is pushed away from the middle of its
   N x N window, by a linear stretch of the window's range or a power curve
   around the window's mean. The window extremes (and sums) come from the
   kit's row extremes: each source row is reduced once, then the window's
   rows are combined. Large bitmaps without a region run in bands. */
#define ZZV_MODULE "adpcntr_utl"
#include <math.h>

#include "adpcntr_utl.h"
#include "convertunsignedtosigned_utl.h"
#include "imgproc_walk.h"
#include "zuzivozod/window_effects.h"

namespace {

constexpr uint32_t kMaxDimension = 1u << 24;
/* Bitmaps of this many pixels or more (without a region) run in bands. */
constexpr int64_t kBandPixels = 262144;

/* The 8-bit bend table (BendTables) as the rows read it. */
struct Bends {
    const uint16_t *entries;
    const double *curves;
};

/* The parameter block handed to the bands, in this order; bends is the
   8-bit bend table made once for all bands (or null). */
struct Parameters {
    uint32_t amount, dimension;
    int32_t type;
    const Bends *bends;
};

/* Linear stretch: the range [mn, mx] widened to min(range x amount / 100,
   top) about almost the same centre. All terms are non-negative and the
   product (P - mn) x newRange stays below 2^32. */
inline uint32_t Stretch(uint32_t p, uint32_t mn, uint32_t mx, uint32_t amount, uint32_t top) {
    const uint32_t range = mx - mn;
    if (range == 0) return p;
    const uint64_t wanted = uint64_t{range} * amount / 100;
    const uint32_t widened = static_cast<uint32_t>(wanted < top ? wanted : top);
    const int64_t v = int64_t{mn} + (p - mn) * widened / range - (widened - range) / 2;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > top ? top : v));
}

/* The 8-bit stretch of every range r: the widened range, the centre's shift
   and m = ceil(2^24 / r), so that a sample costs a multiply and a fixed
   shift: t = (P - min) x widened <= 255^2 and t x r < 2^24, so t m / 2^24
   exceeds t / r by less than 1 / r and leaves the floor alone. Range 0
   gives P itself (= min). */
struct StretchStep {
    uint32_t widened, m;
    int32_t shift;
};
void StretchSteps(StretchStep *steps, uint32_t amount) {
    steps[0] = StretchStep{0, 0, 0};
    for (uint32_t range = 1; range < 256; ++range) {
        const uint64_t wanted = uint64_t{range} * amount / 100;
        const uint32_t widened = static_cast<uint32_t>(wanted < 255 ? wanted : 255);
        steps[range] =
            StretchStep{widened, ((1u << 24) + range - 1) / range, static_cast<int32_t>((widened - range) / 2)};
    }
}
inline uint8_t Stretch8(uint32_t p, uint32_t mn, uint32_t mx, const StretchStep *steps) {
    const StretchStep &s = steps[mx - mn];
    const uint32_t q = static_cast<uint32_t>((uint64_t{(p - mn) * s.widened} * s.m) >> 24);
    const int32_t v = static_cast<int32_t>(mn + q) - s.shift;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

/* m + sign(d) D (|d| / D)^e, limited to 0 ... top and truncated; curve =
   D (a / D)^e for the given D and a = |d|. */
inline uint32_t Bend(uint32_t p, uint32_t m, double curve, uint32_t top) {
    const double v = p >= m ? m + curve : m - curve;
    if (!(v > 0)) return 0;
    if (v >= top) return top;
    return static_cast<uint32_t>(v);
}

/* The 8-bit bend of every (D, a = |P - m|), a <= D, index D x 256 + a:
   trunc(curve) in the low byte, kFraction when the curve is not whole, so
   that m + curve truncates to m + trunc(curve) and m - curve to m -
   ceil(curve). The entries come from D^(1 - e) a^e (512 powers, not one a
   cell), within 1e-12 of the curve D (a / D)^e; one whose fraction lies
   within 1e-9 of a whole number (kNear), where that difference or the
   rounding of m +- curve could cross it, takes the curve itself: computed
   here once, its index in the curves in the entry's other bits (NearIndex),
   or kNoCurve beyond them. a = 0 and a = D give 0 and D exactly. */
constexpr uint16_t kFraction = 0x100, kNear = 0x200;
constexpr uint32_t kNoCurve = 0x7FFF;
inline double Curve(uint32_t d, uint32_t a, double e) { return d * pow(static_cast<double>(a) / d, e); }
inline uint32_t NearIndex(uint32_t entry) { return (entry & 0x1FF) | (entry >> 10) << 9; }
inline uint16_t NearEntry(uint32_t index) {
    return static_cast<uint16_t>(kNear | (index & 0x1FF) | (index >> 9) << 10);
}

class BendTables {
public:
    /* 1, or -1 when out of memory. */
    int32_t make(uint32_t amount) {
        if (!ZZV_BLOCK_ALLOC(entries_, 256 * 256)) return ZZV_ERR_NO_MEMORY;
        uint16_t *table = entries_.get();
        const double e = 100.0 / amount;
        double up[256], down[256];
        for (uint32_t i = 0; i < 256; ++i) {
            up[i] = pow(static_cast<double>(i), e);
            down[i] = pow(static_cast<double>(i), 1 - e);
        }
        uint32_t near = 0;
        table[0] = 0;
        for (uint32_t d = 1; d < 256; ++d) {
            table[d * 256] = 0;
            table[d * 256 + d] = static_cast<uint16_t>(d);
            for (uint32_t a = 1; a < d; ++a) {
                const double c = down[d] * up[a];
                const double whole = floor(c), f = c - whole;
                uint16_t entry = static_cast<uint16_t>(static_cast<uint16_t>(whole) | kFraction);
                if (f < 1e-9 || f > 1 - 1e-9) {
                    entry = NearEntry(near < kNoCurve ? near : kNoCurve);
                    ++near;
                }
                table[d * 256 + a] = entry;
            }
        }
        const uint32_t kept = near < kNoCurve ? near : kNoCurve;
        if (!ZZV_BLOCK_ALLOC(curves_, kept ? kept : 1)) return ZZV_ERR_NO_MEMORY;
        for (uint32_t d = 1; d < 256; ++d)
            for (uint32_t a = 1; a < d; ++a) {
                const uint32_t entry = table[d * 256 + a];
                if (entry & kNear && NearIndex(entry) < kept) curves_[NearIndex(entry)] = Curve(d, a, e);
            }
        bends_ = Bends{entries_.get(), curves_.get()};
        return ZZV_SUCCESS;
    }
    /* Null until made. */
    const Bends *bends() const { return bends_.entries ? &bends_ : nullptr; }

private:
    zzv::KrnBlock<uint16_t> entries_;
    zzv::KrnBlock<double> curves_;
    Bends bends_{};
};

template <class T, class S>
int32_t RunContrast(zzv::Work &work, uint32_t n, uint32_t amount, int32_t type, const Bends *bends) {
    const bool power = type == ZZV_CONTRAST_POWER;
    const uint32_t top = sizeof(T) == 2 ? 65535u : 255u;
    const int32_t comps = work.components(), left = work.rect().left;
    const uint32_t plane = static_cast<uint32_t>(work.width() > 0 ? work.width() : 0) * static_cast<uint32_t>(comps);
    zzv::WindowExtremesRows<T, S> rows;
    int32_t r = rows.open(work, n, power);
    if (r != ZZV_SUCCESS) return r;
    const double e = 100.0 / amount;
    /* 8-bit samples: the bend of every (D, |P - m|) pair computed once, or
       once for all bands. */
    BendTables table;
    if (power && sizeof(T) == 1 && amount != 100 && !bends) {
        if ((r = table.make(amount)) != ZZV_SUCCESS) return r;
        bends = table.bends();
    }
    StretchStep steps[256];
    if (!power && sizeof(T) == 1) StretchSteps(steps, amount);
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;
    const zzv::Divider mean32(static_cast<uint32_t>(uint64_t{n} * n < 0xFFFFFFFFu ? uint64_t{n} * n : 1));
    const uint64_t cells = uint64_t{n} * n;
    return rows.each([&](int32_t y, const T *source, const T *lo, const T *hi, const S *sums) {
        const T *p = source + static_cast<size_t>(left) * comps;
        T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
        if (!power && sizeof(T) == 1) {
            for (uint32_t k = 0; k < plane; ++k) out[k] = static_cast<T>(Stretch8(p[k], lo[k], hi[k], steps));
        } else if (!power) {
            for (uint32_t k = 0; k < plane; ++k) out[k] = static_cast<T>(Stretch(p[k], lo[k], hi[k], amount, top));
        } else if (amount == 100) {
            /* Exponent 1: the identity, without the rounding of D (a / D). */
            for (uint32_t k = 0; k < plane; ++k) out[k] = p[k];
        } else if (sizeof(T) == 1 && sizeof(S) == 4) {
            /* Without branches on the side of the mean (D = 0 takes entry 0:
               P = m). */
            for (uint32_t k = 0; k < plane; ++k) {
                const uint32_t m = mean32(static_cast<uint32_t>(sums[k]));
                const uint32_t up = hi[k] - m, down = m - lo[k];
                const uint32_t d = up > down ? up : down;
                const uint32_t v = p[k];
                const uint32_t a = v >= m ? v - m : m - v;
                const uint32_t entry = bends->entries[d * 256 + a];
                if (__builtin_expect(entry & kNear, 0)) {
                    const uint32_t i = NearIndex(entry);
                    out[k] = static_cast<T>(Bend(v, m, i < kNoCurve ? bends->curves[i] : Curve(d, a, e), top));
                    continue;
                }
                const uint32_t whole = entry & 0xFF, c = whole + ((entry >> 8) & 1);
                const uint32_t u = m + whole;
                const uint32_t plus = u > 255 ? 255 : u, minus = m > c ? m - c : 0;
                out[k] = static_cast<T>(v >= m ? plus : minus);
            }
        } else {
            for (uint32_t k = 0; k < plane; ++k) {
                const uint32_t m = sizeof(S) == 4 ? mean32(static_cast<uint32_t>(sums[k]))
                                                  : static_cast<uint32_t>(static_cast<uint64_t>(sums[k]) / cells);
                const uint32_t up = hi[k] - m, down = m - lo[k];
                const uint32_t d = up > down ? up : down;
                const uint32_t v = p[k];
                if (d == 0) {
                    out[k] = p[k];
                    continue;
                }
                const uint32_t a = v >= m ? v - m : m - v;
                out[k] = static_cast<T>(Bend(v, m, Curve(d, a, e), top));
            }
        }
        return work.put(work.scan<T>(), y);
    });
}

/* A band (own rows [ownTop, ownBottom) of its copy, or of the bitmap for a
   direct band) filters only its own rows; the overlap rows only feed the
   windows. A direct band (`direct` not null, bitmap its view) writes its
   rows into its private rows; 0 when they cannot be written so. */
int32_t Contrast(BitmapHandle *bitmap, uint32_t n, uint32_t amount, int32_t type, const Bends *bends,
                 int32_t ownTop = -1, int32_t ownBottom = -1, const zzv::BandTask *direct = nullptr) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);
    if (ownTop >= 0) work.keepRows(ownTop, ownBottom);
    if (direct && !work.putRowsInto(direct->rows, direct->rowBytes, direct->startRow)) return 0;
    /* Window sums in 32 bits while N^2 times the largest value fits. */
    const uint64_t cells = uint64_t{n} * n;
    if (work.bitsPerComponent() == 16)
        r = cells * 65535u < (uint64_t{1} << 32) ? RunContrast<uint16_t, uint32_t>(work, n, amount, type, bends)
                                                 : RunContrast<uint16_t, uint64_t>(work, n, amount, type, bends);
    else
        r = cells * 255u < (uint64_t{1} << 32) ? RunContrast<uint8_t, uint32_t>(work, n, amount, type, bends)
                                               : RunContrast<uint8_t, uint64_t>(work, n, amount, type, bends);
    return work.finish(r);
}

uint32_t ZZV_CALL BandWorker(void *context) {
    zzv::BandTask *task = static_cast<zzv::BandTask *>(context);
    const Parameters *p = static_cast<const Parameters *>(task->parameters);
    return zzv::RunBand(task, [&] {
        if (task->direct) {
            int32_t r =
                Contrast(&task->view, p->dimension, p->amount, p->type, p->bends, task->startRow, task->endRow, task);
            if (r != 0) return r;
            if ((r = zzv::LoadBandCopy(task)) != 1) return r;
        }
        return Contrast(&task->band, p->dimension, p->amount, p->type, p->bends, task->bandOffset, task->bandEnd);
    });
}

}  // namespace

ZZV_API(int32_t) V_IntAdaptiveContrastBitmap(BitmapHandle *bitmap, uint32_t dimension, uint32_t amount, int32_t type) {
    /* Checked before the signed-data round trip, which a refused call must
       not make. */
    int32_t r = zzv::CheckWindowFilter(bitmap, dimension);
    if (r != ZZV_SUCCESS) return r;
    /* N = 1 changes nothing, but only for a bitmap the kernel vouches for:
       an invalid descriptor is refused as the filtering path would. */
    if (dimension == 1) return (r = zzv::CheckPixels(bitmap)) != ZZV_SUCCESS ? r : V_NoProcessingNeeded();
    if (dimension > kMaxDimension || amount < 100 || (type != ZZV_CONTRAST_POWER && type != ZZV_CONTRAST_STRETCH))
        return ZZV_ERR_PARAMETER;
    return zzv::WithUnsignedData(bitmap, [&] {
        const int64_t pixels = int64_t{bitmap->Width} * bitmap->Height;
        if (pixels < kBandPixels || DisBitmapHasRgn(bitmap)) return Contrast(bitmap, dimension, amount, type, nullptr);
        /* 8-bit components: one bend table for all bands. */
        BendTables bends;
        const int32_t bits = bitmap->BitsPerPixel;
        if (type == ZZV_CONTRAST_POWER && amount != 100 && bits != 16 && bits != 48 && bits != 64) {
            if ((r = bends.make(amount)) != ZZV_SUCCESS) return r;
        }
        const Parameters p = {amount, dimension, type, bends.bends()};
        /* A band's rows need (N - 1) / 2 rows above and N / 2 below: an
           overlap of N gives (N + 1) / 2 on each side. */
        return zzv::RunInBands(bitmap, &p, static_cast<int32_t>(dimension), BandWorker, zzv::kBandRowsPerReadOverlap,
                               true);
    });
}
