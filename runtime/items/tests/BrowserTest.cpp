// The browser: symbol-path grammar, identifiers both ways, item pointers, values, special
// items, locks, configuration and diagnostic records.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ItemTestKit.h"
#include "executive/XIODriver.h"
#include "archives/ACore.h"
#include "archives/ALogArc.h"
#include "archives/XArcBlock.h"
#include "streams/GMemStream.h"
#include "items/DBrowser.h"
#include "items/DNamesAndIDs.h"
#include "platform/OSSync.h"
#include "platform/XResult.h"

using namespace itemkit;

namespace {

// Resolves symbol paths to DItemID identifiers with DBrowser, turns identifiers back into paths
// and object pointers, and reads or writes values and records through them. The fixture installs
// the item executive before each test; Find and Name are the two directions between path and
// identifier. FindItemPtrs then leads from an identifier to the object, and GetValue, SetValue and
// the record calls work on what it denotes. Tests that need another configuration replace
// g_pActExec while holding LockExecs, so the old executive is deleted and the new one set in a
// single locked step.
constexpr XLONG NONE = static_cast<XLONG>(0x80000000u);

// One path and its expected outcome. When nResult is negative, the number fields are not compared
// and canonical is null; the test checks the error code and the error identifier instead.
struct PathRow {
    const char* path;
    XSHORT nResult;  // kind, or the code
    // The kind sits above the low ten bits, which hold the task index. T0.A:u is 0x6400: kind 9
    // shifted left by ten gives 0x2400, and 0x4000 marks it writable. The read-only T0.A:ro is
    // plain 0x2400. An index of 0x3FF stands for the executive itself.
    XWORD wTask;
    // Position in the task's flattened sub-tree, with nested blocks counted: T0.S is 1, its
    // children P and Q are 2 and 3, and E follows as 4. It is -1 when the path names no block.
    XSHORT nBlock;
    // The top four bits hold the value type and the low bits the index within the kind. T0.A:raw
    // is 0x2002, a Byte at input 2. For arrays 0x0800 marks one element and 0x0400 a range, so
    // arr[2] is 0x8800 and arr[1..3] is 0x8400. 0xFFFF means no item.
    XWORD wItem;
    // NONE in both index fields means the whole array. One element fills lFirst alone, so arr[2]
    // gives 2 and NONE, while arr[1..3] gives 1 and 3. An index beyond the array falls back to the
    // whole array.
    XLONG lFirst;
    XLONG lLast;
    const char* canonical;  // the shortest path FindItemName gives back ("" = the path itself)
};

// The grammar as a table over the item executive (see ItemTestKit.h).
const PathRow kPaths[] = {
    {"$", 0, 0x03FF, -1, 0xFFFF, NONE, NONE, ""},
    {"$anything", 0, 0x03FF, -1, 0xFFFF, NONE, NONE, "$"},
    {"$:tick", 13, 0x37FF, -1, 0xA006, NONE, NONE, ""},
    {"$:nlevels", 13, 0x37FF, -1, 0x3007, NONE, NONE, ""},
    {"$:period", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"*DemoLib", 1, 0x0601, -1, 0xFFFF, NONE, NONE, ""},
    {"*Other", 1, 0x0602, -1, 0xFFFF, NONE, NONE, ""},
    {"*demolib", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"*DemoLib:tick", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"&DRV", 2, 0x0A80, -1, 0xFFFF, NONE, NONE, ""},
    {"&DRV:pri", 13, 0x3680, -1, 0x300A, NONE, NONE, ""},
    {"&DRV:nblocks", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"&DRV.DT", 6, 0x1900, -1, 0xFFFF, NONE, NONE, ""},
    {"&DRV.DT.DB:u", 9, 0x6500, 0, 0x8000, NONE, NONE, ""},
    {"&DRV.DT:exfac", 13, 0x3500, -1, 0x6003, NONE, NONE, ""},
    {"&NOPE", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"&DRV.T0", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"^0", 4, 0x1380, -1, 0xFFFF, NONE, NONE, ""},
    {"^ 0abc", 4, 0x1380, -1, 0xFFFF, NONE, NONE, "^0"},
    {"^0:ntick", 13, 0x3780, -1, 0x6009, NONE, NONE, ""},
    {"^1", XR_RANGE_CHECK, 0, 0, 0, 0, 0, nullptr},
    {"^-1", XR_RANGE_CHECK, 0, 0, 0, 0, 0, nullptr},
    {"^x", XR_INVALID_PARAM, 0, 0, 0, 0, 0, nullptr},
    {"^", XR_INVALID_PARAM, 0, 0, 0, 0, 0, nullptr},
    {"Q", 6, 0x1A00, -1, 0xFFFF, NONE, NONE, ""},
    {"Q.QB", 8, 0x2200, 0, 0xFFFF, NONE, NONE, ""},
    {"Q:exfac", 13, 0x3600, -1, 0x6003, NONE, NONE, ""},
    {"T0", 5, 0x1400, -1, 0xFFFF, NONE, NONE, ""},
    {"T0.A", 8, 0x2000, 0, 0xFFFF, NONE, NONE, ""},
    {"T0.S", 7, 0x1C00, 1, 0xFFFF, NONE, NONE, ""},
    {"T0.S.P", 8, 0x2000, 2, 0xFFFF, NONE, NONE, ""},
    {"T0.S.Q", 8, 0x2000, 3, 0xFFFF, NONE, NONE, ""},
    {"T0.E", 8, 0x2000, 4, 0xFFFF, NONE, NONE, ""},
    {"T1.X", 8, 0x2001, 0, 0xFFFF, NONE, NONE, ""},
    {"T2.Y", 8, 0x2002, 0, 0xFFFF, NONE, NONE, ""},
    {"T0.A:u", 9, 0x6400, 0, 0x8000, NONE, NONE, ""},
    {"T0.A:ro", 9, 0x2400, 0, 0x4001, NONE, NONE, ""},
    {"T0.A:raw", 9, 0x6400, 0, 0x2002, NONE, NONE, ""},
    {"T0.E:k", 9, 0x6400, 4, 0x8003, NONE, NONE, ""},
    {"T0.A:y", 10, 0x2800, 0, 0x8000, NONE, NONE, ""},
    {"T0.A:c", 10, 0x2800, 0, 0x4001, NONE, NONE, ""},
    {"T0.A:s", 11, 0x6C00, 0, 0x4000, NONE, NONE, ""},
    {"T0.A:n", 11, 0x2C00, 0, 0x4001, NONE, NONE, ""},
    {"T0.A:arr", 12, 0x7000, 0, 0x8000, NONE, NONE, ""},
    {"T0.A:ar", 12, 0x7000, 0, 0x8000, NONE, NONE, "T0.A:arr"},
    {"T0.A:arr[2]", 12, 0x7000, 0, 0x8800, 2, NONE, ""},
    {"T0.A:arr[ 2]", 12, 0x7000, 0, 0x8800, 2, NONE, "T0.A:arr[2]"},
    {"T0.A:arr[0x3]", 12, 0x7000, 0, 0x8800, 3, NONE, "T0.A:arr[3]"},
    {"T0.A:arr[010]", 12, 0x7000, 0, 0x8000, NONE, NONE, "T0.A:arr"},  // octal 8: beyond
    {"T0.A:arr[4]", 12, 0x7000, 0, 0x8000, NONE, NONE, "T0.A:arr"},
    {"T0.A:arr[-1]", 12, 0x7000, 0, 0x8000, NONE, NONE, "T0.A:arr"},
    {"T0.A:arr[1..3]", 12, 0x7000, 0, 0x8400, 1, 3, ""},
    {"T0.A:arr[1..4]", 12, 0x7000, 0, 0x8000, NONE, NONE, "T0.A:arr"},
    {"T0.A:ring[-1]", 12, 0x7000, 0, 0x4801, -1, NONE, ""},
    {"T0.A:ring[-3]", 12, 0x7000, 0, 0x4801, -3, NONE, ""},
    {"T0.A:ring[3]", 12, 0x7000, 0, 0x4001, NONE, NONE, "T0.A:ring"},
    {"T0.A:r", 12, 0x7000, 0, 0x4001, NONE, NONE, "T0.A:ring"},
    {"T0.A:rdo[1]", 12, 0x3000, 0, 0x8802, 1, NONE, ""},
    {"T0.A:arr[x]", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.A:arr[1", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.A:period", 13, 0x3400, 0, 0x8000, NONE, NONE, ""},
    {"T0.A:excnt", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0:excnt", 13, 0x3400, -1, 0xA00D, NONE, NONE, ""},
    {"T0:start", 13, 0x3400, -1, 0x6004, NONE, NONE, ""},
    {"T0:ntick", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"Q:start", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.S:si", 9, 0x6400, 1, 0x8000, NONE, NONE, ""},
    {"T0.S:so", 10, 0x6800, 1, 0x8000, NONE, NONE, ""},
    {"T0.S:errno", 13, 0x3400, 1, 0x300C, NONE, NONE, ""},
    {"T0.S:u", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.S:s", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.Nope", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.A.B", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"t0", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"Nope", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"", XR_SYMBOL_NOT_FOUND, 0, 0, 0, 0, 0, nullptr},
    {"T0.A:", 12, 0x7000, 0, 0x8000, NONE, NONE, "T0.A:arr"},  // "" begins every array name
};

// Gives the tests a browser over a freshly installed item executive. They reach its objects
// through g_pActExec, so expected values can be compared with the blocks themselves.
class BrowserTest : public ItemFixture {
protected:
    void SetUp() override
    {
        ItemFixture::SetUp();
        UseItemExec();
    }
    // Returns the kind found or a negative code. Callers that don't need the object leave ppObj
    // out, and a local pointer then receives it.
    XSHORT Find(const std::string& path, DItemID* pID, void** ppObj = nullptr)
    {
        void* p = nullptr;
        const XSHORT r = b.FindExactSymbol(U16(path).c_str(), pID, ppObj != nullptr ? ppObj : &p);
        return r;
    }
    // The browser hands over a string that the caller must release, so it is copied before
    // deletestr. A missing name becomes "<null>", which keeps it apart from an empty one.
    std::string Name(const DItemID& id, XSHORT* pnResult = nullptr)
    {
        XCHAR* s = nullptr;
        const XSHORT r = b.FindItemName(&id, &s);
        if (pnResult != nullptr)
            *pnResult = r;
        std::string out = s != nullptr ? U8(s) : "<null>";
        deletestr(s);
        return out;
    }
    XExecutive* Exec() { return g_pActExec; }
    // Uses the same flattened index as GetBlockID, so Blk(0, 3) is T0.S.Q although T0 has just
    // three direct children. The index is not checked here.
    XBlock* Blk(XSHORT nTask, XSHORT nBlock) { return Exec()->GetTask(nTask)->GetSubTreeBlkAddr()[nBlock]; }

    DBrowser b{256};
};

TEST_F(BrowserTest, GrammarTableAndShortestPathsBack)
{
    for (const PathRow& r : kPaths) {
        SCOPED_TRACE(r.path);
        DItemID id;
        // Starts with a non-null value, so that a null pointer after a failed search shows that
        // FindExactSymbol cleared it.
        void* obj = reinterpret_cast<void*>(1);
        const XSHORT res = Find(r.path, &id, &obj);
        ASSERT_EQ(res, r.nResult);
        if (res < 0) {
            EXPECT_EQ(obj, nullptr);
            EXPECT_TRUE(id.IsError());
            // The code travels inside the identifier too, so whoever receives the identifier alone
            // can still tell why the search failed.
            EXPECT_EQ(id.GetErrorCode(), res);
            continue;
        }
        EXPECT_NE(obj, nullptr);
        EXPECT_EQ(id.GetTaskID(), r.wTask);
        EXPECT_EQ(id.GetBlockID(), r.nBlock);
        EXPECT_EQ(id.GetItemID(), r.wItem);
        EXPECT_EQ(id.GetArrIndexID(), r.lFirst);
        EXPECT_EQ(id.GetArrIndexLastID(), r.lLast);
        XSHORT nName = 0;
        // Shortened and misspelled forms don't come back as typed: "T0.A:ar" finds the array arr
        // and is named "T0.A:arr". An empty canonical means that the path is already in its final
        // form.
        EXPECT_EQ(Name(id, &nName), r.canonical[0] != 0 ? r.canonical : r.path);
        EXPECT_GE(nName, 0);
    }
}

TEST_F(BrowserTest, ObjectsFoundArePinsAndBlocks)
{
    DItemID id;
    void* obj = nullptr;
    ASSERT_EQ(Find("T0.A:u", &id, &obj), 9);
    // For a pin the object is the pin's own address inside the block, not the block.
    EXPECT_EQ(obj, Blk(0, 0)->GetInAddr(0));
    ASSERT_EQ(Find("T0.S.Q", &id, &obj), 8);
    EXPECT_EQ(obj, Blk(0, 3));
    ASSERT_EQ(Find("T0.S:errno", &id, &obj), 13);
    EXPECT_EQ(obj, Blk(0, 1));  // the object that holds the special item
    ASSERT_EQ(Find("*Other", &id, &obj), 1);
    EXPECT_EQ(obj, Exec()->GetModule(1));
    ASSERT_EQ(Find("&DRV", &id, &obj), 2);
    EXPECT_EQ(obj, Exec()->GetIODriver(0));
}

TEST_F(BrowserTest, AlternateExecutiveByTilde)
{
    DItemID id;
    EXPECT_EQ(Find("~$", &id), XR_SYMBOL_NOT_FOUND);  // no alternate executive yet
    EXPECT_EQ(id.GetErrorCode(), XR_SYMBOL_NOT_FOUND);
    LockExecs();
    // The identifiers of both executives differ in one bit, 0x8000, which the tilde sets. "~$"
    // therefore gives 0x83FF where "$" gives 0x03FF.
    g_pAltExec = BuildItemExec();
    UnlockExecs();
    ASSERT_EQ(Find("~$", &id), 0);
    EXPECT_EQ(id.GetTaskID(), 0x83FF);
    ASSERT_EQ(Find("~T0.S:so", &id), 10);
    // 0x6800 is the writable output so of T0.S, as in the grammar table; the other bit selects the
    // alternate executive. FindItemPtrs has to follow that bit to reach g_pAltExec instead of the
    // active one.
    EXPECT_EQ(id.GetTaskID(), 0x8000 | 0x6800);
    EXPECT_EQ(Name(id), "~T0.S:so");
    DItemPtrs ptrs;
    ASSERT_EQ(b.FindItemPtrs(&id, &ptrs), 10);
    EXPECT_EQ(ptrs.GetExecutive(), g_pAltExec);
    EXPECT_TRUE(ptrs.IsAlternative());
}

TEST_F(BrowserTest, QuickTaskNameComesFirst)
{
    // Task 1 now has the same name as the quick task, and its block the same name as the quick
    // task's block. Both walks could succeed, so the result shows which one is tried first.
    Exec()->GetTask(1)->SetBlockName(u"Q");
    Exec()->GetTask(1)->GetBlkAddr(0)->SetBlockName(u"QB");
    DItemID id;
    ASSERT_EQ(Find("Q.QB", &id), 8);
    // 512 is the index of the quick task, while level tasks count from 0.
    EXPECT_EQ(id.GetTaskIndex(), 512);
    Exec()->GetTask(1)->GetBlkAddr(0)->SetBlockName(u"Z");
    // The quick task's walk fails, so the level task with the same name is tried.
    ASSERT_EQ(Find("Q.Z", &id), 8);
    EXPECT_EQ(id.GetTaskIndex(), 1);
}

// Every item of a configuration from the test-configuration builder: path -> identifier ->
// the same path.
TEST_F(BrowserTest, EveryItemOfABuiltConfigurationRoundTrips)
{
    orvcfg::DemoShape shape;
    shape.nLevels = 2;
    shape.nBoundTasks = 3;
    XExecutive* ex = orvcfg::BuildDemoExec(shape);
    ASSERT_NE(ex, nullptr);
    LockExecs();
    // The swap happens under the executives' lock, so code that takes the same lock does not meet
    // the deleted executive.
    delete g_pActExec;
    g_pActExec = ex;
    UnlockExecs();

    std::vector<std::string> paths = {"$", "*DemoLib", "&DEMO", "^0", "^1"};
    for (XSHORT s = 0; s < 24; ++s) {
        for (const char* obj : {"$", "&DEMO", "^0"}) {
            // Maps the leading character to the kind that IsSpecItemInKind expects: 0 for the
            // executive, 2 for a driver, 4 for a level. The list of paths thereby follows the
            // browser's own table of permitted special items.
            const XSHORT k = obj[0] == '$' ? 0 : (obj[0] == '&' ? 2 : 4);
            if (DItemID::IsSpecItemInKind(s, k))
                paths.push_back(std::string(obj) + ":" + U8(DItemID::GetSpecItemName(s)));
        }
    }
    // Adds the paths of one task: the task, its special items, then its blocks with their pins.
    // The prefix is needed for a driver's task, whose path starts with the driver, and nTaskKind
    // is 5 for a level's task and 6 for the others.
    auto addTask = [&](XSequence* t, const std::string& prefix, XSHORT nTaskKind) {
        paths.push_back(prefix + U8(t->GetBlockName()));
        for (XSHORT s = 0; s < 24; ++s) {
            if (DItemID::IsSpecItemInKind(s, nTaskKind))
                paths.push_back(prefix + U8(t->GetBlockName()) + ":" + U8(DItemID::GetSpecItemName(s)));
        }
        // The table is already flattened and holds the blocks inside sequences, so one loop
        // reaches them without recursion.
        for (XSHORT i = 0; i < t->GetSubTreeBlkCount(); ++i) {
            XBlock* blk = t->GetSubTreeBlkAddr()[i];
            XCHAR buf[256];
            ASSERT_TRUE(blk->GetBlockPath(buf, 256, -1));
            const std::string p = prefix + U8(buf);
            paths.push_back(p);
            XSequence* seq = dynamic_cast<XSequence*>(blk);
            const XSHORT k = seq != nullptr ? 7 : 8;
            for (XSHORT s = 0; s < 24; ++s) {
                if (DItemID::IsSpecItemInKind(s, k))
                    paths.push_back(p + ":" + U8(DItemID::GetSpecItemName(s)));
            }
            if (seq != nullptr) {
                for (XSHORT n = 0; n < seq->GetExtraInCount(); ++n)
                    paths.push_back(p + ":" + U8(seq->GetExtraInName(n)));
                for (XSHORT n = 0; n < seq->GetExtraOutCount(); ++n)
                    paths.push_back(p + ":" + U8(seq->GetExtraOutName(n)));
                // A sequence offers its own inputs and outputs under their extra names. The block
                // lists of inputs, outputs, states and arrays below are for plain blocks, so a
                // sequence must not reach them.
                continue;
            }
            for (XSHORT n = 0; n < blk->GetInCount(); ++n)
                paths.push_back(p + ":" + U8(blk->GetInName(n)));
            for (XSHORT n = 0; n < blk->GetOutCount(); ++n)
                paths.push_back(p + ":" + U8(blk->GetOutName(n)));
            for (XSHORT n = 0; n < blk->GetStatCount(); ++n)
                paths.push_back(p + ":" + U8(blk->GetStatName(n)));
            for (XSHORT n = 0; n < blk->GetArrCount(); ++n)
                paths.push_back(p + ":" + U8(blk->GetArrName(n)));
        }
    };
    addTask(ex->GetQuickTask(), "", 6);
    for (XSHORT t = 0; t < ex->GetTaskCount(); ++t)
        addTask(ex->GetTask(t), "", 5);
    addTask(ex->GetIOTask(0, 0), "&DEMO.", 6);
    // Keeps the round trip from passing on a list that is nearly empty, for example if the builder
    // gave tasks without blocks.
    ASSERT_GT(paths.size(), 100u);
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        DItemID id;
        ASSERT_GE(Find(p, &id), 0);
        // Equality with the input holds because the list was built from full names; an abbreviated
        // path would come back completed.
        EXPECT_EQ(Name(id), p);
        DItemPtrs ptrs;
        EXPECT_EQ(b.FindItemPtrs(&id, &ptrs), id.GetKind());
    }
}

TEST_F(BrowserTest, FindItemPtrsRefusesBadIdentifiers)
{
    struct Row {
        DItemID id;
        XSHORT nResult;
    };
    // The identifiers are put together by hand to reach states that a path search does not yield.
    // 0x2400 | 200 is kind 9 in task 200. An error identifier has the task word 0xFFFF and its
    // code in the block field, so -211 there comes back as XR_SYMBOL_NOT_FOUND, while a code of 0
    // counts as a bad parameter.
    const Row rows[] = {
        {DItemID(0x2400, 0, 0x4000), XR_INVALID_VAR_TYPE},     // u is a Double, not a Long
        {DItemID(0x2400, 0, 0x8009), XR_RANGE_CHECK},          // input 9
        {DItemID(0x2400, 5, 0x8000), XR_RANGE_CHECK},          // block 5 of T0 (5 blocks)
        {DItemID(0x2400, -2, 0x8000), XR_RANGE_CHECK},
        {DItemID(0x1400, 0), XR_INVALID_PARAM},                // block field for a task
        {DItemID(0x2000, 0, 0x8000), XR_INVALID_PARAM},        // item word for a block
        {DItemID(0x2400 | 200, 0, 0x8000), XR_RANGE_CHECK},    // task 200
        {DItemID(0x1800 | 0x120, -1), XR_RANGE_CHECK},         // driver 2's task
        {DItemID(0x1800 | 0x101, -1), XR_RANGE_CHECK},         // driver 0's task 1
        {DItemID(0x0400 | 515, -1), XR_RANGE_CHECK},           // module 2
        {DItemID(0x1000 | 897, -1), XR_RANGE_CHECK},           // level 1
        {DItemID(0x0C00 | 768, -1), XR_RANGE_CHECK},           // archive 0 without archive core
        {DItemID(0x3400 | 895, -1, 0xA006), XR_ASSERTION},     // special item of no kind
        {DItemID(0x3000, 0, 0x8003), XR_RANGE_CHECK},          // array 3
        {DItemID(0x3000, 0, 0x4000), XR_INVALID_VAR_TYPE},     // arr holds Doubles
        {DItemID(0xFFFF, -211), XR_SYMBOL_NOT_FOUND},          // an error identifier's code
        {DItemID(), XR_INVALID_PARAM},                         // empty: no error code
        {DItemID(0xFFFF, 0), XR_INVALID_PARAM},                // a client's "error" with code 0
    };
    for (const Row& r : rows) {
        DItemPtrs ptrs;
        EXPECT_EQ(b.FindItemPtrs(&r.id, &ptrs), r.nResult) << std::hex << r.id.GetTaskID();
        // A refused identifier leaves the pointers empty, so a caller cannot go on with an
        // executive from a half-finished lookup.
        EXPECT_EQ(ptrs.GetExecutive(), nullptr);
    }
    // Block A (TITEM) has 4 inputs, 2 outputs and 2 states: the last pin of each kind is
    // found, the index one past it (equal to the count) is out of range.
    struct Edge {
        // The kind shifted left by ten, with task 0 and the writable bit clear: 10 gives 0x2800
        // for outputs.
        XWORD wKindBits;
        XWORD wLastItem;  // type code and the last index
        XWORD wPastItem;  // the same type code and index = count
        XSHORT nKind;
    };
    const Edge edges[] = {
        {0x2400, 0x8003, 0x8004, DIK_INPUT},   // k (Double) / input 4
        {0x2800, 0x4001, 0x4002, DIK_OUTPUT},  // c (Long) / output 2
        {0x2C00, 0x4001, 0x4002, DIK_STATE},   // n (Long) / state 2
    };
    for (const Edge& e : edges) {
        SCOPED_TRACE(e.nKind);
        DItemID last(e.wKindBits, 0, e.wLastItem);
        DItemID past(e.wKindBits, 0, e.wPastItem);
        DItemPtrs ptrs;
        EXPECT_EQ(b.FindItemPtrs(&last, &ptrs), e.nKind);
        DItemPtrs none;
        EXPECT_EQ(b.FindItemPtrs(&past, &none), XR_RANGE_CHECK);
        EXPECT_EQ(none.GetData(), nullptr);
    }
    // Kinds 14 and 15 resolve to the executive alone; they have no name.
    DItemID k14(0x3800, -1);
    DItemPtrs ptrs;
    EXPECT_EQ(b.FindItemPtrs(&k14, &ptrs), 14);
    XSHORT r = 0;
    EXPECT_EQ(Name(k14, &r), "<null>");
    EXPECT_EQ(r, XR_INVALID_OBJECT_TYPE);
    // A special item that is not allowed for its object, and a type that differs.
    EXPECT_EQ(Name(DItemID(0x3400, -1, 0x6009), &r), "<null>");  // ntick on a task
    EXPECT_EQ(r, XR_SYMBOL_NOT_FOUND);
    // The type in the word must agree with the item: excnt has type code 0xA, as 0xA00D in the
    // grammar table shows, and 0x300D claims code 3.
    EXPECT_EQ(Name(DItemID(0x3400, -1, 0x300D), &r), "<null>");  // excnt as a Short
    EXPECT_EQ(r, XR_INVALID_VAR_TYPE);
    // A special item of the first block of a task names the block, not the task.
    EXPECT_EQ(Name(DItemID(0x3400, 0, 0x8000)), "T0.A:period");
}

TEST_F(BrowserTest, PathsThatDoNotFitTheNameBufferAreRefused)
{
    // A name of 300 characters overflows the browser's name buffer. Identifiers hold indexes, not
    // names, so 0x2001 with block 0 still denotes the block, and just the conversion to a path
    // fails.
    std::u16string longName(300, u'n');
    Blk(1, 0)->SetBlockName(u"X");
    Exec()->GetTask(1)->SetBlockName(longName.c_str());
    XSHORT r = 0;
    EXPECT_EQ(Name(DItemID(0x2001, 0), &r), "<null>");
    EXPECT_EQ(r, XR_NO_SEARCH_SPACE);
}

// ---- Values ---------------------------------------------------------------------------------

TEST_F(BrowserTest, ReadingItemsWithoutValueGivesMinus208)
{
    // Takes in the executive, a module, a driver, a level, both sorts of task, a sequence and a
    // block, which are objects without a value of their own.
    for (const char* p : {"$", "*DemoLib", "&DRV", "^0", "T0", "Q", "T0.S", "T0.A"}) {
        DItemID id;
        ASSERT_GE(Find(p, &id), 0) << p;
        _XAV v{};
        _GTS ts = 0;
        EXPECT_EQ(b.GetValue(&id, &v, &ts, 1), XR_INVALID_OBJECT_TYPE) << p;
        // The failure is reported in the returned code and again inside the value, as an error
        // carrying the same code. The time stamp is set as well, so a client that looks at the
        // value alone still sees what happened and when.
        EXPECT_EQ(XAVType(&v), XAV_ERROR);
        EXPECT_EQ(XAVGetError(&v), XR_INVALID_OBJECT_TYPE);
        EXPECT_NE(ts, 0);
    }
}

TEST_F(BrowserTest, SpecialItemValuesComeFromTheirObjects)
{
    XTask* t0 = Exec()->GetTask(0);
    struct Row {
        const char* path;
        XSHORT nType;
        double dValue;
    };
    // The figures depend on one another. The base tick is 1000000 ns and level 0 runs at 2 ticks,
    // so ^0:period is 0.002 s. T0:nblocks is 3 because it counts direct children; the two blocks
    // inside S are counted by T0.S:nblocks.
    const Row rows[] = {
        {"$:tick", XAV_LARGE, 1000000},  {"$:nlevels", XAV_SHORT, 1}, {"$:ntasks", XAV_SHORT, 3},
        {"&DRV:period", XAV_DOUBLE, 0.002}, {"&DRV:stack", XAV_LONG, 32000}, {"&DRV:exfac", XAV_DWORD, 2},
        {"&DRV:pri", XAV_SHORT, 6},        {"&DRV:ntasks", XAV_SHORT, 1},
        {"^0:ntick", XAV_DWORD, 2},        {"^0:pri", XAV_SHORT, 4},    {"^0:ntasks", XAV_SHORT, 2},
        {"^0:period", XAV_DOUBLE, 0.002},
        {"T0:nblocks", XAV_SHORT, 3},      {"T0.S:nblocks", XAV_SHORT, 2},
        {"T0:stack", XAV_LONG, 48000},     {"T0:exfac", XAV_DWORD, 2},  {"T0:stop", XAV_DWORD, 1},
        {"Q:stack", XAV_LONG, 64000},      {"Q:exfac", XAV_DWORD, 1},
        {"T0:errblk", XAV_SHORT, static_cast<double>(t0->GetErrBlkIndex())},
    };
    for (const Row& r : rows) {
        DItemID id;
        ASSERT_EQ(Find(r.path, &id), 13) << r.path;
        _XAV v{};
        // Success gives the kind of the item, here 13, and not 0 as SetValue does.
        EXPECT_EQ(b.GetValue(&id, &v, nullptr, 1), 13) << r.path;
        EXPECT_EQ(XAVType(&v), r.nType) << r.path;
        EXPECT_EQ(XAVQuality(&v), 0);
        EXPECT_DOUBLE_EQ(GetDoubleFromAnyVar(&v), r.dValue) << r.path;
    }
    // A special item not allowed for its object (ntick of a task) is refused on reading.
    DItemID bad(0x3400, -1, 0x6009);
    _XAV v{};
    EXPECT_EQ(b.GetValue(&bad, &v, nullptr, 1), XR_SYMBOL_NOT_FOUND);
    // Special items are never written.
    DItemID tick;
    Find("$:tick", &tick);
    // Sets the writable bit on purpose, to show that the refusal does not depend on what the
    // identifier claims.
    tick.SetReadWrite();
    EXPECT_EQ(b.SetValue(&tick, &v, nullptr, 1), XR_READ_ONLY);
}

TEST_F(BrowserTest, WritingValuesAndTheWrittenFlag)
{
    XBlock* a = Blk(0, 0);
    DItemID u;
    ASSERT_EQ(Find("T0.A:u", &u), 9);
    _XAV v = XAVDefDouble(0.0);
    // The quality shares the avi word with the type, so it is added by or-ing; assigning it would
    // wipe out the type.
    v.avi = static_cast<XWORD>(v.avi | XAVQ_GOOD);
    _GTS ts = 0;
    // The same value: the written flag stays clear.
    EXPECT_EQ(b.SetValue(&u, &v, &ts, 1), 0);
    EXPECT_EQ(a->GetInAddr(0)->xav.avi & XAVI_WRITTEN, 0);
    EXPECT_NE(ts, 0);
    XAVSetDouble(&v, 2.5);
    EXPECT_EQ(b.SetValue(&u, &v, nullptr, 1), 0);
    EXPECT_NE(a->GetInAddr(0)->xav.avi & XAVI_WRITTEN, 0);
    _XAV r{};
    EXPECT_EQ(b.GetValue(&u, &r, nullptr, 1), 9);
    EXPECT_DOUBLE_EQ(XAVGetDouble(&r), 2.5);
    EXPECT_EQ(XAVQuality(&r), XAVQ_GOOD);

    // The server decides what may be written: a client's read/write bit changes nothing.
    u.ResetReadWrite();
    XAVSetDouble(&v, 3.0);
    EXPECT_EQ(b.SetValue(&u, &v, nullptr, 1), 0);
    EXPECT_DOUBLE_EQ(XAVGetDouble(&a->GetInAddr(0)->xav), 3.0);
    DItemID ro;
    ASSERT_EQ(Find("T0.A:ro", &ro), 9);
    ro.SetReadWrite();
    ts = 0;
    EXPECT_EQ(b.SetValue(&ro, &v, &ts, 1), XR_READ_ONLY);
    EXPECT_EQ(XAVGetLong(&a->GetInAddr(1)->xav), 0);
    EXPECT_EQ(ts, 0);  // a refused write leaves the stamp alone
    // An output of a plain block, a state and an array element, each read-only in the block
    // although the identifier claims otherwise.
    for (const char* p : {"T0.A:y", "T0.A:n", "T0.A:rdo[0]"}) {
        DItemID id;
        ASSERT_GE(Find(p, &id), 0);
        id.SetReadWrite();
        EXPECT_EQ(b.SetValue(&id, &v, nullptr, 1), XR_READ_ONLY) << p;
    }

    // The pointer form (parameter blocks) converts: a Double into a Long.
    DItemPtrs ptrs;
    ASSERT_EQ(b.FindItemPtrs(&ro, &ptrs), 9);
    XAVSetDouble(&v, 7.0);
    // The same input was refused through its identifier a few lines above. The pointer form
    // accepts it, so callers of this form have to decide for themselves whether the write is
    // allowed.
    EXPECT_EQ(b.SetValue(&ptrs, 9, &v, nullptr, 1), 0);
    EXPECT_EQ(XAVGetLong(&a->GetInAddr(1)->xav), 7);
    XAVSetDouble(&v, 1e12);
    // 1e12 exceeds the largest Long, 2147483647, so that limit is stored. XR_FALSE tells the
    // caller that a value was written, but not the one given.
    EXPECT_EQ(b.SetValue(&ptrs, 9, &v, nullptr, 1), XR_FALSE);  // saturated
    EXPECT_EQ(XAVGetLong(&a->GetInAddr(1)->xav), 0x7FFFFFFF);

    // A sequence's own output (a Double) and a writable state (a Long: 1e12 saturates).
    DItemID so, st;
    ASSERT_EQ(Find("T0.S:so", &so), 10);
    // The value is still 1e12. The output is a Double and takes it whole, giving 0, while the Long
    // state after it has to saturate and gives XR_FALSE.
    EXPECT_EQ(b.SetValue(&so, &v, nullptr, 1), 0);
    ASSERT_EQ(Find("T0.A:s", &st), 11);
    EXPECT_EQ(b.SetValue(&st, &v, nullptr, 1), XR_FALSE);
}

TEST_F(BrowserTest, ArrayElements)
{
    DItemID el, whole;
    ASSERT_EQ(Find("T0.A:arr[1]", &el), 12);
    ASSERT_EQ(Find("T0.A:arr", &whole), 12);
    _XAV v = XAVDefDouble(4.5);
    EXPECT_EQ(b.SetValue(&el, &v, nullptr, 1), 0);
    _XAV r{};
    EXPECT_EQ(b.GetValue(&el, &r, nullptr, 1), 12);
    EXPECT_DOUBLE_EQ(XAVGetDouble(&r), 4.5);
    // An array without an index has no single value, so both reading and writing need an element
    // such as arr[1].
    EXPECT_EQ(b.GetValue(&whole, &r, nullptr, 1), XR_INVALID_PARAM);
    EXPECT_EQ(b.SetValue(&whole, &v, nullptr, 1), XR_INVALID_PARAM);
}

TEST_F(BrowserTest, LockNotObtainedWithin1000msGivesMinus102)
{
    DItemID u;
    ASSERT_EQ(Find("T0.A:u", &u), 9);
    OSMutex& lock = Exec()->GetTask(0)->GetRunLock();
    // Two signals order the threads: taken tells the test that the lock is really held before it
    // starts to read, and done tells the holder to release it. Without the first, the read could
    // win the lock and succeed.
    std::promise<void> taken, done;
    std::thread holder([&] {
        lock.Take();
        taken.set_value();
        done.get_future().wait();
        lock.Give();
    });
    taken.get_future().wait();
    _XAV v{};
    _GTS ts = 0;
    // The last argument 1 asks for the task's lock. The wait is limited, so the call returns
    // although the holder keeps the lock until the test has finished its checks.
    EXPECT_EQ(b.GetValue(&u, &v, &ts, 1), XR_TIMEOUT);
    EXPECT_EQ(XAVType(&v), XAV_ERROR);
    EXPECT_EQ(XAVGetError(&v), XR_TIMEOUT);
    EXPECT_NE(ts, 0);
    EXPECT_EQ(b.SetValue(&u, &v, nullptr, 1), XR_TIMEOUT);
    _RGTD dgn{};
    DItemID t0;
    Find("T0", &t0);
    // Without locking the value is read at once.
    EXPECT_EQ(b.GetValue(&u, &v, nullptr, 0), 9);
    // Must come before join, because the holder waits for this signal and would otherwise keep
    // both threads waiting forever.
    done.set_value();
    holder.join();
    // Works again once the lock is free, so the earlier timeouts left no lock taken in the
    // browser.
    EXPECT_EQ(b.GetTaskDgn(&t0, &dgn), 0);
}

TEST_F(BrowserTest, ObjectLocks)
{
    DItemPtrs ptrs;
    DItemID id;
    struct Row {
        const char* path;
        OSMutex* lock;
    };
    // The lock follows the owner of the data: drivers and levels have their own, and a task's lock
    // also covers its nested blocks and their pins. The executive, its modules and $:tick have
    // none.
    const Row rows[] = {
        {"$", nullptr},
        {"*DemoLib", nullptr},
        {"$:tick", nullptr},
        {"&DRV", &Exec()->GetIODriver(0)->pDriver->GetDrvLock()},
        {"&DRV:excnt", &Exec()->GetIODriver(0)->pDriver->GetDrvLock()},
        {"^0", &Exec()->GetLevel(0)->GetLevelLock()},
        {"^0:excnt", &Exec()->GetLevel(0)->GetLevelLock()},
        {"T0", &Exec()->GetTask(0)->GetRunLock()},
        {"T0.S.P:u", &Exec()->GetTask(0)->GetRunLock()},
        {"T0.S:excnt", &Exec()->GetTask(0)->GetRunLock()},
        {"&DRV.DT.DB:y", &Exec()->GetIOTask(0, 0)->GetRunLock()},
    };
    for (const Row& r : rows) {
        const XSHORT k = Find(r.path, &id);
        ASSERT_GE(k, 0) << r.path;
        ASSERT_EQ(b.FindItemPtrs(&id, &ptrs), k);
        EXPECT_EQ(b.GetObjSem(&ptrs, k), r.lock) << r.path;
        // Succeeds even where there is no lock, so callers need no special case. GiveObjSem takes
        // no argument and relies on what the browser has taken, hence each take is paired with a
        // give before the next row.
        EXPECT_TRUE(b.TakeObjSem(&ptrs, k));
        b.GiveObjSem();
    }
}

// ---- Configuration and diagnostics ----------------------------------------------------------

TEST_F(BrowserTest, ConfigurationRecords)
{
    DItemID id;
    Find("T0", &id);
    _RGTC tc{};
    ASSERT_EQ(b.GetTaskCfg(&id, &tc), 0);
    EXPECT_EQ(tc.nBlkCount, 3);
    EXPECT_EQ(tc.lStackSize, 48000);
    EXPECT_EQ(tc.dwTickFactor, 2u);
    EXPECT_EQ(tc.dwStop, 1u);
    EXPECT_EQ(tc.llBaseTick, 1000000);

    _RGQTC qc{};
    // A driver's task has kind 6, the same as the quick task, so it answers the quick-task request
    // and not GetTaskCfg.
    Find("&DRV.DT", &id);
    ASSERT_EQ(b.GetQTaskCfg(&id, &qc), 0);
    EXPECT_EQ(qc.nPriority, Exec()->GetQuickTaskPriority());
    EXPECT_EQ(qc.nBlkCount, 1);

    _RGLC lc{};
    Find("^0", &id);
    ASSERT_EQ(b.GetLevelCfg(&id, &lc), 0);
    EXPECT_EQ(lc.nTaskCount, 2);
    // The level's ticks per base equal T0's tick factor of 2, and ^0 holds two of the three tasks
    // counted in the executive's record further down.
    EXPECT_EQ(lc.dwTicksPerBase, 2u);
    EXPECT_EQ(lc.nPriority, 4);

    _RGSC sc{};
    Find("T0.S", &id);
    ASSERT_EQ(b.GetSeqCfg(&id, &sc), 0);
    EXPECT_EQ(sc.nBlkCount, 2);
    _RGSD sd{};
    ASSERT_EQ(b.GetSeqDgn(&id, &sd), 0);
    EXPECT_EQ(sd.wRTFlags, Exec()->GetTask(0)->GetBlkAddr(1)->GetRTFlags());
    _RGQTD qd{};
    Find("Q", &id);
    ASSERT_EQ(b.GetQTaskDgn(&id, &qd), 0);
    _RGLD ld{};
    Find("^0", &id);
    ASSERT_EQ(b.GetLevelDgn(&id, &ld), 0);

    _RGEC ec{};
    Find("$", &id);
    ASSERT_EQ(b.GetExecCfg(&id, &ec), 0);
    EXPECT_EQ(ec.nModules, 2);
    EXPECT_EQ(ec.nDrivers, 1);
    EXPECT_EQ(ec.nArchives, 0);
    EXPECT_EQ(ec.nQuickTasks, 1);
    EXPECT_EQ(ec.nTasks, 3);
    EXPECT_EQ(ec.nLevels, 1);
    _RGED ed{};
    ASSERT_EQ(b.GetExecDgn(&id, &ed), 0);
    EXPECT_NE(ed.tsNow, 0);

    _RGDC dc{};
    Find("&DRV", &id);
    ASSERT_EQ(b.GetIODrvCfg(&id, &dc), 0);
    EXPECT_EQ(U8(dc.pszModule), "DemoLib");
    EXPECT_EQ(U8(dc.pszPrefix), "DRV");
    EXPECT_EQ(U8(dc.pszName1), "DemoDrv");
    EXPECT_EQ(dc.lStackSize, 32000);
    EXPECT_DOUBLE_EQ(dc.dPeriod, 0.002);
    EXPECT_EQ(dc.nTaskCount, 1);
    // The record holds pointers to strings, so it is cleared after they have been compared and not
    // before.
    DClearIODrvCfg(&dc);
    _RGDD dd{};
    EXPECT_EQ(b.GetIODrvDgn(&id, &dd), 0);

    // A record for another kind is refused before anything is looked up.
    Find("T0.A", &id);
    EXPECT_EQ(b.GetTaskCfg(&id, &tc), XR_INVALID_OBJECT_TYPE);
    EXPECT_EQ(b.GetExecCfg(&id, &ec), XR_INVALID_OBJECT_TYPE);
    // A null record is enough here, because the block's class is refused before the record would
    // be filled.
    EXPECT_EQ(b.GetTrndCfg(&id, nullptr), XR_INVALID_OBJECT_TYPE);  // not a trend block
    Find("T0", &id);
    EXPECT_EQ(b.GetSeqDgn(&id, nullptr), XR_INVALID_OBJECT_TYPE);
}

// ---- Archives ---------------------------------------------------------------------------

TEST_F(BrowserTest, ArchivesOfTheArchiveCore)
{
    ACore* core = new ACore();
    // Sets the room for two archives before they are added; their order gives them the indexes 0
    // and 1.
    ASSERT_TRUE(core->SetArcCount(2));
    ASSERT_TRUE(core->AddArchive(u"A1", AARC_TYPE_RAM, 4096, 10, 0, 0.0));
    ASSERT_TRUE(core->AddArchive(u"Days", AARC_TYPE_FILE, 8192, 30, 1 << 20, 60.0));
    Exec()->AddArcCore(core);  // the executive deletes it
    DItemID id;
    void* obj = nullptr;
    ASSERT_EQ(Find("@Days", &id, &obj), 3);
    // Kind 3 shifted left by ten is 0x0C00. Archives count from 768, so 769 is the second one,
    // Days.
    EXPECT_EQ(id.GetTaskID(), 0x0C00 | 769);
    EXPECT_EQ(obj, core->GetArchive(1));
    EXPECT_EQ(Name(id), "@Days");
    EXPECT_EQ(Find("@days", &id), XR_SYMBOL_NOT_FOUND);
    EXPECT_EQ(Find("@SystemLog", &id), XR_SYMBOL_NOT_FOUND);  // reached by its index only
    EXPECT_EQ(Find("@A1:excnt", &id), XR_SYMBOL_NOT_FOUND);
    Find("@Days", &id);
    _RGAC ac{};
    ASSERT_EQ(b.GetArcCfg(&id, &ac), 0);
    EXPECT_EQ(ac.nType, AARC_TYPE_FILE);
    EXPECT_EQ(ac.lBufSize, 8192);
    EXPECT_EQ(ac.lIndexSize, 30);
    EXPECT_EQ(ac.llFileParam, 1 << 20);
    EXPECT_DOUBLE_EQ(ac.dFileParam, 60.0);
    _RGEC ec{};
    Find("$", &id);
    ASSERT_EQ(b.GetExecCfg(&id, &ec), 0);
    EXPECT_EQ(ec.nArchives, 2);
    DNamesAndIDs l(&b);
    // The children of the executive are numbered across kinds: modules take 0 and 1 and the driver
    // 2, so 3 is the first archive. With a limit of 2 the list holds A1 as entry 0 and Days as
    // entry 1, and then stops.
    XSHORT pos = 3;  // after the modules and the driver
    EXPECT_EQ(l.BrowseItem(&id, &pos, 2), XR_FALSE);
    _DNTII* e = nullptr;
    l.GetIndexedItem(1, &e);
    EXPECT_EQ(U8(e->pszName), "Days");
    EXPECT_EQ(e->ID.GetTaskID(), 0x0C00 | 769);
    // 770 would be the third archive and equals the count of 2 added to 768, the first index out
    // of range.
    DItemID a3(0x0C00 | 770, -1);
    DItemPtrs ptrs;
    EXPECT_EQ(b.FindItemPtrs(&a3, &ptrs), XR_RANGE_CHECK);
    // The system log archive (index 895) exists even without an executive.
    DItemID log(0x0C00 | 895, -1);
    ASSERT_EQ(b.FindItemPtrs(&log, &ptrs), 3);
    // Index 895 leads to the global configuration and not into the archive core, which is why it
    // resolves below even with the alternative bit set while no alternate executive exists.
    EXPECT_EQ(ptrs.GetData(), &g_cfgALogArc);
    EXPECT_EQ(b.GetArcCfg(&log, &ac), 0);
    EXPECT_EQ(ac.nType, g_cfgALogArc.nType);
    log.SetAlternative();
    EXPECT_EQ(b.FindItemPtrs(&log, &ptrs), 3);
    XSHORT r = 0;
    EXPECT_EQ(Name(log, &r), "<null>");
    EXPECT_EQ(r, XR_SYMBOL_NOT_FOUND);
    log.ResetAlternative();
    EXPECT_EQ(Name(log, &r), "<null>");
    // Naming does go through the executive. With the alternative bit there is none to ask, hence
    // XR_SYMBOL_NOT_FOUND; in the active one 895 lies beyond the two archives, hence
    // XR_RANGE_CHECK.
    EXPECT_EQ(r, XR_RANGE_CHECK);
}

}  // namespace

namespace {

// A task with many children (looked up through the browser's sorted index): flattened indexes
// agree with the task's sub-tree table, and a name that several siblings share is followed
// into the first one that holds the rest of the path.
TEST_F(BrowserTest, LargeSequencesGiveTheSameIndexesAsTheTable)
{
    std::vector<XBlock*> blocks;
    // Child 3 is a plain block and child 5 a sequence, both named D. Children 5 and 20 each bring
    // two nested blocks, so the flattened table has 44 entries.
    for (int i = 0; i < 40; ++i) {
        if (i == 5 || i == 20) {
            XSequence* s = new XSequence();
            s->SetBlockName(i == 5 ? u"D" : u"S");
            Fill(s, {Item(u"Z"), Item(u"W")});
            blocks.push_back(s);
        } else {
            blocks.push_back(Item(U16(i == 3 ? "D" : "B" + std::to_string(i)).c_str()));
        }
    }
    XTask* t = new XTask();
    t->SetBlockName(u"Big");
    t->SetTimingParams(1, 0, 0);
    // The blocks must be in place before FinishTask, and the task finished before it joins the
    // executive, because the sub-tree table is read right after.
    ASSERT_TRUE(Fill(t, blocks) && FinishTask(t));
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    ASSERT_TRUE(ex->SetTaskCount(1));
    ASSERT_EQ(ex->AddExecTask(t), 0);
    LockExecs();
    delete g_pActExec;
    g_pActExec = ex;
    UnlockExecs();
    XBlock** table = t->GetSubTreeBlkAddr();
    for (XSHORT i = 0; i < t->GetSubTreeBlkCount(); ++i) {
        XCHAR buf[64];
        ASSERT_TRUE(table[i]->GetBlockPath(buf, 64, -1));
        DItemID id;
        void* obj = nullptr;
        const XSHORT r = b.FindExactSymbol(buf, &id, &obj);
        ASSERT_GE(r, 7) << U8(buf);
        if (U8(buf) == "Big.D") {
            EXPECT_EQ(id.GetBlockID(), 3);  // the first D
            // Entries 3 and 5 both have the path Big.D, and the search gives 3 for either. The
            // exact comparison below would fail for entry 5.
            continue;
        }
        EXPECT_EQ(id.GetBlockID(), i) << U8(buf);
        EXPECT_EQ(obj, table[i]);
        EXPECT_EQ(Name(id), U8(buf));
    }
    DItemID id;
    ASSERT_EQ(Find("Big.D.Z:u", &id), 9);
    // The first D, at 3, has no child Z, so the search moves on to the sequence at 5, whose first
    // child is at 6.
    EXPECT_EQ(id.GetBlockID(), 6);
    EXPECT_EQ(Find("Big.B39:y", &id), 10);
    // Four nested blocks lie before child 39, two in each sequence, which moves it from 39 to 43.
    EXPECT_EQ(id.GetBlockID(), 43);
    // Neither D has such a child, so trying the siblings in turn has to end in an error and not in
    // a partial match.
    EXPECT_EQ(Find("Big.D.Nope", &id), XR_SYMBOL_NOT_FOUND);
}

}  // namespace

namespace {

// A trend block: its configuration and read-out report what they were given.
class TTrend : public XBlockClass<TTrend, XArcBlock> {
public:
    static const _XCR s_TTrendRgs;
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override { return XR_OK; }
    XSHORT Exit() override { return XR_OK; }
    XRESULT GetCfg(_RTGC* p) override
    {
        pCfg = p;
        // An unusual result, neither 0 nor an error code, lets the test see that the browser
        // passes the block's own answer through.
        return 7;
    }
    // Writes one 32-bit word and reports the stream's result as the length, so the test can expect
    // 4 bytes from TrndRead.
    XRESULT ReadDataToStream(_DTRS* p, GMemStream* s, XLONG* plLen) override
    {
        pState = p;
        const XDWORD dw = 0xA1B2C3D4;
        *plLen = s->WriteXDW(&dw);
        return XR_OK;
    }
    // Keeps the address received, without owning or reading what it points to, for comparison in
    // the test.
    _RTGC* pCfg = nullptr;
    _DTRS* pState = nullptr;
};
const _XCR TTrend::s_TTrendRgs = {
    u"TTREND", {0x34E2CE72, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &TTrend::NewInstance};
// XCF_TREND marks the class as a trend block; the empty tables give it no pins, so the test
// exercises nothing but the two requests.
const XBlockClassInfo TTrend::s_ClassInfo = {&s_TTrendRgs, -1, u"TEST", XCF_TREND, nullptr, 0, nullptr, 0,
                                             nullptr, 0, nullptr, 0};

TEST_F(BrowserTest, TrendBlocksAnswerTheirOwnRequests)
{
    TTrend* tr = new TTrend();
    tr->SetBlockName(u"TR");
    XTask* t = new XTask();
    t->SetBlockName(u"TT");
    t->SetTimingParams(1, 0, 0);
    // NT is an ordinary block beside the trend block, with the same kind 8, so the refusal further
    // down must come from its class and not from its kind.
    ASSERT_TRUE(Fill(t, {tr, Item(u"NT")}) && FinishTask(t));
    XExecutive* ex = new XExecutive();
    ex->SetTickNanoSecSize(1000000);
    ASSERT_TRUE(ex->SetTaskCount(1));
    ASSERT_EQ(ex->AddExecTask(t), 0);
    LockExecs();
    delete g_pActExec;
    g_pActExec = ex;
    UnlockExecs();
    DItemID id;
    ASSERT_EQ(Find("TT.TR", &id), 8);
    // Plain integers serve as records. TTrend stores their addresses without reading through them,
    // so their real size and layout do not matter.
    int cfg = 0, state = 0;
    EXPECT_EQ(b.GetTrndCfg(&id, reinterpret_cast<_RTGC*>(&cfg)), 7);
    EXPECT_EQ(tr->pCfg, reinterpret_cast<_RTGC*>(&cfg));
    GMemStream s(nullptr, 64);
    XLONG n = 0;
    EXPECT_EQ(b.TrndRead(&id, reinterpret_cast<_DTRS*>(&state), &s, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(tr->pState, reinterpret_cast<_DTRS*>(&state));
    ASSERT_EQ(Find("TT.NT", &id), 8);
    EXPECT_EQ(b.GetTrndCfg(&id, reinterpret_cast<_RTGC*>(&cfg)), XR_INVALID_OBJECT_TYPE);
    EXPECT_EQ(b.TrndRead(&id, reinterpret_cast<_DTRS*>(&state), &s, &n), XR_INVALID_OBJECT_TYPE);
    ASSERT_EQ(Find("TT", &id), 5);
    // A task is refused on its kind, before there is a block whose class could be examined.
    EXPECT_EQ(b.TrndRead(&id, reinterpret_cast<_DTRS*>(&state), &s, &n), XR_INVALID_OBJECT_TYPE);
}

}  // namespace
