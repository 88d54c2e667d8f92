// The single-axis positioning move blocks: absolute, relative, additive and continuous moves,
// each in two forms. The MC_ form takes its limits on connectable inputs and latches them into
// its statics pv, pa, pd, pj (and the end velocity into pvf) at the rising edge of Execute; the
// MCP_ form declares them as parameters and reads them at every use, writing an axis limit
// into a parameter that is about zero.
//
// All ten classes run one cycle (McMoveStep): the PLCopen command pattern (Busy, Active, Done
// or InEndVelocity, CommandAborted, Error, ErrorID), the entry into the axis's command slots by
// buffer mode (McMoveSlots.h), the profile planned and sampled into the axis (McProfile.h), the
// hand-over of the axis when the command ends. A class is its pin tables and its target rule:
//   absolute   the target is Position; Direction chooses the sense on a cyclic axis;
//   relative   the target is the commanded position at the Execute edge plus Distance;
//   additive   the target is where the command begins (the end of the command before it, or
//              the commanded position when it takes the axis at once) plus Distance;
//   superimposed  the target is the whole commanded position at the Execute edge (with a
//              superimposed offset) plus Distance; the command has no buffer mode: on an axis
//              that no command drives it takes the axis as a relative move, else it takes the
//              second trajectory (actMove2, marks 0x201) and moves it by Distance on top of the
//              running command (refused with -703 while bit 0x2 is set);
// and the continuous classes arrive with EndVelocity instead of at rest, then leave the axis
// coasting at that velocity. Every static is addressed by name through the class's own table.
#pragma once

#include <iterator>

#include "McAxis.h"
#include "common/XArrPins.h"

// How a class forms its target.
enum class McTargetRule : XBYTE { ABSOLUTE, RELATIVE, ADDITIVE, SUPERIMPOSED };

// What the common cycle needs to know of a class: its rule, its form and the indexes of the
// pins whose place differs between the classes (-1: the class has no such pin).
struct McMoveDef {
    McTargetRule rule;
    bool bParams;      // MCP_ form
    XSHORT inDir;      // Direction
    XSHORT inEndVel;   // EndVelocity (continuous classes)
    XSHORT stSi, stVi, stXvf, stPs;
    XSHORT stPv;       // pv, then pa, pd, pj (MC_ form)
    XSHORT stPvf;      // latched EndVelocity (MC_ continuous classes)
    XSHORT stExec, stNn, stErr, stIAct, stILast, stITick, stMode, stDir;
};

namespace mcmove {

// Pins at the same place in every class.
constexpr XSHORT IN_AXIS = 0, IN_EXEC = 1, IN_TARGET = 2, IN_V = 3, IN_A = 4, IN_D = 5, IN_J = 6,
                 IN_MODE = 7;
constexpr XSHORT OUT_AXIS = 0, OUT_DONE = 1, OUT_ABORTED = 2, OUT_BUSY = 3, OUT_ACTIVE = 4,
                 OUT_ERROR = 5, OUT_ERROR_ID = 6;
constexpr XSHORT ARR_T = 0, ARR_A = 1;
// Breakpoints of a plan: the room of tSeq and aSeq.
constexpr XLONG kSeqCount = 16;

constexpr _XII kAxisIn = XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef, 37733);
constexpr _XII kExecIn = XInPin(u"Execute", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37734);

// A Double input (MC_ form) or parameter (MCP_ form) over the whole range.
constexpr _XII In(const XCHAR* pszName, XLONG lHelp)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), lHelp);
}
constexpr _XII Par(const XCHAR* pszName, XLONG lHelp)
{
    return XInPin(pszName, XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), lHelp);
}
// A limit parameter: not below 0.
constexpr _XII LimPar(const XCHAR* pszName, XLONG lHelp)
{
    return XInPinR(pszName, XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.0), lHelp);
}

constexpr auto kLimitsIn = XIns(In(u"Velocity", 37760), In(u"Acceleration", 37758),
                                In(u"Deceleration", 37759), In(u"Jerk", 37761));
constexpr auto kSuperLimitsIn = XIns(In(u"VelocityDiff", 37760), In(u"Acceleration", 37758),
                                     In(u"Deceleration", 37759), In(u"Jerk", 37761));
constexpr auto kSuperLimitsPar = XIns(LimPar(u"VelocityDiff", 37760), LimPar(u"Acceleration", 37758),
                                      LimPar(u"Deceleration", 37759), LimPar(u"Jerk", 37761));
