/* Bitmap descriptors and their pixel storage: creation, copies, fill,
   expansion, signed data, lookup tables and the change counter. */
#include <cstring>

#include "rudari_internal.h"

namespace rudari {

// Two descriptor layouts are accepted. LUT16 and LUT16Length are touched only behind a test for
// ZZV_BITMAP_SIZE, so code that uses them must keep that test.
bool ValidStructSize(uint32_t size) { return size == ZZV_BITMAP_SIZE || size == ZZV_BITMAP_SIZE_OLD; }

// Zero width or height is accepted here, unlike in KrnCreateBitmap, so a descriptor can exist
// before it has an image; bits 0 stands for 8. A rejected call returns before the first write and
// leaves *b as it was.
int32_t InitDescriptor(BitmapHandle *b, uint32_t structSize, int32_t width, int32_t height, int32_t bits) {
    if (!b) return ZZV_ERR_INVALID_BITMAP;
    if (!ValidStructSize(structSize)) return ZZV_ERR_STRUCT_SIZE;
    if (bits == 0) bits = 8;
    if (width < 0 || height < 0 || !IsSupportedBits(bits)) return ZZV_ERR_PARAMETER;
    // The line length is worked out in 64 bits and checked before it is narrowed, because
    // BytesPerLine is a signed 32-bit field.
    uint64_t line = DefaultBytesPerLine(width, bits);
    if (line > 0x7FFFFFFFu) return ZZV_ERR_PARAMETER;
    // Clears exactly the caller's structSize bytes, so a descriptor of the old size is not
    // overrun. Pointers already in *b are dropped, not released; a descriptor that owns storage
    // has to be freed first.
    std::memset(b, 0, structSize);
    b->StructSize = structSize;
    b->KrnSignature = kBitmapSignature;
    b->Width = width;
    b->Height = height;
    b->BitsPerPixel = bits;
    b->BytesPerLine = static_cast<int32_t>(line);
    b->Orientation = 1;
    b->ColorOrder = bits == 12 ? ZZV_ORDER_GRAY : ZZV_ORDER_BGR;
    // -1 means the highest bit of the sample; StoredValueOf and KrnConvertSignedData read it as
    // bits - 1.
    b->HighBit = -1;
    return ZZV_SUCCESS;
}

/* Zero-filled unless the caller writes every byte itself. */
uint8_t *AllocatePixels(int32_t bytesPerLine, int32_t height, uint32_t *size, int32_t *result, bool counted,
                        bool zeroed) {
    // The product is formed in 64 bits so that it cannot wrap for positive arguments: 65536 bytes
    // by 32768 rows is 2^31, one above the limit, and is refused. With a negative argument the
    // product is meaningless, but the sign tests below reject it.
    uint64_t bytes = static_cast<uint64_t>(bytesPerLine) * static_cast<uint64_t>(height);
    if (bytesPerLine <= 0 || height <= 0 || bytes > 0x7FFFFFFFu) {
        *result = ZZV_ERR_PARAMETER;
        return nullptr;
    }
    // Callers that pass zeroed = false must write every byte of the block, row padding included.
    uint8_t *p = static_cast<uint8_t *>(Allocate(kBlockPixels, bytes, zeroed, __LINE__, "rudari/bitmap", counted));
    *result = p ? ZZV_SUCCESS : ZZV_ERR_NO_MEMORY;
    *size = static_cast<uint32_t>(bytes);
    return p;
}

void ReleaseIfLive(void *block) {
    if (block) Release(block);
}

// Releases what the descriptor owns except its region, which KrnFreeBitmap drops beforehand. Size,
// format and orientation stay readable afterwards. Each pointer is cleared together with its
// length, so no later call sees a count without a table.
void FreeStorage(BitmapHandle *b) {
    ReleasePixels(b->KrnData);
    ReleaseIfLive(b->Palette);
    ReleaseIfLive(b->LUT);
    b->KrnData = nullptr;
    b->KrnDataSize = 0;
    b->Palette = nullptr;
    b->ColorCount = 0;
    b->LUT = nullptr;
    b->LUTLength = 0;
    // A descriptor of the old size is not read for LUT16.
    if (b->StructSize == ZZV_BITMAP_SIZE) {
        ReleaseIfLive(b->LUT16);
        b->LUT16 = nullptr;
        b->LUT16Length = 0;
    }
    // With ZZV_FLAG_USE_LUT gone, KrnLUTQuery answers null for this bitmap.
    b->Flags &= ~(ZZV_FLAG_ALLOCATED | ZZV_FLAG_USE_LUT);
    b->PixelDataId = 0;
    b->KrnAccessCount = 0;
}

// A null return has two meanings: nothing to copy, with *result set to success, or a failure.
// Callers therefore test *result and not the pointer.
void *DuplicateBlock(const void *block, uint64_t bytes, uint32_t kind, int32_t *result) {
    *result = ZZV_SUCCESS;
    if (!block || bytes == 0) return nullptr;
    if (bytes > 0x7FFFFFFFu) {
        *result = ZZV_ERR_PARAMETER;
        return nullptr;
    }
    void *p = Allocate(kind, bytes, false, __LINE__, "rudari/bitmap");
    if (!p) {
        *result = ZZV_ERR_NO_MEMORY;
        return nullptr;
    }
    std::memcpy(p, block, static_cast<size_t>(bytes));
    return p;
}

/* A table of `entries` entries of `size` bytes: a kernel block must hold
   them. Memory the kernel did not allocate (a caller's own array, or a
   pointer into a block) has no size the kernel knows, so its length is
   taken at the caller's word, as for any buffer passed with its length. */
bool TableFits(const void *table, int32_t entries, uint32_t size) {
    uint32_t bytes = 0;
    if (!table || entries <= 0 || !LiveBlockBytes(table, &bytes)) return true;
    // Widened to 64 bits before multiplying, since a large entry count times 8 would not fit in
    // 32. For example, 256 LUT16 entries need 2048 bytes.
    return static_cast<uint64_t>(entries) * size <= bytes;
}

// Has to run before DuplicateTables, which copies as many entries as the length fields claim and
// would otherwise read past a shorter block. The palette is not tested here because
// DuplicateTables limits its count itself.
int32_t CheckTables(const BitmapHandle *b) {
    if (!TableFits(b->LUT, b->LUTLength, 4)) return ZZV_ERR_INVALID_BITMAP;
    if (b->StructSize == ZZV_BITMAP_SIZE && !TableFits(b->LUT16, b->LUT16Length, 8)) return ZZV_ERR_INVALID_BITMAP;
    return ZZV_SUCCESS;
}

// Orientations 5 to 8 exchange the axes, so a stored 640 x 480 image with orientation 6 is seen as
// 480 wide and 640 high.
int32_t VisibleWidth(const BitmapHandle *b) {
    return b->Orientation >= 5 && b->Orientation <= 8 ? b->Height : b->Width;
}
int32_t VisibleHeight(const BitmapHandle *b) {
    return b->Orientation >= 5 && b->Orientation <= 8 ? b->Width : b->Height;
}

/* Palette, LUT and LUT16 of `source` duplicated into `copy` (whose pointers
   still alias the source's on entry); on failure every duplicate made is
   freed and copy's pointers are cleared. */
int32_t DuplicateTables(BitmapHandle *copy, const BitmapHandle *source) {
    int32_t r = ZZV_SUCCESS;
    // The aliased pointers are cleared before anything can fail; otherwise the clean-up at the end
    // would release tables that still belong to source.
    copy->Palette = nullptr;
    copy->LUT = nullptr;
    if (copy->StructSize == ZZV_BITMAP_SIZE) copy->LUT16 = nullptr;
    if (source->Palette && source->ColorCount > 0) {
        // At most 256 entries are copied, fewer if the palette's block is known to be smaller. A
        // BlockBytes result of 0 gives no limit, and the count is then taken from ColorCount.
        uint32_t n = source->ColorCount > 256 ? 256u : static_cast<uint32_t>(source->ColorCount);
        uint32_t have = BlockBytes(source->Palette) / sizeof(RGBQUAD);
        if (have && have < n) n = have;
        copy->Palette = static_cast<RGBQUAD *>(DuplicateBlock(source->Palette, n * sizeof(RGBQUAD), kBlockShared, &r));
        if (r != ZZV_SUCCESS) goto fail;
    }
    if (source->LUT && source->LUTLength > 0) {
        copy->LUT = static_cast<uint32_t *>(
            DuplicateBlock(source->LUT, static_cast<uint64_t>(source->LUTLength) * 4, kBlockNormal, &r));
        if (r != ZZV_SUCCESS) goto fail;
    } else {
        // The length came over with the descriptor, so it is reset when there is no table to go
        // with it.
        copy->LUTLength = 0;
    }
    if (copy->StructSize == ZZV_BITMAP_SIZE) {
        // A source of the old size has no LUT16 fields to read, hence the test on both
        // descriptors.
        if (source->StructSize == ZZV_BITMAP_SIZE && source->LUT16 && source->LUT16Length > 0) {
            copy->LUT16 = static_cast<uint64_t *>(
                DuplicateBlock(source->LUT16, static_cast<uint64_t>(source->LUT16Length) * 8, kBlockNormal, &r));
            if (r != ZZV_SUCCESS) goto fail;
        } else {
            copy->LUT16Length = 0;
        }
    }
    return ZZV_SUCCESS;
// Whatever was duplicated before the failure is still in copy's pointers, and tables not reached
// yet are null, which ReleaseIfLive ignores. The pixels in copy->KrnData are left to the caller.
fail:
    ReleaseIfLive(copy->Palette);
    ReleaseIfLive(copy->LUT);
    copy->Palette = nullptr;
    copy->LUT = nullptr;
    copy->ColorCount = 0;
    copy->LUTLength = 0;
    if (copy->StructSize == ZZV_BITMAP_SIZE) {
        ReleaseIfLive(copy->LUT16);
        copy->LUT16 = nullptr;
        copy->LUT16Length = 0;
    }
    return r;
}

/* Leaves `target` as a descriptor of source's geometry without pixels. */
void ClearTarget(BitmapHandle *target, uint32_t structSize, const BitmapHandle *source) {
    // Negative sizes become 0 and an unsupported depth becomes 8, so that InitDescriptor does not
    // refuse them and leave target with its old contents.
    InitDescriptor(target, structSize, source->Width > 0 ? source->Width : 0, source->Height > 0 ? source->Height : 0,
                   IsSupportedBits(source->BitsPerPixel) ? source->BitsPerPixel : 8);
}

/* Shared end of the copies: `copy` holds its own pixels; it gets its own
   tables and goes to `target`, with a copy of source's region (the part
   `part` of it, moved to the origin and clipped, when copying a
   rectangle; no region when nothing of it is left). */
int32_t FinishCopy(BitmapHandle *target, BitmapHandle *copy, const BitmapHandle *source, uint32_t structSize,
                   const RECT *part) {
    int32_t r = DuplicateTables(copy, source);
    if (r != ZZV_SUCCESS) {
        // DuplicateTables has already freed its own blocks, so the pixels are all that is left to
        // give back.
        Release(copy->KrnData);
        ClearTarget(target, structSize, source);
        return r;
    }
    // The copy's pixels are a separate block, so it must not go on carrying the identifier copied
    // from source.
    copy->PixelDataId = NewPixelDataId();
    // The local copy is a full-size structure, but target may be the shorter one, so just
    // structSize bytes are written. From here on target owns the pixels and tables, which is why
    // the later failure goes through FreeStorage(target).
    std::memcpy(target, copy, structSize);
    HRGN region = W32_GetBitmapRgn(source);
    if (!region) return ZZV_SUCCESS;
    HRGN dup = W32_CopyRgn(region);
    if (!dup) {
        FreeStorage(target);
        return ZZV_ERR_NO_MEMORY;
    }
    if (part) {
        // The region is shifted first and clipped second, because the clip is measured from the
        // copy's origin. For a rectangle at left 10, top 5, the region moves by -10, -5 and is
        // then cut to the rectangle's width and height.
        W32_OffsetRgn(dup, -part->left, -part->top);
        W32_ClipRgn(dup, part->right - part->left, part->bottom - part->top);
    }
    W32_SetBitmapRgn(target, dup);
    uint32_t area = 0;
    // An empty region and no region behave differently: KrnFillBitmap would paint nothing with the
    // first and the whole image with the second. A rectangle copy that misses the source's region
    // ends up with none.
    if (part && W32_GetRgnArea(dup, &area) == 1 && area == 0) W32_SetBitmapRgn(target, nullptr);
    return ZZV_SUCCESS;
}

// Makes an independent copy. Errors found by the checks leave target untouched; a later failure
// leaves it as a descriptor without pixels. Whatever target held before is overwritten without
// being released.
int32_t CopyWhole(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize) {
    if (!target) return ZZV_ERR_INVALID_BITMAP;
    if (!ValidStructSize(structSize)) return ZZV_ERR_STRUCT_SIZE;
    int32_t r = CheckPixels(source);
    if (r == ZZV_SUCCESS) r = CheckTables(source);
    if (r != ZZV_SUCCESS) return r;
    // Copying onto itself would overwrite the pointers to the bitmap's own storage.
    if (target == source) return ZZV_ERR_PARAMETER;

    BitmapHandle copy;
    std::memset(&copy, 0, sizeof copy);
    // Copies the shorter of the two layouts. Going from old to full size the remaining fields stay
    // zero from the memset; going the other way the extra fields are left out.
    std::memcpy(&copy, source, source->StructSize < structSize ? source->StructSize : structSize);
    copy.StructSize = structSize;
    copy.KrnSignature = kBitmapSignature;
    // The region must not be shared with source; FinishCopy duplicates it once the descriptor has
    // reached target.
    copy.KrnRegion = nullptr;
    copy.KrnAccessCount = 0;
    copy.KrnPaletteMatch = nullptr;
    // Zero filling is skipped because the memcpy below covers all KrnDataSize bytes, padding
    // included. The source's line length is kept, so one block copy is enough.
    copy.KrnData = AllocatePixels(source->BytesPerLine, source->Height, &copy.KrnDataSize, &r, true, false);
    if (!copy.KrnData) {
        ClearTarget(target, structSize, source);
        return r;
    }
    std::memcpy(copy.KrnData, source->KrnData, copy.KrnDataSize);
    return FinishCopy(target, &copy, source, structSize, nullptr);
}

// Integer brightness with weights 2, 5 and 1 out of 8 for red, green and blue; the 4 rounds to
// nearest. White gives (510 + 1275 + 255 + 4) >> 3 = 255, so the result stays within 0 to 255. Red
// is the low byte of colour.
uint32_t Luminance(uint32_t colour) {
    uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return (2 * r + 5 * g + b + 4) >> 3;
}

// Finds the palette entry with the smallest squared RGB distance. The lowest index wins a tie, and
// without a palette the answer is 0.
int32_t NearestEntry(const BitmapHandle *b, uint32_t colour) {
    int32_t n = b->ColorCount;
    if (!b->Palette || n <= 0) return 0;
    uint32_t have = BlockBytes(b->Palette) / sizeof(RGBQUAD);
    if (have && static_cast<uint32_t>(n) > have) n = static_cast<int32_t>(have);
    // The index must fit in one pixel, so a 4-bit bitmap searches no more than 16 entries whatever
    // ColorCount says.
    int32_t limit = 1 << (b->BitsPerPixel < 8 ? b->BitsPerPixel : 8);
    if (n > limit) n = limit;
    int32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, bl = (colour >> 16) & 0xFF;
    int32_t best = 0;
    // -1 marks that no entry has been compared yet, since 0 is a valid distance.
    int64_t bestDistance = -1;
    for (int32_t i = 0; i < n; ++i) {
        const RGBQUAD &e = b->Palette[i];
        int64_t dr = e.rgbRed - r, dg = e.rgbGreen - g, db = e.rgbBlue - bl;
        int64_t d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    return best;
}

/* Positions of blue, green and red in a 24/32/48/64-bit pixel (in
   components) for a colour order. */
void ComponentSlots(int32_t order, int32_t slots[3]) {
    if (order == ZZV_ORDER_RGB) {
        slots[0] = 2;
        slots[1] = 1;
        slots[2] = 0;
    } else if (order == ZZV_ORDER_5) {
        /* green, blue, red */
        slots[0] = 1;
        slots[1] = 0;
        slots[2] = 2;
    } else {
        slots[0] = 0;
        slots[1] = 1;
        slots[2] = 2;
    }
}

// Turns a colour into what is stored for one pixel. FillSpan takes v.value for packed depths and
// v.bytes for byte-aligned ones, so each branch has to fill the member its depth uses.
StoredValue StoredValueOf(const BitmapHandle *b, uint32_t colour) {
    StoredValue v;
    std::memset(&v, 0, sizeof v);
    int32_t bits = b->BitsPerPixel;
    uint32_t red = colour & 0xFF, green = (colour >> 8) & 0xFF, blue = (colour >> 16) & 0xFF, extra = colour >> 24;
    bool gray = b->ColorOrder == ZZV_ORDER_GRAY;
    if (bits <= 8) {
        // An 8-bit gray pixel holds the brightness itself; the other depths up to 8 hold a palette
        // index, even when their colour order is gray.
        uint32_t value = (bits == 8 && gray) ? Luminance(colour) : static_cast<uint32_t>(NearestEntry(b, colour));
        v.value = value;
        v.bytes[0] = static_cast<uint8_t>(value);
        return v;
    }
    if (bits == 12 || (bits == 16 && gray)) {
        int32_t low = b->LowBit, high = b->HighBit == -1 ? bits - 1 : b->HighBit;
        // An unusable bit range is replaced by the whole sample here, whereas KrnConvertSignedData
        // returns an error for it.
        if (low < 0 || high >= bits || low > high) {
            low = 0;
            high = bits - 1;
        }
        // Scales brightness 0 to 255 onto the bit range, rounding to nearest. With bits 4 to 15 in
        // use, max is 4095; brightness 128 becomes (128 * 4095 + 127) / 255 = 2056, and shifted
        // left by 4 that is 0x8080.
        uint32_t max = (1u << (high - low + 1)) - 1;
        uint32_t value = ((Luminance(colour) * max + 127) / 255) << low;
        v.value = value;
        v.bytes[0] = static_cast<uint8_t>(value);
        v.bytes[1] = static_cast<uint8_t>(value >> 8);
        return v;
    }
    if (bits == 16) {
        uint32_t hi = b->ColorOrder == ZZV_ORDER_RGB ? blue : red;
        uint32_t lo = b->ColorOrder == ZZV_ORDER_RGB ? red : blue;
        // Five bits per channel with the top bit left 0, stored low byte first. Pure red in BGR
        // order is 31 << 10 = 0x7C00, giving the bytes 00 7C.
        uint32_t value = ((hi >> 3) << 10) | ((green >> 3) << 5) | (lo >> 3);
        v.bytes[0] = static_cast<uint8_t>(value);
        v.bytes[1] = static_cast<uint8_t>(value >> 8);
        return v;
    }
    int32_t slots[3];
    ComponentSlots(b->ColorOrder, slots);
    // Listed in the order ComponentSlots numbers them, so slots[c] is where comps[c] goes.
    uint32_t comps[3] = {blue, green, red};
    if (bits == 24 || bits == 32) {
        for (int c = 0; c < 3; ++c) v.bytes[slots[c]] = static_cast<uint8_t>(comps[c]);
        if (bits == 32) v.bytes[3] = static_cast<uint8_t>(extra);
    } else {
        for (int c = 0; c < 3; ++c) {
            // Writing the byte twice multiplies it by 257, so 0x80 becomes 0x8080 and 0xFF becomes
            // the full 0xFFFF. As both halves are equal, byte order does not matter.
            v.bytes[2 * slots[c]] = static_cast<uint8_t>(comps[c]);
            v.bytes[2 * slots[c] + 1] = static_cast<uint8_t>(comps[c]);
        }
        if (bits == 64) {
            v.bytes[6] = static_cast<uint8_t>(extra);
            v.bytes[7] = static_cast<uint8_t>(extra);
        }
    }
    return v;
}

// Fills the pixels from x0 up to but not including x1. The caller must have clipped the range to
// the row, as nothing is checked here.
void FillSpan(uint8_t *row, int32_t bits, int64_t x0, int64_t x1, const StoredValue &v) {
    // Aligning to a byte uses up at most 7 pixels, so a span of more than 16 has at least one
    // whole byte for the memset. For 1-bit pixels 3 to 29, pixels 3 to 7 are set singly, bytes 1
    // and 2 at once, and 24 to 29 singly.
    if (IsPacked(bits) && bits < 8 && x1 - x0 > 16) {
        /* Pixels up to a byte boundary, whole bytes of the repeated value,
           then the rest. */
        const int64_t per = 8 / bits;
        int64_t x = x0;
        for (; x < x1 && x % per; ++x) SetPacked(row, bits, x, v.value);
        const int64_t bytes = (x1 - x) / per;
        uint8_t pattern = 0;
        // Repeats the value across a byte: a 4-bit 0xA gives 0xAA, a 1-bit 1 gives 0xFF.
        for (int64_t i = 0; i < per; ++i)
            pattern = static_cast<uint8_t>((pattern << bits) | (v.value & ((1u << bits) - 1)));
        std::memset(row + x / per, pattern, static_cast<size_t>(bytes));
        for (x += bytes * per; x < x1; ++x) SetPacked(row, bits, x, v.value);
        return;
    }
    if (IsPacked(bits)) {
        for (int64_t x = x0; x < x1; ++x) SetPacked(row, bits, x, v.value);
        return;
    }
    int32_t n = bits / 8;
    for (int64_t x = x0; x < x1; ++x) std::memcpy(row + x * n, v.bytes, static_cast<size_t>(n));
}

}  // namespace rudari

using namespace rudari;

ZZV_API(int32_t) KrnInitBitmap(BitmapHandle *bitmap, uint32_t structSize, int32_t width, int32_t height, int32_t bits) {
    return InitDescriptor(bitmap, structSize, width, height, bits);
}

/* memoryFlags bit 0x1 becomes Flags 0x2 (conventional memory: KrnData may be
   read directly), bit 0x80 Flags 0x4. A 12-bit bitmap is always gray. */
ZZV_API(int32_t) KrnCreateBitmap(BitmapHandle *bitmap, uint32_t structSize, uint32_t memoryFlags, int32_t width,
                                 int32_t height, int32_t bits, int32_t order, const RGBQUAD *palette,
                                 int32_t orientation, int32_t bytesPerLine, void *data) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (!ValidStructSize(structSize)) return ZZV_ERR_STRUCT_SIZE;
    if (bits == 0) bits = 8;
    // A caller's own pixel buffer is refused: data must be null, and the storage is allocated
    // here.
    if (width <= 0 || height <= 0 || !IsSupportedBits(bits) || data) return ZZV_ERR_PARAMETER;
    if (order != 0 && order != 1 && order != 2 && order != 5) return ZZV_ERR_PARAMETER;
    if (orientation == 0) orientation = 1;
    if (orientation < 1 || orientation > 8) return ZZV_ERR_PARAMETER;
    uint64_t minLine = DefaultBytesPerLine(width, bits);
    // An explicit line length may be longer than needed but must hold a whole row; 0 selects the
    // default length.
    if (bytesPerLine < 0 || (bytesPerLine > 0 && static_cast<uint64_t>(bytesPerLine) < RowBytesOf(width, bits)))
        return ZZV_ERR_PARAMETER;
    uint64_t line = bytesPerLine > 0 ? static_cast<uint64_t>(bytesPerLine) : minLine;
    if (line * static_cast<uint64_t>(height) > 0x7FFFFFFFu) return ZZV_ERR_PARAMETER;

