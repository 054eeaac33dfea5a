/* Intensity mapping and sample statistics: value-range scans, histograms,
   linear display lookup tables, remap tables and the workers that apply
   them, and the signed-data conversions. */
#ifndef ZUZIVOZOD_INTENSITY_H
#define ZUZIVOZOD_INTENSITY_H

#include <stdint.h>

#include "bitmap.h"

ZZV_BEGIN_DECLS

/* ---- Value range (module gray_utl) --------------------------------------
   Smallest and largest significant sample of a gray bitmap inside its
   region; signed data reads as signed values. -144 when the clip holds no
   pixel (after 0 % and 100 % were reported). */
typedef struct MinMaxScan MinMaxScan; /* row-by-row scan handle */

ZZV_API(int32_t) V_IntGetMinMaxVal(BitmapHandle *bitmap, int32_t *minimum, int32_t *maximum);
/* Writes *handle as soon as it is allocated; Stop frees it, also after a
   failed Start or Process. */
ZZV_API(int32_t) V_IntStartGetMinMaxVal(MinMaxScan **handle, BitmapHandle *bitmap, uint32_t flags);
/* row: one row as V_ImageProcessGet returned it; runs/count: its runs. */
ZZV_API(int32_t) V_IntProcessGetMinMaxVal(MinMaxScan *handle, void *row, const uint32_t *runs, uint32_t count);
ZZV_API(int32_t) V_IntStopGetMinMaxVal(MinMaxScan *handle, int32_t *minimum, int32_t *maximum);

/* Window histograms of the rank filters: rows[rowCount] row pointers, the
   window from x - before * step to x + after * step (exclusive) with the
   edge pixels repeated. `ignored` is not read. histogram: 256 u32.
   tables: 256 pointers to 257 u32 (bin 256 counts the high byte). */
ZZV_API(void) GetHistogram8(const uint8_t *const *rows, int32_t x, uint32_t *histogram, int32_t before, int32_t after,
                            int32_t rowCount, int32_t ignored, int32_t width, int32_t channel, int32_t step);
ZZV_API(void) GetHistoGray16(const uint8_t *const *rows, int32_t x, uint32_t *const *tables, int32_t before,
                             int32_t after, int32_t rowCount, int32_t ignored, int32_t width, int32_t channel,
                             int32_t components);

/* ---- Histograms (module lut_utl) -----------------------------------------
   Caller-owned arrays of u64 counters. flags / channel: low four bits 0
   luminance, 1 red, 2 green, 3 blue; flags 0x10 counts whole stored 12/16-bit
   gray values. */
#define ZZV_HIST_WHOLE_VALUE 0x10u

ZZV_API(int32_t) V_IntGetBitmapHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, uint32_t flags,
                                         int32_t progressFrom, int32_t progressTo);
/* 256 bins for any depth. */
ZZV_API(int32_t) GetBitmapHistogram(BitmapHandle *bitmap, uint64_t *histogram, int32_t channel, int32_t progressFrom,
                                    int32_t progressTo);
/* Folds a histogram of raw values through the lookup table in use (256 bins
   then); without one *binCount = count and the histogram stays. */
ZZV_API(int32_t) LUTBitmapHistogram(BitmapHandle *bitmap, uint64_t *histogram, uint32_t count, uint32_t *binCount,
                                    int32_t channel);

/* ---- Linear VOI lookup table (module lut_utl) ----------------------------
   1: the lookup table is a linear window (centre, width in input units);
   0: it is not (both 0); or an error code. */
ZZV_API(int32_t) V_IntGetLinearVOILUT(BitmapHandle *bitmap, double *centre, double *width);

/* ---- Remap tables (module lut_utl) ---------------------------------------
   One 32-bit entry per input value; an entry in -length ... -1 is a negative
   output (the bitmap is marked signed afterwards). The caller's table is
   never changed. Flags: low four bits the channel (0 all, 1 red, 2 green,
   3 blue; ignored for gray), 0x10 significant-bit mode, 0x100 reduced table. */
#define ZZV_REMAP_CHANNEL_MASK 0x0Fu
#define ZZV_REMAP_SIGNIFICANT 0x10u
#define ZZV_REMAP_REDUCED 0x100u

ZZV_API(uint32_t) GetRemapLength(const BitmapHandle *bitmap);
/* KrnAlloc block of GetRemapLength entries (not cleared); free with KrnFree. */
ZZV_API(int32_t) AllocRemapTable(const BitmapHandle *bitmap, uint32_t **table, uint32_t *length);
/* table[first ... last - 1] = a rounded ramp from low toward high. */
ZZV_API(void) RemapInterval(int32_t first, int32_t last, int32_t low, int32_t high, uint32_t *table);
ZZV_API(int32_t) V_IntRemapBitmapIntensity(BitmapHandle *bitmap, const uint32_t *table, uint32_t length, uint32_t flags,
                                           int32_t progressFrom, int32_t progressTo);
/* As above; rows are written without advancing the progress. */
ZZV_API(int32_t) V_IntRemapBitmapIntensityNoInc(BitmapHandle *bitmap, const uint32_t *table, uint32_t length,
                                                uint32_t flags, int32_t progressFrom, int32_t progressTo);
/* A validated table of 256 entries (every entry 0 ... 255 is read). */
ZZV_API(int32_t) RemapBitmapIntensity(BitmapHandle *bitmap, const uint32_t *table, int32_t channel,
                                      int32_t progressFrom, int32_t progressTo, int32_t advance);

/* ---- Signed data (module convertunsignedtosigned_utl) --------------------
   Signed to unsigned, mode 0: range remap over the depth's signed range;
   1: over the data's own range; 2: the kernel's conversion; 3: flip keeping
   the stored bits outside LowBit ... HighBit; 4: flip clearing them.
   report (modes 3, 4): non-zero reports progress. */
ZZV_API(int32_t) V_IntConvertBitmapSignedToUnsigned(BitmapHandle *bitmap, int32_t mode, int32_t report);
/* mode 1: flip keeping the outside bits, 2: clearing them; report 0 runs
   with the status callback suspended. */
ZZV_API(int32_t) V_IntConvertBitmapUnsignedToSigned(BitmapHandle *bitmap, int32_t mode, int32_t report);
/* Flip to unsigned (1 keep, 2 clear), reporting progress. */
ZZV_API(int32_t) V_ConvertBitmapSignedToUnsigned2(BitmapHandle *bitmap, int32_t mode);
/* table[from ... to] = a truncated ramp from valueFrom to valueTo. */
ZZV_API(void) FillRange(uint32_t *table, uint32_t from, uint32_t to, uint32_t valueFrom, uint32_t valueTo);

/* ---- Invert, intensity change and multiply (module lut_utl) -------------
   Point operations built on remap tables; progress 0 ... 100. */
/* Rewrites a table built for offset-binary values (signed value + length /
   2) into the same mapping on two's-complement codes. 1; -13 for a null
   table; -1 (table unchanged) when out of memory. */
ZZV_API(int32_t) ConvertToSignedLut(uint32_t *table, uint32_t length);
/* Adds change thousandths of the full range (-1000 ... 1000, else -13). */
ZZV_API(int32_t) V_IntChangeBitmapIntensity(BitmapHandle *bitmap, int32_t change);
/* Scales intensities by factor percent (100 leaves them). */
ZZV_API(int32_t) V_IntMultiplyBitmap(BitmapHandle *bitmap, uint32_t factor);
/* The negative; a bitmap whose lookup table is in use has only its lookup
   table inverted. */
ZZV_API(int32_t) V_IntInvertBitmap(BitmapHandle *bitmap);

ZZV_END_DECLS

#endif
