// The cycle of the braking command blocks (see McHalt.h).
#include "McHalt.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "axis/McProfile.h"
#include "axis/McStopProfile.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MC_Halt>;
template class XBlockDef<MCP_Halt>;
template class XBlockDef<MC_Stop>;
template class XBlockDef<MCP_Stop>;
template class XBlockDef<MC_HaltSuperimposed>;
template class XBlockDef<MCP_HaltSuperimposed>;

namespace {

using Ax = OM_Axis;
using namespace mchalt;

// Command states (iAct) beside the profile's phases 1..6.
constexpr XLONG kArmed = -1, kStarting = 0, kEnded = 7;

// The braking plan in a block's statics: xsi, xvi, xai, t1, t2, t3 from stXsi on, the phase in
// stIAct.
McStopPlan LoadPlan(XBlock* pBlock, XSHORT stXsi, XSHORT stIAct)
{
    McStopPlan p;
    double* plan[] = {&p.xsi, &p.xvi, &p.xai, &p.t1, &p.t2, &p.t3};
    for (XSHORT k = 0; k < 6; ++k)
        *plan[k] = XStatDouble(pBlock, static_cast<XSHORT>(stXsi + k));
    p.iAct = XStatLong(pBlock, stIAct);
    return p;
}

void StorePlan(XBlock* pBlock, XSHORT stXsi, XSHORT stIAct, const McStopPlan& p)
{
    const double plan[] = {p.xsi, p.xvi, p.xai, p.t1, p.t2, p.t3};
    for (XSHORT k = 0; k < 6; ++k)
        XSetStatDouble(pBlock, static_cast<XSHORT>(stXsi + k), plan[k]);
    XSetStatLong(pBlock, stIAct, p.iAct);
}

// The requested deceleration (k 0) or jerk (k 1): the parameter as it is now (MCP_ form) or as
// latched (MC_ form, from stPd on).
double HaltLim(XBlock* pBlock, bool bParams, XSHORT stPd, int k)
{
    return bParams ? XInDouble(pBlock, static_cast<XSHORT>(IN_D + k))
                   : XStatDouble(pBlock, static_cast<XSHORT>(stPd + k));
}

// One tick of one braking block on its axis: its statics loaded at the start and stored at
// the end, the steps of the cycle in between.
class HaltTick {
public:
    HaltTick(XBlock* pBlock, const McHaltDef& def, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pAxis(pAxis), m_dT(dT)
    {
        m_Plan = LoadPlan(m_pBlock, m_Def.stXsi, m_Def.stIAct);
        m_nErr = XStatLong(m_pBlock, m_Def.stErr);
    }

    XSHORT Run();

private:
    double Lim(int k) const { return HaltLim(m_pBlock, m_Def.bParams, m_Def.stPd, k); }
    double PD() const { return Lim(0); }
    double PJ() const { return Lim(1); }
    XSHORT Plan() { return McStopPlanProfile(&m_Plan, m_pAxis, PD(), PJ(), m_dT); }
    void Sample(int k) { McStopSampleProfile(&m_Plan, m_pAxis, PD(), PJ(), k, m_dT); }
    bool Holds() const { return m_pAxis->StRef(Ax::ST_ACT_MOVE) == m_pBlock; }
    // The axis state refuses a command (start or running): -703 or the axis's code, else 0.
    XLONG StateError() const;
    void Supervise();
    void Brake();
    void Start();
    void Store();

    XBlock* const m_pBlock;
    const McHaltDef& m_Def;
    OM_Axis* const m_pAxis;
    const double m_dT;
    McStopPlan m_Plan;
    XLONG m_nErr = 0;
};

XLONG HaltTick::StateError() const
{
    const XLONG state = m_pAxis->State();
    if (state == MC_DISABLED || (!m_Def.bStop && state == MC_STOPPING))
        return XR_MC_AXIS_STATE;
    if (state == MC_ERRORSTOP)
        return m_pAxis->StL(Ax::ST_ERR);
    return XR_OK;
}

// A running command: its own take-over acknowledged, another's seen as the end (-722), an
// axis that can no longer be commanded ends it with the axis's state.
void HaltTick::Supervise()
{
    if (m_pAxis->Buf() & MCB_NEW_MOVE) {
        if (McSlotTakenFrom(m_pAxis, m_pBlock)) {
            m_nErr = XR_MC_ABORTED;
            m_Plan.iAct = kEnded;
        } else {
            McSlotClearMarks(m_pAxis);
        }
    } else if (const XLONG err = StateError(); err != XR_OK) {
        m_nErr = err;
        m_Plan.iAct = kEnded;
    }
}

// The braking command that holds the axis: re-planned from the commanded state on new override
// factors while the profile runs (rows 0 and 1 kept, the base taking up the position), then
// the profile sampled two ticks ahead.
void HaltTick::Brake()
{
    if ((m_pAxis->Buf() & MCB_OVERRIDE) && m_Plan.iAct < kMcStopEnded) {
        const McStopPlan before = m_Plan;
        if (Plan() == XR_OK) {
            m_nErr = XR_OK;
            m_pAxis->SetSt(Ax::ST_S0, m_pAxis->St(Ax::ST_S0) + m_pAxis->St(Ax::ST_S));
            m_pAxis->SetSt(Ax::ST_S, 0.0);
            Sample(1);
            const McStopLimits lim = McStopLimitsOf(m_pAxis, PD(), PJ(), m_dT);
            m_pAxis->SetSt(Ax::ST_VM, std::fabs(m_Plan.xvi));
            m_pAxis->SetSt(Ax::ST_AM, std::fabs(m_Plan.xai));
            m_pAxis->SetSt(Ax::ST_DM, lim.D);
            m_pAxis->SetSt(Ax::ST_JM, lim.J);
        } else {
            m_Plan = before;  // limits that cannot brake: the running plan goes on
        }
    }
    Sample(2);
}

// The rising edge of Execute: checked against the periods and the axis state, then the axis
// taken over and the profile planned from its commanded state.
void HaltTick::Start()
{
    if (McAxisPeriodDiffers(m_dT, m_pAxis)) {
        m_nErr = XR_MC_PERIOD_CONFLICT;
        m_Plan.iAct = kEnded;
        return;
    }
    m_Plan.iAct = kStarting;
    m_nErr = XR_OK;
    if (const XLONG err = StateError(); err != XR_OK) {
        m_nErr = err;
        m_Plan.iAct = kEnded;
        return;
    }
    if (!m_Def.bStop && m_pAxis->State() == MC_STANDSTILL) {
        // Nothing to brake: done at once, the axis not taken.
        m_Plan.iAct = kEnded;
        m_pAxis->SetStL(Ax::ST_T0, 0);
        m_Plan.t1 = m_Plan.t2 = m_Plan.t3 = 0.0;
        return;
    }
    if (!m_Def.bParams)
        for (XSHORT k = 0; k < 2; ++k)
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPd + k),
                           XInDouble(m_pBlock, static_cast<XSHORT>(IN_D + k)));
    const double dAppl = m_pAxis->In(Ax::IN_D_APPL), maxJerk = m_pAxis->In(Ax::IN_JERK);
    if (!(dAppl > 0.0) || !std::isfinite(dAppl)) {
        // No deceleration to brake with.
        m_nErr = XR_MC_INVALID_PARAM;
        m_Plan.iAct = kEnded;
        return;
    }
    const double dd = PD() > 0.0 ? PD() : dAppl;
    double jj = PJ() > 0.0 ? PJ() : maxJerk;
    if (dd > dAppl || (maxJerk > m_pAxis->EpsA() / m_dT && jj > maxJerk)) {
        // The request exceeds the axis: braking with the axis's limits, reported as a warning
        // in the axis's code.
        m_pAxis->SetStL(Ax::ST_ERR, XR_PARAM_CHANGED);
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(IN_D)->xav, dAppl);
        else
            XSetStatDouble(m_pBlock, m_Def.stPd, dAppl);
        jj = maxJerk;
    }
    McSlotTakeOver(m_pAxis, m_pBlock, MCB_NEW_MOVE_ALL);
    Plan();
    m_nErr = XR_OK;
    McSlotPostAct(m_pAxis, McSlotTarget{m_pAxis->St(Ax::ST_SF), 0.0, 0.0, m_Plan.xvi});
    m_pAxis->SetSt(Ax::ST_AM, m_Plan.xai);
    m_pAxis->SetSt(Ax::ST_DM, dd);
    m_pAxis->SetSt(Ax::ST_JM, jj);
    m_pAxis->SetStL(Ax::ST_T0, 0);
    m_pAxis->SetStL(Ax::ST_STATE, m_Def.bStop ? MC_STOPPING : MC_DISCRETE);
    Sample(1);
    Sample(2);
}

