/*
 * Produces input values from a table of signal generators and takes written outputs back as
 * generator offsets. A configuration arrives through XLoad or the set-up calls; Open then marks
 * the items for a restart, which the next EvaluateItem of each item carries out. ReadInputs passes
 * its values to EvaluateItem, while WriteOutputs stores an offset that a constant item returns
 * directly and a lag item filters, so one task's output can become another task's input. Growing
 * the table replaces the array, so it must not happen while another thread evaluates items.
 */
#include "MockIo.h"

#include <cmath>
#include <limits>
#include <new>

#include "executive/XTask.h"
#include "platform/XRand.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kRandScale = 3.051850947599719e-05;  // 1 / 32767
constexpr XBYTE kQualityGood = 0xC0;

constexpr auto kRelaxed = std::memory_order_relaxed;

// A bad item: the value's quality 0 and the warning -1.
XSHORT BadValue(_XAV* pValue)
{
    XAVSetQuality(pValue, 0);
    return XR_FALSE;
}

}  // namespace

// Copies field by field because the atomic members rule out the compiler's own copy. The fields
// are copied one at a time, not as one snapshot, so the source must be at rest.
void MockItem::CopyFrom(const MockItem& o)
{
    wType = o.wType;
    dGain = o.dGain;
    dOffset.store(o.dOffset.load(kRelaxed), kRelaxed);
    dPeriod = o.dPeriod;
    dRatio = o.dRatio;
    dPhase.store(o.dPhase.load(kRelaxed), kRelaxed);
    dStart.store(o.dStart.load(kRelaxed), kRelaxed);
    dPosition.store(o.dPosition.load(kRelaxed), kRelaxed);
    bRestart.store(o.bRestart.load(kRelaxed), kRelaxed);
}

// {34E2C724-9D41-4E6B-A7C2-5B13E8F06D27}
const _XCR MockIo::s_MockIoRgs = {
    u"MockIo",
    {0x34E2C724, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
    -1,
    0,
    &MockIo::NewInstance};
const XWORD MockIo::s_wMockIoFlags = 0x1000 | XCF_DRV_THREAD | XCF_IO_DRIVER;

GObject* MockIo::NewInstance()
{
    // The constructor cannot report a failed allocation, so a null table is the sign of it here.
    MockIo* p = new (std::nothrow) MockIo();
    if (p != nullptr && p->m_pItems == nullptr) {
        delete p;
        return nullptr;
    }
    return p;
}

XSHORT MockIo::RegisterClassW(GRegistry* pRegistry) { return pRegistry->RegisterClassW(&s_MockIoRgs); }

XSHORT MockIo::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_MockIoRgs.ClassID); }

double MockIo::CurrentTimeMs() { return CurrentTime(); }

MockIo::MockIo()
    : m_lCapacity(0), m_lCount(0), m_pItems(nullptr), m_dwCycle(0), m_llPeriod(0),
      m_pfnClock(&CurrentTimeMs)
{
    // SetCapacity reads the capacity, count and table pointer, so the initializers above must have
    // set them first.
    SetCapacity(INITIAL_CAPACITY);
}

MockIo::~MockIo()
{
    // The base's destructor stops a thread that still runs; it must not find the table gone.
    if (TaskValid())
        ExitOSTask();
    delete[] m_pItems;
}

// Allocates the larger table before touching the old one, so a failed allocation leaves items,
// count and capacity as they were. Growth moves the items and makes pointers obtained from GetItem
// invalid.
bool MockIo::SetCapacity(XLONG n)
{
    if (n < 0 || n > MAX_ITEMS)
        return false;
    if (m_lCapacity >= n)
        return true;
    MockItem* p = new (std::nothrow) MockItem[static_cast<size_t>(n)];
    if (p == nullptr)
        return false;
    // Items from m_lCount up are not carried over; they start with the defaults of MockItem.
    for (XLONG i = 0; i < m_lCount; ++i)
        p[i].CopyFrom(m_pItems[i]);
    delete[] m_pItems;
    m_pItems = p;
    m_lCapacity = n;
    return true;
}

