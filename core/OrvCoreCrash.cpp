// Crash signals and escaped exceptions of OrvCore's run.
#include "OrvCoreCrash.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/XPrint.h"

namespace {

constexpr XDWORD kExceptionMask = 0x10;

// One pre-formatted message per exception code a handler can report.
struct CrashMessage {
    uint32_t dwCode;
    char sText[64];
    size_t nLen;
};

// These are the codes that OrvExceptionCode returns for the four crash signals. A code added there
// must be added here too, or CrashHandler finds no message for it and writes just "in except".
constexpr uint32_t kCodes[] = {0xC0000005, 0xC0000006, 0x80000002, 0xC000008C, 0xC000008E, 0xC000008F,
                               0xC0000090, 0xC0000091, 0xC0000093, 0xC0000094, 0xC0000095, 0xC000001D,
                               0xC0000096};
// Filled by InstallOrvCrashHandlers before it sets the handlers, because snprintf may not be
// called inside a signal handler.
CrashMessage s_aMessages[sizeof(kCodes) / sizeof(kCodes[0])];

alignas(16) char s_aAltStack[64 * 1024];

void WriteAll(int fd, const char* p, size_t n)
{
    // write may take only part of the text, so the rest is offered again; an error gives the text
    // up, as the process is about to end.
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k <= 0)
            return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void CrashHandler(int nSignal, siginfo_t* pInfo, void*)
{
    uint32_t dwCode = OrvExceptionCode(nSignal, pInfo != nullptr ? pInfo->si_code : 0);
    static const char sInExcept[] = "in except\n";
    WriteAll(STDERR_FILENO, sInExcept, sizeof(sInExcept) - 1);
    XDWORD dwFlags = g_dwPrintFlags.load(std::memory_order_relaxed);
    if ((dwFlags & kExceptionMask) != 0) {
        for (const CrashMessage& m : s_aMessages)
            if (m.dwCode == dwCode)
                WriteAll((dwFlags & XPF_CONSOLE) != 0 ? STDOUT_FILENO : STDERR_FILENO, m.sText, m.nLen);
    }
    // _exit runs no exit handlers and flushes no stdio buffers, so it may be called here. A parent
    // that waits with waitpid sees the low eight bits of the code: 0xC0000005 arrives as 5.
    _exit(static_cast<int>(dwCode));
}

}  // namespace

uint32_t OrvExceptionCode(int nSignal, int nSiCode)
{
    switch (nSignal) {
    case SIGSEGV:
        return 0xC0000005;  // access violation
    case SIGBUS:
        return nSiCode == BUS_ADRALN ? 0x80000002 : 0xC0000006;  // misalignment, in-page error
    case SIGFPE:
        switch (nSiCode) {
        case FPE_INTOVF: return 0xC0000095;
        case FPE_FLTDIV: return 0xC000008E;
        case FPE_FLTOVF: return 0xC0000091;
        case FPE_FLTUND: return 0xC0000093;
        case FPE_FLTRES: return 0xC000008F;
        case FPE_FLTINV: return 0xC0000090;
        case FPE_FLTSUB: return 0xC000008C;
        // Also the result for an si_code not listed above, including the 0 that CrashHandler
        // passes when it has no signal information.
        default: return 0xC0000094;  // integer divide by zero
        }
    case SIGILL:
        return (nSiCode == ILL_PRVOPC || nSiCode == ILL_PRVREG) ? 0xC0000096 : 0xC000001D;
    default:
        return 0;
    }
}

void InstallOrvCrashHandlers()
{
    for (size_t i = 0; i < sizeof(kCodes) / sizeof(kCodes[0]); ++i) {
        CrashMessage& m = s_aMessages[i];
        m.dwCode = kCodes[i];
        int n = snprintf(m.sText, sizeof(m.sText), "ORV exception: 0x%08x, Program terminated.\n", kCodes[i]);
        // The text is 47 characters long, so it fits the 64 of sText and n is the length to write,
        // terminator excluded.
        m.nLen = n > 0 ? static_cast<size_t>(n) : 0;
    }
    stack_t ss{};
    ss.ss_sp = s_aAltStack;
    ss.ss_size = sizeof(s_aAltStack);
    sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = CrashHandler;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // Blocks the other maskable signals while the handler runs, so that none of their handlers
    // interrupts the report.
    sigfillset(&sa.sa_mask);
    for (int nSignal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        sigaction(nSignal, &sa, nullptr);
}

void RemoveOrvCrashHandlers()
{
    for (int nSignal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL})
        signal(nSignal, SIG_DFL);
}

void OrvTerminateOnException(uint32_t dwCode)
{
    xTrace(u"in except\n");
    // This is ordinary code, not a signal handler, so the message can be formatted here; the
    // prepared table has no entry for ORV_CPP_EXCEPTION_CODE.
    XDPRINT(kExceptionMask, u"ORV exception: 0x%08x, Program terminated.\n", dwCode);
    // _exit does not flush stdio, so buffered output would be lost without this.
    fflush(nullptr);
    _exit(static_cast<int>(dwCode));
}
