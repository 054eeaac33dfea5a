/* Signed gray data: conversion to unsigned samples by a range remap or by
   flipping the top significant bit, the flip back to signed, the ramp
   routine of the remap tables and the back-conversion of the signed-data
   wrapper. */
#define ZZV_MODULE "convertunsignedtosigned_utl"

#include "convertunsignedtosigned_utl.h"

#include <string.h>

#include "zzv_internal.h"
#include "lut_utl.h"

namespace {

bool IsSigned(const BitmapHandle *b) { return (b->Flags & ZZV_FLAG_SIGNED) != 0; }

/* Swaps the two halves of n entries (entries n/2 ... n-1 move to the front). */
template <class T>
void SwapHalves(T *entries, int32_t n) {
    const int32_t half = n / 2;
    if (!entries || half == 0) return;
    /* Three reversals rotate in place without a buffer. */
    auto reverse = [&](int32_t a, int32_t b) {
        for (--b; a < b; ++a, --b) {
            T t = entries[a];
            entries[a] = entries[b];
            entries[b] = t;
        }
    };
    reverse(0, half);
    reverse(half, n);
    reverse(0, n);
}

/* Pixels of one row moved per transfer of the flip. */
constexpr int32_t kFlipChunk = 512;

/* Flips the top significant bit of every sample: signed <-> unsigned. keep
   leaves the stored bits outside LowBit ... HighBit as they are; otherwise
   they become 0.

   The flip table ((i + half) mod size) << LowBit is the code with its top
   bit inverted, so the samples are flipped in place with an XOR. The stored
   rows are read and written directly in chunks, with explicit runs that
   cover every pixel whatever the region, and the value range is gathered on
   the way: the flip allocates nothing, so the back-conversion of the
   signed-data wrapper cannot fail for lack of memory and leave the caller's
   data in unsigned form. */
int32_t Flip(BitmapHandle *bitmap, bool toSigned, int32_t mode, bool report) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    const int32_t depth = bitmap->BitsPerPixel;
    if (bitmap->ColorOrder != ZZV_ORDER_GRAY || (depth != 8 && depth != 12 && depth != 16)) return ZZV_ERR_PARAMETER;
    if (IsSigned(bitmap) == toSigned) return V_NoProcessingNeeded();
    if (mode != 1 && mode != 2) return ZZV_ERR_PARAMETER;
    const bool keep = mode == 1;
    const int32_t l = bitmap->LowBit;
    const int32_t h = bitmap->HighBit == -1 ? depth - 1 : bitmap->HighBit;
    if (l < 0 || h < l || h >= depth) return ZZV_ERR_INVALID_BITMAP;
    zzv::NormalizeHighBit(bitmap);

    const uint32_t size = 1u << (h - l + 1);
    const uint32_t half = size / 2;
    const uint32_t codes = size - 1;
    const uint32_t depthMask = (1u << depth) - 1u;
    const uint32_t keepMask = depthMask & ~(codes << l);
    const bool sourceSigned = !toSigned;
    auto valueOf = [&](uint32_t code) -> int32_t {
        return sourceSigned && (code & half) ? static_cast<int32_t>(code) - static_cast<int32_t>(size)
                                             : static_cast<int32_t>(code);
    };
    auto flip = [&](uint32_t s) -> uint32_t {
        uint32_t out = ((((s >> l) & codes) ^ half) << l);
        return keep ? out | (s & keepMask) : out;
    };

