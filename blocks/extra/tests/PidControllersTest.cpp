// PIDE, PIDUI and PIDGS: coefficients, step responses against their closed forms, bumpless
// changes and transfers, anti-windup, limits, the velocity form, gain scheduling with
// hysteresis, and closed loops on exactly discretised processes.
#include <cmath>
#include <string>
#include <vector>

#include "PidHarness.h"
#include "PlantSim.h"

using namespace extratest;

namespace {

constexpr double kT = 0.1;

// A controller block whose tracking input is fed from its own output of the previous step,
// as a loop wires it for anti-windup and bumpless transfer.
struct Ctl : ExtraRig {
    explicit Ctl(const XCHAR* pszClass, double T = kT) : ExtraRig(pszClass, T) {}
    void Params(const std::string& s) const { pidtest::WriteParams(*this, s); }
    double Step()
    {
        Set(u"tv", D(u"mv"));
        EXPECT_EQ(Block()->Main(), XR_OK);
        return D(u"mv");
    }
};

// ---- PIDE -----------------------------------------------------------------------------------

TEST(Pide, CoefficientsFromTheParameters)
{
    const double e1 = std::exp(-1.0);
    struct Row {
        const char* params;
        double ai, bi, ci, ad, bd, cd;
        bool emode;
    } rows[] = {
        // Defaults: PI, k 1, ti 4, tt 1; D filter computed, D gain 0 without a D part.
        {"", 0.25, 1.0, 0.05, e1, 1 - e1, 0.0, false},
        {"irtype=7", 0.25, 1.0, 0.05, e1, 1 - e1, 10.0, false},
        {"irtype=7 RACT=1", -0.25, 1.0, 0.05, e1, 1 - e1, -10.0, false},
        // Static error: kb 0.1, v = 0.2 / 0.8 = 0.25; lag pole and gain.
        {"bp=10 k=2", std::exp(-0.25 * 0.1 / 4), 2 * (1 - std::exp(-0.25 * 0.1 / 4)) / 0.25, 1.0,
         e1, 1 - e1, 0.0, true},
        // 1 - k kb = 0: no static-error mode.
        {"bp=10 k=10", 2.5, 1.0, 0.05, e1, 1 - e1, 0.0, false},
        // tt shorter than the period: ti, or 5 T without one, in its place.
        {"tt=0.05", 0.25, 0.25, 0.05, e1, 1 - e1, 0.0, false},
        {"tt=0.05 ti=0", 0.0, 2.0, 0.05, e1, 1 - e1, 0.0, false},
        {"bp=10 k=2 tt=0.05", std::exp(-0.25 * 0.1 / 4), 2 * (1 - std::exp(-0.25 * 0.1 / 4)) / 0.25,
         0.25, e1, 1 - e1, 0.0, true},
        {"td=0 irtype=7", 0.25, 1.0, 0.05, 0.0, 0.0, 0.0, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Ctl c(u"PIDE");
        c.Params(r.params);
        ASSERT_EQ(c->Init(0), XR_OK);
        EXPECT_DOUBLE_EQ(c.SD(u"ai"), r.ai);
        EXPECT_DOUBLE_EQ(c.SD(u"bi"), r.bi);
        EXPECT_DOUBLE_EQ(c.SD(u"ci"), r.ci);
        EXPECT_DOUBLE_EQ(c.SD(u"ad"), r.ad);
        EXPECT_DOUBLE_EQ(c.SD(u"bd"), r.bd);
        EXPECT_DOUBLE_EQ(c.SD(u"cd"), r.cd);
        EXPECT_EQ(XPinBool(c.Stat(u"EMODE")), r.emode);
    }
}

TEST(PidLaws, StepResponses)
{
    // P: k (b sp - pv) + dv at once and after. PI: the trapezoidal integral of a constant
    // error, k e (1 + T (n - 1/2) / ti). PD: the filtered derivative of a step of pv,
    // -k (1 + nd e^(-nd n T / td)), the sampled response of k td s / (1 + s td / nd) (PIDE
    // only: the unit takes its first pv as the derivative's starting point).
    struct Row {
        const XCHAR* cls;
        const char* params;
        double sp, pv;
        double (*expected)(int n);
    } rows[] = {
        {u"PIDE", "irtype=4 k=2 b=0.5 dv=0.1", 1.0, 0.2, [](int) { return 2 * (0.5 - 0.2) + 0.1; }},
        {u"PIDUI", "irtype=4 k=2 b=0.5 dv=0.1", 1.0, 0.2,
         [](int) { return 2 * (0.5 - 0.2) + 0.1; }},
        {u"PIDE", "irtype=6 k=2 ti=3 hilim=10", 0.3, 0.0,
         [](int n) { return 2 * 0.3 * (1 + kT * (n - 0.5) / 3); }},
        {u"PIDUI", "irtype=6 k=2 ti=3 b=1 tt=1 hilim=10", 0.3, 0.0,
         [](int n) { return 2 * 0.3 * (1 + kT * (n - 0.5) / 3); }},
        {u"PIDE", "irtype=5 k=1 td=1 nd=10 c=0 hilim=100 lolim=-100", 0.0, 1.0,
         [](int n) { return -(1 + 10 * std::exp(-10 * n * kT / 1)); }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Ctl c(r.cls);
        c.Params(r.params);
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"sp", r.sp);
        c.Set(u"pv", r.pv);
        for (int n = 1; n <= 30; ++n)
            ASSERT_NEAR(c.Step(), r.expected(n), 1e-12) << "step " << n;
        EXPECT_DOUBLE_EQ(c.D(u"de"), r.sp - r.pv);
    }
}

TEST(Pide, BumplessGainAndWeightChanges)
{
    // With the tracking loop closed and a constant error, a change of k or b moves P + I in
    // the step of the change only by that step's integral increment T/2 (ai + ai0) e.
    for (const char* change : {"k=3", "b=0.4", "k=0.5 b=2"}) {
        SCOPED_TRACE(change);
        Ctl c(u"PIDE");
        c.Params("k=2 ti=4 hilim=10 lolim=-10");
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"sp", 1.0);
        c.Set(u"pv", 0.6);
        double before = 0;
        for (int n = 0; n < 20; ++n)
            before = c.Step();
        const double aiOld = c.SD(u"ai");
        c.Params(change);
        const double after = c.Step();
        EXPECT_NEAR(after - before, kT / 2 * (c.SD(u"ai") + aiOld) * 0.4, 1e-12);
    }
}

TEST(Pide, TrackingEquilibriaForAntiWindupAndManualMode)
{
    // Whenever the output does not follow u (a limit, manual mode), the tracking term holds
    // the integrand at zero: u settles at tv + ai e / bi = tv + k e tt / ti, with tv the
    // output applied.
    struct Row {
        const char* params;
        double expectedU, expectedMv;
    } rows[] = {
        {"k=1 ti=4 tt=1", 1.0 + 0.1 * 1 / 4, 1.0},                // held at hilim
        {"k=2 ti=4 tt=0.5", 1.0 + 2 * 0.1 * 0.5 / 4, 1.0},        // a shorter tracking time
        {"k=1 ti=4 tt=1 MAN=1 hv=0.3", 0.3 + 0.1 * 1 / 4, 0.3},   // manual value applied
        {"k=1 ti=4 tt=1 MAN=1 hv=-2", -1.0 + 0.1 * 1 / 4, -1.0},  // manual value limited
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Ctl c(u"PIDE");
        c.Params(r.params);
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"sp", 0.1);
        for (int n = 0; n < 2000; ++n)
            c.Step();
        EXPECT_NEAR(c.SD(u"u"), r.expectedU, 1e-9);
        EXPECT_EQ(c.D(u"mv"), r.expectedMv);
    }
}

