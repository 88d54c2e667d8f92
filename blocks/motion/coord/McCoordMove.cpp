// The cycle of the coordinated move blocks (see McCoordMove.h): supervision of a command in
// the group, start, hand-over into a slot, outputs and release.
#include "McCoordMove.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "McCoordPath.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "group/McGroupPins.h"

template class XBlockDef<MC_MoveLinearAbsolute>;
template class XBlockDef<MC_MoveLinearRelative>;
template class XBlockDef<MCP_MoveLinearAbsolute>;
template class XBlockDef<MCP_MoveLinearRelative>;
template class XBlockDef<MC_MoveDirectAbsolute>;
template class XBlockDef<MC_MoveDirectRelative>;
template class XBlockDef<MCP_MoveDirectAbsolute>;
template class XBlockDef<MCP_MoveDirectRelative>;
template class XBlockDef<MC_MoveCircularAbsolute>;
template class XBlockDef<MC_MoveCircularRelative>;
template class XBlockDef<MCP_MoveCircularAbsolute>;
template class XBlockDef<MCP_MoveCircularRelative>;

namespace {

using G = OM_AxesGroup;
using namespace mccoord;
using Fam = McCoordFamily;

// A reference input that holds an array of Doubles (-1: the class has none).
bool RefOk(const XBlock* b, XSHORT in)
{
    XLONG n;
    return in < 0 || McRefDoubles(XInRef(b, in), n) != nullptr;
}

// Room of a block's own array of Doubles, 0 for another type.
XLONG Room(const XBlock* b, XSHORT i)
{
    const _XABV* a = b->GetArrAddr(i);
    return XArrCheckGeometry(a, XAV_DOUBLE, 0) == XR_OK ? a->lByteSize / a->nElemSize : 0;
}
double* Data(const XBlock* b, XSHORT i) { return reinterpret_cast<double*>(b->GetArrAddr(i)->pData); }

bool ArraysOk(const XBlock* b, const McCoordDef& d)
{
    for (XSHORT i : {d.arrSrc, d.arrSrc2, d.arrX, d.arrX2})
        if (i >= 0 && Room(b, i) < kTargetRoom)
            return false;
    return true;
}

// One tick of one move block: its command word and code loaded at the start and stored at
// the end, the steps of the cycle in between.
class CoordTick {
public:
    CoordTick(XBlock* b, const McCoordDef& d, G* g)
        : m_b(b), m_d(d), m_g(g), m_cmd(static_cast<uint32_t>(XStatLong(b, d.stCmd))),
          m_err(static_cast<XSHORT>(XStatLong(b, d.stErr)))
    {
    }
    XSHORT Run();

private:
    bool Fin() const { return (m_cmd & MCX_FINISHED) != 0; }
    bool Pending() const { return (m_cmd & MCX_PENDING) != 0; }
    bool Ok() const { return m_err >= -99; }
    bool Is(XSHORT st) const { return m_g->StRef(st) == m_b; }
    XSHORT GroupErr() const { return static_cast<XSHORT>(m_g->StL(G::ST_ERR)); }
    XLONG In(XSHORT i) const { return XInLong(m_b, i); }
    double InD(XSHORT i) const { return XInDouble(m_b, i); }
    // Coordinates of the command's coordinate system, 0 when the group's counts are out of
    // what a record holds.
    int CoordN() const
    {
        const XLONG n = ((m_cmd & MCC_COORD) == MCC_ACS) ? XInLong(m_g, G::IN_ACS) : XInLong(m_g, G::IN_MCS);
        return n >= 1 && n <= kTargetRoom ? static_cast<int>(n) : 0;
    }
    double St(XSHORT i) const { return XStatDouble(m_b, i); }
    void SetSt(XSHORT i, double v) const { XSetStatDouble(m_b, i, v); }

    void Supervise();
    XSHORT StartCommand();
    void CopyData(int n);
    XSHORT Checks();
    void HandOver();
    int ChooseSlot(uint32_t bm, bool bSi, bool bAct, bool bNext) const;
    void Occupy(int slot, uint32_t bm, bool bSi, int n);
    bool ConstructQueuedArc(int n, int slot);
    void Put(int slot, int n);
    void Record(double* rec, int n) const;

