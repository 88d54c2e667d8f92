// Circular moves: arcs in two and three dimensions, helices (see McGroupPlan.h).
#include <cmath>

#include "McGroupPlan.h"
#include "McPathProfile.h"
#include "platform/XPrint.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;

}  // namespace

// One pass through the command kind's numbered planning steps, kept in order so it can be checked step by step.
XRESULT mcComputeCircle(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par, uint32_t cmd2,
                        const double* par2, int32_t* status, double* state)
{
    const int nPos = g->posCount;
    if (nPos != 2 && nPos != 3)
        return XR_INVALID_PARAM;
    if (n < nPos || n > kMcMaxAcs)
        return XR_INVALID_PARAM;
    if ((cmd & MCC_RELATIVE) != 0)
        for (int i = 0; i < n; ++i) {
            par[MCP_TARGET + i] += start[i];
            if (i < nPos)
                par[MCP_TARGET + n + i] += start[i];
        }
    McLimits lim = McPathLimits(*g, par);
    const bool stop = McIsStopRequest(cmd2) && par2 != nullptr;
    const double* E = par + MCP_TARGET;
    const double* centre = par + MCP_TARGET + n;
    const double* N = centre + 3;
    double* Z = state + McCircZAt();
    double* u = state + McCircUAt(n);
    double* w = state + McCircWAt(n);
    double uu = 0.0, ww = 0.0, uw = 0.0, vv = 0.0;
    for (int i = 0; i < n; ++i) {
        if (i < nPos) {
            Z[i] = centre[i];
            u[i] = start[i] - Z[i];
            w[i] = E[i] - Z[i];
            uu += u[i] * u[i];
            ww += w[i] * w[i];
            uw += u[i] * w[i];
            vv += start[n + i] * start[n + i];
        } else {
            Z[i] = 0.0;
            u[i] = start[i];
            w[i] = E[i] - start[i];
        }
    }
    const double r1 = std::sqrt(uu), r2 = std::sqrt(ww), vStart = std::sqrt(vv);
    const double posRange = lim.posRange;
    // The start is where the axes are: a command before lands within the planner's position
    // tolerance (kMcTol x posRange) of its target, which moves the start radius by as much. The
    // radii may differ by that besides the relative tolerance; the arc keeps the start radius.
    const double radiusTol = kMcTol * r1 + kMcTol * posRange;
    if (!(std::fabs(r1 - r2) <= radiusTol && r1 >= kMcTol * posRange && r2 >= kMcTol * posRange)) {
        if (McPlanTraceOn(*g, 0x1000))
            dPrint(0x1000, u"AG Compute CIRCLE: fail1 r1=%lf, r2=%lf\n", r1, r2);
        return XR_MC_NOT_REACHABLE;
    }
    // The cosine of the angle from start to end, clamped against rounding.
    const double cosA = std::fmax(-1.0, std::fmin(1.0, uw / r1 / r2));
    if (McPlanTraceOn(*g, 0x8000))
        dPrint(0x8000, u"AG Compute CIRCLE: scal=%lf r1=%lf r2=%lf\n", cosA, r1, r2);
    const double theta = std::acos(cosA);
    const bool kind5 = McKindOf(cmd) == MCK_CIRCLE_2;
    double angle;
    if (nPos == 2) {
        const double cross = u[0] * w[1] - u[1] * w[0];
        if (kind5) {
            w[0] = u[1];
            w[1] = -u[0];
            angle = cross > 0.0 ? kTwoPi - theta : theta;
        } else {
            w[0] = -u[1];
            w[1] = u[0];
            angle = cross > 0.0 ? theta : kTwoPi - theta;
        }
    } else {
        const double e[3] = {w[0], w[1], w[2]};
        // The normal counts as a direction only: its length carries no meaning (one derived from
        // two radii is r^2 sin(turn) long). A normal of no length, or one along the start radius
        // within a relative tolerance, leaves no plane.
        const double nMax = std::fmax(std::fabs(N[0]), std::fmax(std::fabs(N[1]), std::fabs(N[2])));
        if (!(nMax > 0.0) || !std::isfinite(nMax))
            return XR_MC_NOT_REACHABLE;
        const double d[3] = {N[0] / nMax, N[1] / nMax, N[2] / nMax};
        double p[3] = {d[1] * u[2] - d[2] * u[1], d[2] * u[0] - d[0] * u[2], d[0] * u[1] - d[1] * u[0]};
        const double pn = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
        if (!(pn > kMcTol * std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) * r1) || !std::isfinite(pn))
            return XR_MC_NOT_REACHABLE;
        for (double& x : p)
            x *= r1 / pn;
        const double side = p[0] * e[0] + p[1] * e[1] + p[2] * e[2];
        const bool flip = !kind5;
        if (side > kMcTol * r1 * r1)
            angle = kind5 ? theta : kTwoPi - theta;
        else
            angle = kind5 ? kTwoPi - theta : theta;
        for (int i = 0; i < 3; ++i)
            w[i] = flip ? -p[i] : p[i];
    }
    const double L = angle * r1;
    if (std::fabs(L) < kMcTol * posRange) {
        *status = kMcStatusDone;
        return XR_OK;
    }
    state[MCS_POS] = 0.0;
    state[MCS_VEL] = vStart;
    state[MCS_CURVATURE] = angle / L;
    for (int i = nPos; i < n; ++i)
        w[i] = w[i] / L;
    // Start acceleration along the arc: the signed rate of change of the speed (at rest:
    // along the direction of travel).
    double tangent[3];
    for (int i = 0; i < nPos; ++i)
        tangent[i] = w[i] / r1;
    const double aStart = McTangentAcc(start + n, start + 2 * n, nPos, vStart, tangent);
    // The member axes bound the arc: its speed to where the normal acceleration v^2 / r (and
    // the jerk of its turning, v^3 / r^2) reaches their smallest limit; its path acceleration
    // and jerk so that the jerk across the path (3 v a / r) and along it keep the smallest
    // jerk limit; and its path jerk so that the tangential acceleration added to the normal
    // one stays within the acceleration limit too.
    McCurveLimits curve = McCurveLimitsOf(*g, nPos, (cmd & MCC_COORD) == MCC_ACS);
    // Beside an abort's remainder the arc leaves the remainder's acceleration free (at most half
    // of the limit: the axes are to allow twice the group's Acceleration, which bounds it).
    if (curve.aMax > 0.0 && g->restAcc > 0.0)
        curve.aMax -= std::fmin(g->restAcc, 0.5 * curve.aMax);
    lim.vMax = std::fmin(lim.vMax, McCurveSpeed(curve, r1));
    const double vTop = std::fmax(vStart, lim.vMax);
    const int32_t planned = McPlannedStatus(cmd);
    if (stop) {
        // The braking along the arc keeps the same bounds: its deceleration and jerk are
        // reduced (a braking without jerk limit gets one) where they and the turning together
        // could exceed the axes' limits.
        double rec[MCP_JERK + 1];
        for (int k = 0; k <= MCP_JERK; ++k)
            rec[k] = par2[k];
        const double jerk = std::fmax(rec[MCP_JERK] * g->jMul, 0.0);
        const double jCurve = McCurveJerk(curve, r1, vTop, rec[MCP_ACCELERATION] * g->aMul, jerk);
        if (jCurve != jerk && g->jMul > 0.0)
            rec[MCP_JERK] = jCurve / g->jMul;
        const double f = McCurveAccJerk(curve, r1, vTop, rec[MCP_ACCELERATION] * g->aMul,
                                        std::fmax(rec[MCP_JERK] * g->jMul, 0.0));
        rec[MCP_ACCELERATION] *= f;
        rec[MCP_JERK] *= f;
        par2 = rec;
        if (McPlanTraceOn(*g, 0x8000))
            dPrint(0x8000, u"AG Compute CIRCLE: stop\n");
        bool retried = false;
        const XRESULT res =
            McBrakeAlongPath(*g, lim, par2, vStart, aStart, planned, status, state, McCircBpAt(n), &retried);
        if (retried && McPlanTraceOn(*g, 0x2000))
            dPrint(0x2000, u"AG Compute CIRCLE: jerk failed; stopping without jerk\n");
        return res;
    }
    const bool jerkLimited = std::fabs(lim.jMax) >= kMcTol * g->acceleration / g->sample;
    lim.jMax = McCurveJerk(curve, r1, vTop, std::fmax(lim.aMax, lim.dMax), jerkLimited ? lim.jMax : 0.0);
    const double f = McCurveAccJerk(curve, r1, vTop, std::fmax(lim.aMax, lim.dMax), lim.jMax);
    lim.aMax *= f;
    lim.dMax *= f;
    lim.jMax *= f;
    return McPlanAlongPath(*g, lim, L, vStart, aStart, 0.0, planned, status, state, McCircBpAt(n));
}

