// The arc construction of the circular move blocks: the centre of the arc and the normal of
// its plane from the point at which the command starts, its end point and its auxiliary
// vector (a point on the arc, the centre, or a radius vector).
//
// The plane rule (coordinates 0 and 1) or the space rule (0 to 2) is chosen by the group's
// PosCount, the rule the group's circle planner follows; coordinates from PosCount on travel
// in the record as linear coordinates.
#include <cmath>

#include "McCoordMove.h"
#include "common/XArrValue.h"
#include "geometry/McPathProfile.h"
#include "geometry/McTransform.h"
#include "geometry/McVec3.h"

namespace {

using G = OM_AxesGroup;
using Ax = OM_Axis;

double Dot(McVec3 a, McVec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm1(McVec3 a) { return std::fabs(a.x) + std::fabs(a.y) + std::fabs(a.z); }

// Whether the group, in its next tick, takes the motion there is over for the active command
// cmd: an aborting command that displaces a command of the group (as the hand-over marks the
// abort) and starts as the group's abort decides (mcAbortStart). The aborted motion then runs
// out in the superimposed slot and the command starts where the group stands, its
// superimposed part included. Otherwise (from rest, a stop or halt replaced, a free queue) it
// starts from the state without it. speed: the group's speed one tick ahead, where the group
// starts the command.
bool TakesMotionOver(const G* g, uint32_t cmd, double speed)
{
    return McAbortDisplaces(g, cmd) && mcAbortStart(g, cmd, speed) == McAbortStart::TAKES_OVER;
}

// The start point of an absolute arc in the command's coordinate system: where the group
// plans it from in its next tick (slots 0 and 1), or the superimposed offset (slot 2). At the
// start of its tick the group moves its samples up by one row before it plans: the active slot
// (0) starts from the sample one tick ahead now, the next slot (1) from the one two ticks
// ahead, which that move leaves in place. The member axes' rows (axis coordinates) move in the
// axes' own tick, after the group's: the group reads them as they stand. A superimposed
// offset is left out, except where an abort takes the motion over (TakesMotionOver). P has
// room for four rows of kMcMaxAcs values.
void StartPoint(const G* g, uint32_t cmd, int slot, int n, double* P)
{
    const int M = g->Mcs();
    const double* sva = g->Arr(G::ARR_SVA);
    const int32_t csi = g->StL(G::ST_CMD_STATE_SI);
    if (slot == 2) {
        if (csi > 0)
            for (int i = 0; i < n; ++i)
                P[i] = g->Arr(G::ARR_SVA_SI)[i];
        return;
    }
    const int k = slot == 1 ? 2 : 0;   // row of the member axes
    const int ks = slot == 1 ? 2 : 1;  // row of the group's samples
    double speed = 0.0;
    switch (cmd & MCC_COORD) {
    case MCC_ACS:
        // The member axes' commanded positions, as the group plans an ACS command: without an
        // axis's own superimposed part, which the axis adds to whatever the group commands,
        // and without s0 of an axis the group drives.
        for (int i = 0; i < n; ++i) {
            const OM_Axis* ax = g->Axis(i);
            if (ax == nullptr)
                continue;
            P[i] = ax->St(static_cast<XSHORT>(Ax::ST_S + 4 * k));
            if (ax->StRef(Ax::ST_ACT_MOVE) != g)
                P[i] += ax->St(Ax::ST_S0);
            const double v = ax->St(static_cast<XSHORT>(Ax::ST_V + 4 * k));
            speed += v * v;
        }
        break;
    case MCC_PCS:
        mcMcsToPcs(M, static_cast<int>(XInLong(g, G::IN_POS)), ks * g->St(G::ST_SAMPLE), g->Arr(G::ARR_FRAME), P,
                   sva + 4 * M * ks);
        for (int i = 0; i < n; ++i)
            speed += P[n + i] * P[n + i];
        break;
    default:
        for (int i = 0; i < n; ++i) {
            P[i] = sva[4 * M * ks + i];
            speed += sva[4 * M * ks + M + i] * sva[4 * M * ks + M + i];
        }
        break;
    }
    if (csi > 0 && !(slot == 0 && TakesMotionOver(g, cmd, std::sqrt(speed))))
        for (int i = 0; i < n; ++i)
            P[i] -= g->Arr(G::ARR_SVA_SI)[4 * n * ks + i];
}

// Q solving the rows r0, r1, r2 of a 3x3 system for the right-hand side b by Cramer's rule.
McVec3 Cramer(McVec3 r0, McVec3 r1, McVec3 r2, McVec3 b, double det)
{
    const McVec3 c0{r0.x, r1.x, r2.x}, c1{r0.y, r1.y, r2.y}, c2{r0.z, r1.z, r2.z};
    return {Dot(b, Cross(c1, c2)) / det, Dot(c0, Cross(b, c2)) / det, Dot(c0, Cross(c1, b)) / det};
}

}  // namespace

XSHORT McArcOf(const XBlock* b, const McCoordDef& d, const OM_AxesGroup* g, uint32_t cmd, int slot, McArc& arc)
{
    if (slot < 0 || slot > 2)
        return XR_ASSERTION;
    arc = McArc{};
    const int n = static_cast<int>((cmd & MCC_COORD) == MCC_ACS ? XInLong(g, G::IN_ACS) : XInLong(g, G::IN_MCS));
    const XLONG nPos = XInLong(g, G::IN_POS);
    if (n < 2 || n > kMcMaxAcs || nPos < 2 || nPos > 3)
        return XR_INVALID_PARAM;
    double P[kMcScratch] = {};
    if (!d.bRelative)
        StartPoint(g, cmd, slot, n, P);
    double* xend = XArrItemD(b->GetArrAddr(d.arrX), 0);
    double* xaux = XArrItemD(b->GetArrAddr(d.arrX2), 0);
    const bool bPlane = nPos == 2;
    if (n == 2)
        xaux[2] = 0.0;
    if (bPlane)
        P[2] = 0.0;
    const McVec3 p{P[0], P[1], P[2]}, e{xend[0], xend[1], bPlane ? 0.0 : xend[2]};
    const McVec3 a{xaux[0], xaux[1], bPlane ? 0.0 : xaux[2]};
    McVec3 q, nrm;
    switch ((cmd & MCX_CIRC_MODE) >> 20) {
    case 1:
        if (bPlane) {
            const McVec3 a1 = 2.0 * (p - a), a2 = 2.0 * (e - a);
            const double b1 = Dot(p, p) - Dot(a, a), b2 = Dot(e, e) - Dot(a, a);
            const double det = a1.x * a2.y - a1.y * a2.x;
            const double tol = kMcEps * (std::fabs(a1.x) + std::fabs(a2.y) + std::fabs(a1.y) + std::fabs(a2.x));
            // Collinear or coinciding points (also all three in one point, where both are 0).
            if (!(std::fabs(det) > tol))
                return XR_INVALID_PARAM;
            q = {(b1 * a2.y - a1.y * b2) / det, (a1.x * b2 - b1 * a2.x) / det, 0.0};
            arc.kind = (a.x - p.x) * (e.y - p.y) - (a.y - p.y) * (e.x - p.x) > 0.0 ? MCK_CIRCLE : MCK_CIRCLE_2;
        } else {
            arc.kind = MCK_CIRCLE_2;
            const McVec3 a1 = 2.0 * (a - p), a2 = 2.0 * (e - p);
            const double b1 = Dot(a, a) - Dot(p, p), b2 = Dot(e, e) - Dot(p, p);
            const double s = Norm1(a1) + Norm1(a2);
            nrm = Cross(a1, a2);
            if (s * s != 0.0)
                nrm = (1.0 / (s * s)) * nrm;
            const double det = Dot(nrm, Cross(a1, a2));
            if (!(Norm1(nrm) >= 1e-6) || !(std::fabs(det) >= kMcEps * s * s))
                return XR_INVALID_PARAM;
            q = Cramer(nrm, a1, a2, {Dot(nrm, p), b1, b2}, det);
        }
        break;
    case 2:
        q = a;
        if (!bPlane) {
            // The plane through start, centre and end. Where the end lies on the start's diameter
            // within the planner's position tolerance (a half turn, or no turn), that plane is not
            // determined: the arc gets no normal, and the group refuses it as having no plane.
            const McVec3 u = p - q;
            nrm = Cross(u, e - q);
            const double posTol = kMcTol * McPosRange(g->St(G::ST_SAMPLE), XInDouble(g, G::IN_VEL));
            if (!(std::sqrt(Dot(nrm, nrm)) > posTol * std::sqrt(Dot(u, u))))
                nrm = {};
        }
        break;
    case 3: {
        if (bPlane)
            return XR_INVALID_PARAM;
        const McVec3 u = a, dv = e - p, m = Cross(u, dv);
        const double qq = Dot(dv, dv) / 4.0, uu = Dot(u, u);
        const double s = Norm1(u) + Norm1(dv), tol = kMcEps * s * s;
        const double mm = std::sqrt(Dot(m, m));
        // Not perpendicular to the chord, shorter than half of it, or no chord at all.
        if (!(std::fabs(Dot(u, dv)) <= tol && qq <= uu + tol) || !(mm > 0.0))
            return XR_INVALID_PARAM;
        const double h = std::fabs(uu - qq) < tol ? 0.0 : std::sqrt(uu - qq) / mm;
        q = 0.5 * (e + p) + h * m;
        nrm = u;
        break;
    }
    default: return XR_INVALID_PARAM;
    }
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z))
        return XR_INVALID_PARAM;
    Vec3Put(q, arc.q, 3);
    Vec3Put(nrm, arc.nrm, 3);
    return XR_OK;
}
