// The cycle of the phasing blocks (see McPhasing.h).
#include "McPhasing.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "axis/McPhaseShift.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MCP_PhasingAbsolute>;
template class XBlockDef<MC_PhasingAbsolute>;
template class XBlockDef<MCP_PhasingRelative>;
template class XBlockDef<MC_PhasingRelative>;

namespace {

using Ax = OM_Axis;
using namespace mcphase;

// One tick of one phasing block on its slave: the statics loaded at the start and stored at
// the end, the steps of the cycle in between.
class PhaseTick {
public:
    PhaseTick(XBlock* pBlock, const McPhasingDef& def, OM_Axis* pSlave, double T)
        : m_pBlock(pBlock), m_Def(def), m_pAx(pSlave), m_dT(T)
    {
        m_Prof.si = XStatDouble(pBlock, def.stXs);
        m_Prof.vi = XStatDouble(pBlock, def.stXvi);
        m_Prof.ps = XStatDouble(pBlock, def.stPs);
        m_Prof.errCode = XStatLong(pBlock, def.stErr);
        m_Prof.iAct = XStatLong(pBlock, def.stIAct);
        m_Prof.iLast = XStatLong(pBlock, def.stILast);
        m_Prof.iTick = XStatLong(pBlock, def.stITick);
        m_Prof.bSecond = true;
        m_Prof.bStrictOverride = true;
        McSeqBind(&m_Prof, pBlock);
        m_bExec = XStatBool(pBlock, def.stExec);
    }

    void Run();

private:
    // The limits: latched (MC_ form) or the parameters as they are now (MCP_ form).
    double Lim(int k) const
    {
        return m_Def.bParams ? XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k))
                             : XStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k));
    }
    void SetLim(int k, double v) const
    {
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(static_cast<XSHORT>(IN_V + k))->xav, v);
        else
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k), v);
    }
    XLONG Mode() const { return m_Def.bParams ? XInLong(m_pBlock, IN_MODE) : XStatLong(m_pBlock, m_Def.stMode); }
    bool Holds() const { return m_pAx->StRef(Ax::ST_ACT_MOVE2) == m_pBlock; }
    void Drop(XLONG err)
    {
        m_Prof.errCode = err;
        m_Prof.iAct = m_Prof.iLast = 0;
    }
    void Supervise();
    void Edge();
    bool Valid() const;
    void Plan()
    {
        m_Prof.V = Lim(0);
        m_Prof.A = Lim(1);
        m_Prof.D = Lim(2);
        m_Prof.J = Lim(3);
        McPlanPhase(&m_Prof, m_pAx, m_dT);
    }
    void Sample(int k) { McSampleProfile(&m_Prof, m_pAx, m_pBlock, k, m_dT); }
    void Store() const;

    XBlock* const m_pBlock;
    const McPhasingDef& m_Def;
    OM_Axis* const m_pAx;
    const double m_dT;
    McProfile m_Prof;
    bool m_bExec = false;
};

// While a command is taken: another holder's take-over, the slave's state.
void PhaseTick::Supervise()
{
    const XLONG buf = m_pAx->Buf();
    const bool bRunning = m_Prof.iAct < m_Prof.iLast;
    if (buf & MCB_NEW_MOVE) {
        if (bRunning)
            m_Prof.errCode = XR_MC_ABORTED;
        m_Prof.iAct = m_Prof.iLast = 0;
    } else if (buf & MCB_NEW_MOVE_3) {
        if (Holds()) {
            m_pAx->SetStL(Ax::ST_BUF, buf & ~MCB_NEW_MOVE_3);
        } else {
            if (bRunning)
                m_Prof.errCode = XR_MC_ABORTED;
            m_Prof.iAct = m_Prof.iLast = 0;
        }
    } else if (bRunning) {
        const XLONG st = m_pAx->State();
        if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING)
            Drop(XR_MC_AXIS_STATE);
        else if (st == MC_ERRORSTOP)
            Drop(m_pAx->StL(Ax::ST_ERR));
    }
}

