// The administrative blocks of an axis: MC_Power's transitions, MC_Reset, the status and
// read blocks, the parameter numbers, OM_AxisOut, and every block without an axis.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "AxisRig.h"

using namespace motiontest;

namespace {

// Looks a pin up by name, so the tests don't depend on the order of a block's pins. A name that is
// not found records a non-fatal failure and returns 0: the test goes on with pin 0 and is reported
// as failed, so later mismatches in it may only be a consequence.
XSHORT OutIdx(XBlock* b, const std::u16string& name)
{
    for (XSHORT i = 0; i < b->GetOutCount(); ++i)
        if (name == b->GetOutName(i))
            return i;
    ADD_FAILURE() << "no output " << N(name.c_str());
    return 0;
}
// The same search over the inputs. After a miss, Set writes to input 0, so read the "no input"
// message before any other failure of that test.
XSHORT InIdx(XBlock* b, const std::u16string& name)
{
    for (XSHORT i = 0; i < b->GetInCount(); ++i)
        if (name == b->GetInName(i))
            return i;
    ADD_FAILURE() << "no input " << N(name.c_str());
    return 0;
}
// The readers and Set search by name again on every call, so no index is kept that could belong to
// another block.
bool OB(XBlock* b, const char16_t* name) { return XOutBool(b, OutIdx(b, name)); }
XLONG OL(XBlock* b, const char16_t* name) { return XOutLong(b, OutIdx(b, name)); }
double OD(XBlock* b, const char16_t* name) { return XOutDouble(b, OutIdx(b, name)); }
// Takes a double whatever the pin is: the tests pass Enable and Execute as 0 or 1 and
// ParameterNumber as a whole number through it.
void Set(XBlock* b, const char16_t* name, double v) { XSetPinDouble(&b->GetInAddr(InIdx(b, name))->xav, v); }

// An axis with the test parameters and one block after it, both initialised, the axis run
// once while disabled.
struct AxisWith {
    // The parameters go in before Init, and the one tick afterwards runs with nothing enabled. The
    // checks here are EXPECT because the fatal ASSERT macros return from the function and cannot
    // be used in a constructor.
    explicit AxisWith(const char16_t* cls) : rig({cls})
    {
        ax = rig.Axis();
        b = rig.Block();
        rig.SetParams(AxisParams());
        EXPECT_EQ(rig.Init(), XR_OK);
        EXPECT_EQ(rig.Tick(), XR_OK);
    }
    // Declared before the two pointers below, which are obtained from it and are valid only as
    // long as this struct lives.
    AxisRig rig;
    OM_Axis* ax = nullptr;
    XBlock* b = nullptr;
};

}  // namespace

