// The blocks that administer and read an axes group, on a real group and its axes: the group
// state transitions of the membership, enable, disable and reset blocks with every refusal,
// the frame and override blocks, and the status blocks against analytic values.
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include "GroupBlockRig.h"
#include "group/McGroupAdmin.h"
#include "group/McGroupFrameBlocks.h"
#include "group/McGroupStatus.h"

namespace {

using namespace grouptest;

char s_Owner;  // stands for the move block that owns a command
// Only the address counts: the tests store it in reference slots or pass it to Line, and nothing
// here reads through it. Comparing against null or another reference is enough for what is tested.
const void* const kOwner = &s_Owner;

// Booleans and place numbers are written as doubles too, so Execute goes high with 1.0 and low
// with 0.0. Writing a pin runs nothing; the block acts in its next Main or Tick.
void SetIn(const XBlock* b, XSHORT i, double v) { XSetPinDouble(&b->GetInAddr(i)->xav, v); }
// The index counts from 0, while IN_IDENT of the add block counts from 1: ident 2 is index 1 here.
// An empty place reads as null.
void* AxisRef(const G* g, int i) { return *XArrItemRef(g->GetArrAddr(G::ARR_AXES), i); }

// Outputs of the Execute handshake.
struct Handshake {
    bool done, busy, error;
    XLONG errorId;
};
// B supplies the pin numbers, because the blocks do not share one layout: MC_AddAxisToGroup,
// McGroupExecPins and McFramePins each bring their own. The wrong B would compile and read other
// outputs.
template <class B>
Handshake Outputs(const XBlock* b)
{
    return {XOutBool(b, B::OUT_DONE), XOutBool(b, B::OUT_BUSY), XOutBool(b, B::OUT_ERROR),
            XOutLong(b, B::OUT_ERROR_ID)};
}

// ---- Group state transitions ----------------------------------------------------------------

// Three axes, the first two members (AcsCount = McsCount = 2), the group ticked once so that
// refGroup is published; the block of the row runs alone after the row's set-up.
void TwoOfThree(GroupBlockRig& r)
{
    r.SetIn(G::IN_MCS, 2);
    r.SetIn(G::IN_ACS, 2);
    r.SetIn(G::IN_POS, 2);
    // The tick has to follow the inputs and precede the block under test. Without it refGroup is
    // still null and the block would answer XR_MC_FAILURE instead of the result of its row.
    r.Tick();
}
// One row forces a starting situation, calls the block once and lists what must hold directly
// afterwards.
struct Transition {
    const char* name;
    const XCHAR* cls;
    XLONG state;       // group state before
    int32_t cmdState;  // group plan state before
    // May be null when the two states above are enough. It runs after they are written, so it adds
    // to the forced situation: a move reference, an error code, an empty place or a changed input.
    std::function<void(GroupBlockRig&)> setup;
    Handshake expect;
    // Read after a single Main of the block with no group tick in between, so it shows the state
    // the block itself wrote. That is why disabling a moving group expects MC_STOPPING and not yet
    // MC_DISABLED.
    XLONG stateAfter;
};

// Fills the active slot and leaves the group state to the caller. One disable row uses it in
// ErrorStop with an idle plan, where a reference left in the slot must not delay the block.
void Moving(GroupBlockRig& r) { r.Group()->SetStRef(G::ST_MOVE_ACT, kOwner); }
// Adds a queued stop to the active command. The next slot names the group itself as owner instead
// of a move block, which together with kRunning makes up the braking situation of the rows.
void BrakingToStop(GroupBlockRig& r)
{
    Moving(r);
    r.Group()->SetStW(G::ST_CMD_NEXT, MCC_MCS | kMcGroupStop);
    r.Group()->SetStRef(G::ST_MOVE_NEXT, r.Group());
}
// Changes the member at index 1 and not the group, whose state the caller forces. With bRamping
// the member also carries MCB_AXIS_RAMP, and MC_GroupReset then stays busy with XR_MC_BUSY until
// that value is gone.
void MemberInErrorStop(GroupBlockRig& r, bool bRamping)
{
    r.Axis(1)->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
    r.Axis(1)->SetStL(Ax::ST_ERR, XR_MC_POSITION_LAG);
    if (bRamping)
        r.Axis(1)->SetStL(Ax::ST_BUF, MCB_AXIS_RAMP);
}
void EmptySlot1(GroupBlockRig& r) { *XArrItemRef(r.Group()->GetArrAddr(G::ARR_AXES), 1) = nullptr; }
// The add block names axis 2 (no member) unless the row connects another.
void AddAxis(GroupBlockRig& r, XLONG ident, int axis = 2)
{
    // A negative axis leaves IN_AXIS unconnected, which is how the row without an axis reaches
    // XR_MC_FAILURE.
    if (axis >= 0)
        r.ConnectAxis(r.Extra(0), MC_AddAxisToGroup::IN_AXIS, axis);
    // Ident 0 asks for the first empty place, a positive one names a place directly. With AcsCount
    // 2, idents 1 and 2 are valid, while 3 and -1 are refused with XR_MC_INVALID_PARAM.
    SetIn(r.Extra(0), MC_AddAxisToGroup::IN_IDENT, ident);
}

constexpr int32_t kRunning = 0x3003 << 12;  // a linear plan in MCS at its first breakpoint

// Done together with a non-zero ErrorID is a warning, not a refusal. Enabling a group already in
// Standby gives Done and XR_FALSE, and a failing kinematic function gives Done and -11 with the
// group in Standby all the same. A refusal sets Error, leaves Done and Busy low and keeps the
// group state.
TEST(GroupAdminBlocks, StateTransitionsAndRefusals)
{
    // For disable, the plan state decides between Done and Busy: ErrorStop with MCG_FAILED or
    // MCG_IDLE ends at once, ErrorStop with kRunning waits. The two period rows at the end bracket
    // the tolerance against the rig's 0.01 s: 0.0102 s is 2 % off and refused, 0.01005 s is 0.5 %
    // off and accepted. Their setup changes the period of axis 2 after connecting it, which works
    // because the block first runs later.
    const Transition rows[] = {
        // MC_GroupEnable
        {"enable: Disabled to Standby", u"MC_GroupEnable", MC_DISABLED, MCG_IDLE, nullptr, {true, false, false, 0}, MC_STANDSTILL},
        {"enable: a group error gives ErrorStop", u"MC_GroupEnable", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { r.Group()->SetStL(G::ST_ERR, XR_MC_BASE_AXIS); }, {true, false, false, 0}, MC_ERRORSTOP},
        {"enable: Standby is kept (warning)", u"MC_GroupEnable", MC_STANDSTILL, MCG_IDLE, nullptr, {true, false, false, XR_FALSE}, MC_STANDSTILL},
        {"enable: GroupMoving refused", u"MC_GroupEnable", MC_GROUP_MOVING, kRunning, Moving, {false, false, true, XR_MC_AXIS_STATE}, MC_GROUP_MOVING},
        {"enable: Stopping refused", u"MC_GroupEnable", MC_STOPPING, kRunning, BrakingToStop, {false, false, true, XR_MC_AXIS_STATE}, MC_STOPPING},
        {"enable: ErrorStop refused", u"MC_GroupEnable", MC_ERRORSTOP, MCG_FAILED, nullptr, {false, false, true, XR_MC_AXIS_STATE}, MC_ERRORSTOP},
        {"enable: an empty place", u"MC_GroupEnable", MC_DISABLED, MCG_IDLE, EmptySlot1, {false, false, true, XR_INPUT_ERROR}, MC_DISABLED},
        {"enable: the kinematic function fails", u"MC_GroupEnable", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { r.SetIn(G::IN_MCS, 3); }, {true, false, false, -11}, MC_STANDSTILL},
        {"enable: a member not at standstill, no kinematic function", u"MC_GroupEnable", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) {
             // Two conditions are combined: member 0 is not at standstill and the group has no
             // kinematic function. The row expects Done, Standby and -12, so neither of them keeps
             // the group disabled.
             r.Axis(0)->SetStL(Ax::ST_STATE, MC_DISABLED);
             r.Group()->SetStRef(G::ST_KIN_FUNC, nullptr);
         },
         {true, false, false, -12}, MC_STANDSTILL},
        // MC_GroupDisable
        {"disable: Disabled (warning)", u"MC_GroupDisable", MC_DISABLED, MCG_IDLE, nullptr, {true, false, false, XR_FALSE}, MC_DISABLED},
        {"disable: Standby at once", u"MC_GroupDisable", MC_STANDSTILL, MCG_IDLE, nullptr, {true, false, false, 0}, MC_DISABLED},
        {"disable: GroupMoving stops first", u"MC_GroupDisable", MC_GROUP_MOVING, kRunning, Moving, {false, true, false, 0}, MC_STOPPING},
        {"disable: Homing stops first", u"MC_GroupDisable", MC_HOMING, kRunning, Moving, {false, true, false, 0}, MC_STOPPING},
        {"disable: ErrorStop at rest at once", u"MC_GroupDisable", MC_ERRORSTOP, MCG_FAILED, nullptr, {true, false, false, 0}, MC_DISABLED},
        {"disable: Stopping ended at once", u"MC_GroupDisable", MC_STOPPING, MCG_STOPPED, nullptr, {true, false, false, 0}, MC_DISABLED},
        {"disable: ErrorStop idle, the failed command's owner left, at once", u"MC_GroupDisable", MC_ERRORSTOP, MCG_IDLE, Moving,
         {true, false, false, 0}, MC_DISABLED},
        {"disable: ErrorStop braking waits", u"MC_GroupDisable", MC_ERRORSTOP, kRunning, BrakingToStop, {false, true, false, 0}, MC_ERRORSTOP},
        {"disable: Stopping braking waits", u"MC_GroupDisable", MC_STOPPING, kRunning, BrakingToStop, {false, true, false, 0}, MC_STOPPING},
        // MC_UngroupAllAxes
        {"ungroup: Disabled", u"MC_UngroupAllAxes", MC_DISABLED, MCG_IDLE, nullptr, {true, false, false, 0}, MC_DISABLED},
        {"ungroup: Standby", u"MC_UngroupAllAxes", MC_STANDSTILL, MCG_IDLE, nullptr, {true, false, false, 0}, MC_DISABLED},
        {"ungroup: Homing refused", u"MC_UngroupAllAxes", MC_HOMING, kRunning, Moving, {false, false, true, XR_MC_AXIS_STATE}, MC_HOMING},
        {"ungroup: GroupMoving refused", u"MC_UngroupAllAxes", MC_GROUP_MOVING, kRunning, Moving, {false, false, true, XR_MC_AXIS_STATE}, MC_GROUP_MOVING},
        {"ungroup: Stopping refused", u"MC_UngroupAllAxes", MC_STOPPING, kRunning, BrakingToStop, {false, false, true, XR_MC_AXIS_STATE}, MC_STOPPING},
        {"ungroup: ErrorStop waits", u"MC_UngroupAllAxes", MC_ERRORSTOP, kRunning, BrakingToStop, {false, true, false, 0}, MC_ERRORSTOP},
        // MC_GroupReset
        {"reset: ErrorStop at rest to Standby", u"MC_GroupReset", MC_ERRORSTOP, MCG_FAILED,
         [](GroupBlockRig& r) { MemberInErrorStop(r, false); }, {true, false, false, 0}, MC_STANDSTILL},
        {"reset: ErrorStop still braking", u"MC_GroupReset", MC_ERRORSTOP, kRunning, BrakingToStop, {false, true, false, XR_MC_BUSY}, MC_ERRORSTOP},
        {"reset: ErrorStop with a member still ramping", u"MC_GroupReset", MC_ERRORSTOP, MCG_IDLE,
         [](GroupBlockRig& r) { MemberInErrorStop(r, true); }, {false, true, false, XR_MC_BUSY}, MC_ERRORSTOP},
        {"reset: Standby refused, errors cleared", u"MC_GroupReset", MC_STANDSTILL, MCG_IDLE,
         [](GroupBlockRig& r) { MemberInErrorStop(r, false); }, {false, false, true, XR_MC_AXIS_STATE}, MC_STANDSTILL},
        {"reset: Disabled refused", u"MC_GroupReset", MC_DISABLED, MCG_IDLE, nullptr, {false, false, true, XR_MC_AXIS_STATE}, MC_DISABLED},
        {"reset: Homing refused", u"MC_GroupReset", MC_HOMING, kRunning, Moving, {false, false, true, XR_MC_AXIS_STATE}, MC_HOMING},
        {"reset: GroupMoving refused", u"MC_GroupReset", MC_GROUP_MOVING, kRunning, Moving, {false, false, true, XR_MC_AXIS_STATE}, MC_GROUP_MOVING},
        {"reset: Stopping refused", u"MC_GroupReset", MC_STOPPING, kRunning, BrakingToStop, {false, false, true, XR_MC_AXIS_STATE}, MC_STOPPING},
        // MC_AddAxisToGroup (axis 2 is no member)
        {"add: first empty place", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { EmptySlot1(r); AddAxis(r, 0); }, {true, false, false, 0}, MC_DISABLED},
        {"add: an explicit empty place", u"MC_AddAxisToGroup", MC_STANDSTILL, MCG_IDLE,
         [](GroupBlockRig& r) { EmptySlot1(r); AddAxis(r, 2); }, {true, false, false, 0}, MC_STANDSTILL},
        {"add: replaces a member of a Disabled group", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { AddAxis(r, 2); }, {true, false, false, 0}, MC_DISABLED},
        {"add: no empty place", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE, [](GroupBlockRig& r) { AddAxis(r, 0); },
         {false, false, true, XR_MC_AXIS_STATE}, MC_DISABLED},
        {"add: replacing a member of an enabled group", u"MC_AddAxisToGroup", MC_STANDSTILL, MCG_IDLE,
         [](GroupBlockRig& r) { AddAxis(r, 1); }, {false, false, true, XR_MC_AXIS_STATE}, MC_STANDSTILL},
        {"add: GroupMoving refused", u"MC_AddAxisToGroup", MC_GROUP_MOVING, kRunning,
         [](GroupBlockRig& r) { Moving(r); EmptySlot1(r); AddAxis(r, 0); }, {false, false, true, XR_MC_AXIS_STATE}, MC_GROUP_MOVING},
        {"add: ErrorStop refused", u"MC_AddAxisToGroup", MC_ERRORSTOP, MCG_FAILED,
         [](GroupBlockRig& r) { EmptySlot1(r); AddAxis(r, 0); }, {false, false, true, XR_MC_AXIS_STATE}, MC_ERRORSTOP},
        {"add: place beyond AcsCount", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE, [](GroupBlockRig& r) { AddAxis(r, 3); },
         {false, false, true, XR_MC_INVALID_PARAM}, MC_DISABLED},
        {"add: negative place", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE, [](GroupBlockRig& r) { AddAxis(r, -1); },
         {false, false, true, XR_MC_INVALID_PARAM}, MC_DISABLED},
        {"add: a member at another place", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { EmptySlot1(r); AddAxis(r, 0, 0); }, {false, false, true, XR_MC_INVALID_PARAM}, MC_DISABLED},
        {"add: a member at its own place", u"MC_AddAxisToGroup", MC_STANDSTILL, MCG_IDLE,
         [](GroupBlockRig& r) { AddAxis(r, 1, 0); }, {true, false, false, 0}, MC_STANDSTILL},
        {"add: no axis", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE, [](GroupBlockRig& r) { AddAxis(r, 0, -1); },
         {false, false, true, XR_MC_FAILURE}, MC_DISABLED},
        {"add: axis period 0.0102 s", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { EmptySlot1(r); AddAxis(r, 0); r.Axis(2)->SetSt(Ax::ST_SAMPLE, 0.0102); },
         {false, false, true, XR_MC_PERIOD_CONFLICT}, MC_DISABLED},
        {"add: axis period 0.01005 s", u"MC_AddAxisToGroup", MC_DISABLED, MCG_IDLE,
         [](GroupBlockRig& r) { EmptySlot1(r); AddAxis(r, 0); r.Axis(2)->SetSt(Ax::ST_SAMPLE, 0.01005); },
         {true, false, false, 0}, MC_DISABLED},
    };
    for (const Transition& row : rows) {
        SCOPED_TRACE(row.name);
        // A new rig for each row, so that neither the block's memory of the Execute edge nor a
        // changed axis reaches the next row.
        GroupBlockRig r(3, 0.01, {row.cls});
        TwoOfThree(r);
        G* g = r.Group();
        // Forced after the tick in TwoOfThree, so that the block under test is the first to act on
        // these states and not the group.
        g->SetStL(G::ST_STATE, row.state);
        g->SetStL(G::ST_CMD_STATE, row.cmdState);
        if (row.setup)
            row.setup(r);
        XBlock* b = r.Extra(0);
        // Compared as strings, because comparing the two literals directly would compare pointers,
        // and equal literals need not share an address.
        const bool bAdd = std::u16string(row.cls) == u"MC_AddAxisToGroup";
        // Execute sits at a different pin number in the add block, so both the input and the
        // outputs have to be chosen by class.
        SetIn(b, bAdd ? MC_AddAxisToGroup::IN_EXECUTE : McGroupExecPins::IN_EXECUTE, 1.0);
        // Main still returns XR_OK for the refused rows; the refusal shows in Error and ErrorID
        // alone. Calling Main instead of Tick keeps the group from running in between.
        EXPECT_EQ(b->Main(), XR_OK);
        const Handshake h = bAdd ? Outputs<MC_AddAxisToGroup>(b) : Outputs<McGroupExecPins>(b);
        EXPECT_EQ(h.done, row.expect.done);
        EXPECT_EQ(h.busy, row.expect.busy);
        EXPECT_EQ(h.error, row.expect.error);
        EXPECT_EQ(h.errorId, row.expect.errorId);
        EXPECT_EQ(g->StL(G::ST_STATE), row.stateAfter);
    }
}

