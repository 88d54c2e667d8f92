// PID controller unit PIDU: class constants and cycle.
#include "PidBlocks.h"

#include <cmath>

#include "BasicLib.h"
#include "common/XLibPins.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<PIDU>;

namespace {

// Output type whose integral action leaves the block as an increment (for SCUV).
constexpr XLONG kVelocityOutput = 4;

}  // namespace

XSHORT PIDU::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    double fp = 0.0, fi = 0.0, fd = 0.0;
    const XLONG irtype = XInLong(this, IN_IRTYPE);
    if (irtype >= 1 && irtype <= 7) {
        fp = (irtype & 4) ? 1.0 : 0.0;
        fi = (irtype & 2) ? 1.0 : 0.0;
        fd = (irtype & 1) ? 1.0 : 0.0;
    }
    if (fi == 0.0)
        XSetStatDouble(this, STAT_UI0, 0.0);
    XSetStatDouble(this, STAT_FP, fp);
    XSetStatDouble(this, STAT_FI, fi);
    XSetStatDouble(this, STAT_FD, fd);
    const double asgn = XInBool(this, IN_RACT) ? -1.0 : 1.0;
    const double k = XInDouble(this, IN_K), ti = XInDouble(this, IN_TI),
                 td = XInDouble(this, IN_TD);
    const double nd = XInDouble(this, IN_ND), tt = XInDouble(this, IN_TT);
    XSetStatDouble(this, STAT_ASGN, asgn);
    XSetStatDouble(this, STAT_AP, fp * asgn * k);
    XSetStatDouble(this, STAT_AI, ti > 0.0 ? fi * asgn * k / ti : 0.0);
    const double Ti = ti > 0.0 ? ti : 5.0 * T;
    XSetStatDouble(this, STAT_BI, tt >= T ? fi / tt : 2.0 * fi / Ti);
    XSetStatDouble(this, STAT_BIM, fi / (2.6 * T));
    XSetStatDouble(this, STAT_CI, fi * T / 2.0);
    if (td > 0.0 && nd > 0.0) {
        const double ad = std::exp(-nd * T / td);
        XSetStatDouble(this, STAT_AD, ad);
        XSetStatDouble(this, STAT_BD, 1.0 - ad);
        XSetStatDouble(this, STAT_CD, fd * asgn * k * nd);
    } else {
        XSetStatDouble(this, STAT_AD, 0.0);
        XSetStatDouble(this, STAT_BD, 1.0);
        XSetStatDouble(this, STAT_CD, 0.0);
    }
    return XR_OK;
}

XSHORT PIDU::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_V0, 0.0);
    XSetStatDouble(this, STAT_W0, 0.0);
    XSetStatDouble(this, STAT_UI0, 0.0);
    XSetStatDouble(this, STAT_MV0, 0.0);
    XSetStatDouble(this, STAT_U, 0.0);
    XSetStatDouble(this, STAT_AP0, XStatDouble(this, STAT_AP));
    XSetStatDouble(this, STAT_B0, XInDouble(this, IN_B));
    XSetPinBool(GetStatAddr(STAT_CYCLE0), true);
    return XR_OK;
}

XSHORT PIDU::Step()
{
    const double sp = XInDouble(this, IN_SP), pv = XInDouble(this, IN_PV),
                 tv = XInDouble(this, IN_TV);
    const double dv = XInDouble(this, IN_DV), b = XInDouble(this, IN_B), c = XInDouble(this, IN_C);
    const bool man = XInBool(this, IN_MAN);
    const bool velocity = XInLong(this, IN_ICOTYPE) == kVelocityOutput;

    // Proportional part with this step's and with the previous step's coefficient and weight.
    const double ap = XStatDouble(this, STAT_AP);
    const double up = ap * (b * sp - pv);
    const double up0 = XStatDouble(this, STAT_AP0) * (XStatDouble(this, STAT_B0) * sp - pv);
    XSetStatDouble(this, STAT_B0, b);
    XSetStatDouble(this, STAT_AP0, ap);
    if (XPinBool(GetStatAddr(STAT_CYCLE0))) {
        XSetStatDouble(this, STAT_ZW0, sp);
        XSetStatDouble(this, STAT_ZY0, pv);
        XSetPinBool(GetStatAddr(STAT_CYCLE0), false);
    }

    // Filtered derivative of c sp - pv, each path with its own filter state.
    const double ad = XStatDouble(this, STAT_AD), bd = XStatDouble(this, STAT_BD);
    const double zw0 = XStatDouble(this, STAT_ZW0), zy0 = XStatDouble(this, STAT_ZY0);
    const double dw = sp - zw0;
    const double dy = pv - zy0;
    XSetStatDouble(this, STAT_ZW0, ad * zw0 + bd * sp);
    XSetStatDouble(this, STAT_ZY0, ad * zy0 + bd * pv);
    const double ud = XStatDouble(this, STAT_CD) * (c * dw - dy);

    const double e = sp - pv;
    XSetPinDouble(GetOutAddr(OUT_DE), e);
    const double dz = XInDouble(this, IN_DZ);
    double eI = (std::fabs(e) >= dz && !XInBool(this, IN_IH)) ? e : 0.0;

    const double ai = XStatDouble(this, STAT_AI), ci = XStatDouble(this, STAT_CI);
    double dI = 0.0;
    if (velocity) {
        const double a = ai * eI;
        dI = man ? 0.0 : ci * (a + XStatDouble(this, STAT_W0));
        XSetStatDouble(this, STAT_W0, a);
        eI = 0.0;
    }

    // Integral part: trapezoidal integration of the error and the tracking term.
    const double uPrev = XStatDouble(this, STAT_U);
    const double g = man ? XStatDouble(this, STAT_BIM) : XStatDouble(this, STAT_BI);
    const double v = ai * eI + g * (tv - uPrev);
    double ui = XStatDouble(this, STAT_FI) > 0.0
                    ? XStatDouble(this, STAT_UI0) + ci * (v + XStatDouble(this, STAT_V0)) + up0 - up
                    : 0.0;
    if (man)
        ui = tv - up - ud - dv;
    XSetStatDouble(this, STAT_V0, v);
    XSetStatDouble(this, STAT_UI0, ui);
    const double u = up + ui + ud + dv;
    XSetStatDouble(this, STAT_U, u);

    double y = man ? XInDouble(this, IN_HV) : u;
    if (velocity) {
        XSetPinDouble(GetOutAddr(OUT_MV), y);
        XSetPinDouble(GetOutAddr(OUT_DMV), dI);
        XSetPinBool(GetOutAddr(OUT_SAT), std::fabs(e) < dz && !man);
    } else {
        bool sat = false;
        if (y < XInDouble(this, IN_LOLIM)) {
            y = XInDouble(this, IN_LOLIM);
            sat = true;
        }
        if (y > XInDouble(this, IN_HILIM)) {
            y = XInDouble(this, IN_HILIM);
            sat = true;
        }
        XSetPinBool(GetOutAddr(OUT_SAT), sat);
        XSetPinDouble(GetOutAddr(OUT_MV), y);
        XSetPinDouble(GetOutAddr(OUT_DMV), y - XStatDouble(this, STAT_MV0));
    }
    XSetStatDouble(this, STAT_MV0, y);
    return XR_OK;
}
