/* Regions selected by pixel colour: DisSetBitmapRgnColor (one colour) and
   DisSetBitmapRgnColorRange (the 4-connected area around a pixel within
   tolerances). Pixels are read from the stored layouts of rudari.h, in
   stored coordinates.

   Each pixel is read as its colour channels (red, green, blue):
   - palette depths: the palette entry's colour (a gray ramp without a
     palette); 16-bit 5-5-5: each field widened to 8 bits (v << 3 | v >> 2);
     24/32 bits: the three bytes; 48/64 bits: the three 16-bit words;
   - gray (8 bits with ColorOrder 2, 12 bits, 16 bits with ColorOrder 2): one
     channel, the stored value (significant-bit range and sign not applied).
   A colour 0x00BBGGRR matches 8-bit channels byte for byte, 5-5-5 fields
   by the top five bits of each byte and 16-bit channels by their high bytes.
   A gray pixel matches the colour's luminance (2 R + 5 G + B + 4) >> 3, the
   kernel's gray of a colour (for gray colours simply the red byte); at 12/16
   bits a colour up to the depth's maximum is the value itself, a larger one
   the luminance scaled to the significant bits as KrnFillBitmap stores it.
   So filling with a colour and selecting it gives the filled pixels.
   Tolerances are per channel: the red, green and blue bytes of lower and
   upper, scaled to 16-bit channels (v * 65535 / 255) and for 12/16-bit gray
   to the significant bits as a colour is (gray uses the red byte). */
#include <stdint.h>

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "vovero.h"
#include "win32.h"

namespace vovero {
int32_t CheckGeometry(const BitmapHandle *b);
int32_t ApplyRegion(BitmapHandle *b, HRGN g, int32_t mode);
}  // namespace vovero

namespace {

struct Reader {
    const BitmapHandle *b = nullptr;
    int32_t channels = 3; /* 1 for gray */
    uint32_t max = 255;   /* largest channel value */
    /* 12/16-bit gray: the significant field LowBit ... HighBit as
       KrnFillBitmap uses it (top = its largest value). */
    uint32_t top = 255;
    int32_t low = 0;
    RGBQUAD ramp[256];
    const RGBQUAD *palette = nullptr;
    uint32_t paletteCount = 0;

    bool gray() const { return channels == 1; }

    /* -2 when the pixels cannot be read. */
    int32_t open(const BitmapHandle *bm) {
        b = bm;
        int32_t bits = bm->BitsPerPixel;
        if (!(bm->Flags & ZZV_FLAG_ALLOCATED) || !bm->KrnData) return ZZV_ERR_INVALID_BITMAP;
        uint64_t rowBytes = (static_cast<uint64_t>(bm->Width) * static_cast<uint64_t>(bits > 0 ? bits : 0) + 7) / 8;
        if (bm->BytesPerLine <= 0 || rowBytes == 0 || static_cast<uint64_t>(bm->BytesPerLine) < rowBytes ||
            static_cast<uint64_t>(bm->BytesPerLine) * static_cast<uint64_t>(bm->Height) > bm->KrnDataSize)
            return ZZV_ERR_INVALID_BITMAP;
        switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8:
            if (bits == 8 && bm->ColorOrder == ZZV_ORDER_GRAY) {
                channels = 1;
                break;
            }
            paletteCount = 1u << bits;
            if (bm->Palette && bm->ColorCount > 0) {
                /* A copy through the kernel, which knows how many entries
                   the palette block really holds. */
                const int32_t got = KrnGetBitmapPalette(bm, 0, static_cast<int32_t>(paletteCount), ramp);
                palette = ramp;
                paletteCount = got > 0 ? static_cast<uint32_t>(got) : 1u;
                if (got <= 0) ramp[0] = RGBQUAD{0, 0, 0, 0};
            } else {
                for (uint32_t i = 0; i < paletteCount; ++i) {
                    uint8_t v = static_cast<uint8_t>(i * 255 / (paletteCount - 1));
                    ramp[i] = RGBQUAD{v, v, v, 0};
                }
                palette = ramp;
            }
            break;
        case 12:
            channels = 1;
            max = 4095;
            break;
        case 16:
            if (bm->ColorOrder == ZZV_ORDER_GRAY) {
                channels = 1;
                max = 65535;
            }
            break;
        case 24:
        case 32: break;
        case 48:
        case 64: max = 65535; break;
        default: return ZZV_ERR_INVALID_BITMAP;
        }
        top = max;
        if (channels == 1 && max > 255) {
            int32_t high = bm->HighBit == -1 ? bits - 1 : bm->HighBit;
            low = bm->LowBit;
            if (low < 0 || high >= bits || low > high) {
                low = 0;
                high = bits - 1;
            }
            top = (1u << (high - low + 1)) - 1;
        }
        return ZZV_SUCCESS;
    }

