// The override blocks of a single axis: the factors they accept and write, the dead band of the
// re-plan request as a tick table in both forms, the request cleared when Enable falls and at
// Init, no axis, and a stop re-planned by a factor change in both block orders.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "MoveRig.h"
#include "axis/McOverride.h"

using namespace motiontest;

namespace {

const XCHAR* const kForms[] = {u"MC_SetOverride", u"MCP_SetOverride"};
constexpr XSHORT OUT_ENABLED = MC_SetOverride::OUT_ENABLED, OUT_ERROR = MC_SetOverride::OUT_ERROR,
                 OUT_ERROR_ID = MC_SetOverride::OUT_ERROR_ID;

bool OverrideBit(const MoveRig& r) { return (r.Axis()->Buf() & MCB_OVERRIDE) != 0; }

void SetFactors(MoveRig& r, double v, double a, double j)
{
    r.Set(0, u"VelFactor", v);
    r.Set(0, u"AccFactor", a);
    r.Set(0, u"JerkFactor", j);
}

}  // namespace

// Factors as the block takes them on its first enabled tick: valid ones written (a velocity
// factor below 1e-6, also a slightly negative one, as 0) with the re-plan request raised;
// invalid ones refused with -700, the axis's factors and bit untouched.
TEST(SetOverride, FactorsWrittenOrRefused)
{
    constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    struct Case {
        double v, a, j;
        bool bValid;
        double vMul;
    } cases[] = {
        {0.5, 2.0, 3.0, true, 0.5},   {0.0, 1.0, 1.0, true, 0.0},   {-5e-7, 1.0, 1.0, true, 0.0},
        {5e-7, 1.0, 1.0, true, 0.0},  {-0.01, 1.0, 1.0, false, 0.0}, {1.0, 5e-7, 1.0, false, 0.0},
        {1.0, 1.0, 5e-7, false, 0.0}, {0.0, 0.0, 0.0, false, 0.0},   {inf, 1.0, 1.0, false, 0.0},
        {1.0, nan, 1.0, false, 0.0},  {1.0, 1.0, inf, false, 0.0},
    };
    for (const XCHAR* form : kForms) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " " << c.v << " " << c.a << " " << c.j);
            MoveRig rig({form});
            SetFactors(rig, c.v, c.a, c.j);
            rig.SetIn(rig.Block(0), MC_SetOverride::IN_ENABLE, 1.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(XOutBool(rig.Block(0), OUT_ENABLED), c.bValid);
            EXPECT_EQ(XOutBool(rig.Block(0), OUT_ERROR), !c.bValid);
            EXPECT_EQ(XOutLong(rig.Block(0), OUT_ERROR_ID), c.bValid ? XR_OK : XR_MC_INVALID_PARAM);
            EXPECT_EQ(OverrideBit(rig), c.bValid);
            const OM_Axis* ax = rig.Axis();
            EXPECT_EQ(ax->St(Ax::ST_VMUL), c.bValid ? c.vMul : 1.0);
            EXPECT_EQ(ax->St(Ax::ST_AMUL), c.bValid ? c.a : 1.0);
            EXPECT_EQ(ax->St(Ax::ST_JMUL), c.bValid ? c.j : 1.0);
        }
    }
}

// The dead band, tick by tick: the request is raised on the first enabled tick, then only when a
// factor has moved by more than diff from the factors of the last request (a slow drift adds
// up); the factors follow the inputs at every enabled tick. An invalid tick counts as enabled.
// Enable falling clears the request and keeps the factors and outputs; a new rising edge
// raises it again. With diff 0 every change raises it.
TEST(SetOverride, DeadBandTable)
{
    struct Row {
        bool bEnable;
        double v;
        bool bBit;
        double vMul;
        const char* outs;  // Enabled, Error as "E." letters
    };
    const Row kDiff01[] = {
        {true, 1.0, true, 1.0, "E."},   {true, 1.0, false, 1.0, "E."},   {true, 1.05, false, 1.05, "E."},
        {true, 1.15, true, 1.15, "E."}, {true, 1.2, false, 1.2, "E."},   {true, 1.3, true, 1.3, "E."},
        {false, 2.0, false, 1.3, "E."}, {false, 2.0, false, 1.3, "E."},   {true, 1.35, true, 1.35, "E."},
        {true, -1.0, true, 1.35, ".X"},
        {true, 1.4, false, 1.4, "E."},  {true, 1.5, true, 1.5, "E."},   {true, 1.55, false, 1.55, "E."},
        {false, 1.55, false, 1.55, "E."},
    };
    const Row kDiff0[] = {
        {true, 1.0, true, 1.0, "E."}, {true, 1.0, false, 1.0, "E."}, {true, 1.01, true, 1.01, "E."},
        {true, 1.01, false, 1.01, "E."},
    };
    for (const XCHAR* form : kForms) {
        for (double diff : {0.1, 0.0}) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " diff " << diff);
            MoveRig rig({form});
            SetFactors(rig, 1.0, 1.0, 1.0);
            rig.Set(0, u"diff", diff);
            int n = 0;
            for (const Row& r : diff > 0.0 ? std::span<const Row>(kDiff01) : std::span<const Row>(kDiff0)) {
                SCOPED_TRACE(testing::Message() << "row " << n++);
                rig.SetIn(rig.Block(0), MC_SetOverride::IN_ENABLE, r.bEnable ? 1.0 : 0.0);
                rig.Set(0, u"VelFactor", r.v);
                ASSERT_EQ(rig.Tick(), XR_OK);
                EXPECT_EQ(OverrideBit(rig), r.bBit);
                EXPECT_EQ(rig.Axis()->St(Ax::ST_VMUL), r.vMul);
                std::string outs;
                outs += XOutBool(rig.Block(0), OUT_ENABLED) ? 'E' : '.';
                outs += XOutBool(rig.Block(0), OUT_ERROR) ? 'X' : '.';
                EXPECT_EQ(outs, r.outs);
            }
        }
    }
}

