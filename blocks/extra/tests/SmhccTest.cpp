// SMHCC and SMHCCA: coefficients against their known values, the filters' start and steady
// state, the control cycle, the regime/direction/amplitude tables, manual mode and resets, a
// closed loop on a process heated and cooled with different gains; SMHCCA's autotuner: the
// design from a peak time, its errors, and an experiment on a third-order process.
#include <algorithm>
#include <cmath>
#include <string>

#include "PidHarness.h"
#include "PlantSim.h"

using namespace extratest;

namespace {

// SMHCC or SMHCCA with its parameters written, driven by sp and pv.
struct SmRig : ExtraRig {
    SmRig(const XCHAR* cls, double T, const std::string& params) : ExtraRig(cls, T)
    {
        pidtest::WriteParams(*this, params);
    }
    void Tick(double sp, double pv) const
    {
        Set(u"sp", sp);
        Set(u"pv", pv);
        EXPECT_EQ(Block()->Main(), XR_OK);
    }
    void SetStat(const XCHAR* n, double v) const { XDouble2AnyVar(Stat(n), v); }
};

struct Smhcc : SmRig {
    explicit Smhcc(double T = 1.0, const std::string& params = "") : SmRig(u"SMHCC", T, params) {}
};

TEST(Smhcc, CoefficientsOfTheDefaults)
{
    Smhcc c;
    ASSERT_EQ(c->Init(0), XR_OK);
    EXPECT_EQ(c.SD(u"tcyc"), 100.0);
    EXPECT_EQ(c.SD(u"const_P"), 0.02);
    EXPECT_EQ(c.SD(u"const_I"), 0.0001);
    EXPECT_EQ(c.SD(u"ap"), 0.13312210024981840);
    EXPECT_EQ(c.SD(u"am"), 0.22119921692859512);
    EXPECT_EQ(c.SD(u"bf"), 0.22119921692859512);
    EXPECT_EQ(c.SD(u"af"), 0.77880078307140490);
    EXPECT_EQ(c.SD(u"q1"), -2.9800002499875933);
    EXPECT_EQ(c.SD(u"q2"), 2.960199995024999);
    EXPECT_EQ(c.SD(u"q3"), -0.9801987549875308);
    EXPECT_EQ(c.SD(u"p00"), 0.009950124999984532);
    EXPECT_EQ(c.SD(u"p10"), 9.925249996875154e-05);
    EXPECT_EQ(c.SD(u"p20"), 4.950249375000078e-07);
    EXPECT_EQ(c.SD(u"p12"), -c.SD(u"p10"));
    EXPECT_EQ(c.SD(u"p23"), c.SD(u"p20"));
    // Unit gain of the filtered value (ill-conditioned sums: relative comparison).
    const double num = c.SD(u"p00") + c.SD(u"p01") + c.SD(u"p02") + c.SD(u"p03");
    const double den = 1.0 + c.SD(u"q1") + c.SD(u"q2") + c.SD(u"q3");
    EXPECT_NEAR(num / den, 1.0, 1e-9);

    Smhcc z(1.0, "tauf=0 ipwmc=7");
    ASSERT_EQ(z->Init(0), XR_OK);
    EXPECT_EQ(z.SD(u"af"), 0.9900498337491681);
}

TEST(Smhcc, RefusedCoefficients)
{
    // No period; no observer for a bandwidth of zero; the previous set stays.
    Smhcc c(0.0);
    EXPECT_EQ(c->Init(0), XR_NO_PERIOD);
    Smhcc b(1.0, "beta=0");
    EXPECT_LT(b->Init(0), -99);
    Smhcc r;
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Write(u"beta", -1.0);
    EXPECT_EQ(r->Main(), XR_INPUT_ERROR);
    EXPECT_EQ(r.SD(u"q1"), -2.9800002499875933);
    // A cycle below one tick runs the control step every tick on single samples.
    Smhcc n(1.0, "ipwmc=-5");
    ASSERT_EQ(n->Init(0), XR_OK);
    EXPECT_EQ(n.SD(u"tcyc"), 1.0);
    n.Tick(0.0, 1.0);
    EXPECT_EQ(n.D(u"mv"), -1.0);
    EXPECT_TRUE(std::isfinite(n.SD(u"ek")));
}

TEST(Smhcc, ObserverStartAndSteadyState)
{
    // Started with all delays at pv (not its steady state): the first filtered value is about
    // 0.01 pv; it settles to pv with zero derivatives, and a ramp gives its slope.
    Smhcc c(1.0, "beta=0.2");
    ASSERT_EQ(c->Init(0), XR_OK);
    Smhcc d;
    ASSERT_EQ(d->Init(0), XR_OK);
    d.Tick(0.0, 5.0);
    EXPECT_NEAR(d.D(u"t_pv"), 0.009951 * 5.0, 1e-5);
    EXPECT_EQ(d.D(u"de"), -5.0);
    for (int i = 0; i < 400; ++i)
        c.Tick(0.0, 5.0);
    EXPECT_NEAR(c.D(u"t_pv"), 5.0, 1e-6);
    EXPECT_NEAR(c.D(u"t_dpv"), 0.0, 1e-8);
    EXPECT_NEAR(c.D(u"t_d2pv"), 0.0, 1e-8);
    for (int i = 0; i < 400; ++i)
        c.Tick(0.0, 5.0 + 0.5 * i);
    EXPECT_NEAR(c.D(u"t_dpv"), 0.5, 1e-6);
    EXPECT_NEAR(c.D(u"t_d2pv"), 0.0, 1e-8);
}

TEST(Smhcc, ControlCycleAndStepCount)
{
    // ipwmc 3: control steps on ticks 3, 6, 9; too cold heats with u0_p and counts down.
    Smhcc c(1.0, "ipwmc=3 u0_p=0.7");
    ASSERT_EQ(c->Init(0), XR_OK);
    const double mv[] = {0, 0, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7, 0.7};
    const XLONG isv[] = {0, 0, -1, -1, -1, -2, -2, -2, -3};
    for (int k = 0; k < 9; ++k) {
        SCOPED_TRACE(k + 1);
        c.Tick(5.0, 0.0);
        EXPECT_EQ(c.D(u"mv"), mv[k]);
        EXPECT_EQ(c.L(u"isv"), isv[k]);
    }
    // The first step's setpoint jump from sp0 = 0 was no reset (5 <= sp_dif).
    EXPECT_EQ(c.SL(u"iper"), 1);
    // Too warm: cooling with u0_m, the count restarts at +1.
    for (int k = 0; k < 3; ++k)
        c.Tick(5.0, 100.0);
    EXPECT_EQ(c.D(u"mv"), -1.0);
    EXPECT_EQ(c.L(u"isv"), 1);
}

// A block whose observer is switched off (zero coefficients): with om 1 and xi 0 the sliding
// variable of a step is pv - sp, so the tables can be driven step by step.
struct Law : Smhcc {
    Law() : Smhcc(1.0, "ipwmc=1 xi=0 om=1 hilim_p=1 hilim_m=0.8")
    {
        EXPECT_EQ(Block()->Init(0), XR_OK);
        for (const XCHAR* n : {u"q1", u"q2", u"q3", u"p00", u"p01", u"p02", u"p03", u"p10",
                               u"p11", u"p12", u"p13", u"p20", u"p21", u"p22", u"p23"})
            SetStat(n, 0.0);
        SetStat(u"ap", 0.1);
        SetStat(u"am", 0.2);
    }
};

TEST(Smhcc, RegimeDirectionsAndAmplitudes)
{
    struct Row {
        const char* what;
        double skm1, sk, s;  // the two previous sliding variables, the new one
        double ukp, ukm;     // previous amplitudes
        int rgm0, idup0, idum0;
        int rgm, idup, idum;
        double ukpOut, ukmOut, mv;
        bool sat;
    } rows[] = {
        {"sign change holds", 1, -1, 2, 0.5, 0.5, 0, 1, 1, 1, 0, 0, 0.5, 0.5, -0.5, false},
        {"zero holds", 1, 1, 0, 0.5, 0.5, 0, 0, 0, 1, 0, 0, 0.5, 0.5, 0.0, false},
        {"regime 2, heating left", -1, 2, 3, 0.5, 0.5, 0, 0, 0, 2, -1, 0, 0.4, 0.5, -0.5, false},
        {"regime 2, heating spent", -1, 2, 3, 0.02, 0.5, 0, 0, 0, 2, 0, 1, 0.0, 0.7, -0.7, false},
        {"regime 2, cooling from 0.02", -1, 2, 3, 0.0, 0.0, 0, 0, 0, 2, 0, 1, 0.0, 0.22, -0.22,
         false},
        {"regime 2, cooling saturates", -1, 2, 3, 0.0, 0.7, 0, 0, 0, 2, 0, 1, 0.0, 0.8, -0.8, true},
        {"regime 3, cooling left", 1, -2, -3, 0.5, 0.5, 0, 0, 0, 3, 0, -1, 0.5, 0.3, 0.5, false},
        {"regime 3, cooling spent", 1, -2, -3, 0.5, 0.01, 0, 0, 0, 3, 1, 0, 0.6, 0.0, 0.6, false},
        {"regime 3, heating saturates", 1, -2, -3, 0.95, 0.0, 0, 0, 0, 3, 1, 0, 1.0, 0.0, 1.0,
         true},
        {"lowering stops at 0", -1, 2, 3, 0.05, 0.5, 0, 0, 0, 2, -1, 0, 0.0, 0.5, -0.5, false},
        // Same signs without a crossing: the regime and its directions carry on.
        {"regime kept", 2, 2, 3, 0.5, 0.5, 2, -1, 0, 2, -1, 0, 0.4, 0.5, -0.5, false},
        {"regime 0 keeps directions", 2, 2, 3, 0.5, 0.5, 0, 1, -1, 0, 1, -1, 0.6, 0.3, -0.3, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Law c;
        c.SetStat(u"skm1", r.skm1);
        c.SetStat(u"sk", r.sk);
        c.SetStat(u"ukm1_p", r.ukp);
        c.SetStat(u"ukm1_m", r.ukm);
        XSetPinLong(c.Stat(u"ism_rgm"), r.rgm0);
        XSetPinLong(c.Stat(u"idup"), r.idup0);
        XSetPinLong(c.Stat(u"idum"), r.idum0);
        c.Tick(0.0, r.s);
        EXPECT_EQ(c.SL(u"ism_rgm"), r.rgm);
        EXPECT_EQ(c.SL(u"idup"), r.idup);
        EXPECT_EQ(c.SL(u"idum"), r.idum);
        EXPECT_NEAR(c.D(u"t_ukp"), r.ukpOut, 1e-15);
        EXPECT_NEAR(c.D(u"t_ukm"), r.ukmOut, 1e-15);
        EXPECT_NEAR(c.D(u"mv"), r.mv, 1e-15);
        EXPECT_EQ(XPinBool(c.Out(u"SAT")), r.sat);
        EXPECT_EQ(c.D(u"t_sk"), r.s);
    }
}

TEST(Smhcc, ResetsAndManualMode)
{
    // A setpoint jump above sp_dif resets the amplitudes and blocks the regime for two steps;
    // a jump of exactly sp_dif does not.
    for (double jump : {10.0, 10.5}) {
        SCOPED_TRACE(jump);
        Law c;
        c.Tick(0.0, 1.0);
        c.SetStat(u"ukm1_m", 0.3);
        c.Tick(jump, jump + 1.0);
        const bool reset = jump > 10.0;
        EXPECT_EQ(c.SL(u"idel"), reset ? 1 : 0);
        EXPECT_EQ(c.D(u"t_ukm"), reset ? 0.8 : 0.3);  // u0_m limited by hilim_m
    }
    Law c;
    struct Row {
        double hv, mv;
        bool sat;
    } rows[] = {{2.0, 1.0, true}, {-2.0, -0.8, true}, {0.4, 0.4, false}};
    c.Set(u"MAN", 1.0);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.hv);
        c.Set(u"hv", r.hv);
        c.Tick(0.0, 1.0);
        EXPECT_EQ(c.D(u"mv"), r.mv);
        EXPECT_EQ(c.D(u"mve"), r.mv);
        EXPECT_EQ(XPinBool(c.Out(u"SAT")), r.sat);
        EXPECT_EQ(c.L(u"isv"), 0);
    }
    // Back to automatic: amplitudes back at u0, regime detection held off.
    c.SetStat(u"ukm1_m", 0.3);
    c.Set(u"MAN", 0.0);
    c.Tick(0.0, 1.0);
    EXPECT_EQ(c.D(u"t_ukm"), 0.8);
    EXPECT_EQ(c.D(u"mv"), -0.8);
    EXPECT_EQ(c.SL(u"idel"), 1);
}