    // Everything is assembled in a local descriptor and copied out at the end, so bitmap is
    // unchanged when any step fails.
    BitmapHandle b;
    // Initialised at full size so that every field of the local structure is cleared; the size the
    // caller asked for is set just after.
    int32_t r = InitDescriptor(&b, ZZV_BITMAP_SIZE, width, height, bits);
    if (r != ZZV_SUCCESS) return r;
    b.StructSize = structSize;
    b.BytesPerLine = static_cast<int32_t>(line);
    b.ColorOrder = bits == 12 ? ZZV_ORDER_GRAY : order;
    b.Orientation = orientation;
    b.KrnMemoryFlags = memoryFlags;
    b.KrnData = AllocatePixels(b.BytesPerLine, height, &b.KrnDataSize, &r);
    if (!b.KrnData) return r;
    b.Flags = ZZV_FLAG_ALLOCATED | ((memoryFlags & 0x1) ? 0x2u : 0u) | ((memoryFlags & 0x80) ? ZZV_FLAG_MEMKIND : 0u);
    if (bits <= 8) {
        // A caller's palette must hold 2^bits entries, as that many are read: 2, 16 or 256 for 1,
        // 4 or 8 bits.
        uint32_t entries = 1u << bits;
        if (palette) {
            b.Palette = static_cast<RGBQUAD *>(KrnAllocShared(entries, sizeof(RGBQUAD), __LINE__, "rudari/bitmap"));
            if (!b.Palette) {
                Release(b.KrnData);
                return ZZV_ERR_NO_MEMORY;
            }
            std::memcpy(b.Palette, palette, entries * sizeof(RGBQUAD));
            b.ColorCount = static_cast<int32_t>(entries);
        } else {
            r = KrnSetDefaultPalette(&b);
            // A success result without a palette is also treated as a failure, reported as lack of
            // memory, so an indexed bitmap does not leave here without its colours.
            if (r != ZZV_SUCCESS || !b.Palette) {
                ReleaseIfLive(b.Palette);
                Release(b.KrnData);
                return r != ZZV_SUCCESS ? r : ZZV_ERR_NO_MEMORY;
            }
        }
    }
    b.PixelDataId = NewPixelDataId();
    std::memcpy(bitmap, &b, structSize);
    return ZZV_SUCCESS;
}

