/* Row format conversion of the kernel stand-in: KrnConvertBuffer between the
   stored layouts and the frame's working formats, the row-size, bit-range and
   bit-count helpers and the colour-order shuffle.

   A conversion reads each side's (bits, order, palette) as one of these
   layouts:
   - index:      1/2/4/8-bit palette indexes, most significant bits first;
                 a null palette (or order 2) reads as a gray ramp. 8 bits with
                 a null palette or order 2, and the code 0, are 8-bit gray.
   - gray 12:    stored: two samples in three bytes; working (the target of
                 a read mode, the source of a write mode): one 16-bit word
                 per sample.
   - gray 16:    16 bits with order 2, little-endian words.
   - 5-5-5:      16 bits with order 0 or 1.
   - colour 8:   24/32 bits, orders 0, 1 and 5 (rudari.h).
   - colour 16:  48/64 bits, orders 0, 1 and 5.
   Samples pass between sides at the precision of the source (8 bits for
   index, 8-bit gray, 5-5-5 and colour 8; 16 bits for gray 12/16 and colour
   16): 8 -> 16 bits is v * 257 for colour and v << 8 for gray (so that the
   16-bit value of an 8-bit gray v covers 256 v ... 256 v + 255 and truncating
   arithmetic on the widened value narrows to the 8-bit result), 16 -> 8 bits
   is v >> 8. A gray 12/16 field
   of n significant bits reads as the field placed at the top of a 16-bit
   value (so a full 12-bit sample reads as v << 4) and writes back as the top
   n bits of that value; the stored bits outside the field are written 0.
   Colour to gray is the luminance at the source's precision (a 24-bit row
   to 16-bit gray is the 8-bit luminance shifted up by 8); gray to colour
   replicates. Palettes hold 2^bits entries; colour (and gray, as its gray
   colour) goes to the nearest entry, ties to the lowest index. A stored
   12/16-bit gray source given a palette reads it as its lookup table: 2^n
   colour entries for the n significant bits, indexed by the field's value.
   The fourth component of 32/64-bit pixels is kept between pixels of the
   same component width and written 0 otherwise (it has no working
   counterpart); bit 15 of 5-5-5 pixels is written 0. Rows of more than 2^32
   bits are refused (-13). */
#include <string.h>

#include "convert_internal.h"
#include "rudari_internal.h"

