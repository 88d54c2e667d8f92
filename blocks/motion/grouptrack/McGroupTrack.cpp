// The group tracking block's cycle (see McGroupTrack.h): watch of the running command, start,
// hand-over, drive or brake, outputs and release.
#include "McGroupTrack.h"

#include <algorithm>
#include <cmath>

#include "axis/McCommand.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "laws/McDoubleList.h"
#include "laws/McTrackSteps.h"

template class XBlockDef<OM_GroupTrack>;

namespace {

using G = OM_AxesGroup;
using B = OM_GroupTrack;

constexpr uint32_t kHoldWord = MCK_HOLD | MCC_ABORTING | MCC_TM_STOP;

// One tick of the block: its command word and code loaded at the start, stored at the end.
class TrackTick {
public:
    TrackTick(B* b, G* g, XLONG* pLen)
        : m_b(b), m_g(g), m_pLen(pLen), m_cmd(static_cast<uint32_t>(XStatLong(b, B::ST_CMD))),
          m_err(static_cast<XSHORT>(XStatLong(b, B::ST_ERR))), m_bP(XInBool(b, B::IN_TRACKP)),
          m_bV(XInBool(b, B::IN_TRACKV))
    {
    }
    void Run();

private:
    bool Ok() const { return m_err > -100; }
    bool Is(XSHORT st) const { return m_g->StRef(st) == m_b; }
    bool Si() const { return (m_cmd & MCC_SUPERIMPOSED) != 0; }
    XSHORT GroupErr() const { return static_cast<XSHORT>(m_g->StL(G::ST_ERR)); }
    int N() const { return m_g->CoordCount(m_cmd); }
    // The reference array with at least n Doubles, or null.
    const double* Reference(int n) const
    {
        XLONG count;
        const double* p = McRefDoubles(XInRef(m_b, B::IN_POSVEL), count);
        return p != nullptr && n >= 1 && count >= n ? p : nullptr;
    }
    // The n values are all finite numbers.
    static bool Numbers(const double* p, int n)
    {
        return std::all_of(p, p + n, [](double x) { return std::isfinite(x); });
    }
    void Limits();
    void Watch();
    void StartCommand();
    void HandOver();
    void Drive();
    void Outputs() const;