    /* The tables of the significant range follow the codes below: a shorter
       one is refused before a pixel flips. */
    if (toSigned && (r = zzv::CheckLutLengths(bitmap, size, true)) != ZZV_SUCCESS) return r;
    zzv::BitmapAccess access;
    if ((r = access.take(bitmap)) != ZZV_SUCCESS) return r;
    zzv::lut::Progress progress;
    if (report) r = progress.init(0, 100, static_cast<uint32_t>(bitmap->Height > 0 ? bitmap->Height : 0));
    uint8_t buffer[kFlipChunk * 2 + 4];
    int32_t minimum = 65535, maximum = -65535;
    for (int32_t y = 0; r == ZZV_SUCCESS && y < bitmap->Height; ++y) {
        for (int32_t x0 = 0; r == ZZV_SUCCESS && x0 < bitmap->Width; x0 += kFlipChunk) {
            const int32_t n = bitmap->Width - x0 < kFlipChunk ? bitmap->Width - x0 : kFlipChunk;
            const uint32_t bytes = static_cast<uint32_t>((n * depth + 7) / 8);
            int32_t got = KrnGetBitmapRowPart(bitmap, buffer, y, x0, bytes);
            if (got < 0) {
                r = got;
                break;
            }
            for (int32_t x = 0; x < n; ++x) {
                uint32_t s;
                uint8_t *p;
                if (depth == 8) {
                    p = buffer + x;
                    s = p[0];
                } else if (depth == 16) {
                    p = buffer + 2 * x;
                    s = p[0] | (static_cast<uint32_t>(p[1]) << 8);
                } else {
                    p = buffer + x + x / 2;
                    uint32_t word = p[0] | (static_cast<uint32_t>(p[1]) << 8);
                    s = (x & 1) ? word >> 4 : word & 0x0FFFu;
                }
                const int32_t v = valueOf((s >> l) & codes);
                if (v < minimum) minimum = v;
                if (v > maximum) maximum = v;
                const uint32_t out = flip(s);
                if (depth == 8) {
                    p[0] = static_cast<uint8_t>(out);
                } else if (depth == 16) {
                    p[0] = static_cast<uint8_t>(out);
                    p[1] = static_cast<uint8_t>(out >> 8);
                } else {
                    uint32_t word = p[0] | (static_cast<uint32_t>(p[1]) << 8);
                    word = (x & 1) ? (word & 0x000Fu) | (out << 4) : (word & 0xF000u) | out;
                    p[0] = static_cast<uint8_t>(word);
                    p[1] = static_cast<uint8_t>(word >> 8);
                }
            }
            /* Explicit runs: every pixel of the chunk, region or not. */
            const uint32_t runs[2] = {0u, static_cast<uint32_t>(n)};
            int32_t put = KrnPutBitmapRowRuns(bitmap, buffer, y, x0, runs, 2, 1);
            if (put < 0) r = put;
        }
        if (r == ZZV_SUCCESS) r = progress.step();
    }
    access.release();
    if (r != ZZV_SUCCESS) return r;

    if (toSigned) {
        bitmap->Flags |= ZZV_FLAG_SIGNED;
        bitmap->MinValue = minimum - static_cast<int32_t>(half);
        bitmap->MaxValue = maximum - static_cast<int32_t>(half);
        if (bitmap->LUT && static_cast<uint32_t>(bitmap->LUTLength) == size) SwapHalves(bitmap->LUT, bitmap->LUTLength);
        if (zzv::HasLut16Fields(bitmap) && bitmap->LUT16 && static_cast<uint32_t>(bitmap->LUT16Length) == size)
            SwapHalves(bitmap->LUT16, bitmap->LUT16Length);
    } else {
        bitmap->Flags &= ~ZZV_FLAG_SIGNED;
        bitmap->MinValue = minimum + static_cast<int32_t>(half);
        bitmap->MaxValue = maximum + static_cast<int32_t>(half);
    }
    KrnNotifyBitmapChanged(bitmap);
    return ZZV_SUCCESS;
}

/* Lookup tables after a range remap: mode 1 reorders the entries through
   the table, mode 0 swaps the halves of a table of the significant range. */
