// SMHCC.
#include "SmhccBlock.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "SmhccLaw.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<SMHCC>;

namespace {

// Number of ticks of a control cycle: ipwmc, at least 1 (a cycle of none or a negative count
// would divide the cycle sums by zero or flip their sign).
double CycleTicks(XLONG ipwmc) { return static_cast<double>(std::max<XLONG>(ipwmc, 1)); }

}  // namespace

XSHORT SMHCC::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double b = XInDouble(this, IN_BETA);
    const double tcyc = CycleTicks(XInLong(this, IN_IPWMC)) * T;
    const double xi = XInDouble(this, IN_XI), om = XInDouble(this, IN_OM);
    const double tauf = XInDouble(this, IN_TAUF);
    const double ap = 1.0 - std::exp(-tcyc / XInDouble(this, IN_TAUP));
    const double am = 1.0 - std::exp(-tcyc / XInDouble(this, IN_TAUM));
    const double af = tauf != 0.0 ? std::exp(-tcyc / tauf) : std::exp(-0.01);

    // Tustin discretisation of the observer with bandwidth w = b / T: denominator
    // 1 + q1 z^-1 + q2 z^-2 + q3 z^-3, numerators of pv, pv' and pv''.
    const double w = b / T;
    const double D = b * (b * (b + 4.0) + 8.0) + 8.0;
    const double N0 = b * (b * (b + 4.0) + 8.0), N1 = b * (b * (3.0 * b + 4.0) - 8.0),
                 N2 = b * (b * (3.0 * b - 4.0) - 8.0), N3 = b * (b * (b - 4.0) + 8.0);
    const double p10 = (((2.0 * b) * w) * (b + 4.0)) / D, p11 = (((2.0 * b) * w) * (b - 4.0)) / D;
    const double p20 = (((4.0 * b) * w) * w) / D;
    const double c[15] = {(N1 - 24.0) / D, (N2 + 24.0) / D, (N3 - 8.0) / D, N0 / D, N1 / D,
                          N2 / D, N3 / D, p10, p11, -p10, -p11, p20, -p20, -p20, p20};
    const double coef[] = {tcyc, xi, om, ap, am, af};

    // A bandwidth of zero or less has no observer (its delays would grow without end), and a
    // coefficient that is not a number would stick in the states: keep the last sound set.
    if (!(b > 0.0) || !XAllFinite(c, std::size(c)) || !XAllFinite(coef, std::size(coef)))
        return XR_INVALID_PARAM;

    XSetStatDouble(this, ST_TCYC, tcyc);
    XSetStatDouble(this, ST_CONST_P, (2.0 * xi) * om);
    XSetStatDouble(this, ST_CONST_I, om * om);
    XSetStatDouble(this, ST_AP, ap);
    XSetStatDouble(this, ST_AM, am);
    XSetStatDouble(this, ST_AF, af);
    XSetStatDouble(this, ST_BF, 1.0 - af);
    for (XSHORT i = 0; i < 3; ++i)
        XSetStatDouble(this, static_cast<XSHORT>(ST_Q1 + i), c[i]);
    for (XSHORT i = 0; i < 12; ++i)
        XSetStatDouble(this, static_cast<XSHORT>(ST_P00 + i), c[3 + i]);
    return XR_OK;
}

