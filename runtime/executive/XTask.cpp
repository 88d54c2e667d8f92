// Level tasks, the quick task and driver tasks.
#include "executive/XTask.h"

#include <cmath>
#include <new>

#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "executive/XLevel.h"
#include "platform/XPrint.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace {

// Builds the class ID of a task class: the caller supplies the first 32 bits and everything after
// them is shared, so those bits alone must tell the registered classes apart.
constexpr _XCLSID SystemClsid(XDWORD dwData1)
{
    return _XCLSID{dwData1, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
}

constexpr XLARGE kLargeMax = 0x7FFFFFFFFFFFFFFFLL;

// ticks x F x T / 1e9 with a 128-bit product (saturated at the largest 64-bit value).
XLARGE TicksToCounts(XDWORD dwTicks, XLARGE llFreq, XLARGE llTickNs)
{
    // Init passes a tick of -1 when there is no executive, so an unknown tick gives 0 counts
    // instead of a negative offset.
    if (llFreq <= 0 || llTickNs <= 0)
        return 0;
    // The cast comes first so that the whole product is formed in 128 bits; the division then
    // truncates. With 3 ticks of 1,000,000 ns at 10,000,000 counts per second: 3 x 10^7 x 10^6 /
    // 10^9 = 30,000 counts.
    __int128 v = static_cast<__int128>(dwTicks) * llFreq * llTickNs / 1000000000;
    return v > kLargeMax ? kLargeMax : static_cast<XLARGE>(v);
}

// Makes sure the stream carries an error and returns it. An error already on the stream is kept,
// so the first cause is the one reported.
XLONG Refuse(GMemStream* pStream)
{
    if (!XIsError(pStream->GetErrorCode()))
        pStream->SetErrorCode(XR_INVALID_FORMAT);
    return pStream->GetErrorCode();
}

}  // namespace

// ============================== XTask ==============================

const _XCR XTask::s_XTaskRgs = {u"Task", SystemClsid(0x34E2C3A1), -1, 0, &XTask::NewInstance};
// The level-task flag is also what makes XSequence::IsTask answer true for this class.
const XWORD XTask::s_wXTaskFlags = XCF_LEVEL_TASK | XCF_SEQUENCE | XCF_EXECUTABLE;

GObject* XTask::NewInstance() { return new (std::nothrow) XTask(); }

XTask::XTask()
    : m_dPeriod(-1.0), m_lStackSize(10240), m_dwFactor(1), m_dwStartTick(0), m_dwStopTick(0),
      m_dwWindowLen(0), m_llLevelStart(0), m_llStartOffs(0), m_llStopOffs(0),
      m_llWindowLimit(0), m_llStartDelay(0), m_llEndDelay(0), m_llOverrun(0),
      m_llMaxStartDelay(0), m_llMaxEndDelay(0), m_llMaxOverrun(0)
{
    SetXBlkid(&s_XTaskRgs.ClassID);
}

// The base class leaves the variable memory to the task, so it has to be released here.
XTask::~XTask() { FreeMemory(); }

XSHORT XTask::FindClass(GRegistry* pRegistry)
{
    return pRegistry->FindClassByClsid(&s_XTaskRgs.ClassID);
}
XLONG XTask::GetHelpRes() { return 37452; }
const XCHAR* XTask::GetLibraryName() { return u"SYSTEM"; }
XWORD XTask::GetClassFlags() { return s_wXTaskFlags; }

// Writes the task's own fields ahead of the sequence, in the order XLoad reads them; changing one
// side alone breaks the stream form. Both parts return a byte count or a negative code, and the
// counts are added for the final result.
XLONG XTask::XSave(GMemStream* pStream)
{
    if (m_dwFactor == 0)
        return Refuse(pStream);  // XLoad refuses factor 0
    XLONG n = pStream->WriteXL(&m_lStackSize);
    n += pStream->WriteXDW(&m_dwFactor);
    n += pStream->WriteXDW(&m_dwStartTick);
    n += pStream->WriteXDW(&m_dwStopTick);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    XLONG r = XSequence::XSave(pStream);
    if (r < 0)
        return r;
    return pStream->Return(n + r);
}

XLONG XTask::XLoad(GMemStream* pStream)
{
    XLONG n = pStream->ReadXL(&m_lStackSize);
    n += pStream->ReadXDW(&m_dwFactor);
    n += pStream->ReadXDW(&m_dwStartTick);
    n += pStream->ReadXDW(&m_dwStopTick);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // A factor of 0 would make both the period and the tick factor 0. The members have already
    // been overwritten when the load is refused.
    if (m_dwFactor == 0)
        return Refuse(pStream);
    XLONG r = XSequence::XLoad(pStream);
    if (r < 0)
        return r;
    return pStream->Return(n + r);
}

