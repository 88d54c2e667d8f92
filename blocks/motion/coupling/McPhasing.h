// The phasing blocks: MCP_PhasingAbsolute, MC_PhasingAbsolute, MCP_PhasingRelative,
// MC_PhasingRelative. A phase shift is an offset in master units that the coupling block
// driving a slave (cam-in, gear-in, gear-in-position, combine-axes) adds to the master
// position, velocity and acceleration it follows. The offset lives in the slave's second
// trajectory (rows s2 .. m2_t2), which a phasing block writes only while it holds the slave's
// actMove2; bufState bit MCB_PHASING marks it as a phase offset, so the axis never adds it to
// its own command. The offset stays in force after the shift has ended as long as the bit
// stays set: it is cleared when a shift ends within the position tolerance of 0.
//
// The absolute classes drive the offset to PhaseShift, the relative ones to the offset at the
// Execute edge plus PhaseShift, along a planned profile (axis/McPhaseShift.h) with Velocity,
// Acceleration, Deceleration and Jerk scaled by the slave's override factors. BufferMode 1
// (Aborting) takes actMove2 at once (refused with -703 while a superimposed move holds it;
// another phasing block there gives up with -722), 2 (Buffered) waits for it to be free. An
// override change re-plans from the offset's present state, touching nothing but the second
// trajectory. The MCP_ forms write the slave's limit into a limit parameter that is about 0 at
// the edge and read their parameters again while the command waits or runs; the MC_ forms latch
// the limits and the mode at the edge. A limit the edge would refuse (no finite number, below
// its tolerance, beyond the slave's) is refused there with -700; written while the command
// waits or runs it keeps the last valid limits in force and shows -700 (Error) with Busy and
// Active as they are, until it is valid again; about 0 stands for the slave's limit. A target
// offset beyond the whole position range of a linear master is refused at the edge with -700.
// uMaster is only checked for an axis and passed on: the coupling block applies the offset.
#pragma once

#include "axis/McAxis.h"
#include "axis/McCommand.h"

// The places of the pins that differ between the classes.
struct McPhasingDef {
    bool bParams;    // MCP_ form
    bool bRelative;  // the target is the offset at the edge plus PhaseShift
    XSHORT stXs, stXvi, stPs;
    XSHORT stPv;     // pv, then pa, pd, pj (MC_ form)
    XSHORT stExec, stErr, stIAct, stILast, stITick, stMode;
};

