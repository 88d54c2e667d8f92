// Diagnostic output of the runtime, its executables and its plug-ins.
//
// Every message goes through dPrint. The print-flag word g_dwPrintFlags selects which
// messages are printed (bits 0-27: four bits per area - error, warning, information,
// trace) and where they go (bits 28-30: log archive, log file, console). A call site
// tests its own mask against the flags before it calls dPrint (XPrintEnabled or
// XDPRINT); dPrint itself does not repeat that test.
#pragma once

#include <atomic>

#include "platform/XTypes.h"

// Routing bits of the print flags.
constexpr XDWORD XPF_NO_LOG_ARCHIVE = 0x10000000;  // keep messages out of the log archive (flags or mask)
constexpr XDWORD XPF_LOG_FILE = 0x20000000;        // write messages to the log file
constexpr XDWORD XPF_CONSOLE = 0x40000000;         // write messages to the console (stdout)

// Initial print flags: errors and warnings of every area except the platform layer, on the
// console (a daemon's console is its log: a terminal or the service manager's journal).
constexpr XDWORD XPF_DEFAULT = XPF_CONSOLE | 0x333330;

// Size of dPrint's message buffer in UTF-16 units, terminator included.
constexpr int XPRINT_BUFFER_SIZE = 512;

// Capacity of g_sLogFileName in UTF-16 units, terminator included.
constexpr int XLOG_FILE_NAME_SIZE = 128;

// Receiver of every printed message in the log archive: called by dPrint with the
// message's mask and text while the print lock is held, so it must not call dPrint.
typedef void (*XLogArchiveWriter)(XDWORD dwMask, const XCHAR* sText);

static_assert(std::atomic<XDWORD>::is_always_lock_free);
static_assert(sizeof(std::atomic<XDWORD>) == sizeof(XDWORD));

extern "C" {

// The print flags. Read without a lock from every thread; a change takes effect at the
// next read.
ORV_API extern std::atomic<XDWORD> g_dwPrintFlags;

// Path of the log file, initially "\logfile.txt" (a name under the base directory, see
// SetLogBaseDir). The runtime executable may overwrite it before InitDPrint.
ORV_API extern XCHAR g_sLogFileName[XLOG_FILE_NAME_SIZE];

// Exported for compatibility; nothing in the system reads or writes them.
ORV_API extern XLONG g_fLogFile;   // initially 0
ORV_API extern XLONG g_hLogFile;   // initially -1 (invalid handle)

// Prints one message, formatted from a wide printf format (at most 511 units; longer
// output is cut), to the targets the print flags select. Does nothing while the flags
// are 0. Any thread may call it at any time the library is loaded.
ORV_API void dPrint(XDWORD dwMask, const XCHAR* sFormat, ...);

// Formats a message and writes it to the debugger output (stderr) and, when flag
// 0x20000000 is set and the log file is open, to the log file. Takes no lock and
// ignores the mask bits.
ORV_API void xTrace(const XCHAR* sFormat, ...);

// Reads and sets the print flags; no lock.
ORV_API XDWORD GetPrintFlags();
ORV_API void SetPrintFlags(XDWORD dwFlags);

// Reads the value PrintFlags of the runtime's key under HKEY_LOCAL_MACHINE into the
// print flags: 0, -113 when access is denied, -111 on any other failure (the flags then
// keep their value).
ORV_API XRESULT LoadPrintFlags();
// Writes the print flags to the value PrintFlags: 0, -113 when access is denied, -111 on
// any other failure.
ORV_API XRESULT SavePrintFlags();

// Opens the log file (mode "a+") when flag 0x20000000 is set and prints the start-of-run
// banner into it; false when the file cannot be opened.
ORV_API XBOOL InitDPrint();
// Closes the log file when flag 0x20000000 is set; returns true.
ORV_API XBOOL ExitDPrint();
// Called repeatedly by the runtime executable; returns true and does nothing else.
ORV_API XBOOL MainDPrint();

// Set and clear an internal "log file open" mark that nothing reads; return 1 and 0.
ORV_API XLONG LogFileOpen();
ORV_API XLONG LogFileClose();

// Log-file name (REG_SZ "LogFileName") and flags (REG_DWORD "LogFileFlags") under a key
// the caller names: written and deleted under HKEY_LOCAL_MACHINE when bMachine is not 0
// and always under HKEY_CURRENT_USER; read from HKEY_LOCAL_MACHINE, then from
// HKEY_CURRENT_USER (a later read replaces an earlier one). True when either hive
// succeeded.
ORV_API XBOOL RegCreateLogFileName(const XCHAR* sKey, const XCHAR* sName, XLONG bMachine);
ORV_API XBOOL RegDeleteLogFileName(const XCHAR* sKey, XLONG bMachine);
ORV_API XBOOL RegQueryLogFileName(const XCHAR* sKey, XCHAR* sBuf, XLONG nBufSize);
ORV_API XBOOL RegCreateLogFileFlags(const XCHAR* sKey, XDWORD dwFlags, XLONG bMachine);
ORV_API XBOOL RegDeleteLogFileFlags(const XCHAR* sKey, XLONG bMachine);
ORV_API XBOOL RegQueryLogFileFlags(const XCHAR* sKey, XDWORD* pdwFlags);

// Installs the log archive's writer (null removes it) and returns the previous one. The
// change is made under the print lock, so once it returns no dPrint is still inside the
// previous writer. Must not be called from inside a writer's call.
ORV_API XLogArchiveWriter SetLogArchiveWriter(XLogArchiveWriter pfnWriter);

// Directory against which a log-file name that starts with '\' (the device root) is
// resolved; null or empty means the current directory. Copied; takes effect at the next
// InitDPrint.
ORV_API void SetLogBaseDir(const XCHAR* sDir);

}  // extern "C"

// The call-site test: true when a message of this mask is to be printed. One relaxed
// load and a test.
inline bool XPrintEnabled(XDWORD dwMask)
{
    return (g_dwPrintFlags.load(std::memory_order_relaxed) & dwMask) != 0;
}

// Prints a message when its mask is enabled; the arguments are evaluated only then.
#define XDPRINT(mask, ...)                       \
    do {                                         \
        if (XPrintEnabled(mask))                 \
            dPrint((mask), __VA_ARGS__);         \
    } while (0)