// Only stores the values. The period, the window length and the offsets in counts are derived from
// them in Init, so they keep their old values until the next Init.
void XTask::SetTimingParams(XDWORD dwFactor, XDWORD dwStart, XDWORD dwStop)
{
    m_dwFactor = dwFactor;
    m_dwStartTick = dwStart;
    m_dwStopTick = dwStop;
}

// Each pointer may be null when the caller does not want that value.
void XTask::GetTimingParams(XDWORD* pdwFactor, XDWORD* pdwStart, XDWORD* pdwStop) const
{
    if (pdwFactor != nullptr)
        *pdwFactor = m_dwFactor;
    if (pdwStart != nullptr)
        *pdwStart = m_dwStartTick;
    if (pdwStop != nullptr)
        *pdwStop = m_dwStopTick;
}

// Task period in ticks: with factor 5 on a level of 10 ticks per base, the result is 50. It is 0
// while the task has no level.
XDWORD XTask::GetTickFactor()
{
    XLevel* pLevel = GetLevel();
    return pLevel != nullptr ? m_dwFactor * pLevel->GetTicksPerBase() : 0;
}

XSHORT XTask::Init(XBYTE bWarm)
{
    XLevel* pLevel = GetLevel();
    XExecutive* pExec = GetExecPtr();
    // A task that no level runs has no period and is never dispatched.
    m_dPeriod = pLevel != nullptr ? m_dwFactor * pLevel->GetLevelTimeBase() : -1.0;
    // Start and stop are tick offsets within the cycle: start 2 and stop 8 give a window of 6
    // ticks.
    m_dwWindowLen = m_dwStopTick - m_dwStartTick;
    XDPRINT(0x80, u"%s", u"XTask::Init\n");
    const XLARGE llFreq = XExecCounterFrequency();
    const XLARGE llTick = pExec != nullptr ? pExec->GetTickNanoSecSize() : -1;
    // Converted once here so that PostMainDgn can compare counter values by plain subtraction
    // after each run.
    m_llStartOffs = TicksToCounts(m_dwStartTick, llFreq, llTick);
    m_llStopOffs = TicksToCounts(m_dwStopTick, llFreq, llTick);
    m_llWindowLimit = TicksToCounts(m_dwWindowLen, llFreq, llTick);
    // Called last, so the period and offsets are already set when the children are initialised.
    return XSequence::Init(bWarm);
}

XSHORT XTask::Main()
{
    OSMutex& lock = GetRunLock();
    // Held for the whole run, so a reader that takes the same lock does not see values from a
    // half-finished run.
    lock.Take();
    XSHORT r = XSequence::Main();
    lock.Give();
    return r;
}

void XTask::ResetDgnData()
{
    XSequence::ResetDgnData();
    m_llStartDelay = 0;
    m_llEndDelay = 0;
    m_llOverrun = 0;
    m_llMaxStartDelay = 0;
    m_llMaxEndDelay = 0;
    m_llMaxOverrun = 0;
}

// Turns the counts of the last run into delays against the planned window. With level start 1000,
// start offset 200, stop offset 600 and window limit 400, a run from 1250 to 1700 gives a start
// delay of 50, an end delay of 100 and an overrun of 50.
void XTask::PostMainDgn()
{
    XSequence::PostMainDgn();
    // Read once, so both delays are measured from the same level start.
    const XLARGE L = m_llLevelStart.load(std::memory_order_relaxed);
    XLARGE d = (m_llStartCount - L) - m_llStartOffs;
    // Starting early is not a negative delay; it counts as 0, as do an early end and a short run
    // below.
    m_llStartDelay = d < 0 ? 0 : d;
    d = (m_llEndCount - L) - m_llStopOffs;
    m_llEndDelay = d < 0 ? 0 : d;
    // Compares the run's length only, so a task that starts late but runs no longer than its
    // window has an end delay and no overrun.
    d = m_llLastRun - m_llWindowLimit;
    m_llOverrun = d < 0 ? 0 : d;
    // The maxima only grow here; ResetDgnData sets them back to 0.
    if (m_llStartDelay > m_llMaxStartDelay)
        m_llMaxStartDelay = m_llStartDelay;
    if (m_llEndDelay > m_llMaxEndDelay)
        m_llMaxEndDelay = m_llEndDelay;
    if (m_llOverrun > m_llMaxOverrun)
        m_llMaxOverrun = m_llOverrun;
}

// ============================== XQuickTask ==============================

const _XCR XQuickTask::s_XQuickTaskRgs = {u"QuickTask", SystemClsid(0x34E2C3A2), -1, 0,
                                          &XQuickTask::NewInstance};
const XWORD XQuickTask::s_wXQuickTaskFlags = XCF_QUICK_TASK | XCF_SEQUENCE | XCF_EXECUTABLE;

