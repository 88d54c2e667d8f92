// Lock order of the toolkit, checked in debug builds.
//
// The order, outermost first:
//   1. a server's group-list lock (its private groups, client name, last update time);
//   2. a group's lock (its state and items; a group may take another group's lock only
//      while cloning itself);
//   3. a server's queue lock (its transaction queue and stale-item set).
// The address space's own lock and an object's connection-point lock may be taken under
// any of them, and take none of them. No back-end call and no client callback is made while a
// queue lock is held.
//
// A RankedMutex is a re-entrant mutex with its rank. With checking on (debug builds, or
// ORV_LOCK_ORDER_CHECK defined), taking a lock whose rank is below one the thread already
// holds calls the violation handler (default: a message on stderr and abort).
#pragma once

#include <functional>
#include <mutex>

#if !defined(NDEBUG) && !defined(ORV_LOCK_ORDER_CHECK)
#define ORV_LOCK_ORDER_CHECK 1
#endif

enum class LockRank : int { GroupList = 1, Group = 2, Queue = 3 };

class RankedMutex {
public:
    explicit RankedMutex(LockRank rank) : m_rank(rank) {}
    RankedMutex(const RankedMutex&) = delete;
    RankedMutex& operator=(const RankedMutex&) = delete;

    void lock();
    void unlock();
    bool try_lock();
    LockRank Rank() const { return m_rank; }

#ifdef ORV_LOCK_ORDER_CHECK
    static constexpr bool kChecked = true;
#else
    static constexpr bool kChecked = false;
#endif
    // Replaces the handler of order violations (held: the highest rank held, wanted: the
    // rank being taken); an empty function restores the default.
    static void SetViolationHandler(std::function<void(LockRank held, LockRank wanted)> fn);

private:
    void Acquired();
    void Check();
    std::recursive_mutex m_m;
    LockRank m_rank;
};