TEST(Smhcc, ClosedLoopOnAHeatedAndCooledProcess)
{
    // tau y' = -y + 80 max(u, 0) + 40 min(u, 0), ambient 0, tau 300 s: mv takes only +uk_p,
    // -uk_m or 0, changes only at cycle ends, the amplitudes stay within their limits, and the
    // temperature settles near the setpoint.
    Smhcc c(1.0, "ipwmc=2 om=0.05 beta=0.5 taup=100 taum=100 tauf=20 u0_p=0.5 u0_m=0.5");
    ASSERT_EQ(c->Init(0), XR_OK);
    const XLONG kCycle = XPinLong(c.In(u"ipwmc"));
    plantsim::Process plant = plantsim::Process::Fopdt(1.0, 300.0, 0.0, 1.0);
    const double sp = 40.0;
    double y = 0.0, mv = 0.0, sum = 0.0;
    int n = 0;
    for (int k = 1; k <= 6000; ++k) {
        c.Tick(sp, y);
        const double u = c.D(u"mv");
        if (k % kCycle != 0) {
            ASSERT_EQ(u, mv) << k;
        }
        mv = u;
        const double ukp = c.D(u"t_ukp"), ukm = c.D(u"t_ukm");
        ASSERT_TRUE(u == ukp || u == -ukm || u == 0.0) << k;
        ASSERT_TRUE(ukp >= 0.0 && ukp <= 1.0 && ukm >= 0.0 && ukm <= 1.0) << k;
        y = plant.Step(80.0 * std::max(u, 0.0) + 40.0 * std::min(u, 0.0));
        if (k > 4000) {
            sum += y;
            ++n;
        }
    }
    EXPECT_NEAR(sum / n, sp, 2.0);
}

}  // namespace

