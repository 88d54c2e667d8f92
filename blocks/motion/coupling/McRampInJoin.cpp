// How a coupling's slave joins a moving target (McRampInJoin.h).
#include "McRampInJoin.h"

#include "McChase.h"

#include <algorithm>
#include <cmath>

namespace {

// A ramp-in that its renewals (McRampInRenew) put off beyond this many times its first plan's
// duration gives way to the chase: its master keeps using what the slave would need.
constexpr double kRampPutOff = 2.0;

// A ramp-in that its renewals lengthened is planned afresh (from the slave's state, with the
// ramp-in factor, as at the start) once kRenewQuiet ticks have passed without a renewal, and taken
// where it keeps the limits and ends within kRenewShorter of the time left: the lengthening may
// have served only a passing state (a slave braking at its D until its velocity turns, beside a
// master that keeps accelerating), after which a plain ramp-in keeps the limits and joins well
// before the lengthened one. A plan that is not taken is tried again after twice the wait (at
// most one plan a tick, a few over a ramp-in's whole time).
constexpr int kRenewQuiet = 4, kRenewQuietMax = 1 << 20;
constexpr double kRenewShorter = 0.8;

// A first plan longer than this many times the plain duration the gaps ask (McRampInPlan) was
// lengthened to keep the limits.
constexpr double kFirstStretched = 1.25;

// A ramp-in just planned again (McRampInRenew) gives way to the chase where no ramp-in keeps the
// slave within its limits (bFits false), where the new one, of duration rt, puts its end off by
// more than the time the old one had left (rest), or where it passes the time left of kRampPutOff
// times the first plan's duration (left): a master that keeps using what the slave would need
// puts the end off again and again.
inline bool McRampGivesWay(bool bFits, double rt, double rest, double left)
{
    return !bFits || rt > 2.0 * rest || rt > left;
}

// The target's acceleration now (a0) and one tick ahead (a1) within 1 % of the slave's smaller
// of A and D: it holds its velocity.
inline bool McTargetSteady(double a0, double a1, const McRampLimits& lim)
{
    const double small = 0.01 * (lim.aAppl < lim.dAppl ? lim.aAppl : lim.dAppl);
    return a0 >= -small && a0 <= small && a1 >= -small && a1 <= small;
}

// The chase brings a slave onto a target that holds its velocity within about kChaseOver times
// the least time any slave could take (McChaseLeast); a ramp-in planned beside that target whose
// duration rt lies beyond that gives way to the chase at once. g is the target now, s the slave,
// floor the time below which a ramp-in is kept all the same.
// A ramp-in renewed while it runs gives way only beyond the time any ramp-in may take
// (kRampStretchFloor, the bound of its own lengthening): lengthened 1.25 times on each renewal, it
// would join only after the chase had (a slave braking at a small D, taken back over 20 s where
// the chase joins within 10 s).
// The chase's own retry, once the masters hold, has a shorter one (kRetryFloor): the slave is
// already in the chase, and a ramp-in planned from a state the chase left past the target
// (following the target's extrapolation while the masters still accelerated) may be many times the
// chase's time and still below kRampStretchFloor (4.27 s where the chase needs 0.47 s). Over short
// joins the chase's approach, slowing near the target, takes more than kChaseOver times the least
// time, and a ramp-in of up to kRetryFloor joins sooner.
constexpr double kChaseOver = 3.0, kRetryFloor = 2.0;
inline bool McRampOutlastsChase(double rt, const McSva& g, const McSva& s, const McRampLimits& lim, double floor)
{
    return rt > floor && rt > kChaseOver * McChaseLeast(g.s - s.s, g.v - s.v, g.v, lim);
}

// A chase that leads the slave because no ramp-in kept its limits beside an accelerating target
// goes back to a ramp-in once that acceleration has ended: *pbArmed is set while the target's
// acceleration now (a0) or one tick ahead (a1) lies beyond 1 % of the smaller of A and D, and
// true is returned (once, disarming it) when both are back within it. The caller then plans a
// ramp-in from the slave's state and takes it where it keeps the limits: one plan each time the
// target stops accelerating.
// The plan also waits, armed as it was, while the target's acceleration still changes from one
// tick to the next (McRampSettled: a master ending its acceleration at its own jerk limit).
inline bool McChaseRampRetry(bool* pbArmed, double a0, double a1, const McRampLimits& lim, double T)
{
    if (!McTargetSteady(a0, a1, lim)) {
        *pbArmed = true;
        return false;
    }
    if (!McRampSettled(a0, a1, lim, T))
        return false;
    const bool bTry = *pbArmed;
    *pbArmed = false;
    return bTry;
}

// A ramp-in running once the target, which accelerated during the join, holds its velocity may
// have been planned long for that acceleration (stretched beside it, renewed in steps of
// kRampLengthen) and, with a small ramp-in factor, close the velocity gap the target left only
// slowly; the chase is not held to the factor. Once the target's acceleration has settled, where
// the ramp-in has more than kJudgeFloor and kJudgeOver times the least time any slave needs
// (McChaseLeast) left, the chase is run ahead from the slave's state onto the target moving on
// steadily; where it joins within kJudgeShare of the ticks the ramp-in has left, it leads the
// slave instead. The share leaves room for the plans that shorten a running ramp-in (Sooner),
// which may end it well before the time it has left (with 0.65, 12 of 51 421 seeded runs joined
// later, by up to 7.5 %). Without a jerk limit the chase's ticks make no plans (about 0.13 us
// each) and are run over at most kJudgeTicks ticks, of k T where more are to be judged (a run
// in ticks of 2-16 T joined within 1.2 % of the chase's 6 880 ticks); with one, each makes a plan
// or more (a run ahead took up to 82 ms in a tick), so the chase's time is taken as that of the
// plan it follows (McChasePlanTime, at most 32 plans) and kPlanTail ticks more, which it leaves to
// its loop.
constexpr double kJudgeShare = 0.5, kJudgeFloor = 2.0, kJudgeOver = 2.0, kPlanTail = 10.0;
constexpr int kJudgeTicks = 1024;

// The ticks the chase takes from the slave's row s onto a target moving steadily from g0 (its
// acceleration 0; rule the slave's row rule), at most n: n + 1 where it does not join within them.
int McChaseTicks(const McSva& s, const McSva& g0, const McRampLimits& lim, const McRowRule& rule, double T, int n)
{
    McSva x = s;
    double tf = 0.0;
    for (int i = 1; i <= n; ++i) {
        McSva g[3];
        for (int k = 0; k < 3; ++k)
            g[k] = McSva{g0.s + g0.v * (i - 1 + k) * T, g0.v, 0.0};
        McSva rows[2];
        if (McChaseStep(x, g, lim, rule, T, rows, &tf))
            return i;
        x = rows[0];
    }
    return n + 1;
}

// The chase joins the slave s onto the target g0, which holds its velocity, within kJudgeShare of
// the ticks a ramp-in with the time left to run needs (see kJudgeShare).
bool McChaseJoinsSooner(double left, const McSva& g0, const McSva& s, const McRampLimits& lim, const McRowRule& rule,
                        double T)
{
    if (!(left > kJudgeFloor) || !(left > kJudgeOver * McChaseLeast(g0.s - s.s, g0.v - s.v, g0.v, lim)))
        return false;
    const double n = kJudgeShare * (std::floor(left / T) + 1.0);
    if (lim.jerk > 0.0) {
        const double d = McChasePlanTime(s, g0, lim, T);
        return d > 0.0 && std::floor(d / T) + 1.0 + kPlanTail <= n;
    }
    // In ticks of k T, the fewest that keep the run within kJudgeTicks (a time left beyond any
    // count of ticks is not weighed).
    if (!(n < 1e9))
        return false;
    const double k = std::ceil(n / kJudgeTicks);
    McRowRule coarse = rule;
    coarse.T = k * T;
    const int nMax = static_cast<int>(n / k);
    return k * McChaseTicks(s, g0, lim, coarse, k * T, nMax) <= n;
}

}  // namespace

