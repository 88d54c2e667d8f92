// Operator and actuator blocks: class constants and cycle.
#include "ActuatorBlocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "BasicLib.h"
#include "common/XLibPins.h"
#include "platform/XPrint.h"

namespace {

// A minimum time in whole steps, at least 1: trunc(0.999999 t / T) + 1.
XLONG MinSteps(double t, double T) { return XSatInc(XTruncLong(0.999999 * t / T)); }

// a + b limited to the Long range.
XLONG AddSat(XLONG a, XLONG b)
{
    return static_cast<XLONG>(
        std::clamp<int64_t>(static_cast<int64_t>(a) + b, INT32_MIN, INT32_MAX));
}

}  // namespace

// ---- MCU ------------------------------------------------------------------------------------

const _XII MCU::s_aMCUInInit[] = {
    XInPin(u"tv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"UP", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"DN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"rv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"LOC", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"tt", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"tm", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(100.0)),
    XInPin(u"y0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"q", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(5.0)),
    XInPin(u"ta", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(4.0)),
    XInPin(u"tf", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(8.0)),
    XInPin(u"SATF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
};
const _XOI MCU::s_aMCUOutInit[] = {XOutPin(u"y", XAVDefDouble(0.0))};
const _XSI MCU::s_aMCUStatInit[] = {
    XOutPin(u"x", XAVDefDouble(0.0)),   XOutPin(u"x0", XAVDefDouble(0.0)),
    XOutPin(u"uib", XAVDefDouble(0.0)), XOutPin(u"tta", XAVDefDouble(0.0)),
    XOutPin(u"tma", XAVDefDouble(0.0)), XOutPin(u"np", XAVDefLong(0)),
    XOutPin(u"nsw", XAVDefLong(0)),     XOutPin(u"na", XAVDefLong(0)),
    XOutPin(u"nf", XAVDefLong(0)),      XOutPin(u"UP0", XAVDefBool(0)),
    XOutPin(u"DN0", XAVDefBool(0)),     XOutPin(u"CYCLE0", XAVDefBool(0)),
};
XBLOCK_DEFINE(MCU, u"MCU", XLibClsid(0x46A), 37359, kLibReg, 0, In, Out, Stat);

XSHORT MCU::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double ta = XInDouble(this, IN_TA);
    const double tf = XInDouble(this, IN_TF);
    const double tt = XInDouble(this, IN_TT);
    const double tm = XInDouble(this, IN_TM);
    XSetStatLong(this, STAT_NA, ta < T ? 1 : MinSteps(ta, T));
    XSetStatLong(this, STAT_NF, tf < T ? 0 : XTruncLong(1.000001 * tf / T));
    XSetStatDouble(this, STAT_TTA, tt >= T ? tt : T);
    double tma = tm;
    if (std::fabs(tm) < 1e-35)
        tma = 1e-35;
    else if (std::fabs(tm) > 1e35)
        tma = 1e35;
    XSetStatDouble(this, STAT_TMA, tma);
    const double y0 = XInDouble(this, IN_Y0);
    if (y0 != XStatDouble(this, STAT_X0)) {  // a new initial value
        XSetStatBool(this, STAT_CYCLE0, true);
        XSetStatDouble(this, STAT_X, y0);
    }
    return XR_OK;
}

XSHORT MCU::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatBool(this, STAT_CYCLE0, true);
    XSetStatDouble(this, STAT_X, XInDouble(this, IN_Y0));
    XSetStatLong(this, STAT_NSW, XStatLong(this, STAT_NA));
    XSetStatLong(this, STAT_NP, 0);
    XSetStatBool(this, STAT_UP0, false);
    XSetStatBool(this, STAT_DN0, false);
    XSetStatDouble(this, STAT_UIB, 1.0);
    return XR_OK;
}

XSHORT MCU::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const bool up = XInBool(this, IN_UP);
    const bool dn = XInBool(this, IN_DN);
    double r = 0.0;
    if (up != dn) {
        double uib = XStatDouble(this, STAT_UIB);
        XLONG np = XStatLong(this, STAT_NP);
        const bool held = up ? XStatBool(this, STAT_UP0) : XStatBool(this, STAT_DN0);
        if (held) {
            if (np >= XStatLong(this, STAT_NSW)) {
                uib *= XInDouble(this, IN_Q);
                XSetStatLong(this, STAT_NSW,
                             AddSat(XStatLong(this, STAT_NSW), XStatLong(this, STAT_NA)));
            }
            const XLONG nf = XStatLong(this, STAT_NF);
            np = np < nf ? np + 1 : nf;
        } else {
            np = 0;  // a new press: the rate starts again, nsw stays
            uib = 1.0;
        }
        XSetStatDouble(this, STAT_UIB, uib);
        XSetStatLong(this, STAT_NP, np);
        r = up ? uib : -uib;
    } else {
        XSetStatLong(this, STAT_NP, 0);
        XSetStatDouble(this, STAT_UIB, 1.0);
        XSetStatLong(this, STAT_NSW, XStatLong(this, STAT_NA));
    }
    XSetStatBool(this, STAT_UP0, up);
    XSetStatBool(this, STAT_DN0, dn);

    double x = XStatDouble(this, STAT_X);
    const double tma = XStatDouble(this, STAT_TMA);
    double s;
    if (XStatBool(this, STAT_CYCLE0)) {
        s = r / tma;
        XSetStatBool(this, STAT_CYCLE0, false);
    } else {
        s = (XInDouble(this, IN_TV) - x) / XStatDouble(this, STAT_TTA) + r / tma;
    }
    x += T * s;
    XSetStatDouble(this, STAT_X, x);
    double y = XInBool(this, IN_LOC) ? x : XInDouble(this, IN_RV);
    if (XInBool(this, IN_SATF)) {
        const double lo = XInDouble(this, IN_LOLIM);
        if (y < lo)
            y = lo;
        else if (y > XInDouble(this, IN_HILIM))
            y = XInDouble(this, IN_HILIM);
    }
    XSetPinDouble(GetOutAddr(OUT_Y), y);
    XSetStatDouble(this, STAT_X0, XInDouble(this, IN_Y0));
    return XR_OK;
}

