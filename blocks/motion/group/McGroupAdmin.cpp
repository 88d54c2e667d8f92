// Membership, enable, disable and reset blocks of an axes group.
#include "McGroupAdmin.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "platform/XPrint.h"

template class XBlockDef<MC_GroupEnable>;
template class XBlockDef<MC_GroupReset>;
template class XBlockDef<MC_AddAxisToGroup>;
template class XBlockDef<MC_GroupDisable>;
template class XBlockDef<MC_UngroupAllAxes>;

namespace {

using G = OM_AxesGroup;
using Ax = OM_Axis;

// Warnings of the enable block: the kinematic function failed (the group is enabled without
// a new commanded state); a member axis was not at standstill.
constexpr XSHORT kEnableKinFailed = -11, kEnableAxisNotStandstill = -12;

// Handshake states of the disable and ungroup blocks.
enum : XLONG { EXEC_IDLE = 0, EXEC_FINISHED = 1, EXEC_WAITING = 2 };

// The group's motion has come to rest: its plan ended, failed or braked to its end, or it has
// none and none can start (no owner, or ErrorStop, which starts nothing); nothing
// superimposed is left but after an ended or failed plan or in ErrorStop.
bool Settled(const G* g)
{
    const int32_t cs = g->StL(G::ST_CMD_STATE);
    if (cs == MCG_DONE || cs == MCG_FAILED)
        return true;
    if (g->StL(G::ST_STATE) == MC_ERRORSTOP)
        return cs == MCG_IDLE || cs == MCG_STOPPED;
    if (g->StRef(G::ST_MOVE_ACT_SI) != nullptr)
        return false;
    return cs == MCG_STOPPED || (cs == MCG_IDLE && g->StRef(G::ST_MOVE_ACT) == nullptr);
}

// A stop is under way: the group's or a stop block's braking command is active or queued
// next.
bool Braking(const G* g)
{
    return McKindOf(g->StW(G::ST_CMD_ACT)) == MCK_STOP || McKindOf(g->StW(G::ST_CMD_NEXT)) == MCK_STOP;
}

// An axis that still moves by itself or by its commanded velocity.
bool AxisMoving(const Ax* ax)
{
    const double v = ax->TotalVel();
    return (ax->Buf() & MCB_AXIS_RAMP) != 0 || (v != 0.0 && !(std::fabs(v) < ax->EpsV()));
}

// The main queue emptied: no command, no owner of the next ones, no request (but the bits of
// keep).
void ClearQueue(const G* g, uint32_t keep = 0)
{
    for (XSHORT k : {G::ST_CMD_NN, G::ST_CMD_NEXT, G::ST_CMD_ACT})
        g->SetStL(k, 0);
    g->SetStL(G::ST_CMD_STATE, MCG_IDLE);
    g->SetStW(G::ST_FLG, g->StW(G::ST_FLG) & keep);
    for (XSHORT k : {G::ST_MOVE_NN, G::ST_MOVE_NEXT})
        g->SetStRef(k, nullptr);
}

// The group without members and without kinematic transformation (ungroup block).
void Ungroup(const G* g)
{
    g->SetStL(G::ST_STATE, MC_DISABLED);
    ClearQueue(g);
    for (XSHORT k : {G::ST_MOVE_ACT, G::ST_KIN_FUNC, G::ST_KIN_TRAN})
        g->SetStRef(k, nullptr);
    const _XABV* axes = g->GetArrAddr(G::ARR_AXES);
    for (int i = g->Acs() - 1; i >= 0; --i)
        *XArrItemRef(axes, i) = nullptr;
}

// The disable and ungroup blocks in the states that wait for the group to come to rest: a
// stop is requested unless one brakes already, so that the wait ends.
void RequestStop(const G* g)
{
    if (!Braking(g))
        g->SetFlags(MCF_STOP);
}

}  // namespace

