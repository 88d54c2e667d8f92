// TestIoDrv: an I/O driver plug-in for the run-loop tests. Channels are doubles held in the
// driver; a test sets the inputs and reads the outputs through IOControl (TestIoDrv.h).
// Every access is under one lock: the blocks call in on their level's thread, the test on
// its own. Only the plug-in entry points are exported.
#include <mutex>
#include <new>

#include "TestIoDrv.h"
#include "executive/XIODriver.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"

#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const _XV s_xvPlugin = {2, 10, 1, 1, 2014, 7, 12, 3};

// Test double for a driver: Main, SetPeriod, ReadInputs and WriteOutputs record what the caller
// did in m_Stats and the channel arrays, and IOControl lets a test set inputs and look at the
// results. The task running Main and the callers share these members, so each of these methods
// takes m_Mx before touching them.
class DTestIoDrv : public XIODriver {
public:
    static const _XCR s_Rgs;
    static GObject* NewInstance() { return new (std::nothrow) DTestIoDrv; }

    ~DTestIoDrv() override
    {
        // Closing has to happen here and not be left to the base destructor, because Main and the
        // members it uses belong to this class and are gone once this destructor has finished.
        if (TaskValid())
            Close();
    }
    XSHORT FindClass(GRegistry* pRegistry) override { return pRegistry->FindClassByClsid(&s_Rgs.ClassID); }
    XLONG GetHelpRes() override { return -1; }
    const XCHAR* GetLibraryName() override { return u"TESTIODRV"; }
    XWORD GetClassFlags() override { return XCF_IO_DRIVER; }
    XLARGE GetTickNanoSecSize(XSHORT) override
    {
        // A base tick of 10000000 ns with a factor of 5 gives 50000000 ns. Without parameters the
        // error code itself is returned, so a caller must test for a negative size.
        return m_pPar != nullptr ? m_pPar->llBaseTick * m_pPar->dwTickFactor : static_cast<XLARGE>(XR_INVALID_PARAM);
    }
    XSHORT Main() override
    {
        std::lock_guard<std::mutex> g(m_Mx);
        ++m_Stats.lCycles;
        return XR_OK;
    }
    XSHORT SetPeriod(XLONG lAddress, XDWORD dwTick, double dPeriod) override
    {
        std::lock_guard<std::mutex> g(m_Mx);
        // The period is only recorded, so that a test can check what a block asked for; it changes
        // nothing in the driver's timing.
        ++m_Stats.lPeriodCalls;
        m_Stats.lPeriodAddr = lAddress;
        m_Stats.dwPeriodTick = dwTick;
        m_Stats.dPeriod = dPeriod;
        return XR_OK;
    }
    XSHORT ReadInputs(XLONG lAddress, _XAV** pp, XSHORT n) override
    {
        // A refused range returns before the lock and the counter, so lReads counts accepted calls
        // only.
        if (!Valid(lAddress, n))
            return XR_INVALID_PARAM;
        std::lock_guard<std::mutex> g(m_Mx);
        ++m_Stats.lReads;
        for (XSHORT i = 0; i < n; ++i) {
            // The value's type is forced to double while the low 12 bits of avi are kept: from
            // 0x3005 the 0x005 survives.
            pp[i]->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (pp[i]->avi & 0x0FFF));
            XDouble2AnyVar(pp[i], m_adIn[lAddress + i]);
        }
        return XR_OK;
    }
    XSHORT WriteOutputs(XLONG lAddress, _XAV** pp, _XAV**, XSHORT n) override
    {
        if (!Valid(lAddress, n))
            return XR_INVALID_PARAM;
        std::lock_guard<std::mutex> g(m_Mx);
        ++m_Stats.lWrites;
        // Any echo values are ignored, and each output is converted to double whatever type the
        // block passes.
        for (XSHORT i = 0; i < n; ++i)
            m_adOut[lAddress + i] = GetDoubleFromAnyVar(pp[i]);
        return XR_OK;
    }
    XSHORT IOControl(XDWORD dwCode, void* pIn, XLONG lInSize, void* pOut, XLONG* plOutSize) override
    {
        // The lock is held for the whole request, including the default case that passes it on to
        // the base class.
        std::lock_guard<std::mutex> g(m_Mx);
        switch (dwCode) {
        case TIODRV_SET_INPUT: {
            if (pIn == nullptr || lInSize != static_cast<XLONG>(sizeof(TestIoDrvValue)))
                return XR_INVALID_PARAM;
            const TestIoDrvValue* v = static_cast<const TestIoDrvValue*>(pIn);
            if (!Valid(v->lChannel, 1))
                return XR_INVALID_PARAM;
            m_adIn[v->lChannel] = v->dValue;
            return XR_OK;
        }
        case TIODRV_GET_OUTPUT: {
            // *plOutSize works both ways: on entry the room in pOut, which must hold a double, and
            // on success the bytes written.
            if (pIn == nullptr || lInSize != static_cast<XLONG>(sizeof(XLONG)) || pOut == nullptr ||
                plOutSize == nullptr || *plOutSize < static_cast<XLONG>(sizeof(double)))
                return XR_INVALID_PARAM;
            const XLONG lChannel = *static_cast<const XLONG*>(pIn);
            if (!Valid(lChannel, 1))
                return XR_INVALID_PARAM;
            *static_cast<double*>(pOut) = m_adOut[lChannel];
            *plOutSize = sizeof(double);
            return XR_OK;
        }
        case TIODRV_GET_STATS:
            if (pOut == nullptr || plOutSize == nullptr || *plOutSize < static_cast<XLONG>(sizeof(TestIoDrvStats)))
                return XR_INVALID_PARAM;
            *static_cast<TestIoDrvStats*>(pOut) = m_Stats;
            *plOutSize = sizeof(TestIoDrvStats);
            return XR_OK;
        case TIODRV_CHANNELS:
            return static_cast<XSHORT>(kTestIoDrvChannels);
        default:
            return XIODriver::IOControl(dwCode, pIn, lInSize, pOut, plOutSize);
        }
    }

