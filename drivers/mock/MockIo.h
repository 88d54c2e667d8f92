// MockIo: an I/O driver without hardware.
//
// Every input address names an item of a table of signal generators (constant, random,
// square, triangle, sine, or a first-order lag of another item's offset); every output
// address names the item whose offset the written value becomes. The driver's cycle
// exchanges nothing with hardware: it runs the driver tasks attached to it, each at its own
// execution factor, so that they are paced by the driver's thread.
//
// ReadInputs and WriteOutputs run on the task threads of the I/O blocks and take no lock:
// the words they share across threads (an item's offset and its evaluation state) are
// relaxed atomics, so concurrent access gives one of the values written, never a torn one.
#pragma once

#include <atomic>

#include "executive/XIODriver.h"

// One signal generator of the table.
struct MockItem {
    XWORD wType = 0;                     // signal type in the low four bits (MOCK_*); other bits kept
    double dGain = 0.0;                  // factor of the generated value
    std::atomic<double> dOffset{0.0};    // added to the generated value; WriteOutputs sets it
    double dPeriod = 0.0;                // s; lag: the index of the source item
    double dRatio = 0.0;                 // square, triangle: first part of the period; lag: coefficient
    std::atomic<double> dPhase{0.0};     // fraction of the period at the start; lag: its state
    std::atomic<double> dStart{0.0};     // ms (CurrentTime) when the current period began
    std::atomic<double> dPosition{0.0};  // s into the period at dStart
    std::atomic<XBYTE> bRestart{0};      // the next evaluation restarts the period

    void CopyFrom(const MockItem& o);
};

// Signal types (low four bits of MockItem::wType).
enum : XWORD {
    MOCK_CONST = 0,
    MOCK_RANDOM = 1,
    MOCK_SQUARE = 2,
    MOCK_TRIANGLE = 3,
    MOCK_SINE = 4,
    MOCK_LAG = 5,
};

class MockIo : public XIODriver {
public:
    // Items a configuration may ask for: the table is allocated whole when it loads.
    static constexpr XLONG MAX_ITEMS = 65536;
    // Items of a new driver.
    static constexpr XLONG INITIAL_CAPACITY = 20;
    // GetTickNanoSecSize for a task index that the driver does not have.
    static constexpr XLARGE BAD_TASK_NS = -1000000000;
    // A millisecond counter with the meaning of CurrentTime.
    typedef double (*PFN_MSCLOCK)();

    static const _XCR s_MockIoRgs;
    static const XWORD s_wMockIoFlags;  // 0x1A00
    static GObject* NewInstance();
    static XSHORT RegisterClassW(GRegistry* pRegistry);

    MockIo();
    ~MockIo() override;

    XSHORT FindClass(GRegistry* pRegistry) override;
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"DRIVER"; }
    XWORD GetClassFlags() override { return s_wMockIoFlags; }

    // After the run-time flags: XL capacity, XL count, then per item XS type and XD gain,
    // offset, period, ratio, phase. Loading grows the table to the capacity read (-100 when
    // that fails) and refuses (-311) a capacity above MAX_ITEMS or a count outside 0 to the
    // capacity.
    XLONG XSave(GMemStream* pStream) override;
    XLONG XLoad(GMemStream* pStream) override;

    // The driver period (tick factor x base tick, ns) for every task it has; BAD_TASK_NS for
    // another index.
    XLARGE GetTickNanoSecSize(XSHORT nTask) override;
    // Restarts every item's period, zeroes the cycle counter, takes the driver period from
    // the record, then the base's Open.
    XSHORT Open(_XIODP* pPar, XBYTE bFlag) override;
    // Runs driver task i when the cycle counter is 0 or a multiple of its execution factor
    // (a factor of 0 counts as 1); stops at a result of -100 or below and returns it.
    XSHORT Main() override;
    // Evaluates the item at lAddress once per value, in order; stops at a result of -100 or
    // below, else returns the last result (0 for nCount <= 0). An address outside the table
    // gives every value quality 0 and returns -1.
    XSHORT ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount) override;
    // Echoes the values whole (when ppEcho is given) and sets the offset of the item at
    // lAddress from ppValues[0]; an address outside the table is ignored. Returns 0.
    XSHORT WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount) override;

    // One evaluation of item k into pValue: 0, -6 / -7 (clamped to the value's type), or -1
    // with quality 0 for a bad type, source or period.
    XSHORT EvaluateItem(XLONG k, _XAV* pValue);
    // Grows the table to n items (never shrinks it); false when n is out of range or the
    // allocation fails.
    bool SetCapacity(XLONG n);

    // ---- Set-up for tools and tests --------------------------------------------------
    // Makes the table hold n items (growing it when needed); false when that fails.
    bool SetCount(XLONG n);
    XLONG GetCount() const { return m_lCount; }
    XLONG GetCapacity() const { return m_lCapacity; }
    // Item k, null outside the table.
    MockItem* GetItem(XLONG k) { return (k >= 0 && k < m_lCount) ? &m_pItems[k] : nullptr; }
    // Sets item k's configuration (the fields the stream holds); false outside the table.
    bool SetItem(XLONG k, XWORD wType, double dGain, double dOffset, double dPeriod, double dRatio,
                 double dPhase);
    // The millisecond clock of the signals (CurrentTime unless replaced).
    void SetClock(PFN_MSCLOCK pfn) { m_pfnClock = pfn != nullptr ? pfn : &CurrentTimeMs; }
    XDWORD GetCycleCount() const { return m_dwCycle; }
    XLARGE GetDriverPeriod() const { return m_llPeriod; }

private:
    static double CurrentTimeMs();

    XLONG m_lCapacity;
    XLONG m_lCount;
    MockItem* m_pItems;
    XDWORD m_dwCycle;         // runs of Main since Open (driver thread only)
    XLARGE m_llPeriod;        // ns; 64 bits, so that periods above 4.29 s do not wrap
    PFN_MSCLOCK m_pfnClock;
};
