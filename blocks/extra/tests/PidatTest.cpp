// PIDAT: the controller against PIDE, and the relay autotuner on (s+1)^-3 against the
// analytic frequency response at the phase it measures, with every error of the experiment.
#include <cmath>
#include <numbers>
#include <string>

#include "PidHarness.h"
#include "PlantSim.h"

using namespace extratest;
using pidtest::ManualMs;

namespace {

constexpr double kPi = std::numbers::pi;

// A PIDAT on a process, its tracking input fed from its own output.
struct Loop {
    explicit Loop(const char* params, double T = 0.05)
        : r(u"PIDAT", T), T(T), plant(plantsim::Process::Lags(3, 1.0, 1.0, T))
    {
        Params(params);
    }
    void Params(const std::string& s) const { pidtest::WriteParams(r, s); }
    // One period: the block's step on the process output, then the process over the period.
    void Step(double noise = 0.0)
    {
        r.Set(u"pv", pv + noise);
        r.Set(u"tv", r.D(u"mv"));
        ASSERT_EQ(r->Main(), XR_OK);
        pv = plant.Step(r.D(u"mv"));
        ManualMs::Advance(T);
    }
    // Starts an experiment and runs until the tuner is idle again: the number of steps, or
    // -1 when it has not ended within nMax.
    int Tune(int nMax = 40000)
    {
        r.Set(u"TUNE", 1);
        Step();
        r.Set(u"TUNE", 0);
        for (int n = 1; n < nMax; ++n) {
            Step();
            if (r.SL(u"iphase") == 8 && !XPinBool(r.Out(u"TBSY")))
                return n;
        }
        return -1;
    }
    bool TE() const { return XPinBool(r.Out(u"TE")); }

