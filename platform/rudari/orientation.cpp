/* Flip, rotation and view perspective: every one re-stores the pixels (and
   the region) through a mapping from new stored positions to old ones.

   View perspectives (Orientation), the usual TIFF/EXIF meanings: where the
   first stored row and the first stored column lie in the visible image.
     1 top-left:     row 0 at the top, column 0 at the left (as stored)
     2 top-right:    row 0 at the top, column 0 at the right (columns mirrored)
     3 bottom-right: row 0 at the bottom, column 0 at the right (turned 180)
     4 bottom-left:  row 0 at the bottom, column 0 at the left (rows mirrored)
     5 left-top:     row 0 is the left column, column 0 the top row (transposed)
     6 right-top:    row 0 is the right column, column 0 the top row
     7 right-bottom: row 0 is the right column, column 0 the bottom row
     8 left-bottom:  row 0 is the left column, column 0 the bottom row
   For 5 ... 8 the stored Width is the visible height. */
#include <cstring>
#include <new>

#include "rudari_internal.h"

namespace rudari {

void VisibleToStored(int32_t o, int64_t x, int64_t y, int64_t vw, int64_t vh, int64_t *sx, int64_t *sy) {
    switch (o) {
    case 2:
        *sx = vw - 1 - x;
        *sy = y;
        break;
    case 3:
        *sx = vw - 1 - x;
        *sy = vh - 1 - y;
        break;
    case 4:
        *sx = x;
        *sy = vh - 1 - y;
        break;
    case 5:
        *sx = y;
        *sy = x;
        break;
    case 6:
        *sx = y;
        *sy = vw - 1 - x;
        break;
    case 7:
        *sx = vh - 1 - y;
        *sy = vw - 1 - x;
        break;
    case 8:
        *sx = vh - 1 - y;
        *sy = x;
        break;
    default:
        *sx = x;
        *sy = y;
        break;
    }
}

}  // namespace rudari

