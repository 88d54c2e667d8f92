// Signal-fault detectors, SAI and S1OF2.
#include <cmath>

#include "ExtraHarness.h"
#include "SafetyInput.h"

using namespace extratest;

// ---- Detectors ------------------------------------------------------------------------------

TEST(SigFault, SpikeFilterFollowsSmallStepsAndChasesJumps)
{
    double x = 0, gap = 0.02;
    sigfault::SpikeFilterStep(0.01, 0.02, 2, x, gap);  // within the gap: taken, gap shrinks
    EXPECT_EQ(x, 0.01);
    EXPECT_EQ(gap, 0.02);
    const double expect[][2] = {{0.03, 0.04}, {0.07, 0.08}, {0.15, 0.16}, {0.31, 0.32}, {0.63, 0.64}, {1, 0.32}};
    for (const auto& e : expect) {  // a jump to 1: x moves by a growing gap, then takes it
        sigfault::SpikeFilterStep(1.0, 0.02, 2, x, gap);
        EXPECT_DOUBLE_EQ(x, e[0]);
        EXPECT_DOUBLE_EQ(gap, e[1]);
    }
}

TEST(SigFault, InvariabilityWindowAndLatch)
{
    XLONG count = 0;
    double mn = 0, mx = 0;
    bool flag = false;
    // A constant signal, n = 3: the window fills with 4 samples, the 5th raises the flag.
    for (int i = 1; i <= 4; ++i) {
        sigfault::InvariabilityTest(1.0, 3, 0.1, false, count, mn, mx, flag);
        EXPECT_FALSE(flag) << i;
    }
    sigfault::InvariabilityTest(1.0, 3, 0.1, false, count, mn, mx, flag);
    EXPECT_TRUE(flag);
    sigfault::InvariabilityTest(5.0, 3, 0.1, false, count, mn, mx, flag);
    EXPECT_TRUE(flag);  // latched
    sigfault::InvariabilityTest(5.0, 3, 0.1, true, count, mn, mx, flag);
    EXPECT_FALSE(flag);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(mn, 5.0);
    // A spread of du restarts the window.
    sigfault::InvariabilityTest(5.2, 3, 0.1, false, count, mn, mx, flag);
    EXPECT_EQ(count, 1);
    // n = 0 switches it off and clears the flag; a negative n fires at once.
    flag = true;
    sigfault::InvariabilityTest(5.1, 0, 0.1, false, count, mn, mx, flag);
    EXPECT_FALSE(flag);
    count = 3;
    sigfault::InvariabilityTest(5.1, -1, 0.1, false, count, mn, mx, flag);
    EXPECT_TRUE(flag);
}

TEST(SigFault, VariabilityWindow)
{
    struct Case {
        XLONG n;
        std::vector<double> u;
        bool flag;
    } cases[] = {
        {3, {0, 0.1, 0.2, 0.3}, true},    // spread 0.3 > 0.25 within the window
        {3, {0, 0.1, 0.2, 0.25}, false},  // spread exactly the limit
        {2, {0, 0.1, 0.2, 0.3, 0.4}, false},  // the 4th sample restarts the window untested
        {-1, {0, 5, -5, 5}, false},       // a negative n restarts every sample
        {0, {0, 5}, false},
    };
    for (const Case& c : cases) {
        XLONG count = 0;
        double mn = 0, mx = 0;
        bool flag = false;
        for (double u : c.u)
            sigfault::VariabilityTest(u, c.n, 0.25, false, count, mn, mx, flag);
        EXPECT_EQ(flag, c.flag) << c.n;
    }
}

TEST(SigFault, RangeFlagRisesOneCallAfterTheNthSampleOut)
{
    struct Case {
        XLONG n;
        std::vector<double> u;
        std::vector<bool> flag;
    } cases[] = {
        {1, {2, 0}, {false, true}},
        {2, {2, 0, 2, 2, 0}, {false, false, false, false, true}},
        {0, {2, 2, 2}, {false, false, false}},
        {-3, {2, 2}, {false, false}},
    };
    for (const Case& c : cases) {
        XLONG count = 0;
        bool flag = false;
        for (size_t i = 0; i < c.u.size(); ++i) {
            sigfault::RangeTest(c.u[i], c.n, -1, 1, false, count, flag);
            EXPECT_EQ(flag, c.flag[i]) << c.n << " " << i;
        }
    }
    XLONG count = 1;
    bool flag = true;
    sigfault::RangeTest(5, 1, -1, 1, true, count, flag);
    EXPECT_FALSE(flag);
    EXPECT_EQ(count, 0);
}

// ---- SAI ------------------------------------------------------------------------------------

TEST(Sai, ThresholdsFromTheDefaults)
{
    ExtraRig r(u"SAI");
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(r.SD(u"du"), 2.0 / 4096);
    EXPECT_DOUBLE_EQ(r.SD(u"rate"), 0.2);
    EXPECT_DOUBLE_EQ(r.SD(u"mingap"), 0.02);
    EXPECT_EQ(r.SD(u"qspike"), 2.0);
    r.Write(u"nbits", 20);  // outside 8..16: no invariability threshold
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.SD(u"du"), 0.0);
}

