/* Remap tables and the workers that apply them to a bitmap's palette, its
   lookup table or its pixel rows (8-bit rows, 16-bit rows and the
   significant-bit remap of 12/16-bit gray data). */
#define ZZV_MODULE "lut_utl"

#include <string.h>

#include "imgproc_walk.h"
#include "lut_utl.h"
#include "row_kernels.h"
#include "win32.h"

namespace {

/* The longest table any bitmap uses. */
constexpr uint32_t kMaxTableLength = 65536u;

bool LutInUse(const BitmapHandle *b) { return b->LUT != nullptr && (b->Flags & ZZV_FLAG_USE_LUT) != 0; }

/* Component index of the selected channel in a working pixel (blue, green,
   red; order 5: green, blue, red). */
uint32_t ChannelIndex(int32_t channel, int32_t workingOrder) {
    if (workingOrder == ZZV_ORDER_5) return channel == 1 ? 2u : channel == 2 ? 0u : 1u;
    return channel == 1 ? 2u : channel == 2 ? 1u : 0u;
}

/* Selected bytes of a 4-byte entry (blue, green, red, reserved) through the
   table: channel 0 all three, 1 red, 2 green, 3 blue. */
uint32_t RemapEntry(uint32_t entry, const uint32_t *table, int32_t channel) {
    uint32_t blue = entry & 0xFFu, green = (entry >> 8) & 0xFFu, red = (entry >> 16) & 0xFFu;
    if (channel == 0 || channel == 3) blue = table[blue] & 0xFFu;
    if (channel == 0 || channel == 2) green = table[green] & 0xFFu;
    if (channel == 0 || channel == 1) red = table[red] & 0xFFu;
    return (entry & 0xFF000000u) | (red << 16) | (green << 8) | blue;
}

int32_t PaletteRemap(BitmapHandle *bitmap, const uint32_t *table, int32_t channel, int32_t from, int32_t to) {
    const int32_t colours = bitmap->ColorCount;
    if (colours < 0 || colours > 256) return ZZV_ERR_INVALID_BITMAP;
    RGBQUAD entries[256];
    if (colours > 0 && KrnGetBitmapPalette(bitmap, 0, colours, entries) != colours) return ZZV_ERR_INVALID_BITMAP;
    void *user = nullptr;
    StatusCallback cb = KrnGetStatusCallback(&user);
    if (cb) {
        int32_t r = cb(from, user);
        if (r != ZZV_SUCCESS) return r;
    }
    for (int32_t i = 0; i < colours; ++i) {
        uint32_t e = entries[i].rgbBlue | (entries[i].rgbGreen << 8) | (static_cast<uint32_t>(entries[i].rgbRed) << 16);
        e = RemapEntry(e, table, channel);
        entries[i].rgbBlue = static_cast<uint8_t>(e);
        entries[i].rgbGreen = static_cast<uint8_t>(e >> 8);
        entries[i].rgbRed = static_cast<uint8_t>(e >> 16);
    }
    if (colours > 0) {
        int32_t r = KrnPutBitmapColors(bitmap, 0, colours, entries);
        if (r != ZZV_SUCCESS) return r;
    }
    if (cb && to != from) return cb(to, user);
    return ZZV_SUCCESS;
}

int32_t LutRemap(BitmapHandle *bitmap, const uint32_t *table, int32_t channel, int32_t from, int32_t to) {
    void *user = nullptr;
    StatusCallback cb = KrnGetStatusCallback(&user);
    if (cb) {
        int32_t r = cb(from, user);
        if (r != ZZV_SUCCESS) return r;
    }
    const uint32_t n = zzv::UsableEntries(bitmap->LUTLength, zzv::LutEntriesNeeded(bitmap));
    for (uint32_t i = 0; i < n; ++i) bitmap->LUT[i] = RemapEntry(bitmap->LUT[i], table, channel);
    int32_t r = ZZV_SUCCESS;
    if (zzv::HasLut16Fields(bitmap))
        r = KrnUpdateBitmapLUT(&bitmap->LUT, &bitmap->LUTLength, &bitmap->LUT16, &bitmap->LUT16Length, 1);
    if (cb && to != from) return cb(to, user);
    return r;
}

/* 8-bit components through a 256-entry table, inside the region's runs. */
int32_t Row8Remap(BitmapHandle *bitmap, const uint32_t *table, int32_t channel, int32_t from, int32_t to,
                  bool advance) {
    /* 8-bit gray-order rows are worked as bytes: table[v] for a byte v is
       what the 16-bit form (table[v * 257 >> 8] * 257, written back as its
       high byte) gives, without widening every row. */
    const bool bytesGray = channel == 0 && bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 8;
    /* One channel of 48/64-bit colour is worked at 16 bits, so that the
       components it leaves alone keep their low bytes; the selected one gets
       what the 8-bit form gives it (the table's byte spread over 16 bits). */
    const bool deepChannel = channel != 0 && bitmap->BitsPerPixel >= 48;
    uint32_t initFlags = channel == 0 ? IP_NO_48 : deepChannel ? IP_KEEP_COLOR : (IP_NO_48 | IP_KEEP_COLOR);
    if (bytesGray) initFlags |= IP_FORCE_GRAY8;
    zzv::Work work;
    int32_t r = work.open(bitmap, initFlags);
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    if (!work.scan<uint8_t>()) return ZZV_ERR_NO_MEMORY;

    const bool gray16 = channel == 0 && bitmap->ColorOrder == ZZV_ORDER_GRAY && work->WorkingBits == 16;
    const uint32_t component = channel == 0 ? 0u : ChannelIndex(channel, work->WorkingOrder);
    uint8_t lowBytes[256];
    bool flips = true; /* the table flips fixed bits (the plain inversion does) */
    for (uint32_t i = 0; i < 256; ++i) {
        lowBytes[i] = static_cast<uint8_t>(table[i]);
        flips = flips && lowBytes[i] == (i ^ lowBytes[0]);
    }
    const zzv::RowKernelTable &k = zzv::RowKernels();
    /* Whole bitmaps of bytes go through the table of byte pairs (128 KiB),
       two lookups a load; small ones are not worth building it for. */
    zzv::KrnBlock<uint16_t> pairs;
    const int64_t samples = int64_t{work.samples()} * (work->ClipRect.bottom - work->ClipRect.top);
    if (channel == 0 && !flips && !gray16 && samples >= (int64_t{1} << 20)) {
        if (!ZZV_BLOCK_ALLOC(pairs, 65536)) return ZZV_ERR_NO_MEMORY;
        for (uint32_t b = 0; b < 256; ++b)
            for (uint32_t a = 0; a < 256; ++a)
                pairs[(b << 8) | a] = static_cast<uint16_t>(lowBytes[a] | (lowBytes[b] << 8));
    }
    if ((r = work.progressOverClip(from, to)) != ZZV_SUCCESS) return r;
    zzv::WalkOptions walk;
    walk.raw = walk.allRows = walk.inPlace = true;
    walk.report = advance;
    r = zzv::EachRow<uint8_t>(
        work,
        [&](zzv::RowSpan<uint8_t> &row) {
            uint16_t *s = reinterpret_cast<uint16_t *>(row.samples);
            if (gray16) {
                for (int32_t x = 0; x < row.count; ++x)
                    s[x] = static_cast<uint16_t>((table[s[x] >> 8] & 0xFFFFu) * 257u);
            } else if (deepChannel) {
                for (int32_t i = static_cast<int32_t>(component); i < row.count; i += 3)
                    s[i] = static_cast<uint16_t>(lowBytes[s[i] >> 8] * 257u);
            } else if (channel == 0) {
                if (flips)
                    k.xor8(row.samples, row.count, lowBytes[0]);
                else if (pairs)
                    k.lookup8Pairs(row.samples, row.count, pairs.get());
                else
                    k.lookup8(row.samples, row.count, lowBytes);
            } else {
                for (int32_t i = static_cast<int32_t>(component); i < row.count; i += 3)
                    row.samples[i] = lowBytes[row.samples[i]];
            }
            return ZZV_SUCCESS;
        },
        walk);
    return work.finish(r);
}

/* Remaps 12/16-bit gray data within its significant bits and moves HighBit
   to the highest bit the results use. */
int32_t SignificantBitRemap(BitmapHandle *bitmap, uint32_t *table, uint32_t length, int32_t from, int32_t to,
                            bool *negativeMet) {
    const int32_t bits = bitmap->BitsPerPixel;
    zzv::KrnBlock<uint64_t> histogram;
    if (!ZZV_BLOCK_ALLOC(histogram, length)) return ZZV_ERR_NO_MEMORY;
    int32_t r;
    {
        /* The histogram is a nested pass: it reports nothing. */
        zzv::StatusSuspended quiet;
        r = V_IntGetBitmapHistogram(bitmap, histogram.get(), length, 0, 0, 0);
    }
    if (r != ZZV_SUCCESS) return r == ZZV_ERR_NO_MEMORY ? r : ZZV_ERR_PARAMETER;

    uint32_t largest = 0;
    for (uint32_t i = 0; i < length; ++i)
        if (histogram[i] != 0 && table[i] > largest) largest = table[i];
    int32_t topBit = 0;
    for (int32_t bit = 16; bit >= 1; --bit) {
        if (largest & (1u << bit)) {
            topBit = bit;
            break;
        }
    }
    /* Outputs are significant values placed from LowBit up, so their top
       bit counts from LowBit (with LowBit 0 this is the top bit itself). */
    const int32_t highBit = bitmap->LowBit + topBit;
    const int32_t outBits = highBit - bitmap->LowBit + 1;
    if (outBits < 1 || outBits > 16) return ZZV_ERR_PARAMETER;
    if (zzv::lut::ValidateTable(table, 1u << outBits, negativeMet) != ZZV_SUCCESS) return ZZV_ERR_PARAMETER;

    uint32_t inMask = 0, inShift = 0, outMask = 0, outShift = 0;
    if (KrnGetBitRange(bits, bits, bitmap->LowBit, bitmap->HighBit, nullptr, &inMask, &inShift) != ZZV_SUCCESS ||
        KrnGetBitRange(bits, bits, bitmap->LowBit, highBit, nullptr, &outMask, &outShift) != ZZV_SUCCESS)
        return ZZV_ERR_PARAMETER;
    /* The table must cover every significant input value. */
    if (length <= inMask) return ZZV_ERR_PARAMETER;
    const uint32_t sampleBits = bits == 12 ? 0x0FFFu : 0xFFFFu;
    const uint32_t keep = ~((inMask << inShift) | (outMask << outShift)) & sampleBits;
    auto map = [&](uint32_t s) {
        return (((table[(s >> inShift) & inMask] & outMask) << outShift) | (s & keep)) & sampleBits;
    };

    zzv::Work work;
    if ((r = work.open(bitmap, IP_WHOLE_RUNS | IP_NO_GRAY_CONVERT | IP_KEEP_12)) != ZZV_SUCCESS) return r;
    if (!work.scan<uint8_t>()) return ZZV_ERR_NO_MEMORY;
    if ((r = work.progress(from, to)) != ZZV_SUCCESS) return r;
    zzv::WalkOptions walk;
    walk.stored = true;
    r = zzv::EachRow<uint8_t>(
        work,
        [&](zzv::RowSpan<uint8_t> &row) {
            uint8_t *p = row.samples;
            const uint32_t width = static_cast<uint32_t>(row.count);
            if (bits == 16) {
                for (uint32_t x = 0; x < width; ++x) {
                    uint32_t s = map(p[2 * x] | (static_cast<uint32_t>(p[2 * x + 1]) << 8));
                    p[2 * x] = static_cast<uint8_t>(s);
                    p[2 * x + 1] = static_cast<uint8_t>(s >> 8);
                }
            } else {
                for (uint32_t x = 0; x < width; ++x) {
                    uint8_t *q = p + x + x / 2;
                    uint32_t word = q[0] | (static_cast<uint32_t>(q[1]) << 8);
                    if (x & 1) {
                        word = (word & 0x000Fu) | (map(word >> 4) << 4);
                    } else {
                        word = (word & 0xF000u) | map(word & 0x0FFFu);
                    }
                    q[0] = static_cast<uint8_t>(word);
                    q[1] = static_cast<uint8_t>(word >> 8);
                }
            }
            return ZZV_SUCCESS;
        },
        walk);
    if (r == ZZV_SUCCESS) bitmap->HighBit = highBit;
    return work.finish(r);
}

int32_t RemapWorker(BitmapHandle *bitmap, const uint32_t *callerTable, uint32_t length, uint32_t flags, int32_t from,
                    int32_t to, bool advance) {
    if (!callerTable || length == 0 || length > kMaxTableLength) return ZZV_ERR_PARAMETER;
    /* A table whose entries all lie in 0 ... length - 1 is valid as it is
       and read in place; others are validated (negative entries moved up)
       on a copy, as is the significant-bit remap's, which validates again
       against its own length. */
    uint32_t over = 0;
    for (uint32_t i = 0; i < length; ++i) over |= callerTable[i] >= length ? 1u : 0u;
    const bool valid = over == 0 && !(flags & ZZV_REMAP_SIGNIFICANT);
    zzv::KrnBlock<uint32_t> copy;
    if (!valid) {
        if (!ZZV_BLOCK_ALLOC(copy, length)) return ZZV_ERR_NO_MEMORY;
        memcpy(copy.get(), callerTable, static_cast<size_t>(length) * 4u);
    }
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    const bool wasSigned = (bitmap->Flags & ZZV_FLAG_SIGNED) != 0;
    bool negativeMet = false;
    const uint32_t *table = valid ? callerTable : copy.get();
    uint32_t *own = copy.get(); /* the table, where it is ours to change */
    uint32_t full = length;
    zzv::KrnBlock<uint32_t> expanded;

    if (flags & ZZV_REMAP_REDUCED) {
        if (!valid && !(flags & ZZV_REMAP_SIGNIFICANT) &&
            zzv::lut::ValidateTable(own, length, &negativeMet) != ZZV_SUCCESS)
            return ZZV_ERR_PARAMETER;
        if (LutInUse(bitmap) && length == 256u) {
            full = length;
        } else if (bitmap->ColorOrder == ZZV_ORDER_GRAY) {
            const int32_t bits = bitmap->BitsPerPixel;
            /* 64-bit: the fields are the caller's and may be any value. */
            const int64_t high = bitmap->HighBit == -1 ? int64_t{bits} - 1 : bitmap->HighBit;
            const int64_t significant = high - bitmap->LowBit + 1;
            if (bits < 1 || bits > 16 || significant < 1 || significant > bits || (1u << significant) != length)
                return ZZV_ERR_PARAMETER;
            full = 1u << bits;
        }
        /* A table as long as the remap's is its own expansion. */
        if (full != length) {
            if (!ZZV_BLOCK_ALLOC(expanded, full)) return ZZV_ERR_NO_MEMORY;
            const uint32_t repeat = full / length;
            for (uint32_t i = 0; i < length; ++i) {
                const uint32_t value = table[i] * full / length;
                const uint32_t first = static_cast<uint32_t>(static_cast<uint64_t>(i) * full / length);
                for (uint32_t k = 0; k < repeat && first + k < full; ++k) expanded[first + k] = value;
            }
            table = own = expanded.get();
        }
    }

    if (flags & ZZV_REMAP_SIGNIFICANT) {
        if (bitmap->ColorOrder != ZZV_ORDER_GRAY || (bitmap->BitsPerPixel != 12 && bitmap->BitsPerPixel != 16))
            return ZZV_ERR_PARAMETER;
        zzv::NormalizeHighBit(bitmap);
        r = SignificantBitRemap(bitmap, own, full, from, to, &negativeMet);
    } else {
        if (!valid && !(flags & ZZV_REMAP_REDUCED) && zzv::lut::ValidateTable(own, length, &negativeMet) != ZZV_SUCCESS)
            return ZZV_ERR_PARAMETER;
        if (full <= 256u) {
            /* The 8-bit paths index by byte value: the table needs 256 entries. */
            if (full != 256u) return ZZV_ERR_PARAMETER;
            r = RemapBitmapIntensity(bitmap, table, static_cast<int32_t>(flags & ZZV_REMAP_CHANNEL_MASK), from, to,
                                     advance ? 1 : 0);
        } else {
            if (full != GetRemapLength(bitmap)) return ZZV_ERR_PARAMETER;
            const int32_t channel = static_cast<int32_t>(flags & ZZV_REMAP_CHANNEL_MASK);
            if (channel > 3) return ZZV_ERR_PARAMETER;
            r = zzv::lut::Row16Remap(bitmap, table, full, channel, from, to, advance);
        }
    }
    if (r == ZZV_SUCCESS && !wasSigned && negativeMet) bitmap->Flags |= ZZV_FLAG_SIGNED;
    return r;
}

}  // namespace

