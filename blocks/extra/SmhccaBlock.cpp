// SMHCCA.
#include "SmhccaBlock.h"

#include <algorithm>
#include <cmath>

#include "SmhccLaw.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"
#include "streams/XAnyVar.h"

// Regulates heating and cooling once per tick and, on request, tunes itself from a heating step.
// Step filters pv into its first and second derivative, adds the sliding variable to a running
// sum, lets Tuner act, and calls ControlStep when a cycle is complete. The CNTRL state decides who
// drives mv: Tuner clears it to hold the output, and it is set again when a run ends, fails or is
// broken off. The methods share their data through the state pins, and the coefficients Step reads
// there are written by OnParamChange, which must have succeeded first.
template class XBlockDef<SMHCCA>;

namespace {

constexpr XDWORD kParMask = 0x8000;  // coefficient lines

// StatePins is filled by position, so this order must follow its fields. Two swapped indexes would
// still compile and mix up the law's memory.
constexpr smhcc::StatePins kPins = {SMHCCA::ST_uk_p,   SMHCCA::ST_uk_m,   SMHCCA::ST_ukm1_p,
                                    SMHCCA::ST_ukm1_m, SMHCCA::ST_sk,     SMHCCA::ST_skm1,
                                    SMHCCA::ST_skm2,   SMHCCA::ST_ism_rgm, SMHCCA::ST_idel,
                                    SMHCCA::ST_MAN0,   SMHCCA::ST_isv_sgn, SMHCCA::ST_mve_tmp,
                                    SMHCCA::ST_af,     SMHCCA::ST_bf};

}  // namespace

// Works out the coefficients in locals, checks them together and only then writes the states, so
// Step never sees a mixture of an old and a new set.
XSHORT SMHCCA::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // The cycle as SMHCC counts it (at least one tick).
    const double tcyc = static_cast<double>(std::max<XLONG>(XInLong(this, IN_ipwmc), 1)) * T;
    const double xi = XInDouble(this, IN_xi), om = XInDouble(this, IN_om);
    const double tauf = XInDouble(this, IN_tauf);
    // Amplitude change per control step: the part of a first-order lag covered in one cycle. With
    // T = 1, ipwmc = 100, taup = 700 and taum = 400, tcyc is 100, ap about 0.133 and am about
    // 0.221.
    const double ap = 1.0 - std::exp(-tcyc / XInDouble(this, IN_taup));
    const double am = 1.0 - std::exp(-tcyc / XInDouble(this, IN_taum));
    // tauf = 0 cannot be divided by and selects a fixed factor of about 0.990. Otherwise tauf =
    // 400 at tcyc = 100 gives af about 0.779 and bf about 0.221.
    const double af = tauf != 0.0 ? std::exp(-tcyc / tauf) : std::exp(-0.01);

    // Exact (held-input) discretisation of the observer, split into a second-order section
    // with the poles E2 e^(+-ja) and a first-order section with the pole E1.
    const double b = XInDouble(this, IN_beta);
    // The poles are those of a third-order Butterworth low-pass with the corner w = beta / T: a
    // real one at -w and a pair at -w/2 +- j w sqrt(3)/2.
    const double r = std::sqrt(3.0), E1 = std::exp(-b), E2 = std::exp(-b / 2.0);
    const double a = (b * r) / 2.0, Sa = std::sin(a) * r, Sb = std::sin(a) / r, Ca = std::cos(a);
    const double w = b / T, w2 = w * w;
    const double qq1 = (-2.0 * E2) * Ca, qq2 = E1, q1 = -E1;
    // The two sections cancel at rest: pp11 + pp12 = -w (1 + qq1 + qq2) and p11 = w (1 + q1), so a
    // constant pv ends in dek = 0. The row with w2 does the same for d2ek.
    const double pp11 = w * ((E2 * (Sa + Ca)) - 1.0), pp12 = w * ((E2 * (Ca - Sa)) - E1),
                 p11 = w * (1.0 - E1);
    const double pp21 = w2 * ((E2 * (Sb + Ca)) - 1.0), pp22 = w2 * ((E2 * (Ca - Sb)) - E1),
                 p21 = w2 * (1.0 - E1);
    // A bandwidth of zero or less has no filter, and a coefficient that is not a number would
    // stick in the states: keep the last sound set.
    if (!(b > 0.0) || !XAllFinite({tcyc, xi, om, ap, am, af, qq1, qq2, q1, pp11, pp12, p11, pp21,
                                  pp22, p21}))
        return XR_INVALID_PARAM;

    const bool bTrace = (GetRTFlags() & XRTF_TRACE) != 0;
    const auto line = [&](const XCHAR* fmt, double x, double y, double z) {
        if (bTrace && XPrintEnabled(kParMask))
            dPrint(kParMask, fmt, x, y, z);
    };
    XSetStatDouble(this, ST_tcyc, tcyc);
    // Weights of e' and e in the sliding variable; s = 0 then means e'' + 2 xi om e' + om^2 e = 0,
    // a decay with damping xi. The defaults xi = 1 and om = 0.01 give 0.02 and 0.0001.
    XSetStatDouble(this, ST_const_P, (2.0 * xi) * om);
    XSetStatDouble(this, ST_const_I, om * om);
    XSetStatDouble(this, ST_ap, ap);
    XSetStatDouble(this, ST_am, am);
    XSetStatDouble(this, ST_af, af);
    XSetStatDouble(this, ST_bf, 1.0 - af);
    XSetStatDouble(this, ST_qq1, qq1);
    XSetStatDouble(this, ST_qq2, qq2);
    XSetStatDouble(this, ST_q1, q1);
    line(u"SMHCCA:PAR: qq1,qq2,q1:%e %e %e\n", qq1, qq2, q1);
    XSetStatDouble(this, ST_pp11, pp11);
    XSetStatDouble(this, ST_pp12, pp12);
    XSetStatDouble(this, ST_p11, p11);
    line(u"SMHCCA:PAR   pp11,pp12,p11:%e %e %e\n", pp11, pp12, p11);
    XSetStatDouble(this, ST_pp21, pp21);
    XSetStatDouble(this, ST_pp22, pp22);
    XSetStatDouble(this, ST_p21, p21);
    line(u"SMHCCA:PAR   pp21,pp22,p21:%e %e %e\n", pp21, pp22, p21);
    // Length of the noise phase; at least one tick, so that the phase always ends.
    XSetStatLong(this, ST_nn, std::max<XLONG>(XTruncLong(10.0 / b), 1));
    return XR_OK;
}

