// The gear-in-position synchronisation (see McGearSync.h).
#include "McGearSync.h"

#include <algorithm>
#include <cmath>

#include "McCam.h"

namespace {

// A breakpoint list walked from (s, v) at time 0: the segments behind a time are integrated
// once and the walk goes on from there.
struct SegWalk {
    const McSegList& l;
    int k = 0;
    double s, v;

    // The state at time x (not before the last call's): segments wholly behind x are
    // integrated, every one of positive length, however short (passing over one would drop
    // the distance it covers); past the end the position moves on at the end velocity.
    McSva At(double x)
    {
        const McSeg* b = l.seg;
        const int n = l.count;
        while (k < n - 1 && b[k + 1].t <= x) {
            const double d = b[k + 1].t - b[k].t;
            if (d > 0.0) {
                const double a = b[k].val, j = (b[k + 1].val - a) / d;
                s += ((j / 6.0 * d + a / 2.0) * d + v) * d;
                v += (j / 2.0 * d + a) * d;
            }
            ++k;
        }
        if (k < n - 1) {
            const double d = x - b[k].t, a = b[k].val, j = (b[k + 1].val - a) / (b[k + 1].t - b[k].t);
            return McSva{s + ((j / 6.0 * d + a / 2.0) * d + v) * d, v + (j / 2.0 * d + a) * d, a + j * d};
        }
        return McSva{s + v * std::fmax(0.0, x - b[k].t), v, b[k].val};
    }
};

McSva Plus(const McSva& x, const McSva& d) { return McSva{x.s + d.s, x.v + d.v, x.a + d.a}; }

// The limits of a ramp-in in the form of the cam-in's: the smaller of the acceleration limits,
// the jerk limit where the synchronisation is jerk-limited.
McRampLimits RampLimits(const McLimits& lim)
{
    const double a = std::fmin(lim.aMax, lim.dMax);
    return McRampLimits{lim.vMax, a, a, mcJerkLimited(lim) ? lim.jMax : 0.0};
}

// The estimate rt' of a ramp-in's duration from the slave's gaps to the target P2 (see
// McGearSync.h); with the jerk limit (bJerk) the limits' aMax and dMax become the smaller of
// the two.
double RampEstimate(const McSva& S, const McSva& P2, bool bJerk, McLimits* lim)
{
    double rt = std::fabs(P2.s - S.s) / (0.5 * lim->vMax) + lim->vMax / lim->aMax;
    rt = std::fmax(rt, std::fabs(P2.v - S.v) / (0.5 * lim->aMax));
    if (bJerk) {
        lim->aMax = lim->dMax = std::fmin(lim->aMax, lim->dMax);
        rt = std::fmax(rt, std::fabs(P2.a - S.a) / (0.5 * lim->jMax));
    }
    return rt;
}

// Sets up a ramp-in from the estimate rt that keeps the slave within lim (RampEstimate's);
// false when none does.
bool RampInWithin(McSyncTick* t, McSyncState* st, double rt, bool bJerk, const McLimits& lim)
{
    const McSva S = t->slave;
    const double T = t->T;
    const McSva P0 = McGearTarget(t->g, t->master[0]);
    const double dp = S.s - P0.s, dv = S.v - P0.v;
    // The blend should keep the slave within its limits: the ramp-in is lengthened until its
    // velocity and acceleration, checked at 64 points against the target's at the set-up,
    // stay within them (0.1 % margin for what lies between the points).
    // A slave that already moves at its limit keeps its own velocity and acceleration as
    // the bound.
    const double vLim = std::fmax(0.999 * lim.vMax, std::fabs(S.v) * 1.000001);
    const double aLim = std::fmax(0.999 * std::fmin(lim.aMax, lim.dMax), std::fabs(S.a) * 1.000001);
    McRampIn ramp;
    ramp.rt = rt;
    // Its first ticks checked too, against the acceleration the master commands for the
    // next tick.
    const double a1 = McGearTarget(t->g, t->master[1]).a;
    const McRampLimits rl = RampLimits(t->lim);
    bool bFits = McRampInLengthen(&ramp, dp, dv, S.a - P0.a, bJerk, P0.v, P0.a, vLim, aLim) &&
                 McRampInFits(ramp, P0.v, a1, dv, S.a - a1, rl, T);
    if (!bFits) {
        // None fits (a slave still accelerating across a large gap): the search of the
        // cam-in's ramp-in, longer and against the target going on and its acceleration
        // ended.
        ramp = McRampInWithin(rt, -dp, -dv, a1 - S.a, P0.v, a1, rl, T);
        bFits = McRampInFits(ramp, P0.v, a1, dv, S.a - a1, rl, T);
    }
    if (!bFits)
        return false;
    st->ramp = ramp;
    if (ramp.rt <= T)
        st->state = MC_GP_GEARED;
    t->t0 = 0;
    t->bRampStart = true;
    return true;
}

// The velocity of the plan l walked from S stays within vMax: checked at every breakpoint and
// where the acceleration passes through 0 within a segment.
bool KeepsVelocity(const McSegList& l, const McSva& S, double vMax)
{
    SegWalk w{l, 0, S.s, S.v};
    const double bound = vMax * kMcLimitFactor;
    for (int k = 0; k < l.count; ++k) {
        if (std::fabs(w.At(l.seg[k].t).v) > bound)
            return false;
        if (k + 1 < l.count) {
            const double a0 = l.seg[k].val, a1 = l.seg[k + 1].val, d = l.seg[k + 1].t - l.seg[k].t;
            if (a0 * a1 < 0.0 && d > 0.0 && std::fabs(w.At(l.seg[k].t + d * a0 / (a0 - a1)).v) > bound)
                return false;
        }
    }
    return true;
}

// Chooses and sets up the ramp-in, or runs one tick of the approach profile (false when the
// approach ran: the tick is over). With pKeeps, whether the approach's plan keeps the velocity
// limit (true for a ramp-in).
bool SetUp(McSyncTick* t, McSyncState* st, const McSva& P2, bool* pKeeps = nullptr)
{
    McLimits lim = t->lim;
    const McSva S = t->slave;
    const double T = t->T;
    const bool bJerk = mcJerkLimited(lim);
    const double rt = RampEstimate(S, P2, bJerk, &lim);
    // A duration that is no number (no velocity or acceleration to plan with) never ramps.
    const bool bRamp = std::isfinite(rt) && rt > 0.0 &&
                       ((rt < 50.0 * T && std::fabs(P2.v - S.v) < 0.5 * lim.vMax &&
                         std::fabs(P2.a - S.a) < 0.5 * lim.aMax) ||
                        (std::fabs(S.s - t->g.spos) < 2.0 * T * lim.vMax &&
                         (S.v * P2.v > 0.0 || std::fabs(S.v - P2.v) < lim.aMax * T)));
    // No ramp-in that keeps the limits yet: the approach goes on (it brings the slave's
    // acceleration down), and the ramp-in is sought again next tick.
    if (bRamp && RampInWithin(t, st, rt, bJerk, lim))
        return true;

    // The approach: to spos with the target's velocity, planned from where the slave is.
    McSegList list{};
    const double dist = t->g.spos - S.s;
    if (bJerk) {
        const McSva start{0.0, S.v, S.a}, target{dist, P2.v, P2.a};
        st->errCode = mcPlanJerkLimited(&start, &target, &lim, &list);
    } else {
        st->errCode = mcPlanTrapezoid(dist, S.v, P2.v, &lim, &list);
    }
    if (st->errCode < -99 || list.count < 1) {
        if (st->errCode > -100)
            st->errCode = XR_MC_FAILURE;  // a plan without breakpoints
        st->state = MC_GP_DONE;
        return false;
    }
    if (pKeeps != nullptr)
        *pKeeps = KeepsVelocity(list, S, lim.vMax);
    SegWalk w{list, 0, S.s, S.v};
    t->row[0] = w.At(T);
    t->row[1] = w.At(2.0 * T);
    // An acceleration within the planner's tolerance is 0, as the axis takes it: left as a
    // residue it would shrink toward the subnormal range over the ticks of a cruise and slow
    // every plan made from it. Not where the row before is more than a jerk step away: a ramp
    // ending a hair after a tick would step by that hair more than J T.
    double aPrev = S.a;
    for (McSva& r : t->row) {
        const double a = r.a;
        if (std::fabs(a) < kMcTol * lim.aMax && (!bJerk || std::fabs(aPrev) <= lim.jMax * T))
            r.a = 0.0;
        aPrev = a;
    }
    t->bRows = true;
    t->bApproach = true;
    return false;
}

}  // namespace