XSHORT SMHCC::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    const double u0p = XInDouble(this, IN_U0_P), u0m = XInDouble(this, IN_U0_M);
    XSetStatLong(this, ST_IPER, 1);
    XSetStatBool(this, ST_CYCLE0, true);
    for (XSHORT i : {ST_ISM_RGM, ST_IDUP, ST_IDUM, ST_IDEL, ST_ISV_SGN})
        XSetStatLong(this, i, 0);
    for (XSHORT i : {ST_EK, ST_EKM1, ST_EKM2, ST_SK, ST_SKM1, ST_SKM2, ST_SP0, ST_EKS, ST_DEKS,
                     ST_D2EKS, ST_MVE_TMP})
        XSetStatDouble(this, i, 0.0);
    for (XSHORT i = 1; i <= 3; ++i)
        XSetStatDouble(this, static_cast<XSHORT>(ST_VK + i), 0.0);
    XSetStatDouble(this, ST_UK_P, u0p);
    XSetStatDouble(this, ST_UKM1_P, u0p);
    XSetStatDouble(this, ST_UK_M, u0m);
    XSetStatDouble(this, ST_UKM1_M, u0m);
    XSetStatBool(this, ST_MAN0, false);
    XSetOutLong(this, OUT_ISV, 0);
    return XR_OK;
}

XSHORT SMHCC::Step()
{
    const double sp = XInDouble(this, IN_SP), pv = XInDouble(this, IN_PV);
    if (!smhcc::SampleFinite(this, sp, pv, XInBool(this, IN_MAN), IN_HV))
        return XR_OK;
    const double en = -(sp - pv);
    XSetOutDouble(this, OUT_DE, -en);

    // Observer: started from pv in all three delays, then one step per tick.
    double v[4];
    for (XSHORT i = 0; i < 4; ++i)
        v[i] = XStatDouble(this, static_cast<XSHORT>(ST_VK + i));
    if (XStatBool(this, ST_CYCLE0)) {
        v[1] = v[2] = v[3] = pv;
        XSetStatBool(this, ST_CYCLE0, false);
    }
    double c[15];
    for (XSHORT i = 0; i < 3; ++i)
        c[i] = XStatDouble(this, static_cast<XSHORT>(ST_Q1 + i));
    for (XSHORT i = 0; i < 12; ++i)
        c[3 + i] = XStatDouble(this, static_cast<XSHORT>(ST_P00 + i));
    v[0] = ((-c[0] * v[1] - c[1] * v[2]) - c[2] * v[3]) + pv;
    double f[3];
    for (int k = 0; k < 3; ++k) {
        const double* p = c + 3 + 4 * k;
        f[k] = ((p[0] * v[0] + p[1] * v[1]) + p[2] * v[2]) + p[3] * v[3];
    }
    XSetStatDouble(this, ST_VK, v[0]);
    for (XSHORT i = 1; i <= 3; ++i)
        XSetStatDouble(this, static_cast<XSHORT>(ST_VK + i), v[i - 1]);
    XSetStatDouble(this, ST_EK, f[0]);
    XSetStatDouble(this, ST_DEK, f[1]);
    XSetStatDouble(this, ST_D2EK, f[2]);

    const double eks = XStatDouble(this, ST_EKS) + en;
    const double deks = XStatDouble(this, ST_DEKS) + f[1];
    const double d2eks = XStatDouble(this, ST_D2EKS) + f[2];
    XSetStatDouble(this, ST_EKS, eks);
    XSetStatDouble(this, ST_DEKS, deks);
    XSetStatDouble(this, ST_D2EKS, d2eks);
    XSetOutDouble(this, OUT_T_PV, f[0]);
    XSetOutDouble(this, OUT_T_DPV, f[1]);
    XSetOutDouble(this, OUT_T_D2PV, f[2]);

    const XLONG ipwmc = XInLong(this, IN_IPWMC);
    const XLONG iper = XStatLong(this, ST_IPER);
    if (iper >= ipwmc)
        ControlStep(sp, eks, deks, d2eks, CycleTicks(ipwmc));
    if (iper == INT32_MAX || iper + 1 > ipwmc) {
        XSetStatLong(this, ST_IPER, 1);
        for (XSHORT i : {ST_EKS, ST_DEKS, ST_D2EKS})
            XSetStatDouble(this, i, 0.0);
    } else {
        XSetStatLong(this, ST_IPER, iper + 1);
    }
    return XR_OK;
}

