/* Point operations built on remap tables: intensity change, multiply and
   invert, and the conversion of a table to two's-complement codes. */
#define ZZV_MODULE "lut_utl"
#include "imgproc_walk.h"

#include <string.h>

#include "lut_utl.h"
#include "row_kernels.h"
#include "zuzivozod/intensity.h"

namespace {

using zzv::KrnBlock;

bool LutFlag(const BitmapHandle *b) { return (b->Flags & ZZV_FLAG_USE_LUT) != 0; }

int32_t CommonChecks(const BitmapHandle *b) { return zzv::CheckBitmap(b, zzv::kSkipPixels); }

/* Length of the significant-bit table: the field LowBit ... HighBit of gray
   data, 256 for other bitmaps below 48 bits, 65536 from 48 bits. 0 for a
   field that is empty or wider than 16 bits. */
uint32_t SignificantLength(const BitmapHandle *b) {
    if (b->BitsPerPixel >= 48) return 65536;
    if (b->ColorOrder != ZZV_ORDER_GRAY) return 256;
    const int64_t bits = b->HighBit != -1 ? static_cast<int64_t>(b->HighBit) - b->LowBit + 1 : b->BitsPerPixel;
    if (bits < 1 || bits > 16) return 0;
    return 1u << bits;
}

/* The table a point operation fills: the full remap length when the lookup
   table is in use, else the significant-bit length. */
int32_t BuildTable(const BitmapHandle *b, KrnBlock<uint32_t> &table, uint32_t *length) {
    if (LutFlag(b)) {
        uint32_t *t = nullptr;
        int32_t r = AllocRemapTable(b, &t, length);
        if (r != ZZV_SUCCESS) return r;
        table.adopt(t, ZZV_MODULE);
        return *length ? ZZV_SUCCESS : ZZV_ERR_PARAMETER;
    }
    *length = SignificantLength(b);
    if (*length == 0) return ZZV_ERR_PARAMETER;
    return ZZV_BLOCK_ALLOC(table, *length) ? ZZV_SUCCESS : ZZV_ERR_NO_MEMORY;
}

/* Signed data without a lookup table in use: the table moves to
   two's-complement codes; then the remap worker applies it. */
int32_t ApplyPointTable(BitmapHandle *b, uint32_t *table, uint32_t length) {
    const bool lut = LutFlag(b);
    if ((b->Flags & ZZV_FLAG_SIGNED) && !lut) {
        int32_t r = ConvertToSignedLut(table, length);
        if (r != ZZV_SUCCESS) return r;
    }
    return V_IntRemapBitmapIntensity(b, table, length, lut ? 0 : ZZV_REMAP_REDUCED, 0, 100);
}

/* Some palette entry without an entry of the complementary colour. */
bool PaletteNotSymmetric(const BitmapHandle *b) {
    /* Through the kernel, which knows how many entries the palette holds. */
    RGBQUAD palette[256];
    const int32_t n = KrnGetBitmapPalette(b, 0, b->ColorCount < 256 ? b->ColorCount : 256, palette);
    for (int32_t i = 0; i < n; ++i) {
        const RGBQUAD &p = palette[i];
        bool found = false;
        for (int32_t j = 0; j < n && !found; ++j) {
            const RGBQUAD &q = palette[j];
            found = q.rgbBlue == 255 - p.rgbBlue && q.rgbGreen == 255 - p.rgbGreen && q.rgbRed == 255 - p.rgbRed;
        }
        if (!found) return true;
    }
    return false;
}

/* Reverses just the stored value range MinValue ... MaxValue (the lookup
   table in use but not attached to the descriptor). */
void FillRangeInversion(const BitmapHandle *b, uint32_t *table, uint32_t length) {
    /* 64-bit: with no pixels to vouch for them the fields may be any value. */
    const int64_t bpp = b->BitsPerPixel;
    const int64_t high = b->HighBit == -1 ? bpp - 1 : b->HighBit;
    int64_t lo = b->MinValue, hi = b->MaxValue;
    if (bpp >= 1 && bpp <= 32 && (b->LowBit >= 1 || high != bpp - 1)) {
        const int64_t s = high - b->LowBit + 1;
        if (s >= 1 && s <= bpp) {
            if (lo != 0) lo *= int64_t{1} << (bpp - s);
            if (hi < (int64_t{1} << s) - 1)
                hi *= int64_t{1} << (bpp - s);
            else
                hi = 65535;
        }
    }
    if (lo < 0) lo += length;
    if (hi < 0) hi += length;
    /* Bounds that stay outside the table after the wrap are clamped into
       it, so that no entry beyond the table is written. */
    const int64_t last = static_cast<int64_t>(length) - 1;
    lo = lo < 0 ? 0 : (lo > last ? last : lo);
    hi = hi < 0 ? 0 : (hi > last ? last : hi);
    for (int64_t i = 0; i <= last; ++i) table[i] = static_cast<uint32_t>(i);
    if (lo > 0)
        for (int64_t i = 0; i < lo; ++i) table[i] = static_cast<uint32_t>(hi);
    for (int64_t i = hi + 1; i <= last; ++i) table[i] = static_cast<uint32_t>(lo);
    for (int64_t a = lo, z = hi; a <= hi; ++a, --z) {
        table[a] = static_cast<uint32_t>(z);
        table[z] = static_cast<uint32_t>(a);
    }
}

/* One stored 12-bit sample of a packed row: index 2k is the low 12 bits of
   the word at byte 3k, 2k + 1 the high 12 bits of the word at byte 3k + 1. */
uint32_t Get12(const uint8_t *row, int32_t i) {
    const uint8_t *p = row + (i >> 1) * 3;
    return (i & 1) ? ((p[1] >> 4) | (p[2] << 4)) : (p[0] | ((p[1] & 0x0F) << 8));
}
void Put12(uint8_t *row, int32_t i, uint32_t v) {
    uint8_t *p = row + (i >> 1) * 3;
    if (i & 1) {
        p[1] = static_cast<uint8_t>((p[1] & 0x0F) | ((v & 0x0F) << 4));
        p[2] = static_cast<uint8_t>(v >> 4);
    } else {
        p[0] = static_cast<uint8_t>(v);
        p[1] = static_cast<uint8_t>((p[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

/* The pixel-row inversion: a table of up to 256 entries through the 8-bit
   remap, longer ones row by row on the stored (12/16-bit gray) or 16-bit
   working (48/64-bit colour) samples. The tables are the inverter's own:
   every entry is in range. `plain`: entry i is length - 1 - i. */
int32_t InvertRemap(BitmapHandle *b, uint32_t *table, uint32_t length, bool plain) {
    if (length <= 256) {
        /* The 8-bit paths index by byte value and read 256 entries. A
           shorter table (gray data of fewer than 8 significant bits) is
           widened: for 8-bit samples each byte maps its field LowBit ...
           HighBit through the table and keeps its other bits; for smaller
           depths entries beyond the table, which valid data does not
           reach, become 0. */
        KrnBlock<uint32_t> wide;
        if (length < 256) {
            if (!ZZV_BLOCK_ALLOC(wide, 256)) return ZZV_ERR_NO_MEMORY;
            const int32_t low = b->LowBit;
            const bool field = b->BitsPerPixel == 8 && low >= 0 && low < 8;
            const uint32_t mask = (length - 1) << (field ? low : 0);
            for (uint32_t i = 0; i < 256; ++i) {
                if (field)
                    wide[i] = (i & ~mask & 0xFFu) | ((table[(i & mask) >> low] << low) & mask);
                else
                    wide[i] = i < length ? table[i] : 0;
            }
            table = wide.get();
        }
        return RemapBitmapIntensity(b, table, 0, 0, 100, 1);
    }
    if (b->ColorOrder != ZZV_ORDER_GRAY) {
        if (b->BitsPerPixel < 48) return ZZV_ERR_PARAMETER;
        return zzv::lut::Row16Remap(b, table, length, 0, 0, 100, true);
    }
    zzv::Work work;
    int32_t r = work.open(b, IP_KEEP_12 | IP_NO_GRAY_CONVERT | IP_WHOLE_RUNS);
    if (r != ZZV_SUCCESS) return r;
    if (!work.scan<uint8_t>()) return ZZV_ERR_NO_MEMORY;
    if ((r = work.progressOverClip(0, 100)) != ZZV_SUCCESS) return r;

    const int32_t low = b->LowBit;
    const int32_t high = b->HighBit == -1 ? b->BitsPerPixel - 1 : b->HighBit;
    /* The significant field is replaced, the stored bits outside it are
       kept (as every write through the frame does). */
    const uint32_t field = low >= 0 && low <= high && high < 16
                               ? ((high >= 15 ? 0xFFFFu : (1u << (high + 1)) - 1) & ~((1u << low) - 1))
                               : 0xFFFFu;
    const uint32_t shift = low >= 0 && low < 16 ? static_cast<uint32_t>(low) : 0;
    const uint32_t last = length - 1;
    /* The plain inversion of a table as wide as the field flips its bits. */
    const bool flip = plain && (field >> shift) == last;
    const bool twelve = work->WorkingBits == 12;
    const zzv::RowKernelTable &k = zzv::RowKernels();
    zzv::WalkOptions walk;
    /* 12/16-bit gray rows are read as stored (the frame converts nothing). */
    walk.stored = b->BitsPerPixel == 12 || b->BitsPerPixel == 16;
    walk.allRows = walk.inPlace = true;
    r = zzv::EachRow<uint8_t>(
        work,
        [&](zzv::RowSpan<uint8_t> &row) {
            uint16_t *s = reinterpret_cast<uint16_t *>(row.samples);
            if (twelve) {
                for (int32_t i = 0; i < row.count; ++i) {
                    const uint32_t v = Get12(row.samples, i);
                    const uint32_t idx = ((v & field) >> shift) & last;
                    Put12(row.samples, i, (v & ~field & 0xFFFu) | (((table[idx] & 0xFFFFu) << shift) & field & 0xFFFu));
                }
            } else if (flip) {
                k.xor16(s, row.count, static_cast<uint16_t>(field));
            } else {
                for (int32_t i = 0; i < row.count; ++i) {
                    const uint32_t v = s[i];
                    const uint32_t idx = ((v & field) >> shift) & last;
                    s[i] = static_cast<uint16_t>((v & ~field) | (((table[idx] & 0xFFFFu) << shift) & field));
                }
            }
            return ZZV_SUCCESS;
        },
        walk);
    return work.finish(r);
}

}  // namespace

ZZV_API(int32_t) ConvertToSignedLut(uint32_t *table, uint32_t length) {
    if (!table) return ZZV_ERR_PARAMETER;
    if (length == 0) return ZZV_SUCCESS;
    KrnBlock<uint32_t> temp;
    if (!ZZV_BLOCK_ALLOC(temp, length)) return ZZV_ERR_NO_MEMORY;
    const int64_t n = length, h = length >> 1;
    for (int64_t i = 0; i < n; ++i) {
        int64_t v = static_cast<int64_t>(table[i]) - h;
        if (v < 0) v += n;
        int64_t j = i - h;
        if (j < 0) j += n;
        temp[static_cast<size_t>(j)] = static_cast<uint32_t>(v);
    }
    memcpy(table, temp.get(), length * sizeof(uint32_t));
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) V_IntChangeBitmapIntensity(BitmapHandle *bitmap, int32_t change) {
    int32_t r = CommonChecks(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (change < -1000 || change > 1000) return ZZV_ERR_PARAMETER;
    KrnBlock<uint32_t> table;
    uint32_t length = 0;
    r = BuildTable(bitmap, table, &length);
    if (r != ZZV_SUCCESS) return r;
    /* Truncated toward zero: -1000 on 256 entries gives -254, 1000 gives 255. */
    const int64_t offset = (static_cast<int64_t>(length - 1) * change + 500) / 1000;
    for (uint32_t i = 0; i < length; ++i) {
        const int64_t v = static_cast<int64_t>(i) + offset;
        table[i] = static_cast<uint32_t>(v < 0 ? 0 : (v > length - 1 ? length - 1 : v));
    }
    return ApplyPointTable(bitmap, table.get(), length);
}

ZZV_API(int32_t) V_IntMultiplyBitmap(BitmapHandle *bitmap, uint32_t factor) {
    int32_t r = CommonChecks(bitmap);
    if (r != ZZV_SUCCESS) return r;
    KrnBlock<uint32_t> table;
    uint32_t length = 0;
    r = BuildTable(bitmap, table, &length);
    if (r != ZZV_SUCCESS) return r;
    /* Signed data scales the signed value (entry i stands for i - h, the
       offset-binary code that ApplyPointTable turns into two's complement),
       so 0 stays 0 and negative values grow negative; the quotient truncates
       toward zero, so -v gives the negative of v, and the result is limited
       to the signed range. Unsigned data: h = 0. A 64-bit product: large
       factors saturate instead of wrapping. */
    const int64_t h = (bitmap->Flags & ZZV_FLAG_SIGNED) && !LutFlag(bitmap) ? length >> 1 : 0;
    const int64_t top = static_cast<int64_t>(length) - 1 - h;
    for (uint32_t i = 0; i < length; ++i) {
        const int64_t v = (static_cast<int64_t>(i) - h) * static_cast<int64_t>(factor) / 100;
        table[i] = static_cast<uint32_t>((v < -h ? -h : v > top ? top : v) + h);
    }
    return ApplyPointTable(bitmap, table.get(), length);
}

ZZV_API(int32_t) V_IntInvertBitmap(BitmapHandle *bitmap) {
    int32_t r = CommonChecks(bitmap);
    if (r != ZZV_SUCCESS) return r;
    const bool attached = KrnLUTQuery(bitmap, 1) != nullptr;
    const bool lut = LutFlag(bitmap);
    uint64_t *const lut16 = zzv::HasLut16Fields(bitmap) ? bitmap->LUT16 : nullptr;

    /* The lookup table alone is inverted; the pixels stay. Only the
       entries the bitmap's values index change. */
    if (lut && (bitmap->LUT || lut16)) {
        const uint32_t needed = zzv::LutEntriesNeeded(bitmap);
        r = zzv::CheckLutLengths(bitmap, needed, true);
        if (r != ZZV_SUCCESS) return r;
        const uint32_t n = zzv::UsableEntries(bitmap->LUTLength, needed);
        const uint32_t n16 = lut16 ? zzv::UsableEntries(bitmap->LUT16Length, n) : 0;
        if (bitmap->LUT)
            for (uint32_t i = 0; i < n; ++i) bitmap->LUT[i] ^= 0x00FFFFFFu;
        for (uint32_t i = 0; i < n16; ++i) lut16[i] ^= 0x0000FFFFFFFFFFFFull;
        return ZZV_SUCCESS;
    }

    KrnBlock<uint32_t> table;
    uint32_t length = 0;
    bool plain = false;
    if (lut && attached && bitmap->MinValue != bitmap->MaxValue && bitmap->BitsPerPixel >= 1 &&
        bitmap->BitsPerPixel <= 16) {
        length = 1u << bitmap->BitsPerPixel;
        if (!ZZV_BLOCK_ALLOC(table, length)) return ZZV_ERR_NO_MEMORY;
        FillRangeInversion(bitmap, table.get(), length);
    } else {
        r = BuildTable(bitmap, table, &length);
        if (r != ZZV_SUCCESS) return r;
        for (uint32_t i = 0; i < length; ++i) table[i] = length - 1 - i;
        plain = true;
    }

    /* A palette that is not closed under inversion on a gray-order bitmap:
       the whole bitmap is inverted, the region taken off meanwhile. */
    zzv::RegionSaved region;
    if (DisBitmapHasRgn(bitmap) && bitmap->Palette && bitmap->ColorCount > 0 && PaletteNotSymmetric(bitmap) &&
        bitmap->ColorOrder == ZZV_ORDER_GRAY && (r = region.save(bitmap)) != ZZV_SUCCESS)
        return r;
    r = lut ? V_IntRemapBitmapIntensity(bitmap, table.get(), length, 0, 0, 100)
            : InvertRemap(bitmap, table.get(), length, plain);
    return zzv::FirstFailure(r, region.restore());
}