constexpr auto kLimitsPar = XIns(LimPar(u"Velocity", 37760), LimPar(u"Acceleration", 37758),
                                 LimPar(u"Deceleration", 37759), LimPar(u"Jerk", 37761));
constexpr XLONG kModeHelp = XEnumHelp(37735, 37136), kDirHelp = XEnumHelp(37744, 37137);
constexpr _XII kModeIn =
    XInPin(u"BufferMode", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kModeHelp);
constexpr _XII kModePar =
    XInPinR(u"BufferMode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1), kModeHelp);
constexpr _XII kDirIn =
    XInPin(u"Direction", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), kDirHelp);
constexpr _XII kDirPar =
    XInPinR(u"Direction", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1), kDirHelp);
constexpr XLONG kPosHelp = 37765, kRelHelp = 37766, kAddHelp = 37767, kEndVelHelp = 37825, kSuperHelp = 37768;

constexpr _XOI BoolOut(const XCHAR* pszName, XLONG lHelp)
{
    return XOutPin(pszName, XAVDefBool(0), 0, lHelp);
}
// Outputs; the continuous classes name output 1 InEndVelocity.
constexpr auto Outs(const XCHAR* pszDone)
{
    return XOuts(XOutPin(u"yAxis", mcpins::kRefDef, 0, 37733), BoolOut(pszDone, 37737),
                 BoolOut(u"CommandAborted", 37730), BoolOut(u"Busy", 37729),
                 BoolOut(u"Active", 37728), BoolOut(u"Error", 37738),
                 mcpins::ErrorOut(u"ErrorID", 37513));
}

// Statics: the planning state, the latched limits of the MC_ form (and its end velocity in
// the continuous classes), the command state.
constexpr auto kStatHead = XOuts(mcpins::DoubleOut(u"si"), mcpins::DoubleOut(u"vi"),
                                 mcpins::DoubleOut(u"xvf"), mcpins::DoubleOut(u"ps"));
constexpr auto kStatLimits =
    XOuts(mcpins::DoubleOut(u"pv", 37760), mcpins::DoubleOut(u"pa", 37758),
          mcpins::DoubleOut(u"pd", 37759), mcpins::DoubleOut(u"pj", 37761));
constexpr auto kStatTail = XOuts(
    XOutPin(u"xExec", XAVDefBool(0)), XOutPin(u"bNn", XAVDefBool(0)), mcpins::ErrorOut(u"errCode"),
    XOutPin(u"iAct", XAVDefLong(0)), XOutPin(u"iLast", XAVDefLong(0)),
    XOutPin(u"iTick", XAVDefLong(0)), XOutPin(u"mode", XAVDefLong(0)),
    XOutPin(u"dir", XAVDefLong(0)));
constexpr auto kStatMc = XOuts(kStatHead, kStatLimits, kStatTail);
constexpr auto kStatMcCont = XOuts(kStatHead, kStatLimits, mcpins::DoubleOut(u"pvf"), kStatTail);
constexpr auto kStatMcp = XOuts(kStatHead, kStatTail);

constexpr auto kArr = XArrs(XArrPin(u"tSeq", 0, XAV_DOUBLE, kSeqCount),
                            XArrPin(u"aSeq", 0, XAV_DOUBLE, kSeqCount));

// Index of the pin named pszName, -1 when the table has none.
template <class Table>
consteval XSHORT PinOr(const Table& table, const XCHAR* pszName)
{
    for (size_t i = 0; i < std::size(table); ++i)
        if (xblockdef::NameIs(table[i].pszName, pszName))
            return static_cast<XSHORT>(i);
    return -1;
}

// The McMoveDef of a class from its tables.
template <class InTable, class StatTable>
consteval McMoveDef Def(const InTable& in, const StatTable& st, McTargetRule rule)
{
    return McMoveDef{rule,
                     (in[IN_V].Cfg.wFlags & XIF_PARAM) != 0,
                     PinOr(in, u"Direction"),
                     PinOr(in, u"EndVelocity"),
                     XPin(st, u"si"),
                     XPin(st, u"vi"),
                     XPin(st, u"xvf"),
                     XPin(st, u"ps"),
                     PinOr(st, u"pv"),
                     PinOr(st, u"pvf"),
                     XPin(st, u"xExec"),
                     XPin(st, u"bNn"),
                     XPin(st, u"errCode"),
                     XPin(st, u"iAct"),
                     XPin(st, u"iLast"),
                     XPin(st, u"iTick"),
                     XPin(st, u"mode"),
                     XPin(st, u"dir")};
}

}  // namespace mcmove

