// The command slots of an axis (see McMoveSlots.h).
#include "McMoveSlots.h"

#include "McCommand.h"

#include <cmath>

namespace {

using Ax = OM_Axis;

// Keeps the three-place queue of commands on an axis and the targets that go with it. A block
// enters by McSlotTakeOver or McSlotEnter, then its target is posted and the end velocity of the
// command ahead is blended toward it; McSlotJoin does these steps in one call. The queue moves up
// in McSlotHandOver and closes over a leaving command in McSlotLeave. The state lives in the axis
// statics, so within each function old values must be read before they are overwritten.
bool SameSign(double a, double b) { return (a > 0.0 && b > 0.0) || (a < 0.0 && b < 0.0); }

// +-v by the sign of x (x > 0 positive).
double SignedAs(double x, double v) { return x > 0.0 ? v : -v; }

}  // namespace

// pBlock must not be null: a free slot holds nullptr and would match it.
McSlot McSlotOf(const OM_Axis* ax, const void* pBlock)
{
    if (ax->StRef(Ax::ST_ACT_MOVE) == pBlock)
        return McSlot::ACT;
    if (ax->StRef(Ax::ST_NEXT_MOVE) == pBlock)
        return McSlot::NEXT;
    if (ax->StRef(Ax::ST_NN_MOVE) == pBlock)
        return McSlot::NN;
    return McSlot::NONE;
}

bool McSlotTakenFrom(const OM_Axis* ax, const void* pBlock)
{
    return (ax->Buf() & MCB_NEW_MOVE) != 0 && ax->StRef(Ax::ST_ACT_MOVE) != pBlock &&
           ax->TakenBy() != pBlock;
}

void McSlotClearMarks(OM_Axis* ax) { ax->SetStL(Ax::ST_BUF, ax->Buf() & ~MCB_NEW_MOVE_ALL); }

void McSlotTakeOver(OM_Axis* ax, const void* pBlock, XLONG marks)
{
    // Read once at the start, because the steps below clear the superimposed statics and bits that
    // the later sums depend on.
    const bool bSuper = ax->Superimposed();
    double s0 = ax->St(Ax::ST_S0) + ax->St(Ax::ST_S);
    if (bSuper)
        s0 += ax->St(Ax::ST_S2);
    // s moves into s0 and is zeroed, so the commanded position does not jump: s0 100, s 20 and s2
    // 5 become s0 125 and s 0.
    ax->SetSt(Ax::ST_S0, s0);
    ax->SetSt(Ax::ST_S, 0.0);
    ax->SetStRef(Ax::ST_ACT_MOVE, pBlock);
    ax->SetStRef(Ax::ST_NEXT_MOVE, nullptr);
    ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
    McSlotPostNext(ax, McSlotTarget{});
    XLONG buf = ax->Buf() | (marks & MCB_NEW_MOVE_ALL);
    if (bSuper) {
        ax->SetSt(Ax::ST_V, ax->St(Ax::ST_V) + ax->St(Ax::ST_V2));
        ax->SetSt(Ax::ST_A, ax->St(Ax::ST_A) + ax->St(Ax::ST_A2));
        ax->SetSt(Ax::ST_M, ax->St(Ax::ST_M) + ax->St(Ax::ST_M2));
    }
    // Zeroes by index range, so a static numbered between these two is cleared as well. The sums
    // above must come first, since they read the superimposed values.
    for (XSHORT i = Ax::ST_S2; i <= Ax::ST_M2_T2; ++i)
        ax->SetSt(i, 0.0);
    ax->SetStRef(Ax::ST_ACT_MOVE2, nullptr);
    buf &= ~(MCB_SUPERIMPOSED | MCB_PHASING);
    ax->SetStL(Ax::ST_BUF, buf);
    ax->SetTakenBy(pBlock);
}

// Scans from the front and stops at the first free slot, which relies on the queue having no gaps:
// a block waiting behind a gap would be entered a second time. McSlotHandOver and McSlotLeave keep
// it closed by moving references up.
McEntry McSlotEnter(OM_Axis* ax, const void* pBlock)
{
    static constexpr XSHORT kSlots[] = {Ax::ST_ACT_MOVE, Ax::ST_NEXT_MOVE, Ax::ST_NN_MOVE};
    static constexpr McEntry kEntries[] = {McEntry::ACT, McEntry::NEXT, McEntry::NN};
    for (int i = 0; i < 3; ++i) {
        const void* p = ax->StRef(kSlots[i]);
        if (p == pBlock)
            return McEntry::HELD;
        if (p == nullptr) {
            ax->SetStRef(kSlots[i], pBlock);
            return kEntries[i];
        }
    }
    return McEntry::FULL;
}

