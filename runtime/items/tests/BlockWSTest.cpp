// Block workspaces: order of the parts, counts, configurations, values and the wire form.
#include <gtest/gtest.h>

#include "ItemTestKit.h"
#include "items/DBlockWS.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"

using namespace itemkit;

namespace {

// Builds DBlockWS workspaces over test blocks and checks what a mask of parts puts into them:
// values, configurations, names and connections of the pins. SetUp installs the item executive
// first, because Id resolves paths through the browser and the workspaces are built from the
// identifiers it returns. From there a workspace is filled with GetWSValues, sent through a stream
// with DSave and DLoad, or copied with CopyData. The popup test also needs a text source, which is
// set outside the workspaces.
class BlockWSTest : public ItemFixture {
protected:
    void SetUp() override
    {
        ItemFixture::SetUp();
        UseItemExec();
        // Needs g_pActExec, so it must follow UseItemExec. Block 0 of task 0 is T0.A; tests change
        // its pins directly and look for the change in a workspace.
        a = g_pActExec->GetTask(0)->GetBlkAddr(0);
    }
    DItemID Id(const char* path)
    {
        DItemID id;
        void* p = nullptr;
        // Kinds are zero or positive, error codes negative. The check is not fatal, so a test goes
        // on with whatever identifier is left.
        EXPECT_GE(b.FindExactSymbol(U16(path).c_str(), &id, &p), 0) << path;
        return id;
    }
    DBrowser b{256};
    XBlock* a = nullptr;
};

TEST_F(BlockWSTest, ValuesInTheOrderInputsOutputsParametersStates)
{
    DItemID id = Id("T0.A");
    DBlockWS ws(&b, &id, 0x000F);
    ASSERT_EQ(ws.ConstructorResult(), 0);
    // TITEM: 3 plain inputs, parameter k, 2 outputs, 2 states.
    EXPECT_EQ(ws.GetInCount(), 3);
    EXPECT_EQ(ws.GetParCount(), 1);
    EXPECT_EQ(ws.GetFirstParIndex(), 3);
    EXPECT_EQ(ws.GetOutCount(), 2);
    EXPECT_EQ(ws.GetStatCount(), 2);
    ASSERT_EQ(ws.GetWSVarsCount(), 8);
    // Slots 0 to 2 hold the inputs, 3 and 4 the outputs, 5 the parameter, 6 and 7 the states.
    // GetFirstParIndex still gives 3, the parameter's place among the block's inputs.
    EXPECT_EQ(ws.GetParAvAddr(0), ws.GetWSAvAddr(5));
    EXPECT_EQ(ws.GetStatAvAddr(1), ws.GetWSAvAddr(7));
    EXPECT_EQ(ws.GetWSCfgsCount(), -1);
    // Until the values are read every one is "data not ready".
    for (XSHORT i = 0; i < 8; ++i)
        EXPECT_EQ(XAVGetError(ws.GetWSAvAddr(i)), XR_DATA_NOT_READY);
    XDouble2AnyVar(&a->GetInAddr(3)->xav, 2.5);
    XLong2AnyVar(a->GetStatAddr(0), 9);
    ASSERT_EQ(ws.GetWSValues(), 0);
    EXPECT_DOUBLE_EQ(XAVGetDouble(ws.GetParAvAddr(0)), 2.5);
    EXPECT_EQ(XAVGetLong(ws.GetStatAvAddr(0)), 9);
    EXPECT_NE(ws.GetTimeStamp(), 0);
    EXPECT_TRUE(ws.IsBlockRunning());

    DBlockWS outs(&b, &id, 0x0002);
    EXPECT_EQ(outs.GetInCount(), 0);
    EXPECT_EQ(outs.GetParCount(), 0);
    EXPECT_EQ(outs.GetWSVarsCount(), 2);
    DBlockWS none(&b, &id, 0x0100);
    // The mask 0x0100 asks for names without values, so there is nothing to read and the result is
    // XR_FALSE instead of 0.
    EXPECT_EQ(none.GetWSValues(), XR_FALSE);
}

TEST_F(BlockWSTest, ConfigurationsNamesAndConnections)
{
    DItemID id = Id("T0.A");
    DBlockWS ws(&b, &id, 0x00F0 | 0x0F00 | 0x1000 | 0xE000);
    ASSERT_EQ(ws.ConstructorResult(), 0);
    EXPECT_EQ(ws.GetWSCfgsCount(), 8);
    EXPECT_EQ(ws.GetWSNamesCount(), 8);
    EXPECT_EQ(ws.GetWSConnsCount(), 4);  // inputs and the parameter; a block has no output sources
    EXPECT_EQ(ws.GetOutConn(0), nullptr);
    EXPECT_EQ(U8(ws.GetInName(2)), "raw");
    EXPECT_EQ(U8(ws.GetParName(0)), "k");
    EXPECT_EQ(U8(ws.GetStatName(1)), "n");
    EXPECT_EQ(ws.GetInCfg(0)->lHelp, 0x00050001);
    EXPECT_EQ(ws.GetParCfg(0)->dMax, 10.0);
    // An untyped default and a Byte input: the range narrows to 0..255.
    EXPECT_EQ(ws.GetInCfg(2)->dMin, 0.0);
    EXPECT_EQ(ws.GetInCfg(2)->dMax, 255.0);
    EXPECT_EQ(ws.GetOutCfg(0)->wTypes, 0);
    EXPECT_EQ(ws.GetInConn(0)->nBlock, XIV_NOT_CONNECTED);
    EXPECT_EQ(ws.GetClassFlags(), 0);
    EXPECT_TRUE(IsEqualXClsid(ws.GetClassIDPtr(), &TItem::s_TItemRgs.ClassID));

    // A sequence's own output has a source.
    DItemID s = Id("T0.S");
    DBlockWS seq(&b, &s, 0x4000 | 0x0300 | 0x0003);
    ASSERT_EQ(seq.ConstructorResult(), 0);
    EXPECT_EQ(seq.GetWSKind(), 7);
    EXPECT_EQ(seq.GetInCount(), 1);
    EXPECT_EQ(seq.GetStatCount(), 0);
    ASSERT_NE(seq.GetOutConn(0), nullptr);
    EXPECT_EQ(seq.GetOutConn(0)->nBlock, 0);
    EXPECT_EQ(seq.GetOutConn(0)->nIndex, 0);
    EXPECT_EQ(U8(seq.GetOutName(0)), "so");
    EXPECT_EQ(seq.GetWSValues(), 0);

    DItemID u = Id("T0.A:u");
    // The identifier names a pin, and a workspace needs a block or a sequence.
    DBlockWS bad(&b, &u, 0x000F);
    EXPECT_EQ(bad.ConstructorResult(), XR_INVALID_OBJECT_TYPE);
}

TEST_F(BlockWSTest, WireFormRoundTripAndReloadWithFewerParts)
{
    DItemID id = Id("T0.A");
    DBlockWS ws(&b, &id, 0xFFFF);
    ASSERT_EQ(ws.ConstructorResult(), 0);
    ASSERT_EQ(ws.GetWSValues(), 0);
    GMemStream s(nullptr, 4096);
    const XLONG n = ws.DSave(&s);
    ASSERT_GT(n, 0);
    DBlockWS back(0);
    EXPECT_EQ(back.DLoad(&s), n);
    EXPECT_EQ(back.GetWSFlags(), 0xFFFF);
    EXPECT_EQ(back.GetWSVarsCount(), 8);
    EXPECT_EQ(U8(back.GetStatName(0)), "s");
    EXPECT_EQ(back.GetInCfg(2)->dMax, 255.0);
    EXPECT_TRUE(IsEqualXClsid(back.GetClassIDPtr(), &TItem::s_TItemRgs.ClassID));
    DBlockWS copy(back);
    EXPECT_EQ(U8(copy.GetParName(0)), "k");
    // The next read carries names only: the other arrays are gone.
    DBlockWS names(&b, &id, 0x0F00);
    // The first DLoad consumed exactly the n bytes written, so this second record is the next
    // thing the stream delivers.
    names.DSave(&s);
    EXPECT_GT(back.DLoad(&s), 0);
    EXPECT_EQ(back.GetWSVarsCount(), -1);
    EXPECT_EQ(back.GetWSCfgsCount(), -1);
    EXPECT_EQ(back.GetWSNamesCount(), 8);
    EXPECT_EQ(back.GetInAvAddr(0), nullptr);
    // Hostile counts are refused before anything is allocated.
    GMemStream h(nullptr, 256);
    _GTS ts = 0;
    DSave_XTSTAMP(&h, &ts);
    XWORD parts = 0x000F;
    // The record is written field by field because DSave could not produce it: T0.A has 8 values,
    // while two counts here claim 30000 each.
    XSHORT kind = 8, big = 30000, zero = 0;
    h.WriteXW(&parts);
    h.WriteXS(&kind);
    h.WriteXS(&big);
    h.WriteXS(&big);
    h.WriteXS(&zero);
    h.WriteXS(&zero);
    h.WriteXS(&zero);
    h.WriteXW(&parts);
    EXPECT_EQ(back.DLoad(&h), XR_INVALID_FORMAT);
}

TEST_F(BlockWSTest, CopyDataIntoAnEmptyWorkspace)
{
    DItemID id = Id("T0.A");
    DBlockWS ws(&b, &id, 0x0F0F);
    ASSERT_EQ(ws.GetWSValues(), 0);
    // The target's own mask limits the copy: of the values and names in ws, just the 3 plain input
    // names arrive.
    DBlockWS to(0x0100);
    EXPECT_EQ(ws.CopyData(&to, 0), 0);
    EXPECT_EQ(to.GetWSNamesCount(), 3);
    EXPECT_EQ(U8(to.GetInName(1)), "ro");
    EXPECT_EQ(to.GetWSVarsCount(), -1);
}

// Knows the number 5 alone, which matches the upper half of lHelp 0x00050001 expected for T0.A's
// first input.
const XCHAR* PopupText(XWORD w) { return w == 5 ? u"help five" : nullptr; }

TEST_F(BlockWSTest, PopupTexts)
{
    DItemID id = Id("T0.A");
    DBlockWS cfg(&b, &id, 0x00F0);
    DBlockWS vals(&b, &id, 0x000F);
    XCHAR buf[32] = {u'x'};
    EXPECT_EQ(cfg.GetInPopup(&vals, 0, buf, 32), 0);
    EXPECT_EQ(buf[0], 0);  // no source installed
    PFN_DPOPUPTEXT old = DSetPopupTextSource(&PopupText);
    EXPECT_EQ(cfg.GetInPopup(&vals, 0, buf, 32), 0);
    EXPECT_EQ(U8(buf), "help five");
    // The size counts the terminator: 5 leaves room for the four characters of "help", and 1 below
    // for the terminator alone.
    EXPECT_EQ(cfg.GetInPopup(&vals, 0, buf, 5), 0);
    EXPECT_EQ(U8(buf), "help");
    buf[0] = u'x';
    EXPECT_EQ(cfg.GetInPopup(&vals, 0, buf, 1), 0);
    EXPECT_EQ(buf[0], 0);
    buf[0] = u'x';
    EXPECT_EQ(vals.GetInPopup(&vals, 0, buf, 32), XR_ASSERTION);  // no configurations
    EXPECT_EQ(buf[0], 0);
    // Puts the former source back, since the setting outlives the workspaces of this test.
    DSetPopupTextSource(old);
}

}  // namespace