// What the transitions leave behind besides the state.
TEST(GroupAdminBlocks, EffectsOnMembersAndQueue)
{
    {
        SCOPED_TRACE("disable from GroupMoving requests the group's stop");
        GroupBlockRig r(2, 0.01, {u"MC_GroupDisable"});
        r.Tick();
        r.Group()->SetStL(G::ST_STATE, MC_GROUP_MOVING);
        r.Group()->SetStL(G::ST_CMD_STATE, kRunning);
        Moving(r);
        SetIn(r.Extra(0), McGroupExecPins::IN_EXECUTE, 1.0);
        r.Extra(0)->Main();
        // The block does not brake the axes itself, it raises a request on the group. No group
        // tick has followed, so the flag can be checked as the block left it.
        EXPECT_TRUE(r.Group()->Flag(MCF_STOP));
    }
    {
        SCOPED_TRACE("reset clears the group and the members in ErrorStop");
        GroupBlockRig r(2, 0.01, {u"MC_GroupReset"});
        r.Tick();
        r.Group()->SetStL(G::ST_STATE, MC_ERRORSTOP);
        r.Group()->SetStL(G::ST_ERR, XR_MC_BASE_AXIS);
        // MCG_DONE is a plan at rest, like MCG_FAILED in the table above, so the reset can finish
        // in the one call below.
        r.Group()->SetStL(G::ST_CMD_STATE, MCG_DONE);
        MemberInErrorStop(r, false);
        SetIn(r.Extra(0), McGroupExecPins::IN_EXECUTE, 1.0);
        r.Extra(0)->Main();
        EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
        EXPECT_EQ(r.Axis(1)->State(), MC_STANDSTILL);
        // The member's own error code must go as well as its state; the group's code is checked
        // separately because the two are stored apart.
        EXPECT_EQ(r.Axis(1)->StL(Ax::ST_ERR), 0);
    }
    {
        SCOPED_TRACE("reset retries while braking, then succeeds in the first tick at rest");
        GroupBlockRig r(2, 0.01, {u"MC_GroupReset"});
        r.Tick();
        r.Group()->SetStL(G::ST_STATE, MC_ERRORSTOP);
        // The ramping member alone holds the reset back here; no stop is queued in the group.
        MemberInErrorStop(r, true);
        SetIn(r.Extra(0), McGroupExecPins::IN_EXECUTE, 1.0);
        r.Extra(0)->Main();
        EXPECT_EQ(Outputs<McGroupExecPins>(r.Extra(0)).errorId, XR_MC_BUSY);
        // A busy reset must not release the member early: it stays in ErrorStop as long as it
        // ramps.
        EXPECT_EQ(r.Axis(1)->State(), MC_ERRORSTOP);
        // Stands for the end of the member's ramp. Execute stays high without a new edge, so
        // success in the next call shows that the block repeats the attempt by itself.
        r.Axis(1)->SetStL(Ax::ST_BUF, 0);
        r.Extra(0)->Main();
        EXPECT_TRUE(Outputs<McGroupExecPins>(r.Extra(0)).done);
        EXPECT_EQ(r.Axis(1)->State(), MC_STANDSTILL);
    }
    {
        SCOPED_TRACE("ungroup started in ErrorStop after the group settled ends in the next tick");
        GroupBlockRig r(2, 0.01, {u"MC_UngroupAllAxes"});
        r.Tick();
        r.Group()->SetStL(G::ST_STATE, MC_ERRORSTOP);
        // A non-null value is planted so that the check for null further down proves the block
        // cleared it.
        r.Group()->SetStRef(G::ST_KIN_TRAN, kOwner);
        Moving(r);  // the owner of the failed command stays in the active slot
        SetIn(r.Extra(0), McGroupExecPins::IN_EXECUTE, 1.0);
        // Even with nothing left to brake, the first call in ErrorStop answers Busy, and the
        // members are released in the second. A caller therefore has to keep calling the block
        // after the edge.
        r.Extra(0)->Main();
        EXPECT_TRUE(Outputs<McGroupExecPins>(r.Extra(0)).busy);
        r.Extra(0)->Main();
        EXPECT_TRUE(Outputs<McGroupExecPins>(r.Extra(0)).done);
        // Ungrouping empties the places and drops both kinematic references, so nothing of the old
        // membership is left when the group reaches Disabled.
        EXPECT_EQ(r.State(), MC_DISABLED);
        EXPECT_EQ(AxisRef(r.Group(), 0), nullptr);
        EXPECT_EQ(AxisRef(r.Group(), 1), nullptr);
        EXPECT_EQ(r.Group()->StRef(G::ST_KIN_TRAN), nullptr);
        EXPECT_EQ(r.Group()->StRef(G::ST_KIN_FUNC), nullptr);
    }
    {
        SCOPED_TRACE("add fills the first empty place, a second block the next");
        GroupBlockRig r(4, 0.01, {u"MC_AddAxisToGroup", u"MC_AddAxisToGroup"});
        // Empties all four places before the first tick of the rig.
        for (int i = 0; i < 4; ++i)
            *XArrItemRef(r.Group()->GetArrAddr(G::ARR_AXES), i) = nullptr;
        r.Group()->SetStL(G::ST_STATE, MC_DISABLED);
        // The axes are connected out of order, 2 and then 0, so the result shows that places are
        // filled in the order of the blocks and not by axis number.
        r.ConnectAxis(r.Extra(0), MC_AddAxisToGroup::IN_AXIS, 2);
        r.ConnectAxis(r.Extra(1), MC_AddAxisToGroup::IN_AXIS, 0);
        SetIn(r.Extra(0), MC_AddAxisToGroup::IN_EXECUTE, 1.0);
        SetIn(r.Extra(1), MC_AddAxisToGroup::IN_EXECUTE, 1.0);
        // Both blocks run in this one tick. The first takes place 0; the second already finds it
        // occupied and goes on to place 1.
        r.Tick();
        EXPECT_EQ(AxisRef(r.Group(), 0), r.Axis(2));
        EXPECT_EQ(AxisRef(r.Group(), 1), r.Axis(0));
        // The axis output hands on the axis that was connected at the input, so further blocks can
        // be wired behind the add block.
        EXPECT_EQ(XAVGetRef(r.Extra(1)->GetOutAddr(MC_AddAxisToGroup::OUT_AXIS)), r.Axis(0));
    }
}

