/* Row format conversion of the kernel: round trips of every stored layout
   through the working formats the frame reaches from it, known values, the
   row-size, bit-range and bit-count helpers and the colour-order shuffle.
   Stored rows are built by a plain reference of the layouts in rudari.h. */
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "rudari.h"

namespace {

uint32_t g_seed = 12345;
uint32_t Rand() {
    g_seed = g_seed * 1103515245u + 12345u;
    return g_seed >> 8;
}

/* A stored layout. */
struct Stored {
    const char *name;
    int32_t bits; /* 0: 8-bit gray as the frame names it */
    int32_t order;
    int32_t palette; /* 0 none, 1 random colours, 2 random distinct grays */
    int32_t low = 0, high = -1;
};

/* One pixel in plain form: index, gray field, or blue/green/red (5-bit for
   5-5-5). */
struct Px {
    uint32_t v[3] = {0, 0, 0};
};

bool IsGrayStored(const Stored &s) { return s.bits == 0 || s.order == 2; }
bool IsIndexStored(const Stored &s) { return s.bits <= 8 && s.bits != 0 && !(s.bits == 8 && s.order == 2); }
int32_t FieldBits(const Stored &s) {
    const int32_t bits = s.bits == 0 ? 8 : s.bits;
    const int32_t high = s.high < 0 ? bits - 1 : s.high;
    return high - s.low + 1;
}

/* Reference writer of the stored layouts. */
std::vector<uint8_t> Encode(const Stored &s, const std::vector<Px> &px) {
    const int32_t bits = s.bits == 0 ? 8 : s.bits;
    std::vector<uint8_t> row((px.size() * bits + 7) / 8, 0);
    for (size_t x = 0; x < px.size(); ++x) {
        const uint32_t *v = px[x].v;
        if (bits < 8) {
            const size_t bit = x * bits;
            row[bit / 8] |= (uint8_t)(v[0] << (8 - bits - bit % 8));
        } else if (bits == 8) {
            row[x] = (uint8_t)v[0];
        } else if (bits == 12) {
            const uint32_t sample = v[0] << s.low;
            for (int b = 0; b < 12; ++b)
                if (sample >> b & 1) row[(12 * x + b) / 8] |= (uint8_t)(1u << ((12 * x + b) % 8));
        } else if (bits == 16) {
            const uint32_t w = s.order == 2
                                   ? v[0] << s.low
                                   : (s.order == 1 ? (v[2] << 10 | v[1] << 5 | v[0]) : (v[0] << 10 | v[1] << 5 | v[2]));
            row[2 * x] = (uint8_t)w;
            row[2 * x + 1] = (uint8_t)(w >> 8);
        } else {
            /* b, g, r slots of orders 1, 0, 5 */
            const int32_t slots[3] = {s.order == 1   ? 0
                                      : s.order == 0 ? 2
                                                     : 1,
                                      s.order == 5 ? 0 : 1,
                                      s.order == 5   ? 2
                                      : s.order == 1 ? 2
                                                     : 0};
            const int32_t unit = bits >= 48 ? 2 : 1, stride = (bits == 32 || bits == 64) ? 4 : 3;
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < unit; ++k) row[(x * stride + slots[c]) * unit + k] = (uint8_t)(v[c] >> (8 * k));
        }
    }
    return row;
}

/* Bits of the stored row that belong to pixels (the trailing bits of a
   partial last byte are free). */
std::vector<uint8_t> PixelMask(const Stored &s, size_t n) {
    const int32_t bits = s.bits == 0 ? 8 : s.bits;
    std::vector<uint8_t> m((n * bits + 7) / 8, 0xFF);
    const size_t used = (n * bits) % 8;
    if (used) m.back() = bits < 8 ? (uint8_t)(0xFF << (8 - used)) : (uint8_t)((1u << used) - 1);
    return m;
}

std::vector<RGBQUAD> MakePalette(int32_t bits, int32_t kind) {
    const int32_t n = 1 << bits;
    std::vector<RGBQUAD> p(n);
    std::vector<bool> used(1u << 24, false);
    for (int32_t i = 0; i < n; ++i) {
        for (;;) {
            uint32_t c = Rand() & 0xFFFFFF;
            if (kind == 2) c = (Rand() & 0xFF) * 0x010101u;
            if (used[c]) continue;
            used[c] = true;
            p[i] = RGBQUAD{(uint8_t)c, (uint8_t)(c >> 8), (uint8_t)(c >> 16), 0};
            break;
        }
    }
    return p;
}

