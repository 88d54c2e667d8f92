// Cam-in and cam-out: a slave axis coupled to a master axis through a cam table
// (MCP_CamTableSelect, McCamTable.h), on the coupling frame of McCouple.h.
//
// While a cam-in block holds the slave, the master's commanded position, shifted by the
// master start reference xsm and divided by the master scaling MS, is the table coordinate;
// the table value times the slave scaling SS plus the slave start reference xss is the slave's
// position; velocity and acceleration follow from the table's slope and curvature and the
// master's own. The start mode decides which references come from the axes' positions at the
// start. At the activation the slave either joins the cam at once (no larger a step than one
// tick of maximal velocity and acceleration, else -707 and ErrorStop) or, with a ramp-in
// factor, through a ramp-in polynomial. A periodic table repeats, each cycle boundary shown
// on EndOfProfile for one tick; the end of a non-periodic table ends the coupling (the slave
// coasts one tick, then is released); MC_CamOut's request releases it at once.
//
// Every Double a client writes is checked (the MCP_ form reads them every tick): a scaling or
// offset that is no finite number, a MasterScaling of about 0 (below 1e-6 in magnitude, which
// the MC_ form's latch takes as 0 too), a RampIn that is no number from 0 to MaxVelocityAppl is
// refused at the start with -700; while coupled such a value keeps the last valid scalings in
// force and shows -700 until it is valid again. New scalings whose cam command is not finite
// or steps by more than one tick of the slave's system velocity or acceleration count as
// invalid too; at the activation a cam command that is not finite or beyond the slave's
// system limits (velocity, acceleration, and the position range of a linear axis) refuses the
// coupling with -700. The MCP_ form's SyncDistance is computed with
// the values in force, as the coupling: while busy the scalings in force, else the inputs where
// valid; an offset that is no number counts as the last one that was.
//
// States: 20 following, 30..32 following after a cycle boundary (32, 31, 30 on successive
// ticks), 21 the last tick (coasting), 22 the release, 40 done.
#pragma once

#include <cstdint>

#include "McCouple.h"
#include "McDisengage.h"
#include "McRampInJoin.h"
#include "laws/McCam.h"

namespace mccamin {

constexpr _XII kTableIn = XInPin(u"CamTableID", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37777);
constexpr _XII Num(const XCHAR* pszName, XWORD wFlags, double def, XLONG lHelp)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(def), lHelp);
}
constexpr XLONG kStartHelp = XEnumHelp(37782, 37142);
constexpr auto Ins(XWORD wFlags, double scaling, const _XII& startMode, const _XII& mode)
{
    return XIns(mccouple::kMasterIn, mccouple::kSlaveIn, kTableIn, mccouple::kExecIn,
                Num(u"MasterOffset", wFlags, 0.0, 37778), Num(u"SlaveOffset", wFlags, 0.0, 37779),
                Num(u"MasterScaling", wFlags, scaling, 37780), Num(u"SlaveScaling", wFlags, scaling, 37781),
                startMode, mode, Num(u"RampIn", wFlags, 0.0, 37783));
}
constexpr auto kPar = Ins(XIF_PARAM, 1.0,
                          XInPinR(u"StartMode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(4), kStartHelp),
                          mccouple::kModePar);
constexpr auto kIn = Ins(XIF_SIGNAL, 0.0,
                         XInPin(u"StartMode", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kStartHelp),
                         mccouple::kModeIn);
constexpr auto kOut = XOuts(mccouple::kMasterOut, mccouple::kSlaveOut, mcmove::BoolOut(u"InSync", 37771),
                            mccouple::kStatusOuts, mcmove::BoolOut(u"EndOfProfile", 37772),
                            XOutPin(u"SyncDistance", XAVDefDouble(0.0), 0, 37784));
constexpr _XSI D0(const XCHAR* pszName) { return mcpins::DoubleOut(pszName); }
constexpr auto kRamp = XOuts(D0(u"r0"), D0(u"r1"), D0(u"r2"), D0(u"r3"), D0(u"r4"), D0(u"r5"), D0(u"rt"));
constexpr _XSI kCycleStat = XOutPin(u"cycle", XAVDefLong(0));
constexpr auto kStatMcp = XOuts(D0(u"xsm"), D0(u"xss"), kRamp, mccouple::kErrStat, mccouple::kStateStat, kCycleStat);
constexpr auto kStatMc = XOuts(D0(u"xsm"), D0(u"xss"), kRamp, D0(u"msc"), D0(u"ssc"), D0(u"rin"), mccouple::kErrStat,
                               mccouple::kStateStat, kCycleStat, XOutPin(u"smode", XAVDefLong(0)),
                               XOutPin(u"bmode", XAVDefLong(0)));

constexpr McCoupleFamily kFamily = {40, MCB_CAM, MCB_CAM, 0, 21, u"CamIn: unexpected block state (%i, t=%lf)\n"};

// The pins the cam-in arithmetic uses; the latched parameters (-1 in the MCP_ form, which
// reads its inputs every tick).
struct Pins {
    XSHORT inMOff, inSOff, inMS, inSS, inSM, inMode, inR, inTable;
    XSHORT outInSync, outEnd, outSync;
    XSHORT stXsm, stXss, stR0, stRt, stCycle;
    XSHORT stMS, stSS, stR, stSM, stMode;
};
template <class InTable, class StatTable>
consteval Pins Def(const InTable& in, const StatTable& st)
{
    using mcmove::PinOr;
    return Pins{XPin(in, u"MasterOffset"), XPin(in, u"SlaveOffset"), XPin(in, u"MasterScaling"),
                XPin(in, u"SlaveScaling"), XPin(in, u"StartMode"), XPin(in, u"BufferMode"),
                XPin(in, u"RampIn"), XPin(in, u"CamTableID"), XPin(kOut, u"InSync"), XPin(kOut, u"EndOfProfile"),
                XPin(kOut, u"SyncDistance"), XPin(st, u"xsm"), XPin(st, u"xss"), XPin(st, u"r0"), XPin(st, u"rt"),
                XPin(st, u"cycle"), PinOr(st, u"msc"), PinOr(st, u"ssc"), PinOr(st, u"rin"), PinOr(st, u"smode"),
                PinOr(st, u"bmode")};
}

}  // namespace mccamin

