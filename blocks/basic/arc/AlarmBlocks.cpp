/*
 * Steps four alarm blocks that turn a Boolean or numeric input into alarm states, an output code
 * and archive events. Each Step hands its pin numbers to one of two shared routines, with -1
 * standing for a pin the class lacks. The routine reads the old state word, builds the new one,
 * and takes the difference between them as the events to write, ends before new alarms. Start must
 * clear that word on a cold start, because the first step already compares against it.
 */
#include "AlarmBlocks.h"

#include "archives/ACore.h"
#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "executive/XExecutive.h"
#include "streams/XAnyVar.h"

template class XBlockDef<ALB, XArcBlock>;
template class XBlockDef<ALBI, XArcBlock>;
template class XBlockDef<ALN, XArcBlock>;
template class XBlockDef<ALNI, XArcBlock>;

ACore* arcpins::ActiveArcCore()
{
    return g_pActExec != nullptr ? g_pActExec->GetArcCore() : nullptr;
}

// The target type set in dst beforehand selects what the Double is converted to.
_XAV arcpins::ArcValue(double v, XLONG nType)
{
    // Only the fixed-size numeric types: a String target would allocate a text that an
    // alarm item cannot carry, and Time (9) has no class of its own here.
    if (nType < XAV_BOOL || nType > XAV_ERROR || nType == XAV_TIME)
        nType = XAV_DOUBLE;
    _XAV src = XAVDefDouble(v);
    _XAV dst;
    ZeroAnyVar(&dst);
    dst.avi = XAviOfType(static_cast<XSHORT>(nType));
    AnyVar2AnyVar(&dst, &src);
    return dst;
}

