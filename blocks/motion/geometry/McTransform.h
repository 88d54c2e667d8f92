// Transforms of complete motion states between machine coordinates (MCS) and product
// coordinates (PCS) through the group frame, the pose of the product system in machine
// coordinates, which may move with a constant velocity and acceleration.
//
// A motion state is four blocks of nMcs doubles: s, v, a and m. Coordinate k < posCount is
// Cartesian component k (x, y, z; missing ones count as 0); coordinates posCount .. nMcs-1
// are the orientation angles a1, a2, a3 of the frame mathematics (missing ones count as 0).
// Positions, velocities and accelerations are transformed consistently, with the
// centripetal, Coriolis and angular-acceleration terms of a moving frame; the m block passes
// unchanged. Orientation angles come out normalised (a1, a3 in (-pi, pi], a2 in
// [-pi/2, pi/2]).
//
// The frame is 18 doubles: [0..2] origin, [3..5] angles of the product axes, [6..11] their
// velocities, [12..17] their accelerations. It is advanced by dt seconds (each pose field
// f + dt (f' + f'' dt / 2), each velocity field f' + f'' dt) for the call only. out may be the
// same array as in; only its 4 nMcs values are written.
//
// Result 0, or -700 (nothing written) when the counts have no meaning for the transforms:
// posCount outside 0..3, more than three angles, or posCount above nMcs.
#pragma once

#include "platform/XResult.h"

// Number of doubles of a group frame.
constexpr int kMcFrameSize = 18;

// Machine to product coordinates (the output before the input).
XRESULT mcMcsToPcs(int nMcs, int posCount, double dt, const double* frame, double* out,
                   const double* in);

// Product to machine coordinates (the input before the output).
XRESULT mcPcsToMcs(int nMcs, int posCount, double dt, const double* frame, const double* in,
                   double* out);
