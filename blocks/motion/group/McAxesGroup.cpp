// OM_AxesGroup: Init and the per-tick state machine (queue progression, axis supervision,
// override and next-command re-planning, stop requests, release of the axes).
#include "McAxesGroup.h"

#include <array>
#include <cmath>
#include <cstring>

#include "axis/McLiveSet.h"
#include "geometry/McTransform.h"
#include "laws/McDoubleList.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

const McKinematics g_McKinIdentity = {&mcKinIdentity, true};

namespace {

using Ax = OM_Axis;

uint32_t SiPhase(int32_t st) { return static_cast<uint32_t>(st) & kMcStatusIndex; }

// TransitionMode 1 (blending by superposition) in a command word.
constexpr uint32_t kMcTmSuperposition = 0x100;

// The groups alive in this process, so that a reference input is resolved only to a group.
using LiveGroups = McLiveSet<OM_AxesGroup>;

// The parameter record of the group's own stop into rec: its Velocity, Acceleration and Jerk.
void PutStopParams(const OM_AxesGroup* g, double* rec)
{
    const double par[4] = {0.0, XInDouble(g, OM_AxesGroup::IN_VEL), XInDouble(g, OM_AxesGroup::IN_ACC),
                           XInDouble(g, OM_AxesGroup::IN_JERK)};
    std::memcpy(rec, par, sizeof par);
}

}  // namespace

// A group left unlisted (no memory) is never resolved from a reference: its users answer -720.
OM_AxesGroup::OM_AxesGroup() { LiveGroups::Add(static_cast<const void*>(this)); }

OM_AxesGroup::~OM_AxesGroup() { LiveGroups::Remove(static_cast<const void*>(this)); }

OM_AxesGroup* McGroupOf(const XBlock* pBlock, XSHORT nIn, McLiveMemo* pMemo)
{
    const _XAV* p = &pBlock->GetInAddr(nIn)->xav;
    if (XAVType(p) != XAV_REFERENCE || XAVGetRef(p) == nullptr)
        return nullptr;
    const void* pRef = XAVGetRef(p);
    if (pMemo != nullptr ? !LiveGroups::Has(pRef, pMemo) : !LiveGroups::Has(pRef))
        return nullptr;
    auto* g = static_cast<OM_AxesGroup*>(const_cast<void*>(pRef));
    // Blocks of one task share its executive: it is asked for only across tasks.
    const bool bSameExec = g->GetOwnerSeq() == pBlock->GetOwnerSeq() || g->GetOwnerTask() == pBlock->GetOwnerTask() ||
                           g->GetOwnerExec() == pBlock->GetOwnerExec();
    return bSameExec && g->Valid() ? g : nullptr;
}

// ---- Pins -----------------------------------------------------------------------------------

const McKinematics* OM_AxesGroup::Kinematics() const
{
    const auto* k = static_cast<const McKinematics*>(StRef(ST_KIN_FUNC));
    return k != nullptr ? k : &g_McKinIdentity;
}

bool OM_AxesGroup::Traced(XDWORD dwMask) const
{
    return (GetRTFlags() & kMcRtPlanTrace) != 0 && XPrintEnabled(dwMask);
}

int OM_AxesGroup::CoordCount(uint32_t cmdBits) const
{
    switch (cmdBits & MCC_COORD) {
    case MCC_ACS: return Acs();
    case MCC_MCS:
    case MCC_PCS: return Mcs();
    default: return 0;
    }
}

bool OM_AxesGroup::Valid() const
{
    const XLONG M = XInLong(this, IN_MCS), A = XInLong(this, IN_ACS), P = XInLong(this, IN_POS);
    const double V = XInDouble(this, IN_VEL), Acc = XInDouble(this, IN_ACC);
    if (M < 2 || M > kMcMaxMcs || A < 2 || A > kMcMaxAcs || P < 1 || P > 3 || P > M || M - P > 3)
        return false;
    if (!(V > 0.0) || !(Acc > 0.0) || !std::isfinite(V) || !std::isfinite(Acc))
        return false;
    // The axes: references in their own size; the others: Doubles.
    const _XABV* axes = GetArrAddr(ARR_AXES);
    if (XAviType(axes->avi) != XAV_REFERENCE || axes->nElemSize != sizeof(void*) || axes->pData == nullptr ||
        axes->lByteSize < static_cast<XLONG>(kMcMaxAcs * sizeof(void*)))
        return false;
    // XArrCheckGeometry(array, XAV_DOUBLE, its default count) == 0 for each (McDoubleRoom), with
    // the counts taken at compile time (this runs at every lookup of the group).
    static constexpr auto kMinCount = [] {
        std::array<XLONG, ARR_COUNT> n{};
        for (size_t i = ARR_AXES + 1; i < n.size(); ++i)
            n[i] = kArr[i].Cfg.xDefault.lByteSize / kArr[i].Cfg.xDefault.nElemSize;
        return n;
    }();
    for (XSHORT i = ARR_AXES + 1; i < ARR_COUNT; ++i)
        if (McDoubleRoom(GetArrAddr(i)) < kMinCount[static_cast<size_t>(i)])
            return false;
    return true;
}

void OM_AxesGroup::ResolveAxes()
{
    void* const* refs = reinterpret_cast<void* const*>(GetArrAddr(ARR_AXES)->pData);
    for (int i = 0; i < kMcMaxAcs; ++i)
        m_aAxes[i] = McAxisFromRef(this, refs[i]);
}

void OM_AxesGroup::MembersErrorStop(XSHORT code) const
{
    for (int i = Acs() - 1; i >= 0; --i) {
        OM_Axis* ax = Axis(i);
        if (ax != nullptr && ax->State() != MC_ERRORSTOP) {
            ax->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
            ax->SetStL(Ax::ST_ERR, code);
        }
    }
}

