/* Shared pieces of the fuzz targets: kernel bitmaps built from fuzz input,
   snapshots of what a call must leave as it was, the status probe that
   cancels at a chosen report, and the table of exports that take a bitmap.
   A broken invariant prints what broke and aborts, so libFuzzer records the
   input. */
#ifndef ZZV_FUZZ_SUPPORT_H
#define ZZV_FUZZ_SUPPORT_H

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <vector>

#include "rudari.h"
#include "vovero.h"
#include "zuzivozod/bitmap.h"

namespace fz {

[[noreturn]] void Fail(const char *what, const char *exportName, int32_t result);
#define FZ_CHECK(cond, what, name, result)           \
    do {                                             \
        if (!(cond)) ::fz::Fail(what, name, result); \
    } while (0)

/* Picks one of a few values that sit on or just beyond documented edges,
   or any 32-bit value. */
int32_t EdgeValue(FuzzedDataProvider &in, const std::vector<int32_t> &edges);

/* What the bitmap is made of; every field comes from the input. */
struct Shape {
    uint32_t structSize = 216;
    int32_t width = 1, height = 1;
    int32_t bits = 8, order = 2, orientation = 1;
    int32_t padding = 0; /* extra bytes per row, checked afterwards */
    bool isSigned = false;
    int32_t lowBit = 0, highBit = -1;
    int32_t lutLength = 0; /* > 0: a lookup table in use (Flags 0x800), with a LUT16 as long in 216-byte descriptors */
    int32_t pixelRemap = 0;
    int32_t regionKind = 0; /* 0 none, 1 a rectangle, 2 a few combined rectangles */
};
Shape ReadShape(FuzzedDataProvider &in, int32_t maxSide);

/* A kernel bitmap whose descriptor sits in a heap block of exactly
   StructSize bytes, with guard bytes after every row. */
class Bitmap {
public:
    Bitmap() = default;
    ~Bitmap();
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;

    /* false when the kernel refused the shape (nothing to fuzz then). */
    bool create(const Shape &shape, FuzzedDataProvider &in);
    /* Frees the bitmap now (the checks that read it are over). */
    void reset();
    BitmapHandle *get() const { return h_; }
    BitmapHandle *operator->() const { return h_; }

    bool guardsIntact() const;
    /* The bytes of every row that hold pixels (padding left out). */
    std::vector<uint8_t> pixels() const;
    /* Row runs of the region, row by row (empty without a region). */
    std::vector<uint32_t> region() const;
    /* Entries of the lookup-table blocks as made (LUT, then LUT16 in a
       216-byte descriptor, lutEntries() of each; empty without a table). */
    int32_t lutEntries() const { return lutEntries_; }
    std::vector<uint64_t> tables() const;

private:
    BitmapHandle *h_ = nullptr;
    /* As created: the checks never trust a descriptor a call may have changed. */
    int32_t usedBytes_ = 0; /* bytes of a row that hold pixels */
    int32_t height_ = 0, line_ = 0;
    int32_t lutEntries_ = 0;
    uint32_t *lut_ = nullptr;
    uint64_t *lut16_ = nullptr;
};

/* Everything a call must leave as it found it, whatever its result. */
struct Snapshot {
    int32_t blocks, objects;
    StatusCallback callback;
    void *user;
    static Snapshot Take();
};
/* blocks false: the kernel block count is not compared (a call that may
   have replaced the bitmap's pixels, palette and tables; see Bitmap::reset). */
void CheckRestored(const Snapshot &before, const char *name, int32_t result, bool blocks = true);

/* Installed as the status callback for its lifetime: records the percents,
   cancels with `value` at report `cancelAt` (1-based; 0 never). */
class StatusProbe {
public:
    StatusProbe(int32_t cancelAt, int32_t value);
    ~StatusProbe();
    StatusProbe(const StatusProbe &) = delete;
    StatusProbe &operator=(const StatusProbe &) = delete;
    bool cancelled() const { return cancelled_; }
    int32_t value() const { return value_; }
    /* restarts: the percent may fall back (to 0) at the start of a pass. */
    void check(const char *name, int32_t result, bool restarts = false) const;
    void reset() {
        calls_ = 0, last_ = -1, cancelled_ = false, afterCancel_ = false, outOfRange_ = false, decreased_ = false;
    }

private:
    static int32_t ZZV_CALL Callback(int32_t percent, void *self);
    int32_t cancelAt_, value_;
    int32_t calls_ = 0, last_ = -1;
    bool cancelled_ = false, afterCancel_ = false, outOfRange_ = false, decreased_ = false;
    StatusCallback oldCb_ = nullptr;
    void *oldUser_ = nullptr;
};

/* An export that takes a bitmap. call() draws its parameters from the input;
   `second` is another valid bitmap for the exports that take two. */
enum : uint32_t {
    kChecksSize = 0x1,   /* refuses a bad StructSize and 32-bit gray */
    kChecksPixels = 0x2, /* refuses a descriptor without pixel data */
    kValidates = kChecksSize | kChecksPixels,
    kProgress = 0x4, /* reports progress, so a cancel must be returned */
    /* With its lookup table in use (Flags 0x800 and a LUT or LUT16 pointer)
       the export changes only the table, so it needs no pixel data then:
       inverting such a descriptor succeeds without pixels. */
    kLutAlone = 0x8,
    /* On success the export replaces the region (resize, hole removal). */
    kChangesRegion = 0x10,
    /* On success the export may replace the pixels in another format
       (depth, colour order, row length); the dimensions stay. */
    kChangesFormat = 0x20,
    /* Progress may fall back: each skeleton pass starts again at 0, the
       contour filter's write-back repeats its thinning range. */
    kRestartsProgress = 0x40,
};

struct Export {
    const char *name;
    int32_t (*call)(BitmapHandle *bitmap, BitmapHandle *second, FuzzedDataProvider &in);
    uint32_t traits;
};
const std::vector<Export> &Exports();
/* True when e's lookup-table path applies to b (see kLutAlone). */
bool WorksOnLutAlone(const Export &e, const BitmapHandle *b);

}  // namespace fz

#endif
