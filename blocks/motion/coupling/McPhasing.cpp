// The cycle of the phasing blocks (see McPhasing.h).
#include "McPhasing.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "axis/McMoveSlots.h"
#include "axis/McPhaseShift.h"
#include "axis/McRowRule.h"
#include "blocks/XBlockDefCycle.h"
#include "coupling/McCouple.h"

template class XBlockDef<MCP_PhasingAbsolute, McPhasingBase>;
template class XBlockDef<MC_PhasingAbsolute, McPhasingBase>;
template class XBlockDef<MCP_PhasingRelative, McPhasingBase>;
template class XBlockDef<MC_PhasingRelative, McPhasingBase>;

namespace {

using Ax = OM_Axis;
using namespace mcphase;

// One tick of one phasing block on its slave: the statics loaded at the start and stored at
// the end, the steps of the cycle in between.
class PhaseTick {
public:
    PhaseTick(XBlock* pBlock, const McPhasingDef& def, McPhaseHeld& held, OM_Axis* pSlave, const OM_Axis* pMaster,
              double T)
        : m_pBlock(pBlock), m_Def(def), m_Held(held), m_pAx(pSlave), m_pMaster(pMaster), m_dT(T)
    {
        Stats().Load(&m_Prof, pBlock);
        m_Prof.bSecond = true;
        m_Prof.bStrictOverride = true;
        m_bExec = XStatBool(pBlock, def.stExec);
    }

    void Run();

private:
    McProfileStats Stats() const
    {
        return {.si = m_Def.stXs, .vi = m_Def.stXvi, .ps = m_Def.stPs, .err = m_Def.stErr,
                .iAct = m_Def.stIAct, .iLast = m_Def.stILast, .iTick = m_Def.stITick};
    }
    // The limits: latched (MC_ form) or the parameters as they are now (MCP_ form).
    double Lim(int k) const
    {
        return m_Def.bParams ? XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k))
                             : XStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k));
    }
    void SetLim(int k, double v) const
    {
        if (m_Def.bParams)
            XSetPinDouble(&m_pBlock->GetInAddr(static_cast<XSHORT>(IN_V + k))->xav, v);
        else
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stPv + k), v);
    }
    XLONG Mode() const { return m_Def.bParams ? XInLong(m_pBlock, IN_MODE) : XStatLong(m_pBlock, m_Def.stMode); }
    bool Holds() const { return m_pAx->StRef(Ax::ST_ACT_MOVE2) == m_pBlock; }
    void Drop(XLONG err)
    {
        m_Prof.errCode = err;
        Stop();
    }
    // The plan reduced to breakpoint 0: the command is over.
    void Stop()
    {
        m_Prof.iAct = m_Prof.iLast = 0;
        m_Held.bCapped = false;
    }
    // A plan still runs: breakpoints ahead, or its last row capped (it plans again).
    bool Running() const { return m_Prof.iAct >= 0 && (m_Prof.iAct < m_Prof.iLast || m_Held.bCapped); }
    void Supervise();
    void Edge();
    // The about-zero tolerances of Velocity, Acceleration, Deceleration and Jerk (k 0..3).
    std::array<double, 4> Tolerances() const;
    bool AboutZero(int k, double v) const { return std::fabs(v) < Tolerances()[static_cast<size_t>(k)]; }
    // v, or the slave's limit where v is about zero by the tolerances tol.
    double Substituted(int k, double v, const std::array<double, 4>& tol) const;
    bool LimitsOk(const double* lim) const;
    bool Valid() const;
    void TakeLimits();
    // Plans with the limits in force (its Velocity within what the bends of F ahead leave), its
    // jerk within what the slave's MaxJerk leaves at F's slope; planned again while the shift
    // runs (bAgain: after a cap, at a bend's ceiling) with a margin.
    void Plan(bool bAgain)
    {
        m_Held.bCapped = false;
        if (m_Held.vLimPlan != m_Held.lim[0])
            m_dCeiling = NAN;  // found with the Velocity of the plan before
        m_Held.vLimPlan = m_Held.lim[0];
        m_Held.vPlan = BendCeiling();
        // The planner cruises at its Velocity from a start within 1e-6 of it: a plan made at a
        // bend's ceiling from an offset at about that velocity cruises at the offset's own.
        const double vMul = m_pAx->St(Ax::ST_VMUL), v1 = std::fabs(m_pAx->St(Ax::ST_V2_T1));
        if (m_Held.vPlan < m_Held.lim[0] && vMul > 0.0 && std::fabs(m_Held.vPlan * vMul - v1) <= 2e-6 * v1)
            m_Held.vPlan = v1 / vMul;
        m_Prof.V = m_Held.vPlan;
        m_Prof.A = m_Held.lim[1];
        m_Prof.D = m_Held.lim[2];
        m_Prof.J = CappedJerk(m_Held.lim[3], bAgain ? 0.9 : 1.0);
        McPlanPhase(&m_Prof, m_pAx, m_dT);
    }
    double CappedJerk(double j, double share) const;
    // The Velocity (up to the plan's own) that keeps the slave's limits through the bends of F
    // ahead; found once a tick.
    double BendCeiling() const
    {
        if (std::isnan(m_dCeiling))
            m_dCeiling = FindBendCeiling();
        return m_dCeiling;
    }
    double FindBendCeiling() const;
    // Beside a cam, the ceiling has moved off the Velocity the running plan was made with.
    bool CeilingMoved() const;
    void Sample(int k) { McSampleProfile(&m_Prof, m_pAx, m_pBlock, k, m_dT); }
    // Plans again (Plan) and samples rows 1 and 2, each capped (Cap); bRunning for a plan
    // made again for a shift that runs.
    void PlanAndSample(bool bRunning = false)
    {
        const bool bAgain = m_Held.bCapped;
        Plan(bAgain || bRunning);
        // A capped shift planned again at its target has nothing left to move: not the
        // warning of a command that had nothing to move.
        if ((bAgain || bRunning) && m_Prof.errCode == XR_FALSE)
            m_Prof.errCode = XR_OK;
        Sample(1);
        m_Held.bCapped = Cap(1);
        Sample(2);
        m_Held.bCapped = Cap(2) || m_Held.bCapped;
    }
    // The offset's row k (1 or 2), as just sampled, capped to what the coupled motion leaves
    // of the slave's limits (see the definition). True when it was capped.
    bool Cap(int k);
    void Store() const;

    XBlock* const m_pBlock;
    const McPhasingDef& m_Def;
    McPhaseHeld& m_Held;
    OM_Axis* const m_pAx;
    const OM_Axis* const m_pMaster;
    const double m_dT;
    McProfile m_Prof;
    bool m_bExec = false;
    mutable double m_dCeiling = NAN;
};

