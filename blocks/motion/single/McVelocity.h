// The velocity move blocks of a single axis: run the axis at a commanded velocity and hold it
// there. MC_MoveVelocity latches Velocity, Acceleration, Deceleration, Jerk, Direction and
// BufferMode at the rising edge of Execute into its statics pv, pa, pd, pj, dir, mode;
// MCP_MoveVelocity declares them as parameters and reads them at every use (an acceleration,
// deceleration or jerk about zero, and Direction 0, are replaced in the parameter itself).
//
// A command takes its place in the axis's slots by BufferMode (McMoveSlots.h): aborting takes
// actMove at once and folds a superimposed motion in; the others queue, blending the end
// velocity of the command ahead. Once it holds actMove it plans the change from the axis's
// commanded velocity and acceleration to the commanded velocity (McPlanVelocity), samples it
// two ticks ahead every tick, raises InVelocity when the change is over, and holds the
// velocity for as long as it holds the axis: it never ends by itself. It hands the axis on
// only when it fails while active; new override factors re-plan it from the commanded state.
// The plan's time is the axis's t0 (ticks since the plan started: the plan resets it, the
// axis advances it once a tick), so the blocks keep no tick count of their own.
#pragma once

#include "axis/McCommand.h"

// What the common cycle needs to know of a class.
struct McVelocityDef {
    bool bParams;  // MCP_ form
    XSHORT stXsi, stXvi, stPv, stExec, stNn, stErr, stIAct, stILast, stDir, stMode;
};

namespace mcvel {

// Inputs: axis, Execute, the four limits, Direction, BufferMode.
constexpr XSHORT IN_AXIS = 0, IN_EXEC = 1, IN_V = 2, IN_A = 3, IN_D = 4, IN_J = 5, IN_DIR = 6, IN_MODE = 7;
// Direction values.
constexpr XLONG kDirPositive = 1, kDirShortest = 2, kDirNegative = 3, kDirCurrent = 4;

constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::kLimitsIn, mcmove::kDirIn, mcmove::kModeIn);
// The MCP_ form's limits are parameters over the whole range (unlike the positioning moves'):
// a value below 0 reaches the block, which refuses it at the edge as the MC_ form does.
constexpr auto kLimitsPar = XIns(mcmove::Par(u"Velocity", 37760), mcmove::Par(u"Acceleration", 37758),
                                 mcmove::Par(u"Deceleration", 37759), mcmove::Par(u"Jerk", 37761));
constexpr auto kPar = XIns(mcmove::kAxisIn, mcmove::kExecIn, kLimitsPar, mcmove::kDirPar, mcmove::kModePar);

constexpr auto kStatHead = XOuts(mcpins::DoubleOut(u"xsi"), mcpins::DoubleOut(u"xvi"));
constexpr auto kStatState = XOuts(XOutPin(u"xExec", XAVDefBool(0)), XOutPin(u"bNn", XAVDefBool(0)),
                                  mcpins::ErrorOut(u"errCode"), XOutPin(u"iAct", XAVDefLong(0)),
                                  XOutPin(u"iLast", XAVDefLong(0)));
constexpr auto kStatMc = XOuts(kStatHead, mcmove::kStatLimits, kStatState,
                               XOuts(XOutPin(u"dir", XAVDefLong(0)), XOutPin(u"mode", XAVDefLong(0))));
constexpr auto kStatMcp = XOuts(kStatHead, kStatState);

template <class InTable, class StatTable>
consteval McVelocityDef Def(const InTable& in, const StatTable& st)
{
    return McVelocityDef{(in[IN_V].Cfg.wFlags & XIF_PARAM) != 0,
                         XPin(st, u"xsi"),
                         XPin(st, u"xvi"),
                         mcmove::PinOr(st, u"pv"),
                         XPin(st, u"xExec"),
                         XPin(st, u"bNn"),
                         XPin(st, u"errCode"),
                         XPin(st, u"iAct"),
                         XPin(st, u"iLast"),
                         mcmove::PinOr(st, u"dir"),
                         mcmove::PinOr(st, u"mode")};
}

}  // namespace mcvel

// Init after the input update: -700 for arrays without room for 16 breakpoints; else, unless
// warm, the arrays cleared and the command state reset. 0.
XSHORT McVelocityStart(XBlock* b, const McVelocityDef& d, XBYTE bWarm);
// The cycle after the input update (see the top of this file): 0; -114 without a period;
// -700 for arrays without room.
XSHORT McVelocityStep(XBlock* b, const McVelocityDef& d, McLiveMemo* pMemo);

// A velocity class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McVelocityBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mcvel::kIn, mcvel::kPar);
    static constexpr auto kStat = McPick<F>(mcvel::kStatMc, mcvel::kStatMcp);
    static constexpr McVelocityDef kVel = mcvel::Def(kIn, kStat);
    static constexpr auto kOut = mcmove::Outs(u"InVelocity");
    static constexpr auto kArr = mcmove::kArr;
    XSHORT Start(XBYTE bWarm) { return McVelocityStart(this, kVel, bWarm); }
    XSHORT Step() { return McVelocityStep(this, kVel, &m_AxisMemo); }

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

class MC_MoveVelocity : public McVelocityBlock<MC_MoveVelocity, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveVelocity", XLibClsid(0x585), 37302, kLibMcSingle, 0};
};
class MCP_MoveVelocity : public McVelocityBlock<MCP_MoveVelocity, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveVelocity", XLibClsid(0x594), 37351, kLibMcSingle, 0};
};
