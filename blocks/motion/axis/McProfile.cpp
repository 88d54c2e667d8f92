// Planning and sampling of the move blocks' point-to-point profiles (see McProfile.h).
#include "McProfile.h"

#include <cmath>

#include "planner/McPlanner.h"

namespace {

// The jerk a start without a plan within the rule is raised to: 1 % above the least that brings
// its acceleration down to A by velocity 0 (or to zero by MaxVelocityAppl), clear of rounding.
constexpr double kTurnJerkMargin = 1.01;

// The least jerk at which a start brings its acceleration to zero before its speed passes vAppl;
// 0 when jerk j does. Until then the velocity moves on by at least a^2 / (2 j) in a's direction:
// a start still speeding up (a along v) passes vAppl that way, and so does one braking hard
// (a against v) close to velocity 0, beyond it after its turn.
double OverspeedJerk(double a, double v, double vAppl, double j)
{
    const double u = a > 0.0 ? v : -v;  // velocity in a's direction
    if (a == 0.0 || u + a * a / (2.0 * j) <= vAppl)
        return 0.0;
    return a * a / (2.0 * std::fmax(vAppl - u, 0.0));
}

// jNeed with the margin, not above MaxJerk where that is in force.
double RaisedJerk(double jNeed, double maxJerk, double tolJ)
{
    const double j = jNeed * kTurnJerkMargin;
    return maxJerk > tolJ ? std::fmin(j, maxJerk) : j;
}

using Ax = OM_Axis;

// The direction rule of a cyclic axis of range L for a target ps from p0 at velocity vi.
double CyclicTarget(double ps, double p0, double vi, double L, double tolV, XLONG dir)
{
    auto shortest = [&] {
        if (std::fabs(ps + L - p0) < std::fabs(ps - p0))
            return ps + L;
        if (std::fabs(ps - L - p0) < std::fabs(ps - p0))
            return ps - L;
        return ps;
    };
    switch (dir) {
    case 1: return ps < p0 ? ps + L : ps;
    case 2: return shortest();
    case 3: return ps > p0 ? ps - L : ps;
    case 4:
        if (std::fabs(vi) > tolV) {
            if (vi > 0.0 && ps < p0)
                return ps + L;
            if (vi < 0.0 && ps > p0)
                return ps - L;
            return ps;
        }
        return shortest();
    default: return ps;
    }
}

}  // namespace

bool McTargetAllowed(const OM_Axis* ax, double pos)
{
    if (!std::isfinite(pos))
        return false;
    double lo = 0.0, hi = 0.0;
    if (ax->Range(&lo, &hi))
        return lo <= pos && pos <= hi;
    // A cyclic axis: its enabled software limits bound a command's target although the axis
    // does not supervise them while it moves.
    if (ax->InBool(Ax::IN_EN_LIM_POS) && !(pos <= ax->In(Ax::IN_SW_LIM_POS)))
        return false;
    return !(ax->InBool(Ax::IN_EN_LIM_NEG) && !(pos >= ax->In(Ax::IN_SW_LIM_NEG)));
}

McLimits McProfileLimits(const McProfile* p, const OM_Axis* ax, double T)
{
    const double tolJ = ax->EpsA() / T;
    const double maxJerk = ax->In(Ax::IN_JERK);
    McLimits lim{};
    lim.posRange = ax->In(Ax::IN_MAX_POS) - ax->In(Ax::IN_MIN_POS);
    lim.vMax = std::fmin(p->V * ax->St(Ax::ST_VMUL), ax->In(Ax::IN_V_APPL));
    // An override factor of 0 (or a value that is no number) would leave nothing to brake
    // with: the limit is then taken unscaled.
    const double aMul = ax->St(Ax::ST_AMUL);
    const bool bScale = aMul > 0.0 || p->bStrictOverride;
    lim.aMax = std::fmin(bScale ? p->A * aMul : p->A, ax->In(Ax::IN_A_APPL));
    lim.dMax = std::fmin(bScale ? p->D * aMul : p->D, ax->In(Ax::IN_D_APPL));
    lim.jMax = p->J * ax->St(Ax::ST_JMUL);
    if (maxJerk > tolJ)
        lim.jMax = std::fmin(lim.jMax, maxJerk);
    if (!(lim.jMax > 0.0))
        lim.jMax = 0.0;  // not limited (also for a value that is no number)
    lim.sample = T;
    lim.allowOvershoot = true;
    return lim;
}

