// The cycle of the velocity move blocks (see McVelocity.h).
#include "McVelocity.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "axis/McProfile.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MC_MoveVelocity>;
template class XBlockDef<MCP_MoveVelocity>;

namespace {

using Ax = OM_Axis;
using namespace mcvel;

// One tick of one velocity block on its axis: its statics loaded at the start and stored at
// the end, the steps of the cycle in between.
class VelocityTick {
public:
    VelocityTick(XBlock* pBlock, const McVelocityDef& def, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pAxis(pAxis), m_dT(dT)
    {
        Stats().Load(&m_Prof, m_pBlock);
        // The plan's clock is the axis's: t0 counts the ticks since the active plan started.
        m_Prof.iTick = m_pAxis->StL(Ax::ST_T0);
        m_bExec = XStatBool(m_pBlock, m_Def.stExec);
        m_bNn = XStatBool(m_pBlock, m_Def.stNn);
    }

    XSHORT Run();

private:
    McProfileStats Stats() const
    {
        return {.si = m_Def.stXsi, .vi = m_Def.stXvi, .err = m_Def.stErr, .iAct = m_Def.stIAct,
                .iLast = m_Def.stILast};
    }
    // The command's settings: latched (MC_ form) or the parameters as they are now.
    double Lim(int k) const
    {
        return m_Def.bParams ? XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k))
                             : XStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k));
    }
    XLONG Setting(XSHORT in, XSHORT st) const { return m_Def.bParams ? XInLong(m_pBlock, in) : XStatLong(m_pBlock, st); }
    XLONG Dir() const { return Setting(IN_DIR, m_Def.stDir); }
    XLONG Mode() const { return Setting(IN_MODE, m_Def.stMode); }
    // The signed commanded velocity: V x vMul, not above MaxVelocityAppl, in the sense of
    // Direction (Current: the sense of the axis's commanded velocity, positive at rest).
    double Vel() const
    {
        const double v = std::fmin(Lim(0) * m_pAxis->St(Ax::ST_VMUL), m_pAxis->In(Ax::IN_V_APPL));
        const XLONG dir = Dir();
        return dir == kDirNegative || (dir == kDirCurrent && m_pAxis->St(Ax::ST_V) < 0.0) ? -v : v;
    }
    // The distance from s0 to the software limit in the sense of vel.
    double LimitDistance(double vel) const
    {
        return m_pAxis->In(vel > 0.0 ? Ax::IN_SW_LIM_POS : Ax::IN_SW_LIM_NEG) - m_pAxis->St(Ax::ST_S0);
    }
    McSlotTarget Target(double vel) const { return McSlotTarget{LimitDistance(vel), vel, 0.0, std::fabs(vel)}; }
    bool Holds() const { return m_pAxis->StRef(Ax::ST_ACT_MOVE) == m_pBlock; }
    void Fail(XLONG err)
    {
        m_Prof.errCode = err;
        m_Prof.iAct = m_Prof.iLast = 0;
    }
    void Supervise();
    void Edge();
    bool Accepted() const;
    void PostLimits();
    void Plan();
    void Sample(int k) { McSampleProfile(&m_Prof, m_pAxis, m_pBlock, k, m_dT); }
    void Track();
    void Join();
    void Store();

    XBlock* const m_pBlock;
    const McVelocityDef& m_Def;
    OM_Axis* const m_pAxis;
    const double m_dT;
    McProfile m_Prof;
    bool m_bExec = false, m_bNn = false;
};

void VelocityTick::Store()
{
    Stats().Store(m_Prof, m_pBlock);
    XSetStatBool(m_pBlock, m_Def.stExec, m_bExec);
    XSetStatBool(m_pBlock, m_Def.stNn, m_bNn);
}

// A live command (waiting or running): its own take-over acknowledged, another's seen as the
// end (-722), an axis that can no longer be commanded ends it with the axis's state.
void VelocityTick::Supervise()
{
    if (m_pAxis->Buf() & MCB_NEW_MOVE) {
        if (McSlotTakenFrom(m_pAxis, m_pBlock))
            Fail(XR_MC_ABORTED);
        else
            McSlotClearMarks(m_pAxis);
        return;
    }
    const XLONG state = m_pAxis->State();
    if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING)
        Fail(XR_MC_AXIS_STATE);
    else if (state == MC_ERRORSTOP)
        Fail(m_pAxis->StL(Ax::ST_ERR));
}

