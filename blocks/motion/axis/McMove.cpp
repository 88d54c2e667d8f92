// The cycle of the single-axis positioning move blocks (see McMove.h).
#include "McMove.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "McMoveSlots.h"
#include "McProfile.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

template class XBlockDef<MC_MoveAbsolute>;
template class XBlockDef<MCP_MoveAbsolute>;
template class XBlockDef<MC_MoveRelative>;
template class XBlockDef<MCP_MoveRelative>;
template class XBlockDef<MC_MoveAdditive>;
template class XBlockDef<MCP_MoveAdditive>;
template class XBlockDef<MC_MoveContinuousAbsolute>;
template class XBlockDef<MCP_MoveContinuousAbsolute>;
template class XBlockDef<MC_MoveContinuousRelative>;
template class XBlockDef<MCP_MoveContinuousRelative>;

namespace {

using Ax = OM_Axis;
using namespace mcmove;

// Room of a breakpoint array: its elements when it holds Doubles with data, else 0.
XLONG SeqRoom(const _XABV* a)
{
    return XArrCheckGeometry(a, XAV_DOUBLE, 0) == XR_OK ? a->lByteSize / a->nElemSize : 0;
}
bool ArraysOk(const XBlock* b)
{
    return SeqRoom(b->GetArrAddr(ARR_T)) >= kSeqCount && SeqRoom(b->GetArrAddr(ARR_A)) >= kSeqCount;
}

// One tick of one move block on its axis: its statics loaded at the start and stored at the
// end, the steps of the cycle in between.
class MoveTick {
public:
    MoveTick(XBlock* b, const McMoveDef& d, OM_Axis* ax, double T) : b(b), d(d), ax(ax), T(T)
    {
        p.si = XStatDouble(b, d.stSi);
        p.vi = XStatDouble(b, d.stVi);
        p.xvf = XStatDouble(b, d.stXvf);
        p.ps = XStatDouble(b, d.stPs);
        p.errCode = XStatLong(b, d.stErr);
        p.iAct = XStatLong(b, d.stIAct);
        p.iLast = XStatLong(b, d.stILast);
        p.iTick = XStatLong(b, d.stITick);
        p.dir = XStatLong(b, d.stDir);
        const _XABV* t = b->GetArrAddr(ARR_T);
        const _XABV* a = b->GetArrAddr(ARR_A);
        p.tSeq = XArrItemD(t, 0);
        p.aSeq = XArrItemD(a, 0);
        p.nSeq = std::min(SeqRoom(t), SeqRoom(a));
        xExec = XStatBool(b, d.stExec);
        bNn = XStatBool(b, d.stNn);
        mode = XStatLong(b, d.stMode);
    }

    XSHORT Run();

private:
    // The command's limits: latched (MC_ form) or the parameters as they are now (MCP_ form).
    double Lim(int k) const
    {
        return d.bParams ? XInDouble(b, static_cast<XSHORT>(IN_V + k))
                         : XStatDouble(b, static_cast<XSHORT>(d.stPv + k));
    }
    double V() const { return Lim(0); }
    double A() const { return Lim(1); }
    double D() const { return Lim(2); }
    double J() const { return Lim(3); }
    // The end velocity of a continuous class (0 in the others).
    double EV() const
    {
        if (d.inEndVel < 0)
            return 0.0;
        return d.bParams ? XInDouble(b, d.inEndVel) : XStatDouble(b, d.stPvf);
    }
    bool EvSet() const { return std::fabs(EV()) > ax->EpsV(); }
    // EV scaled by the velocity override, its magnitude not above MaxVelocityAppl.
    double EvScaled() const
    {
        const double v = EV() * ax->St(Ax::ST_VMUL), vAppl = ax->In(Ax::IN_V_APPL);
        return std::fabs(v) > vAppl ? std::copysign(vAppl, v) : v;
    }
    // V x vMul, not above MaxVelocityAppl.
    double Vmax() const { return std::fmin(V() * ax->St(Ax::ST_VMUL), ax->In(Ax::IN_V_APPL)); }

