// The switching law shared by the sliding-mode heating/cooling controllers (SMHCC, SMHCCA):
// regime detection from the signs of the last three sliding variables, switching between
// the heating and the cooling amplitude, the manual output and the common tail of a control
// step. The law's memory lives in the blocks' state pins; Load and Store move it through the
// pin indexes of the class (the classes lay out their states differently, their first
// eleven outputs alike).
#pragma once

#include <cmath>

#include "blocks/XBlock.h"
#include "common/XLibPins.h"

namespace smhcc {

// Indexes of the law's state pins in one class.
struct StatePins {
    XSHORT ukp, ukm, ukm1p, ukm1m, sk, skm1, skm2, rgm, idel, man0, isv, mveTmp, af, bf;
};

// Outputs 0..10 of both classes.
enum : XSHORT { OUT_MV, OUT_MVE, OUT_DE, OUT_SAT, OUT_ISV, OUT_T_UKP, OUT_T_UKM, OUT_T_SK };

struct Law {
    double ukp, ukm, ukm1p, ukm1m, sk, skm1, skm2;
    XLONG rgm, idel, isv;
    bool bSat;
};

inline Law Load(const XBlock* b, const StatePins& s)
{
    return {XStatDouble(b, s.ukp),  XStatDouble(b, s.ukm),  XStatDouble(b, s.ukm1p),
            XStatDouble(b, s.ukm1m), XStatDouble(b, s.sk),   XStatDouble(b, s.skm1),
            XStatDouble(b, s.skm2), XStatLong(b, s.rgm),    XStatLong(b, s.idel),
            XStatLong(b, s.isv),    XOutBool(b, OUT_SAT)};
}

// The samples of a tick are finite numbers: sp and pv, and hv while MAN is set. A tick with
// a NaN or infinite sample is skipped whole (observer, cycle sums, law, tuner and outputs stay
// as they were), so that such a value never sticks in the observer's delays and the
// controller goes on from its last sound state with the next sound sample.
inline bool SampleFinite(const XBlock* b, double sp, double pv, bool bMan, XSHORT iHv)
{
    return XAllFinite({sp, pv}) && (!bMan || std::isfinite(XInDouble(b, iHv)));
}

// Regime detection: 1 when s changed sign between the last two steps (or one is zero), 2 when
// it crossed upwards one step earlier and stays positive, 3 the mirror image; otherwise the
// regime stays. Not while idel counts down after a reset.
inline void Regime(Law& l)
{
    if (l.idel == 0) {
        if (l.sk * l.skm1 <= 0.0)
            l.rgm = 1;
        else if (l.skm1 * l.skm2 < 0.0 && l.skm1 > 0.0 && l.sk > 0.0)
            l.rgm = 2;
        else if (l.skm1 * l.skm2 < 0.0 && l.skm1 < 0.0 && l.sk < 0.0)
            l.rgm = 3;
    } else if (l.idel > 0) {
        --l.idel;
    }
}

// The output of an automatic step: the heating amplitude while s < 0, minus the cooling
// amplitude while s > 0, 0 at s = 0; isv counts the steps of one sign.
inline double Switch(Law& l)
{
    if (l.sk < 0.0) {
        l.isv = l.isv < 0 ? (l.isv == INT32_MIN ? l.isv : l.isv - 1) : -1;
        return l.ukp;
    }
    if (l.sk > 0.0) {
        l.isv = l.isv > 0 ? XSatInc(l.isv) : 1;
        return -l.ukm;
    }
    return 0.0;
}

// The output of a manual step: hv within -hilim_m..hilim_p.
inline double Manual(Law& l, double hv, double hilimP, double hilimM)
{
    l.bSat = false;
    l.isv = 0;
    if (hv < -hilimM) {
        l.bSat = true;
        return -hilimM;
    }
    if (hv > hilimP) {
        l.bSat = true;
        return hilimP;
    }
    return hv;
}

// The common tail of a control step: the mve filter (set to the output first in manual mode,
// so mve follows without lag), the outputs and the previous-step copies.
inline void Tail(const XBlock* b, const StatePins& s, Law& l, double u, bool bMan)
{
    const double mveTmp = bMan ? u : XStatDouble(b, s.mveTmp);
    const double mve = XStatDouble(b, s.af) * mveTmp + XStatDouble(b, s.bf) * u;
    XSetStatDouble(b, s.mveTmp, mve);
    XSetOutDouble(b, OUT_MV, u);
    XSetOutDouble(b, OUT_MVE, mve);
    XSetStatBool(b, s.man0, bMan);
    l.ukm1p = l.ukp;
    l.ukm1m = l.ukm;
    XSetStatDouble(b, s.ukp, l.ukp);
    XSetStatDouble(b, s.ukm, l.ukm);
    XSetStatDouble(b, s.ukm1p, l.ukm1p);
    XSetStatDouble(b, s.ukm1m, l.ukm1m);
    XSetStatDouble(b, s.sk, l.sk);
    XSetStatDouble(b, s.skm1, l.skm1);
    XSetStatDouble(b, s.skm2, l.skm2);
    XSetStatLong(b, s.rgm, l.rgm);
    XSetStatLong(b, s.idel, l.idel);
    XSetStatLong(b, s.isv, l.isv);
    XSetOutBool(b, OUT_SAT, l.bSat);
    XSetOutLong(b, OUT_ISV, l.isv);
    XSetOutDouble(b, OUT_T_SK, l.sk);
    XSetOutDouble(b, OUT_T_UKP, l.ukp);
    XSetOutDouble(b, OUT_T_UKM, l.ukm);
}

}  // namespace smhcc