// ---- MC_GroupEnable -------------------------------------------------------------------------

XSHORT MC_GroupEnable::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

namespace {

// The group's commanded state at rest from its members' commanded positions ("init MCS"):
// -103 for an empty place (nothing changed), -11 when the kinematic function fails (sva
// kept), else 0 or the warning -12 (a member not at standstill; a kinematic function's
// result replaces it).
XSHORT InitMcs(const G* g)
{
    const int n = g->Acs(), m = g->Mcs();
    double q[kMcScratch] = {};
    XSHORT r = XR_OK;
    for (int i = 0; i < n; ++i) {
        const Ax* ax = McGroupMember(g, i);
        if (ax == nullptr)
            return XR_INPUT_ERROR;
        if (ax->State() != MC_STANDSTILL)
            r = kEnableAxisNotStandstill;
        q[i] = ax->TotalPos();
    }
    double x[kMcScratch] = {};
    const auto* kin = static_cast<const McKinematics*>(g->StRef(G::ST_KIN_FUNC));
    if (kin != nullptr)
        r = kin->func(g->StRef(G::ST_KIN_TRAN), 8, m, n, q, x);
    else
        std::copy(q, q + m, x);
    if (XIsError(r)) {
        if (XPrintEnabled(kMcTraceFail))
            dPrint(kMcTraceFail, u"GroupEnable: init MCS failed (code=%i)\n", static_cast<int>(r));
        return kEnableKinFailed;
    }
    double* sva = g->Arr(G::ARR_SVA);
    std::fill(sva, sva + 12 * m, 0.0);
    for (int k = 0; k < 3; ++k)
        std::copy(x, x + m, sva + 4 * m * k);
    return r;
}

}  // namespace

XSHORT MC_GroupEnable::Step()
{
    bool bExec = false;
    const G* g = McGroupEnter(this, &bExec);
    if (g == nullptr)
        return XR_OK;
    if (bExec && !XStatBool(this, ST_EXEC)) {
        const XLONG state = g->StL(G::ST_STATE);
        XSHORT r = XR_FALSE;  // Standby: already enabled, nothing changed
        if (state == MC_DISABLED) {
            r = InitMcs(g);
            if (r != XR_INPUT_ERROR)
                g->SetStL(G::ST_STATE, XIsError(static_cast<XSHORT>(g->StL(G::ST_ERR))) ? MC_ERRORSTOP : MC_STANDSTILL);
        } else if (state != MC_STANDSTILL) {
            r = XR_MC_AXIS_STATE;
        }
        McGroupSetResult(this, r);
    } else if (!bExec) {
        McGroupClear(this);
    }
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}

// ---- MC_GroupReset --------------------------------------------------------------------------

XSHORT MC_GroupReset::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

