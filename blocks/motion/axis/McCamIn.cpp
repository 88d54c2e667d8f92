// Cam-in and cam-out (McCamIn.h).
#include "McCamIn.h"

#include <cmath>

#include "McCamTable.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

// Couples a slave axis to a master axis through a cam table and releases it again. CamStep is the
// per-cycle entry: it stores the pin map the other methods read, publishes the slave's distance
// from the cam and hands over to CoupleStep. OnStart fixes the parameters and references of a
// command, Activate checks or ramps the join, and RunState then carries the coupling: 20 follows,
// 30 to 32 follow while counting down a new cam cycle, 21 coasts past a table's end, 22 releases.
// SampleCam feeds the slave by writing rows 1 and 2 of its trajectory.
template class XBlockDef<MCP_CamIn, McCamIn>;
template class XBlockDef<MC_CamIn, McCamIn>;
template class XBlockDef<MC_CamOut>;

namespace {
using Ax = OM_Axis;

// The slave's position relative to its s0, velocity and acceleration as it commands them now
// (with its superimposed motion while that runs).
McSva SlaveNow(const OM_Axis* s)
{
    return McSva{s->TotalPos() - s->St(Ax::ST_S0), s->TotalVel(), s->TotalAcc()};
}

}  // namespace

// ---- Parameters in force ------------------------------------------------------------------

double McCamIn::MS() const { return McParam(this, m_pPins->stMS, m_pPins->inMS); }
double McCamIn::SS() const { return McParam(this, m_pPins->stSS, m_pPins->inSS); }
double McCamIn::R() const { return McParam(this, m_pPins->stR, m_pPins->inR); }
XLONG McCamIn::SM() const { return McParamL(this, m_pPins->stSM, m_pPins->inSM); }
XLONG McCamIn::BufferMode() const { return McParamL(this, m_pPins->stMode, m_pPins->inMode); }

McRampIn McCamIn::Ramp() const { return McRampInLoad(this, m_pPins->stR0, m_pPins->stRt); }
void McCamIn::SetRamp(const McRampIn& q) const { McRampInStore(this, m_pPins->stR0, m_pPins->stRt, q); }
bool McCamIn::Trace(XDWORD mask) const { return McTraceOn(this, mask); }

// ---- The cycle ----------------------------------------------------------------------------

XSHORT McCamIn::CamStep(const McCoupleDef& d, const mccamin::Pins& p)
{
    // Must come first: the parameter getters and the state handlers find their pins through
    // m_pPins.
    m_pPins = &p;
    // The distance of the slave from the absolute cam, with the inputs as they stand. A table
    // point that cannot be had (a master scaling of 0 among others) counts as 0.
    const OM_Axis* m = McAxisOf(this, d.inMaster[0]);
    const OM_Axis* s = McAxisOf(this, d.inSlave);
    const _XAV* pt = &GetInAddr(p.inTable)->xav;
    if (m != nullptr && s != nullptr && XAVType(pt) == XAV_REFERENCE && XAVGetRef(pt) != nullptr) {
        // Works on the inputs, not on the values OnStart latched. A master at 30 with offset 10
        // and scaling 2 gives the table position 10.
        const double x = (McMasterSide(m, s, 0).s - In(p.inMOff)) / In(p.inMS);
        McCamPoint P;
        if (mcCamEvaluate(this, XAVGetRef(pt), x, &P) != XR_OK)
            P = McCamPoint{};
        // A cam value of 5 with slave scaling 2 and offset 1 asks for 11, so a slave at 8 shows 3.
        // Without both axes and a table reference the output is not written.
        XSetOutDouble(this, p.outSync, P.s * In(p.inSS) + In(p.inSOff) - s->TotalPos());
    }
    return CoupleStep(d);
}

void McCamIn::OnStart()
{
    // A ramp left from an earlier command would otherwise be added by SampleCam, since Activate
    // stores a new one only when it plans one.
    SetRamp(McRampIn{});
    const mccamin::Pins& p = *m_pPins;
    if (p.stMS >= 0) {
        const double ms = In(p.inMS), ss = In(p.inSS);
        // SampleCam divides by the master scaling, so a value within 1e-6 of zero is latched as 1;
        // -0.5 stays as it is.
        SetSt(p.stMS, std::fabs(ms) < 1e-6 ? 1.0 : ms);
        SetSt(p.stSS, std::fabs(ss) < 1e-6 ? 1.0 : ss);
        SetSt(p.stR, In(p.inR));
        const XLONG sm = XInLong(this, p.inSM), mode = XInLong(this, p.inMode);
        XSetStatLong(this, p.stSM, sm == 0 ? MC_CAM_BOTH_ABS : sm);
        XSetStatLong(this, p.stMode, mode == 0 ? MC_ABORTING : mode);
    }
    double xsm = St(p.stXsm), xss = St(p.stXss);
    // The previous references go in as starting values and are stored again only when the call
    // returns true. The slave's position is absolute here; Activate rebases it.
    if (McCamStartRefs(SM(), McMasterSide(Master(), Slave(), 0).s, Slave()->TotalPos(), In(p.inMOff),
                       In(p.inSOff), &xsm, &xss)) {
        SetSt(p.stXsm, xsm);
        SetSt(p.stXss, xss);
    }
}