// Without a period the add block answers -114 and leaves its outputs and the edge for a later
// tick.
TEST(GroupAdminBlocks, AddWithoutPeriodActsOnTheFirstTickWithOne)
{
    GroupBlockRig r(3, 0.01, {u"MC_AddAxisToGroup"});
    TwoOfThree(r);
    EmptySlot1(r);
    r.Group()->SetStL(G::ST_STATE, MC_DISABLED);
    AddAxis(r, 0);
    SetIn(r.Extra(0), MC_AddAxisToGroup::IN_EXECUTE, 1.0);
    // Saved before the period is set to zero, since it has to be restored below.
    const double T = r.T();
    r.SetPeriod(0.0);
    // This answer comes back as the return value of Main, unlike the refusals in the table, which
    // return XR_OK and use ErrorID.
    EXPECT_EQ(r.Extra(0)->Main(), XR_NO_PERIOD);
    EXPECT_FALSE(XOutBool(r.Extra(0), MC_AddAxisToGroup::OUT_DONE));
    EXPECT_EQ(AxisRef(r.Group(), 1), nullptr);
    r.SetPeriod(T);
    // Execute has been high since before the failed call. Done here is possible only if that call
    // did not use up the rising edge.
    EXPECT_EQ(r.Extra(0)->Main(), XR_OK);
    EXPECT_TRUE(XOutBool(r.Extra(0), MC_AddAxisToGroup::OUT_DONE));
    EXPECT_EQ(AxisRef(r.Group(), 1), r.Axis(2));
}

