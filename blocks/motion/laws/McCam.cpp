// Cam tables: check, evaluation, start references, connection test and ramp-in (McCam.h).
#include "McCam.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "McDoubleList.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"

namespace {

constexpr double kRel = 1e-6;

bool Equidistant(XLONG alg) { return alg == 2 || alg == 4; }
bool PointTable(XLONG alg) { return alg == 1 || alg == 2; }

// Elements a table of this kind needs in M and S.
int64_t NeedM(const McCamTable& t) { return Equidistant(t.alg) ? 2 : int64_t{t.n} + 1; }
int64_t NeedS(const McCamTable& t)
{
    return PointTable(t.alg) ? int64_t{t.n} + 1 : int64_t{6} * t.n;
}

// Position, velocity and acceleration of a spline segment at t = 0 and t = 1 (per master
// unit with segment length h).
struct Ends {
    double p, v, a;
};
Ends SplineStart(const double* c, double h) { return {c[0], c[1] / h, 2.0 * c[2] / h / h}; }
Ends SplineEnd(const double* c, double h)
{
    return {c[0] + c[1] + c[2] + c[3] + c[4] + c[5],
            (c[1] + 2.0 * c[2] + 3.0 * c[3] + 4.0 * c[4] + 5.0 * c[5]) / h,
            (2.0 * c[2] + 6.0 * c[3] + 12.0 * c[4] + 20.0 * c[5]) / h / h};
}

void SizeMsg(const XCHAR* pszFormat, XLONG cnt, int64_t expected)
{
    XDPRINT(kMcCamFail, pszFormat, static_cast<int>(cnt), static_cast<int>(expected));
}

// The continuity of a spline table (alg 3, 4) between its segments and, when periodic,
// over its cycle.
XSHORT CheckSpline(const McCamTable& t, bool bAccMsg)
{
    const XLONG n = t.n;
    const double* M = t.m;
    const double* S = t.s;
    double lo = S[0], hi = S[0];
    for (XLONG k = 1; k < n; ++k) {
        lo = std::min(lo, S[6 * int64_t{k}]);
        hi = std::max(hi, S[6 * int64_t{k}]);
    }
    const double R = hi - lo;
    const bool eq = t.alg == 4;
    const double D = eq ? (M[1] - M[0]) / 10.0 : (M[n] - M[0]) / 10.0;
    const double tolP = kRel * R, tolV = kRel * R / D, tolA = kRel * R / D / D;
    auto H = [&](XLONG k) { return eq ? (M[1] - M[0]) / n : M[k + 1] - M[k]; };
    auto Seg = [&](XLONG k) { return S + 6 * int64_t{k}; };

    XSHORT r = XR_OK;
    for (XLONG k = 0; k + 1 < n; ++k) {
        const Ends e = SplineEnd(Seg(k), H(k)), b = SplineStart(Seg(k + 1), H(k + 1));
        if (std::fabs(e.p - b.p) > tolP) {
            XDPRINT(kMcCamFail, u"MC_CamTableSelect: step in position (interval=%i, pos1=%lf, pos2=%lf)\n",
                    static_cast<int>(k), e.p, b.p);
            return XR_MC_INVALID_PARAM;
        }
        if (std::fabs(e.v - b.v) > tolV) {
            XDPRINT(kMcCamFail, u"MC_CamTableSelect: step in velocity (interval=%i, vel1=%lf, vel2=%lf)\n",
                    static_cast<int>(k), e.v, b.v);
            return XR_MC_INVALID_PARAM;
        }
        if (std::fabs(e.a - b.a) > tolA) {
            r = XR_FALSE;
            if (bAccMsg)
                XDPRINT(kMcCamWarn,
                        u"MC_CamTableSelect: step in acceleration (interval=%i, acc1=%lf, acc2=%lf)\n",
                        static_cast<int>(k), e.a, b.a);
        }
    }
    if (!t.periodic)
        return r;
    const Ends e = SplineEnd(Seg(n - 1), H(n - 1)), b = SplineStart(Seg(0), H(0));
    if (std::fabs(e.p - b.p) > tolP) {
        XDPRINT(kMcCamFail, u"MC_CamTableSelect: step in position (interval=cycle, pos1=%lf, pos2=%lf)\n",
                e.p, S[0]);
        r = XR_MC_INVALID_PARAM;
    }
    if (std::fabs(e.v - b.v) > tolV) {
        XDPRINT(kMcCamFail, u"MC_CamTableSelect: step in velocity (interval=cycle, vel1=%lf, vel2=%lf)\n",
                e.v, b.v);
        r = XR_MC_INVALID_PARAM;
    }
    if (std::fabs(e.a - b.a) > tolA) {
        if (bAccMsg)
            XDPRINT(kMcCamWarn, u"MC_CamTableSelect: step in acceleration (interval=cycle, acc1=%lf, acc2=%lf)\n",
                    e.a, b.a);
        if (r >= -99)
            r = XR_FALSE;
    }
    return r;
}

// The cycle of a periodic point table (alg 1, 2): the ends meet in position and in the slope
// of their end chords.
XSHORT CheckPointCycle(const McCamTable& t)
{
    const XLONG n = t.n;
    const double* M = t.m;
    const double* S = t.s;
    const auto [lo, hi] = std::minmax_element(S, S + n);
    const double R = *hi - *lo;
    const bool eq = t.alg == 2;
    const double hFirst = eq ? (M[1] - M[0]) / n : M[1] - M[0];
    const double hLast = eq ? hFirst : M[n] - M[n - 1];
    const double D = eq ? (M[1] - M[0]) / 10.0 : (M[n] - M[0]) / 10.0;
    XSHORT r = XR_OK;
    if (std::fabs(S[n] - S[0]) > kRel * R) {
        XDPRINT(kMcCamFail, u"MC_CamTableSelect: step in position (interval=cycle, pos1=%lf, pos2=%lf)\n",
                S[0], S[n]);
        r = XR_MC_INVALID_PARAM;
    }
    const double vStart = (S[1] - S[0]) / hFirst, vEnd = (S[n] - S[n - 1]) / hLast;
    if (std::fabs(vStart - vEnd) > kRel * R / D) {
        XDPRINT(kMcCamFail, u"MC_CamTableSelect: step in velocity (interval=cycle, vel1=%lf, vel2=%lf)\n",
                vStart, vEnd);
        r = XR_MC_INVALID_PARAM;
    }
    return r;
}

}  // namespace