namespace {

constexpr int32_t kChunk = 256;

/* Pixel, byte and bit positions: rows of more than 2^32 bits are refused up
   front, so 32-bit positions never wrap. */
using Pos = uint32_t;

enum class Kind { Index, Gray8, Gray12Packed, Gray12Words, Gray16, Colour555, Colour8, Colour16 };

struct Format {
    Kind kind = Kind::Gray8;
    int32_t bits = 8;                 /* bits per pixel in the buffer */
    const RGBQUAD *palette = nullptr; /* index: 2^bits entries */
    int32_t slot[3] = {0, 1, 2};      /* colour: slots of blue, green, red; 5-5-5: bit shifts */
    int32_t stride = 3;               /* colour: components per pixel (3 or 4) */
    int32_t fieldCount = 16;          /* gray 12/16: significant bits ... */
    int32_t fieldShift = 0;           /* ... and the lowest of them */
    const RGBQUAD *lut = nullptr;     /* gray 12/16 source: colour of each field value */
};

bool IsGrayKind(Kind k) {
    return k == Kind::Gray8 || k == Kind::Gray12Packed || k == Kind::Gray12Words || k == Kind::Gray16;
}

bool SixteenBitPrecision(const Format &f) {
    if (f.lut) return false;
    return f.kind == Kind::Gray12Packed || f.kind == Kind::Gray12Words || f.kind == Kind::Gray16 ||
           f.kind == Kind::Colour16;
}

/* working: this side is a working row (matters for 12 bits only); ranged:
   the significant range low ... high applies (stored gray 12/16). */
int32_t ParseFormat(int32_t bits, int32_t order, const RGBQUAD *palette, bool working, bool ranged, int32_t low,
                    int32_t high, Format *f) {
    f->bits = bits;
    switch (bits) {
    case 0:
        f->kind = Kind::Gray8;
        f->bits = 8;
        return 1;
    case 1:
    case 2:
    case 4:
    case 8:
        if (bits == 8 && (!palette || order == ZZV_ORDER_GRAY)) {
            f->kind = Kind::Gray8;
            return 1;
        }
        f->kind = Kind::Index;
        f->palette = (palette && order != ZZV_ORDER_GRAY) ? palette : rudari::GrayRamp(bits);
        return 1;
    case 12:
    case 16: {
        if (bits == 16 && order != ZZV_ORDER_GRAY) {
            if (order != ZZV_ORDER_RGB && order != ZZV_ORDER_BGR) return ZZV_ERR_PARAMETER;
            f->kind = Kind::Colour555;
            const int32_t hi = 10, lo = 0;
            f->slot[0] = order == ZZV_ORDER_BGR ? lo : hi;
            f->slot[1] = 5;
            f->slot[2] = order == ZZV_ORDER_BGR ? hi : lo;
            return 1;
        }
        if (bits == 12 && working) {
            f->kind = Kind::Gray12Words;
            f->bits = 16;
            f->fieldCount = 12;
            return 1;
        }
        f->kind = bits == 12 ? Kind::Gray12Packed : Kind::Gray16;
        f->fieldCount = bits;
        f->fieldShift = 0;
        if (ranged) {
            int32_t count = 0;
            uint32_t mask = 0, shift = 0;
            const int32_t r = KrnGetBitRange(bits, bits, low, high, &count, &mask, &shift);
            if (r != 1) return r;
            f->fieldCount = count;
            f->fieldShift = (int32_t)shift;
        }
        /* A stored gray source may come with its lookup table (2^n colour
           entries for the n significant bits) as its palette, for fields of
           any width. The caller bounds its length; a kernel block known to
           hold fewer than 2^n entries is ignored rather than read past. */
        if (!working && palette) {
            uint32_t bytes = 0;
            const uint64_t needed = (uint64_t)sizeof(RGBQUAD) << f->fieldCount;
            if (!rudari::LiveBlockBytes(palette, &bytes) || bytes >= needed) f->lut = palette;
        }
        return 1;
    }
    case 24:
    case 32:
    case 48:
    case 64:
        if (!rudari::ColourSlots(order, f->slot)) return ZZV_ERR_PARAMETER;
        f->kind = bits <= 32 ? Kind::Colour8 : Kind::Colour16;
        f->stride = (bits == 32 || bits == 64) ? 4 : 3;
        return 1;
    default: return ZZV_ERR_PARAMETER;
    }
}

bool SameFormat(const Format &a, const Format &b) {
    if (a.kind != b.kind || a.bits != b.bits || a.lut || b.lut) return false;
    switch (a.kind) {
    case Kind::Index: return a.palette == b.palette || memcmp(a.palette, b.palette, sizeof(RGBQUAD) << a.bits) == 0;
    case Kind::Gray12Packed:
    case Kind::Gray16: return a.fieldCount == b.fieldCount && a.fieldShift == b.fieldShift;
    case Kind::Colour555:
    case Kind::Colour8:
    case Kind::Colour16: return a.slot[0] == b.slot[0] && a.slot[1] == b.slot[1] && a.slot[2] == b.slot[2];
    default: return true;
    }
}

/* ---- Packed samples ---- */

inline uint32_t GetIndex(const uint8_t *p, int32_t bits, Pos x) {
    const Pos bit = x * (Pos)bits;
    const int32_t shift = 8 - bits - (int32_t)(bit & 7);
    return (uint32_t)(p[bit >> 3] >> shift) & ((1u << bits) - 1);
}

inline void SetIndex(uint8_t *p, int32_t bits, Pos x, uint32_t v) {
    const Pos bit = x * (Pos)bits;
    const int32_t shift = 8 - bits - (int32_t)(bit & 7);
    const uint32_t mask = ((1u << bits) - 1) << shift;
    uint8_t &byte = p[bit >> 3];
    byte = (uint8_t)((byte & ~mask) | ((v << shift) & mask));
}

/* 12-bit samples: sample x is bits 12x ... 12x + 11 of the little-endian
   bit stream (the documented pairs in three bytes). */
inline uint32_t Get12(const uint8_t *p, Pos x) {
    const uint8_t *q = p + x + (x >> 1);
    const uint32_t w = q[0] | (uint32_t)q[1] << 8;
    return (x & 1) ? (w >> 4) : (w & 0xFFF);
}

inline void Set12(uint8_t *p, Pos x, uint32_t v) {
    uint8_t *q = p + x + (x >> 1);
    if (x & 1) {
        q[0] = (uint8_t)((q[0] & 0x0F) | ((v << 4) & 0xF0));
        q[1] = (uint8_t)(v >> 4);
    } else {
        q[0] = (uint8_t)v;
        q[1] = (uint8_t)((q[1] & 0xF0) | ((v >> 8) & 0x0F));
    }
}

inline uint32_t Get16(const uint8_t *p, Pos i) { return p[2 * i] | (uint32_t)p[2 * i + 1] << 8; }
inline void Set16(uint8_t *p, Pos i, uint32_t v) {
    p[2 * i] = (uint8_t)v;
    p[2 * i + 1] = (uint8_t)(v >> 8);
}

inline uint32_t Expand5(uint32_t v) { return (v << 3) | (v >> 2); }

/* ---- Decoders: n pixels from pixel a into gray or blue/green/red values at
   the source's precision ---- */

void DecodeGray(const Format &f, const uint8_t *p, Pos a, int32_t n, uint16_t *out) {
    switch (f.kind) {
    case Kind::Index:
        for (int32_t i = 0; i < n; ++i) {
            const RGBQUAD &e = f.palette[GetIndex(p, f.bits, a + i)];
            out[i] = (uint16_t)rudari::Luminance(e.rgbRed, e.rgbGreen, e.rgbBlue);
        }
        break;
    case Kind::Gray8:
        for (int32_t i = 0; i < n; ++i) out[i] = p[a + i];
        break;
    case Kind::Gray12Packed: {
        const uint32_t mask = (1u << f.fieldCount) - 1;
        const int32_t up = 16 - f.fieldCount;
        if (f.lut) {
            for (int32_t i = 0; i < n; ++i) {
                const RGBQUAD &e = f.lut[(Get12(p, a + i) >> f.fieldShift) & mask];
                out[i] = (uint16_t)rudari::Luminance(e.rgbRed, e.rgbGreen, e.rgbBlue);
            }
            break;
        }
        for (int32_t i = 0; i < n; ++i) out[i] = (uint16_t)(((Get12(p, a + i) >> f.fieldShift) & mask) << up);
        break;
    }
    case Kind::Gray12Words:
        for (int32_t i = 0; i < n; ++i) out[i] = (uint16_t)((Get16(p, a + i) & 0xFFF) << 4);
        break;
    case Kind::Gray16: {
        const uint32_t mask = (1u << f.fieldCount) - 1;
        const int32_t up = 16 - f.fieldCount;
        if (f.lut) {
            for (int32_t i = 0; i < n; ++i) {
                const RGBQUAD &e = f.lut[(Get16(p, a + i) >> f.fieldShift) & mask];
                out[i] = (uint16_t)rudari::Luminance(e.rgbRed, e.rgbGreen, e.rgbBlue);
            }
            break;
        }
        for (int32_t i = 0; i < n; ++i) out[i] = (uint16_t)(((Get16(p, a + i) >> f.fieldShift) & mask) << up);
        break;
    }
    case Kind::Colour555:
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = Get16(p, a + i);
            out[i] = (uint16_t)rudari::Luminance(Expand5((v >> f.slot[2]) & 31), Expand5((v >> 5) & 31),
                                                 Expand5((v >> f.slot[0]) & 31));
        }
        break;
    case Kind::Colour8:
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t *q = p + (a + i) * f.stride;
            out[i] = (uint16_t)rudari::Luminance(q[f.slot[2]], q[f.slot[1]], q[f.slot[0]]);
        }
        break;
    case Kind::Colour16:
        for (int32_t i = 0; i < n; ++i) {
            const Pos q = (a + i) * (Pos)f.stride;
            out[i] =
                (uint16_t)rudari::Luminance(Get16(p, q + f.slot[2]), Get16(p, q + f.slot[1]), Get16(p, q + f.slot[0]));
        }
        break;
    }
}

