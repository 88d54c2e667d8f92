// The NC program block's cycle (see McGcode.h): start, dwell, read, transfer, hand-over and
// progress, outputs.
#include "McGcode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "McNcFile.h"
#include "axis/McCommand.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "laws/McDoubleList.h"
#include "nc/McNcCutterComp.h"
#include "platform/XPrint.h"

template class XBlockDef<OM_Gcode>;

namespace {

using G = OM_AxesGroup;
using B = OM_Gcode;
using R = NcRecord;

constexpr XLONG kRec = R::Count;
// gbuf is read into only while more than half of it is free.
constexpr XLONG kReadFree = B::kQueue / 2;
// A transfer needs room for four records (a record with its corner, each a full circle in
// two halves) and one more value.
constexpr XLONG kTransferRoom = 4 * kRec + 1;
constexpr uint32_t kSeqMask = 0x7FF;
constexpr int kSeqShift = 20;
// The stop request: kind stop, buffered, TransitionMode 0, product coordinates.
constexpr uint32_t kStopRequest = MCK_STOP | 0x20 | MCC_PCS;
constexpr XWORD kRtMessages = 0x400;

uint32_t SeqOf(uint32_t cmd) { return (cmd >> kSeqShift) & kSeqMask; }

// An arc that ends on its start point (from) is a full circle, which the group's arc of one
// command cannot express in every sense: its first half, to the point opposite the start,
// into half. False for any other record.
bool FirstHalf(const R& from, const R& arc, R& half)
{
    const double* v = arc.v;
    if ((v[R::Kind] != MCK_CIRCLE && v[R::Kind] != MCK_CIRCLE_2) || v[R::X] != from.v[R::X] ||
        v[R::Y] != from.v[R::Y] || (v[R::CX] == v[R::X] && v[R::CY] == v[R::Y]))
        return false;
    half = arc;
    half.v[R::X] = 2 * v[R::CX] - v[R::X];
    half.v[R::Y] = 2 * v[R::CY] - v[R::Y];
    half.v[R::Z] = (from.v[R::Z] + v[R::Z]) / 2;
    return true;
}

// The records and values of one of the block's ring arrays.
class NcQueue {
public:
    explicit NcQueue(_XABV* a) : m_a(a) {}
    XLONG Count() const { return XArrItemCount(m_a); }
    XLONG Free() const { return XArrCapacity(m_a) - Count(); }
    XLONG Records() const { return Count() / kRec; }
    void Push(double v) const { XPushDouble(m_a, v); }
    double Pop() const
    {
        double v = 0.0;
        XPopDouble(m_a, &v);
        return v;
    }
    void Reset() const { XBufReset(m_a); }
    // Record k counted from the oldest: false when the queue does not hold it whole.
    bool Peek(XLONG k, R& r) const
    {
        if ((k + 1) * kRec > Count())
            return false;
        for (XLONG i = 0; i < kRec; ++i)
            r.v[i] = *XBufItemD(m_a, k * kRec + i);
        return true;
    }
    void PushRecord(const R& r) const
    {
        for (double v : r.v)
            Push(v);
    }
    void DropRecord() const
    {
        for (XLONG i = 0; i < kRec && Count() > 0; ++i)
            Pop();
    }

private:
    _XABV* m_a;
};

// Plain text for a message: ASCII kept, other bytes shown as '?'.
void Widen(const std::string& s, XCHAR* out, size_t cap)
{
    size_t n = 0;
    for (char c : s) {
        if (n + 1 >= cap)
            break;
        const auto u = static_cast<unsigned char>(c);
        out[n++] = u < 0x80 ? static_cast<XCHAR>(u) : u'?';
    }
    out[n] = 0;
}

}  // namespace

// The program state of the block besides its pins: the reader (files, interpreter, return
// stack) and what the hand-over keeps between cycles. The statics mirror it every cycle.
class NcBlockHost : public NcReader, public NcCompHost {
public:
    explicit NcBlockHost(B* b) : m_b(b) {}