/* Random pixel; gray: colours with equal components; eightBit: 16-bit
   values an 8-bit working sample writes back (v * 257, the field's top). */
Px RandomPixel(const Stored &s, bool gray, bool eightBit) {
    Px p;
    const int32_t bits = s.bits == 0 ? 8 : s.bits;
    if (IsIndexStored(s)) {
        p.v[0] = Rand() & ((1u << bits) - 1);
    } else if (IsGrayStored(s)) {
        const int32_t n = FieldBits(s);
        p.v[0] = Rand() & ((1u << n) - 1);
        /* 8-bit gray widens as v << 8: values that survive 8 bits have zero low bits. */
        if (eightBit && n > 8) p.v[0] = ((Rand() & 0xFF) << 8) >> (16 - n);
    } else {
        const uint32_t compMask = bits == 16 ? 31 : bits <= 32 ? 255 : 65535;
        for (auto &c : p.v) c = Rand() & compMask;
        if (eightBit && bits >= 48)
            for (auto &c : p.v) c = (c & 0xFF) * 257u;
        if (gray) p.v[1] = p.v[2] = p.v[0];
    }
    return p;
}

/* The frame's Get/Put arguments for a stored layout and a working format. */
struct Trip {
    int32_t sourceBits, workingBits, sourceOrder, workingOrder, getMode, putMode;
};
Trip FrameTrip(const Stored &s, int32_t working) {
    Trip t{s.bits, working, s.order, s.order == 5 ? 5 : 1, 0, 0};
    const bool deepGray = (s.bits == 12 || s.bits == 16) && s.order == 2;
    if (deepGray) {
        const bool wordy = working == 16 || working == 12;
        t.getMode = wordy ? 7 : 5;
        t.putMode = wordy ? 11 : 10;
    }
    if (working == 16 || working == 12) t.workingOrder = 2;
    return t;
}

void RoundTrip(const Stored &s, int32_t working, size_t n) {
    const bool colourSource = !IsGrayStored(s) && s.palette != 2 && !(IsIndexStored(s) && s.palette == 0);
    const bool grayWorking = working == 0 || working == 16 || working == 12;
    const bool wideSource = s.bits == 12 || (s.bits == 16 && s.order == 2) || s.bits >= 48;
    const bool narrowWorking = working == 0 || working == 24;
    const bool gray = colourSource && grayWorking;
    const bool eightBit = wideSource && narrowWorking;

    std::vector<RGBQUAD> palette;
    if (IsIndexStored(s) && s.palette) palette = MakePalette(s.bits, gray ? 2 : s.palette);
    std::vector<Px> px(n);
    for (auto &p : px) p = RandomPixel(s, gray, eightBit);
    const std::vector<uint8_t> ref = Encode(s, px);
    const std::vector<uint8_t> mask = PixelMask(s, n);

    const uint32_t size = KrnCalcRowBufferSize((int32_t)n, s.bits, (int32_t)n, working);
    ASSERT_GE(size, ref.size());
    std::vector<uint8_t> buffer(size + 16, 0xA5);
    std::memcpy(buffer.data(), ref.data(), ref.size());
    const Trip t = FrameTrip(s, working);
    const RGBQUAD *pal = palette.empty() ? nullptr : palette.data();
    ASSERT_EQ(KrnConvertBuffer(buffer.data(), (int32_t)n, t.sourceBits, t.workingBits, t.sourceOrder, t.workingOrder,
                               pal, nullptr, t.getMode, s.low, s.high),
              1);
    ASSERT_EQ(KrnConvertBuffer(buffer.data(), (int32_t)n, t.workingBits, t.sourceBits, t.workingOrder, t.sourceOrder,
                               nullptr, pal, t.putMode, s.low, s.high),
              1);
    for (size_t i = 0; i < ref.size(); ++i)
        ASSERT_EQ(buffer[i] & mask[i], ref[i]) << "byte " << i << " of " << n << " pixels";
    for (size_t i = size; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xA5) << "guard byte " << i - size;
}