void DecodeColour(const Format &f, const uint8_t *p, Pos a, int32_t n, uint16_t *b, uint16_t *g, uint16_t *r) {
    switch (f.kind) {
    case Kind::Index:
        for (int32_t i = 0; i < n; ++i) {
            const RGBQUAD &e = f.palette[GetIndex(p, f.bits, a + i)];
            b[i] = e.rgbBlue;
            g[i] = e.rgbGreen;
            r[i] = e.rgbRed;
        }
        break;
    case Kind::Gray12Packed:
    case Kind::Gray16:
        if (f.lut) {
            const uint32_t mask = (1u << f.fieldCount) - 1;
            for (int32_t i = 0; i < n; ++i) {
                const uint32_t v = f.kind == Kind::Gray16 ? Get16(p, a + i) : Get12(p, a + i);
                const RGBQUAD &e = f.lut[(v >> f.fieldShift) & mask];
                b[i] = e.rgbBlue;
                g[i] = e.rgbGreen;
                r[i] = e.rgbRed;
            }
            break;
        }
        DecodeGray(f, p, a, n, g);
        for (int32_t i = 0; i < n; ++i) b[i] = r[i] = g[i];
        break;
    case Kind::Gray8:
    case Kind::Gray12Words:
        DecodeGray(f, p, a, n, g);
        for (int32_t i = 0; i < n; ++i) b[i] = r[i] = g[i];
        break;
    case Kind::Colour555:
        for (int32_t i = 0; i < n; ++i) {
            const uint32_t v = Get16(p, a + i);
            b[i] = (uint16_t)Expand5((v >> f.slot[0]) & 31);
            g[i] = (uint16_t)Expand5((v >> 5) & 31);
            r[i] = (uint16_t)Expand5((v >> f.slot[2]) & 31);
        }
        break;
    case Kind::Colour8:
        for (int32_t i = 0; i < n; ++i) {
            const uint8_t *q = p + (a + i) * f.stride;
            b[i] = q[f.slot[0]];
            g[i] = q[f.slot[1]];
            r[i] = q[f.slot[2]];
        }
        break;
    case Kind::Colour16:
        for (int32_t i = 0; i < n; ++i) {
            const Pos q = (a + i) * (Pos)f.stride;
            b[i] = (uint16_t)Get16(p, q + f.slot[0]);
            g[i] = (uint16_t)Get16(p, q + f.slot[1]);
            r[i] = (uint16_t)Get16(p, q + f.slot[2]);
        }
        break;
    }
}