    XBlock* m_b;
    const McCoordDef& m_d;
    G* m_g;
    uint32_t m_cmd;
    XSHORT m_err;
    McArc m_Arc;
    bool m_bArc = false;
};

// Supervision of a command under way: abort requests, the group's state, the end.
void CoordTick::Supervise()
{
    const uint32_t flg = m_g->StW(G::ST_FLG);
    if ((flg & MCF_ABORT) != 0) {
        if (Is(G::ST_MOVE_ACT) && McKindOf(m_g->StW(G::ST_CMD_NEXT)) != MCK_STOP) {
            m_g->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
            m_err = GroupErr();
        } else if (!Fin()) {
            m_err = XR_MC_ABORTED;
        }
        return;
    }
    if ((m_cmd & MCC_SUPERIMPOSED) != 0 && (flg & MCF_ABORT_SI) != 0) {
        if (Is(G::ST_MOVE_ACT_SI))
            m_g->ClearFlags(MCF_ABORT_SI);
        else if (!Fin())
            m_err = XR_MC_ABORTED;
        return;
    }
    if (Fin())
        return;
    // Displaced from the queue (by a halt or stop that took it): aborted, whatever the
    // group's state. One blended on into the superimposed slot runs out there.
    if (Pending() && (m_cmd & MCX_QUEUED) != 0 && !Is(G::ST_MOVE_ACT) && !Is(G::ST_MOVE_NEXT) &&
        !Is(G::ST_MOVE_NN) && !Is(G::ST_MOVE_ACT_SI)) {
        m_err = XR_MC_ABORTED;
        return;
    }
    const XLONG st = m_g->StL(G::ST_STATE);
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING)
        m_err = XR_MC_AXIS_STATE;
    else if (st == MC_ERRORSTOP)
        m_err = (m_d.fam == Fam::LINEAR || m_d.fam == Fam::PATH) ? GroupErr() : static_cast<XSHORT>(XR_MC_AXIS_STATE);
    const bool bSi = Is(G::ST_MOVE_ACT_SI), bAct = Is(G::ST_MOVE_ACT);
    // The group lets an active command go only after its plan has ended (or from the
    // superimposed slot, where a blended command runs out): remembered for the release below.
    if (bSi || (bAct && (m_g->StL(G::ST_CMD_STATE) == kMcStatusDone || (flg & MCF_STARTING_NEXT) != 0)))
        m_cmd |= MCX_ENDED;
    if (!bSi && !Pending() && Ok()) {
        if ((flg & (MCF_STARTING_NEXT | MCF_CORNER)) == 0)
            m_err = GroupErr();
        if (!bAct) {
            // Gone before its plan ended, by no abort and in no state this block saw: a reset
            // after ErrorStop emptied the queue and cleared the group's code first.
            if ((m_cmd & MCX_ENDED) == 0 && Ok())
                m_err = XR_MC_AXIS_STATE;
            m_cmd |= MCX_FINISHED;
        }
    }
    if (bSi && (m_g->StW(G::ST_CMD_STATE_SI) & kMcStatusIndex) == kMcSiFailed)
        m_err = XR_MC_FAILURE;
}

void CoordTick::CopyData(int n)
{
    const XSHORT outs[2] = {m_d.arrX, m_d.arrX2};
    if (m_d.bParams) {
        const XSHORT srcs[2] = {m_d.arrSrc, m_d.arrSrc2};
        for (int k = 0; k < 2; ++k)
            if (outs[k] >= 0)
                std::memcpy(Data(m_b, outs[k]), Data(m_b, srcs[k]), sizeof(double) * static_cast<size_t>(n));
        return;
    }
    const XSHORT refs[2] = {m_d.inTarget, m_d.inAux};
    for (int k = 0; k < 2; ++k) {
        if (outs[k] < 0)
            continue;
        double* x = Data(m_b, outs[k]);
        std::fill(x, x + kTargetRoom, 0.0);
        XLONG count;
        const double* src = McRefDoubles(XInRef(m_b, refs[k]), count);
        if (src != nullptr)
            std::memcpy(x, src, sizeof(double) * static_cast<size_t>(std::min<XLONG>(count, kTargetRoom)));
    }
}

