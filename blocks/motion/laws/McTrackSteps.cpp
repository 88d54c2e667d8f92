// The tracking and braking steps of the group tracking block (see McTrackSteps.h).
#include "McTrackSteps.h"

#include <algorithm>
#include <cmath>

#include "platform/XPrint.h"
#include "platform/XResult.h"

namespace {

constexpr double kEps = 1e-6;  // relative tolerance of the velocity tests

// The rows of coordinate k.
struct Rows {
    double* p;
    int n, k;
    double& At(int row) const { return p[McTrackRow(n, row, k)]; }
    McSva Now() const { return {At(0), At(1), At(2)}; }
    void Write(int half, double s, double v, double a) const
    {
        At(4 * half) = s;
        At(4 * half + 1) = v;
        At(4 * half + 2) = a;
    }
    void WriteFull(int half, double s, double v, double a) const
    {
        Write(half, s, v, a);
        At(4 * half + 3) = 0.0;
    }
    // The half one tick ahead of x at its constant acceleration.
    void Ahead(const McSva& x, double T) const { WriteFull(1, x.s + T * (x.v + T * x.a / 2.0), x.v + T * x.a, x.a); }
};

// The reference's rate over iLen ticks, or 0 without history.
double Rate(const McTrackStep& c, double now, int k)
{
    return c.hist != nullptr && c.iLen > 0 ? (now - c.hist[k]) / (c.T * c.iLen) : 0.0;
}

}  // namespace

double mcTrackChange(double vFrom, double vTo, double aFrom, double aTo, const McLimits& lim, McSegList* seg,
                     double* vPeak)
{
    *vPeak = std::fmax(std::fabs(vFrom), std::fabs(vTo));
    if (seg != nullptr)
        *seg = McSegList{};
    return mcVelChangeTime(vFrom, vTo, aFrom, aTo, &lim, seg, vPeak);
}

void mcTrackAdvance(McSva& x, double d, double j)
{
    x.s += ((j / 6.0 * d + x.a / 2.0) * d + x.v) * d;
    x.v += (j / 2.0 * d + x.a) * d;
    x.a += j * d;
}

bool mcTrackWalk(McSva& x, const McSegList& seg, double T, bool bJerk)
{
    double t = 0.0, u = 0.0;
    bool bAll = true;
    const int count = std::clamp(seg.count, 0, kMcSegCap);
    for (int i = 0; i < count; ++i) {
        const double d = seg.seg[i].t;
        if (d == 0.0)
            continue;
        u = seg.seg[i].val;
        if (t + d > T) {
            bAll = false;
            break;
        }
        t += d;
        if (bJerk) {
            mcTrackAdvance(x, d, u);
        } else {
            x.s += (u / 2.0 * d + x.v) * d;
            x.v += u * d;
        }
    }
    if (bAll)
        u = 0.0;
    const double rest = T - t;
    if (bJerk) {
        mcTrackAdvance(x, rest, u);
    } else {
        x.s += (u / 2.0 * rest + x.v) * rest;
        x.v += u * rest;
        x.a = u;
    }
    return bAll;
}

double mcTrackSpan(const McSegList& seg)
{
    double t = 0.0;
    for (int i = 0; i < std::clamp(seg.count, 0, kMcSegCap); ++i)
        t += seg.seg[i].t;
    return t;
}

