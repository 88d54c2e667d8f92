// dPrint and the print flags: formatting into a bounded buffer, the print lock, the log
// file, the console, the log-archive hook, and the flags' place in the settings store.
#include "platform/XPrint.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/OSLog.h"
#include "platform/OSPath.h"
#include "platform/OSSync.h"
#include "platform/OSSettings.h"
#include "platform/XResult.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

std::atomic<XDWORD> g_dwPrintFlags{XPF_DEFAULT};
XCHAR g_sLogFileName[XLOG_FILE_NAME_SIZE] = u"\\logfile.txt";
XLONG g_fLogFile = 0;
XLONG g_hLogFile = -1;

namespace {

// The runtime's key in the settings store and the value that keeps the flags.
constexpr const XCHAR* kOrvCoreKey = u"SOFTWARE\\Orv Controls\\ORV_2_10_3_4382\\OrvCore";
constexpr const XCHAR* kPrintFlagsValue = u"PrintFlags";
constexpr const XCHAR* kLogFileNameValue = u"LogFileName";
constexpr const XCHAR* kLogFileFlagsValue = u"LogFileFlags";

// UTF-8 bytes of a cut message: a unit gives at most 3 bytes (a pair of 2 units gives 4).
constexpr int kUtf8MessageSize = XPRINT_BUFFER_SIZE * 3 + 1;
// UTF-8 bytes of a resolved log-file path.
constexpr int kPathSize = 4096;

// The print lock. Created when the library is loaded and never destroyed, so that dPrint
// stays usable from static destructors of other objects at process exit.
OSMutex& PrintLock()
{
    static OSMutex* s_pLock = new OSMutex(0);
    return *s_pLock;
}

// The open log file; written under the print lock, read by xTrace without it.
std::atomic<FILE*> s_pLogFile{nullptr};
// The log archive's writer; set under the print lock.
std::atomic<XLogArchiveWriter> s_pfnLogArchive{nullptr};
// The mark of LogFileOpen/LogFileClose.
std::atomic<XLONG> s_nLogFileOpen{0};
// Base directory of device-root names (UTF-8, '/' separators); guarded by the print lock.
char s_sBaseDir[kPathSize] = "";
// Set while this thread is inside the log archive's writer: a message the writer prints
// then goes to the file and console only, never back into the writer.
thread_local bool t_bInArchiveWriter = false;

// Writes a UTF-16 message as UTF-8 to a stream in one call and flushes it.
void WriteUtf8(FILE* pFile, const char* sUtf8, size_t nBytes)
{
    if (nBytes > 0)
        fwrite(sUtf8, 1, nBytes, pFile);
    fflush(pFile);
}

// Resolves g_sLogFileName into a native path: '\' and '/' both separate; a name that
// starts with '\' is under the base directory; anything else is used as given.
bool ResolveLogFileName(char* sPath, size_t nSize)
{
    XCHAR sName[XLOG_FILE_NAME_SIZE];
    memcpy(sName, g_sLogFileName, sizeof(sName));
    sName[XLOG_FILE_NAME_SIZE - 1] = 0;
    if (sName[0] == 0)
        return false;
    bool bDeviceRoot = sName[0] == u'\\';
    for (XCHAR& c : sName)
        if (c == u'\\')
            c = u'/';
    char sUtf8[XLOG_FILE_NAME_SIZE * 3 + 1];
    XLONG nLen = XUtf16ToUtf8(sName, sUtf8, sizeof(sUtf8));
    if (nLen < 0)
        return false;
    // "\name" lies under the base directory (the current directory while none is set).
    const char* sBase = "";
    const char* sRest = sUtf8;
    if (bDeviceRoot) {
        sBase = s_sBaseDir[0] != 0 ? s_sBaseDir : ".";
        if (sBase[strlen(sBase) - 1] == '/')
            ++sRest;
    }
    int n = snprintf(sPath, nSize, "%s%s", sBase, sRest);
    return n > 0 && static_cast<size_t>(n) < nSize;
}

// Formats into a 512-unit buffer, always terminated; longer output is cut.
void FormatMessage(XCHAR* sBuf, const XCHAR* sFormat, va_list args)
{
    sBuf[0] = 0;
    if (sFormat != nullptr)
        xvsnprintf(sBuf, XPRINT_BUFFER_SIZE, sFormat, args);
    sBuf[XPRINT_BUFFER_SIZE - 1] = 0;
}

// Message of a failed settings-store call under mask 1, and the result code it maps to.
XRESULT ReportStoreError(const XCHAR* sFormat, const XCHAR* sName, XLONG nError)
{
    XDPRINT(1, sFormat, sName, static_cast<int>(nError));
    return nError == OS_REG_ACCESS_DENIED ? XR_OS_ACCESS_DENIED : XR_OS_ERROR;
}

// dPrint with its arguments as a va_list.
void VPrint(XDWORD dwMask, const XCHAR* sFormat, va_list args)
{
    if (g_dwPrintFlags.load(std::memory_order_relaxed) == 0)
        return;
    OSMutex& lock = PrintLock();
    if (!lock.Take(OS_INFINITE))
        return;

    XCHAR sMsg[XPRINT_BUFFER_SIZE];
    FormatMessage(sMsg, sFormat, args);

    XDWORD dwFlags = g_dwPrintFlags.load(std::memory_order_relaxed);
    FILE* pFile = s_pLogFile.load(std::memory_order_relaxed);
    bool bFile = (dwFlags & XPF_LOG_FILE) != 0 && pFile != nullptr;
    bool bConsole = (dwFlags & XPF_CONSOLE) != 0;
    if (bFile || bConsole) {
        char sUtf8[kUtf8MessageSize];
        XLONG nBytes = XUtf16ToUtf8(sMsg, sUtf8, sizeof(sUtf8));
        if (nBytes > 0) {
            if (bFile)
                WriteUtf8(pFile, sUtf8, static_cast<size_t>(nBytes));
            if (bConsole)
                WriteUtf8(stdout, sUtf8, static_cast<size_t>(nBytes));
        }
    }

    XLogArchiveWriter pfnWriter = s_pfnLogArchive.load(std::memory_order_relaxed);
    if (pfnWriter != nullptr && ((dwFlags | dwMask) & XPF_NO_LOG_ARCHIVE) == 0 &&
        !t_bInArchiveWriter) {
        t_bInArchiveWriter = true;
        pfnWriter(dwMask, sMsg);
        t_bInArchiveWriter = false;
    }
    lock.Give();
}

// Receiver of the platform layer's messages: prints those whose mask is enabled.
void PlatformLogProc(XDWORD dwMask, const XCHAR* sFormat, va_list args)
{
    if (XPrintEnabled(dwMask))
        VPrint(dwMask, sFormat, args);
}

// The print lock exists and the platform layer prints through dPrint from the moment
// the library is loaded.
[[maybe_unused]] const bool s_bPrintReady = (PrintLock(), OSSetLogHook(PlatformLogProc), true);

}  // namespace

