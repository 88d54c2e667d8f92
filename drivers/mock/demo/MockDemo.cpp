/*
 * Builds a small executive in memory that shows two tasks exchanging values through the MockIo
 * driver. LoadMockIo has to succeed first, because NewDriverWith asks the registry for the class
 * by its id. The level task reads the sine of item 0, doubles it and writes it to the offset of
 * item 2. The driver task reads item 1, a lag of item 2, adds the sine and writes the sum to the
 * offset of item 3.
 */
#include "MockDemo.h"

#include <new>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "MockIo.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace mockdemo {

namespace {

// BasicLib_T's GAIN and ADD: {34E2Cxxx-9D41-4E6B-A7C2-5B13E8F06D27}.
const _XCLSID kGain = {0x34E2C408, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
const _XCLSID kAdd = {0x34E2C409, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};

// Input or output index of a pin by name; -1 when the block has none.
XSHORT Pin(XBlock* b, bool bInput, const std::u16string& sName)
{
    // Searches from index 0, so the first pin with the name is taken.
    const XSHORT n = bInput ? b->GetInCount() : b->GetOutCount();
    for (XSHORT i = 0; i < n; ++i) {
        if (sName == (bInput ? b->GetInName(i) : b->GetOutName(i)))
            return i;
    }
    return -1;
}

// One block of a task: its class (null for INSTD/OUTSTD at an address), name, links of inputs
// to earlier blocks' outputs and parameter values.
struct BlockSpec {
    const _XCLSID* pClsid;
    int nIo;  // 1 INSTD, 2 OUTSTD, 0 a class
    XLONG lAddress;
    std::u16string name;
    std::vector<std::pair<std::u16string, std::u16string>> links;  // input <- block (its first output)
    std::vector<std::pair<std::u16string, double>> params;
};

// Fills a task from its specs and wires it; false on failure (the blocks made so far are
// freed or owned by the task).
bool FillTask(XSequence* pTask, const std::vector<BlockSpec>& specs)
{
    std::vector<XBlock*> blocks;
    for (const BlockSpec& s : specs) {
        // The class id is dereferenced only when nIo is neither 1 nor 2, which is why the I/O
        // specs may leave it null.
        XBlock* b = s.nIo == 1   ? orvcfg::NewInStd(s.name.c_str(), 0, s.lAddress)
                    : s.nIo == 2 ? orvcfg::NewOutStd(s.name.c_str(), 0, s.lAddress)
                                 : orvcfg::NewBlock(*s.pClsid, s.name.c_str());
        if (b == nullptr) {
            // The task has not received any block yet, so they are freed here. Once FillSequence
            // is called, this function no longer deletes them.
            for (XBlock* d : blocks)
                delete d;
            return false;
        }
        blocks.push_back(b);
    }
    if (!orvcfg::FillSequence(pTask, blocks) || !pTask->AllocateMemory(1))
        return false;
    for (XSHORT i = 0; i < pTask->GetBlkCount(); ++i) {
        XBlock* b = pTask->GetBlkAddr(i);
        // The values that I/O blocks carry are Doubles.
        for (XSHORT k = 0; k < b->GetOutCount(); ++k) {
            _XAV* p = b->GetOutAddr(k);
            if (XAVType(p) == XAV_EMPTY) {
                p->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (p->avi & 0x0FFF));
                XDouble2AnyVar(p, 0.0);
            }
        }
        for (XSHORT k = 0; k < b->GetInCount(); ++k) {
            // Untyped inputs get a Double 0 first; the links and parameters below are applied
            // afterwards and take precedence.
            if (XAVType(&b->GetInAddr(k)->xav) == XAV_EMPTY)
                orvcfg::SetInput(b, k, 0.0);
        }
        // Block i belongs to spec i because the blocks were made and handed over in spec order.
        const BlockSpec& s = specs[static_cast<size_t>(i)];
        for (const auto& [pin, src] : s.links) {
            XSHORT nSrc = -1;
            // Looks at earlier blocks only, so a link to the block itself or to a later one makes
            // the function fail. If earlier blocks share a name, the last of them is used.
            for (XSHORT j = 0; j < i; ++j) {
                if (specs[static_cast<size_t>(j)].name == src)
                    nSrc = j;
            }
            const XSHORT nIn = Pin(b, true, pin);
            if (nSrc < 0 || nIn < 0)
                return false;
            orvcfg::Connect(b, nIn, nSrc, 0);
        }
        for (const auto& [pin, v] : s.params) {
            const XSHORT nIn = Pin(b, true, pin);
            if (nIn < 0)
                return false;
            orvcfg::SetInput(b, nIn, v);
        }
    }
    return true;
}

// The driver of the registered class MockIo with the demonstration's items.
XIODriver* NewDriver()
{
    // A scratch driver that only holds the items until NewDriverWith has streamed them. The sine
    // of item 0 has period 20 s and phase 0.25, so it starts 5 s into the period, at its peak of
    // 1.
    MockIo table;
    if (!table.SetCount(4))
        return nullptr;
    // type, gain, offset, period, ratio, phase
    table.SetItem(0, MOCK_SINE, 1.0, 0.0, 20.0, 0.0, 0.25);
    // For a lag the period field is the source index, here item 2; each evaluation keeps 0.8 of
    // the state and adds 0.2 of that item's offset.
    table.SetItem(1, MOCK_LAG, 1.0, 0.0, 2.0, 0.8, 0.0);
    // Items 2 and 3 are plain storage: a constant returns its offset, which the output blocks at
    // addresses 2 and 3 write.
    table.SetItem(2, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0);
    table.SetItem(3, MOCK_CONST, 0.0, 0.0, 0.0, 0.0, 0.0);
    return NewDriverWith(table);
}

}  // namespace