XSHORT McCamValidate(const McCamTable& t, bool bAccMsg)
{
    // Kind, segment count and the first two master values, without a message.
    if (t.alg < 1 || t.alg > 4 || t.n < 2 || t.m == nullptr || t.mCount < 2 || !(t.m[0] < t.m[1]))
        return XR_INVALID_PARAM;
    if (t.s == nullptr || t.sCount != NeedS(t)) {
        SizeMsg(u"MC_CamTableSelect: invalid sValues array (size=%i, expected=%i)\n", t.sCount, NeedS(t));
        return XR_RANGE_CHECK;
    }
    XSHORT r = XR_OK;
    if (t.mCount != NeedM(t)) {
        SizeMsg(u"MC_CamTableSelect: invalid mValues array (size=%i, expected=%i)\n", t.mCount, NeedM(t));
        r = XR_RANGE_CHECK;
    }
    if (!Equidistant(t.alg)) {
        // Knots strictly increasing (a knot that is not a number is not).
        for (XLONG k = 1; k < t.n && k + 1 < t.mCount; ++k) {
            if (!(t.m[k] < t.m[k + 1])) {
                XDPRINT(kMcCamFail, u"MC_CamTableSelect: invalid mValues array (mValues[%i]=%lf, mValues[%i]=%lf)\n",
                        static_cast<int>(k), t.m[k], static_cast<int>(k + 1), t.m[k + 1]);
                r = XR_INVALID_PARAM;
                break;
            }
        }
    }
    if (r < -99)
        return r;
    if (!PointTable(t.alg))
        return CheckSpline(t, bAccMsg);
    if (!t.periodic)
        return XR_OK;
    return CheckPointCycle(t);
}

bool McCamRange(const McCamTable& t, double* pM0, double* pMEnd)
{
    const int64_t nEnd = Equidistant(t.alg) ? 1 : t.n;
    if (t.m == nullptr || nEnd < 0 || t.mCount <= nEnd)
        return false;
    *pM0 = t.m[0];
    *pMEnd = t.m[nEnd];
    return true;
}