GObject* XQuickTask::NewInstance() { return new (std::nothrow) XQuickTask(); }

XQuickTask::XQuickTask()
    : m_dPeriod(-1.0), m_lStackSize(10240), m_dwExecFactor(1), m_llCollisions(0), m_llRunStart(0), m_bInRun(false)
{
    SetXBlkid(&s_XQuickTaskRgs.ClassID);
}

// As for XTask, the task itself has to free the variable memory of its tree.
XQuickTask::~XQuickTask() { FreeMemory(); }

XSHORT XQuickTask::FindClass(GRegistry* pRegistry)
{
    return pRegistry->FindClassByClsid(&s_XQuickTaskRgs.ClassID);
}
XLONG XQuickTask::GetHelpRes() { return 37398; }
const XCHAR* XQuickTask::GetLibraryName() { return u"SYSTEM"; }
XWORD XQuickTask::GetClassFlags() { return s_wXQuickTaskFlags; }

// Same scheme as XTask::XSave, with only the stack size and the factor ahead of the sequence.
XLONG XQuickTask::XSave(GMemStream* pStream)
{
    if (m_dwExecFactor == 0)
        return Refuse(pStream);  // XLoad refuses factor 0
    XLONG n = pStream->WriteXL(&m_lStackSize);
    n += pStream->WriteXDW(&m_dwExecFactor);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    XLONG r = XSequence::XSave(pStream);
    if (r < 0)
        return r;
    return pStream->Return(n + r);
}

XLONG XQuickTask::XLoad(GMemStream* pStream)
{
    XLONG n = pStream->ReadXL(&m_lStackSize);
    n += pStream->ReadXDW(&m_dwExecFactor);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    if (m_dwExecFactor == 0)
        return Refuse(pStream);
    XLONG r = XSequence::XLoad(pStream);
    if (r < 0)
        return r;
    return pStream->Return(n + r);
}

XSHORT XQuickTask::Init(XBYTE bWarm)
{
    XExecutive* pExec = GetExecPtr();
    const double dTick = pExec != nullptr ? static_cast<double>(pExec->GetTickNanoSecSize()) : -1.0;
    // A quick task has no level, so its period comes straight from the executive's tick: 500,000
    // ns with factor 4 gives 0.002 s. Without a valid tick it is -1, which XGetRunFrame rejects.
    m_dPeriod = dTick > 0 ? dTick * m_dwExecFactor * 1e-9 : -1.0;
    SetCollisionsCount(0);
    XDPRINT(0x40, u"%s", u"XQuickTask::Init\n");
    return XSequence::Init(bWarm);
}

XSHORT XQuickTask::Main()
{
    OSMutex& lock = GetRunLock();
    lock.Take();
    m_llRunStart = XExecCounter();
    m_llRunSlept = 0;
    // Raised only after the start stamp and the slept total are set for this run, and lowered
    // before the lock is released.
    m_bInRun = true;
    XSHORT r = XSequence::Main();
    m_bInRun = false;
    lock.Give();
    return r;
}

XSHORT XQuickTask::Exit()
{
    XSHORT r = XSequence::Exit();
    XLARGE n = GetCollisionsCount();
    // The count is only reported; it does not change the result of Exit.
    if (n > 0)
        XDPRINT(0x10, u"Number of Quick Task Collisions %I64d !\n", static_cast<long long>(n));
    return r;
}

void XQuickTask::ResetDgnData()
{
    XSequence::ResetDgnData();
    SetCollisionsCount(0);
}

// Makes the task the owner of itself and of its direct children. Nested sequences pass the owner
// on through SetTaskOwners, with a null level because no level runs a quick task.
XSHORT XQuickTask::SetSequenceOwner()
{
    SetOwnerTask(this);
    SetOwnerSeq(this);
    XSHORT nRes = XR_OK;
    for (XSHORT i = 0; i < GetBlkCount(); ++i) {
        XBlock* b = GetBlkAddr(i);
        if (b == nullptr)
            continue;
        // A block that carries the sequence flag but is not an XSequence yields null and is
        // treated as a plain block below.
        XSequence* pSeq = (b->GetClassFlags() & XCF_SEQUENCE) ? dynamic_cast<XSequence*>(b) : nullptr;
        if (pSeq != nullptr) {
            XSHORT r = pSeq->SetTaskOwners(this, nullptr);
            // The first error stays, yet the loop still binds the remaining children: results 0,
            // -101, 0 return -101.
            if (!XIsError(nRes))
                nRes = r;
        } else {
            b->SetOwnerSeq(this);
        }
    }
    return nRes;
}

// ============================== XIODrvTask ==============================

const _XCR XIODrvTask::s_XIODrvTaskRgs = {u"IODrvTask", SystemClsid(0x34E2C3A3), -1, 0,
                                          &XIODrvTask::NewInstance};
