// Time stamps, calendar, their text forms and parsers, and the device description.
#include "platform/XTime.h"

#include "platform/XResult.h"
#include "platform/XTimer.h"

#include <sys/utsname.h>
#include <time.h>

namespace {

constexpr XWORD kOriginYear = 2000;
// IsDateOK accepts years up to this one, while StringToDate stops earlier, at 2100.
constexpr XWORD kMaxYear = 2399;

// The position in this table is the index held in the XTSF_DATE_SEP flag bits, and also the order
// in which StringToDate tries the separators.
const XCHAR kDateSeps[] = {u'-', u'/', u'D'};
const XCHAR kTimeSeps[] = {u':'};
constexpr int kNumDateSeps = 3;
constexpr int kNumTimeSeps = 1;

// February stands at 28; IsDateOK adds the leap day itself.
const XWORD kDaysOfMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Day numbers of 0000-01-01 and 65535-12-31, the dates a 16-bit year can hold.
constexpr XLARGE kFirstDay = XDaysFromCivil(0, 1, 1);
// SetDaysFromOrigin clamps to this pair so that the resulting year always fits its 16-bit output.
constexpr XLARGE kLastDay = XDaysFromCivil(65535, 12, 31);

// Initialised by position, in the field order of _XDD. The fifth value, the counter frequency,
// stays 0 until InitXVersion succeeds.
_XDD g_xdd = {1, -1, 1, 0x1005, 0, 1000000LL, 4294967295000000LL, 1000000LL};
XLONG g_nKernelMajor = 0;
XLONG g_nKernelMinor = 0;

// ---------------------------------------------------------------------------------------------
// TIMER HOOK: the current tick of the runtime clock (GetConsistentTicks of the timer).
_GTS CurrentTick()
{
    // Until the runtime clock has been started or advanced, this is the system time in UTC;
    // afterwards it is the tick kept by the timer.
    return GetConsistentTicks();
}
// ---------------------------------------------------------------------------------------------

XCHAR DateSep(XWORD wFlags)
{
    // Three flag bits give 0..7 but the table has three entries, so 0x0200 selects 'D' while
    // indexes 3..7 fall back to '-'.
    unsigned i = (wFlags & XTSF_DATE_SEP) >> XTSF_DATE_SEP_SHIFT;
    return i < kNumDateSeps ? kDateSeps[i] : kDateSeps[0];
}

XCHAR TimeSep(XWORD wFlags)
{
    unsigned i = (wFlags & XTSF_TIME_SEP) >> XTSF_TIME_SEP_SHIFT;
    return i < kNumTimeSeps ? kTimeSeps[i] : kTimeSeps[0];
}

// ---- text building into a local buffer long enough for any field values ----

constexpr int kTextMax = 64;

// Put drops whatever exceeds the array. Even with every 16-bit field at five digits, a date-time
// with nine decimals takes 45 characters, so the texts built here fit.
struct Text {
    XCHAR a[kTextMax];
    int n = 0;
    void Put(XCHAR c)
    {
        if (n < kTextMax) a[n++] = c;
    }
    // Decimal digits of v, padded on the left to nWidth with zeros or blanks.
    void PutUInt(uint64_t v, int nWidth, bool bZero)
    {
        // The largest 64-bit value has exactly 20 decimal digits.
        XCHAR d[20];
        int k = 0;
        // Runs at least once so that 0 yields the digit "0". Digits come out lowest first and are
        // therefore written back in reverse.
        do {
            d[k++] = static_cast<XCHAR>(u'0' + v % 10);
            v /= 10;
        } while (v != 0);
        // nWidth is a minimum, not a limit: 7 at width 2 gives "07", but 12345 at width 4 keeps
        // all five digits.
        for (int i = k; i < nWidth; ++i) Put(bZero ? u'0' : u' ');
        while (k > 0) Put(d[--k]);
    }
};

// Copies the text into the caller's buffer: at most nCap - 1 characters and a terminator.
XLONG Emit(XCHAR* buf, XLONG nCap, const Text& t)
{
    // Nothing is written here, not even a terminator, because there is no room for one.
    if (buf == nullptr || nCap <= 0) return 0;
    // With nCap 5, "2024-03-07" becomes "2024" and the result is 4. A result of nCap - 1 can thus
    // mean either an exact fit or a cut text.
    XLONG n = t.n < nCap - 1 ? t.n : nCap - 1;
    for (XLONG i = 0; i < n; ++i) buf[i] = t.a[i];
    buf[n] = 0;
    return n;
}

void BuildDate(Text& t, const _OSDT& dt, XWORD wFlags)
{
    if (wFlags & XTSF_NO_DATE) return;
    XCHAR sep = DateSep(wFlags);
    t.PutUInt(dt.wYear, 4, false);
    t.Put(sep);
    t.PutUInt(dt.wMonth, 2, true);
    t.Put(sep);
    t.PutUInt(dt.wDay, 2, true);
}

// The fraction comes from the integer nanoseconds and is truncated, so 59.999999999 s never
// reads as 60.
void BuildTime(Text& t, const _OSDT& dt, XWORD wFlags)
{
    if (wFlags & XTSF_NO_TIME) return;
    XCHAR sep = TimeSep(wFlags);
    int nDec = wFlags & XTSF_DECIMALS;
    if (nDec > 9) nDec = 9;
    t.PutUInt(dt.wHour, 2, true);
    t.Put(sep);
    t.PutUInt(dt.wMinute, 2, true);
    t.Put(sep);
    t.PutUInt(dt.wSecond, 2, true);
    if (nDec == 0) return;
    t.Put(u'.');
    // An out-of-range field prints as nines; without the clamp 1,500,000,000 would print as ".5",
    // since only the last digit of each quotient is used.
    XDWORD ns = dt.dwNanoSec <= 999999999u ? dt.dwNanoSec : 999999999u;
    // Starts at the tenths digit and drops one place per decimal: 5,000,000 ns with three decimals
    // gives "005", leading zeros included.
    XDWORD div = 100000000u;
    for (int i = 0; i < nDec; ++i, div /= 10) t.Put(static_cast<XCHAR>(u'0' + (ns / div) % 10));
}

// The blank is written even when a flag suppresses one part, so XTSF_NO_DATE in the normal order
// gives a text that starts with a blank.
void BuildDateTime(Text& t, const _OSDT& dt, XWORD wFlags)
{
    if (wFlags & XTSF_TIME_FIRST) {
        BuildTime(t, dt, wFlags);
        t.Put(u' ');
        BuildDate(t, dt, wFlags);
    } else {
        BuildDate(t, dt, wFlags);
        t.Put(u' ');
        BuildTime(t, dt, wFlags);
    }
}

// The day count is unpadded and ignores XTSF_NO_DATE; three days and 04:05:06 read "3- 04:05:06".
void BuildDateTimeDiff(Text& t, const _OSDT& dt, XWORD wFlags)
{
    t.PutUInt(dt.wDay, 0, false);
    t.Put(DateSep(wFlags));
    t.Put(u' ');
    BuildTime(t, dt, wFlags);
}

// ---- scanning: the subset of scanf that the parsers use, never reading past the terminator ----

bool IsScanSpace(XCHAR c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

// "%d": blanks, an optional sign, at least one digit. Values beyond 32 bits saturate.
bool ScanInt(const XCHAR*& p, int& v)
{
    // Works on a copy, so p stays where it was when no number is found.
    const XCHAR* q = p;
    while (IsScanSpace(*q)) ++q;
    bool bNeg = false;
    if (*q == u'+' || *q == u'-') bNeg = (*q++ == u'-');
    if (*q < u'0' || *q > u'9') return false;
    int64_t acc = 0;
    while (*q >= u'0' && *q <= u'9') {
        // Accumulation stops once the value is beyond 32 bits, which keeps the 64-bit sum from
        // overflowing, while the remaining digits are still consumed.
        if (acc <= 0x80000000LL) acc = acc * 10 + (*q - u'0');
        ++q;
    }
    // The sign is applied before clamping because -2147483648 is valid although its magnitude
    // exceeds the largest int.
    if (bNeg) acc = -acc;
    if (acc > 0x7FFFFFFFLL) acc = 0x7FFFFFFFLL;
    if (acc < -0x80000000LL) acc = -0x80000000LL;
    v = static_cast<int>(acc);
    p = q;
    return true;
}

bool ScanChar(const XCHAR*& p, XCHAR c)
{
    if (*p != c) return false;
    ++p;
    return true;
}

// "%d<s>%d<s>%d": the number of fields stored, in order; p ends after the last one read.
int ScanThree(const XCHAR*& p, XCHAR sep, int v[3])
{
    int n = 0;
    while (n < 3) {
        // The separator and its number are taken together or not at all, so p never ends behind a
        // separator that has no number after it. No blank may precede the separator, but ScanInt
        // allows blanks after it.
        const XCHAR* q = p;
        if (n > 0 && !ScanChar(q, sep)) break;
        if (!ScanInt(q, v[n])) break;
        p = q;
        ++n;
    }
    return n;
}

// Longer than the nine decimals StringToTime allows, so that it can see an over-long fraction and
// refuse it.
constexpr int kFracMax = 15;

// "%d<s>%d<s>%d.%15s": fields stored, in order; the fraction text goes into frac (terminated).
int ScanTime(const XCHAR* p, XCHAR sep, int v[3], XCHAR frac[kFracMax + 1])
{
    int n = ScanThree(p, sep, v);
    if (n < 3 || !ScanChar(p, u'.')) return n;
    while (IsScanSpace(*p)) ++p;
    // A point with nothing behind it does not count as a fourth field; StringToTime then refuses
    // the text because it contains a point.
    if (*p == 0) return n;
    int k = 0;
    while (k < kFracMax && *p != 0 && !IsScanSpace(*p)) frac[k++] = *p++;
    frac[k] = 0;
    return n + 1;
}

bool ContainsChar(const XCHAR* p, XCHAR c)
{
    for (; *p != 0; ++p)
        if (*p == c) return true;
    return false;
}

// Takes the platform's clock in the local time zone, not the runtime clock, so near midnight the
// date can differ from that of a fresh time stamp.
void TodayLocal(XLONG& y, XLONG& m, XLONG& d)
{
    time_t now = time(nullptr);
    tm lt{};
    localtime_r(&now, &lt);
    y = lt.tm_year + 1900;
    m = lt.tm_mon + 1;
    d = lt.tm_mday;
}

bool IsDayBreak(XCHAR c)
{
    return c == u' ' || c == u'\t' || c == u'\n';
}

}  // namespace

// ============================== time stamps ==============================

void MakeTimeStamp(_GTS* pts)
{
    if (pts != nullptr) *pts = CurrentTick();
}

// The fields are not checked here: hour 25 simply adds 25 hours, and a day past the month's end
// runs on into the next month. Callers wanting a real date must use IsDateOK first.
void CodeTimeStamp(_GTS* pts, const _OSDT* pdt)
{
    if (pts == nullptr || pdt == nullptr) return;
    // Unsigned arithmetic: stamps past 2292-04-10 wrap into the negative half, which decoding reads back.
    uint64_t days = static_cast<uint64_t>(static_cast<XLARGE>(GetDaysFromOrigin(pdt->wYear, pdt->wMonth, pdt->wDay)));
    uint64_t ns = days * static_cast<uint64_t>(GTS_DAY) +
                  GetNanoSecOfDay(pdt->wHour, pdt->wMinute, pdt->wSecond, pdt->dwNanoSec);
    *pts = static_cast<_GTS>(ns);
}

namespace {

// Hour, minute, second and nanoseconds of the part of a stamp within its day.
void DecodeTimeOfDay(_OSDT* pdt, uint64_t rem)
{
    // Expects rem below GTS_DAY, which keeps the hour within 0..23. For example, 3,723,000,000,005
    // leaves 5 ns and 3723 s, giving 01:02:03.
    pdt->dwNanoSec = static_cast<XDWORD>(rem % GTS_SECOND);
    rem /= GTS_SECOND;
    pdt->wSecond = static_cast<XWORD>(rem % 60);
    rem /= 60;
    pdt->wMinute = static_cast<XWORD>(rem % 60);
    pdt->wHour = static_cast<XWORD>(rem / 60);
}

}  // namespace

void DecodeTimeStamp(_OSDT* pdt, const _GTS* pts)
{
    if (pdt == nullptr || pts == nullptr) return;
    uint64_t u = static_cast<uint64_t>(*pts);
    // The quotient is at most 213503, because the whole unsigned 64-bit range spans just under
    // 213504 days, so narrowing to XLONG loses nothing.
    SetDaysFromOrigin(static_cast<XLONG>(u / GTS_DAY), &pdt->wYear, &pdt->wMonth, &pdt->wDay);
    DecodeTimeOfDay(pdt, u % GTS_DAY);
}

// A negative difference is read as a huge positive one: -1 ns saturates the days at 65535 and
// gives 23:34:33.709551615 as the time. Subtract the earlier stamp from the later one.
void DecodeTimeStampDiff(_OSDT* pdt, const _GTS* pts)
{
    if (pdt == nullptr || pts == nullptr) return;
    uint64_t u = static_cast<uint64_t>(*pts);
    uint64_t days = u / GTS_DAY;
    pdt->wDay = static_cast<XWORD>(days < 65535 ? days : 65535);
    DecodeTimeOfDay(pdt, u % GTS_DAY);
}

bool ValidTimeStamp(const _GTS* pts)
{
    if (pts == nullptr) return false;
    _OSDT dt{};
    // Only the date needs checking afterwards, since decoding always yields a time of day within
    // range.
    DecodeTimeStamp(&dt, pts);
    return IsDateOK(dt.wYear, dt.wMonth, dt.wDay);
}

// Both pointers must refer to stamps; null is not handled here.
XRESULT TimeStampCompare(const _GTS* pa, const _GTS* pb)
{
    if (*pa == *pb) return XR_OK;
    return *pa > *pb ? XR_FIRST_GREATER : XR_SECOND_GREATER;
}

// ============================== text forms ==============================

XLONG DateToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags)
{
    Text t;
    // A null source leaves the text empty, so the caller gets an empty string and 0. The other
    // text functions below do the same.
    if (pdt != nullptr) BuildDate(t, *pdt, wFlags);
    return Emit(buf, nCap, t);
}

