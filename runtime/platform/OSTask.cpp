// OSTask on POSIX threads. A start gate holds the new thread until its priority and name
// are set and its state is "running", so TaskMain never runs with a default priority.
#include "platform/OSTask.h"

#include <errno.h>
#include <limits.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "platform/OSLog.h"
#include "platform/OSNative.h"
#include "platform/XStrings.h"

const XSHORT g_aOrvPriors[OS_PRIOR_COUNT] = {
    7,   8,   16,  24,  32,  40,  48,  56,  64,  72,  80,  88,  96,  104, 112, 120,
    128, 136, 144, 152, 160, 168, 176, 184, 192, 200, 208, 216, 224, 232, 240, 248,
};

// The thread of a task and its start and end handshake.
struct OSTaskThread {
    OSWaitable w;
    pthread_t th{};
    bool bStarted = false;  // the thread recorded its id and waits at the gate
    bool bGo = false;       // the gate is open
    bool bEnded = false;    // TaskMain returned
};

namespace {

// Smallest stack given to a thread: stacks sized for the original 32-bit target are
// too small for 64-bit code.
constexpr size_t OS_MIN_STACK = 256 * 1024;

// Cleared once SCHED_FIFO was refused, so later threads go straight to normal scheduling.
std::atomic<bool> s_bTryFifo{true};

// Gives the thread the real-time priority of nPrior when the process may, else leaves it
// with normal scheduling. False only when the thread does not exist.
bool ApplyPriority(pthread_t th, XSHORT nPrior)
{
    if (s_bTryFifo.load(std::memory_order_relaxed)) {
        sched_param sp{};
        sp.sched_priority = OSFifoPriority(nPrior);
        int rc = pthread_setschedparam(th, SCHED_FIFO, &sp);
        if (rc == 0) return true;
        if (rc == ESRCH) return false;
        s_bTryFifo.store(false, std::memory_order_relaxed);
    }
    return true;
}

// Gives the platform thread the first 15 bytes (whole UTF-8 characters) of the name.
void ApplyName(pthread_t th, const XCHAR* sName)
{
    char sUtf8[OS_TASK_NAME_SIZE * 3 + 1];
    XUtf16ToUtf8(sName, sUtf8, sizeof sUtf8);
    size_t n = 0;
    while (sUtf8[n] != 0) ++n;
    if (n > 15) {
        n = 15;
        while (n > 0 && (static_cast<unsigned char>(sUtf8[n]) & 0xC0) == 0x80) --n;
        sUtf8[n] = 0;
    }
    pthread_setname_np(th, sUtf8);
}

// Appends a decimal number to s (capacity nCap units, terminated), cut at the capacity.
void AppendDec(XCHAR* s, XLONG nCap, XLARGE n)
{
    XCHAR aDigits[24];
    int k = 0;
    uint64_t u = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    do {
        aDigits[k++] = static_cast<XCHAR>(u'0' + u % 10);
        u /= 10;
    } while (u != 0);
    if (n < 0) aDigits[k++] = u'-';
    XCHAR aText[24];
    for (int i = 0; i < k; ++i) aText[i] = aDigits[k - 1 - i];
    aText[k] = 0;
    xstrcat(s, static_cast<size_t>(nCap), aText);
}

}  // namespace

int OSFifoPriority(XSHORT nPrior)
{
    int p = nPrior < 0 ? 0 : (nPrior > 255 ? 255 : nPrior);
    return 98 - p * 97 / 255;
}

OSTask::OSTask() : m_pArg(nullptr), m_nStackSize(0)
{
    m_sName[0] = 0;
}

OSTask::OSTask(const XCHAR* sName, XSHORT nPriorIndex, XLONG nStackSize, XBYTE bFlag, void* pArg) : OSTask()
{
    CreateTask(sName, nPriorIndex, nStackSize, bFlag, pArg);
}

OSTask::~OSTask()
{
    OSLOG(OSLOG_TRACE, u"DestroyTask %s\n", m_sName);
    if (m_Native.pThread != nullptr) {
        // No forced termination: ask the thread to stop and wait for it, so it never
        // runs on a destroyed object.
        TerminateTask();
        WaitForTask(OS_INFINITE);
        ReleaseThread();
    }
}

XDWORD OSTask::TaskMain(void*)
{
    return 0;
}

XDWORD OSTask::CurrentThreadId()
{
    // Asked on every stream lock: the system call is made once per thread.
    thread_local const XDWORD t_dwId = static_cast<XDWORD>(gettid());
    return t_dwId;
}

void* OSTask::ThreadEntry(void* pTask)
{
    OSTask* p = static_cast<OSTask*>(pTask);
    OSTaskThread* t = p->m_Native.pThread;
    p->m_Native.dwThreadId.store(CurrentThreadId(), std::memory_order_release);
    t->w.Lock();
    t->bStarted = true;
    t->w.Broadcast();
    while (!t->bGo) t->w.WaitUntil(nullptr);
    t->w.Unlock();

    XDWORD dwRet = p->TaskMain(p->m_pArg);

    p->m_dwRetCode.store(dwRet, std::memory_order_release);
    p->m_nState.store(TASK_STATE_TERMINATED, std::memory_order_release);
    t->w.Lock();
    t->bEnded = true;
    t->w.Broadcast();
    t->w.Unlock();
    return nullptr;
}

