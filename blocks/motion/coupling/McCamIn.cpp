// Cam-in and cam-out (McCamIn.h).
#include "McCamIn.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "McCamTable.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"

template class XBlockDef<MCP_CamIn, McCamIn>;
template class XBlockDef<MC_CamIn, McCamIn>;
template class XBlockDef<MC_CamOut>;

namespace {
using Ax = OM_Axis;

// The slave's position relative to its s0, velocity and acceleration as it commands them now
// (with its superimposed motion while that runs).
McSva SlaveNow(const OM_Axis* s)
{
    return McSva{s->TotalPos() - s->St(Ax::ST_S0), s->TotalVel(), s->TotalAcc()};
}

// A master scaling below this in magnitude is taken as 0 (as the MC_ form's latch does).
constexpr double kMinScaling = 1e-6;

bool RampFactorOk(double r, const OM_Axis* slave) { return r >= 0.0 && r <= slave->In(Ax::IN_V_APPL); }

bool Finite(const McCamCmd& c) { return std::isfinite(c.s) && std::isfinite(c.v) && std::isfinite(c.a); }

// The slave's system acceleration: the larger of its acceleration and deceleration limits.
double SysAcc(const OM_Axis* s) { return std::fmax(s->In(Ax::IN_A_SYS), s->In(Ax::IN_D_SYS)); }

}  // namespace

// ---- Parameters in force ------------------------------------------------------------------

double McCamIn::RawMS() const { return McParam(this, m_pPins->stMS, m_pPins->inMS); }
double McCamIn::RawSS() const { return McParam(this, m_pPins->stSS, m_pPins->inSS); }
double McCamIn::R() const { return McParam(this, m_pPins->stR, m_pPins->inR); }
XLONG McCamIn::SM() const { return McParamL(this, m_pPins->stSM, m_pPins->inSM); }
XLONG McCamIn::BufferMode() const { return McParamL(this, m_pPins->stMode, m_pPins->inMode); }

McRampIn McCamIn::Ramp() const { return McRampInLoad(this, m_pPins->stR0, m_pPins->stRt); }
void McCamIn::SetRamp(const McRampIn& q) const { McRampInStore(this, m_pPins->stR0, m_pPins->stRt, q); }
bool McCamIn::Trace(XDWORD mask) const { return McTraceOn(this, mask); }

// ---- The cycle ----------------------------------------------------------------------------

XSHORT McCamIn::CamStep(const McCoupleDef& d, const mccamin::Pins& p)
{
    m_pPins = &p;
    if (!CoupleRefs(d))
        return XR_OK;
    // The table is looked up and described once a tick (its block does not run within this
    // one's tick), and prepared again only when the description or its range changed.
    const _XAV* pt = &GetInAddr(p.inTable)->xav;
    const MCP_CamTableSelect* ct = McCamTableFromRef(this, XAVGetRef(pt), &m_TabMemo);
    m_bTab = ct != nullptr;
    if (m_bTab) {
        const McCamTable t = ct->Table();
        if (!m_bPrep || !McCamPrepHolds(m_Prep, t)) {
            m_Prep.t = t;
            McCamPrepare(&m_Prep);
            m_bPrep = true;
            m_SegSync.bValid = false;
            m_SegRows.bValid = false;
            m_SegShift.bValid = false;
        }
    }
    // The distance of the slave from the absolute cam, with the inputs as they stand (every
    // reference is present). A table point that cannot be had (a master scaling of 0 among
    // others) counts as 0.
    // The MCP_ form computes it with the values in force, as the coupling does: while busy the
    // scalings in force, else the inputs where the start would take them; an offset that is no
    // number, the last that was one.
    const OM_Axis* s = Slave();
    double mOff = In(p.inMOff), sOff = In(p.inSOff), ms = In(p.inMS), ss = In(p.inSS);
    if (p.stMS < 0) {
        mOff = std::isfinite(mOff) ? (m_dMOff = mOff) : m_dMOff;
        sOff = std::isfinite(sOff) ? (m_dSOff = sOff) : m_dSOff;
        const bool bBusy = State() > 0 && State() < d.fam.finalState;
        if (bBusy || !(std::isfinite(ms) && std::fabs(ms) >= kMinScaling))
            ms = m_dMS;
        if (bBusy || !std::isfinite(ss))
            ss = m_dSS;
    }
    const double x = (McMasterPos(Master(), s, 0) - mOff) / ms;
    McCamPoint P;
    if (Evaluate(x, &P, &m_SegSync, true) != XR_OK)
        P = McCamPoint{};
    XSetOutDouble(this, p.outSync, P.s * ss + sOff - s->TotalPos());
    return CoupleRun(d);
}