XSHORT MC_GroupReset::Step()
{
    bool bExec = false;
    const G* g = McGroupEnter(this, &bExec);
    if (g == nullptr)
        return XR_OK;
    if (bExec && !XStatBool(this, ST_EXEC)) {
        const XLONG state = g->StL(G::ST_STATE);
        const int n = g->Acs();
        XSHORT r = XR_MC_AXIS_STATE;
        if (state == MC_ERRORSTOP) {
            // At rest: the group's plan and every member in ErrorStop (an axis still braking on
            // its own would coast on at StandStill).
            const int32_t cs = g->StL(G::ST_CMD_STATE);
            bool bRest = cs == MCG_IDLE || cs == MCG_DONE || cs == MCG_FAILED;
            for (int i = 0; i < n && bRest; ++i) {
                const Ax* ax = McGroupMember(g, i);
                bRest = ax == nullptr || ax->State() != MC_ERRORSTOP || !AxisMoving(ax);
            }
            if (!bRest) {
                // Tried again in every tick while Execute stays set (xExec is not written).
                McGroupSetDone(this, false, true, false, XR_MC_BUSY);
                return XR_OK;
            }
            r = XR_OK;
        }
        if (state == MC_ERRORSTOP || state == MC_STANDSTILL || state == MC_DISABLED) {
            if (state == MC_ERRORSTOP) {
                // The command that failed stays failed: nothing queued starts again.
                g->SetStL(G::ST_STATE, MC_STANDSTILL);
                ClearQueue(g, MCF_INTERRUPTED);
                g->SetStRef(G::ST_MOVE_ACT, nullptr);
            }
            g->SetStL(G::ST_ERR, XR_OK);
            // Members in ErrorStop go to StandStill once at rest; from ErrorStop only they are
            // cleared, from Standby or Disabled every member's code.
            for (int i = n - 1; i >= 0; --i) {
                const Ax* ax = McGroupMember(g, i);
                if (ax == nullptr)
                    continue;
                const bool bAxisErr = ax->State() == MC_ERRORSTOP;
                if (bAxisErr && AxisMoving(ax))
                    continue;
                if (bAxisErr)
                    ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
                if (bAxisErr || state != MC_ERRORSTOP)
                    ax->SetStL(Ax::ST_ERR, XR_OK);
            }
        }
        McGroupSetResult(this, r);
    } else if (!bExec) {
        McGroupClear(this);
    }
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}

// ---- MC_AddAxisToGroup ----------------------------------------------------------------------

XSHORT MC_AddAxisToGroup::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

namespace {

// The place of axis ax in the group: k from 1, 0 the first empty place. -700 for a place out of
// range or an axis that is a member at another place; -703 for a group that is neither
// Disabled nor Standby, no empty place, or replacing a member of an enabled group.
XSHORT AddAxis(const G* g, Ax* ax, XLONG k)
{
    const int n = g->Acs();
    if (k < 0 || k > n)
        return XR_MC_INVALID_PARAM;
    const XLONG state = g->StL(G::ST_STATE);
    if (state != MC_DISABLED && state != MC_STANDSTILL)
        return XR_MC_AXIS_STATE;
    int i = static_cast<int>(k) - 1;
    for (int j = 0; j < n; ++j) {
        if (McGroupMember(g, j) != ax)
            continue;
        return j == i ? XR_OK : XR_MC_INVALID_PARAM;
    }
    if (i < 0) {
        for (i = 0; i < n && McGroupMember(g, i) != nullptr; ++i) {
        }
        if (i == n)
            return XR_MC_AXIS_STATE;
    } else if (McGroupMember(g, i) != nullptr && state != MC_DISABLED) {
        return XR_MC_AXIS_STATE;
    }
    *XArrItemRef(g->GetArrAddr(G::ARR_AXES), i) = ax;
    return XR_OK;
}

}  // namespace

XSHORT MC_AddAxisToGroup::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    bool bExec = false;
    const G* g = McGroupEnter(this, &bExec);
    if (g == nullptr)
        return XR_OK;
    if (bExec && !XStatBool(this, ST_EXEC)) {
        // Without a period the edge is left for a later tick.
        const double p = GetPeriod();
        if (!(p > 0.0))
            return XR_NO_PERIOD;
        Ax* ax = McAxisOf(this, IN_AXIS);
        XSHORT r = XR_MC_FAILURE;
        if (ax != nullptr) {
            // Block, group and axis run with one period, to 1 % of the block's.
            const double tg = g->St(G::ST_SAMPLE), ta = ax->St(Ax::ST_SAMPLE);
            if (McPeriodsDiffer(tg, ta, p) || McPeriodsDiffer(tg, p, p))
                r = XR_MC_PERIOD_CONFLICT;
            else
                r = AddAxis(g, ax, XInLong(this, IN_IDENT));
        }
        McGroupSetResult(this, r);
    } else if (!bExec) {
        McGroupClear(this);
    }
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}

// ---- MC_GroupDisable and MC_UngroupAllAxes --------------------------------------------------

