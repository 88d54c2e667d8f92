// Combine-axes (McCombine.h).
#include "McCombine.h"

#include <cmath>

#include "McCamTable.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

template class XBlockDef<MCP_CombineAxes, McCombine>;
template class XBlockDef<MC_CombineAxes, McCombine>;

namespace {
using Ax = OM_Axis;

// What a master commands in row k (absolute position, with its superimposed motion while
// that runs).
McSva MasterRow(const OM_Axis* m, int k)
{
    const XSHORT row = static_cast<XSHORT>(4 * k);
    McSva r{m->St(Ax::ST_S0) + m->St(static_cast<XSHORT>(Ax::ST_S + row)), m->St(static_cast<XSHORT>(Ax::ST_V + row)),
            m->St(static_cast<XSHORT>(Ax::ST_A + row))};
    if (m->Buf() & MCB_SUPERIMPOSED) {
        r.s += m->St(static_cast<XSHORT>(Ax::ST_S2 + row));
        r.v += m->St(static_cast<XSHORT>(Ax::ST_V2 + row));
        r.a += m->St(static_cast<XSHORT>(Ax::ST_A2 + row));
    }
    return r;
}

// A master moves steadily: its acceleration, superimposed one included, below 1e-6 of its
// system limit.
bool Steady(const OM_Axis* m) { return std::fabs(m->St(Ax::ST_A)) + std::fabs(m->St(Ax::ST_A2)) < m->EpsA(); }

// The slave's commanded state (absolute position, with its superimposed motion while that runs).
McSva SlaveAbsolute(const OM_Axis* s) { return McSva{s->TotalPos(), s->TotalVel(), s->TotalAcc()}; }

}  // namespace

double McCombine::R() const { return McParam(this, m_pPins->stR, m_pPins->inR); }
XLONG McCombine::BufferMode() const { return McParamL(this, m_pPins->stMode, m_pPins->inMode); }
McRampIn McCombine::Ramp() const { return McRampInLoad(this, m_pPins->stR0, m_pPins->stRt); }
void McCombine::SetRamp(const McRampIn& q) const { McRampInStore(this, m_pPins->stR0, m_pPins->stRt, q); }
bool McCombine::Trace(XDWORD mask) const { return McTraceOn(this, mask); }

void McCombine::TakeRatios()
{
    const mccombine::Pins& p = *m_pPins;
    bool valid = true;
    double num[2] = {m_num[0], m_num[1]}, den[2] = {m_den[0], m_den[1]};
    for (int i = 0; i < 2; ++i) {
        const XLONG n = McParamL(this, p.stNum[i], p.inNum[i]), d = McParamL(this, p.stDen[i], p.inDen[i]);
        if (d == 0) {
            valid = false;
            continue;
        }
        num[i] = n;
        den[i] = d;
    }
    // RampIn (read at the activation): an invalid one keeps the last valid one, as the ratios.
    if (RampFactorOk(R()))
        m_dR = R();
    else
        valid = false;
    const bool bNew = num[0] != m_num[0] || den[0] != m_den[0] || num[1] != m_num[1] || den[1] != m_den[1];
    if (bNew && !(State() == 20 && HoldsAct() ? Resync(num, den) : (SetRatios(num, den), true)))
        valid = false;
    if (!valid && Err() == XR_OK)
        SetErr(XR_MC_INVALID_PARAM);
    else if (valid && Err() == XR_MC_INVALID_PARAM)
        SetErr(XR_OK);
}

void McCombine::SetRatios(const double* num, const double* den)
{
    for (int i = 0; i < 2; ++i) {
        m_num[i] = num[i];
        m_den[i] = den[i];
    }
}

bool McCombine::TargetWithin() const
{
    for (int k = 0; k < 3; ++k)
        if (!McWithinSystem(Slave(), Target(k)))
            return false;
    return true;
}

bool McCombine::Resync(const double* num, const double* den)
{
    const double old[4] = {m_num[0], m_den[0], m_num[1], m_den[1]};
    SetRatios(num, den);
    if (!TargetWithin()) {
        const double n[2] = {old[0], old[2]}, d[2] = {old[1], old[3]};
        SetRatios(n, d);
        return false;
    }
    OM_Axis* ax = Slave();
    // Where no ramp-in keeps the slave within its limits, the chase leads it (GuardRows).
    const double v1 = Target(1).v;
    SetRamp(m_Join.Plan(Target(0), SlaveAbsolute(ax), RampFactor(), McSlaveRampLimits(ax), T(), TargetJerk(), &v1));
    ax->SetStL(Ax::ST_T0, 0);
    return true;
}

void McCombine::KeepRamp()
{
    OM_Axis* ax = Slave();
    McRampIn q = Ramp();
    const double T = this->T(), t = static_cast<double>(ax->StL(Ax::ST_T0)) * T;
    if (!m_Join.Due(q, t, T))
        return;
    const McSva g = Target(0), g1 = Target(1);
    if (m_Join.Keep(&q, t, g, g1, SlaveAbsolute(ax), ax, m_dR, RampFactor(), T, m_Join.Jerk(g.a, g1.a, T))) {
        SetRamp(q);
        ax->SetStL(Ax::ST_T0, 0);
    }
}

