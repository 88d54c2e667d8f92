// The gear-in-position blocks (see McGearInPos.h).
#include "McGearInPos.h"

#include <algorithm>
#include <cmath>

#include "McCamTable.h"
#include "blocks/XBlockDefCycle.h"
#include "laws/McGearSync.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

template class XBlockDef<MCP_GearInPos, McGearInPos>;
template class XBlockDef<MC_GearInPos, McGearInPos>;

namespace {

using Ax = OM_Axis;
using namespace mcgearpos;

constexpr XDWORD kRampInMsg = 0x8000;

// Makes the slave's commanded positions absolute: s0 folded into s and the rows ahead.
void Absolute(OM_Axis* ax)
{
    const double s0 = ax->St(Ax::ST_S0);
    for (XSHORT i : {Ax::ST_S, Ax::ST_S_T1, Ax::ST_S_T2})
        ax->SetSt(i, ax->St(i) + s0);
    ax->SetSt(Ax::ST_S0, 0.0);
}

}  // namespace

double McGearInPos::Raw(int i) const
{
    return m_pPos->bParams ? XInDouble(this, static_cast<XSHORT>(IN_MPOS + i))
                           : XStatDouble(this, static_cast<XSHORT>(m_pPos->stMpos + i));
}
void McGearInPos::SetLim(int k, double v)
{
    if (m_pPos->bParams)
        XSetPinDouble(&GetInAddr(static_cast<XSHORT>(IN_V + k))->xav, v);
    else
        XSetStatDouble(this, static_cast<XSHORT>(m_pPos->stMpos + 3 + k), v);
    m_dPar[3 + k] = v;
}
XLONG McGearInPos::RawNum() const { return m_pPos->bParams ? XInLong(this, IN_NUM) : XStatLong(this, m_pPos->stNum); }
XLONG McGearInPos::RawDen() const
{
    return m_pPos->bParams ? XInLong(this, IN_DEN) : XStatLong(this, static_cast<XSHORT>(m_pPos->stNum + 1));
}
XLONG McGearInPos::BufferMode() const
{
    return m_pPos->bParams ? XInLong(this, IN_MODE) : XStatLong(this, static_cast<XSHORT>(m_pPos->stNum + 2));
}
XLONG McGearInPos::SyncMode() const
{
    return m_pPos->bParams ? XInLong(this, IN_SYNC_MODE) : XStatLong(this, static_cast<XSHORT>(m_pPos->stNum + 3));
}

void McGearInPos::OnColdInit()
{
    XSetStatDouble(this, static_cast<XSHORT>(m_pPos->stR0 + 6), 0.0);  // rt
}

// Latches the MC_ form's inputs and gives the limits of about 0 the slave's.
void McGearInPos::OnStart()
{
    if (!m_pPos->bParams) {
        const XSHORT m = m_pPos->stMpos, n = m_pPos->stNum;
        for (XSHORT k = 0; k < 7; ++k)
            XSetStatDouble(this, static_cast<XSHORT>(m + k), XInDouble(this, static_cast<XSHORT>(IN_MPOS + k)));
        const XLONG mode = XInLong(this, IN_MODE), smode = XInLong(this, IN_SYNC_MODE);
        XSetStatLong(this, n, XInLong(this, IN_NUM));
        XSetStatLong(this, static_cast<XSHORT>(n + 1), XInLong(this, IN_DEN));
        XSetStatLong(this, static_cast<XSHORT>(n + 2), mode == 0 ? MC_ABORTING : mode);
        XSetStatLong(this, static_cast<XSHORT>(n + 3), smode == 0 ? 2 : smode);
    }
    for (int i = 0; i < 7; ++i)
        m_dPar[i] = Raw(i);
    for (int k = 1; k < 4; ++k)
        SetLim(k, Substituted(k, Lim(k)));
    m_nNum = RawNum();
    m_nDen = RawDen();
    m_bRatioBad = false;
}

// A limit of about 0 stands for the slave's (Acceleration, Deceleration, Jerk).
double McGearInPos::Substituted(int k, double v) const
{
    const OM_Axis* sl = Slave();
    const double epsA = sl->EpsA();
    switch (k) {
    case 1: return std::fabs(v) < epsA ? sl->In(Ax::IN_A_APPL) : v;
    case 2: return std::fabs(v) < epsA ? sl->In(Ax::IN_D_APPL) : v;
    case 3: return std::fabs(v) < epsA / T() ? sl->In(Ax::IN_JERK) : v;
    default: return v;
    }
}

