// The programmable block's text data file: element i is line i, read as a number (comment
// lines, empty lines and text that is no number read 0.0) and written as a 30-byte record
// ("%.16lg " in the C locale, spaces up to byte 27, the line end in bytes 28 and 29).
//
// A line ends at CR or LF; CR LF and LF CR are one line end, two equal characters two. A
// non-negative index counts from the start of the file, a negative one from the current
// position (-1 the line that follows it). The file is read in pieces of nPiece bytes (at most
// kOrvTextPieceMax), so that no line or file size matters to memory.
//
// A text data file holds at most llMax bytes (kOrvTextFileMax): no access reads or writes a
// byte beyond that offset, so that one access, wherever its index points, moves at most about
// twice that many bytes. A read that needs a byte beyond it (a line that starts there or
// crosses it, in a file that goes on) reports an error instead of a cut or made-up number; a
// write that would make the file longer, and any write into a file that is longer already,
// writes nothing (-310).
#pragma once

#include "platform/OSFile.h"
#include "platform/XTypes.h"

constexpr XLONG kOrvTextPieceMax = 1024;
constexpr XLARGE kOrvTextFileMax = 1 << 18;

// Element index of the file into *pd: 0.0 for a comment line or past the end of the file. The
// file position is left at the start of the line after the element (after 256 bytes of a
// longer line). 0, or -309 (a read failed, or the element lies at or crosses llMax in a file
// that goes on beyond it), -111 (seek); *pd is then 0.0.
XSHORT OrvReadTextNumber(OSFile& f, XLONG index, double* pd, XLONG nPiece = kOrvTextPieceMax,
                         XLARGE llMax = kOrvTextFileMax);

// Writes element index: over the line when it is long enough for the number's text, else as a
// record in its place (the rest of the file shifted), or appended after filler records "0".
// 0, or -310 (write, also beyond llMax), -309 (read), -111 (seek).
XSHORT OrvWriteTextNumber(OSFile& f, XLONG index, double value, XLONG nPiece = kOrvTextPieceMax,
                          XLARGE llMax = kOrvTextFileMax);