namespace {

using rudari::CopyPixel;
using rudari::VisibleToStored;

/* Stored (sx, sy) -> visible (x, y); the inverse of VisibleToStored. */
inline void StoredToVisible(int32_t o, int64_t sx, int64_t sy, int64_t vw, int64_t vh, int64_t *x, int64_t *y) {
    switch (o) {
    case 2:
        *x = vw - 1 - sx;
        *y = sy;
        break;
    case 3:
        *x = vw - 1 - sx;
        *y = vh - 1 - sy;
        break;
    case 4:
        *x = sx;
        *y = vh - 1 - sy;
        break;
    case 5:
        *x = sy;
        *y = sx;
        break;
    case 6:
        *x = vw - 1 - sy;
        *y = sx;
        break;
    case 7:
        *x = vw - 1 - sy;
        *y = vh - 1 - sx;
        break;
    case 8:
        *x = sy;
        *y = vh - 1 - sx;
        break;
    default:
        *x = sx;
        *y = sy;
        break;
    }
}

inline bool Transposed(int32_t o) { return o >= 5 && o <= 8; }

/* Whole-byte pixels of N bytes: new pixel (nx, ny) is at src + nx * stepX +
   ny * stepY. Rows that keep their direction are copied whole; any other
   mapping goes through tiles, so that the source lines a tile reads stay in
   the cache while its rows are written. */
template <int N>
void CopyMapped(uint8_t *data, int32_t line, int32_t newW, int32_t newH, const uint8_t *src, ptrdiff_t stepX,
                ptrdiff_t stepY) {
    if (stepX == N) {
        for (int32_t ny = 0; ny < newH; ++ny)
            std::memcpy(data + static_cast<size_t>(ny) * line, src + ny * stepY, static_cast<size_t>(newW) * N);
        return;
    }
    constexpr int32_t kTile = 16;
    for (int32_t y0 = 0; y0 < newH; y0 += kTile) {
        const int32_t y1 = y0 + kTile < newH ? y0 + kTile : newH;
        for (int32_t x0 = 0; x0 < newW; x0 += kTile) {
            const int32_t x1 = x0 + kTile < newW ? x0 + kTile : newW;
            for (int32_t ny = y0; ny < y1; ++ny) {
                uint8_t *d = data + static_cast<size_t>(ny) * line + static_cast<size_t>(x0) * N;
                const uint8_t *s = src + ny * stepY + x0 * stepX;
                for (int32_t nx = x0; nx < x1; ++nx, d += N, s += stepX) std::memcpy(d, s, N);
            }
        }
    }
}

/* The pixel copy of a re-store for whole-byte depths: every mapping here
   moves the old position by a fixed step per new column and per new row.
   False for packed depths (copied pixel by pixel). */
template <class Map>
bool CopyWhole(uint8_t *data, int32_t line, int32_t newW, int32_t newH, const BitmapHandle *b, int32_t bits, Map map) {
    if (rudari::IsPacked(bits)) return false;
    int64_t x0, y0, x1, y1, x2, y2;
    map(0, 0, &x0, &y0);
    map(newW > 1 ? 1 : 0, 0, &x1, &y1);
    map(0, newH > 1 ? 1 : 0, &x2, &y2);
    const ptrdiff_t n = bits / 8, pitch = b->BytesPerLine;
    const uint8_t *src = b->KrnData + static_cast<ptrdiff_t>(y0) * pitch + static_cast<ptrdiff_t>(x0) * n;
    const ptrdiff_t stepX = static_cast<ptrdiff_t>(x1 - x0) * n + static_cast<ptrdiff_t>(y1 - y0) * pitch;
    const ptrdiff_t stepY = static_cast<ptrdiff_t>(x2 - x0) * n + static_cast<ptrdiff_t>(y2 - y0) * pitch;
    switch (n) {
    case 1: CopyMapped<1>(data, line, newW, newH, src, stepX, stepY); break;
    case 2: CopyMapped<2>(data, line, newW, newH, src, stepX, stepY); break;
    case 3: CopyMapped<3>(data, line, newW, newH, src, stepX, stepY); break;
    case 4: CopyMapped<4>(data, line, newW, newH, src, stepX, stepY); break;
    case 6: CopyMapped<6>(data, line, newW, newH, src, stepX, stepY); break;
    case 8: CopyMapped<8>(data, line, newW, newH, src, stepX, stepY); break;
    default: return false;
    }
    return true;
}

/* Re-stores b as newW x newH pixels for view perspective newOrientation:
   new pixel (nx, ny) takes old pixel map(nx, ny). The region follows the
   pixels (its rebuild is the only allocation the fault hook counts). A
   re-store back to the caller's layout gives its pitch, padding and region
   object back, so it allocates no region (restore.cpp). Nothing changes on
   failure. */
template <class Map>
int32_t Remap(BitmapHandle *b, int32_t newW, int32_t newH, int32_t newOrientation, Map map) {
    int32_t bits = b->BitsPerPixel;
    rudari::Restore store;
    int32_t r = rudari::BeginRestore(b, newW, newH, bits, newOrientation, false, &store);
    if (r != ZZV_SUCCESS) return r;
    uint8_t *data = store.data;
    const int32_t line = store.line;

    HRGN region = W32_GetBitmapRgn(b);
    HRGN moved = nullptr;
    bool reused = false;
    if (region) {
        try {
            std::vector<uint8_t> mask(static_cast<size_t>(b->Width) * b->Height, 0);
            std::vector<uint32_t> rowRuns;
            for (int32_t y = 0; y < b->Height; ++y) {
                if (!rudari::RegionRow(region, y, rowRuns)) throw std::bad_alloc();
                for (size_t i = 0; i + 1 < rowRuns.size(); i += 2) {
                    int64_t a = static_cast<int32_t>(rowRuns[i]), e = static_cast<int32_t>(rowRuns[i + 1]);
                    if (a < 0) a = 0;
                    if (e > b->Width) e = b->Width;
                    for (int64_t x = a; x < e; ++x) mask[static_cast<size_t>(y) * b->Width + x] = 1;
                }
            }
            std::vector<uint32_t> counts(static_cast<size_t>(newH), 0);
            std::vector<int32_t> runs;
            for (int32_t ny = 0; ny < newH; ++ny) {
                bool inside = false;
                for (int32_t nx = 0; nx <= newW; ++nx) {
                    bool in = false;
                    if (nx < newW) {
                        int64_t ox, oy;
                        map(nx, ny, &ox, &oy);
                        in = mask[static_cast<size_t>(oy) * b->Width + ox] != 0;
                    }
                    if (in != inside) {
                        runs.push_back(nx);
                        ++counts[ny];
                        inside = in;
                    }
                }
            }
            if (store.region && rudari::SameRegionRows(store.region, newW, newH, counts.data(), runs.data())) {
                moved = store.region;
                reused = true;
            } else {
                moved = W32_CreateRgnFromRuns(0, newH, counts.data(), runs.data());
            }
        } catch (const std::bad_alloc &) {
            moved = nullptr;
        }
        if (!moved) {
            rudari::AbandonRestore(store);
            return ZZV_ERR_NO_MEMORY;
        }
    }

    if (!CopyWhole(data, line, newW, newH, b, bits, map)) {
        for (int32_t ny = 0; ny < newH; ++ny) {
            uint8_t *dst = data + static_cast<size_t>(ny) * line;
            for (int32_t nx = 0; nx < newW; ++nx) {
                int64_t ox, oy;
                map(nx, ny, &ox, &oy);
                CopyPixel(dst, nx, b->KrnData + static_cast<size_t>(oy) * b->BytesPerLine, ox, bits);
            }
        }
    }
    if (rudari::FinishRestore(b, store, region, reused)) b->KrnRegion = nullptr;  // kept for the way back
    b->Width = newW;
    b->Height = newH;
    if (moved) W32_SetBitmapRgn(b, moved);
    return ZZV_SUCCESS;
}

int32_t ChangeInPlace(BitmapHandle *b, int32_t orientation) {
    int32_t old = b->Orientation >= 1 && b->Orientation <= 8 ? b->Orientation : 1;
    if (old == orientation) {
        b->Orientation = orientation;
        return ZZV_SUCCESS;
    }
    int64_t vw = Transposed(old) ? b->Height : b->Width;
    int64_t vh = Transposed(old) ? b->Width : b->Height;
    int32_t newW = static_cast<int32_t>(Transposed(orientation) ? vh : vw);
    int32_t newH = static_cast<int32_t>(Transposed(orientation) ? vw : vh);
    int32_t r = Remap(b, newW, newH, orientation, [&](int64_t nx, int64_t ny, int64_t *ox, int64_t *oy) {
        int64_t x, y;
        StoredToVisible(orientation, nx, ny, vw, vh, &x, &y);
        VisibleToStored(old, x, y, vw, vh, ox, oy);
    });
    if (r == ZZV_SUCCESS) b->Orientation = orientation;
    return r;
}

}  // namespace

