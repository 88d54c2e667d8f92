// Vector blocks RTOV, VTOR and SWVMR: vectors passed by reference between blocks of one task,
// chains of multiplexers, references switched through, and referenced arrays that are not
// vectors of doubles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "StepHarness.h"
#include "platform/XResult.h"

using namespace basictest;

namespace {

class VectorBlocks : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_GE(LoadBasicLib(), 0); }
};

double Elem(const _XABV* a, XLONG i)
{
    double v;
    std::memcpy(&v, a->pData + i * 8, sizeof(v));
    return v;
}
XLONG Length(const _XABV* a) { return a->lTail == 0 ? a->lHead / a->nElemSize : -1; }
void* Ref(const _XAV* p) { return XAVType(p) == XAV_REFERENCE ? XAVGetRef(p) : nullptr; }

}  // namespace

TEST_F(VectorBlocks, MultiplexerWritesItsOwnVector)
{
    Chain c({u"RTOV"});
    XBlock* m = c[0];
    _XABV* x = m->GetArrAddr(0);
    SetPins(m, "u1=1.5 u2=2.5 u3=3.5 u4=9 n=3");
    *reinterpret_cast<double*>(x->pData + 40) = 7.0;
    ASSERT_EQ(c.Init(), XR_OK);
    EXPECT_EQ(Length(x), 1);  // Init: zeros over the capacity, length one element
    EXPECT_EQ(Elem(x, 5), 0.0);
    ASSERT_EQ(c.Main(), XR_OK);
    EXPECT_EQ(Length(x), 3);
    EXPECT_EQ(Elem(x, 0), 1.5);
    EXPECT_EQ(Elem(x, 1), 2.5);
    EXPECT_EQ(Elem(x, 2), 3.5);
    EXPECT_EQ(Elem(x, 3), 0.0);
    EXPECT_EQ(Ref(m->GetOutAddr(0)), x);
    // A shorter write keeps the length; Init(1) keeps the data.
    SetPins(m, "n=1 u1=-4");
    ASSERT_EQ(c.Main(), XR_OK);
    EXPECT_EQ(Length(x), 3);
    EXPECT_EQ(Elem(x, 0), -4.0);
    ASSERT_EQ(m->Init(1), XR_OK);
    EXPECT_EQ(Length(x), 3);
    EXPECT_EQ(Elem(x, 1), 2.5);
}

TEST_F(VectorBlocks, OffsetsOutsideTheVectorAreSkipped)
{
    struct Row {
        const char* pins;
        XLONG length;
        std::vector<double> elems;  // elements 0..7 afterwards
    };
    const Row rows[] = {
        {"offset=-2 n=4", 2, {3, 4, 0, 0, 0, 0, 0, 0}},
        {"offset=6 n=4", 8, {0, 0, 0, 0, 0, 0, 1, 2}},
        {"offset=8 n=2", 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"offset=-8 n=8", 1, {0, 0, 0, 0, 0, 0, 0, 0}},  // nothing to write; length stays
        {"offset=2147483647 n=8", 8, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"offset=-2147483648 n=8", 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"offset=0 n=12", 8, {1, 2, 3, 4, 5, 6, 7, 8}},  // n at most 8
        {"offset=0 n=0", 1, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"offset=1 n=-5", 1, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.pins);
        Chain c({u"RTOV"});
        SetPins(c[0], "u1=1 u2=2 u3=3 u4=4 u5=5 u6=6 u7=7 u8=8");
        SetPins(c[0], row.pins);
        ASSERT_EQ(c.Init(), XR_OK);
        ASSERT_EQ(c.Main(), XR_OK);
        const _XABV* x = c[0]->GetArrAddr(0);
        EXPECT_EQ(Length(x), row.length);
        for (XLONG i = 0; i < 8; ++i)
            EXPECT_EQ(Elem(x, i), row.elems[i]) << i;
    }
}