const Stored kStored[] = {
    {"1 colour palette", 1, 1, 1},      {"2 colour palette", 2, 1, 1},      {"4 colour palette", 4, 1, 1},
    {"8 colour palette", 8, 1, 1},      {"4 gray palette", 4, 1, 2},        {"2 ramp, no palette", 2, 2, 0},
    {"8 gray (code 0)", 0, 2, 0},       {"8 gray order 2", 8, 2, 0},        {"12 gray", 12, 2, 0},
    {"12 gray 2..9", 12, 2, 0, 2, 9},   {"12 gray 0..10", 12, 2, 0, 0, 10}, {"16 gray", 16, 2, 0},
    {"16 gray 4..11", 16, 2, 0, 4, 11}, {"16 gray 3..5", 16, 2, 0, 3, 5},   {"16 gray 1..15", 16, 2, 0, 1, 15},
    {"5-5-5 order 0", 16, 0, 0},        {"5-5-5 order 1", 16, 1, 0},        {"24 order 0", 24, 0, 0},
    {"24 order 1", 24, 1, 0},           {"24 order 5", 24, 5, 0},           {"32 order 0", 32, 0, 0},
    {"32 order 1", 32, 1, 0},           {"32 order 5", 32, 5, 0},           {"48 order 0", 48, 0, 0},
    {"48 order 1", 48, 1, 0},           {"48 order 5", 48, 5, 0},           {"64 order 0", 64, 0, 0},
    {"64 order 1", 64, 1, 0},           {"64 order 5", 64, 5, 0},
};

TEST(ConvertBuffer, StoredRowsRoundTripThroughEveryWorkingFormat) {
    for (const Stored &s : kStored) {
        for (int32_t working : {0, 12, 16, 24, 48}) {
            if (working == 12 && s.bits != 12) continue; /* working 12 only for 12-bit gray */
            for (size_t n : {1u, 37u, 601u}) {
                SCOPED_TRACE(std::string(s.name) + " via " + std::to_string(working) + ", " + std::to_string(n) +
                             " px");
                RoundTrip(s, working, n);
            }
        }
    }
}

TEST(ConvertBuffer, ColourToColourMatchesTheReferenceLayouts) {
    /* Every order pair and depth pair, in place: 8 -> 16-bit components are
       v * 257, 16 -> 8 bits v >> 8. */
    const int32_t pairs[][2] = {{24, 24}, {24, 32}, {32, 24}, {32, 32}, {48, 48}, {48, 64}, {64, 48},
                                {64, 64}, {24, 48}, {32, 64}, {24, 64}, {48, 24}, {64, 32}, {64, 24}};
    for (const auto &bits : pairs)
        for (int32_t from : {0, 1, 5})
            for (int32_t to : {0, 1, 5}) {
                const size_t n = 301;
                Stored s{"from", bits[0], from, 0}, t{"to", bits[1], to, 0};
                std::vector<Px> px(n), out(n);
                for (size_t i = 0; i < n; ++i) {
                    px[i] = out[i] = RandomPixel(s, false, false);
                    for (auto &c : out[i].v)
                        c = bits[0] < 48 && bits[1] >= 48 ? c * 257 : bits[0] >= 48 && bits[1] < 48 ? c >> 8 : c;
                }
                std::vector<uint8_t> buffer = Encode(s, px);
                buffer.resize(KrnCalcRowBufferSize((int32_t)n, bits[0], (int32_t)n, bits[1]));
                ASSERT_EQ(
                    KrnConvertBuffer(buffer.data(), (int32_t)n, bits[0], bits[1], from, to, nullptr, nullptr, 0, 0, -1),
                    1);
                const std::vector<uint8_t> expected = Encode(t, out);
                buffer.resize(expected.size());
                EXPECT_EQ(buffer, expected) << bits[0] << "/" << from << " -> " << bits[1] << "/" << to;
            }
}