TEST(Pide, LeavesTheLimitAtOnceWhenTheErrorReverses)
{
    Ctl c(u"PIDE");
    c.Params("k=1 ti=4");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.5);
    for (int n = 0; n < 5000; ++n)
        c.Step();
    ASSERT_EQ(c.D(u"mv"), 1.0);
    ASSERT_TRUE(XPinBool(c.Out(u"SAT")));
    // The error turns from +0.5 to -0.5: P drops by 1, and u was only 0.125 above the limit.
    c.Set(u"pv", 1.0);
    EXPECT_LT(c.Step(), 0.2);
    EXPECT_FALSE(XPinBool(c.Out(u"SAT")));
}

TEST(Pide, BumplessReturnFromManualMode)
{
    // At the tracking equilibrium with zero error, u equals the manual value; the first
    // automatic step continues from it.
    Ctl c(u"PIDE");
    c.Params("k=3 ti=2 MAN=1 hv=0.4");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.2);
    c.Set(u"pv", 0.2);
    for (int n = 0; n < 500; ++n)
        c.Step();
    c.Params("MAN=0");
    EXPECT_NEAR(c.Step(), 0.4, 1e-9);
}

TEST(Pide, OutputLimitsAndSaturationFlag)
{
    struct Row {
        double lolim, hilim, u;
        double mv;
        bool sat;
    } rows[] = {
        {-1, 1, 0.5, 0.5, false}, {-1, 1, 1.0, 1.0, true},   {-1, 1, -1.0, -1.0, true},
        {-1, 1, 3.0, 1.0, true},  {-1, 1, -3.0, -1.0, true}, {2, 1, 0.0, 1.0, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.u);
        Ctl c(u"PIDE");
        c.Params("irtype=4 k=1");
        c.Write(u"lolim", r.lolim);
        c.Write(u"hilim", r.hilim);
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"sp", r.u);
        EXPECT_EQ(c.Step(), r.mv);
        EXPECT_EQ(XPinBool(c.Out(u"SAT")), r.sat);
    }
}

