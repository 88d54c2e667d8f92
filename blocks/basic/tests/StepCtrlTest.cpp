// Step controllers SCU and SCUV: pulse widths and pauses in whole steps, the relays and their
// hysteresis, manual moves, end switches and reverse action, SCUV's run-time accumulators and
// motor model, and a closed loop PIDU (velocity form) -> SCUV -> MVD.
#include <gtest/gtest.h>

#include <cmath>

#include "ControlHarness.h"
#include "platform/XResult.h"

using namespace controltest;

namespace {

// Each test sets pins by name, calls Main once per step and reads the outputs and states back.
// With this period and the default run time of 10, one driven step moves 0.1 / 10 = 0.01 of the
// travel, so a change of 0.05 is worth 5 steps; most numbers below follow from that. Pins and
// block state carry over between steps, so the order of the rows matters.
constexpr double kT = 0.1;

// Number of steps among n in which the named output is set.
int CountOn(Blocks& b, int n, const char* name)
{
    int on = 0;
    for (int k = 0; k < n; ++k) {
        EXPECT_EQ(b.b()->Main(), XR_OK);
        // The output is read after Main, so a step counts by what it has just switched, not by the
        // state it started from.
        on += b.Get(name) != 0.0;
    }
    return on;
}

TEST(StepControllers, WidthsPausesAndLimitsInSteps)
{
    // Times are rounded up to whole steps: 0.25 / 0.1 = 2.5 gives 3. The lower bound is 1 and the
    // upper one is the largest 32-bit integer. maxacc is 1.1 times the run time in steps: 1.1 * 10
    // / 0.1 = 110, and 11 for trun=1. Half a step of travel is 0.1 / 10 / 2 = 0.005, or 0.05 for
    // trun=1, which replaces a smaller throff.
    struct Row {
        const char* params;
        long dn, bn, maxacc;
        double throff0;
    } rows[] = {
        {"", 1, 1, 110, 0.01},                           // defaults at T = 0.1
        {"dtime=0.25 btime=0.3", 3, 3, 110, 0.01},       // 0.3 s is 3 steps, not 4
        {"dtime=0 btime=0", 1, 1, 110, 0.01},            // at least one step each
        {"dtime=-1 btime=1e300", 1, 2147483647, 110, 0.01},
        {"throff=0.001", 1, 1, 110, 0.005},              // half a step of travel at least
        {"trun=1", 1, 1, 11, 0.05},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.params);
        for (const XCHAR* cls : {u"SCU", u"SCUV"}) {
            Blocks b({cls}, kT);
            b.Set(r.params);
            ASSERT_EQ(b.Init(), XR_OK);
            EXPECT_EQ(b.Get("dn"), r.dn);
            EXPECT_EQ(b.Get("bn"), r.bn);
            EXPECT_EQ(b.Get("maxacc"), r.maxacc);
            // SCU keeps the threshold as a fraction of the travel and SCUV in steps. The default
            // 0.01 becomes 0.01 * 10 / 0.1 = 1 step, while both rows at the half-step minimum give
            // 0.5.
            if (N(cls) == "SCU")
                EXPECT_DOUBLE_EQ(b.Get("throff0"), r.throff0);
            else  // the same in steps of motor run time
                EXPECT_NEAR(b.Get("bthroff"), r.throff0 * b.Get("trun") / kT, 1e-12);
        }
    }
    Blocks v({u"SCUV"}, kT);
    ASSERT_EQ(v.Init(), XR_OK);
    EXPECT_DOUBLE_EQ(v.Get("bthron"), 2.0);
    EXPECT_DOUBLE_EQ(v.Get("bthron0"), 2.0);
    EXPECT_DOUBLE_EQ(v.Get("bthroff"), 1.0);
    EXPECT_DOUBLE_EQ(v.Get("ai"), kT / 2);
}