XSHORT McPlanProfile(McProfile* p, OM_Axis* ax, double T)
{
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double tolV = ax->EpsV(), tolJ = ax->EpsA() / T;
    McLimits lim = McProfileLimits(p, ax, T);

    // The trajectory the plan starts from: the main one (its position taken into s0), or the
    // second one, which ends at rest (the offset it has covered taken into s0).
    const bool bSecond = p->bSecond;
    p->si = 0.0;
    p->vi = ax->St(bSecond ? Ax::ST_V2 : Ax::ST_V);
    p->xvf = bSecond ? 0.0 : ax->St(Ax::ST_VF);
    const double a0 = ax->St(bSecond ? Ax::ST_A2 : Ax::ST_A), af = bSecond ? 0.0 : ax->St(Ax::ST_AF);
    // An end velocity blended from a faster next command (Blending high or next) is reached
    // within the plan: the velocity limit rises to it (not above MaxVelocityAppl).
    lim.vMax = std::fmax(lim.vMax, std::fmin(std::fabs(p->xvf), ax->In(Ax::IN_V_APPL)));
    const double p0 = bSecond ? ax->TotalPos() : ax->St(Ax::ST_S) + ax->St(Ax::ST_S0);
    const XSHORT stFold = bSecond ? Ax::ST_S2 : Ax::ST_S;
    ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + ax->St(stFold));
    ax->SetSt(stFold, 0.0);
    if (std::fabs(p->vi) < kMcEps * p->V)
        p->vi = 0.0;
    p->iTick = 0;
    p->iAct = 0;
    if (p->bAddStart) {
        p->bAddStart = false;
        p->ps += p0;
        if (!McTargetAllowed(ax, p->ps)) {
            p->errCode = XR_MC_INVALID_PARAM;
            p->iLast = 0;
            return XR_OK;
        }
    }

    const XLONG type = XInLong(ax, Ax::IN_AXIS_TYPE);
    if (type == 2 || type == 3) {
        const double L = lim.posRange, minPos = ax->In(Ax::IN_MIN_POS), maxPos = ax->In(Ax::IN_MAX_POS);
        if (minPos - L < p->ps && p->ps < maxPos + L)
            p->ps = CyclicTarget(p->ps, p0, p->vi, L, tolV, p->dir);
        double d = mcVelChangeTime(p->vi, p->xvf, a0, af, &lim, nullptr, nullptr);
        if (d == kMcNever || !std::isfinite(d))
            d = 0.0;
        if (std::fabs(d) > std::fabs(p->ps - p0) && L > 0.0)
            p->ps += std::trunc(d / L) * L;
    }

    McSegList list{};
    if (lim.jMax < tolJ) {
        p->errCode = mcPlanTrapezoid(p->ps - p0, p->vi, p->xvf, &lim, &list);
    } else {
        const McSva start{0.0, p->vi, a0};
        const McSva target{p->ps - p0, p->xvf, af};
        p->errCode = mcPlanJerkLimited(&start, &target, &lim, &list);
        // Two starts have no plan within the rule at the command's jerk: one braking beyond A
        // whose velocity turns before the braking has come down to A, and one whose velocity
        // passes MaxVelocityAppl (still speeding up, or after a turn) before its acceleration
        // has come down to zero. The jerk rises toward MaxJerk, as far as either needs, as the
        // stops raise theirs.
        const double aTurn = lim.aMax, maxJerk = ax->In(Ax::IN_JERK), vAppl = ax->In(Ax::IN_V_APPL);
        double jNeed = 0.0;
        if (p->errCode > -100 && a0 * p->vi < 0.0 && std::fabs(a0) > aTurn * kMcLimitFactor &&
            !mcPlanKeepsRegimes(&start, &target, &list, &lim))
            jNeed = (a0 * a0 - aTurn * aTurn) / (2.0 * std::fabs(p->vi));
        if (p->errCode > -100)
            jNeed = std::fmax(jNeed, OverspeedJerk(a0, p->vi, vAppl, lim.jMax));
        if (jNeed > 0.0) {
            const double jTurn = RaisedJerk(jNeed, maxJerk, tolJ);
            if (jTurn > lim.jMax) {
                lim.jMax = jTurn;
                McSegList raised{};
                const XRESULT r = mcPlanJerkLimited(&start, &target, &lim, &raised);
                if (r > -100) {
                    p->errCode = r;
                    list = raised;
                }
            }
        }
    }
    McProfileTakePlan(p, list);
    return XR_OK;
}

