// Path moves: a rational B-spline followed through a polynomial time law, with a braking
// law for a stop (see McGroupPlan.h).
#include <cmath>

#include "McGroupPlan.h"
#include "McPathProfile.h"
#include "platform/XPrint.h"

namespace {

// Evaluation range of u beyond [0, 1], its tolerance, and the step of the derivatives.
constexpr double kUMargin = 0.001;
constexpr double kUTol = 1e-6;
constexpr double kDiffStep = 0.001;
// Degree of the braking law, and the bound of the span search's iterations.
constexpr int kBrakeDegree = 5;
constexpr int kSpanSearchMax = 64;

// One time law: segments of degree + 1 coefficients over increasing breakpoints.
struct Law {
    const double* coef;
    const double* times;
    int nSeg;
    int degree;
};

Law LawOf(const McSplinePath& P, const double* state)
{
    if (state[MCS_PATH_LAW] != 0.0)
        return Law{state + MCS_PATH_BRAKE_COEF, state + MCS_PATH_BRAKE_TIMES, 1, kBrakeDegree};
    return Law{P.coef, P.times, P.nSeg, P.degree};
}

// u, du/dt and d2u/dt2 of the law at t (in the segment that holds t; before and after the
// law its first and last segment go on).
void LawAt(const Law& L, double t, double* u, double* du, double* ddu)
{
    int k = L.nSeg;
    for (int i = 1; i < L.nSeg; ++i)
        if (L.times[i] >= t) {
            k = i;
            break;
        }
    const double span = L.times[k] - L.times[k - 1];
    const double tau = (t - L.times[k - 1]) / span;
    const double* b = L.coef + (k - 1) * (L.degree + 1);
    double u0 = 0.0, u1 = 0.0, u2 = 0.0;
    for (int j = L.degree; j >= 0; --j) {
        u0 = b[j] + tau * u0;
        if (j > 0)
            u1 = j * b[j] + tau * u1;
        if (j > 1)
            u2 = j * (j - 1) * b[j] + tau * u2;
    }
    *u = u0;
    *du = u1 / span;
    *ddu = u2 / (span * span);
}

// u at the end of the law: the sum of the last segment's coefficients.
double LawEnd(const Law& L)
{
    const double* b = L.coef + (L.nSeg - 1) * (L.degree + 1);
    double s = 0.0;
    for (int j = 0; j <= L.degree; ++j)
        s += b[j];
    return s;
}

// The point of the spline at u into out[0 .. dim-1]; nothing written on failure.
XRESULT Point(double* out, const McSplinePath& P, double u)
{
    if (!(u <= (1.0 + kUMargin) + kUTol && u >= -kUMargin - kUTol))
        return XR_INVALID_PARAM;
    const int p = P.degree;
    const double* U = P.knots;
    int s;
    if (u >= 1.0) {
        s = P.nCtrl - 1;
    } else if (u <= 0.0) {
        s = p;
    } else {
        int low = p, high = P.nCtrl + 1, mid = (low + high) / 2, iter = 0;
        while (!(U[mid] <= u && u < U[mid + 1])) {
            if (++iter > kSpanSearchMax)
                return XR_INVALID_PARAM;
            if (u < U[mid])
                high = mid;
            else
                low = mid;
            mid = (low + high) / 2;
        }
        s = mid;
    }
    // Knots rewritten since the path was checked must not lead out of the arrays.
    if (s < p || s > P.nCtrl - 1)
        return XR_INVALID_PARAM;
    double N[kMcSplineMaxDegree + 1], left[kMcSplineMaxDegree + 1], right[kMcSplineMaxDegree + 1];
    N[0] = 1.0;
    for (int j = 1; j <= p; ++j) {
        left[j] = u - U[s + 1 - j];
        right[j] = U[s + j] - u;
        double saved = 0.0;
        for (int r = 0; r < j; ++r) {
            const double temp = N[r] / (right[r + 1] + left[j - r]);
            N[r] = saved + right[r + 1] * temp;
            saved = left[j - r] * temp;
        }
        N[j] = saved;
    }
    const int f = s - p;
    double den = 0.0;
    for (int k = 0; k <= p; ++k)
        den += N[k] * P.weights[f + k];
    double pt[kMcMaxAcs];
    for (int d = 0; d < P.dim; ++d) {
        double num = 0.0;
        for (int k = 0; k <= p; ++k)
            num += N[k] * P.ctrl[d * P.nCtrl + f + k] * P.weights[f + k];
        pt[d] = num / den;
        if (!std::isfinite(pt[d]))
            return XR_INVALID_PARAM;
    }
    for (int d = 0; d < P.dim; ++d)
        out[d] = pt[d];
    return XR_OK;
}

bool AllFinite(const double* x, int count)
{
    for (int i = 0; i < count; ++i)
        if (!std::isfinite(x[i]))
            return false;
    return true;
}

// The checks of a path before it is installed: its shape, positive weights, knots that
// cover [0, 1] without decreasing, a time law of increasing breakpoints, finite values.
bool PathValid(const McSplinePath& P, int n)
{
    const int p = P.degree;
    if (P.ctrl == nullptr || P.weights == nullptr || P.knots == nullptr || P.coef == nullptr ||
        P.times == nullptr || p < 1 || p > kMcSplineMaxDegree || P.dim != n || n > kMcMaxAcs ||
        P.nCtrl < p + 1 || P.nSeg < 1)
        return false;
    for (int i = 0; i < P.nCtrl; ++i)
        if (!(P.weights[i] > 0.0) || !std::isfinite(P.weights[i]))
            return false;
    const int nKnots = P.nCtrl + p + 1;
    if (!AllFinite(P.knots, nKnots) || !(P.knots[p] <= 0.0) || !(P.knots[P.nCtrl] >= 1.0))
        return false;
    for (int i = 1; i < nKnots; ++i)
        if (P.knots[i] < P.knots[i - 1])
            return false;
    if (!AllFinite(P.ctrl, P.nCtrl * P.dim) || !AllFinite(P.coef, P.nSeg * (p + 1)) ||
        !AllFinite(P.times, P.nSeg + 1))
        return false;
    for (int k = 1; k <= P.nSeg; ++k)
        if (!(P.times[k] > P.times[k - 1]))
            return false;
    return true;
}

// The installed path is the view's path, of the shape recorded when it was installed.
bool ShapeKept(const McSplinePath* P, const double* state, int n)
{
    return P != nullptr && P->dim == n && n >= 1 && n <= kMcMaxAcs &&
           state[MCS_PATH_SHAPE] == P->degree && state[MCS_PATH_SHAPE + 1] == P->dim &&
           state[MCS_PATH_SHAPE + 2] == P->nCtrl && state[MCS_PATH_SHAPE + 3] == P->nSeg;
}

double At3(const double* x, int n, int i) { return i < n ? x[i] : 0.0; }

}  // namespace

