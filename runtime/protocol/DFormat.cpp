// Text forms of archive items and of the date and time texts of archive queries.
#include "protocol/DFormat.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "archives/AArcBase.h"
#include "items/DItemID.h"
#include "platform/XFormat.h"
#include "platform/XResult.h"
#include "platform/XStrings.h"
#include "protocol/DXdgRecords.h"
#include "registry/GObject.h"
#include "streams/XAnyVar.h"
#include "streams/XBigEndian.h"
#include "streams/XNumText.h"

namespace {

// Indexed by the type bits of an item's kind, so the order is that of the type numbers. Every name
// is padded to eight characters, which keeps the columns of a listing aligned.
const XCHAR* const kClass[32] = {
    u"System  ", u"AlBool  ", u"AlByte  ", u"AlShort ", u"AlLong  ", u"AlWord  ", u"AlDWord ", u"AlFloat ",
    u"AlDouble", u"AlTime  ", u"AlLarge ", u"AlError ", u"AlString", u"-Res 13-", u"-Res 14-", u"-Res 15-",
    u"-Res 16-", u"GrBool  ", u"GrByte  ", u"GrShort ", u"GrLong  ", u"GrWord  ", u"GrDWord ", u"GrFloat ",
    u"GrDouble", u"GrTime  ", u"GrLarge ", u"GrError ", u"-Res 28-", u"-Res 29-", u"-Res 30-", u"AlAckn  "};
// The subtype also selects the level table in GetArcSystemLevels: 1 takes the executive events, 2
// the archive events, and the date mark has no level text.
const XCHAR* const kSysSub[3] = {u"Date Mark", u"Executive events", u"Archive events"};
const XCHAR* const kExecLevel[8] = {u"============  RESET  ============", u"Download Begin", u"Download End",
                                    u"Download Failed", u"Executive stopped", u"Executive started",
                                    u"Swap of executives", u"Set time"};
const XCHAR* const kArcLevel[8] = {u"Archive cleared",
                                   u"Reconstruction from SAVED variables",
                                   u"Reconstruction from NORMAL variables",
                                   u"Archive check summ error - cleared",
                                   u"Archive integrity error - cleared",
                                   u"Change of Archive size(s) - cleared",
                                   u"Archive file size limit exceeded",
                                   u"Archive buffer overflow"};
const XCHAR* const kBoolSub[8] = {u"H->L", u"L->H", u"?2??", u"?3??", u"?4??", u"?5??", u"?6??", u"SYST"};
const XCHAR* const kValueSub[8] = {u"LoLo", u"Lo  ", u"Hi  ", u"HiHi", u"data", u"?5??", u"?6??", u"SYST"};
const XCHAR* const kTextSub[8] = {u"Norm", u"LogF", u"Arch", u"User", u"?4??", u"?5??", u"?6??", u"SYST"};

// Appends formatted text to a bounded buffer.
class Out {
public:
    // Stores an empty text at once, so the buffer is terminated even when nothing is added.
    Out(XCHAR* s, XLONG n) : m_s(s), m_n(n), m_len(0)
    {
        if (m_n > 0)
            m_s[0] = 0;
    }
    // Formats behind the text already there. Once the buffer is full, further calls return at
    // once.
    void Add(const XCHAR* fmt, ...)
    {
        if (m_len >= m_n - 1)
            return;
        va_list a;
        va_start(a, fmt);
        XLONG r = xvsnprintf(m_s + m_len, static_cast<size_t>(m_n - m_len), fmt, a);
        va_end(a);
        // A negative result is taken as text that did not fit: the length jumps to the last
        // position. With a capacity of 10 it becomes 9, and the next call finds 9 >= 9 and adds
        // nothing.
        m_len = r < 0 ? m_n - 1 : m_len + r;
    }
    XLONG Len() const { return m_len; }

private:
    XCHAR* m_s;
    XLONG m_n;
    XLONG m_len;
};

// Capacity of one printed item in UTF-16 units (a Bool group of 256 values is the longest).
constexpr XLONG kItemText = 4096;

// One UTF-16 unit needs at most three bytes in UTF-8, so four per unit also leave room for the
// terminator. The size rests on kItemText, so a caller's text has to come from a buffer of that
// capacity. Without memory or on a failed conversion nothing is written.
void WriteUtf8(FILE* f, const XCHAR* s)
{
    std::unique_ptr<char[]> p(new (std::nothrow) char[4 * kItemText]);
    if (p && XUtf16ToUtf8(s, p.get(), 4 * kItemText) > 0)
        fputs(p.get(), f);
}

// Group values in their line layout.
void AddGroupValues(Out& o, const _ACI* p)
{
    const XBYTE bType = p->bKind & ATYPE_MASK;
    // For groups the level byte holds the number of values. A byte cannot hold 256, so 0 in a Bool
    // group stands for it.
    const XLONG n = (bType == ATYPE_GBOOL && p->bLevel == 0) ? 256 : p->bLevel;
    XLONG nPerLine = 0;
    const XCHAR* sOpen = u"\n ";
    switch (bType) {
    case ATYPE_GBOOL: nPerLine = 32; sOpen = u"\n  "; break;
    case ATYPE_GBYTE: nPerLine = 16; break;
    case ATYPE_GROUP + ATYPE_SHORT: nPerLine = 10; break;
    case ATYPE_GROUP + ATYPE_LONG: nPerLine = 6; break;
    case ATYPE_GROUP + ATYPE_WORD: nPerLine = 10; break;
    case ATYPE_GROUP + ATYPE_DWORD: nPerLine = 6; break;
    case ATYPE_GROUP + ATYPE_FLOAT: nPerLine = 6; break;
    case ATYPE_GROUP + ATYPE_DOUBLE:
    case ATYPE_GROUP + ATYPE_TIME: nPerLine = 4; break;
    // A group type without a line layout ends here with a message. The loop below divides by
    // nPerLine, so it may not be reached with 0.
    default:
        o.Add(u"%s", u"UNKNOWN ARCHIVE GROUP CLASS !!!\n");
        return;
    }
    for (XLONG i = 0; i < n; ++i) {
        // True for the first value too, so the values start on a line of their own below the
        // header. A Bool group of 256 takes eight lines of 32.
        if (i % nPerLine == 0)
            o.Add(u"%s", sOpen);
        switch (bType) {
        // Bool values are packed eight to a byte, lowest bit first: value 10 is bit 2 of byte 1.
        case ATYPE_GBOOL: o.Add(u" %i", (p->v.ag.ab[i / 8] >> (i % 8)) & 1); break;
        case ATYPE_GBYTE: o.Add(u" %3i", p->v.ag.ab[i]); break;
        case ATYPE_GROUP + ATYPE_SHORT: o.Add(u" %5i", p->v.ag.an[i]); break;
        case ATYPE_GROUP + ATYPE_LONG: o.Add(u" %10li", p->v.ag.al[i]); break;
        case ATYPE_GROUP + ATYPE_WORD: o.Add(u" 0x%04x", p->v.ag.aw[i]); break;
        case ATYPE_GROUP + ATYPE_DWORD: o.Add(u" 0x%08x", p->v.ag.adw[i]); break;
        case ATYPE_GROUP + ATYPE_FLOAT: o.Add(u" %10f", static_cast<double>(p->v.ag.af[i])); break;
        // Double and Time groups share this case, since both are stored as doubles.
        default: o.Add(u" %18f", p->v.ag.ad[i]); break;
        }
    }
    o.Add(u"%s", u"\n");
}

}  // namespace

const XCHAR* DFormat::GetArcClassName(XBYTE bType) { return kClass[bType & ATYPE_MASK]; }

const XCHAR* DFormat::GetArcSystemSubtypes(XBYTE bSub) { return bSub <= 2 ? kSysSub[bSub] : u"????"; }

const XCHAR* DFormat::GetArcBoolSubtypes(XBYTE bSub) { return bSub < 8 ? kBoolSub[bSub] : u"????"; }

