// Helpers for the class constants and the cycle code of library block classes.
//
// Descriptor rows: a pin's name, flags, accepted types and default, with the range given
// only where it is not the whole range of the default's type (as the pin tables of the
// classes list them). Pin access: blocks read inputs as the numbers they need and write
// only the value field of outputs and states, in the pin's own configured type (Double,
// Long or Bool by default), never its type word or quality.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "streams/XArrVar.h"
#include "blocks/XBlock.h"
#include "blocks/XPins.h"
#include "platform/XResult.h"
#include "platform/XTypes.h"
#include "registry/GObject.h"
#include "streams/XAnyVar.h"

// ---- Class constants --------------------------------------------------------------------

// Class identifier {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27} of a library class.
constexpr _XCLSID XLibClsid(XDWORD xxx)
{
    return _XCLSID{0x34E2C000u | (xxx & 0xFFFu),
                   0x9D41,
                   0x4E6B,
                   {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

// Help word of a pin that lists its allowed values (flag XIF_ENUM): the description text
// in the low half, the list text in the high half (XHELP_NONE for none).
constexpr XWORD XHELP_NONE = 0xFFFF;
constexpr XLONG XEnumHelp(XWORD wText, XWORD wList)
{
    return static_cast<XLONG>((static_cast<XDWORD>(wList) << 16) | wText);
}

// Pin flags that only tools read; the runtime passes them on.
constexpr XWORD XIF_TOOLS_MARK = 0x0001;  // marks an output for the tools
constexpr XWORD XIF_BITSET = 0x0008;      // a parameter holding a bit set, one bit per item
constexpr XWORD XIF_TOOLS_ONLY = 0x2000;  // a parameter kept for the tools

// ---- Default values not covered by blocks/XPins.h ---------------------------------------

constexpr _XAV XAVDefLarge(XLARGE v)
{
    _XAV a = XAVDef(XAviOfType(XAV_LARGE));
    a.av.xLarge = v;
    return a;
}

// A String default with the capacity of its constant text (characters with the
// terminator); null gives the empty String (null, capacity 0).
constexpr _XAV XAVDefText(const XCHAR* s)
{
    XWORD n = 0;
    if (s != nullptr)
        while (s[n] != 0)
            ++n;
    return XAVDefString(s, static_cast<XWORD>(n + 1));
}

// ---- Descriptor rows --------------------------------------------------------------------

// Whole range of a default's type: what a pin table leaves out of its Range column.
constexpr double XTypeMin(const _XAV& v)
{
    switch (XAviType(v.avi)) {
    case XAV_BOOL:
    case XAV_BYTE:
    case XAV_WORD:
    case XAV_DWORD: return 0.0;
    case XAV_SHORT: return INT16_MIN;
    case XAV_LONG: return INT32_MIN;
    case XAV_FLOAT: return -FLT_MAX;
    case XAV_LARGE: return -9223372036854775808.0;
    default: return -XPIN_MAX;
    }
}
constexpr double XTypeMax(const _XAV& v)
{
    switch (XAviType(v.avi)) {
    case XAV_BOOL: return 1.0;
    case XAV_BYTE: return UINT8_MAX;
    case XAV_WORD: return UINT16_MAX;
    case XAV_DWORD: return UINT32_MAX;
    case XAV_SHORT: return INT16_MAX;
    case XAV_LONG: return INT32_MAX;
    case XAV_FLOAT: return FLT_MAX;
    case XAV_LARGE: return 9223372036854775807.0;
    default: return XPIN_MAX;
    }
}

// An input or parameter over the whole range of its default's type, not connected.
constexpr _XII XInPin(const XCHAR* pszName, XWORD wFlags, XWORD wTypes, _XAV def,
                      XLONG lHelp = -1)
{
    return _XII{pszName, lHelp, {wFlags, wTypes, XTypeMin(def), XTypeMax(def), XIVDef(def)}};
}
// An input or parameter with a range of its own.
constexpr _XII XInPinR(const XCHAR* pszName, XWORD wFlags, XWORD wTypes, double dMin,
                       double dMax, _XAV def, XLONG lHelp = -1)
{
    return _XII{pszName, lHelp, {wFlags, wTypes, dMin, dMax, XIVDef(def)}};
}
// An output or state (type mask 0; flags 0 unless the class gives some).
constexpr _XOI XOutPin(const XCHAR* pszName, _XAV def, XWORD wFlags = 0, XLONG lHelp = -1)
{
    return _XOI{pszName, lHelp, {wFlags, 0, XTypeMin(def), XTypeMax(def), def}};
}

// ---- Pin access in the cycle ------------------------------------------------------------

// The value of a numeric pin as a double, whatever its configured type.
inline double XPinDouble(const _XAV* p)
{
    return XAVType(p) == XAV_DOUBLE ? XAVGetDouble(p) : GetDoubleFromAnyVar(p);
}
// The value of a numeric pin as a 32-bit integer (floating values truncated and limited,
// NaN 0).
inline XLONG XPinLong(const _XAV* p)
{
    const XSHORT t = XAVType(p);
    if (t == XAV_LONG)
        return XAVGetLong(p);
    return t == XAV_ERROR ? XAVGetError(p) : GetLongFromAnyVar(p, 1);
}
// The value of a pin as a Boolean: not zero.
inline bool XPinBool(const _XAV* p)
{
    return XAVType(p) == XAV_BOOL ? XAVGetBool(p) != 0 : GetDoubleFromAnyVar(p) != 0.0;
}
// The text of a String pin; null for a null text or a pin of another type.
inline const XCHAR* XPinText(const _XAV* p)
{
    return XAVType(p) == XAV_STRING ? XAVGetString(p) : nullptr;
}

// The array a reference pin holds; null for a null reference or a pin of another type.
inline _XABV* XPinRef(const _XAV* p)
{
    return XAVType(p) == XAV_REFERENCE ? static_cast<_XABV*>(XAVGetRef(p)) : nullptr;
}

// Store a value in the pin's own type (saturating at its limits); the type word and the
// quality stay as they are.
inline void XSetPinDouble(_XAV* p, double v)
{
    if (XAVType(p) == XAV_DOUBLE)
        XAVSetDouble(p, v);
    else
        XDouble2AnyVar(p, v);
}
inline void XSetPinLong(_XAV* p, XLONG v)
{
    const XSHORT t = XAVType(p);
    if (t == XAV_LONG)
        XAVSetLong(p, v);
    else if (t == XAV_ERROR && v >= -32768 && v <= 32767)  // an error code pin: in its range as it is
        XAVSetError(p, static_cast<XERROR>(v));
    else
        XLong2AnyVar(p, v);
}
inline void XSetPinBool(_XAV* p, bool v)
{
    if (XAVType(p) == XAV_BOOL)
        XAVSetBool(p, v ? 1 : 0);
    else
        XBool2AnyVar(p, v ? 1 : 0);
}
// Store a reference in a reference pin (a pin configured with another type is left alone).
inline void XSetPinRef(_XAV* p, _XABV* pArr)
{
    if (XAVType(p) == XAV_REFERENCE)
        XAVSetRef(p, pArr);
}

// Pins of a block by index: input and parameter values, outputs and states read and
// written as above.
inline double XInDouble(const XBlock* b, XSHORT i) { return XPinDouble(&b->GetInAddr(i)->xav); }
inline XLONG XInLong(const XBlock* b, XSHORT i) { return XPinLong(&b->GetInAddr(i)->xav); }
inline bool XInBool(const XBlock* b, XSHORT i) { return XPinBool(&b->GetInAddr(i)->xav); }
inline _XABV* XInRef(const XBlock* b, XSHORT i) { return XPinRef(&b->GetInAddr(i)->xav); }
inline const XCHAR* XInText(const XBlock* b, XSHORT i) { return XPinText(&b->GetInAddr(i)->xav); }
inline double XOutDouble(const XBlock* b, XSHORT i) { return XPinDouble(b->GetOutAddr(i)); }
inline XLONG XOutLong(const XBlock* b, XSHORT i) { return XPinLong(b->GetOutAddr(i)); }
inline bool XOutBool(const XBlock* b, XSHORT i) { return XPinBool(b->GetOutAddr(i)); }
inline void XSetOutDouble(const XBlock* b, XSHORT i, double v)
{
    XSetPinDouble(b->GetOutAddr(i), v);
}
inline void XSetOutRef(const XBlock* b, XSHORT i, _XABV* pArr)
{
    XSetPinRef(b->GetOutAddr(i), pArr);
}
inline void XSetOutLong(const XBlock* b, XSHORT i, XLONG v) { XSetPinLong(b->GetOutAddr(i), v); }
inline void XSetOutBool(const XBlock* b, XSHORT i, bool v) { XSetPinBool(b->GetOutAddr(i), v); }
inline double XStatDouble(const XBlock* b, XSHORT i) { return XPinDouble(b->GetStatAddr(i)); }
inline XLONG XStatLong(const XBlock* b, XSHORT i) { return XPinLong(b->GetStatAddr(i)); }
inline bool XStatBool(const XBlock* b, XSHORT i) { return XPinBool(b->GetStatAddr(i)); }
inline void XSetStatDouble(const XBlock* b, XSHORT i, double v)
{
    XSetPinDouble(b->GetStatAddr(i), v);
}
inline void XSetStatLong(const XBlock* b, XSHORT i, XLONG v) { XSetPinLong(b->GetStatAddr(i), v); }
inline void XSetStatBool(const XBlock* b, XSHORT i, bool v) { XSetPinBool(b->GetStatAddr(i), v); }

// ---- Conversions of the cycle code ------------------------------------------------------

// x truncated toward zero into the Long range: saturated at its limits, NaN gives 0.
inline XLONG XTruncLong(double x)
{
    if (!(x == x))
        return 0;
    if (x >= 2147483647.0)
        return INT32_MAX;
    if (x <= -2147483648.0)
        return INT32_MIN;
    return static_cast<XLONG>(x);
}

// N(x) of the time-to-steps conversions: x + 0.5 truncated toward zero, saturated as above.
inline XLONG XStepsN(double x) { return XTruncLong(x + 0.5); }

// A step counter one up, held at the largest Long value instead of overflowing.
inline XLONG XSatInc(XLONG n) { return n == INT32_MAX ? n : n + 1; }

// True when each of the n values is a finite number (neither NaN nor infinite).
inline bool XAllFinite(const double* p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(p[i]))
            return false;
    return true;
}
inline bool XAllFinite(std::initializer_list<double> v) { return XAllFinite(v.begin(), v.size()); }