// The group in ErrorStop with code, its queue flushed: no command, no mover, the command state
// failed.
void OM_AxesGroup::FlushToErrorStop(XSHORT code)
{
    SetStL(ST_STATE, MC_ERRORSTOP);
    SetStL(ST_FLG, 0);
    for (XSHORT k : {ST_CMD_ACT_SI, ST_CMD_NN, ST_CMD_NEXT, ST_CMD_ACT})
        SetStL(k, 0);
    for (XSHORT k : {ST_MOVE_NN, ST_MOVE_NEXT, ST_MOVE_ACT})
        SetStRef(k, nullptr);
    SetStL(ST_CMD_STATE, MCG_FAILED);
    SetStL(ST_ERR, code);
}

// Inputs a client wrote out of range are a command error of the group, not a failure of the
// task: no reference, -700, and the axes the group drives (those of the last tick with valid
// inputs, checked again) brake in their own ErrorStop with the group in ErrorStop and its queue
// flushed. An idle group only shows -700 until the inputs are valid again.
void OM_AxesGroup::RefuseInputs()
{
    McSetOutRef(this, OUT_REF, nullptr);
    bool bDriving = false;
    for (OM_Axis*& ax : m_aAxes) {
        ax = McAxisFromRef(this, ax);
        if (ax != nullptr && ax->StRef(Ax::ST_ACT_MOVE) == this) {
            bDriving = true;
            if (ax->State() != MC_ERRORSTOP) {
                ax->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
                ax->SetStL(Ax::ST_ERR, XR_MC_INVALID_PARAM);
            }
        }
    }
    if (bDriving || StL(ST_STATE) == MC_GROUP_MOVING || StL(ST_STATE) == MC_STOPPING) {
        FlushToErrorStop(XR_MC_INVALID_PARAM);
        XSetOutLong(this, OUT_STATE, MC_ERRORSTOP);
    }
    XSetOutLong(this, OUT_ERROR_ID, XR_MC_INVALID_PARAM);
}

void OM_AxesGroup::FillView(McGroupView& v) const
{
    v.mcsCount = Mcs();
    v.acsCount = Acs();
    v.posCount = static_cast<int32_t>(XInLong(this, IN_POS));
    v.velocity = XInDouble(this, IN_VEL);
    v.acceleration = XInDouble(this, IN_ACC);
    v.vMul = St(ST_VMUL);
    v.aMul = St(ST_AMUL);
    v.jMul = St(ST_JMUL);
    v.sample = St(ST_SAMPLE);
    v.rtFlags = GetRTFlags();
    v.kinFunc = Kinematics()->func;
    v.kinTran = StRef(ST_KIN_TRAN);
    v.frame = Arr(ARR_FRAME);
    v.path = nullptr;
    for (int i = 0; i < kMcMaxAcs; ++i) {
        const OM_Axis* ax = i < v.acsCount ? Axis(i) : nullptr;
        v.axes[i].present = ax != nullptr;
        if (ax != nullptr) {
            v.axes[i].vMax = ax->In(Ax::IN_V_APPL);
            v.axes[i].aMax = ax->In(Ax::IN_A_APPL);
            v.axes[i].dMax = ax->In(Ax::IN_D_APPL);
            v.axes[i].jMax = ax->In(Ax::IN_JERK);
        }
    }
    // An abort's remainder (a line owned by the group) on its way: the largest acceleration of
    // its breakpoints from the one reached on (linear in between).
    v.restAcc = 0.0;
    const int32_t csi = StL(ST_CMD_STATE_SI);
    const uint32_t cmdSi = StW(ST_CMD_ACT_SI);
    if (StRef(ST_MOVE_ACT_SI) == this && csi > 0 && McKindOf(cmdSi) == MCK_LINEAR) {
        const double* plan = Arr(ARR_STATE_SI);
        const double count = plan[MCS_COUNT];
        const int n = CoordCount(cmdSi), K = count >= 1.0 && count <= kMcSegCap ? static_cast<int>(count) : 0;
        const int bp = McLinBpAt(n);
        if (n > 0 && K > 0 && bp + 2 * K <= kMcRecSize)
            for (int k = static_cast<int>(static_cast<uint32_t>(csi) & kMcStatusIndex); k < K; ++k)
                if (const double a = std::fabs(plan[bp + 2 * k + 1]); std::isfinite(a))
                    v.restAcc = std::fmax(v.restAcc, a);
    }
}

// ---- Init -----------------------------------------------------------------------------------

XSHORT OM_AxesGroup::Init(XBYTE bWarm)
{
    if (bWarm == 0) {
        for (XSHORT i = 0; i < GetArrCount(); ++i) {
            _XABV* a = GetArrAddr(i);
            if (a->pData != nullptr && a->lByteSize > 0)
                std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
            a->lHead = a->lByteSize;
            a->lTail = 0;
        }
    }
    const XSHORT r = InitInputs();
    if (r != XR_OK || bWarm != 0)
        return r;
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    SetSt(ST_VMUL, 1.0);
    SetSt(ST_AMUL, 1.0);
    SetSt(ST_JMUL, 1.0);
    SetSt(ST_SAMPLE, T);
    for (XSHORT i : {ST_STATE, ST_FLG, ST_ERR, ST_CMD_ACT, ST_CMD_NEXT, ST_CMD_NN, ST_CMD_ACT_SI, ST_TICK,
                     ST_T1, ST_TSI})
        SetStL(i, 0);
    SetStL(ST_CMD_STATE, MCG_IDLE);
    SetStL(ST_CMD_STATE_SI, MCG_IDLE);
    for (XSHORT i : {ST_MOVE_ACT, ST_MOVE_NEXT, ST_MOVE_NN, ST_MOVE_ACT_SI, ST_KIN_TRAN, ST_KIN_FUNC})
        SetStRef(i, nullptr);
    for (OM_Axis*& ax : m_aAxes)
        ax = nullptr;
    return XR_OK;
}

