// The gearing blocks (see McGear.h).
#include "McGear.h"

#include <algorithm>
#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "planner/McPhase.h"

template class XBlockDef<MCP_GearIn, McGearIn>;
template class XBlockDef<MC_GearIn, McGearIn>;
template class XBlockDef<MC_GearOut>;

namespace {

using Ax = OM_Axis;
using namespace mcgear;

bool RatioValid(XLONG num, XLONG den) { return num != 0 && den >= 1; }

// The duration of a plan's phases.
double PhasesTime(const McSegList& segs)
{
    double t = 0.0;
    for (int k = 0; k < segs.count; ++k)
        t += segs.seg[k].t;
    return t;
}

// A plan of mcVelChangeTime walked from its start: (duration, jerk) phases when jerk-limited,
// else (duration, acceleration) phases.
class RampWalk {
public:
    RampWalk(const McSegList& segs, bool bJerk, double s, double v, double a)
        : m_Segs(segs), m_bJerk(bJerk), m_St{s, v, a}
    {
    }
    // Integrates every whole phase that ends by time x.
    void AdvanceTo(double x)
    {
        while (m_k < m_Segs.count && m_tSum + m_Segs.seg[m_k].t <= x) {
            m_St = Integrate(m_St, m_Segs.seg[m_k].t, m_Segs.seg[m_k].val);
            m_tSum += m_Segs.seg[m_k].t;
            ++m_k;
        }
    }
    // Back to the start with the start state (s, v, a) of a new plan in the same list.
    void Restart(double s, double v, double a)
    {
        m_St = McSva{s, v, a};
        m_tSum = 0.0;
        m_k = 0;
    }
    bool Inside() const { return m_k < m_Segs.count; }
    // The state at x inside the current phase.
    McSva At(double x) const { return Integrate(m_St, x - m_tSum, m_Segs.seg[m_k].val); }
    double TSum() const { return m_tSum; }
    const McSva& State() const { return m_St; }

private:
    McSva Integrate(const McSva& p, double d, double val) const
    {
        if (m_bJerk)
            return {p.s + d * (p.v + d * (p.a / 2.0 + d * val / 6.0)), p.v + d * (p.a + d * val / 2.0),
                    p.a + d * val};
        return {p.s + d * (p.v + d * val / 2.0), p.v + d * val, val};
    }

    const McSegList& m_Segs;
    const bool m_bJerk;
    McSva m_St;
    double m_tSum = 0.0;
    int m_k = 0;
};

// The smallest and largest velocity along a plan of jerk phases (duration, jerk) from velocity
// v and acceleration a: at the phases' ends and where a phase's acceleration passes 0.
void JerkPlanVelocityRange(const McSegList& segs, double v, double a, double* lo, double* hi)
{
    *lo = *hi = v;
    auto note = [&](double x) {
        *lo = std::min(*lo, x);
        *hi = std::max(*hi, x);
    };
    for (int k = 0; k < segs.count; ++k) {
        const double d = segs.seg[k].t, j = segs.seg[k].val;
        if (j != 0.0 && -a / j > 0.0 && -a / j < d)
            note(v - a * a / (2.0 * j));
        v += d * (a + d * j / 2.0);
        a += d * j;
        note(v);
    }
}

}  // namespace

// ---- Parameters ------------------------------------------------------------------------------

double McGearIn::Lim(int k) const
{
    return m_pGear->bParams ? XInDouble(this, static_cast<XSHORT>(IN_A + k))
                            : XStatDouble(this, static_cast<XSHORT>(m_pGear->stPa + k));
}

void McGearIn::SetLim(int k, double v) const
{
    if (m_pGear->bParams)
        XSetPinDouble(&GetInAddr(static_cast<XSHORT>(IN_A + k))->xav, v);
    else
        XSetStatDouble(this, static_cast<XSHORT>(m_pGear->stPa + k), v);
}

XLONG McGearIn::RawNum() const { return m_pGear->bParams ? XInLong(this, IN_NUM) : XStatLong(this, m_pGear->stNum); }
XLONG McGearIn::RawDen() const { return m_pGear->bParams ? XInLong(this, IN_DEN) : XStatLong(this, m_pGear->stDen); }

XLONG McGearIn::BufferMode() const
{
    return m_pGear->bParams ? XInLong(this, IN_MODE) : XStatLong(this, m_pGear->stMode);
}

// A limit of about 0 stands for the slave's: Acceleration and Deceleration against its system
// acceleration, Jerk against that per period.
double McGearIn::Substituted(int k, double v) const
{
    const OM_Axis* ax = Slave();
    const double tolA = ax->EpsA();
    const struct {
        double tol;
        XSHORT axisIn;
    } subst[] = {{tolA, Ax::IN_A_APPL}, {tolA, Ax::IN_D_APPL}, {tolA / T(), Ax::IN_JERK}};
    return std::fabs(v) < subst[k].tol ? ax->In(subst[k].axisIn) : v;
}

bool McGearIn::LimitsOk(const double* lim) const
{
    const OM_Axis* ax = Slave();
    const double tolA = ax->EpsA(), aMul = ax->St(Ax::ST_AMUL), maxJerk = ax->In(Ax::IN_JERK);
    return lim[0] >= tolA && lim[1] >= tolA && lim[0] * aMul <= ax->In(Ax::IN_A_APPL) &&
           lim[1] * aMul <= ax->In(Ax::IN_D_APPL) && std::isfinite(lim[2]) &&
           (!(maxJerk > tolA / T()) || lim[2] <= maxJerk);
}

