// The gear-in-position blocks: MCP_GearInPos and MC_GearInPos couple a slave axis to a master
// at the ratio RatioNumerator / RatioDenominator so that the slave stands at
// SlaveSyncPosition when the master stands at MasterSyncPosition:
//   slave = SlaveSyncPosition + (master - MasterSyncPosition) * num / den
// (the geared target, the master as every coupling block follows it, McMasterSide).
//
// The block runs in the coupling frame (McCouple.h); its entry velocity is the geared master
// velocity (0 while the master, its superimposed motion or the slave's phase offset
// accelerates). Once it holds the slave it either finds the slave on the target already (state
// 30 at once), or synchronises at once (MasterStartDistance 0, state 20), or waits (state 13,
// Busy but not Active) until the master comes within MasterStartDistance of
// MasterSyncPosition - entering the window from either side, or crossing it within one tick -
// while the slave, its acceleration first brought to 0 with Jerk, goes on at constant
// velocity. Synchronising (StartSync) is McSampleSync (McGearSync.h): an approach profile
// planned anew every tick, and the ramp-in onto the moving target. Where the target has passed
// SlaveSyncPosition already, running away from it, the bounded chase (McChase.h) joins the
// target in place of the approach (which would bring the slave there behind it); a target it
// cannot catch within Velocity, or only beyond a linear slave's position range, is chased while the
// slave can still stop within that range, then ends the block with -711 or -710 and the slave's
// error stop. A ramp-in whose next row would break the limits gives
// way to the chase as well (a master that began to accelerate). Then the block follows the
// target (28, 29, then 30: InSync two ticks after the synchronisation ended) until another
// block takes the slave, MC_GearOut releases it, or an error ends it. While synchronising and
// following, the slave's position base s0 is 0: the rows written are absolute positions.
//
// A synchronisation whose target lies beyond the slave's system limits (position, velocity or
// acceleration) does not begin: the block ends with -700 and releases the slave.
//
// MCP_GearInPos reads its parameters every tick. A ratio that becomes invalid (numerator 0,
// denominator below 1), or a Double the start would refuse (a position, distance or limit that
// is no finite number, a negative distance, a limit out of range), keeps the last valid values
// in force and shows -700 until all are valid again; so do, while the slave synchronises or
// follows, new sync positions that would move the target by more than one tick of the slave's
// system velocity, and a new ratio whose target is beyond its system limits; a new valid ratio
// keeps the programmed relation and never steps the slave: it is synchronised to the new
// target again from its commanded state (Resynchronise). SyncDistance counts the values in
// force while the block is busy. MC_GearInPos latches its inputs at the start (BufferMode 0 as
// Aborting, SyncMode 0 as Shortest) and uses the latched values until it ends. SyncMode is
// checked and otherwise not used.
#pragma once

#include "McCouple.h"
#include "laws/McGearSync.h"

// The pins that differ between the two classes.
struct McGearPosDef {
    bool bParams;  // MCP_ form
    XSHORT stR0;   // r0 .. r5, rt
    XSHORT stMpos;  // mpos, spos, mdist, pv, pa, pd, pj (MC_ form)
    XSHORT stNum;   // num, den, bmode, smode (MC_ form)
};

