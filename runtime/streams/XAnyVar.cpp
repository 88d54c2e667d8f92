// Any-values: sizes, ranges, comparison, saturating conversions, quality propagation.
//
// Every conversion reduces its source to one of two forms, a 64-bit integer (all integer
// types) or a double (Float, Double, Time), and stores it with StoreInteger or StoreFloating
// by the destination's type code. Floating values are compared with the destination's
// range before any cast, so no out-of-range float-to-integer conversion ever happens.
#include "streams/XAnyVar.h"

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "streams/XNumText.h"
#include "platform/XStrings.h"

namespace {

// Range of the integer destinations; the others have no integer range.
struct IntRange {
    int64_t llMin;
    int64_t llMax;
};

// Bool and Large also return false although they hold integers: StoreInteger and StoreFloating
// treat them in their own switches. When the result is false, the range is left unset, so callers
// must test the result before reading it.
bool IntegerRange(XSHORT nType, IntRange* p)
{
    switch (nType) {
    case XAV_BYTE: *p = {0, 255}; return true;
    case XAV_SHORT:
    case XAV_ERROR: *p = {-32768, 32767}; return true;
    case XAV_LONG: *p = {INT32_MIN, INT32_MAX}; return true;
    case XAV_WORD: *p = {0, 65535}; return true;
    case XAV_DWORD: *p = {0, 4294967295LL}; return true;
    default: return false;
    }
}

// Stores a limited integer into a destination of one of the IntegerRange types.
void PutInteger(_XAV* pDst, XSHORT nType, int64_t v)
{
    // The narrowing casts lose nothing only because the callers have already brought v into the
    // range of nType.
    switch (nType) {
    case XAV_BYTE: pDst->av.xByte = static_cast<XBYTE>(v); break;
    case XAV_SHORT: pDst->av.xShort = static_cast<XSHORT>(v); break;
    case XAV_ERROR: pDst->av.xError = static_cast<XERROR>(v); break;
    case XAV_LONG: pDst->av.xLong = static_cast<XLONG>(v); break;
    case XAV_WORD: pDst->av.xWord = static_cast<XWORD>(v); break;
    case XAV_DWORD: pDst->av.xDWord = static_cast<XDWORD>(v); break;
    default: break;
    }
}

// Stores v in the type the destination already has and leaves its type word alone. Out-of-range
// values saturate: 300 into a Byte stores 255 and returns XR_TOO_BIG, -5 into a Word stores 0 and
// returns XR_TOO_SMALL.
XRESULT StoreInteger(_XAV* pDst, int64_t v)
{
    XSHORT nType = XAVType(pDst);
    IntRange r;
    if (IntegerRange(nType, &r)) {
        if (v > r.llMax) {
            PutInteger(pDst, nType, r.llMax);
            return XR_TOO_BIG;
        }
        if (v < r.llMin) {
            PutInteger(pDst, nType, r.llMin);
            return XR_TOO_SMALL;
        }
        PutInteger(pDst, nType, v);
        return XR_OK;
    }
    switch (nType) {
    // Tested against zero rather than cast, so 256 gives 1 and not its low byte 0.
    case XAV_BOOL: pDst->av.xBool = v != 0 ? 1 : 0; break;
    // Rounding is not reported: 16777217 becomes 16777216 in a Float and the result is still
    // XR_OK.
    case XAV_FLOAT: pDst->av.xFloat = static_cast<float>(v); break;
    case XAV_DOUBLE: pDst->av.xDouble = static_cast<double>(v); break;
    case XAV_TIME: pDst->av.xTime = static_cast<double>(v); break;
    case XAV_LARGE: pDst->av.xLarge = v; break;
    default: break;  // String, Reference, empty, 14, 15: unchanged
    }
    // XR_OK also covers the destinations that were left unchanged, so the result alone does not
    // prove that a value was stored.
    return XR_OK;
}

// 2^63, which a double holds exactly. INT64_MAX does not fit a double and would round up to this
// same number, so the Large limits are tested against this constant instead.
constexpr double kTwo63 = 9223372036854775808.0;

// bFromFloat: the value is a widened Float (a Float destination takes it unchanged).
XRESULT StoreFloating(_XAV* pDst, double v, bool bFromFloat)
{
    XSHORT nType = XAVType(pDst);
    IntRange r;
    if (IntegerRange(nType, &r)) {
        // This must come first: NaN fails both range comparisons below and would otherwise reach
        // the integer cast, which is undefined for it.
        if (std::isnan(v)) {
            PutInteger(pDst, nType, 0);
            return XR_INPUT_ERROR;
        }
        // The limits have at most 32 bits and are exact as doubles. The value is compared before
        // it is truncated, so 255.5 into a Byte stores 255 but returns XR_TOO_BIG, and -0.5 stores
        // 0 with XR_TOO_SMALL.
        if (v > static_cast<double>(r.llMax)) {
            PutInteger(pDst, nType, r.llMax);
            return XR_TOO_BIG;
        }
        if (v < static_cast<double>(r.llMin)) {
            PutInteger(pDst, nType, r.llMin);
            return XR_TOO_SMALL;
        }
        PutInteger(pDst, nType, static_cast<int64_t>(v));  // in range: truncation is defined
        return XR_OK;
    }
    switch (nType) {
    case XAV_BOOL:
        // NaN compares unequal to zero, so it is stored as 1.
        pDst->av.xBool = v != 0.0 ? 1 : 0;
        return XR_OK;
    case XAV_LARGE:
        if (std::isnan(v)) {
            pDst->av.xLarge = 0;
            return XR_INPUT_ERROR;
        }
        // The comparison includes equality because 2^63 itself is one more than an int64_t can
        // hold.
        if (v >= kTwo63) {
            pDst->av.xLarge = INT64_MAX;
            return XR_TOO_BIG;
        }
        // Strict, unlike the upper test: -2^63 is a valid int64_t and goes on to the cast.
        if (v < -kTwo63) {
            pDst->av.xLarge = -INT64_MAX;
            return XR_TOO_SMALL;
        }
        pDst->av.xLarge = static_cast<int64_t>(v);
        return XR_OK;
    case XAV_FLOAT:
        // A Double or Time beyond the Float range is limited, so 1e39 or infinity stores FLT_MAX.
        // A value that came from a Float skips this, which keeps its infinities. NaN fails both
        // comparisons and is stored as NaN.
        if (!bFromFloat) {
            if (v > FLT_MAX) {
                pDst->av.xFloat = FLT_MAX;
                return XR_TOO_BIG;
            }
            if (v < -FLT_MAX) {
                pDst->av.xFloat = -FLT_MAX;
                return XR_TOO_SMALL;
            }
        }
        pDst->av.xFloat = static_cast<float>(v);
        return XR_OK;
    case XAV_DOUBLE: pDst->av.xDouble = v; return XR_OK;
    case XAV_TIME: pDst->av.xTime = v; return XR_OK;
    default: return XR_OK;  // String, Reference, empty, 14, 15: unchanged
    }
}

// ASCII case-insensitive equality of a text with a lower-case word.
bool EqualNoCase(const XCHAR* s, const char* sWord)
{
    // A text shorter than the word stops here, since its terminator differs from the next letter;
    // s is therefore never read past its end.
    for (; *sWord != 0; ++s, ++sWord) {
        XCHAR c = *s;
        if (c >= 'A' && c <= 'Z') c = static_cast<XCHAR>(c - 'A' + 'a');
        if (c != static_cast<XCHAR>(*sWord)) return false;
    }
    // The word has matched, but the text must end here too: "trueX" is not "true".
    return *s == 0;
}

// With a NaN argument both comparisons are false and the result would be "equal", so floating
// values go through OrderFloating instead.
template <class T>
XRESULT Order(T a, T b)
{
    if (a > b) return XR_FIRST_GREATER;
    if (a < b) return XR_SECOND_GREATER;
    return XR_OK;
}

XRESULT OrderFloating(double a, double b)
{
    bool bNanA = std::isnan(a), bNanB = std::isnan(b);
    if (bNanA || bNanB) {
        if (bNanA && bNanB) return XR_OK;
        return bNanA ? XR_FIRST_GREATER : XR_SECOND_GREATER;
    }
    return Order(a, b);
}

// Truncates toward zero and limits to [llMin, llMax]; NaN gives 0.
int64_t LimitTrunc(double v, int64_t llMin, int64_t llMax)
{
    if (std::isnan(v)) return 0;
    // The margin of 1.0 lets the fraction be cut off first: 2147483647.9 truncates to 2147483647
    // and needs no limiting, and -0.9 with a minimum of 0 gives 0. The sums are exact because the
    // callers pass limits of at most 32 bits; limits near the ends of int64_t would not work here.
    if (v >= static_cast<double>(llMax) + 1.0) return llMax;
    if (v <= static_cast<double>(llMin) - 1.0) return llMin;
    return static_cast<int64_t>(v);  // |v| < 2^32 + 1: defined, truncates toward zero
}

}  // namespace