bool McGearIn::GearedWithin(XLONG num, XLONG den) const
{
    const OM_Axis* s = Slave();
    const double r = static_cast<double>(num) / static_cast<double>(den);
    for (int k = 0; k < 3; ++k) {
        const McSva m = McMasterSide(Master(), s, k);
        if (!McWithinSystem(s, McSva{s->TotalPos(), m.v * r, m.a * r}))
            return false;
    }
    return true;
}

void McGearIn::TakeRatio()
{
    const XLONG num = RawNum(), den = RawDen();
    // A new ratio whose geared master motion is beyond the slave's system limits is refused.
    bool valid = RatioValid(num, den) && ((num == m_nNum && den == m_nDen) || GearedWithin(num, den));
    if (valid) {
        m_nNum = num;
        m_nDen = den;
    }
    // The MCP_ form's limits as they stand, about 0 taken as the slave's; invalid ones keep
    // the last valid ones in force.
    if (m_pGear->bParams) {
        double lim[3];
        for (int k = 0; k < 3; ++k)
            lim[k] = Substituted(k, Lim(k));
        if (LimitsOk(lim))
            std::copy(lim, lim + 3, m_dLim);
        else
            valid = false;
    }
    if (valid) {
        if (Err() == XR_MC_INVALID_PARAM)
            SetErr(XR_OK);
    } else {
        SetErr(XR_MC_INVALID_PARAM);
    }
}

void McGearIn::OnStart()
{
    if (!m_pGear->bParams) {
        for (XSHORT k = 0; k < 3; ++k)
            XSetStatDouble(this, static_cast<XSHORT>(m_pGear->stPa + k), XInDouble(this, static_cast<XSHORT>(IN_A + k)));
        XSetStatLong(this, m_pGear->stNum, XInLong(this, IN_NUM));
        XSetStatLong(this, m_pGear->stDen, XInLong(this, IN_DEN));
        const XLONG mode = XInLong(this, IN_MODE);
        XSetStatLong(this, m_pGear->stMode, mode == 0 ? MC_ABORTING : mode);
    }
    for (int k = 0; k < 3; ++k)
        SetLim(k, Substituted(k, Lim(k)));
}

bool McGearIn::ParamsOk()
{
    const XLONG mode = BufferMode(), num = RawNum(), den = RawDen();
    const double lim[3] = {Lim(0), Lim(1), Lim(2)};
    if (!(MC_ABORTING <= mode && mode <= MC_BLENDING_NEXT && RatioValid(num, den) && LimitsOk(lim) &&
          GearedWithin(num, den)))
        return false;
    m_nNum = num;
    m_nDen = den;
    std::copy(lim, lim + 3, m_dLim);
    return true;
}

// ---- Entry and activation ----------------------------------------------------------------------

double McGearIn::EntryVelocity()
{
    const OM_Axis* m = Master();
    const OM_Axis* s = Slave();
    const bool bSteady = std::fabs(m->St(Ax::ST_A)) + std::fabs(m->St(Ax::ST_A2)) < m->EpsA() &&
                         std::fabs(s->St(Ax::ST_A2)) < s->EpsA();
    return bSteady ? McMasterSide(m, s, 0).v * Ratio() : 0.0;
}

// The slave is coupled at once where the row the coupling writes next (row 1: the master's
// times the ratio) follows its row now within its limits: the velocity change a mean
// acceleration within the limit of its regime that the rows' accelerations give (the axis's row
// rule), and, with a jerk limit, the acceleration within a tick of Jerk of the geared master's.
// The reference is then taken so that row 1's position follows by the mean velocity of the
// two rows. (A test of the velocity now alone, within a tick of the acceleration, let a
// master that had just started from rest step the slave's velocity by up to 2 A T, and a
// reference at the master's position now stepped its position by up to A T^2 / 2.)
bool McGearIn::CouplesAtOnce()
{
    const OM_Axis* s = Slave();
    const double T = this->T(), r = Ratio();
    const McSva p1 = McMasterSide(Master(), s, 1);
    const McRow row0{s->St(Ax::ST_S), s->St(Ax::ST_V), s->St(Ax::ST_A)};
    McRow row1{0.0, p1.v * r, p1.a * r};
    row1.s = row0.s + (row0.v + row1.v) / 2.0 * T;
    const McLimits lim = RampLimits();
    const double aMean = (row1.v - row0.v) / T, tolA = s->EpsA();
    if (!McRegimeKeeps((row0.v + row1.v) / 2.0, aMean, s->In(Ax::IN_A_APPL) + tolA, s->In(Ax::IN_D_APPL) + tolA) ||
        s->RowRule(T).VelExcess(row0, row1) > 0.0 ||
        (mcJerkLimited(lim) && std::fabs(row0.a - row1.a) > lim.jMax * T))
        return false;
    // Row 1 is then (P_1 - xss) r (positions relative to s0).
    SetStat(m_pGear->stXss, p1.s - row1.s / r);
    return true;
}

McCoupleStep McGearIn::Activate()
{
    const OM_Axis* s = Slave();
    // The master's motion changed since the start (a queued block): checked again.
    if (!GearedWithin(m_nNum, m_nDen)) {
        SetErr(XR_MC_INVALID_PARAM);
        Release();
        return {Def().fam.finalState};
    }
    m_dSyncRef = NAN;
    m_bClose = false;
    m_dPeakA = m_dPeakJ = 0.0;
    if (CouplesAtOnce())
        return {30, true};
    SetStat(m_pGear->stXss, s->St(Ax::ST_S));
    SetStat(m_pGear->stXsv, s->St(Ax::ST_V));
    SetStat(m_pGear->stXsa, s->St(Ax::ST_A));
    return {20, true};
}

