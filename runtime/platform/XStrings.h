// Wide (UTF-16) strings shared by all deliverables.
//
// Strings that objects keep are allocated here and freed with deletestr by whichever
// deliverable ends up owning them, so every deliverable uses these functions.
#pragma once

#include "platform/XTypes.h"

extern "C" {

// Memory for n wide characters (the caller counts the terminator), or null.
ORV_API XCHAR* allocstr(XLONG n);
// Heap copy of s with its terminator; null for a null s or on exhausted memory.
ORV_API XCHAR* newstr(const XCHAR* s);
// Heap copy of s in a buffer of the smallest multiple of *pnBlock characters above its
// length; stores the capacity through pnBlock (0 on exhausted memory).
ORV_API XCHAR* newstrn(const XCHAR* s, XLONG* pnBlock);
// Frees a string of allocstr, newstr or newstrn; null does nothing.
ORV_API void deletestr(XCHAR* s);

// Length of a wide text in code units (0 for null).
ORV_API XLONG xstrlen(const XCHAR* s);

// Converts a wide text with its terminator to the ANSI code page into buf (size bytes):
// units 0 to 255 stand for themselves (ISO 8859-1), any other character (a surrogate
// pair counts as one) becomes '_'. A text longer than size - 1 is cut; buf is always
// terminated when size > 0. A null text gives the empty text. Returns buf.
ORV_API char* tchar2char(const XCHAR* s, char* buf, XLONG size);
// Converts an ANSI (ISO 8859-1) text into buf (size units), cut to size - 1 units and
// terminated when size > 0. A null text gives the empty text. Returns buf.
ORV_API XCHAR* char2tchar(const char* s, XCHAR* buf, XLONG size);

// True when both texts hold the same units; null equals the empty text.
ORV_API bool wcsequal(const XCHAR* s1, const XCHAR* s2);

// 1-based position of the first element of list (elements separated by sep) equal to
// item; -2 when none is, -1 when list or item is null.
ORV_API XLONG findposition(const XCHAR* list, const XCHAR* item, XCHAR sep);
// Copies the n-th (1-based) element of list into buf (cut to cap - 1 units, terminated)
// and returns the element's full length; -1 when list or buf is null, n < 1 or cap < 1;
// -2 when the list has fewer than n elements (buf then holds the empty text).
ORV_API XLONG findsubstring(XLONG n, const XCHAR* list, XCHAR* buf, XLONG cap, XCHAR sep);

// Ordinal comparison of two texts (by code unit): <0, 0, >0. Null compares as empty.
ORV_API XLONG xstrcmp(const XCHAR* s1, const XCHAR* s2);
// As xstrcmp, without regard to case for ASCII and Latin-1 letters.
ORV_API XLONG xstricmp(const XCHAR* s1, const XCHAR* s2);
// Copies src into dst (cap units), cut and terminated; returns the length copied, or -1
// when src was cut (or dst is null or cap is 0). A null src copies the empty text.
ORV_API XLONG xstrcpy(XCHAR* dst, size_t cap, const XCHAR* src);
// Appends src to the text in dst (cap units) in the same way; returns the new length or
// -1 when cut (dst unchanged when it holds no terminator within cap).
ORV_API XLONG xstrcat(XCHAR* dst, size_t cap, const XCHAR* src);

// Converts UTF-16 to UTF-8 for the operating system's edge (file names, console, log
// file). Writes whole characters only, always terminates (cap > 0); an unpaired
// surrogate becomes U+FFFD. Returns the bytes written (terminator excluded), or -1
// when the text was cut (buf holds the characters that fitted) or buf is null or cap 0.
// A null src gives the empty text.
ORV_API XLONG XUtf16ToUtf8(const XCHAR* src, char* buf, size_t cap);
// Converts UTF-8 to UTF-16 in the same way: characters above U+FFFF become surrogate
// pairs (never cut in half), each maximal invalid sequence becomes one U+FFFD. Returns
// the units written or -1 as above.
ORV_API XLONG XUtf8ToUtf16(const char* src, XCHAR* buf, size_t cap);

}  // extern "C"
