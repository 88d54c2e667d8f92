// The administrative blocks of an axes group: membership (MC_AddAxisToGroup,
// MC_UngroupAllAxes), enabling, disabling and reset.
//
// Each takes the group on uAxesGroup, passes it on as yAxesGroup and acts on a rising edge of
// Execute, reporting on Done, Busy, Error and ErrorID. They hold nothing but their own pins
// and write the group's and the member axes' pins directly, in the task of the group.
// Without a group (see McGroupOf) a block shows Error as Execute and ErrorID -720.
#pragma once

#include "McGroupPins.h"

// Pin indexes of the blocks whose pins are uAxesGroup, Execute and the handshake outputs.
struct McGroupExecPins {
    static constexpr auto kIn = XIns(mcpins::kGroupRefIn, mcpins::kGroupExecuteIn);
    static constexpr auto kOut = XOuts(mcpins::kGroupRefOut, mcpins::kGroupHandshakeOuts);
    static constexpr XSHORT IN_GROUP = XPin(kIn, u"uAxesGroup"), IN_EXECUTE = XPin(kIn, u"Execute");
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_EXEC = 0;
};

// MC_GroupEnable: Disabled -> Standby (ErrorStop while the group keeps an error): the members'
// commanded positions, converted into machine coordinates, become the group's state at rest.
// A group in Standby answers Done with the warning -1 and is left as it is; a group in
// another state is refused (-703).
class MC_GroupEnable : public XBlockDef<MC_GroupEnable>, public McGroupExecPins {
public:
    static constexpr auto kIn = McGroupExecPins::kIn;
    static constexpr auto kOut = McGroupExecPins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_GroupEnable", XLibClsid(0x60E), 37281, kLibMcCoord, 0};
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// MC_GroupReset: ErrorStop -> Standby once the group's motion and that of its members in
// ErrorStop has come to rest (-724 and Busy until then); clears the group's and those
// members' error codes. In Standby or Disabled it clears the errors of the group and of its
// members at rest and reports -703; in another state -703 and nothing changes.
class MC_GroupReset : public XBlockDef<MC_GroupReset>, public McGroupExecPins {
public:
    static constexpr auto kIn = McGroupExecPins::kIn;
    static constexpr auto kOut = McGroupExecPins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_GroupReset", XLibClsid(0x610), 37283, kLibMcCoord, 0};
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// MC_AddAxisToGroup: puts the axis on uAxis into place IdentInGroup (from 1; 0 the first
// empty place) of the group's axes, while the group is Disabled or Standby. An axis already
// in the group, or a place out of range, is refused (-700); no empty place, another state,
// or replacing an axis of an enabled group: -703.
class MC_AddAxisToGroup : public XBlockDef<MC_AddAxisToGroup> {
public:
    static constexpr auto kIn =
        XIns(mcpins::kGroupRefIn, XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef),
             mcpins::kGroupExecuteIn, XInPin(u"IdentInGroup", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
    static constexpr auto kOut =
        XOuts(mcpins::kGroupRefOut, mcpins::kAxisOut, mcpins::kGroupHandshakeOuts);
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_AddAxisToGroup", XLibClsid(0x611), 37273, kLibMcCoord, 0};
    static constexpr XSHORT IN_GROUP = XPin(kIn, u"uAxesGroup"), IN_AXIS = XPin(kIn, u"uAxis"),
                            IN_EXECUTE = XPin(kIn, u"Execute"), IN_IDENT = XPin(kIn, u"IdentInGroup");
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_AXIS = XPin(kOut, u"yAxis"),
                            OUT_DONE = XPin(kOut, u"Done"), OUT_BUSY = XPin(kOut, u"Busy"),
                            OUT_ERROR = XPin(kOut, u"Error"), OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_EXEC = 0;
    XSHORT Start(XBYTE bWarm);
    // -114 while the block has no period (the edge is seen again later), else 0.
    XSHORT Step();
};

// MC_GroupDisable: takes the group to Disabled, at once when nothing moves, else after a stop
// it requests (or the stop already under way) has ended; the members the group still drives
// are then logged out to standstill.
class MC_GroupDisable : public XBlockDef<MC_GroupDisable>, public McGroupExecPins {
public:
    static constexpr auto kIn = McGroupExecPins::kIn;
    static constexpr auto kOut = McGroupExecPins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecLongStat);
    static constexpr XClassDef kDef = {u"MC_GroupDisable", XLibClsid(0x612), 37280, kLibMcCoord, 0};
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// MC_UngroupAllAxes: empties the group's axes and removes its kinematic transformation, at
// once in Disabled or Standby; in ErrorStop after the group has come to rest, logging out the
// members it still drives. Homing, GroupMoving and Stopping are refused (-703).
class MC_UngroupAllAxes : public XBlockDef<MC_UngroupAllAxes>, public McGroupExecPins {
public:
    static constexpr auto kIn = McGroupExecPins::kIn;
    static constexpr auto kOut = McGroupExecPins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecLongStat);
    static constexpr XClassDef kDef = {u"MC_UngroupAllAxes", XLibClsid(0x613), 37322, kLibMcCoord, 0};
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
