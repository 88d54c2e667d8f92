// Sampling of an axes group's main plan into its machine-coordinate samples and its member
// axes, the read-back of an idle group and the product-coordinate hold.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "McAxesGroup.h"
#include "McPathLinks.h"
#include "geometry/McGroupPlan.h"
#include "geometry/McTransform.h"

namespace {

using Ax = OM_Axis;
using G = OM_AxesGroup;

constexpr int kKinToAxes = 6, kKinToMachine = 10;


XSHORT Kin(const G* g, int mode, const double* in, double* out)
{
    return g->Kinematics()->func(g->StRef(G::ST_KIN_TRAN), mode, g->Mcs(), g->Acs(), in, out);
}

// Writes rows 0-3 of buf (rows of n) into row k of every member the group drives; bBoth
// writes row 2 as well (the plan has ended: the final state stands two ticks ahead too).
// bAgree (the group's own plans): a sample shows the plan's acceleration at the tick instant,
// so a phase shorter than a tick between two samples (a jerk-free plan's short braking, the
// first tick of a command added to the rest of a blended one, the rest ending within a tick)
// changes the velocity by more than the rows' accelerations give; such a row carries the mean
// acceleration of its tick (McRowRule::Agreeing), where that keeps the axis's limits of
// acceleration and deceleration by the row's direction (the mean of a motion within them keeps
// them unless the velocity turns within the tick). The rows are held to what their
// accelerations give also on an axis without a jerk limit, whose own check allows any step
// within the tick.
void WriteAxes(const G* g, int k, int n, const double* buf, bool bBoth, bool bAgree)
{
    const double T = g->St(G::ST_SAMPLE);
    for (int i = 0; i < g->Acs(); ++i) {
        OM_Axis* ax = g->Axis(i);
        if (ax == nullptr || ax->StRef(Ax::ST_ACT_MOVE) != g)
            continue;
        const XSHORT base = static_cast<XSHORT>(Ax::ST_S + 4 * k);
        for (int r = 0; r < 4; ++r) {
            ax->SetSt(static_cast<XSHORT>(base + r), buf[r * n + i]);
            if (bBoth)
                ax->SetSt(static_cast<XSHORT>(Ax::ST_S_T2 + r), buf[r * n + i]);
        }
        if (!bAgree || k < 1)
            continue;
        McRowRule rule = ax->RowRule(T);
        if (!(ax->In(Ax::IN_JERK) > 0.0))
            rule.jerk = 0.0;
        auto row = [ax](XSHORT b) {
            return McRow{ax->St(b), ax->St(static_cast<XSHORT>(b + 1)), ax->St(static_cast<XSHORT>(b + 2))};
        };
        const double aUp = std::fmin(ax->In(Ax::IN_A_SYS), ax->In(Ax::IN_A_APPL)) * kMcLimitTol;
        const double aDown = std::fmin(ax->In(Ax::IN_D_SYS), ax->In(Ax::IN_D_APPL)) * kMcLimitTol;
        auto agreeing = [&](const McRow& p, const McRow& q) {
            const McRow m = rule.Agreeing(p, q);
            return McRegimeKeeps(m.v, m.a, aUp, aDown) ? m : q;
        };
        const McRow q = agreeing(row(static_cast<XSHORT>(base - 4)), row(base));
        ax->SetSt(static_cast<XSHORT>(base + 2), q.a);
        if (bBoth)
            ax->SetSt(Ax::ST_A_T2, agreeing(q, row(Ax::ST_S_T2)).a);
    }
}

// A conversion into axis coordinates failed: ErrorStop of the group and its members.
XSHORT ConversionFailed(G* g, XSHORT r)
{
    if (g->StL(G::ST_STATE) != MC_ERRORSTOP) {
        g->SetStL(G::ST_STATE, MC_ERRORSTOP);
        g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
        g->SetStL(G::ST_ERR, r);
        g->MembersErrorStop(r);
    }
    return r;
}

// Idle: the machine-coordinate samples follow what the axes do on their own.
void ReadBack(G* g, int k)
{
    const int M = g->Mcs(), A = g->Acs();
    double buf[kMcScratch] = {};
    bool bAsked = false;
    for (int i = 0; i < A; ++i) {
        const OM_Axis* ax = g->Axis(i);
        if (ax == nullptr)
            continue;
        bAsked = bAsked || (ax->Buf() & kMcBufReadBack) != 0;
        const XSHORT base = static_cast<XSHORT>(Ax::ST_S + 4 * k);
        for (int r = 0; r < 4; ++r)
            buf[r * A + i] = ax->St(static_cast<XSHORT>(base + r));
        buf[i] += ax->St(Ax::ST_S0);
    }
    double* blk = g->Arr(G::ARR_SVA) + McSampleAt(M, k);
    if (g->Kinematics()->identity) {
        if (M == A)
            std::memcpy(blk, buf, sizeof(double) * static_cast<size_t>(4 * M));
        return;
    }
    const double eps = kMcEps * XInDouble(g, G::IN_VEL);
    const double* sva0 = g->Arr(G::ARR_SVA);
    bool bMoving = bAsked;
    for (int i = A - 1; i >= 0 && !bMoving; --i)
        bMoving = std::fabs(buf[McSampleAt(A, 0, MCR_V) + i]) > eps;
    for (int i = M - 1; i >= 0 && !bMoving; --i)
        bMoving = std::fabs(sva0[McSampleAt(M, 0, MCR_V) + i]) > eps;
    if (!bMoving)
        return;
    if (const XSHORT r = Kin(g, kKinToMachine, buf, blk); XIsError(r)) {
        g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
        g->SetStL(G::ST_ERR, r);
    }
}

// Holding a product-coordinate position: the held state through the frame advanced to the
// sample's time, into the axes.
XSHORT HoldPcs(G* g, int k)
{
    const int M = g->Mcs();
    double buf[kMcScratch] = {};
    double* blk = g->Arr(G::ARR_SVA) + McSampleAt(M, k);
    XSHORT r = mcPcsToMcs(M, static_cast<int>(XInLong(g, G::IN_POS)), k * g->St(G::ST_SAMPLE),
                          g->Arr(G::ARR_FRAME), g->Arr(G::ARR_STATE), blk);
    if (!XIsError(r))
        r = Kin(g, kKinToAxes, blk, buf);
    if (XIsError(r))
        return ConversionFailed(g, r);
    if (k >= 1)
        WriteAxes(g, k, M, buf, false, false);
    return XR_OK;
}

// The kinds both samplers evaluate: direct, linear, circular, path and hold.
bool Sampled(uint32_t kind) { return (kind >= MCK_DIRECT && kind <= MCK_PATH) || kind == MCK_HOLD; }

// Evaluates a plan of such a kind k ticks ahead (t seconds into it) into buf; a hold plan
// holds its states one and two ticks ahead (k 1 and 2).
XSHORT SamplePlan(const OM_AxesGroup* g, McGroupView& v, uint32_t kind, int n, int k, double t, double* buf,
                  int32_t* state, double* plan)
{
    switch (kind) {
    case MCK_DIRECT: return mcSampleDir(&v, n, t, buf, state, plan);
    case MCK_LINEAR: return mcSampleLin(&v, n, t, buf, state, plan);
    case MCK_CIRCLE:
    case MCK_CIRCLE_2: return mcSampleCircle(&v, n, t, buf, state, plan);
    case MCK_PATH:
        // The path of the path block that the plan names; gone, the command fails.
        v.path = McPathOf(g, plan[kMcPathLinkAt]);
        return v.path != nullptr ? mcSampleSpline(&v, n, t, buf, state, plan) : static_cast<XSHORT>(XR_MC_FAILURE);
    default:
        std::memcpy(buf, plan + McHoldAt(n, k), sizeof(double) * static_cast<size_t>(4 * n));
        return XR_OK;
    }
}

bool Finite(const double* p, int n)
{
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}

// A superimposed offset in the plan's coordinate system is added to the sample k ticks ahead;
// one in another system fails the superimposed command.
void AddSuperimposed(G* g, int32_t csi, uint32_t coord, int n, int k, double* buf)
{
    if (csi <= 0)
        return;
    if (PlanCoord(csi) == coord) {
        const double* si = g->Arr(G::ARR_SVA_SI) + McSampleAt(n, k);
        for (int j = 0; j < 4 * n; ++j)
            buf[j] += si[j];
    } else {
        g->SetStW(G::ST_CMD_STATE_SI, (static_cast<uint32_t>(csi) & ~kMcStatusIndex) | kMcSiFailed);
    }
}

// The sample k ticks ahead (buf, in the plan's coordinate system) into sva and the member
// axes; at the end of the plan (bEnd) it stands two ticks ahead too. bAgree: the rows agree
// with their accelerations (WriteAxes; not with a hold in either slot, whose owner writes its
// rows).
XSHORT StoreSample(G* g, int k, uint32_t coord, double* buf, bool bEnd, bool bAgree)
{
    const int M = g->Mcs(), A = g->Acs();
    double* sva = g->Arr(G::ARR_SVA);
    double* blk = sva + McSampleAt(M, k);
    if (coord == MCC_ACS) {
        Kin(g, kKinToMachine, buf, blk);
        WriteAxes(g, k, A, buf, bEnd, bAgree);
        if (bEnd)
            std::memcpy(sva + McSampleAt(M, 2), sva + McSampleAt(M, 1), sizeof(double) * static_cast<size_t>(4 * M));
        return XR_OK;
    }
    if (coord == MCC_PCS)
        mcPcsToMcs(M, static_cast<int>(XInLong(g, G::IN_POS)), k * g->St(G::ST_SAMPLE), g->Arr(G::ARR_FRAME),
                   buf, blk);
    else
        std::memcpy(blk, buf, sizeof(double) * static_cast<size_t>(4 * M));
    if (bEnd)
        std::memcpy(sva + McSampleAt(M, 2), sva + McSampleAt(M, 1), sizeof(double) * static_cast<size_t>(4 * M));
    if (const XSHORT rk = Kin(g, kKinToAxes, blk, buf); XIsError(rk))
        return ConversionFailed(g, rk);
    WriteAxes(g, k, M, buf, bEnd, bAgree);
    return XR_OK;
}

// The rest of an aborted or blended command ends at rest on its origin; its profile meets
// that only within the planner's position tolerance, which would stay in the group's end
// position.
void SnapToOrigin(const G* g, int32_t state, int n, const double* origin, double* buf)
{
    if (state == kMcStatusDone && (g->StW(G::ST_CMD_ACT_SI) & MCC_SUPERIMPOSED) == 0 &&
        Finite(buf + n, 2 * n)) {
        bool bRest = true;
        for (int j = n; j < 3 * n && bRest; ++j)
            bRest = std::fabs(buf[j]) <= kMcEps * XInDouble(g, G::IN_VEL);
        if (bRest) {
            std::memcpy(buf, origin, sizeof(double) * static_cast<size_t>(n));
            std::memset(buf + n, 0, sizeof(double) * static_cast<size_t>(2 * n));
        }
    }
}

// No main plan to carry the superimposed offset: its progress over the last tick moves the
// group itself, on from the sample one tick before (which holds the main plan's end when
// that has just ended, where the state now would still lag it). bAgree as for StoreSample.
XSHORT MoveByOffset(G* g, int k, uint32_t coord, int n, const double* blk, bool bEnd, int32_t cs, bool bAgree)
{
    const int M = g->Mcs(), A = g->Acs();
    const double T = g->St(G::ST_SAMPLE);
    const double* si = g->Arr(G::ARR_SVA_SI);
    if (k != 1 && k != 2)
        return XR_ASSERTION;
    const int b = k - 1;
    double delta[kMcScratch];
    for (int j = 0; j < 4 * n; ++j)
        delta[j] = blk[j] - si[McSampleAt(n, b) + j];
    double out[kMcScratch] = {};
    double* sva = g->Arr(G::ARR_SVA);
    double* sblk = sva + McSampleAt(M, k);
    const double* base = sva + McSampleAt(M, b);
    XSHORT rk = XR_OK;
    if (coord == MCC_ACS) {
        for (int i = 0; i < A; ++i) {
            const OM_Axis* ax = g->Axis(i);
            if (ax == nullptr || ax->StRef(Ax::ST_ACT_MOVE) != g)
                continue;
            for (int q = 0; q < 4; ++q)
                out[q * A + i] = ax->St(static_cast<XSHORT>(Ax::ST_S + 4 * b + q)) + delta[q * A + i];
        }
        rk = Kin(g, kKinToMachine, out, sblk);
    } else {
        double pos[kMcScratch] = {};
        if (coord == MCC_MCS) {
            for (int j = 0; j < 4 * M; ++j)
                pos[j] = base[j] + delta[j];
        } else {
            // Product coordinates: the offset is added to the state in product coordinates,
            // which follows the frame to the sample's time.
            const int P = static_cast<int>(XInLong(g, G::IN_POS));
            double pcs[kMcScratch] = {};
            mcMcsToPcs(M, P, b * T, g->Arr(G::ARR_FRAME), pcs, base);
            for (int j = 0; j < 4 * M; ++j)
                pcs[j] += delta[j];
            mcPcsToMcs(M, P, k * T, g->Arr(G::ARR_FRAME), pcs, pos);
            // A held product position moves with the offset, so that the hold goes on
            // from where the offset leaves the group.
            if (cs == MCG_HOLD_PCS || cs == MCG_STOPPED)
                std::memcpy(g->Arr(G::ARR_STATE), pcs, sizeof(double) * static_cast<size_t>(4 * M));
        }
        std::memcpy(sblk, pos, sizeof(double) * static_cast<size_t>(4 * M));
        rk = Kin(g, kKinToAxes, pos, out);
    }
    if (XIsError(rk))
        return ConversionFailed(g, rk);
    WriteAxes(g, k, coord == MCC_ACS ? A : M, out, bEnd, bAgree);
    return XR_OK;
}

}  // namespace

