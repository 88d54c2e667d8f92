// SMHCCA, the sliding-mode heating/cooling controller with an autotuner (REG group). The law
// follows SMHCC's plan with an exactly discretised derivative filter (started in its steady
// state, restarted when beta changes), the sliding variable formed every tick and averaged
// over the cycle, and amplitudes that may change sign (a negative heating amplitude cools).
// The autotuner holds the output, measures the noise of pv and of its derivatives at rest,
// applies a heating step and takes the time of the peak of pv'' (less the filter's lag) as
// the quantity from which om, taup, taum and tauf are designed; TAFF writes them into the
// block's own parameters.
#pragma once

#include "PidPins.h"

// Describes the block through compile-time pin tables for inputs, outputs and states, and declares
// the methods that work on them. The class has no data members of its own: what must survive a
// tick lies in the state pins, reached through index constants looked up by pin name.
// OnParamChange prepares coefficients, Start sets the initial states, and Step runs the filter,
// then the tuner, then, at the end of a cycle, the control law. Some code walks neighbouring pins
// by offset, so the order within the tables is part of the contract.
class SMHCCA : public XBlockDef<SMHCCA> {
public:
    // The parameters marked XIF_WATCHED_PARAM are the ones OnParamChange turns into coefficients:
    // ipwmc, xi, om, taup, taum, beta and tauf. Plain XIF_PARAM ones such as hilim_p or sp_dif are
    // read directly where they are used. A parameter that enters a coefficient has to be watched,
    // or its change would not reach the states.
    static constexpr auto kIn = XIns(
        pidpins::Sig(u"sp", 37584), pidpins::Sig(u"pv", 37585), pidpins::Sig(u"hv", 37587),
        pidpins::Bit(u"MAN", 37588), pidpins::Bit(u"TMODE", 38036), pidpins::Bit(u"TUNE", 37589),
        pidpins::Bit(u"TBRK", 37590), pidpins::Bit(u"TAFF", 37651),
        XInPin(u"ips", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), XEnumHelp(37619, 37074)),
        XInPin(u"ipwmc", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(100), 37631),
        XInPinR(u"xi", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.5, 8.0, XAVDefDouble(1.0), 37632),
        XInPinR(u"om", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XTypeMax(XAVDefDouble(0.0)),
                XAVDefDouble(0.01), 37633),
        pidpins::Par(u"taup", XIF_WATCHED_PARAM, 700.0, 37634),
        pidpins::Par(u"taum", XIF_WATCHED_PARAM, 400.0, 37635),
        pidpins::Par(u"beta", XIF_WATCHED_PARAM, 0.01, 37636),
        XInPinR(u"hilim_p", XIF_PARAM, XTM_NUMERIC, 0.0, 1.0, XAVDefDouble(1.0), 37637),
        XInPinR(u"hilim_m", XIF_PARAM, XTM_NUMERIC, 0.0, 1.0, XAVDefDouble(1.0), 37638),
        pidpins::Par(u"u0_p", XIF_PARAM, 1.0, 37639), pidpins::Par(u"u0_m", XIF_PARAM, 1.0, 37640),
        pidpins::Par(u"sp_dif", XIF_PARAM, 10.0, 37641),
        pidpins::Par(u"tauf", XIF_WATCHED_PARAM, 400.0, 37642),
        XInPinR(u"itm", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1),
                XEnumHelp(38037, 37093)),
        XInPinR(u"ut_p", XIF_PARAM, XTM_NUMERIC, 0.0, 1.0, XAVDefDouble(1.0), 38038),
        XInPinR(u"ut_m", XIF_PARAM, XTM_NUMERIC, 0.0, 1.0, XAVDefDouble(1.0), 38039));
    // The first eight outputs must keep the order of the enum in SmhccLaw.h, because Tail writes
    // them by those fixed numbers and not by name. p1..p6 must stay adjacent, since ShowResults
    // fills them by offset from p1.
    static constexpr auto kOut = XOuts(
        pidpins::D(u"mv", 37599), pidpins::D(u"mve", 37643), pidpins::D(u"de", 37601),
        pidpins::B(u"SAT", 37569), pidpins::L(u"isv", 37644), pidpins::D(u"t_ukp", 37645),
        pidpins::D(u"t_ukm", 37646), pidpins::D(u"t_sk", 37647), pidpins::D(u"t_pv", 37648),
        pidpins::D(u"t_dpv", 37649), pidpins::D(u"t_d2pv", 37650), pidpins::B(u"TBSY", 37602),
        pidpins::B(u"TE", 37603), XOutPin(u"ite", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37078)),
        pidpins::D(u"p1", 37621), pidpins::D(u"p2", 37621), pidpins::D(u"p3", 37621),
        pidpins::D(u"p4", 37621), pidpins::D(u"p5", 37621), pidpins::D(u"p6", 37621));
    // The memory of the filter, the control law and the tuner. tTc to ttauf form a run that
    // ShowResults reads by offset as results page 0; no assertion below guards that order, so a
    // state inserted between them would shift the page.
    static constexpr auto kStat = XOuts(
        pidpins::D(u"tcyc"), pidpins::D(u"const_P"), pidpins::D(u"const_I"), pidpins::D(u"uk_p"),
        pidpins::D(u"uk_m"), pidpins::D(u"ukm1_p"), pidpins::D(u"ukm1_m"), pidpins::D(u"dup"),
        pidpins::D(u"dum"), pidpins::D(u"ek"), pidpins::D(u"dek"), pidpins::D(u"d2ek"),
        pidpins::D(u"sks"), pidpins::D(u"sk"), pidpins::D(u"skm1"), pidpins::D(u"skm2"),
        pidpins::D(u"vk"), pidpins::D(u"vkm1"), pidpins::D(u"wk"), pidpins::D(u"wkm1"),
        pidpins::D(u"wkm2"), pidpins::D(u"pp11"), pidpins::D(u"pp12"), pidpins::D(u"p11"),
        pidpins::D(u"pp21"), pidpins::D(u"pp22"), pidpins::D(u"p21"), pidpins::D(u"qq1"),
        pidpins::D(u"qq2"), pidpins::D(u"q1"), pidpins::D(u"beta0"), pidpins::D(u"fsp0"),
        pidpins::D(u"ap"), pidpins::D(u"am"), pidpins::D(u"sp0"), pidpins::D(u"mve_tmp"),
        pidpins::D(u"af"), pidpins::D(u"bf"), pidpins::D(u"min0"), pidpins::D(u"max0"),
        pidpins::D(u"min1"), pidpins::D(u"max1"), pidpins::D(u"min2"), pidpins::D(u"max2"),
        pidpins::D(u"d0"), pidpins::D(u"d1"), pidpins::D(u"d2"), pidpins::D(u"dpv0"),
        pidpins::D(u"dpv1"), pidpins::D(u"dpv2"), pidpins::D(u"htp2"), pidpins::D(u"hpeak2"),
        pidpins::D(u"ctp2"), pidpins::D(u"cpeak2"), pidpins::D(u"tTc"), pidpins::D(u"txi"),
        pidpins::D(u"tom"), pidpins::D(u"ttaup"), pidpins::D(u"ttaum"), pidpins::D(u"ttauf"),
        pidpins::D(u"tgain"), pidpins::L(u"iper"), pidpins::L(u"ism_rgm"), pidpins::L(u"idel"),
        pidpins::B(u"MAN0"), pidpins::L(u"isv_sgn"), pidpins::B(u"CYCLE0"), pidpins::B(u"TUNE0"),
        pidpins::B(u"TBRK0"), pidpins::B(u"TAFF0"), pidpins::B(u"TUNEF"), pidpins::L(u"itpwmc"),
        pidpins::L(u"itime"), pidpins::L(u"nn"), pidpins::L(u"in"), pidpins::L(u"itphase"),
        pidpins::L(u"ipeak"), pidpins::B(u"CNTRL"), pidpins::B(u"SWON_H"), pidpins::B(u"SWON_C"),
        pidpins::B(u"TMODE0"), pidpins::B(u"TMODEF"), pidpins::B(u"TOK"), pidpins::L(u"ips0"));
    static constexpr XClassDef kDef = {u"SMHCCA", XLibClsid(0x48A), 37439, kLibReg, 0};