TEST(StepControllers, NonPositivePeriod)
{
    for (const XCHAR* cls : {u"SCU", u"SCUV"}) {
        Blocks b({cls}, 0.0);
        EXPECT_EQ(b.Init(), XR_NO_PERIOD) << N(cls);
        // Main has to refuse by itself too, as it can be called after a failed Init.
        EXPECT_EQ(b.b()->Main(), XR_NO_PERIOD) << N(cls);
    }
}

// ---- SCU ------------------------------------------------------------------------------------

TEST(Scu, RelayHysteresisAndShortPause)
{
    Blocks b({u"SCU"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"sp=0.05", "UP=1 DN=0 de=0.05 thron0=0.02"},
                        {"sp=0.015", "UP=1 DN=0"},  // between throff and thron: stays on
                        {"sp=0.005", "UP=0 DN=0"},  // below throff0
                        {"sp=-0.05", "UP=0 DN=1"},  // one step of pause was enough (bn 1)
                        {"sp=0", "UP=0 DN=0"},
                    });
}

TEST(Scu, ReversalWaitsForThePause)
{
    // dtime=0.25 gives dn = 3, so UP lasts for rows 1 to 3 although the deviation has changed sign
    // in row 2. Rows 4 to 6 are the pause and DN starts in row 7.
    Blocks b({u"SCU"}, kT);
    b.Set("btime=0.3 dtime=0.25");
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"sp=0.1", "UP=1 DN=0"},
                        {"sp=-0.1", "UP=1 DN=0"},  // minimum width: 3 steps
                        {"", "UP=1 DN=0"},
                        {"", "UP=0 DN=0 is=1"},    // reversal: pause of bn = 3 steps
                        {"", "UP=0 DN=0"},
                        {"", "UP=0 DN=0"},
                        {"", "UP=0 DN=1"},
                    });
}

TEST(Scu, SwitchOnValueRisesWhenSetpointAndPositionMove)
{
    // In the second row de = 0.03 is above the resting threshold of 0.02, yet UP stays off because
    // thron0 has risen to 0.05. With the same inputs one step later the threshold is back at 0.02
    // and the same deviation switches UP on.
    Blocks b({u"SCU"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"", "thron0=0.02"},
                        {"sp=0.08 pv=0.05", "thron0=0.05 de=0.03 UP=0"},
                        {"", "thron0=0.02 UP=1"},  // neither moved
                    });
}

TEST(Scu, ManualButtonsAndMoves)
{
    Blocks b({u"SCU"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"MAN=1 MUP=1 MDN=1", "UP=0 DN=0"},
                        {"MDN=0", "UP=1 DN=0"},
                        {"MUP=0", "UP=0 DN=0"},
                    });
    // A move by 0.1 of the travel: 10 steps of UP.
    b.Set("mdv=0.1 DVC=1");
    // 0.1 * 10 / 0.1 = 10 steps; running 30 shows that the move also ends.
    EXPECT_EQ(CountOn(b, 30, "UP"), 10);
    // A second edge while moving adds 10 more.
    b.Set("DVC=0");
    // DVC acts on its rising edge, so a step has to run with DVC at 0 before the next 1 can count
    // as a new edge.
    EXPECT_EQ(b.b()->Main(), XR_OK);
    b.Set("DVC=1");
    int on = CountOn(b, 4, "UP");
    b.Set("DVC=0");
    on += CountOn(b, 1, "UP");
    b.Set("DVC=1");
    on += CountOn(b, 40, "UP");
    // The pulses of all three calls are summed. A second edge that restarted the move instead of
    // extending it would give fewer than 20.
    EXPECT_EQ(on, 20);
    // A move beyond the travel is limited to maxacc steps.
    b.Set("DVC=0 mdv=-2");
    EXPECT_EQ(b.b()->Main(), XR_OK);
    b.Set("DVC=1");
    // Main has not run since DVC was set, so this reads the previous step: a new mdv without an
    // edge starts nothing.
    EXPECT_EQ(b.Get("DN"), 0.0);
    // Two full travels would take 2 * 10 / 0.1 = 200 steps, so 200 steps are run to let a missing
    // limit show.
    EXPECT_EQ(CountOn(b, 200, "DN"), 110);
}