namespace {

// Into the range: a non-periodic table takes points within 1e-6 of its length at its ends;
// a periodic one wraps by whole lengths (held inside against rounding).
[[gnu::always_inline]] inline XSHORT IntoRange(const McCamTable& t, double x0, double x1, double x, double* pXr)
{
    double xr = x;
    if (x < x0 || x > x1) {
        const double L = x1 - x0;
        if (!t.periodic) {
            const double e = kRel * L;
            if (std::fabs(x - x0) < e)
                xr = x0;
            else if (std::fabs(x - x1) < e)
                xr = x1;
            else
                return XR_MC_OUT_OF_RANGE;
        } else {
            xr = x > x1 ? x - std::trunc((x - x0) / L) * L : x + std::trunc((x1 - x) / L) * L;
            xr = std::clamp(xr, x0, x1);
        }
    }
    *pXr = xr;
    return XR_OK;
}

// The segment i holding xr, its width h and the position u in [0, 1] within it.
struct CamSegment {
    XLONG i = 0;
    double h = 0.0, u = 0.0;
};

// hEq: the width of a segment of an equidistant table ((M[1] - M[0]) / n).
[[gnu::always_inline]] inline CamSegment Locate(const McCamTable& t, double x0, double hEq, double xr)
{
    const XLONG n = t.n;
    const double* M = t.m;
    CamSegment g;
    if (Equidistant(t.alg)) {
        g.h = hEq;
        const double w = (xr - x0) / g.h;
        g.i = static_cast<XLONG>(std::clamp(std::trunc(w), 0.0, static_cast<double>(n - 1)));
        g.u = w - g.i;
    } else {
        XLONG lo = 0, hi = n;
        while (hi - lo > 1) {
            const XLONG mid = static_cast<XLONG>((int64_t{lo} + hi) / 2);
            if (xr > M[mid])
                lo = mid;
            else
                hi = mid;
        }
        g.i = std::max<XLONG>(hi - 1, 0);
        g.h = M[g.i + 1] - M[g.i];
        g.u = (xr - M[g.i]) / g.h;
    }
    return g;
}

// A point table: the Hermite cubic of segment i with the mean chords as its slopes; a missing
// neighbour is replaced by the own chord (chords per unit of u). Its coefficients in u (they
// do not depend on u), then its point at u.
struct PointCurve {
    double A, B, m0, si;
};
[[gnu::always_inline]] inline XSHORT PointCoefs(const McCamTable& t, const CamSegment& g, PointCurve* pC)
{
    const XLONG n = t.n, i = g.i;
    const double h = g.h;
    const double* M = t.m;
    const double* S = t.s;
    const double d = S[i + 1] - S[i];
    double dp = d, dn = d;
    if (i > 0) {
        const double hp = t.alg == 2 ? h : M[i] - M[i - 1];
        if (!(hp > 0.0))
            return XR_MC_INVALID_PARAM;
        dp = h * (S[i] - S[i - 1]) / hp;
    }
    if (i < n - 1) {
        const double hn = t.alg == 2 ? h : M[i + 2] - M[i + 1];
        if (!(hn > 0.0))
            return XR_MC_INVALID_PARAM;
        dn = h * (S[i + 2] - S[i + 1]) / hn;
    }
    const double m0 = (dp + d) / 2.0, m1 = (d + dn) / 2.0;
    pC->A = 2.0 * (S[i] - S[i + 1]) + m0 + m1;
    pC->B = 3.0 * (S[i + 1] - S[i]) - 2.0 * m0 - m1;
    pC->m0 = m0;
    pC->si = S[i];
    return XR_OK;
}

[[gnu::always_inline]] inline double PointPos(const PointCurve& c, double u)
{
    return ((c.A * u + c.B) * u + c.m0) * u + c.si;
}

[[gnu::always_inline]] inline McCamPoint PointOf(const PointCurve& c, double u, double h)
{
    McCamPoint P;
    P.s = PointPos(c, u);
    P.v = ((3.0 * c.A * u + 2.0 * c.B) * u + c.m0) / h;
    P.a = (6.0 * c.A * u + 2.0 * c.B) / h / h;
    return P;
}

[[gnu::always_inline]] inline XSHORT PointSegment(const McCamTable& t, const CamSegment& g, McCamPoint* pP)
{
    PointCurve c;
    const XSHORT r = PointCoefs(t, g, &c);
    if (r != XR_OK)
        return r;
    *pP = PointOf(c, g.u, g.h);
    return XR_OK;
}

// A spline table: the quintic of segment i, its six coefficients in rising powers of u.
[[gnu::always_inline]] inline McCamPoint SplineSegment(const McCamTable& t, const CamSegment& g)
{
    const double h = g.h, u = g.u;
    const double* c = t.s + 6 * int64_t{g.i};
    McCamPoint P;
    P.s = ((((c[5] * u + c[4]) * u + c[3]) * u + c[2]) * u + c[1]) * u + c[0];
    P.v = ((((5.0 * c[5] * u + 4.0 * c[4]) * u + 3.0 * c[3]) * u + 2.0 * c[2]) * u + c[1]) / h;
    P.a = (((20.0 * c[5] * u + 12.0 * c[4]) * u + 6.0 * c[3]) * u + 2.0 * c[2]) / h / h;
    return P;
}

// The point at xr (within the range) of the segment it lies in (*pG): hEq as for Locate.
[[gnu::always_inline]] inline XSHORT PointAt(const McCamTable& t, double x0, double hEq, double xr, CamSegment* pG,
                                             McCamPoint* pP)
{
    *pG = Locate(t, x0, hEq, xr);
    if (!(pG->h > 0.0))
        return XR_MC_INVALID_PARAM;  // knots no longer increasing
    if (PointTable(t.alg))
        return PointSegment(t, *pG, pP);
    *pP = SplineSegment(t, *pG);
    return XR_OK;
}

}  // namespace

void McCamPrepare(McCamPrep* p)
{
    const McCamTable& t = p->t;
    p->pre = XR_OK;
    p->post = XR_OK;
    p->h = 0.0;
    p->range = McCamRange(t, &p->x0, &p->x1);
    if (t.n < 1)
        p->pre = XR_MC_INVALID_PARAM;
    else if (!p->range)
        p->pre = XR_RANGE_CHECK;
    else if (!(p->x1 > p->x0))
        p->pre = XR_MC_INVALID_PARAM;
    else if (t.alg < 1 || t.alg > 4)
        p->post = XR_MC_FAILURE;
    else if (t.s == nullptr || t.sCount < NeedS(t) || t.mCount < NeedM(t))
        p->post = XR_RANGE_CHECK;
    else if (Equidistant(t.alg))
        p->h = (t.m[1] - t.m[0]) / t.n;
}

bool McCamPrepHolds(const McCamPrep& p, const McCamTable& t)
{
    const McCamTable& q = p.t;
    if (t.alg != q.alg || t.n != q.n || t.periodic != q.periodic || t.m != q.m || t.mCount != q.mCount ||
        t.s != q.s || t.sCount != q.sCount)
        return false;
    // The same description gives the same range test; the range's values are read again.
    if (!p.range)
        return true;
    const int64_t nEnd = Equidistant(t.alg) ? 1 : t.n;
    return std::bit_cast<uint64_t>(t.m[0]) == std::bit_cast<uint64_t>(p.x0) &&
           std::bit_cast<uint64_t>(t.m[nEnd]) == std::bit_cast<uint64_t>(p.x1);
}