// ---- SMHCCA ---------------------------------------------------------------------------------

namespace {

struct Smhcca : SmRig {
    explicit Smhcca(double T = 1.0, const std::string& params = "") : SmRig(u"SMHCCA", T, params) {}
    bool B(const XCHAR* n) const { return XPinBool(Out(n)); }
};

TEST(Smhcca, CoefficientsOfTheExactFilter)
{
    Smhcca c;
    ASSERT_EQ(c->Init(0), XR_OK);
    EXPECT_EQ(c.SD(u"qq1"), -1.9899503329158361);
    EXPECT_EQ(c.SD(u"qq2"), 0.9900498337491681);
    EXPECT_EQ(c.SD(u"q1"), -0.9900498337491681);
    EXPECT_EQ(c.SD(u"pp11"), 9.900167081668076e-05);
    EXPECT_EQ(c.SD(u"pp12"), -9.999667915000065e-05);
    EXPECT_EQ(c.SD(u"p11"), 9.950166250831894e-05);
    EXPECT_EQ(c.SD(u"pp21"), -4.983333416541669e-09);
    EXPECT_EQ(c.SD(u"pp22"), -4.966749916679447e-09);
    EXPECT_EQ(c.SD(u"p21"), 9.950166250831893e-07);
    EXPECT_EQ(c.SL(u"nn"), 1000);
    EXPECT_EQ(c.SD(u"ap"), 0.13312210024981840);
    EXPECT_EQ(c.D(u"p1"), 100.0);  // tcyc until the first design
    // No period: Main refuses every tick; a bandwidth above 10 still gives a noise phase.
    Smhcca z(0.0);
    EXPECT_EQ(z->Init(0), XR_NO_PERIOD);
    EXPECT_EQ(z->Main(), XR_NO_PERIOD);
    Smhcca w(1.0, "beta=20");
    ASSERT_EQ(w->Init(0), XR_OK);
    EXPECT_EQ(w.SL(u"nn"), 1);
}

TEST(Smhcca, FilterStartsInSteadyStateAndFollowsARamp)
{
    Smhcca c(1.0, "beta=0.05");
    ASSERT_EQ(c->Init(0), XR_OK);
    for (int k = 0; k < 5; ++k) {
        c.Tick(0.0, 30.0);
        EXPECT_NEAR(c.D(u"t_dpv"), 0.0, 1e-9);
        EXPECT_NEAR(c.D(u"t_d2pv"), 0.0, 1e-9);
        EXPECT_EQ(c.D(u"t_pv"), 30.0);
    }
    for (int k = 1; k <= 800; ++k)
        c.Tick(0.0, 30.0 + k);
    EXPECT_NEAR(c.D(u"t_dpv"), 1.0, 1e-3);
    EXPECT_NEAR(c.D(u"t_d2pv"), 0.0, 1e-4);  // the exact filter's bias on a ramp
    // A new bandwidth restarts the filter at the current pv.
    c.Write(u"beta", 0.1);
    c.Tick(0.0, 900.0);
    EXPECT_NEAR(c.D(u"t_dpv"), 0.0, 1e-9);
}

TEST(Smhcca, FirstControlStepAfterOneMoreTick)
{
    Smhcca c(1.0, "ipwmc=3 u0_p=0.6");
    ASSERT_EQ(c->Init(0), XR_OK);
    const double mv[] = {0, 0, 0, 0.6, 0.6, 0.6, 0.6};
    for (int k = 0; k < 7; ++k) {
        c.Tick(5.0, 0.0);
        EXPECT_EQ(c.D(u"mv"), mv[k]) << k + 1;
    }
    EXPECT_EQ(c.L(u"isv"), -2);  // steps on ticks 4 and 7
}

// Filter switched off and om 1: the per-tick sliding variable is pv - sp; with ipwmc 1 the
// control steps run every tick from the second on.
struct Law2 : Smhcca {
    Law2() : Smhcca(1.0, "ipwmc=1 om=1 hilim_p=1 hilim_m=0.8")
    {
        EXPECT_EQ(Block()->Init(0), XR_OK);
        for (const XCHAR* n : {u"pp11", u"pp12", u"p11", u"pp21", u"pp22", u"p21"})
            SetStat(n, 0.0);
        Tick(0.0, 0.0);
        Tick(0.0, 0.0);
        SetStat(u"ap", 0.02);
        SetStat(u"am", 0.1);
    }
};

TEST(Smhcca, AmplitudesThroughZero)
{
    struct Row {
        const char* what;
        double skm1, sk, s, ukp, ukm;
        double ukpOut, ukmOut, mv;
        bool sat;
    } rows[] = {
        {"regime 1 holds", 1, -1, 2, 0.5, 0.5, 0.5, 0.5, -0.5, false},
        {"2: heating lowered to zero", -1, 2, 3, 0.01, 0.3, 0.0, 0.3, -0.3, false},
        {"2: heating lowered", -1, 2, 3, 0.5, 0.3, 0.48, 0.3, -0.3, false},
        {"2: heating cooling back to zero", -1, 2, 3, 0.5, -0.5, 0.5, -0.48, 0.48, false},
        {"2: cooling raised by am", -1, 2, 3, 0.0, 0.3, 0.0, 0.4, -0.4, false},
        {"2: cooling from below zero by ap", -1, 2, 3, 0.0, -0.5, 0.0, -0.48, 0.48, false},
        {"2: cooling capped", -1, 2, 3, 0.0, 0.75, 0.0, 0.8, -0.8, false},
        {"2: heating goes negative", -1, 2, 3, -0.1, 0.8, -0.2, 0.8, -0.8, false},
        {"2: negative heating saturates", -1, 2, 3, -0.75, 0.8, -0.8, 0.8, -0.8, true},
        {"3: cooling lowered", 1, -2, -3, 0.3, 0.5, 0.3, 0.4, 0.3, false},
        {"3: heating raised by ap", 1, -2, -3, 0.3, 0.0, 0.32, 0.0, 0.32, false},
        {"3: negative cooling saturates", 1, -2, -3, 1.0, -0.99, 1.0, -1.0, 1.0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Law2 c;
        c.SetStat(u"skm1", r.skm1);
        c.SetStat(u"sk", r.sk);
        c.SetStat(u"ukm1_p", r.ukp);
        c.SetStat(u"ukm1_m", r.ukm);
        c.SetStat(u"uk_p", r.ukp);
        c.SetStat(u"uk_m", r.ukm);
        c.Tick(0.0, r.s);
        EXPECT_NEAR(c.D(u"t_ukp"), r.ukpOut, 1e-15);
        EXPECT_NEAR(c.D(u"t_ukm"), r.ukmOut, 1e-15);
        EXPECT_NEAR(c.D(u"mv"), r.mv, 1e-15);
        EXPECT_EQ(c.B(u"SAT"), r.sat);
    }
    // A reset takes the initial amplitudes within the upper limits.
    Law2 c;
    c.Write(u"u0_p", 1.5);
    c.Tick(20.0, 19.0);
    EXPECT_EQ(c.D(u"t_ukp"), 1.0);
    EXPECT_EQ(c.SL(u"idel"), 1);
}

TEST(Smhcca, DesignFromThePeakTime)
{
    // T 1 s, beta 0.01, peak on step-phase tick 400: htp2 = 400 - 200.
    Smhcca c;
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"MAN", 1.0);
    c.Set(u"TUNE", 1.0);
    c.Set(u"TAFF", 1.0);
    c.Tick(100.0, 20.0);
    ASSERT_EQ(c.SL(u"itphase"), 1);
    c.Write(u"taup", 1000.0);  // equal to the design: rewritten without the changed mark
    XSetPinLong(c.Stat(u"itphase"), 2);
    XSetPinLong(c.Stat(u"ipeak"), 400);
    c.SetStat(u"hpeak2", 1.0);
    c.SetStat(u"dpv2", 0.0);
    c.Tick(100.0, 20.0);  // falls below 60 % of the peak
    EXPECT_EQ(c.SD(u"htp2"), 200.0);
    c.Tick(100.0, 20.0);  // design
    EXPECT_EQ(c.SD(u"tTc"), 10.0);
    EXPECT_EQ(c.SL(u"itpwmc"), 10);
    EXPECT_EQ(c.SD(u"tom"), 0.005);
    EXPECT_EQ(c.SD(u"ttaup"), 1000.0);
    EXPECT_EQ(c.SD(u"ttaum"), 600.0);
    EXPECT_EQ(c.SD(u"ttauf"), 600.0);
    EXPECT_EQ(c.SD(u"txi"), 1.0);
    EXPECT_FALSE(c.B(u"TBSY"));
    EXPECT_FALSE(c.B(u"TE"));
    const double p0[] = {10, 1, 0.005, 1000, 600, 600};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(c.D(std::u16string(u"p").append(1, char16_t(u'1' + i)).c_str()), p0[i]);
    // The affirmed parameters are in the inputs, the changed ones marked for recomputation.
    EXPECT_EQ(XPinDouble(c.In(u"om")), 0.005);
    EXPECT_EQ(XPinDouble(c.In(u"tauf")), 600.0);
    EXPECT_NE(c.In(u"om")->avi & XAVI_WRITTEN, 0);
    EXPECT_EQ(c.In(u"taup")->avi & XAVI_WRITTEN, 0);
    c.Set(u"ips", 1.0);
    c.Tick(100.0, 20.0);
    EXPECT_EQ(c.SD(u"const_I"), 0.005 * 0.005);
    EXPECT_EQ(c.D(u"p1"), 200.0);
    EXPECT_EQ(c.D(u"p2"), 1.0);
    EXPECT_EQ(c.D(u"p4"), std::exp(1.0) * 200.0);
}

TEST(Smhcca, TuningErrors)
{
    struct Row {
        const char* what;
        double pvNoise;  // pv alternates by this much in the noise phase
        double sp, utp;
        bool brk;
        XLONG ite;
        double mv;  // the output left behind
    } rows[] = {
        {"too noisy", 0.6, 100, 1, false, 1, 0.0},
        {"bad step amplitude", 0, 100, -1, false, 2, 0.0},
        {"setpoint too low", 0, 10, 1, false, 3, 1.0},
        {"stopped", 0, 100, 1, true, 5, 0.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Smhcca c(1.0, "beta=1");  // noise phase of 10 ticks
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"ut_p", r.utp);
        c.Set(u"TMODE", 1.0);
        c.Tick(r.sp, 20.0);
        EXPECT_TRUE(c.B(u"TBSY"));
        c.Set(u"TUNE", 1.0);
        for (int k = 0; k < 12 && !c.B(u"TE"); ++k) {
            if (k == 5 && r.brk)
                c.Set(u"TBRK", 1.0);
            c.Tick(r.sp, 20.0 + (k % 2) * r.pvNoise);
        }
        EXPECT_TRUE(c.B(u"TE"));
        EXPECT_EQ(c.L(u"ite"), r.ite);
        EXPECT_EQ(c.SL(u"itphase"), r.brk ? 1 : 0);
        EXPECT_EQ(c.D(u"mv"), r.mv);
    }
}

TEST(Smhcca, ExperimentOnAThirdOrderProcess)
{
    // 100 / (200 s + 1)^3: pv'' peaks (2 - sqrt 2) tau after the step; the identified peak
    // time comes within 10 % of it.
    constexpr double kTau = 200.0;
    Smhcca c(1.0, "beta=0.2");
    ASSERT_EQ(c->Init(0), XR_OK);
    plantsim::Process plant = plantsim::Process::Lags(3, kTau, 100.0, 1.0);
    c.Set(u"MAN", 1.0);
    c.Set(u"TUNE", 1.0);
    double y = 0.0;
    c.Tick(1000.0, y);
    for (int k = 0; k < 3000 && c.B(u"TBSY"); ++k) {
        y = plant.Step(c.D(u"mv"));
        c.Tick(1000.0, y);
    }
    ASSERT_FALSE(c.B(u"TE")) << c.L(u"ite");
    ASSERT_TRUE(XPinBool(c.Stat(u"TOK")));
    EXPECT_NEAR(c.SD(u"htp2") / ((2.0 - std::sqrt(2.0)) * kTau), 1.0, 0.1);
    EXPECT_EQ(c.SD(u"tom"), 1.0 / c.SD(u"htp2"));
}

}  // namespace