XLONG TimeToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags)
{
    Text t;
    if (pdt != nullptr) BuildTime(t, *pdt, wFlags);
    return Emit(buf, nCap, t);
}

XLONG DateTimeToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags)
{
    Text t;
    if (pdt != nullptr) BuildDateTime(t, *pdt, wFlags);
    return Emit(buf, nCap, t);
}

XLONG DateTimeDiffToString(XCHAR* buf, XLONG nCap, const _OSDT* pdt, XWORD wFlags)
{
    Text t;
    if (pdt != nullptr) BuildDateTimeDiff(t, *pdt, wFlags);
    return Emit(buf, nCap, t);
}

XLONG TimeStampToString(XCHAR* buf, XLONG nCap, const _GTS* pts, XWORD wFlags)
{
    _OSDT dt{};
    Text t;
    if (pts != nullptr) {
        DecodeTimeStamp(&dt, pts);
        BuildDateTime(t, dt, wFlags);
    }
    return Emit(buf, nCap, t);
}

XLONG TimeStampDiffToString(XCHAR* buf, XLONG nCap, const _GTS* pts, XWORD wFlags)
{
    _OSDT dt{};
    Text t;
    if (pts != nullptr) {
        // For 90,061,000,000,000 ns this yields day 1 and 01:01:01, printed as "1- 01:01:01" with
        // flags 0.
        DecodeTimeStampDiff(&dt, pts);
        BuildDateTimeDiff(t, dt, wFlags);
    }
    return Emit(buf, nCap, t);
}