// The check of the Doubles p (mpos, spos, mdist, V, A, D, J): positions and limits that are no
// numbers fail too.
bool McGearInPos::DoublesOk(const double* p) const
{
    const OM_Axis* sl = Slave();
    const double epsA = sl->EpsA(), tolJ = epsA / T(), maxJerk = sl->In(Ax::IN_JERK);
    const double A = p[4], D = p[5], J = p[6];
    return A >= epsA && D >= epsA && A * sl->St(Ax::ST_AMUL) <= sl->In(Ax::IN_A_APPL) &&
           D * sl->St(Ax::ST_AMUL) <= sl->In(Ax::IN_D_APPL) && !(maxJerk > tolJ && !(J <= maxJerk)) &&
           p[2] >= 0.0 && std::isfinite(p[2]) && std::isfinite(p[0]) && std::isfinite(p[1]) &&
           std::isfinite(p[3]) && std::isfinite(J);
}

// The parameter check in its order.
bool McGearInPos::ParamsOk()
{
    const XLONG mode = BufferMode(), smode = SyncMode();
    return mode >= MC_ABORTING && mode <= MC_BLENDING_NEXT && RawNum() != 0 && RawDen() >= 1 && smode >= 1 &&
           smode <= 3 && DoublesOk(m_dPar);
}

// The geared master velocity while nothing the master side is made of accelerates.
double McGearInPos::EntryVelocity()
{
    const OM_Axis *m = Master(), *sl = Slave();
    if (std::fabs(m->St(Ax::ST_A)) + std::fabs(m->St(Ax::ST_A2)) < m->EpsA() && std::fabs(sl->St(Ax::ST_A2)) < sl->EpsA())
        return McMasterSide(m, sl, 0).v * static_cast<double>(RawNum()) / static_cast<double>(RawDen());
    return 0.0;
}

McGearPos McGearInPos::Gear() const
{
    return McGearPos{static_cast<double>(m_nNum), static_cast<double>(m_nDen), Mpos(), Spos()};
}

// The ratio of the MCP_ form as it is now: an invalid one keeps the last valid one (-700
// shown meanwhile); a new valid one while coupled re-synchronises the slave to the programmed
// relation with the new ratio.
void McGearInPos::TakeRatio()
{
    // The Doubles as they stand (about 0 limits taken as the slave's): invalid ones keep the
    // last valid ones in force, as an invalid ratio does.
    double par[7];
    for (int i = 0; i < 7; ++i)
        par[i] = i >= 4 ? Substituted(i - 3, Raw(i)) : Raw(i);
    // While the slave synchronises or follows, new sync positions may move the target by no
    // more than one tick of the slave's system velocity (a step of the slave otherwise).
    const bool bFollows = State() >= MC_GP_SYNC;
    const bool bDoubles =
        DoublesOk(par) && (!bFollows || std::fabs((par[1] - Spos()) - (par[0] - Mpos()) * Ratio()) <=
                                            Slave()->In(Ax::IN_V_SYS) * T());
    if (bDoubles)
        std::copy(par, par + 7, m_dPar);
    const XLONG num = RawNum(), den = RawDen();
    // A new ratio whose target lies beyond the slave's system limits is refused.
    McGearPos geared = Gear();
    geared.num = static_cast<double>(num);
    geared.den = static_cast<double>(den);
    const bool bRatio =
        num != 0 && den >= 1 && ((num == m_nNum && den == m_nDen) || !bFollows || TargetWithin(geared, true));
    if (!bRatio || !bDoubles) {
        m_bRatioBad = true;
        SetErr(XR_MC_INVALID_PARAM);
        if (!bRatio)
            return;
    } else if (m_bRatioBad) {
        m_bRatioBad = false;
        if (Err() == XR_MC_INVALID_PARAM)
            SetErr(XR_OK);
    }
    if (num == m_nNum && den == m_nDen)
        return;
    m_nNum = num;
    m_nDen = den;
    if (State() >= MC_GP_SYNC)
        Resynchronise();
}