/* Converts one pixel row given as bytes and returns the converted bytes. */
std::vector<uint8_t> Convert(std::vector<uint8_t> in, int32_t n, int32_t fromBits, int32_t toBits, int32_t fromOrder,
                             int32_t toOrder, int32_t mode = 0, int32_t low = 0, int32_t high = -1,
                             const RGBQUAD *fromPalette = nullptr, const RGBQUAD *toPalette = nullptr) {
    const uint32_t size = KrnCalcRowBufferSize(n, fromBits, n, toBits);
    in.resize(size, 0);
    EXPECT_EQ(
        KrnConvertBuffer(in.data(), n, fromBits, toBits, fromOrder, toOrder, fromPalette, toPalette, mode, low, high),
        1);
    const int32_t outBits = toBits == 0 ? 8 : (toBits == 12 && (mode == 5 || mode == 7)) ? 16 : toBits;
    in.resize((n * outBits + 7) / 8);
    return in;
}

using Bytes = std::vector<uint8_t>;

TEST(ConvertBuffer, KnownValues) {
    /* Luminance (2R + 5G + B + 4) >> 3: BGR (10, 20, 30) -> 21; as RGB -> 19. */
    EXPECT_EQ(Convert({10, 20, 30}, 1, 24, 0, 1, 1), Bytes{21});
    EXPECT_EQ(Convert({10, 20, 30}, 1, 24, 8, 0, 0), Bytes{19});
    /* 16-bit components: BGR (1000, 2000, 3000) -> 2125 = 0x084D. */
    EXPECT_EQ(Convert({0xE8, 0x03, 0xD0, 0x07, 0xB8, 0x0B}, 1, 48, 16, 1, 2), (Bytes{0x4D, 0x08}));
    /* 8-bit colour to 16-bit gray: luminance at 8 bits, shifted up by 8. */
    EXPECT_EQ(Convert({10, 20, 30}, 1, 24, 16, 1, 2), (Bytes{0, 21}));
    /* 8-bit gray to 16-bit gray words is v << 8, so that truncating work on
       the wide value narrows to the 8-bit truncation. */
    EXPECT_EQ(Convert({0x12}, 1, 0, 16, 2, 2), (Bytes{0x00, 0x12}));
    /* Gray to colour replicates; 8 -> 16 bits is v * 257, 16 -> 8 is v >> 8. */
    EXPECT_EQ(Convert({0x7F}, 1, 0, 24, 2, 1), (Bytes{0x7F, 0x7F, 0x7F}));
    EXPECT_EQ(Convert({0x12}, 1, 0, 48, 2, 1), (Bytes{0x12, 0x12, 0x12, 0x12, 0x12, 0x12}));
    EXPECT_EQ(Convert({0xFF, 0x80}, 1, 16, 0, 2, 2), Bytes{0x80});
    /* 12-bit gray samples 0xABC, 0x123 (bytes BC 3A 12): working 16 is v << 4,
       working 12 one word per sample, 8 bits the top 8. */
    EXPECT_EQ(Convert({0xBC, 0x3A, 0x12}, 2, 12, 16, 2, 2, 7), (Bytes{0xC0, 0xAB, 0x30, 0x12}));
    EXPECT_EQ(Convert({0xBC, 0x3A, 0x12}, 2, 12, 12, 2, 2, 7), (Bytes{0xBC, 0x0A, 0x23, 0x01}));
    EXPECT_EQ(Convert({0xBC, 0x3A, 0x12}, 2, 12, 0, 2, 2, 5), (Bytes{0xAB, 0x12}));
    EXPECT_EQ(Convert({0xCF, 0xAB, 0x3F, 0x12}, 2, 16, 12, 2, 2, 11), (Bytes{0xBC, 0x3A, 0x12}));
    /* Partially significant 16-bit gray, bits 4 ... 11: the field at the top
       of the word, written back in place with the other bits 0. */
    EXPECT_EQ(Convert({0xB5, 0xFA}, 1, 16, 16, 2, 2, 7, 4, 11), (Bytes{0x00, 0xAB}));
    EXPECT_EQ(Convert({0xFF, 0xAB}, 1, 16, 16, 2, 2, 11, 4, 11), (Bytes{0xB0, 0x0A}));
    /* A 3-bit field read as 8 bits sits at the top: 5 -> 0xA0. */
    EXPECT_EQ(Convert({0x28, 0x00}, 1, 16, 0, 2, 2, 5, 3, 5), Bytes{0xA0});
    /* 5-5-5, order 1 (red high): v8 = (v5 << 3) | (v5 >> 2); back v8 >> 3. */
    EXPECT_EQ(Convert({0x1F, 0x42}, 1, 16, 24, 1, 1), (Bytes{0xFF, 0x84, 0x84}));
    EXPECT_EQ(Convert({0x1F, 0x42}, 1, 16, 24, 0, 1), (Bytes{0x84, 0x84, 0xFF}));
    EXPECT_EQ(Convert({0xFF, 0x87, 0x80}, 1, 24, 16, 1, 1), (Bytes{0x1F, 0x42}));
    /* Order 5 is green, blue, red; working order 5 keeps it. */
    EXPECT_EQ(Convert({1, 2, 3}, 1, 24, 24, 5, 1), (Bytes{2, 1, 3}));
    EXPECT_EQ(Convert({1, 2, 3}, 1, 24, 24, 5, 5), (Bytes{1, 2, 3}));
    EXPECT_EQ(Convert({1, 2, 3}, 1, 24, 32, 0, 1), (Bytes{3, 2, 1, 0}));
    /* Palette rows read as their colours; gray palette targets by nearest. */
    const RGBQUAD pal[2] = {{0, 0, 200, 0}, {50, 60, 70, 0}};
    EXPECT_EQ(Convert({0x40}, 2, 1, 24, 1, 1, 0, 0, -1, pal), (Bytes{0, 0, 200, 50, 60, 70}));
    EXPECT_EQ(Convert({0x40}, 2, 1, 0, 1, 1, 0, 0, -1, pal), (Bytes{50, 61}));
    EXPECT_EQ(Convert({90, 140}, 2, 0, 2, 2, 2), Bytes{0x60}); /* ramp 0/85/170/255 */
}

