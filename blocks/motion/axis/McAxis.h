// The axis block OM_Axis and the interface every motion block shares with it.
//
// An axis holds the whole state of one axis in its pins: the drive's signals as inputs, the
// axis parameters, the commanded values as outputs, and the commanded trajectory, its state
// machine, the override factors and the references to the blocks that drive it as states.
// Its output axisRef is the axis reference: every single-axis and master/slave block takes
// it on a reference input, passes it on unchanged and works on the axis's inputs and states
// directly by their indexes. Those indexes are fixed: configurations and every motion block
// rely on them.
//
// Driving an axis: a block becomes the driving block by writing itself into actMove and then
// writes row 2 of the trajectory (s_t2 .. m_t2, relative to s0) every cycle; the axis moves
// the three rows on by one each cycle, supervises the result, stops on its own with the
// system deceleration when a check fails, and coasts at the velocity it was left with when
// no block drives it any more. A row that is not a number or breaks the system limits is not
// taken: the axis stops from the state of the cycle before.
#pragma once

#include <cmath>

#include "McLibNames.h"
#include "McRowRule.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"
#include "platform/XResult.h"

// State of an axis (mcState, output iState).
enum McState : XLONG {
    MC_DISABLED = 0,
    MC_STANDSTILL = 1,
    MC_HOMING = 2,
    MC_DISCRETE = 3,
    MC_CONTINUOUS = 4,
    MC_SYNCHRONIZED = 5,
    MC_GROUP_MOVING = 6,  // moves as a member of an axes group ("Coordinated motion")
    MC_STOPPING = 7,
    MC_ERRORSTOP = 8,
};

// Bits of bufState and who sets them. The axis clears only MCB_AXIS_RAMP by itself; it
// clears the whole word when it is disabled, takes over a stop, or ends its stop ramp.
enum : XLONG {
    MCB_SUPERIMPOSED = 0x1,      // superimposed blocks: rows 24-35 are active and added
    MCB_PHASING = 0x2,           // phasing blocks: rows 24-35 hold a phase offset that the coupling
                                 // blocks of this slave add to their master (never added by the axis);
                                 // cleared with 0x1 by a command that folds the superimposed motion in
    MCB_CAM = 0x4,               // a cam-in block commands the axis as a slave
    MCB_GEAR = 0x8,              // a gear-in or gear-in-position block commands the axis as a slave
    MCB_AXIS_RAMP = 0x10,        // the axis: it drives the trajectory itself (coasting, stop ramp)
    MCB_HOMED = 0x20,            // homing blocks: the axis has a reference
    MCB_NEW_MOVE = 0x100,        // move blocks: 0x100, 0x200, 0x400 set together on taking actMove
    MCB_NEW_MOVE_2 = 0x200,
    MCB_NEW_MOVE_3 = 0x400,
    MCB_NEW_MOVE_ALL = 0x700,
    MCB_CAM_OUT = 0x800,         // MC_CamOut: disengage request to a cam-in block, one tick long
    MCB_GEAR_OUT = 0x1000,       // MC_GearOut: disengage request to a gear-in block, one tick long
    MCB_OVERRIDE = 0x10000,      // override blocks: new factors this cycle (commands re-plan on it);
                                 // cleared by them on their next unchanged tick, on Enable falling, at Init
    MCB_PREPARING = 0x20000,     // the axis, every enabled cycle; cleared by OM_AxisOut
};

// Relative tolerance of the motion blocks (1e-6 of the scale) and the factor a limit may be
// exceeded by.
constexpr double kMcEps = 1e-6;
constexpr double kMcLimitTol = 1.000001;

// Tick counts (of a plan, of an axis or a group) are unsigned 32-bit counts kept in a Long
// static: the count after n, wrapping.
inline XLONG McTickInc(XLONG n) { return static_cast<XLONG>(static_cast<XDWORD>(n) + 1u); }