// While a command is taken: another holder's take-over, the slave's state.
void PhaseTick::Supervise()
{
    const XLONG buf = m_pAx->Buf();
    const bool bRunning = Running();
    if (buf & MCB_NEW_MOVE) {
        if (bRunning)
            m_Prof.errCode = XR_MC_ABORTED;
        Stop();
    } else if (buf & MCB_NEW_MOVE_3) {
        if (Holds()) {
            m_pAx->SetStL(Ax::ST_BUF, buf & ~MCB_NEW_MOVE_3);
        } else {
            if (bRunning)
                m_Prof.errCode = XR_MC_ABORTED;
            Stop();
        }
    } else if (bRunning) {
        const XLONG st = m_pAx->State();
        if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING)
            Drop(XR_MC_AXIS_STATE);
        else if (st == MC_ERRORSTOP)
            Drop(m_pAx->StL(Ax::ST_ERR));
    }
}

// The coupling that drives the slave (null when none does, or none whose rows follow a map).
const McCouple* CouplingOf(const OM_Axis* ax)
{
    const void* act = ax->StRef(Ax::ST_ACT_MOVE);
    return act != nullptr ? dynamic_cast<const McCouple*>(static_cast<const XBlock*>(act)) : nullptr;
}

// An interval of offset accelerations; empty when lo > hi.
struct Band {
    double lo = -INFINITY, hi = INFINITY;
    void Meet(double a, double b)
    {
        lo = std::fmax(lo, a);
        hi = std::fmin(hi, b);
    }
    // The a for which f (p + a) lies in [L, H] (f not 0), met.
    void MeetScaled(double f, double p, double L, double H)
    {
        double a = L / f - p, b = H / f - p;
        if (f < 0.0)
            std::swap(a, b);
        Meet(a, b);
    }
    // With a in it.
    Band With(double a) const { return {std::fmin(lo, a), std::fmax(hi, a)}; }
    // With 0 in it: the offset may always keep its velocity.
    Band WithZero() const { return With(0.0); }
    // a clamped into the band (unchanged by an empty band).
    double Nearest(double a) const { return lo <= hi ? std::clamp(a, lo, hi) : a; }
};

// a moved into the band jerk as far as the band keep (a in it) lets it.
double Within(double a, const Band& keep, const Band& jerk)
{
    return keep.Nearest(jerk.Nearest(a));
}

// How far beyond its Velocity the offset is pushed for the slave's limits; further only where
// that leaves the slave beyond them (CapShiftRow's rescue).
constexpr double kPushOverVelocity = 1.05;

// What the cap needs of the shift to push the offset (PushRange).
struct ShiftAim {
    double target = NAN;     // the shift's target offset
    double vMax = INFINITY;  // the offset's Velocity (times the override)
};

// The offset's accelerations the cap may take beyond holding it (a band with 0 in it): braking
// toward rest, at most the slave's Deceleration and never past rest; speeding up only toward the
// target, at most the slave's Acceleration and never beyond over (1.05) times the offset's
// Velocity.
Band PushRange(const OM_Axis* ax, const McSva& o, double T, const ShiftAim& aim, double over = kPushOverVelocity)
{
    if (o.v == 0.0)
        return {0.0, 0.0};
    const double A = ax->In(Ax::IN_A_APPL), D = ax->In(Ax::IN_D_APPL);
    const double dir = o.v > 0.0 ? 1.0 : -1.0;
    const double brake = std::fmin(D, std::fabs(o.v) / T);
    const double speed =
        (aim.target - o.s) * dir > 0.0 ? std::clamp((over * aim.vMax - std::fabs(o.v)) / T, 0.0, A) : 0.0;
    return dir > 0.0 ? Band{-brake, speed} : Band{-speed, brake};
}

