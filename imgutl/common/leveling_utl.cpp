/* Colour levels: input range, output range and gamma per channel and a
   master mapping, given or found from the histograms. */
#define ZZV_MODULE "leveling_utl"
#include "zzv_internal.h"

#include <math.h>
#include <string.h>

#include <initializer_list>

#include "convertunsignedtosigned_utl.h"
#include "imgproc_walk.h"
#include "point_table.h"
#include "row_kernels.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"

namespace {

using zzv::KrnBlock;
using zzv::point::Clamp;
using zzv::point::Trunc;

constexpr uint32_t kAllRecords = ZZV_LEVEL_MASTER | ZZV_LEVEL_RED | ZZV_LEVEL_GREEN | ZZV_LEVEL_BLUE;

bool LevelsGray(const BitmapHandle *b) { return KrnIsGrayBitmap(b) != 0 || b->LUT != nullptr; }
bool Palette(const BitmapHandle *b) { return b->BitsPerPixel <= 8 && b->ColorOrder != ZZV_ORDER_GRAY; }
/* BitsPerPixel - 1 without wrapping for any caller's depth. */
int32_t High(const BitmapHandle *b) {
    return b->HighBit == -1 ? (b->BitsPerPixel > 0 ? b->BitsPerPixel - 1 : -1) : b->HighBit;
}

/* Where the levels' values sit in a working sample: the field
   (v >> shift) & N, N the largest value. */
struct Field {
    int64_t top;
    uint32_t shift;
};

Field FieldOf(const BitmapHandle *b) {
    const int32_t bits = b->BitsPerPixel;
    const bool gray = b->ColorOrder == ZZV_ORDER_GRAY;
    /* 12-bit samples arrive as v << 4. */
    if (bits == 12) return {4095, 4};
    if (bits == 48 || bits == 64 || (bits == 16 && gray && !b->LUT)) return {65535, 0};
    if (bits == 16 && gray) {
        const int64_t width = static_cast<int64_t>(High(b)) - b->LowBit + 1;
        if (width < 1 || width > 16 || b->LowBit < 0) return {0, 0};
        return {(int64_t{1} << width) - 1, static_cast<uint32_t>(b->LowBit)};
    }
    return {255, 0};
}

LevelRecord DefaultRecord(int64_t top) {
    return LevelRecord{0, static_cast<int32_t>(top), 0, static_cast<int32_t>(top), 100};
}

/* Values through a record, within 0 ... top. The record's terms are
   converted and divided once: every term is a whole number below 2^53,
   so its double and the double of each difference are exact, and each
   value takes the same operations in the same order. */
class LevelMap {
public:
    LevelMap(const LevelRecord &r, int64_t top)
        : r_(r),
          top_(top),
          lo_(r.OutputLow < r.OutputHigh ? r.OutputLow : r.OutputHigh),
          hi_(r.OutputLow < r.OutputHigh ? r.OutputHigh : r.OutputLow),
          inLow_(r.InputLow),
          /* An empty input range sends every value to an end: no quotient. */
          scale_(r.InputHigh > r.InputLow ? 1.0 / (static_cast<double>(r.InputHigh) - r.InputLow) : 0.0),
          span_(static_cast<double>(hi_ - lo_)),
          low_(static_cast<double>(lo_)),
          topD_(static_cast<double>(top)),
          k_(r.Gamma > 0 ? 100.0 / r.Gamma : 1.0) {}