    void Store();
    void Edge();
    bool Accepted(XLONG m) const;
    double EdgeBase(XLONG m) const;
    void Replan();
    void Queue();
    void Activate();
    void Plan(bool bFirst);
    void Sample(int k) { McSampleProfile(&p, ax, b, k, T); }
    // The target relative to s0 of this command in actMove or in nextMove, and whether it
    // lies ahead in the positive sense of the slot's start (s0, s0 + sf, s0 + sf_n).
    double TargetAct() const;
    double TargetNext() const;
    bool Positive(XSHORT stBase) const;
    void PostNext(double vmax, bool bPositive);

    XBlock* const b;
    const McMoveDef& d;
    OM_Axis* const ax;
    const double T;
    McProfile p;
    bool xExec = false, bNn = false;
    XLONG mode = 0;
};

void MoveTick::Store()
{
    XSetStatDouble(b, d.stSi, p.si);
    XSetStatDouble(b, d.stVi, p.vi);
    XSetStatDouble(b, d.stXvf, p.xvf);
    XSetStatDouble(b, d.stPs, p.ps);
    XSetStatLong(b, d.stErr, p.errCode);
    XSetStatLong(b, d.stIAct, p.iAct);
    XSetStatLong(b, d.stILast, p.iLast);
    XSetStatLong(b, d.stITick, p.iTick);
    XSetStatLong(b, d.stDir, p.dir);
    XSetStatBool(b, d.stExec, xExec);
    XSetStatBool(b, d.stNn, bNn);
    XSetStatLong(b, d.stMode, mode);
}

double MoveTick::TargetAct() const
{
    return d.rule == McTargetRule::ADDITIVE ? p.ps : p.ps - ax->St(Ax::ST_S0);
}
double MoveTick::TargetNext() const
{
    return d.rule == McTargetRule::ADDITIVE ? ax->St(Ax::ST_SF) + p.ps : p.ps - ax->St(Ax::ST_S0);
}
bool MoveTick::Positive(XSHORT stBase) const
{
    if (d.rule == McTargetRule::ADDITIVE)
        return p.ps > 0.0;  // ps still holds Distance
    const double base = stBase < 0 ? ax->St(Ax::ST_S0) : ax->St(Ax::ST_S0) + ax->St(stBase);
    return base < p.ps;
}

// The target of the command as next command; a continuous class arrives with EV taken in the
// sense of its approach.
void MoveTick::PostNext(double vmax, bool bPositive)
{
    McSlotTarget t{TargetNext(), McCreep(vmax, bPositive), 0.0, vmax};
    if (EvSet())
        t.vf = bPositive ? EvScaled() : -EvScaled();
    McSlotPostNext(ax, t);
}

// The base the position checks of an additive command add Distance to: the position where
// the command will begin in the slot it enters now (the commanded position when it takes the
// axis at once, the end of the command before it when it queues).
double MoveTick::EdgeBase(XLONG m) const
{
    const double s0 = ax->St(Ax::ST_S0);
    if (m == MC_ABORTING)
        return ax->TotalPos();
    if (ax->StRef(Ax::ST_ACT_MOVE) == nullptr)
        return s0 + ax->St(Ax::ST_S);
    if (ax->StRef(Ax::ST_NEXT_MOVE) == nullptr)
        return s0 + ax->St(Ax::ST_SF);
    return s0 + ax->St(Ax::ST_SF_N);
}

// The checks of a command at its edge (m: its buffer mode, 0 already taken as 1).
bool MoveTick::Accepted(XLONG m) const
{
    const double tolV = ax->EpsV(), tolA = ax->EpsA(), tolJ = tolA / T;
    const double maxJerk = ax->In(Ax::IN_JERK);
    const double target = d.rule == McTargetRule::ADDITIVE ? EdgeBase(m) + p.ps : p.ps;
    return V() >= tolV && A() >= tolA && D() >= tolA && 1 <= p.dir && p.dir <= 4 && 1 <= m &&
           m <= 6 && V() * ax->St(Ax::ST_VMUL) <= ax->In(Ax::IN_V_APPL) &&
           A() * ax->St(Ax::ST_AMUL) <= ax->In(Ax::IN_A_APPL) &&
           D() * ax->St(Ax::ST_AMUL) <= ax->In(Ax::IN_D_APPL) && std::isfinite(p.ps) &&
           McTargetAllowed(ax, target) &&
           std::fabs(EV()) * ax->St(Ax::ST_VMUL) <= ax->In(Ax::IN_V_APPL) && std::isfinite(J()) &&
           (!(maxJerk > tolJ) || J() <= maxJerk);
}

// The rising edge of Execute: the command is latched and checked.
void MoveTick::Edge()
{
    p.iAct = p.iLast = 0;
    xExec = true;
    bNn = false;
    if (std::fabs(T - ax->St(Ax::ST_SAMPLE)) > T / 100.0) {
        p.errCode = XR_MC_PERIOD_CONFLICT;
        return;
    }
    p.errCode = XR_OK;
    const double target = XInDouble(b, IN_TARGET);
    switch (d.rule) {
    case McTargetRule::ABSOLUTE: p.ps = target; break;
    case McTargetRule::RELATIVE: p.ps = (target + ax->St(Ax::ST_S0)) + ax->St(Ax::ST_S); break;
    case McTargetRule::ADDITIVE: p.ps = target; break;
    }
    if (!d.bParams) {
        if (d.stPvf >= 0)
            XSetStatDouble(b, d.stPvf, XInDouble(b, d.inEndVel));
        for (XSHORT k = 0; k < 4; ++k)
            XSetStatDouble(b, static_cast<XSHORT>(d.stPv + k), XInDouble(b, static_cast<XSHORT>(IN_V + k)));
    }
    mode = XInLong(b, IN_MODE);
    if (d.rule == McTargetRule::ABSOLUTE)
        p.dir = d.inDir >= 0 ? XInLong(b, d.inDir) : 0;
    else
        p.dir = target > 0.0 ? 1 : 3;

    // Limits about zero take the axis's application limits, in the latched static (MC_ form)
    // or in the parameter itself (MCP_ form).
    const double tolV = ax->EpsV(), tolA = ax->EpsA(), tolJ = tolA / T;
    const struct {
        double tol;
        XSHORT axisIn;
    } subst[] = {{tolV, Ax::IN_V_APPL}, {tolA, Ax::IN_A_APPL}, {tolA, Ax::IN_D_APPL}, {tolJ, Ax::IN_JERK}};
    for (int k = 0; k < 4; ++k) {
        if (!(std::fabs(Lim(k)) < subst[k].tol))
            continue;
        const double v = ax->In(subst[k].axisIn);
        if (d.bParams)
            XSetPinDouble(&b->GetInAddr(static_cast<XSHORT>(IN_V + k))->xav, v);
        else
            XSetStatDouble(b, static_cast<XSHORT>(d.stPv + k), v);
    }
    if (p.dir == 0)
        p.dir = 2;

    const XLONG state = ax->State();
    const XLONG m = mode == 0 ? MC_ABORTING : mode;
    if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING ||
        (state == MC_GROUP_MOVING && m == MC_ABORTING)) {
        // An aborting command would take the axis from the group that drives it.
        p.errCode = XR_MC_AXIS_STATE;
        return;
    }
    if (state == MC_ERRORSTOP) {
        p.errCode = ax->StL(Ax::ST_ERR);
        return;
    }
    mode = m;
    if (Accepted(m)) {
        p.iAct = -1;
        p.errCode = XR_OK;
    } else {
        p.errCode = XR_MC_INVALID_PARAM;
    }
}