// The coupling moves the slave as F(b + o) (McCouple::ShiftSlope, ShiftBase): velocity
// F'(x) (b' + o'), acceleration F''(x) (b' + o')^2 + F'(x) (b'' + o''), x = b + o. A gear's F
// is a fixed multiple g, so the offset's acceleration adds g times itself on top of the
// master's; a cam's slope and curvature vary with x; combine-axes adds the offset to the
// combination itself (g = 1). The offset's own limits cannot keep the slave's then: a shift with
// half the slave's acceleration on a master that takes the other half breaks it. Each row of
// the offset is therefore capped as it is sampled: its acceleration (and the mean of the tick
// that ends there) is kept where the slave's acceleration keeps Acceleration while speeding up
// and Deceleration while slowing down (the smaller of the two while the slave's velocity is
// about to turn), and its velocity where the slave's keeps MaxVelocityAppl; the acceleration
// never beyond 0, so that the offset's acceleration adds nothing to a master that alone goes
// beyond them, and never against the plan, except that the offset is braked (down to rest,
// never reversed) where its velocity would take the slave beyond MaxVelocityAppl, and pushed
// where in a bend its velocity takes the slave beyond the band that the master side alone keeps
// (PushRange, below). A capped row
// holds the capped acceleration over its tick; the next tick plans again from there, with the
// offset's own limits (its jerk within what the slave's MaxJerk leaves at F's slope), so the
// shift takes what the master leaves of the slave's limits as it goes. On a jerk-limited slave
// the row's acceleration is then moved, as far as those bands let it, toward the offset's
// acceleration of row k - 1 until the slave's changes by at most MaxJerk T (the master's jerk
// and the offset's add up: a cap that brought the offset's acceleration down at the slave's
// MaxJerk as the slave neared V, while the master's began to ramp, stepped the slave's by
// 1.27 MaxJerk T). Where F bends, its slope
// and curvature are taken at the row's position for the offset's acceleration 0 and for the
// one planned, and the cap keeps the slave's limits for every slope and curvature between
// them (the capped acceleration lies between the two; where the band moves it beyond, the
// bounds are taken once more over that range). Row k (1 or 2) follows row k - 1: with
// bIntegrate the row is integrated over its tick from row k - 1 at the capped acceleration,
// else (row 1 of a new plan, whose position and velocity the coupling may have written the
// slave from already) only its acceleration is capped. Without such a coupling (a ramp-in, a
// chase, a slave no coupling drives) nothing is capped. With bAhead (the phasing block's own
// cap, which may run between a master axis's cycle and its driving block) a master's row 2
// that the axis has only shifted (position and velocity those of row 1 to the bit,
// acceleration 0, moving) is taken as its row 1 carried on at its acceleration, through its
// share of b (McCouple::ShiftRowAhead; each master by itself, so also where a combination's
// other master is written): read as it stood, a master that accelerated seemed to stop
// accelerating every tick, and the cap held the offset's acceleration against its plan for it
// (the coupling, after the driving block, saw the master as it was): the offset ran on to 2.7
// times its own Velocity (in a bend: -712). True when the row was capped.
bool CapShiftRow(OM_Axis* ax, const McCouple* couple, int k, bool bIntegrate, double T, const ShiftAim& aim,
                 bool bAhead = false)
{
    double f1b = 0.0, f2b = 0.0, f1a = 0.0, f2a = 0.0;
    McSva b1, b2;
    if (couple == nullptr || !couple->ShiftBase(k - 1, &b1) || !couple->ShiftBase(k, &b2))
        return false;
    if (bAhead && k == 2)
        couple->ShiftRowAhead(&b2, T);
    const XSHORT r1 = static_cast<XSHORT>(Ax::ST_S2 + 4 * (k - 1)), r2 = static_cast<XSHORT>(r1 + 4);
    const McSva o1{ax->St(r1), ax->St(r1 + 1), ax->St(r1 + 2)};
    const McSva o2{ax->St(r2), ax->St(r2 + 1), ax->St(r2 + 2)};
    if (!couple->ShiftSlope(b1.s + o1.s, &f1a, &f2a) || !couple->ShiftSlope(b2.s + o2.s, &f1b, &f2b) || f1b == 0.0 ||
        !std::isfinite(f1a) || !std::isfinite(f2a) || !std::isfinite(f1b) || !std::isfinite(f2b))
        return false;
    const double A = ax->In(Ax::IN_A_APPL), D = ax->In(Ax::IN_D_APPL), V = ax->In(Ax::IN_V_APPL);
    // The slave's velocity at row k - 1, at row k as planned and with the offset's velocity held.
    const double vPrev = f1a * (b1.v + o1.v), w0 = b2.v + o1.v, w2 = b2.v + o2.v;
    // The slave's acceleration band at those velocities, in slave units.
    Band slave;
    for (double v : {vPrev, f1b * w2, f1b * w0}) {
        if (v > 0.0)
            slave.Meet(-D, A);
        else if (v < 0.0)
            slave.Meet(-A, D);
        else
            slave.Meet(-std::fmax(A, D), std::fmax(A, D));
    }
    // On a jerk-limited slave the acceleration toward MaxVelocityAppl shrinks with the margin
    // left, so that it ramps out at MaxJerk J as the velocity arrives there (a ramp from a takes
    // a^2 / 2J of velocity, the ticks held at a up to 2 a T more): a bound of the velocity (toV),
    // for which the offset is braked as for V itself. A deceleration beyond Acceleration shrinks
    // with the velocity left, so that it has ramped down to Acceleration when the velocity turns
    // (from d to A takes (d^2 - A^2) / 2J; the ticks held at d up to 3 T more at its rate). That
    // ramp (turn) bounds the row's acceleration, not the tick's mean: beside a master whose
    // acceleration ramps, the mean lies half the master's step off the row's, and judging the
    // ramp by the mean stepped the row by that much on top of the ramp's own step (1.16 MaxJerk
    // T where the ramp began). The mean keeps the regime's limits themselves.
    const double J = ax->In(Ax::IN_JERK);
    Band toV, turn = slave;
    if (J > 0.0 && vPrev != 0.0) {
        const double h = J * T, margin = std::fmax(V - std::fabs(vPrev), 0.0);
        const double aTo = std::sqrt(4.0 * h * h + 2.0 * J * margin) - 2.0 * h;
        const double dTo =
            D > A ? std::fmax(A, std::sqrt(9.0 * h * h + A * A + 2.0 * J * std::fabs(vPrev)) - 3.0 * h) : INFINITY;
        if (vPrev > 0.0) {
            turn.Meet(-dTo, INFINITY);
            toV.Meet(-INFINITY, aTo);
        } else {
            turn.Meet(-INFINITY, dTo);
            toV.Meet(-aTo, INFINITY);
        }
    }
    // On a jerk-limited slave whose master side changes its acceleration (or whose F bends)
    // the slave's acceleration at row k stays within MaxJerk T of row k - 1's, as the coupling
    // makes it: the master's jerk and the offset's add up (times F'), and the offset's own
    // limits know nothing of the master's. Beside a master whose acceleration stays, the offset's
    // plan alone changes the slave's, within its own Jerk (times F'); not beside a cam, whose
    // slope where the offset ramps may be steeper than where the shift planned its jerk (a
    // shift planned on a slope of 0.39 ramped its braking beyond a bend at 1.18: 1.06 MaxJerk T).
    const double aPrev = f1a * (b1.a + o1.a) + f2a * (b1.v + o1.v) * (b1.v + o1.v);
    const bool bJerk =
        J > 0.0 && std::isfinite(aPrev) && (b2.a != b1.a || f2a != 0.0 || f2b != 0.0 || couple->ShiftBends());
    // The offset's acceleration bands for the slopes f and curvature terms c in [cLo, cHi]: at
    // the row (acc), over the tick (mean: the slave's velocity change from vPrev), the slave's
    // velocity within V (vel) and its acceleration's change from row k - 1 (jerk); toV, the
    // acceleration that ramps out toward V, bounds the row too (judged by the mean alone, a
    // plan whose braking still ramped let the slave come within 0.009 of V at 1.2, where 0.99
    // ramps out: a step of 1.05 MaxJerk T).
    struct Bands {
        Band acc, mean, vel, jerk, toV;
    };
    // In a bend the offset's velocity is part of what moves the slave: F'' w^2 grows with it, and
    // so does the change of F'' w^2 along the way. The bend's ceiling leaves a margin for the
    // master's acceleration as it was; a master that then changes it (F' times the change) took
    // the slave beyond its limits with the offset held (-712, or a step beyond MaxJerk T). Where
    // the master side alone (the offset at rest at x) keeps the slave's Acceleration and
    // Deceleration (bPushA), or changes its acceleration within MaxJerk T (bPushJ), it is the
    // offset's velocity through the bend that breaks them: the offset is then pushed as far as
    // the band needs (within PushRange) instead of held. Braking helps where the slave speeds up;
    // where it slows down through the bend, braking the offset adds to its deceleration in that
    // very row, and speeding up toward the target relieves it (at most 0.29 % beyond the
    // offset's Velocity in 1 000 drawn cases). Where 1.05 times the Velocity is not enough (a
    // master that starts braking in a bend the slave passes at its Deceleration: F' b'' and
    // F'' w^2 together beyond it, the offset's speed-up all that relieves it, and that only
    // until the bend or the master's braking ends), the slave's limits come first: the offset is
    // sped up as far as the band needs (rescue: the slave's Acceleration, its velocity still
    // within MaxVelocityAppl) rather than held into -712.
    const bool bBend = f2a != 0.0 || f2b != 0.0 || couple->ShiftBends();
    const double aAlone = f2b * b2.v * b2.v + f1b * b2.a, aAlonePrev = f2a * b1.v * b1.v + f1a * b1.a;
    const double tolS = ax->EpsA();
    const bool bPushA = bBend && McRegimeKeeps(f1b * b2.v, aAlone, A + tolS, D + tolS);
    const bool bPushJ = bBend && bJerk && std::fabs(aAlone - aAlonePrev) <= J * T + tolS;
    const Band push = bPushA || bPushJ ? PushRange(ax, o1, T, aim) : Band{0.0, 0.0};
    const Band rescue = bPushA || bPushJ ? PushRange(ax, o1, T, aim, INFINITY) : Band{0.0, 0.0};
    // A band of the offset's accelerations with h (0, or row k - 1's for the jerk) in it or, with
    // bPush, the push from 0 toward it that the range allows (push, else rescue).
    auto withHold = [&](const Band& r, double h, bool bPush) {
        if (!(r.lo > h || r.hi < h) || r.lo > r.hi || !bPush)
            return r.With(h);
        const double want = r.lo > h ? r.lo : r.hi;
        const double a = Band{std::fmin(push.lo, h), std::fmax(push.hi, h)}.Nearest(want);
        return r.With(a == want ? a : Band{std::fmin(rescue.lo, h), std::fmax(rescue.hi, h)}.Nearest(want));
    };
    auto bandsFor = [&](std::initializer_list<double> slopes, double cLo, double cHi) {
        Bands r;
        for (double f : slopes) {
            if (bJerk)
                r.jerk.MeetScaled(f, b2.a, aPrev - J * T - cLo, aPrev + J * T - cHi);
            r.acc.MeetScaled(f, b2.a, turn.lo - cLo, turn.hi - cHi);
            // The slave's velocity change over the tick with the offset's acceleration a:
            // f (w0 + a T) - vPrev = f T (a + m), m as below (exact 0 for equal slopes).
            const double m = (b2.v - b1.v) / T + (1.0 - f1a / f) * (b1.v + o1.v) / T;
            r.mean.MeetScaled(f, m, slave.lo, slave.hi);
            r.vel.MeetScaled(f * T, w0 / T, -V, V);
            r.vel.MeetScaled(f, b2.a, toV.lo - cLo, toV.hi - cHi);
            r.toV.MeetScaled(f, b2.a, toV.lo - cLo, toV.hi - cHi);
        }
        r.acc = withHold(r.acc, 0.0, bPushA);
        r.mean = withHold(r.mean, 0.0, bPushA);
        // With the offset's acceleration of row k - 1 in it (that alone where no acceleration
        // keeps MaxJerk T for every slope): the offset may always keep its acceleration (a
        // master that alone changes the slave's beyond MaxJerk T is not judged).
        r.jerk = r.jerk.lo <= r.jerk.hi ? withHold(r.jerk, o1.a, bPushJ) : Band{o1.a, o1.a};
        return r;
    };
    const double mean = (o2.v - o1.v) / T;
    const double tolA = ax->EpsA() / std::fabs(f1b);
    // The offset's accelerations that keep the slave's velocity (vel): those into the band, or
    // braking the offset toward rest, never reversing it.
    const double aStop = -o1.v / T;
    auto velLo = [&](const Band& vel) { return std::fmin(vel.lo, std::fmax(aStop, 0.0)); };
    auto velHi = [&](const Band& vel) { return std::fmax(vel.hi, std::fmin(aStop, 0.0)); };
    const bool bToV = std::isfinite(toV.lo) || std::isfinite(toV.hi);
    {
        const double c = f2b * w2 * w2;
        const Bands x = bandsFor({f1b}, c, c);
        if (o2.a >= x.acc.lo - tolA && o2.a <= x.acc.hi + tolA &&
            (!bIntegrate || (mean >= x.mean.lo - tolA && mean <= x.mean.hi + tolA)) &&
            std::fabs(f1b * w2) <= V + ax->EpsV() &&
            (!bIntegrate || !bToV || (mean >= velLo(x.vel) - tolA && mean <= velHi(x.vel) + tolA)) &&
            (!bIntegrate || !bToV || (o2.a >= velLo(x.toV) - tolA && o2.a <= velHi(x.toV) + tolA)) &&
            o2.a >= x.jerk.lo - tolA && o2.a <= x.jerk.hi + tolA)
            return false;
        if (!bIntegrate) {  // the start of a plan: its acceleration alone
            const double a = std::clamp(o2.a, x.acc.lo, x.acc.hi);
            ax->SetSt(static_cast<XSHORT>(r2 + 2), Within(a, x.acc, x.jerk));
            return true;
        }
    }
    // The acceleration held over the tick, for the offset accelerations in [aLo, aHi]: the
    // plan's mean toward 0 into both bands, and the slave's velocity within MaxVelocityAppl
    // where the bands leave room for it.
    auto choose = [&](double aLo, double aHi) {
        double f1z = f1b, f2z = f2b;
        const double xz = b2.s + o1.s + o1.v * T + aLo * T * T / 2.0, xh = b2.s + o1.s + o1.v * T + aHi * T * T / 2.0;
        double f1h = f1b, f2h = f2b;
        if (f2b != 0.0 || f2a != 0.0) {  // F bends: its slope and curvature over the range
            if (!couple->ShiftSlope(xz, &f1z, &f2z) || !couple->ShiftSlope(xh, &f1h, &f2h) || !std::isfinite(f1z) ||
                !std::isfinite(f2z) || !std::isfinite(f1h) || !std::isfinite(f2h) || f1z == 0.0 || f1h == 0.0 ||
                (f1z < 0.0) != (f1b < 0.0) || (f1h < 0.0) != (f1b < 0.0))
                return 0.0;
        }
        const double wLo = w0 + aLo * T, wHi = w0 + aHi * T;
        const double sqLo = wLo * wHi <= 0.0 ? 0.0 : std::fmin(wLo * wLo, wHi * wHi);
        const double sqHi = std::fmax(wLo * wLo, wHi * wHi);
        double cLo = INFINITY, cHi = -INFINITY;
        for (double f2 : {f2z, f2h, f2b})
            for (double sq : {sqLo, sqHi}) {
                cLo = std::fmin(cLo, f2 * sq);
                cHi = std::fmax(cHi, f2 * sq);
            }
        const Bands x = bandsFor({f1z, f1h, f1b}, cLo, cHi);
        const double lo2 = std::fmax(x.acc.lo, x.mean.lo), hi2 = std::fmin(x.acc.hi, x.mean.hi);
        double a = std::clamp(mean, std::fmin(lo2, 0.0), std::fmax(hi2, 0.0));
        if (lo2 <= hi2)
            a = std::clamp(mean, lo2, hi2);
        // Toward the slave's velocity within V: the offset may be braked for it down to rest
        // (a cam's slope grows under an offset that holds its velocity), never reversed, and
        // never driven beyond its plan; as far as the bands let it.
        const double vClamped = std::clamp(a, velLo(x.vel), velHi(x.vel));
        Band keep{std::fmin(lo2, 0.0), std::fmax(hi2, 0.0)};  // the accelerations that keep A, D and V
        if (lo2 <= hi2) {
            a = std::clamp(vClamped, lo2, hi2);
            keep = {lo2, hi2};
            const Band v{std::fmax(lo2, velLo(x.vel)), std::fmin(hi2, velHi(x.vel))};
            if (v.lo <= v.hi)
                keep = v;
        }
        // Toward the slave's acceleration within MaxJerk T of row k - 1's, as far as they let it:
        // toward the offset's acceleration of row k - 1, never past it.
        return Within(a, keep, x.jerk);
    };
    double a = choose(std::fmin(mean, 0.0), std::fmax(mean, 0.0));
    if (a < std::fmin(mean, 0.0) || a > std::fmax(mean, 0.0))
        a = choose(std::min({mean, 0.0, a}), std::max({mean, 0.0, a}));
    const double v = o1.v + a * T;
    ax->SetSt(r2, o1.s + (o1.v + v) / 2.0 * T);
    ax->SetSt(static_cast<XSHORT>(r2 + 1), v);
    ax->SetSt(static_cast<XSHORT>(r2 + 2), a);
    return true;
}

