/* Test support: the stored pixel layouts are encoded and decoded here from
   the plain samples, independently of the kernel, so that tests compare the
   library's results against a second reading of the layout. */
#include "zzv_test.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#if defined(_WIN32)
/* kernel32 by hand: <windows.h> would clash with the stand-in's Windows names. */
extern "C" __declspec(dllimport) void *__stdcall VirtualAlloc(void *address, size_t bytes, unsigned long type,
                                                              unsigned long protect);
extern "C" __declspec(dllimport) int __stdcall VirtualProtect(void *address, size_t bytes, unsigned long protect,
                                                              unsigned long *old);
extern "C" __declspec(dllimport) int __stdcall VirtualFree(void *address, size_t bytes, unsigned long type);
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace zt {

namespace {

/* Descriptor blocks end exactly at an inaccessible page, so that any access
   at or beyond the declared size (rounded up to 8 bytes) faults on every
   build. */
size_t PageSize() {
#if defined(_WIN32)
    return 4096;
#else
    long page = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 when it can't tell the size, and 4096 is used then.
    return page > 0 ? static_cast<size_t>(page) : 4096;
#endif
}

// Maps two pages, closes the second and returns a zeroed block whose rounded end touches the
// closed page. Gives nullptr on any failure, after unmapping what it had mapped.
void *AllocGuarded(size_t bytes) {
    size_t page = PageSize();
    // The upper limit keeps the block inside the first page, where FreeGuarded expects it. The
    // constructor and destructor of Bitmap test the same limit to choose between this and the
    // plain heap, so the three must change together.
    if (bytes == 0 || bytes > page - 8) return nullptr;
#if defined(_WIN32)
    auto *base = static_cast<uint8_t *>(VirtualAlloc(nullptr, 2 * page, 0x3000 /* reserve, commit */, 0x04));
    if (!base) return nullptr;
    unsigned long old = 0;
    if (!VirtualProtect(base + page, page, 0x01 /* no access */, &old)) {
        VirtualFree(base, 0, 0x8000 /* release */);
        return nullptr;
    }
#else
    void *map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    auto *base = static_cast<uint8_t *>(map);
    if (mprotect(base + page, page, PROT_NONE) != 0) {
        munmap(base, 2 * page);
        return nullptr;
    }
#endif
    /* 8-byte aligned: exact for 176 and 216, a few bytes of slack for odd sizes. */
    size_t span = (bytes + 7) & ~size_t{7};
    // With 4096-byte pages, 176 bytes start at offset 3920 and end at 4096. A size of 177 is
    // rounded to 184 and starts at 3912, which leaves 7 bytes of slack.
    uint8_t *block = base + page - span;
    std::memset(block, 0, span);
    return block;
}

void FreeGuarded(void *block) {
    if (!block) return;
    size_t page = PageSize();
    // The block starts somewhere in the first page, so clearing the low address bits gives the
    // base of the mapping. This needs a page size that is a power of two.
    void *base = reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(block) & ~static_cast<uintptr_t>(page - 1));
#if defined(_WIN32)
    // A release with VirtualFree takes the base address and size 0, and gives back both pages at
    // once.
    VirtualFree(base, 0, 0x8000);
#else
    munmap(base, 2 * page);
#endif
}

/* The pixel format a descriptor has now (workers may change depth, range or
   signedness; reading follows the descriptor, not the original request). */
struct Layout {
    int32_t bits;
    int32_t order;
    int32_t lowBit;
    // Resolved by LayoutOf: a descriptor value of -1 has already become the top stored bit here.
    int32_t highBit;
    bool isSigned;
    // Samples per pixel in the plain vectors, so sample c of pixel x is at comps * x + c.
    int32_t comps;
};

// Called afresh by each method that encodes or decodes, so a change made to the descriptor in
// between takes effect at the next read or write.
Layout LayoutOf(const BitmapHandle *h) {
    // Only depth and order are filled in, because ComponentsOf looks at nothing else.
    Format f;
    f.bits = h->BitsPerPixel;
    f.order = h->ColorOrder;
    Layout l;
    l.bits = h->BitsPerPixel;
    l.order = h->ColorOrder;
    l.lowBit = h->LowBit;
    // For 12 bits a HighBit of -1 becomes 11.
    l.highBit = h->HighBit == -1 ? h->BitsPerPixel - 1 : h->HighBit;
    l.isSigned = (h->Flags & ZZV_FLAG_SIGNED) != 0;
    l.comps = ComponentsOf(f);
    return l;
}

/* Bytes holding the pixels of one row (without padding). */
size_t RowDataBytes(int32_t width, int32_t bits) {
    // Rounds up to whole bytes: 5 pixels of 12 bits are 60 bits and need 8 bytes. The size_t
    // product keeps wide rows from overflowing 32 bits.
    return (static_cast<size_t>(width) * static_cast<size_t>(bits) + 7) / 8;
}

/* Signed single-component samples: bits 0 ... highBit read as a two's
   complement number; bits above highBit are dropped. */
int32_t ToPlain(uint32_t stored, const Layout &l) {
    // Unsigned and colour samples pass unchanged. A highBit of 31 is left out as well, since it
    // would make the mask shift 32, which is undefined for a 32-bit value.
    if (!l.isSigned || l.comps != 1 || l.highBit < 0 || l.highBit >= 31) return static_cast<int32_t>(stored);
    uint32_t width = static_cast<uint32_t>(l.highBit) + 1;
    uint32_t mask = (1u << width) - 1;
    uint32_t v = stored & mask;
    // Sign extension: with highBit 11, stored 0x800 becomes -2048 and 0xFFF becomes -1.
    if (v & (1u << l.highBit)) v |= ~mask;
    return static_cast<int32_t>(v);
}

// The inverse of ToPlain: with highBit 11, -1 is stored as 0xFFF. The bits above highBit are
// written as 0, not as copies of the sign.
uint32_t ToStored(int32_t plain, const Layout &l) {
    uint32_t v = static_cast<uint32_t>(plain);
    if (l.isSigned && l.comps == 1 && l.highBit >= 0 && l.highBit < 31)
        v &= (1u << (static_cast<uint32_t>(l.highBit) + 1)) - 1;
    return v;
}

/* Byte positions of blue, green and red within a 24/32-bit pixel (in units
   of components; 48/64 bits use the same positions for 16-bit words). */
void ComponentSlots(int32_t order, int slot[3]) {
    // slot[c] is the place of plain component c in the stored pixel. Plain samples are in the
    // sequence blue, green, red whatever the stored order is, so RGB puts component 0 at place 2.
    switch (order) {
    case ZZV_ORDER_RGB:
        slot[0] = 2;
        slot[1] = 1;
        slot[2] = 0;
        break; /* R G B */
    case ZZV_ORDER_5:
        slot[0] = 1;
        slot[1] = 0;
        slot[2] = 2;
        break; /* G B R */
    default:
        slot[0] = 0;
        slot[1] = 1;
        slot[2] = 2;
        break; /* B G R */
    }
}

// Built byte by byte with the low byte first, so the result depends neither on the byte order of
// the host nor on the alignment of p.
uint16_t Get16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
void Put16(uint8_t *p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes only the bytes that hold pixels. Whatever the caller put behind them stays, which write()
// and set() rely on for the padding.
void EncodeRow(const int32_t *s, int32_t width, const Layout &l, uint8_t *out) {
    switch (l.bits) {
    case 1:
    case 2:
    case 4: {
        uint32_t mask = (1u << l.bits) - 1;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(l.bits);
            // The leftmost pixel is in the highest bits of its byte. With 4 bits, pixel 0 gets
            // shift 4 and pixel 1 gets shift 0.
            uint32_t shift = 8 - static_cast<uint32_t>(l.bits) - (bit & 7);
            out[bit >> 3] =
                static_cast<uint8_t>((out[bit >> 3] & ~(mask << shift)) | ((ToStored(s[x], l) & mask) << shift));
        }
        break;
    }
    case 8:
        for (int32_t x = 0; x < width; ++x) out[x] = static_cast<uint8_t>(ToStored(s[x], l));
        break;
    case 12:
        // Two pixels share three bytes: 0x123 and 0x456 are stored as 23 61 45.
        for (int32_t x = 0; x < width; x += 2) {
            uint8_t *p = out + static_cast<size_t>(x / 2) * 3;
            uint32_t a = ToStored(s[x], l) & 0xFFF;
            // The last pixel of an odd row has no partner. Its spare nibble is set to 0 and the
            // third byte is not written, because the row data may end before it.
            uint32_t b = x + 1 < width ? ToStored(s[x + 1], l) & 0xFFF : 0;
            p[0] = static_cast<uint8_t>(a);
            p[1] = static_cast<uint8_t>((a >> 8) | ((b & 0xF) << 4));
            if (x + 1 < width) p[2] = static_cast<uint8_t>(b >> 4);
        }
        break;
    case 16:
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v;
            if (l.comps == 1) {
                v = ToStored(s[x], l);
            } else {
                // Colour in 16 bits has 5 bits per component, so larger samples lose their upper
                // bits. Bit 15 is written as 0.
                uint32_t b = static_cast<uint32_t>(s[3 * x]) & 31, g = static_cast<uint32_t>(s[3 * x + 1]) & 31,
                         r = static_cast<uint32_t>(s[3 * x + 2]) & 31;
                // RGB order has blue in bits 10 to 14 and red in bits 0 to 4. The other orders
                // have them the other way round.
                v = l.order == ZZV_ORDER_RGB ? (b << 10) | (g << 5) | r : (r << 10) | (g << 5) | b;
            }
            Put16(out + 2 * x, v);
        }
        break;
    case 24:
    case 32:
    case 48:
    case 64: {
        int slot[3];
        ComponentSlots(l.order, slot);
        int wide = l.bits >= 48 ? 2 : 1;
        int per = l.comps;
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *p = out + static_cast<size_t>(x) * per * wide;
            for (int c = 0; c < per; ++c) {
                // The order only moves the three colours. A fourth component keeps the last place.
                int at = c < 3 ? slot[c] : 3;
                uint32_t v = static_cast<uint32_t>(s[per * x + c]);
                if (wide == 2)
                    Put16(p + 2 * at, v);
                else
                    p[at] = static_cast<uint8_t>(v);
            }
        }
        break;
    }
    // Other depths leave the row as the caller prepared it.
    default: break;
    }
}