XLONG McCamIn::Evaluate(double x, McCamPoint* pOut, McCamSegMemo* pMemo, bool bPosOnly) const
{
    if (!m_bTab)
        return XR_MC_FAILURE;
    return McCamEvaluateAt(m_Prep, x, pOut, pMemo, bPosOnly);
}

void McCamIn::OnStart()
{
    SetRamp(McRampIn{});
    m_Join.Reset();
    const mccamin::Pins& p = *m_pPins;
    if (p.stMS >= 0) {
        const double ms = In(p.inMS), ss = In(p.inSS);
        SetSt(p.stMS, std::fabs(ms) < 1e-6 ? 1.0 : ms);
        SetSt(p.stSS, std::fabs(ss) < 1e-6 ? 1.0 : ss);
        SetSt(p.stR, In(p.inR));
        const XLONG sm = XInLong(this, p.inSM), mode = XInLong(this, p.inMode);
        XSetStatLong(this, p.stSM, sm == 0 ? MC_CAM_BOTH_ABS : sm);
        XSetStatLong(this, p.stMode, mode == 0 ? MC_ABORTING : mode);
    }
    double xsm = St(p.stXsm), xss = St(p.stXss);
    if (McCamStartRefs(SM(), McMasterSide(Master(), Slave(), 0).s, Slave()->TotalPos(), In(p.inMOff),
                       In(p.inSOff), &xsm, &xss)) {
        SetSt(p.stXsm, xsm);
        SetSt(p.stXss, xss);
    }
}

bool McCamIn::ParamsOk()
{
    const mccamin::Pins& p = *m_pPins;
    const XLONG mode = BufferMode(), sm = SM();
    const double ms = RawMS(), ss = RawSS();
    if (!(mode >= MC_ABORTING && mode <= MC_BLENDING_NEXT && sm >= MC_CAM_MASTER_REL && sm <= MC_CAM_BOTH_ABS &&
          RampFactorOk(R(), Slave()) && std::isfinite(ms) && std::isfinite(ss) && std::fabs(ms) >= kMinScaling &&
          std::isfinite(In(p.inMOff)) && std::isfinite(In(p.inSOff))))
        return false;
    m_dMS = ms;
    m_dSS = ss;
    m_dR = R();
    m_bBad = false;
    return true;
}

void McCamIn::TakeParams()
{
    const mccamin::Pins& p = *m_pPins;
    if (p.stMS >= 0)
        return;  // the MC_ form runs on its latched values
    bool bad = !std::isfinite(In(p.inMOff)) || !std::isfinite(In(p.inSOff));
    if (RampFactorOk(In(p.inR), Slave()))
        m_dR = In(p.inR);
    else
        bad = true;
    const double ms = In(p.inMS), ss = In(p.inSS);
    if (ms != m_dMS || ss != m_dSS) {
        if (ScalingsOk(ms, ss)) {
            m_dMS = ms;
            m_dSS = ss;
        } else {
            bad = true;
        }
    }
    m_bBad = bad;
}

bool McCamIn::ScalingsOk(double ms, double ss) const
{
    if (!std::isfinite(ms) || !std::isfinite(ss) || !(std::fabs(ms) >= kMinScaling))
        return false;
    const OM_Axis* ax = Slave();
    const double T = this->T();
    for (int k = 1; k <= 2; ++k) {
        McCamCmd c, cNow;
        bool bLeft = false;
        if (CamCommand(k, ms, ss, &c, &bLeft) <= -100)
            continue;  // a table fault: reported by the tick's own evaluation
        if (!Finite(c))
            return false;
        if (CamCommand(k, MS(), SS(), &cNow, &bLeft) <= -100 || !Finite(cNow))
            continue;
        if (!(std::fabs(c.s - cNow.s) <= ax->In(Ax::IN_V_SYS) * T) || !(std::fabs(c.v - cNow.v) <= SysAcc(ax) * T))
            return false;
    }
    return true;
}