double McCombine::RampFactor() const
{
    const OM_Axis* ax = Slave();
    return m_dR > kMcEps * ax->In(Ax::IN_V_SYS) ? m_dR : ax->In(Ax::IN_V_APPL);
}

double McCombine::TargetJerk() const { return m_Join.Jerk(Target(0).a, Target(1).a, T()); }

McSva McCombine::Target(int k) const
{
    McSva t{};
    for (int i = 0; i < 2; ++i) {
        const McSva m = MasterRow(Master(i), k);
        if (k == 0) {
            t.s += m.s * m_num[i] / m_den[i];
            t.v += m.v * m_num[i] / m_den[i];
            t.a += m.a * m_num[i] / m_den[i];
        } else {
            const double q = m_num[i] / m_den[i];
            t.s += q * m.s;
            t.v += q * m.v;
            t.a += q * m.a;
        }
    }
    const OM_Axis* s = Slave();
    if (s->Buf() & MCB_PHASING) {
        const XSHORT row = static_cast<XSHORT>(4 * k);
        t.s += s->St(static_cast<XSHORT>(Ax::ST_S2 + row));
        t.v += s->St(static_cast<XSHORT>(Ax::ST_V2 + row));
        t.a += s->St(static_cast<XSHORT>(Ax::ST_A2 + row));
    }
    return t;
}

XSHORT McCombine::CombineStep(const McCoupleDef& d, const mccombine::Pins& p)
{
    m_pPins = &p;
    // SyncDistance from the axes the frame resolved (every reference present).
    if (!CoupleRefs(d))
        return XR_OK;
    const OM_Axis* m1 = Master(0);
    const OM_Axis* m2 = Master(1);
    const OM_Axis* s = Slave();
    const XLONG den1 = XInLong(this, p.inDen[0]), den2 = XInLong(this, p.inDen[1]);
    if (den1 != 0 && den2 != 0) {
        // The distance from the combination with the ratio inputs as they stand.
        const double sT = MasterRow(m1, 0).s * XInLong(this, p.inNum[0]) / den1 +
                          MasterRow(m2, 0).s * XInLong(this, p.inNum[1]) / den2 +
                          ((s->Buf() & MCB_PHASING) ? s->St(Ax::ST_S2) : 0.0);
        XSetOutDouble(this, p.outSync, sT - s->TotalPos());
    }
    return CoupleRun(d);
}

void McCombine::OnStart()
{
    SetRamp(McRampIn{});
    m_Join.Reset();
    const mccombine::Pins& p = *m_pPins;
    if (p.stMode >= 0) {
        for (int i = 0; i < 2; ++i) {
            XSetStatLong(this, p.stNum[i], XInLong(this, p.inNum[i]));
            const XLONG den = XInLong(this, p.inDen[i]);
            XSetStatLong(this, p.stDen[i], den == 0 ? 1 : den);
        }
        const XLONG mode = XInLong(this, p.inMode);
        XSetStatLong(this, p.stMode, mode == 0 ? MC_ABORTING : mode);
        XSetStatDouble(this, p.stR, XInDouble(this, p.inR));
    }
}

bool McCombine::ParamsOk()
{
    const mccombine::Pins& p = *m_pPins;
    for (int i = 0; i < 2; ++i) {
        const XLONG num = McParamL(this, p.stNum[i], p.inNum[i]), den = McParamL(this, p.stDen[i], p.inDen[i]);
        if (den == 0)
            return false;
        m_num[i] = num;
        m_den[i] = den;
    }
    const XLONG mode = BufferMode();
    if (!(mode >= MC_ABORTING && mode <= MC_BLENDING_NEXT && RampFactorOk(R())))
        return false;
    m_dR = R();
    return true;
}

bool McCombine::RampFactorOk(double r) const { return r >= 0.0 && r <= Slave()->In(Ax::IN_V_APPL); }

// The combined velocity while both masters and the slave's phase shift move steadily, else 0.
double McCombine::EntryVelocity()
{
    if (!Steady(Master(0)) || !Steady(Master(1)) || !(std::fabs(Slave()->St(Ax::ST_A2)) < Slave()->EpsA()))
        return 0.0;
    TakeRatios();
    return Target(0).v;
}