namespace zzv {
namespace lut {

/* 16-bit working samples through a table of the bitmap's full length. */
int32_t Row16Remap(BitmapHandle *bitmap, const uint32_t *table, uint32_t length, int32_t channel, int32_t from,
                   int32_t to, bool advance) {
    const bool gray = bitmap->ColorOrder == ZZV_ORDER_GRAY;
    if (!gray && bitmap->BitsPerPixel < 48) return ZZV_ERR_PARAMETER;
    if (gray) channel = 0;
    zzv::Work work;
    int32_t r = work.open(bitmap, IP_WHOLE_RUNS);
    if (r != ZZV_SUCCESS) return r;
    if (!work.scan<uint16_t>()) return ZZV_ERR_NO_MEMORY;
    const bool twelve = bitmap->BitsPerPixel == 12;
    const uint32_t component = channel == 0 ? 0u : ChannelIndex(channel, work->WorkingOrder);
    const bool lookup = !twelve && length == 65536u && channel == 0;
    /* The lookup kernel takes 16-bit entries (a 128 KiB table). */
    zzv::KrnBlock<uint16_t> narrow;
    if (lookup) {
        if (!ZZV_BLOCK_ALLOC(narrow, 65536u)) return ZZV_ERR_NO_MEMORY;
        for (uint32_t i = 0; i < 65536u; ++i) narrow[i] = static_cast<uint16_t>(table[i]);
    }
    if ((r = work.progressOverClip(from, to)) != ZZV_SUCCESS) return r;
    auto map = [&](uint16_t v) -> uint16_t {
        if (twelve) return static_cast<uint16_t>(table[v >> 4] << 4);
        return static_cast<uint16_t>(table[v]);
    };
    const zzv::RowKernelTable &k = zzv::RowKernels();
    zzv::WalkOptions walk;
    walk.raw = walk.allRows = walk.inPlace = true;
    walk.report = advance;
    r = zzv::EachRow<uint16_t>(
        work,
        [&](zzv::RowSpan<uint16_t> &row) {
            uint16_t *p = row.samples;
            if (lookup) {
                k.lookup16(p, row.count, narrow.get());
            } else if (channel == 0) {
                for (int32_t i = 0; i < row.count; ++i) p[i] = map(p[i]);
            } else {
                for (int32_t i = static_cast<int32_t>(component); i < row.count; i += 3) p[i] = map(p[i]);
            }
            return ZZV_SUCCESS;
        },
        walk);
    return work.finish(r);
}

int32_t ValidateTable(uint32_t *table, uint32_t length, bool *negativeMet) {
    const int64_t n = length;
    for (uint32_t i = 0; i < length; ++i) {
        int64_t e = static_cast<int32_t>(table[i]);
        if (e < 0) {
            e += n;
            *negativeMet = true;
        }
        if (e < 0 || e >= n) return ZZV_ERR_PARAMETER;
        table[i] = static_cast<uint32_t>(e);
    }
    return ZZV_SUCCESS;
}

}  // namespace lut
}  // namespace zzv

