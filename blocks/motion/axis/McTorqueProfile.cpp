/*
 * Turns a torque command into the axis's state one or two ticks ahead. McTorqueSampleProfile reads
 * the start row and passes it to McTorqueStep, which takes the ramped torque from McTorqueRampAt
 * and integrates over one period. The step for k = 2 starts from the row that k = 1 writes, so k =
 * 1 has to run first.
 */
#include "McTorqueProfile.h"

#include <algorithm>
#include <cmath>

using Ax = OM_Axis;

double McTorqueRampAt(const McTorqueCmd& c, double* xmi, XLONG t0, int k, double T)
{
    const double mt = c.d == 1 ? c.M : -c.M;
    const double t = T * static_cast<double>(t0);
    // Tested at t, not tau: looking ahead must not end the ramp early for the other k.
    if (t >= std::fabs(mt - *xmi) / c.R)
        *xmi = mt;
    const double tau = t + k * T;
    if (tau >= std::fabs(mt - *xmi) / c.R)
        return mt;
    return *xmi < mt ? *xmi + c.R * tau : *xmi - c.R * tau;
}

McTorqueState McTorqueStep(const McTorqueCmd& c, double* xmi, McSva x, double mAct, double aSys,
                           XLONG t0, int k, double T)
{
    McTorqueState r{x.s, x.v, x.a, McTorqueRampAt(c, xmi, t0, k, T)};
    double ahat = x.a + (r.m - mAct) / c.kma;
    double vmin, vmax, amin, amax;
    if (c.d == 1) {
        vmin = 0.0, vmax = c.V, amin = -c.D, amax = c.A;
        // The torque's acceleration becomes the bound itself, so a velocity below vmin recovers
        // with ahat, not with full A: ahat 4 and A 10 give amax 4.
        if (ahat < c.A)
            amax = ahat > amin ? ahat : amin;
    } else {
        vmin = -c.V, vmax = 0.0, amin = -c.A, amax = c.D;
        if (ahat > -c.A)
            amin = ahat < amax ? ahat : amax;
    }
    if (c.J >= 1e-6 * aSys / T) {
        r.s = x.s + x.v * T;
        return r;
    }
    ahat = std::max(std::min(ahat, amax), amin);
    if (x.v > vmax)
        ahat = amin;
    if (x.v < vmin)
        ahat = amax;
    const double vn = x.v + ahat * T;
    const bool bMoves = std::fabs(ahat) > 1e-6 * c.A;
    // Accelerates for tc, then holds vb for the rest of the tick. From v 9 with vb 10, ahat 200
    // and T 0.01, tc is 0.005 and the position gains 0.0475 + 0.05. bMoves keeps the divisor away
    // from zero.
    auto cross = [&](double vb) {
        const double tc = (vb - x.v) / ahat;
        r.s = x.s + (ahat / 2.0 * tc + x.v) * tc + vb * (T - tc);
        r.v = vb;
        r.a = 0.0;
    };
    if (amax >= 0.0 && bMoves && ((x.v <= vmax && vmax < vn) || (vn < vmax && vmax < x.v)))
        cross(vmax);
    else if (amin <= 0.0 && bMoves && ((vn < vmin && vmin <= x.v) || (x.v < vmin && vmin < vn)))
        cross(vmin);
    else {
        r.a = ahat;
        r.s = x.s + (ahat / 2.0 * T + x.v) * T;
        r.v = vn;
    }
    return r;
}

XSHORT McTorqueSampleProfile(const McTorqueCmd& c, double* xmi, OM_Axis* ax, int k, double T)
{
    if (k != 1 && k != 2)
        return 1;
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XSHORT from = static_cast<XSHORT>(Ax::ST_S + 4 * (k - 1));
    const McSva x{ax->St(from), ax->St(static_cast<XSHORT>(from + 1)),
                  ax->St(static_cast<XSHORT>(from + 2))};
    const McTorqueState r = McTorqueStep(c, xmi, x, ax->In(Ax::IN_ACT_TRQ), ax->In(Ax::IN_A_SYS),
                                         ax->StL(Ax::ST_T0), k, T);
    const XSHORT to = static_cast<XSHORT>(Ax::ST_S + 4 * k);
    ax->SetSt(to, r.s);
    ax->SetSt(static_cast<XSHORT>(to + 1), r.v);
    ax->SetSt(static_cast<XSHORT>(to + 2), r.a);
    ax->SetSt(static_cast<XSHORT>(to + 3), r.m);
    return XR_OK;
}