private:
    // Tests the range lAddress to lAddress + n - 1 without adding, so a huge address cannot
    // overflow. With 16 channels and n = 4, address 12 passes and 13 fails; n above 16 makes the
    // limit negative and fails for every address.
    static bool Valid(XLONG lAddress, XLONG n)
    {
        return lAddress >= 0 && n >= 0 && lAddress <= kTestIoDrvChannels - n;
    }

    std::mutex m_Mx;
    double m_adIn[kTestIoDrvChannels] = {};
    double m_adOut[kTestIoDrvChannels] = {};
    TestIoDrvStats m_Stats = {};
};

const _XCR DTestIoDrv::s_Rgs = {u"TestIoDrv", kTestIoDrvClsid, -1, 0, &DTestIoDrv::NewInstance};

}  // namespace

PLUGIN_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    *pOut = s_xvPlugin;
    // The plug-in's version is already in *pOut at this point, so the caller gets it on a refusal
    // too. A different target or major number is an error, a different minor number only the
    // milder XR_FALSE.
    if (pRuntime->nTarget != s_xvPlugin.nTarget || pRuntime->nMajor != s_xvPlugin.nMajor)
        return XR_INVALID_VERSION;
    if (pRuntime->nMinor != s_xvPlugin.nMinor)
        return XR_FALSE;
    return XR_OK;
}

PLUGIN_EXPORT XSHORT RegisterModule(GRegistry* pRegistry)
{
    const XSHORT r = pRegistry->RegisterClassW(&DTestIoDrv::s_Rgs);
    // Non-negative results of the registration are all reported as XR_OK; only errors pass through
    // unchanged.
    return r < 0 ? r : static_cast<XSHORT>(XR_OK);
}