/* ---- Encoders: n values at precision `wide` (16 bits) or not (8 bits) ---- */

inline uint32_t To8(uint32_t v, bool wide) { return wide ? v >> 8 : v; }
inline uint32_t To16(uint32_t v, bool wide) { return wide ? v : v * 257; }
inline uint32_t GrayTo16(uint32_t v, bool wide) { return wide ? v : v << 8; }

void EncodeGray(const Format &f, uint8_t *p, Pos a, int32_t n, const uint16_t *in, bool wide) {
    switch (f.kind) {
    case Kind::Gray8:
        for (int32_t i = 0; i < n; ++i) p[a + i] = (uint8_t)To8(in[i], wide);
        break;
    case Kind::Gray12Packed: {
        const int32_t down = 16 - f.fieldCount;
        for (int32_t i = 0; i < n; ++i) Set12(p, a + i, (GrayTo16(in[i], wide) >> down) << f.fieldShift);
        break;
    }
    case Kind::Gray12Words:
        for (int32_t i = 0; i < n; ++i) Set16(p, a + i, GrayTo16(in[i], wide) >> 4);
        break;
    case Kind::Gray16: {
        const int32_t down = 16 - f.fieldCount;
        for (int32_t i = 0; i < n; ++i) Set16(p, a + i, (GrayTo16(in[i], wide) >> down) << f.fieldShift);
        break;
    }
    default: break;
    }
}

void EncodeColour(const Format &f, uint8_t *p, Pos a, int32_t n, const uint16_t *b, const uint16_t *g,
                  const uint16_t *r, bool wide, rudari::PaletteCache *cache) {
    switch (f.kind) {
    case Kind::Index:
        for (int32_t i = 0; i < n; ++i)
            SetIndex(p, f.bits, a + i, cache->match(To8(r[i], wide), To8(g[i], wide), To8(b[i], wide)));
        break;
    case Kind::Colour555:
        for (int32_t i = 0; i < n; ++i)
            Set16(p, a + i,
                  (To8(b[i], wide) >> 3) << f.slot[0] | (To8(g[i], wide) >> 3) << 5 |
                      (To8(r[i], wide) >> 3) << f.slot[2]);
        break;
    case Kind::Colour8:
        for (int32_t i = 0; i < n; ++i) {
            uint8_t *q = p + (a + i) * f.stride;
            const uint8_t vb = (uint8_t)To8(b[i], wide), vg = (uint8_t)To8(g[i], wide), vr = (uint8_t)To8(r[i], wide);
            q[f.slot[0]] = vb;
            q[f.slot[1]] = vg;
            q[f.slot[2]] = vr;
            if (f.stride == 4) q[3] = 0;
        }
        break;
    case Kind::Colour16:
        for (int32_t i = 0; i < n; ++i) {
            const Pos q = (a + i) * (Pos)f.stride;
            const uint32_t vb = To16(b[i], wide), vg = To16(g[i], wide), vr = To16(r[i], wide);
            Set16(p, q + f.slot[0], vb);
            Set16(p, q + f.slot[1], vg);
            Set16(p, q + f.slot[2], vr);
            if (f.stride == 4) Set16(p, q + 3, 0);
        }
        break;
    default: break;
    }
}

/* ---- Fast paths of the frame's per-row conversions ---- */

/* Colour to colour at the same component width (T: one component): a
   shuffle per pixel; a fourth component is kept between 32/64-bit pixels
   and written 0 when a 24/48-bit pixel widens. */
struct Word {
    uint8_t b[2];
};

/* Target slot j takes source slot S_j; strides FS and TS (3 or 4). Constant
   slots keep the loop in registers on i386. */
template <class T, int FS, int TS, int S0, int S1, int S2>
void Shuffle(T *p, Pos n) {
    if (TS > FS) {
        const T zero{};
        for (Pos i = n; i-- > 0;) {
            const T *s = p + i * FS;
            const T c0 = s[S0], c1 = s[S1], c2 = s[S2];
            T *q = p + i * TS;
            q[0] = c0;
            q[1] = c1;
            q[2] = c2;
            q[TS - 1] = zero;
        }
    } else {
        for (Pos i = 0; i < n; ++i) {
            const T *s = p + i * FS;
            const T c0 = s[S0], c1 = s[S1], c2 = s[S2];
            T *q = p + i * TS;
            q[0] = c0;
            q[1] = c1;
            q[2] = c2;
        }
    }
}