// The structure itself stays with the caller; the region, pixels and tables are what is given up.
ZZV_API(int32_t) KrnFreeBitmap(BitmapHandle *bitmap) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (!ValidStructSize(bitmap->StructSize)) return ZZV_ERR_STRUCT_SIZE;
    W32_SetBitmapRgn(bitmap, nullptr);
    FreeStorage(bitmap);
    return ZZV_SUCCESS;
}

ZZV_API(int32_t) KrnCopyBitmapHandle(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize) {
    return CopyWhole(target, source, structSize);
}

ZZV_API(int32_t) KrnCopyBitmap(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize) {
    return CopyWhole(target, source, structSize);
}

/* The copy has the requested rectangle's size and origin; the parts that lie
   outside the source repeat its nearest edge pixels. It keeps the source's
   format, palette, tables, bit range and orientation, and the part of its
   region that lies in the rectangle (moved to the copy's origin). A
   rectangle that misses the source gives -13. */
ZZV_API(int32_t) KrnCopyBitmapRect(BitmapHandle *target, const BitmapHandle *source, uint32_t structSize, int32_t left,
                                   int32_t top, int32_t width, int32_t height) {
    if (!target) return ZZV_ERR_INVALID_BITMAP;
    if (!ValidStructSize(structSize)) return ZZV_ERR_STRUCT_SIZE;
    int32_t r = CheckPixels(source);
    if (r == ZZV_SUCCESS) r = CheckTables(source);
    if (r != ZZV_SUCCESS) return r;
    if (target == source) return ZZV_ERR_PARAMETER;
    // The far edges are summed in 64 bits because left + width can exceed 32. The test below also
    // keeps them within int32, which the RECT handed to FinishCopy relies on.
    const int64_t x1 = static_cast<int64_t>(left) + width, y1 = static_cast<int64_t>(top) + height;
    if (width <= 0 || height <= 0 || x1 <= 0 || y1 <= 0 || left >= source->Width || top >= source->Height ||
        x1 > 0x7FFFFFFF || y1 > 0x7FFFFFFF)
        return ZZV_ERR_PARAMETER;
    const int32_t w = width, h = height;
    const int32_t bits = source->BitsPerPixel;
    const uint64_t line = DefaultBytesPerLine(w, bits);
    if (line > 0x7FFFFFFFu) return ZZV_ERR_PARAMETER;

    BitmapHandle copy;
    std::memset(&copy, 0, sizeof copy);
    std::memcpy(&copy, source, source->StructSize < structSize ? source->StructSize : structSize);
    copy.StructSize = structSize;
    copy.KrnSignature = kBitmapSignature;
    copy.KrnRegion = nullptr;
    copy.KrnAccessCount = 0;
    copy.KrnPaletteMatch = nullptr;
    copy.Width = w;
    copy.Height = h;
    copy.BytesPerLine = static_cast<int32_t>(line);
    /* Packed rows are set pixel by pixel into zeroed storage; byte-aligned
       ones get zeroed padding. */
    const bool packed = IsPacked(bits);
    copy.KrnData = AllocatePixels(copy.BytesPerLine, h, &copy.KrnDataSize, &r, true, packed);
    if (!copy.KrnData) {
        ClearTarget(target, structSize, source);
        return r;
    }
    const int64_t lastX = source->Width - 1, lastY = source->Height - 1;
    const size_t pixel = packed ? 0 : static_cast<size_t>(bits / 8);
    for (int32_t y = 0; y < h; ++y) {
        int64_t sy = static_cast<int64_t>(top) + y;
        // Rows outside the source are clamped to its first or last row: with top = -2, copy rows
        // 0, 1 and 2 all read source row 0.
        sy = sy < 0 ? 0 : (sy > lastY ? lastY : sy);
        const uint8_t *src = source->KrnData + static_cast<size_t>(sy) * source->BytesPerLine;
        uint8_t *dst = copy.KrnData + static_cast<size_t>(y) * copy.BytesPerLine;
        if (packed) {
            for (int32_t x = 0; x < w; ++x) {
                int64_t sx = static_cast<int64_t>(left) + x;
                sx = sx < 0 ? 0 : (sx > lastX ? lastX : sx);
                CopyPixel(dst, x, src, static_cast<int32_t>(sx), bits);
            }
        } else {
            /* The columns inside the source in one copy, the edge pixels
               repeated beyond it. */
            const int64_t inFrom = left < 0 ? -static_cast<int64_t>(left) : 0;
            // Copy columns inFrom up to inTo lie inside the source. For a source 10 wide with left
            // = -2 and w = 15, they are 2 and 12: columns 0 and 1 repeat source column 0, ten
            // pixels are copied, and columns 12 to 14 repeat source column 9. The rectangle check
            // above guarantees that at least one column overlaps.
            const int64_t inTo = lastX - left + 1 < w ? lastX - left + 1 : w;
            for (int64_t x = 0; x < inFrom && x < w; ++x) std::memcpy(dst + static_cast<size_t>(x) * pixel, src, pixel);
            if (inTo > inFrom)
                std::memcpy(dst + static_cast<size_t>(inFrom) * pixel,
                            src + static_cast<size_t>(static_cast<int64_t>(left) + inFrom) * pixel,
                            static_cast<size_t>(inTo - inFrom) * pixel);
            for (int64_t x = inTo > inFrom ? inTo : inFrom; x < w; ++x)
                std::memcpy(dst + static_cast<size_t>(x) * pixel, src + static_cast<size_t>(lastX) * pixel, pixel);
        }
        if (!packed)
            std::memset(dst + static_cast<size_t>(w) * pixel, 0, static_cast<size_t>(copy.BytesPerLine) - w * pixel);
    }
    const RECT part = {left, top, static_cast<int32_t>(x1), static_cast<int32_t>(y1)};
    return FinishCopy(target, &copy, source, structSize, &part);
}