void dPrint(XDWORD dwMask, const XCHAR* sFormat, ...)
{
    va_list args;
    va_start(args, sFormat);
    VPrint(dwMask, sFormat, args);
    va_end(args);
}

void xTrace(const XCHAR* sFormat, ...)
{
    XCHAR sMsg[XPRINT_BUFFER_SIZE];
    va_list args;
    va_start(args, sFormat);
    FormatMessage(sMsg, sFormat, args);
    va_end(args);

    char sUtf8[kUtf8MessageSize];
    XLONG nBytes = XUtf16ToUtf8(sMsg, sUtf8, sizeof(sUtf8));
    if (nBytes <= 0)
        return;
    WriteUtf8(stderr, sUtf8, static_cast<size_t>(nBytes));
    FILE* pFile = s_pLogFile.load(std::memory_order_acquire);
    if ((g_dwPrintFlags.load(std::memory_order_relaxed) & XPF_LOG_FILE) != 0 && pFile != nullptr)
        WriteUtf8(pFile, sUtf8, static_cast<size_t>(nBytes));
}

XDWORD GetPrintFlags()
{
    return g_dwPrintFlags.load(std::memory_order_relaxed);
}

void SetPrintFlags(XDWORD dwFlags)
{
    g_dwPrintFlags.store(dwFlags, std::memory_order_relaxed);
}