namespace {

constexpr XWORD kLow = 0x0001, kHigh = 0x0002, kLow2 = 0x0004, kHigh2 = 0x0008;
constexpr XWORD kEndShift = 8;  // end-to-be-recorded mark of alarm bit a: a << 8

XWORD StateWord(const XBlock* b, XSHORT i) { return static_cast<XWORD>(XStatLong(b, i) & 0xFFFF); }
XBYTE ByteIn(const XBlock* b, XSHORT i) { return static_cast<XBYTE>(XInLong(b, i) & 0xFF); }
XWORD WordIn(const XBlock* b, XSHORT i) { return static_cast<XWORD>(XInLong(b, i) & 0xFFFF); }

// Pins of the Boolean alarm blocks, the indicators -1 for ALB.
struct BoolPins {
    XSHORT u, men, arc, id, lvl, iac, xals, ha, la;
};

// The alarm of the side U has left is dropped and that of the present side raised if enabled. With
// level 1, U turning true takes the state from 0x0101 to 0x0202, which writes an end with code 0
// and then a start with code 1.
void BoolAlarmStep(XBlock* b, const BoolPins& p)
{
    const XWORD o = StateWord(b, p.xals);
    const bool bU = XInBool(b, p.u);
    const XLONG men = XInLong(b, p.men) & 0xFF;
    const XBYTE lvl = ByteIn(b, p.lvl);
    // Levels above 127 lose the high byte here, so their alarms get no end mark and their end is
    // never written.
    const XWORD wMark = lvl <= 127 ? 0xFFFF : 0x00FF;
    XWORD n;
    if (bU) {
        n = o & ~(kLow | kLow << kEndShift);
        if (p.la >= 0)
            XSetOutBool(b, p.la, false);
        // The enable bit counts only for raising: clearing it leaves a standing alarm active, and
        // setting it while U is already true raises one at once.
        if (!(o & kHigh) && (men & 2)) {
            n |= (kHigh | kHigh << kEndShift) & wMark;
            if (p.ha >= 0)
                XSetOutBool(b, p.ha, true);
        }
    } else {
        n = o & ~(kHigh | kHigh << kEndShift);
        if (p.ha >= 0)
            XSetOutBool(b, p.ha, false);
        if (!(o & kLow) && (men & 1)) {
            n |= (kLow | kLow << kEndShift) & wMark;
            if (p.la >= 0)
                XSetOutBool(b, p.la, true);
        }
    }
    if (n != o) {
        const XWORD wArc = WordIn(b, p.arc), wId = WordIn(b, p.id);
        // A mark present before and gone now means a recorded alarm has ended. Every step clears
        // the opposite side, so one alarm bit is active at most and the shift turns bit 1 or 2
        // into code 0 or 1. Level 0 denotes the end.
        if (o & ~n & 0xFF00) {
            if (ACore* pCore = arcpins::ActiveArcCore())
                pCore->WriteBoolAlarm(wArc, static_cast<XBYTE>((o & 0xFF) >> 1), 0, wId, nullptr);
        }
        if (n & ~o & 0x00FF) {
            if (ACore* pCore = arcpins::ActiveArcCore())
                pCore->WriteBoolAlarm(wArc, bU ? 1 : 0, lvl, wId, nullptr);
        }
    }
    XSetStatLong(b, p.xals, n);
    XSetOutLong(b, p.iac, n & 0xFF);
}

// Pins of the numeric alarm blocks (the same inputs in both); E and the indicators -1 for ALN.
struct NumPins {
    XSHORT iac, xals, e, hha, ha, la, lla;
};
constexpr XSHORT IN_U = ALN::IN_U, IN_HYS = XPin(ALN::kIn, u"hys"), IN_HH = XPin(ALN::kIn, u"hh"),
                 IN_H = XPin(ALN::kIn, u"h"), IN_L = XPin(ALN::kIn, u"l"),
                 IN_LL = XPin(ALN::kIn, u"ll"), IN_ACLS = XPin(ALN::kIn, u"acls"),
                 IN_ARC = XPin(ALN::kIn, u"arc"), IN_ID = XPin(ALN::kIn, u"id"),
                 IN_LVL1 = XPin(ALN::kIn, u"lvl1"), IN_LVL2 = XPin(ALN::kIn, u"lvl2");
// The shared routine uses ALN's pin numbers on ALNI blocks too, so a differing layout would read
// wrong inputs.
static_assert(XPin(ALNI::kIn, u"lvl2") == IN_LVL2 && XPin(ALNI::kIn, u"hys") == IN_HYS,
              "ALN and ALNI share their input layout");

// One alarm of a numeric block: its bit, event code, level and indicator.
struct NumAlarm {
    XWORD wBit;
    XBYTE bCode;
    XBYTE bLevel;
    XSHORT nIndicator;
};

void NumAlarmStep(XBlock* b, const NumPins& p)
{
    const XBYTE lvl1 = ByteIn(b, IN_LVL1), lvl2 = ByteIn(b, IN_LVL2);
    const bool bOuter = lvl2 != 0;
    const double hys = XInDouble(b, IN_HYS), hh = XInDouble(b, IN_HH), h = XInDouble(b, IN_H),
                 l = XInDouble(b, IN_L), ll = XInDouble(b, IN_LL);
    // The negated comparisons also reject NaN limits. The outer limits are checked only while lvl2
    // is not 0.
    const bool bInvalid = !(hys >= 0.0) || !(l < h) || (bOuter && (!(ll < l) || !(hh > h)));
    if (p.e >= 0)
        XSetOutBool(b, p.e, bInvalid);
    // Invalid limits freeze the state and the indicators; the next valid step continues from the
    // kept alarms.
    if (bInvalid) {
        XSetOutLong(b, p.iac, -1);
        return;
    }
    // Codes 0 to 3 run from the lowest limit to the highest, unlike the order of the state bits.
    const NumAlarm low2 = {kLow2, 0, lvl2, p.lla}, low = {kLow, 1, lvl1, p.la},
                   high = {kHigh, 2, lvl1, p.ha}, high2 = {kHigh2, 3, lvl2, p.hha};
    const XWORD o = StateWord(b, p.xals);
    const double v = XInDouble(b, IN_U);
    XWORD n = o;
    // Raises a (when enabled and its limit is passed) or ends it (past the hysteresis).
    auto update = [&](const NumAlarm& a, bool bEnabled, bool bBeyond, bool bBack) {
        // An active alarm can end even when it is no longer enabled. With h 100 and hys 1 it is
        // raised above 100 and ends below 99; a NaN input fails every comparison and changes
        // nothing.
        if (o & a.wBit) {
            if (!bBack)
                return;
            n &= static_cast<XWORD>(~(a.wBit | a.wBit << kEndShift));
        } else {
            if (!bEnabled || !bBeyond)
                return;
            n |= a.wBit;
            if (a.bLevel <= 127)
                n |= static_cast<XWORD>(a.wBit << kEndShift);
        }
        if (a.nIndicator >= 0)
            XSetOutBool(b, a.nIndicator, (n & a.wBit) != 0);
    };
    update(low2, bOuter, v < ll, v > ll + hys);
    update(low, true, v < l, v > l + hys);
    update(high, true, v > h, v < h - hys);
    update(high2, bOuter, v > hh, v < hh - hys);
    XSetStatLong(b, p.xals, n);
    // With ALN's default limits and levels, an input of -2000 raises both low alarms: the state is
    // 0x0505 and iac is 5.
    XSetOutLong(b, p.iac, n & 0xFF);
    if (((n | o) & 0xFF) == 0)
        return;

    const XWORD raised = n & ~o, ended = o & ~n;
    const XWORD wArc = WordIn(b, IN_ARC), wId = WordIn(b, IN_ID);
    const XLONG nType = XInLong(b, IN_ACLS);
    auto write = [&](const NumAlarm& a, XBYTE bLevel) {
        if (ACore* pCore = arcpins::ActiveArcCore()) {
            const _XAV value = arcpins::ArcValue(v, nType);
            pCore->WriteAnyVarAlarm(wArc, a.bCode, bLevel, wId, &value, nullptr);
        }
    };
    // Ends go from the outer limit to the inner one, the order in which a returning value passes
    // them. The old mark decides, so a level changed since the raise has no effect.
    if (o & 0xFF00) {
        for (const NumAlarm* a : {&low2, &low, &high2, &high})
            if ((o & a->wBit << kEndShift) && (ended & a->wBit))
                write(*a, 0);
    }
    // New alarms go from the inner limit to the outer one, as a departing value passes them.
    for (const NumAlarm* a : {&low, &low2, &high, &high2})
        if (raised & a->wBit)
            write(*a, a->bLevel);
}

}  // namespace

