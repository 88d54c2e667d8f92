// Combine-axes: a slave axis driven by the sum of two master axes, each through its own gear
// ratio (numerator over denominator; a negative ratio makes the sum a difference), on the
// coupling frame of McCouple.h.
//
// The masters' absolute commanded positions are combined as they stand; the slave works in
// absolute coordinates while coupled (its s0 is moved into s at the connection). A deviation
// of the slave from the combination at the connection is closed by a ramp-in polynomial when
// RampIn is used, else it may be no larger than one tick of maximal velocity and acceleration
// (-707 and ErrorStop otherwise). States: 20 coupled, 21 the last tick after a master failed
// (the slave coasts), 22 the release, 30 done.
//
// MCP_CombineAxes reads its ratios, BufferMode and RampIn every tick; a denominator that
// becomes 0 while coupled keeps the last valid ratio and shows -700 until it is valid again.
// RampIn (no number from 0 to MaxVelocityAppl: refused at the start with -700) is read at the
// activation; an invalid one keeps the last valid one and shows -700 as a denominator 0 does.
// MC_CombineAxes latches them at the start (a denominator 0 as 1, BufferMode 0 as Aborting).
#pragma once

#include "McCouple.h"
#include "McRampInJoin.h"
#include "laws/McCam.h"

namespace mccombine {

constexpr _XII Master(const XCHAR* pszName, XLONG lHelp)
{
    return XInPin(pszName, XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, lHelp);
}
constexpr _XII Ratio(const XCHAR* pszName, XWORD wFlags, XLONG def, XLONG lHelp)
{
    return XInPinR(pszName, wFlags, XTM_INTEGER, -2147483648.0, 2147483647.0, XAVDefLong(def), lHelp);
}
constexpr auto Ins(XWORD wFlags, XLONG def, XLONG help, const _XII& mode)
{
    return XIns(Master(u"uMaster1", 37830), Master(u"uMaster2", 37831), mccouple::kSlaveIn, mccouple::kExecIn,
                Ratio(u"GearRatioNumeratorM1", wFlags, def, help), Ratio(u"GearRatioDenominatorM1", wFlags, def, help + 1),
                Ratio(u"GearRatioNumeratorM2", wFlags, def, help + 2),
                Ratio(u"GearRatioDenominatorM2", wFlags, def, help + 3), mode,
                XInPin(u"RampIn", wFlags, XTM_NUMERIC, XAVDefDouble(0.0), 37783));
}
constexpr auto kPar = Ins(XIF_PARAM, 1, 38481, mccouple::kModePar);
constexpr auto kIn = Ins(XIF_SIGNAL, 0, 38488, mccouple::kModeIn);
constexpr auto kOut =
    XOuts(XOutPin(u"yMaster1", mcpins::kRefDef, 0, 37830), XOutPin(u"yMaster2", mcpins::kRefDef, 0, 37831),
          mccouple::kSlaveOut, mcmove::BoolOut(u"InSync", 37771), mccouple::kStatusOuts,
          XOutPin(u"SyncDistance", XAVDefDouble(0.0), 0, 37784));
constexpr _XSI D0(const XCHAR* pszName) { return mcpins::DoubleOut(pszName); }
constexpr auto kRamp = XOuts(D0(u"r0"), D0(u"r1"), D0(u"r2"), D0(u"r3"), D0(u"r4"), D0(u"r5"), D0(u"rt"));
constexpr auto kStatMcp = XOuts(kRamp, mccouple::kErrStat, mccouple::kStateStat);
constexpr auto kStatMc =
    XOuts(kRamp, D0(u"rin"), mccouple::kErrStat, mccouple::kStateStat, XOutPin(u"num1", XAVDefLong(0), 0, 37775),
          XOutPin(u"den1", XAVDefLong(0), 0, 37776), XOutPin(u"num2", XAVDefLong(0), 0, 37775),
          XOutPin(u"den2", XAVDefLong(0), 0, 37776), XOutPin(u"bmode", XAVDefLong(0), XIF_ENUM, mcmove::kModeHelp));

constexpr McCoupleFamily kFamily = {30, 0, MCB_CAM, 0, 21, u"CombineAxis: unexpected block state (%i, t=%lf)\n"};

// The pins of the combination; the latched ratios, mode and ramp-in factor (-1 in the MCP_
// form, which reads its inputs).
struct Pins {
    XSHORT inNum[2], inDen[2], inMode, inR;
    XSHORT outInSync, outSync;
    XSHORT stR0, stRt;
    XSHORT stNum[2], stDen[2], stMode, stR;
};
template <class InTable, class StatTable>
consteval Pins Def(const InTable& in, const StatTable& st)
{
    using mcmove::PinOr;
    return Pins{{XPin(in, u"GearRatioNumeratorM1"), XPin(in, u"GearRatioNumeratorM2")},
                {XPin(in, u"GearRatioDenominatorM1"), XPin(in, u"GearRatioDenominatorM2")},
                XPin(in, u"BufferMode"),
                XPin(in, u"RampIn"),
                XPin(kOut, u"InSync"),
                XPin(kOut, u"SyncDistance"),
                XPin(st, u"r0"),
                XPin(st, u"rt"),
                {PinOr(st, u"num1"), PinOr(st, u"num2")},
                {PinOr(st, u"den1"), PinOr(st, u"den2")},
                PinOr(st, u"bmode"),
                PinOr(st, u"rin")};
}

}  // namespace mccombine

