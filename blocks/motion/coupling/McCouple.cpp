// The master/slave coupling frame (see McCouple.h).
#include "McCouple.h"

#include "McCamTable.h"
#include "McPhasing.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

namespace {

using Ax = OM_Axis;

constexpr XDWORD kBadStateMsg = 0x1000;
constexpr XDWORD kRefusalMsg = 0x2000;  // the warnings' mask
// Passes of the state machine in one tick: a start runs through 0, 10, 12 and the first
// active state; the rest is a margin, no loop of steps asks for more.
constexpr int kMaxPasses = 8;

// A reference input that holds a non-null reference.
bool HasRef(const XBlock* b, XSHORT in)
{
    const _XAV* p = &b->GetInAddr(in)->xav;
    return XAVType(p) == XAV_REFERENCE && XAVGetRef(p) != nullptr;
}

}  // namespace

XSHORT McCouple::CoupleInit(const McCoupleDef& d, XBYTE bWarm)
{
    m_pDef = &d;
    if (bWarm)
        return XR_OK;
    SetState(0);
    SetErr(XR_OK);
    m_bRefusal = false;
    OnColdInit();
    return XR_OK;
}

XSHORT McCouple::CoupleStep(const McCoupleDef& d)
{
    return CoupleRefs(d) ? CoupleRun(d) : XSHORT{XR_OK};
}

bool McCouple::CoupleRefs(const McCoupleDef& d)
{
    m_pDef = &d;
    for (int k = 0; k < 2; ++k)
        if (d.inMaster[k] >= 0 && d.outMaster[k] >= 0)
            McPassRef(this, d.inMaster[k], d.outMaster[k]);
    McPassRef(this, d.inSlave, d.outSlave);
    if (d.inTable >= 0 && d.outTable >= 0)
        McPassRef(this, d.inTable, d.outTable);

    m_pSlave = McAxisOf(this, d.inSlave, &m_Memo[2]);
    bool bRefs = m_pSlave != nullptr;
    for (int k = 0; k < 2; ++k) {
        m_pMaster[k] = d.inMaster[k] >= 0 ? McAxisOf(this, d.inMaster[k], &m_Memo[k]) : nullptr;
        bRefs = bRefs && (d.inMaster[k] < 0 || m_pMaster[k] != nullptr);
    }
    bRefs = bRefs && (d.inTable < 0 || HasRef(this, d.inTable));
    if (!bRefs)
        NoReference();
    return bRefs;
}

XSHORT McCouple::CoupleRun(const McCoupleDef& d)
{
    m_dT = GetPeriod();
    if (!(m_dT > 0.0))
        return XR_NO_PERIOD;

    const McCoupleFamily& f = d.fam;
    const bool bBusy = State() > 0 && State() < f.finalState;
    // A slave reference that now names another axis: the slots on the old one are given back.
    if (m_pHeld != nullptr && m_pHeld != m_pSlave) {
        if (OM_Axis* old = McAxisFromRef(this, m_pHeld)) {
            if (bBusy)
                Fail(XR_MC_FAILURE);
            Unlink(old);
        }
        m_pHeld = nullptr;
    }
    // The marks of an aborting take-over of this block that failed in the tick it took the
    // slave: still this block's to clear.
    if (!bBusy && (m_pSlave->Buf() & MCB_NEW_MOVE) && m_pSlave->TakenBy() == this &&
        m_pSlave->StRef(Ax::ST_ACT_MOVE) != this)
        McSlotClearMarks(m_pSlave);
    // A disengage request ends the coupling that was active when the block's tick began, not
    // one that a hand-over activated in this tick.
    const bool bHeld = HoldsAct() && State() >= 20 && bBusy;
    if (bBusy)
        Supervise();
    if (bBusy && State() < f.finalState && HoldsAct() && (m_pSlave->Buf() & MCB_PHASING))
        CapPhaseShift();
    Machine();

    if (f.disengageBit != 0 && bHeld && HoldsAct() && (m_pSlave->Buf() & f.disengageBit))
        Release();
    const XLONG st = State();
    if ((st == 0 || st == f.finalState) && m_pHeld != nullptr)
        Unlink(m_pSlave);
    Outputs();
    return XR_OK;
}