// The cam-in family: the arithmetic and state machine of both forms (the MC_ form reads its
// latched parameters, the MCP_ form its inputs).
class McCamIn : public McCouple {
public:
    XLONG BufferMode() const override;
    void OnStart() override;
    bool ParamsOk() override;
    double EntryVelocity() override;
    McCoupleStep Activate() override;
    McCoupleStep RunState(XLONG state) override;
    void FamilyOutputs() override;
    // A cold Init also clears the start references.
    void OnColdInit() override;
    // While the slave follows the cam (no ramp-in, no chase): the cam's slope and curvature
    // with respect to the master side at x, in slave units.
    bool ShiftSlope(double x, double* pF1, double* pF2) const override;
    bool ShiftBends() const override { return true; }
    bool ShiftPieces(double x, double dist, McCamPiece* out, int max, McCamWay* pWay) const override;

protected:
    // Init after the input update (the frame's).
    XSHORT CamInit(const McCoupleDef& d, const mccamin::Pins& p, XBYTE bWarm)
    {
        m_pPins = &p;
        return CoupleInit(d, bWarm);
    }
    // The cycle: SyncDistance (with every reference present), then the frame.
    XSHORT CamStep(const McCoupleDef& d, const mccamin::Pins& p);

private:
    // The scalings in force (m_dMS, m_dSS: checked at the start, then replaced only by valid
    // ones, see TakeParams) and as they stand in the pins or the latched states.
    double MS() const { return m_dMS; }
    double SS() const { return m_dSS; }
    double RawMS() const;
    double RawSS() const;
    double R() const;
    XLONG SM() const;
    double In(XSHORT i) const { return XInDouble(this, i); }
    double St(XSHORT i) const { return XStatDouble(this, i); }
    void SetSt(XSHORT i, double v) const { XSetStatDouble(this, i, v); }
    McRampIn Ramp() const;
    void SetRamp(const McRampIn& q) const;
    // The states the rows of a tick read: the start references, the ramp-in's duration and
    // the slave's tick count t0 (none of them changes between the two rows).
    struct RowStates {
        double xsm, xss, rt, t0;
    };
    RowStates ReadRows() const;
    // The slave's command k ticks ahead (k = 1, 2) from the cam (and the ramp-in): the table
    // evaluation's result, stored in errCode when bErr (the row written last).
    XLONG SampleCam(const RowStates& r, int k, bool bErr);
    // Rows 1 and 2 of the slave (SampleCam), their results in m_lErr1 and m_lErr2; errCode
    // ends as row 2's.
    void SampleRows();
    // The cam's command k ticks ahead (with the ramp-in) for the scalings ms, ss: the table
    // evaluation's result (*pOut written when above -100); *pLeft when the master has left a
    // table that is not periodic (the command is then the nearer end's); *pX (when given) the
    // master's table coordinate, once the table's range was had.
    XLONG CamCommand(int k, double ms, double ss, McCamCmd* pOut, bool* pLeft, double* pX = nullptr) const;
    XLONG CamCommand(const RowStates& r, int k, double ms, double ss, McCamCmd* pOut, bool* pLeft,
                     double* pX = nullptr) const;
    // New scalings ms, ss may replace those in force: finite, |ms| not about 0, and their
    // command in both rows ahead finite and within one tick of the system limits of the one
    // the scalings in force give.
    bool ScalingsOk(double ms, double ss) const;
    // The MCP_ form's Doubles as they stand: valid scalings are taken; while any Double is
    // invalid the last valid values stay in force and -700 is shown (see SampleCam's caller).
    void TakeParams();
    McCoupleStep Follow();
    // A ramp-in that still runs or the chase, one tick on against the cam alone now and one
    // tick ahead (McRampInJoin::Keep).
    void KeepRamp();
    // The rows SampleRows wrote, guarded while the slave joins the cam (McCouple::GuardJoin);
    // once joined, the axis judges the target's rows itself. False when the coupling ended.
    bool GuardRows();
    bool Trace(XDWORD mask) const;
    // The table looked up at the start of the tick evaluated at x (as mcCamEvaluate), keeping
    // its segment and point in *pMemo; with bPosOnly only pOut->s.
    XLONG Evaluate(double x, McCamPoint* pOut, McCamSegMemo* pMemo, bool bPosOnly = false) const;

