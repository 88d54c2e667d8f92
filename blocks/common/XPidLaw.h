// The incremental PID law shared by the PID controller units of the block libraries (PIDU of
// the basic library; PIDUI, PIDGS and PIDMA of the extra library).
//
// P, I and D in any combination chosen by the control-law code (1 D, 2 I, 3 ID, 4 P, 5 PD,
// 6 PI, 7 PID), setpoint weights b (P) and c (D), a first-order filtered derivative with a
// filter state per path, reverse action, feedforward dv, manual mode with bumpless return,
// an integrator hold, a dead zone on the integrated error, tracking of tv (anti-windup and
// bumpless transfer) and a velocity form that hands the integral action out as an increment.
// The blocks keep the law's values in their own state pins: they load the coefficients and
// the memory, run one step and store them back. Pure functions; no allocation.
#pragma once

#include <cmath>

#include "common/XLibPins.h"
#include "platform/XTypes.h"

// Output type whose integral action leaves the block as an increment (for SCUV).
constexpr XLONG XPID_VELOCITY_OUTPUT = 4;

// Coefficients of the law, derived from the parameters and the period.
struct XPidCoef {
    double fp, fi, fd;  // 1 or 0: the P, I and D parts present
    double asgn;        // +1, or -1 for reverse action
    double ap;          // proportional coefficient
    double ai;          // integral coefficient of the error
    double bi;          // tracking coefficient in automatic mode
    double bim;         // tracking coefficient in manual mode
    double ci;          // trapezoidal integration step fi T / 2
    double ad, bd, cd;  // derivative filter pole, its complement, derivative gain
};

// What the law keeps from one step to the next.
struct XPidMem {
    double ap0, b0;  // proportional coefficient and weight of the previous step
    double zw0, zy0; // derivative filter states of the setpoint and process-variable paths
    double v0;       // integrand of the previous step
    double ui0;      // integral part
    double u;        // unlimited controller output
    double w0;       // integral integrand of the velocity form
};

// Inputs of one step.
struct XPidIn {
    double sp, pv, tv, dv;
    double b, c;  // setpoint weights of P and D
    double dz;    // dead zone of the integrated error
    bool bMan;          // manual mode: the integral part makes u equal tv
    bool bIH;           // integrator hold
    bool bVelocity;     // velocity form (output type 4)
    bool bSlowTrack;    // track with the manual-mode coefficient bim although automatic
    bool bNoIncrement;  // the velocity form's increment is 0 in this step
};

// P, I and D presence of a control-law code; 0/0/0 for a code outside 1..7.
inline void XPidParts(XLONG irtype, double& fp, double& fi, double& fd)
{
    fp = fi = fd = 0.0;
    if (irtype >= 1 && irtype <= 7) {
        fp = (irtype & 4) ? 1.0 : 0.0;
        fi = (irtype & 2) ? 1.0 : 0.0;
        fd = (irtype & 1) ? 1.0 : 0.0;
    }
}

// Coefficients for period T > 0 from the control law, reverse action, gain k, integral,
// derivative and tracking time constants ti, td, tt and the derivative filter parameter nd.
// dBdOff is bd when the derivative part is off (td or nd not positive): 1 lets the filter
// states follow their inputs so that a derivative part switched on later starts without a
// kick; 0 holds them.
inline XPidCoef XPidCoefs(XLONG irtype, bool bRact, double k, double ti, double td, double nd,
                          double tt, double T, double dBdOff)
{
    XPidCoef c{};
    XPidParts(irtype, c.fp, c.fi, c.fd);
    c.asgn = bRact ? -1.0 : 1.0;
    c.ap = c.fp * c.asgn * k;
    c.ai = ti > 0.0 ? c.fi * c.asgn * k / ti : 0.0;
    c.bi = tt >= T ? c.fi / tt : 2.0 * c.fi / (ti > 0.0 ? ti : 5.0 * T);
    c.bim = c.fi / (2.6 * T);
    c.ci = c.fi * T / 2.0;
    if (td > 0.0 && nd > 0.0) {
        c.ad = std::exp(-nd * T / td);
        c.bd = 1.0 - c.ad;
        c.cd = c.fd * c.asgn * k * nd;
    } else {
        c.ad = 0.0;
        c.bd = dBdOff;
        c.cd = 0.0;
    }
    return c;
}

// Result of one step besides the memory.
struct XPidStepOut {
    double de;  // sp - pv
    double dI;  // increment of the velocity form (0 otherwise)
};