McTrackCatch mcTrackCatchUp(const McLimits& L, double T, double v, double a, double d, double vr, bool bJerk)
{
    McTrackCatch m;
    // d is where the reference stands at the end of this tick; it moves on at vr, so at the end
    // of a change of duration tc it stands at d + vr (tc - T).
    const double brake = mcTrackChange(v, vr, a, 0.0, L, &m.plan, &m.peak);
    const double dEnd = d + vr * (mcTrackSpan(m.plan) - T);
    const McSeg p0 = m.plan.seg[0];
    // Room ahead: taking on the reference velocity at once still ends before the reference.
    const bool bAhead = brake < dEnd;
    const bool bPhase0 = (bAhead ? p0.val > 0.0 : p0.val < 0.0) && p0.t > T;
    // A tick that covers sTick and leaves (vStart, aStart) still lets the coordinate take on the
    // reference velocity on the same side of the reference, within vMax.
    auto probe = [&](double vStart, double aStart, double sTick) {
        McSegList change;
        double peak;
        const double brake2 = mcTrackChange(vStart, vr, aStart, 0.0, L, &change, &peak);
        const double dTry = d + vr * mcTrackSpan(change);
        return (bAhead ? sTick + brake2 < dTry : sTick + brake2 > dTry) && peak <= L.vMax;
    };
    if (!bJerk) {
        const double aUse = bAhead ? (v >= 0.0 ? L.aMax : L.dMax) : (v >= 0.0 ? -L.dMax : -L.aMax);
        const double vTry = v + aUse * T;
        if (bPhase0)
            m.u = p0.val;
        else if (probe(vTry, a, vTry * T))
            m.u = aUse;
        else if ((bAhead ? v * T + brake < dEnd + vr * T : v * T + brake > dEnd + vr * T) &&
                 std::fabs(v - vr) > kEps * L.vMax)
            m.u = 0.0;  // cruise
        else if (p0.t > T)
            m.u = p0.val;
        else
            m.walk = true;
        return m;
    }
    // Full jerk toward the reference, cut where the acceleration would pass the limit of the
    // direction of motion (the change would take it back and the next tick push it on again).
    const double aHi = v >= 0.0 ? L.aMax : L.dMax, aLo = v >= 0.0 ? -L.dMax : -L.aMax;
    const double jUse = std::clamp(std::fmax(std::fmin(bAhead ? L.jMax : -L.jMax, (aHi - a) / T), (aLo - a) / T),
                                   -L.jMax, L.jMax);
    if (bPhase0)
        m.u = p0.val;
    else if (probe(v + (a + jUse * T / 2.0) * T, a + jUse * T, (v + (a / 2.0 + jUse * T / 6.0) * T) * T))
        m.u = jUse;
    else if (p0.t > T)
        m.u = p0.val;
    else
        m.walk = true;
    return m;
}

double mcTrackCloseRest(const McLimits& L, double T, bool bJerk, double s, double r)
{
    const double e = r - s;
    const double step = bJerk ? L.jMax / 6.0 * T * T * T : std::fmin(L.aMax, L.dMax) / 2.0 * T * T;
    return std::fabs(e) < step ? r : s + (e > 0.0 ? step : -step);
}

bool mcTrackAccWithin(const McLimits& L, double tolV, double v, double aReq)
{
    return (v > -tolV && -L.dMax < aReq && aReq < L.aMax) || (v < tolV && -L.aMax < aReq && aReq < L.dMax);
}

bool mcTrackVelStepWithin(const McLimits& L, double T, double v, double vr)
{
    return std::fabs(v - vr) < std::fmin(L.aMax, L.dMax) * T;
}

XSHORT mcTrackPosition(McTrackStep& c, int k)
{
    const Rows R{c.p, c.n, k};
    const McSva x0 = R.Now();
    const double T = c.T;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const McLimits& L = c.lim;
    const bool bJerk = McTrackJerkLimited(c);
    const double r = c.ref[k];
    const double e = r - x0.s;
    const double aReq = 2.0 * (e - x0.v * T) / (T * T);
    const double vr = std::clamp(Rate(c, r, k), -L.vMax, L.vMax);
    const double v = x0.v, a = x0.a;

    bool bDirect = std::fabs(v + aReq * T) < L.vMax && mcTrackVelStepWithin(L, T, v, vr) &&
                   mcTrackAccWithin(L, kEps * L.vMax, v, aReq);
    if (bDirect && bJerk) {
        const double jT = L.jMax * T;
        bDirect = std::fabs(aReq - a) < jT && std::fabs(aReq) < jT && std::fabs((v - vr) / T - a) < jT;
    }
    if (bDirect) {
        R.WriteFull(0, r, vr, aReq);
        R.WriteFull(1, r + T * (vr + T * aReq / 2.0), vr, 0.0);
        return XR_OK;
    }

    // Catch-up at the limits.
    c.inTrack = false;
    const McTrackCatch m = mcTrackCatchUp(L, T, v, a, e, vr, bJerk);
    McSva x = x0;
    if (m.walk) {
        if (mcTrackWalk(x, m.plan, T, bJerk))
            x.s = mcTrackCloseRest(L, T, bJerk, x.s, r);
        R.Write(0, x.s, x.v, x.a);
        R.Ahead(x, T);
        return XR_OK;
    }
    if (!bJerk) {
        const double u = m.u;
        const double s1 = x0.s + T * (v + T * u / 2.0), v1 = v + T * u;
        R.WriteFull(0, s1, v1, u);
        R.WriteFull(1, s1 + T * (v1 + T * u / 2.0), v1 + T * u, u);
        return XR_OK;
    }
    mcTrackAdvance(x, T, m.u);
    R.WriteFull(0, x.s, x.v, x.a);
    McSva y = x;
    mcTrackAdvance(y, T, m.u);
    R.WriteFull(1, y.s, y.v, y.a);
    return XR_OK;
}