// One Main of MC_Power on an axis in a given state.
TEST(PowerBlock, TransitionTable)
{
    // The fields up to ramp are the situation before the call, those from state2 on are what is
    // expected after it. err2 is the error kept in the axis and errorId is the block's own output.
    // They can differ: the HLD row leaves the axis error at 0 while ErrorID shows XR_MC_HALTED,
    // and Error stays false.
    struct Case {
        const char* name;
        XLONG state, err;
        bool hld, enable;
        double v, a;
        bool ramp;
        XLONG state2, err2;
        bool status, busy, active, error;
        XLONG errorId;
    } cases[] = {
        {"enable: disabled to standstill", MC_DISABLED, 0, false, true, 0, 0, false, MC_STANDSTILL, 0, true, false, false, false, 0},
        {"enable with an error kept: errorstop", MC_DISABLED, XR_MC_LIMIT_SWITCH, false, true, 0, 0, false, MC_ERRORSTOP, XR_MC_LIMIT_SWITCH, true, false, false, false, 0},
        {"enable with a warning kept: standstill", MC_DISABLED, XR_FALSE, false, true, 0, 0, false, MC_STANDSTILL, XR_FALSE, true, false, false, false, 0},
        {"enable with HLD: stays disabled", MC_DISABLED, 0, true, true, 0, 0, false, MC_DISABLED, 0, false, true, false, false, XR_MC_HALTED},
        {"enable while enabled", MC_DISCRETE, 0, false, true, 0.5, 0, false, MC_DISCRETE, 0, true, false, false, false, 0},
        {"disable: disabled", MC_DISABLED, 0, false, false, 0, 0, false, MC_DISABLED, 0, false, false, false, false, 0},
        {"disable: standstill", MC_STANDSTILL, 0, false, false, 0, 0, false, MC_DISABLED, 0, false, false, false, false, 0},
        {"disable: stopping, still moving", MC_STOPPING, 0, false, false, 0.5, 0, false, MC_STOPPING, 0, true, true, true, false, 0},
        {"disable: stopping, at rest", MC_STOPPING, 0, false, false, 1e-7, 0, false, MC_DISABLED, 0, false, false, false, false, 0},
        {"disable: errorstop, ramp running", MC_ERRORSTOP, XR_MC_LIMIT_SWITCH, false, false, 0.3, 0, true, MC_ERRORSTOP, XR_MC_LIMIT_SWITCH, true, true, true, false, 0},
        {"disable: errorstop, ramp ended", MC_ERRORSTOP, XR_MC_LIMIT_SWITCH, false, false, 0, 0, false, MC_DISABLED, XR_MC_LIMIT_SWITCH, false, false, false, false, 0},
        {"disable: discrete at rest", MC_DISCRETE, 0, false, false, 1e-7, -2e-6, false, MC_DISABLED, 0, false, false, false, false, 0},
        {"disable: discrete at rest, negative", MC_DISCRETE, 0, false, false, -1e-7, 2e-6, false, MC_DISABLED, 0, false, false, false, false, 0},
        {"disable: discrete moving", MC_DISCRETE, 0, false, false, 0.5, 0, false, MC_ERRORSTOP, XR_MC_AXIS_DISABLED, true, true, true, false, 0},
        {"disable: continuous accelerating from rest", MC_CONTINUOUS, 0, false, false, 0, 0.5, false, MC_ERRORSTOP, XR_MC_AXIS_DISABLED, true, true, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each row, so that neither the outputs nor the axis state of one case can
        // reach the next.
        AxisWith w(u"MC_Power");
        OM_Axis* ax = w.ax;
        ax->SetStL(Ax::ST_STATE, c.state);
        ax->SetStL(Ax::ST_ERR, c.err);
        ax->SetSt(Ax::ST_V, c.v);
        ax->SetSt(Ax::ST_A, c.a);
        // The new-move marks are set in every case so that the check for a cleared word further
        // down has something to clear.
        ax->SetStL(Ax::ST_BUF, c.ramp ? MCB_AXIS_RAMP | MCB_NEW_MOVE_ALL : MCB_NEW_MOVE_ALL);
        // Any non-null reference serves here, since the checks below only ask whether the two
        // entries are null; the axis is simply at hand.
        ax->SetStRef(Ax::ST_NEXT_MOVE, ax);
        ax->SetStRef(Ax::ST_ACT_MOVE2, ax);
        w.rig.SetIn(Ax::IN_HLD, c.hld);
        // The three drive values differ from one another and are exact in binary, so the
        // comparisons below can use EXPECT_EQ and would notice a swapped pair.
        w.rig.SetIn(Ax::IN_ACT_POS, 2.5);
        w.rig.SetIn(Ax::IN_ACT_VEL, 0.125);
        w.rig.SetIn(Ax::IN_ACT_TRQ, 0.75);
        Set(w.b, u"Enable", c.enable);
        // Only the block's Main is called, not a tick of the rig, so the axis does not run in
        // between and the checks see the state as the block left it.
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(ax->State(), c.state2);
        EXPECT_EQ(ax->StL(Ax::ST_ERR), c.err2);
        EXPECT_EQ(OB(w.b, u"Status"), c.status);
        EXPECT_EQ(OB(w.b, u"Busy"), c.busy);
        EXPECT_EQ(OB(w.b, u"Active"), c.active);
        EXPECT_EQ(OB(w.b, u"Error"), c.error);
        EXPECT_EQ(OL(w.b, u"ErrorID"), c.errorId);
        // Output 0 passes the axis reference on to the next block, in the refused and failing
        // cases too.
        EXPECT_EQ(XAVGetRef(w.b->GetOutAddr(0)), static_cast<void*>(ax));
        // This includes the rows that do not end in standstill: with HLD set or an error kept, the
        // axis is still loaded with the drive's position, velocity and torque.
        if (c.state == MC_DISABLED && c.enable) {
            // Prepared from the drive's values.
            EXPECT_EQ(ax->St(Ax::ST_S0), 2.5);
            EXPECT_EQ(ax->St(Ax::ST_V_T2), 0.125);
            EXPECT_EQ(ax->St(Ax::ST_M_T1), 0.75);
        }
        // Rows that start out disabled are left out, because they make no transition and their
        // word and queue are not checked.
        if (c.state2 == MC_DISABLED && c.state != MC_DISABLED) {
            // Disabled: word and queue cleared, the superimposed block left.
            EXPECT_EQ(ax->Buf(), 0);
            EXPECT_EQ(ax->StRef(Ax::ST_NEXT_MOVE), nullptr);
            EXPECT_NE(ax->StRef(Ax::ST_ACT_MOVE2), nullptr);
        }
        // The block puts itself into actMove when Enable falls during motion, so whatever drove
        // the axis before no longer holds it.
        if (c.err2 == XR_MC_AXIS_DISABLED) {
            EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE), static_cast<void*>(w.b));
        }
    }
}

