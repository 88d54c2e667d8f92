// OM_AxisSpline: sampling of the axis, the state machine as a table, the plan and outputs.
#include "McSpline.h"

#include <cmath>
#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "executive/XSequence.h"
#include "platform/XPrint.h"

template class XBlockDef<OM_AxisSpline>;

namespace {

using Sp = OM_AxisSpline;
using Ax = OM_Axis;

constexpr XDWORD kMsgChange = 0x1000;
constexpr XDWORD kMsgLock = 0x2000;

// ---- The state machine ------------------------------------------------------------------------

// What happens at a call: an accepted sample, classified by the state and by how it relates
// to the stored prediction, or the end of the running segment.
enum class Ev : XBYTE {
    First,     // first sample (idle)
    Resume,    // a sample while extrapolating
    Again,     // the next tick's sample while locked: two samples in one segment
    Continue,  // the next tick, on the prediction, its t1 on the stored t2
    Changed,   // the next tick, on the prediction, its t1 off the stored t2
    Off,       // the next tick, off the prediction: the position jumped
    Skip,      // one tick missed, on the stored t2
    SkipOff,   // one tick missed, off the stored t2
    Starved,   // two or more ticks missed
    SegEnd,    // the running segment has run out
};

// What a transition does with the plan.
enum class Act : XBYTE {
    Keep,        // no new plan
    Restart,     // new plan from the set-point now, the segment's time restarts at 0
    Redirect,    // new plan from the set-point now to the end of the running segment
    ToT1,        // next segment: from the plan's end to the stored t1
    ToT2,        // next segment: from the stored t1 to the stored t2
    Extrapolate  // constant velocity from the stored t2
};

enum class Msg : XBYTE { None, Lock1, Change, Lock2, Change2, Starvation };

constexpr XDWORD S(XLONG s) { return 1u << (s + 8); }
constexpr XDWORD kMoving = S(Sp::LOCKED) | S(Sp::RUNNING) | S(Sp::PREDICTED) | S(Sp::REDIRECTED) |
                           S(Sp::JUMPED) | S(Sp::DOUBLE_SAMPLE);
constexpr XDWORD kTowardsT1 = S(Sp::RUNNING) | S(Sp::REDIRECTED) | S(Sp::JUMPED) | S(Sp::DOUBLE_SAMPLE);

struct Transition {
    XDWORD from;  // states (S bits)
    Ev ev;
    XLONG to;
    Act act;
    Msg msg;
};

// Every transition; a state and event without a row change nothing. PREDICTED's segment end
// goes to EXTRAPOLATING_LATE instead when the axis is already past its next tick.
constexpr Transition kTransitions[] = {
    {S(Sp::IDLE), Ev::First, Sp::RUNNING, Act::Restart, Msg::None},
    {S(Sp::EXTRAPOLATING) | S(Sp::EXTRAPOLATING_LATE), Ev::Resume, Sp::RUNNING, Act::Restart, Msg::None},
    {S(Sp::LOCKED), Ev::Again, Sp::DOUBLE_SAMPLE, Act::Restart, Msg::Lock1},
    {S(Sp::PREDICTED), Ev::Continue, Sp::RUNNING, Act::Keep, Msg::None},
    {kTowardsT1, Ev::Continue, Sp::LOCKED, Act::Keep, Msg::None},
    {S(Sp::PREDICTED), Ev::Changed, Sp::REDIRECTED, Act::Redirect, Msg::None},
    {kTowardsT1, Ev::Changed, Sp::LOCKED, Act::Keep, Msg::None},
    {kMoving, Ev::Off, Sp::JUMPED, Act::Restart, Msg::Change},
    {S(Sp::PREDICTED), Ev::Skip, Sp::LOCKED, Act::Keep, Msg::None},
    {kMoving & ~S(Sp::PREDICTED), Ev::Skip, Sp::RUNNING, Act::Restart, Msg::Lock2},
    {kMoving, Ev::SkipOff, Sp::JUMPED, Act::Restart, Msg::Change2},
    {kMoving, Ev::Starved, Sp::RUNNING, Act::Restart, Msg::Starvation},
    {S(Sp::LOCKED), Ev::SegEnd, Sp::RUNNING, Act::ToT1, Msg::None},
    {kTowardsT1, Ev::SegEnd, Sp::PREDICTED, Act::ToT2, Msg::None},
    {S(Sp::PREDICTED), Ev::SegEnd, Sp::EXTRAPOLATING, Act::Extrapolate, Msg::None},
};

const Transition* Find(XLONG state, Ev ev)
{
    if (state < -8 || state > 23)
        return nullptr;
    for (const Transition& t : kTransitions)
        if ((t.from & S(state)) != 0 && t.ev == ev)
            return &t;
    return nullptr;
}

// ---- Sampling ---------------------------------------------------------------------------------

// What the block reads of the axis at one call.
struct Snapshot {
    XLONG state = 0;
    XLONG tick = 0;
    double T = 0.0;
    double idlePos = 0.0;
    bool accepted = false;  // the sample below is complete and consistent
    McSplineState cur, t1, t2;
    double maxTrq = 0.0, kta = 0.0;
    double tolP = 0.0, tolV = 0.0, tolA = 0.0;
};

// Row k of the axis as a sample state: positions summed as (s0 + sAdd) + s + s2.
McSplineState Row(const OM_Axis* ax, int k, bool sup)
{
    const XSHORT p = static_cast<XSHORT>(Ax::ST_S + 4 * k), q = static_cast<XSHORT>(Ax::ST_S2 + 4 * k);
    McSplineState s;
    s.p = ax->St(Ax::ST_S0) + ax->St(Ax::ST_SADD) + ax->St(p);
    if (sup)
        s.p += ax->St(q);
    s.v = ax->St(static_cast<XSHORT>(p + 1)) + (sup ? ax->St(static_cast<XSHORT>(q + 1)) : 0.0);
    s.a = ax->St(static_cast<XSHORT>(p + 2)) + (sup ? ax->St(static_cast<XSHORT>(q + 2)) : 0.0);
    s.m = ax->St(static_cast<XSHORT>(p + 3)) + (sup ? ax->St(static_cast<XSHORT>(q + 3)) : 0.0);
    return s;
}

// Reads the axis while holding its task's run lock, taken without waiting: false when the
// axis's task is running (nothing read). A task that has no run lock (an axis outside an
// executive) is read as it stands.
bool ReadAxis(const OM_Axis* ax, Snapshot* pSnap)
{
    XSequence* pTask = dynamic_cast<XSequence*>(ax->GetOwnerTask());
    OSMutex* pLock = pTask != nullptr ? &pTask->GetRunLock() : nullptr;
    if (pLock != nullptr && !pLock->Take(0))
        return false;
    Snapshot& s = *pSnap;
    s.state = ax->State();
    s.tick = ax->StL(Ax::ST_TICK);
    s.T = ax->St(Ax::ST_SAMPLE);
    const bool sup = ax->Superimposed();
    s.idlePos = ((ax->St(Ax::ST_S0) + ax->St(Ax::ST_S)) + (sup ? ax->St(Ax::ST_S2) : 0.0)) + ax->St(Ax::ST_SADD);
    if (!(ax->Buf() & MCB_PREPARING)) {
        const XLONG ltick = ax->StL(Ax::ST_TICK);
        s.cur = Row(ax, 0, sup);
        s.t1 = Row(ax, 1, sup);
        s.t2 = Row(ax, 2, sup);
        s.maxTrq = ax->In(Ax::IN_MAX_TRQ);
        s.kta = ax->In(Ax::IN_KTA);
        s.tolP = kMcEps * std::fabs(ax->In(Ax::IN_MAX_POS) - ax->In(Ax::IN_MIN_POS));
        s.tolV = ax->EpsV();
        s.tolA = ax->EpsA();
        s.accepted = !(ax->Buf() & MCB_PREPARING) && ax->StL(Ax::ST_TICK) == ltick;
        s.tick = ltick;
    }
    if (pLock != nullptr)
        pLock->Give();
    return true;
}

bool Matches(const McSplineState& a, const McSplineState& b, const Snapshot& s)
{
    return std::fabs(a.p - b.p) <= s.tolP && std::fabs(a.v - b.v) <= s.tolV && std::fabs(a.a - b.a) <= s.tolA;
}

// Difference of two tick counters that may have wrapped around.
XLONG TickDiff(XLONG a, XLONG b) { return static_cast<XLONG>(static_cast<XDWORD>(a) - static_cast<XDWORD>(b)); }

}  // namespace

