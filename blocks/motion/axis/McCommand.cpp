// The helpers that the single-axis command blocks share (see McCommand.h).
#include "McCommand.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "McProfile.h"
#include "common/XArrValue.h"
#include "laws/McDoubleList.h"

using namespace mcmove;

namespace {

// Room of a breakpoint array: its elements when it holds Doubles with data, else 0.
XLONG SeqRoom(const _XABV* a)
{
    // Clamped at 0, so the count McSeqBind passes on is never negative.
    return std::max<XLONG>(McDoubleRoom(a), 0);
}

}  // namespace

// Both arrays need room for kSeqCount elements; one that is too short fails the check.
bool McSeqArraysOk(const XBlock* b)
{
    return SeqRoom(b->GetArrAddr(ARR_T)) >= kSeqCount && SeqRoom(b->GetArrAddr(ARR_A)) >= kSeqCount;
}

void McSeqClear(XBlock* b)
{
    for (XSHORT i : {ARR_T, ARR_A}) {
        _XABV* a = b->GetArrAddr(i);
        // Clears the full byte size, not just the used part. The data pointer is not tested, so
        // both arrays must have their data before this is called.
        std::memset(a->pData, 0, static_cast<size_t>(a->lByteSize));
        a->lHead = a->lByteSize;
        a->lTail = 0;
    }
}

void McSeqBind(McProfile* p, XBlock* b)
{
    const _XABV* t = b->GetArrAddr(ARR_T);
    const _XABV* a = b->GetArrAddr(ARR_A);
    p->tSeq = XArrItemD(t, 0);
    p->aSeq = XArrItemD(a, 0);
    // The profile works directly in the block's arrays, which is why Store writes no breakpoints
    // back. With room for 8 and 6 elements nSeq is 6, so one index fits both.
    p->nSeq = std::min(SeqRoom(t), SeqRoom(a));
}

void McShowNoAxis(XBlock* b)
{
    // The error shows only while Execute is on, whereas the error code below is written
    // regardless.
    XSetOutBool(b, OUT_ERROR, XInBool(b, IN_EXEC));
    for (XSHORT o : {OUT_DONE, OUT_ABORTED, OUT_BUSY, OUT_ACTIVE})
        XSetOutBool(b, o, false);
    XSetOutLong(b, OUT_ERROR_ID, XR_MC_FAILURE);
}

// Codes from -99 up count as good. Under kWaitingOrOk, XR_MC_BUSY shows as busy and not as an
// error, and an aborted command sets its own output instead of the error one.
void McShowHandshake(const XBlock* b, McBusyRule rule, const McHandshake& h, const McHandshakePins& pins)
{
    const XLONG e = h.e;
    const bool bOk = e >= -99, bShow = h.bShow;
    const bool bWaiting = rule == McBusyRule::kWaitingOrOk && e == XR_MC_BUSY;
    bool bBusy = bOk;
    if (rule == McBusyRule::kUntilDone)
        bBusy = bOk && !h.bDone;
    else if (rule == McBusyRule::kWaitingOrOk)
        bBusy = bOk || bWaiting;
    if (pins.done >= 0)
        XSetOutBool(b, pins.done, bShow && bOk && h.bDone);
    XSetOutBool(b, pins.aborted, bShow && e == XR_MC_ABORTED);
    XSetOutBool(b, pins.busy, bShow && bBusy);
    XSetOutBool(b, pins.active, bShow && bOk && h.bActive);
    XSetOutBool(b, pins.error, bShow && !bOk && e != XR_MC_ABORTED && !bWaiting);
    // Not gated by bShow, so the code stays readable when the flags are hidden.
    XSetOutLong(b, pins.errorId, e);
}

void McProfileStats::Load(McProfile* p, XBlock* b) const
{
    // A negative index marks a value the block does not keep; the profile's field is then left as
    // it was.
    for (auto [st, pv] : {std::pair{si, &p->si}, {vi, &p->vi}, {xvf, &p->xvf}, {ps, &p->ps}})
        if (st >= 0)
            *pv = XStatDouble(b, st);
    for (auto [st, pv] : {std::pair{err, &p->errCode}, {iAct, &p->iAct}, {iLast, &p->iLast},
                          {iTick, &p->iTick}, {dir, &p->dir}})
        if (st >= 0)
            *pv = XStatLong(b, st);
    McSeqBind(p, b);
}

void McProfileStats::Store(const McProfile& p, XBlock* b) const
{
    for (auto [st, v] : {std::pair{si, p.si}, {vi, p.vi}, {xvf, p.xvf}, {ps, p.ps}})
        if (st >= 0)
            XSetStatDouble(b, st, v);
    for (auto [st, v] : {std::pair{err, p.errCode}, {iAct, p.iAct}, {iLast, p.iLast}, {iTick, p.iTick},
                         {dir, p.dir}})
        if (st >= 0)
            XSetStatLong(b, st, v);
}

OM_Axis* McCommandAxis(XBlock* b, double* pT, XSHORT* pRes, McLiveMemo* pMemo)
{
    // Comes before the checks, so blocks further down the chain get the reference even when this
    // one stops here.
    McPassRef(b, IN_AXIS, OUT_AXIS);
    *pRes = XR_OK;
    OM_Axis* ax = McAxisOf(b, IN_AXIS, pMemo);
    if (ax == nullptr) {
        // Null with XR_OK means the failure is already on the outputs; null with XR_NO_PERIOD
        // leaves it to the caller to return the code.
        McShowNoAxis(b);
        return nullptr;
    }
    *pT = b->GetPeriod();
    // The negated comparison also catches a period that is not a number.
    if (!(*pT > 0.0)) {
        *pRes = XR_NO_PERIOD;
        return nullptr;
    }
    return ax;
}