// Enable makes the members' commanded positions the group's state at rest.
TEST(GroupAdminBlocks, EnableInitialisesTheMachineState)
{
    GroupBlockRig r(3, 0.01, {u"MC_GroupEnable"});
    r.Group()->SetStL(G::ST_STATE, MC_DISABLED);
    // The commanded position is the sum of the parts: 10.0 + 2.5 = 12.5 for axis 0, -4.0 + 2.5 =
    // -1.5 for axis 1, and 0.5 + 2.5 + 1.0 = 4.0 for axis 2 with its superimposed part.
    const double s0[3] = {10.0, -4.0, 0.5};
    for (int i = 0; i < 3; ++i) {
        r.Axis(i)->SetSt(Ax::ST_S0, s0[i]);
        for (XSHORT k : {Ax::ST_S, Ax::ST_S_T1, Ax::ST_S_T2})
            r.Axis(i)->SetSt(k, 2.5);
    }
    // The superimposed offset is set on axis 2 alone, so the expected values also show that ST_S2
    // counts for the axis that carries MCB_SUPERIMPOSED.
    r.Axis(2)->SetStL(Ax::ST_BUF, MCB_SUPERIMPOSED);
    for (XSHORT k : {Ax::ST_S2, Ax::ST_S2_T1, Ax::ST_S2_T2})
        r.Axis(2)->SetSt(k, 1.0);
    double* sva = r.Group()->Arr(G::ARR_SVA);
    // 36 values are 3 blocks of 4 rows of 3 axes. Filling them with 7.0 makes a value that enable
    // failed to write stand out, where a zero would pass unnoticed.
    std::fill(sva, sva + 36, 7.0);
    SetIn(r.Extra(0), McGroupExecPins::IN_EXECUTE, 1.0);
    // One tick is enough, although refGroup is null before it: the group runs and publishes the
    // reference before the extra block runs in the same tick.
    r.Tick();
    EXPECT_TRUE(Outputs<McGroupExecPins>(r.Extra(0)).done);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    // Expected in row 0 of each of the three blocks; rows 1 to 3 must be zero, as the group is at
    // rest. The index 12 * k + 3 * row + i runs from 0 to 35, for example 27 for k = 2, row = 1, i
    // = 0.
    const double q[3] = {12.5, -1.5, 4.0};
    for (int k = 0; k < 3; ++k)
        for (int row = 0; row < 4; ++row)
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(sva[12 * k + 3 * row + i], row == 0 ? q[i] : 0.0) << k << " " << row << " " << i;
}

