/* Value-range scan of gray bitmaps (one call or row by row) and the window
   histograms of the rank filters. */
#define ZZV_MODULE "gray_utl"

#include "gray_utl.h"

#include <string.h>

#include <new>

#include "imgproc_walk.h"

/* The scan: its work (context, row and runs buffers) and what it found. */
struct MinMaxScan {
    explicit MinMaxScan(BitmapHandle *b) : bitmap(b) {}
    BitmapHandle *bitmap;
    zzv::Work work;
    int32_t significantBits = 0;
    uint32_t mask = 0, shift = 0;
    int32_t minimum = 65535, maximum = -65535;
    int32_t state = ZZV_SUCCESS; /* 1 running, else the failure or cancel */
};

namespace {

/* Start flag: rows are fed raw, the scan converts nothing. */
constexpr uint32_t kRawRows = 0x1000u;

/* Both reports of an empty scan: -144 when the callback accepted them. */
int32_t ReportNothingScanned() {
    int32_t r = V_NoProcessingNeeded();
    return r == ZZV_SUCCESS ? ZZV_ERR_NO_PIXEL_DATA : r;
}

/* A failure after the handle exists: end the work, remember the failure,
   hand it back. */
int32_t FailScan(MinMaxScan *h, int32_t result) {
    h->work.close(result);
    h->state = result;
    return result;
}

void Destroy(MinMaxScan *h) {
    h->~MinMaxScan();
    ZZV_FREE(h);
}

inline int32_t SignedValue16(uint32_t v, uint32_t mask) {
    uint32_t top = (mask + 1) >> 1;
    if (v & top) v |= ~mask;
    return static_cast<int16_t>(v & 0xFFFFu);
}

inline int32_t SignedValue8(uint32_t v, uint32_t mask) {
    uint32_t top = (mask + 1) >> 1;
    if (v & top) v |= ~mask;
    /* Read as a signed byte, so the minimum of -1 and 1 is -1 and the signed
       conversions receive a range in signed units. */
    return static_cast<int8_t>(v & 0xFFu);
}

/* Smallest and largest value of the samples first ... end - 1. */
template <class Sample, class Value>
void ScanRun(uint32_t first, uint32_t end, Sample sample, Value value, int32_t &lo, int32_t &hi) {
    int32_t l = lo, h = hi;
    for (uint32_t x = first; x < end; ++x) {
        const int32_t v = value(sample(x));
        l = v < l ? v : l;
        h = v > h ? v : h;
    }
    lo = l;
    hi = h;
}

}  // namespace