XRESULT mcSplineEval(double* out, const McSplinePath* path, double u, bool derivatives)
{
    const McSplinePath& P = *path;
    const XRESULT res = Point(out, P, u);
    if (res < 0 || !derivatives)
        return res;
    const int dim = P.dim;
    const bool ok = Point(out + dim, P, u + kDiffStep) == XR_OK && Point(out + 2 * dim, P, u - kDiffStep) == XR_OK;
    for (int d = 0; d < dim; ++d) {
        if (!ok) {
            out[dim + d] = 0.0;
            out[2 * dim + d] = 0.0;
            continue;
        }
        out[2 * dim + d] = (out[dim + d] + out[2 * dim + d] - 2.0 * out[d]) / (kDiffStep * kDiffStep);
        out[dim + d] = (out[dim + d] - out[d]) / kDiffStep;
    }
    return XR_OK;
}

XRESULT mcSampleSpline(const McGroupView* g, int n, double t, double* out, int32_t* status, double* state)
{
    const McSplinePath* P = g->path;
    if (!ShapeKept(P, state, n))
        return XR_INVALID_PARAM;
    const double tt = t + state[MCS_PATH_OFFSET];
    state[MCS_PATH_TIME] = tt;
    const Law L = LawOf(*P, state);
    double tc = tt;
    if (tc < L.times[0])
        tc = L.times[0];
    if (tc >= L.times[L.nSeg]) {
        *status = kMcStatusDone;
        tc = L.times[L.nSeg];
    }
    double u, du, ddu;
    LawAt(L, tc, &u, &du, &ddu);
    const XRESULT res = mcSplineEval(out, P, u, true);
    if (res < 0)
        return res;
    for (int i = 0; i < n; ++i) {
        out[2 * n + i] = out[2 * n + i] * du * du + out[n + i] * ddu;
        out[n + i] = out[n + i] * du;
    }
    return XR_OK;
}

