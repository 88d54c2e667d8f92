// Interrupt and continue of an axes group (see McGroupInterrupt.h).
#include "McGroupInterrupt.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MC_GroupInterrupt>;
template class XBlockDef<MCP_GroupInterrupt>;
template class XBlockDef<MC_GroupContinue>;

namespace {

using P = McGroupEdgePins;
using G = OM_AxesGroup;

// Largest factor the interrupt gives the acceleration and the jerk.
constexpr double kMaxRatio = 100.0;

void SetOutputs(const XBlock* b, bool bDone, bool bError, XSHORT code)
{
    XSetOutBool(b, P::OUT_DONE, bDone);
    XSetOutBool(b, P::OUT_BUSY, false);
    XSetOutBool(b, P::OUT_ABORTED, false);
    XSetOutBool(b, P::OUT_ERROR, bError);
    XSetOutLong(b, P::OUT_ERROR_ID, code);
}

// States in which a group has no path motion to interrupt or continue.
bool Refused(XLONG state)
{
    return state == MC_DISABLED || state == MC_STANDSTILL || state == MC_STOPPING || state == MC_ERRORSTOP;
}

// A command whose planning does not follow the velocity factor (a direct or path move)
// would keep moving through an interrupt.
bool IgnoresVelocityFactor(const G* g, XSHORT ownerPin, XSHORT cmdPin)
{
    const uint32_t kind = McKindOf(g->StW(cmdPin));
    return g->StRef(ownerPin) != nullptr && (kind == MCK_DIRECT || kind == MCK_PATH);
}

// The interrupt's new factors; the warning -4 when the request was limited to the group's.
XSHORT Interrupt(const XBlock* b, G* g)
{
    const double Acc = XInDouble(g, G::IN_ACC), J = XInDouble(g, G::IN_JERK);
    const double T = g->St(G::ST_SAMPLE);
    const double tolA = kMcEps * Acc, tolJ = tolA / T;
    double xd = XInDouble(b, 2), xj = XInDouble(b, 3);
    if (std::fabs(xd) < tolA)
        xd = Acc;
    if (std::fabs(xj) < tolJ)
        xj = J;
    if (Refused(g->StL(G::ST_STATE)))
        return XR_MC_AXIS_STATE;
    if (!(xd >= tolA) || !(xj >= -tolJ))
        return XR_MC_INVALID_PARAM;
    if (IgnoresVelocityFactor(g, G::ST_MOVE_ACT, G::ST_CMD_ACT) ||
        IgnoresVelocityFactor(g, G::ST_MOVE_ACT_SI, G::ST_CMD_ACT_SI))
        return XR_NOT_IMPLEMENTED;
    XSHORT res = XR_OK;
    if (xd > Acc || (J > tolJ && xj > J)) {
        xd = Acc;
        xj = J;
        res = XR_PARAM_CHANGED;
    }
    double a0 = 0.0, j0 = 0.0;
    if (g->StRef(G::ST_MOVE_ACT) != nullptr) {
        a0 += g->Arr(G::ARR_PAR_ACT)[MCP_ACCELERATION];
        j0 += g->Arr(G::ARR_PAR_ACT)[MCP_JERK];
    }
    // A superimposed command proper is re-planned with the factors; the rest of an aborted or
    // blended command runs out on its own plan and does not count.
    if (g->StRef(G::ST_MOVE_ACT_SI) != nullptr && (g->StW(G::ST_CMD_ACT_SI) & MCC_SUPERIMPOSED) != 0) {
        a0 += g->Arr(G::ARR_PAR_ACT_SI)[MCP_ACCELERATION];
        j0 += g->Arr(G::ARR_PAR_ACT_SI)[MCP_JERK];
    }
    const double ra = a0 != 0.0 ? std::fmin(xd / a0, kMaxRatio) : kMaxRatio;
    const double rj = j0 > 0.0 && xj > 0.0 ? std::fmin(xj / j0, kMaxRatio) : 1.0;
    g->SetFlags(MCF_INTERRUPTED | MCF_OVERRIDE);
    g->SetSt(G::ST_VMUL, 0.0);
    g->SetSt(G::ST_AMUL, ra);
    g->SetSt(G::ST_JMUL, rj);
    return res;
}

}  // namespace

void McNoGroup(const XBlock* b, bool bCommand)
{
    SetOutputs(b, false, bCommand, XR_MC_FAILURE);
}

XSHORT McGroupEdgeStart(const XBlock* b, XBYTE bWarm)
{
    if (bWarm == 0)
        XSetStatBool(b, P::ST_EXEC, false);
    return XR_OK;
}

XSHORT McGroupInterruptStep(const XBlock* b)
{
    McPassRef(b, P::IN_GROUP, P::OUT_GROUP);
    G* g = McGroupOf(b, P::IN_GROUP);
    const bool bExec = XInBool(b, P::IN_EXECUTE);
    if (g == nullptr) {
        McNoGroup(b, bExec);
        return XR_OK;
    }
    if (bExec && !XStatBool(b, P::ST_EXEC)) {
        const XSHORT res = Interrupt(b, g);
        SetOutputs(b, !XIsError(res), XIsError(res), res);
    } else if (!bExec) {
        SetOutputs(b, false, false, XR_OK);
    }
    XSetStatBool(b, P::ST_EXEC, bExec);
    return XR_OK;
}

XSHORT MC_GroupContinue::Step()
{
    McPassRef(this, IN_GROUP, OUT_GROUP);
    G* g = McGroupOf(this, IN_GROUP);
    const bool bExec = XInBool(this, IN_EXECUTE);
    if (g == nullptr) {
        McNoGroup(this, bExec);
        return XR_OK;
    }
    if (bExec && !XStatBool(this, ST_EXEC)) {
        g->ClearFlags(MCF_INTERRUPTED);
        if (Refused(g->StL(G::ST_STATE))) {
            SetOutputs(this, false, true, XR_MC_AXIS_STATE);
        } else {
            g->SetSt(G::ST_VMUL, 1.0);
            g->SetSt(G::ST_AMUL, 1.0);
            g->SetSt(G::ST_JMUL, 1.0);
            g->SetFlags(MCF_OVERRIDE);
            SetOutputs(this, true, false, XR_OK);
        }
    } else if (!bExec) {
        SetOutputs(this, false, false, XR_OK);
    }
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}
