// The WinCon driver's log: WcnWDlog.txt and its backup WcnWD~lo.txt in the archive directory,
// UTF-16LE with a byte-order mark, at most 10238 characters, whole lines dropped from the
// front. Every line goes to the file at once; the old log is copied to the backup first.
#include <algorithm>
#include <cstring>
#include <vector>

#include "WinconIo.h"
#include "executive/XCore.h"
#include "platform/OSFile.h"
#include "platform/XResult.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

// The mark as a host-order code unit; ReadLogFile strips it and WriteLogFile puts it back as
// bytes, so the text between the two normally has none.
constexpr XCHAR kBom = 0xFEFF;
constexpr XLONG kNameSize = 256;

// The archive path joined with a file name; false when it does not fit the 256-unit buffer.
bool LogPath(XCHAR* sBuf, const XCHAR* sName)
{
    // The buffer starts empty so that, without an archive path, the name alone is appended and the
    // result is a relative path.
    sBuf[0] = 0;
    if (g_sArcPath[0] != 0) {
        if (xstrcpy(sBuf, kNameSize, g_sArcPath) < 0 || xstrcat(sBuf, kNameSize, u"/") < 0)
            return false;
    }
    return xstrcat(sBuf, kNameSize, sName) >= 0;
}

}  // namespace

// Cuts up to and including the first newline and returns the new length: in a 5-unit text with its
// newline at index 2, 3 units go and 2 stay. Text without a newline loses at most LOG_DROP units.
// Both callers loop on the text getting shorter; length 0 simply returns 0.
XLONG WinconIo::DropFirstLine(XCHAR* sBuf, XLONG nLength)
{
    XLONG k = 0;
    while (k < nLength && sBuf[k] != u'\n')
        ++k;
    XLONG nDrop = 0;
    if (k < nLength)
        nDrop = k + 1;
    else
        nDrop = nLength < LOG_DROP - 1 ? nLength : std::min(LOG_DROP, nLength);  // never past the end
    std::memmove(sBuf, sBuf + nDrop, static_cast<size_t>(nLength - nDrop) * sizeof(XCHAR));
    nLength -= nDrop;
    // The move leaves the terminator behind, so it is set again at the new end.
    sBuf[nLength] = 0;
    return nLength;
}

// Returns the length of the newest text that fits, or a negative code when the file does not open.
// sBuf needs room for LOG_MAX + 1 units, because a terminator follows even a full load.
XLONG WinconIo::ReadLogFile(const XCHAR* sPath, XCHAR* sBuf)
{
    OSFile file;
    if (!file.Open(sPath, OS_FILE_READ, OS_OPEN_EXISTING))
        return XR_FILE_OPEN;
    XLONG nLength = 0;
    XLONG nCapacity = LOG_MAX;
    sBuf[0] = 0;
    uint8_t abBytes[2 * LOG_MAX];
    for (;;) {
        XLONG nRead = 0;
        // A failed read counts as the end of the file, so the text gathered so far is kept.
        if (!file.Read(abBytes, 2 * nCapacity, &nRead))
            nRead = 0;
        const XLONG nChars = nRead / 2;
        for (XLONG i = 0; i < nChars; ++i)
            sBuf[nLength + i] = static_cast<XCHAR>(abBytes[2 * i] | (abBytes[2 * i + 1] << 8));
        nLength += nChars;
        sBuf[nLength] = 0;
        // The end: a short read (or nothing read at all).
        if (nChars < nCapacity || nChars == 0)
            break;
        // A full read does not tell whether the file goes on. The oldest line makes room, and the
        // next read asks only for the units freed.
        nLength = DropFirstLine(sBuf, nLength);
        nCapacity = LOG_MAX - nLength;
    }
    file.Close();
    if (nLength > 0 && sBuf[0] == kBom) {
        // Moving nLength units from the second one on takes the terminator along.
        std::memmove(sBuf, sBuf + 1, static_cast<size_t>(nLength) * sizeof(XCHAR));
        --nLength;
    }
    return nLength;
}

