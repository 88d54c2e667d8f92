// The positional PID law of PIDE and PIDAT: a two-degree-of-freedom PID controller with
// setpoint weights b (P) and c (D), a filtered derivative, a trapezoidal integrator with
// tracking of tv (anti-windup, bumpless transfer), reverse action and, for PIDE only, a
// static-error mode in which a first-order lag replaces the integrator so that the closed
// loop keeps a defined static error. The blocks keep the values in their own state pins:
// they load the coefficients and the memory, run one step and store them back.
#pragma once

#include <cmath>

#include "common/XLibPins.h"
#include "common/XPidLaw.h"

// Coefficients, computed when a parameter changes.
struct XPidECoef {
    double fp, fi, fd;  // 1 or 0: the P, I and D parts present
    double asgn;        // +1, or -1 for reverse action
    double ap;          // proportional coefficient
    double ai, bi, ci;  // integral coefficients (meaning depends on bStatic)
    double ad, bd, cd;  // derivative filter pole, its complement, derivative gain
    bool bStatic;       // the static-error mode is active
};

// What the law keeps from one step to the next.
struct XPidEMem {
    double ap0;  // ap of the previous step
    double ep0;  // b0 sp - pv of the current step
    double v0;   // integrand of the previous step
    double ui0;  // integral part
    double z0;   // filtered derivative error
    double u;    // unlimited controller output
    double b0;   // proportional setpoint weight of the previous step
};

// Coefficients for period T > 0. bp is the static error coefficient in percent (0 or less:
// a standard PID); dTrackLow is the factor of fi / tau in the tracking coefficient when tt
// is shorter than the period (1 for PIDE, 2 for PIDAT), tau being ti or, when ti is not
// positive, 5 T.
inline XPidECoef XPidECoefs(XLONG irtype, bool bRact, double k, double ti, double td,
                            double nd, double tt, double bp, double T, double dTrackLow)
{
    XPidECoef c{};
    XPidParts(irtype, c.fp, c.fi, c.fd);
    c.asgn = bRact ? -1.0 : 1.0;
    c.ap = c.fp * c.asgn * k;
    const double kb = bp / 100.0;
    const double v = 1.0 - k * kb > 0.0 ? (k * kb) / (1.0 - k * kb) : -1.0;
    c.bStatic = kb > 0.0 && v > 0.0;
    const double tau = ti > 0.0 ? ti : 5.0 * T;
    const double track = tt >= T ? c.fi / tt : dTrackLow * c.fi / tau;
    if (!c.bStatic) {
        c.ai = ti > 0.0 ? c.fi * c.asgn * k / ti : 0.0;
        c.bi = track;
        c.ci = c.fi * T / 2.0;
    } else {
        c.ai = ti > 0.0 ? std::exp((-v * T) / ti) : 0.0;
        c.bi = ti > 0.0 ? (c.fi * c.asgn * k * (1.0 - c.ai)) / v : 0.0;
        c.ci = track;
    }
    if (td > 0.0 && nd > 0.0) {
        c.ad = std::exp((-nd * T) / td);
        c.bd = 1.0 - c.ad;
        c.cd = c.fd * c.asgn * k * nd;
    }
    return c;
}

// Inputs of one step.
struct XPidEIn {
    double sp, pv, tv, dv;
    double b, c;  // setpoint weights of P and D
};

// One step: updates m; m.u is the unlimited output of this step. The term ap0 ep0 - P keeps
// P + I continuous when k, the action, the control law or b change between two steps.
inline void XPidEStep(const XPidECoef& c, XPidEMem& m, const XPidEIn& in)
{
    const double ep = in.b * in.sp - in.pv;
    m.ep0 = m.b0 * in.sp - in.pv;
    const double P = c.ap * ep;
    const double e = in.sp - in.pv;
    double w = 0.0, Ip;
    if (!c.bStatic) {
        w = c.ai * e + c.bi * (in.tv - m.u);
        Ip = m.ui0 + c.ci * (w + m.v0);
    } else {
        Ip = c.ai * m.ui0 + c.bi * (e + c.ci * (in.tv - m.u));
    }
    const double I = c.fi > 0.0 ? (Ip + m.ap0 * m.ep0) - P : 0.0;
    m.ap0 = c.ap;
    m.b0 = in.b;
    m.v0 = w;
    m.ui0 = I;
    const double ed = in.c * in.sp - in.pv;
    const double z = c.ad * m.z0 + c.bd * ed;
    const double D = c.cd * (ed - z);
    m.z0 = z;
    m.u = ((P + I) + D) + in.dv;
}