void McGearInPos::FillTick(McSyncTick* t, bool bSync) const
{
    const OM_Axis* sl = Slave();
    const OM_Axis* m = Master();
    t->T = T();
    t->g = Gear();
    for (int k = bSync ? 0 : 1; k < 3; ++k)
        t->master[k] = McMasterSide(m, sl, k);
    if (!bSync)
        return;
    t->slave = McSva{sl->St(Ax::ST_S0) + sl->St(Ax::ST_S), sl->St(Ax::ST_V), sl->St(Ax::ST_A)};
    t->t0 = sl->StL(Ax::ST_T0);
    t->lim = McSyncLimits({Lim(0), Lim(1), Lim(2), Lim(3), sl->In(Ax::IN_V_APPL), sl->In(Ax::IN_A_APPL),
                           sl->In(Ax::IN_D_APPL), sl->In(Ax::IN_JERK), sl->In(Ax::IN_MIN_POS),
                           sl->In(Ax::IN_MAX_POS), sl->St(Ax::ST_VMUL), sl->St(Ax::ST_AMUL), sl->St(Ax::ST_JMUL)},
                          t->T);
}

// The slave brought onto the target of the ratio in use from its commanded state: a ramp-in
// that keeps its limits (the gap may be the master's whole travel since MasterSyncPosition
// times the change of the ratio), else the synchronisation set up anew, tick by tick, as at
// its start (approach or ramp-in). A gap within a tick of the following needs neither.
void McGearInPos::Resynchronise()
{
    OM_Axis* sl = Slave();
    McSyncTick t;
    FillTick(&t, true);
    McSyncState st;
    st.state = MC_GP_SYNC;
    const XSHORT r0 = m_pPos->stR0, stRt = static_cast<XSHORT>(r0 + 6);
    m_bChase = false;
    if (McSyncRampIn(&t, &st)) {
        if (st.state != MC_GP_SYNC && State() != MC_GP_SYNC)
            return;  // within a tick: the following takes the new target
        sl->SetStL(Ax::ST_T0, 0);
        McRampInStore(this, r0, stRt, st.ramp);
    } else {
        XSetStatDouble(this, stRt, 0.0);
    }
    SetState(MC_GP_SYNC);
}

bool McGearInPos::TargetWithin(const McGearPos& g, bool bPos) const
{
    const OM_Axis* sl = Slave();
    for (int k = 0; k < 3; ++k) {
        McSva c = McGearTarget(g, McMasterSide(Master(), sl, k));
        if (!bPos)
            c.s = sl->TotalPos();
        if (!McWithinSystem(sl, c))
            return false;
    }
    return true;
}

McCoupleStep McGearInPos::Synchronise(XLONG state)
{
    if (TargetWithin(Gear(), true)) {
        Absolute(Slave());
        return {state, true};
    }
    if (XPrintEnabled(kRampInMsg) && (GetRTFlags() & XRTF_TRACE))
        dPrint(kRampInMsg, u"GearInPos(%lf): target beyond the slave's limits\n", CurrentTime());
    SetErr(XR_MC_INVALID_PARAM);
    Release();
    return {MC_GP_DONE};
}

// State 12 holding actMove: on the target already, synchronising at once, or waiting.
McCoupleStep McGearInPos::Activate()
{
    OM_Axis* sl = Slave();
    XSetStatDouble(this, static_cast<XSHORT>(m_pPos->stR0 + 6), 0.0);
    m_bChase = false;
    const double r = static_cast<double>(RawNum()) / static_cast<double>(RawDen());
    const McSva m = McMasterSide(Master(), sl, 0);
    const double dv = sl->St(Ax::ST_V) + (sl->Superimposed() ? sl->St(Ax::ST_V2) : 0.0) - m.v * r;
    const double dp = (sl->St(Ax::ST_S0) + sl->St(Ax::ST_S) - Spos()) - (m.s - Mpos()) * RawNum() / RawDen();
    if (std::fabs(dv) < Lim(1) * T() && std::fabs(dp) < Lim(0) * T())
        return Synchronise(30);
    if (Mdist() == 0.0)
        return Synchronise(MC_GP_SYNC);
    // Waits for the master; the slave goes on from where it is, its acceleration first brought
    // to 0 with Jerk.
    const double v = sl->St(Ax::ST_V), a = sl->St(Ax::ST_A), J = Lim(3), T = this->T();
    const auto set = [&](int i, double x) { XSetStatDouble(this, static_cast<XSHORT>(m_pPos->stR0 + i), x); };
    if (J > 0.0 && std::fabs(a) / J > T) {
        const double j = a > 0.0 ? -J : J;
        set(0, j);
        set(1, v);
        set(2, a);
        McSetRow(sl, 1, v * T + (a / 2.0 + j / 6.0 * T) * T * T, v + (a + j / 2.0 * T) * T, a + j * T);
    } else {
        set(0, 0.0);
        McSetRow(sl, 1, v * T, v, 0.0);
        sl->SetSt(Ax::ST_V_T2, v);
        sl->SetSt(Ax::ST_A_T2, 0.0);
    }
    sl->SetStL(Ax::ST_T0, 2);
    return {13, true};
}