// The inverse of EncodeRow for the same Layout. The two switches must stay in step, as set()
// decodes a row and encodes it again.
void DecodeRow(const uint8_t *in, int32_t width, const Layout &l, int32_t *s) {
    switch (l.bits) {
    case 1:
    case 2:
    case 4: {
        uint32_t mask = (1u << l.bits) - 1;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t bit = static_cast<uint32_t>(x) * static_cast<uint32_t>(l.bits);
            uint32_t shift = 8 - static_cast<uint32_t>(l.bits) - (bit & 7);
            s[x] = ToPlain((in[bit >> 3] >> shift) & mask, l);
        }
        break;
    }
    case 8:
        for (int32_t x = 0; x < width; ++x) s[x] = ToPlain(in[x], l);
        break;
    case 12:
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = in + static_cast<size_t>(x / 2) * 3;
            // From the bytes 23 61 45 the even pixel is 0x6123 & 0xFFF = 0x123, and the odd one is
            // 0x4561 >> 4 = 0x456. The even case touches just two bytes, so the last pixel of an
            // odd row stays within its data.
            uint32_t v = (x & 1) ? static_cast<uint32_t>(Get16(p + 1)) >> 4 : Get16(p) & 0xFFFu;
            s[x] = ToPlain(v, l);
        }
        break;
    case 16:
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v = Get16(in + 2 * x);
            if (l.comps == 1) {
                s[x] = ToPlain(v, l);
            } else {
                int32_t hi = static_cast<int32_t>((v >> 10) & 31), g = static_cast<int32_t>((v >> 5) & 31),
                        lo = static_cast<int32_t>(v & 31);
                s[3 * x] = l.order == ZZV_ORDER_RGB ? hi : lo;
                s[3 * x + 1] = g;
                s[3 * x + 2] = l.order == ZZV_ORDER_RGB ? lo : hi;
            }
        }
        break;
    case 24:
    case 32:
    case 48:
    case 64: {
        int slot[3];
        ComponentSlots(l.order, slot);
        int wide = l.bits >= 48 ? 2 : 1;
        int per = l.comps;
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *p = in + static_cast<size_t>(x) * per * wide;
            for (int c = 0; c < per; ++c) {
                int at = c < 3 ? slot[c] : 3;
                // Colour samples are taken as unsigned, since ToPlain extends the sign of
                // single-component data only.
                s[per * x + c] = wide == 2 ? Get16(p + 2 * at) : p[at];
            }
        }
        break;
    }
    default: break;
    }
}

