// The homing procedure and the cycle of the homing blocks (see McHome.h).
#include "McHome.h"

#include <cmath>

#include "axis/McMoveSlots.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MC_Home>;
template class XBlockDef<MCP_Home>;

namespace {

using Ax = OM_Axis;

constexpr XLONG kIdle = -1, kFinished = 1;
constexpr XLONG kPos = 1, kNeg = 3;
// State handlers that send the run to each other within one call (both limit switches active,
// switch inputs open with ReverseLimit) end the call after this many runs and resume next tick.
constexpr int kMaxRuns = 8;

class HomeTick {
public:
    HomeTick(XBlock* pBlock, const McHomeDef& def, OM_Axis* pAxis, double dT)
        : m_pBlock(pBlock), m_Def(def), m_pAxis(pAxis), m_dT(dT)
    {
        m_dXsi = XStatDouble(pBlock, def.stXsi);
        m_dXvi = XStatDouble(pBlock, def.stXvi);
        m_dXai = XStatDouble(pBlock, def.stXai);
        m_lErr = XStatLong(pBlock, def.stErr);
        m_lState = XStatLong(pBlock, def.stState);
        m_lTick = XStatLong(pBlock, def.stTick);
    }

    XSHORT Run();

private:
    // Velocity, acceleration, torque limit, time limit, distance limit (k 0..4), position (5).
    double Val(int k) const
    {
        if (m_Def.bParams)
            return XInDouble(m_pBlock, k == 5 ? m_Def.inPos : static_cast<XSHORT>(mchome::IN_VEL + k));
        return XStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stVel + k));
    }
    XLONG Dir() const { return m_Def.bParams ? XInLong(m_pBlock, m_Def.inDir) : XStatLong(m_pBlock, m_Def.stDir); }
    XLONG Mode() const { return m_Def.bParams ? XInLong(m_pBlock, m_Def.inMode) : XStatLong(m_pBlock, m_Def.stMode); }
    // A switch input read as its active level.
    bool Sw(XSHORT in) const { return m_pAxis->InBool(in) != m_pAxis->InBool(Ax::IN_REVERSE_LIMIT); }
    bool LimN() const { return Sw(Ax::IN_LIMN); }
    bool Home() const { return Sw(Ax::IN_LIMZ); }
    bool LimP() const { return Sw(Ax::IN_LIMP); }
    double St(XSHORT i) const { return m_pAxis->St(i); }
    double P() const { return m_pAxis->TotalPos(); }
    // The ramp acceleration: Acceleration unless about 0, else the smaller application limit.
    double RampAcc() const
    {
        const double acc = Val(1);
        return std::fabs(acc) >= m_pAxis->EpsA() ? acc
                                                 : std::fmin(m_pAxis->In(Ax::IN_A_APPL), m_pAxis->In(Ax::IN_D_APPL));
    }
    void Fail(XLONG e)
    {
        m_lErr = e;
        m_lState = kFinished;
    }
    void Own();
    void Begin();
    bool Valid() const;
    void StepTick();
    void Handle();
    void Ramp(double w);
    void InitBase()
    {
        m_dXsi = St(Ax::ST_S);
        m_dXvi = St(Ax::ST_V);
        m_lTick = 0;
        m_E = 1;
        m_bRow1 = false;
    }
    void Rebase()
    {
        m_dXvi = St(Ax::ST_V_T1);
        m_dXsi = St(Ax::ST_S_T1) - m_dT * m_dXvi;
        m_lTick = 0;
        m_dAc = 0.0;
    }
    void Go(XLONG s)
    {
        m_lState = s;
        m_E = -1;
        m_bRow1 = false;
    }
    void SetReference();
    void SetHardStop();
    void Return();
    // The return's phase ends after its base (the event): the turn at -V/sqrt(2) at t1, the
    // rest at t1 + t2.
    struct ReturnTimes {
        double vt, t1, t2;
    };
    ReturnTimes ReturnPlan() const;
    // The return's plan at time t after its base.
    McRow ReturnAt(double t) const;
    void Complete();
    void Store() const;

    XBlock* const m_pBlock;
    const McHomeDef& m_Def;
    OM_Axis* const m_pAxis;
    const double m_dT;
    double m_dXsi = 0.0, m_dXvi = 0.0;
    double m_dXai = 0.0;  // the return's acceleration, taken at the event
    XLONG m_lErr = XR_OK, m_lState = kIdle, m_lTick = 0;
    double m_dA = 0.0, m_dAc = 0.0;
    int m_E = 0;
    // Row 1 as a ramp that ends between rows 1 and 2 left it (its time from the old base).
    McRow m_Row1;
    bool m_bRow1 = false;
    bool m_bReturn = false;  // the rows are the return's plan (ReturnAt)
};