template <class T, int FS, int TS>
void ShuffleStrides(T *p, Pos n, int32_t perm) {
    switch (perm) {
    case 0012: return Shuffle<T, FS, TS, 0, 1, 2>(p, n);
    case 0021: return Shuffle<T, FS, TS, 0, 2, 1>(p, n);
    case 0102: return Shuffle<T, FS, TS, 1, 0, 2>(p, n);
    case 0120: return Shuffle<T, FS, TS, 1, 2, 0>(p, n);
    case 0201: return Shuffle<T, FS, TS, 2, 0, 1>(p, n);
    default: return Shuffle<T, FS, TS, 2, 1, 0>(p, n);
    }
}

template <class T>
void ShuffleColour(const Format &from, const Format &to, T *p, Pos n) {
    /* Source slot of each target slot, as three octal digits. */
    int32_t source[3] = {0, 0, 0};
    for (int32_t c = 0; c < 3; ++c) source[to.slot[c]] = from.slot[c];
    const int32_t perm = source[0] * 64 + source[1] * 8 + source[2];
    if (from.stride == 3 && to.stride == 3) return ShuffleStrides<T, 3, 3>(p, n, perm);
    if (from.stride == 3) return ShuffleStrides<T, 3, 4>(p, n, perm);
    if (to.stride == 3) return ShuffleStrides<T, 4, 3>(p, n, perm);
    return ShuffleStrides<T, 4, 4>(p, n, perm);
}

/* Stored gray 16 field <-> working 16-bit words. */
void Gray16Field(uint8_t *p, Pos n, int32_t count, int32_t shift, bool toWorking) {
    const uint32_t mask = (1u << count) - 1;
    const int32_t up = 16 - count;
    if (toWorking) {
        for (Pos i = 0; i < n; ++i) Set16(p, i, ((Get16(p, i) >> shift) & mask) << up);
    } else {
        for (Pos i = 0; i < n; ++i) Set16(p, i, (Get16(p, i) >> up) << shift);
    }
}