    void Arm()
    {
        m_init = true;
        m_done = false;
        m_oldFree = 0;
        parser.st.line = -1;
    }
    void Cycle(G* g);
    void Mirror() const;

    void Message(uint32_t mask, const std::string& text) override
    {
        if ((m_b->GetRTFlags() & kRtMessages) == 0 || !XPrintEnabled(mask))
            return;
        XCHAR buf[XPRINT_BUFFER_SIZE];
        Widen(text, buf, XPRINT_BUFFER_SIZE);
        dPrint(mask, u"%s", buf);
    }
    void PushRecord(const R& r) override { Q(B::ARR_GBUF).PushRecord(r); }
    // M codes of lines not yet closed by a record are kept as their effect: the last spindle
    // code and the last coolant code (the others act on nothing), so that any run of lines
    // without motion fits the queue.
    void PushMCode(double m) override
    {
        const int c = static_cast<int>(m);
        if (m == -1.0) {
            const NcQueue q = Q(B::ARR_MBUF);
            if (m_nSpindleM != 0)
                q.Push(m_nSpindleM);
            if (m_nCoolM != 0)
                q.Push(m_nCoolM);
            q.Push(-1.0);
            m_nSpindleM = m_nCoolM = 0;
        } else if (c == 3 || c == 4 || c == 5) {
            m_nSpindleM = c;
        } else if (c == 7 || c == 8 || c == 9) {
            m_nCoolM = c;
        }
    }
    double Period() override { return m_b->GetPeriod(); }
    double CutterRadius(int32_t d) override { return *XArrItemD(m_b->GetArrAddr(B::ARR_CUTTER), d - 1); }
    // The first error of a program stays; a warning code shows while there is none.
    void SetErrCode(int code) override
    {
        if (Ok())
            m_err = static_cast<XSHORT>(code);
    }
    // Only while the group runs a command of this block.
    void RequestStop() override
    {
        if (Owns(G::ST_MOVE_ACT))
            StopGroup();
    }

private:
    NcQueue Q(XSHORT i) const { return NcQueue(m_b->GetArrAddr(i)); }
    bool Ok() const { return m_err > -100; }
    bool Owns(XSHORT st) const { return m_g->StRef(st) == m_b; }
    XLONG In(XSHORT i) const { return XInLong(m_b, i); }

    void StartProgram();
    void Dwell();
    void Read();
    void Transfer();
    void StopGroup() const;
    void CheckGroup();
    void HandOvers();
    void HandOver(int slot, const R& r) const;
    void Activate();
    void Drop();
    void ApplyMCode(int m, double speed) const;
    void ApplyMCodes() const;
    void Outputs(bool bExec);
    void MirrorCalls();

    B* m_b;
    G* m_g = nullptr;
    XSHORT m_err = 0;
    XSHORT m_nReadErr = 0;        // the line error that ends the program once the lines before it ran
    bool m_init = true, m_done = false;
    uint32_t m_oldFree = 0;
    int m_nHanded = 0;            // records of ggbuf written into the group's slots
    bool m_bFirst = false;        // nothing handed since the start (the first goes to Act)
    bool m_bShown = false;        // record 0 of ggbuf has applied its M codes and shows
    XLONG m_nDwell = 0;           // cycles left of the dwell the group holds
    uint32_t m_nDwellSeq = 0;     // its sequence number
    int m_nSpindleM = 0, m_nCoolM = 0;
    size_t m_nCallsShown = 0;
    NcCompPoint m_last;
};

// ---- Start ------------------------------------------------------------------------------

