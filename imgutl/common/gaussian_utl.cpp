/* Separable Gaussian blur: an integer mask from the radius, one horizontal
   pass over the rows, the kernel's transposition, the same pass again, and
   the transposition back. */
#define ZZV_MODULE "gaussian_utl"
#include "zuzivozod/gaussian.h"

#include <math.h>
#include <string.h>

#include "zuzivozod/color.h"
#include "zzv_internal.h"

namespace {

/* Masks whose weights sum above this would overflow the 32-bit sums of
   16-bit samples. */
constexpr uint32_t kMaxMaskSum = 65536;
/* Beyond this half-width the mask alone has more than kMaxMaskSum weights
   of at least 1. */
constexpr int32_t kMaxHalf = 32767;

/* Turns a bitmap to the top-left view and back. Turning back needs new
   pixel storage in the kernel, so a failure there is tried once more rather
   than leaving the caller's bitmap turned. */
class TopLeftView {
public:
    TopLeftView() = default;
    TopLeftView(const TopLeftView &) = delete;
    TopLeftView &operator=(const TopLeftView &) = delete;
    ~TopLeftView() { restore(); }
    int32_t turn(BitmapHandle *b) {
        if (b->Orientation == 1) return 1;
        const int32_t saved = b->Orientation;
        int32_t r = KrnChangeViewPerspective(nullptr, b, b->StructSize, 1, 0);
        if (r != 1) return r;
        bitmap_ = b;
        saved_ = saved;
        return 1;
    }
    void restore() {
        if (!bitmap_) return;
        if (KrnChangeViewPerspective(nullptr, bitmap_, bitmap_->StructSize, saved_, 0) != 1)
            KrnChangeViewPerspective(nullptr, bitmap_, bitmap_->StructSize, saved_, 0);
        bitmap_ = nullptr;
    }

private:
    BitmapHandle *bitmap_ = nullptr;
    int32_t saved_ = 1;
};

double SigmaOf(int32_t radius) { return ((radius / 10.0 + 1) * 2 + 0.5) / 3; }

/* trunc(3 sigma), or -1 when it is out of the usable range (no side
   weights, or a mask that cannot fit the sums). */
int32_t HalfOf(double sigma) {
    const double t = 3 * sigma;
    if (!(t >= 1) || t >= kMaxHalf + 1) return -1;
    return static_cast<int32_t>(t);
}

/* A validated mask for radius: its weights and their sum. */
struct Mask {
    zzv::KrnBlock<uint16_t> weights;
    int32_t half = 0;
    uint32_t sum = 0;
};

int32_t MakeMask(int32_t radius, Mask &mask) {
    if (radius == 0) return ZZV_ERR_PARAMETER;
    const double sigma = SigmaOf(radius);
    mask.half = HalfOf(sigma);
    if (mask.half < 1) return ZZV_ERR_PARAMETER;
    if (!ZZV_BLOCK_ALLOC(mask.weights, 2 * mask.half + 1)) return ZZV_ERR_NO_MEMORY;
    const int32_t sum = CreateMask(mask.weights.get(), sigma);
    if (sum < 0) return sum;
    mask.sum = static_cast<uint32_t>(sum);
    return 1;
}

inline int32_t Clamp(int32_t p, int32_t last) { return p < 0 ? 0 : (p > last ? last : p); }

/* One component of the row pass: ext holds the samples of columns
   clamp(left - half) ... clamp(right - 1 + half), acc receives the weighted
   sums of columns left ... right - 1. Unsigned 32-bit arithmetic; the sums
   of signed samples come out right modulo 2^32. */
void WeightedSums(const uint32_t *ext, uint32_t *acc, int32_t n, const uint16_t *mask, int32_t half) {
    const uint32_t centre = mask[half];
    for (int32_t i = 0; i < n; ++i) acc[i] = centre * ext[i + half];
    for (int32_t k = 0; k < half; ++k) {
        const uint32_t w = mask[k];
        if (w == 0) continue;
        const uint32_t *a = ext + k;
        const uint32_t *b = ext + 2 * half - k;
        for (int32_t i = 0; i < n; ++i) acc[i] += w * (a[i] + b[i]);
    }
}

/* Gathers one component (stride elements apart, starting at first) of
   columns left - half ... right - 1 + half, clamped to the row. */
template <class T>
void Gather(const T *row, int32_t stride, int32_t first, int32_t left, int32_t n, int32_t half, int32_t width,
            uint32_t *ext) {
    const int32_t last = width - 1;
    for (int32_t j = 0; j < n + 2 * half; ++j) {
        const int32_t col = Clamp(left - half + j, last);
        ext[j] = static_cast<uint32_t>(static_cast<int32_t>(row[col * stride + first]));
    }
}

}  // namespace