TEST(Pide, StaticErrorModeKeepsTheDefinedError)
{
    // P + I settles at (100 / bp) e: on a process of gain 1 the loop keeps the error
    // sp / (1 + 100 / bp) instead of removing it.
    Ctl c(u"PIDE", 0.1);
    c.Params("bp=10 k=2 ti=1 hilim=100 lolim=-100");
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_TRUE(XPinBool(c.Stat(u"EMODE")));
    plantsim::Process p = plantsim::Process::Fopdt(1.0, 2.0, 0.3, 0.1);
    c.Set(u"sp", 1.0);
    double pv = 0;
    for (int n = 0; n < 4000; ++n) {
        c.Set(u"pv", pv);
        pv = p.Step(c.Step());
    }
    EXPECT_NEAR(1.0 - pv, 1.0 / 11.0, 1e-6);
}

TEST(Pide, NonFiniteInputNeverReachesTheOutput)
{
    Ctl c(u"PIDE");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.2);
    for (int n = 0; n < 5; ++n)
        c.Step();
    const double mv = c.D(u"mv"), ui0 = c.SD(u"ui0");
    c.Set(u"pv", std::nan(""));
    EXPECT_EQ(c.Step(), mv);
    EXPECT_EQ(c.SD(u"ui0"), ui0);
    c.Set(u"pv", 0.0);
    EXPECT_TRUE(std::isfinite(c.Step()));
    EXPECT_GT(c.D(u"mv"), mv);
}

TEST(Pide, InitAndPeriod)
{
    Ctl c(u"PIDE");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.2);
    for (int n = 0; n < 5; ++n)
        c.Step();
    const double ui0 = c.SD(u"ui0"), mv = c.D(u"mv");
    EXPECT_EQ(c->Init(1), XR_OK);  // warm: everything kept
    EXPECT_EQ(c.SD(u"ui0"), ui0);
    EXPECT_EQ(c.D(u"mv"), mv);
    EXPECT_EQ(c->Init(0), XR_OK);
    EXPECT_EQ(c.SD(u"ui0"), 0.0);
    EXPECT_EQ(c.D(u"mv"), 0.0);
    c.SetPeriod(0.0);
    EXPECT_EQ(c->Init(0), XR_NO_PERIOD);
}

