// OM_Axis: the cycle of an axis (pipeline, supervision, error stop, coasting, outputs) and
// the table of live axes that reference inputs are checked against.
#include "McAxis.h"

#include <cmath>
#include <new>

#include "McLiveSet.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

namespace {

// Every OM_Axis of this plug-in that exists, by address. Axes are made and destroyed when a
// configuration is loaded or deleted; every motion block looks its axis up once per cycle.
using LiveAxes = McLiveSet<OM_Axis>;

constexpr XDWORD kAxisMsg = 0x1000;

// |x| reaches the tolerance eps; a zero value never does (also when eps is 0).
bool Beyond(double x, double eps) { return x != 0.0 && std::fabs(x) >= eps; }

// x and y have opposite signs.
bool Opposite(double x, double y) { return (x > 0.0 && y < 0.0) || (x < 0.0 && y > 0.0); }

}  // namespace

OM_Axis::OM_Axis()
{
    // Unlisted when memory runs out: no reference input ever resolves to this axis (its users
    // answer -720).
    LiveAxes::Add(this);
}

OM_Axis::~OM_Axis()
{
    LiveAxes::Remove(this);
}

OM_Axis* McAxisOf(const XBlock* pBlock, XSHORT nIn, McLiveMemo* pMemo)
{
    const _XAV* p = &pBlock->GetInAddr(nIn)->xav;
    if (XAVType(p) != XAV_REFERENCE || XAVGetRef(p) == nullptr)
        return nullptr;
    return McAxisFromRef(pBlock, XAVGetRef(p), pMemo);
}

OM_Axis* McAxisFromRef(const XBlock* pBlock, const void* pRef, McLiveMemo* pMemo)
{
    if (pRef == nullptr)
        return nullptr;
    if (pMemo != nullptr ? !LiveAxes::Has(pRef, pMemo) : !LiveAxes::Has(pRef))
        return nullptr;
    OM_Axis* pAxis = static_cast<OM_Axis*>(const_cast<void*>(pRef));
    // Blocks of one task share its executive: it is asked for only across tasks.
    // One sequence, one task; else the tasks are found by walking up.
    if (pAxis->GetOwnerSeq() == pBlock->GetOwnerSeq() || pAxis->GetOwnerTask() == pBlock->GetOwnerTask())
        return pAxis;
    return pAxis->GetOwnerExec() == pBlock->GetOwnerExec() ? pAxis : nullptr;
}

bool OM_Axis::ParamsConsistent() const
{
    const double swPos = In(IN_SW_LIM_POS), swNeg = In(IN_SW_LIM_NEG);
    const double maxPos = In(IN_MAX_POS), minPos = In(IN_MIN_POS);
    const double vSys = In(IN_V_SYS), vAppl = In(IN_V_APPL);
    const double aSys = In(IN_A_SYS), aAppl = In(IN_A_APPL);
    const double dSys = In(IN_D_SYS), dAppl = In(IN_D_APPL);
    return swPos >= swNeg && maxPos > minPos && maxPos > swPos && minPos < swNeg &&
           vSys >= vAppl && vAppl > 0.0 && aSys >= aAppl && aAppl > 0.0 && dSys >= dAppl &&
           dAppl > 0.0 && In(IN_MAX_LAG) >= 0.0 && In(IN_JERK) >= 0.0 && In(IN_MAX_TRQ) >= 0.0;
}