TEST(ConvertBuffer, GraySourceWithLookupTableReadsItsColours) {
    /* 16-bit gray, bits 4 ... 11 significant: the field's value picks one of
       256 entries. */
    std::vector<RGBQUAD> lut(256);
    for (int i = 0; i < 256; ++i) lut[i] = RGBQUAD{(uint8_t)i, (uint8_t)(255 - i), 40, 0};
    const Bytes row{0x5F, 0xF0, 0x30, 0x00}; /* fields 0x05 and 0x03 */
    EXPECT_EQ(Convert(row, 2, 16, 24, 2, 1, 5, 4, 11, lut.data()), (Bytes{5, 250, 40, 3, 252, 40}));
    /* To 8-bit gray: the entries' luminance ((80 + 1250 + 5 + 4) >> 3). */
    EXPECT_EQ(Convert(row, 2, 16, 0, 2, 2, 5, 4, 11, lut.data()), (Bytes{167, 168}));
}

/* A 12-bit field reads its 4096-entry table (a caller's array, and a
   kernel block that holds it); a kernel block too short for the field is
   ignored rather than read past its end. */
TEST(ConvertBuffer, LookupTablesOfMoreThanEightBitsAreApplied) {
    std::vector<RGBQUAD> lut(4096);
    for (int i = 0; i < 4096; ++i) lut[i] = RGBQUAD{(uint8_t)(i & 0xFF), (uint8_t)(i >> 4), 7, 0};
    const Bytes row{0x34, 0x12, 0xFF, 0x0F}; /* 16-bit 0x1234 and 0x0FFF, bits 0 ... 11 */
    EXPECT_EQ(Convert(row, 2, 16, 24, 2, 1, 5, 0, 11, lut.data()), (Bytes{0x34, 0x23, 7, 0xFF, 0xFF, 7}));
    auto *block = static_cast<RGBQUAD *>(KrnAlloc(4096, sizeof(RGBQUAD), __LINE__, "convert_test"));
    std::copy(lut.begin(), lut.end(), block);
    EXPECT_EQ(Convert(row, 2, 16, 24, 2, 1, 5, 0, 11, block), (Bytes{0x34, 0x23, 7, 0xFF, 0xFF, 7}));
    KrnFree(block, __LINE__, "convert_test");
    auto *shortBlock = static_cast<RGBQUAD *>(KrnAlloc(256, sizeof(RGBQUAD), __LINE__, "convert_test"));
    std::copy(lut.begin(), lut.begin() + 256, shortBlock);
    /* Ignored: the field's top 8 bits as gray (0x23 and 0xFF). */
    EXPECT_EQ(Convert(row, 2, 16, 24, 2, 1, 5, 0, 11, shortBlock), (Bytes{0x23, 0x23, 0x23, 0xFF, 0xFF, 0xFF}));
    KrnFree(shortBlock, __LINE__, "convert_test");
}