// XPidEStep that leaves the memory as it was and returns false when the output is not a
// finite number (a NaN or infinite input or parameter), so that no NaN enters the states.
inline bool XPidEStepFinite(const XPidECoef& c, XPidEMem& m, const XPidEIn& in)
{
    XPidEMem n = m;
    XPidEStep(c, n, in);
    if (!std::isfinite(n.u))
        return false;
    m = n;
    return true;
}

// Output stage of PIDE and PIDAT: m limited by "at or below lolim, then at or above hilim"
// (so lolim above hilim gives hilim), SAT when a limit acted. A value that is not a finite
// number is not passed on: the output keeps its previous value (false).
inline bool XPidELimit(double m, double lolim, double hilim, double& mv, bool& bSat)
{
    if (!std::isfinite(m))
        return false;
    bSat = false;
    if (m <= lolim) {
        m = lolim;
        bSat = true;
    }
    if (m >= hilim) {
        m = hilim;
        bSat = true;
    }
    mv = m;
    return true;
}

// ---- The law's values in a block's states ------------------------------------------------
// For a block class B whose states carry the law's names; the I-part selector is B::STAT_FI
// and the static-error flag B::STAT_EMODE when B has one.

template <class B>
inline XPidECoef XPidELoadCoef(const B* b)
{
    XPidECoef c{XStatDouble(b, B::STAT_FP), XStatDouble(b, B::STAT_FI),
                XStatDouble(b, B::STAT_FD), XStatDouble(b, B::STAT_ASGN),
                XStatDouble(b, B::STAT_AP), XStatDouble(b, B::STAT_AI),
                XStatDouble(b, B::STAT_BI), XStatDouble(b, B::STAT_CI),
                XStatDouble(b, B::STAT_AD), XStatDouble(b, B::STAT_BD),
                XStatDouble(b, B::STAT_CD), false};
    if constexpr (requires { B::STAT_EMODE; })
        c.bStatic = XStatBool(b, B::STAT_EMODE);
    return c;
}
template <class B>
inline void XPidEStoreCoef(const B* b, const XPidECoef& c)
{
    XSetStatDouble(b, B::STAT_FP, c.fp);
    XSetStatDouble(b, B::STAT_FI, c.fi);
    XSetStatDouble(b, B::STAT_FD, c.fd);
    XSetStatDouble(b, B::STAT_ASGN, c.asgn);
    XSetStatDouble(b, B::STAT_AP, c.ap);
    XSetStatDouble(b, B::STAT_AI, c.ai);
    XSetStatDouble(b, B::STAT_BI, c.bi);
    XSetStatDouble(b, B::STAT_CI, c.ci);
    XSetStatDouble(b, B::STAT_AD, c.ad);
    XSetStatDouble(b, B::STAT_BD, c.bd);
    XSetStatDouble(b, B::STAT_CD, c.cd);
    if constexpr (requires { B::STAT_EMODE; })
        XSetStatBool(b, B::STAT_EMODE, c.bStatic);
}
template <class B>
inline XPidEMem XPidELoadMem(const B* b)
{
    return {XStatDouble(b, B::STAT_AP0), XStatDouble(b, B::STAT_EP0), XStatDouble(b, B::STAT_V0),
            XStatDouble(b, B::STAT_UI0), XStatDouble(b, B::STAT_Z0),  XStatDouble(b, B::STAT_U),
            XStatDouble(b, B::STAT_B0)};
}
template <class B>
inline void XPidEStoreMem(const B* b, const XPidEMem& m)
{
    XSetStatDouble(b, B::STAT_AP0, m.ap0);
    XSetStatDouble(b, B::STAT_EP0, m.ep0);
    XSetStatDouble(b, B::STAT_V0, m.v0);
    XSetStatDouble(b, B::STAT_UI0, m.ui0);
    XSetStatDouble(b, B::STAT_Z0, m.z0);
    XSetStatDouble(b, B::STAT_U, m.u);
    XSetStatDouble(b, B::STAT_B0, m.b0);
}
