// SC2FA: the design against numpy's pole placement and scipy's matrix exponential, the
// two-point identification, the frequency sweep on a known process through to a closed loop,
// the commands, errors and the output stage.
#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "PidHarness.h"
#include "PlantSim.h"

using namespace extratest;

namespace {

struct DesignRef {
    double model[4];  // a0 a1 b0 b1
    double poles[5];  // acl1 xicl1 apcl acl2 xicl2
    double obs[4];    // dom dxi ralfa rxi
    int intgf, disf;
    double T;
    double cf[5];
    double rd[2];
    double rf[4];  // row-major expm(F T)
    double rgh[4];  // rg1 rg2 rh1 rh2
    double df[4];
    double dg[2];
};
#include "Sc2faRef.inc"

bool B(const ExtraRig& r, const XCHAR* p) { return XPinBool(r.Out(p)); }
bool SB(const ExtraRig& r, const XCHAR* p) { return XPinBool(r.Stat(p)); }

// G(jw) of (b1 s + b0) / (s^2 + a1 s + a0).
std::complex<double> G(double a0, double a1, double b0, double b1, double w)
{
    const std::complex<double> s(0.0, w);
    return (b1 * s + b0) / (s * s + a1 * s + a0);
}

// What a sweep measures on a continuous process: the excitation is held over each period,
// which delays its fundamental by half a period.
std::complex<double> GHeld(double a0, double a1, double b0, double b1, double w, double T)
{
    return G(a0, a1, b0, b1, w) * std::polar(1.0, -w * T / 2.0);
}

// An SC2FA on a process, its tracking input fed from its own output.
struct Loop {
    Loop(plantsim::Process p, double T, const char* params = "")
        : r(u"SC2FA", T), plant(std::move(p))
    {
        pidtest::WriteParams(r, params);
    }
    void Step()
    {
        r.Set(u"pv", pv);
        r.Set(u"tv", r.D(u"mv"));
        ASSERT_EQ(r->Main(), XR_OK);
        pv = plant.Step(r.D(u"mv"));
    }
    void Steps(int k)
    {
        for (int i = 0; i < k; ++i)
            Step();
    }
    void Edge(const XCHAR* pszIn)
    {
        r.Set(pszIn, 1);
        Step();
        r.Set(pszIn, 0);
    }
    ExtraRig r;
    plantsim::Process plant;
    double pv = 0.0;
};

plantsim::Process SecondOrder(double a0, double a1, double b0, double b1, double T)
{
    return plantsim::Process({0.0, 1.0, -a0, -a1}, {0.0, 1.0}, {b0, b1}, T);
}

}  // namespace

// Gains, observer and disturbance model of every integral/disturbance case and every
// discretisation branch (damping below, at and above 1) against the independent reference.
TEST(Sc2fa, DesignPlacesThePolesAndDiscretisesExactly)
{
    int row = 0;
    for (const DesignRef& c : kDesigns) {
        SCOPED_TRACE(row++);
        ExtraRig r(u"SC2FA", c.T);
        const XCHAR* aIn[] = {u"ma0p", u"ma1p", u"mb0p", u"mb1p", u"acl1", u"xicl1", u"apcl",
                              u"acl2", u"xicl2", u"dom", u"dxi", u"ralfa", u"rxi"};
        const double* v[] = {&c.model[0], &c.model[1], &c.model[2], &c.model[3], &c.poles[0],
                             &c.poles[1], &c.poles[2], &c.poles[3], &c.poles[4], &c.obs[0],
                             &c.obs[1], &c.obs[2], &c.obs[3]};
        for (size_t i = 0; i < std::size(aIn); ++i)
            r.Set(aIn[i], *v[i]);
        r.Set(u"INTGF", c.intgf);
        r.Set(u"DISF", c.disf);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        ASSERT_TRUE(SB(r, u"CRDY"));
        auto near = [](double got, double want, const char* what) {
            EXPECT_NEAR(got, want, 1e-8 * std::max(1.0, std::fabs(want))) << what;
        };
        const XCHAR* cf[] = {u"cf1", u"cf2", u"cf3", u"cf4", u"cf5"};
        for (int i = 0; i < 5; ++i)
            near(r.SD(cf[i]), c.cf[i], "gain");
        near(r.SD(u"rd1"), c.rd[0], "rd1");
        near(r.SD(u"rd2"), c.rd[1], "rd2");
        const XCHAR* rf[] = {u"rf11", u"rf12", u"rf21", u"rf22"};
        const XCHAR* rgh[] = {u"rg1", u"rg2", u"rh1", u"rh2"};
        const XCHAR* df[] = {u"df11", u"df12", u"df21", u"df22"};
        for (int i = 0; i < 4; ++i) {
            near(r.SD(rf[i]), c.rf[i], "observer matrix");
            near(r.SD(rgh[i]), c.rgh[i], "observer inputs");
            if (c.disf) near(r.SD(df[i]), c.df[i], "disturbance matrix");
        }
        if (c.disf) {
            near(r.SD(u"dg1"), c.dg[0], "dg1");
            near(r.SD(u"dg2"), c.dg[1], "dg2");
        } else {
            EXPECT_EQ(r.SD(u"df11"), 0.0);  // left as it was
        }
        EXPECT_EQ(SB(r, u"INTGF0"), c.intgf != 0);
        EXPECT_EQ(SB(r, u"DISF0"), c.disf != 0);
    }
}