bool MockIo::SetCount(XLONG n)
{
    if (n < 0 || !SetCapacity(n))
        return false;
    // Lowering the count only hides items. Going from 4 to 2 and back to 4 shows the old items 2
    // and 3 again, unless the table grew in between.
    m_lCount = n;
    return true;
}

bool MockIo::SetItem(XLONG k, XWORD wType, double dGain, double dOffset, double dPeriod, double dRatio,
                     double dPhase)
{
    MockItem* p = GetItem(k);
    if (p == nullptr)
        return false;
    // Start time, position and restart mark stay untouched, so a periodic signal takes up a new
    // phase at its next restart. For a lag the phase is the filter state, which the next
    // evaluation uses.
    p->wType = wType;
    p->dGain = dGain;
    p->dOffset.store(dOffset, kRelaxed);
    p->dPeriod = dPeriod;
    p->dRatio = dRatio;
    p->dPhase.store(dPhase, kRelaxed);
    return true;
}

// ---- Configuration ------------------------------------------------------------------------

XLONG MockIo::XSave(GMemStream* pStream)
{
    XLONG n = XRTObject::XSave(pStream);
    if (n < 0)
        return n;
    n += pStream->WriteXL(&m_lCapacity);
    n += pStream->WriteXL(&m_lCount);
    for (XLONG i = 0; i < m_lCount; ++i) {
        MockItem& it = m_pItems[i];
        XSHORT nType = static_cast<XSHORT>(it.wType);
        // Offset and phase are saved as they stand now: an offset last set by WriteOutputs and the
        // current state of a lag go into the stream.
        double dOffset = it.dOffset.load(kRelaxed);
        double dPhase = it.dPhase.load(kRelaxed);
        n += pStream->WriteXS(&nType);
        n += pStream->WriteXD(&it.dGain);
        n += pStream->WriteXD(&dOffset);
        n += pStream->WriteXD(&it.dPeriod);
        n += pStream->WriteXD(&it.dRatio);
        n += pStream->WriteXD(&dPhase);
    }
    return pStream->Return(n);
}

XLONG MockIo::XLoad(GMemStream* pStream)
{
    XLONG n = XRTObject::XLoad(pStream);
    if (n < 0)
        return n;
    XLONG lCapacity = 0, lCount = 0;
    n += pStream->ReadXL(&lCapacity);
    n += pStream->ReadXL(&lCount);
    if (XIsError(pStream->GetErrorCode()))
        return pStream->GetErrorCode();
    // Both numbers are checked before they size an allocation or bound the loop below.
    if (lCapacity < 0 || lCapacity > MAX_ITEMS || lCount < 0 || lCount > lCapacity) {
        pStream->SetErrorCode(XR_INVALID_FORMAT);
        return XR_INVALID_FORMAT;
    }
    if (!SetCapacity(lCapacity)) {
        pStream->SetErrorCode(XR_NO_MEMORY);
        return XR_NO_MEMORY;
    }
    m_lCount = 0;
    for (XLONG i = 0; i < lCount; ++i) {
        XSHORT nType = 0;
        // Filled in the order XSave writes: gain, offset, period, ratio, phase.
        double d[5] = {};
        n += pStream->ReadXS(&nType);
        for (double& v : d)
            n += pStream->ReadXD(&v);
        if (XIsError(pStream->GetErrorCode()))
            return pStream->GetErrorCode();
        // The count must include item i before SetItem, which refuses an index outside the count.
        // It also means that a read error leaves the table with just the items read completely.
        m_lCount = i + 1;
        SetItem(i, static_cast<XWORD>(nType), d[0], d[1], d[2], d[3], d[4]);
    }
    return pStream->Return(n);
}

// ---- Driver contract ----------------------------------------------------------------------

XLARGE MockIo::GetTickNanoSecSize(XSHORT nTask)
{
    if (nTask < 0 || nTask >= GetIOTaskCount())
        return BAD_TASK_NS;
    return m_llPeriod;
}

