// State-to-state jerk-limited solver (see McPlanner.h and McSolver.h).
//
// One orientation of the profile has seven phases with jerks +J, 0, -J, 0, -J, 0, +J:
// phases 1-3 raise the acceleration to its peak (2 holds it) and bring it back, phase 4
// holds the velocity, phases 5-7 take the acceleration to its deepest deceleration (6 holds
// it) and up to the target's. Eight cases fix which limits the profile reaches; the free
// phase times come in closed form or as real roots of a quadratic or quartic in one time.
// The best candidate is the shortest one that passes its tests. The mirror image is solved
// as the negated problem with aMax and dMax exchanged.
//
// The orientation that more likely wins (the one whose first ramp points toward the target)
// is solved first; its total bounds the other one, whose cases are then skipped where a lower
// bound of their total already loses: a root case's total is a linear or convex quadratic
// function of its free time, so its least value over the search interval comes in closed form.
#include "McSolver.h"

#include <cmath>
#include <utility>

#include "Cplx.h"
#include "McPhase.h"

namespace {

constexpr int kPhases = 7;
// Jerks of the profile of one orientation, in units of jMax.
constexpr double kJerk[kPhases] = {1, 0, -1, 0, -1, 0, 1};
// Tolerance of a missing square root, relative to aMax squared.
constexpr double kRootTol = 1e-6;
// Relative rounding of a velocity peak computed from a profile's phases.
constexpr double kPeakRound = 1e-12;

// Distance covered by phases [from, to) of t with the jerks of the profile, starting in
// velocity v and acceleration a.
double Distance(const double* t, int from, int to, double v, double a, double J)
{
    McSva x{0.0, v, a};
    for (int k = from; k < to; ++k)
        McAdvance(&x, t[k], kJerk[k] * J);
    return x.s;
}

// sqrt of x, 0 for x slightly below 0, -1 (missing) below that.
double SoftRoot(double x, double A)
{
    if (x > 0.0)
        return std::sqrt(x);
    if (x > -A * A * kRootTol)
        return 0.0;
    return -1.0;
}

int Sign(double z, double A)
{
    if (std::fabs(z) < kMcTol * A)
        return 0;
    return z > 0.0 ? 1 : -1;
}

// The candidate under test and the best one so far. kWide: peaks beyond the bounds of their
// directions may be taken where the rule allows them (with wide > 0); a plain solve compiles
// without that code.
template <bool kWide>
class Cases {
public:
    // bound: only candidates whose total lies below it (or at it, inclusive) are taken.
    // wide: the larger bound a peak may take where the rule allows it, 0 for none (see
    // mcSolveStateToStateDetail). cut: the caller has no use for a total at or above it (see
    // there).
    Cases(const McSva& s, const McSva& e, const McLimits& lim, McSegList* out, double bound = DBL_MAX,
          bool inclusive = false, double wide = 0.0, double cut = DBL_MAX, McCase8Roots* roots8 = nullptr)
        : m_s(s), m_e(e), m_lim(lim), m_out(out), m_eps(lim.sample / 100.0),
          m_tolS(kMcTol * lim.posRange), m_tolV(kMcTol * lim.vMax),
          m_tolA(kMcTol * std::fmin(lim.aMax, lim.dMax)),
          m_best(inclusive && bound < DBL_MAX ? std::nextafter(bound, DBL_MAX) : bound), m_bounded(bound < DBL_MAX),
          m_cut(cut), m_dir(e.s > s.s ? 1.0 : e.s < s.s ? -1.0 : 0.0),
          m_wide(m_dir != 0.0 ? wide : 0.0), m_roots8(roots8) {}