// ---- Pins -------------------------------------------------------------------------------------

bool OM_AxisSpline::PolyOk() const
{
    const _XABV* a = GetArrAddr(ARR_POLY);
    return a->pData != nullptr && a->lByteSize >= 10 * 8;
}

McSplinePlan OM_AxisSpline::Plan() const
{
    McSplinePlan plan;
    std::memcpy(plan.c, GetArrAddr(ARR_POLY)->pData, sizeof plan.c);
    return plan;
}

void OM_AxisSpline::SetPlan(const McSplinePlan& plan) const
{
    std::memcpy(GetArrAddr(ARR_POLY)->pData, plan.c, sizeof plan.c);
}

void OM_AxisSpline::ClearPlan() const
{
    _XABV* a = GetArrAddr(ARR_POLY);
    std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
    a->lTail = 0;
    a->lHead = a->lByteSize;
}

McSplineState OM_AxisSpline::Stored(XSHORT first) const
{
    return McSplineState{XStatDouble(this, first), XStatDouble(this, static_cast<XSHORT>(first + 1)),
                         XStatDouble(this, static_cast<XSHORT>(first + 2)),
                         XStatDouble(this, static_cast<XSHORT>(first + 3))};
}

void OM_AxisSpline::Store(XSHORT first, const McSplineState& s) const
{
    XSetStatDouble(this, first, s.p);
    XSetStatDouble(this, static_cast<XSHORT>(first + 1), s.v);
    XSetStatDouble(this, static_cast<XSHORT>(first + 2), s.a);
    XSetStatDouble(this, static_cast<XSHORT>(first + 3), s.m);
}