void ReorderLuts(BitmapHandle *bitmap, int32_t mode, const uint32_t *table, uint32_t n, uint8_t *scratch8,
                 uint16_t *scratch16) {
    const int64_t significant = static_cast<int64_t>(bitmap->HighBit) - bitmap->LowBit + 1;
    const uint32_t rangeLength = significant >= 1 && significant <= 16 ? 1u << significant : 0u;
    if (bitmap->LUT && bitmap->LUTLength > 0) {
        const uint32_t len = static_cast<uint32_t>(bitmap->LUTLength);
        if (mode == 1 && len == n) {
            memset(scratch8, 0, n);
            for (uint32_t i = 0; i < n; ++i) scratch8[table[i]] = static_cast<uint8_t>(bitmap->LUT[i]);
            for (uint32_t i = 0; i < n; ++i)
                bitmap->LUT[i] = (bitmap->LUT[i] & 0xFF000000u) | (scratch8[i] * 0x010101u);
        } else if (mode == 0 && len == rangeLength) {
            SwapHalves(bitmap->LUT, bitmap->LUTLength);
        }
    }
    if (zzv::HasLut16Fields(bitmap) && bitmap->LUT16 && bitmap->LUT16Length > 0) {
        const uint32_t len = static_cast<uint32_t>(bitmap->LUT16Length);
        if (mode == 1 && len == n) {
            memset(scratch16, 0, n * 2u);
            for (uint32_t i = 0; i < n; ++i) scratch16[table[i]] = static_cast<uint16_t>(bitmap->LUT16[i]);
            for (uint32_t i = 0; i < n; ++i) {
                const uint64_t w = scratch16[i];
                bitmap->LUT16[i] = (bitmap->LUT16[i] & 0xFFFF000000000000ull) | w | (w << 16) | (w << 32);
            }
        } else if (mode == 0 && len == rangeLength) {
            SwapHalves(bitmap->LUT16, bitmap->LUT16Length);
        }
    }
}

/* Modes 0 and 1: a remap of the signed codes onto 0 ... N-1 in order. */
int32_t RangeRemap(BitmapHandle *bitmap, int32_t mode) {
    zzv::StatusSuspended quiet;
    if (mode == 2) return KrnConvertSignedData(bitmap);
    zzv::NormalizeHighBit(bitmap);
    /* The lookup tables follow the codes after the remap: one shorter than
       the significant range is refused before anything changes. */
    int32_t r = zzv::CheckLutLengths(bitmap, zzv::LutEntriesNeeded(bitmap), true);
    if (r != ZZV_SUCCESS) return r;
    const bool gray = bitmap->ColorOrder == ZZV_ORDER_GRAY;
    const int32_t bits = bitmap->BitsPerPixel;
    const uint32_t n = gray && bits == 12 ? 4096u : (gray && bits > 8 ? 65536u : 256u);
    const uint32_t m = n - 1;
    int32_t lo = n == 4096u ? -2048 : (n == 65536u ? -32768 : -128);
    int32_t hi = -lo - 1;

    /* The remap and the flip back both work on every pixel, so that pixels
       outside a region are not left half converted. */
    zzv::RegionGuard region;
    r = region.save(bitmap);
    if (r != ZZV_SUCCESS) return r;
    int32_t minimum = 0, maximum = 0;
    r = V_IntGetMinMaxVal(bitmap, &minimum, &maximum);
    if (r != ZZV_SUCCESS) return r;
    if (mode == 1) {
        lo = minimum;
        hi = maximum;
    }
    zzv::KrnBlock<uint32_t> table;
    if (!ZZV_BLOCK_ALLOC_ZEROED(table, n)) return ZZV_ERR_NO_MEMORY;
    const uint32_t loCode = static_cast<uint32_t>(lo) & m;
    if (lo >= 0 || hi < 0) {
        FillRange(table.get(), loCode, static_cast<uint32_t>(hi) & m, 0, m);
    } else {
        const uint64_t neg = n - loCode;
        const uint32_t split = static_cast<uint32_t>(neg * n / (neg + static_cast<uint64_t>(hi) + 1));
        FillRange(table.get(), loCode, m, 0, split - 1);
        FillRange(table.get(), 0, static_cast<uint32_t>(hi), split, m);
    }
    /* Scratch of the lookup-table reorder, allocated before any change. */
    zzv::KrnBlock<uint8_t> scratch;
    const bool needsScratch =
        mode == 1 &&
        ((bitmap->LUT && static_cast<uint32_t>(bitmap->LUTLength) == n) ||
         (zzv::HasLut16Fields(bitmap) && bitmap->LUT16 && static_cast<uint32_t>(bitmap->LUT16Length) == n));
    if (needsScratch && !ZZV_BLOCK_ALLOC(scratch, 3u * n)) return ZZV_ERR_NO_MEMORY;

    const int32_t oldMin = bitmap->MinValue, oldMax = bitmap->MaxValue;
    if (mode == 0) {
        bitmap->MinValue =
            static_cast<int32_t>((static_cast<int64_t>(minimum) - lo) * m / (static_cast<int64_t>(hi) - lo));
        bitmap->MaxValue =
            static_cast<int32_t>((static_cast<int64_t>(maximum) - lo) * m / (static_cast<int64_t>(hi) - lo));
    } else {
        bitmap->MinValue = 0;
        bitmap->MaxValue = static_cast<int32_t>(m);
    }
    bitmap->Flags &= ~ZZV_FLAG_SIGNED;
    r = V_IntRemapBitmapIntensity(bitmap, table.get(), n, 0, 0, 100);
    if (r != ZZV_SUCCESS) {
        /* Every failure of the remap comes before a row changes (the
           callback is suspended): the data is still signed. */
        bitmap->Flags |= ZZV_FLAG_SIGNED;
        bitmap->MinValue = oldMin;
        bitmap->MaxValue = oldMax;
        return r;
    }
    ReorderLuts(bitmap, mode, table.get(), n, scratch.get(),
                scratch ? reinterpret_cast<uint16_t *>(scratch.get() + n) : nullptr);
    return ZZV_SUCCESS;
}

}  // namespace

