/* Separable Gaussian blur: an integer mask from the radius, one pass along
   the rows and the same pass down the columns. */
#define ZZV_MODULE "gaussian_utl"
#include "zuzivozod/gaussian.h"

#include <math.h>
#include <string.h>

#include "gaussian_utl.h"
#include "imgproc_internal.h"
#include "zuzivozod/color.h"
#include "zzv_internal.h"

namespace {

/* Masks whose weights sum above this would overflow the 32-bit sums of
   16-bit samples. */
constexpr uint32_t kMaxMaskSum = 65536;
/* Beyond this half-width the mask alone has more than kMaxMaskSum weights
   of at least 1. */
constexpr int32_t kMaxHalf = 32767;

using zzv::FirstFailure;

double SigmaOf(int32_t radius) { return ((radius / 10.0 + 1) * 2 + 0.5) / 3; }

/* trunc(3 sigma), or -1 when it is out of the usable range (no side
   weights, or a mask that cannot fit the sums). */
int32_t HalfOf(double sigma) {
    const double t = 3 * sigma;
    if (!(t >= 1) || t >= kMaxHalf + 1) return -1;
    return static_cast<int32_t>(t);
}

using Mask = zzv::GaussianMask;
using zzv::Divider;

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

/* Signed sums: truncated towards zero, clamped above at 32767. */
__attribute__((noinline)) void StoreS16(const uint32_t *__restrict acc, uint16_t *__restrict out, int32_t n,
                                        Divider div) {
    const uint32_t m = div.m;
    const int32_t s1 = div.shift1, s2 = div.shift2;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = static_cast<int32_t>(acc[i]);
        const uint32_t sign = static_cast<uint32_t>(v >> 31);
        const uint32_t x = (static_cast<uint32_t>(v) ^ sign) - sign;
        const uint32_t t = static_cast<uint32_t>((uint64_t{x} * m) >> 32);
        const uint32_t u = (t + ((x - t) >> s1)) >> s2;
        const int32_t q = static_cast<int32_t>((u ^ sign) - sign);
        out[i] = static_cast<uint16_t>(static_cast<int16_t>(q > 32767 ? 32767 : q));
    }
}

/* Widening 16 x 16 -> 32-bit multiply-adds (SSE2 has them; a full 32-bit
   multiply it has not). Each gives the same sums modulo 2^32 as
   w * (a + b) on 32-bit values. Out of line: inlined into a pass, the loops
   lose their no-aliasing guarantees and stay scalar. */
__attribute__((noinline)) void MulFirst8(uint32_t *__restrict acc, const uint8_t *__restrict c, uint16_t w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] = static_cast<uint32_t>(w) * static_cast<uint16_t>(c[i]);
}

__attribute__((noinline)) void MulAddPair8(uint32_t *__restrict acc, const uint8_t *__restrict a,
                                           const uint8_t *__restrict b, uint16_t w, int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] += static_cast<uint32_t>(w) * static_cast<uint16_t>(a[i] + b[i]);
}

/* The row pass: ext holds the samples of columns clamp(left - half) ...
   clamp(right - 1 + half), comps interleaved components per column; acc
   receives the weighted sums of the n samples of columns left ... right - 1
   (n counts samples, not columns). Unsigned 32-bit arithmetic; the sums of
   signed samples come out right modulo 2^32. */
__attribute__((noinline)) void WeightedSums(const uint32_t *__restrict ext, uint32_t *__restrict acc, int32_t n,
                                            const uint16_t *mask, int32_t half, int32_t comps) {
    const uint32_t centre = mask[half];
    const uint32_t *__restrict c = ext + half * comps;
    for (int32_t i = 0; i < n; ++i) acc[i] = centre * c[i];
    for (int32_t k = 0; k < half; ++k) {
        const uint32_t w = mask[k];
        if (w == 0) continue;
        const uint32_t *__restrict a = ext + k * comps;
        const uint32_t *__restrict b = ext + (2 * half - k) * comps;
        for (int32_t i = 0; i < n; ++i) acc[i] += w * (a[i] + b[i]);
    }
}

/* All comps components of columns left - half ... left + n - 1 + half, or
   one component (stride elements apart, from first), clamped to the row. */
