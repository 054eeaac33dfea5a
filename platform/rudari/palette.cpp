/* Palettes of the kernel stand-in: reading and writing palette entries, the
   default gray ramp, the gray test and the palette match that maps working
   rows back to palette indexes. */
#include <string.h>

#include "convert_internal.h"
#include "rudari_internal.h"

#define RUDARI_MODULE "rudari/palette"

namespace {

int32_t CheckDescriptor(const BitmapHandle *bitmap) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    return 1;
}

/* Entries the palette really holds: ColorCount, but never more than its
   block has room for (the descriptor's count is the caller's to change). */
int32_t PaletteEntries(const BitmapHandle *bitmap) {
    if (!bitmap->Palette || bitmap->ColorCount <= 0) return 0;
    const uint32_t room = rudari::BlockBytes(bitmap->Palette) / sizeof(RGBQUAD);
    return (uint32_t)bitmap->ColorCount < room ? bitmap->ColorCount : (int32_t)room;
}

/* Entries first ... first + count - 1 must lie within the bitmap's palette. */
int32_t CheckEntries(const BitmapHandle *bitmap, int32_t first, int32_t count, const void *entries) {
    const int32_t r = CheckDescriptor(bitmap);
    if (r != 1) return r;
    if (first < 0 || count < 0 || (int64_t)first + count > PaletteEntries(bitmap)) return ZZV_ERR_PARAMETER;
    if (count > 0 && (!entries || !bitmap->Palette)) return ZZV_ERR_PARAMETER;
    return 1;
}

/* State of a palette match, kept in KrnPaletteMatch of the temporary
   descriptor. */
struct MatchState {
    static constexpr uint32_t kMagic = 0x484D5052u;
    uint32_t magic;
    int32_t count;
    int32_t bits;
    RGBQUAD palette[256];
    rudari::PaletteCache cache;
};

MatchState *StateOf(const BitmapHandle *temp) {
    MatchState *s = static_cast<MatchState *>(temp->KrnPaletteMatch);
    return (s && s->magic == MatchState::kMagic) ? s : nullptr;
}

bool IsRamp(const RGBQUAD *palette, int32_t count) {
    const RGBQUAD *ramp = nullptr;
    switch (count) {
    case 2: ramp = rudari::GrayRamp(1); break;
    case 4: ramp = rudari::GrayRamp(2); break;
    case 16: ramp = rudari::GrayRamp(4); break;
    case 256: ramp = rudari::GrayRamp(8); break;
    default: return false;
    }
    for (int32_t i = 0; i < count; ++i)
        if (palette[i].rgbRed != ramp[i].rgbRed || palette[i].rgbGreen != ramp[i].rgbGreen ||
            palette[i].rgbBlue != ramp[i].rgbBlue)
            return false;
    return true;
}

}  // namespace

ZZV_API(int32_t) KrnGetBitmapColors(const BitmapHandle *bitmap, int32_t first, int32_t count, RGBQUAD *entries) {
    const int32_t r = CheckEntries(bitmap, first, count, entries);
    if (r != 1) return r;
    if (count > 0) memcpy(entries, bitmap->Palette + first, sizeof(RGBQUAD) * (size_t)count);
    return 1;
}

ZZV_API(int32_t) KrnPutBitmapColors(BitmapHandle *bitmap, int32_t first, int32_t count, const RGBQUAD *entries) {
    const int32_t r = CheckEntries(bitmap, first, count, entries);
    if (r != 1) return r;
    if (count > 0) memmove(bitmap->Palette + first, entries, sizeof(RGBQUAD) * (size_t)count);
    return 1;
}

/* Copies what the palette holds of first ... first + count - 1 (fewer
   entries when it ends earlier; 0 without a palette). */
ZZV_API(int32_t) KrnGetBitmapPalette(const BitmapHandle *bitmap, int32_t first, int32_t count, RGBQUAD *entries) {
    const int32_t r = CheckDescriptor(bitmap);
    if (r != 1) return r;
    if (first < 0 || count < 0) return ZZV_ERR_PARAMETER;
    if (count > 0 && !entries) return ZZV_ERR_PARAMETER;
    const int32_t entries_ = PaletteEntries(bitmap);
    if (!bitmap->Palette || first >= entries_) return 0;
    const int32_t n = count < entries_ - first ? count : entries_ - first;
    memcpy(entries, bitmap->Palette + first, sizeof(RGBQUAD) * (size_t)n);
    return n;
}

/* Replaces the palette by the gray ramp of 2^bits entries (1 to 8 bits; 0
   counts as 8) and sets ColorCount. A palette of another size is freed and
   a new KrnAllocShared block taken; -1 when that fails (the old palette then
   stays). Deeper bitmaps get -12. */