void NcBlockHost::StartProgram()
{
    for (XSHORT i : {B::ARR_GBUF, B::ARR_MBUF, B::ARR_PBUF, B::ARR_GGBUF, B::ARR_MGBUF})
        Q(i).Reset();
    XSetOutBool(m_b, B::OUT_COOLING, false);
    XSetOutLong(m_b, B::OUT_MOVE_TYPE, -1);
    XSetOutLong(m_b, B::OUT_LINE, -1);
    XSetOutLong(m_b, B::OUT_SPINDLE, 0);
    m_err = 0;
    m_nReadErr = 0;
    m_oldFree = 0;
    m_nHanded = 0;
    m_nDwell = 0;
    m_bFirst = true;
    m_bShown = false;
    m_nSpindleM = m_nCoolM = 0;
    m_nCallsShown = 0;
    m_last = NcCompPoint{};
    const XCHAR* dir = XInText(m_b, B::IN_BASE_DIR);
    const int32_t nMain = In(B::IN_MAIN);
    const int e = Start(dir != nullptr ? dir : u"", nMain);
    if (e < 0) {
        // Reported by the reader; the block stays armed: the start is tried again every cycle
        // while Execute stays set.
        m_err = static_cast<XSHORT>(e);
        return;
    }
    m_init = false;
    m_done = false;
    // The start record: the block before the first one of the program.
    R start;
    start.v[R::Kind] = parser.st.moveType;
    start.v[R::Absolute] = 1;
    start.v[R::Line] = -1;
    Q(B::ARR_GBUF).PushRecord(start);
}

// ---- Dwell ------------------------------------------------------------------------------

// A dwell is a hold (kind 7) in the group: the group keeps the state it had when it started
// the hold until the block ends it (cmdState -2), which it does only while cmdAct still holds
// the dwell's sequence number.
void NcBlockHost::Dwell()
{
    if (m_nDwell == 0)
        return;
    const int32_t cs = m_g->StL(G::ST_CMD_STATE);
    if (!Owns(G::ST_MOVE_ACT) || SeqOf(m_g->StW(G::ST_CMD_ACT)) != m_nDwellSeq || cs <= 0) {
        m_nDwell = 0;
        return;
    }
    if (m_nDwell == 1)
        m_g->SetStL(G::ST_CMD_STATE, kMcStatusDone);
    --m_nDwell;
}

// ---- Read -------------------------------------------------------------------------------

// An error of a line (its syntax, a subprogram that cannot be opened, calls nested too deep)
// ends the reading, its file closed; it is kept aside until the lines before it have run.
void NcBlockHost::Read()
{
    const NcQueue g = Q(B::ARR_GBUF), m = Q(B::ARR_MBUF);
    ReadLines(B::kLineBudget, B::kByteBudget, XInBool(m_b, B::IN_SKIP),
              [&] { return g.Free() > kReadFree && m.Free() > 8; });
    if (parser.errCode < -99 && m_nReadErr == 0)
        m_nReadErr = static_cast<XSHORT>(parser.errCode);
    MirrorCalls();
}

// pbuf shows the return stack: program number and read position of every open call, the
// oldest first.
void NcBlockHost::MirrorCalls()
{
    if (Depth() == m_nCallsShown)
        return;
    const NcQueue p = Q(B::ARR_PBUF);
    p.Reset();
    for (size_t i = 0; i < Depth(); ++i) {
        p.Push(Call(i).first);
        p.Push(static_cast<double>(Call(i).second));
    }
    m_nCallsShown = Depth();
}

// ---- Transfer ---------------------------------------------------------------------------

