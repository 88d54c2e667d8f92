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

#include "axis/McCommand.h"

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

// Init after the input update: -700 when a configuration gave tSeq or aSeq room for fewer
// than 16 breakpoints or another element type; else, unless warm, the arrays are cleared and
// the command state reset (ps, the latched values, mode and dir stay). 0 on success.
XSHORT McMoveStart(XBlock* b, const McMoveDef& d, XBYTE bWarm);
// The cycle after the input update (see the top of this file): 0; -114 without a period;
// -700 for arrays without room (see McMoveStart).
XSHORT McMoveStep(XBlock* b, const McMoveDef& d, McLiveMemo* pMemo);

// Base of the move classes: outputs, arrays, Init and the cycle; D declares kIn, kStat, kDef
// and kMove (and kOut in the continuous classes).
template <class D>
class McMoveBlock : public XBlockDef<D> {
public:
    static constexpr auto kOut = mcmove::Outs(u"Done");
    static constexpr auto kArr = mcmove::kArr;
    XSHORT Start(XBYTE bWarm) { return McMoveStart(this, D::kMove, bWarm); }
    XSHORT Step() { return McMoveStep(this, D::kMove, &m_AxisMemo); }

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup
};

// The move kinds; each names its target input, its rule, and whether it takes Direction and
// arrives with EndVelocity.
enum class McMoveKind : XBYTE { ABSOLUTE, RELATIVE, ADDITIVE, CONT_ABSOLUTE, CONT_RELATIVE, SUPERIMPOSED };

namespace mcmove {

constexpr McTargetRule RuleOf(McMoveKind k)
{
    switch (k) {
    case McMoveKind::ABSOLUTE:
    case McMoveKind::CONT_ABSOLUTE: return McTargetRule::ABSOLUTE;
    case McMoveKind::ADDITIVE: return McTargetRule::ADDITIVE;
    case McMoveKind::SUPERIMPOSED: return McTargetRule::SUPERIMPOSED;
    default: return McTargetRule::RELATIVE;
    }
}

// The input table of kind K in form F: axis, Execute, the target, the limits, BufferMode
// (not superimposed), Direction (absolute kinds), EndVelocity (continuous kinds).
template <McMoveKind K, McForm F>
consteval auto MoveIns()
{
    constexpr bool bMc = F == McForm::MC;
    constexpr bool bAbs = K == McMoveKind::ABSOLUTE || K == McMoveKind::CONT_ABSOLUTE;
    constexpr XLONG help = bAbs                          ? kPosHelp
                           : K == McMoveKind::ADDITIVE     ? kAddHelp
                           : K == McMoveKind::SUPERIMPOSED ? kSuperHelp
                                                           : kRelHelp;
    constexpr const XCHAR* name = !bAbs ? u"Distance" : bMc ? u"Position" : u"Position_";
    constexpr _XII target = bMc ? In(name, help) : Par(name, help);
    constexpr _XII endVel = bMc ? In(u"EndVelocity", kEndVelHelp) : Par(u"EndVelocity", kEndVelHelp);
    constexpr _XII mode = bMc ? kModeIn : kModePar, dir = bMc ? kDirIn : kDirPar;
    constexpr auto lim = bMc ? kLimitsIn : kLimitsPar;
    if constexpr (K == McMoveKind::SUPERIMPOSED)
        return XIns(kAxisIn, kExecIn, target, bMc ? kSuperLimitsIn : kSuperLimitsPar);
    else if constexpr (K == McMoveKind::ABSOLUTE)
        return XIns(kAxisIn, kExecIn, target, lim, mode, dir);
    else if constexpr (K == McMoveKind::CONT_ABSOLUTE)
        return XIns(kAxisIn, kExecIn, target, lim, mode, dir, endVel);
    else if constexpr (K == McMoveKind::CONT_RELATIVE)
        return XIns(kAxisIn, kExecIn, target, lim, mode, endVel);
    else
        return XIns(kAxisIn, kExecIn, target, lim, mode);
}

}  // namespace mcmove

