// The executive: one loaded configuration and its run loop.
//
// An executive holds the external modules a configuration needs, its I/O drivers with their
// parameter records and driver tasks, its levels and level tasks, its quick task and its
// archive core. ExecInit starts it (drivers first, then archive core, base tick, quick task
// with the executive's own thread, tasks, levels and the timer last); ExecExit stops it in
// the reverse order. Once per base tick the timer thread calls ExecTimerProc on the active
// executive: it ticks the drivers, dispatches the quick task and runs each level's timer
// procedure, without allocating and without waiting for any other thread.
#pragma once

#include <atomic>

#include "executive/XIODriver.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "platform/XTimer.h"
#include "registry/GObject.h"
#include "streams/XTime.h"

class ACore;



// One external module of a configuration.
struct _XMRF {
    XCHAR* pszName;   // module name
    XSHORT nModRef;   // registry module index
};

// Archive identifier record: identifier and the item identifier of the archiving block, in
// the fields of the item model's identifier (task word, block, item word, array indexes; an
// index 0x80000000 is none).
struct _DAII {
    XWORD wArcID;
    XWORD wTask;
    XSHORT nBlock;
    XWORD wItem;
    XLONG lFirst;
    XLONG lLast;
};

// Task numbers shared by task inputs, the executive and item identifiers.
constexpr XSHORT XTASK_IO_FIRST = 256;   // driver tasks: driver in bits 4-7, task in bits 0-3
constexpr XSHORT XTASK_IO_LAST = 511;
constexpr XSHORT XTASK_QUICK = 512;
// Most level tasks of one executive (task numbers 0 to 255).
constexpr XSHORT XMAX_EXEC_TASKS = 256;

// Services of an archive core, installed by the archive layer (every entry may be null: the
// call is then skipped).
struct XArcCoreSeam {
    void (*pfnSetExecPtr)(ACore* pCore, XExecutive* pExec);
    XSHORT (*pfnInit)(ACore* pCore, XBYTE bFlag);
    XSHORT (*pfnExit)(ACore* pCore);
    // Writes a system alarm; fills *pts with its time stamp when pts is not null.
    XSHORT (*pfnWriteSystemAlarm)(ACore* pCore, XSHORT nKind, XSHORT nCode, _GTS* pts);
    void (*pfnPrepareNextFlush)(ACore* pCore);
    void (*pfnDelete)(ACore* pCore);
    // The archive core as a stream object, and a stream object as an archive core (null
    // when it is none).
    GObject* (*pfnObject)(ACore* pCore);
    ACore* (*pfnFromObject)(GObject* pObj);
};

class ORV_API XExecutive : public GObject, public OSTask, public XTimerClient {
public:
    XExecutive();
    // Stops a started executive, then frees everything it owns.
    ~XExecutive() override;

    static const _XCR s_XExecutiveRgs;
    static GObject* NewInstance();
    // Registers "Executive": the class index, or the registry's error.
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override;
    const XCHAR* GetLibraryName() override;
    // The configuration stream of the executive (the body of exec.orv after the class
    // reference). XSave enters the class of every object it writes in the registry's
    // used-class table (emptied first) and writes them by their positions there; the bytes
    // written or the stream's error. XLoad reads into a new, empty executive: loads the
    // external modules, rebuilds the used-class table from the stream and binds drivers,
    // levels, tasks and the quick task; every count, index and object kind is checked. The
    // bytes read, or the error, which is also left in the stream: -104 wrong major or minor
    // version, -119 a class that is not registered, -311 a malformed configuration (an archive
    // name that is not a plain name among them), -100 a null name or no memory, the
    // loader's code for a module that does not load. Both take the registry lock.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // ---- Building -----------------------------------------------------------------------
    XBOOL SetModuleCount(XSHORT n);
    // The index, -100 out of memory, -213 beyond the count.
    XSHORT AddModule(const XCHAR* pszName);
    // 0, or -119 when the name is not among the added modules.
    XSHORT RemoveModule(const XCHAR* pszName);
    // Loads the plug-in of module entry i: 0, -213 for a bad index, or the loader's error.
    XSHORT LoadModule(XSHORT i);
    // At most 16 drivers.
    XBOOL SetIODriverCount(XSHORT n);
    // The next parameter record: its index; -213 beyond the count, -311 for a tick factor 0
    // or a priority outside 0..31, -100 out of memory. A first name keeps only what follows
    // its first '/'.
    XSHORT AddIODriver(XDWORD dwTickFactor, XLONG lStackSize, XSHORT nPriority,
                       const XCHAR* pszName1, const XCHAR* pszPrefix, const XCHAR* pszName3);
    // Stores the driver object of record i (the executive owns it): 0 or -213.
    XSHORT SetIODriver(XSHORT i, XIODriver* pDriver);
    XBOOL SetIOTaskCount(XSHORT nDriver, XSHORT n);
    XSHORT AddIOTask(XSHORT nDriver, XIODrvTask* pTask);
    // At most 256 tasks.
    XBOOL SetLevelCount(XSHORT n);
    XBOOL SetTaskCount(XSHORT n);
    // The index; -213 beyond the count. A task is bound to itself until a level takes it.
    XSHORT AddExecLevel(XLevel* pLevel);
    XSHORT AddExecTask(XTask* pTask);
    XSHORT AddQuickTask(XQuickTask* pTask);
    void AddArcCore(ACore* pCore);
    // After a configuration is loaded: every task input names an existing task and one of
    // its outputs (-218 otherwise), and every level entry names an existing task (-311).
    XSHORT CheckConfiguration();

