// The master/slave coupling frame: what every block that couples a slave axis to one or two
// master axes shares (cam-in, gear-in, gear-in-position, combine-axes).
//
// A coupling block owns no axis. While active it borrows the slave's command through the
// slave's slots (McMoveSlots.h) and writes the slave's rows 1 and 2 every tick from what its
// masters do; it gives the slave back when it ends, and the slave then runs on at the velocity
// it had. The frame runs the whole cycle around the family's own algorithm:
//   - the references: every axis reference is passed on to its output; a missing one (or one
//     that names no live axis of this executive) shows Error = Execute and ErrorID -720;
//   - the start on Execute: period check against every axis (-723 above 1 %), the family's
//     latching and preparations (OnStart), the slave's state (-703, or the slave's own code in
//     ErrorStop), the family's parameter check (ParamsOk, -700);
//   - taking the slave by BufferMode: Aborting at once, the others queued into actMove,
//     nextMove or nnMove with the end velocity of the command ahead blended against the
//     family's entry velocity (EntryVelocity); the promotion from nnMove;
//   - the activation once the block holds actMove: the slave is rebased (s0 takes up s, rows 1
//     and 2 shifted with it), its limits vm..jm cleared, mcState "Synchronized motion", the
//     family's bit set in bufState, t0 and the tick counter cleared; then the family's
//     Activate gives the first active state;
//   - supervision every tick while busy: another block's aborting take-over (-722), the slave
//     disabled, homing or stopping (-703) or in ErrorStop (its code), a master disabled or
//     homing (-703) or in ErrorStop (-708); a stopping master is followed;
//   - the release: by the family's disengage bit (after the state machine, any state), and
//     whenever the block leaves its busy states it unlinks itself from every slot it holds,
//     handing actMove on as a finished command does (also after its references went missing:
//     the frame remembers the slave it took); a disengage request ends only a coupling that
//     was active when the block's tick began;
//   - the status outputs Busy, Active, CommandAborted, Error, ErrorID; the family adds its own.
//     A refusal that the block survives (-700 in errCode while busy: a value a client wrote is
//     not taken and the coupling goes on with the values in force) shows as a warning does: on
//     ErrorID, with a trace line under mask 0x2000 when it begins, and Error false, so that
//     Error stays exclusive of Busy, Active and the family's InSync or InGear. Every code that
//     ends the block puts it in its final state within the tick, and Error then shows it.
//
// A family derives its blocks from McCoupleBlock<D, Base> (Base: McCouple or a family base
// derived from it), declares kCouple = mccouple::Def(kIn, kOut, kStat, family) and overrides:
//   BufferMode()     the buffer mode in use (latched in the MC_ form);
//   OnStart()        on the accepted Execute, before the checks: latch the MC_ form's
//                    parameters, write defaults;
//   ParamsOk()       the family's parameter check (BufferMode range included);
//   EntryVelocity()  the slave velocity with which the block will take over;
//   Activate()       after the frame's activation steps: write the first command, return the
//                    first active state (again: run it in this same tick);
//   RunState(state)  one step of an own state (20..39, 13); handled = false for a state the
//                    family does not know (-101 with the family's message);
//   FamilyOutputs()  the family's own outputs (InGear, InSync, ...), after the frame's;
//   OnColdInit()     further resets of a cold Init.
// Inside the hooks Slave(), Master(k), T(), State()/SetState(), Err()/SetErr(), Tick() and
// HoldsAct() give the tick's data; Release() ends the block and hands the slave on (a family
// that releases from an own state, as cam-in does, calls it there). McMasterSide reads what a
// master commands k ticks ahead; McSetRow writes the slave's row k.
#pragma once

#include <cmath>

#include "axis/McAxis.h"
#include "axis/McCommand.h"
#include "axis/McLiveSet.h"
#include "axis/McMoveSlots.h"
#include "coupling/McChase.h"
#include "coupling/McRampInJoin.h"
#include "laws/McCam.h"
#include "planner/McPlanner.h"

// The family's constants that the frame needs.
struct McCoupleFamily {
    XLONG finalState;       // 40; 30 in the combine-axes classes
    XLONG activeBit;        // set in the slave's bufState at activation (0: none)
    XLONG releaseBits;      // cleared in the slave's bufState at release
    XLONG disengageBit;     // released on it after the state machine in any state (0: none)
    XLONG masterFailState;  // state on a master failure while holding actMove; it and the
                            // state after it are kept. finalState: the block ends at once
    const XCHAR* pszBadState;  // message for a state value the family does not know
                               // (arguments: the state, the time in ms)
};