McLimits McSyncLimits(const McSyncLimitsIn& in, double T)
{
    McLimits lim{};
    lim.vMax = (in.V == 0.0 ? in.vAppl : in.V) * in.vMul;
    lim.aMax = (in.A == 0.0 ? in.aAppl : in.A) * in.aMul;
    lim.dMax = (in.D == 0.0 ? in.dAppl : in.D) * in.aMul;
    lim.jMax = (in.J == 0.0 ? in.maxJerk : in.J) * in.jMul;
    if (!(lim.jMax > 0.0))
        lim.jMax = 0.0;
    lim.sample = T;
    lim.allowOvershoot = true;
    const double range = in.maxPos - in.minPos, near = 100.0 * T * lim.vMax;
    lim.posRange = near < range ? near : range;
    return lim;
}

bool McSyncRampIn(McSyncTick* t, McSyncState* st)
{
    t->bRows = false;
    t->bRampStart = false;
    if (!(t->T > 0.0))
        return false;
    McLimits lim = t->lim;
    const bool bJerk = mcJerkLimited(lim);
    const double rt = RampEstimate(t->slave, McGearTarget(t->g, t->master[2]), bJerk, &lim);
    return std::isfinite(rt) && rt > 0.0 && RampInWithin(t, st, rt, bJerk, lim);
}