// ---- Main -----------------------------------------------------------------------------------

void OM_AxesGroup::ShiftSamples() const
{
    const int M = Mcs();
    double* sva = Arr(ARR_SVA);
    std::memmove(sva, sva + McSampleAt(M, 1), sizeof(double) * static_cast<size_t>(2 * McSampleBlock(M)));
    const int n = PlanCoord(StL(ST_CMD_STATE_SI)) == MCC_ACS ? Acs() : M;
    double* si = Arr(ARR_SVA_SI);
    std::memmove(si, si + McSampleAt(n, 1), sizeof(double) * static_cast<size_t>(2 * McSampleBlock(n)));
}

// Axis supervision: errors of a member stop the group; a member that another block took
// over flushes the queue; a member that asks for it is read back while the group is idle.
void OM_AxesGroup::Supervise(XSHORT& r)
{
    bool bReadBack = false;
    for (int i = Acs() - 1; i >= 0; --i) {
        OM_Axis* ax = Axis(i);
        if (ax == nullptr)
            continue;
        const XLONG err = ax->StL(Ax::ST_ERR);
        if (err == XR_FALSE || err <= -100) {
            r = XR_FALSE;
            if (StL(ST_STATE) != MC_ERRORSTOP) {
                if (XPrintEnabled(kMcTraceEvent))
                    dPrint(kMcTraceEvent, u"AG(%lf): base error %i\n", CurrentTime(), i);
                SetFlags(MCF_STOP);
            }
            SetStL(ST_STATE, MC_ERRORSTOP);
            SetStL(ST_ERR, XR_MC_BASE_AXIS);
        }
        const int32_t cs = StL(ST_CMD_STATE);
        if (cs != MCG_IDLE && cs != MCG_DONE && cs != MCG_FAILED && ax->StRef(Ax::ST_ACT_MOVE) != this) {
            FlushToErrorStop(XR_MC_BASE_AXIS);
            MembersErrorStop(XR_MC_BASE_AXIS);
            r = XR_MC_BASE_AXIS;
            return;
        }
        const XLONG buf = ax->Buf();
        if ((buf & kMcBufReadBack) != 0) {
            ax->SetStL(Ax::ST_BUF, buf & ~kMcBufReadBack);
            if (!bReadBack && StL(ST_CMD_STATE) == MCG_IDLE)
                for (int k = 0; k < 3; ++k)
                    mcGroupSample(this, k);
            bReadBack = true;
        }
    }
}

// Plans slot 0 (the active command), 1 (the next one) or the active one at a blend's origin;
// when that fails and a blending command follows it, the follower is made buffered and the
// slot planned again, so that the command ends at rest in place of failing for its follower,
// as when a next command is added. The linear planner drops a blend velocity out of its reach
// itself; what still fails here is a plan the follower's record spoils (a velocity that is
// not a number, which the follower then fails with on its own when it starts) or a planner
// failure at a blend velocity that planning to rest avoids.
XSHORT OM_AxesGroup::ComputeOrBuffer(int slot)
{
    const bool bCorner = Flag(MCF_CORNER);
    const XSHORT follower = slot == kMcSlotActive || slot == kMcSlotAtOrigin || bCorner ? ST_CMD_NEXT : ST_CMD_NN;
    XSHORT r = mcGroupCompute(this, slot);
    const uint32_t w = StW(follower);
    if (XIsError(r) && w != 0 && (w & MCC_BUFFER) != MCC_BUFFERED && McKindOf(w) != MCK_STOP) {
        SetStW(follower, (w & ~MCC_BUFFER) | MCC_BUFFERED);
        // After a corner segment the slot plans the active command on from the segment's end;
        // the planning cleared the corner flag, without which the slot would plan the next
        // command from there (past the active one's target).
        if (bCorner)
            SetFlags(MCF_CORNER);
        r = mcGroupCompute(this, slot);
    }
    return r;
}

// Progression of the main command: start of the next one when the plan has ended, the flush
// in ErrorStop, and two ticks later the queue moving up (bRelease when nothing is left).
void OM_AxesGroup::Progress(bool& bReplanned, XSHORT& r, bool& bRelease)
{
    const int32_t cs = StL(ST_CMD_STATE);
    if (!Flag(MCF_STARTING_NEXT) && cs != MCG_FAILED) {
        if (cs == MCG_DONE)
            StartNext(bReplanned, r);
        return;
    }
    if (StL(ST_STATE) == MC_ERRORSTOP && cs == MCG_FAILED) {
        for (XSHORT k : {ST_MOVE_ACT_SI, ST_MOVE_NN, ST_MOVE_NEXT})
            SetStRef(k, nullptr);
        for (XSHORT k : {ST_CMD_ACT_SI, ST_CMD_NN, ST_CMD_NEXT})
            SetStL(k, 0);
        SetStL(ST_CMD_STATE_SI, MCG_IDLE);
        SetStL(ST_CMD_STATE, MCG_IDLE);
        return;
    }
    if (Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG(%lf): finishing main(mcState=%i, cmdState=0x%X)\n", CurrentTime(),
               StL(ST_STATE), cs);
    if (cs == MCG_FAILED)
        SetStL(ST_ERR, 0);
    if (StL(ST_T1) < 0)
        return;
    MoveQueueUp(bReplanned, r, bRelease);
    // A plan that ended moving within its first tick (a piece shorter than a tick between two
    // blends) hands on now: a tick later its last sample, which nothing samples again, would
    // stand a second tick and stall the axes at speed. Not onto a command its block has yet
    // to complete (an arc not constructed, whose bits also carry a program's sequence number);
    // an arc's block constructs it in the tick before from the after-next slot (HandsOnAtOnce).
    if (!XIsError(r) && StL(ST_CMD_STATE) == MCG_DONE && (StW(ST_CMD_NEXT) & MCC_CIRC_MODE) == 0 && EndsMoving())
        StartNext(bReplanned, r);
}