namespace {

// One sample of pv that is not a number (or infinite) on 100 / ((300 s + 1)(60 s + 1)) at
// T = 1 s, sp 40, defaults: the tick is skipped whole (outputs held, nothing non-finite in
// the observer), and the loop goes on holding the setpoint in its limit cycle as a loop that
// never saw the sample does.
TEST(SmhccBoth, ANonFinitePvSampleIsSkipped)
{
    for (const XCHAR* cls : {u"SMHCC", u"SMHCCA"}) {
        for (double bad : {double(NAN), double(INFINITY)}) {
            SCOPED_TRACE(std::string(cls[5] == u'A' ? "SMHCCA " : "SMHCC ") + std::to_string(bad));
            SmRig c(cls, 1.0, ""), ref(cls, 1.0, "");
            ASSERT_EQ(c->Init(0), XR_OK);
            ASSERT_EQ(ref->Init(0), XR_OK);
            // x1' = (100 u - x1) / 300, x2' = (x1 - x2) / 60, pv = x2.
            plantsim::Process plant({-1.0 / 300.0, 0.0, 1.0 / 60.0, -1.0 / 60.0},
                                    {100.0 / 300.0, 0.0}, {0.0, 1.0}, 1.0);
            plantsim::Process refPlant = plant;
            const double sp = 40.0;
            double y = 0.0, yRef = 0.0, sum = 0.0, sumRef = 0.0;
            int n = 0;
            for (int k = 1; k <= 30000; ++k) {
                if (k == 15000) {
                    const double mv = c.D(u"mv"), mve = c.D(u"mve"), sk = c.D(u"t_sk");
                    c.Tick(sp, bad);
                    EXPECT_EQ(c.D(u"mv"), mv);
                    EXPECT_EQ(c.D(u"mve"), mve);
                    EXPECT_EQ(c.D(u"t_sk"), sk);
                } else {
                    c.Tick(sp, y);
                }
                ref.Tick(sp, yRef);
                ASSERT_TRUE(std::isfinite(c.D(u"t_pv")) && std::isfinite(c.D(u"t_sk"))) << k;
                y = plant.Step(c.D(u"mv"));
                yRef = refPlant.Step(ref.D(u"mv"));
                if (k > 20000) {
                    sum += y;
                    sumRef += yRef;
                    ++n;
                }
            }
            EXPECT_NEAR(sum / n, sumRef / n, 0.5);
            EXPECT_NEAR(sum / n, sp, 5.0);
        }
        // In manual mode a manual value that is not a number holds the outputs the same way.
        SmRig m(cls, 1.0, "ipwmc=1 MAN=1");
        ASSERT_EQ(m->Init(0), XR_OK);
        m.Set(u"hv", 0.3);
        m.Tick(40.0, 20.0);  // SMHCCA's first control step comes one tick later
        for (double hv : {0.3, double(NAN), 0.5}) {
            m.Set(u"hv", hv);
            m.Tick(40.0, 20.0);
            EXPECT_EQ(m.D(u"mv"), std::isnan(hv) ? 0.3 : hv) << hv;
            EXPECT_TRUE(std::isfinite(m.D(u"mve")));
        }
    }
}

}  // namespace