// ============================== parsers ==============================

XRESULT StringToDate(_OSDT* pdt, const XCHAR* text)
{
    if (pdt == nullptr || text == nullptr) return XR_INVALID_PARAM;
    int v[3] = {0, 0, 0};
    int nBest = 0;
    int iBest = 0;
    for (int i = 0; i < kNumDateSeps; ++i) {
        int w[3] = {0, 0, 0};
        const XCHAR* p = text;
        int n = ScanThree(p, kDateSeps[i], w);
        // Keeps the separator that reads the most fields, the earlier one on a tie. For
        // "2024/3/7", '-' reads one field and '/' reads three.
        if (n > nBest) {
            nBest = n;
            iBest = i;
        }
        if (n == 3) break;
    }
    const XCHAR* p = text;
    nBest = ScanThree(p, kDateSeps[iBest], v);
    XLONG y, m, d;
    if (nBest == 0) {
        TodayLocal(y, m, d);
    } else {
        // This refusal is what lets StringToDateTime recognise a lone time: "12:30" reads as one
        // date field, fails here and is then parsed as a time.
        if (nBest < 3) return XR_INVALID_PARAM;
        y = v[0];
        m = v[1];
        d = v[2];
        if (y < 100) y += 2000;
        // Range checks on the full values before they narrow to 16 bits.
        if (y < 2000 || y > 2100 || m < 1 || m > 12 || d < 1 || d > 31) return XR_INVALID_PARAM;
        // Refuses the year 2000, which the range check lets pass, and days the month does not
        // have, such as February 30.
        if (!IsDateOK(static_cast<XWORD>(y), static_cast<XWORD>(m), static_cast<XWORD>(d)))
            return XR_INVALID_PARAM;
    }
    // Stored only after all checks, so a refused text leaves *pdt as it was.
    pdt->wYear = static_cast<XWORD>(y);
    pdt->wMonth = static_cast<XWORD>(m);
    pdt->wDay = static_cast<XWORD>(d);
    return XR_OK;
}