// ---- POUT -----------------------------------------------------------------------------------

const _XII POUT::s_aPOUTInInit[] = {
    XInPin(u"U", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"dtime", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"btime", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const _XOI POUT::s_aPOUTOutInit[] = {XOutPin(u"Y", XAVDefBool(0))};
const _XSI POUT::s_aPOUTStatInit[] = {
    XOutPin(u"dn", XAVDefLong(0)), XOutPin(u"bn", XAVDefLong(0)), XOutPin(u"n", XAVDefLong(0)),
    XOutPin(u"is", XAVDefLong(0)), XOutPin(u"U0", XAVDefLong(0)),
};
XBLOCK_DEFINE(POUT, u"POUT", XLibClsid(0x476), 37391, kLibReg, 0, In, Out, Stat);

XSHORT POUT::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    XSetStatLong(this, STAT_DN, MinSteps(XInDouble(this, IN_DTIME), T));
    XSetStatLong(this, STAT_BN, MinSteps(XInDouble(this, IN_BTIME), T));
    return XR_OK;
}

XSHORT POUT::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm) {
        XSetStatLong(this, STAT_N, 0);
        XSetStatLong(this, STAT_IS, 0);
        XSetStatLong(this, STAT_U0, 0);
    }
    return r;
}

XSHORT POUT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    enum : XLONG { kReset, kPulse, kPause, kWait, kPulseOn };
    const bool u = XInBool(this, IN_U);
    _XAV* y = GetOutAddr(OUT_Y);
    XLONG is = XStatLong(this, STAT_IS);
    XLONG n = XStatLong(this, STAT_N);
    switch (is) {
    case kReset:
        if (u)
            is = kPulse;
        XSetPinBool(y, u);
        break;
    case kPulse:
        n = XSatInc(n);
        if (n >= XStatLong(this, STAT_DN)) {
            n = 0;
            if (!u) {
                is = kPause;
                XSetPinBool(y, false);
            } else {
                is = kPulseOn;
            }
        }
        break;
    case kPause:
        n = XSatInc(n);
        if (n >= XStatLong(this, STAT_BN)) {
            n = 0;
            if (!u) {
                is = kWait;
            } else {
                is = kPulse;
                XSetPinBool(y, true);
            }
        }
        break;
    case kWait:
        if (u) {
            is = kPulse;
            XSetPinBool(y, true);
        }
        break;
    case kPulseOn:
        if (!u) {
            is = kPause;
            XSetPinBool(y, false);
        }
        break;
    default: break;  // a state from outside 0..4 does nothing
    }
    XSetStatLong(this, STAT_IS, is);
    XSetStatLong(this, STAT_N, n);
    XSetStatLong(this, STAT_U0, u ? 1 : 0);
    return XR_OK;
}