// Two multiplexers build one vector of 8; the demultiplexer reads it through the reference
// of the second.
TEST_F(VectorBlocks, ChainedMultiplexersShareTheFirstOnesVector)
{
    Chain c({u"RTOV", u"RTOV", u"VTOR"});
    c.Connect(1, u"uVec", 0, u"yVec");
    c.Connect(2, u"uVec", 1, u"yVec");
    SetPins(c[0], "u1=1 u2=2 u3=3 u4=4 n=4");
    SetPins(c[1], "u1=5 u2=6 u3=7 u4=8 n=4 offset=4");
    ASSERT_EQ(c.Init(), XR_OK);
    ASSERT_EQ(c.Main(), XR_OK);
    const _XABV* first = c[0]->GetArrAddr(0);
    const _XABV* second = c[1]->GetArrAddr(0);
    EXPECT_EQ(Length(first), 8);
    for (XLONG i = 0; i < 8; ++i)
        EXPECT_EQ(Elem(first, i), i + 1.0) << i;
    EXPECT_EQ(Length(second), 1);  // the second one's own vector is not used
    EXPECT_EQ(Ref(c[1]->GetOutAddr(0)), first);
    ExpectPins(c[2], "y1=1 y2=2 y3=3 y4=4 y5=5 y6=6 y7=7 y8=8");
    // offset selects the first element read.
    SetPins(c[2], "offset=6 n=4 y3=9 y4=9");
    ASSERT_EQ(c.Main(), XR_OK);
    ExpectPins(c[2], "y1=7 y2=8 y3=0 y4=0 y5=5");
}

TEST_F(VectorBlocks, DemultiplexerReadsOnlyTheVectorsLength)
{
    Chain c({u"RTOV", u"VTOR"});
    c.Connect(1, u"uVec", 0, u"yVec");
    SetPins(c[0], "u1=1 u2=2 n=2");
    SetPins(c[1], "n=4 y1=9 y2=9 y3=9 y4=9 y5=9 y6=9 y7=9 y8=9");
    ASSERT_EQ(c.Init(), XR_OK);
    ASSERT_EQ(c.Main(), XR_OK);
    ExpectPins(c[1], "y1=1 y2=2 y3=0 y4=0 y5=9 y6=9 y7=9 y8=9");
    SetPins(c[1], "offset=-1 n=3");
    ASSERT_EQ(c.Main(), XR_OK);
    ExpectPins(c[1], "y1=0 y2=1 y3=2 y4=0");
    SetPins(c[1], "n=0 y1=5");
    ASSERT_EQ(c.Main(), XR_OK);
    ExpectPins(c[1], "y1=5");
    // A vector whose tail is not 0 has no length: nothing is read from it.
    c[0]->GetArrAddr(0)->lTail = 8;
    SetPins(c[0], "n=1");
    SetPins(c[1], "n=2 offset=0");
    c[1]->Main();
    ExpectPins(c[1], "y1=0 y2=0");
}

TEST_F(VectorBlocks, SwitchPassesOneOfEightReferences)
{
    Chain c({u"RTOV", u"RTOV", u"SWVMR", u"VTOR"});
    c.Connect(2, u"uRef0", 0, u"yVec");
    c.Connect(2, u"uRef5", 1, u"yVec");
    c.Connect(3, u"uVec", 2, u"yRef");
    SetPins(c[0], "u1=10 u2=20 n=2");
    SetPins(c[1], "u1=-1 u2=-2 n=2");
    SetPins(c[3], "n=2");
    ASSERT_EQ(c.Init(), XR_OK);
    struct Row {
        const char* sw;
        const char* y;
        int ref;  // block whose vector yRef references, -1 null
    };
    const Row rows[] = {
        {"iSW=0", "y1=10 y2=20", 0}, {"iSW=5", "y1=-1 y2=-2", 1}, {"iSW=3", "y1=0 y2=0", -1},
        {"iSW=8", "y1=0 y2=0", -1},  {"iSW=-1", "y1=0 y2=0", -1}, {"iSW=0", "y1=10 y2=20", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.sw);
        SetPins(c[2], row.sw);
        ASSERT_EQ(c.Main(), XR_OK);
        ExpectPins(c[3], row.y);
        EXPECT_EQ(Ref(c[2]->GetOutAddr(0)), row.ref < 0 ? nullptr : c[row.ref]->GetArrAddr(0));
    }
}

