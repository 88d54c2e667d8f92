// The braking profile of the halt and stop blocks (see McStopProfile.h).
#include "McStopProfile.h"

#include <cmath>

#include "platform/XPrint.h"
#include "platform/XTimer.h"

namespace {

using Ax = OM_Axis;

// Print mask of the plan's trace line.
constexpr XDWORD kStopTrace = 0x8000;

// Direction of the braked motion: +1 positive, -1 negative (see McStopProfile.h).
int Direction(double V, double A, double tolV)
{
    if (std::fabs(V) < tolV && A != 0.0)
        return A > 0.0 ? 1 : -1;
    return V > 0.0 ? 1 : -1;
}

// The speed to brake in the braking direction dir: |V|, and no more than the part of V in that
// direction when the acceleration gave it.
double Speed(double V, double A, int dir, double tolV)
{
    return std::fabs(V) < tolV && A != 0.0 ? std::fmax(0.0, dir * V) : std::fabs(V);
}

// The jerk of phase 3: the plan's, which its length shows (|xai| / t3) where it was raised above
// lim.J (McStopJerkOf; the start state it was raised for is gone by then), else lim.J.
double Phase3Jerk(const McStopPlan& p, const McStopLimits& lim)
{
    const double J = std::fabs(p.xai) / p.t3;
    return p.t3 > 0.0 && J > lim.J * (1.0 + 1e-9) ? J : lim.J;
}

}  // namespace

McStopLimits McStopLimitsOf(const OM_Axis* ax, double pd, double pj, double T)
{
    const double dAppl = ax->In(Ax::IN_D_APPL), maxJerk = ax->In(Ax::IN_JERK);
    const double aMul = ax->St(Ax::ST_AMUL);
    McStopLimits lim;
    lim.D = pd > 0.0 ? pd : dAppl;
    if (aMul > 0.0)
        lim.D = lim.D * aMul;
    if (lim.D > dAppl)
        lim.D = dAppl;
    lim.J = (pj > 0.0 ? pj : maxJerk) * ax->St(Ax::ST_JMUL);
    if (lim.J > maxJerk && maxJerk > 0.0)
        lim.J = maxJerk;
    if (!(lim.J >= ax->EpsA() / T) || !(lim.J > 0.0) || !std::isfinite(lim.J))
        lim.J = 0.0;
    lim.vMax = ax->In(Ax::IN_V_APPL);
    lim.jMax = maxJerk;
    lim.T = T;
    return lim;
}

double McStopJerkOf(double V, double A, const McStopLimits& lim, double tolV)
{
    if (!(lim.J > 0.0))
        return lim.J;
    const int dir = Direction(V, A, tolV);
    const double speed = Speed(V, A, dir, tolV), up = dir * A;  // up > 0: speeding up
    if (up < 0.0) {
        // Braking already: ramping the deceleration out at lim.J would pass zero velocity
        // (up^2 / (2 J) > speed). On a jerk-limited axis the jerk that ends the ramp just at
        // rest, a hair above up^2 / (2 speed) so that rounding keeps the ramped plan, at most
        // jMax; the plan steps the acceleration only where even jMax cannot (McStopPlanFrom).
        if (!(lim.jMax > lim.J) || up * up <= 2.0 * lim.J * speed)
            return lim.J;
        const double J = up * up / (2.0 * speed) * (1.0 + 1e-9);
        return std::fmin(J, lim.jMax);
    }
    if (!(lim.vMax > 0.0))
        return lim.J;
    if (!(up > 0.0) || speed + up * up / (2.0 * lim.J) <= lim.vMax)
        return lim.J;
    const double gap = lim.vMax - speed;
    const double J = gap > 0.0 ? up * up / (2.0 * gap) : INFINITY;
    if (lim.jMax > 0.0)
        return std::fmax(lim.J, std::fmin(J, lim.jMax));
    return std::isfinite(J) ? J : 0.0;
}

