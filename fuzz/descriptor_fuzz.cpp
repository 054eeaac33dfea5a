/* Descriptor validation of every export that takes a bitmap: a real kernel
   bitmap whose caller-visible, non-pointer descriptor fields the input
   overwrites (pointers are never touched: a caller cannot get them wrong
   without owning the crash; lengths are, table lengths beyond their kernel
   blocks included). A descriptor that breaks a validity rule every
   worker applies (StructSize, no pixel data, 32-bit gray) must be refused
   with the pixels unchanged; any descriptor may be refused, none may crash,
   leak or leave the status callback swapped. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuzz_support.h"

namespace {

struct Field {
    const char *name;
    size_t offset;
    std::vector<int32_t> edges;
};

/* Fields of the older layout come first; LUT16Length lies before offset 176
   too. Edges: values every check has to tell apart. */
const std::vector<Field> &Fields() {
    static const std::vector<Field> fields = {
        {"StructSize", offsetof(BitmapHandle, StructSize), {0, 1, 175, 176, 177, 215, 216, 217, -1}},
        {"PixelDataId", offsetof(BitmapHandle, PixelDataId), {0, 1, -1}},
        {"Width", offsetof(BitmapHandle, Width), {0, 1, -1, 2, 63, 64, 65, 0x7FFFFFFF, INT32_MIN, 0x10000, 0x40000000}},
        {"Height",
         offsetof(BitmapHandle, Height),
         {0, 1, -1, 2, 63, 64, 65, 0x7FFFFFFF, INT32_MIN, 0x10000, 0x40000000}},
        {"BitsPerPixel",
         offsetof(BitmapHandle, BitsPerPixel),
         {0, 1, 2, 3, 4, 8, 12, 15, 16, 24, 32, 48, 64, 65, -8, 128}},
        {"BytesPerLine", offsetof(BitmapHandle, BytesPerLine), {0, 1, -1, 3, 4, 64, 256, 0x7FFFFFFF, INT32_MIN, -4}},
        {"Flags", offsetof(BitmapHandle, Flags), {0, 1, 0x201, 0x801, 0xA01, 0x200, 0x800, -1, 0x5, 0x3}},
        {"ColorCount", offsetof(BitmapHandle, ColorCount), {0, 1, 2, 16, 255, 256, 257, -1, 0x7FFFFFFF, INT32_MIN}},
        {"Orientation", offsetof(BitmapHandle, Orientation), {0, 1, 2, 4, 5, 8, 9, -1}},
        {"ColorOrder", offsetof(BitmapHandle, ColorOrder), {0, 1, 2, 3, 4, 5, 6, -1}},
        {"TempFlag", offsetof(BitmapHandle, TempFlag), {0, 1, -1}},
        {"PixelRemapFlag", offsetof(BitmapHandle, PixelRemapFlag), {0, 1, -1}},
        {"LowBit", offsetof(BitmapHandle, LowBit), {0, 1, -1, 4, 7, 8, 11, 12, 15, 16, 17, 31, 32, INT32_MIN}},
        {"HighBit", offsetof(BitmapHandle, HighBit), {-1, 0, 1, 4, 7, 8, 11, 12, 15, 16, 17, 31, 32, -2, INT32_MIN}},
        {"LUTLength",
         offsetof(BitmapHandle, LUTLength),
         {0, 1, -1, 16, 17, 255, 256, 257, 4096, 65536, 0x7FFFFFFF, INT32_MIN}},
        {"MinValue", offsetof(BitmapHandle, MinValue), {0, -1, 4095, INT32_MIN}},
        {"MaxValue", offsetof(BitmapHandle, MaxValue), {0, -1, 4095, 0x7FFFFFFF}},
        {"LUT16Length",
         offsetof(BitmapHandle, LUT16Length),
         {0, 1, -1, 16, 17, 256, 257, 4096, 65536, 0x7FFFFFFF, INT32_MIN}},
    };
    return fields;
}

