// Logic gates, flip-flops, integer and bit blocks of the basic library: truth tables and the
// edge cases of shifts, signs and the ITOI table, one row per case.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StepHarness.h"
#include "platform/XResult.h"

using namespace basictest;

namespace {

// Drives blocks of the basic library through Init and Main and compares their pins with expected
// values, both written as "name=value" text. Blocks whose result depends only on the current
// inputs go through RunCases, where each row gets a new Rig. Flip-flops and ITOI keep one Rig and
// pass it to RunSteps, so state and inputs carry over from row to row and the order of rows
// matters. The fixture loads the library before a test body builds its first Rig. Init(0) is the
// cold start and Init(1) the warm one, which keeps the outputs.
class LogicBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

// One step of a fresh block: pins set, Init(0) and one Main, pins expected.
struct Case {
    const XCHAR* cls;
    const char* in;
    // Only the pins named here are compared: the BDOCT rows with shift=40 check Y0 and Y7 and
    // leave the six between them open.
    const char* out;
};

// The ASSERT macros return from this helper only, so a failing one skips the remaining rows while
// the calling test continues after RunCases.
void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        // All rows share the same source lines, so this trace is what tells which row failed.
        SCOPED_TRACE(N(c.cls) + " [" + c.in + "] -> [" + c.out + "]");
        Rig r(c.cls);
        ASSERT_NE(r.Block(), nullptr);
        // Pins are set before Init, so Init already sees the row's parameters. Unnamed pins keep
        // the block's starting values, and rows rely on that: "nl=1" for OROCT expects Y=1 because
        // U1 is false until set.
        SetPins(r.Block(), c.in);
        ASSERT_EQ(r->Init(0), XR_OK);
        ASSERT_EQ(r->Main(), XR_OK);
        ExpectPins(r.Block(), c.out);
    }
}

}  // namespace

// ---- Gates and flip-flops -------------------------------------------------------------------

TEST_F(LogicBlocks, TwoInputGatesAndNegation)
{
    RunCases({
        {u"NOT_", "U=0", "Y=1"},
        {u"NOT_", "U=1", "Y=0"},
        {u"NOT_", "U=-3", "Y=0"},  // any value other than 0 is true
        {u"OR_", "U1=0 U2=0", "Y=0 NY=1"},
        {u"OR_", "U1=1 U2=0", "Y=1 NY=0"},
        {u"OR_", "U1=0 U2=1", "Y=1 NY=0"},
        {u"OR_", "U1=1 U2=1", "Y=1 NY=0"},
        {u"AND_", "U1=0 U2=0", "Y=0 NY=1"},
        {u"AND_", "U1=1 U2=0", "Y=0 NY=1"},
        {u"AND_", "U1=0 U2=1", "Y=0 NY=1"},
        {u"AND_", "U1=1 U2=1", "Y=1 NY=0"},
    });
}

TEST_F(LogicBlocks, OctalGatesNegateTheInputsOfTheirMask)
{
    // Bit i-1 of nl negates Ui, so 128 acts on U8. Only the low eight bits count: 511 is 256 + 255
    // and acts as 255, while -256 has eight zero low bits and acts as 0.
    RunCases({
        {u"OROCT", "nl=0", "Y=0 NY=1"},
        {u"OROCT", "nl=1", "Y=1 NY=0"},  // negated U1
        {u"OROCT", "U8=1", "Y=1 NY=0"},
        {u"OROCT", "U8=1 nl=128", "Y=0 NY=1"},
        {u"OROCT", "U1=1 U2=1 U3=1 U4=1 U5=1 U6=1 U7=1 U8=1 nl=255", "Y=0 NY=1"},
        {u"OROCT", "nl=256", "Y=0 NY=1"},  // bits above bit 7 are ignored
        {u"OROCT", "nl=-256", "Y=0 NY=1"},
        {u"ANDOCT", "nl=0", "Y=0 NY=1"},
        {u"ANDOCT", "nl=255", "Y=1 NY=0"},
        {u"ANDOCT", "nl=256", "Y=0 NY=1"},
        {u"ANDOCT", "nl=511", "Y=1 NY=0"},
        {u"ANDOCT", "U1=1 U2=1 U3=1 U4=1 U5=1 U6=1 U7=1 U8=1", "Y=1 NY=0"},
        {u"ANDOCT", "U1=1 U2=1 U3=1 U4=1 U5=1 U6=1 U7=1 nl=128", "Y=1 NY=0"},
        {u"ANDOCT", "U1=1 U2=1 U3=1 U4=1 U5=1 U6=1 U7=1", "Y=0 NY=1"},
        {u"ANDOCT", "U2=1 U3=1 U4=1 U5=1 U6=1 U7=1 U8=1 nl=1", "Y=1 NY=0"},
    });
}

