// Tasks: the top-level sequences the scheduler runs.
//
// A task owns the variable memory of its tree (XSequence) and holds its run lock for the
// whole of each run, so that readers on other threads see values between runs only.
// XTask runs inside the cycle of a level, within a window of base ticks and every factor-th
// cycle; XQuickTask runs on the executive's own thread every execution-factor ticks;
// XIODrvTask runs inside the cycle of its I/O driver.
#pragma once

#include <atomic>

#include "executive/XSequence.h"

class XIODriver;

// Level task.
class ORV_API XTask : public XSequence {
public:
    XTask();
    // Frees the variable memory; the sequence deletes the blocks.
    ~XTask() override;

    static const _XCR s_XTaskRgs;
    static const XWORD s_wXTaskFlags;  // 0xE
    static XWORD GetXTaskFlags() { return s_wXTaskFlags; }
    static GObject* NewInstance();

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override;
    const XCHAR* GetLibraryName() override;
    XWORD GetClassFlags() override;

    // XL stack size, XDW factor, XDW start tick, XDW stop tick, then the sequence. A factor
    // of 0 is refused (-311).
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // Period in seconds (factor x the level's time base); -1 for a task no level runs.
    double GetPeriod() override { return m_dPeriod; }
    // Base ticks between two runs (factor x the level's ticks per base); 0 without a level.
    XDWORD GetTickFactor() override;
    // Computes the period and the window in counter units, then initialises the sequence.
    XSHORT Init(XBYTE bWarm) override;
    // The sequence's run under the run lock.
    XSHORT Main() override;
    void ResetDgnData() override;
    // The sequence's diagnostics, then start delay, end delay and overrun of the window.
    void PostMainDgn() override;

    void SetStackSize(XLONG n) { m_lStackSize = n; }
    XLONG GetStackSize() const { return m_lStackSize; }
    void SetTimingParams(XDWORD dwFactor, XDWORD dwStart, XDWORD dwStop);
    void GetTimingParams(XDWORD* pdwFactor, XDWORD* pdwStart, XDWORD* pdwStop) const;
    // Counter value at the start of the level cycle that dispatched the task.
    void SetLevelStartPCT(XLARGE ll) { m_llLevelStart.store(ll, std::memory_order_relaxed); }
    XLARGE GetElapsedPCTFromLevelStart(XLARGE llNow) const
    {
        return llNow - m_llLevelStart.load(std::memory_order_relaxed);
    }

    XDWORD GetWindowLength() const { return m_dwWindowLen; }
    XLARGE GetStartOffset() const { return m_llStartOffs; }
    XLARGE GetStopOffset() const { return m_llStopOffs; }
    XLARGE GetWindowLimit() const { return m_llWindowLimit; }
    XLARGE GetStartDelay() const { return m_llStartDelay; }
    XLARGE GetEndDelay() const { return m_llEndDelay; }
    XLARGE GetOverrun() const { return m_llOverrun; }
    XLARGE GetMaxStartDelay() const { return m_llMaxStartDelay; }
    XLARGE GetMaxEndDelay() const { return m_llMaxEndDelay; }
    XLARGE GetMaxOverrun() const { return m_llMaxOverrun; }

private:
    double m_dPeriod;
    XLONG m_lStackSize;
    XDWORD m_dwFactor;
    XDWORD m_dwStartTick;
    XDWORD m_dwStopTick;
    XDWORD m_dwWindowLen;
    std::atomic<XLARGE> m_llLevelStart;
    XLARGE m_llStartOffs;
    XLARGE m_llStopOffs;
    XLARGE m_llWindowLimit;
    XLARGE m_llStartDelay;
    XLARGE m_llEndDelay;
    XLARGE m_llOverrun;
    XLARGE m_llMaxStartDelay;
    XLARGE m_llMaxEndDelay;
    XLARGE m_llMaxOverrun;
};

// Quick task (also the base of driver tasks).
class ORV_API XQuickTask : public XSequence {
public:
    XQuickTask();
    ~XQuickTask() override;

    static const _XCR s_XQuickTaskRgs;
    static const XWORD s_wXQuickTaskFlags;  // 0x16
    static XWORD GetXQuickTaskFlags() { return s_wXQuickTaskFlags; }
    static GObject* NewInstance();

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override;
    const XCHAR* GetLibraryName() override;
    XWORD GetClassFlags() override;

