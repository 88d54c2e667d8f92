// Threads of the runtime: OSTask owns one POSIX thread whose body is the virtual TaskMain.
//
// A task is started with a name, a priority index into g_aOrvPriors and a stack size.
// Priorities keep the 0..255 scale (smaller runs first) in the object and map to
// SCHED_FIFO when the process may use it, else the thread runs with normal scheduling.
// There is no forced termination: a task is stopped cooperatively (TerminateTask, wake
// the thread, WaitForTask) before it is destroyed.
#pragma once

#include <atomic>

#include "platform/OSSync.h"

#include "platform/XTypes.h"

// Number of priority indexes.
constexpr XSHORT OS_PRIOR_COUNT = 32;

extern "C" {
// Platform priorities (0..255, smaller runs first) of the priority indexes 0..31: index 0
// gives 7, index i gives 8 * i.
ORV_API extern const XSHORT g_aOrvPriors[OS_PRIOR_COUNT];
}

// State of a task: 0 no thread yet, 1 created, 2 running, 3 treated like 2, 4 terminated.
typedef XLONG TASK_STATE;
constexpr TASK_STATE TASK_STATE_NONE = 0;
constexpr TASK_STATE TASK_STATE_CREATED = 1;
constexpr TASK_STATE TASK_STATE_RUNNING = 2;
constexpr TASK_STATE TASK_STATE_RUNNING_ALT = 3;
constexpr TASK_STATE TASK_STATE_TERMINATED = 4;

// Capacity of a task name in UTF-16 units, terminator included.
constexpr XLONG OS_TASK_NAME_SIZE = 64;

struct OSTaskThread;

// Platform part of a task: the thread (null while none exists) and its thread id.
struct OSTaskNative {
    OSTaskThread* pThread = nullptr;
    std::atomic<XDWORD> dwThreadId{0};
};

// A named thread whose body is TaskMain.
class ORV_API OSTask {
public:
    // A task object without a thread.
    OSTask();
    // The default constructor followed by CreateTask with these arguments.
    OSTask(const XCHAR* sName, XSHORT nPriorIndex, XLONG nStackSize, XBYTE bFlag, void* pArg);
    // Stops nothing by force: a thread still running is asked to stop and waited for.
    virtual ~OSTask();
    OSTask(const OSTask&) = delete;
    OSTask& operator=(const OSTask&) = delete;

    // Starts the thread (after releasing a thread that ended). A null name keeps the
    // name set before; the flag has no effect. The priority is set before TaskMain
    // runs. False when a thread still runs, the priority index is outside 0..31, or
    // the thread cannot be created.
    bool CreateTask(const XCHAR* sName, XSHORT nPriorIndex, XLONG nStackSize, XBYTE bFlag, void* pArg);
    // Releases a thread that ended; true when no thread runs afterwards. A running
    // thread is not terminated by force: its terminate request is set and false returned.
    bool CancelTask();
    // True when the thread has ended within nTimeout ms (negative: no limit); false when
    // there never was a thread.
    bool WaitForTask(XLONG nTimeout);
    // Sets the cooperative stop request that TaskMain polls.
    void TerminateTask() { m_bTerminate.store(1, std::memory_order_release); }
    bool TaskTerminated() const { return m_bTerminate.load(std::memory_order_acquire) != 0; }
    // Sets the name to "<prefix>:<number> (<thread id>)", cut to 63 units.
    void FormatTaskName(const XCHAR* sPrefix, XLONG nNumber);
    // Sets the running thread's priority to the table entry of the index.
    bool SetPriority(XSHORT nPriorIndex);
    // Stores the first index whose table priority is not below the thread's priority
    // (31 when none is); false when there is no thread.
    bool GetPriority(XSHORT* pnPriorIndex);
    // Suspends the calling thread for dwMs milliseconds.
    static void Sleep(XDWORD dwMs);
    // First priority index whose table priority is not below nPrior (31 when none is).
    static XSHORT PriorityToIndex(XSHORT nPrior);

    const XCHAR* GetTaskName() const { return m_sName; }
    XDWORD GetTaskId() const { return m_Native.dwThreadId.load(std::memory_order_acquire); }
    bool SameTask(XDWORD dwThreadId) const { return dwThreadId != 0 && dwThreadId == GetTaskId(); }
    TASK_STATE GetState() const { return m_nState.load(std::memory_order_acquire); }
    XDWORD GetRetCode() const { return m_dwRetCode.load(std::memory_order_acquire); }
    bool TaskValid() const
    {
        TASK_STATE s = GetState();
        return s >= TASK_STATE_CREATED && s <= TASK_STATE_RUNNING_ALT;
    }
    bool TaskStateCreated() const { return GetState() == TASK_STATE_CREATED; }
    bool TaskStateRunning() const { return GetState() == TASK_STATE_RUNNING; }
    bool TaskStateTerminated() const { return GetState() == TASK_STATE_TERMINATED; }

    // Id of the calling thread as GetTaskId reports it for a task's thread.
    static XDWORD CurrentThreadId();

protected:
    // Body of the thread; returns its exit code. Subclasses loop until TaskTerminated.
    virtual XDWORD TaskMain(void* pArg);

private:
    static void* ThreadEntry(void* pTask);
    bool ReleaseThread();

    OSTaskNative m_Native;
    std::atomic<TASK_STATE> m_nState{TASK_STATE_NONE};
    XCHAR m_sName[OS_TASK_NAME_SIZE];
    void* m_pArg;
    std::atomic<XDWORD> m_dwRetCode{0};
    std::atomic<XBYTE> m_bTerminate{0};
    XLONG m_nStackSize;
    std::atomic<XSHORT> m_nPriority{0};  // platform priority (0..255) of the thread
};
