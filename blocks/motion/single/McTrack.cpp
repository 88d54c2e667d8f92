// The cycle of the tracking block OM_Track (see McTrack.h): checks, the sample into the ring,
// the limits, the reference shaped, the take-over, the command of the tick and its rows.
#include "McTrack.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrPins.h"
#include "common/XArrValue.h"
#include "laws/McDoubleList.h"
#include "laws/McTrackLaw.h"

template class XBlockDef<OM_Track>;

namespace {

using Ax = OM_Axis;
using B = OM_Track;

void Fail(const B* b, XLONG code)
{
    XSetOutBool(b, B::OUT_ERROR, true);
    XSetOutLong(b, B::OUT_ERROR_ID, code);
}

// The limits of the tick: the block's own (exactly 0: the axis's application limits) times the
// axis's override factors; no jerk limit for a jerk that is not positive; with a jerk limit,
// acceleration and deceleration both the smaller of the two.
McLimits Limits(const B* b, const OM_Axis* ax, double T, bool bOwn = true)
{
    auto own = [&](XSHORT in, XSHORT axisIn) {
        const double x = bOwn ? XInDouble(b, in) : 0.0;
        return x != 0.0 ? x : ax->In(axisIn);
    };
    McLimits L{};
    L.vMax = own(B::IN_V, Ax::IN_V_APPL) * ax->St(Ax::ST_VMUL);
    L.aMax = own(B::IN_A, Ax::IN_A_APPL) * ax->St(Ax::ST_AMUL);
    L.dMax = own(B::IN_D, Ax::IN_D_APPL) * ax->St(Ax::ST_AMUL);
    L.jMax = own(B::IN_J, Ax::IN_JERK) * ax->St(Ax::ST_JMUL);
    if (!(L.jMax > 0.0))
        L.jMax = 0.0;
    L.posRange = ax->In(Ax::IN_MAX_POS) - ax->In(Ax::IN_MIN_POS);
    L.sample = T;
    if (L.jMax > 0.0)
        L.aMax = L.dMax = std::fmin(L.aMax, L.dMax);
    return L;
}

// The parameter check of a tracking or stopping tick: 0 or -700. Beyond the limits against the
// axis's, the jerk must be a number and the ring must hold the iLen + 1 samples of the rate.
XLONG CheckParams(const B* b, const OM_Axis* ax, const McLimits& L, double T)
{
    const XLONG len = XInLong(b, B::IN_LEN);
    const double epsV = ax->EpsV(), epsA = ax->EpsA();
    const double maxJerk = ax->In(Ax::IN_JERK);
    const bool ok = 0 <= len && len <= B::kMaxLen && L.vMax >= epsV && L.vMax <= ax->In(Ax::IN_V_APPL) &&
                    L.aMax >= epsA && L.aMax <= ax->In(Ax::IN_A_APPL) && L.dMax >= epsA &&
                    L.dMax <= ax->In(Ax::IN_D_APPL) && (!(maxJerk > epsA / T) || L.jMax <= maxJerk) &&
                    std::isfinite(L.jMax) &&
                    (len == 0 || XArrCheckGeometry(b->GetArrAddr(B::ARR_B), XAV_DOUBLE, len + 1) == XR_OK);
    return ok ? XR_OK : XR_MC_INVALID_PARAM;
}

// Takes the axis: the main motion re-based with a superimposed one folded in, the queue
// emptied, mark 0x100; the block's limits posted and DiscreteMotion.
void TakeOver(const B* b, OM_Axis* ax, const McLimits& L)
{
    McSlotTakeOver(ax, b, MCB_NEW_MOVE);
    McSlotPostAct(ax, McSlotTarget{0.0, 0.0, 0.0, L.vMax});
    ax->SetSt(Ax::ST_AM, L.aMax);
    ax->SetSt(Ax::ST_DM, L.dMax);
    ax->SetSt(Ax::ST_JM, L.jMax);
    ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
}

// The block's own take-over marks, cleared (on the tick after the take-over, and at the
// hand-over) so that a command may queue behind it.
void ClearOwnMarks(const B* b, OM_Axis* ax)
{
    if ((ax->Buf() & MCB_NEW_MOVE) != 0 && ax->TakenBy() == b)
        McSlotClearMarks(ax);
}

// Rows 1 and 2. A direct reach takes on the reference's velocity with the acceleration that
// meets its position (or its rate), and a walk along a plan ends on the plan's acceleration:
// where the rows' accelerations do not give the velocity change from the row before (the
// axis's row rule, McRowRule), a row carries the mean of its tick.
void WriteRows(OM_Axis* ax, const McTrackRows& r, double T)
{
    const McRowRule rule = ax->RowRule(T);
    const McRow r0{ax->St(Ax::ST_S), ax->St(Ax::ST_V), ax->St(Ax::ST_A)};
    const McRow r1 = rule.Agreeing(r0, McRow{r.s1, r.v1, r.a1});
    ax->SetSt(Ax::ST_S_T1, r.s1);
    ax->SetSt(Ax::ST_V_T1, r.v1);
    ax->SetSt(Ax::ST_A_T1, r1.a);
    ax->SetSt(Ax::ST_S_T2, r.s2);
    ax->SetSt(Ax::ST_V_T2, r.v2);
    ax->SetSt(Ax::ST_A_T2, rule.Agreeing(r1, McRow{r.s2, r.v2, r.a2}).a);
}

// The working state of a tick: the limits, and the commanded state at the start of the tick:
// the block's own main motion, or all of it (with a superimposed motion, which the take-over
// folds in) when it takes the axis.
McTrackWork StartWork(const B* b, const OM_Axis* ax, double T, bool bHolds, double posvel)
{
    McTrackWork w;
    w.T = T;
    w.lim = Limits(b, ax, T);
    w.epsV = ax->EpsV();
    w.epsA = ax->EpsA();
    w.pos = bHolds ? ax->St(Ax::ST_S) + ax->St(Ax::ST_S0) : ax->TotalPos();
    w.v = bHolds ? ax->St(Ax::ST_V) : ax->TotalVel();
    w.a = bHolds ? ax->St(Ax::ST_A) : ax->TotalAcc();
    w.aCmd = w.a;
    w.ref = posvel;
    return w;
}

// The command is refused this tick, with its code in *pErr: the axis's state, the parameters,
// or (bBadRef) a tracking reference that is no number, refused like a parameter.
bool Refused(const B* b, const OM_Axis* ax, const McLimits& L, double T, bool bBadRef, XLONG* pErr)
{
    const XLONG state = ax->State();
    if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING)
        *pErr = XR_MC_AXIS_STATE;
    else if (state == MC_ERRORSTOP)
        *pErr = ax->StL(Ax::ST_ERR);
    else if (const XLONG e = CheckParams(b, ax, L, T); e != XR_OK)
        *pErr = e;
    else if (bBadRef)
        *pErr = XR_MC_INVALID_PARAM;
    else
        return false;
    return true;
}

