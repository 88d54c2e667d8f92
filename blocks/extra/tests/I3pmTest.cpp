// I3PM: set-up, the tick timeline of an experiment, known models from their analytic
// responses, every error of the build and the output views.
#include <cmath>

#include "PidHarness.h"

using namespace extratest;

namespace {

bool B(const ExtraRig& r, const XCHAR* p) { return XPinBool(r.Out(p)); }

// Runs an experiment from a cold start: RUN on from the first tick, u - u0 = du(t) and
// y - y0 = dy(t) at each identification tick's time t = icycle T, until the block is back
// in its waiting state. The number of ticks.
template <class Du, class Dy>
int Experiment(ExtraRig& r, double T, Du du, Dy dy, int nMax = 2000000)
{
    EXPECT_EQ(r->Init(0), XR_OK);
    r.Set(u"u0", 0.5);
    r.Set(u"y0", -1.0);
    r.Set(u"RUN", 1);
    for (int k = 1; k <= nMax; ++k) {
        const double t = r.SL(u"icycle") * T;
        r.Set(u"u", 0.5 + du(t));
        r.Set(u"y", -1.0 + dy(t));
        EXPECT_EQ(r->Main(), XR_OK);
        if (k > 1 && XPinBool(r.Stat(u"INIT")))
            return k;
    }
    return -1;
}

}  // namespace

TEST(I3pm, SetUpFollowsPeriodAndTident)
{
    struct Case {
        double T, tident;
        XLONG nident;
        double taua;
    } cases[] = {{1.0, 100.0, 100, 6.666666666666667}, {0.5, 100.0, 200, 6.666666666666667},
                 {0.3, 1.0, 3, 1.0 / 15.0}};
    for (const Case& c : cases) {
        ExtraRig r(u"I3PM", c.T);
        r.Set(u"tident", c.tident);
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r.SL(u"nident"), c.nident);
        EXPECT_EQ(r.SD(u"taua"), c.taua);
    }
    ExtraRig r(u"I3PM", 0.0);
    EXPECT_EQ(r->Init(0), XR_NO_PERIOD);
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
}

// tident 10, T 1, constant deviations 1 and 2: busy on ticks 1..13, identification ticks
// 2..12, the build on tick 14 gives the pure gain 2.
TEST(I3pm, TimelineOfAnExperiment)
{
    ExtraRig r(u"I3PM", 1.0);
    r.Set(u"tident", 10.0);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.Set(u"RUN", 1);
    r.Set(u"u", 1.0);
    r.Set(u"y", 2.0);
    for (int tick = 1; tick <= 14; ++tick) {
        SCOPED_TRACE(tick);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(B(r, u"BSY"), tick <= 13);
        EXPECT_EQ(r.SL(u"icycle"), std::clamp(tick - 1, 0, 11));
        EXPECT_EQ(B(r, u"RDY"), tick == 14);
    }
    EXPECT_EQ(r.SD(u"kapa"), 2.0);
    EXPECT_EQ(r.SD(u"mi"), 0.0);
    EXPECT_EQ(r.SD(u"si2"), 0.0);
    EXPECT_EQ(r.D(u"p1"), 2.0);
    EXPECT_EQ(r.D(u"p2"), 0.0);
    EXPECT_EQ(r.D(u"p3"), 0.0);
    EXPECT_FALSE(B(r, u"E"));
    // RUN still on: nothing new starts.
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(B(r, u"BSY"));
}

// First order plus dead time (K 2, D 5, tau 10) from its step response: the values of the
// coarse example at T = 1 s, and the model itself within 0.5 % at T = 0.01 s.
TEST(I3pm, IdentifiesFirstOrderPlusDeadTime)
{
    const auto step = [](double) { return 1.0; };
    const auto fopdt = [](double t) { return t >= 5.0 ? 2.0 * (1.0 - std::exp(-(t - 5.0) / 10.0)) : 0.0; };
    {
        ExtraRig r(u"I3PM", 1.0);
        ASSERT_GT(Experiment(r, 1.0, step, fopdt), 0);
        ASSERT_TRUE(B(r, u"RDY"));
        EXPECT_NEAR(r.SD(u"kp"), 1.99658, 1e-5);
        EXPECT_NEAR(r.SD(u"dtime"), 5.53241, 1e-5);
        EXPECT_NEAR(r.SD(u"tau"), 9.92706, 1e-5);
        EXPECT_EQ(r.D(u"p1"), r.SD(u"kp"));
    }
    ExtraRig r(u"I3PM", 0.01);
    ASSERT_GT(Experiment(r, 0.01, step, fopdt), 0);
    ASSERT_TRUE(B(r, u"RDY"));
    EXPECT_NEAR(r.SD(u"kp"), 2.0, 0.005 * 2.0);
    EXPECT_NEAR(r.SD(u"dtime"), 5.0, 0.005 * 5.0);
    EXPECT_NEAR(r.SD(u"tau"), 10.0, 0.005 * 10.0);
}

