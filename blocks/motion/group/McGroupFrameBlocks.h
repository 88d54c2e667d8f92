// The frame and override blocks of an axes group.
//
// MC_SetCartesianTransforms / MCP_SetCartesianTransforms set the group's frame mcs2pcs (the
// pose of the product coordinates in machine coordinates, written absolutely or added to,
// always at rest) on a rising edge of Execute; MC_GroupSetOverride / MCP_GroupSetOverride
// write the group's override factors while Enable is set and ask the group to re-plan when a
// factor moved by more than the dead band diff. The MC_ and MCP_ forms differ only in which
// pins are connected inputs and which are parameters (and in the order of the override pins).
#pragma once

#include "McGroupPins.h"
#include "axis/McCommand.h"
#include "axis/McOverride.h"

namespace mcpins {
// The six pose values and Relative of a frame block, as inputs (MC_) or parameters (MCP_).
constexpr auto FramePose(XWORD wFlags)
{
    return XIns(NumIn(u"TransX", wFlags), NumIn(u"TransY", wFlags), NumIn(u"TransZ", wFlags),
                NumIn(u"RotAngle1", wFlags), NumIn(u"RotAngle2", wFlags), NumIn(u"RotAngle3", wFlags),
                BoolIn(u"Relative", wFlags));
}
constexpr _XII Factor(const XCHAR* pszName, XWORD wFlags, double dDef)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(dDef));
}
// Dead band of the override's re-plan request.
constexpr double kOverrideDiff = 0.05;
// The frame's inputs: the pose connectable (MC_) or as parameters (MCP_).
constexpr auto kFrameIn = XIns(kGroupRefIn, kGroupExecuteIn, FramePose(XIF_SIGNAL));
constexpr auto kFramePar = XIns(kGroupRefIn, kGroupExecuteIn, FramePose(XIF_PARAM));
// The override's inputs: MC_ the factors connectable (0 by default) and diff after them, MCP_
// diff first and the factors as parameters (1 by default).
constexpr auto kGroupOverrideIn =
    XIns(kGroupRefIn, kGroupEnableIn, Factor(u"VelFactor", XIF_SIGNAL, 0.0), Factor(u"AccFactor", XIF_SIGNAL, 0.0),
         Factor(u"JerkFactor", XIF_SIGNAL, 0.0), Factor(u"diff", XIF_PARAM, kOverrideDiff));
constexpr auto kGroupOverridePar =
    XIns(kGroupRefIn, kGroupEnableIn, Factor(u"diff", XIF_PARAM, kOverrideDiff), Factor(u"VelFactor", XIF_PARAM, 1.0),
         Factor(u"AccFactor", XIF_PARAM, 1.0), Factor(u"JerkFactor", XIF_PARAM, 1.0));
}  // namespace mcpins

// Pin indexes shared by both frame classes.
struct McFramePins {
    static constexpr auto kOut = XOuts(mcpins::kGroupRefOut, mcpins::kGroupHandshakeOuts);
    static constexpr XSHORT IN_GROUP = 0, IN_EXECUTE = 1, IN_TRANS_X = 2, IN_RELATIVE = 8;
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_EXEC = 0;
};

// The frame write on a rising edge of Execute: refused (-703) while a command in product
// coordinates is active (main or superimposed), refused (-700) for a value that is not a
// number; else a held product-coordinate position is given up and the pose written. Form F
// picks the inputs; the class itself (D) declares only kDef.
template <class D, McForm F>
class McSetFrame : public XBlockDef<D>, public McFramePins {
public:
    static constexpr auto kIn = McPick<F>(mcpins::kFrameIn, mcpins::kFramePar);
    static constexpr auto kOut = McFramePins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static_assert(XPin(kIn, u"TransX") == IN_TRANS_X && XPin(kIn, u"RotAngle3") == IN_TRANS_X + 5 &&
                  XPin(kIn, u"Relative") == IN_RELATIVE);
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

class MC_SetCartesianTransforms : public McSetFrame<MC_SetCartesianTransforms, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_SetCartesianTransforms", XLibClsid(0x60C), 37313, kLibMcCoord, 0};
};
class MCP_SetCartesianTransforms : public McSetFrame<MCP_SetCartesianTransforms, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_SetCartesianTransforms", XLibClsid(0x603), 37355, kLibMcCoord, 0};
};

// The override while Enable is set: factors below 0 (velocity) or not positive (acceleration,
// jerk), or not numbers, are refused (-700); while the group is interrupted they are held
// back (Busy). A velocity factor below 1e-6 is written as 0. Form F picks the inputs; the class
// itself (D) declares only kDef.
template <class D, McForm F>
class McSetOverride : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mcpins::kGroupOverrideIn, mcpins::kGroupOverridePar);
    static constexpr auto kOut = XOuts(mcpins::kGroupRefOut, mcpins::BoolOut(u"Enabled"), mcpins::BoolOut(u"Busy"),
                                       mcpins::BoolOut(u"Error"), mcpins::ErrorOut(u"ErrorID"));
    static constexpr auto kStat = mcoverride::kStat;
    static constexpr XSHORT IN_GROUP = 0, IN_ENABLE = 1;
    static constexpr XSHORT IN_VEL = XPin(kIn, u"VelFactor"), IN_ACC = XPin(kIn, u"AccFactor"),
                            IN_JERK = XPin(kIn, u"JerkFactor"), IN_DIFF = XPin(kIn, u"diff");
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_ENABLED = XPin(kOut, u"Enabled"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_XV = XPin(kStat, u"xv"), ST_XA = XPin(kStat, u"xa"), ST_XJ = XPin(kStat, u"xj"),
                            ST_XENABLE = XPin(kStat, u"xEnable");
    XSHORT Step();
};

class MC_GroupSetOverride : public McSetOverride<MC_GroupSetOverride, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GroupSetOverride", XLibClsid(0x60D), 37284, kLibMcCoord, 0};
};
class MCP_GroupSetOverride : public McSetOverride<MCP_GroupSetOverride, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GroupSetOverride", XLibClsid(0x604), 37333, kLibMcCoord, 0};
};