// RTOV's own array must be a vector of doubles; Init refuses another and writes nothing.
TEST_F(VectorBlocks, MultiplexerRefusesAnOwnArrayThatIsNoVectorOfDoubles)
{
    struct Bad {
        const char* what;
        XWORD avi;
        XSHORT elem;
        XLONG bytes;
        bool data;
        XSHORT code;
    };
    const Bad bad[] = {
        {"Byte elements", 0x2100, 1, 8, true, XR_INVALID_VAR_TYPE},
        {"Long elements", 0x4100, 4, 32, true, XR_INVALID_VAR_TYPE},
        {"no element", 0x8100, 8, 4, true, XR_RANGE_CHECK},
        {"no data", 0x8100, 8, 64, false, XR_RANGE_CHECK},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.what);
        Rig r(u"RTOV");
        std::vector<double> buf(8, 3.0);
        _XABV* a = r->GetArrAddr(0);
        a->avi = c.avi;
        a->nElemSize = c.elem;
        a->lByteSize = c.bytes;
        a->pData = c.data ? reinterpret_cast<XBYTE*>(buf.data()) : nullptr;
        const XLONG lHead = a->lHead;
        EXPECT_EQ(r->Init(0), c.code);
        EXPECT_EQ(r->Main(), c.code);
        EXPECT_EQ(a->lHead, lHead);
        EXPECT_EQ(Ref(r.Out(u"yVec")), nullptr);
        for (double v : buf)
            EXPECT_EQ(v, 3.0);
    }
}

// A reference to an array that is not a vector of doubles (here a source's output holding
// a reference to an array of bytes) is refused by RTOV and VTOR without touching it.
TEST_F(VectorBlocks, ReferencesToOtherArraysAreRefused)
{
    XBYTE bytes[4] = {1, 2, 3, 4};
    _XABV arr{};
    arr.avi = 0x2100;
    arr.nElemSize = 1;
    arr.nRows = 1;
    arr.lByteSize = 4;
    arr.lHead = 4;
    arr.lTail = 0;
    arr.pData = bytes;
    for (const XCHAR* cls : {u"RTOV", u"VTOR"}) {
        SCOPED_TRACE(N(cls));
        Rig r(cls);
        ArrayData d;
        d.Give(r.Block());
        _XAV* src = r.Source(0);
        *src = XAVDef(XAviOfType(XAV_REFERENCE) | XAVQ_GOOD);
        XAVSetRef(src, &arr);
        r.Connect(u"uVec", 0);
        const bool bVtor = r->GetOutCount() == 8;
        SetPins(r.Block(), bVtor ? "y1=5 n=4" : "u1=9 n=4");
        EXPECT_EQ(r->Init(0), XR_INVALID_VAR_TYPE);
        EXPECT_EQ(r->Main(), XR_INVALID_VAR_TYPE);
        EXPECT_EQ(arr.lHead, 4);
        EXPECT_EQ(bytes[0], 1);
        if (bVtor)
            ExpectPins(r.Block(), "y1=5");
        // A null reference is no vector: VTOR reads zeros, RTOV writes its own.
        XAVSetRef(src, nullptr);
        EXPECT_EQ(r->Init(0), XR_OK);
        EXPECT_EQ(r->Main(), XR_OK);
        if (bVtor)
            ExpectPins(r.Block(), "y1=0 y4=0");
        else
            EXPECT_EQ(Elem(r->GetArrAddr(0), 0), 9.0);
    }
}
