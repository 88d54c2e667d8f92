// Built-in blocks: registration of the modules "SYSTEM" and "PSEUDO", pseudo blocks, the
// I/O blocks against a recording driver seam, and the stream form of blocks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "BlockFixtures.h"
#include "ExampleBlock.h"
#include "blocks/XIOBlocks.h"
#include "blocks/XPseudoBlock.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// Checks the built-in block classes from three sides: how they register, how they run and how they
// are stored. The registry tests start from a fixture holding both modules and compare the
// registered classes with tables in this file. The I/O tests install a table of fake driver
// functions that record their calls in the global g_log, then run one block inside a small task
// and compare results with the log. The stream tests save a block, compare the bytes, load them
// into a second block and save again. The seam is process-wide state, so whoever installs it has
// to remove it.
std::u16string Str(const XCHAR* s) { return s != nullptr ? std::u16string(s) : u"(null)"; }
// Narrow copy of an ASCII text for failure messages.
std::string N(const XCHAR* s)
{
    std::string r;
    for (; s != nullptr && *s != 0; ++s)
        r += static_cast<char>(*s);
    return r;
}

// ---- Registration ---------------------------------------------------------------------------

struct RegistryFixture : ::testing::Test {
    void SetUp() override
    {
        // The registration order fixes the module indexes: SYSTEM has to come first to get 0 and
        // PSEUDO second to get 1. The tests below use these two numbers directly.
        reg = std::make_unique<GRegistry>();
        ASSERT_EQ(reg->RegisterModule(u"SYSTEM"), 0);
        ASSERT_TRUE(InitStdInOut(reg.get()));
        ASSERT_EQ(reg->RegisterModule(u"PSEUDO"), 1);
        ASSERT_TRUE(InitInOut(reg.get()));
    }
    std::unique_ptr<GRegistry> reg;
};

// The order matters, because one test compares this list element by element with the registry's
// own walk over module 1. Its 12 names plus INSTD and OUTSTD give the class count of 14.
const char16_t* const kPseudoModuleClasses[] = {
    u"Inport", u"Outport", u"From", u"Goto", u"GotoTagVisibility", u"SubSystem",
    u"INQUAD", u"OUTQUAD", u"INOCT", u"OUTOCT", u"INHEXD", u"OUTHEXD"};

TEST_F(RegistryFixture, ModulesHoldExactlyTheBuiltInClasses)
{
    EXPECT_EQ(reg->GetClassCount(), 14);
    for (const char16_t* name : {u"INSTD", u"OUTSTD"})
        EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(name)), 0) << N(name);
    // Module 1 in identifier order.
    std::vector<std::u16string> seen;
    // A negative index ends the walk. GetNextClass gets no module argument, so the comparison with
    // the expected list also shows that the walk stays inside module 1.
    for (XSHORT i = reg->GetFirstClass(1); i >= 0; i = reg->GetNextClass(i))
        seen.push_back(Str(reg->GetClassNameW(i)));
    std::vector<std::u16string> expected(std::begin(kPseudoModuleClasses),
                                         std::end(kPseudoModuleClasses));
    EXPECT_EQ(seen, expected);
}

TEST_F(RegistryFixture, SecondRegistrationChangesNothing)
{
    // A repeated registration reports false and must neither add classes nor move existing ones to
    // another module. The exit functions still return true afterwards.
    EXPECT_FALSE(InitInOut(reg.get()));
    EXPECT_FALSE(InitStdInOut(reg.get()));
    EXPECT_EQ(reg->GetClassCount(), 14);
    for (const char16_t* name : kPseudoModuleClasses)
        EXPECT_EQ(reg->GetClassModuleIndex(reg->FindClassByName(name)), 1) << N(name);
    EXPECT_TRUE(ExitInOut());
    EXPECT_TRUE(ExitStdInOut());
}