ZZV_API(uint32_t) GetRemapLength(const BitmapHandle *bitmap) {
    if (!bitmap) return 0;
    const int32_t bits = bitmap->BitsPerPixel;
    if (bits >= 48) return 65536u;
    if (bitmap->ColorOrder != ZZV_ORDER_GRAY) return 256u;
    if (bits <= 0 || bits >= 32) return 1u;
    return 1u << bits;
}

ZZV_API(int32_t) AllocRemapTable(const BitmapHandle *bitmap, uint32_t **table, uint32_t *length) {
    if (!table || !length) return ZZV_ERR_PARAMETER;
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    const uint32_t n = GetRemapLength(bitmap);
    uint32_t *t = static_cast<uint32_t *>(ZZV_ALLOC(n, 4));
    if (!t) return ZZV_ERR_NO_MEMORY;
    *table = t;
    *length = n;
    return ZZV_SUCCESS;
}

ZZV_API(void) RemapInterval(int32_t first, int32_t last, int32_t low, int32_t high, uint32_t *table) {
    if (!table || first >= last) return;
    /* Spans and ranges beyond 32 bits have no 32-bit multiply-divide: such a
       call fills nothing. */
    const int64_t n64 = static_cast<int64_t>(last) - first, d64 = static_cast<int64_t>(high) - low;
    if (n64 > INT32_MAX || d64 > INT32_MAX || d64 < INT32_MIN) return;
    /* m = MulDiv(k, d, n), rounded half away from zero, stepped: k |d| +
       n / 2 = q n + r is kept as its quotient and remainder (|d| <= 2^31:
       q stays within 32 bits and no result is out of range; r < 2n). */
    const uint32_t n = static_cast<uint32_t>(n64), ad = static_cast<uint32_t>(d64 < 0 ? -d64 : d64);
    const uint32_t dq = ad / n, dr = ad % n;
    uint32_t q = 0, r = n / 2;
    for (int64_t k = 0; k < n64; ++k, q += dq, r += dr) {
        if (r >= n) {
            r -= n;
            ++q;
        }
        if (first + k < 0) continue;
        int64_t m = d64 < 0 ? -static_cast<int64_t>(q) : q;
        if (m > high) m = high;
        if (m < 0) m = 0;
        table[first + k] = static_cast<uint32_t>(low) + static_cast<uint32_t>(m);
    }
}

