// Text forms of archive items and of the date and time texts of archive queries.
#include "archives/DFormat.h"

#include <cstring>
#include <memory>
#include <new>

#include "archives/AArcBase.h"
#include "platform/XResult.h"
#include "streams/XFormat.h"
#include "streams/XStrings.h"

namespace {

// Indexed by the type bits of bKind, with a name for each of the 32 values. A group name stands 16
// places after that of its value type: AlShort is 3, GrShort 19. The names are padded to eight
// characters to keep the columns aligned.
const XCHAR* const kClass[32] = {
    u"System  ", u"AlBool  ", u"AlByte  ", u"AlShort ", u"AlLong  ", u"AlWord  ", u"AlDWord ", u"AlFloat ",
    u"AlDouble", u"AlTime  ", u"AlLarge ", u"AlError ", u"AlString", u"-Res 13-", u"-Res 14-", u"-Res 15-",
    u"-Res 16-", u"GrBool  ", u"GrByte  ", u"GrShort ", u"GrLong  ", u"GrWord  ", u"GrDWord ", u"GrFloat ",
    u"GrDouble", u"GrTime  ", u"GrLarge ", u"GrError ", u"-Res 28-", u"-Res 29-", u"-Res 30-", u"AlAckn  "};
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
// The subtype is the top three bits of a byte, 0 to 7, so these eight-entry tables need no range
// check.
const XCHAR* const kBoolSub[8] = {u"H->L", u"L->H", u"?2??", u"?3??", u"?4??", u"?5??", u"?6??", u"SYST"};
const XCHAR* const kValueSub[8] = {u"LoLo", u"Lo  ", u"Hi  ", u"HiHi", u"data", u"?5??", u"?6??", u"SYST"};
const XCHAR* const kTextSub[8] = {u"Norm", u"LogF", u"Arch", u"User", u"?4??", u"?5??", u"?6??", u"SYST"};

// Appends formatted text to a bounded buffer.
class Out {
public:
    Out(XCHAR* s, XLONG n) : m_s(s), m_n(n), m_len(0)
    {
        if (m_n > 0)
            m_s[0] = 0;
    }
    void Add(const XCHAR* fmt, ...)
    {
        // One unit is kept for the terminator; once the text reaches it, further additions are
        // dropped.
        if (m_len >= m_n - 1)
            return;
        va_list a;
        va_start(a, fmt);
        XLONG r = xvsnprintf(m_s + m_len, static_cast<size_t>(m_n - m_len), fmt, a);
        va_end(a);
        // A negative result marks the buffer as full, and later calls return at the test above.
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

void WriteUtf8(FILE* f, const XCHAR* s)
{
    // A UTF-16 unit needs at most three UTF-8 bytes, so four per unit also leave room for the
    // terminator. If the allocation or the conversion fails, nothing is written.
    std::unique_ptr<char[]> p(new (std::nothrow) char[4 * kItemText]);
    if (p && XUtf16ToUtf8(s, p.get(), 4 * kItemText) > 0)
        fputs(p.get(), f);
}

// Group values in their line layout.
void AddGroupValues(Out& o, const _ACI* p)
{
    const XBYTE bType = p->bKind & ATYPE_MASK;
    // bLevel holds the number of values. 256 does not fit in a byte, so a Bool group stores it as
    // 0; at 32 per line it prints eight lines.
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
    default:
        o.Add(u"%s", u"UNKNOWN ARCHIVE GROUP CLASS !!!\n");
        // Leaving here also keeps an nPerLine of 0 out of the remainder in the loop.
        return;
    }
    for (XLONG i = 0; i < n; ++i) {
        // True for i = 0 as well, so the first values start on a line of their own below the
        // item's heading.
        if (i % nPerLine == 0)
            o.Add(u"%s", sOpen);
        switch (bType) {
        // Bools are packed eight to a byte, lowest bit first: value 10 is bit 2 of ab[1].
        case ATYPE_GBOOL: o.Add(u" %i", (p->v.ag.ab[i / 8] >> (i % 8)) & 1); break;
        case ATYPE_GBYTE: o.Add(u" %3i", p->v.ag.ab[i]); break;
        case ATYPE_GROUP + ATYPE_SHORT: o.Add(u" %5i", p->v.ag.an[i]); break;
        case ATYPE_GROUP + ATYPE_LONG: o.Add(u" %10li", p->v.ag.al[i]); break;
        case ATYPE_GROUP + ATYPE_WORD: o.Add(u" 0x%04x", p->v.ag.aw[i]); break;
        case ATYPE_GROUP + ATYPE_DWORD: o.Add(u" 0x%08x", p->v.ag.adw[i]); break;
        case ATYPE_GROUP + ATYPE_FLOAT: o.Add(u" %10f", static_cast<double>(p->v.ag.af[i])); break;
        // Double and time groups both arrive here and print from the double array.
        default: o.Add(u" %18f", p->v.ag.ad[i]); break;
        }
    }
    o.Add(u"%s", u"\n");
}

}  // namespace

const XCHAR* DFormat::ClassName(XBYTE bType) { return kClass[bType & ATYPE_MASK]; }

const XCHAR* DFormat::SystemSubtypeText(XBYTE bSub) { return bSub <= 2 ? kSysSub[bSub] : u"????"; }

const XCHAR* DFormat::SystemLevelText(XBYTE bSub, XBYTE bLevel)
{
    if (bSub == 0)
        return u"";
    if (bSub == 1)
        return bLevel < 8 ? kExecLevel[bLevel] : u"????";
    if (bSub == 2)
        return bLevel < 8 ? kArcLevel[bLevel] : u"????";
    return u"????";
}

const XCHAR* DFormat::LogLevelText(XBYTE bLevel)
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

XLONG DFormat::FormatArchiveItem(XCHAR* sBuf, XLONG nCap, const AReadState* pRS, const _ACI* p, bool bLog)
{
    Out o(sBuf, nCap);
    // An item stores only its time of day, in 48 bits; the day comes from the cursor, which must
    // therefore stand at the item's day. High word 1 and low word 0 mean 2^32 ns, about 4.29 s
    // after midnight. The high word is widened first because the shift by 32 needs a 64-bit
    // operand.
    const _GTS ts = static_cast<_GTS>(pRS->GetRSDate()) * GTS_DAY +
                    static_cast<_GTS>((static_cast<uint64_t>(p->wTimeHi) << 32) | p->dwTimeLo);
    XCHAR sTime[30];
    TimeStampToString(sTime, 30, &ts, 3);
    const XBYTE bType = p->bKind & ATYPE_MASK;
    const XBYTE bSub = static_cast<XBYTE>(p->bKind >> 5);
    if (bLog)
        o.Add(u"%s ", sTime);
    else
        o.Add(u"%s %s ", sTime, ClassName(bType));
    // The acknowledgement type also lies above ATYPE_TEXT and has to be excluded by name, or it
    // would be printed as a group.
    if (bType > ATYPE_TEXT && bType != ATYPE_ACKN) {
        o.Add(u"nCount =%3i    ID=%5i", (bType == ATYPE_GBOOL && p->bLevel == 0) ? 256 : p->bLevel, p->wID);
        AddGroupValues(o, p);
    } else if (bType == ATYPE_ACKN) {
        o.Add(u"%s", u"UNKNOWN ALARM CLASS !!!\n");
    } else if (bType == ATYPE_SYSTEM) {
        o.Add(u"%s: %s\n", SystemSubtypeText(bSub), SystemLevelText(bSub, p->bLevel));
    } else if (bType == ATYPE_BOOL) {
        o.Add(u"%s : Lvl=%3i ID=%5i\n", kBoolSub[bSub], p->bLevel, p->wID);
    } else if (bType == ATYPE_TEXT) {
        const XCHAR* s = p->v.txt.pText;
        if (bLog) {
            o.Add(u"%s %s", LogLevelText(p->bLevel), s != nullptr ? s : u"<null>");
            const XLONG n = s != nullptr ? xstrlen(s) : 0;
            // A text that already ends in a newline gets no second one; a null or empty text still
            // ends its line.
            if (n == 0 || s[n - 1] != u'\n')
                o.Add(u"%s", u"\n");
        } else {
            o.Add(u"%s : Lvl=%3i ID=%5i \"%s\"\n", kTextSub[bSub], p->bLevel, p->wID, s != nullptr ? s : u"<null>");
        }
    } else {
        const XCHAR* sSub = kValueSub[bSub];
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
        default: o.Add(u"%s : Lvl=%3i ID=%5i Val=%f\n", sSub, p->bLevel, p->wID, p->v.al.d); break;
        }
    }
    return o.Len();
}