void HomeTick::Store() const
{
    XSetStatDouble(m_pBlock, m_Def.stXsi, m_dXsi);
    XSetStatDouble(m_pBlock, m_Def.stXvi, m_dXvi);
    XSetStatDouble(m_pBlock, m_Def.stXai, m_dXai);
    XSetStatLong(m_pBlock, m_Def.stErr, m_lErr);
    XSetStatLong(m_pBlock, m_Def.stState, m_lState);
    XSetStatLong(m_pBlock, m_Def.stTick, m_lTick);
}

// Ownership: its own take-over acknowledged, another's the end (-722); a disabled axis or one in
// ErrorStop ends the procedure.
void HomeTick::Own()
{
    if (m_pAxis->Buf() & MCB_NEW_MOVE) {
        if (McSlotTakenFrom(m_pAxis, m_pBlock))
            Fail(XR_MC_ABORTED);
        else
            McSlotClearMarks(m_pAxis);
        return;
    }
    const XLONG state = m_pAxis->State();
    if (state == MC_DISABLED)
        Fail(XR_MC_AXIS_STATE);
    else if (state == MC_ERRORSTOP)
        Fail(m_pAxis->StL(Ax::ST_ERR));
}

bool HomeTick::Valid() const
{
    const double vSys = m_pAxis->In(Ax::IN_V_SYS), aSys = m_pAxis->In(Ax::IN_A_SYS);
    const double minPos = m_pAxis->In(Ax::IN_MIN_POS), maxPos = m_pAxis->In(Ax::IN_MAX_POS);
    const double maxTrq = m_pAxis->In(Ax::IN_MAX_TRQ);
    const double vel = Val(0), acc = Val(1), trq = Val(2), time = Val(3), dist = Val(4), pos = Val(5);
    const XLONG mode = Mode(), dir = Dir();
    return minPos <= pos && pos <= maxPos && 1 <= mode && mode <= 6 && (dir == kPos || dir == kNeg) &&
           kMcEps * vSys <= vel && vel <= vSys && acc > -kMcEps * aSys && acc <= aSys &&
           acc <= m_pAxis->In(Ax::IN_D_SYS) && trq > -kMcEps && trq <= maxTrq && (trq >= kMcEps || maxTrq >= kMcEps) &&
           time >= m_dT && dist >= kMcEps * std::fabs(maxPos - minPos) && RampAcc() > 0.0;
}

void HomeTick::Begin()
{
    m_lState = kFinished;
    m_lErr = XR_OK;
    if (McAxisPeriodDiffers(m_dT, m_pAxis))
        return Fail(XR_MC_PERIOD_CONFLICT);
    const XLONG state = m_pAxis->State();
    if (state == MC_DISABLED || state == MC_STOPPING)
        return Fail(XR_MC_AXIS_STATE);
    if (state == MC_ERRORSTOP)
        return Fail(m_pAxis->StL(Ax::ST_ERR));
    if (!m_Def.bParams) {
        for (int k = 0; k < 5; ++k)
            XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stVel + k),
                           XInDouble(m_pBlock, static_cast<XSHORT>(mchome::IN_VEL + k)));
        XSetStatDouble(m_pBlock, static_cast<XSHORT>(m_Def.stVel + 5), XInDouble(m_pBlock, m_Def.inPos));
        const XLONG dir = XInLong(m_pBlock, m_Def.inDir), hm = XInLong(m_pBlock, m_Def.inMode);
        XSetStatLong(m_pBlock, m_Def.stDir, dir == 0 ? kNeg : dir);
        XSetStatLong(m_pBlock, m_Def.stMode, hm == 0 ? 1 : hm);
    }
    if (!Valid())
        return Fail(XR_MC_INVALID_PARAM);
    const XLONG mode = Mode();
    if (mode == 4) {
        const double d = Val(5) - P();
        m_pAxis->SetSt(Ax::ST_SADD, St(Ax::ST_SADD) - d);
        m_pAxis->SetSt(Ax::ST_S0, St(Ax::ST_S0) + d);
        m_pAxis->SetStL(Ax::ST_BUF, m_pAxis->Buf() | MCB_HOMED);
    }
    if (mode == 4 || mode == 5) {
        if (m_pAxis->State() == MC_HOMING)
            m_pAxis->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        return;
    }
    m_dXsi = 0.0;
    m_dXvi = St(Ax::ST_V);
    m_E = 1;
    const bool bPos = Dir() == kPos;
    m_lState = mode == 2 ? (bPos ? 30 : 40) : mode == 6 ? (bPos ? 50 : 60) : (bPos ? 10 : 20);
    McSlotTakeOver(m_pAxis, m_pBlock, MCB_NEW_MOVE_ALL);
    for (XSHORT i : {Ax::ST_VF, Ax::ST_AF, Ax::ST_VM_N, Ax::ST_VF_N, Ax::ST_AF_N})
        m_pAxis->SetSt(i, 0.0);
    m_pAxis->SetSt(Ax::ST_VM, std::fabs(Val(0)));
    m_pAxis->SetSt(Ax::ST_AM, m_pAxis->In(Ax::IN_A_APPL));
    m_pAxis->SetSt(Ax::ST_DM, m_pAxis->In(Ax::IN_D_APPL));
    m_pAxis->SetSt(Ax::ST_JM, m_pAxis->In(Ax::IN_JERK));
    m_pAxis->SetStL(Ax::ST_STATE, MC_HOMING);
    m_pAxis->SetStL(Ax::ST_T0, 0);
    m_lTick = -1;
}

