// Finite-state automaton ATMT: up to 16 states driven by 16 condition inputs through a
// transition table.
#pragma once

#include "BasicLib.h"
#include "LogicBlocks.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XAtmtCycle.h"
#include "common/XLibPins.h"

// ATMT: in each step the first row of the table STT (state, condition, next state; stored
// column by column for ntr rows) whose state is the active one and whose condition input is
// true moves the automaton to the row's next state; with morestps the scan goes on with the
// following rows. Qk shows the active state k, ksa its number, tstep the time spent in it,
// TOUT that this time passed the state's time-out (touts). The first step after a cold Init
// only shows the state. SET's rising edge sets ns0, R1 resets to state 0, HLD holds.
//
// The arrays come from the configuration: STT must be bytes holding ntr rows, touts 16
// doubles (Init and Main give -209 or -213 otherwise); a row naming a state or condition
// above 15 is passed over, and only the rows STT holds are scanned whatever ntr says.
class ATMT : public XBlockDef<ATMT> {
public:
    static constexpr auto kIn = XIns(
        logic::BoolIn(u"R1"), XInPin(u"ns0", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        logic::BoolIn(u"SET"), logic::BoolIn(u"HLD"),
        logic::BoolIn(u"C0"), logic::BoolIn(u"C1"), logic::BoolIn(u"C2"), logic::BoolIn(u"C3"),
        logic::BoolIn(u"C4"), logic::BoolIn(u"C5"), logic::BoolIn(u"C6"), logic::BoolIn(u"C7"),
        logic::BoolIn(u"C8"), logic::BoolIn(u"C9"), logic::BoolIn(u"C10"), logic::BoolIn(u"C11"),
        logic::BoolIn(u"C12"), logic::BoolIn(u"C13"), logic::BoolIn(u"C14"),
        logic::BoolIn(u"C15"), XInPin(u"morestps", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"ntr", XIF_PARAM, XTM_INTEGER, 0, 64, XAVDefLong(4)));
    static constexpr auto kOut = XOuts(
        logic::BoolOut(u"Q0"), logic::BoolOut(u"Q1"), logic::BoolOut(u"Q2"),
        logic::BoolOut(u"Q3"), logic::BoolOut(u"Q4"), logic::BoolOut(u"Q5"),
        logic::BoolOut(u"Q6"), logic::BoolOut(u"Q7"), logic::BoolOut(u"Q8"),
        logic::BoolOut(u"Q9"), logic::BoolOut(u"Q10"), logic::BoolOut(u"Q11"),
        logic::BoolOut(u"Q12"), logic::BoolOut(u"Q13"), logic::BoolOut(u"Q14"),
        logic::BoolOut(u"Q15"), XOutPin(u"ksa", XAVDefLong(0)),
        XOutPin(u"tstep", XAVDefDouble(0.0)), logic::BoolOut(u"TOUT"));
    static constexpr auto kStat =
        XOuts(XOutPin(u"tk", XAVDefDouble(0.0)), XOutPin(u"kstate", XAVDefLong(0)),
              logic::BoolOut(u"SET0"), XOutPin(u"is", XAVDefLong(0)));
    // States and conditions are numbered 0 to 15; the table has three columns (state,
    // condition, next state) and at most 64 rows.
    static constexpr XLONG kStates = 16;
    static constexpr XLONG kColumns = 3;
    static constexpr auto kArr = XArrs(
        XArrPin(u"STT", XAF_PARAM_TABLE, XAV_BYTE, 64 * kColumns, u"[0 0 1; 1 1 2; 2 2 3; 3 3 0]"),
        XArrPin(u"touts", XAF_PARAM_TABLE, XAV_DOUBLE, kStates,
                u"[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]"));
    static constexpr XClassDef kDef = {u"ATMT", XLibClsid(0x4A1), 37199, kLibLogic, 0x0180};
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1"), IN_NS0 = XPin(kIn, u"ns0");
    static constexpr XSHORT IN_SET = XPin(kIn, u"SET"), IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT IN_C0 = XPinRun(kIn, u"C", 0, kStates);
    static constexpr XSHORT IN_MORESTPS = XPin(kIn, u"morestps"), IN_NTR = XPin(kIn, u"ntr");
    static constexpr XSHORT OUT_Q0 = XPinRun(kOut, u"Q", 0, kStates);
    static constexpr XSHORT OUT_KSA = XPin(kOut, u"ksa"), OUT_TSTEP = XPin(kOut, u"tstep");
    static constexpr XSHORT OUT_TOUT = XPin(kOut, u"TOUT");
    static constexpr XSHORT STAT_TK = XPin(kStat, u"tk"), STAT_KSTATE = XPin(kStat, u"kstate");
    static constexpr XSHORT STAT_SET0 = XPin(kStat, u"SET0"), STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT ARR_STT = XPin(kArr, u"STT"), ARR_TOUTS = XPin(kArr, u"touts");

    // Automaton cycle (common/XAtmtCycle.h): the first step after a cold Init only shows
    // the state; trace of transitions under the detail mask.
    static constexpr bool kFirstStepOnlyShows = true;
    static constexpr XDWORD kTraceMask = 0x8000;
    static constexpr const XCHAR* kTraceText = u"ATMT: state, cond, nstate = %i, %i, %i\n";

    XSHORT Start(XBYTE bWarm) { return XAtmtCycle<ATMT>::Start(this, bWarm); }
    XSHORT Step() { return XAtmtCycle<ATMT>::Step(this); }

    // The arrays hold lRows rows of table bytes and 16 time-outs: 0, -209 or -213.
    XSHORT CheckArrays(XLONG lRows);
    // The rows the table holds, at most ntr.
    XLONG TableRows(XLONG ntr) const;
    // Row r of a table of ntr rows; a state or condition above 15 reads as -1 (passed over).
    void ReadRow(XLONG r, XLONG ntr, XLONG* s, XLONG* c, XLONG* next) const;
    // Condition input c.
    bool Fires(XLONG c) const;
    // Output Qs (nothing for a state outside 0..15).
    void SetQ(XLONG s, bool v);
    void ClearAllQ();
    double Timeout(XLONG s) const;
};