/* Row buffer of a descriptor: BytesPerLine, and at least the pixel bytes. */
size_t RowBufferBytes(const BitmapHandle *h) {
    size_t data = RowDataBytes(h->Width, h->BitsPerPixel);
    size_t line = h->BytesPerLine > 0 ? static_cast<size_t>(h->BytesPerLine) : 0;
    // EncodeRow and DecodeRow do not check bounds. Taking the larger size keeps them inside the
    // buffer even when BytesPerLine is smaller than the pixel data needs.
    return std::max(data, line);
}

/* Guard pattern of byte i of row y beyond the pixel data. */
uint8_t GuardByte(int32_t y, size_t i) { return static_cast<uint8_t>(0xA5u + 13u * i + 7u * static_cast<uint32_t>(y)); }

// The null test comes first, so callers may pass a descriptor that was never obtained.
bool ValidGeometry(const BitmapHandle *h) {
    return h && h->Width > 0 && h->Height > 0 && (h->Flags & ZZV_FLAG_ALLOCATED);
}

// A failed read is recorded but does not stop the test. The row still comes back at full size, so
// the callers can decode it without a further check.
std::vector<uint8_t> GetRow(const BitmapHandle *h, int32_t y) {
    std::vector<uint8_t> row(RowBufferBytes(h), 0);
    int32_t r = KrnGetBitmapRow(h, row.data(), y, static_cast<uint32_t>(row.size()));
    if (r <= 0) ADD_FAILURE() << "KrnGetBitmapRow(row " << y << ") gave " << r;
    return row;
}

