/* The edge detector: two-level edge maps from 3 x 3 operators (Sobel and
   Prewitt gradients, Laplacian-type and compass masks), each response over
   its divisor compared with a threshold. Both gradient directions at once
   are two passes, the second on a copy, combined by OR. */
#define ZZV_MODULE "vxantals_utl"
#include "imgproc_walk.h"

#include "convertunsignedtosigned_utl.h"
#include "edge_common.h"
#include "zuzivozod/combine.h"
#include "zuzivozod/window_effects.h"

namespace {

/* An operator: a 3 x 3 mask (rows y - 1, y, y + 1, columns x - 1 ... x + 1)
   and its divisor; gradients compare the magnitude of the response. */
struct Operator {
    int32_t code;
    int32_t mask[9];
    int32_t divisor;
    bool magnitude;
};

const Operator kOperators[] = {
    {257, {-1, 0, 1, -2, 0, 2, -1, 0, 1}, 4, true},    {258, {-1, -2, -1, 0, 0, 0, 1, 2, 1}, 4, true},
    {513, {-1, 0, 1, -1, 0, 1, -1, 0, 1}, 3, true},    {514, {-1, -1, -1, 0, 0, 0, 1, 1, 1}, 3, true},
    {769, {0, -1, 0, -1, 4, -1, 0, -1, 0}, 4, false},  {770, {-1, -1, -1, -1, 8, -1, -1, -1, -1}, 4, false},
    {771, {1, -2, 1, -2, 4, -2, 1, -2, 1}, 4, false},  {772, {-1, 0, -1, 0, 4, 0, -1, 0, -1}, 4, false},
    {773, {0, -1, 0, 0, 2, 0, 0, -1, 0}, 2, false},    {774, {0, 0, 0, -1, 2, -1, 0, 0, 0}, 2, false},
    {1025, {1, 1, 1, 1, -2, 1, -1, -1, -1}, 5, false}, {1026, {1, 1, 1, -1, -2, 1, -1, -1, 1}, 5, false},
    {1027, {-1, 1, 1, -1, -2, 1, -1, 1, 1}, 5, false}, {1028, {-1, -1, 1, -1, -2, 1, 1, 1, 1}, 5, false},
    {1029, {-1, -1, -1, 1, -2, 1, 1, 1, 1}, 5, false}, {1030, {1, -1, -1, 1, -2, -1, 1, 1, 1}, 5, false},
    {1031, {1, 1, -1, 1, -2, -1, 1, 1, -1}, 5, false}, {1032, {1, 1, 1, 1, -2, -1, 1, -1, -1}, 5, false},
};

const Operator *Find(int32_t code) {
    for (const Operator &o : kOperators)
        if (o.code == code) return &o;
    return nullptr;
}

/* One pass of an operator over the work's rows, progress from ... to. */
template <class T>
int32_t RunPass(zzv::Work &work, const Operator &op, int64_t threshold, int32_t from, int32_t to) {
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    const int32_t width = work.bitmap()->Width, comps = work.components();
    const int32_t left = work.rect().left, rw = work.width();
    const uint32_t plane = static_cast<uint32_t>(rw) * static_cast<uint32_t>(comps);
    const uint32_t line = plane + 2 * static_cast<uint32_t>(comps);
    /* The three source rows of a result row, gathered with their edges. */
    zzv::RowWindow<T> window;
    int32_t r = window.open(work, 1, 1, line);
    if (r != ZZV_SUCCESS) return r;
    if ((r = work.progress(from, to)) != ZZV_SUCCESS || work.empty()) return r;
    auto gather = [&](const T *src, int32_t, T *slot) {
        zzv::GatherClamped(src, width, comps, 0, comps, int64_t{left} - 1, rw + 2, slot);
    };
    /* |v| is at most 16 x 65535; the threshold at most 65535. */
    zzv::EdgeMask mask{{}, op.divisor, op.magnitude, static_cast<int32_t>(threshold)};
    for (int32_t i = 0; i < 9; ++i) mask.m[i] = op.mask[i];
    T *out = work.scan<T>() + static_cast<size_t>(left) * comps;
    for (int32_t y = work.rect().top; y < work.rect().bottom; ++y) {
        if ((r = window.template advance<T>(y, gather)) != ZZV_SUCCESS) return r;
        const T *rows[3] = {window.slot(int64_t{y} - 1), window.slot(y), window.slot(int64_t{y} + 1)};
        if constexpr (sizeof(T) == 2)
            kernels.edgeMask16(rows, static_cast<int32_t>(plane), comps, mask, out);
        else
            kernels.edgeMask8(rows, static_cast<int32_t>(plane), comps, mask, out);
        if ((r = work.put(work.scan<T>(), y)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

int32_t Pass(BitmapHandle *bitmap, const Operator &op, int64_t threshold, int32_t from, int32_t to) {
    zzv::Work work;
    int32_t r = work.open(bitmap, zzv::WindowFilterInitFlags(bitmap));
    if (r != ZZV_SUCCESS) return r;
    if (bitmap->Width < 1 || bitmap->Height < 1) return work.finish(ZZV_ERR_INVALID_BITMAP);
    const bool wide = work.bitsPerComponent() == 16;
    if (threshold > (wide ? 65535 : 255)) return work.finish(ZZV_ERR_THRESHOLD);
    r = wide ? RunPass<uint16_t>(work, op, threshold, from, to) : RunPass<uint8_t>(work, op, threshold, from, to);
    return work.finish(r);
}

/* A private copy of a bitmap, freed on every path. */
class Copy {
public:
    Copy() = default;
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;
    ~Copy() {
        if (block_) KrnFreeBitmap(block_.get());
    }
    int32_t make(const BitmapHandle *source) {
        if (!ZZV_BLOCK_ALLOC_ZEROED(block_, 1)) return ZZV_ERR_NO_MEMORY;
        zzv::StatusSuspended quiet;
        return KrnCopyBitmapHandle(block_.get(), source, ZZV_BITMAP_SIZE);
    }
    BitmapHandle *get() const { return block_.get(); }

private:
    zzv::KrnBlock<BitmapHandle> block_;
};

/* Both directions: the horizontal pass on a copy first, so that the bitmap
   is untouched until everything that can run out of memory is done but its
   own pass and the combine. */
int32_t BothDirections(BitmapHandle *bitmap, const Operator &across, const Operator &down, int64_t threshold) {
    Copy copy;
    int32_t r = copy.make(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if ((r = Pass(copy.get(), across, threshold, 0, 50)) != ZZV_SUCCESS) return r;
    if ((r = Pass(bitmap, down, threshold, 51, 100)) != ZZV_SUCCESS) return r;
    zzv::StatusSuspended quiet;
    return V_IntCombineBitmap(bitmap, 0, 0, bitmap->Width, bitmap->Height, copy.get(), 0, 0, ZZV_CB_OP_OR);
}

}  // namespace

ZZV_API(int32_t) V_IntEdgeDetectorBitmap(BitmapHandle *bitmap, int32_t threshold, int32_t code) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    int64_t t = zzv::EdgeThresholdUnsigned(bitmap, threshold);
    /* 12-bit samples work as v x 16. */
    if (bitmap->BitsPerPixel == 12) {
        if (t > 4095) return ZZV_ERR_THRESHOLD;
        t *= 16;
    }
    const bool both = code == ZZV_EDGE_SOBEL_HV || code == ZZV_EDGE_PREWITT_HV;
    const Operator *op = both ? Find(code - 2) : Find(code);
    if (!op) return ZZV_ERR_PARAMETER;
    /* No response passes a threshold below 0 the way the caller could mean:
       refused as out of the sample range, as one above it is. */
    if (t < 0 || t > 65535) return ZZV_ERR_THRESHOLD;
    return zzv::WithUnsignedData(bitmap, [&] {
        zzv::TopLeftView view;
        int32_t v = view.open(bitmap);
        if (v != ZZV_SUCCESS) return v;
        v = both ? BothDirections(view.view(), *op, *Find(code - 1), t) : Pass(view.view(), *op, t, 0, 100);
        return v == ZZV_SUCCESS ? view.commit() : v;
    });
}