bool FastPath(const Format &from, const Format &to, uint8_t *p, Pos n) {
    if (from.lut) return false;
    if (from.kind == Kind::Colour8 && to.kind == Kind::Colour8) {
        ShuffleColour(from, to, p, n);
        return true;
    }
    if (from.kind == Kind::Gray8 && to.kind == Kind::Gray16 && to.fieldCount == 16) {
        /* Chunks from the end: each chunk is read whole before its words
           are written, and the words only cover bytes of chunks already
           done. The loops over plain arrays vectorise. */
        uint16_t w[kChunk];
        for (Pos k = n; k > 0;) {
            const Pos c = k >= (Pos)kChunk ? (Pos)kChunk : k;
            k -= c;
            for (Pos i = 0; i < c; ++i) w[i] = (uint16_t)(p[k + i] << 8);
            memcpy(p + 2 * k, w, 2 * c);
        }
        return true;
    }
    if (from.kind == Kind::Gray16 && from.fieldCount == 16 && to.kind == Kind::Gray8) {
        uint16_t w[kChunk];
        uint8_t o[kChunk];
        for (Pos k = 0; k < n;) {
            const Pos c = n - k >= (Pos)kChunk ? (Pos)kChunk : n - k;
            memcpy(w, p + 2 * k, 2 * c);
            for (Pos i = 0; i < c; ++i) o[i] = (uint8_t)(w[i] >> 8);
            memcpy(p + k, o, c);
            k += c;
        }
        return true;
    }
    if (from.kind == Kind::Colour16 && to.kind == Kind::Colour16) {
        ShuffleColour(from, to, reinterpret_cast<Word *>(p), n);
        return true;
    }
    if (from.kind == Kind::Colour8 && to.kind == Kind::Colour16) {
        /* Reorder as bytes, then widen every component backwards. */
        Format bytes = to;
        bytes.kind = Kind::Colour8;
        ShuffleColour(from, bytes, p, n);
        const Pos ts = (Pos)to.stride;
        for (Pos k = n * ts; k-- > 0;) Set16(p, k, p[k] * 257u);
        if (ts == 4)
            for (Pos i = 0; i < n; ++i) Set16(p, 4 * i + 3, 0);
        return true;
    }
    if (from.kind == Kind::Colour16 && to.kind == Kind::Colour8) {
        /* Narrow every component forwards, then reorder as bytes. */
        const Pos fs = (Pos)from.stride;
        for (Pos k = 0; k < n * fs; ++k) p[k] = (uint8_t)(Get16(p, k) >> 8);
        Format bytes = from;
        bytes.kind = Kind::Colour8;
        ShuffleColour(bytes, to, p, n);
        if (fs == 4 && to.stride == 4)
            for (Pos i = 0; i < n; ++i) p[4 * i + 3] = 0;
        return true;
    }
    if (from.kind == Kind::Gray16 && to.kind == Kind::Gray16) {
        /* One side is the full 16-bit range (stored <-> working). */
        if (to.fieldCount == 16 && to.fieldShift == 0) {
            Gray16Field(p, n, from.fieldCount, from.fieldShift, true);
            return true;
        }
        if (from.fieldCount == 16 && from.fieldShift == 0) {
            Gray16Field(p, n, to.fieldCount, to.fieldShift, false);
            return true;
        }
    }
    if (from.kind == Kind::Index && from.bits == 8 && to.kind == Kind::Colour8 && to.stride == 3) {
        /* 8-bit palette rows widen backwards through a 256-entry table. */
        uint8_t lut[256][3];
        for (int32_t i = 0; i < 256; ++i) {
            lut[i][to.slot[0]] = from.palette[i].rgbBlue;
            lut[i][to.slot[1]] = from.palette[i].rgbGreen;
            lut[i][to.slot[2]] = from.palette[i].rgbRed;
        }
        for (Pos i = n; i-- > 0;) memcpy(p + 3 * i, lut[p[i]], 3);
        return true;
    }
    if (from.kind == Kind::Index && from.bits < 8 && to.kind == Kind::Colour8 && to.stride == 3) {
        uint8_t lut[16][3];
        for (int32_t i = 0; i < (1 << from.bits); ++i) {
            lut[i][to.slot[0]] = from.palette[i].rgbBlue;
            lut[i][to.slot[1]] = from.palette[i].rgbGreen;
            lut[i][to.slot[2]] = from.palette[i].rgbRed;
        }
        for (Pos i = n; i-- > 0;) memcpy(p + 3 * i, lut[GetIndex(p, from.bits, i)], 3);
        return true;
    }
    if (from.kind == Kind::Gray8 && to.kind == Kind::Colour8) {
        const Pos ts = (Pos)to.stride;
        for (Pos i = n; i-- > 0;) {
            const uint8_t v = p[i];
            uint8_t *q = p + i * ts;
            q[0] = q[1] = q[2] = v;
            if (ts == 4) q[3] = 0;
        }
        return true;
    }
    if (from.kind == Kind::Colour8 && to.kind == Kind::Gray8) {
        const Pos fs = (Pos)from.stride;
        const Pos sb = (Pos)from.slot[0], sg = (Pos)from.slot[1], sr = (Pos)from.slot[2];
        for (Pos i = 0; i < n; ++i) {
            const uint8_t *q = p + i * fs;
            p[i] = (uint8_t)rudari::Luminance(q[sr], q[sg], q[sb]);
        }
        return true;
    }
    if (from.fieldCount == 16 - 4 * (from.kind == Kind::Gray12Words) &&
        (from.kind == Kind::Gray16 || from.kind == Kind::Gray12Words) && to.kind == Kind::Gray12Packed &&
        to.fieldCount == 12) {
        /* Working words to stored 12-bit pairs, forwards. */
        const int32_t down = from.kind == Kind::Gray16 ? 4 : 0;
        const Pos pairs = n >> 1;
        for (Pos k = 0; k < pairs; ++k) {
            const uint32_t s0 = (Get16(p, 2 * k) >> down) & 0xFFF, s1 = (Get16(p, 2 * k + 1) >> down) & 0xFFF;
            uint8_t *q = p + 3 * k;
            q[0] = (uint8_t)s0;
            q[1] = (uint8_t)((s0 >> 8) | (s1 << 4));
            q[2] = (uint8_t)(s1 >> 4);
        }
        if (n & 1) {
            const uint32_t s0 = (Get16(p, n - 1) >> down) & 0xFFF;
            p[3 * pairs] = (uint8_t)s0;
            p[3 * pairs + 1] = (uint8_t)(s0 >> 8);
        }
        return true;
    }
    if (from.kind == Kind::Gray12Packed && from.fieldCount == 12 &&
        (to.kind == Kind::Gray12Words || (to.kind == Kind::Gray16 && to.fieldCount == 16))) {
        const int32_t up = to.kind == Kind::Gray16 ? 4 : 0;
        const Pos pairs = n >> 1;
        if (n & 1) Set16(p, n - 1, Get12(p, n - 1) << up);
        for (Pos k = pairs; k-- > 0;) {
            const uint8_t *q = p + 3 * k;
            const uint32_t s0 = q[0] | (uint32_t)(q[1] & 0x0F) << 8, s1 = (uint32_t)(q[1] >> 4) | (uint32_t)q[2] << 4;
            Set16(p, 2 * k, s0 << up);
            Set16(p, 2 * k + 1, s1 << up);
        }
        return true;
    }
    return false;
}

}  // namespace

