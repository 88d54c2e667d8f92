// Text forms of archive data for host tools: archive items and whole blocks of raw archive
// data as lines of text, and the date and time-of-day texts users type for archive queries.
// Output goes to a C stream as UTF-8.
#pragma once

#include <cstdio>

#include "archives/AItems.h"
#include "archives/AReadState.h"

class ORV_API DFormat {
public:
    // One item as a line (several for a group): the time stamp, then in log form the log
    // level and the text, otherwise the class name and the item's fields.
    static void PrintArchiveItem(FILE* pFile, const AReadState* pRS, const _ACI* pItem, bool bLog);
    // Every item of a block of raw archive data (up to the end of the data or an error).
    static void PrintArchiveData(FILE* pFile, const XBYTE* pData, XLONG lLen, AReadState* pRS, bool bLog);
    // The same into a wide text buffer of nCap units (always terminated); the length.
    static XLONG FormatArchiveItem(XCHAR* sBuf, XLONG nCap, const AReadState* pRS, const _ACI* pItem, bool bLog);

    // "y-m-d" to the time stamp of the day's start: 0 (a lone 0 gives 0), -106 for fewer
    // than three fields or a date that does not exist, -213 for a year outside 2000-2100.
    static XRESULT TCharDate2Ticks(const XCHAR* sText, _GTS* pts);
    // "h:m:s.f" to nanoseconds since midnight: 0, -106 for a fraction that is not a number,
    // -213 for a field out of range.
    static XRESULT TCharTime2Ticks(const XCHAR* sText, _GTS* pts);

    // Texts of the archive tables.
    static const XCHAR* ClassName(XBYTE bType);
    static const XCHAR* SystemSubtypeText(XBYTE bSub);
    static const XCHAR* SystemLevelText(XBYTE bSub, XBYTE bLevel);
    static const XCHAR* LogLevelText(XBYTE bLevel);
};