// A warm start keeps the states, so filter, cycle and amplitudes go on where they were. A cold
// start sets CYCLE0, which makes Step place the filter at rest for the first pv.
XSHORT SMHCCA::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    const double u0p = XInDouble(this, IN_u0_p), u0m = XInDouble(this, IN_u0_m);
    XSetStatBool(this, ST_CYCLE0, true);
    for (XSHORT i : {ST_iper, ST_ism_rgm, ST_idel, ST_isv_sgn, ST_ips0})
        XSetStatLong(this, i, 0);
    for (XSHORT i : {ST_ek, ST_sk, ST_skm1, ST_skm2, ST_sp0, ST_wkm1, ST_wkm2, ST_vkm1, ST_sks,
                     ST_mve_tmp})
        XSetStatDouble(this, i, 0.0);
    // The previous amplitudes are set too, because the regimes compute from them. As sp0 starts at
    // 0, a first setpoint further from zero than sp_dif makes the first control step load u0_p and
    // u0_m again, limited to hilim.
    XSetStatDouble(this, ST_uk_p, u0p);
    XSetStatDouble(this, ST_ukm1_p, u0p);
    XSetStatDouble(this, ST_uk_m, u0m);
    XSetStatDouble(this, ST_ukm1_m, u0m);
    XSetStatDouble(this, ST_beta0, XInDouble(this, IN_beta));
    XSetStatBool(this, ST_CNTRL, true);
    XSetStatBool(this, ST_MAN0, false);
    for (XSHORT i : {ST_TMODE0, ST_TUNE0, ST_TBRK0, ST_TAFF0, ST_TUNEF, ST_TOK})
        XSetStatBool(this, i, false);
    XSetOutLong(this, OUT_isv, 0);
    XSetOutBool(this, OUT_TBSY, false);
    XSetOutBool(this, OUT_TE, false);
    XSetOutLong(this, OUT_ite, 0);
    // p1 shows the cycle time until tuning results replace it.
    XSetOutDouble(this, OUT_p1, XStatDouble(this, ST_tcyc));
    return XR_OK;
}

