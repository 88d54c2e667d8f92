#include "ParamBlocks.h"

#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

template class XBlockDef<PARB>;
template class XBlockDef<PARI>;
template class XBlockDef<PARR>;
template class XBlockDef<PARA>;

namespace {

// One scalar parameter block: the value v (from the input in remote mode, from the parameter
// in local mode, limited by pfnLimit) goes into the parameter, marked as changed when it
// differs, and to the output, with the quality of its source.
template <class T, class Get, class Put, class Limit>
void RunParam(XBlock* b, XSHORT inValue, XSHORT inLoc, XSHORT inPar, XSHORT out, Get get, Put put, Limit limit)
{
    _XAV* pPar = &b->GetInAddr(inPar)->xav;
    const _XAV* pSrc = XInBool(b, inLoc) ? pPar : &b->GetInAddr(inValue)->xav;
    const XBYTE q = XAVQuality(pSrc);
    T v = limit(get(pSrc));
    if (pSrc != pPar)
        XAVSetQuality(pPar, q);
    const T par = get(pPar);
    if (!(v == par)) {  // a NaN is never equal: it is written again every tick
        put(pPar, v);
        pPar->avi |= XAVI_WRITTEN;
    }
    _XAV* pOut = b->GetOutAddr(out);
    put(pOut, v);
    XAVSetQuality(pOut, q);
}

auto NoLimit = [](auto v) { return v; };

}  // namespace

XSHORT PARB::Step()
{
    RunParam<bool>(this, IN_P, IN_LOC, IN_PAR, OUT_Y, XPinBool, XSetPinBool, NoLimit);
    return XR_OK;
}

XSHORT PARI::Step()
{
    const bool bSat = XInBool(this, IN_SATF);
    const XLONG lo = XInLong(this, IN_LOLIM), hi = XInLong(this, IN_HILIM);
    RunParam<XLONG>(this, IN_IP, IN_LOC, IN_IPAR, OUT_K, XPinLong, XSetPinLong, [&](XLONG v) {
        return !bSat ? v : v < lo ? lo : v > hi ? hi : v;
    });
    return XR_OK;
}

XSHORT PARR::Step()
{
    const bool bSat = XInBool(this, IN_SATF);
    const double lo = XInDouble(this, IN_LOLIM), hi = XInDouble(this, IN_HILIM);
    RunParam<double>(this, IN_P, IN_LOC, IN_PAR, OUT_Y, XPinDouble, XSetPinDouble, [&](double v) {
        return !bSat ? v : v < lo ? lo : v > hi ? hi : v;
    });
    return XR_OK;
}

XSHORT PARA::Step()
{
    _XABV* pPar = GetArrAddr(ARR_APAR);
    if (XInBool(this, IN_LOC)) {
        XSetOutRef(this, OUT_YREF, pPar);
        return XR_OK;
    }
    _XABV* pSrc = XInRef(this, IN_UREF);
    // Elements the source offers: a plain array's used length; none for a ring, an empty
    // array or a header that does not describe its data. Each is read by its own type.
    if (pSrc != nullptr && pSrc != pPar && XArrCheckGeometry(pPar, XAV_DOUBLE, 0) == XR_OK) {
        const XLONG n = pSrc->lTail != 0 || pSrc->nElemSize < 1 ? -1 : pSrc->lHead / pSrc->nElemSize;
        const XLONG m = pPar->lByteSize / pPar->nElemSize;
        const XLONG k = n < m ? n : m;
        XLONG lCopied = 0;
        for (; lCopied < k; ++lCopied) {
            _XAV e;
            if (XArrGetItem(pSrc, lCopied, &e) != XR_OK)
                break;
            const double v = GetDoubleFromAnyVar(&e);
            std::memcpy(XArrItem(pPar, lCopied), &v, sizeof v);
        }
        if (XInBool(this, IN_SETS) && n >= 0) {
            pPar->nRows = pSrc->nRows;
            pPar->lTail = 0;
            pPar->lHead = lCopied * pPar->nElemSize;
        }
    }
    XSetOutRef(this, OUT_YREF, pSrc);
    return XR_OK;
}
