// The set-point plan of OM_AxisSpline: cubic Hermite interpolation of position and, on its
// own, of velocity, and a straight line of torque, over the normalised time u of one axis
// period T. Pure functions, shared by the block and its tests.
#pragma once

// One state of the trajectory: position, velocity, acceleration, torque.
struct McSplineState {
    double p = 0.0, v = 0.0, a = 0.0, m = 0.0;
};

// Coefficients c0..c9: position ((c3 u + c2) u + c1) u + c0, velocity ((c7 u + c6) u + c5) u
// + c4, torque c9 u + c8.
struct McSplinePlan {
    double c[10] = {};
};

// Segments starting closer to u = 1 than this are planned over a whole period instead.
constexpr double kMcSplineMinSpan = 1e-6;

// Plans from s0 at u = r to s1 at u = 1 (T: the axis period): position with values P and
// slopes V T, velocity with values V and slopes A T, torque linear. When r leaves less than
// kMcSplineMinSpan of the period (r = 1 would divide by 0), the plan runs from s0 at u = 0
// instead and the result is false: the caller restarts the segment's time at 0.
bool McSplineReplan(double r, const McSplineState& s0, const McSplineState& s1, double T,
                    McSplinePlan* pPlan);

// The plan at u (acceleration from the velocity cubic's slope, over T).
McSplineState McSplineAt(const McSplinePlan& plan, double u, double T);

// Constant velocity from (p, v) with torque m: the extrapolation beyond the last sample.
void McSplineExtrapolate(const McSplineState& s, double T, McSplinePlan* pPlan);
