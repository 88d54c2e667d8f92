// OM_AxesGroup: two or more OM_Axis blocks moving as one machine.
//
// The group keeps its whole state in its pins: the command queue that the coordinated move
// blocks fill (three slots and a superimposed one: word, parameter record, owner), the plan
// of the running command, the samples of the commanded state now and one and two ticks ahead
// in machine coordinates, the frame into product coordinates and the kinematic function into
// axis coordinates. Every tick its Main starts, finishes, aborts and stops commands and
// writes the member axes' commanded state one and two ticks ahead, which each axis takes over
// in its own cycle. The statics and arrays are reached by index by the blocks that work on a
// group, so their order is fixed.
#pragma once

#include "axis/McAxis.h"
#include "common/XArrPins.h"
#include "geometry/McGroupRec.h"
#include "geometry/McTransform.h"

// A kinematic function as the group's static kinFunc names it: the function and whether it
// is the identity (a group without a kinematic transformation).
struct McKinematics {
    McKinFunc func;
    bool identity;
};
// The identity kinematics, installed by the group whenever kinFunc is empty.
extern const McKinematics g_McKinIdentity;

// Values of the status word cmdState below 0 (see McGroupRec.h for the planned form).
enum : int32_t {
    MCG_IDLE = -1,       // no plan: the active command starts when it has an owner
    MCG_DONE = -2,       // the plan has reached its end: the next command starts
    MCG_FAILED = -3,     // aborted or failed; errCode holds the code
    MCG_HOLD_PCS = -4,   // holds the last product-coordinate position, following the frame
    MCG_STOPPED = -5,    // braking ended while the group is Stopping
};
// Phases of cmdStateSi in its low 12 bits.
constexpr uint32_t kMcSiRestart = 0xFFF, kMcSiEnded = 0xFFE, kMcSiFailed = 0xFFD;

// flgState bits.
enum : uint32_t {
    MCF_OVERRIDE = 0x1,      // override factors changed: re-plan
    MCF_STOP = 0x2,          // stop request
    MCF_ABORT = 0x4,         // abort the active command (cleared by the requester)
    MCF_NEXT_ADDED = 0x8,    // a new next command: re-plan the blend into it
    MCF_STARTING_NEXT = 0x10,  // the next command is being started
    MCF_NONE_PLANNED = 0x20,   // ... and there was none to plan: one queued since moves up unplanned
    MCF_ABORT_SI = 0x100,    // abort the superimposed command (cleared by the requester)
    MCF_FINISHING_SI = 0x200,  // the superimposed command is being finished
    MCF_CORNER = 0x400,      // the next linear command is blended in as a corner
    MCF_INTERRUPTED = 0x800,
    MCF_ABORT_HELD = 0x1000,  // the aborting command waits at its start (velocity of the sum)
};
// Slots mcGroupCompute plans (see there).
enum : int { kMcSlotActive = 0, kMcSlotNext = 1, kMcSlotAtOrigin = 3, kMcSlotSi = 4 };
// Modes of mcGroupComputeBlend: abort by superposition, blend into the next command, the
// command behind a hold taking the hold's motion over.
enum : int { kMcBlendAbort = 1, kMcBlendInto = 2, kMcBlendHoldOver = 3 };
// The count t1 of a main plan that a blend by superposition holds at its start (at rest on
// its origin) until its sum with the remainder keeps the axes' limits: written each tick it
// holds, so that the tick's count finds it one higher.
constexpr XLONG kMcT1Held = -4;
// Bit 16 of the after-next command word: its owner stays in its slot when the queue moves up.
constexpr uint32_t kMcKeepNnOwner = 0x10000;

// The re-plan requests an abort takes over: the abort plans the new active command itself.
constexpr uint32_t kMcFlagsAbortTakes = MCF_OVERRIDE | MCF_NEXT_ADDED | MCF_STARTING_NEXT | MCF_CORNER;
// The requests a stop request ends: it re-plans the active and the superimposed command.
constexpr uint32_t kMcFlagsStopEnds = MCF_OVERRIDE | MCF_STOP | MCF_NEXT_ADDED | MCF_FINISHING_SI;
// The requests a stop in ErrorStop ends: every one but the interrupt mark.
constexpr uint32_t kMcFlagsErrorStopEnds =
    kMcFlagsStopEnds | MCF_ABORT | MCF_STARTING_NEXT | MCF_ABORT_SI | MCF_CORNER;