TEST_F(RegistryFixture, FactoriesMakeBlocksOfTheirClass)
{
    // One row per class: flags, help number, pin counts and whether it is a pseudo block. Rows
    // with flag bit 0x0001 are the pseudo ones; the I/O rows carry 0x0400 instead.
    struct Case {
        const char16_t* name;
        XWORD flags;
        XLONG help;
        XSHORT in, out;
        bool pseudo;
    } cases[] = {
        {u"INSTD", 0x0400, 37258, 0, 1, false},  {u"OUTSTD", 0x0400, 37379, 1, 0, false},
        {u"INQUAD", 0x0400, 37257, 0, 4, false}, {u"OUTQUAD", 0x0400, 37374, 4, 0, false},
        {u"INOCT", 0x0400, 37255, 0, 8, false},  {u"OUTOCT", 0x0400, 37372, 8, 0, false},
        {u"INHEXD", 0x0400, 37254, 0, 16, false}, {u"OUTHEXD", 0x0400, 37371, 16, 0, false},
        {u"Inport", 0x0001, 37256, 1, 1, true},  {u"Outport", 0x0001, 37373, 2, 0, true},
        {u"From", 0x2001, 37240, 1, 1, true},    {u"Goto", 0x2001, 37246, 3, 0, true},
        {u"GotoTagVisibility", 0x0001, 37247, 1, 0, true},
        {u"SubSystem", 0x0001, 37448, 0, 0, true},
    };
    for (const Case& c : cases) {
        XSHORT idx = reg->FindClassByName(c.name);
        ASSERT_GE(idx, 0) << N(c.name);
        std::unique_ptr<GObject> obj(reg->NewInstance(idx));
        // NewInstance hands back a GObject, which obj owns; blk is only a typed view of it and
        // dies with obj at the end of the pass.
        auto* blk = dynamic_cast<XBlock*>(obj.get());
        ASSERT_NE(blk, nullptr) << N(c.name);
        EXPECT_EQ(blk->FindClass(reg.get()), idx) << N(c.name);
        EXPECT_EQ(blk->GetClassFlags(), c.flags) << N(c.name);
        EXPECT_EQ(blk->GetHelpRes(), c.help) << N(c.name);
        EXPECT_EQ(Str(blk->GetLibraryName()), u"INOUT") << N(c.name);
        EXPECT_EQ(blk->GetInCount(), c.in) << N(c.name);
        EXPECT_EQ(blk->GetOutCount(), c.out) << N(c.name);
        EXPECT_EQ(blk->GetStatCount(), 0);
        EXPECT_EQ(blk->GetArrCount(), 0);
        EXPECT_EQ(blk->GetClassFlags() & XCF_NOT_IN_SEQUENCE ? 1 : 0, c.pseudo ? 1 : 0);
        if (c.pseudo) {
            // A pseudo block has no run-time behaviour, so all three cycle calls have to answer
            // -105 even though no pins were handed out.
            EXPECT_EQ(blk->Init(0), -105);
            EXPECT_EQ(blk->Main(), -105);
            EXPECT_EQ(blk->Exit(), -105);
        }
    }
    EXPECT_EQ(BInStd::GetBInStdFlags(), 0x0400);
    EXPECT_EQ(BOutHexD::GetBOutHexDFlags(), 0x0400);
    // A class of a library that was not registered.
    BGain g;
    EXPECT_EQ(g.FindClass(reg.get()), -200);
}