// The checks of a start (step 4.5 of the pattern): 0, or the code of a refusal.
XSHORT CoordTick::Checks()
{
    const XLONG st = m_g->StL(G::ST_STATE);
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING)
        return XR_MC_AXIS_STATE;
    if (st == MC_ERRORSTOP)
        return (m_d.fam == Fam::DIRECT || m_d.fam == Fam::CIRCLE) ? GroupErr()
                                                                  : static_cast<XSHORT>(XR_MC_AXIS_STATE);
    const XLONG tm = In(m_d.inTm), bm = In(m_d.inBuf), cs = In(m_d.inCoord);
    const double GV = XInDouble(m_g, G::IN_VEL), GA = XInDouble(m_g, G::IN_ACC), GJ = XInDouble(m_g, G::IN_JERK);
    const double thrJ = (kMcEps * GA) / m_g->St(G::ST_SAMPLE);
    if (m_d.fam != Fam::DIRECT) {
        const double v = St(m_d.stV), a = St(m_d.stA), j = St(m_d.stJ);
        if (!(v >= kMcEps * GV) || !(a >= kMcEps * GA) || !(j >= -thrJ))
            return XR_MC_INVALID_PARAM;
        if (!(v <= GV) || !(a <= GA) || (GJ > thrJ && j > GJ))
            return XR_MC_INVALID_PARAM;
    }
    if (tm < 0 || tm > 15 || bm < 1 || bm > 6 || cs < 1 || cs > 3)
        return XR_MC_INVALID_PARAM;
    if (m_d.fam == Fam::CIRCLE) {
        const XLONG cm = In(m_d.inCircMode), pc = In(m_d.inPathChoice);
        if (cm < 1 || cm > 3 || pc < 1 || pc > 2)
            return XR_MC_INVALID_PARAM;
    }
    // Values that are not numbers never reach the group.
    const int n = CoordN();
    if (n == 0 || !std::isfinite(St(m_d.stTp)))
        return XR_MC_INVALID_PARAM;
    for (XSHORT arr : {m_d.arrX, m_d.arrX2}) {
        if (arr < 0)
            continue;
        const double* x = Data(m_b, arr);
        for (int i = 0; i < n; ++i)
            if (!std::isfinite(x[i]))
                return XR_MC_INVALID_PARAM;
    }
    return XR_OK;
}

// The start of a command (step 4): the word, the data, defaults and checks. -114 when a path
// starts without a block period.
XSHORT CoordTick::StartCommand()
{
    m_err = XR_OK;
    const XLONG cs = In(m_d.inCoord), bm = In(m_d.inBuf), tm = In(m_d.inTm);
    uint32_t kind = MCK_LINEAR;
    switch (m_d.fam) {
    case Fam::DIRECT: kind = MCK_DIRECT; break;
    case Fam::CIRCLE: kind = In(m_d.inPathChoice) == 1 ? MCK_CIRCLE_2 : MCK_CIRCLE; break;
    case Fam::PATH: kind = MCK_PATH; break;
    default: break;
    }
    m_cmd = kind | (In(m_d.inSi) != 0 ? MCC_SUPERIMPOSED : 0u) | (static_cast<uint32_t>(cs) & 3u) << 12 |
            (static_cast<uint32_t>(bm) & 0xFu) << 4 | (static_cast<uint32_t>(tm) & 0xFu) << 8;
    if (m_d.fam == Fam::CIRCLE)
        m_cmd |= (static_cast<uint32_t>(In(m_d.inCircMode)) & 0x7FFu) << 20;
    if (m_d.bRelative)
        m_cmd |= MCC_RELATIVE;
    if (m_d.fam == Fam::PATH)
        return McPathStart(m_b, m_d, m_g, m_cmd, m_err);

    SetSt(m_d.stTp, InD(m_d.inTp));
    if (m_d.fam != Fam::DIRECT) {
        SetSt(m_d.stV, InD(m_d.inV));
        SetSt(m_d.stA, InD(m_d.inA));
        SetSt(m_d.stJ, InD(m_d.inJ));
    }
    CopyData(CoordN());
    if (m_d.fam == Fam::LINEAR || (m_d.fam == Fam::CIRCLE && !m_d.bParams)) {
        const double GV = XInDouble(m_g, G::IN_VEL), GA = XInDouble(m_g, G::IN_ACC);
        const double GJ = XInDouble(m_g, G::IN_JERK), sample = m_g->St(G::ST_SAMPLE);
        if (std::fabs(St(m_d.stV)) < kMcEps * GV)
            SetSt(m_d.stV, GV);
        if (std::fabs(St(m_d.stA)) < kMcEps * GA)
            SetSt(m_d.stA, GA);
        if (std::fabs(St(m_d.stJ)) < (kMcEps * GA) / sample)
            SetSt(m_d.stJ, GJ);
    }
    m_err = Checks();
    if (m_err == XR_OK)
        m_cmd |= MCX_PENDING;
    return XR_OK;
}