McEntry McSlotJoin(OM_Axis* ax, const void* pBlock, XLONG mode, const McSlotTarget& t, bool& bNn)
{
    McEntry e = McEntry::ACT;
    if (mode == MC_ABORTING) {
        McSlotTakeOver(ax, pBlock, MCB_NEW_MOVE_ALL);
        McSlotPostAct(ax, t);
    } else {
        e = McSlotEnter(ax, pBlock);
        if (e == McEntry::ACT) {
            McSlotPostAct(ax, t);
        } else if (e == McEntry::NEXT || e == McEntry::NN) {
            // nnMove has no target statics, so bNn remembers that t is still to be posted. The
            // caller must keep the flag between calls.
            if (e == McEntry::NEXT)
                McSlotPostNext(ax, t);
            else
                bNn = true;
            McSlotBlend(ax, e, t.vf, t.vm, mode);
        }
    }
    // Reached on later calls too, when the entry is HELD: once the queue has moved up, pBlock is
    // found in nextMove and t is posted once.
    if (bNn && McSlotOf(ax, pBlock) == McSlot::NEXT) {
        McSlotPostNext(ax, t);
        bNn = false;
    }
    return e;
}

void McSlotPostAct(OM_Axis* ax, const McSlotTarget& t)
{
    ax->SetSt(Ax::ST_VM, t.vm);
    ax->SetSt(Ax::ST_SF, t.sf);
    ax->SetSt(Ax::ST_VF, t.vf);
    ax->SetSt(Ax::ST_AF, t.af);
}

void McSlotPostNext(OM_Axis* ax, const McSlotTarget& t)
{
    ax->SetSt(Ax::ST_VM_N, t.vm);
    ax->SetSt(Ax::ST_AF_N, t.af);
    ax->SetSt(Ax::ST_SF_N, t.sf);
    ax->SetSt(Ax::ST_VF_N, t.vf);
}

double McBlendEndVelocity(double E, double vmPrev, double dirPrev, double vEnd, double vmax, XLONG mode,
                          double tolV, bool* pZeroAcc)
{
    double p = E;
    // Zero is tested exactly and first, because SignedAs would turn it into -vmPrev. With E 0,
    // vmPrev 50 and dirPrev -3, p becomes -50.
    if (E == 0.0)
        p = dirPrev > 0.0 ? vmPrev : dirPrev < 0.0 ? -vmPrev : 0.0;
    else if (std::fabs(p) < tolV)
        p = SignedAs(p, vmPrev);
    if (!SameSign(p, vEnd))
        return 0.0;
    switch (mode) {
    // |p| is compared with vmax, which relies on vEnd being +-vmax. For p 50 and vEnd 30, Blending
    // low gives 30 and Blending high gives 50.
    case MC_BLENDING_LOW: return std::fabs(p) > vmax ? vEnd : p;
    case MC_BLENDING_HIGH: return std::fabs(p) < vmax ? vEnd : p;
    case MC_BLENDING_PREVIOUS: return p;
    case MC_BLENDING_NEXT:
        if (pZeroAcc != nullptr)
            *pZeroAcc = true;
        return vEnd;
    default: return 0.0;  // Buffered: the command before ends at rest
    }
}

void McSlotBlend(OM_Axis* ax, McEntry entry, double vEnd, double vmax, XLONG mode)
{
    const bool bNext = entry == McEntry::NEXT;
    if (!bNext && entry != McEntry::NN)
        return;
    // The statics changed belong to the command ahead: those of actMove for an entry into
    // nextMove, those of nextMove for an entry into nnMove.
    const XSHORT stV = bNext ? Ax::ST_VF : Ax::ST_VF_N, stA = bNext ? Ax::ST_AF : Ax::ST_AF_N;
    const XSHORT stVm = bNext ? Ax::ST_VM : Ax::ST_VM_N;
    // The direction of the command before: toward its target from where it starts (actMove:
    // the commanded position; nextMove: the end of actMove), else that of its velocity.
    const double toTarget = bNext ? ax->St(Ax::ST_SF) - ax->St(Ax::ST_S) : ax->St(Ax::ST_SF_N) - ax->St(Ax::ST_SF);
    // Both differences use positions relative to the same s0: sf 100 with s 40 gives +60, sf_n 30
    // with sf 100 gives -70.
    const double dir = toTarget != 0.0 ? toTarget : bNext ? ax->St(Ax::ST_V) : ax->St(Ax::ST_VF);
    bool bZeroAcc = false;
    ax->SetSt(stV, McBlendEndVelocity(ax->St(stV), ax->St(stVm), dir, vEnd, vmax, mode, ax->EpsV(), &bZeroAcc));
    if (bZeroAcc)
        ax->SetSt(stA, 0.0);
}