void McProfileTakePlan(McProfile* p, const McSegList& list)
{
    if (p->errCode > -100 && (list.count < 1 || list.count > p->nSeq || p->tSeq == nullptr || p->aSeq == nullptr))
        p->errCode = XR_MC_INVALID_PARAM;  // no room for the plan in the block's arrays
    if (p->errCode > -100) {
        for (int i = 0; i < list.count; ++i) {
            p->tSeq[i] = list.seg[i].t;
            p->aSeq[i] = list.seg[i].val;
        }
        p->iLast = list.count - 1;
    } else {
        p->iLast = 0;
        p->iAct = 0;
    }
}

XSHORT McPlanVelocity(McProfile* p, OM_Axis* ax, double T)
{
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    McLimits lim = McProfileLimits(p, ax, T);
    p->si = 0.0;
    p->vi = ax->St(Ax::ST_V);
    // A start whose acceleration cannot come down to zero at the command's jerk before its speed
    // passes MaxVelocityAppl (still speeding up, or after a turn), or braking beyond A so close to
    // velocity 0 that the change must turn (or pass 0 on its way to rest) before the braking has
    // come down to A (to zero): the jerk rises toward MaxJerk as far as that needs (as in
    // McPlanProfile).
    if (mcJerkLimited(lim)) {
        const double a0 = ax->St(Ax::ST_A), v0 = p->vi, vf = p->xvf;
        double jNeed = OverspeedJerk(a0, v0, ax->In(Ax::IN_V_APPL), lim.jMax);
        if (a0 * v0 < 0.0 && (vf * v0 < 0.0 || vf == 0.0)) {
            const double aEnd = vf == 0.0 ? 0.0 : std::fmin(std::fabs(a0), lim.aMax);
            jNeed = std::fmax(jNeed, (a0 * a0 - aEnd * aEnd) / (2.0 * std::fabs(v0)));
        }
        if (jNeed > lim.jMax)
            lim.jMax = std::fmax(lim.jMax, RaisedJerk(jNeed, ax->In(Ax::IN_JERK), ax->EpsA() / T));
    }
    p->xvf = ax->St(Ax::ST_VF);
    p->iAct = 0;
    p->iTick = 0;
    p->errCode = XR_OK;
    ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + ax->St(Ax::ST_S));
    ax->SetSt(Ax::ST_S, 0.0);
    ax->SetStL(Ax::ST_T0, 0);
    McSegList list{};
    const double d = mcVelChangeTime(p->vi, p->xvf, ax->St(Ax::ST_A), 0.0, &lim, &list, nullptr);
    const bool bJerk = mcJerkLimited(lim);
    if (list.count < 1 && !bJerk && d != kMcNever) {
        // Already at the velocity: a plan of one breakpoint, over at once.
        list.count = 1;
        list.seg[0] = {0.0, 0.0};
    } else if (list.count < 1) {
        p->errCode = XR_MC_OUT_OF_RANGE;
    } else {
        mcSegListToTimes(&list, ax->St(Ax::ST_A), 0.0, bJerk ? 1 : 0);
    }
    if (p->errCode > -100 && (list.count > p->nSeq || p->tSeq == nullptr || p->aSeq == nullptr))
        p->errCode = XR_MC_INVALID_PARAM;  // no room for the plan in the block's arrays
    if (p->errCode <= -100) {
        p->iLast = 0;
        return XR_OK;
    }
    for (int i = 0; i < list.count; ++i) {
        p->tSeq[i] = list.seg[i].t;
        p->aSeq[i] = list.seg[i].val;
    }
    p->iLast = list.count - 1;
    return XR_OK;
}