extern "C" {

XLONG ShortStringStreamSize(const XCHAR* s)
{
    return 2 + 2 * xstrlen(s);
}

XSHORT SizeOfAnyVar(XSHORT nType)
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
    case XAV_DOUBLE:
    case XAV_TIME:
    case XAV_LARGE: return 8;
    default: return 0;
    }
}

// A Bool takes only the type word, because its value travels in the test flag. The other types add
// their value: a Double takes 2 + 8 = 10 bytes.
XSHORT StreamSizeOfAnyVarFromType(XSHORT nType)
{
    if (nType == XAV_BOOL) return 2;
    return static_cast<XSHORT>(SizeOfAnyVar(nType) + 2);
}

// A String is a type word followed by a short string: "abc" takes 2 + (2 + 6) = 10 bytes.
XLONG StreamSizeOfAnyVar(const _XAV* pAV)
{
    if (XAVType(pAV) == XAV_STRING) return 2 + ShortStringStreamSize(pAV->av.xString);
    return StreamSizeOfAnyVarFromType(XAVType(pAV));
}

bool GetTypeRange(XSHORT nType, double* pdMin, double* pdMax)
{
    double dMin, dMax;
    switch (nType) {
    case XAV_BOOL: dMin = 0; dMax = 1; break;
    case XAV_BYTE: dMin = 0; dMax = 255; break;
    case XAV_SHORT:
    case XAV_ERROR: dMin = -32768; dMax = 32767; break;
    case XAV_LONG: dMin = -2147483648.0; dMax = 2147483647.0; break;
    case XAV_WORD: dMin = 0; dMax = 65535; break;
    case XAV_DWORD: dMin = 0; dMax = 4294967295.0; break;
    case XAV_FLOAT: dMin = -3.4028234663852886e38; dMax = 3.4028234663852886e38; break;
    case XAV_DOUBLE:
    case XAV_TIME: dMin = -1.7976931348623157e308; dMax = 1.7976931348623157e308; break;
    // The Large limits are rounded to doubles, so the upper one is 2^63, one above the largest
    // Large. A value equal to it is still out of range for StoreFloating.
    case XAV_LARGE: dMin = -9.223372036854776e18; dMax = 9.223372036854776e18; break;
    default: return false;
    }
    // Either output pointer may be null when the caller needs only one limit.
    if (pdMin != nullptr) *pdMin = dMin;
    if (pdMax != nullptr) *pdMax = dMax;
    return true;
}

