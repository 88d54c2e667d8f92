// Golden layout of the configuration file exec.orv: a small configuration written out byte by
// byte (big-endian, every field named), as a host tool that compiles configurations writes
// it. The runtime must load it and its writer must give back exactly the same bytes.
//
// The configuration: external module "DemoLib"; one driver DemoDrv with one driver task
// (INSTD); one level listing task 0; one level task T0 with its own input and output, a GAIN
// block, a nested sequence (own input and output, one GAIN) and an array block whose stored
// contents follow the values; a quick task with one GAIN; one archive identifier.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ConfigBuilder.h"
#include "blocks/XBlockClass.h"
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XLevel.h"
#include "executive/XTask.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

using Bytes = std::vector<uint8_t>;

namespace {

// ---- An array block of the test ---------------------------------------------------------

// GARR: one array of doubles, no other pins.
class GArrBlock : public XBlockClass<GArrBlock> {
public:
    static const _XCR s_GArrRgs;
    static const _XABI s_aArr[];
    static const XBlockClassInfo s_ClassInfo;
    XSHORT Init(XBYTE) override { return XR_OK; }
    XSHORT Main() override { return XR_OK; }
    XSHORT Exit() override { return XR_OK; }
};

constexpr _XABV EmptyDoubleArr()
{
    _XABV a{};
    a.wFlags = XAF_STORED;
    a.avi = XAviOfType(XAV_DOUBLE);
    a.nElemSize = 8;
    a.nRows = 1;
    a.lHead = -1;
    a.lTail = -1;
    return a;
}
const _XABI GArrBlock::s_aArr[] = {{u"a", -1, {0xFFFF, 0, -XPIN_MAX, XPIN_MAX, EmptyDoubleArr()}, nullptr}};
const _XCR GArrBlock::s_GArrRgs = {
    u"GARR", {0x34E2CE31, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}, -1, 0,
    &GArrBlock::NewInstance};
const XBlockClassInfo GArrBlock::s_ClassInfo = {&s_GArrRgs, -1, u"TEST", 0, nullptr, 0, nullptr, 0,
                                                nullptr, 0, s_aArr, 1};

// ---- Big-endian bytes, written out by hand ----------------------------------------------

struct BE {
    Bytes b;
    BE& U8(unsigned v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    BE& S(int v)  // XS / XW
    {
        return U8((static_cast<unsigned>(v) >> 8) & 0xFF).U8(static_cast<unsigned>(v) & 0xFF);
    }
    BE& L(int64_t v)  // XL / XDW
    {
        const uint32_t u = static_cast<uint32_t>(v);
        return U8(u >> 24).U8((u >> 16) & 0xFF).U8((u >> 8) & 0xFF).U8(u & 0xFF);
    }
    BE& LG(uint64_t v)  // XLG
    {
        return L(static_cast<int64_t>(v >> 32)).L(static_cast<int64_t>(v & 0xFFFFFFFFU));
    }
    BE& D(double d)  // XD: the IEEE bits as XLG
    {
        uint64_t v = 0;
        std::memcpy(&v, &d, 8);
        return LG(v);
    }
    BE& Str(const std::u16string& s)  // short string: XS count, UTF-16 units
    {
        S(static_cast<int>(s.size()));
        for (char16_t c : s)
            S(c);
        return *this;
    }
    // A class id of the runtime's family {xxxxxxxx-9D41-4E6B-A7C2-5B13E8F06D27}: the first
    // part, then 9D 41 4E 6B A7 C2 5B 13 E8 F0 6D 27.
    BE& Id(uint32_t d1)
    {
        L(d1);
        for (unsigned v : {0x9D, 0x41, 0x4E, 0x6B, 0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27})
            U8(v);
        return *this;
    }
    // Block-root part: XW RT flags, XCLSID, short-string name.
    BE& Root(uint32_t d1, const std::u16string& name) { return S(0x0001).Id(d1).Str(name); }
    // Pin values: type word Double (8 << 12) with quality 0xC0, then the value.
    BE& Dbl(double v) { return S(0x80C0).D(v); }
    BE& In(int blk, int idx, double v) { return S(blk).S(idx).Dbl(v); }  // XIV
    BE& Lng(int32_t v) { return S(0x40C0).L(v); }                       // Long any-value
};

// First parts of the class ids in the configuration, in class-id (registry) order.
enum : uint32_t {
    kSequence = 0x34E2C3A0,
    kTask = 0x34E2C3A1,
    kQuickTask = 0x34E2C3A2,
    kIODrvTask = 0x34E2C3A3,
    kLevel = 0x34E2C3A4,
    kInStd = 0x34E2C3A6,
    kDemoDrv = 0x34E2CD01,
    kGArr = 0x34E2CE31,
    kGain = 0x34E2CF01,
};
const std::vector<uint32_t> kClassIdOrder = {kSequence, kTask, kQuickTask, kIODrvTask, kLevel,
                                             kInStd, kDemoDrv, kGArr, kGain};

constexpr int kNotConnected = -32768;

// The configuration with its used-class table in the given order (class references follow
// the table); nTopRef is the executive's class reference.
Bytes Golden(const std::vector<uint32_t>& table, int nTopRef = 0)
{
    std::map<uint32_t, int> ref;
    for (size_t i = 0; i < table.size(); ++i)
        ref[table[i]] = static_cast<int>(i);
    BE e;
    // 1 executive's class reference
    e.S(nTopRef);
    // 2 version text (0x1A at its end), 3 version record: major, minor, release, build, year,
    // month, day, target
    e.Str(u"Version 2.10.3 Revision 4382, Target 3, Date 2014-07-12\x1A");
    e.S(2).S(10).S(3).S(4382).S(2014).S(7).S(12).S(3);
    e.LG(0x0123456789ABCDEFULL);  // 4 compilation time stamp
    e.LG(0);                      // 5 download time stamp
    e.LG(1000000);                // 6 base tick, ns
    e.S(1).S(1).S(1).S(1);        // 7-10 external modules, drivers, levels, tasks
    e.S(2).Str(u"SYSTEM").Str(u"PSEUDO");  // 11 built-in module names
    e.Str(u"DemoLib");                     // 12 external module names
    e.S(static_cast<int>(table.size()));   // 13 used-class table
    for (uint32_t id : table)
        e.Id(id);
    // 14 driver record: XDW tick factor, XL stack, XS priority, first name, prefix, third name
    e.L(2).L(32768).S(5).Str(u"first").Str(u"DRV").Str(u"third");
    // 15 driver: object (DemoDrv body: XL channels, XD offset), XS task count, tasks
    e.S(ref[kDemoDrv]).L(8).D(0.5);
    e.S(1);
    e.S(ref[kIODrvTask]).L(16384).L(1);  // driver task: XL stack, XDW execution factor
    e.Root(kIODrvTask, u"D0");
    e.S(0).S(1).S(0).S(0);  // totals: inputs, outputs, states, arrays
    e.S(0).S(0).S(0);       // own inputs, own outputs, parameters
    e.S(1).S(0);            // children, archive item count
    e.S(ref[kInStd]).Root(kInStd, u"IN").S(0).L(3);  // INSTD: XS driver index, XL address
    e.Dbl(0.0);                                       // outputs (XOV): IN.value
    // 16 level: RT flags, XS priority, XDW ticks per base, XD time base, XS count, indexes
    e.S(ref[kLevel]).S(0x0001).S(4).L(10).D(0.01).S(1).S(0);
    // 17 level task: XL stack, XDW factor, XDW start tick, XDW stop tick, sequence body
    e.S(ref[kTask]).L(10240).L(1).L(0).L(5);
    e.Root(kTask, u"T0");
    e.S(6).S(4).S(2).S(1);  // totals
    e.S(1).S(1).S(0);       // own inputs, own outputs, parameters
    e.S(3).S(0);            // children, archive item count
    e.Str(u"in");                  // own input names
    e.Str(u"out").S(1).S(0);       // own output: name, source block (S1), source output
    e.S(ref[kGain]).Root(kGain, u"G1");
    e.S(ref[kSequence]).Root(kSequence, u"S1");
    e.S(3).S(2).S(1).S(0).S(1).S(1).S(0).S(1).S(0);  // totals, own counts, children, archive
    e.Str(u"x").Str(u"y").S(0).S(0);                 // own input x; own output y <- G2.y
    e.S(ref[kGain]).Root(kGain, u"G2");
    e.S(ref[kGArr]).Root(kGArr, u"A1");
    // inputs (XIV) in tree order: T0.in, G1.u, G1.k, S1.x, G2.u, G2.k
    e.In(kNotConnected, 0, 0.0).In(-1, 0, 0.0).In(kNotConnected, 0, 2.0);
    e.In(0, 0, 0.0).In(-1, 0, 0.0).In(kNotConnected, 0, 3.0);
    // outputs (XOV): T0.out, G1.y, S1.y, G2.y; states (XSV): G1.n, G2.n
    e.Dbl(0.0).Dbl(4.0).Dbl(0.0).Dbl(12.0);
    e.Lng(7).Lng(0);
    // array header (XARR): flags 0x1000 (stored), element type word, tail count, element
    // size, rows, capacity, head, tail (in elements)
    e.S(0x1000).S(0x80C0).S(0).S(8).S(1).L(3).L(3).L(0);
    // contents of the stored array (XARR data): XL count, elements
    e.L(3).D(1.5).D(-2.0).D(0.25);
    // 18 quick task: XL stack, XDW execution factor, sequence body
    e.S(ref[kQuickTask]).L(8192).L(2);
    e.Root(kQuickTask, u"Q");
    e.S(2).S(1).S(1).S(0).S(0).S(0).S(0).S(1).S(0);
    e.S(ref[kGain]).Root(kGain, u"G3");
    e.In(kNotConnected, 0, 1.0).In(kNotConnected, 0, 0.5).Dbl(0.0).Lng(0);
    // 19 archive core: none
    e.S(-1);
    // 20 archive identifiers: XS count, then XW identifier and the item identifier (task word
    // kind 5 task 0, XS block, item word)
    e.S(1).S(7).S(0x1400).S(0).S(0x8001);
    return e.b;
}

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class ConfigLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(InitCore(0));
        ASSERT_GE(orvcfg::LoadDemoLib(), 0);
        g_Registry.Lock();
        const XSHORT m = g_Registry.RegisterModule(u"GOLDEN");
        const XSHORT c = GArrBlock::RegisterClassW(&g_Registry);
        g_Registry.Unlock();
        ASSERT_GE(m, 0);
        ASSERT_GE(c, 0);
        const char* base = getenv("ORV_TEST_TMP");
        std::string d = std::string(base != nullptr && *base != 0 ? base : "/tmp") + "/layoutXXXXXX";
        (void)system(("mkdir -p '" + d.substr(0, d.rfind('/')) + "'").c_str());
        ASSERT_NE(mkdtemp(d.data()), nullptr);
        dir = d;
    }
    void TearDown() override
    {
        ReallocActExec(0);
        ReallocAltExec(0, 0);
        g_Registry.Lock();
        g_Registry.UnregisterModule(u"GOLDEN");
        g_Registry.Unlock();
        EXPECT_TRUE(ExitCore(0));
        (void)system(("rm -rf '" + dir + "'").c_str());
    }
    std::string dir;
};