const XCHAR* DFormat::GetArcValSubtypes(XBYTE bSub) { return bSub < 8 ? kValueSub[bSub] : u"????"; }

const XCHAR* DFormat::GetStrAlSubtypes(XBYTE bSub) { return bSub < 8 ? kTextSub[bSub] : u"????"; }

// The meaning of the level depends on the subtype, so the same level 1 reads "Download Begin" for
// an executive event and "Reconstruction from SAVED variables" for an archive event.
const XCHAR* DFormat::GetArcSystemLevels(XBYTE bSub, XBYTE bLevel)
{
    if (bSub == 0)
        return u"";
    if (bSub == 1)
        return bLevel < 8 ? kExecLevel[bLevel] : u"????";
    if (bSub == 2)
        return bLevel < 8 ? kArcLevel[bLevel] : u"????";
    return u"????";
}

const XCHAR* DFormat::GetLogArcLevelStrings(XBYTE bLevel)
{
    switch (bLevel) {
    case 10: return u"W ";
    case 20: return u"R ";
    case 30: return u"V ";
    case 40: return u"I ";
    case 50: return u"W ";
    case 60: return u"E ";
    default: return u"??";
    }
}

// Writes one item as text ending with a newline and returns its length. The log form drops the
// class name and, for texts, the subtype, level number and ID. A buffer that is too small cuts the
// text.
XLONG DFormat::FormatArchiveItem(XCHAR* sBuf, XLONG nCap, const AReadState* pRS, const _ACI* p, bool bLog)
{
    Out o(sBuf, nCap);
    // An item stores just its time within the day, 48 bits split into a high word and a low double
    // word; the day comes from the read state. So the state has to be the one at which this item
    // was read, or the item is shown under another date.
    const _GTS ts = static_cast<_GTS>(pRS->GetRSDate()) * GTS_DAY +
                    static_cast<_GTS>((static_cast<uint64_t>(p->wTimeHi) << 32) | p->dwTimeLo);
    XCHAR sTime[30];
    TimeStampToString(sTime, 30, &ts, 3);
    const XBYTE bType = p->bKind & ATYPE_MASK;
    // The upper three bits of the kind byte are the subtype: 0x61 gives 3.
    const XBYTE bSub = static_cast<XBYTE>(p->bKind >> 5);
    if (bLog)
        o.Add(u"%s ", sTime);
    else
        o.Add(u"%s %s ", sTime, GetArcClassName(bType));
    // The group types lie above the text type, apart from the acknowledge type, which is excluded
    // here and handled next. The order of these tests depends on that numbering.
    if (bType > ATYPE_TEXT && bType != ATYPE_ACKN) {
        // No newline here, because AddGroupValues opens its first line with one.
        o.Add(u"nCount =%3i    ID=%5i", (bType == ATYPE_GBOOL && p->bLevel == 0) ? 256 : p->bLevel, p->wID);
        AddGroupValues(o, p);
    } else if (bType == ATYPE_ACKN) {
        o.Add(u"%s", u"UNKNOWN ALARM CLASS !!!\n");
    } else if (bType == ATYPE_SYSTEM) {
        o.Add(u"%s: %s\n", GetArcSystemSubtypes(bSub), GetArcSystemLevels(bSub, p->bLevel));
    } else if (bType == ATYPE_BOOL) {
        o.Add(u"%s : Lvl=%3i ID=%5i\n", GetArcBoolSubtypes(bSub), p->bLevel, p->wID);
    } else if (bType == ATYPE_TEXT) {
        const XCHAR* s = p->v.txt.pText;
        if (bLog) {
            o.Add(u"%s %s", GetLogArcLevelStrings(p->bLevel), s != nullptr ? s : u"<null>");
            // A log message may bring its own newline; one is added only when it is absent, so
            // entries neither run together nor leave blank lines. A null text has length 0 and
            // gets one.
            const XLONG n = s != nullptr ? xstrlen(s) : 0;
            if (n == 0 || s[n - 1] != u'\n')
                o.Add(u"%s", u"\n");
        } else {
            o.Add(u"%s : Lvl=%3i ID=%5i \"%s\"\n", GetStrAlSubtypes(bSub), p->bLevel, p->wID, s != nullptr ? s : u"<null>");
        }
    } else {
        const XCHAR* sSub = GetArcValSubtypes(bSub);
        switch (bType) {
        case ATYPE_BYTE: o.Add(u"%s : Lvl=%3i ID=%5i Val=%i\n", sSub, p->bLevel, p->wID, p->v.al.b); break;
        case ATYPE_SHORT:
        case ATYPE_ERROR: o.Add(u"%s : Lvl=%3i ID=%5i Val=%i\n", sSub, p->bLevel, p->wID, p->v.al.n); break;
        case ATYPE_WORD: o.Add(u"%s : Lvl=%3i ID=%5i Val=%i\n", sSub, p->bLevel, p->wID, p->v.al.w); break;
        case ATYPE_LONG: o.Add(u"%s : Lvl=%3i ID=%5i Val=%li\n", sSub, p->bLevel, p->wID, p->v.al.l); break;
        case ATYPE_DWORD: o.Add(u"%s : Lvl=%3i ID=%5i Val=%lu\n", sSub, p->bLevel, p->wID, p->v.al.dw); break;
        case ATYPE_FLOAT:
            o.Add(u"%s : Lvl=%3i ID=%5i Val=%f\n", sSub, p->bLevel, p->wID, static_cast<double>(p->v.al.f));
            break;
        case ATYPE_LARGE:
            o.Add(u"%s : Lvl=%3i ID=%5i Val=%lld\n", sSub, p->bLevel, p->wID, static_cast<long long>(p->v.al.lg));
            break;
        // Double and Time values both end here and print from the double member.
        default: o.Add(u"%s : Lvl=%3i ID=%5i Val=%f\n", sSub, p->bLevel, p->wID, p->v.al.d); break;
        }
    }
    return o.Len();
}

// Formats into a heap buffer rather than the stack and flushes after each item, so the output
// keeps up with the reading. Without memory the item is skipped.
void DFormat::PrintArchiveItem(FILE* pFile, const AReadState* pRS, const _ACI* pItem, bool bLog)
{
    std::unique_ptr<XCHAR[]> p(new (std::nothrow) XCHAR[kItemText]);
    if (!p)
        return;
    FormatArchiveItem(p.get(), kItemText, pRS, pItem, bLog);
    WriteUtf8(pFile, p.get());
    fflush(pFile);
}

// Walks a block of archive data: the first read starts the state in pRS, and each following one
// continues from it. Any result other than XR_OK ends the listing, without telling the caller
// which it was.
void DFormat::PrintArchiveData(FILE* pFile, const XBYTE* pData, XLONG lLen, AReadState* pRS, bool bLog)
{
    _ACI item;
    XLONG l = lLen;
    XRESULT r = ReadFirstItemFromData(pData, &l, pRS, &item);
    while (r == XR_OK) {
        PrintArchiveItem(pFile, pRS, &item, bLog);
        // The item is cleared after printing and before the next read fills the same structure.
        AClearAlarmItem(&item);
        // The length is passed by pointer and may be changed by the call, so it is set back to the
        // full block each time; the position is kept in the read state instead.
        l = lLen;
        r = ReadNextItemFromData(pData, &l, pRS, &item);
    }
}

// Reads "year-month-day" into the ticks of that day's start. On an error *pts stays as it was.
XRESULT DFormat::TCharDate2Ticks(const XCHAR* sText, _GTS* pts)
{
    int y = 0, m = 0, d = 0;
    // A null text yields -1 and so falls into the same error as a text with fewer than three
    // numbers.
    const XLONG n = sText != nullptr ? xsscanf(sText, u"%d-%d-%d", &y, &m, &d) : -1;
    // A lone "0" is accepted as time 0, which lets a query leave the date open; "0-5" already has
    // two numbers and is refused.
    if (n == 1 && y == 0) {
        *pts = 0;
        return XR_OK;
    }
    if (n < 3)
        return XR_INVALID_PARAM;
    // A year outside 2000 to 2100 gives a range error, while an impossible day such as 2024-02-30
    // is an invalid parameter from the next check.
    if (y < 2000 || y > 2100)
        return XR_RANGE_CHECK;
    if (m < 1 || m > 12 || d < 1 || !IsDateOK(static_cast<XWORD>(y), static_cast<XWORD>(m), static_cast<XWORD>(d)))
        return XR_INVALID_PARAM;
    *pts = static_cast<_GTS>(GetDaysFromOrigin(static_cast<XWORD>(y), static_cast<XWORD>(m), static_cast<XWORD>(d))) *
           GTS_DAY;
    return XR_OK;
}

