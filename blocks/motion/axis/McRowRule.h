// The rule by which one row of an axis's commanded trajectory may follow the row of the tick
// before. The axis refuses a row whose velocity breaks it, and one whose position breaks it by
// more than the allowance CheckAxis names (OM_Axis::Main); the blocks that write rows and the
// tests judge rows by the whole rule.
//
// A row holds the commanded position, velocity and acceleration at its tick. The acceleration of
// a row is the one of the tick that ends there or of the tick that begins there (a plan sampled
// at a breakpoint gives either), so the velocity change over a tick lies between T times the two
// rows' accelerations; within the tick the acceleration may leave that band only as far as the
// axis's jerk limit J (MaxJerk) lets it in half a tick and come back, which widens the band by
// J T^2 / 4. Without a jerk limit the acceleration may step anywhere within the tick, so the band
// is the system limit itself (2 aMax T wide, the limit check judges it). A velocity step that
// neither row's acceleration gives breaks the rule on a jerk-limited axis. The position change
// lies between T times the two rows' velocities, widened by aMax T^2 / 4 (the most a velocity
// bounded by the system acceleration rises above both ends and returns within a tick): a
// position jump breaks it on every axis.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/XResult.h"

// True when acceleration a keeps the limit of its regime at velocity v: aUp while speeding up,
// aDown while slowing down, the larger of the two at rest. False for a NaN.
inline bool McRegimeKeeps(double v, double a, double aUp, double aDown)
{
    if (v == 0.0)
        return std::fabs(a) <= std::fmax(aUp, aDown);
    const double up = v > 0.0 ? a : -a;  // > 0: speeding up
    return up <= aUp && -up <= aDown;
}

// True when a row of velocity v and acceleration a leaves room to bring its acceleration to 0 at
// jerk j within the velocity limit vCap: the velocity it reaches so, v + a |a| / 2 j, lies within
// it. False for a NaN.
inline bool McRoomToStop(double v, double a, double j, double vCap)
{
    return std::fabs(v + a * std::fabs(a) / (2.0 * j)) <= vCap;
}

// One row of a trajectory: position, velocity, acceleration.
struct McRow {
    double s = 0.0, v = 0.0, a = 0.0;
};

struct McRowRule {
    double T = 0.0;     // period
    double aMax = 0.0;  // the larger system limit of acceleration and deceleration
    double jerk = 0.0;  // MaxJerk, infinite without a jerk limit (see above)
    double epsV = 0.0;  // velocity tolerance of the axis
    double vSys = 0.0;  // MaxVelocitySystem

    // Builds the rule of an axis from its system limits (vSys for the tolerance, as EpsV()).
    static McRowRule Of(double T, double vSys, double aSys, double dSys, double maxJerk)
    {
        McRowRule r;
        r.T = T;
        r.aMax = std::fmax(aSys, dSys);
        r.jerk = maxJerk > 0.0 ? maxJerk : INFINITY;
        r.epsV = 1e-6 * vSys;
        r.vSys = vSys;
        return r;
    }

    // The allowance of a velocity change beyond the band of the rows' accelerations.
    double TolV() const { return epsV + std::fmin(jerk * T * T / 4.0, 2.0 * aMax * T); }
    // The allowance of a position change beyond the band of the rows' velocities (with the
    // rounding of positions far from 0).
    double TolS(const McRow& p, const McRow& q) const
    {
        return aMax * T * T / 4.0 + epsV * T + 1e-12 * std::fmax(1.0, std::fmax(std::fabs(p.s), std::fabs(q.s)));
    }
    // How far x lies outside [lo, hi] (0 inside).
    static double Outside(double x, double lo, double hi) { return std::fmax(lo - x, x - hi); }
    // The excess of the velocity change p -> q beyond what the accelerations give (<= 0: kept).
    double VelExcess(const McRow& p, const McRow& q) const
    {
        return Outside(q.v - p.v, T * std::fmin(p.a, q.a), T * std::fmax(p.a, q.a)) - TolV();
    }
    // The excess of the position change p -> q beyond what the velocities reach (<= 0: kept).
    double PosExcess(const McRow& p, const McRow& q) const
    {
        return Outside(q.s - p.s, T * std::fmin(p.v, q.v), T * std::fmax(p.v, q.v)) - TolS(p, q);
    }
    // q, its acceleration the mean of the tick from p, (q.v - p.v) / T, where the rows'
    // accelerations do not give the velocity change: for a writer whose motion turns within a
    // tick more than its rows show (the mean of a motion within the limits keeps them).
    McRow Agreeing(const McRow& p, McRow q) const
    {
        if (VelExcess(p, q) > 0.0)
            q.a = (q.v - p.v) / T;
        return q;
    }
    // What OM_Axis enforces of Check. The velocity part whole (-712; it binds only on a
    // jerk-limited axis, without one the axis's own limit on a tick's velocity change is the
    // narrower), except while a coupling drives the axis (bCoupled): a gear-in ramp that ends
    // onto an accelerating master meets the geared velocity up to a tick of the master's
    // acceleration early, and combine-axes adds two masters' rows, each within the rule, whose
    // sum may need the sum of their allowances. The position part only beyond the band of the
    // velocities by more than one tick at the system velocity (-711, a step no drive follows):
    // the smaller gaps are left to the writers that still close them in one tick by design, so
    // the axis cannot refuse them with TolS yet: a group holding a product-coordinate position
    // on a moving frame steps onto the frame's velocity, group tracking's superimposed slot
    // ends on its position, and couplings connect without a ramp-in within their gap (cam-in,
    // combine-axes, gear-in-position take-overs). The tests judge their rows by Check.
    XLONG CheckAxis(const McRow& p, const McRow& q, bool bCoupled) const
    {
        if (PosExcess(p, q) > vSys * T)
            return XR_MC_VELOCITY_LIMIT;
        if (!bCoupled && VelExcess(p, q) > 0.0)
            return XR_MC_ACCELERATION_LIMIT;
        return XR_OK;
    }
    // 0 when q may follow p; -711 when the position change is beyond what the velocities reach
    // (a position jump is a velocity the row does not show), -712 when the velocity change is
    // beyond what the accelerations give. Every comparison with a NaN keeps the row (the axis
    // refuses rows that are not numbers on their own).
    XLONG Check(const McRow& p, const McRow& q) const
    {
        if (PosExcess(p, q) > 0.0)
            return XR_MC_VELOCITY_LIMIT;
        if (VelExcess(p, q) > 0.0)
            return XR_MC_ACCELERATION_LIMIT;
        return XR_OK;
    }
};
