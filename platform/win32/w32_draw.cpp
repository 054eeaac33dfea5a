/* Device contexts on bitmaps and the drawing calls: MoveToEx/LineTo with
   solid pens, FrameRect and FrameRgn with solid brushes.

   Drawing works in stored coordinates (x = column, y = stored row; the
   bitmap's orientation is ignored), is clipped to the bitmap and ignores the
   bitmap's region, as a GDI device context on a bitmap would. Colours are
   0x00BBGGRR and become stored pixels as follows:
   - 24/32 bits: the three colour bytes in the bitmap's colour order (the
     fourth byte of 32-bit pixels is kept);
   - 8 bits with ColorOrder 2: the intensity (2 R + 5 G + B + 4) >> 3;
   - palette depths (1, 2, 4, 8 bits) with a palette: the entry equal to the
     colour, else the nearest one (squared distance, lowest index on ties);
   - without a palette: 1 bit gives index 1 for any colour other than 0
     (black), 2/4/8 bits the intensity scaled to the depth. */
#include <stdint.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "w32_internal.h"

namespace w32 {

namespace {

uint32_t Intensity(uint32_t c) {
    uint32_t r = c & 0xFF, g = (c >> 8) & 0xFF, b = (c >> 16) & 0xFF;
    return (2 * r + 5 * g + b + 4) >> 3;
}

uint32_t PaletteIndex(const BitmapHandle *bm, uint32_t colour) {
    int32_t bits = bm->BitsPerPixel;
    uint32_t most = 1u << bits;
    uint32_t n =
        bm->Palette && bm->ColorCount > 0 ? std::min<uint32_t>(static_cast<uint32_t>(bm->ColorCount), most) : 0;
    /* Never more entries than the palette block holds. */
    n = std::min<uint32_t>(n, rudari::BlockBytes(bm->Palette) / static_cast<uint32_t>(sizeof(RGBQUAD)));
    if (n == 0) {
        if (bits == 1) return colour != 0 ? 1 : 0;
        return (Intensity(colour) * (most - 1) + 127) / 255;
    }
    int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    uint32_t best = 0;
    int64_t bestDist = -1;
    for (uint32_t i = 0; i < n; ++i) {
        const RGBQUAD &p = bm->Palette[i];
        int64_t dr = p.rgbRed - r, dg = p.rgbGreen - g, db = p.rgbBlue - b;
        int64_t d = dr * dr + dg * dg + db * db;
        if (bestDist < 0 || d < bestDist) {
            bestDist = d;
            best = i;
            if (d == 0) break;
        }
    }
    return best;
}

}  // namespace

bool DrawableBits(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

bool PixelWriter::open(BitmapHandle *bm, uint32_t colour) {
    if (!bm || !(bm->Flags & ZZV_FLAG_ALLOCATED) || !bm->KrnData || bm->Width <= 0 || bm->Height <= 0 ||
        !DrawableBits(bm->BitsPerPixel))
        return false;
    uint64_t rowBytes = (static_cast<uint64_t>(bm->Width) * static_cast<uint64_t>(bm->BitsPerPixel) + 7) / 8;
    if (bm->BytesPerLine <= 0 || static_cast<uint64_t>(bm->BytesPerLine) < rowBytes ||
        static_cast<uint64_t>(bm->BytesPerLine) * static_cast<uint64_t>(bm->Height) > bm->KrnDataSize)
        return false;
    data_ = bm->KrnData;
    width_ = bm->Width;
    height_ = bm->Height;
    bits_ = bm->BitsPerPixel;
    stride_ = bm->BytesPerLine;
    colour &= 0xFFFFFF;
    uint8_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    if (bits_ >= 24) {
        switch (bm->ColorOrder) {
        case ZZV_ORDER_RGB:
            bytes_[0] = r;
            bytes_[1] = g;
            bytes_[2] = b;
            break;
        case ZZV_ORDER_5:
            bytes_[0] = g;
            bytes_[1] = b;
            bytes_[2] = r;
            break;
        default:
            bytes_[0] = b;
            bytes_[1] = g;
            bytes_[2] = r;
            break;
        }
    } else if (bits_ == 8 && bm->ColorOrder == ZZV_ORDER_GRAY) {
        value_ = Intensity(colour);
    } else {
        value_ = PaletteIndex(bm, colour);
    }
    return true;
}

void PixelWriter::span(int32_t y, int64_t x0, int64_t x1) {
    if (y < 0 || y >= height_) return;
    x0 = std::max<int64_t>(x0, 0);
    x1 = std::min<int64_t>(x1, width_);
    if (x0 >= x1) return;
    uint8_t *row = data_ + static_cast<size_t>(y) * static_cast<size_t>(stride_);
    switch (bits_) {
    case 8: std::memset(row + x0, static_cast<int>(value_), static_cast<size_t>(x1 - x0)); break;
    case 24:
    case 32: {
        size_t step = static_cast<size_t>(bits_ / 8);
        for (int64_t x = x0; x < x1; ++x) std::memcpy(row + static_cast<size_t>(x) * step, bytes_, 3);
        break;
    }
    default: {
        /* 1, 2 or 4 bits, most significant bits first. */
        uint32_t perByte = 8 / static_cast<uint32_t>(bits_);
        uint32_t mask = (1u << bits_) - 1;
        for (int64_t x = x0; x < x1; ++x) {
            uint8_t &byte = row[static_cast<size_t>(x) / perByte];
            uint32_t shift = 8 - static_cast<uint32_t>(bits_) * (static_cast<uint32_t>(x % perByte) + 1);
            byte = static_cast<uint8_t>((byte & ~(mask << shift)) | ((value_ & mask) << shift));
        }
        break;
    }
    }
}

}  // namespace w32

using w32::Lookup;
using w32::Object;

ZZV_API(HDC) KrnCreateBitmapDC(BitmapHandle *bitmap) {
    w32::PixelWriter probe;
    if (!probe.open(bitmap, 0)) return nullptr;
    Object *o = new (std::nothrow) Object;
    if (!o) return nullptr;
    o->kind = w32::kDC;
    o->bitmap = bitmap;
    o->pen = W32_GetStockObject(W32_BLACK_PEN);
    o->brush = W32_GetStockObject(0);
    return w32::Register(o);
}

ZZV_API(int32_t) KrnDeleteBitmapDC(HDC dc) {
    if (!Lookup(dc, w32::kDC)) return ZZV_ERR_PARAMETER;
    w32::Destroy(dc);
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) W32_MoveToEx(HDC dc, int32_t x, int32_t y, POINT *previous) {
    Object *d = Lookup(dc, w32::kDC);
    if (!d) return 0;
    if (previous) *previous = POINT{d->x, d->y};
    d->x = x;
    d->y = y;
    return 1;
}

/* Rasterisation: the digital line from (x0, y0) to (x1, y1) stepping along
   the major axis (x when dx > dy, else y) with the error term starting at
   half the major length (rounded down): each step subtracts the minor
   length, and when the error drops below 0 the minor coordinate steps and
   the major length is added back. Every point but the end point is drawn.
   Width 2 adds a second pixel beside each: below for x-major lines, to the
   right for y-major (and diagonal) lines. A pen deleted while selected draws
   as the black stock pen. */
ZZV_API(int32_t) W32_LineTo(HDC dc, int32_t x, int32_t y) {
    Object *d = Lookup(dc, w32::kDC);
    if (!d) return 0;
    Object *pen = Lookup(d->pen, w32::kPen);
    uint32_t colour = pen ? pen->colour : 0;
    int32_t width = pen ? pen->width : 1;
    int64_t x0 = d->x, y0 = d->y, x1 = x, y1 = y;
    d->x = x;
    d->y = y;
    w32::PixelWriter w;
    if (!w.open(d->bitmap, colour)) return 0;
    int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1, dy = y1 > y0 ? y1 - y0 : y0 - y1;
    int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    bool xMajor = dx > dy;
    int64_t cx = x0, cy = y0;
    int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
    int64_t e = major / 2;
    for (int64_t i = 0; i < major; ++i) {
        w.pixel(cx, cy);
        if (width == 2) {
            if (xMajor)
                w.pixel(cx, cy + 1);
            else
                w.pixel(cx + 1, cy);
        }
        e -= minor;
        if (xMajor) {
            cx += sx;
            if (e < 0) {
                cy += sy;
                e += major;
            }
        } else {
            cy += sy;
            if (e < 0) {
                cx += sx;
                e += major;
            }
        }
    }
    return 1;
}

namespace {

int32_t PaintRegion(HDC dc, const w32::Region &r, HBRUSH brush) {
    Object *d = Lookup(dc, w32::kDC);
    Object *b = Lookup(brush, w32::kBrush);
    if (!d || !b) return 0;
    w32::PixelWriter w;
    if (!w.open(d->bitmap, b->colour)) return 0;
    int32_t height = d->bitmap->Height;
    for (const w32::Band &band : r.bands) {
        int32_t y0 = std::max(band.y0, 0), y1 = std::min(band.y1, height);
        for (int32_t y = y0; y < y1; ++y)
            for (uint32_t k = 0; k + 1 < band.count; k += 2)
                w.span(y, r.runs[band.first + k], r.runs[band.first + k + 1]);
    }
    return 1;
}

}  // namespace

/* The one-pixel border inside the rectangle; an empty rectangle paints
   nothing. */
ZZV_API(int32_t) W32_FrameRect(HDC dc, const RECT *rect, HBRUSH brush) {
    if (!rect) return 0;
    try {
        w32::Region r = w32::RectRegion(rect->left, rect->top, rect->right, rect->bottom);
        if (rect->left > rect->right || rect->top > rect->bottom) r = w32::Region();
        return PaintRegion(dc, w32::InnerFrame(r, 1, 1), brush);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

/* The inner frame: region pixels that have a pixel outside the region
   within `width` columns to the left or right, or within `height` rows above
   or below. A width or height of 0 adds no frame in that direction. */
ZZV_API(int32_t) W32_FrameRgn(HDC dc, HRGN region, HBRUSH brush, int32_t width, int32_t height) {
    Object *o = Lookup(region, w32::kRegion);
    if (!o || width < 0 || height < 0) return 0;
    try {
        return PaintRegion(dc, w32::InnerFrame(o->rgn, width, height), brush);
    } catch (const std::bad_alloc &) {
        return 0;
    }
}