    double Run(McCaseResult* detail);
    // A bounded run took a candidate of the polynomials as given: an unbounded run may have
    // found a candidate of the cleared ones (above the bound), and then the ones as given
    // are not tried.
    bool FallbackWhileBounded() const { return m_fallbackBounded; }
    // A run with a cut found a candidate below it only among the roots of the polynomials as
    // given: a run without the cut may have stopped at a candidate of the cleared ones that the
    // cut left out, and only a run without it gives the same result.
    bool CutUndecided() const { return m_cutUndecided; }

private:
    // Candidate test: no phase below -eps, a total strictly below the best (a total that is
    // not a finite number never is), then the case's own tests, and last the end state.
    template <class Extra>
    void Try(int caseNo, const double* t, Extra extra)
    {
        double sum = 0.0;
        for (int k = 0; k < kPhases; ++k) {
            if (t[k] < -m_eps)
                return;
            sum += t[k];
        }
        if (!std::isfinite(sum) || !(sum < m_best))
            return;
        if (!extra() || !Reaches(t))
            return;
        Keep(t, sum);
        m_winner = caseNo;
        m_nearWon = m_near;
        ++m_taken;
    }
    // t, of total sum, becomes the best plan so far (a duration within eps of 0 plans as 0).
    void Keep(const double* t, double sum)
    {
        for (int k = 0; k < kPhases; ++k) {
            m_out->seg[k].t = t[k] <= m_eps ? 0.0 : t[k];
            m_exact[k] = t[k];
        }
        m_best = sum;
    }
    bool Feasible(const double* t) const { return mcPhasesFeasible(t, &m_s, &m_e, &m_lim); }
    // A peak acceleration a (its magnitude) beyond the bound of its direction, taken where the
    // axis's rule allows it: up to the larger bound, the profile t keeping the rule.
    bool Wide(double a, const double* t) const { return kWide && a <= m_wide * kMcLimitFactor && KeepsRule(t); }
    // The profile keeps the axis's rule: while the velocity points toward the target an
    // acceleration toward it raises the speed (aMax) and one away lowers it (dMax); while the
    // velocity points away the two exchange their bounds. Each piece between the zeros of the
    // velocity is judged at its ends (the acceleration is linear in it), pieces within the
    // velocity tolerance not at all.
    [[gnu::noinline]] bool KeepsRule(const double* t) const
    {
        const double J = m_lim.jMax;
        const double tolA = 1e-9 * (m_lim.aMax + m_lim.dMax);
        double v = m_s.v, a = m_s.a;
        for (int k = 0; k < kPhases; ++k) {
            const double d = t[k] > 0.0 ? t[k] : 0.0;
            const double j = kJerk[k] * J;
            if (d > 0.0) {
                const McPhaseCuts c = McCutAtZeroVelocity(a, v, j, d);
                for (int i = 0; i + 1 < c.n; ++i) {
                    const double tm = (c.t[i] + c.t[i + 1]) / 2.0;
                    const double vm = v + tm * (a + tm * j / 2.0);
                    if (std::fabs(vm) <= m_tolV)
                        continue;
                    const bool toward = vm * m_dir > 0.0;
                    for (const double aa : {a + j * c.t[i], a + j * c.t[i + 1]})
                        if (std::fabs(aa) > ((aa > 0.0) == toward ? m_lim.aMax : m_lim.dMax) * kMcLimitFactor + tolA)
                            return false;
                }
            }
            v = v + d * (a + d * j / 2.0);
            a = a + d * j;
        }
        return true;
    }
    // True when a case whose total is at least lower cannot beat the best, or is of no use
    // beyond the cut (with a margin far above the rounding of the sum).
    bool Loses(double lower) const
    {
        return lower - 1e-9 * (1.0 + std::fabs(lower)) >= (m_best < m_cut ? m_best : m_cut);
    }
    // Lower bound of a root case's total c2 x^2 + c1 x + c0 (c2 >= 0) over the free times x
    // in [lo, hi] where its hold (h2 x^2 + h1 x + h0) / k (h2 >= 0, k > 0; h1 > 0 when h2
    // is 0) is at least -2 eps: Try refuses a candidate whose hold lies below -eps. DBL_MAX
    // when there is no such x. The ends of the pieces are widened against rounding.
    double LeastHeld(double h2, double h1, double h0, double k, double c2, double c1, double c0, double lo,
                     double hi) const
    {
        const double g0 = h0 + 2.0 * m_eps * k;  // hold + 2 eps >= 0 as h2 x^2 + h1 x + g0 >= 0
        double least = DBL_MAX;
        auto piece = [&](double a, double b) {
            a = std::fmax(a, lo);
            b = std::fmin(b, hi);
            if (a <= b)
                least = std::fmin(least, QuadMin(c2, c1, c0, a, b));
        };
        if (h2 == 0.0) {
            const double r = -g0 / h1;
            piece(r - 1e-9 * (1.0 + std::fabs(r)), hi);
            return least;
        }
        const double disc = h1 * h1 - 4.0 * h2 * g0;
        if (!(disc > 0.0)) {
            piece(lo, hi);
            return least;
        }
        const double q = -0.5 * (h1 + std::copysign(std::sqrt(disc), h1));
        double r1 = q / h2, r2 = g0 / q;
        if (r2 < r1)
            std::swap(r1, r2);
        piece(lo, r1 + 1e-9 * (1.0 + std::fabs(r1)));
        piece(r2 - 1e-9 * (1.0 + std::fabs(r2)), hi);
        return least;
    }
    // Case 8's search over [lo, hi] among the roots of its cleared polynomial c (PolyRealRootsNear),
    // into roots and near or where *r and *q point on return: those an earlier solve kept for the
    // same coefficients over an interval holding this one, else searched (and kept where there is
    // room).
    int Case8Roots(const double* c, double lo, double hi, double* roots, bool* cleared, double* near, int* nn,
                   const double** r, const double** q) const
    {
        if (m_roots8 == nullptr)
            return PolyRealRootsNear(4, c, roots, lo, hi, false, cleared, near, nn);
        for (int k = 0; k < m_roots8->count; ++k) {
            const McCase8Roots::Entry& e = m_roots8->e[k];
            if (e.c[0] != c[0] || e.c[1] != c[1] || e.c[2] != c[2] || e.c[3] != c[3] || e.c[4] != c[4] ||
                !(e.lo <= lo && hi <= e.hi))
                continue;
            int n = 0;
            for (int i = 0; i < e.n; ++i)
                if (lo <= e.roots[i] && e.roots[i] <= hi)
                    roots[n++] = e.roots[i];
            *nn = 0;
            for (int i = 0; i < e.nn; ++i)
                if (lo < e.near[i] && e.near[i] < hi)
                    near[(*nn)++] = e.near[i];
            *cleared = e.cleared;
            return n;
        }
        if (m_roots8->count >= 2)
            return PolyRealRootsNear(4, c, roots, lo, hi, false, cleared, near, nn);
        McCase8Roots::Entry& e = m_roots8->e[m_roots8->count++];
        e.n = PolyRealRootsNear(4, c, e.roots, lo, hi, false, &e.cleared, e.near, &e.nn);
        for (int j = 0; j < 5; ++j)
            e.c[j] = c[j];
        e.lo = lo;
        e.hi = hi;
        *cleared = e.cleared;
        *nn = e.nn;
        *r = e.roots;
        *q = e.near;
        return e.n;
    }
    // Least value of c2 x^2 + c1 x + c0 (c2 >= 0) over [lo, hi].
    static double QuadMin(double c2, double c1, double c0, double lo, double hi)
    {
        double x = lo;
        if (c2 > 0.0) {
            const double v = -c1 / (2.0 * c2);
            x = v < lo ? lo : (v > hi ? hi : v);
        } else if (c1 < 0.0) {
            x = hi;
        }
        return (c2 * x + c1) * x + c0;
    }
    // The candidate run from the start over its durations as a plan runs them (a negative
    // one within the tolerance as 0) ends in the target: position within 1e-6 of the range,
    // velocity and acceleration within 1e-6 of their limits. A case's formulas hold the
    // velocity and acceleration by construction, but its polynomial root may not satisfy
    // the position condition: the root finder clears coefficients below 1e-7 of their sum,
    // and a cleared constant term makes 0 a root whatever the distance.
    bool Reaches(const double* t) const
    {
        McSva x = m_s;
        for (int k = 0; k < kPhases; ++k)
            McAdvance(&x, t[k] > 0.0 ? t[k] : 0.0, kJerk[k] * m_lim.jMax);
        m_end = x;
        return std::fabs(x.s - m_e.s) <= m_tolS && std::fabs(x.v - m_e.v) <= m_tolV &&
               std::fabs(x.a - m_e.a) <= m_tolA;
    }
    // The end Reaches judged last (that of a candidate just taken) lies on the target to within
    // 1e-9, as Lands.
    bool EndedOnTarget() const
    {
        return std::fabs(m_end.s - m_e.s) <= 1e-3 * m_tolS && std::fabs(m_end.v - m_e.v) <= 1e-3 * m_tolV &&
               std::fabs(m_end.a - m_e.a) <= 1e-3 * m_tolA;
    }
    // As Reaches, to within 1e-9 (of the range, V and the smaller bound) instead of 1e-6.
    [[gnu::noinline]] bool Lands(const double* t) const
    {
        McSva x = m_s;
        for (int k = 0; k < kPhases; ++k)
            McAdvance(&x, t[k] > 0.0 ? t[k] : 0.0, kJerk[k] * m_lim.jMax);
        return std::fabs(x.s - m_e.s) <= 1e-3 * m_tolS && std::fabs(x.v - m_e.v) <= 1e-3 * m_tolV &&
               std::fabs(x.a - m_e.a) <= 1e-3 * m_tolA;
    }
    // Signed distance of the end of t from the target's position (run as Reaches runs it), in
    // slope its rate against a free time x that moves the phases by dt[k] per unit, and in miss
    // how far the end lies from the target (the largest of its distances over the tolerances
    // of Reaches). A phase lengthened by h moves the end by h times its end velocity, plus its
    // end acceleration and jerk carried over the time R after it (v + a R + j R^2 / 2).
    double EndGap(const double* t, const double* dt, double* slope, double* miss) const
    {
        McSva x = m_s;
        double v[kPhases], a[kPhases];
        for (int k = 0; k < kPhases; ++k) {
            McAdvance(&x, t[k] > 0.0 ? t[k] : 0.0, kJerk[k] * m_lim.jMax);
            v[k] = x.v;
            a[k] = x.a;
        }
        double rest = 0.0, d = 0.0;
        for (int k = kPhases - 1; k >= 0; --k) {
            if (dt[k] != 0.0)
                d += dt[k] * (v[k] + rest * (a[k] + rest * kJerk[k] * m_lim.jMax / 2.0));
            rest += t[k] > 0.0 ? t[k] : 0.0;
        }
        *slope = d;
        *miss = Miss(x);
        return x.s - m_e.s;
    }
    // How far the end state x lies from the target: the largest of its distances over the
    // tolerances of Reaches.
    double Miss(const McSva& x) const
    {
        return std::fmax(std::fabs(x.s - m_e.s) / m_tolS,
                         std::fmax(std::fabs(x.v - m_e.v) / m_tolV, std::fabs(x.a - m_e.a) / m_tolA));
    }
    // The durations of the root cases (see Run) at their free time x, into t, and where dt is
    // given their rates in x, into dt. Case 3: x = t6.
    void Case3(double x, double* t, double* dt) const
    {
        const double A = m_lim.aMax, D = m_lim.dMax, J = m_lim.jMax;
        const double v0 = m_s.v, a0 = m_s.a, vT = m_e.v, aT = m_e.a;
        t[0] = (A - a0) / J;
        t[2] = A / J;
        t[3] = 0.0;
        t[4] = D / J;
        t[5] = x;
        t[6] = (aT + D) / J;
        t[1] = (2.0 * J * (D * x - v0 + vT) + a0 * a0 - aT * aT + 2.0 * (D * D - A * A)) / (2.0 * J * A);
        if (dt != nullptr) {
            ZeroRates(dt);
            dt[5] = 1.0;
            dt[1] = D / A;
        }
    }
    // Case 4: x = t7.
    void Case4(double x, double* t, double* dt) const
    {
        const double A = m_lim.aMax, J = m_lim.jMax, J2 = J * J;
        const double v0 = m_s.v, a0 = m_s.a, vT = m_e.v, aT = m_e.a;
        t[0] = (A - a0) / J;
        t[3] = t[4] = t[5] = 0.0;
        t[6] = x;
        t[2] = A / J + x - aT / J;
        t[1] = (2.0 * J2 * x * x + 2.0 * J * (vT - v0 - 2.0 * aT * x) + a0 * a0 + aT * aT - 2.0 * A * A) /
               (2.0 * J * A);
        if (dt != nullptr) {
            ZeroRates(dt);
            dt[6] = dt[2] = 1.0;
            dt[1] = (2.0 * J * x - 2.0 * aT) / A;
        }
    }
    // Case 7: x = t1.
    void Case7(double x, double* t, double* dt) const
    {
        const double D = m_lim.dMax, J = m_lim.jMax, J2 = J * J;
        const double v0 = m_s.v, a0 = m_s.a, vT = m_e.v, aT = m_e.a;
        t[0] = x;
        t[1] = t[3] = t[4] = 0.0;
        t[2] = (D + a0) / J + x;
        t[5] = (2.0 * J2 * x * x + 2.0 * J * (v0 - vT + 2.0 * a0 * x) + a0 * a0 + aT * aT - 2.0 * D * D) /
               (2.0 * J * D);
        t[6] = (aT + D) / J;
        if (dt != nullptr) {
            ZeroRates(dt);
            dt[0] = dt[2] = 1.0;
            dt[5] = (2.0 * J * x + 2.0 * a0) / D;
        }
    }
    // Case 8: the three ramps' profile through the deceleration peak -x and the acceleration
    // peak y; the rates with y following x so that the target's velocity is reached
    // (y^2 - x^2 = K / 2).
    void Case8(double x, double y, double* t, double* dt) const
    {
        const double J = m_lim.jMax, a0 = m_s.a, aT = m_e.a;
        t[1] = t[3] = t[4] = t[5] = 0.0;
        t[0] = (y - a0) / J;
        t[2] = (y + x) / J;
        t[6] = (x + aT) / J;
        if (dt != nullptr) {
            ZeroRates(dt);
            dt[0] = x / y / J;
            dt[2] = (1.0 + x / y) / J;
            dt[6] = 1.0 / J;
        }
    }
    static void ZeroRates(double* dt)
    {
        for (int k = 0; k < kPhases; ++k)
            dt[k] = 0.0;
    }
    // The candidate just taken (m_exact), of case caseNo (3, 4, 7 or 8) at the root x of its
    // polynomial, that ends on the target within the tolerance only (not EndedOnTarget): a root
    // of the polynomial with its negligible coefficients cleared, or a double root perturbed by
    // rounding. Newton steps on its end position in x (case 8: its acceleration peak of y's sign
    // meeting the target's velocity, y^2 - x^2 = K / 2) replace it while a step ends closer to
    // the target than the plan it replaces, with a total no larger, and passes the case's tests
    // and Reaches. A step that would lengthen the plan is never taken: a root that ends short
    // within the tolerance stays.
    [[gnu::noinline]] void PolishTaken(int caseNo, double x, double y)
    {
        const double A = m_lim.aMax, D = m_lim.dMax, J = m_lim.jMax, f = kMcLimitFactor;
        const double v0 = m_s.v, a0 = m_s.a, vT = m_e.v, aT = m_e.a;
        const double K = a0 * a0 - aT * aT + 2.0 * J * (vT - v0);
        double t[kPhases], dt[kPhases], slope = 0.0, unused = 0.0;
        // The case's durations at z (into t) and their rates (dt).
        auto shape = [&](double z) {
            switch (caseNo) {
            case 3:
                Case3(z, t, dt);
                return true;
            case 4:
                Case4(z, t, dt);
                return true;
            case 7:
                Case7(z, t, dt);
                return true;
            default: {
                const double w2 = z * z + K / 2.0;
                if (!(w2 > 0.0))
                    return false;
                Case8(z, std::copysign(std::sqrt(w2), y), t, dt);
                return true;
            }
            }
        };
        // The case's own tests, as its candidates pass them.
        auto passes = [&] {
            switch (caseNo) {
            case 4:
                return (aT - J * t[6] >= -D * f || Wide(J * t[6] - aT, t)) && Feasible(t);
            case 7:
                return (a0 + J * t[0] < A * f || Wide(a0 + J * t[0], t)) && Feasible(t);
            case 8:
                return a0 + J * t[0] <= A * f && J * t[6] - aT <= D * f && Feasible(t);
            default:
                return Feasible(t);
            }
        };
        double miss = Miss(m_end);
        if (!shape(x))
            return;
        double gap = EndGap(t, dt, &slope, &unused);
        for (int i = 0; i < 4 && miss > 1e-3; ++i) {
            const double xn = x - gap / slope;
            if (!std::isfinite(xn) || !shape(xn))
                return;
            double sum = 0.0, next = 0.0, mn = 0.0;
            bool ok = true;
            for (int k = 0; k < kPhases; ++k) {
                ok = ok && t[k] >= -m_eps;
                sum += t[k];
            }
            if (!ok || !(sum <= m_best))
                return;
            const double gn = EndGap(t, dt, &next, &mn);
            if (!(mn < miss) || !passes() || !Reaches(t))
                return;
            Keep(t, sum);
            x = xn;
            gap = gn;
            slope = next;
            miss = mn;
        }
    }
    // The phases other than the cruise pass the duration test of Try, and with the cruise at
    // its least (-eps) their total may still beat the best so far and the cut: only then is the
    // cruise worth integrating (a candidate at or above the cut is of no use, as in Loses).
    bool OthersPass(const double* t) const
    {
        double sum = 0.0;
        for (int k = 0; k < kPhases; ++k) {
            if (k == 3)
                continue;
            if (t[k] < -m_eps)
                return false;
            sum += t[k];
        }
        return !Loses(sum - m_eps);
    }
    double Cruise(const double* t) const
    {
        const double J = m_lim.jMax;
        const double d123 = Distance(t, 0, 3, m_s.v, m_s.a, J);
        const double d567 = Distance(t, 4, 7, m_lim.vMax, 0.0, J);
        return (m_e.s - m_s.s - d123 - d567) / m_lim.vMax;
    }