TEST_F(ConfigLayoutTest, HandWrittenFileLoadsAndIsWrittenBackByteForByte)
{
    // The version text and record above are this runtime's.
    ASSERT_EQ(g_xvRuntime.nMajor, 2);
    ASSERT_EQ(g_xvRuntime.nMinor, 10);
    ASSERT_EQ(g_xvRuntime.nRelease, 3);
    ASSERT_EQ(g_xvRuntime.nBuild, 4382);

    const Bytes golden = Golden(kClassIdOrder);
    const std::string in = dir + "/exec.orv";
    const std::string out = dir + "/again.orv";
    ASSERT_TRUE(orvcfg::WriteBytes(in, golden));
    XLONG n = 0;
    ASSERT_EQ(ReadConfigFromFile(U16(in).c_str(), XCFG_STREAM_SIZE, &g_pAltExec, 1, &n), XR_OK);
    ASSERT_NE(g_pAltExec, nullptr);
    EXPECT_EQ(static_cast<size_t>(n), golden.size());

    // What the fields became.
    XExecutive* ex = g_pAltExec;
    EXPECT_EQ(ex->GetCompilationTStamp(), 0x0123456789ABCDEFLL);
    EXPECT_EQ(ex->GetTickNanoSecSize(), 1000000);
    EXPECT_EQ(ex->GetDeviceCode(), 3);
    ASSERT_EQ(ex->GetModuleCount(), 1);
    EXPECT_EQ(std::u16string(ex->GetModuleName(0)), u"DemoLib");
    ASSERT_EQ(ex->GetIODriverCount(), 1);
    const _XIODP* p = ex->GetIODriver(0);
    EXPECT_EQ(p->dwTickFactor, 2U);
    EXPECT_EQ(p->lStackSize, 32768);
    EXPECT_EQ(p->nPriority, 5);
    EXPECT_EQ(std::u16string(p->pszName1), u"first");
    EXPECT_EQ(std::u16string(p->pszPrefix), u"DRV");
    EXPECT_EQ(std::u16string(p->pszName3), u"third");
    EXPECT_EQ(p->llBaseTick, 1000000);
    ASSERT_EQ(ex->GetIOTaskCount(0), 1);
    EXPECT_EQ(ex->GetIOTask(0, 0)->GetStackSize(), 16384);
    ASSERT_EQ(ex->GetLevelCount(), 1);
    XLevel* lv = ex->GetLevel(0);
    EXPECT_EQ(lv->GetLevelPriority(), 4);
    EXPECT_EQ(lv->GetTicksPerBase(), 10U);
    EXPECT_EQ(lv->GetLevelTimeBase(), 0.01);
    EXPECT_EQ(lv->FindTask(0), 0);
    ASSERT_EQ(ex->GetTaskCount(), 1);
    XTask* t = ex->GetTask(0);
    XDWORD f = 0, s = 0, e = 0;
    t->GetTimingParams(&f, &s, &e);
    EXPECT_EQ(f, 1U);
    EXPECT_EQ(e, 5U);
    EXPECT_EQ(t->GetLevel(), lv);
    EXPECT_EQ(std::u16string(t->GetExtraInName(0)), u"in");
    XSHORT blk = 0, idx = 0;
    ASSERT_TRUE(t->GetExtraOutRef(0, &blk, &idx));
    EXPECT_EQ(blk, 1);
    XBlock* g1 = t->GetBlkAddr(0);
    EXPECT_EQ(g1->GetInAddr(0)->nSrcBlock, -1);
    EXPECT_EQ(GetDoubleFromAnyVar(&g1->GetInAddr(1)->xav), 2.0);
    EXPECT_EQ(XAVGetLong(g1->GetStatAddr(0)), 7);
    XBlock* a1 = t->GetBlkAddr(2);
    const _XABV* arr = a1->GetArrAddr(0);
    ASSERT_NE(arr->pData, nullptr);
    ASSERT_EQ(arr->lByteSize, 24);
    double ad[3];
    std::memcpy(ad, arr->pData, sizeof(ad));
    EXPECT_EQ(ad[0], 1.5);
    EXPECT_EQ(ad[1], -2.0);
    EXPECT_EQ(ad[2], 0.25);
    ASSERT_NE(ex->GetQuickTask(), nullptr);
    EXPECT_EQ(ex->GetQuickTask()->GetExecFactor(), 2U);
    ASSERT_EQ(ex->GetArcIDCount(), 1);
    EXPECT_EQ(ex->GetArcID(0)->wArcID, 7);
    EXPECT_EQ(ex->GetArcID(0)->wItem, 0x8001);

    // Written back: the same bytes.
    ASSERT_EQ(WriteConfigToFile(U16(out).c_str(), XCFG_STREAM_SIZE, ex, &n), XR_OK);
    Bytes again;
    ASSERT_TRUE(orvcfg::ReadBytes(out, &again));
    EXPECT_EQ(again, golden);
}

// Files from other writers: -200 or any non-negative class reference for the executive, and the
// used-class table in any order. Saving gives the table in class-id order and the references
// that follow it.
TEST_F(ConfigLayoutTest, OtherWritersTableOrderAndExecutiveReferenceLoad)
{
    const Bytes canonical = Golden(kClassIdOrder);
    const std::vector<uint32_t> reversed(kClassIdOrder.rbegin(), kClassIdOrder.rend());
    const std::vector<uint32_t> rotated = {kGain, kLevel, kDemoDrv, kSequence, kGArr,
                                           kIODrvTask, kTask, kInStd, kQuickTask};
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        {"executive reference -200", Golden(kClassIdOrder, -200)},
        {"executive reference 5", Golden(kClassIdOrder, 5)},
        {"table reversed", Golden(reversed)},
        {"table shuffled", Golden(rotated)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XExecutive* ex = nullptr;
        ASSERT_EQ(orvcfg::LoadFromBytes(c.bytes, &ex), static_cast<XLONG>(c.bytes.size()));
        ASSERT_NE(ex, nullptr);
        EXPECT_EQ(orvcfg::SaveToBytes(ex), canonical);
        delete ex;
    }
}

}  // namespace