XSHORT OM_Axis::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (bWarm)
        return XR_OK;
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    // Every state gets its declared type back (a configuration may have stored another);
    // the queued segment (20-23) and errCode keep their values.
    for (XSHORT i = 0; i < GetStatCount(); ++i) {
        _XAV* p = GetStatAddr(i);
        if (XAVType(p) != XAviType(kStat[static_cast<size_t>(i)].Cfg.xDefault.avi)) {
            ClearAnyVar(p);
            *p = kStat[static_cast<size_t>(i)].Cfg.xDefault;
        }
    }
    for (XSHORT i = ST_S; i <= ST_JM; ++i)
        SetSt(i, 0.0);
    for (XSHORT i = ST_S2; i <= ST_SADD; ++i)
        SetSt(i, 0.0);
    SetSt(ST_VMUL, 1.0);
    SetSt(ST_AMUL, 1.0);
    SetSt(ST_JMUL, 1.0);
    SetSt(ST_SAMPLE, T);
    SetStL(ST_T0, 0);
    SetStL(ST_TICK, 0);
    SetStL(ST_STATE, MC_DISABLED);
    SetStL(ST_BUF, 0);
    for (XSHORT i = ST_ACT_MOVE; i <= ST_ACT_MOVE2; ++i)
        SetStRef(i, nullptr);
    m_dStopDecel = 0.0;
    m_pTakenBy = nullptr;
    m_dLastPos = m_dLastVel = m_dLastAcc = 0.0;
    return XR_OK;
}

// Disabled: the commanded values follow the drive so that enabling starts without a step.
void OM_Axis::FollowDrive()
{
    if (InBool(IN_HLD) && State() != MC_DISABLED)
        SetStL(ST_ERR, XR_MC_HALTED);
    const XLONG err = StL(ST_ERR);
    XSetOutLong(this, OUT_ERROR_ID, err);
    SetStL(ST_STATE, MC_DISABLED);
    XSetOutLong(this, OUT_STATE, MC_DISABLED);
    SetStL(ST_BUF, 0);
    for (XSHORT i = ST_S; i <= ST_M_T2; ++i)
        SetSt(i, 0.0);
    for (XSHORT i = ST_S2; i <= ST_M2_T2; ++i)
        SetSt(i, 0.0);
    McSetOutRef(this, OUT_AXIS_REF, this);
    for (XSHORT i = ST_ACT_MOVE; i <= ST_ACT_MOVE2; ++i)
        SetStRef(i, nullptr);
    const double actPos = In(IN_ACT_POS);
    SetSt(ST_S0, actPos - St(ST_SADD));
    if (std::isfinite(St(ST_S0))) {
        m_dLastPos = St(ST_S0);
        m_dLastVel = m_dLastAcc = 0.0;
    }
    XSetOutDouble(this, OUT_POS, actPos);
    XSetOutDouble(this, OUT_VEL, In(IN_ACT_VEL));
    XSetOutDouble(this, OUT_ACC, 0.0);
    XSetOutDouble(this, OUT_TRQ, In(IN_ACT_TRQ));
}

// The checks of an enabled axis that is not in ErrorStop; a failing check that requests a
// stop sets bStop, and every failing check writes its code over an earlier one.
void OM_Axis::Supervise(double pos, double vel, double acc, double brake, bool& bStop)
{
    const XLONG state = State();
    const bool bTrace = XPrintEnabled(kAxisMsg) && (GetRTFlags() & XRTF_TRACE);
    if (state != MC_HOMING)
        SupervisePosition(state, pos, vel, brake, bTrace, bStop);
    SuperviseMotion(state, vel, acc, bTrace, bStop);
}

void OM_Axis::Fail(XLONG code, bool& bStop)
{
    bStop = true;
    SetStL(ST_ERR, code);
}

