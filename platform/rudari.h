/* Rudari, the imaging kernel: tracked memory, bitmaps, rows, pixel formats,
   palettes, the status callback, GDI-style objects and threads.

   Every export uses the standard-call convention. Unless a comment says
   otherwise an int32_t result is 1 for success and a negative code (the
   codes of zuzivozod/bitmap.h) for a failure.

   Stored pixel layouts, one per depth (rows of BytesPerLine bytes, stored
   row 0 first):
   - 1/2/4 bits: palette indexes packed most significant bit first.
   - 8 bits: palette index, or an intensity when ColorOrder is 2.
   - 12 bits: gray, two samples in three bytes: the first sample is the low
     12 bits of the little-endian word at the pair's first byte, the second
     the high 12 bits of the word at the pair's second byte.
   - 16 bits: ColorOrder 2: little-endian gray words; otherwise 5-5-5 colour
     (bits 10-14 red for order 1, blue for order 0; bits 0-4 the other one).
   - 24/32 bits: order 1 blue, green, red (, fourth byte); order 0 red, green,
     blue (, fourth byte); order 5 green, blue, red (, fourth byte).
   - 48/64 bits: as 24/32 with 16-bit little-endian components.
   Order 5 is the kernel's third component order: green, blue, red. */
#ifndef RUDARI_H
#define RUDARI_H

#include <stdint.h>

#include "zuzivozod/bitmap.h"

ZZV_BEGIN_DECLS

/* GDI-style object handles (objects of the Windows-call stand-in). */
typedef struct W32Object *HGDIOBJ;
typedef HGDIOBJ HRGN;
typedef HGDIOBJ HPEN;
typedef HGDIOBJ HBRUSH;
typedef HGDIOBJ HDC;
typedef void *HGLOBAL;

/* ---- Tracked memory -------------------------------------------------------
   Every call records the module and line it was given. count x size that
   overflows 32 bits gives null. Blocks are 16-byte aligned. */
ZZV_API(void *) KrnAlloc(uint32_t count, uint32_t size, int32_t line, const char *module);
ZZV_API(void *) KrnAllocZeroed(uint32_t count, uint32_t size, int32_t line, const char *module);
ZZV_API(int32_t) KrnFree(void *block, int32_t line, const char *module);
/* Moves the block to newBytes (oldBytes are kept); null on failure, when the
   old block stays valid. A null block allocates. */
ZZV_API(void *) KrnRealloc(void *block, uint32_t oldBytes, uint32_t newBytes, int32_t line, const char *module);
/* Shared blocks: palettes and results handed to callers. */
ZZV_API(void *) KrnAllocShared(uint32_t count, uint32_t size, int32_t line, const char *module);
ZZV_API(void *) KrnReallocShared(void *block, uint32_t oldBytes, uint32_t newBytes, int32_t line, const char *module);
ZZV_API(int32_t) KrnFreeShared(void *block, int32_t line, const char *module);
/* kind 1: a shared block handed to a caller leaves the live-block count (it
   stays valid and is still released with KrnFreeShared). */
ZZV_API(int32_t) KrnUntrackBlock(int32_t kind, void *block);
/* Movable global blocks; flags bit 0x40 zero-fills. Locked with GlobalLock. */
ZZV_API(HGLOBAL) KrnGlobalAlloc(uint32_t flags, uint32_t bytes, int32_t line, const char *module);
ZZV_API(HGLOBAL) KrnGlobalRealloc(HGLOBAL handle, uint32_t bytes, uint32_t flags, int32_t line, const char *module);
ZZV_API(int32_t) KrnGlobalFree(HGLOBAL handle, int32_t line, const char *module);

/* ---- Test hooks of the stand-in ------------------------------------------ */
/* Live tracked blocks (normal, shared and global) and live GDI objects. */
ZZV_API(int32_t) KrnDebugLiveBlocks(void);
ZZV_API(int32_t) KrnDebugLiveObjects(void);
/* Allocations attempted since the last KrnDebugFailAllocation call. */
ZZV_API(int32_t) KrnDebugAllocationCount(void);
/* Makes the n-th allocation from now (1 = the next) fail, and every later one
   too when sticky is non-zero; 0 turns failing off and resets the count.
   Counts KrnAlloc*, KrnRealloc*, global blocks, pixel storage of bitmaps and
   region/object creation (not the storage a flip, rotation or view
   perspective change re-stores a bitmap's own pixels into). */
ZZV_API(int32_t) KrnDebugFailAllocation(int32_t n, int32_t sticky);
/* Writes "module:line bytes\n" for each live block into text (at most
   bytes - 1 characters, always terminated); returns the number of live blocks. */