void McSampleSync(McSyncTick* t, McSyncState* st)
{
    const double T = t->T;
    t->bRows = false;
    t->bRampStart = false;
    t->bApproach = false;
    if (!(T > 0.0))
        return;
    const McSva P2 = McGearTarget(t->g, t->master[2]);
    if (st->state == MC_GP_SYNC && st->ramp.rt == 0.0 && !SetUp(t, st, P2))
        return;
    if (st->state == MC_GP_SYNC && !t->bRampStart && st->ramp.rt > 0.0) {
        // A running ramp-in is planned again from the slave's gaps now when the rest of it would
        // take the slave beyond its limits with the target as it is now (a master that began to
        // accelerate), the acceleration checked against the target's of the next tick. The
        // limits alone bound it: were the slave's own velocity and acceleration to widen them, a
        // slave at a limit could creep beyond it a little every tick.
        const double tau0 = static_cast<double>(t->t0) * T / st->ramp.rt;
        const McSva P0 = McGearTarget(t->g, t->master[0]), P1 = McGearTarget(t->g, t->master[1]);
        const McSva& S = t->slave;
        bool bFits = true;
        if (tau0 < 1.0 && McRampInRenew(&st->ramp, tau0, P0.s - S.s, P0.v - S.v, P1.a - S.a, P0.v, P1.a,
                                        RampLimits(t->lim), T, nullptr, &bFits, nullptr, false)) {
            t->t0 = 0;
            t->bRampStart = true;
            if (!bFits) {
                // No ramp-in from here keeps the limits beside the target as it moves now: set up
                // anew as at the start (a ramp-in that fits, else the approach), unless the
                // approach fails or would break the velocity limit too.
                McSyncTick n = *t;
                McSyncState ns = *st;
                ns.ramp = McRampIn{};
                bool bKeeps = true;
                const bool bRamp = SetUp(&n, &ns, P2, &bKeeps);
                if (bRamp || (ns.state != MC_GP_DONE && bKeeps)) {
                    *t = n;
                    *st = ns;
                    if (!bRamp)
                        return;
                }
            }
        }
    }
    if (st->state == MC_GP_SYNC) {
        // The ramp-in's deviation for every tick ahead whose tau is below 1; the tick in which
        // tau reaches 1 two ahead ends it, the tick one ahead still getting its deviation.
        const double rt = st->ramp.rt;
        const double tau1 = (static_cast<double>(t->t0) + 1.0) * T / rt;
        const double tau2 = (static_cast<double>(t->t0) + 2.0) * T / rt;
        const McSva P1 = McGearTarget(t->g, t->master[1]);
        t->row[0] = tau1 < 1.0 ? Plus(P1, McRampInAt(st->ramp, tau1)) : P1;
        t->row[1] = tau2 < 1.0 ? Plus(P2, McRampInAt(st->ramp, tau2)) : P2;
        t->bRows = true;
        if (tau2 >= 1.0)
            st->state = MC_GP_GEARED;
        return;
    }
    if (st->state >= MC_GP_GEARED && st->state < MC_GP_DONE) {
        t->row[0] = McGearTarget(t->g, t->master[1]);
        t->row[1] = P2;
        t->bRows = true;
    }
}
