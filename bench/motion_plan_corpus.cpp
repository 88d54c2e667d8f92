// Prints a seeded corpus of jerk-limited moves between random admissible states with the
// duration of each plan: "s0 v0 a0 sT vT aT V A D J T" per line, for bench/motion_lp_gap.py,
// which compares the durations with an independent minimum.
//
// "motion_plan_corpus --corpus" prints, for every move of the benchmarks' corpus
// (PlanCorpus.h), its index, the planner's result and the duration of its plan (0 when it
// plans none), and where the plan ends: "i result T keeps end pos ds dv da" per line (1 when
// the plan keeps the limit of each regime, mcPlanKeepsRegimes; the largest distance of its end
// state from the target, position over posRange, velocity over V, acceleration over A; the
// position's alone; the end state's offsets from the target). Two such files, from two versions
// of the planner, compare move by move (bench/motion_plan_compare.py).
//
// "motion_plan_corpus --unequal" prints the same for the corpus with unequal limits
// (plancorpus::MakeUnequal), "--turning [n] [seed]" for n seeded moves with A != D that must or
// may turn back (plancheck::MakeTurnMove, default 100 000 from seed 1).
//
// "motion_plan_corpus --landed corpus|unequal|turning [n] [seed] < other.txt" reads such an
// output of another build and plans, for every move whose plan there ended off the target by more
// than 1e-12 of the position range, the move to the end state that plan reached: "i result T".
// The compare script takes it to tell a longer plan from one that only lands where the other
// build's did not.
//
// "motion_plan_corpus --peer" plans every move of that corpus with mcPlanJerkLimited and with
// the independent planner of PeerPlanner.h and prints how many each plans and the largest
// difference of the durations over the moves both plan (with that move).
//
// "motion_plan_corpus --direct unequal | --direct turning [n] [seed]" plans every move with
// A != D whose plan turns (its velocity takes both signs beyond 1e-6 V) also with the turning
// planner of planner/McTurnDirect.h alone (which mcPlanJerkLimited runs first for such moves) and
// prints how many plans it reproduces to 1e-9 of the duration,
// makes shorter (each keeping the limits: it checks them) or longer, or finds none or leaves to
// the planner (a start braking beyond A too close to velocity 0), the largest differences, and how
// many moves are known to turn before planning; a further argument "-v" prints every move that
// differs. With
// "--direct-cost present|direct ..." it plans the turning moves with that planner alone, from
// one non-inlined function each (RunPresent, RunDirect), for callgrind's --toggle-collect
// (ORV_DIRECT_CLASS=beyond or others: only the moves whose target speeds up beyond the smaller
// limit, or only the others; beyond-needs or beyond-free: only those of them whose target needs
// the allowance of its last ramp, or only those that do not). "--direct-time" times every move
// of the corpus with A = D and with A != D (fastest of five) and the trial on the turning moves,
// and prints the percentiles with the trial in place. ORV_DIRECT picks a variant of the trial
// (DirectOptions below).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "PeerPlanner.h"
#include "PlanCheck.h"
#include "PlanCorpus.h"
#include "planner/McPlanner.h"
#include "planner/McTurnDirect.h"