// A cam-in takes the slave over at whatever velocity the cam then asks: it enters as a
// command that ends at rest.
double McCamIn::EntryVelocity() { return 0.0; }

McCoupleStep McCamIn::Activate()
{
    const mccamin::Pins& p = *m_pPins;
    OM_Axis* ax = Slave();
    if (Trace(kMcCamTrace))
        dPrint(kMcCamTrace, u"CamIn: start(t=%lf)\n", CurrentTime());
    const McSva m = McMasterSide(Master(), ax, 0);
    McCamPoint P;
    const XLONG err = mcCamEvaluate(this, XAVGetRef(&GetInAddr(p.inTable)->xav), (m.s - St(p.stXsm)) / MS(), &P);
    SetErr(err);
    if (err <= -100) {
        Release();  // the slave goes back to the queue (or runs on by itself)
        return {Def().fam.finalState};
    }
    // From here on the slave reference is measured from the slave's s0.
    const double xss = St(p.stXss) - ax->St(Ax::ST_S0);
    SetSt(p.stXss, xss);
    const McCamCmd c = McCamCommand(P, SS(), MS(), xss, m.v, m.a);
    // Scalings and offsets that ask the slave for what no axis of its limits can do are refused.
    if (!Finite(c) || !McWithinSystem(ax, McSva{c.s + ax->St(Ax::ST_S0), c.v, c.a})) {
        if (Trace(kMcCamFail))
            dPrint(kMcCamFail, u"CamIn: scalings refused (t=%lf v=%lf a=%lf)\n", CurrentTime(), c.v, c.a);
        SetErr(XR_MC_INVALID_PARAM);
        Release();
        return {Def().fam.finalState};
    }
    const McSva s = SlaveNow(ax);
    const McRampLimits lim = McSlaveRampLimits(ax);
    TakeParams();
    const double R = m_dR;
    if (!(R > kMcEps * ax->In(Ax::IN_V_SYS))) {
        if (!McRampConnects(c.s - s.s, c.v - s.v, lim, T())) {
            if (Trace(kMcCamFail))
                dPrint(kMcCamFail, u"CamIn: vacka nenavazuje(time=%lf s=%lf v=%lf s0=%lf v0=%lf)\n", CurrentTime(),
                       ax->St(Ax::ST_S), s.v, c.s, c.v);
            SetErr(XR_MC_STEP_CHANGE);
            Release();
            McJoinFailed(ax);
            return {Def().fam.finalState};
        }
        // The gap is no more than a tick of the limits: the chase closes it within them (at once
        // where the cam's own rows may follow the slave's).
        m_Join.ChaseNow();
    } else {
        // The rate at which the cam's acceleration changes now (McTargetJerk): headroom for it.
        RowStates r = ReadRows();
        r.rt = 0.0;
        // The cam one tick ahead: its velocity checks the plan's first row.
        McCamCmd c1;
        bool bLeft = false;
        double j = 0.0;
        const bool bNext = CamCommand(r, 1, MS(), SS(), &c1, &bLeft) > -100 && Finite(c1);
        if (m_Join.HasTrend() && bNext)
            j = m_Join.Jerk(c.a, c1.a, T());
        // Where no ramp-in keeps the slave within its limits, the chase leads it (GuardRows).
        const McRampIn q = m_Join.Plan(McSva{c.s, c.v, c.a}, s, R, lim, T(), j, bNext ? &c1.v : nullptr);
        m_Join.NoteAcc(c.a);
        SetRamp(q);
        if (Trace(kMcCamWarn)) {
            if (lim.jerk > 0.0)
                dPrint(kMcCamWarn, u"CamIn: ramp-in(rt=%lf r0=%lf r1=%lf r2=%lf r3=%lf r4=%lf r5=%lf", q.rt, q.r[0],
                       q.r[1], q.r[2], q.r[3], q.r[4], q.r[5]);
            else
                dPrint(kMcCamWarn, u"CamIn: ramp-in(t=%lf rt=%lf r0=%lf r1=%lf r2=%lf r3=%lf ", CurrentTime(), q.rt,
                       q.r[0], q.r[1], q.r[2], q.r[3]);
        }
    }
    SetState(20);
    SampleRows();
    if (Err() <= -100) {
        SetState(22);
        return {22, true};
    }
    if (!GuardRows())
        return {Def().fam.finalState};
    return {State()};
}