// The tuner runs after the filter, whose new derivatives it needs, and before the control step, so
// that a change of CNTRL counts in the same tick. A skipped sample does not advance iper either,
// so it lengthens the cycle by one tick.
XSHORT SMHCCA::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const double sp = XInDouble(this, IN_sp), pv = XInDouble(this, IN_pv);
    if (!smhcc::SampleFinite(this, sp, pv, XInBool(this, IN_MAN), IN_hv))
        return XR_OK;
    // The error is pv - sp: en, and with it the sliding variable, goes negative when it is too
    // cold. The output de has the opposite sign.
    const double en = -(sp - pv);
    XSetOutDouble(this, OUT_de, -en);

    // Filter: (re)started in its steady state for pv on the first tick and when beta changed.
    const double qq1 = XStatDouble(this, ST_qq1), qq2 = XStatDouble(this, ST_qq2),
                 q1 = XStatDouble(this, ST_q1);
    const double beta = XInDouble(this, IN_beta);
    double wkm1 = XStatDouble(this, ST_wkm1), wkm2 = XStatDouble(this, ST_wkm2),
           vkm1 = XStatDouble(this, ST_vkm1);
    if (XStatBool(this, ST_CYCLE0) || beta != XStatDouble(this, ST_beta0)) {
        // At rest the recursions below give w (1 + qq1 + qq2) = pv and v (1 + q1) = pv. Starting
        // there makes both derivatives zero on this tick, while old or zero states would act like
        // a jump of pv.
        wkm1 = wkm2 = pv / ((1.0 + qq1) + qq2);
        vkm1 = pv / (1.0 + q1);
        XSetStatBool(this, ST_CYCLE0, false);
    }
    XSetStatDouble(this, ST_beta0, beta);
    const double wk = ((-qq1) * wkm1 - qq2 * wkm2) + pv;
    const double vk = (-q1) * vkm1 + pv;
    // The derivatives use the states from before this tick's update, so outside a restart the
    // current pv shows in them one tick later. The states must not be shifted before these sums.
    const double dek = (XStatDouble(this, ST_pp11) * wkm1 + XStatDouble(this, ST_pp12) * wkm2) +
                       XStatDouble(this, ST_p11) * vkm1;
    const double d2ek = (XStatDouble(this, ST_pp21) * wkm1 + XStatDouble(this, ST_pp22) * wkm2) +
                        XStatDouble(this, ST_p21) * vkm1;
    XSetStatDouble(this, ST_wk, wk);
    XSetStatDouble(this, ST_vk, vk);
    XSetStatDouble(this, ST_wkm2, wkm1);
    XSetStatDouble(this, ST_wkm1, wk);
    XSetStatDouble(this, ST_vkm1, vk);
    XSetStatDouble(this, ST_dek, dek);
    XSetStatDouble(this, ST_d2ek, d2ek);
    // Adds s = pv'' + 2 xi om pv' + om^2 (pv - sp); the setpoint's own derivatives do not enter.
    // At rest with sp = 25, pv = 20 and om = 0.01 a tick adds 0.0001 * -5 = -0.0005, and the minus
    // sign asks for heating.
    XSetStatDouble(this, ST_sks, ((XStatDouble(this, ST_sks) + d2ek) +
                                  XStatDouble(this, ST_const_P) * dek) +
                                     XStatDouble(this, ST_const_I) * en);
    XSetOutDouble(this, OUT_t_pv, pv);
    XSetOutDouble(this, OUT_t_dpv, dek);
    XSetOutDouble(this, OUT_t_d2pv, d2ek);

    Tuner(sp, pv, dek, d2ek, T);

    const XLONG ipwmc = XInLong(this, IN_ipwmc), iper = XStatLong(this, ST_iper);
    if (XStatBool(this, ST_CNTRL) && iper >= ipwmc)
        ControlStep(sp);
    // Restarting at 1 keeps the control steps ipwmc ticks apart: with 100, iper runs from 1 to 100
    // and the step falls on 100. The sum is also cleared while CNTRL is off, so it does not pile
    // up during tuning. INT32_MAX is tested first because iper + 1 would overflow.
    if (iper == INT32_MAX || iper + 1 > ipwmc) {
        XSetStatLong(this, ST_iper, 1);
        XSetStatDouble(this, ST_sks, 0.0);
    } else {
        XSetStatLong(this, ST_iper, iper + 1);
    }

    const XLONG ips = XInLong(this, IN_ips);
    if (ips != XStatLong(this, ST_ips0) && XStatBool(this, ST_TOK))
        ShowResults(ips);
    XSetStatLong(this, ST_ips0, ips);
    return XR_OK;
}