void DFormat::PrintArchiveItem(FILE* pFile, const AReadState* pRS, const _ACI* pItem, bool bLog)
{
    std::unique_ptr<XCHAR[]> p(new (std::nothrow) XCHAR[kItemText]);
    if (!p)
        return;
    FormatArchiveItem(p.get(), kItemText, pRS, pItem, bLog);
    WriteUtf8(pFile, p.get());
    fflush(pFile);
}

void DFormat::PrintArchiveData(FILE* pFile, const XBYTE* pData, XLONG lLen, AReadState* pRS, bool bLog)
{
    _ACI item;
    XLONG l = lLen;
    // pRS carries the position from one call to the next, and its day dates the printed items.
    XRESULT r = ReadFirstItemFromData(pData, &l, pRS, &item);
    // Any result but XR_OK ends the loop, be it the end of the data or an error.
    while (r == XR_OK) {
        PrintArchiveItem(pFile, pRS, &item, bLog);
        AClearAlarmItem(&item);
        // The length goes in through a pointer and may come back changed, so it is set again
        // before each read.
        l = lLen;
        r = ReadNextItemFromData(pData, &l, pRS, &item);
    }
}

XRESULT DFormat::TCharDate2Ticks(const XCHAR* sText, _GTS* pts)
{
    int y = 0, m = 0, d = 0;
    const XLONG n = sText != nullptr ? xsscanf(sText, u"%d-%d-%d", &y, &m, &d) : -1;
    // A lone "0" gives 0, the value of ATS_OLDEST, so a query can start at the oldest data.
    if (n == 1 && y == 0) {
        *pts = 0;
        return XR_OK;
    }
    if (n < 3)
        return XR_INVALID_PARAM;
    if (y < 2000 || y > 2100)
        return XR_RANGE_CHECK;
    // IsDateOK settles what the plain limits let through, such as February 30.
    if (m < 1 || m > 12 || d < 1 || !IsDateOK(static_cast<XWORD>(y), static_cast<XWORD>(m), static_cast<XWORD>(d)))
        return XR_INVALID_PARAM;
    *pts = static_cast<_GTS>(GetDaysFromOrigin(static_cast<XWORD>(y), static_cast<XWORD>(m), static_cast<XWORD>(d))) *
           GTS_DAY;
    return XR_OK;
}

XRESULT DFormat::TCharTime2Ticks(const XCHAR* sText, _GTS* pts)
{
    // Parts that are not given stay 0: "7:30" means 07:30:00.
    int h = 0, m = 0, s = 0;
    XCHAR sFrac[32] = {};
    if (sText == nullptr)
        return XR_INVALID_PARAM;
    xsscanf(sText, u"%d:%d:%d.%s", &h, &m, &s, sFrac, 32u);
    XLONG ns = 0;
    if (sFrac[0] != 0) {
        // The fraction is padded on the right to nine digits, which makes it nanoseconds: ".25"
        // becomes 250000000. Digits after the ninth are dropped without being looked at. The
        // largest value, 999999999, fits in 32 bits.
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
    if (h < 0 || m < 0 || s < 0 || h > 23 || m > 59 || s > 59)
        return XR_RANGE_CHECK;
    *pts = static_cast<_GTS>(GetNanoSecOfDay(static_cast<XWORD>(h), static_cast<XWORD>(m), static_cast<XWORD>(s),
                                              static_cast<XDWORD>(ns)));
    return XR_OK;
}
