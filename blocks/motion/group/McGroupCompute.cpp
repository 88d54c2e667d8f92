// Planning of the command in one slot of an axes group: the start state by slot and
// coordinate system, the checks that the group may move, the planner of the command's kind,
// and the attach of the member axes when motion starts from idle.
#include <cstring>

#include "McAxesGroup.h"
#include "McPathLinks.h"
#include "geometry/McGroupPlan.h"
#include "geometry/McTransform.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

namespace {

using Ax = OM_Axis;

// What a slot plans: its word (and the pin it lives in, -1 when it stays), record, the
// command behind it, the plan state word's pin and the plan record.
struct Slot {
    XSHORT wordPin = -1;
    uint32_t cmd = 0;
    double* par = nullptr;
    uint32_t cmd2 = 0;
    const double* par2 = nullptr;
    XSHORT statePin = OM_AxesGroup::ST_CMD_STATE;
    double* plan = nullptr;
};

bool SetUpSlot(const OM_AxesGroup* g, int slot, Slot& s)
{
    using G = OM_AxesGroup;
    switch (slot) {
    case kMcSlotActive:
    case kMcSlotAtOrigin:
        s = {G::ST_CMD_ACT, g->StW(G::ST_CMD_ACT), g->Arr(G::ARR_PAR_ACT), g->StW(G::ST_CMD_NEXT),
             g->Arr(G::ARR_PAR_NEXT), G::ST_CMD_STATE, g->Arr(G::ARR_STATE)};
        return true;
    case kMcSlotNext:
        if (g->Flag(MCF_CORNER))
            s = {-1, g->StW(G::ST_CMD_ACT), g->Arr(G::ARR_PAR_ACT), g->StW(G::ST_CMD_NEXT),
                 g->Arr(G::ARR_PAR_NEXT), G::ST_CMD_STATE, g->Arr(G::ARR_STATE)};
        else
            s = {G::ST_CMD_NEXT, g->StW(G::ST_CMD_NEXT), g->Arr(G::ARR_PAR_NEXT), g->StW(G::ST_CMD_NN),
                 g->Arr(G::ARR_PAR_NN), G::ST_CMD_STATE, g->Arr(G::ARR_STATE)};
        return true;
    case kMcSlotSi: {
        const uint32_t next = g->StW(G::ST_CMD_NEXT);
        const bool bStop = McKindOf(next) == MCK_STOP;
        s = {G::ST_CMD_ACT_SI, g->StW(G::ST_CMD_ACT_SI), g->Arr(G::ARR_PAR_ACT_SI), bStop ? next : 0,
             bStop ? g->Arr(G::ARR_PAR_NEXT) : nullptr, G::ST_CMD_STATE_SI, g->Arr(G::ARR_STATE_SI)};
        return true;
    }
    default: return false;
    }
}

// Start state of slots 0 (now) and 1 (two ticks ahead) in the command's coordinate system.
XSHORT MainStart(const OM_AxesGroup* g, int slot, uint32_t cmd, int n, double* start)
{
    using G = OM_AxesGroup;
    const int M = g->Mcs(), A = g->Acs();
    const double* sva = g->Arr(G::ARR_SVA) + (slot == kMcSlotNext ? McSampleAt(M, 2) : 0);
    switch (cmd & MCC_COORD) {
    case MCC_ACS: {
        // Row 0 (now) or row 2 (two ticks ahead) of each axis. An axis's own superimposed
        // part is not taken in: the axis adds it to whatever the group commands. So is the
        // offset in s0 of an axis the group drives (one its own superimposed move left when it
        // ended): the group's rows go on from its own command.
        const XSHORT base = slot == kMcSlotNext ? Ax::ST_S_T2 : Ax::ST_S;
        for (int i = 0; i < A; ++i) {
            const OM_Axis* ax = g->Axis(i);
            double q[4] = {};
            if (ax != nullptr) {
                for (int r = 0; r < 4; ++r)
                    q[r] = ax->St(static_cast<XSHORT>(base + r));
                if (slot == kMcSlotActive)
                    q[3] = 0.0;
                if (ax->StRef(Ax::ST_ACT_MOVE) != g)
                    q[0] += ax->St(Ax::ST_S0);
            }
            for (int r = 0; r < 4; ++r)
                start[r * n + i] = q[r];
        }
        break;
    }
    case MCC_MCS: std::memcpy(start, sva, sizeof(double) * static_cast<size_t>(4 * n)); break;
    case MCC_PCS:
        mcMcsToPcs(M, static_cast<int>(XInLong(g, G::IN_POS)), slot == kMcSlotNext ? 2.0 * g->St(G::ST_SAMPLE) : 0.0,
                   g->Arr(G::ARR_FRAME), start, sva);
        break;
    default: return XR_MC_INVALID_PARAM;
    }
    // A superimposed motion present is taken out of the start state.
    const int32_t csi = g->StL(G::ST_CMD_STATE_SI);
    if (csi > 0) {
        if (PlanCoord(csi) != (cmd & MCC_COORD))
            return XR_MC_TRANSITION;
        const double* si = g->Arr(G::ARR_SVA_SI) + (slot == kMcSlotNext ? McSampleAt(n, 2) : 0);
        for (int j = 0; j < 4 * n; ++j)
            start[j] -= si[j];
    }
    return XR_OK;
}

void TracePlan(const OM_AxesGroup* g, const double* plan, int32_t state)
{
    if (!g->Traced(kMcTracePlan))
        return;
    for (int i = 0; i < 35; ++i)
        dPrint(kMcTracePlan, u"stateAct(%i)=%lf ", i, plan[i]);
    dPrint(kMcTracePlan, u"\nAG Compute: cmdState=0x%X\n", state);
}

// Takes the member axes over for the group motion: the commanded position becomes absolute
// in s, the axes' own segments are cleared.
void Attach(OM_AxesGroup* g)
{
    if (g->Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"%s", u"AG Compute: attach axes\n");
    for (int i = g->Acs() - 1; i >= 0; --i) {
        OM_Axis* ax = g->Axis(i);
        if (ax == nullptr)
            continue;
        ax->SetStRef(Ax::ST_ACT_MOVE, g);
        ax->SetStL(Ax::ST_STATE, MC_GROUP_MOVING);
        ax->SetStL(Ax::ST_T0, 0);
        const double s = ax->St(Ax::ST_S) + ax->St(Ax::ST_S0);
        ax->SetSt(Ax::ST_S, s);
        ax->SetSt(Ax::ST_S0, 0.0);
        ax->SetSt(Ax::ST_S_T1, s);
        ax->SetSt(Ax::ST_S_T2, s);
        for (XSHORT k : {Ax::ST_JM, Ax::ST_DM, Ax::ST_AM, Ax::ST_VM, Ax::ST_AF, Ax::ST_VF, Ax::ST_SF})
            ax->SetSt(k, 0.0);
    }
}

// Whether the group drives any of its members (the group motion has attached them).
bool DrivesAMember(const OM_AxesGroup* g)
{
    for (int i = g->Acs() - 1; i >= 0; --i)
        if (const OM_Axis* ax = g->Axis(i); ax != nullptr && ax->StRef(Ax::ST_ACT_MOVE) == g)
            return true;
    return false;
}

// Start state of a slot in the command's coordinate system (n its coordinates); the
// superimposed slot sets n to its own count and clears or keeps the offset it goes on from.
XSHORT SlotStart(const OM_AxesGroup* g, int slot, const Slot& s, int32_t csiBefore, int& n, double* start)
{
    using G = OM_AxesGroup;
    if (slot == kMcSlotActive || slot == kMcSlotNext)
        return MainStart(g, slot, s.cmd, n, start);
    if (slot == kMcSlotAtOrigin) {
        if (n == 0)
            return XR_MC_INVALID_PARAM;
        std::memcpy(start, g->Arr(G::ARR_SVA_SI) + McSampleOriginAt(n), sizeof(double) * static_cast<size_t>(n));
        return XR_OK;
    }
    n = (s.cmd & MCC_COORD) == MCC_ACS ? g->Acs() : g->Mcs();
    double* si = g->Arr(G::ARR_SVA_SI);
    if (csiBefore == MCG_IDLE) {
        std::memset(si, 0, sizeof(double) * static_cast<size_t>(McSampleOriginAt(n) + n));
    } else {
        if (PlanCoord(csiBefore) != (s.cmd & MCC_COORD))
            return XR_MC_TRANSITION;
        if (g->CoordCount(s.cmd) == 0)
            return XR_MC_INVALID_PARAM;
        std::memset(si + McSampleOriginAt(n), 0, sizeof(double) * static_cast<size_t>(n));
        // The current offset with its velocity and acceleration: the re-plan goes on
        // from the motion there is, without a velocity step.
        std::memcpy(start, si, sizeof(double) * static_cast<size_t>(3 * n));
    }
    return XR_OK;
}

// The group may move: a kinematic transformation where the counts differ, every member at
// standstill, in this group's motion, or moving on its own without a command.
XSHORT MayMove(const OM_AxesGroup* g)
{
    const int M = g->Mcs(), A = g->Acs();
    if (g->Kinematics()->identity && A != M) {
        if (g->Traced(kMcTraceFail))
            dPrint(kMcTraceFail, u"%s", u"AG Compute: no kin-transform!\n");
        return XR_MC_INVALID_PARAM;
    }
    for (int i = A - 1; i >= 0; --i) {
        const OM_Axis* ax = g->Axis(i);
        if (ax == nullptr)
            continue;
        const XLONG st = ax->State();
        const void* owner = ax->StRef(Ax::ST_ACT_MOVE);
        if (st == MC_STANDSTILL || (st == MC_GROUP_MOVING && owner == g) ||
            (st == MC_CONTINUOUS && owner == nullptr))
            continue;
        if (g->Traced(kMcTraceFail))
            dPrint(kMcTraceFail, u"AG Compute: invalid state(axis=%i, state=%i, p=%i,%i)!\n", i, st,
                   static_cast<int>(reinterpret_cast<uintptr_t>(owner)),
                   static_cast<int>(reinterpret_cast<uintptr_t>(g)));
        return XR_MC_BASE_AXIS;
    }
    return XR_OK;
}

// The planner of the command's kind: the plan into the slot's record and state.
XSHORT PlanByKind(OM_AxesGroup* g, int slot, Slot& s, int n, const double* start, McGroupView& view,
                  int32_t& state)
{
    using G = OM_AxesGroup;
    XSHORT r;
    switch (McKindOf(s.cmd)) {
    case MCK_STOP: r = mcComputeStop(&view, n, start, s.cmd, s.par, s.cmd2, s.par2, &state, s.plan); break;
    case MCK_DIRECT: r = mcComputeDir(&view, n, start, s.cmd, s.par, s.cmd2, s.par2, &state, s.plan); break;
    case MCK_CIRCLE:
    case MCK_CIRCLE_2:
        r = mcComputeCircle(&view, n, start, s.cmd, s.par, s.cmd2, s.par2, &state, s.plan);
        break;
    case MCK_PATH:
        // The path of the block that owns the command, named in its record.
        view.path = McPathOf(g, s.par[McPathLinkParAt(n)]);
        // A running path planned again (braking, override) goes on from the state now, one
        // tick before its latest sample: its time is taken back to now, so that the first
        // sample of the new plan, one tick on, continues the path without a step.
        if (slot != kMcSlotNext && state > 0 && PlanKind(state) == MCK_PATH)
            s.plan[MCS_PATH_TIME] -= g->St(G::ST_SAMPLE);
        r = mcComputeSpline(&view, n, start, s.cmd, s.par, s.cmd2, s.par2, &state, s.plan);
        if (!XIsError(r))
            s.plan[kMcPathLinkAt] = s.par[McPathLinkParAt(n)];
        break;
    case MCK_LINEAR:
        r = XR_FALSE;
        if (slot == kMcSlotNext && !g->Flag(MCF_CORNER)) {
            // A relative target counts from the active line's target (as that line's own
            // transition takes it). The corner segment reads the target as absolute, and the
            // line is planned on from the segment's end later: it is made absolute here, and
            // left relative where no corner is taken (the line then adds its start itself).
            const bool bRel = (s.cmd & MCC_RELATIVE) != 0 && n <= kMcMaxAcs;
            const double* actTarget = g->Arr(G::ARR_PAR_ACT) + MCP_TARGET;
            double rel[kMcMaxAcs] = {};
            if (bRel)
                for (int i = 0; i < n; ++i) {
                    rel[i] = s.par[MCP_TARGET + i];
                    s.par[MCP_TARGET + i] += actTarget[i];
                }
            r = mcComputeCorner(&view, n, start, g->StW(G::ST_CMD_ACT), g->Arr(G::ARR_PAR_ACT),
                                g->StW(G::ST_CMD_NEXT), g->Arr(G::ARR_PAR_NEXT), &state, s.plan);
            if (r == XR_OK)
                g->SetFlags(MCF_CORNER);
            else if (bRel)
                for (int i = 0; i < n; ++i)
                    s.par[MCP_TARGET + i] = rel[i];
        }
        if (r != XR_OK) {
            g->ClearFlags(MCF_CORNER);
            r = mcComputeLin(&view, n, start, s.cmd, s.par, s.cmd2, s.par2, &state, s.plan);
        }
        break;
    case MCK_HOLD:
        std::memcpy(s.plan + McHoldAt(n, 1), start, sizeof(double) * static_cast<size_t>(4 * n));
        std::memcpy(s.plan + McHoldAt(n, 2), start, sizeof(double) * static_cast<size_t>(4 * n));
        state = static_cast<int32_t>((s.cmd & 0x7F0Fu) << 12);
        r = XR_OK;
        break;
    default: r = XR_MC_FAILURE; break;
    }
    return r;
}

}  // namespace