void NcBlockHost::Transfer()
{
    const NcQueue gq = Q(B::ARR_GBUF), ggq = Q(B::ARR_GGBUF), mq = Q(B::ARR_MBUF), mgq = Q(B::ARR_MGBUF);
    const double* work = XArrItemD(m_b->GetArrAddr(B::ARR_WORK), 0);
    const double* tool = XArrItemD(m_b->GetArrAddr(B::ARR_TOOL), 0);
    while (ggq.Free() >= kTransferRoom && mgq.Free() >= kRec) {
        R cur, prev, look;
        if (!gq.Peek(1, cur))
            return;
        const bool bLook = NcFindLookAhead(cur, [&](int k, R& r) { return gq.Peek(k + 2, r); }, look);
        // Without one, wait while more lines can still come in.
        if (!bLook && file.IsOpen() && gq.Free() > kReadFree)
            return;
        gq.Peek(0, prev);
        gq.DropRecord();
        // Where the tool starts the record: on a compensated contour its last point.
        R from = prev;
        if (m_last.on && cur.v[R::CutterMode] != 0) {
            from.v[R::X] = m_last.x;
            from.v[R::Y] = m_last.y;
        }
        R out[2];
        const int n = NcTransferStep(*this, prev, cur, bLook ? &look : nullptr, m_last, out);
        if (n < 0)
            return;  // reported, and the group stops behind its active command
        R recs[4];
        int m = 0;
        for (int i = 0; i < n; ++i) {
            if (FirstHalf(i == 0 ? from : out[i - 1], out[i], recs[m]))
                ++m;
            recs[m++] = out[i];
        }
        // Work offset and tool length of the current record, on every record it becomes.
        const int w = std::clamp(static_cast<int>(cur.v[R::WorkOffset]), 0, 5);
        const int h = static_cast<int>(cur.v[R::H]);
        const int toolMode = static_cast<int>(cur.v[R::ToolMode]);
        const double dz = (toolMode == 0 || h < 1 || h > B::kTable) ? 0.0 : (toolMode == 1 ? 1.0 : -1.0) * tool[h - 1];
        for (int i = 0; i < m; ++i) {
            double* v = recs[i].v;
            v[R::X] += work[3 * w], v[R::CX] += work[3 * w];
            v[R::Y] += work[3 * w + 1], v[R::CY] += work[3 * w + 1];
            v[R::Z] += work[3 * w + 2] + dz, v[R::CZ] += work[3 * w + 2] + dz;
            ggq.PushRecord(recs[i]);
        }
        // The record's M-code group goes along with its first record; the others have empty ones.
        while (mq.Count() > 0) {
            const double m = mq.Pop();
            mgq.Push(m);
            if (m == -1.0)
                break;
        }
        for (int i = 1; i < m; ++i)
            mgq.Push(-1.0);
    }
}

// A stop into the next slot, behind the active command; the after-next slot is emptied so
// that nothing queued behind the stop runs.
void NcBlockHost::StopGroup() const
{
    m_g->SetStW(G::ST_CMD_NEXT, kStopRequest | ((m_oldFree + 1) & kSeqMask) << kSeqShift);
    double* par = m_g->Arr(G::ARR_PAR_NEXT);
    par[MCP_TRANSITION] = 0.0;
    par[MCP_VELOCITY] = 0.0;
    par[MCP_ACCELERATION] = XInDouble(m_g, G::IN_ACC);
    par[MCP_JERK] = XInDouble(m_g, G::IN_JERK);
    m_g->SetStRef(G::ST_MOVE_NEXT, m_b);
    m_g->SetStL(G::ST_CMD_NN, 0);
    m_g->SetStRef(G::ST_MOVE_NN, nullptr);
    std::memset(m_g->Arr(G::ARR_PAR_NN), 0, sizeof(double) * kMcRecSize);
}

// ---- Hand-over and progress -------------------------------------------------------------

void NcBlockHost::ApplyMCode(int m, double speed) const
{
    switch (m) {
    case 3: XSetOutLong(m_b, B::OUT_SPINDLE, XTruncLong(speed)); break;
    case 4: XSetOutLong(m_b, B::OUT_SPINDLE, XTruncLong(-speed)); break;
    case 5: XSetOutLong(m_b, B::OUT_SPINDLE, 0); break;
    case 7:
    case 8: XSetOutBool(m_b, B::OUT_COOLING, true); break;
    case 9: XSetOutBool(m_b, B::OUT_COOLING, false); break;
    default: break;
    }
}

// The next M-code group of mgbuf, with the spindle speed of record 0 of ggbuf.
void NcBlockHost::ApplyMCodes() const
{
    const NcQueue mgq = Q(B::ARR_MGBUF);
    R r;
    const double speed = Q(B::ARR_GGBUF).Peek(0, r) ? r.v[R::Spindle] : parser.st.spindle;
    while (mgq.Count() > 0) {
        const double m = mgq.Pop();
        if (m == -1.0)
            break;
        ApplyMCode(static_cast<int>(m), speed);
    }
}