XRESULT StringToTime(_OSDT* pdt, const XCHAR* text)
{
    if (pdt == nullptr || text == nullptr) return XR_INVALID_PARAM;
    int v[3] = {0, 0, 0};
    XCHAR frac[kFracMax + 1] = {0};
    int nBest = 0;
    for (int i = 0; i < kNumTimeSeps && nBest < 4; ++i) {
        int w[3] = {0, 0, 0};
        XCHAR f[kFracMax + 1] = {0};
        int n = ScanTime(text, kTimeSeps[i], w, f);
        // The first separator's result is always taken, even with few fields; those missing stay
        // 0, so "7:30" means 07:30:00.
        if (n > nBest || i == 0) {
            nBest = n;
            for (int k = 0; k < 3; ++k) v[k] = w[k];
            for (int k = 0; k <= kFracMax; ++k) frac[k] = f[k];
        }
    }
    // Hour 24 is refused here, although IsTimeOK accepts 24:00:00.000.
    if (v[0] < 0 || v[0] > 23 || v[1] < 0 || v[1] > 59 || v[2] < 0 || v[2] > 59)
        return XR_INVALID_PARAM;
    // Refuses a point that did not introduce a fraction, as in "12:30.5", instead of silently
    // dropping what follows it.
    if (nBest < 4 && ContainsChar(text, u'.')) return XR_INVALID_PARAM;
    XDWORD ns = 0;
    if (nBest == 4) {
        int k = 0;
        while (frac[k] != 0) ++k;
        while (k > 0 && IsDayBreak(frac[k - 1])) --k;
        if (k > 9) return XR_INVALID_PARAM;
        if (k > 0) {
            XCHAR padded[10];
            // Padding on the right turns the decimals into nanoseconds: "5" becomes "500000000",
            // half a second.
            for (int i = 0; i < 9; ++i) padded[i] = i < k ? frac[i] : u'0';
            padded[9] = 0;
            const XCHAR* p = padded;
            int x = 0;
            // ScanInt accepts a sign, so the lower bound is needed to refuse a fraction such as
            // "-5".
            if (!ScanInt(p, x) || x < 0 || x > 999999999) return XR_INVALID_PARAM;
            ns = static_cast<XDWORD>(x);
        }
    }
    pdt->wHour = static_cast<XWORD>(v[0]);
    pdt->wMinute = static_cast<XWORD>(v[1]);
    pdt->wSecond = static_cast<XWORD>(v[2]);
    pdt->dwNanoSec = ns;
    return XR_OK;
}