namespace mcphase {

constexpr XSHORT IN_MASTER = 0, IN_SLAVE = 1, IN_EXEC = 2, IN_SHIFT = 3, IN_V = 4, IN_A = 5, IN_D = 6,
                 IN_J = 7, IN_MODE = 8;
constexpr XSHORT OUT_MASTER = 0, OUT_SLAVE = 1, OUT_DONE = 2, OUT_ABORTED = 3, OUT_BUSY = 4,
                 OUT_ACTIVE = 5, OUT_ERROR = 6, OUT_ERROR_ID = 7;

constexpr _XII kMasterIn = XInPin(u"uMaster", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37769);
constexpr _XII kSlaveIn = XInPin(u"uSlave", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37770);

// The nine inputs: the numbers as inputs (MC_) or parameters (MCP_), over the whole range.
template <bool bParams>
constexpr auto Ins()
{
    constexpr auto num = bParams ? mcmove::Par : mcmove::In;
    constexpr _XII mode =
        bParams ? XInPinR(u"BufferMode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1), XEnumHelp(37735, 37151))
                : mcmove::kModeIn;
    return XIns(kMasterIn, kSlaveIn, mcmove::kExecIn, num(u"PhaseShift", 37774), num(u"Velocity", 37760),
                num(u"Acceleration", 37758), num(u"Deceleration", 37759), num(u"Jerk", 37761), mode);
}

constexpr auto kOut = XOuts(XOutPin(u"yMaster", mcpins::kRefDef, 0, 37769),
                            XOutPin(u"ySlave", mcpins::kRefDef, 0, 37770), mcmove::BoolOut(u"Done", 37737),
                            mcmove::BoolOut(u"CommandAborted", 37730), mcmove::BoolOut(u"Busy", 37729),
                            mcmove::BoolOut(u"Active", 37728), mcmove::BoolOut(u"Error", 37738),
                            mcpins::ErrorOut(u"ErrorID", 37513));

constexpr auto kStatTail = XOuts(XOutPin(u"xExec", XAVDefBool(0)), mcpins::ErrorOut(u"errCode"),
                                 XOutPin(u"iAct", XAVDefLong(0)), XOutPin(u"iLast", XAVDefLong(0)),
                                 XOutPin(u"iTick", XAVDefLong(0)));
constexpr auto kStatMcp =
    XOuts(XOuts(mcpins::DoubleOut(u"xs"), mcpins::DoubleOut(u"xvi"), mcpins::DoubleOut(u"ps")), kStatTail);
constexpr auto kStatMc = XOuts(XOuts(mcpins::DoubleOut(u"xsi"), mcpins::DoubleOut(u"xvi"), mcpins::DoubleOut(u"ps"),
                                     mcpins::DoubleOut(u"pv"), mcpins::DoubleOut(u"pa"), mcpins::DoubleOut(u"pd"),
                                     mcpins::DoubleOut(u"pj")),
                               kStatTail, XOuts(XOutPin(u"mode", XAVDefLong(0))));

template <class StatTable>
consteval McPhasingDef Def(const StatTable& st, bool bParams, bool bRelative)
{
    return McPhasingDef{bParams,
                        bRelative,
                        bParams ? XPin(st, u"xs") : XPin(st, u"xsi"),
                        XPin(st, u"xvi"),
                        XPin(st, u"ps"),
                        mcmove::PinOr(st, u"pv"),
                        XPin(st, u"xExec"),
                        XPin(st, u"errCode"),
                        XPin(st, u"iAct"),
                        XPin(st, u"iLast"),
                        XPin(st, u"iTick"),
                        mcmove::PinOr(st, u"mode")};
}

}  // namespace mcphase

// What a phasing block keeps outside its pins: the limits in force (Velocity, Acceleration,
// Deceleration, Jerk; about 0 already taken as the slave's) and whether a limit parameter of the
// MCP_ form stands invalid (-700 shown).
struct McPhaseHeld {
    double lim[4] = {};
    bool bHeld = false;  // lim taken at an edge (or since)
    bool bBad = false;
    bool bCapped = false;  // a row of the plan was capped (McPhasing.cpp): plan again
    double vPlan = 0.0;    // the Velocity the plan was made with (below lim[0] ahead of a bend)
    double vLimPlan = 0.0;  // lim[0] when it was made (the Velocity it may take)
    McLiveMemo memo[2];  // the lookups of the slave and the master
};

// The base of the phasing classes: what a coupling needs to cap a running shift
// (McPhaseCapAtCoupling).
class McPhasingBase : public XBlock {
public:
    const McPhasingDef* PhaseDef() const { return m_pPhaseDef; }
    McPhaseHeld& Held() { return m_Held; }

protected:
    const McPhasingDef* m_pPhaseDef = nullptr;  // set at Init
    McPhaseHeld m_Held;
};

class McCouple;
// Called by the coupling block that drives slave before it reads the offset: a shift that the
// phasing block holding the slave's actMove2 runs is capped, rows 1 and 2, to what the
// coupling's side leaves of the slave's limits, with the rows as the coupling reads them (see
// McPhasing.cpp); a capped shift plans again at the block's next tick.
void McPhaseCapAtCoupling(OM_Axis* slave, const McCouple* couple);

// Init after the input update: -700 for breakpoint arrays without room for 16 Doubles; unless
// warm, the arrays cleared and the command state reset (ps and the latched values stay).
XSHORT McPhasingStart(XBlock* b, const McPhasingDef& d, McPhaseHeld* held, XBYTE bWarm);
// One tick after the input update: 0; -114 without a period; -700 for arrays without room.
XSHORT McPhasingStep(XBlock* b, const McPhasingDef& d, McPhaseHeld* held);

// A phasing class in form F, relative (bRel) or absolute; the class itself (D) declares only
// kDef.
template <class D, bool bRel, McForm F>
class McPhasingBlock : public XBlockDef<D, McPhasingBase> {
public:
    static constexpr auto kIn = mcphase::Ins<F == McForm::MCP>();
    static constexpr auto kStat = McPick<F>(mcphase::kStatMc, mcphase::kStatMcp);
    static constexpr McPhasingDef kPhase = mcphase::Def(kStat, F == McForm::MCP, bRel);
    static constexpr auto kOut = mcphase::kOut;
    static constexpr auto kArr = mcmove::kArr;
    XSHORT Start(XBYTE bWarm)
    {
        this->m_pPhaseDef = &kPhase;
        return McPhasingStart(this, kPhase, &this->m_Held, bWarm);
    }
    XSHORT Step()
    {
        this->m_pPhaseDef = &kPhase;
        return McPhasingStep(this, kPhase, &this->m_Held);
    }
};

class MCP_PhasingAbsolute : public McPhasingBlock<MCP_PhasingAbsolute, false, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_PhasingAbsolute", XLibClsid(0x5B8), 37352, kLibMcMulti, 0};
};
class MC_PhasingAbsolute : public McPhasingBlock<MC_PhasingAbsolute, false, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_PhasingAbsolute", XLibClsid(0x5B9), 37303, kLibMcMulti, 0};
};
class MCP_PhasingRelative : public McPhasingBlock<MCP_PhasingRelative, true, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_PhasingRelative", XLibClsid(0x5BA), 37353, kLibMcMulti, 0};
};
class MC_PhasingRelative : public McPhasingBlock<MC_PhasingRelative, true, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_PhasingRelative", XLibClsid(0x5BB), 37304, kLibMcMulti, 0};
};