// Record 0 of ggbuf is the group's active one: its M codes apply, its line and kind show.
void NcBlockHost::Activate()
{
    R r;
    if (m_bShown || !Q(B::ARR_GGBUF).Peek(0, r))
        return;
    ApplyMCodes();
    XSetOutLong(m_b, B::OUT_LINE, XTruncLong(r.v[R::Line]));
    XSetOutLong(m_b, B::OUT_MOVE_TYPE, XTruncLong(r.v[R::Kind]));
    m_bShown = true;
}

// Record 0 of ggbuf has ended; one the block never saw active still applies its M codes.
void NcBlockHost::Drop()
{
    if (!m_bShown)
        ApplyMCodes();
    Q(B::ARR_GGBUF).DropRecord();
    m_bShown = false;
    --m_nHanded;
}

// The group's progress: the records it has finished are dropped (as many as the sequence
// number moved on), its own error or another block's command end the program.
void NcBlockHost::CheckGroup()
{
    const XSHORT ge = static_cast<XSHORT>(m_g->StL(G::ST_ERR));
    if (Owns(G::ST_MOVE_ACT)) {
        if (ge < -99) {
            m_err = ge;
            return;
        }
        const uint32_t seq = SeqOf(m_g->StW(G::ST_CMD_ACT));
        const int d = std::min(static_cast<int>((seq - m_oldFree) & kSeqMask), std::max(m_nHanded - 1, 0));
        for (int k = 0; k < d; ++k)
            Drop();
        m_oldFree = seq;
        if (m_nHanded > 0)
            Activate();
        return;
    }
    if (m_nHanded == 0)
        return;
    if (ge < -99) {
        m_err = ge;
        return;
    }
    // Another block's command while records of this program remain: taken over.
    if (m_g->StRef(G::ST_MOVE_ACT) != nullptr &&
        (Q(B::ARR_GGBUF).Records() > 1 || file.IsOpen() || Q(B::ARR_GBUF).Records() > 1)) {
        m_err = XR_MC_ABORTED;
        return;
    }
    // Every record handed over has ended.
    const int n = m_nHanded;
    while (m_nHanded > 0)
        Drop();
    m_oldFree = (m_oldFree + static_cast<uint32_t>(n)) & kSeqMask;
}

