/*
 * Builds executives in memory and moves them to and from byte vectors through the runtime's own
 * stream classes. BuildDemoExec adds the module, driver, tasks, levels and quick task in that
 * order. MakeChain creates a task's blocks, FillSequence hands them to the sequence,
 * AllocateMemory provides the variables, and only then can WireChain set connections and values.
 * SaveToBytes and LoadFromBytes run a pump stream over a MemFile. The global registry is locked
 * around each creation, load or save. Ownership moves step by step, so each failure path deletes
 * just what has not been handed on yet.
 */
#include "ConfigBuilder.h"

#include <cstdio>
#include <new>

#include "blocks/XIOBlocks.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/OSFile.h"
#include "registry/GRegistry.h"
#include "streams/GFilePump.h"

namespace orvcfg {

// These must equal the identifiers the plug-in registers, because NewBlock and BuildDemoExec look
// the classes up by them. The two differ only in the first part.
const _XCLSID kGainClsid = {0x34E2CF01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
const _XCLSID kDemoDrvClsid = {0x34E2CD01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};

namespace {

// A file in memory: the pump stream writes into it and reads from it.
class MemFile : public OSFile {
public:
    // The vector is borrowed, not owned, and must outlive the file and the stream on top of it.
    explicit MemFile(std::vector<uint8_t>* pBytes) : m_pBytes(pBytes) {}
    bool Write(const void* pData, XLONG nSize, XLONG* pnWritten) override
    {
        const uint8_t* p = static_cast<const uint8_t*>(pData);
        // Appends at the end whatever the read position is, so an instance serves one direction:
        // saving or loading.
        m_pBytes->insert(m_pBytes->end(), p, p + nSize);
        if (pnWritten != nullptr)
            *pnWritten = nSize;
        return true;
    }
    bool Read(void* pData, XLONG nSize, XLONG* pnRead) override
    {
        // Clamps to what is left: with 10 bytes, position 8 and a request for 4, it delivers 2. At
        // the end it delivers 0 and still returns true, so the count alone tells the stream that
        // the data is over.
        size_t n = std::min(static_cast<size_t>(nSize), m_pBytes->size() - m_nPos);
        std::copy(m_pBytes->begin() + static_cast<std::ptrdiff_t>(m_nPos),
                  m_pBytes->begin() + static_cast<std::ptrdiff_t>(m_nPos + n), static_cast<uint8_t*>(pData));
        m_nPos += n;
        if (pnRead != nullptr)
            *pnRead = static_cast<XLONG>(n);
        return true;
    }

private:
    std::vector<uint8_t>* m_pBytes;
    size_t m_nPos = 0;
};

std::u16string Name(const char* sPrefix, int n)
{
    // Widens char by char, which is right for ASCII prefixes only: "G" and 0 give u"G0".
    std::string s = sPrefix + std::to_string(n);
    return std::u16string(s.begin(), s.end());
}

// The blocks of a chain INSTD -> GAIN x nGains (-> OUTSTD); no INSTD/OUTSTD for a driver
// index below 0. Empty when a block could not be made.
std::vector<XBlock*> MakeChain(XSHORT nGains, XSHORT nDriver, XLONG lAddress, bool bOut)
{
    std::vector<XBlock*> blocks;
    if (nDriver >= 0)
        blocks.push_back(NewInStd(u"IN", nDriver, lAddress));
    for (XSHORT g = 0; g < nGains; ++g)
        blocks.push_back(NewGain(Name("G", g).c_str()));
    if (nDriver >= 0 && bOut)
        blocks.push_back(NewOutStd(u"OUT", nDriver, lAddress + 1));
    // All or nothing: one missing block deletes the others, and deleting the null entry does no
    // harm. A chain with no gains and no driver is empty too, without any failure, so callers that
    // allow that shape must tell the two cases apart.
    for (XBlock* b : blocks) {
        if (b == nullptr) {
            for (XBlock* d : blocks)
                delete d;
            return {};
        }
    }
    return blocks;
}

bool FillChain(XSequence* pSeq, XSHORT nGains, XSHORT nDriver, XLONG lAddress, bool bOut)
{
    std::vector<XBlock*> blocks = MakeChain(nGains, nDriver, lAddress, bOut);
    return !blocks.empty() && FillSequence(pSeq, blocks);
}

// After the task's memory exists: chain connections and parameters of the blocks.
void WireChain(XSequence* pSeq, double dGain)
{
    for (XSHORT i = 0; i < pSeq->GetBlkCount(); ++i) {
        XBlock* b = pSeq->GetBlkAddr(i);
        // A nested sequence is wired as a chain of its own, with block indexes starting at 0
        // again. Its own pins are left alone.
        XSequence* pNested = dynamic_cast<XSequence*>(b);
        if (pNested != nullptr) {
            WireChain(pNested, dGain);
            continue;
        }
        XSHORT nIn = 0, nOut = 0;
        b->GetVariableCounts(&nIn, &nOut, nullptr, nullptr);
        // Pins that take their type from the driver (INSTD, OUTSTD) are doubles here, as a
        // compiled configuration gives them a type.
        for (XSHORT k = 0; k < nIn; ++k) {
            if (XAVType(&b->GetInAddr(k)->xav) == 0)
                SetInput(b, k, 0.0);
        }
        for (XSHORT k = 0; k < nOut; ++k) {
            _XAV* p = b->GetOutAddr(k);
            if (XAVType(p) == 0) {
                // The type sits in the top four bits of avi; the mask keeps the lower twelve as
                // they were.
                p->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (p->avi & 0x0FFF));
                XDouble2AnyVar(p, 0.0);
            }
        }
        // Each block takes output 0 of its predecessor: in IN, G0, G1 the input u of G0 comes from
        // block 0 and that of G1 from block 1. The first block, or one that follows a nested
        // sequence, has no such source; if it has two inputs it gets the constant instead.
        if (nIn >= 1 && i > 0 && dynamic_cast<XSequence*>(pSeq->GetBlkAddr(i - 1)) == nullptr)
            Connect(b, 0, static_cast<XSHORT>(i - 1), 0);
        else if (nIn >= 2)
            SetInput(b, 0, 1.0);  // a first GAIN: u = 1
        if (nIn >= 2)
            SetInput(b, 1, dGain);  // GAIN: k
    }
}

}  // namespace

XSHORT LoadDemoLib()
{
    g_Registry.Lock();
    // The test directory applies to this one load; the reset below runs whether or not the load
    // succeeded, and both happen under the lock.
    SetPluginDirectory(ORV_TEST_PLUGIN_DIR);
    const XSHORT r = g_Registry.LoadAndRegisterModule(kDemoModule, u"DemoLib_T", 0);
    SetPluginDirectory(nullptr);
    g_Registry.Unlock();
    return r;
}

XBlock* NewBlock(const _XCLSID& clsid, const XCHAR* sName)
{
    g_Registry.Lock();
    GObject* pObj = g_Registry.NewInstance(&clsid);
    g_Registry.Unlock();
    // A null object passes through the cast and the delete harmlessly, so an unregistered class
    // and a class that is no block end in the same null result.
    XBlock* b = dynamic_cast<XBlock*>(pObj);
    if (b == nullptr) {
        delete pObj;
        return nullptr;
    }
    b->SetBlockName(sName);
    return b;
}

XBlock* NewGain(const XCHAR* sName) { return NewBlock(kGainClsid, sName); }

XBlock* NewInStd(const XCHAR* sName, XSHORT nDriver, XLONG lAddress)
{
    // A null from NewBlock stays null through the cast and is returned as it is.
    XIORoot* b = dynamic_cast<XIORoot*>(NewBlock(BInStd::s_BInStdRgs.ClassID, sName));
    if (b != nullptr) {
        b->SetDrvIndex(nDriver);
        b->SetAddress(lAddress);
    }
    return b;
}

XBlock* NewOutStd(const XCHAR* sName, XSHORT nDriver, XLONG lAddress)
{
    XIORoot* b = dynamic_cast<XIORoot*>(NewBlock(BOutStd::s_BOutStdRgs.ClassID, sName));
    if (b != nullptr) {
        b->SetDrvIndex(nDriver);
        b->SetAddress(lAddress);
    }
    return b;
}

bool FillSequence(XSequence* pSeq, const std::vector<XBlock*>& blocks)
{
    // The blocks bring no pins of the sequence's own, so both counts are set to 0 before anything
    // is allocated.
    pSeq->SetExtraInCount(0);
    pSeq->SetExtraOutCount(0);
    // On failure here no block has been added and the caller still owns them all. Once added, a
    // block is deleted with the sequence, even if the allocation at the end fails. Callers use
    // GetBlkCount to tell which case they have.
    if (!pSeq->AllocateBlockArray(static_cast<XSHORT>(blocks.size())))
        return false;
    for (XBlock* b : blocks) {
        pSeq->AddBlock(b);
        b->SetOwnerSeq(pSeq);
    }
    return pSeq->AllocateSequenceMemory() != 0;
}

XTask* AddTask(XExecutive* pExec, const XCHAR* sName, const std::vector<XBlock*>& blocks)
{
    XTask* t = new XTask();
    t->SetBlockName(sName);
    t->SetTimingParams(1, 0, 0);
    if (!FillSequence(t, blocks)) {
        // Blocks not yet in the task are still the caller's.
        for (XSHORT i = t->GetBlkCount(); i < static_cast<XSHORT>(blocks.size()); ++i)
            delete blocks[static_cast<size_t>(i)];
        delete t;
        return nullptr;
    }
    // The variable memory comes after the sequence is filled, since its size follows from the
    // blocks. A task the executive refuses is still owned here.
    if (!t->AllocateMemory(1) || pExec->AddExecTask(t) < 0) {
        delete t;
        return nullptr;
    }
    return t;
}

XSHORT InIndex(XBlock* pBlock, const std::u16string& sName)
{
    for (XSHORT i = 0; i < pBlock->GetInCount(); ++i)
        if (sName == pBlock->GetInName(i))
            return i;
    return -1;
}

void Connect(XBlock* pBlock, XSHORT i, XSHORT nSrcBlock, XSHORT nSrcIndex)
{
    // The source block is an index within the sequence; -1 means the sequence's own inputs, with
    // nSrcIndex choosing the pin.
    pBlock->GetInAddr(i)->nSrcBlock = nSrcBlock;
    pBlock->GetInAddr(i)->nSrcIndex = nSrcIndex;
}

void SetInput(XBlock* pBlock, XSHORT i, double v)
{
    _XAV* p = &pBlock->GetInAddr(i)->xav;
    // Makes the input a double whatever type it had and keeps the low twelve bits. The connection
    // fields are not touched.
    p->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (p->avi & 0x0FFF));
    XDouble2AnyVar(p, v);
}

