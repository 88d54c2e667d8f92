// Linear moves and their transitions into a blended next linear command (see McGroupPlan.h).
#include <cmath>

#include "McGroupPlan.h"
#include "McPathProfile.h"
#include "platform/XPrint.h"

namespace {

// Cosines beyond which the next line turns back (no transition) or continues straight on
// (as far as a corner segment can be planned; McCorner.cpp).
constexpr double kMcReversalCos = 0.99;
constexpr double kMcStraightCos = 0.999999;
// The step of the velocity vector that a line passing straight on into the next one may leave
// at the junction, as a share of the smallest axis acceleration times the tick: the rows
// carry no acceleration for it.
constexpr double kMcKinkStep = 0.01;
// Factor of the velocity-based transition distance.
constexpr double kMcTransitionVelFactor = 9.0;

// Path velocity at the end of the line by the BufferMode of the next command: the
// commands' own velocities, without the override factor.
double BlendVelocity(uint32_t cmd2, const double* par, const double* par2)
{
    switch (cmd2 & MCC_BUFFER) {
    case MCC_BLEND_LOW:
        return std::fmin(par[MCP_VELOCITY], par2[MCP_VELOCITY]);
    case MCC_BLEND_HIGH:
        return std::fmax(par[MCP_VELOCITY], par2[MCP_VELOCITY]);
    case MCC_BLEND_PREVIOUS:
        return par[MCP_VELOCITY];
    case MCC_BLEND_NEXT:
        return par2[MCP_VELOCITY];
    default:
        return 0.0;
    }
}

// Coordinate i of the next line's leg from this line's target: its own target as a distance
// when it is relative, else measured from this target.
double NextLeg(uint32_t cmd2, const double* par2, const double* target, int i)
{
    return (cmd2 & MCC_RELATIVE) != 0 ? par2[MCP_TARGET + i] : par2[MCP_TARGET + i] - target[i];
}

// The unit directions at this line's target: e back to from (a point of this line), f along
// the next line. They span the positions (the first cut coordinates) when both legs are
// longer than sqrt(min2) over them, else all n coordinates; count says how many. L1 and L2
// are the legs' lengths over those; where one is not positive, e and f are not written.
struct Directions {
    double e[kMcMaxAcs], f[kMcMaxAcs];
    double L1, L2;
    int count;
};

Directions DirectionsAt(int n, int cut, double min2, uint32_t cmd2, const double* par, const double* par2,
                        const double* from)
{
    const double* target = par + MCP_TARGET;
    Directions d{};
    double l1 = 0.0, l2 = 0.0;
    d.count = n;
    for (int i = 0; i < n; ++i) {
        if (i == cut && l1 > min2 && l2 > min2) {
            d.count = i;
            break;
        }
        d.e[i] = from[i] - target[i];
        d.f[i] = NextLeg(cmd2, par2, target, i);
        l1 += d.e[i] * d.e[i];
        l2 += d.f[i] * d.f[i];
    }
    d.L1 = std::sqrt(l1);
    d.L2 = std::sqrt(l2);
    if (d.L1 > 0.0 && d.L2 > 0.0)
        for (int i = 0; i < d.count; ++i) {
            d.e[i] /= d.L1;
            d.f[i] /= d.L2;
        }
    return d;
}

// |e + f| of the unit directions: 0 straight back, 2 straight on.
double SumLength(const Directions& d)
{
    double ss = 0.0;
    for (int i = 0; i < d.count; ++i) {
        const double q = d.e[i] + d.f[i];
        ss += q * q;
    }
    return std::sqrt(ss);
}

// The distance over which a line's plan changes its speed from (v0, a0) to (v1, 0): a change
// from or to beyond the line's own velocity passes that velocity at zero acceleration (the plan
// comes down to it first, or holds it until the last rise), where the fastest change would pass
// it at speed. Where the room for that is missing, the plan leaves the path: it brakes to the
// velocity at once and its acceleration, taken back at the jerk limit, turns the line back, or
// it backs away for a run-up. kMcNever where no change exists.
double ChangeDistance(const McLimits& lim, double v0, double a0, double v1)
{
    const double V = lim.vMax;
    if (!(v0 > V * kMcLimitFactor) && !(v1 > V * kMcLimitFactor))
        return mcVelChangeTime(v0, v1, a0, 0.0, &lim, nullptr, nullptr);
    const double d1 = mcVelChangeTime(v0, V, a0, 0.0, &lim, nullptr, nullptr);
    const double d2 = mcVelChangeTime(V, v1, 0.0, 0.0, &lim, nullptr, nullptr);
    return d1 == kMcNever || d2 == kMcNever ? kMcNever : d1 + d2;
}

// True when the next line, entered at vEnd where this line ends, can still come to rest
// within its own length (it may be the last one queued): its length beyond the point where
// the corner out of this line ends, against its braking distance under its own limits. The
// next line starts from the first sample at or past the end of this line's plan, which runs on
// at vEnd past its end meanwhile: up to vEnd T straight on (a last line that could stop only
// from its own start ran past its target and came back). Behind a corner (bCorner) both the
// segment and then the next line start so: up to 2 vEnd T (the allowance CornerSpeed makes for
// the segment's start).
bool NextCanStop(const McGroupView& g, int n, int nPos, uint32_t cmd2, const double* par, const double* par2,
                 const double* end, double vEnd, bool bCorner)
{
    const double* target = par + MCP_TARGET;
    double ff = 0.0, cc = 0.0;
    for (int i = 0; i < n; ++i) {
        if (i == nPos && ff > 0.0)
            break;
        const double f = NextLeg(cmd2, par2, target, i);
        ff += f * f;
        cc += (target[i] - end[i]) * (target[i] - end[i]);
    }
    const McLimits lim = McPathLimits(g, par2);
    const double brake = ChangeDistance(lim, vEnd, 0.0, 0.0);
    const double runOn = (bCorner ? 2.0 : 1.0) * vEnd * g.sample;
    return std::sqrt(ff) - std::sqrt(cc) - runOn >= brake - kMcTol * lim.posRange;
}

// The largest speed at which the corner segment from end (where this line ends) round the
// corner point onto the next line keeps the member axes' acceleration and jerk: the segment
// (McCorner.cpp) lasts 2 L1 / v, its acceleration peaks at 3 v^2 |e + f| / (4 L1) in its
// middle and its jerk at 1.5 v^3 |e + f| / L1^2 at its ends (L1 the distance from end to the
// corner point, e and f the unit vectors from the corner point back to end and along the next
// line). kMcNever when no axis bounds it.
double CornerSpeed(const McGroupView& g, int n, int cnt, uint32_t cmd, uint32_t cmd2, const double* par,
                   const double* par2, const double* end)
{
    // The coordinates the corner segment measures its lengths over (as mcComputeCorner does).
    const double tol = 0.001 * g.sample * g.velocity;
    const Directions d = DirectionsAt(n, cnt, tol * tol, cmd2, par, par2, end);
    const double L1 = d.L1;
    const int count = d.count;
    if (!(L1 > 0.0) || !(d.L2 > 0.0))
        return kMcNever;
    const double s = SumLength(d);
    const McCurveLimits c = McCurveLimitsOf(g, count, (cmd & MCC_COORD) == MCC_ACS);
    if (!(s > 0.0) || !std::isfinite(s))
        return kMcNever;
    if (!(c.aMax > 0.0) && !(c.jMax > 0.0))
        return kMcNever;
    // The segment starts from the state two ticks ahead once the line has ended, which the
    // line runs on past its end point at its end speed: L1 can be shorter by up to 2 v T.
    // The largest v whose segment keeps both limits over that shorter L1 (bisection: the
    // condition only tightens as v grows).
    const auto fits = [&](double v) {
        const double l = L1 - 2.0 * v * g.sample;
        return l > 0.0 && (!(c.aMax > 0.0) || 3.0 * s * v * v <= 4.0 * l * c.aMax) &&
               (!(c.jMax > 0.0) || 1.5 * s * v * v * v <= c.jMax * l * l);
    };
    double lo = 0.0, hi = L1 / (2.0 * g.sample);
    if (c.aMax > 0.0)
        hi = std::fmin(hi, std::sqrt(4.0 * L1 * c.aMax / (3.0 * s)));
    if (c.jMax > 0.0)
        hi = std::fmin(hi, std::cbrt(c.jMax * L1 * L1 / (1.5 * s)));
    if (!std::isfinite(hi))
        return kMcNever;
    for (int k = 0; k < 60 && lo < hi; ++k) {
        const double mid = 0.5 * (lo + hi);
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

// The largest speed at which a line from start to its target passes into the next line
// straight on (a kink of the direction) with a velocity step of at most kMcKinkStep times the
// smallest axis acceleration times the tick. kMcNever when no axis bounds it or nothing turns.
double KinkSpeed(const McGroupView& g, int n, int nPos, uint32_t cmd, uint32_t cmd2, const double* par,
                 const double* par2, const double* start)
{
    const Directions d = DirectionsAt(n, nPos, 0.0, cmd2, par, par2, start);
    if (!(d.L1 > 0.0) || !(d.L2 > 0.0))
        return kMcNever;
    // The step of the unit direction at the junction: |f - (-e)|.
    const double kink = SumLength(d);
    const int count = d.count;
    const McCurveLimits c = McCurveLimitsOf(g, count, (cmd & MCC_COORD) == MCC_ACS);
    if (!(c.aMax > 0.0) || !(kink > 0.0))
        return kMcNever;
    return kMcKinkStep * c.aMax * g.sample / kink;
}

// True when the change from (vStart, aStart) to (v, 0) under the line's limits
// (ChangeDistance) fits within its length L. Where it does not, the planner meets the end state
// by leaving the path: backing away from the target for a run-up, or running past the end and
// coming back.
bool EndSpeedFits(const McLimits& lim, double L, double vStart, double aStart, double v)
{
    const double s = ChangeDistance(lim, vStart, aStart, v);
    return s != kMcNever && s <= L;
}

// The highest end speed up to vEnd above vStart that the line reaches from (vStart, aStart)
// within its length L (vEnd itself where it fits; where no speed up to it does, vEnd is left).
// A line entered without tangential acceleration (from rest, straight on, off a corner
// segment) always reaches vStart. One re-planned under way (an override) may not reach it
// again without acceleration: the search then starts where the start acceleration, released
// at once, leaves the speed, when that lies below vEnd and within L.
double ReachableEndSpeed(const McLimits& lim, double L, double vStart, double aStart, double vEnd)
{
    if (!(vEnd > vStart) || !(L > 0.0))
        return vEnd;
    const auto fits = [&](double v) { return EndSpeedFits(lim, L, vStart, aStart, v); };
    if (fits(vEnd))
        return vEnd;
    double lo = vStart;
    if (!fits(lo)) {
        if (!mcJerkLimited(lim))
            return vEnd;
        lo = std::fmax(0.0, vStart + aStart * std::fabs(aStart) / (2.0 * lim.jMax));
        if (!(lo < vEnd) || !fits(lo))
            return vEnd;
    }
    // Beyond that speed the distance of a speed-up grows with its end speed.
    double hi = vEnd;
    for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

}  // namespace

XRESULT mcLinTransition(int n, int nPos, const double* start, uint32_t cmd, const double* par, uint32_t cmd2,
                        const double* par2, double* end)
{
    const double* target = par + MCP_TARGET;
    auto atTarget = [&](XRESULT res) {
        for (int i = 0; i < n; ++i)
            end[i] = target[i];
        return res;
    };
    const uint32_t tm = cmd2 & MCC_TRANSITION;
    if (par2 == nullptr || (cmd & MCC_COORD) != (cmd2 & MCC_COORD) || !McIsBlending(cmd2))
        return atTarget(XR_MC_TRANSITION);
    if (tm != MCC_TM_CORNER_DISTANCE && tm != MCC_TM_CORNER_DEVIATION)
        return atTarget(XR_MC_TRANSITION);
    if (McKindOf(cmd) != MCK_LINEAR || McKindOf(cmd2) != MCK_LINEAR)
        return atTarget(XR_MC_TRANSITION);
    // e: from the target back to the start; f: the next line leaving the target.
    double e[kMcMaxAcs];
    double scale = 0.0;
    for (int i = 0; i < n; ++i) {
        e[i] = start[i] - target[i];
        scale += std::fabs(start[i]) + std::fabs(target[i]) + std::fabs(par2[MCP_TARGET + i]);
    }
    double ee = 0.0, ff = 0.0, ef = 0.0;
    for (int i = 0; i < n; ++i) {
        if (i == nPos && ee > 1e-12 * scale * scale)
            break;
        const double f = NextLeg(cmd2, par2, target, i);
        ee += e[i] * e[i];
        ff += f * f;
        ef += e[i] * f;
    }
    const double ne = std::sqrt(ee), nf = std::sqrt(ff);
    // A line or a next line of no length has no corner to transition through.
    if (!(ne > 0.0) || !(nf > 0.0))
        return atTarget(XR_MC_NOT_REACHABLE);
    const double cosA = std::fmax(-1.0, std::fmin(1.0, ef / (ne * nf)));
    if (cosA > kMcReversalCos)
        return atTarget(XR_MC_NOT_REACHABLE);
    if (cosA < -kMcStraightCos)
        return atTarget(XR_FALSE);
    // Corner deviation: the distance at which the corner segment passes the corner point at
    // exactly the deviation (it passes at 3/16 |e^ + f^| dTr, |e^ + f^| = 2 sqrt((1 + cosA)/2)).
    double dTr = tm == MCC_TM_CORNER_DEVIATION ? (8.0 * par2[MCP_TRANSITION] / 3.0) / std::sqrt((1.0 + cosA) / 2.0)
                                               : par2[MCP_TRANSITION];
    // Without a positive transition distance there is no transition.
    if (!(dTr > 0.0) || !std::isfinite(dTr))
        return atTarget(XR_MC_NOT_REACHABLE);
    double D = ne;
    if (!(ne >= dTr && nf >= dTr)) {
        // The distance does not fit: take one from the velocity instead.
        const double m = std::fmin(ne, nf);
        const double vT = BlendVelocity(cmd2, par, par2);
        const double aT = std::fmax(par[MCP_ACCELERATION], par2[MCP_ACCELERATION]);
        dTr = vT * std::sqrt((1.0 + cosA) / 2.0) * kMcTransitionVelFactor / aT;
        if (!(dTr >= 0.0 && dTr < m))
            return atTarget(XR_MC_NOT_REACHABLE);
        D = m;
    }
    for (int i = 0; i < n; ++i)
        end[i] = target[i] + e[i] * dTr / D;
    return XR_OK;
}

XRESULT mcComputeLin(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par, uint32_t cmd2,
                     const double* par2, int32_t* status, double* state)
{
    if (n < 1 || n > kMcMaxAcs)
        return XR_MC_INVALID_PARAM;
    const McLimits lim = McPathLimits(*g, par);
    if ((cmd & MCC_RELATIVE) != 0)
        for (int i = 0; i < n; ++i)
            par[MCP_TARGET + i] += start[i];
    const int nPos = (cmd & MCC_COORD) == MCC_ACS ? n : g->posCount;
    double end[kMcMaxAcs];
    const XRESULT tr = mcLinTransition(n, nPos, start, cmd, par, cmd2, par2, end);
    double vEnd = tr >= -99 ? BlendVelocity(cmd2, par, par2) : 0.0;
    // A corner segment follows: the line brakes to the speed the corner keeps the axes' limits at.
    if (tr == XR_OK && vEnd > 0.0)
        vEnd = std::fmin(vEnd, CornerSpeed(*g, n, nPos, cmd, cmd2, par, par2, end));
    // Straight on, the velocity turns at the target within a tick: the speed is bounded so that
    // the step stays a small share of what the axes' acceleration changes in a tick.
    if (tr == XR_FALSE && vEnd > 0.0)
        vEnd = std::fmin(vEnd, KinkSpeed(*g, n, nPos, cmd, cmd2, par, par2, start));
    // A blend velocity the next line could not brake from is not kept: the line ends on its
    // target at rest, as without a transition.
    if (vEnd > 0.0 && !NextCanStop(*g, n, nPos, cmd2, par, par2, end, vEnd, tr == XR_OK)) {
        vEnd = 0.0;
        for (int i = 0; i < n; ++i)
            end[i] = par[MCP_TARGET + i];
    }

    // Length and start speed over the positions; the orientations count only when the
    // positions do not move.
    const double* v = start + n;
    const double* a = start + 2 * n;
    const double posRange = lim.posRange;
    double L = 0.0, vStart = 0.0;
    int count = n;
    const auto measure = [&] {
        double ll = 0.0, vv = 0.0;
        count = n;
        for (int i = 0; i < n; ++i) {
            if (i == g->posCount && ll > 1e-12 * posRange * posRange) {
                count = i;
                break;
            }
            vv += v[i] * v[i];
            ll += (end[i] - start[i]) * (end[i] - start[i]);
        }
        L = std::sqrt(ll);
        vStart = std::sqrt(vv);
    };
    measure();
    double* p0 = state + MCS_P0;
    double* d = state + McLinDirAt(n);
    const int bp = McLinBpAt(n);
    const int32_t planned = McPlannedStatus(cmd);

    if (McIsStopRequest(cmd2) && par2 != nullptr) {
        if (McPlanTraceOn(*g))
            dPrint(0x8000, u"AG Compute LIN: stop\n");
        if (*status < 1)
            return XR_OK;
        for (int i = 0; i < n; ++i)
            p0[i] = start[i];
        // The direction of the line being braked stays in the record.
        const double aStart = McTangentAcc(v, a, count, vStart, d);
        return McBrakeAlongPath(*g, lim, par2, vStart, aStart, planned, status, state, bp);
    }

    double dir[kMcMaxAcs];
    double aStart = 0.0;
    const auto direction = [&] {
        for (int i = 0; i < n; ++i)
            dir[i] = L > 0.0 ? (end[i] - start[i]) / L : 0.0;
        aStart = McTangentAcc(v, a, count, vStart, dir);
    };
    direction();
    // A blend velocity the line cannot reach, or cannot brake to, within its length: straight
    // on, the line passes into the next one at the highest speed it reaches. Into a corner
    // segment, which keeps its start speed however low over its whole length, and where it
    // cannot brake to it (straight on too: a jerk-limited braking to a lower speed may need
    // more room than one to rest), the line ends on its target at rest instead, as without a
    // transition. That fits wherever the line before left the room NextCanStop asks; only an
    // override that cut the limits under way can leave a line without it, which is then
    // planned as any line that cannot stop on its target.
    const double vReach = ReachableEndSpeed(lim, L, vStart, aStart, vEnd);
    const bool bOffPath = vEnd > 0.0 && !EndSpeedFits(lim, L, vStart, aStart, vEnd);
    double toTarget = 0.0;
    for (int i = 0; i < count; ++i)
        toTarget += (par[MCP_TARGET + i] - start[i]) * (par[MCP_TARGET + i] - start[i]);
    if (bOffPath && (tr == XR_OK || vEnd < vStart) &&
        EndSpeedFits(lim, std::sqrt(toTarget), vStart, aStart, 0.0)) {
        vEnd = 0.0;
        for (int i = 0; i < n; ++i)
            end[i] = par[MCP_TARGET + i];
        measure();
        direction();
    } else {
        vEnd = vReach;
    }
    if (McPlanTraceOn(*g))
        dPrint(0x8000, u"AG Compute LIN: dist=%lf\n", L);
    const XRESULT res = McPlanAlongPath(*g, lim, L, vStart, aStart, vEnd, planned, status, state, bp);
    if (res >= -99 && *status == planned) {
        for (int i = 0; i < n; ++i) {
            p0[i] = start[i];
            d[i] = dir[i];
        }
    }
    return res;
}

XRESULT mcSampleLin(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state)
{
    if (n < 1 || n > kMcMaxAcs)
        return XR_MC_FAILURE;
    McPathSample ps;
    const XRESULT res = McIntegratePath(*g, t, status, state, McLinBpAt(n), &ps);
    if (res < -99)
        return res;
    const double* p0 = state + MCS_P0;
    const double* d = state + McLinDirAt(n);
    for (int i = 0; i < n; ++i) {
        out[i] = p0[i] + d[i] * ps.s;
        out[n + i] = d[i] * ps.v;
        out[2 * n + i] = d[i] * ps.a;
    }
    return XR_OK;
}
