// Mutex, event and semaphore on a POSIX mutex and a monotonic condition variable.
#include "platform/OSSync.h"

#include <errno.h>
#include <new>

#include "platform/OSNative.h"

// Mutex, event and semaphore share one pattern: plain state guarded by an OSWaitable, which pairs
// a pthread mutex with a condition variable. Each operation locks, tests or changes the state,
// wakes waiters where needed and unlocks; waits pass OSWaitFor a condition on that state. Because
// the state itself is stored, a Set or Give that comes before the wait is not lost. When the
// native object cannot be made, the pointer stays null and the operations return false.
OSWaitable::OSWaitable() : bValid(false)
{
    if (pthread_mutex_init(&mutex, nullptr) != 0) return;
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    // Must be the clock that OSDeadline reads; on the default real-time clock the deadlines would
    // be meaningless.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    if (pthread_cond_init(&cond, &attr) != 0) {
        pthread_condattr_destroy(&attr);
        pthread_mutex_destroy(&mutex);
        return;
    }
    pthread_condattr_destroy(&attr);
    bValid = true;
}

OSWaitable::~OSWaitable()
{
    if (!bValid) return;
    pthread_cond_destroy(&cond);
    pthread_mutex_destroy(&mutex);
}

bool OSWaitable::WaitUntil(const timespec* pDeadline)
{
    // The caller must hold the mutex. A true result may be a spurious wake-up, so the condition
    // has to be tested again.
    if (pDeadline == nullptr) return pthread_cond_wait(&cond, &mutex) == 0;
    return pthread_cond_timedwait(&cond, &mutex, pDeadline) != ETIMEDOUT;
}

timespec OSDeadline(XLONG nTimeout)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += nTimeout / 1000;
    // Expects a time-out of 0 or more. At 10.7 s, 1500 ms gives 11 s and 1200000000 ns, carried to
    // 12.2 s; both parts are below one second, so one carry is enough.
    ts.tv_nsec += static_cast<long>(nTimeout % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ts.tv_sec += 1;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

namespace {

// Creates a native object whose OSWaitable initialised, else null.
template <class T, class... A>
T* NewNative(A... args)
{
    T* p = new (std::nothrow) T(args...);
    // Turns a failed initialisation into null, so callers have one failure to test for.
    if (p != nullptr && !p->w.bValid) {
        delete p;
        p = nullptr;
    }
    return p;
}

}  // namespace

// ---- OSMutex ----

struct OSMutexNative {
    OSWaitable w;
    pthread_t owner{};
    XLONG nCount = 0;  // holds of the owner; 0 when nobody owns the mutex
};

OSMutex::OSMutex(XLONG) : m_pNative(NewNative<OSMutexNative>()) {}

OSMutex::~OSMutex()
{
    delete m_pNative;
}

bool OSMutex::Take(XLONG nTimeout)
{
    OSMutexNative* p = m_pNative;
    if (p == nullptr) return false;
    pthread_t self = pthread_self();
    p->w.Lock();
    bool bOk;
    // The owner field counts only while nCount is above 0; after the last Give it still holds the
    // old thread.
    if (p->nCount > 0 && pthread_equal(p->owner, self)) {
        // A further hold at the largest count is refused instead of overflowing.
        bOk = p->nCount < 0x7FFFFFFF;
        if (bOk) ++p->nCount;
    } else {
        bOk = OSWaitFor(p->w, nTimeout, [p] { return p->nCount == 0; });
        if (bOk) {
            p->owner = self;
            p->nCount = 1;
        }
    }
    p->w.Unlock();
    return bOk;
}

bool OSMutex::Give()
{
    OSMutexNative* p = m_pNative;
    if (p == nullptr) return false;
    p->w.Lock();
    bool bOk = p->nCount > 0 && pthread_equal(p->owner, pthread_self());
    // Only the last Give frees the mutex: after three Takes, the first two Gives just lower the
    // count and wake nobody.
    if (bOk && --p->nCount == 0) p->w.Signal();
    p->w.Unlock();
    return bOk;
}

// ---- OSEvent ----

struct OSEventNative {
    OSWaitable w;
    bool bSignalled = false;
};

OSEvent::OSEvent(OS_EVENT_TYPE nType, EVENT_STATE nState)
    : m_pNative(NewNative<OSEventNative>()), m_nType(nType)
{
    if (m_pNative != nullptr) m_pNative->bSignalled = nState != 0;
}

OSEvent::~OSEvent()
{
    delete m_pNative;
}

bool OSEvent::Wait(XLONG nTimeout)
{
    OSEventNative* p = m_pNative;
    if (p == nullptr) return false;
    p->w.Lock();
    bool bOk = OSWaitFor(p->w, nTimeout, [p] { return p->bSignalled; });
    // Cleared under the same lock that saw it set, so no second waiter can take the same signal.
    if (bOk && m_nType == OS_EVENT_AUTO) p->bSignalled = false;
    p->w.Unlock();
    return bOk;
}

bool OSEvent::Set()
{
    OSEventNative* p = m_pNative;
    if (p == nullptr) return false;
    p->w.Lock();
    // Signals are not counted: two Sets before a Wait release one wait of an auto-reset event.
    p->bSignalled = true;
    // One waiter is enough for auto-reset, as it clears the flag; a manual event stays set, so all
    // waiters must wake.
    if (m_nType == OS_EVENT_AUTO)
        p->w.Signal();
    else
        p->w.Broadcast();
    p->w.Unlock();
    return true;
}

bool OSEvent::Reset()
{
    OSEventNative* p = m_pNative;
    if (p == nullptr) return false;
    p->w.Lock();
    p->bSignalled = false;
    p->w.Unlock();
    return true;
}

// ---- OSSemaphore ----

struct OSSemaphoreNative {
    OSWaitable w;
    XLONG nCount = 0;
    XLONG nMax = 1;
};

OSSemaphore::OSSemaphore(OS_SEM_TYPE nType, XLONG, XLONG nCount) : m_pNative(nullptr), m_nType(nType)
{
    if (nType == OS_SEM_SINGLE) {
        m_pNative = NewNative<OSSemaphoreNative>();
        // Any non-zero count gives one unit, since nMax keeps its default of 1.
        if (m_pNative != nullptr) m_pNative->nCount = nCount != 0 ? 1 : 0;
    } else if (nType == OS_SEM_COUNTING && nCount >= 1) {
        m_pNative = NewNative<OSSemaphoreNative>();
        // The semaphore starts full: with 3, three Takes succeed at once and a Give before the
        // first Take fails.
        if (m_pNative != nullptr) m_pNative->nCount = m_pNative->nMax = nCount;
    }
}

OSSemaphore::~OSSemaphore()
{
    delete m_pNative;
}

bool OSSemaphore::Take(XLONG nTimeout)
{
    OSSemaphoreNative* p = m_pNative;
    if (p == nullptr) return false;
    p->w.Lock();
    bool bOk = OSWaitFor(p->w, nTimeout, [p] { return p->nCount > 0; });
    if (bOk) --p->nCount;
    p->w.Unlock();
    return bOk;
}

bool OSSemaphore::Give()
{
    OSSemaphoreNative* p = m_pNative;
    if (p == nullptr) return false;
    p->w.Lock();
    bool bOk = p->nCount < p->nMax;
    if (bOk) {
        ++p->nCount;
        p->w.Signal();
    }
    p->w.Unlock();
    return bOk;
}