/* Modes: 0 converts between two stored layouts (full significant range);
   5 and 7 read a stored row into a working row and 10 and 11 write a working
   row into a stored one, the range low ... high applying to the stored side
   when it is 12/16-bit gray. The target format decides the width, so 5 and 7
   (10 and 11) differ only in what the frame asks for: 8-bit (5, 10) or
   16-bit (7, 11) working samples. */
ZZV_API(int32_t)
KrnConvertBuffer(void *buffer, int32_t pixels, int32_t fromBits, int32_t toBits, int32_t fromOrder, int32_t toOrder,
                 const RGBQUAD *fromPalette, const RGBQUAD *toPalette, int32_t mode, int32_t lowBit, int32_t highBit) {
    if (pixels < 0) return ZZV_ERR_PARAMETER;
    const bool reading = mode == 5 || mode == 7;
    const bool writing = mode == 10 || mode == 11;
    if (!reading && !writing && mode != 0) return ZZV_ERR_PARAMETER;

    Format from, to;
    int32_t r = ParseFormat(fromBits, fromOrder, fromPalette, writing, reading, lowBit, highBit, &from);
    if (r != 1) return r;
    r = ParseFormat(toBits, toOrder, toPalette, reading, writing, lowBit, highBit, &to);
    if (r != 1) return r;
    to.lut = nullptr; /* lookup tables only colour a source */
    if (pixels == 0 || SameFormat(from, to)) return 1;
    const uint64_t widest = (uint64_t)(from.bits > to.bits ? from.bits : to.bits);
    if ((uint64_t)pixels * widest > 0xFFFFFFFFu) return ZZV_ERR_PARAMETER;
    if (!buffer) return ZZV_ERR_NULL_POINTER;

    uint8_t *p = static_cast<uint8_t *>(buffer);
    if (FastPath(from, to, p, pixels)) return 1;

    /* Chunks run backwards when pixels widen, so that no output overwrites
       input not yet read; packed writes keep the other bits of their byte. */
    const bool widening = to.bits > from.bits;
    const bool toGray = IsGrayKind(to.kind);
    const bool wide = SixteenBitPrecision(from);
    rudari::PaletteCache cache;
    if (to.kind == Kind::Index) cache.reset(to.palette, 1 << to.bits);
    uint16_t c0[kChunk], c1[kChunk], c2[kChunk];
    const Pos total = (Pos)pixels;
    for (Pos done = 0; done < total;) {
        const int32_t n = (int32_t)(total - done < (Pos)kChunk ? total - done : (Pos)kChunk);
        const Pos a = widening ? total - done - n : done;
        if (toGray) {
            DecodeGray(from, p, a, n, c1);
            EncodeGray(to, p, a, n, c1, wide);
        } else {
            DecodeColour(from, p, a, n, c0, c1, c2);
            EncodeColour(to, p, a, n, c0, c1, c2, wide, &cache);
        }
        done += n;
    }
    /* Packed targets: the bits after the last pixel of the row are 0. */
    const Pos tail = (total * (Pos)to.bits) & 7;
    if (tail && (to.kind == Kind::Index || to.kind == Kind::Gray12Packed)) {
        uint8_t &last = p[(total * (Pos)to.bits) >> 3];
        last &= to.kind == Kind::Index ? (uint8_t)(0xFF << (8 - tail)) : (uint8_t)((1u << tail) - 1);
    }
    return 1;
}

/* 12 counts as 16 bits per pixel: the stored packed row (12) and the working
   row of words (16) must both fit. 0 when a width or depth is negative or
   the size does not fit 31 bits. */
ZZV_API(uint32_t) KrnCalcRowBufferSize(int32_t width1, int32_t bits1, int32_t width2, int32_t bits2) {
    if (width1 < 0 || width2 < 0 || bits1 < 0 || bits2 < 0 || bits1 > 64 || bits2 > 64) return 0;
    auto bytes = [](int32_t width, int32_t bits) -> uint64_t {
        const uint64_t b = bits == 0 ? 8 : bits == 12 ? 16 : (uint64_t)bits;
        return ((uint64_t)width * b + 7) / 8;
    };
    const uint64_t a = bytes(width1, bits1), b = bytes(width2, bits2);
    const uint64_t m = a > b ? a : b;
    return m > 0x7FFFFFFFu ? 0 : (uint32_t)m;
}

ZZV_API(int32_t)
KrnGetBitRange(int32_t bits, int32_t targetBits, int32_t lowBit, int32_t highBit, int32_t *count, uint32_t *mask,
               uint32_t *shift) {
    if (bits < 1 || bits > 32 || targetBits < 1) return ZZV_ERR_PARAMETER;
    if (highBit == -1) highBit = bits - 1;
    if (lowBit < 0 || highBit < lowBit || highBit >= bits) return ZZV_ERR_PARAMETER;
    int32_t n = highBit - lowBit + 1;
    if (n > targetBits) n = targetBits;
    if (count) *count = n;
    if (mask) *mask = n >= 32 ? 0xFFFFFFFFu : (1u << n) - 1;
    if (shift) *shift = (uint32_t)(highBit - n + 1);
    return 1;
}

