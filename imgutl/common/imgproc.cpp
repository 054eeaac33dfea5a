/* The image-process context: working format, clip geometry, run and merge
   buffers, and bitmap access from Init to Term. */
#define ZZV_MODULE "imgproc"
#include "zzv_internal.h"

#include "imgproc_internal.h"

namespace {

/* ClipLeft: the clip's left edge rounded down so that the stored row part
   starts on a byte boundary. */
int32_t ByteAlignedLeft(int32_t left, int32_t bits) {
    switch (bits) {
    case 1:
    case 3:
    case 5:
    case 7: return left & ~7;
    case 2:
    case 6: return left & ~3;
    case 4:
    case 12: return left & ~1;
    default: return left;
    }
}

int32_t ChooseWorkingBits(const BitmapHandle *b, uint32_t flags, bool gray) {
    int32_t bits;
    if (flags & IP_SINGLE_CHANNEL)
        bits = (b->ColorOrder == ZZV_ORDER_GRAY || b->BitsPerPixel >= 48) ? 16 : 0;
    else if (flags & IP_FORCE_GRAY8)
        bits = 0;
    else if (flags & IP_FORCE_GRAY16)
        bits = 16;
    else if (b->BitsPerPixel >= 48 && !(flags & IP_NO_48))
        bits = 48;
    else if (flags & IP_FORCE_48)
        bits = 48;
    else if (!(flags & IP_KEEP_COLOR) && gray)
        bits = b->ColorOrder == ZZV_ORDER_GRAY ? 16 : 0;
    else
        bits = 24;
    if (bits == 16 && (flags & IP_KEEP_12) && b->BitsPerPixel == 12) bits = 12;
    return bits;
}

/* Frees what Init allocated for a context (not the context itself). */
void FreeContextParts(ImageProcessContext *c) {
    if (c->TempBitmap) {
        KrnFreePaletteMatch(c->TempBitmap);
        if (c->TempBitmap->Palette) {
            KrnFreeShared(c->TempBitmap->Palette, __LINE__, ZZV_MODULE);
            c->TempBitmap->Palette = nullptr;
        }
        ZZV_FREE(c->TempBitmap);
        c->TempBitmap = nullptr;
    }
    if (c->RunBuffer) ZZV_FREE(c->RunBuffer);
    c->RunBuffer = nullptr;
    if (c->MergeBuffer) ZZV_FREE(c->MergeBuffer);
    c->MergeBuffer = nullptr;
}

/* A failure after access was granted: give access back with `result`, free
   everything and return `code`. */
int32_t FailInit(ImageProcessContext *c, int32_t result, int32_t code) {
    FreeContextParts(c);
    KrnReleaseBitmap(c->Bitmap, c->AccessState, result);
    ZZV_FREE(c);
    return code;
}

/* The temporary descriptor that maps working rows back to palette indexes. */
int32_t PrepareTempBitmap(ImageProcessContext *c) {
    BitmapHandle *b = c->Bitmap;
    c->TempBitmap = static_cast<BitmapHandle *>(ZZV_ALLOC_ZEROED(1, ZZV_BITMAP_SIZE));
    if (!c->TempBitmap) return ZZV_ERR_NO_MEMORY;
    BitmapHandle *t = c->TempBitmap;
    /* An empty clip still gets a one-pixel descriptor; no row is mapped then. */
    int32_t w = c->ClipWidth > 0 ? c->ClipWidth : 1;
    int32_t h = c->ClipHeight > 0 ? c->ClipHeight : 1;
    int32_t r;
    if (c->WorkingBits == 0) {
        r = KrnInitBitmap(t, ZZV_BITMAP_SIZE, w, h, 8);
        if (r == 1) r = KrnSetDefaultPalette(t);
    } else {
        r = KrnInitBitmap(t, ZZV_BITMAP_SIZE, w, h, 24);
    }
    if (r != 1) return r;
    /* PaletteCopy holds 256 entries: a larger count is not copied past it. */
    int32_t count = b->ColorCount;
    if (count < 0) count = 0;
    if (count > 256) count = 256;
    r = KrnGetBitmapColors(b, 0, count, c->PaletteCopy);
    if (r != 1) return r;
    t->ColorOrder = 1;
    t->TempFlag = 1;
    return KrnInitPaletteMatch(t, c->PaletteCopy, count, b->BitsPerPixel, 0);
}

bool ValidDepth(int32_t bits) { return bits >= 1 && bits <= 64; }

}  // namespace