void HaltTick::Store()
{
    StorePlan(m_pBlock, m_Def.stXsi, m_Def.stIAct, m_Plan);
    XSetStatLong(m_pBlock, m_Def.stErr, m_nErr);
}

XSHORT HaltTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, IN_EXEC);
    const bool bOk = m_nErr > -100;

    // The hand-over of an ended command that still holds the axis: a halt as soon as the
    // commanded state is at rest, a stop once Execute is false.
    if (Holds() && bOk && m_Plan.iAct >= kEnded && (!m_Def.bStop || !bExecute))
        McSlotHandOver(m_pAxis, m_dT);
    if (!bExecute && m_Plan.iAct >= kEnded)
        m_Plan.iAct = kArmed;
    if (m_Plan.iAct > kStarting && m_Plan.iAct < kEnded)
        Supervise();
    if (Holds() && m_Plan.iAct > kStarting && m_Plan.iAct < kEnded)
        Brake();
    if (bExecute && m_Plan.iAct < kStarting)
        Start();

    const bool bDone = m_Plan.iAct >= kEnded;
    McShowHandshake(m_pBlock, McBusyRule::kUntilDone,
                    {m_Plan.iAct >= kStarting || bExecute, bDone, m_Plan.iAct > kStarting && !bDone, m_nErr});
    Store();
    return XR_OK;
}