struct McProfile;

// The breakpoint arrays tSeq, aSeq (array pins 0 and 1) of a planning block: both hold
// Doubles with room for 16 breakpoints; their data cleared (the cold Init); bound to a
// planning record (tSeq, aSeq, nSeq).
bool McSeqArraysOk(const XBlock* b);
void McSeqClear(XBlock* b);
void McSeqBind(McProfile* p, XBlock* b);

// The preamble of a command block's tick: uAxis passed on to yAxis; without an axis the outputs of
// McShowNoAxis and null with *pRes 0, without a period null with *pRes -114; else the axis, with
// the period in *pT.
OM_Axis* McCommandAxis(XBlock* b, double* pT, XSHORT* pRes);

// A command block whose uAxis holds no axis: Error follows Execute, the other flags fall,
// ErrorID -720 (the outputs of every single-axis command block, mcmove::Outs).
void McShowNoAxis(XBlock* b);

// Init after the input update: -700 when a configuration gave tSeq or aSeq room for fewer
// than 16 breakpoints or another element type; else, unless warm, the arrays are cleared and
// the command state reset (ps, the latched values, mode and dir stay). 0 on success.
XSHORT McMoveStart(XBlock* b, const McMoveDef& d, XBYTE bWarm);
// The cycle after the input update (see the top of this file): 0; -114 without a period;
// -700 for arrays without room (see McMoveStart).
XSHORT McMoveStep(XBlock* b, const McMoveDef& d);

// Base of the move classes: outputs, arrays, Init and the cycle; D declares kIn, kStat, kDef
// and kMove (and kOut in the continuous classes).
template <class D>
class McMoveBlock : public XBlockDef<D> {
public:
    static constexpr auto kOut = mcmove::Outs(u"Done");
    static constexpr auto kArr = mcmove::kArr;
    XSHORT Start(XBYTE bWarm) { return McMoveStart(this, D::kMove, bWarm); }
    XSHORT Step() { return McMoveStep(this, D::kMove); }
};

// MC_MoveAbsolute, MCP_MoveAbsolute: to the absolute position Position (Position_).
class MC_MoveAbsolute : public McMoveBlock<MC_MoveAbsolute> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::In(u"Position", mcmove::kPosHelp), mcmove::kLimitsIn,
                                     mcmove::kModeIn, mcmove::kDirIn);
    static constexpr auto kStat = mcmove::kStatMc;
    static constexpr XClassDef kDef = {u"MC_MoveAbsolute", XLibClsid(0x581), 37289, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::ABSOLUTE);
};
class MCP_MoveAbsolute : public McMoveBlock<MCP_MoveAbsolute> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::Par(u"Position_", mcmove::kPosHelp), mcmove::kLimitsPar,
                                     mcmove::kModePar, mcmove::kDirPar);
    static constexpr auto kStat = mcmove::kStatMcp;
    static constexpr XClassDef kDef = {u"MCP_MoveAbsolute", XLibClsid(0x590), 37338, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::ABSOLUTE);
};

// MC_MoveRelative, MCP_MoveRelative: by Distance from the commanded position at the Execute
// edge.
class MC_MoveRelative : public McMoveBlock<MC_MoveRelative> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::In(u"Distance", mcmove::kRelHelp), mcmove::kLimitsIn,
                                     mcmove::kModeIn);
    static constexpr auto kStat = mcmove::kStatMc;
    static constexpr XClassDef kDef = {u"MC_MoveRelative", XLibClsid(0x582), 37300, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::RELATIVE);
};
class MCP_MoveRelative : public McMoveBlock<MCP_MoveRelative> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::Par(u"Distance", mcmove::kRelHelp), mcmove::kLimitsPar,
                                     mcmove::kModePar);
    static constexpr auto kStat = mcmove::kStatMcp;
    static constexpr XClassDef kDef = {u"MCP_MoveRelative", XLibClsid(0x591), 37349, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::RELATIVE);
};

// MC_MoveAdditive, MCP_MoveAdditive: by Distance from where the command begins.
class MC_MoveAdditive : public McMoveBlock<MC_MoveAdditive> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::In(u"Distance", mcmove::kAddHelp), mcmove::kLimitsIn,
                                     mcmove::kModeIn);
    static constexpr auto kStat = mcmove::kStatMc;
    static constexpr XClassDef kDef = {u"MC_MoveAdditive", XLibClsid(0x583), 37290, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::ADDITIVE);
};
class MCP_MoveAdditive : public McMoveBlock<MCP_MoveAdditive> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::Par(u"Distance", mcmove::kAddHelp), mcmove::kLimitsPar,
                                     mcmove::kModePar);
    static constexpr auto kStat = mcmove::kStatMcp;
    static constexpr XClassDef kDef = {u"MCP_MoveAdditive", XLibClsid(0x592), 37339, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::ADDITIVE);
};

