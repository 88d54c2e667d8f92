// The cycle of the torque-control blocks (see McTorque.h).
#include "McTorque.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MC_TorqueControl>;
template class XBlockDef<MCP_TorqueControl>;

namespace {

using Ax = OM_Axis;

constexpr XLONG kDirPositive = 1, kDirNegative = 3, kDirCurrent = 4;

// One tick of one torque block on its axis: its statics loaded at the start and stored at the end.
class TorqueTick {
public:
    TorqueTick(XBlock* pBlock, const McTorqueDef& def, McTorqueMem* mem, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pMem(mem), m_pAxis(pAxis), m_dT(dT)
    {
        m_dXmi = XStatDouble(m_pBlock, m_Def.stXmi);
        m_lErr = XStatLong(m_pBlock, m_Def.stErr);
        m_bExec = XStatBool(m_pBlock, m_Def.stExec);
        m_bNn = XStatBool(m_pBlock, m_Def.stNn);
    }

    XSHORT Run();

private:
    // The command's values: Torque, TorqueRamp, Velocity, Acceleration, Deceleration, Jerk (k 0..5),
    // latched (MC_ form) or the parameters as they are now.
    double Val(int k) const
    {
        return m_Def.bParams ? XInDouble(m_pBlock, static_cast<XSHORT>(m_Def.inM + k))
                             : XStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPm + k));
    }
    void SetVal(int k, double v) const
    {
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(static_cast<XSHORT>(m_Def.inM + k))->xav, v);
        else
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPm + k), v);
    }
    XLONG Dir() const { return m_Def.bParams ? XInLong(m_pBlock, m_Def.inDir) : XStatLong(m_pBlock, m_Def.stDir); }
    XLONG Mode() const { return m_Def.bParams ? XInLong(m_pBlock, m_Def.inMode) : XStatLong(m_pBlock, m_Def.stMode); }
    double Vel() const
    {
        const double v = Val(2) * m_pAxis->St(Ax::ST_VMUL);
        const XLONG dir = Dir();
        return dir == kDirNegative || (dir == kDirCurrent && m_pAxis->St(Ax::ST_V) < 0.0) ? -v : v;
    }
    McSlotTarget Target(double vel) const
    {
        const double sf = m_pAxis->In(vel > 0.0 ? Ax::IN_SW_LIM_POS : Ax::IN_SW_LIM_NEG) - m_pAxis->St(Ax::ST_S0);
        return McSlotTarget{sf, vel, 0.0, std::fabs(vel)};
    }
    bool Holds() const { return m_pAxis->StRef(Ax::ST_ACT_MOVE) == m_pBlock; }
    bool Live() const { return m_bExec && (m_lErr > -100 || m_lErr == XR_MC_BUSY); }
    XLONG AxisStateError() const { return McAxisStateError(m_pAxis); }
    void Supervise();
    void Edge();
    XLONG Check() const;
    void Join();
    McTorqueCmd Cmd();
    void Store() const;

    XBlock* const m_pBlock;
    const McTorqueDef& m_Def;
    McTorqueMem* const m_pMem;
    OM_Axis* const m_pAxis;
    const double m_dT;
    double m_dXmi = 0.0;
    XLONG m_lErr = XR_OK;
    bool m_bExec = false, m_bNn = false;
};

void TorqueTick::Store() const
{
    XSetStatDouble(m_pBlock, m_Def.stXmi, m_dXmi);
    XSetStatLong(m_pBlock, m_Def.stErr, m_lErr);
    XSetStatBool(m_pBlock, m_Def.stExec, m_bExec);
    XSetStatBool(m_pBlock, m_Def.stNn, m_bNn);
}