XSHORT mcGroupCompute(OM_AxesGroup* g, int slot)
{
    using G = OM_AxesGroup;
    const int32_t csiBefore = g->StL(G::ST_CMD_STATE_SI);
    const bool bIdle = slot != kMcSlotNext && g->StL(G::ST_CMD_STATE) <= 0 && csiBefore <= 0;
    if (g->Traced(kMcTracePlan))
        dPrint(kMcTracePlan, u"AG(%lf): Compute next=%i cmd=0x%X, cmd2=0x%X, cmd3=0x%X, cmdSi=0x%X\n",
               CurrentTime(), slot, g->StW(G::ST_CMD_ACT), g->StW(G::ST_CMD_NEXT), g->StW(G::ST_CMD_NN),
               g->StW(G::ST_CMD_ACT_SI));
    Slot s;
    if (!SetUpSlot(g, slot, s))
        return XR_MC_INVALID_PARAM;
    // The relative bit is handed to the planner once: later plans find absolute targets.
    if (s.wordPin >= 0)
        g->SetStW(s.wordPin, g->StW(s.wordPin) & ~MCC_RELATIVE);

    double start[kMcScratch] = {};
    int n = g->CoordCount(s.cmd);
    if (const XSHORT r = SlotStart(g, slot, s, csiBefore, n, start); r != XR_OK)
        return r;
    if (const XSHORT r = MayMove(g); r != XR_OK)
        return r;

    McGroupView view;
    g->FillView(view);
    int32_t state = g->StL(s.statePin);
    const XSHORT r = PlanByKind(g, slot, s, n, start, view, state);
    // A superimposed plan that ends at once keeps its kind and coordinate system in the word.
    if (slot == kMcSlotSi && state < 0 && csiBefore > 0)
        state = static_cast<int32_t>((static_cast<uint32_t>(csiBefore) & 0x7FFFF000u) |
                                     (static_cast<uint32_t>(state) & kMcStatusIndex));
    g->SetStL(s.statePin, state);
    if (XIsError(r))
        return r;

    TracePlan(g, s.plan, state);
    if (g->StL(G::ST_STATE) == MC_STANDSTILL)
        g->SetStL(G::ST_STATE, MC_GROUP_MOVING);
    // Motion from idle attaches the axes; so does motion that follows a command with nothing
    // to move (planned from idle without attaching), which otherwise found its axes not
    // the group's and flushed the queue with -708.
    if (state != kMcStatusDone && (bIdle || !DrivesAMember(g)))
        Attach(g);
    return XR_OK;
}
