// PIDMA: the moment autotuner's identification on processes with known moments, the design
// tables, application with bumpless tracking, the commands and every error of the experiment.
#include <cmath>
#include <functional>
#include <string>

#include "PidHarness.h"
#include "PlantSim.h"

using namespace extratest;

namespace {

constexpr double kT = 0.1;
// Steps after which a phase that has not come is a fault (the experiments take a few hundred).
constexpr int kStepGuard = 100000;

// A PIDMA on a process (a function from the output applied over a period to the process
// value at its end), its tracking input fed from its own output.
struct Loop {
    using Process = std::function<double(double)>;
    // d: added to the process value the block reads, by step and tuner phase.
    using Disturbance = std::function<double(int step, XLONG iphase)>;

    Loop(Process p, const char* params) : r(u"PIDMA", kT), process(std::move(p)) { Params(params); }
    explicit Loop(plantsim::Process p, const char* params = "")
        : Loop([p](double u) mutable { return p.Step(u); }, params)
    {
    }
    void Params(const std::string& s) const { pidtest::WriteParams(r, s); }
    void Step()
    {
        r.Set(u"pv", pv + (disturb ? disturb(n, r.SL(u"iphase")) : 0.0));
        r.Set(u"tv", r.D(u"mv"));
        ASSERT_EQ(r->Main(), XR_OK);
        pv = process(r.D(u"mv"));
        ++n;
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
    // Starts an experiment and runs until the tuner is back in phase 1 and not busy: the
    // number of steps, -1 when that takes more than nMax.
    int Tune(int nMax = 20000)
    {
        Edge(u"TUNE");
        for (int k = 1; k < nMax; ++k) {
            if (r.SL(u"iphase") == 1 && !XPinBool(r.Out(u"TBSY")))
                return k;
            Step();
        }
        return -1;
    }
    bool TE() const { return XPinBool(r.Out(u"TE")); }
    XLONG Ite() const { return r.L(u"ite"); }

    ExtraRig r;
    Process process;
    Disturbance disturb;
    double pv = 0.0;
    int n = 0;
};

TEST(Pidma, MomentsOfKnownProcesses)
{
    // Gain, mean residence time and variance of the process. FOPDT K e^(-Ls) / (tau s + 1)
    // has K, L + tau, tau^2; its decay is the exponential the tail is extrapolated with, so
    // the moments come out within 2 %. (s+1)^-3 has 1, 3, 3, but its decay t^2 e^-t is fitted
    // just after the peak, where its logarithmic slope 2/t - 1 is still far from -1: the
    // extrapolated tail is too slow and every moment comes out too large, by about 6 %, 10 %
    // and 60 %.
    struct Row {
        const char* name;
        plantsim::Process plant;
        const char* params;
        double k0, mi, si2;
        double sp;      // automatic mode around this setpoint, else manual at hv 0
        double tol[3];  // relative, of k0, mi, si2 (over the analytic value, for the lags)
    } rows[] = {
        {"fopdt manual",
         plantsim::Process::Fopdt(2.0, 5.0, 3.0, kT),
         "MAN=1 amp=0.3",
         2,
         8,
         25,
         0,
         {0.02, 0.02, 0.02}},
        {"fopdt auto",
         plantsim::Process::Fopdt(2.0, 5.0, 3.0, kT),
         "k=0.3 ti=6 amp=0.3",
         2,
         8,
         25,
         0.4,
         {0.02, 0.02, 0.02}},
        {"lags3 manual",
         plantsim::Process::Lags(3, 1.0, 1.0, kT),
         "MAN=1",
         1,
         3,
         3,
         0,
         {0.08, 0.12, 0.7}},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Loop l(row.plant, row.params);
        ASSERT_EQ(l.r->Init(0), XR_OK);
        l.r.Set(u"sp", row.sp);
        l.Steps(3000);
        ASSERT_GT(l.Tune(), 0);
        ASSERT_FALSE(l.TE()) << "ite " << l.Ite();
        const double got[3] = {l.r.SD(u"k0"), l.r.SD(u"mi"), l.r.SD(u"si2")};
        const double want[3] = {row.k0, row.mi, row.si2};
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got[i], want[i], row.tol[i] * want[i]) << i;
            EXPECT_GE(got[i], want[i] * (1 - 1e-3)) << i;  // a slow tail never shrinks them
        }
        EXPECT_EQ(l.Ite(), 0);
        EXPECT_TRUE(XPinBool(l.r.Stat(u"TPARS")));
        // Not applied without TAFF: the proposals are only shown.
        EXPECT_EQ(XPinDouble(l.r.In(u"k")), row.sp > 0 ? 0.3 : 1.0);
        EXPECT_EQ(l.r.D(u"pk"), l.r.SD(u"pk_"));
        // The output is back at its level before the experiment.
        EXPECT_NEAR(l.r.D(u"mv"), l.r.SD(u"uss"), 1e-9);
    }
}

