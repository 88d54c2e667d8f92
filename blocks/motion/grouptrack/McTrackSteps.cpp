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

// A standing reference (|vr| below the tolerance) reached within the tick: the walked position
// creeps toward r by at most q from the start s0 of the tick and snaps onto it when closer.
void Creep(McSva& x, double s0, double r, double vr, double q, const McLimits& L)
{
    if (std::fabs(vr) < kEps * L.vMax) {
        const double d = r - s0;
        x.s = std::fabs(d) < q ? r : x.s + (d > 0.0 ? q : -q);
    }
}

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

    // Catch-up: the coordinate is short of the reference when taking on the reference velocity
    // at once still ends before it.
    c.inTrack = false;
    McSegList seg;
    double vPeak;
    const double sStop = mcTrackChange(v, vr, a, 0.0, L, &seg, &vPeak);
    const bool bShort = sStop < e;
    const McSeg s0 = seg.seg[0];
    if (!bJerk) {
        const double aUse = bShort ? (v >= 0.0 ? L.aMax : L.dMax) : (v >= 0.0 ? -L.dMax : -L.aMax);
        double u = 0.0;
        bool bWalk = false;
        const double vTry = v + T * aUse;
        if (bShort ? (s0.val > 0.0 && s0.t > T) : (s0.val < 0.0 && s0.t > T)) {
            u = s0.val;
        } else if (const double sTry = mcTrackChange(vTry, vr, a, 0.0, L, nullptr, &vPeak);
                   (bShort ? T * vTry + sTry < e : T * vTry + sTry > e) && vPeak <= L.vMax) {
            u = aUse;
        } else if (bShort ? (T * v + sStop < e && std::fabs(v) > kEps * L.vMax) : T * v + sStop > e) {
            u = 0.0;
        } else if (s0.t > T) {
            u = s0.val;
        } else {
            bWalk = true;
        }
        if (!bWalk) {
            const double s1 = x0.s + T * (v + T * u / 2.0), v1 = v + T * u;
            R.WriteFull(0, s1, v1, u);
            R.WriteFull(1, s1 + T * (v1 + T * u / 2.0), v1 + T * u, u);
            return XR_OK;
        }
        McSva x = x0;
        if (mcTrackWalk(x, seg, T, false))
            Creep(x, x0.s, r, vr, std::fmin(L.aMax, L.dMax) / 2.0 * T * T, L);
        R.Write(0, x.s, x.v, x.a);
        R.Ahead(x, T);
        return XR_OK;
    }

    const double jUse = bShort ? L.jMax : -L.jMax;
    double j = 0.0;
    bool bWalk = false;
    const double vTry = v + T * (a + jUse * T / 2.0), aTry = a + jUse * T;
    // A tick at full jerk never takes the acceleration beyond the limit of its regime (the
    // velocity change would take it back, and the next tick push it on again).
    const bool bTryWithin = std::fabs(aTry) <= (aTry * vTry > 0.0 ? L.aMax : L.dMax) * kMcLimitFactor;
    if (bShort ? (s0.val > 0.0 && s0.t > T) : (s0.val < 0.0 && s0.t > T)) {
        j = s0.val;
    } else if (const double sTry = bTryWithin ? mcTrackChange(vTry, vr, aTry, 0.0, L, nullptr, &vPeak) : 0.0,
               sTick = T * (v + T * (a / 2.0 + jUse * T / 6.0));
               bTryWithin && (bShort ? sTick + sTry < e : sTick + sTry > e) && vPeak <= L.vMax) {
        j = jUse;
    } else if (s0.t > T) {
        j = s0.val;
    } else {
        bWalk = true;
    }
    if (!bWalk) {
        McSva x = x0;
        mcTrackAdvance(x, T, j);
        R.WriteFull(0, x.s, x.v, x.a);
        McSva y = x;
        mcTrackAdvance(y, T, j);
        R.WriteFull(1, y.s, y.v, y.a);
        return XR_OK;
    }
    McSva x = x0;
    if (mcTrackWalk(x, seg, T, true))
        Creep(x, x0.s, r, vr, L.jMax / 6.0 * T * T * T, L);
    R.Write(0, x.s, x.v, x.a);
    R.Ahead(x, T);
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

XSHORT mcTrackStop(McTrackStep& c, int k)
{
    const Rows R{c.p, c.n, k};
    const McSva x0 = R.Now();
    const double T = c.T;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const McLimits& L = c.lim;
    const double v = x0.v, a = x0.a, D = L.dMax, J = L.jMax;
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

    // Four segments: toward the braking deceleration, holding it, back to zero, and rest.
    const double sg = v > 0.0 ? 1.0 : -1.0, av = std::fabs(v);
    double t[4] = {0.0, 0.0, 0.0, 3.0 * T};
    double j[4] = {0.0, 0.0, sg * J, 0.0};
    McSva x = x0;
    if (v * a < 0.0 && av < a * a / (2.0 * J)) {
        // Braking harder than the jerk limit can release before the velocity reaches zero
        // (a turn of the direction would follow): the deceleration is reduced to the one that
        // releases exactly at standstill, and released at the jerk limit.
        x.a = -sg * std::sqrt(2.0 * J * av);
        t[0] = std::fabs(x.a) / J;
        j[0] = sg * J;
        j[2] = 0.0;
    } else if ((v > 0.0 && a < -D) || (v < 0.0 && a > D)) {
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
    int i = 0;
    auto tick = [&] {
        double rest = T;
        while (i < 3 && t[i] < rest) {
            rest -= t[i];
            mcTrackAdvance(x, t[i], j[i]);
            ++i;
        }
        t[i] -= rest;
        mcTrackAdvance(x, rest, j[i]);
    };
    tick();
    R.WriteFull(0, x.s, x.v, x.a);
    tick();
    R.WriteFull(1, x.s, x.v, x.a);
    return std::fabs(x.v) > kEps * L.vMax ? 1 : 0;
}
