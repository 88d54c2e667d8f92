// Any-value helpers that own pin strings.
#include "blocks/XPins.h"

#include "platform/XStrings.h"

void ClearAnyVar(_XAV* pAV)
{
    if (XAVType(pAV) == XAV_STRING) {
        deletestr(pAV->av.xString);
        XAVSetStringRaw(pAV, nullptr, 0);
    }
    pAV->avi = 0;
}

XRESULT CopyAnyVar(_XAV* pDest, const _XAV* pSrc)
{
    if (pDest == pSrc)
        return XR_OK;
    if (XAVType(pSrc) != XAV_STRING) {
        if (XAVType(pDest) == XAV_STRING)
            ClearAnyVar(pDest);  // the text would be lost otherwise
        pDest->avi = pSrc->avi;
        pDest->cap = pSrc->cap;
        pDest->av = pSrc->av;
        return XR_OK;
    }
    if (XAVType(pDest) != XAV_STRING)
        XAVSetStringRaw(pDest, nullptr, 0);  // whatever dest held is not a text of its own
    pDest->avi = pSrc->avi;
    // The string assignment: copy into dest's buffer, reallocate (block 16) when it does
    // not fit, free it for a null text.
    return AssignAnyVarString(pDest, pSrc->av.xString);
}