// Pastes the prefix onto the pin name and looks the index up in the table at compile time:
// SMHCCA_PIN(IN, kIn, sp) defines IN_sp from u"sp". A pin inserted into a table therefore moves
// these constants along with it.
#define SMHCCA_PIN(kind, tab, name) static constexpr XSHORT kind##_##name = XPin(tab, u## #name)
    SMHCCA_PIN(IN, kIn, sp); SMHCCA_PIN(IN, kIn, pv); SMHCCA_PIN(IN, kIn, hv);
    SMHCCA_PIN(IN, kIn, MAN); SMHCCA_PIN(IN, kIn, TMODE); SMHCCA_PIN(IN, kIn, TUNE);
    SMHCCA_PIN(IN, kIn, TBRK); SMHCCA_PIN(IN, kIn, TAFF); SMHCCA_PIN(IN, kIn, ips);
    SMHCCA_PIN(IN, kIn, ipwmc); SMHCCA_PIN(IN, kIn, xi); SMHCCA_PIN(IN, kIn, om);
    SMHCCA_PIN(IN, kIn, taup); SMHCCA_PIN(IN, kIn, taum); SMHCCA_PIN(IN, kIn, beta);
    SMHCCA_PIN(IN, kIn, hilim_p); SMHCCA_PIN(IN, kIn, hilim_m); SMHCCA_PIN(IN, kIn, u0_p);
    SMHCCA_PIN(IN, kIn, u0_m); SMHCCA_PIN(IN, kIn, sp_dif); SMHCCA_PIN(IN, kIn, tauf);
    SMHCCA_PIN(IN, kIn, ut_p);
    SMHCCA_PIN(OUT, kOut, mv); SMHCCA_PIN(OUT, kOut, mve); SMHCCA_PIN(OUT, kOut, de);
    SMHCCA_PIN(OUT, kOut, isv); SMHCCA_PIN(OUT, kOut, t_pv); SMHCCA_PIN(OUT, kOut, t_dpv);
    SMHCCA_PIN(OUT, kOut, t_d2pv); SMHCCA_PIN(OUT, kOut, TBSY); SMHCCA_PIN(OUT, kOut, TE);
    SMHCCA_PIN(OUT, kOut, ite); SMHCCA_PIN(OUT, kOut, p1);