XSHORT MC_GroupDisable::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatLong(this, ST_EXEC, EXEC_IDLE);
    return XR_OK;
}

XSHORT MC_GroupDisable::Step()
{
    bool bExec = false;
    const G* g = McGroupEnter(this, &bExec);
    if (g == nullptr)
        return XR_OK;
    const XLONG exec = XStatLong(this, ST_EXEC);
    if (bExec && exec == EXEC_IDLE) {
        XSHORT r = XR_OK;
        XSetStatLong(this, ST_EXEC, EXEC_FINISHED);
        const XLONG state = g->StL(G::ST_STATE);
        if (state == MC_DISABLED) {
            r = XR_FALSE;
        } else if (state == MC_STANDSTILL ||
                   ((state == MC_STOPPING || state == MC_ERRORSTOP) && Settled(g) &&
                    g->StL(G::ST_CMD_STATE_SI) == MCG_IDLE)) {
            // Nothing moves: disabled at once; a member still driven is logged out.
            g->LogoutAxes();
            g->SetStL(G::ST_STATE, MC_DISABLED);
            ClearQueue(g);
            g->SetStRef(G::ST_MOVE_ACT, nullptr);
        } else {
            if (state != MC_STOPPING && state != MC_ERRORSTOP) {
                g->SetStL(G::ST_STATE, MC_STOPPING);
                g->SetFlags(MCF_STOP);
            } else {
                RequestStop(g);
            }
            XSetStatLong(this, ST_EXEC, EXEC_WAITING);
            McGroupSetDone(this, false, true, false, XR_OK);
            return XR_OK;
        }
        McGroupSetResult(this, r);
    } else if (exec == EXEC_WAITING) {
        // Waits whatever Execute does, until the group's motion has come to rest.
        if (Settled(g)) {
            g->LogoutAxes();
            g->SetStL(G::ST_STATE, MC_DISABLED);
            ClearQueue(g);
            g->SetStL(G::ST_CMD_ACT_SI, 0);
            g->SetStL(G::ST_CMD_STATE_SI, MCG_IDLE);
            XSetStatLong(this, ST_EXEC, EXEC_FINISHED);
            McGroupSetResult(this, XR_OK);
        }
    } else if (!bExec) {
        McGroupClear(this);
        XSetStatLong(this, ST_EXEC, EXEC_IDLE);
    }
    return XR_OK;
}

XSHORT MC_UngroupAllAxes::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetStatLong(this, ST_EXEC, EXEC_IDLE);
    return XR_OK;
}

XSHORT MC_UngroupAllAxes::Step()
{
    bool bExec = false;
    const G* g = McGroupEnter(this, &bExec);
    if (g == nullptr)
        return XR_OK;
    const XLONG exec = XStatLong(this, ST_EXEC);
    if (bExec && exec == EXEC_IDLE) {
        XSetStatLong(this, ST_EXEC, EXEC_FINISHED);
        const XLONG state = g->StL(G::ST_STATE);
        if (state == MC_DISABLED || state == MC_STANDSTILL) {
            g->LogoutAxes();
            Ungroup(g);
            McGroupSetResult(this, XR_OK);
        } else if (state == MC_ERRORSTOP) {
            RequestStop(g);
            XSetStatLong(this, ST_EXEC, EXEC_WAITING);
            McGroupSetDone(this, false, true, false, XR_OK);
        } else {
            McGroupSetResult(this, XR_MC_AXIS_STATE);
        }
    } else if (exec == EXEC_WAITING) {
        if (Settled(g)) {
            g->LogoutAxes();
            Ungroup(g);
            XSetStatLong(this, ST_EXEC, EXEC_FINISHED);
            McGroupSetResult(this, XR_OK);
        }
    } else if (!bExec) {
        McGroupClear(this);
        XSetStatLong(this, ST_EXEC, EXEC_IDLE);
    }
    return XR_OK;
}