    // ---- Access -------------------------------------------------------------------------
    XSHORT GetStatus() const { return m_nStatus.load(std::memory_order_acquire); }
    // Serial number of this executive, unique in the process: an item resolved in an
    // executive is still valid only while the executive it names has the same serial.
    XDWORD GetSerial() const { return m_dwSerial; }
    _GTS GetCompilationTStamp() const { return m_tsCompilation; }
    void SetCompilationTStamp(_GTS ts) { m_tsCompilation = ts; }
    _GTS GetDownloadTStamp() const { return m_tsDownload; }
    void SetDownloadTStamp(_GTS ts) { m_tsDownload = ts; }
    _GTS GetStopTStamp() const { return m_tsStop; }
    _GTS GetStartTStamp() const { return m_tsStart; }
    XLARGE GetUsedMemory() const { return m_llUsedMem; }
    XLARGE GetPeakMemory() const { return m_llPeakMem; }
    XSHORT GetDeviceCode() const { return m_nDeviceCode; }
    void SetDeviceCode(XSHORT n) { m_nDeviceCode = n; }
    void SetTickNanoSecSize(XLARGE ll) { m_llBaseTick = ll; }
    XLARGE GetTickNanoSecSize() const { return m_llBaseTick; }
    XSHORT GetModuleCount() const { return m_nModCount; }
    const XCHAR* GetModuleName(XSHORT i) const;
    // Module entry i; null beyond the added modules.
    const _XMRF* GetModule(XSHORT i) const
    {
        return (m_pModules != nullptr && i >= 0 && i <= m_nLastModule) ? m_pModules + i : nullptr;
    }
    XSHORT GetModuleRef(XSHORT i) const;
    XSHORT GetIODriverCount() const { return m_nDrvCount; }
    _XIODP* GetIODriver(XSHORT i) const
    {
        return (i >= 0 && i < m_nDrvCount && m_pDrivers != nullptr) ? m_pDrivers + i : nullptr;
    }
    const XCHAR* GetIODriverPrefix(XSHORT i) const;
    XSHORT GetIOTaskCount(XSHORT nDriver) const;
    XIODrvTask* GetIOTask(XSHORT nDriver, XSHORT nTask) const;
    ACore* GetArcCore() const { return m_pArcCore; }
    // Writes a system event into the archives of the executive's archive core: the writer's
    // result, or XR_FALSE (-1) when there is no core or no writer.
    XSHORT WriteSystemAlarm(XSHORT nKind, XSHORT nCode, _GTS* pts);
    XQuickTask* GetQuickTask() const { return m_pQuickTask; }
    XSHORT GetQuickTaskPriority() const { return m_nQuickPriority; }
    XLONG GetQuickTaskFactor() const { return m_lQuickFactor; }
    XSHORT GetTaskCount() const { return m_nTaskCount; }
    XTask* GetTask(XSHORT i) const
    {
        return (i >= 0 && i < m_nTaskCount && m_ppTasks != nullptr) ? m_ppTasks[i] : nullptr;
    }
    XSHORT GetLevelCount() const { return m_nLevelCount; }
    XLevel* GetLevel(XSHORT i) const
    {
        return (i >= 0 && i < m_nLevelCount && m_ppLevels != nullptr) ? m_ppLevels[i] : nullptr;
    }
    // Task by task number: 256-511 driver tasks, 512 the quick task, else the task table;
    // null when there is none.
    XSequence* GetAnyTask(XSHORT nTaskNumber) const;
    XSHORT GetArcIDCount() const { return m_nArcIDCount; }
    // Archive identifier record i (null beyond the records), and the count written by a save.
    const _DAII* GetArcID(XSHORT i) const
    {
        return (m_pArcIDs != nullptr && i >= 0 && i < m_nArcIDCount) ? m_pArcIDs + i : nullptr;
    }
    XSHORT GetStoredArcIDCount() const { return m_nStoredArcIDCount; }