ZZV_API(int32_t) KrnSetDefaultPalette(BitmapHandle *bitmap) {
    const int32_t r = CheckDescriptor(bitmap);
    if (r != 1) return r;
    int32_t bits = bitmap->BitsPerPixel == 0 ? 8 : bitmap->BitsPerPixel;
    if (bits < 1 || bits > 8) return ZZV_ERR_FORMAT;
    const int32_t count = 1 << bits;
    RGBQUAD *palette = bitmap->Palette;
    if (!palette || bitmap->ColorCount != count) {
        palette = static_cast<RGBQUAD *>(KrnAllocShared((uint32_t)count, sizeof(RGBQUAD), __LINE__, RUDARI_MODULE));
        if (!palette) return ZZV_ERR_NO_MEMORY;
        if (bitmap->Palette) KrnFreeShared(bitmap->Palette, __LINE__, RUDARI_MODULE);
        bitmap->Palette = palette;
    }
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t v = (uint8_t)(i * 255 / (count - 1));
        palette[i] = RGBQUAD{v, v, v, 0};
    }
    bitmap->ColorCount = count;
    return 1;
}

/* 1 for ColorOrder 2, or for a depth of 8 bits or less whose ColorCount
   entries are exactly the gray ramp of that depth (index i is intensity
   i * 255 / (2^bits - 1)), the only palettes whose indexes read as
   intensities; 0 otherwise (also for a null descriptor). */
ZZV_API(int32_t) KrnIsGrayBitmap(const BitmapHandle *bitmap) {
    if (!bitmap) return 0;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY) return 1;
    const int32_t bits = bitmap->BitsPerPixel == 0 ? 8 : bitmap->BitsPerPixel;
    if (bits < 1 || bits > 8 || !bitmap->Palette || bitmap->ColorCount != (1 << bits) ||
        PaletteEntries(bitmap) != bitmap->ColorCount)
        return 0;
    return IsRamp(bitmap->Palette, bitmap->ColorCount) ? 1 : 0;
}

/* The palette (count entries, at least 1; only the first 2^bits are
   reachable by an index) is copied; bits 1, 2, 4 or 8. Matching is always to the nearest colour without dithering, so
   mode is accepted for the argument list only. An earlier match on the same
   descriptor is freed first. */
ZZV_API(int32_t)
KrnInitPaletteMatch(BitmapHandle *temp, const RGBQUAD *palette, int32_t count, int32_t bits, int32_t mode) {
    (void)mode;
    if (!temp) return ZZV_ERR_INVALID_BITMAP;
    if (!palette) return ZZV_ERR_NULL_POINTER;
    if (bits != 1 && bits != 2 && bits != 4 && bits != 8) return ZZV_ERR_PARAMETER;
    if (count < 1) return ZZV_ERR_PARAMETER;
    if (count > (1 << bits)) count = 1 << bits; /* entries no index can reach */
    KrnFreePaletteMatch(temp);
    MatchState *s = static_cast<MatchState *>(KrnAlloc(1, sizeof(MatchState), __LINE__, RUDARI_MODULE));
    if (!s) return ZZV_ERR_NO_MEMORY;
    s->magic = MatchState::kMagic;
    s->count = count;
    s->bits = bits;
    memcpy(s->palette, palette, sizeof(RGBQUAD) * (size_t)count);
    s->cache.reset(s->palette, count);
    temp->KrnPaletteMatch = s;
    return 1;
}

/* temp is 8 bits (gray intensities, whatever its palette) or 24 bits
   (blue, green, red); in place is safe since every index is narrower than
   its input pixel. Whole output bytes are written; bits after the last
   index of the row are 0. */
ZZV_API(int32_t) KrnMatchPaletteRow(BitmapHandle *temp, const void *in, void *out) {
    if (!temp) return ZZV_ERR_INVALID_BITMAP;
    MatchState *s = StateOf(temp);
    if (!s) return ZZV_ERR_PARAMETER;
    if (!in || !out) return ZZV_ERR_NULL_POINTER;
    const int32_t depth = temp->BitsPerPixel;
    if ((depth != 8 && depth != 24) || temp->Width <= 0) return ZZV_ERR_PARAMETER;
    const uint8_t *src = static_cast<const uint8_t *>(in);
    uint8_t *dst = static_cast<uint8_t *>(out);
    const int32_t width = temp->Width;
    const int32_t perByte = 8 / s->bits;
    uint32_t acc = 0;
    int32_t filled = 0;
    int64_t byte = 0;
    for (int32_t x = 0; x < width; ++x) {
        uint32_t index;
        if (depth == 8) {
            const uint32_t g = src[x];
            index = s->cache.match(g, g, g);
        } else {
            const uint8_t *q = src + (int64_t)x * 3;
            index = s->cache.match(q[2], q[1], q[0]);
        }
        acc = (acc << s->bits) | index;
        if (++filled == perByte) {
            dst[byte++] = (uint8_t)acc;
            acc = 0;
            filled = 0;
        }
    }
    if (filled) dst[byte] = (uint8_t)(acc << (s->bits * (perByte - filled)));
    return 1;
}

ZZV_API(int32_t) KrnFreePaletteMatch(BitmapHandle *temp) {
    if (!temp) return ZZV_ERR_INVALID_BITMAP;
    if (!temp->KrnPaletteMatch) return 1;
    MatchState *s = StateOf(temp);
    if (!s) return ZZV_ERR_PARAMETER;
    s->magic = 0;
    KrnFree(s, __LINE__, RUDARI_MODULE);
    temp->KrnPaletteMatch = nullptr;
    return 1;
}