// Errors of the build from moments set by hand (T 1, tident 15: taua 1), of a falling RUN
// and of a tident that is not positive.
TEST(I3pm, Errors)
{
    struct Case {
        const char* what;
        double mu[3], my[3];
        XLONG iE;
    } cases[] = {
        {"no input excitation", {0, 1, 1}, {1, 1, 1}, 2},
        {"no output response", {1, 0, 0}, {0, 1, 1}, 3},
        {"negative variance", {1, 0, 0}, {1, 1, 0}, 4},
        {"si equal to taua", {1, 0, 0}, {1, 0, 1}, 5},
    };
    const XCHAR* mu[] = {u"mu0", u"mu1", u"mu2"};
    const XCHAR* my[] = {u"my0", u"my1", u"my2"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtraRig r(u"I3PM", 1.0);
        r.Set(u"tident", 15.0);
        ASSERT_EQ(r->Init(0), XR_OK);
        XSetPinDouble(r.Stat(u"kp"), 7.0);  // a model of an earlier build
        for (int i = 0; i < 3; ++i) {
            XSetPinDouble(r.Stat(mu[i]), c.mu[i]);
            XSetPinDouble(r.Stat(my[i]), c.my[i]);
        }
        XSetPinBool(r.Stat(u"INIT"), false);
        XSetPinBool(r.Stat(u"MBUILD"), true);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(B(r, u"E"));
        EXPECT_EQ(r.L(u"iE"), c.iE);
        EXPECT_FALSE(B(r, u"RDY"));
        EXPECT_FALSE(B(r, u"BSY"));
        EXPECT_TRUE(XPinBool(r.Stat(u"INIT")));
        EXPECT_EQ(r.SD(u"kp"), 7.0);
    }
    {
        SCOPED_TRACE("RUN falls");
        ExtraRig r(u"I3PM", 1.0);
        r.Set(u"tident", 10.0);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"RUN", 1);
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(r->Main(), XR_OK);
        r.Set(u"RUN", 0);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(B(r, u"E"));
        EXPECT_EQ(r.L(u"iE"), 1);
        EXPECT_FALSE(B(r, u"BSY"));
    }
    for (double tident : {0.0, -5.0}) {
        SCOPED_TRACE(tident);
        ExtraRig r(u"I3PM", 1.0);
        r.Set(u"tident", tident);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"RUN", 1);
        r.Set(u"u", 1.0);
        r.Set(u"y", 1.0);
        for (int k = 0; k < 3; ++k)
            ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(B(r, u"E"));
        EXPECT_EQ(r.L(u"iE"), 6);
        EXPECT_FALSE(B(r, u"BSY"));
        EXPECT_FALSE(B(r, u"RDY"));
    }
}

// The views of ips, and CLR: ignored during an experiment, clearing the results after one.
TEST(I3pm, OutputViewsAndClear)
{
    ExtraRig r(u"I3PM", 1.0);
    r.Set(u"tident", 40.0);
    ASSERT_GT(Experiment(
                  r, 1.0, [](double) { return 1.0; },
                  [](double t) { return 3.0 * (1.0 - std::exp(-t / 4.0)); }),
              0);
    ASSERT_TRUE(B(r, u"RDY"));
    struct View {
        XLONG ips;
        const XCHAR* p[8];  // state shown in p1..p8, null for 0
    } views[] = {
        {3, {u"kapa", u"mi", u"si2", u"si"}},
        {2, {u"mp0", u"mp1", u"mp2"}},
        {1, {u"mu0", u"mu1", u"mu2", u"my0", u"my1", u"my2"}},
        {4, {u"kp", u"dtime", u"tau"}},
        {10, {u"mu0", u"mu1", u"mu2", u"my0", u"my1", u"my2", nullptr, u"t"}},
        {5, {u"tident", u"taua"}},
    };
    const XCHAR* pn[] = {u"p1", u"p2", u"p3", u"p4", u"p5", u"p6", u"p7", u"p8"};
    for (const View& v : views) {
        SCOPED_TRACE(v.ips);
        r.Set(u"ips", v.ips);
        ASSERT_EQ(r->Main(), XR_OK);
        for (int i = 0; i < 8; ++i) {
            const double want = v.p[i] == nullptr                          ? 0.0
                                : std::u16string(v.p[i]) == u"tident" ? 40.0
                                                                          : r.SD(v.p[i]);
            EXPECT_EQ(r.D(pn[i]), want) << i;
        }
    }
    r.Set(u"ips", 7);  // no view: the outputs stay
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"p1"), 40.0);

    // A new experiment with the moments view: p1 follows mu0 tick by tick; CLR is ignored.
    r.Set(u"ips", 10);
    r.Set(u"RUN", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"RUN", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    ASSERT_TRUE(B(r, u"BSY"));
    r.Set(u"CLR", 1);
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.D(u"p1"), r.SD(u"mu0"));
        EXPECT_EQ(r.D(u"p8"), r.SD(u"t"));
    }
    EXPECT_GT(r.D(u"p1"), 0.0);
    r.Set(u"CLR", 0);
    for (int k = 0; k < 50 && B(r, u"BSY"); ++k) {
        r.Set(u"y", -1.0 + 3.0 * (1.0 - std::exp(-r.SL(u"icycle") / 4.0)));
        ASSERT_EQ(r->Main(), XR_OK);
    }
    ASSERT_TRUE(B(r, u"RDY")) << r.L(u"iE");
    r.Set(u"ips", 0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"p1"), r.SD(u"kp"));
    r.Set(u"CLR", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_FALSE(B(r, u"RDY"));
    for (const XCHAR* p : pn)
        EXPECT_EQ(r.D(p), 0.0);
}
