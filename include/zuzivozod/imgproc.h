/* The processing frame: the image-process context that walks a bitmap row
   by row, progress reporting and row transfer. */
#ifndef ZUZIVOZOD_IMGPROC_H
#define ZUZIVOZOD_IMGPROC_H

#include <stdint.h>

#include "bitmap.h"

/* Carries a bitmap through row-by-row processing with one context: Init hands it out, Get fills a
   caller's buffer with a row and its runs, Put takes such a buffer and its runs, and Term ends the
   sequence. Clip, format, output bits and progress live in that context, so the calls of one
   operation must share it. The progress functions come in two layers, some taking the context and
   some a bare StatusBlock that a caller can own itself. */
ZZV_BEGIN_DECLS

/* Progress state: the context's status block and the caller-owned stage
   tracker record share these eight 32-bit fields. */
typedef struct StatusBlock {
    StatusCallback Callback;
    void *UserData;
    uint32_t Percent;
    uint32_t Fraction;
    uint32_t WholeStep;
    uint32_t FractionStep;
    uint32_t Denominator;
    /* Signed, unlike the counters above, so it can hold negative codes such as -13. */
    int32_t LastResult;
} StatusBlock;
/* Two pointers and six 32-bit numbers give 8 * 4 = 32 bytes only where pointers take 4 bytes; with
   8-byte pointers the sum is 40 and the build stops here. */
ZZV_STATIC_ASSERT(sizeof(StatusBlock) == 32, "StatusBlock is eight 32-bit fields");

/* Init flags. */
#define IP_KEEP_COLOR 0x1u      /* gray bitmaps work in 24 */
#define IP_WHOLE_RUNS 0x2u      /* whole-bitmap clip with region run lists */
#define IP_NO_GRAY_CONVERT 0x8u /* 12/16-bit gray rows stay raw */
#define IP_FORCE_GRAY8 0x10u
#define IP_NO_48 0x20u
#define IP_FORCE_48 0x40u
#define IP_SINGLE_CHANNEL 0x80u
#define IP_FORCE_GRAY16 0x100u
#define IP_KEEP_12 0x400u
/* The named flags are single bits and combine to 0xDFB; 0x4 and 0x200 have no name in this list. */
#define IP_ACCEPT_NO_PIXELS 0x800u

typedef struct ImageProcessContext {
    int32_t UsesTempBitmap;
    int32_t ConvertRows;
    int32_t MergeUntouchedBits;
    /* Bytes per pixel can't be found by dividing this by 8: 12 / 8 gives 1 and 0 / 8 gives 0. */
    int32_t WorkingBits; /* 0, 12, 16, 24 or 48 */
    /* A test for 8 alone misses 8-bit gray, which is stored as 0. */
    int32_t SourceBits;  /* BitsPerPixel, 0 for 8-bit gray */
    BitmapHandle *Bitmap;
    BitmapHandle *TempBitmap;
    RGBQUAD PaletteCopy[256];
    int32_t ScanSize;
    uint32_t AccessState;
    /* Embedded by value, so each context has its own progress state, and a pointer to it is valid
       only as long as the context. */
    StatusBlock Status;
    RECT ClipRect;
    int32_t ClipLeft;
    int32_t ClipWidth;
    int32_t ClipBytes;
    int32_t ClipHeight;
    uint32_t *RunBuffer;
    int32_t OutLowBit;
    int32_t OutHighBit;
    uint32_t OutMask;
    uint32_t OutShift;
    int32_t GetMode;
    int32_t PutMode;
    int32_t WorkingOrder;
    uint8_t *MergeBuffer;
} ImageProcessContext;