ZZV_API(int32_t) KrnFlipBitmap(BitmapHandle *bitmap) {
    int32_t r = rudari::CheckPixels(bitmap);
    if (r != ZZV_SUCCESS) return r;
    int64_t h = bitmap->Height;
    const int32_t o = bitmap->Orientation >= 1 && bitmap->Orientation <= 8 ? bitmap->Orientation : 1;
    return Remap(bitmap, bitmap->Width, bitmap->Height, o, [h](int64_t nx, int64_t ny, int64_t *ox, int64_t *oy) {
        *ox = nx;
        *oy = h - 1 - ny;
    });
}

/* Turns the visible image clockwise; the view perspective is kept. Negative
   angles turn counter-clockwise. */
ZZV_API(int32_t) KrnRotateBitmap(BitmapHandle *bitmap, int32_t angle, int32_t flags, uint32_t fill) {
    (void)flags;
    (void)fill;
    int32_t r = rudari::CheckPixels(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (angle % 9000 != 0) return ZZV_ERR_PARAMETER;
    int32_t quarter = ((angle / 9000) % 4 + 4) % 4;
    if (quarter == 0) return ZZV_SUCCESS;
    int32_t o = bitmap->Orientation >= 1 && bitmap->Orientation <= 8 ? bitmap->Orientation : 1;
    int64_t vw = Transposed(o) ? bitmap->Height : bitmap->Width;
    int64_t vh = Transposed(o) ? bitmap->Width : bitmap->Height;
    int64_t nvw = quarter == 2 ? vw : vh;
    int64_t nvh = quarter == 2 ? vh : vw;
    int32_t newW = static_cast<int32_t>(Transposed(o) ? nvh : nvw);
    int32_t newH = static_cast<int32_t>(Transposed(o) ? nvw : nvh);
    return Remap(bitmap, newW, newH, o, [&](int64_t nx, int64_t ny, int64_t *ox, int64_t *oy) {
        int64_t x, y, px, py;
        StoredToVisible(o, nx, ny, nvw, nvh, &x, &y);
        if (quarter == 1) {
            px = y;
            py = vh - 1 - x;
        } else if (quarter == 2) {
            px = vw - 1 - x;
            py = vh - 1 - y;
        } else {
            px = vw - 1 - y;
            py = x;
        }
        VisibleToStored(o, px, py, vw, vh, ox, oy);
    });
}

ZZV_API(int32_t) KrnChangeViewPerspective(BitmapHandle *target, BitmapHandle *source, uint32_t structSize,
                                          int32_t orientation, uint32_t flags) {
    (void)flags;
    int32_t r = rudari::CheckPixels(source);
    if (r != ZZV_SUCCESS) return r;
    if (orientation < 1 || orientation > 8) return ZZV_ERR_PARAMETER;
    if (!target || target == source) return ChangeInPlace(source, orientation);
    r = KrnCopyBitmapHandle(target, source, structSize);
    if (r != ZZV_SUCCESS) return r;
    r = ChangeInPlace(target, orientation);
    if (r != ZZV_SUCCESS) KrnFreeBitmap(target);
    return r;
}