bool OM_AxisSpline::Traced(XDWORD dwMask)
{
    return XPrintEnabled(dwMask) && (GetRTFlags() & XRTF_TRACE);
}

// ---- Cycle ------------------------------------------------------------------------------------

XSHORT OM_AxisSpline::Start(XBYTE bWarm)
{
    if (!PolyOk())
        return XR_MC_INVALID_PARAM;
    if (!bWarm) {
        ClearPlan();
        XSetStatLong(this, ST_STATE, IDLE);
        XSetStatDouble(this, ST_TIME, 0.0);
        m_dAxisT = 0.0;
    }
    return XR_OK;
}

// The working state of a call: the axis as read, the state and the plan as they change.
struct OM_AxisSpline::Work {
    Snapshot snap;
    bool got = false;
    XLONG state = 0;
    double T = 0.0;
    McSplinePlan plan;
    double time = 0.0;
    bool bPlan = false;
    double t0 = 0.0;
    McSplineState s0, s1;
    Ev ev = Ev::First;
};

// A new accepted sample: classified, the transition taken, the samples stored.
void OM_AxisSpline::TakeSample(Work& w, XLONG delta, XLONG xTick)
{
    Snapshot& snap = w.snap;
    w.bPlan = true;
    w.t0 = w.time;
    // Torques below the tolerance of MaxTorque stand for kta x acceleration.
    if (snap.maxTrq != 0.0 && snap.kta != 0.0) {
        for (McSplineState* p : {&snap.cur, &snap.t1, &snap.t2})
            if (std::fabs(p->m) < kMcEps * snap.maxTrq)
                p->m = snap.kta * p->a;
    }
    w.s0 = snap.cur;
    w.s1 = snap.t1;
    Classify(w, delta);
    Transit(w, xTick);
    Store(ST_X1, snap.t1);
    Store(ST_X2, snap.t2);
    XSetStatLong(this, ST_TICK, snap.tick);
}