// The offset moves the slave by F' times its own jerk where the master's acceleration stays: a
// shift plans with at most share x MaxJerk over F's slope at row 1 (a gear above 1:1 took the
// slave beyond MaxJerk with the shift's own Jerk). A shift that the cap held plans again with
// 9/10 of it, a margin for a slope that changes along the way: planned with the offset's own
// jerk it was capped again every tick, overshot its target and turned around it without end.
double PhaseTick::CappedJerk(double j, double share) const
{
    const double J = m_pAx->In(Ax::IN_JERK), jMul = m_pAx->St(Ax::ST_JMUL);
    const McCouple* couple = CouplingOf(m_pAx);
    McSva b1;
    double f1 = 0.0, f2 = 0.0;
    if (!(J > 0.0) || !(jMul > 0.0) || m_pAx->State() != MC_SYNCHRONIZED || couple == nullptr ||
        !couple->ShiftBase(1, &b1) || !couple->ShiftSlope(b1.s + m_pAx->St(Ax::ST_S2_T1), &f1, &f2) ||
        !std::isfinite(f1) || f1 == 0.0)
        return j;
    const double jKeep = share * J / (std::fabs(f1) * jMul);
    // A jerk of about 0 stands for no limit: the slave's.
    return j < m_pAx->EpsA() / m_dT ? jKeep : std::fmin(j, jKeep);
}