    const McSva& m_s;
    const McSva& m_e;
    const McLimits& m_lim;
    McSegList* m_out;
    const double m_eps;
    const double m_tolS, m_tolV, m_tolA;
    double m_best;
    const bool m_bounded;
    const double m_cut;
    bool m_cutUndecided = false;
    // The direction of the move (0 when it has none) and the larger bound a peak may take where
    // the rule allows it (0: none beyond its direction's).
    const double m_dir;
    const double m_wide;
    McCase8Roots* const m_roots8;
    bool m_fallbackBounded = false;
    int m_winner = 0;
    // The candidate under test comes from a near root; the best one so far did; the number of
    // candidates taken.
    bool m_near = false;
    bool m_nearWon = false;
    int m_taken = 0;
    double m_exact[kPhases] = {};
    mutable McSva m_end{};
};

// Long on purpose: the solver's eight cases in their numbered order, with the best total so
// far shared between them as the bound that lets later cases skip their root search.
template <bool kWide>
double Cases<kWide>::Run(McCaseResult* detail)
{
    const double V = m_lim.vMax, A = m_lim.aMax, D = m_lim.dMax, J = m_lim.jMax;
    const double s0 = m_s.s, v0 = m_s.v, a0 = m_s.a;
    const double sT = m_e.s, vT = m_e.v, aT = m_e.a;
    const double J2 = J * J, J3 = J2 * J, J4 = J2 * J2;
    const double f = kMcLimitFactor;
    auto none = [] { return true; };
    double t[kPhases];
    double roots[kPolyRealRootsCap];

    // Case 1: reaches A, cruises at V, reaches -D.
    t[0] = (A - a0) / J;
    t[1] = (2.0 * J * (V - v0) + a0 * a0 - 2.0 * A * A) / (2.0 * J * A);
    t[2] = A / J;
    t[4] = D / J;
    t[5] = (2.0 * J * (V - vT) + aT * aT - 2.0 * D * D) / (2.0 * J * D);
    t[6] = (aT + D) / J;
    if (OthersPass(t)) {
        t[3] = Cruise(t);
        Try(1, t, none);
    }

    // Case 2: reaches A, cruises, deceleration peak q/2.
    const double q = SoftRoot(2.0 * aT * aT + 4.0 * J * (V - vT), A);
    if (q >= 0.0) {
        t[0] = (A - a0) / J;
        t[1] = (2.0 * J * (V - v0) + a0 * a0 - 2.0 * A * A) / (2.0 * J * A);
        t[2] = A / J;
        t[4] = q / (2.0 * J);
        t[5] = 0.0;
        t[6] = aT / J + q / (2.0 * J);
        if (OthersPass(t)) {
            t[3] = Cruise(t);
            Try(2, t, [&] { return aT - J * t[6] >= -D * f || Wide(J * t[6] - aT, t); });
        }
    }

    // Case 5: acceleration peak r/2, cruises, reaches -D.
    const double r = SoftRoot(2.0 * a0 * a0 + 4.0 * J * (V - v0), A);
    if (r >= 0.0) {
        t[0] = -a0 / J + r / (2.0 * J);
        t[1] = 0.0;
        t[2] = r / (2.0 * J);
        t[4] = D / J;
        t[5] = (2.0 * J * (V - vT) + aT * aT - 2.0 * D * D) / (2.0 * J * D);
        t[6] = (aT + D) / J;
        if (OthersPass(t)) {
            t[3] = Cruise(t);
            Try(5, t, [&] { return a0 + J * t[0] < A * f || Wide(a0 + J * t[0], t); });
        }
    }

    // Case 6: acceleration peak r/2, cruises, deceleration peak q/2.
    if (q >= 0.0 && r >= 0.0) {
        t[0] = -a0 / J + r / (2.0 * J);
        t[1] = 0.0;
        t[2] = r / (2.0 * J);
        t[4] = q / (2.0 * J);
        t[5] = 0.0;
        t[6] = aT / J + q / (2.0 * J);
        if (OthersPass(t)) {
            t[3] = Cruise(t);
            Try(6, t, [&] {
                return (a0 + J * t[0] < A * f || Wide(a0 + J * t[0], t)) &&
                       (aT - J * t[6] >= -D * f || Wide(J * t[6] - aT, t)) && Feasible(t);
            });
        }
    }

    // The cases whose free time is a polynomial root (3, 4, 7 and 8). The roots are first
    // those of the polynomials with their negligible coefficients cleared; when no
    // candidate of this orientation passes, those of the polynomials as given (a cleared
    // coefficient may move the root the case needs so far that its end misses the target).
    // The coefficients of each case's polynomial, computed once for both passes. Case 8, the
    // most frequent winner, comes first, so that the lower bounds of the others meet its total.
    int n = 0;
    // Near roots of case 8: where its polynomial comes close to zero without crossing it (a
    // tangency perturbed by rounding, or a profile that ends within the tolerance only), its
    // extreme may end within the tolerance where no root does. Each is tried after the roots
    // (with the velocity held, Reaches judges the position) and wins only where shorter.
    double near[kPolyNearRootsCap];
    int nn = 0;
    double c3[3], c4[5], c7[5], c8[5];
    bool have3 = false, have4 = false, have7 = false, have8 = false;
    // Whether clearing changed a coefficient of the case's polynomial: the pass as given
    // skips a case whose polynomial it leaves alone (its roots are the same).
    bool clr3 = true, clr4 = true, clr7 = true, clr8 = true;
    const double K = a0 * a0 - aT * aT + 2.0 * J * (vT - v0);
    const double M = a0 * a0 * a0 - aT * aT * aT - 3.0 * J * (a0 * v0 - aT * vT) + 3.0 * J2 * (s0 - sT);
    const double W = 2.0 * J * vT - aT * aT;
    const double L = K - 2.0 * W;
    auto rootCases = [&](bool asGiven) {
        // Case 8: no constant phase; x is the deceleration peak, y the acceleration peak.
        if (clr8) {
        if (!have8) {
            have8 = true;
            c8[4] = 36.0 * K;
            c8[3] = 48.0 * M;
            c8[2] = 18.0 * K * K;
            c8[1] = 48.0 * M * W;
            c8[0] = 8.0 * M * M - 9.0 * K * L * L;
        }
        const double* r8 = roots;
        const double* n8 = near;
        n = asGiven ? PolyRealRootsNear(4, c8, roots, -A, D, true, &clr8, near, &nn)
                    : Case8Roots(c8, -A, D, roots, &clr8, near, &nn, &r8, &n8);
        // A peak beyond the bound of its direction where the rule allows it; landing: the
        // profile must end on the target to within 1e-9.
        auto wide8 = [&](double x, double y, bool landing) {
            const bool beyond = y > A * f || x > D * f;
            if (beyond && !(y <= m_wide * f && x <= m_wide * f))
                return;
            Case8(x, y, t, nullptr);
            Try(8, t, [&] { return Feasible(t) && (!landing || Lands(t)) && (!beyond || KeepsRule(t)); });
        };
        auto try8 = [&](double x, double y) {
            if (y > A * f || x > D * f) {
                if (kWide && m_wide > 0.0)
                    wide8(x, y, false);
                return;
            }
            Case8(x, y, t, nullptr);
            const int taken = m_taken;
            Try(8, t, [&] { return Feasible(t); });
            if (m_taken != taken && !EndedOnTarget())
                PolishTaken(8, x, y);
        };
        for (int i = 0; i < n; ++i) {
            const double x = r8[i];
            if (x > D * f && !(kWide && m_wide > 0.0))
                continue;
            const double G = 6.0 * x * x - 3.0 * L;
            if (G == 0.0)
                continue;
            const double y = -(6.0 * x * x * x + 6.0 * W * x + 2.0 * M) / G;
            try8(x, y);
            // Where G nearly vanishes (two roots close together) that y carries the root's
            // rounding many times over and may miss the target (or reach it only within the
            // tolerance, longer than need be): the y of its sign that reaches
            // the target's velocity (y^2 - x^2 = K / 2) is tried as well, taken only where it
            // lands on the target (it must not win by the tolerance alone).
            const double y2 = x * x + K / 2.0;
            const double tol = 1e-9 * (std::fabs(y) + A);
            if (y2 >= 0.0 && std::fabs(y * y - y2) > tol * std::fabs(y)) {
                const double ys = std::copysign(std::sqrt(y2), y);
                if (std::fabs(ys - y) > tol)
                    wide8(x, ys, true);
            }
        }
        // Off a root the y above misses the target's velocity: a near root takes the one of
        // its sign that reaches it (the velocities of the three ramps sum to vT - v0 where
        // y^2 - x^2 = K / 2), and Reaches judges the distance.
        for (int i = 0; i < nn; ++i) {
            const double x = n8[i];
            const double G = 6.0 * x * x - 3.0 * L;
            const double y2 = x * x + K / 2.0;
            if (G == 0.0 || y2 < 0.0)
                continue;
            m_near = true;
            try8(x, std::copysign(std::sqrt(y2), -(6.0 * x * x * x + 6.0 * W * x + 2.0 * M) / G));
            m_near = false;
        }
        // Where the rule may allow a peak beyond the bound of its direction, the roots beyond
        // the interval above, searched apart so that those inside it stay as they were: a
        // deceleration peak beyond D, or an acceleration one beyond A (the profile's lowest
        // acceleration, -x, above A). Each needs the velocity to point away from the target
        // where it lies beyond the bound. Below -D the velocity falls: it must point away
        // where the last ramp (up to the target's acceleration) leaves -D, or at the target
        // when that lies below -D. Above A from the first ramp to the target (whose
        // acceleration is then beyond A) it rises: it must point away at the target.
        if (kWide && m_wide > 0.0 &&
            (m_wide > D ? (aT >= -D ? vT + (D * D - aT * aT) / (2.0 * J) : vT) * m_dir < 2.0 * m_tolV
                        : aT > A * kMcBelowFactor && vT * m_dir < 2.0 * m_tolV)) {
            bool cleared = clr8;
            n = m_wide > D ? PolyRealRoots(4, c8, roots, D, m_wide, asGiven, &cleared)
                           : PolyRealRoots(4, c8, roots, -m_wide, -A, asGiven, &cleared);
            for (int i = 0; i < n; ++i) {
                const double x = roots[i];
                const double G = 6.0 * x * x - 3.0 * L;
                if (G != 0.0)
                    try8(x, -(6.0 * x * x * x + 6.0 * W * x + 2.0 * M) / G);
            }
        }
        }

        // Case 3: reaches A and -D, no cruise; x = t6. Its hold t2 = (2 J D x + h0) / (2 J A),
        // the total (1 + D / A) x + its value at 0. The velocity where the acceleration passes
        // zero, vT + D x + (2 D^2 - aT^2) / (2 J), is at most V: x up to
        // (V - vT + (aT^2 - 2 D^2) / (2 J)) / D (with the tolerance of the velocity test, which
        // has the last word). A target accelerating at more than D sqrt(2) lies beyond
        // (V - vT) / D, which alone refused reachable targets.
        const double hi3 =
            std::fmax((V - vT) / D, (V * f - vT + (aT * aT - 2.0 * D * D) / (2.0 * J)) / D);
        const double h3 = 2.0 * J * (-v0 + vT) + a0 * a0 - aT * aT + 2.0 * (D * D - A * A);
        // Computed only where the case is solved at all (the pass over the polynomials as given
        // skips most cases), as for cases 4 and 7.
        const auto lo3 = [&] {
            return LeastHeld(0.0, 2.0 * J * D, h3, 2.0 * J * A, 0.0, 1.0 + D / A,
                             h3 / (2.0 * J * A) + (A - a0) / J + A / J + D / J + (aT + D) / J, 0.0, hi3);
        };
        if (clr3 && !Loses(lo3())) {
        if (!have3) {
            have3 = true;
            c3[2] = 12.0 * D * J2 * (A + D);
            c3[1] = 12.0 * J * (A + D) * (2.0 * J * vT + 2.0 * D * D + A * D - aT * aT);
            c3[0] = 12.0 * J2 * (2.0 * A * (s0 - sT) + vT * vT - v0 * v0) +
                   12.0 * J *
                       (A * A * (v0 + vT) + 2.0 * A * (aT * vT - a0 * v0) + 4.0 * A * D * vT + 2.0 * D * D * vT +
                        a0 * a0 * v0 - aT * aT * vT) +
                   8.0 * A * (a0 * a0 * a0 - aT * aT * aT) + 24.0 * A * D * (D * D - aT * aT) +
                   6.0 * A * A * (2.0 * D * D - a0 * a0 - aT * aT) + 12.0 * D * D * (D * D - aT * aT) +
                   3.0 * (aT * aT * aT * aT - a0 * a0 * a0 * a0);
        }
        n = PolyRealRoots(2, c3, roots, 0.0, hi3, asGiven, &clr3);
        for (int i = 0; i < n; ++i) {
            const double x = roots[i];
            Case3(x, t, nullptr);
            const int taken = m_taken;
            Try(3, t, [&] { return Feasible(t); });
            if (m_taken != taken && !EndedOnTarget())
                PolishTaken(3, x, 0.0);
        }
        }


        // Case 4: reaches A, no cruise, phase 3 runs on through zero to the deceleration peak;
        // x = t7. Its hold t2 = (2 J^2 x^2 - 4 J aT x + h0) / (2 J A), the total
        // (J / A) x^2 + (2 - 2 aT / A) x + its value at 0.
        const double hi4 = (D + aT) / J;
        const double h4 = 2.0 * J * (vT - v0) + a0 * a0 + aT * aT - 2.0 * A * A;
        const auto lo4 = [&] {
            return LeastHeld(2.0 * J2, -4.0 * J * aT, h4, 2.0 * J * A, J / A, 2.0 - 2.0 * aT / A,
                             h4 / (2.0 * J * A) + (A - a0) / J + A / J - aT / J, 0.0, hi4);
        };
        if (clr4 && !Loses(lo4())) {
        if (!have4) {
            have4 = true;
            c4[4] = 12.0 * J4;
            c4[3] = 24.0 * J3 * (A - 2.0 * aT);
            c4[2] = 12.0 * J2 * (2.0 * J * vT + A * A - 6.0 * A * aT + 5.0 * aT * aT);
            c4[1] = 24.0 * J * (A - aT) * (2.0 * J * vT - aT * (A - aT));
            c4[0] = 12.0 * J2 * (2.0 * A * (s0 - sT) + vT * vT - v0 * v0) +
                   12.0 * J *
                       (A * A * (v0 + vT) - 2.0 * A * (a0 * v0 + aT * vT) + a0 * a0 * v0 + aT * aT * vT) +
                   8.0 * A * (a0 * a0 * a0 - aT * aT * aT) + 6.0 * A * A * (aT * aT - a0 * a0) +
                   3.0 * (aT * aT * aT * aT - a0 * a0 * a0 * a0);
        }
        n = PolyRealRoots(4, c4, roots, 0.0, hi4, asGiven, &clr4);
        for (int i = 0; i < n; ++i) {
            const double x = roots[i];
            Case4(x, t, nullptr);
            const int taken = m_taken;
            Try(4, t, [&] { return (aT - J * t[6] >= -D * f || Wide(J * t[6] - aT, t)) && Feasible(t); });
            if (m_taken != taken && !EndedOnTarget())
                PolishTaken(4, x, 0.0);
        }
        }


        // Case 7: no hold at the acceleration peak, no cruise, phase 3 runs on down to -D;
        // x = t1. Its hold t6 = (2 J^2 x^2 + 4 J a0 x + h0) / (2 J D), the total
        // (J / D) x^2 + (2 + 2 a0 / D) x + its value at 0.
        const double hi7 = (A - a0) / J;
        const double h7 = 2.0 * J * (v0 - vT) + a0 * a0 + aT * aT - 2.0 * D * D;
        const auto lo7 = [&] {
            return LeastHeld(2.0 * J2, 4.0 * J * a0, h7, 2.0 * J * D, J / D, 2.0 + 2.0 * a0 / D,
                             h7 / (2.0 * J * D) + (D + a0) / J + (aT + D) / J, 0.0, hi7);
        };
        if (clr7 && !Loses(lo7())) {
        if (!have7) {
            have7 = true;
            c7[4] = 12.0 * J4;
            c7[3] = 24.0 * J3 * (D + 2.0 * a0);
            c7[2] = 12.0 * J2 * (2.0 * J * v0 + D * D + 6.0 * D * a0 + 5.0 * a0 * a0);
            c7[1] = 24.0 * J * (D + a0) * (2.0 * J * v0 + a0 * (D + a0));
            c7[0] = 12.0 * J2 * (2.0 * D * (s0 - sT) + v0 * v0 - vT * vT) +
                   12.0 * J *
                       (D * D * (v0 + vT) + 2.0 * D * (a0 * v0 + aT * vT) + a0 * a0 * v0 + aT * aT * vT) +
                   8.0 * D * (a0 * a0 * a0 - aT * aT * aT) + 6.0 * D * D * (a0 * a0 - aT * aT) +
                   3.0 * (a0 * a0 * a0 * a0 - aT * aT * aT * aT);
        }
        n = PolyRealRoots(4, c7, roots, 0.0, hi7, asGiven, &clr7);
        for (int i = 0; i < n; ++i) {
            const double x = roots[i];
            Case7(x, t, nullptr);
            const int taken = m_taken;
            Try(7, t, [&] { return (a0 + J * t[0] < A * f || Wide(a0 + J * t[0], t)) && Feasible(t); });
            if (m_taken != taken && !EndedOnTarget())
                PolishTaken(7, x, 0.0);
        }
        }
    };
    rootCases(false);
    if (m_cut < DBL_MAX && !(m_winner != 0 && m_best < m_cut)) {
        // Nothing below the cut among the roots of the cleared polynomials, where the cases the
        // cut left out hold none either. A run without the cut would look at the roots of the
        // polynomials as given only where it found no candidate (or one from a near root), which
        // depends on those cases: with none below the cut there either, every candidate lies at
        // or above it and the result is none; with one, only that run decides.
        if (m_best > m_cut)
            m_best = m_cut;
        const int taken = m_taken;
        rootCases(true);
        m_cutUndecided = m_taken != taken;
        m_winner = 0;
    } else if (m_winner == 0 || m_nearWon) {
        // A winner from a near root only ends within the tolerance: the roots of the polynomials
        // as given are looked for as without it.
        const int taken = m_taken;
        rootCases(true);
        m_fallbackBounded = m_bounded && m_taken != taken;
    }

    const bool found = m_winner != 0;
    if (detail != nullptr) {
        detail->total = found ? m_best : 0.0;
        detail->winner = m_winner;
        for (int k = 0; k < kPhases; ++k)
            detail->t[k] = found ? m_exact[k] : 0.0;
    }
    return found ? m_best : 0.0;
}

}  // namespace

