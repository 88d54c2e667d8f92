// File times: last write time to and from the broken-down UTC form.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/OSFile.h"
#include "platform/OSLog.h"
#include "platform/OSPath.h"
#include "platform/XTime.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day falls at its very end: 2000-02-29 is worked out in year 1999.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down: year -1
    // gives era -1 and yoe 399.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 1 March gives 0, 29 February gives 337 + 28 = 365.
    unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years hold 146097 days, and 719468 is the count at 1970-01-01, so that date yields 0.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Date of a day number since 1970-01-01.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. For the last day of an era, 146096, this
    // gives 145999 / 365 = 399; without the last term it would reach 400.
    unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool ToOSDT(const timespec& ts, _OSDT* pdt)
{
    int64_t nSec = ts.tv_sec;
    // Rounds down so that nRest stays in 0..86399 before 1970 too: -1 s gives day -1 and rest
    // 86399, which is 1969-12-31 23:59:59.
    int64_t nDays = nSec >= 0 ? nSec / 86400 : -((-nSec + 86399) / 86400);
    int64_t nRest = nSec - nDays * 86400;
    int64_t y;
    unsigned m, d;
    CivilFromDays(nDays, y, m, d);
    // Tested before the first store, so a refused year leaves *pdt untouched.
    if (y < 1601 || y > 30827) return false;
    pdt->wYear = static_cast<XWORD>(y);
    pdt->wMonth = static_cast<XWORD>(m);
    pdt->wDay = static_cast<XWORD>(d);
    pdt->wHour = static_cast<XWORD>(nRest / 3600);
    pdt->wMinute = static_cast<XWORD>(nRest / 60 % 60);
    pdt->wSecond = static_cast<XWORD>(nRest % 60);
    // Cut to whole milliseconds: 123456789 ns becomes 123000000.
    pdt->dwNanoSec = static_cast<XDWORD>(ts.tv_nsec / 1000000) * 1000000u;
    return true;
}

// POSIX time of a broken-down UTC time; false for a date or time that does not exist.
bool FromOSDT(const _OSDT* pdt, timespec& ts)
{
    static const unsigned s_aDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    unsigned y = pdt->wYear, m = pdt->wMonth, d = pdt->wDay;
    // Rounds to the nearest millisecond, unlike ToOSDT, which cuts. 999499999 gives 999; 999500000
    // gives 1000, which is refused below rather than carried into the seconds.
    XDWORD dwMs = static_cast<XDWORD>((static_cast<uint64_t>(pdt->dwNanoSec) + 500000u) / 1000000u);
    // The month has to be checked before it indexes s_aDays.
    if (y < 1601 || y > 30827 || m < 1 || m > 12 || d < 1) return false;
    bool bLeap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (d > s_aDays[m - 1] + (m == 2 && bLeap ? 1 : 0)) return false;
    if (pdt->wHour > 23 || pdt->wMinute > 59 || pdt->wSecond > 59 || dwMs > 999) return false;
    ts.tv_sec = static_cast<time_t>(DaysFromCivil(y, m, d) * 86400 + pdt->wHour * 3600 + pdt->wMinute * 60 +
                                    pdt->wSecond);
    ts.tv_nsec = static_cast<long>(dwMs) * 1000000L;
    return true;
}

bool GetTime(int fd, _OSDT* pdt)
{
    struct stat st;
    // A failed open arrives here as a negative fd and ends as false.
    return pdt != nullptr && fd >= 0 && fstat(fd, &st) == 0 && ToOSDT(st.st_mtim, pdt);
}

bool SetTime(int fd, const _OSDT* pdt)
{
    timespec aTimes[2];
    if (pdt == nullptr || fd < 0 || !FromOSDT(pdt, aTimes[0])) return false;
    // futimens takes the access time first and the write time second, so both are set to the same
    // moment.
    aTimes[1] = aTimes[0];
    if (futimens(fd, aTimes) != 0) {
        OSLOG(OSLOG_ERROR, u"OSSetFileTime(): SetFileTime Error #0x%08x\n", errno);
        return false;
    }
    return true;
}

}  // namespace

bool OSGetFileTime(const XCHAR* sPath, _OSDT* pdt)
{
    char sUtf8[OS_PATH_UTF8_SIZE];
    if (!OSPathToUtf8(sPath, sUtf8, sizeof sUtf8)) return false;
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting.
    int fd = open(sUtf8, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    bool bOk = GetTime(fd, pdt);
    if (fd >= 0) close(fd);
    return bOk;
}

bool OSGetFileTime(const OSFile& file, _OSDT* pdt)
{
    return GetTime(file.GetHandle(), pdt);
}

bool OSSetFileTime(const XCHAR* sPath, const _OSDT* pdt)
{
    timespec ts;
    // Refuses a bad date before the file is opened; SetTime converts it again, so ts is not used
    // further.
    if (pdt == nullptr || !FromOSDT(pdt, ts)) return false;
    char sUtf8[OS_PATH_UTF8_SIZE];
    if (!OSPathToUtf8(sPath, sUtf8, sizeof sUtf8)) return false;
    int fd = open(sUtf8, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    bool bOk = SetTime(fd, pdt);
    close(fd);
    return bOk;
}

bool OSSetFileTime(const OSFile& file, const _OSDT* pdt)
{
    return SetTime(file.GetHandle(), pdt);
}
