/* Grayscale conversion with caller-chosen channel weights, in place. */
#define ZZV_MODULE "vxcolr_n_utl"
#include "zuzivozod/effects.h"

#include <type_traits>

#include "imgproc_walk.h"
#include "row_kernels.h"

namespace {

/* Palette depths without a region: the palette entries turn gray; the
   indexes stay. */
int32_t GrayPalette(BitmapHandle *bitmap, int32_t red, int32_t green, int32_t blue) {
    const int32_t count = bitmap->ColorCount;
    // The count check against this limit also protects the fixed 256-entry array below: a 4-bit
    // bitmap may have at most 16 entries, an 8-bit one 256.
    const int32_t most = bitmap->BitsPerPixel >= 8 ? 256 : (1 << bitmap->BitsPerPixel);
    if (count < 0 || count > most) return ZZV_ERR_INVALID_BITMAP;
    /* No entries: nothing to convert, and no per-entry step to report. */
    if (count == 0) return V_NoProcessingNeeded();
    RGBQUAD entries[256];
    const int32_t read = KrnGetBitmapPalette(bitmap, 0, count, entries);
    if (read < 0) return read;
    // A short read would leave the tail of the array uninitialised, and those entries would then
    // be written back as colours.
    if (read < count) return ZZV_ERR_INVALID_BITMAP;
    zzv::UnitProgress progress;
    int32_t r = progress.start(static_cast<uint32_t>(count));
    for (int32_t i = 0; r == ZZV_SUCCESS && i < count; ++i) {
        RGBQUAD &e = entries[i];
        // The division truncates: weights 299, 587, 114 for red, green, blue turn entry (200, 100,
        // 50) into 124200 / 1000 = 124.
        const uint8_t g = static_cast<uint8_t>((e.rgbGreen * green + e.rgbRed * red + e.rgbBlue * blue) / 1000);
        e.rgbBlue = e.rgbGreen = e.rgbRed = g;
        r = progress.step();
    }
    // Only the local array has changed so far, so a stop from the progress step leaves the
    // bitmap's palette as it was.
    if (r != ZZV_SUCCESS) return r;
    r = KrnPutBitmapColors(bitmap, 0, count, entries);
    if (r != ZZV_SUCCESS) return r;
    KrnNotifyBitmapChanged(bitmap);
    return ZZV_SUCCESS;
}

// Grays the work's rectangle row by row, for 8-bit or 16-bit samples. Pixels keep three samples,
// all set to the same weighted sum; 8-bit rows go through a row kernel, 16-bit rows through the
// loop here.
template <class T>
int32_t GrayRows(zzv::Work &work, int32_t red, int32_t green, int32_t blue) {
    // Columns become relative to ClipLeft before they index a row: with rect left 30 and ClipLeft
    // 10, work starts at pixel 20, sample 60.
    const int32_t left = work.rect().left - work->ClipLeft;
    const int32_t right = work.rect().right - work->ClipLeft;
    zzv::WalkOptions options;
    options.raw = true;
    if constexpr (sizeof(T) == 1) {
        // Same blue, green, red order as the samples p[0], p[1], p[2] in the 16-bit loop; swapping
        // it would weight the wrong channels.
        const int32_t weights[3] = {blue, green, red};
        const zzv::RowKernelTable &kernels = zzv::RowKernels();
        return zzv::EachRow<T>(
            work,
            [&](zzv::RowSpan<T> &row) {
                kernels.gray24(row.samples + static_cast<size_t>(left) * 3, right - left, weights);
                return ZZV_SUCCESS;
            },
            options);
    }
    return zzv::EachRow<T>(
        work,
        [&](zzv::RowSpan<T> &row) {
            T *p = row.samples + static_cast<size_t>(left) * 3;
            for (int32_t x = left; x < right; ++x, p += 3) {
                /* At most 65535 x 1000: within 32 bits unsigned. */
                const uint32_t g =
                    (uint32_t{p[0]} * static_cast<uint32_t>(blue) + uint32_t{p[1]} * static_cast<uint32_t>(green) +
                     uint32_t{p[2]} * static_cast<uint32_t>(red)) /
                    1000u;
                // The cast loses nothing, because weights adding up to at most 1000 keep g at or
                // below 65535.
                p[0] = p[1] = p[2] = static_cast<T>(g);
            }
            return ZZV_SUCCESS;
        },
        options);
}

}  // namespace

// Weights are in thousandths. A sum below 1000 is accepted and darkens the result: with a total of
// 500, white 255 becomes 127.
ZZV_API(int32_t) V_IntGrayScaleBitmapExt(BitmapHandle *bitmap, int32_t red, int32_t green, int32_t blue) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (red < 0 || green < 0 || blue < 0 || red > 1000 || green > 1000 || blue > 1000 ||
        int64_t{red} + green + blue > 1000)
        return ZZV_ERR_PARAMETER;
    /* The kernel vouches for the descriptor before anything is reported. */
    uint32_t state = 0;
    if ((r = KrnAccessBitmap(bitmap, &state)) != ZZV_SUCCESS) return r;
    KrnReleaseBitmap(bitmap, state, 1);
    if (KrnIsGrayBitmap(bitmap)) return V_NoProcessingNeeded();
    if (bitmap->BitsPerPixel <= 8) return GrayPalette(bitmap, red, green, blue);

    zzv::Work work;
    r = work.open(bitmap, IP_WHOLE_RUNS);
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS) return work.close(r);
    // The pointer serves only to carry the sample type that picks the GrayRows instance; its value
    // is not used.
    r = zzv::WithSampleType(work, [&](auto *type) {
        using T = std::remove_pointer_t<decltype(type)>;
        return GrayRows<T>(work, red, green, blue);
    });
    return work.finish(r);
}
