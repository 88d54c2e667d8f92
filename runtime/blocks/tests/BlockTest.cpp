// Block model and pins: paths, slices, containers, RT flags, descriptors, the input update
// and the string ownership of pin values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include "BlockFixtures.h"
#include "ExampleBlock.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XStrings.h"

namespace {

std::u16string Str(const XCHAR* s) { return s != nullptr ? std::u16string(s) : u"(null)"; }

// Task1 (level task) > Sub (sequence) > GAIN1 (BGain).
struct PathTree {
    PathTree()
    {
        task = new TestSeq(u"Task1", 0x000E);
        task->SetOwnerSeq(task);  // a task is its own owner
        sub = new TestSeq(u"Sub", XCF_SEQUENCE, 1);
        gain = new BGain;
        gain->SetBlockName(u"GAIN1");
        src = new TableBlock(0, 2, 0, 0, u"SRC");
        src->outTable = {{u"a", -1, {}}, {u"b", -1, {}}};
        root.reset(task);
        task->AllocateBlockArray(1);
        task->AddBlock(sub);
        sub->SetOwnerSeq(task);
        sub->AllocateBlockArray(2);
        sub->AddBlock(src);
        sub->AddBlock(gain);
        src->SetOwnerSeq(sub);
        gain->SetOwnerSeq(sub);
        sub->Allocate(1 + 0 + 2, 2 + 1, 1, 0);
    }
    std::unique_ptr<TestSeq> root;
    TestSeq* task;
    TestSeq* sub;
    TableBlock* src;
    BGain* gain;
};

TEST(BlockPath, PathsCutAndPinNames)
{
    PathTree t;
    struct Case {
        XSHORT size;
        XSHORT pin;
        const char16_t* text;
        bool ok;
    } cases[] = {
        {64, -1, u"Task1.Sub.GAIN1", true},
        {64, 0, u"Task1.Sub.GAIN1:u", true},
        {64, 1, u"Task1.Sub.GAIN1:k", true},
        {64, 2, u"Task1.Sub.GAIN1:y", true},
        {64, 3, u"Task1.Sub.GAIN1:n", true},
        {16, -1, u"Task1.Sub.GAIN1", true},   // exactly fits
        {15, -1, u"ask1.Sub.GAIN1", false},   // last size - 1 characters
        {10, -1, u"Sub.GAIN1", false},
        {9, -1, u"ub.GAIN1", false},          // cut inside a segment
        {4, -1, u"IN1", false},               // cut inside the block's own name
        {1, -1, u"", false},
        {18, 0, u"Task1.Sub.GAIN1:u", true},
        {17, 0, u"Task1.Sub.GAIN1:", false},  // pin name cut
    };
    for (const Case& c : cases) {
        std::vector<XCHAR> buf(c.size + 4, u'#');
        XBOOL r = t.gain->GetBlockPath(buf.data(), c.size, c.pin);
        EXPECT_EQ(r != 0, c.ok) << "size " << c.size << " pin " << c.pin;
        EXPECT_EQ(Str(buf.data()), c.text) << "size " << c.size << " pin " << c.pin;
        EXPECT_EQ(buf[c.size], u'#') << "wrote past the buffer";
    }
    XCHAR buf[64];
    // A pin number equal to the sum of the four counts (2 + 1 + 1 + 0) names no pin.
    EXPECT_FALSE(t.gain->GetBlockPath(buf, 64, 4));
    EXPECT_FALSE(t.gain->GetBlockPath(buf, 64, -2));
    // The path of a block directly in a task, and of the task itself.
    EXPECT_TRUE(t.sub->GetBlockPath(buf, 64, -1));
    EXPECT_EQ(Str(buf), u"Task1.Sub");
    EXPECT_TRUE(t.task->GetBlockPath(buf, 64, -1));
    EXPECT_EQ(Str(buf), u"Task1");
}

TEST(BlockPath, InputPaths)
{
    PathTree t;
    _XIV* u = t.gain->GetInAddr(BGain::IN_U);
    XCHAR buf[64];
    struct Case {
        XSHORT srcBlock, srcIndex;
        const char16_t* text;
        bool ok;
    } cases[] = {
        {XIV_NOT_CONNECTED, -1, u"", true},
        {0, 1, u"Task1.Sub.SRC:b", true},    // output 1 of block 0
        {-1, 0, u"Task1.Sub:sin0", true},    // input 0 of the owning sequence
        {5, 0, u"", false},                  // no such block
        {0, 2, u"", false},                  // no such output
    };
    for (const Case& c : cases) {
        u->nSrcBlock = c.srcBlock;
        u->nSrcIndex = c.srcIndex;
        EXPECT_EQ(t.gain->GetBlockInPath(buf, 64, BGain::IN_U) != 0, c.ok) << c.srcBlock;
        EXPECT_EQ(Str(buf), c.text) << c.srcBlock;
    }
    EXPECT_FALSE(t.gain->GetBlockInPath(buf, 64, 2));
}

TEST(BlockPath, OwnerTaskPeriodAndTick)
{
    PathTree t;
    t.task->m_dPeriod = 0.05;
    t.task->m_dwTick = 5;
    EXPECT_EQ(t.gain->GetOwnerTask(), t.task);
    EXPECT_DOUBLE_EQ(t.gain->GetPeriod(), 0.05);
    EXPECT_EQ(t.gain->GetTickFactor(), 5u);
    EXPECT_EQ(t.gain->GetOwnerExec(), nullptr);
    BGain loose;
    EXPECT_EQ(loose.GetOwnerTask(), nullptr);
    EXPECT_EQ(loose.GetPeriod(), 0.0);
}

TEST(BlockModel, SlicesFollowOneAnother)
{
    // A block without states keeps its state pointer null and the cursor unmoved.
    TableBlock a(2, 1, 0, 0), b(1, 2, 3, 0);
    _XIV ins[3]{};
    _XOV outs[3]{};
    _XSV stats[3]{};
    _XIV* pi = ins;
    _XOV* po = outs;
    _XSV* ps = stats;
    _XABV* pa = nullptr;
    a.SetVariablePointers(&pi, &po, &ps, &pa, 0);
    _XIV* pIn;
    _XOV* pOut;
    _XSV* pStat;
    _XABV* pArr;
    a.GetVariablePointers(&pIn, &pOut, &pStat, &pArr);
    EXPECT_EQ(pIn, ins);
    EXPECT_EQ(pOut, outs);
    EXPECT_EQ(pStat, nullptr);
    EXPECT_EQ(pArr, nullptr);
    EXPECT_EQ(ps, stats);
    EXPECT_EQ(pi, ins + 2);
    b.SetVariablePointers(&pi, &po, &ps, &pa, 0);
    EXPECT_EQ(b.GetInAddr(0), ins + 2);
    EXPECT_EQ(b.GetOutAddr(0), outs + 1);
    EXPECT_EQ(b.GetStatAddr(2), stats + 2);
    EXPECT_EQ(ps, stats + 3);
}

TEST(BlockModel, ArrayPools)
{
    TableBlock b(0, 0, 0, 2);
    _XABV arrs[2]{};
    arrs[0].lByteSize = 24;
    arrs[1].lByteSize = 16;
    arrs[1].wFlags = XAF_PERSISTENT;
    _XABV* pa = arrs;
    b.SetVariablePointers(nullptr, nullptr, nullptr, &pa, 0);
    XLONG n = -1, p = -1;
    b.GetArrSize(0, &n, &p);
    EXPECT_EQ(n, 24);
    EXPECT_EQ(p, 0);
    b.GetArrSize(1, &n, &p);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(p, 16);
    XBYTE normal[24], persistent[16];
    XBYTE* cn = normal;
    XBYTE* cp = persistent;
    b.SetArrDataPtr(0, &cn, &cp);
    b.SetArrDataPtr(1, &cn, &cp);
    EXPECT_EQ(arrs[0].pData, normal);
    EXPECT_EQ(arrs[1].pData, persistent);
    EXPECT_EQ(cn, normal + 24);
    EXPECT_EQ(cp, persistent + 16);
}

TEST(BlockModel, ContainerCapacity)
{
    TestSeq seq(u"S", XCF_SEQUENCE);
    EXPECT_EQ(seq.GetBlkCount(), -1);
    EXPECT_EQ(seq.GetBlkAddr(0), nullptr);             // no array yet
    EXPECT_EQ(seq.AddBlock(nullptr), XR_RANGE_CHECK);
    ASSERT_TRUE(seq.AllocateBlockArray(2));
    auto* a = new TableBlock(0, 0);
    auto* b = new TableBlock(0, 0);
    TableBlock c(0, 0);
    EXPECT_EQ(seq.GetBlkAddr(0), nullptr);
    EXPECT_EQ(seq.AddBlock(a), 0);
    EXPECT_EQ(seq.AddBlock(b), 1);
    EXPECT_EQ(seq.AddBlock(&c), XR_RANGE_CHECK);  // stays the caller's
    EXPECT_EQ(seq.GetBlkCount(), 2);
    EXPECT_EQ(seq.GetBlkAddr(1), b);
    EXPECT_EQ(*seq.GetBlkPtrAddr(0), a);
    for (XSHORT i : {XSHORT(2), XSHORT(-1), XSHORT(-32768), XSHORT(32767)}) {
        EXPECT_EQ(seq.GetBlkAddr(i), nullptr) << i;
        EXPECT_EQ(seq.GetBlkPtrAddr(i), nullptr) << i;
    }
    EXPECT_FALSE(seq.AllocateBlockArray(4));  // would orphan the blocks it holds
}

TEST(BlockModel, RTFlags)
{
    BGain g;
    EXPECT_EQ(g.GetRTFlags(), 0x0001);
    EXPECT_EQ(g.AddRTFlags(XRTF_TRACE), 0x0401);
    EXPECT_EQ(g.RemoveRTFlags(XRTF_ENABLED), 0x0400);
    EXPECT_EQ(g.GetRTFlags(), 0x0400);
}

TEST(BlockModelThreads, RTFlagChangesAreNotLost)
{
    // Two threads toggle disjoint bits; every change of the other thread must survive.
    BGain g;
    g.SetRTFlags(0);
    auto toggler = [&g](XWORD bit) {
        for (int i = 0; i < 20000; ++i) {
            g.AddRTFlags(bit);
            g.RemoveRTFlags(bit);
        }
        g.AddRTFlags(bit);
    };
    std::thread t1(toggler, XWORD{0x0004});
    std::thread t2(toggler, XWORD{0x0200});
    t1.join();
    t2.join();
    EXPECT_EQ(g.GetRTFlags(), 0x0204);
}

TEST(BlockModel, NamesAreOwnedCopies)
{
    BGain g;
    char16_t name[] = u"GAIN1";
    EXPECT_TRUE(g.SetBlockName(name));
    name[0] = u'X';
    EXPECT_EQ(Str(g.GetBlockName()), u"GAIN1");
    EXPECT_TRUE(g.SetBlockName(g.GetBlockName()));  // itself
    EXPECT_EQ(Str(g.GetBlockName()), u"GAIN1");
    EXPECT_TRUE(g.SetBlockName(nullptr));
    EXPECT_EQ(g.GetBlockName(), nullptr);
    XSHORT w = 0, h = 0, n = 7;
    g.GetOrigBlockSize(&w, &h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 100);
    EXPECT_EQ(g.GetSymbolItemArr(&n), nullptr);
    EXPECT_EQ(n, 0);
}

// ---- Descriptors ----------------------------------------------------------------------------

TEST(PinDescriptors, DefaultsTakeTheLiveTypeWord)
{
    TableBlock b(2, 1, 1, 1);
    _XIV ins[2]{};
    _XOV outs[1]{};
    _XSV stats[1]{};
    _XABV arrs[1]{};
    ins[0].xav.avi = 0x80C0;
    outs[0].avi = 0x40C0;
    stats[0].avi = 0x1000;
    arrs[0].lByteSize = 40;
    _XIV* pi = ins;
    _XOV* po = outs;
    _XSV* ps = stats;
    _XABV* pa = arrs;
    b.SetVariablePointers(&pi, &po, &ps, &pa, 0);

    _XII ii;
    ASSERT_TRUE(b.GetInitInVar(0, &ii));
    EXPECT_EQ(Str(ii.pszName), u"");
    EXPECT_EQ(ii.lHelp, -1);
    EXPECT_EQ(ii.Cfg.wFlags, 0x0300);
    EXPECT_EQ(ii.Cfg.wTypes, 0x2FFE);
    EXPECT_EQ(ii.Cfg.dMin, -1.7976931348623157e308);
    EXPECT_EQ(ii.Cfg.dMax, 1.7976931348623157e308);
    EXPECT_EQ(ii.Cfg.xDefault.nSrcBlock, -1);
    EXPECT_EQ(ii.Cfg.xDefault.nSrcIndex, 0);
    EXPECT_EQ(ii.Cfg.xDefault.xav.avi, 0x80C0);
    _XOI oi;
    ASSERT_TRUE(b.GetInitOutVar(0, &oi));
    EXPECT_EQ(oi.Cfg.wFlags, 0x0100);
    EXPECT_EQ(oi.Cfg.xDefault.avi, 0x40C0);
    _XSI si;
    ASSERT_TRUE(b.GetInitStatVar(0, &si));
    EXPECT_EQ(si.Cfg.wFlags, 0);
    EXPECT_EQ(si.Cfg.xDefault.avi, 0x1000);
    _XABI ai;
    ASSERT_TRUE(b.GetInitArrVar(0, &ai));
    EXPECT_EQ(ai.Cfg.wFlags, 0xFFFF);
    EXPECT_EQ(ai.Cfg.xDefault.lByteSize, 40);
    EXPECT_EQ(ai.pszDefault, nullptr);
    EXPECT_FALSE(b.GetInitInVar(2, &ii));  // beyond the count
    EXPECT_FALSE(b.GetInitArrVar(-1, &ai));
    EXPECT_EQ(b.GetInName(0), nullptr);
    EXPECT_EQ(b.GetInParCount(), 0);
}

XSHORT SeqParFirst(XBlock*) { return 1; }

TEST(PinDescriptors, SequenceParametersThroughTheHook)
{
    TableBlock seq(3, 0);
    seq.m_wFlags = XCF_SEQUENCE;
    _XII ii;
    ASSERT_TRUE(seq.GetInitInVar(2, &ii));
    EXPECT_EQ(ii.Cfg.wFlags, 0x0300);  // no hook: no parameters
    XSeqHooks hooks{&SeqParFirst, nullptr};
    XSetSeqHooks(&hooks);
    ASSERT_TRUE(seq.GetInitInVar(0, &ii));
    EXPECT_EQ(ii.Cfg.wFlags, 0x0300);
    ASSERT_TRUE(seq.GetInitInVar(1, &ii));
    EXPECT_EQ(ii.Cfg.wFlags, 0x0400);
    XSetSeqHooks(nullptr);
}

TEST(PinDescriptors, ExampleClassTables)
{
    BGain g;
    EXPECT_EQ(g.GetInCount(), 2);
    EXPECT_EQ(g.GetOutCount(), 1);
    EXPECT_EQ(g.GetStatCount(), 1);
    EXPECT_EQ(g.GetArrCount(), 0);
    EXPECT_EQ(g.GetInParCount(), 1);
    EXPECT_EQ(g.GetInitInAddr(1), &BGain::kIn[1]);
    EXPECT_EQ(g.GetInitInAddr(2), nullptr);
    EXPECT_EQ(g.GetInitArrAddr(0), nullptr);
    EXPECT_EQ(Str(g.GetInName(1)), u"k");
    EXPECT_EQ(Str(g.GetOutName(0)), u"y");
    EXPECT_EQ(Str(g.GetStatName(0)), u"n");
    EXPECT_EQ(g.GetArrName(0), nullptr);
    EXPECT_EQ(g.GetHelpRes(), 41001);
    EXPECT_EQ(Str(g.GetLibraryName()), u"MATH");
    EXPECT_EQ(g.GetClassFlags(), 0);
    _XII ii;
    ASSERT_TRUE(g.GetInitInVar(1, &ii));
    EXPECT_EQ(ii.Cfg.wFlags, 0x0C00);
    EXPECT_EQ(XAVGetDouble(&ii.Cfg.xDefault.xav), 1.0);
}

// ---- Input update ---------------------------------------------------------------------------

// A declarative block with the fixture probe's three inputs, the first configured with
// wFlags and wTypes: Update is the input update its Main runs, compiled from the table.
template <XWORD wFlags, XWORD wTypes>
class DeclaredProbe : public XBlockDef<DeclaredProbe<wFlags, wTypes>> {
public:
    static constexpr _XII Row(const XCHAR* pszName, XWORD wF, XWORD wT)
    {
        return _XII{pszName, -1, {wF, wT, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}};
    }
    static constexpr auto kIn = XIns(Row(u"a", wFlags, wTypes), Row(u"b", XIF_SIGNAL, XTM_NUMERIC),
                                     Row(u"c", XIF_SIGNAL, XTM_NUMERIC));
    // {34E2CF02-9D41-4E6B-A7C2-5B13E8F06D27}
    static constexpr XClassDef kDef = {
        u"PROBE",
        _XCLSID{0x34E2CF02, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
        -1, u"TEST", 0};
    XSHORT Step()
    {
        ++nSteps;
        return XR_OK;
    }
    XSHORT Update() { return this->UpdateDeclaredInputs(); }
    int nSteps = 0;
};

// A task holding a source block SRC (outputs: Double, Double, String, Byte) and a probe
// block under test with three inputs.
struct UpdateFixture : ::testing::Test {
    void SetUp() override
    {
        task = new TestSeq(u"T", 0x000E, 1);
        task->SetOwnerSeq(task);
        seq.reset(task);
        src = new TableBlock(0, 4, 0, 0, u"SRC");
        probe = new TableBlock(3, 0, 0, 0, u"P");
        task->AllocateBlockArray(2);
        task->AddBlock(src);
        task->AddBlock(probe);
        src->SetOwnerSeq(task);
        probe->SetOwnerSeq(task);
        task->Allocate(1 + 3, 4, 0, 0);
        XAVSetDouble(&(*src->GetOutAddr(0) = XAVDef(0x80C0)), 2.5);
        XAVSetDouble(&(*src->GetOutAddr(1) = XAVDef(0x8040)), 1000.0);
        *src->GetOutAddr(2) = XAVDef(0xC0C0);
        AssignAnyVarString(src->GetOutAddr(2), u"text");
        *src->GetOutAddr(3) = XAVDef(0x20C0);
        task->GetInAddr(0)->xav = XAVDefLong(7);
        for (int i = 0; i < 3; ++i)
            probe->inTable.push_back(Plain());
    }
    static _XII Plain(XWORD types = XTM_NUMERIC)
    {
        return _XII{u"x", -1, {XIF_SIGNAL, types, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}};
    }
    static _XII Watched()
    {
        return _XII{u"p", -1,
                    {XIF_WATCHED_PARAM, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDef(0))}};
    }
    _XIV* In(int i) { return probe->GetInAddr(static_cast<XSHORT>(i)); }
    void Connect(int i, XSHORT blk, XSHORT idx, XWORD avi)
    {
        In(i)->nSrcBlock = blk;
        In(i)->nSrcIndex = idx;
        In(i)->xav.avi = avi;
    }

