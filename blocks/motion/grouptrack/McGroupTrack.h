// OM_GroupTrack: makes an axes group follow a reference that the application streams into an
// array, as positions (TRACKP) or velocities (TRACKV), under velocity, acceleration and jerk
// limits, on the group's main or superimposed slot.
//
// The block hands the group a hold command (kind 7, BufferMode aborting, TransitionMode 10)
// whose parameter record carries only the limits; the group plans nothing for it and carries
// out the state rows that the block writes every tick (McTrackSteps.h). While a track input
// is set the block drives the rows toward the reference; when both are cleared, or a halt is
// queued behind it in buffered mode, it brakes every coordinate to rest and then ends the
// command (cmdState -2, superimposed: 0xFFE in cmdStateSi), so that the group starts its next
// one. A next command that is not a halt ends it at once, without braking, reported in the
// same tick: the group takes over from the state there (OM_AxesGroup::TakeOverFromHold).
//
// xcmd holds the command word with the block's own bits (accepted 0x20000, released 0x40000,
// braking finished 0x100000); errCode the result; is the ticks of reference history in the
// ring B since the hand-over (at most 1601). The block's outputs: InTrack (every coordinate on
// its reference this tick), Busy, Active, CommandAborted (-722), Error and ErrorID.
#pragma once

#include "group/McGroupPins.h"

namespace mcpins {
// A track input: a Boolean of an integer source.
constexpr _XII TrackIn(const XCHAR* pszName) { return XInPinR(pszName, XIF_SIGNAL, XTM_INTEGER, 0, 1, XAVDefBool(0)); }
}  // namespace mcpins

class OM_GroupTrack : public XBlockDef<OM_GroupTrack> {
public:
    static constexpr XLONG kRing = 1600;
    static constexpr auto kIn = XIns(
        mcpins::kGroupRefIn, XInPin(u"posvel", XIF_CONNECTABLE, XTM_REFERENCE, mcpins::kRefDef),
        mcpins::TrackIn(u"TRACKP"), mcpins::TrackIn(u"TRACKV"), mcpins::NumIn(u"Velocity", XIF_PARAM),
        mcpins::NumIn(u"Acceleration", XIF_PARAM), mcpins::NumIn(u"Jerk", XIF_PARAM),
        XInPinR(u"CoordSystem", XIF_PARAM, XTM_INTEGER, 1, 3, XAVDefLong(2)),
        XInPinR(u"Superimposed", XIF_PARAM, XTM_INTEGER, 0, 1, XAVDefBool(0)),
        XInPinR(u"iLen", XIF_PARAM, XTM_INTEGER, -1, 99, XAVDefLong(0)));
    static constexpr auto kOut = XOuts(mcpins::kGroupRefOut, mcpins::BoolOut(u"InTrack"),
                                       mcpins::BoolOut(u"CommandAborted"), mcpins::BoolOut(u"Busy"),
                                       mcpins::BoolOut(u"Active"), mcpins::BoolOut(u"Error"),
                                       mcpins::ErrorOut(u"ErrorID"));
    static constexpr auto kStat =
        XOuts(XOutPin(u"xcmd", XAVDefLong(0)), mcpins::ErrorOut(u"errCode"), XOutPin(u"is", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(XArrPin(u"B", XAF_RING | 0x0400, XAV_DOUBLE, kRing));
    static constexpr XClassDef kDef = {u"OM_GroupTrack", XLibClsid(0x5F8), 37413, kLibMcCoord, 0};

    static constexpr XSHORT IN_GROUP = XPin(kIn, u"uAxesGroup"), IN_POSVEL = XPin(kIn, u"posvel"),
                            IN_TRACKP = XPin(kIn, u"TRACKP"), IN_TRACKV = XPin(kIn, u"TRACKV"),
                            IN_V = XPin(kIn, u"Velocity"), IN_A = XPin(kIn, u"Acceleration"),
                            IN_J = XPin(kIn, u"Jerk"), IN_COORD = XPin(kIn, u"CoordSystem"),
                            IN_SI = XPin(kIn, u"Superimposed"), IN_LEN = XPin(kIn, u"iLen");
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_IN_TRACK = XPin(kOut, u"InTrack"),
                            OUT_ABORTED = XPin(kOut, u"CommandAborted"), OUT_BUSY = XPin(kOut, u"Busy"),
                            OUT_ACTIVE = XPin(kOut, u"Active"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_CMD = XPin(kStat, u"xcmd"), ST_ERR = XPin(kStat, u"errCode"),
                            ST_IS = XPin(kStat, u"is");
    static constexpr XSHORT ARR_B = 0;

    // Block bits of xcmd.
    static constexpr uint32_t kAccepted = 0x20000;   // waiting to be handed to the group
    static constexpr uint32_t kReleased = 0x40000;   // no longer the group's mover
    static constexpr uint32_t kBrakeDone = 0x100000;  // braked to rest: the group may go on
    static constexpr uint32_t kFinishedMask = 0x7FF00000;

    // Init after the input update: unless warm, B emptied, xcmd and errCode 0.
    XSHORT Start(XBYTE bWarm);
    // One tick after the input update: 0 whatever happens to the command.
    XSHORT Step();

private:
    // iLen as it was when the running command started.
    XLONG m_nLen = 0;
    McLiveMemo m_GroupMemo;  // the group's lookup
};
