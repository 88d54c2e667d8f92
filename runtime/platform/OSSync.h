// Synchronisation objects of the platform layer: a recursive mutex, an event and a
// semaphore, each with waits bounded in milliseconds on the monotonic clock.
//
// Any thread may use these objects; the objects keep no lock of their own beyond the
// platform object. Take, Give, Wait and Set allocate nothing.
#pragma once

#include "platform/XTypes.h"

// Time-out of a wait that has no limit.
constexpr XLONG OS_INFINITE = -1;

struct OSMutexNative;
struct OSEventNative;
struct OSSemaphoreNative;

// Recursive mutex: the thread that holds it may take it again and must give it as often.
class ORV_API OSMutex {
public:
    // Creates a mutex that nobody owns; the argument has no effect.
    explicit OSMutex(XLONG nUnused = 0);
    ~OSMutex();
    OSMutex(const OSMutex&) = delete;
    OSMutex& operator=(const OSMutex&) = delete;

    // True when the calling thread owns the mutex within nTimeout ms (negative: no limit,
    // 0: try once).
    bool Take(XLONG nTimeout = OS_INFINITE);
    // Releases one hold of the calling thread; false when the thread does not hold it.
    bool Give();

private:
    OSMutexNative* m_pNative;
};

// Kind of an event: 0 auto-reset (a released wait resets it), any other value manual-reset.
typedef XLONG OS_EVENT_TYPE;
constexpr OS_EVENT_TYPE OS_EVENT_AUTO = 0;
constexpr OS_EVENT_TYPE OS_EVENT_MANUAL = 1;

// Initial state of an event: 0 not signalled, any other value signalled.
typedef XLONG EVENT_STATE;
constexpr EVENT_STATE OS_EVENT_NONSIGNALED = 0;
constexpr EVENT_STATE OS_EVENT_SIGNALED = 1;

// Event: Set signals it; an auto-reset event releases exactly one wait per Set.
class ORV_API OSEvent {
public:
    explicit OSEvent(OS_EVENT_TYPE nType = OS_EVENT_AUTO, EVENT_STATE nState = OS_EVENT_NONSIGNALED);
    ~OSEvent();
    OSEvent(const OSEvent&) = delete;
    OSEvent& operator=(const OSEvent&) = delete;

    // True when the event is signalled within nTimeout ms (negative: no limit); an
    // auto-reset event is reset by the wait that it releases.
    bool Wait(XLONG nTimeout = OS_INFINITE);
    // Signals the event.
    bool Set();
    // Clears the event.
    bool Reset();
    OS_EVENT_TYPE GetType() const { return m_nType; }

private:
    OSEventNative* m_pNative;
    OS_EVENT_TYPE m_nType;
};

// Kind of a semaphore: 0 single unit (maximum 1), 1 counting. No other kind is valid.
typedef XLONG OS_SEM_TYPE;
constexpr OS_SEM_TYPE OS_SEM_SINGLE = 0;
constexpr OS_SEM_TYPE OS_SEM_COUNTING = 1;

// Semaphore with a maximum count.
class ORV_API OSSemaphore {
public:
    // Type 0: maximum 1, initially available when nCount is not 0. Type 1: initial and
    // maximum count nCount (at least 1). Any other type, or a counting semaphore of count
    // below 1, makes an invalid semaphore whose Take and Give fail.
    OSSemaphore(OS_SEM_TYPE nType, XLONG nUnused, XLONG nCount);
    ~OSSemaphore();
    OSSemaphore(const OSSemaphore&) = delete;
    OSSemaphore& operator=(const OSSemaphore&) = delete;

    // True when a unit was taken within nTimeout ms (negative: no limit).
    bool Take(XLONG nTimeout = OS_INFINITE);
    // Returns one unit; false for an invalid semaphore or one already at its maximum.
    bool Give();
    OS_SEM_TYPE GetType() const { return m_nType; }

private:
    OSSemaphoreNative* m_pNative;
    OS_SEM_TYPE m_nType;
};