// One tick of one superimposed halt on its axis.
class HaltSuperTick {
public:
    HaltSuperTick(XBlock* pBlock, const McHaltSuperDef& def, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pAxis(pAxis), m_dT(dT)
    {
        m_Plan = LoadPlan(m_pBlock, m_Def.stXsi, m_Def.stIAct);
        m_nErr = XStatLong(m_pBlock, m_Def.stErr);
        m_nT0 = XStatLong(m_pBlock, m_Def.stT0);
    }

    XSHORT Run();

private:
    double Lim(int k) const { return HaltLim(m_pBlock, m_Def.bParams, m_Def.stPd, k); }
    bool Holds() const { return m_pAxis->StRef(Ax::ST_ACT_MOVE2) == m_pBlock; }
    McStopLimits Limits() const { return McStopLimitsOf(m_pAxis, Lim(0), Lim(1), m_dT); }
    // The stop of the second trajectory from its velocity and acceleration; false (nothing
    // changed) when there is no deceleration to brake with.
    bool Plan();
    // The plan k ticks ahead of this block's tick count into the second trajectory's row k.
    void Sample(int k);
    void Fold();
    void Start();
    void Store();

    XBlock* const m_pBlock;
    const McHaltSuperDef& m_Def;
    OM_Axis* const m_pAxis;
    const double m_dT;
    McStopPlan m_Plan;
    XLONG m_nErr = 0, m_nT0 = 0;
};

bool HaltSuperTick::Plan()
{
    const McStopLimits lim = Limits();
    if (!(lim.D > 0.0) || !std::isfinite(lim.D))
        return false;
    McStopPlanFrom(&m_Plan, m_pAxis->St(Ax::ST_V2), m_pAxis->St(Ax::ST_A2), lim, m_pAxis->EpsV());
    m_nT0 = 0;
    return true;
}

void HaltSuperTick::Sample(int k)
{
    const double tau = McTickTime(m_nT0, m_dT) + m_dT * k;
    const McSva x = McStopSampleAt(&m_Plan, tau, m_dT, Limits(), m_pAxis->EpsV());
    const XSHORT base = static_cast<XSHORT>(Ax::ST_S2 + 4 * k);
    m_pAxis->SetSt(base, x.s);
    m_pAxis->SetSt(static_cast<XSHORT>(base + 1), x.v);
    m_pAxis->SetSt(static_cast<XSHORT>(base + 2), x.a);
    m_pAxis->SetSt(static_cast<XSHORT>(base + 3), 0.0);
}

// The offset the second trajectory has covered taken into s0.
void HaltSuperTick::Fold()
{
    m_pAxis->SetSt(Ax::ST_S0, m_pAxis->St(Ax::ST_S0) + m_pAxis->St(Ax::ST_S2));
    m_pAxis->SetSt(Ax::ST_S2, 0.0);
}

void HaltSuperTick::Start()
{
    if (McAxisPeriodDiffers(m_dT, m_pAxis)) {
        m_nErr = XR_MC_PERIOD_CONFLICT;
        m_Plan.iAct = kEnded;
        return;
    }
    m_Plan.iAct = kStarting;
    m_nErr = XR_OK;
    const XLONG state = m_pAxis->State();
    if (state == MC_DISABLED || state == MC_ERRORSTOP) {
        m_nErr = state == MC_DISABLED ? XR_MC_AXIS_STATE : m_pAxis->StL(Ax::ST_ERR);
        m_Plan.iAct = kEnded;
        return;
    }
    if (!m_Def.bParams)
        for (XSHORT k = 0; k < 2; ++k)
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPd + k),
                           XInDouble(m_pBlock, static_cast<XSHORT>(IN_D + k)));
    const double dAppl = m_pAxis->In(Ax::IN_D_APPL), maxJerk = m_pAxis->In(Ax::IN_JERK);
    const double dd = Lim(0) > 0.0 ? Lim(0) : dAppl, jj = Lim(1) > 0.0 ? Lim(1) : maxJerk;
    if (dd > dAppl || (maxJerk > m_pAxis->EpsA() / m_dT && jj > maxJerk)) {
        m_pAxis->SetStL(Ax::ST_ERR, XR_PARAM_CHANGED);
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(IN_D)->xav, dAppl);
        else
            XSetStatDouble(m_pBlock, m_Def.stPd, dAppl);
    }
    if (!Plan()) {
        m_nErr = XR_MC_INVALID_PARAM;  // no deceleration to brake with
        m_Plan.iAct = kEnded;
        return;
    }
    Fold();
    m_pAxis->SetStRef(Ax::ST_ACT_MOVE2, m_pBlock);
    m_pAxis->SetStL(Ax::ST_BUF, m_pAxis->Buf() | MCB_NEW_MOVE_2);
    Sample(1);
    Sample(2);
}