namespace {

// The memo's segment is segment i and the values it was made of are unchanged.
[[gnu::always_inline]] inline bool MemoHolds(const McCamSegMemo& m, const double* S, XLONG i)
{
    if (!m.bValid || m.i != i)
        return false;
    const uint64_t d = (std::bit_cast<uint64_t>(S[m.at[0]]) ^ m.s[0]) | (std::bit_cast<uint64_t>(S[m.at[1]]) ^ m.s[1]) |
                       (std::bit_cast<uint64_t>(S[m.at[2]]) ^ m.s[2]) | (std::bit_cast<uint64_t>(S[m.at[3]]) ^ m.s[3]);
    return d == 0;
}

// The point of segment g of a table of kind 2 from the memo's curve, made again first unless
// the memo holds that segment.
[[gnu::always_inline]] inline XSHORT MemoPoint(const McCamTable& t, const CamSegment& g, McCamSegMemo* m,
                                               McCamPoint* pOut, bool bPosOnly)
{
    if (!(g.h > 0.0))
        return XR_MC_INVALID_PARAM;
    const double* S = t.s;
    if (!MemoHolds(*m, S, g.i)) {
        PointCurve c;
        m->bValid = false;
        m->bPoint = false;
        const XSHORT r = PointCoefs(t, g, &c);
        if (r != XR_OK)
            return r;
        const XLONG i = g.i;
        m->i = i;
        m->at[0] = i > 0 ? i - 1 : 0;
        m->at[1] = i;
        m->at[2] = i + 1;
        m->at[3] = i < t.n - 1 ? i + 2 : i + 1;
        for (int k = 0; k < 4; ++k)
            m->s[k] = std::bit_cast<uint64_t>(S[m->at[k]]);
        m->A = c.A;
        m->B = c.B;
        m->m0 = c.m0;
        m->si = c.si;
        m->bValid = true;
    }
    const PointCurve c{m->A, m->B, m->m0, m->si};
    if (bPosOnly)
        pOut->s = PointPos(c, g.u);
    else
        *pOut = PointOf(c, g.u, g.h);
    return XR_OK;
}

}  // namespace

XSHORT McCamEvaluateAt(const McCamPrep& p, double x, McCamPoint* pOut, McCamSegMemo* pMemo, bool bPosOnly)
{
    // The memo's last point for the same coordinate (the same x lies in the same segment).
    const uint64_t uX = std::bit_cast<uint64_t>(x);
    if (pMemo != nullptr && pMemo->bPoint && uX == pMemo->uX && MemoHolds(*pMemo, p.t.s, pMemo->i)) {
        if (bPosOnly)
            pOut->s = pMemo->P.s;
        else
            *pOut = pMemo->P;
        return XR_OK;
    }
    if (p.pre != XR_OK)
        return p.pre;
    if (!std::isfinite(x))
        return XR_MC_OUT_OF_RANGE;
    const McCamTable& t = p.t;
    double xr = x;
    const XSHORT r = IntoRange(t, p.x0, p.x1, x, &xr);
    if (r != XR_OK)
        return r;
    if (p.post != XR_OK) {
        if (p.post == XR_MC_FAILURE)
            XDPRINT(kMcCamAlgMsg, u"Neplatny algoritmus vacky: %i!\n", static_cast<int>(t.alg));
        return p.post;
    }

    CamSegment g;
    McCamPoint P;
    if (pMemo != nullptr && t.alg == 2) {
        const XSHORT rm = MemoPoint(t, Locate(t, p.x0, p.h, xr), pMemo, &P, bPosOnly);
        if (rm != XR_OK)
            return rm;
        if (bPosOnly) {
            pOut->s = P.s;
        } else {
            pMemo->bPoint = true;
            pMemo->uX = uX;
            pMemo->P = P;
            *pOut = P;
        }
        return XR_OK;
    }
    const XSHORT rp = PointAt(t, p.x0, p.h, xr, &g, &P);
    if (rp != XR_OK)
        return rp;
    if (bPosOnly)
        pOut->s = P.s;
    else
        *pOut = P;
    return XR_OK;
}

XSHORT McCamEvaluate(const McCamTable& t, double x, McCamPoint* pOut)
{
    // McCamPrepare and McCamEvaluateAt in one pass, the same steps in the same order.
    const XLONG n = t.n;
    if (n < 1)
        return XR_MC_INVALID_PARAM;
    double x0 = 0.0, x1 = 0.0;
    if (!McCamRange(t, &x0, &x1))
        return XR_RANGE_CHECK;
    if (!(x1 > x0))
        return XR_MC_INVALID_PARAM;
    if (!std::isfinite(x))
        return XR_MC_OUT_OF_RANGE;
    double xr = x;
    const XSHORT r = IntoRange(t, x0, x1, x, &xr);
    if (r != XR_OK)
        return r;

    if (t.alg < 1 || t.alg > 4) {
        XDPRINT(kMcCamAlgMsg, u"Neplatny algoritmus vacky: %i!\n", static_cast<int>(t.alg));
        return XR_MC_FAILURE;
    }
    if (t.s == nullptr || t.sCount < NeedS(t) || t.mCount < NeedM(t))
        return XR_RANGE_CHECK;

    CamSegment g;
    McCamPoint P;
    const XSHORT rp = PointAt(t, x0, Equidistant(t.alg) ? (t.m[1] - t.m[0]) / n : 0.0, xr, &g, &P);
    if (rp != XR_OK)
        return rp;
    *pOut = P;
    return XR_OK;
}