// Paints the bitmap's region, or the whole image when it has none; pixels outside the region keep
// their value. The colour is converted once, before the loop.
ZZV_API(int32_t) KrnFillBitmap(BitmapHandle *bitmap, uint32_t colour) {
    int32_t r = CheckPixels(bitmap);
    if (r != ZZV_SUCCESS) return r;
    StoredValue v = StoredValueOf(bitmap, colour);
    HRGN region = W32_GetBitmapRgn(bitmap);
    std::vector<uint32_t> runs;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        uint8_t *row = bitmap->KrnData + static_cast<size_t>(y) * bitmap->BytesPerLine;
        if (!region) {
            FillSpan(row, bitmap->BitsPerPixel, 0, bitmap->Width, v);
            continue;
        }
        // Fetches this row's runs as start and end pairs, the end being exclusive. If this fails,
        // the rows above have already been painted.
        if (!RegionRow(region, y, runs)) return ZZV_ERR_NO_MEMORY;
        for (size_t i = 0; i + 1 < runs.size(); i += 2) {
            // Read back as signed, so that a run starting left of the image is clipped to 0
            // instead of looking like a huge column.
            int64_t a = static_cast<int32_t>(runs[i]), b = static_cast<int32_t>(runs[i + 1]);
            if (a < 0) a = 0;
            if (b > bitmap->Width) b = bitmap->Width;
            if (a < b) FillSpan(row, bitmap->BitsPerPixel, a, b, v);
        }
    }
    return ZZV_SUCCESS;
}