bool McCamIn::ParamsOk()
{
    const XLONG mode = BufferMode(), sm = SM();
    const double r = R();
    // Written as positive comparisons, so a ramp velocity that is not a number is refused as well.
    return mode >= MC_ABORTING && mode <= MC_BLENDING_NEXT && sm >= MC_CAM_MASTER_REL && sm <= MC_CAM_BOTH_ABS &&
           r >= 0.0 && r <= Slave()->In(Ax::IN_V_APPL);
}

// A cam-in takes the slave over at whatever velocity the cam then asks: it enters as a
// command that ends at rest.
double McCamIn::EntryVelocity() { return 0.0; }

McCoupleStep McCamIn::Activate()
{
    const mccamin::Pins& p = *m_pPins;
    OM_Axis* ax = Slave();
    if (Trace(kMcCamTrace))
        dPrint(kMcCamTrace, u"CamIn: start(t=%lf)\n", CurrentTime());
    const McSva m = McMasterSide(Master(), ax, 0);
    McCamPoint P;
    const XLONG err = mcCamEvaluate(this, XAVGetRef(&GetInAddr(p.inTable)->xav), (m.s - St(p.stXsm)) / MS(), &P);
    SetErr(err);
    // Codes from -99 up let the start go on; from -100 down the slave is given back before any row
    // was written.
    if (err <= -100) {
        Release();  // the slave goes back to the queue (or runs on by itself)
        return {Def().fam.finalState};
    }
    // From here on the slave reference is measured from the slave's s0.
    const double xss = St(p.stXss) - ax->St(Ax::ST_S0);
    // With a reference of 120 and s0 at 100, 20 is stored. It has to be stored before SampleCam
    // runs, which reads it back for rows that are relative to s0.
    SetSt(p.stXss, xss);
    const McCamCmd c = McCamCommand(P, SS(), MS(), xss, m.v, m.a);
    const McSva s = SlaveNow(ax);
    const McRampLimits lim{ax->In(Ax::IN_V_APPL), ax->In(Ax::IN_A_APPL), ax->In(Ax::IN_D_APPL), ax->In(Ax::IN_JERK)};
    const double R = this->R();
    // A ramp velocity up to 1e-6 of MaxVelocitySystem (0.001 for 1000) means no ramp: the slave
    // has to meet the cam directly or the command fails.
    if (!(R > kMcEps * ax->In(Ax::IN_V_SYS))) {
        if (!McRampConnects(c.s - s.s, c.v - s.v, lim, T())) {
            if (Trace(kMcCamFail))
                dPrint(kMcCamFail, u"CamIn: vacka nenavazuje(time=%lf s=%lf v=%lf s0=%lf v0=%lf)\n", CurrentTime(),
                       ax->St(Ax::ST_S), s.v, c.s, c.v);
            SetErr(XR_MC_STEP_CHANGE);
            Release();
            McJoinFailed(ax);
            return {Def().fam.finalState};
        }
    } else {
        // Planned from the gap between cam and slave in position, velocity and acceleration, and
        // kept in the states so that SampleCam can apply it on later ticks.
        const McRampIn q = McRampInPlan(c.s - s.s, c.v - s.v, c.a - s.a, R, lim);
        SetRamp(q);
        if (Trace(kMcCamWarn)) {
            if (lim.jerk > 0.0)
                dPrint(kMcCamWarn, u"CamIn: ramp-in(rt=%lf r0=%lf r1=%lf r2=%lf r3=%lf r4=%lf r5=%lf", q.rt, q.r[0],
                       q.r[1], q.r[2], q.r[3], q.r[4], q.r[5]);
            else
                dPrint(kMcCamWarn, u"CamIn: ramp-in(t=%lf rt=%lf r0=%lf r1=%lf r2=%lf r3=%lf ", CurrentTime(), q.rt,
                       q.r[0], q.r[1], q.r[2], q.r[3]);
        }
    }
    // Set before sampling, because SampleCam may move the state on to 21 or 32; the return below
    // therefore reads it back.
    SetState(20);
    SampleCam(1);
    SampleCam(2);
    if (Err() <= -100) {
        SetState(22);
        return {22, true};
    }
    return {State()};
}