XExecutive* BuildDemoExec(const DemoShape& shape)
{
    XExecutive* ex = new (std::nothrow) XExecutive();
    if (ex == nullptr)
        return nullptr;
    // Carries the result through all steps: once it is false the later ones are skipped, and the
    // end deletes the executive with all it has taken over.
    bool bOk = true;
    ex->SetTickNanoSecSize(shape.llBaseTick);
    ex->SetCompilationTStamp(shape.tsCompilation);
    bOk = ex->SetModuleCount(1) && ex->AddModule(kDemoModule) == 0;

    // The driver and its task.
    if (bOk && shape.bDriver) {
        bOk = ex->SetIODriverCount(1) && ex->AddIODriver(1, 64000, 5, u"DemoDrv", u"DEMO", u"") == 0;
        g_Registry.Lock();
        XIODriver* drv = dynamic_cast<XIODriver*>(g_Registry.NewInstance(&kDemoDrvClsid));
        g_Registry.Unlock();
        // The executive owns the driver only after SetIODriver succeeds; until then a failure must
        // delete it here.
        bOk = bOk && drv != nullptr && ex->SetIODriver(0, drv) == XR_OK;
        if (drv != nullptr && !bOk)
            delete drv;
        XIODrvTask* td = bOk ? new XIODrvTask() : nullptr;
        if (td != nullptr) {
            td->SetBlockName(u"DrvTask");
            td->SetExecFactor(1);
            td->SetStackSize(64000);
            // With address 0 the chain reads channel 0 and writes channel 1.
            bOk = FillChain(td, 1, 0, 0, true) && td->AllocateMemory(1);
            bOk = bOk && ex->SetIOTaskCount(0, 1) && !XIsError(ex->AddIOTask(0, td));
            if (bOk)
                WireChain(td, shape.dGain);
            else
                delete td;
        }
    }

    // Level tasks: the bound ones, then the one that no level lists.
    const XSHORT nTasks = static_cast<XSHORT>(shape.nBoundTasks + (shape.bUnboundTask ? 1 : 0));
    bOk = bOk && ex->SetTaskCount(nTasks);
    for (XSHORT t = 0; t < nTasks && bOk; ++t) {
        XTask* task = new XTask();
        task->SetBlockName(Name("Task", t).c_str());
        task->SetStackSize(64000);
        task->SetTimingParams(1, 0, 0);
        // Task t reads channel 2 + 2t, so task 0 reads 2 and task 1 reads 4, clear of channels 0
        // and 1 of the driver task. Level tasks get no OUTSTD.
        std::vector<XBlock*> blocks =
            MakeChain(shape.nGainsPerTask, shape.bDriver ? 0 : -1, static_cast<XLONG>(2 + 2 * t), false);
        // An empty chain is an error unless the shape asks for no gains and no driver.
        bOk = !blocks.empty() || (shape.nGainsPerTask == 0 && !shape.bDriver);
        if (bOk && t == 0 && shape.bNested) {
            // A nested sequence of two gains after the chain.
            XSequence* seq = new XSequence();
            seq->SetBlockName(u"Nested");
            if (FillChain(seq, 2, -1, 0, false)) {
                blocks.push_back(seq);
            } else {
                delete seq;
                bOk = false;
            }
        }
        bOk = bOk && FillSequence(task, blocks);
        // A block count of 0 means the task never took the blocks, so they are deleted here.
        // Otherwise deleting the task below deletes them as well.
        if (!bOk && task->GetBlkCount() <= 0) {
            for (XBlock* b : blocks)
                delete b;
        }
        bOk = bOk && task->AllocateMemory(1);
        if (bOk)
            WireChain(task, shape.dGain);
        if (!bOk || ex->AddExecTask(task) < 0) {
            delete task;
            bOk = false;
        }
    }

    // Levels.
    bOk = bOk && ex->SetLevelCount(shape.nLevels);
    for (XSHORT l = 0; l < shape.nLevels && bOk; ++l) {
        XLevel* lv = new XLevel();
        ex->AddExecLevel(lv);
        lv->SetLevelParams(static_cast<XSHORT>(4 + l), 1);
        XSHORT nListed = 0;
        // Counts first, because the level's table is sized before tasks are added. With 5 bound
        // tasks and 2 levels, level 0 lists tasks 0, 2 and 4 and level 1 lists 1 and 3. The
        // unbound task has index nBoundTasks, which neither loop reaches.
        for (XSHORT t = 0; t < shape.nBoundTasks; ++t)
            nListed = static_cast<XSHORT>(nListed + (t % shape.nLevels == l ? 1 : 0));
        bOk = lv->SetTaskCount(nListed);
        for (XSHORT t = 0; t < shape.nBoundTasks && bOk; ++t) {
            if (t % shape.nLevels == l)
                bOk = lv->AddTask(t) >= 0;
        }
    }

    // The quick task.
    if (bOk && shape.bQuickTask) {
        XQuickTask* q = new XQuickTask();
        q->SetBlockName(u"Quick");
        q->SetExecFactor(1);
        q->SetStackSize(64000);
        bOk = FillChain(q, 1, -1, 0, false) && q->AllocateMemory(1);
        if (bOk) {
            WireChain(q, shape.dGain);
            bOk = !XIsError(ex->AddQuickTask(q));
        } else {
            delete q;
        }
    }
    if (!bOk) {
        delete ex;
        return nullptr;
    }
    return ex;
}

