// The profile step of the torque-control blocks. No trajectory is planned ahead: every tick the
// step runs for the state one and two ticks ahead. It ramps the commanded torque from the torque
// measured at the start of the command towards the requested one, turns the difference between
// that torque and the measured one into a change of acceleration, bounds acceleration and
// velocity in the commanded direction and integrates position and velocity over the tick, exactly
// up to the instant the velocity reaches its bound.
//
// A pure step over the command and a start state (McTorqueStep) and its form on an axis
// (McTorqueSampleProfile), which reads the start row and writes row k.
#pragma once

#include "McAxis.h"
#include "planner/McPlanner.h"

// A torque command: direction d (1 positive, any other value negative), torque magnitude M > 0,
// ramp R > 0 (torque units per second), limits V, A, D and J (only J against the gate
// threshold), torque-to-acceleration ratio kma > 0.
struct McTorqueCmd {
    XLONG d = 1;
    double M = 0.0, R = 0.0, V = 0.0, A = 0.0, D = 0.0, J = 0.0, kma = 0.0;
};

// The state the step writes: position, velocity, acceleration and torque.
struct McTorqueState {
    double s = 0.0, v = 0.0, a = 0.0, m = 0.0;
};

// The commanded torque k ticks after tick t0 of the command (ramp time T t0 + k T), ramping from
// *xmi to the signed target with R; *xmi becomes the signed target once the ramp has run out at
// T t0, so a later change of the target is reached at once.
double McTorqueRampAt(const McTorqueCmd& c, double* xmi, XLONG t0, int k, double T);

// One step from the state x (its m is not read) with measured torque mAct, T > 0 and the jerk
// gate threshold 1e-6 aSys / T. Behind the gate (a jerk-limited command) velocity and
// acceleration hold and the position moves on with the velocity (s + v T), so that a moving axis
// keeps a consistent state.
McTorqueState McTorqueStep(const McTorqueCmd& c, double* xmi, McSva x, double mAct, double aSys,
                           XLONG t0, int k, double T);

// The step on the axis: starts from row k - 1 (s, v, a for k = 1; s_t1, v_t1, a_t1 for k = 2),
// reads ActualTorque, MaxAccelerationSystem and t0, writes row k. 1 for k other than 1 and 2,
// -114 for T not above 0 (nothing written in either case), else 0.
XSHORT McTorqueSampleProfile(const McTorqueCmd& c, double* xmi, OM_Axis* ax, int k, double T);
