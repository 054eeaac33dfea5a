/* The dry effect: every pixel becomes its N x N window's maximum or
   minimum, whichever lies nearer to it (colour pixels by intensity, all
   components together). The extremes come from the kit's row extremes. */
#define ZZV_MODULE "dry_utl"
#include "imgproc_walk.h"

#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/window_effects.h"

namespace {

constexpr uint32_t kMaxDimension = 1u << 24;

/* Intensity of a working pixel (blue, green, red). */
inline int32_t Intensity(uint32_t b, uint32_t g, uint32_t r) {
    return static_cast<int32_t>((b + 5 * g + 2 * r + 4) / 8);
}
inline int32_t Distance(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

template <class T>
int32_t RunDry(zzv::Work &work, uint32_t n, int32_t statusStart, int32_t statusEnd) {
    const int32_t comps = work.components(), left = work.rect().left;
    const uint32_t pixels = static_cast<uint32_t>(work.width() > 0 ? work.width() : 0);
    zzv::WindowExtremesRows<T, uint32_t> rows;
    int32_t r = rows.open(work, n, false);
    if (r != ZZV_SUCCESS) return r;
    if ((r = work.progress(statusStart, statusEnd)) != ZZV_SUCCESS || work.empty()) return r;
    return rows.each([&](int32_t y, const T *source, const T *lo, const T *hi, const uint32_t *) {
        const T *v = source + static_cast<size_t>(left) * comps;
        T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
        if (comps == 1) {
            /* Ties take the minimum. */
            for (uint32_t k = 0; k < pixels; ++k)
                out[k] = Distance(hi[k], v[k]) < Distance(lo[k], v[k]) ? hi[k] : lo[k];
        } else {
            for (uint32_t k = 0; k < pixels; ++k) {
                const size_t i = static_cast<size_t>(k) * 3;
                const int32_t iv = Intensity(v[i], v[i + 1], v[i + 2]);
                const int32_t ihi = Intensity(hi[i], hi[i + 1], hi[i + 2]);
                const int32_t ilo = Intensity(lo[i], lo[i + 1], lo[i + 2]);
                const T *pick = Distance(ihi, iv) < Distance(ilo, iv) ? hi + i : lo + i;
                out[i] = pick[0];
                out[i + 1] = pick[1];
                out[i + 2] = pick[2];
            }
        }
        return work.put(work.scan<T>(), y);
    });
}

int32_t Dry(BitmapHandle *bitmap, uint32_t n, int32_t statusStart, int32_t statusEnd) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);
    r = work.bitsPerComponent() == 16 ? RunDry<uint16_t>(work, n, statusStart, statusEnd)
                                      : RunDry<uint8_t>(work, n, statusStart, statusEnd);
    return work.finish(r);
}

}  // namespace

ZZV_API(int32_t) V_IntDryBitmap(BitmapHandle *bitmap, uint32_t dimension, int32_t statusStart, int32_t statusEnd) {
    if (dimension == 0 || dimension > kMaxDimension) return ZZV_ERR_PARAMETER;
    /* Checked before the signed-data round trip, which a refused call must
       not make. */
    const int32_t r = zzv::CheckWindowFilter(bitmap, dimension);
    if (r != ZZV_SUCCESS) return r;
    /* Extremes of two's-complement codes read as unsigned would mix the
       negative values in above the positive ones: worked on the unsigned
       form, as the maximum and minimum filters are. */
    return zzv::WithUnsignedData(bitmap, [&] { return Dry(bitmap, dimension, statusStart, statusEnd); });
}