TEST(PidLaws, NoNaNReachesTheOutputOfAnyController)
{
    // A NaN process value in automatic mode, then a NaN manual value: mv keeps its last value.
    for (const XCHAR* cls : {u"PIDE", u"PIDAT", u"PIDUI", u"PIDGS", u"PIDMA"}) {
        SCOPED_TRACE(libtest::N(cls));
        Ctl c(cls);
        c.AllocateArrays();
        libtest::FillDefaults(c.Block());
        if (std::u16string(cls) == u"PIDUI")
            c.Params("k=1 ti=4 b=1");  // its gains are inputs, 0 by default
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"sp", 0.3);
        const double mv = c.Step();
        ASSERT_TRUE(std::isfinite(mv));
        c.Set(u"pv", std::nan(""));
        EXPECT_EQ(c.Step(), mv);
        c.Set(u"pv", 0.0);
        c.Params("MAN=1");
        c.Set(u"hv", std::nan(""));
        EXPECT_TRUE(std::isfinite(c.Step()));
    }
}

TEST(PidLaws, ManualOutputExactlyAtALimitIsNotSaturated)
{
    // The controllers of the unit's law limit only beyond a limit: hv exactly at lolim or
    // hilim passes without SAT, a hair beyond it is clamped with SAT.
    struct Row {
        double hv, mv;
        bool sat;
    } rows[] = {{-1.25, -1.25, false}, {0.75, 0.75, false}, {-1.2500001, -1.25, true}, {0.7500001, 0.75, true}};
    for (const XCHAR* cls : {u"PIDUI", u"PIDGS", u"PIDMA"}) {
        for (const Row& r : rows) {
            SCOPED_TRACE(libtest::N(cls) + " hv " + std::to_string(r.hv));
            Ctl c(cls);
            c.AllocateArrays();
            libtest::FillDefaults(c.Block());
            c.Params("lolim=-1.25 hilim=0.75 MAN=1");
            ASSERT_EQ(c->Init(0), XR_OK);
            c.Set(u"hv", r.hv);
            EXPECT_EQ(c.Step(), r.mv);
            EXPECT_EQ(XPinBool(c.Out(u"SAT")), r.sat);
        }
    }
}

// ---- Closed loops ---------------------------------------------------------------------------

