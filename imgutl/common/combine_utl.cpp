/* Combining a rectangle of a source bitmap into a destination bitmap: the
   fast row copy, the thirteen operations with operand and result modifiers,
   channel mode, regions, orientations and signed data. */
#define ZZV_MODULE "combine_utl"
#include "zuzivozod/combine.h"

#include <string.h>

#include <initializer_list>

#include "convertunsignedtosigned_utl.h"
#include "win32.h"
#include "zuzivozod/intensity.h"
#include "imgproc_walk.h"
#include "row_kernels.h"

namespace {

using zzv::BitmapAccess;
using zzv::FirstFailure;
using zzv::OwnedBitmap;

constexpr uint32_t kFastCopyFlags = 0x120u; /* destination taken as 0, OR */

enum Modifier : uint32_t { kAsIs = 0, kInvert = 1, kZero = 2, kMaximum = 3 };

enum Operation : uint32_t {
    kAnd = 0x0,
    kOr,
    kXor,
    kSum,
    kDstMinusSrc,
    kSrcMinusDst,
    kProduct,
    kDstOverSrc,
    kSrcOverDst,
    kMean,
    kMinimum,
    kMaximumOp,
    kAbsDifference
};

struct Fields {
    uint32_t srcMod, dstMod, op, resMod, srcChannel, dstChannel, resChannel;
};

Fields Split(uint32_t flags) {
    return Fields{flags & 0xFu,         (flags >> 4) & 0xFu,  (flags >> 8) & 0xFu, (flags >> 12) & 0xFu,
                  (flags >> 16) & 0xFu, (flags >> 20) & 0xFu, (flags >> 24) & 0xFu};
}

inline uint32_t Modify(uint32_t v, uint32_t mod, uint32_t maximum) {
    switch (mod) {
    case kInvert: return maximum - v;
    case kZero: return 0;
    case kMaximum: return maximum;
    default: return v;
    }
}

/* One operation on modified operands d (destination) and s (source). */
inline uint32_t Apply(uint32_t op, uint32_t d, uint32_t s, uint32_t maximum) {
    switch (op) {
    case kAnd: return d & s;
    case kOr: return d | s;
    case kXor: return d ^ s;
    case kSum: return d + s > maximum ? maximum : d + s;
    case kDstMinusSrc: return d > s ? d - s : 0;
    case kSrcMinusDst: return s > d ? s - d : 0;
    case kProduct: return d * s / maximum;
    case kDstOverSrc: {
        if (s == 0) return maximum;
        uint32_t q = d * maximum / s;
        return q > maximum ? maximum : q;
    }
    case kSrcOverDst: {
        if (d == 0) return maximum;
        uint32_t q = s * maximum / d;
        return q > maximum ? maximum : q;
    }
    case kMean: return (d + s) / 2;
    case kMinimum: return d < s ? d : s;
    case kMaximumOp: return d > s ? d : s;
    default: return d > s ? d - s : s - d;
    }
}

/* The 8-bit operation table, [destination][source], modifiers and result
   inversion folded in. Operations 0x500 and 0x800 are filled transposed, so
   there the destination modifier acts on the source value and the source
   modifier on the destination value. */
void BuildTable(uint8_t *table, const Fields &f) {
    const bool transposed = f.op == kSrcMinusDst || f.op == kSrcOverDst;
    for (uint32_t d = 0; d < 256; ++d) {
        for (uint32_t s = 0; s < 256; ++s) {
            uint32_t dv = transposed ? Modify(d, f.srcMod, 255) : Modify(d, f.dstMod, 255);
            uint32_t sv = transposed ? Modify(s, f.dstMod, 255) : Modify(s, f.srcMod, 255);
            uint32_t r = Apply(f.op, dv, sv, 255);
            if (f.resMod == 1) r = 255 - r;
            table[d * 256 + s] = static_cast<uint8_t>(r);
        }
    }
}

/* True when every entry equals its source value (a plain paste). */
bool TableCopiesSource(const uint8_t *table) {
    for (uint32_t d = 0; d < 256; ++d)
        for (uint32_t s = 0; s < 256; ++s)
            if (table[d * 256 + s] != s) return false;
    return true;
}

bool IsDirectColour(const BitmapHandle *b) {
    return (b->BitsPerPixel == 24 || b->BitsPerPixel == 32) && (b->ColorOrder == 0 || b->ColorOrder == 1);
}

int64_t VisibleWidth(const BitmapHandle *b) {
    return (b->Orientation >= 5 && b->Orientation <= 8) ? b->Height : b->Width;
}
int64_t VisibleHeight(const BitmapHandle *b) {
    return (b->Orientation >= 5 && b->Orientation <= 8) ? b->Width : b->Height;
}

int32_t CopyRows(BitmapHandle *dst, BitmapHandle *src, int64_t dx, int64_t dy, int64_t srcX, int64_t srcY, int64_t w,
                 int64_t h);

/* Plain row copy between two 24/32-bit colour bitmaps without regions. */
int32_t FastCopy(BitmapHandle *dst, int32_t x, int32_t y, int32_t width, int32_t height, BitmapHandle *src, int32_t sx,
                 int32_t sy) {
    const int32_t checked = zzv::CheckBitmaps({dst, src}, zzv::kNoPixelsIs144 | zzv::kSkipGray32);
    if (checked != 1) return checked;
    if (width < 1 || height < 1) return 1;
    int64_t dx = x, dy = y, srcX = sx, srcY = sy, w = width, h = height;
    if (dx < 0) {
        srcX -= dx;
        w += dx;
        dx = 0;
    }
    if (srcX < 0) {
        dx -= srcX;
        w += srcX;
        srcX = 0;
    }
    if (dy < 0) {
        srcY -= dy;
        h += dy;
        dy = 0;
    }
    if (srcY < 0) {
        dy -= srcY;
        h += srcY;
        srcY = 0;
    }
    if (w <= 0 || h <= 0) return 1;
    if (dx + w > VisibleWidth(dst) || srcX + w > VisibleWidth(src) || dy + h > VisibleHeight(dst) ||
        srcY + h > VisibleHeight(src))
        return ZZV_ERR_PARAMETER;

    /* Turned bitmaps are worked in top-left copies: the source is never
       re-stored, and the destination is not left turned by a failure. */
    zzv::TopLeftView dstView, srcView;
    int32_t r = srcView.open(src);
    if (r != 1) return r;
    if ((r = dstView.open(dst)) != 1) return r;
    r = CopyRows(dstView.view(), srcView.view(), dx, dy, srcX, srcY, w, h);
    return r == 1 ? dstView.commit() : r;
}

/* The rows of the fast copy, both bitmaps in the top-left view. */
int32_t CopyRows(BitmapHandle *dst, BitmapHandle *src, int64_t dx, int64_t dy, int64_t srcX, int64_t srcY, int64_t w,
                 int64_t h) {
    int32_t r;
    BitmapAccess accessDst, accessSrc;
    if ((r = accessDst.take(dst)) != 1) return r;
    if ((r = accessSrc.take(src)) != 1) return r;

    zzv::KrnBlock<uint8_t> dstRow, srcRow;
    if (!ZZV_BLOCK_ALLOC(dstRow, static_cast<uint32_t>(dst->BytesPerLine) + 4u) ||
        !ZZV_BLOCK_ALLOC(srcRow, static_cast<uint32_t>(src->BytesPerLine) + 4u))
        return ZZV_ERR_NO_MEMORY;

    /* A 32-bit destination keeps its fourth bytes, as on the converting
       path (whose working rows have no fourth component): the same pixels
       whichever path a paste takes. */
    const int32_t dBytes = dst->BitsPerPixel / 8, sBytes = src->BitsPerPixel / 8;
    const bool same = dBytes == 3 && sBytes == 3 && dst->ColorOrder == src->ColorOrder;
    const bool swap = dst->ColorOrder != src->ColorOrder;
    for (int64_t row = 0; row < h; ++row) {
        r = KrnGetBitmapRow(src, srcRow.get(), static_cast<int32_t>(srcY + row),
                            static_cast<uint32_t>(src->BytesPerLine));
        if (r < 1) return r;
        r = KrnGetBitmapRow(dst, dstRow.get(), static_cast<int32_t>(dy + row),
                            static_cast<uint32_t>(dst->BytesPerLine));
        if (r < 1) return r;
        uint8_t *d = dstRow.get() + dx * dBytes;
        const uint8_t *s = srcRow.get() + srcX * sBytes;
        if (same) {
            memcpy(d, s, static_cast<size_t>(w * dBytes));
        } else {
            for (int64_t p = 0; p < w; ++p, d += dBytes, s += sBytes) {
                const uint8_t b0 = s[0], b1 = s[1], b2 = s[2];
                d[0] = swap ? b2 : b0;
                d[1] = b1;
                d[2] = swap ? b0 : b2;
            }
        }
        r = KrnPutBitmapRow(dst, dstRow.get(), static_cast<int32_t>(dy + row),
                            static_cast<uint32_t>(dst->BytesPerLine));
        if (r < 1) return r;
    }
    KrnNotifyBitmapChanged(dst);
    return 1;
}

/* Combine class of a bitmap: 8 / 16 gray, 24 / 48 colour. */
int32_t ClassOf(const BitmapHandle *b) {
    if (b->BitsPerPixel >= 48) return 48;
    const bool gray = b->ColorOrder == ZZV_ORDER_GRAY || KrnIsGrayBitmap(b) != 0;
    if (b->BitsPerPixel <= 8 && gray) return 8;
    if ((b->BitsPerPixel == 12 || b->BitsPerPixel == 16) && b->ColorOrder == ZZV_ORDER_GRAY && gray) return 16;
    return 24;
}

/* 16-bit arithmetic over n samples (or, in channel mode, n pixels). */
void Combine16(uint16_t *out, const uint16_t *d, const uint16_t *s, int32_t n, const Fields &f, bool channels) {
    const uint32_t op = f.op;
    if (channels) {
        const int32_t oc = 3 - static_cast<int32_t>(f.resChannel);
        const int32_t dc = 3 - static_cast<int32_t>(f.dstChannel);
        const int32_t sc = 3 - static_cast<int32_t>(f.srcChannel);
        for (int32_t p = 0; p < n; ++p) {
            uint32_t r =
                Apply(op, Modify(d[3 * p + dc], f.dstMod, 65535), Modify(s[3 * p + sc], f.srcMod, 65535), 65535);
            if (f.resMod == 1) r = 65535 - r;
            out[3 * p + oc] = static_cast<uint16_t>(r);
        }
        return;
    }
    if (op == kSum && f.dstMod == kZero && f.srcMod == kAsIs && f.resMod == 0) {
        memcpy(out, s, static_cast<size_t>(n) * 2);
        return;
    }
    for (int32_t i = 0; i < n; ++i) {
        uint32_t r = Apply(op, Modify(d[i], f.dstMod, 65535), Modify(s[i], f.srcMod, 65535), 65535);
        if (f.resMod == 1) r = 65535 - r;
        out[i] = static_cast<uint16_t>(r);
    }
}

int32_t CombineRows(BitmapHandle *dst, int32_t x, int32_t y, int32_t width, int32_t height, BitmapHandle *s, int32_t sx,
                    int32_t sy, const Fields &f, bool progress, zzv::RegionGuard &dstRegion);

/* Operations whose result is the source sample whatever the destination
   held: the destination taken as 0 and summed, ORed or XORed, nothing
   inverted, no channel mode. */
bool PlainPaste(const Fields &f) {
    return (f.op == kSum || f.op == kOr || f.op == kXor) && f.dstMod == kZero && f.srcMod == kAsIs && f.resMod == 0 &&
           !(f.srcChannel && f.dstChannel && f.resChannel);
}

/* Bitmaps whose stored samples a plain paste would carry over unchanged:
   the same byte-aligned depth and colour order, every stored bit
   significant, no palette to map through, no lookup table or signed flag. */
bool StoredAlike(const BitmapHandle *a, const BitmapHandle *b) {
    const int32_t bits = a->BitsPerPixel;
    if (bits != b->BitsPerPixel || a->ColorOrder != b->ColorOrder) return false;
    int32_t component;
    if (bits == 8 || bits == 16) {
        if (a->ColorOrder != ZZV_ORDER_GRAY) return false;
        component = bits;
    } else if (bits == 24 || bits == 48) {
        if (a->ColorOrder == ZZV_ORDER_GRAY) return false;
        component = bits / 3;
    } else {
        return false;
    }
    for (const BitmapHandle *m : {a, b}) {
        /* (The kernel records a colour bitmap's full range as depth - 1.) */
        if (m->LowBit != 0 || (m->HighBit != -1 && m->HighBit != component - 1 && m->HighBit != bits - 1)) return false;
        if ((m->Flags & ZZV_FLAG_SIGNED) || ((m->Flags & ZZV_FLAG_USE_LUT) && m->LUT)) return false;
    }
    return true;
}

RECT RectOf(int64_t x, int64_t y, int64_t w, int64_t h) {
    return RECT{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(x + w),
                static_cast<int32_t>(y + h)};
}

/* A plain paste between bitmaps stored alike and without regions: the
   source's stored bytes row by row, with the progress of the converting
   path. Both bitmaps are in the top-left view. */
int32_t PasteStored(BitmapHandle *dst, BitmapHandle *s, int64_t dsx, int64_t dsy, int64_t ssx, int64_t ssy, int64_t cw,
                    int64_t ch, bool progress) {
    int32_t r;
    BitmapAccess accessDst, accessSrc;
    if ((r = accessDst.take(dst)) != 1) return r;
    if ((r = accessSrc.take(s)) != 1) return r;
    zzv::Work work;
    if ((r = work.open(dst, IP_WHOLE_RUNS)) != 1) return r;
    if (progress && (r = zzv::ProgressOverRect(work, RectOf(dsx, dsy, cw, ch))) != 1) return work.finish(r);
    /* With a callback to report to, row by row through the kernel's paste,
       so that a cancel stops after the row it was reported for. */
    const bool rows = progress && work->Status.Callback;
    const int64_t step = rows ? 1 : ch;
    for (int64_t i = 0; i < ch && r == 1; i += step) {
        r = KrnCombineBitmap(dst, static_cast<int32_t>(dsx), static_cast<int32_t>(dsy + i), static_cast<int32_t>(cw),
                             static_cast<int32_t>(step), s, static_cast<int32_t>(ssx), static_cast<int32_t>(ssy + i),
                             zzv::kKernelPaste);
        if (r == 1 && rows) r = V_ImageProcessUpdateStatus(work.context());
    }
    return work.finish(r);
}

/* Operations the row kernels take on the samples as they are: no operand
   modified, the result as it is or inverted, no channel mode. */
bool DirectOperation(const Fields &f) {
    return f.dstMod == kAsIs && f.srcMod == kAsIs && (f.resMod == 0 || f.resMod == 1) && zzv::IsRowCombineOp(f.op) &&
           !(f.srcChannel && f.dstChannel && f.resChannel);
}

/* A direct operation between bitmaps stored alike and without regions: the
   stored samples are the working ones in the same places (the kernels work
   sample by sample, whatever the component order), so the rectangle's
   stored rows are changed in place, with the progress of the converting
   path. Both bitmaps are in the top-left view. */
int32_t CombineStored(BitmapHandle *dst, BitmapHandle *s, int64_t dsx, int64_t dsy, int64_t ssx, int64_t ssy,
                      int64_t cw, int64_t ch, const Fields &f, bool progress) {
    int32_t r;
    BitmapAccess accessDst, accessSrc;
    if ((r = accessDst.take(dst)) != 1) return r;
    if ((r = accessSrc.take(s)) != 1) return r;
    const int32_t bits = dst->BitsPerPixel;
    const bool wide = bits == 16 || bits == 48;
    const int64_t samples = cw * (bits == 24 || bits == 48 ? 3 : 1);
    const uint32_t bytes = static_cast<uint32_t>(samples * (wide ? 2 : 1));
    /* Rows that may be used directly are worked where they are stored; the
       others through two buffers in one block, the source's 2 KiB off the
       destination's modulo 4 KiB: at the same offset in a page the
       processor takes the loads of one for dependent on the stores to the
       other. */
    const uint64_t gap = ((uint64_t{bytes} + 4095u) & ~uint64_t{4095}) + 2048u;
    if (gap + bytes > 0x7FFFFFFFu) return ZZV_ERR_NO_MEMORY;
    zzv::KrnBlock<uint8_t> rows;
    if (!ZZV_BLOCK_ALLOC(rows, gap + bytes)) return ZZV_ERR_NO_MEMORY;
    uint8_t *into = rows.get(), *from = rows.get() + gap;
    zzv::Work work;
    if ((r = work.open(dst, IP_WHOLE_RUNS)) != 1) return r;
    if (progress && (r = zzv::ProgressOverRect(work, RectOf(dsx, dsy, cw, ch))) != 1) return work.finish(r);
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    const int32_t op = static_cast<int32_t>(f.op), n = static_cast<int32_t>(samples);
    const uint32_t whole[2] = {0, static_cast<uint32_t>(cw)};
    const int64_t pixelBytes = bits / 8;
    for (int64_t i = 0; i < ch && r == 1; ++i) {
        const int32_t y = static_cast<int32_t>(dsy + i), sy = static_cast<int32_t>(ssy + i);
        uint8_t *d = zzv::StoredRowBytes(dst, y, dsx * pixelBytes, bytes);
        const uint8_t *sp = zzv::StoredRowBytes(s, sy, ssx * pixelBytes, bytes);
        /* 16-bit samples at odd addresses (an odd BytesPerLine) are copied. */
        if (wide && reinterpret_cast<uintptr_t>(d) % 2 != 0) d = nullptr;
        if (wide && reinterpret_cast<uintptr_t>(sp) % 2 != 0) sp = nullptr;
        if (!d) {
            d = into;
            KrnGetBitmapRowPart(dst, into, y, static_cast<int32_t>(dsx), bytes);
        }
        if (!sp) {
            sp = from;
            KrnGetBitmapRowPart(s, from, sy, static_cast<int32_t>(ssx), bytes);
        }
        if (wide)
            kernels.combine16(reinterpret_cast<uint16_t *>(d), reinterpret_cast<const uint16_t *>(sp), n, op,
                              f.resMod == 1);
        else
            kernels.combine8(d, sp, n, op, f.resMod == 1);
        if (d == into) KrnPutBitmapRowRuns(dst, into, y, static_cast<int32_t>(dsx), whole, 2, 1);
        if (progress) r = zzv::StatusAdvance(&work->Status, 1);
    }
    return work.finish(r);
}

/* The combine itself, after the signed-data handling of the exports. */
int32_t CombineProper(BitmapHandle *dst, int32_t x, int32_t y, int32_t width, int32_t height, BitmapHandle *src,
                      int32_t sx, int32_t sy, uint32_t flags, bool progress) {
    if (flags == kFastCopyFlags && dst->PixelDataId != src->PixelDataId && IsDirectColour(dst) && IsDirectColour(src) &&
        !DisBitmapHasRgn(dst) && !DisBitmapHasRgn(src))
        return FastCopy(dst, x, y, width, height, src, sx, sy);

    /* Orientation and region changes below need pixels; -144 as in the
       fast copy. */
    const int32_t checked = zzv::CheckBitmaps({dst, src}, zzv::kPixelsLast | zzv::kNoPixelsIs144);
    if (checked != 1) return checked;
    /* Regions are laid over, saved and put back against Width and Height:
       a region beyond them (a relabelled descriptor) would be lost. */
    if (!zzv::RegionFitsDescriptor(dst) || !zzv::RegionFitsDescriptor(src)) return ZZV_ERR_INVALID_BITMAP;

    /* Shared pixel storage (or the same descriptor): combine from a copy, so
       that rows written do not feed later source rows. */
    OwnedBitmap shared;
    BitmapHandle *s = src;
    if (dst == src || (dst->PixelDataId != 0 && dst->PixelDataId == src->PixelDataId)) {
        if (!shared.allocate()) return ZZV_ERR_NO_MEMORY;
        int32_t r = KrnChangeViewPerspective(shared.get(), src, ZZV_BITMAP_SIZE, 1, 7);
        if (r != 1) return r;
        s = shared.get();
    }

    const Fields f = Split(flags);
    if (f.srcMod > 3 || f.dstMod > 3 || f.resMod > 3 || f.op > kAbsDifference || f.srcChannel > 3 || f.dstChannel > 3 ||
        f.resChannel > 3)
        return ZZV_ERR_PARAMETER;
    if (width < 1 || height < 1) return 1;

    /* Turned bitmaps are worked in top-left copies (a shared-storage copy
       is made top-left already): the caller's source is never re-stored,
       and the destination is not left turned by a failure. */
    zzv::TopLeftView dstView, srcView;
    int32_t r = srcView.open(s);
    if (r != 1) return r;
    if ((r = dstView.open(dst)) != 1) return r;
    zzv::RegionGuard dstRegion;
    r = CombineRows(dstView.view(), x, y, width, height, srcView.view(), sx, sy, f, progress, dstRegion);
    r = FirstFailure(r, dstRegion.restore());
    return r == 1 ? dstView.commit() : r;
}

/* Regions, rectangles and the rows of the combine, both bitmaps in the
   top-left view. */
int32_t CombineRows(BitmapHandle *dst, int32_t x, int32_t y, int32_t width, int32_t height, BitmapHandle *s, int32_t sx,
                    int32_t sy, const Fields &f, bool progress, zzv::RegionGuard &dstRegion) {
    int32_t r;
    /* Only a source region changes the destination's region; hold it then. */
    const bool sourceRegion = DisBitmapHasRgn(s) != 0;
    if (sourceRegion && (r = dstRegion.hold(dst)) != 1) return r;

    const RECT bd = zzv::WorkRect(dst), bs = zzv::WorkRect(s);
    auto lim = [](int64_t v, int64_t edge) { return v < edge ? v : edge; };
    int64_t dsx = lim(x, bd.right), dsy = lim(y, bd.bottom);
    int64_t dex = lim(int64_t{x} + width, bd.right), dey = lim(int64_t{y} + height, bd.bottom);
    int64_t ssx = lim(sx, bs.right), ssy = lim(sy, bs.bottom);
    int64_t sex = lim(int64_t{sx} + width, bs.right), sey = lim(int64_t{sy} + height, bs.bottom);
    if (x < 0 || sx < 0) {
        if (x < sx) {
            ssx -= dsx;
            dsx = 0;
        } else {
            dsx -= ssx;
            ssx = 0;
        }
    }
    if (y < 0 || sy < 0) {
        if (y < sy) {
            ssy -= dsy;
            dsy = 0;
        } else {
            dsy -= ssy;
            ssy = 0;
        }
    }
    if (sourceRegion) {
        HRGN moved = nullptr;
        r = DisGetBitmapRgnHandle(s, nullptr, &moved);
        if (r != 1 || !moved) {
            zzv::ReleaseRegion(moved);
            return r != 1 ? r : ZZV_ERR_NO_MEMORY;
        }
        OffsetRgn(moved, static_cast<int32_t>(dsx - ssx), static_cast<int32_t>(dsy - ssy));
        r = DisSetBitmapRgnHandle(dst, nullptr, moved, 0);
        zzv::ReleaseRegion(moved);
        if (r != 1) return r;
        if (!DisBitmapHasRgn(dst)) return 1; /* the regions do not meet */
        const RECT nb = zzv::WorkRect(dst);
        if (nb.right <= nb.left || nb.bottom <= nb.top) return 1;
    }
    const int64_t cw = lim(dex - dsx, sex - ssx), ch = lim(dey - dsy, sey - ssy);
    if (cw <= 0 || ch <= 0) return 1;
    if (!sourceRegion && !DisBitmapHasRgn(dst) && PlainPaste(f) && StoredAlike(dst, s))
        return PasteStored(dst, s, dsx, dsy, ssx, ssy, cw, ch, progress);
    if (!sourceRegion && !DisBitmapHasRgn(dst) && DirectOperation(f) && StoredAlike(dst, s))
        return CombineStored(dst, s, dsx, dsy, ssx, ssy, cw, ch, f, progress);

    const int32_t dc = ClassOf(dst), sc = ClassOf(s);
    const bool grayPair = sc == 8 || sc == 16;
    uint32_t ctxFlags;
    if (dc == 8)
        ctxFlags = grayPair ? zzv::kWorkGray8 : zzv::kWorkColour24;
    else if (dc == 16)
        ctxFlags = grayPair ? zzv::kWorkGray16 : zzv::kWorkColour48;
    else
        ctxFlags = dc == 24 ? zzv::kWorkColour24 : zzv::kWorkColour48;
    const bool wide = dc == 16 || dc == 48;

    zzv::Work from, into;
    if ((r = from.open(s, ctxFlags)) != 1) return r;
    if ((r = into.open(dst, ctxFlags)) != 1) return r;
    const int32_t comps = into.components() == 1 ? 1 : 3;
    const bool channels = comps == 3 && f.srcChannel && f.dstChannel && f.resChannel;

    if (!into.scan<uint8_t>() || !from.scan<uint8_t>()) return ZZV_ERR_NO_MEMORY;
    zzv::KrnBlock<uint8_t> table;
    const bool forced = f.resMod == 2 || f.resMod == 3;
    /* Operations on the samples as they are: the row kernels. */
    const bool direct = !forced && !channels && DirectOperation(f);
    const zzv::RowKernelTable &kernels = zzv::RowKernels();
    bool pasteOnly = false;
    if (!wide && !forced && !direct) {
        if (!ZZV_BLOCK_ALLOC(table, 65536)) return ZZV_ERR_NO_MEMORY;
        BuildTable(table.get(), f);
        pasteOnly = !channels && TableCopiesSource(table.get());
    }
    if (progress && (r = zzv::ProgressOverRect(into, RectOf(dsx, dsy, cw, ch))) != 1) return r;

    /* Each destination row is changed in place over the rectangle. */
    const int32_t n = static_cast<int32_t>(cw) * (channels ? 1 : comps);
    const int32_t oc = 3 - static_cast<int32_t>(f.resChannel);
    const int32_t dcn = 3 - static_cast<int32_t>(f.dstChannel);
    const int32_t scn = 3 - static_cast<int32_t>(f.srcChannel);
    const uint8_t *t = table.get();
    const zzv::PairRows rows = {static_cast<int32_t>(dsy), static_cast<int32_t>(ssy), static_cast<int32_t>(ch)};
    r = zzv::EachRowPair<uint8_t>(
        into, from, rows,
        [&](uint8_t *dRow, const uint8_t *sRow) {
            if (wide) {
                uint16_t *o = reinterpret_cast<uint16_t *>(dRow) + dsx * comps;
                const uint16_t *sp = reinterpret_cast<const uint16_t *>(sRow) + ssx * comps;
                if (forced) {
                    const uint16_t v = f.resMod == 2 ? 0 : 65535;
                    for (int64_t i = 0; i < cw * comps; ++i) o[i] = v;
                } else if (direct) {
                    kernels.combine16(o, sp, n, static_cast<int32_t>(f.op), f.resMod == 1);
                } else {
                    Combine16(o, o, sp, n, f, channels);
                }
                return 1;
            }
            uint8_t *o = dRow + dsx * comps;
            const uint8_t *sp = sRow + ssx * comps;
            if (forced) {
                memset(o, f.resMod == 2 ? 0 : 255, static_cast<size_t>(cw * comps));
            } else if (direct) {
                kernels.combine8(o, sp, n, static_cast<int32_t>(f.op), f.resMod == 1);
            } else if (pasteOnly) {
                memcpy(o, sp, static_cast<size_t>(n));
            } else if (channels) {
                for (int32_t p = 0; p < n; ++p) o[3 * p + oc] = t[o[3 * p + dcn] * 256 + sp[3 * p + scn]];
            } else {
                for (int32_t i = 0; i < n; ++i) o[i] = t[o[i] * 256 + sp[i]];
            }
            return 1;
        },
        progress);
    return into.finish(r);
}

bool Signed(const BitmapHandle *b) { return (b->Flags & ZZV_FLAG_SIGNED) != 0; }

/* Back to signed samples in the form they were converted from; a failed
   flip is tried once more rather than handing the caller back unsigned
   data, and still reported. */
int32_t BackToSigned(BitmapHandle *b, zzv::SignedForm form) {
    const int32_t r = zzv::RestoreSignedData(b, form);
    if (r != 1 && !Signed(b)) zzv::RestoreSignedData(b, form);
    return r;
}

}  // namespace