// A live command (waiting or running): its own take-over acknowledged, another's seen as the end
// (-722); an axis that can no longer be commanded ends it with the axis's state, also when the
// axis emptied its queue under a running command.
void TorqueTick::Supervise()
{
    if (m_pAxis->Buf() & MCB_NEW_MOVE) {
        if (McSlotTakenFrom(m_pAxis, m_pBlock))
            m_lErr = XR_MC_ABORTED;
        else
            McSlotClearMarks(m_pAxis);
        return;
    }
    if (m_lErr == XR_MC_BUSY || Holds()) {
        const XLONG e = AxisStateError();
        if (e != XR_OK)
            m_lErr = e;
    } else {
        const XLONG e = AxisStateError();
        m_lErr = e != XR_OK ? e : XR_MC_AXIS_STATE;
    }
}

XLONG TorqueTick::Check() const
{
    if (const XLONG e = AxisStateError(); e != XR_OK)
        return e;
    const double tolV = m_pAxis->EpsV(), tolA = m_pAxis->EpsA(), tolJ = tolA / m_dT;
    const double kma = XInDouble(m_pBlock, m_Def.inKma), aMul = m_pAxis->St(Ax::ST_AMUL);
    const double maxJerk = m_pAxis->In(Ax::IN_JERK), maxTrq = m_pAxis->In(Ax::IN_MAX_TRQ);
    const XLONG mode = Mode(), dir = Dir();
    const bool ok = Val(0) > 0.0 && std::isfinite(Val(0)) && Val(1) > 0.0 && std::isfinite(Val(1)) && kma > 0.0 &&
                    std::isfinite(kma) && Val(2) >= tolV && Val(3) >= tolA && Val(4) >= tolA &&
                    MC_ABORTING <= mode && mode <= MC_BLENDING_NEXT && (dir == kDirPositive || dir == kDirNegative) &&
                    Val(2) * m_pAxis->St(Ax::ST_VMUL) <= m_pAxis->In(Ax::IN_V_APPL) &&
                    Val(3) * aMul <= m_pAxis->In(Ax::IN_A_APPL) && Val(4) * aMul <= m_pAxis->In(Ax::IN_D_APPL) &&
                    std::isfinite(Val(5)) && (!(maxJerk > tolJ) || Val(5) * m_pAxis->St(Ax::ST_JMUL) <= maxJerk) &&
                    (!(maxTrq > 0.0) || Val(0) <= maxTrq);
    return ok ? XR_MC_BUSY : XR_MC_INVALID_PARAM;
}

// The rising edge of Execute: the command is latched and checked; accepted, it waits (-724).
void TorqueTick::Edge()
{
    m_bNn = false;
    m_bExec = true;
    if (McAxisPeriodDiffers(m_dT, m_pAxis)) {
        m_lErr = XR_MC_PERIOD_CONFLICT;
        return;
    }
    if (!m_Def.bParams) {
        for (int k = 0; k < 6; ++k)
            SetVal(k, XInDouble(m_pBlock, static_cast<XSHORT>(m_Def.inM + k)));
        XSetStatLong(m_pBlock, m_Def.stDir, XInLong(m_pBlock, m_Def.inDir));
        XSetStatLong(m_pBlock, m_Def.stMode, XInLong(m_pBlock, m_Def.inMode));
    }
    // Limits about zero take the axis's application limits.
    const double tolA = m_pAxis->EpsA();
    const struct {
        double tol;
        XSHORT axisIn;
    } subst[] = {{tolA, Ax::IN_A_APPL}, {tolA, Ax::IN_D_APPL}, {tolA / m_dT, Ax::IN_JERK}};
    for (int k = 3; k < 6; ++k)
        if (std::fabs(Val(k)) < subst[k - 3].tol)
            SetVal(k, m_pAxis->In(subst[k - 3].axisIn));
    m_lErr = Check();
    if (m_lErr == XR_MC_BUSY) {
        m_pMem->kma = XInDouble(m_pBlock, m_Def.inKma);
        m_pMem->ramp = Val(1);
    }
}