TEST(Pidma, DesignTablesOnStoredMoments)
{
    // Every design case from the moments of one experiment, triggered by a change of the
    // controller type or speed: pk_ = E(C0..C4) / (k0 kscale), pti_ = mi E(C5..C9), with
    // E(w, d1..d4) = w exp(d1 x + .. + d4 x^4) of x = nsi; kscale is mi for an astatic
    // process.
    struct Row {
        XLONG ittype, iainf, ispeed;
        double c[14];
    } rows[] = {
        {6,
         1,
         1,
         {0.26397, -1.1425, 8.2456, -6.7535, 1.7824, 0.41024, -2.4453, 13.127, -16.797, 6.7612, 0,
          1, 1, 0}},
        {6,
         1,
         2,
         {0.39892, -3.5243, 20.101, -29.471, 16.308, 0.33662, 1.7269, -3.7082, 8.2466, -6.0364, 0,
          1, 1, 0}},
        {6,
         1,
         3,
         {0.33815, -4.2129, 23.601, -32.997, 17.771, 0.21317, 4.5615, -16.289, 30.328, -18.053, 0,
          1, 1, 0}},
        {7,
         1,
         1,
         {0.36413, -0.9244, 10.875, -15.549, 7.5888, 0.38432, 1.3944, -0.64794, -0.24412, 0.2318, 2,
          1, 1, 0.202}},
        {7,
         1,
         2,
         {0.33723, 2.3874, -1.6126, 2.0216, 0.060415, 0.42874, 2.0263, -5.4887, 8.054, -4.9149, 2,
          1, 1, 0.202}},
        {7,
         1,
         3,
         {0.45285, -3.8551, 23.195, -33.944, 18.192, 0.32737, 1.9289, -5.0725, 10.673, -8.4572, 2,
          1, 1, 0.202}},
        {6,
         2,
         1,
         {0.44206, -0.20027, 1.1301, -1.4172, 1.184, 4.2858, -0.12626, 0.48793, -0.52231, 0.1575, 0,
          0.4, 1, 0}},
        {6,
         2,
         2,
         {0.48385, 0.12644, -0.056234, 0.21254, 0.54521, 3.6846, 0.21681, -0.84411, 1.3946,
          -0.75969, 0, 0.35, 1, 0}},
        {6,
         2,
         3,
         {0.53788, -0.15448, 1.0666, -1.4112, 1.3573, 3.4047, 0.026631, -0.13368, 0.40747, -0.34532,
          0, 0.3, 1, 0}},
        {7,
         2,
         1,
         {0.39032, 1.2472, -0.16404, -2.1899, 3.4223, 3.8314, -3.0383, 7.0358, -5.8216, 1.0268, 2,
          0, 1, 0.202}},
        {7,
         2,
         2,
         {0.37339, 5.3763, -15.944, 21.858, -8.4492, 4.442, -6.5756, 19.431, -22.186, 8.0837, 4, 0,
          1, 0.2229}},
        {7,
         2,
         3,
         {0.70028, 1.5417, -5.0322, 10.316, -4.2884, 2.2215, -1.1895, 3.3026, -2.0923, -1.015, 8, 0,
          1, 0.2355}},
    };
    Loop l(plantsim::Process::Lags(3, 1.0, 1.0, kT), "MAN=1");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    ASSERT_GT(l.Tune(), 0);
    ASSERT_FALSE(l.TE());
    const double k0 = l.r.SD(u"k0"), mi = l.r.SD(u"mi"), x = l.r.SD(u"nsi");
    auto E = [x](const double* c) {
        return c[0] * std::exp(c[1] * x + c[2] * x * x + c[3] * x * x * x + c[4] * x * x * x * x);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.ittype << " " << row.iainf << " " << row.ispeed);
        l.r.Write(u"iainf", row.iainf);
        l.r.Write(u"ittype", row.ittype);
        l.r.Write(u"ispeed", row.ispeed);
        l.Step();
        const double kscale = row.iainf == 2 ? mi : 1.0;
        const double pk = E(row.c) / (k0 * kscale), pti = mi * E(row.c + 5);
        EXPECT_NEAR(l.r.SD(u"pk_"), pk, 1e-12 * pk);
        EXPECT_NEAR(l.r.SD(u"pti_"), pti, 1e-12 * pti);
        EXPECT_NEAR(l.r.SD(u"ptd_"), row.c[13] * pti, 1e-12 * pti);
        EXPECT_EQ(l.r.SD(u"pnd_"), row.c[10]);
        EXPECT_EQ(l.r.SD(u"pb_"), row.c[11]);
        EXPECT_EQ(l.r.SD(u"pc_"), row.c[12]);
        if (row.ittype == 7) {
            // Series form: f = 0.5 + C13 / (2 C10).
            const double f = 0.5 + row.c[13] / (2 * row.c[10]);
            EXPECT_NEAR(l.r.SD(u"ks"), f * pk, 1e-12 * pk);
            EXPECT_NEAR(l.r.SD(u"tis"), f * pti, 1e-12 * pti);
            EXPECT_NEAR(l.r.SD(u"tds"), (1 - f) * pti, 1e-12 * pti);
            EXPECT_NEAR(l.r.SD(u"nds"), (row.c[10] - row.c[13]) / (2 * row.c[13]), 1e-12);
            if (row.iainf == 2) {
                EXPECT_NEAR(l.r.SD(u"k_hi"), pk, 1e-12 * pk);
                EXPECT_NEAR(l.r.SD(u"k_lo"), pk, 1e-12 * pk);
            }
        } else {
            EXPECT_EQ(l.r.SD(u"k_hi"), 0.0);
            EXPECT_EQ(l.r.SD(u"ks"), l.r.SD(u"pk_"));
        }
        EXPECT_FALSE(XPinBool(l.r.Out(u"TBSY")));
        EXPECT_EQ(l.r.D(u"pk"), row.ittype == 7 ? l.r.SD(u"pk_") : l.r.SD(u"pk_"));
    }
    // A speed without a table refuses the design with code 7 and leaves the output alone.
    const double mv = l.r.D(u"mv");
    l.r.Write(u"ispeed", 4);
    l.Step();
    l.Step();
    EXPECT_TRUE(l.TE());
    EXPECT_EQ(l.Ite(), 7);
    EXPECT_EQ(l.r.D(u"mv"), mv);
}