ZZV_API(int32_t) V_ImageProcessInit(BitmapHandle *bitmap, ImageProcessContext **out, uint32_t flags) {
    int32_t r = zzv::CheckBitmap(bitmap, zzv::kSkipGray32 | ((flags & IP_ACCEPT_NO_PIXELS) ? zzv::kSkipPixels : 0u));
    if (r != ZZV_SUCCESS) return r;
    if (!out) return ZZV_ERR_PARAMETER;
    /* Geometry that no row arithmetic below could handle. */
    if (bitmap->Width < 0 || bitmap->Height < 0 || !ValidDepth(bitmap->BitsPerPixel)) return ZZV_ERR_INVALID_BITMAP;

    auto *c = static_cast<ImageProcessContext *>(ZZV_ALLOC_ZEROED(1, sizeof(ImageProcessContext)));
    if (!c) return ZZV_ERR_NO_MEMORY;
    c->Bitmap = bitmap;
    r = KrnAccessBitmap(bitmap, &c->AccessState);
    if (r != 1) {
        KrnReleaseBitmap(bitmap, c->AccessState, r);
        ZZV_FREE(c);
        return r;
    }

    const int32_t bpp = bitmap->BitsPerPixel;
    /* HighBit -1 reads as BitsPerPixel - 1; the descriptor is given that
       value only once Init succeeds, so a refusal leaves it as it was. */
    const int32_t highBit = bitmap->HighBit == -1 ? bpp - 1 : bitmap->HighBit;
    const bool gray = bitmap->ColorOrder == ZZV_ORDER_GRAY || KrnIsGrayBitmap(bitmap) != 0;
    c->WorkingBits = ChooseWorkingBits(bitmap, flags, gray);
    c->SourceBits = bpp;
    c->GetMode = c->PutMode = 0;
    c->MergeUntouchedBits = 0;
    c->WorkingOrder = bitmap->ColorOrder == ZZV_ORDER_5 ? ZZV_ORDER_5 : ZZV_ORDER_BGR;
    const bool grayDeep = (bpp == 12 || bpp == 16) && bitmap->ColorOrder == ZZV_ORDER_GRAY;

    if (bpp == 8) {
        if (gray) c->SourceBits = 0;
        c->UsesTempBitmap = gray ? 0 : 1;
        c->ConvertRows = 1;
    } else if (grayDeep) {
        c->UsesTempBitmap = 0;
        c->ConvertRows = (flags & IP_NO_GRAY_CONVERT) ? 0 : 1;
        if (bitmap->LowBit > highBit) return FailInit(c, 1, ZZV_ERR_INVALID_BITMAP);
        int32_t significant = 0;
        r = KrnGetBitRange(bpp, bpp, bitmap->LowBit, highBit, &significant, &c->OutMask, &c->OutShift);
        if (r != 1) return FailInit(c, r, r);
        c->OutLowBit = bitmap->LowBit;
        c->OutHighBit = highBit;
        const bool deepWorking = c->WorkingBits == 16 || c->WorkingBits == 12;
        c->GetMode = deepWorking ? 7 : 5;
        c->PutMode = deepWorking ? 11 : 10;
        if (deepWorking) c->WorkingOrder = ZZV_ORDER_GRAY;
        c->MergeUntouchedBits = significant < bpp ? 1 : 0;
    } else if (bpp == 12 || bpp == 16 || bpp == 24 || bpp == 32 || bpp == 48 || bpp == 64) {
        c->UsesTempBitmap = 0;
        c->ConvertRows = 1;
    } else {
        c->UsesTempBitmap = 1;
        c->ConvertRows = 1;
    }
    if (!grayDeep) {
        /* Writes use the bitmap's own range unless SetOutputBits changes it. */
        c->OutLowBit = bitmap->LowBit;
        c->OutHighBit = highBit;
        if (c->WorkingBits == 16) c->WorkingOrder = ZZV_ORDER_GRAY;
    }

    if (flags & IP_WHOLE_RUNS) {
        c->ClipRect = RECT{0, 0, bitmap->Width, bitmap->Height};
    } else {
        DisGetBitmapRgnBounds(bitmap, nullptr, &c->ClipRect);
        /* Keep the clip inside the bitmap whatever the display library said. */
        zzv::ClampRect(c->ClipRect, bitmap->Width, bitmap->Height);
    }
    /* A bitmap without pixel data (accepted with flag 0x800) has no pixel to
       walk: its clip is empty, so no caller loops over rows that cannot be
       read, whatever size the descriptor claims. */
    if (!(bitmap->Flags & ZZV_FLAG_ALLOCATED)) c->ClipRect = RECT{0, 0, 0, 0};
    c->ClipHeight = c->ClipRect.bottom - c->ClipRect.top;
    c->ClipLeft = ByteAlignedLeft(c->ClipRect.left, bpp);
    c->ClipWidth = c->ClipRect.right - c->ClipLeft;
    /* Stored bytes of the row part, and the widest buffer any format needs
       (8 bytes a pixel) plus slack: both must fit a signed 32-bit size. */
    const int64_t clipBytes = (static_cast<int64_t>(bpp) * c->ClipWidth + 7) / 8;
    if (static_cast<int64_t>(c->ClipWidth) * 8 + 16 > INT32_MAX)
        return FailInit(c, ZZV_ERR_NO_MEMORY, ZZV_ERR_NO_MEMORY);
    c->ClipBytes = static_cast<int32_t>(clipBytes);

    if (flags & IP_WHOLE_RUNS) {
        c->RunBuffer = V_ImageProcessAllocClipScanData(c);
        if (!c->RunBuffer) return FailInit(c, ZZV_ERR_NO_MEMORY, ZZV_ERR_NO_MEMORY);
    }
    /* The merge buffer also holds the stored row part of 32/64-bit colour,
       whose fourth component the working formats do not carry: writes put it
       back instead of leaving it 0. */
    if (c->MergeUntouchedBits || bpp == 32 || bpp == 64) {
        c->MergeBuffer = static_cast<uint8_t *>(ZZV_ALLOC(c->ClipBytes > 0 ? c->ClipBytes : 1, 1));
        if (!c->MergeBuffer) return FailInit(c, ZZV_ERR_NO_MEMORY, ZZV_ERR_NO_MEMORY);
    }
    if (c->UsesTempBitmap) {
        r = PrepareTempBitmap(c);
        if (r != 1) return FailInit(c, r, r);
    }

    c->ScanSize = static_cast<int32_t>(KrnCalcRowBufferSize(c->ClipWidth, bpp, c->ClipWidth, c->WorkingBits));
    bitmap->HighBit = highBit;
    *out = c;
    /* Empty means the clip rectangle itself is empty: a sub-byte ClipLeft can
       leave a non-zero ClipWidth for a zero-width rectangle. */
    const bool empty = c->ClipRect.right <= c->ClipRect.left || c->ClipHeight == 0 || c->ClipWidth == 0;
    if (!(flags & IP_WHOLE_RUNS) && empty) return ZZV_NOTHING_TO_PROCESS;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) V_ImageProcessTerm(ImageProcessContext *context) {
    if (!context) return ZZV_ERR_PARAMETER;
    FreeContextParts(context);
    int32_t r = KrnReleaseBitmap(context->Bitmap, context->AccessState, 1);
    ZZV_FREE(context);
    return r;
}

