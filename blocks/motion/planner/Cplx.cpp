// Complex arithmetic and polynomial roots (see Cplx.h).
#include "Cplx.h"

#include <cfloat>
#include <cmath>
#include <utility>

namespace {

constexpr int kLaguerreMaxIter = 80;
// Every tenth iteration takes a fraction of the step, which breaks limit cycles.
constexpr int kLaguerreCycle = 10;
constexpr double kLaguerreFrac[] = {0.0, 0.5, 0.25, 0.75, 0.13, 0.38, 0.62, 0.88, 1.0};
// Relative size of the rounding error bound of the polynomial's value.
constexpr double kLaguerreEps = 1e-6;
// A root whose imaginary part is at most this fraction of its real part counts as real.
constexpr double kRealRootTol = 2e-6;
// An extreme where the polynomial comes this close to zero without crossing (a complex pair
// whose imaginary part is at most this fraction of its real part) is reported as a near
// root, beside the roots.
constexpr double kNearRootTol = 1e-2;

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

namespace {

constexpr int kRealMaxDegree = 4;

// p(x) and p'(x) of c[0..m] by Horner's scheme.
// The degree m is a template parameter throughout: the loops unroll, with the same
// operations in the same order as a loop over m.
template <int m>
inline double Horner(const double* c, double x, double* d)
{
    double p = c[m];
    double q = 0.0;
    for (int j = m - 1; j >= 0; --j) {
        q = q * x + p;
        p = p * x + c[j];
    }
    *d = q;
    return p;
}

// Root of c[0..m] in [x0, x1], x0 < x1, where p is monotone and p(x0) = p0 and p(x1) = p1 differ
// in sign: Newton steps from the secant's root, a bisection whenever a step leaves the
// bracket, until the step is at rounding level of x.
template <int m>
double Bracketed(const double* c, double x0, double x1, double p0, double p1)
{
    const double s0 = p0;
    double x = x0 - p0 * ((x1 - x0) / (p1 - p0));
    if (!(x > x0 && x < x1))
        x = 0.5 * (x0 + x1);
    for (int it = 0; it < 100; ++it) {
        double d;
        const double p = Horner<m>(c, x, &d);
        if (p == 0.0)
            return x;
        if ((p > 0.0) == (s0 > 0.0))
            x0 = x;
        else
            x1 = x;
        double xn = x - p / d;
        // Converged: the Newton step is at rounding level of x (checked before the bracket
        // test, since a last step of a few ulps may leave the bracket by rounding alone).
        // Not earlier: near a pair of close roots a case's phase times amplify the root's
        // last bits up to 1e7 times.
        if (d != 0.0 && std::fabs(xn - x) <= 2.0 * DBL_EPSILON * std::fabs(x)) {
            x = xn < x0 ? x0 : (xn > x1 ? x1 : xn);
            break;
        }
        if (!(d != 0.0) || !(xn > x0 && xn < x1))
            xn = 0.5 * (x0 + x1);
        if (std::fabs(xn - x) <= 2.0 * DBL_EPSILON * std::fabs(x) || xn == x0 || xn == x1) {
            x = xn;
            break;
        }
        x = xn;
    }
    return x;
}

// Where the near roots go in the roots buffer: the roots themselves take at most 8 (one per
// monotone piece and its end, one per extreme counted as a double root).
constexpr int kNearAt = 12;

// Real roots in [lo, hi] of c[0..m], c[m] != 0, 1 <= m <= 4, ascending, appended to
// roots[*count..]. The extremes of p inside the interval (the roots of p', found the same
// way) split it into monotone pieces; a piece whose ends differ in sign holds one root.
// The extremes (top false): the real roots of a quadratic in closed form.
// Long on purpose: one body per degree (if constexpr), the same operations in the same
// order for each, so that the degrees can be read side by side.
// Near roots (top only): where count[1] is not negative, it counts the extremes whose
// complex pair lies within kNearRootTol, written to roots[kNearAt..].
template <int m, bool top = true>
void RealRootsExact(const double* c, double lo, double hi, double* roots, int* count)
{
    if constexpr (m == 1) {
        const double r = -c[0] / c[1];
        if (lo <= r && r <= hi)
            roots[(*count)++] = r;
    } else if constexpr (m == 2 && !top) {
        const double disc = c[1] * c[1] - 4.0 * c[0] * c[2];
        if (disc < 0.0)
            return;
        const double q = -0.5 * (c[1] + std::copysign(std::sqrt(disc), c[1]));
        double r1 = q / c[2];
        double r2 = q != 0.0 ? c[0] / q : r1;
        if (r2 < r1)
            std::swap(r1, r2);
        if (lo <= r1 && r1 <= hi)
            roots[(*count)++] = r1;
        if (lo <= r2 && r2 <= hi && r2 != r1)
            roots[(*count)++] = r2;
    } else {
        double dc[kRealMaxDegree];
        for (int j = 1; j <= m; ++j)
            dc[j - 1] = j * c[j];
        double crit[16];
        int nc = 0;
        RealRootsExact<m - 1, false>(dc, lo, hi, crit, &nc);
        // The pieces: lo, the extremes strictly inside, hi.
        double pts[kRealMaxDegree + 6];
        int np = 0;
        pts[np++] = lo;
        for (int i = 0; i < nc; ++i)
            if (crit[i] > pts[np - 1] && crit[i] < hi)
                pts[np++] = crit[i];
        pts[np++] = hi;
        double val[kRealMaxDegree + 6];
        for (int i = 0; i < np; ++i) {
            double d;
            val[i] = Horner<m>(c, pts[i], &d);
        }
        const int first = *count;
        for (int i = 0; i + 1 < np; ++i) {
            if (val[i] == 0.0) {
                roots[(*count)++] = pts[i];
                continue;
            }
            if (val[i + 1] != 0.0 && (val[i] > 0.0) != (val[i + 1] > 0.0))
                roots[(*count)++] = Bracketed<m>(c, pts[i], pts[i + 1], val[i], val[i + 1]);
        }
        if (val[np - 1] == 0.0)
            roots[(*count)++] = pts[np - 1];
        // Double roots at the extremes inside the interval.
        for (int i = 1; i + 1 < np; ++i) {
            const double x = pts[i];
            const double p = val[i];
            if (p == 0.0)
                continue;
            double bound = 0.0, p2 = 0.0;
            for (int j = m; j >= 0; --j)
                bound = bound * std::fabs(x) + std::fabs(c[j]);
            for (int j = m; j >= 2; --j)
                p2 = p2 * x + j * (j - 1) * c[j];
            const double tol = kClusterTol * std::fmax(1.0, std::fabs(x));
            bool twin = false;
            if (std::fabs(p) <= 64.0 * DBL_EPSILON * bound) {
                // At rounding level: the two roots beside it, if found, are its scatter.
                twin = true;
                int w = first;
                for (int k = first; k < *count; ++k)
                    if (!(std::fabs(roots[k] - x) <= tol))
                        roots[w++] = roots[k];
                *count = w;
            } else if (p2 != 0.0 && (p > 0.0) == (p2 > 0.0)) {
                // No crossing: a complex pair x +- iy with y^2 = 2p / p''.
                const double y = std::sqrt(2.0 * p / p2);
                twin = y <= kRealRootTol * std::fabs(x);
                if constexpr (top) {
                    if (!twin && count[1] >= 0 && y <= kNearRootTol * std::fabs(x))
                        roots[kNearAt + count[1]++] = x;
                }
            }
            if (twin) {
                int k = *count;
                while (k > first && roots[k - 1] > x) {
                    roots[k] = roots[k - 1];
                    --k;
                }
                roots[k] = x;
                ++*count;
            }
        }
    }
}

// Descartes' rule of signs: true when c[0..m], c[0] != 0, has no root in [lo, hi] because
// its coefficients keep one sign (no positive root) where the interval reaches above 0, and
// those of p(-x) keep one sign where it reaches below 0. Every term c[j] x^j then has the
// sign of p(x): |p| is the bound of its rounding error, and p'' x^2 at most 12 |p|, so no
// extreme counts as a double root either; the search would find nothing.
bool NoSignChange(const double* c, int m, double lo, double hi)
{
    if (c[0] == 0.0)
        return false;
    const bool up = c[0] > 0.0;
    for (int j = 1; j <= m; ++j) {
        if (c[j] == 0.0)
            continue;
        if (hi > 0.0 && (c[j] > 0.0) != up)
            return false;
        if (lo < 0.0 && ((j % 2 == 0 ? c[j] : -c[j]) > 0.0) != up)
            return false;
    }
    return true;
}

// RealRootsExact for a degree m known only at run time.
void RealRootsDegree(const double* c, int m, double lo, double hi, double* roots, int* count)
{
    switch (m) {
    case 1:
        RealRootsExact<1>(c, lo, hi, roots, count);
        break;
    case 2:
        RealRootsExact<2>(c, lo, hi, roots, count);
        break;
    case 3:
        RealRootsExact<3>(c, lo, hi, roots, count);
        break;
    case 4:
        RealRootsExact<4>(c, lo, hi, roots, count);
        break;
    default:
        break;
    }
}

}  // namespace

namespace {

// PolyRealRoots, with the near roots where kNear.
template <bool kNear>
inline int RealRootsOf(int n, const double* a, double* roots, double lo, double hi, bool asGiven, bool* clearedOut,
                       double* near, int* nearCount)
{
    if (clearedOut != nullptr)
        *clearedOut = false;
    if constexpr (kNear)
        *nearCount = 0;
    if (n < 1 || n > kRealMaxDegree)
        return 0;
    double s = 0.0;
    for (int i = 0; i <= n; ++i)
        s += std::fabs(a[i]);
    const double tol = s * (1e-7 / n);
    double z[kRealMaxDegree + 1];
    bool cleared = false;
    for (int i = 0; i <= n; ++i) {
        z[i] = std::fabs(a[i]) < tol ? 0.0 : a[i];
        cleared = cleared || (z[i] != a[i]);
    }
    if (clearedOut != nullptr)
        *clearedOut = cleared;
    // An extreme counted as a double root adds to the real ones: room for more than n. The
    // near roots follow from kNearAt, counted in counts[1] (-1: not asked for).
    double buf[16];
    int counts[2] = {0, kNear ? 0 : -1};
    int& count = counts[0];
    if (asGiven) {
        int m = n;
        while (m >= 1 && a[m] == 0.0)
            --m;
        if (cleared && m >= 1 && !NoSignChange(a, m, lo, hi))
            RealRootsDegree(a, m, lo, hi, buf, counts);
    } else {
        int m = n;
        while (m >= 1 && std::fabs(z[m]) <= tol)
            --m;
        if (m >= 1 && !NoSignChange(z, m, lo, hi))
            RealRootsDegree(z, m, lo, hi, buf, counts);
    }
    if (count > kPolyRealRootsCap)
        count = kPolyRealRootsCap;
    for (int i = 0; i < count; ++i)
        roots[i] = buf[i];
    if constexpr (kNear) {
        for (int i = 0; i < counts[1]; ++i)
            near[i] = buf[kNearAt + i];
        *nearCount = counts[1];
    }
    return count;
}

}  // namespace

int PolyRealRoots(int n, const double* a, double* roots, double lo, double hi, bool asGiven, bool* clearedOut)
{
    return RealRootsOf<false>(n, a, roots, lo, hi, asGiven, clearedOut, nullptr, nullptr);
}

int PolyRealRootsNear(int n, const double* a, double* roots, double lo, double hi, bool asGiven, bool* clearedOut,
                      double* near, int* nearCount)
{
    return RealRootsOf<true>(n, a, roots, lo, hi, asGiven, clearedOut, near, nearCount);
}
