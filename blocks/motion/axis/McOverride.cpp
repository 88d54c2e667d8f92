// The override blocks of a single axis (see McOverride.h).
#include "McOverride.h"

#include "blocks/XBlockDefCycle.h"

// Copies the velocity, acceleration and jerk factors from the block's inputs to the axis while
// enabled, and raises MCB_OVERRIDE when they have moved enough for the commands to re-plan. Start
// drops an old request; Step then runs each tick, comparing the inputs with the factors of the
// last request, kept in the block's statics. Both block forms share this one template.
template class XBlockDef<MC_SetOverride>;
template class XBlockDef<MCP_SetOverride>;

namespace {

using Ax = OM_Axis;

void ClearOverrideBit(OM_Axis* ax) { ax->SetStL(Ax::ST_BUF, ax->Buf() & ~MCB_OVERRIDE); }

}  // namespace

template <class D, McForm F>
XSHORT McAxisOverride<D, F>::Start(XBYTE)
{
    if (OM_Axis* ax = McAxisOf(this, IN_AXIS); ax != nullptr)
        ClearOverrideBit(ax);
    return XR_OK;
}

// Returns XR_OK even on an error, which is reported through the outputs alone.
template <class D, McForm F>
XSHORT McAxisOverride<D, F>::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(this, IN_AXIS, &m_AxisMemo);
    const bool bEnable = XInBool(this, IN_ENABLE);
    auto outs = [this](bool bEnabled, bool bError, XSHORT nErrorId) {
        XSetOutBool(this, OUT_ENABLED, bEnabled);
        XSetOutBool(this, OUT_BUSY, false);
        XSetOutBool(this, OUT_ERROR, bError);
        XSetOutLong(this, OUT_ERROR_ID, nErrorId);
    };
    if (ax == nullptr) {
        outs(false, bEnable, XR_MC_FAILURE);
        return XR_OK;
    }
    // The axis's factors and the block's factors of the last re-plan request.
    static constexpr XSHORT kMul[3] = {Ax::ST_VMUL, Ax::ST_AMUL, Ax::ST_JMUL}, kRef[3] = {ST_XV, ST_XA, ST_XJ};
    const bool bWasEnabled = XStatBool(this, ST_XENABLE);
    if (bEnable) {
        // Matters when the first enabled tick has invalid factors: the enable is stored anyway, so
        // the next valid tick is compared with what the axis already uses.
        if (!bWasEnabled)
            for (int k = 0; k < 3; ++k)
                XSetStatDouble(this, kRef[k], ax->St(kMul[k]));
        const double f[3] = {XInDouble(this, IN_VEL), XInDouble(this, IN_ACC), XInDouble(this, IN_JERK)};
        const double ref[3] = {XStatDouble(this, ST_XV), XStatDouble(this, ST_XA), XStatDouble(this, ST_XJ)};
        // ref holds the last request, not the last tick, so small steps add up: going 1.00, 1.04,
        // 1.08 without a request, 1.08 is compared with 1.00.
        const bool bChanged = McOverrideMoved(ref, f, XInDouble(this, IN_DIFF));
        if (!McOverrideValid(f)) {
            outs(false, true, XR_MC_INVALID_PARAM);
        } else {
            outs(true, false, XR_OK);
            ax->SetSt(Ax::ST_VMUL, McOverrideVel(f[0]));
            ax->SetSt(Ax::ST_AMUL, f[1]);
            ax->SetSt(Ax::ST_JMUL, f[2]);
            if (bChanged || !bWasEnabled) {
                ax->SetStL(Ax::ST_BUF, ax->Buf() | MCB_OVERRIDE);
                // Stores the raw inputs, not the result of McOverrideVel, so that later ticks
                // compare input with input.
                for (int k = 0; k < 3; ++k)
                    XSetStatDouble(this, kRef[k], f[k]);
            } else {
                ClearOverrideBit(ax);
            }
        }
    } else if (bWasEnabled) {
        ClearOverrideBit(ax);  // a request left set would make every command re-plan at every tick
    }
    // Stored last, since both edges above are judged against the previous value. Disabling leaves
    // the axis's factors as last written.
    XSetStatBool(this, ST_XENABLE, bEnable);
    return XR_OK;
}

template class McAxisOverride<MC_SetOverride, McForm::MC>;
template class McAxisOverride<MCP_SetOverride, McForm::MCP>;