// Enable dropped while the axis moves at constant velocity: ErrorStop with -715, the axis
// ramps down with MaxDecelerationSystem, then it is disabled and Status falls.
TEST(PowerBlock, EnableDroppedDuringMotion)
{
    AxisWith w(u"MC_Power");
    Set(w.b, u"Enable", 1);
    ASSERT_EQ(w.rig.Tick(), XR_OK);
    ASSERT_EQ(w.ax->State(), MC_STANDSTILL);
    // D has to equal the MaxDecelerationSystem set by AxisParams, since the stopping distance at
    // the end is computed from it.
    const double v = 0.9, T = w.rig.T(), D = 2.0;
    w.rig.Moving(0.0, v, 0.0);  // already moving at v (rows 0 and 1)
    // Row 1 is one tick ahead of row 0, so at constant velocity it lies v * T further on. Without
    // it the axis would find a jump on its first tick.
    w.ax->SetSt(Ax::ST_S_T1, v * T);
    w.ax->SetSt(Ax::ST_V_T1, v);
    for (int k = 1; k <= 5; ++k) {
        // The driving block writes two ticks ahead: in tick k = 1 row 1 already holds 1 * v * T,
        // so row 2 gets 2 * v * T, which is the factor k + 1.
        w.rig.Drive((k + 1) * v * T, v, 0.0);
        ASSERT_EQ(w.rig.Tick(), XR_OK);
    }
    // An exact comparison is possible because v is handed through the rows unchanged and not
    // computed from positions.
    ASSERT_EQ(w.rig.Vel(), v);
    AxisInvariants inv(w.rig);
    inv.Check();
    Set(w.b, u"Enable", 0);
    double start = w.rig.Pos();
    int n = 0;
    bool bSeenStop = false;
    // The limit of 1000 ticks ends the loop if the ramp never finishes; the state check after the
    // loop then reports it.
    while (w.ax->State() != MC_DISABLED && n < 1000) {
        // Samples already written ahead still run at v after Enable falls. Moving start along
        // until the velocity first changes leaves those ticks out of the measured distance.
        if (w.rig.Vel() == v)
            start = w.rig.Pos();
        if (w.ax->StRef(Ax::ST_ACT_MOVE) != nullptr)
            w.rig.Continue(v);  // the driving block goes on until the axis takes over
        ASSERT_EQ(w.rig.Tick(), XR_OK);
        if (w.ax->State() == MC_ERRORSTOP) {
            // The flag shows that the axis really passed through ErrorStop. Without it, an axis
            // disabled at once would skip the checks inside this branch unnoticed.
            bSeenStop = true;
            inv.Check();
            EXPECT_EQ(w.rig.Err(), XR_MC_AXIS_DISABLED);
            EXPECT_TRUE(OB(w.b, u"Status"));
        }
        ++n;
    }
    EXPECT_TRUE(bSeenStop);
    EXPECT_EQ(w.ax->State(), MC_DISABLED);
    EXPECT_FALSE(OB(w.b, u"Status"));
    // Braking from 0.9 at 2.0 takes 0.9 * 0.9 / (2 * 2.0) = 0.2025, measured from the last
    // position at full velocity.
    EXPECT_NEAR(w.ax->St(Ax::ST_S0) - start, v * v / (2.0 * D), 1e-9);
    // Disabling does not clear the axis error: it stays readable until it is reset.
    EXPECT_EQ(w.rig.Err(), XR_MC_AXIS_DISABLED);
}

