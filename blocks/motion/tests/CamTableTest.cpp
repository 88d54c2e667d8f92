// MCP_CamTableSelect stepped tick by tick: publishing on a rising Execute, the check's
// results on the outputs, re-checks on parameter changes, cold Init.
#include <gtest/gtest.h>

#include "AxisRig.h"
#include "CoupleRig.h"

namespace {

using motiontest::AxisRig;
using CT = MCP_CamTableSelect;
using camtest::SetTable;
using camtest::TableDef;
using camtest::Write;

struct TableRig {
    AxisRig rig{{u"MCP_CamTableSelect"}};
    XBlock* ct = rig.Block(0);
    void Exec(bool on) const { XSetPinDouble(&ct->GetInAddr(CT::IN_EXECUTE)->xav, on ? 1 : 0); }
    const void* Published() const { return XAVGetRef(ct->GetOutAddr(CT::OUT_TABLE)); }
    bool Out(XSHORT i) const { return XOutBool(ct, i); }
    XLONG Err() const { return XOutLong(ct, CT::OUT_ERROR_ID); }
};

TEST(CamTableSelect, RisingExecutePublishesACheckedTable)
{
    // The smooth spline x^2 over knots 0, 1, 2, and the same with a step in acceleration.
    const std::vector<double> smooth = {0, 0, 1, 0, 0, 0, 1, 2, 1, 0, 0, 0};
    std::vector<double> accStep = smooth;
    accStep[8] = 0.5;
    const struct {
        const char* what;
        TableDef t;
        XLONG err;
    } rows[] = {
        {"default table, not periodic", TableDef{}, 0},
        {"default table, periodic (the end slopes differ)", TableDef{2, 3, true}, -700},
        {"one segment", TableDef{2, 1, false}, -106},
        {"too few slave values", TableDef{2, 3, false, {0, 30}, {0, 100, 0}}, -213},
        {"step in acceleration: a warning", TableDef{3, 2, false, {0, 1, 2}, accStep}, -1},
    };
    for (const auto& r : rows) {
        TableRig t;
        SetTable(t.ct, r.t);
        ASSERT_EQ(t.rig.Init(), XR_OK);
        ASSERT_EQ(t.rig.Tick(), XR_OK);
        EXPECT_EQ(t.Published(), nullptr) << r.what;  // only Execute publishes
        EXPECT_FALSE(t.Out(CT::OUT_DONE));
        t.Exec(true);
        ASSERT_EQ(t.rig.Tick(), XR_OK);
        const bool ok = r.err > -100;
        EXPECT_EQ(t.Err(), r.err) << r.what;
        EXPECT_EQ(t.Published(), ok ? t.ct : nullptr) << r.what;
        EXPECT_EQ(t.Out(CT::OUT_DONE), ok) << r.what;
        EXPECT_EQ(t.Out(CT::OUT_ERROR), !ok) << r.what;
        EXPECT_FALSE(t.Out(CT::OUT_BUSY));
        // The master reference passes through; the slave input is not connected.
        EXPECT_EQ(XAVGetRef(t.ct->GetOutAddr(CT::OUT_MASTER)), t.rig.Axis());
        EXPECT_EQ(XAVGetRef(t.ct->GetOutAddr(CT::OUT_SLAVE)), nullptr);
        // Execute falls: the outputs clear, a published table stays published.
        t.Exec(false);
        ASSERT_EQ(t.rig.Tick(), XR_OK);
        EXPECT_FALSE(t.Out(CT::OUT_DONE));
        EXPECT_FALSE(t.Out(CT::OUT_ERROR));
        EXPECT_EQ(t.Err(), r.err);
        EXPECT_EQ(t.Published(), ok ? t.ct : nullptr) << r.what;
        // A cold Init withdraws it.
        ASSERT_EQ(t.rig.Init(), XR_OK);
        EXPECT_EQ(t.Published(), nullptr);
    }
}

TEST(CamTableSelect, ParameterChangesCheckAgainUntilAnErrorStands)
{
    TableRig t;
    SetTable(t.ct, TableDef{});
    ASSERT_EQ(t.rig.Init(), XR_OK);
    t.Exec(true);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    ASSERT_EQ(t.Published(), t.ct);
    // A bad segment count withdraws the table at once.
    Write(t.ct, CT::IN_CSEG, 2);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    EXPECT_EQ(t.Err(), -213);
    EXPECT_EQ(t.Published(), nullptr);
    EXPECT_TRUE(t.Out(CT::OUT_ERROR));
    // The error stands: the right count changes nothing while Execute stays true.
    Write(t.ct, CT::IN_CSEG, 3);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    EXPECT_EQ(t.Err(), -213);
    EXPECT_EQ(t.Published(), nullptr);
    // The next rising edge checks and publishes.
    t.Exec(false);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    t.Exec(true);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    EXPECT_EQ(t.Err(), 0);
    EXPECT_EQ(t.Published(), t.ct);
    // Periodic changes the check at once, but the periodic flag of the table only at the
    // next rising edge: the table stays non-periodic and passes.
    Write(t.ct, CT::IN_PERIODIC, 1);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    EXPECT_EQ(t.Err(), 0);
    t.Exec(false);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    t.Exec(true);
    ASSERT_EQ(t.rig.Tick(), XR_OK);
    EXPECT_EQ(t.Err(), -700);
    EXPECT_EQ(t.Published(), nullptr);
}

}  // namespace
