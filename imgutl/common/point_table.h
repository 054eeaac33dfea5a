/* Remap tables of the point operations (gamma, brightness/contrast): their
   lengths and how they go to the remap worker. Include after
   zzv_internal.h. */
#ifndef ZZV_POINT_TABLE_H
#define ZZV_POINT_TABLE_H

#include <math.h>
#include <stdint.h>
#include <string.h>

#include "zuzivozod/intensity.h"

namespace zzv {
namespace point {

inline bool LutFlag(const BitmapHandle *b) { return (b->Flags & ZZV_FLAG_USE_LUT) != 0; }

/* Entries of the significant-bit table: the field LowBit ... HighBit of gray
   data, 256 for other bitmaps below 48 bits, 65536 from 48 bits; 0 for a
   field that is empty or wider than 16 bits. */
inline uint32_t SignificantLength(const BitmapHandle *b) {
    if (b->BitsPerPixel >= 48) return 65536;
    if (b->ColorOrder != ZZV_ORDER_GRAY) return 256;
    const int64_t bits = b->HighBit != -1 ? static_cast<int64_t>(b->HighBit) - b->LowBit + 1 : b->BitsPerPixel;
    if (bits < 1 || bits > 16) return 0;
    return 1u << bits;
}

/* The table a point operation fills: the full remap length when the lookup
   table is in use (or `full`), else the significant-bit length. */
inline int32_t AllocTable(const BitmapHandle *b, KrnBlock<uint32_t> &table, uint32_t *length, bool full) {
    if (full || LutFlag(b)) {
        uint32_t *t = nullptr;
        const int32_t r = AllocRemapTable(b, &t, length);
        if (r != ZZV_SUCCESS) return r;
        table.adopt(t, ZZV_MODULE);
        return *length > 1 ? ZZV_SUCCESS : ZZV_ERR_PARAMETER;
    }
    *length = SignificantLength(b);
    if (*length == 0) return ZZV_ERR_PARAMETER;
    return table.allocate(*length, __LINE__, ZZV_MODULE) ? ZZV_SUCCESS : ZZV_ERR_NO_MEMORY;
}

/* Truncation of a finite double known to lie in a 64-bit range. Values
   within 32 bits take the 32-bit conversion, one SSE2 instruction on
   i386 (the 64-bit one goes through the x87 unit and its control word). */
inline int64_t Trunc(double v) {
    if (v > -2147483648.0 && v < 2147483648.0) return static_cast<int32_t>(v);
    if (!(v == v)) return 0;
    if (v > 4.0e18) return INT64_C(4000000000000000000);
    if (v < -4.0e18) return -INT64_C(4000000000000000000);
    return static_cast<int64_t>(v);
}

inline int64_t Clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

/* x^k for 0 < x <= 1 and 0 < k <= 100 within a relative 1e-12 of the
   exact power (about 1e-15 from each series, |k log x| <= 1110 times the
   logarithm's 1e-15): log x from the series of atanh((m - 1) / (m + 1))
   with m in [sqrt(1/2), sqrt(2)) and the exponent, e^y as 2^n e^r with
   |r| <= ln(2) / 2 from its Taylor series. */
inline double PowSeries(double x, double k) {
    uint64_t bits;
    memcpy(&bits, &x, sizeof bits);
    int32_t e = static_cast<int32_t>((bits >> 52) & 0x7FF) - 1022;
    bits = (bits & 0x000FFFFFFFFFFFFFull) | 0x3FE0000000000000ull; /* m in [0.5, 1) */
    double m;
    memcpy(&m, &bits, sizeof m);
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
    /* Both series are summed in Estrin's order: short chains of
       dependent operations. */
    const double s = (m - 1) / (m + 1), u = s * s, u2 = u * u, u4 = u2 * u2, u8 = u4 * u4;
    const double logm = 2 * s *
                        ((1 + u * (1.0 / 3) + u2 * (1.0 / 5 + u * (1.0 / 7))) +
                         u4 * ((1.0 / 9 + u * (1.0 / 11)) + u2 * (1.0 / 13 + u * (1.0 / 15))) +
                         u8 * ((1.0 / 17 + u * (1.0 / 19)) + u2 * (1.0 / 21)));
    const double kLn2Hi = 6.93147180369123816490e-01, kLn2Lo = 1.90821492927058770002e-10;
    const double y = k * (logm + e * kLn2Hi + e * kLn2Lo);
    if (y < -700) return 0;
    /* n = floor(z) for z in (-1011, 1): truncation moved down below zero
       (a library floor costs more than the series). */
    const double z = y * 1.44269504088896340736 + 0.5;
    double n = static_cast<double>(static_cast<int32_t>(z));
    if (n > z) n -= 1;
    const double r = y - n * kLn2Hi - n * kLn2Lo;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double p = ((1 + r) + r2 * (0.5 + r * (1.0 / 6)) +
                      r4 * ((1.0 / 24 + r * (1.0 / 120)) + r2 * (1.0 / 720 + r * (1.0 / 5040)))) +
                     r8 * ((1.0 / 40320 + r * (1.0 / 362880)) + r2 * (1.0 / 3628800 + r * (1.0 / 39916800)) +
                           r4 * (1.0 / 479001600));
    const uint64_t scale = static_cast<uint64_t>(static_cast<int32_t>(n) + 1023) << 52;
    double two;
    memcpy(&two, &scale, sizeof two);
    return p * two;
}

/* Trunc(pow(x, k) * top + 0.5) for 0 <= x <= 1, 0 < top <= 65535: the
   series' value wherever it lies farther than 1e-9 top from a whole
   number (a thousand times its error, so the exact power truncates alike),
   else pow itself; the same bits as pow for a fraction of its time. */
inline int64_t PowScaled(double x, double k, double top) {
    if (x >= 1e-300 && x <= 1 && k > 0 && k <= 100 && top > 0 && top <= 65535) {
        /* v lies in 0.5 ... 65536: truncation is its floor. */
        const double v = PowSeries(x, k) * top + 0.5, band = 1e-9 * top + 1e-12;
        const double whole = static_cast<double>(static_cast<int32_t>(v));
        if (v - whole > band && whole + 1 - v > band) return static_cast<int64_t>(whole);
    }
    return Trunc(pow(x, k) * top + 0.5);
}

}  // namespace point
}  // namespace zzv

#endif
