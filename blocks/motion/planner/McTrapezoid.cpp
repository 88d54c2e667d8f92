// Trapezoidal point-to-point planner mcPlanTrapezoid (see McPlanner.h).
//
// The move is planned for a positive distance; a negative one is planned mirrored and every
// acceleration written is negated. Phases of constant acceleration: speeding up at aMax,
// slowing down at dMax, a cruise at vMax between them when there is room.
#include <cmath>

#include "McPhase.h"
#include "McPlanner.h"

namespace {

// Step-form breakpoint list under construction.
struct StepList {
    McSegList* out;
    bool mirrored = false;
    double tau = 0.0;

    // Two breakpoints of one constant acceleration b over the duration t.
    void Phase(double t, double b)
    {
        const double val = mirrored ? -b : b;
        Put(tau, val);
        tau += t;
        Put(tau, val);
    }
    void Close() { Put(tau, 0.0); }
    void Put(double t, double val)
    {
        if (out->count < kMcSegCap)
            out->seg[out->count++] = McSeg{t, val};
    }
};

}  // namespace

// Long on purpose: the trapezoid's cases (stop plan, a start moving away, an end velocity
// pointing back, a reached or clipped cruise) in their order, sharing one running state.
XRESULT mcPlanTrapezoid(double dist, double v0, double v1, const McLimits* plim, McSegList* out)
{
    const McLimits& lim = *plim;
    out->count = 0;
    out->seg[0].t = 0.0;
    const double V = lim.vMax;
    const double A = lim.aMax;
    const double D = lim.dMax;
    const double eps = kMcTol * lim.posRange;
    if (!McFinite({dist, v0, v1, lim.posRange, V, A, D}) || !(A > 0.0) || !(D > 0.0) || !(V >= 0.0))
        return XR_MC_INVALID_PARAM;
    if (std::fabs(dist) < eps) {
        out->seg[0] = McSeg{0.0, 0.0};
        out->count = 1;
        return XR_FALSE;
    }
    if (V == 0.0) {
        // Stop plan: brake to standstill and stay there.
        const double b = v0 > 0.0 ? -D : D;
        const double t = std::fabs(v0) / D;
        out->seg[0] = McSeg{0.0, b};
        out->seg[1] = McSeg{t, b};
        out->seg[2] = McSeg{t, 0.0};
        out->seg[3] = McSeg{kMcNever, 0.0};
        out->count = 4;
        return XR_FALSE;
    }
    StepList list{out};
    if (dist < 0.0) {
        list.mirrored = true;
        dist = -dist;
        v0 = -v0;
        v1 = -v1;
    }
    // Moving away from the target: brake to standstill first.
    if (v0 < -kMcTol * V) {
        list.Phase(-v0 / D, D);
        dist = dist + v0 * v0 / (2.0 * D);
        v0 = 0.0;
    }
    // End velocity pointing back: plan to a standstill beyond the target, from where a
    // final phase at -A reaches v1 at the target.
    double tE = 0.0;
    if (v1 < -kMcTol * V) {
        if (!lim.allowOvershoot)
            return XR_MC_NOT_REACHABLE;
        tE = -v1 / A;
        dist = dist + v1 * v1 / (2.0 * A);
        v1 = 0.0;
    }
    if (v1 > v0 && (v1 * v1 - v0 * v0) / (2.0 * A) > dist + eps) {
        // The end velocity cannot be reached within the distance: speed up all the way.
        if (!lim.allowOvershoot)
            return XR_MC_NOT_REACHABLE;
        list.Phase((std::sqrt(v0 * v0 + 2.0 * A * dist) - v0) / A, A);
        list.Close();
        return XR_FALSE;
    }
    if (v1 <= v0 && (v0 * v0 - v1 * v1) / (2.0 * D) > dist + eps) {
        // Braking at D passes the target.
        if (!lim.allowOvershoot)
            return XR_MC_NOT_REACHABLE;
        if (std::fabs(v1) <= kMcTol * V) {
            // Stop beyond the target and plan the way back as a new move. With a moved
            // target the way back runs to the target itself, where it reaches the end
            // velocity, so the final reverse phase is not needed.
            list.Phase(v0 / D, -D);
            const double moved = tE != 0.0 ? A * tE * tE / 2.0 : 0.0;
            dist = v0 * v0 / (2.0 * D) - (dist - moved);
            v0 = 0.0;
            list.mirrored = !list.mirrored;
            if (tE != 0.0) {
                v1 = A * tE;
                tE = 0.0;
            }
        } else {
            // Brake through the target, which is passed faster than v1.
            list.Phase((v0 - std::sqrt(v0 * v0 - 2.0 * D * dist)) / D, -D);
            list.Close();
            return XR_FALSE;
        }
    }
    // First phase from v0 to V, last phase from V to v1, a cruise between them.
    double t1 = 0.0, s1 = 0.0, b1 = 0.0;
    if (v0 > V * kMcLimitFactor) {
        t1 = (v0 - V) / D;
        s1 = (v0 * v0 - V * V) / (2.0 * D);
        b1 = -D;
    } else if (v0 < V * kMcBelowFactor) {
        t1 = (V - v0) / A;
        s1 = (V * V - v0 * v0) / (2.0 * A);
        b1 = A;
    }
    double t3 = 0.0, s3 = 0.0, b3 = 0.0;
    if (v1 > V * kMcLimitFactor) {
        t3 = (v1 - V) / A;
        s3 = (v1 * v1 - V * V) / (2.0 * A);
        b3 = A;
    } else if (v1 < V * kMcBelowFactor) {
        t3 = (V - v1) / D;
        s3 = (V * V - v1 * v1) / (2.0 * D);
        b3 = -D;
    }
    double t2 = 0.0;
    if (s1 + s3 < dist - eps) {
        t2 = (dist - s1 - s3) / V;
    } else if (s1 + s3 > dist + eps) {
        // No room for a cruise: the peak velocity u takes the place of V.
        if (v0 < V) {
            const double u = std::sqrt((v0 * v0 * D + v1 * v1 * A + 2.0 * dist * A * D) / (A + D));
            t1 = (u - v0) / A;
            t3 = (u - v1) / D;
        } else {
            const double u = std::sqrt((v0 * v0 * A + v1 * v1 * D - 2.0 * dist * A * D) / (A + D));
            t1 = (v0 - u) / D;
            t3 = (v1 - u) / A;
        }
    }
    // Every phase of positive duration gets its breakpoints, also one of sample / 100 or
    // less: leaving it out would end the move off its target by the distance it covers (a
    // short ramp left out also changes the speed of the cruise that follows it).
    if (t1 > 0.0)
        list.Phase(t1, b1);
    if (t2 > 0.0)
        list.Phase(t2, 0.0);
    if (t3 > 0.0)
        list.Phase(t3, b3);
    if (tE > 0.0)
        list.Phase(tE, -A);
    list.Close();
    return XR_OK;
}
