// The cycle of the single-axis positioning move blocks (see McMove.h).
#include "McMove.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "axis/McMoveSlots.h"
#include "axis/McProfile.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

template class XBlockDef<MC_MoveAbsolute>;
template class XBlockDef<MCP_MoveAbsolute>;
template class XBlockDef<MC_MoveRelative>;
template class XBlockDef<MCP_MoveRelative>;
template class XBlockDef<MC_MoveAdditive>;
template class XBlockDef<MCP_MoveAdditive>;
template class XBlockDef<MC_MoveContinuousAbsolute>;
template class XBlockDef<MCP_MoveContinuousAbsolute>;
template class XBlockDef<MC_MoveContinuousRelative>;
template class XBlockDef<MCP_MoveContinuousRelative>;
template class XBlockDef<MC_MoveSuperimposed>;
template class XBlockDef<MCP_MoveSuperimposed>;

namespace {

using Ax = OM_Axis;
using namespace mcmove;


// One tick of one move block on its axis: its statics loaded at the start and stored at the
// end, the steps of the cycle in between.
class MoveTick {
public:
    MoveTick(XBlock* pBlock, const McMoveDef& def, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pAxis(pAxis), m_dT(dT)
    {
        Stats().Load(&m_Prof, m_pBlock);
        m_bExec = XStatBool(m_pBlock, m_Def.stExec);
        m_bNn = XStatBool(m_pBlock, m_Def.stNn);
        m_nMode = XStatLong(m_pBlock, m_Def.stMode);
        m_Prof.bSecond = Super() && m_pAxis->StRef(Ax::ST_ACT_MOVE2) == m_pBlock;
        m_Prof.bStrictOverride = Super();
    }

    XSHORT Run();

private:
    McProfileStats Stats() const
    {
        return {.si = m_Def.stSi, .vi = m_Def.stVi, .xvf = m_Def.stXvf, .ps = m_Def.stPs, .err = m_Def.stErr,
                .iAct = m_Def.stIAct, .iLast = m_Def.stILast, .iTick = m_Def.stITick, .dir = m_Def.stDir};
    }
    // The command's limits: latched (MC_ form) or the parameters as they are now (MCP_ form).
    double Lim(int k) const
    {
        return m_Def.bParams ? XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k))
                         : XStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k));
    }
    double V() const { return Lim(0); }
    double A() const { return Lim(1); }
    double D() const { return Lim(2); }
    double J() const { return Lim(3); }
    // The end velocity of a continuous class (0 in the others).
    double EV() const
    {
        if (m_Def.inEndVel < 0)
            return 0.0;
        return m_Def.bParams ? XInDouble(m_pBlock, m_Def.inEndVel) : XStatDouble(m_pBlock, m_Def.stPvf);
    }
    bool EvSet() const { return std::fabs(EV()) > m_pAxis->EpsV(); }
    // EV scaled by the velocity override, its magnitude not above MaxVelocityAppl.
    double EvScaled() const
    {
        const double v = EV() * m_pAxis->St(Ax::ST_VMUL), vAppl = m_pAxis->In(Ax::IN_V_APPL);
        return std::fabs(v) > vAppl ? std::copysign(vAppl, v) : v;
    }
    // V x vMul, not above MaxVelocityAppl.
    double Vmax() const { return std::fmin(V() * m_pAxis->St(Ax::ST_VMUL), m_pAxis->In(Ax::IN_V_APPL)); }

    bool Super() const { return m_Def.rule == McTargetRule::SUPERIMPOSED; }
    void Store();
    void Supervise();
    void Edge();
    void Superimpose();
    void EndSecond();
    bool Accepted(XLONG m) const;
    double EdgeBase(XLONG m) const;
    void Replan();
    void Queue();
    void Activate();
    void Plan(bool bFirst);
    void Sample(int k) { McSampleProfile(&m_Prof, m_pAxis, m_pBlock, k, m_dT); }
    // The target relative to s0 of this command in actMove or in nextMove, and whether it
    // lies ahead in the positive sense of the slot's start (s0, s0 + sf, s0 + sf_n).
    double TargetAct() const;
    double TargetNext() const;
    bool Positive(XSHORT stBase) const;
    void PostNext(double vmax, bool bPositive);

    XBlock* const m_pBlock;
    const McMoveDef& m_Def;
    OM_Axis* const m_pAxis;
    const double m_dT;
    McProfile m_Prof;
    bool m_bExec = false, m_bNn = false;
    XLONG m_nMode = 0;
};

