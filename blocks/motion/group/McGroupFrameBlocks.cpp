// Frame and override blocks of an axes group.
#include "McGroupFrameBlocks.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

// Lets a block set an axes group's product frame once per rising edge of Execute, and lets another
// impose speed, acceleration and jerk factors on the group every cycle while Enable is set. Both
// resolve the group afresh in each Step and write straight into its state, so nothing is queued.
// Refusals appear on the error pins, while Step itself returns XR_OK. Edges are found by comparing
// the input with the value stored at the end of the previous Step.
template class XBlockDef<MC_SetCartesianTransforms>;
template class XBlockDef<MCP_SetCartesianTransforms>;
template class XBlockDef<MC_GroupSetOverride>;
template class XBlockDef<MCP_GroupSetOverride>;

namespace {

using G = OM_AxesGroup;

// A command in product coordinates is active: the main one, or a superimposed one with an
// owner (a new frame would move the point it holds or follows).
bool ProductCommandActive(const G* g)
{
    if ((g->StW(G::ST_CMD_ACT) & MCC_COORD) == MCC_PCS)
        return true;
    return g->StRef(G::ST_MOVE_ACT_SI) != nullptr && (g->StW(G::ST_CMD_ACT_SI) & MCC_COORD) == MCC_PCS;
}

// Writes the pose (relative: added) and brings the frame to rest: 0, -703 or -700.
XSHORT WriteFrame(const G* g, const double (&pose)[6], bool bRelative)
{
    if (ProductCommandActive(g))
        return XR_MC_AXIS_STATE;
    double* frame = g->Arr(G::ARR_FRAME);
    double next[6];
    for (int k = 0; k < 6; ++k) {
        // The whole pose is checked in a copy first, so a bad sixth value leaves the frame
        // untouched. Testing the sum also catches a relative addition that overflows. Relative 5
        // on 100 gives 105, and a second edge gives 110.
        next[k] = bRelative ? frame[k] + pose[k] : pose[k];
        if (!std::isfinite(next[k]))
            return XR_MC_INVALID_PARAM;
    }
    if (g->StL(G::ST_CMD_STATE) == MCG_HOLD_PCS)
        g->SetStL(G::ST_CMD_STATE, MCG_IDLE);
    std::copy(next, next + 6, frame);
    std::fill(frame + 6, frame + kMcFrameSize, 0.0);
    return XR_OK;
}

}  // namespace

template <class D, McForm F>
XSHORT McSetFrame<D, F>::Start(XBYTE bWarm)
{
    // A warm start keeps the stored Execute, so an input still high does not write the frame
    // again.
    if (!bWarm)
        XSetStatBool(this, ST_EXEC, false);
    return XR_OK;
}

template <class D, McForm F>
XSHORT McSetFrame<D, F>::Step()
{
    bool bExec = false;
    const G* g = McGroupEnter(this, &bExec);
    if (g == nullptr)
        return XR_OK;
    // Acting on the edge alone matters for Relative, which would otherwise add the pose in every
    // cycle.
    if (bExec && !XStatBool(this, ST_EXEC)) {
        double pose[6];
        for (int k = 0; k < 6; ++k)
            pose[k] = XInDouble(this, static_cast<XSHORT>(IN_TRANS_X + k));
        McGroupSetResult(this, WriteFrame(g, pose, XInBool(this, IN_RELATIVE)));
    } else if (!bExec) {
        McGroupClear(this);
    }
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}

template <class D, McForm F>
XSHORT McSetOverride<D, F>::Step()
{
    McPassRef(this, IN_GROUP, OUT_GROUP);
    const G* g = McGroupOf(this, IN_GROUP);
    const bool bEnable = XInBool(this, IN_ENABLE);
    // The group's factors and the block's factors of the last re-plan request.
    static constexpr XSHORT kMul[3] = {G::ST_VMUL, G::ST_AMUL, G::ST_JMUL}, kLast[3] = {ST_XV, ST_XA, ST_XJ};
    auto outs = [this](bool bEnabled, bool bBusy, bool bError, XSHORT nErrorId) {
        XSetOutBool(this, OUT_ENABLED, bEnabled);
        XSetOutBool(this, OUT_BUSY, bBusy);
        XSetOutBool(this, OUT_ERROR, bError);
        XSetOutLong(this, OUT_ERROR_ID, nErrorId);
    };
    if (g == nullptr) {
        outs(false, false, bEnable, XR_MC_FAILURE);
        return XR_OK;
    }
    if (bEnable) {
        // The enabling cycle may end refused or held back, yet still counts as enabled below;
        // later cycles then compare with these starting factors.
        if (!XStatBool(this, ST_XENABLE))
            for (XSHORT k = 0; k < 3; ++k)
                XSetStatDouble(this, kLast[k], g->St(kMul[k]));
        const double f[3] = {XInDouble(this, IN_VEL), XInDouble(this, IN_ACC), XInDouble(this, IN_JERK)};
        const double diff = XInDouble(this, IN_DIFF);
        const double last[3] = {XStatDouble(this, kLast[0]), XStatDouble(this, kLast[1]), XStatDouble(this, kLast[2])};
        // The reference is the last request, not the last cycle, so slow drift adds up: with diff
        // 0.05 and 1.0 stored, 1.03 requests nothing but 1.06 does.
        const bool bChanged = McOverrideMoved(last, f, diff);
        if (!McOverrideValid(f)) {
            outs(false, false, true, XR_MC_INVALID_PARAM);
        } else if (g->Flag(MCF_INTERRUPTED)) {
            // Writing now would overwrite the zero velocity factor that keeps the group
            // interrupted.
            outs(false, true, false, XR_OK);
        } else {
            outs(true, false, false, XR_OK);
            g->SetSt(G::ST_VMUL, McOverrideVel(f[0]));
            g->SetSt(G::ST_AMUL, f[1]);
            g->SetSt(G::ST_JMUL, f[2]);
            // The dead band limits only the re-plan request; the factors above are written
            // regardless.
            if (bChanged || !XStatBool(this, ST_XENABLE)) {
                g->SetFlags(MCF_OVERRIDE);
                for (XSHORT k = 0; k < 3; ++k)
                    XSetStatDouble(this, kLast[k], f[k]);
            }
        }
    }
    XSetStatBool(this, ST_XENABLE, bEnable);
    return XR_OK;
}

// The member bodies live in this source file, so other files can link to them only through these
// instantiations.
template class McSetFrame<MC_SetCartesianTransforms, McForm::MC>;
template class McSetFrame<MCP_SetCartesianTransforms, McForm::MCP>;
template class McSetOverride<MC_GroupSetOverride, McForm::MC>;
template class McSetOverride<MCP_GroupSetOverride, McForm::MCP>;
