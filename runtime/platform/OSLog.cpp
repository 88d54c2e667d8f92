// Hook through which the platform layer's messages reach the log.
#include "platform/OSLog.h"

#include <atomic>

namespace {
std::atomic<OSLogProc> s_pfnLog{nullptr};
}

OSLogProc OSSetLogHook(OSLogProc pfnLog)
{
    return s_pfnLog.exchange(pfnLog);
}

void OSLogPrint(XDWORD dwMask, const XCHAR* sFormat, ...)
{
    OSLogProc pfn = s_pfnLog.load(std::memory_order_acquire);
    if (pfn == nullptr) return;
    va_list args;
    va_start(args, sFormat);
    pfn(dwMask, sFormat, args);
    va_end(args);
}
