// The ramp-in polynomial of the synchronising blocks (see McRampIn.h).
#include "McRampIn.h"

// Takes the duration from p->rt, which must be set beforehand.
void McRampInFit(McRampIn* p, double dp, double dv, double da, bool bQuintic)
{
    double* r = p->r;
    const double rt = p->rt;
    r[0] = dp;
    r[1] = dv * rt;
    if (bQuintic) {
        r[2] = 0.5 * da * rt * rt;
        // These three bring d, d' and d'' to 0 at tau 1: dp 1 with dv and da 0 gives 1 - 10 + 15 -
        // 6 = 0.
        r[3] = -3.0 * r[2] - 6.0 * r[1] - 10.0 * r[0];
        r[4] = 3.0 * r[2] + 8.0 * r[1] + 15.0 * r[0];
        r[5] = -r[2] - 3.0 * r[1] - 6.0 * r[0];
    } else {
        r[2] = -3.0 * r[0] - 2.0 * r[1];
        r[3] = 2.0 * r[0] + r[1];
        // Zeroed because McRampInAt evaluates all six coefficients for a cubic too.
        r[4] = 0.0;
        r[5] = 0.0;
    }
}

McSva McRampInAt(const McRampIn& p, double tau)
{
    const double* r = p.r;
    McSva d;
    d.s = ((((r[5] * tau + r[4]) * tau + r[3]) * tau + r[2]) * tau + r[1]) * tau + r[0];
    // Dividing by rt turns a tau derivative into a time derivative, so rt must not be 0.
    d.v = ((((5.0 * r[5] * tau + 4.0 * r[4]) * tau + 3.0 * r[3]) * tau + 2.0 * r[2]) * tau + r[1]) / p.rt;
    d.a = (((20.0 * r[5] * tau + 12.0 * r[4]) * tau + 6.0 * r[3]) * tau + 2.0 * r[2]) / p.rt / p.rt;
    return d;
}
