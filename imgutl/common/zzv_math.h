/* Sine and cosine in plain double arithmetic (no libm): additions and
   multiplications only, so both builds give the same bits for the same
   argument, which the C libraries of the two targets do not promise. */
#ifndef ZZV_MATH_H
#define ZZV_MATH_H

#include <math.h>

namespace zzv {

namespace detail {

/* Minimax polynomials on [-pi/4, pi/4] (the classic fdlibm kernels). */
inline double KernelSin(double x) {
    const double z = x * x;
    const double r =
        8.33333333332248946124e-03 +
        z * (-1.98412698298579493134e-04 +
             z * (2.75573137070700676789e-06 + z * (-2.50507602534068634195e-08 + z * 1.58969099521155010221e-10)));
    return x + x * z * (-1.66666666666666324348e-01 + z * r);
}
inline double KernelCos(double x) {
    const double z = x * x;
    const double r = z * (4.16666666666666019037e-02 +
                          z * (-1.38888888888741095749e-03 +
                               z * (2.48015872894767294178e-05 +
                                    z * (-2.75573143513906633035e-07 +
                                         z * (2.08757232129817482790e-09 + z * -1.13596475577881948265e-11)))));
    return 1.0 - (0.5 * z - z * r);
}

/* x = n pi/2 + r with |r| <= pi/4 (two-part pi/2); the quadrant n mod 4. */
inline double Reduce(double x, int *quadrant) {
    const double n = floor(x * 6.36619772367581382433e-01 + 0.5);
    const double r = (x - n * 1.57079632673412561417e+00) - n * 6.07710050650619224932e-11;
    /* n - 4 floor(n / 4) is exact for every whole n below 2^53 (and some
       value in 0 ... 3 beyond, where the reduction has no accuracy left). */
    double q = n - 4.0 * floor(n * 0.25);
    *quadrant = q >= 0 && q < 4 ? static_cast<int>(q) : 0;
    return r;
}

}  // namespace detail

/* sin(x); NaN for an argument that is not finite. Large arguments keep
   only the accuracy of the two-part reduction. */
inline double Sine(double x) {
    if (!(x - x == 0)) return x - x;
    int q;
    const double r = detail::Reduce(x, &q);
    switch (q) {
    case 0: return detail::KernelSin(r);
    case 1: return detail::KernelCos(r);
    case 2: return -detail::KernelSin(r);
    default: return -detail::KernelCos(r);
    }
}

inline double Cosine(double x) {
    if (!(x - x == 0)) return x - x;
    int q;
    const double r = detail::Reduce(x, &q);
    switch (q) {
    case 0: return detail::KernelCos(r);
    case 1: return -detail::KernelSin(r);
    case 2: return -detail::KernelCos(r);
    default: return detail::KernelSin(r);
    }
}

}  // namespace zzv

#endif
