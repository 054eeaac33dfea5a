/* Object information: centre of mass, principal-axis angle and roundness
   of the region's pixels (every pixel of the clip without a region), each
   counted once or weighted by its gray value; and GetLine, a row reader
   with the edge pixels repeated outward. */
#define ZZV_MODULE "cmao_utl"
#include "region_work.h"

#include <math.h>

#include "zuzivozod/regions.h"

namespace {

/* Unsigned 128-bit sum of 64-bit terms: a weighted sum of columns over a
   large bitmap leaves 64 bits. */
struct Sum128 {
    uint64_t lo = 0, hi = 0;
    void add(uint64_t v) {
        lo += v;
        hi += lo < v;
    }
    double value() const { return static_cast<double>(hi) * 18446744073709551616.0 + static_cast<double>(lo); }
};

struct Moments {
    uint64_t w = 0;
    Sum128 sx, sy;
    double cx = 0, cy = 0;
    double sxx = 0, sxy = 0, syy = 0;
};

/* The columns of a row to measure: its runs, or the whole clip row. */
template <class F>
void EachRun(const uint32_t *runs, uint32_t count, int32_t width, F f) {
    if (!runs) {
        f(0, width);
        return;
    }
    for (uint32_t k = 0; k + 1 < count; k += 2) {
        int64_t a = static_cast<int32_t>(runs[k]), e = static_cast<int32_t>(runs[k + 1]);
        if (a < 0) a = 0;
        if (e > width) e = width;
        if (a < e) f(static_cast<int32_t>(a), static_cast<int32_t>(e));
    }
}

/* Progress value after row i of n (the last value is kept to report only
   changes). */
class PassProgress {
public:
    PassProgress(zzv::StepProgress &p, int32_t base, int32_t span, int32_t rows)
        : p_(p), base_(base), span_(span), rows_(rows) {}
    int32_t row(int32_t i) {
        if (i <= 0 || rows_ <= 1) return ZZV_SUCCESS;
        const int32_t v = base_ + static_cast<int32_t>((static_cast<int64_t>(span_) * i) / (rows_ - 1));
        if (v == last_) return ZZV_SUCCESS;
        last_ = v;
        return p_.report(v);
    }

private:
    zzv::StepProgress &p_;
    int32_t base_, span_, rows_;
    int32_t last_ = -1;
};

template <class T>
int32_t Measure(zzv::Work &work, bool weighted, bool second, zzv::StepProgress &progress, Moments &m) {
    const int32_t top = work.rect().top, bottom = work.rect().bottom, rows = bottom - top;
    const int32_t width = work->ClipWidth, left = work->ClipRect.left;
    PassProgress first(progress, 0, second ? 50 : 99, rows);
    int32_t r = zzv::ReadRows<T>(work, top, bottom, [&](const T *row, int32_t y, const uint32_t *runs, uint32_t n) {
        EachRun(runs, n, width, [&](int32_t a, int32_t e) {
            for (int32_t i = a; i < e; ++i) {
                const uint64_t w = weighted ? row[i] : 1u;
                const uint64_t x = static_cast<uint32_t>(left + i);
                m.w += w;
                m.sx.add(w * x);
                m.sy.add(w * static_cast<uint32_t>(y));
            }
        });
        return first.row(y - top);
    });
    if (r != ZZV_SUCCESS || !second) return r;
    const double total = static_cast<double>(m.w);
    m.cx = m.w ? m.sx.value() / total : 0.0;
    m.cy = m.w ? m.sy.value() / total : 0.0;
    PassProgress again(progress, 51, 49, rows);
    return zzv::ReadRows<T>(work, top, bottom, [&](const T *row, int32_t y, const uint32_t *runs, uint32_t n) {
        const double dy = y - m.cy;
        EachRun(runs, n, width, [&](int32_t a, int32_t e) {
            for (int32_t i = a; i < e; ++i) {
                const double w = weighted ? static_cast<double>(row[i]) : 1.0;
                const double dx = (left + i) - m.cx;
                m.sxx += w * dx * dx;
                m.sxy += w * dx * dy;
                m.syy += w * dy * dy;
            }
        });
        return again.row(y - top);
    });
}

int32_t ObjectInfo(BitmapHandle *bitmap, int32_t *x, int32_t *y, int32_t *angle, int32_t *roundness, bool weighted) {
    zzv::StepProgress progress;
    int32_t r = progress.open();
    if (r != ZZV_SUCCESS) return r;
    /* 8-bit gray-order data is measured in 8 bits, as a gray palette is,
       so that the weights are the same whichever way the image is stored. */
    const bool gray8 = bitmap->BitsPerPixel == 8 && bitmap->ColorOrder == ZZV_ORDER_GRAY;
    zzv::Work work;
    if ((r = work.open(bitmap, IP_WHOLE_RUNS | (gray8 ? IP_FORCE_GRAY8 : IP_SINGLE_CHANNEL))) != ZZV_SUCCESS) return r;
    const bool second = angle || roundness;
    Moments m;
    r = work.bitsPerComponent() == 16 ? Measure<uint16_t>(work, weighted, second, progress, m)
                                      : Measure<uint8_t>(work, weighted, second, progress, m);
    if (r != ZZV_SUCCESS) return work.close(r);
    if (!second) {
        const double total = static_cast<double>(m.w);
        m.cx = m.w ? m.sx.value() / total : 0.0;
        m.cy = m.w ? m.sy.value() / total : 0.0;
    }
    if (x) *x = static_cast<int32_t>(m.cx);
    if (y) *y = static_cast<int32_t>(m.cy);
    const double theta = 0.5 * atan2(2.0 * m.sxy, m.sxx - m.syy);
    if (angle) *angle = static_cast<int32_t>(theta * 18000.0 / 3.1415926535);
    if (roundness) {
        const double mean = (m.sxx + m.syy) / 2.0;
        const double t = 0.5 * fabs((m.sxx - m.syy) * cos(2.0 * theta)) + 0.5 * fabs(2.0 * m.sxy * sin(2.0 * theta));
        /* No spread at all (one pixel, or no weight): as round as a
           filled square. */
        *roundness = mean + t > 0.0 ? static_cast<int32_t>(100.0 * (mean - t) / (mean + t)) : 100;
    }
    return work.close(progress.report(100));
}

/* The palette copy of palette depths only, as the frame's reader uses. */
const RGBQUAD *ReaderPalette(const ImageProcessContext *c) {
    return c->Bitmap->ColorOrder == ZZV_ORDER_GRAY || c->Bitmap->BitsPerPixel > 8 ? nullptr : c->PaletteCopy;
}

}  // namespace