void OM_Axis::SupervisePosition(XLONG state, double pos, double vel, double brake, bool bTrace, bool& bStop)
{
    const bool bLinear = XInLong(this, IN_AXIS_TYPE) == 1;
    // a. Limit switch in the direction of motion; with ReverseLimit the switches are
    // active at 0.
    if (vel != 0.0) {
        const bool bSwitch = InBool(vel > 0.0 ? IN_LIMP : IN_LIMN);
        if (bSwitch != InBool(IN_REVERSE_LIMIT)) {
            if (bTrace)
                dPrint(kAxisMsg, u"MCAxis: limit switch reach -> error stopping(t=%lf)\n",
                       CurrentTime());
            Fail(XR_MC_LIMIT_SWITCH, bStop);
        }
    }
    const double maxPos = In(IN_MAX_POS), minPos = In(IN_MIN_POS);
    if (bLinear) {
        // b. Position range, with the braking distance.
        if ((vel > 0.0 && pos + brake > maxPos) || (vel < 0.0 && pos - brake < minPos)) {
            if (bTrace)
                dPrint(kAxisMsg,
                       u"MCAxis: system position limit reach -> error stopping(t=%lf pos=%lf, "
                       u"vel=%lf, len=%lf, max=%lf, min=%lf\n",
                       CurrentTime(), pos, vel, brake, maxPos, minPos);
            Fail(XR_MC_POSITION_LIMIT, bStop);
        }
        // c. Software limits.
        const double tol = kMcEps * std::fabs(maxPos - minPos);
        if ((InBool(IN_EN_LIM_POS) && pos > In(IN_SW_LIM_POS) + tol && vel > 0.0) ||
            (InBool(IN_EN_LIM_NEG) && pos < In(IN_SW_LIM_NEG) - tol && vel < 0.0)) {
            if (bTrace)
                dPrint(kAxisMsg, u"MCAxis: position limit reach -> error stopping(t=%lf)\n",
                       CurrentTime());
            if (state == MC_GROUP_MOVING)
                SetStL(ST_ERR, XR_FALSE);
            else
                Fail(XR_MC_POSITION_LIMIT, bStop);
        }
    }
    // d. Position lag.
    if (InBool(IN_EN_LAG) &&
        std::fabs(pos + St(ST_SADD) - In(IN_ACT_POS)) > In(IN_MAX_LAG)) {
        if (bTrace)
            dPrint(kAxisMsg, u"MCAxis: position lag detect -> error stopping(t=%lf)\n",
                   CurrentTime());
        Fail(XR_MC_POSITION_LAG, bStop);
    }
}

void OM_Axis::SuperviseMotion(XLONG state, double vel, double acc, bool bTrace, bool& bStop)
{
    // e. Velocity.
    if (std::fabs(vel) > In(IN_V_APPL) * kMcLimitTol) {
        if (bTrace)
            dPrint(kAxisMsg, u"MCAxis: velocity limit reach -> error stopping(t=%lf)\n",
                   CurrentTime());
        if (state == MC_GROUP_MOVING && std::fabs(vel) < In(IN_V_SYS))
            SetStL(ST_ERR, XR_FALSE);
        else
            Fail(XR_MC_VELOCITY_LIMIT, bStop);
    }
    // f. Acceleration and deceleration, in the direction of motion.
    if (vel != 0.0) {
        const double up = vel > 0.0 ? acc : -acc;  // > 0: speeding up
        const double aAppl = In(IN_A_APPL) * kMcLimitTol, dAppl = In(IN_D_APPL) * kMcLimitTol;
        if (up > aAppl || -up > dAppl) {
            if (bTrace)
                dPrint(kAxisMsg,
                       u"MCAxis: acceleration/deceleration limit reach -> error stopping(t=%lf)\n",
                       CurrentTime());
            if (state == MC_GROUP_MOVING && up < In(IN_A_SYS) && -up < In(IN_D_SYS))
                SetStL(ST_ERR, XR_FALSE);
            else
                Fail(XR_MC_ACCELERATION_LIMIT, bStop);
        }
    }
    // g. A superimposed motion that ended with velocity left over.
    const double v2 = St(ST_V2);
    if (StRef(ST_ACT_MOVE2) == nullptr && Beyond(v2, EpsV())) {
        if (bTrace)
            dPrint(kAxisMsg, u"MCAxis(t=%lf): superimosed block finish with v=%lf\n",
                   CurrentTime(), v2);
        Fail(XR_ASSERTION, bStop);  // -101: superimposed velocity left over
    }
}