// The pins of a class that the frame uses (-1: the class has none).
struct McCoupleDef {
    McCoupleFamily fam;
    XSHORT inMaster[2], inSlave, inTable;  // inTable: a further reference (the cam table)
    XSHORT outMaster[2], outSlave, outTable;
    XSHORT inExec;
    XSHORT outAborted, outBusy, outActive, outError, outErrorId;
    XSHORT stErr, stState, stTick;
};

// The next state of a step; again: run it in this same tick.
struct McCoupleStep {
    XLONG state;
    bool again = false;
    bool handled = true;
};

namespace mccouple {

// Pins shared by the coupling classes.
constexpr _XII kMasterIn = XInPin(u"uMaster", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37769);
constexpr _XII kSlaveIn = XInPin(u"uSlave", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37770);
constexpr _XOI kMasterOut = XOutPin(u"yMaster", mcpins::kRefDef, 0, 37769);
constexpr _XOI kSlaveOut = XOutPin(u"ySlave", mcpins::kRefDef, 0, 37770);
constexpr _XII kExecIn = mcmove::kExecIn;
constexpr _XII kModeIn = mcmove::kModeIn;
constexpr _XII kModePar = mcmove::kModePar;
// CommandAborted, Busy, Active, Error, ErrorID in this order.
constexpr auto kStatusOuts =
    XOuts(mcmove::BoolOut(u"CommandAborted", 37730), mcmove::BoolOut(u"Busy", 37729),
          mcmove::BoolOut(u"Active", 37728), mcmove::BoolOut(u"Error", 37738), mcpins::ErrorOut(u"ErrorID", 37513));
constexpr _XSI kErrStat = mcpins::ErrorOut(u"errCode");
constexpr _XSI kStateStat = XOutPin(u"state", XAVDefLong(0));
constexpr _XSI kTickStat = XOutPin(u"iTick", XAVDefLong(0));

// The McCoupleDef of a class from its tables, by pin name: uMaster or uMaster1/uMaster2,
// uSlave, CamTableID; the status outputs above; errCode, state and iTick (optional).
template <class InTable, class OutTable, class StatTable>
consteval McCoupleDef Def(const InTable& in, const OutTable& out, const StatTable& st, const McCoupleFamily& fam)
{
    using mcmove::PinOr;
    return McCoupleDef{fam,
                       {static_cast<XSHORT>(PinOr(in, u"uMaster") >= 0 ? PinOr(in, u"uMaster") : PinOr(in, u"uMaster1")),
                        PinOr(in, u"uMaster2")},
                       XPin(in, u"uSlave"),
                       PinOr(in, u"CamTableID"),
                       {static_cast<XSHORT>(PinOr(out, u"yMaster") >= 0 ? PinOr(out, u"yMaster") : PinOr(out, u"yMaster1")),
                        PinOr(out, u"yMaster2")},
                       XPin(out, u"ySlave"),
                       PinOr(out, u"CamTableID"),
                       XPin(in, u"Execute"),
                       XPin(out, u"CommandAborted"),
                       XPin(out, u"Busy"),
                       XPin(out, u"Active"),
                       XPin(out, u"Error"),
                       XPin(out, u"ErrorID"),
                       XPin(st, u"errCode"),
                       XPin(st, u"state"),
                       PinOr(st, u"iTick")};
}

}  // namespace mccouple

// What a master commands k ticks ahead (k = 0, 1, 2), as every coupling block follows it: its
// s0 plus its row k, plus its superimposed row k while bufState has 0x1, plus the slave's
// superimposed row k while the slave's bufState has 0x2 (a phase shift of the master).
McSva McMasterSide(const OM_Axis* master, const OM_Axis* slave, int k);
// The position of McMasterSide alone (to the bit).
double McMasterPos(const OM_Axis* master, const OM_Axis* slave, int k);
// McMasterSide for k = 1 and 2 at once (to the bit): pRows[0] row 1, pRows[1] row 2.
void McMasterRows(const OM_Axis* master, const OM_Axis* slave, McSva* pRows);

// The block period T differs from the axis's period by more than 1 % of T.
bool McPeriodConflict(double T, const OM_Axis* ax);

// Why an axis cannot be (or stay) a slave: -703 disabled, homing or stopping, its own error
// code in ErrorStop; 0 when it can.
XLONG McSlaveStateCode(const OM_Axis* ax);

