/* Bitmap data shift: a range of significant bits of every gray sample,
   moved to another bit position, in a new 8-, 12- or 16-bit gray bitmap. */
#define ZZV_MODULE "shift_utl"
#include "zzv_internal.h"

#include "convertunsignedtosigned_utl.h"
#include "imgproc_walk.h"
#include "zuzivozod/intensity.h"
#include "zuzivozod/points.h"

namespace {

using zzv::KrnBlock;

/* One sample of a packed 12-bit row: index 2k is the low 12 bits of the
   word at byte 3k, 2k + 1 the high 12 bits of the word at byte 3k + 1. */
uint32_t Get12(const uint8_t *row, int32_t i) {
    const uint8_t *p = row + (i >> 1) * 3;
    return (i & 1) ? ((p[1] >> 4) | (p[2] << 4)) : (p[0] | ((p[1] & 0x0F) << 8));
}

struct ShiftBits {
    int32_t low, high, destinationLow, destinationBits;
};

/* The destination is freed on every failure after it was created. */
class CreatedBitmap {
public:
    explicit CreatedBitmap(BitmapHandle *b) : b_(b) {}
    CreatedBitmap(const CreatedBitmap &) = delete;
    CreatedBitmap &operator=(const CreatedBitmap &) = delete;
    ~CreatedBitmap() {
        if (b_ && (b_->Flags & ZZV_FLAG_ALLOCATED)) KrnFreeBitmap(b_);
    }
    void keep() { b_ = nullptr; }

private:
    BitmapHandle *b_;
};

/* The shift on an unsigned source. */
int32_t Shift(BitmapHandle *dst, BitmapHandle *src, const ShiftBits &s) {
    const int32_t srcBits = src->BitsPerPixel;
    const int32_t dstBits = s.destinationBits;
    /* 8-bit samples are read as bytes, not as 16-bit words. */
    zzv::Work source;
    int32_t r =
        source.open(src, IP_KEEP_12 | IP_NO_GRAY_CONVERT | IP_WHOLE_RUNS | (srcBits == 8 ? IP_FORCE_GRAY8 : 0u));
    if (r != ZZV_SUCCESS) return r == ZZV_NOTHING_TO_PROCESS ? ZZV_ERR_FORMAT : r;
    const int32_t working = source->WorkingBits;
    if (!((working == 0 && srcBits == 8) || (working == 12 && srcBits == 12) || (working == 16 && srcBits == 16)))
        return source.close(ZZV_ERR_FORMAT);
    uint8_t *in = source.scan<uint8_t>();
    uint32_t *runs = source.runs();
    if (!in || !runs) return source.close(ZZV_ERR_NO_MEMORY);

    /* Palette entries, at most 256 and as many as the source has; they are
       given to the new bitmap after it is made. */
    RGBQUAD palette[256];
    const int32_t colours = src->Palette ? (src->ColorCount < 0     ? 0
                                            : src->ColorCount > 256 ? 256
                                                                    : src->ColorCount)
                                         : 0;
    if (colours > 0 && (r = KrnGetBitmapColors(src, 0, colours, palette)) != ZZV_SUCCESS) return source.close(r);

    dst->Flags &= ~ZZV_FLAG_ALLOCATED;
    r = KrnCreateBitmap(dst, src->StructSize, 0x201, src->Width, src->Height, dstBits, ZZV_ORDER_GRAY, nullptr,
                        src->Orientation, 0, nullptr);
    if (r != ZZV_SUCCESS) {
        dst->Flags &= ~ZZV_FLAG_ALLOCATED;
        return source.close(r);
    }
    CreatedBitmap created(dst);
    if (colours > 0 && dstBits == 8 && (r = KrnPutBitmapColors(dst, 0, colours, palette)) != ZZV_SUCCESS)
        return source.close(r);

    zzv::Work target;
    r = target.open(dst, IP_WHOLE_RUNS | (dstBits == 8 ? IP_FORCE_GRAY8 : 0u));
    if (r != ZZV_SUCCESS) return source.close(r);
    if ((r = target.progressOverClip(0, 100)) != ZZV_SUCCESS) return source.close(target.close(r));

    const int32_t range = s.high - s.low + 1;
    const uint32_t dstMask = dstBits == 16 ? 0xFFFFu : (1u << dstBits) - 1;
    const uint32_t fieldMask = (range >= 32 ? 0xFFFFFFFFu : (1u << range) - 1) & dstMask;
    const uint32_t width = static_cast<uint32_t>(src->Width);
    /* Full scale as a 16-bit word: 8 bits v << 8, 12 bits v << 4. Written
       to an 8-bit destination as its high byte, to a 12-bit one as its top
       12 bits. */
    const uint32_t scaleUp = srcBits == 8 ? 8u : srcBits == 12 ? 4u : 0u;
    zzv::WalkOptions walk;
    walk.raw = true;
    walk.allRows = true;
    auto row = [&](auto &out) -> int32_t {
        uint32_t count = 0;
        const int32_t g = source.get(in, out.y, runs, &count);
        if (g != ZZV_SUCCESS) return g;
        auto sample = [&](uint32_t x) -> uint32_t {
            if (srcBits == 12) return Get12(in, static_cast<int32_t>(x));
            if (srcBits == 16) return reinterpret_cast<const uint16_t *>(in)[x];
            return in[x];
        };
        auto store = [&](uint32_t x, uint32_t value, bool word) {
            /* value: the destination's own units, or (word) a 16-bit word. */
            if (dstBits == 8)
                out.samples[x] = static_cast<uint8_t>(word ? value >> 8 : value);
            else if (dstBits == 12)
                out.samples[x] = static_cast<uint16_t>(word ? value & 0xFFF0u : (value & 0xFFFu) << 4);
            else
                out.samples[x] = static_cast<uint16_t>(value);
        };
        for (uint32_t x = 0; x < width; ++x) store(x, (sample(x) << scaleUp) & 0xFFFFu, true);
        for (uint32_t k = 0; k + 1 < count; k += 2) {
            const uint32_t end = runs[k + 1] < width ? runs[k + 1] : width;
            for (uint32_t x = runs[k]; x < end; ++x)
                store(x, (((sample(x) >> s.low) & fieldMask) << s.destinationLow) & dstMask, false);
        }
        return ZZV_SUCCESS;
    };
    if (dstBits == 8)
        r = zzv::EachRow<uint8_t>(
            target, [&](zzv::RowSpan<uint8_t> &out) { return row(out); }, walk);
    else
        r = zzv::EachRow<uint16_t>(
            target, [&](zzv::RowSpan<uint16_t> &out) { return row(out); }, walk);
    r = target.close(r);
    r = source.close(r);
    if (r != ZZV_SUCCESS) return r;

    dst->LowBit = s.destinationLow;
    const int32_t top = s.high - s.low + s.destinationLow;
    dst->HighBit = top < dstBits - 1 ? top : dstBits - 1;
    int32_t lo = 0, hi = 0;
    {
        zzv::StatusSuspended quiet;
        r = V_IntGetMinMaxVal(dst, &lo, &hi);
    }
    if (r != ZZV_SUCCESS) return r;
    dst->MinValue = lo;
    dst->MaxValue = hi;
    if (DisBitmapHasRgn(src)) {
        HRGN h = nullptr;
        r = DisGetBitmapRgnHandle(src, nullptr, &h);
        if (r == ZZV_SUCCESS && !h) r = ZZV_ERR_NO_MEMORY;
        if (r == ZZV_SUCCESS) r = DisSetBitmapRgnHandle(dst, nullptr, h, 1);
        if (h) {
            KrnTrackObject(zzv::kTrackRegion, h);
            KrnDeleteObject(h);
        }
        if (r != ZZV_SUCCESS) return r;
    }
    KrnNotifyBitmapChanged(src);
    KrnNotifyBitmapChanged(dst);
    created.keep();
    return ZZV_SUCCESS;
}

}  // namespace