std::vector<uint8_t> SaveToBytes(XExecutive* pExec, XLONG* pnResult)
{
    std::vector<uint8_t> bytes;
    MemFile file(&bytes);
    // This is the result reported for a null executive.
    XLONG r = XR_INVALID_PARAM;
    if (pExec != nullptr) {
        GFilePumpStream stream(nullptr, 10240, &file, true);
        g_Registry.Lock();
        r = stream.WriteXObj(&g_Registry, pExec, true);
        g_Registry.Unlock();
        // Drain pushes out what is still in the ring; without it the end of the configuration
        // would be missing from the vector.
        if (!XIsError(r) && !stream.Drain())
            r = XR_FILE_WRITE;
    }
    if (pnResult != nullptr)
        *pnResult = r;
    // A failed save may have written part of the data, which must not pass for a configuration.
    if (XIsError(r))
        bytes.clear();
    return bytes;
}

XLONG LoadFromBytes(const std::vector<uint8_t>& bytes, XExecutive** ppExec, XLONG lRing)
{
    // MemFile takes a pointer to a vector it may change, so the constant input is copied.
    std::vector<uint8_t> copy = bytes;
    MemFile file(&copy);
    GObject* pObj = nullptr;
    XLONG r = 0;
    {
        GFilePumpStream stream(nullptr, lRing, &file, false);
        g_Registry.Lock();
        g_Registry.ClearUsedFlags(0);
        r = stream.ReadXObj(&g_Registry, &pObj, true);
        g_Registry.Unlock();
    }
    *ppExec = dynamic_cast<XExecutive*>(pObj);
    // Keeps the reader's own error code, and turns a read that succeeded without giving an
    // executive into XR_INVALID_FORMAT. A result that is no error therefore comes with an
    // executive.
    if (*ppExec == nullptr) {  // no object at all (reference -1) or not an executive
        delete pObj;
        if (!XIsError(r))
            r = XR_INVALID_FORMAT;
    }
    return r;
}

bool WriteBytes(const std::string& sPath, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(sPath.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool bOk = bytes.empty() || fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The file is closed even after a short write. Closing flushes buffered data, so its failure
    // counts as a failed write.
    return fclose(f) == 0 && bOk;
}

bool ReadBytes(const std::string& sPath, std::vector<uint8_t>* pBytes)
{
    FILE* f = fopen(sPath.c_str(), "rb");
    if (f == nullptr)
        return false;
    // Cleared only once the file is open, so a failed open leaves the caller's bytes as they were.
    pBytes->clear();
    uint8_t buf[4096];
    size_t n = 0;
    // A file of 10000 bytes arrives as 4096, 4096 and 1808 bytes; the next read gives 0 and ends
    // the loop.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        pBytes->insert(pBytes->end(), buf, buf + n);
    fclose(f);
    return true;
}

}  // namespace orvcfg