namespace {

struct Case {
    McSva s, e;
    McLimits lim;
};

// True when the planner's plan of the move turns: its velocity takes both signs beyond 1e-6 V.
bool Turns(const Case& c)
{
    McSegList plan{};
    if (mcPlanJerkLimited(&c.s, &c.e, &c.lim, &plan) != 0)
        return false;
    double lo = c.s.v, hi = c.s.v;
    plancheck::RunBreakpoints(plan, c.s.s, c.s.v, [&](const plancheck::State& x, double) {
        lo = std::fmin(lo, x.v);
        hi = std::fmax(hi, x.v);
    });
    const double tolV = 1e-6 * c.lim.vMax;
    return lo < -tolV && hi > tolV;
}

// The moves of --direct: the unequal corpus or seeded turning moves, those with A != D whose plan
// turns. counts (optional, three): moves with A != D known to turn before planning, those of them
// whose plan turns, and turning plans of moves not so known.
std::vector<Case> DirectMoves(int argc, char** argv, int at, long* counts = nullptr)
{
    std::vector<Case> all;
    if (argc > at && std::strcmp(argv[at], "unequal") == 0) {
        for (const plancorpus::Move& m : plancorpus::MakeUnequal())
            all.push_back(Case{m.s, m.e, m.lim});
    } else {
        const int n = argc > at + 1 ? std::atoi(argv[at + 1]) : 100000;
        plancheck::Rng rng(argc > at + 2 ? std::strtoull(argv[at + 2], nullptr, 10) : 1);
        for (int i = 0; i < n; ++i) {
            const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
            all.push_back(Case{m.s, m.e, m.lim});
        }
    }
    std::vector<Case> out;
    for (const Case& c : all) {
        if (c.lim.aMax == c.lim.dMax)
            continue;
        const bool turns = Turns(c);
        // Known to turn before planning: an end's velocity points away from the other end (a start
        // moving away from the target, a target reached moving back toward the start).
        const double dir = c.e.s - c.s.s;
        const bool known = c.s.v * dir < 0.0 || c.e.v * dir < 0.0;
        if (counts != nullptr) {
            counts[0] += known ? 1 : 0;
            counts[1] += known && turns ? 1 : 0;
            counts[2] += turns && !known ? 1 : 0;
        }
        if (turns)
            out.push_back(c);
    }
    return out;
}

// The rest of a line of --corpus, --unequal and --turning: " keeps end pos ds dv da", 1 when the
// plan keeps the limit of each regime (mcPlanKeepsRegimes), the largest distance of its end state
// from the target (position over posRange, velocity over V, acceleration over A), the distance of
// its end position alone (over posRange), and where its end state lies from the target (position,
// velocity, acceleration; for --landed). Zeros without a plan.
void PrintEnd(const McSva& s, const McSva& e, const McLimits& lim, XRESULT r, const McSegList& out)
{
    double end = 0.0, pos = 0.0, ds = 0.0, dv = 0.0, da = 0.0;
    int keeps = 0;
    if (r == 0) {
        keeps = mcPlanKeepsRegimes(&s, &e, &out, &lim) ? 1 : 0;
        const plancheck::State x = plancheck::RunBreakpoints(out, s.s, s.v, [](const plancheck::State&, double) {});
        ds = x.s - e.s;
        dv = x.v - e.v;
        da = out.seg[out.count - 1].val - e.a;
        pos = std::fabs(ds) / lim.posRange;
        end = std::fmax(pos, std::fmax(std::fabs(dv) / lim.vMax, std::fabs(da) / lim.aMax));
    }
    std::printf(" %d %.3g %.3g %.17g %.17g %.17g\n", keeps, end, pos, ds, dv, da);
}

// The moves of a mode: the corpus, the corpus with unequal limits, or n seeded turning moves.
std::vector<plancorpus::Move> ModeMoves(const char* mode, int argc, char** argv, int at)
{
    if (std::strcmp(mode, "corpus") == 0)
        return plancorpus::Make();
    if (std::strcmp(mode, "unequal") == 0)
        return plancorpus::MakeUnequal();
    const int n = argc > at ? std::atoi(argv[at]) : 100000;
    plancheck::Rng rng(argc > at + 1 ? std::strtoull(argv[at + 1], nullptr, 10) : 1);
    std::vector<plancorpus::Move> out;
    for (int i = 0; i < n; ++i) {
        const plancheck::TurnMove m = plancheck::MakeTurnMove(rng, i);
        out.push_back(plancorpus::Move{m.s, m.e, m.lim});
    }
    return out;
}

__attribute__((noinline)) double RunPresent(const Case& c)
{
    McSegList out{};
    return mcPlanJerkLimited(&c.s, &c.e, &c.lim, &out) == 0 ? out.seg[out.count - 1].t : -1.0;
}

// The trial's variant from the environment: ORV_DIRECT="parts chainSteps rampSteps cruiseEnds rootTol
// skipRamps shareEnds wideRamps holds reducedStart plateaus dips leaveBrakingStarts endCells splitDips
// leaveOvershootingStarts dipsByParabola splitNearOnly chainPlateaus" (McTurnOptions).
McTurnOptions DirectOptions()
{
    McTurnOptions o;
    if (const char* e = std::getenv("ORV_DIRECT")) {
        int parts = o.parts, cruise = o.cruiseEnds, skip = o.skipRamps, share = o.shareEnds;
        int wide = o.wideRamps, holds = o.holds, reduced = o.reducedStart, plateaus = o.plateaus, dips = o.dips;
        int leave = o.leaveBrakingStarts, splitDips = o.splitDips, over = o.leaveOvershootingStarts;
        int parabola = o.dipsByParabola, nearOnly = o.splitNearOnly, chainPlateaus = o.chainPlateaus;
        std::sscanf(e, "%d %d %d %d %lf %d %d %d %d %d %d %d %d %d %d %d %d %d %d", &parts, &o.chainSteps,
                    &o.rampSteps, &cruise, &o.rootTol, &skip, &share, &wide, &holds, &reduced, &plateaus, &dips,
                    &leave, &o.endCells, &splitDips, &over, &parabola, &nearOnly, &chainPlateaus);
        o.chainPlateaus = chainPlateaus != 0;
        o.splitNearOnly = nearOnly != 0;
        o.dipsByParabola = parabola != 0;
        o.leaveOvershootingStarts = over != 0;
        o.splitDips = splitDips != 0;
        o.reducedStart = reduced != 0;
        o.plateaus = plateaus != 0;
        o.dips = dips != 0;
        o.leaveBrakingStarts = leave != 0;
        o.holds = holds != 0;
        o.wideRamps = wide != 0;
        o.shareEnds = share != 0;
        o.skipRamps = skip != 0;
        o.parts = parts != 0;
        o.cruiseEnds = cruise != 0;
    }
    return o;
}

__attribute__((noinline)) double RunDirect(const Case& c, McTurnStats* st)
{
    static const McTurnOptions opt = DirectOptions();
    McSegList out{};
    return mcPlanTurnDirect(c.s, c.e, c.lim, &out, st, opt) ? out.seg[out.count - 1].t : -1.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--corpus") == 0 || std::strcmp(argv[1], "--unequal") == 0 ||
                     std::strcmp(argv[1], "--turning") == 0)) {
        const std::vector<plancorpus::Move> moves = ModeMoves(argv[1] + 2, argc, argv, 2);
        for (size_t i = 0; i < moves.size(); ++i) {
            const plancorpus::Move& m = moves[i];
            McSegList out{};
            const XRESULT r = mcPlanJerkLimited(&m.s, &m.e, &m.lim, &out);
            std::printf("%zu %d %.17g", i, static_cast<int>(r), r == 0 ? out.seg[out.count - 1].t : 0.0);
            PrintEnd(m.s, m.e, m.lim, r, out);
        }
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--landed") == 0) {
        // Reads an output of the same mode (another build's) on stdin and plans, for each move
        // whose plan there ended off the target by more than 1e-12 of the position range, the
        // move to the state that plan reached: "i result T".
        const std::vector<plancorpus::Move> moves = ModeMoves(argv[2], argc, argv, 3);
        char line[512];
        while (std::fgets(line, sizeof line, stdin) != nullptr) {
            size_t i = 0;
            int r = 0, keeps = 0;
            double T = 0.0, end = 0.0, pos = 0.0, ds = 0.0, dv = 0.0, da = 0.0;
            if (std::sscanf(line, "%zu %d %lf %d %lf %lf %lf %lf %lf", &i, &r, &T, &keeps, &end, &pos, &ds, &dv,
                            &da) != 9 ||
                i >= moves.size() || r != 0 || !(pos > 1e-12))
                continue;
            const plancorpus::Move& m = moves[i];
            const McSva landed{m.e.s + ds, m.e.v + dv, m.e.a + da};
            McSegList out{};
            const XRESULT q = mcPlanJerkLimited(&m.s, &landed, &m.lim, &out);
            std::printf("%zu %d %.17g\n", i, static_cast<int>(q), q == 0 ? out.seg[out.count - 1].t : 0.0);
        }
        return 0;
    }
    if (argc > 2 && std::strcmp(argv[1], "--direct-cost") == 0) {
        std::vector<Case> moves = DirectMoves(argc, argv, 3);
        const bool direct = std::strcmp(argv[2], "direct") == 0;
        // ORV_DIRECT_CLASS=beyond (others): only the moves whose target speeds up beyond the
        // smaller limit (the others); beyond-needs (beyond-free): only those of them whose target
        // needs the allowance of its last ramp, D < A and its speed below (a^2 - D^2) / 2J (the
        // rest of them).
        if (const char* k = std::getenv("ORV_DIRECT_CLASS")) {
            const bool want = std::strncmp(k, "beyond", 6) == 0;
            const int part = std::strcmp(k, "beyond-needs") == 0 ? 1 : std::strcmp(k, "beyond-free") == 0 ? 2 : 0;
            std::vector<Case> kept;
            for (const Case& c : moves) {
                const double az = std::fmin(c.lim.aMax, c.lim.dMax), D = c.lim.dMax;
                const bool needs = D < c.lim.aMax && c.e.a * c.e.v > 0.0 && std::fabs(c.e.a) > D * kMcLimitFactor &&
                                   std::fabs(c.e.v) < (c.e.a * c.e.a - D * D) / (2.0 * c.lim.jMax);
                const bool beyond = c.e.a * c.e.v > 0.0 && std::fabs(c.e.a) > az * kMcLimitFactor;
                if (beyond == want && (part == 0 || needs == (part == 1)))
                    kept.push_back(c);
            }
            moves = kept;
        }
        double sum = 0.0;
        long changes = 0;
        for (const Case& c : moves) {
            McTurnStats st;
            sum += direct ? RunDirect(c, &st) : RunPresent(c);
            changes += st.changes;
        }
        std::printf("turning moves %zu, durations summed %.6f, velocity changes per move %.1f\n", moves.size(), sum,
                    moves.empty() ? 0.0 : static_cast<double>(changes) / static_cast<double>(moves.size()));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--direct-time") == 0) {
        // Per move the fastest of five runs: the corpus with A = D, with A != D, and the trial on
        // the turning moves with A != D; percentiles over the 100 000 moves of A != D with the
        // trial in place of the planner on its turning moves (plus the planner where it has none).
        const std::vector<plancorpus::Move> eq = plancorpus::Make(), ne = plancorpus::MakeUnequal();
        static const McTurnOptions opt = DirectOptions();
        auto fastest = [](auto f) {
            double best = 1e30;
            for (int r = 0; r < 5; ++r) {
                const auto t0 = std::chrono::steady_clock::now();
                f();
                const auto t1 = std::chrono::steady_clock::now();
                best = std::fmin(best, std::chrono::duration<double, std::nano>(t1 - t0).count());
            }
            return best;
        };
        std::vector<double> te, tn, th, tf, turnP, turnD, beyondP, beyondD, otherP, otherD;
        volatile double sink = 0.0;
        int kept = 0, none = 0;
        for (size_t i = 0; i < ne.size(); ++i) {
            const Case ce{eq[i].s, eq[i].e, eq[i].lim}, cn{ne[i].s, ne[i].e, ne[i].lim};
            te.push_back(fastest([&] { sink = sink + RunPresent(ce); }));
            const double p = fastest([&] { sink = sink + RunPresent(cn); });
            tn.push_back(p);
            double h = p;
            // A target speeding up beyond the smaller limit is left to the planner.
            const double az = std::fmin(cn.lim.aMax, cn.lim.dMax);
            const bool beyond = cn.e.a * cn.e.v > 0.0 && std::fabs(cn.e.a) > az * kMcLimitFactor;
            if (cn.lim.aMax != cn.lim.dMax && Turns(cn) && beyond) {
                turnP.push_back(p);
                turnD.push_back(p);
                ++kept;
            } else if (cn.lim.aMax != cn.lim.dMax && Turns(cn)) {
                bool found = true;
                h = fastest([&] {
                    McTurnStats st;
                    McSegList out;
                    found = mcPlanTurnDirect(cn.s, cn.e, cn.lim, &out, &st, opt);
                    sink = sink + out.seg[0].t;
                });
                if (!found) {
                    h += p;
                    ++none;
                }
                turnP.push_back(p);
                turnD.push_back(h);
                (beyond ? beyondP : otherP).push_back(p);
                (beyond ? beyondD : otherD).push_back(h);
            }
            th.push_back(h);
            // The bound of this trial on its own: the class at the time of the move with A = D.
            tf.push_back(cn.lim.aMax != cn.lim.dMax && beyond && Turns(cn) ? te.back() : h);
        }
        auto pct = [](std::vector<double> v, double q) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
        };
        std::printf("A = D p50 / p99: %.0f / %.0f ns\n", pct(te, 0.5), pct(te, 0.99));
        std::printf("A != D p50 / p99: %.0f / %.0f ns, ratio p99 %.2f\n", pct(tn, 0.5), pct(tn, 0.99),
                    pct(tn, 0.99) / pct(te, 0.99));
        std::printf("A != D with the trial on turning moves p50 / p99: %.0f / %.0f ns, ratio p99 %.2f\n", pct(th, 0.5),
                    pct(th, 0.99), pct(th, 0.99) / pct(te, 0.99));
        std::printf("the same with the class below at its time with A = D: p99 %.0f ns, ratio p99 %.2f\n",
                    pct(tf, 0.99), pct(tf, 0.99) / pct(te, 0.99));
        std::printf("of them speeding up beyond the smaller limit %zu: planner p50 / p90 / p99 %.0f / %.0f / %.0f ns, "
                    "trial %.0f / %.0f / %.0f ns\n",
                    beyondP.size(), pct(beyondP, 0.5), pct(beyondP, 0.9), pct(beyondP, 0.99), pct(beyondD, 0.5),
                    pct(beyondD, 0.9), pct(beyondD, 0.99));
        std::printf("the others %zu: planner p50 / p90 / p99 %.0f / %.0f / %.0f ns, trial %.0f / %.0f / %.0f ns\n",
                    otherP.size(), pct(otherP, 0.5), pct(otherP, 0.9), pct(otherP, 0.99), pct(otherD, 0.5),
                    pct(otherD, 0.9), pct(otherD, 0.99));
        // Where the A != D p99 lies: the moves at or above it, by kind.
        {
            std::vector<double> sorted = tn;
            std::sort(sorted.begin(), sorted.end());
            const double p99 = sorted[static_cast<size_t>(0.99 * static_cast<double>(sorted.size() - 1))];
            int nTurn = 0, nBeyond = 0, nAll = 0;
            for (size_t i = 0; i < ne.size(); ++i) {
                if (tn[i] < p99)
                    continue;
                ++nAll;
                const Case cn{ne[i].s, ne[i].e, ne[i].lim};
                const double az = std::fmin(cn.lim.aMax, cn.lim.dMax);
                if (cn.lim.aMax != cn.lim.dMax && Turns(cn)) {
                    ++nTurn;
                    if (cn.e.a * cn.e.v > 0.0 && std::fabs(cn.e.a) > az * kMcLimitFactor)
                        ++nBeyond;
                }
            }
            std::printf("planner's moves at or above its A != D p99: %d, turning %d, "
                        "speeding up beyond the smaller limit %d\n",
                        nAll, nTurn, nBeyond);
        }
        std::printf("left to the planner %d, trial without a plan (then the planner) %d\n", kept, none);
        std::printf("turning moves %zu: planner p50 / p90 / p99 %.0f / %.0f / %.0f ns, trial %.0f / %.0f / %.0f ns\n",
                    turnP.size(), pct(turnP, 0.5), pct(turnP, 0.9), pct(turnP, 0.99), pct(turnD, 0.5), pct(turnD, 0.9),
                    pct(turnD, 0.99));
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--direct") == 0) {
        long known[3] = {0, 0, 0};
        const std::vector<Case> moves = DirectMoves(argc, argv, 2, known);
        const bool verbose = std::strcmp(argv[argc - 1], "-v") == 0;
        int same = 0, shorter = 0, longer = 0, none = 0, left = 0;
        double most = 0.0, worst = 0.0;
        long changes = 0, checks = 0;
        std::vector<int> perMove;
        int families[60] = {};
        long evals[60] = {};
        for (size_t i = 0; i < moves.size(); ++i) {
            const Case& c = moves[i];
            const double tp = RunPresent(c);
            McTurnStats st;
            const double td = RunDirect(c, &st);
            changes += st.changes;
            checks += st.checks;
            perMove.push_back(st.changes);
            if (st.family >= 0)
                ++families[st.family];
            for (int k = 0; k < 60; ++k)
                evals[k] += st.evals[k];
            const char* what = nullptr;
            if (st.left) {
                ++left;
            } else if (td < 0.0) {
                ++none;
                what = "none";
            } else if (std::fabs(td - tp) <= 1e-9 * tp) {
                ++same;
            } else if (td < tp) {
                ++shorter;
                most = std::fmax(most, (tp - td) / tp);
                what = "shorter";
            } else {
                ++longer;
                worst = std::fmax(worst, (td - tp) / tp);
                what = "longer";
            }
            int keeps = -1;
            if (verbose && what != nullptr) {
                McSegList plan{};
                mcPlanJerkLimited(&c.s, &c.e, &c.lim, &plan);
                keeps = mcPlanKeepsRegimes(&c.s, &c.e, &plan, &c.lim) ? 1 : 0;
            }
            if (verbose && what != nullptr)
                std::printf("%s keeps %d %.17g %.17g %.17g  %.17g %.17g %.17g  V %.17g A %.17g D %.17g J %.17g: "
                            "%.12g against %.12g (family %d)\n",
                            what, keeps, c.s.s, c.s.v, c.s.a, c.e.s, c.e.v, c.e.a, c.lim.vMax, c.lim.aMax, c.lim.dMax,
                            c.lim.jMax, td, tp, st.family);
        }
        const double n = moves.empty() ? 1.0 : static_cast<double>(moves.size());
        std::printf("turning moves %zu: same %d, shorter %d (up to %.3g), longer %d (up to %.3g), none %d, "
                    "left to the planner %d\n",
                    moves.size(), same, shorter, most, longer, worst, none, left);
        std::printf("known to turn before planning (an end's velocity points away) %ld, of them turning %ld; "
                    "turning but not so known %ld\n",
                    known[0], known[1], known[2]);
        std::sort(perMove.begin(), perMove.end());
        auto at = [&](double q) {
            return perMove.empty() ? 0 : perMove[static_cast<size_t>(q * static_cast<double>(perMove.size() - 1))];
        };
        std::printf("per move: velocity changes %.1f (p50 %d, p90 %d, p99 %d, max %d), candidates checked %.2f\n"
                    "plans by part*10+kind:",
                    changes / n, at(0.5), at(0.9), at(0.99), at(1.0), checks / n);
        for (int k = 0; k < 60; ++k)
            if (families[k] > 0)
                std::printf(" %d:%d", k, families[k]);
        std::printf("\nmembers evaluated per move by part*10+kind:");
        for (int k = 0; k < 60; ++k)
            if (evals[k] > 0)
                std::printf(" %d:%.2f", k, evals[k] / n);
        std::printf("\n");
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