// The cap of the rows keeps the slave's acceleration F''(x) w^2 + F'(x) (b'' + o'') (w = b' +
// o') by the offset's acceleration, down to holding it at 0; in a bend F'' w^2 alone may be
// beyond the slave's Acceleration or Deceleration, and the offset's velocity is part of w: a
// shift running at its Velocity into a bend took the slave beyond them (-712). So the offset
// plans with a Velocity that keeps, with the master's velocity and acceleration as they are now,
// F'' w^2 within 0.9 of the slave's smaller of Acceleration and Deceleration less what F' b''
// takes (the master's acceleration through the slope: a master speeding up at 0.5 beside a
// shift at that ceiling took the slave to 2.05 of A 2), F' w within MaxVelocityAppl and,
// on a jerk-limited slave, the change of F'' w^2 over a tick (F''' w^3 T, plus w^2 times
// the steps of F'' at the knots a tick's way of x may cross) within 0.9 MaxJerk T, at every
// point of F that x = b + o may reach while the offset brakes from its Velocity to rest (at its
// Deceleration, or what F's largest slope there leaves of the slave's, with its jerk's ramps).
// F is taken by pieces (ShiftPieces: the largest |F'|, |F''|, |F'''| over the part of each
// segment of the cam within that reach), so no bend between two points is missed; at most
// kPieces a way. Where those do not cover the reach (a cam of many short segments), the
// Velocity is lowered until the reach ends within what they cover. Where the master alone
// takes the slave's limits in a bend (no velocity of the offset keeps them) the offset goes on
// at 2 % of its Velocity; a ceiling above 0 but below that is kept (raised to 2 %, a shift
// beside a master at 0.04 took the slave beyond Acceleration in a bend that the master alone
// passed within it). The Velocity in the limit's units (before the override factor), at most
// the one the plan is made with.
double PhaseTick::FindBendCeiling() const
{
    const double vLim = m_Held.vLimPlan;
    const McCouple* couple = CouplingOf(m_pAx);
    const double vMul = m_pAx->St(Ax::ST_VMUL), aMul = m_pAx->St(Ax::ST_AMUL);
    McSva b;
    double f1 = 0.0, f2 = 0.0;
    if (couple == nullptr || !couple->ShiftBends() || m_pAx->State() != MC_SYNCHRONIZED || !(vMul > 0.0) ||
        !(aMul > 0.0) || !couple->ShiftBase(1, &b) || !std::isfinite(b.s) || !std::isfinite(b.v) ||
        !std::isfinite(b.a))
        return vLim;
    const double o = m_pAx->St(Ax::ST_S2_T1), x = b.s + o;
    if (!couple->ShiftSlope(x, &f1, &f2) || !std::isfinite(f1) || f1 == 0.0)
        return vLim;
    // The offset's way: toward its target, else along its velocity.
    const double toGo = m_Prof.ps - o, ov = m_pAx->St(Ax::ST_V2_T1);
    const double dir = toGo != 0.0 ? std::copysign(1.0, toGo) : (ov != 0.0 ? std::copysign(1.0, ov) : 0.0);
    if (dir == 0.0)
        return vLim;
    const double A = m_pAx->In(Ax::IN_A_APPL), D = m_pAx->In(Ax::IN_D_APPL), V = m_pAx->In(Ax::IN_V_APPL);
    const double J = m_pAx->In(Ax::IN_JERK), aS = std::fmin(A, D);
    const double vMax = std::fmin(vLim * vMul, V);
    const double aOff = std::fmin(m_Held.lim[1] * aMul, A), dOff = std::fmin(m_Held.lim[2] * aMul, D);
    const double jOff = J > 0.0 ? CappedJerk(m_Held.lim[3], 1.0) * m_pAx->St(Ax::ST_JMUL) : 0.0;
    if (!(vMax > 0.0) || !(dOff > 0.0) || !(aS > 0.0))
        return vLim;
    // x's speed at most, and the ways it may go: with the master, or either way where the
    // offset may overtake a master going the other way.
    const double wHi = std::fmax(std::fabs(b.v), std::fabs(b.v + dir * vMax));
    if (!(wHi > 0.0))
        return vLim;
    const bool bBoth = b.v * dir < 0.0;
    const double fwd = bBoth || b.v == 0.0 ? dir : std::copysign(1.0, b.v);
    const int nWays = bBoth ? 2 : 1;
    // x's way while the offset brakes from v to rest, with F's largest slope f1m on it.
    const double tRamps = (jOff > 0.0 ? (aOff + dOff) / jOff : 0.0) + 4.0 * m_dT;
    auto dEff = [&](double f1m) { return std::fmin(dOff, aS / f1m); };
    // The offset goes no further than its target (and a ramp's way at v): x's way is at most
    // the master's beside that (a bend beyond the target held a shift that never reached it to
    // the bend's own ceiling, 0.018 of its Velocity).
    auto reach = [&](double v, double f1m) {
        const double t = v / dEff(f1m) + tRamps;
        const double r = std::fmax(std::fabs(b.v), std::fabs(b.v + dir * v)) * t;
        return toGo != 0.0 ? std::fmin(r, std::fabs(b.v) * t + std::fabs(toGo) + v * tRamps) : r;
    };
    // The pieces of each way, taken on where F's slope along them lengthens the reach (a
    // longer reach, 1.25 times, asked at once so that it seldom needs another).
    constexpr int kPieces = 64;
    std::array<std::array<McCamPiece, kPieces>, 2> pieces;
    std::array<McCamWay, 2> way{};
    std::array<bool, 2> bEnds{};
    double f1Max = std::fabs(f1), H = reach(vMax, f1Max);
    for (int pass = 0; pass < 3; ++pass) {
        bool bShort = false;
        for (int k = 0; k < nWays; ++k) {
            McCamWay& w = way[static_cast<size_t>(k)];
            if (bEnds[static_cast<size_t>(k)] || w.covered >= H || w.n >= kPieces)
                continue;
            const double sgn = k == 0 ? fwd : -fwd;
            McCamWay more;
            auto* out = pieces[static_cast<size_t>(k)].data() + w.n;
            if (!couple->ShiftPieces(x + sgn * w.covered, sgn * (H - w.covered), out, kPieces - w.n, &more))
                return std::fmin(vLim, 0.02 * vMax / vMul);  // F no longer to be had along the way
            for (int i = 0; i < more.n; ++i) {
                out[i].at += w.covered;
                f1Max = std::fmax(f1Max, out[i].v);
            }
            w.n += more.n;
            w.covered += more.covered;
            bEnds[static_cast<size_t>(k)] = more.ends;
        }
        const double Hn = reach(vMax, f1Max);
        for (int k = 0; k < nWays; ++k)
            bShort = bShort || (!bEnds[static_cast<size_t>(k)] && way[static_cast<size_t>(k)].covered < Hn);
        H = Hn;
        if (!bShort)
            break;
        H = 1.25 * Hn;
        if (pass == 2)
            H = Hn;
    }
    // The bounds of each piece within the reach.
    double wm = INFINITY;
    const double ell = wHi * m_dT;  // x's way in a tick at most
    double covered = INFINITY;     // the reach that every way covers
    for (int k = 0; k < nWays; ++k) {
        const auto& ps = pieces[static_cast<size_t>(k)];
        const McCamWay& w = way[static_cast<size_t>(k)];
        if (!bEnds[static_cast<size_t>(k)])
            covered = std::fmin(covered, w.covered);
        double f3 = 0.0, steps = 0.0, inWindow = 0.0;
        for (int i = 0, j = 0; i < w.n && ps[static_cast<size_t>(i)].at <= H; ++i) {
            const McCamPiece& q = ps[static_cast<size_t>(i)];
            if (!std::isfinite(q.v) || !std::isfinite(q.a) || !std::isfinite(q.j) || !std::isfinite(q.step))
                return std::fmin(vLim, 0.02 * vMax / vMul);  // a segment beyond bounds: no ceiling to trust
            if (q.a > 0.0)
                wm = std::fmin(wm, std::sqrt(std::fmax(0.9 * aS - q.v * std::fabs(b.a), 0.0) / q.a));
            if (q.v > 0.0)
                wm = std::fmin(wm, V / q.v);
            f3 = std::fmax(f3, q.j);
            // The steps of F'' within a tick's way of x ending at this piece's start.
            inWindow += q.step;
            for (; ps[static_cast<size_t>(j)].at < q.at - ell; ++j)
                inWindow -= ps[static_cast<size_t>(j)].step;
            steps = std::fmax(steps, inWindow);
        }
        // The largest w with F''' w^3 T + steps w^2 within 0.9 MaxJerk T: Newton steps from the
        // smaller of the two terms' own bounds (above the root, within 2^(1/2) of it) stay above
        // the root of a convex rising cubic; a hair below where they end, else (not converged)
        // each term held within half (below the root).
        if (J > 0.0 && (f3 > 0.0 || steps > 0.0)) {
            const double c = 0.9 * J * m_dT;
            auto g = [&](double u) { return (f3 * m_dT * u + steps) * u * u - c; };
            auto within = [&](double share) {
                return std::fmin(f3 > 0.0 ? std::cbrt(share * c / (f3 * m_dT)) : INFINITY,
                                 steps > 0.0 ? std::sqrt(share * c / steps) : INFINITY);
            };
            double u = within(1.0);
            for (int it = 0; it < 8 && g(u) > 0.0; ++it)
                u -= g(u) / ((3.0 * f3 * m_dT * u + 2.0 * steps) * u);
            u *= 1.0 - 1e-9;
            wm = std::fmin(wm, g(u) <= 0.0 ? u : within(0.5));
        }
    }
    // The offset's velocity that keeps |b' + o'| within wm.
    double vo = !(wm < INFINITY) ? INFINITY : bBoth ? wm + std::fabs(b.v) : wm - std::fabs(b.v);
    // Beyond what the pieces cover: the largest v whose reach, (|b'| + v)(v / d + tRamps),
    // ends within it.
    if (covered < reach(std::fmin(vo, vMax), f1Max)) {
        const double d = dEff(f1Max), bv = std::fabs(b.v);
        const double qa = 1.0 / d, qb = tRamps + bv / d, qc = bv * tRamps - covered;
        vo = std::fmin(vo, qc < 0.0 ? 2.0 * -qc / (qb + std::sqrt(qb * qb - 4.0 * qa * qc)) : 0.0);
    }
    if (!(vo < INFINITY))
        return vLim;
    return std::fmin(vLim, (vo > 0.0 ? vo : 0.02 * vMax) / vMul);
}