// The slot record of the command: transition parameter, velocity, acceleration, jerk, target
// (and a circle's centre and normal, a path's link).
void CoordTick::Record(double* rec, int n) const
{
    rec[MCP_TRANSITION] = St(m_d.stTp);
    if (m_d.fam == Fam::DIRECT || m_d.fam == Fam::PATH) {
        rec[MCP_VELOCITY] = rec[MCP_ACCELERATION] = rec[MCP_JERK] = 0.0;
    } else {
        rec[MCP_VELOCITY] = St(m_d.stV);
        rec[MCP_ACCELERATION] = St(m_d.stA);
        rec[MCP_JERK] = St(m_d.stJ);
    }
    if (m_d.fam == Fam::PATH) {
        McPathRecord(m_b, m_d, n, rec);
        return;
    }
    std::memcpy(rec + MCP_TARGET, Data(m_b, m_d.arrX), sizeof(double) * static_cast<size_t>(n));
    if (m_d.fam == Fam::CIRCLE)
        for (int i = 0; i < 3; ++i) {
            rec[n + 4 + i] = m_bArc ? m_Arc.q[i] : 0.0;
            rec[n + 7 + i] = m_bArc ? m_Arc.nrm[i] : 0.0;
        }
}

// Puts the command into slot (0 active, 1 next, 2 after next, 3 superimposed).
void CoordTick::Put(int slot, int n)
{
    static constexpr XSHORT words[] = {G::ST_CMD_ACT, G::ST_CMD_NEXT, G::ST_CMD_NN, G::ST_CMD_ACT_SI};
    static constexpr XSHORT recs[] = {G::ARR_PAR_ACT, G::ARR_PAR_NEXT, G::ARR_PAR_NN, G::ARR_PAR_ACT_SI};
    static constexpr XSHORT owners[] = {G::ST_MOVE_ACT, G::ST_MOVE_NEXT, G::ST_MOVE_NN, G::ST_MOVE_ACT_SI};
    uint32_t word = m_cmd & ~MCX_BLOCK_BITS;
    if (m_bArc && m_Arc.kind != 0)
        word = (word & ~MCC_KIND) | m_Arc.kind;
    m_g->SetStW(words[slot], word);
    Record(m_g->Arr(recs[slot]), n);
    m_g->SetStRef(owners[slot], m_b);
    if (slot == 1 || slot == 2)
        m_cmd |= MCX_QUEUED;
}

// The hand-over (step 5): the slot by BufferMode, the arc of a circle, the acceptance.
void CoordTick::HandOver()
{
    const int n = CoordN();
    if (n == 0) {
        m_err = XR_MC_INVALID_PARAM;
        return;
    }
    const uint32_t bm = (m_cmd & MCC_BUFFER) >> 4;
    const bool bSi = (m_cmd & MCC_SUPERIMPOSED) != 0;
    const bool bAct = Is(G::ST_MOVE_ACT), bNext = Is(G::ST_MOVE_NEXT), bNn = Is(G::ST_MOVE_NN);
    if ((m_cmd & MCX_QUEUED) != 0 && Is(G::ST_MOVE_ACT_SI)) {
        // Moved up and blended into the next command between two ticks of this block: it was
        // active and runs out in the superimposed slot.
        m_cmd &= ~MCX_PENDING;
        m_err = XR_OK;
        return;
    }
    // A command queued before and now in no slot was displaced (by a halt or stop that took
    // the queue): it does not come back.
    if ((m_cmd & MCX_QUEUED) != 0 && !bAct && !bNext && !bNn) {
        m_err = XR_MC_ABORTED;
        return;
    }
    const int slot = ChooseSlot(bm, bSi, bAct, bNext);
    // A circle that takes the active or the superimposed slot is constructed before it is
    // handed over; one that cannot be is refused and never reaches the group.
    const bool bConstruct = (m_cmd & MCX_CIRC_MODE) != 0;
    if (bConstruct && (slot == 0 || slot == 3)) {
        m_err = McArcOf(m_b, m_d, m_g, m_cmd, slot == 0 ? 0 : 2, m_Arc);
        if (XIsError(m_err))
            return;
        m_bArc = true;
        m_cmd &= ~MCX_CIRC_MODE;
    }
    if (bm == 1 && m_d.fam == Fam::CIRCLE)
        m_cmd &= ~MCX_PENDING;
    Occupy(slot, bm, bSi, n);
    // A queued circle is constructed when the group is about to plan it from the next slot: when
    // the active line's plan has ended, not a corner segment into that line (whose end lies
    // before the line's target, where the circle starts).
    if ((m_cmd & MCX_CIRC_MODE) != 0 && Is(G::ST_MOVE_NEXT) && m_g->StL(G::ST_CMD_STATE) == kMcStatusDone &&
        !m_g->Flag(MCF_CORNER) && !ConstructQueuedArc(n, 1))
        return;
    // One queued after next is constructed already while the group starts the command before it
    // whose plan has ended moving: the group moves the queue up and plans the arc in its next
    // tick, before this block sees the arc in the next slot. Both start from the sample two
    // ticks ahead, the end of that plan.
    if ((m_cmd & MCX_CIRC_MODE) != 0 && Is(G::ST_MOVE_NN) && m_g->HandsOnAtOnce() && !ConstructQueuedArc(n, 2))
        return;
    if (Is(G::ST_MOVE_ACT) || Is(G::ST_MOVE_ACT_SI)) {
        m_cmd &= ~MCX_PENDING;
        m_err = XR_OK;
    }
    if (m_g->Flag(MCF_STARTING_NEXT) && Is(G::ST_MOVE_NEXT))
        m_err = GroupErr();
}