    // ---- Running ------------------------------------------------------------------------
    void ExecInit(XBYTE bFlag);
    void ExecExit();
    // The parts of ExecInit and ExecExit that leave the timer alone, for a swap of two
    // executives on a running timer (SwapExecs). StartUnclocked: everything ExecInit does up
    // to the timer's start (drivers, archive core, base tick, quick task, tasks, levels),
    // then status 1; the caller hands the timer to the executive. StopUnclocked: everything
    // ExecExit does after the timer's stop; the caller has taken the timer away first. A stop
    // first sets the task stop (XSetTaskStop), which ends the sleeps of the tasks' code; a
    // start clears it.
    void StartUnclocked(XBYTE bFlag);
    void StopUnclocked();
    // StopUnclocked without waiting for the level and quick-task threads to end: they are
    // halted (a task they run ends first, then they run none), so the tasks can be ended at
    // once; JoinThreads ends the threads later, outside the tick-critical part of a swap.
    void HaltUnclocked();
    void JoinThreads();
    // Creates the quick-task and level threads ahead of a start; they wait for their first
    // dispatch. A swap prepares the new executive so while the old one still runs.
    void PrepareThreads();
    // Once per base tick on the timer thread.
    void ExecTimerProc();
    // The timer's call: one tick (DeliverTicks(1)).
    void XTimerProc() override { DeliverTicks(1); }
    // Runs ExecTimerProc n times, on one thread at a time: a call that finds another thread
    // delivering leaves its ticks to that thread and returns at once, so the timer thread
    // never waits. A swap delivers this way the ticks that came while it changed executives.
    void DeliverTicks(XLONG n);
    // What the quick-task thread does after each wake: runs the quick task (when enabled or
    // run once) and clears its running and run-once flags. For hosts and tests that drive
    // the executive without its thread.
    void RunQuickTask();

    // ---- Marks --------------------------------------------------------------------------
    void MarkDownloadBegin();
    void MarkDownloadEnd(XBYTE bFailed);
    void MarkStopExec();
    void MarkStartExec();
    void MarkSwapExecs();

    // Writes this executive to the configuration file g_sCfgFilePath (WriteConfigToFile with
    // a stream of 10240 bytes): its result.
    XSHORT AutoSave();
    XSHORT AutoLoad() { return XR_NOT_IMPLEMENTED; }
    XSHORT GetOrvCoreMemoryInfo();
    XBOOL AllocateMemory(XBYTE bInit);
    XBOOL AllocateArrayMemory();
    XBOOL FreeMemory();

    static XBYTE GetClientExit() { return s_bClientExit; }
    static void SetClientExit(XBYTE b) { s_bClientExit = b; }
    static XBYTE s_bClientExit;

    // The executive whose configuration the calling thread is loading (null when none): the
    // built-in I/O blocks check their driver index against it while they load.
    static void SetLoadingExec(XExecutive* pExec);
    static XExecutive* GetLoadingExec();

protected:
    XDWORD TaskMain(void* pArg) override;

private:
    // The archive layer's view of an archive core as a stream object and back (through the
    // installed seam; null without one).
    static GObject* ArcCoreObject(ACore* pCore);
    static ACore* ArcCoreFromObject(GObject* pObj);

    void StopQuickThread();
    void PrepareQuickThread();
    void StartParts(XBYTE bFlag);
    void StopParts(bool bJoin);

    std::atomic<XSHORT> m_nStatus;
    XDWORD m_dwSerial;
    _GTS m_tsCompilation;
    _GTS m_tsDownload;
    _GTS m_tsStop;
    _GTS m_tsStart;
    XLARGE m_llUsedMem;
    XLARGE m_llPeakMem;
    XSHORT m_nDeviceCode;
    XLARGE m_llBaseTick;
    XSHORT m_nModCount;
    _XMRF* m_pModules;
    XSHORT m_nLastModule;
    XSHORT m_nDrvCount;
    _XIODP* m_pDrivers;
    XSHORT m_nLastDriver;
    ACore* m_pArcCore;
    XSHORT m_nArcIDCount;
    _DAII* m_pArcIDs;
    XSHORT m_nStoredArcIDCount;
    XQuickTask* m_pQuickTask;
    XSHORT m_nQuickPriority;
    XLONG m_lQuickFactor;
    XLONG m_lQuickCounter;  // timer thread only
    OSEvent m_QuickEvent;
    XSHORT m_nTaskCount;
    XTask** m_ppTasks;
    XSHORT m_nLastTask;
    XSHORT m_nLevelCount;
    XLevel** m_ppLevels;
    XSHORT m_nLastLevel;
    XRunGate m_QuickGate;
    std::atomic<XLONG> m_nOwedTicks;     // ticks DeliverTicks has still to run
    std::atomic<bool> m_bDelivering;     // a thread runs ExecTimerProc for DeliverTicks
};

extern "C" {

// The active and the alternate executive; changed only by the start-up layer under the
// executives' lock, while no executive is started.
ORV_API extern XExecutive* g_pActExec;
ORV_API extern XExecutive* g_pAltExec;

// Installs the archive layer's services (null removes them).
ORV_API void XSetArcCoreSeam(const XArcCoreSeam* pSeam);

}  // extern "C"
