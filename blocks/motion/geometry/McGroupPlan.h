// Compute and sample functions of the coordinated planner for the stop, direct and linear
// command kinds (the contracts McComputeFunc and McSampleFunc of McGroupRec.h).
//
// A direct command and a stop are stored as linear commands (status kind 3) and sampled by
// mcSampleLin. A linear or direct command with a stop request queued behind it (cmd2 kind
// stop, BufferMode aborting) brakes along its own path with the stop's deceleration and jerk.
#pragma once

#include "McGroupRec.h"

// Stop (kind 1): brakes the current motion of start on a straight line along its velocity
// within the deceleration par[2] x aMul and jerk par[3] x jMul; status kind 3 with the
// stop's coordinate system. At rest (speed below 1e-6 x Velocity, or within the planner's
// own tolerance): status (cmd & 0x300F) << 12, in PCS the hold record (positions and m of
// start, zero velocities and accelerations). 0; -701 when no deceleration is positive.
XRESULT mcComputeStop(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                      uint32_t cmd2, const double* par2, int32_t* status, double* state);

// Direct (kind 2): a straight line in axis coordinates from start to the target par[4..]
// (both converted into axis coordinates through the frame and the kinematic function), with
// the path limits of the member axes (each axis's application limits over its share of the
// direction, the smallest times 0.99). Status kind 3 in ACS with cmd's superimposed bit.
XRESULT mcComputeDir(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                     uint32_t cmd2, const double* par2, int32_t* status, double* state);

// The sample function registered for kind 2: a planned direct command is sampled as linear,
// so this one only answers -105.
XRESULT mcSampleDir(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state);

// Linear (kind 3): a straight line from start to the target par[4..], ending where
// mcLinTransition puts the transition into a blended next linear command, with the end
// velocity its BufferMode chooses.
XRESULT mcComputeLin(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                     uint32_t cmd2, const double* par2, int32_t* status, double* state);

// End point (n values into end) of the line cmd from start toward par[4..] when cmd2 is
// queued behind it: 0 a transition point before the target, -1 the next line continues
// almost straight (end at the target), -702 no room for a transition, -716 no blended linear
// command behind (end at the target in both). nPos leading coordinates are positions.
XRESULT mcLinTransition(int n, int nPos, const double* start, uint32_t cmd, const double* par, uint32_t cmd2,
                        const double* par2, double* end);

// Samples a linear plan (and a planned direct command or stop) at t: p0 + d s, d v, d a.
XRESULT mcSampleLin(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state);

// Circular (kinds 4 and 5): the first PosCount (2 or 3) coordinates move on the arc around
// the centre par[4+n..] from the start to the end point par[4..] (in three dimensions in the
// plane normal to par[4+n+3..]), the others linearly with the arc length. In two dimensions
// kind 4 turns counterclockwise, kind 5 clockwise; in three, kind 5 counterclockwise about
// the normal, kind 4 clockwise. -106 for a PosCount other than 2 and 3; -702 when start and
// end lie at different radii (beyond 1e-6 of the start radius plus the planner's position
// tolerance, 1e-6 x posRange, within which a command before lands off its target), a radius
// is below the tolerance, or the normal leaves no plane.
XRESULT mcComputeCircle(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                        uint32_t cmd2, const double* par2, int32_t* status, double* state);

// Samples a circular plan at t; past the end it holds the end point.
XRESULT mcSampleCircle(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state);

// Corner between the line cmd (par[4..] its corner point) that ended at start, still
// moving, and the blended next line cmd2: a quintic segment (status kind 15) that leaves with
// the first line's direction and speed, arrives on the next line as far beyond the corner
// as the first ended before it, with the same speed and zero acceleration at both ends.
// 0 planned; -1 no corner for these commands (or a corner already running, or start past
// the corner point and moving away from it); -700 when start has reached the corner point.
XRESULT mcComputeCorner(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                        uint32_t cmd2, const double* par2, int32_t* status, double* state);

// Samples a quintic segment at t: A + B u + E P(u) with u = t / T; at u >= 1 the end, status -2.
XRESULT mcSamplePoly5(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state);

// Evaluates the path's spline at u into out[0 .. dim-1]; with derivatives also the first
// (forward difference) and second (central difference) derivatives along u with step 0.001
// into out[dim ..] and out[2 dim ..]. -106 (nothing written) for u outside
// [-0.001 - 1e-6, 1.001 + 1e-6], for a knot vector the span search cannot resolve or a point
// that is not finite.
XRESULT mcSplineEval(double* out, const McSplinePath* path, double u, bool derivatives);

// Path (kind 6): installs the view's path (checked: shape, weights, knots, time law; -700),
// refused with -707 when it does not start at the start state (position within one tick at
// Velocity, velocity within one tick at Acceleration); a recompute of the running path moves
// its time origin; a stop request replaces the time law by a braking law of the same path.
// Writes the end point into par[4 ..].
XRESULT mcComputeSpline(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par,
                        uint32_t cmd2, const double* par2, int32_t* status, double* state);

// Samples the path at t through its time law (at the end: the end point, status -2).
XRESULT mcSampleSpline(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state);
