// PID controller unit PIDU: the worked numbers of its control laws, bumpless changes and
// transfers, limits and the velocity form, and closed loops on a first-order plant.
#include <gtest/gtest.h>

#include <cmath>

#include "ControlHarness.h"
#include "platform/XResult.h"

using namespace controltest;

namespace {

constexpr double kT = 0.1;

// A PIDU whose tracking input is fed from its own output of the previous step.
class Pid {
public:
    explicit Pid(const char* params = "", double T = kT) : m_B({u"PIDU"}, T)
    {
        m_B.Set(params);
        m_B.C().Connect(0, u"tv", 0, u"mv");
    }
    XSHORT Init() { return m_B.Init(); }
    void Set(const char* p) { m_B.Set(p); }
    double Get(const char* n) { return m_B.Get(n); }
    double Step()
    {
        EXPECT_EQ(m_B.b()->Main(), XR_OK);
        return Get("mv");
    }
    Blocks& B() { return m_B; }

private:
    Blocks m_B;
};

TEST(Pidu, ProportionalJumpAndIntegralSteps)
{
    Pid p;  // PI, k 1, ti 4, tt 1, limits -1..1
    ASSERT_EQ(p.Init(), XR_OK);
    p.Set("sp=0.1");
    EXPECT_NEAR(p.Step(), 0.1 + 0.5 * 0.1 * kT / 4, 1e-15);  // half an integral step at first
    EXPECT_EQ(p.Get("de"), 0.1);
    EXPECT_NEAR(p.Step(), 0.1 + 1.5 * 0.1 * kT / 4, 1e-15);
    EXPECT_NEAR(p.Step(), 0.1 + 2.5 * 0.1 * kT / 4, 1e-15);
    EXPECT_EQ(p.Get("SAT"), 0.0);
}

TEST(Pidu, SaturatedEquilibriumOfTheTrackingLoop)
{
    Pid p;
    ASSERT_EQ(p.Init(), XR_OK);
    p.Set("sp=0.1");
    for (int k = 0; k < 1000; ++k)
        p.Step();
    EXPECT_EQ(p.Get("mv"), 1.0);
    EXPECT_EQ(p.Get("SAT"), 1.0);
    EXPECT_NEAR(p.Get("u"), 1.025, 1e-9);  // hilim + ai e / bi, not growing
}

TEST(Pidu, UnconnectedTrackingPullsTheOutputToZero)
{
    Blocks b({u"PIDU"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    b.Set("sp=0.1");
    b.Run(2000, "mv");
    // v = ai e - bi u = 0: u settles at ai e / bi = 0.025 instead of the limit.
    EXPECT_NEAR(b.Get("mv"), 0.025, 1e-9);
    EXPECT_EQ(b.Get("SAT"), 0.0);
}

TEST(Pidu, DerivativeOnlyResponseToAProcessStep)
{
    Pid p("irtype=1 k=2 hilim=100 lolim=-100");
    ASSERT_EQ(p.Init(), XR_OK);
    EXPECT_EQ(p.Step(), 0.0);  // the filters start at sp and pv
    p.Set("pv=1");
    const double ad = std::exp(-10 * kT / 1.0);
    EXPECT_NEAR(p.Get("ad"), ad, 1e-15);
    double want = -2.0 * 10.0;  // -k nd
    for (int k = 0; k < 10; ++k) {
        EXPECT_NEAR(p.Step(), want, 1e-12) << k;
        want *= ad;
    }
    // td = 0 or nd = 0 switch the derivative off whatever irtype says.
    for (const char* off : {"td=0", "nd=0"}) {
        Pid q((std::string("irtype=7 ") + off).c_str());
        ASSERT_EQ(q.Init(), XR_OK);
        EXPECT_EQ(q.Get("cd"), 0.0) << off;
        EXPECT_EQ(q.Get("bd"), 1.0) << off;
    }
}

TEST(Pidu, ControlLawFlags)
{
    const double fl[8][3] = {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1},
                             {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {1, 1, 1}};
    for (int law = 0; law <= 8; ++law) {
        SCOPED_TRACE(law);
        Pid p((std::string("irtype=") + std::to_string(law)).c_str());
        ASSERT_EQ(p.Init(), XR_OK);
        const double* f = law >= 1 && law <= 7 ? fl[law] : fl[0];
        EXPECT_EQ(p.Get("fp"), f[0]);
        EXPECT_EQ(p.Get("fi"), f[1]);
        EXPECT_EQ(p.Get("fd"), f[2]);
    }
}

TEST(Pidu, GainChangeIsBumplessUnderPiAndJumpsUnderP)
{
    Pid pi;
    ASSERT_EQ(pi.Init(), XR_OK);
    pi.Set("sp=0.1");
    for (int k = 0; k < 5; ++k)
        pi.Step();
    const double before = pi.Get("mv");
    pi.Set("k=2");
    // Only the integration step moves mv: ci (ai' e + ai e) with ai' = 2 / 4.
    EXPECT_NEAR(pi.Step() - before, kT / 2 * (0.5 * 0.1 + 0.25 * 0.1), 1e-15);

    Pid p("irtype=4");
    ASSERT_EQ(p.Init(), XR_OK);
    p.Set("sp=0.1 dv=0.05");
    EXPECT_NEAR(p.Step(), 0.15, 1e-15);  // k (b sp - pv) + dv
    p.Set("k=2");
    EXPECT_NEAR(p.Step(), 0.25, 1e-15);
    EXPECT_EQ(p.Get("ui0"), 0.0);
}

TEST(Pidu, ManualModeTracksAndReturnsBumplessly)
{
    Pid p;
    ASSERT_EQ(p.Init(), XR_OK);
    p.Set("sp=0.1 MAN=1 hv=0.3");
    for (int k = 0; k < 50; ++k)
        p.Step();
    EXPECT_EQ(p.Get("mv"), 0.3);
    EXPECT_NEAR(p.Get("u"), 0.3, 1e-12);  // the unlimited output equals tv
    p.Set("MAN=0");
    // The tracked output plus one integration step (two halves of ai e).
    EXPECT_NEAR(p.Step(), 0.3 + kT / 2 * 2 * 0.25 * 0.1, 1e-12);

    Pid q;
    ASSERT_EQ(q.Init(), XR_OK);
    q.Set("MAN=1 hv=5");
    EXPECT_EQ(q.Step(), 1.0);  // limited, with SAT
    EXPECT_EQ(q.Get("SAT"), 1.0);
}

// A limit acts only beyond it: an output exactly at lolim or hilim passes without SAT, in
// manual mode and from the proportional law (k 2, e -0.625 gives exactly lolim).
TEST(Pidu, OutputExactlyAtALimitIsNotSaturated)
{
    struct Row {
        const char* params;
        double mv;
        bool sat;
    } rows[] = {
        {"MAN=1 hv=-1.25", -1.25, false},  {"MAN=1 hv=0.75", 0.75, false},
        {"MAN=1 hv=-1.2500001", -1.25, true}, {"MAN=1 hv=0.7500001", 0.75, true},
        {"irtype=4 k=2 sp=-0.625", -1.25, false}, {"irtype=4 k=2 sp=-0.7", -1.25, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Pid p("lolim=-1.25 hilim=0.75");
        ASSERT_EQ(p.Init(), XR_OK);
        p.Set(r.params);
        EXPECT_EQ(p.Step(), r.mv);
        EXPECT_EQ(p.Get("SAT"), r.sat ? 1.0 : 0.0);
    }
}

TEST(Pidu, DeadZoneHoldAndMissingIntegralTime)
{
    struct Row {
        const char* params;
        double dui;  // change of the integral part over one step after settling on e = 0.1
    } rows[] = {
        {"dz=0.2", 0.0},                // inside the dead zone
        {"dz=0.1", 0.1 * kT / 4},       // exactly at the dead zone: integrates
        {"IH=1", 0.0},                  // hold covers every error
        {"ti=0 tt=0.05", 0.0},          // no error integration
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Pid p(r.params);
        ASSERT_EQ(p.Init(), XR_OK);
        p.Set("sp=0.1");
        p.Step();
        p.Step();
        const double ui = p.Get("ui0");
        p.Step();
        EXPECT_NEAR(p.Get("ui0") - ui, r.dui, 1e-15);
    }
    Pid p("ti=0 tt=0.05");
    ASSERT_EQ(p.Init(), XR_OK);
    EXPECT_NEAR(p.Get("bi"), 2.0 / (5 * kT), 1e-12);
}

TEST(Pidu, CrossedLimitsAndFirstVelocity)
{
    Pid p("lolim=0.5 hilim=0.2");
    ASSERT_EQ(p.Init(), XR_OK);
    for (const char* sp : {"sp=-3", "sp=0", "sp=3"}) {
        p.Set(sp);
        EXPECT_EQ(p.Step(), 0.2) << sp;
        EXPECT_EQ(p.Get("SAT"), 1.0);
    }
    Pid q("irtype=4");
    ASSERT_EQ(q.Init(), XR_OK);
    q.Set("sp=0.4");
    EXPECT_EQ(q.Step(), 0.4);
    EXPECT_EQ(q.Get("dmv"), 0.4);  // mv0 starts at 0
    q.Set("sp=0.3");
    q.Step();
    EXPECT_NEAR(q.Get("dmv"), -0.1, 1e-15);
}

TEST(Pidu, ReverseActionKeepsTheDeviationSign)
{
    Pid p("RACT=1 irtype=4");
    ASSERT_EQ(p.Init(), XR_OK);
    p.Set("sp=0.3 pv=0.1");
    EXPECT_NEAR(p.Step(), -0.2, 1e-15);
    EXPECT_NEAR(p.Get("de"), 0.2, 1e-15);
}

TEST(Pidu, VelocityFormHandsOutTheIntegralIncrement)
{
    Pid p("icotype=4 dz=0.05 hilim=0.1");
    ASSERT_EQ(p.Init(), XR_OK);
    p.Set("sp=0.3");
    EXPECT_NEAR(p.Step(), 0.3, 1e-15);                    // P only, not limited
    EXPECT_NEAR(p.Get("dmv"), kT / 2 * 0.25 * 0.3, 1e-15); // ci ai (e + 0)
    p.Set("sp=0.2");
    p.Step();
    EXPECT_NEAR(p.Get("dmv"), kT / 2 * 0.25 * (0.2 + 0.3), 1e-15);
    EXPECT_EQ(p.Get("SAT"), 0.0);
    p.Set("sp=0.01");
    p.Step();
    EXPECT_EQ(p.Get("SAT"), 1.0);  // inside the dead zone in automatic mode
    p.Set("MAN=1");
    p.Step();
    EXPECT_EQ(p.Get("dmv"), 0.0);
    EXPECT_EQ(p.Get("SAT"), 0.0);
}

TEST(Pidu, NonPositivePeriod)
{
    Pid p("", 0.0);
    EXPECT_EQ(p.Init(), XR_NO_PERIOD);
}

// x' = (k0 u - x) / tau, exact for a held input.
struct Plant {
    double k0, tau;
    double x = 0;
    double Step(double u)
    {
        const double a = std::exp(-kT / tau);
        x = a * x + (1 - a) * k0 * u;
        return x;
    }
};

TEST(Pidu, ClosedLoopsOnAFirstOrderPlant)
{
    struct Row {
        const char* params;
        double error;  // settled sp - pv for sp = 1
    } rows[] = {
        {"irtype=6 k=2 ti=2 hilim=100 lolim=-100", 0.0},
        {"irtype=7 k=2 ti=2 td=0.5 nd=2 hilim=100 lolim=-100", 0.0},
        {"irtype=4 k=2 hilim=100 lolim=-100", 1.0 / (1.0 + 2.0 * 1.5)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        Pid p(r.params);
        ASSERT_EQ(p.Init(), XR_OK);
        Plant plant{1.5, 3.0};
        p.Set("sp=1");
        double pv = 0;
        for (int k = 0; k < 3000; ++k) {
            p.B().SetValue("pv", pv);
            pv = plant.Step(p.Step());
        }
        EXPECT_NEAR(1.0 - pv, r.error, 1e-5);
    }
}

}  // namespace
