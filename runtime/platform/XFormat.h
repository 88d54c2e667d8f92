// Bounded formatting and scanning of wide (UTF-16) texts.
//
// The system's format strings are written for the Windows wide printf family and are
// used as they stand: %s and %ls take a wide (XCHAR*) string, %hs and %S a narrow
// (char*) one; %l is 32 bits (XLONG); %I64 and %ll are 64 bits. The output always goes
// into a caller's buffer of known capacity, is always terminated, and numbers are
// formatted and read with '.' as the decimal point whatever the process locale says.
// Nothing here uses the C library's locale-dependent printf or scanf.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "platform/XTypes.h"

extern "C" {

// Formats into buf (cap units, terminator included).
//
// Conversions: d i u x X o (sizes hh h l=32 bit ll I64 I32 I z j t), c (wide char, int
// promoted; %hc and %C a narrow char), s (%s %ls %ws wide; %hs %S narrow), f F e E g G
// (double; %lf the same), p (pointer as upper-case hex digits, zero-filled to pointer
// width), %%. Flags - + space 0 #, width and precision as digits or '*' (a negative
// width means '-', a negative precision none). A null string prints "(null)".
// Narrow strings are read as UTF-8; a byte that does not start a valid UTF-8 sequence
// is taken as a single-byte ANSI character (the code page of tchar2char). Exponents
// have at least two digits. Unknown or unsupported conversions (%n, %a and %L among
// them) are copied to the output as written and take no argument of their own.
//
// Returns the number of units written (terminator excluded). When the output does not
// fit, buf holds the part that fitted (never half a surrogate pair), terminated, and
// the result is -1; -1 also when buf is null or cap is 0 (nothing written). A null fmt
// gives the empty text.
ORV_API XLONG xvsnprintf(XCHAR* buf, size_t cap, const XCHAR* fmt, va_list args);
// As xvsnprintf with the arguments inline.
ORV_API XLONG xsnprintf(XCHAR* buf, size_t cap, const XCHAR* fmt, ...);

// Reads fields from a wide text as described by fmt and stores them through the
// following pointers.
//
// Conversions: d i u x X o with the integer sizes of xvsnprintf (%d into int*, %hu into
// unsigned short*, %ld into XLONG*, %I64d into int64_t* ...); %i reads 0x.. as
// hexadecimal and 0.. as octal. Numbers too large for their destination are stored
// as the nearest limit. f e g E G a (float*, with l double*) read a decimal number
// (inf and nan too; no hexadecimal floats). c stores one XCHAR (no width). s reads a
// word up to white space or the width into a buffer given by TWO arguments: XCHAR* and
// its capacity in units (unsigned int, as with scanf_s); a word that does not fit
// leaves the buffer empty and ends the scan (nothing is ever cut silently). %[set] and
// %[^set] read a non-empty run of characters in (not in) the set into a buffer given
// the same way as for s, without skipping white space first; ']' first in the set is a
// member and "a-z" a range. Narrow destinations (%hs, %hc, %h[, %S, %C) are refused. n stores the units read so far (int*).
// '*' reads a field without storing it. White space in fmt skips any white space;
// other characters must match.
//
// Returns the number of fields stored; -1 when the text ends (or text or fmt is null)
// before the first conversion.
ORV_API XLONG xvsscanf(const XCHAR* text, const XCHAR* fmt, va_list args);
// As xvsscanf with the pointers inline.
ORV_API XLONG xsscanf(const XCHAR* text, const XCHAR* fmt, ...);

}  // extern "C"