ZZV_API(int32_t) KrnDebugListLeaks(char *text, uint32_t bytes);

/* ---- Load hook ---------------------------------------------------------- */
/* Registers a module that loads on top of the kernel; returns 1. */
ZZV_API(int32_t) KrnRegisterModule(void *moduleAddress);
/* Address last registered (null when none). */
ZZV_API(void *) KrnDebugRegisteredModule(void);

/* ---- Bitmaps ------------------------------------------------------------- */
/* Fills a descriptor without pixels: StructSize, Width, Height, BitsPerPixel
   (0 = 8), BytesPerLine (rows padded to 4 bytes), Orientation 1, ColorOrder 1
   (2 for 12 bits), HighBit -1, everything else 0. structSize 216 or 176. */
ZZV_API(int32_t) KrnInitBitmap(BitmapHandle *bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bits);
/* As KrnInitBitmap, then zero-filled pixels (Flags 0x1). memoryFlags bit 0x80
   is kept as Flags 0x4, bit 0x1 as Flags 0x2 (conventional memory: KrnData
   may be read directly). 12 bits are always gray (ColorOrder 2). palette
   (may be null: a default palette for palette depths, 8-bit gray included)
   is copied into a KrnAllocShared block. bytesPerLine 0 = default;
   data must be null. Width/height must be positive and the image must fit 2 GiB. */
ZZV_API(int32_t) KrnCreateBitmap(BitmapHandle *bitmap, uint32_t structSize, uint32_t memoryFlags, int32_t width,
                                 int32_t height, int32_t bits, int32_t order, const RGBQUAD *palette,
                                 int32_t orientation, int32_t bytesPerLine, void *data);
/* Frees pixels, palette, lookup tables and region; the descriptor keeps its
   geometry with Flags 0x1 clear. */
ZZV_API(int32_t) KrnFreeBitmap(BitmapHandle *bitmap);
/* target becomes an independent copy of source (own pixels, palette, lookup
   tables and region) with target's declared structSize. Storage target held
   before is not freed (free it first). A failed copy leaves target a
   descriptor without pixels; a source whose table lengths claim more than
   their kernel blocks (as KrnAccessBitmap) is refused with -2 before
   target is touched. */
ZZV_API(int32_t) KrnCopyBitmapHandle(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize);
ZZV_API(int32_t) KrnCopyBitmap(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize);
/* target becomes a new bitmap of width x height holding the given
   stored-coordinate rectangle of source at its requested origin; parts
   outside source repeat its edge pixels. A rectangle that misses source
   gives -13. */
ZZV_API(int32_t) KrnCopyBitmapRect(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize, int32_t left,
                                   int32_t top, int32_t width, int32_t height);
/* colour 0x00BBGGRR (palette depths: nearest entry; gray: its luminance; 12/16
   bits gray: the value scaled to the depth). Only inside the region when the
   bitmap has one. */
ZZV_API(int32_t) KrnFillBitmap(BitmapHandle *bitmap, uint32_t colour);
/* Enlarges to width x height; new pixels are black (for a palette, its
   entry nearest to black); position 4 centres
   the old image, 0 keeps it at the top left. */
ZZV_API(int32_t) KrnExpandBitmap(BitmapHandle *bitmap, int32_t width, int32_t height, int32_t position);
/* Converts the pixels to another depth in place (palette depths get a default
   palette); asking for the bitmap's own depth is 1 with no change. */
ZZV_API(int32_t) KrnConvertBitmapBits(BitmapHandle *bitmap, int32_t bits);
/* Row callback of KrnConvertBitmapDepth: (bitmap, unused, rows just converted,
   progress record) -> 1 to go on. */
typedef int32_t(ZZV_CALL *KrnRowCallback)(BitmapHandle *bitmap, void *unused, int32_t rows, void *progress);
/* target (may equal source) gets source converted to bits; mode 1 or 4 picks
   the nearest palette colour (no dithering). The callback, when given, is
   called every 16 rows and at the end with the source descriptor (whose
   Height counts the rows); a result other than 1 ends the
   conversion with that result and target unchanged. The descriptor that
   holds pixels is the source: when only `target` has pixels the two are
   taken the other way round. See platform/rudari/depth.cpp for the formats. */
ZZV_API(int32_t) KrnConvertBitmapDepth(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize,
                                       int32_t bits, int32_t mode, int32_t reserved1, int32_t reserved2,
                                       int32_t reserved3, KrnRowCallback callback, void *progress);
