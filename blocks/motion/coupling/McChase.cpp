// The bounded chase of a coupling's target (McChase.h).
#include "McChase.h"

#include <algorithm>
#include <cmath>

#include "axis/McAxis.h"

namespace {

// The chase follows its plan onto a steady target while the plan lasts at least this many ticks.
constexpr double kPlanTicks = 10.0;

// The most plans a tick's search for the end time of the plan onto the target makes.
constexpr int kSearchPlans = 8;

// The largest acceleration a1 of the next row from velocity v and acceleration a that keeps the
// velocity within V' (V less a hair) now and, at jerk J (0: none), once a1 is taken back: with
// a1 > 0, v1 + a1^2 / (2 J) (without a jerk limit v1 + a1 T / 2) within V', else v1 within V'
// (v1 = v + T (a + a1) / 2). Taken back a tick at a time, the acceleration falls by J T but
// brakes at no more than D: where J T reaches beyond, the tick in which it turns adds up to
// T (a1 - D) / 2 more.
double OutwardBound(double v, double a, const McRampLimits& lim, double T)
{
    const double V = lim.vAppl * (1.0 - 1e-9), J = lim.jerk, D = lim.dAppl;
    const double c = v + T * a / 2.0 - V;
    if (c > 0.0)
        return -2.0 * c / T;
    if (J > 0.0) {
        const double a1 = J * (-T / 2.0 + std::sqrt(T * T / 4.0 - 2.0 * c / J));
        return a1 <= D ? a1 : std::fmax(D, J * (-T + std::sqrt(T * T - 2.0 * (c - T * D / 2.0) / J)));
    }
    return -c / T;
}

// With a jerk limit J and D above A, the largest deceleration w at velocity v that can still
// come back to A before the velocity turns in ticks of T: at J it takes the velocity
// (w^2 - A^2) / 2 J, and the tick that ends on A up to (w - A) T / 2 more; w = A at rest. (Taken
// as w (w - A) = J |v|, a slave taken over at 0.34 braking at 7.6, A 2, J 100, lay beyond it
// and was stepped onto it by 7.5 J T.)
double BrakeBound(double v, const McRampLimits& lim, double T)
{
    const double A = lim.aAppl, jT = lim.jerk * T;
    return (-jT + std::sqrt(jT * jT + 4.0 * (A * A + A * jT + 2.0 * lim.jerk * std::fabs(v)))) / 2.0;
}

// The acceleration bounds of a row at velocity v by regime: A speeding up, D slowing down, the
// larger at rest; with a jerk limit and D above A, a deceleration that can still come back to A
// before the velocity turns.
void RegimeBounds(double v, const McRampLimits& lim, double T, double* pLo, double* pHi)
{
    const double A = lim.aAppl, D = lim.dAppl;
    if (v > 0.0) {
        *pHi = A, *pLo = -D;
    } else if (v < 0.0) {
        *pHi = D, *pLo = -A;
    } else {
        *pHi = std::fmax(A, D), *pLo = -*pHi;
    }
    if (lim.jerk > 0.0 && D > A) {
        const double w = BrakeBound(v, lim, T);
        if (v > 0.0)
            *pLo = std::fmax(*pLo, -w);
        else if (v < 0.0)
            *pHi = std::fmin(*pHi, w);
    }
}

// The fastest move from the slave's row x onto a target moving steadily from g (its position
// g.s + g.v t, its acceleration 0): the jerk-limited plan that ends at time tf on the target's
// position then, at its velocity; tf is where the plan's own duration equals it (found between a
// time the plan outlasts and one it falls short of), searched from t0 (where the search a tick
// before ended less the tick; 0 for none) with at most kSearchPlans plans. *pA1 and *pA2 receive
// the plan's acceleration one and two ticks ahead, *pTf its tf, or where the duration does not
// settle within those plans the time the next tick's search goes on from; false where no plan is
// found (none keeps the limits, or the duration does not settle). *pPlans counts the plans made.
bool PlanOnto(const McSva& x, const McSva& g, const McRampLimits& lim, double T, double t0, double* pA1,
              double* pA2, double* pDur, double* pTf, int* pPlans)
{
    McLimits pl{};
    pl.vMax = lim.vAppl, pl.aMax = lim.aAppl, pl.dMax = lim.dAppl, pl.jMax = lim.jerk, pl.sample = T;
    const double ds = g.s - x.s;
    // Tolerances relative to the gap (re-planned each tick, the plan need land no closer).
    pl.posRange = std::fmax(std::fabs(ds), lim.vAppl * T);
    if (!mcJerkLimited(pl))
        return false;
    const McSva start{0.0, x.v, x.a};
    McSegList list{};
    // The plan's duration onto the target's position at time t less t: > 0 while the target is
    // still out of reach at t.
    const auto excess = [&](double t, double* pF) {
        const McSva target{ds + g.v * t, g.v, 0.0};
        ++*pPlans;
        if (XIsError(mcPlanJerkLimited(&start, &target, &pl, &list)) || list.count < 1)
            return false;
        *pF = list.seg[list.count - 1].t - t;
        return std::isfinite(*pF);
    };
    // The planner lands within its tolerance (1e-6 of the gap): its durations are as close.
    const auto settled = [](double t, double f) { return std::fabs(f) <= 1e-9 + 1e-5 * t; };
    // Followed a tick, the plan's end lies a tick nearer: the search starts there (it is almost
    // always within the tolerance of this tick's root), else from 0.
    double t = t0 > 0.0 && std::isfinite(t0) ? t0 : 0.0, f = 0.0;
    if (!excess(t, &f)) {
        if (!(t > 0.0) || !excess(0.0, &f))
            return false;
        t = 0.0;
    }
    // The bracket [lo, hi] (lo unknown while bLo is false, hi unknown while infinite).
    bool bLo = f > 0.0;
    double lo = bLo ? t : 0.0, fLo = bLo ? f : 0.0, hi = bLo ? INFINITY : t, fHi = bLo ? 0.0 : f;
    double tPrev = t, fPrev = f;
    double width = INFINITY;           // the bracket's width before the last bracketed step
    double probe = 1e-6 * (1.0 + t);  // how far above lo a step of the durations is looked for next
    // At 0 the target may already be in reach: the plan at once.
    bool done = t > 0.0 ? settled(t, f) : !(f > 0.0);
    int side = 0;  // the side the last two bracketed steps moved (Illinois: halve the other's value)
    // A root is found in 1-3 plans from the tick before's search, in 3-25 from 0; the search
    // stops after kSearchPlans (the relative plan below takes over, and the next tick goes on).
    for (int i = 0; *pPlans < kSearchPlans && !done; ++i) {
        double next;
        if (bLo && std::isfinite(hi)) {
            // Along the secant of the last two times where both lie on one side, else of the
            // bracket's ends (Illinois), bisected where the last step did not halve the bracket.
            // The durations may step across the root (before it the plans take a detour, after
            // it the plans fall short about linearly): a secant of the side that falls short
            // reaching below lo points at such a step just above lo, looked for 1e-6 (1 + lo)
            // above it, then 16 times further each time.
            next = (lo * fHi - hi * fLo) / (fHi - fLo);
            bool bStep = false;
            if ((f > 0.0) == (fPrev > 0.0) && f != fPrev) {
                const double s = t - f * (t - tPrev) / (f - fPrev);
                if (s > lo && s < hi)
                    next = s;
                else if (!(f > 0.0) && s <= lo && probe < (hi - lo) / 2.0)
                    next = lo + probe, probe *= 16.0, bStep = true;
            }
            if (!bStep && (!(next > lo && next < hi) || hi - lo > width / 2.0))
                next = (lo + hi) / 2.0;
            width = hi - lo;
        } else {
            // Not yet bracketed: on toward the root (ahead where the excess is > 0, back where it
            // is not, not below 0) along the secant of the last two times where it falls, else
            // by the excess itself (the plan's own duration).
            const double m = i > 0 ? (f - fPrev) / (t - tPrev) : 0.0;
            next = m < 0.0 ? t - f / m : t + f;
            if (f > 0.0 ? !(next > t) : !(next < t))
                next = t + f;
            next = std::fmax(next, 0.0);
        }
        tPrev = t, fPrev = f;
        t = next;
        if (!excess(t, &f))
            return false;
        done = settled(t, f) || (t == 0.0 && !(f > 0.0));
        if (done)
            break;
        if (f > 0.0) {
            lo = t, fLo = f, bLo = true;
            if (side == 1)
                fHi /= 2.0;
            side = 1;
        } else {
            hi = t, fHi = f;
            if (side == -1)
                fLo /= 2.0;
            side = -1;
        }
    }
    // The planner's durations may step across the root (a plan of another shape): a narrow
    // bracket takes the plan that is on the target at its upper end.
    if (!done && bLo && hi - lo <= 1e-6 * (1.0 + hi) && fLo <= 1e-4 * (1.0 + hi) && -fHi <= 1e-4 * (1.0 + hi) &&
        *pPlans < kSearchPlans) {
        t = hi;
        done = excess(t, &f);
    }
    // Unsettled, the next tick goes on from the upper end of the bracket (its plan ends within
    // its time), else from the last time tried.
    *pTf = std::isfinite(hi) ? hi : t;
    if (!done)
        return false;
    *pTf = t;
    int n = 0;
    // The plan's acceleration at time t1 (the breakpoints' linear pieces; past the end, its last).
    const auto accAt = [&](double t1) {
        while (n < list.count - 1 && list.seg[n + 1].t <= t1)
            ++n;
        if (n >= list.count - 1)
            return list.seg[list.count - 1].val;
        const McSeg& b = list.seg[n];
        const McSeg& c = list.seg[n + 1];
        return b.val + (c.val - b.val) * (t1 - b.t) / (c.t - b.t);
    };
    *pA1 = accAt(T);
    *pA2 = accAt(2.0 * T);
    *pDur = list.seg[list.count - 1].t;
    return std::isfinite(*pA1) && std::isfinite(*pA2);
}

// The fastest approach onto a target moving steadily from g, taken relative to it: the gaps of
// the slave's row x to (0, 0, 0) by the time-optimal jerk-limited solver, the slave's regime
// (A speeding up, D slowing down) in the sense it moves, the relative velocity within what V
// leaves beside the target's and the target's own (the slave turning no further than to rest).
// *pA1, *pA2: the slave's acceleration one and two ticks ahead; false where the solver has none.
bool PlanRelative(const McSva& x, const McSva& g, const McRampLimits& lim, double T, double* pA1, double* pA2,
                  double* pDur)
{
    const double sig = x.v != 0.0 ? std::copysign(1.0, x.v) : std::copysign(1.0, g.v);
    McLimits pl{};
    pl.vMax = std::fmin(lim.vAppl - std::fabs(g.v), std::fabs(g.v));
    pl.aMax = sig > 0.0 ? lim.aAppl : lim.dAppl, pl.dMax = sig > 0.0 ? lim.dAppl : lim.aAppl;
    pl.jMax = lim.jerk, pl.sample = T;
    const McSva start{x.s - g.s, x.v - g.v, x.a}, target{0.0, 0.0, 0.0};
    pl.posRange = std::fmax(std::fabs(start.s), lim.vAppl * T);
    if (!(pl.vMax > 0.0) || !mcJerkLimited(pl))
        return false;
    McSegList list{};
    if (XIsError(mcSolveStateToState(&start, &target, &pl, &list)) || list.count < 1)
        return false;
    // The acceleration at t1 along the phases (duration, jerk).
    const auto accAt = [&](double t1) {
        double a = x.a, t = 0.0;
        for (int i = 0; i < list.count && t < t1; ++i) {
            const double d = std::fmin(list.seg[i].t, t1 - t);
            a += list.seg[i].val * d;
            t += d;
        }
        return a;
    };
    *pA1 = accAt(T);
    *pA2 = accAt(2.0 * T);
    *pDur = 0.0;
    for (int i = 0; i < list.count; ++i)
        *pDur += list.seg[i].t;
    return std::isfinite(*pA1) && std::isfinite(*pA2);
}

// The slave's row one tick after x while the target goes from gA to gB (see McChase.h); pWant
// (optional) the acceleration to take where the limits allow it, else the one the gaps ask.
McSva Next(const McSva& x, const McSva& gA, const McSva& gB, const McRampLimits& lim, double T,
           const double* pWant = nullptr)
{
    const double J = lim.jerk > 0.0 ? lim.jerk : 0.0;
    const double aC = std::fmin(lim.aAppl, lim.dAppl);
    const double b = 0.3 * aC;  // the relative braking the position gap is closed with
    const double e = x.s - gA.s, ev = x.v - gA.v, ea = x.a - gA.a;
    // With a jerk limit: the gaps once the relative acceleration is back at 0 (at half of J, the
    // rest left to the target's own changes).
    double ep = e, evp = ev;
    double tv = 4.0 * T;  // the velocity loop's time
    if (J > 0.0) {
        const double ta = std::fabs(ea) / (0.5 * J);
        evp = ev + ea * ta / 2.0;
        ep = e + ev * ta + ea * ta * ta / 3.0;
        // As long as the jerk limit takes to build the acceleration that closes the gaps: the whole
        // of the smaller limit for large gaps, less for small ones (a loop timed for the whole
        // limit closes a small gap only slowly).
        const double need = std::fmax(std::cbrt(std::fabs(ep) / J), std::sqrt(std::fabs(evp) / J));
        tv = std::fmax(tv, std::fmin(aC / J, 2.0 * need));
    }
    const double tp = 3.0 * tv;  // the position loop's (near the target)
    const double evDes = -std::copysign(std::fmin(std::sqrt(2.0 * b * std::fabs(ep)), std::fabs(ep) / tp), ep);
    const double want = pWant != nullptr ? *pWant : gB.a + (evDes - evp) / tv;
    // The bounds: velocity, jerk, regime (at the velocity the row reaches).
    const double vHi = OutwardBound(x.v, x.a, lim, T), vLo = -OutwardBound(-x.v, -x.a, lim, T);
    const double jLo = J > 0.0 ? x.a - J * T : -INFINITY, jHi = J > 0.0 ? x.a + J * T : INFINITY;
    double a1 = want;
    for (int i = 0; i < 3; ++i) {
        double rLo = 0.0, rHi = 0.0;
        RegimeBounds(x.v + T * (x.a + a1) / 2.0, lim, T, &rLo, &rHi);
        const double lo = std::fmax(vLo, rLo), hi = std::fmin(vHi, rHi);
        // The jerk limit yields only to what the axis holds the row to.
        const double lo2 = std::fmax(lo, jLo), hi2 = std::fmin(hi, jHi);
        a1 = lo2 <= hi2 ? std::clamp(want, lo2, hi2) : std::clamp(std::clamp(want, jLo, jHi), std::fmin(lo, hi), hi);
    }
    McSva y;
    y.a = a1;
    y.v = x.v + T * (x.a + a1) / 2.0;
    y.s = x.s + x.v * T + T * T * (2.0 * x.a + a1) / 6.0;
    return y;
}

}  // namespace

