// The kinematic transformation blocks in a sequence with a group: the installation's edges and
// refusals as one table, the machine functions' check of the block they are given, and a
// group with the planar parallel machine moving along a line in machine coordinates.
#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "GroupBlockRig.h"
#include "kinblocks/McKinBlocks.h"
#include "kinematics/McKinMachines.h"

namespace {

using namespace grouptest;
using K = McKinPins;

// Callers dereference the result at once, so the group must hold a descriptor even while kinTran
// is null; that state is told by the descriptor's identity flag, not by a null pointer.
const McKinematics* Installed(const G* g) { return static_cast<const McKinematics*>(g->StRef(G::ST_KIN_FUNC)); }

// Only the pin changes here. The block sees the new level at the next Tick, so raising and
// lowering Execute without a Tick between them makes no edge.
void Exec(XBlock* b, bool v) { GroupBlockRig::SetPin(b, K::IN_EXECUTE, v ? 1.0 : 0.0); }

// Inputs 0 of the blocks before the group come from the group's refGroup (block index at).
void Connect(XBlock* b, bool bOn, XSHORT at)
{
    // Changing the source fields does not touch the reference the input already holds, so
    // disconnecting must also null it; otherwise the block would go on seeing the group from the
    // last tick.
    _XIV* p = b->GetInAddr(K::IN_GROUP);
    p->nSrcBlock = bOn ? at : static_cast<XSHORT>(-32768);
    p->nSrcIndex = bOn ? G::OUT_REF : static_cast<XSHORT>(-1);
    if (!bOn)
        XAVSetRef(&p->xav, nullptr);
}

TEST(KinBlocks, InstallEdges)
{
    // The enumerators index b[] and must keep the order of the block names passed to the rig.
    enum { CABLE, CALDOR, ARM, PARA, MESK };
    GroupBlockRig rig(3, 0.01,
                 {u"MC_SetKinTransform_Cable", u"MC_SetKinTransform_Caldor", u"MC_SetKinTransform_Arm",
                  u"MC_SetKinTransform_2Dpara", u"MC_SetKinTransform_Mesk2"},
                 true);
    // The five extra blocks take indices 0 to 4, so the group that runs after them is block 5.
    // Adding a block to the list moves this index along with the size of b[].
    constexpr XSHORT kGroupAt = 5;
    G* g = rig.Group();
    XBlock* b[5];
    for (int i = 0; i < 5; ++i)
        b[i] = rig.Extra(static_cast<size_t>(i));
    // The command word is written straight into the group's state, so no motion has to run. The
    // steps count on it lasting over later ticks: the word set in the third step still refuses the
    // edge in the fifth.
    auto setCmd = [g](uint32_t w) { g->SetStW(G::ST_CMD_ACT, w); };
    const uint32_t mcs = Cmd(MCK_LINEAR, 0, MCC_MCS), pcs = Cmd(MCK_LINEAR, 0, MCC_PCS),
                   acs = Cmd(MCK_LINEAR, 0, MCC_ACS);

    // Each row starts from the state the row before it left: pins, command word, ErrorID and
    // installed machine carry over. A row cannot be moved, dropped or run alone without changing
    // what the later ones mean.
    struct Step {
        const char* what;
        std::function<void()> act;
        int block;              // whose outputs are checked
        bool done, error;
        XLONG id;
        int installed;          // the block in kinTran, -1 none
    };
    // Rows in parentheses just lower Execute so that the block's next row makes a real edge. The
    // second row has an empty action: the first attempt failed for want of a group and must not
    // have used up the edge, so one more tick installs Cable. The Arm rows preset iCfg to 5 and
    // then 3, which makes the reset to -1 visible both for a refused edge and for one that
    // installs.
    const Step steps[] = {
        {"Execute held from the start, no group yet (the group runs after the block)", [&] { Exec(b[CABLE], true); },
         CABLE, false, true, XR_MC_FAILURE, -1},
        {"the group appears with Execute still set: the edge is seen", [] {}, CABLE, true, false, 0, CABLE},
        {"Execute held: nothing new, even under a machine-coordinate command", [&] { setCmd(mcs); }, CABLE, true,
         false, 0, CABLE},
        {"Execute falls: Done cleared, the installation stays", [&] { Exec(b[CABLE], false); }, CABLE, false, false, 0,
         CABLE},
        {"an edge under a machine-coordinate command: -703", [&] { Exec(b[PARA], true); }, PARA, false, true,
         XR_MC_AXIS_STATE, CABLE},
        {"Execute falls after -703: Error cleared, ErrorID kept", [&] { Exec(b[PARA], false); }, PARA, false, false,
         XR_MC_AXIS_STATE, CABLE},
        {"an edge under a product-coordinate command: -703", [&] { setCmd(pcs), Exec(b[PARA], true); }, PARA, false,
         true, XR_MC_AXIS_STATE, CABLE},
        {"(Execute falls)", [&] { Exec(b[PARA], false); }, PARA, false, false, XR_MC_AXIS_STATE, CABLE},
        {"an axis-coordinate command does not block", [&] { setCmd(acs), Exec(b[PARA], true); }, PARA, true, false, 0,
         PARA},
        {"nor a word without coordinate system", [&] { setCmd(MCK_LINEAR), Exec(b[MESK], true); }, MESK, true, false,
         0, MESK},
        {"Caldor imode 3: -700, the group keeps its machine",
         [&] { setCmd(0), GroupBlockRig::SetPin(b[CALDOR], MC_SetKinTransform_Caldor::IN_MODE, 3), Exec(b[CALDOR], true); },
         CALDOR, false, true, XR_MC_INVALID_PARAM, MESK},
        {"Cable imode 3 (within its range): -106",
         [&] { GroupBlockRig::SetPin(b[CABLE], MC_SetKinTransform_Cable::IN_MODE, 3), Exec(b[CABLE], true); }, CABLE,
         false, true, XR_INVALID_PARAM, MESK},
        {"(Caldor's Execute falls)", [&] { Exec(b[CALDOR], false); }, CALDOR, false, false, XR_MC_INVALID_PARAM, MESK},
        {"Caldor imode 2 installs; the last edge wins",
         [&] { GroupBlockRig::SetPin(b[CALDOR], MC_SetKinTransform_Caldor::IN_MODE, 2), Exec(b[CALDOR], true); }, CALDOR,
         true, false, 0, CALDOR},
        {"the block installed before keeps Done", [] {}, MESK, true, false, 0, CALDOR},
        {"Arm: an edge refused under a machine-coordinate command",
         [&] { setCmd(mcs), XSetStatLong(b[ARM], MC_SetKinTransform_Arm::ST_CFG, 5), Exec(b[ARM], true); }, ARM,
         false, true, XR_MC_AXIS_STATE, CALDOR},
        {"(Arm's Execute falls)", [&] { setCmd(0), Exec(b[ARM], false); }, ARM, false, false, XR_MC_AXIS_STATE, CALDOR},
        {"Arm installs", [&] { XSetStatLong(b[ARM], MC_SetKinTransform_Arm::ST_CFG, 3), Exec(b[ARM], true); }, ARM,
         true, false, 0, ARM},
        {"no group: Error as Execute, -720", [&] { Connect(b[ARM], false, kGroupAt); }, ARM, false, true,
         XR_MC_FAILURE, ARM},
        {"still no group, Execute low", [&] { Exec(b[ARM], false); }, ARM, false, false, XR_MC_FAILURE, ARM},
        {"the group back, Execute low: ErrorID kept", [&] { Connect(b[ARM], true, kGroupAt); }, ARM, false, false,
         XR_MC_FAILURE, ARM},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The action comes before the tick, so the pins it sets are what the block reads in that
        // tick, and the checks below see the result of exactly one cycle.
        s.act();
        rig.Tick();
        const XBlock* x = b[s.block];
        EXPECT_EQ(XOutBool(x, K::OUT_DONE), s.done);
        EXPECT_EQ(XOutBool(x, K::OUT_ERROR), s.error);
        EXPECT_EQ(XOutLong(x, K::OUT_ERROR_ID), s.id);
        // Busy is expected low in each row because the installation succeeds or is refused within
        // the tick that sees the edge.
        EXPECT_FALSE(XOutBool(x, K::OUT_BUSY));
        // yAxesGroup follows uAxesGroup in every tick, with or without a group.
        EXPECT_EQ(XAVGetRef(x->GetOutAddr(K::OUT_GROUP)), XAVGetRef(&x->GetInAddr(K::IN_GROUP)->xav));
        // kinTran and the descriptor must change as a pair: null goes with the identity
        // descriptor, a block with a real machine. A refused edge leaves both on the earlier
        // machine, which is why the error rows name the block installed before.
        const void* want = s.installed < 0 ? nullptr : static_cast<const XBlock*>(b[s.installed]);
        EXPECT_EQ(g->StRef(G::ST_KIN_TRAN), want);
        EXPECT_EQ(Installed(g)->identity, want == nullptr);
        // This tests whether the row's text begins with "Arm", which marks the two rows with a
        // rising edge on that block. "(Arm's Execute falls)" begins with a parenthesis and is left
        // out, so rewording a row can switch this check on or off.
        if (std::string(s.what).rfind("Arm", 0) == 0) {
            EXPECT_EQ(XStatLong(b[ARM], MC_SetKinTransform_Arm::ST_CFG), -1) << "iCfg reset by the edge";
        }
    }
    // The installed arm keeps its states in its block: a forward conversion makes the -1 the
    // rising edge left 0 and stores the yaw found.
    using A = MC_SetKinTransform_Arm;
    // Both units are 2 pi per revolution, so axis and machine angles are plain radians. The stored
    // yaw can therefore be compared with x[3] exactly, without a scale factor.
    for (const auto& [in, v] : {std::pair{A::IN_L1, 0.4}, {A::IN_L2, 0.5}, {A::IN_L3, 0.45}, {A::IN_L4, 0.12},
                                {A::IN_AROT, 2.0 * M_PI}, {A::IN_MROT, 2.0 * M_PI}})
        GroupBlockRig::SetPin(b[ARM], in, v);
    double q[64] = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, x[64] = {};
    ASSERT_EQ(XStatLong(b[ARM], A::ST_CFG), -1);
    ASSERT_EQ(Installed(g)->func(g->StRef(G::ST_KIN_TRAN), 8, 6, 6, q, x), XR_OK);
    EXPECT_EQ(XStatLong(b[ARM], A::ST_CFG), 0);
    EXPECT_EQ(XStatDouble(b[ARM], A::ST_ROT1), x[3]);
    // Configuration 3 is put in the block and in the separate state below, so both inverses must
    // pick the same joint solution. The remembered yaw differs, x[3] in the block and 0 in st, so
    // exact equality also needs this pose not to depend on it.
    XSetStatLong(b[ARM], A::ST_CFG, 3);
    double back[64] = {};
    ASSERT_EQ(Installed(g)->func(b[ARM], 4, 6, 6, x, back), XR_OK);
    McKinArmState st{0.0, 3};
    double want[64] = {};
    ASSERT_EQ(mcKinArmCalc({0.4, 0.5, 0.45, 0.12, 2.0 * M_PI, 2.0 * M_PI}, st, 4, 6, 6, x, want), XR_OK);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(back[i], want[i]) << "the inverse in the block's configuration";

    // A cold Init clears xExec and sets Caldor's elbow memory to the most negative double; the
    // Arm's states stay.
    XSetStatDouble(b[ARM], MC_SetKinTransform_Arm::ST_ROT1, 0.5);
    // Execute is still high on all blocks but Arm, so their stored edge state has something to
    // clear. Arm's yaw was set to 0.5 just before, to tell a kept value from a reset one.
    for (XBlock* x : b)
        ASSERT_EQ(x->Init(0), XR_OK);
    EXPECT_EQ(XStatDouble(b[CALDOR], MC_SetKinTransform_Caldor::ST_ROT), -DBL_MAX);
    EXPECT_EQ(XStatDouble(b[ARM], MC_SetKinTransform_Arm::ST_ROT1), 0.5);
    EXPECT_EQ(XStatLong(b[ARM], MC_SetKinTransform_Arm::ST_CFG), 3);
    // The edge memory is status 1 in the Arm and Caldor blocks, which keep further states, and
    // status 0 in the other three.
    for (XBlock* x : b)
        EXPECT_FALSE(XStatBool(x, x == b[ARM] || x == b[CALDOR] ? 1 : 0));
}

// The Caldor functions read their block's inputs by name (each pin a distinct value here) and the
// planar arm its elbow memory, which a cold Init set to the most negative double.
TEST(KinBlocks, CaldorReadsItsBlock)
{
    GroupBlockRig rig(4, 0.01, {u"MC_SetKinTransform_Caldor"}, true);
    XBlock* b = rig.Extra(0);
    using C = MC_SetKinTransform_Caldor;
    // Names, values and the initialiser of geo below share one order. As the values differ, a pin
    // read into the wrong geometry field would change the results compared later.
    const char16_t* names[] = {u"l1",   u"l2", u"l3", u"l4", u"psi0", u"arot", u"mrot", u"m2",   u"m3",
                               u"m4",   u"m",  u"cg2x", u"cg2y", u"cg3x", u"cg3y", u"cg4x", u"cg4y"};
    const double v[17] = {0.3, 0.5, 0.4, 0.2, 0.1, 6.0, 7.0, 1.1, 1.2, 1.3, 1.4, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
    // An unknown name marks the test as failed but still returns pin 0, so the run goes on with a
    // usable index.
    auto input = [b](const std::u16string& name) {
        for (XSHORT i = 0; i < b->GetInCount(); ++i)
            if (name == b->GetInName(i))
                return i;
        ADD_FAILURE() << "no input";
        return XSHORT(0);
    };
    for (int i = 0; i < 17; ++i)
        GroupBlockRig::SetPin(b, input(names[i]), v[i]);
    const McKinCaldorGeo geo = {v[0], v[1],  v[2],  v[3],  v[4],  v[5],  v[6],  v[7], v[8],
                                v[9], v[10], v[11], v[12], v[13], v[14], v[15], v[16]};
    G* g = rig.Group();
    // Execute is lowered and ticked again before returning, so the next call makes a fresh edge.
    // The function pointer is a copy and stays usable after another machine has been installed.
    auto install = [&](int imode) {
        GroupBlockRig::SetPin(b, C::IN_MODE, imode);
        Exec(b, true);
        rig.Tick();
        Exec(b, false);
        rig.Tick();
        return Installed(g)->func;
    };
    // Without this tick the first install would raise Execute while no group is known, fail, and
    // lower it again before the reference arrived.
    rig.Tick();  // the group's reference reaches the block
    const McKinFunc caldor1 = install(1), caldor2 = install(2);
    ASSERT_NE(caldor1, caldor2);
    ASSERT_EQ(b->Init(0), XR_OK);
    ASSERT_EQ(XStatDouble(b, C::ST_ROT), -DBL_MAX);
    // Mode 6 takes three sets of coordinates here, twelve values for four axes, and sixteen
    // results are compared. Neither result array is initialised, so the comparison needs the call
    // to fill all four sets.
    double x[16] = {0.35, 0.25, 0.15, 0.05, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, got[16], want[16];
    double rot = -DBL_MAX;
    // The mode pin is still 2 from the second install, yet caldor1 has to succeed: here the
    // pointer chooses the machine, not the pin. Block and local rot both start from the cold
    // value, so they take the same elbow.
    ASSERT_EQ(caldor1(b, 6, 4, 4, x, got), XR_OK);
    ASSERT_EQ(mcKinCaldor1Calc(geo, rot, 6, 4, 4, x, want), XR_OK);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(got[i], want[i]) << "planar arm value " << i;
    double back[16];
    ASSERT_EQ(caldor1(b, 8, 4, 4, got, back), XR_OK);
    // arot is 6 units per revolution, so dividing by 6 / (2 pi), about 0.955, turns axis units
    // into radians: -1.5 units would be stored as about -1.571, a quarter turn.
    EXPECT_EQ(XStatDouble(b, C::ST_ROT), got[2] / (v[5] / (2.0 * M_PI))) << "the elbow angle found";
    EXPECT_LT(got[2], 0.0) << "the negative elbow after the cold Init";
    // The platform with rods that reach.
    McKinCaldorGeo tilt = geo;
    // The pins and the local geometry must get the same two lengths, since the expected values are
    // computed from tilt while the function reads the block.
    tilt.l2 = 0.3, tilt.l3 = 0.5;
    GroupBlockRig::SetPin(b, input(u"l2"), tilt.l2);
    GroupBlockRig::SetPin(b, input(u"l3"), tilt.l3);
    const double p[16] = {0.1, -0.05, 0.2, 0.1, 0.2, 0.3, 0.1, 0.2, 0.3};
    ASSERT_EQ(caldor2(b, 6, 3, 3, p, got), XR_OK);
    ASSERT_EQ(mcKinCaldor2Calc(tilt, 6, 3, 3, p, want), XR_OK);
    // Three axes give four sets of three results, hence 12; the rest of got is left over from the
    // calls above.
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(got[i], want[i]) << "platform value " << i;
}

// A machine function reads the geometry only of a live block of its own class: a pair of
// kinTran and kinFunc from two installations, a null or a stale reference gives -700 with
// nothing written.
TEST(KinBlocks, FunctionChecksItsBlock)
{
    GroupBlockRig rig(4, 0.01, {u"MC_SetKinTransform_2Dpara", u"MC_SetKinTransform_Cable"}, true);
    G* g = rig.Group();
    XBlock* para = rig.Extra(0);
    XBlock* cable = rig.Extra(1);
    using P = MC_SetKinTransform_2Dpara;
    using C = MC_SetKinTransform_Cable;
    const struct {
        XSHORT in;
        double v;
    } geo[] = {{P::IN_L0, 2.0}, {P::IN_L1, 1.0}, {P::IN_L2, std::sqrt(2.0)}, {P::IN_L3, 0.5}, {P::IN_AROT, 360.0}};
    for (const auto& r : geo)
        GroupBlockRig::SetPin(para, r.in, r.v);
    for (const auto& [in, v] : {std::pair{C::IN_A, 4.0}, {C::IN_B, 5.0}, {C::IN_D, 3.0}})
        GroupBlockRig::SetPin(cable, in, v);
    Exec(para, true);
    // Two ticks are needed with Execute held: the first brings the group's reference to the
    // blocks, the second installs. The cable block further down gets by with one because its
    // reference has arrived by then.
    rig.Tick();
    rig.Tick();
    ASSERT_EQ(g->StRef(G::ST_KIN_TRAN), static_cast<const XBlock*>(para));
    const McKinematics* kp = Installed(g);
    Exec(para, false);
    Exec(cable, true);
    rig.Tick();
    ASSERT_EQ(g->StRef(G::ST_KIN_TRAN), static_cast<const XBlock*>(cable));
    const McKinematics* kc = Installed(g);

    double q[16] = {90, 90, 0.3, 0}, p[16] = {2, 1, 2};
    // A plain double is valid memory but much smaller than a block, so the function has to refuse
    // its address without reading it as one.
    double local = 0.0;
    const struct {
        const char* what;
        const McKinematics* k;
        void* tran;
        const double* in;
        int n;
        XRESULT code;
    } rows[] = {
        {"its own block", kp, para, q, 4, XR_OK},
        {"the cable block", kp, cable, q, 4, XR_MC_INVALID_PARAM},
        {"the group", kp, g, q, 4, XR_MC_INVALID_PARAM},
        {"null", kp, nullptr, q, 4, XR_MC_INVALID_PARAM},
        {"not a block", kp, &local, q, 4, XR_MC_INVALID_PARAM},
        {"cable: its own block", kc, cable, p, 3, XR_OK},
        {"cable: the planar block", kc, para, p, 3, XR_MC_INVALID_PARAM},
    };
    for (const auto& r : rows) {
        double out[16];
        // The fill value shows whether a refused call wrote to its output. The count picks the
        // call below: four coordinates run the planar machine forward in mode 8, three run the
        // cable inverse in mode 4.
        std::fill(out, out + 16, -5.0);
        EXPECT_EQ(r.k->func(r.tran, r.n == 4 ? 8 : 4, r.n, r.n, r.in, out), r.code) << r.what;
        if (r.code != XR_OK) {
            EXPECT_EQ(out[0], -5.0) << r.what;
        }
    }
    double out[16] = {};
    ASSERT_EQ(kp->func(para, 8, 4, 4, q, out), XR_OK);
    // The values can be checked by hand: with both arms upright the elbows stand 2 apart at height
    // 1, rods of length sqrt(2) meet 1 above their middle at height 2, and l3 shifts the point by
    // 0.5 along x.
    EXPECT_NEAR(out[0], 0.5, 1e-14);
    EXPECT_NEAR(out[1], 2.0, 1e-14);
    // The geometry is read at every call; a changed imode makes the installed cable function
    // refuse until a new edge installs the matching one.
    GroupBlockRig::SetPin(cable, C::IN_MODE, 2);
    // No tick is needed after the pin change, because the function reads the block's inputs
    // directly.
    EXPECT_EQ(kc->func(cable, 4, 3, 3, p, out), XR_MC_INVALID_PARAM);
}

// A group with the planar parallel machine: enabled from the axes' positions through the
// machine's forward transformation, then a line in machine coordinates. Mapped forward, the
// axes' commanded positions lie on the line at every tick and end on the target.
TEST(KinBlocks, ParaGroupMovesOnALine)
{
    GroupBlockRig rig(4, 0.01, {u"MC_SetKinTransform_2Dpara", u"MC_GroupEnable"}, true);
    G* g = rig.Group();
    XBlock* para = rig.Extra(0);
    XBlock* enable = rig.Extra(1);
    using P = MC_SetKinTransform_2Dpara;
    const McKin2DparaGeo geo = {0.4, 0.35, 0.5, 0.1, 2.0 * M_PI, 8};
    for (const auto& [in, v] : {std::pair{P::IN_L0, geo.l0}, {P::IN_L1, geo.l1}, {P::IN_L2, geo.l2},
                                {P::IN_L3, geo.l3}, {P::IN_AROT, geo.arot}})
        GroupBlockRig::SetPin(para, in, v);
    const double x0[16] = {0.05, 0.55, 0.0, 0.2}, x1[4] = {-0.05, 0.45, 0.03, 0.2};
    // The start is chosen in machine coordinates and turned into axis positions by the inverse, so
    // enabling the group has to recover x0 through the forward transformation.
    double q0[16] = {};
    ASSERT_EQ(mcKin2DparaCalc(geo, 4, 4, 4, x0, q0), XR_OK);
    for (int i = 0; i < 4; ++i)
        rig.Axis(i)->SetSt(Ax::ST_S0, q0[i]);
    // The group is put into the disabled state first, so that reaching standstill shows the enable
    // block at work.
    g->SetStL(G::ST_STATE, MC_DISABLED);
    Exec(para, true);
    Exec(enable, true);
    // The first tick delivers the group's reference and the second lets both blocks act. The
    // machine must be in place when the group takes its start position, or the values checked
    // below would be axis positions instead of x0.
    rig.Run(2);
    ASSERT_EQ(rig.State(), MC_STANDSTILL);
    ASSERT_EQ(g->StRef(G::ST_KIN_TRAN), static_cast<const XBlock*>(para));
    for (int i = 0; i < 4; ++i)
        ASSERT_NEAR(rig.Sva()[i], x0[i], 1e-12) << "the machine position from the axes";

    char owner = 0;
    // The target starts at the fifth parameter. Its last coordinate equals the start's, so the
    // fourth coordinate must hold still at 0.2 during the whole move.
    rig.Put(0, Cmd(MCK_LINEAR, 0, MCC_MCS), {0.0, 0.1, 0.2, 0.0, x1[0], x1[1], x1[2], x1[3]}, &owner);
    const McKinematics* k = Installed(g);
    double lastLambda = 0.0;
    int ticks = 0;
    // The tick limit keeps a command that never reports done from hanging the test; the assertion
    // after the loop tells the two exits apart.
    for (; ticks < 1000 && rig.CmdState() != kMcStatusDone; ++ticks) {
        rig.Tick();
        rig.Check();
        double q[16] = {}, x[16] = {};
        for (int i = 0; i < 4; ++i)
            q[i] = rig.Pos(i);
        ASSERT_EQ(k->func(para, 8, 4, 4, q, x), XR_OK);
        // Progress along the line and the distance from it.
        double num = 0.0, den = 0.0;
        // This projects the position onto the line: lambda is 0 at x0 and 1 at x1. The full step
        // is (-0.1, -0.1, 0.03, 0), so den is 0.0209; halfway, num is 0.005 + 0.005 + 0.00045 =
        // 0.01045 and lambda is 0.5.
        for (int i = 0; i < 4; ++i) {
            num += (x[i] - x0[i]) * (x1[i] - x0[i]);
            den += (x1[i] - x0[i]) * (x1[i] - x0[i]);
        }
        const double lambda = num / den;
        for (int i = 0; i < 4; ++i)
            ASSERT_NEAR(x[i], x0[i] + lambda * (x1[i] - x0[i]), 1e-12) << "tick " << ticks << " coordinate " << i;
        // Progress may not run backwards; the small allowance covers rounding, including a first
        // value just below 0.
        EXPECT_GE(lambda, lastLambda - 1e-12);
        lastLambda = lambda;
    }
    ASSERT_LT(ticks, 1000);
    // More than 100 ticks rules out a jump straight to the target, which would also pass the
    // checks on the line.
    EXPECT_GT(ticks, 100) << "the line ran";
    // Three more ticks after done show that the axes stay on the target and do not drift or fall
    // back.
    rig.Run(3);
    double q[16] = {}, x[16] = {};
    for (int i = 0; i < 4; ++i)
        q[i] = rig.Pos(i);
    ASSERT_EQ(k->func(para, 8, 4, 4, q, x), XR_OK);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(x[i], x1[i], 1e-12);
    EXPECT_EQ(rig.ErrorID(), 0);
}

}  // namespace