// Reads "h:m:s.fraction" into the ticks since midnight. Parts that are left out stay 0, so "12:30"
// means 12:30:00.
XRESULT DFormat::TCharTime2Ticks(const XCHAR* sText, _GTS* pts)
{
    int h = 0, m = 0, s = 0;
    XCHAR sFrac[32] = {};
    if (sText == nullptr)
        return XR_INVALID_PARAM;
    xsscanf(sText, u"%d:%d:%d.%s", &h, &m, &s, sFrac, 32u);
    XLONG ns = 0;
    // The fraction is read as text because its leading zeros count: padded to nine digits it is
    // the number of nanoseconds. ".5" becomes 500000000 and ".05" becomes 050000000, that is
    // 50000000; digits after the ninth are ignored.
    if (sFrac[0] != 0) {
        XCHAR sPad[10];
        XLONG i = 0;
        for (; i < 9 && sFrac[i] != 0; ++i) {
            if (sFrac[i] < u'0' || sFrac[i] > u'9')
                return XR_INVALID_PARAM;
            sPad[i] = sFrac[i];
        }
        for (; i < 9; ++i)
            sPad[i] = u'0';
        sPad[9] = 0;
        for (i = 0; i < 9; ++i)
            ns = ns * 10 + (sPad[i] - u'0');
    }
    // The hour ends at 23 and the second at 59, so "24:00:00" and a leap second are refused.
    if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 59)
        return XR_RANGE_CHECK;
    *pts = static_cast<_GTS>(GetNanoSecOfDay(static_cast<XWORD>(h), static_cast<XWORD>(m), static_cast<XWORD>(s),
                                              static_cast<XDWORD>(ns)));
    return XR_OK;
}

// ---- Value forms ------------------------------------------------------------------------------

namespace {

// The first index is the Bool format, the second the value. PrintValue picks one row, while
// ScanValue accepts the words of all four.
const XCHAR* const kBoolText[4][2] = {{u"off", u"on"}, {u"0", u"1"}, {u"L", u"H"}, {u"FALSE", u"TRUE"}};
// The position in this string is the type number: PrintID and Type2Char go from number to letter,
// ScanID from letter to number. The marks at the end cover the numbers 13 to 16, which have no
// letter.
constexpr const XCHAR* kTypeLetters = u"?bBilwWFDTLES!!!!";
// The largest finite float, written as a double. ScanValue cuts its limits to it, so that a number
// within them can be converted to float.
constexpr double kFloatMax = 3.4028234663852886e38;

// Lets callers measure a text that may be null; null counts as empty.
XLONG Len(const XCHAR* s) { return s != nullptr ? xstrlen(s) : 0; }

// Copies s into out (room nSize with terminator); a longer text is cut and ends with '*'.
XDWORD CopyCut(XCHAR* out, XDWORD nSize, const XCHAR* s)
{
    // nSize has to be at least 1, because a terminator is written in any case. The result is the
    // length without it.
    const XLONG n = Len(s);
    const XLONG room = static_cast<XLONG>(nSize) - 1;
    if (n <= room) {
        memcpy(out, s, static_cast<size_t>(n) * sizeof(XCHAR));
        out[n] = 0;
        return static_cast<XDWORD>(n);
    }
    memcpy(out, s, static_cast<size_t>(room) * sizeof(XCHAR));
    out[room] = 0;
    // The mark replaces the last character that fitted: "Executive" with nSize 6 becomes "Exec*".
    // With no room at all, just the terminator remains.
    if (room > 0)
        out[room - 1] = u'*';
    return static_cast<XDWORD>(room);
}

// nCount copies of c, at most the room.
XDWORD Fill(XCHAR* out, XDWORD nSize, XCHAR c, XLONG nCount)
{
    // The count is limited on both sides: to the room less the terminator, and to 0 when a
    // negative width is asked for.
    XLONG n = nCount < static_cast<XLONG>(nSize) - 1 ? nCount : static_cast<XLONG>(nSize) - 1;
    if (n < 0)
        n = 0;
    for (XLONG i = 0; i < n; ++i)
        out[i] = c;
    out[n] = 0;
    return static_cast<XDWORD>(n);
}

bool IsUnsignedType(XSHORT t) { return t == ATYPE_BYTE || t == ATYPE_WORD || t == ATYPE_DWORD; }
bool IsIntType(XSHORT t) { return t == ATYPE_BYTE || t == ATYPE_SHORT || t == ATYPE_LONG || t == ATYPE_WORD || t == ATYPE_DWORD; }

// Hexadecimal digits of a type's width: 2 for a byte, 4 for 16 bits, 8 otherwise. Binary output
// uses four times as many.
XLONG Digits(XSHORT t) { return t == ATYPE_BYTE ? 2 : (t == ATYPE_SHORT || t == ATYPE_WORD) ? 4 : 8; }

// The number of an enumeration item ("<n>:" or "off:"/"on:" counted from 1), and where its
// text starts; false for an item without a number.
bool ItemNumber(const XCHAR* p, const XCHAR* pEnd, XLONG* pCounter, XLONG* pNumber)
{
    while (p < pEnd && *p == u' ')
        ++p;
    // Compares within the item only: the length test makes sure that the colon after the word
    // still lies before pEnd.
    auto word = [&](const XCHAR* w) {
        const XLONG n = xstrlen(w);
        return pEnd - p > n && memcmp(p, w, static_cast<size_t>(n) * sizeof(XCHAR)) == 0 && p[n] == u':';
    };
    // These words take their number from the counter, and numbered items leave it alone:
    // "off:Stop|on:Run" counts as 1 and 2.
    if (word(u"off") || word(u"on")) {
        *pNumber = (*pCounter)++;
        return true;
    }
    bool bNeg = false;
    if (p < pEnd && (*p == u'-' || *p == u'+'))
        bNeg = *p++ == u'-';
    const XCHAR* pDigits = p;
    int64_t v = 0;
    // Stops once the value reaches 2^32, so the multiplication cannot overflow. For "99999999999:"
    // ten digits are read, the next character is another digit instead of the colon, and the item
    // has no number.
    while (p < pEnd && *p >= u'0' && *p <= u'9' && v < 0x100000000LL)
        v = v * 10 + (*p++ - u'0');
    if (p == pDigits || p >= pEnd || *p != u':')
        return false;
    *pNumber = static_cast<XLONG>(bNeg ? -v : v);
    return true;
}

}  // namespace

// Sets the width and formats that PrintValue uses. A negative width selects the precision form
// with its absolute value. A format above 3 becomes -1, which leaves the choice to the flags of
// each print call.
void DFormat::PrepareFormat(XSHORT nWidth, XSHORT nFloat, XSHORT nInt, XSHORT nBool)
{
    m_bPrec = nWidth < 0 ? 1 : 0;
    m_nNumLen = static_cast<XSHORT>(nWidth < 0 ? -nWidth : nWidth);
    m_nFloatFmt = nFloat > 3 ? -1 : nFloat;
    m_nIntFmt = nInt > 3 ? -1 : nInt;
    m_nBoolFmt = nBool > 3 ? -1 : nBool;
    // The precision form does not use the tables below, so they keep their old contents.
    if (m_bPrec)
        return;
    const XLONG n = m_nNumLen;
    auto mn = [](XLONG a, XLONG b) { return a < b ? a : b; };
    // One pair for each of the four formats, derived from the width and capped at 7 for a float
    // and 16 for a double. Width 12 gives the float pairs 5/2, 6/1, 5/0 and 7/0, and the double
    // pairs 4/3, 5/2, 5/0 and 9/0.
    const XLONG f[4][2] = {{mn(n - 7, 7), 2}, {mn(n - 6, 7), 1}, {mn((n - 2) / 2, 7), 0}, {mn(n - 3, 7), 0}};
    const XLONG d[4][2] = {{mn(n - 8, 16), 3}, {mn(n - 7, 16), 2}, {mn((n - 2) / 2, 16), 0}, {mn(n - 3, 16), 0}};
    memcpy(m_aFloatPar, f, sizeof(f));
    memcpy(m_aDoublePar, d, sizeof(d));
}