XSHORT mcTrackVelocity(McTrackStep& c, int k)
{
    const Rows R{c.p, c.n, k};
    const McSva x0 = R.Now();
    const double T = c.T;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const McLimits& L = c.lim;
    const bool bJerk = McTrackJerkLimited(c);
    const double v = x0.v, a = x0.a;
    const double vr = std::clamp(c.ref[k], -L.vMax, L.vMax);
    // The rate between references cut alike (a constant reference beyond the limit has none).
    double ar = c.hist != nullptr && c.iLen > 0
                    ? (vr - std::clamp(c.hist[k], -L.vMax, L.vMax)) / (T * c.iLen)
                    : 0.0;
    if (v > -kEps * L.vMax)
        ar = std::fmax(std::fmin(ar, L.aMax), -L.dMax);
    if (v < kEps * L.vMax)
        ar = std::fmax(std::fmin(ar, L.dMax), -L.aMax);
    // A reference cut at the velocity limit does not accelerate beyond it.
    if ((vr >= L.vMax && ar > 0.0) || (vr <= -L.vMax && ar < 0.0))
        ar = 0.0;
    const double aReq = (vr - v) / T;

    bool bDirect = std::fabs(v + aReq * T) < L.vMax && mcTrackVelStepWithin(L, T, v, vr) &&
                   mcTrackAccWithin(L, kEps * L.vMax, v, aReq);
    if (bDirect && bJerk) {
        const double jT = L.jMax * T;
        bDirect = std::fabs(aReq - a) < jT && std::fabs(ar - aReq) < jT && std::fabs((v - vr) / T - a) < jT;
    }
    if (bDirect) {
        const double s1 = x0.s + T * (v + T * ar / 2.0);
        R.WriteFull(0, s1, vr, ar);
        R.WriteFull(1, s1 + (vr + T * ar / 2.0) * T, vr, ar);
        return XR_OK;
    }

    c.inTrack = false;
    McSegList seg;
    double vPeak;
    double sChg = mcTrackChange(v, vr, a, ar, L, &seg, &vPeak);
    // A change that ends accelerating but passes the velocity limit on its way aims at the
    // reference velocity at rest of the acceleration instead.
    if (sChg != kMcNever && vPeak > L.vMax * kMcLimitFactor && ar != 0.0) {
        ar = 0.0;
        sChg = mcTrackChange(v, vr, a, ar, L, &seg, &vPeak);
    }
    const McSeg s0 = seg.seg[0];
    if (!bJerk) {
        const double u = sChg == kMcNever ? 0.0 : s0.val * (s0.t >= T ? 1.0 : s0.t / T);
        const double s1 = x0.s + T * (v + T * u / 2.0), v1 = v + u * T;
        R.WriteFull(0, s1, v1, u);
        const double u1 = s0.t <= T ? 0.0 : u;
        R.WriteFull(1, s1 + (v1 + T * u1 / 2.0) * T, v1 + T * u1, ar);
        return XR_OK;
    }
    if (seg.count == 0 || s0.t >= T) {
        double j = s0.val;
        if (sChg == kMcNever) {
            // The change toward (vr, ar) is not feasible: the acceleration goes back toward 0.
            if (XPrintEnabled(0x1000))
                dPrint(0x1000, u"%s", u"OM_TRACK: GetDistance failed\n");
            const double jT = L.jMax * T;
            j = std::fabs(a) < jT ? -a / T : (a > 0.0 ? -L.jMax : L.jMax);
        }
        McSva x = x0;
        mcTrackAdvance(x, T, j);
        R.WriteFull(0, x.s, x.v, x.a);
        R.Ahead(x, T);
        return XR_OK;
    }
    McSva x = x0;
    mcTrackWalk(x, seg, T, true);
    R.WriteFull(0, x.s, x.v, x.a);
    R.Ahead(x, T);
    return XR_OK;
}