// ---- Active states ---------------------------------------------------------------------------

McCoupleStep McGearIn::RunState(XLONG state)
{
    switch (state) {
    case 20:
        TakeRatio();
        SyncRamp();
        return {State()};
    case 28:
    case 29:
    case 30: return Couple(state);
    default: return {state, false, false};
    }
}

// The ramp again from the slave's commanded state, to the ratio in use.
McCoupleStep McGearIn::RestartRamp()
{
    const OM_Axis* s = Slave();
    SetStat(m_pGear->stXss, s->St(Ax::ST_S));
    SetStat(m_pGear->stXsv, s->St(Ax::ST_V));
    SetStat(m_pGear->stXsa, s->St(Ax::ST_A));
    SetTick(0);
    m_dSyncRef = NAN;
    m_bClose = false;
    m_dPeakA = m_dPeakJ = 0.0;
    return {20, true};
}

McCoupleStep McGearIn::Couple(XLONG state)
{
    const XLONG num = m_nNum, den = m_nDen;
    TakeRatio();
    if (m_nNum != num || m_nDen != den)
        return RestartRamp();
    OM_Axis* s = Slave();
    if (std::isfinite(m_dSyncRef)) {
        // The ramp's end was matched to the master reference of row 2 as it stood a tick ago;
        // a block that writes its part later in the tick (a phase shift's offset) has moved it
        // since (taken as it stands, it stepped the slave's position by a tick of the offset's
        // velocity). Row 1, written then as row 2, keeps its position as written moved by half
        // a tick of the velocity change the offset's new row gives it, and so follows row 0 by
        // the two rows' mean velocity. (Kept as written, it stepped against the velocity the
        // row now has by a T^2 / 2 for an offset accelerating at a: beyond A T^2 / 4 for a
        // shift above A / 2.)
        const McSva p1 = McMasterSide(Master(), s, 1);
        SetStat(m_pGear->stXss, Stat(m_pGear->stXss) + p1.s - m_dSyncRef - (p1.v - m_dSyncRefV) * T() / 2.0);
        m_dSyncRef = m_dSyncRefV = NAN;
    }
    const double xss = Stat(m_pGear->stXss);
    for (int k = 2; k >= 1; --k) {
        const McSva p = McMasterSide(Master(), s, k);
        McSetRow(s, k, (p.s - xss) * m_nNum / m_nDen, p.v * m_nNum / m_nDen, p.a * m_nNum / m_nDen);
    }
    return {state == 28 ? 29 : 30};
}

McLimits McGearIn::RampLimits() const
{
    const OM_Axis* s = Slave();
    McLimits lim{};
    lim.vMax = s->In(Ax::IN_V_APPL);
    lim.aMax = m_dLim[0] * s->St(Ax::ST_AMUL);
    lim.dMax = m_dLim[1] * s->St(Ax::ST_AMUL);
    lim.jMax = m_dLim[2] * s->St(Ax::ST_JMUL);
    lim.sample = T();
    return lim;
}

// A start still speeding up whose acceleration the ramp's Jerk cannot bring to 0 within the
// slave's MaxVelocityAppl (a slave taken over while it accelerates near V) has no plan at that
// Jerk that keeps V: the jerk rises toward the slave's MaxJerk as far as that needs, 1 % above
// the least, as the axis's own moves and stops raise theirs. So does a start braking toward 0
// with an acceleration beyond the ramp's Acceleration (a Deceleration above it): past 0 the
// same acceleration speeds the slave up, so it must come within the Acceleration before then,
// which takes the velocity (a^2 - A^2) / 2 jerk. The plans from that start keep the raised jerk;
// a plan from a later row raises only as far as that row needs. (Planned at the ramp's Jerk, a
// slave taken over at 1.7 with acceleration 2 by a ramp of Jerk 5 ran on to its V of 2 with
// acceleration left: -711; one taken over at 0.35 braking at 8 by a ramp of Acceleration 2 and
// Jerk 20 passed 0 at 7.1: -712.)
McLimits McGearIn::RampLimitsFrom(double v, double a) const
{
    constexpr double kMargin = 1.01;
    McLimits lim = RampLimits();
    if (!mcJerkLimited(lim))
        return lim;
    double j = lim.jMax;
    if (a * v > 0.0 && !McRoomToStop(v, a, lim.jMax, lim.vMax)) {
        const double room = lim.vMax - std::fabs(v);
        j = room > 0.0 ? a * a / (2.0 * room) * kMargin : INFINITY;
    } else if (const double over = a * a - lim.aMax * lim.aMax;
               a * v < 0.0 && over > 0.0 && over / (2.0 * lim.jMax) > std::fabs(v)) {
        j = over / (2.0 * std::fabs(v)) * kMargin;
    } else {
        return lim;
    }
    const OM_Axis* s = Slave();
    const double maxJerk = s->In(Ax::IN_JERK);
    if (maxJerk > s->EpsA() / T())
        j = std::min(j, maxJerk);
    if (std::isfinite(j))
        lim.jMax = std::max(lim.jMax, j);
    return lim;
}