// ErrorStop: take over from the driving blocks and brake with D to a standstill.
void OM_Axis::ErrorStop(double pos, double vel, double D, double T)
{
    if (StL(ST_ERR) > -100)
        SetStL(ST_ERR, XR_MC_FAILURE);
    if (StRef(ST_ACT_MOVE) != nullptr || StRef(ST_ACT_MOVE2) != nullptr) {
        for (XSHORT i = ST_ACT_MOVE; i <= ST_ACT_MOVE2; ++i)
            SetStRef(i, nullptr);
        SetStL(ST_T0, 0);
        SetSt(ST_S0, pos);
        SetSt(ST_S, 0.0);
        if (Beyond(vel, EpsV()) && D > 0.0) {
            SetStL(ST_BUF, MCB_AXIS_RAMP);
            const double vm = vel, dm = vel > 0.0 ? -D : D;
            // The ramp covers v^2 / (2 D) and ends there.
            const double sf = vel * std::fabs(vel) / (2.0 * D);
            SetSt(ST_VM, vm);
            SetSt(ST_AM, 0.0);
            SetSt(ST_DM, dm);
            SetSt(ST_SF, sf);
            SetSt(ST_VF, 0.0);
            SetSt(ST_V, vm);
            double s1 = vm * T + dm / 2.0 * T * T, v1 = vm + dm * T, a1 = dm;
            double s2 = 2.0 * T * (vm + dm * T), v2 = vm + 2.0 * dm * T, a2 = dm;
            if (Opposite(v1, vm)) {
                s1 = sf;
                v1 = 0.0;
                a1 = -vm / T;
            }
            if (Opposite(v2, vm)) {
                s2 = sf;
                v2 = 0.0;
                a2 = 0.0;
            }
            SetSt(ST_S_T1, s1);
            SetSt(ST_V_T1, v1);
            SetSt(ST_A_T1, a1);
            SetSt(ST_M_T1, 0.0);
            SetSt(ST_S_T2, s2);
            SetSt(ST_V_T2, v2);
            SetSt(ST_A_T2, a2);
            SetSt(ST_M_T2, 0.0);
        } else {
            SetStL(ST_BUF, 0);
            for (XSHORT i = ST_S_T1; i <= ST_M_T2; ++i)
                SetSt(i, 0.0);
        }
    } else if (Buf() & MCB_AXIS_RAMP) {
        const double vm = St(ST_VM), dm = St(ST_DM);
        const double tt = (StL(ST_T0) + 2.0) * T;
        const double v2 = vm + dm * tt;
        if (Opposite(v2, vm)) {
            SetSt(ST_S_T2, St(ST_SF));
            SetSt(ST_V_T2, 0.0);
            SetSt(ST_A_T2, 0.0);
        } else {
            SetSt(ST_S_T2, tt * (vm + dm / 2.0 * tt));
            SetSt(ST_V_T2, v2);
            SetSt(ST_A_T2, dm);
        }
        if (!Beyond(St(ST_V), EpsV()) || St(ST_V) == 0.0) {
            SetStL(ST_BUF, 0);
            SetStL(ST_T0, 0);
            SetSt(ST_S0, St(ST_S0) + St(ST_S));
            SetSt(ST_S_T2, 0.0);
            SetSt(ST_S_T1, 0.0);
            SetSt(ST_S, 0.0);
        }
    }
}

