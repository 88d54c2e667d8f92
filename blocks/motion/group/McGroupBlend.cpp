// Abort and blend of an axes group by superposition: the new active command is planned from
// rest at a fixed origin, and what the old motion still has to do relative to that origin
// runs on in the superimposed slot until it has died out. The sum of both continues the
// group's position and velocity at the switch.
#include <cmath>
#include <cstring>

#include "McAxesGroup.h"
#include "geometry/McGroupPlan.h"
#include "geometry/McPathProfile.h"
#include "geometry/McTransform.h"
#include "planner/McPlanner.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

namespace {

using Ax = OM_Axis;
using G = OM_AxesGroup;

constexpr uint32_t kMcTmSuperposition = 0x100;

// The group's commanded state now (4n values, rows of n) in the coordinate system of the
// active command; with next (optional) the speed one tick ahead. 0 when the coordinate
// system has no meaning (-700).
XSHORT CurrentState(const G* g, int n, double* state, double* speedNext)
{
    const int M = g->Mcs();
    const double* sva = g->Arr(G::ARR_SVA);
    double next[kMcScratch] = {};
    switch (g->StW(G::ST_CMD_ACT) & MCC_COORD) {
    case MCC_ACS:
        for (int i = 0; i < n; ++i) {
            const OM_Axis* ax = g->Axis(i);
            const bool bOwn = ax != nullptr && ax->StRef(Ax::ST_ACT_MOVE) == g;
            for (int r = 0; r < 4; ++r)
                state[r * n + i] = bOwn ? ax->St(static_cast<XSHORT>(Ax::ST_S + r)) : 0.0;
            next[McSampleAt(n, 0, MCR_V) + i] = bOwn ? ax->St(Ax::ST_V_T1) : 0.0;
        }
        break;
    case MCC_MCS:
        std::memcpy(state, sva, sizeof(double) * static_cast<size_t>(4 * n));
        std::memcpy(next, sva + McSampleAt(M, 1), sizeof(double) * static_cast<size_t>(4 * n));
        break;
    case MCC_PCS: {
        const int P = static_cast<int>(XInLong(g, G::IN_POS));
        if (speedNext != nullptr)
            mcMcsToPcs(M, P, g->St(G::ST_SAMPLE), g->Arr(G::ARR_FRAME), next, sva + McSampleAt(M, 1));
        mcMcsToPcs(M, P, 0.0, g->Arr(G::ARR_FRAME), state, sva);
        break;
    }
    default: return XR_MC_INVALID_PARAM;
    }
    if (speedNext != nullptr) {
        double vv = 0.0;
        for (int i = 0; i < n; ++i)
            vv += next[n + i] * next[n + i];
        *speedNext = std::sqrt(vv);
    }
    return XR_OK;
}

double Speed(const double* state, int n)
{
    double vv = 0.0;
    for (int i = 0; i < n; ++i)
        vv += state[n + i] * state[n + i];
    return std::sqrt(vv);
}

// Where a breakpoint profile starting at speed v0 ends: position and velocity.
McSva ProfileEnd(const McSegList& list, double v0)
{
    McSva e{0.0, v0, 0.0};
    for (int k = 0; k + 1 < list.count; ++k) {
        const double dt = list.seg[k + 1].t - list.seg[k].t, a0 = list.seg[k].val;
        const double da = list.seg[k + 1].val - a0;
        e.s += dt * (e.v + dt * (a0 / 2.0 + da / 6.0));
        e.v += dt * (a0 + da / 2.0);
    }
    return e;
}

// The remainder must end at rest on offset 0. Where the planned profile misses that by more
// than the offset tolerance (the planner meets a position only within its own tolerance,
// and a start acceleration beyond the limits can leave it further off), a second profile from
// where the first ends back to rest at 0 is appended, as long as the list has room.
void CloseProfile(McSegList& list, double v0, McLimits lim, double tol)
{
    if (list.count < 1)
        return;
    const McSva end = ProfileEnd(list, v0);
    if (std::fabs(end.s) <= tol && end.v == 0.0)
        return;
    const McSva from{end.s, end.v, 0.0}, to{0.0, 0.0, 0.0};
    // The way back meets 0 within tol: with the planner's own tolerance (of the group's range)
    // a remainder shorter than that was taken as ended where it stopped, and its last sample
    // stepped back onto the origin.
    lim.posRange = std::fmin(lim.posRange, tol / kMcTol);
    McSegList more{};
    if (XIsError(mcPlanJerkLimited(&from, &to, &lim, &more)) || more.count < 1 ||
        list.count + more.count > kMcSegCap)
        return;
    const double t0 = list.seg[list.count - 1].t;
    for (int k = 0; k < more.count; ++k)
        list.seg[list.count + k] = McSeg{t0 + more.seg[k].t, more.seg[k].val};
    list.count += more.count;
}

// The limits of the remainder of an aborted command: the dynamics (dyn: velocity,
// acceleration, jerk) of the aborting command, or, for a command whose record carries none
// (a direct move), the group's own, scaled by the override factors. Without a jerk limit the
// remainder brings its start acceleration a down within half a tick, also where the motion
// accelerates beyond the aborting command's acceleration (a remainder and a command added):
// ramped at the one the command's acceleration gives, it took longer and the velocity ran on,
// beyond an axis's limit where the motion was close to it.
McLimits RemainderLimits(const G* g, double a, double* dyn)
{
    const double V = XInDouble(g, G::IN_VEL), Acc = XInDouble(g, G::IN_ACC), T = g->St(G::ST_SAMPLE);
    const double* par = g->Arr(G::ARR_PAR_ACT);
    const bool bOwn = par[MCP_ACCELERATION] > 0.0;
    dyn[0] = bOwn ? par[MCP_VELOCITY] : V;
    dyn[1] = bOwn ? par[MCP_ACCELERATION] : Acc;
    dyn[2] = bOwn ? par[MCP_JERK] : XInDouble(g, G::IN_JERK);
    McLimits lim{};
    lim.posRange = 1000.0 * T * V;
    lim.vMax = dyn[0] * g->St(G::ST_VMUL);
    lim.aMax = dyn[1] * g->St(G::ST_AMUL);
    lim.dMax = lim.aMax;
    lim.jMax = dyn[2] * g->St(G::ST_JMUL);
    lim.sample = T;
    if (std::fabs(lim.jMax) < kMcEps * Acc / T)
        lim.jMax = 2.0 * std::fmax(lim.aMax, std::fabs(a)) / T;
    return lim;
}

// The remainder in the superimposed slot: a line along the direction of motion (the state
// now at speed v) from offset 0 back to offset 0 on the breakpoint profile list, its origin
// at the abort point.
void InstallRemainder(G* g, uint32_t cmd, int n, const double* state, const double* dyn, const McSegList& list,
                      double v)
{
    const uint32_t cmdSi = (cmd & MCC_COORD) | MCK_LINEAR;
    g->SetStW(G::ST_CMD_ACT_SI, cmdSi);
    double* parSi = g->Arr(G::ARR_PAR_ACT_SI);
    std::memset(parSi, 0, sizeof(double) * kMcRecSize);
    for (int i = 0; i < 3; ++i)
        parSi[MCP_VELOCITY + i] = dyn[i];
    double* si = g->Arr(G::ARR_SVA_SI);
    std::memcpy(si, state, sizeof(double) * static_cast<size_t>(4 * n));
    std::memcpy(si + McSampleOriginAt(n), state, sizeof(double) * static_cast<size_t>(n));
    for (int i = 0; i < n; ++i)
        si[i] = 0.0;
    g->SetStL(G::ST_TSI, 0);
    g->SetStRef(G::ST_MOVE_ACT_SI, g);
    // A remainder that had ended and was being finished is replaced: its finishing would free
    // the slot and drop this one's motion.
    g->ClearFlags(MCF_FINISHING_SI);
    double* plan = g->Arr(G::ARR_STATE_SI);
    int32_t status = 0;
    McStoreProfile(list, v, McPlannedStatus(cmdSi), &status, plan, McLinBpAt(n));
    for (int i = 0; i < n; ++i) {
        plan[MCS_P0 + i] = state[i];
        plan[McLinDirAt(n) + i] = state[n + i] / v;
    }
    g->SetStL(G::ST_CMD_STATE_SI, status);
    mcGroupSampleSi(g, 1);
}

// What a start check holds the sum of the main plan and the remainder to: every limit of the
// member axes (a blend, a command that starts behind a remainder), or their velocity alone (an
// aborting command, whose acceleration adds to the remainder's braking by design).
enum class SumCheck { ALL, VELOCITY };

bool StartKeepsLimits(const G* g, SumCheck what, int lag);

// bHold: the command behind a hold takes the hold's motion over, whatever its TransitionMode.
XSHORT Abort(G* g, bool bHold)
{
    g->ClearFlags(MCF_ABORT_HELD);
    const uint32_t cmd = g->StW(G::ST_CMD_ACT);
    const int n = g->CoordCount(cmd);
    double state[kMcScratch] = {};
    if (n > 0)
        CurrentState(g, n, state, nullptr);
    const double V = XInDouble(g, G::IN_VEL), T = g->St(G::ST_SAMPLE);
    const double v = Speed(state, n);
    const McAbortStart start = mcAbortStart(g, bHold ? cmd & ~MCC_TRANSITION : cmd, v);
    // A stop or hold replacing the motion: planned on from the braking state (a refusal puts
    // the group into ErrorStop).
    if (start == McAbortStart::BRAKING)
        return mcGroupCompute(g, kMcSlotActive);
    if (n == 0)
        return XR_MC_INVALID_PARAM;
    // At rest: the aborting command is planned from where the group stands.
    if (start == McAbortStart::AT_REST) {
        if (const XSHORT r = mcGroupCompute(g, kMcSlotActive); XIsError(r)) {
            g->SetStL(G::ST_ERR, r);
            g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
        }
        return XR_OK;
    }
    double va = 0.0;
    for (int i = 0; i < n; ++i)
        va += state[n + i] * state[2 * n + i];
    const double a = va / v;
    if (XPrintEnabled(kMcTracePlan))
        dPrint(kMcTracePlan, u"AG Compute Abort: v=%lf, a=%lf\n", v, a);

    double dyn[3];
    McLimits lim = RemainderLimits(g, a, dyn);
    const McSva from{0.0, v, a}, to{0.0, 0.0, 0.0};
    McSegList list{};
    XSHORT r = mcPlanJerkLimited(&from, &to, &lim, &list);
    if (XIsError(r))
        r = McBrakeAndReturn(v, lim, list);
    if (XIsError(r)) {
        g->SetStL(G::ST_CMD_STATE_SI, MCG_IDLE);
        g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
        g->SetStL(G::ST_ERR, r);
        return r;
    }
    CloseProfile(list, v, lim, kMcEps * V * T);

    InstallRemainder(g, cmd, n, state, dyn, list, v);

    // The aborting command from rest at the abort point. Refused, it leaves the motion there
    // is to the group's own stop, which brakes it from the state now (the caller puts the
    // group into ErrorStop): without a plan the members held their positions at speed.
    if (const XSHORT r = mcGroupCompute(g, kMcSlotAtOrigin); XIsError(r)) {
        g->StopNow(cmd & MCC_COORD);
        if (XIsError(mcGroupCompute(g, kMcSlotActive)))
            g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
        g->SetStL(G::ST_ERR, r);
        return r;
    }
    // The remainder comes back to the abort point at up to the aborting command's velocity: where
    // that way back runs along the new command, both velocities add on the axes. The new command
    // then waits at its start until the sum keeps the member axes' velocity limits (the caller
    // holds its count; its time 0 is this tick's, the remainder's too).
    if (!StartKeepsLimits(g, SumCheck::VELOCITY, 0))
        g->SetFlags(MCF_ABORT_HELD);
    return XR_OK;
}

// Ticks a start check looks ahead at most; a remainder that runs longer holds the next
// command until it has come that close to its end.
constexpr int kMcLookAhead = 500;

// The member axes' limits (velocity, acceleration, jerk) on the coordinates of a plan: per
// coordinate (n of them, each an axis, or a Cartesian product coordinate turned into the axes
// by a frame at rest), or, with one row (bNorm), the smallest of all for the length of the
// vector (a kinematics or a moving frame in between). 0: not bounded.
struct AxisBounds {
    int n = 0;
    bool bNorm = false;
    bool bFrame = false;
    double v[kMcMaxAcs] = {};
    double a[kMcMaxAcs] = {};
    double j[kMcMaxAcs] = {};
};

AxisBounds BoundsOf(const G* g, const McGroupView& view, uint32_t coord, int n)
{
    AxisBounds b;
    b.n = n;
    const bool bIdentity = g->Kinematics()->identity && g->Mcs() == g->Acs();
    bool bStatic = true;
    const double* frame = g->Arr(G::ARR_FRAME);
    for (int i = 6; i < kMcFrameSize; ++i)
        bStatic = bStatic && frame[i] == 0.0;
    b.bFrame = coord == MCC_PCS;
    b.bNorm = coord != MCC_ACS && (!bIdentity || (b.bFrame && (!bStatic || XInLong(g, G::IN_POS) != n)));
    if (b.bNorm) {
        const McCurveLimits c = McCurveLimitsOf(view, n, false);
        b.a[0] = c.aMax;
        b.j[0] = c.jMax;
        for (int i = 0; i < view.acsCount && i < kMcMaxAcs; ++i)
            if (const double v = view.axes[i].vMax;
                view.axes[i].present && v > 0.0 && std::isfinite(v) && (b.v[0] == 0.0 || v < b.v[0]))
                b.v[0] = v;
        return b;
    }
    for (int i = 0; i < n && i < kMcMaxAcs; ++i) {
        const McAxisLimits& ax = view.axes[i];
        if (!ax.present)
            continue;
        for (double a : {ax.aMax, ax.dMax})
            if (a > 0.0 && std::isfinite(a) && (b.a[i] == 0.0 || a < b.a[i]))
                b.a[i] = a;
        b.j[i] = ax.jMax > 0.0 && std::isfinite(ax.jMax) ? ax.jMax : 0.0;
        b.v[i] = ax.vMax > 0.0 && std::isfinite(ax.vMax) ? ax.vMax : 0.0;
    }
    return b;
}

// A row of a sample (4n values; MCR_V or MCR_A) as the bounds see it: the axes' velocities or
// accelerations (through the frame at rest: the product coordinates turned into the machine's).
void RowOf(const G* g, const AxisBounds& b, const double* sample, int row, double* x)
{
    const int n = b.n;
    if (!b.bFrame || b.bNorm) {
        std::memcpy(x, sample + row * n, sizeof(double) * static_cast<size_t>(n));
        return;
    }
    double in[kMcScratch] = {}, out[kMcScratch] = {};
    std::memcpy(in + row * n, sample + row * n, sizeof(double) * static_cast<size_t>(n));
    mcPcsToMcs(g->Mcs(), static_cast<int>(XInLong(g, G::IN_POS)), 0.0, g->Arr(G::ARR_FRAME), in, out);
    std::memcpy(x, out + row * n, sizeof(double) * static_cast<size_t>(n));
}

// Whether x (the sum) stays within the bound or within what either part (p, q) commands alone:
// the superposition adds nothing beyond the limit, nor beyond its parts.
bool Within(const AxisBounds& b, const double* lim, const double* x, const double* p, const double* q)
{
    constexpr double kSlack = 1.0 + 1e-9;
    if (b.bNorm) {
        if (!(lim[0] > 0.0))
            return true;
        double xx = 0.0, pp = 0.0, qq = 0.0;
        for (int i = 0; i < b.n; ++i)
            xx += x[i] * x[i], pp += p[i] * p[i], qq += q[i] * q[i];
        return std::sqrt(xx) <= std::fmax(lim[0], std::sqrt(std::fmax(pp, qq))) * kSlack;
    }
    for (int i = 0; i < b.n; ++i)
        if (lim[i] > 0.0 && std::fabs(x[i]) > std::fmax(lim[i], std::fmax(std::fabs(p[i]), std::fabs(q[i]))) * kSlack)
            return false;
    return true;
}

// The largest path speed of a breakpoint profile stored in plan (breakpoints from plan[bp]) from
// the breakpoint its status word has reached on (the speed there in plan[MCS_VEL]) to its end.
double PeakSpeedOnward(const double* plan, int32_t status, int bp)
{
    const int K = static_cast<int>(plan[MCS_COUNT]);
    int k = status > 0 ? static_cast<int>(static_cast<uint32_t>(status) & kMcStatusIndex) : K - 1;
    if (K < 1 || K > kMcSegCap || k >= K || bp + 2 * K > kMcRecSize)
        return kMcNever;
    const double* T = plan + bp;
    double v = plan[MCS_VEL], peak = std::fabs(v);
    for (; k + 1 < K; ++k) {
        const double dt = T[2 * k + 2] - T[2 * k], a0 = T[2 * k + 1], a1 = T[2 * k + 3];
        // Within the segment the speed peaks where the acceleration passes zero.
        if (dt > 0.0 && a0 * a1 < 0.0) {
            const double tau = dt * a0 / (a0 - a1);
            peak = std::fmax(peak, std::fabs(v + tau * (a0 + (a1 - a0) * tau / (2.0 * dt))));
        }
        v += dt * (a0 + a1) / 2.0;
        peak = std::fmax(peak, std::fabs(v));
    }
    return std::isfinite(peak) ? peak : kMcNever;
}

// Whether the remainder of an abort (a line along its direction, stateSi and planSi from the
// breakpoint they have reached) and the main plan (stMain, planMain likewise) keep the velocity
// bounds, each at its largest from there on: the remainder's peak speed onward along its
// direction, the main plan at the command's velocity along its own direction (a line) or along
// any (an arc, a path). False for a main plan of another kind.
bool FarVelocityKeeps(const G* g, const AxisBounds& b, int32_t stSi, const double* planSi, int32_t stMain,
                      const double* planMain)
{
    const int n = b.n;
    if (PlanKind(stSi) != MCK_LINEAR)
        return false;
    const double rPeak = PeakSpeedOnward(planSi, stSi, McLinBpAt(n));
    if (rPeak >= kMcNever)
        return false;
    double dir[kMcScratch] = {}, d[kMcMaxAcs] = {}, c[kMcMaxAcs] = {};
    std::memcpy(dir + n, planSi + McLinDirAt(n), sizeof(double) * static_cast<size_t>(n));
    RowOf(g, b, dir, MCR_V, d);
    double vMain = 0.0;
    if (stMain > 0) {
        // Only the kinds that keep the command's velocity along their path are bounded by it (a
        // direct move runs each axis within its own limits).
        const uint32_t kind = PlanKind(stMain);
        const double vCmd = g->Arr(G::ARR_PAR_ACT)[MCP_VELOCITY];
        if (!(vCmd > 0.0) || !(kind == MCK_LINEAR || kind == MCK_CIRCLE || kind == MCK_CIRCLE_2 || kind == MCK_PATH))
            return false;
        vMain = vCmd * g->St(G::ST_VMUL) * kMcLimitFactor;
        if (kind == MCK_LINEAR) {
            double e[kMcScratch] = {};
            std::memcpy(e + n, planMain + McLinDirAt(n), sizeof(double) * static_cast<size_t>(n));
            RowOf(g, b, e, MCR_V, c);
            for (int i = 0; i < n; ++i)
                c[i] = std::fabs(c[i]);
        } else {
            for (int i = 0; i < n; ++i)
                c[i] = 1.0;
        }
    }
    double x[kMcMaxAcs], p[kMcMaxAcs], q[kMcMaxAcs];
    for (int i = 0; i < n; ++i) {
        p[i] = rPeak * std::fabs(d[i]);
        q[i] = vMain * c[i];
        x[i] = p[i] + q[i];
    }
    if (b.bNorm) {
        // One bound on the length: the speeds add at most.
        x[0] = rPeak + vMain, p[0] = rPeak, q[0] = vMain;
        AxisBounds one = b;
        one.n = 1;
        return Within(one, b.v, x, p, q);
    }
    return Within(b, b.v, x, p, q);
}

// Whether the main plan may start now while the superimposed remainder of a blend or an abort
// runs on: over every tick until the remainder has ended, the sum of both keeps each member
// axis's velocity, and (what: ALL) its acceleration (at the ticks and as the mean over each
// tick) and its change over a tick within the axis's jerk limit times the tick. The main plan's
// time 0 stands lag ticks ahead (1: a start decided now, the plan's count -1; 0: the count 0 of
// an abort). True as well where nothing runs in the superimposed slot, or a plan cannot be
// evaluated. Where the remainder runs longer than the look-ahead, ALL answers false and VELOCITY
// bounds the rest by the largest speeds of both.
bool StartKeepsLimits(const G* g, SumCheck what, int lag)
{
    const int32_t cs = g->StL(G::ST_CMD_STATE), csi = g->StL(G::ST_CMD_STATE_SI);
    const uint32_t phase = static_cast<uint32_t>(csi) & kMcStatusIndex;
    if (cs <= 0 || csi <= 0 || phase == kMcSiEnded || phase == kMcSiFailed || phase == kMcSiRestart ||
        PlanCoord(cs) != PlanCoord(csi))
        return true;
    const uint32_t coord = PlanCoord(cs);
    const int n = coord == MCC_ACS ? g->Acs() : g->Mcs();
    if (n <= 0 || n > kMcMaxAcs)
        return true;
    McGroupView view;
    g->FillView(view);
    const AxisBounds b = BoundsOf(g, view, coord, n);
    const bool bAll = what == SumCheck::ALL;
    bool bAny = false;
    for (int i = 0; i < n; ++i)
        bAny = bAny || b.v[i] > 0.0 || (bAll && (b.a[i] > 0.0 || b.j[i] > 0.0));
    if (!bAny)
        return true;
    const double T = g->St(G::ST_SAMPLE);
    double planSi[kMcRecSize], planMain[kMcRecSize];
    std::memcpy(planSi, g->Arr(G::ARR_STATE_SI), sizeof planSi);
    std::memcpy(planMain, g->Arr(G::ARR_STATE), sizeof planMain);
    int32_t stSi = csi, stMain = cs;
    // Where even the largest speeds of both add within the bounds (an abort across the old
    // direction, a slow new command), the ticks need no look.
    if (!bAll && FarVelocityKeeps(g, b, stSi, planSi, stMain, planMain))
        return true;
    const XLONG tSi = g->StL(G::ST_TSI);
    double si[kMcMaxAcs] = {}, main[kMcMaxAcs] = {}, sum[kMcMaxAcs] = {};
    double siPrev[kMcMaxAcs] = {}, mainPrev[kMcMaxAcs] = {}, sumPrev[kMcMaxAcs] = {};
    double vSi[kMcMaxAcs] = {}, vMain[kMcMaxAcs] = {}, vSiPrev[kMcMaxAcs] = {}, vMainPrev[kMcMaxAcs] = {};
    double jLim[kMcMaxAcs];
    for (int i = 0; i < n; ++i)
        jLim[i] = b.j[i] * T;
    for (int k = 0; k <= kMcLookAhead; ++k) {
        double buf[kMcScratch];
        if (XIsError(mcGroupPeek(g, view, (tSi + k) * T, buf, &stSi, planSi)))
            return true;
        RowOf(g, b, buf, MCR_A, si);
        RowOf(g, b, buf, MCR_V, vSi);
        // A main plan that ends first keeps its last acceleration (it ends at rest).
        if (stMain > 0) {
            if (XIsError(mcGroupPeek(g, view, std::max(k - lag, 0) * T, buf, &stMain, planMain)))
                return true;
            RowOf(g, b, buf, MCR_A, main);
            RowOf(g, b, buf, MCR_V, vMain);
        }
        double dSi[kMcMaxAcs], dMain[kMcMaxAcs], dSum[kMcMaxAcs];
        double mSi[kMcMaxAcs], mMain[kMcMaxAcs], mSum[kMcMaxAcs], vSum[kMcMaxAcs];
        for (int i = 0; i < n; ++i) {
            vSum[i] = vSi[i] + vMain[i];
            sum[i] = si[i] + main[i];
            dSi[i] = si[i] - siPrev[i], dMain[i] = main[i] - mainPrev[i], dSum[i] = sum[i] - sumPrev[i];
            // The mean acceleration over the tick: a remainder that ends within the tick
            // brakes at its full deceleration for part of it, which neither sample shows.
            mSi[i] = (vSi[i] - vSiPrev[i]) / T, mMain[i] = (vMain[i] - vMainPrev[i]) / T;
            mSum[i] = mSi[i] + mMain[i];
        }
        if (!Within(b, b.v, vSum, vSi, vMain))
            return false;
        if (bAll && (!Within(b, b.a, sum, si, main) ||
                     (k > 0 && (!Within(b, jLim, dSum, dSi, dMain) || !Within(b, b.a, mSum, mSi, mMain)))))
            return false;
        if (stSi == kMcStatusDone)
            return true;
        std::memcpy(siPrev, si, sizeof si);
        std::memcpy(mainPrev, main, sizeof main);
        std::memcpy(sumPrev, sum, sizeof sum);
        std::memcpy(vSiPrev, vSi, sizeof vSi);
        std::memcpy(vMainPrev, vMain, sizeof vMain);
    }
    return !bAll && FarVelocityKeeps(g, b, stSi, planSi, stMain, planMain);
}

// A main plan that a blend or an abort holds at its start goes as soon as its sum with the
// remainder keeps the limits (or the remainder has ended); until then it stays held. The hold
// of an aborting command looks at the velocity alone, as its start did.
void StartHeld(G* g)
{
    const XLONG t1 = g->StL(G::ST_T1);
    if (t1 != kMcT1Held + 1 || g->StL(G::ST_CMD_STATE) <= 0) {
        // (The abort that holds its command sets the count to kMcT1Held in this very tick.)
        if (t1 != kMcT1Held)
            g->ClearFlags(MCF_ABORT_HELD);
        return;
    }
    const bool bAbort = g->Flag(MCF_ABORT_HELD);
    const bool bGo = StartKeepsLimits(g, bAbort ? SumCheck::VELOCITY : SumCheck::ALL, 1);
    g->SetStL(G::ST_T1, bGo ? -1 : kMcT1Held);
    if (bGo)
        g->ClearFlags(MCF_ABORT_HELD);
}

bool McIsCircle(uint32_t cmd)
{
    return McKindOf(cmd) == MCK_CIRCLE || McKindOf(cmd) == MCK_CIRCLE_2;
}

XSHORT Blend(G* g)
{
    const uint32_t act = g->StW(G::ST_CMD_ACT), next = g->StW(G::ST_CMD_NEXT);
    if (g->StRef(G::ST_MOVE_NEXT) == nullptr || (next & MCC_TRANSITION) != kMcTmSuperposition ||
        g->Flag(MCF_STARTING_NEXT) || (next & MCC_BUFFER) == MCC_BUFFERED || (next & MCC_COORD) != (act & MCC_COORD) ||
        (McIsCircle(next) && (next & MCC_CIRC_MODE) != 0))
        return XR_OK;
    // (An arc not constructed yet by its block is never blended into: it would be planned
    // without its centre. Those bits of any other command are a sequence number that a
    // program block carries in them.) Only a running plan that the superimposed sampler can
    // carry on is blended.
    const int32_t cs = g->StL(G::ST_CMD_STATE);
    const uint32_t kind = PlanKind(cs);
    if (cs <= 0 || kind < MCK_LINEAR || kind > MCK_PATH)
        return XR_OK;
    double* parAct = g->Arr(G::ARR_PAR_ACT);
    double* parNext = g->Arr(G::ARR_PAR_NEXT);
    const double vAct = parAct[MCP_VELOCITY], vNext = parNext[MCP_VELOCITY];
    if (vAct == 0.0 && vNext == 0.0)
        return XR_FALSE;
    if (g->StL(G::ST_CMD_STATE_SI) > 0)
        return XR_FALSE;
    const int n = g->CoordCount(act);
    if (n == 0)
        return XR_MC_INVALID_PARAM;
    double state[kMcScratch] = {};
    double outv = 0.0;
    CurrentState(g, n, state, &outv);
    const double inv = Speed(state, n);
    double vTr = 0.0;
    switch (next & MCC_BUFFER) {
    case MCC_BLEND_LOW: vTr = std::fmin(vNext, vAct); break;
    case MCC_BLEND_HIGH: vTr = std::fmax(vNext, vAct); break;
    case MCC_BLEND_PREVIOUS: vTr = vAct; break;
    case MCC_BLEND_NEXT: vTr = vNext; break;
    default: return XR_MC_INVALID_PARAM;
    }
    const double tr = vTr * parNext[MCP_TRANSITION];
    if (!(inv > outv && outv < tr))
        return XR_OK;
    if (g->Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG ComputeBlend: inv=%lf, outv=%lf, tr=%lf , fact=%lf\n", inv, outv, tr,
               parNext[MCP_TRANSITION]);

    // The active command runs on in the superimposed slot, relative to its target.
    double* si = g->Arr(G::ARR_SVA_SI);
    g->SetStRef(G::ST_MOVE_ACT_SI, g->StRef(G::ST_MOVE_ACT));
    g->SetStL(G::ST_CMD_STATE_SI, cs);
    g->SetStW(G::ST_CMD_ACT_SI, act);
    g->SetStL(G::ST_TSI, g->StL(G::ST_T1));
    std::memcpy(si + McSampleOriginAt(n), parAct + MCP_TARGET, sizeof(double) * static_cast<size_t>(n));
    std::memcpy(si, state, sizeof(double) * static_cast<size_t>(4 * n));
    for (int i = 0; i < n; ++i)
        si[i] -= si[McSampleOriginAt(n) + i];
    std::memcpy(g->Arr(G::ARR_PAR_ACT_SI), parAct, sizeof(double) * kMcRecSize);
    std::memcpy(g->Arr(G::ARR_STATE_SI), g->Arr(G::ARR_STATE), sizeof(double) * kMcRecSize);
    mcGroupSampleSi(g, 1);

    // The queue moves up; the new active command starts from rest at the old target. Its
    // time 0 stands one tick ahead, where the sum already holds the old plan's sample.
    g->SetStRef(G::ST_MOVE_ACT, g->StRef(G::ST_MOVE_NEXT));
    g->SetStRef(G::ST_MOVE_NEXT, g->StRef(G::ST_MOVE_NN));
    if ((g->StW(G::ST_CMD_NN) & kMcKeepNnOwner) == 0)
        g->SetStRef(G::ST_MOVE_NN, nullptr);
    g->SetStW(G::ST_CMD_ACT, next);
    g->SetStW(G::ST_CMD_NEXT, g->StW(G::ST_CMD_NN));
    g->SetStL(G::ST_CMD_NN, 0);
    g->SetStL(G::ST_T1, -1);
    std::memcpy(parAct, parNext, sizeof(double) * kMcRecSize);
    std::memcpy(parNext, g->Arr(G::ARR_PAR_NN), sizeof(double) * kMcRecSize);
    std::memset(g->Arr(G::ARR_PAR_NN), 0, sizeof(double) * kMcRecSize);
    // A blend out of reach of the new command (a line too short to reach the blend velocity
    // of the one behind it from rest) ends it at rest, as at the start of any command. One that
    // would reach its junction with the command behind it while the rest still runs ends at
    // rest too: the start check below follows it only until its end, and the corner segment
    // and the next line moving on from there went on beside the rest unchecked.
    XSHORT r = g->ComputeOrBuffer(kMcSlotAtOrigin);
    if (!XIsError(r) && g->PassAtRestBesideRemainder(G::ST_CMD_NEXT))
        r = g->ComputeOrBuffer(kMcSlotAtOrigin);
    if (XIsError(r)) {
        g->SetStL(G::ST_ERR, r);
        g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
    } else if (!StartKeepsLimits(g, SumCheck::ALL, 1)) {
        // Both motions at once would leave an axis's limits: the new command waits at
        // its start until the remainder has decayed far enough.
        g->SetStL(G::ST_T1, kMcT1Held);
    }
    return XR_OK;
}

}  // namespace