TEST_F(LogicBlocks, OctalGatesStartWithYFalse)
{
    for (const XCHAR* cls : {u"OROCT", u"ANDOCT"}) {
        Rig r(cls);
        // Both outputs start opposite to their cold values, so keeping and resetting can be told
        // apart. The warm Init has to come first, as the cold one overwrites them.
        SetPins(r.Block(), "Y=1 NY=0");
        ASSERT_EQ(r->Init(1), XR_OK);  // warm: outputs kept
        ExpectPins(r.Block(), "Y=1 NY=0");
        ASSERT_EQ(r->Init(0), XR_OK);
        ExpectPins(r.Block(), "Y=0 NY=1");
    }
}

TEST_F(LogicBlocks, FlipFlopsStoreAndGiveTheirDominantInputPriority)
{
    Rig rs(u"RS");
    ASSERT_EQ(rs->Init(0), XR_OK);
    // Each row changes only the pins it names. In the second row both inputs are false, so Q=1 can
    // come only from the stored SQ.
    RunSteps(rs.Block(), {
                             {"S=1", "Q=1 NQ=0 SQ=1"},
                             {"S=0", "Q=1 NQ=0"},
                             {"S=1 R1=1", "Q=0 NQ=1"},  // reset dominant
                             {"S=0 R1=0", "Q=0 NQ=1"},
                             {"S=1", "Q=1"},
                             {"S=0 R1=1", "Q=0 SQ=0"},
                         });
    Rig sr(u"SR");
    ASSERT_EQ(sr->Init(0), XR_OK);
    RunSteps(sr.Block(), {
                             {"S1=1 R=1", "Q=1 NQ=0"},  // set dominant
                             {"S1=0 R=0", "Q=1 NQ=0"},
                             {"R=1", "Q=0 NQ=1 SQ=0"},
                             {"R=0", "Q=0"},
                             {"S1=1", "Q=1"},
                         });
}

TEST_F(LogicBlocks, FlipFlopInitClearsOnlyTheStoredState)
{
    Rig r(u"RS");
    ASSERT_EQ(r->Init(0), XR_OK);
    RunSteps(r.Block(), {{"S=1", "Q=1 SQ=1"}});
    ASSERT_EQ(r->Init(1), XR_OK);
    ExpectPins(r.Block(), "Q=1 SQ=1");
    // S is dropped before the cold Init; otherwise the closing step would set the flip-flop again
    // and hide that SQ was cleared.
    SetPins(r.Block(), "S=0");
    ASSERT_EQ(r->Init(0), XR_OK);
    ExpectPins(r.Block(), "Q=1 NQ=0 SQ=0");  // outputs follow in the next Main
    RunSteps(r.Block(), {{"", "Q=0 NQ=1"}});
}

// ---- Integer and bit blocks -----------------------------------------------------------------

TEST_F(LogicBlocks, BitOperations)
{
    // Left shifts by more than 31 give 0: i2=-1 has the low byte 255. Arithmetic right shifts that
    // long act like 31 and leave only the sign, so -8 by 40 gives -1. Codes 7, 8 and 9 negate and
    // keep 8, 16 or 32 bits: 256 becomes -256, whose low byte is 0, and -2147483648 wraps to
    // itself.
    RunCases({
        {u"BITOP", "iop=1 i1=0", "n=-1"},
        {u"BITOP", "iop=1 i1=-2147483648", "n=2147483647"},
        {u"BITOP", "iop=2 i1=12 i2=10", "n=14"},
        {u"BITOP", "iop=3 i1=12 i2=10", "n=8"},
        {u"BITOP", "iop=4 i1=12 i2=10", "n=6"},
        {u"BITOP", "iop=4 i1=-1 i2=1", "n=-2"},
        // Shift left: the count is the low 8 bits of i2.
        {u"BITOP", "iop=5 i1=1 i2=31", "n=-2147483648"},
        {u"BITOP", "iop=5 i1=1 i2=32", "n=0"},
        {u"BITOP", "iop=5 i1=1 i2=259", "n=8"},
        {u"BITOP", "iop=5 i1=1 i2=-1", "n=0"},
        {u"BITOP", "iop=5 i1=-1 i2=4", "n=-16"},
        {u"BITOP", "iop=5 i1=3 i2=0", "n=3"},
        // Arithmetic shift right.
        {u"BITOP", "iop=6 i1=-8 i2=1", "n=-4"},
        {u"BITOP", "iop=6 i1=-8 i2=40", "n=-1"},
        {u"BITOP", "iop=6 i1=8 i2=40", "n=0"},
        {u"BITOP", "iop=6 i1=-2147483648 i2=31", "n=-1"},
        {u"BITOP", "iop=6 i1=2147483647 i2=30", "n=1"},
        {u"BITOP", "iop=6 i1=-8 i2=-1", "n=-1"},
        // Two's complements.
        {u"BITOP", "iop=7 i1=1", "n=255"},
        {u"BITOP", "iop=8 i1=1", "n=65535"},
        {u"BITOP", "iop=9 i1=1", "n=-1"},
        {u"BITOP", "iop=7 i1=-1", "n=1"},
        {u"BITOP", "iop=7 i1=256", "n=0"},
        {u"BITOP", "iop=8 i1=-65536", "n=0"},
        {u"BITOP", "iop=9 i1=-2147483648", "n=-2147483648"},
        {u"BITOP", "iop=9 i1=-5", "n=5"},
        // Logical shift right (outside the descriptor range but served).
        {u"BITOP", "iop=10 i1=-8 i2=28", "n=15"},
        {u"BITOP", "iop=10 i1=-1 i2=32", "n=0"},
        {u"BITOP", "iop=10 i1=-1 i2=31", "n=1"},
        {u"BITOP", "iop=10 i1=-1 i2=0", "n=-1"},
    });
}