void MoveTick::Store()
{
    Stats().Store(m_Prof, m_pBlock);
    XSetStatBool(m_pBlock, m_Def.stExec, m_bExec);
    XSetStatBool(m_pBlock, m_Def.stNn, m_bNn);
    XSetStatLong(m_pBlock, m_Def.stMode, m_nMode);
}

double MoveTick::TargetAct() const
{
    return m_Def.rule == McTargetRule::ADDITIVE ? m_Prof.ps : m_Prof.ps - m_pAxis->St(Ax::ST_S0);
}
double MoveTick::TargetNext() const
{
    return m_Def.rule == McTargetRule::ADDITIVE ? m_pAxis->St(Ax::ST_SF) + m_Prof.ps
                                                : m_Prof.ps - m_pAxis->St(Ax::ST_S0);
}
bool MoveTick::Positive(XSHORT stBase) const
{
    if (m_Def.rule == McTargetRule::ADDITIVE)
        return m_Prof.ps > 0.0;  // ps still holds Distance
    const double base = stBase < 0 ? m_pAxis->St(Ax::ST_S0) : m_pAxis->St(Ax::ST_S0) + m_pAxis->St(stBase);
    return base < m_Prof.ps;
}

// The target of the command as next command; a continuous class arrives with EV taken in the
// sense of its approach.
void MoveTick::PostNext(double vmax, bool bPositive)
{
    McSlotTarget t{TargetNext(), McCreep(vmax, bPositive), 0.0, vmax};
    if (EvSet())
        t.vf = bPositive ? EvScaled() : -EvScaled();
    McSlotPostNext(m_pAxis, t);
}

// The base the position checks of an additive command add Distance to: the position where
// the command will begin in the slot it enters now (the commanded position when it takes the
// axis at once, the end of the command before it when it queues).
double MoveTick::EdgeBase(XLONG m) const
{
    const double s0 = m_pAxis->St(Ax::ST_S0);
    if (m == MC_ABORTING)
        return m_pAxis->TotalPos();
    if (m_pAxis->StRef(Ax::ST_ACT_MOVE) == nullptr)
        return s0 + m_pAxis->St(Ax::ST_S);
    if (m_pAxis->StRef(Ax::ST_NEXT_MOVE) == nullptr)
        return s0 + m_pAxis->St(Ax::ST_SF);
    return s0 + m_pAxis->St(Ax::ST_SF_N);
}

// The checks of a command at its edge (m: its buffer mode, 0 already taken as 1).
bool MoveTick::Accepted(XLONG m) const
{
    const double tolV = m_pAxis->EpsV(), tolA = m_pAxis->EpsA(), tolJ = tolA / m_dT;
    const double maxJerk = m_pAxis->In(Ax::IN_JERK);
    const double target = m_Def.rule == McTargetRule::ADDITIVE ? EdgeBase(m) + m_Prof.ps : m_Prof.ps;
    return V() >= tolV && A() >= tolA && D() >= tolA && 1 <= m_Prof.dir && m_Prof.dir <= 4 && 1 <= m &&
           m <= 6 && V() * m_pAxis->St(Ax::ST_VMUL) <= m_pAxis->In(Ax::IN_V_APPL) &&
           A() * m_pAxis->St(Ax::ST_AMUL) <= m_pAxis->In(Ax::IN_A_APPL) &&
           D() * m_pAxis->St(Ax::ST_AMUL) <= m_pAxis->In(Ax::IN_D_APPL) && std::isfinite(m_Prof.ps) &&
           McTargetAllowed(m_pAxis, target) &&
           std::fabs(EV()) * m_pAxis->St(Ax::ST_VMUL) <= m_pAxis->In(Ax::IN_V_APPL) && std::isfinite(J()) &&
           (!(maxJerk > tolJ) || J() <= maxJerk) && (!Super() || m_pAxis->St(Ax::ST_AMUL) > 0.0);
}