// Beside a cam, the ceiling (with the Velocity of the running plan: one written since is
// taken at the next plan, as beside any coupling) has moved off the Velocity the plan was made
// with: plan again where it fell by more than 1e-3 of it, or rose by 5 % or back to the
// plan's own; not while the offset brakes within it (toward its end: nothing to gain).
bool PhaseTick::CeilingMoved() const
{
    const McCouple* couple = CouplingOf(m_pAx);
    if (couple == nullptr || !couple->ShiftBends())
        return false;
    const double c = BendCeiling(), v = m_pAx->St(Ax::ST_V2_T1), a = m_pAx->St(Ax::ST_A2_T1);
    if (v * a < 0.0 && std::fabs(v) <= c * m_pAx->St(Ax::ST_VMUL))
        return false;
    return c < m_Held.vPlan * (1.0 - 1e-3) ||
           (c > m_Held.vPlan && (c >= m_Held.vLimPlan || c > 1.05 * m_Held.vPlan));
}

bool PhaseTick::Cap(int k)
{
    if (m_Prof.errCode <= -100 || m_pAx->State() != MC_SYNCHRONIZED)
        return false;
    const ShiftAim aim{m_Prof.ps, m_Held.lim[0] * m_pAx->St(Ax::ST_VMUL)};
    return CapShiftRow(m_pAx, CouplingOf(m_pAx), k, k == 2, m_dT, aim, true);
}

