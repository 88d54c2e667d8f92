// MC_GroupHalt, MCP_GroupHalt, MC_GroupStop, MCP_GroupStop: bring the path motion of an axes
// group to rest with a deceleration and a jerk of their own.
//
// A halt brakes as an ordinary command: the group stays GroupMoving, a later move may abort
// it, and the group goes to Standby by itself at rest. A stop brakes into Stopping and holds
// the group there, refusing every move and halt, until Execute of the stop has fallen after
// the braking ended. Both put a braking command (kind stop, aborting, TransitionMode 10)
// into the group's next slot behind a running command, which the group then brakes from its
// current state, or into the active slot of an idle group; the queue behind the running
// command and the superimposed command are dropped at once.
#pragma once

#include "McCoordMove.h"

namespace mccoord {
constexpr auto kHaltIn = XIns(kGroupIn, kExecIn, NumIn(u"Deceleration"), NumIn(u"Jerk"));
constexpr auto kHaltPar = XIns(kGroupIn, kExecIn, NumPar(u"Deceleration"), NumPar(u"Jerk"));
constexpr auto kHaltStat = XOuts(mcpins::DoubleOut(u"xd"), mcpins::DoubleOut(u"xj"), kCmdStats);
}  // namespace mccoord

// The cycle of the halt (bStop false) and stop blocks after the input update: 0.
XSHORT McGroupHaltStep(XBlock* b, bool bStop);
// Init after the input update: unless warm, xcmd and errCode 0.
XSHORT McGroupHaltStart(XBlock* b, XBYTE bWarm);

// The group halt (bStop false) or stop in form F; the class itself (D) declares only kDef.
template <class D, bool bStop, McForm F>
class McGroupHaltBlock : public XBlockDef<D> {
public:
    static constexpr auto kIn = McPick<F>(mccoord::kHaltIn, mccoord::kHaltPar);
    static constexpr auto kOut = mccoord::kOuts;
    static constexpr auto kStat = mccoord::kHaltStat;
    XSHORT Start(XBYTE bWarm) { return McGroupHaltStart(this, bWarm); }
    XSHORT Step() { return McGroupHaltStep(this, bStop); }
};

class MC_GroupHalt : public McGroupHaltBlock<MC_GroupHalt, false, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GroupHalt", XLibClsid(0x5EF), 37282, kLibMcCoord, 0};
};
class MCP_GroupHalt : public McGroupHaltBlock<MCP_GroupHalt, false, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GroupHalt", XLibClsid(0x5DE), 37332, kLibMcCoord, 0};
};
class MC_GroupStop : public McGroupHaltBlock<MC_GroupStop, true, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GroupStop", XLibClsid(0x5EE), 37285, kLibMcCoord, 0};
};
class MCP_GroupStop : public McGroupHaltBlock<MCP_GroupStop, true, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GroupStop", XLibClsid(0x5DD), 37334, kLibMcCoord, 0};
};