void PutRow(BitmapHandle *h, int32_t y, const std::vector<uint8_t> &row) {
    int32_t r = KrnPutBitmapRow(h, row.data(), y, static_cast<uint32_t>(row.size()));
    if (r <= 0) ADD_FAILURE() << "KrnPutBitmapRow(row " << y << ") gave " << r;
}

}  // namespace

Format Fmt(int32_t bits, int32_t order) {
    Format f;
    f.bits = bits;
    f.order = order;
    return f;
}

// The values wrap at 8 bits: entry 40 has 40 * 7 + 3 = 283, stored as 27. The first three members
// of RGBQUAD are blue, green and red.
std::vector<RGBQUAD> ColourPalette(int entries, int greenStep) {
    std::vector<RGBQUAD> p(static_cast<size_t>(entries));
    for (int i = 0; i < entries; ++i)
        p[static_cast<size_t>(i)] = RGBQUAD{static_cast<uint8_t>(i * 7 + 3), static_cast<uint8_t>(255 - i * greenStep),
                                            static_cast<uint8_t>((i * 37) & 0xFF), 0};
    return p;
}

// This count sets the length of the sample vectors and the stride in EncodeRow and DecodeRow.
// Depths of 8 bits and less count as one component even with a palette, because the samples are
// then indices.
int ComponentsOf(const Format &f) {
    switch (f.bits) {
    case 16: return f.order == ZZV_ORDER_GRAY ? 1 : 3;
    case 24:
    case 48: return 3;
    case 32:
    case 64: return 4;
    default: return 1;
    }
}

/* ---- Bitmap ---------------------------------------------------------------- */

Bitmap::Bitmap(int32_t width, int32_t height, const Format &format) : format_(format) {
    /* Sizes other than the two layouts get a 216-byte block created as 216 and
       then carry the requested StructSize, so that tests can present them. */
    bool known = format.structSize == ZZV_BITMAP_SIZE || format.structSize == ZZV_BITMAP_SIZE_OLD;
    size_t block = known ? format.structSize : std::max<size_t>(format.structSize, ZZV_BITMAP_SIZE);
    /* (A declared size beyond a page only gets a plain heap block.) */
    h_ = static_cast<BitmapHandle *>(block <= PageSize() - 8 ? AllocGuarded(block) : std::calloc(1, block));
    // The real size of the block is kept apart from StructSize, which a test may overwrite. The
    // destructor chooses the way to free by it.
    block_ = h_ ? block : 0;
    if (!h_) {
        ADD_FAILURE() << "out of memory for a descriptor";
        return;
    }
    RGBQUAD palette[256];
    const RGBQUAD *pal = nullptr;
    // Deeper formats get 0 entries, so a palette in the request is ignored for them.
    size_t entries = format.bits <= 8 ? (size_t{1} << format.bits) : 0;
    if (!format.palette.empty() && entries) {
        std::memset(palette, 0, sizeof palette);
        // The creating call is given no entry count, so it gets a table filled up to the full
        // size: a short palette ends in zero entries, a long one is cut.
        std::copy_n(format.palette.begin(), std::min(entries, format.palette.size()), palette);
        pal = palette;
    }
    uint32_t createSize = known ? format.structSize : ZZV_BITMAP_SIZE;
    int32_t bytesPerLine = 0;
    if (format.guardBytes > 0 && width > 0 && format.bits > 0) {
        // Rows are rounded up to 4 bytes before the guard is added: 11 pixels of 12 bits are 132
        // bits, which gives 20 bytes plus guardBytes. The sum is in 64 bits, and a result beyond
        // int32_t falls back to 0, the value also passed without a guard.
        int64_t padded = (int64_t{width} * format.bits + 31) / 32 * 4 + format.guardBytes;
        bytesPerLine = padded > INT32_MAX ? 0 : static_cast<int32_t>(padded);
    }
    int32_t r = KrnCreateBitmap(h_, createSize, format.conventional ? 1u : 0u, width, height, format.bits, format.order,
                                pal, format.orientation, bytesPerLine, nullptr);
    if (r != 1) {
        ADD_FAILURE() << "KrnCreateBitmap(" << width << "x" << height << ", " << format.bits << " bits, order "
                      << format.order << ") gave " << r;
        // h_ stays set, so the destructor still releases the descriptor block.
        return;
    }
    // The shorter count is set only after creation. randomize() reads it to keep the indices below
    // it.
    if (pal && format.palette.size() < entries) h_->ColorCount = static_cast<int32_t>(format.palette.size());
    h_->LowBit = format.lowBit;
    h_->HighBit = format.highBit;
    if (format.isSigned) h_->Flags |= ZZV_FLAG_SIGNED;
    // Comes after the creating call, which was given ZZV_BITMAP_SIZE for these blocks.
    if (!known) h_->StructSize = format.structSize;
    if (format.guardBytes > 0) {
        /* Pixels stay 0; the bytes after them get the guard pattern. */
        size_t data = RowDataBytes(h_->Width, h_->BitsPerPixel);
        std::vector<uint8_t> row(RowBufferBytes(h_), 0);
        for (int32_t y = 0; y < h_->Height; ++y) {
            for (size_t i = data; i < row.size(); ++i) row[i] = GuardByte(y, i - data);
            PutRow(h_, y, row);
        }
    }
}