    std::unique_ptr<TestSeq> seq;
    TestSeq* task;
    TableBlock* src;
    TableBlock* probe;
};

TEST_F(UpdateFixture, SingleInputCases)
{
    struct Case {
        const char* what;
        XWORD types;
        bool watched;
        XSHORT srcBlock, srcIndex;
        XWORD avi;          // input's type word before
        double before;      // input's value before (Double inputs)
        XSHORT result;
        XWORD aviAfter;
        double after;
    } cases[] = {
        {"unconnected keeps its value", XTM_NUMERIC, false, XIV_NOT_CONNECTED, -1, 0x8000, 3.0,
         0, 0x8000, 3.0},
        {"connected takes value and quality", XTM_NUMERIC, false, 0, 0, 0x8000, 3.0, 0, 0x80C0,
         2.5},
        {"held keeps its value", XTM_NUMERIC, false, 0, 0, 0x8100, 3.0, 0, 0x8100, 3.0},
        {"type not accepted", 0x0012 /* Bool, Long */, false, 0, 0, 0x8011, 3.0, -209, 0x8011,
         3.0},
        {"sequence input", XTM_NUMERIC, false, -1, 0, 0x8000, 3.0, 0, 0x8000, 7.0},
        {"no such block", XTM_NUMERIC, false, 9, 0, 0x8000, 3.0, -218, 0x8000, 3.0},
        {"no such output", XTM_NUMERIC, false, 0, 4, 0x8000, 3.0, -218, 0x8000, 3.0},
        {"no such sequence input", XTM_NUMERIC, false, -1, 1, 0x8000, 3.0, -218, 0x8000, 3.0},
        {"negative source block", XTM_NUMERIC, false, -5, 0, 0x8000, 3.0, -218, 0x8000, 3.0},
        {"negative output index", XTM_NUMERIC, false, 0, -1, 0x8000, 3.0, -218, 0x8000, 3.0},
        {"lowest output index", XTM_NUMERIC, false, 0, -32768, 0x8000, 3.0, -218, 0x8000, 3.0},
        {"watched, same value", XTM_NUMERIC, true, 0, 0, 0x80C0, 2.5, 0, 0x80C0, 2.5},
        {"watched, new value", XTM_NUMERIC, true, 0, 0, 0x80C0, 1.0, -4, 0x80C0, 2.5},
        {"watched, written, unconnected", XTM_NUMERIC, true, XIV_NOT_CONNECTED, -1, 0x8200, 1.0,
         -4, 0x8000, 1.0},
        {"watched, written, type refused", 0x0002, true, 0, 0, 0x8200, 1.0, -4, 0x8000, 1.0},
        {"watched, written, held", XTM_NUMERIC, true, 0, 0, 0x8300, 1.0, -4, 0x8100, 1.0},
        {"written bit of a plain input stays", XTM_NUMERIC, false, XIV_NOT_CONNECTED, -1, 0x8200,
         1.0, 0, 0x8200, 1.0},
    };
    for (const Case& c : cases) {
        _XII d = c.watched ? Watched() : Plain(c.types);
        d.Cfg.wTypes = c.types;
        Connect(0, c.srcBlock, c.srcIndex, c.avi);
        XAVSetDouble(&In(0)->xav, c.before);
        EXPECT_EQ(probe->UpdateInput(In(0), &d.Cfg), c.result) << c.what;
        EXPECT_EQ(In(0)->xav.avi, c.aviAfter) << c.what;
        EXPECT_EQ(XAVGetDouble(&In(0)->xav), c.after) << c.what;
    }
    // The same cases through the block's update, whose fast paths must give the same value,
    // type word and result (the first input; the others unconnected).
    for (const Case& c : cases) {
        probe->inTable[0] = c.watched ? Watched() : Plain(c.types);
        probe->inTable[0].Cfg.wTypes = c.types;
        Connect(0, c.srcBlock, c.srcIndex, c.avi);
        XAVSetDouble(&In(0)->xav, c.before);
        for (int i = 1; i < 3; ++i)
            Connect(i, XIV_NOT_CONNECTED, -1, 0x8000);
        EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), c.result) << c.what;
        EXPECT_EQ(In(0)->xav.avi, c.aviAfter) << c.what;
        EXPECT_EQ(XAVGetDouble(&In(0)->xav), c.after) << c.what;
    }
    // Once more through a declarative class's update, compiled from its constant table with
    // the case's flags and types, on the probe's pins.
    auto viaDeclared = [&](auto* d, const Case& c) {
        d->SetOwnerSeq(task);
        _XIV* pIn = In(0);
        d->SetVariablePointers(&pIn, nullptr, nullptr, nullptr, 0);
        Connect(0, c.srcBlock, c.srcIndex, c.avi);
        XAVSetDouble(&In(0)->xav, c.before);
        for (int i = 1; i < 3; ++i)
            Connect(i, XIV_NOT_CONNECTED, -1, 0x8000);
        EXPECT_EQ(d->Update(), c.result) << c.what;
        EXPECT_EQ(In(0)->xav.avi, c.aviAfter) << c.what;
        EXPECT_EQ(XAVGetDouble(&In(0)->xav), c.after) << c.what;
        // Main: the same update, then Step unless it failed (-103).
        Connect(0, c.srcBlock, c.srcIndex, c.avi);
        XAVSetDouble(&In(0)->xav, c.before);
        const bool bFails = XIsError(c.result);
        EXPECT_EQ(d->Main(), bFails ? XR_INPUT_ERROR : XR_OK) << c.what;
        EXPECT_EQ(d->nSteps, bFails ? 0 : 1) << c.what;
        EXPECT_EQ(In(0)->xav.avi, c.aviAfter) << c.what;
        EXPECT_EQ(XAVGetDouble(&In(0)->xav), c.after) << c.what;
        delete d;
    };
    // A declarative block without pins refuses to run.
    DeclaredProbe<XIF_SIGNAL, XTM_NUMERIC> unplaced;
    EXPECT_EQ(unplaced.Main(), XR_INPUT_ERROR);
    EXPECT_EQ(unplaced.nSteps, 0);
    for (const Case& c : cases) {
        if (c.watched && c.types == XTM_NUMERIC)
            viaDeclared(new DeclaredProbe<XIF_WATCHED_PARAM, XTM_NUMERIC>, c);
        else if (c.watched && c.types == 0x0002)
            viaDeclared(new DeclaredProbe<XIF_WATCHED_PARAM, 0x0002>, c);
        else if (!c.watched && c.types == XTM_NUMERIC)
            viaDeclared(new DeclaredProbe<XIF_SIGNAL, XTM_NUMERIC>, c);
        else if (!c.watched && c.types == 0x0012)
            viaDeclared(new DeclaredProbe<XIF_SIGNAL, 0x0012>, c);
        else
            ADD_FAILURE() << "no declarative probe for " << c.what;
    }
}