XSHORT LoadMockIo()
{
    g_Registry.Lock();
    const XSHORT r = g_Registry.LoadAndRegisterModule(u"MockIo", u"MockIo_T", 0);
    g_Registry.Unlock();
    return r;
}

// Creates the driver through the registry and carries the table's configuration over by saving and
// loading it. The caller owns the driver returned; null means that saving, creating or loading
// failed.
XIODriver* NewDriverWith(MockIo& table)
{
    // The size grows with the table: the five doubles of an item take 40 of its 64 bytes.
    GMemStream stream(nullptr, 4096 + 64 * table.GetCount());
    const XLONG n = table.XSave(&stream);
    if (n < 0)
        return nullptr;
    g_Registry.Lock();
    GObject* pObj = g_Registry.NewInstance(&MockIo::s_MockIoRgs.ClassID);
    g_Registry.Unlock();
    XIODriver* pDrv = dynamic_cast<XIODriver*>(pObj);
    // Loading must return the same length as saving did; an error code or a different length
    // rejects the driver. The object is deleted through pObj, which still points to it when the
    // cast gave null.
    if (pDrv == nullptr || pDrv->XLoad(&stream) != n) {
        delete pObj;
        return nullptr;
    }
    return pDrv;
}

// Each step runs only while bOk holds, and a failure ends at the single exit below, which deletes
// the executive. The caller owns the result.
XExecutive* BuildMockDemoExec()
{
    XExecutive* ex = new (std::nothrow) XExecutive();
    if (ex == nullptr)
        return nullptr;
    ex->SetTickNanoSecSize(kBaseTick);
    ex->SetCompilationTStamp(0x0123456789ABCDEFLL);  // fixed, so that the file is reproducible
    bool bOk = ex->SetModuleCount(2) && ex->AddModule(u"BasicLib") == 0 && ex->AddModule(u"MockIo") == 1;

    // The driver and its task.
    bOk = bOk && ex->SetIODriverCount(1) &&
          ex->AddIODriver(kDriverFactor, 64000, 5, u"MockIo", u"MOCK", u"") == 0;
    XIODriver* drv = bOk ? NewDriver() : nullptr;
    bOk = bOk && drv != nullptr && ex->SetIODriver(0, drv) == XR_OK;
    // Reached with a driver only if SetIODriver refused it, so it still belongs to this function.
    if (drv != nullptr && !bOk)
        delete drv;
    if (bOk) {
        XIODrvTask* td = new XIODrvTask();
        td->SetBlockName(u"Model");
        td->SetExecFactor(1);
        td->SetStackSize(64000);
        // The lag and the sine are listed before the block that adds them, as FillTask needs. If
        // the level task wrote 2 and the sine is still 1, the first lag step gives 0.4 and OUT
        // writes 1.4.
        bOk = FillTask(td, {
                               {nullptr, 1, 1, u"LAG", {}, {}},
                               {nullptr, 1, 0, u"SIN", {}, {}},
                               {&kAdd, 0, 0, u"A", {{u"u1", u"LAG"}, {u"u2", u"SIN"}}, {}},
                               {nullptr, 2, 3, u"OUT", {{u"value", u"A"}}, {}},
                           }) &&
              ex->SetIOTaskCount(0, 1) && !XIsError(ex->AddIOTask(0, td));
        // Adding the task is the last condition, so after any failure here it has not been
        // accepted by the executive and must be freed.
        if (!bOk)
            delete td;
    }

    // The level task.
    bOk = bOk && ex->SetTaskCount(1);
    if (bOk) {
        XTask* task = new XTask();
        task->SetBlockName(u"Control");
        task->SetStackSize(64000);
        task->SetTimingParams(1, 0, 0);
        bOk = FillTask(task, {
                                 {nullptr, 1, 0, u"SIN", {}, {}},
                                 {&kGain, 0, 0, u"G", {{u"u", u"SIN"}}, {{u"k", 2.0}}},
                                 {nullptr, 2, 2, u"OUT", {{u"value", u"G"}}, {}},
                             }) &&
              ex->AddExecTask(task) >= 0;
        if (!bOk)
            delete task;
    }
    if (bOk && ex->SetLevelCount(1)) {
        XLevel* lv = new XLevel();
        ex->AddExecLevel(lv);
        lv->SetLevelParams(4, kLevelTicks);
        // Index 0 is the Control task, the only one added to the executive.
        bOk = lv->SetTaskCount(1) && lv->AddTask(0) >= 0;
    } else {
        bOk = false;
    }
    if (!bOk) {
        delete ex;
        return nullptr;
    }
    return ex;
}

}  // namespace mockdemo
