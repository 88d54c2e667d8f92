// POSIX building blocks of the platform layer's objects (private to the library).
//
// OSWaitable is a mutex with one condition variable on CLOCK_MONOTONIC; the mutex,
// event, semaphore and task objects keep their state under it and wait on it with
// millisecond time-outs.
#pragma once

#include <pthread.h>
#include <time.h>

#include "platform/XTypes.h"

struct OSWaitable {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool bValid;

    OSWaitable();
    ~OSWaitable();
    OSWaitable(const OSWaitable&) = delete;
    OSWaitable& operator=(const OSWaitable&) = delete;

    void Lock() { pthread_mutex_lock(&mutex); }
    void Unlock() { pthread_mutex_unlock(&mutex); }
    void Signal() { pthread_cond_signal(&cond); }
    void Broadcast() { pthread_cond_broadcast(&cond); }
    // Waits (mutex held) until signalled or the deadline passes; false on time-out. A
    // null deadline waits without limit.
    bool WaitUntil(const timespec* pDeadline);
};

// Absolute CLOCK_MONOTONIC deadline nTimeout ms from now.
timespec OSDeadline(XLONG nTimeout);

// SCHED_FIFO priority (98..1, larger first) of a platform priority (0..255, smaller first;
// values outside are clamped). Tasks and the timer thread map their priorities by it.
int OSFifoPriority(XSHORT nPrior);

// Waits on w (mutex held) until pred() holds or nTimeout ms passed (negative: no
// limit, 0: no wait). True when pred() holds.
template <class Pred>
bool OSWaitFor(OSWaitable& w, XLONG nTimeout, Pred pred)
{
    if (pred()) return true;
    if (nTimeout == 0) return false;
    if (nTimeout < 0) {
        while (!pred()) w.WaitUntil(nullptr);
        return true;
    }
    timespec tsDeadline = OSDeadline(nTimeout);
    while (!pred()) {
        if (!w.WaitUntil(&tsDeadline)) return pred();
    }
    return true;
}
