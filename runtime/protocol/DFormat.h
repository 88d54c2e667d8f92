// Text forms for host tools: any-values with their formats, enumerations and bit lists,
// quality bytes, class identifiers, archive items and whole blocks of raw archive data, and
// the date and time-of-day texts users type for archive queries. Archive output goes to a C
// stream as UTF-8. A DFormat object holds a field width and the preferred formats.
#pragma once

#include <cstdio>

#include "archives/AItems.h"
#include "archives/AReadState.h"

struct _XAV;
struct _XCLSID;
class DItemID;

// Flags of the value forms: bits 0-1 a format number, bit 2 enumeration forms, bit 3 bit lists.
constexpr XWORD DFMT_FORMAT_MASK = 0x3;
constexpr XWORD DFMT_ENUM = 0x4;
constexpr XWORD DFMT_BITLIST = 0x8;

class ORV_API DFormat {
public:
    // Width 15 and no preferred formats.
    DFormat() { PrepareFormat(15, -1, -1, -1); }
    explicit DFormat(XSHORT nWidth) { PrepareFormat(nWidth, -1, -1, -1); }

    // A negative width selects precision mode (floating values by significant digits) with
    // its absolute value; a format above 3 becomes -1 (take it from each call's flags).
    void PrepareFormat(XSHORT nWidth, XSHORT nFloat, XSHORT nInt, XSHORT nBool);
    XSHORT GetNumLen() const { return m_nNumLen; }
    XSHORT GetIntFormat() const { return m_nIntFmt; }
    XSHORT GetBoolFormat() const { return m_nBoolFmt; }
    XSHORT GetFloatFormat() const { return m_nFloatFmt; }
    bool IsPrecisionMode() const { return m_bPrec != 0; }
    // The strdouble parameters of a floating format for 4-byte (bDouble false) or 8-byte values.
    void GetFloatParams(XSHORT nFormat, bool bDouble, XLONG* pD, XLONG* pM) const;

    // The kind of a kind character ('$', '*', '&', '@', '^', 'T', 'Q', 'E', 'B', 'I', 'O',
    // 'V', 'A', 'S'), -1 for any other.
    static XSHORT FindKindChar(XCHAR c);
    // The identifier's text ("$[E]", "*[M2]", "B[3;4]", "I[3;4;2]D", "~I[3;4;2]D",
    // "A[3;4;0]D[7]", "A[3;4;0]D[2..5]"); nSize is the room of sOut, terminator included. An
    // identifier of a kind above 13 gives an empty text.
    static void PrintID(XCHAR* sOut, XDWORD nSize, const DItemID* pID);
    // Reads that text back (the first word of sText). On any failure the identifier is left
    // an error identifier (all fields all ones).
    static void ScanID(DItemID* pID, const XCHAR* sText);

    // The value text; its length. nSize is the room of sOut, terminator included.
    XDWORD PrintValue(XCHAR* sOut, XDWORD nSize, const _XAV* pValue, XWORD wFlags, const XCHAR* sEnum) const;
    // PrintValue without leading blanks and tabs and without trailing characters up to blank.
    XDWORD PrintPureValue(XCHAR* sOut, XDWORD nSize, const _XAV* pValue, XWORD wFlags, const XCHAR* sEnum) const;
    // Reads a value of the any-value's type (set by the caller) within low and high: 0, -217
    // out of range, -106 unreadable, -209 a type without a text form, -311 a malformed bit
    // list, -100 without memory.
    static XRESULT ScanValue(_XAV* pValue, const XCHAR* sText, double dLow, double dHigh, XWORD wFlags,
                             const XCHAR* sEnum);
    // Value-type letter of a type word ("?bBilwWFDTLES!"; type words from 0xF000 up give '!').
    static XCHAR Type2Char(XWORD wAvi);
    // Boolean text of format (nFormat mod 4) for false (0) or true.
    static const XCHAR* GetXBoolText(XWORD nFormat, XBYTE bValue);
    // Three characters (no terminator): status, sub-status, limit; 3.
    static int PrintQuality(XCHAR* sOut, XWORD wQuality);
    // The 36-character lower-case form without braces.
    static void PrintCLSID(XCHAR* sOut, XDWORD nSize, const _XCLSID* pId);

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

    // Texts of the archive tables: class names by item type, system subtypes and their event
    // levels, Bool and value alarm subtypes, text alarm subtypes, log levels ("????" or "??"
    // outside the tables).
    static const XCHAR* GetArcClassName(XBYTE bType);
    static const XCHAR* GetArcSystemSubtypes(XBYTE bSub);
    static const XCHAR* GetArcSystemLevels(XBYTE bSub, XBYTE bLevel);
    static const XCHAR* GetArcBoolSubtypes(XBYTE bSub);
    static const XCHAR* GetArcValSubtypes(XBYTE bSub);
    static const XCHAR* GetStrAlSubtypes(XBYTE bSub);
    static const XCHAR* GetLogArcLevelStrings(XBYTE bLevel);

protected:
    // The text of the enumeration item numbered lValue, or the number followed by question
    // marks up to the width.
    XDWORD PrintEnumValue(XCHAR* sOut, XDWORD nSize, XLONG lValue, const XCHAR* sEnum) const;
    // A number, or the 1-based position of the first item the text begins with: the number
    // (positive on success), -1 or -2 when nothing matched, or the store's error.
    static XRESULT ScanEnumValue(const XCHAR* sText, _XAV* pValue, const XCHAR* sEnum);

private:
    XSHORT m_nNumLen = 15;
    XBYTE m_bPrec = 0;
    XSHORT m_nBoolFmt = -1;
    XSHORT m_nIntFmt = -1;
    XSHORT m_nFloatFmt = -1;
    XLONG m_aFloatPar[4][2] = {};
    XLONG m_aDoublePar[4][2] = {};
};

// ---- Trend data ---------------------------------------------------------------------------

struct _DTRS;
struct _RTGC;

// Prints the samples of a trend read-out: "Trend: " and the title, with bNames the signal
// names ("u1: ..."), then per sample its time stamp and each signal's value. The data holds
// the read state's lDataSize bytes: the time stamps of the samples, then each signal's
// values of the same samples, all big-endian, values of the configuration's type. Only
// whole samples are printed; a configuration without a numeric value type prints no samples.
ORV_API void PrintTrendData(FILE* pFile, const XBYTE* pData, const _DTRS* pState, const _RTGC* pCfg, bool bNames);