    const mccamin::Pins* m_pPins = nullptr;
    double m_dMS = 1.0, m_dSS = 1.0, m_dR = 0.0;
    double m_dMOff = 0.0, m_dSOff = 0.0;  // the last offsets that were numbers (SyncDistance)
    bool m_bBad = false;  // a Double of the MCP_ form is invalid: -700 shown
    McCamPrep m_Prep;      // the table of this tick, prepared for its evaluations (when m_bTab)
    McLiveMemo m_TabMemo;  // the table's lookup
    bool m_bTab = false;
    bool m_bPrep = false;  // m_Prep was prepared (it holds while McCamPrepHolds)
    // The segments SyncDistance, the rows and a phase shift's cap evaluate in (a relative start
    // mode puts them apart); all cleared when the table is prepared again.
    mutable McCamSegMemo m_SegSync, m_SegRows, m_SegShift;
    XLONG m_lErr1 = 0, m_lErr2 = 0;     // SampleRows' results
    // How the slave joins the cam; the trend of the cam's acceleration (without the ramp-in)
    // is noted while a ramp-in runs or the chase leads.
    McRampInJoin m_Join;
};

// The declarative base of both cam-in classes: the tables of form F and the records; the
// class itself (D) declares only kDef.
template <class D, McForm F>
class McCamInBlock : public McCoupleBlock<D, McCamIn> {
public:
    static constexpr auto kIn = McPick<F>(mccamin::kIn, mccamin::kPar);
    static constexpr auto kOut = mccamin::kOut;
    static constexpr auto kStat = McPick<F>(mccamin::kStatMc, mccamin::kStatMcp);
    static constexpr McCoupleDef kCouple = mccouple::Def(kIn, kOut, kStat, mccamin::kFamily);
    static constexpr mccamin::Pins kCam = mccamin::Def(kIn, kStat);
    XSHORT Start(XBYTE bWarm) { return this->CamInit(kCouple, kCam, bWarm); }
    XSHORT Step() { return this->CamStep(kCouple, kCam); }
};

class MCP_CamIn : public McCamInBlock<MCP_CamIn, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_CamIn", XLibClsid(0x5B2), 37327, kLibMcMulti, 0};
};

class MC_CamIn : public McCamInBlock<MC_CamIn, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_CamIn", XLibClsid(0x5B3), 37274, kLibMcMulti, 0};
};

// MC_CamOut: the disengage request for a cam-in block (bufState 0x800), McDisengage.h.
class MC_CamOut : public McDisengageBlock<MC_CamOut, MCB_CAM_OUT> {
public:
    static constexpr XClassDef kDef = {u"MC_CamOut", XLibClsid(0x5B4), 37275, kLibMcMulti, 0};
};
