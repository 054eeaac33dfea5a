/* The contour filter: an 8-bit gray copy of the image, 5 x 5 gradients,
   edge strength and direction above a threshold, suppression of pixels
   that are not the strongest across their edge or whose neighbours point
   elsewhere, thinning to one-pixel lines; then the thinned strength (type
   0) or the traced lines drawn (types 1 to 4). Every map is a private
   w x h block in stored row order. A new bitmap is built completely
   before it replaces the caller's pixels, so a failure leaves the caller's
   bitmap as it was. */
#define ZZV_MODULE "gamma_utl"
#include "contour_internal.h"
#include "region_work.h"

#include "convertunsignedtosigned_utl.h"

#include "zuzivozod/combine.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/regions.h"

namespace {

using zzv::KrnBlock;

const uint16_t kSlope[64] = {1,   4,   6,   9,   11,  14,  16,  19,  21,  24,  26,  29,  32,   34,   37,   40,
                             43,  46,  49,  52,  55,  58,  62,  65,  69,  72,  76,  80,  84,   88,   93,   98,
                             102, 108, 113, 119, 125, 131, 138, 146, 154, 162, 172, 182, 193,  205,  218,  233,
                             250, 269, 291, 316, 345, 379, 421, 472, 537, 622, 737, 901, 1162, 1626, 2714, 8185};

const int32_t kGx[5][5] = {
    {-10, -10, 0, 10, 10}, {-17, -17, 0, 17, 17}, {-20, -20, 0, 20, 20}, {-17, -17, 0, 17, 17}, {-10, -10, 0, 10, 10}};
const int32_t kGy[5][5] = {
    {10, 17, 20, 17, 10}, {10, 17, 20, 17, 10}, {0, 0, 0, 0, 0}, {-10, -17, -20, -17, -10}, {-10, -17, -20, -17, -10}};

int32_t Abs(int32_t v) { return v < 0 ? -v : v; }

int32_t DirectionCode(int32_t gy, int32_t gx) {
    if (gx == 0) return gy == 0 ? 0 : (gy > 0 ? 64 : 192);
    if (gy == 0) return gx > 0 ? 0 : 128;
    const int32_t r = Abs(gy) * 100 / Abs(gx);
    /* The number of slopes not above r (the table rises). */
    int32_t k = 0;
    for (int32_t step = 32; step; step >>= 1)
        if (kSlope[k + step - 1] <= r) k += step;
    if (kSlope[k] <= r) ++k;
    if (gy > 0) return gx > 0 ? k : 128 - k;
    return gx > 0 ? (k ? 256 - k : 0) : 128 + k;
}

struct Maps {
    int32_t w = 0, h = 0;
    uint32_t cells = 0;
    KrnBlock<uint8_t> gray, mag, dir, thinMag, thinDir;
    KrnBlock<int16_t> gx, gy;
    size_t at(int32_t x, int32_t y) const {
        return static_cast<size_t>(y) * static_cast<uint32_t>(w) + static_cast<uint32_t>(x);
    }
};

int32_t Advance(ImageProcessContext *c) { return V_ImageProcessUpdateStatus(c); }

}  // namespace

