// Any-values: the typed value with quality that every pin, parameter, archive item,
// protocol value and driver channel carries.
//
// `_XAV` is a 16-bit type word (type code, test flag, pin flags, quality), the 16-bit
// capacity of a String's buffer, then the 8-byte value. It is packed to 4 bytes so that it
// keeps its 12-byte size; the value may therefore sit on a 4-byte boundary. Read and write
// the value through the member (or the inline accessors below), never through a pointer
// taken from it.
//
// Conversions into an any-value keep the destination's type and saturate at its limits:
// 0 when exact, -6 when the maximum was stored, -7 when the minimum was stored, -103 for a
// value the destination cannot take. They never allocate, except when a String's text
// outgrows its buffer.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

// Type codes (bits 15 to 12 of the type word).
enum : XSHORT {
    XAV_EMPTY = 0,
    XAV_BOOL = 1,
    XAV_BYTE = 2,
    XAV_SHORT = 3,
    XAV_LONG = 4,
    XAV_WORD = 5,
    XAV_DWORD = 6,
    XAV_FLOAT = 7,
    XAV_DOUBLE = 8,
    XAV_TIME = 9,
    XAV_LARGE = 10,
    XAV_ERROR = 11,
    XAV_STRING = 12,
    XAV_REFERENCE = 13,
    XAV_CODE14 = 14,  // no value type
    XAV_ANYVAR = 15,  // no value type; element type of arrays whose elements are whole any-values
};

// Bits of the type word.
enum : XWORD {
    XAVI_TYPE_MASK = 0xF000,     // type code
    XAVI_TEST_FLAG = 0x0800,     // test flag (carries a Bool's value on the wire)
    XAVI_HELD = 0x0100,          // pin flag: value held
    XAVI_WRITTEN = 0x0200,       // pin flag: written from outside
    XAVI_PIN_FLAGS = 0x0700,     // all pin flags of the block model
    XAVI_QUALITY_MASK = 0x00FF,  // quality byte
    XAVI_MAJOR_QUALITY = 0x00C0, // major quality bits
    XAVQ_GOOD = 0x00C0,
    XAVQ_UNCERTAIN = 0x0040,
    XAVQ_BAD = 0x0000,
};

#pragma pack(push, 4)
// The 8-byte value of an any-value, by type code.
union XAVValue {
    XBOOL xBool;
    XBYTE xByte;
    XSHORT xShort;
    XLONG xLong;
    XWORD xWord;
    XDWORD xDWord;
    XFLOAT xFloat;
    XDOUBLE xDouble;
    XTIME xTime;
    // An empty initializer ({}) sets all eight bytes: without it only the first member would
    // be initialised, and a type word set later would read the rest as a value or a text.
    XLARGE xLarge = 0;
    XERROR xError;
    XCHAR* xString;  // String: owned heap text (newstrn), or null
    void* xRef;      // Reference: untyped pointer, not owned
    XBYTE aBytes[8];
};
static_assert(XAVValue{}.xLarge == 0, "an empty initializer sets all eight bytes");

// The any-value.
struct _XAV {
    XWORD avi;    // type word
    XWORD cap;    // String: capacity of the text buffer in characters (0 with a null text)
    XAVValue av;  // value
};
#pragma pack(pop)
static_assert(sizeof(XAVValue) == 8);
static_assert(sizeof(_XAV) == 12);

// A text and the capacity of its buffer, passed by value to XString2AnyVar.
struct XSTRING {
    const XCHAR* str;
    XWORD cap;
};

// ---- inline helpers on the type word and the value -------------------------------------

// Type code of a type word.
constexpr XSHORT XAviType(XWORD avi) { return static_cast<XSHORT>(avi >> 12); }
// Type word of a type code (quality 0, no flags).
constexpr XWORD XAviOfType(XSHORT nType) { return static_cast<XWORD>((nType & 0xF) << 12); }
// Type code of an any-value.
inline XSHORT XAVType(const _XAV* p) { return XAviType(p->avi); }
// Quality byte of an any-value.
inline XBYTE XAVQuality(const _XAV* p) { return static_cast<XBYTE>(p->avi & XAVI_QUALITY_MASK); }
// Replaces the quality byte, keeping type and flags.
inline void XAVSetQuality(_XAV* p, XBYTE q)
{
    p->avi = static_cast<XWORD>((p->avi & 0xFF00) | q);
}

// Value accessors. They read and write the packed member by value, so callers never form
// a misaligned pointer to it.
inline XBOOL XAVGetBool(const _XAV* p) { return p->av.xBool; }
inline XBYTE XAVGetByte(const _XAV* p) { return p->av.xByte; }
inline XSHORT XAVGetShort(const _XAV* p) { return p->av.xShort; }
inline XLONG XAVGetLong(const _XAV* p) { return p->av.xLong; }
inline XWORD XAVGetWord(const _XAV* p) { return p->av.xWord; }
inline XDWORD XAVGetDWord(const _XAV* p) { return p->av.xDWord; }
inline XFLOAT XAVGetFloat(const _XAV* p) { return p->av.xFloat; }
inline XDOUBLE XAVGetDouble(const _XAV* p) { return p->av.xDouble; }
inline XTIME XAVGetTime(const _XAV* p) { return p->av.xTime; }
inline XLARGE XAVGetLarge(const _XAV* p) { return p->av.xLarge; }
inline XERROR XAVGetError(const _XAV* p) { return p->av.xError; }
inline XCHAR* XAVGetString(const _XAV* p) { return p->av.xString; }
inline void* XAVGetRef(const _XAV* p) { return p->av.xRef; }