Bitmap::~Bitmap() {
    // A moved-from object, or one whose descriptor could not be allocated, owns nothing.
    if (!h_) return;
    /* Free as the layout the block really holds, whatever the test left in
       StructSize. */
    h_->StructSize = block_ >= ZZV_BITMAP_SIZE ? ZZV_BITMAP_SIZE : ZZV_BITMAP_SIZE_OLD;
    // The descriptor is still needed by this call, so its block is released only afterwards.
    KrnFreeBitmap(h_);
    if (block_ <= PageSize() - 8)
        FreeGuarded(h_);
    else
        std::free(h_);
}

Bitmap::Bitmap(Bitmap &&other) noexcept : h_(other.h_), format_(std::move(other.format_)), block_(other.block_) {
    // Without this both objects would free the same block.
    other.h_ = nullptr;
    other.block_ = 0;
}

Bitmap &Bitmap::operator=(Bitmap &&other) noexcept {
    if (this != &other) {
        // Takes over the old state and frees it at the end of this scope, when the members already
        // hold the new one. The self test above matters, since other would otherwise be emptied
        // here before it is read.
        Bitmap gone(std::move(*this));
        h_ = other.h_;
        format_ = std::move(other.format_);
        block_ = other.block_;
        other.h_ = nullptr;
        other.block_ = 0;
    }
    return *this;
}

void Bitmap::write(const std::vector<int32_t> &samples) {
    if (!ValidGeometry(h_)) {
        ADD_FAILURE() << "write() on a bitmap without pixels";
        return;
    }
    Layout l = LayoutOf(h_);
    size_t perRow = static_cast<size_t>(h_->Width) * l.comps;
    // The count must match exactly, components included: 11 x 8 pixels of 24 bits take 264
    // samples.
    if (samples.size() != perRow * static_cast<size_t>(h_->Height)) {
        ADD_FAILURE() << "write(): " << samples.size() << " samples for " << h_->Width << "x" << h_->Height << "x"
                      << l.comps;
        return;
    }
    std::vector<uint8_t> row(RowBufferBytes(h_));
    size_t data = RowDataBytes(h_->Width, h_->BitsPerPixel);
    for (int32_t y = 0; y < h_->Height; ++y) {
        // One buffer serves all rows, so it is cleared to keep bytes of the row before out of this
        // one.
        std::fill(row.begin(), row.end(), 0);
        // The guard pattern is written anew with the pixels. Check guardsIntact() before calling
        // write() or randomize(), or damage from an earlier call is covered up.
        if (format_.guardBytes > 0)
            for (size_t i = data; i < row.size(); ++i) row[i] = GuardByte(y, i - data);
        EncodeRow(samples.data() + perRow * y, h_->Width, l, row.data());
        PutRow(h_, y, row);
    }
}

std::vector<int32_t> Bitmap::read() const {
    if (!ValidGeometry(h_)) {
        ADD_FAILURE() << "read() on a bitmap without pixels";
        return {};
    }
    Layout l = LayoutOf(h_);
    size_t perRow = static_cast<size_t>(h_->Width) * l.comps;
    std::vector<int32_t> out(perRow * static_cast<size_t>(h_->Height));
    // The temporary row lives until the end of the full expression, so the pointer stays valid
    // while DecodeRow runs.
    for (int32_t y = 0; y < h_->Height; ++y) DecodeRow(GetRow(h_, y).data(), h_->Width, l, out.data() + perRow * y);
    return out;
}