XSHORT MockIo::Open(_XIODP* pPar, XBYTE bFlag)
{
    // Only marks the items; the position is computed from the phase at the next evaluation. The
    // state of a lag is not reset.
    for (XLONG i = 0; i < m_lCount; ++i)
        m_pItems[i].bRestart.store(1, kRelaxed);
    m_dwCycle = 0;
    m_llPeriod = 0;
    if (pPar != nullptr && pPar->llBaseTick > 0) {
        // Saturates instead of overflowing; a real configuration stays far below.
        const XLARGE llMax = std::numeric_limits<XLARGE>::max();
        const XLARGE llFactor = static_cast<XLARGE>(pPar->dwTickFactor);
        // Dividing the maximum by the factor tests for overflow without computing the product. The
        // test for a zero factor comes first to keep the division valid.
        m_llPeriod = llFactor != 0 && pPar->llBaseTick > llMax / llFactor ? llMax : llFactor * pPar->llBaseTick;
    }
    return XIODriver::Open(pPar, bFlag);
}

XSHORT MockIo::Main()
{
    XSHORT nResult = XR_OK;
    for (XSHORT i = 0; i < GetIOTaskCount(); ++i) {
        XIODrvTask* pTask = GetIOTask(i);
        if (pTask == nullptr)
            continue;
        // With factor 3 a task runs in cycles 0, 3, 6 and so on.
        const XDWORD dwFactor = pTask->GetExecFactor() > 0 ? pTask->GetExecFactor() : 1;
        if (m_dwCycle != 0 && m_dwCycle % dwFactor != 0)
            continue;
        const XSHORT r = pTask->Main();
        // The tasks after the failing one are skipped in this cycle, but the counter below still
        // advances. A warning such as -1 neither stops the loop nor reaches the caller.
        if (XIsError(r)) {
            nResult = r;
            break;
        }
    }
    ++m_dwCycle;
    return nResult;
}

XSHORT MockIo::ReadInputs(XLONG lAddress, _XAV** ppValues, XSHORT nCount)
{
    if (ppValues == nullptr)
        return nCount > 0 ? static_cast<XSHORT>(XR_INVALID_PARAM) : static_cast<XSHORT>(XR_OK);
    if (lAddress < 0 || lAddress >= m_lCount) {
        for (XSHORT i = 0; i < nCount; ++i) {
            if (ppValues[i] != nullptr)
                BadValue(ppValues[i]);
        }
        return nCount > 0 ? static_cast<XSHORT>(XR_FALSE) : static_cast<XSHORT>(XR_OK);
    }
    XSHORT nResult = XR_OK;
    for (XSHORT i = 0; i < nCount; ++i) {
        if (ppValues[i] == nullptr)
            continue;
        // Each value is a separate evaluation: three values at the address of a lag advance its
        // filter by three steps. After an error the remaining values keep their old contents.
        nResult = EvaluateItem(lAddress, ppValues[i]);
        if (XIsError(nResult))
            break;
    }
    return nResult;
}

XSHORT MockIo::WriteOutputs(XLONG lAddress, _XAV** ppValues, _XAV** ppEcho, XSHORT nCount)
{
    if (ppValues == nullptr)
        return XR_OK;
    if (ppEcho != nullptr) {
        // The echo does not depend on the address, so it also happens for an address outside the
        // table.
        for (XSHORT i = 0; i < nCount; ++i) {
            if (ppEcho[i] != nullptr && ppValues[i] != nullptr)
                *ppEcho[i] = *ppValues[i];
        }
    }
    if (nCount > 0 && ppValues[0] != nullptr && lAddress >= 0 && lAddress < m_lCount)
        m_pItems[lAddress].dOffset.store(GetDoubleFromAnyVar(ppValues[0]), kRelaxed);
    return XR_OK;
}

// ---- Evaluation ---------------------------------------------------------------------------