// A ramp that cannot be planned ends the block with -720, and the release hands the slave on
// with the rows it holds: they are written here to go on at the slave's velocity, from its
// row now. (Rows of the tick before, left as they stood, moved the slave back by a tick of its
// velocity and forward again.)
void McGearIn::FailRamp()
{
    OM_Axis* s = Slave();
    const double T = this->T(), x = s->St(Ax::ST_S), v = s->St(Ax::ST_V);
    McSetRow(s, 1, x + v * T, v, 0.0);
    McSetRow(s, 2, x + 2.0 * v * T, v, 0.0);
    Fail(XR_MC_FAILURE);
}

// The master side's row 2 as the ramp aims at it. A phase offset whose row 2 stands as the
// slave's cycle left it (row 1's position and velocity, no acceleration) while it moves has not
// been written yet this tick (its phasing block runs after this one): it is taken a tick on
// from row 1 at row 1's acceleration, as the shift will write it. (Taken as it stood, the ramp
// aimed a tick of the offset's motion behind the target, and the first coupled rows stepped
// the slave's velocity by that tick against the rows' accelerations.)
McSva McGearIn::MasterRow2() const
{
    const OM_Axis* s = Slave();
    McSva m2 = McMasterSide(Master(), s, 2);
    if (s->Buf() & MCB_PHASING) {
        const McSva r1{s->St(Ax::ST_S2_T1), s->St(Ax::ST_V2_T1), s->St(Ax::ST_A2_T1)};
        const McSva r2{s->St(Ax::ST_S2_T2), s->St(Ax::ST_V2_T2), s->St(Ax::ST_A2_T2)};
        if (Row2Unwritten(r1, r2)) {
            const double T = this->T();
            m2.s += T * (r1.v + T * r1.a / 2.0);
            m2.v += T * r1.a;
            m2.a += r1.a;
        }
    }
    return m2;
}

// The closing on the target's rows. A target whose acceleration turns all the time (a jerk near
// the ramp's) runs away from any plan that ends where an extrapolation of its rows puts it: the
// ramp was planned again every tick and circled the target (seeds of 1 000 not in gear within
// 5 s). Here the slave's rows are the target's own rows plus a gap that a plan closes: the gap
// of velocity and acceleration between the slave's row 0 and the target's, brought to 0 with
// what the target leaves of the ramp's limits, the smaller of Acceleration and Deceleration less
// the largest acceleration the target has shown since the ramp started, the Jerk less its
// largest jerk. The slave's rows so keep the ramp's limits while the target keeps to what it
// has shown, and the plan ends on the target whatever it does; each tick plans the gap again
// from the slave's row 0 (one plan a tick), which continues the plan while the target keeps its
// bounds. Rows that break the ramp's limits or the row rule (a target beyond what it showed)
// are not written: false, and the ramp goes on with the plans onto the target's state.
// A target whose jerk comes near the Jerk leaves that plan almost none, while over most of its
// turns its jerk leaves much more: the rows first follow a plan with the Jerk less the target's
// jerk over the two rows written now, where the plan above, made from the gap that plan leaves a
// tick on, ends at least a tick sooner than from the gap now (so the closing never ends later
// than the plan above would from where it began), and the plan above where it does not or its
// rows break the limits. (Closed only within what the target leaves at its largest, a target of
// jerk 39.85 against a Jerk of 40 took an acceleration gap of 1.3 in at a jerk of 0.3: not in
// gear within 5 s, 3 of 3 000 seeds.) Three plans at most.
bool McGearIn::CloseOnTarget(const McLimits& lim, const McSva* tgt, const McSva& m2, bool bEnter, double tLeft)
{
    OM_Axis* s = Slave();
    const double T = this->T();
    const double aGap = std::min(lim.aMax, lim.dMax) - m_dPeakA, jGap = lim.jMax - m_dPeakJ;
    if (!(aGap > 0.0 && jGap > 0.0))
        return false;
    const McRow row0{s->St(Ax::ST_S), s->St(Ax::ST_V), s->St(Ax::ST_A)};
    const double ev = row0.v - tgt[0].v, ea = row0.a - tgt[0].a;
    McLimits le{};
    le.vMax = lim.vMax + std::fabs(ev);
    le.aMax = le.dMax = aGap;
    le.jMax = jGap;
    le.sample = T;
    McSegList segs{};
    if (!mcJerkLimited(le) || mcVelChangeTime(ev, 0.0, ea, 0.0, &le, &segs, nullptr) == kMcNever)
        return false;
    const double tEnd = PhasesTime(segs);
    if (!m_bClose && !bEnter && !(tEnd <= tLeft))
        return false;
    // The slave's velocity along the plan, the target's as it stands now plus the gap's, within
    // the slave's: a plan that overshoots the gap with a Jerk the target leaves small carries
    // the slave beyond its velocity limit.
    const double vCap = lim.vMax * kMcLimitFactor;
    double eLo = 0.0, eHi = 0.0;
    JerkPlanVelocityRange(segs, ev, ea, &eLo, &eHi);
    for (int k = 0; k < 3; ++k)
        if (!(tgt[k].v + eHi <= vCap && tgt[k].v + eLo >= -vCap))
            return false;
    // The quicker plan, where the plan above from the gap it leaves a tick on gains a tick.
    auto quicker = [&](McSegList* quick) {
        double jNow = 0.0;
        for (int k = 1; k < 3; ++k)
            jNow = std::max(jNow, std::fabs(tgt[k].a - tgt[k - 1].a) / T);
        McLimits lq = le;
        lq.jMax = lim.jMax - jNow;
        if (!(lq.jMax > jGap) || mcVelChangeTime(ev, 0.0, ea, 0.0, &lq, quick, nullptr) == kMcNever)
            return false;
        RampWalk w(*quick, true, 0.0, ev, ea);
        w.AdvanceTo(T);
        const McSva e1 = w.Inside() ? w.At(T) : McSva{};
        McSegList next{};
        if (mcVelChangeTime(e1.v, 0.0, e1.a, 0.0, &le, &next, nullptr) == kMcNever)
            return false;
        double nLo = 0.0, nHi = 0.0;
        JerkPlanVelocityRange(next, e1.v, e1.a, &nLo, &nHi);
        return PhasesTime(next) <= std::max(tEnd - T, 0.0) && tgt[1].v + nHi <= vCap && tgt[1].v + nLo >= -vCap;
    };
    // Writes rows 1 and 2 from the gap's plan where they keep the ramp's limits and the row rule.
    const McRowRule rule = s->RowRule(T);
    auto follow = [&](const McSegList& plan) {
        RampWalk walk(plan, true, 0.0, ev, ea);
        McRow rows[3] = {row0, {}, {}};
        for (int k = 1; k <= 2; ++k) {
            walk.AdvanceTo(k * T);
            // Past the plan's end the gap is closed: the target's rows themselves.
            const McSva e = walk.Inside() ? walk.At(k * T) : McSva{walk.State().s, 0.0, 0.0};
            McRow& q = rows[k];
            const McRow& p = rows[k - 1];
            q = McRow{row0.s + (tgt[k].s - tgt[0].s) + e.s, tgt[k].v + e.v, tgt[k].a + e.a};
            // A row also leaves room to bring its acceleration to 0 at the ramp's Jerk within the
            // velocity limit, as the plans onto the target's state do from it when the closing
            // gives way.
            if (!McRegimeKeeps(q.v, q.a, lim.aMax * kMcLimitFactor, lim.dMax * kMcLimitFactor) ||
                !(std::fabs(q.a - p.a) <= lim.jMax * T * kMcLimitFactor + s->EpsA()) ||
                !(std::fabs(q.v) <= vCap) || !McRoomToStop(q.v, q.a, lim.jMax, vCap) || rule.Check(p, q) != XR_OK)
                return false;
        }
        m_bClose = true;
        McSetRow(s, 1, rows[1].s, rows[1].v, rows[1].a);
        McSetRow(s, 2, rows[2].s, rows[2].v, rows[2].a);
        const double tPlan = PhasesTime(plan);
        if (tPlan > 2.0 * T)
            return true;
        // The gap closes within the two rows: the coupling takes over at the reference at which
        // it writes row 2's position.
        SetState(tPlan > T ? 28 : 29);
        SetStat(m_pGear->stXss, m2.s - rows[2].s * m_nDen / m_nNum);
        m_dSyncRef = m2.s;
        m_dSyncRefV = rows[2].v * m_nDen / m_nNum;
        return true;
    };
    McSegList quick{};
    return (quicker(&quick) && follow(quick)) || follow(segs);
}