XRESULT mcSampleCircle(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state)
{
    const int nPos = g->posCount;
    if (n < 1 || n > kMcMaxAcs || (nPos != 2 && nPos != 3) || n < nPos)
        return XR_MC_FAILURE;
    McPathSample ps;
    const XRESULT res = McIntegratePath(*g, t, status, state, McCircBpAt(n), &ps);
    if (res < -99)
        return res;
    const double s = ps.ended ? state[MCS_POS] : ps.s;  // past the end the arc holds its end point
    const double k = state[MCS_CURVATURE];
    const double cs = std::cos(k * s), sn = std::sin(k * s);
    const double* Z = state + McCircZAt();
    const double* u = state + McCircUAt(n);
    const double* w = state + McCircWAt(n);
    for (int i = 0; i < n; ++i) {
        if (i < nPos) {
            const double tan = -u[i] * sn + w[i] * cs;
            out[i] = Z[i] + u[i] * cs + w[i] * sn;
            out[n + i] = tan * k * ps.v;
            out[2 * n + i] = (-u[i] * cs - w[i] * sn) * k * k * ps.v * ps.v + tan * k * ps.a;
        } else {
            out[i] = u[i] + w[i] * s;
            out[n + i] = w[i] * ps.v;
            out[2 * n + i] = w[i] * ps.a;
        }
    }
    return XR_OK;
}