void DFormat::GetFloatParams(XSHORT nFormat, bool bDouble, XLONG* pD, XLONG* pM) const
{
    const XLONG(*p)[2] = bDouble ? m_aDoublePar : m_aFloatPar;
    // The mask keeps the row within the four that PrepareFormat filled, so that method has to run
    // first with a width that is not negative.
    const XSHORT k = static_cast<XSHORT>(nFormat & 3);
    *pD = p[k][0];
    *pM = p[k][1];
}

XCHAR DFormat::Type2Char(XWORD wAvi)
{
    const XSHORT t = XAviType(wAvi);
    // The range is tested before the lookup; any other type number shows as "!".
    return (t >= 0 && t <= 14) ? kTypeLetters[t] : u'!';
}

// The remainder keeps a larger format number within the table, and any value other than 0 counts
// as true.
const XCHAR* DFormat::GetXBoolText(XWORD nFormat, XBYTE bValue) { return kBoolText[nFormat % 4][bValue ? 1 : 0]; }

// Writes exactly three characters and no terminator; the caller adds one if needed. They come from
// bits 6-7, 2-5 and 0-1 of the word: 0x5A has 1, 6 and 2 there and gives "U6H", 0xC0 gives "G..".
int DFormat::PrintQuality(XCHAR* sOut, XWORD wQuality)
{
    static const XCHAR kStatus[4] = {u'B', u'U', u'?', u'G'};
    static const XCHAR kLimit[4] = {u'.', u'L', u'H', u'C'};
    const XWORD sub = static_cast<XWORD>((wQuality >> 2) & 0xF);
    sOut[0] = kStatus[(wQuality >> 6) & 3];
    // Sub-status 0 shows as a dot, 1 to 9 as digits and 10 to 15 as the letters A to F, so it
    // stays one character wide.
    sOut[1] = sub == 0 ? u'.' : (sub < 10 ? static_cast<XCHAR>(u'0' + sub) : static_cast<XCHAR>(u'A' + sub - 10));
    sOut[2] = kLimit[wQuality & 3];
    return 3;
}

void DFormat::PrintCLSID(XCHAR* sOut, XDWORD nSize, const _XCLSID* p)
{
    // The full text has 36 characters, so nSize has to be at least 37 for it; it has no braces.
    xsnprintf(sOut, nSize, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", p->Data1, p->Data2, p->Data3,
              p->Data4[0], p->Data4[1], p->Data4[2], p->Data4[3], p->Data4[4], p->Data4[5], p->Data4[6], p->Data4[7]);
}

// ---- Identifier texts ---------------------------------------------------------------------------

namespace {

// Kind characters and index names, in kind order.
constexpr XCHAR kKindChars[DIK_COUNT + 1] = u"$*&@^TQEBIOVAS";
// Runs in the same kind order as kKindChars, so both change together. ScanID skips the empty names
// when it looks for a leading index name.
const XCHAR* const kIndexNames[DIK_COUNT] = {u"E", u"M", u"D", u"A", u"L", u"", u"Q",
                                            u"", u"", u"", u"", u"", u"", u""};

// The system log archive's index lies just past the archive range; its text is the archive
// form ("A127"), and reading accepts it there.
XSHORT KindMaxIndex(XSHORT nKind)
{
    // PrintID and ScanID both take the upper limit from here, so an identifier that one writes is
    // also accepted by the other.
    return nKind == DIK_ARCHIVE ? static_cast<XSHORT>(DItemID::wArchiveLast + 1)
                                : DItemID::GetNonBlockKindMaxIndex(nKind);
}

// Reads an optionally signed decimal number at p (up to pEnd); advances p. False when there
// are no digits or the value leaves -2^31..2^31-1.
bool ReadInt(const XCHAR*& p, const XCHAR* pEnd, int64_t* pValue)
{
    bool bNeg = false;
    if (p < pEnd && (*p == u'-' || *p == u'+'))
        bNeg = *p++ == u'-';
    const XCHAR* pDigits = p;
    int64_t v = 0;
    while (p < pEnd && *p >= u'0' && *p <= u'9') {
        v = v * 10 + (*p++ - u'0');
        // Checked after every digit, so v cannot overflow however long the number is. The limit is
        // 2^31 here, because the sign is applied later.
        if (v > 0x80000000LL)
            return false;
    }
    if (p == pDigits)
        return false;
    v = bNeg ? -v : v;
    // Refuses +2147483648 while -2147483648 passes. On a failure p may already have moved.
    if (v > 0x7FFFFFFFLL)
        return false;
    *pValue = v;
    return true;
}

}  // namespace

XSHORT DFormat::FindKindChar(XCHAR c)
{
    // The loop ends before the terminator of the string, so a zero character is not found as a
    // kind.
    for (XSHORT k = 0; k < DIK_COUNT; ++k) {
        if (kKindChars[k] == c)
            return k;
    }
    return -1;
}

// Builds kind character, bracketed index text, type letter and array part, for example "[D3;5;1]"
// for the middle one. ScanID reads the same form back.
void DFormat::PrintID(XCHAR* sOut, XDWORD nSize, const DItemID* pID)
{
    if (sOut == nullptr || nSize == 0)
        return;
    // Empties the output first, so that each later return for an unknown kind or an index outside
    // all ranges leaves an empty text.
    sOut[0] = 0;
    if (pID == nullptr)
        return;
    const XSHORT nKind = pID->GetKind();
    if (nKind >= DIK_COUNT)
        return;
    const XCHAR* sAlt = pID->IsAlternative() ? u"~" : u"";
    const XCHAR cKind = kKindChars[nKind];

    // The index text by the range that holds the index (first match in kind order).
    const XSHORT nIndex = static_cast<XSHORT>(pID->GetTaskIndex());
    XCHAR sIndex[16];
    XSHORT nRange = -1;
    for (XSHORT k = 0; k < DIK_COUNT && nRange < 0; ++k) {
        if (nIndex >= DItemID::GetNonBlockKindMinIndex(k) && nIndex <= KindMaxIndex(k))
            nRange = k;
    }
    if (nRange < 0)
        return;
    const XSHORT nMin = DItemID::GetNonBlockKindMinIndex(nRange);
    // A range with a single index needs no number, so its name stands alone. Otherwise the number
    // is counted from the start of the range: the fourth index of the range "D" prints as "D3".
    if (DItemID::GetNonBlockKindMaxIndex(nRange) == nMin)
        xsnprintf(sIndex, 16, u"%s", kIndexNames[nRange]);
    else
        xsnprintf(sIndex, 16, u"%s%i", kIndexNames[nRange], static_cast<int>(nIndex - nMin));

    // The type letter of the item word for the kinds that carry a value.
    XCHAR sType[2] = {0, 0};
    if (nKind >= DIK_INPUT)
        sType[0] = kTypeLetters[pID->GetItemType()];

    const XWORD wItem = pID->GetItemID();
    XLONG n = 0;
    // Leaves out what the identifier does not name: without block and item just the index, without
    // an item the index and block, else all three.
    if (wItem == DItemID::wItemNone && pID->GetBlockID() == DItemID::nBlockNone)
        n = xsnprintf(sOut, nSize, u"%s%c[%s]%s", sAlt, cKind, sIndex, sType);
    else if (wItem == DItemID::wItemNone)
        n = xsnprintf(sOut, nSize, u"%s%c[%s;%i]%s", sAlt, cKind, sIndex, static_cast<int>(pID->GetBlockID()), sType);
    else
        n = xsnprintf(sOut, nSize, u"%s%c[%s;%i;%i]%s", sAlt, cKind, sIndex, static_cast<int>(pID->GetBlockID()),
                      static_cast<int>(nKind == DIK_ARRAY ? pID->GetArrItemIndex() : pID->GetItemIndex()), sType);
    // An item word of all ones names no array (its bits 10-11 are no element marks).
    if (n < 0 || static_cast<XDWORD>(n) >= nSize || wItem == DItemID::wItemNone)
        return;
    // The array part goes behind the text already written, in the room that is left: "[3]" for an
    // element, "[3..7]" for a sub-array.
    if (pID->IsArrElement())
        xsnprintf(sOut + n, nSize - static_cast<XDWORD>(n), u"[%i]", static_cast<int>(pID->GetArrIndexID()));
    else if (pID->IsArrSubArray())
        xsnprintf(sOut + n, nSize - static_cast<XDWORD>(n), u"[%i..%i]", static_cast<int>(pID->GetArrIndexID()),
                  static_cast<int>(pID->GetArrIndexLastID()));
}

