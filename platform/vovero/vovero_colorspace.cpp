/* DisConvertRowColorSpace: the display library's five colour spaces.

   Input: `width` pixels of blue, green, red, 8-bit components for bits 0 and
   16-bit components for bits 16. Output: per pixel the components listed
   below, interleaved, of the same size as the input's (M = 255 or 65535).

   | code (8-bit / 16-bit) | space | components |
   |---|---|---|
   | 0 / 16  | RGB  | R, G, B |
   | 2 / 112 | CMYK | C, M, Y, K with K = M - max(R, G, B) and
   |         |      | C = (M - R - K) * M / (M - K) (likewise M, Y; 0 for black) |
   | 3 / 64  | HSV  | H, S, V |
   | 4 / 80  | HLS  | H, L, S |
   | 6 / 96  | CMY  | M - R, M - G, M - B |

   Hue: the angle 0 ... 360 degrees mapped onto 0 ... M (red 0, green M / 3,
   blue 2M / 3), 0 for grays. HSV: V = max, S = (max - min) * M / max (0 for
   black). HLS: L = (max + min) / 2, S = (max - min) * M / (max + min) when
   max + min <= M, else (max - min) * M / (2M - max - min) (0 for grays).
   Every division is rounded to the nearest integer (halves up); all integer
   arithmetic. The code picks the space, bits the component size (either
   column of codes is accepted with either size). */
#include <stdint.h>

#include <algorithm>

#include "vovero.h"

namespace {

enum Space { kRGB, kCMYK, kHSV, kHLS, kCMY, kUnknown };

Space SpaceOf(int32_t code) {
    switch (code) {
    case 0:
    case 16: return kRGB;
    case 2:
    case 112: return kCMYK;
    case 3:
    case 64: return kHSV;
    case 4:
    case 80: return kHLS;
    case 6:
    case 96: return kCMY;
    default: return kUnknown;
    }
}

/* n / d rounded, n >= 0, d > 0. */
uint32_t Div(uint64_t n, uint64_t d) { return static_cast<uint32_t>((n + d / 2) / d); }

uint32_t Hue(int64_t r, int64_t g, int64_t b, int64_t mx, int64_t mn, uint32_t m) {
    int64_t delta = mx - mn;
    if (delta == 0) return 0;
    /* Hue in sixths of the circle: h / delta in 0 ... 6. */
    int64_t h;
    if (mx == r)
        h = g - b;
    else if (mx == g)
        h = 2 * delta + (b - r);
    else
        h = 4 * delta + (r - g);
    if (h < 0) h += 6 * delta;
    return Div(static_cast<uint64_t>(h) * m, static_cast<uint64_t>(6 * delta));
}

int Components(Space s) { return s == kCMYK ? 4 : 3; }

void Convert(Space s, uint32_t r, uint32_t g, uint32_t b, uint32_t m, uint32_t out[4]) {
    uint32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    switch (s) {
    case kRGB:
        out[0] = r;
        out[1] = g;
        out[2] = b;
        break;
    case kCMY:
        out[0] = m - r;
        out[1] = m - g;
        out[2] = m - b;
        break;
    case kCMYK: {
        uint32_t k = m - mx;
        out[3] = k;
        if (k == m) {
            out[0] = out[1] = out[2] = 0;
        } else {
            uint64_t d = m - k;
            out[0] = Div(uint64_t{m - r - k} * m, d);
            out[1] = Div(uint64_t{m - g - k} * m, d);
            out[2] = Div(uint64_t{m - b - k} * m, d);
        }
        break;
    }
    case kHSV:
        out[0] = Hue(r, g, b, mx, mn, m);
        out[1] = mx == 0 ? 0 : Div(uint64_t{mx - mn} * m, mx);
        out[2] = mx;
        break;
    case kHLS: {
        uint64_t sum = uint64_t{mx} + mn;
        out[0] = Hue(r, g, b, mx, mn, m);
        out[1] = Div(sum, 2);
        if (mx == mn)
            out[2] = 0;
        else if (sum <= m)
            out[2] = Div(uint64_t{mx - mn} * m, sum);
        else
            out[2] = Div(uint64_t{mx - mn} * m, 2 * uint64_t{m} - sum);
        break;
    }
    default: break;
    }
}

}  // namespace

ZZV_API(int32_t) DisConvertRowColorSpace(const void *row, void *out, int32_t width, int32_t bits, int32_t code) {
    Space s = SpaceOf(code);
    if (!row || !out || width < 0 || (bits != 0 && bits != 16) || s == kUnknown) return ZZV_ERR_PARAMETER;
    const int n = Components(s);
    uint32_t c[4];
    if (bits == 0) {
        const uint8_t *in = static_cast<const uint8_t *>(row);
        uint8_t *o = static_cast<uint8_t *>(out);
        for (int32_t x = 0; x < width; ++x, in += 3, o += n) {
            Convert(s, in[2], in[1], in[0], 255, c);
            for (int k = 0; k < n; ++k) o[k] = static_cast<uint8_t>(c[k]);
        }
    } else {
        const uint16_t *in = static_cast<const uint16_t *>(row);
        uint16_t *o = static_cast<uint16_t *>(out);
        for (int32_t x = 0; x < width; ++x, in += 3, o += n) {
            Convert(s, in[2], in[1], in[0], 65535, c);
            for (int k = 0; k < n; ++k) o[k] = static_cast<uint16_t>(c[k]);
        }
    }
    return ZZV_SUCCESS;
}