    B* m_b;
    G* m_g;
    XLONG* m_pLen;
    uint32_t m_cmd;
    XSHORT m_err;
    bool m_bP, m_bV;
    bool m_bInTrack = false;
    McLimits m_lim{};
};

// The limits of this tick: the block's own (0: the group's) times the group's override
// factors; a negative jerk counts as none.
void TrackTick::Limits()
{
    auto own = [&](XSHORT in, XSHORT gin) {
        const double x = XInDouble(m_b, in);
        return x != 0.0 ? x : XInDouble(m_g, gin);
    };
    m_lim.vMax = own(B::IN_V, G::IN_VEL) * m_g->St(G::ST_VMUL);
    m_lim.aMax = own(B::IN_A, G::IN_ACC) * m_g->St(G::ST_AMUL);
    m_lim.dMax = m_lim.aMax;
    m_lim.jMax = own(B::IN_J, G::IN_JERK) * m_g->St(G::ST_JMUL);
    if (m_lim.jMax < 0.0)
        m_lim.jMax = 0.0;
    m_lim.sample = m_g->St(G::ST_SAMPLE);
    m_lim.posRange = m_lim.vMax * m_lim.sample * 1000.0;
}

// The running command: aborted or replaced, the group's state and code, the release.
void TrackTick::Watch()
{
    const uint32_t flg = m_g->StW(G::ST_FLG);
    if ((flg & MCF_ABORT) != 0) {
        if (Is(G::ST_MOVE_ACT) && McKindOf(m_g->StW(G::ST_CMD_NEXT)) != MCK_STOP) {
            m_g->ClearFlags(MCF_ABORT | MCF_ABORT_SI);
            m_err = GroupErr();
        } else if ((m_cmd & B::kReleased) == 0) {
            m_err = XR_MC_ABORTED;
        }
        return;
    }
    if (Si() && (flg & MCF_ABORT_SI) != 0) {
        if (Is(G::ST_MOVE_ACT_SI))
            m_g->ClearFlags(MCF_ABORT_SI);
        else if ((m_cmd & B::kReleased) == 0)
            m_err = XR_MC_ABORTED;
        return;
    }
    if ((m_cmd & B::kReleased) != 0)
        return;
    const XLONG st = m_g->StL(G::ST_STATE);
    if (st == MC_DISABLED || st == MC_HOMING)
        m_err = XR_MC_AXIS_STATE;
    else if (st == MC_ERRORSTOP)
        m_err = GroupErr();
    if (Is(G::ST_MOVE_ACT_SI)) {
        if ((m_g->StW(G::ST_CMD_STATE_SI) & kMcStatusIndex) == kMcSiFailed)
            m_err = XR_MC_FAILURE;
    } else if ((m_cmd & B::kAccepted) == 0 && Ok()) {
        if ((flg & (MCF_STARTING_NEXT | MCF_CORNER)) == 0)
            m_err = GroupErr();
        if (!Is(G::ST_MOVE_ACT))
            m_cmd |= B::kReleased;
    }
}

// A new command from idle: the word, the group's state, the limits and the arrays.
void TrackTick::StartCommand()
{
    m_err = XR_OK;
    const XLONG cs = XInLong(m_b, B::IN_COORD);
    m_cmd = (XInLong(m_b, B::IN_SI) != 0 ? MCC_SUPERIMPOSED : 0u) | kHoldWord |
            (static_cast<uint32_t>(cs) & 3u) << 12;
    const XLONG st = m_g->StL(G::ST_STATE);
    if (st == MC_DISABLED || st == MC_HOMING || st == MC_STOPPING || st == MC_ERRORSTOP) {
        m_err = XR_MC_AXIS_STATE;
        return;
    }
    const double GV = XInDouble(m_g, G::IN_VEL), GA = XInDouble(m_g, G::IN_ACC), GJ = XInDouble(m_g, G::IN_JERK);
    const double thrJ = kMcEps * GA / m_g->St(G::ST_SAMPLE);
    // Limits above the group's, and (beyond what the group checks) limits that are not
    // positive or not numbers: braking divides by the deceleration.
    if (!(m_lim.vMax <= GV) || !(m_lim.aMax <= GA) || (GJ > thrJ && !(m_lim.jMax <= GJ)) || cs < 1 || cs > 3 ||
        !(m_lim.vMax > 0.0) || !(m_lim.aMax > 0.0) || !std::isfinite(m_lim.jMax)) {
        m_err = XR_MC_INVALID_PARAM;
        return;
    }
    // The ring holds the n references of the tick and of iLen ticks before.
    const int n = N();
    const XLONG len = XInLong(m_b, B::IN_LEN);
    const XLONG need = len > 0 ? (len + 1) * n : 0;
    if (Reference(n) == nullptr || XArrCheckGeometry(m_b->GetArrAddr(B::ARR_B), XAV_DOUBLE, need) != XR_OK) {
        m_err = XR_RANGE_CHECK;
        return;
    }
    if (!Numbers(Reference(n), n)) {
        m_err = XR_MC_INVALID_PARAM;
        return;
    }
    *m_pLen = len;
    m_cmd |= B::kAccepted;
}

// The hold command into the main slot (replacing whatever runs there) or the superimposed
// one, with a record of the limits.
void TrackTick::HandOver()
{
    XSetStatLong(m_b, B::ST_IS, 0);
    const int n = N();
    const bool bSi = Si();
    m_g->SetStW(bSi ? G::ST_CMD_ACT_SI : G::ST_CMD_ACT, m_cmd);
    double* par = m_g->Arr(bSi ? G::ARR_PAR_ACT_SI : G::ARR_PAR_ACT);
    par[MCP_TRANSITION] = 0.0;
    par[MCP_VELOCITY] = m_lim.vMax;
    par[MCP_ACCELERATION] = m_lim.aMax;
    par[MCP_JERK] = m_lim.jMax;
    std::fill(par + MCP_TARGET, par + MCP_TARGET + n, 0.0);
    if (bSi) {
        m_g->SetStRef(G::ST_MOVE_ACT_SI, m_b);
        m_g->SetFlags(MCF_ABORT_SI);
    } else {
        m_g->SetStRef(G::ST_MOVE_ACT, m_b);
        for (XSHORT k : {G::ST_MOVE_NN, G::ST_MOVE_NEXT, G::ST_MOVE_ACT_SI})
            m_g->SetStRef(k, nullptr);
        for (XSHORT k : {G::ST_CMD_NN, G::ST_CMD_NEXT, G::ST_CMD_ACT_SI})
            m_g->SetStL(k, 0);
        m_g->SetFlags(MCF_ABORT | MCF_ABORT_SI);
    }
    if (Is(G::ST_MOVE_ACT) || Is(G::ST_MOVE_ACT_SI)) {
        m_cmd &= ~B::kAccepted;
        m_err = XR_OK;
    }
    if (m_g->Flag(MCF_STARTING_NEXT) && Is(G::ST_MOVE_NEXT))
        m_err = GroupErr();
}

// One tick of the motion: tracking while a track input is set, else braking, then the end.
void TrackTick::Drive()
{
    m_bInTrack = true;
    XLONG is = XStatLong(m_b, B::ST_IS);
    if (is <= B::kRing)
        XSetStatLong(m_b, B::ST_IS, ++is);
    const int n = N();
    const bool bSi = Si();
    _XABV* ring = m_b->GetArrAddr(B::ARR_B);
    // The reference is checked every tick: one gone or shrunk brakes the command (-213); one
    // that is not a number stays out of the ring and, while a track input reads it, brakes
    // the command with -700 (no motion from it).
    const double* ref = Reference(n);
    if (ref == nullptr) {
        if (Ok())
            m_err = XR_RANGE_CHECK;
    } else if (!Numbers(ref, n)) {
        if ((m_bP || m_bV) && Ok())
            m_err = XR_MC_INVALID_PARAM;
        ref = nullptr;
    } else {
        for (int k = n - 1; k >= 0; --k)
            if (!McPushDoubleAsIs(ring, ref[k]))
                XPushDouble(ring, ref[k]);
    }
    McTrackStep c;
    c.p = m_g->Arr(bSi ? G::ARR_STATE_SI : G::ARR_STATE);
    c.target = m_g->Arr(bSi ? G::ARR_PAR_ACT_SI : G::ARR_PAR_ACT) + MCP_TARGET;
    c.ref = ref;
    c.lim = m_lim;
    c.T = m_b->GetPeriod();
    c.n = n;
    c.iLen = static_cast<int>(*m_pLen);
    // The references of iLen ticks before, coordinate k at -1 - (n iLen + k) from the newest.
    double hist[kMcMaxAcs];
    if (ref != nullptr && c.iLen > 0 && is > c.iLen && XArrItemCount(ring) >= n * (c.iLen + 1)) {
        for (int k = 0; k < n; ++k)
            hist[k] = *XBufItemD(ring, -1 - (n * c.iLen + k));
        c.hist = hist;
    }
    const uint32_t next = m_g->StW(G::ST_CMD_NEXT);
    const bool bHalt = McKindOf(next) == MCK_STOP;
    const bool bBufferedHalt = bHalt && (next & MCC_BUFFER) == MCC_ABORTING;
    if (m_bP && !bBufferedHalt && ref != nullptr) {
        for (int k = 0; k < n; ++k)
            mcTrackPosition(c, k);
    } else if (m_bV && !bBufferedHalt && ref != nullptr) {
        for (int k = 0; k < n; ++k)
            mcTrackVelocity(c, k);
    } else if ((m_cmd & B::kFinishedMask) != 0) {
        if (bSi)
            m_g->SetStW(G::ST_CMD_STATE_SI, (m_g->StW(G::ST_CMD_STATE_SI) & ~kMcStatusIndex) | kMcSiEnded);
        else
            m_g->SetStL(G::ST_CMD_STATE, kMcStatusDone);
    } else {
        XSetStatLong(m_b, B::ST_IS, 0);
        bool bMoving = false;
        const bool bOwn = m_g->StRef(G::ST_MOVE_NEXT) == nullptr || bSi;
        if (!bOwn && bHalt) {
            // Braking for the halt behind, with its deceleration and jerk (its own is kept
            // when the halt's is not positive).
            const double* par2 = m_g->Arr(G::ARR_PAR_NEXT);
            const double d = par2[MCP_ACCELERATION] * m_g->St(G::ST_AMUL);
            if (d > 0.0 && std::isfinite(d))
                c.lim.dMax = d;
            c.lim.jMax = par2[MCP_JERK] * m_g->St(G::ST_JMUL);
        }
        if (bOwn || bHalt)
            for (int k = 0; k < n; ++k)
                bMoving = mcTrackStop(c, k) != 0 || bMoving;
        if (!bMoving)
            m_cmd |= B::kBrakeDone;
        // Ended at once for the command behind: reported in this tick, while the rows the
        // group samples still carry the motion on, so that the group takes over from there.
        if (!bOwn && !bHalt)
            m_g->SetStL(G::ST_CMD_STATE, kMcStatusDone);
    }
    m_bInTrack = c.inTrack;
}

void TrackTick::Outputs() const
{
    // The release ends the command; InTrack is the block's own, shown beside.
    const bool bShow = m_cmd != 0 || m_bP || m_bV;
    McShowHandshake(m_b, McBusyRule::kUntilDone,
                    {bShow, (m_cmd & B::kReleased) != 0, (m_cmd & (B::kAccepted | B::kReleased)) == 0, m_err},
                    {-1, B::OUT_ABORTED, B::OUT_BUSY, B::OUT_ACTIVE, B::OUT_ERROR, B::OUT_ERROR_ID});
    XSetOutBool(m_b, B::OUT_IN_TRACK, bShow && m_bInTrack);
}

void TrackTick::Run()
{
    Limits();
    if (m_cmd != 0 && Ok())
        Watch();
    if (m_cmd == 0 && (m_bP || m_bV))
        StartCommand();
    if ((m_cmd & B::kAccepted) != 0 && Ok())
        HandOver();
    if ((Is(G::ST_MOVE_ACT) || Is(G::ST_MOVE_ACT_SI)) && !m_g->Flag(MCF_STARTING_NEXT))
        Drive();
    Outputs();
    if (!m_bP && !m_bV && ((m_cmd & B::kReleased) != 0 || !Ok()))
        m_cmd = 0;
    XSetStatLong(m_b, B::ST_CMD, static_cast<XLONG>(m_cmd));
    XSetStatLong(m_b, B::ST_ERR, m_err);
}

}  // namespace

XSHORT OM_GroupTrack::Start(XBYTE bWarm)
{
    if (bWarm == 0) {
        XBufReset(GetArrAddr(ARR_B));
        XSetStatLong(this, ST_CMD, 0);
        XSetStatLong(this, ST_ERR, 0);
    }
    return XR_OK;
}

XSHORT OM_GroupTrack::Step()
{
    McPassRef(this, IN_GROUP, OUT_GROUP);
    G* g = McGroupOf(this, IN_GROUP, &m_GroupMemo);
    if (g == nullptr) {
        for (XSHORT o : {OUT_IN_TRACK, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE})
            XSetOutBool(this, o, false);
        XSetOutBool(this, OUT_ERROR, XInBool(this, IN_TRACKP) || XInBool(this, IN_TRACKV));
        XSetOutLong(this, OUT_ERROR_ID, XR_MC_FAILURE);
        return XR_OK;
    }
    TrackTick(this, g, &m_nLen).Run();
    return XR_OK;
}