// Default model and parameters: the design of the first step, its known gains, results by
// ips, and the undamped disturbance model as a rotation.
TEST(Sc2fa, ColdStartDesignsTheDefaultModel)
{
    ExtraRig r(u"SC2FA", 0.1);
    r.Set(u"ips", 3);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(SB(r, u"CTRL"));
    EXPECT_TRUE(SB(r, u"CRDY"));
    EXPECT_TRUE(SB(r, u"MRDY"));
    EXPECT_NEAR(r.D(u"p1"), 1.414, 1e-12);
    EXPECT_NEAR(r.D(u"p2"), 2.214, 1e-12);
    EXPECT_NEAR(r.D(u"p3"), 1.0, 1e-12);
    EXPECT_EQ(r.D(u"p4"), 0.0);
    r.Set(u"ips", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"p1"), 0.0);
    EXPECT_EQ(r.D(u"p2"), 1.0);
    EXPECT_DOUBLE_EQ(r.D(u"p3"), 0.2);
    EXPECT_EQ(r.D(u"p4"), 1.0);
    r.Set(u"ips", 7);  // no such view: the outputs stay
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"p2"), 1.0);

    // DISF with dxi = 0 on SETC: the disturbance model is the rotation at dom.
    const double T = 0.1, dom = 1.3;
    r.Set(u"DISF", 1);
    r.Set(u"dom", dom);
    r.Set(u"SETC", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_NEAR(r.SD(u"df11"), std::cos(dom * T), 1e-12);
    EXPECT_NEAR(r.SD(u"df12"), std::sin(dom * T) / dom, 1e-12);
    EXPECT_NEAR(r.SD(u"df21"), -dom * std::sin(dom * T), 1e-12);
    EXPECT_NEAR(r.SD(u"df22"), std::cos(dom * T), 1e-12);
    EXPECT_TRUE(SB(r, u"DISF0"));
}

// Models that the check refuses, and designs that would not be finite numbers.
TEST(Sc2fa, InvalidModelsAndDegenerateDesignsAreRefused)
{
    struct Case {
        const char* params;
        bool designed;
    } cases[] = {
        {"ma1p=-0.1", false},         // the model check fails: no design
        {"ma0p=-1", false},
        {"mb0p=-2", false},
        {"ma0p=0", false},            // passes the check; the design divides by zero
        {"mb0p=0 mb1p=0", false},     // observer gain N = 0
        {"ma0p=0.5 mb1p=0.4", true},  // a sound model
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ExtraRig r(u"SC2FA", 0.1);
        pidtest::WriteParams(r, c.params);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(SB(r, u"CRDY"), c.designed);
        EXPECT_EQ(B(r, u"IDE"), !c.designed);
        EXPECT_EQ(r.L(u"iIDE"), c.designed ? 0 : 104);
        r.Set(u"sp", 1.0);
        r.Set(u"pv", 0.3);
        for (int k = 0; k < 5; ++k) {
            ASSERT_EQ(r->Main(), XR_OK);
            EXPECT_TRUE(std::isfinite(r.D(u"mv")));
        }
    }
}

