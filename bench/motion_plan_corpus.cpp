// Prints a seeded corpus of jerk-limited moves between random admissible states with the
// duration of each plan: "s0 v0 a0 sT vT aT V A D J T" per line, for bench/motion_lp_gap.py,
// which compares the durations with an independent minimum.
//
// "motion_plan_corpus --corpus" prints, for every move of the benchmarks' corpus
// (PlanCorpus.h), its index, the planner's result and the duration of its plan (0 when it
// plans none): "i result T" per line. Two such files, from two versions of the planner,
// compare the durations move by move.
//
// "motion_plan_corpus --unequal" prints the same for the corpus with unequal limits
// (plancorpus::MakeUnequal).
//
// "motion_plan_corpus --turning [n] [seed]" plans n seeded moves with A != D that must or may
// turn back (plancheck::MakeTurnMove, default 100 000 from seed 1) and prints for each
// "i result T keeps end": the duration as above, 1 when the plan keeps the limit of each
// regime (mcPlanKeepsRegimes), and the largest distance of its end state from the target
// (position over posRange, velocity over V, acceleration over A).
//
// "motion_plan_corpus --peer" plans every move of that corpus with mcPlanJerkLimited and with
// the independent planner of PeerPlanner.h and prints how many each plans and the largest
// difference of the durations over the moves both plan (with that move).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include "PeerPlanner.h"
#include "PlanCheck.h"
#include "PlanCorpus.h"
#include "planner/McPlanner.h"

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--corpus") == 0 || std::strcmp(argv[1], "--unequal") == 0)) {
        const std::vector<plancorpus::Move> moves =
            std::strcmp(argv[1], "--corpus") == 0 ? plancorpus::Make() : plancorpus::MakeUnequal();
        for (size_t i = 0; i < moves.size(); ++i) {
            const plancorpus::Move& m = moves[i];
            McSegList out{};
            const XRESULT r = mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out);
            std::printf("%zu %d %.17g\n", i, static_cast<int>(r), r == 0 ? out.seg[out.count - 1].t : 0.0);
        }
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--turning") == 0) {
        const int n = argc > 2 ? std::atoi(argv[2]) : 100000;
        plancheck::Rng rng(argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
        for (int i = 0; i < n; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            McSegList out{};
            const XRESULT r = mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out);
            double T = 0.0, end = 0.0;
            int keeps = 0;
            if (r == 0) {
                T = out.seg[out.count - 1].t;
                keeps = mcPlanKeepsRegimes(&m.s, &m.e, &out, &m.lim) ? 1 : 0;
                const plancheck::State x = plancheck::RunBreakpoints(out, m.s.s, m.s.v, [](const plancheck::State&, double) {});
                end = std::fmax(std::fabs(x.s - m.e.s) / m.lim.posRange,
                                std::fmax(std::fabs(x.v - m.e.v) / m.lim.vMax,
                                          std::fabs(out.seg[out.count - 1].val - m.e.a) / m.lim.aMax));
            }
            std::printf("%d %d %.17g %d %.3g\n", i, static_cast<int>(r), T, keeps, end);
        }
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--peer") == 0) {
        const std::vector<plancorpus::Move> moves = plancorpus::Make();
        int both = 0, onlyOurs = 0, onlyPeer = 0, over = 0;
        double worst = 0.0;
        size_t worstAt = 0;
        for (size_t i = 0; i < moves.size(); ++i) {
            const plancorpus::Move& m = moves[i];
            McSegList out{};
            const bool ours = mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out) == 0;
            const double tp = peer::PlanDuration(m.s.s, m.s.v, m.s.a, m.e.s, m.e.v, m.e.a,
                                                 peer::Limits{m.lim.vMax, m.lim.aMax, m.lim.dMax, m.lim.jMax});
            const bool theirs = tp >= 0.0;
            if (ours && theirs) {
                ++both;
                const double diff = std::fabs(out.seg[out.count - 1].t - tp);
                if (diff > 1e-6) {
                    ++over;
                    if (argc > 2)
                        std::printf("move %zu: %.12g against %.12g\n", i, out.seg[out.count - 1].t, tp);
                }
                if (diff > worst) {
                    worst = diff;
                    worstAt = i;
                }
            } else if (ours) {
                ++onlyOurs;
            } else if (theirs) {
                ++onlyPeer;
            }
        }
        std::printf("moves %zu: both plan %d, only mcPlanJerkLimited %d, only the peer %d\n", moves.size(), both,
                    onlyOurs, onlyPeer);
        std::printf("largest difference of the durations %.3g s (move %zu), above 1e-6: %d\n", worst, worstAt,
                    over);
        return over == 0 && onlyOurs == 0 && onlyPeer == 0 ? 0 : 1;
    }
    const int n = argc > 1 ? std::atoi(argv[1]) : 300;
    std::mt19937_64 gen(argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 7);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    for (int i = 0; i < n;) {
        McLimits lim{};
        lim.posRange = 1.0;
        lim.vMax = U(0.3, 3);
        lim.aMax = U(0.3, 4);
        lim.dMax = U(0.3, 4);
        lim.jMax = U(2, 80);
        lim.sample = 0.001;
        // States whose acceleration lies within both limits and whose velocity, with the
        // acceleration brought to zero at full jerk, stays within V.
        auto state = [&](double s) {
            for (;;) {
                const double m = std::fmin(lim.aMax, lim.dMax);
                McSva x{s, U(-lim.vMax, lim.vMax), U(-m, m)};
                if (std::fabs(x.v + x.a * std::fabs(x.a) / (2 * lim.jMax)) <= lim.vMax * 0.999 &&
                    std::fabs(x.v - x.a * std::fabs(x.a) / (2 * lim.jMax)) <= lim.vMax * 0.999)
                    return x;
            }
        };
        const McSva S = state(0.0);
        const McSva E = state(U(-5, 5));
        McSegList out{};
        if (mcPlanJerkLimited(&S, &E, &lim, &out) != 0)
            continue;
        std::printf("%.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", S.s, S.v, S.a, E.s, E.v,
                    E.a, lim.vMax, lim.aMax, lim.dMax, lim.jMax, out.seg[out.count - 1].t);
        ++i;
    }
    return 0;
}
