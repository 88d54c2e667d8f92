// Finite-state automaton ATMT: class constants and cycle.
#include "AtmtBlocks.h"

#include <cstring>

#include "ArrPins.h"
#include "BasicLib.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"
#include "platform/XPrint.h"

namespace {

#define BOOL_IN(name) XInPin(name, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0))
#define BOOL_OUT(name) XOutPin(name, XAVDefBool(0))

// States and conditions are numbered 0 to 15.
constexpr XLONG kStates = 16;
// Columns of the transition table: state, condition, next state.
constexpr XLONG kColumns = 3;
// Time in a state stops here (seconds).
constexpr double kMaxTimeInState = 1000000.0;
// Print mask of the transition trace.
constexpr XDWORD kTraceMask = 0x8000;

inline bool IsState(XLONG s) { return s >= 0 && s < kStates; }

}  // namespace

const _XII ATMT::s_aATMTInInit[] = {
    BOOL_IN(u"R1"),
    XInPin(u"ns0", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
    BOOL_IN(u"SET"),
    BOOL_IN(u"HLD"),
    BOOL_IN(u"C0"),
    BOOL_IN(u"C1"),
    BOOL_IN(u"C2"),
    BOOL_IN(u"C3"),
    BOOL_IN(u"C4"),
    BOOL_IN(u"C5"),
    BOOL_IN(u"C6"),
    BOOL_IN(u"C7"),
    BOOL_IN(u"C8"),
    BOOL_IN(u"C9"),
    BOOL_IN(u"C10"),
    BOOL_IN(u"C11"),
    BOOL_IN(u"C12"),
    BOOL_IN(u"C13"),
    BOOL_IN(u"C14"),
    BOOL_IN(u"C15"),
    XInPin(u"morestps", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
    XInPinR(u"ntr", XIF_PARAM, XTM_INTEGER, 0, 64, XAVDefLong(4)),
};
const _XOI ATMT::s_aATMTOutInit[] = {
    BOOL_OUT(u"Q0"),  BOOL_OUT(u"Q1"),  BOOL_OUT(u"Q2"),  BOOL_OUT(u"Q3"),
    BOOL_OUT(u"Q4"),  BOOL_OUT(u"Q5"),  BOOL_OUT(u"Q6"),  BOOL_OUT(u"Q7"),
    BOOL_OUT(u"Q8"),  BOOL_OUT(u"Q9"),  BOOL_OUT(u"Q10"), BOOL_OUT(u"Q11"),
    BOOL_OUT(u"Q12"), BOOL_OUT(u"Q13"), BOOL_OUT(u"Q14"), BOOL_OUT(u"Q15"),
    XOutPin(u"ksa", XAVDefLong(0)),
    XOutPin(u"tstep", XAVDefDouble(0.0)),
    BOOL_OUT(u"TOUT"),
};
const _XSI ATMT::s_aATMTStatInit[] = {
    XOutPin(u"tk", XAVDefDouble(0.0)),
    XOutPin(u"kstate", XAVDefLong(0)),
    BOOL_OUT(u"SET0"),
    XOutPin(u"is", XAVDefLong(0)),
};
const _XABI ATMT::s_aATMTArrInit[] = {
    XArrPin(u"STT", XAF_PARAM_TABLE, XAV_BYTE, 64 * kColumns, u"[0 0 1; 1 1 2; 2 2 3; 3 3 0]"),
    XArrPin(u"touts", XAF_PARAM_TABLE, XAV_DOUBLE, kStates,
            u"[1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16]"),
};
XBLOCK_DEFINE(ATMT, u"ATMT", XLibClsid(0x4A1), 37199, kLibLogic, 0x0180, In, Out, Stat, Arr);

XSHORT ATMT::CheckArrays(XLONG lRows)
{
    const _XABV* pTable = GetArrAddr(ARR_STT);
    XSHORT r = XArrCheckGeometry(pTable, XAV_BYTE, 0);
    if (r == XR_OK && lRows > pTable->lByteSize / kColumns)
        r = XR_RANGE_CHECK;
    if (r == XR_OK)
        r = XArrCheckGeometry(GetArrAddr(ARR_TOUTS), XAV_DOUBLE, kStates);
    return r;
}

void ATMT::SetQ(XLONG s, bool v)
{
    if (IsState(s))
        XSetPinBool(GetOutAddr(static_cast<XSHORT>(OUT_Q0 + s)), v);
}

void ATMT::ClearAllQ()
{
    for (XLONG s = 0; s < kStates; ++s)
        SetQ(s, false);
}

void ATMT::Activate(XLONG s)
{
    SetQ(s, true);
    XSetPinLong(GetOutAddr(OUT_KSA), s);
    XSetPinDouble(GetStatAddr(STAT_TK), 0.0);
    XSetPinDouble(GetOutAddr(OUT_TSTEP), 0.0);
}

XSHORT ATMT::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    const XLONG ntr = XInLong(this, IN_NTR);
    r = CheckArrays(ntr > 0 ? ntr : 0);
    if (r != XR_OK || bWarm)
        return r;
    XSetPinLong(GetStatAddr(STAT_KSTATE), 0);
    XSetPinDouble(GetStatAddr(STAT_TK), 0.0);
    XSetPinBool(GetStatAddr(STAT_SET0), false);
    XSetPinLong(GetStatAddr(STAT_IS), 0);
    return XR_OK;
}

XSHORT ATMT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    if (XSHORT r = CheckArrays(0); r != XR_OK)
        return r;
    _XSV* pKstate = GetStatAddr(STAT_KSTATE);
    _XSV* pTk = GetStatAddr(STAT_TK);
    _XSV* pIs = GetStatAddr(STAT_IS);
    _XSV* pSet0 = GetStatAddr(STAT_SET0);
    XLONG kstate = XPinLong(pKstate);

    // The first step shows the state it starts in; transitions begin with the next one.
    if (XPinLong(pIs) == 0) {
        ClearAllQ();
        SetQ(kstate, true);
        XSetPinLong(GetOutAddr(OUT_KSA), kstate);
        XSetPinDouble(GetOutAddr(OUT_TSTEP), XPinDouble(pTk));
        XSetPinLong(pIs, 1);
        XSetPinBool(GetOutAddr(OUT_TOUT), false);
        return XR_OK;
    }

    const bool set = XInBool(this, IN_SET);
    if (set && !XPinBool(pSet0)) {
        ClearAllQ();
        const XLONG ns0 = XInLong(this, IN_NS0);
        if (IsState(ns0))
            kstate = ns0;
        XSetPinLong(pKstate, kstate);
        Activate(kstate);
    }
    XSetPinBool(pSet0, set);

    if (XInBool(this, IN_R1)) {
        ClearAllQ();
        SetQ(0, true);
        XSetPinLong(pKstate, 0);
        XSetPinLong(GetOutAddr(OUT_KSA), 0);
        XSetPinDouble(pTk, 0.0);
        XSetPinDouble(GetOutAddr(OUT_TSTEP), 0.0);
        return XR_OK;
    }
    if (XInBool(this, IN_HLD))
        return XR_OK;

    // Rows in table order, only those the table holds.
    const _XABV* pTable = GetArrAddr(ARR_STT);
    XLONG ntr = XInLong(this, IN_NTR);
    if (ntr > pTable->lByteSize / kColumns)
        ntr = pTable->lByteSize / kColumns;
    const bool bMore = XInBool(this, IN_MORESTPS);
    bool bFired = false;
    for (XLONG r = 0; r < ntr && (bMore || !bFired); ++r) {
        const XLONG s = *XArrItemByte(pTable, r);
        const XLONG c = *XArrItemByte(pTable, r + ntr);
        const XLONG next = *XArrItemByte(pTable, r + 2 * ntr);
        if (!IsState(s) || !IsState(c) || !IsState(next))
            continue;  // a row naming a state or condition above 15 is passed over
        if (s != kstate || !XInBool(this, static_cast<XSHORT>(IN_C0 + c)))
            continue;
        if (XPrintEnabled(kTraceMask) && (GetRTFlags() & XRTF_TRACE))
            dPrint(kTraceMask, u"ATMT: state, cond, nstate = %i, %i, %i\n", kstate, c, next);
        SetQ(kstate, false);
        kstate = next;
        Activate(kstate);
        bFired = true;
    }
    XSetPinLong(pKstate, kstate);

    double tk = XPinDouble(pTk) + T;
    if (tk > kMaxTimeInState)
        tk = kMaxTimeInState;
    XSetPinDouble(pTk, tk);
    XSetPinDouble(GetOutAddr(OUT_TSTEP), tk);
    bool bTout = false;
    if (IsState(kstate)) {
        double dTout;  // the data may lie on any boundary
        std::memcpy(&dTout, XArrItem(GetArrAddr(ARR_TOUTS), kstate), sizeof(dTout));
        bTout = dTout > 0.0 && tk > dTout;
    }
    XSetPinBool(GetOutAddr(OUT_TOUT), bTout);
    return XR_OK;
}