// The fast path copies a connected signal of its own type; the inputs after one that needs
// the general path are still updated, and a source of another type is converted.
TEST_F(UpdateFixture, FastAndGeneralPathsMix)
{
    probe->inTable[1] = Plain(0x0002);  // Bool only: the Double source is refused
    Connect(0, 0, 0, 0x8000);           // Double from Double: fast
    Connect(1, 0, 0, 0x1000);
    Connect(2, 0, 3, 0x8000);           // Double from Byte: converted
    XAVSetByte(src->GetOutAddr(3), 9);
    EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), -209);
    EXPECT_EQ(In(0)->xav.avi, 0x80C0);
    EXPECT_EQ(XAVGetDouble(&In(0)->xav), 2.5);
    EXPECT_EQ(In(1)->xav.avi, 0x1000);
    EXPECT_EQ(In(2)->xav.avi, 0x80C0);
    EXPECT_EQ(XAVGetDouble(&In(2)->xav), 9.0);
    // A Long input from a Long source of another block position: fast, value and quality.
    *src->GetOutAddr(3) = XAVDefLong(-5);
    src->GetOutAddr(3)->avi = static_cast<XWORD>(src->GetOutAddr(3)->avi | 0x40);
    probe->inTable[1] = Plain();
    Connect(1, 0, 3, 0x40C0);
    EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), 0);
    EXPECT_EQ(In(1)->xav.avi, 0x4040);
    EXPECT_EQ(XAVGetLong(&In(1)->xav), -5);
}

