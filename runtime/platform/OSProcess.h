// External programs that blocks start: allowed only when the runtime was started with the
// option that names their directory, started without a shell, and ended with their whole
// process group.
//
// A program is named by a plain file name (no separator, not "." or "..") in the one directory
// the option names; its arguments are passed as they stand. It runs in a process group of its
// own, with the given working directory, standard input from /dev/null, no descriptor of the
// runtime but standard output and error, default signal handling and a small fixed
// environment (PATH, LANG). Its exit status reaches the caller; a program that is stopped gets
// SIGTERM, and SIGKILL when it has not ended within a grace time, both sent to its group, and
// is always reaped.
#pragma once

#include "platform/XTypes.h"

extern "C" {

// Allows external programs from the directory sDir (null or empty: refuses them; the initial
// state).
ORV_API void OSAllowExternalPrograms(const XCHAR* sDir);
// The directory of allowed programs into sBuf (nCap units): false when programs are refused
// or the directory does not fit.
ORV_API XBOOL OSExternalProgramDir(XCHAR* sBuf, XLONG nCap);

// Starts the program sName (a plain name in the allowed directory) with the arguments
// aArgs[0..nArgs-1] (UTF-16; the program's name is argument 0) in the directory sCwd (null or
// empty: the runtime's own): 0 with its process id in *plPid; -105 when programs are refused,
// -106 for a name that is not plain or an argument list that does not fit, -111 when the
// program cannot be started (errno-like detail in *pnErrno when given).
ORV_API XRESULT OSProcessStart(const XCHAR* sName, const XCHAR* const* aArgs, XLONG nArgs,
                               const XCHAR* sCwd, XLONG* plPid, XLONG* pnErrno);
// Whether the process has ended, without waiting: 1 ended and reaped (*plExit its exit status
// 0..255, or -1 - n when signal n ended it), 0 still running, -111 on failure.
ORV_API XLONG OSProcessPoll(XLONG lPid, XLONG* plExit);
// Ends the process's group: SIGTERM, then SIGKILL when it has not ended within lGraceMs, and
// reaps the process: 1 (*plExit as OSProcessPoll gives it), or -111 on failure.
ORV_API XLONG OSProcessStop(XLONG lPid, XLONG lGraceMs, XLONG* plExit);

}  // extern "C"
