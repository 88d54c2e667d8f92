// The tracking law of OM_Track (see McTrackLaw.h).
#include "McTrackLaw.h"

#include <algorithm>
#include <cmath>

#include "McTrackSteps.h"
#include "platform/XPrint.h"

namespace {

// The reference's rate over iLen ticks, or 0 without the history for it.
double RawRate(const McTrackWork& w, const McTrackHist& h)
{
    return h.iLen > 0 && h.is > h.iLen && h.old != nullptr ? (w.ref - *h.old) / (static_cast<double>(h.iLen) * w.T)
                                                          : 0.0;
}

// x limited to [lo, hi] (lo wins when the two cross).
double Within(double x, double lo, double hi) { return std::fmax(std::fmin(x, hi), lo); }

// The software limit lim on the side sg (+1 positive, -1 negative) of a velocity reference:
// 0 beyond the limit; the tracking of the limit position once the axis is within the distance
// it needs to stop from the velocity and acceleration one tick of full acceleration (or jerk)
// toward the limit would give it.
void LimitVelocity(McTrackWork& w, double lim, double sg)
{
    const McLimits& L = w.lim;
    const double T = w.T;
    const double ab = L.jMax > 0.0 ? w.a + sg * L.jMax * T : sg * L.aMax;
    const double vb = sg * ab > 0.0 ? w.v + ab * T : w.v;
    const double dist = mcVelChangeTime(vb, 0.0, ab, 0.0, &L, nullptr, nullptr);
    if (sg * w.pos > sg * lim && sg * w.ref > w.epsV) {
        w.ref = 0.0;
        w.refCut = true;
    } else if (sg * w.pos > sg * (lim - dist - vb * T) && sg * w.ref > w.epsV) {
        w.limitFlag = true;
        w.ref = lim;
    }
}

// The software limit lim on the side sg of a position reference: a reference beyond it is cut
// back to it, or to where the axis stands when it is beyond already.
void LimitPosition(McTrackWork& w, double lim, double sg)
{
    if (sg * w.ref > sg * lim) {
        w.ref = sg * w.pos > sg * lim ? (sg > 0.0 ? std::fmin(w.ref, w.pos) : std::fmax(w.ref, w.pos)) : lim;
        w.refCut = true;
    }
}

}  // namespace

void mcAxisTrackShape(McTrackWork& w, const McTrackModes& m, const McTrackSoftLimits& sw)
{
    if (m.jogP)
        w.ref = w.lim.vMax;
    else if (m.jogN)
        w.ref = -w.lim.vMax;
    if (sw.enPos) {
        if (m.trackP)
            LimitPosition(w, sw.pos, 1.0);
        else if (m.trackV || m.jogP)
            LimitVelocity(w, sw.pos, 1.0);
    }
    if (sw.enNeg) {
        if (m.trackP)
            LimitPosition(w, sw.neg, -1.0);
        else if (m.trackV || m.jogN)
            LimitVelocity(w, sw.neg, -1.0);
    }
}

double mcAxisTrackRateP(const McTrackWork& w, const McTrackHist& h)
{
    // A reference held at a limit stands: its samples beyond the limit give it no velocity.
    if (w.limitFlag || w.refCut)
        return 0.0;
    return Within(RawRate(w, h), -w.lim.vMax, w.lim.vMax);
}

double mcAxisTrackRateV(const McTrackWork& w, const McTrackHist& h)
{
    const McLimits& L = w.lim;
    double ar = w.refCut ? 0.0 : RawRate(w, h);
    if (w.v > -w.epsV)
        ar = Within(ar, -L.dMax, L.aMax);
    if (w.v < w.epsV)
        ar = Within(ar, -L.aMax, L.dMax);
    // A reference does not accelerate beyond the velocity limit: none at the limit, and under
    // jerk control no more than what ramps back to 0 at jMax before the limit.
    if ((w.ref >= L.vMax && ar > 0.0) || (w.ref <= -L.vMax && ar < 0.0))
        ar = 0.0;
    if (w.Jerk()) {
        const double room = ar > 0.0 ? L.vMax - w.ref : L.vMax + w.ref;
        const double aRoom = std::sqrt(2.0 * L.jMax * std::fmax(room, 0.0));
        ar = Within(ar, -aRoom, aRoom);
    }
    return ar;
}

