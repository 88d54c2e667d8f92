// Profile planning and integration along a path (see McPathProfile.h).
#include "McPathProfile.h"

#include <algorithm>
#include <cmath>

#include "platform/XPrint.h"

namespace {

// Stores a breakpoint list and the start of the profile into the state record.
void Store(const McSegList& list, double vStart, int32_t planned, int32_t* status, double* state, int bp)
{
    // Breakpoints lie as pairs from index bp, time at bp + 2k and acceleration at bp + 2k + 1, the
    // layout McIntegratePath reads back.
    for (int k = 0; k < list.count; ++k) {
        state[bp + 2 * k] = list.seg[k].t;
        state[bp + 2 * k + 1] = list.seg[k].val;
    }
    state[MCS_COUNT] = list.count;
    // Position counts from the start of the profile. Together with the velocity it is the
    // integration state at the current breakpoint, so both must be reset whenever a new list is
    // stored.
    state[MCS_POS] = 0.0;
    state[MCS_VEL] = vStart;
    *status = planned;
}

bool Finite(double a, double b, double c, double d)
{
    return std::isfinite(a) && std::isfinite(b) && std::isfinite(c) && std::isfinite(d);
}

}  // namespace

McLimits McPathLimits(const McGroupView& g, const double* par)
{
    McLimits lim{};
    lim.posRange = McPosRange(g);
    lim.vMax = par[MCP_VELOCITY] * g.vMul;
    lim.aMax = par[MCP_ACCELERATION] * g.aMul;
    lim.dMax = lim.aMax;
    lim.jMax = par[MCP_JERK] * g.jMul;
    lim.sample = g.sample;
    return lim;
}

// Reduces the limits of the present axes to the smallest acceleration (or deceleration) and the
// smallest jerk. A result of 0 means that no axis gave a positive finite limit, and the functions
// below then skip that bound.
McCurveLimits McCurveLimitsOf(const McGroupView& g, int count, bool bAcs)
{
    const bool identity = g.kinFunc == nullptr || g.kinFunc == &mcKinIdentity;
    // With bAcs or identity kinematics the first count axes matter; otherwise every axis of the
    // group may move, so acsCount decides.
    const int last = bAcs || identity ? std::min(count, kMcMaxAcs) : std::min<int>(g.acsCount, kMcMaxAcs);
    McCurveLimits c;
    for (int i = 0; i < last; ++i) {
        const McAxisLimits& ax = g.axes[i];
        if (!ax.present)
            continue;
        for (double a : {ax.aMax, ax.dMax})
            if (a > 0.0 && std::isfinite(a) && (c.aMax == 0.0 || a < c.aMax))
                c.aMax = a;
        if (ax.jMax > 0.0 && std::isfinite(ax.jMax) && (c.jMax == 0.0 || ax.jMax < c.jMax))
            c.jMax = ax.jMax;
    }
    return c;
}

// Highest speed on a curve of radius r: v * v / r stays within aMax, and v^3 / r^2 within half of
// jMax. With aMax = 4000, jMax = 20000 and r = 10 the bounds are 200 and 100, so 100 is returned.
// A radius that is not positive and finite sets no bound.
double McCurveSpeed(const McCurveLimits& c, double r)
{
    if (!(r > 0.0) || !std::isfinite(r))
        return kMcNever;
    double v = kMcNever;
    if (c.aMax > 0.0)
        v = std::sqrt(c.aMax * r);
    if (c.jMax > 0.0)
        v = std::fmin(v, std::cbrt(c.jMax * r * r / 2.0));
    return v;
}