// Picks the operand with the higher type code and returns its whole type word, flags and quality
// included. An empty operand yields to the other one.
XWORD CommonAVI(const _XAV* pA, const _XAV* pB)
{
    XSHORT a = XAVType(pA), b = XAVType(pB);
    if (a == XAV_EMPTY) return pB->avi;
    if (b == XAV_EMPTY) return pA->avi;
    // The codes form two groups, up to Double and from Time on. Operands from different groups
    // have no common type, so Double with Time gives 0.
    if ((a > XAV_DOUBLE) != (b > XAV_DOUBLE)) return 0;
    // Neither type covers the other (-1 is no Word, 65535 is no Short), so both widen to Long.
    // This word is built from the type alone and carries quality 0 and no flags.
    if ((a == XAV_SHORT && b == XAV_WORD) || (a == XAV_WORD && b == XAV_SHORT))
        return XAviOfType(XAV_LONG);
    return a > b ? pA->avi : pB->avi;
}

XRESULT AnyVarCompare(const _XAV* pA, const _XAV* pB)
{
    XSHORT nType = XAVType(pA);
    if (nType != XAVType(pB)) return XR_INVALID_VAR_TYPE;
    switch (nType) {
    // Members of the union share their storage, so xByte reads a Bool too; in the same way xShort
    // reads an Error and xDouble a Time below.
    case XAV_BOOL:
    case XAV_BYTE: return Order(pA->av.xByte, pB->av.xByte);
    case XAV_SHORT:
    case XAV_ERROR: return Order(pA->av.xShort, pB->av.xShort);
    case XAV_LONG: return Order(pA->av.xLong, pB->av.xLong);
    case XAV_WORD: return Order(pA->av.xWord, pB->av.xWord);
    case XAV_DWORD: return Order(pA->av.xDWord, pB->av.xDWord);
    case XAV_FLOAT: return OrderFloating(pA->av.xFloat, pB->av.xFloat);
    case XAV_DOUBLE:
    case XAV_TIME: return OrderFloating(pA->av.xDouble, pB->av.xDouble);
    case XAV_LARGE: return Order(pA->av.xLarge, pB->av.xLarge);
    case XAV_STRING: {
        const XCHAR* a = pA->av.xString;
        const XCHAR* b = pB->av.xString;
        if (a == nullptr || b == nullptr) return XR_INPUT_ERROR;
        // Compares character codes, so case matters and no locale is involved. A text that is a
        // prefix of the other is the smaller one, because its terminator is less than any
        // character: "ab" sorts before "abc".
        for (;; ++a, ++b) {
            if (*a != *b) return *a > *b ? XR_FIRST_GREATER : XR_SECOND_GREATER;
            if (*a == 0) return XR_OK;
        }
    }
    default: return XR_INVALID_VAR_TYPE;
    }
}

