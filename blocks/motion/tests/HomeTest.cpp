// The homing blocks on an axis with scripted switch inputs: the search and return of modes 1, 2,
// 3 and 6 in both directions as a table (the reference on the edge, the overshoot V^2/(2A), the
// end at rest on the edge), the modes that do not move, refusals and supervision, and open switch
// inputs read as active that never hang a call.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "MoveRig.h"
#include "single/McHome.h"

using namespace motiontest;

namespace {

constexpr double kV = 0.5, kA = 1.0, kT = 0.01, kRef = 10.0, kEdge = 0.5;

void SetHome(MoveRig& rig, XLONG mode, XLONG dir)
{
    rig.SetIn(Ax::IN_MAX_TRQ, 10.0);
    rig.Set(0, u"Velocity", kV);
    rig.Set(0, u"Acceleration", kA);
    rig.Set(0, u"TorqueLimit", 5.0);
    rig.Set(0, u"TimeLimit", 100.0);
    rig.Set(0, u"DistanceLimit", 50.0);
    rig.Set(0, std::u16string(rig.Block(0)->GetInName(7)) == u"Position" ? u"Position" : u"Position_", kRef);
    rig.Set(0, u"Direction", static_cast<double>(dir));
    rig.Set(0, u"HomingMode", static_cast<double>(mode));
}

const XCHAR* const kForms[] = {u"MC_Home", u"MCP_Home"};

}  // namespace

// The event is where the commanded position crosses +-kEdge in the homing direction: the switch
// of the mode (home switch, limit switch of the direction, torque for mode 6) is active beyond it.
TEST(Homing, SearchReferencesOnTheEdge)
{
    const XLONG modes[] = {1, 2, 3, 6};
    for (const XCHAR* form : kForms) {
        for (XLONG mode : modes) {
            for (XLONG dir : {1, 3}) {
                SCOPED_TRACE(testing::Message() << libtest::N(form) << " mode " << mode << " dir " << dir);
                MoveRig rig({form});
                SetHome(rig, mode, dir);
                const double sg = dir == 1 ? 1.0 : -1.0;
                rig.Exec(0, true);
                // The switch sees the position before the reference (the jump of the logical
                // position at the event taken out); the overshoot is measured after it.
                bool bRef = false;
                double overshoot = 0.0, shift = 0.0, pPrev = rig.Pos();
                for (int n = 0; n < 2000 && !rig.Done(0); ++n) {
                    const bool bBeyond = sg * (rig.Pos() - shift) >= kEdge;
                    const XSHORT sw = mode == 2 ? (dir == 1 ? Ax::IN_LIMP : Ax::IN_LIMN) : Ax::IN_LIMZ;
                    if (mode == 6)
                        rig.SetIn(Ax::IN_ACT_TRQ, bBeyond ? sg * 6.0 : 0.0);
                    else
                        rig.SetIn(sw, bBeyond ? 1.0 : 0.0);
                    rig.SetIn(Ax::IN_ACT_POS, rig.Pos());
                    ASSERT_EQ(rig.Tick(), XR_OK);
                    ASSERT_FALSE(rig.Out(0, mv::OUT_ERROR)) << rig.Token(0);
                    const double p = rig.Axis()->TotalPos();
                    if (!bRef && std::fabs(p - pPrev) > 1.0) {
                        bRef = true;
                        shift = p - pPrev;
                    }
                    pPrev = p;
                    if (bRef)
                        overshoot = std::max(overshoot, sg * (p - kRef));
                    if (!rig.Done(0)) {
                        EXPECT_EQ(rig.Token(0), "BA:0") << n;
                    }
                }
                ASSERT_TRUE(rig.Done(0)) << rig.Token(0);
                EXPECT_EQ(rig.Token(0), "D:0");
                EXPECT_EQ(rig.State(), MC_STANDSTILL);
                EXPECT_NE(rig.Axis()->Buf() & MCB_HOMED, 0);
                EXPECT_EQ(rig.Axis()->StRef(Ax::ST_ACT_MOVE), nullptr);
                // The edge carries the reference: the axis ends on it, within what one tick of
                // detection allows.
                EXPECT_NEAR(rig.Axis()->TotalPos(), kRef, kV * kT + kA * kT * kT);
                if (mode != 6) {
                    EXPECT_NEAR(overshoot, kV * kV / (2.0 * kA), kV * kT + kA * kT * kT);
                }
                rig.Exec(0, false);
                ASSERT_EQ(rig.Tick(), XR_OK);
                ASSERT_EQ(rig.Tick(), XR_OK);
                EXPECT_EQ(rig.Token(0), ".:0");
            }
        }
    }
}

