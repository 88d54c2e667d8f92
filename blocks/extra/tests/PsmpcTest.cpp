// PSMPC: the step responses of the three model types and their horizons, the first ticks of
// the defaults (also as the search's trace lines show them), the set-up's bounds and errors,
// arrays that do not fit, the model against an independent process over more ticks than the
// rings hold, and a closed loop on the model's own process.
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "PidHarness.h"
#include "PlantSim.h"
#include "platform/XPrint.h"

using namespace extratest;

namespace {

constexpr XLONG kLen = 1000;               // elements of each array
constexpr XSHORT kSr = 0, kBu = 3;         // array indexes

struct Psmpc : ExtraRig {
    explicit Psmpc(double T = 1.0, const std::string& params = "") : ExtraRig(u"PSMPC", T)
    {
        AllocateArrays();
        FillDefaults(Block());
        pidtest::WriteParams(*this, params);
    }
    // One tick with the given signals: Main's result.
    XSHORT Tick(double sp, double pv, double tv) const
    {
        Set(u"sp", sp);
        Set(u"pv", pv);
        Set(u"tv", tv);
        return Block()->Main();
    }
    double* Sr() const { return XArrItemD(Arr(u"sr"), 0); }
    double Newest(const XCHAR* ring) const { return *XBufItemD(Arr(ring), -1); }
    void SetStat(const XCHAR* n, double v) const { XDouble2AnyVar(Stat(n), v); }
};

// Working lengths and horizons after a set-up.
struct Horizons {
    XLONG N, np1, np2, nc;
};
void ExpectHorizons(const Psmpc& c, const Horizons& h)
{
    EXPECT_EQ(c.SL(u"nsr_w"), h.N);
    EXPECT_EQ(c.SL(u"np1_w"), h.np1);
    EXPECT_EQ(c.SL(u"np2_w"), h.np2);
    EXPECT_EQ(c.SL(u"nc_w"), h.nc);
}

TEST(Psmpc, ModelTypesGiveTheirStepResponses)
{
    // Discrete step response (the default sr).
    Psmpc d;
    ASSERT_EQ(d->Init(0), XR_OK);
    ExpectHorizons(d, {11, 1, 10, 5});
    EXPECT_EQ(d.SD(u"pgain"), 0.9995);
    EXPECT_EQ(d.SD(u"nlambda"), 0.04995001250000001);
    EXPECT_EQ(d.L(u"iE"), 0);

    // First order plus dead time: D = 10, jd = 10, n = 40, h = 1; element k holds the
    // continuous response at (k + 1) T.
    Psmpc f(1.0, "imtype=1");
    ASSERT_EQ(f->Init(0), XR_OK);
    ExpectHorizons(f, {51, 20, 51, 5});
    EXPECT_EQ(f.SD(u"pgain"), 1.0);
    for (int k = 0; k < 10; ++k)
        EXPECT_EQ(f.Sr()[k], 0.0) << k;
    EXPECT_DOUBLE_EQ(f.Sr()[10], 0.09516258196404048);
    EXPECT_DOUBLE_EQ(f.Sr()[50], 0.9834273245982388);
    for (int k = 10; k <= 50; ++k)
        EXPECT_NEAR(f.Sr()[k], 1.0 - std::exp(-((k + 1) - 10.0) / 10.0), 1e-15) << k;

    // Second order plus dead time with two equal lags Tc = sigma / sqrt 2 (10 / sqrt 2 is
    // 7.0710678118654746, one unit in the last place below sqrt 50): D = mu - 2 Tc, jd = 5,
    // n = 42, np1 = jd + trunc(2 Tc / T).
    Psmpc s(1.0, "imtype=2");
    ASSERT_EQ(s->Init(0), XR_OK);
    ExpectHorizons(s, {48, 19, 48, 5});
    const double Tc = 10.0 / std::sqrt(2.0), D = 20.0 - 2.0 * Tc;
    EXPECT_EQ(D, 5.857864376269051);
    for (int k = 0; k < 5; ++k)
        EXPECT_EQ(s.Sr()[k], 0.0) << k;
    EXPECT_DOUBLE_EQ(s.Sr()[5], 0.0001993383773721824);
    for (int k = 5; k <= 47; ++k) {
        const double t = (k + 1) - D;  // time since the end of the dead time
        EXPECT_NEAR(s.Sr()[k], 1.0 - std::exp(-t / Tc) * (1.0 + t / Tc), 1e-15) << k;
    }
    // A negative gain: pgain is its magnitude.
    Psmpc g(1.0, "imtype=1 kappa=-2 lambda=0.5");
    ASSERT_EQ(g->Init(0), XR_OK);
    EXPECT_EQ(g.SD(u"pgain"), 2.0);
    EXPECT_EQ(g.SD(u"nlambda"), 2.0);
    EXPECT_DOUBLE_EQ(g.Sr()[10], -2.0 * 0.09516258196404048);
}

TEST(Psmpc, SetUpBoundsAndFallbacks)
{
    const struct {
        const char* params;
        XLONG iE;
        Horizons h;  // when iE is 0
    } rows[] = {
        // FOPDT, T = 1, sigma = 10: 40 + 1 samples after jd = mu - 10.
        {"imtype=1 mu=969", 1, {}},                     // 1000 samples
        {"imtype=1 mu=968", 0, {999, 968, 999, 5}},     // 999 samples
        {"imtype=1 mu=10", 0, {41, 10, 41, 5}},         // no dead time
        {"imtype=1 mu=20 sigma=0.5", 0, {22, 19, 22, 5}},  // sigma / T < 1: np1 = jd
        {"imtype=1 nc=-3", 0, {51, 20, 51, 5}},         // a negative horizon gives 5
        {"imtype=1 nc=60", 0, {51, 20, 51, 51}},        // at most N
        // SOPDT, sigma = 14.2: Tc = 10.041, n = 60, 2 Tc = 20.08.
        {"imtype=2 sigma=14.2 mu=959.6", 2, {}},        // 1000 samples
        {"imtype=2 sigma=14.2 mu=958.6", 0, {999, 958, 999, 5}},
        // Step response: horizons beyond nsr fall back.
        {"nsr=3 nc=4 np1=0 np2=50", 0, {3, 1, 3, 5}},
        {"nsr=11 nc=11 np1=20 np2=2", 0, {11, 11, 11, 11}},
        {"nsr=11 nc=-1 np1=3 np2=7", 0, {11, 3, 7, 5}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.params);
        Psmpc c(1.0, r.params);
        ASSERT_EQ(c->Init(0), XR_OK);
        EXPECT_EQ(c.SL(u"iE_tmp"), r.iE);
        EXPECT_EQ(c.L(u"iE"), r.iE);
        if (r.iE == 0)
            ExpectHorizons(c, r.h);
        else
            ExpectHorizons(c, {0, 0, 0, 0});  // never set
    }
    // No dead time: element 0 is the response one period after the step.
    Psmpc z(0.5, "imtype=1 mu=10 kappa=3");
    ASSERT_EQ(z->Init(0), XR_OK);
    EXPECT_EQ(z.Sr()[0], 3.0 * (1.0 - std::exp(-0.5 / 10.0)));

    Psmpc p(0.0);
    EXPECT_EQ(p->Init(0), XR_NO_PERIOD);
}

// With history at rest, fs = 0 and d = 0, the unpenalised free move of the case without
// pulses is x = sum(s_l) / (nlambda + sum(s_l^2)) over l = np1..np2.
double FreeMove(const Psmpc& c, double e)
{
    double num = 0.0, den = c.SD(u"nlambda");
    for (int l = 1; l <= 10; ++l) {
        num += c.Sr()[l - 1] * e;
        den += c.Sr()[l - 1] * c.Sr()[l - 1];
    }
    return num / den;
}

TEST(Psmpc, FirstTicksOfTheDefaults)
{
    // The best candidate has no pulse and a raw value of 1.102, limited to 1; on the second
    // tick (tv = 1) again no pulse, x = 0.0535.
    Psmpc c;
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_EQ(c.Tick(1.0, 0.0, 0.0), XR_OK);
    EXPECT_EQ(c.D(u"pve"), 0.0);
    EXPECT_EQ(c.D(u"de"), 1.0);
    EXPECT_EQ(c.D(u"mv"), 1.0);
    EXPECT_TRUE(XPinBool(c.Out(u"SAT")));
    EXPECT_EQ(c.D(u"dmv"), 1.0);
    ASSERT_EQ(c.Tick(1.0, 0.0, 1.0), XR_OK);
    EXPECT_EQ(c.D(u"mv"), 1.0);
    EXPECT_TRUE(XPinBool(c.Out(u"SAT")));
    EXPECT_EQ(c.D(u"dmv"), 0.0);
    EXPECT_EQ(c.D(u"pve"), 0.0);  // sr[0] = 0: this tick's move shows one period later
    EXPECT_EQ(c.SD(u"dukm1"), 1.0);

    // The same free moves unlimited: only the candidate without pulses (nc = 0), umax 2.
    Psmpc u(1.0, "nc=0 umax=2");
    ASSERT_EQ(u->Init(0), XR_OK);
    ASSERT_EQ(u.Tick(1.0, 0.0, 0.0), XR_OK);
    EXPECT_NEAR(u.D(u"mv"), 1.1022521566, 1e-10);
    EXPECT_NEAR(u.D(u"mv"), FreeMove(u, 1.0), 1e-15);
    EXPECT_FALSE(XPinBool(u.Out(u"SAT")));
    ASSERT_EQ(u.Tick(1.0, 0.0, 1.0), XR_OK);
    EXPECT_NEAR(u.D(u"mv") - 1.0, 0.0535288528, 1e-10);
    EXPECT_NEAR(u.D(u"dmv"), u.D(u"mv") - 1.1022521565943555, 1e-15);

    // lambda = 0 and a response that is zero over the whole interval: no candidate has a
    // cost, the raw value is 0.
    Psmpc n(1.0, "lambda=0 np1=1 np2=1 umin=0.25 umax=3");
    ASSERT_EQ(n->Init(0), XR_OK);
    ASSERT_EQ(n.Tick(1.0, 0.0, 2.0), XR_OK);
    EXPECT_EQ(n.D(u"mv"), 0.25);
    EXPECT_TRUE(XPinBool(n.Out(u"SAT")));
}

TEST(Psmpc, ManualModeAndWarmStart)
{
    Psmpc c(1.0, "umax=1");
    ASSERT_EQ(c->Init(0), XR_OK);
    c.Set(u"MAN", 1);
    c.Set(u"hv", 5.0);
    ASSERT_EQ(c.Tick(0.0, 0.0, 0.7), XR_OK);
    EXPECT_EQ(c.D(u"mv"), 1.0);
    EXPECT_TRUE(XPinBool(c.Out(u"SAT")));
    EXPECT_EQ(c.Newest(u"Bu"), 0.7);  // the rings still follow tv
    EXPECT_EQ(c.Newest(u"Bdu"), 0.7);
    c.Set(u"hv", -0.5);
    ASSERT_EQ(c.Tick(0.0, 0.0, 0.2), XR_OK);
    EXPECT_EQ(c.D(u"mv"), -0.5);
    EXPECT_FALSE(XPinBool(c.Out(u"SAT")));
    EXPECT_EQ(c.D(u"dmv"), -1.5);
    EXPECT_EQ(c.Newest(u"Bdu"), 0.2 - 0.7);

    // A warm start keeps the rings, the outputs and the states.
    ASSERT_EQ(c->Init(1), XR_OK);
    EXPECT_EQ(c.Newest(u"Bu"), 0.2);
    EXPECT_EQ(c.D(u"mv"), -0.5);
    EXPECT_EQ(c.SD(u"ukm1"), 0.2);
    // A cold one empties them: the rings hold only zeros, fs too.
    ASSERT_EQ(c->Init(0), XR_OK);
    for (XLONG k = 1; k <= kLen; ++k)
        ASSERT_EQ(*XBufItemD(c.Arr(u"Bu"), -k), 0.0) << k;
    EXPECT_EQ(c.D(u"mv"), 0.0);
    EXPECT_EQ(c.SD(u"ukm1"), 0.0);
    EXPECT_EQ(c.Arr(u"fs")->lTail, 0);
    EXPECT_EQ(c.Arr(u"fs")->lHead, 8000);
}

std::u16string g_Trace;
void CaptureTrace(XDWORD, const XCHAR* s) { g_Trace += s; }

// Trace lines need the block's trace flag and their print flag: 0x4000 for the start, 0x8000
// for the model and the search.
TEST(Psmpc, TraceLines)
{
    const XDWORD dwOld = GetPrintFlags();
    const XLogArchiveWriter pfnOld = SetLogArchiveWriter(&CaptureTrace);
    g_Trace.clear();
    Psmpc c;
    SetPrintFlags(0xC000);
    ASSERT_EQ(c->Init(0), XR_OK);  // trace flag off
    ASSERT_EQ(c.Tick(1.0, 0.0, 0.0), XR_OK);
    c->AddRTFlags(XRTF_TRACE);
    SetPrintFlags(0x4000);
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_EQ(c.Tick(1.0, 0.0, 0.0), XR_OK);
    SetPrintFlags(0x8000);
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_EQ(c.Tick(1.0, 0.0, 0.0), XR_OK);
    c.Set(u"imtype", 2);  // not marked written: Init's own set-up prints once
    ASSERT_EQ(c->Init(0), XR_OK);
    SetPrintFlags(dwOld);
    SetLogArchiveWriter(pfnOld);
    EXPECT_EQ(g_Trace,
              u"PSMPC:INIT: nsr,np1,np2: 11,1,10\n"
              u"PSMPC:OPT: n1_o,n2_o,mvtmp2_o   0, 0, 1.102252\n"
              u"PSMPC:OPT2: n1n2_case_o,duk_o,dukpn1_o,dukpn2_o,pind_o  3, 0.000000, 0.000000, "
              u"1.102252, 1.735093\n"
              u"PSMPC:PAR: j, n, h = 5, 42, 0.142136, 19, 48, 5\n");
}

// A refused set-up keeps the last good model and freezes the controller until parameters
// that work come; iE follows the set-up on every tick.
TEST(Psmpc, InvalidParametersGiveTheirCode)
{
    const struct {
        const char* what;
        const char* params;
        const XCHAR* nanPin;  // a parameter written as NaN, or none
        XLONG iE;
    } rows[] = {
        {"mu not positive", "imtype=1 mu=0", nullptr, 1},
        {"sigma above mu", "imtype=1 sigma=30", nullptr, 1},
        {"negative lambda", "imtype=1 lambda=-1", nullptr, 1},
        {"empty range", "imtype=1 umin=1", nullptr, 1},
        {"nsr 1000", "imtype=1 nsr=1000", nullptr, 1},
        {"gain not a number", "imtype=1", u"kappa", 1},
        {"sigma not a number", "imtype=1", u"sigma", 1},
        {"infinite dead time", "imtype=1 mu=1e300", nullptr, 1},
        {"dead time below sqrt 2 sigma", "imtype=2 mu=14", nullptr, 2},
        {"gain not a number", "imtype=2", u"kappa", 2},
        {"nsr 0", "nsr=0", nullptr, 3},
        {"nsr 1000", "nsr=1000", nullptr, 3},
        {"lambda not a number", "", u"lambda", 3},
        {"umin above umax", "umin=2", nullptr, 3},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Psmpc c;
        ASSERT_EQ(c->Init(0), XR_OK);
        ASSERT_EQ(c.Tick(1.0, 0.0, 0.0), XR_OK);
        ASSERT_EQ(c.D(u"mv"), 1.0);

        pidtest::WriteParams(c, r.params);
        if (r.nanPin != nullptr)
            c.Write(r.nanPin, std::nan(""));
        ASSERT_EQ(c.Tick(-1.0, 0.0, 0.3), XR_OK);
        EXPECT_EQ(c.L(u"iE"), r.iE);
        EXPECT_EQ(c.SL(u"iE_tmp"), r.iE);
        EXPECT_EQ(c.D(u"mv"), 1.0);       // frozen
        EXPECT_EQ(c.Newest(u"Bu"), 0.0);  // not fed
        ExpectHorizons(c, {11, 1, 10, 5});
        EXPECT_EQ(c.Sr()[10], 0.9995);

        // Good parameters again: the law resumes in the same tick and iE shows 0.
        pidtest::WriteParams(c, "imtype=3 kappa=1 mu=20 sigma=10 lambda=0.05 umin=-1 umax=1 nsr=11");
        ASSERT_EQ(c.Tick(-1.0, 0.0, 0.3), XR_OK);
        EXPECT_EQ(c.L(u"iE"), 0);
        EXPECT_EQ(c.D(u"mv"), -1.0);
        EXPECT_EQ(c.Newest(u"Bu"), 0.3);
    }
    // A step response with a sample that is not a number is refused.
    Psmpc s;
    s.Sr()[4] = std::nan("");
    ASSERT_EQ(s->Init(0), XR_OK);
    EXPECT_EQ(s.L(u"iE"), 3);
}

TEST(Psmpc, ArraysThatDoNotFitAreRefused)
{
    // A configured sr of 20 samples: the generated FOPDT of 51 does not fit.
    Psmpc a;
    a.ResizeArray(kSr, 20 * 8);
    FillDefaults(a.Block());
    ASSERT_EQ(a->Init(0), XR_OK);
    EXPECT_EQ(a.L(u"iE"), 0);
    a.Write(u"imtype", 1);
    ASSERT_EQ(a.Tick(0.0, 0.0, 0.0), XR_OK);
    EXPECT_EQ(a.L(u"iE"), 1);
    a.Write(u"imtype", 3);
    a.Write(u"nsr", 21);
    ASSERT_EQ(a.Tick(0.0, 0.0, 0.0), XR_OK);
    EXPECT_EQ(a.L(u"iE"), 3);
    a.Write(u"nsr", 20);
    ASSERT_EQ(a.Tick(0.0, 0.0, 0.0), XR_OK);
    EXPECT_EQ(a.L(u"iE"), 0);

    // Rings of 30 values hold u_N for N up to 29.
    Psmpc r(1.0, "nsr=30");
    r.ResizeArray(kBu, 30 * 8);
    ASSERT_EQ(r->Init(0), XR_OK);
    EXPECT_EQ(r.L(u"iE"), 3);
    r.Write(u"nsr", 29);
    ASSERT_EQ(r.Tick(0.0, 0.0, 0.0), XR_OK);
    EXPECT_EQ(r.L(u"iE"), 0);

    // An array without data, or of another element type.
    Psmpc n;
    n.Arr(u"fs")->pData = nullptr;
    EXPECT_EQ(n->Init(0), XR_RANGE_CHECK);
    EXPECT_EQ(n->Main(), XR_RANGE_CHECK);
    Psmpc t;
    t.Arr(u"Bdu")->avi = XAviOfType(XAV_LONG) | XAE_ACTIVE;
    EXPECT_EQ(t->Init(0), XR_RANGE_CHECK);

    // A ring that would not take the pushes, or whose positions are not on its elements.
    const struct {
        const char* what;
        XWORD avi;
        XLONG head;
    } rings[] = {
        {"not active", XAviOfType(XAV_DOUBLE), 0},
        {"stop when full", XAviOfType(XAV_DOUBLE) | XAE_ACTIVE | XAE_STOP_FULL, 0},
        {"head beyond the data", XAviOfType(XAV_DOUBLE) | XAE_ACTIVE, 8008},
        {"head between elements", XAviOfType(XAV_DOUBLE) | XAE_ACTIVE, 13},
    };
    for (const auto& g : rings) {
        SCOPED_TRACE(g.what);
        Psmpc c;
        ASSERT_EQ(c->Init(0), XR_OK);
        c.Arr(u"Bu")->avi = g.avi;
        c.Arr(u"Bu")->lHead = g.head;
        EXPECT_EQ(c.Tick(1.0, 0.0, 0.5), XR_RANGE_CHECK);
        EXPECT_EQ(c.D(u"mv"), 0.0);
    }

    // Working states written by a client so that the cycle would leave the arrays.
    const struct {
        const XCHAR* stat;
        double v;
    } states[] = {{u"nsr_w", 1000}, {u"nsr_w", 0}, {u"np2_w", 12}, {u"np1_w", -1},
                  {u"nc_w", -1},    {u"nc_w", 5000}};
    for (const auto& s : states) {
        SCOPED_TRACE(libtest::N(s.stat));
        Psmpc c;
        ASSERT_EQ(c->Init(0), XR_OK);
        c.SetStat(s.stat, s.v);
        EXPECT_EQ(c.Tick(1.0, 0.0, 0.5), XR_RANGE_CHECK);
        EXPECT_EQ(c.D(u"mv"), 0.0);
        EXPECT_EQ(c.Newest(u"Bu"), 0.0);
    }
}

// A discrete first-order process z(k) = a z(k-1) + b u(k) has the step response
// s_m = b (1 - a^m) / (1 - a); with 400 samples (a^400 < 1e-18) the model's estimate is the
// process output for any input, also after the rings have wrapped several times.
TEST(Psmpc, ModelFollowsAnIndependentProcessOverManyTicks)
{
    const double a = 0.9, b = 0.1;
    const int N = 400;
    Psmpc c(1.0, "nsr=400 np1=1 np2=30");
    for (int m = 1; m <= N; ++m)
        c.Sr()[m - 1] = b * (1.0 - std::pow(a, m)) / (1.0 - a);
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_EQ(c.L(u"iE"), 0);
    std::mt19937 gen(57);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    double z = 0.0, worst = 0.0;
    for (int k = 0; k < 2500; ++k) {
        const double u = dist(gen);
        z = a * z + b * u;
        ASSERT_EQ(c.Tick(0.0, z, u), XR_OK);
        worst = std::max(worst, std::fabs(c.D(u"pve") - z));
        ASSERT_EQ(c.Newest(u"Bu"), u) << k;
    }
    EXPECT_LT(worst, 1e-12);
}

// FOPDT model on the continuous FOPDT process it describes (held input): a set-point step
// and a load step both settle without offset, mv stays within its limits on every tick.
TEST(Psmpc, ClosedLoopOnItsModelProcessSettlesWithoutOffset)
{
    const double T = 1.0;
    Psmpc c(T, "imtype=1 kappa=2 mu=20 sigma=10 umin=-0.2 umax=1");
    ASSERT_EQ(c->Init(0), XR_OK);
    ASSERT_EQ(c.L(u"iE"), 0);
    plantsim::Process p = plantsim::Process::Fopdt(2.0, 10.0, 10.0, T);
    double y = 0.0, mv = 0.0;
    const double sp = 1.0;
    for (int k = 0; k < 800; ++k) {
        const double load = k >= 400 ? -0.6 : 0.0;
        ASSERT_EQ(c.Tick(sp, y + load, mv), XR_OK);
        mv = c.D(u"mv");
        ASSERT_GE(mv, -0.2) << k;
        ASSERT_LE(mv, 1.0) << k;
        y = p.Step(mv);
        if (k == 399) {
            EXPECT_NEAR(y, sp, 1e-6);
            EXPECT_NEAR(mv, 0.5, 1e-6);
        }
    }
    EXPECT_NEAR(y - 0.6, sp, 1e-6);
    EXPECT_NEAR(mv, 0.8, 1e-6);
}

}  // namespace