// ---- PWM ------------------------------------------------------------------------------------

const _XII PWM::s_aPWMInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"pertm", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0)),
    XInPin(u"dtime", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)),
    XInPin(u"btime", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)),
    XInPin(u"offtime", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"asyfac", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"SYNCH", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
};
const _XOI PWM::s_aPWMOutInit[] = {XOutPin(u"UP", XAVDefBool(0)), XOutPin(u"DN", XAVDefBool(0))};
const _XSI PWM::s_aPWMStatInit[] = {
    XOutPin(u"rper", XAVDefDouble(0.0)),    XOutPin(u"uabs", XAVDefDouble(0.0)),
    XOutPin(u"uef", XAVDefDouble(0.0)),     XOutPin(u"u0", XAVDefDouble(0.0)),
    XOutPin(u"rasyfac", XAVDefDouble(0.0)), XOutPin(u"nper", XAVDefLong(0)),
    XOutPin(u"iper", XAVDefLong(0)),        XOutPin(u"ion", XAVDefLong(0)),
    XOutPin(u"ion0", XAVDefLong(0)),        XOutPin(u"ioff", XAVDefLong(0)),
    XOutPin(u"noff", XAVDefLong(0)),        XOutPin(u"POSINV", XAVDefBool(0)),
    XOutPin(u"POSINV0", XAVDefBool(0)),     XOutPin(u"nper0", XAVDefLong(0)),
    XOutPin(u"nper00", XAVDefLong(0)),      XOutPin(u"ioff0", XAVDefLong(0)),
    XOutPin(u"isw", XAVDefLong(0)),
};
XBLOCK_DEFINE(PWM, u"PWM", XLibClsid(0x482), 37395, kLibReg, 0, In, Out, Stat);

XSHORT PWM::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XLONG nper = XStepsN(XInDouble(this, IN_PERTM) / T);
    XSetStatLong(this, STAT_NPER, nper);
    XSetStatDouble(this, STAT_RPER, nper * T);
    XSetStatLong(this, STAT_NOFF, MinSteps(XInDouble(this, IN_OFFTIME), T));
    const double asyfac = XInDouble(this, IN_ASYFAC);
    const double r = asyfac >= 0.0 ? asyfac : 1.0;
    XSetStatDouble(this, STAT_RASYFAC, r);
    XSetStatLong(this, STAT_ISW, r == 1.0 ? 1 : r < 1.0 ? 2 : 3);
    return XR_OK;
}

XSHORT PWM::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XSetStatLong(this, STAT_IPER, -1);
    constexpr XDWORD kTraceMask = 0x4000;
    if (XPrintEnabled(kTraceMask) && (GetRTFlags() & XRTF_TRACE))
        dPrint(kTraceMask, u"PWM:INIT: PCM_init, nper,rper,asyfac,rasyfac :%d %f %f %f\n",
               XStatLong(this, STAT_NPER), XStatDouble(this, STAT_RPER), XInDouble(this, IN_ASYFAC),
               XStatDouble(this, STAT_RASYFAC));
    return XR_OK;
}