XSHORT McSampleProfile(McProfile* p, OM_Axis* ax, const void* pSelf, int k, double T)
{
    if (p->errCode <= -100)
        return XR_OK;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    if (p->iLast < 0 || p->iLast >= p->nSeq || p->iAct < 0 || p->tSeq == nullptr || p->aSeq == nullptr)
        return XR_OK;  // not a plan of these arrays
    const double t = T * (k + static_cast<double>(static_cast<XDWORD>(p->iTick)));
    const double* ts = p->tSeq;
    const double* as = p->aSeq;
    while (p->iAct < p->iLast && t > ts[p->iAct + 1]) {
        // Every segment of positive length is integrated, however short: passing over one
        // would drop the distance it covers from the rest of the plan.
        const double dt = ts[p->iAct + 1] - ts[p->iAct];
        if (dt > 0.0) {
            const double a = as[p->iAct], j = (as[p->iAct + 1] - as[p->iAct]) / dt;
            const double vi = p->vi;
            p->si = ((p->si + vi * dt) + (a / 2.0) * dt * dt) + (j / 6.0) * dt * dt * dt;
            p->vi = (vi + a * dt) + (j / 2.0) * dt * dt;
        }
        ++p->iAct;
    }
    double pos, vel, acc;
    if (p->iAct < p->iLast) {
        const double tau = t - ts[p->iAct], a = as[p->iAct], dt = ts[p->iAct + 1] - ts[p->iAct];
        // A segment of no length is left only where the sample falls on its start: the first of
        // a plan that starts at a row (a phase shift's starts at row 1), where tau is 0.
        const double j = dt > 0.0 ? (as[p->iAct + 1] - as[p->iAct]) / dt : 0.0;
        pos = ((p->si + p->vi * tau) + (a / 2.0) * tau * tau) + (j / 6.0) * tau * tau * tau;
        vel = (p->vi + a * tau) + (j / 2.0) * tau * tau;
        acc = a + j * tau;
    } else {
        // Past the end the axis goes on at the end velocity: the position moves with it, so
        // that a move that ends moving (blended or continuous) hands over without a step.
        vel = std::fabs(p->vi) < ax->EpsV() ? 0.0 : p->vi;
        pos = p->si + vel * std::fmax(0.0, t - ts[p->iLast]);
        acc = as[p->iLast];
    }
    if (k < 0 || k > 2)
        return XR_OK;
    XSHORT row;
    if (ax->StRef(Ax::ST_ACT_MOVE) == pSelf)
        row = Ax::ST_S;
    else if (p->bSecond && ax->StRef(Ax::ST_ACT_MOVE2) == pSelf)
        row = Ax::ST_S2;
    else
        return XR_OK;
    const XSHORT base = static_cast<XSHORT>(row + 4 * k);
    ax->SetSt(base, pos);
    ax->SetSt(static_cast<XSHORT>(base + 1), vel);
    ax->SetSt(static_cast<XSHORT>(base + 2), acc);
    ax->SetSt(static_cast<XSHORT>(base + 3), 0.0);
    return XR_OK;
}
