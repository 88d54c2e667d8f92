// The runtime clock and its timer thread, and the millisecond stopwatch.
//
// The current tick is the runtime's one clock: signed 64-bit nanoseconds since
// 2000-01-01 00:00:00 (the origin of _GTS), started from the system time by StartXTimer
// and from then on moved only by advances. One timer thread wakes at absolute deadlines
// on CLOCK_MONOTONIC, one tick base apart, and for every period due advances the clock by
// one tick base and then calls the registered timer client (the executive's timer procedure). An I/O
// driver may take over the advances with its own hardware tick (a tick driver); the
// timer thread then only calls the client.
//
// Every advance goes through one function: the timer thread reaches it through
// XTimerStep, a tick driver through IncTickDriver. XTimerStep can be called by hand
// while the thread is not running, which gives tests a manual clock that never sleeps.
//
// The current tick and the advance state are atomics: any thread may read the clock,
// the advance takes no lock, and the setters serialise only among themselves.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdint>

#include "platform/XTypes.h"

// Stack of the timer thread in bytes (raised to the platform's minimum).
constexpr XLONG XTIMER_STACK_SIZE = 10000;
// Shortest interval between two wakes of the timer thread. A tick base below it keeps real
// time all the same: each wake runs every period that has come due since the last one.
constexpr XLARGE XTIMER_MIN_WAKE_NS = 100000;
// The tick bases a configuration may name (XTickBaseInRange): from 10 us (ten periods per
// wake) to 10 s. The timer itself takes any positive base; its deadline arithmetic
// saturates, so even a base near the 64-bit limit only makes it sleep.
constexpr XLARGE XTIMER_MIN_TICK_BASE_NS = 10000;
constexpr XLARGE XTIMER_MAX_TICK_BASE_NS = 10000000000LL;
// Longest single sleep of the timer thread: stop and exit requests are seen within it
// even when the tick base is longer.
constexpr XLARGE XTIMER_MAX_SLEEP_NS = 100000000;
// A timer thread that is behind its deadlines by more than this drops the missed
// periods (the clock still moves on by them) instead of catching up one per wake.
constexpr XLARGE XTIMER_MAX_CATCH_UP_NS = 1000000000;

// True when llNs lies within XTIMER_MIN_TICK_BASE_NS..XTIMER_MAX_TICK_BASE_NS.
constexpr bool XTickBaseInRange(XLARGE llNs)
{
    return llNs >= XTIMER_MIN_TICK_BASE_NS && llNs <= XTIMER_MAX_TICK_BASE_NS;
}

// Receiver of the timer's period: called on the timer thread (or by XTimerStep) after
// every period's advance. The executive implements it with its timer procedure; it must
// return well within one tick and never wait for another thread of the run loop.
class XTimerClient {
public:
    virtual void XTimerProc() = 0;

protected:
    ~XTimerClient() = default;
};

// Wake-up figures of the timer thread since InitXTimer (lateness = wake time minus its
// deadline on CLOCK_MONOTONIC).
struct XTimerWakeStats {
    XLARGE llWakes;         // periods run by the timer thread (a wake may run several)
    XLARGE llLateWakes;     // wakes one wake interval (the tick base, at least
                            // XTIMER_MIN_WAKE_NS) or more after their planned time
    XLARGE llSkippedTicks;  // periods dropped after falling behind by more than XTIMER_MAX_CATCH_UP_NS
    XLARGE llLastLateNs;    // lateness of the latest wake
    XLARGE llMaxLateNs;     // largest lateness seen
};

