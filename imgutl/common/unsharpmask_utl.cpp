/* Unsharp mask: every sample is pushed away from a blurred copy of the
   bitmap by a percentage of the difference, less a threshold. Large bitmaps
   without a region run in row bands on the worker pool. */
#define ZZV_MODULE "unsharpmask_utl"
#include <math.h>
#include <string.h>

#include "adpcntr_utl.h"
#include "convertunsignedtosigned_utl.h"
#include "zuzivozod/color.h"
#include "zuzivozod/filters.h"
#include "zuzivozod/gaussian.h"
#include "zzv_internal.h"

namespace {

/* Bitmaps above this many pixels are split into bands. */
constexpr int64_t kBandPixels = 262144;

/* The parameter block handed to the bands, in this order. */
struct Parameters {
    int32_t amount, radius, threshold, colourMode, blurKind;
};

/* Bitmaps whose threshold is given in 16-bit units (0 ... 65535). */
bool WideThreshold(const BitmapHandle *b) {
    return ((b->BitsPerPixel == 12 || b->BitsPerPixel == 16) && KrnIsGrayBitmap(b)) || b->BitsPerPixel >= 48;
}

int32_t CheckArguments(const BitmapHandle *b, int32_t amount, int32_t radius, int32_t threshold, int32_t colourMode) {
    int32_t r = zzv::CheckBitmap(b);
    if (r != 1) return r;
    if (radius < 1 || amount < 0 || (colourMode != 1 && colourMode != 2) || threshold < 0) return ZZV_ERR_PARAMETER;
    if (threshold > (WideThreshold(b) ? 65535 : 255)) return ZZV_ERR_PARAMETER;
    return 1;
}

/* O + d a - sign(d) t rounded half up and limited to 0 ... maximum, when
   |d a| passes the threshold (8-bit: more than t; 16-bit: at least t + 1);
   O otherwise. */
inline uint32_t Sharpen(int32_t o, int32_t b, double a, double t, double gate, bool strict, double maximum) {
    const int32_t d = o - b;
    const double da = d * a;
    const double size = fabs(da);
    if (strict ? !(size > gate) : !(size >= gate)) return static_cast<uint32_t>(o);
    const double v = o + da - (d > 0 ? t : -t) + 0.5;
    if (!(v >= 1)) return 0; /* also the negative values, which floor below 1 */
    if (v >= maximum + 1) return static_cast<uint32_t>(maximum);
    return static_cast<uint32_t>(v); /* truncation is the floor here */
}

/* The blurred copy: a 216-byte descriptor with its own pixels. */
class Copy {
public:
    Copy() = default;
    Copy(const Copy &) = delete;
    Copy &operator=(const Copy &) = delete;
    ~Copy() {
        if (!block_) return;
        KrnFreeBitmap(block_.get());
        KrnInitBitmap(block_.get(), ZZV_BITMAP_SIZE, 0, 0, 0);
    }
    bool allocate() { return ZZV_BLOCK_ALLOC_ZEROED(block_, 1); }
    BitmapHandle *get() const { return block_.get(); }

private:
    zzv::KrnBlock<BitmapHandle> block_;
};

int32_t SharpenRows(BitmapHandle *bitmap, BitmapHandle *blurred, int32_t amount, int32_t threshold,
                    int32_t colourMode, int32_t progress);

int32_t Worker(BitmapHandle *bitmap, int32_t amount, int32_t radius, int32_t threshold, int32_t colourMode,
               int32_t progress, int32_t blurKind) {
    int32_t r = CheckArguments(bitmap, amount, radius, threshold, colourMode);
    if (r != 1) return r;

    Copy copy;
    if (!copy.allocate()) return ZZV_ERR_NO_MEMORY;
    {
        /* A failed copy (out of memory) is reported as such, not as the -2
           the blur would give for a copy without pixels. */
        zzv::StatusSuspended quiet;
        KrnInitBitmap(copy.get(), ZZV_BITMAP_SIZE, 0, 0, 0);
        if ((r = KrnCopyBitmapHandle(copy.get(), bitmap, ZZV_BITMAP_SIZE)) != 1) return r;
    }
    if (blurKind == 0) {
        /* The average filter reports 0 ... 100 on its own, which would run
           backwards into the 51 ... 100 of the sharpening pass. */
        zzv::StatusSuspended quiet;
        r = V_IntAverageFilterBitmap(copy.get(), static_cast<uint32_t>(radius));
    } else {
        r = GaussianFilterBitmap(copy.get(), radius, static_cast<uint32_t>(colourMode), 2);
    }
    if (r != 1) return r;

    /* A bitmap stored otherwise is sharpened in a top-left copy, so that a
       failure (turning back needs memory too) never leaves it turned. */
    zzv::TopLeftView topLeft;
    if ((r = topLeft.open(bitmap)) != 1) return r;
    if (copy.get()->Orientation != 1 &&
        (r = KrnChangeViewPerspective(nullptr, copy.get(), ZZV_BITMAP_SIZE, 1, 0)) != 1)
        return r;
    r = SharpenRows(topLeft.view(), copy.get(), amount, threshold, colourMode, progress);
    if (r != 1) return r;
    return topLeft.commit();
}

/* The sharpening pass over the rows, both bitmaps in the top-left view. */
int32_t SharpenRows(BitmapHandle *bitmap, BitmapHandle *blurred, int32_t amount, int32_t threshold,
                    int32_t colourMode, int32_t progress) {
    int32_t r;
    zzv::ContextScope ctx, blurCtx;
    const int32_t rb = V_ImageProcessInit(bitmap, ctx.out(), IP_WHOLE_RUNS);
    const int32_t rc = V_ImageProcessInit(blurred, blurCtx.out(), IP_WHOLE_RUNS);
    if (rb != 1) return rb;
    if (rc != 1) return rc;
    const int32_t bits = V_ImageProcessBitsPerComponent(ctx.get());
    const int32_t comps = V_ImageProcessNumComponents(ctx.get()) == 1 ? 1 : 3;
    const int32_t scanSize = V_ImageProcessGetScanSize(ctx.get());
    /* Both rows are read in one format: a blurred copy that came out in
       another one (a descriptor the blur treated differently) is refused
       rather than read past its row buffer. */
    if (blurCtx->WorkingBits != ctx->WorkingBits || V_ImageProcessGetScanSize(blurCtx.get()) != scanSize)
        return ZZV_ERR_FORMAT;
    const bool luminance = colourMode == 2 && bits == 8 && comps == 3;

    zzv::KrnBlock<uint8_t> row, blurRow;
    row.adopt(static_cast<uint8_t *>(V_ImageProcessAllocScan(ctx.get())), ZZV_MODULE);
    if (!row) return ZZV_ERR_NO_MEMORY;
    blurRow.adopt(static_cast<uint8_t *>(V_ImageProcessAllocScan(blurCtx.get())), ZZV_MODULE);
    if (!blurRow) return ZZV_ERR_NO_MEMORY;
    zzv::KrnBlock<int16_t> yuv, blurYuv;
    if (luminance && (!ZZV_BLOCK_ALLOC_ZEROED(yuv, scanSize) || !ZZV_BLOCK_ALLOC_ZEROED(blurYuv, scanSize)))
        return ZZV_ERR_NO_MEMORY;

    const bool region = DisBitmapHasRgn(bitmap) != 0;
    r = region ? V_ImageProcessInitStatusRgnExt(ctx.get(), 51, 100) : V_ImageProcessInitStatusExt(ctx.get(), 51, 100);
    if (r != 1) return r;
    RECT rect = {0, 0, bitmap->Width, bitmap->Height};
    if (region) DisGetBitmapRgnBounds(bitmap, nullptr, &rect);
    /* Within the rows the contexts read: a region set before Width or
       Height were relabelled may reach past them. */
    if (rect.left < 0) rect.left = 0;
    if (rect.top < 0) rect.top = 0;
    if (rect.right > ctx->ClipWidth) rect.right = ctx->ClipWidth;
    if (rect.bottom > bitmap->Height) rect.bottom = bitmap->Height;

    const double a = amount / 100.0;
    const double t = threshold;
    /* 16-bit working rows of a bitmap whose threshold is in 8-bit units. */
    const bool narrow16 = bits == 16 && !WideThreshold(bitmap);
    /* 8-bit samples: every (O, B) pair looked up in a table computed once. */
    zzv::KrnBlock<uint8_t> table;
    if (bits == 8) {
        if (!ZZV_BLOCK_ALLOC(table, 65536)) return ZZV_ERR_NO_MEMORY;
        for (int32_t o = 0; o < 256; ++o)
            for (int32_t b = 0; b < 256; ++b)
                table[o * 256 + b] = static_cast<uint8_t>(Sharpen(o, b, a, t, t, true, 255));
    }
    const int32_t left = rect.left, n = rect.right > rect.left ? rect.right - rect.left : 0;
    for (int32_t y = rect.top; y < rect.bottom; ++y) {
        const int32_t g1 = V_ImageProcessGet(ctx.get(), row.get(), y, nullptr, nullptr);
        const int32_t g2 = V_ImageProcessGet(blurCtx.get(), blurRow.get(), y, nullptr, nullptr);
        if (g1 != 1) return g1;
        if (g2 != 1) return g2;
        if (n > 0) {
            if (bits == 16 && !narrow16) {
                uint16_t *o = reinterpret_cast<uint16_t *>(row.get()) + left * comps;
                const uint16_t *b = reinterpret_cast<const uint16_t *>(blurRow.get()) + left * comps;
                const double gate = t + 1;
                for (int32_t i = 0; i < n * comps; ++i)
                    o[i] = static_cast<uint16_t>(Sharpen(o[i], b[i], a, t, gate, false, 65535));
            } else if (bits == 16) {
                /* 8-bit gray worked as v << 8: the 8-bit threshold rule in
                   16-bit units, so that the caller's 0 ... 255 keeps its
                   meaning. */
                uint16_t *o = reinterpret_cast<uint16_t *>(row.get()) + left * comps;
                const uint16_t *b = reinterpret_cast<const uint16_t *>(blurRow.get()) + left * comps;
                const double t16 = t * 256;
                for (int32_t i = 0; i < n * comps; ++i)
                    o[i] = static_cast<uint16_t>(Sharpen(o[i], b[i], a, t16, t16, true, 65535));
            } else if (luminance) {
                RGB_YUV(row.get(), yuv.get(), scanSize);
                RGB_YUV(blurRow.get(), blurYuv.get(), scanSize);
                int16_t *o = yuv.get() + 3 * left + 2;
                const int16_t *b = blurYuv.get() + 3 * left + 2;
                const uint8_t *tb = table.get();
                /* Y lies in 0 ... 255 on both rows. Only pixels whose Y
                   changed go back through YUV_RGB: the round trip alone
                   shifts saturated colours, and amount 0 or a flat area must
                   leave the pixels as they are. */
                uint8_t *px = row.get() + 3 * left;
                for (int32_t i = 0; i < n; ++i) {
                    const int16_t y = static_cast<int16_t>(tb[(o[3 * i] & 255) * 256 + (b[3 * i] & 255)]);
                    if (y == o[3 * i]) continue;
                    o[3 * i] = y;
                    YUV_RGB(px + 3 * i, o + 3 * i - 2, 3);
                }
            } else {
                uint8_t *o = row.get() + left * comps;
                const uint8_t *b = blurRow.get() + left * comps;
                const uint8_t *tb = table.get();
                for (int32_t i = 0; i < n * comps; ++i) o[i] = tb[o[i] * 256 + b[i]];
            }
        }
        r = progress == 1 ? V_ImageProcessPut(ctx.get(), row.get(), y, nullptr, 0)
                          : V_ImageProcessPutNoInc(ctx.get(), row.get(), y, nullptr, 0);
        if (r != 1) return r;
    }
    ctx.term();
    blurCtx.term();
    KrnNotifyBitmapChanged(bitmap);
    return 1;
}

/* Rows a band needs beyond its own on each side, doubled (the pool adds
   (overlap + 1) / 2 rows). The radius covers the average window; the
   Gaussian mask reaches trunc(radius / 5 + 2.5) rows, more than
   (radius + 1) / 2 for radii below 5, and a band copy that stops short of
   it would blur its edge rows against repeated rows instead of their
   neighbours. */
int32_t BandOverlap(const Parameters &p) {
    if (p.blurKind == 0) return p.radius;
    const int32_t reach = static_cast<int32_t>(3 * (((p.radius / 10.0 + 1) * 2 + 0.5) / 3));
    return reach * 2 > p.radius ? reach * 2 : p.radius;
}

uint32_t ZZV_CALL BandWorker(void *context) {
    zzv::BandTask *task = static_cast<zzv::BandTask *>(context);
    const Parameters *p = static_cast<const Parameters *>(task->parameters);
    return zzv::RunBand(task, [&] {
        return Worker(&task->band, p->amount, p->radius, p->threshold, p->colourMode, task->progress, p->blurKind);
    });
}

}  // namespace

ZZV_API(int32_t) V_IntUnsharpMaskBitmap(BitmapHandle *bitmap, int32_t amount, int32_t radius, int32_t threshold,
                                        int32_t colourMode, uint32_t flags) {
    /* Bad arguments are refused before a signed bitmap is converted. */
    int32_t r = CheckArguments(bitmap, amount, radius, threshold, colourMode);
    if (r != 1) return r;
    const Parameters p = {amount, radius, threshold, colourMode, static_cast<int32_t>(flags & 15)};
    return zzv::WithUnsignedData(bitmap, [&] {
        const int64_t pixels = int64_t{bitmap->Width} * bitmap->Height;
        if (pixels > kBandPixels && !DisBitmapHasRgn(bitmap) && (flags & 0xF0) == 0)
            return zzv::RunInBands(bitmap, &p, BandOverlap(p), BandWorker);
        return Worker(bitmap, p.amount, p.radius, p.threshold, p.colourMode, 1, p.blurKind);
    });
}