// No driving block and velocity left: keep it (ramping the acceleration to 0 with the jerk
// limit when there is one). Row 0 stays as the driving block wrote it: its velocity came with
// its acceleration, and the rows after it hold the velocity (a row 0 at acceleration 0 would
// show a velocity change that no row's acceleration gives).
void OM_Axis::Coast(double T)
{
    const double v = St(ST_V), a = St(ST_A);
    if (!(Buf() & MCB_AXIS_RAMP)) {
        SetStL(ST_T0, 2);
        SetStL(ST_BUF, Buf() | MCB_AXIS_RAMP);
        SetStL(ST_STATE, MC_CONTINUOUS);
        SetSt(ST_M, 0.0);
        SetSt(ST_M_T1, 0.0);
        SetSt(ST_M_T2, 0.0);
        const double J = In(IN_JERK);
        if (J > 0.0 && std::fabs(a) / J > 2.0 * T) {
            const double jm = a > 0.0 ? -J : J;
            SetSt(ST_JM, jm);
            SetSt(ST_S_T1, (v + (a / 2.0 + jm / 6.0 * T) * T) * T);
            SetSt(ST_V_T1, v + (a + jm / 2.0 * T) * T);
            SetSt(ST_A_T1, a + jm * T);
            SetSt(ST_S_T2, 2.0 * T * (v + (a + jm / 1.5 * T) * T));
            SetSt(ST_V_T2, v + 2.0 * a * T + 2.0 * jm * T * T);
            SetSt(ST_A_T2, a + 2.0 * jm * T);
            SetSt(ST_S0, St(ST_S0) + St(ST_S));
            SetSt(ST_S, 0.0);
            SetSt(ST_VM, v);
            SetSt(ST_AM, a);
        } else {
            SetSt(ST_JM, 0.0);
            SetSt(ST_S0, St(ST_S0) + St(ST_S));
            SetSt(ST_S, 0.0);
            SetSt(ST_S_T1, v * T);
            SetSt(ST_S_T2, 2.0 * v * T);
            SetSt(ST_V_T1, v);
            SetSt(ST_V_T2, v);
            SetSt(ST_VM, v);
            SetSt(ST_A_T1, 0.0);
            SetSt(ST_A_T2, 0.0);
            SetSt(ST_AM, 0.0);
        }
        return;
    }
    const double tt = StL(ST_T0) * T;
    const double jm = St(ST_JM), am = St(ST_AM), vm = St(ST_VM);
    if (jm != 0.0) {
        if (-am / jm <= tt) {
            const double s1 = St(ST_S_T1), v1 = St(ST_V_T1);
            SetStL(ST_T0, 1);
            SetSt(ST_S0, St(ST_S0) + s1);
            SetSt(ST_S, St(ST_S) - s1);
            SetSt(ST_S_T1, 0.0);
            SetSt(ST_S_T2, v1 * T);
            SetSt(ST_V_T2, v1);
            SetSt(ST_A_T2, 0.0);
            SetSt(ST_JM, 0.0);
        } else {
            SetSt(ST_S_T2, ((am / 2.0 + jm / 6.0 * tt) * tt + vm) * tt);
            SetSt(ST_V_T2, vm + (am + jm / 2.0 * tt) * tt);
            SetSt(ST_A_T2, am + jm * tt);
        }
    } else {
        SetSt(ST_S_T2, v * tt);
    }
}

bool OM_Axis::RowFinite() const
{
    const bool bPrimary = std::isfinite(St(ST_S0)) && std::isfinite(St(ST_S)) && std::isfinite(St(ST_V)) &&
                          std::isfinite(St(ST_A));
    if (!bPrimary || !Superimposed())
        return bPrimary;
    return std::isfinite(St(ST_S2)) && std::isfinite(St(ST_V2)) && std::isfinite(St(ST_A2)) &&
           std::isfinite(TotalPos()) && std::isfinite(TotalVel()) && std::isfinite(TotalAcc());
}

XLONG OM_Axis::RowBeyondSystem(const McRow& last, double T) const
{
    const double pos = TotalPos(), vel = TotalVel(), acc = TotalAcc();
    const double maxPos = In(IN_MAX_POS), minPos = In(IN_MIN_POS);
    const XLONG state = State();
    if (XInLong(this, IN_AXIS_TYPE) == 1 && state != MC_HOMING && state != MC_ERRORSTOP) {
        const double tol = kMcEps * std::fabs(maxPos - minPos);
        if ((pos > maxPos + tol && pos > last.s) || (pos < minPos - tol && pos < last.s))
            return XR_MC_POSITION_LIMIT;
    }
    const double vSys = In(IN_V_SYS), aSys = In(IN_A_SYS), dSys = In(IN_D_SYS);
    if (std::fabs(vel) > vSys * kMcLimitTol)
        return XR_MC_VELOCITY_LIMIT;
    const double aMax = std::fmax(aSys, dSys) * kMcLimitTol;
    if (!McRegimeKeeps(vel, acc, aSys * kMcLimitTol, dSys * kMcLimitTol))  // a finite row (RowFinite)
        return XR_MC_ACCELERATION_LIMIT;
    if (std::fabs(vel - last.v) > aMax * T + EpsV())
        return XR_MC_ACCELERATION_LIMIT;
    return RowRule(T).CheckAxis(last, McRow{pos, vel, acc}, state == MC_SYNCHRONIZED);
}