McRampLimits McSlaveRampLimits(const OM_Axis* ax)
{
    using Ax = OM_Axis;
    return McRampLimits{ax->In(Ax::IN_V_APPL), ax->In(Ax::IN_A_APPL), ax->In(Ax::IN_D_APPL), ax->In(Ax::IN_JERK)};
}

void McRampInJoin::Reset()
{
    m_bPrevA = false;
    SetChase(false);
    m_bChaseArmed = false;
    m_nFresh = 0;
    m_bTargetAccelerated = false;
    m_bChaseWeighed = false;
}

McRampIn McRampInJoin::Plan(const McSva& g, const McSva& s, double R, const McRampLimits& lim, double T, double j,
                            const double* pV1)
{
    bool bFits = true;
    McRampIn q = McRampInPlanWithin(g.s - s.s, g.v - s.v, g.a - s.a, g.v, g.a, R, lim, T, &j, &bFits, pV1);
    if (!bFits)
        q = McRampIn{};
    SetChase(!bFits);
    // A plan lengthened beside an accelerating target (a slave braking at its D toward a velocity
    // turn while its master speeds up the other way) may serve only a passing state: it is
    // planned afresh as a renewed one is.
    const bool bStretched = bFits && !McTargetSteady(g.a, g.a, lim) &&
                            q.rt > kFirstStretched * McRampInPlan(g.s - s.s, g.v - s.v, g.a - s.a, R, lim).rt;
    m_nFresh = m_nFreshWait = bStretched ? kRenewQuiet : 0;
    m_dRampLeft = kRampPutOff * q.rt;
    m_dRampAT = g.a;
    m_dPrevSV = s.v;
    m_bTargetAccelerated = !McTargetSteady(g.a, g.a, lim);
    m_bChaseWeighed = false;
    return q;
}