// Bit of a member's bufState that asks the group to read the axis back while idle: the
// homing blocks' MCB_HOMED (the axis has a new reference), also set by the set-position block.
constexpr XLONG kMcBufReadBack = MCB_HOMED;

// The group's own stop command: kind stop, BufferMode aborting, TransitionMode 10.
constexpr uint32_t kMcGroupStop = 0xA11;
constexpr uint32_t MCC_TM_STOP = 0xA00;

// Print masks of the group's traces; the group's own lines also need run-time flag 0x400.
constexpr XDWORD kMcTraceFail = 0x1000, kMcTraceEvent = 0x4000, kMcTracePlan = 0x8000;

namespace mcpins {
// The group reference on the input of a block that works on a group, and passed on.
constexpr _XII kGroupRefIn = XInPin(u"uAxesGroup", XIF_CONNECTABLE, XTM_REFERENCE, kRefDef);
constexpr _XOI kGroupRefOut = XOutPin(u"yAxesGroup", kRefDef);
// Outputs of the group blocks that act once on an edge of Execute.
constexpr auto kGroupDoneOuts = XOuts(kGroupRefOut, BoolOut(u"Done"), BoolOut(u"Busy"),
                                      BoolOut(u"CommandAborted"), BoolOut(u"Error"), ErrorOut(u"ErrorID"));
constexpr _XII GroupCount(const XCHAR* pszName, double dMax, XLONG lDef, XLONG lHelp)
{
    return XInPinR(pszName, XIF_PARAM, XTM_INTEGER, 1, dMax, XAVDefLong(lDef), lHelp);
}
}  // namespace mcpins

class OM_AxesGroup : public XBlockClass<OM_AxesGroup> {
public:
    static constexpr auto kIn = XIns(
        mcpins::GroupCount(u"McsCount", kMcMaxMcs, 6, 38633),
        mcpins::GroupCount(u"AcsCount", kMcMaxAcs, 6, 38634),
        mcpins::GroupCount(u"PosCount", kMcMaxMcs, 3, 38635),
        mcpins::NumIn(u"Velocity", XIF_PARAM, 37760), mcpins::NumIn(u"Acceleration", XIF_PARAM, 37758),
        mcpins::NumIn(u"Jerk", XIF_PARAM, 37761));
    static constexpr auto kOut = XOuts(
        XOutPin(u"refGroup", mcpins::kRefDef), XOutPin(u"refPos", mcpins::kRefDef),
        XOutPin(u"iState", XAVDefLong(0)), mcpins::ErrorOut(u"ErrorID", 37513));
    static constexpr auto kStat = XOuts(
        mcpins::DoubleOut(u"vMul"), mcpins::DoubleOut(u"aMul"), mcpins::DoubleOut(u"jMul"),
        mcpins::DoubleOut(u"sample"), XOutPin(u"tick", XAVDefLong(0)),
        XOutPin(u"mcState", XAVDefLong(0)), XOutPin(u"flgState", XAVDefLong(0)),
        XOutPin(u"errCode", mcpins::kErrDef), XOutPin(u"t1", XAVDefLong(0)),
        XOutPin(u"cmdState", XAVDefLong(0)), XOutPin(u"cmdAct", XAVDefLong(0)),
        XOutPin(u"cmdNext", XAVDefLong(0)), XOutPin(u"cmdNn", XAVDefLong(0)),
        XOutPin(u"tSi", XAVDefLong(0)), XOutPin(u"cmdStateSi", XAVDefLong(0)),
        XOutPin(u"cmdActSi", XAVDefLong(0)), XOutPin(u"kinTran", mcpins::kRefDef),
        XOutPin(u"kinFunc", mcpins::kRefDef), XOutPin(u"moveAct", mcpins::kRefDef),
        XOutPin(u"moveNext", mcpins::kRefDef), XOutPin(u"moveNn", mcpins::kRefDef),
        XOutPin(u"moveActSi", mcpins::kRefDef));
    static constexpr auto kArr = XArrs(
        XArrPin(u"axes", 0, XAV_REFERENCE, kMcMaxAcs), XArrPin(u"sva", 0, XAV_DOUBLE, 3 * 4 * kMcMaxMcs),
        XArrPin(u"mcs2pcs", 0, XAV_DOUBLE, kMcFrameSize), XArrPin(u"sAdd", 0, XAV_DOUBLE, kMcMaxMcs),
        XArrPin(u"stateAct", 0, XAV_DOUBLE, kMcRecSize), XArrPin(u"parAct", 0, XAV_DOUBLE, kMcRecSize),
        XArrPin(u"parNext", 0, XAV_DOUBLE, kMcRecSize), XArrPin(u"parNn", 0, XAV_DOUBLE, kMcRecSize),
        XArrPin(u"svaSi", 0, XAV_DOUBLE, 13 * kMcMaxAcs), XArrPin(u"stateActSi", 0, XAV_DOUBLE, kMcRecSize),
        XArrPin(u"parActSi", 0, XAV_DOUBLE, kMcRecSize));
    static constexpr XClassDef kDef = {u"OM_AxesGroup", XLibClsid(0x5D0), 37409, kLibMcCoord, 0};