// The parameter check of an accepted edge (every comparison false with a NaN).
bool PhaseTick::Valid() const
{
    const double V = Lim(0), A = Lim(1), D = Lim(2), J = Lim(3);
    const double epsA = m_pAx->EpsA(), tolJ = epsA / m_dT, maxJerk = m_pAx->In(Ax::IN_JERK);
    const XLONG mode = Mode();
    return std::isfinite(m_Prof.ps) && V >= m_pAx->EpsV() && A >= epsA && D >= epsA && J >= -tolJ &&
           (mode == MC_ABORTING || mode == MC_BUFFERED) &&
           V * m_pAx->St(Ax::ST_VMUL) <= m_pAx->In(Ax::IN_V_APPL) &&
           A * m_pAx->St(Ax::ST_AMUL) <= m_pAx->In(Ax::IN_A_APPL) &&
           D * m_pAx->St(Ax::ST_AMUL) <= m_pAx->In(Ax::IN_D_APPL) && !(maxJerk > tolJ && !(J <= maxJerk));
}

// A rising edge of Execute: the target, the latched limits and their defaults, the checks.
void PhaseTick::Edge()
{
    m_Prof.iAct = m_Prof.iLast = m_Prof.iTick = 0;
    m_bExec = true;
    if (std::fabs(m_dT - m_pAx->St(Ax::ST_SAMPLE)) > m_dT / 100.0) {
        m_Prof.errCode = XR_MC_PERIOD_CONFLICT;
        return;
    }
    m_Prof.errCode = XR_OK;
    m_Prof.ps = XInDouble(m_pBlock, IN_SHIFT) + (m_Def.bRelative ? m_pAx->St(Ax::ST_S2) : 0.0);
    if (!m_Def.bParams) {
        for (int k = 0; k < 4; ++k)
            SetLim(k, XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k)));
        XSetStatLong(m_pBlock, m_Def.stMode, XInLong(m_pBlock, IN_MODE));
    }
    // A limit of about 0 takes the slave's.
    const double epsA = m_pAx->EpsA();
    const struct {
        double tol;
        XSHORT in;
    } defaults[] = {{m_pAx->EpsV(), Ax::IN_V_APPL},
                    {epsA, Ax::IN_A_APPL},
                    {epsA, Ax::IN_D_APPL},
                    {epsA / m_dT, Ax::IN_JERK}};
    for (int k = 0; k < 4; ++k)
        if (std::fabs(Lim(k)) < defaults[k].tol)
            SetLim(k, m_pAx->In(defaults[k].in));
    const XLONG st = m_pAx->State();
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING) {
        m_Prof.errCode = XR_MC_AXIS_STATE;
        return;
    }
    if (st == MC_ERRORSTOP) {
        m_Prof.errCode = m_pAx->StL(Ax::ST_ERR);
        return;
    }
    if (!Valid()) {
        m_Prof.errCode = XR_MC_INVALID_PARAM;
        return;
    }
    m_Prof.iAct = -1;  // waits for the slot
}

void PhaseTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, IN_EXEC);
    if (m_bExec)
        Supervise();
    if (bExecute && !m_bExec)
        Edge();

    // Running: an override change plans again from the offset's present state; the second
    // trajectory is all it touches.
    if (m_bExec && m_Prof.iAct >= 0 && m_Prof.iAct < m_Prof.iLast) {
        if (m_pAx->Buf() & MCB_OVERRIDE) {
            Plan();
            Sample(1);
        }
        Sample(2);
    }
    // Waiting for the second trajectory.
    if (m_bExec && m_Prof.iAct < 0) {
        const XLONG buf = m_pAx->Buf();
        if (Mode() == MC_ABORTING) {
            if ((buf & MCB_SUPERIMPOSED) == 0) {
                m_pAx->SetStRef(Ax::ST_ACT_MOVE2, m_pBlock);
                m_pAx->SetStL(Ax::ST_BUF, buf | MCB_PHASING | MCB_NEW_MOVE_3);
            } else {
                Drop(XR_MC_AXIS_STATE);
            }
        } else if (m_pAx->StRef(Ax::ST_ACT_MOVE2) == nullptr) {
            m_pAx->SetStRef(Ax::ST_ACT_MOVE2, m_pBlock);
            m_pAx->SetStL(Ax::ST_BUF, buf | MCB_PHASING);
        }
        if (Holds()) {
            Plan();
            Sample(1);
            Sample(2);
        }
    }

    // Completion, release.
    bool bDone = false;
    if (m_bExec) {
        bDone = m_Prof.iAct >= m_Prof.iLast && m_Prof.iLast >= 0 && m_Prof.iLast < m_Prof.nSeq &&
                McTickTime(m_Prof.iTick, m_dT) > m_Prof.tSeq[m_Prof.iLast];
        m_Prof.iTick = McTickInc(m_Prof.iTick);
        if (bDone && Holds()) {
            m_pAx->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
            const double range = std::fabs(m_pAx->In(Ax::IN_MAX_POS) - m_pAx->In(Ax::IN_MIN_POS));
            if (std::fabs(m_pAx->St(Ax::ST_S2)) < kMcEps * range)
                m_pAx->SetStL(Ax::ST_BUF, m_pAx->Buf() & ~MCB_PHASING);
        }
    }

    // Outputs.
    const XLONG err = m_Prof.errCode;
    if (!m_bExec && !bExecute) {
        for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE, OUT_ERROR})
            XSetOutBool(m_pBlock, o, false);
    } else {
        const bool bOk = err >= -99;
        XSetOutBool(m_pBlock, OUT_ABORTED, err == XR_MC_ABORTED);
        XSetOutBool(m_pBlock, OUT_BUSY, !bDone && bOk);
        XSetOutBool(m_pBlock, OUT_DONE, bDone && bOk);
        XSetOutBool(m_pBlock, OUT_ACTIVE, m_Prof.iAct >= 0 && !bDone && bOk);
        XSetOutBool(m_pBlock, OUT_ERROR, err <= -100 && err != XR_MC_ABORTED);
    }
    XSetOutLong(m_pBlock, OUT_ERROR_ID, err);
    if (!bExecute && (bDone || err <= -100))
        m_bExec = false;
    Store();
}

void PhaseTick::Store() const
{
    XSetStatDouble(m_pBlock, m_Def.stXs, m_Prof.si);
    XSetStatDouble(m_pBlock, m_Def.stXvi, m_Prof.vi);
    XSetStatDouble(m_pBlock, m_Def.stPs, m_Prof.ps);
    XSetStatBool(m_pBlock, m_Def.stExec, m_bExec);
    XSetStatLong(m_pBlock, m_Def.stErr, m_Prof.errCode);
    XSetStatLong(m_pBlock, m_Def.stIAct, m_Prof.iAct);
    XSetStatLong(m_pBlock, m_Def.stILast, m_Prof.iLast);
    XSetStatLong(m_pBlock, m_Def.stITick, m_Prof.iTick);
}

}  // namespace

XSHORT McPhasingStart(XBlock* b, const McPhasingDef& d, XBYTE bWarm)
{
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    if (bWarm)
        return XR_OK;
    McSeqClear(b);
    XSetStatDouble(b, d.stXs, 0.0);
    XSetStatDouble(b, d.stXvi, 0.0);
    XSetStatBool(b, d.stExec, false);
    XSetStatLong(b, d.stErr, XR_OK);
    XSetStatLong(b, d.stIAct, -1);
    XSetStatLong(b, d.stILast, 0);
    XSetStatLong(b, d.stITick, 0);
    return XR_OK;
}

XSHORT McPhasingStep(XBlock* b, const McPhasingDef& d)
{
    McPassRef(b, IN_MASTER, OUT_MASTER);
    McPassRef(b, IN_SLAVE, OUT_SLAVE);
    OM_Axis* slave = McAxisOf(b, IN_SLAVE);
    if (slave == nullptr || McAxisOf(b, IN_MASTER) == nullptr) {
        XSetOutBool(b, OUT_ERROR, XInBool(b, IN_EXEC));
        for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE})
            XSetOutBool(b, o, false);
        XSetOutLong(b, OUT_ERROR_ID, XR_MC_FAILURE);
        return XR_OK;
    }
    const double T = b->GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    PhaseTick(b, d, slave, T).Run();
    return XR_OK;
}
