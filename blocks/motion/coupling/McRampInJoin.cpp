// How a coupling's slave joins a moving target (McRampInJoin.h).
#include "McRampInJoin.h"

#include "McChase.h"

McRampLimits McSlaveRampLimits(const OM_Axis* ax)
{
    using Ax = OM_Axis;
    return McRampLimits{ax->In(Ax::IN_V_APPL), ax->In(Ax::IN_A_APPL), ax->In(Ax::IN_D_APPL), ax->In(Ax::IN_JERK)};
}

void McRampInJoin::Reset()
{
    m_bPrevA = false;
    m_bChase = false;
    m_bChaseArmed = false;
}

McRampIn McRampInJoin::Plan(const McSva& g, const McSva& s, double R, const McRampLimits& lim, double T, double j)
{
    bool bFits = true;
    McRampIn q = McRampInPlanWithin(g.s - s.s, g.v - s.v, g.a - s.a, g.v, g.a, R, lim, T, &j, &bFits);
    if (!bFits)
        q = McRampIn{};
    m_bChase = !bFits;
    m_dRampLeft = kRampPutOff * q.rt;
    m_dRampAT = g.a;
    return q;
}

bool McRampInJoin::Keep(McRampIn* pq, double t, const McSva& g0, double a1, const McSva& s, const OM_Axis* ax,
                        double R, double rShorten, double T, double j)
{
    McRampIn& q = *pq;
    const McRampLimits lim = McSlaveRampLimits(ax);
    bool bFits = true;
    if (m_bChase) {
        // Once the target stops accelerating, a ramp-in may keep the limits again: it joins
        // within its planned time where the chase's approach slows near the target.
        if (!(R > kMcEps * ax->In(OM_Axis::IN_V_SYS)) || !McChaseRampRetry(&m_bChaseArmed, g0.a, a1, lim))
            return false;
        q = McRampInPlanWithin(g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, a1, R, lim, T, &j, &bFits);
        if (!(bFits && q.rt >= T))
            return false;
        m_bChase = false;
        m_dRampLeft = kRampPutOff * q.rt;
        m_dRampAT = a1;
        return true;
    }
    // Against the target's acceleration of the next tick: a step of it is taken up by the blend,
    // not passed on to the slave.
    const double rest = q.rt - t;
    m_dRampLeft -= T;
    if (McRampInRenew(&q, t / q.rt, g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, a1, lim, T, &j, &bFits)) {
        m_bChase = McRampGivesWay(bFits, q.rt, rest, m_dRampLeft);
        if (m_bChase)
            q = McRampIn{};
        m_dRampAT = a1;
        return true;
    }
    return McRampInShorten(&q, t / q.rt, &m_dRampAT, g0.s - s.s, g0.v - s.v, a1 - s.a, g0.v, g0.a, a1, rShorten, lim,
                           T, &j);
}