namespace mcpins {

constexpr _XAV kRefDef = XAVDef(XAviOfType(XAV_REFERENCE));
constexpr _XAV kErrDef = XAVDef(XAviOfType(XAV_ERROR));

// The error-code output of the motion blocks: an Error value over the 16-bit range.
constexpr _XOI ErrorOut(const XCHAR* pszName, XLONG lHelp = -1)
{
    return _XOI{pszName, lHelp, {0, 0, -32768.0, 32767.0, kErrDef}};
}
constexpr _XII BoolIn(const XCHAR* pszName, XWORD wFlags, XLONG lHelp = -1)
{
    return XInPin(pszName, wFlags, XTM_INTEGER, XAVDefBool(0), lHelp);
}
constexpr _XII NumIn(const XCHAR* pszName, XWORD wFlags, XLONG lHelp = -1)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(0.0), lHelp);
}
constexpr _XOI DoubleOut(const XCHAR* pszName, XLONG lHelp = -1)
{
    return XOutPin(pszName, XAVDefDouble(0.0), 0, lHelp);
}
constexpr _XOI BoolOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDefBool(0)); }

// The axis reference on the input of a block that works on an axis, and passed on.
constexpr _XII kAxisIn = XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE, kRefDef);
constexpr _XOI kAxisOut = XOutPin(u"yAxis", kRefDef);
// The state of a command given by Execute in the previous cycle.
constexpr _XSI kExecStat = XOutPin(u"xExec", XAVDefBool(0));

}  // namespace mcpins

// A reference held in state i of a block (null when the state holds none).
inline void* McStatRef(const XBlock* pBlock, XSHORT i)
{
    const _XAV* p = pBlock->GetStatAddr(i);
    return XAVType(p) == XAV_REFERENCE ? XAVGetRef(p) : nullptr;
}
// Writes a reference into state i (a state configured with another type is left alone).
inline void McSetStatRef(const XBlock* pBlock, XSHORT i, const void* pRef)
{
    _XAV* p = pBlock->GetStatAddr(i);
    if (XAVType(p) == XAV_REFERENCE)
        XAVSetRef(p, const_cast<void*>(pRef));
}