void HaltSuperTick::Store()
{
    StorePlan(m_pBlock, m_Def.stXsi, m_Def.stIAct, m_Plan);
    XSetStatLong(m_pBlock, m_Def.stErr, m_nErr);
    XSetStatLong(m_pBlock, m_Def.stT0, m_nT0);
}

XSHORT HaltSuperTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, IN_EXEC);
    m_nT0 = McTickInc(m_nT0);

    // The hand-back of an ended brake: the offset taken into s0, the second trajectory at rest
    // and free; the command that holds actMove and the axis's state are left as they are.
    if (Holds() && m_nErr > -100 && m_Plan.iAct >= kEnded) {
        Fold();
        for (XSHORT k = 0; k < 3; ++k)
            for (XSHORT i = 0; i < 3; ++i)
                m_pAxis->SetSt(static_cast<XSHORT>(Ax::ST_S2 + 4 * k + i), 0.0);
        m_pAxis->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
        m_pAxis->SetStL(Ax::ST_BUF, m_pAxis->Buf() & ~MCB_SUPERIMPOSED);
    }
    if (!bExecute && m_Plan.iAct >= kEnded)
        m_Plan.iAct = kArmed;
    if (m_Plan.iAct > kStarting && m_Plan.iAct < kEnded) {
        const XLONG buf = m_pAxis->Buf();
        if (buf & MCB_NEW_MOVE_2) {
            if (Holds()) {
                m_pAxis->SetStL(Ax::ST_BUF, buf & ~MCB_NEW_MOVE_2);
            } else {
                m_nErr = XR_MC_ABORTED;
                m_Plan.iAct = kEnded;
            }
        } else if (m_pAxis->State() == MC_DISABLED) {
            m_nErr = XR_MC_AXIS_STATE;
            m_Plan.iAct = kEnded;
        } else if (m_pAxis->State() == MC_ERRORSTOP) {
            m_nErr = m_pAxis->StL(Ax::ST_ERR);
            m_Plan.iAct = kEnded;
        }
    }
    if (Holds() && m_Plan.iAct > kStarting && m_Plan.iAct < kEnded) {
        if ((m_pAxis->Buf() & MCB_OVERRIDE) && m_Plan.iAct < kMcStopEnded && Plan()) {
            Fold();
            Sample(1);
        }
        Sample(2);
    }
    if (bExecute && m_Plan.iAct < kStarting)
        Start();

    const bool bDone = m_Plan.iAct >= kEnded;
    McShowHandshake(m_pBlock, McBusyRule::kUntilDone,
                    {m_Plan.iAct >= kStarting || bExecute, bDone, m_Plan.iAct > kStarting && !bDone, m_nErr});
    Store();
    return XR_OK;
}

}  // namespace