McCoupleStep McCombine::Activate()
{
    OM_Axis* ax = Slave();
    TakeRatios();
    // Absolute coordinates while coupled: s0 (taken up by the frame's rebase) moves into s.
    const double base = ax->St(Ax::ST_S0);
    ax->SetSt(Ax::ST_S0, 0.0);
    ax->SetSt(Ax::ST_S, ax->St(Ax::ST_S) + base);
    ax->SetSt(Ax::ST_S_T1, ax->St(Ax::ST_S_T1) + base);
    ax->SetSt(Ax::ST_S_T2, ax->St(Ax::ST_S_T2) + base);
    // Ratios that ask the slave for what no axis of its limits can do are refused.
    if (!TargetWithin()) {
        if (Trace(kMcCamFail))
            dPrint(kMcCamFail, u"CombineAxis: ratios refused (t=%lf)\n", CurrentTime());
        SetErr(XR_MC_INVALID_PARAM);
        Release();
        return {Def().fam.finalState};
    }
    const McSva t = Target(0);
    const double ds = t.s - ax->TotalPos(), dv = t.v - ax->TotalVel();
    const McRampLimits lim = McSlaveRampLimits(ax);
    const double R = m_dR;
    if (!(R > kMcEps * ax->In(Ax::IN_V_SYS))) {
        if (!McRampConnects(ds, dv, lim, T())) {
            if (Trace(kMcCamFail))
                dPrint(kMcCamFail, u"CombineAxis: slve-osa nenavazuje(time=%lf s=%lf v=%lf s0=%lf v0=%lf)\n",
                       CurrentTime(), ax->St(Ax::ST_S), ax->TotalVel(), ds, dv);
            SetErr(XR_MC_STEP_CHANGE);
            Release();
            McJoinFailed(ax);
            return {Def().fam.finalState};
        }
        // The gap is no more than a tick of the limits: the chase closes it within them (at once
        // where the combination's own rows may follow the slave's).
        m_Join.ChaseNow();
    } else {
        // Where no ramp-in keeps the slave within its limits, the chase leads it (GuardRows).
        const double v1 = Target(1).v;
        SetRamp(m_Join.Plan(t, SlaveAbsolute(ax), R, lim, T(), TargetJerk(), &v1));
    }
    SetState(20);
    SampleCombination(1);
    SampleCombination(2);
    if (!GuardRows())
        return {Def().fam.finalState};
    m_Join.NoteAcc(Target(0).a);
    return {20};
}

void McCombine::SampleCombination(int k)
{
    OM_Axis* ax = Slave();
    McSva c = Target(k);
    // The ramp-in's states are read only while it still adds (McRampInAdd's own test).
    const double n = static_cast<double>(ax->StL(Ax::ST_T0)) + k, rt = XStatDouble(this, m_pPins->stRt);
    if (rt >= T() && n * T() / rt < 1.0)
        McRampInAdd(Ramp(), n, T(), &c.s, &c.v, &c.a);
    // Rows in the coordinates the activation left (s0 = 0): what later moves s0 (the offset of
    // a superimposed move that ends, whole turns of a cyclic slave) stays in the position.
    McSetRow(ax, k, c.s, c.v, c.a);
    ax->SetSt(k == 1 ? Ax::ST_M_T1 : Ax::ST_M_T2, 0.0);
}

bool McCombine::GuardRows()
{
    OM_Axis* ax = Slave();
    if (!m_Join.Guards(XStatDouble(this, m_pPins->stRt), ax->StL(Ax::ST_T0), T()))
        return true;  // following: the axis itself judges the target's rows
    const McSva g[3] = {Target(0), Target(1), Target(2)};
    for (const McSva& t : g)
        if (!std::isfinite(t.s) || !std::isfinite(t.v) || !std::isfinite(t.a))
            return true;
    return GuardJoin(g, &m_Join, m_pPins->stR0, m_pPins->stRt, u"CombineAxis");
}

McCoupleStep McCombine::RunState(XLONG state)
{
    OM_Axis* ax = Slave();
    switch (state) {
    case 20:
        TakeRatios();
        KeepRamp();
        SampleCombination(1);
        SampleCombination(2);
        if (!GuardRows())
            return {Def().fam.finalState};
        m_Join.NoteAcc(Target(0).a);
        return {20};
    case 21: McCoastRow2(ax, T()); return {22};
    case 22:
        if (HoldsAct()) {
            if (Trace(kMcCamTrace))
                dPrint(kMcCamTrace, u"CombineAxis: end(t=%lf)\n", CurrentTime());
            ax->SetSt(Ax::ST_A_T2, 0.0);
        }
        Release();
        return {Def().fam.finalState};
    default: break;
    }
    return McCoupleStep{Def().fam.finalState, false, false};
}

double McCombine::ShiftGain() const
{
    if (m_pPins == nullptr)
        return NAN;
    return State() == 20 && !m_Join.Chases() && !RampInRuns(XStatDouble(this, m_pPins->stRt)) ? 1.0 : NAN;
}

bool McCombine::ShiftBase(int k, McSva* pBase) const
{
    if (Slave() == nullptr || Master(0) == nullptr || Master(1) == nullptr)
        return false;
    *pBase = WithoutOffset(Target(k), k);
    return true;
}

void McCombine::FamilyOutputs()
{
    const XLONG st = State();
    const double rt = XStatDouble(this, m_pPins->stRt);
    const bool synced = m_Join.Joined(rt, Slave()->StL(Ax::ST_T0), T());
    XSetOutBool(this, m_pPins->outInSync, st >= 20 && st <= 29 && synced);
}
