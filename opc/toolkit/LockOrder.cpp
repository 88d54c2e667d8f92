/*
 * Wraps a mutex so that, with ORV_LOCK_ORDER_CHECK defined, a thread taking a lock ranked below
 * one it holds is reported. Locking checks the thread's own list first, then takes the mutex and
 * records it; unlocking removes the record.
 */
#include "toolkit/LockOrder.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::mutex g_handlerLock;
std::function<void(LockRank, LockRank)> g_handler;

#ifdef ORV_LOCK_ORDER_CHECK
// The ranked locks this thread holds, in the order taken (a re-entered lock appears again).
thread_local std::vector<const RankedMutex*> t_held;
#endif

}  // namespace

void RankedMutex::SetViolationHandler(std::function<void(LockRank, LockRank)> fn)
{
    std::lock_guard<std::mutex> g(g_handlerLock);
    g_handler = std::move(fn);
}

void RankedMutex::Check()
{
#ifdef ORV_LOCK_ORDER_CHECK
    const RankedMutex* pHighest = nullptr;
    for (const RankedMutex* p : t_held) {
        if (p == this) return;  // re-entry is always allowed
        if (pHighest == nullptr || p->m_rank > pHighest->m_rank) pHighest = p;
    }
    // Equal ranks pass. Holding ranks 2 and 5, taking 4 is reported against 5.
    if (pHighest == nullptr || pHighest->m_rank <= m_rank) return;
    std::function<void(LockRank, LockRank)> fn;
    {
        std::lock_guard<std::mutex> g(g_handlerLock);
        // Copied so the handler runs without g_handlerLock and can itself call
        // SetViolationHandler.
        fn = g_handler;
    }
    if (fn) {
        fn(pHighest->m_rank, m_rank);
        // Once the handler returns, the lock is still taken.
        return;
    }
    std::fprintf(stderr, "lock order violated: rank %d taken while holding rank %d\n", static_cast<int>(m_rank),
                 static_cast<int>(pHighest->m_rank));
    std::abort();
#endif
}

void RankedMutex::Acquired()
{
#ifdef ORV_LOCK_ORDER_CHECK
    t_held.push_back(this);
#endif
}

void RankedMutex::lock()
{
    Check();
    m_m.lock();
    Acquired();
}

bool RankedMutex::try_lock()
{
    Check();
    if (!m_m.try_lock()) return false;
    Acquired();
    return true;
}

void RankedMutex::unlock()
{
#ifdef ORV_LOCK_ORDER_CHECK
    for (auto it = t_held.rbegin(); it != t_held.rend(); ++it)
        if (*it == this) {
            // Erases the newest entry, so outer holds of a re-entered lock stay recorded.
            t_held.erase(std::next(it).base());
            break;
        }
#endif
    m_m.unlock();
}