// Modes 4 and 5 complete in the tick of the edge and never show Busy; mode 4 moves the logical
// position to Position and leaves the drive position as it is.
TEST(Homing, DirectAndAbsoluteEncoderComplete)
{
    for (const XCHAR* form : kForms) {
        for (XLONG mode : {4, 5}) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " mode " << mode);
            MoveRig rig({form}, AxisParams(), false, 2.0);
            SetHome(rig, mode, 1);
            const double drive = rig.Axis()->TotalPos() + rig.Axis()->St(Ax::ST_SADD);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "D:0");
            EXPECT_NEAR(rig.Axis()->TotalPos(), mode == 4 ? kRef : 2.0, 1e-12);
            EXPECT_NEAR(rig.Axis()->TotalPos() + rig.Axis()->St(Ax::ST_SADD), drive, 1e-12);
            EXPECT_EQ((rig.Axis()->Buf() & MCB_HOMED) != 0, mode == 4);
        }
    }
}

TEST(Homing, RefusalsAndDefaults)
{
    const struct {
        const char* what;
        const XCHAR* pin;
        double value;
        XLONG code;
    } cases[] = {
        {"Velocity 0", u"Velocity", 0.0, XR_MC_INVALID_PARAM},
        {"Velocity above MaxVelocitySystem", u"Velocity", 3.0, XR_MC_INVALID_PARAM},
        {"Acceleration above MaxAccelerationSystem", u"Acceleration", 5.0, XR_MC_INVALID_PARAM},
        {"Direction shortest", u"Direction", 2.0, XR_MC_INVALID_PARAM},
        {"HomingMode 7", u"HomingMode", 7.0, XR_MC_INVALID_PARAM},
        {"TorqueLimit above MaxTorque", u"TorqueLimit", 11.0, XR_MC_INVALID_PARAM},
        {"TimeLimit below the period", u"TimeLimit", 0.001, XR_MC_INVALID_PARAM},
        {"DistanceLimit 0", u"DistanceLimit", 0.0, XR_MC_INVALID_PARAM},
    };
    for (const XCHAR* form : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << ": " << c.what);
            MoveRig rig({form});
            SetHome(rig, 1, 1);
            rig.Set(0, c.pin, c.value);
            rig.Exec(0, true);
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
            EXPECT_EQ(rig.State(), MC_STANDSTILL);
        }
    }
    // A ramp acceleration of 0 (Acceleration 0 on an axis without application limits).
    MoveRig noAcc({u"MCP_Home"}, AxisParams(), false, 0.0, kT, true);
    SetHome(noAcc, 1, 1);
    noAcc.Set(0, u"Acceleration", 0.0);
    noAcc.SetIn(Ax::IN_A_APPL, 0.0);  // the block runs before the axis sees it
    noAcc.Exec(0, true);
    ASSERT_EQ(noAcc.Tick(), XR_OK);
    EXPECT_EQ(noAcc.Token(0), "E:-700");
    // MCP_Home refuses mode 0; MC_Home takes 0 and 0 as mode 1, direction 3 (the defaults of MCP_Home).
    MoveRig p({u"MCP_Home"});
    EXPECT_EQ(p.Get(0, u"Direction"), 3.0);
    EXPECT_EQ(p.Get(0, u"HomingMode"), 1.0);
    SetHome(p, 0, 3);
    p.Exec(0, true);
    ASSERT_EQ(p.Tick(), XR_OK);
    EXPECT_EQ(p.Token(0), "E:-700");
    MoveRig m({u"MC_Home"});
    SetHome(m, 0, 0);
    m.Exec(0, true);
    ASSERT_EQ(m.Tick(), XR_OK);
    EXPECT_EQ(m.Token(0), "BA:0");
    EXPECT_EQ(XStatLong(m.Block(0), m.StatPin(0, u"dir")), 3);
    EXPECT_EQ(XStatLong(m.Block(0), m.StatPin(0, u"hm")), 1);
    EXPECT_EQ(XStatLong(m.Block(0), m.StatPin(0, u"iState")), 20);
    EXPECT_EQ(m.State(), MC_HOMING);
}