// Integer sources widen to int64_t without loss, so a single routine can do all the range checks.
XRESULT XBool2AnyVar(_XAV* pDst, XBOOL v) { return StoreInteger(pDst, v); }
XRESULT XByte2AnyVar(_XAV* pDst, XBYTE v) { return StoreInteger(pDst, v); }
XRESULT XShort2AnyVar(_XAV* pDst, XSHORT v) { return StoreInteger(pDst, v); }
XRESULT XLong2AnyVar(_XAV* pDst, XLONG v) { return StoreInteger(pDst, v); }
XRESULT XWord2AnyVar(_XAV* pDst, XWORD v) { return StoreInteger(pDst, v); }
XRESULT XDWord2AnyVar(_XAV* pDst, XDWORD v) { return StoreInteger(pDst, v); }
XRESULT XLarge2AnyVar(_XAV* pDst, XLARGE v) { return StoreInteger(pDst, v); }
XRESULT XError2AnyVar(_XAV* pDst, XERROR v) { return StoreInteger(pDst, v); }
// The flag lets a Float reach a Float destination unchanged, infinities included; Double and Time
// pass false and are limited.
XRESULT XFloat2AnyVar(_XAV* pDst, XFLOAT v) { return StoreFloating(pDst, v, true); }
XRESULT XDouble2AnyVar(_XAV* pDst, XDOUBLE v) { return StoreFloating(pDst, v, false); }
XRESULT XTime2AnyVar(_XAV* pDst, XTIME v) { return StoreFloating(pDst, v, false); }

XRESULT AssignAnyVarString(_XAV* pDst, const XCHAR* s)
{
    if (XAVType(pDst) != XAV_STRING) return XR_INVALID_VAR_TYPE;
    XCHAR* sOld = pDst->av.xString;
    if (s == nullptr) {
        deletestr(sOld);
        XAVSetStringRaw(pDst, nullptr, 0);
        return XR_OK;
    }
    XLONG n = xstrlen(s);
    // The capacity counts characters including the terminator: with a capacity of 16, a text of 15
    // characters is copied in place and one of 16 needs a new buffer. The recorded capacity stays
    // as it was.
    if (sOld != nullptr && pDst->cap >= n + 1) {
        // memmove: the text may be (part of) the buffer itself.
        std::memmove(sOld, s, static_cast<size_t>(n + 1) * sizeof(XCHAR));
        return XR_OK;
    }
    // Copy before freeing: the text may live in the old buffer.
    XLONG nBlock = 16;
    // nBlock goes in as the block size and is read afterwards as the capacity of the new buffer.
    XCHAR* sNew = newstrn(s, &nBlock);
    deletestr(sOld);
    if (sNew == nullptr) {
        // The old buffer is already gone, so the pointer must be cleared or it would dangle. The
        // previous text is lost when memory runs out.
        XAVSetStringRaw(pDst, nullptr, 0);
        return XR_NO_MEMORY;
    }
    // The capacity field has 16 bits; a larger buffer is recorded as 0xFFFF (never more
    // than it really holds).
    XAVSetStringRaw(pDst, sNew, static_cast<XWORD>(nBlock > 0xFFFF ? 0xFFFF : nBlock));
    return XR_OK;
}