inline McCamIn::RowStates McCamIn::ReadRows() const
{
    const mccamin::Pins& p = *m_pPins;
    return RowStates{St(p.stXsm), St(p.stXss), St(p.stRt), static_cast<double>(Slave()->StL(Ax::ST_T0))};
}

XLONG McCamIn::CamCommand(int k, double ms, double ss, McCamCmd* pOut, bool* pLeft, double* pX) const
{
    return CamCommand(ReadRows(), k, ms, ss, pOut, pLeft, pX);
}

XLONG McCamIn::CamCommand(const RowStates& r, int k, double ms, double ss, McCamCmd* pOut, bool* pLeft,
                          double* pX) const
{
    if (!m_bTab || !m_Prep.range)
        return !m_bTab ? XR_MC_FAILURE : XR_RANGE_CHECK;
    const double m0 = m_Prep.x0, mEnd = m_Prep.x1;
    const McSva m = McMasterSide(Master(), Slave(), k);
    const double x = (m.s - r.xsm) / ms;
    if (pX != nullptr)
        *pX = x;
    McCamPoint P;
    XLONG err = Evaluate(x, &P, &m_SegRows);
    *pLeft = err == XR_MC_OUT_OF_RANGE;
    if (*pLeft) {
        // The master has left a table that is not periodic: its nearer end.
        err = Evaluate(x < m0 ? m0 : mEnd, &P, &m_SegRows);
    }
    if (err > -100) {
        McCamCmd c = McCamCommand(P, ss, ms, r.xss, m.v, m.a);
        // The ramp-in's states are read only while it still adds (McRampInAdd's own test).
        const double n = r.t0 + k, T = this->T();
        if (r.rt >= T && n * T / r.rt < 1.0)
            McRampInAdd(Ramp(), n, T, &c.s, &c.v, &c.a);
        *pOut = c;
    }
    return err;
}

void McCamIn::SampleRows()
{
    const RowStates r = ReadRows();
    if (!m_bTab || !m_Prep.range) {
        m_lErr1 = SampleCam(r, 1, false);
        m_lErr2 = SampleCam(r, 2, true);
        return;
    }
    // Both rows in one pass, with what SampleCam does for each in turn: the masters' rows are
    // read first (the slave's rows 1 and 2 that row 1 writes are not among what they read).
    const mccamin::Pins& p = *m_pPins;
    OM_Axis* ax = Slave();
    const OM_Axis* ma = Master();
    const double ms = MS(), ss = SS(), T = this->T(), m0 = m_Prep.x0, mEnd = m_Prep.x1;
    const bool bRamp = r.rt >= T;
    XLONG err[2];
    McSva rows[2];
    McMasterRows(ma, ax, rows);
    McCamPoint P;
    std::uint64_t x1 = 0;
    bool bP1 = false;  // P is row 1's point at the coordinate of bits x1
    // Row k (the loop unrolled: what depends on k is settled at compile time).
    auto row = [&](auto kc) __attribute__((always_inline)) {
        constexpr int k = decltype(kc)::value;
        const McSva& m = rows[k - 1];
        const double x = (m.s - r.xsm) / ms;
        const auto bits = std::bit_cast<std::uint64_t>(x);
        // A master at rest: row 2 at row 1's coordinate.
        XLONG e = k == 2 && bP1 && bits == x1 ? XLONG{XR_OK} : Evaluate(x, &P, &m_SegRows);
        x1 = bits;
        bP1 = e == XR_OK;
        const bool bLeft = e == XR_MC_OUT_OF_RANGE;
        if (bLeft)
            e = Evaluate(x < m0 ? m0 : mEnd, &P, &m_SegRows);  // the master has left a table that is not periodic
        err[k - 1] = e;
        if (k == 2)
            SetErr(e);
        if (e == XR_MC_FAILURE || e == XR_RANGE_CHECK)
            return;
        if (bLeft) {
            SetState(21);  // the end of the coupling
        } else if (e > -100 && k == 2) {
            const XLONG n = McCamCycle(x, m0, mEnd - m0);
            if (n != XStatLong(this, p.stCycle)) {
                if (State() == 20)
                    SetState(32);
                XSetStatLong(this, p.stCycle, n);
            }
        }
        if (e > -100) {
            McCamCmd c = McCamCommand(P, ss, ms, r.xss, m.v, m.a);
            const double n = r.t0 + k;
            if (bRamp && n * T / r.rt < 1.0)
                McRampInAdd(Ramp(), n, T, &c.s, &c.v, &c.a);
            McSetRow(ax, k, c.s, c.v, c.a);
            ax->SetSt(k == 1 ? Ax::ST_M_T1 : Ax::ST_M_T2, 0.0);
        }
    };
    row(std::integral_constant<int, 1>{});
    row(std::integral_constant<int, 2>{});
    m_lErr1 = err[0];
    m_lErr2 = err[1];
}