bool McCouple::ShiftSlope(double, double* pF1, double* pF2) const
{
    *pF1 = ShiftGain();
    *pF2 = 0.0;
    return std::isfinite(*pF1) && *pF1 != 0.0;
}

bool McCouple::ShiftPieces(double, double, McCamPiece*, int, McCamWay* pWay) const
{
    *pWay = McCamWay{};
    return false;
}

bool McCouple::ShiftBase(int k, McSva* pBase) const
{
    if (m_pMaster[0] == nullptr || m_pSlave == nullptr)
        return false;
    *pBase = WithoutOffset(McMasterSide(m_pMaster[0], m_pSlave, k), k);
    return true;
}

bool McCouple::ShiftRowAhead(McSva* pB2, double T) const
{
    bool bAny = false;
    for (int k = 0; k < 2; ++k) {
        const OM_Axis* m = m_pMaster[k];
        if (m == nullptr)
            continue;
        const double g = ShiftMasterShare(k);
        const McSva r1{m->St(OM_Axis::ST_S_T1), m->St(OM_Axis::ST_V_T1), m->St(OM_Axis::ST_A_T1)};
        const McSva r2{m->St(OM_Axis::ST_S_T2), m->St(OM_Axis::ST_V_T2), m->St(OM_Axis::ST_A_T2)};
        if (g == 0.0 || !std::isfinite(g) || !Row2Unwritten(r1, r2))
            continue;
        // Row 1 carried on, less the row as read (row 1's position and velocity, acceleration 0).
        pB2->s += g * (r1.v * T + r1.a * T * T / 2.0);
        pB2->v += g * r1.a * T;
        pB2->a += g * r1.a;
        bAny = true;
    }
    return bAny;
}

McSva McCouple::WithoutOffset(McSva side, int k) const
{
    if (m_pSlave->Buf() & MCB_PHASING) {
        const XSHORT row = static_cast<XSHORT>(4 * k);
        side.s -= m_pSlave->St(static_cast<XSHORT>(OM_Axis::ST_S2 + row));
        side.v -= m_pSlave->St(static_cast<XSHORT>(OM_Axis::ST_V2 + row));
        side.a -= m_pSlave->St(static_cast<XSHORT>(OM_Axis::ST_A2 + row));
    }
    return side;
}

bool McCouple::RampInRuns(double rt) const
{
    return rt >= m_dT && m_pSlave != nullptr && static_cast<double>(m_pSlave->StL(OM_Axis::ST_T0)) * m_dT < rt;
}

// The coupling reads its masters' rows after every block placed before it in the task: a
// phasing block placed before a master's move block read that master's row of the tick before
// when it capped its shift. Capped again here, the shift keeps the slave's limits with the rows
// the coupling combines, whatever the order of the blocks.
void McCouple::CapPhaseShift() { McPhaseCapAtCoupling(m_pSlave, this); }

// A missing reference: Error follows Execute, ErrorID -720, every other Bool output false. A
// block that holds slots of the slave it took gives them back and ends with -720.
void McCouple::NoReference()
{
    const McCoupleDef& d = *m_pDef;
    for (XSHORT o = 0; o < GetOutCount(); ++o)
        if (XAVType(GetOutAddr(o)) == XAV_BOOL)
            XSetOutBool(this, o, false);
    XSetOutBool(this, d.outError, Execute());
    XSetOutLong(this, d.outErrorId, XR_MC_FAILURE);
    if (m_pHeld == nullptr)
        return;
    if (OM_Axis* ax = McAxisFromRef(this, m_pHeld)) {
        m_pSlave = ax;
        const double T = GetPeriod();
        m_dT = T > 0.0 ? T : ax->St(Ax::ST_SAMPLE);
        const XLONG st = State();
        if (st > 0 && st < d.fam.finalState)
            Fail(XR_MC_FAILURE);
        Unlink(ax);
    }
    m_pHeld = nullptr;
}

