// The cycle of the group halt and stop blocks (see McGroupHalt.h).
#include "McGroupHalt.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MC_GroupHalt>;
template class XBlockDef<MCP_GroupHalt>;
template class XBlockDef<MC_GroupStop>;
template class XBlockDef<MCP_GroupStop>;

namespace {

using G = OM_AxesGroup;
using namespace mccoord;

constexpr XSHORT IN_DEC = 2, IN_JERK = 3;
constexpr XSHORT ST_XD = 0, ST_XJ = 1, ST_CMD = 2, ST_ERR = 3;

}  // namespace

XSHORT McGroupHaltStart(XBlock* b, XBYTE bWarm)
{
    if (bWarm == 0) {
        XSetStatLong(b, ST_CMD, 0);
        XSetStatLong(b, ST_ERR, 0);
    }
    return XR_OK;
}

namespace {

// One tick of a halt or stop block on its group: the command word and code loaded at the start
// and stored at the end, the steps in between.
struct HaltTick {
    XBlock* b;
    G* g;
    bool bStop;
    uint32_t cmd;
    XSHORT err;
    XSHORT gErr;
    double A, J, T;

    bool Is(XSHORT st) const { return g->StRef(st) == b; }
    bool Fin() const { return (cmd & MCX_FINISHED) != 0; }
    void Supervise();
    void Finish(uint32_t flg, bool bHolds);
    void Start();
    void HandOver();
    void Release(bool bExec);
};

// Supervision of a command under way: the abort marks, the group's state, the end.
void HaltTick::Supervise()
{
    const uint32_t flg = g->StW(G::ST_FLG);
    const bool bHolds = Is(G::ST_MOVE_ACT) || Is(G::ST_MOVE_NEXT);
    if ((flg & MCF_ABORT) != 0) {
        if (bHolds) {
            g->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
            err = gErr;
        } else if (!Fin()) {
            err = XR_MC_ABORTED;
        }
    } else if ((flg & MCF_ABORT_SI) != 0) {
        if (bHolds) {
            g->ClearFlags(MCF_ABORT_SI);
            err = gErr;
        }
    } else if (!Fin()) {
        Finish(flg, bHolds);
    }
}

// A command not finished yet: the group's state and the group's plan tell whether it ended.
void HaltTick::Finish(uint32_t flg, bool bHolds)
{
    const XLONG st = g->StL(G::ST_STATE);
    if (st == MC_DISABLED || (!bStop && st == MC_STOPPING))
        err = XR_MC_AXIS_STATE;
    else if (st == MC_ERRORSTOP)
        err = gErr;
    else if (st != (bStop ? MC_STOPPING : MC_GROUP_MOVING))
        cmd |= MCX_FINISHED;
    if ((cmd & MCX_PENDING) != 0 || err < -99)
        return;
    if (!bHolds && !Is(G::ST_MOVE_ACT_SI))
        cmd |= MCX_FINISHED;
    if ((flg & (MCF_STARTING_NEXT | MCF_CORNER)) == 0)
        err = gErr;
    const int32_t cs = g->StL(G::ST_CMD_STATE);
    if (Is(G::ST_MOVE_ACT) && (cs == kMcStatusDone || (cs == MCG_STOPPED && g->StRef(G::ST_MOVE_ACT_SI) == nullptr)))
        cmd |= MCX_FINISHED;
}

// The start: the deceleration and jerk checked against the group's (0 takes the group's, more
// than the group's is cut to it with -4) and latched.
void HaltTick::Start()
{
    err = XR_OK;
    cmd = kMcGroupStop;
    double xd = XInDouble(b, IN_DEC), xj = XInDouble(b, IN_JERK);
    if (std::fabs(xd) < kMcEps * A)
        xd = A;
    if (std::fabs(xj) < T)
        xj = J;
    const XLONG st = g->StL(G::ST_STATE);
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_ERRORSTOP || (!bStop && st == MC_STOPPING)) {
        err = XR_MC_AXIS_STATE;
    } else if (!(xd >= kMcEps * A) || !(xj >= -T) || !std::isfinite(xd) || !std::isfinite(xj)) {
        err = XR_MC_INVALID_PARAM;
    } else {
        if (xd > A || (J > T && xj > J)) {
            xd = A;
            xj = J;
            err = XR_PARAM_CHANGED;
        }
        cmd |= MCX_PENDING;
    }
    XSetStatDouble(b, ST_XD, xd);
    XSetStatDouble(b, ST_XJ, xj);
}