TEST(PseudoBlocks, DescriptorsAndStringDefaults)
{
    BGoto g;
    _XIV ins[3]{};
    _XIV* pi = ins;
    // ins starts zeroed and is not filled by the test itself, so the defaults found in it further
    // down show what handing out the pins has written there.
    g.SetVariablePointers(&pi, nullptr, nullptr, nullptr, 1);
    _XII ii;
    ASSERT_TRUE(g.GetInitInVar(2, &ii));
    EXPECT_EQ(Str(ii.pszName), u"TagVisibility");
    EXPECT_EQ(ii.lHelp, -1864198786);
    EXPECT_EQ(ii.Cfg.wFlags, 0x0404);
    EXPECT_EQ(ii.Cfg.wTypes, 0x1000);
    EXPECT_EQ(ii.Cfg.xDefault.xav.avi, 0xC000);
    EXPECT_EQ(Str(XAVGetString(&ii.Cfg.xDefault.xav)), u"local");
    // Capacity counts the terminator: "local" has 5 characters, which gives 6.
    EXPECT_EQ(ii.Cfg.xDefault.xav.cap, 6);
    EXPECT_EQ(ii.Cfg.xDefault.nSrcBlock, -32768);
    EXPECT_EQ(ii.Cfg.xDefault.nSrcIndex, -1);
    // The live input owns a copy; freeing it leaves the descriptor intact.
    ASSERT_NE(XAVGetString(&ins[2].xav), nullptr);
    EXPECT_NE(XAVGetString(&ins[2].xav), XAVGetString(&ii.Cfg.xDefault.xav));
    EXPECT_EQ(Str(XAVGetString(&ins[2].xav)), u"local");
    EXPECT_EQ(ins[2].xav.cap, 6);
    EXPECT_EQ(XAVGetString(&ins[1].xav), nullptr);  // null default stays null
    EXPECT_EQ(ins[1].xav.avi, 0xC000);
    // Initialising again frees the previous copies (no leak under LSan).
    g.InitBlockInputs();
    // ins is a plain local array, so the test releases the strings itself. The check of the static
    // table afterwards shows that only the copies were freed.
    for (auto& v : ins)
        ClearAnyVar(&v.xav);
    EXPECT_EQ(Str(XAVGetString(&BGoto::s_aBGotoInInit[2].Cfg.xDefault.xav)), u"local");
    EXPECT_EQ(g.GetInParCount(), 2);

    BInport in;
    _XII port;
    _XIV inport[1]{};
    pi = inport;
    in.SetVariablePointers(&pi, nullptr, nullptr, nullptr, 1);
    ASSERT_TRUE(in.GetInitInVar(0, &port));
    EXPECT_EQ(port.Cfg.wTypes, 0x0C7E);
    // The limits are those of a signed 32-bit integer, held as doubles.
    EXPECT_EQ(port.Cfg.dMin, -2147483648.0);
    EXPECT_EQ(port.Cfg.dMax, 2147483647.0);
    EXPECT_EQ(inport[0].xav.avi, 0x4000);
}

// ---- I/O blocks against a recording driver --------------------------------------------------

struct DriverLog {
    int reads = 0, writes = 0, periods = 0;
    XLONG lastAddress = -1;
    XSHORT lastCount = -1;
    XDWORD lastTick = 0;
    double lastPeriod = 0;
    std::vector<_XAV*> lastValues;
    std::vector<double> written;
    XRESULT result = 0;
};
// Global because the seam consists of plain function pointers, which have no room for a test
// object.
DriverLog g_log;
XIODriver* const kDriver = reinterpret_cast<XIODriver*>(&g_log);  // an opaque token

XBOOL IsDriverIndex(XIORoot*, XSHORT i) { return i < 2; }
// Index 0 passes IsDriverIndex but yields no driver here, while 1 yields kDriver. That gap lets a
// test reach the case of a valid index without a driver.
XIODriver* FindDriver(XIORoot*, XSHORT i) { return i == 1 ? kDriver : nullptr; }
XRESULT SetPeriod(XIODriver* d, XLONG a, XDWORD tick, double period)
{
    EXPECT_EQ(d, kDriver);
    ++g_log.periods;
    g_log.lastAddress = a;
    g_log.lastTick = tick;
    g_log.lastPeriod = period;
    return -150;  // ignored by Init
}
XRESULT ReadInputs(XIODriver* d, XLONG a, _XAV** pp, XSHORT n)
{
    EXPECT_EQ(d, kDriver);
    ++g_log.reads;
    g_log.lastAddress = a;
    g_log.lastCount = n;
    // Keeps the addresses rather than the values, so a test can check that the block passed its
    // own output variables.
    g_log.lastValues.assign(pp, pp + n);
    for (XSHORT i = 0; i < n; ++i)
        XDouble2AnyVar(pp[i], 100.0 + i);
    return g_log.result;
}
XRESULT WriteOutputs(XIODriver* d, XLONG a, _XAV** pp, _XAV** echo, XSHORT n)
{
    EXPECT_EQ(d, kDriver);
    EXPECT_EQ(echo, nullptr);
    ++g_log.writes;
    g_log.lastAddress = a;
    g_log.lastCount = n;
    // Only the latest call is kept, so a test compares exactly one write and not an accumulated
    // list.
    g_log.written.clear();
    for (XSHORT i = 0; i < n; ++i)
        g_log.written.push_back(GetDoubleFromAnyVar(pp[i]));
    return g_log.result;
}
// The entries are positional and must follow the field order of XIODriverSeam.
const XIODriverSeam kSeam = {&IsDriverIndex, &FindDriver, &SetPeriod, &ReadInputs, &WriteOutputs};

