/* Gamma correction: a power-law remap table handed to the remap worker. */
#define ZZV_MODULE "gamma_utl"
#include "zzv_internal.h"

#include <math.h>

#include "point_table.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"

namespace {

using zzv::KrnBlock;
using zzv::point::Clamp;
using zzv::point::PowScaled;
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
        for (int64_t v = lo; w > 0 && v <= hi; ++v) {
            const int64_t out = PowScaled(static_cast<double>(v - lo) / w, k, static_cast<double>(w)) + lo;
            table[static_cast<size_t>(v < 0 ? v + length : v)] = static_cast<uint32_t>(out < 0 ? out + length : out);
        }
    } else {
        /* Signed data: built on the offset-binary values (the darkest value
           stays the darkest) and moved to two's-complement codes. */
        const double top = length - 1;
        for (uint32_t i = 0; i < length; ++i)
            table[i] = static_cast<uint32_t>(Clamp(PowScaled(i / top, k, top), 0, length - 1));
        if (isSigned && !lut && (r = ConvertToSignedLut(table.get(), length)) != ZZV_SUCCESS) return r;
    }
    return V_IntRemapBitmapIntensity(bitmap, table.get(), length, lut ? 0 : ZZV_REMAP_REDUCED, 0, 100);
}
