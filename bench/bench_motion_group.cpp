// Coordinated planner of the axes group: time per plan and per sample of each command kind,
// per machine/product transform, over a seeded corpus of random commands of six coordinates,
// and per call of each machine's kinematic function and mode over a seeded corpus of poses, as the median, the 99th percentile and the maximum (counters p50_ns, p99_ns,
// max_ns). Planning and sampling run inside the group block's Main, so the worst case counts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/McGroupPlan.h"
#include "geometry/McTransform.h"
#include "kinematics/McKinMachines.h"
#include "platform/XPrint.h"

namespace {

constexpr int kCorpus = 2000;
constexpr int kN = 6;
constexpr int kRuns = 5;

// One random command: its limits and end point, a start state moving toward it, a moving
// frame, the member axes' limits and a sample time inside the profile.
struct Cmd {
    double par[kMcRecSize];
    double start[4 * kN];
    double frame[kMcFrameSize];
    McAxisLimits axes[kN];
    double tSample;
    double plan[kMcRecSize];  // a plan made untimed, for the sample benchmark
    int32_t status;
};

McGroupView View(const Cmd& c)
{
    McGroupView g;
    g.mcsCount = g.acsCount = kN;
    g.posCount = 3;
    g.velocity = 2.0;
    g.acceleration = 5.0;
    g.sample = 0.001;
    g.kinFunc = mcKinIdentity;
    g.frame = c.frame;
    for (int i = 0; i < kN; ++i)
        g.axes[i] = c.axes[i];
    return g;
}

const std::vector<Cmd>& Corpus()
{
    static const std::vector<Cmd> cmds = [] {
        std::mt19937_64 gen(4343);
        auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
        std::vector<Cmd> v(kCorpus);
        for (Cmd& c : v) {
            c = Cmd{};
            c.par[MCP_VELOCITY] = U(0.2, 2);
            c.par[MCP_ACCELERATION] = U(0.5, 5);
            c.par[MCP_JERK] = U(5, 100);
            const double v0 = U(0, 0.5) * c.par[MCP_VELOCITY];
            double d[kN], L = 0;
            for (int i = 0; i < kN; ++i) {
                c.start[i] = U(-1, 1);
                d[i] = U(-1, 1);
                L += d[i] * d[i];
            }
            L = std::sqrt(L);
            for (int i = 0; i < kN; ++i) {
                c.par[MCP_TARGET + i] = c.start[i] + d[i];
                c.start[kN + i] = v0 * d[i] / L;
            }
            for (double& f : c.frame)
                f = U(-0.5, 0.5);
            for (McAxisLimits& a : c.axes)
                a = McAxisLimits{true, U(0.5, 2), U(1, 5), U(1, 5), U(10, 100)};
            c.tSample = U(0, 1);
        }
        return v;
    }();
    return cmds;
}

// The counters of the fastest times of kRuns runs per item.
void Report(benchmark::State& state, std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    state.counters["p50_ns"] = ns[ns.size() / 2];
    state.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    state.counters["max_ns"] = ns.back();
    state.SetItemsProcessed(static_cast<int64_t>(ns.size()) * kRuns);
}

// Times f on every command of the corpus kRuns times, each time after an untimed prep, and
// keeps the fastest run of each; the percentiles are taken over the commands.
template <class P, class F>
void Percentiles(benchmark::State& state, P prep, F f)
{
    SetPrintFlags(0);
    const auto& corpus = Corpus();
    std::vector<double> ns;
    ns.reserve(corpus.size() * 8);
    for (auto _ : state) {
        for (const Cmd& c : corpus) {
            double best = 1e30;
            for (int r = 0; r < kRuns; ++r) {
                Cmd w = c;
                const McGroupView g = View(w);
                prep(g, w);
                const auto t0 = std::chrono::steady_clock::now();
                f(g, w);
                const auto t1 = std::chrono::steady_clock::now();
                best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            ns.push_back(best);
        }
    }
    Report(state, ns);
}
template <class F>
void Percentiles(benchmark::State& state, F f)
{
    Percentiles(state, [](const McGroupView&, Cmd&) {}, f);
}

template <McComputeFunc F>
void Plan(const McGroupView& g, Cmd& c, uint32_t cmd, double jerk, uint32_t cmd2 = 0, const double* par2 = nullptr,
          int32_t status = -1)
{
    double state[kMcRecSize];
    c.par[MCP_JERK] = jerk;
    benchmark::DoNotOptimize(F(&g, kN, c.start, cmd, c.par, cmd2, par2, &status, state));
    benchmark::DoNotOptimize(state);
}

void BM_ComputeLinTrapezoid(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) { Plan<mcComputeLin>(g, c, MCC_MCS | MCK_LINEAR, 0.0); });
}
BENCHMARK(BM_ComputeLinTrapezoid)->Iterations(5);