int32_t Bitmap::at(int32_t x, int32_t y, int32_t component) const {
    // The empty Layout only stands in for a null h_. ValidGeometry then fails first in the
    // condition below, before h_ is read.
    Layout l = h_ ? LayoutOf(h_) : Layout{};
    if (!ValidGeometry(h_) || x < 0 || y < 0 || x >= h_->Width || y >= h_->Height || component < 0 ||
        component >= l.comps) {
        ADD_FAILURE() << "at(" << x << ", " << y << ", " << component << ") outside the bitmap";
        return 0;
    }
    std::vector<int32_t> s(static_cast<size_t>(h_->Width) * l.comps);
    DecodeRow(GetRow(h_, y).data(), h_->Width, l, s.data());
    return s[static_cast<size_t>(x) * l.comps + component];
}

// Goes through the whole row, because a pixel may share its bytes with a neighbour at 1, 2, 4 and
// 12 bits.
void Bitmap::set(int32_t x, int32_t y, int32_t value, int32_t component) {
    Layout l = h_ ? LayoutOf(h_) : Layout{};
    if (!ValidGeometry(h_) || x < 0 || y < 0 || x >= h_->Width || y >= h_->Height || component < 0 ||
        component >= l.comps) {
        ADD_FAILURE() << "set(" << x << ", " << y << ", " << component << ") outside the bitmap";
        return;
    }
    std::vector<uint8_t> row = GetRow(h_, y);
    std::vector<int32_t> s(static_cast<size_t>(h_->Width) * l.comps);
    DecodeRow(row.data(), h_->Width, l, s.data());
    s[static_cast<size_t>(x) * l.comps + component] = value;
    /* Re-encoding keeps the padding bytes as they were read. */
    EncodeRow(s.data(), h_->Width, l, row.data());
    PutRow(h_, y, row);
}

// Includes the padding of each row, so comparing two results also shows changes outside the
// pixels. A bitmap without pixels gives an empty vector and records no failure.
std::vector<uint8_t> Bitmap::raw() const {
    if (!ValidGeometry(h_)) return {};
    size_t line = RowBufferBytes(h_);
    std::vector<uint8_t> out;
    out.reserve(line * static_cast<size_t>(h_->Height));
    for (int32_t y = 0; y < h_->Height; ++y) {
        std::vector<uint8_t> row = GetRow(h_, y);
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

bool Bitmap::guardsIntact() const {
    if (!ValidGeometry(h_)) return false;
    size_t data = RowDataBytes(h_->Width, h_->BitsPerPixel);
    for (int32_t y = 0; y < h_->Height; ++y) {
        std::vector<uint8_t> row = GetRow(h_, y);
        for (size_t i = data; i < row.size(); ++i) {
            // Without guard bytes the padding is expected to be 0, as write() leaves it. Spare
            // bits within the last pixel byte are not looked at.
            uint8_t want = format_.guardBytes > 0 ? GuardByte(y, i - data) : 0;
            if (row[i] != want) return false;
        }
    }
    return true;
}

void Bitmap::randomize(uint32_t seed) {
    if (!ValidGeometry(h_)) {
        ADD_FAILURE() << "randomize() on a bitmap without pixels";
        return;
    }
    Rng rng(seed);
    Layout l = LayoutOf(h_);
    size_t n = static_cast<size_t>(h_->Width) * static_cast<size_t>(h_->Height) * l.comps;
    std::vector<int32_t> s(n);
    int32_t top;
    switch (l.bits) {
    case 16: top = l.comps == 1 ? 65535 : 31; break;
    case 48:
    case 64: top = 65535; break;
    case 24:
    case 32: top = 255; break;
    default: top = (1 << l.bits) - 1; break;
    }
    // Low depths in any order but gray hold palette indices. They are drawn from the whole index
    // range and ignore the bit field.
    bool palette = l.bits <= 8 && l.order != ZZV_ORDER_GRAY;
    if (palette && h_->ColorCount > 0) top = std::min(top, h_->ColorCount - 1);
    bool gray = l.comps == 1 && !palette;
    // LayoutOf has already replaced a high bit of -1, so hi is a real bit position. If the field
    // is empty (lo > hi), the samples come from 0 ... top instead.
    int32_t lo = std::max(0, l.lowBit), hi = std::min(l.highBit, l.bits - 1);
    bool ranged = gray && lo <= hi;
    for (size_t i = 0; i < n; ++i) {
        if (!ranged) {
            s[i] = rng.range(0, top);
        } else {
            /* Gray: the significant field only (bits outside it are 0). */
            int32_t field = hi - lo + 1;
            // With bits 2 to 9 the field has 8 bits: unsigned values 0 ... 255 end up as 0 ...
            // 1020 after the shift, signed values -128 ... 127 as -512 ... 508.
            int32_t v =
                l.isSigned ? rng.range(-(1 << (field - 1)), (1 << (field - 1)) - 1) : rng.range(0, (1 << field) - 1);
            // Shifted as unsigned, since shifting a negative int to the left is undefined before
            // C++20.
            s[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << lo);
        }
    }
    write(s);
}

/* ---- Regions ----------------------------------------------------------------- */

void Bitmap::setRegionRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    RECT r{left, top, right, bottom};
    int32_t result = DisSetBitmapRgnRect(h_, nullptr, &r, 1);
    if (result != 1) ADD_FAILURE() << "DisSetBitmapRgnRect gave " << result;
}

void Bitmap::setRegionMask(const std::vector<uint8_t> &mask) {
    // The region methods read the descriptor directly, so they need a bitmap whose construction
    // succeeded.
    int32_t w = h_->Width, h = h_->Height;
    if (mask.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) {
        ADD_FAILURE() << "setRegionMask(): " << mask.size() << " entries for " << w << "x" << h;
        return;
    }
    // Counts the run values of each row, two for each run, while runs holds the values of all rows
    // one after another.
    std::vector<uint32_t> counts(static_cast<size_t>(h), 0);
    std::vector<int32_t> runs;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t *m = mask.data() + static_cast<size_t>(y) * w;
        for (int32_t x = 0; x < w;) {
            if (!m[x]) {
                ++x;
                continue;
            }
            int32_t start = x;
            while (x < w && m[x]) ++x;
            // A run is its first column and the column after its last one: the row 0 1 1 0 1 gives
            // 1, 3, 4, 5 and a count of 4.
            runs.push_back(start);
            runs.push_back(x);
            counts[static_cast<size_t>(y)] += 2;
        }
    }
    // A mask of zeros removes the region. From then on inRegion() and regionMask() report the
    // whole bitmap as inside, not an empty area.
    if (runs.empty()) {
        clearRegion();
        return;
    }
    HRGN rgn = W32_CreateRgnFromRuns(0, h, counts.data(), runs.data());
    if (!rgn) {
        ADD_FAILURE() << "W32_CreateRgnFromRuns failed";
        return;
    }
    int32_t result = DisSetBitmapRgnHandle(h_, nullptr, rgn, 1);
    if (result != 1) ADD_FAILURE() << "DisSetBitmapRgnHandle gave " << result;
    KrnTrackObject(3, rgn);
    // The handle is released here whether or not the bitmap accepted the region.
    KrnDeleteObject(rgn);
}