    static constexpr XSHORT IN_MCS = XPin(kIn, u"McsCount"), IN_ACS = XPin(kIn, u"AcsCount"),
        IN_POS = XPin(kIn, u"PosCount"), IN_VEL = XPin(kIn, u"Velocity"),
        IN_ACC = XPin(kIn, u"Acceleration"), IN_JERK = XPin(kIn, u"Jerk");
    static constexpr XSHORT OUT_REF = XPin(kOut, u"refGroup"), OUT_REF_POS = XPin(kOut, u"refPos"),
        OUT_STATE = XPin(kOut, u"iState"), OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_VMUL = XPin(kStat, u"vMul"), ST_AMUL = XPin(kStat, u"aMul"),
        ST_JMUL = XPin(kStat, u"jMul"), ST_SAMPLE = XPin(kStat, u"sample"),
        ST_TICK = XPin(kStat, u"tick"), ST_STATE = XPin(kStat, u"mcState"),
        ST_FLG = XPin(kStat, u"flgState"), ST_ERR = XPin(kStat, u"errCode"),
        ST_T1 = XPin(kStat, u"t1"), ST_CMD_STATE = XPin(kStat, u"cmdState"),
        ST_CMD_ACT = XPin(kStat, u"cmdAct"), ST_CMD_NEXT = XPin(kStat, u"cmdNext"),
        ST_CMD_NN = XPin(kStat, u"cmdNn"), ST_TSI = XPin(kStat, u"tSi"),
        ST_CMD_STATE_SI = XPin(kStat, u"cmdStateSi"), ST_CMD_ACT_SI = XPin(kStat, u"cmdActSi"),
        ST_KIN_TRAN = XPin(kStat, u"kinTran"), ST_KIN_FUNC = XPin(kStat, u"kinFunc"),
        ST_MOVE_ACT = XPin(kStat, u"moveAct"), ST_MOVE_NEXT = XPin(kStat, u"moveNext"),
        ST_MOVE_NN = XPin(kStat, u"moveNn"), ST_MOVE_ACT_SI = XPin(kStat, u"moveActSi");
    enum : XSHORT {
        ARR_AXES, ARR_SVA, ARR_FRAME, ARR_SADD, ARR_STATE, ARR_PAR_ACT, ARR_PAR_NEXT, ARR_PAR_NN,
        ARR_SVA_SI, ARR_STATE_SI, ARR_PAR_ACT_SI, ARR_COUNT
    };
    static_assert(ARR_COUNT == static_cast<XSHORT>(kArr.size()));

    // Registers the group as one that reference inputs may name (see McGroupOf).
    OM_AxesGroup();
    ~OM_AxesGroup() override;

    // Cold (bWarm 0): clears every array, then the inputs; -114 without a period, else the
    // statics are reset. Warm: the inputs only. -103 when the input update fails.
    XSHORT Init(XBYTE bWarm) override;
    // One tick of the group's state machine; -103 when the input update fails, -106 when the
    // inputs or the arrays' sizes are refused (refGroup null, ErrorID -700).
    XSHORT Main() override;