TEST(ConvertBuffer, ColourToPaletteIsNearestEntryTiesToLowest) {
    const RGBQUAD pal[4] = {{0, 0, 0, 0}, {100, 100, 100, 0}, {100, 100, 100, 0}, {0, 0, 255, 0}};
    /* (99,100,101) -> 1 (not the duplicate 2); (0,0,250) red -> 3; (50,50,50)
       is equally far from 0 and 1 -> 0. */
    EXPECT_EQ(Convert({101, 100, 99, 0, 0, 250, 50, 50, 50}, 3, 24, 2, 1, 1, 0, 0, -1, nullptr, pal), Bytes{0x70});
    /* Gray sources match through their gray colour. */
    EXPECT_EQ(Convert({98}, 1, 0, 2, 2, 1, 0, 0, -1, nullptr, pal), Bytes{0x40});
}

TEST(ConvertBuffer, SameFormatLeavesTheRowAlone) {
    /* 8-bit gray to 8-bit gray and same-order colour need no pixel access:
       a null buffer is fine. */
    EXPECT_EQ(KrnConvertBuffer(nullptr, 100, 0, 8, 2, 0, nullptr, nullptr, 0, 0, -1), 1);
    EXPECT_EQ(KrnConvertBuffer(nullptr, 100, 24, 24, 1, 1, nullptr, nullptr, 0, 0, 23), 1);
    EXPECT_EQ(KrnConvertBuffer(nullptr, 100, 48, 48, 5, 5, nullptr, nullptr, 0, 0, -1), 1);
    EXPECT_EQ(KrnConvertBuffer(nullptr, 100, 16, 16, 2, 2, nullptr, nullptr, 7, 0, -1), 1);
}

TEST(ConvertBuffer, RefusesBadArguments) {
    uint8_t row[64] = {};
    struct Case {
        const char *what;
        void *buffer;
        int32_t pixels, fromBits, toBits, fromOrder, toOrder, mode, low, high, expected;
    } cases[] = {
        {"negative pixels", row, -1, 24, 0, 1, 1, 0, 0, -1, -13},
        {"unknown mode", row, 4, 24, 0, 1, 1, 3, 0, -1, -13},
        {"unknown depth", row, 4, 24, 9, 1, 1, 0, 0, -1, -13},
        {"colour order 2 at 24 bits", row, 4, 24, 0, 2, 1, 0, 0, -1, -13},
        {"5-5-5 order 5", row, 4, 16, 24, 5, 1, 0, 0, -1, -13},
        {"range above the depth", row, 4, 12, 16, 2, 2, 7, 0, 12, -13},
        {"range reversed", row, 4, 16, 16, 2, 2, 7, 9, 3, -13},
        {"null buffer", nullptr, 4, 24, 0, 1, 1, 0, 0, -1, -814},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KrnConvertBuffer(c.buffer, c.pixels, c.fromBits, c.toBits, c.fromOrder, c.toOrder, nullptr, nullptr,
                                   c.mode, c.low, c.high),
                  c.expected)
            << c.what;
}

TEST(CalcRowBufferSize, LargerRowWith12As16Bits) {
    EXPECT_EQ(KrnCalcRowBufferSize(10, 24, 10, 0), 30u);
    EXPECT_EQ(KrnCalcRowBufferSize(10, 0, 10, 48), 60u);
    EXPECT_EQ(KrnCalcRowBufferSize(13, 1, 13, 24), 39u);
    EXPECT_EQ(KrnCalcRowBufferSize(13, 1, 13, 0), 13u);
    EXPECT_EQ(KrnCalcRowBufferSize(5, 12, 5, 12), 10u);
    EXPECT_EQ(KrnCalcRowBufferSize(5, 4, 5, 4), 3u);
    EXPECT_EQ(KrnCalcRowBufferSize(-1, 8, 5, 8), 0u);
    EXPECT_EQ(KrnCalcRowBufferSize(0x7FFFFFFF, 64, 1, 8), 0u); /* does not fit */
}