bool mcGroupMainEndsBesideRemainder(const OM_AxesGroup* g)
{
    int32_t stMain = g->StL(G::ST_CMD_STATE), stSi = g->StL(G::ST_CMD_STATE_SI);
    const uint32_t phase = static_cast<uint32_t>(stSi) & kMcStatusIndex;
    if (stMain <= 0 || stSi <= 0 || phase == kMcSiEnded || phase == kMcSiFailed || phase == kMcSiRestart)
        return false;
    McGroupView view;
    g->FillView(view);
    const double T = g->St(G::ST_SAMPLE);
    const XLONG tSi = g->StL(G::ST_TSI);
    double planSi[kMcRecSize], planMain[kMcRecSize], buf[kMcScratch];
    std::memcpy(planSi, g->Arr(G::ARR_STATE_SI), sizeof planSi);
    std::memcpy(planMain, g->Arr(G::ARR_STATE), sizeof planMain);
    // Both plans tick by tick: the rest ending first (or in the tick the main plan ends) leaves
    // what follows the main plan alone on the axes. A plan that cannot be evaluated cannot tell.
    for (int k = 0; k <= kMcLookAhead; ++k) {
        if (XIsError(mcGroupPeek(g, view, (tSi + k) * T, buf, &stSi, planSi)))
            return true;
        if (stSi == kMcStatusDone)
            return false;
        if (XIsError(mcGroupPeek(g, view, std::max(k - 1, 0) * T, buf, &stMain, planMain)))
            return true;
        if (stMain == kMcStatusDone)
            return true;
    }
    return true;
}

