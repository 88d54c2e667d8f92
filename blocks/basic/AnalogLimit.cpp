// Limiters, comparator, sample-and-hold, nonlinear scaling and demodulator: class constants
// and cycle.
#include "AnalogLimit.h"

#include <cmath>

#include "AnalogUtil.h"
#include "BasicLib.h"

using namespace analog;

// ---- RLIM ---------------------------------------------------------------------------------------

const _XII RLIM::s_aRLIMInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"tp", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)),
    XInPin(u"tn", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)),
};
const _XOI RLIM::s_aRLIMOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI RLIM::s_aRLIMStatInit[] = {
    XOutPin(u"ylast", XAVDefDouble(0.0)),
    XOutPin(u"deltap", XAVDefDouble(0.0)),
    XOutPin(u"deltan", XAVDefDouble(0.0)),
    XOutPin(u"is", XAVDefLong(0)),
};
XBLOCK_DEFINE(RLIM, u"RLIM", XLibClsid(0x43B), 37404, kLibAnalog, 0, In, Out, Stat);

XSHORT RLIM::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double tp = XInDouble(this, IN_TP);
    const double tn = XInDouble(this, IN_TN);
    XSetStatDouble(this, STAT_DELTAP, tp > 0 ? T / tp : T);
    XSetStatDouble(this, STAT_DELTAN, tn > 0 ? T / tn : T);
    return XR_OK;
}

XSHORT RLIM::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatDouble(this, STAT_YLAST, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetStatLong(this, STAT_IS, 0);
    return XR_OK;
}

XSHORT RLIM::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XInDouble(this, IN_U);
    if (XStatLong(this, STAT_IS) < 1) {
        XSetStatLong(this, STAT_IS, XStatLong(this, STAT_IS) + 1);
        XSetStatDouble(this, STAT_YLAST, u);
    }
    const double ylast = XStatDouble(this, STAT_YLAST);
    const double dp = XStatDouble(this, STAT_DELTAP);
    const double dn = XStatDouble(this, STAT_DELTAN);
    const double d = u - ylast;
    double y;
    if (d >= 0)
        y = d <= dp ? u : ylast + dp;
    else
        y = -d <= dn ? u : ylast - dn;
    XSetOutDouble(this, OUT_Y, y);
    XSetStatDouble(this, STAT_YLAST, y);
    return XR_OK;
}

// ---- SAT ----------------------------------------------------------------------------------------

const _XII SAT::s_aSATInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"hi", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"lo", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"tp", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"tn", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"hilim0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"lolim0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
    XInPin(u"HLD", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)),
};
const _XOI SAT::s_aSATOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"HL", XAVDefBool(0)),
    XOutPin(u"LL", XAVDefBool(0)),
};
const _XSI SAT::s_aSATStatInit[] = {
    XOutPin(u"hilim", XAVDefDouble(0.0)),  XOutPin(u"lolim", XAVDefDouble(0.0)),
    XOutPin(u"deltap", XAVDefDouble(0.0)), XOutPin(u"deltan", XAVDefDouble(0.0)),
    XOutPin(u"QP", XAVDefBool(0)),         XOutPin(u"QN", XAVDefBool(0)),
};
XBLOCK_DEFINE(SAT, u"SAT", XLibClsid(0x46D), 37418, kLibReg, 0, In, Out, Stat);

XSHORT SAT::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double tp = XInDouble(this, IN_TP);
    const double tn = XInDouble(this, IN_TN);
    XSetStatBool(this, STAT_QP, !(tp > 0));
    if (tp > 0)
        XSetStatDouble(this, STAT_DELTAP, T / tp);
    XSetStatBool(this, STAT_QN, !(tn > 0));
    if (tn > 0)
        XSetStatDouble(this, STAT_DELTAN, T / tn);
    return XR_OK;
}

XSHORT SAT::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatDouble(this, STAT_LOLIM, XInDouble(this, IN_LOLIM0));
    XSetStatDouble(this, STAT_HILIM, XInDouble(this, IN_HILIM0));
    return XR_OK;
}