    /* Channels of pixel x of stored row y: c[0] red, c[1] green, c[2] blue
       (gray: c[0]). */
    void read(int32_t x, int32_t y, uint32_t c[3]) const {
        const uint8_t *row = b->KrnData + static_cast<size_t>(y) * static_cast<size_t>(b->BytesPerLine);
        size_t ux = static_cast<size_t>(x);
        int32_t bits = b->BitsPerPixel;
        int order = b->ColorOrder;
        /* Byte (word) slots of red, green and blue for the colour orders. */
        int rs = order == ZZV_ORDER_RGB ? 0 : 2, gs = order == ZZV_ORDER_5 ? 0 : 1;
        int bs = order == ZZV_ORDER_RGB ? 2 : order == ZZV_ORDER_5 ? 1 : 0;
        switch (bits) {
        case 1:
        case 2:
        case 4:
        case 8: {
            uint32_t v;
            if (bits == 8) {
                v = row[ux];
            } else {
                uint32_t perByte = 8 / static_cast<uint32_t>(bits);
                uint32_t shift = 8 - static_cast<uint32_t>(bits) * (static_cast<uint32_t>(ux % perByte) + 1);
                v = (row[ux / perByte] >> shift) & ((1u << bits) - 1);
            }
            if (gray()) {
                c[0] = v;
                return;
            }
            /* An index beyond the palette reads as black. */
            RGBQUAD p = v < paletteCount ? palette[v] : RGBQUAD{0, 0, 0, 0};
            c[0] = p.rgbRed;
            c[1] = p.rgbGreen;
            c[2] = p.rgbBlue;
            return;
        }
        case 12: {
            const uint8_t *p = row + (ux / 2) * 3;
            c[0] = (ux % 2 == 0) ? ((p[0] | (p[1] << 8)) & 0xFFF) : ((p[1] | (p[2] << 8)) >> 4);
            return;
        }
        case 16: {
            uint32_t v = row[2 * ux] | (row[2 * ux + 1] << 8);
            if (gray()) {
                c[0] = v;
                return;
            }
            uint32_t hi = (v >> 10) & 31, lo = v & 31, mid = (v >> 5) & 31;
            uint32_t red = order == ZZV_ORDER_RGB ? lo : hi, blue = order == ZZV_ORDER_RGB ? hi : lo;
            c[0] = (red << 3) | (red >> 2);
            c[1] = (mid << 3) | (mid >> 2);
            c[2] = (blue << 3) | (blue >> 2);
            return;
        }
        case 24:
        case 32: {
            const uint8_t *p = row + ux * static_cast<size_t>(bits / 8);
            c[0] = p[rs];
            c[1] = p[gs];
            c[2] = p[bs];
            return;
        }
        default: {
            const uint8_t *p = row + ux * static_cast<size_t>(bits / 8);
            c[0] = p[2 * rs] | (p[2 * rs + 1] << 8);
            c[1] = p[2 * gs] | (p[2 * gs + 1] << 8);
            c[2] = p[2 * bs] | (p[2 * bs + 1] << 8);
            return;
        }
        }
    }

    /* An 8-bit value in channel precision. */
    uint32_t scale(uint32_t v) const { return max == 255 ? v : ((v * top + 127) / 255) << low; }
};

uint32_t Luminance(uint32_t colour) {
    uint32_t r = colour & 0xFF, g = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    return (2 * r + 5 * g + b + 4) >> 3;
}

/* Builds a region from per-row pixel flags produced by row(y, flags). */
template <class RowFlags>
HRGN RegionFromFlags(int32_t width, int32_t height, RowFlags row) {
    std::vector<uint32_t> counts(static_cast<size_t>(height), 0);
    std::vector<int32_t> runs;
    std::vector<uint8_t> flags(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        row(y, flags.data());
        for (int32_t x = 0; x < width;) {
            if (!flags[static_cast<size_t>(x)]) {
                ++x;
                continue;
            }
            int32_t start = x;
            while (x < width && flags[static_cast<size_t>(x)]) ++x;
            runs.push_back(start);
            runs.push_back(x);
            counts[static_cast<size_t>(y)] += 2;
        }
    }
    return W32_CreateRgnFromRuns(0, height, counts.data(), runs.data());
}

}  // namespace

