// The gearing blocks: MCP_GearIn and MC_GearIn couple a slave axis to a master at the ratio
// RatioNumerator / RatioDenominator; MC_GearOut asks a gear-in block to let its slave go.
//
// A gear-in block runs in the coupling frame (McCouple.h). It takes the slave with the geared
// master velocity as its entry velocity (0 while the master or a superimposed motion
// accelerates). When the first coupled row (the master's of the next tick times the ratio)
// follows the slave's row now within its limits and the row rule (and, with a jerk limit, its
// acceleration within one tick of Jerk) it couples at once; otherwise a synchronisation ramp
// (state 20) brings the
// slave's velocity and acceleration to the master's times the ratio within Acceleration,
// Deceleration and Jerk (scaled by the slave's override factors). The ramp is planned again
// every tick with mcVelChangeTime against the master's look-ahead (with a jerk limit to end
// where the target stands at the plan's end, the target's rows after it, a target jerk between
// half the ramp's Jerk and the Jerk taken on near the plan's end; where no plan ends on
// the target within half the row rule's allowance, its rows go on at the target's acceleration
// and the ramp is planned again; where such plans end beside the target or take on its jerk,
// the slave's rows become the target's own rows plus a gap that a plan a tick closes within
// what the target leaves of the limits, at its largest or, where that gains, over the rows
// written now; with a jerk limit a row it writes leaves room to bring its acceleration to 0 at
// the Jerk within the slave's MaxVelocityAppl, where the ramp's start does, and a start that
// does not raises the ramp's jerk toward the slave's MaxJerk as far as it needs) and fixes,
// when it ends, the master reference xss so
// that the slave's position goes on without a step. Coupled (states 28, 29, 30) the slave's
// position is s0 + (P - xss) r: the master's travel since the reference times the ratio;
// InGear rises in state 30, when the slave's current command is the coupled one.
//
// MCP_GearIn reads its ratio and limits on every tick. A ratio that becomes invalid (numerator
// 0, denominator below 1, or a geared master velocity or acceleration beyond the slave's system
// limits, also refused at the start and at the activation) keeps the last valid one and shows
// -700 until it is valid again; a
// new valid ratio while coupled never steps the slave: the ramp runs again from the slave's
// commanded state to the new ratio and fixes a new reference. Its Acceleration, Deceleration
// and Jerk likewise: a value the start would refuse (no finite number among them) keeps the
// last valid ones in force and shows -700 until valid; about 0 stands for the slave's. MC_GearIn latches its inputs at
// the start into num, den, pa, pd, pj, mode (BufferMode 0 as Aborting).
//
// MC_GearOut raises the disengage request 0x1000 in the slave's bufState for one tick on a
// rising edge of Execute; a gear-in block that holds the slave releases it in whatever state,
// and the slave runs on at the velocity it had.
#pragma once

#include "McCouple.h"
#include "McDisengage.h"

// The pins that differ between the two gear-in classes.
struct McGearDef {
    bool bParams;  // MCP_ form
    XSHORT stXss, stXsv, stXsa;
    XSHORT stPa;  // pa, pd, pj (MC_ form)
    XSHORT stNum, stDen, stMode;  // MC_ form
};