// The two-point identification on the exact response of K = 2, tau = 0.3, w0 = 1.5,
// xi = 0.4, the write-back into the parameter inputs with their changed bit, and the design
// that state 4 requests when SETC is on.
TEST(Sc2fa, TwoPointIdentificationReproducesTheModel)
{
    ExtraRig r(u"SC2FA", 0.1);
    r.Set(u"ID", 1);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    const double a0 = 2.25, a1 = 1.2, b0 = 4.5, b1 = 1.35;
    const std::complex<double> g1 = G(a0, a1, b0, b1, 0.8), g2 = G(a0, a1, b0, b1, 2.2);
    const std::pair<const XCHAR*, double> pts[] = {{u"w1", 0.8}, {u"re1", g1.real()},
                                                   {u"im1", g1.imag()}, {u"w2", 2.2},
                                                   {u"re2", g2.real()}, {u"im2", g2.imag()}};
    for (const auto& [n, v] : pts)
        XSetPinDouble(r.Stat(n), v);
    XSetPinLong(r.Stat(u"istate"), 3);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.SL(u"istate"), 4);
    EXPECT_TRUE(SB(r, u"IDRDY"));
    const std::pair<const XCHAR*, double> want[] = {
        {u"mk0", 2.0}, {u"mtau0", 0.3}, {u"mom0", 1.5}, {u"mxi0", 0.4},
        {u"ma0", a0},  {u"ma1", a1},    {u"mb0", b0},   {u"mb1", b1}};
    for (const auto& [n, v] : want)
        EXPECT_NEAR(r.SD(n), v, 1e-9) << N(n);

    // One parameter input already holds its identified value: it keeps its changed bit clear.
    r.Set(u"ma1p", r.SD(u"ma1"));
    r.In(u"ma1p")->avi &= static_cast<XWORD>(~XAVI_WRITTEN);
    r.In(u"ma0p")->avi &= static_cast<XWORD>(~XAVI_WRITTEN);
    r.Set(u"SETC", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.SL(u"istate"), 1);
    EXPECT_TRUE(SB(r, u"CRDY"));
    EXPECT_NEAR(XPinDouble(r.In(u"ma0p")), a0, 1e-9);
    EXPECT_NEAR(XPinDouble(r.In(u"mb1p")), b1, 1e-9);
    EXPECT_NE(r.In(u"ma0p")->avi & XAVI_WRITTEN, 0);
    EXPECT_EQ(r.In(u"ma1p")->avi & XAVI_WRITTEN, 0);
}