// A reset succeeds in ErrorStop once the ramp has ended, and in Disabled, where it clears the
// error without changing the state. A running ramp is refused as busy and the other states tested
// are refused as a wrong axis state.
TEST(ResetBlock, EdgeTable)
{
    struct Case {
        const char* name;
        XLONG state;
        bool ramp;
        XLONG state2, err2;
        bool done, error;
        XLONG errorId;
    } cases[] = {
        {"errorstop at rest", MC_ERRORSTOP, false, MC_STANDSTILL, 0, true, false, 0},
        {"disabled: clears the error", MC_DISABLED, false, MC_DISABLED, 0, true, false, 0},
        {"errorstop still ramping", MC_ERRORSTOP, true, MC_ERRORSTOP, XR_MC_HALTED, false, true, XR_MC_BUSY},
        {"standstill", MC_STANDSTILL, false, MC_STANDSTILL, XR_MC_HALTED, false, true, XR_MC_AXIS_STATE},
        {"discrete motion", MC_DISCRETE, false, MC_DISCRETE, XR_MC_HALTED, false, true, XR_MC_AXIS_STATE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AxisWith w(u"MC_Reset");
        w.ax->SetStL(Ax::ST_STATE, c.state);
        // The error is planted in the states that are refused as well, so that err2 can show that
        // a refused reset leaves it alone.
        w.ax->SetStL(Ax::ST_ERR, XR_MC_HALTED);
        w.ax->SetStL(Ax::ST_BUF, c.ramp ? MCB_AXIS_RAMP : 0);
        Set(w.b, u"Execute", 1);
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(w.ax->State(), c.state2);
        EXPECT_EQ(w.ax->StL(Ax::ST_ERR), c.err2);
        EXPECT_EQ(OB(w.b, u"Done"), c.done);
        EXPECT_EQ(OB(w.b, u"Error"), c.error);
        EXPECT_FALSE(OB(w.b, u"Busy"));
        EXPECT_EQ(OL(w.b, u"ErrorID"), c.errorId);
        // Held: the outputs stay and nothing is retried; released: all cleared.
        w.ax->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
        w.ax->SetStL(Ax::ST_BUF, 0);
        // The axis now stands as in the first row, where a rising edge would reset it. That it
        // remains in ErrorStop shows that a held Execute does not act again.
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(w.ax->State(), MC_ERRORSTOP);
        EXPECT_EQ(OB(w.b, u"Done"), c.done);
        EXPECT_EQ(OL(w.b, u"ErrorID"), c.errorId);
        Set(w.b, u"Execute", 0);
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_FALSE(OB(w.b, u"Done"));
        EXPECT_FALSE(OB(w.b, u"Error"));
        EXPECT_EQ(OL(w.b, u"ErrorID"), 0);
    }
}

TEST(StatusBlocks, ReadStatusStatesAndPhases)
{
    AxisWith w(u"MC_ReadStatus");
    const char16_t* kFlags[] = {u"ErrorStop", u"Disabled", u"Stopping", u"StandStill", u"DiscreteMotion",
                                u"ContinuousMotion", u"SynchronizedMotion", u"Homing"};
    // Runs parallel to kFlags: flag k is expected exactly when the state equals kStateOf[k], so
    // ErrorStop belongs to 8 and Homing to 2. The numbers are written out, so renumbering the
    // states makes this test fail.
    const XLONG kStateOf[] = {8, 0, 7, 1, 3, 4, 5, 2};
    Set(w.b, u"Enable", 1);
    for (XLONG state = 0; state <= 8; ++state) {
        SCOPED_TRACE(state);
        w.ax->SetStL(Ax::ST_STATE, state);
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_TRUE(OB(w.b, u"Valid"));
        EXPECT_TRUE(OB(w.b, u"Busy"));
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(OB(w.b, kFlags[k]), kStateOf[k] == state) << N(kFlags[k]);  // none in state 6
    }
    // Motion phase from (vel, acc), the superimposed row added while it is active; the
    // tolerance is 1e-6 x MaxAccelerationSystem (4).
    struct Phase {
        double v, a, v2, a2;
        bool sup, cv, acc, dec;
    } phases[] = {
        {0.5, 0.0, 0, 0, false, true, false, false},
        {0.5, 3.9e-6, 0, 0, false, true, false, false},
        {0.5, 0.5, 0, 0, false, false, true, false},
        {0.5, -0.5, 0, 0, false, false, false, true},
        {-0.5, -0.5, 0, 0, false, false, true, false},
        {-0.5, 0.5, 0, 0, false, false, false, true},
        {0.0, 0.5, 0, 0, false, false, true, true},
        {0.5, 0.0, 0, 0.5, false, true, false, false},
        {0.5, 0.0, -1.0, 0.5, true, false, false, true},
    };
    // Accelerating means that the acceleration has the sign of the velocity: -0.5 with -0.5
    // accelerates, -0.5 with 0.5 decelerates. At zero velocity with an acceleration both flags are
    // set. 3.9e-6 is still constant velocity, being below 4e-6. In the last row the sums count:
    // 0.5 - 1.0 = -0.5 with an acceleration of 0.5 decelerates.
    for (const Phase& p : phases) {
        SCOPED_TRACE(testing::Message() << p.v << " " << p.a << " " << p.v2 << " " << p.a2);
        w.ax->SetSt(Ax::ST_V, p.v);
        w.ax->SetSt(Ax::ST_A, p.a);
        w.ax->SetSt(Ax::ST_V2, p.v2);
        w.ax->SetSt(Ax::ST_A2, p.a2);
        w.ax->SetStL(Ax::ST_BUF, p.sup ? MCB_SUPERIMPOSED : 0);
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(OB(w.b, u"ConstantVelocity"), p.cv);
        EXPECT_EQ(OB(w.b, u"Accelerating"), p.acc);
        EXPECT_EQ(OB(w.b, u"Decelerating"), p.dec);
    }
    // Enable cleared: Valid and Busy fall at once, the flags keep their values.
    Set(w.b, u"Enable", 0);
    // The state was 8 since the first loop. It is changed here so that an ErrorStop flag still set
    // can only be the kept value.
    w.ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
    ASSERT_EQ(w.b->Main(), XR_OK);
    EXPECT_FALSE(OB(w.b, u"Valid"));
    EXPECT_FALSE(OB(w.b, u"Busy"));
    EXPECT_TRUE(OB(w.b, u"ErrorStop"));
    EXPECT_TRUE(OB(w.b, u"Decelerating"));
}

TEST(StatusBlocks, AxisErrorAndPosition)
{
    AxisWith e(u"MC_ReadAxisError");
    e.ax->SetStL(Ax::ST_ERR, XR_MC_LIMIT_SWITCH);
    Set(e.b, u"Enable", 1);
    ASSERT_EQ(e.b->Main(), XR_OK);
    EXPECT_EQ(OL(e.b, u"AxisErrorID"), XR_MC_LIMIT_SWITCH);
    EXPECT_TRUE(OB(e.b, u"Valid"));
    // The output has to stay of the error type: a plain integer pin with the same number would
    // pass the value check above.
    EXPECT_EQ(XAVType(e.b->GetOutAddr(OutIdx(e.b, u"AxisErrorID"))), XAV_ERROR);
    Set(e.b, u"Enable", 0);
    // The axis error is cleared together with Enable, so the code read below can only be the one
    // from the call before.
    e.ax->SetStL(Ax::ST_ERR, 0);
    ASSERT_EQ(e.b->Main(), XR_OK);
    EXPECT_EQ(OL(e.b, u"AxisErrorID"), XR_MC_LIMIT_SWITCH);  // frozen
    EXPECT_FALSE(OB(e.b, u"Valid"));

    AxisWith p(u"MC_ReadActualPosition");
    p.ax->SetSt(Ax::ST_S0, 10.0);
    p.ax->SetSt(Ax::ST_S, 1.5);
    p.ax->SetSt(Ax::ST_S2, 0.25);
    p.ax->SetSt(Ax::ST_SADD, 100.0);  // not part of the axis's own position
    Set(p.b, u"Enable", 1);
    ASSERT_EQ(p.b->Main(), XR_OK);
    // 10.0 + 1.5 = 11.5: the 0.25 of the superimposed row is left out until its bit is set in the
    // word, which then gives 11.75.
    EXPECT_EQ(OD(p.b, u"Position"), 11.5);
    p.ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED);
    ASSERT_EQ(p.b->Main(), XR_OK);
    EXPECT_EQ(OD(p.b, u"Position"), 11.75);
}