namespace {

/* Both exports: signedness settled, then the combine. A signed source that
   must be combined as unsigned is converted in a private copy, so that the
   caller's source is never touched; the destination is converted in place
   and goes back to signed samples also after a failure. Only forms that
   can be flipped back are converted (gray samples or a gray-ramp palette);
   other signed data is combined as stored. */
int32_t CombineExport(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                      BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags, bool progress) {
    /* 32-bit gray is refused on every path, the kernel's included, and
       before any signed data is converted. */
    const int32_t checked = zzv::CheckBitmaps({destination, source}, zzv::kNullIs814 | zzv::kSkipPixels);
    if (checked == ZZV_ERR_NULL_POINTER || checked == ZZV_ERR_GRAY32) return checked;
    const bool dstSigned = Signed(destination), srcSigned = Signed(source);
    OwnedBitmap copy;
    BitmapHandle *src = source;
    if (srcSigned && !dstSigned) {
        if (!copy.allocate()) return ZZV_ERR_NO_MEMORY;
        int32_t r = KrnCopyBitmapHandle(copy.get(), source, ZZV_BITMAP_SIZE);
        if (r != 1) return r;
        src = copy.get();
    }
    const zzv::SignedForm dstForm = zzv::SignedFormOf(destination);
    bool dstConverted = false;
    if (dstSigned != srcSigned) {
        BitmapHandle *which = dstSigned ? destination : src;
        int32_t r = zzv::ToUnsignedData(which, zzv::SignedFormOf(which));
        if (r != 1) return r;
        dstConverted = dstSigned;
    }
    int32_t result =
        (flags & ZZV_CB_KERNEL)
            ? KrnCombineBitmap(destination, x, y, width, height, src, sourceX, sourceY, flags & ~ZZV_CB_KERNEL)
            : CombineProper(destination, x, y, width, height, src, sourceX, sourceY, flags, progress);
    copy.reset();
    if (dstConverted) {
        int32_t back = BackToSigned(destination, dstForm);
        if (result == 1 && back != 1) result = back;
    }
    return result;
}

}  // namespace

ZZV_API(int32_t) V_IntCombineBitmap(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                    BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags) {
    return CombineExport(destination, x, y, width, height, source, sourceX, sourceY, flags, true);
}

ZZV_API(int32_t) V_IntCombineBitmapNoInc(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                         BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags) {
    return CombineExport(destination, x, y, width, height, source, sourceX, sourceY, flags, false);
}