ZZV_API(int32_t) DisSetBitmapRgnColor(BitmapHandle *bitmap, uint32_t colour, int32_t mode) {
    int32_t r = vovero::CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (mode < 0 || mode > 6) return ZZV_ERR_PARAMETER;
    Reader rd;
    if ((r = rd.open(bitmap)) != ZZV_SUCCESS) return r;
    uint32_t want[3] = {0, 0, 0};
    if (rd.gray() && rd.max > 255) {
        want[0] = colour <= rd.max ? colour : rd.scale(Luminance(colour));
    } else if (rd.gray()) {
        want[0] = Luminance(colour);
    } else {
        want[0] = colour & 0xFF;
        want[1] = (colour >> 8) & 0xFF;
        want[2] = (colour >> 16) & 0xFF;
    }
    bool wide = rd.max > 255;
    /* 5-5-5 pixels match on the five stored bits of each channel. */
    uint32_t shift = bitmap->BitsPerPixel == 16 && !rd.gray() ? 3 : 0;
    HRGN g = nullptr;
    try {
        g = RegionFromFlags(bitmap->Width, bitmap->Height, [&](int32_t y, uint8_t *flags) {
            uint32_t c[3] = {0, 0, 0};
            for (int32_t x = 0; x < bitmap->Width; ++x) {
                rd.read(x, y, c);
                bool match;
                if (rd.gray())
                    match = c[0] == want[0];
                else if (wide)
                    match = (c[0] >> 8) == want[0] && (c[1] >> 8) == want[1] && (c[2] >> 8) == want[2];
                else
                    match = (c[0] >> shift) == (want[0] >> shift) && (c[1] >> shift) == (want[1] >> shift) &&
                            (c[2] >> shift) == (want[2] >> shift);
                flags[x] = match ? 1 : 0;
            }
        });
    } catch (const std::bad_alloc &) {
        return ZZV_ERR_NO_MEMORY;
    }
    if (!g) return ZZV_ERR_NO_MEMORY;
    return vovero::ApplyRegion(bitmap, g, mode);
}

/* The area is combined by the modes of the Set calls; mode 6 (the complement
   within the bitmap) is the selection of everything not connected to the
   seed pixel. */
ZZV_API(int32_t) DisSetBitmapRgnColorRange(BitmapHandle *bitmap, int32_t column, int32_t row, uint32_t lower,
                                           uint32_t upper, int32_t mode) {
    int32_t r = vovero::CheckGeometry(bitmap);
    if (r != ZZV_SUCCESS) return r;
    if (mode < 0 || mode > 6 || column < 0 || row < 0 || column >= bitmap->Width || row >= bitmap->Height)
        return ZZV_ERR_PARAMETER;
    Reader rd;
    if ((r = rd.open(bitmap)) != ZZV_SUCCESS) return r;
    const int32_t w = bitmap->Width, h = bitmap->Height;
    int64_t lo[3], hi[3];
    uint32_t seed[3] = {0, 0, 0};
    rd.read(column, row, seed);
    for (int k = 0; k < rd.channels; ++k) {
        lo[k] = static_cast<int64_t>(seed[k]) - rd.scale((lower >> (8 * k)) & 0xFF);
        hi[k] = static_cast<int64_t>(seed[k]) + rd.scale((upper >> (8 * k)) & 0xFF);
    }
    auto within = [&](int32_t x, int32_t y) {
        uint32_t c[3] = {0, 0, 0};
        rd.read(x, y, c);
        for (int k = 0; k < rd.channels; ++k)
            if (c[k] < lo[k] || c[k] > hi[k]) return false;
        return true;
    };
    HRGN g = nullptr;
    try {
        /* Scan-line fill; mark: 0 unseen, 1 in the area, 2 seen outside. */
        std::vector<uint8_t> mark(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        auto at = [&](int32_t x, int32_t y) -> uint8_t & {
            return mark[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
        };
        auto test = [&](int32_t x, int32_t y) {
            uint8_t &m = at(x, y);
            if (m == 0) m = within(x, y) ? 1 : 2;
            return m;
        };
        std::vector<std::pair<int32_t, int32_t>> stack;
        std::vector<uint8_t> done(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
        stack.emplace_back(column, row);
        while (!stack.empty()) {
            auto [x, y] = stack.back();
            stack.pop_back();
            size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            if (done[i] || test(x, y) != 1) continue;
            int32_t a = x, b = x;
            while (a > 0 && !done[i - static_cast<size_t>(x - a + 1)] && test(a - 1, y) == 1) --a;
            while (b + 1 < w && !done[i + static_cast<size_t>(b + 1 - x)] && test(b + 1, y) == 1) ++b;
            size_t base = static_cast<size_t>(y) * static_cast<size_t>(w);
            for (int32_t k = a; k <= b; ++k) done[base + static_cast<size_t>(k)] = 1;
            for (int32_t ny : {y - 1, y + 1}) {
                if (ny < 0 || ny >= h) continue;
                size_t nb = static_cast<size_t>(ny) * static_cast<size_t>(w);
                bool open = false;
                for (int32_t k = a; k <= b; ++k) {
                    bool in = !done[nb + static_cast<size_t>(k)] && test(k, ny) == 1;
                    if (in && !open) stack.emplace_back(k, ny);
                    open = in;
                }
            }
        }
        g = RegionFromFlags(w, h, [&](int32_t y, uint8_t *flags) {
            std::copy(done.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) * static_cast<size_t>(w)),
                      done.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y + 1) * static_cast<size_t>(w)),
                      flags);
        });
    } catch (const std::bad_alloc &) {
        return ZZV_ERR_NO_MEMORY;
    }
    if (!g) return ZZV_ERR_NO_MEMORY;
    return vovero::ApplyRegion(bitmap, g, mode);
}