ZZV_API(int32_t) V_IntGetObjectInfo(BitmapHandle *bitmap, int32_t *x, int32_t *y, int32_t *angle, int32_t *roundness,
                                    int32_t weighted) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (bitmap->Flags & ZZV_FLAG_SIGNED) return ZZV_ERR_SIGNED;
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (!x && !y && !angle && !roundness) return ZZV_ERR_PARAMETER;
    return ObjectInfo(bitmap, x, y, angle, roundness, weighted != 0);
}

ZZV_API(int32_t) GetLine(ImageProcessContext *context, void *buffer, int32_t width, int32_t row,
                         int32_t samplesPerPixel, int32_t bits) {
    if (!context || !buffer || !context->Bitmap) return ZZV_ERR_PARAMETER;
    const BitmapHandle *b = context->Bitmap;
    if (width < 1 || width > context->ClipWidth || samplesPerPixel < 1 || samplesPerPixel > 4 || row < 0 ||
        row >= b->Height)
        return ZZV_ERR_PARAMETER;
    const size_t sample = bits == 16 ? 2 : 1;
    const size_t pixel = sample * static_cast<size_t>(samplesPerPixel);
    uint8_t *p = static_cast<uint8_t *>(buffer);
    uint8_t *dest = p + pixel;
    KrnGetBitmapRowPart(b, dest, row, context->ClipLeft, static_cast<uint32_t>(context->ClipBytes));
    if (context->ConvertRows)
        KrnConvertBuffer(dest, context->ClipWidth, context->SourceBits, context->WorkingBits, b->ColorOrder,
                         context->WorkingOrder, ReaderPalette(context), nullptr, context->GetMode, b->LowBit,
                         b->HighBit);
    memmove(p, dest, pixel);
    memmove(p + (static_cast<size_t>(width) + 1) * pixel, p + static_cast<size_t>(width) * pixel, pixel);
    return ZZV_SUCCESS;
}