namespace {

// q (rising powers, degree deg) at u.
double PolyAt(const double* q, int deg, double u)
{
    double r = q[deg];
    for (int k = deg - 1; k >= 0; --k)
        r = r * u + q[k];
    return r;
}

// The real roots of c0 + c1 u + c2 u^2 strictly between a and b, rising, into r: their count.
int QuadRootsIn(double c0, double c1, double c2, double a, double b, double* r)
{
    int n = 0;
    auto put = [&](double x) {
        if (x > a && x < b)
            r[n++] = x;
    };
    if (c2 == 0.0) {
        if (c1 != 0.0)
            put(-c0 / c1);
        return n;
    }
    const double disc = c1 * c1 - 4.0 * c2 * c0;
    if (!(disc >= 0.0))
        return 0;  // no turn: the polynomial whose rate this is keeps its direction
    const double q = -0.5 * (c1 + std::copysign(std::sqrt(disc), c1));
    put(q / c2);
    if (q != 0.0)
        put(c0 / q);
    if (n == 2 && r[0] > r[1])
        std::swap(r[0], r[1]);
    return n;
}

// The largest |q| over [a, b], q of degree deg <= 4 (rising powers): at the ends and where
// q's rate turns sign between them. The rate of a quartic is a cubic: its roots are bracketed
// between the turns of the cubic (where it is monotone) and halved 32 times; the value there is
// raised by the rate's largest magnitude over the bracket times its width, so the result is
// never below the maximum.
double PolyMaxAbs(const double* q, int deg, double a, double b)
{
    double m = std::fmax(std::fabs(PolyAt(q, deg, a)), std::fabs(PolyAt(q, deg, b)));
    if (deg <= 1 || !(b > a))
        return m;
    double d[4] = {};
    for (int k = 1; k <= deg; ++k)
        d[k - 1] = k * q[k];
    double crit[3];
    int nc = 0;
    if (deg == 2) {
        if (d[1] != 0.0 && -d[0] / d[1] > a && -d[0] / d[1] < b)
            crit[nc++] = -d[0] / d[1];
    } else if (deg == 3) {
        nc = QuadRootsIn(d[0], d[1], d[2], a, b, crit);
    } else {
        double cuts[4] = {a};
        int nk = 1 + QuadRootsIn(d[1], 2.0 * d[2], 3.0 * d[3], a, b, cuts + 1);
        cuts[nk++] = b;
        for (int k = 0; k + 1 < nk; ++k) {
            double lo = cuts[k], hi = cuts[k + 1];
            double fLo = PolyAt(d, 3, lo);
            const double fHi = PolyAt(d, 3, hi);
            if (fLo == 0.0 || fHi == 0.0) {
                m = std::fmax(m, std::fabs(PolyAt(q, deg, fLo == 0.0 ? lo : hi)));
                continue;
            }
            if ((fLo < 0.0) == (fHi < 0.0))
                continue;
            for (int it = 0; it < 32; ++it) {
                const double mid = 0.5 * (lo + hi);
                const double f = PolyAt(d, 3, mid);
                if ((f < 0.0) == (fLo < 0.0)) {
                    lo = mid;
                    fLo = f;
                } else {
                    hi = mid;
                }
            }
            const double slope = std::fmax(std::fabs(PolyAt(d, 3, lo)), std::fabs(PolyAt(d, 3, hi)));
            m = std::fmax(m, std::fabs(PolyAt(q, deg, 0.5 * (lo + hi))) + slope * (hi - lo));
        }
    }
    for (int k = 0; k < nc; ++k)
        m = std::fmax(m, std::fabs(PolyAt(q, deg, crit[k])));
    return m;
}

// A segment's slope, curvature and curvature rate as polynomials in its own coordinate (0 at
// its first knot, 1 at its last), per unit of the table's coordinate.
struct SegPolys {
    double q1[5] = {}, q2[4] = {}, q3[3] = {};
    int d1 = 0, d2 = 0, d3 = 0;
    double h = 0.0;
};

XSHORT SegOf(const McCamTable& t, double hEq, XLONG i, SegPolys* pS)
{
    CamSegment g;
    g.i = i;
    g.h = Equidistant(t.alg) ? hEq : t.m[i + 1] - t.m[i];
    if (!(g.h > 0.0) || !std::isfinite(g.h))
        return XR_MC_INVALID_PARAM;
    const double h = g.h, h2 = h * h, h3 = h2 * h;
    SegPolys& s = *pS;
    s.h = h;
    if (PointTable(t.alg)) {
        PointCurve c;
        const XSHORT r = PointCoefs(t, g, &c);
        if (r != XR_OK)
            return r;
        s.d1 = 2;
        s.q1[0] = c.m0 / h;
        s.q1[1] = 2.0 * c.B / h;
        s.q1[2] = 3.0 * c.A / h;
        s.d2 = 1;
        s.q2[0] = 2.0 * c.B / h2;
        s.q2[1] = 6.0 * c.A / h2;
        s.d3 = 0;
        s.q3[0] = 6.0 * c.A / h3;
        return XR_OK;
    }
    const double* c = t.s + 6 * int64_t{i};
    s.d1 = 4;
    for (int k = 1; k <= 5; ++k)
        s.q1[k - 1] = k * c[k] / h;
    s.d2 = 3;
    for (int k = 2; k <= 5; ++k)
        s.q2[k - 2] = k * (k - 1) * c[k] / h2;
    s.d3 = 2;
    for (int k = 3; k <= 5; ++k)
        s.q3[k - 3] = k * (k - 1) * (k - 2) * c[k] / h3;
    return XR_OK;
}

}  // namespace