XSHORT McGearIn::SyncRamp()
{
    const double T = this->T();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    OM_Axis* s = Slave();
    double t = Tick() * T;
    McLimits lim = RampLimitsFrom(Stat(m_pGear->stXsv), Stat(m_pGear->stXsa));
    // The planner's own test decides how its phases are read.
    const bool bJerk = mcJerkLimited(lim);
    const double r = Ratio();
    const McSva m2 = MasterRow2();
    double vE = m2.v * r;
    const double aE = m2.a * r;
    // The target's jerk from its rows 1 and 2 where it lies between half the ramp's Jerk and the
    // Jerk (beyond: a step, not a jerk the ramp could follow; below: the plans at constant
    // acceleration end, and taking on a jerk estimated from two rows kept a slower sine from
    // ending within 1.2 s at 1 ms). The plans take the target on past
    // row 2 at that jerk (jUse) where a plan at its constant acceleration ends within hJ, the
    // time the ramp's Jerk takes through its smaller acceleration limit; beyond it the
    // extrapolation of a jerk that itself changes (a sine) leads the plan astray, and the plans
    // take the target at constant acceleration. (Taken always at constant acceleration, a target
    // whose acceleration turns at half the ramp's Jerk and more moved on by the jerk's share
    // between the plan's end and the rows after it: the plan ended beside the target and was
    // planned again every tick, not in gear within 5 s.)
    double jE = 0.0;
    if (bJerk) {
        jE = (m2.a - McMasterSide(Master(), s, 1).a) * r / T;
        if (!(std::fabs(jE) <= lim.jMax) || std::fabs(jE) < 0.5 * lim.jMax)
            jE = 0.0;
    }
    // The target's rows 0 to 2, its largest acceleration and jerk since the ramp started, and
    // the closing on its rows once it has begun.
    McSva tgt[3] = {McMasterSide(Master(), s, 0), McMasterSide(Master(), s, 1), m2};
    for (McSva& x : tgt)
        x = McSva{x.s * r, x.v * r, x.a * r};
    if (bJerk) {
        for (int k = 0; k < 3; ++k)
            m_dPeakA = std::max(m_dPeakA, std::fabs(tgt[k].a));
        for (int k = 1; k < 3; ++k)
            m_dPeakJ = std::max(m_dPeakJ, std::fabs(tgt[k].a - tgt[k - 1].a) / T);
    }
    if (m_bClose) {
        if (bJerk && CloseOnTarget(lim, tgt, m2, true, 0.0))
            return XR_OK;
        // Back to the plans onto the target's state, from the slave's row.
        m_bClose = false;
        SetStat(m_pGear->stXss, s->St(Ax::ST_S));
        SetStat(m_pGear->stXsv, s->St(Ax::ST_V));
        SetStat(m_pGear->stXsa, s->St(Ax::ST_A));
        SetTick(0);
        t = 0.0;
        lim = RampLimitsFrom(s->St(Ax::ST_V), s->St(Ax::ST_A));
    }
    double hJ = std::min(lim.aMax, lim.dMax) / lim.jMax;
    double jUse = 0.0;
    // The target's velocity and acceleration tau after row 2 (tau < 0: before it).
    auto targetV = [&](double tau) { return vE + tau * (aE + tau * jUse / 2.0); };
    auto targetA = [&](double tau) { return aE + jUse * tau; };
    double aEnd = aE;  // the end acceleration of the plans: the target's where they end
    double vGuess = vE;
    if (bJerk) {
        const double tEst = std::max(std::fabs(vE - s->St(Ax::ST_V)) / (std::max(lim.aMax, lim.dMax) + std::fabs(aE)),
                                     std::fabs(aE - s->St(Ax::ST_A)) / lim.jMax);
        if (tEst > 2.0 * T)
            vGuess = targetV(tEst);
    }
    McSegList segs{};
    auto planTo = [&](double v) {
        segs.count = 0;
        return mcVelChangeTime(Stat(m_pGear->stXsv), v, Stat(m_pGear->stXsa), aEnd, &lim, &segs, nullptr) != kMcNever;
    };
    // How far end velocity v lies above the target's velocity where the plan to it ends (the
    // target taken on at its acceleration from row 2): a plan to a fixed end reached it early
    // on an accelerating target and held it while its rows showed the target's acceleration.
    auto endGap = [&](double v, double* gap) {
        if (!planTo(v))
            return false;
        *gap = v - targetV(PhasesTime(segs) - (t + 2.0 * T));
        return std::isfinite(*gap);
    };
    // With the jerk limit and an accelerating target the end velocity is the target's at the
    // plan's end, a root of endGap: secant steps from the estimate (a fixed-point step where they
    // stall), usually 2; where 8 find none (a target whose acceleration changes, or one speeding
    // up near what the ramp may use: endGap then has kinks or a slope near 0), a bracket is
    // widened from the closest end velocity and narrowed by regula falsi (Illinois, halving
    // where it stalls), at most kMaxGapPlans plans in all. endGap rises without bound either way
    // while the target's acceleration lies within the ramp's limits, so a root exists. Without
    // the jerk limit the plan ends on the estimate and its rows past the end hold row 2's
    // velocity.
    constexpr int kMaxGapPlans = 48;
    const bool bSearch = bJerk && (aE != 0.0 || jE != 0.0);
    // Where no end velocity lies on the target (endGap jumps across 0: ending above the end
    // of a straight ramp to the target's acceleration takes a plan through the other sign of
    // acceleration), the closest ends the ramp if its gap takes at most half of what the row
    // rule allows the first coupled row beyond its rows' accelerations (at the ramp's Jerk on a
    // slave without MaxJerk): that row follows the ramp's last, which ends on the target's
    // acceleration, by the gap.
    McRowRule rule = s->RowRule(T);
    if (std::isinf(rule.jerk))
        rule.jerk = lim.jMax;
    const double tolEnd = 0.5 * rule.TolV();
    bool bOnTarget = false;
    // Plans left to the searches of this plan (see below); the end velocity the last one chose.
    int nLeft = kMaxGapPlans;
    double vFound = vGuess;
    // The search for the end velocity with the end acceleration aEnd from vGuess (see above).
    auto search = [&] {
        bOnTarget = false;
        vFound = vGuess;
        double g0 = 0.0;
        if (!bSearch || !endGap(vGuess, &g0))
            return planTo(vGuess);
        const double tol = 1e-3 * s->EpsV();
        const int nMax = std::max(nLeft, 1);
        int nPlans = 1;
        double best = vGuess, gBest = std::fabs(g0);
        // The latest end velocities below (gap < 0) and above (gap > 0) the target.
        double vLo = NAN, gLo = 0.0, vHi = NAN, gHi = 0.0;
        auto keepBest = [&](double v, double g) {
            if (std::fabs(g) < gBest) {
                best = v;
                gBest = std::fabs(g);
            }
        };
        auto note = [&](double v, double g) {
            keepBest(v, g);
            if (g < 0.0) {
                vLo = v;
                gLo = g;
            } else {
                vHi = v;
                gHi = g;
            }
        };
        note(vGuess, g0);
        double v0 = vGuess, v1 = v0 - g0;
        for (int i = 0; i < 8 && gBest > tol && nPlans < nMax; ++i) {
            double g1 = 0.0;
            ++nPlans;
            if (!endGap(v1, &g1))
                break;
            note(v1, g1);
            double v2 = g1 != g0 ? v1 - g1 * (v1 - v0) / (g1 - g0) : v1 - g1;
            if (!std::isfinite(v2) || std::fabs(v2 - v1) > std::fabs(g1) * 4.0)
                v2 = v1 - g1;
            v0 = v1;
            g0 = g1;
            v1 = v2;
        }
        // No end velocity on each side yet: steps from the closest one against its gap,
        // doubled each time (endGap's slope lies below 1 where the target speeds up).
        for (double h = 1.0; gBest > tol && (std::isnan(vLo) || std::isnan(vHi)) && nPlans < nMax;
             h *= 2.0) {
            const double gFrom = std::isnan(vLo) ? gHi : gLo, vFrom = std::isnan(vLo) ? vHi : vLo;
            double g = 0.0;
            ++nPlans;
            const double v = vFrom - h * gFrom;
            if (!endGap(v, &g))
                break;
            note(v, g);
        }
        // Regula falsi in [vLo, vHi] (Illinois), the secant from vLo, halfway where it lands on
        // an end; until the gap or the bracket (a jump across 0) is within tol.
        if (gBest > tol && !std::isnan(vLo) && !std::isnan(vHi)) {
            McBracket br{vLo, gLo, vHi, gHi};
            const auto gap = [&](double v, double* g) {
                if (!endGap(v, g))
                    return false;
                keepBest(v, *g);
                return true;
            };
            const auto stop = [&](double, double, const McBracket& b) {
                return gBest <= tol || std::fabs(b.b - b.a) <= tol;
            };
            const auto next = [](const McBracket& b) {
                const double v = b.a - b.fa * (b.b - b.a) / (b.fb - b.fa);
                return !std::isfinite(v) || v == b.a || v == b.b ? (b.a + b.b) / 2.0 : v;
            };
            nPlans += McIllinois(gap, br, stop, nMax - nPlans, next).evals;
        }
        bOnTarget = gBest <= tolEnd;
        nLeft -= nPlans;
        vFound = best;
        return planTo(best);
    };
    auto planEnd = [&] { return PhasesTime(segs) - (t + 2.0 * T); };
    // With the target's jerk taken on the plan ends on the target's acceleration where it ends:
    // the search again, from the end velocity found last, with the end acceleration the target
    // has at the end of the last plan, at most kMaxEndAcc more searches and kMaxEndAccPlans more
    // plans, until that end acceleration moves by no more than a thousandth of the velocity
    // tolerance over a tick (usually 1 or 2 searches of 2 or 3 plans). It is held within the
    // ramp's limits; a search that finds no plan falls back to the plan at constant acceleration.
    // The ramp ends only where its end acceleration also meets the target's: what it misses
    // shows in the velocity of the first coupled row.
    constexpr int kMaxEndAcc = 4, kMaxEndAccPlans = 16;
    const double aCap = std::min(lim.aMax, lim.dMax) / kMcLimitFactor;
    const double vGuess0 = vGuess;
    auto plan = [&] {
        aEnd = aE;
        jUse = 0.0;
        nLeft = kMaxGapPlans;
        vGuess = vGuess0;
        bool bOk = search();
        if (!bOk || jE == 0.0 || planEnd() > hJ)
            return bOk;
        jUse = jE;
        const double aConst = aEnd, vConst = vFound;
        const bool bConstOn = bOnTarget;
        nLeft = kMaxEndAccPlans;
        for (int i = 0; i < kMaxEndAcc && nLeft > 0; ++i) {
            const double aNext = std::clamp(targetA(planEnd()), -aCap, aCap);
            if (std::fabs(aNext - aEnd) * T <= 1e-3 * s->EpsV())
                break;
            aEnd = aNext;
            vGuess = vFound;
            if (!search()) {
                // Back to the plan at constant acceleration.
                jUse = 0.0;
                aEnd = aConst;
                bOk = planTo(vConst);
                bOnTarget = bConstOn && bOk;
                return bOk;
            }
        }
        if (bOnTarget)
            bOnTarget = std::fabs(aEnd - targetA(planEnd())) * T <= tolEnd / 2.0;
        return bOk;
    };
    // A plan onto where the target would be, its rows extrapolated at its acceleration, may end
    // beyond the velocity limit (the target itself stops accelerating before it) or pass it on
    // the way (an end acceleration the ramp's Jerk takes out only beyond it). Where a row it
    // writes this tick leaves no room to bring its acceleration to 0 at the ramp's Jerk within
    // the limit (v + a |a| / 2 Jerk beyond it), it gives way to the plan to the nearest velocity
    // within the limit at acceleration 0, whose velocity stays between the velocity the start's
    // acceleration carries it to and its end; its rows go on from its end and the ramp is
    // planned again next tick. (Followed, such plans carried a slave with a low Jerk beyond V:
    // -711, "gearing" seed 115893.)
    const double vCap = lim.vMax * kMcLimitFactor;
    bool bHeld = false;
    auto withinV = [&] {
        bHeld = false;
        if (!bJerk)
            return true;
        // The rows this tick writes from the plan, its end state past its end.
        RampWalk w(segs, true, Stat(m_pGear->stXss), Stat(m_pGear->stXsv), Stat(m_pGear->stXsa));
        bool bKeeps = true;
        for (int k = 1; k <= 2; ++k) {
            w.AdvanceTo(t + k * T);
            const McSva q = w.Inside() ? w.At(t + k * T) : w.State();
            bKeeps = bKeeps && McRoomToStop(q.v, q.a, lim.jMax, vCap);
        }
        if (bKeeps)
            return true;
        w.AdvanceTo(INFINITY);
        const double vEnd = w.State().v;
        bHeld = true;
        bOnTarget = false;
        jUse = 0.0;
        aEnd = 0.0;
        return planTo(std::clamp(vEnd, -lim.vMax, lim.vMax));
    };
    if (!plan() || !withinV()) {
        FailRamp();
        return -1;
    }
    RampWalk walk(segs, bJerk, Stat(m_pGear->stXss), Stat(m_pGear->stXsv), Stat(m_pGear->stXsa));
    if (t > T / 100.0) {
        walk.AdvanceTo(t);
        // With the jerk limit the plan must also meet the slave's acceleration: a plan re-timed
        // toward a moving target leaves it, and following it would step the acceleration.
        const McSva at = walk.Inside() ? walk.At(t) : McSva{};
        const bool bStands = walk.Inside() && std::fabs(at.v - s->St(Ax::ST_V)) <= s->EpsV() &&
                             (!bJerk || std::fabs(at.a - s->St(Ax::ST_A)) <= s->EpsA());
        if (!bStands) {
            SetStat(m_pGear->stXss, s->St(Ax::ST_S));
            SetStat(m_pGear->stXsv, s->St(Ax::ST_V));
            SetStat(m_pGear->stXsa, s->St(Ax::ST_A));
            SetTick(0);
            t = 0.0;
            lim = RampLimitsFrom(s->St(Ax::ST_V), s->St(Ax::ST_A));
            hJ = std::min(lim.aMax, lim.dMax) / lim.jMax;
            if (!plan() || !withinV()) {
                FailRamp();
                return -2;
            }
            walk.Restart(Stat(m_pGear->stXss), Stat(m_pGear->stXsv), Stat(m_pGear->stXsa));
        }
    }
    const double t1 = t + T, t2 = t1 + T;
    // A plan that ends beside the target: one without an end velocity on it, or one held within
    // the velocity limit.
    const bool bBeside = (bSearch && !bOnTarget) || bHeld;
    if (bJerk && (jE != 0.0 || bBeside)) {
        const double tEnd = PhasesTime(segs);
        const bool bEndsNow = tEnd <= t2 && !bBeside;
        if (!bEndsNow && CloseOnTarget(lim, tgt, m2, bBeside, tEnd - t))
            return XR_OK;
    }
    // Past the plan's end: the plan's end state going on at the target's acceleration where
    // the plan is to end on an accelerating target, else row 2's velocity; a jerk-limited plan
    // ends at the target's acceleration, which the rows keep (0 there would step it twice).
    auto past = [&](double x) {
        const McSva& e = walk.State();
        const double d = x - walk.TSum();
        if (bSearch || bHeld)
            return McSva{e.s + d * (e.v + d * (e.a / 2.0 + d * jUse / 6.0)), e.v + d * (e.a + d * jUse / 2.0),
                         e.a + d * jUse};
        return McSva{e.s + vE * d, vE, bJerk ? e.a : 0.0};
    };
    walk.AdvanceTo(t1);
    McSva row1{}, row2{};
    const bool bIn1 = walk.Inside();
    if (bIn1) {
        row1 = walk.At(t1);
        walk.AdvanceTo(t2);
        if (walk.Inside()) {
            const McSva p2 = walk.At(t2);
            McSetRow(s, 1, row1.s, row1.v, row1.a);
            McSetRow(s, 2, p2.s, p2.v, p2.a);
            return XR_OK;
        }
    } else {
        row1 = past(t1);
    }
    row2 = past(t2);
    McSetRow(s, 1, row1.s, row1.v, row1.a);
    if (bBeside) {
        // The plan ends beside the target (no end velocity on it found, or held within the
        // velocity limit): its rows go on at its end acceleration, which keeps the row rule, and
        // the ramp is planned again from them next tick instead of ending here with a velocity
        // step onto the target.
        McSetRow(s, 2, row2.s, row2.v, row2.a);
        return XR_OK;
    }
    SetState(bIn1 ? 28 : 29);
    McSetRow(s, 2, row2.s, row2.v, row2.a);
    const double s2 = row2.s;
    // The master reference at which the coupling writes the same position for row 2.
    SetStat(m_pGear->stXss, m2.s - s2 * m_nDen / m_nNum);
    m_dSyncRef = m2.s;
    m_dSyncRefV = row2.v * m_nDen / m_nNum;
    return XR_OK;
}

