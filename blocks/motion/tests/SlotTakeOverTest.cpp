// The aborting take-over of the slot component in each of its callers' variants: the marks set
// (0x700 or 0x100 only) and recorded as the taker's, the superimposed motion folded into the
// primary one, the queue emptied, the other bits of bufState kept.
#include <gtest/gtest.h>

#include "AxisRig.h"
#include "axis/McMoveSlots.h"

using namespace motiontest;

TEST(SlotTakeOver, MarksOfEachVariant)
{
    struct Case {
        XLONG marks, expect;
    } cases[] = {{MCB_NEW_MOVE_ALL, MCB_NEW_MOVE_ALL}, {MCB_NEW_MOVE, MCB_NEW_MOVE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.marks);
        AxisRig rig({});
        OM_Axis* ax = rig.Axis();
        char taker = 0, before = 0, queued = 0, super = 0;
        ax->SetStRef(Ax::ST_ACT_MOVE, &before);
        ax->SetStRef(Ax::ST_NEXT_MOVE, &queued);
        ax->SetStRef(Ax::ST_ACT_MOVE2, &super);
        ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED | MCB_PHASING | MCB_OVERRIDE);
        ax->SetSt(Ax::ST_S0, 10.0);
        ax->SetSt(Ax::ST_S, 1.0);
        ax->SetSt(Ax::ST_V, 0.5);
        ax->SetSt(Ax::ST_S2, 0.25);
        ax->SetSt(Ax::ST_V2, 0.125);
        ax->SetSt(Ax::ST_SF_N, 3.0);
        McSlotTakeOver(ax, &taker, c.marks);
        EXPECT_EQ(ax->Buf(), c.expect | MCB_OVERRIDE);
        EXPECT_EQ(ax->St(Ax::ST_S0), 11.25);
        EXPECT_EQ(ax->St(Ax::ST_S), 0.0);
        EXPECT_EQ(ax->St(Ax::ST_V), 0.625);
        EXPECT_EQ(ax->St(Ax::ST_S2), 0.0);
        EXPECT_EQ(ax->St(Ax::ST_V2), 0.0);
        EXPECT_EQ(ax->St(Ax::ST_SF_N), 0.0);
        EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE), &taker);
        EXPECT_EQ(ax->StRef(Ax::ST_NEXT_MOVE), nullptr);
        EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
        // Displaced blocks see the take-over, the taker does not, and clears the marks.
        EXPECT_TRUE(McSlotTakenFrom(ax, &before));
        EXPECT_TRUE(McSlotTakenFrom(ax, &queued));
        EXPECT_FALSE(McSlotTakenFrom(ax, &taker));
        McSlotClearMarks(ax);
        EXPECT_EQ(ax->Buf(), MCB_OVERRIDE);
    }
}

// The end velocity of the command before an entering one: an end at rest (exactly 0) takes the
// direction of that command's own motion and is 0 when it has none; an end below the tolerance
// keeps its sign; the other rows by buffer mode.
TEST(SlotBlend, EndVelocityTable)
{
    const struct {
        double E, dirPrev, vEnd;
        XLONG mode;
        double expect;
    } cases[] = {
        {0.0, 1.0, 1.0, MC_BLENDING_PREVIOUS, 2.0},   // moving positive, ends at rest: +vm
        {0.0, -1.0, 1.0, MC_BLENDING_PREVIOUS, 0.0},  // moving negative: the senses differ
        {0.0, -1.0, -1.0, MC_BLENDING_HIGH, -2.0},
        {0.0, 0.0, 1.0, MC_BLENDING_NEXT, 0.0},       // no motion of its own: 0
        {0.0, 0.0, -1.0, MC_BLENDING_PREVIOUS, 0.0},
        {1e-9, -1.0, 1.0, MC_BLENDING_PREVIOUS, 2.0},  // a creep velocity keeps its sign
        {-1e-9, 1.0, -1.0, MC_BLENDING_LOW, -1.0},
        {1.5, 0.0, 1.0, MC_BLENDING_LOW, 1.0},
        {1.5, 0.0, 1.0, MC_BUFFERED, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "E " << c.E << " dir " << c.dirPrev << " mode " << c.mode);
        bool bZeroAcc = false;
        EXPECT_EQ(McBlendEndVelocity(c.E, 2.0, c.dirPrev, c.vEnd, std::fabs(c.vEnd), c.mode, 1e-6, &bZeroAcc),
                  c.expect);
        EXPECT_EQ(bZeroAcc, c.mode == MC_BLENDING_NEXT && c.expect != 0.0);
    }
}