// A row that is not a number, or breaks the system limits or the row rule, whoever wrote it, is
// never taken: row 0 becomes the state of the last cycle advanced by one tick at its velocity
// (or, were that not a number, the last one the axis commanded), with acceleration 0, the
// superimposed motion folded in, and the axis takes itself over into ErrorStop with code, so
// that its stop ramp brakes from there. Holding the last position while the velocity output
// still showed the motion implied a deceleration of v / T in the refused tick. An axis already
// in ErrorStop keeps its code.
void OM_Axis::RefuseRow(const McRow& last, XLONG code, double T)
{
    McRow r = last;
    if (!std::isfinite(r.s) || !std::isfinite(r.v) || !std::isfinite(r.a))
        r = McRow{m_dLastPos, m_dLastVel, m_dLastAcc};
    SetSt(ST_S0, r.s + r.v * T);
    SetSt(ST_S, 0.0);
    SetSt(ST_V, r.v);
    SetSt(ST_A, 0.0);
    for (XSHORT i = ST_S2; i <= ST_M2_T2; ++i)
        SetSt(i, 0.0);
    SetStL(ST_BUF, Buf() & ~(MCB_SUPERIMPOSED | MCB_PHASING));
    if (State() != MC_ERRORSTOP || StL(ST_ERR) > -100)
        SetStL(ST_ERR, code);
    SetStL(ST_STATE, MC_ERRORSTOP);
    SetStRef(ST_ACT_MOVE, this);
}

// Cyclic axes: the position is brought into [MinPosSystem, MaxPosSystem] by whole turns,
// moving s0 (and for a linear sensor sAdd the other way, so the output stays continuous).
void OM_Axis::WrapCyclic(double& pos)
{
    const XLONG type = XInLong(this, IN_AXIS_TYPE);
    if (type != 2 && type != 3)
        return;
    const double maxPos = In(IN_MAX_POS), minPos = In(IN_MIN_POS), R = maxPos - minPos;
    if (!(R > 0.0) || !std::isfinite(R) || !std::isfinite(pos))
        return;
    double turns = 0.0;
    if (pos > maxPos)
        turns = -std::fmax(1.0, std::ceil((pos - maxPos) / R));
    else if (pos < minPos)
        turns = std::fmax(1.0, std::ceil((minPos - pos) / R));
    if (turns == 0.0)
        return;
    const double d = turns * R;
    pos += d;
    SetSt(ST_S0, St(ST_S0) + d);
    if (type == 3)
        SetSt(ST_SADD, St(ST_SADD) - d);
}

XSHORT OM_Axis::Main()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    SetSt(ST_SAMPLE, T);

    // A. Disabled.
    if (InBool(IN_HLD) || State() == MC_DISABLED) {
        FollowDrive();
        return XR_OK;
    }

    // B. Enabled.
    if (StL(ST_ERR) > -100)
        SetStL(ST_ERR, 0);
    SetStL(ST_BUF, Buf() | MCB_PREPARING);
    SetStL(ST_TICK, McTickInc(StL(ST_TICK)));
    SetStL(ST_T0, McTickInc(StL(ST_T0)));

    // The state the axis took last cycle, should the next row be refused.
    const McRow last{TotalPos(), TotalVel(), TotalAcc()};
    // The rows of the axis's own stop ramp keep the system limits by construction; they are
    // not judged against them (limits written lower while it runs would restart it for ever).
    const bool bOwnRamp = State() == MC_ERRORSTOP && (Buf() & MCB_AXIS_RAMP) != 0;

    ShiftRows();
    // The system limits are judged only while they are consistent (else the axis stops anyway).
    const bool bConsistent = ParamsConsistent();
    if (!RowFinite())
        RefuseRow(last, XR_MC_OUT_OF_RANGE, T);
    else if (const XLONG code = bConsistent && !bOwnRamp ? RowBeyondSystem(last, T) : XR_OK; code != XR_OK)
        RefuseRow(last, code, T);

    const double pos = TotalPos(), vel = TotalVel(), acc = TotalAcc();
    if (bConsistent)
        m_dStopDecel = In(IN_D_SYS);
    const double D = m_dStopDecel;
    const double aT = In(IN_A_APPL) * T;
    const double vb = vel > 0.0 ? vel + aT : vel - aT;
    const double brake = vb * vb / 2.0 / D;

    Guard(pos, vel, acc, brake, D, T);
    WriteOutputs(bConsistent);
    return XR_OK;
}