XRESULT XString2AnyVar(_XAV* pDst, XSTRING s)
{
    XSHORT nType = XAVType(pDst);
    switch (nType) {
    case XAV_STRING: return AssignAnyVarString(pDst, s.str);
    case XAV_BOOL:
    case XAV_BYTE:
    case XAV_SHORT:
    case XAV_LONG:
    case XAV_WORD:
    case XAV_DWORD:
    case XAV_FLOAT:
    case XAV_DOUBLE:
    case XAV_TIME:
    case XAV_LARGE:
    case XAV_ERROR: {
        if (s.str == nullptr) return XR_INPUT_ERROR;
        // The words are tried first; any other text falls through to the number parser, so "2" is
        // stored as 1.
        if (nType == XAV_BOOL) {
            if (EqualNoCase(s.str, "true")) {
                pDst->av.xBool = 1;
                return XR_OK;
            }
            if (EqualNoCase(s.str, "false")) {
                pDst->av.xBool = 0;
                return XR_OK;
            }
        }
        double v;
        // Only a text that is no number is refused, and the destination then keeps its value.
        // Other outcomes go on to StoreFloating, which limits v to the destination's type. Since
        // the number passes through a double, a Large text above 2^53 can lose its last digits:
        // 9007199254740993 has no exact double.
        if (valdouble(&v, s.str, -DBL_MAX, DBL_MAX) == XVAL_BAD_FORM) return XR_INPUT_ERROR;
        return StoreFloating(pDst, v, false);
    }
    default: return XR_INPUT_ERROR;
    }
}

XRESULT AnyVar2AnyVar(_XAV* pDst, const _XAV* pSrc)
{
    XRESULT nRes;
    switch (XAVType(pSrc)) {
    case XAV_BOOL: nRes = StoreInteger(pDst, pSrc->av.xBool); break;
    case XAV_BYTE: nRes = StoreInteger(pDst, pSrc->av.xByte); break;
    case XAV_SHORT: nRes = StoreInteger(pDst, pSrc->av.xShort); break;
    case XAV_LONG: nRes = StoreInteger(pDst, pSrc->av.xLong); break;
    case XAV_WORD: nRes = StoreInteger(pDst, pSrc->av.xWord); break;
    case XAV_DWORD: nRes = StoreInteger(pDst, pSrc->av.xDWord); break;
    case XAV_LARGE: nRes = StoreInteger(pDst, pSrc->av.xLarge); break;
    case XAV_ERROR: nRes = StoreInteger(pDst, pSrc->av.xError); break;
    case XAV_FLOAT: nRes = StoreFloating(pDst, pSrc->av.xFloat, true); break;
    case XAV_DOUBLE: nRes = StoreFloating(pDst, pSrc->av.xDouble, false); break;
    case XAV_TIME: nRes = StoreFloating(pDst, pSrc->av.xTime, false); break;
    // The text is copied into the destination's own buffer, so the two any-values never share one.
    case XAV_STRING: nRes = XString2AnyVar(pDst, XSTRING{pSrc->av.xString, pSrc->cap}); break;
    case XAV_REFERENCE:
        if (XAVType(pDst) == XAV_REFERENCE) {
            pDst->av.xRef = pSrc->av.xRef;
            nRes = XR_OK;
        } else {
            // The value stays as it was, but the quality is still copied below.
            nRes = XR_INPUT_ERROR;
        }
        break;
    default: return XR_ASSERTION;
    }
    // Reached after saturation and refused values too, so the destination takes the source's
    // quality whatever nRes says. Its type and flags stay.
    XAVSetQuality(pDst, XAVQuality(pSrc));
    return nRes;
}

