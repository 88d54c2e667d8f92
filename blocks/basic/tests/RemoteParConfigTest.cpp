// Remote parameter access blocks in a configuration under the runtime's own start-up: the
// access blocks run in task TB and reach parameter blocks of task TA (two levels, manual
// clock, each task in its own thread). Paths are checked through what the blocks do: values
// written and read, E and E0; array copies by element type; a target in the alternate
// executive looked up again after that executive is replaced.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "ConfigBuilder.h"
#include "ConfigRig.h"
#include "common/XLibPins.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"
#include "streams/XArrVar.h"

using cfgrig::Clsid;

namespace {

constexpr XDWORD kPARB = 0x63A, kPARI = 0x63B, kPARR = 0x63C, kPARA = 0x644, kSETPB = 0x63D, kSETPI = 0x63E,
                 kSETPR = 0x63F, kGETPB = 0x640, kGETPI = 0x641, kGETPR = 0x642, kSETPA = 0x645, kGETPA = 0x646;

XSHORT Pin(XBlock* b, int kind, const std::u16string& name)
{
    const XSHORT n = kind == 0 ? b->GetInCount() : kind == 1 ? b->GetOutCount() : b->GetStatCount();
    for (XSHORT i = 0; i < n; ++i) {
        const XCHAR* s = kind == 0 ? b->GetInName(i) : kind == 1 ? b->GetOutName(i) : b->GetStatName(i);
        if (name == s)
            return i;
    }
    ADD_FAILURE() << "no pin " << std::string(name.begin(), name.end());
    return 0;
}
_XAV* In(XBlock* b, const std::u16string& n) { return &b->GetInAddr(Pin(b, 0, n))->xav; }
double Out(XBlock* b, const std::u16string& n) { return GetDoubleFromAnyVar(b->GetOutAddr(Pin(b, 1, n))); }
double Stat(XBlock* b, const std::u16string& n) { return GetDoubleFromAnyVar(b->GetStatAddr(Pin(b, 2, n))); }

// A block of the configuration: class, name, then inputs to set (a text or a number).
struct BlockRow {
    XDWORD cls;
    const XCHAR* name;
    std::vector<std::pair<std::u16string, std::u16string>> texts;
    std::vector<std::pair<std::u16string, double>> values;
};

const std::u16string kLong = u"TA." + std::u16string(260, u'x') + u":par";

// TA: the targets (all in local mode, so they hold what is written into them).
const std::vector<BlockRow> kTaskA = {
    {kPARR, u"PR", {}, {{u"LOC", 1}}},
    {kPARI, u"PI", {}, {{u"LOC", 1}}},
    {kPARB, u"PB", {}, {{u"LOC", 1}}},
    {kPARR, u"PD", {}, {{u"LOC", 1}, {u"par", 3.0e9}}},
    {kPARA, u"PA", {}, {{u"LOC", 1}}},
};
// TB: the access blocks.
const std::vector<BlockRow> kTaskB = {
    {kSETPR, u"SR", {{u"sc", u"  TA.PR:par \t"}}, {{u"p", 2.5}}},
    {kSETPI, u"SI", {{u"sc", u"/TA.PI:ipar"}}, {{u"ip", 7}, {u"SETF", 1}}},
    {kSETPB, u"SB", {{u"sc", u"TB.GR:icycle"}}, {{u"P", 1}}},  // a state clients may not write
    {kGETPR, u"GR", {{u"sc", u"TA.PR:par"}}, {}},
    {kGETPI, u"GI", {{u"sc", u"\\TA.PD:par"}}, {}},  // 3e9 does not fit a Long
    {kGETPB, u"GB", {{u"sc", u".SB:E"}}, {}},        // relative to TB
    {kGETPR, u"NC", {{u"sc", u"TA.PR"}}, {}},
    {kGETPR, u"BL", {{u"sc", u" \t "}}, {}},
    {kGETPR, u"LG", {{u"sc", kLong}}, {}},
    {kGETPR, u"NF", {{u"sc", u"TA.PR:nope"}}, {}},
    {kSETPR, u"EA", {{u"sc", u"TA.PA:apar"}}, {{u"p", 9}}},  // a whole array for a scalar
    {kSETPR, u"EE", {{u"sc", u"TA.PA:apar[2]"}}, {{u"p", -4}}},
    {kSETPA, u"SA", {{u"sc", u"TA.PA:apar"}}, {{u"SETS", 1}}},
    {kGETPA, u"GA", {{u"sc", u"TA.PA:apar"}}, {}},
    {kGETPA, u"GF", {{u"sc", u"TA.PA:apar"}}, {{u"GETF", 1}}},
    {kSETPR, u"AL", {{u"sc", u"~TA.PR:par"}}, {{u"p", 1}}},
    {kGETPA, u"GL", {{u"sc", u"~TA.PA:apar"}}, {}},
};

XTask* NewTask(const XCHAR* name, const std::vector<BlockRow>& specs)
{
    std::vector<XBlock*> v;
    for (const BlockRow& s : specs) {
        XBlock* b = orvcfg::NewBlock(Clsid(s.cls), s.name);
        EXPECT_NE(b, nullptr) << std::string(s.name, s.name + 2);
        if (b != nullptr)
            v.push_back(b);
    }
    XTask* task = new XTask();
    task->SetBlockName(name);
    task->SetStackSize(64000);
    task->SetTimingParams(1, 0, 0);
    const bool bOk = v.size() == specs.size() && orvcfg::FillSequence(task, v) && task->AllocateMemory(1) &&
                     task->AllocateArrayMemory();
    EXPECT_TRUE(bOk);
    for (size_t i = 0; bOk && i < specs.size(); ++i) {
        XBlock* b = task->GetBlkAddr(static_cast<XSHORT>(i));
        for (const auto& [pin, text] : specs[i].texts)
            EXPECT_EQ(AssignAnyVarString(In(b, pin), text.c_str()), XR_OK);
        for (const auto& [pin, value] : specs[i].values)
            XSetPinDouble(In(b, pin), value);
    }
    return task;
}

XExecutive* BuildExec()
{
    XExecutive* ex = cfgrig::NewExec(1000000);
    XTask* ta = NewTask(u"TA", kTaskA);
    XTask* tb = NewTask(u"TB", kTaskB);
    return cfgrig::AddTasksInLevels(ex, {ta, tb});
}

void Tick(int n = 1) { cfgrig::TickAll(n); }

XBlock* Blk(XTask* t, const std::u16string& name)
{
    for (XSHORT i = 0; i < t->GetBlkCount(); ++i)
        if (name == t->GetBlkAddr(i)->GetBlockName())
            return t->GetBlkAddr(i);
    ADD_FAILURE() << "no block";
    return nullptr;
}

// Runs f under the task's run lock (the task's blocks are not running meanwhile).
template <class F>
void Locked(XTask* t, F f)
{
    t->GetRunLock().Take();
    f();
    t->GetRunLock().Give();
}

// A plain array of test data whose elements are n values of type nType (0, 1, 2, ...).
struct TestArray {
    std::vector<XLARGE> store;
    _XABV a{};
    TestArray(XSHORT nType, XLONG n, XLONG nCap, XWORD wFlags = 0) : store(static_cast<size_t>(nCap) + 1)
    {
        a.wFlags = wFlags;
        a.avi = static_cast<XWORD>(XAviOfType(nType) | XAVQ_GOOD);
        a.nElemSize = static_cast<XSHORT>(SizeOfAnyVar(nType));
        a.nRows = 1;
        a.lByteSize = nCap * a.nElemSize;
        a.lHead = n * a.nElemSize;
        a.lTail = n > 0 ? 0 : -1;
        if (n == 0)
            a.lHead = -1;
        a.pData = reinterpret_cast<XBYTE*>(store.data());
        for (XLONG i = 0; i < n; ++i) {
            _XAV e = XAVDef(XAviOfType(nType));
            XDouble2AnyVar(&e, 100.0 + static_cast<double>(i));
            XArrSetItem(&e, &a, i);
        }
    }
};

double Elem(const _XABV* a, XLONG i)
{
    _XAV v{};
    XArrGetItem(a, i, &v);
    return GetDoubleFromAnyVar(&v);
}

class RemoteParConfig : public ::testing::Test {
protected:
    void SetUp() override
    {
        cfgrig::StartWith(&BuildExec, &m_pActive);
        ASSERT_NE(m_pActive, nullptr);
        ASSERT_EQ(m_pActive->GetTaskCount(), 2);
        m_pTA = m_pActive->GetTask(0);
        m_pTB = m_pActive->GetTask(1);
        ASSERT_EQ(m_pTA->GetErrBlkCode(), 0);
        ASSERT_EQ(m_pTB->GetErrBlkCode(), 0);
    }
    void TearDown() override
    {
        LockExecs();
        delete g_pAltExec;
        g_pAltExec = nullptr;
        UnlockExecs();
        cfgrig::Stop();
    }
    // A new alternate executive read from the same configuration.
    void LoadAlternate()
    {
        XExecutive* built = BuildExec();
        ASSERT_NE(built, nullptr);
        XLONG n = 0;
        const std::vector<uint8_t> bytes = orvcfg::SaveToBytes(built, &n);
        delete built;
        XExecutive* pNew = nullptr;
        ASSERT_GT(orvcfg::LoadFromBytes(bytes, &pNew), 0);
        LockExecs();
        delete g_pAltExec;
        g_pAltExec = pNew;
        UnlockExecs();
    }
    XExecutive* m_pActive = nullptr;
    XTask* m_pTA = nullptr;
    XTask* m_pTB = nullptr;
};

}  // namespace