TEST(Pidma, ResultOutputsBySelector)
{
    Loop l(plantsim::Process::Lags(3, 1.0, 1.0, kT), "MAN=1");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    // Without proposals only 102 writes (every step).
    l.r.Write(u"ips", 1);
    l.Step();
    EXPECT_EQ(l.r.D(u"pk"), 0.0);
    ASSERT_GT(l.Tune(), 0);
    l.r.Write(u"ips", 0);
    l.Step();
    l.r.Write(u"ips", 1);
    l.Step();
    const double k0 = l.r.SD(u"k0"), mi = l.r.SD(u"mi"), nsi = l.r.SD(u"nsi");
    EXPECT_EQ(l.r.D(u"pk"), k0);
    EXPECT_EQ(l.r.D(u"pti"), mi);
    EXPECT_EQ(l.r.D(u"pnd"), l.r.SD(u"si2"));
    EXPECT_EQ(l.r.D(u"pc"), nsi * nsi);
    l.r.Write(u"ips", 2);
    l.Step();
    EXPECT_DOUBLE_EQ(l.r.D(u"pti"), (1 - nsi) * mi);  // FOPDT model: lag and dead time
    EXPECT_DOUBLE_EQ(l.r.D(u"ptd"), nsi * mi);
    l.r.Write(u"ips", 3);
    l.Step();
    EXPECT_DOUBLE_EQ(l.r.D(u"pti"), (1 - std::sqrt(2.0) * nsi) * mi);
    l.r.Write(u"ips", 102);
    l.Step();
    EXPECT_EQ(l.r.D(u"pk"), l.r.SD(u"horg"));
}