TEST(ParameterBlocks, ReadByNumber)
{
    AxisWith r(u"MC_ReadParameter");
    // A default AxisParams, the same as AxisWith gives the rig, so that the expected limits follow
    // the rig's values.
    AxisParams par;
    r.rig.SetIn(Ax::IN_JERK, 40.0);
    r.rig.SetIn(Ax::IN_MAX_TRQ, 9.0);
    r.rig.SetIn(Ax::IN_ACT_POS, 3.0);
    r.rig.SetIn(Ax::IN_ACT_VEL, 0.2);
    r.rig.SetIn(Ax::IN_ACT_TRQ, 0.7);
    r.ax->SetSt(Ax::ST_SADD, 0.5);
    // Number 1 is expected as s0 + s = 1.0 + 0.25 = 1.25, without sadd. Number 1000 is the drive's
    // position without sadd: 3.0 - 0.5 = 2.5.
    r.ax->SetSt(Ax::ST_S0, 1.0);
    r.ax->SetSt(Ax::ST_S, 0.25);
    r.ax->SetSt(Ax::ST_V, 0.3);
    r.ax->SetSt(Ax::ST_M, 1.25);
    // Large enough to be unmistakable: if the inactive row were added, number 11 would read 10.3
    // instead of 0.3.
    r.ax->SetSt(Ax::ST_V2, 10.0);  // superimposed row inactive
    struct Row {
        XLONG n;
        double value;
        XLONG err;
    } rows[] = {
        {1, 1.25, 0},         {2, par.swPos, 0},    {3, par.swNeg, 0},    {7, par.maxLag, 0},
        {8, par.vSys, 0},     {9, par.vAppl, 0},    {10, 0.2, 0},         {11, 0.3, 0},
        {12, par.aSys, 0},    {13, par.aAppl, 0},   {14, par.dSys, 0},    {15, par.dAppl, 0},
        {16, 40.0, 0},        {17, 40.0, 0},        {1000, 2.5, 0},       {1001, 9.0, 0},
        {1003, 0.7, 0},       {1004, 1.25, 0},      {4, 0.0, XR_MC_INVALID_PARAM},
        {0, 0.0, XR_MC_INVALID_PARAM}, {1002, 0.0, XR_MC_INVALID_PARAM}, {-1, 0.0, XR_MC_INVALID_PARAM},
    };
    Set(r.b, u"Enable", 1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.n);
        // Enable is dropped before each row because Error, once set, lasts until Enable falls;
        // otherwise a row after an unknown number would still show it.
        Set(r.b, u"Enable", 0);
        ASSERT_EQ(r.b->Main(), XR_OK);
        Set(r.b, u"Enable", 1);
        Set(r.b, u"ParameterNumber", row.n);
        ASSERT_EQ(r.b->Main(), XR_OK);
        EXPECT_EQ(OD(r.b, u"Value"), row.value);
        EXPECT_EQ(OL(r.b, u"ErrorID"), row.err);
        EXPECT_EQ(OB(r.b, u"Error"), row.err != 0);
        EXPECT_EQ(OB(r.b, u"Valid"), row.err == 0);
    }
    // Error stays set after an unknown number until Enable falls.
    Set(r.b, u"ParameterNumber", 9);
    // The last row was the unknown number -1 and Enable is still set. A valid number now brings
    // Valid and ErrorID 0 back while Error remains, so Error and Valid are true together.
    ASSERT_EQ(r.b->Main(), XR_OK);
    EXPECT_TRUE(OB(r.b, u"Error"));
    EXPECT_TRUE(OB(r.b, u"Valid"));
    EXPECT_EQ(OL(r.b, u"ErrorID"), 0);
    Set(r.b, u"Enable", 0);
    ASSERT_EQ(r.b->Main(), XR_OK);
    EXPECT_FALSE(OB(r.b, u"Error"));
    // Value keeps what was read last after Enable has fallen.
    EXPECT_EQ(OD(r.b, u"Value"), par.vAppl);

    AxisWith rb(u"MC_ReadBoolParameter");
    rb.rig.SetIn(Ax::IN_EN_LIM_POS, 1);
    rb.rig.SetIn(Ax::IN_EN_LAG, 1);
    // Number 5 was not set above and reads false, which tells the negative limit's switch from the
    // positive one's. Number 7 exists for MC_ReadParameter but is unknown to the Boolean block.
    for (auto [n, v, err] : {std::tuple{4, true, 0}, {5, false, 0}, {6, true, 0}, {7, false, XR_MC_INVALID_PARAM}}) {
        SCOPED_TRACE(n);
        Set(rb.b, u"Enable", 1);
        Set(rb.b, u"ParameterNumber", n);
        ASSERT_EQ(rb.b->Main(), XR_OK);
        EXPECT_EQ(OB(rb.b, u"Value"), v);
        EXPECT_EQ(OL(rb.b, u"ErrorID"), err);
    }
}

