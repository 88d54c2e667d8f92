// The ramp-in polynomial of the synchronising blocks (see McRampIn.h).
#include "McRampIn.h"

#include <cmath>

void McRampInFit(McRampIn* p, double dp, double dv, double da, bool bQuintic)
{
    double* r = p->r;
    const double rt = p->rt;
    r[0] = dp;
    r[1] = dv * rt;
    if (bQuintic) {
        r[2] = 0.5 * da * rt * rt;
        r[3] = -3.0 * r[2] - 6.0 * r[1] - 10.0 * r[0];
        r[4] = 3.0 * r[2] + 8.0 * r[1] + 15.0 * r[0];
        r[5] = -r[2] - 3.0 * r[1] - 6.0 * r[0];
    } else {
        r[2] = -3.0 * r[0] - 2.0 * r[1];
        r[3] = 2.0 * r[0] + r[1];
        r[4] = 0.0;
        r[5] = 0.0;
    }
}

McSva McRampInAt(const McRampIn& p, double tau)
{
    const double* r = p.r;
    McSva d;
    d.s = ((((r[5] * tau + r[4]) * tau + r[3]) * tau + r[2]) * tau + r[1]) * tau + r[0];
    d.v = ((((5.0 * r[5] * tau + 4.0 * r[4]) * tau + 3.0 * r[3]) * tau + 2.0 * r[2]) * tau + r[1]) / p.rt;
    d.a = (((20.0 * r[5] * tau + 12.0 * r[4]) * tau + 6.0 * r[3]) * tau + 2.0 * r[2]) / p.rt / p.rt;
    return d;
}

bool McRampInLengthen(McRampIn* p, double dp, double dv, double da, bool bQuintic, double vT, double aT,
                      double vLim, double aLim)
{
    const auto fits = [&](double rt) {
        McRampIn r;
        r.rt = rt;
        McRampInFit(&r, dp, dv, da, bQuintic);
        // From tau 0 on: the blend's acceleration peaks at its start, where the first tick lies.
        for (int i = 0; i <= 64; ++i) {
            const McSva d = McRampInAt(r, i / 64.0);
            if (!(std::fabs(vT + d.v) <= vLim) || !(std::fabs(aT + d.a) <= aLim))
                return false;
        }
        return true;
    };
    // Longer is not always gentler (an acceleration gap grows with rt^2 in position): up to 35
    // times the estimate is tried, else the estimate stands.
    const double est = p->rt;
    bool bFound = false;
    if (std::isfinite(est) && est > 0.0) {
        for (double r = est; r < 36.0 * est; r *= 1.25) {
            if (fits(r)) {
                p->rt = r;
                bFound = true;
                break;
            }
        }
    }
    McRampInFit(p, dp, dv, da, bQuintic);
    return bFound;
}
