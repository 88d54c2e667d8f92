// The runtime clock: module state, the one advance function, the setters, the tick-driver
// hand-over, the timer thread, the millisecond stopwatch and the tasks' stoppable sleeps.
//
// Advance state. The shift counts and the tick-driver mode live in one 64-bit word, so
// that the advance takes its step and the hand-over to or from a tick driver changes the
// mode and rescales the counts in single atomic operations: an advance never applies a
// count of the other tick length, and the timer thread and a tick driver never both
// advance the same period. Tenth and short step are derived from the tick length of the
// advance, which is always the active tick length.
//
// Timer thread. It sleeps to absolute CLOCK_MONOTONIC deadlines, one tick base apart (but
// at least XTIMER_MIN_WAKE_NS between wakes), in sleeps of at most XTIMER_MAX_SLEEP_NS so
// that stop and exit requests are seen; each wake runs one XTimerStep for every period due
// by then. Pausing uses a gate (mutex and condition variable)
// that the thread enters only when it is told to stop; the per-tick path touches only
// atomics.
#include "platform/XTimer.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/OSNative.h"
#include "platform/OSTask.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTime.h"

std::atomic<XWORD> g_wXTimerRunning{0};

namespace {

// ---- advance state ----

constexpr uint64_t kDriverMode = 1ULL << 63;          // a tick driver makes the advances
constexpr uint64_t kLengthenUnit = 1ULL << 32;         // one lengthen count
constexpr uint64_t kCountMask = 0x7FFFFFFFULL;         // counts are 0..INT32_MAX

std::atomic<XLARGE> s_llTickBase{1000000};
std::atomic<XDWORD> s_dwTickPeriod{1};                 // tick base in whole ms (for the log)
std::atomic<XLARGE> s_llCurrentTick{0};
std::atomic<bool> s_bClockSet{false};                  // started or advanced at least once
std::atomic<XLARGE> s_llPendingTick{0};
std::atomic<XBYTE> s_bPending{0};
std::atomic<uint64_t> s_qwShift{0};                    // mode bit, lengthen (bits 32..62), shorten (bits 0..31)
std::atomic<void*> s_pTickDriver{nullptr};
std::atomic<XLARGE> s_llDriverTick{0};
std::atomic<XTimerClient*> s_pClient{nullptr};

// Serialises the setters among themselves. Exists from the library's load, so the
// setters are safe whether or not the timer thread exists.
pthread_mutex_t s_mtxSetters = PTHREAD_MUTEX_INITIALIZER;

struct SetterLock {
    SetterLock() { pthread_mutex_lock(&s_mtxSetters); }
    ~SetterLock() { pthread_mutex_unlock(&s_mtxSetters); }
    SetterLock(const SetterLock&) = delete;
    SetterLock& operator=(const SetterLock&) = delete;
};

XLONG Lengthen(uint64_t w) { return static_cast<XLONG>((w >> 32) & kCountMask); }
XLONG Shorten(uint64_t w) { return static_cast<XLONG>(w & kCountMask); }

uint64_t PackShift(uint64_t qwMode, XLONG nLengthen, XLONG nShorten)
{
    return (qwMode & kDriverMode) | (static_cast<uint64_t>(nLengthen) << 32) | static_cast<uint64_t>(nShorten);
}

// A count computed in 128 bits, held within 0..INT32_MAX.
XLONG SatCount(__int128 v)
{
    if (v <= 0) return 0;
    if (v > INT32_MAX) return INT32_MAX;
    return static_cast<XLONG>(v);
}

// n * num / den with a 128-bit product; 0 when den is not positive.
XLONG Rescale(XLONG n, XLARGE num, XLARGE den)
{
    if (den <= 0) return 0;
    return SatCount(static_cast<__int128>(n) * num / den);
}

XLARGE SatAdd(XLARGE a, XLARGE b)
{
    XLARGE r;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}

void MarkClockSet()
{
    if (!s_bClockSet.load(std::memory_order_relaxed)) s_bClockSet.store(true, std::memory_order_release);
}

// The one advance: moves the current tick by one tick of length L, taking a pending tick
// or one step of a shift in progress. bDriver names the caller (tick driver or timer);
// nothing happens, and false is returned, when the other one makes the advances.
bool Advance(XLARGE L, bool bDriver)
{
    uint64_t w = s_qwShift.load(std::memory_order_acquire);
    XLARGE llStep;
    for (;;) {
        if (((w & kDriverMode) != 0) != bDriver) return false;
        if (s_bPending.load(std::memory_order_acquire) != 0) {
            if (!s_qwShift.compare_exchange_weak(w, w & kDriverMode, std::memory_order_acq_rel)) continue;
            XLARGE llTick = s_llPendingTick.load(std::memory_order_relaxed);
            s_llCurrentTick.store(SatAdd(llTick, L), std::memory_order_release);
            MarkClockSet();
            s_bPending.store(0, std::memory_order_release);
            return true;
        }
        const XLARGE llTenth = L / 10;
        uint64_t wNew;
        if (Shorten(w) > 0) {
            wNew = w - 1;
            llStep = L - llTenth;
        } else if (Lengthen(w) > 0) {
            wNew = w - kLengthenUnit;
            llStep = SatAdd(L, llTenth);
        } else {
            llStep = L;
            break;
        }
        if (s_qwShift.compare_exchange_weak(w, wNew, std::memory_order_acq_rel)) break;
    }
    // Only one side advances at a time (the mode bit), so this loop meets no other writer
    // but a setter; it saturates where a tick base near the 64-bit limit would wrap.
    XLARGE llCur = s_llCurrentTick.load(std::memory_order_relaxed);
    while (!s_llCurrentTick.compare_exchange_weak(llCur, SatAdd(llCur, llStep), std::memory_order_acq_rel)) {
    }
    MarkClockSet();
    return true;
}

// ---- clocks of the platform ----

XLARGE MonoNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<XLARGE>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

timespec ToTimespec(XLARGE ns)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(ns / 1000000000LL);
    ts.tv_nsec = static_cast<long>(ns % 1000000000LL);
    return ts;
}