    ManualMs clock;
    ExtraRig r;
    double T;
    plantsim::Process plant;
    double pv = 0.0;
};

// Analytic point of (s+1)^-3 where its phase is -180 degrees + fi: w = tan((180 - fi) / 3),
// |G| = (1 + w^2)^-3/2.
struct Point {
    double w, M;
};
Point Lags3At(double fiDeg)
{
    const double w = std::tan((180.0 - fiDeg) / 3.0 * kPi / 180.0);
    return {w, std::pow(1.0 + w * w, -1.5)};
}

TEST(Pidat, RelayTunerFindsTheProcessAtItsTargetPhase)
{
    // PI targets -110 degrees (pk = 0.6 / M, pti = 1.37 / w), PID -135 degrees (pk = 0.656 / M,
    // pti = 1.826 / w, ptd = pti / 4, nd 10, b 0.65); the describing-function estimate is
    // within 10 % of the exact point.
    struct Row {
        const char* params;
        double fi, ck, ci, cb;
        bool pid;
    } rows[] = {
        {"irtype=6 iainf=1", 70, 0.6, 1.37, 0.4, false},
        {"irtype=7 iainf=1", 45, 0.656, 1.826, 0.65, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        Loop l(row.params);
        ASSERT_EQ(l.r->Init(0), XR_OK);
        for (int n = 0; n < 20; ++n)
            l.Step();
        const int n = l.Tune();
        ASSERT_GT(n, 0);
        EXPECT_FALSE(l.TE()) << "ite " << l.r.L(u"ite");
        const Point p = Lags3At(row.fi);
        EXPECT_NEAR(l.r.SD(u"om1"), p.w, 0.1 * p.w);
        EXPECT_NEAR(l.r.D(u"pk"), row.ck / p.M, 0.1 * row.ck / p.M);
        EXPECT_NEAR(l.r.D(u"pti"), row.ci / p.w, 0.1 * row.ci / p.w);
        EXPECT_NEAR(l.r.D(u"ptd"), row.pid ? l.r.D(u"pti") / 4 : 0.0, 1e-12);
        EXPECT_EQ(l.r.D(u"pnd"), row.pid ? 10.0 : 0.0);
        EXPECT_EQ(l.r.D(u"pb"), row.cb);
        // The measured phase matches the target within the termination rule's half.
        EXPECT_NEAR(l.r.SD(u"fi1e"), row.fi, 5.0);
        // Applied to the block's own parameters.
        EXPECT_EQ(XPinDouble(l.r.In(u"k")), l.r.D(u"pk"));
        EXPECT_EQ(XPinDouble(l.r.In(u"ti")), l.r.D(u"pti"));
        EXPECT_EQ(XPinDouble(l.r.In(u"b")), row.cb);
        EXPECT_EQ(l.r.SD(u"b_"), row.cb);
        EXPECT_EQ(l.r.L(u"ite"), 0);
        // The tuned loop then settles on a new setpoint without offset.
        l.r.Set(u"sp", 0.2);
        for (int k = 0; k < 4000; ++k)
            l.Step();
        EXPECT_NEAR(l.pv, 0.2, 1e-6);
    }
}

TEST(Pidat, EveryErrorOfTheExperiment)
{
    struct Row {
        const char* params;
        double noise;  // peak-to-peak square noise on pv during the noise estimation
        XLONG ite;
    } rows[] = {
        // The oscillation is smaller than the noise band.
        {"uhys=0.001", 1.0, 1000},
        // The hysteresis angle exceeds the target phase of 20 degrees (PID, astatic process).
        {"irtype=7 iainf=2 uhys=0.05", 0.0, 1001},
        // A termination rule that no oscillation meets.
        {"rerrap=0", 0.0, 1002},
        // No point measured (n1 0 at Init): no frequency response to design from.
        {"n1=0", 0.0, 1003},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        Loop l(row.params);
        ASSERT_EQ(l.r->Init(0), XR_OK);
        l.r.Set(u"TUNE", 1);
        l.Step();
        l.r.Set(u"TUNE", 0);
        int n = 0;
        for (; n < 40000 && l.r.SL(u"iphase") != 8; ++n)
            l.Step(l.r.SL(u"iphase") == 1 ? (n % 2 ? row.noise / 2 : -row.noise / 2) : 0.0);
        ASSERT_LT(n, 40000);
        EXPECT_TRUE(l.TE());
        EXPECT_EQ(l.r.L(u"ite"), row.ite);
        // The output of the failing step is the relay's bias; the parameters are unchanged.
        EXPECT_NEAR(l.r.D(u"mv"), l.r.SD(u"uR0"), 1e-12);
        EXPECT_EQ(XPinDouble(l.r.In(u"k")), 1.0);
        l.Step();
        EXPECT_FALSE(XPinBool(l.r.Out(u"TBSY")));
    }
}

TEST(Pidat, PhaseOutOfIntervalOnAStoredPoint)
{
    // With n1 = 0 at Init no point is measured, and the design checks the point of the
    // previous experiment: accepted under the default aerrph, refused (1003) under a tighter.
    Loop l("irtype=6");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    ASSERT_GT(l.Tune(), 0);
    ASSERT_FALSE(l.TE());
    const double pk = l.r.D(u"pk");
    l.Params("n1=0 k=1 ti=4");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    ASSERT_GT(l.Tune(), 0);
    EXPECT_FALSE(l.TE());
    EXPECT_EQ(l.r.D(u"pk"), pk);
    l.Params("aerrph=1e-9");
    ASSERT_GT(l.Tune(), 0);
    EXPECT_TRUE(l.TE());
    EXPECT_EQ(l.r.L(u"ite"), 1003);
}

TEST(Pidat, AmplitudeReductionAndBreak)
{
    Loop l("maxdev=0.02");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.r.Set(u"sp", 0.1);
    for (int n = 0; n < 400; ++n)
        l.Step();
    l.r.Set(u"TUNE", 1);
    l.Step();
    l.r.Set(u"TUNE", 0);
    int n = 0;
    for (; n < 20000 && !(l.r.SD(u"amp_R") < 0.1); ++n)
        l.Step();
    ASSERT_LT(n, 20000);
    // The relay amplitude is scaled by maxdev / |extreme| and halved; the count restarts.
    EXPECT_NEAR(l.r.SD(u"amp_R"), 0.1 * (0.02 / l.r.SD(u"ampen")) / 2, 1e-12);
    EXPECT_EQ(l.r.SL(u"iw"), 0);
    EXPECT_TRUE(XPinBool(l.r.Out(u"TBSY")));
    // A rising TUNE edge while busy starts nothing; a break stops at once without an error
    // and gives back the controller's output, frozen since the relay took over.
    const double u = l.r.SD(u"u");
    const XLONG iphase = l.r.SL(u"iphase");
    l.r.Set(u"TUNE", 1);
    l.Step();
    EXPECT_EQ(l.r.SL(u"iphase"), iphase);
    l.r.Set(u"TBRK", 1);
    l.Step();
    EXPECT_FALSE(XPinBool(l.r.Out(u"TBSY")));
    EXPECT_FALSE(l.TE());
    EXPECT_EQ(l.r.D(u"mv"), u);
    l.r.Set(u"TBRK", 0);
    l.Step();
    EXPECT_NE(l.r.SD(u"u"), u);  // the controller runs again
}

TEST(Pidat, IdleControllerEqualsPide)
{
    // With the tuner idle PIDAT is PIDE without the static-error mode, except that its
    // tracking coefficient is twice as large for tt shorter than the period.
    for (const char* params : {"irtype=7 k=2 ti=3 td=0.4 nd=5 c=0.5 b=0.8", "tt=0.05"}) {
        SCOPED_TRACE(params);
        ExtraRig a(u"PIDAT", 0.1), e(u"PIDE", 0.1);
        for (ExtraRig* r : {&a, &e}) {
            pidtest::WriteParams(*r, params);
            ASSERT_EQ((*r)->Init(0), XR_OK);
        }
        if (std::string(params) == "tt=0.05") {
            EXPECT_DOUBLE_EQ(a.SD(u"bi"), 2 * e.SD(u"bi"));
            continue;
        }
        for (int n = 0; n < 50; ++n) {
            const double sp = n < 10 ? 0.0 : 0.5, pv = 0.3 * std::sin(0.2 * n);
            for (ExtraRig* r : {&a, &e}) {
                r->Set(u"sp", sp);
                r->Set(u"pv", pv);
                r->Set(u"tv", r->D(u"mv"));
                ASSERT_EQ((*r)->Main(), XR_OK);
            }
            ASSERT_EQ(a.D(u"mv"), e.D(u"mv")) << n;
            ASSERT_EQ(a.D(u"de"), e.D(u"de"));
        }
    }
}

TEST(Pidat, PeriodChecks)
{
    ExtraRig r(u"PIDAT", 0.0);
    EXPECT_EQ(r->Init(0), XR_NO_PERIOD);
    r.SetPeriod(0.1);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.SetPeriod(0.0);
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
}

}  // namespace
