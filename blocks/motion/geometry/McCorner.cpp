// Corner blending between two linear commands with quintic segments (see McGroupPlan.h).
#include <cmath>

#include "McGroupPlan.h"
#include "McPathProfile.h"
#include "platform/XPrint.h"

namespace {

// Cosine below which the corner counts as a full reversal of direction.
constexpr double kMcCornerCosMin = -0.999999;

}  // namespace

XRESULT mcComputeCorner(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                        uint32_t cmd2, const double* par2, int32_t* status, double* state)
{
    const uint32_t tm = cmd2 & MCC_TRANSITION;
    if (par2 == nullptr || (cmd & MCC_COORD) != (cmd2 & MCC_COORD) || !McIsBlending(cmd2) ||
        (tm != MCC_TM_CORNER_DEVIATION && tm != MCC_TM_CORNER_DISTANCE) || !(par2[MCP_TRANSITION] > 0.0))
        return XR_FALSE;
    if (*status >= 1 && PlanKind(*status) == MCK_POLY5) {
        XDPRINT(0x2000, u"%s", u"mcComputeCorner: stop/factor/blend request ignored");
        state[MCS_POLY_OFFSET] = state[MCS_POLY_TIME];
        return XR_FALSE;
    }
    if (n < 1 || n > kMcMaxAcs)
        return XR_MC_INVALID_PARAM;
    const int cnt = (cmd & MCC_COORD) == MCC_ACS ? n : g->posCount;
    double d1[kMcMaxAcs], d2[kMcMaxAcs];
    for (int i = 0; i < n; ++i) {
        d1[i] = start[i] - par[MCP_TARGET + i];
        d2[i] = (cmd2 & MCC_RELATIVE) != 0 ? par2[MCP_TARGET + i] : par2[MCP_TARGET + i] - par[MCP_TARGET + i];
    }
    const double tol = 0.001 * g->sample * g->velocity;
    double l1 = 0.0, l2 = 0.0, dot = 0.0, vv = 0.0, away = 0.0;
    for (int i = 0; i < n; ++i) {
        if (i == cnt && l1 > tol * tol && l2 > tol * tol)
            break;
        l1 += d1[i] * d1[i];
        l2 += d2[i] * d2[i];
        dot += d1[i] * d2[i];
        vv += start[n + i] * start[n + i];
        away += start[n + i] * d1[i];
    }
    const double L1 = std::sqrt(l1);
    if (!(L1 >= tol))
        return XR_MC_INVALID_PARAM;
    const double L2 = std::sqrt(l2), v = std::sqrt(vv);
    // Without speed the segment would never end, without a next line it has nowhere to go:
    // no corner, the next line is planned directly. Neither is there one when the start has
    // passed the corner point moving on (a line that continues straight ends on its target at
    // its end velocity and runs on beyond it): seen from there the line would turn back.
    if (!(v >= kMcTol * g->velocity) || !(L2 >= tol) || away > 0.0)
        return XR_FALSE;
    double c = dot / (L1 * L2);
    if (c > 1.0)
        c = 1.0;
    if (c < kMcCornerCosMin)
        c = -1.0;
    double x = std::sqrt((1.0 + c) / (1.0 - c));
    // At a full reversal or no turn x is 0 or infinite; the curve does not depend on x.
    if (!(x > 0.0) || !std::isfinite(x))
        x = 1.0;
    *status = McPlannedStatus((cmd & MCC_COORD) | MCK_POLY5);
    state[MCS_POLY_OFFSET] = 0.0;
    state[MCS_POLY_TIME] = 0.0;
    state[MCS_POLY_DURATION] = 2.0 * L1 / v;
    const double q[6] = {0.0, x, -2.0 * x, 0.0, x, 0.0};
    for (int k = 0; k < 6; ++k)
        state[MCS_POLY_Q + k] = q[k];
    const double r = L1 / L2;
    for (int i = 0; i < n; ++i) {
        state[McPolyAAt() + i] = start[i];
        state[McPolyBAt(n) + i] = -d1[i] + r * d2[i];
        state[McPolyEAt(n) + i] = (-d1[i] - r * d2[i]) / x;
    }
    return XR_OK;
}

XRESULT mcSamplePoly5(const McGroupView* /*g*/, int n, double t, double* out, int32_t* status, double* state)
{
    const double T = state[MCS_POLY_DURATION];
    if (n < 1 || n > kMcMaxAcs || !(T > 0.0) || !std::isfinite(T))
        return XR_MC_FAILURE;
    const double tt = t + state[MCS_POLY_OFFSET];
    state[MCS_POLY_TIME] = tt;
    double u = tt / T;
    // Past its end the segment moves on along the next line at its end velocity, as a line
    // runs on past its profile: a corner that ends within a tick loses no part of that tick
    // (held at its end point, the path would stall there for that part at full speed).
    double past = 0.0;
    if (u >= 1.0) {
        *status = kMcStatusDone;
        past = tt - T;
        u = 1.0;
    }
    const double* q = state + MCS_POLY_Q;
    const double P = ((((q[0] * u + q[1]) * u + q[2]) * u + q[3]) * u + q[4]) * u + q[5];
    const double P1 = (((5.0 * q[0] * u + 4.0 * q[1]) * u + 3.0 * q[2]) * u + 2.0 * q[3]) * u + q[4];
    const double P2 = ((20.0 * q[0] * u + 12.0 * q[1]) * u + 6.0 * q[2]) * u + 2.0 * q[3];
    for (int i = 0; i < n; ++i) {
        const double B = state[McPolyBAt(n) + i], E = state[McPolyEAt(n) + i];
        out[n + i] = (B + E * P1) / T;
        out[i] = state[McPolyAAt() + i] + B * u + E * P + out[n + i] * past;
        out[2 * n + i] = E * P2 / (T * T);
    }
    return XR_OK;
}