void OM_Axis::ShiftRows()
{
    const double epsV = EpsV(), epsA = EpsA();
    for (XSHORT base : {ST_S, ST_S2}) {
        // Only a row at rest has its velocity snapped: one that passes through 0 under an
        // acceleration keeps it, else two rows within epsV of 0 would both show 0 while their
        // accelerations say the velocity changed (-712).
        if (std::fabs(St(base + 10)) < epsA) {
            SetSt(base + 10, 0.0);
            if (std::fabs(St(base + 9)) < epsV)
                SetSt(base + 9, 0.0);
        }
        for (XSHORT k = 0; k < 8; ++k)
            SetSt(base + k, St(base + k + 4));
        SetSt(base + 10, 0.0);
    }
}

void OM_Axis::Guard(double pos, double vel, double acc, double brake, double D, double T)
{
    if (State() != MC_ERRORSTOP) {
        bool bStop = false;
        Supervise(pos, vel, acc, brake, bStop);
        if (bStop) {
            SetStL(ST_STATE, MC_ERRORSTOP);
            SetStRef(ST_ACT_MOVE, this);
            if (StL(ST_ERR) > -100)
                SetStL(ST_ERR, XR_MC_OUT_OF_RANGE);
        }
    }
    if (State() == MC_ERRORSTOP)
        ErrorStop(pos, vel, D, T);

    if (StRef(ST_ACT_MOVE) != nullptr)
        SetStL(ST_BUF, Buf() & ~MCB_AXIS_RAMP);
    else if (State() != MC_ERRORSTOP && Beyond(St(ST_V), EpsV()))
        Coast(T);
}

void OM_Axis::WriteOutputs(bool bConsistent)
{
    double pos = TotalPos();
    const double vel = TotalVel(), acc = TotalAcc();
    double trq = TotalTrq();
    const double maxTrq = In(IN_MAX_TRQ), kta = In(IN_KTA);
    if (maxTrq != 0.0 && std::fabs(trq) < kMcEps * maxTrq && kta != 0.0)
        trq = kta * acc;
    WrapCyclic(pos);

    // Parameters: an axis with inconsistent ones withholds its reference; one that moves
    // meanwhile is stopped (with the deceleration of its last consistent parameters).
    if (bConsistent) {
        McSetOutRef(this, OUT_AXIS_REF, this);
    } else {
        McSetOutRef(this, OUT_AXIS_REF, nullptr);
        SetStL(ST_ERR, XR_MC_INVALID_PARAM);
        if (State() != MC_ERRORSTOP && (Beyond(vel, EpsV()) || StRef(ST_ACT_MOVE) != nullptr)) {
            SetStL(ST_STATE, MC_ERRORSTOP);
            SetStRef(ST_ACT_MOVE, this);
        }
    }

    if (std::isfinite(TotalPos()) && std::isfinite(vel) && std::isfinite(acc)) {
        m_dLastPos = TotalPos();
        m_dLastVel = vel;
        m_dLastAcc = acc;
    }
    XSetOutDouble(this, OUT_POS, pos + St(ST_SADD));
    XSetOutDouble(this, OUT_VEL, vel);
    XSetOutDouble(this, OUT_ACC, acc);
    XSetOutDouble(this, OUT_TRQ, trq);
    XSetOutLong(this, OUT_STATE, State());
    XSetOutLong(this, OUT_ERROR_ID, StL(ST_ERR));
}
