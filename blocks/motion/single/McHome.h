// The homing blocks of a single axis: on the rising edge of Execute they establish the
// reference of the axis's position. Modes 1 and 3 search the edge of the home switch met in the
// homing direction (reversing at the limit switches), mode 2 the edge of the limit switch of the
// homing direction, mode 6 a torque rise against a hard stop; each moves with a velocity ramp of
// its own, sets the logical position to Position at the event and (modes 1-3) returns to the
// event point. Mode 4 sets the reference at once without moving, mode 5 only completes.
// MC_Home latches its inputs at the start (a Direction of 0 is Negative, a HomingMode of 0 is 1);
// MCP_Home reads its parameters on every use.
#pragma once

#include "axis/McCommand.h"

// What the common cycle needs to know of a class.
struct McHomeDef {
    bool bParams;  // MCP_ form
    XSHORT inPos, inDir, inMode;
    XSHORT stXsi, stXvi, stXai, stVel, stErr, stState, stTick, stDir, stMode;
};

namespace mchome {

// Inputs 2..6: Velocity, Acceleration, TorqueLimit, TimeLimit, DistanceLimit.
constexpr XSHORT IN_VEL = 2;
constexpr XLONG kModeHelp = XEnumHelp(37764, 37135);
constexpr auto kValIn = XIns(mcmove::In(u"Velocity", 37760), mcmove::In(u"Acceleration", 37758),
                             mcmove::In(u"TorqueLimit", 37757), mcmove::In(u"TimeLimit", 37762),
                             mcmove::In(u"DistanceLimit", 37763));
constexpr auto kValPar = XIns(mcmove::Par(u"Velocity", 37760), mcmove::Par(u"Acceleration", 37758),
                              mcmove::Par(u"TorqueLimit", 37757), mcmove::Par(u"TimeLimit", 37762),
                              mcmove::Par(u"DistanceLimit", 37763));
constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn, kValIn, mcmove::In(u"Position", 37765), mcmove::kDirIn,
                          XInPin(u"HomingMode", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kModeHelp));
constexpr auto kPar = XIns(mcmove::kAxisIn, mcmove::kExecIn, kValPar,
                           XInPinR(u"Direction", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(3),
                                   mcmove::kDirHelp),
                           mcmove::Par(u"Position_", 37765),
                           XInPinR(u"HomingMode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1), kModeHelp));

constexpr auto kStatHead = XOuts(mcpins::DoubleOut(u"xsi"), mcpins::DoubleOut(u"xvi"), mcpins::DoubleOut(u"xai"));
constexpr auto kStatState =
    XOuts(mcpins::ErrorOut(u"errCode"), XOutPin(u"iState", XAVDefLong(0)), XOutPin(u"iTick", XAVDefLong(0)));
constexpr auto kStatMc =
    XOuts(kStatHead,
          XOuts(mcpins::DoubleOut(u"vel"), mcpins::DoubleOut(u"acc"), mcpins::DoubleOut(u"trq"),
                mcpins::DoubleOut(u"time"), mcpins::DoubleOut(u"dist"), mcpins::DoubleOut(u"pos")),
          kStatState, XOuts(XOutPin(u"dir", XAVDefLong(0)), XOutPin(u"hm", XAVDefLong(0))));
constexpr auto kStatMcp = XOuts(kStatHead, kStatState);

template <class InTable, class StatTable>
consteval McHomeDef Def(const InTable& in, const StatTable& st)
{
    return McHomeDef{(in[IN_VEL].Cfg.wFlags & XIF_PARAM) != 0,
                     mcmove::PinOr(in, u"Position") >= 0 ? mcmove::PinOr(in, u"Position") : XPin(in, u"Position_"),
                     XPin(in, u"Direction"),
                     XPin(in, u"HomingMode"),
                     XPin(st, u"xsi"),
                     XPin(st, u"xvi"),
                     XPin(st, u"xai"),
                     mcmove::PinOr(st, u"vel"),
                     XPin(st, u"errCode"),
                     XPin(st, u"iState"),
                     XPin(st, u"iTick"),
                     mcmove::PinOr(st, u"dir"),
                     mcmove::PinOr(st, u"hm")};
}

}  // namespace mchome

// Init after the input update: unless warm, the procedure idle (-1) with its base cleared. 0.
XSHORT McHomeStart(XBlock* b, const McHomeDef& d, XBYTE bWarm);
// The cycle after the input update: 0, or -114 without a period.
XSHORT McHomeStep(XBlock* b, const McHomeDef& d, McLiveMemo* pMemo);

// A homing class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McHomeBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mchome::kIn, mchome::kPar);
    static constexpr auto kStat = McPick<F>(mchome::kStatMc, mchome::kStatMcp);
    static constexpr McHomeDef kHome = mchome::Def(kIn, kStat);
    static constexpr auto kOut = mcmove::Outs(u"Done");
    XSHORT Start(XBYTE bWarm) { return McHomeStart(this, kHome, bWarm); }
    XSHORT Step() { return McHomeStep(this, kHome, &m_AxisMemo); }

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

class MC_Home : public McHomeBlock<MC_Home, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_Home", XLibClsid(0x58A), 37288, kLibMcSingle, 0};
};
class MCP_Home : public McHomeBlock<MCP_Home, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_Home", XLibClsid(0x599), 37337, kLibMcSingle, 0};
};