// Disable while the group moves: Stopping with the group's stop, then Disabled with the
// members logged out where the braking ended, whatever Execute does meanwhile.
TEST(GroupAdminBlocks, DisableWhileMovingStopsThenLogsOut)
{
    GroupBlockRig r(2, 0.01, {u"MC_GroupDisable"});
    r.Line(0, 1, MCC_MCS, {3.0, 4.0}, kOwner);
    // 150 ticks of 0.01 s are 1.5 s. With velocity 1 reached after 1 s, the group is about 1.0
    // along the line of length 5, so it is cruising and far from the end.
    r.Run(150);
    ASSERT_EQ(r.State(), MC_GROUP_MOVING);
    XBlock* b = r.Extra(0);
    SetIn(b, McGroupExecPins::IN_EXECUTE, 1.0);
    r.Tick();
    r.Check();
    EXPECT_EQ(r.State(), MC_STOPPING);
    EXPECT_TRUE(Outputs<McGroupExecPins>(b).busy);
    // Execute falls while the group still brakes. The block has to carry on, or the group would
    // stop without being disabled.
    SetIn(b, McGroupExecPins::IN_EXECUTE, 0.0);
    int k = 0;
    // Busy must hold without a gap until Done comes. The limit of 500 ticks, 5 s, ends the loop if
    // Done does not come, and the assertion after it then reports the failure.
    for (; k < 500 && !Outputs<McGroupExecPins>(b).done; ++k) {
        EXPECT_TRUE(Outputs<McGroupExecPins>(b).busy);
        r.Tick();
        r.Check();
    }
    ASSERT_TRUE(Outputs<McGroupExecPins>(b).done);
    EXPECT_EQ(r.State(), MC_DISABLED);
    EXPECT_EQ(r.CmdState(), MCG_IDLE);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const OM_Axis* ax = r.Axis(i);
        EXPECT_EQ(ax->State(), MC_STANDSTILL);
        EXPECT_EQ(ax->StRef(Ax::ST_ACT_MOVE), nullptr);
        // After the log-out the position is held in ST_S0 and ST_S is back to zero, which is why
        // the end point below is read from ST_S0 alone.
        EXPECT_EQ(ax->St(Ax::ST_S), 0.0);
        EXPECT_LT(std::fabs(ax->St(Ax::ST_V_T2)), 1e-9);
    }
    // The braking ended on the line, before its end.
    const double x = r.Axis(0)->St(Ax::ST_S0), y = r.Axis(1)->St(Ax::ST_S0);
    // The line runs from the origin towards (3, 4), so a point on it satisfies 4x = 3y. Braking
    // each axis by itself would in general leave that line.
    EXPECT_NEAR(x * 4.0, y * 3.0, 1e-9);
    EXPECT_GT(x, 0.5);
    EXPECT_LT(x, 3.0);
    r.Run(3);
    // The axes must stay where the braking ended once the group has let go of them.
    EXPECT_NEAR(r.Pos(0), x, 1e-12);
    // Execute low: the next tick leaves the handshake.
    r.Tick();
    EXPECT_FALSE(Outputs<McGroupExecPins>(b).done);
}

// The whole cycle on a real group: enable, move, axis error, reset, disable.
TEST(GroupAdminBlocks, LifecycleThroughTheGroupStates)
{
    GroupBlockRig r(2, 0.01, {u"MC_GroupEnable", u"MC_GroupReset", u"MC_GroupDisable"});
    r.Group()->SetStL(G::ST_STATE, MC_DISABLED);
    // Gives the block one tick with Execute high and one with it low. The low tick is needed so
    // that the next pulse is a new rising edge; a pulse therefore takes two ticks. Check runs
    // after both, so the motion is watched during the handshakes too.
    auto pulse = [&r](size_t i) {
        SetIn(r.Extra(i), McGroupExecPins::IN_EXECUTE, 1.0);
        r.Tick();
        r.Check();
        // Read before Execute falls, because the outputs of the handshake may be gone after the
        // low tick.
        const Handshake h = Outputs<McGroupExecPins>(r.Extra(i));
        SetIn(r.Extra(i), McGroupExecPins::IN_EXECUTE, 0.0);
        r.Tick();
        r.Check();
        return h;
    };
    EXPECT_TRUE(pulse(0).done);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    r.Line(0, 1, MCC_MCS, {1.0, 0.0}, kOwner);
    r.Run(20);
    EXPECT_EQ(r.State(), MC_GROUP_MOVING);
    // A member fails: it brakes on its own in ErrorStop.
    r.Axis(1)->SetStL(Ax::ST_STATE, MC_ERRORSTOP);
    r.Axis(1)->SetStL(Ax::ST_ERR, XR_MC_POSITION_LAG);
    // Gives the group time to notice the failed member; the test writes the member's state and
    // leaves the group's own ErrorStop to the group.
    r.Run(2);
    EXPECT_EQ(r.State(), MC_ERRORSTOP);
    int k = 0;
    Handshake h{};
    // Repeats the reset while the axes brake, with a new edge in each round. Up to 300 pulses are
    // 600 ticks, or 6 s, and each attempt before the last must report XR_MC_BUSY and no other
    // code.
    for (; k < 300; ++k) {
        h = pulse(1);
        if (h.done)
            break;
        EXPECT_EQ(h.errorId, XR_MC_BUSY);
    }
    EXPECT_TRUE(h.done);
    EXPECT_EQ(r.State(), MC_STANDSTILL);
    EXPECT_EQ(r.Group()->StL(G::ST_ERR), 0);
    // Zero and not XR_FALSE: the group was really in Standby and was disabled by this pulse, since
    // XR_FALSE is the answer for a group already disabled.
    EXPECT_EQ(pulse(2).errorId, 0);
    EXPECT_EQ(r.State(), MC_DISABLED);
}

// ---- Frame and override ---------------------------------------------------------------------