XSHORT mcGroupSample(OM_AxesGroup* g, int k)
{
    const int32_t st = g->StL(G::ST_CMD_STATE);
    const int32_t csi = g->StL(G::ST_CMD_STATE_SI);
    const bool bPcsAct = (g->StW(G::ST_CMD_ACT) & MCC_COORD) == MCC_PCS;
    if (st == MCG_DONE || st == MCG_FAILED || (st == MCG_STOPPED && !bPcsAct))
        return XR_OK;
    if (st == MCG_IDLE) {
        if (csi < 0)
            ReadBack(g, k);
        return XR_OK;
    }
    if (st == MCG_HOLD_PCS || st == MCG_STOPPED)
        return csi >= 0 ? static_cast<XSHORT>(XR_OK) : HoldPcs(g, k);

    const int M = g->Mcs(), A = g->Acs();
    const uint32_t coord = PlanCoord(st);
    const int n = coord == MCC_ACS ? A : (coord == MCC_MCS || coord == MCC_PCS ? M : 0);
    if (n == 0)
        return XR_NOT_IMPLEMENTED;
    // A plan held at its start by a blend (its count below the tick's) stands at time 0.
    const double t = std::max<XLONG>(g->StL(G::ST_T1) + k, 0) * g->St(G::ST_SAMPLE);
    McGroupView view;
    g->FillView(view);
    double buf[kMcScratch] = {};
    int32_t state = st;
    double* plan = g->Arr(G::ARR_STATE);
    XSHORT r = XR_OK;
    const uint32_t kind = PlanKind(st);
    if (kind == MCK_STOP) {
        g->SetStL(G::ST_CMD_STATE, g->StL(G::ST_STATE) == MC_STOPPING ? MCG_STOPPED : MCG_DONE);
        return XR_OK;
    }
    if (kind == MCK_POLY5) {
        r = mcSamplePoly5(&view, n, t, buf, &state, plan);
    } else {
        if (!Sampled(kind) || (kind == MCK_HOLD && k < 1))
            return kind == MCK_HOLD ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_NOT_IMPLEMENTED);
        r = SamplePlan(g, view, kind, n, k, t, buf, &state, plan);
        if (kind == MCK_LINEAR && state == MCG_DONE && g->StL(G::ST_STATE) == MC_STOPPING &&
            McKindOf(g->StW(G::ST_CMD_ACT)) == MCK_STOP)
            state = MCG_STOPPED;
    }
    // A failed sample (or one that is not a number) ends the command; the set-points of the
    // previous tick stay where they are, in the samples and in the axes.
    if (XIsError(r) || !Finite(buf, 3 * n)) {
        g->SetStL(G::ST_ERR, XIsError(r) ? r : static_cast<XSHORT>(XR_MC_FAILURE));
        g->SetStL(G::ST_CMD_STATE, MCG_FAILED);
        return XR_OK;
    }
    g->SetStL(G::ST_CMD_STATE, state);
    // Before its time 0 a plan stands at rest on its start: no velocity and no acceleration.
    // (A plan without jerk limit has its full acceleration at time 0, which a held start
    // otherwise handed to the axes tick after tick with no velocity change.)
    if (g->StL(G::ST_T1) + k < 0)
        std::fill(buf + n, buf + 4 * n, 0.0);

    AddSuperimposed(g, csi, coord, n, k, buf);
    const bool bHold = kind == MCK_HOLD || (csi > 0 && PlanKind(csi) == MCK_HOLD);
    return StoreSample(g, k, coord, buf, k == 1 && state == MCG_DONE, !bHold);
}

