/* The edge effect: the Sobel gradient magnitude of every pixel, as a grey
   level scaled by the level or as a two-level map, with pixels below a
   threshold blacked out. The operator is separable: each source row is
   differenced and smoothed once (D and S rows in a ring of three), and each
   result row combines three of them. */
#define ZZV_MODULE "edgdtc_utl"
#include "imgproc_walk.h"

#include <math.h>

#include "convertunsignedtosigned_utl.h"
#include "edge_common.h"
#include "zuzivozod/window_effects.h"

namespace {

inline uint32_t Root(uint64_t v) { return static_cast<uint32_t>(sqrt(static_cast<double>(v))); }

template <class T>
int32_t RunEffect(zzv::Work &work, int32_t level, int64_t threshold, int32_t type) {
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const bool wide = sizeof(T) == 2;
    const uint32_t top = wide ? 65535u : 255u;
    /* A slot: D, S and the source samples of the work's columns. */
    zzv::RowWindow<int32_t> window;
    zzv::KrnBlock<int32_t> ext;
    int32_t r = window.open(work, 1, 1, 3 * (plane ? plane : 1));
    if (r != ZZV_SUCCESS) return r;
    if (!ZZV_BLOCK_ALLOC(ext, (plane ? plane : 1) + 2 * static_cast<uint32_t>(comps))) return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    auto rowTerms = [&](const T *src, int32_t, int32_t *slot) {
        int32_t *e = ext.get();
        zzv::GatherClamped(src, width, comps, 0, comps, int64_t{left} - 1, rw + 2, e);
        int32_t *d = slot, *s = slot + plane, *q = slot + 2 * plane;
        const int32_t c2 = 2 * comps;
        for (uint32_t k = 0; k < plane; ++k) {
            d[k] = e[k] - e[k + c2];
            s[k] = e[k] + 2 * e[k + comps] + e[k + c2];
            q[k] = e[k + comps];
        }
    };
    T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
    const uint32_t edge8 = static_cast<uint32_t>(101 - level);
    const uint32_t edge16 = edge8 * 256;
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        if ((r = window.template advance<T>(y, rowTerms)) != ZZV_SUCCESS) return r;
        const int32_t *up = window.slot(int64_t{y} - 1), *mid = window.slot(y), *down = window.slot(int64_t{y} + 1);
        const int32_t *q = mid + 2 * plane;
        for (uint32_t k = 0; k < plane; ++k) {
            if (q[k] < threshold) {
                out[k] = 0;
                continue;
            }
            const int64_t gx = int64_t{up[k]} + 2 * int64_t{mid[k]} + down[k];
            const int64_t gy = int64_t{up[k + plane]} - down[k + plane];
            const uint64_t m2 = static_cast<uint64_t>(gx * gx + gy * gy); /* below 2^41 */
            uint32_t v;
            if (type == 0) {
                if (wide) {
                    const double root = sqrt(static_cast<double>(m2) * level / 50);
                    v = root >= top ? top : static_cast<uint32_t>(root);
                } else {
                    const uint64_t scaled = m2 * static_cast<uint32_t>(level) / 50;
                    v = scaled < 65025 ? Root(scaled) : top;
                }
            } else {
                const uint32_t s = m2 < (wide ? (uint64_t{65535} * 65535) : 65025u) ? Root(m2) : top;
                v = (wide ? edge16 < s : edge8 < s) ? top : 0;
            }
            out[k] = static_cast<T>(v);
        }
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

int32_t EdgeEffect(BitmapHandle *bitmap, int32_t level, int64_t threshold, int32_t type) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);
    r = work.bitsPerComponent() == 16 ? RunEffect<uint16_t>(work, level, threshold, type)
                                      : RunEffect<uint8_t>(work, level, threshold, type);
    return work.finish(r);
}

}  // namespace

ZZV_API(int32_t) V_IntEdgeDetectEffectBitmap(BitmapHandle *bitmap, int32_t level, int32_t threshold, int32_t type) {
    /* Checked before the signed-data round trip, which a refused call must
       not make. */
    int32_t r = zzv::CheckWindowFilter(bitmap, 1);
    if (r != ZZV_SUCCESS) return r;
    if (type < 0 || type > 1 || level < 1 || level > 100) return ZZV_ERR_PARAMETER;
    int64_t t = zzv::EdgeThresholdUnsigned(bitmap, threshold);
    const bool twelve = bitmap->BitsPerPixel == 12 && zzv::EdgeWideThreshold(bitmap);
    const int64_t most = twelve ? 4095 : (zzv::EdgeWideThreshold(bitmap) ? 65535 : 255);
    if (t < 0 || t > most) return ZZV_ERR_PARAMETER;
    /* 12-bit samples work as v x 16: v below t is v x 16 below t x 16 (a
       threshold of t x 16 + 15 would also take v = t). */
    if (twelve) t *= 16;
    return zzv::WithUnsignedData(bitmap, [&] { return EdgeEffect(bitmap, level, t, type); });
}