// Returns the text bytes written, not counting a mark added here. Empty text leaves an empty file
// and returns 0, which the caller takes as success.
XLONG WinconIo::WriteLogFile(const XCHAR* sPath, const XCHAR* sBuf)
{
    OSFile file;
    if (!file.Open(sPath, OS_FILE_WRITE, OS_CREATE_ALWAYS))
        return XR_FILE_OPEN;
    const XLONG nLength = xstrlen(sBuf);
    bool bOk = true;
    if (nLength > 0 && sBuf[0] != kBom) {
        const uint8_t abBom[2] = {0xFF, 0xFE};
        XLONG n = 0;
        bOk = file.Write(abBom, 2, &n) && n == 2;
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(nLength) * 2);
    for (XLONG i = 0; i < nLength; ++i) {
        // Low byte first whatever the host's byte order: 0x0041 becomes 41 00.
        bytes[2 * static_cast<size_t>(i)] = static_cast<uint8_t>(sBuf[i] & 0xFF);
        bytes[2 * static_cast<size_t>(i) + 1] = static_cast<uint8_t>(sBuf[i] >> 8);
    }
    XLONG nWritten = 0;
    if (bOk && nLength > 0)
        bOk = file.Write(bytes.data(), 2 * nLength, &nWritten);
    file.Close();
    if (!bOk || nWritten != 2 * nLength)
        return XR_FILE_WRITE;
    return nWritten;
}

XSHORT WinconIo::WriteWatchdogLog(const XCHAR* sMessage)
{
    WinconTime t{};
    m_pHal->GetSystemTime(&t);
    XCHAR sStamp[64];
    xsnprintf(sStamp, 64, u"%04i-%02i-%02i %02i:%02i:%02i.%03i ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
              t.wSecond, t.wMilliseconds);
    XCHAR* sBuf = allocstr(LOG_BUFFER);
    if (sBuf == nullptr)
        return XR_NO_MEMORY;
    XCHAR sLog[kNameSize], sBackup[kNameSize];
    const bool bPaths = LogPath(sLog, u"WcnWDlog.txt") && LogPath(sBackup, u"WcnWD~lo.txt");
    XSHORT nResult = XR_OK;

    // Only a log that was read is copied to the backup. An unreadable log therefore leaves the old
    // backup alone, and its text becomes the base for the new line.
    XLONG nLength = bPaths ? ReadLogFile(sLog, sBuf) : XR_FILE_OPEN;
    if (nLength < 0) {
        m_dwWdStatus.store(3, std::memory_order_relaxed);
        nResult = XR_DRIVER_WARNING;
        nLength = bPaths ? ReadLogFile(sBackup, sBuf) : XR_FILE_OPEN;
        if (nLength < 0) {
            m_dwWdStatus.store(1, std::memory_order_relaxed);
            nLength = 0;
            sBuf[0] = 0;
        }
    } else if (WriteLogFile(sBackup, sBuf) < 0) {
        m_dwWdStatus.store(2, std::memory_order_relaxed);
        nResult = XR_DRIVER_WARNING;
    }

    const XLONG nStamp = xstrlen(sStamp), nMessage = xstrlen(sMessage);
    // Old lines go until the new one fits; the length test ends the loop when the message alone is
    // too long.
    while (nLength + nStamp + nMessage >= LOG_MAX && nLength > 0)
        nLength = DropFirstLine(sBuf, nLength);
    xstrcat(sBuf, LOG_BUFFER, sStamp);
    xstrcat(sBuf, LOG_BUFFER, sMessage);
    if (!bPaths || WriteLogFile(sLog, sBuf) < 0) {
        m_dwWdStatus.store(4, std::memory_order_relaxed);
        nResult = XR_DRIVER_WARNING;
    }

    const XDWORD dwDetail = m_dwDetail.load(std::memory_order_relaxed);
    if (dwDetail < m_dwWdStatus.load(std::memory_order_relaxed))
        m_dwWdStatus.store(dwDetail, std::memory_order_relaxed);
    SetDetail(m_dwWdStatus.load(std::memory_order_relaxed));
    deletestr(sBuf);
    return nResult;
}