// The combine-axes family: both forms.
class McCombine : public McCouple {
public:
    XLONG BufferMode() const override;
    void OnStart() override;
    bool ParamsOk() override;
    double EntryVelocity() override;
    McCoupleStep Activate() override;
    McCoupleStep RunState(XLONG state) override;
    void FamilyOutputs() override;
    // While coupled without ramp-in or chase the slave's rows are the combination plus the
    // phase offset: 1. The combination is the side the offset is added to.
    double ShiftGain() const override;
    bool ShiftBase(int k, McSva* pBase) const override;
    double ShiftMasterShare(int k) const override { return m_num[k] / m_den[k]; }

protected:
    // The cycle: SyncDistance (with every reference present and both denominators non-zero),
    // then the frame.
    XSHORT CombineStep(const McCoupleDef& d, const mccombine::Pins& p);

private:
    double R() const;
    // A ramp-in factor from 0 to the slave's MaxVelocityAppl.
    bool RampFactorOk(double r) const;
    McRampIn Ramp() const;
    void SetRamp(const McRampIn& q) const;
    // Takes the ratios in force: the MC_ form's latched ones; the MCP_ form's inputs, or the
    // last valid ones while a denominator is 0 or new ratios are refused while coupled (then
    // -700 is shown, and cleared once valid).
    void TakeRatios();
    void SetRatios(const double* num, const double* den);
    // New ratios while coupled: taken, and the slave brought onto their combination by a
    // ramp-in from its commanded state (RampIn, or MaxVelocityAppl where RampIn is not used),
    // when that combination is within the slave's system limits; else refused (false).
    bool Resync(const double* num, const double* den);
    // The combination of rows 0, 1 and 2 within the slave's system limits (McWithinSystem).
    bool TargetWithin() const;
    // A ramp-in that still runs or the chase, one tick on against the combination now and one
    // tick ahead (McRampInJoin::Keep).
    void KeepRamp();
    // The combination of the masters' row k (positions absolute, with the slave's phase
    // shift): k = 0 multiplies before it divides, rows ahead divide first.
    McSva Target(int k) const;
    // The rate at which the combination's acceleration changes now (McTargetJerk from the
    // acceleration of the tick before and rows 0 and 1), for the headroom a ramp-in leaves it.
    double TargetJerk() const;
    // The ramp-in factor of a ramp-in in force: RampIn, or V where it is 0 (a re-synchronisation).
    double RampFactor() const;
    // Writes the slave's row k (1, 2) from the combination and the ramp-in.
    void SampleCombination(int k);
    // The rows SampleCombination wrote, guarded while the slave joins the combination
    // (McCouple::GuardJoin); once joined, the axis judges the target's rows itself. False when
    // the coupling ended.
    bool GuardRows();
    bool Trace(XDWORD mask) const;

    const mccombine::Pins* m_pPins = nullptr;
    double m_num[2] = {1.0, 1.0}, m_den[2] = {1.0, 1.0};
    double m_dR = 0.0;  // the ramp-in factor in force
    // How the slave joins the combination; the trend of its acceleration is noted every tick.
    McRampInJoin m_Join;
};

// A combine class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McCombineBlock : public McCoupleBlock<D, McCombine> {
public:
    static constexpr auto kIn = McPick<F>(mccombine::kIn, mccombine::kPar);
    static constexpr auto kOut = mccombine::kOut;
    static constexpr auto kStat = McPick<F>(mccombine::kStatMc, mccombine::kStatMcp);
    static constexpr McCoupleDef kCouple = mccouple::Def(kIn, kOut, kStat, mccombine::kFamily);
    static constexpr mccombine::Pins kComb = mccombine::Def(kIn, kStat);
    XSHORT Step() { return this->CombineStep(kCouple, kComb); }
};

class MCP_CombineAxes : public McCombineBlock<MCP_CombineAxes, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_CombineAxes", XLibClsid(0x5BE), 37329, kLibMcMulti, 0};
};

class MC_CombineAxes : public McCombineBlock<MC_CombineAxes, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_CombineAxes", XLibClsid(0x5BF), 37276, kLibMcMulti, 0};
};