// Parses the form that PrintID writes. All parts are read and checked first and stored at the end,
// so a faulty text leaves the empty identifier and not a half-filled one.
void DFormat::ScanID(DItemID* pID, const XCHAR* sText)
{
    if (pID == nullptr)
        return;
    // Marks the identifier as naming nothing; a return before the final Set leaves it that way.
    pID->Set(0xFFFF, -1, 0xFFFF, -1, -1);
    if (sText == nullptr)
        return;
    // The first word.
    const XCHAR* p = sText;
    // Skips blanks and control characters, then takes the text up to the next one. The terminator
    // is below 33 too, so it also ends the word.
    while (*p != 0 && *p <= 32)
        ++p;
    const XCHAR* pEnd = p;
    while (*pEnd > 32)
        ++pEnd;
    if (pEnd - p < 2)
        return;

    // "~" and the kind character, then the bracketed index text.
    bool bAlt = false;
    if (*p == u'~') {
        bAlt = true;
        ++p;
    }
    const XSHORT nKind = p < pEnd ? FindKindChar(*p) : XSHORT(-1);
    if (nKind < 0)
        return;
    ++p;
    if (p >= pEnd || *p != u'[')
        return;
    // Only the limits of the index text are noted here; it is parsed after the rest, when the
    // kind, type and array part are known.
    const XCHAR* pIndex = ++p;
    while (p < pEnd && *p != u']')
        ++p;
    if (p >= pEnd)
        return;
    const XCHAR* pIndexEnd = p++;

    // The type letter, and for an array its element or sub-array.
    XSHORT nType = 0;
    // An opening bracket right after the index text begins the array part, so it is not looked up
    // as a type letter.
    if (p < pEnd && *p != u'[') {
        const XCHAR* pLetter = nullptr;
        for (const XCHAR* q = kTypeLetters; *q != 0 && pLetter == nullptr; ++q) {
            if (*q == *p)
                pLetter = q;
        }
        // Refuses unknown letters, type numbers above 13, and a letter on a kind up to DIK_BLOCK,
        // which has no value type; PrintID writes none there either.
        if (pLetter == nullptr || pLetter - kTypeLetters > 13 || nKind <= DIK_BLOCK)
            return;
        nType = static_cast<XSHORT>(pLetter - kTypeLetters);
        ++p;
    }
    int64_t llFirst = 0, llLast = 0;
    int nArr = 0;
    if (p < pEnd) {
        // After the type letter nothing but an array part may follow, and only an array kind may
        // have one.
        if (nKind != DIK_ARRAY || *p != u'[')
            return;
        ++p;
        if (!ReadInt(p, pEnd, &llFirst))
            return;
        nArr = 1;
        // Two dots make it a sub-array: "[3..7]" gives first 3, last 7 and nArr 2, while "[3]"
        // leaves nArr at 1.
        if (pEnd - p >= 2 && p[0] == u'.' && p[1] == u'.') {
            p += 2;
            if (!ReadInt(p, pEnd, &llLast))
                return;
            nArr = 2;
        }
        // The closing bracket has to be the last character of the word, so trailing text makes the
        // identifier invalid.
        if (p + 1 != pEnd || *p != u']')
            return;
    }

    // The index text: a leading index name selects that kind's range and its minimum as the
    // base (a name followed by ';' stands for index 0); else the identifier's own kind's range
    // with base 0. Then index;block;item, each optional from the right.
    XSHORT nRange = nKind;
    XLONG lBase = 0;
    bool bNamed = false;
    p = pIndex;
    for (XSHORT k = 0; p < pIndexEnd && k <= DIK_ARRAY && !bNamed; ++k) {
        if (kIndexNames[k][0] != 0 && kIndexNames[k][0] == *p) {
            nRange = k;
            lBase = DItemID::GetNonBlockKindMinIndex(k);
            bNamed = true;
            ++p;
        }
    }
    // Defaults of index, block and item. For "D2;5;1" the name D sets the base, and the fields
    // become 2, 5 and 1 with nFields 3.
    int64_t aField[3] = {0, -1, 0};
    int nFields = 0;
    // Covers a name without a number: in "E;5" the index stays 0 and the loop below reads 5 as the
    // block.
    if (bNamed && p < pIndexEnd && *p == u';') {
        nFields = 1;
    } else if (p < pIndexEnd) {
        if (!ReadInt(p, pIndexEnd, &aField[0]))
            return;
        nFields = 1;
    }
    // Each pass takes one semicolon and one number; a fourth field, an empty field or any other
    // character refuses the whole text.
    while (p < pIndexEnd) {
        if (nFields == 3 || *p != u';')
            return;
        ++p;
        if (!ReadInt(p, pIndexEnd, &aField[nFields]))
            return;
        ++nFields;
    }
    if (p != pIndexEnd)
        return;
    // Computed in 64 bits, so the base plus a large number cannot wrap round into the allowed
    // range.
    const int64_t llIndex = lBase + aField[0];
    if (llIndex < DItemID::GetNonBlockKindMinIndex(nRange) || llIndex > KindMaxIndex(nRange))
        return;
    const bool bBlock = nFields >= 2;
    const bool bItem = nFields >= 3;
    if (bBlock && (aField[1] < DItemID::nBlockMin || aField[1] > DItemID::nBlockMax))
        return;
    // An array's item word keeps bits 10-11 for the element and sub-array marks.
    const int64_t llItemMax = nKind == DIK_ARRAY ? int64_t(DIDI_ARR_INDEX_MASK) : int64_t(DItemID::wItemIndexMax);
    if (bItem && (aField[2] < 0 || aField[2] > llItemMax))
        return;
    // An element or sub-array needs the array it belongs to.
    if (nArr > 0 && !bItem)
        return;

    XWORD wTask = static_cast<XWORD>(DItemID::ShiftKind(nKind) | static_cast<XWORD>(llIndex));
    if (bAlt)
        wTask = static_cast<XWORD>(wTask | DIDT_ALTERNATE);
    // The type number goes into the top four bits of the item word: item 5 of type 3 gives 3 *
    // 4096 + 5 = 0x3005.
    const XWORD wItem = bItem ? static_cast<XWORD>(aField[2] + nType * 4096) : DItemID::wItemNone;
    pID->Set(wTask, bBlock ? static_cast<XSHORT>(aField[1]) : DItemID::nBlockNone, wItem, DItemID::lArrNone,
             DItemID::lArrNone);
    // The array marks come after Set, which has just stored the identifier without any.
    if (nArr == 1)
        pID->SetArrElement(static_cast<XLONG>(llFirst));
    else if (nArr == 2)
        pID->SetArrSubArray(static_cast<XLONG>(llFirst), static_cast<XLONG>(llLast));
}

