// Operator and actuator blocks of the REG group: the manual control unit, pulse shaping,
// pulse-width modulation, the three-state element and the relays.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// MCU: a value set with UP and DN buttons at a rate that grows while a button is held; it
// tracks tv while idle; the output is the value (LOC) or the remote value rv, optionally
// limited.
class MCU : public XBlockDef<MCU> {
public:
    // The watched parameters are those that OnParamChange turns into counts and limits; q, SATF
    // and the two limits are read directly in Step. A new parameter that feeds a derived value
    // belongs in the first group. With the default tm = 100 a fresh press moves the value by 1/100
    // per unit of time.
    static constexpr auto kIn = XIns(
        XInPin(u"tv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"UP", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"DN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"rv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"LOC", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"tt", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"tm", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(100.0)),
        XInPin(u"y0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"q", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(5.0)),
        XInPin(u"ta", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(4.0)),
        XInPin(u"tf", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(8.0)),
        XInPin(u"SATF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    // Everything that must survive between steps lives in these pins, not in C++ members. tta,
    // tma, na and nf are derived from parameters; the rest is running state.
    static constexpr auto kStat = XOuts(
        XOutPin(u"x", XAVDefDouble(0.0)),
        XOutPin(u"x0", XAVDefDouble(0.0)),
        XOutPin(u"uib", XAVDefDouble(0.0)),
        XOutPin(u"tta", XAVDefDouble(0.0)),
        XOutPin(u"tma", XAVDefDouble(0.0)),
        XOutPin(u"np", XAVDefLong(0)),
        XOutPin(u"nsw", XAVDefLong(0)),
        XOutPin(u"na", XAVDefLong(0)),
        XOutPin(u"nf", XAVDefLong(0)),
        XOutPin(u"UP0", XAVDefBool(0)),
        XOutPin(u"DN0", XAVDefBool(0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"MCU", XLibClsid(0x46A), 37359, kLibReg, 0};
    // These constants are looked up by name in the tables above, so a renamed pin has to be
    // renamed here as well.
    static constexpr XSHORT IN_TV = XPin(kIn, u"tv");
    static constexpr XSHORT IN_UP = XPin(kIn, u"UP");
    static constexpr XSHORT IN_DN = XPin(kIn, u"DN");
    static constexpr XSHORT IN_RV = XPin(kIn, u"rv");
    static constexpr XSHORT IN_LOC = XPin(kIn, u"LOC");
    static constexpr XSHORT IN_TT = XPin(kIn, u"tt");
    static constexpr XSHORT IN_TM = XPin(kIn, u"tm");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_Q = XPin(kIn, u"q");
    static constexpr XSHORT IN_TA = XPin(kIn, u"ta");
    static constexpr XSHORT IN_TF = XPin(kIn, u"tf");
    static constexpr XSHORT IN_SATF = XPin(kIn, u"SATF");
    static constexpr XSHORT IN_HILIM = XPin(kIn, u"hilim");
    static constexpr XSHORT IN_LOLIM = XPin(kIn, u"lolim");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_X = XPin(kStat, u"x");
    // The y0 of the last step, not an earlier x; OnParamChange compares against it to notice a new
    // initial value.
    static constexpr XSHORT STAT_X0 = XPin(kStat, u"x0");
    // Signless rate factor: 1 for a fresh press, multiplied by q at each threshold. Step adds the
    // sign from the button.
    static constexpr XSHORT STAT_UIB = XPin(kStat, u"uib");
    static constexpr XSHORT STAT_TTA = XPin(kStat, u"tta");
    static constexpr XSHORT STAT_TMA = XPin(kStat, u"tma");
    // Counts the steps a button has been held and stops at nf, which is what ends the
    // acceleration.
    static constexpr XSHORT STAT_NP = XPin(kStat, u"np");
    // The hold count at which the rate grows next; it moves on by na each time and returns to na
    // when no single button is pressed.
    static constexpr XSHORT STAT_NSW = XPin(kStat, u"nsw");
    static constexpr XSHORT STAT_NA = XPin(kStat, u"na");
    static constexpr XSHORT STAT_NF = XPin(kStat, u"nf");
    static constexpr XSHORT STAT_UP0 = XPin(kStat, u"UP0");
    static constexpr XSHORT STAT_DN0 = XPin(kStat, u"DN0");
    // Set by a cold start or a new y0 and cleared by the next Step, which skips tracking once.
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    // Returns XR_NO_PERIOD without touching the derived values when the period is not positive.
    XSHORT OnParamChange() override;
    // A warm start changes nothing, so the set value and a running acceleration carry on.
    XSHORT Start(XBYTE bWarm);
    // Works out the rate first, then integrates x, then selects and limits y, so a press already
    // shows in the output of the same step if LOC is on.
    XSHORT Step();
};

// POUT: Y follows U with a minimum pulse width and a minimum pause.
class POUT : public XBlockDef<POUT> {
public:
    // Both times are watched because Step uses only the step counts made from them. With the
    // defaults and T = 0.1 each becomes 10 steps.
    static constexpr auto kIn = XIns(
        XInPin(u"U", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"dtime", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"btime", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"Y", XAVDefBool(0)));
    // dn and bn are limits derived from the parameters; n and is carry the running pulse or pause.
    static constexpr auto kStat = XOuts(
        XOutPin(u"dn", XAVDefLong(0)),
        XOutPin(u"bn", XAVDefLong(0)),
        XOutPin(u"n", XAVDefLong(0)),
        XOutPin(u"is", XAVDefLong(0)),
        XOutPin(u"U0", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"POUT", XLibClsid(0x476), 37391, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"U");
    static constexpr XSHORT IN_DTIME = XPin(kIn, u"dtime");
    static constexpr XSHORT IN_BTIME = XPin(kIn, u"btime");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
    static constexpr XSHORT STAT_DN = XPin(kStat, u"dn");
    static constexpr XSHORT STAT_BN = XPin(kStat, u"bn");
    // Counts steps inside a timed pulse or pause. It is 0 whenever one of these begins, because
    // the end of each timed state clears it.
    static constexpr XSHORT STAT_N = XPin(kStat, u"n");
    // The state of the machine in Step: 0 before the first pulse, 1 minimum pulse, 2 minimum
    // pause, 3 waiting for U, 4 pulse held on by U.
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"U0");

    // A changed time applies to the pulse or pause already running, since Step compares n with the
    // stored limits on each call.
    XSHORT OnParamChange() override;
    // A warm start keeps the state and the count, so an interrupted pulse or pause is finished and
    // not begun again.
    XSHORT Start(XBYTE bWarm);
    // Y is written only on a change of state, except before the first pulse; otherwise the pin
    // keeps its last value.
    XSHORT Step();
};

// PWM: u in -1..1 as pulses on UP (u >= 0) or DN whose width within the modulation period is
// proportional to |u|, with minimum pulse and pause, a delay at direction changes, an
// asymmetry factor and optional resynchronisation.
class PWM : public XBlockDef<PWM> {
public:
    // pertm, offtime and asyfac are watched because they become step counts and a case number.
    // dtime and btime are compared as times when a period starts, so a change to them waits for
    // the next period.
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"pertm", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0)),
        XInPin(u"dtime", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)),
        XInPin(u"btime", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.1)),
        XInPin(u"offtime", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"asyfac", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"SYNCH", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    // At most one of the two is on: each period start clears both, and later steps switch only the
    // pin chosen there.
    static constexpr auto kOut = XOuts(
        XOutPin(u"UP", XAVDefBool(0)),
        XOutPin(u"DN", XAVDefBool(0)));
    // The values fall into three groups: derived from parameters (nper, rper, noff, rasyfac, isw),
    // fixed at the start of a period (nper0, ion, ioff, POSINV), and remembered for the next
    // direction change (nper00, ioff0, POSINV0).
    static constexpr auto kStat = XOuts(
        XOutPin(u"rper", XAVDefDouble(0.0)),
        XOutPin(u"uabs", XAVDefDouble(0.0)),
        XOutPin(u"uef", XAVDefDouble(0.0)),
        XOutPin(u"u0", XAVDefDouble(0.0)),
        XOutPin(u"rasyfac", XAVDefDouble(0.0)),
        XOutPin(u"nper", XAVDefLong(0)),
        XOutPin(u"iper", XAVDefLong(0)),
        XOutPin(u"ion", XAVDefLong(0)),
        XOutPin(u"ion0", XAVDefLong(0)),
        XOutPin(u"ioff", XAVDefLong(0)),
        XOutPin(u"noff", XAVDefLong(0)),
        XOutPin(u"POSINV", XAVDefBool(0)),
        XOutPin(u"POSINV0", XAVDefBool(0)),
        XOutPin(u"nper0", XAVDefLong(0)),
        XOutPin(u"nper00", XAVDefLong(0)),
        XOutPin(u"ioff0", XAVDefLong(0)),
        XOutPin(u"isw", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"PWM", XLibClsid(0x482), 37395, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_PERTM = XPin(kIn, u"pertm");
    static constexpr XSHORT IN_DTIME = XPin(kIn, u"dtime");
    static constexpr XSHORT IN_BTIME = XPin(kIn, u"btime");
    static constexpr XSHORT IN_OFFTIME = XPin(kIn, u"offtime");
    static constexpr XSHORT IN_ASYFAC = XPin(kIn, u"asyfac");
    static constexpr XSHORT IN_SYNCH = XPin(kIn, u"SYNCH");
    static constexpr XSHORT OUT_UP = XPin(kOut, u"UP");
    static constexpr XSHORT OUT_DN = XPin(kOut, u"DN");
    static constexpr XSHORT STAT_RPER = XPin(kStat, u"rper");
    static constexpr XSHORT STAT_UABS = XPin(kStat, u"uabs");
    static constexpr XSHORT STAT_UEF = XPin(kStat, u"uef");
    // The input of the previous step. With SYNCH on, any difference from it can restart the
    // period.
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"u0");
    static constexpr XSHORT STAT_RASYFAC = XPin(kStat, u"rasyfac");
    static constexpr XSHORT STAT_NPER = XPin(kStat, u"nper");
    // Position in the period, from 0 up to nper0 - 1; a negative value marks the first step after
    // a cold start.
    static constexpr XSHORT STAT_IPER = XPin(kStat, u"iper");
    // The step at which the pulse begins; nonzero only when a direction change still owes some off
    // time.
    static constexpr XSHORT STAT_ION = XPin(kStat, u"ion");
    static constexpr XSHORT STAT_ION0 = XPin(kStat, u"ion0");
    // The step at which the pulse ends, start delay included and limited to the period length.
    static constexpr XSHORT STAT_IOFF = XPin(kStat, u"ioff");
    static constexpr XSHORT STAT_NOFF = XPin(kStat, u"noff");
    static constexpr XSHORT STAT_POSINV = XPin(kStat, u"POSINV");
    static constexpr XSHORT STAT_POSINV0 = XPin(kStat, u"POSINV0");
    static constexpr XSHORT STAT_NPER0 = XPin(kStat, u"nper0");
    static constexpr XSHORT STAT_NPER00 = XPin(kStat, u"nper00");
    static constexpr XSHORT STAT_IOFF0 = XPin(kStat, u"ioff0");
    // Chooses the width formula: 1 leaves both directions alike, 2 shortens negative pulses, 3
    // shortens positive ones.
    static constexpr XSHORT STAT_ISW = XPin(kStat, u"isw");

    // The new nper reaches a running period only through the SYNCH window; the period's own length
    // stays at nper0.
    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    // Plans the whole pulse at position 0 and afterwards only compares the position with ion and
    // ioff. For u = 0.3 and a real period of 10 the planned width is 3.
    XSHORT Step();
};

// TSE: UP and DN from u with separate switch-on and switch-off values per direction.
class TSE : public XBlockDef<TSE> {
public:
    // Each direction has its own dead band: UP goes on above ep and off below epoff, DN goes on
    // below en and off above enoff. The distance between the two values of a pair keeps a noisy u
    // from toggling the output.
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"ep", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"en", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"epoff", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5)),
        XInPin(u"enoff", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-0.5)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"UP", XAVDefBool(0)),
        XOutPin(u"DN", XAVDefBool(0)));
    // PF and NF mirror which output is on. Setting one clears the other, so the switch-off tests
    // concern one direction at a time.
    static constexpr auto kStat = XOuts(
        XOutPin(u"PF", XAVDefBool(0)),
        XOutPin(u"NF", XAVDefBool(0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"TSE", XLibClsid(0x477), 37457, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_EP = XPin(kIn, u"ep");
    static constexpr XSHORT IN_EN = XPin(kIn, u"en");
    static constexpr XSHORT IN_EPOFF = XPin(kIn, u"epoff");
    static constexpr XSHORT IN_ENOFF = XPin(kIn, u"enoff");
    static constexpr XSHORT OUT_UP = XPin(kOut, u"UP");
    static constexpr XSHORT OUT_DN = XPin(kOut, u"DN");
    static constexpr XSHORT STAT_PF = XPin(kStat, u"PF");
    static constexpr XSHORT STAT_NF = XPin(kStat, u"NF");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    // A warm start leaves the flags and CYCLE0 alone, so the first step after it does not clear
    // the outputs.
    XSHORT Start(XBYTE bWarm);
    // An input equal to a threshold changes nothing, because all four comparisons are strict.
    XSHORT Step();
};

// RLY: a relay with hysteresis whose output is ap above ep and an below en.
class RLY : public XBlockDef<RLY> {
public:
    // y0 is read only by a cold start, so changing it later has no effect on a running relay.
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"ep", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"en", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"ap", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"an", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    // The single remembered level gives the relay its hysteresis; Step copies it to y on each
    // call.
    static constexpr auto kStat = XOuts(
        XOutPin(u"yval", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"RLY", XLibClsid(0x478), 37405, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_EP = XPin(kIn, u"ep");
    static constexpr XSHORT IN_EN = XPin(kIn, u"en");
    static constexpr XSHORT IN_AP = XPin(kIn, u"ap");
    static constexpr XSHORT IN_AN = XPin(kIn, u"an");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_YVAL = XPin(kStat, u"yval");

    XSHORT Start(XBYTE bWarm);
    // A new ap or an shows at the output only while u is beyond its threshold, since yval stores
    // the level and not the side. With the defaults, u = 1.2 gives 1, a return to 0 keeps 1, and
    // -1.2 gives -1.
    XSHORT Step();
};

// ARLY: an advance relay: ap above the band ep..en by more than tol, an below it, and the
// opposite value as soon as the input is back in the band.
class ARLY : public XBlockDef<ARLY> {
public:
    // Here ep is the lower and en the upper edge of the band, the reverse of their roles in RLY
    // and TSE. The range of tol starts at 0; a negative value would move the outer thresholds into
    // the band, where they are tested first.
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"ep", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"en", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPinR(u"tol", XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.5)),
        XInPin(u"ap", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"an", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    // PF and NF remember on which side u last left the band by more than tol. Both are off once
    // the return has been answered.
    static constexpr auto kStat = XOuts(
        XOutPin(u"yval", XAVDefDouble(0.0)),
        XOutPin(u"PF", XAVDefBool(0)),
        XOutPin(u"NF", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"ARLY", XLibClsid(0x479), 37197, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_EP = XPin(kIn, u"ep");
    static constexpr XSHORT IN_EN = XPin(kIn, u"en");
    static constexpr XSHORT IN_TOL = XPin(kIn, u"tol");
    static constexpr XSHORT IN_AP = XPin(kIn, u"ap");
    static constexpr XSHORT IN_AN = XPin(kIn, u"an");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_YVAL = XPin(kStat, u"yval");
    static constexpr XSHORT STAT_PF = XPin(kStat, u"PF");
    static constexpr XSHORT STAT_NF = XPin(kStat, u"NF");

    // With both flags cleared, a cold start inside the band holds y0 until u first passes an outer
    // threshold.
    XSHORT Start(XBYTE bWarm);
    // The switch back comes at the near edge of the band and not at the far one, which is what
    // puts it ahead of a plain relay. With the defaults, after 1.6 the output turns to -1 at u =
    // 1, where RLY would wait until u is below -1.
    XSHORT Step();
};