bool McChaseRowOk(const McSva& p, const McSva& q, const McSva& gp, const McSva& gq, const McRampLimits& lim,
                  const McRowRule& rule, double T)
{
    const double A = lim.aAppl, D = lim.dAppl, V = lim.vAppl, J = lim.jerk, tol = 1.0 + 1e-9;
    if (!(std::fabs(q.v) <= V * tol))
        return false;
    if (!McRegimeKeeps(q.v, q.a, A * tol, D * tol))
        return false;
    // The rule, and the velocity change within a tick of the larger of A and D (the system limit
    // is the axis's own bound, tighter than the rule's band where the rows' accelerations are near
    // it; a join onto a target whose acceleration stepped may not take more than the slave's own).
    if (rule.Check(McRow{p.s, p.v, p.a}, McRow{q.s, q.v, q.a}) != XR_OK ||
        !(std::fabs(q.v - p.v) <= std::fmin(rule.aMax, std::fmax(A, D) * tol) * T + rule.epsV))
        return false;
    // The position change by the mean of the rows' velocities, within what an acceleration of
    // the larger limit of the two moves it from there in a tick.
    const double aMax = std::fmax(A, D);
    if (!(std::fabs(q.s - p.s - (p.v + q.v) / 2.0 * T) <= aMax * T * T / 4.0))
        return false;
    if (J > 0.0) {
        // The slave's change within J T, or within the target's own step where that is larger;
        // the target's step and J T more only where the target steps beyond J T itself (a step
        // the slave takes up while it blends).
        const double da = q.a - p.a, daT = gq.a - gp.a, jT = J * T * (1.0 + 1e-6) + 1e-12;
        if (!(std::fabs(da) <= std::fmax(jT, std::fabs(daT) * (1.0 + 1e-6))) &&
            !(std::fabs(daT) > jT && std::fabs(da - daT) <= jT))
            return false;
        if (q.a * q.v > 0.0 && !McRoomToStop(q.v, q.a, J, V * tol))
            return false;
        if (D > A && q.a * q.v < 0.0 && !(std::fabs(q.a) <= BrakeBound(q.v, lim, T) * tol))
            return false;
    }
    return true;
}