// Finds the item of a "|" separated list whose number equals the value and prints that item whole,
// number included: value 2 in "1:Run|2:Stop" gives "2:Stop".
XDWORD DFormat::PrintEnumValue(XCHAR* sOut, XDWORD nSize, XLONG lValue, const XCHAR* sEnum) const
{
    if (sEnum != nullptr) {
        XLONG nCounter = 1;
        const XCHAR* p = sEnum;
        while (*p != 0) {
            const XCHAR* pEnd = p;
            while (*pEnd != 0 && *pEnd != u'|')
                ++pEnd;
            XLONG nNumber = 0;
            // ItemNumber runs for each item in turn, since it advances the counter for "off:" and
            // "on:". An item longer than 255 characters does not fit the local copy and is passed
            // over.
            if (ItemNumber(p, pEnd, &nCounter, &nNumber) && nNumber == lValue && pEnd - p <= 255) {
                XCHAR item[256];
                memcpy(item, p, static_cast<size_t>(pEnd - p) * sizeof(XCHAR));
                item[pEnd - p] = 0;
                return CopyCut(sOut, nSize, item);
            }
            p = *pEnd != 0 ? pEnd + 1 : pEnd;
        }
    }
    XCHAR buf[64];
    XLONG n = xsnprintf(buf, 64, u"%i", lValue);
    while (n >= 0 && n < m_nNumLen && n < 63)
        buf[n++] = u'?';
    if (n >= 0)
        buf[n] = 0;
    return CopyCut(sOut, nSize, buf);
}

// Stores the number for an enumeration text. The result is positive on success, -1 for a text that
// is no number and has no list, -2 when no item matches, or the conversion's error.
XRESULT DFormat::ScanEnumValue(const XCHAR* sText, _XAV* pValue, const XCHAR* sEnum)
{
    int v = 0;
    XLONG nResult = -1;
    // A text that begins with a number is taken by that number, without looking it up in the list;
    // this also covers a printed item such as "2:Stop".
    if (xsscanf(sText, u" %i", &v) == 1) {
        nResult = v;
    } else if (sEnum != nullptr && sText != nullptr) {
        nResult = -2;
        XLONG nPos = 1;
        for (const XCHAR* p = sEnum; *p != 0; ++nPos) {
            const XCHAR* pEnd = p;
            while (*pEnd != 0 && *pEnd != u'|')
                ++pEnd;
            const XLONG n = static_cast<XLONG>(pEnd - p);
            // The text has to begin with the whole item, and the result is the item's position
            // from 1: "Run" in "Stop|Run" gives 2.
            if (n > 0 && Len(sText) >= n && memcmp(sText, p, static_cast<size_t>(n) * sizeof(XCHAR)) == 0) {
                nResult = nPos;
                break;
            }
            p = *pEnd != 0 ? pEnd + 1 : pEnd;
        }
        if (nResult < 0)
            return static_cast<XRESULT>(nResult);
    } else {
        return -1;
    }
    const XRESULT r = XLong2AnyVar(pValue, nResult);
    if (XIsError(r))
        return r;
    // The stored value may be 0 or negative, but ScanValue takes a result above 0 as success, so
    // the result is kept within 1 to 32767.
    return static_cast<XRESULT>(nResult > 32767 ? 32767 : (nResult < 1 ? 1 : nResult));
}

// Prints any variable by its type and returns the length without the terminator. Error values come
// first, then the enumeration and bit list flags, and only after them the ordinary form of the
// type.
XDWORD DFormat::PrintValue(XCHAR* sOut, XDWORD nSize, const _XAV* pv, XWORD wFlags, const XCHAR* sEnum) const
{
    if (sOut == nullptr || nSize == 0)
        return 0;
    sOut[0] = 0;
    if (pv == nullptr)
        return 0;
    const XSHORT t = XAVType(pv);
    const XLONG room = static_cast<XLONG>(nSize) - 1;
    const XLONG W = m_nNumLen;
    XCHAR buf[512];
    auto errorForm = [&](XLONG code) {
        // Seven characters are held back for the code, the colon and the blank, and the precision
        // cuts the message to what remains.
        const XLONG nText = room - 7 > 0 ? room - 7 : 0;
        xsnprintf(sOut, nSize, u"% 04d: %.*s", static_cast<int>(code), static_cast<int>(nText),
                  GetXdgErrorString(static_cast<XRESULT>(code)));
        return static_cast<XDWORD>(xstrlen(sOut));
    };
    if (t == ATYPE_ERROR)
        return errorForm(XAVGetError(pv));
    const XWORD fmtCall = wFlags & DFMT_FORMAT_MASK;
    // A text variable prints as it is. For numbers the call's format chooses the list item (0 or
    // 1), the plain number (2) or the number as an error text (3 and above).
    if (wFlags & DFMT_ENUM) {
        XDWORD n = 0;
        if (t == ATYPE_TEXT) {
            n = CopyCut(sOut, nSize, XAVGetString(pv) != nullptr ? XAVGetString(pv) : u"");
        } else {
            const XLONG v = GetLongFromAnyVar(pv, 1);
            if (fmtCall <= 1)
                n = PrintEnumValue(sOut, nSize, v, sEnum);
            else if (fmtCall == 2)
                n = static_cast<XDWORD>(xsnprintf(sOut, nSize, u"%d", static_cast<int>(v)) < 0 ? room : xstrlen(sOut));
            else
                n = errorForm(v);
        }
        // Fills the whole buffer with blanks, not only up to the width, so nSize decides how wide
        // the field becomes.
        while (static_cast<XLONG>(n) < room)
            sOut[n++] = u' ';
        sOut[n] = 0;
        return n;
    }
    if (wFlags & DFMT_BITLIST) {
        strlist(sOut, static_cast<XLONG>(nSize), static_cast<XDWORD>(GetLongFromAnyVar(pv, 0)), nullptr);
        return static_cast<XDWORD>(xstrlen(sOut));
    }
    // A format fixed by PrepareFormat wins; -1 there falls back to the format in the flags of this
    // call.
    auto pick = [&](XSHORT objFmt) { return static_cast<XSHORT>(objFmt >= 0 && objFmt <= 3 ? objFmt : fmtCall); };
    switch (t) {
    case 0:
        return Fill(sOut, nSize, u' ', W < 43 ? W : 43);
    case ATYPE_BOOL:
        xsnprintf(buf, 512, u"%-*s", static_cast<int>(W), GetXBoolText(static_cast<XWORD>(pick(m_nBoolFmt)), XAVGetBool(pv)));
        return CopyCut(sOut, nSize, buf);
    case ATYPE_BYTE:
    case ATYPE_SHORT:
    case ATYPE_LONG:
    case ATYPE_WORD:
    case ATYPE_DWORD: {
        const bool bUnsigned = IsUnsignedType(t);
        const XLONG v = GetLongFromAnyVar(pv, bUnsigned ? 0 : 1);
        const XDWORD dw = static_cast<XDWORD>(v);
        XCHAR num[64];
        switch (pick(m_nIntFmt)) {
        case 0:
            if (bUnsigned)
                strulong(buf, 512, dw, static_cast<XSHORT>(W));
            else
                strlong(buf, 512, v, static_cast<XSHORT>(W));
            break;
        case 1:
            num[0] = u'0';
            num[1] = u'x';
            // A short is widened with its sign, so it is masked to its own width first: -1 prints
            // four digits from 0xFFFF instead of eight.
            strhex(num + 2, 62, t == ATYPE_DWORD || t == ATYPE_LONG ? dw : (dw & (t == ATYPE_BYTE ? 0xFFu : 0xFFFFu)),
                   static_cast<XSHORT>(Digits(t)));
            xsnprintf(buf, 512, u"%*s", static_cast<int>(W), num);
            break;
        case 2:
            xsnprintf(buf, 512, u"%ld(0x%X)", v, dw);
            break;
        default:
            num[0] = u'0';
            num[1] = u'b';
            // A value that is not negative gets the digits of its type, 8 for a byte or 16 for a
            // word; a negative one shows all 32 bits. With the prefix and terminator that is 35
            // characters at most, within num.
            strbin(num + 2, 62, v < 0 ? dw : dw, static_cast<XSHORT>(v < 0 ? 32 : Digits(t) * 4));
            xsnprintf(buf, 512, u"%*s", static_cast<int>(W), num);
            break;
        }
        return CopyCut(sOut, nSize, buf);
    }
    case ATYPE_FLOAT:
    case ATYPE_DOUBLE:
    case ATYPE_TIME: {
        const double x = GetDoubleFromAnyVar(pv);
        if (m_bPrec) {
            strdoubleprec(buf, 512, x, W);
        } else {
            XLONG d, m;
            // Double and Time share the double table; only Float uses the float one.
            GetFloatParams(pick(m_nFloatFmt), t != ATYPE_FLOAT, &d, &m);
            strdouble(buf, 512, x, static_cast<XSHORT>(W), static_cast<XSHORT>(d), static_cast<XSHORT>(m));
        }
        return CopyCut(sOut, nSize, buf);
    }
    case ATYPE_LARGE:
        strlarge(buf, 512, XAVGetLarge(pv), static_cast<XSHORT>(W));
        return CopyCut(sOut, nSize, buf);
    case ATYPE_TEXT: {
        const XCHAR* s = XAVGetString(pv);
        if (s == nullptr)
            return Fill(sOut, nSize, u' ', W);
        // Only a text that has to be padded passes through buf, and only when the width fits
        // there. Longer texts are copied straight from the variable, so the 512 characters do not
        // limit them.
        if (Len(s) < W && W < 511) {
            xsnprintf(buf, 512, u"%-*s", static_cast<int>(W), s);
            return CopyCut(sOut, nSize, buf);
        }
        return CopyCut(sOut, nSize, s);
    }
    case 13:
        return CopyCut(sOut, nSize, u"pointer");
    default:
        return Fill(sOut, nSize, u'?', W < 22 ? W : 22);
    }
}