XLONG McCamIn::SampleCam(const RowStates& r, int k, bool bErr)
{
    const mccamin::Pins& p = *m_pPins;
    McCamCmd c;
    bool bLeft = false;
    double x = 0.0;
    const XLONG err = CamCommand(r, k, MS(), SS(), &c, &bLeft, &x);
    if (bErr)
        SetErr(err);
    if (err == XR_MC_FAILURE || err == XR_RANGE_CHECK)
        return err;
    if (bLeft) {
        SetState(21);  // the end of the coupling
    } else if (err > -100 && k == 2) {
        // The command had the table's range and the master's coordinate x.
        const XLONG n = McCamCycle(x, m_Prep.x0, m_Prep.x1 - m_Prep.x0);
        if (n != XStatLong(this, p.stCycle)) {
            if (State() == 20)
                SetState(32);
            XSetStatLong(this, p.stCycle, n);
        }
    }
    if (err > -100) {
        OM_Axis* ax = Slave();
        McSetRow(ax, k, c.s, c.v, c.a);
        ax->SetSt(k == 1 ? Ax::ST_M_T1 : Ax::ST_M_T2, 0.0);
    }
    return err;
}

void McCamIn::KeepRamp()
{
    OM_Axis* ax = Slave();
    McRampIn q = Ramp();
    const double T = this->T(), t = static_cast<double>(ax->StL(Ax::ST_T0)) * T;
    if (!m_Join.Due(q, t, T))
        return;
    // The cam alone (no ramp-in) now and one tick ahead.
    RowStates r = ReadRows();
    r.rt = 0.0;
    McCamCmd c0, c1;
    bool bLeft = false;
    if (CamCommand(r, 0, MS(), SS(), &c0, &bLeft) <= -100 || CamCommand(r, 1, MS(), SS(), &c1, &bLeft) <= -100 ||
        !Finite(c0) || !Finite(c1))
        return;
    const double j = m_Join.Jerk(c0.a, c1.a, T);
    m_Join.NoteAcc(c0.a);
    if (m_Join.Keep(&q, t, McSva{c0.s, c0.v, c0.a}, McSva{c1.s, c1.v, c1.a}, SlaveNow(ax), ax, m_dR, m_dR, T, j)) {
        SetRamp(q);
        ax->SetStL(Ax::ST_T0, 0);
    }
}

bool McCamIn::GuardRows()
{
    OM_Axis* ax = Slave();
    RowStates r = ReadRows();
    if (!m_Join.Guards(r.rt, ax->StL(Ax::ST_T0), T()))
        return true;  // following: the axis itself judges the target's rows
    // The cam alone now and one and two ticks ahead.
    r.rt = 0.0;
    McSva g[3];
    for (int k = 0; k < 3; ++k) {
        McCamCmd c;
        bool bLeft = false;
        if (CamCommand(r, k, MS(), SS(), &c, &bLeft) <= -100 || !Finite(c))
            return true;
        g[k] = McSva{c.s, c.v, c.a};
    }
    return GuardJoin(g, &m_Join, m_pPins->stR0, m_pPins->stRt, u"CamIn");
}