TEST(Sai, ConstantInputRaisesTheInvariabilityFlagAtTheTwelfthTestedSample)
{
    ExtraRig r(u"SAI");
    r.Set(u"u", 0.5);
    r.Set(u"sv", -0.9);
    ASSERT_EQ(r->Init(0), XR_OK);
    for (int i = 0; i < 10; ++i) {  // nb = 10 samples skipped
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.SL(u"ic"), 0);
    }
    for (int k = 1; k <= 12; ++k) {
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(XPinBool(r.Out(u"E")), k == 12) << k;
    }
    EXPECT_EQ(r.L(u"iE"), 4);
    EXPECT_EQ(r.D(u"y"), -0.9);
    EXPECT_EQ(r.D(u"yf"), -0.9);
    r.Set(u"HWF", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.L(u"iE"), 8);
    r.Set(u"HWF", 0);
    r.Set(u"R", 1);  // the reset step clears without testing
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(r.D(u"y"), 0.5);
}

TEST(Sai, OutOfRangeAndHardwareError)
{
    ExtraRig r(u"SAI");
    r.Set(u"nb", 0);
    r.Set(u"nc", 0);
    r.Set(u"nr", 0);
    r.Set(u"sv", 0.25);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"u", 0.1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 0.1);
    EXPECT_EQ(r.D(u"yf"), 0.1);  // nb = 0: the spike filter never runs
    r.Set(u"u", 3);              // out of range: the flag rises at the next step
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(XPinBool(r.Out(u"E")));
    r.Set(u"u", 0.1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(r.L(u"iE"), 1);
    EXPECT_EQ(r.D(u"y"), 0.25);
}

TEST(Sai, NonFiniteSampleNeverReachesTheOutput)
{
    ExtraRig r(u"SAI");
    r.Set(u"nb", 0);
    r.Set(u"nc", 0);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"u", 0.3);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"u", NAN);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(r.L(u"iE") & 1, 1);
    EXPECT_EQ(r.D(u"y"), 0.0);  // the substitute 0 is finite and taken
    r.Set(u"sv", INFINITY);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 0.0);  // a substitute that is not finite: y held
    EXPECT_TRUE(std::isfinite(r.D(u"yf")));
}

// ---- S1OF2 ----------------------------------------------------------------------------------

namespace {

ExtraRig& Prepare(ExtraRig& r)
{
    r.Set(u"nb", 0);
    r.Set(u"nc", 0);
    r.Set(u"nr", 0);
    r.Set(u"sv", -0.5);
    EXPECT_EQ(r->Init(0), XR_OK);
    EXPECT_DOUBLE_EQ(r.SD(u"dy"), 0.2);
    return r;
}

}  // namespace

TEST(S1of2, ModesWhileBothAreValid)
{
    struct Case {
        XLONG mode;
        double y;
    } cases[] = {{1, 0.35}, {2, 0.3}, {3, 0.4}, {0, 0.0}, {4, 0.0}};
    for (const Case& c : cases) {
        ExtraRig r(u"S1OF2");
        Prepare(r);
        r.Set(u"mode", c.mode);
        r.Set(u"u1", 0.4);
        r.Set(u"u2", 0.3);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_DOUBLE_EQ(r.D(u"y"), c.y) << c.mode;
        EXPECT_FALSE(XPinBool(r.Out(u"W")));
    }
}

TEST(S1of2, HardwareErrorsAndTheLatch)
{
    ExtraRig r(u"S1OF2");
    Prepare(r);
    r.Set(u"u1", 0.1);
    r.Set(u"u2", 0.2);
    r.Set(u"HF1", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 0.2);
    EXPECT_TRUE(XPinBool(r.Out(u"E1")));
    EXPECT_EQ(r.L(u"iE1"), 8);
    EXPECT_TRUE(XPinBool(r.Out(u"W")));
    EXPECT_FALSE(XPinBool(r.Out(u"E")));

    r.Set(u"HF2", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), -0.5);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    r.Set(u"HF1", 0);
    r.Set(u"HF2", 0);
    r.Set(u"sv", 0.7);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));  // clearing the flags does not release the latch
    EXPECT_EQ(r.D(u"y"), -0.5);          // and a new sv does not reach y
    r.Set(u"R", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(XPinBool(r.Out(u"E")));
    EXPECT_EQ(r.D(u"y"), -0.5);  // the reset step still holds the old value
    r.Set(u"R", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_DOUBLE_EQ(r.D(u"y"), 0.15);
}

TEST(S1of2, DeviationLatchesTheSubstitute)
{
    ExtraRig r(u"S1OF2");
    Prepare(r);
    r.Set(u"u1", 0.5);
    r.Set(u"u2", 0.1);  // 0.4 apart, dy = 0.2
    for (int k = 1; k <= 5; ++k) {  // nd = 5 tested samples out
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_FALSE(XPinBool(r.Out(u"E"))) << k;
    }
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(XPinBool(r.Out(u"E")));
    EXPECT_FALSE(XPinBool(r.Out(u"E1")));
    EXPECT_FALSE(XPinBool(r.Out(u"E2")));
    EXPECT_EQ(r.D(u"y"), -0.5);
}

TEST(S1of2, NonFiniteInputIsAFaultOfItsChannel)
{
    ExtraRig r(u"S1OF2");
    Prepare(r);
    r.Set(u"u1", NAN);
    r.Set(u"u2", 0.2);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"y"), 0.2);
    EXPECT_TRUE(XPinBool(r.Out(u"E1")));
    EXPECT_EQ(r.L(u"iE1"), 1);
}