// MC_MoveContinuousAbsolute, MCP_MoveContinuousAbsolute: to Position (Position_), arriving
// with EndVelocity; the axis then coasts at that velocity until a command takes it.
class MC_MoveContinuousAbsolute : public McMoveBlock<MC_MoveContinuousAbsolute> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::In(u"Position", mcmove::kPosHelp), mcmove::kLimitsIn,
                                     mcmove::kModeIn, mcmove::kDirIn,
                                     mcmove::In(u"EndVelocity", mcmove::kEndVelHelp));
    static constexpr auto kOut = mcmove::Outs(u"InEndVelocity");
    static constexpr auto kStat = mcmove::kStatMcCont;
    static constexpr XClassDef kDef = {u"MC_MoveContinuousAbsolute", XLibClsid(0x58C), 37293,
                                       kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::ABSOLUTE);
};
class MCP_MoveContinuousAbsolute : public McMoveBlock<MCP_MoveContinuousAbsolute> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::Par(u"Position_", mcmove::kPosHelp), mcmove::kLimitsPar,
                                     mcmove::kModePar, mcmove::kDirPar,
                                     mcmove::Par(u"EndVelocity", mcmove::kEndVelHelp));
    static constexpr auto kOut = mcmove::Outs(u"InEndVelocity");
    static constexpr auto kStat = mcmove::kStatMcp;
    static constexpr XClassDef kDef = {u"MCP_MoveContinuousAbsolute", XLibClsid(0x5A2), 37342,
                                       kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::ABSOLUTE);
};

// MC_MoveContinuousRelative, MCP_MoveContinuousRelative: by Distance from the commanded
// position at the Execute edge, arriving with EndVelocity.
class MC_MoveContinuousRelative : public McMoveBlock<MC_MoveContinuousRelative> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::In(u"Distance", mcmove::kRelHelp), mcmove::kLimitsIn,
                                     mcmove::kModeIn, mcmove::In(u"EndVelocity", mcmove::kEndVelHelp));
    static constexpr auto kOut = mcmove::Outs(u"InEndVelocity");
    static constexpr auto kStat = mcmove::kStatMcCont;
    static constexpr XClassDef kDef = {u"MC_MoveContinuousRelative", XLibClsid(0x58D), 37294,
                                       kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::RELATIVE);
};
class MCP_MoveContinuousRelative : public McMoveBlock<MCP_MoveContinuousRelative> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn,
                                     mcmove::Par(u"Distance", mcmove::kRelHelp), mcmove::kLimitsPar,
                                     mcmove::kModePar, mcmove::Par(u"EndVelocity", mcmove::kEndVelHelp));
    static constexpr auto kOut = mcmove::Outs(u"InEndVelocity");
    static constexpr auto kStat = mcmove::kStatMcp;
    static constexpr XClassDef kDef = {u"MCP_MoveContinuousRelative", XLibClsid(0x5A3), 37343,
                                       kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::RELATIVE);
};

// MC_MoveSuperimposed, MCP_MoveSuperimposed: by Distance on top of whatever the axis does.
class MC_MoveSuperimposed : public McMoveBlock<MC_MoveSuperimposed> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::In(u"Distance", mcmove::kSuperHelp),
                                     mcmove::kSuperLimitsIn);
    static constexpr auto kStat = mcmove::kStatMc;
    static constexpr XClassDef kDef = {u"MC_MoveSuperimposed", XLibClsid(0x584), 37301, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::SUPERIMPOSED);
};
class MCP_MoveSuperimposed : public McMoveBlock<MCP_MoveSuperimposed> {
public:
    static constexpr auto kIn = XIns(mcmove::kAxisIn, mcmove::kExecIn, mcmove::Par(u"Distance", mcmove::kSuperHelp),
                                     mcmove::kSuperLimitsPar);
    static constexpr auto kStat = mcmove::kStatMcp;
    static constexpr XClassDef kDef = {u"MCP_MoveSuperimposed", XLibClsid(0x593), 37350, kLibMcSingle, 0};
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, McTargetRule::SUPERIMPOSED);
};