// The sweep on 1 / (s^2 + 0.8 s + 1): the estimates track G(jw), the points are recorded
// where the phase passes -60 and -120 degrees after settling, the identified model is near
// the process, and the controller designed from it holds the setpoint in a closed loop.
TEST(Sc2fa, SweepIdentifiesAKnownProcessAndTheLoopSettles)
{
    const double T = 0.05, a0 = 1.0, a1 = 0.8, b0 = 1.0;
    Loop l(SecondOrder(a0, a1, b0, 0.0, T), T,
           "ID=1 uamp=0.5 wb=0.3 wf=2.5 cp=0.9 iavg=20 stime=20 hilim=2 lolim=-2");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.Step();
    l.Edge(u"TUNE");
    ASSERT_TRUE(B(l.r, u"IDBSY"));
    int windows = 0, checked = 0;
    for (int k = 0; k < 40000 && B(l.r, u"IDBSY"); ++k) {
        l.Step();
        if (l.r.SL(u"inn") != 1)
            continue;  // not the end of an averaging window
        ++windows;
        if (l.r.SL(u"ipoint") > 0 && l.r.SL(u"istn") > l.r.SL(u"istime") / 2) {
            // Windows at a settled candidate point, where the frequency is held.
            const double w = l.r.D(u"w");
            const std::complex<double> est(l.r.D(u"xre"), l.r.D(u"xim"));
            const std::complex<double> g = G(a0, a1, b0, 0.0, w);
            EXPECT_LT(std::abs(est - GHeld(a0, a1, b0, 0.0, w, T)), 0.005 * std::abs(g)) << w;
            EXPECT_LT(std::abs(est - g), 0.05 * std::abs(g)) << "w " << w;
            ++checked;
        }
    }
    EXPECT_FALSE(B(l.r, u"IDE")) << l.r.L(u"iIDE");
    EXPECT_GT(checked, 4);
    EXPECT_GT(windows, 50);
    ASSERT_EQ(l.r.SL(u"ipoint"), -3);
    for (int i = 1; i <= 2; ++i) {
        const double w = l.r.SD(i == 1 ? u"w1" : u"w2");
        const std::complex<double> g = G(a0, a1, b0, 0.0, w);
        const std::complex<double> est(l.r.SD(i == 1 ? u"re1" : u"re2"),
                                       l.r.SD(i == 1 ? u"im1" : u"im2"));
        EXPECT_LT(std::abs(est - GHeld(a0, a1, b0, 0.0, w, T)), 0.005 * std::abs(g)) << i;
        EXPECT_NEAR(std::arg(g) * 180.0 / std::numbers::pi, i == 1 ? -60.0 : -120.0, 15.0);
        EXPECT_EQ(l.r.D(i == 1 ? u"p1" : u"p4"), w);
    }
    // The step after the end of the range identifies.
    l.Step();
    EXPECT_EQ(l.r.SL(u"istate"), 4);
    ASSERT_TRUE(SB(l.r, u"IDRDY"));
    EXPECT_NEAR(l.r.SD(u"ma0"), a0, 0.1 * a0);
    EXPECT_NEAR(l.r.SD(u"ma1"), a1, 0.1 * a1);
    EXPECT_NEAR(l.r.SD(u"mb0"), b0, 0.1 * b0);
    EXPECT_NEAR(l.r.SD(u"mb1"), 0.0, 0.1);

    // Design, controller mode, setpoint step: pv settles at sp within the limits.
    l.Edge(u"SETC");
    ASSERT_TRUE(SB(l.r, u"CRDY"));
    l.r.Set(u"ID", 0);
    l.r.Set(u"sp", 0.5);
    l.Steps(1200);
    EXPECT_NEAR(l.pv, 0.5, 1e-3);
    EXPECT_NEAR(l.r.D(u"epv"), l.pv, 0.05);
    EXPECT_FALSE(B(l.r, u"SAT"));
}

// On a process with dead time, e^(-s) / (0.2 s + 1), the phase passes -180 degrees: the wraps
// are counted, so the unwrapped phase follows the process's down to below -200 degrees.
TEST(Sc2fa, PhaseUnwrapsPastMinus180)
{
    const double T = 0.05, L = 1.0, tau = 0.2;
    Loop l(plantsim::Process::Fopdt(1.0, tau, L, T), T,
           "ID=1 uamp=0.5 wb=0.5 wf=4 cp=0.9 iavg=20 stime=1 hilim=2 lolim=-2");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.Step();
    l.Edge(u"TUNE");
    double minPhase = 0.0;
    int windows = 0;
    for (int k = 0; k < 20000 && B(l.r, u"IDBSY"); ++k) {
        l.Step();
        if (l.r.SL(u"inn") != 1 || l.r.D(u"w") < 0.6)
            continue;  // not the end of a window, or the start still settling
        ++windows;
        const double w = l.r.D(u"w");
        const double measured = (std::atan2(l.r.D(u"xim"), l.r.D(u"xre")) -
                                 2.0 * std::numbers::pi * l.r.SL(u"iphase")) * 180.0 / std::numbers::pi;
        const double want = (-w * L - std::atan(w * tau) - w * T / 2.0) * 180.0 / std::numbers::pi;
        EXPECT_NEAR(measured, want, 5.0) << "w " << w;
        minPhase = std::min(minPhase, measured);
    }
    EXPECT_GT(windows, 100);
    EXPECT_EQ(l.r.SL(u"iphase"), 1);
    EXPECT_LT(minPhase, -200.0);
}