// A command for the slave (position absolute, velocity, acceleration) that is finite and within
// the slave's system limits: velocity within MaxVelocitySystem, acceleration within the larger
// of MaxAccelerationSystem and MaxDecelerationSystem, and on a linear axis the position within
// MinPosSystem..MaxPosSystem.
bool McWithinSystem(const OM_Axis* slave, const McSva& c);

// Writes position (relative to s0), velocity and acceleration of the slave's row k (1 or 2);
// the torque of the row is left alone.
void McSetRow(OM_Axis* ax, int k, double s, double v, double a);

// Moves the slave's position base to the commanded position: s0 takes up s, rows 1 and 2 are
// shifted with it, s becomes 0. Nothing moves.
void McRebase(OM_Axis* ax);

// The end velocity that an entering coupling block gives the command ahead of it in slot
// entry (NEXT: vf against vm; NN: vf_n against vm_n), for the entry velocity e and BufferMode
// mode: McBlendEndVelocity, except that at e = 0 Blending high and Blending previous keep the
// command's own end velocity.
void McCoupleBlend(OM_Axis* ax, McEntry entry, double e, XLONG mode);

// Base of every slot-taking coupling block (see the top of this file).
class McCouple : public XBlock {
public:
    // The family's hooks.
    virtual XLONG BufferMode() const = 0;
    virtual void OnStart() {}
    virtual bool ParamsOk() = 0;
    virtual double EntryVelocity() = 0;
    virtual McCoupleStep Activate() = 0;
    virtual McCoupleStep RunState(XLONG state) = 0;
    virtual void FamilyOutputs() {}
    // Further resets of a cold Init (after state and errCode).
    virtual void OnColdInit() {}
    // A phase offset o (master units) moves the slave as F(b + o): b the side the block adds
    // the offset to, F the block's map from it to the slave's position. A phase shift caps its
    // motion by F to what b leaves of the slave's limits (McPhasing.cpp).
    // While the slave's rows are a fixed multiple g of b + o (a gear): g; otherwise NaN.
    virtual double ShiftGain() const { return NAN; }
    // While the slave's rows follow F (no ramp-in, no chase): true, with F's slope *pF1 and
    // curvature *pF2 at x = b + o (the fixed multiple and 0 by default).
    virtual bool ShiftSlope(double x, double* pF1, double* pF2) const;
    // F's slope may vary with x (a cam): the shift then looks ahead along it.
    virtual bool ShiftBends() const { return false; }
    // Where F bends (ShiftBends), F along the way from x by dist (its sign the direction) in
    // pieces, at most max of them, with the largest |F'|, |F''| and |F'''| over each and the step
    // of F'' where a piece begins at a knot (McCamPieces, in x's units); false (no piece) where
    // the rows do not follow F now or F cannot be had at x.
    virtual bool ShiftPieces(double x, double dist, McCamPiece* out, int max, McCamWay* pWay) const;
    // Row k (0, 1, 2) of b as the block reads it now, without the offset: the (first) master's
    // side by default. Only after the block's first tick (false before).
    virtual bool ShiftBase(int k, McSva* pBase) const;
    // Master k's share of b: b moves by it times the master's own motion (1 for the first
    // master, 0 for a second, by default).
    virtual double ShiftMasterShare(int k) const { return k == 0 ? 1.0 : 0.0; }
    // Row 2 of b (*pB2, as read) as it stands once every master's driving block has written it
    // this tick: a moving master whose row 2 is as its axis's cycle left it (position and
    // velocity those of row 1 to the bit, acceleration 0) is carried on over the period T at
    // its row 1's acceleration, through its share. False (*pB2 unchanged) where none is so.
    bool ShiftRowAhead(McSva* pB2, double T) const;
    // Rows 1 and 2 of a moving motion whose row 2 is as the axis's cycle left it (position and
    // velocity those of row 1 to the bit, acceleration 0): its writer has not run yet this tick.
    static bool Row2Unwritten(const McSva& r1, const McSva& r2)
    {
        return r1.v != 0.0 && r2.a == 0.0 && r2.v == r1.v && r2.s == r1.s;
    }

protected:
    // Init after the input update: unless warm, state and errCode 0 (no axis is touched).
    XSHORT CoupleInit(const McCoupleDef& d, XBYTE bWarm);
    // The cycle after the input update: 0, or -114 without a period.
    XSHORT CoupleStep(const McCoupleDef& d);
    // CoupleStep in two halves, for a family that reads the axes before the frame runs: the
    // references passed on and resolved (Slave(), Master(k)); false when one is missing, the
    // block then handled as such. Then, only after true, the rest of the cycle.
    bool CoupleRefs(const McCoupleDef& d);
    XSHORT CoupleRun(const McCoupleDef& d);