// State 13: the master's position one tick ahead within the start window (or the window
// crossed within the tick) starts the synchronisation; else the slave goes on.
McCoupleStep McGearInPos::Wait()
{
    OM_Axis *sl = Slave(), *m = Master();
    const bool bSuper = m->Superimposed();
    const double p0 = m->St(Ax::ST_S0) + m->St(Ax::ST_S) + (bSuper ? m->St(Ax::ST_S2) : 0.0);
    const double p1 = m->St(Ax::ST_S0) + m->St(Ax::ST_S_T1) + (bSuper ? m->St(Ax::ST_S2_T1) : 0.0);
    const double lo = Mpos() - Mdist(), hi = Mpos() + Mdist();
    if ((lo < p1 && p1 < hi) || (p0 <= lo && p1 >= hi) || (p0 >= hi && p1 <= lo))
        return Synchronise(MC_GP_SYNC);
    const auto r = [&](int i) { return XStatDouble(this, static_cast<XSHORT>(m_pPos->stR0 + i)); };
    const double T = this->T(), t = T * static_cast<double>(sl->StL(Ax::ST_T0));
    const double j = r(0), v0 = r(1), a0 = r(2);
    if (j == 0.0) {
        const double v = sl->St(Ax::ST_V);
        sl->SetSt(Ax::ST_S_T2, v * t);
        sl->SetSt(Ax::ST_V_T2, v);
    } else if (t < -a0 / j) {
        McSetRow(sl, 2, ((a0 / 2.0 + j / 6.0 * t) * t + v0) * t, v0 + (a0 + j / 2.0 * t) * t, a0 + j * t);
    } else {
        // The acceleration is 0: from here on constant velocity, counted from the tick ahead.
        const double s1 = sl->St(Ax::ST_S_T1), v1 = sl->St(Ax::ST_V_T1);
        sl->SetStL(Ax::ST_T0, 1);
        sl->SetSt(Ax::ST_S0, sl->St(Ax::ST_S0) + s1);
        sl->SetSt(Ax::ST_S, sl->St(Ax::ST_S) - s1);
        sl->SetSt(Ax::ST_S_T1, 0.0);
        McSetRow(sl, 2, v1 * T, v1, 0.0);
        XSetStatDouble(this, m_pPos->stR0, 0.0);
    }
    return {13};
}