namespace mcgear {

constexpr XSHORT IN_MASTER = 0, IN_SLAVE = 1, IN_EXEC = 2, IN_NUM = 3, IN_DEN = 4, IN_A = 5, IN_D = 6, IN_J = 7,
                 IN_MODE = 8;
constexpr XSHORT OUT_IN_GEAR = 2;

constexpr _XII Ratio(const XCHAR* pszName, XWORD wFlags, XLONG def)
{
    return XInPinR(pszName, wFlags, XTM_INTEGER, -2147483648.0, 2147483647.0, XAVDefLong(def));
}
constexpr auto kIn = XIns(mccouple::kMasterIn, mccouple::kSlaveIn, mccouple::kExecIn,
                          Ratio(u"RatioNumerator", XIF_SIGNAL, 0), Ratio(u"RatioDenominator", XIF_SIGNAL, 0),
                          mcmove::In(u"Acceleration", 37758), mcmove::In(u"Deceleration", 37759),
                          mcmove::In(u"Jerk", 37761), mccouple::kModeIn);
constexpr auto kPar = XIns(mccouple::kMasterIn, mccouple::kSlaveIn, mccouple::kExecIn,
                           Ratio(u"RatioNumerator", XIF_PARAM, 1), Ratio(u"RatioDenominator", XIF_PARAM, 1),
                           mcmove::Par(u"Acceleration", 37758), mcmove::Par(u"Deceleration", 37759),
                           mcmove::Par(u"Jerk", 37761), mccouple::kModePar);
constexpr auto kOut = XOuts(mccouple::kMasterOut, mccouple::kSlaveOut,
                            mcmove::BoolOut(u"InGear", -1), mccouple::kStatusOuts);
constexpr auto kRampStat = XOuts(mcpins::DoubleOut(u"xss"), mcpins::DoubleOut(u"xsv"), mcpins::DoubleOut(u"xsa"));
constexpr auto kStatMcp = XOuts(kRampStat, mccouple::kErrStat, mccouple::kStateStat, mccouple::kTickStat);
constexpr auto kStatMc =
    XOuts(kRampStat, mcpins::DoubleOut(u"pa"), mcpins::DoubleOut(u"pd"), mcpins::DoubleOut(u"pj"),
          mccouple::kErrStat, mccouple::kStateStat, mccouple::kTickStat, XOutPin(u"num", XAVDefLong(0)),
          XOutPin(u"den", XAVDefLong(0)), XOutPin(u"mode", XAVDefLong(0)));

constexpr McCoupleFamily kFamily = {40, MCB_GEAR, MCB_GEAR, MCB_GEAR_OUT, 40,
                                    u"GearIn: unexpected block state (%i t=%lf)\n"};

template <class InTable, class StatTable>
consteval McGearDef Def(const InTable& in, const StatTable& st)
{
    using mcmove::PinOr;
    return McGearDef{(in[IN_NUM].Cfg.wFlags & XIF_PARAM) != 0,
                     XPin(st, u"xss"),
                     XPin(st, u"xsv"),
                     XPin(st, u"xsa"),
                     PinOr(st, u"pa"),
                     PinOr(st, u"num"),
                     PinOr(st, u"den"),
                     PinOr(st, u"mode")};
}

}  // namespace mcgear

// The gear-in logic in the frame's hooks (see the top of this file).
class McGearIn : public McCouple {
public:
    XLONG BufferMode() const override;
    void OnStart() override;
    bool ParamsOk() override;
    double EntryVelocity() override;
    McCoupleStep Activate() override;
    McCoupleStep RunState(XLONG state) override;
    void FamilyOutputs() override;
    // The ratio while coupled (states 28 to 30: the rows are the master side times it).
    double ShiftGain() const override;
    // The master side's row k, except row 0 in the tick after the ramp ended: the ramp's last
    // row, which the slave holds, over the ratio (see McGear.cpp).
    bool ShiftBase(int k, McSva* pBase) const override;