ZZV_API(int32_t) V_IntStartGetMinMaxVal(MinMaxScan **handle, BitmapHandle *bitmap, uint32_t flags) {
    if (!handle) return ZZV_ERR_PARAMETER;
    /* (HighBit -1 is replaced by the context's Init once it accepts the bitmap.) */
    int32_t r = zzv::CheckBitmap(bitmap, (flags & IP_ACCEPT_NO_PIXELS) ? zzv::kSkipPixels : zzv::kPixelsLast);
    if (r != ZZV_SUCCESS) return r;
    const int32_t bits = bitmap->BitsPerPixel;
    if (bitmap->ColorOrder != ZZV_ORDER_GRAY) {
        if (bits != 8 || !KrnIsGrayBitmap(bitmap)) return ZZV_ERR_PARAMETER;
    } else if (bits != 8 && bits != 12 && bits != 16) {
        /* Sample layouts the scan reads: bytes, packed 12-bit pairs, words. */
        return ZZV_ERR_PARAMETER;
    }

    void *block = ZZV_ALLOC(1, sizeof(MinMaxScan));
    if (!block) return ZZV_ERR_NO_MEMORY;
    MinMaxScan *h = new (block) MinMaxScan(bitmap);
    *handle = h;

    r = h->work.open(bitmap, flags | IP_NO_GRAY_CONVERT);
    if (r == ZZV_NOTHING_TO_PROCESS) return FailScan(h, ReportNothingScanned());
    if (r != ZZV_SUCCESS) return FailScan(h, r);
    if (flags & kRawRows) h->work->ConvertRows = 0;
    if (!h->work.scan<uint8_t>()) return FailScan(h, ZZV_ERR_NO_MEMORY);
    if ((r = h->work.progressOverClip(0, 100)) != ZZV_SUCCESS) return FailScan(h, r);
    if (!h->work.runs()) return FailScan(h, ZZV_ERR_NO_MEMORY);

    r = KrnGetBitRange(bits, bits, bitmap->LowBit, bitmap->HighBit, &h->significantBits, &h->mask, &h->shift);
    if (r != ZZV_SUCCESS) return FailScan(h, ZZV_ERR_PARAMETER);
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) V_IntProcessGetMinMaxVal(MinMaxScan *h, void *row, const uint32_t *runs, uint32_t count) {
    if (!h) return ZZV_ERR_PARAMETER;
    if (h->state != ZZV_SUCCESS || !h->work.context()) return h->state != ZZV_SUCCESS ? h->state : ZZV_ERR_PARAMETER;
    if (!row || (count > 0 && !runs)) return ZZV_ERR_PARAMETER;
    ImageProcessContext *ctx = h->work.context();
    BitmapHandle *bitmap = h->bitmap;

    /* Rows from V_ImageProcessGet are already in working format; only a row
       still in a different stored format is converted here. */
    if (ctx->ConvertRows && ctx->SourceBits != ctx->WorkingBits && ctx->SourceBits != 0) {
        KrnConvertBuffer(row, ctx->ClipWidth, ctx->SourceBits, ctx->WorkingBits, bitmap->ColorOrder, ctx->WorkingOrder,
                         ctx->UsesTempBitmap ? ctx->PaletteCopy : nullptr, nullptr, ctx->GetMode, bitmap->LowBit,
                         bitmap->HighBit);
    }

    const uint8_t *bytes = static_cast<const uint8_t *>(row);
    const bool isSigned = (bitmap->Flags & ZZV_FLAG_SIGNED) != 0;
    const uint32_t mask = h->mask;
    const uint32_t shift = h->shift;
    const int32_t bits = bitmap->BitsPerPixel;
    /* The layout of the row: raw stored samples, or the working format. */
    enum { kBytes, kPacked12, kWords, kHighBytes } layout;
    if (bits == 8) {
        layout = (ctx->ConvertRows && ctx->WorkingBits == 16) ? kHighBytes : kBytes;
    } else if (bits == 12 && !ctx->ConvertRows) {
        layout = kPacked12;
    } else {
        layout = kWords;
    }
    const uint32_t width = static_cast<uint32_t>(ctx->ClipWidth > 0 ? ctx->ClipWidth : 0);
    int32_t lo = h->minimum;
    int32_t hi = h->maximum;
    /* One loop per layout and signedness, so the inner loops carry no
       branches on them. */
    auto scanRuns = [&](auto sample, auto value) {
        for (uint32_t k = 0; k + 1 < count; k += 2) {
            const uint32_t end = runs[k + 1] < width ? runs[k + 1] : width;
            ScanRun(runs[k], end, sample, value, lo, hi);
        }
    };
    auto withValue = [&](auto sample) {
        if (!isSigned) {
            scanRuns(sample, [=](uint32_t s) { return static_cast<int32_t>((s >> shift) & mask); });
        } else if (bits == 8) {
            scanRuns(sample, [=](uint32_t s) { return SignedValue8((s >> shift) & mask, mask); });
        } else {
            scanRuns(sample, [=](uint32_t s) { return SignedValue16((s >> shift) & mask, mask); });
        }
    };
    switch (layout) {
    case kBytes: withValue([=](uint32_t x) -> uint32_t { return bytes[x]; }); break;
    case kHighBytes: withValue([=](uint32_t x) -> uint32_t { return bytes[2 * x + 1]; }); break;
    case kPacked12:
        withValue([=](uint32_t x) -> uint32_t {
            const uint8_t *p = bytes + x + x / 2;
            uint32_t word = p[0] | (static_cast<uint32_t>(p[1]) << 8);
            return (x & 1) ? (word >> 4) : (word & 0x0FFFu);
        });
        break;
    default:
        withValue(
            [=](uint32_t x) -> uint32_t { return bytes[2 * x] | (static_cast<uint32_t>(bytes[2 * x + 1]) << 8); });
        break;
    }
    h->minimum = lo;
    h->maximum = hi;

    int32_t r = V_ImageProcessUpdateStatus(ctx);
    if (r == ZZV_SUCCESS) {
        KrnNotifyBitmapChanged(bitmap);
        return ZZV_SUCCESS;
    }
    /* Any other callback result cancels, 2 included: it is returned as it
       is and the callback hears nothing more. */
    return FailScan(h, r);
}

