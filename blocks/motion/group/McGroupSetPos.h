// Set position of an axes group: re-references the group's position without moving it. In
// axis coordinates every member's position base s0 takes the difference and its additive
// offset sAdd the opposite, so the commanded outputs stay; in product coordinates the frame
// mcs2pcs is recomputed so that the current machine pose reads as the given coordinates;
// machine coordinates are not available (-105). Acts once per rising edge of Execute and
// finishes in that tick.
#pragma once

#include "McGroupInterrupt.h"
#include "axis/McCommand.h"

// The cycle of both forms; pos is the coordinate array (null: none).
XSHORT McGroupSetPosStep(const XBlock* b, const _XABV* pos, bool bRelative, XLONG coord);

// Pins both forms share: inputs 0 and 1, the outputs and the states.
struct McGroupSetPosPins : McGroupEdgePins {
    static constexpr auto kStat = XOuts(mcpins::kExecStat, mcpins::ErrorOut(u"errCode"));
    static constexpr XSHORT ST_ERR = 1;
};

namespace mcgroupsetpos {

// MC_: the coordinates through the reference input Position (an array of Doubles of another
// block), Relative and CoordSystem connected.
constexpr auto kIn =
    XIns(mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL),
         XInPin(u"Position", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef), mcpins::BoolIn(u"Relative", XIF_SIGNAL),
         XInPin(u"CoordSystem", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
// MCP_: the coordinates in its own array Position, Relative and CoordSystem as parameters.
constexpr auto kPar = XIns(mcpins::kGroupRefIn, mcpins::BoolIn(u"Execute", XIF_SIGNAL),
                           XInPinR(u"Relative", XIF_PARAM, XTM_INTEGER, 0, 1, XAVDefBool(0)),
                           XInPinR(u"CoordSystem", XIF_PARAM, XTM_INTEGER, 1, 3, XAVDefLong(3)));

// The array of the form: none for MC_, Position for MCP_.
template <McForm F>
struct Arrs {};
template <>
struct Arrs<McForm::MCP> {
    static constexpr auto kArr = XArrs(XArrPin(u"Position", XAF_STORED | XAF_CLIENT_WRITE, XAV_DOUBLE, 16,
                                               u"[0.0 0.0 0.0 0.0 0.0 0.0]", 6));
};

}  // namespace mcgroupsetpos

// A set-position class in form F; the class itself (D) declares only kDef.
template <class D, McForm F>
class McGroupSetPosBlock : public XBlockDef<D>, public McGroupSetPosPins, public mcgroupsetpos::Arrs<F> {
public:
    static constexpr auto kIn = McPick<F>(mcgroupsetpos::kIn, mcgroupsetpos::kPar);
    // Position: -1 in the MCP_ form, which keeps the coordinates in its array.
    static constexpr XSHORT IN_POSITION = mcmove::PinOr(kIn, u"Position"), IN_RELATIVE = XPin(kIn, u"Relative"),
                            IN_COORD = XPin(kIn, u"CoordSystem");
    // Init: unless warm, xExec and errCode cleared.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

class MC_GroupSetPosition : public McGroupSetPosBlock<MC_GroupSetPosition, McForm::MC> {
public:
    static constexpr XClassDef kDef = {u"MC_GroupSetPosition", XLibClsid(0x61C), -1, kLibMcCoord, 0};
};
class MCP_GroupSetPosition : public McGroupSetPosBlock<MCP_GroupSetPosition, McForm::MCP> {
public:
    static constexpr XClassDef kDef = {u"MCP_GroupSetPosition", XLibClsid(0x5E0), -1, kLibMcCoord, 0};
};