TEST_F(UpdateFixture, WrittenParameterReportsOnce)
{
    probe->inTable[0] = Watched();
    Connect(0, XIV_NOT_CONNECTED, -1, 0x80C0);
    In(0)->xav.avi |= XAVI_WRITTEN;
    EXPECT_EQ(probe->UpdateInput(In(0), &probe->inTable[0].Cfg), -4);
    EXPECT_EQ(probe->UpdateInput(In(0), &probe->inTable[0].Cfg), 0);
}

TEST_F(UpdateFixture, HeldInputSurvivesChangingSource)
{
    Connect(0, 0, 0, 0x8100);
    XAVSetDouble(&In(0)->xav, -1.0);
    for (double v : {1.0, 2.0, 3.0}) {
        XAVSetDouble(src->GetOutAddr(0), v);
        EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), 0);
        EXPECT_EQ(XAVGetDouble(&In(0)->xav), -1.0);
    }
}

TEST_F(UpdateFixture, RefusedTypeEveryUpdate)
{
    probe->inTable[0] = Plain(0x0012);  // Bool and Long only
    Connect(0, 0, 0, 0x40C0);
    XAVSetLong(&In(0)->xav, 11);
    for (int i = 0; i < 3; ++i) {
        XAVSetDouble(src->GetOutAddr(0), i * 10.0);
        EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), -209);
        EXPECT_EQ(XAVGetLong(&In(0)->xav), 11);
        EXPECT_EQ(In(0)->xav.avi, 0x40C0);
    }
}

