// Execution levels: a thread of its own that runs an ordered list of level tasks, one at a
// time, within a cycle of a fixed number of base ticks.
//
// The executive's timer procedure calls LevelTimerProc once per base tick on the timer
// thread. It decides whether the task at the level's cursor is due (its window has opened and
// this is one of its factor-th cycles) and, if so, marks it running and in its window and wakes
// the level's thread, which runs the task and clears the running flag. The cursor stays on a
// task until its window has closed and it has finished; a cycle ends when every entry has been
// considered and the cycle's ticks are over, so an overrunning level is delayed, never queued.
#pragma once

#include <atomic>
#include <thread>

#include "blocks/XRTObject.h"
#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "platform/XTypes.h"

class XExecutive;
class XTask;

// One task of a level.
struct _XLTE {
    XSHORT nTaskIndex;   // index in the executive's task table
    XDWORD dwFactor;     // the task runs every this many cycles
    XDWORD dwCountdown;  // cycles counted modulo the factor
    XDWORD dwStartTick;  // window of the task within the cycle
    XDWORD dwStopTick;
    XTask* pTask;        // null until the entry is filled (AddTask)
};

// Lets a worker thread (level, quick task) run its dispatched tasks until it is halted:
// Enter before a run (false once halted), Leave after it. Halt waits for a run in progress to
// end and refuses every later one, without waiting for the thread itself to end.
class XRunGate {
public:
    bool Enter()
    {
        XBYTE b = kIdle;
        return m_b.compare_exchange_strong(b, kBusy, std::memory_order_acq_rel);
    }
    void Leave() { m_b.store(kIdle, std::memory_order_release); }
    void Halt()
    {
        for (;;) {
            XBYTE b = kIdle;
            if (m_b.compare_exchange_weak(b, kHalted, std::memory_order_acq_rel) || b == kHalted)
                return;
            std::this_thread::yield();
        }
    }
    // For a new thread: runs allowed again.
    void Reopen() { m_b.store(kIdle, std::memory_order_release); }

private:
    static constexpr XBYTE kIdle = 0;
    static constexpr XBYTE kBusy = 1;
    static constexpr XBYTE kHalted = 2;
    std::atomic<XBYTE> m_b{kIdle};
};

class ORV_API XLevel : public XRTObject, public OSTask {
public:
    XLevel();
    // Stops a thread that still runs, frees the entries; the tasks belong to the executive.
    ~XLevel() override;

    static const _XCR s_XLevelRgs;
    static XWORD s_wXLevelFlags;  // 0
    static XWORD GetXLevelFlags() { return s_wXLevelFlags; }
    static GObject* NewInstance();
    // Registers "ExecLevel": the class index, or the registry's error.
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override;
    const XCHAR* GetLibraryName() override;
    XWORD GetClassFlags() override;
    // RT flags, XS priority, XDW ticks per base, XD time base, XS task count, XS task index
    // per entry. Priority outside 0..31, ticks per base 0, a negative count or a task index
    // outside 0..255 are refused (-311).
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // Sets the priority index, the ticks per base and the time base (from the executive's
    // base tick; set the executive first).
    void SetLevelParams(XSHORT nPriority, XDWORD dwTicksPerBase);
    // Allocates n zeroed entries; false when out of memory or n is negative.
    XBOOL SetTaskCount(XSHORT n);
    // Fills the entry at the cursor from the executive's task nTaskIndex and binds the task
    // to this level: the entry's position; -204 without entries, -213 when all are filled,
    // -311 when the executive has no such task or its factor is 0.
    XSHORT AddTask(XSHORT nTaskIndex);
    // Refills every entry from its stored task index: 0 or the first failure of AddTask.
    XSHORT UpdateTaskTimingParams();
    // Position of the entry with that task index, or -211.
    XSHORT FindTask(XSHORT nTaskIndex) const;