double McStopPlanFrom(McStopPlan* p, double V, double A, const McStopLimits& lim, double tolV)
{
    const double D = lim.D, J = McStopJerkOf(V, A, lim, tolV);
    const int dir = Direction(V, A, tolV);
    const double speed = Speed(V, A, dir, tolV);
    const double Ab = dir > 0 ? -D : D;
    p->xsi = 0.0;
    p->xvi = V;
    p->xai = A;
    p->iAct = 1;
    const bool bOpposes = (dir > 0 && A < 0.0) || (dir < 0 && A > 0.0);
    if (!(J > 0.0)) {
        // On a jerk-limited axis the rows must show each tick's velocity change: a stop that
        // ends before the first sample changes it by the whole speed, which only the present
        // acceleration's braking part can give. Beyond that, a deceleration of speed / 1.5 T
        // ends it in the second tick with both changes within the rows' accelerations.
        const double brake = std::fmax(0.0, -dir * A), T = lim.T;
        const double Dc = lim.jMax > 0.0 && T > 0.0 && speed <= D * T && speed > brake * T ? speed / (1.5 * T) : D;
        p->t1 = 0.0;
        p->t3 = 0.0;
        p->t2 = speed / Dc;
        p->xai = dir > 0 ? -Dc : Dc;
    } else if (A * A / (2.0 * J) > speed && bOpposes) {
        // Not even the raised jerk ramps the deceleration out before rest: the acceleration
        // steps. On a jerk-limited axis a deceleration below D is kept to rest rather than
        // stepped up to D: the only step is then the one at rest that the motion had to make
        // anyway, and each tick's velocity change stays within its rows' accelerations (a step
        // up to D could end the plan within the first tick, at a change the rows do not show).
        const double Ak = lim.jMax > 0.0 && std::fabs(A) < D ? A : Ab;
        p->t1 = 0.0;
        p->t3 = 0.0;
        p->t2 = speed / std::fabs(Ak);
        p->xai = Ak;
    } else if ((dir > 0 && A < -D) || (dir < 0 && A > D)) {
        p->t1 = std::fabs(Ab - A) / J;
        p->t2 = (speed - A * A / (2.0 * J)) / D;
        p->t3 = D / J;
    } else {
        const double Am = std::sqrt(A * A / 2.0 + speed * J);
        if (Am > D) {
            p->t1 = std::fabs(Ab - A) / J;
            p->t2 = (speed - (2.0 * D * D - A * A) / (2.0 * J)) / D;
            p->t3 = D / J;
        } else {
            const double Ap = dir < 0 ? Am : -Am;
            p->t1 = std::fabs(Ap - A) / J;
            p->t2 = 0.0;
            p->t3 = Am / J;
        }
    }
    return (dir > 0 ? 0.5 : -0.5) * V * V / D;
}