/* Mirrors the stored rows top to bottom. */
ZZV_API(int32_t) KrnFlipBitmap(BitmapHandle *bitmap);
/* Rotates clockwise by a multiple of 9000 (1/100 degree); flags and fill are
   accepted for the argument list and ignored. Other angles give -13. */
ZZV_API(int32_t) KrnRotateBitmap(BitmapHandle *bitmap, int32_t angle, int32_t flags, uint32_t fill);
/* Re-stores the pixels in another orientation (1 ... 8) leaving the visible
   image unchanged. target null: in place; else target becomes a new bitmap
   (flags as KrnCopyBitmapHandle).
   In-place re-stores (this, flip, rotation, 12 <-> 16-bit gray) keep the
   caller's storage and region while the pixels are laid out otherwise: the
   re-store that brings them back gives back BytesPerLine, KrnDataSize and
   every byte after the rows' pixels unchanged, and puts the kept region
   back when it is the one the pixels come back to (no allocation, so
   turning back cannot fail under the fault hook). */
ZZV_API(int32_t) KrnChangeViewPerspective(BitmapHandle *target, BitmapHandle *source, uint32_t structSize,
                                          int32_t orientation, uint32_t flags);
/* Readies a bitmap for direct memory access; returns 1. */
ZZV_API(int32_t) KrnPrepareBitmap(BitmapHandle *target, BitmapHandle *bitmap, uint32_t structSize, int32_t mode);
/* Non-zero for ColorOrder 2, or a palette that is a gray ramp. */
ZZV_API(int32_t) KrnIsGrayBitmap(const BitmapHandle *bitmap);
/* Signed gray data to unsigned: adds half the significant range and clears
   Flags 0x200. */
ZZV_API(int32_t) KrnConvertSignedData(BitmapHandle *bitmap);
/* Brings LUT16 in line with LUT (mode 1); returns 1, or -13 when a length
   claims more entries than the kernel block of its table. */
ZZV_API(int32_t) KrnUpdateBitmapLUT(uint32_t **lut, int32_t *lutLength, uint64_t **lut16, int32_t *lut16Length,
                                    int32_t mode);
/* kind 1: the lookup table in use (LUT with Flags 0x800) or null. */
ZZV_API(void *) KrnLUTQuery(const BitmapHandle *bitmap, int32_t kind);
ZZV_API(int32_t) KrnNotifyBitmapChanged(BitmapHandle *bitmap);
/* The kernel's own combine: only the flags whose result is the source value,
   0x030 (AND with the destination taken as the maximum), 0x120 and 0x320
   (OR / sum with the destination taken as 0); see
   platform/rudari/combine.cpp. Anything else gives -13. */
ZZV_API(int32_t) KrnCombineBitmap(BitmapHandle *destination, int32_t x, int32_t y, int32_t width, int32_t height,
                                  BitmapHandle *source, int32_t sourceX, int32_t sourceY, uint32_t flags);

/* ---- Rows ---------------------------------------------------------------- */
/* Access: state may be null; accesses nest (KrnAccessCount). A descriptor
   with pixels whose geometry exceeds its storage is refused with -2, and so
   is one whose LUTLength or LUT16Length claims more entries than the kernel
   block of its table (a table the kernel did not allocate is taken at the
   caller's word: the kernel has no size for it). Release
   gives back one access and returns 1 (result is not passed through). */
ZZV_API(int32_t) KrnAccessBitmap(BitmapHandle *bitmap, uint32_t *state);
ZZV_API(int32_t) KrnReleaseBitmap(BitmapHandle *bitmap, uint32_t state, int32_t result);
/* Row transfer from column 0 (or column); returns the bytes moved (> 0) or a
   negative code; nothing outside the bitmap's row is touched. A byte count
   beyond the row is clamped to it; a part starting inside a byte (packed
   depths) is shifted so that its first pixel starts the buffer. */
ZZV_API(int32_t) KrnGetBitmapRow(const BitmapHandle *bitmap, void *buffer, int32_t row, uint32_t bytes);
ZZV_API(int32_t) KrnPutBitmapRow(BitmapHandle *bitmap, const void *buffer, int32_t row, uint32_t bytes);
ZZV_API(int32_t) KrnGetBitmapRowPart(const BitmapHandle *bitmap, void *buffer, int32_t row, int32_t column,
                                     uint32_t bytes);
/* Writes the buffer (stored format, starting at pixel column) into the row:
   only the runs (pairs of first column, column after the last, relative to
   column; count = entries) when runs is given; with null runs the part from
   column to the end of the row, limited to the bitmap's region when it has
   one. mode 1. Sub-byte pixels are merged bit-exactly. */