TEST(PidLoops, SettleWithoutOffsetOnLaggingProcesses)
{
    struct Row {
        const XCHAR* cls;
        const char* params;
        bool lags3;     // (s+1)^-3, else 1.5 e^(-s) / (3 s + 1)
        double offset;  // settled sp - pv
    } rows[] = {
        {u"PIDE", "irtype=6 k=1 ti=3", false, 0.0},
        {u"PIDE", "irtype=7 k=1.2 ti=3 td=0.5 nd=5", false, 0.0},
        {u"PIDE", "irtype=6 k=1 ti=2.5", true, 0.0},
        {u"PIDE", "irtype=7 k=1.5 ti=2 td=0.5 nd=10", true, 0.0},
        {u"PIDE", "irtype=4 k=1", false, 1.0 / (1.0 + 1.5)},
        {u"PIDUI", "irtype=6 k=1 ti=3 b=1 tt=1", false, 0.0},
        {u"PIDUI", "irtype=7 k=1.5 ti=2 td=0.5 nd=10 b=1 tt=1", true, 0.0},
        {u"PIDUI", "irtype=4 k=2 b=1", true, 1.0 / 3.0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Ctl c(r.cls);
        c.Params(r.params);
        c.Params("hilim=10 lolim=-10");
        ASSERT_EQ(c->Init(0), XR_OK);
        plantsim::Process p = r.lags3 ? plantsim::Process::Lags(3, 1.0, 1.0, kT)
                                      : plantsim::Process::Fopdt(1.5, 3.0, 1.0, kT);
        c.Set(u"sp", 1.0);
        double pv = 0;
        for (int n = 0; n < 6000; ++n) {
            c.Set(u"pv", pv);
            pv = p.Step(c.Step());
        }
        EXPECT_NEAR(1.0 - pv, r.offset, 1e-7);
    }
}

// ---- PIDUI ----------------------------------------------------------------------------------

TEST(Pidui, BumplessSwitchFromPToPi)
{
    // The proportional part with the previous step's gain and weight moves into the integral
    // part: from P only to PI with another weight, the output moves by the trapezoid
    // increment of the new integral gain alone.
    Ctl c(u"PIDUI");
    c.Params("k=2 ti=4 b=0.5 irtype=4");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 1.0);
    c.Set(u"pv", 0.2);
    for (int n = 0; n < 3; ++n)
        EXPECT_DOUBLE_EQ(c.Step(), 2 * (0.5 - 0.2));
    EXPECT_EQ(c.SD(u"ui0"), 0.0);
    c.Params("irtype=6 b=1 tt=1");
    EXPECT_NEAR(c.Step(), 2 * (0.5 - 0.2) + kT / 2 * 2 * 0.8 / 4, 1e-12);
}

TEST(Pidui, VelocityOutputDeadZoneAndHold)
{
    struct Row {
        const char* params;
        std::vector<double> dmv;  // per step, for the error 0.5
        bool sat;
    } rows[] = {
        // The integral action leaves as increments T/2 (ai e + w0); mv carries P only.
        {"icotype=4", {kT / 2 * 0.5 / 4, kT * 0.5 / 4, kT * 0.5 / 4}, false},
        {"icotype=4 dz=0.5", {kT / 2 * 0.5 / 4, kT * 0.5 / 4}, false},  // |e| = dz counts
        {"icotype=4 dz=0.6", {0, 0, 0}, true},                          // inside the dead zone
        {"icotype=4 IH=1", {0, 0}, false},
        {"icotype=4 MAN=1 hv=5", {0, 0}, false},  // manual: no increments, mv = hv unlimited
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Ctl c(u"PIDUI");
        c.Params("k=1 ti=4 b=1");
        c.Params(r.params);
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Set(u"sp", 0.5);
        for (double d : r.dmv) {
            const double mv = c.Step();
            EXPECT_NEAR(c.D(u"dmv"), d, 1e-15);
            EXPECT_EQ(mv, XPinBool(c.In(u"MAN")) ? 5.0 : 0.5);
        }
        EXPECT_EQ(XPinBool(c.Out(u"SAT")), r.sat);
    }
}

TEST(Pidui, IntegratorHoldFreezesTheIntegral)
{
    Ctl c(u"PIDUI");
    c.Params("k=1 ti=4 b=1");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.5);
    for (int n = 0; n < 5; ++n)
        c.Step();
    c.Params("IH=1");
    const double ui = c.SD(u"ui0");
    for (int n = 0; n < 5; ++n)
        c.Step();
    // Only the last error increment of the trapezoid (its v0 half) is still added.
    EXPECT_NEAR(c.SD(u"ui0"), ui + kT / 2 * 0.5 / 4, 1e-15);
}

TEST(Pidui, ManualModeTracksAndReturnsWithoutBump)
{
    Ctl c(u"PIDUI");
    c.Params("k=3 ti=2 b=1 MAN=1 hv=0.4");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.3);
    c.Set(u"pv", 0.1);
    c.Step();
    for (int n = 0; n < 3; ++n) {
        EXPECT_EQ(c.Step(), 0.4);
        EXPECT_DOUBLE_EQ(c.SD(u"u"), 0.4);  // u equals tv whatever the gains
    }
    c.Params("MAN=0");
    // The first automatic step adds only the trapezoid increment ci (v + v0).
    const double v0 = c.SD(u"v0");
    EXPECT_NEAR(c.Step(), 0.4 + kT / 2 * (3 * 0.2 / 2 + v0), 1e-12);
}