// Record k of ggbuf into slot k (Act, Next, Nn): command word, parameter set, owner.
void NcBlockHost::HandOver(int slot, const R& r) const
{
    static constexpr XSHORT words[] = {G::ST_CMD_ACT, G::ST_CMD_NEXT, G::ST_CMD_NN};
    static constexpr XSHORT pars[] = {G::ARR_PAR_ACT, G::ARR_PAR_NEXT, G::ARR_PAR_NN};
    static constexpr XSHORT owners[] = {G::ST_MOVE_ACT, G::ST_MOVE_NEXT, G::ST_MOVE_NN};
    const XLONG bmIn = In(B::IN_BUF);
    if (slot == 0 && bmIn == 1 && (m_g->StRef(G::ST_MOVE_ACT) != nullptr || m_g->StRef(G::ST_MOVE_ACT_SI) != nullptr)) {
        m_g->SetFlags(MCF_ABORT | MCF_ABORT_SI);
        for (XSHORT k : {G::ST_MOVE_NN, G::ST_MOVE_NEXT, G::ST_MOVE_ACT_SI})
            m_g->SetStRef(k, nullptr);
        for (XSHORT k : {G::ST_CMD_NN, G::ST_CMD_NEXT, G::ST_CMD_ACT_SI})
            m_g->SetStL(k, 0);
    }
    const int kind = static_cast<int>(r.v[R::Kind]);
    const double GV = XInDouble(m_g, G::IN_VEL);
    // Buffered behind a rapid move or a dwell (their velocity is the group's), and for a dwell.
    XLONG bm = bmIn;
    if (slot > 0 && (bmIn == 1 || kind == 1 || m_g->Arr(pars[slot - 1])[MCP_VELOCITY] == GV))
        bm = 2;
    // Records keep G02 as kind 4 (clockwise) and G03 as kind 5. The group turns kind 4
    // clockwise about the arc's axis (0, 0, 1) when it plans arcs in space, but
    // counterclockwise when it plans them in the plane of its first two coordinates
    // (PosCount 2): there the senses swap.
    uint32_t groupKind = kind == 1 ? MCK_HOLD : static_cast<uint32_t>(kind);
    if ((kind == MCK_CIRCLE || kind == MCK_CIRCLE_2) && XInLong(m_g, G::IN_POS) == 2)
        groupKind = kind == MCK_CIRCLE ? MCK_CIRCLE_2 : MCK_CIRCLE;
    const uint32_t word = groupKind |
                          (static_cast<uint32_t>(bm) & 0xFu) << 4 | (static_cast<uint32_t>(In(B::IN_TM)) & 0xFu) << 8 |
                          MCC_PCS | ((m_oldFree + static_cast<uint32_t>(slot)) & kSeqMask) << kSeqShift |
                          (slot == 2 ? kMcKeepNnOwner : 0u);
    double* par = m_g->Arr(pars[slot]);
    const int n = m_g->Mcs();
    par[MCP_TRANSITION] = XInDouble(m_b, B::IN_TP);
    // A corner arc of rapid moves carries no feed of its own (none may have been programmed):
    // it goes at the group's velocity like them.
    par[MCP_VELOCITY] = kind <= 2 || !(r.v[R::Feed] > 0) ? GV : r.v[R::Feed];
    par[MCP_ACCELERATION] = XInDouble(m_g, G::IN_ACC);
    par[MCP_JERK] = XInDouble(m_g, G::IN_JERK);
    for (int i = 0; i < n; ++i)
        par[MCP_TARGET + i] = r.v[R::X + i];
    if (kind == MCK_CIRCLE || kind == MCK_CIRCLE_2)
        for (int i = 0; i < 3; ++i) {
            par[n + 4 + i] = r.v[R::CX + i];
            par[n + 7 + i] = i == 2 ? 1.0 : 0.0;  // arcs lie in the XY plane
        }
    m_g->SetStW(words[slot], word);
    m_g->SetStRef(owners[slot], m_b);
}

// Every slot whose record is in ggbuf gets it: Act only at the start or while the group runs
// nothing, Next and Nn only behind a command of this block that the group is not moving up.
void NcBlockHost::HandOvers()
{
    // A slot the group kept for this block (the after-next slot's owner moves up with the
    // queue) without a command of it is released, so the group never starts an empty one.
    for (XSHORT k : {G::ST_MOVE_NEXT, G::ST_MOVE_NN})
        if (Owns(k) && m_g->StL(k == G::ST_MOVE_NEXT ? G::ST_CMD_NEXT : G::ST_CMD_NN) == 0)
            m_g->SetStRef(k, nullptr);
    const NcQueue ggq = Q(B::ARR_GGBUF);
    R r;
    while (m_nHanded < 3 && ggq.Peek(m_nHanded, r)) {
        const int slot = m_nHanded;
        if (slot == 0) {
            if (!m_bFirst && m_g->StRef(G::ST_MOVE_ACT) != nullptr)
                return;
        } else {
            if (!Owns(slot == 1 ? G::ST_MOVE_ACT : G::ST_MOVE_NEXT) ||
                m_g->StRef(slot == 1 ? G::ST_MOVE_NEXT : G::ST_MOVE_NN) != nullptr || m_g->Flag(MCF_STARTING_NEXT) ||
                m_g->StL(G::ST_CMD_STATE) == kMcStatusDone)
                return;
        }
        HandOver(slot, r);
        ++m_nHanded;
        m_bFirst = false;
        if (slot == 0)
            Activate();
    }
}