// A move class of kind K in form F: its pin tables and its cycle's record; the class itself
// (D) declares only kDef.
template <class D, McMoveKind K, McForm F>
class McMoveClass : public McMoveBlock<D> {
    static constexpr bool bCont = K == McMoveKind::CONT_ABSOLUTE || K == McMoveKind::CONT_RELATIVE;

public:
    static constexpr auto kIn = mcmove::MoveIns<K, F>();
    static constexpr auto kOut = mcmove::Outs(bCont ? u"InEndVelocity" : u"Done");
    static constexpr auto kStat = [] {
        if constexpr (F == McForm::MCP)
            return mcmove::kStatMcp;
        else if constexpr (bCont)
            return mcmove::kStatMcCont;
        else
            return mcmove::kStatMc;
    }();
    static constexpr McMoveDef kMove = mcmove::Def(kIn, kStat, mcmove::RuleOf(K));
};

// MC_MoveAbsolute, MCP_MoveAbsolute: to the absolute position Position (Position_).
class MC_MoveAbsolute : public McMoveClass<MC_MoveAbsolute, McMoveKind::ABSOLUTE, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveAbsolute", XLibClsid(0x581), 37289, kLibMcSingle, 0};
};
class MCP_MoveAbsolute : public McMoveClass<MCP_MoveAbsolute, McMoveKind::ABSOLUTE, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveAbsolute", XLibClsid(0x590), 37338, kLibMcSingle, 0};
};
// MC_MoveRelative, MCP_MoveRelative: by Distance from the commanded position at the Execute
// edge.
class MC_MoveRelative : public McMoveClass<MC_MoveRelative, McMoveKind::RELATIVE, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveRelative", XLibClsid(0x582), 37300, kLibMcSingle, 0};
};
class MCP_MoveRelative : public McMoveClass<MCP_MoveRelative, McMoveKind::RELATIVE, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveRelative", XLibClsid(0x591), 37349, kLibMcSingle, 0};
};
// MC_MoveAdditive, MCP_MoveAdditive: by Distance from where the command begins.
class MC_MoveAdditive : public McMoveClass<MC_MoveAdditive, McMoveKind::ADDITIVE, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveAdditive", XLibClsid(0x583), 37290, kLibMcSingle, 0};
};
class MCP_MoveAdditive : public McMoveClass<MCP_MoveAdditive, McMoveKind::ADDITIVE, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveAdditive", XLibClsid(0x592), 37339, kLibMcSingle, 0};
};
// MC_MoveContinuousAbsolute, MCP_MoveContinuousAbsolute: to Position (Position_), arriving
// with EndVelocity; the axis then coasts at that velocity until a command takes it.
class MC_MoveContinuousAbsolute
    : public McMoveClass<MC_MoveContinuousAbsolute, McMoveKind::CONT_ABSOLUTE, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveContinuousAbsolute", XLibClsid(0x58C), 37293, kLibMcSingle, 0};
};
class MCP_MoveContinuousAbsolute
    : public McMoveClass<MCP_MoveContinuousAbsolute, McMoveKind::CONT_ABSOLUTE, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveContinuousAbsolute", XLibClsid(0x5A2), 37342, kLibMcSingle, 0};
};
// MC_MoveContinuousRelative, MCP_MoveContinuousRelative: by Distance from the commanded
// position at the Execute edge, arriving with EndVelocity.
class MC_MoveContinuousRelative
    : public McMoveClass<MC_MoveContinuousRelative, McMoveKind::CONT_RELATIVE, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveContinuousRelative", XLibClsid(0x58D), 37294, kLibMcSingle, 0};
};
class MCP_MoveContinuousRelative
    : public McMoveClass<MCP_MoveContinuousRelative, McMoveKind::CONT_RELATIVE, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveContinuousRelative", XLibClsid(0x5A3), 37343, kLibMcSingle, 0};
};

// MC_MoveSuperimposed, MCP_MoveSuperimposed: by Distance on top of whatever the axis does.
class MC_MoveSuperimposed : public McMoveClass<MC_MoveSuperimposed, McMoveKind::SUPERIMPOSED, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_MoveSuperimposed", XLibClsid(0x584), 37301, kLibMcSingle, 0};
};
class MCP_MoveSuperimposed : public McMoveClass<MCP_MoveSuperimposed, McMoveKind::SUPERIMPOSED, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_MoveSuperimposed", XLibClsid(0x593), 37350, kLibMcSingle, 0};
};