// Returns the factor, at most 1, by which path acceleration and jerk are to be scaled together so
// that the jerk on the curve stays within c.jMax at speed vTop.
double McCurveAccJerk(const McCurveLimits& c, double r, double vTop, double aT, double jT)
{
    if (!(c.jMax > 0.0) || !(r > 0.0) || !(vTop > 0.0) || !std::isfinite(vTop) || !(aT > 0.0) || !std::isfinite(aT))
        return 1.0;
    const double turn = vTop * vTop * vTop / (r * r);
    // The curvature alone already uses up the jerk limit here, so no scaling could meet it and the
    // values are left as they are.
    if (!(turn < c.jMax))
        return 1.0;
    const double j = jT > 0.0 && std::isfinite(jT) ? jT : 0.0;
    // The largest jerk across the path with both scaled by f: a jerk-limited profile that
    // starts and ends without acceleration reaches at most sqrt(f j vTop) within vTop.
    const auto fits = [&](double f) {
        const double a = j > 0.0 ? std::fmin(f * aT, std::sqrt(f * j * vTop)) : f * aT;
        // Jerk along the path and across it are perpendicular and therefore add as a hypotenuse;
        // turn does not shrink with f.
        return std::hypot(f * j + turn, 3.0 * vTop * a / r) <= c.jMax;
    };
    if (fits(1.0))
        return 1.0;
    // The condition only tightens as f grows, and holds at 0.
    double lo = 0.0, hi = 1.0;
    // Sixty halvings narrow the interval to 2^-60. Only lo is known to satisfy the condition,
    // which is why it is returned and not hi.
    for (int k = 0; k < 60; ++k) {
        const double mid = 0.5 * (lo + hi);
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Lowers the path jerk only when tangential and centripetal acceleration together exceed aMax.
double McCurveJerk(const McCurveLimits& c, double r, double vTop, double aT, double jerk)
{
    if (!(c.aMax > 0.0) || !(vTop > 0.0) || !(r > 0.0) || !std::isfinite(vTop))
        return jerk;
    const double aN = vTop * vTop / r;
    if (std::hypot(aT, aN) <= c.aMax)
        return jerk;
    // With this jerk a speed change of vTop peaks at sqrt(jCap * vTop) = aMax / sqrt(2). For aMax
    // = 100 and vTop = 50 the cap is 100 and the peak about 70.7. A jerk of zero or less counts as
    // unlimited and takes the cap itself.
    const double jCap = c.aMax * c.aMax / (2.0 * vTop);
    return jerk > 0.0 ? std::fmin(jerk, jCap) : jCap;
}

bool McPlanTraceOn(const McGroupView& g, XDWORD mask)
{
    return (g.rtFlags & kMcRtPlanTrace) != 0 && XPrintEnabled(mask);
}

// Projects the acceleration onto the direction of motion; speed must be the length of v. At rest v
// has no direction, so dir replaces it, unnormalized, and without dir the result is 0.
double McTangentAcc(const double* v, const double* a, int count, double speed, const double* dir)
{
    double s = 0.0;
    if (speed > 0.0) {
        for (int i = 0; i < count; ++i)
            s += a[i] * v[i];
        return s / speed;
    }
    if (dir != nullptr)
        for (int i = 0; i < count; ++i)
            s += a[i] * dir[i];
    return s;
}

XRESULT McPlanAlongPath(const McGroupView& g, const McLimits& lim, double L, double vStart, double aStart,
                        double vEnd, int32_t planned, int32_t* status, double* state, int bp)
{
    if (!Finite(L, vStart, aStart, vEnd))
        return XR_MC_INVALID_PARAM;
    // Too short a distance to plan: the move is reported done and the state record stays
    // untouched.
    if (std::fabs(L) < kMcTol * lim.posRange) {
        *status = kMcStatusDone;
        return XR_OK;
    }
    McSegList list{};
    XRESULT res;
    // A jerk limit this close to zero means none is set. The trapezoid takes no start
    // acceleration, so aStart counts only in the other branch.
    if (std::fabs(lim.jMax) < kMcTol * g.acceleration / g.sample) {
        res = mcPlanTrapezoid(L, vStart, vEnd, &lim, &list);
    } else {
        const McSva from{0.0, vStart, aStart}, to{L, vEnd, 0.0};
        res = mcPlanJerkLimited(&from, &to, &lim, &list);
    }
    // Only codes below -99 abort; other results still store the profile and are handed on to the
    // caller.
    if (res < -99)
        return res;
    Store(list, vStart, planned, status, state, bp);
    return res;
}

XRESULT McBrakeAndReturn(double v0, const McLimits& lim, McSegList& list)
{
    list = McSegList{};
    if (!(lim.dMax > 0.0))
        return XR_MC_INVALID_PARAM;
    // Example: v0 = 100 and dMax = 200 give tb = 0.5 and an overshoot sb = 25, which the second
    // profile travels back from rest.
    const double tb = v0 / lim.dMax, sb = v0 * tb / 2.0;
    list.seg[0] = McSeg{0.0, -lim.dMax};
    list.seg[1] = McSeg{tb, -lim.dMax};
    // A second breakpoint at the same time makes the acceleration jump to zero without a ramp.
    list.seg[2] = McSeg{tb, 0.0};
    list.count = 3;
    McSegList back{};
    const XSHORT r = mcPlanTrapezoid(-sb, 0.0, 0.0, &lim, &back);
    // If the way back cannot be planned or does not fit into the list, the braking part alone
    // remains a valid profile.
    if (XIsError(r) || back.count < 1 || list.count + back.count > kMcSegCap)
        return XR_OK;
    for (int k = 0; k < back.count; ++k)
        list.seg[list.count + k] = McSeg{tb + back.seg[k].t, back.seg[k].val};
    list.count += back.count;
    return XR_OK;
}

XRESULT McBrakeProfile(const McGroupView& g, McLimits lim, double decel, double jerk, double vStart,
                       double aStart, McSegList* list, bool* retried)
{
    list->count = 0;
    if (retried != nullptr)
        *retried = false;
    if (!Finite(vStart, aStart, 0.0, 0.0))
        return XR_MC_INVALID_PARAM;
    // The deceleration falls back from the scaled value to the unscaled one, then to the group's
    // acceleration; the comparisons also reject NaN.
    double D = decel * g.aMul;
    if (!(D > 0.0 && D < kMcNever))
        D = decel;
    if (!(D > 0.0 && D < kMcNever))
        D = g.acceleration;
    if (!(D > 0.0 && D < kMcNever))
        return XR_MC_OUT_OF_RANGE;
    lim.dMax = D;
    // Limits the braking does not bound (unset or unlimited) must not widen its tolerances.
    if (!(lim.aMax > 0.0 && lim.aMax < kMcNever))
        lim.aMax = D;
    if (!(lim.vMax < kMcNever))
        lim.vMax = vStart;
    lim.jMax = jerk * g.jMul;
    // A deceleration that the jerk limit cannot release before the speed reaches zero would
    // turn the braking into a way back: it is reduced to the largest one that can.
    if (mcJerkLimited(lim) && vStart >= 0.0)
        aStart = std::fmax(aStart, -std::sqrt(2.0 * lim.jMax * vStart));
    if (mcVelChangeTime(vStart, 0.0, aStart, 0.0, &lim, list, nullptr) == kMcNever) {
        // No jerk-limited solution exists, so braking is planned again without a jerk limit. lim
        // is a copy, so the caller learns of this only through retried.
        lim.jMax = 0.0;
        list->count = 0;
        if (retried != nullptr)
            *retried = true;
        mcVelChangeTime(vStart, 0.0, aStart, 0.0, &lim, list, nullptr);
    }
    if (list->count <= 0) {
        list->count = 0;
        // XR_FALSE means there is nothing to brake; callers must tell it from an error and from a
        // filled list.
        return XR_FALSE;
    }
    mcSegListToTimes(list, aStart, 0.0, mcJerkLimited(lim) ? 1 : 0);
    return XR_OK;
}

void McStoreProfile(const McSegList& list, double vStart, int32_t planned, int32_t* status, double* state, int bp)
{
    Store(list, vStart, planned, status, state, bp);
}

XRESULT McBrakeAlongPath(const McGroupView& g, const McLimits& lim, const double* par2, double vStart,
                         double aStart, int32_t planned, int32_t* status, double* state, int bp, bool* retried)
{
    McSegList list{};
    const XRESULT res =
        McBrakeProfile(g, lim, par2[MCP_ACCELERATION], par2[MCP_JERK], vStart, aStart, &list, retried);
    if (res < -99)
        return res;
    if (res == XR_FALSE) {
        // Nothing to brake: the path stops at the current point.
        list.count = 1;
        // A single breakpoint makes McIntegratePath report the end on its first call, standing
        // still because the stored velocity is 0.
        list.seg[0] = McSeg{0.0, 0.0};
        Store(list, 0.0, planned, status, state, bp);
        return XR_OK;
    }
    Store(list, vStart, planned, status, state, bp);
    return XR_OK;
}

// Resumes at the segment whose index is kept in the low bits of status, so t must not run
// backwards between calls beyond the start of that segment.
XRESULT McIntegratePath(const McGroupView& g, double t, int32_t* status, double* state, int bp,
                        McPathSample* out)
{
    const double count = state[MCS_COUNT];
    // The count is stored as a double; this form of the test rejects NaN too, before the
    // conversion to int and any access through bp.
    if (!(count >= 1.0 && count <= kMcSegCap) || bp < 0 || bp + 2 * static_cast<int>(count) > kMcRecSize)
        return XR_MC_FAILURE;
    const int K = static_cast<int>(count);
    const bool planned = *status >= 0;
    int k = planned ? static_cast<int>(static_cast<uint32_t>(*status) & kMcStatusIndex) : K - 1;
    if (k > K - 1)
        return XR_MC_FAILURE;
    const double* T = state + bp;  // t_k at T[2k], a_k at T[2k + 1]
    double s = state[MCS_POS], v = state[MCS_VEL];
    // Whole segments behind t: every segment of positive duration is integrated, however
    // short, so that the end state is met; a step (zero duration) changes nothing.
    while (k < K - 1 && t > T[2 * k + 2]) {
        const double dt = T[2 * k + 2] - T[2 * k];
        if (dt > 0.0) {
            const double a0 = T[2 * k + 1], da = T[2 * k + 3] - a0;
            // Acceleration is linear between breakpoints, so this is exact. From rest with a0 = 0,
            // da = 6 and dt = 1 the position gains 1 and the velocity 3.
            s = s + dt * (v + dt * (a0 / 2.0 + da / 6.0));
            v = v + dt * (a0 + da / 2.0);
        }
        ++k;
    }
    // These values belong to breakpoint k, not to t, and must be saved together with the index
    // below; otherwise a segment would be integrated twice or skipped.
    state[MCS_POS] = s;
    state[MCS_VEL] = v;
    if (planned)
        *status = static_cast<int32_t>((static_cast<uint32_t>(*status) & ~kMcStatusIndex) | static_cast<uint32_t>(k));
    if (k < K - 1) {
        // The sample inside the running segment goes only to out, so rounding does not build up
        // from cycle to cycle.
        const double tau = t - T[2 * k], dt = T[2 * k + 2] - T[2 * k];
        const double a0 = T[2 * k + 1], j = dt > 0.0 ? (T[2 * k + 3] - a0) / dt : 0.0;
        out->s = s + tau * (v + tau * (a0 / 2.0 + j * tau / 6.0));
        out->v = v + tau * (a0 + j * tau / 2.0);
        out->a = a0 + j * tau;
        out->ended = false;
        return XR_OK;
    }
    // The profile has run out: the path moves on at its last velocity.
    if (std::fabs(v) < kMcTol * g.velocity)
        v = 0.0;
    out->s = s + (t - T[2 * k]) * v;
    out->v = v;
    out->a = T[2 * k + 1];
    out->ended = true;
    *status = kMcStatusDone;
    return XR_OK;
}
