// Finite-state automaton ATMT: the cycle (pins and class constants are in the header).
#include "AtmtBlocks.h"

#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "platform/XPrint.h"

template class XBlockDef<ATMT>;

namespace {

constexpr XLONG kStates = ATMT::kStates;
constexpr XLONG kColumns = ATMT::kColumns;
// Time in a state stops here (seconds).
constexpr double kMaxTimeInState = 1000000.0;
// Print mask of the transition trace.
constexpr XDWORD kTraceMask = 0x8000;

inline bool IsState(XLONG s) { return s >= 0 && s < kStates; }

}  // namespace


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

XSHORT ATMT::Start(XBYTE bWarm)
{
    const XLONG ntr = XInLong(this, IN_NTR);
    const XSHORT r = CheckArrays(ntr > 0 ? ntr : 0);
    if (r != XR_OK || bWarm)
        return r;
    XSetPinLong(GetStatAddr(STAT_KSTATE), 0);
    XSetPinDouble(GetStatAddr(STAT_TK), 0.0);
    XSetPinBool(GetStatAddr(STAT_SET0), false);
    XSetPinLong(GetStatAddr(STAT_IS), 0);
    return XR_OK;
}

XSHORT ATMT::Step()
{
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