    // The data of the running tick.
    const McCoupleDef& Def() const { return *m_pDef; }
    OM_Axis* Slave() const { return m_pSlave; }
    OM_Axis* Master(int k = 0) const { return m_pMaster[k]; }
    double T() const { return m_dT; }
    // A side row k of the slave's coupling without the phase offset in it (row k of the
    // slave's second trajectory, while phasing adds it).
    McSva WithoutOffset(McSva side, int k) const;
    // A ramp-in of rt seconds (one at least a tick long) still runs at the slave's time.
    bool RampInRuns(double rt) const;
    XLONG State() const { return XStatLong(this, m_pDef->stState); }
    void SetState(XLONG s) const { XSetStatLong(this, m_pDef->stState, s); }
    XLONG Err() const { return XStatLong(this, m_pDef->stErr); }
    void SetErr(XLONG e) const { XSetStatLong(this, m_pDef->stErr, e); }
    XLONG Tick() const { return m_pDef->stTick >= 0 ? XStatLong(this, m_pDef->stTick) : 0; }
    void SetTick(XLONG n) const
    {
        if (m_pDef->stTick >= 0)
            XSetStatLong(this, m_pDef->stTick, n);
    }
    bool Execute() const { return XInBool(this, m_pDef->inExec); }
    bool HoldsAct() const { return m_pSlave != nullptr && m_pSlave->StRef(OM_Axis::ST_ACT_MOVE) == this; }
    // Ends the block in its final state and hands actMove on (the queue moves up, the slave
    // is rebased and runs on at its velocity, the family's bits are cleared).
    void Release();
    // The slave joining a ramp-in's target (cam-in, combine-axes), g the target now and one and
    // two ticks ahead, *pJoin how it joins. A target beyond the slave's limits ends the coupling
    // (EndJoin); a ramp-in whose row 1 breaks them gives way to the chase (the ramp-in in the
    // states stR0..stR0 + 5 and stRt is dropped), which writes rows 1 and 2 until the slave has
    // joined. False when the coupling ended; sWho names the block in the trace.
    bool GuardJoin(const McSva g[3], McRampInJoin* pJoin, XSHORT stR0, XSHORT stRt, const XCHAR* sWho);
    // Ends the coupling with code (0: nothing, false) and hands the slave to the axis's error
    // stop, which brakes it at its deceleration.
    bool EndJoin(XLONG code, const XCHAR* sWho);
    // Ends the block with code err: it unlinks itself at the end of the tick.
    void Fail(XLONG err) const
    {
        SetErr(err);
        SetState(m_pDef->fam.finalState);
    }

private:
    // Caps the phase shift that runs on the slave to what the masters leave of its limits,
    // with the rows as the block reads them now (McPhaseCapAtCoupling).
    void CapPhaseShift();
    void NoReference();
    void Supervise();
    bool AxisNotReady(const OM_Axis* ax) const;
    void Machine();
    McCoupleStep Start();
    McCoupleStep HandOver();
    McCoupleStep Promote();
    McCoupleStep ActivateSlave();
    void Unlink(OM_Axis* ax);
    void Outputs();

    const McCoupleDef* m_pDef = nullptr;
    OM_Axis* m_pSlave = nullptr;
    OM_Axis* m_pMaster[2] = {nullptr, nullptr};
    double m_dT = 0.0;
    // The slave whose slots the block may hold since its last start: compared and checked
    // with McAxisFromRef before any use, so that a block whose reference went missing still
    // gives its slots back.
    const void* m_pHeld = nullptr;
    bool m_bRefusal = false;  // the outputs of the last tick showed a refusal (its trace line)
    McLiveMemo m_Memo[3];  // the lookups of master 1, master 2 and the slave
};

// Declarative base of a coupling class D: Init and the cycle through the frame with
// D::kCouple. Base is McCouple or a family base derived from it.
template <class D, class Base = McCouple>
class McCoupleBlock : public XBlockDef<D, Base> {
public:
    XSHORT Start(XBYTE bWarm) { return this->CoupleInit(D::kCouple, bWarm); }
    XSHORT Step() { return this->CoupleStep(D::kCouple); }
};