TEST(Pidui, DerivativeSwitchedOnLaterStartsInFull)
{
    // While the D part is off the filter states are held at 0 (bd = 0), so the first step
    // with it computes the derivative of c sp - pv in full.
    Ctl c(u"PIDUI");
    c.Params("k=1 ti=0 td=0 nd=10 b=0 c=0.5 irtype=5 hilim=100 lolim=-100");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 2.0);
    c.Set(u"pv", 0.4);
    c.Step();
    c.Step();
    c.Params("td=1");
    EXPECT_NEAR(c.Step(), -0.4 + 10 * (0.5 * 2.0 - 0.4), 1e-12);
}

TEST(Pidui, NonPositivePeriodTouchesNothing)
{
    Ctl c(u"PIDUI");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.5);
    c.Step();
    const double mv = c.D(u"mv"), u = c.SD(u"u");
    c.SetPeriod(0.0);
    c.Set(u"sp", 0.9);
    EXPECT_EQ(c->Main(), XR_NO_PERIOD);
    EXPECT_EQ(c.D(u"mv"), mv);
    EXPECT_EQ(c.SD(u"u"), u);
}

TEST(Pidui, NonFiniteInputNeverReachesTheOutput)
{
    Ctl c(u"PIDUI");
    c.Params("k=1 ti=4 b=1");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"sp", 0.5);
    const double mv = c.Step();
    c.Set(u"pv", std::nan(""));
    EXPECT_EQ(c.Step(), mv);
    EXPECT_TRUE(std::isfinite(c.SD(u"ui0")));
    c.Params("MAN=1");
    c.Set(u"hv", std::nan(""));
    EXPECT_EQ(c.Step(), mv);
}

// ---- PIDGS ----------------------------------------------------------------------------------

struct Gs : Ctl {
    Gs() : Ctl(u"PIDGS")
    {
        AllocateArrays();
        libtest::FillDefaults(Block());
    }
    XLONG Kp() const { return L(u"kp"); }
    XSHORT ArrIndex(const XCHAR* pszName) const
    {
        XSHORT i = 0;
        while (i < Block()->GetArrCount() && Block()->GetArrAddr(i) != Arr(pszName))
            ++i;
        return i;
    }
    // The active set after a step with the scheduling signal vp.
    XLONG At(double vp)
    {
        Set(u"vp", vp);
        Step();
        return Kp();
    }
};

TEST(Pidgs, BandsWithHysteresisMoveToNeighboursOnly)
{
    struct Row {
        const char* params;
        std::vector<std::pair<double, XLONG>> steps;  // vp, expected set
    } rows[] = {
        {"GSCF=1", {{0.25, 2}, {0.25, 2}, {0.45, 2}, {0.35, 3}, {0.45, 4}, {0.6, 5}, {9, 5}}},
        {"GSCF=1", {{0.1, 0}, {0.1000001, 1}, {-5, 0}}},  // a threshold belongs to its set
        {"GSCF=1 hys=0.02", {{0.0, 0}, {0.11, 0}, {0.125, 1}, {0.09, 1}, {0.079, 0}}},
        {"GSCF=1 hys=0.02", {{0.6, 5}, {0.51, 5}, {0.49, 5}, {0.47, 4}}},
        {"GSCF=1 npars=1", {{0.45, 0}, {0.05, 0}, {0.45, 0}}},
        {"GSCF=1 npars=9", {{0.45, 0}, {0.05, 0}}},             // outside 1..6 counts as one set
        {"GSCF=1 npars=3", {{0.45, 2}, {0.15, 1}, {0.35, 2}}},  // thrsha[2] has no effect
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Gs g;
        g.Params(r.params);
        ASSERT_EQ(g->Init(0), XR_OK);
        for (const auto& [vp, set] : r.steps)
            EXPECT_EQ(g.At(vp), set) << "vp " << vp;
    }
}