constexpr XLARGE kUnixToOrigin = 946684800;  // seconds from 1970-01-01 to 2000-01-01

// The system time (UTC) in ns since 2000-01-01.
XLARGE SystemTick()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<XLARGE>(ts.tv_sec) - kUnixToOrigin) * 1000000000LL + ts.tv_nsec;
}

// The system time (UTC), broken down with milliseconds.
struct SysTime {
    XWORD wYear, wMonth, wDay, wHour, wMinute, wSecond, wMilli;
};

SysTime ReadSystemTime()
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm t{};
    time_t s = ts.tv_sec;
    gmtime_r(&s, &t);
    SysTime st;
    st.wYear = static_cast<XWORD>(t.tm_year + 1900);
    st.wMonth = static_cast<XWORD>(t.tm_mon + 1);
    st.wDay = static_cast<XWORD>(t.tm_mday);
    st.wHour = static_cast<XWORD>(t.tm_hour);
    st.wMinute = static_cast<XWORD>(t.tm_min);
    st.wSecond = static_cast<XWORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
    st.wMilli = static_cast<XWORD>(ts.tv_nsec / 1000000);
    return st;
}

// ---- the timer thread ----

// One timer thread. Owned by the module while it is the current thread; a thread that
// did not end in time at exit is detached and deletes this record itself when it ends.
struct XTimerThread {
    pthread_t th{};
    XDWORD dwGen = 0;          // the run flag holds this value while the thread may run
    bool bParked = false;      // waits at the gate (under the gate lock)
    bool bEnded = false;       // the thread procedure has ended (under the gate lock)
    bool bDetached = false;    // nobody joins it; it deletes itself (under the gate lock)
    XLARGE llLastLogNs = 0;    // when the last late-wake message was printed (thread only)
    XLARGE llLateSinceLog = 0; // late wakes since that message (thread only)
};