// OM_Axis: one physical or virtual axis (see the top of this file).
class OM_Axis : public XBlockClass<OM_Axis> {
public:
    static constexpr auto kIn = XIns(
        mcpins::BoolIn(u"HLD", XIF_SIGNAL, XEnumHelp(XHELP_NONE, 37140)),
        mcpins::NumIn(u"ActualPos", XIF_SIGNAL), mcpins::NumIn(u"ActualVelocity", XIF_SIGNAL),
        mcpins::NumIn(u"ActualTorque", XIF_SIGNAL), mcpins::BoolIn(u"LIMN", XIF_SIGNAL),
        mcpins::BoolIn(u"LIMZ", XIF_SIGNAL), mcpins::BoolIn(u"LIMP", XIF_SIGNAL),
        XInPinR(u"AxisType", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1),
                XEnumHelp(XHELP_NONE, 37133)),
        mcpins::BoolIn(u"EnableLimitPos", XIF_PARAM), mcpins::NumIn(u"SWLimitPos", XIF_PARAM),
        mcpins::NumIn(u"MaxPosSystem", XIF_PARAM), mcpins::BoolIn(u"EnableLimitNeg", XIF_PARAM),
        mcpins::NumIn(u"SWLimitNeg", XIF_PARAM), mcpins::NumIn(u"MinPosSystem", XIF_PARAM),
        mcpins::BoolIn(u"EnablePosLagMonitor", XIF_PARAM),
        mcpins::NumIn(u"MaxPositionLag", XIF_PARAM), mcpins::NumIn(u"MaxVelocitySystem", XIF_PARAM),
        mcpins::NumIn(u"MaxVelocityAppl", XIF_PARAM),
        mcpins::NumIn(u"MaxAccelerationSystem", XIF_PARAM),
        mcpins::NumIn(u"MaxAccelerationAppl", XIF_PARAM),
        mcpins::NumIn(u"MaxDecelerationSystem", XIF_PARAM),
        mcpins::NumIn(u"MaxDecelerationAppl", XIF_PARAM), mcpins::NumIn(u"MaxJerk", XIF_PARAM),
        mcpins::NumIn(u"MaxTorque", XIF_PARAM), mcpins::NumIn(u"kta", XIF_PARAM),
        mcpins::BoolIn(u"ReverseLimit", XIF_PARAM));
    static constexpr auto kOut = XOuts(
        XOutPin(u"axisRef", mcpins::kRefDef), mcpins::DoubleOut(u"CommandedPosition"),
        mcpins::DoubleOut(u"CommandedVelocity"), mcpins::DoubleOut(u"CommandedAcceleration"),
        mcpins::DoubleOut(u"CommandedTorque"),
        XOutPin(u"iState", XAVDefLong(0), XIF_ENUM, XEnumHelp(XHELP_NONE, 37131)),
        mcpins::ErrorOut(u"ErrorID"));
    static constexpr auto kStat = XOuts(
        // rows 0, 1 and 2 of the primary trajectory
        mcpins::DoubleOut(u"s"), mcpins::DoubleOut(u"v"), mcpins::DoubleOut(u"a"),
        mcpins::DoubleOut(u"m"), mcpins::DoubleOut(u"s_t1"), mcpins::DoubleOut(u"v_t1"),
        mcpins::DoubleOut(u"a_t1"), mcpins::DoubleOut(u"m_t1"), mcpins::DoubleOut(u"s_t2"),
        mcpins::DoubleOut(u"v_t2"), mcpins::DoubleOut(u"a_t2"), mcpins::DoubleOut(u"m_t2"),
        // the current segment
        mcpins::DoubleOut(u"s0"), mcpins::DoubleOut(u"sf"), mcpins::DoubleOut(u"vf"),
        mcpins::DoubleOut(u"af"), mcpins::DoubleOut(u"vm"), mcpins::DoubleOut(u"am"),
        mcpins::DoubleOut(u"dm"), mcpins::DoubleOut(u"jm"),
        // the queued segment
        mcpins::DoubleOut(u"sf_n"), mcpins::DoubleOut(u"vf_n"), mcpins::DoubleOut(u"af_n"),
        mcpins::DoubleOut(u"vm_n"),
        // rows 0, 1 and 2 of the superimposed trajectory
        mcpins::DoubleOut(u"s2"), mcpins::DoubleOut(u"v2"), mcpins::DoubleOut(u"a2"),
        mcpins::DoubleOut(u"m2"), mcpins::DoubleOut(u"s2_t1"), mcpins::DoubleOut(u"v2_t1"),
        mcpins::DoubleOut(u"a2_t1"), mcpins::DoubleOut(u"m2_t1"), mcpins::DoubleOut(u"s2_t2"),
        mcpins::DoubleOut(u"v2_t2"), mcpins::DoubleOut(u"a2_t2"), mcpins::DoubleOut(u"m2_t2"),
        // offsets, overrides, timing, state and references
        mcpins::DoubleOut(u"sAdd"), mcpins::DoubleOut(u"vMul"), mcpins::DoubleOut(u"aMul"),
        mcpins::DoubleOut(u"jMul"), mcpins::DoubleOut(u"sample"), XOutPin(u"t0", XAVDefLong(0)),
        XOutPin(u"tick", XAVDefLong(0)), XOutPin(u"mcState", XAVDefLong(0)),
        XOutPin(u"bufState", XAVDefLong(0)), XOutPin(u"errCode", mcpins::kErrDef),
        XOutPin(u"actMove", mcpins::kRefDef), XOutPin(u"nextMove", mcpins::kRefDef),
        XOutPin(u"nnMove", mcpins::kRefDef), XOutPin(u"actMove2", mcpins::kRefDef));
    static constexpr XClassDef kDef = {u"OM_Axis", XLibClsid(0x572), -1, kLibMcSingle, 0};

    // Inputs.
    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD"), IN_ACT_POS = XPin(kIn, u"ActualPos"),
        IN_ACT_VEL = XPin(kIn, u"ActualVelocity"), IN_ACT_TRQ = XPin(kIn, u"ActualTorque"),
        IN_LIMN = XPin(kIn, u"LIMN"), IN_LIMZ = XPin(kIn, u"LIMZ"), IN_LIMP = XPin(kIn, u"LIMP"),
        IN_AXIS_TYPE = XPin(kIn, u"AxisType"), IN_EN_LIM_POS = XPin(kIn, u"EnableLimitPos"),
        IN_SW_LIM_POS = XPin(kIn, u"SWLimitPos"), IN_MAX_POS = XPin(kIn, u"MaxPosSystem"),
        IN_EN_LIM_NEG = XPin(kIn, u"EnableLimitNeg"), IN_SW_LIM_NEG = XPin(kIn, u"SWLimitNeg"),
        IN_MIN_POS = XPin(kIn, u"MinPosSystem"), IN_EN_LAG = XPin(kIn, u"EnablePosLagMonitor"),
        IN_MAX_LAG = XPin(kIn, u"MaxPositionLag"), IN_V_SYS = XPin(kIn, u"MaxVelocitySystem"),
        IN_V_APPL = XPin(kIn, u"MaxVelocityAppl"), IN_A_SYS = XPin(kIn, u"MaxAccelerationSystem"),
        IN_A_APPL = XPin(kIn, u"MaxAccelerationAppl"),
        IN_D_SYS = XPin(kIn, u"MaxDecelerationSystem"),
        IN_D_APPL = XPin(kIn, u"MaxDecelerationAppl"), IN_JERK = XPin(kIn, u"MaxJerk"),
        IN_MAX_TRQ = XPin(kIn, u"MaxTorque"), IN_KTA = XPin(kIn, u"kta"),
        IN_REVERSE_LIMIT = XPin(kIn, u"ReverseLimit");
    // Outputs.
    static constexpr XSHORT OUT_AXIS_REF = XPin(kOut, u"axisRef"),
        OUT_POS = XPin(kOut, u"CommandedPosition"), OUT_VEL = XPin(kOut, u"CommandedVelocity"),
        OUT_ACC = XPin(kOut, u"CommandedAcceleration"), OUT_TRQ = XPin(kOut, u"CommandedTorque"),
        OUT_STATE = XPin(kOut, u"iState"), OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    // States: row k of the primary trajectory starts at ST_S + 4k (s, v, a, m), of the
    // superimposed one at ST_S2 + 4k.
    static constexpr XSHORT ST_S = XPin(kStat, u"s"), ST_V = XPin(kStat, u"v"),
        ST_A = XPin(kStat, u"a"), ST_M = XPin(kStat, u"m"), ST_S_T1 = XPin(kStat, u"s_t1"),
        ST_V_T1 = XPin(kStat, u"v_t1"), ST_A_T1 = XPin(kStat, u"a_t1"),
        ST_M_T1 = XPin(kStat, u"m_t1"), ST_S_T2 = XPin(kStat, u"s_t2"),
        ST_V_T2 = XPin(kStat, u"v_t2"), ST_A_T2 = XPin(kStat, u"a_t2"),
        ST_M_T2 = XPin(kStat, u"m_t2"), ST_S0 = XPin(kStat, u"s0"), ST_SF = XPin(kStat, u"sf"),
        ST_VF = XPin(kStat, u"vf"), ST_AF = XPin(kStat, u"af"), ST_VM = XPin(kStat, u"vm"),
        ST_AM = XPin(kStat, u"am"), ST_DM = XPin(kStat, u"dm"), ST_JM = XPin(kStat, u"jm"),
        ST_SF_N = XPin(kStat, u"sf_n"), ST_VF_N = XPin(kStat, u"vf_n"),
        ST_AF_N = XPin(kStat, u"af_n"), ST_VM_N = XPin(kStat, u"vm_n"),
        ST_S2 = XPin(kStat, u"s2"), ST_V2 = XPin(kStat, u"v2"), ST_A2 = XPin(kStat, u"a2"),
        ST_M2 = XPin(kStat, u"m2"), ST_S2_T1 = XPin(kStat, u"s2_t1"),
        ST_V2_T1 = XPin(kStat, u"v2_t1"), ST_A2_T1 = XPin(kStat, u"a2_t1"),
        ST_M2_T1 = XPin(kStat, u"m2_t1"), ST_S2_T2 = XPin(kStat, u"s2_t2"),
        ST_V2_T2 = XPin(kStat, u"v2_t2"), ST_A2_T2 = XPin(kStat, u"a2_t2"),
        ST_M2_T2 = XPin(kStat, u"m2_t2"), ST_SADD = XPin(kStat, u"sAdd"),
        ST_VMUL = XPin(kStat, u"vMul"), ST_AMUL = XPin(kStat, u"aMul"),
        ST_JMUL = XPin(kStat, u"jMul"), ST_SAMPLE = XPin(kStat, u"sample"),
        ST_T0 = XPin(kStat, u"t0"), ST_TICK = XPin(kStat, u"tick"),
        ST_STATE = XPin(kStat, u"mcState"), ST_BUF = XPin(kStat, u"bufState"),
        ST_ERR = XPin(kStat, u"errCode"), ST_ACT_MOVE = XPin(kStat, u"actMove"),
        ST_NEXT_MOVE = XPin(kStat, u"nextMove"), ST_NN_MOVE = XPin(kStat, u"nnMove"),
        ST_ACT_MOVE2 = XPin(kStat, u"actMove2");
    static_assert(ST_S_T1 == ST_S + 4 && ST_S_T2 == ST_S + 8 && ST_S2_T1 == ST_S2 + 4 &&
                  ST_S2_T2 == ST_S2 + 8);

    // Registers the axis as one that reference inputs may name (see McAxisOf).
    OM_Axis();
    ~OM_Axis() override;

    XSHORT Init(XBYTE bWarm) override;
    // -114 without a period (before anything else), -103 when the input update fails, else
    // 0: one cycle of the axis.
    XSHORT Main() override;

    // Pins of the axis by index, for the blocks that work on it.
    double St(XSHORT i) const { return XStatDouble(this, i); }
    void SetSt(XSHORT i, double v) const { XSetStatDouble(this, i, v); }
    XLONG StL(XSHORT i) const { return XStatLong(this, i); }
    void SetStL(XSHORT i, XLONG v) const { XSetStatLong(this, i, v); }
    void* StRef(XSHORT i) const { return McStatRef(this, i); }
    void SetStRef(XSHORT i, const void* pBlock) const { McSetStatRef(this, i, pBlock); }
    double In(XSHORT i) const { return XInDouble(this, i); }
    bool InBool(XSHORT i) const { return XInBool(this, i); }
    XLONG State() const { return StL(ST_STATE); }
    XLONG Buf() const { return StL(ST_BUF); }
    bool Superimposed() const { return (Buf() & MCB_SUPERIMPOSED) != 0; }
    // Totals of row 0: the primary value plus the superimposed one while it is active.
    double TotalPos() const
    {
        return Superimposed() ? St(ST_S0) + St(ST_S) + St(ST_S2) : St(ST_S0) + St(ST_S);
    }
    double TotalVel() const { return Superimposed() ? St(ST_V) + St(ST_V2) : St(ST_V); }
    double TotalAcc() const { return Superimposed() ? St(ST_A) + St(ST_A2) : St(ST_A); }
    double TotalTrq() const { return Superimposed() ? St(ST_M) + St(ST_M2) : St(ST_M); }
    double EpsV() const { return kMcEps * In(IN_V_SYS); }
    double EpsA() const { return kMcEps * In(IN_A_SYS); }
    // The rule rows of this axis keep from one tick to the next (McRowRule.h), at period T.
    McRowRule RowRule(double T) const
    {
        return McRowRule::Of(T, In(IN_V_SYS), In(IN_A_SYS), In(IN_D_SYS), In(IN_JERK));
    }
    // The parameters are consistent (every comparison false with a NaN).
    bool ParamsConsistent() const;
    // The positions a linear axis (AxisType 1) keeps within: its system range narrowed by the
    // enabled software limits, in *pLo and *pHi; false for a cyclic axis, whose position the axis
    // supervises against neither.
    bool Range(double* pLo, double* pHi) const
    {
        if (XInLong(this, IN_AXIS_TYPE) != 1)
            return false;
        // A limit that is no number stays one (nothing lies within it).
        const double minPos = In(IN_MIN_POS), maxPos = In(IN_MAX_POS);
        const double swNeg = In(IN_SW_LIM_NEG), swPos = In(IN_SW_LIM_POS);
        *pLo = InBool(IN_EN_LIM_NEG) && !(swNeg <= minPos) ? swNeg : minPos;
        *pHi = InBool(IN_EN_LIM_POS) && !(swPos >= maxPos) ? swPos : maxPos;
        return true;
    }
    // The block whose aborting entry set the take-over marks (bufState 0x700) last; compared,
    // never dereferenced. It clears the marks on its next tick also when its command failed
    // in the tick it took the axis and so no longer holds actMove.
    const void* TakenBy() const { return m_pTakenBy; }
    void SetTakenBy(const void* pBlock) { m_pTakenBy = pBlock; }