TEST(Pidma, AppliedInAutomaticModeWithTenStepsOfTracking)
{
    // TAFF held: the proposals are applied in the step that designs them; the output stays at
    // the experiment's last level for 10 steps, then the controller with the new parameters
    // takes over and holds a new setpoint without offset.
    Loop l(plantsim::Process::Fopdt(2.0, 5.0, 3.0, kT), "k=0.3 ti=6 amp=0.3 TAFF=1");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.r.Set(u"sp", 0.4);
    l.Steps(3000);
    l.Edge(u"TUNE");
    int k = 0;
    while (k < 20000 && XPinDouble(l.r.In(u"k")) == 0.3) {
        l.Step();
        ++k;
    }
    ASSERT_LT(k, 20000);
    ASSERT_FALSE(l.TE());
    EXPECT_EQ(XPinDouble(l.r.In(u"k")), l.r.SD(u"pk_"));
    EXPECT_EQ(XPinDouble(l.r.In(u"ti")), l.r.SD(u"pti_"));
    EXPECT_EQ(l.r.SL(u"iphase"), 7);
    const double level = l.r.D(u"mv");
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(XPinBool(l.r.Out(u"TBSY")));
        EXPECT_EQ(l.r.D(u"mv"), level);
        l.Step();
    }
    EXPECT_FALSE(XPinBool(l.r.Out(u"TBSY")));
    EXPECT_EQ(l.r.SL(u"iphase"), 1);
    EXPECT_DOUBLE_EQ(l.r.SD(u"ap"), l.r.SD(u"pk_"));  // coefficients from the new parameters
    l.r.Set(u"sp", 0.5);
    l.Steps(3000);
    EXPECT_NEAR(l.pv, 0.5, 1e-6);
}

TEST(Pidma, AppliedAtOnceInManualModeAndByALaterAffirmation)
{
    Loop l(plantsim::Process::Lags(3, 1.0, 1.0, kT), "MAN=1");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    ASSERT_GT(l.Tune(), 0);
    EXPECT_EQ(XPinDouble(l.r.In(u"k")), 1.0);
    // A change of k while idle acts (OnParamChange); the TAFF edge later applies the proposals.
    l.Params("k=2");
    l.Step();
    EXPECT_EQ(l.r.SD(u"ap"), 2.0);
    l.Edge(u"TAFF");
    EXPECT_EQ(XPinDouble(l.r.In(u"k")), l.r.SD(u"pk_"));
    EXPECT_FALSE(XPinBool(l.r.Out(u"TBSY")));
    l.Step();
    EXPECT_DOUBLE_EQ(l.r.SD(u"ap"), l.r.SD(u"pk_"));
}

TEST(Pidma, DriftAndNoiseWindow)
{
    struct Row {
        double T, tdg, tn;
        XLONG idg, ino;
    } rows[] = {{1, 60, 5, 60, 65}, {1, 5, 5, 10, 15}, {0.1, 60, 5, 600, 650}};
    for (const Row& row : rows) {
        ExtraRig r(u"PIDMA", row.T);
        r.Write(u"tdg", row.tdg);
        r.Write(u"tn", row.tn);
        r.Write(u"MAN", 1);
        ASSERT_EQ(r->Init(0), XR_OK);
        r.Set(u"TUNE", 1);
        ASSERT_EQ(r->Main(), XR_OK);
        EXPECT_EQ(r.SL(u"idg"), row.idg);
        EXPECT_EQ(r.SL(u"ino"), row.ino);
        EXPECT_EQ(r.L(u"ite"), -1);
        int steps = 1;
        while (r.SL(u"iphase") == 2 && steps < 100000) {
            ASSERT_EQ(r->Main(), XR_OK);
            ++steps;
        }
        EXPECT_EQ(steps, row.ino + 1);  // the phase lasts ino + 1 steps
    }
}