    /* m[i] through the record for i < n, each within 0 ... top (a field
       of at most 16 bits); the power curve from the kernel. */
    void apply(int32_t *m, int32_t n) const {
        for (int32_t i = 0; i < n; ++i) {
            int64_t v = m[i];
            if (v <= r_.InputLow)
                v = lo_;
            else if (v >= r_.InputHigh)
                v = hi_;
            else
                v = Trunc((Exact(v) - inLow_) * scale_ * span_ + low_ + 0.5);
            if (r_.OutputLow >= r_.OutputHigh) v = static_cast<int64_t>(r_.OutputLow) + r_.OutputHigh - v;
            m[i] = static_cast<int32_t>(Clamp(v, 0, top_));
        }
        if (r_.Gamma == 100 || top_ <= 0) return;
        zzv::RowKernels().powScaled(m, n, k_, topD_, m);
        for (int32_t i = 0; i < n; ++i) m[i] = static_cast<int32_t>(Clamp(m[i], 0, top_));
    }

private:
    /* A value of the table's range through the 32-bit conversion (one
       instruction on i386; the 64-bit one goes through the x87 unit). */
    static double Exact(int64_t v) {
        return v >= INT32_MIN && v <= INT32_MAX ? static_cast<double>(static_cast<int32_t>(v)) : static_cast<double>(v);
    }
    LevelRecord r_;
    int64_t top_, lo_, hi_;
    double inLow_, scale_, span_, low_, topD_, k_;
};

/* The entries of a 16-bit gray bitmap's table that are levelled when it
   carries a linear VOI lookup table: the displayed window (centre moved 0.5
   away from zero), its top within the lookup table and the field. False:
   no such table, the whole field is levelled. Signed data is levelled on
   its offset form over the whole field. */
bool LevelWindow(BitmapHandle *b, int64_t top, int64_t *lo, int64_t *hi) {
    if (b->BitsPerPixel != 16 || b->ColorOrder != ZZV_ORDER_GRAY || !b->LUT || (b->Flags & ZZV_FLAG_SIGNED))
        return false;
    double centre = 0, width = 0;
    if (V_IntGetLinearVOILUT(b, &centre, &width) != ZZV_SUCCESS) return false;
    const double c = centre < 0 ? centre - 0.5 : centre + 0.5;
    const int64_t last = b->LUTLength - 1 < top ? b->LUTLength - 1 : top;
    *lo = Clamp(Trunc(c - width / 2), 0, last);
    *hi = Clamp(Trunc(c + width / 2 + 0.5), 0, last);
    return true;
}

/* Reports from and to (a step that has no rows). */
int32_t ReportBoth(int32_t from, int32_t to) {
    void *user = nullptr;
    StatusCallback cb = KrnGetStatusCallback(&user);
    if (!cb) return ZZV_SUCCESS;
    const int32_t r = cb(from, user);
    return r == ZZV_SUCCESS && to != from ? cb(to, user) : r;
}

/* The levels worker on unsigned data. */
int32_t ApplyLevels(BitmapHandle *b, const LevelSet &set, uint32_t flags, int32_t from, int32_t to) {
    const bool gray = LevelsGray(b);
    if (gray) flags &= ZZV_LEVEL_MASTER;
    if ((flags & kAllRecords) == 0) return V_NoProcessingNeeded();
    const LevelRecord *channel[3] = {(flags & ZZV_LEVEL_BLUE) ? &set.Blue : nullptr,
                                     (flags & ZZV_LEVEL_GREEN) ? &set.Green : nullptr,
                                     (flags & ZZV_LEVEL_RED) ? &set.Red : nullptr};
    const LevelRecord *master = (flags & ZZV_LEVEL_MASTER) ? &set.Master : nullptr;
    for (const LevelRecord *r : {channel[0], channel[1], channel[2], master})
        if (r && r->Gamma <= 0) return ZZV_ERR_PARAMETER;
    const Field field = FieldOf(b);
    if (field.top <= 0) return ZZV_ERR_PARAMETER;
    const uint32_t size = static_cast<uint32_t>(field.top) + 1;
    const int32_t tableCount = gray ? 1 : 3;
    KrnBlock<uint16_t> store;
    if (!ZZV_BLOCK_ALLOC(store, static_cast<uint64_t>(size) * tableCount)) return ZZV_ERR_NO_MEMORY;
    const uint16_t *tables[3];
    int64_t windowLow = 0, windowHigh = field.top;
    const bool window = gray && LevelWindow(b, field.top, &windowLow, &windowHigh);
    const LevelMap masterMap(master ? *master : DefaultRecord(field.top), field.top);
    for (int32_t c = 0; c < tableCount; ++c) {
        uint16_t *t = store.get() + static_cast<size_t>(c) * size;
        const LevelMap channelMap(channel[c] ? *channel[c] : DefaultRecord(field.top), field.top);
        /* The window's entries (all of them without a window) in chunks. */
        for (uint32_t v = 0; v < size; ++v) t[v] = static_cast<uint16_t>(v);
        const int64_t first = window ? windowLow : 0, last = window ? windowHigh : field.top;
        int32_t m[256];
        for (int64_t at = first; at <= last; at += 256) {
            const int32_t n = static_cast<int32_t>(last - at + 1 < 256 ? last - at + 1 : 256);
            for (int32_t j = 0; j < n; ++j) m[j] = static_cast<int32_t>(at + j);
            if (channel[c]) channelMap.apply(m, n);
            if (master) masterMap.apply(m, n);
            for (int32_t j = 0; j < n; ++j) t[at + j] = static_cast<uint16_t>(m[j]);
        }
        tables[c] = t;
    }
    for (int32_t c = tableCount; c < 3; ++c) tables[c] = tables[0];

    /* Palette indexes: the palette changes. Gray-order samples are
       intensities and change in the pixels. */
    if (Palette(b)) {
        int32_t r = zzv::EditPalette(b, [&](RGBQUAD *e, int32_t n) {
            for (int32_t i = 0; i < n; ++i) {
                e[i].rgbBlue = static_cast<uint8_t>(tables[0][e[i].rgbBlue]);
                e[i].rgbGreen = static_cast<uint8_t>(tables[1][e[i].rgbGreen]);
                e[i].rgbRed = static_cast<uint8_t>(tables[2][e[i].rgbRed]);
            }
        });
        if (r != ZZV_SUCCESS) return r;
        KrnNotifyBitmapChanged(b);
        return ReportBoth(from, to);
    }
    const bool gray8 = b->BitsPerPixel <= 8 && b->ColorOrder == ZZV_ORDER_GRAY;
    zzv::Work work;
    int32_t r = work.open(b, IP_WHOLE_RUNS | (gray8 ? IP_FORCE_GRAY8 : 0u));
    if (r == ZZV_NOTHING_TO_PROCESS) return V_NoProcessingNeeded();
    if (r != ZZV_SUCCESS) return r;
    if ((r = work.progress(from, to)) != ZZV_SUCCESS) return work.finish(r);
    const int32_t n = work.components();
    if (n != 1 && n != 3) return work.finish(ZZV_ERR_FORMAT);
    const uint32_t mask = static_cast<uint32_t>(field.top);
    /* Stored rows are worked as they are where the frame would not change
       them. */
    zzv::WalkOptions walk;
    walk.raw = true;
    /* One table over whole samples (every component alike, no bits kept
       beside the field): the shared lookup kernels. */
    bool single = true;
    for (int32_t c = 1; c < tableCount; ++c)
        single = single && memcmp(tables[c], tables[0], static_cast<size_t>(size) * sizeof(uint16_t)) == 0;
    const zzv::RowKernelTable &k = zzv::RowKernels();
    if (single && field.top == 255 && work.bitsPerComponent() != 16) {
        uint8_t bytes[256];
        for (uint32_t v = 0; v < 256; ++v) bytes[v] = static_cast<uint8_t>(tables[0][v]);
        walk.inPlace = true;
        r = zzv::EachRow<uint8_t>(
            work,
            [&](zzv::RowSpan<uint8_t> &row) {
                k.lookup8(row.samples, row.count, bytes);
                return ZZV_SUCCESS;
            },
            walk);
        return work.finish(r);
    }
    if (single && field.top == 65535 && field.shift == 0 && work.bitsPerComponent() == 16) {
        walk.inPlace = true;
        r = zzv::EachRow<uint16_t>(
            work,
            [&](zzv::RowSpan<uint16_t> &row) {
                k.lookup16(row.samples, row.count, tables[0]);
                return ZZV_SUCCESS;
            },
            walk);
        return work.finish(r);
    }
    if (work.bitsPerComponent() == 16)
        r = zzv::EachRow<uint16_t>(
            work,
            [&](zzv::RowSpan<uint16_t> &row) {
                zzv::MapRow(row, n, tables, field.shift, mask);
                return ZZV_SUCCESS;
            },
            walk);
    else if (field.top == 255)
        r = zzv::EachRow<uint8_t>(
            work,
            [&](zzv::RowSpan<uint8_t> &row) {
                zzv::MapRow(row, n, tables, 0, 0xFFu);
                return ZZV_SUCCESS;
            },
            walk);
    else
        r = ZZV_ERR_FORMAT;
    return work.finish(r);
}

/* Input range of a histogram clipping `black` counts at the bottom and
   `white` at the top, in sample units (bins << scale), at least 16 wide
   within 0 ... top. */
void FindRange(const uint64_t *h, uint32_t count, uint64_t black, uint64_t white, uint32_t scale, int64_t top,
               LevelRecord *out) {
    int64_t low = count - 1, high = 0;
    uint64_t sum = 0;
    for (uint32_t v = 0; v < count; ++v)
        if ((sum += h[v]) > black) {
            low = v;
            break;
        }
    sum = 0;
    for (int64_t v = count - 1; v >= 0; --v)
        if ((sum += h[v]) > white) {
            high = v;
            break;
        }
    low <<= scale;
    high <<= scale;
    if (high < low) low = high = (low + high) / 2;
    if (high - low < 16) {
        const int64_t missing = 16 - (high - low);
        const int64_t below = (missing + 1) / 2;
        low -= below;
        high += missing - below;
        if (low < 0) {
            high -= low;
            low = 0;
        }
        if (high > top) {
            low = low - (high - top) < 0 ? 0 : low - (high - top);
            high = top;
        }
    }
    if (high > 65535) high = 65535;
    *out = DefaultRecord(top);
    out->InputLow = static_cast<int32_t>(low);
    out->InputHigh = static_cast<int32_t>(high);
}

int32_t AutoLevels(BitmapHandle *b, LevelSet *levels, uint32_t blackClip, uint32_t whiteClip, uint32_t mode,
                   int32_t from, int32_t to, bool convert12) {
    if (!b || !(b->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if (b->StructSize != ZZV_BITMAP_SIZE && b->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (b->ColorOrder == ZZV_ORDER_GRAY && b->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (levels && levels->StructSize != ZZV_LEVEL_SET_SIZE) return ZZV_ERR_STRUCT_SIZE;
    const bool apply = !(mode & ZZV_AUTO_LEVEL_COMPUTE_ONLY);
    const uint32_t kind = mode & 3u;
    if ((!apply && !levels) || kind == 0) return ZZV_ERR_PARAMETER;
    /* Ranges of signed samples would be read as unsigned ones. */
    if (b->Flags & ZZV_FLAG_SIGNED) return ZZV_ERR_SIGNED;
    if (blackClip > 10000 || whiteClip > 10000) return ZZV_ERR_PARAMETER;
    zzv::NormalizeHighBit(b);
    const bool gray = LevelsGray(b);

    /* A 13-bit field is levelled as 12-bit data, converted only once the
       levels are to be applied (compute-only calls change nothing). */
    if (convert12 && apply && (blackClip || whiteClip) && b->HighBit == 12 && b->BitsPerPixel == 16 &&
        b->ColorOrder == ZZV_ORDER_GRAY) {
        const int32_t r = KrnConvertBitmapBits(b, 12);
        if (r != ZZV_SUCCESS) return r;
    }
    Field field = FieldOf(b);
    if (field.top <= 0) return ZZV_ERR_PARAMETER;
    LevelSet set;
    set.StructSize = ZZV_LEVEL_SET_SIZE;
    set.Master = set.Red = set.Green = set.Blue = DefaultRecord(field.top);
    if (blackClip == 0 && whiteClip == 0) {
        if (levels) *levels = set;
        return V_NoProcessingNeeded();
    }

    uint32_t count = 256, scale = 0;
    const int32_t bits = b->BitsPerPixel;
    if (bits == 48 || bits == 64) {
        count = 65536;
    } else if ((bits == 12 || bits == 16) && b->ColorOrder == ZZV_ORDER_GRAY) {
        const int64_t width = static_cast<int64_t>(High(b)) - b->LowBit + 1;
        if (width < 1 || width > 16 || b->LowBit < 0) return ZZV_ERR_PARAMETER;
        count = 1u << width;
        /* Significant values back to sample values (the field's bins of a
           lookup-table bitmap are its values already). */
        if (!(bits == 16 && b->LUT)) scale = static_cast<uint32_t>(b->LowBit);
    }
    KrnBlock<uint64_t> histogram, sum;
    if (!ZZV_BLOCK_ALLOC(histogram, count) || !ZZV_BLOCK_ALLOC_ZEROED(sum, count)) return ZZV_ERR_NO_MEMORY;

    /* Histograms: channel 0 luminance, 1 red, 2 green, 3 blue. */
    int32_t channels[3] = {0, 0, 0};
    int32_t taken = 1;
    if (!gray && kind == ZZV_AUTO_LEVEL_CHANNELS) {
        channels[0] = 3, channels[1] = 2, channels[2] = 1;
        taken = 3;
    } else if (!gray && kind == ZZV_AUTO_LEVEL_COMBINED) {
        channels[0] = 1, channels[1] = 2, channels[2] = 3;
        taken = 3;
    }
    const int32_t span = apply ? (to - from) * 40 / 100 : to - from;
    LevelRecord *perChannel[3] = {&set.Blue, &set.Green, &set.Red};
    {
        /* Palette indexes count over the whole bitmap, since the palette
           changes for every pixel. */
        zzv::RegionSaved region;
        if (Palette(b)) {
            const int32_t r = region.save(b);
            if (r != ZZV_SUCCESS) return r;
        }
        for (int32_t i = 0; i < taken; ++i) {
            const int32_t a = from + span * i / taken, z = from + span * (i + 1) / taken;
            int32_t r = V_IntGetBitmapHistogram(b, histogram.get(), count, static_cast<uint32_t>(channels[i]), a, z);
            if (r != ZZV_SUCCESS) return r;
            if (!gray && kind == ZZV_AUTO_LEVEL_CHANNELS) {
                /* The thresholds count the pixels the histogram counted. */
                uint64_t total = 0;
                for (uint32_t v = 0; v < count; ++v) total += histogram[v];
                FindRange(histogram.get(), count, (total * blackClip + 5000) / 10000,
                          (total * whiteClip + 5000) / 10000, scale, field.top, perChannel[i]);
            } else {
                for (uint32_t v = 0; v < count; ++v) sum[v] += histogram[v];
            }
        }
    }
    if (gray || kind != ZZV_AUTO_LEVEL_CHANNELS) {
        uint64_t total = 0;
        for (uint32_t v = 0; v < count; ++v) total += sum[v];
        FindRange(sum.get(), count, (total * blackClip + 5000) / 10000, (total * whiteClip + 5000) / 10000, scale,
                  field.top, &set.Master);
        if (gray) set.Red = set.Green = set.Blue = set.Master;
    }
    if (levels) *levels = set;
    if (!apply) return ZZV_SUCCESS;
    return ApplyLevels(b, set, kAllRecords, from + span, to);
}

}  // namespace

ZZV_API(int32_t) V_IntColorLevelBitmap(BitmapHandle *bitmap, const LevelSet *levels, uint32_t flags) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (bitmap->StructSize != ZZV_BITMAP_SIZE && bitmap->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    if (bitmap->ColorOrder == ZZV_ORDER_GRAY && bitmap->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    if (!levels) return ZZV_ERR_NULL_POINTER;
    if (levels->StructSize != ZZV_LEVEL_SET_SIZE) return ZZV_ERR_STRUCT_SIZE;
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) return ZZV_ERR_INVALID_BITMAP;
    if ((flags & kAllRecords) == 0) return ZZV_ERR_PARAMETER;
    const LevelSet set = *levels;
    /* Signed gray data is levelled on its unsigned (offset) form. */
    return zzv::WithUnsignedData(bitmap, [&] { return ApplyLevels(bitmap, set, flags, 0, 100); });
}

ZZV_API(int32_t) V_IntAutoColorLevelBitmap(BitmapHandle *bitmap, LevelSet *levels, uint32_t blackClip,
                                           uint32_t whiteClip, uint32_t mode) {
    return AutoLevels(bitmap, levels, blackClip, whiteClip, mode, 0, 100, true);
}

ZZV_API(int32_t) AutoColorLevelBitmap(BitmapHandle *bitmap, LevelSet *levels, uint32_t blackClip, uint32_t whiteClip,
                                      uint32_t mode, int32_t progressFrom, int32_t progressTo) {
    return AutoLevels(bitmap, levels, blackClip, whiteClip, mode, progressFrom, progressTo, false);
}