// States 20 and 28 to 30: one tick of McSampleSync on the block's ramp-in and the slave's rows.
McCoupleStep McGearInPos::Sync(XLONG state)
{
    OM_Axis* sl = Slave();
    McSyncState st;
    st.state = state;
    st.errCode = Err();
    const XSHORT r0 = m_pPos->stR0, stRt = static_cast<XSHORT>(r0 + 6);
    // The ramp-in, the master now, the slave and the limits serve the synchronisation alone:
    // geared following (28 and up) takes the master one and two ticks ahead (McSampleSync).
    const bool bSync = state == MC_GP_SYNC;
    if (bSync)
        st.ramp = McRampInLoad(this, r0, stRt);
    McSyncTick t;
    FillTick(&t, bSync);
    const double s0 = sl->St(Ax::ST_S0);
    if (bSync && m_bChase)
        return Chase(t, false);
    McSampleSync(&t, &st);
    if (t.bApproach && RunsAway(t)) {
        // The meeting at SlaveSyncPosition has passed: the approach would bring the slave there
        // behind the target, left to a ramp-in to catch up. The chase joins the target itself.
        const McCoupleStep c = Chase(t, true);
        if (c.handled) {
            McRampInStore(this, r0, stRt, McRampIn{});
            return c;
        }
    }
    if (bSync && t.bRows && !t.bApproach && !ChaseRowOk(t, t.row[0])) {
        // A ramp-in whose next row breaks the limits (beside a master that began to accelerate,
        // where no ramp-in planned again keeps them): the chase leads instead, as for cam-in. It
        // keeps V and A / D by regime, yielding the jerk limit only to them.
        McRampInStore(this, r0, stRt, McRampIn{});
        m_dChaseTf = 0.0;
        return Chase(t, false);
    }
    if (t.bRampStart) {
        sl->SetStL(Ax::ST_T0, 0);
        McRampInStore(this, r0, stRt, st.ramp);
        if (XPrintEnabled(kRampInMsg) && (GetRTFlags() & XRTF_TRACE))
            dPrint(kRampInMsg, u"GearInPos(%lf): start RampIn(rt=%lf, r0=%lf, r1=%lf, r2=%lf, r3=%lf, r4=%lf)\n",
                   CurrentTime(), st.ramp.rt, st.ramp.r[0], st.ramp.r[1], st.ramp.r[2], st.ramp.r[3], st.ramp.r[4]);
    }
    if (t.bRows) {
        McSetRow(sl, 1, t.row[0].s - s0, t.row[0].v, t.row[0].a);
        McSetRow(sl, 2, t.row[1].s - s0, t.row[1].v, t.row[1].a);
    }
    if (st.state == MC_GP_DONE) {
        Fail(st.errCode);
        return {MC_GP_DONE};
    }
    SetErr(st.errCode);
    return {st.state};
}

bool McGearInPos::RunsAway(const McSyncTick& t)
{
    const McSva g = McGearTarget(t.g, t.master[0]);
    return (g.s - t.g.spos) * g.v > 0.0;
}

namespace {

// The slave's limits for the chase: the synchronisation's V, A and D by regime, its jerk limit
// where it is jerk-limited.
McRampLimits ChaseLimits(const McSyncTick& t)
{
    return McRampLimits{t.lim.vMax, t.lim.aMax, t.lim.dMax, mcJerkLimited(t.lim) ? t.lim.jMax : 0.0};
}

}  // namespace

bool McGearInPos::ChaseRowOk(const McSyncTick& t, const McSva& q) const
{
    return McChaseRowOk(t.slave, q, McGearTarget(t.g, t.master[0]), McGearTarget(t.g, t.master[1]), ChaseLimits(t),
                        Slave()->RowRule(t.T), t.T);
}