    // XL stack size, XDW execution factor, then the sequence. A factor of 0 is refused
    // (-311).
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    double GetPeriod() override { return m_dPeriod; }
    // The execution factor.
    XDWORD GetTickFactor() override { return m_dwExecFactor; }
    // Period := base tick x execution factor; collisions := 0; then the sequence's Init.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
    // The sequence's Exit; logs the collisions when there were any.
    XSHORT Exit() override;
    void ResetDgnData() override;

    // Makes the task its own owner and binds its tree: the first error of a nested
    // sequence, else the last nested sequence's result (0 when none).
    XSHORT SetSequenceOwner();

    void SetStackSize(XLONG n) { m_lStackSize = n; }
    XLONG GetStackSize() const { return m_lStackSize; }
    void SetExecFactor(XDWORD dw) { m_dwExecFactor = dw; }
    XDWORD GetExecFactor() const { return m_dwExecFactor; }
    // Counter value at the start of the run in progress; false outside a run (Init, Exit).
    bool GetRunStartPCT(XLARGE* pll) const
    {
        *pll = m_llRunStart;
        return m_bInRun;
    }
    // Nanoseconds slept in the run in progress (XAddRunSleep; the task's own thread only).
    XLARGE GetRunSlept() const { return m_llRunSlept; }
    void AddRunSlept(XLARGE ll) { m_llRunSlept += ll; }
    XLARGE GetCollisionsCount() const { return m_llCollisions.load(std::memory_order_relaxed); }
    void SetCollisionsCount(XLARGE ll) { m_llCollisions.store(ll, std::memory_order_relaxed); }
    void IncCollisionsCount() { m_llCollisions.fetch_add(1, std::memory_order_relaxed); }

protected:
    double m_dPeriod;
    XLONG m_lStackSize;
    XDWORD m_dwExecFactor;
    std::atomic<XLARGE> m_llCollisions;

private:
    XLARGE m_llRunStart;  // the task's own thread only
    XLARGE m_llRunSlept = 0;
    bool m_bInRun;
};

// Driver task: run by its I/O driver.
class ORV_API XIODrvTask : public XQuickTask {
public:
    XIODrvTask();

    static const _XCR s_XIODrvTaskRgs;
    static const XWORD s_wXIODrvTaskFlags;  // 0x16
    static XWORD GetXIODrvTaskFlags() { return s_wXIODrvTaskFlags; }
    static GObject* NewInstance();

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override;
    const XCHAR* GetLibraryName() override;
    XWORD GetClassFlags() override;

    // Period := the driver's cycle for this task x execution factor (-1 without a driver or
    // when the driver reports no cycle); then the sequence's Init.
    XSHORT Init(XBYTE bWarm) override;

    void SetOwnerIODrvAndIndex(XIODriver* pDrv, XSHORT nIndex)
    {
        m_pOwnerDrv = pDrv;
        m_nIOTaskIndex = nIndex;
    }
    XIODriver* GetOwnerIODrv() const { return m_pOwnerDrv; }
    XSHORT GetIOTaskIndex() const { return m_nIOTaskIndex; }

private:
    XIODriver* m_pOwnerDrv;
    XSHORT m_nIOTaskIndex;
};

extern "C" {

// The frame of the run of a task that is in progress, which the sleeps of its blocks share
// (pTask is a block's owner task, XBlockRoot::GetOwnerTask): *pllCycle the nanoseconds of the
// frame, *pllSlept the nanoseconds slept in it so far (XAddRunSleep). A level task's frame is
// the cycle of its level, whatever the task's factor, and its sleeps are those of all tasks of
// the level in that cycle (a level does not queue cycles: a run that outlasts the cycle delays
// the level's next cycle and so every later run of its tasks); a quick or driver task's frame
// is its period, its sleeps those of the run. What is slept counts, not when the run started:
// a cycle that the machine starts late, or a task that the level dispatches late in its cycle,
// has its frame's share to sleep all the same. False, and both 0, outside a periodic run (Init,
// Exit, a level task run once while disabled) and for anything that is no task.
ORV_API XBOOL XGetRunFrame(XBlockCont* pTask, XLARGE* pllCycle, XLARGE* pllSlept);
// Counts llNs nanoseconds slept to the frame of pTask's run in progress; nothing outside one.
ORV_API void XAddRunSleep(XBlockCont* pTask, XLARGE llNs);

// Registers "Task", "QuickTask" and "IODrvTask" (always all three): true when none failed.
ORV_API XBOOL InitXTask(GRegistry* pRegistry);
// Returns true.
ORV_API XBOOL ExitXTask(GRegistry* pRegistry);

}  // extern "C"
