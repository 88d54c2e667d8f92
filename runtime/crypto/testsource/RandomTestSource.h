// Reproducible key material for tests and benchmarks.
//
// The runtime library takes every random byte from the operating system (getrandom) and
// offers no way to change that: a plug-in must not be able to make session keys
// predictable. A test program that links this object gets a getrandom of its own that
// answers from a seeded multiply-with-carry generator while a seed is set, and from the
// operating system otherwise. Never link it into a deliverable.
#pragma once

#include "platform/XTypes.h"

// From now on the bytes come from the multiply-with-carry generator started at z = low 32
// bits and w = high 32 bits of llSeed.
void SetRandomTestSeed(XLARGE llSeed);

// Switches back to the operating system's generator (the default).
void SetRandomSystemSource();