// The same lookup for the state table, giving names such as ST_sk.
#define SMHCCA_ST(name) SMHCCA_PIN(ST, kStat, name)
    SMHCCA_ST(tcyc); SMHCCA_ST(const_P); SMHCCA_ST(const_I); SMHCCA_ST(uk_p); SMHCCA_ST(uk_m);
    SMHCCA_ST(ukm1_p); SMHCCA_ST(ukm1_m); SMHCCA_ST(ek); SMHCCA_ST(dek); SMHCCA_ST(d2ek);
    SMHCCA_ST(sks); SMHCCA_ST(sk); SMHCCA_ST(skm1); SMHCCA_ST(skm2); SMHCCA_ST(vk);
    SMHCCA_ST(vkm1); SMHCCA_ST(wk); SMHCCA_ST(wkm1); SMHCCA_ST(wkm2); SMHCCA_ST(pp11);
    SMHCCA_ST(pp12); SMHCCA_ST(p11); SMHCCA_ST(pp21); SMHCCA_ST(pp22); SMHCCA_ST(p21);
    SMHCCA_ST(qq1); SMHCCA_ST(qq2); SMHCCA_ST(q1); SMHCCA_ST(beta0); SMHCCA_ST(ap);
    SMHCCA_ST(am); SMHCCA_ST(sp0); SMHCCA_ST(mve_tmp); SMHCCA_ST(af); SMHCCA_ST(bf);
    // min0, d0 and dpv0 name just the start of their runs; the tuner adds 2 * k or k for signal k,
    // where 0 is pv, 1 its first and 2 its second derivative. So ST_dpv0 + 2 is the rest value of
    // pv''.
    SMHCCA_ST(min0); SMHCCA_ST(d0); SMHCCA_ST(dpv0); SMHCCA_ST(htp2); SMHCCA_ST(hpeak2);
    SMHCCA_ST(tTc); SMHCCA_ST(txi); SMHCCA_ST(tom); SMHCCA_ST(ttaup); SMHCCA_ST(ttaum);
    SMHCCA_ST(ttauf); SMHCCA_ST(tgain); SMHCCA_ST(iper); SMHCCA_ST(ism_rgm); SMHCCA_ST(idel);
    SMHCCA_ST(MAN0); SMHCCA_ST(isv_sgn); SMHCCA_ST(CYCLE0); SMHCCA_ST(TUNE0); SMHCCA_ST(TBRK0);
    SMHCCA_ST(TAFF0); SMHCCA_ST(TUNEF); SMHCCA_ST(itpwmc); SMHCCA_ST(itime); SMHCCA_ST(nn);
    SMHCCA_ST(in); SMHCCA_ST(itphase); SMHCCA_ST(ipeak); SMHCCA_ST(CNTRL); SMHCCA_ST(SWON_H);
    SMHCCA_ST(TMODE0); SMHCCA_ST(TMODEF); SMHCCA_ST(TOK); SMHCCA_ST(ips0);
#undef SMHCCA_ST
#undef SMHCCA_PIN
    // min0..max2, d0..d2, dpv0..dpv2 stand in order: the noise phase reaches them by offset.
    static_assert(XPin(kStat, u"max2") == ST_min0 + 5 && XPin(kStat, u"d2") == ST_d0 + 2 &&
                  XPin(kStat, u"dpv2") == ST_dpv0 + 2);

    // Returns an error and leaves the coefficients as they were when the period is not positive,
    // beta is not above zero or a result is not finite.
    XSHORT OnParamChange() override;
    // bWarm set keeps the states untouched; otherwise they get their initial values, with the
    // amplitudes taken from u0_p and u0_m.
    XSHORT Start(XBYTE bWarm);
    // One tick; a sample that is not finite returns XR_OK without changing anything.
    XSHORT Step();

private:
    // Called on each tick with a sound sample, also when no run is active, because it tracks the
    // edges of TMODE and TUNE. T turns tick counts into time.
    void Tuner(double sp, double pv, double dek, double d2ek, double T);
    // Reports code k on ite, raises TE and turns the control law on again.
    void TuneError(XLONG k);
    // Copies results page ips to p1..p6; 0 is the design, 1 the measurements.
    void ShowResults(XLONG ips);
    // Runs at the end of a cycle while CNTRL is set, and expects the finished sum in ST_sks, which
    // Step clears only afterwards.
    void ControlStep(double sp);
};