TEST(GetBitRange, CountMaskShift) {
    struct Case {
        int32_t bits, target, low, high, result, count;
        uint32_t mask, shift;
    } cases[] = {
        {12, 12, 0, -1, 1, 12, 0xFFF, 0}, {12, 8, 0, 11, 1, 8, 0xFF, 4},
        {12, 12, 2, 9, 1, 8, 0xFF, 2},    {16, 8, 4, 11, 1, 8, 0xFF, 4},
        {16, 8, 3, 5, 1, 3, 0x7, 3},      {16, 16, 0, 15, 1, 16, 0xFFFF, 0},
        {16, 8, 0, -1, 1, 8, 0xFF, 8},    {32, 32, 0, -1, 1, 32, 0xFFFFFFFFu, 0},
        {12, 12, 0, 12, -13, 0, 0, 0},    {12, 12, 5, 4, -13, 0, 0, 0},
        {12, 12, -1, 4, -13, 0, 0, 0},    {0, 8, 0, -1, -13, 0, 0, 0},
        {16, 0, 0, -1, -13, 0, 0, 0},     {16, 16, 0, -2, -13, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int32_t count = -7;
        uint32_t mask = 7, shift = 7;
        EXPECT_EQ(KrnGetBitRange(c.bits, c.target, c.low, c.high, &count, &mask, &shift), c.result)
            << c.bits << " " << c.low << ".." << c.high;
        if (c.result != 1) {
            EXPECT_EQ(count, -7); /* outputs untouched on failure */
            continue;
        }
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(mask, c.mask);
        EXPECT_EQ(shift, c.shift);
    }
    EXPECT_EQ(KrnGetBitRange(12, 12, 0, -1, nullptr, nullptr, nullptr), 1);
}

TEST(GetBitCountTable, SetBitsOfEveryByte) {
    const uint8_t *t = KrnGetBitCountTable();
    ASSERT_NE(t, nullptr);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(t[v], __builtin_popcount(v)) << v;
}

TEST(ConvertRunOrder, ReordersComponentsInPlace) {
    /* Order 5 (G, B, R) to order 1 (B, G, R) at 24 and 48 bits; the fourth
       component of 32 bits stays. */
    uint8_t p24[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(KrnConvertRunOrder(p24, 2, 24, 24, 5, 1, 0, 0), 1);
    EXPECT_EQ(Bytes(p24, p24 + 6), (Bytes{2, 1, 3, 5, 4, 6}));
    uint8_t p32[4] = {1, 2, 3, 9};
    EXPECT_EQ(KrnConvertRunOrder(p32, 1, 32, 32, 0, 1, 0, 0), 1);
    EXPECT_EQ(Bytes(p32, p32 + 4), (Bytes{3, 2, 1, 9}));
    uint8_t p48[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(KrnConvertRunOrder(p48, 1, 48, 48, 5, 1, 0, 0), 1);
    EXPECT_EQ(Bytes(p48, p48 + 6), (Bytes{3, 4, 1, 2, 5, 6}));
    /* A round trip through every pair of orders is the identity. */
    for (int from : {0, 1, 5})
        for (int to : {0, 1, 5}) {
            uint8_t p[16], q[16];
            for (int i = 0; i < 16; ++i) p[i] = q[i] = (uint8_t)Rand();
            EXPECT_EQ(KrnConvertRunOrder(p, 2, 64, 64, from, to, 0, 0), 1);
            EXPECT_EQ(KrnConvertRunOrder(p, 2, 64, 64, to, from, 0, 0), 1);
            EXPECT_EQ(std::memcmp(p, q, 16), 0) << from << " " << to;
        }
    EXPECT_EQ(KrnConvertRunOrder(p24, 1, 24, 48, 5, 1, 0, 0), -13);
    EXPECT_EQ(KrnConvertRunOrder(p24, 1, 16, 16, 0, 1, 0, 0), -13);
    EXPECT_EQ(KrnConvertRunOrder(p24, 1, 24, 24, 2, 1, 0, 0), -13);
    EXPECT_EQ(KrnConvertRunOrder(nullptr, 1, 24, 24, 0, 1, 0, 0), -814);
}

}  // namespace