// Gate of the thread: pause, resume, end. Never destroyed, so a detached thread can
// still use it.
OSWaitable& Gate()
{
    static OSWaitable* s_pGate = new OSWaitable;
    return *s_pGate;
}

// Run flag: the generation of the thread that may run; 0 when cleared by ExitXTimer.
std::atomic<XDWORD> s_dwRunGen{0};
XDWORD s_dwGenCounter = 0;             // under the gate lock
XTimerThread* s_pThread = nullptr;     // under the gate lock
bool s_bGo = false;                    // under the gate lock: the thread may run
std::atomic<bool> s_bGoFast{false};    // lock-free mirror of s_bGo for the thread's loop
// Monotonic time at which StartXTimer read the system time: the thread's first deadline
// counts from it, so a late resume after a start is caught up like any late wake.
std::atomic<XLARGE> s_llStartMono{0};

std::atomic<XLARGE> s_llWakes{0};
std::atomic<XLARGE> s_llLateWakes{0};
std::atomic<XLARGE> s_llSkippedTicks{0};
std::atomic<XLARGE> s_llLastLateNs{0};
std::atomic<XLARGE> s_llMaxLateNs{0};

bool Runs(const XTimerThread* t)
{
    return s_dwRunGen.load(std::memory_order_acquire) == t->dwGen;
}

bool IsTimerThread(const XTimerThread* t)
{
    return t != nullptr && pthread_equal(pthread_self(), t->th) != 0;
}

// Interval between two wakes: the tick base, at least XTIMER_MIN_WAKE_NS.
XLARGE WakeInterval(XLARGE llTickBase)
{
    return llTickBase < XTIMER_MIN_WAKE_NS ? XTIMER_MIN_WAKE_NS : llTickBase;
}

// Waits at the gate while the thread is paused; false when it is to end.
bool Park(XTimerThread* t)
{
    OSWaitable& g = Gate();
    g.Lock();
    t->bParked = true;
    g.Broadcast();
    while (!s_bGo && Runs(t)) g.WaitUntil(nullptr);
    t->bParked = false;
    g.Unlock();
    return Runs(t);
}