// The slot a command takes by its BufferMode: 0 the active, 1 the next, 2 the one after, 3 the
// superimposed; -1 while it waits (bAct, bNext: this block holds that slot already).
int CoordTick::ChooseSlot(uint32_t bm, bool bSi, bool bAct, bool bNext) const
{
    if (bm == 1)
        return bSi ? 3 : 0;
    if (bSi)
        return m_g->StRef(G::ST_MOVE_ACT_SI) == nullptr ? 3 : -1;
    if (m_g->StRef(G::ST_MOVE_ACT) == nullptr)
        return 0;
    if (bAct || bNext)
        return -1;
    if (m_g->StRef(G::ST_MOVE_NEXT) == nullptr || McKindOf(m_g->StW(G::ST_CMD_NEXT)) == MCK_STOP)
        return 1;
    return m_g->StRef(G::ST_MOVE_NN) == nullptr ? 2 : -1;
}

// The command goes into its slot; an aborting command (BufferMode 1) first marks and empties
// what it displaces.
void CoordTick::Occupy(int slot, uint32_t bm, bool bSi, int n)
{
    switch (slot) {
    case 0:
        if (McAbortDisplaces(m_g, m_cmd))
            m_g->SetFlags(MCF_ABORT | MCF_ABORT_SI);
        if (bm == 1 && !bSi) {
            for (XSHORT k : {G::ST_MOVE_NN, G::ST_MOVE_NEXT, G::ST_MOVE_ACT_SI})
                m_g->SetStRef(k, nullptr);
            for (XSHORT k : {G::ST_CMD_NN, G::ST_CMD_NEXT, G::ST_CMD_ACT_SI})
                m_g->SetStL(k, 0);
        }
        Put(0, n);
        break;
    case 1:
        Put(1, n);
        m_g->SetFlags(MCF_NEXT_ADDED);
        break;
    case 2: Put(2, n); break;
    case 3:
        if (bm == 1 && m_g->StRef(G::ST_MOVE_ACT_SI) != nullptr)
            m_g->SetFlags(MCF_ABORT_SI);
        Put(3, n);
        break;
    default: break;
    }
}