// Limit k (0 Velocity, 1 Acceleration, 2 Deceleration, 3 Jerk) is about 0: it stands for the
// slave's.
std::array<double, 4> PhaseTick::Tolerances() const
{
    const double epsA = m_pAx->EpsA();
    return {m_pAx->EpsV(), epsA, epsA, epsA / m_dT};
}

double PhaseTick::Substituted(int k, double v, const std::array<double, 4>& tol) const
{
    constexpr XSHORT kSlaves[] = {Ax::IN_V_APPL, Ax::IN_A_APPL, Ax::IN_D_APPL, Ax::IN_JERK};
    return std::fabs(v) < tol[static_cast<size_t>(k)] ? m_pAx->In(kSlaves[k]) : v;
}

// The edge's check of the four limits (every comparison false with a NaN; Jerk finite also
// where the slave has no MaxJerk).
bool PhaseTick::LimitsOk(const double* lim) const
{
    const double V = lim[0], A = lim[1], D = lim[2], J = lim[3];
    const double epsA = m_pAx->EpsA(), tolJ = epsA / m_dT, maxJerk = m_pAx->In(Ax::IN_JERK);
    return V >= m_pAx->EpsV() && A >= epsA && D >= epsA && J >= -tolJ && std::isfinite(J) &&
           V * m_pAx->St(Ax::ST_VMUL) <= m_pAx->In(Ax::IN_V_APPL) &&
           A * m_pAx->St(Ax::ST_AMUL) <= m_pAx->In(Ax::IN_A_APPL) &&
           D * m_pAx->St(Ax::ST_AMUL) <= m_pAx->In(Ax::IN_D_APPL) && !(maxJerk > tolJ && !(J <= maxJerk));
}

// The parameter check of an accepted edge.
bool PhaseTick::Valid() const
{
    const double lim[4] = {Lim(0), Lim(1), Lim(2), Lim(3)};
    const XLONG mode = Mode();
    // An offset beyond the whole position range of a linear master names no phase of it: the
    // shift would run the coupled slave into its own limits.
    const bool bLinear = XInLong(m_pMaster, Ax::IN_AXIS_TYPE) == 1;
    const double range = m_pMaster->In(Ax::IN_MAX_POS) - m_pMaster->In(Ax::IN_MIN_POS);
    return std::isfinite(m_Prof.ps) && (!bLinear || std::fabs(m_Prof.ps) <= range) && LimitsOk(lim) &&
           (mode == MC_ABORTING || mode == MC_BUFFERED);
}

// While a command waits or runs: MCP_ limits that differ from those in force (about 0 taken as
// the slave's) replace them when the edge would take them; otherwise those in force stay and
// -700 shows. Limits in force are not judged again (an override raised later refuses nothing).
// The MC_ form runs on the limits it latched.
void PhaseTick::TakeLimits()
{
    if (m_Def.bParams || !m_Held.bHeld) {
        double lim[4];
        const std::array<double, 4> tol = Tolerances();  // once for the four limits
        for (int k = 0; k < 4; ++k)
            lim[k] = m_Def.bParams ? Substituted(k, Lim(k), tol) : Lim(k);
        const bool bNew = !m_Held.bHeld || !std::equal(lim, lim + 4, m_Held.lim);
        m_Held.bBad = bNew && !LimitsOk(lim);
        if (bNew && !m_Held.bBad) {
            std::copy(lim, lim + 4, m_Held.lim);
            m_Held.bHeld = true;
        }
    }
    if (!m_Held.bHeld) {  // no limits valid for this command (a block reloaded while running)
        m_Held.bBad = false;
        Drop(XR_MC_INVALID_PARAM);
    }
}

// A rising edge of Execute: the target, the latched limits and their defaults, the checks.
void PhaseTick::Edge()
{
    m_Prof.iAct = m_Prof.iLast = m_Prof.iTick = 0;
    m_Held.bCapped = false;
    m_bExec = true;
    if (McAxisPeriodDiffers(m_dT, m_pAx)) {
        m_Prof.errCode = XR_MC_PERIOD_CONFLICT;
        return;
    }
    m_Prof.errCode = XR_OK;
    m_Prof.ps = XInDouble(m_pBlock, IN_SHIFT) + (m_Def.bRelative ? m_pAx->St(Ax::ST_S2) : 0.0);
    if (!m_Def.bParams) {
        for (int k = 0; k < 4; ++k)
            SetLim(k, XInDouble(m_pBlock, static_cast<XSHORT>(IN_V + k)));
        XSetStatLong(m_pBlock, m_Def.stMode, XInLong(m_pBlock, IN_MODE));
    }
    // A limit of about 0 takes the slave's.
    for (int k = 0; k < 4; ++k)
        if (AboutZero(k, Lim(k)))
            SetLim(k, Substituted(k, Lim(k), Tolerances()));
    const XLONG st = m_pAx->State();
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING) {
        m_Prof.errCode = XR_MC_AXIS_STATE;
        return;
    }
    if (st == MC_ERRORSTOP) {
        m_Prof.errCode = m_pAx->StL(Ax::ST_ERR);
        return;
    }
    if (!Valid()) {
        m_Prof.errCode = XR_MC_INVALID_PARAM;
        return;
    }
    for (int k = 0; k < 4; ++k)
        m_Held.lim[k] = Lim(k);
    m_Held.bHeld = true;
    m_Prof.iAct = -1;  // waits for the slot
}

void PhaseTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, IN_EXEC);
    if (m_bExec)
        Supervise();
    if (bExecute && !m_bExec) {
        m_Held.bHeld = false;
        Edge();
    }
    if (m_bExec && (m_Prof.iAct < 0 || Running()))
        TakeLimits();
    else
        m_Held.bBad = false;

    // Running: an override change plans again from the offset's present state; the second
    // trajectory is all it touches.
    if (m_bExec && Running()) {
        if ((m_pAx->Buf() & MCB_OVERRIDE) || m_Held.bCapped) {
            PlanAndSample();
        } else if (CeilingMoved()) {
            PlanAndSample(true);
        } else {
            Sample(2);
            m_Held.bCapped = Cap(2);
        }
    }
    // Waiting for the second trajectory.
    if (m_bExec && m_Prof.iAct < 0) {
        const XLONG buf = m_pAx->Buf();
        if (Mode() == MC_ABORTING) {
            if ((buf & MCB_SUPERIMPOSED) == 0) {
                m_pAx->SetStRef(Ax::ST_ACT_MOVE2, m_pBlock);
                m_pAx->SetStL(Ax::ST_BUF, buf | MCB_PHASING | MCB_NEW_MOVE_3);
            } else {
                Drop(XR_MC_AXIS_STATE);
            }
        } else if (m_pAx->StRef(Ax::ST_ACT_MOVE2) == nullptr) {
            m_pAx->SetStRef(Ax::ST_ACT_MOVE2, m_pBlock);
            m_pAx->SetStL(Ax::ST_BUF, buf | MCB_PHASING);
        }
        if (Holds())
            PlanAndSample();
    }

    // Completion, release.
    bool bDone = false;
    if (m_bExec) {
        bDone = !m_Held.bCapped && m_Prof.iAct >= m_Prof.iLast && m_Prof.iLast >= 0 && m_Prof.iLast < m_Prof.nSeq &&
                McTickTime(m_Prof.iTick, m_dT) > m_Prof.tSeq[m_Prof.iLast];
        m_Prof.iTick = McTickInc(m_Prof.iTick);
        if (bDone && Holds()) {
            m_pAx->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
            // The offset leaves the slave's command only where it is 0 to rounding: an offset
            // within the position tolerance (1e-6 of the range) but not 0, dropped, stepped the
            // slave's position by it.
            const double range = std::fabs(m_pAx->In(Ax::IN_MAX_POS) - m_pAx->In(Ax::IN_MIN_POS));
            if (std::fabs(m_pAx->St(Ax::ST_S2)) <= kMcEps * kMcEps * range)
                m_pAx->SetStL(Ax::ST_BUF, m_pAx->Buf() & ~MCB_PHASING);
        }
    }

    // Outputs.
    const XLONG err = m_Prof.errCode;
    const bool bShow = m_bExec || bExecute;
    McShowHandshake(m_pBlock, McBusyRule::kUntilDone, {bShow, bDone, m_Prof.iAct >= 0 && !bDone, err},
                    {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE, OUT_ERROR, OUT_ERROR_ID});
    // A bad limit parameter shows over a command that goes on.
    if (bShow && m_Held.bBad && !bDone && err >= -99) {
        XSetOutBool(m_pBlock, OUT_ERROR, true);
        XSetOutLong(m_pBlock, OUT_ERROR_ID, XR_MC_INVALID_PARAM);
    }
    if (!bExecute && (bDone || err <= -100))
        m_bExec = false;
    Store();
}

void PhaseTick::Store() const
{
    Stats().Store(m_Prof, m_pBlock);
    XSetStatBool(m_pBlock, m_Def.stExec, m_bExec);
}

// The offset moves over rows 0 to 2: a velocity or acceleration in one of them.
bool OffsetMoves(const OM_Axis* ax)
{
    for (const XSHORT r : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
        if (ax->St(static_cast<XSHORT>(r + 1)) != 0.0 || ax->St(static_cast<XSHORT>(r + 2)) != 0.0)
            return true;
    return false;
}

}  // namespace

void McPhaseCapAtCoupling(OM_Axis* slave, const McCouple* couple)
{
    void* ref = slave->StRef(Ax::ST_ACT_MOVE2);
    auto* b = ref != nullptr ? dynamic_cast<McPhasingBase*>(static_cast<XBlock*>(ref)) : nullptr;
    if (b == nullptr || b->PhaseDef() == nullptr || slave->State() != MC_SYNCHRONIZED)
        return;
    const McPhasingDef& d = *b->PhaseDef();
    McPhaseHeld& held = b->Held();
    const XLONG iAct = XStatLong(b, d.stIAct), iLast = XStatLong(b, d.stILast);
    const double T = b->GetPeriod();
    // A shift that runs: the block holds the slot, has planned, and its plan goes on, or the
    // rows it sampled last (two ticks ahead) still move the offset. Its last change of
    // velocity comes two ticks after its plan has been sampled to the end: beside a master
    // whose acceleration stepped in that tick, uncapped, the two added beyond the slave's
    // Acceleration (-712; the phasing block read the master before its driving block did).
    if (!XStatBool(b, d.stExec) || XStatLong(b, d.stErr) <= -100 || iAct < 0 ||
        !(iAct < iLast || held.bCapped || OffsetMoves(slave)) || !(T > 0.0))
        return;
    const ShiftAim aim{XStatDouble(b, d.stPs), held.lim[0] * slave->St(Ax::ST_VMUL)};
    const bool b1 = CapShiftRow(slave, couple, 1, true, T, aim);
    const bool b2 = CapShiftRow(slave, couple, 2, true, T, aim);
    if (b1 || b2)
        held.bCapped = true;
}

XSHORT McPhasingStart(XBlock* b, const McPhasingDef& d, McPhaseHeld* held, XBYTE bWarm)
{
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    if (bWarm)
        return XR_OK;
    *held = McPhaseHeld{};
    McSeqClear(b);
    XSetStatDouble(b, d.stXs, 0.0);
    XSetStatDouble(b, d.stXvi, 0.0);
    XSetStatBool(b, d.stExec, false);
    XSetStatLong(b, d.stErr, XR_OK);
    XSetStatLong(b, d.stIAct, -1);
    XSetStatLong(b, d.stILast, 0);
    XSetStatLong(b, d.stITick, 0);
    return XR_OK;
}

XSHORT McPhasingStep(XBlock* b, const McPhasingDef& d, McPhaseHeld* held)
{
    McPassRef(b, IN_MASTER, OUT_MASTER);
    McPassRef(b, IN_SLAVE, OUT_SLAVE);
    OM_Axis* slave = McAxisOf(b, IN_SLAVE, &held->memo[0]);
    const OM_Axis* master = McAxisOf(b, IN_MASTER, &held->memo[1]);
    if (slave == nullptr || master == nullptr) {
        XSetOutBool(b, OUT_ERROR, XInBool(b, IN_EXEC));
        for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE})
            XSetOutBool(b, o, false);
        XSetOutLong(b, OUT_ERROR_ID, XR_MC_FAILURE);
        return XR_OK;
    }
    const double T = b->GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    if (!McSeqArraysOk(b))
        return XR_MC_INVALID_PARAM;
    PhaseTick(b, d, *held, slave, master, T).Run();
    return XR_OK;
}