// Whether an axis moves in the sample k ticks ahead (beyond rounding of the group's Velocity).
bool OM_AxesGroup::SampleMoves(int k) const
{
    const int M = Mcs();
    const double* v = Arr(ARR_SVA) + McSampleAt(M, k, MCR_V);
    const double eps = kMcEps * XInDouble(this, IN_VEL);
    for (int i = 0; i < M; ++i)
        if (std::fabs(v[i]) > eps)
            return true;
    return false;
}

// Whether the sample two ticks ahead moves (the plan that ended there hands on moving).
bool OM_AxesGroup::EndsMoving() const
{
    return SampleMoves(2);
}

bool OM_AxesGroup::HandsOnAtOnce() const
{
    return Flag(MCF_STARTING_NEXT) && !Flag(MCF_CORNER | MCF_NONE_PLANNED) && StL(ST_T1) == -1 &&
           StL(ST_CMD_STATE) == MCG_DONE && StRef(ST_MOVE_NEXT) != nullptr && EndsMoving();
}

// The plan of the active command has ended: the next one is planned (from the plan's end).
void OM_AxesGroup::StartNext(bool& bReplanned, XSHORT& r)
{
    if (Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG(%lf): start next\n", CurrentTime());
    if (HoldHandsOnMoving()) {
        TakeOverFromHold(bReplanned, r);
        return;
    }
    SetFlags(MCF_STARTING_NEXT);
    // A command queued from here until the queue moves up finds no plan made for it.
    if (StRef(ST_MOVE_NEXT) == nullptr && !Flag(MCF_CORNER))
        SetFlags(MCF_NONE_PLANNED);
    else
        ClearFlags(MCF_NONE_PLANNED);
    // The next command starts from the two-ticks-ahead sample, which after the shift also
    // stands one tick ahead. A plan that ended at rest waits there for two ticks; one that
    // ended moving (blending into the next) goes on from it in the next tick, since a
    // second tick at that point would stall the axes at speed.
    SetStL(ST_T1, McKindOf(StW(ST_CMD_ACT)) == MCK_STOP ? 0 : EndsMoving() ? -1 : -2);
    if ((StW(ST_CMD_STATE_SI) & kMcStatusIndex) == kMcSiRestart)
        SetStL(ST_CMD_STATE_SI, MCG_IDLE);
    if (Flag(MCF_CORNER)) {
        r = ComputeOrBuffer(kMcSlotNext);
        bReplanned = true;
        ClearFlags(MCF_STARTING_NEXT);
    } else if (StRef(ST_MOVE_NEXT) != nullptr) {
        r = ComputeOrBuffer(kMcSlotNext);
        if (!XIsError(r) && MainStartsAtRest() && !Flag(MCF_CORNER) && PassAtRestBesideRemainder(ST_CMD_NN))
            r = ComputeOrBuffer(kMcSlotNext);
        bReplanned = true;
        // A command that starts from rest while the rest of a blended or aborted command
        // still runs waits at its start, as a blended one does, until both together keep
        // the axes' limits.
        if (!XIsError(r) && MainStartsAtRest() && !mcGroupStartKeepsLimits(this))
            SetStL(ST_T1, kMcT1Held);
        if (StL(ST_T1) > -2 && !XIsError(r))
            r = mcGroupSample(this, 1);
    }
}

// Whether the main plan starts at rest (its velocity at time 0 nil).
bool OM_AxesGroup::MainStartsAtRest() const
{
    const int32_t cs = StL(ST_CMD_STATE);
    if (cs <= 0)
        return false;
    const int n = PlanCoord(cs) == MCC_ACS ? Acs() : Mcs();
    McGroupView view;
    FillView(view);
    double plan[kMcRecSize], buf[kMcScratch] = {};
    std::memcpy(plan, Arr(ARR_STATE), sizeof plan);
    int32_t st = cs;
    if (XIsError(mcGroupPeek(this, view, 0.0, buf, &st, plan)))
        return false;
    const double eps = kMcEps * XInDouble(this, IN_VEL);
    for (int i = 0; i < n; ++i)
        if (std::fabs(buf[n + i]) > eps)
            return false;
    return true;
}

// A hold (rows a tracking block wrote) that its owner ended while the group moves, with a
// command other than a stop behind it: that command was not planned to blend out of the
// hold's motion, whose direction and speed are arbitrary.
bool OM_AxesGroup::HoldHandsOnMoving() const
{
    if (McKindOf(StW(ST_CMD_ACT)) != MCK_HOLD || StRef(ST_MOVE_NEXT) == nullptr ||
        McKindOf(StW(ST_CMD_NEXT)) == MCK_STOP)
        return false;
    return SampleMoves(0);
}

// The command behind the hold takes over at once from the state now, as an aborting command
// does: the queue moves up, the hold's motion runs out in the superimposed slot (braking
// along its direction and coming back) and the command starts from rest where the group is.
void OM_AxesGroup::TakeOverFromHold(bool& bReplanned, XSHORT& r)
{
    bool bRelease = false;
    MoveQueueUp(bReplanned, r, bRelease);
    bReplanned = true;
    r = mcGroupComputeBlend(this, kMcBlendHoldOver);
    if (!XIsError(r)) {
        SetStL(ST_T1, Flag(MCF_ABORT_HELD) ? kMcT1Held : 0);
        mcGroupSample(this, 1);
    } else {
        FailToErrorStop(r);
    }
}

// Two ticks after the active command ended, the queue moves up one slot; a next command that
// failed to start is planned again as the active one.
void OM_AxesGroup::MoveQueueUp(bool& bReplanned, XSHORT& r, bool& bRelease)
{
    // A next command queued after the active one had ended with none behind it has no plan:
    // it moves up onto an idle queue and starts from the state now (StartMain), as one given
    // to an idle group does. Taken for planned, it was Done without having moved.
    if (StRef(ST_MOVE_NEXT) == nullptr || (Flag(MCF_STARTING_NEXT) && Flag(MCF_NONE_PLANNED))) {
        if ((StW(ST_CMD_ACT) & MCC_COORD) == MCC_PCS) {
            SetStL(ST_CMD_STATE, MCG_HOLD_PCS);
            mcMcsToPcs(Mcs(), static_cast<int>(XInLong(this, IN_POS)), 0.0, Arr(ARR_FRAME), Arr(ARR_STATE),
                       Arr(ARR_SVA));
        } else {
            SetStL(ST_CMD_STATE, MCG_IDLE);
        }
    }
    SetStRef(ST_MOVE_ACT, StRef(ST_MOVE_NEXT));
    // An after-next owner kept without a command (bit 16 of an earlier word) moves up as no
    // command: the next slot never holds an owner with an empty word.
    SetStRef(ST_MOVE_NEXT, StL(ST_CMD_NN) != 0 ? StRef(ST_MOVE_NN) : nullptr);
    if ((StW(ST_CMD_NN) & kMcKeepNnOwner) == 0)
        SetStRef(ST_MOVE_NN, nullptr);
    SetStL(ST_CMD_ACT, StL(ST_CMD_NEXT));
    SetStL(ST_CMD_NEXT, StL(ST_CMD_NN));
    SetStL(ST_CMD_NN, 0);
    std::memcpy(Arr(ARR_PAR_ACT), Arr(ARR_PAR_NEXT), sizeof(double) * kMcRecSize);
    std::memcpy(Arr(ARR_PAR_NEXT), Arr(ARR_PAR_NN), sizeof(double) * kMcRecSize);
    std::memset(Arr(ARR_PAR_NN), 0, sizeof(double) * kMcRecSize);
    if (Flag(MCF_STARTING_NEXT) && StL(ST_CMD_STATE) == MCG_FAILED && StRef(ST_MOVE_ACT) != nullptr) {
        bReplanned = true;
        SetStL(ST_T1, 0);
        r = mcGroupCompute(this, kMcSlotActive);
        if (!XIsError(r))
            mcGroupSample(this, 1);
    }
    ClearFlags(MCF_STARTING_NEXT | MCF_NONE_PLANNED);
    if (StRef(ST_MOVE_ACT) == nullptr && StRef(ST_MOVE_ACT_SI) == nullptr && StL(ST_CMD_STATE) != MCG_HOLD_PCS)
        bRelease = true;
}

// Logout of the axes: each member the group drives goes back to its own queue, its commanded
// position folded into s0, at standstill.
void OM_AxesGroup::Release() const
{
    const XLONG st = StL(ST_STATE);
    if (st == MC_GROUP_MOVING || st == MC_HOMING)
        SetStL(ST_STATE, MC_STANDSTILL);
    if (Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG(%lf): logout axes\n", CurrentTime());
    SetStL(ST_CMD_STATE_SI, MCG_IDLE);
    LogoutAxes();
}

void OM_AxesGroup::LogoutAxes() const
{
    for (int i = Acs() - 1; i >= 0; --i) {
        OM_Axis* ax = Axis(i);
        if (ax == nullptr || ax->StRef(Ax::ST_ACT_MOVE) != this)
            continue;
        void* next = ax->StRef(Ax::ST_NEXT_MOVE);
        ax->SetStRef(Ax::ST_ACT_MOVE, next);
        ax->SetStRef(Ax::ST_NEXT_MOVE, ax->StRef(Ax::ST_NN_MOVE));
        const double s = ax->St(Ax::ST_S);
        ax->SetSt(Ax::ST_SF, ax->St(Ax::ST_SF_N) - s);
        ax->SetSt(Ax::ST_VM, ax->St(Ax::ST_VM_N));
        ax->SetSt(Ax::ST_VF, ax->St(Ax::ST_VF_N));
        ax->SetSt(Ax::ST_AF, ax->St(Ax::ST_AF_N));
        ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
        for (XSHORT k : {Ax::ST_VM_N, Ax::ST_AF_N, Ax::ST_VF_N, Ax::ST_SF_N})
            ax->SetSt(k, 0.0);
        ax->SetStL(Ax::ST_T0, 0);
        ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + s);
        for (XSHORT k : {Ax::ST_S_T2, Ax::ST_S_T1, Ax::ST_S})
            ax->SetSt(k, 0.0);
        if (ax->StRef(Ax::ST_NEXT_MOVE) == nullptr)
            for (XSHORT k : {Ax::ST_V_T2, Ax::ST_V_T1, Ax::ST_A_T2, Ax::ST_A_T1})
                ax->SetSt(k, 0.0);
        ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
    }
}

bool OM_AxesGroup::SiReplannable() const
{
    return StRef(ST_MOVE_ACT_SI) != nullptr && !Flag(MCF_FINISHING_SI) &&
           (StW(ST_CMD_ACT_SI) & MCC_SUPERIMPOSED) != 0;
}

// Progression of the superimposed command: two ticks after its plan ended (or at once when it
// failed) the slot is freed; an offset it leaves stays applied while a main plan runs.
void OM_AxesGroup::Superimposed(bool& bRelease)
{
    const int32_t csi = StL(ST_CMD_STATE_SI);
    if (Flag(MCF_FINISHING_SI) || SiPhase(csi) == kMcSiFailed) {
        if (Traced(kMcTraceEvent))
            dPrint(kMcTraceEvent, u"AG(%lf): finishing superimposed(mcState=%i, cmdState=0x%X)\n", CurrentTime(),
                   StL(ST_STATE), csi);
        if (StL(ST_TSI) < 0)
            return;
        const int n = PlanCoord(csi) == MCC_ACS ? Acs() : Mcs();
        const double eps = kMcEps * XInDouble(this, IN_VEL) * St(ST_SAMPLE);
        const double* si = Arr(ARR_SVA_SI);
        bool bOffset = false;
        for (int i = n - 1; i >= 0 && !bOffset; --i)
            bOffset = std::fabs(si[i]) > eps;
        if (bOffset && StL(ST_CMD_STATE) >= 0)
            SetStW(ST_CMD_STATE_SI, (static_cast<uint32_t>(csi) & ~kMcStatusIndex) | kMcSiRestart);
        else
            SetStL(ST_CMD_STATE_SI, MCG_IDLE);
        SetStRef(ST_MOVE_ACT_SI, nullptr);
        SetStL(ST_CMD_ACT_SI, 0);
        ClearFlags(MCF_FINISHING_SI);
        if (StRef(ST_MOVE_ACT) == nullptr && StL(ST_CMD_STATE) != MCG_HOLD_PCS)
            bRelease = true;
    } else if (SiPhase(csi) == kMcSiEnded) {
        if (Traced(kMcTraceEvent))
            dPrint(kMcTraceEvent, u"AG(%lf): start superimposed next\n", CurrentTime());
        SetFlags(MCF_FINISHING_SI);
        SetStL(ST_TSI, McKindOf(StW(ST_CMD_ACT_SI)) == MCK_STOP ? 0 : -2);
    }
}

void OM_AxesGroup::StopNow(uint32_t coord)
{
    SetStRef(ST_MOVE_ACT, this);
    SetStW(ST_CMD_ACT, coord | kMcGroupStop);
    PutStopParams(this, Arr(ARR_PAR_ACT));
    SetStRef(ST_MOVE_ACT_SI, nullptr);
    SetStL(ST_CMD_ACT_SI, 0);
    SetStL(ST_CMD_STATE_SI, MCG_IDLE);
}

// Stop request: the group's own stop command goes into the next slot (into the active one
// while the group holds a product-coordinate position or follows a moving frame) and the
// active command is re-planned to brake into it.
void OM_AxesGroup::StopRequest(bool& bReplanned, XSHORT& r)
{
    const int32_t cs = StL(ST_CMD_STATE), csi = StL(ST_CMD_STATE_SI);
    if (Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG(%lf): start stopping(err=%i,state=%i)\n", CurrentTime(),
               StL(ST_ERR), StL(ST_STATE));
    const bool bEr = StL(ST_STATE) == MC_ERRORSTOP;
    // Nothing under way (no plan, no superimposed motion): nothing to brake.
    if ((cs == MCG_IDLE || cs == MCG_FAILED) && csi <= 0) {
        ClearFlags(bEr ? kMcFlagsErrorStopEnds : kMcFlagsStopEnds);
        return;
    }
    const uint32_t next = StW(ST_CMD_NEXT);
    bool bNow = cs == MCG_HOLD_PCS;
    if (!bNow && McKindOf(next) != MCK_STOP &&
        ((cs > 0 && PlanCoord(cs) == MCC_PCS) || (csi > 0 && PlanCoord(csi) == MCC_PCS))) {
        const double* frame = Arr(ARR_FRAME);
        for (int i = 6; i < kMcFrameSize && !bNow; ++i)
            bNow = frame[i] != 0.0;
    }
    if (bNow) {
        StopNow(MCC_PCS);
    } else if (!(McKindOf(next) == MCK_STOP && !bEr)) {
        uint32_t coord = StW(ST_CMD_ACT) & MCC_COORD;
        if (coord == MCC_PCS)
            coord = MCC_MCS;
        SetStW(ST_CMD_NEXT, coord | kMcGroupStop);
        PutStopParams(this, Arr(ARR_PAR_NEXT));
        SetStRef(ST_MOVE_NEXT, this);
    }
    bReplanned = true;
    const XSHORT e = static_cast<XSHORT>(StL(ST_ERR));
    if (Flag(MCF_STARTING_NEXT | MCF_CORNER)) {
        if (bEr)
            r = static_cast<XSHORT>(StL(ST_ERR));
    } else {
        r = mcGroupCompute(this, kMcSlotActive);
        if (!XIsError(r) && SiReplannable()) {
            r = mcGroupCompute(this, kMcSlotSi);
            SetStL(ST_TSI, 0);
        }
        SetStL(ST_T1, 0);
    }
    if (XIsError(e)) {
        SetStL(ST_CMD_NN, 0);
        SetStRef(ST_MOVE_NN, nullptr);
        SetStL(ST_ERR, e);
    }
    ClearFlags(kMcFlagsStopEnds);
    if (StL(ST_STATE) == MC_ERRORSTOP)
        ClearFlags(kMcFlagsErrorStopEnds);
    if (XIsError(r)) {
        if (Traced(kMcTraceFail))
            dPrint(kMcTraceFail, u"AG(%lf): stopping failed(code=%i)\n", CurrentTime(), r);
        SetStL(ST_CMD_STATE, MCG_DONE);
        SetStL(ST_CMD_STATE_SI, MCG_IDLE);
        if (!XIsError(e)) {
            SetStL(ST_ERR, r);
            SetStL(ST_STATE, MC_ERRORSTOP);
        }
        MembersErrorStop(r);
    } else {
        mcGroupSampleSi(this, 1);
        mcGroupSample(this, 1);
    }
}

void OM_AxesGroup::FailToErrorStop(XSHORT r) const
{
    SetStL(ST_ERR, r);
    SetStL(ST_STATE, MC_ERRORSTOP);
    SetFlags(MCF_STOP);
}

// Abort request: the new active command is planned at once (and may wait at its start).
void OM_AxesGroup::Abort(bool& bReplanned, XSHORT& r)
{
    if (Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG(%lf): start abort\n", CurrentTime());
    ClearFlags(kMcFlagsAbortTakes | MCF_ABORT_HELD);
    bReplanned = true;
    // A stop or halt replacing the motion is planned from the braking state; any other
    // motion is blended out in the superimposed slot (mcAbortStart).
    r = mcGroupComputeBlend(this, kMcBlendAbort);
    // The superimposed clock stays: a remainder just installed starts at 0 itself,
    // and a superimposed command that runs on must not start over. An aborting command whose
    // velocity would add beyond an axis's limit to the remainder's way back waits at its start.
    if (!XIsError(r)) {
        SetStL(ST_T1, Flag(MCF_ABORT_HELD) ? kMcT1Held : 0);
        mcGroupSample(this, 1);
    } else {
        FailToErrorStop(r);
    }
}

// Override change: the active and the superimposed command are re-planned with the new
// factors.
void OM_AxesGroup::OverrideChange(bool& bReplanned, XSHORT& r)
{
    if (StRef(ST_MOVE_ACT) != nullptr && !Flag(MCF_STARTING_NEXT)) {
        if (Traced(kMcTraceEvent))
            dPrint(kMcTraceEvent, u"AG(%lf): set override (recount)\n", CurrentTime());
        if (!bReplanned && !Flag(MCF_CORNER)) {
            bReplanned = true;
            // A plan held at its start by a blend is planned again from there and stays held.
            const bool bHeld = StL(ST_T1) == kMcT1Held + 1;
            if (!XIsError(r))
                r = mcGroupCompute(this, kMcSlotActive);
            if (XIsError(r)) {
                FailToErrorStop(r);
            } else {
                SetStL(ST_T1, bHeld ? StL(ST_T1) : 0);
                mcGroupSample(this, 1);
            }
        }
    }
    if (SiReplannable()) {
        if (Traced(kMcTraceEvent))
            dPrint(kMcTraceEvent, u"AG(%lf): set override superimposed (recount)\n", CurrentTime());
        r = mcGroupCompute(this, kMcSlotSi);
        if (XIsError(r)) {
            FailToErrorStop(r);
        } else {
            SetStL(ST_TSI, 0);
            mcGroupSampleSi(this, 1);
        }
    }
    ClearFlags(MCF_OVERRIDE);
}

bool OM_AxesGroup::RemainderRuns() const
{
    const int32_t csi = StL(ST_CMD_STATE_SI);
    const uint32_t phase = SiPhase(csi);
    return StRef(ST_MOVE_ACT_SI) != nullptr && csi > 0 && !Flag(MCF_FINISHING_SI) && phase != kMcSiEnded &&
           phase != kMcSiFailed && phase != kMcSiRestart && (StW(ST_CMD_ACT_SI) & MCC_SUPERIMPOSED) == 0;
}

bool OM_AxesGroup::PassAtRestBesideRemainder(XSHORT follower)
{
    const uint32_t w = StW(follower);
    if (!RemainderRuns() || !McIsBlending(w) || (w & MCC_TRANSITION) == kMcTmSuperposition ||
        !mcGroupMainEndsBesideRemainder(this))
        return false;
    SetStW(follower, (w & ~MCC_BUFFER) | MCC_BUFFERED);
    return true;
}

// A new next command: the active one is re-planned to blend into it, or, when that
// cannot be planned, the next one waits (BufferMode buffered). While the rest of a blended or
// aborted command still runs, the next one waits as well: the active plan started (held until
// then) where its sum with that rest keeps the axes' limits, and it ends at rest; re-planned to
// pass into the next command moving, its new braking and what follows it (a corner segment, the
// next line) would add to the rest unchecked. Buffered, the next command starts from rest,
// held until the sum keeps the limits (StartNext).
void OM_AxesGroup::NextAdded(bool& bReplanned, XSHORT& r)
{
    if (Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG(%lf): add next (recount blending)\n", CurrentTime());
    ClearFlags(MCF_NEXT_ADDED);
    if (RemainderRuns() && !Flag(MCF_CORNER | MCF_STARTING_NEXT) &&
        (StW(ST_CMD_NEXT) & MCC_BUFFER) != MCC_BUFFERED) {
        SetStW(ST_CMD_NEXT, (StW(ST_CMD_NEXT) & ~MCC_BUFFER) | MCC_BUFFERED);
        return;
    }
    if (!bReplanned && !Flag(MCF_CORNER | MCF_STARTING_NEXT) &&
        (StW(ST_CMD_NEXT) & MCC_BUFFER) != MCC_BUFFERED) {
        bReplanned = true;
        // A plan held at its start by a blend is planned again from there and stays held.
        const bool bHeld = StL(ST_T1) == kMcT1Held + 1;
        r = mcGroupCompute(this, kMcSlotActive);
        if (XIsError(r)) {
            SetStW(ST_CMD_NEXT, (StW(ST_CMD_NEXT) & ~MCC_BUFFER) | MCC_BUFFERED);
            r = mcGroupCompute(this, kMcSlotActive);
        }
        SetStL(ST_T1, bHeld ? StL(ST_T1) : 0);
        mcGroupSample(this, 1);
    }
}

// Start of the active command from the current state.
void OM_AxesGroup::StartMain(bool& bReplanned, XSHORT& r)
{
    const int32_t cs = StL(ST_CMD_STATE);
    if ((cs == MCG_IDLE || cs == MCG_HOLD_PCS) && StRef(ST_MOVE_ACT) != nullptr &&
        StL(ST_STATE) != MC_ERRORSTOP) {
        if (Traced(kMcTraceEvent))
            dPrint(kMcTraceEvent, u"AG(%lf): start main\n", CurrentTime());
        if (!bReplanned) {
            bReplanned = true;
            SetStL(ST_T1, 0);
            r = ComputeOrBuffer(kMcSlotActive);
            // Given while the rest of a blended or aborted command still runs, it waits at its
            // start as a command moving up does, until both together keep the axes' limits.
            if (!XIsError(r) && MainStartsAtRest() && !mcGroupStartKeepsLimits(this))
                SetStL(ST_T1, kMcT1Held);
            if (!XIsError(r) && StL(ST_T1) > -2)
                mcGroupSample(this, 1);
        }
    }
}

// Start of the superimposed command.
void OM_AxesGroup::StartSuperimposed(XSHORT& r)
{
    if (SiPhase(StL(ST_CMD_STATE_SI)) == kMcSiRestart && StRef(ST_MOVE_ACT_SI) != nullptr) {
        if (Traced(kMcTraceEvent))
            dPrint(kMcTraceEvent, u"AG(%lf): start superimposed\n", CurrentTime());
        SetStL(ST_TSI, 0);
        r = mcGroupCompute(this, kMcSlotSi);
        if (XIsError(r)) {
            SetStW(ST_CMD_STATE_SI, (StW(ST_CMD_STATE_SI) & ~kMcStatusIndex) | kMcSiFailed);
            r = XR_FALSE;
        } else {
            mcGroupSampleSi(this, 1);
        }
    }
}

// Close of the tick: a failed re-plan ends the command; the plan is sampled two ticks
// ahead (a hold plan also one tick ahead, which its owner may have rewritten).
void OM_AxesGroup::CloseTick(bool bReplanned, XSHORT r)
{
    if (bReplanned && XIsError(r)) {
        SetStL(ST_ERR, r);
        SetStL(ST_CMD_STATE, MCG_FAILED);
    }
    mcGroupComputeBlend(this, kMcBlendInto);
    const int32_t csi = StL(ST_CMD_STATE_SI);
    if (csi > 0 && PlanKind(csi) == MCK_HOLD)
        mcGroupSampleSi(this, 1);
    if (XIsError(mcGroupSampleSi(this, 2)))
        SetStW(ST_CMD_STATE_SI, (StW(ST_CMD_STATE_SI) & ~kMcStatusIndex) | kMcSiFailed);
    const int32_t cs = StL(ST_CMD_STATE);
    if (!bReplanned && cs > 0 && PlanKind(cs) == MCK_HOLD)
        mcGroupSample(this, 1);
    const XSHORT rs = mcGroupSample(this, 2);
    if (XIsError(rs) && !XIsError(static_cast<XSHORT>(StL(ST_ERR)))) {
        SetStL(ST_ERR, rs);
        SetStL(ST_CMD_STATE, MCG_FAILED);
    }
}

// One tick: inputs and outputs, supervision of the members, then each request in its order.
XSHORT OM_AxesGroup::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    McSetOutRef(this, OUT_REF, this);
    McSetOutRef(this, OUT_REF_POS, GetArrAddr(ARR_SVA));
    XSetOutLong(this, OUT_STATE, StL(ST_STATE));
    XSetOutLong(this, OUT_ERROR_ID, StL(ST_ERR));
    for (XSHORT i : {ST_TICK, ST_T1, ST_TSI})
        SetStL(i, McTickInc(StL(i)));
    if (StRef(ST_KIN_FUNC) == nullptr)
        SetStRef(ST_KIN_FUNC, &g_McKinIdentity);
    if (!Valid()) {
        RefuseInputs();
        return XR_OK;
    }
    ResolveAxes();
    ShiftSamples();
    if (StL(ST_STATE) == MC_DISABLED)
        return XR_OK;

    XSHORT r = XR_OK;
    bool bReplanned = false, bRelease = false;
    Supervise(r);
    if (Flag(MCF_ABORT))
        Abort(bReplanned, r);
    Progress(bReplanned, r, bRelease);
    Superimposed(bRelease);
    if (Flag(MCF_OVERRIDE))
        OverrideChange(bReplanned, r);
    if (Flag(MCF_NEXT_ADDED))
        NextAdded(bReplanned, r);
    if (bRelease)
        Release();
    StartMain(bReplanned, r);
    StartSuperimposed(r);
    if (Flag(MCF_STOP))
        StopRequest(bReplanned, r);
    CloseTick(bReplanned, r);
    XSetOutLong(this, OUT_STATE, StL(ST_STATE));
    XSetOutLong(this, OUT_ERROR_ID, StL(ST_ERR));
    return XR_OK;
}