/* position: 0 ... 8 place the old image on a 3 x 3 grid of the new one (0 top
   left, 1 top centre, 2 top right, 3 middle left, 4 centre, ... 8 bottom
   right). The region moves with the pixels. The new size must not be
   smaller than the old one. */
ZZV_API(int32_t) KrnExpandBitmap(BitmapHandle *bitmap, int32_t width, int32_t height, int32_t position) {
    int32_t r = CheckPixels(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (width < bitmap->Width || height < bitmap->Height || position < 0 || position > 8) return ZZV_ERR_PARAMETER;
    int32_t bits = bitmap->BitsPerPixel;
    uint64_t line = DefaultBytesPerLine(width, bits);
    if (line > 0x7FFFFFFFu) return ZZV_ERR_PARAMETER;
    uint32_t size = 0;
    // The old pixels stay in place until the new image is complete, so a failed allocation leaves
    // the bitmap as it was.
    uint8_t *data = AllocatePixels(static_cast<int32_t>(line), height, &size, &r);
    if (!data) return r;
    /* New pixels are black: the stored value of black (a palette's nearest
       entry to it, which need not be entry 0). */
    const StoredValue black = StoredValueOf(bitmap, 0);
    for (int32_t y = 0; y < height; ++y) FillSpan(data + static_cast<size_t>(y) * line, bits, 0, width, black);
    int32_t dx = 0, dy = 0;
    int32_t col = position % 3, rowPos = position / 3;
    // The column 0, 1 or 2 selects none, half or all of the extra width, rounded down: 5 extra
    // pixels give an offset of 0, 2 or 5. Position 5 is column 2, row 1, so right and middle. The
    // product is taken in 64 bits because doubling the difference could overflow.
    dx = static_cast<int32_t>((static_cast<int64_t>(width) - bitmap->Width) * col / 2);
    dy = static_cast<int32_t>((static_cast<int64_t>(height) - bitmap->Height) * rowPos / 2);
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        const uint8_t *src = bitmap->KrnData + static_cast<size_t>(y) * bitmap->BytesPerLine;
        uint8_t *dst = data + static_cast<size_t>(y + dy) * line;
        if (IsPacked(bits)) {
            for (int32_t x = 0; x < bitmap->Width; ++x) CopyPixel(dst, dx + x, src, x, bits);
        } else {
            std::memcpy(dst + static_cast<size_t>(dx) * (bits / 8), src,
                        static_cast<size_t>(bitmap->Width) * (bits / 8));
        }
    }
    // Must come after the copy loop, which reads from this block.
    ReleasePixels(bitmap->KrnData);
    bitmap->KrnData = data;
    bitmap->KrnDataSize = size;
    bitmap->Width = width;
    bitmap->Height = height;
    bitmap->BytesPerLine = static_cast<int32_t>(line);
    HRGN region = W32_GetBitmapRgn(bitmap);
    if (region && (dx || dy)) W32_OffsetRgn(region, dx, dy);
    return ZZV_SUCCESS;
}