XSHORT PWM::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double u = XInDouble(this, IN_U);
    _XAV* up = GetOutAddr(OUT_UP);
    _XAV* dn = GetOutAddr(OUT_DN);
    XLONG iper = XStatLong(this, STAT_IPER);
    if (iper < 0) {  // first step after a reset
        XSetStatBool(this, STAT_POSINV0, u >= 0.0);
        iper = 0;
        XSetStatDouble(this, STAT_U0, u);
    }
    const XLONG nper = XStatLong(this, STAT_NPER);
    if (XInBool(this, IN_SYNCH) && u != XStatDouble(this, STAT_U0) && 1 < iper &&
        static_cast<int64_t>(iper) < static_cast<int64_t>(nper) - 2)
        iper = 0;
    XSetStatDouble(this, STAT_U0, u);
    // Switches this period's output: UP for a positive period, else DN.
    auto output = [&](bool on) { XSetPinBool(XStatBool(this, STAT_POSINV) ? up : dn, on); };
    if (iper == 0) {
        XSetStatLong(this, STAT_NPER0, nper);
        XSetPinBool(up, false);
        XSetPinBool(dn, false);
        const bool pos = u >= 0.0;
        XSetStatBool(this, STAT_POSINV, pos);
        const double uabs = std::fabs(u);
        XSetStatDouble(this, STAT_UABS, uabs);
        const double rper = XStatDouble(this, STAT_RPER);
        const double rasy = XStatDouble(this, STAT_RASYFAC);
        double uef = rper * uabs;
        switch (XStatLong(this, STAT_ISW)) {
        case 2: uef = pos ? rper * uabs : rasy * rper * uabs; break;
        case 3: uef = pos ? rper * uabs / rasy : rper * uabs; break;
        default: break;
        }
        if (uef < XInDouble(this, IN_DTIME))
            uef = 0.0;
        else if (uef > rper - XInDouble(this, IN_BTIME))
            uef = rper;
        XSetStatDouble(this, STAT_UEF, uef);
        XLONG ion = 0;
        if (pos != XStatBool(this, STAT_POSINV0)) {
            const int64_t k =
                static_cast<int64_t>(XStatLong(this, STAT_NPER00)) - XStatLong(this, STAT_IOFF0);
            const XLONG noff = XStatLong(this, STAT_NOFF);
            ion = k < noff ? static_cast<XLONG>(noff - k) : 0;
        }
        XSetStatLong(this, STAT_ION, ion);
        const XLONG ioff = static_cast<XLONG>(
            std::min<int64_t>(static_cast<int64_t>(XStepsN(uef / T)) + ion, nper));
        XSetStatLong(this, STAT_IOFF, ioff);
        XSetStatLong(this, STAT_NPER00, nper);
        XSetStatLong(this, STAT_IOFF0, ioff);
        XSetStatBool(this, STAT_POSINV0, pos);
        if (ion == 0 && ioff != 0)
            output(true);
    } else {
        if (iper == XStatLong(this, STAT_ION))
            output(true);
        if (iper == XStatLong(this, STAT_IOFF))
            output(false);
    }
    const int64_t nper0 = XStatLong(this, STAT_NPER0);
    XSetStatLong(this, STAT_IPER, static_cast<int64_t>(iper) < nper0 - 1 ? iper + 1 : 0);
    return XR_OK;
}

// ---- TSE ------------------------------------------------------------------------------------

const _XII TSE::s_aTSEInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"ep", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"en", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
    XInPin(u"epoff", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5)),
    XInPin(u"enoff", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-0.5)),
};
const _XOI TSE::s_aTSEOutInit[] = {XOutPin(u"UP", XAVDefBool(0)), XOutPin(u"DN", XAVDefBool(0))};
const _XSI TSE::s_aTSEStatInit[] = {
    XOutPin(u"PF", XAVDefBool(0)),
    XOutPin(u"NF", XAVDefBool(0)),
    XOutPin(u"CYCLE0", XAVDefBool(0)),
};
XBLOCK_DEFINE(TSE, u"TSE", XLibClsid(0x477), 37457, kLibReg, 0, In, Out, Stat);

XSHORT TSE::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm) {
        XSetStatBool(this, STAT_CYCLE0, true);
        XSetStatBool(this, STAT_PF, false);
        XSetStatBool(this, STAT_NF, false);
    }
    return r;
}

