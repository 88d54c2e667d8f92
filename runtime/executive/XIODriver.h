// Base of every input/output driver, and the driver's parameter record.
//
// A driver is opened at each start of the executive, before anything else, and closed after
// everything else. Unless it is passive (class flag XCF_PASSIVE) the base runs a thread of its
// own: the executive's timer procedure calls OnTick once per base tick, which wakes the thread
// every tick-factor ticks; the thread runs the driver's Main and records its result and
// timing. Drivers with tasks run them from their own Main. Built-in I/O blocks reach the
// driver through SetPeriod, ReadInputs and WriteOutputs, on their tasks' threads.
//
// The contract of a driver is the 17 virtual operations of the XRTObject part below.
#pragma once

#include <atomic>

#include "blocks/XRTObject.h"
#include "platform/OSSync.h"
#include "platform/OSTask.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"

class XExecutive;
class XIODrvTask;
class XIODriver;

// Parameter record of one driver of a configuration; kept by the executive.
struct _XIODP {
    XDWORD dwTickFactor;   // the driver thread runs every this many base ticks (>= 1)
    XLONG lStackSize;      // stack of the driver thread
    XSHORT nPriority;      // priority index of the driver thread (0..31)
    XCHAR* pszName1;       // name given by the configuration
    XCHAR* pszPrefix;      // the driver's name in symbol paths; the thread is "tsk" + prefix
    XCHAR* pszName3;       // further name given by the configuration (may be null)
    XIODriver* pDriver;    // the driver object (owned by the executive)
    XLARGE llBaseTick;     // the executive's base tick in ns
};

// Most drivers of one configuration, and most tasks of one driver (the task numbers of the
// driver tasks hold 4 bits of each).
constexpr XSHORT XMAX_IODRIVERS = 16;
constexpr XSHORT XMAX_IOTASKS = 16;

class ORV_API XIODriver : public XRTObject, public OSTask {
public:
    XIODriver();
    // Stops a thread that still runs; the driver tasks belong to the executive.
    ~XIODriver() override;

