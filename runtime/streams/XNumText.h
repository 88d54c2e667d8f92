// Number texts: numbers into wide texts and wide texts back into numbers.
//
// Every to-text function writes into a caller's buffer of `nSize` characters (terminator
// included), never past it, and always terminates it when nSize > 0 (a text that does not
// fit is cut). Texts use the "C" conventions ('.' decimal point) whatever the locale is.
//
// The parsers store the number they read and return a range-check result: 0 in range,
// -1 below the minimum, 1 above the maximum, -2 not a number of the expected form (nothing
// stored). A null text or result pointer gives -2.
#pragma once

#include "platform/XTypes.h"

// Range-check results of the parsers.
enum : XSHORT {
    XVAL_IN_RANGE = 0,
    XVAL_BELOW = -1,
    XVAL_ABOVE = 1,
    XVAL_BAD_FORM = -2,
};

extern "C" {

// x with nDigits significant digits (limited to 2 to 15): fixed notation for decimal
// exponents -3 to nDigits + 3, else "d.ddde<exp>"; trailing zeros dropped.
ORV_API XCHAR* strdoubleprec(XCHAR* buf, XLONG nSize, double x, XLONG nDigits);
// x in a field of width W with D decimals ("%*.*f"), switching to exponential notation
// ("%*.*E" with the exponent shortened to its needed digits) when M > 0, or when the
// rounded value would not fit the width or would show as zero.
ORV_API XCHAR* strdouble(XCHAR* buf, XLONG nSize, double x, XSHORT W, XSHORT D, XSHORT M);
// As strdouble without a width.
ORV_API XCHAR* strdoublemin(XCHAR* buf, XLONG nSize, double x, XSHORT D, XSHORT M);
// "%*ld", "%*lu", "%*I64d", "%*I64u" (a negative width left-justifies).
ORV_API XCHAR* strlong(XCHAR* buf, XLONG nSize, XLONG v, XSHORT nWidth);
ORV_API XCHAR* strulong(XCHAR* buf, XLONG nSize, XDWORD v, XSHORT nWidth);
ORV_API XCHAR* strlarge(XCHAR* buf, XLONG nSize, XLARGE v, XSHORT nWidth);
ORV_API XCHAR* strularge(XCHAR* buf, XLONG nSize, uint64_t v, XSHORT nWidth);
// "%0*lX": upper-case hexadecimal digits, zero-padded to the width.
ORV_API XCHAR* strhex(XCHAR* buf, XLONG nSize, XDWORD v, XSHORT nWidth);
// Binary digits without leading zeros, zero-padded to the width (0 to 32).
ORV_API XCHAR* strbin(XCHAR* buf, XLONG nSize, XDWORD v, XSHORT nWidth);
// The 1-based numbers of the set bits of a mask, runs of three or more as ranges
// ("1..3,5"). sSpec: list separator, then the range text (at most 5 characters); null for
// "," and "..". 0; -1 for a null buffer, capacity 0 or a too long range text; -2 when the
// text did not fit (the buffer holds the elements that fitted).
ORV_API XSHORT strlist(XCHAR* buf, XLONG nCap, XDWORD dwMask, const XCHAR* sSpec);

// A floating-point number ("C" form, leading blanks allowed, nothing after it); the empty
// text reads as 0. A number beyond the double range reads as an infinity.
ORV_API XSHORT valdouble(double* pd, const XCHAR* s, double dMin, double dMax);
// A decimal 32-bit number; the text ends after it or continues with ':'. A number beyond
// the 32-bit range stores the limit and reports it as out of range.
ORV_API XSHORT vallong(XLONG* pl, const XCHAR* s, XLONG lMin, XLONG lMax);
ORV_API XSHORT valulong(XDWORD* pdw, const XCHAR* s, XDWORD dwMin, XDWORD dwMax);
// A decimal 64-bit number with nothing after it.
ORV_API XSHORT vallarge(XLARGE* pll, const XCHAR* s, XLARGE llMin, XLARGE llMax);
ORV_API XSHORT valularge(uint64_t* pull, const XCHAR* s, uint64_t ullMin, uint64_t ullMax);
// A hexadecimal 32-bit number (an 0x prefix is allowed) with nothing after it, compared
// signed (valhex) or unsigned (valuhex); more than 32 bits give -2.
ORV_API XSHORT valhex(XLONG* pl, const XCHAR* s, XLONG lMin, XLONG lMax);
ORV_API XSHORT valuhex(XDWORD* pdw, const XCHAR* s, XDWORD dwMin, XDWORD dwMax);
// Binary digits after leading white space; more than 32 significant bits give -2.
ORV_API XSHORT valbin(XDWORD* pdw, const XCHAR* s, XDWORD dwMin, XDWORD dwMax);
// Reads a bit list as strlist writes it, for bits 1 to nHighest (1 to 32). 0; 1 for a
// text without separator whose only element is no number or 0 (mask empty); -1 bad
// arguments; -2 an element without a number; -3 text after a number or overlapping
// elements; -4 a number outside 1 to nHighest or a descending range.
ORV_API XSHORT vallist(XDWORD* pdwMask, const XCHAR* s, XSHORT nHighest, const XCHAR* sSpec);

}  // extern "C"