void BM_ComputeLinJerkLimited(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        Plan<mcComputeLin>(g, c, MCC_MCS | MCK_LINEAR, c.par[MCP_JERK]);
    });
}
BENCHMARK(BM_ComputeLinJerkLimited)->Iterations(5);

// A direct command in product coordinates: frame and kinematics for start and target, the
// member axes' limits, a jerk-limited line.
void BM_ComputeDirPcs(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        Plan<mcComputeDir>(g, c, MCC_PCS | MCK_DIRECT, c.par[MCP_JERK]);
    });
}
BENCHMARK(BM_ComputeDirPcs)->Iterations(5);

void BM_ComputeStop(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) { Plan<mcComputeStop>(g, c, MCC_MCS | 0xA11, c.par[MCP_JERK]); });
}
BENCHMARK(BM_ComputeStop)->Iterations(5);

// A stop request braking a running line along its path.
void BM_ComputeLinStopRequest(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        const double stop[4] = {0, 0, c.par[MCP_ACCELERATION], c.par[MCP_JERK]};
        Plan<mcComputeLin>(g, c, MCC_MCS | MCK_LINEAR, c.par[MCP_JERK], MCC_MCS | 0xA11, stop, 1);
    });
}
BENCHMARK(BM_ComputeLinStopRequest)->Iterations(5);