namespace mcgearpos {

constexpr XSHORT IN_NUM = 3, IN_DEN = 4, IN_MPOS = 5, IN_SPOS = 6, IN_MDIST = 7, IN_V = 8, IN_A = 9, IN_D = 10,
                 IN_J = 11, IN_MODE = 12, IN_SYNC_MODE = 13;
constexpr XSHORT OUT_START_SYNC = 2, OUT_IN_SYNC = 3, OUT_SYNC_DISTANCE = 9;

constexpr _XII Long(const XCHAR* pszName, XWORD wFlags, XLONG def, XLONG lHelp)
{
    return XInPinR(pszName, wFlags, XTM_INTEGER, -2147483648.0, 2147483647.0, XAVDefLong(def), lHelp);
}
constexpr XLONG kSyncModeHelp = XEnumHelp(37785, 37141);
constexpr auto kPar = XIns(
    mccouple::kMasterIn, mccouple::kSlaveIn, mccouple::kExecIn, Long(u"RatioNumerator", XIF_PARAM, 1, 37775),
    Long(u"RatioDenominator", XIF_PARAM, 1, 37776), mcmove::Par(u"MasterSyncPosition", 38485),
    mcmove::Par(u"SlaveSyncPosition", 38486), mcmove::Par(u"MasterStartDistance", 38487),
    mcmove::Par(u"Velocity", 37760), mcmove::Par(u"Acceleration", 37758), mcmove::Par(u"Deceleration", 37759),
    mcmove::Par(u"Jerk", 37761), mccouple::kModePar,
    XInPinR(u"SyncMode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(2), kSyncModeHelp));
constexpr auto kIn = XIns(
    mccouple::kMasterIn, mccouple::kSlaveIn, mccouple::kExecIn, Long(u"RatioNumerator", XIF_SIGNAL, 0, 37775),
    Long(u"RatioDenominator", XIF_SIGNAL, 0, 37776), mcmove::In(u"MasterSyncPosition", 38492),
    mcmove::In(u"SlaveSyncPosition", 38493), mcmove::In(u"MasterStartDistance", 38494),
    mcmove::In(u"Velocity", 37760), mcmove::In(u"Acceleration", 37758), mcmove::In(u"Deceleration", 37759),
    mcmove::In(u"Jerk", 37761), mccouple::kModeIn,
    XInPin(u"SyncMode", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kSyncModeHelp));
constexpr auto kOut = XOuts(mccouple::kMasterOut, mccouple::kSlaveOut, mcmove::BoolOut(u"StartSync", 37826),
                            mcmove::BoolOut(u"InSync", 37771), mccouple::kStatusOuts,
                            mcpins::DoubleOut(u"SyncDistance", 37784));
constexpr auto kRampStat =
    XOuts(mcpins::DoubleOut(u"r0"), mcpins::DoubleOut(u"r1"), mcpins::DoubleOut(u"r2"), mcpins::DoubleOut(u"r3"),
          mcpins::DoubleOut(u"r4"), mcpins::DoubleOut(u"r5"), mcpins::DoubleOut(u"rt"));
constexpr auto kStatMcp = XOuts(kRampStat, mccouple::kErrStat, mccouple::kStateStat);
constexpr auto kStatMc = XOuts(
    kRampStat,
    XOuts(mcpins::DoubleOut(u"mpos"), mcpins::DoubleOut(u"spos"), mcpins::DoubleOut(u"mdist"),
          mcpins::DoubleOut(u"pv"), mcpins::DoubleOut(u"pa"), mcpins::DoubleOut(u"pd"), mcpins::DoubleOut(u"pj")),
    mccouple::kErrStat, mccouple::kStateStat,
    XOuts(XOutPin(u"num", XAVDefLong(0)), XOutPin(u"den", XAVDefLong(0)), XOutPin(u"bmode", XAVDefLong(0)),
          XOutPin(u"smode", XAVDefLong(0))));

constexpr McCoupleFamily kFamily = {40, MCB_GEAR, MCB_GEAR, MCB_GEAR_OUT, 40,
                                    u"GearIn: unexpected block state (%i t=%lf)\n"};

template <class InTable, class StatTable>
consteval McGearPosDef Def(const InTable& in, const StatTable& st)
{
    return McGearPosDef{(in[IN_NUM].Cfg.wFlags & XIF_PARAM) != 0, XPin(st, u"r0"), mcmove::PinOr(st, u"mpos"),
                        mcmove::PinOr(st, u"num")};
}

}  // namespace mcgearpos

// The gear-in-position logic in the frame's hooks (see the top of this file).
class McGearInPos : public McCouple {
public:
    XLONG BufferMode() const override;
    void OnStart() override;
    bool ParamsOk() override;
    double EntryVelocity() override;
    McCoupleStep Activate() override;
    McCoupleStep RunState(XLONG state) override;
    void FamilyOutputs() override;
    void OnColdInit() override;
    // The ratio while the slave follows the master geared (state 30).
    double ShiftGain() const override;

protected:
    const McGearPosDef* m_pPos = nullptr;

private:
    // The values in force: the parameters (MCP_) or the latched states (MC_). Lim: 0 Velocity,
    // 1 Acceleration, 2 Deceleration, 3 Jerk.
    // The values in force (m_dPar: loaded at the start, then replaced only by valid ones).
    double Lim(int k) const { return m_dPar[3 + k]; }
    double Mpos() const { return m_dPar[0]; }
    double Spos() const { return m_dPar[1]; }
    double Mdist() const { return m_dPar[2]; }
    // The Double i (0 MasterSyncPosition .. 6 Jerk) as it stands in the pin or latched state.
    double Raw(int i) const;
    // Writes limit k into the pin or latched state and into the values in force.
    void SetLim(int k, double v);
    double Substituted(int k, double v) const;
    bool DoublesOk(const double* p) const;
    XLONG RawNum() const;
    XLONG RawDen() const;
    XLONG SyncMode() const;
    // The ratio in use (kept valid, see the top of this file) and the target's sync position.
    void TakeRatio();
    double Ratio() const { return static_cast<double>(m_nNum) / static_cast<double>(m_nDen); }
    McGearPos Gear() const;
    // The target of gear g at the master's rows 0 to 2 within the slave's system limits (its
    // position too when bPos).
    bool TargetWithin(const McGearPos& g, bool bPos) const;
    // The synchronisation (or the following) begins in state: the slave's positions made
    // absolute; a target beyond the slave's system limits ends the block with -700 instead.
    McCoupleStep Synchronise(XLONG state);
    McCoupleStep Wait();
    McCoupleStep Sync(XLONG state);
    // The synchronisation's record of this tick (the slave and the limits when bSync).
    void FillTick(McSyncTick* t, bool bSync) const;
    void Resynchronise();
    // The target has passed SlaveSyncPosition in the sense it moves: the approach profile would
    // bring the slave there behind it.
    static bool RunsAway(const McSyncTick& t);
    // One tick of the chase onto the target running away (McChaseStep), in place of the approach;
    // a target the slave cannot catch within its velocity limit and position range ends the
    // coupling once the slave could no longer stop within that range (a cyclic slave: at once for
    // a target at its velocity limit or faster). bTakeOver: the approach wrote this tick's rows; the chase's replace them
    // only where they keep the limits from the approach's state (else the step is not handled:
    // no rows written, the chase does not lead).
    McCoupleStep Chase(const McSyncTick& t, bool bTakeOver);
    // Row q may follow the slave's row now within the synchronisation's limits (McChaseRowOk).
    bool ChaseRowOk(const McSyncTick& t, const McSva& q) const;

    bool m_bChase = false;      // the chase leads the synchronisation (state 20)
    double m_dChaseTf = 0.0;    // where its search for the plan onto the target ended (McChaseStep)

    XLONG m_nNum = 1, m_nDen = 1;
    bool m_bRatioBad = false;  // the ratio or a Double is invalid: -700 shown
    double m_dPar[7] = {};     // mpos, spos, mdist, V, A, D, J in force
};

// A gear-in-position class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McGearInPosBlock : public McCoupleBlock<D, McGearInPos> {
public:
    static constexpr auto kIn = McPick<F>(mcgearpos::kIn, mcgearpos::kPar);
    static constexpr auto kOut = mcgearpos::kOut;
    static constexpr auto kStat = McPick<F>(mcgearpos::kStatMc, mcgearpos::kStatMcp);
    static constexpr McCoupleDef kCouple = mccouple::Def(kIn, kOut, kStat, mcgearpos::kFamily);
    static constexpr McGearPosDef kPos = mcgearpos::Def(kIn, kStat);
    XSHORT Start(XBYTE bWarm)
    {
        this->m_pPos = &kPos;
        return this->CoupleInit(kCouple, bWarm);
    }
    XSHORT Step()
    {
        this->m_pPos = &kPos;
        return this->CoupleStep(kCouple);
    }
};

class MCP_GearInPos : public McGearInPosBlock<MCP_GearInPos, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GearInPos", XLibClsid(0x5BC), 37331, kLibMcMulti, 0};
};
class MC_GearInPos : public McGearInPosBlock<MC_GearInPos, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GearInPos", XLibClsid(0x5BD), 37278, kLibMcMulti, 0};
};