// Writes on the rising edge of Execute, each condition at its bound; a refused write leaves
// the axis unchanged. A changed value carries the written-from-outside mark.
TEST(ParameterBlocks, WriteByNumber)
{
    // For a refused value, in names the input that must stay as it was. The pairs mark the bounds:
    // number 2 is accepted from -50 up to, but not including, 100, number 3 from above -100 up to
    // 50, and number 9 from above 0 up to 2. NAN must be refused as well.
    struct Row {
        XLONG n;
        double value;
        XLONG err;
        XSHORT in;  // -1: nothing written
    } rows[] = {
        {2, 99.999, 0, Ax::IN_SW_LIM_POS},          {2, 100.0, XR_MC_OUT_OF_RANGE, Ax::IN_SW_LIM_POS},
        {2, -50.0, 0, Ax::IN_SW_LIM_POS},           {2, -50.001, XR_MC_OUT_OF_RANGE, Ax::IN_SW_LIM_POS},
        {3, -99.999, 0, Ax::IN_SW_LIM_NEG},         {3, -100.0, XR_MC_OUT_OF_RANGE, Ax::IN_SW_LIM_NEG},
        {3, 50.0, 0, Ax::IN_SW_LIM_NEG},            {7, 0.0, 0, Ax::IN_MAX_LAG},
        {7, -0.1, XR_MC_OUT_OF_RANGE, Ax::IN_MAX_LAG}, {9, 2.0, 0, Ax::IN_V_APPL},
        {9, 2.001, XR_MC_OUT_OF_RANGE, Ax::IN_V_APPL}, {9, 0.0, XR_MC_OUT_OF_RANGE, Ax::IN_V_APPL},
        {13, 4.0, 0, Ax::IN_A_APPL},                {13, 4.5, XR_MC_OUT_OF_RANGE, Ax::IN_A_APPL},
        {15, 2.0, 0, Ax::IN_D_APPL},                {15, NAN, XR_MC_OUT_OF_RANGE, Ax::IN_D_APPL},
        {16, 0.0, 0, Ax::IN_JERK},                  {1001, 3.0, 0, Ax::IN_MAX_TRQ},
        {8, 5.0, XR_MC_INVALID_PARAM, -1},          {17, 5.0, XR_MC_INVALID_PARAM, -1},
        {1, 5.0, XR_MC_INVALID_PARAM, -1},          {4, 1.0, XR_MC_INVALID_PARAM, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.n << " " << row.value);
        // A new axis per row, because an accepted write changes a limit and could move the bounds
        // for the rows after it.
        AxisWith w(u"MC_WriteParameter");
        const double before = row.in >= 0 ? w.ax->In(row.in) : 0.0;
        Set(w.b, u"ParameterNumber", row.n);
        Set(w.b, u"Value", row.value);
        Set(w.b, u"Execute", 1);
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(OL(w.b, u"ErrorID"), row.err);
        EXPECT_EQ(OB(w.b, u"Done"), row.err == 0);
        EXPECT_EQ(OB(w.b, u"Error"), row.err != 0);
        if (row.in >= 0) {
            const _XAV* in = &w.ax->GetInAddr(row.in)->xav;
            EXPECT_EQ(XPinDouble(in), row.err == 0 ? row.value : before);
            // Writing the value the input already holds counts as done but leaves the mark clear.
            EXPECT_EQ((in->avi & XAVI_WRITTEN) != 0, row.err == 0 && row.value != before);
        }
        // Held: nothing more; released twice: cleared.
        Set(w.b, u"Execute", 0);
        // The first call after the release still shows the result of the edge, so an Execute of a
        // single tick leaves it readable for one more; the second call clears it.
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(OL(w.b, u"ErrorID"), row.err);
        ASSERT_EQ(w.b->Main(), XR_OK);
        EXPECT_EQ(OL(w.b, u"ErrorID"), 0);
        EXPECT_FALSE(OB(w.b, u"Done"));
    }
    // Boolean: write number 5 and read it back; an unknown number writes nothing.
    AxisWith wb(u"MC_WriteBoolParameter");
    Set(wb.b, u"ParameterNumber", 5);
    Set(wb.b, u"Value", 1);
    Set(wb.b, u"Execute", 1);
    ASSERT_EQ(wb.b->Main(), XR_OK);
    EXPECT_TRUE(OB(wb.b, u"Done"));
    EXPECT_TRUE(wb.ax->InBool(Ax::IN_EN_LIM_NEG));
    // The write must not turn the input into another type, although the value arrived as a number.
    EXPECT_EQ(XAVType(&wb.ax->GetInAddr(Ax::IN_EN_LIM_NEG)->xav), XAV_BOOL);
    Set(wb.b, u"Execute", 0);
    // This call with Execute off is what allows the next rising edge; without it the second
    // command would not be seen.
    ASSERT_EQ(wb.b->Main(), XR_OK);
    Set(wb.b, u"ParameterNumber", 9);
    Set(wb.b, u"Execute", 1);
    ASSERT_EQ(wb.b->Main(), XR_OK);
    EXPECT_FALSE(OB(wb.b, u"Done"));
    EXPECT_TRUE(OB(wb.b, u"Error"));
    EXPECT_EQ(OL(wb.b, u"ErrorID"), XR_MC_INVALID_PARAM);
    // Number 9 is the application velocity for MC_WriteParameter. The Boolean block must refuse it
    // and leave that input at its 1.0.
    EXPECT_EQ(wb.ax->In(Ax::IN_V_APPL), 1.0);
}