    // Prepares the first cycle and starts the thread "Level:<index>" (unless PrepareThread
    // started it already); the flag is not used.
    void LevelInit(XBYTE bFlag, XSHORT nIndex);
    // Starts the level's thread ahead of LevelInit: it waits for its first dispatch. A swap
    // creates the new configuration's threads this way while the old one still runs.
    void PrepareThread(XSHORT nIndex);
    // Stops the thread and waits for it.
    void LevelExit();
    // Makes the thread run no task any more (a task it runs ends first) without waiting for
    // the thread to end; LevelExit ends it later. A swap halts the old levels this way.
    void LevelHalt() { m_RunGate.Halt(); }
    // The cycle preparation of LevelInit without the thread: countdowns := factor - 1,
    // running (0x10) and in-window (0x20) cleared on the entries' tasks, level tick := ticks
    // per base, cursor at the end, cycle count -1.
    void ResetCycle();
    // Once per base tick on the timer thread.
    void LevelTimerProc();
    // True when an entry remains to be considered in this cycle or a new cycle starts now.
    XBOOL OnTestEndTick();
    // What the level thread does after each wake: runs the task at the cursor (when enabled
    // or run once) and clears its running (0x10) and run-once (0x2) flags. Hosts and tests
    // that drive a level without its thread call it for each dispatch.
    void RunDispatched();
    void ResetDgnData();

    XSHORT GetTaskCount() const { return m_nTaskCount; }
    const _XLTE* GetTaskEntry(XSHORT i) const
    {
        return (i >= 0 && i < m_nTaskCount) ? m_pEntries + i : nullptr;
    }
    // Position of the cursor (GetTaskCount() at the end).
    XLONG GetCursor() const { return m_nCursor.load(std::memory_order_relaxed); }
    XDWORD GetLevelTick() const { return m_dwLevelTick; }
    void SetLevelTick(XDWORD dw) { m_dwLevelTick = dw; }
    void IncLevelTick() { ++m_dwLevelTick; }
    XSHORT GetLevelPriority() const { return m_nPriority; }
    XDWORD GetTicksPerBase() const { return m_dwTicksPerBase; }
    double GetLevelTimeBase() const { return m_dTimeBase; }
    void SetExecPtr(XExecutive* p) { m_pExec = p; }
    XExecutive* GetExecPtr() const { return m_pExec; }
    XLARGE GetLevelStartPCT() const { return m_llLevelStart; }
    // Nanoseconds the level's tasks have slept in the cycle under way (XAddRunSleep): counted
    // by the level's thread while it runs them, back to 0 when the next cycle starts.
    XLARGE GetCycleSlept() const { return m_llCycleSlept.load(std::memory_order_relaxed); }
    void AddCycleSlept(XLARGE ll)
    {
        m_llCycleSlept.store(m_llCycleSlept.load(std::memory_order_relaxed) + ll, std::memory_order_relaxed);
    }
    // The largest stack size of the level's tasks, at least 64000.
    XLONG GetStackSize() const;

    // Cycle diagnostics (read them under the level lock).
    XLARGE GetCycleCount() const { return m_llCycleCount; }
    XLARGE GetLastCycleTime() const { return m_llLastCycle; }
    XLARGE GetMinCycleTime() const { return m_llMinCycle; }
    XLARGE GetMaxCycleTime() const { return m_llMaxCycle; }
    XLARGE GetTotalCycleTime() const { return m_llTotalCycle; }
    OSMutex& GetLevelLock() { return m_Lock; }

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    void StopThread();

    OSMutex m_Lock;
    XSHORT m_nTaskCount;
    _XLTE* m_pEntries;
    std::atomic<XLONG> m_nCursor;  // position in the entries; m_nTaskCount at the end
    XRunGate m_RunGate;
    XDWORD m_dwLevelTick;          // timer thread only
    OSEvent m_Event;
    XSHORT m_nPriority;
    XDWORD m_dwTicksPerBase;
    double m_dTimeBase;
    XExecutive* m_pExec;
    XLARGE m_llLevelStart;
    std::atomic<XLARGE> m_llCycleSlept{0};
    XLARGE m_llCycleCount;
    XLARGE m_llLastCycle;
    XLARGE m_llMinCycle;
    XLARGE m_llMaxCycle;
    XLARGE m_llTotalCycle;
};