double GetDoubleFromAnyVar(const _XAV* pAV)
{
    switch (XAVType(pAV)) {
    case XAV_BOOL:
    case XAV_BYTE: return pAV->av.xByte;
    case XAV_SHORT:
    case XAV_ERROR: return pAV->av.xShort;
    case XAV_LONG: return pAV->av.xLong;
    case XAV_WORD: return pAV->av.xWord;
    case XAV_DWORD: return pAV->av.xDWord;
    case XAV_FLOAT: return pAV->av.xFloat;
    case XAV_DOUBLE:
    case XAV_TIME: return pAV->av.xDouble;
    // Above 2^53 the result is rounded to the nearest double.
    case XAV_LARGE: return static_cast<double>(pAV->av.xLarge);
    default: return 0.0;
    }
}

// bSigned matters only for floating and Large sources. The shorter types and Long return directly,
// and a DWord returns its bit pattern: 4294967295 gives -1 either way.
XLONG GetLongFromAnyVar(const _XAV* pAV, XBOOL bSigned)
{
    const int64_t llMin = bSigned ? INT32_MIN : 0;
    const int64_t llMax = bSigned ? INT32_MAX : 0xFFFFFFFFLL;
    int64_t v;
    switch (XAVType(pAV)) {
    case XAV_LONG: return pAV->av.xLong;
    case XAV_DWORD: return static_cast<XLONG>(pAV->av.xDWord);
    case XAV_WORD: return pAV->av.xWord;
    case XAV_BOOL:
    case XAV_BYTE: return pAV->av.xByte;
    case XAV_SHORT:
    case XAV_ERROR: return pAV->av.xShort;
    case XAV_FLOAT: v = LimitTrunc(pAV->av.xFloat, llMin, llMax); break;
    case XAV_DOUBLE:
    case XAV_TIME: v = LimitTrunc(pAV->av.xDouble, llMin, llMax); break;
    case XAV_LARGE: {
        int64_t ll = pAV->av.xLarge;
        v = ll < llMin ? llMin : (ll > llMax ? llMax : ll);
        break;
    }
    default: return 0;
    }
    // Going through uint32_t keeps the low 32 bits: an unsigned 3000000000 comes back as
    // -1294967296, while a signed -1 stays -1.
    return static_cast<XLONG>(static_cast<uint32_t>(v));  // bit pattern of the limited value
}

XWORD QPropag(XWORD q1, XWORD q2)
{
    // Drops the two lowest bits and everything above the quality byte, which is why whole type
    // words may be passed.
    XWORD a = q1 & 0xFC, b = q2 & 0xFC;
    if (a == b) return a;
    XWORD hi = a > b ? a : b;
    XWORD lo = a > b ? b : a;
    // With a good hi, a good lo gives hi (0xC0 and 0xD8 give 0xD8); otherwise the worse quality
    // wins with its substatus, so 0xC0 and 0x50 give 0x50.
    if ((hi & 0xC0) == 0xC0) return (lo & 0xC0) == 0xC0 ? hi : lo;
    // Two different bad qualities lose their substatus: 0x04 and 0x08 give 0.
    if ((hi & 0x40) == 0) return 0;
    // Here hi is uncertain. Two different uncertain qualities give plain 0x40, while a bad lo is
    // kept as it is: 0x50 and 0x08 give 0x08.
    return (lo & 0x40) ? 0x40 : lo;
}

XWORD QPropagN(XLONG n, ...)
{
    if (n <= 0) return XAVQ_BAD;
    va_list ap;
    va_start(ap, n);
    // Arguments narrower than int are promoted when passed through "...", so each must be read as
    // an int and cut back to a word.
    XWORD q = static_cast<XWORD>(va_arg(ap, int));
    // Combining the first quality with itself only applies the mask, so a single argument is
    // treated like the rest: 0xC3 alone gives 0xC0.
    q = QPropag(q, q);
    for (XLONG i = 1; i < n; ++i) q = QPropag(q, static_cast<XWORD>(va_arg(ap, int)));
    va_end(ap);
    return q;
}

// Changes only the test flag and keeps type, pin flags and quality: setting it turns 0x10C0 into
// 0x18C0.
XWORD SetTestFlag(XWORD* pAvi, XBOOL bFlag)
{
    if (bFlag) *pAvi = static_cast<XWORD>(*pAvi | XAVI_TEST_FLAG);
    else *pAvi = static_cast<XWORD>(*pAvi & ~XAVI_TEST_FLAG);
    return *pAvi;
}

}  // extern "C"
