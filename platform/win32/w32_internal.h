/* Internals of the Windows-call stand-in: the region representation, the
   object registry behind HGDIOBJ and the pixel writer of device contexts.

   Handles are not pointers: every object gets a fresh number when it is
   registered, and a handle is looked up in the registry before each use, so
   a stale, foreign or garbage handle resolves to nothing instead of memory. */
#ifndef W32_INTERNAL_H
#define W32_INTERNAL_H

#include <stdint.h>

#include <vector>

#include "rudari.h"
#include "rudari/rudari_internal.h"
#include "win32.h"

namespace w32 {

/* Rows y0 ... y1 - 1 that share the same runs runs[first ... first + count). */
struct Band {
    int32_t y0;
    int32_t y1;
    uint32_t first;
    uint32_t count; /* entries, two per run */
};

/* A set of pixels: bands sorted by row, each row's runs sorted, disjoint and
   not touching (first column, column after the last). Neighbouring bands
   never hold equal runs on adjacent rows (they are merged). */
struct Region {
    std::vector<Band> bands;
    std::vector<int32_t> runs;
    RECT box{0, 0, 0, 0};
    uint32_t maxEntries = 0;

    bool empty() const { return bands.empty(); }
    /* Runs of `row` (count entries) or null with count 0. */
    const int32_t *row(int32_t y, uint32_t *count) const;
    bool contains(int32_t x, int32_t y) const;
    uint64_t area() const;
    /* W32_NULLREGION, W32_SIMPLEREGION or W32_COMPLEXREGION. */
    int32_t type() const;
};

/* Builds a region band by band, top to bottom. */
class RegionBuilder {
public:
    /* Rows y0 ... y1 - 1 get the runs (sorted, disjoint, not touching). */
    void add(int32_t y0, int32_t y1, const int32_t *runs, uint32_t count);
    Region finish();

private:
    Region r_;
};

Region RectRegion(int64_t left, int64_t top, int64_t right, int64_t bottom);
/* op: RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF (a minus b). */
Region Combine(const Region &a, const Region &b, int32_t op);
/* false when a coordinate would leave the 32-bit range. */
bool Offset(Region &r, int32_t dx, int32_t dy);
/* The pixels within (w, 0) or (0, h) of a pixel outside the region. */
Region InnerFrame(const Region &r, int32_t w, int32_t h);

enum Kind : int32_t {
    kRegion = 1,
    kPen = 2,
    kBrush = 3,
    kDC = 4,
};

struct Object {
    Kind kind = kRegion;
    bool stock = false;
    /* Region. owner: the descriptor whose region slot holds it, if any. */
    Region rgn;
    const BitmapHandle *owner = nullptr;
    /* Pen and brush. */
    uint32_t colour = 0;
    int32_t width = 1;
    /* Device context. */
    BitmapHandle *bitmap = nullptr;
    HGDIOBJ pen = nullptr;
    HGDIOBJ brush = nullptr;
    int32_t x = 0;
    int32_t y = 0;
};

/* Registers a new object and returns its handle; null when the fault hook
   (asked when counted) fails the allocation or memory runs out (obj is then
   deleted). */
HGDIOBJ Register(Object *obj, bool counted = true);
/* The live object of that kind (stock objects included), or null. */
Object *Lookup(HGDIOBJ handle, Kind kind);
/* Kind of a live object, 0 for anything else. */
int32_t KindOf(HGDIOBJ handle);
/* Removes and deletes a live non-stock object; false for anything else. */
bool Destroy(HGDIOBJ handle);
/* A new region object holding r (null on failure). */
HRGN NewRegion(Region &&r, bool counted = true);

/* Paints pixels of a device context's bitmap (stored coordinates, clipped to
   the bitmap). */
class PixelWriter {
public:
    /* false when the bitmap cannot be drawn on. */
    bool open(BitmapHandle *bitmap, uint32_t colour);
    void span(int32_t y, int64_t x0, int64_t x1);
    void pixel(int64_t x, int64_t y) {
        if (y >= 0 && y < height_) span(static_cast<int32_t>(y), x, x + 1);
    }

private:
    uint8_t *data_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    int32_t bits_ = 0;
    int32_t stride_ = 0;
    uint32_t value_ = 0;
    uint8_t bytes_[3] = {0, 0, 0};
};

/* Depths a device context can draw into. */
bool DrawableBits(int32_t bits);

}  // namespace w32

#endif
