// Pin descriptors of block classes and the any-value helpers that own pin strings.
//
// Every block class describes its pins by four static descriptor tables, one per pin kind
// (inputs with parameters, outputs, states, arrays), in pin order. The live variables get
// their default values from them, tools get names, help, types and ranges, and the input
// update gets the accepted value types and the parameter flags. The live records themselves
// (_XIV, _XOV, _XSV) are in streams/XPinVars.h, the array variable (_XABV) in
// streams/XArrVar.h.
//
// A String default holds a pointer to a constant text and its capacity (characters with the
// terminator); the live pin always receives its own copy, so a descriptor's text is never
// written or freed.
#pragma once

#include <cfloat>

#include "streams/XArrVar.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"
#include "streams/XPinVars.h"

// Flags of an input descriptor (outputs use XIF_HOLDABLE alike).
enum : XWORD {
    XIF_HOLDABLE = 0x0100,       // a client may hold the pin
    XIF_CONNECTABLE = 0x0200,    // takes its value through a connection (not tested by the runtime)
    XIF_SIGNAL = 0x0300,         // ordinary connectable, holdable input
    XIF_PARAM = 0x0400,          // parameter: the parameters run from the first one to the last input
    XIF_WATCHED = 0x0800,        // with XIF_PARAM: a change calls OnParamChange
    XIF_WATCHED_PARAM = 0x0C00,  // watched parameter
    XIF_ENUM = 0x0004,           // the help word carries a list of allowed values (tools only)
};

// Accepted-type masks (bit n set = a source of type code n is accepted).
enum : XWORD {
    XTM_NUMERIC = 0x0FFE,  // Bool .. Error
    XTM_INTEGER = 0x0C7E,  // numeric without Float, Double and Time
    XTM_STRING = 0x1000,
    XTM_REFERENCE = 0x2000,
    XTM_ALL_BUT_STRING = 0x2FFE,
};

// Largest finite double: the unlimited minimum (negated) and maximum of a descriptor.
constexpr double XPIN_MAX = DBL_MAX;

// Input configuration: what the input update needs of an input's descriptor.
struct _XIC {
    XWORD wFlags;   // XIF_...
    XWORD wTypes;   // accepted source type codes (bit n = type code n)
    double dMin;    // for tools; the runtime does not clamp
    double dMax;
    _XIV xDefault;  // default image: connection fields and value
};

// Output configuration; the same record serves states (_XSC).
struct _XOC {
    XWORD wFlags;   // XIF_HOLDABLE
    XWORD wTypes;   // not used by the runtime
    double dMin;
    double dMax;
    _XAV xDefault;  // default value
};
typedef _XOC _XSC;

// Array configuration.
struct _XABC {
    XWORD wFlags;    // 0xFFFF in the libraries; not used by the runtime
    XWORD wTypes;
    double dMin;
    double dMax;
    _XABV xDefault;  // default header image (data pointer null)
};

// Input descriptor.
struct _XII {
    const XCHAR* pszName;  // pin name
    XLONG lHelp;           // help word, -1 none
    _XIC Cfg;
};

// Output descriptor; the same record serves states (_XSI).
struct _XOI {
    const XCHAR* pszName;
    XLONG lHelp;
    _XOC Cfg;
};
typedef _XOI _XSI;

// Array descriptor.
struct _XABI {
    const XCHAR* pszName;
    XLONG lHelp;
    _XABC Cfg;
    const XCHAR* pszDefault;  // default contents as matrix text ("[0 1 2]"), or null
};

// ---- Default values for descriptor tables (constant-initialised) ------------------------

// An any-value of a type word with value 0.
constexpr _XAV XAVDef(XWORD avi)
{
    _XAV a{};
    a.avi = avi;
    a.av.xLarge = 0;
    return a;
}
constexpr _XAV XAVDefBool(XBOOL v)
{
    _XAV a = XAVDef(XAviOfType(XAV_BOOL));
    a.av.xBool = v;
    return a;
}
constexpr _XAV XAVDefLong(XLONG v)
{
    _XAV a = XAVDef(XAviOfType(XAV_LONG));
    a.av.xLong = v;
    return a;
}
constexpr _XAV XAVDefDouble(XDOUBLE v)
{
    _XAV a = XAVDef(XAviOfType(XAV_DOUBLE));
    a.av.xDouble = v;
    return a;
}
// A String default: a constant text (may be null) with its capacity in characters.
constexpr _XAV XAVDefString(const XCHAR* s, XWORD nCap)
{
    _XAV a = XAVDef(XAviOfType(XAV_STRING));
    a.av.xString = const_cast<XCHAR*>(s);  // never written through: pins get copies
    a.cap = s != nullptr ? nCap : 0;
    return a;
}
// Default image of an input: not connected (source block -32768, source index -1).
constexpr _XIV XIVDef(_XAV v) { return _XIV{XIV_NOT_CONNECTED, -1, v}; }

extern "C" {

// Empties an any-value: frees a String's text (deletestr), sets the text null and the
// capacity 0; in every case sets the type word to 0. Any other value is not treated as a
// pointer.
ORV_API void ClearAnyVar(_XAV* pAV);
// Makes dest equal to src, type word included. A String is copied into dest's own buffer
// (reallocated in blocks of 16 characters when it does not fit; a null text frees it);
// a String dest that receives another type first frees its text. 0, or -100 when memory
// is exhausted (dest then holds a String with a null text).
ORV_API XRESULT CopyAnyVar(_XAV* pDest, const _XAV* pSrc);

}  // extern "C"