extern "C" {

// 1 from StartXTimer to StopXTimer; the executive's worker threads end when they wake
// and find it 0.
ORV_API extern std::atomic<XWORD> g_wXTimerRunning;

// Creates the timer thread, paused, with its stack and the priority of index 0 of
// g_aOrvPriors; false (with a message) when the thread cannot be created. Calling it
// again while a thread exists returns true and changes nothing.
ORV_API bool InitXTimer();
// Ends the timer thread (waits at most 1000 ms; a thread that does not end is left to
// finish on its own and reported) and forgets it. Always true.
ORV_API bool ExitXTimer();
// Sets the current tick from the system time (UTC), sets g_wXTimerRunning and lets the
// timer thread run; returns the current tick. The pending tick and shift are kept.
ORV_API XLARGE StartXTimer();
// Clears g_wXTimerRunning and pauses the timer thread; returns once the thread is outside
// the client's call and before its next advance. Returns the current tick.
ORV_API XLARGE StopXTimer();

// Sets the tick base in ns; false, changing nothing, for ns <= 0 or while the timer runs.
ORV_API bool SetNanoSecTickBase(XLARGE llNs);
// The tick base in ns (initially 1,000,000).
ORV_API XLARGE GetNanoSecTickBase();

// The current tick (ns since 2000-01-01). Before the clock was first started or
// advanced, the system time. Both return the same value; one atomic read.
ORV_API XLARGE GetCurrentTick();
ORV_API XLARGE GetConsistentTicks();

// Asks for the current tick to become llTick plus one tick at the next advance; the
// first value given wins until it is taken. Cancels a shift in progress when taken.
ORV_API void SetCurrentTick(XLARGE llTick);
// Asks for the current tick to be moved by llShift ns, one tenth of a tick per advance
// (the clock runs 10 % fast or slow until the shift is used up); replaces the rest of an
// earlier shift. A shift smaller than a tenth cancels the one in progress.
ORV_API void SetTimeShift(XLARGE llShift);

// Makes pDriver the source of advances with its tick of llNs (0 < llNs < tick base, and
// at least 10 ns): 0, XR_INVALID_PARAM (-106) for a bad tick, XR_CLASS_REGISTERED (-201)
// when a tick driver is registered already. A shift in progress is rescaled.
ORV_API XRESULT RegisterTickDriver(void* pDriver, XLARGE llNs);
// Gives the advances back to the timer thread: 0, XR_FALSE (-1) when no tick driver is
// registered and pDriver is null, XR_INVALID_PARAM (-106) when pDriver is not the
// registered tick driver.
ORV_API XRESULT UnregisterTickDriver(void* pDriver);
// One advance by the driver tick on the caller's thread; nothing unless pDriver is the
// registered tick driver. Does not call the timer client.
ORV_API void IncTickDriver(void* pDriver);

// One period of the timer thread without its sleep: the advance by the tick base
// (unless a tick driver is registered), then the timer client's call. The timer thread
// runs it after every wake; called by hand (while the thread does not run) it is a
// manual clock.
ORV_API void XTimerStep();
// Installs the timer client (null: none) and returns the previous one. Change it while
// the timer is stopped; a change while it runs takes effect from the next period.
ORV_API XTimerClient* SetXTimerClient(XTimerClient* pClient);
// Installs the timer client like SetXTimerClient, while the timer runs, and returns the
// previous one only once no period's call reaches it any more: the period in progress (if
// any) has returned, and every later period calls the new client. So the hand-over falls
// between two periods. Called from within the client's own call it does not wait.
ORV_API XTimerClient* ExchangeXTimerClient(XTimerClient* pClient);
// Copies the timer thread's wake-up figures.
ORV_API void GetXTimerWakeStats(XTimerWakeStats* pStats);

// The platform's millisecond counter (ms since the system started, 32 bits, wrapping)
// as a double (milliseconds).
ORV_API double CurrentTime();
// Seconds since dStart, a value CurrentTime returned earlier; a wrap of the 32-bit
// counter in between gives the right difference.
ORV_API double ElapsedTime(double dStart);
// Test hook of the millisecond counter: while pfn is set, CurrentTime and ElapsedTime
// take their milliseconds from it (a manual clock for drivers' periods and time-outs);
// null restores the system counter. Returns the previous hook.
ORV_API double (*SetCurrentTimeHook(double (*pfn)()))();

// Sleeps that block code asks for (a program's sleep instruction) end when the runtime stops
// its tasks: an executive's stop sets the task stop, which wakes every such sleep in
// progress and makes later ones return at once, until an executive starts again.

// Sleeps dwMs ms (CLOCK_MONOTONIC) on the calling thread; false, at once or as soon as it
// comes, when the task stop is set (the sleep may then be shorter).
ORV_API bool XTaskSleep(XDWORD dwMs);
// Sets (an executive stops its tasks) or clears (an executive starts them) the task stop.
ORV_API void XSetTaskStop(bool bStop);
ORV_API bool XTaskStopSet();
// True when at least nCount threads sleep in XTaskSleep within nTimeout ms (negative: no
// limit).
ORV_API bool XWaitTaskSleepers(XLONG nCount, XLONG nTimeout);
// Test hook of XTaskSleep: while pfn is set, a sleep calls pfn(dwMs) instead of waiting (a
// test moves its manual clock by it); the task stop holds all the same. Returns the previous
// hook.
ORV_API void (*SetTaskSleepHook(void (*pfn)(XDWORD)))(XDWORD);

}  // extern "C"

// A millisecond value of CurrentTime as the 32-bit counter it came from: reduced modulo
// 2^32; NaN and infinities give 0.
inline uint32_t XTimerMsCounter(double dMs)
{
    if (!std::isfinite(dMs)) return 0;
    double r = std::fmod(dMs, 4294967296.0);
    if (r < 0) r += 4294967296.0;
    if (!(r >= 0.0 && r < 4294967296.0)) return 0;
    return static_cast<uint32_t>(r);
}

// Seconds from dStart to dNow, both millisecond values of CurrentTime, subtracted as
// unsigned 32-bit counts.
inline double XTimerElapsedSeconds(double dNow, double dStart)
{
    return static_cast<double>(static_cast<uint32_t>(XTimerMsCounter(dNow) - XTimerMsCounter(dStart))) * 0.001;
}