XRESULT StringToDateTime(_OSDT* pdt, const XCHAR* text)
{
    if (pdt == nullptr || text == nullptr) return XR_INVALID_PARAM;
    *pdt = _OSDT{};
    constexpr int kMax = 31;
    // A private copy is needed because the split below overwrites the separating blank with a
    // terminator.
    XCHAR a[kMax + 1];
    int n = 0;
    while (n < kMax && text[n] != 0) {
        a[n] = text[n];
        ++n;
    }
    a[n] = 0;
    XCHAR* first = a;
    while (IsDayBreak(*first)) ++first;
    XCHAR* timePart = nullptr;
    // The first blank after the leading ones ends the first part, and the second part is only ever
    // read as a time. A time followed by a date, "12:30 2024-03-07", is therefore refused, as 2024
    // is no hour.
    for (XCHAR* p = first; *p != 0; ++p) {
        if (*p == u' ') {
            *p = 0;
            timePart = p + 1;
            break;
        }
    }
    // Only a time part holding something counts: a trailing blank must not reset a time.
    if (timePart != nullptr) {
        const XCHAR* q = timePart;
        while (IsDayBreak(*q)) ++q;
        if (*q == 0) timePart = nullptr;
    }
    XRESULT r = StringToDate(pdt, first);
    // A failed date parse has stored nothing, so a lone time keeps year, month and day at 0, which
    // StringToTimeStamp relies on.
    if (XIsError(r)) r = StringToTime(pdt, first);
    if (!XIsError(r) && timePart != nullptr) r = StringToTime(pdt, timePart);
    return r;
}