// Manual point selection by the falling edge of HLD, which also holds the frequency.
TEST(Sc2fa, ManualPointsFollowHld)
{
    const double T = 0.05;
    Loop l(SecondOrder(1.0, 0.8, 1.0, 0.0, T), T,
           "ID=1 uamp=0.5 wb=0.3 wf=2.5 cp=0.9 iavg=20 stime=2 MANF=1 hilim=2 lolim=-2");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.Step();
    l.Edge(u"TUNE");
    l.Steps(200);
    l.r.Set(u"HLD", 1);
    const double om = l.r.SD(u"om0");
    l.Steps(400);
    EXPECT_EQ(l.r.SD(u"om0"), om);
    EXPECT_EQ(l.r.SL(u"ipoint"), -1);
    l.r.Set(u"HLD", 0);
    l.Steps(21);
    EXPECT_EQ(l.r.SL(u"ipoint"), -2);
    EXPECT_NEAR(l.r.SD(u"w1"), om, 0.01 * om);
    const std::complex<double> g = G(1.0, 0.8, 1.0, 0.0, l.r.SD(u"w1"));
    const std::complex<double> est(l.r.SD(u"re1"), l.r.SD(u"im1"));
    EXPECT_LT(std::abs(est - GHeld(1.0, 0.8, 1.0, 0.0, l.r.SD(u"w1"), T)), 0.01 * std::abs(g));
    EXPECT_EQ(l.r.L(u"iIDE"), -2);
    // BRK now: one point only, error 102.
    l.Edge(u"BRK");
    EXPECT_TRUE(B(l.r, u"IDE"));
    EXPECT_EQ(l.r.L(u"iIDE"), 102);
    EXPECT_EQ(l.r.SL(u"istate"), 1);
}

// Start conditions and failures of the experiment.
TEST(Sc2fa, ExperimentErrors)
{
    struct Case {
        double T;
        const char* params;
        XLONG iIDE;
        bool ide;
        XLONG istate;  // after the start step
    } cases[] = {
        {0.1, "wf=10", 10, false, 2},      // wf lowered to pi/10/T
        {0.1, "wb=5", 101, true, 1},       // wb above the limit
        {0.1, "wb=2 wf=2", 102, true, 1},  // empty range: ends in the first sweep step
        {0.1, "uamp=1.5", 103, true, 1},   // the excitation reaches hilim
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.params);
        ExtraRig r(u"SC2FA", c.T);
        pidtest::WriteParams(r, c.params);
        r.Set(u"ID", 1);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        r.Set(u"TUNE", 1);
        for (int k = 0; k < 30 && !B(r, u"IDE"); ++k)
            ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.L(u"iIDE"), c.iIDE);
        EXPECT_EQ(B(r, u"IDE"), c.ide);
        EXPECT_EQ(r.SL(u"istate"), c.ide ? 1 : 2);
        EXPECT_TRUE(std::isfinite(r.D(u"mv")));
    }
}

// The model's frequency response swept onto w, xre, xim: 1000 or 1001 points from wb to wf,
// then -1 in iIDE.
TEST(Sc2fa, ModelFrequencyResponseSweep)
{
    ExtraRig r(u"SC2FA", 0.1);
    pidtest::WriteParams(r, "wb=0.1 wf=10 ma0p=2.25 ma1p=1.2 mb0p=4.5 mb1p=1.35");
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);  // controller mode: the model is checked and ready
    r.Set(u"ID", 1);
    ASSERT_EQ(r->Main(), XR_OK);
    const double mv = r.D(u"mv");
    r.Set(u"MFR", 1);
    int n = 0;
    double wPrev = 0.0;
    while (B(r, u"IDBSY") || n == 0) {
        ASSERT_EQ(r->Main(), XR_OK);
        ASSERT_LT(++n, 1100);
        const double w = r.D(u"w");
        ASSERT_GT(w, wPrev);
        wPrev = w;
        const std::complex<double> g = G(2.25, 1.2, 4.5, 1.35, w);
        ASSERT_NEAR(r.D(u"xre"), g.real(), 1e-12 * std::abs(g) + 1e-15);
        ASSERT_NEAR(r.D(u"xim"), g.imag(), 1e-12 * std::abs(g) + 1e-15);
    }
    EXPECT_TRUE(n == 1000 || n == 1001) << n;
    // The last point lands on wf, or the point after it would be just above wf.
    EXPECT_NEAR(r.D(u"w"), n == 1001 ? 10.0 : 10.0 / std::exp(std::log(100.0) / 1000.0), 1e-9);
    EXPECT_EQ(r.L(u"iIDE"), -1);
    EXPECT_EQ(r.SL(u"istate"), 1);
    EXPECT_EQ(r.D(u"mv"), mv);
}

