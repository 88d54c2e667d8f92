// Complex arithmetic and polynomial roots (see Cplx.h).
#include "Cplx.h"

#include <cfloat>
#include <cmath>

namespace {

constexpr int kLaguerreMaxIter = 80;
// Every tenth iteration takes a fraction of the step, which breaks limit cycles.
constexpr int kLaguerreCycle = 10;
constexpr double kLaguerreFrac[] = {0.0, 0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0};
// Relative size of the rounding error bound of the polynomial's value.
constexpr double kLaguerreEps = 1e-6;
// A root whose imaginary part is at most this fraction of its real part counts as real.
constexpr double kRealRootTol = 2e-6;

bool IsReal(Cplx x) { return std::fabs(x.im) <= kRealRootTol * std::fabs(x.re); }

// Synthetic division of c[0..m] by (z - x); the quotient takes c[0..m-1].
void Deflate(Cplx* c, int m, Cplx x)
{
    Cplx t = c[m];
    for (int j = m - 1; j >= 0; --j) {
        const Cplx u = c[j];
        c[j] = t;
        t = CplxAdd(CplxMul(x, t), u);
    }
}

// One Laguerre evaluation of the degree-m polynomial a at x: the value b with the bound err
// of its rounding error (unscaled), and the denominator gp of the step m / gp, the larger
// of g +- sqrt((m-1)(m h - g^2)); flat when both candidates are 0.
struct LaguerreEval {
    Cplx b;
    double err;
    double abx;
    Cplx gp;
    bool flat;
};

LaguerreEval Evaluate(const Cplx* a, int m, Cplx x, bool* done, double tol)
{
    // Value b, first derivative d and half the second derivative f by Horner's scheme.
    LaguerreEval e{};
    Cplx b = a[m];
    double err = CplxAbs(b);
    Cplx d{0.0, 0.0};
    Cplx f{0.0, 0.0};
    e.abx = CplxAbs(x);
    for (int j = m - 1; j >= 0; --j) {
        f = CplxAdd(CplxMul(x, f), d);
        d = CplxAdd(CplxMul(x, d), b);
        b = CplxAdd(CplxMul(x, b), a[j]);
        err = CplxAbs(b) + e.abx * err;
    }
    e.b = b;
    e.err = err;
    // The value is small enough: no step needed (and b may be 0).
    *done = CplxAbs(b) <= err * tol;
    if (*done)
        return e;
    const Cplx g = CplxDiv(d, b);
    const Cplx g2 = CplxMul(g, g);
    const Cplx h = CplxSub(g2, CplxScale(2.0, CplxDiv(f, b)));
    const Cplx sq =
        CplxSqrt(CplxScale(static_cast<double>(m - 1), CplxSub(CplxScale(static_cast<double>(m), h), g2)));
    e.gp = CplxAdd(g, sq);
    const Cplx gm = CplxSub(g, sq);
    const double abp = CplxAbs(e.gp);
    const double abm = CplxAbs(gm);
    if (abp < abm)
        e.gp = gm;
    e.flat = !(abp > 0.0 || abm > 0.0);
    return e;
}

// The next iterate: every tenth iteration takes only a fraction of the step.
Cplx Next(Cplx x, Cplx dx, int k)
{
    if (k % kLaguerreCycle != 0)
        return CplxSub(x, dx);
    return CplxSub(x, CplxScale(kLaguerreFrac[k / kLaguerreCycle], dx));
}

}  // namespace

int CplxLaguerreRoot(const Cplx* a, int m, Cplx* x)
{
    for (int k = 1; k <= kLaguerreMaxIter; ++k) {
        bool done;
        const LaguerreEval e = Evaluate(a, m, *x, &done, kLaguerreEps);
        if (done)
            return 0;
        const Cplx dx = !e.flat ? CplxDiv(CplxMake(static_cast<double>(m), 0.0), e.gp)
                                : CplxScale(1.0 + e.abx, CplxMake(std::cos(static_cast<double>(k)),
                                                                  std::sin(static_cast<double>(k))));
        const Cplx x1 = CplxSub(*x, dx);
        if (x1.re == x->re && x1.im == x->im)
            return 0;
        *x = Next(*x, dx, k);
    }
    return -1;
}