int32_t Get(const BitmapHandle *b, size_t offset) {
    int32_t v;
    std::memcpy(&v, reinterpret_cast<const uint8_t *>(b) + offset, 4);
    return v;
}
void Set(BitmapHandle *b, size_t offset, int32_t v) { std::memcpy(reinterpret_cast<uint8_t *>(b) + offset, &v, 4); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const std::vector<fz::Export> &exports = fz::Exports();
    const fz::Export &e = exports[in.ConsumeIntegral<uint8_t>() % exports.size()];
    const fz::Shape shape = fz::ReadShape(in, 16);
    const uint32_t mask = in.ConsumeIntegral<uint32_t>();

    fz::Bitmap bitmap, second;
    const int32_t blocksBefore = KrnDebugLiveBlocks();
    if (!bitmap.create(shape, in)) return 0;
    const int32_t bitmapBlocks = KrnDebugLiveBlocks() - blocksBefore;
    fz::Shape plain;
    plain.width = plain.height = 4;
    static const uint8_t kNothing = 0;
    FuzzedDataProvider none(&kNothing, 0);
    if (!second.create(plain, none)) return 0;
    BitmapHandle *b = bitmap.get();
    const std::vector<uint8_t> pixels = bitmap.pixels();
    const std::vector<uint32_t> region = bitmap.region();

    // Overwrite the chosen fields. A 176-byte block never claims 216 bytes:
    // that would be a caller lying about memory it does not own.
    const std::vector<Field> &fields = Fields();
    std::vector<int32_t> saved(fields.size());
    for (size_t i = 0; i < fields.size(); ++i) {
        saved[i] = Get(b, fields[i].offset);
        if (!(mask & (1u << i))) continue;
        int32_t v = fz::EdgeValue(in, fields[i].edges);
        if (fields[i].offset == offsetof(BitmapHandle, StructSize) && shape.structSize == 176 && v == 216) v = 176;
        // Table lengths may claim more than their blocks: the kernel knows
        // its blocks and refuses them.
        Set(b, fields[i].offset, v);
    }
    const uint32_t structSize = b->StructSize;
    // With the geometry changed, the bytes after a row may be pixels as far
    // as the descriptor says; a view-perspective round trip re-stores whole
    // rows, padding included.
    const bool sameGeometry = b->Width == saved[2] && b->Height == saved[3] && b->BitsPerPixel == saved[4] &&
                              b->BytesPerLine == saved[5] && b->Orientation == saved[8] && saved[8] == 1;
    if (std::getenv("FZ_VERBOSE")) {
        std::fprintf(stderr, "export %s; bitmap %dx%d, %d bits, order %d, orientation %d, size %u; fields:", e.name,
                     shape.width, shape.height, shape.bits, shape.order, shape.orientation, shape.structSize);
        for (size_t i = 0; i < fields.size(); ++i)
            if (mask & (1u << i)) std::fprintf(stderr, " %s=%d", fields[i].name, Get(b, fields[i].offset));
        std::fprintf(stderr, "\n");
    }
    const bool badSize =
        (structSize != 216 && structSize != 176) || (b->ColorOrder == ZZV_ORDER_GRAY && b->BitsPerPixel == 32);
    // An export that works on the lookup table alone needs no pixels for it.
    const bool noPixels = !(b->Flags & ZZV_FLAG_ALLOCATED) && !fz::WorksOnLutAlone(e, b);
    const bool invalid = (badSize && (e.traits & fz::kChecksSize)) || (noPixels && (e.traits & fz::kChecksPixels));

    // Tables claimed longer than the kernel blocks they are.
    const int32_t lutEntries = bitmap.lutEntries();
    const bool overclaimed =
        lutEntries > 0 && (b->LUTLength > lutEntries || (structSize == 216 && b->LUT16 && b->LUT16Length > lutEntries));
    const std::vector<uint64_t> tables = bitmap.tables();

    const fz::Snapshot before = fz::Snapshot::Take();
    int32_t result;
    {
        fz::StatusProbe probe(0, 0);
        result = e.call(b, second.get(), in);
        probe.check(e.name, result, (e.traits & fz::kRestartsProgress) != 0);
    }
    const bool newPixels = result == 1 && (e.traits & fz::kChangesFormat);
    fz::CheckRestored(before, e.name, result, !newPixels);
    if (invalid) {
        FZ_CHECK(result != 1 && result != 2, "an invalid descriptor was accepted", e.name, result);
        FZ_CHECK(bitmap.pixels() == pixels, "an invalid descriptor's pixels changed", e.name, result);
    }
    FZ_CHECK(b->StructSize == structSize, "StructSize was rewritten", e.name, result);
    // New pixels come with tables of their own (the old ones released).
    if (overclaimed && !newPixels)
        FZ_CHECK(bitmap.tables() == tables, "a table claimed beyond its block changed", e.name, result);

    // A successful format-changing export made a descriptor of its own
    // (new pixels, new layout): the kernel frees that one as it is.
    if (newPixels) {
        bitmap.reset();
        FZ_CHECK(KrnDebugLiveBlocks() == before.blocks - bitmapBlocks, "a kernel block leaked (new pixels)", e.name,
                 result);
        return 0;
    }
    // Back to the descriptor the kernel made, so that it can free it.
    for (size_t i = 0; i < fields.size(); ++i) Set(b, fields[i].offset, saved[i]);
    // A region put back on a descriptor claiming other dimensions is clipped
    // to them.
    if (sameGeometry && !(result == 1 && (e.traits & fz::kChangesRegion)))
        FZ_CHECK(bitmap.region() == region, "the region changed", e.name, result);
    if (sameGeometry) FZ_CHECK(bitmap.guardsIntact(), "a byte after a row's pixels changed", e.name, result);
    return 0;
}