TEST(GroupFrameBlocks, WritesRefusalsAndProductHold)
{
    GroupBlockRig r(2, 0.01, {u"MC_SetCartesianTransforms"});
    XBlock* b = r.Extra(0);
    G* g = r.Group();
    // Points into the group's own array, so the later checks read the current frame without
    // fetching it again.
    const double* frame = g->Arr(G::ARR_FRAME);
    // Writes the pose to consecutive pins from IN_TRANS_X on, so the six pose inputs must stay in
    // this order. A tick with Execute high and one with it low follow, and the outputs are taken
    // between them; without the low tick a second call would have no rising edge.
    auto edge = [&](std::initializer_list<double> pose, bool bRelative) {
        XSHORT k = MC_SetCartesianTransforms::IN_TRANS_X;
        for (double v : pose)
            SetIn(b, k++, v);
        SetIn(b, MC_SetCartesianTransforms::IN_RELATIVE, bRelative ? 1.0 : 0.0);
        SetIn(b, McFramePins::IN_EXECUTE, 1.0);
        r.Tick();
        r.Check();
        const Handshake h = Outputs<McFramePins>(b);
        SetIn(b, McFramePins::IN_EXECUTE, 0.0);
        r.Tick();
        r.Check();
        return h;
    };
    // Relative twice: +20 in all; a moving frame is brought to rest.
    g->Arr(G::ARR_FRAME)[9] = 0.5;
    EXPECT_TRUE(edge({10, 0, 0, 0, 0, 0}, true).done);
    EXPECT_TRUE(edge({10, 0, 0, 0, 0, 0}, true).done);
    EXPECT_EQ(frame[0], 20.0);
    EXPECT_EQ(frame[9], 0.0);
    // An absolute pose replaces the frame and does not add to it: x becomes 1, not 21. The values
    // are copied, so they are compared exactly.
    EXPECT_EQ(edge({1, 2, 3, 0.1, 0.2, 0.3}, false).errorId, 0);
    const double pose[6] = {1, 2, 3, 0.1, 0.2, 0.3};
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(frame[k], pose[k]);
    // Not a number: refused, frame unchanged.
    EXPECT_EQ(edge({std::numeric_limits<double>::quiet_NaN(), 0, 0, 0, 0, 0}, false).errorId, XR_MC_INVALID_PARAM);
    EXPECT_EQ(frame[0], 1.0);
    // A product-coordinate command runs: refused; after it ended (holding) written, hold given up.
    edge({0, 0, 0, 0, 0, 0}, false);
    r.Line(0, 1, MCC_PCS, {0.5, 0.0}, kOwner);
    r.Run(5);
    // The command in product coordinates depends on the frame, so it may not change under it. The
    // frame keeps the 0 written before the command started.
    const Handshake h = edge({5, 0, 0, 0, 0, 0}, false);
    EXPECT_TRUE(h.error);
    EXPECT_EQ(h.errorId, XR_MC_AXIS_STATE);
    EXPECT_EQ(frame[0], 0.0);
    ASSERT_TRUE(r.RunToEnd());
    r.Run(4);
    // Takes the owner out of the active slot after the end of the move. What remains is the hold
    // in product coordinates, asserted in the next line.
    r.Group()->SetStRef(G::ST_MOVE_ACT, nullptr);
    ASSERT_EQ(r.CmdState(), MCG_HOLD_PCS);
    const double x = r.Pos(0);
    // A relative pose of zeros leaves the frame as it is. The change from MCG_HOLD_PCS to MCG_IDLE
    // therefore comes from the write itself and not from a different frame value.
    EXPECT_TRUE(edge({0, 0, 0, 0, 0, 0}, true).done);
    EXPECT_EQ(r.CmdState(), MCG_IDLE);
    EXPECT_NEAR(r.Pos(0), x, 1e-12);  // the machine stays where it was
    // A superimposed command in product coordinates: refused.
    g->SetStRef(G::ST_MOVE_ACT_SI, kOwner);
    g->SetStW(G::ST_CMD_ACT_SI, MCC_PCS | MCC_SUPERIMPOSED | MCK_LINEAR);
    SetIn(b, McFramePins::IN_EXECUTE, 1.0);
    // Called without a tick, so that the block alone sees the superimposed command made up here
    // and the group does not try to run it.
    b->Main();
    EXPECT_EQ(Outputs<McFramePins>(b).errorId, XR_MC_AXIS_STATE);
}

// The override factors with the dead band, the refusals and the hold-back while interrupted:
// one row per tick of MC_GroupSetOverride.
TEST(GroupOverrideBlocks, DeadBandRefusalsAndInterruption)
{
    using O = MC_GroupSetOverride;
    // The rows share this rig and build on each other: a refused row is expected to show the
    // factors of the last accepted one. Inserting or moving a row changes what the later ones must
    // expect.
    GroupBlockRig r(2, 0.01, {u"MC_GroupSetOverride", u"MCP_GroupSetOverride"});
    G* g = r.Group();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // xv is the velocity factor of the last re-plan. 0.52 is 0.02 away from 0.5: vMul follows, xv
    // stays and no re-plan is requested. 0.56 is 0.06 away from xv and requests one. Factors
    // within 1e-6 of zero, even -5e-7, count as zero, while -0.01 is refused. An acceleration
    // factor of 0 is refused as well. While interrupted the block is busy and holds the new
    // factors back; the next row applies them.
    struct Step {
        bool enable, interrupted;
        double v, a, j;
        double vMul, aMul, xv;
        bool request, enabled, busy, error;
        XLONG errorId;
    } steps[] = {
        {true, false, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, true, true, false, false, 0},
        {true, false, 0.52, 0.5, 0.5, 0.52, 0.5, 0.5, false, true, false, false, 0},
        {true, false, 0.56, 0.5, 0.5, 0.56, 0.5, 0.56, true, true, false, false, 0},
        {true, false, 5e-7, 0.5, 0.5, 0.0, 0.5, 5e-7, true, true, false, false, 0},
        {true, false, -5e-7, 0.5, 0.5, 0.0, 0.5, 5e-7, false, true, false, false, 0},
        {true, false, -0.01, 0.5, 0.5, 0.0, 0.5, 5e-7, false, false, false, true, XR_MC_INVALID_PARAM},
        {true, false, nan, 0.5, 0.5, 0.0, 0.5, 5e-7, false, false, false, true, XR_MC_INVALID_PARAM},
        {true, false, 0.8, 0.0, 0.5, 0.0, 0.5, 5e-7, false, false, false, true, XR_MC_INVALID_PARAM},
        {true, true, 0.8, 0.7, 0.5, 0.0, 0.5, 5e-7, false, false, true, false, 0},
        {true, false, 0.8, 0.7, 0.5, 0.8, 0.7, 0.8, true, true, false, false, 0},
        {false, false, 0.1, 0.1, 0.1, 0.8, 0.7, 0.8, false, true, false, false, 0},
    };
    // The last row lowers Enable: the factors and Enabled keep their values, and the new inputs of
    // 0.1 are ignored.
    XBlock* b = r.Extra(0);
    SetIn(b, O::IN_DIFF, mcpins::kOverrideDiff);
    int k = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(k++);
        SetIn(b, O::IN_ENABLE, s.enable ? 1.0 : 0.0);
        SetIn(b, O::IN_VEL, s.v);
        SetIn(b, O::IN_ACC, s.a);
        SetIn(b, O::IN_JERK, s.j);
        // Set or cleared in each round, so that the flag of one row does not carry over into the
        // next.
        if (s.interrupted)
            g->SetFlags(MCF_INTERRUPTED);
        else
            g->ClearFlags(MCF_INTERRUPTED);
        r.Tick();
        EXPECT_EQ(g->St(G::ST_VMUL), s.vMul);
        EXPECT_EQ(g->St(G::ST_AMUL), s.aMul);
        EXPECT_EQ(XStatDouble(b, O::ST_XV), s.xv);
        // Raised by the block after the group has run in the same tick, so it is still visible
        // here. If the next tick brings no new request, it is gone, as the 0.52 row shows.
        EXPECT_EQ(g->Flag(MCF_OVERRIDE), s.request);
        EXPECT_EQ(XOutBool(b, O::OUT_ENABLED), s.enabled);
        EXPECT_EQ(XOutBool(b, O::OUT_BUSY), s.busy);
        EXPECT_EQ(XOutBool(b, O::OUT_ERROR), s.error);
        EXPECT_EQ(XOutLong(b, O::OUT_ERROR_ID), s.errorId);
    }
    // The parameter form with its load-time defaults asks for one re-plan only.
    XBlock* p = r.Extra(1);
    // Enable of the first block is still low from the last row, so the two blocks do not write the
    // factors against each other. The step from 0.8 to 1.0 causes the single request.
    SetIn(p, MCP_GroupSetOverride::IN_ENABLE, 1.0);
    r.Tick();
    EXPECT_EQ(g->St(G::ST_VMUL), 1.0);
    EXPECT_EQ(g->St(G::ST_JMUL), 1.0);
    EXPECT_TRUE(g->Flag(MCF_OVERRIDE));
    r.Tick();
    EXPECT_FALSE(g->Flag(MCF_OVERRIDE));
    EXPECT_TRUE(XOutBool(p, MCP_GroupSetOverride::OUT_ENABLED));
}