TEST_F(LogicBlocks, BitOperationOutsideItsListFailsAndKeepsTheResult)
{
    // 0 and 11 lie just outside the served codes 1 to 10. Init accepts them all the same; the
    // error comes from Main.
    for (int iop : {0, 11, -1}) {
        SCOPED_TRACE(iop);
        Rig r(u"BITOP");
        SetPins(r.Block(), ("n=77 i1=5 iop=" + std::to_string(iop)).c_str());
        ASSERT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r->Main(), XR_NOT_IMPLEMENTED);
        ExpectPins(r.Block(), "n=77");
    }
}

TEST_F(LogicBlocks, BitMultiplexersAndDemultiplexers)
{
    // Multiplexers add Ui times 2^i, then shift left: 129 by 24 is 2164260864, which reads as
    // -2130706432 in 32 signed bits. Demultiplexers shift right with the sign, then spread the low
    // bits: 165 is 128 + 32 + 4 + 1, so Y7, Y5, Y2 and Y0 are true.
    RunCases({
        {u"BMOCT", "U0=1 U7=1", "iy=129"},
        {u"BMOCT", "U0=1 U7=1 shift=24", "iy=-2130706432"},
        {u"BMOCT", "U0=1 shift=32", "iy=0"},
        {u"BMOCT", "U0=1 shift=259", "iy=8"},  // count 3
        {u"BMOCT", "U1=1 shift=-1", "iy=0"},   // count 255
        {u"BMOCT", "U0=1 U1=1 U2=1 U3=1 U4=1 U5=1 U6=1 U7=1", "iy=255"},
        {u"BMHEXD", "U0=1 U15=1", "iy=32769"},
        {u"BMHEXD", "U15=1 shift=16", "iy=-2147483648"},
        {u"BMHEXD", "U15=1 shift=17", "iy=0"},
        {u"BDOCT", "iu=-1 shift=31", "Y0=1 Y1=1 Y2=1 Y3=1 Y4=1 Y5=1 Y6=1 Y7=1"},
        {u"BDOCT", "iu=256 shift=8", "Y0=1 Y1=0 Y2=0 Y3=0 Y4=0 Y5=0 Y6=0 Y7=0"},
        {u"BDOCT", "iu=165", "Y0=1 Y1=0 Y2=1 Y3=0 Y4=0 Y5=1 Y6=0 Y7=1"},
        {u"BDOCT", "iu=-2147483648 shift=40", "Y0=1 Y7=1"},  // by 31: all sign bits
        {u"BDOCT", "iu=2147483647 shift=40", "Y0=0 Y7=0"},
        {u"BDHEXD", "iu=-32768 shift=0", "Y0=0 Y14=0 Y15=1"},
        {u"BDHEXD", "iu=-2147483648 shift=16", "Y0=0 Y14=0 Y15=1"},
        {u"BDHEXD", "iu=1073741824 shift=15", "Y15=1 Y14=0 Y0=0"},
    });
}