// The rising edge of Execute: the command is latched and checked.
void MoveTick::Edge()
{
    m_Prof.iAct = m_Prof.iLast = 0;
    m_bExec = true;
    m_bNn = false;
    if (McAxisPeriodDiffers(m_dT, m_pAxis)) {
        m_Prof.errCode = XR_MC_PERIOD_CONFLICT;
        return;
    }
    m_Prof.errCode = XR_OK;
    const double target = XInDouble(m_pBlock, IN_TARGET);
    switch (m_Def.rule) {
    case McTargetRule::ABSOLUTE: m_Prof.ps = target; break;
    case McTargetRule::RELATIVE: m_Prof.ps = (target + m_pAxis->St(Ax::ST_S0)) + m_pAxis->St(Ax::ST_S); break;
    case McTargetRule::ADDITIVE: m_Prof.ps = target; break;
    case McTargetRule::SUPERIMPOSED: m_Prof.ps = target + m_pAxis->TotalPos(); break;
    }
    if (!m_Def.bParams) {
        if (m_Def.stPvf >= 0)
            XSetStatDouble(m_pBlock, m_Def.stPvf, XInDouble(m_pBlock, m_Def.inEndVel));
        for (XSHORT k = 0; k < 4; ++k)
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k),
                           XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k)));
    }
    m_nMode = Super() ? MC_ABORTING : XInLong(m_pBlock, IN_MODE);
    if (m_Def.rule == McTargetRule::ABSOLUTE)
        m_Prof.dir = m_Def.inDir >= 0 ? XInLong(m_pBlock, m_Def.inDir) : 0;
    else
        m_Prof.dir = target > 0.0 ? 1 : 3;

    // Limits about zero take the axis's application limits, in the latched static (MC_ form)
    // or in the parameter itself (MCP_ form).
    const double tolV = m_pAxis->EpsV(), tolA = m_pAxis->EpsA(), tolJ = tolA / m_dT;
    const struct {
        double tol;
        XSHORT axisIn;
    } subst[] = {{tolV, Ax::IN_V_APPL}, {tolA, Ax::IN_A_APPL}, {tolA, Ax::IN_D_APPL}, {tolJ, Ax::IN_JERK}};
    for (int k = 0; k < 4; ++k) {
        if (!(std::fabs(Lim(k)) < subst[k].tol))
            continue;
        const double v = m_pAxis->In(subst[k].axisIn);
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(static_cast<XSHORT>(IN_V + k))->xav, v);
        else
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k), v);
    }
    if (m_Prof.dir == 0)
        m_Prof.dir = 2;

    const XLONG state = m_pAxis->State();
    const XLONG m = m_nMode == 0 ? MC_ABORTING : m_nMode;
    if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING ||
        (state == MC_GROUP_MOVING && m == MC_ABORTING && !Super())) {
        // An aborting command would take the axis from the group that drives it.
        m_Prof.errCode = XR_MC_AXIS_STATE;
        return;
    }
    if (state == MC_ERRORSTOP) {
        m_Prof.errCode = m_pAxis->StL(Ax::ST_ERR);
        return;
    }
    m_nMode = m;
    if (Accepted(m)) {
        m_Prof.iAct = -1;
        m_Prof.errCode = XR_OK;
    } else {
        m_Prof.errCode = XR_MC_INVALID_PARAM;
    }
}

