/* Intensity detection: values inside a range marked white (or with a
   colour's components), the others black. */
#define ZZV_MODULE "intdtc_utl"
#include "zzv_internal.h"

#include "imgproc_walk.h"
#include "row_kernels.h"
#include "zuzivozod/points.h"

namespace {

using zzv::KrnBlock;

/* Component byte of a 0x00BBGGRR colour for working component c (blue,
   green, red). */
uint32_t ColourByte(uint32_t colour, int32_t c) { return (colour >> (8 * (2 - c))) & 0xFFu; }

// A 12- or 16-bit bitmap counts only in gray order; in another order its range is given in 0 ...
// 255, like that of the shallower depths. The answer sets both the limit for low and high and the
// gray depth asked of the work.
bool Deep(const BitmapHandle *b) {
    return ((b->BitsPerPixel == 12 || b->BitsPerPixel == 16) && b->ColorOrder == ZZV_ORDER_GRAY) ||
           b->BitsPerPixel == 48 || b->BitsPerPixel == 64;
}

/* Table of `size` entries: in inside low ... high, out elsewhere. */
void Fill(uint16_t *t, uint32_t size, uint64_t low, uint64_t high, uint16_t in, uint16_t out) {
    // Both ends belong to the range, so low == high picks a single value, and low > high leaves
    // every entry at out.
    for (uint32_t v = 0; v < size; ++v) t[v] = (v >= low && v <= high) ? in : out;
}

/* The palette path: entries (not indexes) through 256-entry tables. */
int32_t DetectPalette(BitmapHandle *b, uint64_t low, uint64_t high, uint32_t inColour, uint32_t outColour,
                      uint32_t channels) {
    KrnBlock<uint16_t> tables;
    // One block holds three tables in the order blue, green, red, at offsets 0, 256 and 512.
    if (!ZZV_BLOCK_ALLOC(tables, 3 * 256)) return ZZV_ERR_NO_MEMORY;
    for (int32_t c = 0; c < 3; ++c) {
        const bool gray = channels == 0;
        Fill(tables.get() + 256 * c, 256, low, high, static_cast<uint16_t>(gray ? 255 : ColourByte(inColour, c)),
             static_cast<uint16_t>(gray ? 0 : ColourByte(outColour, c)));
    }
    const uint16_t *t = tables.get();
    int32_t r = zzv::EditPalette(b, [&](RGBQUAD *e, int32_t n) {
        for (int32_t i = 0; i < n; ++i) {
            if (channels == 0) {
                // The weights 1, 5 and 2 add up to 8 and the 4 rounds to nearest: blue 10, green
                // 20, red 30 give 174 / 8 = 21. White gives 2044 / 8 = 255, so the index stays
                // inside the first table.
                const uint32_t level = (e[i].rgbBlue + 5u * e[i].rgbGreen + 2u * e[i].rgbRed + 4u) / 8u;
                e[i].rgbBlue = e[i].rgbGreen = e[i].rgbRed = static_cast<uint8_t>(t[level]);
                continue;
            }
            // Each selected component is tested on its own value, so one entry can get the inside
            // colour in blue and the outside colour in red. Unselected components keep their
            // value.
            if (channels & ZZV_DETECT_BLUE) e[i].rgbBlue = static_cast<uint8_t>(t[e[i].rgbBlue]);
            if (channels & ZZV_DETECT_GREEN) e[i].rgbGreen = static_cast<uint8_t>(t[256 + e[i].rgbGreen]);
            if (channels & ZZV_DETECT_RED) e[i].rgbRed = static_cast<uint8_t>(t[512 + e[i].rgbRed]);
        }
    });
    if (r != ZZV_SUCCESS) return r;
    KrnNotifyBitmapChanged(b);
    return V_NoProcessingNeeded();
}

}  // namespace