// The velocity ramp toward w from the base; once it has run out by the second sample the base
// moves onto the cruise line at the present tick. When row 1 is written too (the tick the
// base was taken), it stays on the ramp while the ramp lasts beyond it; a ramp that would end
// before it is stretched over that whole tick (a smaller acceleration). Putting row 1 on the
// cruise line as well stepped the velocity by the whole ramp in one tick with acceleration 0
// in the row (for a ramp under two ticks).
void HomeTick::Ramp(double w)
{
    if (std::fabs(m_dXvi - w) < m_pAxis->EpsV()) {
        m_dAc = 0.0;
        return;
    }
    double t1 = std::fabs(m_dXvi - w) / m_dA;
    m_dAc = m_dXvi > w ? -m_dA : m_dA;
    if ((m_lTick + 2) * m_dT > t1) {
        if (m_E != 0) {
            const double tr = (m_lTick + 1) * m_dT;  // the time of row 1
            if (!(t1 > tr)) {
                t1 = tr;
                m_dAc = (w - m_dXvi) / tr;
            }
            const double t = std::fmin(t1, tr);
            m_Row1 = McRow{m_dXsi + t * (m_dXvi + m_dAc * t / 2.0), m_dXvi + m_dAc * t, m_dAc};
            m_bRow1 = true;
        }
        m_dXsi += t1 * (m_dXvi + m_dAc * t1 / 2.0);
        m_dXvi = w;
        m_dXsi += m_dXvi * (m_lTick * m_dT - t1);
        m_lTick = 0;
        m_dAc = 0.0;
    }
}

// The event of modes 1-3: the logical position becomes Position here, the drive command takes
// the actual position; the return move follows.
void HomeTick::SetReference()
{
    m_pAxis->SetSt(Ax::ST_S0, St(Ax::ST_S0) + (Val(5) - P()));
    m_pAxis->SetSt(Ax::ST_SADD, m_pAxis->In(Ax::IN_ACT_POS) - P());
    Go(100);
}

// The hard stop of mode 6: the reference at the actual position, the axis at rest at once.
void HomeTick::SetHardStop()
{
    m_pAxis->SetSt(Ax::ST_SADD, m_pAxis->In(Ax::IN_ACT_POS) - Val(5));
    m_pAxis->SetSt(Ax::ST_S0, Val(5));
    for (XSHORT i = Ax::ST_S; i <= Ax::ST_M_T2; ++i)
        m_pAxis->SetSt(i, 0.0);
    Complete();
}

void HomeTick::Complete()
{
    m_pAxis->SetStRef(Ax::ST_ACT_MOVE, nullptr);
    m_pAxis->SetStL(Ax::ST_STATE, MC_STANDSTILL);
    m_pAxis->SetStL(Ax::ST_BUF, m_pAxis->Buf() | MCB_HOMED);
    m_lState = kFinished;
}

