// The kinematic transformation blocks and their machines' functions (see McKinBlocks.h).
#include "McKinBlocks.h"

#include <cfloat>

#include "axis/McLiveSet.h"
#include "blocks/XBlockDefCycle.h"
#include "kinematics/McKinMachines.h"

namespace {

using G = OM_AxesGroup;

// The kinematics blocks alive in this process, each tagged with its class.
struct KinBlockKind;
using LiveKinBlocks = McLiveSet<KinBlockKind>;

// kinTran as a block of class D, or null when it is not a live block of that class.
template <class D>
const XBlock* BlockOf(const void* kinTran)
{
    // The class's own kDef address is the tag, so a block of another class fails the lookup just
    // as a destroyed one does. The cast comes only after the lookup has succeeded, because kinTran
    // may outlive the block it pointed to.
    return kinTran != nullptr && LiveKinBlocks::Has(kinTran, &D::kDef) ? static_cast<const XBlock*>(kinTran)
                                                                        : nullptr;
}

// Shared body of both cable functions. The variant is fixed by the installed descriptor, while
// imode goes into the geometry afresh at every call. If imode changes from 1 to 2 without a new
// edge of Execute, variant 1 keeps running with 2 in its geometry.
XRESULT Cable(int variant, void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    using B = MC_SetKinTransform_Cable;
    const XBlock* b = BlockOf<B>(kinTran);
    if (b == nullptr)
        return XR_MC_INVALID_PARAM;
    const McKinCableGeo g{XInLong(b, B::IN_MODE),
                          XInDouble(b, B::IN_A),
                          XInDouble(b, B::IN_B),
                          XInDouble(b, B::IN_D),
                          {XInDouble(b, B::IN_RES1), XInDouble(b, B::IN_RES1 + 1), XInDouble(b, B::IN_RES1 + 2)}};
    return mcKinCableCalc(variant, g, mode, nMcs, nAcs, in, out);
}

// The geometry inputs of a Caldor block, read at every call.
McKinCaldorGeo CaldorGeo(const XBlock* b)
{
    using B = MC_SetKinTransform_Caldor;
    // The values are passed on by position: v[0] is l1 and v[16], read from IN_L1 + 16, is cg4y. A
    // geometry pin added, removed or moved must be matched here and in McKinCaldorGeo; the
    // header's assertion checks only the distance between the two ends.
    double v[17];
    for (XSHORT i = 0; i < 17; ++i)
        v[i] = XInDouble(b, static_cast<XSHORT>(B::IN_L1 + i));
    return {v[0], v[1], v[2],  v[3],  v[4],  v[5],  v[6],  v[7], v[8],
            v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16]};
}

// The group keeps the address of one of these descriptors after the installing block is gone, so
// they need static storage.
const McKinematics g_McKin2Dpara = {&mcKin2Dpara, false};
const McKinematics g_McKinMesk2 = {&mcKinMesk2, false};
const McKinematics g_McKinCable1 = {&mcKinCable1, false};
const McKinematics g_McKinCable2 = {&mcKinCable2, false};
const McKinematics g_McKinArm = {&mcKinArm, false};
const McKinematics g_McKinCaldor1 = {&mcKinCaldor1, false};
const McKinematics g_McKinCaldor2 = {&mcKinCaldor2, false};

}  // namespace

// ---- Kinematic functions ----------------------------------------------------------------------

XRESULT mcKin2Dpara(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    using B = MC_SetKinTransform_2Dpara;
    const XBlock* b = BlockOf<B>(kinTran);
    if (b == nullptr)
        return XR_MC_INVALID_PARAM;
    const McKin2DparaGeo g{XInDouble(b, B::IN_L0),   XInDouble(b, B::IN_L1), XInDouble(b, B::IN_L2),
                           XInDouble(b, B::IN_L3),   XInDouble(b, B::IN_AROT), XInLong(b, B::IN_MODE)};
    return mcKin2DparaCalc(g, mode, nMcs, nAcs, in, out);
}