private:
    void FollowDrive();
    // Snaps row 2 to rest within the tolerances (its acceleration, and its velocity where the
    // acceleration was snapped), then moves the rows of both motions on by one.
    void ShiftRows();
    void Supervise(double pos, double vel, double acc, double brake, bool& bStop);
    // Supervise's parts: limit switches, position range, software limits and lag (not while
    // homing); velocity, acceleration and a superimposed motion's leftover velocity.
    void SupervisePosition(XLONG state, double pos, double vel, double brake, bool bTrace, bool& bStop);
    void SuperviseMotion(XLONG state, double vel, double acc, bool bTrace, bool& bStop);
    // A failing check: requests the stop and writes its code.
    void Fail(XLONG code, bool& bStop);
    // The checks (or the error stop already under way), then the coast of an undriven axis.
    void Guard(double pos, double vel, double acc, double brake, double D, double T);
    // The outputs from row 0; an axis with inconsistent parameters withholds its reference.
    void WriteOutputs(bool bConsistent);
    void ErrorStop(double pos, double vel, double D, double T);
    void Coast(double T);
    void WrapCyclic(double& pos);
    // Row 0 (with the superimposed row while it is added) holds numbers only.
    bool RowFinite() const;
    // The code of the system limit row 0 breaks against the state of the last cycle, or 0: a
    // linear axis's position moving further out of [MinPosSystem, MaxPosSystem] (-710; not
    // while homing or in ErrorStop, whose ramp may end beyond the range), a velocity beyond
    // MaxVelocitySystem (-711), an acceleration beyond MaxAccelerationSystem or
    // MaxDecelerationSystem in the direction of motion, or a velocity change in one cycle
    // beyond the larger of the two (-712); then the row rule (McRowRule::CheckAxis) against the
    // last row: a velocity change beyond what the accelerations give on a jerk-limited axis
    // (-712), a position change beyond what the velocities reach by more than the allowance
    // CheckAxis names (-711).
    XLONG RowBeyondSystem(const McRow& last, double T) const;
    void RefuseRow(const McRow& last, XLONG code, double T);

    // The system deceleration of the last cycle with consistent parameters: the error stop
    // brakes with it while the parameters are not consistent (0: none seen yet).
    double m_dStopDecel = 0.0;
    const void* m_pTakenBy = nullptr;
    // The totals of row 0 the axis commanded last while enabled (numbers only).
    double m_dLastPos = 0.0, m_dLastVel = 0.0, m_dLastAcc = 0.0;
};