void MoveTick::Plan(bool bFirst)
{
    m_Prof.V = V();
    m_Prof.A = A();
    m_Prof.D = D();
    m_Prof.J = J();
    m_Prof.bAddStart = bFirst && m_Def.rule == McTargetRule::ADDITIVE;
    McPlanProfile(&m_Prof, m_pAxis, m_dT);
}

// A running command planned anew from the axis's present state (a new end velocity, or new
// override factors).
void MoveTick::Replan()
{
    const double tolV = m_pAxis->EpsV(), vmax = Vmax();
    m_pAxis->SetSt(Ax::ST_S0, m_pAxis->St(Ax::ST_S0) + m_pAxis->St(Ax::ST_S));
    m_pAxis->SetSt(Ax::ST_S, 0.0);
    const double vf = m_pAxis->St(Ax::ST_VF), vm = m_pAxis->St(Ax::ST_VM);
    if (std::fabs(std::fabs(vf) - vm) < tolV && vm > tolV)
        m_pAxis->SetSt(Ax::ST_VF, vf > 0.0 ? vmax : -vmax);  // it followed the old maximum
    else if (EvSet() && m_pAxis->StRef(Ax::ST_NEXT_MOVE) == nullptr)
        m_pAxis->SetSt(Ax::ST_VF, vf > 0.0 ? std::fabs(EvScaled()) : -std::fabs(EvScaled()));
    m_pAxis->SetSt(Ax::ST_VM, vmax);
    m_pAxis->SetSt(Ax::ST_AM, A() * m_pAxis->St(Ax::ST_AMUL));
    m_pAxis->SetSt(Ax::ST_DM, D() * m_pAxis->St(Ax::ST_AMUL));
    m_pAxis->SetSt(Ax::ST_JM, J() * m_pAxis->St(Ax::ST_JMUL));
    Plan(false);
    Sample(1);
    Sample(2);
}

void MoveTick::Activate()
{
    m_pAxis->SetSt(Ax::ST_VM, Vmax());
    m_pAxis->SetSt(Ax::ST_AM, A() * m_pAxis->St(Ax::ST_AMUL));
    m_pAxis->SetSt(Ax::ST_DM, D() * m_pAxis->St(Ax::ST_AMUL));
    m_pAxis->SetSt(Ax::ST_JM, J() * m_pAxis->St(Ax::ST_JMUL));
    Plan(true);
    m_pAxis->SetStL(Ax::ST_STATE, MC_DISCRETE);
    m_pAxis->SetStL(Ax::ST_T0, 0);
    Sample(1);
    Sample(2);
}

// The accepted command waits for the axis: its entry into the slots, the rescaling of
// blended end velocities on an override change, the promotion from nnMove, the activation.
void MoveTick::Queue()
{
    const double vmax = Vmax();
    auto postAct = [&] {
        McSlotTarget t{TargetAct(), McCreep(vmax, Positive(-1)), 0.0, vmax};
        if (EvSet())
            t.vf = EvScaled();
        McSlotPostAct(m_pAxis, t);
    };
    if (m_nMode != MC_ABORTING) {
        const McEntry e = McSlotEnter(m_pAxis, m_pBlock);
        if (e == McEntry::ACT) {
            postAct();
        } else if (e == McEntry::NEXT || e == McEntry::NN) {
            const bool bPos = Positive(e == McEntry::NEXT ? Ax::ST_SF : Ax::ST_SF_N);
            if (e == McEntry::NEXT)
                PostNext(vmax, bPos);
            else
                m_bNn = true;
            McSlotBlend(m_pAxis, e, bPos ? vmax : -vmax, vmax, m_nMode);
            m_Prof.vi = vmax;
        }
    } else {
        McSlotTakeOver(m_pAxis, m_pBlock, MCB_NEW_MOVE_ALL);
        postAct();
    }
    const McSlot slot = McSlotOf(m_pAxis, m_pBlock);
    if (m_pAxis->Buf() & MCB_OVERRIDE)
        McSlotRescale(m_pAxis, slot, m_Prof.vi, vmax);
    if (slot == McSlot::NEXT && m_bNn) {
        PostNext(vmax, Positive(Ax::ST_SF));
        m_bNn = false;
    }
    if (slot == McSlot::ACT)
        Activate();
}

