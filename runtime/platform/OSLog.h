// Diagnostic output of the platform layer (private to the runtime library).
//
// The platform layer sits below the log, so its messages go through one hook: OSLOG
// tests nothing itself and hands the mask, the wide printf format and the arguments to
// the installed receiver, which tests the mask against the print flags and prints. With
// no receiver installed the messages are dropped.
#pragma once

#include <cstdarg>

#include "platform/XTypes.h"

// Receiver of the platform layer's messages: mask, wide printf format, arguments.
typedef void (*OSLogProc)(XDWORD dwMask, const XCHAR* sFormat, va_list args);

extern "C" {
// Installs the receiver of the platform layer's messages (null drops them) and returns
// the previous one. The log installs dPrint's receiver when it starts.
ORV_API OSLogProc OSSetLogHook(OSLogProc pfnLog);
}

// Prints one platform-layer message through the installed receiver.
void OSLogPrint(XDWORD dwMask, const XCHAR* sFormat, ...);

// Platform-layer message masks: errors and open/close/task traces.
constexpr XDWORD OSLOG_ERROR = 0x1;
constexpr XDWORD OSLOG_NOTE = 0x2;
constexpr XDWORD OSLOG_TRACE = 0x8;

#define OSLOG(mask, ...) OSLogPrint((mask), __VA_ARGS__)