// ---- Status ---------------------------------------------------------------------------------

// A line from the origin to (3, 4, 0) in machine coordinates at velocity 1 and acceleration 1
// (1 s accelerating, 4 s at speed, 1 s braking), read in every coordinate system with the
// frame (1, 2, 3) turned by 0.3 rad about z: p_pcs = Rz(0.3)^T (p_mcs - (1, 2, 3)).
TEST(GroupStatusBlocks, FlagsAndActualValuesInEveryCoordinateSystem)
{
    GroupBlockRig r(3, 0.01,
               {u"MC_GroupReadStatus", u"MC_GroupReadActualPosition", u"MC_GroupReadActualVelocity",
                u"MC_GroupReadActualAcceleration", u"MC_GroupReadError", u"MC_ReadCartesianTransform"});
    using S = MC_GroupReadStatus;
    XBlock* st = r.Extra(0);
    // The index is the order of the derivative: 0 position, 1 velocity, 2 acceleration. The read
    // helper below takes it as k.
    XBlock* const val[3] = {r.Extra(1), r.Extra(2), r.Extra(3)};
    for (size_t i = 0; i < 6; ++i)
        SetIn(r.Extra(i), McGroupReadPins::IN_ENABLE, 1.0);
    const double th = 0.3, c = std::cos(th), s = std::sin(th);
    double* frame = r.Group()->Arr(G::ARR_FRAME);
    frame[0] = 1.0, frame[1] = 2.0, frame[2] = 3.0, frame[3] = th;
    // The unit vector of the line: (3, 4, 0) / 5. Times the path velocity or acceleration it gives
    // the expected values for the axes.
    const double dir[3] = {0.6, 0.8, 0.0};
    // A position is shifted by the frame's origin and then turned; a velocity or acceleration is
    // turned only. The direction (0.6, 0.8, 0) becomes about (0.8096, 0.5870, 0).
    auto toPcs = [&](const double* v, bool bPosition) {
        const double x = v[0] - (bPosition ? 1.0 : 0.0), y = v[1] - (bPosition ? 2.0 : 0.0),
                     z = v[2] - (bPosition ? 3.0 : 0.0);
        return std::array<double, 3>{c * x + s * y, -s * x + c * y, z};
    };
    // Reads quantity k in coordinate system cs: the values of aVal.
    auto read = [&](int k, int cs) {
        // Pin 2 selects the coordinate system: 1 axes, 2 machine, 3 product.
        SetIn(val[k], 2, cs);
        // Main is called without a tick, so several reads in a row describe the same instant and
        // can be compared with one another.
        val[k]->Main();
        EXPECT_EQ(XOutLong(val[k], 4), 0);
        EXPECT_TRUE(XOutBool(val[k], McGroupReadPins::OUT_VALID));
        const _XABV* a = val[k]->GetArrAddr(0);
        // The output refers to the block's own array, so its contents change with the next Main.
        // The values are returned as a copy for that reason.
        EXPECT_EQ(XAVGetRef(val[k]->GetOutAddr(5)), a);
        // The header holds the size in bytes: three doubles are 24.
        EXPECT_EQ(a->lHead, 3 * 8);
        const double* d = reinterpret_cast<const double*>(a->pData);
        return std::array<double, 3>{d[0], d[1], d[2]};
    };
    auto flags = [&] {
        return std::array<bool, 4>{XOutBool(st, S::OUT_CONST_VEL), XOutBool(st, S::OUT_ACCEL),
                                   XOutBool(st, S::OUT_DECEL), XOutBool(st, S::OUT_IN_POS)};
    };
    r.Tick();
    EXPECT_TRUE(XOutBool(st, XPin(S::kOut, u"GroupStandby")));
    // With no command active, constant velocity is false and in position is true. The test in axis
    // coordinates below differs: there a command is active, and both are true at rest.
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, false, false, true}));
    r.Line(0, 1, MCC_MCS, {3.0, 4.0, 0.0}, kOwner);
    // Accelerating: the acceleration is dir x 1.
    r.Run(50);
    // 50 ticks are 0.5 s, the middle of the first second, in which the group accelerates.
    EXPECT_TRUE(XOutBool(st, S::OUT_MOVING));
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, true, false, false}));
    for (int cs : {1, 2}) {
        const auto a = read(2, cs);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(a[i], dir[i], 1e-9) << cs;
    }
    const auto aP = read(2, 3), aRef = toPcs(dir, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(aP[i], aRef[i], 1e-9);
    // At speed: the velocity is dir x 1, the position on the line.
    r.Run(200);
    // 250 ticks in all are 2.5 s, well inside the stretch at speed from 1 s to 5 s.
    EXPECT_EQ(flags(), (std::array<bool, 4>{true, false, false, false}));
    for (int cs : {1, 2}) {
        const auto v = read(1, cs);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(v[i], dir[i], 1e-9) << cs;
    }
    const auto vP = read(1, 3), vRef = toPcs(dir, false);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(vP[i], vRef[i], 1e-9);
    const auto pM = read(0, 2), pA = read(0, 1), pP = read(0, 3);
    // Distance travelled, recovered from x. After 2.5 s it is about 0.5 + 1.5 = 2.0; the bounds
    // are wide because the exact start tick does not matter here.
    const double along = pM[0] / dir[0];
    EXPECT_GT(along, 0.5);
    EXPECT_LT(along, 5.5);
    // Derived from the machine position just read and not from the nominal path, so this checks
    // the transformation apart from the timing.
    const auto pRef = toPcs(pM.data(), true);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(pM[i], along * dir[i], 1e-9);
        // At velocity 1 and 0.01 s the axes are one period ahead, 0.006 in x and 0.008 in y.
        EXPECT_NEAR(pA[i], pM[i] + r.T() * dir[i], 1e-9);  // the axes ran after the group
        EXPECT_NEAR(pP[i], pRef[i], 1e-9);
    }
    // Braking.
    r.Run(300);
    // 550 ticks are 5.5 s, halfway through the last second, in which the group brakes.
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, false, true, false}));
    ASSERT_TRUE(r.RunToEnd());
    r.Run(3);
    // In position is reported once the command has left the active slot, so the owner is removed
    // as its move block would do.
    r.Group()->SetStRef(G::ST_MOVE_ACT, nullptr);
    r.Tick();
    EXPECT_EQ(flags(), (std::array<bool, 4>{false, false, false, true}));
    const auto pEnd = read(0, 2);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(pEnd[i], 5.0 * dir[i], 1e-9);

    // The group's error (always), the frame's pose.
    r.Group()->SetStL(G::ST_ERR, XR_MC_BASE_AXIS);
    r.Extra(4)->Main();
    EXPECT_EQ(XOutLong(r.Extra(4), MC_GroupReadError::OUT_GROUP_ERROR), XR_MC_BASE_AXIS);
    r.Extra(5)->Main();
    for (XSHORT k = 0; k < 6; ++k)
        EXPECT_EQ(XOutDouble(r.Extra(5), static_cast<XSHORT>(MC_ReadCartesianTransform::OUT_TRANS_X + k)), frame[k]);

    // An empty place in ACS: -708 with the other members read; CoordSystem 0: -700 and the
    // values kept.
    *XArrItemRef(r.Group()->GetArrAddr(G::ARR_AXES), 1) = nullptr;
    SetIn(val[0], 2, 1);
    val[0]->Main();
    EXPECT_EQ(XOutLong(val[0], 4), XR_MC_BASE_AXIS);
    EXPECT_TRUE(XOutBool(val[0], 3));
    EXPECT_FALSE(XOutBool(val[0], McGroupReadPins::OUT_VALID));
    // Kept as a pointer on purpose: the checks after the later calls then see whether Main changed
    // the stored values.
    const double* d = reinterpret_cast<const double*>(val[0]->GetArrAddr(0)->pData);
    EXPECT_NEAR(d[0], 3.0, 1e-9);
    // The place without an axis reads as 0, although the group ended at y = 4.
    EXPECT_EQ(d[1], 0.0);
    SetIn(val[0], 2, 0);
    val[0]->Main();
    EXPECT_EQ(XOutLong(val[0], 4), XR_MC_INVALID_PARAM);
    EXPECT_EQ(d[1], 0.0);
    // Enable falling: Valid, Busy and Error 0, the values stay.
    SetIn(val[0], McGroupReadPins::IN_ENABLE, 0.0);
    val[0]->Main();
    EXPECT_FALSE(XOutBool(val[0], McGroupReadPins::OUT_BUSY));
    EXPECT_FALSE(XOutBool(val[0], 3));
    // ErrorID keeps the last code after Enable falls, while Error is already 0. A reader of this
    // block has to look at Error first.
    EXPECT_EQ(XOutLong(val[0], 4), XR_MC_INVALID_PARAM);
    EXPECT_NEAR(d[0], 3.0, 1e-9);
}