// Each position output is s0 plus its row plus sadd: 10.0 + 1.0 + 0.25 = 11.25 for row 0. Unlike
// MC_ReadActualPosition, this block includes sadd.
TEST(AxisOutBlock, RowsOffsetsAndPreparingBit)
{
    AxisWith w(u"OM_AxisOut");
    OM_Axis* ax = w.ax;
    ax->SetSt(Ax::ST_S0, 10.0);
    ax->SetSt(Ax::ST_S, 1.0);
    ax->SetSt(Ax::ST_S_T1, 1.5);
    ax->SetSt(Ax::ST_S_T2, 2.0);
    ax->SetSt(Ax::ST_SADD, 0.25);
    ax->SetSt(Ax::ST_S2, 5.0);  // superimposed row inactive: ignored
    ax->SetSt(Ax::ST_V_T1, 0.5);
    ax->SetSt(Ax::ST_M_T2, 3.0);
    ax->SetStL(Ax::ST_STATE, MC_DISCRETE);
    ax->SetStL(Ax::ST_ERR, XR_FALSE);
    ax->SetStL(Ax::ST_TICK, 42);
    // Two other bits are set along with the preparing bit to show that the block clears that one
    // and leaves its neighbours.
    ax->SetStL(Ax::ST_BUF, MCB_PREPARING | MCB_AXIS_RAMP | MCB_NEW_MOVE);
    ASSERT_EQ(w.b->Main(), XR_OK);
    EXPECT_EQ(OD(w.b, u"pos0"), 11.25);
    EXPECT_EQ(OD(w.b, u"pos1"), 11.75);
    EXPECT_EQ(OD(w.b, u"pos2"), 12.25);
    EXPECT_EQ(OD(w.b, u"vel1"), 0.5);
    EXPECT_EQ(OD(w.b, u"trq2"), 3.0);
    EXPECT_EQ(OL(w.b, u"iState"), MC_DISCRETE);
    EXPECT_EQ(OL(w.b, u"ErrorID"), XR_FALSE);
    EXPECT_EQ(OL(w.b, u"iTick"), 42);
    EXPECT_EQ(ax->Buf(), MCB_AXIS_RAMP | MCB_NEW_MOVE);
    // With the superimposed row active it is added to every row.
    ax->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED);
    ax->SetSt(Ax::ST_V2_T1, 0.25);
    ASSERT_EQ(w.b->Main(), XR_OK);
    // The rows are unchanged, as the axis has not run, so the difference to the first call is s2
    // alone: 11.25 + 5.0 = 16.25.
    EXPECT_EQ(OD(w.b, u"pos0"), 16.25);
    EXPECT_EQ(OD(w.b, u"vel1"), 0.75);
    // The torque outputs are the commanded torque as it stands (no feed-forward).
    w.rig.SetIn(Ax::IN_MAX_TRQ, 10.0);
    w.rig.SetIn(Ax::IN_KTA, 2.0);
    // With the factor and the acceleration both non-zero, a term made from them would show in
    // trq0, whose commanded torque is 0.
    ax->SetSt(Ax::ST_A, 1.0);
    ASSERT_EQ(w.b->Main(), XR_OK);
    EXPECT_EQ(OD(w.b, u"trq0"), 0.0);
}