XSHORT SAT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const bool bHold = XInBool(this, IN_HLD);
    const double H = XInDouble(this, bHold ? IN_HILIM0 : IN_HI);
    const double L = XInDouble(this, bHold ? IN_LOLIM0 : IN_LO);
    const bool qp = XStatBool(this, STAT_QP), qn = XStatBool(this, STAT_QN);
    const double dp = XStatDouble(this, STAT_DELTAP), dn = XStatDouble(this, STAT_DELTAN);
    // A limit moves towards its target at most by the rate of its direction per step.
    auto follow = [&](double lim, double target) {
        const double w = target - lim;
        if (w >= 0)
            return (qp || w <= dp) ? target : lim + dp;
        return (qn || -w <= dn) ? target : lim - dn;
    };
    const double lolim = follow(XStatDouble(this, STAT_LOLIM), L);
    const double hilim = follow(XStatDouble(this, STAT_HILIM), H);
    XSetStatDouble(this, STAT_LOLIM, lolim);
    XSetStatDouble(this, STAT_HILIM, hilim);
    const double u = XInDouble(this, IN_U);
    bool bHigh = false, bLow = false;
    double y = u;
    if (u < lolim) {
        y = lolim;
        bLow = true;
    } else if (u > hilim) {
        y = hilim;
        bHigh = true;
    }
    XSetOutDouble(this, OUT_Y, y);
    XSetOutBool(this, OUT_HL, bHigh);
    XSetOutBool(this, OUT_LL, bLow);
    return XR_OK;
}

// ---- SPIKE --------------------------------------------------------------------------------------

const _XII SPIKE::s_aSPIKEInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"mingap", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.01)),
    XInPinR(u"q", XIF_PARAM, XTM_NUMERIC, 1.0, XPIN_MAX, XAVDefDouble(2.0)),
};
const _XOI SPIKE::s_aSPIKEOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI SPIKE::s_aSPIKEStatInit[] = {
    XOutPin(u"x", XAVDefDouble(0.0)),
    XOutPin(u"gap", XAVDefDouble(0.0)),
    XOutPin(u"is", XAVDefLong(0)),
};
XBLOCK_DEFINE(SPIKE, u"SPIKE", XLibClsid(0x43C), 37441, kLibAnalog, 0, In, Out, Stat);

XSHORT SPIKE::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatLong(this, STAT_IS, 0);
    XSetStatDouble(this, STAT_X, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetStatDouble(this, STAT_GAP, XInDouble(this, IN_MINGAP));
    return XR_OK;
}

XSHORT SPIKE::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XInDouble(this, IN_U);
    double x = XStatDouble(this, STAT_X);
    if (XStatLong(this, STAT_IS) == 0) {
        x = u;
        XSetStatLong(this, STAT_IS, 1);
    } else {
        const double mingap = XInDouble(this, IN_MINGAP);
        const double q = XInDouble(this, IN_Q);
        double gap = XStatDouble(this, STAT_GAP);
        const double v = x - u;
        if (std::fabs(v) < gap) {
            x = u;
            gap = gap / q;
            if (gap < mingap)
                gap = mingap;
        } else {
            x = v < 0 ? x + gap : x - gap;
            gap = gap * q;
        }
        XSetStatDouble(this, STAT_GAP, gap);
    }
    XSetStatDouble(this, STAT_X, x);
    XSetOutDouble(this, OUT_Y, x);
    return XR_OK;
}

// ---- CMP ----------------------------------------------------------------------------------------

const _XII CMP::s_aCMPInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"hys", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5)),
};
const _XOI CMP::s_aCMPOutInit[] = {
    XOutPin(u"Y", XAVDefBool(0)),
};
const _XSI CMP::s_aCMPStatInit[] = {
    XOutPin(u"Y0", XAVDefBool(0)),
    XOutPin(u"CYCLE0", XAVDefBool(0)),
};
XBLOCK_DEFINE(CMP, u"CMP", XLibClsid(0x43F), 37211, kLibAnalog, 0, In, Out, Stat);

XSHORT CMP::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatBool(this, STAT_Y0, false);
    XSetOutBool(this, OUT_Y, false);
    return XR_OK;
}

XSHORT CMP::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double d = XInDouble(this, IN_U1) - XInDouble(this, IN_U2);
    const double hys = XInDouble(this, IN_HYS);
    bool y = XStatBool(this, STAT_Y0);
    if (d <= -hys)
        y = false;
    else if (d >= hys)
        y = true;
    XSetOutBool(this, OUT_Y, y);
    XSetStatBool(this, STAT_Y0, y);
    return XR_OK;
}

