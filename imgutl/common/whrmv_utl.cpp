/* Hole removal and three numeric helpers. The holes of a region are the
   pixels outside it that are not 4-connected, through pixels outside it,
   to the outside of its bounding box: a flood fill over a private mask of
   the box with a one-pixel frame. The caller's region is replaced by one
   set call with the filled region. */
#define ZZV_MODULE "whrmv_utl"
#include "region_work.h"

#include "zuzivozod/regions.h"

namespace {

using zzv::KrnBlock;

constexpr uint8_t kInside = 1, kOutside = 2;

/* Marks kOutside every 0 cell 4-connected to cell (0, 0) through 0 cells. */
int32_t FillFromCorner(zzv::RegionMask &m) {
    const int32_t w = m.width(), h = m.height();
    KrnBlock<uint32_t> stack;
    if (!ZZV_BLOCK_ALLOC(stack, m.size())) return ZZV_ERR_NO_MEMORY;
    uint32_t top = 0;
    uint8_t *c = m.cells();
    c[0] = kOutside;
    stack[top++] = 0;
    while (top) {
        const uint32_t i = stack[--top];
        const int32_t x = static_cast<int32_t>(i % static_cast<uint32_t>(w)),
                      y = static_cast<int32_t>(i / static_cast<uint32_t>(w));
        auto visit = [&](uint32_t j) {
            if (!c[j]) {
                c[j] = kOutside;
                stack[top++] = j;
            }
        };
        if (x > 0) visit(i - 1);
        if (x + 1 < w) visit(i + 1);
        if (y > 0) visit(i - static_cast<uint32_t>(w));
        if (y + 1 < h) visit(i + static_cast<uint32_t>(w));
    }
    return ZZV_SUCCESS;
}

}  // namespace

ZZV_API(int32_t) V_IntHolesRemovalBitmapRgn(BitmapHandle *bitmap) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (!DisBitmapHasRgn(bitmap)) return ZZV_ERR_PARAMETER;
    if (!zzv::RegionFitsDescriptor(bitmap)) return ZZV_ERR_INVALID_BITMAP;
    RECT box;
    int32_t r = zzv::RegionBounds(bitmap, &box);
    if (r != ZZV_SUCCESS) return r;
    /* The box with a frame of one pixel outside the region all round, so
       the corner cell is outside and every outside pixel reaches it. */
    zzv::RegionMask mask;
    if ((r = mask.open(box.left - 1, box.top - 1, box.right - box.left + 2, box.bottom - box.top + 2)) != ZZV_SUCCESS)
        return r;
    if ((r = mask.addRegion(bitmap, kInside)) != ZZV_SUCCESS) return r;
    if ((r = FillFromCorner(mask)) != ZZV_SUCCESS) return r;
    uint8_t *c = mask.cells();
    for (uint32_t i = 0, n = mask.size(); i < n; ++i) c[i] = c[i] != kOutside;
    zzv::OwnedRegion filled(mask.toRegion());
    if (!filled) return ZZV_ERR_NO_MEMORY;
    return DisSetBitmapRgnHandle(bitmap, nullptr, filled.get(), 1);
}

ZZV_API(uint32_t) InitAlisMask(ZzvAlisWeights **table) {
    if (!table) return 101;
    for (int32_t i = 0; i <= 100; ++i) {
        ZzvAlisWeights *block = table[i];
        if (!block) continue;
        const double vi = i / 100.0;
        const double fx = vi - static_cast<double>(static_cast<int32_t>(vi)), gx = 1.0 - fx;
        for (int32_t j = 0; j <= 100; ++j) {
            const double vj = j / 100.0;
            const double fy = vj - static_cast<double>(static_cast<int32_t>(vj)), gy = 1.0 - fy;
            block[j].w[0] = static_cast<uint32_t>((gx * 10000.0) * gy);
            block[j].w[1] = static_cast<uint32_t>((fx * 10000.0) * gy);
            block[j].w[2] = static_cast<uint32_t>((gx * 10000.0) * fy);
            block[j].w[3] = static_cast<uint32_t>((fx * 10000.0) * fy);
        }
    }
    return 101;
}

ZZV_API(int32_t) GetFillColor(uint8_t *destination, uint32_t colour, int32_t bits, int32_t components) {
    if (!destination) return 0;
    const uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF;
    const uint8_t gray = static_cast<uint8_t>((5 * green + 2 * red + blue + 4) / 8);
    if (bits == 8 && components == 1) {
        destination[0] = gray;
        return 1;
    }
    if (bits == 8 && components == 3) {
        destination[0] = static_cast<uint8_t>(blue);
        destination[1] = static_cast<uint8_t>(green);
        destination[2] = static_cast<uint8_t>(red);
        return 3;
    }
    if (bits == 16 && components == 1) {
        if (colour & 0x04000000u) {
            destination[0] = static_cast<uint8_t>(red);
            destination[1] = static_cast<uint8_t>(green);
        } else {
            destination[0] = destination[1] = gray;
        }
        return 2;
    }
    if (bits == 16 && components == 3) {
        const uint8_t v[3] = {static_cast<uint8_t>(blue), static_cast<uint8_t>(green), static_cast<uint8_t>(red)};
        for (int32_t k = 0; k < 3; ++k) destination[2 * k] = destination[2 * k + 1] = v[k];
        return 6;
    }
    return 0;
}

ZZV_API(void) GetRowRad(double *destination, const double *source, int32_t count, int32_t) {
    if (!destination || !source) return;
    for (int32_t k = 0; k < count; ++k) {
        const int32_t i = k / 10;
        const double f = k / 10.0 - i;
        const double a = static_cast<double>(static_cast<int32_t>(f * 10.0));
        const double b = static_cast<double>(static_cast<int32_t>((1.0 - f) * 10.0));
        destination[k] = (a * source[i + 1] + b * source[i]) / (a + b);
    }
}
