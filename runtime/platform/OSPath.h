// Conversions at the operating system's edge (private to the runtime library).
#pragma once

#include <cstddef>
#include <string>

#include "platform/XTypes.h"

// Bytes of a buffer that holds any OSFile path in UTF-8.
constexpr size_t OS_PATH_UTF8_SIZE = 4 * 260 + 1;

// Converts a wide path to UTF-8 with every '\' turned into '/'; false for a null path or
// one that does not fit cap bytes.
bool OSPathToUtf8(const XCHAR* sPath, char* sBuf, size_t nCap);

// Converts a UTF-8 name from the operating system to UTF-16 (cut and terminated);
// false when it was cut.
bool OSNameFromUtf8(const char* sName, XCHAR* sBuf, size_t nCap);

// Index of the last separator ('\' or '/') of a wide path, -1 when there is none.
XLONG OSLastSeparator(const XCHAR* sPath);

// Single-byte code page of text files (Windows-1252): a character to its byte ('_' when
// the code page lacks it) and back.
char OSCharToAnsi(XCHAR c);
XCHAR OSAnsiToChar(unsigned char b);

// Replaces the file at sPath (UTF-8) atomically; 0 or the errno of the failed step.
int OSAtomicReplaceUtf8(const char* sPath, const void* pData, size_t nSize);

// The settings store's directory (UTF-8); false when no directory can be named.
bool OSSettingsDir(std::string& sDir);

// The log file's path as it resolves now (UTF-8, under the print lock); false when no log
// file is named.
bool OSLogFilePath(char* sPath, size_t nSize);

// The checks of OSIsOwnFileBeneath (OSOwnFiles.cpp): the entry sName (UTF-8) of the open
// directory hDir, and the open directory hDir itself.
bool OSIsOwnEntry(int hDir, const char* sName);
bool OSIsOwnDirectory(int hDir);