// A task holding a source block (outputs Double, Double, String) and one I/O block.
struct IOFixture : ::testing::Test {
    void SetUp() override
    {
        // Starts each test with zero counters and a driver result of 0, so a result set by one
        // test cannot leak into the next.
        g_log = DriverLog{};
        XSetIODriverSeam(&kSeam);
    }
    // Without this, later tests would see the fake driver too: the stream test that loads index 3
    // would be refused, because IsDriverIndex accepts only indexes below 2.
    void TearDown() override { XSetIODriverSeam(nullptr); }

    template <class B>
    B* Build(XSHORT drvIndex, XLONG address)
    {
        // A second Build in the same test replaces the task, so block pointers from the first call
        // must not be used after it. g_log is not reset, and its counters run on.
        task = std::make_unique<TestSeq>(u"T", 0x000E, 0);
        task->SetOwnerSeq(task.get());
        // The period and tick set here are the values that Init is expected to announce to the
        // driver, 0.01 and 10.
        task->m_dPeriod = 0.01;
        task->m_dwTick = 10;
        src = new TableBlock(0, 3, 0, 0, u"SRC");
        auto* b = new B;
        b->SetDrvIndex(drvIndex);
        b->SetAddress(address);
        task->AllocateBlockArray(2);
        // The source goes in first and so becomes block 0, which is the nSrcBlock the tests write
        // into the inputs.
        task->AddBlock(src);
        task->AddBlock(b);
        src->SetOwnerSeq(task.get());
        b->SetOwnerSeq(task.get());
        // The source has three outputs and no inputs, so only the outputs need the extra 3. With
        // BInHexD that makes 0 inputs and 19 outputs. The output values can be set only after this
        // call.
        task->Allocate(b->GetInCount(), 3 + b->GetOutCount(), 0, 0);
        *src->GetOutAddr(0) = XAVDefDouble(1.5);
        *src->GetOutAddr(1) = XAVDefDouble(2.5);
        *src->GetOutAddr(2) = XAVDef(0xC0C0);
        // A text that does not convert to a number, for provoking an input error.
        AssignAnyVarString(src->GetOutAddr(2), u"not a number");
        return b;
    }
    std::unique_ptr<TestSeq> task;
    TableBlock* src = nullptr;
};

TEST_F(IOFixture, OutputBlockStopsAtTheFirstBadInput)
{
    BOutQuad* b = Build<BOutQuad>(1, 0x20);
    for (XSHORT i = 0; i < 4; ++i) {
        _XIV* in = b->GetInAddr(i);
        in->nSrcBlock = 0;
        // Pins 0, 1, 2 and 3 read source outputs 0, 1, 2 and 1, so only pin 2 meets the text. The
        // -1.0 stored next is a marker that shows whether a pin was updated.
        in->nSrcIndex = i == 2 ? 2 : i % 2;
        in->xav = XAVDefDouble(-1.0);
    }
    EXPECT_EQ(b->Init(0), 0);
    // Pins are updated in order up to the failure: 0 and 1 already hold 1.5 and 2.5, pin 3 keeps
    // its marker, and the driver is not called with a half-updated set.
    EXPECT_EQ(b->Main(), XR_INPUT_ERROR);
    EXPECT_EQ(XAVGetDouble(&b->GetInAddr(0)->xav), 1.5);
    EXPECT_EQ(XAVGetDouble(&b->GetInAddr(1)->xav), 2.5);
    EXPECT_EQ(XAVGetDouble(&b->GetInAddr(3)->xav), -1.0);  // not reached
    EXPECT_EQ(g_log.writes, 0);
    // With val2 fed by a number the driver gets all four values at the block's address.
    b->GetInAddr(2)->nSrcIndex = 1;
    // An arbitrary driver error, to show that Main returns the driver's result unchanged although
    // the write took place.
    g_log.result = -9;
    EXPECT_EQ(b->Main(), -9);
    EXPECT_EQ(g_log.writes, 1);
    EXPECT_EQ(g_log.lastAddress, 0x20);
    EXPECT_EQ(g_log.written, (std::vector<double>{1.5, 2.5, 2.5, 2.5}));
}

