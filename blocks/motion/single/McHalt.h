// The braking command blocks of a single axis: halt and stop, each in two forms. The MC_ form
// takes Deceleration and Jerk on connectable inputs and latches them into its statics pd, pj at
// the rising edge of Execute; the MCP_ form declares them as parameters and reads them at every
// use (writing the axis's MaxDecelerationAppl into Deceleration when the request exceeds it).
//
// Both take the axis over from whatever commands it (McSlotTakeOver: the queue emptied, a
// superimposed motion folded in, the take-over marks 0x700) and brake it to rest along the
// braking profile (McStopProfile.h), re-planned from the commanded state when the override
// factors change during its jerk phases. They differ in what they do around it:
//   halt  an ordinary command: DiscreteMotion while braking, refused (-703) on a Stopping axis,
//         done at once on an axis at StandStill (which it does not take), and the axis handed
//         on to a command queued behind it as soon as the commanded state is at rest;
//   stop  the axis is Stopping from the start, a further stop takes it over, and it is handed
//         back (StandStill) only once the stop has ended and Execute is false.
// The superimposed halt (MC_HaltSuperimposed, MCP_HaltSuperimposed) brakes only the second
// trajectory of the axis along the same profile, with a tick count of its own, and leaves the
// command that holds actMove and the axis's state alone (McHaltSuperStep).
// All four classes run one cycle (McHaltStep), the PLCopen command pattern of a command that
// starts on a rising edge of Execute (Done, Busy, Active, CommandAborted, Error, ErrorID).
#pragma once

#include "axis/McCommand.h"

// What the common cycle needs to know of a class.
struct McHaltDef {
    bool bStop;    // stop (else halt)
    bool bParams;  // MCP_ form
    XSHORT stXsi, stPd, stErr, stIAct;  // statics (stPd -1 in the MCP_ form; pj follows pd)
};

namespace mchalt {

// Pins at the same place in every class.
constexpr XSHORT IN_AXIS = 0, IN_EXEC = 1, IN_D = 2, IN_J = 3;
constexpr XLONG kDecelHelp = 37759, kJerkHelp = 37761;

// Statics: the plan (xsi, xvi, xai, t1, t2, t3: McStopPlan), the latched limits of the MC_ form,
// the command's result and state.
constexpr auto kStatPlan = XOuts(mcpins::DoubleOut(u"xsi"), mcpins::DoubleOut(u"xvi"), mcpins::DoubleOut(u"xai"),
                                 mcpins::DoubleOut(u"t1"), mcpins::DoubleOut(u"t2"), mcpins::DoubleOut(u"t3"));
constexpr auto kStatTail = XOuts(mcpins::ErrorOut(u"errCode"), XOutPin(u"iAct", XAVDefLong(0)));
constexpr auto Stats(XLONG lDecelHelp, XLONG lJerkHelp)
{
    return XOuts(kStatPlan, mcpins::DoubleOut(u"pd", lDecelHelp), mcpins::DoubleOut(u"pj", lJerkHelp), kStatTail);
}
constexpr auto kStatMcp = XOuts(kStatPlan, kStatTail);
constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::In(u"Deceleration", kDecelHelp),
                          mcmove::In(u"Jerk", kJerkHelp));
constexpr auto kPar = XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::Par(u"Deceleration", kDecelHelp),
                           mcmove::Par(u"Jerk", kJerkHelp));

template <class InTable, class StatTable>
consteval McHaltDef Def(const InTable& in, const StatTable& st, bool bStop)
{
    return McHaltDef{bStop, (in[IN_D].Cfg.wFlags & XIF_PARAM) != 0, XPin(st, u"xsi"), mcmove::PinOr(st, u"pd"),
                     XPin(st, u"errCode"), XPin(st, u"iAct")};
}

}  // namespace mchalt

// Init after the input update: unless warm, the plan's start state cleared and the command
// armed (iAct -1, errCode 0). 0.
XSHORT McHaltStart(XBlock* b, const McHaltDef& d, XBYTE bWarm);
// The cycle after the input update (see the top of this file): 0; -114 without a period.
XSHORT McHaltStep(XBlock* b, const McHaltDef& d, McLiveMemo* pMemo);

