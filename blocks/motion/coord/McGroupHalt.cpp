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

XSHORT McGroupHaltStep(XBlock* b, bool bStop)
{
    McPassRef(b, IN_GROUP, OUT_GROUP);
    G* g = McCoordGroup(b);
    if (g == nullptr) {
        McCoordNoGroup(b);
        return XR_OK;
    }
    uint32_t cmd = static_cast<uint32_t>(XStatLong(b, ST_CMD));
    XSHORT err = static_cast<XSHORT>(XStatLong(b, ST_ERR));
    const XSHORT gErr = static_cast<XSHORT>(g->StL(G::ST_ERR));
    const bool bExec = XInLong(b, IN_EXEC) != 0;
    const double A = XInDouble(g, G::IN_ACC), J = XInDouble(g, G::IN_JERK);
    const double T = (kMcEps * A) / g->St(G::ST_SAMPLE);
    auto is = [&](XSHORT st) { return g->StRef(st) == b; };
    auto fin = [&] { return (cmd & MCX_FINISHED) != 0; };

    // Supervision.
    if (cmd != 0 && err >= -99) {
        const uint32_t flg = g->StW(G::ST_FLG);
        const bool bHolds = is(G::ST_MOVE_ACT) || is(G::ST_MOVE_NEXT);
        if ((flg & MCF_ABORT) != 0) {
            if (bHolds) {
                g->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
                err = gErr;
            } else if (!fin()) {
                err = XR_MC_ABORTED;
            }
        } else if ((flg & MCF_ABORT_SI) != 0) {
            if (bHolds) {
                g->ClearFlags(MCF_ABORT_SI);
                err = gErr;
            }
        } else if (!fin()) {
            const XLONG st = g->StL(G::ST_STATE);
            if (st == MC_DISABLED || (!bStop && st == MC_STOPPING))
                err = XR_MC_AXIS_STATE;
            else if (st == MC_ERRORSTOP)
                err = gErr;
            else if (st != (bStop ? MC_STOPPING : MC_GROUP_MOVING))
                cmd |= MCX_FINISHED;
            if ((cmd & MCX_PENDING) == 0 && err >= -99) {
                if (!bHolds && !is(G::ST_MOVE_ACT_SI))
                    cmd |= MCX_FINISHED;
                if ((flg & (MCF_STARTING_NEXT | MCF_CORNER)) == 0)
                    err = gErr;
                const int32_t cs = g->StL(G::ST_CMD_STATE);
                if (is(G::ST_MOVE_ACT) &&
                    (cs == kMcStatusDone || (cs == MCG_STOPPED && g->StRef(G::ST_MOVE_ACT_SI) == nullptr)))
                    cmd |= MCX_FINISHED;
            }
        }
    }

    // Start.
    if (bExec && cmd == 0) {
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

    // Hand-over, in the start tick.
    if ((cmd & MCX_PENDING) != 0 && err >= -99) {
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

    McCoordOutputs(b, cmd, err);

    // Release.
    const bool bRunning = !fin() && err >= -99;
    if (!bExec && !bRunning) {
        if (bStop && cmd != 0) {
            if (is(G::ST_MOVE_ACT))
                g->SetStL(G::ST_CMD_STATE, kMcStatusDone);
            if (g->StL(G::ST_STATE) == MC_STOPPING)
                g->SetStL(G::ST_STATE, MC_GROUP_MOVING);
        }
        cmd = 0;
    }
    XSetStatLong(b, ST_CMD, static_cast<XLONG>(cmd));
    XSetStatLong(b, ST_ERR, err);
    return XR_OK;
}