inline void XAVSetBool(_XAV* p, XBOOL v) { p->av.xBool = v; }
inline void XAVSetByte(_XAV* p, XBYTE v) { p->av.xByte = v; }
inline void XAVSetShort(_XAV* p, XSHORT v) { p->av.xShort = v; }
inline void XAVSetLong(_XAV* p, XLONG v) { p->av.xLong = v; }
inline void XAVSetWord(_XAV* p, XWORD v) { p->av.xWord = v; }
inline void XAVSetDWord(_XAV* p, XDWORD v) { p->av.xDWord = v; }
inline void XAVSetFloat(_XAV* p, XFLOAT v) { p->av.xFloat = v; }
inline void XAVSetDouble(_XAV* p, XDOUBLE v) { p->av.xDouble = v; }
inline void XAVSetTime(_XAV* p, XTIME v) { p->av.xTime = v; }
inline void XAVSetLarge(_XAV* p, XLARGE v) { p->av.xLarge = v; }
inline void XAVSetError(_XAV* p, XERROR v) { p->av.xError = v; }
inline void XAVSetRef(_XAV* p, void* v) { p->av.xRef = v; }
// Sets a String's text pointer and buffer capacity as they stand (no copy, no free).
inline void XAVSetStringRaw(_XAV* p, XCHAR* s, XWORD nCap)
{
    p->av.xString = s;
    p->cap = nCap;
}

extern "C" {

// Short-string stream size of a text: 2-byte count, then 2 bytes per character (a null
// text counts 2).
ORV_API XLONG ShortStringStreamSize(const XCHAR* s);

// Size in bytes of a value of the type code (0 for empty, String, Reference, 14, 15 and
// codes outside 0 to 15).
ORV_API XSHORT SizeOfAnyVar(XSHORT nType);
// Bytes the stream form of a value of the type code takes: 2 for Bool, else size + 2.
ORV_API XSHORT StreamSizeOfAnyVarFromType(XSHORT nType);
// Bytes the stream form of the any-value takes (a String counts its text).
ORV_API XLONG StreamSizeOfAnyVar(const _XAV* pAV);
// Numeric range of the type code; false (nothing stored) for codes without a range.
ORV_API bool GetTypeRange(XSHORT nType, double* pdMin, double* pdMax);
// Type word of a type that can hold the values of both any-values (0 when there is none).
ORV_API XWORD CommonAVI(const _XAV* pA, const _XAV* pB);
// 0 when equal, -2 when a is greater, -3 when b is greater; -209 for differing or
// incomparable types, -103 for a String with a null text. NaN equals NaN and is greater
// than every number.
ORV_API XRESULT AnyVarCompare(const _XAV* pA, const _XAV* pB);

// Conversions of a value into the destination's own type (0, -6, -7 or -103).
ORV_API XRESULT XBool2AnyVar(_XAV* pDst, XBOOL v);
ORV_API XRESULT XByte2AnyVar(_XAV* pDst, XBYTE v);
ORV_API XRESULT XShort2AnyVar(_XAV* pDst, XSHORT v);
ORV_API XRESULT XLong2AnyVar(_XAV* pDst, XLONG v);
ORV_API XRESULT XWord2AnyVar(_XAV* pDst, XWORD v);
ORV_API XRESULT XDWord2AnyVar(_XAV* pDst, XDWORD v);
ORV_API XRESULT XFloat2AnyVar(_XAV* pDst, XFLOAT v);
ORV_API XRESULT XDouble2AnyVar(_XAV* pDst, XDOUBLE v);
ORV_API XRESULT XTime2AnyVar(_XAV* pDst, XTIME v);
ORV_API XRESULT XLarge2AnyVar(_XAV* pDst, XLARGE v);
ORV_API XRESULT XError2AnyVar(_XAV* pDst, XERROR v);
// A text into the destination: String by the string assignment, Bool from "true"/"false"
// or a number, other numeric types from the number the text holds (-103 when none).
ORV_API XRESULT XString2AnyVar(_XAV* pDst, XSTRING s);
// The string assignment: copies the text into a String any-value's buffer, reallocating
// (block size 16) when it does not fit; a null text frees the buffer. 0, -100 when memory
// is exhausted (the any-value then holds null), -209 when the any-value is not a String.
ORV_API XRESULT AssignAnyVarString(_XAV* pDst, const XCHAR* s);
// Converts the source's value into the destination's type and copies the source's
// quality byte (not on -101, for a source of type empty, 14 or 15).
ORV_API XRESULT AnyVar2AnyVar(_XAV* pDst, const _XAV* pSrc);

// The value as a double (0 for non-numeric types).
ORV_API double GetDoubleFromAnyVar(const _XAV* pAV);
// The value as 32 bits: floating and Large values truncated and limited to the signed or
// (as a bit pattern) the unsigned 32-bit range; NaN gives 0; 0 for non-numeric types.
ORV_API XLONG GetLongFromAnyVar(const _XAV* pAV, XBOOL bSigned);

// Quality of a result computed from two inputs of qualities q1 and q2 (either may be a
// whole type word).
ORV_API XWORD QPropag(XWORD q1, XWORD q2);
// QPropag folded over n qualities (passed as further arguments, each read as an int) from
// left to right; one quality gives itself, none gives bad (0). The count is 32 bits: a
// 16-bit last named parameter before "..." makes va_start undefined.
ORV_API XWORD QPropagN(XLONG n, ...);
// Sets or clears the test flag of a type word; returns the new word.
ORV_API XWORD SetTestFlag(XWORD* pAvi, XBOOL bFlag);

}  // extern "C"
