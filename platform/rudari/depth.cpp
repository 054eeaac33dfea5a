/* Depth conversion of whole bitmaps, row by row.

   Result formats: 12 bits gray; 16 bits gray when the source is gray
   (ColorOrder 2, or 12 bits, which are gray whatever ColorOrder says),
   else 5-5-5 colour order 1; 8 bits and below a palette bitmap (default
   gray palette; 8 bits stays ColorOrder 2 for a gray source); 24/32/48/64
   bits colour order 1. Gray to gray works on the significant
   field LowBit ... HighBit of n bits: to d bits it becomes field >> (n - d)
   or field << (d - n) (12 -> 16 is v << 4, 16 -> 12 is v >> 4), and the
   result is fully significant. Other conversions go through the 24-bit (or
   48-bit) working row of KrnConvertBuffer; palette results take the nearest
   palette colour (no dithering). The lookup table is dropped, except by
   the 12 <-> 16-bit gray shift (ShiftGray). */
#include <cstring>
#include <new>

#include "rudari_internal.h"

namespace {

/* 12-bit storage is gray whatever ColorOrder claims (its only layout). */
bool IsGrayStore(int32_t bits, int32_t order) {
    return bits == 12 || (order == ZZV_ORDER_GRAY && (bits == 8 || bits == 16));
}

uint32_t ReadGray(const uint8_t *row, int32_t bits, int64_t x) {
    if (bits == 8) return row[x];
    if (bits == 12) return rudari::GetPacked(row, 12, x);
    return static_cast<uint32_t>(row[2 * x]) | (static_cast<uint32_t>(row[2 * x + 1]) << 8);
}

void WriteGray(uint8_t *row, int32_t bits, int64_t x, uint32_t v) {
    if (bits == 8) {
        row[x] = static_cast<uint8_t>(v);
    } else if (bits == 12) {
        rudari::SetPacked(row, 12, x, v);
    } else {
        row[2 * x] = static_cast<uint8_t>(v);
        row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
    }
}

/* Significant field of a gray source, scaled to `to` bits. */
struct GrayScale {
    int32_t low = 0;
    int32_t n = 8;
    uint32_t mask = 0xFF;
    uint32_t scale(uint32_t v, int32_t to) const {
        uint32_t f = (v >> low) & mask;
        return n >= to ? f >> (n - to) : f << (to - n);
    }
};

GrayScale ScaleOf(const BitmapHandle *b) {
    GrayScale g;
    int32_t bits = b->BitsPerPixel;
    int32_t low = b->LowBit, high = b->HighBit == -1 ? bits - 1 : b->HighBit;
    if (low < 0 || high >= bits || low > high) {
        low = 0;
        high = bits - 1;
    }
    g.low = low;
    g.n = high - low + 1;
    g.mask = g.n >= 32 ? 0xFFFFFFFFu : (1u << g.n) - 1;
    return g;
}

/* Converts one stored row `in` of src into the stored row `out` of dst,
   using buf (at least RowBufferSize bytes) as the working row. */
int32_t ConvertRow(const BitmapHandle *src, const BitmapHandle *dst, const uint8_t *in, uint8_t *out, uint8_t *buf,
                   size_t bufBytes) {
    int32_t w = src->Width;
    int32_t s = src->BitsPerPixel, d = dst->BitsPerPixel;
    int32_t so = src->ColorOrder, dor = dst->ColorOrder;
    bool grayIn = IsGrayStore(s, so);
    bool grayOut = IsGrayStore(d, dor);
    size_t inBytes = static_cast<size_t>(src->BytesPerLine);
    size_t outBytes = static_cast<size_t>(dst->BytesPerLine);
    if (grayIn && grayOut) {
        GrayScale g = ScaleOf(src);
        for (int64_t x = 0; x < w; ++x) WriteGray(out, d, x, g.scale(ReadGray(in, s, x), d));
        return ZZV_SUCCESS;
    }
    std::memset(buf, 0, bufBytes);
    int32_t r;
    if (grayIn) {
        GrayScale g = ScaleOf(src);
        if (d >= 48) {
            /* 48-bit blue, green, red working row. */
            for (int64_t x = 0; x < w; ++x) {
                uint32_t v = g.scale(ReadGray(in, s, x), 16);
                for (int c = 0; c < 3; ++c) {
                    buf[6 * x + 2 * c] = static_cast<uint8_t>(v);
                    buf[6 * x + 2 * c + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
            r = KrnConvertBuffer(buf, w, 48, d, ZZV_ORDER_BGR, dor, nullptr, dst->Palette, 0, 0, -1);
        } else {
            for (int64_t x = 0; x < w; ++x) buf[x] = static_cast<uint8_t>(g.scale(ReadGray(in, s, x), 8));
            r = KrnConvertBuffer(buf, w, 0, d, ZZV_ORDER_GRAY, dor, nullptr, dst->Palette, 0, 0, -1);
        }
    } else if (grayOut) {
        std::memcpy(buf, in, inBytes < bufBytes ? inBytes : bufBytes);
        r = KrnConvertBuffer(buf, w, s, 0, so, ZZV_ORDER_GRAY, src->Palette, nullptr, 0, src->LowBit, src->HighBit);
        if (r == ZZV_SUCCESS && d != 8) {
            for (int64_t x = w - 1; x >= 0; --x) WriteGray(out, d, x, static_cast<uint32_t>(buf[x]) << (d - 8));
            return ZZV_SUCCESS;
        }
    } else {
        int32_t work = s >= 48 && d >= 48 ? 48 : 24;
        std::memcpy(buf, in, inBytes < bufBytes ? inBytes : bufBytes);
        r = ZZV_SUCCESS;
        if (s != work || so != ZZV_ORDER_BGR)
            r = KrnConvertBuffer(buf, w, s, work, so, ZZV_ORDER_BGR, src->Palette, nullptr, 0, src->LowBit,
                                 src->HighBit);
        if (r == ZZV_SUCCESS && (d != work || dor != ZZV_ORDER_BGR))
            r = KrnConvertBuffer(buf, w, work, d, ZZV_ORDER_BGR, dor, nullptr, dst->Palette, 0, 0, -1);
    }
    if (r != ZZV_SUCCESS) return r < 0 ? r : ZZV_ERR_PARAMETER;
    size_t n = rudari::RowBytesOf(w, d);
    std::memcpy(out, buf, n < outBytes ? n : outBytes);
    return ZZV_SUCCESS;
}

/* 12 <-> 16-bit gray is a plain shift of every stored sample (v << 4 and
   v >> 4) that moves the significant range with it and keeps the lookup
   tables and the signed flag: the field values stay the same, so widening
   and narrowing back gives the caller's bitmap exactly as it was (in
   place its rows too: pitch and padding, see restore.cpp). */
int32_t ShiftGray(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize, int32_t bits, bool inPlace,
                  KrnRowCallback callback, void *progress) {
    const int32_t from = source->BitsPerPixel;
    int32_t r = ZZV_SUCCESS;
    BitmapHandle out;
    std::memset(&out, 0, sizeof out);
    const uint32_t size = inPlace ? source->StructSize : structSize;
    std::memcpy(&out, source, source->StructSize < size ? source->StructSize : size);
    out.StructSize = size;
    out.BitsPerPixel = bits;
    out.ColorOrder = ZZV_ORDER_GRAY;
    out.BytesPerLine = static_cast<int32_t>(rudari::DefaultBytesPerLine(source->Width, bits));
    int32_t low = source->LowBit, high = source->HighBit == -1 ? from - 1 : source->HighBit;
    if (low < 0 || high >= from || low > high) {
        low = 0;
        high = from - 1;
    }
    if (bits > from) {
        low += 4;
        high += 4;
    } else {
        low = low >= 4 ? low - 4 : 0;
        high = high >= 4 ? high - 4 : 0;
    }
    out.LowBit = low;
    out.HighBit = high;
    /* Narrowing is how callers put a widened bitmap back: not failed by the
       fault hook, like the other re-storing of a bitmap's own pixels. In
       place, narrowing back returns the pixels to the caller's own rows. */
    rudari::Restore store;
    if (inPlace) {
        const int32_t o = source->Orientation >= 1 && source->Orientation <= 8 ? source->Orientation : 1;
        r = rudari::BeginRestore(source, source->Width, source->Height, bits, o, bits > from, &store);
        if (r != ZZV_SUCCESS) return r;
        out.KrnData = store.data;
        out.KrnDataSize = store.size;
        out.BytesPerLine = store.line;
    } else {
        out.KrnData = rudari::AllocatePixels(out.BytesPerLine, out.Height, &out.KrnDataSize, &r, bits > from);
        if (!out.KrnData) return r;
        std::memset(&store, 0, sizeof store);
        store.data = out.KrnData;
    }
    int32_t pending = 0;
    for (int32_t y = 0; y < source->Height; ++y) {
        const uint8_t *in = source->KrnData + static_cast<size_t>(y) * source->BytesPerLine;
        uint8_t *o = out.KrnData + static_cast<size_t>(y) * out.BytesPerLine;
        for (int32_t x = 0; x < source->Width; ++x) {
            const uint32_t v = ReadGray(in, from, x);
            WriteGray(o, bits, x, bits > from ? (v << 4) & 0xFFFF : v >> 4);
        }
        if (++pending == 16 || y == source->Height - 1) {
            if (callback) {
                r = callback(const_cast<BitmapHandle *>(source), nullptr, pending, progress);
                if (r != ZZV_SUCCESS) {
                    rudari::AbandonRestore(store);
                    return r;
                }
            }
            pending = 0;
        }
    }
    out.PixelDataId = rudari::NewPixelDataId();
    if (inPlace) {
        rudari::FinishRestore(target, store, nullptr, false);
        target->BitsPerPixel = out.BitsPerPixel;
        target->ColorOrder = out.ColorOrder;
        target->LowBit = out.LowBit;
        target->HighBit = out.HighBit;
        target->PixelDataId = out.PixelDataId;
        return ZZV_SUCCESS;
    }
    /* A separate target gets its own copies of the tables and region. */
    BitmapHandle *copy = &out;
    copy->KrnRegion = nullptr;
    copy->KrnPaletteMatch = nullptr;
    copy->KrnAccessCount = 0;
    copy->KrnSignature = rudari::kBitmapSignature;
    uint8_t *data = out.KrnData;
    const uint32_t dataSize = out.KrnDataSize;
    r = KrnCopyBitmapHandle(target, source, structSize);
    if (r != ZZV_SUCCESS) {
        rudari::Release(data);
        return r;
    }
    rudari::ReleasePixels(target->KrnData);
    target->KrnData = data;
    target->KrnDataSize = dataSize;
    target->BitsPerPixel = out.BitsPerPixel;
    target->ColorOrder = out.ColorOrder;
    target->BytesPerLine = out.BytesPerLine;
    target->LowBit = out.LowBit;
    target->HighBit = out.HighBit;
    return ZZV_SUCCESS;
}

int32_t ConvertDepth(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize, int32_t bits,
                     KrnRowCallback callback, void *progress) {
    int32_t r = rudari::CheckPixels(source);
    if (r != ZZV_SUCCESS) return r;
    if (!target) return ZZV_ERR_INVALID_BITMAP;
    bool inPlace = target == source;
    if (!inPlace && !rudari::ValidStructSize(structSize)) return ZZV_ERR_STRUCT_SIZE;
    if (bits == 0) bits = 8;
    if (!rudari::IsSupportedBits(bits)) return ZZV_ERR_PARAMETER;
    if (bits == source->BitsPerPixel) {
        if (inPlace) return ZZV_SUCCESS;
        return KrnCopyBitmapHandle(target, source, structSize);
    }

    bool grayIn = IsGrayStore(source->BitsPerPixel, source->ColorOrder);
    if (grayIn && ((source->BitsPerPixel == 12 && bits == 16) || (source->BitsPerPixel == 16 && bits == 12)))
        return ShiftGray(target, source, structSize, bits, inPlace, callback, progress);
    BitmapHandle out;
    std::memset(&out, 0, sizeof out);
    uint32_t size = inPlace ? source->StructSize : structSize;
    std::memcpy(&out, source, source->StructSize < size ? source->StructSize : size);
    out.StructSize = size;
    out.KrnRegion = nullptr;
    out.KrnPaletteMatch = nullptr;
    out.KrnAccessCount = 0;
    out.BitsPerPixel = bits;
    out.BytesPerLine = static_cast<int32_t>(rudari::DefaultBytesPerLine(source->Width, bits));
    if (bits == 12 || (bits == 16 && grayIn) || (bits == 8 && grayIn))
        out.ColorOrder = ZZV_ORDER_GRAY;
    else
        out.ColorOrder = ZZV_ORDER_BGR;
    out.LowBit = 0;
    out.HighBit = -1;
    out.Palette = nullptr;
    out.ColorCount = 0;
    out.LUT = nullptr;
    out.LUTLength = 0;
    if (size == ZZV_BITMAP_SIZE) {
        out.LUT16 = nullptr;
        out.LUT16Length = 0;
    }
    out.Flags &= ~ZZV_FLAG_USE_LUT;
    out.KrnData = rudari::AllocatePixels(out.BytesPerLine, out.Height, &out.KrnDataSize, &r);
    if (!out.KrnData) return r;
    if (bits <= 8) {
        r = KrnSetDefaultPalette(&out);
        if (r != ZZV_SUCCESS || !out.Palette) {
            rudari::ReleaseIfLive(out.Palette);
            rudari::Release(out.KrnData);
            return r != ZZV_SUCCESS ? r : ZZV_ERR_NO_MEMORY;
        }
    }

    auto fail = [&](int32_t code) {
        rudari::ReleaseIfLive(out.Palette);
        rudari::Release(out.KrnData);
        return code;
    };
    std::vector<uint8_t> buf;
    try {
        uint32_t need = KrnCalcRowBufferSize(source->Width, source->BitsPerPixel, source->Width, 48);
        uint64_t fallback = static_cast<uint64_t>(source->Width) * 8 + static_cast<uint64_t>(source->BytesPerLine);
        buf.resize(static_cast<size_t>(need > fallback ? need : fallback) + 16);
    } catch (const std::bad_alloc &) {
        return fail(ZZV_ERR_NO_MEMORY);
    }
    int32_t pending = 0;
    for (int32_t y = 0; y < source->Height; ++y) {
        r = ConvertRow(source, &out, source->KrnData + static_cast<size_t>(y) * source->BytesPerLine,
                       out.KrnData + static_cast<size_t>(y) * out.BytesPerLine, buf.data(), buf.size());
        if (r != ZZV_SUCCESS) return fail(r);
        if (++pending == 16 || y == source->Height - 1) {
            if (callback) {
                r = callback(const_cast<BitmapHandle *>(source), nullptr, pending, progress);
                if (r != ZZV_SUCCESS) return fail(r);
            }
            pending = 0;
        }
    }

    if (inPlace) {
        BitmapHandle *b = target;
        rudari::ReleasePixels(b->KrnData);
        rudari::ReleaseIfLive(b->Palette);
        rudari::ReleaseIfLive(b->LUT);
        if (b->StructSize == ZZV_BITMAP_SIZE) rudari::ReleaseIfLive(b->LUT16);
        out.KrnRegion = b->KrnRegion;
        out.KrnAccessCount = b->KrnAccessCount;
        out.KrnPaletteMatch = b->KrnPaletteMatch;
        out.PixelDataId = rudari::NewPixelDataId();
        std::memcpy(b, &out, b->StructSize);
        return ZZV_SUCCESS;
    }
    out.PixelDataId = rudari::NewPixelDataId();
    out.KrnSignature = rudari::kBitmapSignature;
    std::memcpy(target, &out, size);
    HRGN region = W32_GetBitmapRgn(source);
    if (region) {
        HRGN dup = W32_CopyRgn(region);
        if (!dup) {
            rudari::FreeStorage(target);
            return ZZV_ERR_NO_MEMORY;
        }
        W32_SetBitmapRgn(target, dup);
    }
    return ZZV_SUCCESS;
}

}  // namespace

ZZV_API(int32_t) KrnConvertBitmapBits(BitmapHandle *bitmap, int32_t bits) {
    return ConvertDepth(bitmap, bitmap, bitmap ? bitmap->StructSize : 0, bits, nullptr, nullptr);
}

/* The descriptor holding pixels is the source: when `source` has none and
   `target` has some, the two are taken the other way round, so that both
   argument orders callers use give the same conversion. */
ZZV_API(int32_t) KrnConvertBitmapDepth(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize,
                                       int32_t bits, int32_t mode, int32_t reserved1, int32_t reserved2,
                                       int32_t reserved3, KrnRowCallback callback, void *progress) {
    (void)mode;
    (void)reserved1;
    (void)reserved2;
    (void)reserved3;
    if (source && target && !(source->Flags & ZZV_FLAG_ALLOCATED) && (target->Flags & ZZV_FLAG_ALLOCATED)) {
        BitmapHandle *realTarget = const_cast<BitmapHandle *>(source);
        return ConvertDepth(realTarget, target, structSize, bits, callback, progress);
    }
    return ConvertDepth(target, source, structSize, bits, callback, progress);
}