XRESULT mcKinMesk2(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    using B = MC_SetKinTransform_Mesk2;
    const XBlock* b = BlockOf<B>(kinTran);
    if (b == nullptr)
        return XR_MC_INVALID_PARAM;
    const McKinMesk2Geo g{XInDouble(b, B::IN_A1), XInDouble(b, B::IN_A4), XInDouble(b, B::IN_XK),
                          XInDouble(b, B::IN_YK), XInDouble(b, B::IN_ZK), XInDouble(b, B::IN_PHIK)};
    return mcKinMesk2Calc(g, mode, nMcs, nAcs, in, out);
}

XRESULT mcKinCable1(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    return Cable(1, kinTran, mode, nMcs, nAcs, in, out);
}

XRESULT mcKinCable2(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    return Cable(2, kinTran, mode, nMcs, nAcs, in, out);
}

XRESULT mcKinArm(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    using B = MC_SetKinTransform_Arm;
    const XBlock* b = BlockOf<B>(kinTran);
    if (b == nullptr)
        return XR_MC_INVALID_PARAM;
    const McKinArmGeo g{XInDouble(b, B::IN_L1), XInDouble(b, B::IN_L2),   XInDouble(b, B::IN_L3),
                        XInDouble(b, B::IN_L4), XInDouble(b, B::IN_AROT), XInDouble(b, B::IN_MROT)};
    // The calculation works on a copy of the two states. After a rising edge iCfg is -1, which has
    // every bit set, so the inverse takes the alternative at each of its three configuration
    // tests. The first forward call turns a negative iCfg into 0.
    McKinArmState st{XStatDouble(b, B::ST_ROT1), XStatLong(b, B::ST_CFG)};
    const McKinArmState was = st;
    const XRESULT r = mcKinArmCalc(g, st, mode, nMcs, nAcs, in, out);
    // Written back whatever r is: the inverse takes over a finite first angle before it tests the
    // reach, so even an unreachable pose can move xRot1.
    if (st.xRot1 != was.xRot1)
        XSetStatDouble(b, B::ST_ROT1, st.xRot1);
    if (st.iCfg != was.iCfg)
        XSetStatLong(b, B::ST_CFG, st.iCfg);
    return r;
}

XRESULT mcKinCaldor1(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    using B = MC_SetKinTransform_Caldor;
    const XBlock* b = BlockOf<B>(kinTran);
    if (b == nullptr)
        return XR_MC_INVALID_PARAM;
    double rot = XStatDouble(b, B::ST_ROT);
    const double was = rot;
    // rot goes in as the last stored value, or -DBL_MAX after a cold start, and may come back
    // changed. As with the arm, a change is kept even when r is an error.
    const XRESULT r = mcKinCaldor1Calc(CaldorGeo(b), rot, mode, nMcs, nAcs, in, out);
    if (rot != was)
        XSetStatDouble(b, B::ST_ROT, rot);
    return r;
}

XRESULT mcKinCaldor2(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out)
{
    const XBlock* b = BlockOf<MC_SetKinTransform_Caldor>(kinTran);
    if (b == nullptr)
        return XR_MC_INVALID_PARAM;
    // This variant takes no state, so xRot2 stays as the other one left it.
    return mcKinCaldor2Calc(CaldorGeo(b), mode, nMcs, nAcs, in, out);
}

// ---- The blocks --------------------------------------------------------------------------------

template <class D>
McKinBlock<D>::McKinBlock()
{
    // The set holds the XBlock address, the same pointer that Step puts into kinTran. Registering
    // this without the cast could give a different address, and BlockOf would not find it.
    LiveKinBlocks::Add(static_cast<const XBlock*>(this), &D::kDef);
}

template <class D>
McKinBlock<D>::~McKinBlock()
{
    // From here on a group that still refers to this block gets XR_MC_INVALID_PARAM from the
    // machine's function instead of a read of dead pins.
    LiveKinBlocks::Remove(static_cast<const XBlock*>(this));
}

template <class D>
XSHORT McKinBlock<D>::Start(XBYTE bWarm)
{
    // After a cold start an Execute that is already true counts as a rising edge and installs. A
    // warm start leaves the states alone, so an Execute held through it does not install again.
    if (bWarm == 0) {
        XSetStatBool(this, D::ST_EXEC, false);
        // Only the Caldor class has ST_ROT; the arm's ST_ROT1 is not reset here.
        if constexpr (requires { D::ST_ROT; })
            XSetStatDouble(this, D::ST_ROT, -DBL_MAX);
    }
    return XR_OK;
}