// One step of the law: updates m (m.u is the unlimited output of this step). The caller has
// set the filter states on the first step after a reset.
inline XPidStepOut XPidStep(const XPidCoef& c, XPidMem& m, const XPidIn& in)
{
    // Proportional part with this step's and with the previous step's coefficient and weight.
    const double up = c.ap * (in.b * in.sp - in.pv);
    const double up0 = m.ap0 * (m.b0 * in.sp - in.pv);
    m.b0 = in.b;
    m.ap0 = c.ap;

    // Filtered derivative of c sp - pv, each path with its own filter state.
    const double dw = in.sp - m.zw0;
    const double dy = in.pv - m.zy0;
    m.zw0 = c.ad * m.zw0 + c.bd * in.sp;
    m.zy0 = c.ad * m.zy0 + c.bd * in.pv;
    const double ud = c.cd * (in.c * dw - dy);

    XPidStepOut r{in.sp - in.pv, 0.0};
    double eI = (std::fabs(r.de) >= in.dz && !in.bIH) ? r.de : 0.0;
    if (in.bVelocity) {
        const double a = c.ai * eI;
        r.dI = (in.bMan || in.bNoIncrement) ? 0.0 : c.ci * (a + m.w0);
        m.w0 = a;
        eI = 0.0;
    }

    // Integral part: trapezoidal integration of the error and the tracking term; the change
    // of the proportional part moves it the other way (bumpless parameter change).
    const double g = (in.bMan || in.bSlowTrack) ? c.bim : c.bi;
    const double v = c.ai * eI + g * (in.tv - m.u);
    double ui = c.fi > 0.0 ? m.ui0 + c.ci * (v + m.v0) + up0 - up : 0.0;
    if (in.bMan)
        ui = in.tv - up - ud - in.dv;
    m.v0 = v;
    m.ui0 = ui;
    m.u = up + ui + ud + in.dv;
    return r;
}

// Output stage of the units: y (the manual value or u) limited to lolim..hilim, SAT when a
// limit acted; the velocity form passes y unlimited and sets SAT while the error lies inside
// the dead zone in automatic mode.
struct XPidOutput {
    double mv, dmv;
    bool bSat;
};
inline XPidOutput XPidLimit(double y, double mv0, double lolim, double hilim, bool bVelocity,
                            double dI, bool bInDeadZone)
{
    if (bVelocity)
        return {y, dI, bInDeadZone};
    bool bSat = false;
    if (y < lolim) {
        y = lolim;
        bSat = true;
    }
    if (y > hilim) {
        y = hilim;
        bSat = true;
    }
    return {y, y - mv0, bSat};
}

// XPidStep for blocks whose output must never carry a NaN: a step whose unlimited output is
// not a finite number (a NaN or infinite input or parameter) leaves the memory as it was and
// returns false, so the controller resumes from its last sound state once the inputs are
// numbers again.
inline bool XPidStepFinite(const XPidCoef& c, XPidMem& m, const XPidIn& in, XPidStepOut& out)
{
    XPidMem n = m;
    out = XPidStep(c, n, in);
    if (!std::isfinite(n.u))
        return false;
    m = n;
    return true;
}

// ---- The law's values in a block's states ------------------------------------------------
// For a block class B whose states carry the law's names (STAT_FP .. STAT_CD for the
// coefficients, STAT_AP0 .. STAT_W0 for the memory), wherever its table puts them.

template <class B>
inline XPidCoef XPidLoadCoef(const B* b)
{
    return {XStatDouble(b, B::STAT_FP), XStatDouble(b, B::STAT_FI), XStatDouble(b, B::STAT_FD),
            XStatDouble(b, B::STAT_ASGN), XStatDouble(b, B::STAT_AP), XStatDouble(b, B::STAT_AI),
            XStatDouble(b, B::STAT_BI), XStatDouble(b, B::STAT_BIM), XStatDouble(b, B::STAT_CI),
            XStatDouble(b, B::STAT_AD), XStatDouble(b, B::STAT_BD), XStatDouble(b, B::STAT_CD)};
}
template <class B>
inline void XPidStoreCoef(const B* b, const XPidCoef& c)
{
    XSetStatDouble(b, B::STAT_FP, c.fp);
    XSetStatDouble(b, B::STAT_FI, c.fi);
    XSetStatDouble(b, B::STAT_FD, c.fd);
    XSetStatDouble(b, B::STAT_ASGN, c.asgn);
    XSetStatDouble(b, B::STAT_AP, c.ap);
    XSetStatDouble(b, B::STAT_AI, c.ai);
    XSetStatDouble(b, B::STAT_BI, c.bi);
    XSetStatDouble(b, B::STAT_BIM, c.bim);
    XSetStatDouble(b, B::STAT_CI, c.ci);
    XSetStatDouble(b, B::STAT_AD, c.ad);
    XSetStatDouble(b, B::STAT_BD, c.bd);
    XSetStatDouble(b, B::STAT_CD, c.cd);
}
template <class B>
inline XPidMem XPidLoadMem(const B* b)
{
    return {XStatDouble(b, B::STAT_AP0), XStatDouble(b, B::STAT_B0), XStatDouble(b, B::STAT_ZW0),
            XStatDouble(b, B::STAT_ZY0), XStatDouble(b, B::STAT_V0), XStatDouble(b, B::STAT_UI0),
            XStatDouble(b, B::STAT_U),   XStatDouble(b, B::STAT_W0)};
}
template <class B>
inline void XPidStoreMem(const B* b, const XPidMem& m)
{
    XSetStatDouble(b, B::STAT_AP0, m.ap0);
    XSetStatDouble(b, B::STAT_B0, m.b0);
    XSetStatDouble(b, B::STAT_ZW0, m.zw0);
    XSetStatDouble(b, B::STAT_ZY0, m.zy0);
    XSetStatDouble(b, B::STAT_V0, m.v0);
    XSetStatDouble(b, B::STAT_UI0, m.ui0);
    XSetStatDouble(b, B::STAT_U, m.u);
    XSetStatDouble(b, B::STAT_W0, m.w0);
}