ZZV_API(void) FillRange(uint32_t *table, uint32_t from, uint32_t to, uint32_t valueFrom, uint32_t valueTo) {
    if (!table) return;
    if (valueFrom == valueTo) {
        for (uint64_t i = from; i <= to; ++i) table[i] = valueFrom;
    } else if (valueTo - valueFrom == to - from) {
        for (uint64_t i = from; i <= to; ++i) table[i] = valueFrom + static_cast<uint32_t>(i - from);
    } else if (from == to) {
        table[from] = 0;
    } else if (from < to) {
        /* 64-bit products, and a descending ramp that descends. */
        const int64_t rise = static_cast<int64_t>(valueTo) - static_cast<int64_t>(valueFrom);
        const int64_t run = static_cast<int64_t>(to) - static_cast<int64_t>(from);
        for (uint64_t i = from; i <= to; ++i)
            table[i] = static_cast<uint32_t>(static_cast<int64_t>(i - from) * rise / run + valueFrom);
    }
}

ZZV_API(int32_t) V_IntConvertBitmapSignedToUnsigned(BitmapHandle *bitmap, int32_t mode, int32_t report) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (!IsSigned(bitmap)) return V_NoProcessingNeeded();
    if (mode == 3 || mode == 4) return Flip(bitmap, false, mode == 3 ? 1 : 2, report != 0);
    if (mode < 0 || mode > 2) return ZZV_ERR_PARAMETER;
    return RangeRemap(bitmap, mode);
}

ZZV_API(int32_t) V_IntConvertBitmapUnsignedToSigned(BitmapHandle *bitmap, int32_t mode, int32_t report) {
    if (report) return Flip(bitmap, true, mode, true);
    zzv::StatusSuspended quiet;
    return Flip(bitmap, true, mode, false);
}

ZZV_API(int32_t) V_ConvertBitmapSignedToUnsigned2(BitmapHandle *bitmap, int32_t mode) {
    return Flip(bitmap, false, mode, true);
}
