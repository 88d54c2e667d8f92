// The torque-control blocks of a single axis: put the axis under torque (force) control.
// MC_TorqueControl latches Torque, TorqueRamp, Velocity, Acceleration, Deceleration, Jerk,
// Direction and BufferMode at the rising edge of Execute into its statics pm, pdm, pv, pa, pd,
// pj, dir, mode; MCP_TorqueControl declares them as parameters and reads them on every tick (an
// acceleration, deceleration or jerk about zero is replaced in the parameter itself). kma is a
// parameter of both.
//
// A command takes its place in the axis's slots by BufferMode (McMoveSlots.h) with the targets
// of a velocity move; once it holds actMove it runs the profile step (McTorqueProfile.h) two
// ticks ahead every tick and never ends by itself: it keeps the axis after Execute falls, until
// another command aborts it, a command queued behind it takes the axis (the block hands it on at
// once), or the axis empties its queue.
#pragma once

#include "axis/McCommand.h"
#include "axis/McTorqueProfile.h"

// What the common cycle needs to know of a class: its form and the indexes of the pins whose
// place differs (-1: the class has no such pin).
struct McTorqueDef {
    bool bParams;  // MCP_ form
    XSHORT inM;    // Torque, then TorqueRamp, Velocity, Acceleration, Deceleration, Jerk
    XSHORT inDir, inMode, inKma;
    XSHORT stXmi, stPm, stExec, stNn, stErr, stDir, stMode;
};

// The last valid ratio and ramp of a running command: a kma or TorqueRamp set to 0 or below (or
// no number) while it runs keeps these.
struct McTorqueMem {
    double kma = 1.0, ramp = 1.0;
};

namespace mctorque {

constexpr _XII kKmaPar = mcmove::Par(u"kma", -1);
constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::In(u"Torque", -1), mcmove::In(u"TorqueRamp", -1),
                          mcmove::kLimitsIn, mcmove::kDirIn, mcmove::kModeIn, kKmaPar);
constexpr auto kPar = XIns(mcmove::kAxisIn, mcmove::kExecIn, kKmaPar, mcmove::Par(u"Torque", -1),
                           mcmove::Par(u"TorqueRamp", -1), mcmove::Par(u"Velocity", 37760),
                           mcmove::Par(u"Acceleration", 37758), mcmove::Par(u"Deceleration", 37759),
                           mcmove::Par(u"Jerk", 37761), mcmove::kDirPar, mcmove::kModePar);

constexpr auto kStatState = XOuts(XOutPin(u"xExec", XAVDefBool(0)), XOutPin(u"bNn", XAVDefBool(0)),
                                  mcpins::ErrorOut(u"errCode"));
constexpr auto kStatMc = XOuts(mcpins::DoubleOut(u"xmi"), mcpins::DoubleOut(u"pm"), mcpins::DoubleOut(u"pdm"),
                               mcmove::kStatLimits, kStatState,
                               XOuts(XOutPin(u"dir", XAVDefLong(0), XIF_ENUM, mcmove::kDirHelp),
                                     XOutPin(u"mode", XAVDefLong(0), XIF_ENUM, mcmove::kModeHelp)));
constexpr auto kStatMcp = XOuts(mcpins::DoubleOut(u"xmi"), kStatState);

template <class InTable, class StatTable>
consteval McTorqueDef Def(const InTable& in, const StatTable& st)
{
    return McTorqueDef{(in[XPin(in, u"Torque")].Cfg.wFlags & XIF_PARAM) != 0,
                       XPin(in, u"Torque"),
                       XPin(in, u"Direction"),
                       XPin(in, u"BufferMode"),
                       XPin(in, u"kma"),
                       XPin(st, u"xmi"),
                       mcmove::PinOr(st, u"pm"),
                       XPin(st, u"xExec"),
                       XPin(st, u"bNn"),
                       XPin(st, u"errCode"),
                       mcmove::PinOr(st, u"dir"),
                       mcmove::PinOr(st, u"mode")};
}

}  // namespace mctorque

// Init after the input update: unless warm, the command state reset. 0.
XSHORT McTorqueStart(XBlock* b, const McTorqueDef& d, XBYTE bWarm);
// The cycle after the input update (see the top of this file): 0, or -114 without a period.
XSHORT McTorqueStepBlock(XBlock* b, const McTorqueDef& d, McTorqueMem* mem, McLiveMemo* pMemo);

// A torque class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McTorqueBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mctorque::kIn, mctorque::kPar);
    static constexpr auto kStat = McPick<F>(mctorque::kStatMc, mctorque::kStatMcp);
    static constexpr McTorqueDef kTrq = mctorque::Def(kIn, kStat);
    static constexpr auto kOut = mcmove::Outs(u"InTorque");
    XSHORT Start(XBYTE bWarm) { return McTorqueStart(this, kTrq, bWarm); }
    XSHORT Step() { return McTorqueStepBlock(this, kTrq, &m_Mem, &m_AxisMemo); }

private:
    McTorqueMem m_Mem;
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

class MC_TorqueControl : public McTorqueBlock<MC_TorqueControl, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_TorqueControl", XLibClsid(0x59D), 37321, kLibMcSingle, 0};
};
class MCP_TorqueControl : public McTorqueBlock<MCP_TorqueControl, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_TorqueControl", XLibClsid(0x59E), 37358, kLibMcSingle, 0};
};