ZZV_API(int32_t) V_IntStopGetMinMaxVal(MinMaxScan *h, int32_t *minimum, int32_t *maximum) {
    if (!h) return ZZV_ERR_PARAMETER;
    /* The empty scan was reported by Start; a state other than 1 is what a
       failure or a cancel left. */
    const int32_t result = h->work.finish(h->state);
    if (minimum) *minimum = h->minimum;
    if (maximum) *maximum = h->maximum;
    Destroy(h);
    return result;
}

ZZV_API(int32_t) V_IntGetMinMaxVal(BitmapHandle *bitmap, int32_t *minimum, int32_t *maximum) {
    MinMaxScan *h = nullptr;
    int32_t r = V_IntStartGetMinMaxVal(&h, bitmap, 0);
    if (r == ZZV_SUCCESS) {
        r = zzv::EachRowRead<uint8_t>(
            h->work,
            [h](zzv::RowSpan<uint8_t> &row) {
                return V_IntProcessGetMinMaxVal(h, row.samples, row.runs, row.runCount);
            },
            true);
        if (r == ZZV_SUCCESS) return V_IntStopGetMinMaxVal(h, minimum, maximum);
    }
    if (h) Destroy(h);
    return r;
}

namespace {

/* Byte offset of window position p, the edge pixels repeated. */
inline int32_t EdgeClamp(int32_t p, int32_t first, int32_t last) {
    if (p <= first) return first;
    if (p > last) return last;
    return p;
}

}  // namespace

ZZV_API(void) GetHistogram8(const uint8_t *const *rows, int32_t x, uint32_t *histogram, int32_t before, int32_t after,
                            int32_t rowCount, int32_t ignored, int32_t width, int32_t channel, int32_t step) {
    (void)ignored;
    if (!histogram) return;
    memset(histogram, 0, 256 * sizeof(uint32_t));
    if (!rows || rowCount <= 0 || width <= 0 || step <= 0 || channel < 0) return;
    const int32_t last = (width - 1) * step + channel;
    const int64_t begin = static_cast<int64_t>(x) - static_cast<int64_t>(before) * step;
    const int64_t end = static_cast<int64_t>(x) + static_cast<int64_t>(after) * step;
    for (int32_t r = 0; r < rowCount; ++r) {
        const uint8_t *row = rows[r];
        if (!row) continue;
        for (int64_t p = begin; p < end; p += step) {
            int32_t q = p <= channel ? channel : (p > last ? last : static_cast<int32_t>(p));
            histogram[row[q]] += 1;
        }
    }
}

ZZV_API(void) GetHistoGray16(const uint8_t *const *rows, int32_t x, uint32_t *const *tables, int32_t before,
                             int32_t after, int32_t rowCount, int32_t ignored, int32_t width, int32_t channel,
                             int32_t components) {
    (void)ignored;
    if (!tables) return;
    for (int32_t h = 0; h < 256; ++h)
        if (!tables[h]) return;
    for (int32_t h = 0; h < 256; ++h) memset(tables[h], 0, 257 * sizeof(uint32_t));
    if (!rows || rowCount <= 0 || width <= 0 || channel < 0) return;
    const int32_t step = components == 3 ? 6 : 2;
    const int32_t first = 2 * channel;
    const int32_t last = (width - 1) * step + first;
    const int64_t begin = static_cast<int64_t>(x) - static_cast<int64_t>(before) * step;
    const int64_t end = static_cast<int64_t>(x) + static_cast<int64_t>(after) * step;
    for (int32_t r = 0; r < rowCount; ++r) {
        const uint8_t *row = rows[r];
        if (!row) continue;
        for (int64_t p = begin; p < end; p += step) {
            int32_t q = p <= 0 ? first : EdgeClamp(static_cast<int32_t>(p), first, last);
            uint32_t lowByte = row[q];
            uint32_t highByte = row[q + 1];
            tables[highByte][lowByte] += 1;
            tables[highByte][256] += 1;
        }
    }
}