// One pass through the command kind's numbered planning steps, kept in order so it can be checked step by step.
XRESULT mcComputeSpline(const McGroupView* g, int n, const double* start, uint32_t cmd, double* par, uint32_t cmd2,
                        const double* par2, int32_t* status, double* state)
{
    const McSplinePath* P = g->path;
    if (P == nullptr || P->dim != n || n < 1 || n > kMcMaxAcs)
        return XR_MC_INVALID_PARAM;
    const int32_t planned = McPlannedStatus(cmd);
    if (McIsStopRequest(cmd2) && par2 != nullptr) {
        if (McPlanTraceOn(*g))
            dPrint(0x8000, u"AG Compute SPLINE: stop\n");
        if (*status < 1)
            return XR_OK;
        if (!ShapeKept(P, state, n))
            return XR_MC_INVALID_PARAM;
        // Speed over the positions (and the first coordinate behind them); the orientations
        // count only when the positions rest.
        double vv = 0.0, av = 0.0;
        for (int i = 0; i < n; ++i) {
            vv += start[n + i] * start[n + i];
            av += start[2 * n + i] * start[n + i];
            if (i == g->posCount && std::sqrt(vv) > kMcTol * g->velocity)
                break;
        }
        const double vStart = std::sqrt(vv);
        const double aStart = vStart > 0.0 ? av / vStart : 0.0;
        McLimits lim{};
        lim.posRange = McPosRange(*g);
        lim.vMax = g->velocity;
        lim.aMax = lim.dMax = par2[MCP_ACCELERATION] * g->aMul;
        lim.jMax = par2[MCP_JERK] * g->jMul;
        lim.sample = g->sample;
        McSegList list{};
        const XRESULT res = McBrakeProfile(*g, lim, par2[MCP_ACCELERATION], par2[MCP_JERK], vStart, aStart, &list);
        if (res < -99)
            return res;
        const double T = res == XR_OK ? list.seg[list.count - 1].t : 0.0;
        double u0, du0, ddu0;
        LawAt(LawOf(*P, state), state[MCS_PATH_TIME], &u0, &du0, &ddu0);
        double* c = state + MCS_PATH_BRAKE_COEF;
        if (T > 0.0) {
            // In tau = t / T: starts with the current u, u' and u'', ends with u' = u'' = 0.
            c[0] = u0;
            c[1] = du0 * T;
            c[2] = ddu0 * T * T / 2.0;
            c[3] = -(3.0 * c[1] + 4.0 * c[2]) / 3.0;
            c[4] = (c[1] + c[2]) / 2.0;
            c[5] = 0.0;
        } else {
            // Nothing to brake: the path stops at its current point.
            c[0] = u0;
            for (int j = 1; j <= kBrakeDegree; ++j)
                c[j] = 0.0;
        }
        state[MCS_PATH_BRAKE_TIMES] = 0.0;
        state[MCS_PATH_BRAKE_TIMES + 1] = T > 0.0 ? T : g->sample;
        state[MCS_PATH_OFFSET] = 0.0;
        state[MCS_PATH_TIME] = 0.0;
        state[MCS_PATH_LAW] = 1.0;
    } else if ((static_cast<uint32_t>(*status) & 0x7FFFF000u) == static_cast<uint32_t>(planned) &&
               ShapeKept(P, state, n)) {
        // The running path planned again: its time goes on where it was.
        state[MCS_PATH_OFFSET] = state[MCS_PATH_TIME];
        state[MCS_PATH_TIME] = 0.0;
    } else {
        if (!PathValid(*P, n))
            return XR_MC_INVALID_PARAM;
        state[MCS_PATH_OFFSET] = 0.0;
        state[MCS_PATH_TIME] = 0.0;
        state[MCS_PATH_LAW] = 0.0;
        state[MCS_PATH_SHAPE] = P->degree;
        state[MCS_PATH_SHAPE + 1] = P->dim;
        state[MCS_PATH_SHAPE + 2] = P->nCtrl;
        state[MCS_PATH_SHAPE + 3] = P->nSeg;
        double s[3 * kMcMaxAcs];
        int32_t st = planned;
        if (mcSampleSpline(g, n, 0.0, s, &st, state) < -99)
            return XR_MC_FAILURE;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(s[i] - start[i]) > g->sample * g->velocity) {
                XDPRINT(0x1000, u"mcComputeSpline step position sva=[%lf %lf %lf] start=[%lf %lf %lf]\n", At3(s, n, 0),
                        At3(s, n, 1), At3(s, n, 2), At3(start, n, 0), At3(start, n, 1), At3(start, n, 2));
                return XR_MC_STEP_CHANGE;
            }
            if (std::fabs(s[n + i] - start[n + i]) > g->sample * g->acceleration) {
                XDPRINT(0x1000, u"mcComputeSpline step velocity sva=[%lf %lf %lf] start=[%lf %lf %lf]\n",
                        At3(s + n, n, 0), At3(s + n, n, 1), At3(s + n, n, 2), At3(start + n, n, 0),
                        At3(start + n, n, 1), At3(start + n, n, 2));
                return XR_MC_STEP_CHANGE;
            }
        }
        *status = planned;
    }
    // The point at the end of the law in use is the command's end point.
    mcSplineEval(par + MCP_TARGET, P, LawEnd(LawOf(*P, state)), false);
    return XR_OK;
}
