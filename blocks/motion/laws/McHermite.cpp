// The set-point plan of OM_AxisSpline (see McHermite.h).
#include "McHermite.h"

// Builds polynomial coefficients over one axis period and evaluates them: McSplineReplan joins two
// states and McSplineExtrapolate runs on from one, and McSplineAt reads either plan back, velocity
// having its own cubic instead of the position cubic's derivative.
bool McSplineReplan(double r, const McSplineState& s0, const McSplineState& s1, double T,
                    McSplinePlan* pPlan)
{
    bool bWhole = false;
    // Negated so that a NaN r also falls back to the whole period.
    if (!(r <= 1.0 - kMcSplineMinSpan)) {
        r = 0.0;
        bWhole = true;
    }
    const double d = r - 1.0;
    double* c = pPlan->c;
    // With r = 0, d is -1 and this becomes T (v0 + v1) - 2 (p1 - p0), the cubic Hermite term.
    c[3] = (2.0 * (s1.p - s0.p) + d * T * (s0.v + s1.v)) / d / d / d;
    c[2] = ((s0.v - s1.v) * T - 3.0 * c[3] * (r * r - 1.0)) / 2.0 / d;
    c[1] = s1.v * T - 2.0 * c[2] - 3.0 * c[3];
    c[0] = s1.p - c[1] - c[2] - c[3];
    c[7] = (d * T * (s0.a + s1.a) + 2.0 * (s1.v - s0.v)) / d / d / d;
    c[6] = ((s0.a - s1.a) * T - 3.0 * c[7] * (r * r - 1.0)) / 2.0 / d;
    c[5] = s1.a * T - 2.0 * c[6] - 3.0 * c[7];
    c[4] = s1.v - c[5] - c[6] - c[7];
    c[9] = (s0.m - s1.m) / d;
    c[8] = s1.m - c[9];
    return !bWhole;
}

McSplineState McSplineAt(const McSplinePlan& plan, double u, double T)
{
    const double* c = plan.c;
    McSplineState s;
    s.p = ((c[3] * u + c[2]) * u + c[1]) * u + c[0];
    s.v = ((c[7] * u + c[6]) * u + c[5]) * u + c[4];
    s.a = ((3.0 * c[7] * u + 2.0 * c[6]) * u + c[5]) / T;
    s.m = c[9] * u + c[8];
    return s;
}

void McSplineExtrapolate(const McSplineState& s, double T, McSplinePlan* pPlan)
{
    double* c = pPlan->c;
    c[0] = s.p;
    c[1] = s.v * T;
    c[2] = c[3] = 0.0;
    c[4] = s.v;
    c[5] = c[6] = c[7] = 0.0;
    c[8] = s.m;
    c[9] = 0.0;
}
