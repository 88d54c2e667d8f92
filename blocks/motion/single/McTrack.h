// OM_Track: makes one axis follow a reference that arrives as one sample per tick on posvel: a
// position (TRACKP) or a velocity (TRACKV); JOGP and JOGN move the axis at full velocity in the
// positive or negative direction. The motion keeps the block's velocity, acceleration,
// deceleration and jerk limits (the axis's application limits where they are 0, times the
// axis's override factors) and the axis's software limits.
//
// The first tick with a mode input takes the axis over at once (McSlotTakeOver, mark 0x100,
// cleared on the block's next tick so that a command may queue behind it); from then on every
// tick writes rows 1 and 2 of the axis (McTrackLaw.h). A block that took the axis from this one
// is displaced on the next tick while a mode input stays set: tracking has no buffered start.
// With every mode input off the block brakes the axis and hands it on (McSlotHandOver) once it
// stands or another command has queued behind it; so does a tick refused while the block holds
// the axis (a reference or a limit that is refused), with the limits of its last good tick. The ring B keeps the samples of the last 100
// ticks for the rate of the reference over iLen ticks; is counts the ticks tracked (at most
// 101). InTrack: the reference was met exactly on this tick; CommandAborted and Busy stay
// false; ErrorID keeps the last error.
#pragma once

#include "axis/McCommand.h"
#include "planner/McPlanner.h"

class OM_Track : public XBlockDef<OM_Track> {
public:
    static constexpr XLONG kRing = 100;
    static constexpr auto kIn =
        XIns(mcmove::kAxisIn, mcpins::NumIn(u"posvel", XIF_SIGNAL), mcpins::BoolIn(u"TRACKP", XIF_SIGNAL),
             mcpins::BoolIn(u"TRACKV", XIF_SIGNAL), mcpins::BoolIn(u"JOGP", XIF_SIGNAL),
             mcpins::BoolIn(u"JOGN", XIF_SIGNAL), mcmove::Par(u"Velocity", 37760),
             mcmove::Par(u"Acceleration", 37758), mcmove::Par(u"Deceleration", 37759), mcmove::Par(u"Jerk", 37761),
             XInPin(u"iLen", XIF_PARAM, XTM_INTEGER, XAVDefLong(10)));
    static constexpr auto kOut = mcmove::Outs(u"InTrack");
    static constexpr auto kStat = XOuts(XOutPin(u"is", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(XArrPin(u"B", XAF_RING | 0x0400, XAV_DOUBLE, kRing));
    static constexpr XClassDef kDef = {u"OM_Track", XLibClsid(0x5A0), 37410, kLibMcSingle, 0};

    static constexpr XSHORT IN_AXIS = XPin(kIn, u"uAxis"), IN_POSVEL = XPin(kIn, u"posvel"),
                            IN_TRACKP = XPin(kIn, u"TRACKP"), IN_TRACKV = XPin(kIn, u"TRACKV"),
                            IN_JOGP = XPin(kIn, u"JOGP"), IN_JOGN = XPin(kIn, u"JOGN"), IN_V = XPin(kIn, u"Velocity"),
                            IN_A = XPin(kIn, u"Acceleration"), IN_D = XPin(kIn, u"Deceleration"),
                            IN_J = XPin(kIn, u"Jerk"), IN_LEN = XPin(kIn, u"iLen");
    static constexpr XSHORT OUT_AXIS = mcmove::OUT_AXIS, OUT_IN_TRACK = XPin(kOut, u"InTrack"),
                            OUT_ABORTED = mcmove::OUT_ABORTED, OUT_BUSY = mcmove::OUT_BUSY,
                            OUT_ACTIVE = mcmove::OUT_ACTIVE, OUT_ERROR = mcmove::OUT_ERROR,
                            OUT_ERROR_ID = mcmove::OUT_ERROR_ID;
    static constexpr XSHORT ST_IS = XPin(kStat, u"is");
    static constexpr XSHORT ARR_B = 0;
    // The longest interval of the rate: the ring holds the sample of iLen ticks before this
    // tick's (iLen + 1 samples).
    static constexpr XLONG kMaxLen = kRing - 1;

    // Init after the input update: unless warm, B emptied and is 0.
    XSHORT Start(XBYTE bWarm);
    // One tick after the input update: 0, or -114 without a period.
    XSHORT Step();

private:
    McLiveMemo m_AxisMemo;  // the axis's lookup
    // The limits of the last tick that passed the checks: a tick refused while the block
    // holds the axis brakes with them (none yet: vMax 0).
    McLimits m_LastLim{};
};