bool OSTask::CreateTask(const XCHAR* sName, XSHORT nPriorIndex, XLONG nStackSize, XBYTE, void* pArg)
{
    if (nPriorIndex < 0 || nPriorIndex >= OS_PRIOR_COUNT) return false;
    if (!CancelTask()) return false;

    m_nStackSize = nStackSize;
    if (sName != nullptr) {
        m_sName[0] = 0;
        xstrcat(m_sName, OS_TASK_NAME_SIZE, sName);
    }
    m_pArg = pArg;
    m_bTerminate.store(0, std::memory_order_release);

    OSTaskThread* t = new (std::nothrow) OSTaskThread;
    if (t == nullptr) return false;
    if (!t->w.bValid) {
        delete t;
        return false;
    }
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (nStackSize > 0) {
        size_t nSize = static_cast<size_t>(nStackSize);
        size_t nMin = OS_MIN_STACK > static_cast<size_t>(PTHREAD_STACK_MIN) ? OS_MIN_STACK : PTHREAD_STACK_MIN;
        if (nSize < nMin) nSize = nMin;
        long nPage = sysconf(_SC_PAGESIZE);
        if (nPage > 0) nSize = (nSize + nPage - 1) / nPage * nPage;
        pthread_attr_setstacksize(&attr, nSize);
    }
    m_Native.pThread = t;
    m_Native.dwThreadId.store(0, std::memory_order_release);
    int rc = pthread_create(&t->th, &attr, &OSTask::ThreadEntry, this);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        m_Native.pThread = nullptr;
        delete t;
        return false;
    }

    t->w.Lock();
    while (!t->bStarted) t->w.WaitUntil(nullptr);
    t->w.Unlock();

    XSHORT nPrior = g_aOrvPriors[nPriorIndex];
    m_nPriority.store(nPrior, std::memory_order_relaxed);
    ApplyPriority(t->th, nPrior);
    ApplyName(t->th, m_sName);
    m_nState.store(TASK_STATE_RUNNING, std::memory_order_release);

    t->w.Lock();
    t->bGo = true;
    t->w.Broadcast();
    t->w.Unlock();
    return true;
}

bool OSTask::ReleaseThread()
{
    OSTaskThread* t = m_Native.pThread;
    if (t == nullptr) return true;
    pthread_join(t->th, nullptr);
    m_Native.pThread = nullptr;
    delete t;
    return true;
}

bool OSTask::CancelTask()
{
    OSTaskThread* t = m_Native.pThread;
    if (t == nullptr) return true;
    t->w.Lock();
    bool bEnded = t->bEnded;
    t->w.Unlock();
    if (!bEnded) {
        TerminateTask();
        OSLOG(OSLOG_TRACE, u"OSTask: CancelTask() of '%s': the thread still runs; stop requested.\n", m_sName);
        return false;
    }
    return ReleaseThread();
}

bool OSTask::WaitForTask(XLONG nTimeout)
{
    TASK_STATE s = GetState();
    if (s == TASK_STATE_TERMINATED) return true;
    if (s != TASK_STATE_RUNNING && s != TASK_STATE_RUNNING_ALT) return false;
    OSTaskThread* t = m_Native.pThread;
    if (t == nullptr) return GetState() == TASK_STATE_TERMINATED;
    t->w.Lock();
    bool bOk = OSWaitFor(t->w, nTimeout, [t] { return t->bEnded; });
    t->w.Unlock();
    return bOk;
}

void OSTask::FormatTaskName(const XCHAR* sPrefix, XLONG nNumber)
{
    m_sName[0] = 0;
    xstrcat(m_sName, OS_TASK_NAME_SIZE, sPrefix);
    xstrcat(m_sName, OS_TASK_NAME_SIZE, u":");
    AppendDec(m_sName, OS_TASK_NAME_SIZE, nNumber);
    xstrcat(m_sName, OS_TASK_NAME_SIZE, u" (");
    AppendDec(m_sName, OS_TASK_NAME_SIZE, GetTaskId());
    xstrcat(m_sName, OS_TASK_NAME_SIZE, u")");
}

bool OSTask::SetPriority(XSHORT nPriorIndex)
{
    if (nPriorIndex < 0 || nPriorIndex >= OS_PRIOR_COUNT) return false;
    OSTaskThread* t = m_Native.pThread;
    if (t == nullptr) return false;
    XSHORT nPrior = g_aOrvPriors[nPriorIndex];
    if (!ApplyPriority(t->th, nPrior)) return false;
    m_nPriority.store(nPrior, std::memory_order_relaxed);
    return true;
}

bool OSTask::GetPriority(XSHORT* pnPriorIndex)
{
    if (pnPriorIndex == nullptr || m_Native.pThread == nullptr) return false;
    *pnPriorIndex = PriorityToIndex(m_nPriority.load(std::memory_order_relaxed));
    return true;
}

XSHORT OSTask::PriorityToIndex(XSHORT nPrior)
{
    for (XSHORT i = 0; i < OS_PRIOR_COUNT; ++i)
        if (g_aOrvPriors[i] >= nPrior) return i;
    return OS_PRIOR_COUNT - 1;
}

void OSTask::Sleep(XDWORD dwMs)
{
    if (dwMs == 0) {
        sched_yield();
        return;
    }
    timespec ts;
    ts.tv_sec = static_cast<time_t>(dwMs / 1000);
    ts.tv_nsec = static_cast<long>(dwMs % 1000) * 1000000L;
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &ts, &ts) == EINTR) {
    }
}
