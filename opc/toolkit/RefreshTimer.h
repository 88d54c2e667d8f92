// The refresh timer: one thread that asks each active group for its periodic refresh when
// it falls due, and gives the back end its housekeeping call about every 10 s.
//
// TimerCore is the timer's logic on a 32-bit millisecond tick handed in by the caller (so
// tests step time without sleeping); COPCTimer runs it on a thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

#include "com/OpcDa.h"

class TimerCore {
public:
    struct Entry;
    using Handle = Entry*;
    static constexpr DWORD kNoEntry = 0xFFFFFFFF;  // Pass: no entry, wait for a wake
    static constexpr DWORD kIdlePeriod = 10000;   // ms between housekeeping calls
    static constexpr DWORD kMaxWait = 10000;

    // onIdle: the back end's housekeeping call; tick: the first tick (the last call of
    // onIdle counts from it).
    TimerCore(std::function<void()> onIdle, uint32_t tick);

    // Registers a group at its update rate (the refresh asks for a maximum age of 0.2 times
    // it); its interval counts from tick. The timer takes no reference on the group: the group
    // kills its entry before it ends.
    Handle SetTimer(IOPCAsyncIO3* pGroup, DWORD dwInterval, uint32_t tick);
    // Removes an entry (nothing for an unknown handle).
    void KillTimer(Handle h);

    // One pass at tick: fires the current entry when it is due (less than 3 ms ahead or
    // past), chooses the next one, and calls onIdle when more than 10 s passed since the
    // last call. Returns how long to wait for the next pass (at most 10 s), or kNoEntry.
    DWORD Pass(uint32_t tick);
    // A 10-s wait without entries ended: onIdle, and the last call counts 10 s later.
    void IdleTimeout();
    // The 64-bit tick of a 32-bit one (counts the wraps of the 32-bit counter).
    uint64_t Tick64(uint32_t tick);

private:
    std::recursive_mutex m_lock;
    std::list<Entry> m_entries;
    std::list<Entry>::iterator m_current;
    std::function<void()> m_onIdle;
    uint64_t m_nLastIdle;
    uint32_t m_nLastTick;
    uint32_t m_nWraps = 0;
};

struct TimerCore::Entry {
    DWORD dwInterval;
    uint64_t nLastFired;
    IOPCAsyncIO3* pGroup;
};

class COPCTimer {
public:
    // tick: the millisecond counter (default: the monotonic clock).
    explicit COPCTimer(std::function<void()> onIdle, std::function<uint32_t()> tick = nullptr);
    // Stops the thread (Stop).
    ~COPCTimer();
    COPCTimer(const COPCTimer&) = delete;
    COPCTimer& operator=(const COPCTimer&) = delete;

    TimerCore::Handle SetTimer(IOPCAsyncIO3* pGroup, DWORD dwInterval);
    void KillTimer(TimerCore::Handle h);
    bool IsRunning() const { return m_thread.joinable(); }
    // Stops the thread: it finishes the refresh it may be in and ends; then it is joined. The
    // timer stays usable meanwhile: a refresh may release a group, which removes its entry.
    void Stop();

    static uint32_t MonotonicTick();

private:
    void ThreadMain();
    // Waits up to ms for a wake; true when woken (the wake is consumed).
    bool Wait(DWORD ms);
    void Wake();

    std::function<uint32_t()> m_tick;
    TimerCore m_core;
    std::mutex m_wakeLock;
    std::condition_variable m_wakeCv;
    bool m_bWake = false;
    bool m_bRun = true;
    std::thread m_thread;
};
