/* Pixel-format helpers shared by the kernel stand-in's conversion and
   palette files (not exported): component positions of the colour orders,
   gray ramps, luminance and the nearest-palette-colour match. */
#ifndef RUDARI_CONVERT_INTERNAL_H
#define RUDARI_CONVERT_INTERNAL_H

#include <stdint.h>

#include "rudari.h"
#include "zuzivozod/bitmap.h"

namespace rudari {

/* Component slots (0 = first in memory) of blue, green and red for the
   colour orders of 24/32/48/64-bit pixels; false for any other order. */
bool ColourSlots(int32_t order, int32_t slots[3]);

/* The gray ramp of 2^bits entries (bits 1, 2, 4 or 8; 8 for other values). */
const RGBQUAD *GrayRamp(int32_t bits);

/* (2 R + 5 G + B + 4) >> 3, on 8-bit or 16-bit components alike. */
inline uint32_t Luminance(uint32_t r, uint32_t g, uint32_t b) { return (2 * r + 5 * g + b + 4) >> 3; }

/* Index of the palette entry nearest to (r, g, b) in squared RGB distance;
   ties go to the lowest index, so an exact colour maps to its first entry. */
uint8_t NearestEntry(const RGBQUAD *palette, int32_t count, uint32_t r, uint32_t g, uint32_t b);

/* NearestEntry with a direct-mapped cache of recent colours; exact (a miss
   falls back to the full search). */
class PaletteCache {
public:
    void reset(const RGBQUAD *palette, int32_t count);
    uint8_t match(uint32_t r, uint32_t g, uint32_t b) {
        const uint32_t key = (r << 16) | (g << 8) | b;
        const uint32_t slot = (key * 2654435761u) >> (32 - kSlotBits);
        if (tags_[slot] == key) return index_[slot];
        const uint8_t i = NearestEntry(palette_, count_, r, g, b);
        tags_[slot] = key;
        index_[slot] = i;
        return i;
    }

private:
    static constexpr uint32_t kSlotBits = 10;
    const RGBQUAD *palette_ = nullptr;
    int32_t count_ = 0;
    uint32_t tags_[1u << kSlotBits];
    uint8_t index_[1u << kSlotBits];
};

}  // namespace rudari

#endif