ZZV_API(int32_t) RemapBitmapIntensity(BitmapHandle *bitmap, const uint32_t *table, int32_t channel,
                                      int32_t progressFrom, int32_t progressTo, int32_t advance) {
    int32_t r = zzv::CheckBitmap(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (channel < 0 || channel > 3 || !table) return ZZV_ERR_PARAMETER;
    const bool grayOrder = bitmap->ColorOrder == ZZV_ORDER_GRAY;
    /* The channel selects nothing in gray samples. */
    const int32_t rowChannel = grayOrder ? 0 : channel;
    /* Gray-order samples are intensities, not palette indexes, so they are
       remapped in the pixels even at 8 bits and below. */
    if (bitmap->BitsPerPixel <= 8 && bitmap->PixelRemapFlag == 0 && !grayOrder)
        return PaletteRemap(bitmap, table, channel, progressFrom, progressTo);
    if (grayOrder && LutInUse(bitmap)) {
        const uint32_t needed = zzv::LutEntriesNeeded(bitmap);
        r = zzv::CheckLutLengths(bitmap, needed, true);
        if (r != ZZV_SUCCESS) return r;
        if (bitmap->PixelRemapFlag == 0) return LutRemap(bitmap, table, channel, progressFrom, progressTo);
        double centre = 0, width = 0;
        const int32_t linear = V_IntGetLinearVOILUT(bitmap, &centre, &width);
        /* The middle of the entries the analysis read. */
        const double middle = zzv::UsableEntries(bitmap->LUTLength, needed) / 2;
        if (!(linear == 1 && centre >= middle - 20 && centre <= middle + 20)) {
            r = KrnConvertBitmapBits(bitmap, bitmap->BitsPerPixel);
            if (r != ZZV_SUCCESS) return r;
        }
    }
    return Row8Remap(bitmap, table, rowChannel, progressFrom, progressTo, advance != 0);
}

ZZV_API(int32_t) V_IntRemapBitmapIntensity(BitmapHandle *bitmap, const uint32_t *table, uint32_t length, uint32_t flags,
                                           int32_t progressFrom, int32_t progressTo) {
    return RemapWorker(bitmap, table, length, flags, progressFrom, progressTo, true);
}

ZZV_API(int32_t) V_IntRemapBitmapIntensityNoInc(BitmapHandle *bitmap, const uint32_t *table, uint32_t length,
                                                uint32_t flags, int32_t progressFrom, int32_t progressTo) {
    return RemapWorker(bitmap, table, length, flags, progressFrom, progressTo, false);
}
