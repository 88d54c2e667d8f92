// OrvCore's stop signals: signalfd, start-up watcher and interrupts of the main thread.
#include "OrvCoreSignals.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "platform/OSFile.h"

namespace {

// Sent by the watcher to the main thread to interrupt a blocking call (no SA_RESTART).
constexpr int kInterruptSignal = SIGUSR2;

void OnInterrupt(int) {}

sigset_t StopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGQUIT);
    return set;
}

}  // namespace

OrvStopSignals::OrvStopSignals()
{
    signal(SIGPIPE, SIG_IGN);
    sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_nFd = signalfd(-1, &set, SFD_CLOEXEC);
}

OrvStopSignals::~OrvStopSignals()
{
    EndStartup();
    if (m_nFd >= 0)
        close(m_nFd);
}

bool OrvStopSignals::BeginStartup()
{
    if (m_nFd < 0 || m_Watcher.joinable())
        return false;
    struct sigaction sa {};
    sa.sa_handler = OnInterrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: the interrupted call fails with EINTR
    if (sigaction(kInterruptSignal, &sa, nullptr) != 0)
        return false;
    m_nWakeFd = eventfd(0, EFD_CLOEXEC);
    if (m_nWakeFd < 0)
        return false;
    m_Main = pthread_self();
    // The watcher takes no signals itself: the stop signals are read from the signalfd.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
        m_Watcher = std::thread(&OrvStopSignals::Watch, this);
    } catch (...) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (!m_Watcher.joinable()) {
        close(m_nWakeFd);
        m_nWakeFd = -1;
        return false;
    }
    return true;
}

void OrvStopSignals::EndStartup()
{
    if (m_Watcher.joinable()) {
        uint64_t n = 1;
        ssize_t r = write(m_nWakeFd, &n, sizeof n);
        (void)r;
        m_Watcher.join();
    }
    if (m_nWakeFd >= 0) {
        close(m_nWakeFd);
        m_nWakeFd = -1;
    }
    OSSetAbandonInterrupted(0);
}

void OrvStopSignals::Watch()
{
    for (;;) {
        pollfd aFds[2] = {{m_nWakeFd, POLLIN, 0}, {m_nFd, POLLIN, 0}};
        const bool bStop = StopRequested();
        // Once stopped, the signalfd is no longer read (later signals stay for nobody) and
        // the main thread is interrupted every period until the start-up ends: one interrupt
        // could arrive just before it enters a blocking call.
        int n = poll(aFds, bStop ? 1 : 2, bStop ? kInterruptPeriodMs : -1);
        if (n < 0 && errno != EINTR)
            return;
        if (n > 0 && aFds[0].revents != 0)
            return;
        if (!bStop && n > 0 && aFds[1].revents != 0) {
            signalfd_siginfo info;
            if (read(m_nFd, &info, sizeof info) != static_cast<ssize_t>(sizeof info))
                continue;
            OSSetAbandonInterrupted(1);
            m_bStop.store(true, std::memory_order_release);
        }
        if (StopRequested())
            pthread_kill(m_Main, kInterruptSignal);
    }
}