void MoveTick::Plan(bool bFirst)
{
    p.V = V();
    p.A = A();
    p.D = D();
    p.J = J();
    p.bAddStart = bFirst && d.rule == McTargetRule::ADDITIVE;
    McPlanProfile(&p, ax, T);
}

// A running command planned anew from the axis's present state (a new end velocity, or new
// override factors).
void MoveTick::Replan()
{
    const double tolV = ax->EpsV(), vmax = Vmax();
    ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + ax->St(Ax::ST_S));
    ax->SetSt(Ax::ST_S, 0.0);
    const double vf = ax->St(Ax::ST_VF), vm = ax->St(Ax::ST_VM);
    if (std::fabs(std::fabs(vf) - vm) < tolV && vm > tolV)
        ax->SetSt(Ax::ST_VF, vf > 0.0 ? vmax : -vmax);  // it followed the old maximum
    else if (EvSet() && ax->StRef(Ax::ST_NEXT_MOVE) == nullptr)
        ax->SetSt(Ax::ST_VF, vf > 0.0 ? std::fabs(EvScaled()) : -std::fabs(EvScaled()));
    ax->SetSt(Ax::ST_VM, vmax);
    ax->SetSt(Ax::ST_AM, A() * ax->St(Ax::ST_AMUL));
    ax->SetSt(Ax::ST_DM, D() * ax->St(Ax::ST_AMUL));
    ax->SetSt(Ax::ST_JM, J() * ax->St(Ax::ST_JMUL));
    Plan(false);
    Sample(1);
    Sample(2);
}