bool McCouple::AxisNotReady(const OM_Axis* ax) const
{
    const XLONG st = ax->State();
    return st == MC_DISABLED || st == MC_HOMING;
}

// The checks of every busy tick, in order; a later one overwrites the code of an earlier one.
void McCouple::Supervise()
{
    const McCoupleFamily& f = m_pDef->fam;
    if (m_pDef->stTick >= 0)
        SetTick(XSatInc(Tick()));
    OM_Axis* ax = m_pSlave;
    if (ax->Buf() & MCB_NEW_MOVE) {
        if (McSlotTakenFrom(ax, this))
            Fail(XR_MC_ABORTED);
        else
            McSlotClearMarks(ax);
    }
    if (const XLONG code = McSlaveStateCode(ax); code != XR_OK)
        Fail(code);
    for (const OM_Axis* m : m_pMaster) {
        if (m == nullptr)
            continue;
        const XLONG code = AxisNotReady(m) ? XR_MC_AXIS_STATE : m->State() == MC_ERRORSTOP ? XR_MC_BASE_AXIS : XR_OK;
        if (code == XR_OK)
            continue;
        SetErr(code);
        const XLONG st = State();
        if (st >= f.finalState)
            continue;
        if (f.masterFailState != f.finalState && HoldsAct()) {
            if (st != f.masterFailState && st != f.masterFailState + 1)
                SetState(f.masterFailState);
        } else {
            SetState(f.finalState);
        }
    }
}

void McCouple::Machine()
{
    const McCoupleFamily& f = m_pDef->fam;
    for (int pass = 0; pass < kMaxPasses; ++pass) {
        const XLONG st = State();
        if (st == f.finalState) {
            if (!Execute())
                SetState(0);
            return;
        }
        McCoupleStep r;
        switch (st) {
        case 0:
            if (!Execute())
                return;
            r = Start();
            break;
        case 10: r = HandOver(); break;
        case 11: r = Promote(); break;
        case 12: r = ActivateSlave(); break;
        default: r = RunState(st); break;
        }
        if (!r.handled) {
            if (XPrintEnabled(kBadStateMsg) && f.pszBadState != nullptr)
                dPrint(kBadStateMsg, f.pszBadState, static_cast<int>(st), CurrentTime());
            Fail(XR_ASSERTION);
            return;
        }
        // A step that ended the block (Fail, Release) keeps the final state.
        if (State() == st)
            SetState(r.state);
        if (!r.again || State() == f.finalState)
            return;
    }
}

// State 0 with Execute: the start checks; 10 in the same tick when they pass.
McCoupleStep McCouple::Start()
{
    const XLONG fin = m_pDef->fam.finalState;
    for (const OM_Axis* ax : {m_pMaster[0], m_pMaster[1], m_pSlave}) {
        if (ax != nullptr && McPeriodConflict(m_dT, ax)) {
            SetErr(XR_MC_PERIOD_CONFLICT);
            return {fin};
        }
    }
    SetErr(XR_OK);
    SetState(10);
    SetTick(0);
    OnStart();
    if (const XLONG code = McSlaveStateCode(m_pSlave); code != XR_OK) {
        SetErr(code);
        SetState(fin);
        return {fin};
    }
    if (!ParamsOk()) {
        SetErr(XR_MC_INVALID_PARAM);
        SetState(fin);
        return {fin};
    }
    return {10, true};
}