XSHORT TSE::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XAV* up = GetOutAddr(OUT_UP);
    _XAV* dn = GetOutAddr(OUT_DN);
    if (XStatBool(this, STAT_CYCLE0)) {
        XSetPinBool(up, false);
        XSetPinBool(dn, false);
        XSetStatBool(this, STAT_CYCLE0, false);
    }
    const double u = XInDouble(this, IN_U);
    if (u > XInDouble(this, IN_EP)) {
        XSetPinBool(up, true);
        XSetPinBool(dn, false);
        XSetStatBool(this, STAT_PF, true);
        XSetStatBool(this, STAT_NF, false);
    } else if (u < XInDouble(this, IN_EN)) {
        XSetPinBool(up, false);
        XSetPinBool(dn, true);
        XSetStatBool(this, STAT_NF, true);
        XSetStatBool(this, STAT_PF, false);
    } else if (XStatBool(this, STAT_PF) && u < XInDouble(this, IN_EPOFF)) {
        XSetPinBool(up, false);
        XSetStatBool(this, STAT_PF, false);
    } else if (XStatBool(this, STAT_NF) && u > XInDouble(this, IN_ENOFF)) {
        XSetPinBool(dn, false);
        XSetStatBool(this, STAT_NF, false);
    }
    return XR_OK;
}

// ---- RLY ------------------------------------------------------------------------------------

const _XII RLY::s_aRLYInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"ep", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"en", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
    XInPin(u"ap", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"an", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
    XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const _XOI RLY::s_aRLYOutInit[] = {XOutPin(u"y", XAVDefDouble(0.0))};
const _XSI RLY::s_aRLYStatInit[] = {XOutPin(u"yval", XAVDefDouble(0.0))};
XBLOCK_DEFINE(RLY, u"RLY", XLibClsid(0x478), 37405, kLibReg, 0, In, Out, Stat);

XSHORT RLY::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_Y0));
    return r;
}

XSHORT RLY::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XInDouble(this, IN_U);
    if (u > XInDouble(this, IN_EP))
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AP));
    else if (u < XInDouble(this, IN_EN))
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AN));
    XSetPinDouble(GetOutAddr(OUT_Y), XStatDouble(this, STAT_YVAL));
    return XR_OK;
}

// ---- ARLY -----------------------------------------------------------------------------------

const _XII ARLY::s_aARLYInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"ep", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
    XInPin(u"en", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPinR(u"tol", XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.5)),
    XInPin(u"ap", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"an", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
    XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const _XOI ARLY::s_aARLYOutInit[] = {XOutPin(u"y", XAVDefDouble(0.0))};
const _XSI ARLY::s_aARLYStatInit[] = {
    XOutPin(u"yval", XAVDefDouble(0.0)),
    XOutPin(u"PF", XAVDefBool(0)),
    XOutPin(u"NF", XAVDefBool(0)),
};
XBLOCK_DEFINE(ARLY, u"ARLY", XLibClsid(0x479), 37197, kLibReg, 0, In, Out, Stat);

XSHORT ARLY::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm) {
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_Y0));
        XSetStatBool(this, STAT_PF, false);
        XSetStatBool(this, STAT_NF, false);
    }
    return r;
}

XSHORT ARLY::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XInDouble(this, IN_U);
    const double ep = XInDouble(this, IN_EP);
    const double en = XInDouble(this, IN_EN);
    const double tol = XInDouble(this, IN_TOL);
    if (u > en + tol) {
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AP));
        XSetStatBool(this, STAT_PF, true);
        XSetStatBool(this, STAT_NF, false);
    } else if (u < ep - tol) {
        XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AN));
        XSetStatBool(this, STAT_NF, true);
        XSetStatBool(this, STAT_PF, false);
    } else if (ep <= u && u <= en) {
        if (XStatBool(this, STAT_PF)) {
            XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AN));
            XSetStatBool(this, STAT_PF, false);
        } else if (XStatBool(this, STAT_NF)) {
            XSetStatDouble(this, STAT_YVAL, XInDouble(this, IN_AP));
            XSetStatBool(this, STAT_NF, false);
        }
    }
    XSetPinDouble(GetOutAddr(OUT_Y), XStatDouble(this, STAT_YVAL));
    return XR_OK;
}