// A command that waits or runs: its own take-over acknowledged, another's seen as the end
// (-722 while the plan runs), an axis that can no longer be commanded ends it. A superimposed
// command also ends when another takes the second trajectory (0x200 alone).
void MoveTick::Supervise()
{
    auto lose = [&] {
        if (m_Prof.iAct < m_Prof.iLast)
            m_Prof.errCode = XR_MC_ABORTED;
        m_Prof.iAct = m_Prof.iLast = 0;
    };
    const XLONG buf = m_pAxis->Buf();
    if (buf & MCB_NEW_MOVE) {
        if (McSlotTakenFrom(m_pAxis, m_pBlock))
            lose();
        else
            McSlotClearMarks(m_pAxis);
    } else if (Super() && (buf & MCB_NEW_MOVE_2)) {
        if (m_pAxis->StRef(Ax::ST_ACT_MOVE2) == m_pBlock)
            m_pAxis->SetStL(Ax::ST_BUF, buf & ~MCB_NEW_MOVE_2);
        else if (m_pAxis->StRef(Ax::ST_ACT_MOVE) != m_pBlock)
            lose();
    } else if (m_Prof.iAct < m_Prof.iLast) {
        const XLONG state = m_pAxis->State();
        if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING) {
            m_Prof.errCode = XR_MC_AXIS_STATE;
            m_Prof.iAct = m_Prof.iLast = 0;
        } else if (state == MC_ERRORSTOP) {
            m_Prof.errCode = m_pAxis->StL(Ax::ST_ERR);
            m_Prof.iAct = m_Prof.iLast = 0;
        }
    }
}

// The accepted superimposed command: the main command of an axis that no command drives (as a
// relative move), else the second trajectory's, unless a phasing command uses it.
void MoveTick::Superimpose()
{
    if (m_pAxis->StRef(Ax::ST_ACT_MOVE) == nullptr && m_pAxis->StRef(Ax::ST_ACT_MOVE2) == nullptr) {
        const double vmax = Vmax();
        McSlotTakeOver(m_pAxis, m_pBlock, MCB_NEW_MOVE_ALL);
        McSlotPostAct(m_pAxis, McSlotTarget{TargetAct(), McCreep(vmax, Positive(-1)), 0.0, vmax});
        Activate();
        return;
    }
    if (m_pAxis->Buf() & MCB_PHASING) {
        m_Prof.errCode = XR_MC_AXIS_STATE;
        m_Prof.iAct = m_Prof.iLast = 0;
        return;
    }
    m_pAxis->SetStRef(Ax::ST_ACT_MOVE2, m_pBlock);
    m_pAxis->SetStL(Ax::ST_BUF, m_pAxis->Buf() | MCB_SUPERIMPOSED | MCB_NEW_MOVE_2);
    m_Prof.bSecond = true;
    Plan(false);
    Sample(1);
    Sample(2);
}

// The superimposed command has ended: its offset taken into s0, the second trajectory at rest
// and free. The state stays the main command's; an axis that no command drives stands still.
void MoveTick::EndSecond()
{
    m_pAxis->SetSt(Ax::ST_S0, m_pAxis->St(Ax::ST_S0) + m_pAxis->St(Ax::ST_S2));
    for (XSHORT k = 0; k < 3; ++k)
        for (XSHORT i = 0; i < 3; ++i)
            m_pAxis->SetSt(static_cast<XSHORT>(Ax::ST_S2 + 4 * k + i), 0.0);
    m_pAxis->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
    m_pAxis->SetStL(Ax::ST_BUF, m_pAxis->Buf() & ~MCB_SUPERIMPOSED);
    if (m_pAxis->StRef(Ax::ST_ACT_MOVE) == nullptr)
        m_pAxis->SetStL(Ax::ST_STATE, MC_STANDSTILL);
}