McCamWay McCamPieces(const McCamPrep& p, double u, double len, McCamPiece* out, int max)
{
    McCamWay w;
    if (p.pre != XR_OK) {
        w.err = p.pre;
        return w;
    }
    if (!std::isfinite(u) || !std::isfinite(len)) {
        w.err = XR_MC_OUT_OF_RANGE;
        return w;
    }
    const McCamTable& t = p.t;
    double xr = u;
    w.err = IntoRange(t, p.x0, p.x1, u, &xr);
    if (w.err == XR_OK)
        w.err = p.post;
    if (w.err != XR_OK || max <= 0)
        return w;
    const CamSegment g = Locate(t, p.x0, p.h, xr);
    SegPolys c;
    w.err = SegOf(t, p.h, g.i, &c);
    if (w.err != XR_OK)
        return w;
    const bool fwd = len >= 0.0;
    double left = std::fabs(len), uf = std::clamp(g.u, 0.0, 1.0), step = 0.0;
    XLONG i = g.i;
    // A start on a knot, the way leaving the segment before it: the step there is counted too.
    const XLONG back = fwd ? i - 1 : i + 1;
    if ((fwd ? uf == 0.0 : uf == 1.0) && (t.periodic || (back >= 0 && back < t.n))) {
        SegPolys b;
        if (SegOf(t, p.h, back < 0 ? t.n - 1 : back >= t.n ? 0 : back, &b) == XR_OK)
            step = std::fabs(PolyAt(c.q2, c.d2, uf) - PolyAt(b.q2, b.d2, 1.0 - uf));
    }
    // Each pass takes a piece or crosses a knot at a segment's end (at most one such a piece).
    for (int pass = 0; pass < 2 * max + 2; ++pass) {
        const double room = (fwd ? 1.0 - uf : uf) * c.h;
        const double take = std::fmin(room, left);
        if (take > 0.0 || step > 0.0) {
            if (w.n >= max)
                break;
            const double ub = take >= room ? (fwd ? 1.0 : 0.0) : uf + (fwd ? take : -take) / c.h;
            const double lo = std::fmin(uf, ub), hi = std::fmax(uf, ub);
            McCamPiece& q = out[w.n++];
            q.at = w.covered;
            q.len = take;
            q.v = PolyMaxAbs(c.q1, c.d1, lo, hi);
            q.a = PolyMaxAbs(c.q2, c.d2, lo, hi);
            q.j = PolyMaxAbs(c.q3, c.d3, lo, hi);
            q.step = step;
            step = 0.0;
            w.covered += take;
            left -= take;
        }
        if (take < room || !(left > 0.0))
            break;  // the way ends within this segment
        const double aEnd = PolyAt(c.q2, c.d2, fwd ? 1.0 : 0.0);
        XLONG ni = fwd ? i + 1 : i - 1;
        if (ni < 0 || ni >= t.n) {
            if (!t.periodic) {
                w.ends = true;
                break;
            }
            ni = fwd ? 0 : t.n - 1;
        }
        w.err = SegOf(t, p.h, ni, &c);
        if (w.err != XR_OK)
            break;
        i = ni;
        uf = fwd ? 0.0 : 1.0;
        step = std::fabs(PolyAt(c.q2, c.d2, uf) - aEnd);
    }
    return w;
}

bool McCamStartRefs(XLONG sm, double pM, double pS, double mOff, double sOff, double* pXsm,
                    double* pXss)
{
    if (sm < MC_CAM_MASTER_REL || sm > MC_CAM_BOTH_ABS)
        return false;
    const bool masterRel = sm == MC_CAM_MASTER_REL || sm == MC_CAM_BOTH_REL;
    const bool slaveRel = sm == MC_CAM_SLAVE_REL || sm == MC_CAM_BOTH_REL;
    *pXsm = (masterRel ? pM : 0.0) + mOff;
    *pXss = (slaveRel ? pS : 0.0) + sOff;
    return true;
}

bool McRampConnects(double ds, double dv, const McRampLimits& lim, double T)
{
    return std::fabs(ds) <= lim.vAppl * T && std::fabs(dv) <= lim.aAppl * T;
}

McRampIn McRampInPlan(double ds, double dv, double da, double R, const McRampLimits& lim)
{
    McRampIn q;
    const double aR = std::min(lim.aAppl, lim.dAppl);
    q.rt = std::fabs(ds) / R;
    const double tv = std::fabs(dv) / (aR * R / lim.vAppl);
    if (tv > q.rt)
        q.rt = tv;
    const bool bQuintic = lim.jerk > 0.0;
    if (bQuintic) {
        const double ta = std::fabs(da) / lim.jerk;
        if (ta > q.rt)
            q.rt = ta;
    }
    McRampInFit(&q, -ds, -dv, -da, bQuintic);
    return q;
}