namespace {
struct BitCountTable {
    uint8_t v[256];
    constexpr BitCountTable() : v() {
        for (int i = 0; i < 256; ++i)
            v[i] = (uint8_t)((i & 1) + ((i >> 1) & 1) + ((i >> 2) & 1) + ((i >> 3) & 1) + ((i >> 4) & 1) +
                             ((i >> 5) & 1) + ((i >> 6) & 1) + ((i >> 7) & 1));
    }
};
constexpr BitCountTable kBitCounts;
}  // namespace

ZZV_API(const uint8_t *) KrnGetBitCountTable(void) { return kBitCounts.v; }

/* Same depth on both sides (24/32 or 48/64 bits); the fourth component is
   kept. */
ZZV_API(int32_t)
KrnConvertRunOrder(void *pixels, int32_t count, int32_t fromBits, int32_t toBits, int32_t fromOrder, int32_t toOrder,
                   int32_t reserved1, int32_t reserved2) {
    (void)reserved1;
    (void)reserved2;
    if (fromBits != toBits || (fromBits != 24 && fromBits != 32 && fromBits != 48 && fromBits != 64))
        return ZZV_ERR_PARAMETER;
    int32_t fs[3], ts[3];
    if (count < 0 || !rudari::ColourSlots(fromOrder, fs) || !rudari::ColourSlots(toOrder, ts)) return ZZV_ERR_PARAMETER;
    if (count == 0 || fromOrder == toOrder) return 1;
    if (!pixels) return ZZV_ERR_NULL_POINTER;
    const int32_t stride = (fromBits == 32 || fromBits == 64) ? 4 : 3;
    uint8_t *p = static_cast<uint8_t *>(pixels);
    const int32_t unit = fromBits <= 32 ? 1 : 2;
    for (int32_t i = 0; i < count; ++i) {
        uint8_t *q = p + i * stride * unit;
        uint8_t c[3][2];
        for (int32_t k = 0; k < 3; ++k) memcpy(c[k], q + fs[k] * unit, unit);
        for (int32_t k = 0; k < 3; ++k) memcpy(q + ts[k] * unit, c[k], unit);
    }
    return 1;
}

namespace rudari {

bool ColourSlots(int32_t order, int32_t slots[3]) {
    switch (order) {
    case ZZV_ORDER_BGR: slots[0] = 0, slots[1] = 1, slots[2] = 2; return true;
    case ZZV_ORDER_RGB: slots[0] = 2, slots[1] = 1, slots[2] = 0; return true;
    case ZZV_ORDER_5: /* green, blue, red */ slots[0] = 1, slots[1] = 0, slots[2] = 2; return true;
    default: return false;
    }
}

namespace {
template <int Bits>
struct Ramp {
    RGBQUAD e[1 << Bits];
    constexpr Ramp() : e() {
        for (int i = 0; i < (1 << Bits); ++i) {
            const uint8_t v = (uint8_t)(i * 255 / ((1 << Bits) - 1));
            e[i] = RGBQUAD{v, v, v, 0};
        }
    }
};
constexpr Ramp<1> kRamp1;
constexpr Ramp<2> kRamp2;
constexpr Ramp<4> kRamp4;
constexpr Ramp<8> kRamp8;
}  // namespace

const RGBQUAD *GrayRamp(int32_t bits) {
    switch (bits) {
    case 1: return kRamp1.e;
    case 2: return kRamp2.e;
    case 4: return kRamp4.e;
    default: return kRamp8.e;
    }
}

uint8_t NearestEntry(const RGBQUAD *palette, int32_t count, uint32_t r, uint32_t g, uint32_t b) {
    int32_t best = 0;
    uint32_t bestDistance = 0xFFFFFFFFu;
    for (int32_t i = 0; i < count; ++i) {
        const int32_t dr = (int32_t)palette[i].rgbRed - (int32_t)r;
        const int32_t dg = (int32_t)palette[i].rgbGreen - (int32_t)g;
        const int32_t db = (int32_t)palette[i].rgbBlue - (int32_t)b;
        const uint32_t d = (uint32_t)(dr * dr + dg * dg + db * db);
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0) break;
        }
    }
    return (uint8_t)best;
}

void PaletteCache::reset(const RGBQUAD *palette, int32_t count) {
    palette_ = palette;
    count_ = count;
    memset(tags_, 0xFF, sizeof tags_); /* no 24-bit colour has the top byte set */
}

}  // namespace rudari