TEST_F(RemoteParConfig, ScalarAccessAcrossTasksAndTargetPaths)
{
    Tick(3);
    Locked(m_pTB, [&] {
        // Path table: what each block reports after a few ticks.
        const struct {
            const XCHAR* b;
            double e0, e;
        } rows[] = {
            {u"SR", 0, 0}, {u"GR", 0, 0}, {u"GB", 0, 0}, {u"NC", 1, 1}, {u"BL", 1, 1},
            {u"LG", 0, 1}, {u"NF", 0, 1}, {u"EA", 0, 1}, {u"EE", 0, 0}, {u"SB", 0, 1},
            {u"GI", 0, 1},
        };
        for (const auto& r : rows) {
            SCOPED_TRACE(std::string(r.b, r.b + 2));
            EXPECT_EQ(Stat(Blk(m_pTB, r.b), u"E0"), r.e0);
            EXPECT_EQ(Out(Blk(m_pTB, r.b), u"E"), r.e);
        }
        EXPECT_EQ(Out(Blk(m_pTB, u"SR"), u"y"), 2.5);
        EXPECT_EQ(Out(Blk(m_pTB, u"GR"), u"y"), 2.5);  // read back from TA
        EXPECT_EQ(Out(Blk(m_pTB, u"SB"), u"Y"), 0);    // refused write leaves Y
        EXPECT_EQ(Out(Blk(m_pTB, u"GB"), u"Y"), 1);    // SB's E, reached by ".SB:E"
        EXPECT_EQ(Out(Blk(m_pTB, u"GI"), u"k"), 0);    // 3e9 saturates a Long: refused
    });
    Locked(m_pTA, [&] {
        EXPECT_EQ(Out(Blk(m_pTA, u"PR"), u"y"), 2.5);
        const _XAV* par = In(Blk(m_pTA, u"PR"), u"par");
        EXPECT_EQ(XAVQuality(par), XAVQ_GOOD);
        EXPECT_EQ(Elem(Blk(m_pTA, u"PA")->GetArrAddr(0), 2), -4.0);
        EXPECT_EQ(XPinLong(In(Blk(m_pTA, u"PI"), u"ipar")), 1);  // SI is forced, SET never rose
    });

    // A valid sc replaces the one without a colon: E0 and E clear.
    Locked(m_pTB, [&] {
        _XIV* sc = Blk(m_pTB, u"NC")->GetInAddr(Pin(Blk(m_pTB, u"NC"), 0, u"sc"));
        ASSERT_EQ(AssignAnyVarString(&sc->xav, u"TA.PR:par"), XR_OK);
        sc->xav.avi |= XAVI_WRITTEN;
    });
    Tick(2);
    Locked(m_pTB, [&] {
        EXPECT_EQ(Stat(Blk(m_pTB, u"NC"), u"E0"), 0);
        EXPECT_EQ(Out(Blk(m_pTB, u"NC"), u"E"), 0);
        EXPECT_EQ(Out(Blk(m_pTB, u"NC"), u"y"), 2.5);
    });

    // SETPI forced: one write per rising SET; SET held does not write again.
    Locked(m_pTB, [&] { XSetPinBool(In(Blk(m_pTB, u"SI"), u"SET"), true); });
    Tick(2);
    Locked(m_pTA, [&] {
        EXPECT_EQ(XPinLong(In(Blk(m_pTA, u"PI"), u"ipar")), 7);
        XSetPinLong(In(Blk(m_pTA, u"PI"), u"ipar"), 5);
    });
    Tick(2);
    Locked(m_pTA, [&] { EXPECT_EQ(XPinLong(In(Blk(m_pTA, u"PI"), u"ipar")), 5); });

    // SETPR normal: written on change only; a NaN goes through.
    Locked(m_pTA, [&] { XSetPinDouble(In(Blk(m_pTA, u"PR"), u"par"), 1.0); });
    Tick(2);
    Locked(m_pTA, [&] { EXPECT_EQ(XPinDouble(In(Blk(m_pTA, u"PR"), u"par")), 1.0); });
    Locked(m_pTB, [&] { XSetPinDouble(In(Blk(m_pTB, u"SR"), u"p"), NAN); });
    Tick(2);
    Locked(m_pTA, [&] { EXPECT_TRUE(std::isnan(XPinDouble(In(Blk(m_pTA, u"PR"), u"par")))); });
}

