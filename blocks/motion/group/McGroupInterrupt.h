// Interrupt and continue of an axes group's path motion: the interrupt brings the path
// velocity to zero through the group's override factors (velocity 0, acceleration and jerk
// scaled to the requested deceleration and jerk), the continue sets the factors back to 1;
// the command queue and its blocks are not touched. Both act once on a rising edge of
// Execute and report at once.
#pragma once

#include "McAxesGroup.h"
#include "axis/McCommand.h"

// Pin indexes the three blocks share.
struct McGroupEdgePins {
    static constexpr auto kOut = mcpins::kGroupDoneOuts;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XSHORT IN_GROUP = 0, IN_EXECUTE = 1;
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ABORTED = XPin(kOut, u"CommandAborted"),
                            OUT_ERROR = XPin(kOut, u"Error"), OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_EXEC = 0;
};

// Init of the three blocks (xExec cleared on a cold start) and the cycle of the interrupt.
XSHORT McGroupEdgeStart(const XBlock* b, XBYTE bWarm);
XSHORT McGroupInterruptStep(const XBlock* b);

// The interrupt in form F: Deceleration and Jerk as connected inputs (MC_) or as parameters
// (MCP_); the class itself (D) declares only kDef.
template <class D, McForm F>
class McGroupInterruptBase : public XBlockDef<D>, public McGroupEdgePins {
    static constexpr XWORD kDynFlags = McPick<F>(XWORD{XIF_SIGNAL}, XWORD{XIF_PARAM});

public:
    static constexpr auto kIn = XIns(mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL),
                                     mcpins::NumIn(u"Deceleration", kDynFlags), mcpins::NumIn(u"Jerk", kDynFlags));
    static_assert(XPin(kIn, u"Deceleration") == 2 && XPin(kIn, u"Jerk") == 3);
    XSHORT Start(XBYTE bWarm) { return McGroupEdgeStart(this, bWarm); }
    XSHORT Step() { return McGroupInterruptStep(this); }
};

class MC_GroupInterrupt : public McGroupInterruptBase<MC_GroupInterrupt, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GroupInterrupt", XLibClsid(0x61A), -1, kLibMcCoord, 0};
};
class MCP_GroupInterrupt : public McGroupInterruptBase<MCP_GroupInterrupt, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GroupInterrupt", XLibClsid(0x5DF), -1, kLibMcCoord, 0};
};

// MC_GroupContinue: the override factors back to 1 and the group re-plans; clears the
// interrupted bit (also when the group's state refuses the continue).
class MC_GroupContinue : public XBlockDef<MC_GroupContinue>, public McGroupEdgePins {
public:
    static constexpr auto kIn = XIns(mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL));
    static constexpr XClassDef kDef = {u"MC_GroupContinue", XLibClsid(0x61B), -1, kLibMcCoord, 0};
    XSHORT Start(XBYTE bWarm) { return McGroupEdgeStart(this, bWarm); }
    XSHORT Step();
};

// Outputs of a group block without a group: Error follows the command, ErrorID -720.
void McNoGroup(const XBlock* b, bool bCommand);
