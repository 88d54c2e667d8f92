// Array pins of the block libraries: their descriptor rows, and the geometry check a block
// makes before it touches an array's data.
//
// An array's header (element type, element size, capacity) comes from the configuration,
// which a client can download, or from another block's array reached by reference; a block
// checks it before reading or writing elements so that it never leaves the data.
#pragma once

#include "streams/XArrVar.h"
#include "blocks/XPins.h"
#include "platform/XResult.h"
#include "streams/XAnyVar.h"

// Pin flag of a parameter that fixes a size or type at Init: clients may not write it.
constexpr XWORD XIF_INIT_ONLY = 0x1000;

// Array flags of a table whose contents the configuration carries (0x3100).
constexpr XWORD XAF_PARAM_TABLE = XAF_STORED | XAF_CLIENT_WRITE | XAF_PERSISTENT;

// Natural size in bytes of an element of type code nType.
constexpr XSHORT XArrElemSize(XSHORT nType)
{
    switch (nType) {
    case XAV_BOOL:
    case XAV_BYTE: return 1;
    case XAV_SHORT:
    case XAV_WORD:
    case XAV_ERROR: return 2;
    case XAV_LONG:
    case XAV_DWORD:
    case XAV_FLOAT: return 4;
    case XAV_ANYVAR: return static_cast<XSHORT>(sizeof(_XAV));
    default: return 8;
    }
}

// An array descriptor: array flags, element type code (buffer mode set in the element type
// word), capacity in elements, the default contents as matrix text (or null) and the elements
// present in the default image (-1: empty positions), and the help identifier.
constexpr _XABI XArrPin(const XCHAR* pszName, XWORD wArrFlags, XSHORT nType, XLONG lCount,
                        const XCHAR* pszDefault = nullptr, XLONG lFilled = -1, XLONG lHelp = -1)
{
    const XSHORT nSize = XArrElemSize(nType);
    _XABV img{};
    img.wFlags = wArrFlags;
    img.avi = static_cast<XWORD>(XAviOfType(nType) | XAE_ACTIVE);
    img.nElemSize = nSize;
    img.nRows = 1;
    img.lByteSize = lCount * nSize;
    img.lHead = lFilled < 0 ? -1 : lFilled * nSize;
    img.lTail = lFilled < 0 ? -1 : 0;
    return _XABI{pszName, lHelp, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, img}, pszDefault};
}

// 0 when the array holds elements of type code nType in their natural size, has data and
// room for at least lMinCount elements; -209 for another element type or size, -213 for too
// little room or no data.
inline XSHORT XArrCheckGeometry(const _XABV* pArr, XSHORT nType, XLONG lMinCount)
{
    if (XAviType(pArr->avi) != nType || pArr->nElemSize != SizeOfAnyVar(nType))
        return XR_INVALID_VAR_TYPE;
    if (pArr->pData == nullptr || pArr->lByteSize < 0 ||
        pArr->lByteSize / pArr->nElemSize < lMinCount)
        return XR_RANGE_CHECK;
    return XR_OK;
}