// The circle queued in slot (1 next, 2 after next) constructed into its parameter record and
// slot word; false when it cannot be: refused before the group plans it, the queue behind
// moves up in its place.
bool CoordTick::ConstructQueuedArc(int n, int slot)
{
    const XSHORT word = slot == 1 ? G::ST_CMD_NEXT : G::ST_CMD_NN;
    const XSHORT par = slot == 1 ? G::ARR_PAR_NEXT : G::ARR_PAR_NN;
    McArc arc;
    if (const XSHORT r = McArcOf(m_b, m_d, m_g, m_cmd, 1, arc); XIsError(r)) {
        m_err = r;
        if (slot == 1) {
            m_g->SetStW(G::ST_CMD_NEXT, m_g->StW(G::ST_CMD_NN));
            m_g->SetStRef(G::ST_MOVE_NEXT, m_g->StRef(G::ST_MOVE_NN));
            std::memcpy(m_g->Arr(G::ARR_PAR_NEXT), m_g->Arr(G::ARR_PAR_NN), sizeof(double) * kMcRecSize);
        }
        m_g->SetStL(G::ST_CMD_NN, 0);
        m_g->SetStRef(G::ST_MOVE_NN, nullptr);
        return false;
    }
    m_Arc = arc;
    m_bArc = true;
    m_cmd &= ~MCX_CIRC_MODE;
    double* rec = m_g->Arr(par);
    for (int i = 0; i < 3; ++i) {
        rec[n + 4 + i] = arc.q[i];
        rec[n + 7 + i] = arc.nrm[i];
    }
    // The slot word loses its CircMode too: the group does not blend into an arc whose word
    // still carries it.
    uint32_t w = m_g->StW(word) & ~MCX_CIRC_MODE;
    if (arc.kind != 0)
        w = (w & ~MCC_KIND) | arc.kind;
    m_g->SetStW(word, w);
    return true;
}

XSHORT CoordTick::Run()
{
    if (m_cmd != 0 && Ok())
        Supervise();
    const bool bExec = In(IN_EXEC) != 0;
    if (bExec && m_cmd == 0) {
        if (StartCommand() == XR_NO_PERIOD) {
            // Not started: the block stays idle and shows the code.
            m_cmd = 0;
            m_err = XR_NO_PERIOD;
            XSetStatLong(m_b, m_d.stCmd, 0);
            XSetStatLong(m_b, m_d.stErr, m_err);
            McCoordOutputs(m_b, MCX_PENDING, m_err);
            return XR_NO_PERIOD;
        }
    }
    if (Pending() && Ok())
        HandOver();
    McCoordOutputs(m_b, m_cmd, m_err);
    if (!bExec && (Fin() || !Ok()))
        m_cmd = 0;
    XSetStatLong(m_b, m_d.stCmd, static_cast<XLONG>(m_cmd));
    XSetStatLong(m_b, m_d.stErr, m_err);
    return XR_OK;
}

}  // namespace

bool McAbortDisplaces(const OM_AxesGroup* g, uint32_t cmd)
{
    return (cmd & MCC_BUFFER) == MCC_ABORTING && (cmd & MCC_SUPERIMPOSED) == 0 &&
           (g->StRef(G::ST_MOVE_ACT) != nullptr || g->StRef(G::ST_MOVE_ACT_SI) != nullptr);
}

OM_AxesGroup* McCoordGroup(const XBlock* b)
{
    return McGroupOf(b, IN_GROUP);
}

void McCoordNoGroup(const XBlock* b)
{
    for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE})
        XSetOutBool(b, o, false);
    XSetOutBool(b, OUT_ERROR, XInLong(b, IN_EXEC) != 0);
    XSetOutLong(b, OUT_ERROR_ID, XR_MC_FAILURE);
}

void McCoordOutputs(const XBlock* b, uint32_t cmd, XSHORT err)
{
    const bool fin = (cmd & MCX_FINISHED) != 0;
    McShowHandshake(b, McBusyRule::kUntilDone,
                    {cmd != 0 || XInLong(b, IN_EXEC) != 0, fin, (cmd & MCX_PENDING) == 0 && !fin, err},
                    {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE, OUT_ERROR, OUT_ERROR_ID});
}

XSHORT McCoordStart(XBlock* b, const McCoordDef& d, XBYTE bWarm)
{
    if (!ArraysOk(b, d))
        return XR_MC_INVALID_PARAM;
    if (bWarm != 0)
        return XR_OK;
    XSetStatLong(b, d.stCmd, 0);
    XSetStatLong(b, d.stErr, 0);
    for (XSHORT i : {d.arrX, d.arrX2}) {
        if (i < 0)
            continue;
        _XABV* a = b->GetArrAddr(i);
        std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
        a->lHead = a->lByteSize;
        a->lTail = 0;
    }
    return XR_OK;
}

XSHORT McCoordStep(XBlock* b, const McCoordDef& d)
{
    McPassRef(b, IN_GROUP, OUT_GROUP);
    G* g = McCoordGroup(b);
    if (g == nullptr || !RefOk(b, d.inTarget) || !RefOk(b, d.inAux) || !ArraysOk(b, d)) {
        McCoordNoGroup(b);
        return XR_OK;
    }
    return CoordTick(b, d, g).Run();
}
