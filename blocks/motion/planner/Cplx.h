// Complex arithmetic and the real-root finder of the state-to-state solver: Laguerre's
// method with deflation for polynomials of degree 3 to 5, closed forms for degree 1 and 2.
#pragma once

struct Cplx {
    double re;
    double im;
};

Cplx CplxMake(double re, double im);
Cplx CplxAdd(Cplx a, Cplx b);
Cplx CplxSub(Cplx a, Cplx b);
Cplx CplxMul(Cplx a, Cplx b);
Cplx CplxScale(double x, Cplx a);
// a / b by scaled division; a zero divisor is not tested.
Cplx CplxDiv(Cplx a, Cplx b);
// Modulus without intermediate overflow.
double CplxAbs(Cplx z);
// Principal square root.
Cplx CplxSqrt(Cplx z);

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