// Every block without an axis: the reference passes on, ErrorID -720, Error follows the
// command, and OM_AxisOut keeps its other outputs.
TEST(AdminBlocks, WithoutAnAxis)
{
    // The blocks below are created by class name without an AxisRig, so the library has to be
    // loaded first.
    LoadMotionLib();
    struct Case {
        const char16_t* cls;
        const char16_t* cmd;
    } cases[] = {
        {u"MC_Power", u"Enable"},          {u"MC_Reset", u"Execute"},
        {u"MC_ReadStatus", u"Enable"},     {u"MC_ReadAxisError", u"Enable"},
        {u"MC_ReadActualPosition", u"Enable"}, {u"MC_ReadParameter", u"Enable"},
        {u"MC_ReadBoolParameter", u"Enable"},  {u"MC_WriteParameter", u"Execute"},
        {u"MC_WriteBoolParameter", u"Execute"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(N(c.cls));
        libtest::Rig r(c.cls);
        ASSERT_NE(r.Block(), nullptr);
        r.SetPeriod(0.01);
        ASSERT_EQ(r->Init(0), XR_OK);
        // Both levels run on one instance: ErrorID reports the missing axis even with the command
        // off, while Error falls with it.
        for (bool cmd : {true, false}) {
            XSetPinDouble(r.In(c.cmd), cmd);
            // A missing axis is reported on the pins; Main itself still returns XR_OK.
            ASSERT_EQ(r->Main(), XR_OK);
            EXPECT_EQ(XPinLong(r.Out(u"ErrorID")), XR_MC_FAILURE);
            EXPECT_EQ(XPinBool(r.Out(u"Error")), cmd);
            EXPECT_FALSE(XPinBool(r.Out(u"Busy")));
            EXPECT_EQ(XAVGetRef(r.Out(u"yAxis")), nullptr);
        }
    }
    libtest::Rig out(u"OM_AxisOut");
    ASSERT_EQ(out->Main(), XR_OK);
    EXPECT_EQ(XPinLong(out.Out(u"ErrorID")), XR_MC_FAILURE);
    EXPECT_EQ(XPinDouble(out.Out(u"pos0")), 0.0);
}

// The error-code pins (ErrorID, errCode) are read and written through an inline path: the same
// values as the any-value conversion, saturation at the Error type's range included.
TEST(PinValues, ErrorPinLongAsTheConversion)
{
    // The values lie on both sides of the 16-bit bounds and at the ends of the 32-bit range. The
    // smallest is written as a difference because 2147483648 does not fit an int and would give
    // the list two element types.
    for (const XLONG v : {0, -1, -720, 32767, -32768, 32768, -32769, 2147483647, -2147483647 - 1}) {
        // Both start with the same type and quality, so comparing avi afterwards also shows a path
        // that changes these bits when it saturates.
        _XAV fast{}, conv{};
        fast.avi = conv.avi = XAviOfType(XAV_ERROR) | XAVQ_GOOD;
        XSetPinLong(&fast, v);
        const XRESULT r = XLong2AnyVar(&conv, v);
        EXPECT_EQ(XAVGetError(&fast), XAVGetError(&conv)) << v;
        EXPECT_EQ(fast.avi, conv.avi) << v;
        EXPECT_EQ(XPinLong(&fast), GetLongFromAnyVar(&conv, 1)) << v;
        // The conversion reports anything but XR_OK as soon as it has to saturate: 32767 passes,
        // 32768 does not.
        EXPECT_EQ(r == XR_OK, v >= -32768 && v <= 32767) << v;
    }
}