namespace {

// One tick T of the jerk-limited stop from x (deceleration D, jerk J), planned afresh from x:
// the plan's phases are the same from every state on it, so the ticks follow one profile.
void StopTick(McSva& x, double T, double D, double J)
{
    const double v = x.v, a = x.a;
    if (v == 0.0 && a == 0.0)
        return;
    if (v == 0.0 || (v * a < 0.0 && std::fabs(v) < a * a / (2.0 * J))) {
        // Braking harder than the jerk limit can release before the velocity reaches zero (or
        // standing with acceleration left): the acceleration is released at the jerk limit and
        // on through zero to the peak ap (at most D, held as long as needed) that brings
        // velocity and acceleration to zero together, so the velocity turns by at most
        // a^2 / (2 J) - |v|. (Holding the coordinate at v = 0 while the acceleration ran out showed
        // an acceleration no velocity change gave, rows that break the axis's row rule;
        // releasing it faster breaks the jerk limit.)
        const double jr = a > 0.0 ? -J : J, sg = jr > 0.0 ? 1.0 : -1.0;
        double ap = sg * std::sqrt(std::fmax(a * a - 2.0 * v * jr, 0.0) / 2.0), th = 0.0;
        if (std::fabs(ap) > D) {
            ap = sg * D;
            th = std::fmax(-(v + (2.0 * ap * ap - a * a) / (2.0 * jr)) / ap, 0.0);
        }
        const double t[3] = {(ap - a) / jr, th, ap / jr}, j[3] = {jr, 0.0, -jr};
        double rest = T;
        for (int i = 0; i < 3; ++i) {
            if (t[i] >= rest) {
                mcTrackAdvance(x, rest, j[i]);
                return;
            }
            mcTrackAdvance(x, t[i], j[i]);
            rest -= t[i];
        }
        x.v = 0.0;  // at rest within rounding
        x.a = 0.0;
        return;
    }
    // Four segments: toward the braking deceleration, holding it, back to zero, and rest.
    const double sg = v > 0.0 ? 1.0 : -1.0, av = std::fabs(v);
    double t[4] = {0.0, 0.0, 0.0, 3.0 * T};
    double j[4] = {0.0, 0.0, sg * J, 0.0};
    if ((v > 0.0 && a < -D) || (v < 0.0 && a > D)) {
        j[0] = sg * J;
        t[0] = std::fabs(-sg * D - a) / J;
        t[1] = (av - a * a / (2.0 * J)) / D;
        t[2] = D / J;
    } else {
        j[0] = -sg * J;
        const double ap = std::sqrt(a * a / 2.0 + av * J);
        if (ap > D) {
            t[0] = std::fabs(-sg * D - a) / J;
            t[1] = (av - (2.0 * D * D - a * a) / (2.0 * J)) / D;
            t[2] = D / J;
        } else {
            t[0] = std::fabs(-sg * ap - a) / J;
            t[2] = ap / J;
        }
    }
    double rest = T;
    int i = 0;
    while (i < 3 && t[i] < rest) {
        rest -= t[i];
        mcTrackAdvance(x, t[i], j[i]);
        ++i;
    }
    mcTrackAdvance(x, rest, j[i]);
}

}  // namespace

XSHORT mcTrackStop(McTrackStep& c, int k)
{
    const Rows R{c.p, c.n, k};
    const McSva x0 = R.Now();
    const double T = c.T;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const McLimits& L = c.lim;
    const double v = x0.v, D = L.dMax, J = L.jMax;
    c.inTrack = false;
    if (c.target != nullptr)
        c.target[k] = D > 0.0 ? x0.s + std::fabs(v) * v / (2.0 * D) : x0.s;

    if (!McTrackJerkLimited(c)) {
        auto rule = [&](double w) { return w < -D * T ? D : (w > D * T ? -D : -w / T); };
        const double u = rule(v);
        const double s1 = x0.s + T * (v + T * u / 2.0), v1 = v + u * T;
        R.WriteFull(0, s1, v1, u);
        const double u2 = rule(v1), v2 = v1 + T * u2;
        R.WriteFull(1, s1 + (v1 + T * u2 / 2.0) * T, v2, u2);
        return std::fabs(v2) > kEps * L.vMax ? 1 : 0;
    }

    McSva x = x0;
    StopTick(x, T, D, J);
    R.WriteFull(0, x.s, x.v, x.a);
    StopTick(x, T, D, J);
    R.WriteFull(1, x.s, x.v, x.a);
    return std::fabs(x.v) > kEps * L.vMax || std::fabs(x.a) > kEps * D ? 1 : 0;
}