namespace {

// The direct reach's test of the jerk (when the jerk limit is in force) for the acceleration
// aReq toward the reference velocity vr; da is the acceleration change of the tick after
// (position tracking: back to 0 from aReq; velocity tracking: on to the reference's own).
bool JerkWithin(const McTrackWork& w, double aReq, double da, double vr)
{
    if (!w.Jerk())
        return true;
    const double jT = w.lim.jMax * w.T;
    return std::fabs(aReq - w.a) < jT && std::fabs(da) < jT && std::fabs((w.v - vr) / w.T - w.a) < jT;
}

// The direct reach's acceptance of aReq toward the reference velocity vr.
bool DirectWithin(const McTrackWork& w, double aReq, double vr)
{
    const McLimits& L = w.lim;
    return std::fabs(w.v + aReq * w.T) < L.vMax && mcTrackVelStepWithin(L, w.T, w.v, vr) &&
           mcTrackAccWithin(L, w.epsV, w.v, aReq);
}

}  // namespace

bool mcAxisTrackPosition(McTrackWork& w, const McTrackHist& h, McTrackRows& r)
{
    const McLimits& L = w.lim;
    const double T = w.T, v = w.v, a = w.a;
    const double d = w.ref - w.pos;
    const double aReq = 2.0 * (d - v * T) / (T * T);
    const double vRef = mcAxisTrackRateP(w, h);
    const bool bJerk = w.Jerk();
    w.posTrack = true;
    if (DirectWithin(w, aReq, vRef) && JerkWithin(w, aReq, aReq, vRef)) {
        r.s1 = w.ref - r.s0;
        r.v1 = vRef;
        r.a1 = aReq;
        r.s2 = r.s1 + (r.v1 + r.a1 * T / 2.0) * T;
        r.v2 = vRef;
        r.a2 = 0.0;
        return true;
    }

    // Catch-up at the limits, as the group tracker's.
    const McTrackCatch m = mcTrackCatchUp(L, T, v, a, d, vRef, bJerk);
    w.plan = m.plan;
    w.peak = m.peak;
    if (m.walk)
        w.planFlag = true;
    else if (bJerk)
        w.jCmd = m.u;
    else
        w.aCmd = m.u;
    return false;
}

bool mcAxisTrackVelocity(McTrackWork& w, const McTrackHist& h, McTrackRows& r)
{
    const McLimits& L = w.lim;
    const double T = w.T, v = w.v, a = w.a;
    w.ref = Within(w.ref, -L.vMax, L.vMax);
    double aRef = mcAxisTrackRateV(w, h);
    const double aReq = (w.ref - v) / T;
    const bool bJerk = w.Jerk();
    if (DirectWithin(w, aReq, w.ref) && JerkWithin(w, aReq, aRef - aReq, w.ref)) {
        r.s1 = r.s + (v + aRef * T / 2.0) * T;
        r.v1 = w.ref;
        r.a1 = aRef;
        r.s2 = r.s1 + (r.v1 + r.a1 * T / 2.0) * T;
        r.v2 = r.v1;
        r.a2 = r.a1;
        return true;
    }

    double dist = mcTrackChange(v, w.ref, a, aRef, L, &w.plan, &w.peak);
    // A change that ends accelerating but passes the velocity limit on its way aims at the
    // reference velocity at rest of the acceleration instead.
    if (dist != kMcNever && w.peak > L.vMax * kMcLimitFactor && aRef != 0.0) {
        aRef = 0.0;
        dist = mcTrackChange(v, w.ref, a, aRef, L, &w.plan, &w.peak);
    }
    if (dist == kMcNever) {
        // Not feasible: the acceleration goes back toward 0 (by at most one jerk step).
        if (XPrintEnabled(0x1000))
            dPrint(0x1000, u"%s", u"OM_TRACK: GetDistance failed\n");
        if (!bJerk) {
            w.aCmd = 0.0;
            w.jCmd = 0.0;
        } else {
            const double jT = L.jMax * T;
            w.jCmd = std::fabs(a) < jT ? -a / T : (a > 0.0 ? -L.jMax : L.jMax);
        }
        return false;
    }
    const McSeg p0 = w.plan.seg[0];
    if (p0.t < T) {
        w.planFlag = true;
    } else if (!bJerk) {
        w.aCmd = p0.val;
        w.jCmd = 0.0;
    } else {
        w.jCmd = p0.val;
    }
    return false;
}