XRESULT StringToTimeStamp(_GTS* pts, const XCHAR* text)
{
    if (pts == nullptr) return XR_INVALID_PARAM;
    _OSDT dt{};
    XRESULT r = StringToDateTime(&dt, text);
    if (XIsError(r)) return r;
    // An all-zero date marks a text with only a time. CodeTimeStamp would count year 0 as day -1,
    // whereas "01:00" must give 3,600,000,000,000.
    if (dt.wYear == 0 && dt.wMonth == 0 && dt.wDay == 0)
        *pts = static_cast<_GTS>(GetNanoSecOfDay(dt.wHour, dt.wMinute, dt.wSecond, dt.dwNanoSec));
    else
        CodeTimeStamp(pts, &dt);
    return r;
}

// ============================== calendar ==============================

bool IsLeapYear(XWORD wYear)
{
    return (wYear % 4 == 0 && wYear % 100 != 0) || wYear % 400 == 0;
}

bool IsDateOK(XWORD wYear, XWORD wMonth, XWORD wDay)
{
    if (wYear <= kOriginYear || wYear > kMaxYear) return false;
    if (wMonth < 1 || wMonth > 12 || wDay < 1) return false;
    // Relies on the month check above to keep the index within 0..11.
    XWORD nDays = kDaysOfMonth[wMonth - 1];
    if (wMonth == 2 && IsLeapYear(wYear)) ++nDays;
    return wDay <= nDays;
}

bool IsTimeOK(XWORD wHour, XWORD wMinute, XWORD wSecond, XWORD wMilliSec)
{
    if (wHour == 24) return wMinute == 0 && wSecond == 0 && wMilliSec == 0;
    return wHour <= 23 && wMinute <= 59 && wSecond <= 59 && wMilliSec <= 999;
}