void Bitmap::setRegionEllipse(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    /* Pixels whose centres lie within the ellipse inscribed in the rectangle. */
    int32_t w = h_->Width, h = h_->Height;
    std::vector<uint8_t> mask(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    int64_t rw = right - left, rh = bottom - top;
    // An empty rectangle leaves the mask at 0, and setRegionMask() then clears the region.
    if (rw > 0 && rh > 0) {
        for (int32_t y = std::max(0, top); y < std::min(h, bottom); ++y) {
            for (int32_t x = std::max(0, left); x < std::min(w, right); ++x) {
                // Distances are doubled so that pixel centres stay whole numbers. In a 4 x 4
                // rectangle at 0, pixel (0, 0) has dx = dy = -3 and 144 + 144 > 256, so it is
                // outside; pixel (1, 0) has 16 + 144 = 160 and is inside.
                int64_t dx = 2 * int64_t{x} + 1 - left - right, dy = 2 * int64_t{y} + 1 - top - bottom;
                if (dx * dx * rh * rh + dy * dy * rw * rw <= rw * rw * rh * rh)
                    mask[static_cast<size_t>(y) * w + x] = 1;
            }
        }
    }
    setRegionMask(mask);
}

void Bitmap::clearRegion() {
    if (DisBitmapHasRgn(h_)) DisFreeBitmapRgn(h_);
}

bool Bitmap::inRegion(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= h_->Width || y >= h_->Height) return false;
    if (!DisBitmapHasRgn(h_)) return true;
    // The kernel call takes the row before the column.
    return DisIsPtInBitmapRgn(h_, y, x) != 0;
}

