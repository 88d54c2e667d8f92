// The runtime's paths and its two executives.
//
// Between InitCore and ExitCore (startup/XStartup.h) the library holds the active executive,
// which runs, and the alternate one, into which the next configuration is loaded; they are
// created, started, stopped and exchanged only under the executives' lock (recursive).
#pragma once

#include "executive/XExecutive.h"
#include "platform/XTypes.h"

class GRegistry;

// Capacity of the path globals in wide characters, terminator included.
constexpr XLONG XCORE_PATH_SIZE = 256;
// Entries of g_sNcDirs.
constexpr XLONG XCORE_NC_DIRS = 8;

// Notice to the connected clients of a configuration change (-116 being changed, -410 changed,
// -411 executive being terminated); the communication layer's client table installs it.
typedef void (*PFN_XCONFIGNOTICE)(XSHORT nCode);

extern "C" {

// Paths of the runtime: data, HMI, archive and configuration directories and the
// executable's directory (empty at load), the configuration file ("exec.orv") and the users
// file ("auth.orw"). Set by the host before InitCore (startup/XStartup.h).
ORV_API extern XCHAR g_sDataPath[XCORE_PATH_SIZE];
ORV_API extern XCHAR g_sHmiPath[XCORE_PATH_SIZE];
ORV_API extern XCHAR g_sArcPath[XCORE_PATH_SIZE];
ORV_API extern XCHAR g_sCfgPath[XCORE_PATH_SIZE];
ORV_API extern XCHAR g_sOrvCorePath[XCORE_PATH_SIZE];
ORV_API extern XCHAR g_sCfgFilePath[XCORE_PATH_SIZE];
ORV_API extern XCHAR g_sAuthFilePath[XCORE_PATH_SIZE];
// TCP port of the protocol server (0: no TCP server); 43981 at load.
ORV_API extern XWORD g_wTcpPort;
// Absolute directories below which NC program blocks may read programs named by an absolute
// directory (OrvCore's -N); empty entries name none. All empty at load: an NC program comes
// from the data directory only. Set by the host before InitCore, like the paths.
ORV_API extern XCHAR g_sNcDirs[XCORE_NC_DIRS][XCORE_PATH_SIZE];

// Registers "ExecLevel" and "Executive" (both, always), creates the executives' lock and
// installs how streams create an executive: true when neither registration failed and the
// lock exists.
ORV_API XBOOL InitXExecutive(GRegistry* pRegistry);
// Deletes the executives' lock and removes the executive factory of the streams; true.
ORV_API XBOOL ExitXExecutive(GRegistry* pRegistry);

// Lock order of the executives and the protocol (outer first): the executives' change lock,
// the client table's lock, a connection's interpreter lock, the executives' lock. A client's
// command holds its interpreter lock while it runs and reads the active executive without the
// executives' lock; a change notice (-116, -411) takes every interpreter lock in turn, so it
// waits for the commands in progress and later commands are refused. The notices are
// therefore given before the executives' lock is taken, never under it: commands may wait for
// the executives' lock while they hold their interpreter lock. Handlers that take the change
// lock (swap, load, download, upload) release their interpreter lock first and wait for the
// change lock a bounded time (a transfer may hold it while its client stalls).

// Take and release the executives' lock (recursive, no time limit); nothing while the lock
// does not exist.
ORV_API void LockExecs();
ORV_API void UnlockExecs();
// Takes the executives' lock within lTimeout ms (negative: no limit): true when taken, or
// while the lock does not exist.
ORV_API XBOOL TryLockExecs(XLONG lTimeout);

// The executives' change lock (recursive, taken before the executives' lock): whoever
// replaces or exchanges the executives on a client's behalf (swap, load, download, upload)
// holds it, a transfer from its acceptance to its end, so that one such change runs at a
// time. It may be held while a peer is waited for; the executives' lock never is: the holder
// of the change lock takes the executives' lock only for the moments it touches them, and
// new clients, which need the executives' lock, are served meanwhile.
ORV_API void LockExecChanges();
ORV_API void UnlockExecChanges();
ORV_API XBOOL TryLockExecChanges(XLONG lTimeout);

// Under the lock: deletes the active executive (if any, without stopping it: callers stop it
// first); with bCreate a new empty executive becomes active. True when one was created.
ORV_API XBOOL ReallocActExec(XBYTE bCreate);
// The same for the alternate executive; with bNotify the clients are told -411 first (before
// the change lock, which it then takes, and the executives' lock: not to be called holding
// either then); a client's transfer under way is ended by the notice, not waited for.
ORV_API XBOOL ReallocAltExec(XBYTE bCreate, XBYTE bNotify);
// Stops the active executive when it is started: 0, or -1 when there is none to stop.
ORV_API XSHORT StopActExec();
// Starts the active executive (warm) when it is not started: 0, or -1 when there is none
// to start.
ORV_API XSHORT StartActExec();
// Stops the active executive, exchanges active and alternate and starts the new active one
// (warm when the previous one was running), between the notices -116 and -410: 0, or -1
// when there is no new active executive. Holds the change lock throughout and takes the
// executives' lock after the notice -116: never called holding the executives' lock.
ORV_API XSHORT SwapExecs();
// SwapExecs for a client's swap: when there is no alternate executive, nothing is exchanged
// and the result is -204; the alternate is looked at under the same hold of the executives'
// lock as the exchange. Without one already before the notices, none is given; should it go
// between the notice -116 and the exchange, -116 and -410 are given and the active executive
// goes on as it was.
ORV_API XSHORT SwapToAltExec();

// Writes "<g_sCfgPath>/<sName>" into sBuf, at most nSize - 1 characters, terminated; sBuf.
ORV_API XCHAR* GetConfigFileName(XCHAR* sBuf, XSHORT nSize, const XCHAR* sName);

// Installs the client table's notice (null removes it); the previous one. While none is
// installed no notice is given.
ORV_API PFN_XCONFIGNOTICE XSetConfigNoticeHook(PFN_XCONFIGNOTICE pfnNotice);

}  // extern "C"

// Holds the executives' lock for a scope.
class XExecsHold {
public:
    XExecsHold() { LockExecs(); }
    ~XExecsHold() { UnlockExecs(); }
    XExecsHold(const XExecsHold&) = delete;
    XExecsHold& operator=(const XExecsHold&) = delete;
};

// Holds the executives' change lock for a scope.
class XExecChangeHold {
public:
    XExecChangeHold() { LockExecChanges(); }
    ~XExecChangeHold() { UnlockExecChanges(); }
    XExecChangeHold(const XExecChangeHold&) = delete;
    XExecChangeHold& operator=(const XExecChangeHold&) = delete;
};