// States 20 and 30..32: the cam two ticks ahead; an error or the disengage request releases.
McCoupleStep McCamIn::Follow()
{
    const XLONG st = State();
    if (st >= 30)
        SetState(st == 30 ? 20 : st - 1);
    TakeParams();
    KeepRamp();
    SampleRows();
    if (m_lErr1 <= -100 || m_lErr2 <= -100 || (Slave()->Buf() & MCB_CAM_OUT)) {
        SetState(22);
        return {22, true};
    }
    if (!GuardRows())
        return {Def().fam.finalState};
    if (m_bBad)
        SetErr(XR_MC_INVALID_PARAM);
    return {State()};
}

McCoupleStep McCamIn::RunState(XLONG state)
{
    OM_Axis* ax = Slave();
    switch (state) {
    case 20:
    case 30:
    case 31:
    case 32: return Follow();
    case 21: McCoastRow2(ax, T()); return {22};
    case 22:
        if (HoldsAct() && Trace(kMcCamTrace))
            dPrint(kMcCamTrace, u"CamIn: end(t=%lf)\n", CurrentTime());
        Release();
        return {Def().fam.finalState};
    default: break;
    }
    return McCoupleStep{Def().fam.finalState, false, false};
}

bool McCamIn::ShiftSlope(double x, double* pF1, double* pF2) const
{
    if (m_pPins == nullptr)
        return false;
    const XLONG st = State();
    if (!(st == 20 || (st >= 30 && st <= 32)) || m_Join.Chases() || !m_bTab || !m_Prep.range || Slave() == nullptr ||
        RampInRuns(St(m_pPins->stRt)))
        return false;
    McCamPoint P;
    if (Evaluate((x - St(m_pPins->stXsm)) / MS(), &P, &m_SegShift) <= -100)
        return false;  // beyond a table that is not periodic: the coupling ends
    const double ms = MS(), ss = SS();
    *pF1 = ss / ms * P.v;
    *pF2 = ss / ms * P.a / ms;
    return true;
}

bool McCamIn::ShiftPieces(double x, double dist, McCamPiece* out, int max, McCamWay* pWay) const
{
    *pWay = McCamWay{};
    double f1 = 0.0, f2 = 0.0;
    if (!ShiftSlope(x, &f1, &f2))  // the rows follow the cam, which can be had at x
        return false;
    // The table's coordinate is (x - xsm) / MS: lengths by |MS|, slope by SS / MS, curvature by
    // SS / MS^2, its rate by SS / MS^3.
    const double ms = MS(), ss = SS(), k = std::fabs(ms);
    *pWay = McCamPieces(m_Prep, (x - St(m_pPins->stXsm)) / ms, dist / ms, out, max);
    if (pWay->err <= -100) {
        pWay->n = 0;
        return false;
    }
    const double g1 = std::fabs(ss) / k, g2 = g1 / k, g3 = g2 / k;
    for (int i = 0; i < pWay->n; ++i) {
        McCamPiece& q = out[i];
        q.at *= k;
        q.len *= k;
        q.v *= g1;
        q.a *= g2;
        q.step *= g2;
        q.j *= g3;
    }
    pWay->covered *= k;
    return true;
}

void McCamIn::OnColdInit()
{
    SetSt(m_pPins->stXsm, 0.0);
    SetSt(m_pPins->stXss, 0.0);
}

void McCamIn::FamilyOutputs()
{
    const mccamin::Pins& p = *m_pPins;
    const XLONG st = State();
    const double rt = St(p.stRt);
    const bool synced = m_Join.Joined(rt, Slave()->StL(Ax::ST_T0), T());
    XSetOutBool(this, p.outInSync, st >= 20 && st <= 39 && synced);
    XSetOutBool(this, p.outEnd, st == 30);
}