std::vector<uint8_t> Bitmap::regionMask() const {
    int32_t w = h_->Width, h = h_->Height;
    if (!DisBitmapHasRgn(h_)) return std::vector<uint8_t>(static_cast<size_t>(w) * static_cast<size_t>(h), 1);
    std::vector<uint8_t> mask(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    uint32_t most = 0;
    DisGetBitmapRgnMaxRowRuns(h_, &most);
    // Only a starting size. The count asked for in each row below enlarges the buffer when needed.
    std::vector<uint32_t> runs(std::max<uint32_t>(most, 2));
    for (int32_t y = 0; y < h; ++y) {
        uint32_t count = 0;
        // The first call passes no buffer and just asks for the count. A row for which either call
        // does not give 1 stays 0 in the mask.
        if (DisGetBitmapRgnRow(h_, y, nullptr, &count) != 1) continue;
        if (count > runs.size()) runs.resize(count);
        // On the way in count is the capacity of the buffer, on the way out the number of values
        // filled.
        count = static_cast<uint32_t>(runs.size());
        if (DisGetBitmapRgnRow(h_, y, runs.data(), &count) != 1) continue;
        for (uint32_t i = 0; i + 1 < count; i += 2) {
            // Cut to the width, so that a run reaching past the bitmap does not write into the
            // next row of the mask or beyond its end.
            uint32_t a = std::min<uint32_t>(runs[i], static_cast<uint32_t>(w));
            uint32_t b = std::min<uint32_t>(runs[i + 1], static_cast<uint32_t>(w));
            for (uint32_t x = a; x < b; ++x) mask[static_cast<size_t>(y) * w + x] = 1;
        }
    }
    return mask;
}

/* ---- Rng --------------------------------------------------------------------- */

uint32_t Rng::next() {
    /* xorshift32 */
    s_ ^= s_ << 13;
    // Each of the three steps can be undone, so a nonzero state never becomes 0, while a state of
    // 0 would stay there.
    s_ ^= s_ >> 17;
    s_ ^= s_ << 5;
    return s_;
}

// Both ends are included. An empty or reversed range gives lo without drawing a number, so the
// sequence does not advance.
int32_t Rng::range(int32_t lo, int32_t hi) {
    if (hi <= lo) return lo;
    // 64 bits are needed because the full int32_t range has 2^32 values, which a 32-bit span would
    // turn into 0 and so into a division by zero.
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo) + 1;
    return static_cast<int32_t>(static_cast<int64_t>(lo) + static_cast<int64_t>(next() % span));
}

/* ---- StatusRecorder ---------------------------------------------------------- */

StatusRecorder::StatusRecorder(int32_t cancelAt, int32_t cancelValue) : cancelAt_(cancelAt), cancelValue_(cancelValue) {
    // The kernel keeps the address of this object until the destructor puts the old callback back,
    // so the recorder must stay where it is. Nested recorders have to end in reverse order.
    KrnSwapStatusCallback(&StatusRecorder::Callback, this, &oldCb_, &oldUser_);
}

StatusRecorder::~StatusRecorder() { KrnSwapStatusCallback(oldCb_, oldUser_, nullptr, nullptr); }

int32_t ZZV_CALL StatusRecorder::Callback(int32_t percent, void *self) {
    auto *r = static_cast<StatusRecorder *>(self);
    // Tested before the cancel below sets the flag, so the cancelling report itself does not count
    // as one after the cancel.
    if (r->cancelled_) r->afterCancel_ = true;
    r->percents_.push_back(percent);
    // The report is stored before this test, so cancelAt counts from 1. A value of 0 or less never
    // cancels.
    if (r->cancelAt_ > 0 && r->calls() == r->cancelAt_) {
        r->cancelled_ = true;
        return r->cancelValue_;
    }
    return 1;
}

bool StatusRecorder::monotonicInRange() const {
    for (size_t i = 0; i < percents_.size(); ++i) {
        if (percents_[i] < 0 || percents_[i] > 100) return false;
        // Equal neighbours are allowed, and a recorder without reports passes.
        if (i && percents_[i] < percents_[i - 1]) return false;
    }
    return true;
}

/* ---- LeakCheck / FailAllocation ---------------------------------------------- */

LeakCheck::LeakCheck() : blocks_(KrnDebugLiveBlocks()), objects_(KrnDebugLiveObjects()) {}

// Relative to the count at construction, so blocks that were live before do not matter. Freeing
// one of those makes the result negative.
int32_t LeakCheck::leakedBlocks() const { return KrnDebugLiveBlocks() - blocks_; }

int32_t LeakCheck::leakedObjects() const { return KrnDebugLiveObjects() - objects_; }

std::string LeakCheck::listing() const {
    // Filled with zeros, so the text is a valid empty string even if the call writes nothing.
    std::vector<char> text(1 << 16, 0);
    int32_t live = KrnDebugListLeaks(text.data(), static_cast<uint32_t>(text.size()));
    // The number is the one the kernel returns for its listing; the baseline taken at construction
    // is not subtracted.
    return "live blocks: " + std::to_string(live) + "\n" + std::string(text.data());
}

// The setting belongs to the kernel and not to this object, so two overlapping instances would
// overwrite each other.
FailAllocation::FailAllocation(int32_t n, bool sticky) { KrnDebugFailAllocation(n, sticky ? 1 : 0); }

// Resets the request, so that it does not carry over into code after this scope.
FailAllocation::~FailAllocation() { KrnDebugFailAllocation(0, 0); }

int32_t FailAllocation::attempted() const { return KrnDebugAllocationCount(); }

}  // namespace zt