// ---- The cycle --------------------------------------------------------------------------

void NcBlockHost::Outputs(bool bExec)
{
    XSetOutLong(m_b, B::OUT_ERROR_ID, m_err);
    if (!bExec && (m_done || !Ok())) {
        m_done = false;
        m_init = true;
        XSetOutBool(m_b, B::OUT_COOLING, false);
        XSetOutLong(m_b, B::OUT_SPINDLE, 0);
        file.Close();
    }
    const bool bShow = bExec || !m_init;
    McShowHandshake(m_b, McBusyRule::kUntilDone, {bShow, m_done, bShow && Owns(G::ST_MOVE_ACT), m_err},
                    {B::OUT_DONE, B::OUT_ABORTED, B::OUT_BUSY, B::OUT_ACTIVE, B::OUT_ERROR, B::OUT_ERROR_ID});
}

void NcBlockHost::Cycle(G* g)
{
    m_g = g;
    const bool bExec = XInBool(m_b, B::IN_EXEC);
    if (bExec && m_init) {
        const XLONG st = g->StL(G::ST_STATE);
        if (st != MC_STANDSTILL && st != MC_GROUP_MOVING) {
            m_err = XR_MC_AXIS_STATE;
            m_init = false;
            for (XSHORT o : {B::OUT_ACTIVE, B::OUT_ABORTED, B::OUT_BUSY})
                XSetOutBool(m_b, o, false);
            XSetOutBool(m_b, B::OUT_ERROR, true);
            XSetOutLong(m_b, B::OUT_ERROR_ID, m_err);
            return;
        }
        if (In(B::IN_BUF) != 1 && g->StRef(G::ST_MOVE_ACT) != nullptr) {
            // Waits for the group to become free.
            for (XSHORT o : {B::OUT_ACTIVE, B::OUT_ABORTED, B::OUT_ERROR})
                XSetOutBool(m_b, o, false);
            XSetOutBool(m_b, B::OUT_BUSY, true);
            XSetOutLong(m_b, B::OUT_ERROR_ID, 0);
            return;
        }
        StartProgram();
    }
    if (Ok())
        Dwell();
    if (!((!bExec && m_init) || !Ok() || m_done)) {
        // A line error stops the reading only: the records before it go on to the group as at
        // the end of a file, and the error shows once they have run (below). An error of the
        // transfer stops the hand-over at once.
        Read();
        const XSHORT before = m_err;
        Transfer();
        if (m_err == before)
            CheckGroup();
        if (m_err == before)
            HandOvers();
        // A dwell the group has started in this tick is timed from this tick on: n ticks of
        // hold in all, with the two the group waits before the command after it.
        // The group's words first: record 0 (22 Doubles) is read only while the group holds.
        R r;
        if (Ok() && m_nDwell == 0 && Owns(G::ST_MOVE_ACT) && SeqOf(g->StW(G::ST_CMD_ACT)) == m_oldFree &&
            g->StL(G::ST_CMD_STATE) > 0 && McKindOf(static_cast<uint32_t>(g->StL(G::ST_CMD_STATE)) >> 12) == MCK_HOLD &&
            Q(B::ARR_GGBUF).Peek(0, r) && r.v[R::Kind] == 1) {
            m_nDwell = std::max<XLONG>(XTruncLong(r.v[R::DwellCount]), 1);
            m_nDwellSeq = m_oldFree;
            Dwell();
        }
        // Done once the program is read, every record has ended and the group runs nothing of it;
        // a program that ended in a line error shows that error then, the lines before it run.
        if (Ok() && !file.IsOpen() && Q(B::ARR_GBUF).Records() <= 1 && Q(B::ARR_GGBUF).Count() == 0 &&
            !Owns(G::ST_MOVE_ACT)) {
            while (Q(B::ARR_MGBUF).Count() > 0)
                ApplyMCodes();
            const NcQueue mq = Q(B::ARR_MBUF);
            while (mq.Count() > 0)
                ApplyMCode(static_cast<int>(mq.Pop()), parser.st.spindle);
            ApplyMCode(m_nSpindleM, parser.st.spindle);
            ApplyMCode(m_nCoolM, parser.st.spindle);
            m_nSpindleM = m_nCoolM = 0;
            if (m_nReadErr < -99)
                m_err = m_nReadErr;
            else
                m_done = true;
        }
    }
    Outputs(bExec);
}