// A request left set by someone else is cleared at Init; no axis: Error follows Enable, -720.
TEST(SetOverride, InitAndNoAxis)
{
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form});
        rig.Axis()->SetStL(Ax::ST_BUF, rig.Axis()->Buf() | MCB_OVERRIDE);
        ASSERT_EQ(rig.Block(0)->Init(1), XR_OK);
        EXPECT_FALSE(OverrideBit(rig));
        rig.Block(0)->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&rig.Block(0)->GetInAddr(0)->xav, nullptr);
        for (bool bEnable : {false, true}) {
            rig.SetIn(rig.Block(0), MC_SetOverride::IN_ENABLE, bEnable ? 1.0 : 0.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(XOutBool(rig.Block(0), OUT_ERROR), bEnable);
            EXPECT_EQ(XOutBool(rig.Block(0), OUT_ENABLED), false);
            EXPECT_EQ(XOutLong(rig.Block(0), OUT_ERROR_ID), XR_MC_FAILURE);
        }
    }
}

// A stop braking an axis while the acceleration factor is halved through the override block: the
// stop re-plans once, from the commanded state, and brakes with half the deceleration, in both
// block orders, the trajectory continuous and within the limits.
TEST(SetOverride, RePlansARunningStop)
{
    AxisParams par;
    par.jerk = 4.0;
    for (bool bReverse : {false, true}) {
        SCOPED_TRACE(bReverse ? "reversed" : "in order");
        MoveRig rig({u"MCP_SetOverride", u"MC_Stop"}, par, bReverse);
        rig.SetIn(rig.Block(0), MC_SetOverride::IN_ENABLE, 1.0);
        for (int k = 0; k < 3; ++k) {
            if (k == 0) {
                rig.Drive(0.02, 1.0, 0.0);
                rig.Moving(0.0, 1.0, 0.0);  // already at 1: rows 0 and 1
                rig.Axis()->SetSt(Ax::ST_S_T1, 0.01);
                rig.Axis()->SetSt(Ax::ST_V_T1, 1.0);
            } else
                rig.Continue(1.0);
            ASSERT_EQ(rig.Tick(), XR_OK);
        }
        rig.Release();
        ASSERT_EQ(rig.Tick(), XR_OK);
        rig.Exec(1, true);
        AxisRecorder rec(rig);
        double aMin = 0.0;
        for (int k = 0; k < 400; ++k) {
            if (k == 40)
                rig.Set(0, u"AccFactor", 0.5);
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
            if (k > 70)
                aMin = std::fmin(aMin, rig.Acc());
        }
        EXPECT_EQ(rig.Token(1), "D:0");
        EXPECT_EQ(rig.State(), MC_STOPPING);
        EXPECT_NEAR(aMin, -0.5, 1e-12);
        EXPECT_EQ(rec.Violation({1.0, 1.0, 1.0, 4.0}), "");
    }
}

// The block keeps the axis it resolved while no axis has gone: an axis it names that is then
// destroyed is not followed (no axis, -720), nor is one that replaces it at the input.
TEST(SetOverride, DestroyedAxisNotFollowed)
{
    for (const XCHAR* form : kForms) {
        SCOPED_TRACE(libtest::N(form));
        MoveRig rig({form});
        XBlock* b = rig.Block(0);
        ASSERT_EQ(b->Init(1), XR_OK);
        SetFactors(rig, 1.0, 1.0, 1.0);
        rig.SetIn(b, MC_SetOverride::IN_ENABLE, 1.0);
        ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_TRUE(XOutBool(b, OUT_ENABLED));
        // The axis of a second rig, named by the input alone, then destroyed with its rig.
        auto other = std::make_unique<MoveRig>(std::vector<const XCHAR*>{});
        OM_Axis* ax2 = other->Axis();
        b->GetInAddr(0)->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&b->GetInAddr(0)->xav, ax2);
        ASSERT_EQ(rig.Tick(), XR_OK);
        ASSERT_TRUE(XOutBool(b, OUT_ENABLED));
        EXPECT_EQ(ax2->St(Ax::ST_VMUL), 1.0);
        other.reset();
        ASSERT_EQ(rig.Tick(), XR_OK);
        EXPECT_FALSE(XOutBool(b, OUT_ENABLED));
        EXPECT_TRUE(XOutBool(b, OUT_ERROR));
        EXPECT_EQ(XOutLong(b, OUT_ERROR_ID), XR_MC_FAILURE);
    }
}
