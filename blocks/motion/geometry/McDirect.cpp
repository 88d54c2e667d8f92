// Direct moves: a straight line in axis coordinates (see McGroupPlan.h).
#include <cmath>

#include "McGroupPlan.h"
#include "McPathProfile.h"
#include "McTransform.h"
#include "platform/XPrint.h"

namespace {

// Share of the direction below which an axis does not limit the line, and the margin kept
// below the tightest axis limit.
constexpr double kMcDirShareMin = 1e-6;
constexpr double kMcDirMargin = 0.99;

// Tightens limit to 0.99 x axisLimit / share when that is smaller.
void Tighten(double& limit, double axisLimit, double share)
{
    const double l = axisLimit / share;
    if (l < limit)
        limit = kMcDirMargin * l;
}

}  // namespace

// One pass through the command kind's numbered planning steps, kept in order so it can be checked step by step.
XRESULT mcComputeDir(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par, uint32_t cmd2,
                     const double* par2, int32_t* status, double* state)
{
    if (n < 1 || n > kMcMaxAcs)
        return XR_MC_INVALID_PARAM;
    McLimits lim{};
    lim.posRange = McPosRange(*g);
    lim.vMax = lim.aMax = lim.dMax = lim.jMax = kMcNever;
    lim.sample = g->sample;
    const bool stop = McIsStopRequest(cmd2) && par2 != nullptr;
    if ((cmd & MCC_RELATIVE) != 0)
        for (int i = 0; i < n; ++i)
            par[MCP_TARGET + i] += start[i];

    // Start state (s, v, a) and target in axis coordinates: the start into the record, the
    // target into T.
    double A[kMcScratch] = {}, B[kMcScratch] = {};
    double* rec = state + MCS_P0;
    const double* T = par + MCP_TARGET;
    XRESULT res = XR_OK;
    int nA = n;
    const uint32_t cs = cmd & MCC_COORD;
    if (cs != MCC_ACS && cs != MCC_MCS && cs != MCC_PCS)
        return XR_ASSERTION;
    if (cs == MCC_PCS && g->frame == nullptr)
        return XR_MC_INVALID_PARAM;
    if (cs != MCC_ACS && g->kinFunc != nullptr) {
        nA = g->acsCount;
        if (nA < 1 || nA > kMcMaxAcs)
            return XR_MC_INVALID_PARAM;
        for (int i = 0; i < n; ++i)
            A[i] = T[i];
        if (cs == MCC_MCS) {
            res = g->kinFunc(g->kinTran, 6, n, nA, start, rec);
            if (res > -100)
                res = g->kinFunc(g->kinTran, 4, n, nA, A, B);
            T = B;
        } else {
            res = mcPcsToMcs(n, g->posCount, 0.0, g->frame, start, B);
            if (res > -100)
                res = g->kinFunc(g->kinTran, 6, n, nA, B, rec);
            if (res > -100)
                res = mcPcsToMcs(n, g->posCount, 0.0, g->frame, A, B);
            if (res > -100)
                res = g->kinFunc(g->kinTran, 6, n, nA, B, A);
            T = A;
        }
    } else if (cs == MCC_PCS) {
        // No kinematic function: machine coordinates are the axis coordinates.
        res = mcPcsToMcs(n, g->posCount, 0.0, g->frame, start, rec);
        for (int i = 0; i < n; ++i)
            B[i] = T[i];
        if (res > -100)
            res = mcPcsToMcs(n, g->posCount, 0.0, g->frame, B, A);
        T = A;
    } else {
        for (int i = 0; i < 3 * n; ++i)
            rec[i] = start[i];
    }
    if (res < -99)
        return res;

    // Norms over the axes; v and a are kept before direction and breakpoints overwrite them.
    double v[kMcMaxAcs], a[kMcMaxAcs], d[kMcMaxAcs];
    double vv = 0.0, ll = 0.0;
    for (int i = 0; i < nA; ++i) {
        v[i] = rec[nA + i];
        a[i] = rec[2 * nA + i];
        vv += v[i] * v[i];
        ll += (T[i] - rec[i]) * (T[i] - rec[i]);
    }
    const double vStart = std::sqrt(vv), L = std::sqrt(ll);
    for (int i = 0; i < nA; ++i) {
        if (stop)
            d[i] = vStart > 0.0 ? v[i] / vStart : 0.0;
        else
            d[i] = L > 0.0 ? (T[i] - rec[i]) / L : 0.0;
        rec[nA + i] = d[i];
    }
    const double aStart = McTangentAcc(v, a, nA, vStart, d);

    // Every axis that takes part limits the line by its own limits over its share.
    for (int i = 0; i < nA; ++i) {
        const double u = std::fabs(d[i]);
        const McAxisLimits& ax = g->axes[i];
        if (u < kMcDirShareMin || !ax.present)
            continue;
        Tighten(lim.vMax, ax.vMax, u);
        Tighten(lim.aMax, ax.aMax, u);
        Tighten(lim.dMax, ax.dMax, u);
        if (ax.jMax > 0.0)
            Tighten(lim.jMax, ax.jMax, u);
    }
    if (lim.jMax == kMcNever)
        lim.jMax = 0.0;

    const int bp = McLinBpAt(nA);
    const int32_t planned = McPlannedStatus((cmd & MCC_SUPERIMPOSED) | MCC_ACS | MCK_LINEAR);
    if (stop) {
        if (McPlanTraceOn(*g))
            dPrint(0x8000, u"AG Compute DIR: stop\n");
        if (*status < 1)
            return res;
        return McBrakeAlongPath(*g, lim, par2, vStart, aStart, planned, status, state, bp);
    }
    if (McPlanTraceOn(*g))
        dPrint(0x8000, u"AG Compute DIR: dist=%lf\n", L);
    // A line that no member axis limits has no finite profile.
    if (std::fabs(L) >= kMcTol * lim.posRange &&
        (lim.vMax == kMcNever || lim.aMax == kMcNever || lim.dMax == kMcNever))
        return XR_MC_INVALID_PARAM;
    return McPlanAlongPath(*g, lim, L, vStart, aStart, 0.0, planned, status, state, bp);
}

XRESULT mcSampleDir(const McGroupView* /*g*/, int /*n*/, double /*t*/, double* /*out*/, int32_t* /*status*/,
                    double* /*state*/)
{
    return XR_NOT_IMPLEMENTED;
}