void NcBlockHost::Mirror() const
{
    const NcModal& s = parser.st;
    const double pos[] = {s.x, s.y, s.z, s.a, s.b, s.c, s.i, s.j, s.k, s.spindle, s.feed,
                          m_last.x, m_last.y, m_last.z};
    for (XSHORT i = 0; i < static_cast<XSHORT>(std::size(pos)); ++i)
        XSetStatDouble(m_b, static_cast<XSHORT>(B::ST_X + i), pos[i]);
    const struct {
        XSHORT st;
        XLONG v;
    } longs[] = {{B::ST_MOVE_TYPE, s.moveType},
                 {B::ST_UNITS, s.units},
                 {B::ST_PROG_TYPE, s.absolute},
                 {B::ST_ROW, s.line},
                 {B::ST_WORK, s.workOffset},
                 {B::ST_ERR, m_err},
                 {B::ST_PRG, file.Program()},
                 {B::ST_INIT, m_init ? 1 : 0},
                 {B::ST_MOVE_COUNT, Q(B::ARR_GGBUF).Records()},
                 {B::ST_OLD_FREE, static_cast<XLONG>(m_oldFree)},
                 {B::ST_DONE, m_done ? 1 : 0},
                 {B::ST_DWELL, m_nDwell},
                 {B::ST_TOOL_MODE, s.toolMode},
                 {B::ST_H, s.h},
                 {B::ST_CUTTER_MODE, s.cutterMode},
                 {B::ST_D, s.d},
                 {B::ST_T, s.tool}};
    for (const auto& l : longs)
        XSetStatLong(m_b, l.st, l.v);
}

// ---- The class --------------------------------------------------------------------------

namespace {

bool ArraysOk(const B* b)
{
    for (XSHORT i = 0; i < B::ARR_COUNT; ++i)
        if (McDoubleRoom(b->GetArrAddr(i)) < (i < B::ARR_GBUF ? B::kTable : B::kQueue))
            return false;
    return true;
}

}  // namespace

OM_Gcode::OM_Gcode() : m_pHost(std::make_unique<NcBlockHost>(this)) {}

OM_Gcode::~OM_Gcode() = default;

XSHORT OM_Gcode::Start(XBYTE bWarm)
{
    if (!ArraysOk(this))
        return XR_RANGE_CHECK;
    if (bWarm == 0) {
        for (XSHORT i : {ARR_GBUF, ARR_MBUF, ARR_PBUF, ARR_GGBUF, ARR_MGBUF})
            XBufReset(GetArrAddr(i));
        m_pHost->file.Close();
        m_pHost->Arm();
        m_pHost->Mirror();
    }
    return XR_OK;
}

XSHORT OM_Gcode::Step()
{
    McPassRef(this, IN_GROUP, OUT_GROUP);
    G* g = McGroupOf(this, IN_GROUP, &m_GroupMemo);
    if (g == nullptr || !ArraysOk(this)) {
        for (XSHORT o : {OUT_ABORTED, OUT_ACTIVE, OUT_BUSY, OUT_DONE})
            XSetOutBool(this, o, false);
        XSetOutBool(this, OUT_ERROR, XInBool(this, IN_EXEC));
        XSetOutLong(this, OUT_ERROR_ID, g == nullptr ? XR_MC_FAILURE : XR_RANGE_CHECK);
        return XR_OK;
    }
    m_pHost->Cycle(g);
    m_pHost->Mirror();
    return XR_OK;
}

XSHORT OM_Gcode::Exit()
{
    m_pHost->file.Close();
    return XR_OK;
}