McSva McStopSampleAt(McStopPlan* p, double tau, double T, const McStopLimits& lim, double tolV)
{
    const double D = lim.D, eps = T / 100.0;
    McSva x{0.0, 0.0, 0.0};
    if (p->iAct == 1) {
        // Towards the braking acceleration, or back from beyond it when over-braking, with the
        // plan's jerk (xvi, xai still hold the start state).
        const double J = McStopJerkOf(p->xvi, p->xai, lim, tolV);
        const int dir = Direction(p->xvi, p->xai, tolV);
        const double j1 = (dir > 0 && p->xai > -D) || (dir < 0 && p->xai > D) ? -J : J;
        const double t1 = p->t1;
        if (tau <= t1 - eps) {
            x.s = p->xsi + p->xvi * tau + p->xai * tau * tau / 2.0 + j1 * tau * tau * tau / 6.0;
            x.v = p->xvi + p->xai * tau + j1 * tau * tau / 2.0;
            x.a = p->xai + j1 * tau;
        } else {
            const double s = p->xsi, v = p->xvi, a = p->xai;
            p->xsi = s + v * t1 + a * t1 * t1 / 2.0 + j1 * t1 * t1 * t1 / 6.0;
            p->xvi = v + a * t1 + j1 * t1 * t1 / 2.0;
            p->xai = a + j1 * t1;
            p->iAct = 2;
        }
    }
    if (p->iAct == 2) {
        const double t2 = p->t2;
        if (p->t3 > 0.0 ? tau <= p->t1 + t2 - eps : tau < p->t1 + t2) {
            const double tau2 = tau - p->t1;
            x.s = p->xsi + p->xvi * tau2 + p->xai * tau2 * tau2 / 2.0;
            x.v = p->xvi + p->xai * tau2;
            x.a = p->xai;
        } else {
            p->xsi = p->xsi + p->xvi * t2 + p->xai * t2 * t2 / 2.0;
            p->xvi = p->xvi + p->xai * t2;
            p->iAct = 3;
        }
    }
    if (p->iAct == 3) {
        const double J = Phase3Jerk(*p, lim), j3 = p->xai > 0.0 ? -J : J, t3 = p->t3;
        if (tau <= p->t1 + p->t2 + t3 - eps) {
            // Before the phase's start (the phase before ended within T/100 after this sample's
            // time) the jerk is not yet in force: the acceleration holds instead of growing past
            // the braking value.
            const double tau3 = tau - p->t1 - p->t2, tj = std::fmax(tau3, 0.0);
            x.s = p->xsi + p->xvi * tau3 + p->xai * tau3 * tau3 / 2.0 + j3 * tj * tj * tj / 6.0;
            x.v = p->xvi + p->xai * tau3 + j3 * tj * tj / 2.0;
            x.a = p->xai + j3 * tj;
        } else {
            p->xsi = p->xsi + p->xvi * t3 + p->xai * t3 * t3 / 2.0 + j3 * t3 * t3 * t3 / 6.0;
            p->xvi = 0.0;
            p->xai = 0.0;
            p->iAct = kMcStopEnded;
        }
    }
    if (p->iAct > 3) {
        if (p->iAct < kMcStopCountMax)
            ++p->iAct;
        x = McSva{p->xsi, 0.0, 0.0};
    }
    return x;
}

XSHORT McStopPlanProfile(McStopPlan* p, OM_Axis* ax, double pd, double pj, double T)
{
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const McStopLimits lim = McStopLimitsOf(ax, pd, pj, T);
    if (!(lim.D > 0.0) || !std::isfinite(lim.D))
        return XR_MC_INVALID_PARAM;
    const double sf = McStopPlanFrom(p, ax->St(Ax::ST_V), ax->St(Ax::ST_A), lim, ax->EpsV());
    ax->SetStL(Ax::ST_T0, 0);
    XDPRINT(kStopTrace, u"MCStop: TIMES %lf:%lf,%lf,%lf\n", CurrentTime(), p->t1, p->t2, p->t3);
    ax->SetSt(Ax::ST_SF, sf);
    return XR_OK;
}

XSHORT McStopSampleProfile(McStopPlan* p, OM_Axis* ax, double pd, double pj, int k, double T)
{
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double tau = T * static_cast<double>(ax->StL(Ax::ST_T0)) + T * k;
    const McSva x = McStopSampleAt(p, tau, T, McStopLimitsOf(ax, pd, pj, T), ax->EpsV());
    if (k < 0 || k > 2)
        return XR_OK;
    const XSHORT base = static_cast<XSHORT>(Ax::ST_S + 4 * k);
    ax->SetSt(base, x.s);
    ax->SetSt(static_cast<XSHORT>(base + 1), x.v);
    ax->SetSt(static_cast<XSHORT>(base + 2), x.a);
    ax->SetSt(static_cast<XSHORT>(base + 3), 0.0);
    return XR_OK;
}