ZZV_API(int32_t) V_IntShiftBitmapData(BitmapHandle *destination, BitmapHandle *source, int32_t low, int32_t high,
                                      int32_t destinationLow, int32_t destinationBits) {
    if (!source || !destination) return ZZV_ERR_INVALID_BITMAP;
    if (source->StructSize != ZZV_BITMAP_SIZE && source->StructSize != ZZV_BITMAP_SIZE_OLD) return ZZV_ERR_STRUCT_SIZE;
    /* Made over the source's own descriptor the source would be lost. */
    if (destination == source) return ZZV_ERR_PARAMETER;
    if (source->ColorOrder == ZZV_ORDER_GRAY && source->BitsPerPixel == 32) return ZZV_ERR_GRAY32;
    int32_t r = zzv::CheckBitmap(source);
    if (r != ZZV_SUCCESS) return r;
    destination->StructSize = source->StructSize;
    destination->Flags &= ~ZZV_FLAG_ALLOCATED;
    if (destinationBits != 8 && destinationBits != 12 && destinationBits != 16) return ZZV_ERR_PARAMETER;
    const int32_t bits = source->BitsPerPixel;
    if (source->ColorOrder != ZZV_ORDER_GRAY || (bits != 8 && bits != 12 && bits != 16)) return ZZV_ERR_FORMAT;
    if (high == -1) high = bits - 1;
    /* Bit positions are shift counts: within the sample and the destination. */
    if (low < 0 || high < low || high >= bits || destinationLow < 0 || destinationLow >= destinationBits)
        return ZZV_ERR_PARAMETER;
    const bool wasSigned = (source->Flags & ZZV_FLAG_SIGNED) != 0;
    const ShiftBits shape{low, high, destinationLow, destinationBits};
    r = zzv::WithUnsignedData(source, [&]() -> int32_t {
        int32_t s = Shift(destination, source, shape);
        /* The destination is signed only when the source was (a 12-bit one
           keeps the unsigned form). */
        if (s == ZZV_SUCCESS && wasSigned && destinationBits != 12) {
            s = zzv::RestoreSignedData(destination);
            if (s != ZZV_SUCCESS) KrnFreeBitmap(destination);
        }
        return s;
    });
    /* The source's way back failed after a successful shift. */
    if (r != ZZV_SUCCESS && (destination->Flags & ZZV_FLAG_ALLOCATED)) KrnFreeBitmap(destination);
    return r;
}