const XWORD XIODrvTask::s_wXIODrvTaskFlags = XCF_QUICK_TASK | XCF_SEQUENCE | XCF_EXECUTABLE;

GObject* XIODrvTask::NewInstance() { return new (std::nothrow) XIODrvTask(); }

XIODrvTask::XIODrvTask() : m_pOwnerDrv(nullptr), m_nIOTaskIndex(-1)
{
    SetXBlkid(&s_XIODrvTaskRgs.ClassID);
}

XSHORT XIODrvTask::FindClass(GRegistry* pRegistry)
{
    return pRegistry->FindClassByClsid(&s_XIODrvTaskRgs.ClassID);
}
XLONG XIODrvTask::GetHelpRes() { return 37261; }
const XCHAR* XIODrvTask::GetLibraryName() { return u"SYSTEM"; }
XWORD XIODrvTask::GetClassFlags() { return s_wXIODrvTaskFlags; }

XSHORT XIODrvTask::Init(XBYTE bWarm)
{
    const XLARGE llNs = m_pOwnerDrv != nullptr ? m_pOwnerDrv->GetTickNanoSecSize(m_nIOTaskIndex) : -1;
    // The period follows the tick of the owning driver for this task index, not the executive's:
    // 250,000 ns with factor 2 gives 0.0005 s. Without a driver it is -1.
    m_dPeriod = llNs > 0 ? static_cast<double>(llNs) * m_dwExecFactor * 1e-9 : -1.0;
    // Goes straight to the sequence, because XQuickTask::Init would derive the period from the
    // executive's tick.
    return XSequence::Init(bWarm);
}

// ============================== Run frame ==============================

XBOOL XGetRunFrame(XBlockCont* pTask, XLARGE* pllCycle, XLARGE* pllSlept)
{
    *pllCycle = 0;
    *pllSlept = 0;
    if (XTask* pLevelTask = dynamic_cast<XTask*>(pTask)) {
        const XWORD f = pLevelTask->GetRTFlags();
        XLevel* pLevel = pLevelTask->GetLevel();
        // A run the level dispatched: an enabled task, running.
        if (pLevel == nullptr || (f & (XRTF_RUNNING | XRTF_ENABLED)) != (XRTF_RUNNING | XRTF_ENABLED))
            return 0;
        // The cycle is the level's time base in nanoseconds, without the task's own factor, so
        // tasks of one level share one cycle and one slept total. Rounding keeps 0.01 s at exactly
        // 10,000,000 despite binary fractions.
        const XLARGE llCycle = std::llround(pLevel->GetLevelTimeBase() * 1e9);
        if (llCycle <= 0)
            return 0;
        *pllCycle = llCycle;
        *pllSlept = pLevel->GetCycleSlept();
        return 1;
    }
    if (XQuickTask* pQuick = dynamic_cast<XQuickTask*>(pTask)) {
        XLARGE llStart = 0;
        const XLARGE llCycle = std::llround(pQuick->GetPeriod() * 1e9);
        // The start value itself is not used; the call only tells whether there is a run to
        // report. A period of -1 gives a negative cycle and is refused too.
        if (!pQuick->GetRunStartPCT(&llStart) || llCycle <= 0)
            return 0;
        *pllCycle = llCycle;
        *pllSlept = pQuick->GetRunSlept();
        return 1;
    }
    // Reached for a null pointer or another kind of container; both outputs stay 0.
    return 0;
}

void XAddRunSleep(XBlockCont* pTask, XLARGE llNs)
{
    XLARGE llCycle = 0, llSlept = 0;
    // The frame serves only as a test that a run is in progress. It also guarantees that the level
    // used below is not null.
    if (!XGetRunFrame(pTask, &llCycle, &llSlept))
        return;
    if (XTask* pLevelTask = dynamic_cast<XTask*>(pTask))
        pLevelTask->GetLevel()->AddCycleSlept(llNs);
    else if (XQuickTask* pQuick = dynamic_cast<XQuickTask*>(pTask))
        pQuick->AddRunSlept(llNs);
}

// ============================== Registration ==============================

XBOOL InitXTask(GRegistry* pRegistry)
{
    XSHORT r1 = pRegistry->RegisterClassW(&XTask::s_XTaskRgs);
    XSHORT r2 = pRegistry->RegisterClassW(&XQuickTask::s_XQuickTaskRgs);
    XSHORT r3 = pRegistry->RegisterClassW(&XIODrvTask::s_XIODrvTaskRgs);
    // All three registrations are attempted even if an earlier one fails; a negative result from
    // one of them makes the whole call fail.
    return (r1 >= 0 && r2 >= 0 && r3 >= 0) ? 1 : 0;
}

XBOOL ExitXTask(GRegistry*) { return 1; }