namespace {

// Laguerre steps against the undeflated polynomial a[0..m], from a root x found on a
// deflated one: returns the iterate with the smallest value, stopping when the value is at
// rounding level, when the step is at rounding level of x, or when three steps bring no
// smaller value. Roots found with the coarse convergence test (1e-6 of the error bound)
// and divided out one by one lose accuracy, most of all in clusters; this brings them back
// to what double precision allows.
Cplx Polish(const Cplx* a, int m, Cplx x)
{
    constexpr int kPolishIter = 40;
    Cplx best = x;
    double bestVal = DBL_MAX;
    int stall = 0;
    for (int k = 1; k <= kPolishIter; ++k) {
        bool done;
        const LaguerreEval e = Evaluate(a, m, x, &done, DBL_EPSILON);
        const double val = CplxAbs(e.b);
        if (val < bestVal) {
            bestVal = val;
            best = x;
            stall = 0;
        } else if (++stall == 3) {
            break;
        }
        if (done || e.flat)
            break;
        const Cplx dx = CplxDiv(CplxMake(static_cast<double>(m), 0.0), e.gp);
        if (CplxAbs(dx) <= 4.0 * DBL_EPSILON * e.abx)
            break;
        x = Next(x, dx, k);
    }
    return best;
}

// Only real roots at or near [lo, hi] are polished (a root found with the coarse test may
// lie up to about 1e-2 from its true place in a cluster); the others are not reported.
bool NearInterval(Cplx x, double lo, double hi)
{
    const double margin = 1e-2 * (1.0 + std::fabs(x.re));
    return std::fabs(x.im) <= margin && x.re >= lo - margin && x.re <= hi + margin;
}

// Two reported real roots closer than this (relative) are taken for one multiple root.
constexpr double kClusterTol = 1e-5;

// A multiple root is found only to about the square root of the rounding error (its value
// is flat there), and its copies scatter around it. Two real roots of one cluster are both
// replaced by the root of the derivative between them (a simple root of p', found to full
// precision by Newton's method) when p is at rounding level there.
void MergeMultiple(const Cplx* a, int m, double* roots, int count)
{
    for (int i = 0; i < count; ++i) {
        for (int k = i + 1; k < count; ++k) {
            const double gap = std::fabs(roots[i] - roots[k]);
            if (gap > kClusterTol * std::fmax(1.0, std::fabs(roots[i])))
                continue;
            double x = (roots[i] + roots[k]) / 2.0;
            for (int it = 0; it < 30; ++it) {
                double d1 = 0.0, d2 = 0.0;  // p'(x), p''(x)
                for (int j = m; j >= 1; --j)
                    d1 = d1 * x + j * a[j].re;
                for (int j = m; j >= 2; --j)
                    d2 = d2 * x + j * (j - 1) * a[j].re;
                if (d2 == 0.0)
                    break;
                const double x1 = x - d1 / d2;
                if (x1 == x)
                    break;
                x = x1;
            }
            double p = 0.0, bound = 0.0;
            for (int j = m; j >= 0; --j) {
                p = p * x + a[j].re;
                bound = bound * std::fabs(x) + std::fabs(a[j].re);
            }
            if (std::fabs(x - roots[i]) <= kClusterTol * std::fmax(1.0, std::fabs(roots[i])) &&
                std::fabs(p) <= 64.0 * DBL_EPSILON * bound)
                roots[i] = roots[k] = x;
        }
    }
}

}  // namespace

int CplxPolyRoots(int n, double* a, double* roots, double lo, double hi)
{
    if (n < 1 || n > kCplxMaxDegree)
        return 0;
    double s = 0.0;
    for (int i = 0; i <= n; ++i)
        s += std::fabs(a[i]);
    const double tol = s * (1e-7 / n);
    for (int i = 0; i <= n; ++i)
        if (std::fabs(a[i]) < tol)
            a[i] = 0.0;
    int m = n;
    while (m >= 1 && std::fabs(a[m]) <= tol)
        --m;
    Cplx c[kCplxMaxDegree + 1];
    Cplx full[kCplxMaxDegree + 1];
    for (int i = 0; i <= m; ++i)
        c[i] = full[i] = Cplx{a[i], 0.0};
    const int mFull = m;
    int count = 0;
    if (m <= 0)
        return 0;
    auto take = [&](double r) {
        if (lo <= r && r <= hi)
            roots[count++] = r;
    };
    while (m > 2) {
        Cplx x{(lo + hi) / 2.0, 0.0};
        if (CplxLaguerreRoot(c, m, &x) != 0)
            return count;
        if (NearInterval(x, lo, hi))
            x = Polish(full, mFull, x);
        if (IsReal(x))
            take(x.re);
        Deflate(c, m, x);
        --m;
        if (!IsReal(x)) {
            // One of a conjugate pair: divide out the other one too (not reported).
            x.im = -x.im;
            Deflate(c, m, x);
            --m;
        }
        for (int i = 0; i <= m; ++i)
            if (CplxAbs(c[i]) < tol)
                c[i] = Cplx{0.0, 0.0};
        while (m > 0 && CplxAbs(c[m]) <= tol)
            --m;
    }
    if (m == 1) {
        Cplx x = CplxScale(-1.0, CplxDiv(c[0], c[1]));
        if (NearInterval(x, lo, hi))
            x = Polish(full, mFull, x);
        if (IsReal(x))
            take(x.re);
    } else if (m == 2) {
        const Cplx disc = CplxSub(CplxMul(c[1], c[1]), CplxScale(4.0, CplxMul(c[0], c[2])));
        const Cplx sq = CplxSqrt(disc);
        Cplx x1 = CplxScale(0.5, CplxDiv(CplxSub(sq, c[1]), c[2]));
        Cplx x2 = CplxScale(-0.5, CplxDiv(CplxAdd(sq, c[1]), c[2]));
        if (NearInterval(x1, lo, hi))
            x1 = Polish(full, mFull, x1);
        if (NearInterval(x2, lo, hi))
            x2 = Polish(full, mFull, x2);
        if (IsReal(x1))
            take(x1.re);
        if (IsReal(x2))
            take(x2.re);
    }
    MergeMultiple(full, mFull, roots, count);
    return count;
}
