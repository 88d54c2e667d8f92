// orvmkcfg: writes the demonstration configuration (exec.orv) that the run script starts,
// built in code from the classes of the product's block library BasicLib_T.
//
//   orvmkcfg <path>
//
// Base tick 10 ms; one level runs the task "Demo" every 10 ticks (100 ms): the constants C1 =
// 2.5 and C2 = -1.5, G = GAIN(C1, k = 4), A = ADD(G, C2) and M = MUL(A, C1), so M.y = 21.25.
// The configuration names the module "BasicLib", which the runtime loads at start-up. Exit
// code 0 when the file was written, 1 otherwise.
#include <cstdio>
#include <string>
#include <vector>

#include "blocks/XBlock.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"
#include "streams/XAnyVar.h"

namespace {

// One block of the task: class, name, inputs fed by earlier blocks' output y, parameters.
struct BlockSpec {
    const XCHAR* sClass;
    const XCHAR* sName;
    std::vector<std::pair<std::u16string, XSHORT>> links;  // input <- block index
    std::vector<std::pair<std::u16string, double>> params;  // input = value
};

const std::vector<BlockSpec> kBlocks = {
    {u"CNR", u"C1", {}, {{u"ycn", 2.5}}},
    {u"CNR", u"C2", {}, {{u"ycn", -1.5}}},
    {u"GAIN", u"G", {{u"u", 0}}, {{u"k", 4.0}}},
    {u"ADD", u"A", {{u"u1", 2}, {u"u2", 1}}, {}},
    {u"MUL", u"M", {{u"u1", 3}, {u"u2", 0}}, {}},
};

XBlock* NewBlock(const XCHAR* sClass, const XCHAR* sName)
{
    g_Registry.Lock();
    const XSHORT nClass = g_Registry.FindClassByName(sClass);
    GObject* pObj = nClass >= 0 ? g_Registry.NewInstance(nClass) : nullptr;
    g_Registry.Unlock();
    XBlock* b = dynamic_cast<XBlock*>(pObj);
    if (b == nullptr) {
        delete pObj;
        return nullptr;
    }
    b->SetBlockName(sName);
    return b;
}

// Index of a pin by name, -1 when the block has none of that name.
XSHORT PinIndex(XBlock* b, bool bInput, const std::u16string& sName)
{
    const XSHORT n = bInput ? b->GetInCount() : b->GetOutCount();
    for (XSHORT i = 0; i < n; ++i) {
        const XCHAR* s = bInput ? b->GetInName(i) : b->GetOutName(i);
        if (s != nullptr && sName == s)
            return i;
    }
    return -1;
}

// The task of kBlocks with its memory, connections and parameters; null on failure.
XTask* BuildTask()
{
    std::vector<XBlock*> blocks;
    for (const BlockSpec& s : kBlocks) {
        XBlock* b = NewBlock(s.sClass, s.sName);
        if (b == nullptr) {
            fprintf(stderr, "orvmkcfg: class %s is not registered (is BasicLib_T.so installed?)\n",
                    std::string(s.sClass, s.sClass + std::char_traits<XCHAR>::length(s.sClass)).c_str());
            for (XBlock* p : blocks)
                delete p;
            return nullptr;
        }
        blocks.push_back(b);
    }
    XTask* task = new XTask();
    task->SetBlockName(u"Demo");
    task->SetStackSize(64000);
    task->SetTimingParams(10, 0, 0);
    task->SetExtraInCount(0);
    task->SetExtraOutCount(0);
    bool bOk = task->AllocateBlockArray(static_cast<XSHORT>(blocks.size()));
    for (XBlock* b : blocks) {
        if (bOk) {
            task->AddBlock(b);
            b->SetOwnerSeq(task);
        } else {
            delete b;
        }
    }
    bOk = bOk && task->AllocateSequenceMemory() && task->AllocateMemory(1);
    for (XSHORT i = 0; bOk && i < static_cast<XSHORT>(kBlocks.size()); ++i) {
        XBlock* b = task->GetBlkAddr(i);
        for (const auto& [sPin, nSrc] : kBlocks[i].links) {
            const XSHORT nIn = PinIndex(b, true, sPin);
            const XSHORT nOut = PinIndex(task->GetBlkAddr(nSrc), false, u"y");
            bOk = nIn >= 0 && nOut >= 0;
            if (bOk) {
                b->GetInAddr(nIn)->nSrcBlock = nSrc;
                b->GetInAddr(nIn)->nSrcIndex = nOut;
            }
        }
        for (const auto& [sPin, v] : kBlocks[i].params) {
            const XSHORT nIn = PinIndex(b, true, sPin);
            bOk = bOk && nIn >= 0;
            if (bOk) {
                _XAV* p = &b->GetInAddr(nIn)->xav;
                p->avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | (p->avi & 0x0FFF));
                XDouble2AnyVar(p, v);
            }
        }
    }
    if (!bOk) {
        fprintf(stderr, "orvmkcfg: the demo task could not be built\n");
        delete task;
        return nullptr;
    }
    return task;
}

XExecutive* BuildExec()
{
    XTask* task = BuildTask();
    if (task == nullptr)
        return nullptr;
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(10000000);  // 10 ms: a light load for a demonstration
    bool bOk = ex->SetModuleCount(1) && ex->AddModule(u"BasicLib") == 0;
    if (bOk && ex->SetTaskCount(1) && ex->AddExecTask(task) >= 0) {
        task = nullptr;
    } else {
        bOk = false;
    }
    delete task;
    if (bOk && ex->SetLevelCount(1)) {
        XLevel* lv = new XLevel();
        ex->AddExecLevel(lv);
        lv->SetLevelParams(4, 1);
        bOk = lv->SetTaskCount(1) && lv->AddTask(0) >= 0;
    } else {
        bOk = false;
    }
    if (!bOk) {
        fprintf(stderr, "orvmkcfg: the demo executive could not be built\n");
        delete ex;
        return nullptr;
    }
    return ex;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 || argv[1][0] == '-') {
        fprintf(stderr, "usage: orvmkcfg <path>\n");
        return 1;
    }
    const char* sPath = argv[1];
    if (!InitCore(0)) {
        fprintf(stderr, "orvmkcfg: the runtime library did not start\n");
        return 1;
    }
    int nExit = 1;
    XExecutive* pExec = BuildExec();
    if (pExec != nullptr) {
        const std::string s(sPath);
        const std::u16string path(s.begin(), s.end());
        XLONG nBytes = 0;
        const XSHORT r = WriteConfigToFile(path.c_str(), XCFG_STREAM_SIZE, pExec, &nBytes);
        delete pExec;
        if (r == XR_OK) {
            printf("orvmkcfg: %s written (%d bytes)\n", sPath, static_cast<int>(nBytes));
            nExit = 0;
        } else {
            fprintf(stderr, "orvmkcfg: %s not written (%d)\n", sPath, static_cast<int>(r));
        }
    }
    ExitCore(0);
    return nExit;
}