// The hand-over, in the start tick: the stop into the next slot behind a running command, else
// into the active one; the queue behind and the superimposed command go.
void HaltTick::HandOver()
{
    cmd &= ~MCX_PENDING;
    g->SetStL(G::ST_STATE, bStop ? MC_STOPPING : MC_GROUP_MOVING);
    g->SetStRef(G::ST_MOVE_NN, nullptr);
    g->SetStL(G::ST_CMD_NN, 0);
    const double rec[4] = {0.0, 0.0, XStatDouble(b, ST_XD), XStatDouble(b, ST_XJ)};
    double* par;
    if (g->StRef(G::ST_MOVE_ACT) != nullptr) {
        cmd |= g->StW(G::ST_CMD_ACT) & MCC_COORD;
        g->SetStW(G::ST_CMD_NEXT, cmd);
        g->SetStRef(G::ST_MOVE_NEXT, b);
        g->SetFlags(MCF_STOP);
        par = g->Arr(G::ARR_PAR_NEXT);
    } else {
        cmd |= MCC_MCS;
        g->SetStW(G::ST_CMD_ACT, cmd);
        g->SetStRef(G::ST_MOVE_ACT, b);
        par = g->Arr(G::ARR_PAR_ACT);
    }
    for (int i = 0; i < 4; ++i)
        par[i] = rec[i];
    g->SetFlags(MCF_ABORT_SI);
    g->SetStRef(G::ST_MOVE_ACT_SI, nullptr);
    g->SetStL(G::ST_CMD_ACT_SI, 0);
}

// The release once Execute is low and the command over: a stop gives the group back its state.
void HaltTick::Release(bool bExec)
{
    const bool bRunning = !Fin() && err >= -99;
    if (bExec || bRunning)
        return;
    if (bStop && cmd != 0) {
        if (Is(G::ST_MOVE_ACT))
            g->SetStL(G::ST_CMD_STATE, kMcStatusDone);
        if (g->StL(G::ST_STATE) == MC_STOPPING)
            g->SetStL(G::ST_STATE, MC_GROUP_MOVING);
    }
    cmd = 0;
}

}  // namespace

XSHORT McGroupHaltStep(XBlock* b, bool bStop)
{
    McPassRef(b, IN_GROUP, OUT_GROUP);
    G* g = McCoordGroup(b);
    if (g == nullptr) {
        McCoordNoGroup(b);
        return XR_OK;
    }
    const double A = XInDouble(g, G::IN_ACC), J = XInDouble(g, G::IN_JERK);
    HaltTick t{b,
               g,
               bStop,
               static_cast<uint32_t>(XStatLong(b, ST_CMD)),
               static_cast<XSHORT>(XStatLong(b, ST_ERR)),
               static_cast<XSHORT>(g->StL(G::ST_ERR)),
               A,
               J,
               (kMcEps * A) / g->St(G::ST_SAMPLE)};
    const bool bExec = XInLong(b, IN_EXEC) != 0;
    if (t.cmd != 0 && t.err >= -99)
        t.Supervise();
    if (bExec && t.cmd == 0)
        t.Start();
    if ((t.cmd & MCX_PENDING) != 0 && t.err >= -99)
        t.HandOver();
    McCoordOutputs(b, t.cmd, t.err);
    t.Release(bExec);
    XSetStatLong(b, ST_CMD, static_cast<XLONG>(t.cmd));
    XSetStatLong(b, ST_ERR, t.err);
    return XR_OK;
}