// Changes a local copy of the law's memory, which reaches the pins only through Tail, so Tail must
// stay the last call.
void SMHCCA::ControlStep(double sp)
{
    const bool bMan = XInBool(this, IN_MAN);
    const double hp = XInDouble(this, IN_hilim_p), hm = XInDouble(this, IN_hilim_m);
    smhcc::Law l = smhcc::Load(this, kPins);
    const double d = std::fabs(sp - XStatDouble(this, ST_sp0));
    XSetStatDouble(this, ST_sp0, sp);
    // A setpoint jump beyond sp_dif or the return from manual mode starts again from the initial
    // amplitudes. The negated test also resets when sp_dif is NaN. idel = 2 holds off regime
    // detection for two automatic steps; at the third, sk, skm1 and skm2 all come from the reset
    // step or later.
    if (!(d <= XInDouble(this, IN_sp_dif)) || (!bMan && XStatBool(this, ST_MAN0))) {
        const double u0p = XInDouble(this, IN_u0_p), u0m = XInDouble(this, IN_u0_m);
        l.rgm = 0;
        l.ukp = l.ukm1p = u0p < hp ? u0p : hp;
        l.ukm = l.ukm1m = u0m < hm ? u0m : hm;
        l.idel = 2;
    }
    // The history is shifted before sk is overwritten. sk is the sum divided by the cycle length,
    // and n is at least 1 so that ipwmc = 0 does not divide by zero.
    l.skm2 = l.skm1;
    l.skm1 = l.sk;
    const XLONG n = std::max<XLONG>(XInLong(this, IN_ipwmc), 1);
    l.sk = XStatDouble(this, ST_sks) / static_cast<double>(n);

    double u;
    if (bMan) {
        u = smhcc::Manual(l, XInDouble(this, IN_hv), hp, hm);
    } else {
        smhcc::Regime(l);
        l.bSat = false;
        const double ap = XStatDouble(this, ST_ap), am = XStatDouble(this, ST_am);
        // Amplitudes move in regimes 2 and 3; regime 0, left by a reset, holds them as regime 1
        // does. ap is the rate for a non-zero amplitude that heats at present, am for one that
        // cools.
        if (l.rgm == 1) {
            l.ukp = l.ukm1p;
            l.ukm = l.ukm1m;
        } else if (l.rgm == 2) {
            // s went up and stays up: less heating, then cooling (a negative cooling amplitude
            // heats, so it first comes back to zero).
            if (l.ukm1p > 0.0) {
                if (l.ukm1m < 0.0) {
                    l.ukm = l.ukm1m + ap;
                    if (l.ukm > -0.02)
                        l.ukm = 0.0;
                } else {
                    l.ukp = l.ukm1p - ap;
                    // Anything below 0.02 becomes exactly 0, so that the next step takes the next
                    // branch. With ap = 0.133, ukp goes 0.5, 0.367, 0.234, 0.101 and then 0
                    // instead of -0.032.
                    if (l.ukp < 0.02)
                        l.ukp = 0.0;
                }
            } else if (l.ukm1m < hm) {
                l.ukm = l.ukm1m + (l.ukm1m > 0.0 ? am : ap);
                if (l.ukm > hm)
                    l.ukm = hm;
            } else {
                // Cooling is already at its limit, so the heating amplitude goes below zero and
                // cools even while s < 0. Its bound is therefore the cooling limit, and passing it
                // raises SAT.
                l.ukp = l.ukm1p - am;
                if (l.ukp < -hm) {
                    l.ukp = -hm;
                    l.bSat = true;
                }
            }
        } else if (l.rgm == 3) {
            // The mirror image: less cooling, then heating.
            if (l.ukm1m > 0.0) {
                if (l.ukm1p < 0.0) {
                    l.ukp = l.ukm1p + am;
                    if (l.ukp > -0.02)
                        l.ukp = 0.0;
                } else {
                    l.ukm = l.ukm1m - am;
                    if (l.ukm < 0.02)
                        l.ukm = 0.0;
                }
            } else if (l.ukm1p < hp) {
                l.ukp = l.ukm1p + (l.ukm1p > 0.0 ? ap : am);
                if (l.ukp > hp)
                    l.ukp = hp;
            } else {
                // Heating is at its limit, so the cooling amplitude turns negative; Switch returns
                // -ukm, which then heats while s > 0. Hence the bound -hp.
                l.ukm = l.ukm1m - ap;
                if (l.ukm < -hp) {
                    l.ukm = -hp;
                    l.bSat = true;
                }
            }
        }
        u = smhcc::Switch(l);
    }
    smhcc::Tail(this, kPins, l, u, bMan);
}