// PrintValue pads numbers on the left and texts on the right; this strips both, for callers that
// want the bare value.
XDWORD DFormat::PrintPureValue(XCHAR* sOut, XDWORD nSize, const _XAV* pv, XWORD wFlags, const XCHAR* sEnum) const
{
    XDWORD n = PrintValue(sOut, nSize, pv, wFlags, sEnum);
    XDWORD k = 0;
    while (k < n && (sOut[k] == u' ' || sOut[k] == u'\t'))
        ++k;
    if (k > 0) {
        // The extra one moves the terminator along. For a text of blanks alone k equals n, and
        // just the terminator moves to the front.
        memmove(sOut, sOut + k, (n - k + 1) * sizeof(XCHAR));
        n -= k;
    }
    // Removes trailing control characters as well as blanks, so a text that ends in a newline
    // loses it here.
    while (n > 0 && sOut[n - 1] <= 32)
        sOut[--n] = 0;
    return n;
}

// The type that the variable already has decides how the text is read and which limits apply. dLow
// and dHigh narrow the range of numbers; they play no part for Bool and text.
XRESULT DFormat::ScanValue(_XAV* pv, const XCHAR* sText, double dLow, double dHigh, XWORD wFlags, const XCHAR* sEnum)
{
    if (pv == nullptr || sText == nullptr)
        return XR_INVALID_PARAM;
    while (*sText != 0 && *sText <= 32)
        ++sText;
    const XSHORT t = XAVType(pv);
    // A failed enumeration lookup is not final: the text then goes through the ordinary reading
    // below.
    if ((wFlags & DFMT_ENUM) && IsIntType(t) && ScanEnumValue(sText, pv, sEnum) > 0)
        return XR_OK;
    double lo = 0, hi = 0;
    switch (t) {
    case ATYPE_BOOL:
        // Tries all eight words without regard to case. The whole remaining text has to match, so
        // a trailing blank makes it fail.
        for (XWORD f = 0; f < 4; ++f) {
            for (XBYTE b = 0; b < 2; ++b) {
                if (xstricmp(sText, kBoolText[f][b]) == 0) {
                    XAVSetBool(pv, b);
                    return XR_OK;
                }
            }
        }
        return XR_OUT_OF_RANGE;
    case ATYPE_TEXT: {
        XCHAR* s = newstrn(sText, nullptr);
        if (s == nullptr)
            return XR_NO_MEMORY;
        const XRESULT r = AssignAnyVarString(pv, s);
        deletestr(s);
        return XIsError(r) ? r : static_cast<XRESULT>(XR_OK);
    }
    case ATYPE_BYTE: lo = 0; hi = 255; break;
    case ATYPE_SHORT: lo = -32768; hi = 32767; break;
    case ATYPE_LONG: lo = -2147483648.0; hi = 2147483647.0; break;
    case ATYPE_WORD: lo = 0; hi = 65535; break;
    case ATYPE_DWORD: lo = 0; hi = 4294967295.0; break;
    case ATYPE_LARGE: lo = -9223372036854775807.0; hi = 9223372036854775807.0; break;
    case ATYPE_ERROR: lo = -2147483648.0; hi = 2147483647.0; break;
    case ATYPE_FLOAT:
        // Brings both limits into the float range first, so a caller may pass the limits of a
        // double for "no limit".
        lo = dLow < -kFloatMax ? -kFloatMax : (dLow > kFloatMax ? kFloatMax : dLow);
        hi = dHigh < -kFloatMax ? -kFloatMax : (dHigh > kFloatMax ? kFloatMax : dHigh);
        break;
    case ATYPE_DOUBLE:
    case ATYPE_TIME: lo = dLow; hi = dHigh; break;
    default:
        return XR_INVALID_VAR_TYPE;
    }
    if (IsIntType(t) || t == ATYPE_LARGE) {
        // Limits inside the type's range narrow it (converted by truncation).
        if (dLow > lo && dLow <= hi)
            lo = std::trunc(dLow);
        // Tested against the low limit as already narrowed, so a high limit below it is ignored.
        // For a byte, limits 10.7 and 300 give 10 to 255, and limits 20 and 5 give 20 to 255.
        if (dHigh >= lo && dHigh < hi)
            hi = std::trunc(dHigh);
    }
    if ((wFlags & DFMT_BITLIST) && IsIntType(t)) {
        XSHORT nBits = 1;
        // Finds the fewest bits whose largest number reaches the upper limit: 200 and 255 both
        // need 8, 32767 needs 15.
        while (nBits < 32 && std::ldexp(1.0, nBits) - 1 < hi)
            ++nBits;
        XDWORD dw = 0;
        const XSHORT r = vallist(&dw, sText, nBits, nullptr);
        if (r == -4)
            return XR_OUT_OF_RANGE;
        if (r == -1)
            return XR_INVALID_PARAM;
        if (r == -2 || r == -3)
            return XR_INVALID_FORMAT;
        if (IsUnsignedType(t))
            XDWord2AnyVar(pv, dw);
        else
            XLong2AnyVar(pv, static_cast<XLONG>(dw));
        return XR_OK;
    }
    // Folds the results of the parse functions into two errors: 1 and -1 mean outside the limits,
    // -2 and below a text that is no number.
    auto check = [](XSHORT r) -> XRESULT {
        if (r == 1 || r == -1)
            return XR_OUT_OF_RANGE;
        if (r == -2 || r < -2)
            return XR_INVALID_PARAM;
        return XR_OK;
    };
    const bool bBin = sText[0] == u'0' && (sText[1] == u'b' || sText[1] == u'B');
    const bool bHex = sText[0] == u'0' && (sText[1] == u'x' || sText[1] == u'X');
    XRESULT r = XR_OK;
    if (t == ATYPE_FLOAT || t == ATYPE_DOUBLE || t == ATYPE_TIME) {
        double d = 0;
        r = check(valdouble(&d, sText, lo, hi));
        if (r != XR_OK)
            return r;
        if (t == ATYPE_FLOAT)
            XAVSetFloat(pv, static_cast<XFLOAT>(d));
        else if (t == ATYPE_DOUBLE)
            XAVSetDouble(pv, d);
        else
            XAVSetTime(pv, d);
        return XR_OK;
    }
    // A decimal Large needs the 64-bit parser. With a 0b or 0x prefix it takes the path below,
    // which reads into a 32-bit word.
    if (t == ATYPE_LARGE && !bBin && !bHex) {
        XLARGE v = 0;
        // As a double, the upper limit of this type rounds up to 2^63, which no longer fits an
        // XLARGE. So a limit from 9.2e18 on is replaced by INT64_MAX instead of being converted.
        r = check(vallarge(&v, sText, static_cast<XLARGE>(lo), hi >= 9.2e18 ? INT64_MAX : static_cast<XLARGE>(hi)));
        if (r == XR_OK)
            XAVSetLarge(pv, v);
        return r;
    }
    int64_t v = 0;
    if (bBin || bHex || IsUnsignedType(t)) {
        XDWORD dw = 0;
        // Limits are brought into the range of an unsigned 32-bit number before the cast, since
        // converting a negative or too large double is undefined.
        const XDWORD dwLo = lo < 0 ? 0 : static_cast<XDWORD>(lo);
        const XDWORD dwHi = hi > 4294967295.0 ? 0xFFFFFFFFu : (hi < 0 ? 0 : static_cast<XDWORD>(hi));
        if (bBin)
            r = check(valbin(&dw, sText + 2, 0, 0xFFFFFFFFu));
        else if (bHex)
            r = check(valuhex(&dw, sText, 0, 0xFFFFFFFFu));
        else
            r = check(valulong(&dw, sText, dwLo, dwHi));
        if (r != XR_OK)
            return r;
        // A binary or hexadecimal text is a bit pattern of the type's width.
        v = IsUnsignedType(t) || t == ATYPE_LARGE ? static_cast<int64_t>(dw)
            : t == ATYPE_SHORT || t == ATYPE_ERROR ? static_cast<int64_t>(static_cast<XSHORT>(dw))
                                                   : static_cast<int64_t>(static_cast<XLONG>(dw));
        // Binary and hexadecimal texts were parsed without limits, so they are checked here, after
        // the sign was applied: "0xFFFF" for a short is -1 and passes, "0x1FF" for a byte is 511
        // and fails.
        if (static_cast<double>(v) < lo || static_cast<double>(v) > hi)
            return XR_OUT_OF_RANGE;
    } else {
        XLONG l = 0;
        r = check(vallong(&l, sText, static_cast<XLONG>(lo), static_cast<XLONG>(hi)));
        if (r != XR_OK)
            return r;
        v = l;
    }
    // For the integer types v lies within limits that do not exceed the type's range, so these
    // casts lose nothing.
    switch (t) {
    case ATYPE_BYTE: XAVSetByte(pv, static_cast<XBYTE>(v)); break;
    case ATYPE_SHORT: XAVSetShort(pv, static_cast<XSHORT>(v)); break;
    case ATYPE_LONG: XAVSetLong(pv, static_cast<XLONG>(v)); break;
    case ATYPE_WORD: XAVSetWord(pv, static_cast<XWORD>(v)); break;
    case ATYPE_DWORD: XAVSetDWord(pv, static_cast<XDWORD>(v)); break;
    case ATYPE_LARGE: XAVSetLarge(pv, v); break;
    default: XAVSetError(pv, static_cast<XERROR>(v)); break;
    }
    return XR_OK;
}

