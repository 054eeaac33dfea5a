/* Bitmap access and raw row transfer. Byte counts are clamped to the stored
   row: the result is the number of bytes actually moved. A row, column or
   run outside the bitmap gives -13 and no memory outside the row is read or
   written. */
#include <cstring>

#include "rudari_internal.h"

namespace {

using rudari::GetPacked;
using rudari::IsPacked;
using rudari::SetPacked;

int32_t CheckRow(const BitmapHandle *b, const void *buffer, int32_t row, int32_t column, uint32_t bytes) {
    int32_t r = rudari::CheckPixels(b);
    if (r != ZZV_SUCCESS) return r;
    if (!buffer || bytes == 0 || row < 0 || row >= b->Height || column < 0 || column >= b->Width)
        return ZZV_ERR_PARAMETER;
    return ZZV_SUCCESS;
}

/* Pixel offset of `column` in bits is a multiple of 8 (the part starts on a
   byte and pixel 0 of the buffer is the part's first byte). */
bool ByteAligned(int32_t bits, int32_t column) {
    if (bits == 12) return (column & 1) == 0;
    return (static_cast<int64_t>(column) * bits) % 8 == 0;
}

/* Byte offset of an aligned column. */
int64_t ColumnByte(int32_t bits, int32_t column) { return static_cast<int64_t>(column) * bits / 8; }

/* Bytes a buffer of `pixels` pixels needs. */
uint32_t BytesFor(int32_t bits, int64_t pixels) { return static_cast<uint32_t>((pixels * bits + 7) / 8); }

/* Pixels of a buffer of `bytes` bytes (partial last pixel counts). */
int64_t PixelsIn(int32_t bits, uint32_t bytes) { return (static_cast<int64_t>(bytes) * 8 + bits - 1) / bits; }

int32_t GetPart(const BitmapHandle *b, void *buffer, int32_t row, int32_t column, uint32_t bytes) {
    int32_t r = CheckRow(b, buffer, row, column, bytes);
    if (r != ZZV_SUCCESS) return r;
    const uint8_t *src = b->KrnData + static_cast<size_t>(row) * b->BytesPerLine;
    int32_t bits = b->BitsPerPixel;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (ByteAligned(bits, column)) {
        /* Aligned parts may take the row's padding too. */
        int64_t start = ColumnByte(bits, column);
        uint32_t n = static_cast<uint32_t>(b->BytesPerLine - start);
        if (n > bytes) n = bytes;
        std::memcpy(out, src + start, n);
        return static_cast<int32_t>(n);
    }
    int64_t pixels = PixelsIn(bits, bytes);
    if (pixels > b->Width - column) pixels = b->Width - column;
    uint32_t n = BytesFor(bits, pixels);
    if (n > bytes) {
        /* The last pixel does not fit whole: moved pixels are those that do. */
        pixels = static_cast<int64_t>(bytes) * 8 / bits;
        n = BytesFor(bits, pixels);
    }
    if (n == 0) return ZZV_ERR_PARAMETER;
    std::memset(out, 0, n);
    for (int64_t i = 0; i < pixels; ++i) SetPacked(out, bits, i, GetPacked(src, bits, column + i));
    return static_cast<int32_t>(n);
}

/* Writes pixels [x0, x1) of the buffer (pixel 0 = stored column `column`). */
void PutSpan(const BitmapHandle *b, uint8_t *dst, const uint8_t *in, int32_t column, int64_t x0, int64_t x1) {
    int32_t bits = b->BitsPerPixel;
    if (!IsPacked(bits)) {
        int32_t n = bits / 8;
        std::memcpy(dst + (column + x0) * n, in + x0 * n, static_cast<size_t>((x1 - x0) * n));
        return;
    }
    for (int64_t i = x0; i < x1; ++i) SetPacked(dst, bits, column + i, GetPacked(in, bits, i));
}

}  // namespace