template <class T, class E>
void GatherAll(const T *row, int32_t comps, int32_t left, int32_t n, int32_t half, int32_t width, E *ext) {
    zzv::GatherClamped(row, width, comps, 0, comps, int64_t{left} - half, n + 2 * half, ext);
}
template <class T>
void Gather(const T *row, int32_t stride, int32_t first, int32_t left, int32_t n, int32_t half, int32_t width,
            uint32_t *ext) {
    zzv::GatherClamped(row, width, stride, first, 1, int64_t{left} - half, n + 2 * half, ext);
}

/* The row pass on one working row of unsigned samples, from src into dst
   (or in place): columns left ... left + n - 1 of a row of width pixels,
   all comps components. */
void RowPassUnsigned(const uint8_t *src, uint8_t *dst, int32_t bits, int32_t comps, int32_t left, int32_t n,
                     int32_t width, const Mask &mask, uint16_t *ext16, const Divider &div) {
    const int32_t m = n * comps;
    const zzv::RowKernelTable &k = zzv::RowKernels();
    if (bits == 16) {
        GatherAll(reinterpret_cast<const uint16_t *>(src), comps, left, n, mask.half, width, ext16);
        k.symmetricStrided16(ext16, comps, reinterpret_cast<uint16_t *>(dst) + left * comps, m, mask.weights.get(),
                             mask.half, div);
    } else {
        GatherAll(src, comps, left, n, mask.half, width, ext16);
        k.symmetricStrided8(ext16, comps, dst + left * comps, m, mask.weights.get(), mask.half, div);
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

namespace {

/* The filtered Y of n pixels (sums in acc) into their V, U, Y triples and
   back to the pixels. Only pixels whose Y changed go back through YUV_RGB:
   the round trip alone shifts saturated colours, and a constant image must
   stay as it is. */
void StoreLuminance(const uint32_t *acc, int16_t *yuv, uint8_t *px, int32_t n, Divider div) {
    for (int32_t i = 0; i < n; ++i) {
        const uint32_t q = div(acc[i]);
        const int16_t y = static_cast<int16_t>(q > 255 ? 255 : q);
        if (y == yuv[3 * i + 2]) continue;
        yuv[3 * i + 2] = y;
        YUV_RGB(px + 3 * i, yuv + 3 * i, 3);
    }
}

}  // namespace

namespace {

/* Weighted sums down the columns: rows[j] points at the samples of window
   row j (2 half + 1 rows, the centre at half), acc receives n sums. The same
   mask, the same unsigned 32-bit arithmetic as the row pass. */
/* Signed samples: 32-bit arithmetic. Out of line for the same reason as
   the multiply-adds above. */
__attribute__((noinline)) void ColumnFirst(uint32_t *__restrict acc, const int16_t *__restrict c, uint32_t w,
                                           int32_t n) {
    for (int32_t i = 0; i < n; ++i) acc[i] = w * static_cast<uint32_t>(static_cast<int32_t>(c[i]));
}

__attribute__((noinline)) void ColumnAdd(uint32_t *__restrict acc, const int16_t *__restrict a,
                                         const int16_t *__restrict b, uint32_t w, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        acc[i] +=
            w * (static_cast<uint32_t>(static_cast<int32_t>(a[i])) + static_cast<uint32_t>(static_cast<int32_t>(b[i])));
}

void ColumnSums(const int16_t *const *rows, uint32_t *acc, int32_t n, const uint16_t *mask, int32_t half) {
    ColumnFirst(acc, rows[half], mask[half], n);
    for (int32_t k = 0; k < half; ++k)
        if (mask[k] != 0) ColumnAdd(acc, rows[k], rows[2 * half - k], mask[k], n);
}

void ColumnSums(const uint8_t *const *rows, uint32_t *acc, int32_t n, const uint16_t *mask, int32_t half) {
    MulFirst8(acc, rows[half], mask[half], n);
    for (int32_t k = 0; k < half; ++k)
        if (mask[k] != 0) MulAddPair8(acc, rows[k], rows[2 * half - k], mask[k], n);
}

/* The column pass of one row of unsigned samples: rows[j] points at the
   first sample to filter in window row j (the centre at half), out at the
   first sample written; m samples. */
void ColumnPassUnsigned(const void *const *rows, uint8_t *out, int32_t bits, int32_t m, const Mask &mask,
                        const Divider &div) {
    const zzv::RowKernelTable &k = zzv::RowKernels();
    if (bits == 16)
        k.symmetricRows16(reinterpret_cast<const uint16_t *const *>(rows), reinterpret_cast<uint16_t *>(out), m,
                          mask.weights.get(), mask.half, div);
    else
        k.symmetricRows8(reinterpret_cast<const uint8_t *const *>(rows), out, m, mask.weights.get(), mask.half, div);
}

}  // namespace

namespace zzv {

int32_t MakeGaussianMask(int32_t radius, GaussianMask &mask) { return MakeMask(radius, mask); }

int32_t GaussianPasses::mask(int32_t radius) { return MakeMask(radius, mask_); }

int32_t GaussianPasses::open(Work &work, bool luminance, int32_t left, int32_t right, bool rows, bool columns) {
    work_ = &work;
    bits_ = work.bitsPerComponent();
    comps_ = work.components();
    width_ = work->ClipWidth;
    scanSize_ = work.scanSize();
    luminance_ = luminance && bits_ == 8 && comps_ == 3;
    signed_ = bits_ == 16 && (work.bitmap()->Flags & ZZV_FLAG_SIGNED);
    left_ = left < 0 ? 0 : left;
    if (right > width_) right = width_;
    n_ = right > left_ ? right - left_ : 0;
    stride_ = ScanSlotBytes(work);
    slotBytes_ = stride_ + (luminance_ ? (static_cast<uint32_t>(width_) + 15u) & ~15u : 0u);
    div_ = Divider(mask_.sum);
    /* 8-bit sums that fit 16 bits take the 16-bit kernels. */
    if (bits_ == 8 && !luminance_ && mask_.sum <= 65535 / 255) div_.allow16(255 * mask_.sum);
    /* The row pass keeps all components of a row interleaved; the luminance
       filters one. Unsigned samples are gathered as 16-bit values, the rest
       as 32-bit, whose sums go through acc. */
    const int32_t lanes = luminance_ ? 1 : comps_;
    const bool wide = luminance_ || signed_;
    if (luminance_ && !ZZV_BLOCK_ALLOC_ZEROED(yuv_, scanSize_)) return ZZV_ERR_NO_MEMORY;
    if (rows) {
        const int64_t extCount = (int64_t{n_} + 2 * int64_t{mask_.half}) * lanes;
        if (extCount > 0x3FFFFFFF || (wide ? !ZZV_BLOCK_ALLOC(ext_, extCount) : !ZZV_BLOCK_ALLOC(ext16_, extCount)))
            return ZZV_ERR_NO_MEMORY;
    }
    if (wide && !ZZV_BLOCK_ALLOC(acc_, n_ > 0 ? n_ * lanes : 1)) return ZZV_ERR_NO_MEMORY;
    if (columns && !ZZV_BLOCK_ALLOC(rows_, int64_t{2} * mask_.half + 1)) return ZZV_ERR_NO_MEMORY;
    return 1;
}

int32_t GaussianPasses::openStream(Work &work, int32_t radius, bool luminance) {
    int32_t r = mask(radius);
    if (r != 1) return r;
    const ImageProcessContext *c = work.context();
    if (!RoundTripsRows(c)) return ZZV_ERR_INVALID_BITMAP;
    const int32_t bits = work.bitsPerComponent(), comps = work.components();
    if (c->ClipLeft != 0 || c->ClipWidth != c->Bitmap->Width || c->ClipWidth < 1 || c->Bitmap->Height < 1 ||
        work.scanSize() < 1 || (bits != 8 && bits != 16) || comps < 1 || (luminance && (bits != 8 || comps != 3)))
        return ZZV_ERR_INVALID_BITMAP;
    return open(work, luminance, 0, c->ClipWidth, true, true);
}

void GaussianPasses::rowPass(uint8_t *row) {
    const int32_t half = mask_.half, n = n_, left = left_;
    if (n <= 0) return;
    if (luminance_) {
        RGB_YUV(row, yuv_.get(), scanSize_);
        Gather(yuv_.get(), 3, 2, left, n, half, width_, ext_.get());
        WeightedSums(ext_.get(), acc_.get(), n, mask_.weights.get(), half, 1);
        StoreLuminance(acc_.get(), yuv_.get() + 3 * left, row + 3 * left, n, div_);
    } else if (signed_) {
        GatherAll(reinterpret_cast<const int16_t *>(row), comps_, left, n, half, width_, ext_.get());
        WeightedSums(ext_.get(), acc_.get(), n * comps_, mask_.weights.get(), half, comps_);
        StoreS16(acc_.get(), reinterpret_cast<uint16_t *>(row) + left * comps_, n * comps_, div_);
    } else {
        RowPassUnsigned(row, row, bits_ == 16 ? 16 : 8, comps_, left, n, width_, mask_, ext16_.get(), div_);
    }
}

void GaussianPasses::rowPassFrom(const uint8_t *stored, uint8_t *row) {
    if (!writesWholeRows() || signed_) {
        memcpy(row, stored, static_cast<size_t>(work_->context()->ClipBytes));
        rowPass(row);
        return;
    }
    const int32_t half = mask_.half, bits = bits_ == 16 ? 16 : 8;
    if (bits == 16 || n_ <= 2 * half) {
        if (n_ > 0) RowPassUnsigned(stored, row, bits, comps_, 0, n_, width_, mask_, ext16_.get(), div_);
        return;
    }
    /* 8-bit samples: the columns whose taps lie inside the row straight
       from the stored row (tap j of column x is column x - half + j), the
       edge columns from gathered samples. The column pass sets rows_ anew. */
    const int32_t lanes = comps_;
    RowPassUnsigned(stored, row, 8, lanes, 0, half, width_, mask_, ext16_.get(), div_);
    RowPassUnsigned(stored, row, 8, lanes, n_ - half, half, width_, mask_, ext16_.get(), div_);
    for (int32_t j = 0; j <= 2 * half; ++j) rows_[static_cast<size_t>(j)] = stored + static_cast<size_t>(j) * lanes;
    RowKernels().symmetricRows8(reinterpret_cast<const uint8_t *const *>(rows_.get()), row + half * lanes,
                                (n_ - 2 * half) * lanes, mask_.weights.get(), half, div_);
}

void GaussianPasses::rowIn(uint8_t *part) {
    if (!luminance_) return;
    RGB_YUV(part, yuv_.get(), scanSize_);
    uint8_t *l = part + stride_;
    for (int32_t x = 0; x < width_; ++x) l[x] = static_cast<uint8_t>(yuv_[3 * x + 2]);
}

/* The second pass: the row pass applied down the columns. It gives what the
   row pass gives on the transposed bitmap (every pixel of the working
   rectangle becomes the clamped weighted sum of its column) without
   transposing the bitmap twice. */
void GaussianPasses::columnPass(const RowWindow<uint8_t> &window, size_t offset, int32_t y, uint8_t *out) {
    const int32_t half = mask_.half, n = n_, left = left_;
    /* The samples outside the filtered columns come as they are (every
       sample is written below when the columns are the whole row). */
    if (!writesWholeRows()) memcpy(out, window.slot(y) + offset, static_cast<size_t>(scanSize_));
    if (n <= 0) return;
    const size_t skip = luminance_ ? stride_ + left : static_cast<size_t>(left) * comps_ * (bits_ == 16 ? 2 : 1);
    for (int32_t j = 0; j <= 2 * half; ++j)
        rows_[static_cast<size_t>(j)] = window.slot(int64_t{y} - half + j) + offset + skip;
    const uint16_t *w = mask_.weights.get();
    if (luminance_) {
        ColumnSums(reinterpret_cast<const uint8_t *const *>(rows_.get()), acc_.get(), n, w, half);
        RGB_YUV(out, yuv_.get(), scanSize_);
        StoreLuminance(acc_.get(), yuv_.get() + 3 * left, out + 3 * left, n, div_);
    } else if (signed_) {
        ColumnSums(reinterpret_cast<const int16_t *const *>(rows_.get()), acc_.get(), n * comps_, w, half);
        StoreS16(acc_.get(), reinterpret_cast<uint16_t *>(out + skip), n * comps_, div_);
    } else {
        ColumnPassUnsigned(rows_.get(), out + skip, bits_ == 16 ? 16 : 8, n * comps_, mask_, div_);
    }
}

void GaussianPasses::add(const uint8_t *source, uint8_t *part) {
    memcpy(part, source, static_cast<size_t>(scanSize_));
    rowPass(part);
    work_->roundTrip(part);
    rowIn(part);
}

void GaussianPasses::take(const RowWindow<uint8_t> &window, size_t offset, int32_t y, uint8_t *out) {
    columnPass(window, offset, y, out);
    work_->roundTrip(out);
}

}  // namespace zzv

ZZV_API(int32_t) ApplyGaussianFilter(BitmapHandle *bitmap, int32_t radius, uint32_t flags, int32_t progressStart,
                                     int32_t progressEnd) {
    /* The descriptor checks of the other entry points: the frame alone would
       take 32-bit gray, a layout no filter knows. */
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != 1) return r;
    if (radius == 0 || !(flags & (ZZV_GAUSS_ALL_COMPONENTS | ZZV_GAUSS_LUMINANCE))) return ZZV_ERR_PARAMETER;
    zzv::GaussianPasses passes;
    if ((r = passes.mask(radius)) != 1) return r;
    zzv::Work work;
    if ((r = work.open(bitmap, zzv::GaussianRowFlags(bitmap))) != 1) return r;
    work.useStoredForm();
    if (!work.scan<uint8_t>()) return ZZV_ERR_NO_MEMORY;
    const bool luminance = flags & ZZV_GAUSS_LUMINANCE;
    if ((r = passes.open(work, luminance, work.rect().left, work.rect().right, true, false)) != 1) return r;
    if ((r = work.progress(progressStart, progressEnd)) != 1) return r;
    r = zzv::EachRow<uint8_t>(work, [&](zzv::RowSpan<uint8_t> &row) {
        passes.rowPass(row.samples);
        return 1;
    });
    return work.finish(r);
}

namespace {

/* The column pass over the work rectangle: each source row is read once
   into a window of 2 half + 1 rows (fewer when the bitmap is shorter) and
   kept there while the result rows that need it are written. */
int32_t ColumnPass(BitmapHandle *bitmap, int32_t radius, uint32_t flags, int32_t progressStart, int32_t progressEnd) {
    zzv::GaussianPasses passes;
    int32_t r = passes.mask(radius);
    if (r != 1) return r;
    zzv::Work work;
    if ((r = work.open(bitmap, zzv::GaussianRowFlags(bitmap))) != 1) return r;
    work.useStoredForm();
    const bool luminance = flags & ZZV_GAUSS_LUMINANCE;
    if ((r = passes.open(work, luminance, work.rect().left, work.rect().right, false, true)) != 1) return r;
    zzv::RowWindow<uint8_t> window;
    const uint32_t half = static_cast<uint32_t>(passes.half());
    if ((r = window.open(work, half, half, passes.slotBytes())) != 1) return r;
    if ((r = work.progress(progressStart, progressEnd)) != 1) return r;
    uint8_t *out = work.scan<uint8_t>();
    r = zzv::EachWindowRow(
        work, window, [&](uint8_t *slot, int32_t) { passes.rowIn(slot); },
        [&](int32_t y) {
            passes.columnPass(window, 0, y, out);
            return work.put(out, y);
        });
    return work.finish(r);
}

/* Without a status callback nobody sees the progress of the two passes, so
   on a bitmap stored as it is worked (the formats and conditions of the
   unsharp mask's streamed pass) both run as one pass down the rows: each
   row is read once, row-filtered in its window slot and given the round
   trip that writing and reading it back would give, and each result row is
   the column pass over the window. The arithmetic is that of the two
   passes; the bitmap is read and written once instead of twice. Returns 0
   for a bitmap it does not take. */
int32_t StreamedPasses(BitmapHandle *bitmap, int32_t radius, uint32_t flags) {
    void *user = nullptr;
    if (bitmap->Orientation != 1 || bitmap->LUT || (bitmap->Flags & ZZV_FLAG_SIGNED) || bitmap->Width < 1 ||
        bitmap->Height < 1 || KrnGetStatusCallback(&user) || DisBitmapHasRgn(bitmap))
        return 0;
    const int32_t bpp = bitmap->BitsPerPixel, order = bitmap->ColorOrder;
    const bool gray = order == ZZV_ORDER_GRAY;
    const bool colour = order == ZZV_ORDER_BGR || order == ZZV_ORDER_RGB;
    /* 8-bit rows with a palette too: a gray ramp is worked as its indexes,
       other palettes go through the frame's palette matching, which
       openStream declines. */
    if (!(bpp == 8 || (bpp == 16 && gray) || ((bpp == 24 || bpp == 48) && colour))) return 0;
    zzv::Work work;
    const int32_t init = work.open(bitmap, zzv::GaussianRowFlags(bitmap));
    if (init == ZZV_ERR_NO_MEMORY) return init;
    if (init != 1) return 0;
    work.useStoredForm();
    const bool luminance = flags & ZZV_GAUSS_LUMINANCE;
    zzv::GaussianPasses passes;
    int32_t r = passes.openStream(work, radius, luminance);
    if (r == ZZV_ERR_INVALID_BITMAP) return 0;
    if (r != 1) return r;
    zzv::RowWindow<uint8_t> window;
    const uint32_t half = static_cast<uint32_t>(passes.half());
    if ((r = window.open(work, half, half, passes.slotBytes())) != 1) return r;
    uint8_t *out = work.scan<uint8_t>();
    /* Rows the frame would only copy are read and written where they are
       stored (nobody watches the progress; the window holds every source
       row a later result row needs). */
    const bool direct = passes.writesWholeRows();
    r = zzv::EachWindowRow(
        work, window,
        [&](uint8_t *slot, int32_t, const uint8_t *stored) {
            if (stored)
                passes.rowPassFrom(stored, slot);
            else
                passes.rowPass(slot);
            work.roundTrip(slot);
            passes.rowIn(slot);
        },
        [&](int32_t y) {
            if (uint8_t *stored = direct ? zzv::StoredRowToWrite(work, y) : nullptr) {
                passes.columnPass(window, 0, y, stored);
                return 1;
            }
            passes.columnPass(window, 0, y, out);
            return work.put(out, y);
        });
    return work.finish(r);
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
    /* More than 100 stages leave the column pass the progress range 1 ... 0,
       which it refuses: refused here, before the row pass blurs anything. */
    if (stages > 100) return ZZV_ERR_PARAMETER;
    if (stages < 1) stages = 1;
    const int32_t first = 50 / stages, second = 100 / stages;

    /* 12-bit data is filtered widened to 16 bits. A failure narrows it back
       (tried twice: the kernel needs new pixel storage for it). 12-bit
       storage is gray whatever ColorOrder says; the widened data is 16-bit
       gray, and the caller's ColorOrder and range come back with narrowing. */
    bool widened = false;
    const int32_t lowBit = bitmap->LowBit, highBit = bitmap->HighBit, order = bitmap->ColorOrder;
    auto narrow = [&]() {
        const int32_t n = KrnConvertBitmapBits(bitmap, 12);
        if (n != 1) KrnConvertBitmapBits(bitmap, 12);  // new storage: tried once more
        bitmap->LowBit = lowBit;
        bitmap->HighBit = highBit;
        bitmap->ColorOrder = order;
        return n;
    };
    auto undo = [&](int32_t failure) {
        if (widened) narrow();
        return failure;
    };
    if (bitmap->BitsPerPixel == 12) {
        if ((r = KrnConvertBitmapBits(bitmap, 16)) != 1) return r;
        widened = true;
        /* The kernel moves the significant range with the samples (v << 4).
           A fully significant 12-bit bitmap is filtered on the whole 16-bit
           word, so that the row pass hands its full precision to the column
           pass; the caller's range is put back after narrowing. */
        if (lowBit == 0 && (highBit == -1 || highBit == 11)) {
            bitmap->LowBit = 0;
            bitmap->HighBit = 15;
        }
    }
    /* Rows, then columns: the column pass equals the row pass on the
       transposed bitmap, so the bitmap is never turned. */
    if ((r = StreamedPasses(bitmap, radius, flags)) == 0) {
        if ((r = ApplyGaussianFilter(bitmap, radius, flags, 0, first)) != 1) return undo(r);
        r = ColumnPass(bitmap, radius, flags, first + 1, second);
    }
    if (r != 1) return undo(r);
    if (widened && (r = narrow()) != 1) return r;
    return 1;
}

ZZV_API(int32_t) V_IntGaussianFilterBitmap(BitmapHandle *bitmap, int32_t radius) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    zzv::PerspectiveScope topLeft;
    int32_t r = topLeft.turn(bitmap);
    if (r != 1) return r;
    r = GaussianFilterBitmap(bitmap, radius, ZZV_GAUSS_ALL_COMPONENTS, 1);
    return FirstFailure(r, topLeft.restore());
}