bool mcPhasesFeasible(const double* t, const McSva* start, const McSva* target, const McLimits* lim)
{
    const double V = lim->vMax, A = lim->aMax, J = lim->jMax;
    const double v0 = start->v, a0 = start->a, vT = target->v, aT = target->a;
    const double vCap = V * kMcLimitFactor;
    const double a1 = a0 + J * t[0];
    const double a3 = a1 - J * t[2];
    const double v2 = v0 + a0 * (t[0] + t[1]) + J * t[0] * (t[0] / 2.0 + t[1]);
    double w = Sign(a0, A) != Sign(a1, A) ? v0 - a0 * a0 / (2.0 * J) : v0;
    if (std::fabs(w) > vCap)
        return false;
    w = Sign(a1, A) != Sign(a3, A) ? v2 + a1 * a1 / (2.0 * J) : v0;
    if (std::fabs(w) > vCap)
        return false;
    // The peak between phases 1 and 3 is the profile's own choice. Beyond V by more than rounding
    // (a bump in place of a short cruise, from a start at V) it is refused where both ends reach
    // V as the cruise cases take them (their peak acceleration r / 2 or q / 2 from SoftRoot, and
    // a first and last ramp no shorter than -eps): a cruise at V then covers the distance. The
    // tolerance stays for ends that pass V themselves.
    if (w > V * (1.0 + kPeakRound)) {
        const double eps = lim->sample / 100.0;
        const double r = SoftRoot(2.0 * a0 * a0 + 4.0 * J * (V - v0), A);
        const double q = SoftRoot(2.0 * aT * aT + 4.0 * J * (V - vT), A);
        const double ownS = v0 + (a0 > 0.0 ? a0 * a0 / (2.0 * J) : 0.0);
        const double ownE = vT + (aT < 0.0 ? aT * aT / (2.0 * J) : 0.0);
        if (r >= 0.0 && q >= 0.0 && r / 2.0 - a0 >= -J * eps && q / 2.0 + aT >= -J * eps &&
            w > std::fmax(V, std::fmax(ownS, ownE)) * (1.0 + kPeakRound))
            return false;
    }
    // Phase 7 (jerk +J) passes zero acceleration only on its way up to a positive aT; a
    // negative aT is reached without passing it there (the profile passed zero by the end of
    // phase 3, tested above), and the velocity its ramp to zero would reach lies after the target.
    w = Sign(aT, A) > 0 && Sign(a3, A) <= 0 ? vT - aT * aT / (2.0 * J) : vT;
    return !(std::fabs(w) > vCap);
}

