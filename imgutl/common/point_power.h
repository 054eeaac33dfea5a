/* Truncations and the power curve of the point operations' tables, in
   plain double arithmetic: the same bits as their expressions with pow,
   for a fraction of its time. */
#ifndef ZZV_POINT_POWER_H
#define ZZV_POINT_POWER_H

#include <math.h>
#include <stdint.h>

namespace zzv {
namespace point {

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

/* 2^-j and 2^j for j < 64 and 2^(-64 q) for q < 16, exact. */
struct PowersOfTwo {
    double low[64];
    double up[64];
    double high[16];
};
constexpr PowersOfTwo MakePowersOfTwo() {
    PowersOfTwo t{};
    double v = 1, w = 1;
    for (int32_t j = 0; j < 64; ++j, v *= 0.5, w *= 2) t.low[j] = v, t.up[j] = w;
    v = 1;
    for (int32_t q = 0; q < 16; ++q, v *= 0x1p-64) t.high[q] = v;
    return t;
}
constexpr PowersOfTwo kPowersOfTwo = MakePowersOfTwo();

/* x^k for 2^-63 <= x <= 1 and 0 < k <= 100 within a relative 1e-12 of
   the exact power (about 1e-15 from each series, |k log x| <= 4400 times
   the logarithm's 1e-16): log x from the series of atanh((m - 1) / (m +
   1)) with x = m 2^e, m in [sqrt(1/2), sqrt(2)), and e^y as 2^n e^r with
   |r| <= ln(2) / 2 from its Taylor series. Both series are summed in
   Estrin's order (short chains of dependent operations); m, e and 2^n
   come from exact multiplications by powers of two, not from the bits of
   a double (which i386 moves through memory). */
inline double PowSeries(double x, double k) {
    double m = x;
    int32_t e = 0;
    for (int32_t b = 32; b >= 1; b >>= 1) {
        if (m < kPowersOfTwo.low[b]) {
            m *= kPowersOfTwo.up[b];
            e -= b;
        }
    }
    if (m < 0.70710678118654752440) {
        m *= 2;
        --e;
    }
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
    int32_t n = static_cast<int32_t>(z);
    if (n > z) --n;
    const double r = y - n * kLn2Hi - n * kLn2Lo;
    const double r2 = r * r, r4 = r2 * r2, r8 = r4 * r4;
    const double p = ((1 + r) + r2 * (0.5 + r * (1.0 / 6)) +
                      r4 * ((1.0 / 24 + r * (1.0 / 120)) + r2 * (1.0 / 720 + r * (1.0 / 5040)))) +
                     r8 * ((1.0 / 40320 + r * (1.0 / 362880)) + r2 * (1.0 / 3628800 + r * (1.0 / 39916800)) +
                           r4 * (1.0 / 479001600));
    /* n <= 0 here (y <= 0, so z <= 0.5). */
    return p * kPowersOfTwo.low[-n & 63] * kPowersOfTwo.high[-n >> 6];
}

/* Trunc(pow(x, k) * top + 0.5) for 0 <= x <= 1, 0 < top <= 65535: the
   series' value wherever it lies farther than 1e-9 top from a whole
   number (a thousand times its error, so the exact power truncates alike),
   else pow itself; the same bits as pow for a fraction of its time. */
inline int64_t PowExact(double x, double k, double top) { return Trunc(pow(x, k) * top + 0.5); }
inline bool PowSeriesApplies(double k, double top) { return k > 0 && k <= 100 && top > 0 && top <= 65535; }
inline double PowBand(double top) { return 1e-9 * top + 1e-12; }
inline int64_t PowScaled(double x, double k, double top) {
    if (x >= 0x1p-63 && x <= 1 && PowSeriesApplies(k, top)) {
        /* v lies in 0.5 ... 65536: truncation is its floor. */
        const double v = PowSeries(x, k) * top + 0.5, band = PowBand(top);
        const double whole = static_cast<double>(static_cast<int32_t>(v));
        if (v - whole > band && whole + 1 - v > band) return static_cast<int64_t>(whole);
    }
    return PowExact(x, k, top);
}

}  // namespace point
}  // namespace zzv

#endif
