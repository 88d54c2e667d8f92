// Complex arithmetic and the real-root finders of the state-to-state solver: Laguerre's
// method with deflation for polynomials of degree 3 to 5, closed forms for degree 1 and 2
// (CplxPolyRoots); and the real roots in an interval by bracketing between the extremes of
// the polynomial (PolyRealRoots), which the solver uses.
#pragma once

#include <cmath>

struct Cplx {
    double re;
    double im;
};

// The arithmetic is inline: the root finder spends most of its time in it.
inline Cplx CplxMake(double re, double im) { return Cplx{re, im}; }

inline Cplx CplxAdd(Cplx a, Cplx b) { return Cplx{a.re + b.re, a.im + b.im}; }

inline Cplx CplxSub(Cplx a, Cplx b) { return Cplx{a.re - b.re, a.im - b.im}; }

inline Cplx CplxMul(Cplx a, Cplx b)
{
    return Cplx{a.re * b.re - a.im * b.im, a.im * b.re + a.re * b.im};
}

inline Cplx CplxScale(double x, Cplx a) { return Cplx{x * a.re, x * a.im}; }

// a / b by scaled division; a zero divisor is not tested.
inline Cplx CplxDiv(Cplx a, Cplx b)
{
    if (std::fabs(b.re) >= std::fabs(b.im)) {
        const double r = b.im / b.re;
        const double den = b.re + r * b.im;
        return Cplx{(a.re + r * a.im) / den, (a.im - r * a.re) / den};
    }
    const double r = b.re / b.im;
    const double den = b.im + r * b.re;
    return Cplx{(a.re * r + a.im) / den, (a.im * r - a.re) / den};
}

// Modulus without intermediate overflow.
inline double CplxAbs(Cplx z)
{
    const double x = std::fabs(z.re);
    const double y = std::fabs(z.im);
    if (x == 0.0)
        return y;
    if (y == 0.0)
        return x;
    if (x > y) {
        const double q = y / x;
        return x * std::sqrt(1.0 + q * q);
    }
    const double q = x / y;
    return y * std::sqrt(1.0 + q * q);
}

// Principal square root.
inline Cplx CplxSqrt(Cplx z)
{
    if (z.re == 0.0 && z.im == 0.0)
        return Cplx{0.0, 0.0};
    const double x = std::fabs(z.re);
    const double y = std::fabs(z.im);
    double w;
    if (x >= y) {
        const double q = y / x;
        w = std::sqrt(x) * std::sqrt(0.5 * (1.0 + std::sqrt(1.0 + q * q)));
    } else {
        const double q = x / y;
        w = std::sqrt(y) * std::sqrt(0.5 * (q + std::sqrt(1.0 + q * q)));
    }
    if (z.re >= 0.0)
        return Cplx{w, z.im / (2.0 * w)};
    const double im = z.im >= 0.0 ? w : -w;
    return Cplx{z.im / (2.0 * im), im};
}

// Highest degree CplxPolyRoots accepts.
constexpr int kCplxMaxDegree = 5;

// Refines one root of the degree-m polynomial with complex coefficients a[0..m] (constant
// term first), starting from *x. 0: converged, *x is the root; -1: no convergence within
// 80 iterations, *x holds the last iterate.
int CplxLaguerreRoot(const Cplx* a, int m, Cplx* x);

// Real roots in [lo, hi] of the degree-n polynomial with real coefficients a[0..n]
// (constant term first), written to roots[0..] in the order found (room for n values);
// returns their number. Coefficients below the tolerance sum|a| * 1e-7 / n are set to 0 in
// the caller's array. A degree below 1 or above 5 is refused with 0 and nothing written.
int CplxPolyRoots(int n, double* a, double* roots, double lo, double hi);

// Room PolyRealRoots needs in its roots array, and in its array of near roots.
constexpr int kPolyRealRootsCap = 8;
constexpr int kPolyNearRootsCap = 4;

// Real roots in [lo, hi] of the degree-n polynomial (n <= 4) with real coefficients a[0..n]
// (constant term first), ascending; the caller's array is not changed. The roots are those
// CplxPolyRoots finds, computed without iteration in the complex plane: a Newton step
// safeguarded by bisection in every interval between the real roots of the derivative
// (found the same way) over which the sign changes. As there:
// - the roots are those of the polynomial with every coefficient below sum|a| * 1e-7 / n
//   cleared (the degree trimmed likewise);
// - a pair of complex roots whose imaginary part is at most 2e-6 of its real part counts as
//   a double root at the extreme between them;
// - two roots that straddle an extreme where the value is at rounding level count as one
//   double root at the extreme.
// asGiven: the roots of the polynomial as given instead, none when clearing changes no
// coefficient (the roots would be the same). A cleared coefficient moves the roots; a
// caller whose roots fail its own test looks for the true ones this way.
// Returns their number (at most 8); 0 for a degree outside 1..4. cleared (optional) receives
// whether clearing changed a coefficient (whether the search asGiven would look at all).
int PolyRealRoots(int n, const double* a, double* roots, double lo, double hi, bool asGiven = false,
                  bool* cleared = nullptr);

// PolyRealRoots, and in near[0..*nearCount) (room for kPolyNearRootsCap) the extremes inside
// (lo, hi) where the polynomial comes close to zero without crossing it: a complex pair
// x +- iy with |y| at most 1e-2 of |x| but beyond the double-root tolerance, ascending. They
// are no roots; a caller that accepts its result within a tolerance may try them as such.
int PolyRealRootsNear(int n, const double* a, double* roots, double lo, double hi, bool asGiven, bool* cleared,
                      double* near, int* nearCount);
