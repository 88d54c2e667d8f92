// OrvCore's stop signals.
//
// SIGINT, SIGTERM, SIGHUP and SIGQUIT ask the runtime to stop in order (StopCore, then
// ExitCore). They are blocked in every thread (the runtime's threads inherit the mask of
// the main thread) and read from a signalfd: by the run loop once the runtime runs, and
// during the start-up by a watcher thread. A stop signal during the start-up marks the stop
// and interrupts the main thread's blocking file calls (a configuration path or settings
// file that never answers, a held lock) until the start-up has ended, so the start-up ends
// at its next step and the process stops in order. SIGPIPE is ignored: a console reader
// that goes away (`OrvCore | head`) makes writes fail, not the process die.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

// The stop signals as OrvCore takes them; one object per process, made at the top of main
// before any other thread exists.
class OrvStopSignals {
public:
    // Ignores SIGPIPE, blocks the stop signals and opens the signalfd.
    OrvStopSignals();
    // Ends the start-up watch and closes the signalfd.
    ~OrvStopSignals();
    OrvStopSignals(const OrvStopSignals&) = delete;
    OrvStopSignals& operator=(const OrvStopSignals&) = delete;

    // The signalfd of the stop signals, -1 when it could not be made.
    int Fd() const { return m_nFd; }

    // Starts the watcher thread of the start-up (the calling thread is the one interrupted);
    // false when it cannot start (the stop signals then wait for the run loop).
    bool BeginStartup();
    // Ends the watcher thread; a stop signal from then on stays pending for the run loop.
    // File calls are restarted after interrupts again.
    void EndStartup();
    // True once a stop signal arrived during the start-up.
    bool StopRequested() const { return m_bStop.load(std::memory_order_acquire); }

    // Period of the interrupts sent to the main thread after a stop signal, in ms.
    static constexpr int kInterruptPeriodMs = 20;

private:
    void Watch();

    int m_nFd = -1;
    int m_nWakeFd = -1;  // eventfd that ends the watcher
    pthread_t m_Main{};
    std::thread m_Watcher;
    std::atomic<bool> m_bStop{false};
};