uint64_t GetNanoSecOfDay(XWORD wHour, XWORD wMinute, XWORD wSecond, XDWORD dwNanoSec)
{
    // Widened before multiplying, as the nanoseconds of a day far exceed 32 bits.
    uint64_t s = (static_cast<uint64_t>(wHour) * 60 + wMinute) * 60 + wSecond;
    return s * 1000000000ULL + dwNanoSec;
}

XLONG GetDaysFromOrigin(XWORD wYear, XWORD wMonth, XWORD wDay)
{
    // The day is not checked: 2001-02-30 gives the number of 2001-03-02.
    if (wYear < kOriginYear || wMonth < 1 || wMonth > 12) return -1;
    return static_cast<XLONG>(XDaysFromCivil(wYear, wMonth, wDay));
}

void SetDaysFromOrigin(XLONG nDays, XWORD* pwYear, XWORD* pwMonth, XWORD* pwDay)
{
    XLARGE days = nDays;
    if (days < kFirstDay) days = kFirstDay;
    if (days > kLastDay) days = kLastDay;
    XLARGE y = 0;
    XDWORD m = 1, d = 1;
    XCivilFromDays(days, &y, &m, &d);
    if (pwYear != nullptr) *pwYear = static_cast<XWORD>(y);
    if (pwMonth != nullptr) *pwMonth = static_cast<XWORD>(m);
    if (pwDay != nullptr) *pwDay = static_cast<XWORD>(d);
}

XWORD GetDayOfWeek(XWORD wYear, XWORD wMonth, XWORD wDay)
{
    // Day 0, 2000-01-01, was a Saturday: (0 + 5) % 7 + 1 = 6. A refused year or month arrives as
    // -1 and yields 5, so the result alone does not show a bad date.
    XLARGE r = (static_cast<XLARGE>(GetDaysFromOrigin(wYear, wMonth, wDay)) + 5) % 7;
    if (r < 0) r += 7;
    return static_cast<XWORD>(r + 1);
}

XWORD GetOriginYear()
{
    return kOriginYear;
}

XWORD GetMaxYear()
{
    return kMaxYear;
}

// ============================== device description ==============================

bool InitXVersion()
{
    utsname u{};
    if (uname(&u) != 0) return false;
    // The release reads "major.minor.patch..."; only major and minor are kept.
    XLONG v[2] = {0, 0};
    const char* p = u.release;
    // "6.8.0-45" gives 6 and 8; a release without a second number leaves the minor version at 0.
    for (int i = 0; i < 2; ++i) {
        while (*p >= '0' && *p <= '9') {
            // Stops adding digits at 100000, so a long digit run cannot overflow.
            if (v[i] < 100000) v[i] = v[i] * 10 + (*p - '0');
            ++p;
        }
        if (*p != '.') break;
        ++p;
    }
    g_nKernelMajor = v[0];
    g_nKernelMinor = v[1];
    // The version index names Windows CE releases only; a Linux kernel is none of them.
    g_xdd.nOSVersion = -1;
    timespec res{};
    // Only tests that the clock exists; the resolution is not used. The frequency is fixed because
    // GetPerformanceCounter counts nanoseconds. On failure the kernel version is already stored,
    // but the frequency stays unchanged.
    if (clock_getres(CLOCK_MONOTONIC, &res) != 0) return false;
    g_xdd.llPerfFrequency = GTS_SECOND;
    return true;
}

_XDD* GetDeviceDescr()
{
    // Points to the module's own static record: callers share it and must not free it.
    return &g_xdd;
}

void GetPlatformVersion(XLONG* pnMajor, XLONG* pnMinor)
{
    if (pnMajor != nullptr) *pnMajor = g_nKernelMajor;
    if (pnMinor != nullptr) *pnMinor = g_nKernelMinor;
}

XLARGE GetPerformanceCounter()
{
    timespec ts{};
    // Setting the system time does not make this clock jump, so differences between two readings
    // measure elapsed time; a single reading is no calendar time.
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<XLARGE>(ts.tv_sec) * GTS_SECOND + ts.tv_nsec;
}