TEST(Pidgs, SetByIndexLoadsItsParametersBumplessly)
{
    Gs g;
    *XArrItemD(g.Arr(u"ka"), 3) = 4.0;
    *XArrItemD(g.Arr(u"tia"), 3) = 2.0;
    *XArrItemByte(g.Arr(u"irtypea"), 3) = 7;
    g.Params("hilim=100 lolim=-100");
    ASSERT_EQ(g->Init(0), XR_OK);
    g.Set(u"sp", 1.0);
    g.Set(u"pv", 0.5);
    double before = 0;
    for (int n = 0; n < 10; ++n)
        before = g.Step();
    EXPECT_EQ(g.Kp(), 0);
    const double v0 = g.SD(u"v0");
    g.Params("ip=3");
    const double after = g.Step();
    EXPECT_EQ(g.Kp(), 3);
    EXPECT_EQ(g.SD(u"k"), 4.0);
    EXPECT_EQ(g.SL(u"irtype"), 7);
    // No proportional jump: the new P is absorbed by I; only the trapezoid increment and the
    // derivative part of the new set (its filter states followed sp and pv) move the output.
    EXPECT_NEAR(after - before, kT / 2 * (4.0 * 0.5 / 2.0 + v0), 1e-12);
}

TEST(Pidgs, FilterStatesFollowWithoutDerivativePart)
{
    Gs g;
    *XArrItemD(g.Arr(u"tda"), 0) = 0.0;
    ASSERT_EQ(g->Init(0), XR_OK);
    for (double pv : {0.3, -0.2, 0.7}) {
        g.Set(u"sp", 0.9);
        g.Set(u"pv", pv);
        g.Step();
        EXPECT_EQ(g.SD(u"bd"), 1.0);
        EXPECT_EQ(g.SD(u"zw0"), 0.9);
        EXPECT_EQ(g.SD(u"zy0"), pv);
    }
}

TEST(Pidgs, IndexesOutsideTheArraysAreNeverRead)
{
    // An index beyond the sets keeps the active one; arrays with fewer sets bound the count
    // in use; an array of another element type or without a single set refuses Init.
    {
        Gs g;
        ASSERT_EQ(g->Init(0), XR_OK);
        g.Params("ip=2");
        g.Step();
        for (double ip : {6.0, -1.0, 1e9}) {
            g.Params("ip=" + std::to_string(ip));
            g.Step();
            EXPECT_EQ(g.Kp(), 2);
        }
    }
    {
        Gs g;
        for (const XCHAR* a : {u"ka", u"thrsha"}) {
            g.ResizeArray(g.ArrIndex(a), 3 * 8);
            for (XLONG i = 0; i < 3; ++i)
                *XArrItemD(g.Arr(a), i) = a[0] == u'k' ? 1.0 : 0.1 * (i + 1);
        }
        g.Params("GSCF=1");
        ASSERT_EQ(g->Init(0), XR_OK);
        EXPECT_EQ(g.SL(u"nopar"), 3);
        EXPECT_EQ(g.At(0.45), 2);
        g.Params("GSCF=0 ip=4");
        g.Step();
        EXPECT_EQ(g.Kp(), 2);
    }
    {
        Gs g;
        g.Arr(u"ka")->avi = static_cast<XWORD>(XAviOfType(XAV_FLOAT) | XAE_ACTIVE);
        EXPECT_EQ(g->Init(0), XR_INVALID_VAR_TYPE);
    }
    {
        Gs g;
        g.ResizeArray(0, 0);
        EXPECT_EQ(g->Init(0), XR_RANGE_CHECK);
    }
}

}  // namespace