bool VelocityTick::Accepted() const
{
    const double tolV = m_pAxis->EpsV(), tolA = m_pAxis->EpsA(), tolJ = tolA / m_dT;
    const double maxJerk = m_pAxis->In(Ax::IN_JERK), aMul = m_pAxis->St(Ax::ST_AMUL);
    const XLONG mode = Mode(), dir = Dir();
    return Lim(0) >= tolV && Lim(1) >= tolA && Lim(2) >= tolA && MC_ABORTING <= mode &&
           mode <= MC_BLENDING_NEXT && (dir == kDirPositive || dir == kDirNegative || dir == kDirCurrent) &&
           Lim(0) * m_pAxis->St(Ax::ST_VMUL) <= m_pAxis->In(Ax::IN_V_APPL) &&
           Lim(1) * aMul <= m_pAxis->In(Ax::IN_A_APPL) && Lim(2) * aMul <= m_pAxis->In(Ax::IN_D_APPL) &&
           std::isfinite(Lim(3)) && (!(maxJerk > tolJ) || Lim(3) * m_pAxis->St(Ax::ST_JMUL) <= maxJerk);
}

// The rising edge of Execute: the command is latched and checked.
void VelocityTick::Edge()
{
    m_bNn = false;
    m_Prof.iAct = m_Prof.iLast = 0;
    m_bExec = true;
    if (McAxisPeriodDiffers(m_dT, m_pAxis)) {
        m_Prof.errCode = XR_MC_PERIOD_CONFLICT;
        return;
    }
    m_Prof.errCode = XR_OK;
    if (!m_Def.bParams) {
        for (XSHORT k = 0; k < 4; ++k)
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k),
                           XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k)));
        XSetStatLong(m_pBlock, m_Def.stDir, XInLong(m_pBlock, IN_DIR));
        XSetStatLong(m_pBlock, m_Def.stMode, XInLong(m_pBlock, IN_MODE));
    }
    // Limits about zero take the axis's application limits, in the latched static (MC_ form)
    // or in the parameter itself (MCP_ form); Direction 0 is Current.
    const double tolA = m_pAxis->EpsA(), tolJ = tolA / m_dT;
    const struct {
        double tol;
        XSHORT axisIn;
    } subst[] = {{tolA, Ax::IN_A_APPL}, {tolA, Ax::IN_D_APPL}, {tolJ, Ax::IN_JERK}};
    for (int k = 1; k < 4; ++k) {
        if (!(std::fabs(Lim(k)) < subst[k - 1].tol))
            continue;
        const double v = m_pAxis->In(subst[k - 1].axisIn);
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(static_cast<XSHORT>(IN_V + k))->xav, v);
        else
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k), v);
    }
    if (Dir() == 0) {
        if (m_Def.bParams)
            XSetPinLong(&m_pBlock->GetInAddr(IN_DIR)->xav, kDirCurrent);
        else
            XSetStatLong(m_pBlock, m_Def.stDir, kDirCurrent);
    }
    const XLONG state = m_pAxis->State();
    if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING)
        m_Prof.errCode = XR_MC_AXIS_STATE;
    else if (state == MC_ERRORSTOP)
        m_Prof.errCode = m_pAxis->StL(Ax::ST_ERR);
    else if (Accepted())
        m_Prof.iAct = -1;
    else
        m_Prof.errCode = XR_MC_INVALID_PARAM;
}

// The limits of the command as the axis shows them (vm, am, dm, jm).
void VelocityTick::PostLimits()
{
    const double aMul = m_pAxis->St(Ax::ST_AMUL);
    m_pAxis->SetSt(Ax::ST_VM, std::fabs(Vel()));
    m_pAxis->SetSt(Ax::ST_AM, Lim(1) * aMul);
    m_pAxis->SetSt(Ax::ST_DM, Lim(2) * aMul);
    m_pAxis->SetSt(Ax::ST_JM, Lim(3) * m_pAxis->St(Ax::ST_JMUL));
}