TEST_F(LogicBlocks, IntegerSwitch)
{
    RunCases({
        {u"ISSW", "i1=3 i2=-7", "n=3"},
        {u"ISSW", "i1=3 i2=-7 SW=1", "n=-7"},
    });
    Rig r(u"ISSW");
    // The nonzero seed shows that a cold Init clears n by itself, with no Main in between.
    SetPins(r.Block(), "n=5");
    ASSERT_EQ(r->Init(1), XR_OK);
    ExpectPins(r.Block(), "n=5");
    ASSERT_EQ(r->Init(0), XR_OK);
    ExpectPins(r.Block(), "n=0");
}

// ITOI with its table filled from the class's default contents (the identity).
class ItoiTest : public LogicBlocks {
protected:
    void SetUp() override
    {
        // The base fixture loads the library first. The rig is held by pointer because a plain
        // member would be built with the fixture, before SetUp runs.
        LogicBlocks::SetUp();
        r = std::make_unique<Rig>(u"ITOI");
        data.Give(r->Block());
        FillDefaults(r->Block());
    }
    _XABV* Table() { return r->Block()->GetArrAddr(0); }
    // Declared before r, so it is destroyed after the rig whose block it was given to.
    ArrayData data;
    std::unique_ptr<Rig> r;
};

TEST_F(ItoiTest, MapsBinaryDigitsOrAnIntegerThroughItsTable)
{
    XBlock* b = r->Block();
    ASSERT_EQ(b->Init(0), XR_OK);
    // With BINF true the index is U0 + 2 U1 + 4 U2 + 8 U3, so 1, 0, 1, 0 selects entry 5. Y0 to Y3
    // are the binary digits of the entry found, not of the index.
    RunSteps(b, {
                    {"U0=1 U1=0 U2=1 U3=0", "nk=5 Y0=1 Y1=0 Y2=1 Y3=0"},
                    {"U0=1 U1=1 U2=1 U3=1", "nk=15 Y0=1 Y1=1 Y2=1 Y3=1"},
                    {"BINF=0 k=9", "nk=9 Y0=1 Y1=0 Y2=0 Y3=1"},
                    {"k=16", "nk=9 Y0=1 Y1=0 Y2=0 Y3=1"},  // k out of 0..15: unchanged
                    {"k=-1", "nk=9 Y0=1 Y3=1"},
                    {"k=0", "nk=0 Y0=0 Y1=0 Y2=0 Y3=0"},
                });
    *XArrItemByte(Table(), 6) = 200;
    *XArrItemByte(Table(), 3) = 12;
    // Entries changed after Init take effect at the next step. BINF is still 0 here, so k selects:
    // entry 3 is now 12, binary 1100, which sets Y2 and Y3. The last row reaches entry 6 through
    // the digits, 2 + 4.
    RunSteps(b, {
                    {"k=3", "nk=12 Y0=0 Y1=0 Y2=1 Y3=1"},
                    {"k=6", "nk=200 Y0=0 Y1=0 Y2=1 Y3=1"},  // above 15: digits unchanged
                    {"BINF=1 U0=0 U1=1 U2=1 U3=0", "nk=200"},
                });
}

// A table of another element type or size, or without its 16 elements, fails Init and Main
// before the block reads it.
TEST_F(LogicBlocks, ItoiRefusesATableOfTheWrongGeometry)
{
    struct Bad {
        const char* what;
        XWORD avi;
        XSHORT elem;
        XLONG bytes;
        bool data;
        XSHORT code;
    };
    // Each row breaks one property. The first two still hold 16 elements (128 / 8 and 32 / 2), so
    // only the type can be refused; the last has the right type and size but a null pointer.
    const Bad bad[] = {
        {"Double elements", 0x8100, 8, 128, true, XR_INVALID_VAR_TYPE},
        {"Short elements", 0x3100, 2, 32, true, XR_INVALID_VAR_TYPE},
        {"15 elements", 0x2100, 1, 15, true, XR_RANGE_CHECK},
        {"no data", 0x2100, 1, 16, false, XR_RANGE_CHECK},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        Rig r(u"ITOI");
        // 256 bytes, more than the largest size claimed in the table (128).
        std::vector<double> buf(32, 0.0);
        _XABV* a = r->GetArrAddr(0);
        a->avi = c.avi;
        a->nElemSize = c.elem;
        a->lByteSize = c.bytes;
        a->pData = c.data ? reinterpret_cast<XBYTE*>(buf.data()) : nullptr;
        SetPins(r.Block(), "nk=3");
        EXPECT_EQ(r->Init(0), c.code);
        // Main is called although Init failed, because it has to refuse the table on its own and
        // leave nk as it was.
        EXPECT_EQ(r->Main(), c.code);
        ExpectPins(r.Block(), "nk=3");
    }
}
