/* The bitmap descriptor shared by the kernel, the display library and the
   workers, the result codes and the common plain types of the interface. */
#ifndef ZUZIVOZOD_BITMAP_H
#define ZUZIVOZOD_BITMAP_H

#include <stddef.h>
#include <stdint.h>

#include "abi.h"

ZZV_BEGIN_DECLS

/* Rectangle and point as the Windows calls use them; right and bottom are
   exclusive. */
typedef struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;

typedef struct POINT {
    int32_t x;
    int32_t y;
} POINT;

/* One palette entry. */
typedef struct RGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
} RGBQUAD;

/* Status callback: (percent 0 ... 100, user data) -> 1 to go on, anything
   else cancels and becomes the result of the operation. */
typedef int32_t(ZZV_CALL *StatusCallback)(int32_t percent, void *userData);

/* Current layout: 216 bytes. The older layout ends before offset 176; for it
   nothing at or beyond offset 176 is read or written. Fields named Krn* are
   the kernel's own (see platform/rudari.h). */
typedef struct BitmapHandle {
    uint32_t StructSize;        /*   0: 216 or 176 */
    uint32_t KrnSignature;      /*   4: kernel: marks a descriptor it initialised */
    uint32_t PixelDataId;       /*   8: same non-zero id = shared pixel storage */
    int32_t Width;              /*  12 */
    int32_t Height;             /*  16 */
    int32_t BitsPerPixel;       /*  20 */
    int32_t BytesPerLine;       /*  24 */
    uint8_t *KrnData;           /*  28: kernel: pixel storage, rows top to bottom as stored */
    uint32_t KrnDataSize;       /*  32: kernel: bytes of KrnData */
    uint32_t Flags;             /*  36 */
    int32_t ColorCount;         /*  40 */
    RGBQUAD *Palette;           /*  44: KrnAllocShared block */
    int32_t Orientation;        /*  48 */
    int32_t ColorOrder;         /*  52 */
    void *KrnRegion;            /*  56: display library's slot: the bitmap's region or null */
    uint32_t KrnMemoryFlags;    /*  60: kernel: memory flags given at creation */
    int32_t TempFlag;           /*  64 */
    int32_t PixelRemapFlag;     /*  68 */
    uint32_t KrnAccessCount;    /*  72: kernel: nested accesses held */
    uint32_t KrnChangeCount;    /*  76: kernel: KrnNotifyBitmapChanged calls */
    void *KrnPaletteMatch;      /*  80: kernel: palette-match state of a temporary descriptor */
    uint32_t KrnReserved84[5];  /*  84 ... 103 */
    int32_t LowBit;             /* 104 */
    int32_t HighBit;            /* 108: -1 = BitsPerPixel - 1 */
    uint32_t *LUT;              /* 112: 4-byte entries, used with Flags 0x800 */
    int32_t LUTLength;          /* 116 */
    uint32_t KrnReserved120;    /* 120 */
    int32_t MinValue;           /* 124 */
    int32_t MaxValue;           /* 128 */
    uint32_t KrnReserved132[7]; /* 132 ... 159 */
    uint32_t KrnField160;       /* 160: kernel-owned, copied as a whole */
    uint32_t KrnReserved164[2]; /* 164 ... 171 */
    int32_t LUT16Length;        /* 172 */
    /* ---- end of the older 176-byte layout ---- */
    uint64_t *LUT16;            /* 176: 8-byte entries, 216-byte descriptors only */
    uint32_t KrnReserved180[9]; /* 180 ... 215 */
} BitmapHandle;

#define ZZV_BITMAP_SIZE 216u
#define ZZV_BITMAP_SIZE_OLD 176u

ZZV_STATIC_ASSERT(sizeof(void *) == 4, "32-bit target");
ZZV_STATIC_ASSERT(sizeof(BitmapHandle) == 216, "BitmapHandle is 216 bytes");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, StructSize) == 0, "StructSize");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, PixelDataId) == 8, "PixelDataId");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, Width) == 12, "Width");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, Height) == 16, "Height");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, BitsPerPixel) == 20, "BitsPerPixel");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, BytesPerLine) == 24, "BytesPerLine");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, KrnData) == 28, "KrnData");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, Flags) == 36, "Flags");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, ColorCount) == 40, "ColorCount");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, Palette) == 44, "Palette");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, Orientation) == 48, "Orientation");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, ColorOrder) == 52, "ColorOrder");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, KrnRegion) == 56, "KrnRegion");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, TempFlag) == 64, "TempFlag");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, PixelRemapFlag) == 68, "PixelRemapFlag");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, LowBit) == 104, "LowBit");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, HighBit) == 108, "HighBit");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, LUT) == 112, "LUT");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, LUTLength) == 116, "LUTLength");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, MinValue) == 124, "MinValue");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, MaxValue) == 128, "MaxValue");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, KrnField160) == 160, "field 160");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, LUT16Length) == 172, "LUT16Length");
ZZV_STATIC_ASSERT(offsetof(BitmapHandle, LUT16) == 176, "LUT16");

/* Flags (offset 36). */
#define ZZV_FLAG_ALLOCATED 0x1u /* pixel data allocated */
#define ZZV_FLAG_MEMKIND 0x4u   /* memory kind, handed on to companions */
#define ZZV_FLAG_SIGNED 0x200u  /* samples are two's complement */
#define ZZV_FLAG_USE_LUT 0x800u /* LUT at offset 112 in use */

/* Colour orders (offset 52). */
#define ZZV_ORDER_RGB 0 /* 24/32-bit: red, green, blue in memory */
#define ZZV_ORDER_BGR 1 /* 24/32-bit: blue, green, red in memory; the working order */
#define ZZV_ORDER_GRAY 2
#define ZZV_ORDER_5 5 /* kernel-defined further order, see platform/rudari.h */

/* Result codes. */
#define ZZV_SUCCESS 1
#define ZZV_NOTHING_TO_PROCESS 2
#define ZZV_ERR_NO_MEMORY (-1)
#define ZZV_ERR_INVALID_BITMAP (-2)
#define ZZV_ERR_THRESHOLD (-11)
#define ZZV_ERR_FORMAT (-12)
#define ZZV_ERR_PARAMETER (-13)
#define ZZV_ERR_NO_REGION (-30)
#define ZZV_ERR_EMPTY_REGION_RECT (-56)
#define ZZV_ERR_NO_PIXEL_DATA (-144)
#define ZZV_ERR_STRUCT_SIZE (-789)
#define ZZV_ERR_NULL_POINTER (-814)
#define ZZV_ERR_SIGNED (-1360)
#define ZZV_ERR_GRAY32 (-1364)

ZZV_END_DECLS

#endif
