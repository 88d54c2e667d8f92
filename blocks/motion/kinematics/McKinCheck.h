// What every machine's kinematic function shares (see McKinMachines.h): the blocks of n values
// a mode handles, and the finiteness check of the values a call would write.
#pragma once

#include <algorithm>
#include <cmath>

#include "platform/XResult.h"

namespace mckin {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// Blocks of n values a mode handles: 1 for 4 and 8, 2 for 5 and 9, 3 for 6 and 10, 0 for
// another mode.
inline int Blocks(int mode)
{
    switch (mode) {
    case 4:
    case 8: return 1;
    case 5:
    case 9: return 2;
    case 6:
    case 10: return 3;
    default: return 0;
    }
}

// Runs calc(w, nw) on a copy w of out's first 4 n values; calc writes w and sets nw to the
// number of leading values it has written. Those go to out only when every one is a finite
// number; otherwise nothing is written and the result is calc's own error, or -702 (-501 when
// the first bad value lies at or beyond solvedFrom, the first value a linear solve produced).
template <class F>
XRESULT Checked(int n, double* out, int solvedFrom, F&& calc)
{
    double w[4 * 6];
    std::copy(out, out + 4 * n, w);
    int nw = 0;
    const XRESULT r = calc(w, nw);
    for (int i = 0; i < nw; ++i) {
        if (!std::isfinite(w[i])) {
            if (XIsError(r))
                return r;
            return i >= solvedFrom ? XR_DIVISION_BY_ZERO : XR_MC_NOT_REACHABLE;
        }
    }
    std::copy(w, w + nw, out);
    return r;
}

}  // namespace mckin