ZZV_API(int32_t) CreateMask(uint16_t *mask, double sigma) {
    if (!mask) return ZZV_ERR_PARAMETER;
    const int32_t h = HalfOf(sigma);
    if (h < 1) return ZZV_ERR_PARAMETER;
    const int32_t size = 2 * h + 1;
    const int32_t half = size / 2;
    zzv::KrnBlock<double> values;
    if (!ZZV_BLOCK_ALLOC(values, size)) return ZZV_ERR_NO_MEMORY;
    double *v = values.get();
    const double limit = 3 * sigma;
    const double twoSigma2 = 2 * (sigma * sigma);
    for (int32_t i = half + 1; i < size; ++i) {
        const int32_t d = i - half;
        double sum = 0;
        for (int32_t k = 1; k <= 50; ++k) {
            const double x = d - 0.5 + 0.02 * k;
            if (x > limit) continue;
            sum += exp(-(x * x) / twoSigma2);
        }
        v[i] = sum / 50;
        v[2 * half - i] = sum / 50;
    }
    double centre = 0;
    for (int32_t k = 0; k <= 50; ++k) {
        const double x = -0.5 + 0.02 * k;
        centre += exp(-(x * x) / twoSigma2);
    }
    v[half] = centre / 51;
    double divisor = 0;
    for (int32_t i = 0; i < half && divisor == 0; ++i) divisor = v[i];
    if (divisor == 0) return ZZV_ERR_PARAMETER;
    uint32_t total = 0;
    for (int32_t i = 0; i < size; ++i) {
        const double w = v[i] / divisor + 0.5;
        if (!(w < 65536)) return ZZV_ERR_PARAMETER;
        total += static_cast<uint32_t>(w);
        if (total > kMaxMaskSum) return ZZV_ERR_PARAMETER;
    }
    /* Written only once the whole mask is known to be usable. */
    for (int32_t i = 0; i < size; ++i) mask[i] = static_cast<uint16_t>(v[i] / divisor + 0.5);
    return static_cast<int32_t>(total);
}

ZZV_API(int32_t) ApplyGaussianFilter(BitmapHandle *bitmap, int32_t radius, uint32_t flags, int32_t progressStart,
                                     int32_t progressEnd) {
    if (radius == 0 || !(flags & (ZZV_GAUSS_ALL_COMPONENTS | ZZV_GAUSS_LUMINANCE))) return ZZV_ERR_PARAMETER;
    Mask mask;
    int32_t r = MakeMask(radius, mask);
    if (r != 1) return r;

    zzv::ContextScope ctx;
    if ((r = V_ImageProcessInit(bitmap, ctx.out(), IP_WHOLE_RUNS)) != 1) return r;
    const int32_t bits = V_ImageProcessBitsPerComponent(ctx.get());
    const int32_t comps = V_ImageProcessNumComponents(ctx.get());
    const bool luminance = (flags & ZZV_GAUSS_LUMINANCE) && bits == 8 && comps == 3;
    const bool isSigned = bits == 16 && (bitmap->Flags & ZZV_FLAG_SIGNED);
    const int32_t width = ctx->ClipWidth;
    const int32_t scanSize = V_ImageProcessGetScanSize(ctx.get());

    zzv::KrnBlock<uint8_t> scan;
    scan.adopt(static_cast<uint8_t *>(V_ImageProcessAllocScan(ctx.get())), ZZV_MODULE);
    if (!scan) return ZZV_ERR_NO_MEMORY;
    zzv::KrnBlock<int16_t> yuv;
    if (luminance && !ZZV_BLOCK_ALLOC_ZEROED(yuv, scanSize)) return ZZV_ERR_NO_MEMORY;

    RECT rect = {0, 0, bitmap->Width, bitmap->Height};
    const bool region = DisBitmapHasRgn(bitmap) != 0;
    if (region) DisGetBitmapRgnBounds(bitmap, nullptr, &rect);
    if (rect.left < 0) rect.left = 0;
    if (rect.right > width) rect.right = width;
    const int32_t n = rect.right > rect.left ? rect.right - rect.left : 0;
    const int32_t half = mask.half;
    zzv::KrnBlock<uint32_t> ext, acc;
    if (!ZZV_BLOCK_ALLOC(ext, n + 2 * half) || !ZZV_BLOCK_ALLOC(acc, n > 0 ? n : 1)) return ZZV_ERR_NO_MEMORY;

    r = region ? V_ImageProcessInitStatusRgnExt(ctx.get(), progressStart, progressEnd)
               : V_ImageProcessInitStatusExt(ctx.get(), progressStart, progressEnd);
    if (r != 1) return r;

    const uint32_t sum = mask.sum;
    const uint16_t *w = mask.weights.get();
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        if ((r = V_ImageProcessGet2(ctx.get(), scan.get(), y, nullptr, nullptr)) != 1) return r;
        if (n > 0) {
            if (luminance) {
                RGB_YUV(scan.get(), yuv.get(), scanSize);
                Gather(yuv.get(), 3, 2, rect.left, n, half, width, ext.get());
                WeightedSums(ext.get(), acc.get(), n, w, half);
                /* Only pixels whose Y changed go back through YUV_RGB: the
                   round trip alone shifts saturated colours, and a constant
                   image must stay as it is. */
                int16_t *out = yuv.get() + 3 * rect.left + 2;
                uint8_t *px = scan.get() + 3 * rect.left;
                for (int32_t i = 0; i < n; ++i) {
                    const uint32_t q = acc[i] / sum;
                    const int16_t y = static_cast<int16_t>(q > 255 ? 255 : q);
                    if (y == out[3 * i]) continue;
                    out[3 * i] = y;
                    YUV_RGB(px + 3 * i, out + 3 * i - 2, 3);
                }
            } else if (bits == 16) {
                for (int32_t c = 0; c < comps; ++c) {
                    if (isSigned) {
                        const int16_t *row = reinterpret_cast<const int16_t *>(scan.get());
                        Gather(row, comps, c, rect.left, n, half, width, ext.get());
                    } else {
                        const uint16_t *row = reinterpret_cast<const uint16_t *>(scan.get());
                        Gather(row, comps, c, rect.left, n, half, width, ext.get());
                    }
                    WeightedSums(ext.get(), acc.get(), n, w, half);
                    uint16_t *out = reinterpret_cast<uint16_t *>(scan.get()) + rect.left * comps + c;
                    if (isSigned) {
                        const int32_t s = static_cast<int32_t>(sum);
                        for (int32_t i = 0; i < n; ++i) {
                            int32_t q = static_cast<int32_t>(acc[i]) / s;
                            if (q > 32767) q = 32767;
                            out[i * comps] = static_cast<uint16_t>(static_cast<int16_t>(q));
                        }
                    } else {
                        for (int32_t i = 0; i < n; ++i) {
                            const uint32_t q = acc[i] / sum;
                            out[i * comps] = static_cast<uint16_t>(q > 65535 ? 65535 : q);
                        }
                    }
                }
            } else {
                for (int32_t c = 0; c < comps; ++c) {
                    Gather(scan.get(), comps, c, rect.left, n, half, width, ext.get());
                    WeightedSums(ext.get(), acc.get(), n, w, half);
                    uint8_t *out = scan.get() + rect.left * comps + c;
                    for (int32_t i = 0; i < n; ++i) {
                        const uint32_t q = acc[i] / sum;
                        out[i * comps] = static_cast<uint8_t>(q > 255 ? 255 : q);
                    }
                }
            }
        }
        if ((r = V_ImageProcessPut2(ctx.get(), scan.get(), y, nullptr, 0)) != 1) return r;
    }
    ctx.term();
    KrnNotifyBitmapChanged(bitmap);
    return 1;
}