// Sleeps until the deadline; false as soon as the thread is to pause or end. *pNow is
// the wake time.
bool SleepUntil(const XTimerThread* t, XLARGE llDeadline, XLARGE* pNow)
{
    for (;;) {
        if (!s_bGoFast.load(std::memory_order_acquire) || !Runs(t)) return false;
        XLARGE llNow = MonoNow();
        if (llNow >= llDeadline) {
            *pNow = llNow;
            return true;
        }
        XLARGE llTarget = llDeadline - llNow > XTIMER_MAX_SLEEP_NS ? llNow + XTIMER_MAX_SLEEP_NS : llDeadline;
        timespec ts = ToTimespec(llTarget);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

// Counts and logs the lateness of a wake against its planned time. A wake one wake
// interval or more late is counted and logged (at most once a second, with the number of
// late wakes since the last message).
void RecordLateness(XTimerThread* t, XLARGE llLate, XLARGE llInterval, XLARGE llNow)
{
    s_llLastLateNs.store(llLate, std::memory_order_relaxed);
    if (llLate > s_llMaxLateNs.load(std::memory_order_relaxed)) s_llMaxLateNs.store(llLate, std::memory_order_relaxed);
    if (llLate < llInterval) return;
    s_llLateWakes.store(s_llLateWakes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    ++t->llLateSinceLog;
    if (XPrintEnabled(0x2) && llNow - t->llLastLogNs >= 1000000000LL) {
        dPrint(0x2, u"XTimer: wake-up %I64d us late (%I64d late wake-ups since the last report)\n",
               static_cast<long long>(llLate / 1000), static_cast<long long>(t->llLateSinceLog));
        t->llLastLogNs = llNow;
        t->llLateSinceLog = 0;
    }
}

// A thread more than XTIMER_MAX_CATCH_UP_NS behind its oldest due deadline drops the missed
// periods: the deadline moves past them and the clock is moved on by them at once (unless a
// tick driver makes the advances), so it stays on real time. Otherwise the due periods are
// all run by the wake.
void DropMissedPeriods(XLARGE llNow, XLARGE llTickBase, XLARGE* pllDeadline)
{
    const XLARGE llBehind = llNow - *pllDeadline;
    if (llBehind <= XTIMER_MAX_CATCH_UP_NS) return;
    const XLARGE llMissed = llBehind / llTickBase;
    *pllDeadline = SatAdd(*pllDeadline, llMissed * llTickBase);  // at most llBehind: no overflow
    s_llSkippedTicks.store(s_llSkippedTicks.load(std::memory_order_relaxed) + llMissed, std::memory_order_relaxed);
    if ((s_qwShift.load(std::memory_order_acquire) & kDriverMode) == 0) {
        const XLARGE llBy = llMissed * llTickBase;
        XLARGE llCur = s_llCurrentTick.load(std::memory_order_relaxed);
        while (!s_llCurrentTick.compare_exchange_weak(llCur, SatAdd(llCur, llBy), std::memory_order_acq_rel)) {
        }
    }
    XDPRINT(0x2, u"XTimer: %I64d periods dropped after a wake-up %I64d ms late\n", static_cast<long long>(llMissed),
            static_cast<long long>(llBehind / 1000000));
}

// The thread's loop. Period k is due at start + k * tick base. A wake comes at the next
// deadline, but never sooner than XTIMER_MIN_WAKE_NS after the previous wake, and runs every
// period due by then (one XTimerStep each), so the clock keeps real time whatever the tick
// base; a late wake catches up the same way. Deadline arithmetic saturates.
void* TimerThreadProc(void* pArg)
{
    XTimerThread* t = static_cast<XTimerThread*>(pArg);
    if (Park(t)) {
        XLARGE llTickBase = s_llTickBase.load(std::memory_order_acquire);
        XLARGE llLastWake = s_llStartMono.load(std::memory_order_acquire);
        XLARGE llDeadline = SatAdd(llLastWake, llTickBase);
        for (;;) {
            const XLARGE llEarliest = SatAdd(llLastWake, XTIMER_MIN_WAKE_NS);
            const XLARGE llWakeAt = llDeadline > llEarliest ? llDeadline : llEarliest;
            XLARGE llNow = 0;
            if (!SleepUntil(t, llWakeAt, &llNow)) {
                if (!Runs(t) || !Park(t)) break;
                llTickBase = s_llTickBase.load(std::memory_order_acquire);
                llLastWake = s_llStartMono.load(std::memory_order_acquire);
                llDeadline = SatAdd(llLastWake, llTickBase);
                continue;
            }
            if (!Runs(t)) break;
            llLastWake = llNow;
            RecordLateness(t, llNow - llWakeAt, WakeInterval(llTickBase), llNow);
            DropMissedPeriods(llNow, llTickBase, &llDeadline);
            while (llDeadline <= llNow) {
                llDeadline = SatAdd(llDeadline, llTickBase);
                s_llWakes.store(s_llWakes.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
                XTimerStep();
                // A pause or an end request is served before the next period.
                if (!s_bGoFast.load(std::memory_order_acquire) || !Runs(t)) break;
            }
            if (!Runs(t)) break;
        }
    }
    OSWaitable& g = Gate();
    g.Lock();
    t->bEnded = true;
    bool bDelete = t->bDetached;
    g.Broadcast();
    g.Unlock();
    if (bDelete) delete t;
    return nullptr;
}

// Gives the thread the real-time priority when the process may; normal scheduling
// otherwise. False only when the thread does not exist.
bool ApplyTimerPriority(pthread_t th, XSHORT nPrior)
{
    sched_param sp{};
    sp.sched_priority = OSFifoPriority(nPrior);
    int rc = pthread_setschedparam(th, SCHED_FIFO, &sp);
    return rc != ESRCH;
}

}  // namespace

// ================================ lifecycle ================================

bool InitXTimer()
{
    OSWaitable& g = Gate();
    g.Lock();
    if (s_pThread != nullptr) {
        g.Unlock();
        return true;
    }
    XTimerThread* t = new (std::nothrow) XTimerThread;
    if (t == nullptr || !g.bValid) {
        g.Unlock();
        delete t;
        XDPRINT(0x1, u"InitXTimer: Can't create timer thread!\n");
        return false;
    }
    t->dwGen = ++s_dwGenCounter == 0 ? ++s_dwGenCounter : s_dwGenCounter;
    s_dwRunGen.store(t->dwGen, std::memory_order_release);
    s_bGo = false;
    s_bGoFast.store(false, std::memory_order_release);
    s_llWakes.store(0, std::memory_order_relaxed);
    s_llLateWakes.store(0, std::memory_order_relaxed);
    s_llSkippedTicks.store(0, std::memory_order_relaxed);
    s_llLastLateNs.store(0, std::memory_order_relaxed);
    s_llMaxLateNs.store(0, std::memory_order_relaxed);

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    size_t nStack = static_cast<size_t>(XTIMER_STACK_SIZE);
    if (nStack < static_cast<size_t>(PTHREAD_STACK_MIN)) nStack = PTHREAD_STACK_MIN;
    const long nPage = sysconf(_SC_PAGESIZE);
    if (nPage > 0) {
        const size_t nP = static_cast<size_t>(nPage);
        nStack = (nStack + nP - 1) / nP * nP;
    }
    pthread_attr_setstacksize(&attr, nStack);
    int rc = pthread_create(&t->th, &attr, &TimerThreadProc, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        s_dwRunGen.store(0, std::memory_order_release);
        g.Unlock();
        delete t;
        XDPRINT(0x1, u"InitXTimer: Can't create timer thread!\n");
        return false;
    }
    s_pThread = t;
    pthread_setname_np(t->th, "XTimer");
    bool bPrio = ApplyTimerPriority(t->th, g_aOrvPriors[0]);
    g.Unlock();
    if (!bPrio) {
        XDPRINT(0x1, u"InitXTimer: Can't set timer thread priority to time critical\n");
        return false;
    }
    XDPRINT(0x4, u"Timer thread priority: %i\n", static_cast<int>(g_aOrvPriors[0]));
    return true;
}

bool ExitXTimer()
{
    OSWaitable& g = Gate();
    g.Lock();
    XTimerThread* t = s_pThread;
    s_pThread = nullptr;
    s_dwRunGen.store(0, std::memory_order_release);
    s_bGo = false;
    s_bGoFast.store(false, std::memory_order_release);
    g.Broadcast();
    bool bLeft = false;
    bool bJoin = false;
    if (t != nullptr) {
        if (IsTimerThread(t)) {
            // Called from the timer procedure: the thread ends when it returns.
            t->bDetached = true;
            pthread_detach(t->th);
        } else if (OSWaitFor(g, 1000, [t] { return t->bEnded; })) {
            bJoin = true;
        } else {
            t->bDetached = true;
            pthread_detach(t->th);
            bLeft = true;
        }
    }
    g.Unlock();
    if (bJoin) {
        pthread_join(t->th, nullptr);
        delete t;
    }
    if (bLeft)
        XDPRINT(0x2, u"ExitXTimer: Timer thread did not end within 1000 ms; it was detached and ends on its own\n");
    return true;
}

XLARGE StartXTimer()
{
    SysTime st = ReadSystemTime();
    s_llStartMono.store(MonoNow(), std::memory_order_release);
    XLARGE llDays = GetDaysFromOrigin(st.wYear, st.wMonth, st.wDay);
    XLARGE llTick = llDays * GTS_DAY +
                    static_cast<XLARGE>(GetNanoSecOfDay(st.wHour, st.wMinute, st.wSecond,
                                                        static_cast<XDWORD>(st.wMilli) * 1000000u));
    s_llCurrentTick.store(llTick, std::memory_order_release);
    s_bClockSet.store(true, std::memory_order_release);
    XDPRINT(0x4, u"START of timer: %04i-%02i-%02i %02i:%02i:%02i.%03i, TickBase[ms] = %i\n", st.wYear, st.wMonth,
            st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilli, static_cast<int>(s_dwTickPeriod.load()));
    XLARGE llBase = s_llTickBase.load(std::memory_order_acquire);
    if (llBase < XTIMER_MIN_WAKE_NS)
        XDPRINT(0x4, u"StartXTimer: tick base %I64d ns is below %I64d ns; each wake runs the periods due\n",
                static_cast<long long>(llBase), static_cast<long long>(XTIMER_MIN_WAKE_NS));

    g_wXTimerRunning.store(1, std::memory_order_release);
    OSWaitable& g = Gate();
    g.Lock();
    s_bGo = true;
    s_bGoFast.store(true, std::memory_order_release);
    g.Broadcast();
    g.Unlock();
    return llTick;
}

XLARGE StopXTimer()
{
    g_wXTimerRunning.store(0, std::memory_order_release);
    OSWaitable& g = Gate();
    g.Lock();
    s_bGo = false;
    s_bGoFast.store(false, std::memory_order_release);
    XTimerThread* t = s_pThread;
    if (t != nullptr && !IsTimerThread(t)) OSWaitFor(g, OS_INFINITE, [t] { return t->bParked || t->bEnded; });
    g.Unlock();
    if (XPrintEnabled(0x4)) {
        SysTime st = ReadSystemTime();
        dPrint(0x4, u"STOP  of Exec timer: %04i-%02i-%02i %02i:%02i:%02i\n", st.wYear, st.wMonth, st.wDay, st.wHour,
               st.wMinute, st.wSecond);
    }
    return GetCurrentTick();
}

// ================================ clock ================================

bool SetNanoSecTickBase(XLARGE llNs)
{
    if (llNs <= 0 || g_wXTimerRunning.load(std::memory_order_acquire) != 0) return false;
    SetterLock lock;
    s_llTickBase.store(llNs, std::memory_order_release);
    XLARGE llMs = llNs / 1000000;
    s_dwTickPeriod.store(llMs > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<XDWORD>(llMs), std::memory_order_relaxed);
    return true;
}

XLARGE GetNanoSecTickBase()
{
    return s_llTickBase.load(std::memory_order_acquire);
}

XLARGE GetCurrentTick()
{
    if (!s_bClockSet.load(std::memory_order_acquire)) return SystemTick();
    return s_llCurrentTick.load(std::memory_order_acquire);
}

XLARGE GetConsistentTicks()
{
    return GetCurrentTick();
}

void SetCurrentTick(XLARGE llTick)
{
    SetterLock lock;
    if (s_bPending.load(std::memory_order_acquire) == 0) s_llPendingTick.store(llTick, std::memory_order_relaxed);
    s_bPending.store(1, std::memory_order_release);
}

void SetTimeShift(XLARGE llShift)
{
    SetterLock lock;
    uint64_t w = s_qwShift.load(std::memory_order_acquire);
    XLARGE llActive = (w & kDriverMode) != 0 ? s_llDriverTick.load(std::memory_order_relaxed)
                                              : s_llTickBase.load(std::memory_order_relaxed);
    XLARGE llTenth = llActive / 10;
    XLONG nLengthen = 0;
    XLONG nShorten = 0;
    if (llTenth > 0) {
        XLARGE q = llShift / llTenth;  // truncates toward zero
        if (llShift > 0)
            nLengthen = SatCount(q);
        else
            nShorten = SatCount(-static_cast<__int128>(q));
    }
    // The mode changes only under the setter lock, so it is the same in w and now.
    s_qwShift.store(PackShift(w, nLengthen, nShorten), std::memory_order_release);
}

// ================================ tick driver ================================

XRESULT RegisterTickDriver(void* pDriver, XLARGE llNs)
{
    if (pDriver == nullptr || llNs < 10 || llNs >= s_llTickBase.load(std::memory_order_acquire))
        return XR_INVALID_PARAM;
    SetterLock lock;
    if ((s_qwShift.load(std::memory_order_acquire) & kDriverMode) != 0) return XR_CLASS_REGISTERED;
    const XLARGE llOldTenth = s_llTickBase.load(std::memory_order_relaxed) / 10;
    const XLARGE llNewTenth = llNs / 10;
    s_llDriverTick.store(llNs, std::memory_order_release);
    s_pTickDriver.store(pDriver, std::memory_order_release);
    uint64_t w = s_qwShift.load(std::memory_order_acquire);
    uint64_t wNew;
    do {
        wNew = PackShift(kDriverMode, Rescale(Lengthen(w), llOldTenth, llNewTenth),
                         Rescale(Shorten(w), llOldTenth, llNewTenth));
    } while (!s_qwShift.compare_exchange_weak(w, wNew, std::memory_order_acq_rel));
    return XR_OK;
}

XRESULT UnregisterTickDriver(void* pDriver)
{
    SetterLock lock;
    if ((s_qwShift.load(std::memory_order_acquire) & kDriverMode) == 0)
        return pDriver == nullptr ? XR_FALSE : XR_INVALID_PARAM;
    if (pDriver != s_pTickDriver.load(std::memory_order_acquire)) return XR_INVALID_PARAM;
    const XLARGE llOldTenth = s_llDriverTick.load(std::memory_order_relaxed) / 10;
    const XLARGE llNewTenth = s_llTickBase.load(std::memory_order_relaxed) / 10;
    uint64_t w = s_qwShift.load(std::memory_order_acquire);
    uint64_t wNew;
    do {
        wNew = PackShift(0, Rescale(Lengthen(w), llOldTenth, llNewTenth), Rescale(Shorten(w), llOldTenth, llNewTenth));
    } while (!s_qwShift.compare_exchange_weak(w, wNew, std::memory_order_acq_rel));
    s_pTickDriver.store(nullptr, std::memory_order_release);
    return XR_OK;
}

void IncTickDriver(void* pDriver)
{
    if (pDriver == nullptr || pDriver != s_pTickDriver.load(std::memory_order_acquire)) return;
    Advance(s_llDriverTick.load(std::memory_order_acquire), true);
}

// ================================ period, client, figures ================================

namespace {

// Client calls of the periods: odd while one is in progress. The period's thread (the timer
// thread, or the one thread that steps by hand) makes it odd before it reads the client and
// even after the call; ExchangeXTimerClient waits on it.
std::atomic<XDWORD> s_dwClientCall{0};
thread_local bool t_bInClientCall = false;

}  // namespace

void XTimerStep()
{
    Advance(s_llTickBase.load(std::memory_order_acquire), false);
    s_dwClientCall.fetch_add(1, std::memory_order_seq_cst);
    XTimerClient* pClient = s_pClient.load(std::memory_order_seq_cst);
    if (pClient != nullptr) {
        t_bInClientCall = true;
        pClient->XTimerProc();
        t_bInClientCall = false;
    }
    s_dwClientCall.fetch_add(1, std::memory_order_release);
}

XTimerClient* SetXTimerClient(XTimerClient* pClient)
{
    return s_pClient.exchange(pClient, std::memory_order_acq_rel);
}

XTimerClient* ExchangeXTimerClient(XTimerClient* pClient)
{
    XTimerClient* pPrev = s_pClient.exchange(pClient, std::memory_order_seq_cst);
    // A period that read the previous client before the exchange is still in its call:
    // wait for that one call (a client call is short: it never waits for another thread).
    const XDWORD dw = s_dwClientCall.load(std::memory_order_seq_cst);
    if ((dw & 1) != 0 && !t_bInClientCall) {
        while (s_dwClientCall.load(std::memory_order_acquire) == dw) sched_yield();
    }
    return pPrev;
}

void GetXTimerWakeStats(XTimerWakeStats* pStats)
{
    if (pStats == nullptr) return;
    pStats->llWakes = s_llWakes.load(std::memory_order_relaxed);
    pStats->llLateWakes = s_llLateWakes.load(std::memory_order_relaxed);
    pStats->llSkippedTicks = s_llSkippedTicks.load(std::memory_order_relaxed);
    pStats->llLastLateNs = s_llLastLateNs.load(std::memory_order_relaxed);
    pStats->llMaxLateNs = s_llMaxLateNs.load(std::memory_order_relaxed);
}

// ================================ stopwatch ================================

namespace {
std::atomic<double (*)()> s_pfnTimeHook{nullptr};
}

double (*SetCurrentTimeHook(double (*pfn)()))()
{
    return s_pfnTimeHook.exchange(pfn);
}

double CurrentTime()
{
    if (double (*pfn)() = s_pfnTimeHook.load(std::memory_order_acquire))
        return XTimerMsCounter(pfn());
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<double>(static_cast<uint32_t>(ms));
}

double ElapsedTime(double dStart)
{
    return XTimerElapsedSeconds(CurrentTime(), dStart);
}

// ================================ task sleeps ================================

namespace {

// The sleepers wait on this gate's condition for the task stop; never destroyed, so that a
// thread still sleeping at the process's end finds it.
OSWaitable& SleepGate()
{
    static OSWaitable* s_pGate = new OSWaitable;
    return *s_pGate;
}
bool s_bTaskStop = false;  // under the sleep gate
XLONG s_nSleepers = 0;     // under the sleep gate
std::atomic<void (*)(XDWORD)> s_pfnSleepHook{nullptr};

}  // namespace

bool XTaskSleep(XDWORD dwMs)
{
    if (void (*pfn)(XDWORD) = s_pfnSleepHook.load(std::memory_order_acquire)) {
        if (XTaskStopSet()) return false;
        pfn(dwMs);
        return !XTaskStopSet();
    }
    OSWaitable& g = SleepGate();
    g.Lock();
    ++s_nSleepers;
    g.Broadcast();  // for XWaitTaskSleepers
    const XLONG nTimeout = dwMs > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<XLONG>(dwMs);
    const bool bStopped = OSWaitFor(g, nTimeout, [] { return s_bTaskStop; });
    --s_nSleepers;
    g.Unlock();
    return !bStopped;
}

void XSetTaskStop(bool bStop)
{
    OSWaitable& g = SleepGate();
    g.Lock();
    s_bTaskStop = bStop;
    g.Broadcast();
    g.Unlock();
}

bool XTaskStopSet()
{
    OSWaitable& g = SleepGate();
    g.Lock();
    const bool b = s_bTaskStop;
    g.Unlock();
    return b;
}

bool XWaitTaskSleepers(XLONG nCount, XLONG nTimeout)
{
    OSWaitable& g = SleepGate();
    g.Lock();
    const bool b = OSWaitFor(g, nTimeout, [nCount] { return s_nSleepers >= nCount; });
    g.Unlock();
    return b;
}

void (*SetTaskSleepHook(void (*pfn)(XDWORD)))(XDWORD)
{
    return s_pfnSleepHook.exchange(pfn);
}