namespace {

// One orientation: its cases bounded by bound (inclusive: a candidate at it is taken), and
// again unbounded where the bounded run took a candidate of the polynomials as given. With a
// cut, *undecided is set where only a solve without it decides (Cases::CutUndecided).
template <bool kWide>
[[gnu::always_inline]] inline double SolveCases(const McSva* s, const McSva* e, const McLimits* l, McSegList* o,
                                                McCaseResult* d, double bound, bool inclusive, double wide,
                                                double cut, bool* undecided, McCase8Roots* roots8)
{
    Cases<kWide> bounded(*s, *e, *l, o, bound, inclusive, wide, cut, roots8);
    const double t = bounded.Run(d);
    if (bounded.CutUndecided())
        *undecided = true;
    if (!bounded.FallbackWhileBounded())
        return t;
    Cases<kWide> full(*s, *e, *l, o, DBL_MAX, false, wide, DBL_MAX, roots8);
    return full.Run(d);
}

[[gnu::always_inline]] inline double SolveOrientation(const McSva* s, const McSva* e, const McLimits* l,
                                                      McSegList* o, McCaseResult* d, double bound, bool inclusive,
                                                      double wide, double cut, bool* undecided,
                                                      McCase8Roots* roots8)
{
    return wide > 0.0 ? SolveCases<true>(s, e, l, o, d, bound, inclusive, wide, cut, undecided, roots8)
                      : SolveCases<false>(s, e, l, o, d, bound, inclusive, 0.0, cut, undecided, roots8);
}

}  // namespace