TEST_F(UpdateFixture, WatchedConnectionCallsOnParamChangeOncePerUpdate)
{
    probe->inTable[0] = Watched();
    probe->inTable[1] = Watched();
    Connect(0, 0, 0, 0x80C0);
    Connect(1, 0, 0, 0x80C0);
    EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), -4);  // both change: one call
    EXPECT_EQ(probe->nParamChanges, 1);
    EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), 0);   // source keeps its value
    EXPECT_EQ(probe->nParamChanges, 1);
    XAVSetDouble(src->GetOutAddr(0), 4.0);
    probe->paramChangeResult = 0;
    EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), 0);
    EXPECT_EQ(probe->nParamChanges, 2);
}

TEST_F(UpdateFixture, ResultAggregation)
{
    // Input kinds: P4 gives -4 (written watched parameter), R209 gives -209 (type refused),
    // W6 gives -6 (Double 1000 into a Byte), OK gives 0.
    enum Kind { OK, P4, R209, W6 };
    struct Case {
        Kind k[3];
        XSHORT onParam;  // OnParamChange's result (1: the base's -4)
        XSHORT result;
        int calls;
    } cases[] = {
        {{P4, R209, OK}, 0, -209, 0},
        {{P4, W6, OK}, -7, -7, 1},       // a warning: OnParamChange decides
        {{P4, W6, OK}, 1, -4, 1},
        {{OK, W6, R209}, 0, -6, 0},      // the first result is kept
        {{R209, W6, OK}, 0, -209, 0},
        {{P4, P4, OK}, -114, -114, 1},   // one call for the whole block
        {{OK, OK, OK}, 0, 0, 0},
        {{OK, OK, P4}, 0, 0, 1},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 3; ++i) {
            switch (c.k[i]) {
            case OK:
                probe->inTable[i] = Plain();
                Connect(i, XIV_NOT_CONNECTED, -1, 0x8000);
                break;
            case P4:
                probe->inTable[i] = Watched();
                Connect(i, XIV_NOT_CONNECTED, -1, 0x8200);
                break;
            case R209:
                probe->inTable[i] = Plain(0x0010);
                Connect(i, 0, 0, 0x4000);
                break;
            case W6:
                probe->inTable[i] = Plain();
                Connect(i, 0, 1, 0x2000);
                break;
            }
        }
        probe->nParamChanges = 0;
        probe->paramChangeResult = c.onParam;
        EXPECT_EQ(probe->UpdateBlockInputs(probe->inTable.data()), c.result)
            << c.k[0] << c.k[1] << c.k[2];
        EXPECT_EQ(probe->nParamChanges, c.calls) << c.k[0] << c.k[1] << c.k[2];
        // Every input was updated even after a failure: the Byte input holds 255.
        for (int i = 0; i < 3; ++i)
            if (c.k[i] == W6) {
                EXPECT_EQ(XAVGetByte(&In(i)->xav), 255);
            }
    }
}