TEST_F(IOFixture, InputBlockPassesOutputAddressesInOrder)
{
    BInHexD* b = Build<BInHexD>(1, 7);
    EXPECT_EQ(b->Init(0), 0);
    // Set after Init, so that it concerns the read alone; Main has to pass it on.
    g_log.result = -150;
    EXPECT_EQ(b->Main(), -150);
    ASSERT_EQ(g_log.lastCount, 16);
    for (XSHORT i = 0; i < 16; ++i) {
        EXPECT_EQ(g_log.lastValues[i], b->GetOutAddr(i));
        // The expected names run from val0 to val15: for i = 12 the prefix is "1" and the digit 12
        // % 10 = 2.
        EXPECT_EQ(Str(b->GetOutName(i)), u"val" + std::u16string(i >= 10 ? u"1" : u"") +
                                             char16_t(u'0' + i % 10));
    }
    EXPECT_EQ(g_log.lastAddress, 7);
}

TEST_F(IOFixture, PeriodAnnouncedOncePerInit)
{
    BInOct* in = Build<BInOct>(1, 0x11);
    EXPECT_EQ(in->Init(0), 0);  // the driver's -150 is ignored
    EXPECT_EQ(g_log.periods, 1);
    EXPECT_EQ(g_log.lastAddress, 0x11);
    EXPECT_EQ(g_log.lastTick, 10u);
    EXPECT_EQ(g_log.lastPeriod, 0.01);
    EXPECT_EQ(in->Main(), 0);
    // Running the cycle must not announce the period again; the count is still the one from Init.
    EXPECT_EQ(g_log.periods, 1);
    BOutOct* out = Build<BOutOct>(1, 0x12);
    EXPECT_EQ(out->Init(0), 0);
    // The second block belongs to a new task, but the log is the same, so its own announcement
    // brings the count to 2.
    EXPECT_EQ(g_log.periods, 2);
    EXPECT_EQ(g_log.lastAddress, 0x12);
}

TEST_F(IOFixture, NoDriverIsNeverCalled)
{
    BOutStd* b = Build<BOutStd>(0, 1);  // the executive has no driver at index 0
    EXPECT_EQ(b->Init(0), XR_DRIVER_ERROR);
    EXPECT_EQ(b->GetDriver(), nullptr);
    EXPECT_EQ(b->Main(), XR_DRIVER_ERROR);
    // With no seam at all, even index 1, which worked in the other tests, has to fail in the same
    // way.
    XSetIODriverSeam(nullptr);
    BInStd* c = Build<BInStd>(1, 1);
    EXPECT_EQ(c->Init(0), XR_DRIVER_ERROR);
    EXPECT_EQ(c->Main(), XR_DRIVER_ERROR);
    EXPECT_EQ(g_log.reads + g_log.writes + g_log.periods, 0);
    BInStd loose;  // no pins handed out
    EXPECT_EQ(loose.Init(0), XR_ASSERTION);
}

// ---- Stream form ----------------------------------------------------------------------------

std::vector<XBYTE> Drain(GMemStream& s)
{
    std::vector<XBYTE> v(static_cast<size_t>(s.GetUsedStreamSpace()));
    if (!v.empty())
        s.Read(v.data(), static_cast<XLONG>(v.size()));
    return v;
}