McCoupleStep McGearInPos::Chase(const McSyncTick& t, bool bTakeOver)
{
    OM_Axis* sl = Slave();
    const McSva g[3] = {McGearTarget(t.g, t.master[0]), McGearTarget(t.g, t.master[1]),
                        McGearTarget(t.g, t.master[2])};
    const McRampLimits lim = ChaseLimits(t);
    const McSva& s = t.slave;
    // A target running away from the slave at V or faster is not caught while it keeps running;
    // one caught no sooner than beyond a linear slave's range would have the axis stop the slave
    // there. Judged at the least time any slave could take, from the gaps as they are now (a
    // target slowing down is judged later).
    const double ds = g[0].s - s.s;
    double lo = 0.0, hi = 0.0;
    const bool bRange = sl->Range(&lo, &hi);
    XLONG code = XR_OK;
    if (ds * g[0].v > 0.0 && g[0].a * g[0].v >= 0.0) {
        if (!(std::fabs(g[0].v) < lim.vAppl)) {
            code = XR_MC_VELOCITY_LIMIT;
        } else if (bRange) {
            const double at = g[0].s + g[0].v * McChaseLeast(ds, g[0].v - s.v, g[0].v, lim);
            if (!(at >= lo && at <= hi))
                code = XR_MC_POSITION_LIMIT;
        }
    }
    // The coupling ends (the slave braking in its error stop) once waiting longer would carry the
    // slave past where it can stop within its range: chased on while the rows it takes now still
    // let it stop there, so that a target whose master slows down in time is caught. A cyclic
    // slave has no range to bound the wait: a target it cannot catch within V ends it at once.
    const auto end = [&]() {
        if (!EndJoin(code, u"GearInPos"))
            return false;
        m_bChase = false;
        return true;
    };
    if (code != XR_OK && !bRange && end())
        return {MC_GP_DONE};
    const auto stopsWithin = [&](const McSva& r) {
        // The axis's own braking distance from the row (its velocity a tick's acceleration further),
        // at the application deceleration (the error stop brakes at the system one), and a tick on.
        const double v = std::fabs(r.v), vb = v + sl->In(Ax::IN_A_APPL) * t.T;
        const double brake = vb * vb / (2.0 * sl->In(Ax::IN_D_APPL)) + v * t.T;
        return r.v >= 0.0 ? r.s >= lo && r.s + brake <= hi : r.s <= hi && r.s - brake >= lo;
    };
    const McRowRule rule = sl->RowRule(t.T);
    McSva rows[2];
    double tf = bTakeOver ? 0.0 : m_dChaseTf;
    const bool bJoined = McChaseStep(s, g, lim, rule, t.T, rows, &tf);
    // The chase takes over from the approach where its first rows keep the limits from the
    // approach's: an approach riding its velocity limit would otherwise be cut back by a hair
    // more than the jerk allows (the chase keeps a hair below V). Else the approach goes on: not
    // handled, no rows written.
    const bool bLeads = !bTakeOver || (McChaseRowOk(s, rows[0], g[0], g[1], lim, rule, t.T) &&
                                       McChaseRowOk(rows[0], rows[1], g[1], g[2], lim, rule, t.T));
    if (code != XR_OK && !stopsWithin(bLeads ? rows[1] : t.row[1]) && end())
        return {MC_GP_DONE};
    if (!bLeads)
        return {MC_GP_SYNC, false, false};
    m_dChaseTf = tf;
    m_bChase = !bJoined;
    const double s0 = sl->St(Ax::ST_S0);
    McSetRow(sl, 1, rows[0].s - s0, rows[0].v, rows[0].a);
    McSetRow(sl, 2, rows[1].s - s0, rows[1].v, rows[1].a);
    return {bJoined ? MC_GP_GEARED : MC_GP_SYNC};
}

McCoupleStep McGearInPos::RunState(XLONG state)
{
    if (m_pPos->bParams && state >= 13 && state <= 30) {
        TakeRatio();
        state = State();  // a ratio change may have started a ramp-in
    }
    switch (state) {
    case 13: return Wait();
    case 20:
    case 30: return Sync(state);
    case 28:
    case 29: return Sync(state + 1);
    default: return {state, false, false};
    }
}

double McGearInPos::ShiftGain() const { return State() == 30 ? Ratio() : NAN; }

void McGearInPos::FamilyOutputs()
{
    const XLONG st = State();
    XSetOutBool(this, OUT_START_SYNC, st == MC_GP_SYNC);
    XSetOutBool(this, OUT_IN_SYNC, st >= 30 && st < MC_GP_DONE);
    // Computed every tick. While MCP_GearInPos is busy with the values in force, as the
    // coupling uses them (a refused ratio or sync position does not count); else from the
    // inputs as the next start takes them, a sync position that is no number counted with the
    // one in force. MC_GearInPos: the latched ratio and the inputs' sync positions.
    double d = 0.0;
    const bool bInForce = m_pPos->bParams && st >= 10 && st < MC_GP_DONE;
    const XLONG num = bInForce ? m_nNum : RawNum(), den = bInForce ? m_nDen : RawDen();
    if (den != 0 && Slave() != nullptr && Master() != nullptr) {
        const OM_Axis* sl = Slave();
        double mpos = XInDouble(this, IN_MPOS), spos = XInDouble(this, IN_SPOS);
        if (m_pPos->bParams) {
            mpos = bInForce || !std::isfinite(mpos) ? m_dPar[0] : mpos;
            spos = bInForce || !std::isfinite(spos) ? m_dPar[1] : spos;
        }
        d = (sl->St(Ax::ST_S0) + sl->St(Ax::ST_S) - spos) - (McMasterSide(Master(), sl, 0).s - mpos) * num / den;
    }
    XSetOutDouble(this, OUT_SYNC_DISTANCE, d);
}