double McGearIn::ShiftGain() const
{
    const XLONG st = State();
    return st >= 28 && st <= 30 ? Ratio() : NAN;
}

// The tick after the ramp ended, the slave's row 0 is still the ramp's last row, while the rows
// the coupling writes now (1 and 2) are the master side's times the ratio with the offset's rows
// as they stand now. The ramp's end was matched to the offset's row 2 as it stood when the ramp
// wrote it; a phasing block that runs later in the tick moves that row on (an accelerating
// offset's row 2 stands at row 1's velocity until then). A phase shift's cap judges row 1 against
// row 0: here the row the slave holds, over the ratio. (Judged against the master side's row 0,
// a ramp that ended while the offset sped the slave up with it stepped the slave's velocity by a
// tick of both accelerations: -712.)
bool McGearIn::ShiftBase(int k, McSva* pBase) const
{
    if (!McCouple::ShiftBase(k, pBase))
        return false;
    if (k == 0 && std::isfinite(m_dSyncRef)) {
        const OM_Axis* s = Slave();
        const McSva held = WithoutOffset(McSva{0.0, s->St(Ax::ST_V) / Ratio(), s->St(Ax::ST_A) / Ratio()}, 0);
        pBase->v = held.v;
        pBase->a = held.a;
    }
    return true;
}

void McGearIn::FamilyOutputs()
{
    const XLONG st = State();
    XSetOutBool(this, OUT_IN_GEAR, st >= 30 && st <= 39);
}
