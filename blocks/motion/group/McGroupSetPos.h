// Set position of an axes group: re-references the group's position without moving it. In
// axis coordinates every member's position base s0 takes the difference and its additive
// offset sAdd the opposite, so the commanded outputs stay; in product coordinates the frame
// mcs2pcs is recomputed so that the current machine pose reads as the given coordinates;
// machine coordinates are not available (-105). Acts once per rising edge of Execute and
// finishes in that tick.
#pragma once

#include "McGroupInterrupt.h"

// The cycle of both forms; pos is the coordinate array (null: none).
XSHORT McGroupSetPosStep(const XBlock* b, const _XABV* pos, bool bRelative, XLONG coord);

// Pins both forms share: inputs 0 and 1, the outputs and the states.
struct McGroupSetPosPins : McGroupEdgePins {
    static constexpr auto kStat = XOuts(mcpins::kExecStat, mcpins::ErrorOut(u"errCode"));
    static constexpr XSHORT ST_ERR = 1;
};

// MC_GroupSetPosition: the coordinates through the reference input Position (an array of
// Doubles of another block), Relative and CoordSystem connected.
class MC_GroupSetPosition : public XBlockDef<MC_GroupSetPosition>, public McGroupSetPosPins {
public:
    static constexpr auto kIn =
        XIns(mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL),
             XInPin(u"Position", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef),
             mcpins::BoolIn(u"Relative", XIF_SIGNAL), XInPin(u"CoordSystem", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"MC_GroupSetPosition", XLibClsid(0x61C), -1, kLibMcCoord, 0};
    static constexpr XSHORT IN_POSITION = XPin(kIn, u"Position"), IN_RELATIVE = XPin(kIn, u"Relative"),
                            IN_COORD = XPin(kIn, u"CoordSystem");
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// MCP_GroupSetPosition: the coordinates in its own array Position, Relative and CoordSystem
// as parameters.
class MCP_GroupSetPosition : public XBlockDef<MCP_GroupSetPosition>, public McGroupSetPosPins {
public:
    static constexpr auto kIn =
        XIns(mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL),
             XInPinR(u"Relative", XIF_PARAM, XTM_INTEGER, 0, 1, XAVDefBool(0)),
             XInPinR(u"CoordSystem", XIF_PARAM, XTM_INTEGER, 1, 3, XAVDefLong(3)));
    static constexpr auto kArr = XArrs(XArrPin(u"Position", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, 16,
                                               u"[0.0 0.0 0.0 0.0 0.0 0.0]", 6));
    static constexpr XClassDef kDef = {u"MCP_GroupSetPosition", XLibClsid(0x5E0), -1, kLibMcCoord, 0};
    static constexpr XSHORT IN_RELATIVE = XPin(kIn, u"Relative"), IN_COORD = XPin(kIn, u"CoordSystem");
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