// State 10: the slave taken by BufferMode.
McCoupleStep McCouple::HandOver()
{
    OM_Axis* ax = m_pSlave;
    m_pHeld = ax;
    const double e = EntryVelocity();
    const XLONG mode = BufferMode();
    const McSlotTarget target{0.0, e, 0.0, 0.0};
    if (mode == MC_ABORTING) {
        McRebase(ax);
        McSlotTakeOver(ax, this, MCB_NEW_MOVE_ALL);
        McSlotPostAct(ax, target);
        return {12, true};
    }
    const McEntry entry = McSlotEnter(ax, this);
    switch (entry) {
    case McEntry::ACT: McSlotPostAct(ax, target); return {12, true};
    case McEntry::NEXT:
        McSlotPostNext(ax, target);
        McCoupleBlend(ax, entry, e, mode);
        return {12};
    case McEntry::NN: McCoupleBlend(ax, entry, e, mode); return {11};
    case McEntry::HELD: {
        const McSlot s = McSlotOf(ax, this);
        return s == McSlot::NN ? McCoupleStep{11} : McCoupleStep{12, s == McSlot::ACT};
    }
    case McEntry::FULL: break;
    }
    return {10};
}

// State 11: queued as nnMove until promoted to nextMove.
McCoupleStep McCouple::Promote()
{
    switch (McSlotOf(m_pSlave, this)) {
    case McSlot::NEXT: McSlotPostNext(m_pSlave, McSlotTarget{0.0, EntryVelocity(), 0.0, 0.0}); return {12};
    case McSlot::ACT: return {12, true};
    case McSlot::NN: return {11};
    case McSlot::NONE: break;
    }
    return {10, true};  // out of the queue without an abort notice: enter again
}

// State 12: waits in nextMove; activates once it holds actMove.
McCoupleStep McCouple::ActivateSlave()
{
    OM_Axis* ax = m_pSlave;
    const McSlot s = McSlotOf(ax, this);
    if (s == McSlot::NONE)
        return {10, true};
    if (s != McSlot::ACT)
        return {12};
    McRebase(ax);
    for (XSHORT i : {Ax::ST_VM, Ax::ST_AM, Ax::ST_DM, Ax::ST_JM})
        ax->SetSt(i, 0.0);
    ax->SetStL(Ax::ST_STATE, MC_SYNCHRONIZED);
    ax->SetStL(Ax::ST_BUF, ax->Buf() | m_pDef->fam.activeBit);
    ax->SetStL(Ax::ST_T0, 0);
    SetTick(0);
    return Activate();
}

void McCouple::Release()
{
    SetState(m_pDef->fam.finalState);
    if (m_pSlave != nullptr)
        Unlink(m_pSlave);
}

// Leaves every slot of ax: actMove is handed on as a finished command does (the queue moves
// up, s0 takes up s, t0 0), rows 1 and 2 kept as written; from nextMove
// or nnMove the block steps out of the queue and the command ahead of it ends at rest.
void McCouple::Unlink(OM_Axis* ax)
{
    switch (McSlotOf(ax, this)) {
    case McSlot::ACT: {
        // Rows 1 and 2 as the coupling wrote them, re-based with s0: the hand-over's
        // extrapolation at the current velocity would pair row 1's position with the
        // velocity of a slave that accelerates (a release during a ramp), a position step of
        // a T^2 / 2 against the mean velocity.
        const double s = ax->St(Ax::ST_S), s1 = ax->St(Ax::ST_S_T1), s2 = ax->St(Ax::ST_S_T2);
        McSlotHandOver(ax, m_dT);
        ax->SetSt(Ax::ST_S_T1, s1 - s);
        ax->SetSt(Ax::ST_S_T2, s2 - s);
        ax->SetStL(Ax::ST_BUF, ax->Buf() & ~m_pDef->fam.releaseBits);
        break;
    }
    case McSlot::NEXT:
        ax->SetStRef(Ax::ST_NEXT_MOVE, ax->StRef(Ax::ST_NN_MOVE));
        ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
        McSlotPostNext(ax, McSlotTarget{});
        ax->SetSt(Ax::ST_VF, 0.0);
        ax->SetSt(Ax::ST_AF, 0.0);
        break;
    case McSlot::NN:
        ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
        ax->SetSt(Ax::ST_VF_N, 0.0);
        ax->SetSt(Ax::ST_AF_N, 0.0);
        break;
    case McSlot::NONE: break;
    }
    if (ax == m_pHeld)
        m_pHeld = nullptr;
}