XSHORT MoveTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, IN_EXEC);

    if (m_bExec)
        Supervise();

    if (bExecute && !m_bExec)
        Edge();

    if (m_bExec && m_Prof.iAct >= 0 && m_Prof.iAct < m_Prof.iLast) {
        // Running. Only the command that holds the axis plans or writes it.
        const bool bAct = m_pAxis->StRef(Ax::ST_ACT_MOVE) == m_pBlock;
        const bool bNewEnd = std::fabs(m_Prof.xvf - m_pAxis->St(Ax::ST_VF)) > m_pAxis->EpsV();
        if (bAct && (bNewEnd || (m_pAxis->Buf() & MCB_OVERRIDE))) {
            Replan();
        } else if (m_Prof.bSecond && (m_pAxis->Buf() & MCB_OVERRIDE)) {
            // The second trajectory re-planned from its state; limits that cannot be planned
            // with leave the running plan on.
            const McProfile before = m_Prof;
            Plan(false);
            if (m_Prof.errCode <= -100)
                m_Prof = before;
            Sample(1);
            Sample(2);
        } else {
            Sample(2);
        }
    } else if (m_bExec && m_Prof.iAct < 0) {
        if (Super())
            Superimpose();
        else
            Queue();
    }

    const bool bDone = m_bExec && m_Prof.iAct >= m_Prof.iLast && m_Prof.iLast >= 0 &&
                       m_Prof.iLast < m_Prof.nSeq && McTickTime(m_Prof.iTick, m_dT) > m_Prof.tSeq[m_Prof.iLast];
    m_Prof.iTick = McTickInc(m_Prof.iTick);

    if (m_bExec && m_pAxis->StRef(Ax::ST_ACT_MOVE) == m_pBlock && (bDone || m_Prof.errCode <= -100))
        McSlotHandOver(m_pAxis, m_dT);
    if (m_bExec && bDone && m_Prof.bSecond && m_pAxis->StRef(Ax::ST_ACT_MOVE2) == m_pBlock)
        EndSecond();

    const bool bOk = m_Prof.errCode > -100;
    McShowHandshake(m_pBlock, McBusyRule::kUntilDone,
                    {m_bExec || bExecute, bDone, m_Prof.iAct >= 0 && !bDone, m_Prof.errCode});

    if (!bExecute && (bDone || !bOk)) {
        m_bExec = false;
        m_bNn = false;
    }
    Store();
    return XR_OK;
}

}  // namespace

XSHORT McMoveStart(XBlock* b, const McMoveDef& d, XBYTE bWarm)
{
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    if (bWarm)
        return XR_OK;
    McSeqClear(b);
    for (XSHORT i : {d.stSi, d.stVi, d.stXvf})
        XSetStatDouble(b, i, 0.0);
    XSetStatBool(b, d.stExec, false);
    XSetStatBool(b, d.stNn, false);
    XSetStatLong(b, d.stErr, XR_OK);
    XSetStatLong(b, d.stIAct, -1);
    XSetStatLong(b, d.stILast, 0);
    XSetStatLong(b, d.stITick, 0);
    return XR_OK;
}

XSHORT McMoveStep(XBlock* b, const McMoveDef& d, McLiveMemo* pMemo)
{
    double T = 0.0;
    XSHORT res = XR_OK;
    OM_Axis* ax = McCommandAxis(b, &T, &res, pMemo);
    if (ax == nullptr)
        return res;
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    return MoveTick(b, d, ax, T).Run();
}