XSHORT mcGroupSampleSi(OM_AxesGroup* g, int k)
{
    const int32_t st = g->StL(G::ST_CMD_STATE_SI);
    const uint32_t phase = static_cast<uint32_t>(st) & kMcStatusIndex;
    if (phase == kMcSiEnded || phase == kMcSiFailed || phase == kMcSiRestart)
        return XR_OK;
    const int M = g->Mcs(), A = g->Acs();
    const uint32_t coord = PlanCoord(st);
    const int n = coord == MCC_ACS ? A : (coord == MCC_MCS || coord == MCC_PCS ? M : 0);
    if (n == 0 || k < 0 || k > 2)
        return XR_NOT_IMPLEMENTED;
    const double T = g->St(G::ST_SAMPLE);
    const double t = (g->StL(G::ST_TSI) + k) * T;
    McGroupView view;
    g->FillView(view);
    double buf[kMcScratch] = {};
    int32_t state = st;
    double* plan = g->Arr(G::ARR_STATE_SI);
    const uint32_t kind = PlanKind(st);
    if (kind == MCK_STOP || (kind == MCK_HOLD && k < 1))
        return XR_OK;
    if (!Sampled(kind))
        return XR_NOT_IMPLEMENTED;
    const XSHORT r = SamplePlan(g, view, kind, n, k, t, buf, &state, plan);
    double* si = g->Arr(G::ARR_SVA_SI);
    const double* origin = si + McSampleOriginAt(n);
    // A failed sample (or one that is not a number) ends the superimposed command; its
    // offsets of the previous ticks stay.
    if (XIsError(r) || !Finite(buf, 3 * n)) {
        g->SetStW(G::ST_CMD_STATE_SI, (static_cast<uint32_t>(st) & ~kMcStatusIndex) | kMcSiFailed);
        return XR_OK;
    }
    g->SetStL(G::ST_CMD_STATE_SI, state);
    SnapToOrigin(g, state, n, origin, buf);
    double* blk = si + McSampleAt(n, k);
    for (int i = 0; i < n; ++i)
        buf[i] -= origin[i];
    std::memcpy(blk, buf, sizeof(double) * static_cast<size_t>(4 * n));
    const bool bEnd = k == 1 && state == kMcStatusDone;
    if (bEnd)
        std::memcpy(si + McSampleAt(n, 2), blk, sizeof(double) * static_cast<size_t>(4 * n));

    const int32_t cs = g->StL(G::ST_CMD_STATE);
    if (!(cs >= 0 && PlanKind(cs) != MCK_STOP)) {
        if (const XSHORT rk = MoveByOffset(g, k, coord, n, blk, bEnd, cs, kind != MCK_HOLD); rk != XR_OK)
            return rk;
    }
    if (g->StL(G::ST_CMD_STATE_SI) < 0)
        g->SetStW(G::ST_CMD_STATE_SI, (static_cast<uint32_t>(st) & ~kMcStatusIndex) |
                                          (g->StW(G::ST_CMD_STATE_SI) & kMcStatusIndex));
    return XR_OK;
}

XSHORT mcGroupPeek(const OM_AxesGroup* g, McGroupView& view, double t, double* buf, int32_t* state, double* plan)
{
    const uint32_t kind = PlanKind(*state), coord = PlanCoord(*state);
    const int n = coord == MCC_ACS ? g->Acs() : (coord == MCC_MCS || coord == MCC_PCS ? g->Mcs() : 0);
    if (*state <= 0 || n == 0 || kind == MCK_HOLD || !(Sampled(kind) || kind == MCK_POLY5))
        return XR_NOT_IMPLEMENTED;
    std::memset(buf, 0, sizeof(double) * static_cast<size_t>(4 * n));
    const XSHORT r = kind == MCK_POLY5 ? static_cast<XSHORT>(mcSamplePoly5(&view, n, t, buf, state, plan))
                                       : SamplePlan(g, view, kind, n, 0, t, buf, state, plan);
    if (XIsError(r))
        return r;
    return Finite(buf, 3 * n) ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_MC_FAILURE);
}