ZZV_API(int32_t) KrnPutBitmapRowRuns(BitmapHandle *bitmap, const void *buffer, int32_t row, int32_t column,
                                     const uint32_t *runs, uint32_t count, int32_t mode);

/* ---- Pixel formats --------------------------------------------------------
   KrnConvertBuffer converts `pixels` pixels in place, from (fromBits,
   fromOrder, fromPalette) to (toBits, toOrder, toPalette). Bits are the stored
   depths or the working codes: 0 = 8-bit gray, 12 = 12-bit gray in 16-bit
   words (as a working format), 16 = 16-bit gray words (order 2) or 5-5-5,
   24, 48 colour. The buffer must hold the larger of both rows
   (KrnCalcRowBufferSize). Gray <-> colour uses luminance
   (2 R + 5 G + B + 4) >> 3 one way and replication the other. Palette rows read as
   their palette colours and write back through the nearest palette entry.
   Modes: 0 plain; 5 gray 12/16 bits read into 8 bits (the significant field
   low ... high reduced to its top 8 bits); 7 gray 12/16 bits into 16-bit
   words (12 bits: v << 4; partially significant data: the field placed at the
   top of the word); 10 and 11 the inverse writes of 5 and 7 (12-bit words
   back as v >> 4; other stored bits are left 0, the frame merges them).
   12 -> 12 (stored to working 12) unpacks to one word per sample.
   Palettes hold 2^bits entries; a null palette reads and writes as the gray
   ramp. Rounding and layout details: rudari/convert.cpp. */
ZZV_API(int32_t) KrnConvertBuffer(void *buffer, int32_t pixels, int32_t fromBits, int32_t toBits, int32_t fromOrder,
                                  int32_t toOrder, const RGBQUAD *fromPalette, const RGBQUAD *toPalette, int32_t mode,
                                  int32_t lowBit, int32_t highBit);
/* Bytes for a row of width1 pixels at bits1 or width2 at bits2, whichever is
   larger (bits as in KrnConvertBuffer; 0 counts as 8; 12 as 16-bit words). */
ZZV_API(uint32_t) KrnCalcRowBufferSize(int32_t width1, int32_t bits1, int32_t width2, int32_t bits2);
/* Significant bits of a sample of `bits` stored bits with the range low ...
   high (high -1 = bits - 1), reduced to at most targetBits of its top:
   count = bits used, mask = (1 << count) - 1, shift = lowest bit used. Each
   out pointer may be null. -13 for a range outside the depth. */
ZZV_API(int32_t) KrnGetBitRange(int32_t bits, int32_t targetBits, int32_t lowBit, int32_t highBit, int32_t *count,
                                uint32_t *mask, uint32_t *shift);
/* 256 bytes: set bits of each byte value. */
ZZV_API(const uint8_t *) KrnGetBitCountTable(void);
/* Reorders colour components of `count` pixels in place (24/32/48/64 bits,
   orders 0, 1, 5). */
ZZV_API(int32_t) KrnConvertRunOrder(void *pixels, int32_t count, int32_t fromBits, int32_t toBits, int32_t fromOrder,
                                    int32_t toOrder, int32_t reserved1, int32_t reserved2);

/* ---- Palettes ------------------------------------------------------------ */
ZZV_API(int32_t) KrnGetBitmapColors(const BitmapHandle *bitmap, int32_t first, int32_t count, RGBQUAD *entries);
ZZV_API(int32_t) KrnPutBitmapColors(BitmapHandle *bitmap, int32_t first, int32_t count, const RGBQUAD *entries);
/* Returns the number of entries copied. */
ZZV_API(int32_t) KrnGetBitmapPalette(const BitmapHandle *bitmap, int32_t first, int32_t count, RGBQUAD *entries);
/* A gray ramp for 8 bits and below (2^bits entries). */
ZZV_API(int32_t) KrnSetDefaultPalette(BitmapHandle *bitmap);
/* Prepares `temp` (8 or 24 bits, Width pixels per row) to map its rows onto
   palette (count entries) as indexes of `bits` bits per pixel. */
ZZV_API(int32_t) KrnInitPaletteMatch(BitmapHandle *temp, const RGBQUAD *palette, int32_t count, int32_t bits,
                                     int32_t mode);
/* Maps temp->Width pixels of `in` (8-bit gray or 24-bit order 1, as temp's
   depth) to packed indexes in `out` (may equal in): the nearest palette
   colour, exact colours map to themselves. */
