/* The edge effect: the Sobel gradient magnitude of every pixel, as a grey
   level scaled by the level or as a two-level map, with pixels below a
   threshold blacked out. The operator is separable: each source row is
   differenced and smoothed once (D and S rows in a ring of three), and each
   result row combines three of them. */
#define ZZV_MODULE "edgdtc_utl"
#include "imgproc_walk.h"

#include <type_traits>

#include "convertunsignedtosigned_utl.h"
#include "edge_common.h"
#include "zuzivozod/window_effects.h"

namespace {

/* The terms' planes: 16-bit for 8-bit samples (|D| <= 255, S <= 1020 and
   the gradients of three rows at most 1020 in magnitude), 32-bit for
   16-bit ones. */
template <class T>
using Plane = typename std::conditional<sizeof(T) == 2, int32_t, int16_t>::type;

template <class T>
void Terms(const zzv::RowKernelTable &k, const T *ext, int32_t n, int32_t comps, Plane<T> *slot, uint32_t plane) {
    if constexpr (sizeof(T) == 2)
        k.edgeTerms16(ext, n, comps, slot, slot + plane, slot + 2 * plane);
    else
        k.edgeTerms8(ext, n, comps, slot, slot + plane, slot + 2 * plane);
}

template <class T>
void Result(const zzv::RowKernelTable &k, const zzv::EdgeRows<Plane<T>> &rows, int32_t n, const zzv::EdgeRule &rule,
            T *out) {
    if constexpr (sizeof(T) == 2)
        k.edgeResult16(rows, n, rule, out);
    else
        k.edgeResult8(rows, n, rule, out);
}

template <class T>
int32_t RunEffect(zzv::Work &work, int32_t level, int64_t threshold, int32_t type) {
    using P = Plane<T>;
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    /* A slot: D, S and the source samples of the work's columns. */
    zzv::RowWindow<P> window;
    zzv::KrnBlock<T> ext;
    int32_t r = window.open(work, 1, 1, 3 * (plane ? plane : 1));
    if (r != ZZV_SUCCESS) return r;
    if (!ZZV_BLOCK_ALLOC(ext, (plane ? plane : 1) + 2 * static_cast<uint32_t>(comps))) return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS || work.empty()) return r;

    auto rowTerms = [&](const T *src, int32_t, P *slot) {
        zzv::GatherClamped(src, width, comps, 0, comps, int64_t{left} - 1, rw + 2, ext.get());
        Terms<T>(kernels, ext.get(), static_cast<int32_t>(plane), comps, slot, plane);
    };
    /* The threshold is at most 65535 x 16. */
    const zzv::EdgeRule rule{level, type, static_cast<int32_t>(threshold)};
    T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        if ((r = window.template advance<T>(y, rowTerms)) != ZZV_SUCCESS) return r;
        const P *up = window.slot(int64_t{y} - 1), *mid = window.slot(y), *down = window.slot(int64_t{y} + 1);
        const zzv::EdgeRows<P> rows{{up, mid, down}, {up + plane, down + plane}, mid + 2 * plane};
        Result<T>(kernels, rows, static_cast<int32_t>(plane), rule, out);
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