// Base of the braking classes: outputs, Init and the cycle; D declares kIn, kStat, kDef, kHalt.
template <class D>
class McHaltBlock : public XBlockDef<D> {
public:
    static constexpr auto kOut = mcmove::Outs(u"Done");
    XSHORT Start(XBYTE bWarm)
    {
        // The cycle reaches the plan's statics and pj by their offsets from xsi and pd.
        static_assert(XPin(D::kStat, u"t3") == D::kHalt.stXsi + 5 &&
                      (D::kHalt.stPd < 0 || mcmove::PinOr(D::kStat, u"pj") == D::kHalt.stPd + 1));
        return McHaltStart(this, D::kHalt, bWarm);
    }
    XSHORT Step() { return McHaltStep(this, D::kHalt, &m_AxisMemo); }

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

// The halt (bStop false) or the stop in form F: the MC_ form latches Deceleration and Jerk
// into pd and pj, which carry the inputs' help words in the stop only.
template <class D, bool bStop, McForm F>
class McHaltClass : public McHaltBlock<D> {
    static constexpr XLONG lDecelHelp = bStop ? mchalt::kDecelHelp : -1, lJerkHelp = bStop ? mchalt::kJerkHelp : -1;

public:
    static constexpr auto kIn = McPick<F>(mchalt::kIn, mchalt::kPar);
    static constexpr auto kStat = McPick<F>(mchalt::Stats(lDecelHelp, lJerkHelp), mchalt::kStatMcp);
    static constexpr McHaltDef kHalt = mchalt::Def(kIn, kStat, bStop);
};

// MC_Halt, MCP_Halt: brake to rest as an ordinary, interruptible command. MC_Halt's identifier
// differs from the library's pattern in its fourth group (ABC2), so that it is not MC_Stop's.
class MC_Halt : public McHaltClass<MC_Halt, false, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_Halt",
                                       _XCLSID{0x34E2C589u, 0x9D41, 0x4E6B, {0xAB, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
                                       37286, kLibMcSingle, 0};
};
class MCP_Halt : public McHaltClass<MCP_Halt, false, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_Halt", XLibClsid(0x58F), 37335, kLibMcSingle, 0};
};

// MC_Stop, MCP_Stop: brake to rest and hold the axis in Stopping while Execute stays true.
class MC_Stop : public McHaltClass<MC_Stop, true, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_Stop", XLibClsid(0x589), 37320, kLibMcSingle, 0};
};
class MCP_Stop : public McHaltClass<MCP_Stop, true, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_Stop", XLibClsid(0x598), 37357, kLibMcSingle, 0};
};

// What the superimposed halt's cycle needs to know of a class.
struct McHaltSuperDef {
    bool bParams;  // MCP_ form
    XSHORT stXsi, stPd, stErr, stIAct, stT0;
};

namespace mchalt {

constexpr auto kStatT0 = XOuts(XOutPin(u"t0", XAVDefLong(0)));
template <class InTable, class StatTable>
consteval McHaltSuperDef SuperDef(const InTable& in, const StatTable& st)
{
    return McHaltSuperDef{(in[IN_D].Cfg.wFlags & XIF_PARAM) != 0, XPin(st, u"xsi"), mcmove::PinOr(st, u"pd"),
                          XPin(st, u"errCode"), XPin(st, u"iAct"), XPin(st, u"t0")};
}

}  // namespace mchalt

// Init after the input update: unless warm, the plan's start state cleared and the command
// armed (iAct -1, errCode 0). 0.
XSHORT McHaltSuperStart(XBlock* b, const McHaltSuperDef& d, XBYTE bWarm);
// The cycle after the input update: 0; -114 without a period.
XSHORT McHaltSuperStep(XBlock* b, const McHaltSuperDef& d, McLiveMemo* pMemo);

template <class D>
class McHaltSuperBlock : public XBlockDef<D> {
public:
    static constexpr auto kOut = mcmove::Outs(u"Done");
    XSHORT Start(XBYTE bWarm)
    {
        static_assert(XPin(D::kStat, u"t3") == D::kHalt.stXsi + 5 &&
                      (D::kHalt.stPd < 0 || mcmove::PinOr(D::kStat, u"pj") == D::kHalt.stPd + 1));
        return McHaltSuperStart(this, D::kHalt, bWarm);
    }
    XSHORT Step() { return McHaltSuperStep(this, D::kHalt, &m_AxisMemo); }

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

// The superimposed halt in form F.
template <class D, McForm F>
class McHaltSuperClass : public McHaltSuperBlock<D> {
public:
    static constexpr auto kIn = McPick<F>(mchalt::kIn, mchalt::kPar);
    static constexpr auto kStat = McPick<F>(XOuts(mchalt::Stats(mchalt::kDecelHelp, mchalt::kJerkHelp), mchalt::kStatT0),
                                            XOuts(mchalt::kStatMcp, mchalt::kStatT0));
    static constexpr McHaltSuperDef kHalt = mchalt::SuperDef(kIn, kStat);
};

// MC_HaltSuperimposed, MCP_HaltSuperimposed: brake the superimposed motion to rest.
class MC_HaltSuperimposed : public McHaltSuperClass<MC_HaltSuperimposed, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_HaltSuperimposed", XLibClsid(0x58E), 37287, kLibMcSingle, 0};
};
class MCP_HaltSuperimposed : public McHaltSuperClass<MCP_HaltSuperimposed, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_HaltSuperimposed", XLibClsid(0x5A4), 37336, kLibMcSingle, 0};
};