XLONG McRowRefused(const McSva& q, const McRampLimits& lim)
{
    const double k = kMcLimitTol;
    if (!(std::fabs(q.v) <= lim.vAppl * k))
        return XR_MC_VELOCITY_LIMIT;
    const double up = q.v >= 0.0 ? q.a : -q.a;  // > 0: speeding up
    if (q.v != 0.0 && !(up <= lim.aAppl * k && -up <= lim.dAppl * k))
        return XR_MC_ACCELERATION_LIMIT;
    return XR_OK;
}

bool McChaseStep(const McSva& s, const McSva* g, const McRampLimits& lim, const McRowRule& rule, double T,
                 McSva* rows, double* pTf, McChaseCost* pCost)
{
    const double tf0 = *pTf > T ? *pTf - T : 0.0;
    *pTf = 0.0;
    if (McChaseRowOk(s, g[1], g[0], g[1], lim, rule, T)) {
        rows[0] = g[1];
        rows[1] = g[2];
        return true;
    }
    // Onto a target moving steadily, with a jerk limit: the fastest plan onto it, up to its last
    // few ticks (the plan's bang-bang steps, sampled a tick at a time, would go on chattering
    // about the target; the gaps left are closed by the loop below).
    const double aTol = kMcTol * std::fmin(lim.aAppl, lim.dAppl);
    double want[2], dur = 0.0, tf = 0.0;
    const bool steady = lim.jerk > 0.0 && std::fabs(g[0].a) <= aTol && std::fabs(g[1].a) <= aTol &&
                        std::fabs(g[2].a) <= aTol;
    int plans = 0;
    const bool onto = steady && PlanOnto(s, g[0], lim, T, tf0, &want[0], &want[1], &dur, &tf, &plans);
    const bool solved = steady && !onto;
    const bool planned =
        steady && (onto || PlanRelative(s, g[0], lim, T, &want[0], &want[1], &dur)) && dur >= kPlanTicks * T;
    if (pCost != nullptr)
        pCost->plans = plans, pCost->solves = solved ? 1 : 0;
    // The next tick's search goes on from where this one ended (whether the plan is followed or
    // the loop closes its last ticks).
    if (steady)
        *pTf = tf;
    rows[0] = Next(s, g[0], g[1], lim, T, planned ? &want[0] : nullptr);
    rows[1] = Next(rows[0], g[1], g[2], lim, T, planned ? &want[1] : nullptr);
    return false;
}

