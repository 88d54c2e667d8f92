// The cycle of the profile blocks (see McProfileMove.h).
#include "McProfileMove.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "axis/McProfile.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

template class XBlockDef<MC_PositionProfile>;
template class XBlockDef<MC_VelocityProfile>;
template class XBlockDef<MC_AccelerationProfile>;
template class XBlockDef<MCP_PositionProfile>;
template class XBlockDef<MCP_VelocityProfile>;
template class XBlockDef<MCP_AccelerationProfile>;

namespace {

using Ax = OM_Axis;

// A table of the block as the profile reads it: Doubles stored from element 0; its count is
// -1 unless the elements start at 0 and lie within the table's room.
McProfileTable TableOf(const XBlock* b, XSHORT i)
{
    const _XABV* a = b->GetArrAddr(i);
    McProfileTable t;
    if (XAviType(a->avi) != XAV_DOUBLE || a->nElemSize != sizeof(double) || a->pData == nullptr || a->lByteSize < 0)
        return t;
    t.p = XArrItemD(a, 0);
    t.room = a->lByteSize / a->nElemSize;
    const XLONG count = a->lHead / a->nElemSize;
    if (a->lTail == 0 && a->lHead >= 0 && count <= t.room)
        t.count = count;
    return t;
}

bool ValidScale(double v) { return std::isfinite(v) && v >= kMcEps; }

// One tick of one profile block on its axis: its command statics loaded at the start and stored
// at the end.
class ProfileTick {
public:
    ProfileTick(XBlock* pBlock, const McProfileDef& def, McProfileMem* mem, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pMem(mem), m_pAxis(pAxis), m_dT(dT)
    {
        m_lErr = XStatLong(m_pBlock, m_Def.stErr);
        m_bExec = XStatBool(m_pBlock, m_Def.stExec);
        m_bNn = XStatBool(m_pBlock, m_Def.stNn);
        m_Times = TableOf(m_pBlock, mcprofile::ARR_TIMES);
        m_Values = TableOf(m_pBlock, mcprofile::ARR_VALUES);
    }

    XSHORT Run();

private:
    double Setting(XSHORT in, XSHORT st) const { return m_Def.bParams ? XInDouble(m_pBlock, in) : XStatDouble(m_pBlock, st); }
    XLONG Mode() const
    {
        return m_Def.bParams ? XInLong(m_pBlock, m_Def.inMode) : XStatLong(m_pBlock, m_Def.stMode);
    }
    XLONG Alg() const { return XInLong(m_pBlock, m_Def.inAlg); }
    XLONG Segs() const { return XInLong(m_pBlock, m_Def.inSeg); }
    // The scales and offset in use: the command's as they stand, the last valid ones in place
    // of a scale below 1e-6 or of anything that is no number.
    McProfileSet Set()
    {
        const double ts = Setting(m_Def.inTs, m_Def.stTsc), vs = Setting(m_Def.inVs, m_Def.stVsc);
        const double of = Setting(m_Def.inOf, m_Def.stVof);
        if (ValidScale(ts))
            m_pMem->ts = ts;
        if (ValidScale(vs))
            m_pMem->vs = vs;
        if (std::isfinite(of))
            m_pMem->of = of;
        McProfileSet s;
        s.kind = m_Def.kind;
        s.alg = Alg();
        s.n = Segs();
        s.ts = m_pMem->ts;
        s.vs = m_pMem->vs;
        s.of = m_pMem->of;
        return s;
    }
    bool Holds() const { return m_pAxis->StRef(Ax::ST_ACT_MOVE) == m_pBlock; }
    XLONG AxisStateError() const { return McAxisStateError(m_pAxis); }
    bool Ended();
    void Supervise(bool bEnded);
    void Edge();
    XLONG StartTests();
    void Plan(double v0);
    McSlotTarget Queued() const;
    void Join();
    void Activate();
    void Sample(int k);
    void HandOverAtTheEnd();
    void Outputs(bool bExecute, bool bEnded) const;
    void Store() const;

    XBlock* const m_pBlock;
    const McProfileDef& m_Def;
    McProfileMem* const m_pMem;
    OM_Axis* const m_pAxis;
    const double m_dT;
    McProfileTable m_Times, m_Values;
    McProfileSva m_Start, m_End;
    XLONG m_lErr = XR_OK;
    bool m_bExec = false, m_bNn = false;
};

void ProfileTick::Store() const
{
    XSetStatLong(m_pBlock, m_Def.stErr, m_lErr);
    XSetStatBool(m_pBlock, m_Def.stExec, m_bExec);
    XSetStatBool(m_pBlock, m_Def.stNn, m_bNn);
}

// The run has passed its last table time (scaled): made only for a command past its wait.
bool ProfileTick::Ended()
{
    if (m_lErr == XR_MC_BUSY)
        return false;
    const McProfileSet s = Set();
    const double tEnd = McProfileEndTime(s.alg, s.n, m_Times);
    return McTickTime(XStatLong(m_pBlock, m_Def.stITick), m_dT) + m_dT / 100.0 >= tEnd * s.ts;
}

// A command in progress: the take-over marks (its own cleared, another's ending it unless its
// profile has ended), the axis's state while it waits or drives, and a running command that
// lost the axis without a mark (the axis emptied its queue) ends with the axis's state.
void ProfileTick::Supervise(bool bEnded)
{
    if (m_pAxis->Buf() & MCB_NEW_MOVE) {
        if (!McSlotTakenFrom(m_pAxis, m_pBlock))
            McSlotClearMarks(m_pAxis);
        else if (!bEnded)
            m_lErr = XR_MC_ABORTED;
        return;
    }
    if (m_lErr == XR_MC_BUSY || Holds()) {
        if (const XLONG e = AxisStateError(); e != XR_OK)
            m_lErr = e;
    } else if (m_lErr > -100 && !bEnded) {
        const XLONG e = AxisStateError();
        m_lErr = e != XR_OK ? e : XR_MC_AXIS_STATE;
    }
}

XLONG ProfileTick::StartTests()
{
    if (const XLONG e = AxisStateError(); e != XR_OK)
        return e;
    XLONG err = XR_MC_BUSY;
    const XLONG n = Segs(), alg = Alg(), mode = Mode();
    const double ts = Setting(m_Def.inTs, m_Def.stTsc), vs = Setting(m_Def.inVs, m_Def.stVsc);
    if (n < 1 || n > kMcProfileRoom)
        err = XR_MC_INVALID_PARAM;
    else if (!ValidScale(ts) || !ValidScale(vs) || !std::isfinite(Setting(m_Def.inOf, m_Def.stVof)) ||
             mode < MC_ABORTING || mode > MC_BLENDING_NEXT)
        err = XR_MC_INVALID_PARAM;
    if ((alg == 3 || alg == 4) && n > kMcProfileSplineSegs)
        err = XR_MC_INVALID_PARAM;
    if (alg < 1 || alg > 4)
        return XR_MC_INVALID_PARAM;
    const bool bPairs = alg == 1 || alg == 3;
    const XLONG need = bPairs ? n + 1 : 2;
    if (m_Times.count != need || !(m_Times[bPairs ? n : 1] >= m_dT) || !(m_Times[0] <= m_dT / 100.0))
        err = XR_MC_INVALID_PARAM;
    return err;
}

// The rising edge of Execute: the command is latched and checked; accepted, it waits (-724).
void ProfileTick::Edge()
{
    m_bExec = true;
    m_bNn = false;
    if (!m_Def.bParams) {
        const struct {
            XSHORT in, st;
        } latch[] = {{m_Def.inTs, m_Def.stTsc}, {m_Def.inVs, m_Def.stVsc}};
        for (const auto& l : latch) {
            const double v = XInDouble(m_pBlock, l.in);
            XSetStatDouble(m_pBlock, l.st, std::fabs(v) < kMcEps ? 1.0 : v);
        }
        XSetStatDouble(m_pBlock, m_Def.stVof, XInDouble(m_pBlock, m_Def.inOf));
        const XLONG mode = XInLong(m_pBlock, m_Def.inMode);
        XSetStatLong(m_pBlock, m_Def.stMode, mode == 0 ? MC_ABORTING : mode);
    }
    if (McAxisPeriodDiffers(m_dT, m_pAxis)) {
        m_lErr = XR_MC_PERIOD_CONFLICT;
        return;
    }
    m_lErr = StartTests();
    if (m_lErr != XR_MC_BUSY)
        return;
    *m_pMem = McProfileMem{Setting(m_Def.inTs, m_Def.stTsc), Setting(m_Def.inVs, m_Def.stVsc),
                           Setting(m_Def.inOf, m_Def.stVof)};
    const McProfileCheckLimits lim{m_pAxis->In(Ax::IN_MAX_POS) - m_pAxis->In(Ax::IN_MIN_POS),
                                   m_pAxis->In(Ax::IN_V_SYS), m_pAxis->In(Ax::IN_A_SYS)};
    const XSHORT r = McProfileCheck(Alg(), Segs(), m_Times, m_Values, lim);
    if (XIsError(r))
        m_lErr = r;
}

// Start and end state of the profile from the velocity v0 (the acceleration profile starts
// from it; the others replace it with their own).
void ProfileTick::Plan(double v0)
{
    m_Start = McProfileSva{};
    m_End = McProfileSva{};
    m_Start.v = v0;
    McProfilePlan(Set(), m_Times, m_Values, &m_Start, &m_End);
}

// The target of the command queued behind the active one: it starts where that one ends.
McSlotTarget ProfileTick::Queued() const
{
    return McSlotTarget{m_pAxis->St(Ax::ST_SF) + (m_End.s - m_Start.s), m_End.v, m_End.a, 0.0};
}

// The waiting command: its entry by buffer mode, the target posted once it moved up from nnMove,
// the activation once it holds actMove.
void ProfileTick::Join()
{
    const XLONG mode = Mode();
    if (mode == MC_ABORTING) {
        Plan(m_pAxis->St(Ax::ST_V));
        McSlotTakeOver(m_pAxis, m_pBlock, MCB_NEW_MOVE_ALL);
        McSlotPostAct(m_pAxis, McSlotTarget{m_End.s - m_Start.s, m_End.v, m_End.a, 0.0});
    } else {
        const McEntry e = McSlotEnter(m_pAxis, m_pBlock);
        if (e == McEntry::ACT) {
            Plan(m_pAxis->St(Ax::ST_V));
            McSlotPostAct(m_pAxis, McSlotTarget{m_End.s - m_Start.s, m_End.v, m_End.a, 0.0});
        } else if (e == McEntry::NEXT) {
            Plan(m_pAxis->St(Ax::ST_VF));
            McSlotPostNext(m_pAxis, Queued());
            // The end velocity of the active command meets this one's start; its end
            // acceleration stays its own.
            const double af = m_pAxis->St(Ax::ST_AF);
            McSlotBlend(m_pAxis, e, m_Start.v, std::fabs(m_Start.v), mode);
            m_pAxis->SetSt(Ax::ST_AF, af);
        } else if (e == McEntry::NN) {
            Plan(m_pAxis->St(Ax::ST_VF_N));
            m_bNn = true;
            McSlotBlend(m_pAxis, e, m_Start.v, std::fabs(m_Start.v), mode);
            m_pAxis->SetSt(Ax::ST_AF_N, m_Start.a);
        }
    }
    if (m_bNn && McSlotOf(m_pAxis, m_pBlock) == McSlot::NEXT) {
        Plan(m_pAxis->St(Ax::ST_V));
        McSlotPostNext(m_pAxis, Queued());
        m_bNn = false;
    }
    if (Holds())
        Activate();
}

// The command takes the axis: the run starts from the commanded state, re-based so that the
// commanded position relative to s0 is 0 (the profile's own positions start there).
void ProfileTick::Activate()
{
    for (XSHORT st : {Ax::ST_JM, Ax::ST_DM, Ax::ST_AM, Ax::ST_VM})
        m_pAxis->SetSt(st, 0.0);
    m_pAxis->SetStL(Ax::ST_STATE, MC_DISCRETE);
    m_pAxis->SetStL(Ax::ST_T0, 0);
    const double s = m_pAxis->St(Ax::ST_S);
    m_pAxis->SetSt(Ax::ST_S0, m_pAxis->St(Ax::ST_S0) + s);
    m_pAxis->SetSt(Ax::ST_S, 0.0);
    m_pAxis->SetSt(Ax::ST_S_T1, m_pAxis->St(Ax::ST_S_T1) - s);
    m_pAxis->SetSt(Ax::ST_S_T2, m_pAxis->St(Ax::ST_S_T2) - s);
    XSetStatLong(m_pBlock, m_Def.stITick, 0);
    m_lErr = XR_OK;
    Sample(0);
    if (m_lErr > -100)
        Sample(1);
}

// SampleProfile(k): k = 0 starts the run and checks that it joins the axis, k = 1 and 2 write
// rows 1 and 2.
void ProfileTick::Sample(int k)
{
    McProfileRun run{XStatDouble(m_pBlock, m_Def.stS0), XStatDouble(m_pBlock, m_Def.stV0),
                     XStatLong(m_pBlock, m_Def.stIAct), XStatLong(m_pBlock, m_Def.stITick)};
    const McProfileAxis ax{m_pAxis->St(Ax::ST_S0), m_pAxis->St(Ax::ST_S), m_pAxis->St(Ax::ST_V)};
    const McProfileSet set = Set();
    McProfileSva p;
    const XSHORT r = McProfileSampleAt(set, m_Times, m_Values, &run, k, m_dT, ax, &p);
    XSetStatDouble(m_pBlock, m_Def.stS0, run.s0);
    XSetStatDouble(m_pBlock, m_Def.stV0, run.v0);
    XSetStatLong(m_pBlock, m_Def.stIAct, run.iAct);
    auto fail = [&](XLONG own, XLONG axis) {
        m_lErr = own;
        m_pAxis->SetStL(Ax::ST_ERR, axis);
        m_pAxis->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
    };
    if (r == XR_MC_FAILURE) {
        if (g_dwPrintFlags.load() & kMcProfileMsg)
            dPrint(kMcProfileMsg, u"MCprofile: neplatny algoritmus profilu(t=%lf alg=%i)\n", CurrentTime(),
                   static_cast<int>(set.alg));
        fail(XR_MC_FAILURE, XR_MC_INVALID_PARAM);
        return;
    }
    if (r != XR_OK)
        return;
    if (k == 0) {
        if (!McProfileJoins(ax, p, m_pAxis->In(Ax::IN_V_APPL), m_pAxis->In(Ax::IN_A_APPL), m_dT)) {
            if (g_dwPrintFlags.load() & kMcProfileJoinMsg)
                dPrint(kMcProfileJoinMsg, u"MCprofile: profil nenavazuje(t=%lf sa=%lf va=%lf sp=%lf vp=%lf\n",
                       CurrentTime(), ax.s, ax.v, p.s, p.v);
            fail(XR_MC_STEP_CHANGE, XR_MC_STEP_CHANGE);
        }
        return;
    }
    if (k != 1 && k != 2)
        return;
    const XSHORT row = k == 1 ? Ax::ST_S_T1 : Ax::ST_S_T2;
    m_pAxis->SetSt(row, p.s);
    m_pAxis->SetSt(static_cast<XSHORT>(row + 1), p.v);
    m_pAxis->SetSt(static_cast<XSHORT>(row + 2), p.a);
    m_pAxis->SetSt(static_cast<XSHORT>(row + 3), 0.0);
}

// The hand-over at the end: the axis goes on from the profile's state at its last table time,
// at its end velocity (rows 1 and 2 at that velocity, acceleration 0), not along the last
// segment continued past the end, which would leave an axis that ends at rest creeping.
void ProfileTick::HandOverAtTheEnd()
{
    McProfileRun run{XStatDouble(m_pBlock, m_Def.stS0), XStatDouble(m_pBlock, m_Def.stV0),
                     XStatLong(m_pBlock, m_Def.stIAct), XStatLong(m_pBlock, m_Def.stITick)};
    const McProfileSet set = Set();
    McProfileSva p;
    const bool bEnd = McProfileStateAt(set, m_Times, m_Values, &run, 1, McProfileEndTime(set.alg, set.n, m_Times),
                                       McProfileAxis{}, &p) == XR_OK;
    McSlotHandOver(m_pAxis, m_dT);
    if (!bEnd || !std::isfinite(p.v))
        return;
    const double v = std::fabs(p.v) < m_pAxis->EpsV() ? 0.0 : p.v;
    for (int k = 1; k <= 2; ++k) {
        const XSHORT row = static_cast<XSHORT>(Ax::ST_S + 4 * k);
        m_pAxis->SetSt(row, k * m_dT * v);
        m_pAxis->SetSt(static_cast<XSHORT>(row + 1), v);
        m_pAxis->SetSt(static_cast<XSHORT>(row + 2), 0.0);
    }
}

void ProfileTick::Outputs(bool bExecute, bool bEnded) const
{
    const XLONG e = m_lErr;
    McShowHandshake(m_pBlock, McBusyRule::kWaitingOrOk, {m_bExec || bExecute, bEnded, !bEnded, e});
}

XSHORT ProfileTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, mcmove::IN_EXEC);
    const bool bEnded = m_bExec && Ended();
    if (m_bExec)
        Supervise(bEnded);
    if (bExecute && !m_bExec)
        Edge();
    if (m_bExec && m_lErr == XR_MC_BUSY)
        Join();
    if (m_bExec && Holds() && m_lErr > -100) {
        Sample(2);
        XSetStatLong(m_pBlock, m_Def.stITick, McTickInc(XStatLong(m_pBlock, m_Def.stITick)));
    }
    // The end hands the axis on; so does a block that holds it without a command (released
    // while it waited, or reset by a cold Init): it never drives the axis.
    if (Holds() && m_bExec && bEnded)
        HandOverAtTheEnd();
    else if (Holds() && !m_bExec)
        McSlotHandOver(m_pAxis, m_dT);
    Outputs(bExecute, bEnded);
    if (!bExecute && m_bExec && (bEnded || m_lErr <= -100)) {
        m_bExec = false;
        if (m_lErr == XR_MC_BUSY)
            McSlotLeave(m_pAxis, m_pBlock);
    }
    Store();
    return XR_OK;
}

}  // namespace

XSHORT McProfileStart(XBlock* b, const McProfileDef& d, XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatBool(b, d.stNn, false);
    XSetStatBool(b, d.stExec, false);
    XSetStatLong(b, d.stErr, XR_OK);
    return XR_OK;
}

XSHORT McProfileStep(XBlock* b, const McProfileDef& d, McProfileMem* mem, McLiveMemo* pMemo)
{
    double T = 0.0;
    XSHORT res = XR_OK;
    if (OM_Axis* ax = McCommandAxis(b, &T, &res, pMemo))
        res = ProfileTick(b, d, mem, ax, T).Run();
    return res;
}
