/* Internals shared by the kernel stand-in's source files (not exported):
   the allocation tracker, the fault-injection hook and the pixel helpers. */
#ifndef RUDARI_INTERNAL_H
#define RUDARI_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "rudari.h"
#include "win32.h"
#include "zuzivozod/bitmap.h"

/* Counts one allocation attempt for the fault-injection hook and tells
   whether it must fail. Every allocation point of the kernel calls it once
   (tracked blocks do so themselves; regions and GDI objects call it before
   creating the object). */
bool rudari_should_fail_allocation();

namespace rudari {

/* Kinds of tracked blocks. */
enum BlockKind : uint32_t {
    kBlockNormal = 1,
    kBlockShared = 2,
    kBlockGlobal = 3,
    kBlockPixels = 4,
};

/* A tracked block of `bytes` (zero-filled when asked); null when out of
   memory or, when counted, when the fault hook says so. */
void *Allocate(uint32_t kind, uint64_t bytes, bool zeroed, int32_t line, const char *module, bool counted = true);
/* Frees a live tracked block; false (nothing touched) for any other pointer. */
bool Release(void *block);
/* True when block is a live tracked block. */
bool IsLiveBlock(const void *block);
/* Bytes of a live tracked block (0 for anything else). */
uint32_t BlockBytes(const void *block);
/* True with the block's bytes when block is the start of a live tracked
   block (a block of 0 bytes included); false for anything else. */
bool LiveBlockBytes(const void *block, uint32_t *bytes);

/* Marker in BitmapHandle::KrnSignature of descriptors the kernel set up. */
constexpr uint32_t kBitmapSignature = 0x4B524442u; /* "BDRK" */

/* A fresh non-zero pixel storage identity. */
uint32_t NewPixelDataId();

/* Depths the kernel stores. */
bool IsSupportedBits(int32_t bits);
/* Minimal bytes of a row (unpadded) and the default padded row. */
uint64_t RowBytesOf(int32_t width, int32_t bits);
uint64_t DefaultBytesPerLine(int32_t width, int32_t bits);
/* Packed depths whose pixels may share a byte: 1, 2, 4 and 12. */
inline bool IsPacked(int32_t bits) { return bits == 1 || bits == 2 || bits == 4 || bits == 12; }

/* Raw stored value of pixel x of a packed row (1/2/4 bits most significant
   first; 12 bits as the low-endian bit stream of the documented pairs). */
uint32_t GetPacked(const uint8_t *row, int32_t bits, int64_t x);
void SetPacked(uint8_t *row, int32_t bits, int64_t x, uint32_t value);
/* Copies pixel sx of src to pixel dx of dst, any depth. */
void CopyPixel(uint8_t *dst, int64_t dx, const uint8_t *src, int64_t sx, int32_t bits);

/* Basic descriptor checks: non-null (-2), StructSize (-789), pixels
   (Flags 0x1 and data, -2), supported geometry (-2). */
int32_t CheckPixels(const BitmapHandle *b);

/* The region's runs of one row (entries, two per run, an even count); false
   when out of memory. Scratch memory of the kernel itself is not tracked, so
   row transfers never fail through the fault hook. */
bool RegionRow(HRGN region, int32_t row, std::vector<uint32_t> &runs);

/* ---- Descriptors (bitmap.cpp) ---- */
bool ValidStructSize(uint32_t size);
/* KrnInitBitmap's work: zeroes structSize bytes and sets the geometry. */
int32_t InitDescriptor(BitmapHandle *b, uint32_t structSize, int32_t width, int32_t height, int32_t bits);
/* Zero-filled pixel storage of bytesPerLine x height (at most 2 GiB).
   Uncounted storage is not failed by the fault hook: re-storing a bitmap's
   own pixels (flip, rotation, view perspective) is what the library does on
   paths that cannot fail, such as turning a bitmap back. */
uint8_t *AllocatePixels(int32_t bytesPerLine, int32_t height, uint32_t *size, int32_t *result, bool counted = true,
                        bool zeroed = true);
/* ---- Re-storing a bitmap's own pixels (restore.cpp) ---- */
/* Storage that is to hold b's pixels as width x height at bits in view
   perspective orientation: the caller's own storage kept from an earlier
   re-store when that is its layout (home), a copy of the current storage
   when the rows stay as they are, else zero-filled default-pitch storage.
   back: the re-store returns to a kept layout; region: the region kept with
   it (null when none), to be put back when it is what the re-store gives. */
struct Restore {
    uint8_t *data;
    uint32_t size;
    int32_t line;
    bool home; /* the caller's own storage */
    bool copy; /* a copy of the current storage, pitch and padding included */
    bool back;
    HRGN region;
};
int32_t BeginRestore(const BitmapHandle *b, int32_t width, int32_t height, int32_t bits, int32_t orientation,
                     bool counted, Restore *out);
/* True when region, within (0, 0, width, height), has exactly the given rows
   (the layout of W32_CreateRgnFromRuns from row 0). */
bool SameRegionRows(HRGN region, int32_t width, int32_t height, const uint32_t *rowEntryCounts, const int32_t *runs);
/* Frees storage from BeginRestore that is not going to be used. */
void AbandonRestore(const Restore &s);
/* Puts the filled storage in place (KrnData, KrnDataSize, BytesPerLine).
   The storage left is kept as the bitmap's home when new default-pitch
   storage could not give its layout back, else freed. oldRegion: b's region
   before the re-store (null for none); regionReused: s.region becomes b's
   region. True when oldRegion was kept: the caller detaches it from b
   instead of freeing it. */
bool FinishRestore(BitmapHandle *b, const Restore &s, HRGN oldRegion, bool regionReused);
/* Frees a bitmap's pixel storage and what is kept for its way back. */
void ReleasePixels(uint8_t *data);

/* -2 when LUTLength (LUT16Length in a 216-byte descriptor) claims more
   entries than the kernel block its table is; 1 otherwise. */
int32_t CheckTables(const BitmapHandle *b);

/* Frees pixels, palette and lookup tables (not the region); Flags 0x1 clear. */
void FreeStorage(BitmapHandle *b);
void ReleaseIfLive(void *block);
int32_t VisibleWidth(const BitmapHandle *b);
int32_t VisibleHeight(const BitmapHandle *b);
/* Positions (in components) of blue, green and red for a colour order. */
void ComponentSlots(int32_t order, int32_t slots[3]);
/* Intensity of a 0x00BBGGRR colour: (2 R + 5 G + B + 4) >> 3. */
uint32_t Luminance(uint32_t colour);

/* A colour as the stored value of a bitmap's format: `value` for packed and
   palette depths, `bytes` for the others. */
struct StoredValue {
    uint32_t value;
    uint8_t bytes[8];
};
StoredValue StoredValueOf(const BitmapHandle *b, uint32_t colour);
void FillSpan(uint8_t *row, int32_t bits, int64_t x0, int64_t x1, const StoredValue &v);

/* Visible (x, y) of a vw x vh visible image -> stored (sx, sy) for a view
   perspective 1 ... 8 (orientation.cpp). */
void VisibleToStored(int32_t o, int64_t x, int64_t y, int64_t vw, int64_t vh, int64_t *sx, int64_t *sy);

}  // namespace rudari

#endif