TEST(BlockStream, ExampleBlockRoundTripsByteForByte)
{
    BGain a;
    a.SetBlockName(u"GAIN1");
    a.SetXBlkid(&BGain::kDef.ClassID);
    a.SetRTFlags(0x0405);
    GMemStream s1(nullptr, 256);
    XLONG n = a.XSave(&s1);
    // Flags 2, identifier 16, name length 2 and five characters of 2 bytes each: 30 bytes. Numbers
    // are stored high byte first, and the length counts characters, not bytes.
    ASSERT_EQ(n, 2 + 16 + 2 + 10);
    std::vector<XBYTE> bytes = Drain(s1);
    const std::vector<XBYTE> expected = {
        0x04, 0x05,                                                      // RT flags
        0x34, 0xE2, 0xCF, 0x01, 0x9D, 0x41, 0x4E, 0x6B,                  // identifier
        0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27,
        0x00, 0x05, 0, 'G', 0, 'A', 0, 'I', 0, 'N', 0, '1'};             // name
    EXPECT_EQ(bytes, expected);

    GMemStream s2(nullptr, 256);
    s2.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    BGain b;
    // Gives the target a name beforehand, so the test also covers replacing an existing one.
    b.SetBlockName(u"old name");
    EXPECT_EQ(b.XLoad(&s2), n);
    EXPECT_EQ(b.GetRTFlags(), 0x0405);
    EXPECT_EQ(Str(b.GetBlockName()), u"GAIN1");
    EXPECT_TRUE(IsEqualXClsid(b.GetXBlkid(), &BGain::kDef.ClassID));
    GMemStream s3(nullptr, 256);
    EXPECT_EQ(b.XSave(&s3), n);
    EXPECT_EQ(Drain(s3), bytes);

    // A block without a name, and truncated streams.
    BGain c;
    GMemStream s4(nullptr, 256);
    EXPECT_EQ(c.XSave(&s4), 2 + 16 + 2);
    std::vector<XBYTE> noName = Drain(s4);
    // Offset 18 follows the flags and the identifier. A length of 0xFFFF marks a missing name,
    // with no characters after it.
    EXPECT_EQ(noName[18], 0xFF);
    EXPECT_EQ(noName[19], 0xFF);
    // The cuts fall inside the flags, inside the identifier, right after the name length and one
    // byte before the end. Each must give an error code below -99, not a partial byte count.
    for (size_t cut : {size_t{1}, size_t{10}, size_t{20}, bytes.size() - 1}) {
        GMemStream s5(nullptr, 256);
        s5.Write(bytes.data(), static_cast<XLONG>(cut));
        BGain d;
        EXPECT_LT(d.XLoad(&s5), -99) << cut;
    }
}

TEST(BlockStream, IORootCarriesDriverIndexAndAddress)
{
    BOutQuad a;
    a.SetBlockName(u"OQ");
    a.SetDrvIndex(3);
    a.SetAddress(-2);
    GMemStream s1(nullptr, 256);
    XLONG n = a.XSave(&s1);
    // Flags 2, identifier 16, name 2 + 2 * 2 = 6, driver index 2 and address 4 make 30 bytes. The
    // last six are 3 and -2, the latter in two's complement.
    ASSERT_EQ(n, 2 + 16 + 6 + 2 + 4);
    std::vector<XBYTE> bytes = Drain(s1);
    EXPECT_EQ(std::vector<XBYTE>(bytes.end() - 6, bytes.end()),
              (std::vector<XBYTE>{0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFE}));
    GMemStream s2(nullptr, 256);
    s2.Write(bytes.data(), static_cast<XLONG>(bytes.size()));
    BOutQuad b;
    // Index 3 loads because no seam is installed here, so there is no configuration to check it
    // against.
    EXPECT_EQ(b.XLoad(&s2), n);
    EXPECT_EQ(b.GetDrvIndex(), 3);
    EXPECT_EQ(b.GetAddress(), -2);
    GMemStream s3(nullptr, 256);
    b.XSave(&s3);
    EXPECT_EQ(Drain(s3), bytes);

    // A negative index, or one the configuration has no driver for, is refused at load.
    struct Case {
        XSHORT index;
        bool seam;
        XLONG result;
    } cases[] = {{-1, false, XR_INVALID_FORMAT}, {5, false, n}, {5, true, XR_INVALID_FORMAT},
                 {1, true, n}};
    for (const Case& c : cases) {
        a.SetDrvIndex(c.index);
        GMemStream w(nullptr, 256);
        a.XSave(&w);
        // Installed after saving, so the seam affects only the load. Index 5 shows the difference:
        // accepted without a seam, refused with it, while -1 is refused even without one.
        XSetIODriverSeam(c.seam ? &kSeam : nullptr);
        BOutQuad r;
        EXPECT_EQ(r.XLoad(&w), c.result) << c.index;
        if (c.result < 0) {
            EXPECT_EQ(w.GetErrorCode(), XR_INVALID_FORMAT);
        }
        // This test has no fixture whose TearDown would remove the seam.
        XSetIODriverSeam(nullptr);
    }
}

}  // namespace