template <class D>
XSHORT McKinBlock<D>::Step()
{
    const D* self = static_cast<const D*>(this);
    bool bExec = false;
    const G* g = McGroupEnter(self, &bExec, &m_GroupMemo);
    // ST_EXEC is left as it was, so an edge that comes while there is no group stays pending: the
    // block installs once a group appears with Execute still true.
    if (g == nullptr)
        return XR_OK;
    if (bExec && !XStatBool(this, D::ST_EXEC)) {
        // Done before the coordinate check, so a refused edge also resets the configuration of an
        // arm that is already installed.
        if constexpr (requires { D::ST_CFG; })
            XSetStatLong(this, D::ST_CFG, -1);
        XSHORT r = XR_OK;
        const uint32_t coord = g->StW(G::ST_CMD_ACT) & MCC_COORD;
        if (coord == MCC_MCS || coord == MCC_PCS) {
            r = XR_MC_AXIS_STATE;
        } else if (const McKinematics* k = D::Machine(this, &r); k != nullptr) {
            // The block first, as the group's readers expect (see the block check above).
            g->SetStRef(G::ST_KIN_TRAN, static_cast<const XBlock*>(this));
            // Between the two stores the group holds the new block with the previous descriptor.
            // If that one belongs to another class, its function finds the wrong tag and refuses
            // the call.
            g->SetStRef(G::ST_KIN_FUNC, k);
        }
        // Reached on success and refusal alike, but only in the cycle of the edge. While Execute
        // stays true, neither branch runs.
        McGroupSetResult(self, r);
    } else if (!bExec) {
        McGroupClear(self);
    }
    // Also stored after a refusal, so the block does not retry by itself: Execute has to fall and
    // rise again.
    XSetStatBool(this, D::ST_EXEC, bExec);
    return XR_OK;
}

// These three classes have a single machine each, so they never refuse. The imode of 2Dpara is
// part of its geometry and does not choose a descriptor.
const McKinematics* MC_SetKinTransform_2Dpara::Machine(const XBlock*, XSHORT*) { return &g_McKin2Dpara; }
const McKinematics* MC_SetKinTransform_Arm::Machine(const XBlock*, XSHORT*) { return &g_McKinArm; }
const McKinematics* MC_SetKinTransform_Mesk2::Machine(const XBlock*, XSHORT*) { return &g_McKinMesk2; }

// imode is read here only at a rising edge. Null leaves the group's present pair in place, and
// Step reports *r.
const McKinematics* MC_SetKinTransform_Caldor::Machine(const XBlock* b, XSHORT* r)
{
    switch (XInLong(b, IN_MODE)) {
    case 1: return &g_McKinCaldor1;
    case 2: return &g_McKinCaldor2;
    default: *r = XR_MC_INVALID_PARAM; return nullptr;
    }
}

const McKinematics* MC_SetKinTransform_Cable::Machine(const XBlock* b, XSHORT* r)
{
    switch (XInLong(b, IN_MODE)) {
    case 1: return &g_McKinCable1;
    case 2: return &g_McKinCable2;
    default: *r = XR_INVALID_PARAM; return nullptr;
    }
}

// The member bodies of McKinBlock are in this source and not in the header, so a new block class
// needs its own line in both lists.
template class McKinBlock<MC_SetKinTransform_2Dpara>;
template class McKinBlock<MC_SetKinTransform_Arm>;
template class McKinBlock<MC_SetKinTransform_Caldor>;
template class McKinBlock<MC_SetKinTransform_Cable>;
template class McKinBlock<MC_SetKinTransform_Mesk2>;
template class XBlockDef<MC_SetKinTransform_2Dpara>;
template class XBlockDef<MC_SetKinTransform_Arm>;
template class XBlockDef<MC_SetKinTransform_Caldor>;
template class XBlockDef<MC_SetKinTransform_Cable>;
template class XBlockDef<MC_SetKinTransform_Mesk2>;