// The event of the sample, by the state and by how the sample meets the stored prediction; a
// moving state starts its new plan from the plan's set-point now.
void OM_AxisSpline::Classify(Work& w, XLONG delta) const
{
    const Snapshot& snap = w.snap;
    const XLONG state = w.state;
    w.ev = Ev::First;
    const XDWORD bit = (state >= -8 && state <= 23) ? S(state) : 0;
    if (state == EXTRAPOLATING || state == EXTRAPOLATING_LATE) {
        w.ev = Ev::Resume;
        w.s0 = McSplineAt(w.plan, w.time / w.T, w.T);
    } else if (bit & kMoving) {
        w.s0 = McSplineAt(w.plan, w.time / w.T, w.T);
        if (delta == 1 && state == LOCKED)
            w.ev = Ev::Again;
        else if (delta == 1)
            w.ev = !Matches(snap.cur, Stored(ST_X1), snap) ? Ev::Off
                   : Matches(snap.t1, Stored(ST_X2), snap) ? Ev::Continue
                                                           : Ev::Changed;
        else if (delta == 2)
            w.ev = Matches(snap.cur, Stored(ST_X2), snap) ? Ev::Skip : Ev::SkipOff;
        else
            w.ev = Ev::Starved;
    }
}

// The transition of the event: the new state, what it does with the plan, its message.
void OM_AxisSpline::Transit(Work& w, XLONG xTick)
{
    const Snapshot& snap = w.snap;
    const Transition* tr = Find(w.state, w.ev);
    if (tr == nullptr)
        return;  // no transition (BAD_RATIO): the stored samples only
    w.state = tr->to;
    if (tr->act == Act::Keep) {
        w.bPlan = false;
    } else if (tr->act == Act::Restart) {
        w.t0 = 0.0;
        w.time = 0.0;
    }
    switch (tr->msg) {
    case Msg::None: break;
    case Msg::Lock1:
        if (Traced(kMsgLock))
            dPrint(kMsgLock, u"OM_AxisSpline: LOST LOCK1 \n");
        break;
    case Msg::Change:
        if (Traced(kMsgChange))
            dPrint(kMsgChange,
                   u"OM_AxisSpline: CHANGE CURRENT POSITION (state=%i, s0=%lf, xpos1=%lf, v0=%lf, "
                   u"xvel1=%lf, a0=%lf, xacc1=%lf)\n",
                   static_cast<int>(snap.state), snap.cur.p, XStatDouble(this, ST_X1), snap.cur.v,
                   XStatDouble(this, static_cast<XSHORT>(ST_X1 + 1)), snap.cur.a,
                   XStatDouble(this, static_cast<XSHORT>(ST_X1 + 2)));
        break;
    case Msg::Lock2:
        if (Traced(kMsgLock))
            dPrint(kMsgLock, u"OM_AxisSpline: LOST LOCK2\n");
        break;
    case Msg::Change2:
        if (Traced(kMsgChange))
            dPrint(kMsgChange, u"OM_AxisSpline: CHANGE CURRENT POSITION2\n");
        break;
    case Msg::Starvation:
        if (Traced(kMsgLock))
            dPrint(kMsgLock, u"OM_AxisSpline: STARVATION(ltick=%i,xTick=%i)\n", static_cast<int>(snap.tick),
                   static_cast<int>(xTick));
        break;
    }
}

// The period P on: where the running segment runs out, the next one towards the stored
// samples, or the extrapolation from the last of them.
void OM_AxisSpline::EndSegment(Work& w, double P) const
{
    const double T = w.T;
    w.time += P;
    if (w.time <= T)
        return;
    const Transition* tr = Find(w.state, Ev::SegEnd);
    if (tr == nullptr)
        return;
    w.time -= T;
    switch (tr->act) {
    case Act::ToT1:
        w.s0 = McSplineAt(w.plan, 1.0, T);
        w.s1 = Stored(ST_X1);
        w.bPlan = true;
        w.t0 = 0.0;
        break;
    case Act::ToT2:
        w.s0 = Stored(ST_X1);
        w.s1 = Stored(ST_X2);
        w.bPlan = true;
        w.t0 = 0.0;
        break;
    default:
        McSplineExtrapolate(Stored(ST_X2), T, &w.plan);
        w.bPlan = false;
        break;
    }
    w.state = tr->to;
    if (tr->act == Act::Extrapolate && w.got && TickDiff(w.snap.tick, XStatLong(this, ST_TICK)) > 1)
        w.state = EXTRAPOLATING_LATE;
}