// Supervision while searching: time, distance and torque end the procedure with ErrorStop.
TEST(Homing, Supervision)
{
    const struct {
        const XCHAR* pin;
        double value;
        double trq;
        XLONG code;
    } cases[] = {
        {u"TimeLimit", 0.2, 0.0, XR_MC_TIME_LIMIT},
        {u"DistanceLimit", 0.05, 0.0, XR_MC_DISTANCE_LIMIT},
        {u"TorqueLimit", 5.0, -5.5, XR_MC_TORQUE_LIMIT},
    };
    for (const XCHAR* form : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << " " << c.code);
            MoveRig rig({form});
            SetHome(rig, 1, 1);
            rig.Set(0, c.pin, c.value);
            rig.SetIn(Ax::IN_ACT_TRQ, c.trq);
            rig.Exec(0, true);
            int n = 0;
            for (; n < 200 && !rig.Out(0, mv::OUT_ERROR); ++n)
                ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
            ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.State(), MC_ERRORSTOP);
            EXPECT_EQ(rig.Axis()->StL(Ax::ST_ERR), c.code);
        }
    }
}

// ReverseLimit with open switch inputs: both limit switches and the home switch read active; the
// search states send the run to each other and every call ends. Modes 1 and 3 find no edge and
// the time limit ends the procedure; mode 2 references on the switch it resumes on.
TEST(Homing, OpenInputsWithReverseLimitNeverHang)
{
    for (XLONG mode : {1, 2, 3}) {
        for (XLONG dir : {1, 3}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " dir " << dir);
            MoveRig rig({u"MCP_Home"});
            SetHome(rig, mode, dir);
            rig.Set(0, u"TimeLimit", 0.5);
            XSetPinBool(&rig.Axis()->GetInAddr(Ax::IN_REVERSE_LIMIT)->xav, 1);
            rig.Exec(0, true);
            for (int n = 0; n < 100 && !rig.Out(0, mv::OUT_ERROR) && !rig.Done(0); ++n)
                ASSERT_EQ(rig.Tick(), XR_OK);
            EXPECT_EQ(rig.Token(0), mode == 2 ? "D:0" : "E:-705");
        }
    }
}

// Search paths with switches placed around the start: the reference lands on the edge met in the
// homing direction, after the reversals and passes the switches call for.
TEST(Homing, SearchPaths)
{
    struct Range {
        double lo, hi;  // active for a position in [lo, hi]
        bool In(double p) const { return lo <= p && p <= hi; }
    };
    constexpr Range kNever{1e9, 1e9};
    const struct {
        const char* what;
        XLONG mode, dir;
        Range limN, home, limP;
        double edge;   // where the reference event lies (position before the reference)
        XLONG passed;  // a state the search passes through
    } cases[] = {
        {"mode 1 negative, on the home switch at the start: leaves it positive, then finds its edge",
         1, 3, kNever, {-1e9, 0.2}, kNever, 0.2, 11},
        {"mode 1 positive, the positive limit switch first: reverses, passes the home switch, turns back",
         1, 1, kNever, {-0.4, -0.2}, {0.3, 1e9}, -0.4, 21},
        {"mode 3 positive, the same path", 3, 1, kNever, {-0.4, -0.2}, {0.3, 1e9}, -0.4, 21},
        {"mode 2 negative, on the negative limit switch at the start: moves off it, then back onto its edge",
         2, 3, {-1e9, 0.1}, kNever, kNever, 0.1, 30},
        {"mode 2 positive, on the positive limit switch at the start", 2, 1, kNever, kNever, {-0.1, 1e9}, -0.1, 40},
    };
    for (const XCHAR* form : kForms) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << libtest::N(form) << ": " << c.what);
            MoveRig rig({form});
            SetHome(rig, c.mode, c.dir);
            rig.Exec(0, true);
            double shift = 0.0, pPrev = rig.Pos();
            bool bPassed = false;
            for (int n = 0; n < 3000 && !rig.Done(0); ++n) {
                const double raw = rig.Pos() - shift;
                rig.SetIn(Ax::IN_LIMN, c.limN.In(raw) ? 1.0 : 0.0);
                rig.SetIn(Ax::IN_LIMZ, c.home.In(raw) ? 1.0 : 0.0);
                rig.SetIn(Ax::IN_LIMP, c.limP.In(raw) ? 1.0 : 0.0);
                rig.SetIn(Ax::IN_ACT_POS, rig.Pos());
                ASSERT_EQ(rig.Tick(), XR_OK);
                ASSERT_FALSE(rig.Out(0, mv::OUT_ERROR)) << rig.Token(0);
                bPassed = bPassed || XStatLong(rig.Block(0), rig.StatPin(0, u"iState")) == c.passed;
                const double p = rig.Axis()->TotalPos();
                if (shift == 0.0 && std::fabs(p - pPrev) > 1.0)
                    shift = p - pPrev;
                pPrev = p;
            }
            ASSERT_TRUE(rig.Done(0)) << rig.Token(0);
            EXPECT_TRUE(bPassed);
            EXPECT_NEAR(rig.Axis()->TotalPos(), kRef, 1e-9);
            // The reference was taken within one tick of motion of the edge.
            EXPECT_NEAR(kRef - shift, c.edge, kV * kT + kA * kT * kT);
        }
    }
}