// Arguments are checked and the range is scaled before any pixel or palette entry changes. After
// that either the palette alone is edited, or the rows are mapped through tables built once for
// the whole bitmap.
ZZV_API(int32_t) V_IntIntensityDetectBitmap(BitmapHandle *bitmap, uint64_t low, uint64_t high, uint32_t inColour,
                                            uint32_t outColour, uint32_t channels) {
    int32_t r = zzv::CheckBitmap(bitmap, zzv::kRejectSigned);
    if (r != ZZV_SUCCESS) return r;
    /* Each nibble selects its component with 1 and nothing with 0. */
    if (channels & ~(ZZV_DETECT_BLUE | ZZV_DETECT_GREEN | ZZV_DETECT_RED)) return ZZV_ERR_PARAMETER;
    const bool deep = Deep(bitmap);
    /* 12-bit gray samples are worked as 16-bit values: v covers 16 v ...
       16 v + 15. The range is checked before it is scaled. */
    if (bitmap->BitsPerPixel == 12 && bitmap->ColorOrder == ZZV_ORDER_GRAY) {
        // Checking first matters because the product could wrap: a low of 2^60 times 16 is 0 in 64
        // bits and would pass the later test. A range of 100 ... 200 becomes 1600 ... 3215, and
        // 4095 ends at 65535, exactly the 16-bit limit.
        if (low > 4095 || high > 4095) return ZZV_ERR_PARAMETER;
        low *= 16;
        high = high * 16 + 15;
    }
    const uint64_t top = deep ? 65535 : 255;
    if (low > top || high > top) return ZZV_ERR_PARAMETER;
    // Zero channels means a single intensity test with 255 or 0 as the result, so a gray bitmap
    // ignores the colours and the selection. Unknown channel bits have been refused by then.
    if (KrnIsGrayBitmap(bitmap)) channels = 0;

    /* Palette indexes without a region: only the palette changes. Gray-order
       samples are intensities and go through the pixels. */
    if (bitmap->BitsPerPixel <= 8 && bitmap->ColorOrder != ZZV_ORDER_GRAY && !DisBitmapHasRgn(bitmap))
        return DetectPalette(bitmap, low, high, inColour, outColour, channels);

    const uint32_t flags = channels != 0 ? IP_WHOLE_RUNS : (deep ? IP_FORCE_GRAY16 : IP_FORCE_GRAY8) | IP_WHOLE_RUNS;
    zzv::Work work;
    r = work.open(bitmap, flags);
    if (r != ZZV_SUCCESS) return r;
    const int32_t n = work.components();
    const bool wide = work.bitsPerComponent() == 16;
    // Once the work is open, every exit goes through finish, which also takes the error code.
    if ((r = work.progress(0, 100)) != ZZV_SUCCESS) return work.finish(r);
    const uint32_t size = wide ? 65536u : 256u;
    KrnBlock<uint16_t> store;
    if (!ZZV_BLOCK_ALLOC(store, 3 * size)) return work.finish(ZZV_ERR_NO_MEMORY);
    const uint16_t *tables[4] = {nullptr, nullptr, nullptr, nullptr};
    uint16_t in0 = 0, out0 = 0; /* the values of table 0 */
    for (int32_t c = 0; c < 3 && c < n; ++c) {
        // Blue sits in bits 8 ... 11, green in 4 ... 7 and red in 0 ... 3: c = 0, 1, 2 shifts by
        // 8, 4, 0.
        const uint32_t nibble = channels >> (8 - 4 * c) & 0xFu;
        // The table pointer of an unselected component stays null.
        if (channels != 0 && nibble == 0) continue;
        if (channels == 0 && c > 0) break;
        const uint32_t in = channels == 0 ? 255u : ColourByte(inColour, c);
        const uint32_t out = channels == 0 ? 0u : ColourByte(outColour, c);
        uint16_t *t = store.get() + static_cast<size_t>(c) * size;
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535 and 128 becomes
        // 32896, and full intensity stays full.
        const uint16_t inValue = static_cast<uint16_t>(wide ? in * 257 : in);
        const uint16_t outValue = static_cast<uint16_t>(wide ? out * 257 : out);
        Fill(t, size, low, high, inValue, outValue);
        tables[c] = t;
        if (c == 0) in0 = inValue, out0 = outValue;
    }
    zzv::WalkOptions walk;
    walk.raw = true;
    if (wide && n == 1 && tables[0]) {
        /* One 16-bit component: compared, not looked up. */
        const zzv::RowKernelTable &k = zzv::RowKernels();
        walk.inPlace = true;
        r = zzv::EachRow<uint16_t>(
            work,
            [&](zzv::RowSpan<uint16_t> &row) {
                // The casts lose nothing, since low and high were limited to at most 65535 above.
                k.range16(row.samples, row.count, static_cast<uint16_t>(low), static_cast<uint16_t>(high), in0, out0);
                return ZZV_SUCCESS;
            },
            walk);
    } else if (wide)
        r = zzv::EachRow<uint16_t>(
            work,
            [&](zzv::RowSpan<uint16_t> &row) {
                zzv::MapRow(row, n, tables, 0, 0xFFFFu);
                return ZZV_SUCCESS;
            },
            walk);
    else
        r = zzv::EachRow<uint8_t>(
            work,
            [&](zzv::RowSpan<uint8_t> &row) {
                zzv::MapRow(row, n, tables, 0, 0xFFu);
                return ZZV_SUCCESS;
            },
            walk);
    return work.finish(r);
}