TEST_F(RemoteParConfig, ArrayCopiesByElementType)
{
    XBlock* sa = Blk(m_pTB, u"SA");
    _XABV* apar = Blk(m_pTA, u"PA")->GetArrAddr(0);
    ASSERT_EQ(apar->lByteSize, 32 * 8);
    struct Case {
        const char* what;
        XSHORT type;
        XLONG n, cap;
        XWORD flags;
        bool bFail;
        XLONG lHead;  // target's used bytes after the copy
        XLONG nCheck;  // elements 0..nCheck-1 hold 100 + i
    } cases[] = {
        {"40 doubles into 32", XAV_DOUBLE, 40, 40, 0, false, 32 * 8, 32},
        {"5 longs converted", XAV_LONG, 5, 8, 0, false, 5 * 8, 5},
        {"3 bytes converted", XAV_BYTE, 3, 8, 0, false, 3 * 8, 3},
        {"a ring is refused", XAV_DOUBLE, 4, 8, XAF_RING, true, -2, 0},
        {"an empty source is refused", XAV_DOUBLE, 0, 8, 0, true, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestArray src(c.type, c.n, c.cap, c.flags);
        XLONG lBefore = 0;
        Locked(m_pTA, [&] {
            std::fill(apar->pData, apar->pData + apar->lByteSize, XBYTE{0});
            lBefore = apar->lHead;
        });
        Locked(m_pTB, [&] { XSetPinRef(In(sa, u"arrRef"), &src.a); });
        Tick(2);
        Locked(m_pTB, [&] {
            EXPECT_EQ(Out(sa, u"E"), c.bFail ? 1 : 0);
            XSetPinRef(In(sa, u"arrRef"), nullptr);
        });
        Locked(m_pTA, [&] {
            EXPECT_EQ(apar->lHead, c.lHead == -2 ? lBefore : c.lHead);
            for (XLONG i = 0; i < c.nCheck; ++i)
                EXPECT_EQ(Elem(apar, i), 100.0 + static_cast<double>(i)) << i;
        });
        Tick(1);
    }

    // GETPA normal mode hands on TA's array itself; forced mode copies on a rising GET.
    Tick(2);
    XBlock* ga = Blk(m_pTB, u"GA");
    XBlock* gf = Blk(m_pTB, u"GF");
    Locked(m_pTB, [&] {
        EXPECT_EQ(XPinRef(ga->GetOutAddr(Pin(ga, 1, u"arrRef"))), apar);
        EXPECT_EQ(Out(ga, u"E"), 0);
        XSetPinBool(In(gf, u"GET"), true);
    });
    Tick(2);
    Locked(m_pTB, [&] {
        _XABV* data = gf->GetArrAddr(0);
        EXPECT_EQ(XPinRef(gf->GetOutAddr(Pin(gf, 1, u"arrRef"))), data);
        EXPECT_EQ(Out(gf, u"E"), 0);
        EXPECT_EQ(data->lHead, apar->lHead);
        for (XLONG i = 0; i < apar->lHead / 8; ++i)
            EXPECT_EQ(Elem(data, i), Elem(apar, i)) << i;
    });
}

// A target in the alternate executive: found once that executive exists, and found again in
// the new one after a download replaced it (the old one is freed: ASan sees any access).
TEST_F(RemoteParConfig, AlternateTargetIsLookedUpAgainAfterADownload)
{
    XBlock* al = Blk(m_pTB, u"AL");
    XBlock* gl = Blk(m_pTB, u"GL");
    Tick(2);
    Locked(m_pTB, [&] { EXPECT_EQ(Out(al, u"E"), 1); });  // no alternate executive yet
    for (double v : {4.5, 6.0}) {
        SCOPED_TRACE(v);
        LoadAlternate();
        Locked(m_pTB, [&] { XSetPinDouble(In(al, u"p"), v); });
        Tick(2);
        Locked(m_pTB, [&] {
            EXPECT_EQ(Out(al, u"E"), 0);
            EXPECT_EQ(Out(al, u"y"), v);
            EXPECT_EQ(Out(gl, u"E"), 0);
            // GETPA copies an alternate target into its own array instead of handing it on.
            EXPECT_EQ(XPinRef(gl->GetOutAddr(Pin(gl, 1, u"arrRef"))), gl->GetArrAddr(0));
        });
        LockExecs();
        XBlock* pr = g_pAltExec->GetTask(0)->GetBlkAddr(0);
        EXPECT_EQ(XPinDouble(In(pr, u"par")), v);
        UnlockExecs();
    }
}