namespace {

// A cold start of a halt or superimposed halt: the plan's start cleared, no result, armed.
template <class Def>
XSHORT StartHalt(XBlock* b, const Def& d, XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    for (XSHORT k = 0; k < 3; ++k)
        XSetStatDouble(b, static_cast<XSHORT>(d.stXsi + k), 0.0);
    XSetStatLong(b, d.stErr, XR_OK);
    XSetStatLong(b, d.stIAct, kArmed);
    return XR_OK;
}

// One tick of a halt or superimposed halt: the axis reference passed on, the outputs of a block
// without an axis, -114 without a period, else the tick of the block's kind.
template <class Tick, class Def>
XSHORT StepHalt(XBlock* b, const Def& d, McLiveMemo* pMemo)
{
    double T = 0.0;
    XSHORT res = XR_OK;
    OM_Axis* ax = McCommandAxis(b, &T, &res, pMemo);
    if (ax == nullptr)
        return res;
    return Tick(b, d, ax, T).Run();
}

}  // namespace

XSHORT McHaltSuperStart(XBlock* b, const McHaltSuperDef& d, XBYTE bWarm) { return StartHalt(b, d, bWarm); }

XSHORT McHaltSuperStep(XBlock* b, const McHaltSuperDef& d, McLiveMemo* pMemo)
{
    return StepHalt<HaltSuperTick>(b, d, pMemo);
}

XSHORT McHaltStart(XBlock* b, const McHaltDef& d, XBYTE bWarm) { return StartHalt(b, d, bWarm); }

XSHORT McHaltStep(XBlock* b, const McHaltDef& d, McLiveMemo* pMemo) { return StepHalt<HaltTick>(b, d, pMemo); }
