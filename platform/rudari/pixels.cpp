/* Stored pixel access shared by the bitmap and row operations. */
#include <atomic>
#include <cstring>
#include <new>

#include "rudari_internal.h"

namespace rudari {

// The atomic increment gives concurrent callers different ids; 0 is never returned, because the
// loop steps past it when the counter wraps.
uint32_t NewPixelDataId() {
    static std::atomic<uint32_t> next{0};
    uint32_t id;
    do {
        id = ++next;
    } while (id == 0);
    return id;
}

bool IsSupportedBits(int32_t bits) {
    switch (bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 12:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64: return true;
    default: return false;
    }
}

// Widening before the multiplication keeps large widths from overflowing 32 bits. The width must
// not be negative, as the cast would make it huge. Three 12-bit pixels are 36 bits, so 5 bytes.
uint64_t RowBytesOf(int32_t width, int32_t bits) {
    return (static_cast<uint64_t>(width) * static_cast<uint64_t>(bits) + 7) / 8;
}

// Rounds the row up to a multiple of 4 bytes: 5 becomes 8.
uint64_t DefaultBytesPerLine(int32_t width, int32_t bits) {
    return (RowBytesOf(width, bits) + 3) & ~static_cast<uint64_t>(3);
}

uint32_t GetPacked(const uint8_t *row, int32_t bits, int64_t x) {
    if (bits == 12) {
        // Two 12-bit pixels share three bytes. For x = 3, p is row + 4: the high nibble of byte 4
        // holds the low 4 bits and byte 5 the upper 8.
        const uint8_t *p = row + (x * 3) / 2;
        if ((x & 1) == 0) return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1] & 0x0F) << 8);
        return static_cast<uint32_t>(p[0] >> 4) | (static_cast<uint32_t>(p[1]) << 4);
    }
    int64_t bit = x * bits;
    // The leftmost pixel sits in the highest bits. With 2 bits and x = 5, bit is 10, so byte 1 is
    // shifted right by 4.
    int shift = 8 - bits - static_cast<int>(bit & 7);
    return (row[bit >> 3] >> shift) & ((1u << bits) - 1);
}

// Rewrites only the bits of pixel x, so neighbours sharing its byte keep their values.
void SetPacked(uint8_t *row, int32_t bits, int64_t x, uint32_t value) {
    if (bits == 12) {
        uint8_t *p = row + (x * 3) / 2;
        value &= 0xFFF;
        if ((x & 1) == 0) {
            p[0] = static_cast<uint8_t>(value);
            p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8));
        } else {
            p[0] = static_cast<uint8_t>((p[0] & 0x0F) | ((value & 0x0F) << 4));
            p[1] = static_cast<uint8_t>(value >> 4);
        }
        return;
    }
    int64_t bit = x * bits;
    int shift = 8 - bits - static_cast<int>(bit & 7);
    uint8_t mask = static_cast<uint8_t>(((1u << bits) - 1) << shift);
    uint8_t &b = row[bit >> 3];
    b = static_cast<uint8_t>((b & ~mask) | ((value << shift) & mask));
}

void CopyPixel(uint8_t *dst, int64_t dx, const uint8_t *src, int64_t sx, int32_t bits) {
    if (IsPacked(bits)) {
        SetPacked(dst, bits, dx, GetPacked(src, bits, sx));
        return;
    }
    int32_t n = bits / 8;
    std::memcpy(dst + dx * n, src + sx * n, static_cast<size_t>(n));
}

int32_t CheckPixels(const BitmapHandle *b) {
    if (!b) return ZZV_ERR_INVALID_BITMAP;
    if (b->StructSize != ZZV_BITMAP_SIZE && b->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (!(b->Flags & ZZV_FLAG_ALLOCATED) || !b->KrnData) return ZZV_ERR_INVALID_BITMAP;
    if (b->Width <= 0 || b->Height <= 0 || !IsSupportedBits(b->BitsPerPixel) || b->BytesPerLine <= 0)
        return ZZV_ERR_INVALID_BITMAP;
    /* Colour orders the stored layouts know. */
    if (b->ColorOrder != 0 && b->ColorOrder != 1 && b->ColorOrder != 2 && b->ColorOrder != 5) return ZZV_ERR_FORMAT;
    // Width is already known to be positive here, which RowBytesOf relies on.
    if (static_cast<uint64_t>(b->BytesPerLine) < RowBytesOf(b->Width, b->BitsPerPixel)) return ZZV_ERR_INVALID_BITMAP;
    if (static_cast<uint64_t>(b->BytesPerLine) * static_cast<uint64_t>(b->Height) > b->KrnDataSize)
        return ZZV_ERR_INVALID_BITMAP;
    return ZZV_SUCCESS;
}

// Fills runs with start/end pairs for one row. False means only that memory ran out; a failed
// region query gives an empty row and true.
bool RegionRow(HRGN region, int32_t row, std::vector<uint32_t> &runs) {
    runs.clear();
    uint32_t count = 0;
    if (W32_GetRgnRow(region, row, nullptr, &count) < 0 || count == 0) return true;
    try {
        runs.resize(count);
    } catch (const std::bad_alloc &) {
        return false;
    }
    uint32_t got = count;
    if (W32_GetRgnRow(region, row, runs.data(), &got) < 0) got = 0;
    if (got > count) got = count;
    // Drops an unpaired last value, so callers can read runs two at a time.
    runs.resize(got & ~1u);
    return true;
}

}  // namespace rudari