// A tick refused while the block holds the axis and the axis's state lets it command: true.
bool RefusedWhileHolding(const OM_Axis* ax, bool bHolds)
{
    const XLONG state = ax->State();
    return bHolds && state != MC_DISABLED && state != MC_HOMING && state != MC_STOPPING && state != MC_ERRORSTOP;
}

// Stopping: handed on once the axis stands (under jerk control with its acceleration run out
// too, which the hand-over would drop at once) or a command has queued behind; true when the
// tick is over (handed on, or a stopping step written), false to apply r.
bool StopStep(const B* b, OM_Axis* ax, McTrackWork& w, McTrackRows& r)
{
    const bool bRest = std::fabs(ax->St(Ax::ST_V)) < w.epsV && (!w.Jerk() || std::fabs(ax->St(Ax::ST_A)) < w.epsA);
    if (ax->StRef(Ax::ST_NEXT_MOVE) != nullptr || bRest) {
        ClearOwnMarks(b, ax);
        McSlotHandOver(ax, w.T);
        // Nothing queued: the axis stands, rows 1 and 2 with it (a command that takes the axis
        // goes on from its velocity instead).
        if (ax->StRef(Ax::ST_ACT_MOVE) == nullptr)
            WriteRows(ax, McTrackRows{}, w.T);
        return true;
    }
    if (mcAxisTrackStopping(w, ax->St(Ax::ST_V_T1), r)) {
        WriteRows(ax, r, w.T);
        return true;
    }
    return false;
}

}  // namespace

XSHORT OM_Track::Start(XBYTE bWarm)
{
    if (bWarm == 0) {
        XBufReset(GetArrAddr(ARR_B));
        XSetStatLong(this, ST_IS, 0);
    }
    return XR_OK;
}