void SMHCC::ControlStep(double sp, double eks, double deks, double d2eks, double n)
{
    static constexpr smhcc::StatePins kPins = {ST_UK_P, ST_UK_M, ST_UKM1_P, ST_UKM1_M, ST_SK,
                                               ST_SKM1, ST_SKM2, ST_ISM_RGM, ST_IDEL, ST_MAN0,
                                               ST_ISV_SGN, ST_MVE_TMP, ST_AF, ST_BF};
    const bool bMan = XInBool(this, IN_MAN);
    smhcc::Law l = smhcc::Load(this, kPins);
    XLONG idup = XStatLong(this, ST_IDUP), idum = XStatLong(this, ST_IDUM);
    // Reset on a setpoint jump (a NaN counts as one) or on the return to automatic mode.
    if (!(std::fabs(sp - XStatDouble(this, ST_SP0)) <= XInDouble(this, IN_SP_DIF)) ||
        (!bMan && XStatBool(this, ST_MAN0))) {
        l.rgm = idup = idum = 0;
        l.ukp = l.ukm1p = XInDouble(this, IN_U0_P);
        l.ukm = l.ukm1m = XInDouble(this, IN_U0_M);
        l.idel = 2;
    }
    XSetStatDouble(this, ST_SP0, sp);

    const double ek = eks / n, dek = deks / n, d2ek = d2eks / n;
    XSetStatDouble(this, ST_EK, ek);
    XSetStatDouble(this, ST_DEK, dek);
    XSetStatDouble(this, ST_D2EK, d2ek);
    l.skm2 = l.skm1;
    l.skm1 = l.sk;
    l.sk = (d2ek + XStatDouble(this, ST_CONST_P) * dek) + XStatDouble(this, ST_CONST_I) * ek;

    const double hp = XInDouble(this, IN_HILIM_P), hm = XInDouble(this, IN_HILIM_M);
    double u;
    if (bMan) {
        u = smhcc::Manual(l, XInDouble(this, IN_HV), hp, hm);
    } else {
        smhcc::Regime(l);
        // Directions: regime 2 lowers heating, then raises cooling once heating is spent;
        // regime 3 the mirror image; regime 1 holds both.
        if (l.rgm == 1) {
            idup = idum = 0;
        } else if (l.rgm == 2) {
            if (l.ukm1p > 0.02) {
                idup = -1;
                idum = 0;
            } else {
                idum = 1;
                idup = 0;
                l.ukm1p = 0.0;
            }
        } else if (l.rgm == 3) {
            if (l.ukm1m > 0.02) {
                idum = -1;
                idup = 0;
            } else {
                idup = 1;
                idum = 0;
                l.ukm1m = 0.0;
            }
        }
        Adapt(idup, l.ukm1p, XStatDouble(this, ST_AP), l.ukp);
        Adapt(idum, l.ukm1m, XStatDouble(this, ST_AM), l.ukm);
        l.bSat = false;
        Limit(l.ukp, hp, l.bSat);
        Limit(l.ukm, hm, l.bSat);
        u = smhcc::Switch(l);
    }
    XSetStatLong(this, ST_IDUP, idup);
    XSetStatLong(this, ST_IDUM, idum);
    smhcc::Tail(this, kPins, l, u, bMan);
}

// One amplitude by its direction: down by the step, held, or up by the step from at least
// 0.02; another direction value leaves it.
void SMHCC::Adapt(XLONG idir, double ukm1, double step, double& uk)
{
    if (idir == -1)
        uk = ukm1 - step;
    else if (idir == 0)
        uk = ukm1;
    else if (idir == 1)
        uk = (ukm1 > 0.02 ? ukm1 : 0.02) + step;
}

// An amplitude within 0..hilim; only the upper limit counts as saturation.
void SMHCC::Limit(double& uk, double hilim, bool& bSat)
{
    if (uk < 0.0) {
        uk = 0.0;
    } else if (uk > hilim) {
        uk = hilim;
        bSat = true;
    }
}