// Ends a run and gives the output back to the control law. Codes: 1 pv too restless, 2 negative
// ut_p, 3 pv above sp before the peak was found, 4 peak too early. Tuner itself reports 5 for
// TBRK.
void SMHCCA::TuneError(XLONG k)
{
    XSetOutBool(this, OUT_TE, true);
    XSetOutLong(this, OUT_ite, k);
    XSetStatLong(this, ST_itphase, 0);
    XSetStatBool(this, ST_TMODEF, false);
    XSetStatBool(this, ST_CNTRL, true);
    XSetStatBool(this, ST_TUNEF, false);
}

// Page 0 copies six states by offset from tTc, so tTc, txi, tom, ttaup, ttaum and ttauf must stay
// adjacent in kStat, as p1..p6 must in kOut. Page 1 shows the measurements; another ips leaves the
// outputs alone.
void SMHCCA::ShowResults(XLONG ips)
{
    double p[6];
    if (ips == 0) {
        for (XSHORT i = 0; i < 6; ++i)
            p[i] = XStatDouble(this, static_cast<XSHORT>(ST_tTc + i));
    } else if (ips == 1) {
        p[0] = XStatDouble(this, ST_htp2);
        p[1] = XStatDouble(this, ST_hpeak2) - XStatDouble(this, ST_dpv0 + 2);
        p[2] = XStatDouble(this, ST_d0 + 2);
        p[3] = XStatDouble(this, ST_tgain);
        p[4] = p[5] = 0.0;
    } else {
        return;
    }
    for (XSHORT i = 0; i < 6; ++i)
        XSetOutDouble(this, static_cast<XSHORT>(OUT_p1 + i), p[i]);
}