TEST_F(UpdateFixture, BaseOnParamChangeClearsWrittenBits)
{
    for (int i = 0; i < 3; ++i)
        In(i)->xav.avi = 0x8200 | 0x0100;
    EXPECT_EQ(probe->XBlock::OnParamChange(), -4);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(In(i)->xav.avi, 0x8100);
}

TEST_F(UpdateFixture, StringInputsOwnTheirText)
{
    // A watched String parameter fed by a String output: the text is copied, and a change of
    // the text is a parameter change.
    probe->inTable[0] = _XII{u"s", -1,
                             {XIF_WATCHED_PARAM, XTM_STRING, -XPIN_MAX, XPIN_MAX,
                              XIVDef(XAVDefString(nullptr, 0))}};
    Connect(0, 0, 2, 0xC000);
    EXPECT_EQ(probe->UpdateInput(In(0), &probe->inTable[0].Cfg), -4);
    ASSERT_NE(XAVGetString(&In(0)->xav), nullptr);
    EXPECT_NE(XAVGetString(&In(0)->xav), XAVGetString(src->GetOutAddr(2)));
    EXPECT_EQ(Str(XAVGetString(&In(0)->xav)), u"text");
    EXPECT_EQ(probe->UpdateInput(In(0), &probe->inTable[0].Cfg), 0);
    AssignAnyVarString(src->GetOutAddr(2), u"other text, longer than sixteen");
    EXPECT_EQ(probe->UpdateInput(In(0), &probe->inTable[0].Cfg), -4);
    EXPECT_EQ(Str(XAVGetString(&In(0)->xav)), u"other text, longer than sixteen");
}