// Processes with the oddities that the experiment's checks refuse.
Loop::Process Sim(plantsim::Process p)
{
    return [p](double u) mutable { return p.Step(u); };
}
struct Echo {  // y(k+1) = u(k) - 1.5 u(k-1): the response turns deeply negative at once
    double u1 = 0;
    double operator()(double u)
    {
        const double y = u - 1.5 * u1;
        u1 = u;
        return y;
    }
};

TEST(Pidma, EveryErrorOfTheExperiment)
{
    using plantsim::Process;
    // A ramp of pv while the drift is estimated, held after it.
    auto ramp = [](double slope) {
        return [slope, v = 0.0](int, XLONG ph) mutable { return ph == 2 ? (v += slope * kT) : v; };
    };
    // A triangle of slope +-slope and period 20 s while the drift is estimated.
    auto triangle = [](double slope) {
        return [slope, v = 0.0](int n, XLONG ph) mutable {
            if (ph == 2)
                v += (n % 200 < 100 ? slope : -slope) * kT;
            return v;
        };
    };
    struct Row {
        const char* name;
        Loop::Process process;
        const char* params;
        Loop::Disturbance disturb;
        XLONG ite;
    } rows[] = {
        {"threshold within the noise", Sim(Process::Lags(3, 1, 1, kT)), "MAN=1",
         [](int n, XLONG ph) { return ph == 2 ? (n % 2 ? 0.03 : -0.03) : 0.0; }, 1},
        {"pulse above the limit (automatic)", Sim(Process::Fopdt(1, 2, 0, kT)), "sp=0.8 k=1 ti=1",
         nullptr, 2},
        {"drift without compensation", Sim(Process::Fopdt(1, 40, 0, kT)), "MAN=1 DGC=0 tn=0.5",
         ramp(0.025), 3},
        {"astatic pulse within the derivative noise", Sim(Process::IntegratingLags(0, 1, 0.01, kT)),
         "MAN=1 iainf=2 tn=20 dy=0.3", triangle(0.01), 4},
        {"no peak (unstable process)", Sim(Process({0.1}, {0.1}, {1.0}, kT)), "MAN=1", nullptr, 5},
        {"output limit while busy", Sim(Process::Fopdt(1, 2, 0, kT)), "k=1 ti=1",
         [](int, XLONG ph) { return ph == 2 ? -5.0 : 0.0; }, 6},
        {"not monotonous", Echo(), "MAN=1", nullptr, 8},
        {"no decay to fit", [](double u) { return u; }, "MAN=1", nullptr, 9},
        {"static process taken as astatic", Sim(Process::Lags(3, 1, 1, kT)), "MAN=1 iainf=2",
         nullptr, 10},
        {"wrong direction", Sim(Process::Fopdt(-1, 2, 0, kT)), "MAN=1", nullptr, 12},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.name);
        Loop l(row.process, row.params);
        ASSERT_EQ(l.r->Init(0), XR_OK);
        l.Steps(3000);
        const double before = l.r.D(u"mv");
        l.disturb = row.disturb;
        ASSERT_GT(l.Tune(), 0);
        EXPECT_TRUE(l.TE());
        EXPECT_EQ(l.Ite(), row.ite);
        EXPECT_EQ(l.r.SL(u"terr"), row.ite);
        EXPECT_FALSE(XPinBool(l.r.Stat(u"TPARS")));
        if (XPinBool(l.r.In(u"MAN"))) {
            EXPECT_EQ(l.r.D(u"mv"), before);  // back to the level before the experiment
        }
        // A TBRK edge in phase 1 acknowledges the error.
        l.Edge(u"TBRK");
        EXPECT_FALSE(l.TE());
        EXPECT_EQ(l.Ite(), 0);
    }
}