XRESULT LoadPrintFlags()
{
    XLONG nError = OSRegOpenKey(OS_HKLM, kOrvCoreKey);
    if (nError != OS_REG_OK)
        return ReportStoreError(u"LoadPrintFlags(): Cannot open registry key '%s'! lRes = %i.\n",
                                kOrvCoreKey, nError);
    XDWORD dwValue = 0;
    nError = OSRegQueryDWord(OS_HKLM, kOrvCoreKey, kPrintFlagsValue, &dwValue);
    if (nError == OS_REG_OK) {
        g_dwPrintFlags.store(dwValue, std::memory_order_relaxed);
        return XR_OK;
    }
    // A value of another type is reported with the error number 0.
    if (nError == OS_REG_WRONG_TYPE)
        nError = 0;
    return ReportStoreError(u"LoadPrintFlags(): Cannot read registry value '%s'! lRes = %i.\n",
                            kPrintFlagsValue, nError);
}

XRESULT SavePrintFlags()
{
    XLONG nError = OSRegCreateKey(OS_HKLM, kOrvCoreKey);
    if (nError != OS_REG_OK)
        return ReportStoreError(u"SavePrintFlags(): Cannot open registry key '%s'! lRes = %i.\n",
                                kOrvCoreKey, nError);
    nError = OSRegSetDWord(OS_HKLM, kOrvCoreKey, kPrintFlagsValue,
                           g_dwPrintFlags.load(std::memory_order_relaxed));
    if (nError == OS_REG_OK)
        return XR_OK;
    return ReportStoreError(u"SavePrintFlags(): Cannot set registry value '%s'! lRes = %i.\n",
                            kPrintFlagsValue, nError);
}

XBOOL InitDPrint()
{
    if ((g_dwPrintFlags.load(std::memory_order_relaxed) & XPF_LOG_FILE) == 0)
        return true;
    OSMutex& lock = PrintLock();
    if (!lock.Take(OS_INFINITE))
        return false;
    // A file left open by an earlier run (flag cleared before ExitDPrint) is replaced.
    FILE* pOld = s_pLogFile.exchange(nullptr, std::memory_order_acq_rel);
    if (pOld != nullptr)
        fclose(pOld);
    char sPath[kPathSize];
    FILE* pFile = ResolveLogFileName(sPath, sizeof(sPath)) ? fopen(sPath, "a+") : nullptr;
    s_pLogFile.store(pFile, std::memory_order_release);
    lock.Give();
    if (pFile == nullptr)
        return false;
    dPrint(0x400, u"\n*****************************************************\n");
    return true;
}

XBOOL ExitDPrint()
{
    if ((g_dwPrintFlags.load(std::memory_order_relaxed) & XPF_LOG_FILE) == 0)
        return true;
    OSMutex& lock = PrintLock();
    if (!lock.Take(OS_INFINITE))
        return true;
    FILE* pFile = s_pLogFile.exchange(nullptr, std::memory_order_acq_rel);
    lock.Give();
    if (pFile != nullptr)
        fclose(pFile);
    return true;
}

XBOOL MainDPrint()
{
    return true;
}

XLONG LogFileOpen()
{
    s_nLogFileOpen.store(1, std::memory_order_relaxed);
    return 1;
}

XLONG LogFileClose()
{
    s_nLogFileOpen.store(0, std::memory_order_relaxed);
    return 0;
}

XLogArchiveWriter SetLogArchiveWriter(XLogArchiveWriter pfnWriter)
{
    OSMutex& lock = PrintLock();
    bool bLocked = lock.Take(OS_INFINITE);
    XLogArchiveWriter pfnOld = s_pfnLogArchive.exchange(pfnWriter, std::memory_order_relaxed);
    if (bLocked)
        lock.Give();
    return pfnOld;
}

bool OSLogFilePath(char* sPath, size_t nSize)
{
    OSMutex& lock = PrintLock();
    const bool bLocked = lock.Take(OS_INFINITE);
    const bool bOk = ResolveLogFileName(sPath, nSize);
    if (bLocked)
        lock.Give();
    return bOk;
}