TEST_F(UpdateFixture, ReferencesAreNeverFreed)
{
    // A Reference source into a Double input is a conversion error; a Reference input takes
    // the pointer without owning it.
    int target = 0;
    *src->GetOutAddr(3) = XAVDef(0xD0C0);
    XAVSetRef(src->GetOutAddr(3), &target);
    _XII d = Plain(XTM_ALL_BUT_STRING);
    Connect(0, 0, 3, 0x8000);
    EXPECT_EQ(probe->UpdateInput(In(0), &d.Cfg), XR_INPUT_ERROR);
    Connect(1, 0, 3, 0xD000);
    EXPECT_EQ(probe->UpdateInput(In(1), &d.Cfg), 0);
    EXPECT_EQ(XAVGetRef(&In(1)->xav), &target);
    ClearAnyVar(&In(1)->xav);  // must not free the target
    EXPECT_EQ(In(1)->xav.avi, 0);
    *src->GetOutAddr(3) = XAVDef(0x20C0);
}

TEST_F(UpdateFixture, InlineConversionsMatchAnyVar2AnyVar)
{
    // The update converts common numeric pairs inline; the outcome must be exactly the
    // general conversion's, for every value class (extremes, fractions, NaN).
    const double values[] = {0.0, -1.0, 1.5, 255.0, 65535.75, -32768.0, 4294967295.0,
                             -2147483648.0, 1e300, -1e-300, std::nan("")};
    _XII d = Plain(0xFFFF);
    Connect(0, 0, 0, 0);
    for (XSHORT ts = XAV_BOOL; ts <= XAV_ERROR; ++ts) {
        for (XSHORT td = XAV_BOOL; td <= XAV_ERROR; ++td) {
            for (double v : values) {
                _XAV source = XAVDef(static_cast<XWORD>(XAviOfType(ts) | 0x40));
                XDouble2AnyVar(&source, v);
                *src->GetOutAddr(0) = source;
                _XAV expected = XAVDef(static_cast<XWORD>(XAviOfType(td) | 0x03));
                XSHORT nExpected = AnyVar2AnyVar(&expected, &source);
                In(0)->xav = XAVDef(static_cast<XWORD>(XAviOfType(td) | 0x03));
                EXPECT_EQ(probe->UpdateInput(In(0), &d.Cfg), nExpected) << ts << " " << td;
                EXPECT_EQ(In(0)->xav.avi, expected.avi) << ts << " " << td;
                EXPECT_EQ(std::memcmp(&In(0)->xav.av, &expected.av,
                                      static_cast<size_t>(SizeOfAnyVar(td))),
                          0)
                    << ts << " " << td << " " << v;
            }
        }
    }
}

// ---- Pin string ownership -------------------------------------------------------------------