// ---- Trend data ---------------------------------------------------------------------------

namespace {

// A trend value of type nType stored big-endian at p, as a double.
double TrendValue(const XBYTE* p, XSHORT nType)
{
    switch (nType) {
    case XAV_BOOL: return p[0] != 0 ? 1.0 : 0.0;
    case XAV_BYTE: return p[0];
    case XAV_SHORT:
    // The cast to a signed type comes before the widening: 0xFFFF reads as -1 and not as 65535.
    case XAV_ERROR: return static_cast<XSHORT>(xbe::Get16(p));
    case XAV_WORD: return xbe::Get16(p);
    case XAV_LONG: return static_cast<XLONG>(xbe::Get32(p));
    case XAV_DWORD: return xbe::Get32(p);
    case XAV_FLOAT: {
        const uint32_t u = xbe::Get32(p);
        float f;
        // Copies the bits once the byte order is right; a pointer cast would break the aliasing
        // rules of C++.
        std::memcpy(&f, &u, sizeof f);
        return f;
    }
    // A double holds whole numbers exactly up to 2^53, so larger values are rounded for display.
    case XAV_LARGE: return static_cast<double>(static_cast<XLARGE>(xbe::Get64(p)));
    default: {  // Double and Time
        const uint64_t u = xbe::Get64(p);
        double d;
        std::memcpy(&d, &u, sizeof d);
        return d;
    }
    }
}

// Formats one line on the heap and writes it as UTF-8; what exceeds kItemText is cut, and without
// memory the line is left out.
void PrintLine(FILE* pFile, const XCHAR* sFormat, ...)
{
    std::unique_ptr<XCHAR[]> p(new (std::nothrow) XCHAR[kItemText]);
    if (!p)
        return;
    va_list a;
    va_start(a, sFormat);
    xvsnprintf(p.get(), kItemText, sFormat, a);
    va_end(a);
    WriteUtf8(pFile, p.get());
}

}  // namespace

// Prints a block of trend samples as a table, one line for each sample. The block is stored by
// columns: first all time stamps, then all values of the first signal, then those of the second,
// and so on.
void PrintTrendData(FILE* pFile, const XBYTE* pData, const _DTRS* pState, const _RTGC* pCfg, bool bNames)
{
    PrintLine(pFile, u"Trend: %s\n", pCfg->pszTitle != nullptr ? pCfg->pszTitle : u"");
    const XSHORT nSignals = std::max<XSHORT>(pCfg->nSignals, 0);
    if (bNames) {
        // Signals beyond XDG_TRND_NAMES get no name line, though their values are still printed.
        for (XSHORT i = 0; i < std::min<XSHORT>(nSignals, XDG_TRND_NAMES); ++i)
            PrintLine(pFile, u"u%i: %s\n", i + 1, pCfg->apszNames[i] != nullptr ? pCfg->apszNames[i] : u"");
    }
    const XLONG lValue = SizeOfAnyVar(pCfg->nType);
    // Eight bytes of time and one value for each signal: three signals of four bytes make 20, so
    // 200 bytes hold 10 samples.
    const XLONG lSample = 8 + nSignals * lValue;
    // A type without a size, missing data or an empty block gives 0 samples, so just the title and
    // names appear. Bytes after the last whole sample do not count.
    const XLONG n = (lValue > 0 && pData != nullptr && pState->lDataSize > 0) ? pState->lDataSize / lSample : 0;
    std::unique_ptr<XCHAR[]> line(new (std::nothrow) XCHAR[kItemText]);
    if (!line) {
        fflush(pFile);
        return;
    }
    for (XLONG k = 0; k < n; ++k) {
        // A new Out for each sample starts the shared line buffer from the beginning.
        Out o(line.get(), kItemText);
        const _GTS ts = static_cast<_GTS>(xbe::Get64(pData + 8 * k));
        XCHAR sTime[30];
        TimeStampToString(sTime, 30, &ts, 3);
        o.Add(u"%s", sTime);
        // A value lies behind all n time stamps and the full columns of the signals before it.
        // With 10 samples of four bytes, sample 2 of signal 1 (both from 0) is at 80 + (10 + 2) *
        // 4 = 128.
        for (XSHORT j = 0; j < nSignals; ++j)
            o.Add(u" %13f", TrendValue(pData + 8 * n + (j * n + k) * lValue, pCfg->nType));
        o.Add(u"%s", u"\n");
        WriteUtf8(pFile, line.get());
    }
    fflush(pFile);
}