/* Context (Init returns 1, 2 or an error code). */
ZZV_API(int32_t) V_ImageProcessInit(BitmapHandle *bitmap, ImageProcessContext **context, uint32_t flags);
/* Takes the pointer by value, so the caller's variable keeps its old address afterwards. */
ZZV_API(int32_t) V_ImageProcessTerm(ImageProcessContext *context);
ZZV_API(int32_t) V_ImageProcessGetClipRect(const ImageProcessContext *context, RECT *rect);
ZZV_API(int32_t) V_ImageProcessGetScanSize(const ImageProcessContext *context);
/* Untyped because the sample width follows the working format; the caller casts to match. */
ZZV_API(void *) V_ImageProcessAllocScan(const ImageProcessContext *context);
ZZV_API(uint32_t *) V_ImageProcessAllocClipScanData(const ImageProcessContext *context);
ZZV_API(int32_t) V_ImageProcessNumComponents(const ImageProcessContext *context);
ZZV_API(int32_t) V_ImageProcessBitsPerComponent(const ImageProcessContext *context);
ZZV_API(int32_t) V_NoProcessingNeeded(void);
ZZV_API(int32_t) AsendScans(void **ring, void **ordered, int32_t n, int32_t centre);
ZZV_API(int32_t) Dry_AsendScans(void **ring, void **ordered, int32_t n, int32_t centre);

/* Progress. */
ZZV_API(int32_t) V_ImageProcessInitStatus(ImageProcessContext *context);
/* Explicit start and end let a pass cover part of the scale, for example 0 ... 50 for rows and 51
   ... 100 for columns. */
ZZV_API(int32_t) V_ImageProcessInitStatusExt(ImageProcessContext *context, int32_t start, int32_t end);
ZZV_API(int32_t) V_ImageProcessInitStatusRgn(ImageProcessContext *context);
ZZV_API(int32_t) V_ImageProcessInitStatusRgnExt(ImageProcessContext *context, int32_t start, int32_t end);
ZZV_API(int32_t) V_ImageProcessInitStatusRct(ImageProcessContext *context, const RECT *rect);
ZZV_API(int32_t) V_ImageProcessInitStatusRctExt(ImageProcessContext *context, int32_t start, int32_t end,
                                                const RECT *rect);
ZZV_API(int32_t) V_ImageProcessUpdateStatus(ImageProcessContext *context);
ZZV_API(int32_t) SBK_IncStatus(ImageProcessContext *context, int32_t units);
/* These three take the record itself, so they fit a caller-owned tracker as well as a context's
   Status field. */
ZZV_API(int32_t) V_InitStatus(StatusBlock *record);
ZZV_API(int32_t) V_InitStatusStep(StatusBlock *record, int32_t steps);
ZZV_API(int32_t) V_UpdateStatus(StatusBlock *record, int32_t value);
ZZV_API(int32_t) GetAttrib16(const BitmapHandle *bitmap, int32_t kind, int32_t bits, int32_t *shift);

/* Row transfer. */
ZZV_API(int32_t) V_ImageProcessGet(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                   uint32_t *count);
ZZV_API(int32_t) V_ImageProcessGet8Gray(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                        uint32_t *count);
ZZV_API(int32_t) V_ImageProcessGet2(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                    uint32_t *count);
ZZV_API(int32_t) V_ImageProcessPut(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                   uint32_t count);
ZZV_API(int32_t) V_ImageProcessPutNoInc(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                        uint32_t count);
/* Has the parameters of Put and PutNoInc plus report, the one argument they lack. */
ZZV_API(int32_t) V_ImageProcessPutReal(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                       uint32_t count, int32_t report);
ZZV_API(int32_t) V_ImageProcessPut2(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                    uint32_t count);
ZZV_API(int32_t) V_ImageProcessPut8Gray(ImageProcessContext *context, void *buffer, int32_t row, uint32_t *runs,
                                        uint32_t count);
ZZV_API(int32_t) V_ImageProcessSetOutputBits(ImageProcessContext *context, int32_t lowBit, int32_t highBit);

/* Load hooks. */
ZZV_API(int32_t) JNI_OnLoad(void *vm, void *reserved);
ZZV_API(int32_t) VOXA_Load(void);

ZZV_END_DECLS

#endif