void MoveTick::Activate()
{
    ax->SetSt(Ax::ST_VM, Vmax());
    ax->SetSt(Ax::ST_AM, A() * ax->St(Ax::ST_AMUL));
    ax->SetSt(Ax::ST_DM, D() * ax->St(Ax::ST_AMUL));
    ax->SetSt(Ax::ST_JM, J() * ax->St(Ax::ST_JMUL));
    Plan(true);
    ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
    ax->SetStL(Ax::ST_T0, 0);
    Sample(1);
    Sample(2);
}

// The accepted command waits for the axis: its entry into the slots, the rescaling of
// blended end velocities on an override change, the promotion from nnMove, the activation.
void MoveTick::Queue()
{
    const double vmax = Vmax();
    auto postAct = [&] {
        McSlotTarget t{TargetAct(), McCreep(vmax, Positive(-1)), 0.0, vmax};
        if (EvSet())
            t.vf = EvScaled();
        McSlotPostAct(ax, t);
    };
    if (mode != MC_ABORTING) {
        const McEntry e = McSlotEnter(ax, b);
        if (e == McEntry::ACT) {
            postAct();
        } else if (e == McEntry::NEXT || e == McEntry::NN) {
            const bool bPos = Positive(e == McEntry::NEXT ? Ax::ST_SF : Ax::ST_SF_N);
            if (e == McEntry::NEXT)
                PostNext(vmax, bPos);
            else
                bNn = true;
            McSlotBlend(ax, e, bPos ? vmax : -vmax, vmax, mode);
            p.vi = vmax;
        }
    } else {
        McSlotTakeOver(ax, b);
        postAct();
    }
    const McSlot slot = McSlotOf(ax, b);
    if (ax->Buf() & MCB_OVERRIDE)
        McSlotRescale(ax, slot, p.vi, vmax);
    if (slot == McSlot::NEXT && bNn) {
        PostNext(vmax, Positive(Ax::ST_SF));
        bNn = false;
    }
    if (slot == McSlot::ACT)
        Activate();
}