namespace zzv {

int32_t ContourGradientRow(const uint8_t *gray, int32_t w, int32_t y, int16_t *gx, int16_t *gy, int32_t *scratch) {
    /* The masks are separable: Gx is the smoothing (10, 17, 20, 17, 10) down
       the column times (-1, -1, 0, 1, 1) along the row, Gy the same turned.
       Sums of products of integers: the same values as the 5 x 5 loop. */
    const size_t stride = static_cast<uint32_t>(w);
    const uint8_t *r0 = gray + static_cast<size_t>(y - 2) * stride, *r1 = r0 + stride, *r2 = r1 + stride,
                  *r3 = r2 + stride, *r4 = r3 + stride;
    int32_t *smooth = scratch, *diff = scratch + w;
    for (int32_t x = 0; x < w; ++x) {
        smooth[x] = 10 * (r0[x] + r4[x]) + 17 * (r1[x] + r3[x]) + 20 * r2[x];
        diff[x] = r0[x] + r1[x] - r3[x] - r4[x];
    }
    /* |s| / 25 as (|s| * 5243) >> 17, exact for |s| up to 37740 (255 times
       the positive mask weights), so that the loop vectorises. */
    int32_t top = 0;
    for (int32_t x = 2; x < w - 2; ++x) {
        const int32_t sx = smooth[x + 1] + smooth[x + 2] - smooth[x - 1] - smooth[x - 2];
        const int32_t sy = 10 * (diff[x - 2] + diff[x + 2]) + 17 * (diff[x - 1] + diff[x + 1]) + 20 * diff[x];
        const int32_t signX = sx >> 31, signY = sy >> 31;
        const int32_t ax = ((sx ^ signX) - signX) * 5243 >> 17, ay = ((sy ^ signY) - signY) * 5243 >> 17;
        gx[x] = static_cast<int16_t>((ax ^ signX) - signX);
        gy[x] = static_cast<int16_t>((ay ^ signY) - signY);
        const int32_t m = ax > ay ? ax : ay;
        top = m > top ? m : top;
    }
    return top;
}

}  // namespace zzv