XSHORT OM_Track::Step()
{
    McPassRef(this, IN_AXIS, OUT_AXIS);
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    for (XSHORT o : {OUT_IN_TRACK, OUT_BUSY, OUT_ABORTED, OUT_ERROR, OUT_ACTIVE})
        XSetOutBool(this, o, false);
    OM_Axis* ax = McAxisOf(this, IN_AXIS, &m_AxisMemo);
    if (ax == nullptr) {
        Fail(this, XR_MC_FAILURE);
        return XR_OK;
    }
    if (McAxisPeriodDiffers(T, ax)) {
        Fail(this, XR_MC_PERIOD_CONFLICT);
        return XR_OK;
    }
    _XABV* ring = GetArrAddr(ARR_B);
    const double posvel = XInDouble(this, IN_POSVEL);
    // A sample that is no number stays out of the ring (it would spoil the rate for iLen ticks).
    const bool bSample = std::isfinite(posvel);
    if (bSample && !McPushDoubleAsIs(ring, posvel))
        XPushDouble(ring, posvel);

    const bool bHolds = ax->StRef(Ax::ST_ACT_MOVE) == this;
    McTrackWork w = StartWork(this, ax, T, bHolds, posvel);
    const McTrackModes m{XInBool(this, IN_TRACKP), XInBool(this, IN_TRACKV), XInBool(this, IN_JOGP),
                         XInBool(this, IN_JOGN)};
    const McTrackSoftLimits sw{ax->InBool(Ax::IN_EN_LIM_POS), ax->In(Ax::IN_SW_LIM_POS),
                               ax->InBool(Ax::IN_EN_LIM_NEG), ax->In(Ax::IN_SW_LIM_NEG)};
    mcAxisTrackShape(w, m, sw);

    XLONG is = XStatLong(this, ST_IS);
    if (!m.trackP && !m.trackV)
        is = 0;
    else if (is <= kRing)
        ++is;
    XSetStatLong(this, ST_IS, is);

    if (!m.Any() && !bHolds)
        return XR_OK;  // idle
    if (bHolds)
        ClearOwnMarks(this, ax);
    if (XLONG e = XR_OK; Refused(this, ax, w.lim, T, (m.trackP || m.trackV) && !bSample, &e)) {
        Fail(this, e);
        if (RefusedWhileHolding(ax, bHolds)) {
            // No motion from the refused value: the axis brakes from its present state with
            // the limits of the last good tick (the axis's own before any), as with the mode
            // inputs off. Left alone, it ran on the look-ahead rows written before.
            McTrackWork wb = StartWork(this, ax, T, bHolds, 0.0);
            wb.lim = m_LastLim.vMax > 0.0 ? m_LastLim : Limits(this, ax, T, false);
            McTrackRows r;
            r.s = ax->St(Ax::ST_S);
            r.s0 = ax->St(Ax::ST_S0);
            if (!StopStep(this, ax, wb, r)) {
                mcAxisTrackApply(wb, r);
                WriteRows(ax, r, T);
            }
        }
        return XR_OK;
    }
    m_LastLim = w.lim;
    if (!bHolds)
        TakeOver(this, ax, w.lim);
    XSetOutBool(this, OUT_ACTIVE, true);

    McTrackRows r;
    r.s = ax->St(Ax::ST_S);
    r.s0 = ax->St(Ax::ST_S0);
    const XLONG len = XInLong(this, IN_LEN);
    McTrackHist h;
    h.iLen = len;
    h.is = is;
    if (len > 0 && XArrItemCount(ring) > len)
        h.old = XBufItemD(ring, -(len + 1));
    if (m.trackP || w.limitFlag || m.trackV || m.jogP || m.jogN) {
        const bool bReached =
            m.trackP || w.limitFlag ? mcAxisTrackPosition(w, h, r) : mcAxisTrackVelocity(w, h, r);
        if (bReached) {
            WriteRows(ax, r, T);
            XSetOutBool(this, OUT_IN_TRACK, true);
            return XR_OK;
        }
    } else if (StopStep(this, ax, w, r)) {
        return XR_OK;
    }
    mcAxisTrackApply(w, r);
    WriteRows(ax, r, T);
    return XR_OK;
}