TEST(Pidma, CommandsRefusedOrBreakingAtOnce)
{
    struct Row {
        const char* params;
        XLONG ite;
    } rows[] = {
        {"ittype=5", 7},  // no tuning rule for PD
        {"iainf=3", 7},   // no coefficient table
        {"ispeed=0", 7},
        {"MAN=1 hv=0.8", 2},  // pulse level 1.3 above hilim
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.params);
        Loop l(plantsim::Process::Lags(3, 1, 1, kT), row.params);
        ASSERT_EQ(l.r->Init(0), XR_OK);
        l.Steps(5);
        const double mv = l.r.D(u"mv");
        l.Edge(u"TUNE");
        EXPECT_TRUE(l.TE());
        EXPECT_EQ(l.Ite(), row.ite);
        EXPECT_EQ(l.r.D(u"mv"), mv);
        EXPECT_FALSE(XPinBool(l.r.Out(u"TBSY")));
    }
    // A break during the pulse: 11, and the output back where it was when TUNE rose.
    Loop l(plantsim::Process::Lags(3, 1, 1, kT), "MAN=1 hv=0.2 tdg=2 tn=1");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.Steps(300);
    l.Edge(u"TUNE");
    for (int n = 0; l.r.SL(u"iphase") != 3; ++n) {
        ASSERT_LT(n, kStepGuard) << "phase " << l.r.SL(u"iphase");
        l.Step();
    }
    l.Step();
    EXPECT_EQ(l.r.D(u"mv"), 0.7);
    l.Edge(u"TBRK");
    EXPECT_TRUE(l.TE());
    EXPECT_EQ(l.Ite(), 11);
    EXPECT_EQ(l.r.D(u"mv"), 0.2);
}

TEST(Pidma, OperatorEndsThePulseAndTheDecayFit)
{
    // A TUNE edge during the pulse ends it at the first positive response; during the decay
    // fit it ends the experiment at once, and the result is used with ite 100.
    Loop l(plantsim::Process::Lags(3, 1, 1, kT), "MAN=1 tdg=2 tn=1 dy=0.3");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.Edge(u"TUNE");
    for (int n = 0; l.r.SL(u"iphase") != 3; ++n) {
        ASSERT_LT(n, kStepGuard) << "phase " << l.r.SL(u"iphase");
        l.Step();
    }
    l.Steps(3);
    ASSERT_TRUE(XPinBool(l.r.Stat(u"SETT1")));
    l.Edge(u"TUNE");
    EXPECT_FALSE(XPinBool(l.r.Stat(u"SETT1")));
    EXPECT_LT(l.r.SD(u"h1"), 0.3);
    for (int n = 0; !XPinBool(l.r.Stat(u"CFIT")); ++n) {
        ASSERT_LT(n, kStepGuard) << "phase " << l.r.SL(u"iphase");
        l.Step();
    }
    l.Steps(12);
    l.Edge(u"TUNE");
    EXPECT_EQ(l.Ite(), 100);
    l.Steps(3);
    EXPECT_FALSE(l.TE());
    EXPECT_TRUE(XPinBool(l.r.Stat(u"TPARS")));
}

TEST(Pidma, ParameterChangesWaitWhileBusyAndInitAbandons)
{
    Loop l(plantsim::Process::Lags(3, 1, 1, kT), "MAN=1");
    ASSERT_EQ(l.r->Init(0), XR_OK);
    l.Edge(u"TUNE");
    l.Params("k=3");
    l.Step();
    EXPECT_EQ(l.r.SD(u"ap"), 1.0);   // busy: OnParamChange changes nothing
    ASSERT_EQ(l.r->Init(1), XR_OK);  // warm: back in phase 1 without an error
    EXPECT_EQ(l.r.SL(u"iphase"), 1);
    EXPECT_TRUE(XPinBool(l.r.Out(u"TBSY")));
    EXPECT_FALSE(l.TE());
    EXPECT_EQ(l.r.SD(u"ap"), 3.0);  // Init's OnParamChange in phase 1
}

TEST(Pidma, PeriodChecks)
{
    ExtraRig r(u"PIDMA", 0.0);
    EXPECT_EQ(r->Init(0), XR_NO_PERIOD);
    r.SetPeriod(0.1);
    ASSERT_EQ(r->Init(0), XR_OK);
    r.SetPeriod(0.0);
    EXPECT_EQ(r->Main(), XR_NO_PERIOD);
}

}  // namespace