void McCouple::Outputs()
{
    const McCoupleDef& d = *m_pDef;
    const XLONG st = State(), err = Err(), fin = d.fam.finalState;
    const bool bBusy = st > 0 && st < fin;
    const bool bRefusal = bBusy && err == XR_MC_INVALID_PARAM;
    if (bRefusal && !m_bRefusal && XPrintEnabled(kRefusalMsg) && (GetRTFlags() & XRTF_TRACE)) {
        const XCHAR* name = GetBlockName();
        dPrint(kRefusalMsg, u"%s: value refused, the coupling goes on with the values in force (code %i, t=%lf)\n",
               name != nullptr ? name : u"", static_cast<int>(err), CurrentTime());
    }
    m_bRefusal = bRefusal;
    XSetOutBool(this, d.outBusy, bBusy);
    XSetOutBool(this, d.outActive, st >= 20 && st < fin);
    XSetOutBool(this, d.outAborted, err == XR_MC_ABORTED && st > 0);
    XSetOutBool(this, d.outError, st > 0 && err <= -100 && err != XR_MC_ABORTED && !bRefusal);
    XSetOutLong(this, d.outErrorId, err);
    FamilyOutputs();
}

bool McCouple::GuardJoin(const McSva g[3], McRampInJoin* pJoin, XSHORT stR0, XSHORT stRt, const XCHAR* sWho)
{
    OM_Axis* ax = Slave();
    const McRampLimits lim = McSlaveRampLimits(ax);
    const double T = this->T();
    const McRowRule rule = ax->RowRule(T);
    // A target beyond the slave's velocity or acceleration limits is never joined: the coupling
    // ends before the slave's rows follow it there.
    if (EndJoin(McRowRefused(g[1], lim), sWho))
        return false;
    const McSva s0{ax->St(OM_Axis::ST_S), ax->St(OM_Axis::ST_V), ax->St(OM_Axis::ST_A)};
    bool bRampDropped = false;
    if (!pJoin->Chases()) {
        // Row 1 is the one the axis takes next (row 2 is written anew next tick).
        const McSva s1{ax->St(OM_Axis::ST_S_T1), ax->St(OM_Axis::ST_V_T1), ax->St(OM_Axis::ST_A_T1)};
        if (McChaseRowOk(s0, s1, g[0], g[1], lim, rule, T))
            return true;
        if (McTraceOn(this, kMcCamWarn))
            dPrint(kMcCamWarn, u"%s: ramp-in beyond the limits, chase(t=%lf)\n", sWho, CurrentTime());
        pJoin->ChaseNow();
        bRampDropped = true;
    }
    McSva rows[2];
    double tf = pJoin->ChasePlanEnd();
    const bool bJoined = McChaseStep(s0, g, lim, rule, T, rows, &tf);
    pJoin->NoteChasePlanEnd(tf);
    if (bJoined)
        pJoin->EndChase();
    McSetRow(ax, 1, rows[0].s, rows[0].v, rows[0].a);
    McSetRow(ax, 2, rows[1].s, rows[1].v, rows[1].a);
    if (bRampDropped)
        McRampInStore(this, stR0, stRt, McRampIn{});
    return true;
}

bool McCouple::EndJoin(XLONG code, const XCHAR* sWho)
{
    if (code == XR_OK)
        return false;
    if (McTraceOn(this, kMcCamFail))
        dPrint(kMcCamFail, u"%s: target beyond the slave's limits (%i, t=%lf)\n", sWho, static_cast<int>(code),
               CurrentTime());
    SetErr(code);
    Release();
    McJoinFailed(Slave(), code);
    return true;
}