XSHORT MoveTick::Run()
{
    const bool bExecute = XInBool(b, IN_EXEC);
    const bool bAct0 = ax->StRef(Ax::ST_ACT_MOVE) == b;

    // Supervision of a command that waits or runs.
    if (xExec) {
        if (ax->Buf() & MCB_NEW_MOVE) {
            if (!bAct0) {
                if (p.iAct < p.iLast)
                    p.errCode = XR_MC_ABORTED;
                p.iAct = p.iLast = 0;
            } else {
                McSlotClearMarks(ax);
            }
        } else if (p.iAct < p.iLast) {
            const XLONG state = ax->State();
            if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING) {
                p.errCode = XR_MC_AXIS_STATE;
                p.iAct = p.iLast = 0;
            } else if (state == MC_ERRORSTOP) {
                p.errCode = ax->StL(Ax::ST_ERR);
                p.iAct = p.iLast = 0;
            }
        }
    }

    if (bExecute && !xExec)
        Edge();

    if (xExec && p.iAct >= 0 && p.iAct < p.iLast) {
        // Running. Only the command that holds the axis plans or writes it.
        const bool bAct = ax->StRef(Ax::ST_ACT_MOVE) == b;
        if (bAct && (std::fabs(p.xvf - ax->St(Ax::ST_VF)) > ax->EpsV() || (ax->Buf() & MCB_OVERRIDE)))
            Replan();
        else
            Sample(2);
    } else if (xExec && p.iAct < 0) {
        Queue();
    }

    const bool bDone = xExec && p.iAct >= p.iLast && p.iLast >= 0 && p.iLast < p.nSeq &&
                       p.iTick * T > p.tSeq[p.iLast];
    p.iTick = XSatInc(p.iTick);

    if (xExec && ax->StRef(Ax::ST_ACT_MOVE) == b && (bDone || p.errCode <= -100))
        McSlotHandOver(ax, T);

    const bool bOk = p.errCode > -100;
    if (xExec || bExecute) {
        XSetOutBool(b, OUT_ABORTED, p.errCode == XR_MC_ABORTED);
        XSetOutBool(b, OUT_BUSY, !bDone && bOk);
        XSetOutBool(b, OUT_DONE, bDone && bOk);
        XSetOutBool(b, OUT_ACTIVE, p.iAct >= 0 && !bDone && bOk);
        XSetOutBool(b, OUT_ERROR, !bOk && p.errCode != XR_MC_ABORTED);
    } else {
        for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE, OUT_ERROR})
            XSetOutBool(b, o, false);
    }
    XSetOutLong(b, OUT_ERROR_ID, p.errCode);

    if (!bExecute && (bDone || !bOk)) {
        xExec = false;
        bNn = false;
    }
    Store();
    return XR_OK;
}

}  // namespace

XSHORT McMoveStart(XBlock* b, const McMoveDef& d, XBYTE bWarm)
{
    if (!ArraysOk(b))
        return XR_MC_INVALID_PARAM;
    if (bWarm)
        return XR_OK;
    for (XSHORT i : {ARR_T, ARR_A}) {
        _XABV* a = b->GetArrAddr(i);
        std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
        a->lHead = a->lByteSize;
        a->lTail = 0;
    }
    for (XSHORT i : {d.stSi, d.stVi, d.stXvf})
        XSetStatDouble(b, i, 0.0);
    XSetStatBool(b, d.stExec, false);
    XSetStatBool(b, d.stNn, false);
    XSetStatLong(b, d.stErr, XR_OK);
    XSetStatLong(b, d.stIAct, -1);
    XSetStatLong(b, d.stILast, 0);
    XSetStatLong(b, d.stITick, 0);
    return XR_OK;
}

XSHORT McMoveStep(XBlock* b, const McMoveDef& d)
{
    McPassRef(b, IN_AXIS, OUT_AXIS);
    OM_Axis* ax = McAxisOf(b, IN_AXIS);
    if (ax == nullptr) {
        XSetOutBool(b, OUT_ERROR, XInBool(b, IN_EXEC));
        for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE})
            XSetOutBool(b, o, false);
        XSetOutLong(b, OUT_ERROR_ID, XR_MC_FAILURE);
        return XR_OK;
    }
    const double T = b->GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    if (!ArraysOk(b))
        return XR_MC_INVALID_PARAM;
    return MoveTick(b, d, ax, T).Run();
}