// Controller mode: the mode switch one step late, manual mode, a value at a limit, and a
// NaN process value that never reaches mv.
TEST(Sc2fa, ControllerModeEdges)
{
    ExtraRig r(u"SC2FA", 0.1);
    ASSERT_EQ(r->Init(0), XR_OK);
    ASSERT_EQ(r->Main(), XR_OK);
    r.Set(u"sp", 1.0);
    for (int k = 0; k < 3; ++k)
        ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_DOUBLE_EQ(r.D(u"de"), 1.0);
    const double mv = r.D(u"mv");
    EXPECT_NE(mv, 0.0);
    // ID set: this step still controls; the next one does not.
    r.Set(u"ID", 1);
    r.Set(u"sp", 2.0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_DOUBLE_EQ(r.D(u"de"), 2.0);
    const double mv2 = r.D(u"mv");
    r.Set(u"sp", 3.0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_DOUBLE_EQ(r.D(u"de"), 2.0);
    EXPECT_EQ(r.D(u"mv"), mv2);
    r.Set(u"ID", 0);
    ASSERT_EQ(r->Main(), XR_OK);

    // Manual: mv follows hv within the limits; observer and integrator cleared.
    r.Set(u"MAN", 1);
    r.Set(u"hv", 1.0);  // exactly hilim: saturated
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"mv"), 1.0);
    EXPECT_TRUE(B(r, u"SAT"));
    EXPECT_EQ(r.D(u"epv"), 0.0);
    EXPECT_EQ(r.SD(u"v30"), 0.0);
    r.Set(u"hv", 0.25);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"mv"), 0.25);
    EXPECT_FALSE(B(r, u"SAT"));

    // tt below the period: the integrator tracks with T.
    r.Set(u"MAN", 0);
    r.Set(u"tt", 0.01);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.SD(u"tt0"), 0.1);

    // NaN pv: the output keeps its last finite value and the states stay finite.
    const double last = r.D(u"mv");
    r.Set(u"pv", std::nan(""));
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_EQ(r.D(u"mv"), last);
    for (const XCHAR* s : {u"v10", u"v20", u"v30"})
        EXPECT_TRUE(std::isfinite(r.SD(s)));
    r.Set(u"pv", 0.0);
    ASSERT_EQ(r->Main(), XR_OK);
    EXPECT_TRUE(std::isfinite(r.D(u"mv")));
}

// A limit that is not a finite number (lolim +inf, hilim -inf) would make mv infinite: the
// output stage holds the last mv and SAT instead, in controller and in manual mode, and the
// block goes on once the limit is a number again.
TEST(Sc2fa, NonFiniteLimitsHoldTheOutput)
{
    const struct {
        const XCHAR* limit;
        double value;
        bool man;
    } cases[] = {
        {u"lolim", INFINITY, false}, {u"hilim", -INFINITY, false},
        {u"lolim", INFINITY, true},  {u"hilim", -INFINITY, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.limit[0] == u'l' ? "lolim " : "hilim ") << c.value << " MAN " << c.man);
        ExtraRig r(u"SC2FA", 0.1);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"sp", 0.5);
        r.Set(u"MAN", c.man);
        r.Set(u"hv", 0.25);
        for (int k = 0; k < 5; ++k)
            ASSERT_EQ(r->Main(), XR_OK);
        const double mv = r.D(u"mv");
        const bool bSat = B(r, u"SAT");
        ASSERT_TRUE(std::isfinite(mv));
        const double keep = XPinDouble(r.In(c.limit));
        r.Set(c.limit, c.value);
        for (int k = 0; k < 3; ++k) {
            ASSERT_EQ(r->Main(), XR_OK);
            EXPECT_EQ(r.D(u"mv"), mv);
            EXPECT_EQ(B(r, u"SAT"), bSat);
        }
        r.Set(c.limit, keep);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_TRUE(std::isfinite(r.D(u"mv")));
        EXPECT_NE(r.D(u"mv"), c.value);
    }
}