namespace {

// The jerk of a blend at tau (the third derivative over rt^3).
double RampJerk(const McRampIn& q, double tau)
{
    const double* r = q.r;
    return ((60.0 * r[5] * tau + 24.0 * r[4]) * tau + 6.0 * r[3]) / (q.rt * q.rt * q.rt);
}

// What the slave joining a target must keep: the target's velocity and acceleration now, the
// slave's limits (jLim 0: none), the period T. With bHead the blend leaves headroom for the
// target's acceleration and its change at jT (see RampExcess).
struct RampBound {
    double vT, aT, vLim, aLim, jLim, T;
    bool bHead = false;
    double jT = 0.0;
    double aUp = 0.0, aDown = 0.0;  // the acceleration's limits speeding up and slowing down
    // With bNext, v1 is the target's velocity one tick ahead: a new blend's first row (the
    // target's there and the blend's) moves the slave's velocity by at most aStep T.
    bool bNext = false;
    double v1 = 0.0, aStep = 0.0;
};

RampBound Bound(double dv, double da, double vT, double aT, const McRampLimits& lim, double T, bool bOwn = true)
{
    // The slave's own velocity and acceleration (target minus gap) bound it when already beyond:
    // the acceleration only in the regime it is in (at rest, the one whose limit is the larger),
    // so that a blend from a slave braking at D beyond A does not go on at D once it turns.
    // Without bOwn the limits alone bound it.
    const double vS = bOwn ? vT - dv : 0.0, aSlave = bOwn ? aT - da : 0.0, aS = std::fabs(aSlave) * 1.000001;
    RampBound b{vT,
                aT,
                std::fmax(0.999 * lim.vAppl, std::fabs(vS) * 1.000001),
                std::fmax(0.999 * std::min(lim.aAppl, lim.dAppl), aS),
                lim.jerk > 0.0 ? lim.jerk : 0.0,
                T};
    b.aUp = 0.999 * lim.aAppl;
    b.aDown = 0.999 * lim.dAppl;
    const bool bUp = vS * aSlave > 0.0 || (vS == 0.0 && b.aUp >= b.aDown);
    const bool bDown = vS * aSlave < 0.0 || (vS == 0.0 && b.aDown >= b.aUp);
    if (bUp)
        b.aUp = std::fmax(b.aUp, aS);
    if (bDown)
        b.aDown = std::fmax(b.aDown, aS);
    return b;
}

// The ticks ahead over which the target is taken to go on as it does now.
constexpr int kAhead = 4;

// The rate at which the target's acceleration is taken to change (bHead): jT (a trend, see
// McTargetJerk) where the slave could follow it, within its own jerk limit; a faster change is
// taken as a step, already in aT.
double TargetJerk(const RampBound& b)
{
    if (!b.bHead || !std::isfinite(b.jT))
        return 0.0;
    return b.jLim > 0.0 && std::fabs(b.jT) > b.jLim ? 0.0 : b.jT;
}

// How far the blend q leaves the bound from tau0 on: the largest of |v| / vLim, |a| over its
// regime's limit (aUp speeding up, aDown slowing down) and |jerk| / jLim (at most 1: within;
// infinite for no number). Over the next four ticks the
// target goes on with its acceleration; over the whole rest (64 points) the blend keeps the
// limits also with the target's acceleration ended (a master that stops accelerating). With
// bHead the blend leaves headroom for the target over the time it needs to react: over the next
// ticks, and with a jerk limit over the time in which the blend's acceleration comes back from
// the whole limit at that limit, the target's acceleration goes on, changing at TargetJerk. What
// the target does later is met by planning again every tick (McRampInRenew), while that time
// still lies ahead.
double RampExcess(const McRampIn& q, double tau0, const RampBound& b)
{
    double x = 0.0;
    const auto take = [&x](double e) { x = std::isnan(e) ? INFINITY : std::fmax(x, e); };
    const auto check = [&](double tau, double aT, double jT) {
        const McSva d = McRampInAt(q, tau);
        const double dt = (tau - tau0) * q.rt;
        const double v = b.vT + (aT + jT * dt / 2.0) * dt + d.v, a = aT + jT * dt + d.a;
        take(std::fabs(v) / b.vLim);
        // The acceleration by its regime: A speeding up, D slowing down (the larger at rest).
        take(std::fabs(a) / (a * v > 0.0 ? b.aUp : v * a < 0.0 ? b.aDown : std::fmax(b.aUp, b.aDown)));
        if (b.jLim > 0.0)
            take(std::fabs(RampJerk(q, tau)) / b.jLim);
    };
    const double jT = TargetJerk(b);
    // A new cubic (no jerk limit) steps the slave's acceleration at its start: its first row's
    // velocity takes the mean of that step and the acceleration a tick later.
    if (b.jLim <= 0.0 && tau0 <= 0.0)
        check(tau0, b.aT, 0.0);
    // A new blend planned against the next tick's acceleration starts from the slave's less that
    // one, while the target's velocity moves over that tick as its own acceleration did (from its
    // present one, which may still change within the tick): the first row's velocity step as the
    // rows will give it.
    if (b.bNext && tau0 <= 0.0 && b.T < q.rt) {
        const double dv = b.v1 - b.vT + McRampInAt(q, b.T / q.rt).v - McRampInAt(q, 0.0).v;
        take(std::fabs(dv) / (b.aStep * b.T));
    }
    // Each row and the middle of the tick before it: a blend whose acceleration starts at the
    // slave's limit may peak between two rows, and the velocity step between them is its mean.
    for (int k = 1; k <= 2 * kAhead; ++k)
        if (const double tau = tau0 + k * b.T / (2.0 * q.rt); tau < 1.0)
            check(tau, b.aT, jT);
    if (b.bHead && b.jLim > 0.0) {
        const double horizon = b.aLim / b.jLim;
        for (int k = 1; k <= 16; ++k)
            if (const double tau = tau0 + (kAhead * b.T + horizon * k / 16.0) / q.rt; tau < 1.0)
                check(tau, b.aT, jT);
    }
    for (int i = 0; i <= 64; ++i)
        check(tau0 + (1.0 - tau0) * i / 64.0, 0.0, 0.0);
    return x;
}

// The duration for the gaps dp, dv, da (slave minus target) from est on, in steps of
// kRampLengthen up to 36 times est and at least 20 s: the first whose blend keeps the bound; else
// the one that leaves it least.
bool RampSearch(McRampIn* q, double dp, double dv, double da, bool bQuintic, double est, const RampBound& b)
{
    double best = est, bestX = INFINITY;
    const double end = std::fmax(36.0 * est, 20.0);
    for (double rt = est; rt < end; rt *= kRampLengthen) {
        McRampIn r;
        r.rt = rt;
        McRampInFit(&r, dp, dv, da, bQuintic);
        const double x = RampExcess(r, 0.0, b);
        if (x <= 1.0) {
            q->rt = rt;
            return true;
        }
        if (x < bestX) {
            bestX = x;
            best = rt;
        }
    }
    q->rt = best;
    return false;
}

McRampIn Within(double est, double ds, double dv, double da, const RampBound& b, bool bQuintic, bool* pFits = nullptr)
{
    McRampIn q;
    q.rt = est;
    bool bFits = !(est > 0.0);  // no gap to close
    if (std::isfinite(est) && est > 0.0)
        bFits = RampSearch(&q, -ds, -dv, -da, bQuintic, est, b);
    if (pFits != nullptr)
        *pFits = bFits;
    McRampInFit(&q, -ds, -dv, -da, bQuintic);
    return q;
}

RampBound HeadBound(double dv, double da, double vT, double aT, const double* pJerk, const McRampLimits& lim, double T,
                    const double* pV1, bool bOwn = true)
{
    RampBound b = Bound(dv, da, vT, aT, lim, T, bOwn);
    if (pJerk != nullptr && std::isfinite(*pJerk)) {
        b.bHead = true;
        b.jT = *pJerk;
    }
    if (pV1 != nullptr && std::isfinite(*pV1)) {
        b.bNext = true;
        b.v1 = *pV1;
        b.aStep = 0.999 * std::fmax(lim.aAppl, lim.dAppl);
    }
    return b;
}

}  // namespace