// Another block that takes the axis ends the procedure with -722; a period that differs from the
// axis's is refused with -723.
TEST(Homing, AbortedAndPeriodConflict)
{
    MoveRig rig({u"MCP_Home", u"MCP_Halt"});
    SetHome(rig, 1, 1);
    rig.Exec(0, true);
    for (int n = 0; n < 10; ++n)
        ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "BA:0");
    rig.Exec(1, true);
    ASSERT_EQ(rig.Tick(), XR_OK);
    ASSERT_EQ(rig.Tick(), XR_OK);
    EXPECT_EQ(rig.Token(0), "C:-722");

    MoveRig other({u"MC_Home"});
    SetHome(other, 1, 1);
    other.Axis()->SetSt(Ax::ST_SAMPLE, 0.0102);
    other.Exec(0, true);
    other.Block(0)->Main();
    EXPECT_EQ(other.Token(0), "E:-723");
    other.Axis()->SetSt(Ax::ST_SAMPLE, 0.0101);
    other.Exec(0, false);
    other.Block(0)->Main();
    other.Exec(0, true);
    other.Block(0)->Main();
    EXPECT_EQ(other.Token(0), "BA:0");
}

// Ramps of the search velocity that last under two ticks (and the ones around them), with
// application and system limits equal, at 10 ms and 1 ms, in both directions and both forms:
// the search runs to the reference without an error on the axis and every tick of the
// commanded values keeps the row rule (McRowRule). Before, a ramp under two ticks put row 1 on
// the cruise line too: the velocity stepped by the whole ramp in one tick with acceleration 0
// in the row (0 -> 0.0573 in 10 ms, beyond A T with A 4: -712; a ramp under a tick stepped
// within A T but against the row's acceleration 0).
TEST(Homing, ShortRampsKeepTheRowRule)
{
    AxisParams par;
    par.aSys = par.aAppl = 4.0;
    par.dSys = par.dAppl = 4.0;
    const double A = 4.0, edge = 0.05;
    for (const XCHAR* form : kForms) {
        for (const double T : {0.01, 0.001}) {
            for (const double ticks : {0.5, 1.0, 1.4325, 2.0, 2.5}) {  // the ramp's length in ticks
                for (XLONG dir : {1, 3}) {
                    const double V = A * ticks * T, sg = dir == 1 ? 1.0 : -1.0;
                    SCOPED_TRACE(testing::Message() << libtest::N(form) << " T " << T << " ramp " << ticks
                                                    << " ticks, dir " << dir);
                    MoveRig rig({form}, par, false, 0.0, T);
                    SetHome(rig, 1, dir);
                    rig.Set(0, u"Velocity", V);
                    rig.Set(0, u"Acceleration", A);
                    rig.Exec(0, true);
                    const McRowRule rule = rig.Axis()->RowRule(T);
                    McRow prev{rig.Axis()->TotalPos(), rig.Axis()->TotalVel(), rig.Axis()->TotalAcc()};
                    bool bRef = false;
                    for (int n = 0; n < static_cast<int>(2.0 * edge / V / T) + 100 && !bRef; ++n) {
                        rig.SetIn(Ax::IN_LIMZ, sg * rig.Pos() >= edge ? 1.0 : 0.0);
                        rig.SetIn(Ax::IN_ACT_POS, rig.Pos());
                        ASSERT_EQ(rig.Tick(), XR_OK);
                        ASSERT_EQ(rig.Axis()->StL(Ax::ST_ERR), 0) << "tick " << n << " " << rig.Token(0);
                        const McRow now{rig.Axis()->TotalPos(), rig.Axis()->TotalVel(), rig.Axis()->TotalAcc()};
                        bRef = std::fabs(now.s - prev.s) > 1.0;  // the jump of the reference ends the search
                        if (!bRef) {
                            ASSERT_EQ(rule.Check(prev, now), XR_OK)
                                << "tick " << n << ": " << prev.s << " " << prev.v << " " << prev.a << " -> " << now.s
                                << " " << now.v << " " << now.a;
                        }
                        prev = now;
                    }
                    EXPECT_TRUE(bRef);
                }
            }
        }
    }
}

