// The seeded corpus of jerk-limited moves the planner's benchmarks share: 100 000 moves from
// mt19937_64 seed 20261215. Even moves go from rest to rest between two positions drawn over
// [-10, 10]; odd moves go between two general states, each with a position over [-10, 10]
// and a velocity and an acceleration of at least 1e-3 in magnitude, both admissible (the
// acceleration within its limit, the velocity within V when the acceleration is brought to
// zero at full jerk, forward in time and backward). V, A = D and J are drawn uniform over [1, 10]; posRange 10, sample
// 1 ms. MakeUnequal: the same moves, D drawn anew over [1, 10] in two moves of three.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "planner/McPlanner.h"

namespace plancorpus {

constexpr uint64_t kSeed = 20261215;
constexpr int kMoves = 100000;

struct Move {
    McSva s, e;
    McLimits lim;
};

inline std::vector<Move> Make(int n = kMoves, uint64_t seed = kSeed)
{
    std::mt19937_64 gen(seed);
    auto U = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    std::vector<Move> moves(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        Move& m = moves[static_cast<size_t>(i)];
        m.lim = McLimits{};
        m.lim.vMax = U(1, 10);
        m.lim.aMax = U(1, 10);
        m.lim.dMax = m.lim.aMax;
        m.lim.jMax = U(1, 10);
        m.lim.posRange = 10;
        m.lim.sample = 0.001;
        const double V = m.lim.vMax, A = m.lim.aMax, J = m.lim.jMax;
        // A state whose velocity stays within V when its acceleration is brought to zero at
        // full jerk, forward and traced back: admissible as a start and as a target.
        auto general = [&] {
            for (;;) {
                const McSva x{U(-10, 10), U(-V, V), U(-A, A)};
                if (std::fabs(x.v) >= 1e-3 && std::fabs(x.a) >= 1e-3 &&
                    std::fabs(x.v + x.a * std::fabs(x.a) / (2 * J)) <= V &&
                    std::fabs(x.v - x.a * std::fabs(x.a) / (2 * J)) <= V)
                    return x;
            }
        };
        if (i % 2 == 0) {
            m.s = McSva{U(-10, 10), 0, 0};
            m.e = McSva{U(-10, 10), 0, 0};
        } else {
            m.s = general();
            m.e = general();
        }
    }
    return moves;
}

// The moves of Make with D drawn over [1, 10] (mt19937_64 seed + 1) for every move whose index
// is not a multiple of 3, and each start and target acceleration that slows the speed brought
// within D (its velocity stays admissible: a smaller braking moves less).
inline std::vector<Move> MakeUnequal(int n = kMoves, uint64_t seed = kSeed)
{
    std::vector<Move> moves = Make(n, seed);
    std::mt19937_64 gen(seed + 1);
    for (size_t i = 0; i < moves.size(); ++i) {
        Move& m = moves[i];
        const double D = std::uniform_real_distribution<double>(1, 10)(gen);
        if (i % 3 == 0)
            continue;
        m.lim.dMax = D;
        for (McSva* x : {&m.s, &m.e})
            if (x->a * x->v < 0.0 && std::fabs(x->a) > D)
                x->a = std::copysign(D, x->a);
    }
    return moves;
}

}  // namespace plancorpus