bool mcAxisTrackStopping(McTrackWork& w, double vT1, McTrackRows& r)
{
    const double T = w.T, D = w.lim.dMax;
    if (!w.Jerk()) {
        w.v = vT1;
        w.aCmd = vT1 < -D * T ? D : (vT1 > D * T ? -D : -vT1 / T);
        return false;
    }
    // The jerk-limited stop of the group tracker: to rest with the acceleration back at 0.
    double p[2 + 8] = {0.0, 0.0, r.s, w.v, w.a, 0.0, 0.0, 0.0, 0.0, 0.0};
    McTrackStep c;
    c.p = p;
    c.lim = w.lim;
    c.T = T;
    c.n = 1;
    mcTrackStop(c, 0);
    r.s1 = p[McTrackRow(1, 0, 0)];
    r.v1 = p[McTrackRow(1, 1, 0)];
    r.a1 = p[McTrackRow(1, 2, 0)];
    r.s2 = p[McTrackRow(1, 4, 0)];
    r.v2 = p[McTrackRow(1, 5, 0)];
    r.a2 = p[McTrackRow(1, 6, 0)];
    return true;
}

void mcAxisTrackApply(const McTrackWork& w, McTrackRows& r)
{
    const McLimits& L = w.lim;
    const double T = w.T, v = w.v;
    const bool bJerk = w.Jerk();
    if (!w.planFlag && !bJerk) {
        double aCmd = w.aCmd;
        if (v + aCmd * T > L.vMax)
            aCmd = std::fmax((L.vMax - v) / T, -L.dMax);
        else if (v + aCmd * T < -L.vMax)
            aCmd = std::fmin((-L.vMax - v) / T, L.dMax);
        r.s1 = r.s + (aCmd * T / 2.0 + v) * T;
        r.v1 = v + aCmd * T;
        r.a1 = aCmd;
        r.s2 = r.s1 + r.v1 * T;
        r.v2 = r.v1;
        r.a2 = 0.0;
        return;
    }
    if (!w.planFlag) {
        const double a0 = w.aCmd;
        double j = w.jCmd;
        // The acceleration stays within the limit of the direction of motion.
        const double aTick = a0 + j * T;
        if (v >= 0.0 && aTick > L.aMax)
            j = (L.aMax - a0) / T;
        else if (v < 0.0 && aTick > L.dMax)
            j = (L.dMax - a0) / T;
        else if (v >= 0.0 && aTick < -L.dMax)
            j = (-L.dMax - a0) / T;
        else if (v < 0.0 && aTick < -L.aMax)
            j = (-L.aMax - a0) / T;
        j = Within(j, -L.jMax, L.jMax);
        // The velocity stays within vMax where the jerk that ends the tick on it is the smaller.
        const double vTick = v + (a0 + j * T / 2.0) * T;
        if (vTick > L.vMax && a0 >= 0.0) {
            const double jv = 2.0 * ((L.vMax - v) / T - a0) / T;
            if (std::fabs(jv) < std::fabs(j))
                j = jv;
        }
        if (vTick < -L.vMax && a0 <= 0.0) {
            const double jv = 2.0 * ((-L.vMax - v) / T - a0) / T;
            if (std::fabs(jv) < std::fabs(j))
                j = jv;
        }
        r.s1 = r.s + ((j * T / 6.0 + a0 / 2.0) * T + v) * T;
        r.v1 = v + (j * T / 2.0 + a0) * T;
        r.a1 = a0 + j * T;
        r.s2 = r.s1 + (a0 * T / 2.0 + r.v1) * T;
        r.v2 = r.v1 + a0 * T;
        r.a2 = r.a1;
        return;
    }
    McSva x{r.s, v, bJerk ? w.aCmd : 0.0};
    const bool bAll = mcTrackWalk(x, w.plan, T, bJerk);
    r.s1 = x.s;
    r.v1 = x.v;
    r.a1 = x.a;
    if (bAll && (w.limitFlag || w.posTrack)) {
        // On the position: the rest closed by at most one tick's worth of the limits.
        r.s1 = mcTrackCloseRest(L, T, bJerk, r.s1, w.ref - r.s0);
    }
    r.s2 = r.s1 + (r.v1 + r.a1 * T / 2.0) * T;
    r.v2 = r.v1 + r.a1 * T;
    r.a2 = r.a1;
}