void SetLogBaseDir(const XCHAR* sDir)
{
    OSMutex& lock = PrintLock();
    bool bLocked = lock.Take(OS_INFINITE);
    s_sBaseDir[0] = 0;
    if (sDir != nullptr && sDir[0] != 0) {
        XLONG n = XUtf16ToUtf8(sDir, s_sBaseDir, sizeof(s_sBaseDir));
        if (n < 0)
            s_sBaseDir[0] = 0;
        for (char* p = s_sBaseDir; *p != 0; ++p)
            if (*p == '\\')
                *p = '/';
    }
    if (bLocked)
        lock.Give();
}

// ---- log-file name and flags under a caller's key ------------------------------------

namespace {

// Writes a value in HKLM (when bMachine is not 0) and then in HKCU; true when either
// write succeeded.
template <class Write>
bool WriteInHives(const XCHAR* sKey, XLONG bMachine, Write write)
{
    if (sKey == nullptr)
        return false;
    bool bMachineOk = bMachine != 0 && write(OS_HKLM) == OS_REG_OK;
    bool bUserOk = write(OS_HKCU) == OS_REG_OK;
    return bMachineOk || bUserOk;
}

// Reads the log-file name of one hive into sBuf (nBufSize units). A read that fails (no
// value, another type, too long for the buffer) leaves sBuf as it was.
bool QueryLogFileName(OSRegHive nHive, const XCHAR* sKey, XCHAR* sBuf, XLONG nBufSize)
{
    XLONG nLen = -1;
    if (OSRegQueryString(nHive, sKey, kLogFileNameValue, nullptr, 0, &nLen) != OS_REG_MORE_DATA ||
        nLen < 0 || nLen >= nBufSize)
        return false;
    XCHAR* sValue = new (std::nothrow) XCHAR[static_cast<size_t>(nLen) + 1];
    if (sValue == nullptr)
        return false;
    bool bOk = OSRegQueryString(nHive, sKey, kLogFileNameValue, sValue, nLen + 1, nullptr) == OS_REG_OK &&
               xstrcpy(sBuf, static_cast<size_t>(nBufSize), sValue) >= 0;
    delete[] sValue;
    return bOk;
}

}  // namespace

XBOOL RegCreateLogFileName(const XCHAR* sKey, const XCHAR* sName, XLONG bMachine)
{
    if (sName == nullptr)
        return false;
    return WriteInHives(sKey, bMachine, [&](OSRegHive nHive) {
        return OSRegSetString(nHive, sKey, kLogFileNameValue, sName);
    });
}

XBOOL RegDeleteLogFileName(const XCHAR* sKey, XLONG bMachine)
{
    return WriteInHives(sKey, bMachine, [&](OSRegHive nHive) {
        return OSRegDeleteValue(nHive, sKey, kLogFileNameValue);
    });
}

XBOOL RegQueryLogFileName(const XCHAR* sKey, XCHAR* sBuf, XLONG nBufSize)
{
    if (sBuf == nullptr || nBufSize <= 0)
        return false;
    sBuf[0] = 0;
    if (sKey == nullptr)
        return false;
    bool bMachineOk = QueryLogFileName(OS_HKLM, sKey, sBuf, nBufSize);
    bool bUserOk = QueryLogFileName(OS_HKCU, sKey, sBuf, nBufSize);
    return bMachineOk || bUserOk;
}

XBOOL RegCreateLogFileFlags(const XCHAR* sKey, XDWORD dwFlags, XLONG bMachine)
{
    return WriteInHives(sKey, bMachine, [&](OSRegHive nHive) {
        return OSRegSetDWord(nHive, sKey, kLogFileFlagsValue, dwFlags);
    });
}

XBOOL RegDeleteLogFileFlags(const XCHAR* sKey, XLONG bMachine)
{
    return WriteInHives(sKey, bMachine, [&](OSRegHive nHive) {
        return OSRegDeleteValue(nHive, sKey, kLogFileFlagsValue);
    });
}

XBOOL RegQueryLogFileFlags(const XCHAR* sKey, XDWORD* pdwFlags)
{
    if (pdwFlags == nullptr || sKey == nullptr)
        return false;
    bool bOk = false;
    for (OSRegHive nHive : {OS_HKLM, OS_HKCU}) {
        XDWORD dwValue = 0;
        if (OSRegQueryDWord(nHive, sKey, kLogFileFlagsValue, &dwValue) == OS_REG_OK) {
            *pdwFlags = dwValue;
            bOk = true;
        }
    }
    return bOk;
}
