/*
 * Keeps a list of groups with their intervals and fires their refreshes from one thread. The
 * thread alternates between Pass, which fires at most one due entry and picks the next, and a wait
 * of the length Pass returned. SetTimer wakes that wait so that a new entry is considered at once.
 * The entries, the current one and the tick bookkeeping share the core's lock, while refreshes and
 * housekeeping calls run without it.
 */
#include "toolkit/ToolkitThread.h"
#include "toolkit/RefreshTimer.h"

#include <pthread.h>
#include <time.h>

#include <chrono>


TimerCore::TimerCore(std::function<void()> onIdle, uint32_t tick)
    : m_current(m_entries.end()), m_onIdle(std::move(onIdle)), m_nLastIdle(tick), m_nLastTick(tick)
{
}

uint64_t TimerCore::Tick64(uint32_t tick)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // A counter below the last one read has wrapped (reads are at most 10 s apart).
    if (tick < m_nLastTick) ++m_nWraps;
    m_nLastTick = tick;
    // After 0xFFFFFFF0 a tick of 5 counts one wrap and gives 0x100000005, so the difference across
    // the wrap is still right (21 ms).
    return (uint64_t{m_nWraps} << 32) | tick;
}

TimerCore::Handle TimerCore::SetTimer(IOPCAsyncIO3* pGroup, DWORD dwInterval, uint32_t tick)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    m_entries.push_back(Entry{dwInterval, Tick64(tick), pGroup});
    // Pass takes m_current at the end for an empty list, so it must point at some entry here;
    // whether that one is due is tested by Pass.
    m_current = m_entries.begin();
    // List nodes do not move, so the address serves as the handle until the entry is erased.
    return &m_entries.back();
}

void TimerCore::KillTimer(Handle h)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (&*it != h) continue;
        bool bCurrent = it == m_current;
        m_entries.erase(it);
        // On an emptied list begin() equals end(), which makes the next Pass return kNoEntry.
        if (bCurrent) m_current = m_entries.begin();
        return;
    }
}

DWORD TimerCore::Pass(uint32_t tick)
{
    std::unique_lock<std::recursive_mutex> g(m_lock);
    uint64_t now = Tick64(tick);
    if (m_current == m_entries.end()) return kNoEntry;

    Entry& cur = *m_current;
    // Signed, so that an overdue entry gives a negative rest: fired at 1000 with an interval of
    // 500, it is due from 1498 (rest 2), and at 1600 the rest is -100.
    if (static_cast<int64_t>(cur.nLastFired + cur.dwInterval - now) < 3) {
        IOPCAsyncIO3* pGroup = cur.pGroup;
        DWORD dwMaxAge = static_cast<DWORD>(0.2 * cur.dwInterval);
        pGroup->AddRef();
        // Stamped before the unlock: the entry may be erased while the refresh runs, so cur is not
        // touched afterwards and the scan below starts over from the list.
        cur.nLastFired = now;
        g.unlock();
        DWORD dwCancel = 0;
        pGroup->RefreshMaxAge(dwMaxAge, 0, &dwCancel);
        // Released without the lock: the group (and with it its server) may end here, which
        // takes their locks and removes the group's entry.
        pGroup->Release();
        g.lock();
    }

    DWORD dwWait = kMaxWait;
    int64_t nBest = INT64_MAX;
    m_current = m_entries.end();
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->nLastFired > now) it->nLastFired = now;  // the clock went back
        int64_t nLeft = static_cast<int64_t>(it->nLastFired + it->dwInterval - now);
        if (nLeft <= 0) {
            m_current = it;
            // Zero makes ThreadMain call Pass again without waiting, so several overdue entries
            // fire one per pass.
            dwWait = 0;
            break;
        }
        if (nLeft < nBest) {
            nBest = nLeft;
            m_current = it;
            dwWait = nLeft < kMaxWait ? static_cast<DWORD>(nLeft) : kMaxWait;
        }
    }
    if (now - m_nLastIdle > kIdlePeriod) {
        m_nLastIdle = now;
        g.unlock();
        if (m_onIdle) m_onIdle();
    }
    return dwWait;
}

void TimerCore::IdleTimeout()
{
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_nLastIdle += kIdlePeriod;
    }
    if (m_onIdle) m_onIdle();
}

uint32_t COPCTimer::MonotonicTick()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Cut to 32 bits, the counter wraps about every 49.7 days, which Tick64 makes up for.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000);
}

// m_tick is declared before m_core, whose first tick is read through it. The thread starts in the
// body, when the members it uses exist.
COPCTimer::COPCTimer(std::function<void()> onIdle, std::function<uint32_t()> tick)
    : m_tick(tick ? std::move(tick) : std::function<uint32_t()>(MonotonicTick)), m_core(std::move(onIdle), m_tick())
{
    try {
        m_thread = std::thread([this] {
            MarkToolkitThread();
            ThreadMain();
        });
    } catch (const std::system_error&) {
        // Without its thread the timer never fires; the groups still answer their clients.
        m_bRun = false;
    }
}

COPCTimer::~COPCTimer() { Stop(); }

void COPCTimer::Stop()
{
    {
        std::lock_guard<std::mutex> g(m_wakeLock);
        m_bRun = false;
        m_bWake = true;
    }
    m_wakeCv.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

TimerCore::Handle COPCTimer::SetTimer(IOPCAsyncIO3* pGroup, DWORD dwInterval)
{
    TimerCore::Handle h = m_core.SetTimer(pGroup, dwInterval, m_tick());
    Wake();
    return h;
}

void COPCTimer::KillTimer(TimerCore::Handle h) { m_core.KillTimer(h); }

void COPCTimer::Wake()
{
    {
        std::lock_guard<std::mutex> g(m_wakeLock);
        m_bWake = true;
    }
    m_wakeCv.notify_all();
}

bool COPCTimer::Wait(DWORD ms)
{
    std::unique_lock<std::mutex> g(m_wakeLock);
    // The flag is tested before sleeping, so a wake that came between Pass and this call ends the
    // wait at once.
    bool bWoken = m_wakeCv.wait_for(g, std::chrono::milliseconds(ms), [this] { return m_bWake; });
    m_bWake = false;
    return bWoken;
}

void COPCTimer::ThreadMain()
{
    pthread_setname_np(pthread_self(), "OpcTimer");
    for (;;) {
        {
            std::lock_guard<std::mutex> g(m_wakeLock);
            if (!m_bRun) return;
        }
        DWORD dwWait = m_core.Pass(m_tick());
        if (dwWait == TimerCore::kNoEntry) {
            while (!Wait(TimerCore::kMaxWait)) m_core.IdleTimeout();
        } else if (dwWait != 0) {
            Wait(dwWait);
        }
    }
}