// The return to the event point: from the event velocity V (the base, taken at the event) with
// A against V to -V/sqrt(2) (state 100), then with A to rest (101); the two phases cover
// opposite distances of V^2/(4A), so the rest lies on the event point. Every row is the plan
// at its own tick: a turn that lies within a tick (an event velocity of about A T or less)
// shows in the rows' velocities and positions, and a tick that holds both phases or the end
// carries the mean acceleration of the tick (StepTick). The procedure completes once the
// current row is at rest. The plan's acceleration is taken at the event (in xai), so that a
// later change of Acceleration (MCP_Home) does not move the plan under the rows written.
HomeTick::ReturnTimes HomeTick::ReturnPlan() const
{
    const double vt = -m_dXvi / std::sqrt(2.0);
    return ReturnTimes{vt, std::fabs(m_dXvi - vt) / m_dXai, std::fabs(vt) / m_dXai};
}

McRow HomeTick::ReturnAt(double t) const
{
    const double A = m_dXai, V = m_dXvi, sg = V > 0.0 ? 1.0 : -1.0;
    const auto [vt, t1, t2] = ReturnPlan();
    if (t <= t1)
        return McRow{m_dXsi + t * (V - sg * A * t / 2.0), V - sg * A * t, -sg * A};
    if (t < t1 + t2) {
        const double s1 = m_dXsi + t1 * (V - sg * A * t1 / 2.0), tau = t - t1;
        return McRow{s1 + tau * (vt + sg * A * tau / 2.0), vt + sg * A * tau, sg * A};
    }
    return McRow{m_dXsi, 0.0, 0.0};
}

void HomeTick::Return()
{
    if (m_lState == 100 && m_E != 0) {
        InitBase();
        m_dXai = m_dA;
    }
    if (m_E < 0)
        m_E = 1;
    m_bReturn = true;
    m_dAc = 0.0;
    const ReturnTimes r = ReturnPlan();
    if (!(m_lTick * m_dT < r.t1 + r.t2) && m_lTick > 1) {
        m_pAxis->SetSt(Ax::ST_S0, St(Ax::ST_S0) + St(Ax::ST_S));
        for (XSHORT i : {Ax::ST_S, Ax::ST_S_T1, Ax::ST_S_T2})
            m_pAxis->SetSt(i, 0.0);
        Complete();
        return;
    }
    if ((m_lTick + 1) * m_dT > r.t1)
        m_lState = 101;
}

void HomeTick::Handle()
{
    const double vel = Val(0);
    const XLONG dir = Dir();
    switch (m_lState) {
    case 10:
    case 20: {
        const bool bPos = m_lState == 10;
        const XLONG dirHere = bPos ? kPos : kNeg;
        if (m_E != 0) {
            if (Home() && dir == dirHere)
                return Go(bPos ? 20 : 10);
            InitBase();
        }
        if (bPos ? LimP() : LimN())
            return Go(bPos ? 20 : 10);
        if (!Home())
            return Ramp(bPos ? vel : -vel);
        if (dir == dirHere)
            return SetReference();
        m_lState = bPos ? 11 : 21;
        if (bPos ? St(Ax::ST_V_T1) > vel / 100.0 : St(Ax::ST_V_T1) < -vel / 100.0) {
            Rebase();
            m_E = 0;
        }
        return;
    }
    case 11:
    case 21: {
        const bool bPos = m_lState == 11;
        if (!Home())
            return Go(bPos ? 20 : 10);
        m_E = 0;
        if (bPos ? m_dXvi >= vel / 100.0 : m_dXvi <= -vel / 100.0)
            m_dAc = 0.0;
        else if ((m_lTick + 2) * m_dA * m_dT > vel)
            Rebase();
        else
            m_dAc = bPos ? m_dA : -m_dA;
        return;
    }
    case 30:
    case 40: {
        const bool bPos = m_lState == 30;
        if (bPos ? dir == kNeg && !LimN() : dir == kPos && !LimP())
            return Go(bPos ? 40 : 30);
        const bool bAhead = bPos ? LimP() : LimN();
        if (m_E != 0) {
            if (bAhead)
                return Go(bPos ? 40 : 30);
            InitBase();
        }
        if (!bAhead)
            return Ramp(bPos ? vel : -vel);
        return SetReference();
    }
    case 50:
    case 60: {
        const bool bPos = m_lState == 50;
        if (m_E != 0)
            InitBase();
        const double trq = m_pAxis->In(Ax::IN_ACT_TRQ);
        if (bPos ? trq > Val(2) : trq < -Val(2))
            return SetHardStop();
        return Ramp(bPos ? vel : -vel);
    }
    case 100:
    case 101:
        return Return();
    default:
        return;
    }
}