// ---- SHLD ---------------------------------------------------------------------------------------

const _XII SHLD::s_aSHLDInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"SETH", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPinR(u"mode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(3)),
};
const _XOI SHLD::s_aSHLDOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI SHLD::s_aSHLDStatInit[] = {
    XOutPin(u"SET0", XAVDefBool(0)),
};
XBLOCK_DEFINE(SHLD, u"SHLD", XLibClsid(0x442), 37434, kLibAnalog, 0, In, Out, Stat);

XSHORT SHLD::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatBool(this, STAT_SET0, false);
    return XR_OK;
}

XSHORT SHLD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const XLONG mode = XInLong(this, IN_MODE);
    const bool bSet = XInBool(this, IN_SETH);
    const double u = XInDouble(this, IN_U);
    if ((mode & 1) && bSet && !XStatBool(this, STAT_SET0))
        XSetOutDouble(this, OUT_Y, u);  // sample on the rising edge
    XSetStatBool(this, STAT_SET0, bSet);
    if ((mode & 2) && !bSet)
        XSetOutDouble(this, OUT_Y, u);  // track while not holding
    if (XInBool(this, IN_R1))
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_Y0));
    return XR_OK;
}

// ---- NSCL ---------------------------------------------------------------------------------------

const _XII NSCL::s_aNSCLInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"gain", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"ze", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const _XOI NSCL::s_aNSCLOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(NSCL, u"NSCL", XLibClsid(0x487), 37367, kLibAnalog, 0, In, Out);

XSHORT NSCL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XInDouble(this, IN_U);
    const double ze = XInDouble(this, IN_ZE);
    // A zero denominator gives the floating-point quotient (infinite or not a number).
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_GAIN) * u / (ze + (1 - ze) * u));
    return XR_OK;
}

// ---- DEMOD --------------------------------------------------------------------------------------

const _XII DEMOD::s_aDEMODInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-3.141592653589793)),
    XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(3.141592653589793)),
    XInPin(u"tol", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5)),
    XInPin(u"hys", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"RESR", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const _XOI DEMOD::s_aDEMODOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"irev", XAVDefLong(0)),
    XOutPin(u"RE", XAVDefBool(0)),
};
const _XSI DEMOD::s_aDEMODStatInit[] = {
    XOutPin(u"prev", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(DEMOD, u"DEMOD", XLibClsid(0x450), -1, kLibAnalog, 0, In, Out, Stat);

XSHORT DEMOD::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatDouble(this, STAT_PREV, (XInDouble(this, IN_HILIM) + XInDouble(this, IN_LOLIM)) / 2);
    return XR_OK;
}

XSHORT DEMOD::Main()
{
    // Share of the range by which the input must jump between two steps to count as a wrap.
    constexpr double kWrap = 0.6;
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XInDouble(this, IN_U);
    const double hilim = XInDouble(this, IN_HILIM);
    const double lolim = XInDouble(this, IN_LOLIM);
    const double r = std::fabs(hilim - lolim);
    const double m = (hilim + lolim) / 2;
    const double y = XOutDouble(this, OUT_Y);
    if (XInBool(this, IN_R1)) {
        XSetOutDouble(this, OUT_Y, u);
        if (XInBool(this, IN_RESR))
            XSetOutLong(this, OUT_IREV, 0);
    } else if (r > 0 && std::isfinite(r)) {
        // An empty (or undefined) range holds the output and the counter instead.
        if (std::fabs(u - XStatDouble(this, STAT_PREV)) > kWrap * r)
            XSetOutLong(this, OUT_IREV, Inc(XOutLong(this, OUT_IREV), u < m ? 1 : -1));
        // Whole ranges in the output, recovered from the previous output and kept as a
        // double: no conversion to an integer can overflow.
        double t = std::trunc(y / r);
        const double v = t * r + u;
        if (v > y + kWrap * r)
            t -= 1;
        if (v < y - kWrap * r)
            t += 1;
        XSetOutDouble(this, OUT_Y, t * r + u);
    }
    const double tol = XInDouble(this, IN_TOL);
    const double hys = XInDouble(this, IN_HYS);
    const double lim = XOutBool(this, OUT_RE) ? tol + hys : tol - hys;
    XSetOutBool(this, OUT_RE, std::fabs(u - m) < lim);
    XSetStatDouble(this, STAT_PREV, u);
    return XR_OK;
}