    // Pins by index, for the group's own functions and the blocks that work on a group.
    double St(XSHORT i) const { return XStatDouble(this, i); }
    void SetSt(XSHORT i, double v) const { XSetStatDouble(this, i, v); }
    XLONG StL(XSHORT i) const { return XStatLong(this, i); }
    void SetStL(XSHORT i, XLONG v) const { XSetStatLong(this, i, v); }
    uint32_t StW(XSHORT i) const { return static_cast<uint32_t>(StL(i)); }
    void SetStW(XSHORT i, uint32_t v) const { SetStL(i, static_cast<XLONG>(v)); }
    void* StRef(XSHORT i) const { return McStatRef(this, i); }
    void SetStRef(XSHORT i, const void* p) const { McSetStatRef(this, i, p); }
    void SetFlags(uint32_t bits) const { SetStW(ST_FLG, StW(ST_FLG) | bits); }
    void ClearFlags(uint32_t bits) const { SetStW(ST_FLG, StW(ST_FLG) & ~bits); }
    bool Flag(uint32_t bits) const { return (StW(ST_FLG) & bits) != 0; }
    int Mcs() const { return static_cast<int>(XInLong(this, IN_MCS)); }
    int Acs() const { return static_cast<int>(XInLong(this, IN_ACS)); }
    // Data of array i (its size is checked by Main before anything reads it).
    double* Arr(XSHORT i) const { return reinterpret_cast<double*>(GetArrAddr(i)->pData); }
    // Member axis i as resolved at the start of this tick (null for an empty place, or a
    // reference that is not a live axis of this group's executive).
    OM_Axis* Axis(int i) const { return m_aAxes[i]; }
    // The installed kinematics (the identity while kinFunc is empty).
    const McKinematics* Kinematics() const;
    // The trace of the group's own lines is enabled for mask.
    bool Traced(XDWORD dwMask) const;
    // Coordinate count of a command's coordinate system: AcsCount for ACS, McsCount for MCS
    // and PCS, 0 for another.
    int CoordCount(uint32_t cmdBits) const;
    // The counts and the arrays are within what the buffers hold (checked at every tick).
    bool Valid() const;
    // Every member not in ErrorStop gets ErrorStop with code.
    void MembersErrorStop(XSHORT code) const;
    // The group in ErrorStop with code and its queue flushed.
    void FlushToErrorStop(XSHORT code);
    // Fills the planner's view of the group.
    void FillView(McGroupView& v) const;
    // Logout of the members the group drives (actMove the group), from the last one: each
    // goes back to its own queue at standstill, its commanded position folded into s0.
    void LogoutAxes() const;
    // Plans a slot (mcGroupCompute); when that fails and a blending command follows, the
    // follower is made buffered and the slot planned again (the command ends at rest).
    XSHORT ComputeOrBuffer(int slot);
    // The main plan just planned passes into the command in follower (ST_CMD_NEXT or ST_CMD_NN)
    // moving (a blending BufferMode with a transition other than superposition) and reaches that
    // junction while the rest of a blended or aborted command still runs: the follower is made
    // buffered, and true returned (the caller plans again, the command then ends at rest). The
    // start check follows the main plan only until its end; a corner segment or the next
    // command moving on from it would run beside the rest unchecked.
    bool PassAtRestBesideRemainder(XSHORT follower);
    // The next command has been started, the queue moves up onto it in the group's next tick,
    // and its plan has already ended moving (a line of no length beside a blend's rest): the
    // group then starts the command behind it in that same tick (a queued arc must be
    // constructed by then).
    bool HandsOnAtOnce() const;
    // The group's own stop (its Velocity, Acceleration and Jerk, in coordinates coord) becomes
    // the active command at once and the superimposed slot is emptied; the caller plans it.
    void StopNow(uint32_t coord);

private:
    void ResolveAxes();
    void RefuseInputs();
    void ShiftSamples() const;
    void Supervise(XSHORT& r);
    // A failed re-plan of a running command: the group goes to ErrorStop with code r and
    // stops.
    void FailToErrorStop(XSHORT r) const;
    void Abort(bool& bReplanned, XSHORT& r);
    void Progress(bool& bReplanned, XSHORT& r, bool& bRelease);
    void StartNext(bool& bReplanned, XSHORT& r);
    void MoveQueueUp(bool& bReplanned, XSHORT& r, bool& bRelease);
    bool HoldHandsOnMoving() const;
    bool MainStartsAtRest() const;
    bool SampleMoves(int k) const;
    bool EndsMoving() const;
    void TakeOverFromHold(bool& bReplanned, XSHORT& r);
    void OverrideChange(bool& bReplanned, XSHORT& r);
    void NextAdded(bool& bReplanned, XSHORT& r);
    void StartMain(bool& bReplanned, XSHORT& r);
    void StartSuperimposed(XSHORT& r);
    void CloseTick(bool bReplanned, XSHORT r);
    void Release() const;
    void Superimposed(bool& bRelease);
    // The superimposed slot holds a superimposed command proper, which override changes and
    // stop requests re-plan; the rest of an aborted or blended command (a word without the
    // superimposed bit) runs out on its own plan, which ends at rest.
    bool SiReplannable() const;
    // The rest of an aborted or blended command still runs in the superimposed slot.
    bool RemainderRuns() const;
    void StopRequest(bool& bReplanned, XSHORT& r);