ZZV_API(int32_t) KrnMatchPaletteRow(BitmapHandle *temp, const void *in, void *out);
ZZV_API(int32_t) KrnFreePaletteMatch(BitmapHandle *temp);

/* ---- Status callback ------------------------------------------------------
   One (callback, user data) pair per thread: each thread sees and replaces
   only the pair it installed itself (a new thread has none). Get returns the
   calling thread's callback and stores its user data through userData (may
   be null). Swap installs the new pair on the calling thread ((0, 0)
   suspends) and returns the old one through the out pointers (each may be
   null); returns 1. */
ZZV_API(StatusCallback) KrnGetStatusCallback(void **userData);
ZZV_API(int32_t) KrnSwapStatusCallback(StatusCallback callback, void *userData, StatusCallback *oldCallback,
                                       void **oldUserData);

/* ---- GDI-style objects and rectangles ------------------------------------ */
ZZV_API(HRGN) KrnCreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
ZZV_API(HBRUSH) KrnCreateSolidBrush(uint32_t colour);
/* style 0 (solid), width 1 or 2. */
ZZV_API(HPEN) KrnCreatePen(int32_t style, int32_t width, uint32_t colour);
/* Records an object handed over by the display library (kind 3 = region)
   so that KrnDeleteObject accepts it; returns 1. */
ZZV_API(int32_t) KrnTrackObject(int32_t kind, HGDIOBJ object);
ZZV_API(int32_t) KrnDeleteObject(HGDIOBJ object);
/* A device context that draws into the bitmap's pixels (1, 8 or 24 bits). */
ZZV_API(HDC) KrnCreateBitmapDC(BitmapHandle *bitmap);
ZZV_API(int32_t) KrnDeleteBitmapDC(HDC dc);
ZZV_API(int32_t) KrnIsRectEmpty(const RECT *rect);
/* Non-zero when inner lies within outer. */
ZZV_API(int32_t) KrnRectContainsRect(const RECT *outer, const RECT *inner);
ZZV_API(int32_t) KrnUnionRect(RECT *result, const RECT *a, const RECT *b);
ZZV_API(int32_t) KrnSetRectEmpty(RECT *rect);
ZZV_API(int32_t) KrnRectsOverlap(const RECT *a, const RECT *b);
ZZV_API(int32_t) KrnPtInRect(const RECT *rect, int32_t x, int32_t y);
ZZV_API(int32_t) KrnInflateRect(RECT *rect, int32_t dx, int32_t dy);

/* ---- Threads ------------------------------------------------------------- */
typedef uint32_t(ZZV_CALL *KrnWorkItem)(void *context);
ZZV_API(int32_t) KrnGetCoreCount(void);
/* Queues fn(context) on the kernel's worker pool; 1 = queued. */
ZZV_API(int32_t) KrnQueueWorkItem(KrnWorkItem fn, void *context, uint32_t flags);
ZZV_API(void *) KrnCreateWaitEvent(int32_t manualReset, int32_t initialState);
ZZV_API(int32_t) KrnSetWaitEvent(void *event);
/* timeout in ms, 0xFFFFFFFF = infinite; 1 = signalled, 0 = timed out. */
ZZV_API(int32_t) KrnWaitEventOne(void *event, uint32_t timeout);
ZZV_API(int32_t) KrnDestroyWaitEvent(void *event);

ZZV_END_DECLS

#ifdef __cplusplus
/* The kernel's thread classes, as thin wrappers over the flat exports. */
#define VX_INFINITE 0xFFFFFFFFu
class VXThreadToolsManaged {
public:
    static int32_t GetCoreCount() { return KrnGetCoreCount(); }
};
class VXThreadPool {
public:
    static int32_t QueueUserWorkItem(KrnWorkItem fn, void *context, uint32_t flags) {
        return KrnQueueWorkItem(fn, context, flags);
    }
};
class VXWaitEvent {
public:
    VXWaitEvent() = default;
    VXWaitEvent(const VXWaitEvent &) = delete;
    VXWaitEvent &operator=(const VXWaitEvent &) = delete;
    ~VXWaitEvent() {
        if (event_) KrnDestroyWaitEvent(event_);
    }
    int32_t Create(int32_t manualReset, int32_t initialState) {
        if (!event_) event_ = KrnCreateWaitEvent(manualReset, initialState);
        return event_ ? 1 : -1;
    }
    int32_t Set() { return event_ ? KrnSetWaitEvent(event_) : -13; }
    int32_t WaitOne(uint32_t timeout) { return event_ ? KrnWaitEventOne(event_, timeout) : -13; }

private:
    void *event_ = nullptr;
};
#endif

#endif