bool mcGroupStartKeepsLimits(const OM_AxesGroup* g)
{
    return g->StRef(G::ST_MOVE_ACT_SI) == nullptr || (g->StW(G::ST_CMD_ACT_SI) & MCC_SUPERIMPOSED) != 0 ||
           StartKeepsLimits(g, SumCheck::ALL, 1);
}

McAbortStart mcAbortStart(const OM_AxesGroup* g, uint32_t cmd, double speed)
{
    if ((cmd & MCC_TRANSITION) == MCC_TM_STOP)
        return McAbortStart::BRAKING;
    if (speed < kMcEps * XInDouble(g, G::IN_VEL))
        return McAbortStart::AT_REST;
    return McAbortStart::TAKES_OVER;
}

XSHORT mcGroupComputeBlend(OM_AxesGroup* g, int mode)
{
    if ((mode == kMcBlendAbort || mode == kMcBlendHoldOver) && g->Traced(kMcTraceEvent))
        dPrint(kMcTraceEvent, u"AG ComputeBlend(%lf): mode=%i ", CurrentTime(), mode);
    switch (mode) {
    case kMcBlendAbort: return Abort(g, false);
    case kMcBlendHoldOver: return Abort(g, true);
    case kMcBlendInto: StartHeld(g); return Blend(g);
    default: return XR_OK;
    }
}