McRampIn McRampInWithin(double est, double ds, double dv, double da, double vT, double aT, const McRampLimits& lim,
                        double T)
{
    return Within(est, ds, dv, da, Bound(dv, da, vT, aT, lim, T), lim.jerk > 0.0);
}

bool McRampInFits(const McRampIn& q, double vT, double aT, double dv, double da, const McRampLimits& lim, double T)
{
    return !(q.rt > 0.0) || RampExcess(q, 0.0, Bound(-dv, -da, vT, aT, lim, T)) <= 1.0;
}

McRampIn McRampInPlanWithin(double ds, double dv, double da, double vT, double aT, double R, const McRampLimits& lim,
                            double T, const double* pJerk, bool* pFits, const double* pV1)
{
    const double est = McRampInPlan(ds, dv, da, R, lim).rt;
    bool bFits = true;
    const McRampIn q =
        Within(est, ds, dv, da, HeadBound(dv, da, vT, aT, pJerk, lim, T, pV1), lim.jerk > 0.0, &bFits);
    if (pFits != nullptr)
        *pFits = bFits && !(q.rt > std::fmax(kRampStretch * est, kRampStretchFloor));
    return q;
}

McRampIn McRampInShortest(const McRampIn& within, bool bFits, double ds, double dv, double da, double vT, double aT,
                          const McRampLimits& lim, double T, const double* pJerk, const double* pV1, double below)
{
    McRampIn q = within;
    if (bFits && q.rt > 0.0 && q.rt / kRampLengthen < below) {
        const RampBound b = HeadBound(dv, da, vT, aT, pJerk, lim, T, pV1);
        const bool bQuintic = lim.jerk > 0.0;
        double lo = q.rt / kRampLengthen, hi = q.rt;
        for (int i = 0; i < kRampRefine; ++i) {
            McRampIn r;
            r.rt = 0.5 * (lo + hi);
            McRampInFit(&r, -ds, -dv, -da, bQuintic);
            if (RampExcess(r, 0.0, b) <= kRampRefineSpare) {
                hi = r.rt;
                q = r;
            } else {
                lo = r.rt;
            }
        }
    }
    return q;
}

bool McRampInRenew(McRampIn* q, double tau0, double ds, double dv, double da, double vT, double aT,
                   const McRampLimits& lim, double T, const double* pJerk, bool* pFits, const double* pV1,
                   bool bOwn)
{
    const RampBound b = HeadBound(dv, da, vT, aT, pJerk, lim, T, pV1, bOwn);
    if (pFits != nullptr)
        *pFits = true;
    // A little above the plan's own bound, so that a plan just made is not made again.
    if (RampExcess(*q, tau0, b) <= 1.0005)
        return false;
    *q = Within(q->rt * (1.0 - tau0), ds, dv, da, b, lim.jerk > 0.0, pFits);
    return true;
}

bool McRampInShorten(McRampIn* q, double tau0, double* pAPlan, double ds, double dv, double da, double vT,
                     double aNow, double aT, double R, const McRampLimits& lim, double T, const double* pJerk,
                     const double* pV1, const McRampIn* pPlan, bool bPlanFits)
{
    const double aPlan = std::fabs(*pAPlan);
    if (!(R > 0.0) || !(aPlan > 0.01 * std::min(lim.aAppl, lim.dAppl)) || !(std::fabs(aT) <= 0.5 * aPlan))
        return false;
    if (!McRampSettled(aNow, aT, lim, T))
        return false;  // the target's acceleration still changes: planned again one tick later
    *pAPlan = aT;
    bool bFits = bPlanFits;
    const McRampIn n =
        pPlan != nullptr ? *pPlan : McRampInPlanWithin(ds, dv, da, vT, aT, R, lim, T, pJerk, &bFits, pV1);
    if (!bFits || !(n.rt >= T) || !(n.rt <= 0.8 * q->rt * (1.0 - tau0)))
        return false;
    *q = n;
    return true;
}

double McTargetJerk(double aPrev, double a0, double a1, double T)
{
    const double d0 = a0 - aPrev, d1 = a1 - a0;
    const bool bTrend = d0 * d1 > 0.0 && std::fabs(d1 - d0) <= 0.5 * std::fmax(std::fabs(d0), std::fabs(d1));
    return bTrend && T > 0.0 ? d1 / T : 0.0;
}

void McRampInAdd(const McRampIn& q, double n, double T, double* pS, double* pV, double* pA)
{
    if (!(q.rt >= T))
        return;
    const double tau = n * T / q.rt;
    if (!(tau < 1.0))
        return;
    const McSva d = McRampInAt(q, tau);
    *pS += d.s;
    *pV += d.v;
    *pA += d.a;
}
