// Set position of an axes group (see McGroupSetPos.h).
#include "McGroupSetPos.h"

#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "geometry/McFrame.h"
#include "geometry/McTransform.h"
#include "laws/McDoubleList.h"

template class XBlockDef<MC_GroupSetPosition>;
template class XBlockDef<MCP_GroupSetPosition>;

namespace {

using P = McGroupSetPosPins;
using G = OM_AxesGroup;
using Ax = OM_Axis;

constexpr XLONG kAcs = 1, kMcs = 2, kPcs = 3;

// Elements of a coordinate array used as a list: its head over its element size when it is
// an array of Doubles filled from the start; none otherwise.
XLONG Count(const _XABV* a)
{
    const McDoubleList l = McDoubleListOf(a);
    return l.count < 0 ? 0 : l.count < l.room ? l.count : l.room;
}

// A product-coordinate plan runs (main or superimposed): the frame may not change under it.
bool PcsMotion(const G* g)
{
    const int32_t cs = g->StL(G::ST_CMD_STATE), csi = g->StL(G::ST_CMD_STATE_SI);
    return (cs > 0 && PlanCoord(cs) == MCC_PCS) || (csi > 0 && PlanCoord(csi) == MCC_PCS);
}

void SetAcs(const G* g, const double* pos, int n, bool bRelative)
{
    for (int i = 0; i < n; ++i) {
        OM_Axis* ax = g->Axis(i);
        if (ax == nullptr)
            continue;
        double p = pos[i];
        if (!bRelative)
            p -= ax->TotalPos();
        ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + p);
        ax->SetSt(Ax::ST_SADD, ax->St(Ax::ST_SADD) - p);
        ax->SetStL(Ax::ST_BUF, ax->Buf() | kMcBufReadBack);
    }
}

// The frame M = A B^-1 with A the current machine pose and B the pose the given product
// coordinates name, so that A seen through M reads as B.
void SetPcs(const G* g, const double* pos, int n, bool bRelative)
{
    const int m = static_cast<int>(XInLong(g, G::IN_POS));
    const double* sva = g->Arr(G::ARR_SVA);
    double* frame = g->Arr(G::ARR_FRAME);
    auto angle = [n, m](const double* v, int k) { return m + k < n ? v[m + k] : 0.0; };
    double TA[12] = {}, TB[12] = {};
    const double angA[3] = {angle(sva, 0), angle(sva, 1), angle(sva, 2)};
    mcAnglesToRot(0, TA, angA, nullptr);
    double q[kMcScratch] = {};
    if (bRelative)
        mcMcsToPcs(n, m, 0.0, frame, q, sva);
    for (int i = 0; i < n; ++i)
        q[i] += pos[i];
    const double angB[3] = {angle(q, 0), angle(q, 1), angle(q, 2)};
    mcAnglesToRot(0, TB, angB, nullptr);
    for (int r = 0; r < m; ++r) {
        TA[4 * r + 3] = sva[r];
        TB[4 * r + 3] = q[r];
    }
    double TM[12] = {};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                TM[4 * r + c] += TA[4 * r + k] * TB[4 * c + k];
        double t = TA[4 * r + 3];
        for (int k = 0; k < 3; ++k)
            t -= TM[4 * r + k] * TB[4 * k + 3];
        TM[4 * r + 3] = t;
    }
    for (int r = 0; r < 3; ++r)
        frame[r] = TM[4 * r + 3];
    mcRotToAngles(0, TM, frame + 3, nullptr, 0.0);
    // A held product position is re-expressed in the new frame: the machine stays.
    if (g->StL(G::ST_CMD_STATE) == MCG_HOLD_PCS || g->StL(G::ST_CMD_STATE) == MCG_STOPPED)
        mcMcsToPcs(n, m, 0.0, frame, g->Arr(G::ARR_STATE), sva);
}

// Outputs of a started block; an idle one shows only its last code.
void SetOutputs(const XBlock* b, bool bStarted, XSHORT err)
{
    XSetOutBool(b, P::OUT_DONE, bStarted && !XIsError(err));
    XSetOutBool(b, P::OUT_BUSY, false);
    XSetOutBool(b, P::OUT_ABORTED, bStarted && err == XR_MC_ABORTED);
    XSetOutBool(b, P::OUT_ERROR, bStarted && XIsError(err) && err != XR_MC_ABORTED);
    XSetOutLong(b, P::OUT_ERROR_ID, err);
}

}  // namespace

XSHORT McGroupSetPosStep(const XBlock* b, const _XABV* pos, bool bRelative, XLONG coord)
{
    McPassRef(b, P::IN_GROUP, P::OUT_GROUP);
    const bool bExec = XInBool(b, P::IN_EXECUTE);
    G* g = McGroupOf(b, P::IN_GROUP);
    if (g == nullptr || pos == nullptr) {
        McNoGroup(b, bExec);
        return XR_OK;
    }
    bool bStarted = XStatBool(b, P::ST_EXEC);
    if (bExec && !bStarted) {
        bStarted = true;
        const int n = coord == kAcs ? g->Acs() : g->Mcs();
        const XLONG state = g->StL(G::ST_STATE);
        XSHORT err = XR_OK;
        if (state == MC_HOMING || state == MC_STOPPING || state == MC_ERRORSTOP)
            err = XR_MC_AXIS_STATE;
        else if (Count(pos) < n)
            err = XR_RANGE_CHECK;
        else if (coord < kAcs || coord > kPcs)
            err = XR_MC_INVALID_PARAM;
        else if (coord == kPcs && PcsMotion(g))
            err = XR_MC_AXIS_STATE;
        if (!XIsError(err)) {
            const auto* p = reinterpret_cast<const double*>(pos->pData);
            if (coord == kAcs)
                SetAcs(g, p, n, bRelative);
            else if (coord == kMcs)
                err = XR_NOT_IMPLEMENTED;
            else
                SetPcs(g, p, n, bRelative);
        }
        XSetStatLong(b, P::ST_ERR, err);
    }
    const XSHORT err = static_cast<XSHORT>(XStatLong(b, P::ST_ERR));
    SetOutputs(b, bStarted, err);
    if (!bExec)
        bStarted = false;
    XSetStatBool(b, P::ST_EXEC, bStarted);
    return XR_OK;
}

template <class D, McForm F>
XSHORT McGroupSetPosBlock<D, F>::Start(XBYTE bWarm)
{
    if (bWarm == 0) {
        XSetStatBool(this, ST_EXEC, false);
        XSetStatLong(this, ST_ERR, XR_OK);
    }
    return XR_OK;
}

template <class D, McForm F>
XSHORT McGroupSetPosBlock<D, F>::Step()
{
    if constexpr (F == McForm::MCP) {
        return McGroupSetPosStep(this, this->GetArrAddr(0), XInBool(this, IN_RELATIVE), XInLong(this, IN_COORD));
    } else {
        // Only an array of Doubles gives coordinates; another reference counts as none.
        const _XABV* pos = XInRef(this, IN_POSITION);
        if (pos != nullptr && XArrCheckGeometry(pos, XAV_DOUBLE, 0) != XR_OK)
            pos = nullptr;
        return McGroupSetPosStep(this, pos, XInBool(this, IN_RELATIVE), XInLong(this, IN_COORD));
    }
}

template class McGroupSetPosBlock<MC_GroupSetPosition, McForm::MC>;
template class McGroupSetPosBlock<MCP_GroupSetPosition, McForm::MCP>;