namespace {

int32_t Gradients(Maps &m, ImageProcessContext *c) {
    if (!ZZV_BLOCK_ALLOC_ZEROED(m.gx, m.cells) || !ZZV_BLOCK_ALLOC_ZEROED(m.gy, m.cells)) return ZZV_ERR_NO_MEMORY;
    KrnBlock<int32_t> scratch;
    if (!ZZV_BLOCK_ALLOC(scratch, 2 * static_cast<uint32_t>(m.w))) return ZZV_ERR_NO_MEMORY;
    int32_t top = 0;
    for (int32_t y = 2; y < m.h - 2; ++y) {
        const int32_t t = zzv::ContourGradientRow(m.gray.get(), m.w, y, m.gx.get() + m.at(0, y),
                                                  m.gy.get() + m.at(0, y), scratch.get());
        top = t > top ? t : top;
        const int32_t r = Advance(c);
        if (r != ZZV_SUCCESS) return r;
    }
    if (!top) top = 1;
    /* v * 255 / top (truncating) for every v in -top ... top, from a table. */
    KrnBlock<int16_t> scale;
    if (!ZZV_BLOCK_ALLOC(scale, 2 * static_cast<uint32_t>(top) + 1)) return ZZV_ERR_NO_MEMORY;
    int16_t *at = scale.get() + top;
    for (int32_t v = -top; v <= top; ++v) at[v] = static_cast<int16_t>(v * 255 / top);
    int16_t *gx = m.gx.get(), *gy = m.gy.get();
    for (uint32_t i = 0; i < m.cells; ++i) {
        gx[i] = at[gx[i]];
        gy[i] = at[gy[i]];
    }
    return ZZV_SUCCESS;
}

int32_t Strength(Maps &m, ImageProcessContext *c, int32_t threshold) {
    if (!ZZV_BLOCK_ALLOC_ZEROED(m.mag, m.cells) || !ZZV_BLOCK_ALLOC_ZEROED(m.dir, m.cells)) return ZZV_ERR_NO_MEMORY;
    int32_t smax = 0;
    for (uint32_t i = 0; i < m.cells; ++i) {
        const int32_t s = Abs(m.gx[i]) + Abs(m.gy[i]);
        smax = s > smax ? s : smax;
    }
    if (!smax) smax = 1;
    /* s * 255 / smax from a table (s is at most smax). */
    KrnBlock<uint8_t> scale;
    if (!ZZV_BLOCK_ALLOC(scale, static_cast<uint32_t>(smax) + 1)) return ZZV_ERR_NO_MEMORY;
    for (int32_t v = 0; v <= smax; ++v) scale[static_cast<size_t>(v)] = static_cast<uint8_t>(v * 255 / smax);
    for (int32_t y = 0; y < m.h; ++y) {
        for (int32_t x = 0; x < m.w; ++x) {
            const size_t i = m.at(x, y);
            const int32_t s = Abs(m.gx[i]) + Abs(m.gy[i]);
            if (s <= threshold) continue;
            m.mag[i] = scale[static_cast<size_t>(s)];
            m.dir[i] = static_cast<uint8_t>((DirectionCode(m.gy[i], m.gx[i]) + 64) & 255);
        }
        const int32_t r = Advance(c);
        if (r != ZZV_SUCCESS) return r;
    }
    m.gx.reset();
    m.gy.reset();
    return ZZV_SUCCESS;
}

bool DirectionPasses(int32_t d, int32_t e, int32_t t) {
    if (d - t < 0 || d + t > 255) {
        d = (d - 128) & 255;
        e = (e - 128) & 255;
    }
    return d - t <= e && e <= d + t;
}

int32_t Suppress(Maps &m, ImageProcessContext *c, int32_t delta, int32_t from, int32_t to, int32_t thinFrom,
                 int32_t thinTo) {
    if (!ZZV_BLOCK_ALLOC_ZEROED(m.thinMag, m.cells) || !ZZV_BLOCK_ALLOC_ZEROED(m.thinDir, m.cells))
        return ZZV_ERR_NO_MEMORY;
    int32_t r = V_ImageProcessInitStatusExt(c, from, to);
    if (r != ZZV_SUCCESS) return r;
    for (int32_t y = 1; y < m.h - 1; ++y) {
        for (int32_t x = 1; x < m.w - 1; ++x) {
            const size_t i = m.at(x, y);
            const int32_t mg = m.mag[i];
            if (!mg) continue;
            const int32_t d = m.dir[i];
            int32_t ax, ay, bx, by;
            if (d < 16 || (d >= 112 && d < 144) || d >= 240) {
                ax = x, ay = y - 1, bx = x, by = y + 1;
            } else if (d < 48 || (d >= 144 && d < 176)) {
                ax = x - 1, ay = y - 1, bx = x + 1, by = y + 1;
            } else if (d < 80 || (d >= 176 && d < 208)) {
                ax = x - 1, ay = y, bx = x + 1, by = y;
            } else {
                ax = x + 1, ay = y - 1, bx = x - 1, by = y + 1;
            }
            const size_t a = m.at(ax, ay), b = m.at(bx, by);
            if (DirectionPasses(d, m.dir[a], delta) && DirectionPasses(d, m.dir[b], delta) && m.mag[a] <= mg &&
                m.mag[b] <= mg) {
                m.thinMag[i] = static_cast<uint8_t>(mg);
                m.thinDir[i] = static_cast<uint8_t>(d);
            }
        }
        if ((r = Advance(c)) != ZZV_SUCCESS) return r;
    }
    m.mag.reset();
    m.dir.reset();
    if ((r = V_ImageProcessInitStatusExt(c, thinFrom, thinTo)) != ZZV_SUCCESS) return r;
    uint8_t *t = m.thinMag.get();
    for (int32_t y = 1; y < m.h - 1; ++y) {
        for (int32_t x = 1; x < m.w - 1; ++x) {
            const size_t i = m.at(x, y);
            if (!t[i]) continue;
            const bool up = t[m.at(x, y - 1)], down = t[m.at(x, y + 1)];
            const bool left = t[m.at(x - 1, y)], right = t[m.at(x + 1, y)];
            if ((up && (left || right)) || (down && (left || right))) t[i] = m.thinDir[i] = 0;
        }
        if ((r = Advance(c)) != ZZV_SUCCESS) return r;
    }
    return ZZV_SUCCESS;
}

/* LowBit and HighBit of 16-bit gray data become the lowest and highest set
   bit of any sample (in the region), HighBit not above its current value. */
int32_t ScanBitRange(BitmapHandle *bitmap) {
    zzv::Work work;
    int32_t r = work.open(bitmap, IP_WHOLE_RUNS | IP_NO_GRAY_CONVERT);
    if (r != ZZV_SUCCESS) return r == 2 ? ZZV_SUCCESS : r;
    if ((r = work.progressOverClip(0, 100)) != ZZV_SUCCESS) return work.close(r);
    uint32_t bits = 0;
    const int32_t width = work->ClipWidth;
    r = zzv::EachRow<uint16_t>(
        work,
        [&](zzv::RowSpan<uint16_t> &row) {
            if (!row.runs) {
                for (int32_t x = 0; x < width; ++x) bits |= row.samples[x];
            } else {
                for (uint32_t k = 0; k + 1 < row.runCount; k += 2)
                    for (uint32_t x = row.runs[k]; x < row.runs[k + 1] && x < static_cast<uint32_t>(width); ++x)
                        bits |= row.samples[x];
            }
            return ZZV_SUCCESS;
        },
        [] {
            zzv::WalkOptions o;
            o.withRuns = true;
            o.raw = true;
            return o;
        }());
    r = work.close(r);
    if (r != ZZV_SUCCESS) return r;
    int32_t low = 0, high = 0;
    if (bits) {
        while (!(bits & (1u << low))) ++low;
        high = 15;
        while (!(bits & (1u << high))) --high;
        const int32_t current = bitmap->HighBit == -1 ? 15 : bitmap->HighBit;
        if (high > current) high = current;
    }
    bitmap->LowBit = low;
    bitmap->HighBit = high;
    return ZZV_SUCCESS;
}

/* A new bitmap of the caller's size (8-bit gray palette) from rows. */
int32_t NewGrayBitmap(BitmapHandle *like, BitmapHandle *target) {
    RGBQUAD ramp[256];
    for (int32_t i = 0; i < 256; ++i)
        ramp[i] = RGBQUAD{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
    const uint32_t memory = (like->Flags & 0x2) ? 1u : ((like->Flags & ZZV_FLAG_MEMKIND) ? 0x80u : 1u);
    return KrnCreateBitmap(target, like->StructSize, memory, like->Width, like->Height, 8, 0, ramp, 1, 0, nullptr);
}

}  // namespace

namespace zzv {

void ReplacePixels(BitmapHandle *bitmap, BitmapHandle *made) {
    const uint32_t field160 = bitmap->KrnField160;
    const uint32_t size = bitmap->StructSize;
    /* The caller's region object stays as it is; made's copy goes. */
    if (DisBitmapHasRgn(made)) DisFreeBitmapRgn(made);
    void *region = bitmap->KrnRegion;
    bitmap->KrnRegion = nullptr;
    KrnFreeBitmap(bitmap);
    memcpy(bitmap, made, size);
    bitmap->StructSize = size;
    bitmap->KrnField160 = field160;
    bitmap->KrnRegion = region;
    memset(made, 0, sizeof(BitmapHandle));
}

}  // namespace zzv

namespace {

/* The final 100 % of the filter, after the pixels are in place. */
int32_t ReportDone() {
    void *user = nullptr;
    const StatusCallback cb = KrnGetStatusCallback(&user);
    return cb ? cb(100, user) : ZZV_SUCCESS;
}

/* `made` (rows in stored order) becomes the caller's pixels, in the
   caller's orientation. The last report comes before the swap, so that a
   cancel there leaves the bitmap as it was; `made` is consumed either way. */
int32_t Install(BitmapHandle *bitmap, BitmapHandle *made) {
    made->Orientation = bitmap->Orientation;
    const int32_t r = ReportDone();
    if (r != ZZV_SUCCESS) {
        KrnFreeBitmap(made);
        return r;
    }
    zzv::ReplacePixels(bitmap, made);
    KrnNotifyBitmapChanged(bitmap);
    return ZZV_SUCCESS;
}

int32_t ContourFilter(BitmapHandle *bitmap, int32_t threshold, int32_t delta, int32_t maximumError, int32_t type) {
    const bool region = DisBitmapHasRgn(bitmap) != 0;
    const int32_t e = type == 1 || (type == 2 && !region) ? 90 : 100;
    const int32_t parts = type == 0 ? 5 : 6;
    int32_t r;
    if (bitmap->BitsPerPixel == 16 && bitmap->ColorOrder == ZZV_ORDER_GRAY && (r = ScanBitRange(bitmap)) != ZZV_SUCCESS)
        return r;
    zzv::Work work;
    if ((r = work.open(bitmap, IP_WHOLE_RUNS | IP_FORCE_GRAY8)) != ZZV_SUCCESS) return r;
    Maps m;
    m.w = bitmap->Width;
    m.h = bitmap->Height;
    m.cells = zzv::GridCells(m.w, m.h, 2);
    if (!m.cells) return work.close(ZZV_ERR_PARAMETER);
    auto stage = [&](int32_t k) {
        return V_ImageProcessInitStatusExt(work.context(), k * e / parts + 1, (k + 1) * e / parts);
    };
    if ((r = work.progressOverClip(1, e / parts)) != ZZV_SUCCESS) return work.close(r);
    if (!ZZV_BLOCK_ALLOC(m.gray, m.cells)) return work.close(ZZV_ERR_NO_MEMORY);
    uint8_t *scan = work.scan<uint8_t>();
    if (!scan) return work.close(ZZV_ERR_NO_MEMORY);
    for (int32_t y = 0; y < m.h; ++y) {
        if ((r = work.get(scan, y)) != ZZV_SUCCESS || (r = Advance(work.context())) != ZZV_SUCCESS)
            return work.close(r);
        memcpy(m.gray.get() + m.at(0, y), scan, static_cast<size_t>(m.w));
    }
    if ((r = stage(1)) != ZZV_SUCCESS || (r = Gradients(m, work.context())) != ZZV_SUCCESS) return work.close(r);
    m.gray.reset();
    if ((r = stage(2)) != ZZV_SUCCESS || (r = Strength(m, work.context(), threshold)) != ZZV_SUCCESS)
        return work.close(r);
    const int32_t thinEnd = type == 0 ? e : 5 * e / 6;
    if ((r = Suppress(m, work.context(), delta, 3 * e / parts + 1, 4 * e / parts, 4 * e / parts + 1, thinEnd)) !=
        ZZV_SUCCESS)
        return work.close(r);
    m.thinDir.reset();

    /* Types 0 and 2: the thinned strength is the image (type 2 without a
       region: the drawing below replaces every pixel anyway). */
    KrnBlock<BitmapHandle> made;
    if (!ZZV_BLOCK_ALLOC_ZEROED(made, 1)) return work.close(ZZV_ERR_NO_MEMORY);
    if (type == 0 && (r = V_ImageProcessInitStatusExt(work.context(), 4 * e / 5 + 1, e)) != ZZV_SUCCESS)
        return work.close(r);
    if (type == 0 && !region) {
        if ((r = NewGrayBitmap(bitmap, made.get())) != ZZV_SUCCESS) return work.close(r);
        for (int32_t y = 0; y < m.h && r == ZZV_SUCCESS; ++y) {
            KrnPutBitmapRow(made.get(), m.thinMag.get() + m.at(0, y), y, static_cast<uint32_t>(m.w));
            r = Advance(work.context());
        }
        if (r == ZZV_SUCCESS) r = work.close(ZZV_SUCCESS);
        if (r != ZZV_SUCCESS) {
            KrnFreeBitmap(made.get());
            return work.close(r);
        }
        return Install(bitmap, made.get());
    }
    if ((type == 0 || type == 2) && region) {
        for (int32_t y = 0; y < m.h; ++y) {
            memcpy(scan, m.thinMag.get() + m.at(0, y), static_cast<size_t>(m.w));
            if ((r = work.put(scan, y, nullptr, 0, type == 0)) != ZZV_SUCCESS) return work.close(r);
        }
    }
    if (type == 0) {
        if ((r = V_ImageProcessInitStatusExt(work.context(), 100, 100)) != ZZV_SUCCESS) return work.close(r);
        return work.finish(ZZV_SUCCESS);
    }

    /* Types 1 to 4: the lines traced, then drawn with the status callback
       suspended (the drawing reports through the saved one). */
    if ((r = V_ImageProcessInitStatusExt(work.context(), 5 * e / 6 + 1, e)) != ZZV_SUCCESS) return work.close(r);
    KrnBlock<zzv::ChainPoint> chains;
    uint32_t count = 0;
    r = zzv::TraceChains(work.context(), m.thinMag.get(), m.w, m.h, chains, &count);
    m.thinMag.reset();
    zzv::StatusSuspended quiet;
    if (r != ZZV_SUCCESS) return work.close(r);
    if (!count) {
        quiet.restore();
        if ((r = V_ImageProcessInitStatusExt(work.context(), 100, 100)) != ZZV_SUCCESS) return work.close(r);
        return work.finish(ZZV_SUCCESS);
    }
    r = zzv::DrawChains(type, m.w, m.h, chains.get(), count, maximumError, quiet.callback(), quiet.userData(),
                        made.get());
    chains.reset();
    if (r == ZZV_SUCCESS) r = work.close(ZZV_SUCCESS);
    if (r != ZZV_SUCCESS) {
        if (made.get()->Flags & ZZV_FLAG_ALLOCATED) KrnFreeBitmap(made.get());
        return work.close(r);
    }
    quiet.restore();
    if (!region) return Install(bitmap, made.get());
    /* Pasted inside the region; the bitmap keeps its format. */
    {
        zzv::StatusSuspended pasting;
        const bool turned = bitmap->Orientation >= 5 && bitmap->Orientation <= 8;
        const int32_t vw = turned ? bitmap->Height : bitmap->Width, vh = turned ? bitmap->Width : bitmap->Height;
        r = V_IntCombineBitmap(bitmap, 0, 0, vw, vh, made.get(), 0, 0, 0x30);
        KrnFreeBitmap(made.get());
        if (r != ZZV_SUCCESS) return r;
    }
    KrnNotifyBitmapChanged(bitmap);
    return ReportDone();
}

}  // namespace

ZZV_API(int32_t) V_IntContourFilterBitmap(BitmapHandle *bitmap, uint32_t threshold, uint32_t deltaDirection,
                                          int32_t maximumError, int32_t type, uint32_t flags) {
    if (flags != 0) return ZZV_ERR_PARAMETER;
    /* The checks come before the signed data is converted, so that a
       refused call changes nothing. */
    if (!bitmap || !(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (type < 0 || type > 4) return ZZV_ERR_PARAMETER;
    if (type == 4 && (maximumError < 0 || maximumError > 255)) return ZZV_ERR_PARAMETER;
    if (deltaDirection < 1 || deltaDirection > 64) return ZZV_ERR_PARAMETER;
    if (threshold < 1 || threshold > 254) return ZZV_ERR_PARAMETER;
    if (!zzv::RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;
    /* Signed data is worked unsigned; a failure gives back the caller's
       signedness and bit range (the 16-bit scan narrows it first). */
    const int32_t lowBit = bitmap->LowBit, highBit = bitmap->HighBit;
    const zzv::SignedForm form = zzv::SignedFormOf(bitmap);
    int32_t r = zzv::ToUnsignedData(bitmap, form);
    if (r != ZZV_SUCCESS) return r;
    r = ContourFilter(bitmap, static_cast<int32_t>(threshold), static_cast<int32_t>(deltaDirection),
                      static_cast<int16_t>(maximumError), type);
    if (r != ZZV_SUCCESS) {
        bitmap->LowBit = lowBit;
        bitmap->HighBit = highBit;
        (void)zzv::RestoreSignedData(bitmap, form);
    }
    return r;
}