// Two periods a and b differ by more than 1 % of the block's period T, the rule by which every
// block that commands an axis refuses its command with -723: exactly 1 % passes (the bound
// carries the rounding of the difference); a period that is not a number differs.
inline bool McPeriodsDiffer(double a, double b, double T)
{
    return !(std::fabs(a - b) <= T / 100.0 * (1.0 + 1e-9));
}
// The block's period T and the period of its axis (sample) differ by more than 1 % of T.
inline bool McAxisPeriodDiffers(double T, const OM_Axis* ax)
{
    return McPeriodsDiffer(T, ax->St(OM_Axis::ST_SAMPLE), T);
}

// Writes a reference into a reference output (an output configured with another type is left
// alone).
inline void McSetOutRef(const XBlock* pBlock, XSHORT nOut, const void* pRef)
{
    _XAV* p = pBlock->GetOutAddr(nOut);
    if (XAVType(p) == XAV_REFERENCE)
        XAVSetRef(p, const_cast<void*>(pRef));
}

// Passes a block's axis reference input on to its reference output, unchanged.
inline void McPassRef(const XBlock* pBlock, XSHORT nIn, XSHORT nOut)
{
    const _XAV* p = &pBlock->GetInAddr(nIn)->xav;
    McSetOutRef(pBlock, nOut, XAVType(p) == XAV_REFERENCE ? XAVGetRef(p) : nullptr);
}

struct McLiveMemo;

// The axis a block's reference input names: null when the input holds no reference, or one
// that is not a live OM_Axis of this plug-in, or an axis of another executive than the
// block's. Nothing is read through a reference before it passed these checks. With a memo
// (McLiveSet.h) the table of live axes is asked only when the reference or the live objects
// changed since it last passed.
OM_Axis* McAxisOf(const XBlock* pBlock, XSHORT nIn, McLiveMemo* pMemo = nullptr);
// The axis pRef names, under the same checks as McAxisOf (live OM_Axis of pBlock's executive).
OM_Axis* McAxisFromRef(const XBlock* pBlock, const void* pRef, McLiveMemo* pMemo = nullptr);
