// The process-wide pseudo-random generator of the runtime and its plug-ins.
//
// One linear congruential sequence (x = x * 214013 + 2531011, result bits 16..30) for
// the whole process: values 0..32767, the same sequence for the same seed on every
// platform. Thread-safe; every call advances the one shared state.
#pragma once

#include "platform/XTypes.h"

// Largest value XRand returns.
constexpr XLONG XRAND_MAX = 32767;

extern "C" {
// Next pseudo-random value, 0..32767. The initial seed is 1.
ORV_API XLONG XRand(void);
// Restarts the sequence from a seed.
ORV_API void XSRand(XDWORD dwSeed);
}