TEST(Scu, EndSwitchesAndReverseAction)
{
    // HS stays 1 after the second row, so the DN row proves that the upper switch blocks one
    // direction and leaves the other usable.
    Blocks b({u"SCU"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"sp=0.5", "UP=1"},
                        {"HS=1", "UP=0 DN=0"},  // stopped at once, also inside the minimum width
                        {"", "UP=0 DN=0"},
                        {"sp=-0.5", "UP=0 DN=1"},  // the other direction is free
                        {"LS=1", "DN=0"},
                    });
    Blocks r({u"SCU"}, kT);
    r.Set("RACT=1");
    ASSERT_EQ(r.Init(), XR_OK);
    RunSteps(r.b(), {
                        {"sp=0.5", "UP=0 DN=1"},
                        {"HS=1", "UP=0 DN=0"},  // the upward direction drives DN: blocked
                    });
}

// ---- SCUV -----------------------------------------------------------------------------------

TEST(Scuv, IncrementBecomesExactRunTime)
{
    Blocks b({u"SCUV"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    b.Set("dmv=0.05");
    ASSERT_EQ(b.b()->Main(), XR_OK);
    EXPECT_NEAR(b.Get("nsp"), 5.0, 1e-12);
    EXPECT_NEAR(b.Get("binc"), 4.0, 1e-12);  // one step used at once
    EXPECT_EQ(b.Get("UP"), 1.0);
    EXPECT_EQ(b.Get("MR"), 1.0);
    b.Set("dmv=0");
    // The leading 1 is the step already run above, which left 4 of the 5 steps in binc.
    EXPECT_EQ(1 + CountOn(b, 30, "UP"), 5);
    EXPECT_NEAR(b.Get("pos"), 5 * kT / 10.0, 1e-12);  // trapezoid: half steps at both ends
    EXPECT_EQ(b.Get("DN"), 0.0);
}

TEST(Scuv, IncrementAfterADrivenStepIsNotCounted)
{
    // binc falls by 1 for each driven step. The last row adds 0.02 * 10 / 0.1 = 2 steps to the 3
    // left and uses one: 3 + 2 - 1 = 4.
    Blocks b({u"SCUV"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"dmv=0.05", "MR=1 binc=4"},
                        {"", "MR=1 binc=3"},           // the same increment again: ignored
                        {"dmv=0 mv=0.02", "MR=1 binc=4"},  // a change of mv always counts
                    });
}

TEST(Scuv, DecreaseFirstUsesUpTheIncrease)
{
    Blocks b({u"SCUV"}, kT);
    // The high threshold keeps the motor off, so binc and bdec change through the increments
    // alone: 3 up against 5 down leaves 2 down, then 1 up leaves 1.
    b.Set("thron=0.1");  // 10 steps before a pulse is requested
    ASSERT_EQ(b.Init(), XR_OK);
    RunSteps(b.b(), {
                        {"dmv=0.03", "binc=3 INCM=1 DECM=0 UP=0"},
                        {"dmv=-0.05", "binc=0 bdec=2 INCM=0 DECM=1"},
                        {"dmv=0.01", "binc=0 bdec=1 DECM=1"},
                    });
}

TEST(Scuv, SaturationAndEndSwitch)
{
    Blocks s({u"SCUV"}, kT);
    ASSERT_EQ(s.Init(), XR_OK);
    RunSteps(s.b(), {{"SAT=1 dmv=0.05", "binc=0 UP=0"}, {"", "binc=0 UP=0"}});

    // The model must not move while the end switch blocks the relay, or pos would drift away from
    // a valve that stands still.
    Blocks h({u"SCUV"}, kT);
    ASSERT_EQ(h.Init(), XR_OK);
    RunSteps(h.b(), {
                        {"HS=1 dmv=0.05", "UP=0 pos=0 MR=0"},
                        {"", "binc=0 UP=0 pos=0"},  // a further increase clears binc
                        {"", "UP=0 pos=0"},
                    });
}

TEST(Scuv, DirectModeDrivesTheModelToTheOutput)
{
    Blocks b({u"SCUV"}, kT);
    b.Set("CWOI=1");
    ASSERT_EQ(b.Init(), XR_OK);
    b.Set("mv=0.5");
    double pos = 0;
    int driven = 0;
    for (int k = 0; k < 100; ++k) {
        ASSERT_EQ(b.b()->Main(), XR_OK);
        const double p = b.Get("pos");
        ASSERT_GE(p, pos);
        // One step may add at most 0.01 of the travel; the tiny margin covers rounding.
        ASSERT_LE(p - pos, kT / 10.0 + 1e-15);
        pos = p;
        driven += b.Get("UP") != 0.0;
        ASSERT_EQ(b.Get("DN"), 0.0);
    }
    // The target is 50 steps away and 100 are run, so the model has come to rest. It may miss the
    // target by about one step, but must match the number of driven steps exactly.
    EXPECT_NEAR(pos, 0.5, 0.011);
    EXPECT_NEAR(pos, driven * kT / 10.0, 1e-12);
}

TEST(Scuv, ManualModeAndModelLimits)
{
    Blocks m({u"SCUV"}, kT);
    ASSERT_EQ(m.Init(), XR_OK);
    RunSteps(m.b(), {
                        {"MAN=1 MUP=1 dmv=0.5", "UP=1 binc=0 bdec=0 pos=0"},
                        {"MUP=0 MDN=1", "UP=0 DN=0 pos=0"},  // minimum pause first
                        {"", "DN=1 pos=0"},
                    });
    Blocks b({u"SCUV"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    for (int k = 0; k < 400; ++k) {
        // dmv alternates because an unchanged increment after a driven step is ignored. Each
        // change to 1 asks for 100 steps, so a few of them would pass the 110 limit, and 400 steps
        // are enough for four full travels.
        b.Set(k % 2 ? "dmv=0" : "dmv=1");
        ASSERT_EQ(b.b()->Main(), XR_OK);
        ASSERT_LE(b.Get("pos"), 1.0);
        ASSERT_LE(b.Get("binc"), 110.0);
    }
    EXPECT_EQ(b.Get("pos"), 1.0);
}

TEST(Scuv, ZeroRunAndTrackingTimesGiveFiniteValues)
{
    for (const char* mode : {"CWOI=0", "CWOI=1"}) {
        SCOPED_TRACE(mode);
        Blocks b({u"SCUV"}, 10.0);
        // A zero trun leaves the travel per step, T / trun, undefined, so every derived value is
        // checked for infinity and NaN.
        b.Set("trun=0 tt=0");
        b.Set(mode);
        ASSERT_EQ(b.Init(), XR_OK);
        for (int k = 0; k < 20; ++k) {
            // Halfway through, the direction reverses and mv leaves the 0 to 1 range, which puts
            // the lower limit of pos to the test as well.
            b.Set(k < 10 ? "mv=0.5 dmv=0.2" : "mv=-3 dmv=-0.2");
            ASSERT_EQ(b.b()->Main(), XR_OK);
            for (const char* n : {"pos", "nsp", "binc", "bdec", "bthron", "bthroff", "ei0", "rv",
                                  "dmvc"})
                ASSERT_TRUE(std::isfinite(b.Get(n))) << n << " step " << k;
            ASSERT_GE(b.Get("pos"), 0.0);
            ASSERT_LE(b.Get("pos"), 1.0);
        }
    }
}

TEST(Scuv, TracesNeedBothFlags)
{
    Blocks b({u"SCUV"}, kT);
    ASSERT_EQ(b.Init(), XR_OK);
    {
        // The mask matches here but the block lacks XRTF_TRACE. The next scope has the flag with
        // another mask, and the last capture has both. The braces end one capture before the next
        // begins.
        TraceCapture cap(0x8000);
        b.Set("dmv=0.05");
        ASSERT_EQ(b.b()->Main(), XR_OK);
        EXPECT_EQ(cap.Lines(), "");
    }
    b.b()->AddRTFlags(XRTF_TRACE);
    {
        TraceCapture cap(0x4000);
        ASSERT_EQ(b.b()->Main(), XR_OK);
        EXPECT_EQ(cap.Lines(), "");
    }
    TraceCapture cap(0x8000);
    b.Set("dmv=0 mv=0.01");
    ASSERT_EQ(b.b()->Main(), XR_OK);
    // The trace shows binc before the driven step is taken off: the two earlier steps left 5 - 2 =
    // 3, and mv=0.01 adds 1 to make 4.
    EXPECT_EQ(cap.Lines(),
              "mv, dmv, dmva: 0.010000 0.000000 0.010000\n"
              "SCUV: T1: dmv,nsp,binc,bdec : 0.000000 1.000000 4.000000 0.000000\n"
              "SCUV: T1: TUP,TDN,OUP,ODN : 1 0 1 0\n");
}

// ---- Closed loop ----------------------------------------------------------------------------

TEST(StepControllers, PidVelocityFormThroughScuvMovesTheValveToTheSetpoint)
{
    // The values are the block indexes in the chain, so they must keep the order of the class list
    // below.
    enum : XSHORT { kPid, kScuv, kValve };
    Blocks loop({u"PIDU", u"SCUV", u"MVD"}, kT);
    Chain& c = loop.C();
    // Connect takes the receiving block and input first, then the source. The valve comes after
    // PIDU in the chain, so this link closes the loop backwards.
    c.Connect(kPid, u"pv", kValve, u"y");
    c.Connect(kPid, u"tv", kPid, u"mv");
    c.Connect(kScuv, u"mv", kPid, u"mv");
    c.Connect(kScuv, u"dmv", kPid, u"dmv");
    // SCUV drops increments while SAT is set, so the controller's saturation has to reach it.
    c.Connect(kScuv, u"SAT", kPid, u"SAT");
    c.Connect(kScuv, u"HS", kValve, u"HS");
    c.Connect(kScuv, u"LS", kValve, u"LS");
    c.Connect(kValve, u"UP", kScuv, u"UP");
    c.Connect(kValve, u"DN", kScuv, u"DN");
    loop.Set("icotype=4 irtype=6 k=1 ti=4", kPid);
    // The run time equals the valve's tv, so the motor model in SCUV and the valve keep the same
    // pace.
    loop.Set("trun=10", kScuv);
    loop.Set("tv=10 y0=0.2", kValve);
    ASSERT_EQ(loop.InitAll(), XR_OK);
    loop.Set("sp=0.2", kPid);
    for (int k = 0; k < 50; ++k)
        ASSERT_TRUE(loop.Tick());
    EXPECT_NEAR(loop.Get("y", kValve), 0.2, 1e-12);  // at rest on the setpoint

    loop.Set("sp=0.7", kPid);
    double peak = 0;
    for (int k = 0; k < 1200; ++k) {
        ASSERT_TRUE(loop.Tick());
        peak = std::max(peak, loop.Get("y", kValve));
    }
    // The tolerance is wider than the default switch-on threshold of 0.02, since a smaller
    // remainder requests no pulse. The peak bound allows an overshoot of less than 0.1 on a step
    // of 0.5.
    EXPECT_NEAR(loop.Get("y", kValve), 0.7, 0.03);
    EXPECT_LT(peak, 0.8);
    // Settled: no more pulses.
    for (int k = 0; k < 100; ++k) {
        ASSERT_TRUE(loop.Tick());
        // Checking both relays on each step catches a loop that keeps hunting around the setpoint
        // while staying within the tolerance.
        ASSERT_EQ(loop.Get("UP", kScuv) + loop.Get("DN", kScuv), 0.0) << k;
    }
}

}  // namespace
