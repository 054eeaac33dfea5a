/* Point operations that build a table and apply it: gamma, brightness /
   contrast / intensity, colour levels and range marking; the lookup-table
   builders; and the extraction of a bit range into a new bitmap. */
#ifndef ZUZIVOZOD_POINTS_H
#define ZUZIVOZOD_POINTS_H

#include <stddef.h>
#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* ---- Gamma (module gamma_utl) --------------------------------------------
   gamma in hundredths (100 unchanged, larger brightens, 0 gives -13); flags
   must be 0. A gray bitmap shown through a linear window of its lookup table
   has only the window curved (anchored at the window's low end). */
ZZV_API(int32_t) V_IntGammaCorrectBitmap(BitmapHandle *bitmap, uint32_t gamma, uint32_t flags);

/* ---- Brightness, contrast, intensity (module bci_utl) ---------------------
   Each in -1000 ... 1000 (thousandths of the range); all three 0 only
   reports completion. Signed data gives -1360. reserved is not read. */
ZZV_API(int32_t) V_IntContBrightIntBitmap(BitmapHandle *bitmap, int32_t contrast, int32_t brightness, int32_t intensity,
                                          int32_t reserved);

/* ---- Intensity detection (module intdtc_utl) -----------------------------
   Values low ... high (inclusive, in sample units: 0 ... 255, 4095 for 12-bit
   gray, 65535 for other deep data) become white, others black (channels 0);
   or, per component selected by a nibble of channels (0x100 blue, 0x010
   green, 0x001 red; each nibble 0 or 1), that component of inColour or
   outColour (0x00BBGGRR). Palette bitmaps without a region change their
   palette only. */
#define ZZV_DETECT_BLUE 0x100u
#define ZZV_DETECT_GREEN 0x010u
#define ZZV_DETECT_RED 0x001u
ZZV_API(int32_t) V_IntIntensityDetectBitmap(BitmapHandle *bitmap, uint64_t low, uint64_t high, uint32_t inColour,
                                            uint32_t outColour, uint32_t channels);

/* ---- Lookup-table builders (module getlut_utl) ---------------------------- */
/* A point of a user curve: input value x, output value y. */
typedef struct UserPoint {
    int32_t x;
    int32_t y;
} UserPoint;
ZZV_STATIC_ASSERT(sizeof(UserPoint) == 8, "UserPoint is 8 bytes");
ZZV_STATIC_ASSERT(offsetof(UserPoint, y) == 4, "UserPoint.y");

/* Function types (low four bits of the flags) and the signed mode. */
#define ZZV_LUT_EXPONENTIAL 0u
#define ZZV_LUT_LOGARITHMIC 1u
#define ZZV_LUT_LINEAR 2u
#define ZZV_LUT_SIGMOID 3u
#define ZZV_LUT_SIGNED 0x10u
/* Fills table[first ... last] with a curve from table[first] to
   table[last] (stored by the caller), curve parameter factor / 10. Signed
   mode: index i < 0 is entry n + i and results are not clamped to
   0 ... n - 1. first == last leaves the entry. 1 or -13. */
ZZV_API(int32_t) V_IntGetFunctionalLookupTable(int32_t *table, int32_t n, int32_t first, int32_t last, int32_t factor,
                                               uint32_t flags);
/* Fills table[P1.x ... Pn.x] with the Catmull-Rom spline through the points
   (any order), clamped to 0 ... n - 1; n is 256, 4096 or 65536. covered
   (may be null) receives the span's length (0 for no points). A negative
   count gives -13. */
ZZV_API(int32_t) V_IntGetUserLookUpTable(int32_t *table, int32_t n, const UserPoint *points, int32_t count,
                                         int32_t *covered);
/* Sorts points[first ... end - 1] by x; 0 when first >= end, else 1. */
ZZV_API(int32_t) SortUserPnt(UserPoint *points, int32_t first, int32_t end);
/* Copies count points (none when count < 1); 1. */
ZZV_API(int32_t) CopyPntArray(UserPoint *destination, const UserPoint *source, int32_t count);
/* points holds count points and room for two more: moves them up by one and
   frames them with copies of the first and the last; 1 (count < 1: nothing). */
ZZV_API(int32_t) DuplicatEdgePnt(UserPoint *points, int32_t count);

/* ---- Colour levels (module leveling_utl) ---------------------------------
   Values are sample units (0 ... 255, 4095 for 12-bit gray, 65535 for
   16-bit gray and 48/64-bit colour). Signed gray data is levelled on its
   unsigned (offset) form. */
typedef struct LevelRecord {
    int32_t InputLow;
    int32_t InputHigh;
    int32_t OutputLow; /* above OutputHigh: the ramp is mirrored */
    int32_t OutputHigh;
    int32_t Gamma; /* hundredths, > 0; 100 linear */
} LevelRecord;
typedef struct LevelSet {
    uint32_t StructSize; /* 84 */
    LevelRecord Master;
    LevelRecord Red;
    LevelRecord Green;
    LevelRecord Blue;
} LevelSet;
ZZV_STATIC_ASSERT(sizeof(LevelRecord) == 20, "LevelRecord is 20 bytes");
ZZV_STATIC_ASSERT(offsetof(LevelRecord, Gamma) == 16, "LevelRecord.Gamma");
ZZV_STATIC_ASSERT(sizeof(LevelSet) == 84, "LevelSet is 84 bytes");
ZZV_STATIC_ASSERT(offsetof(LevelSet, Master) == 4, "LevelSet.Master");
ZZV_STATIC_ASSERT(offsetof(LevelSet, Red) == 24, "LevelSet.Red");
ZZV_STATIC_ASSERT(offsetof(LevelSet, Green) == 44, "LevelSet.Green");
ZZV_STATIC_ASSERT(offsetof(LevelSet, Blue) == 64, "LevelSet.Blue");
#define ZZV_LEVEL_SET_SIZE 84u

/* Records used by V_IntColorLevelBitmap (gray bitmaps: the master only). */
#define ZZV_LEVEL_MASTER 0x1000u
#define ZZV_LEVEL_RED 0x0001u
#define ZZV_LEVEL_GREEN 0x0010u
#define ZZV_LEVEL_BLUE 0x0100u
ZZV_API(int32_t) V_IntColorLevelBitmap(BitmapHandle *bitmap, const LevelSet *levels, uint32_t flags);

/* Auto levels: input ranges clipping blackClip / whiteClip hundredths of a
   percent (0 ... 10000) of the counted pixels at each end. mode 1 per
   channel, 2 luminance, 3 the channels together (master); | 4 computes only
   (levels required). Signed data gives -1360. */
#define ZZV_AUTO_LEVEL_CHANNELS 1u
#define ZZV_AUTO_LEVEL_LUMINANCE 2u
#define ZZV_AUTO_LEVEL_COMBINED 3u
#define ZZV_AUTO_LEVEL_COMPUTE_ONLY 4u
ZZV_API(int32_t) V_IntAutoColorLevelBitmap(BitmapHandle *bitmap, LevelSet *levels, uint32_t blackClip,
                                           uint32_t whiteClip, uint32_t mode);
ZZV_API(int32_t) AutoColorLevelBitmap(BitmapHandle *bitmap, LevelSet *levels, uint32_t blackClip, uint32_t whiteClip,
                                      uint32_t mode, int32_t progressFrom, int32_t progressTo);

/* ---- Bit-range extraction (module shift_utl) -----------------------------
   destination receives a new gray bitmap of destinationBits (8, 12, 16)
   holding bits low ... high (high -1: the top bit) of every source sample
   inside the source's region, placed from destinationLow up; pixels outside
   the region are carried at full scale. The destination descriptor gets the
   source's StructSize (it must have room for it), the source's region, its
   palette entries, and counts of its own (kernel access and change counts
   are not copied). On a failure it holds no pixels. */
ZZV_API(int32_t) V_IntShiftBitmapData(BitmapHandle *destination, BitmapHandle *source, int32_t low, int32_t high,
                                      int32_t destinationLow, int32_t destinationBits);

ZZV_END_DECLS

#endif