void McSlotRescale(OM_Axis* ax, McSlot s, double vmaxOld, double vmax)
{
    const double tolV = ax->EpsV();
    // Matches by magnitude and keeps the sign: with vmaxOld 50 and vmax 40, -50 becomes -40, while
    // an end velocity of 30 blended from another command stays.
    auto follow = [&](XSHORT st) {
        const double v = ax->St(st);
        if (std::fabs(std::fabs(v) - vmaxOld) < tolV)
            ax->SetSt(st, SignedAs(v, vmax));
    };
    if (s == McSlot::NEXT) {
        follow(Ax::ST_VF);
        follow(Ax::ST_VF_N);
        ax->SetSt(Ax::ST_VM_N, vmax);
    } else if (s == McSlot::NN) {
        follow(Ax::ST_VF_N);
    }
}

void McSlotHandOver(OM_Axis* ax, double T)
{
    const double s = ax->St(Ax::ST_S), v = ax->St(Ax::ST_V);
    ax->SetStRef(Ax::ST_ACT_MOVE, ax->StRef(Ax::ST_NEXT_MOVE));
    ax->SetStRef(Ax::ST_NEXT_MOVE, ax->StRef(Ax::ST_NN_MOVE));
    // sf_n is re-based by the same s that s0 gains below, so the absolute target holds: s0 200, s
    // 100, sf_n 150 become s0 300, sf 50. The target must be copied before McSlotPostNext zeroes
    // it.
    McSlotPostAct(ax, McSlotTarget{ax->St(Ax::ST_SF_N) - s, ax->St(Ax::ST_VF_N),
                                   ax->St(Ax::ST_AF_N), ax->St(Ax::ST_VM_N)});
    ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
    McSlotPostNext(ax, McSlotTarget{});
    ax->SetSt(Ax::ST_S0, ax->St(Ax::ST_S0) + s);
    ax->SetSt(Ax::ST_S, 0.0);
    // One and two ticks ahead from the new zero: T 0.01 and v 50 give 0.5 and 1.0.
    ax->SetSt(Ax::ST_S_T1, T * v);
    ax->SetSt(Ax::ST_S_T2, 2.0 * T * v);
    ax->SetStL(Ax::ST_T0, 0);
    // The rows and t0 are the hand-over's: a coast of the axis from before a block that took the
    // axis and handed it on within one run starts again from them (it went on counting its own
    // time from t0 0 and moved the axis back by a tick).
    ax->SetStL(Ax::ST_BUF, ax->Buf() & ~MCB_AXIS_RAMP);
    const bool bSuper = ax->Superimposed() || ax->StRef(Ax::ST_ACT_MOVE2) != nullptr;
    ax->SetStL(Ax::ST_STATE, bSuper ? MC_DISCRETE : MC_STANDSTILL);
}

XLONG McAxisStateError(const OM_Axis* ax)
{
    const XLONG state = ax->State();
    if (state == MC_DISABLED || state == MC_HOMING || state == MC_STOPPING)
        return XR_MC_AXIS_STATE;
    if (state == MC_ERRORSTOP)
        return ax->StL(Ax::ST_ERR);
    return XR_OK;
}

// Nothing changes for the holder of actMove or for a block without a slot; an active command gives
// up the axis through McSlotHandOver.
void McSlotLeave(OM_Axis* ax, const void* pBlock)
{
    const McSlot s = McSlotOf(ax, pBlock);
    if (s == McSlot::NEXT) {
        ax->SetStRef(Ax::ST_NEXT_MOVE, ax->StRef(Ax::ST_NN_MOVE));
        ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
        McSlotPostNext(ax, McSlotTarget{});
        ax->SetSt(Ax::ST_VF, 0.0);
    } else if (s == McSlot::NN) {
        ax->SetStRef(Ax::ST_NN_MOVE, nullptr);
        ax->SetSt(Ax::ST_VF_N, 0.0);
    }
}