// Evaluates the cam for the master k ticks ahead and writes row k of the slave. With a code of
// -100 or below the row keeps its old content.
XLONG McCamIn::SampleCam(int k)
{
    const mccamin::Pins& p = *m_pPins;
    const void* pRef = XAVGetRef(&GetInAddr(p.inTable)->xav);
    const MCP_CamTableSelect* ct = McCamTableFromRef(this, pRef);
    double m0 = 0.0, mEnd = 0.0;
    if (ct == nullptr || !McCamRange(ct->Table(), &m0, &mEnd)) {
        SetErr(ct == nullptr ? XR_MC_FAILURE : XR_RANGE_CHECK);
        return Err();
    }
    OM_Axis* ax = Slave();
    const McSva m = McMasterSide(Master(), ax, k);
    const double x = (m.s - St(p.stXsm)) / MS();
    McCamPoint P;
    XLONG err = mcCamEvaluate(this, pRef, x, &P);
    // On a table from 0 to 360 a master at 365 is evaluated at 360; the next tick then coasts in
    // state 21 and the one after releases.
    if (err == XR_MC_OUT_OF_RANGE) {
        // The master has left a table that is not periodic: its nearer end, then the end of
        // the coupling.
        err = mcCamEvaluate(this, pRef, x < m0 ? m0 : mEnd, &P);
        SetState(21);
    } else {
        const XLONG n = McCamCycle(x, m0, mEnd - m0);
        // Only the farther sample updates the cycle number. Near a boundary row 1 may still lie in
        // the old cycle and would switch the number back.
        if (n != XStatLong(this, p.stCycle) && k == 2) {
            // The countdown starts from plain following only; a crossing during a countdown just
            // updates the number.
            if (State() == 20)
                SetState(32);
            XSetStatLong(this, p.stCycle, n);
        }
    }
    SetErr(err);
    if (err > -100) {
        McCamCmd c = McCamCommand(P, SS(), MS(), St(p.stXss), m.v, m.a);
        // The ramp is taken at the same k ticks ahead as the master, so that both parts of the row
        // belong to one instant.
        McRampInAdd(Ramp(), static_cast<double>(ax->StL(Ax::ST_T0)) + k, T(), &c.s, &c.v, &c.a);
        McSetRow(ax, k, c.s, c.v, c.a);
        ax->SetSt(k == 1 ? Ax::ST_M_T1 : Ax::ST_M_T2, 0.0);
    }
    return err;
}

// States 20 and 30..32: the cam two ticks ahead; an error or the disengage request releases.
McCoupleStep McCamIn::Follow()
{
    const XLONG st = State();
    // Runs 32, 31, 30, 20, one step per tick. State 30 comes two ticks after the crossing was
    // sampled, when that row has moved from 2 to 0. Stepping before sampling lets a new crossing
    // restart the countdown from 20.
    if (st >= 30)
        SetState(st == 30 ? 20 : st - 1);
    SampleCam(1);
    SampleCam(2);
    // The disengage request lasts one tick, so it is tested on every tick of following.
    if (Err() <= -100 || (Slave()->Buf() & MCB_CAM_OUT)) {
        SetState(22);
        return {22, true};
    }
    return {State()};
}

McCoupleStep McCamIn::RunState(XLONG state)
{
    OM_Axis* ax = Slave();
    switch (state) {
    case 20:
    case 30:
    case 31:
    case 32: return Follow();
    // One tick of coasting fills row 2 before state 22 lets the slave go.
    case 21: McCoastRow2(ax, T()); return {22};
    case 22:
        if (HoldsAct() && Trace(kMcCamTrace))
            dPrint(kMcCamTrace, u"CamIn: end(t=%lf)\n", CurrentTime());
        Release();
        return {Def().fam.finalState};
    default: break;
    }
    return McCoupleStep{Def().fam.finalState, false, false};
}

void McCamIn::OnColdInit()
{
    // OnStart hands these to McCamStartRefs as the previous references, so a cold start begins
    // from zeros.
    SetSt(m_pPins->stXsm, 0.0);
    SetSt(m_pPins->stXss, 0.0);
}

void McCamIn::FamilyOutputs()
{
    const mccamin::Pins& p = *m_pPins;
    const XLONG st = State();
    const double rt = St(p.stRt);
    // A ramp shorter than one period counts as finished at once. Otherwise the time must pass rt:
    // with T 0.25 and rt 1, tick 4 is not yet in sync and tick 5 is.
    const bool synced = rt < T() || Slave()->StL(Ax::ST_T0) * T() > rt;
    XSetOutBool(this, p.outInSync, st >= 20 && st <= 39 && synced);
    // State 30 lasts a single tick, so the output is a one-tick pulse per countdown.
    XSetOutBool(this, p.outEnd, st == 30);
}