bool McRampInJoin::Keep(McRampIn* pq, double t, const McSva& g0, const McSva& g1, const McSva& s, const OM_Axis* ax,
                        double R, double rShorten, double T, double j)
{
    McRampIn& q = *pq;
    const double a1 = g1.a;
    const McRampLimits lim = McSlaveRampLimits(ax);
    bool bFits = true;
    if (m_bChase) {
        // Once the target stops accelerating, a ramp-in may keep the limits again: it joins
        // within its planned time where the chase's approach slows near the target.
        if (!(R > kMcEps * ax->In(OM_Axis::IN_V_SYS)) || !McChaseRampRetry(&m_bChaseArmed, g0.a, a1, lim, T))
            return false;
        q = McRampInPlanWithin(g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, a1, R, lim, T, &j, &bFits, &g1.v);
        if (!(bFits && q.rt >= T))
            return false;
        if (McRampOutlastsChase(q.rt, g0, s, lim, kRetryFloor))
            return false;
        SetChase(false);
        m_nFresh = 0;
        m_dRampLeft = kRampPutOff * q.rt;
        m_dRampAT = a1;
        return true;
    }
    // Against the target's acceleration of the next tick: a step of it is taken up by the blend,
    // not passed on to the slave.
    const double rest = q.rt - t;
    m_dRampLeft -= T;
    if (McRampInRenew(&q, t / q.rt, g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, a1, lim, T, &j, &bFits, &g1.v)) {
        SetChase(McRampGivesWay(bFits, q.rt, rest, m_dRampLeft));
        m_nFresh = m_nFreshWait = kRenewQuiet;
        if (McTargetSteady(g0.a, a1, lim) && McRampOutlastsChase(q.rt, g0, s, lim, kRampStretchFloor))
            SetChase(true);
        if (m_bChase)
            q = McRampIn{};
        m_dRampAT = a1;
        return true;
    }
    // The slave's velocity turned: the state a lengthened plan served (a slave braking at its D)
    // has passed, so a fresh plan pending is tried soon.
    if (m_nFresh > 0 && s.v * m_dPrevSV < 0.0)
        m_nFresh = m_nFreshWait = std::min(m_nFresh, kRenewQuiet);
    m_dPrevSV = s.v;
    // A fresh plan, Sooner and the shortening may each plan from the slave's state in one tick:
    // that plan is made once and shared.
    SlavePlan plan;
    if (m_nFresh > 0 && --m_nFresh == 0 && Fresh(&q, &plan, rest, g0, g1, s, lim, rShorten, T, j))
        return true;
    if (!McTargetSteady(g0.a, a1, lim)) {
        m_bTargetAccelerated = true;
        m_bChaseWeighed = false;
    } else if (m_bTargetAccelerated) {
        const bool bSooner = Sooner(&q, &plan, rest, g0, g1, s, lim, rShorten, T, j);
        // Once the target holds, the chase may join well before the ramp-in (kJudgeShare).
        if (!m_bChaseWeighed && McRampSettled(g0.a, a1, lim, T)) {
            m_bChaseWeighed = true;
            if (McChaseJoinsSooner(bSooner ? q.rt : rest, g0, s, lim, ax->RowRule(T), T)) {
                SetChase(true);
                q = McRampIn{};
                return true;
            }
        }
        if (bSooner)
            return true;
    }
    return McRampInShorten(&q, t / q.rt, &m_dRampAT, g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, g0.a, a1, rShorten, lim,
                           T, &j, &g1.v, plan.bMade ? &plan.q : nullptr, plan.bFits);
}

