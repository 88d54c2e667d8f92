// Extended finite-state automaton EATMT: up to 256 states driven by 256 conditions packed
// into sixteen condition words, through a transition table of up to 1024 rows.
#pragma once

#include <array>

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XAtmtCycle.h"
#include "common/XLibPins.h"

namespace eatmt {

constexpr const XCHAR* kCNames[16] = {u"c0",  u"c1",  u"c2",  u"c3",  u"c4",  u"c5",
                                      u"c6",  u"c7",  u"c8",  u"c9",  u"c10", u"c11",
                                      u"c12", u"c13", u"c14", u"c15"};
constexpr const XCHAR* kQNames[16] = {u"q0",  u"q1",  u"q2",  u"q3",  u"q4",  u"q5",
                                      u"q6",  u"q7",  u"q8",  u"q9",  u"q10", u"q11",
                                      u"q12", u"q13", u"q14", u"q15"};

constexpr _XII BitIn(const XCHAR* pszName, XLONG lHelp)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), lHelp);
}
// Sixteen 32-bit words: condition inputs and state indicator outputs.
constexpr std::array<_XII, 16> CondIns()
{
    std::array<_XII, 16> r{};
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = XInPin(kCNames[i], XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37653);
    return r;
}
constexpr std::array<_XOI, 16> IndicatorOuts()
{
    std::array<_XOI, 16> r{};
    for (size_t i = 0; i < r.size(); ++i)
        r[i] = XOutPin(kQNames[i], XAVDefLong(0), 0, 37659);
    return r;
}

}  // namespace eatmt

// EATMT: the automaton cycle of common/XAtmtCycle.h over states 0..255. State k is shown by
// bit k mod 16 of output q(k div 16) (the word holds only that bit); condition c (0..255)
// fires while bit c mod 16 of input c(c div 16) is set, condition 1000 + c while it is clear,
// any other value never. STT holds ntr rows (state, condition, next state) column by column
// as 16-bit values; touts the time-out of each state. The first step after a cold Init shows
// the state and goes on with the cycle.
//
// The arrays come from the configuration: STT must hold Short and touts Double elements (Init
// and Main give -209 otherwise, -213 without data); only the rows STT holds are scanned,
// whatever ntr says, a row leading to a state outside 0..255 is never taken, and a state
// beyond the elements of touts has no time-out.
class EATMT : public XBlockDef<EATMT> {
public:
    static constexpr XLONG kStates = 256;
    static constexpr XLONG kColumns = 3;
    static constexpr XLONG kMaxRows = 1024;
    // Conditions 1000..1255 fire while condition (value - 1000) is clear.
    static constexpr XLONG kNegated = 1000;

    static constexpr auto kIn =
        XIns(eatmt::BitIn(u"R1", 37516),
             XInPin(u"ns0", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0), 37654),
             eatmt::BitIn(u"SET", 37655), eatmt::BitIn(u"HLD", 37652), eatmt::CondIns(),
             XInPin(u"morestps", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 37656),
             XInPinR(u"ntr", XIF_PARAM, XTM_INTEGER, 0, kMaxRows, XAVDefLong(4), 37657));
    static constexpr auto kOut =
        XOuts(eatmt::IndicatorOuts(), XOutPin(u"ksa", XAVDefLong(0), 0, 37660),
              XOutPin(u"tstep", XAVDefDouble(0.0), 0, 37661),
              XOutPin(u"TOUT", XAVDefBool(0), 0, 37662));
    static constexpr auto kStat =
        XOuts(XOutPin(u"tk", XAVDefDouble(0.0)), XOutPin(u"kstate", XAVDefLong(0)),
              XOutPin(u"SET0", XAVDefBool(0)), XOutPin(u"is", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(
        XArrPin(u"STT", XAF_PARAM_TABLE, XAV_SHORT, kMaxRows * kColumns,
                u"[0 0 1; 1 1 2; 2 2 3; 3 3 0]", -1, 37658),
        XArrPin(u"touts", XAF_PARAM_TABLE, XAV_DOUBLE, kStates,
                u"[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]", -1, 37663));
    static constexpr XClassDef kDef = {u"EATMT", XLibClsid(0x4A9), 37230, kLibLogic, 0x0180};
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1"), IN_NS0 = XPin(kIn, u"ns0");
    static constexpr XSHORT IN_SET = XPin(kIn, u"SET"), IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT IN_C0 = XPinRun(kIn, u"c", 0, 16);
    static constexpr XSHORT IN_MORESTPS = XPin(kIn, u"morestps"), IN_NTR = XPin(kIn, u"ntr");
    static constexpr XSHORT OUT_Q0 = XPinRun(kOut, u"q", 0, 16);
    static constexpr XSHORT OUT_KSA = XPin(kOut, u"ksa"), OUT_TSTEP = XPin(kOut, u"tstep");
    static constexpr XSHORT OUT_TOUT = XPin(kOut, u"TOUT");
    static constexpr XSHORT STAT_TK = XPin(kStat, u"tk"), STAT_KSTATE = XPin(kStat, u"kstate");
    static constexpr XSHORT STAT_SET0 = XPin(kStat, u"SET0"), STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT ARR_STT = XPin(kArr, u"STT"), ARR_TOUTS = XPin(kArr, u"touts");

    // Automaton cycle (common/XAtmtCycle.h), traced under the progress mask.
    static constexpr bool kFirstStepOnlyShows = false;
    static constexpr XDWORD kTraceMask = 0x4000;
    static constexpr const XCHAR* kTraceText = u"EATMT: state, cond, nstate = %i, %i, %i\n";

    XSHORT Start(XBYTE bWarm) { return XAtmtCycle<EATMT>::Start(this, bWarm); }
    XSHORT Step() { return XAtmtCycle<EATMT>::Step(this); }

    // The arrays hold Short and Double elements with data: 0, -209 or -213 (the rows asked
    // are bounded by what STT holds, not refused).
    XSHORT CheckArrays(XLONG lRows);
    XLONG TableRows(XLONG ntr) const;
    void ReadRow(XLONG r, XLONG ntr, XLONG* s, XLONG* c, XLONG* next) const;
    bool Fires(XLONG c) const;
    void SetQ(XLONG s, bool v);
    void ClearAllQ();
    double Timeout(XLONG s) const;
};