// The motion flags of a command in axis coordinates, member by member with each axis's own
// thresholds (1e-6 of MaxVelocitySystem 2 and MaxAccelerationSystem 4).
TEST(GroupStatusBlocks, FlagsInAxisCoordinates)
{
    using S = MC_GroupReadStatus;
    // A member speeds up when velocity and acceleration have the same sign, so -0.5 with -1
    // accelerates, and slows down when they differ. An acceleration from rest has no sign to
    // compare with and sets both flags. One moving member is enough to set a flag, while in
    // position needs both members at rest.
    struct Row {
        const char* name;
        double v0, a0, v1, a1;
        bool constVel, accel, decel, inPos;
    } rows[] = {
        {"at rest", 0, 0, 0, 0, true, false, false, true},
        {"one axis cruising", 0.5, 0, 0, 0, true, false, false, false},
        {"speeding up backwards", -0.5, -1, 0, 0, false, true, false, false},
        {"slowing down", 0.5, -1, 0, 0, false, false, true, false},
        {"one accelerates, one brakes", 0.5, 1, -0.5, 1, false, true, true, false},
        {"from rest: both", 0, 1, 0, 0, false, true, true, false},
        {"below the thresholds", 1e-6, 3e-6, 0, 0, true, false, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GroupBlockRig r(2, 0.01, {u"MC_GroupReadStatus"});
        // Needed to publish refGroup. The axis values are written after it and Main is called
        // directly, so no axis tick can overwrite them.
        r.Tick();
        XBlock* st = r.Extra(0);
        SetIn(st, McGroupReadPins::IN_ENABLE, 1.0);
        r.Group()->SetStRef(G::ST_MOVE_ACT, kOwner);
        // The command word decides how the flags are formed: with a direct command in axis
        // coordinates the block looks at the members one by one.
        r.Group()->SetStW(G::ST_CMD_ACT, Cmd(MCK_DIRECT, 1, MCC_ACS));
        r.Axis(0)->SetSt(Ax::ST_V, row.v0);
        r.Axis(0)->SetSt(Ax::ST_A, row.a0);
        // In the last row, 1e-6 lies below the velocity threshold 2 x 1e-6 = 2e-6 and 3e-6 below
        // the acceleration threshold 4 x 1e-6 = 4e-6, so the axis counts as at rest.
        r.Axis(1)->SetSt(Ax::ST_V, row.v1);
        r.Axis(1)->SetSt(Ax::ST_A, row.a1);
        st->Main();
        EXPECT_EQ(XOutBool(st, S::OUT_CONST_VEL), row.constVel);
        EXPECT_EQ(XOutBool(st, S::OUT_ACCEL), row.accel);
        EXPECT_EQ(XOutBool(st, S::OUT_DECEL), row.decel);
        EXPECT_EQ(XOutBool(st, S::OUT_IN_POS), row.inPos);
        EXPECT_EQ(XOutLong(st, S::OUT_ERROR_ID), 0);
    }
}

// Every block of the group with its command set and no group: Error, ErrorID -720.
TEST(GroupClientBlocks, WithoutAGroup)
{
    const XCHAR* classes[] = {u"MC_GroupEnable",          u"MC_GroupReset",
                              u"MC_AddAxisToGroup",       u"MC_GroupDisable",
                              u"MC_UngroupAllAxes",       u"MC_SetCartesianTransforms",
                              u"MCP_SetCartesianTransforms", u"MC_GroupSetOverride",
                              u"MCP_GroupSetOverride",    u"MC_GroupReadStatus",
                              u"MC_GroupReadError",       u"MC_GroupReadActualPosition",
                              u"MC_GroupReadActualVelocity", u"MC_GroupReadActualAcceleration",
                              u"MC_ReadCartesianTransform"};
    for (const XCHAR* cls : classes) {
        SCOPED_TRACE(libtest::N(cls));
        // No tick follows, unlike in the other tests; that is what leaves the block without a
        // group.
        GroupBlockRig r(2, 0.01, {cls});
        XBlock* b = r.Extra(0);
        const bool bAdd = std::u16string(cls) == u"MC_AddAxisToGroup";
        SetIn(b, bAdd ? 2 : 1, 1.0);  // refGroup is null until the group's first tick
        EXPECT_EQ(b->Main(), XR_OK);
        // Error and ErrorID are the last two outputs but in the status and frame readers,
        // where they follow the values.
        XSHORT nErr = -1;
        for (XSHORT i = 0; i < b->GetOutCount(); ++i)
            if (std::u16string(b->GetOutName(i)) == u"ErrorID")
                nErr = i;
        // Stops the test if the block has no such output, where nErr is still -1. It must be at
        // least 1 because Error is read from the pin just before it.
        ASSERT_GE(nErr, 1);
        EXPECT_TRUE(XOutBool(b, static_cast<XSHORT>(nErr - 1)));
        EXPECT_EQ(XOutLong(b, nErr), XR_MC_FAILURE);
    }
}

}  // namespace