/* state receives the number of accesses held before this one. A descriptor
   without pixels may be accessed too (its rows still cannot be moved); one
   with pixels must describe them truthfully (geometry within the storage,
   a supported depth), else -2. Its lookup tables must fit the kernel
   blocks they are (LUTLength, LUT16Length), else -2, pixels or not. */
ZZV_API(int32_t) KrnAccessBitmap(BitmapHandle *bitmap, uint32_t *state) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (!rudari::ValidStructSize(bitmap->StructSize)) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->Flags & ZZV_FLAG_ALLOCATED) {
        int32_t r = rudari::CheckPixels(bitmap);
        if (r != ZZV_SUCCESS) return r;
    }
    int32_t r = rudari::CheckTables(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (state) *state = bitmap->KrnAccessCount;
    ++bitmap->KrnAccessCount;
    return ZZV_SUCCESS;
}

/* Gives back one access; `state` and `result` are accepted and not used.
   1 on success, also when no access was held. */
ZZV_API(int32_t) KrnReleaseBitmap(BitmapHandle *bitmap, uint32_t state, int32_t result) {
    (void)state;
    (void)result;
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (!rudari::ValidStructSize(bitmap->StructSize)) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->KrnAccessCount > 0) --bitmap->KrnAccessCount;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) KrnGetBitmapRow(const BitmapHandle *bitmap, void *buffer, int32_t row, uint32_t bytes) {
    return GetPart(bitmap, buffer, row, 0, bytes);
}

ZZV_API(int32_t) KrnGetBitmapRowPart(const BitmapHandle *bitmap, void *buffer, int32_t row, int32_t column,
                                     uint32_t bytes) {
    return GetPart(bitmap, buffer, row, column, bytes);
}

ZZV_API(int32_t) KrnPutBitmapRow(BitmapHandle *bitmap, const void *buffer, int32_t row, uint32_t bytes) {
    int32_t r = CheckRow(bitmap, buffer, row, 0, bytes);
    if (r != ZZV_SUCCESS) return r;
    uint32_t n = static_cast<uint32_t>(bitmap->BytesPerLine);
    if (n > bytes) n = bytes;
    std::memcpy(bitmap->KrnData + static_cast<size_t>(row) * bitmap->BytesPerLine, buffer, n);
    return static_cast<int32_t>(n);
}

/* Runs are clipped to the row; an odd count ignores the last entry. mode is
   accepted for the argument list. Returns 1. */
ZZV_API(int32_t) KrnPutBitmapRowRuns(BitmapHandle *bitmap, const void *buffer, int32_t row, int32_t column,
                                     const uint32_t *runs, uint32_t count, int32_t mode) {
    (void)mode;
    int32_t r = CheckRow(bitmap, buffer, row, column, 1);
    if (r != ZZV_SUCCESS) return r;
    uint8_t *dst = bitmap->KrnData + static_cast<size_t>(row) * bitmap->BytesPerLine;
    const uint8_t *in = static_cast<const uint8_t *>(buffer);
    int64_t limit = static_cast<int64_t>(bitmap->Width) - column;
    auto put = [&](int64_t a, int64_t e) {
        if (a < 0) a = 0;
        if (e > limit) e = limit;
        if (a < e) PutSpan(bitmap, dst, in, column, a, e);
    };
    if (runs) {
        for (uint32_t i = 0; i + 1 < count; i += 2)
            put(static_cast<int32_t>(runs[i]), static_cast<int32_t>(runs[i + 1]));
        return ZZV_SUCCESS;
    }
    HRGN region = W32_GetBitmapRgn(bitmap);
    if (!region) {
        put(0, limit);
        return ZZV_SUCCESS;
    }
    std::vector<uint32_t> own;
    if (!rudari::RegionRow(region, row, own)) return ZZV_ERR_NO_MEMORY;
    for (size_t i = 0; i + 1 < own.size(); i += 2)
        put(static_cast<int64_t>(static_cast<int32_t>(own[i])) - column,
            static_cast<int64_t>(static_cast<int32_t>(own[i + 1])) - column);
    return ZZV_SUCCESS;
}