XSHORT ALB::Start(XBYTE bWarm)
{
    // A warm start keeps the state, so an alarm still standing is not recorded twice and its end
    // can still be written.
    if (bWarm == 0)
        XSetStatLong(this, STAT_XALS, 0);
    return XR_OK;
}

XSHORT ALB::Step()
{
    BoolAlarmStep(this, {IN_U, IN_MEN, IN_ARC, IN_ID, IN_LVL, OUT_IAC, STAT_XALS, -1, -1});
    return XR_OK;
}

XSHORT ALBI::Start(XBYTE bWarm)
{
    if (bWarm == 0)
        XSetStatLong(this, STAT_XALS, 0);
    return XR_OK;
}

XSHORT ALBI::Step()
{
    BoolAlarmStep(this, {IN_U, IN_MEN, IN_ARC, IN_ID, IN_LVL, OUT_IAC, STAT_XALS, OUT_HA, OUT_LA});
    return XR_OK;
}

XSHORT ALN::Start(XBYTE bWarm)
{
    if (bWarm == 0)
        XSetStatLong(this, STAT_XALS, 0);
    return XR_OK;
}

XSHORT ALN::Step()
{
    // Without an E pin, invalid limits show only as -1 on iac.
    NumAlarmStep(this, {OUT_IAC, STAT_XALS, -1, -1, -1, -1, -1});
    return XR_OK;
}

XSHORT ALNI::Start(XBYTE bWarm)
{
    if (bWarm == 0)
        XSetStatLong(this, STAT_XALS, 0);
    return XR_OK;
}

// ALNI's limits all default to 0.0, which fails l < h, so E stays set until proper limits arrive.
XSHORT ALNI::Step()
{
    NumAlarmStep(this, {OUT_IAC, STAT_XALS, OUT_E, OUT_HHA, XPin(kOut, u"HA"), XPin(kOut, u"LA"),
                        XPin(kOut, u"LLA")});
    return XR_OK;
}