XSHORT MockIo::EvaluateItem(XLONG k, _XAV* pValue)
{
    if (k < 0 || k >= m_lCount)
        return BadValue(pValue);
    MockItem& it = m_pItems[k];
    const XWORD wType = static_cast<XWORD>(it.wType & 0x0F);
    const double dPeriod = it.dPeriod;

    // Seconds into the period. The lag keeps its source index in the period field, so the
    // steps run on it as on any period but v is not used.
    double v = 0.0;
    const double dNow = m_pfnClock();
    // The exchange reads and clears the mark in one step, so of several threads evaluating the
    // item just one performs the restart.
    if (it.bRestart.exchange(0, kRelaxed) != 0) {
        v = it.dPhase.load(kRelaxed) * dPeriod;
        it.dPosition.store(v, kRelaxed);
        it.dStart.store(dNow, kRelaxed);
    } else {
        // Position and start time stay fixed until the period wraps, so v comes from one time
        // difference and rounding errors do not add up with each evaluation.
        v = it.dPosition.load(kRelaxed) + XTimerElapsedSeconds(dNow, it.dStart.load(kRelaxed));
        if (v > dPeriod && dPeriod > 0.0) {
            // Removes all whole periods at once, however long the pause was: with period 20 and v
            // = 47, floor(2.35) = 2 and v becomes 7.
            v -= dPeriod * std::floor(v / dPeriod);
            it.dPosition.store(v, kRelaxed);
            it.dStart.store(dNow, kRelaxed);
        }
    }

    double u = 0.0;
    switch (wType) {
    case MOCK_CONST:
        // u stays 0, so the gain has no effect and the result is the offset.
        break;
    case MOCK_RANDOM:
        u = static_cast<double>(XRand()) * kRandScale;
        break;
    case MOCK_SQUARE:
    case MOCK_TRIANGLE:
    case MOCK_SINE: {
        // A time signal needs a period: without one it has no value.
        if (!(dPeriod > 0.0) || !std::isfinite(v))
            return BadValue(pValue);
        // h is the time at which the first part of the period ends. For a triangle with period 10
        // and ratio 0.4, h is 4: v = 1 gives -0.5 on the rise, v = 4 the peak 1, and v = 7 gives 0
        // on the fall. A ratio of 0 never reaches the division by h, since v is not below 0 then,
        // and the test of dPeriod > h covers a ratio of 1.
        const double h = it.dRatio * dPeriod;
        if (wType == MOCK_SQUARE)
            u = v < h ? 1.0 : -1.0;
        else if (wType == MOCK_SINE)
            u = std::sin(kTwoPi * v / dPeriod);
        else if (v < h)
            u = 2.0 * v / h - 1.0;
        else
            u = dPeriod > h ? 1.0 - 2.0 * (v - h) / (dPeriod - h) : 1.0;
        break;
    }
    case MOCK_LAG: {
        // The source index is the period truncated toward zero; compared as a double first.
        if (!(dPeriod > -1.0 && dPeriod < static_cast<double>(m_lCount)))
            return BadValue(pValue);
        // The range test above has to come first, because converting a double that does not fit
        // the integer type is undefined; it also turns away NaN. A period of -0.5 passes and gives
        // index 0.
        const XLONG lSrc = static_cast<XLONG>(dPeriod);
        const double r = it.dRatio;
        // Filters the source item's offset, not its generated value. With ratio 0.8, state 0 and a
        // source offset of 10 the steps give 2, then 3.6, approaching 10. The step is per
        // evaluation and does not depend on elapsed time.
        const double dState = (1.0 - r) * m_pItems[lSrc].dOffset.load(kRelaxed) + r * it.dPhase.load(kRelaxed);
        it.dPhase.store(dState, kRelaxed);
        u = dState;
        break;
    }
    default:
        return BadValue(pValue);
    }

    // The item's own offset is added after the filter and does not enter the state of a lag.
    const double y = it.dGain * u + it.dOffset.load(kRelaxed);
    // A value without a type (an I/O block's output that the configuration left untyped)
    // becomes a Double, so that the generated value is not lost.
    if (XAVType(pValue) == XAV_EMPTY)
        pValue->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (pValue->avi & 0x0FFF));
    XAVSetQuality(pValue, kQualityGood);
    return XDouble2AnyVar(pValue, y);
}
