/* Brightness, contrast and intensity in one remap table. */
#define ZZV_MODULE "bci_utl"
#include "zzv_internal.h"

#include <math.h>

#include "imgproc_walk.h"
#include "point_table.h"
#include "win32.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"

namespace {

using zzv::KrnBlock;

/* Palette depths: the palette's components through the table, progress
   0 % and 100 %. */
int32_t PaletteBci(BitmapHandle *b, const uint32_t *table) {
    // Each palette component is itself the index into the table, so the 256 entries the caller
    // insists on cover every byte value.
    int32_t r = zzv::EditPalette(b, [table](RGBQUAD *e, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            e[i].rgbBlue = static_cast<uint8_t>(table[e[i].rgbBlue]);
            e[i].rgbGreen = static_cast<uint8_t>(table[e[i].rgbGreen]);
            e[i].rgbRed = static_cast<uint8_t>(table[e[i].rgbRed]);
        }
    });
    if (r != ZZV_SUCCESS) return r;
    KrnNotifyBitmapChanged(b);
    return V_NoProcessingNeeded();
}

}  // namespace

// The order is fixed: contrast shapes the table first, then the intensity gain multiplies each
// entry, then the brightness offset is added, and only the final sum is clamped.
ZZV_API(int32_t) V_IntContBrightIntBitmap(BitmapHandle *bitmap, int32_t contrast, int32_t brightness, int32_t intensity,
                                          int32_t) {
    int32_t r = zzv::CheckBitmap(bitmap, zzv::kRejectSigned);
    if (r != ZZV_SUCCESS) return r;
    auto outside = [](int32_t v) { return v < -1000 || v > 1000; };
    if (outside(contrast) || outside(brightness) || outside(intensity)) return ZZV_ERR_PARAMETER;
    // Neutral settings leave before a table is allocated or a pixel touched.
    if (contrast == 0 && brightness == 0 && intensity == 0) return V_NoProcessingNeeded();
    /* A palette bitmap's table indexes palette bytes: it needs 256 entries. */
    const bool palette = bitmap->BitsPerPixel <= 8 && bitmap->ColorOrder != ZZV_ORDER_GRAY;
    KrnBlock<uint32_t> table;
    uint32_t length = 0;
    if ((r = zzv::point::AllocTable(bitmap, table, &length, true)) != ZZV_SUCCESS) return r;
    if (palette && length != 256) return ZZV_ERR_PARAMETER;
    /* The remap takes no longer table. */
    if (length > 65536) return ZZV_ERR_PARAMETER;
    const int64_t n = length;
    // The contrast bounds are worked out on a 256-level scale and multiplied by step: 1 for 256
    // entries, 16 for 4096.
    const int32_t step = static_cast<int32_t>(length >> 8);
    for (uint32_t i = 0; i < length; ++i) table[i] = i;
    if (contrast != 0) {
        // Here a is 1 to 1000, so the logarithm below is defined. At 1000 with 256 entries, low is
        // 32, q is 91 and high is 165: positive contrast sends entries below 32 to 0 and those
        // from 165 up to 255. Negative contrast swaps the two intervals.
        const int32_t a = contrast < 0 ? -contrast : contrast;
        const int32_t low = step * MulDiv(a, 128, 4000);
        const int32_t q = static_cast<int32_t>(5.34 * pow(1.5, log(a * 128 / 1000.0) / log(2.0)));
        const int32_t high = step * (256 - q > MulDiv(a, 128, 4000) ? 256 - q : MulDiv(a, 128, 4000));
        if (contrast > 0) {
            for (int32_t i = 0; i < low && i < n; ++i) table[static_cast<size_t>(i)] = 0;
            RemapInterval(low, high, 0, static_cast<int32_t>(length), table.get());
            for (int64_t i = high; i < n; ++i) table[static_cast<size_t>(i)] = length - 1;
        } else {
            RemapInterval(0, static_cast<int32_t>(length), low, high, table.get());
        }
    }
    const int64_t offset = ((n - 1) * brightness + 500) / 1000;
    // Zero intensity needs its own case: it makes f exactly 1, while the general formula would
    // give n / (n - 1) and turn 255 into 256.
    const double factor = intensity != 0 ? (intensity + 1000) / 2000.0 * 2.0 * n : static_cast<double>(n - 1);
    const double f = factor / (n - 1);
    /* Entries below 2^16 and f <= 4: products, offsets and sums lie within
       32 bits, where the conversions are single instructions. */
    const int32_t top = static_cast<int32_t>(n - 1), shift = static_cast<int32_t>(offset);
    // Clamping waits for the sum, so a gain past the top can be brought back by a negative offset.
    // With 256 entries, intensity 1000 and brightness -500, entry 150 becomes 301 - 127 = 174.
    for (uint32_t i = 0; i < length; ++i) {
        const int32_t v = static_cast<int32_t>(static_cast<int32_t>(table[i]) * f) + shift;
        table[i] = static_cast<uint32_t>(v < 0 ? 0 : v > top ? top : v);
    }
    /* Gray-order samples are intensities even at 8 bits: the remap worker
       changes their pixels. */
    if (palette) return PaletteBci(bitmap, table.get());
    return V_IntRemapBitmapIntensity(bitmap, table.get(), length, 0, 0, 100);
}