double mcSolveStateToStateCases(const McSva* start, const McSva* target, const McLimits* lim,
                                McSegList* out, McCaseResult* detail)
{
    Cases<false> cases(*start, *target, *lim, out);
    return cases.Run(detail);
}

XRESULT mcSolveStateToStateDetail(const McSva* start, const McSva* target, const McLimits* lim,
                                  McSegList* out, McCaseResult* detail, bool* mirrored, bool byRegime, double cut,
                                  McCase8Roots* roots8)
{
    out->count = 0;
    if (!McFinite({start->s, start->v, start->a, target->s, target->v, target->a, lim->posRange, lim->vMax,
                   lim->aMax, lim->dMax, lim->jMax, lim->sample}))
        return XR_MC_INVALID_PARAM;
    const double V = lim->vMax, J = lim->jMax;
    const double vCap = V * kMcLimitFactor;
    const double bA = start->a * start->a / (2.0 * J);
    const double bT = target->a * target->a / (2.0 * J);
    // A state whose acceleration, brought to zero at full jerk, passes V cannot be reached.
    if ((start->a > 0.0 && start->v + bA > vCap) || (start->a < 0.0 && start->v - bA < -vCap) ||
        (target->a < 0.0 && target->v + bT > vCap) || (target->a > 0.0 && target->v - bT < -vCap))
        return XR_MC_OUT_OF_RANGE;

    const double eps = lim->sample / 100.0;
    const double wide = byRegime && lim->aMax != lim->dMax ? std::fmax(lim->aMax, lim->dMax) : 0.0;
    McCaseResult d1{}, d2{};
    const McSva ms{-start->s, -start->v, -start->a};
    const McSva mt{-target->s, -target->v, -target->a};
    McLimits ml = *lim;
    ml.aMax = lim->dMax;
    ml.dMax = lim->aMax;
    McSegList mirror{};
    // Both orientations as if solved apart: the mirror image wins when it is no longer. The
    // second one solved takes only candidates that would win against the first.
    const auto solve = SolveOrientation;
    double t1, t2;
    bool undecided = false;
    if (target->s >= start->s) {
        t1 = solve(start, target, lim, out, &d1, DBL_MAX, false, wide, cut, &undecided, roots8);
        t2 = solve(&ms, &mt, &ml, &mirror, &d2, t1 > eps ? t1 : DBL_MAX, true, wide, cut, &undecided, roots8);
    } else {
        t2 = solve(&ms, &mt, &ml, &mirror, &d2, DBL_MAX, false, wide, cut, &undecided, roots8);
        t1 = solve(start, target, lim, out, &d1, t2 > eps ? t2 : DBL_MAX, false, wide, cut, &undecided, roots8);
    }
    if (undecided)
        return mcSolveStateToStateDetail(start, target, lim, out, detail, mirrored, byRegime, DBL_MAX, roots8);

    const bool ok1 = t1 > eps, ok2 = t2 > eps;
    if (!ok1 && !ok2)
        return XR_MC_FAILURE;
    const bool useMirror = ok2 && (!ok1 || t2 <= t1);
    for (int k = 0; k < kPhases; ++k) {
        if (useMirror)
            out->seg[k].t = mirror.seg[k].t;
        out->seg[k].val = kJerk[k] == 0.0 ? 0.0 : (useMirror ? -kJerk[k] : kJerk[k]) * J;
    }
    out->count = kPhases;
    if (detail != nullptr)
        *detail = useMirror ? d2 : d1;
    if (mirrored != nullptr)
        *mirrored = useMirror;
    return XR_OK;
}

XRESULT mcSolveStateToState(const McSva* start, const McSva* target, const McLimits* lim, McSegList* out)
{
    return mcSolveStateToStateDetail(start, target, lim, out, nullptr, nullptr);
}
