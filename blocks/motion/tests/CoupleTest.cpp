// The axis side of the coupling frame: the end velocity an entering coupling block gives the
// command ahead of it, the master-side state with superimposed motion and phase shift, and the
// rebase of a taken slave.
#include <gtest/gtest.h>

#include "AxisRig.h"
#include "coupling/McCouple.h"

using namespace motiontest;

// Blending against the entry velocity e of a coupling block. The rows of the frame's own
// table (Blending low: p 2, e 1 -> 1; p 2, e -1 -> 0; an end at rest of a command moving
// negative with vm 5: e 3 -> 0, e -3 -> -3), an end at rest of a command without direction
// (0), and at e = 0: Blending high and previous keep p, low and next give 0.
TEST(CoupleBlend, EndVelocityTable)
{
    const struct {
        double vf, vm, v;  // end velocity, maximum and velocity of the command ahead
        double e;
        XLONG mode;
        double expect;
    } cases[] = {
        {2.0, 2.0, 1.0, 1.0, MC_BLENDING_LOW, 1.0},
        {2.0, 2.0, 1.0, -1.0, MC_BLENDING_LOW, 0.0},
        {0.0, 5.0, -1.0, 3.0, MC_BLENDING_LOW, 0.0},
        {0.0, 5.0, -1.0, -3.0, MC_BLENDING_LOW, -3.0},
        {0.0, 5.0, 0.0, -3.0, MC_BLENDING_LOW, 0.0},
        {2.0, 2.0, 1.0, 2.0, MC_BLENDING_LOW, 2.0},
        {2.0, 2.0, 1.0, 3.0, MC_BLENDING_HIGH, 3.0},
        {2.0, 2.0, 1.0, 1.0, MC_BLENDING_HIGH, 2.0},
        {2.0, 2.0, 1.0, 1.0, MC_BLENDING_PREVIOUS, 2.0},
        {2.0, 2.0, 1.0, 1.0, MC_BLENDING_NEXT, 1.0},
        {2.0, 2.0, 1.0, 1.0, MC_BUFFERED, 0.0},
        {1e-9, 5.0, 1.0, 3.0, MC_BLENDING_HIGH, 5.0},
        {2.0, 2.0, 1.0, 0.0, MC_BLENDING_HIGH, 2.0},
        {-2.0, 2.0, -1.0, 0.0, MC_BLENDING_PREVIOUS, -2.0},
        {2.0, 2.0, 1.0, 0.0, MC_BLENDING_LOW, 0.0},
        {2.0, 2.0, 1.0, 0.0, MC_BLENDING_NEXT, 0.0},
        {0.0, 5.0, 0.0, 0.0, MC_BLENDING_HIGH, 0.0},
    };
    AxisRig rig({});
    rig.SetParams(AxisParams());
    OM_Axis* ax = rig.Axis();
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.vf << " " << c.vm << " " << c.v << " " << c.e << " " << c.mode);
        for (McEntry entry : {McEntry::NEXT, McEntry::NN}) {
            const bool bNext = entry == McEntry::NEXT;
            ax->SetSt(Ax::ST_S, 0.0);
            ax->SetSt(Ax::ST_SF, 0.0);
            ax->SetSt(Ax::ST_SF_N, 0.0);
            ax->SetSt(Ax::ST_V, c.v);
            ax->SetSt(bNext ? Ax::ST_VF : Ax::ST_VF_N, c.vf);
            ax->SetSt(bNext ? Ax::ST_VM : Ax::ST_VM_N, c.vm);
            if (!bNext)  // the queued command's direction is that of the end velocity ahead of it
                ax->SetSt(Ax::ST_VF, c.v);
            McCoupleBlend(ax, entry, c.e, c.mode);
            EXPECT_EQ(ax->St(bNext ? Ax::ST_VF : Ax::ST_VF_N), c.expect) << (bNext ? "nextMove" : "nnMove");
        }
    }
}

// The master-side state k ticks ahead: s0 plus row k, plus the master's superimposed row with
// bit 0x1, plus the slave's superimposed row (the phase shift) with bit 0x2 of the slave.
TEST(CoupleMaster, SideWithSuperimposedAndPhase)
{
    AxisRig master({}), slave({});
    OM_Axis* m = master.Axis();
    OM_Axis* s = slave.Axis();
    m->SetSt(Ax::ST_S0, 100.0);
    for (int k = 0; k < 3; ++k) {
        const XSHORT r = static_cast<XSHORT>(4 * k);
        m->SetSt(static_cast<XSHORT>(Ax::ST_S + r), 1.0 + k);
        m->SetSt(static_cast<XSHORT>(Ax::ST_V + r), 10.0 + k);
        m->SetSt(static_cast<XSHORT>(Ax::ST_A + r), 20.0 + k);
        m->SetSt(static_cast<XSHORT>(Ax::ST_S2 + r), 0.5);
        m->SetSt(static_cast<XSHORT>(Ax::ST_V2 + r), 0.25);
        m->SetSt(static_cast<XSHORT>(Ax::ST_A2 + r), 0.125);
        s->SetSt(static_cast<XSHORT>(Ax::ST_S2 + r), 4.0);
        s->SetSt(static_cast<XSHORT>(Ax::ST_V2 + r), 2.0);
        s->SetSt(static_cast<XSHORT>(Ax::ST_A2 + r), 1.0);
    }
    const struct {
        XLONG mBuf, sBuf;
        double ds, dv, da;
    } cases[] = {{0, 0, 0.0, 0.0, 0.0},
                 {MCB_SUPERIMPOSED, 0, 0.5, 0.25, 0.125},
                 {0, MCB_PHASING, 4.0, 2.0, 1.0},
                 {MCB_SUPERIMPOSED, MCB_PHASING | MCB_SUPERIMPOSED, 4.5, 2.25, 1.125},
                 {MCB_PHASING, MCB_SUPERIMPOSED, 0.0, 0.0, 0.0}};
    for (const auto& c : cases) {
        m->SetStL(Ax::ST_BUF, c.mBuf);
        s->SetStL(Ax::ST_BUF, c.sBuf);
        for (int k = 0; k < 3; ++k) {
            SCOPED_TRACE(::testing::Message() << c.mBuf << " " << c.sBuf << " k " << k);
            const McSva p = McMasterSide(m, s, k);
            EXPECT_EQ(p.s, 101.0 + k + c.ds);
            EXPECT_EQ(p.v, 10.0 + k + c.dv);
            EXPECT_EQ(p.a, 20.0 + k + c.da);
        }
    }
}

// A rebase moves nothing: s0 + s and s0 + s_tk stay, s becomes 0.
TEST(CoupleMaster, RebaseKeepsCommandedPositions)
{
    AxisRig rig({});
    OM_Axis* ax = rig.Axis();
    ax->SetSt(Ax::ST_S0, 10.0);
    ax->SetSt(Ax::ST_S, 3.0);
    McSetRow(ax, 1, 3.5, 50.0, 1.0);
    McSetRow(ax, 2, 4.0, 50.0, 1.0);
    McRebase(ax);
    EXPECT_EQ(ax->St(Ax::ST_S0), 13.0);
    EXPECT_EQ(ax->St(Ax::ST_S), 0.0);
    EXPECT_EQ(ax->St(Ax::ST_S_T1), 0.5);
    EXPECT_EQ(ax->St(Ax::ST_S_T2), 1.0);
    EXPECT_EQ(ax->St(Ax::ST_V_T2), 50.0);
}