const McRampIn& McRampInJoin::PlanFromSlave(SlavePlan* p, const McSva& g0, const McSva& g1, const McSva& s,
                                            const McRampLimits& lim, double R, double T, double j)
{
    if (!p->bMade) {
        p->q = McRampInPlanWithin(g0.s - s.s, g0.v - s.v, g1.a - s.a, g0.v, g1.a, R, lim, T, &j, &p->bFits, &g1.v);
        p->bMade = true;
    }
    return p->q;
}

bool McRampInJoin::Fresh(McRampIn* pq, SlavePlan* pPlan, double rest, const McSva& g0, const McSva& g1,
                         const McSva& s, const McRampLimits& lim, double R, double T, double j)
{
    const double a1 = g1.a;
    if (!(R > 0.0))
        return false;
    if (!McRampSettled(g0.a, a1, lim, T)) {
        m_nFresh = 1;  // the target's acceleration still changes: planned one tick later
        return false;
    }
    const McRampIn& n = PlanFromSlave(pPlan, g0, g1, s, lim, R, T, j);
    if (pPlan->bFits && n.rt >= T && n.rt <= kRenewShorter * rest) {
        *pq = n;
        m_dRampAT = a1;
        return true;
    }
    m_nFreshWait = std::min(2 * m_nFreshWait, kRenewQuietMax);
    m_nFresh = m_nFreshWait;
    return false;
}

bool McRampInJoin::Sooner(McRampIn* pq, SlavePlan* pPlan, double rest, const McSva& g0, const McSva& g1,
                          const McSva& s, const McRampLimits& lim, double R, double T, double j)
{
    const double a1 = g1.a;
    if (!(R > 0.0) || !McRampSettled(g0.a, a1, lim, T))
        return false;
    // Sooner by a tick: floor(rt / T) below floor(rest / T).
    const double below = std::floor(rest / T) * T;
    const McRampIn& within = PlanFromSlave(pPlan, g0, g1, s, lim, R, T, j);
    const bool bFits = pPlan->bFits;
    const McRampIn n =
        McRampInShortest(within, bFits, g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, a1, lim, T, &j, &g1.v, below);
    // Taken where it keeps the limits and the slave is InSync at least a tick sooner (its tick
    // count restarts at 0: InSync after floor(rt / T) + 1 ticks either way).
    if (!bFits || !(n.rt >= T) || !(std::floor(n.rt / T) < std::floor(rest / T)))
        return false;
    // Not where the checks of the next tick would renew it already (the slave on its first row).
    if (2.0 * T < n.rt) {
        const McSva d = McRampInAt(n, T / n.rt);
        McRampIn next = n;
        bool bNextFits = true;
        double jNext = j;
        if (McRampInRenew(&next, T / n.rt, -d.s, -d.v, -d.a, g1.v, a1, lim, T, &jNext, &bNextFits))
            return false;
    }
    *pq = n;
    m_dRampAT = a1;
    m_nFresh = 0;
    return true;
}
