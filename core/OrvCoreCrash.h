// What OrvCore does when its run ends in a fault: while the loop runs and while the core
// stops, a crash signal or a C++ exception is logged as
// "ORV exception: 0x%08x, Program terminated.\n" (print flag 0x10) with the Windows
// exception code that corresponds, and the process ends at once with that code as its
// exit code, without ExitCore.
#pragma once

#include <cstdint>

// Exception code reported for a C++ exception that escapes the loop or the stop.
constexpr uint32_t ORV_CPP_EXCEPTION_CODE = 0xE06D7363;

// The Windows exception code of a crash signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL) and its
// si_code; 0 for any other signal.
uint32_t OrvExceptionCode(int nSignal, int nSiCode);

// Pre-formats the messages and installs the handlers of SIGSEGV, SIGBUS, SIGFPE and
// SIGILL on an alternate stack (so a stack overflow is caught too). The handlers use
// only async-signal-safe calls: they write "in except" to stderr and the message to
// stdout (console flag set) or stderr when print flag 0x10 is set, then _exit.
void InstallOrvCrashHandlers();

// Restores the default actions of those signals (faults in ExitCore are not caught).
void RemoveOrvCrashHandlers();

// The same report and end for a fault that is not a signal (a caught C++ exception).
[[noreturn]] void OrvTerminateOnException(uint32_t dwCode);