// The return to the event point after a slow search: event velocities of 0.5, 1 and 2 times
// A T (and the ones around them), where the return turns within a tick or two, with A != D on
// the axis (the homing's Acceleration, and 0 for the smaller of the two), without and with a
// jerk limit on the axis, at 10 ms and 1 ms, in both directions and both forms. Every row from
// the start to the end at rest keeps the row rule (McRowRule::Check: the velocity change is
// what the rows' accelerations give, the position change what their velocities reach), also
// with the ramp's acceleration in place of the axis's limits, and the axis's limits (the search
// velocity, speeding up within A and slowing down within D), the reference's jump aside; the
// axis ends at rest on the event point, also when Acceleration changes during the return.
// Before, the return was put at rest up to two ticks early: the rows showed no velocity while
// the position moved back by up to A T^2 / 2 (-711 with V = A T and 2 A T).
TEST(Homing, SlowReturnsShowTheirTurnInTheRows)
{
    for (const int lim : {0, 1, 2}) {
        AxisParams par;
        const bool aAbove = lim != 1;
        par.aSys = par.aAppl = aAbove ? 4.0 : 2.5;
        par.dSys = par.dAppl = aAbove ? 2.5 : 4.0;
        par.jerk = lim == 2 ? 50.0 : 0.0;
        for (const double acc : {0.0, 2.0}) {
            const double A = acc > 0.0 ? acc : 2.5;  // the ramp acceleration
            for (const XCHAR* form : kForms) {
                for (const double T : {0.01, 0.001}) {
                    for (const double k : {0.5, 0.8, 1.0, 1.3, 2.0}) {  // the event velocity in A T
                        for (XLONG dir : {1, 3}) {
                            const double V = k * A * T, sg = dir == 1 ? 1.0 : -1.0, edge = 10.5 * V * T;
                            SCOPED_TRACE(testing::Message()
                                         << libtest::N(form) << " A " << par.aAppl << " D " << par.dAppl << " MaxJerk " << par.jerk
                                         << " Acceleration " << acc << " T " << T << " V " << k << " A T, dir " << dir);
                            MoveRig rig({form}, par, false, 0.0, T);
                            SetHome(rig, 1, dir);
                            rig.Set(0, u"Velocity", V);
                            rig.Set(0, u"Acceleration", acc);
                            rig.Exec(0, true);
                            // The axis's rule, and the same rule of a motion within the ramp's A.
                            const McRowRule rule = rig.Axis()->RowRule(T);
                            const McRowRule own = McRowRule::Of(T, par.vSys, A, A, par.jerk);
                            const OM_Axis* ax = rig.Axis();
                            McRow prev{ax->TotalPos(), ax->TotalVel(), ax->TotalAcc()};
                            double shift = 0.0;
                            const int n = 100;
                            for (int t = 0; t < n && !rig.Done(0); ++t) {
                                rig.SetIn(Ax::IN_LIMZ, sg * (rig.Pos() - shift) >= edge ? 1.0 : 0.0);
                                rig.SetIn(Ax::IN_ACT_POS, rig.Pos());
                                ASSERT_EQ(rig.Tick(), XR_OK);
                                ASSERT_EQ(ax->StL(Ax::ST_ERR), 0) << "tick " << t << " " << rig.Token(0);
                                const McRow now{ax->TotalPos(), ax->TotalVel(), ax->TotalAcc()};
                                if (shift == 0.0 && std::fabs(now.s - prev.s) > 1.0) {
                                    shift = now.s - prev.s;  // the reference's jump
                                    // MCP_Home reads Acceleration on every use: the return keeps
                                    // the one it was planned with.
                                    rig.Set(0, u"Acceleration", acc + 1.0);
                                } else {
                                    const double up = now.v >= 0.0 ? now.a : -now.a;  // > 0: speeding up
                                    EXPECT_LE(std::fabs(now.v), V * kMcLimitTol) << "tick " << t;
                                    EXPECT_LE(up, par.aAppl * kMcLimitTol) << "tick " << t;
                                    EXPECT_LE(-up, par.dAppl * kMcLimitTol) << "tick " << t;
                                    ASSERT_TRUE(rule.Check(prev, now) == XR_OK && own.Check(prev, now) == XR_OK)
                                        << "tick " << t << ": " << prev.s - shift << " " << prev.v << " " << prev.a
                                        << " -> " << now.s - shift << " " << now.v << " " << now.a;
                                }
                                prev = now;
                            }
                            ASSERT_TRUE(rig.Done(0)) << rig.Token(0);
                            EXPECT_NE(shift, 0.0);
                            EXPECT_EQ(rig.Vel(), 0.0);
                            EXPECT_NEAR(ax->TotalPos(), kRef, 1e-9);
                        }
                    }
                }
            }
        }
    }
}