// The waiting command: its entry into the slots by buffer mode, the targets posted once it moved
// up from nnMove, the activation once it holds actMove.
void TorqueTick::Join()
{
    const double vel = Vel();
    McSlotJoin(m_pAxis, m_pBlock, Mode(), Target(vel), m_bNn);
    const McSlot slot = McSlotOf(m_pAxis, m_pBlock);
    if (slot == McSlot::ACT) {
        const double aMul = m_pAxis->St(Ax::ST_AMUL);
        m_pAxis->SetSt(Ax::ST_VM, std::fabs(vel));
        m_pAxis->SetSt(Ax::ST_AM, Val(3) * aMul);
        m_pAxis->SetSt(Ax::ST_DM, Val(4) * aMul);
        m_pAxis->SetSt(Ax::ST_JM, Val(5) * m_pAxis->St(Ax::ST_JMUL));
        m_dXmi = m_pAxis->In(Ax::IN_ACT_TRQ);
        m_pAxis->SetStL(Ax::ST_STATE, MC_DISCRETE);
        m_pAxis->SetStL(Ax::ST_T0, 0);
        m_lErr = XR_OK;
    }
}

// The command for the profile step; a ratio or ramp that is no longer a positive number keeps
// the last valid one.
McTorqueCmd TorqueTick::Cmd()
{
    McTorqueCmd c;
    c.d = Dir() == kDirPositive ? 1 : 3;
    c.M = Val(0);
    const double ramp = Val(1), kma = XInDouble(m_pBlock, m_Def.inKma);
    if (ramp > 0.0 && std::isfinite(ramp))
        m_pMem->ramp = ramp;
    if (kma > 0.0 && std::isfinite(kma))
        m_pMem->kma = kma;
    c.R = m_pMem->ramp;
    c.kma = m_pMem->kma;
    c.V = Val(2);
    c.A = Val(3);
    c.D = Val(4);
    c.J = Val(5);
    return c;
}

XSHORT TorqueTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, mcmove::IN_EXEC);
    if (Live())
        Supervise();
    if (bExecute && !m_bExec)
        Edge();
    if (m_bExec && m_lErr == XR_MC_BUSY)
        Join();
    if (Holds()) {
        if (!m_bExec || m_lErr <= -100) {
            // Not (or no longer) a running command: it never drives the axis.
            McSlotHandOver(m_pAxis, m_dT);
        } else if (m_pAxis->StRef(Ax::ST_NEXT_MOVE) != nullptr) {
            // A command queued behind takes the axis at once; this one has ended.
            McSlotHandOver(m_pAxis, m_dT);
            m_lErr = XR_MC_ABORTED;
        } else {
            const McTorqueCmd c = Cmd();
            McTorqueSampleProfile(c, &m_dXmi, m_pAxis, 1, m_dT);
            McTorqueSampleProfile(c, &m_dXmi, m_pAxis, 2, m_dT);
        }
    }

    const XLONG e = m_lErr;
    McShowHandshake(m_pBlock, McBusyRule::kWaitingOrOk,
                    {m_bExec || bExecute, std::fabs(std::fabs(m_dXmi) - Val(0)) < 1e-6, true, e});
    if (!bExecute && (e <= -100 || !Holds())) {
        m_bExec = false;
        m_bNn = false;
    }
    Store();
    return XR_OK;
}

}  // namespace

XSHORT McTorqueStart(XBlock* b, const McTorqueDef& d, XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(b, d.stXmi, 0.0);
    XSetStatBool(b, d.stExec, false);
    XSetStatBool(b, d.stNn, false);
    XSetStatLong(b, d.stErr, XR_OK);
    return XR_OK;
}

XSHORT McTorqueStepBlock(XBlock* b, const McTorqueDef& d, McTorqueMem* mem, McLiveMemo* pMemo)
{
    double T = 0.0;
    XSHORT res = XR_OK;
    OM_Axis* ax = McCommandAxis(b, &T, &res, pMemo);
    if (ax == nullptr)
        return res;
    return TorqueTick(b, d, mem, ax, T).Run();
}