    // The member axes of this tick (see Axis).
    OM_Axis* m_aAxes[kMcMaxAcs] = {};
};

// Plans the command of slot (0 active from the state now, 1 next from the state two ticks
// ahead, 3 active from rest at the superimposed origin, 4 superimposed): 0 planned, else
// the error (-700, -708, -716, -720 or the planner's).
XSHORT mcGroupCompute(OM_AxesGroup* g, int slot);

// Samples the main plan k ticks ahead (k 0, 1, 2) into sva and the member axes; while idle
// it reads the axes back, while holding a product-coordinate position it follows the frame.
// 0, -105, or the error of a failed conversion.
XSHORT mcGroupSample(OM_AxesGroup* g, int k);

// Abort and blend by superposition. Mode 1 starts an aborting active command as mcAbortStart
// decides; where the group takes the motion over, what the old motion still has to do
// (braking along its direction and coming back to the abort point) goes into the
// superimposed slot, and the new active command is planned from rest at the abort point; 0, or
// the error (the group's errCode, cmdState -3). Mode 3 as mode 1 for the command behind a
// hold, which never counts as a stop replacing the motion. Mode 2, every
// tick: once the active command decelerates below the transition velocity of a next command
// with TransitionMode 1, the active command goes on in the superimposed slot relative to its
// target and the next one is planned from rest at that target; 0 (nothing to do, or
// blended), -1 (not possible now) or -700. Another mode: 0.
XSHORT mcGroupComputeBlend(OM_AxesGroup* g, int mode);

// How an aborting command (word cmd) starts on a group that has a motion to abort, speed being
// the group's speed at the command's start: a stop or hold that replaces the motion
// (TransitionMode 10) is planned on from its braking state; below the group's velocity
// tolerance the command starts from where the group stands; otherwise the group takes the
// motion over: it runs out in the superimposed slot and the command starts from rest where
// the group is, that motion included. The group's abort follows it, and so does every block
// that needs to know where an aborting command will start.
enum class McAbortStart { BRAKING, AT_REST, TAKES_OVER };
McAbortStart mcAbortStart(const OM_AxesGroup* g, uint32_t cmd, double speed);

// Whether a main plan that starts from rest may go (its time 0 one tick ahead) while the rest
// of an aborted or blended command runs on in the superimposed slot: the sum of both keeps
// every member axis's acceleration and jerk limits until the rest has ended. True also where
// no such rest runs.
bool mcGroupStartKeepsLimits(const OM_AxesGroup* g);

// Whether the main plan (its time 0 one tick ahead) ends before the rest of an aborted or
// blended command in the superimposed slot, or whether that cannot be told within the ticks a
// start check looks ahead. False where no such rest runs.
bool mcGroupMainEndsBesideRemainder(const OM_AxesGroup* g);

// Samples the superimposed plan k ticks ahead (k 1 or 2; 0 only while a main plan runs)
// into svaSi as an offset from its origin. While a main plan runs mcGroupSample adds the
// offset; otherwise the offset's progress is applied to sva and the member axes here. 0,
// -101 (k 0 with the axes to write), -105, or the error of a failed conversion; a failed
// kind sampler marks cmdStateSi (0xFFD).
XSHORT mcGroupSampleSi(OM_AxesGroup* g, int k);

// Evaluates a plan t seconds into it (rows s, v, a, m of its coordinates into buf) on copies
// of its status word and plan record, which the sampler advances; the group is not changed
// (view: its FillView). 0, -105 for a kind without motion to sample, or the sampler's error.
XSHORT mcGroupPeek(const OM_AxesGroup* g, McGroupView& view, double t, double* buf, int32_t* state, double* plan);

// The group a block's reference input names: null when the input holds no reference, or
// one that is not a live OM_AxesGroup of the block's executive, or a group whose inputs are
// refused (its buffers are then not to be trusted). The block's memo pMemo (axis/McLiveSet.h),
// when given, keeps the group's lookup among the live groups; the rest is checked every call.
struct McLiveMemo;
OM_AxesGroup* McGroupOf(const XBlock* pBlock, XSHORT nIn, McLiveMemo* pMemo = nullptr);