// The new plan where one is due, the state stored, the set-point of now on the outputs.
void OM_AxisSpline::Publish(Work& w) const
{
    const double T = w.T;
    if (w.bPlan && w.state != BAD_RATIO) {
        if (!McSplineReplan(w.t0 / T, w.s0, w.s1, T, &w.plan))
            w.time = 0.0;  // no room left in the segment: a whole period from the set-point
    }
    SetPlan(w.plan);
    XSetStatDouble(this, ST_TIME, w.time);
    XSetStatLong(this, ST_STATE, w.state);

    if (w.state == BAD_RATIO) {
        XSetOutDouble(this, OUT_POS, XStatDouble(this, ST_X1));
        XSetOutDouble(this, OUT_VEL, XStatDouble(this, static_cast<XSHORT>(ST_X1 + 1)));
        XSetOutDouble(this, OUT_TRQ, XStatDouble(this, static_cast<XSHORT>(ST_X1 + 3)));
    } else if (w.state != IDLE) {
        const McSplineState s = McSplineAt(w.plan, w.time / T, T);
        XSetOutDouble(this, OUT_POS, s.p);
        XSetOutDouble(this, OUT_VEL, s.v);
        XSetOutDouble(this, OUT_TRQ, s.m);
    }
    XSetOutLong(this, OUT_STATE, w.state);
}

XSHORT OM_AxisSpline::Step()
{
    if (!PolyOk())
        return XR_MC_INVALID_PARAM;
    OM_Axis* ax = McAxisOf(this, IN_AXIS);
    if (ax == nullptr) {
        XSetStatLong(this, ST_STATE, IDLE);
        XSetOutLong(this, OUT_STATE, IDLE);
        return XR_OK;
    }
    Work w;
    const Snapshot& snap = w.snap;
    w.got = ReadAxis(ax, &w.snap);
    const bool got = w.got;
    if (got)
        m_dAxisT = snap.T;
    const double T = m_dAxisT, P = GetPeriod();
    if (!(P > 0.0))
        return XR_NO_PERIOD;

    XLONG state = XStatLong(this, ST_STATE);
    if (got && state == IDLE) {
        // Idle: the output follows the axis once two calls read the same position.
        if (snap.idlePos == XStatDouble(this, ST_X1))
            XSetOutDouble(this, OUT_POS, snap.idlePos);
        XSetStatDouble(this, ST_X1, snap.idlePos);
        XSetOutDouble(this, OUT_VEL, 0.0);
        XSetOutDouble(this, OUT_TRQ, 0.0);
        XSetStatLong(this, ST_TICK, static_cast<XLONG>(static_cast<XDWORD>(snap.tick) - 1u));
    }
    if (got && snap.state == MC_DISABLED) {
        XSetStatLong(this, ST_STATE, IDLE);
        XSetOutLong(this, OUT_STATE, IDLE);
        return XR_OK;
    }
    if (!(T > 0.0)) {
        XSetOutLong(this, OUT_STATE, state);
        return XR_OK;
    }
    if (T < 2.0 * P)
        state = BAD_RATIO;

    w.state = state;
    w.T = T;
    w.plan = Plan();
    w.time = XStatDouble(this, ST_TIME);
    w.t0 = w.time;
    const XLONG xTick = XStatLong(this, ST_TICK);
    const XLONG delta = TickDiff(snap.tick, xTick);
    if (got && snap.accepted && delta > 0)
        TakeSample(w, delta, xTick);
    EndSegment(w, P);
    Publish(w);
    return XR_OK;
}