    // ---- The driver contract (slots 0 to 16) ------------------------------------------
    // Slots 0-3 and 6 (FindClass, GetHelpRes, GetLibraryName, GetClassFlags) have no base.
    // Slots 4, 5: every driver writes and reads its own configuration; the base -101.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;
    // Slot 7: ns of one cycle of driver task nTask; the base -106.
    virtual XLARGE GetTickNanoSecSize(XSHORT nTask);
    // Slot 8: keeps the record, resets status and diagnostics, initialises the driver tasks
    // (the first error is returned) and, unless passive, starts the thread (-110 when it
    // cannot be created).
    virtual XSHORT Open(_XIODP* pPar, XBYTE bFlag);
    // Slot 9: stops the thread, forgets the record and ends the driver tasks while the
    // result stays above -100.
    virtual XSHORT Close();
    // Slot 10: one driver cycle; the base -101.
    virtual XSHORT Main();
    // Slot 11: an I/O block announces its address, tick factor and period; the base 0.
    virtual XSHORT SetPeriod(XLONG lAddress, XDWORD dwTickFactor, double dPeriod);
    // Slots 12, 13: values of the driver's inputs and for its outputs at an address.
    virtual XSHORT ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount) = 0;
    virtual XSHORT WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho,
                                XSHORT nCount) = 0;
    // Slots 14-16: driver-specific requests of clients; the base -105.
    virtual XSHORT IOControl(XDWORD dwCode, void* pIn, XLONG lInSize, void* pOut,
                             XLONG* plOutSize);
    virtual XLONG IOCtlSave(GMemStream* pStream, XDWORD dwCode, void* p, XLONG l);
    virtual XLONG IOCtlLoad(GMemStream* pStream, XDWORD dwCode, void* p, XLONG l);

    // ---- Run loop ---------------------------------------------------------------------
    // Once per base tick from the executive's timer procedure (not for passive drivers):
    // wakes the thread every tick-factor ticks while enabled, or once for a run-once
    // request; never while a run is in progress.
    void OnTick();
    // One dispatched cycle, as the driver thread runs it after its wake: pending reset,
    // Main with timing and status, requests, then running (0x10) and run once (0x2) cleared.
    void RunCycle();
    // For hosts and tests that run the cycles themselves: while set, Open starts no thread,
    // OnTick dispatches as if the thread existed, and the caller runs each dispatched cycle
    // with RunCycle. Set it before Open.
    void SetManualCycles(bool b) { m_bManual = b; }

    // ---- Driver tasks -----------------------------------------------------------------
    // n = 0 frees the table; otherwise a zeroed table of n (at most 16) entries. False when
    // out of memory or n is out of range.
    XBOOL SetIOTaskCount(XSHORT n);
    // Stores the task at the next index: the index, or -213 beyond the count.
    XSHORT AddIOTask(XIODrvTask* pTask);
    XSHORT GetIOTaskCount() const { return m_nTaskCount; }
    XIODrvTask* GetIOTask(XSHORT i) const
    {
        return (i >= 0 && i < m_nTaskCount) ? m_ppTasks[i] : nullptr;
    }

    // ---- Status -----------------------------------------------------------------------
    void SetDgnStatus(XSHORT s);
    void SafeSetDgnStatus(XSHORT s);
    void ResetDgnStatus();
    void SafeResetDgnStatus();
    void SafeTestAndDgnReset();
    void ResetDgnData();
    void PostMainDgn();
    XSHORT GetDgnStatus() const { return m_nDgnStatus; }
    XDWORD GetDrvStatus() const { return m_dwDrvStatus; }
    void SetCurrentStatus(XDWORD dw) { m_dwCurStatus = dw; }
    XDWORD GetCurrentStatus() const { return m_dwCurStatus; }
    void SetResetStatus(XDWORD dw) { m_dwResetStatus = dw; }

    // ---- Fields -----------------------------------------------------------------------
    _XIODP* GetDrvParPtr() const { return m_pPar; }
    void SetExecPtr(XExecutive* p) { m_pExec = p; }
    XExecutive* GetExecPtr() const { return m_pExec; }
    bool IsRunFlag() const { return m_bRun.load(std::memory_order_acquire) != 0; }
    OSMutex& GetDrvLock() { return m_Lock; }

    XLARGE GetRunCount() const { return m_llRunCount; }
    XLARGE GetLastRunTime() const { return m_llLastRun; }
    XLARGE GetMinRunTime() const { return m_llMinRun; }
    XLARGE GetMaxRunTime() const { return m_llMaxRun; }
    XLARGE GetTotalRunTime() const { return m_llTotalRun; }
    XLARGE GetLatency() const { return m_llLatency; }
    XLARGE GetMaxLatency() const { return m_llMaxLatency; }
    XLARGE GetTickToEnd() const { return m_llTickToEnd; }
    XLARGE GetMaxTickToEnd() const { return m_llMaxTickToEnd; }

protected:
    // The driver thread: waits for its event and runs the cycles while the run flag is set.
    XDWORD TaskMain(void* pArg) override;
    // Starts the thread "tsk" + prefix: 0 or -110.
    XSHORT InitOSTask();
    // Stops the thread and waits for it: its exit code as a result.
    XSHORT ExitOSTask();

    _XIODP* m_pPar;
    XDWORD m_dwTickCounter;          // timer thread only
    std::atomic<XBYTE> m_bRun;
    XDWORD m_dwCurStatus;
    XDWORD m_dwResetStatus;
    XSHORT m_nSpare;
    OSMutex m_Lock;
    OSEvent m_Event;
    XSHORT m_nDgnStatus;
    XDWORD m_dwDrvStatus;
    XLARGE m_llRunCount;
    XLARGE m_llStartCount;
    XLARGE m_llEndCount;
    XLARGE m_llLastRun;
    XLARGE m_llMinRun;
    XLARGE m_llMaxRun;
    XLARGE m_llTotalRun;
    std::atomic<XLARGE> m_llTickCount;  // set on the timer thread
    XLARGE m_llLatency;
    XLARGE m_llMaxLatency;
    XLARGE m_llTickToEnd;
    XLARGE m_llMaxTickToEnd;
    XExecutive* m_pExec;
    XSHORT m_nTaskCount;
    XIODrvTask** m_ppTasks;
    XSHORT m_nLastTask;
    bool m_bManual;
};