ZZV_API(int32_t) V_ImageProcessGetClipRect(const ImageProcessContext *context, RECT *rect) {
    if (!context || !rect) return ZZV_ERR_PARAMETER;
    *rect = context->ClipRect;
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) V_ImageProcessGetScanSize(const ImageProcessContext *context) {
    return context ? context->ScanSize : ZZV_ERR_PARAMETER;
}

ZZV_API(void *) V_ImageProcessAllocScan(const ImageProcessContext *context) {
    if (!context || context->ScanSize < 0) return nullptr;
    const int32_t w = context->WorkingBits;
    const uint32_t slack = (w == 12 || w == 24 || w == 48) ? 12u : 4u;
    return ZZV_ALLOC_ZEROED(static_cast<uint32_t>(context->ScanSize) + slack, 1);
}

ZZV_API(uint32_t *) V_ImageProcessAllocClipScanData(const ImageProcessContext *context) {
    if (!context || !context->Bitmap) return nullptr;
    uint32_t count = 0;
    DisGetBitmapRgnMaxRowRuns(context->Bitmap, &count);
    /* Never less than the one run a row without a region has. */
    if (count < 2) count = 2;
    return static_cast<uint32_t *>(ZZV_ALLOC(count, sizeof(uint32_t)));
}

ZZV_API(int32_t) V_ImageProcessNumComponents(const ImageProcessContext *context) {
    if (!context) return ZZV_ERR_PARAMETER;
    const int32_t w = context->WorkingBits;
    return (w == 0 || w == 12 || w == 16) ? 1 : 3;
}

ZZV_API(int32_t) V_ImageProcessBitsPerComponent(const ImageProcessContext *context) {
    if (!context) return ZZV_ERR_PARAMETER;
    switch (context->WorkingBits) {
    case 12: return 12;
    case 16:
    case 48: return 16;
    default: return 8;
    }
}

ZZV_API(int32_t) V_NoProcessingNeeded(void) {
    void *user = nullptr;
    StatusCallback cb = KrnGetStatusCallback(&user);
    if (!cb) return ZZV_SUCCESS;
    int32_t r = cb(0, user);
    if (r == 1) r = cb(100, user);
    return r;
}

/* A centre outside the ring is refused (-13) rather than wrapped more than once. */
ZZV_API(int32_t) AsendScans(void **ring, void **ordered, int32_t n, int32_t centre) {
    if (!ring || !ordered || n < 1 || centre < 0 || centre >= n) return ZZV_ERR_PARAMETER;
    const int32_t h = n / 2;
    for (int32_t p = 0; p < n; ++p) {
        int32_t i = centre - h + p;
        if (i < 0)
            i += n;
        else if (i >= n)
            i -= n;
        ordered[p] = ring[i];
    }
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) Dry_AsendScans(void **ring, void **ordered, int32_t n, int32_t centre) {
    return AsendScans(ring, ordered, n, centre);
}