// A state machine on itphase: 1 measures noise, 2 applies the heating step, 3 designs, 0 is idle.
// One phase runs per tick, so the design follows one tick after the peak is accepted.
void SMHCCA::Tuner(double sp, double pv, double dek, double d2ek, double T)
{
    const bool bTmode = XInBool(this, IN_TMODE), bTune = XInBool(this, IN_TUNE);
    // Acts on the rising edge of TMODE. With CNTRL off ControlStep no longer writes mv, so the
    // zero stays until the heating step or the return of control.
    if (bTmode && !XStatBool(this, ST_TMODE0)) {
        XSetOutDouble(this, OUT_mv, 0.0);
        XSetOutDouble(this, OUT_mve, 0.0);
        XSetOutBool(this, OUT_TBSY, true);
        XSetStatBool(this, ST_CNTRL, false);
        XSetStatBool(this, ST_TMODEF, true);
    }
    XSetStatBool(this, ST_TMODE0, bTmode);
    if (XInBool(this, IN_TBRK)) {
        XSetOutBool(this, OUT_TBSY, false);
        XSetOutBool(this, OUT_TE, true);
        XSetOutLong(this, OUT_ite, 5);
        XSetStatBool(this, ST_CNTRL, true);
        XSetStatBool(this, ST_TMODEF, false);
        XSetStatBool(this, ST_TUNEF, false);
    }
    // A run needs a rising edge of TUNE, no run in progress, and tuning mode or MAN. Started from
    // MAN without TMODE, the noise phase keeps the last manual output.
    if (bTune && !XStatBool(this, ST_TUNE0) && !XStatBool(this, ST_TUNEF) &&
        (XStatBool(this, ST_TMODEF) || XInBool(this, IN_MAN))) {
        XSetStatLong(this, ST_itime, 0);
        XSetStatLong(this, ST_in, 0);
        for (XSHORT i = 0; i < 6; ++i)
            XSetStatDouble(this, static_cast<XSHORT>(ST_min0 + i), i % 2 == 0 ? 1e38 : -1e38);
        XSetOutBool(this, OUT_TBSY, true);
        XSetOutBool(this, OUT_TE, false);
        XSetOutLong(this, OUT_ite, 0);
        XSetStatLong(this, ST_itphase, 1);
        XSetStatBool(this, ST_CNTRL, false);
        XSetStatBool(this, ST_TUNEF, true);
    }
    XSetStatBool(this, ST_TUNE0, bTune);
    if (!XStatBool(this, ST_TUNEF))
        return;

    const XLONG phase = XStatLong(this, ST_itphase);
    if (phase == 1) {
        // Noise: extremes of pv and of its derivatives at rest, each kept on its own (a
        // steadily falling value must still raise its maximum), then their ranges.
        const double v[3] = {pv, dek, d2ek};
        for (XSHORT k = 0; k < 3; ++k) {
            const XSHORT iMin = static_cast<XSHORT>(ST_min0 + 2 * k);
            if (v[k] < XStatDouble(this, iMin))
                XSetStatDouble(this, iMin, v[k]);
            if (v[k] > XStatDouble(this, iMin + 1))
                XSetStatDouble(this, static_cast<XSHORT>(iMin + 1), v[k]);
        }
        const XLONG in = XSatInc(XStatLong(this, ST_in));
        XSetStatLong(this, ST_in, in);
        if (in == XStatLong(this, ST_nn)) {
            for (XSHORT k = 0; k < 3; ++k) {
                const double mn = XStatDouble(this, static_cast<XSHORT>(ST_min0 + 2 * k)),
                             mx = XStatDouble(this, static_cast<XSHORT>(ST_min0 + 2 * k + 1));
                // The range serves as the noise size, the midpoint as the rest value: extremes of
                // -1 and 3 give 4 and 1.
                XSetStatDouble(this, static_cast<XSHORT>(ST_d0 + k), mx - mn);
                XSetStatDouble(this, static_cast<XSHORT>(ST_dpv0 + k), (mn + mx) / 2.0);
            }
            // The peak search starts from the rest value of pv''. The heating step follows only if
            // pv itself ranged over less than 0.5.
            XSetStatDouble(this, ST_hpeak2, XStatDouble(this, ST_dpv0 + 2));
            if (XStatDouble(this, ST_d0) < 0.5) {
                XSetStatLong(this, ST_itphase, 2);
                XSetStatBool(this, ST_SWON_H, true);
            } else {
                TuneError(1);
            }
        }
    } else if (phase == 2) {
        // Heating step: wait for the peak of pv''.
        if (XStatBool(this, ST_SWON_H)) {
            // SWON_H lets this run once, on the first tick of the phase; mv then keeps its value
            // because control is off.
            const double ut = XInDouble(this, IN_ut_p), hp = XInDouble(this, IN_hilim_p);
            double u = ut;
            if (ut < 0.0) {
                u = 0.0;
                TuneError(2);
            } else if (ut > hp) {
                u = hp;
            }
            XSetOutDouble(this, OUT_mv, u);
            XSetOutDouble(this, OUT_mve, u);
            XSetStatBool(this, ST_SWON_H, false);
        }
        const XLONG itime = XStatLong(this, ST_itime);
        const double hpeak2 = XStatDouble(this, ST_hpeak2), dpv2 = XStatDouble(this, ST_dpv0 + 2);
        if (pv > sp) {
            TuneError(3);
        } else if (d2ek > hpeak2) {
            // itime counts ticks since the heating step, so the last tick with a new maximum marks
            // the peak.
            XSetStatLong(this, ST_ipeak, itime);
            XSetStatDouble(this, ST_hpeak2, d2ek);
        } else if ((d2ek - dpv2) < 0.6 * (hpeak2 - dpv2) &&
                   (hpeak2 - dpv2) > 3.0 * XStatDouble(this, ST_d0 + 2)) {
            // The peak is accepted once pv'' falls below 60 % of its rise and the rise exceeds
            // three noise ranges: rest 0, range 0.001 and peak 0.01 accept below 0.006. The filter
            // delays slow signals by 2 T / beta, which is taken off: with T = 1 and beta = 0.01, a
            // peak at tick 500 gives 500 - 200 = 300.
            const double htp2 = static_cast<double>(XStatLong(this, ST_ipeak)) * T -
                                (2.0 * T) / XInDouble(this, IN_beta);
            XSetStatDouble(this, ST_htp2, htp2);
            if (htp2 < 10.0)
                TuneError(4);
            else
                XSetStatLong(this, ST_itphase, 3);
        }
        XSetStatLong(this, ST_itime, XSatInc(itime));
    } else if (phase == 3) {
        // Design from the peak time.
        const double htp2 = XStatDouble(this, ST_htp2);
        // htp2 = 300 gives tTc = 15, om about 0.0033, taup = 1500 and taum = tauf = 900. The cycle
        // is cut to a whole number and is at least 1: htp2 = 15 gives 0, raised to 1.
        const double x = static_cast<double>(XTruncLong(htp2 / 20.0));
        const double tTc = x > 1.0 ? x : 1.0;
        XSetStatDouble(this, ST_tTc, tTc);
        XSetStatLong(this, ST_itpwmc, XTruncLong(tTc / T));
        XSetStatDouble(this, ST_txi, 1.0);
        XSetStatDouble(this, ST_tom, 1.0 / htp2);
        XSetStatDouble(this, ST_ttaup, 5.0 * htp2);
        XSetStatDouble(this, ST_ttaum, 3.0 * htp2);
        XSetStatDouble(this, ST_ttauf, 3.0 * htp2);
        const double rise = XStatDouble(this, ST_hpeak2) - XStatDouble(this, ST_dpv0 + 2);
        XSetStatDouble(this, ST_tgain, (std::exp(1.0) * htp2) * rise);
        // From here on Step may show another page when ips changes; the current page is filled at
        // once.
        XSetStatBool(this, ST_TOK, true);
        ShowResults(XInLong(this, IN_ips));
        if (XInBool(this, IN_TAFF)) {
            // The designed parameters into the block's own inputs, marked written where they
            // changed, so that the next input update recomputes the coefficients.
            const XSHORT pairs[4][2] = {
                {IN_om, ST_tom}, {IN_taup, ST_ttaup}, {IN_taum, ST_ttaum}, {IN_tauf, ST_ttauf}};
            for (const auto& pr : pairs) {
                // The comparison must precede the copy, or no change would be found. The copy may
                // replace the flag word, so the written bit is saved and put back by itself, which
                // also keeps a mark that was already pending.
                _XAV* pIn = &GetInAddr(pr[0])->xav;
                const _XAV* pSt = GetStatAddr(pr[1]);
                if (AnyVarCompare(pIn, pSt) != 0)
                    pIn->avi |= XAVI_WRITTEN;
                const XWORD avi = pIn->avi;
                AnyVar2AnyVar(pIn, pSt);
                pIn->avi = static_cast<XWORD>((pIn->avi & ~XAVI_WRITTEN) | (avi & XAVI_WRITTEN));
            }
        }
        // Step tests CNTRL after this call, so the control law can act again in this same tick.
        XSetStatLong(this, ST_itphase, 0);
        XSetStatBool(this, ST_CNTRL, true);
        XSetStatBool(this, ST_TUNEF, false);
        XSetOutBool(this, OUT_TBSY, false);
        XSetStatBool(this, ST_TMODEF, false);
    }
}
