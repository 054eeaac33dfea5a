/* Row transfer: the Get family reads the clipped part of a stored row into
   the working format, the Put family converts back, keeps the stored bits
   outside the significant range (and the fourth component of 32/64-bit
   colour) and writes only the region's runs. */
#define ZZV_MODULE "imgproc"
#include "zzv_internal.h"

#include "imgproc_internal.h"

namespace {

/* The palette copy holds the palette of palette depths only; deeper data
   has none to hand the kernel (it would read a bitmap's colour order as a
   promise of a table it does not have). */
const RGBQUAD *RowPalette(const ImageProcessContext *c) {
    return c->Bitmap->ColorOrder == ZZV_ORDER_GRAY || c->Bitmap->BitsPerPixel > 8 ? nullptr : c->PaletteCopy;
}

/* Maps a row held in `bits` (a working format) onto the palette through the
   temporary descriptor. The descriptor was prepared for 8-bit gray or 24-bit
   rows, but the row may come in another working format (forced 16 or 48, or
   the 8-bit gray of Get8Gray): it is narrowed in place to the nearer of the
   two, never widened past the row buffer, and matched as such. */
void MatchRow(ImageProcessContext *c, void *buffer, int32_t bits, int32_t order) {
    BitmapHandle *t = c->TempBitmap;
    if (bits == 16 || bits == 12) {
        KrnConvertBuffer(buffer, c->ClipWidth, 16, 0, ZZV_ORDER_GRAY, ZZV_ORDER_GRAY, nullptr, nullptr, 0, 0, -1);
        bits = 0;
    } else if (bits == 48 || (bits == 24 && order != ZZV_ORDER_BGR)) {
        KrnConvertBuffer(buffer, c->ClipWidth, bits, 24, order, ZZV_ORDER_BGR, nullptr, nullptr, 0, 0, -1);
        bits = 24;
    }
    const int32_t depth = t->BitsPerPixel;
    t->BitsPerPixel = bits == 24 ? 24 : 8;
    KrnMatchPaletteRow(t, buffer, buffer);
    t->BitsPerPixel = depth;
}

bool HasLutOrSigned(const BitmapHandle *b) { return b->LUT != nullptr || (b->Flags & ZZV_FLAG_SIGNED); }

bool RawRows(const BitmapHandle *b) {
    return (b->LUT != nullptr && (b->Flags & ZZV_FLAG_USE_LUT)) || (b->Flags & ZZV_FLAG_SIGNED);
}

void MakeRelative(const ImageProcessContext *c, uint32_t *runs, uint32_t count) {
    if (!runs || c->ClipLeft == 0) return;
    for (uint32_t i = 0; i < count; ++i) runs[i] -= static_cast<uint32_t>(c->ClipLeft);
}

/* The region's runs of a row, relative to the row buffer. */
int32_t QueryRuns(const ImageProcessContext *c, int32_t row, uint32_t *runs, uint32_t *count) {
    *count = 0;
    int32_t r = DisGetBitmapRgnRow(c->Bitmap, row, runs, count);
    MakeRelative(c, runs, *count);
    return r;
}

void ConvertToWorking(const ImageProcessContext *c, void *buffer, int32_t toBits, int32_t toOrder) {
    const BitmapHandle *b = c->Bitmap;
    KrnConvertBuffer(buffer, c->ClipWidth, c->SourceBits, toBits, b->ColorOrder, toOrder, RowPalette(c), nullptr,
                     c->GetMode, b->LowBit, b->HighBit);
}

void ConvertToStored(const ImageProcessContext *c, void *buffer) {
    KrnConvertBuffer(buffer, c->ClipWidth, c->WorkingBits, c->SourceBits, c->WorkingOrder, c->Bitmap->ColorOrder,
                     nullptr, RowPalette(c), c->PutMode, c->OutLowBit, c->OutHighBit);
}

/* Puts the stored bits outside the output range back into a converted row. */
void MergeUntouched(const ImageProcessContext *c, uint8_t *row, int32_t y) {
    const BitmapHandle *b = c->Bitmap;
    uint8_t *old = c->MergeBuffer;
    if (!old || c->ClipWidth <= 0) return;
    /* Without the old samples there is nothing to keep. */
    if (KrnGetBitmapRowPart(b, old, y, c->ClipLeft, static_cast<uint32_t>(c->ClipBytes)) < 1) return;
    const uint32_t keep = c->OutShift < 32 ? ~(c->OutMask << c->OutShift) : ~0u;
    const int32_t n = c->ClipWidth;
    if (b->BitsPerPixel == 16) {
        const uint16_t k = static_cast<uint16_t>(keep);
        for (int32_t i = 0; i < n; ++i) {
            uint16_t v = static_cast<uint16_t>(row[2 * i] | (row[2 * i + 1] << 8));
            uint16_t o = static_cast<uint16_t>(old[2 * i] | (old[2 * i + 1] << 8));
            v = static_cast<uint16_t>(v | (o & k));
            row[2 * i] = static_cast<uint8_t>(v);
            row[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        }
    } else if (b->BitsPerPixel == 12) {
        const uint32_t k = keep & 0xFFFu;
        for (int32_t i = 0; i < n; ++i) {
            uint8_t *p = row + (i / 2) * 3;
            const uint8_t *q = old + (i / 2) * 3;
            if ((i & 1) == 0) {
                /* low 12 bits of the word at the pair's first byte */
                uint32_t add = (static_cast<uint32_t>(q[0]) | (static_cast<uint32_t>(q[1] & 0x0F) << 8)) & k;
                p[0] = static_cast<uint8_t>(p[0] | (add & 0xFF));
                p[1] = static_cast<uint8_t>(p[1] | (add >> 8));
            } else {
                /* high 12 bits of the word at the pair's second byte */
                uint32_t add = ((static_cast<uint32_t>(q[1]) >> 4) | (static_cast<uint32_t>(q[2]) << 4)) & k;
                p[1] = static_cast<uint8_t>(p[1] | ((add & 0x0F) << 4));
                p[2] = static_cast<uint8_t>(p[2] | (add >> 4));
            }
        }
    }
}

/* 32/64-bit colour: the fourth component of every pixel as stored. */
void KeepFourthComponent(const ImageProcessContext *c, uint8_t *row, int32_t y) {
    const BitmapHandle *b = c->Bitmap;
    const int32_t bpp = b->BitsPerPixel;
    uint8_t *old = c->MergeBuffer;
    if ((bpp != 32 && bpp != 64) || !old || c->ClipWidth <= 0) return;
    if (KrnGetBitmapRowPart(b, old, y, c->ClipLeft, static_cast<uint32_t>(c->ClipBytes)) < 1) return;
    if (bpp == 32) {
        for (int32_t i = 0; i < c->ClipWidth; ++i) row[4 * i + 3] = old[4 * i + 3];
    } else {
        for (int32_t i = 0; i < c->ClipWidth; ++i) {
            row[8 * i + 6] = old[8 * i + 6];
            row[8 * i + 7] = old[8 * i + 7];
        }
    }
}

/* Runs of the row to write: the caller's, or the region's into RunBuffer
   (null without flag 0x2: the count only, and the kernel limits the write to
   the region). */
int32_t RunsToWrite(ImageProcessContext *c, int32_t row, uint32_t **runs, uint32_t *count) {
    if (*runs) return 1;
    *runs = c->RunBuffer;
    return QueryRuns(c, row, *runs, count);
}

int32_t Report(ImageProcessContext *c) {
    if (!c->Status.Callback) return 1;
    return zzv::StatusAdvance(&c->Status, 1);
}

bool Usable(const ImageProcessContext *c, const void *buffer) { return c && c->Bitmap && buffer; }

}  // namespace

namespace zzv {

int32_t ImageProcessWrite(ImageProcessContext *c, void *buffer, int32_t row, uint32_t *runs, uint32_t count,
                          bool report, PutConversion conversion) {
    if (!Usable(c, buffer)) return ZZV_ERR_PARAMETER;
    if (conversion == PutConversion::Always || c->ConvertRows) {
        ConvertToStored(c, buffer);
        KeepFourthComponent(c, static_cast<uint8_t *>(buffer), row);
    }
    if (c->MergeUntouchedBits) MergeUntouched(c, static_cast<uint8_t *>(buffer), row);
    RunsToWrite(c, row, &runs, &count);
    KrnPutBitmapRowRuns(c->Bitmap, buffer, row, c->ClipLeft, runs, count, 1);
    return report ? Report(c) : 1;
}

bool RoundTripsRows(const ImageProcessContext *c) {
    return c && c->Bitmap && !c->UsesTempBitmap && !RawRows(c->Bitmap) && !c->MergeUntouchedBits && !c->MergeBuffer;
}

void StoredRoundTrip(const ImageProcessContext *c, void *buffer) {
    ConvertToStored(c, buffer);
    if (c->ConvertRows) ConvertToWorking(c, buffer, c->WorkingBits, c->WorkingOrder);
}

}  // namespace zzv

ZZV_API(int32_t) V_ImageProcessGet(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                   uint32_t *count) {
    if (!Usable(context, buffer) || (runs && !count)) return ZZV_ERR_PARAMETER;
    if (runs) QueryRuns(context, row, runs, count);
    KrnGetBitmapRowPart(context->Bitmap, buffer, row, context->ClipLeft, static_cast<uint32_t>(context->ClipBytes));
    if (context->ConvertRows) ConvertToWorking(context, buffer, context->WorkingBits, context->WorkingOrder);
    return 1;
}

ZZV_API(int32_t) V_ImageProcessGet8Gray(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                        uint32_t *count) {
    if (!Usable(context, buffer) || (runs && !count)) return ZZV_ERR_PARAMETER;
    if (runs) QueryRuns(context, row, runs, count);
    KrnGetBitmapRowPart(context->Bitmap, buffer, row, context->ClipLeft, static_cast<uint32_t>(context->ClipBytes));
    if (context->ConvertRows) ConvertToWorking(context, buffer, 8, 0);
    return 1;
}

ZZV_API(int32_t) V_ImageProcessGet2(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                    uint32_t *count) {
    if (!Usable(context, buffer)) return ZZV_ERR_PARAMETER;
    BitmapHandle *b = context->Bitmap;
    if (HasLutOrSigned(b) && (runs || count)) return ZZV_ERR_PARAMETER;
    if (runs && !count) return ZZV_ERR_PARAMETER;
    if (runs) QueryRuns(context, row, runs, count);
    if (!RawRows(b)) {
        KrnGetBitmapRowPart(b, buffer, row, context->ClipLeft, static_cast<uint32_t>(context->ClipBytes));
        if (context->ConvertRows) ConvertToWorking(context, buffer, context->WorkingBits, context->WorkingOrder);
        return 1;
    }
    /* The raw path reads the whole stored row from column 0: a buffer sized
       for a narrower clip cannot hold it. Padding past the pixels is not read. */
    if (context->ClipLeft != 0 || context->ClipWidth < b->Width) return ZZV_ERR_PARAMETER;
    uint32_t bytes = static_cast<uint32_t>(context->ClipBytes);
    if (b->BytesPerLine >= 0 && static_cast<uint32_t>(b->BytesPerLine) < bytes)
        bytes = static_cast<uint32_t>(b->BytesPerLine);
    KrnAccessBitmap(b, nullptr);
    int32_t r = KrnGetBitmapRow(b, buffer, row, bytes);
    if (r < 1) {
        KrnReleaseBitmap(b, 1, r);
        return r;
    }
    const int32_t high = b->HighBit == -1 ? 15 : b->HighBit;
    /* Sign extension applies to 16-bit words; packed 12-bit rows stay as stored. */
    if ((b->Flags & ZZV_FLAG_SIGNED) && b->BitsPerPixel == 16 && high >= 0 && high < 15) {
        const int32_t s = b->BitsPerPixel - high - 1;
        auto *p = static_cast<uint8_t *>(buffer);
        for (int32_t i = 0; i < b->Width; ++i) {
            uint16_t u = static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
            int16_t v = static_cast<int16_t>(static_cast<uint16_t>(u << s));
            v = static_cast<int16_t>(v >> s);
            u = static_cast<uint16_t>(v);
            p[2 * i] = static_cast<uint8_t>(u);
            p[2 * i + 1] = static_cast<uint8_t>(u >> 8);
        }
    }
    KrnReleaseBitmap(b, 1, 1);
    return 1;
}

ZZV_API(int32_t) V_ImageProcessPut(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                   uint32_t count) {
    return zzv::ImageProcessWrite(context, buffer, row, runs, count, true, zzv::PutConversion::Always);
}

ZZV_API(int32_t) V_ImageProcessPutNoInc(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                        uint32_t count) {
    return zzv::ImageProcessWrite(context, buffer, row, runs, count, false, zzv::PutConversion::Always);
}

ZZV_API(int32_t) V_ImageProcessPutReal(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                       uint32_t count, int32_t report) {
    return zzv::ImageProcessWrite(context, buffer, row, runs, count, report != 0, zzv::PutConversion::Always);
}

ZZV_API(int32_t) V_ImageProcessPut2(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                    uint32_t count) {
    if (!Usable(context, buffer)) return ZZV_ERR_PARAMETER;
    BitmapHandle *b = context->Bitmap;
    if (HasLutOrSigned(b) && runs) return ZZV_ERR_PARAMETER;
    if (context->UsesTempBitmap) {
        MatchRow(context, buffer, context->WorkingBits, context->WorkingOrder);
    } else {
        if (RawRows(b) && context->ConvertRows)
            ConvertToWorking(context, buffer, context->WorkingBits, context->WorkingOrder);
        ConvertToStored(context, buffer);
        KeepFourthComponent(context, static_cast<uint8_t *>(buffer), row);
        if (context->MergeUntouchedBits) MergeUntouched(context, static_cast<uint8_t *>(buffer), row);
    }
    int32_t r = RunsToWrite(context, row, &runs, &count);
    if (r != 1) return r;
    r = KrnPutBitmapRowRuns(b, buffer, row, context->ClipLeft, runs, count, 1);
    if (r != 1) return r;
    return Report(context);
}

ZZV_API(int32_t) V_ImageProcessPut8Gray(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                        uint32_t count) {
    if (!Usable(context, buffer)) return ZZV_ERR_PARAMETER;
    const BitmapHandle *b = context->Bitmap;
    if (context->UsesTempBitmap) {
        MatchRow(context, buffer, 0, ZZV_ORDER_GRAY);
    } else {
        KrnConvertBuffer(buffer, context->ClipWidth, 0, context->SourceBits, context->WorkingOrder, b->ColorOrder,
                         nullptr, RowPalette(context), context->PutMode, b->LowBit, b->HighBit);
        KeepFourthComponent(context, static_cast<uint8_t *>(buffer), row);
    }
    RunsToWrite(context, row, &runs, &count);
    KrnPutBitmapRowRuns(context->Bitmap, buffer, row, context->ClipLeft, runs, count, 1);
    return Report(context);
}

ZZV_API(int32_t) V_ImageProcessSetOutputBits(ImageProcessContext *context, int32_t lowBit, int32_t highBit) {
    if (!context || !context->Bitmap) return ZZV_ERR_PARAMETER;
    context->OutLowBit = lowBit;
    context->OutHighBit = highBit;
    int32_t significant = 0;
    const int32_t bits = context->Bitmap->BitsPerPixel;
    return KrnGetBitRange(bits, bits, lowBit, highBit, &significant, &context->OutMask, &context->OutShift);
}