/* Readies the bitmap for direct access: mode 1 turns it (or, with a distinct
   target, a new copy of it in target) to the top-left view perspective. */
ZZV_API(int32_t) KrnPrepareBitmap(BitmapHandle *target, BitmapHandle *bitmap, uint32_t structSize, int32_t mode) {
    int32_t r = CheckPixels(bitmap);
    if (r != ZZV_SUCCESS) return r;
    // Other modes merely report whether the bitmap's pixels passed the check; target is then not
    // written.
    if (mode != 1) return ZZV_SUCCESS;
    // A distinct target is filled even when the orientation is already 1, and a structSize of 0
    // takes over the source's size. With a null or identical target the bitmap is turned in place.
    if (target && target != bitmap)
        return KrnChangeViewPerspective(target, bitmap, structSize ? structSize : bitmap->StructSize, 1, 0);
    if (bitmap->Orientation == 1) return ZZV_SUCCESS;
    return KrnChangeViewPerspective(nullptr, bitmap, bitmap->StructSize, 1, 0);
}

/* Flips the top significant bit of every sample (adding half the range
   modulo the range); bits outside LowBit ... HighBit are kept. Every pixel is
   converted, whatever the region. */
ZZV_API(int32_t) KrnConvertSignedData(BitmapHandle *bitmap) {
    int32_t r = CheckPixels(bitmap);
    if (r != ZZV_SUCCESS) return r;
    // Data not marked as signed is a success with nothing to do. The flag is cleared at the end,
    // so a second call does not flip the samples back.
    if (!(bitmap->Flags & ZZV_FLAG_SIGNED)) return ZZV_SUCCESS;
    int32_t bits = bitmap->BitsPerPixel;
    if (bitmap->ColorOrder != ZZV_ORDER_GRAY || (bits != 8 && bits != 12 && bits != 16)) return ZZV_ERR_PARAMETER;
    // The default is replaced by the actual bit number and stays so in the descriptor after the
    // call.
    if (bitmap->HighBit == -1) bitmap->HighBit = bits - 1;
    int32_t low = bitmap->LowBit, high = bitmap->HighBit;
    if (low < 0 || high >= bits || low > high) return ZZV_ERR_INVALID_BITMAP;
    // In 8 bits with HighBit 7 the mask is 0x80: -128 (0x80) becomes 0, 0 becomes 128 and 127
    // (0x7F) becomes 255, so the order of the samples is preserved.
    uint32_t top = 1u << high;
    for (int32_t y = 0; y < bitmap->Height; ++y) {
        uint8_t *row = bitmap->KrnData + static_cast<size_t>(y) * bitmap->BytesPerLine;
        for (int32_t x = 0; x < bitmap->Width; ++x) {
            if (bits == 8) {
                row[x] = static_cast<uint8_t>(row[x] ^ top);
            } else if (bits == 16) {
                // Assembled from bytes, low byte first, so neither row alignment nor the machine's
                // byte order matters.
                uint32_t v = row[2 * x] | (row[2 * x + 1] << 8);
                v ^= top;
                row[2 * x] = static_cast<uint8_t>(v);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            } else {
                // Neighbouring 12-bit samples share a byte, so they go through the packed
                // accessors, which need the whole sample.
                SetPacked(row, 12, x, GetPacked(row, 12, x) ^ top);
            }
        }
    }
    bitmap->Flags &= ~ZZV_FLAG_SIGNED;
    return ZZV_SUCCESS;
}