double McChasePlanTime(const McSva& s, const McSva& g, const McRampLimits& lim, double T)
{
    if (!(lim.jerk > 0.0))
        return 0.0;
    // Four searches of kSearchPlans, each going on from where the one before ended, as the
    // chase's ticks do.
    double a1 = 0.0, a2 = 0.0, dur = 0.0, tf = 0.0;
    for (int k = 0; k < 4; ++k) {
        int plans = 0;
        if (PlanOnto(s, g, lim, T, tf, &a1, &a2, &dur, &tf, &plans))
            return dur;
        if (!(tf > 0.0))
            return 0.0;
    }
    return 0.0;
}

double McChaseLeast(double ds, double dv, double vT, const McRampLimits& lim)
{
    const double a = std::fmax(lim.aAppl, lim.dAppl);
    if (!(a > 0.0) || !std::isfinite(ds) || !std::isfinite(dv) || !std::isfinite(vT))
        return 0.0;
    const double w0 = -dv;  // the slave's velocity less the target's
    // The sense in which the slave must move relative to the target: toward it, or first past it
    // where it would overshoot even braking at once.
    const double sig = ds - w0 * std::fabs(w0) / (2.0 * a) >= 0.0 ? 1.0 : -1.0;
    const double u0 = sig * w0, d = sig * ds, cap = std::fmax(0.0, lim.vAppl - sig * vT);
    const double P = u0 > cap ? cap : std::fmin(std::sqrt(std::fmax(0.0, u0 * u0 / 2.0 + a * d)), cap);
    const double d1 = std::copysign(1.0, P - u0) * (P * P - u0 * u0) / (2.0 * a), d2 = P * P / (2.0 * a);
    const double cruise = P > 0.0 ? std::fmax(0.0, (d - d1 - d2) / P) : 0.0;
    return std::fabs(P - u0) / a + P / a + cruise;
}