    // One tick of the synchronisation ramp (state 20): writes the slave's rows 1 and 2 and, when
    // the plan ends within them, the master reference and state 28 or 29. -1 or -2 when the
    // first plan or the re-plan of the tick is infeasible (errCode -720), else 0.
    XSHORT SyncRamp();

protected:
    const McGearDef* m_pGear = nullptr;

private:
    double Lim(int k) const;
    void SetLim(int k, double v) const;
    // Limit k (0 Acceleration, 1 Deceleration, 2 Jerk) with a value about 0 taken as the slave's.
    double Substituted(int k, double v) const;
    // The start's check of the three limits.
    bool LimitsOk(const double* lim) const;
    XLONG RawNum() const;
    XLONG RawDen() const;
    // The ratio in use: the pins' (MCP_) or the latched (MC_) when valid, else the last valid
    // one (-700 shown while the pins are invalid).
    void TakeRatio();
    // The master's rows 0 to 2 geared at num / den are within the slave's system velocity and
    // acceleration.
    bool GearedWithin(XLONG num, XLONG den) const;
    double Ratio() const { return static_cast<double>(m_nNum) / static_cast<double>(m_nDen); }
    double Stat(XSHORT i) const { return XStatDouble(this, i); }
    void SetStat(XSHORT i, double v) const { XSetStatDouble(this, i, v); }
    // The master side's row 2 the ramp aims at, a phase offset not yet written this tick taken
    // on from its row 1 (see McGear.cpp).
    McSva MasterRow2() const;
    // The ramp's limits: the block's in use scaled by the slave's override factors.
    McLimits RampLimits() const;
    // The ramp's limits for a plan from velocity v and acceleration a: the jerk raised where the
    // start cannot keep the slave's MaxVelocityAppl at the ramp's Jerk (see McGear.cpp).
    McLimits RampLimitsFrom(double v, double a) const;
    McCoupleStep Couple(XLONG state);
    McCoupleStep RestartRamp();
    // True (and the master reference set) when the slave is coupled at once at the activation.
    bool CouplesAtOnce();
    // Ends a ramp that cannot be planned (-720); the slave's rows go on at its velocity.
    void FailRamp();
    // The closing of the ramp on the target's own rows (see McGear.cpp): true when it wrote the
    // slave's rows 1 and 2 (and, where its plan ends within them, ended the ramp). tgt: the
    // target's rows 0 to 2 (the master side's times the ratio), m2 the master side's row 2.
    bool CloseOnTarget(const McLimits& lim, const McSva* tgt, const McSva& m2, bool bEnter, double tLeft);

    XLONG m_nNum = 1, m_nDen = 1;  // the ratio in use
    double m_dLim[3] = {};         // Acceleration, Deceleration, Jerk in use
    // The master reference of row 2 the ramp's end was matched to: its position, and the
    // velocity the ramp wrote for row 2 in master units.
    double m_dSyncRef = NAN, m_dSyncRefV = NAN;
    // The ramp closes on the target's rows (CloseOnTarget); the largest acceleration and jerk
    // the target has shown since the ramp started.
    bool m_bClose = false;
    double m_dPeakA = 0.0, m_dPeakJ = 0.0;
};

// A gear-in class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McGearInBlock : public McCoupleBlock<D, McGearIn> {
public:
    static constexpr auto kIn = McPick<F>(mcgear::kIn, mcgear::kPar);
    static constexpr auto kOut = mcgear::kOut;
    static constexpr auto kStat = McPick<F>(mcgear::kStatMc, mcgear::kStatMcp);
    static constexpr McCoupleDef kCouple = mccouple::Def(kIn, kOut, kStat, mcgear::kFamily);
    static constexpr McGearDef kGear = mcgear::Def(kIn, kStat);
    XSHORT Step()
    {
        this->m_pGear = &kGear;
        return this->CoupleStep(kCouple);
    }
};

class MCP_GearIn : public McGearInBlock<MCP_GearIn, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GearIn", XLibClsid(0x5B5), 37330, kLibMcMulti, 0};
};
class MC_GearIn : public McGearInBlock<MC_GearIn, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GearIn", XLibClsid(0x5B6), 37277, kLibMcMulti, 0};
};

// MC_GearOut (see the top of this file).
class MC_GearOut : public McDisengageBlock<MC_GearOut, MCB_GEAR_OUT> {
public:
    static constexpr XClassDef kDef = {u"MC_GearOut", XLibClsid(0x5B7), 37279, kLibMcMulti, 0};
};