namespace {

/* Mirror top to bottom, then a quarter turn clockwise: rows become columns. */
int32_t Transpose(BitmapHandle *bitmap) {
    int32_t r = KrnFlipBitmap(bitmap);
    if (r != 1) return r;
    r = KrnRotateBitmap(bitmap, 9000, 1, 0);
    if (r != 1) KrnFlipBitmap(bitmap);
    return r;
}

/* The transposition that gives the caller's geometry back: a failure (the
   kernel needs new pixel storage for it) is tried once more, since giving up
   leaves the caller a transposed bitmap. */
int32_t TransposeBack(BitmapHandle *bitmap) {
    int32_t r = Transpose(bitmap);
    return r == 1 ? r : Transpose(bitmap);
}

}  // namespace

ZZV_API(int32_t) GaussianFilterBitmap(BitmapHandle *bitmap, int32_t radius, uint32_t flags, int32_t stages) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != 1) return r;
    if (radius == 0 || !(flags & (ZZV_GAUSS_ALL_COMPONENTS | ZZV_GAUSS_LUMINANCE))) return ZZV_ERR_PARAMETER;
    {
        /* Refuse masks that cannot be used before the bitmap is touched. */
        Mask probe;
        if ((r = MakeMask(radius, probe)) != 1) return r;
    }
    if (stages < 1) stages = 1;
    const int32_t first = 50 / stages, second = 100 / stages;

    /* A failure leaves the bitmap as it came: transposed back and narrowed
       back to 12 bits. */
    bool widened = false, transposed = false;
    auto undo = [&](int32_t failure) {
        if (transposed) TransposeBack(bitmap);
        if (widened && KrnConvertBitmapBits(bitmap, 12) != 1) KrnConvertBitmapBits(bitmap, 12);
        return failure;
    };
    if (bitmap->BitsPerPixel == 12) {
        if ((r = KrnConvertBitmapBits(bitmap, 16)) != 1) return r;
        widened = true;
    }
    if ((r = ApplyGaussianFilter(bitmap, radius, flags, 0, first)) != 1) return undo(r);
    if ((r = Transpose(bitmap)) != 1) return undo(r);
    transposed = true;
    if ((r = ApplyGaussianFilter(bitmap, radius, flags, first + 1, second)) != 1) return undo(r);
    if (widened) {
        if ((r = KrnConvertBitmapBits(bitmap, 12)) != 1) return undo(r);
        widened = false;
    }
    return TransposeBack(bitmap);
}

ZZV_API(int32_t) V_IntGaussianFilterBitmap(BitmapHandle *bitmap, int32_t radius) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    TopLeftView topLeft;
    int32_t r = topLeft.turn(bitmap);
    if (r != 1) return r;
    return GaussianFilterBitmap(bitmap, radius, ZZV_GAUSS_ALL_COMPONENTS, 1);
}