void VelocityTick::Plan()
{
    m_Prof.V = Lim(0);
    m_Prof.A = Lim(1);
    m_Prof.D = Lim(2);
    m_Prof.J = Lim(3);
    McPlanVelocity(&m_Prof, m_pAxis, m_dT);
}

// The command that holds the axis: re-planned from the commanded state on new override
// factors, sampled two ticks ahead, at velocity once the change is over.
void VelocityTick::Track()
{
    if (m_pAxis->Buf() & MCB_OVERRIDE) {
        m_pAxis->SetSt(Ax::ST_VF, Vel());
        PostLimits();
        Plan();
        Sample(1);
    }
    Sample(2);
    if (m_Prof.errCode > -100 && m_Prof.iAct == m_Prof.iLast &&
        McTickTime(m_Prof.iTick, m_dT) > m_Prof.tSeq[m_Prof.iLast])
        ++m_Prof.iAct;
}

// The accepted command joins the axis: its entry into the slots by buffer mode, the rescaling
// of the end velocity it gave the command ahead on an override change, the promotion from
// nnMove, the activation once it holds actMove.
void VelocityTick::Join()
{
    const double vel = Vel();
    const McEntry e = McSlotJoin(m_pAxis, m_pBlock, Mode(), Target(vel), m_bNn);
    if (e == McEntry::NEXT || e == McEntry::NN)
        m_Prof.vi = vel;
    const McSlot slot = McSlotOf(m_pAxis, m_pBlock);
    if ((m_pAxis->Buf() & MCB_OVERRIDE) && (slot == McSlot::NEXT || slot == McSlot::NN)) {
        McSlotRescale(m_pAxis, slot, std::fabs(m_Prof.vi), std::fabs(vel));
        m_Prof.vi = vel;
    }
    if (slot == McSlot::ACT) {
        // The command runs at its own velocity: an end velocity that a command queued behind it
        // blended into its slot is never reached, since a velocity command does not end.
        m_pAxis->SetSt(Ax::ST_VF, vel);
        PostLimits();
        Plan();
        m_pAxis->SetStL(Ax::ST_STATE, MC_CONTINUOUS);
        Sample(1);
        Sample(2);
    }
}

XSHORT VelocityTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, IN_EXEC);
    const bool bLive = m_bExec && m_Prof.errCode > -100;

    if (bLive)
        Supervise();
    if (bExecute && !m_bExec)
        Edge();
    if (m_bExec && m_Prof.errCode > -100) {
        if (m_Prof.iAct >= 0 && Holds())
            Track();
        else if (m_Prof.iAct < 0)
            Join();
    }

    // A failed command hands the axis on; so does a block that finds itself in actMove after
    // its command ended while it waited (it never drives the axis from an old plan).
    if (Holds() && (!m_bExec || m_Prof.errCode <= -100))
        McSlotHandOver(m_pAxis, m_dT);

    const bool bOk = m_Prof.errCode > -100;
    const bool bShow = m_bExec || bExecute, bInVel = m_Prof.iAct > m_Prof.iLast;
    if (bShow && bInVel)
        m_Prof.iAct = m_Prof.iLast + 2;
    McShowHandshake(m_pBlock, McBusyRule::kWhileOk, {bShow, bInVel, m_Prof.iAct >= 0, m_Prof.errCode});
    if (!bExecute && !bOk) {
        m_bExec = false;
        m_bNn = false;
    }
    Store();
    return XR_OK;
}

}  // namespace

XSHORT McVelocityStart(XBlock* b, const McVelocityDef& d, XBYTE bWarm)
{
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    if (bWarm)
        return XR_OK;
    McSeqClear(b);
    XSetStatDouble(b, d.stXsi, 0.0);
    XSetStatDouble(b, d.stXvi, 0.0);
    XSetStatBool(b, d.stExec, false);
    XSetStatBool(b, d.stNn, false);
    XSetStatLong(b, d.stErr, XR_OK);
    return XR_OK;
}

XSHORT McVelocityStep(XBlock* b, const McVelocityDef& d, McLiveMemo* pMemo)
{
    double T = 0.0;
    XSHORT res = XR_OK;
    OM_Axis* ax = McCommandAxis(b, &T, &res, pMemo);
    if (ax == nullptr)
        return res;
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    return VelocityTick(b, d, ax, T).Run();
}