/* Mode 1: every LUT16 entry becomes its LUT entry with each 8-bit channel
   widened to 16 bits (c * 257). A LUT16 of another length is reallocated;
   without LUT16 (or without LUT) nothing changes. */
ZZV_API(int32_t) KrnUpdateBitmapLUT(uint32_t **lut, int32_t *lutLength, uint64_t **lut16, int32_t *lut16Length,
                                    int32_t mode) {
    if (!lut || !lutLength || !lut16 || !lut16Length) return ZZV_ERR_PARAMETER;
    if (mode != 1) return ZZV_ERR_PARAMETER;
    if (!*lut || *lutLength <= 0 || !*lut16) return ZZV_SUCCESS;
    int32_t n = *lutLength;
    if (!TableFits(*lut, n, 4) || !TableFits(*lut16, *lut16Length, 8)) return ZZV_ERR_PARAMETER;
    // The new table is obtained before the old one is released, so running out of memory leaves
    // *lut16 and its length as they were. It needs no zeroing, as the loop below writes all n
    // entries.
    if (*lut16Length != n) {
        void *fresh = Allocate(kBlockNormal, static_cast<uint64_t>(n) * 8, false, __LINE__, "rudari/bitmap");
        if (!fresh) return ZZV_ERR_NO_MEMORY;
        ReleaseIfLive(*lut16);
        *lut16 = static_cast<uint64_t *>(fresh);
        *lut16Length = n;
    }
    for (int32_t i = 0; i < n; ++i) {
        uint32_t e = (*lut)[i];
        uint64_t w = 0;
        // Each channel moves from an 8-bit to a 16-bit position: 0x00FF8001 becomes
        // 0x0000FFFF80800101. The cast has to come before the shift, which reaches 48 bits.
        for (int c = 0; c < 4; ++c) w |= static_cast<uint64_t>(((e >> (8 * c)) & 0xFF) * 257u) << (16 * c);
        (*lut16)[i] = w;
    }
    return ZZV_SUCCESS;
}

// Returns the bitmap's own table, not a copy, so the pointer is of no use once the bitmap is
// freed. Null means that the kind is not 1, the LUT flag is off or there is no table.
ZZV_API(void *) KrnLUTQuery(const BitmapHandle *bitmap, int32_t kind) {
    if (!bitmap || kind != 1) return nullptr;
    if ((bitmap->Flags & ZZV_FLAG_USE_LUT) && bitmap->LUT) return bitmap->LUT;
    return nullptr;
}

// Needs a valid descriptor size but no pixels. The fill, expand and signed conversion functions
// above do not raise this counter themselves; callers that depend on it have to call this after a
// change.
ZZV_API(int32_t) KrnNotifyBitmapChanged(BitmapHandle *bitmap) {
    if (!bitmap) return ZZV_ERR_INVALID_BITMAP;
    if (!ValidStructSize(bitmap->StructSize)) return ZZV_ERR_STRUCT_SIZE;
    ++bitmap->KrnChangeCount;
    return ZZV_SUCCESS;
}