void HomeTick::StepTick()
{
    ++m_lTick;
    m_dA = RampAcc();
    int n = 0;
    do {
        m_dAc = m_dA;
        Handle();
    } while (m_E < 0 && ++n < kMaxRuns);
    if (m_E < 0)
        m_dAc = 0.0;  // bounded: hold the base's velocity, resume next tick
    if (m_lState == kFinished)
        return;
    const double t1 = (m_lTick + 1) * m_dT, t2 = t1 + m_dT;
    auto put = [&](XSHORT base, const McRow& r) {
        m_pAxis->SetSt(base, r.s);
        m_pAxis->SetSt(static_cast<XSHORT>(base + 1), r.v);
        m_pAxis->SetSt(static_cast<XSHORT>(base + 2), r.a);
        m_pAxis->SetSt(static_cast<XSHORT>(base + 3), 0.0);
    };
    auto row = [&](XSHORT base, double t) {
        put(base, McRow{m_dXsi + t * (m_dXvi + m_dAc * t / 2.0), m_dXvi + m_dAc * t, m_dAc});
    };
    if (m_bReturn) {
        if (m_E != 0)
            put(Ax::ST_S_T1, ReturnAt(t1));
        put(Ax::ST_S_T2, ReturnAt(t2));
    } else {
        if (m_bRow1)
            put(Ax::ST_S_T1, m_Row1);
        else if (m_E != 0)
            row(Ax::ST_S_T1, t1);
        row(Ax::ST_S_T2, t2);
    }
    // A tick that holds a change of the acceleration (the return's turn and its end, a ramp's
    // end) changes the velocity by more than its rows' accelerations may give: such a row
    // carries the tick's mean.
    const McRowRule rule = m_pAxis->RowRule(m_dT);
    auto at = [&](XSHORT base) {
        return McRow{St(base), St(static_cast<XSHORT>(base + 1)), St(static_cast<XSHORT>(base + 2))};
    };
    McRow r1 = at(Ax::ST_S_T1);
    if (m_bRow1 || m_E != 0) {
        r1 = rule.Agreeing(at(Ax::ST_S), r1);
        m_pAxis->SetSt(Ax::ST_A_T1, r1.a);
    }
    m_pAxis->SetSt(Ax::ST_A_T2, rule.Agreeing(r1, at(Ax::ST_S_T2)).a);
    const struct {
        bool bFail;
        XLONG code;
    } checks[] = {
        {m_pAxis->StL(Ax::ST_T0) * m_dT > Val(3), XR_MC_TIME_LIMIT},
        {std::fabs(St(Ax::ST_S)) > Val(4), XR_MC_DISTANCE_LIMIT},
        {std::fabs(m_pAxis->In(Ax::IN_ACT_TRQ)) > Val(2), XR_MC_TORQUE_LIMIT},
    };
    for (const auto& c : checks) {
        if (!c.bFail)
            continue;
        Fail(c.code);
        m_pAxis->SetStL(Ax::ST_ERR, c.code);
        m_pAxis->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
    }
}

XSHORT HomeTick::Run()
{
    const bool bExecute = XInBool(m_pBlock, mcmove::IN_EXEC);
    if (m_lState >= 2)
        Own();
    if (bExecute && m_lState == kIdle)
        Begin();
    if (m_lState > kFinished)
        StepTick();
    // A shown command is finished (state 1) or runs a step of the procedure (10 and up).
    McShowHandshake(m_pBlock, McBusyRule::kUntilDone,
                    {m_lState >= 0 || bExecute, m_lState == kFinished, m_lState >= 2, m_lErr});
    if (!bExecute && (m_lErr < -99 || m_lState == kFinished))
        m_lState = kIdle;
    Store();
    return XR_OK;
}

}  // namespace

XSHORT McHomeStart(XBlock* b, const McHomeDef& d, XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    for (XSHORT i : {d.stXsi, d.stXvi, d.stXai})
        XSetStatDouble(b, i, 0.0);
    XSetStatLong(b, d.stTick, 0);
    XSetStatLong(b, d.stErr, XR_OK);
    XSetStatLong(b, d.stState, kIdle);
    return XR_OK;
}

XSHORT McHomeStep(XBlock* b, const McHomeDef& d, McLiveMemo* pMemo)
{
    McPassRef(b, mcmove::IN_AXIS, mcmove::OUT_AXIS);
    OM_Axis* ax = McAxisOf(b, mcmove::IN_AXIS, pMemo);
    if (ax == nullptr) {
        McShowNoAxis(b);
        return XR_OK;
    }
    const double T = b->GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    return HomeTick(b, d, ax, T).Run();
}
