/* Gamma correction: a power-law remap table handed to the remap worker. */
#define ZZV_MODULE "gamma_utl"
#include "zzv_internal.h"

#include <math.h>

#include "point_table.h"
#include "row_kernels.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"

namespace {

using zzv::KrnBlock;
using zzv::point::Clamp;
using zzv::point::Trunc;

/* The displayed window lo ... hi of a bitmap shown through a linear VOI
   lookup table (not in use), in sample values (signed for signed data),
   kept within the table's values. False when the table is not linear. */
bool VoiWindow(BitmapHandle *b, uint32_t length, bool isSigned, int64_t *lo, int64_t *hi) {
    double centre = 0, width = 0;
    if (V_IntGetLinearVOILUT(b, &centre, &width) != ZZV_SUCCESS) return false;
    const double c = centre < 0 ? centre - 0.5 : centre + 0.5;
    int64_t l = Trunc(c - width / 2), h = Trunc(width / 2 + c + 0.5);
    const int64_t first = isSigned ? -static_cast<int64_t>(length / 2) : 0;
    const int64_t last = first + length - 1;
    *lo = Clamp(l, first, last);
    *hi = Clamp(h, first, last);
    return true;
}

/* put(i, Trunc(pow(i / top, k) * top + 0.5)) for 0 <= i < count <= top + 1,
   the curve taken in chunks from the power kernel. */
template <class Put>
void PowerCurve(int64_t count, double k, double top, Put put) {
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    int32_t v[256], out[256];
    for (int64_t first = 0; first < count; first += 256) {
        const int32_t n = static_cast<int32_t>(count - first < 256 ? count - first : 256);
        for (int32_t j = 0; j < n; ++j) v[j] = static_cast<int32_t>(first + j);
        kernels.powScaled(v, n, k, top, out);
        for (int32_t j = 0; j < n; ++j) put(first + j, out[j]);
    }
}

}  // namespace

ZZV_API(int32_t) V_IntGammaCorrectBitmap(BitmapHandle *bitmap, uint32_t gamma, uint32_t flags) {
    if (flags != 0) return ZZV_ERR_PARAMETER;
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (gamma == 0) return ZZV_ERR_PARAMETER;
    KrnBlock<uint32_t> table;
    uint32_t length = 0;
    if ((r = zzv::point::AllocTable(bitmap, table, &length, false)) != ZZV_SUCCESS) return r;
    const double k = 100.0 / gamma;
    const bool lut = zzv::point::LutFlag(bitmap);
    const bool isSigned = (bitmap->Flags & ZZV_FLAG_SIGNED) != 0;
    int64_t lo = 0, hi = 0;
    if (bitmap->LUT && !lut && VoiWindow(bitmap, length, isSigned, &lo, &hi)) {
        /* Only the displayed window is curved, anchored at its low end so
           that the values next to the window keep their order; a window of
           no width leaves the identity. Entries are two's-complement codes
           for signed data. */
        for (uint32_t i = 0; i < length; ++i) table[i] = i;
        const int64_t w = hi - lo;
        PowerCurve(w > 0 ? w + 1 : 0, k, static_cast<double>(w), [&](int64_t i, int64_t curve) {
            const int64_t v = lo + i, out = curve + lo;
            table[static_cast<size_t>(v < 0 ? v + length : v)] = static_cast<uint32_t>(out < 0 ? out + length : out);
        });
    } else {
        /* Signed data: built on the offset-binary values (the darkest value
           stays the darkest) and moved to two's-complement codes. */
        PowerCurve(length, k, length - 1.0, [&](int64_t i, int64_t curve) {
            table[static_cast<size_t>(i)] = static_cast<uint32_t>(Clamp(curve, 0, length - 1));
        });
        if (isSigned && !lut && (r = ConvertToSignedLut(table.get(), length)) != ZZV_SUCCESS) return r;
    }
    return V_IntRemapBitmapIntensity(bitmap, table.get(), length, lut ? 0 : ZZV_REMAP_REDUCED, 0, 100);
}