// One sample of a planned jerk-limited line at a random time inside the profile: the
// integration over every breakpoint passed since the plan started, as the first sample after
// a re-plan does (the samples of the following ticks pass at most one).
void BM_SampleLin(benchmark::State& state)
{
    Percentiles(
        state,
        [](const McGroupView& g, Cmd& c) {
            c.status = -1;
            mcComputeLin(&g, kN, c.start, MCC_MCS | MCK_LINEAR, c.par, 0, nullptr, &c.status, c.plan);
        },
        [](const McGroupView& g, Cmd& c) {
            double out[4 * kN];
            benchmark::DoNotOptimize(mcSampleLin(&g, kN, c.tSample, out, &c.status, c.plan));
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(BM_SampleLin)->Iterations(5);

// An arc of radius 1 in the x-y plane from the start's direction to the end's, jerk-limited.
void SetArc(Cmd& c)
{
    const double a0 = c.start[0] * M_PI, a1 = c.par[MCP_TARGET] * M_PI;
    c.start[0] = std::cos(a0);
    c.start[1] = std::sin(a0);
    c.par[MCP_TARGET] = std::cos(a1);
    c.par[MCP_TARGET + 1] = std::sin(a1);
    for (int i = 0; i < kN; ++i) {
        c.start[kN + i] = 0.0;
        c.par[MCP_TARGET + kN + i] = 0.0;  // centre at the origin, no normal needed in 2-D
    }
}

McGroupView ArcView(const McGroupView& g)
{
    McGroupView a = g;
    a.posCount = 2;
    return a;
}

void BM_ComputeCircle(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        SetArc(c);
        const McGroupView a = ArcView(g);
        double plan[kMcRecSize];
        int32_t status = -1;
        benchmark::DoNotOptimize(
            mcComputeCircle(&a, kN, c.start, MCC_MCS | MCK_CIRCLE, c.par, 0, nullptr, &status, plan));
        benchmark::DoNotOptimize(plan);
    });
}
BENCHMARK(BM_ComputeCircle)->Iterations(5);

void BM_SampleCircle(benchmark::State& state)
{
    Percentiles(
        state,
        [](const McGroupView& g, Cmd& c) {
            SetArc(c);
            const McGroupView a = ArcView(g);
            c.status = -1;
            mcComputeCircle(&a, kN, c.start, MCC_MCS | MCK_CIRCLE, c.par, 0, nullptr, &c.status, c.plan);
        },
        [](const McGroupView& g, Cmd& c) {
            const McGroupView a = ArcView(g);
            double out[4 * kN];
            benchmark::DoNotOptimize(mcSampleCircle(&a, kN, c.tSample, out, &c.status, c.plan));
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(BM_SampleCircle)->Iterations(5);

// A corner between the command's line and a next line from its end point.
void BM_ComputeCorner(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        double next[kMcRecSize] = {0.1};
        for (int i = 0; i < kN; ++i)
            next[MCP_TARGET + i] = c.par[MCP_TARGET + i] + c.frame[i];
        double plan[kMcRecSize];
        int32_t status = -2;
        const uint32_t lin = MCC_MCS | MCK_LINEAR;
        benchmark::DoNotOptimize(mcComputeCorner(&g, kN, c.start, lin, c.par,
                                                 lin | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE, next, &status, plan));
        benchmark::DoNotOptimize(plan);
    });
}
BENCHMARK(BM_ComputeCorner)->Iterations(5);

void BM_SamplePoly5(benchmark::State& state)
{
    Percentiles(
        state,
        [](const McGroupView& g, Cmd& c) {
            double next[kMcRecSize] = {0.1};
            for (int i = 0; i < kN; ++i)
                next[MCP_TARGET + i] = c.par[MCP_TARGET + i] + c.frame[i];
            c.status = -2;
            const uint32_t lin = MCC_MCS | MCK_LINEAR;
            mcComputeCorner(&g, kN, c.start, lin, c.par, lin | MCC_BLEND_LOW | MCC_TM_CORNER_DISTANCE, next,
                            &c.status, c.plan);
        },
        [](const McGroupView& g, Cmd& c) {
            double out[4 * kN];
            benchmark::DoNotOptimize(mcSamplePoly5(&g, kN, c.tSample, out, &c.status, c.plan));
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(BM_SamplePoly5)->Iterations(5);

// A path of 6 coordinates, degree 5, nCtrl control points on uniform knots, u = tau over 1 s.
struct PathFixture {
    std::vector<double> ctrl, weights, knots, coef{0, 1, 0, 0, 0, 0}, times{0, 1};
    McSplinePath path;
    explicit PathFixture(int nCtrl)
    {
        std::mt19937_64 gen(4444);
        std::uniform_real_distribution<double> U(-1, 1);
        ctrl.resize(static_cast<size_t>(nCtrl) * kN);
        for (double& x : ctrl)
            x = U(gen);
        weights.assign(nCtrl, 1.0);
        knots.assign(6, 0.0);
        for (int i = 1; i < nCtrl - 5; ++i)
            knots.push_back(static_cast<double>(i) / (nCtrl - 5));
        knots.insert(knots.end(), 6, 1.0);
        path = McSplinePath{ctrl.data(), weights.data(), knots.data(), 5, kN, nCtrl, 1, coef.data(), times.data()};
    }
};

// Installing a path (its checks over every control point and the first sample) and one
// sample of it, for 10, 100 and 1000 control points.
void BM_ComputeSpline(benchmark::State& state)
{
    static PathFixture* fx = nullptr;
    PathFixture local(static_cast<int>(state.range(0)));
    fx = &local;
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        McGroupView p = g;
        p.path = &fx->path;
        // Start on the path so that the step check passes.
        double s[3 * kN];
        mcSplineEval(s, &fx->path, 0.0, true);
        for (int i = 0; i < kN; ++i) {
            c.start[i] = s[i];
            c.start[kN + i] = s[kN + i];
        }
        double plan[kMcRecSize];
        int32_t status = -1;
        benchmark::DoNotOptimize(mcComputeSpline(&p, kN, c.start, MCC_MCS | MCK_PATH, c.par, 0, nullptr, &status, plan));
        benchmark::DoNotOptimize(plan);
    });
}
BENCHMARK(BM_ComputeSpline)->Arg(10)->Arg(100)->Arg(1000)->Iterations(3);

void BM_SampleSpline(benchmark::State& state)
{
    static PathFixture* fx = nullptr;
    PathFixture local(static_cast<int>(state.range(0)));
    fx = &local;
    Percentiles(
        state,
        [](const McGroupView&, Cmd& c) {
            c.plan[MCS_PATH_OFFSET] = c.plan[MCS_PATH_TIME] = c.plan[MCS_PATH_LAW] = 0.0;
            c.plan[MCS_PATH_SHAPE] = 5;
            c.plan[MCS_PATH_SHAPE + 1] = kN;
            c.plan[MCS_PATH_SHAPE + 2] = fx->path.nCtrl;
            c.plan[MCS_PATH_SHAPE + 3] = 1;
            c.status = McPlannedStatus(MCC_MCS | MCK_PATH);
        },
        [](const McGroupView& g, Cmd& c) {
            McGroupView p = g;
            p.path = &fx->path;
            double out[4 * kN];
            benchmark::DoNotOptimize(mcSampleSpline(&p, kN, c.tSample, out, &c.status, c.plan));
            benchmark::DoNotOptimize(out);
        });
}
BENCHMARK(BM_SampleSpline)->Arg(10)->Arg(100)->Arg(1000)->Iterations(5);

void BM_TransformStatic(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        std::fill(c.frame + 6, c.frame + kMcFrameSize, 0.0);
        double out[4 * kN];
        benchmark::DoNotOptimize(mcPcsToMcs(kN, 3, 0.0, c.frame, c.start, out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TransformStatic)->Iterations(5);

void BM_TransformMoving(benchmark::State& state)
{
    Percentiles(state, [](const McGroupView& g, Cmd& c) {
        double out[4 * kN];
        benchmark::DoNotOptimize(mcPcsToMcs(kN, 3, 0.002, c.frame, c.start, out));
        benchmark::DoNotOptimize(out);
    });
}
BENCHMARK(BM_TransformMoving)->Iterations(5);

// ---- Kinematic functions -----------------------------------------------------------------------

const McKin2DparaGeo kPara = {0.4, 0.35, 0.5, 0.1, 360.0, 8};
const McKinMesk2Geo kMesk2 = {0.3, 0.2, 0.05, 0.07, 0.11, 0.13};
const McKinCableGeo kCable1 = {1, 4.0, 5.0, 3.0, {10.0, 10.0, 10.0}}, kCable2 = {2, 4.0, 5.0, 3.0, {10.0, 10.0, 10.0}};
const McKinArmGeo kArm = {0.4, 0.5, 0.45, 0.12, 360.0, 360.0};
McKinCaldorGeo CaldorGeo(bool platform)
{
    McKinCaldorGeo g{};
    g.l1 = 0.3, g.l2 = platform ? 0.3 : 0.5, g.l3 = platform ? 0.5 : 0.4, g.l4 = 0.2, g.psi0 = 0.1;
    g.arot = g.mrot = 360.0;
    g.m2 = 1.0, g.m3 = 0.5, g.m4 = 0.3, g.m = 2.0, g.cg2x = 0.01, g.cg2y = 0.02, g.cg3x = 0.03, g.cg3y = 0.04;
    g.cg4x = 0.05, g.cg4y = 0.06;
    return g;
}
const McKinCaldorGeo kCaldorArm = CaldorGeo(false), kPlatform = CaldorGeo(true);

// Machine m (0 planar parallel, 1 Mesk2, 2 and 3 the cable variants, 4 the articulated arm, 5
// the Caldor planar arm, 6 the Caldor platform) in mode; the machines in degrees where they have
// angles (arm and Caldor), with masses for the holding loads.
XRESULT Kin(int m, int mode, const double* in, double* out)
{
    switch (m) {
    case 0: return mcKin2DparaCalc(kPara, mode, 4, 4, in, out);
    case 1: return mcKinMesk2Calc(kMesk2, mode, 4, 4, in, out);
    case 4: {
        McKinArmState st{0.0, 5};
        return mcKinArmCalc(kArm, st, mode, 6, 6, in, out);
    }
    case 5: {
        double rot = 1.0;
        return mcKinCaldor1Calc(kCaldorArm, rot, mode, 4, 4, in, out);
    }
    case 6: return mcKinCaldor2Calc(kPlatform, mode, 3, 3, in, out);
    default: return mcKinCableCalc(m - 1, m == 2 ? kCable1 : kCable2, mode, 3, 3, in, out);
    }
}

// Seeded states (positions, rates, accelerations) of a machine within its reach, in machine
// coordinates (x) and the same in axis coordinates (q).
struct Pose {
    double x[24], q[24];
};
const std::vector<Pose>& Poses(int m)
{
    static std::vector<Pose> all[7];
    if (all[m].empty()) {
        std::mt19937_64 gen(8100 + m);
        auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
        while (all[m].size() < 1000) {
            Pose p{};
            if (m == 0) {
                const double tau = U(-170, 170), phi = tau * M_PI / 180.0;
                const double xs[4] = {U(-0.2, 0.2) + 0.1 * std::cos(phi), U(0.35, 0.65) + 0.1 * std::sin(phi),
                                      U(-1, 1), tau};
                std::copy(xs, xs + 4, p.x);
            } else if (m == 1) {
                double q[16] = {U(-2.5, 2.5), U(0.3, 2.8), U(0.2, 1.0), U(-1, 1)};
                Kin(1, 8, q, p.x);
            } else if (m == 4 || m == 5) {
                // Joints (degrees) away from the stretched or folded elbow, then their pose.
                double q[24] = {};
                for (int i = 0; i < (m == 4 ? 6 : 4); ++i)
                    q[i] = U(-170, 170);
                if (m == 4 && std::fabs(std::cos(q[2] * M_PI / 180)) < 0.2)
                    continue;
                if (m == 5 && std::fabs(std::sin(q[2] * M_PI / 180)) < 0.2)
                    continue;
                if (Kin(m, 8, q, p.x) != XR_OK)
                    continue;
            } else if (m == 6) {
                for (int i = 0; i < 3; ++i)
                    p.x[i] = U(-8, 8);
            } else {
                const double z = U(1, 3);
                const double xs[3] = {U(0.5, 3.5), U(0.3, 2.7), m == 2 ? z : -z};
                std::copy(xs, xs + 3, p.x);
            }
            const int n = m == 4 ? 6 : m < 2 || m == 5 ? 4 : 3;
            for (int i = n; i < 3 * n; ++i)
                p.x[i] = U(-0.5, 0.5);
            if (Kin(m, 6, p.x, p.q) == XR_OK)
                all[m].push_back(p);
        }
    }
    return all[m];
}

void BM_Kinematics(benchmark::State& state)
{
    const int m = static_cast<int>(state.range(0)), mode = static_cast<int>(state.range(1));
    const auto& poses = Poses(m);
    std::vector<double> ns;
    ns.reserve(poses.size());
    for (auto _ : state) {
        for (const Pose& p : poses) {
            double best = 1e30;
            for (int r = 0; r < kRuns; ++r) {
                double out[24];
                const double* in = mode < 7 ? p.x : p.q;
                const auto t0 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(Kin(m, mode, in, out));
                const auto t1 = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(out);
                best = std::min(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            ns.push_back(best);
        }
    }
    Report(state, ns);
}
BENCHMARK(BM_Kinematics)->ArgNames({"machine", "mode"})->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {4, 5, 6, 8, 9, 10}})->Iterations(3);

}  // namespace
