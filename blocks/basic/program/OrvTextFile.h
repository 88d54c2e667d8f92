// The programmable block's text data file: element i is line i, read as a number (comment
// lines, empty lines and text that is no number read 0.0) and written as a 30-byte record
// ("%.16lg " in the C locale, spaces up to byte 27, the line end in bytes 28 and 29).
//
// A line ends at CR or LF; CR LF and LF CR are one line end, two equal characters two. A
// non-negative index counts from the start of the file, a negative one from the current
// position (-1 the line that follows it). The file is read in pieces of nPiece bytes (at most
// kOrvTextPieceMax), so that no line or file size matters to memory.
#pragma once

#include "platform/OSFile.h"
#include "platform/XTypes.h"

constexpr XLONG kOrvTextPieceMax = 1024;

// Element index of the file; 0.0 for a comment line or past the end. The file position is
// left at the start of the line after the element (after 256 bytes of a longer line).
double OrvReadTextNumber(OSFile& f, XLONG index, XLONG nPiece = 256);

// Writes element index: over the line when it is long enough for the number's text, else as a
// record in its place (the rest of the file shifted), or appended after filler records "0".
// 0, or -310 (write), -309 (read), -111 (seek).
XSHORT OrvWriteTextNumber(OSFile& f, XLONG index, double value, XLONG nPiece = 1024);
