// Group stop: braking on a straight line along the current velocity (see McGroupPlan.h).
#include <cmath>

#include "McGroupPlan.h"
#include "McPathProfile.h"
#include "platform/XPrint.h"

XRESULT mcComputeStop(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                      uint32_t /*cmd2*/, const double* /*par2*/, int32_t* status, double* state)
{
    if (n < 1 || n > kMcMaxAcs)
        return XR_MC_INVALID_PARAM;
    McLimits lim{};
    lim.posRange = McPosRange(*g);
    lim.vMax = g->velocity;
    lim.aMax = par[MCP_ACCELERATION] * g->aMul;
    lim.dMax = lim.aMax;
    lim.jMax = par[MCP_JERK] * g->jMul;
    lim.sample = g->sample;
    const double* v = start + n;
    const double* a = start + 2 * n;
    double vv = 0.0;
    for (int i = 0; i < n; ++i)
        vv += v[i] * v[i];
    const double vStart = std::sqrt(vv);

    // At rest: the stop is planned without motion; in product coordinates the record holds
    // the position to keep.
    auto atRest = [&]() {
        *status = static_cast<int32_t>((cmd & (MCC_COORD | MCC_KIND)) << 12);
        if ((cmd & MCC_COORD) == MCC_PCS)
            for (int i = 0; i < n; ++i) {
                state[i] = start[i];
                state[n + i] = 0.0;
                state[2 * n + i] = 0.0;
                state[3 * n + i] = start[3 * n + i];
            }
        return XR_OK;
    };
    if (!(vStart >= kMcTol * g->velocity))
        return std::isfinite(vStart) ? atRest() : XR_MC_INVALID_PARAM;

    const double aStart = McTangentAcc(v, a, n, vStart, nullptr);
    XDPRINT(0x2000, u"\nmcComputeStop: v0=%lf, a0=%lf!!!!!\n", vStart, aStart);
    McSegList list{};
    const XRESULT res = McBrakeProfile(*g, lim, par[MCP_ACCELERATION], par[MCP_JERK], vStart, aStart, &list);
    if (res == XR_FALSE)
        return atRest();  // the speed lies within the planner's own tolerance
    if (res < -99)
        return res;
    const int32_t planned = McPlannedStatus((cmd & MCC_COORD) | MCK_LINEAR);
    McStoreProfile(list, vStart, planned, status, state, McLinBpAt(n));
    for (int i = 0; i < n; ++i) {
        state[MCS_P0 + i] = start[i];
        state[McLinDirAt(n) + i] = v[i] / vStart;
    }
    return XR_OK;
}