TEST(AnyVarCopy, StringOwnership)
{
    _XAV src = XAVDef(0xC0C0);
    AssignAnyVarString(&src, u"hello");
    // Into a non-String: a buffer of its own.
    _XAV dst = XAVDefDouble(1.0);
    EXPECT_EQ(CopyAnyVar(&dst, &src), 0);
    EXPECT_EQ(dst.avi, 0xC0C0);
    ASSERT_NE(XAVGetString(&dst), XAVGetString(&src));
    EXPECT_EQ(Str(XAVGetString(&dst)), u"hello");
    EXPECT_GE(dst.cap, 6);
    // A shorter text reuses the buffer.
    XCHAR* pBuf = XAVGetString(&dst);
    AssignAnyVarString(&src, u"hi");
    EXPECT_EQ(CopyAnyVar(&dst, &src), 0);
    EXPECT_EQ(XAVGetString(&dst), pBuf);
    EXPECT_EQ(Str(XAVGetString(&dst)), u"hi");
    // A longer one reallocates to a multiple of 16.
    AssignAnyVarString(&src, u"a text of more than sixteen characters");
    EXPECT_EQ(CopyAnyVar(&dst, &src), 0);
    EXPECT_EQ(Str(XAVGetString(&dst)), u"a text of more than sixteen characters");
    EXPECT_EQ(dst.cap % 16, 0);
    // A null text frees the buffer.
    _XAV nullText = XAVDefString(nullptr, 0);
    EXPECT_EQ(CopyAnyVar(&dst, &nullText), 0);
    EXPECT_EQ(XAVGetString(&dst), nullptr);
    EXPECT_EQ(dst.cap, 0);
    // A String dest that receives a number frees its text (no leak).
    EXPECT_EQ(CopyAnyVar(&dst, &src), 0);
    _XAV num = XAVDefLong(5);
    EXPECT_EQ(CopyAnyVar(&dst, &num), 0);
    EXPECT_EQ(dst.avi, num.avi);
    EXPECT_EQ(XAVGetLong(&dst), 5);
    // Clearing: String freed, everything else untouched but the type word.
    ClearAnyVar(&src);
    EXPECT_EQ(src.avi, 0);
    EXPECT_EQ(XAVGetString(&src), nullptr);
    ClearAnyVar(&dst);
    EXPECT_EQ(dst.avi, 0);
}

// ---- The example block ----------------------------------------------------------------------

TEST(ExampleBlock, DefaultsCycleAndParameterChange)
{
    TestSeq task(u"T", 0x000E, 0);
    task.SetOwnerSeq(&task);
    auto* g = new BGain;
    task.AllocateBlockArray(1);
    task.AddBlock(g);
    g->SetOwnerSeq(&task);
    task.Allocate(2, 1, 1, 0);  // defaults from the tables
    EXPECT_EQ(g->GetInAddr(BGain::IN_U)->nSrcBlock, XIV_NOT_CONNECTED);
    EXPECT_EQ(g->GetInAddr(BGain::IN_K)->xav.avi, 0x8000);
    EXPECT_EQ(XAVGetDouble(&g->GetInAddr(BGain::IN_K)->xav), 1.0);
    EXPECT_EQ(g->GetStatAddr(BGain::STAT_N)->avi, 0x4000);

    XAVSetDouble(&g->GetInAddr(BGain::IN_U)->xav, 3.0);
    XAVSetQuality(&g->GetInAddr(BGain::IN_U)->xav, 0xC0);
    XAVSetDouble(&g->GetInAddr(BGain::IN_K)->xav, 2.0);
    EXPECT_EQ(g->Init(0), 0);
    EXPECT_EQ(g->GetGain(), 2.0);
    EXPECT_EQ(g->Main(), 0);
    EXPECT_EQ(XAVGetDouble(g->GetOutAddr(BGain::OUT_Y)), 6.0);
    EXPECT_EQ(XAVQuality(g->GetOutAddr(BGain::OUT_Y)), 0xC0);
    // A client writes k: the next step takes the new gain.
    _XIV* k = g->GetInAddr(BGain::IN_K);
    XAVSetDouble(&k->xav, -1.0);
    k->xav.avi |= XAVI_WRITTEN;
    EXPECT_EQ(g->Main(), 0);
    EXPECT_EQ(XAVGetDouble(g->GetOutAddr(BGain::OUT_Y)), -3.0);
    EXPECT_EQ(k->xav.avi & XAVI_WRITTEN, 0);
    EXPECT_EQ(XAVGetLong(g->GetStatAddr(BGain::STAT_N)), 2);
    // A gain that is not finite fails the refresh: -103, outputs unchanged.
    XAVSetDouble(&k->xav, std::numeric_limits<double>::infinity());
    k->xav.avi |= XAVI_WRITTEN;
    EXPECT_EQ(g->Main(), XR_INPUT_ERROR);
    EXPECT_EQ(XAVGetDouble(g->GetOutAddr(BGain::OUT_Y)), -3.0);
    // A connection that names no source: -103.
    g->GetInAddr(BGain::IN_U)->nSrcBlock = -1;
    g->GetInAddr(BGain::IN_U)->nSrcIndex = 0;
    EXPECT_EQ(g->Init(0), XR_INPUT_ERROR);  // the task has no input 0
}

}  // namespace
