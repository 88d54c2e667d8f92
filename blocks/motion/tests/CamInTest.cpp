// Cam-in and cam-out on a master and a slave axis, tick by tick, with the blocks after the
// axes and before them: start modes, ramp-in and connection, cycle boundaries, the end of a
// table that is not periodic, disengaging, failures of the axes and abort.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "CoupleRig.h"
#include "coupling/McCamIn.h"

namespace {

using namespace camtest;
using motiontest::CoupleRig;
using Ax = OM_Axis;
using CT = MCP_CamTableSelect;
using P = MCP_CamIn;

// s = x / 2 over -50..50 (a straight line: its Hermite curve is the line itself).
const TableDef kLine{2, 2, false, {-50, 50}, {-25, 0, 25}};
// A periodic table of length 6 that returns to its start in value and slope.
const TableDef kWave{2, 3, true, {0, 6}, {0, 0.2, -0.2, 0}};

// A cam-in (class cls) with its table on a master and a slave; further blocks after it.
struct CamScene {
    CoupleRig r;
    XBlock* ct;
    XBlock* cam;
    MasterPlay m;
    double vM = 0.0, aM = 0.5;  // the master's target velocity and acceleration

    CamScene(const XCHAR* cls, bool before, const TableDef& t, double pm, double ps,
             std::vector<const XCHAR*> more = {}, double T = 0.01)
        : r(Classes(cls, more), DrivenMasterOptions(before, T)), ct(r.Block(0)), cam(r.Block(1))
    {
        r.Connect(ct, CT::IN_SLAVE, r.Slave(), Ax::OUT_AXIS_REF);
        r.Connect(cam, P::kCouple.inSlave, r.Slave(), Ax::OUT_AXIS_REF);
        r.Connect(cam, P::kCam.inTable, ct, CT::OUT_TABLE);
        SetTable(ct, t);
        EXPECT_EQ(r.Init(), XR_OK);
        CoupleRig::Enable(r.Master(), pm);
        CoupleRig::Enable(r.Slave(), ps);
        XSetPinDouble(&ct->GetInAddr(CT::IN_EXECUTE)->xav, 1);
        r.SetMasterRow(m.Toward(0.0, aM, r.T()));
        EXPECT_EQ(r.Tick(), XR_OK);  // the axes show their positions, the table is published
    }
    static std::vector<const XCHAR*> Classes(const XCHAR* cls, std::vector<const XCHAR*> more)
    {
        more.insert(more.begin(), {u"MCP_CamTableSelect", cls});
        return more;
    }
    void Set(XSHORT in, double v) const { XSetPinDouble(&cam->GetInAddr(in)->xav, v); }
    void Exec(bool on) const { Set(P::kCouple.inExec, on ? 1 : 0); }
    // The state of either form (their inputs and outputs are the same, their states not).
    XLONG State() const
    {
        return XStatLong(cam, static_cast<size_t>(cam->GetStatCount()) == std::size(MC_CamIn::kStat) ? MC_CamIn::kCouple.stState
                                                                                 : P::kCouple.stState);
    }
    bool Out(XSHORT o) const { return XOutBool(cam, o); }
    XLONG ErrorId() const { return XOutLong(cam, P::kCouple.outErrorId); }
    double SlavePos() const { return XOutDouble(r.Slave(), Ax::OUT_POS); }
    double MasterPos() const { return XOutDouble(r.Master(), Ax::OUT_POS); }
    // One tick with the master moving; the slave never steps and stays finite.
    void Tick()
    {
        r.SetMasterRow(m.Toward(vM, aM, r.T()));
        const double before = SlavePos();
        ASSERT_EQ(r.Tick(), XR_OK);
        const double p = SlavePos(), v = XOutDouble(r.Slave(), Ax::OUT_VEL);
        ASSERT_TRUE(std::isfinite(p) && std::isfinite(v));
        EXPECT_LE(std::fabs(p - before), 2.0 * r.T() * (1 + 1e-6)) << "a step of the slave";
    }
    void Ticks(int n)
    {
        for (int i = 0; i < n && !::testing::Test::HasFatalFailure(); ++i)
            Tick();
    }
};

// Start modes with offsets and scalings over the line s = x / 2: master at 10, slave at 3,
// MasterOffset 2, SlaveOffset 1, SlaveScaling 2; the ramp-in (a cubic, or a quintic with the
// slave's jerk limit) closes the gap and the slave then stands at 2 (x - xsm) / 2 + xss.
TEST(CamIn, StartModesReachTheirCam)
{
    const struct {
        XLONG sm;
        double target;
    } rows[] = {{1, 2 * (10 - 12) / 2.0 + 1}, {2, 2 * (10 - 2) / 2.0 + 4}, {3, 2 * (10 - 12) / 2.0 + 4},
                {4, 2 * (10 - 2) / 2.0 + 1}};
    motiontest::AxisParams slave;
    slave.aAppl = slave.dAppl = 2.0;
    for (bool before : {false, true}) {
        for (double jerk : {0.0, 20.0}) {
            for (const auto& row : rows) {
                SCOPED_TRACE(::testing::Message() << "start mode " << row.sm << " jerk " << jerk
                                                  << (before ? ", before the axes" : ""));
                slave.jerk = jerk;
                CamScene c(u"MCP_CamIn", before, kLine, 10, 3);
                c.r.SetParams(c.r.Slave(), slave);
                c.Set(P::kCam.inMOff, 2);
                c.Set(P::kCam.inSOff, 1);
                c.Set(P::kCam.inSS, 2);
                c.Set(P::kCam.inSM, static_cast<double>(row.sm));
                c.Set(P::kCam.inR, 0.5);
                c.Exec(true);
                c.Ticks(3);
                EXPECT_EQ(c.State(), 20);
                EXPECT_TRUE(c.Out(P::kCouple.outActive));
                EXPECT_EQ(c.r.Slave()->State(), MC_SYNCHRONIZED);
                const double rt = XStatDouble(c.cam, P::kCam.stRt);
                EXPECT_NEAR(rt, std::fabs(row.target - 3) / 0.5, 1e-9);
                EXPECT_FALSE(c.Out(P::kCam.outInSync));
                c.Ticks(static_cast<int>(rt / 0.01) + 5);
                EXPECT_TRUE(c.Out(P::kCam.outInSync));
                EXPECT_NEAR(c.SlavePos(), row.target, 1e-9);
                if (row.sm == 4) {  // the distance from the absolute cam
                    EXPECT_NEAR(XOutDouble(c.cam, P::kCam.outSync), 0.0, 1e-9);
                }
                EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), 0);
            }
        }
    }
}

// Without ramp-in the slave joins a cam no further than one tick of maximal velocity away and
// no faster than one tick of maximal acceleration; a hair beyond either it fails with -707 and
// the slave stops in ErrorStop. The cam of the line at 0 is 0 with slope 1/2; the master's
// velocity vM makes the cam's velocity vM / 2. Where the cam's row may follow the slave's by
// the axis's row rule, the slave is on the cam at once (InSync from the first tick); a gap the
// rows cannot close in one tick (a position 0.01 away from a slave at rest: a step of 1 u/s; a
// cam whose velocity the master's rows step while its position stands) is closed by the bounded
// chase within the slave's limits, InSync once it has joined (before, the slave's position
// stepped by the gap in one tick while its velocity stayed 0).
TEST(CamIn, ConnectionWithoutRampIn)
{
    const struct {
        double gap, vM;
        bool ok, now;
    } rows[] = {{0.0, 0.0, true, true},      {0.01, 0.0, true, false},  {-0.004, 0.0, true, false},
                {std::nextafter(0.01, 1.0), 0.0, false, false},    {0.02, 0.0, false, false},
                {0.0, 0.02, true, false},    {0.0, 0.0202, false, false}};
    for (bool before : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << "gap " << row.gap << " vM " << row.vM
                                              << (before ? ", before the axes" : ""));
            CamScene c(u"MCP_CamIn", before, kLine, 0, row.gap);
            OM_Axis* m = c.r.Master();
            for (XSHORT k : {Ax::ST_V, Ax::ST_V_T1, Ax::ST_V_T2})
                m->SetSt(k, row.vM);
            c.Exec(true);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            EXPECT_EQ(c.State(), row.ok ? 20 : 40);
            EXPECT_EQ(c.ErrorId(), row.ok ? 0 : -707);
            EXPECT_EQ(c.Out(P::kCouple.outError), !row.ok);
            EXPECT_EQ(c.Out(P::kCam.outInSync), row.now);
            EXPECT_EQ(c.r.Slave()->State(), row.ok ? MC_SYNCHRONIZED : MC_ERRORSTOP);
            EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), row.ok ? 0 : -707);
            if (!row.ok || row.now)
                continue;
            // The chase: every row within the slave's limits and by the row rule, on the cam at rest.
            const motiontest::AxisParams sp;
            RowWatch w;
            w.Next(c.r.Slave(), sp, c.r.T());
            int i = 0;
            for (; i < 300 && !c.Out(P::kCam.outInSync) && !HasFatalFailure(); ++i) {
                c.Tick();
                ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                ASSERT_EQ(w.Next(c.r.Slave(), sp, c.r.T()), "") << "tick " << i;
            }
            EXPECT_LT(i, 300);
            c.Ticks(3);
            EXPECT_EQ(c.SlavePos(), 0.0);
            EXPECT_EQ(XOutDouble(c.r.Slave(), Ax::OUT_VEL), 0.0);
        }
    }
}

// A periodic table with the master moving forward: EndOfProfile once per table cycle, two
// ticks after the look-ahead crossed the boundary; Active, Busy and InSync throughout.
TEST(CamIn, EndOfProfileOncePerCycle)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        CamScene c(u"MCP_CamIn", before, kWave, 0, 0);
        c.Set(P::kCam.inSM, 3);
        c.Exec(true);
        c.Tick();
        ASSERT_EQ(c.State(), 20);
        c.vM = 1.0;
        int ends = 0;
        for (int i = 0; i < 1400; ++i) {
            c.Tick();
            ends += c.Out(P::kCam.outEnd) ? 1 : 0;
            ASSERT_TRUE(c.Out(P::kCouple.outActive) && c.Out(P::kCouple.outBusy) && c.Out(P::kCam.outInSync));
        }
        const double x = c.MasterPos();
        EXPECT_GT(x, 12.0);
        EXPECT_EQ(ends, static_cast<int>(x / 6));
        EXPECT_EQ(XStatLong(c.cam, P::kCam.stCycle), static_cast<XLONG>(x / 6));
        // The slave follows the cam: position 0.2 at the master's 2 + 6k.
        EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), 0);
    }
}

// A master that passes the end of a table that is not periodic: the look-ahead is taken at
// the end, the slave coasts one tick (21), is released (22) and the block ends in 40 without
// error; EndOfProfile is never set.
TEST(CamIn, NonPeriodicEndReleases)
{
    const TableDef shortLine{2, 2, false, {0, 1}, {0, 0.25, 0.5}};
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        CamScene c(u"MCP_CamIn", before, shortLine, 0, 0);
        c.Exec(true);
        c.Tick();
        ASSERT_EQ(c.State(), 20);
        c.vM = 1.0;
        std::vector<XLONG> states;
        for (int i = 0; i < 400 && c.State() != 40; ++i) {
            c.Tick();
            if (states.empty() || states.back() != c.State())
                states.push_back(c.State());
            EXPECT_FALSE(c.Out(P::kCam.outEnd));
        }
        // (A look-ahead exactly at the end counts a cycle boundary first, which the end hides.)
        ASSERT_GE(states.size(), 4u);
        EXPECT_EQ(states.front(), 20);
        EXPECT_EQ(std::vector<XLONG>(states.end() - 3, states.end()), (std::vector<XLONG>{21, 22, 40}));
        EXPECT_EQ(c.ErrorId(), 0);
        EXPECT_FALSE(c.Out(P::kCouple.outError));
        EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_EQ(c.r.Slave()->Buf() & MCB_CAM, 0);
        // The slave runs on by itself at the velocity it had.
        c.Tick();
        EXPECT_EQ(c.r.Slave()->State(), MC_CONTINUOUS);
    }
}

// MC_CamOut's one-tick request releases a following cam-in without error, whichever of the
// two runs first; MC_CamOut shows Busy on the tick of the request and Done after it.
TEST(CamIn, CamOutDisengages)
{
    using O = MC_CamOut;
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        CamScene c(u"MCP_CamIn", before, kLine, 10, 5, {u"MC_CamOut"});
        XBlock* out = c.r.Block(2);
        c.r.Connect(out, O::IN_SLAVE, c.r.Slave(), Ax::OUT_AXIS_REF);
        c.Exec(true);
        c.vM = 0.5;
        c.Ticks(20);
        ASSERT_EQ(c.State(), 20);
        XSetPinDouble(&out->GetInAddr(O::IN_EXEC)->xav, 1);
        c.Tick();
        EXPECT_TRUE(XOutBool(out, O::OUT_BUSY));
        EXPECT_FALSE(XOutBool(out, O::OUT_DONE));
        c.Tick();
        EXPECT_EQ(c.State(), 40);
        EXPECT_FALSE(XOutBool(out, O::OUT_BUSY));
        EXPECT_TRUE(XOutBool(out, O::OUT_DONE));
        EXPECT_EQ(c.r.Slave()->Buf() & MCB_CAM_OUT, 0);
        EXPECT_EQ(c.ErrorId(), 0);
        EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        c.Tick();
        EXPECT_EQ(c.r.Slave()->State(), MC_CONTINUOUS);
        // Execute falling clears Done; a missing slave shows -720 and Error with Execute.
        XSetPinDouble(&out->GetInAddr(O::IN_EXEC)->xav, 0);
        c.Tick();
        EXPECT_FALSE(XOutBool(out, O::OUT_DONE));
        c.r.Disconnect(out, O::IN_SLAVE);
        XSetPinRef(&out->GetInAddr(O::IN_SLAVE)->xav, nullptr);
        XSetPinDouble(&out->GetInAddr(O::IN_EXEC)->xav, 1);
        c.Tick();
        EXPECT_TRUE(XOutBool(out, O::OUT_ERROR));
        EXPECT_EQ(XOutLong(out, O::OUT_ERROR_ID), -720);
    }
}

// Failures while coupled and at the start: a master homing (-703: one coasting tick, then the
// release), another command aborting, the master outside a table that is not periodic at the
// activation (-701: the slave is released, not left to nobody), a table reference to a block of
// another class (-720), a table shortened after its check (-213), a rejected start mode (-700,
// no slot touched).
TEST(CamIn, FailuresEndTheCoupling)
{
    for (bool before : {false, true}) {
        SCOPED_TRACE(before ? "before the axes" : "after the axes");
        {
            CamScene c(u"MCP_CamIn", before, kLine, 10, 5);
            c.Exec(true);
            c.Ticks(5);
            c.r.Master()->SetStL(Ax::ST_STATE, MC_HOMING);
            c.r.Release();
            std::vector<XLONG> states;
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(c.r.Tick(), XR_OK);
                c.r.Master()->SetStL(Ax::ST_STATE, MC_HOMING);
                states.push_back(c.State());
                EXPECT_TRUE(c.Out(P::kCouple.outError));
                EXPECT_EQ(c.ErrorId(), -703);
            }
            EXPECT_EQ(states, (std::vector<XLONG>{22, 40, 40}));
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
        {
            CamScene c(u"MCP_CamIn", before, kLine, 10, 5, {u"MCP_CamIn"});
            XBlock* other = c.r.Block(2);
            c.r.Connect(other, P::kCouple.inSlave, c.r.Slave(), Ax::OUT_AXIS_REF);
            c.r.Connect(other, P::kCam.inTable, c.ct, CT::OUT_TABLE);
            XSetPinDouble(&other->GetInAddr(P::kCam.inR)->xav, 0.5);
            c.Exec(true);
            c.Ticks(5);
            XSetPinDouble(&other->GetInAddr(P::kCouple.inExec)->xav, 1);
            c.Ticks(2);
            EXPECT_TRUE(c.Out(P::kCouple.outAborted));
            EXPECT_FALSE(c.Out(P::kCouple.outError));
            EXPECT_EQ(c.State(), 40);
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), other);
            EXPECT_EQ(XStatLong(other, P::kCouple.stState), 20);
        }
        {
            CamScene c(u"MCP_CamIn", before, kLine, 60, 5);  // x = 60 lies beyond the table
            c.Exec(true);
            c.Tick();
            EXPECT_EQ(c.State(), 40);
            EXPECT_EQ(c.ErrorId(), -701);
            EXPECT_TRUE(c.Out(P::kCouple.outError));
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
            EXPECT_EQ(c.r.Slave()->State(), MC_STANDSTILL);
        }
        {
            // CamTableID names a block of another class: refused (-720), nothing read through it.
            CamScene c(u"MCP_CamIn", before, kLine, 10, 5);
            c.r.Connect(c.cam, P::kCam.inTable, c.r.Slave(), Ax::OUT_AXIS_REF);
            c.Exec(true);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), -720);
            EXPECT_EQ(c.State(), 40);
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
        {
            // The table shortened after its check while coupled: -213, the slave released.
            CamScene c(u"MCP_CamIn", before, kLine, 10, 5);
            c.Exec(true);
            c.Ticks(3);
            ASSERT_EQ(c.State(), 20);
            c.ct->GetArrAddr(CT::ARR_S)->lHead = 2 * sizeof(double);
            c.Ticks(2);
            EXPECT_EQ(c.ErrorId(), -213);
            EXPECT_EQ(c.State(), 40);
            EXPECT_TRUE(c.Out(P::kCouple.outError));
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
        {
            CamScene c(u"MCP_CamIn", before, kLine, 10, 5);
            c.Set(P::kCam.inSM, 5);
            c.Exec(true);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), -700);
            EXPECT_EQ(c.State(), 40);
            EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        }
    }
}

// MC_CamIn with its inputs at their defaults starts as "Both absolute" and "Aborting" with
// both scalings 1; its SyncDistance with MasterScaling 0 stays a number; StartMode 5 or a
// ramp-in factor above the slave's MaxVelocityAppl is rejected.
TEST(CamIn, McFormLatchesDefaults)
{
    using M = MC_CamIn;
    const struct {
        double sm, r;
        XLONG err;
    } rows[] = {{0, 0, 0}, {5, 0, -700}, {-1, 0, -700}, {0, 1.0, 0}, {0, 1.5, -700}, {0, -0.1, -700}};
    for (bool before : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << "start mode " << row.sm << " ramp-in " << row.r);
            CamScene c(u"MC_CamIn", before, kLine, 10, 5);
            c.Set(M::kCam.inSM, row.sm);
            c.Set(M::kCam.inR, row.r);
            c.Tick();
            const double d = XOutDouble(c.cam, M::kCam.outSync);
            EXPECT_TRUE(std::isfinite(d)) << d;
            c.Exec(true);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), row.err);
            if (row.err == 0) {
                EXPECT_EQ(c.State(), 20);
                EXPECT_EQ(XStatLong(c.cam, M::kCam.stSM), 4);
                EXPECT_EQ(XStatLong(c.cam, M::kCam.stMode), 1);
                EXPECT_EQ(XStatDouble(c.cam, M::kCam.stMS), 1.0);
                EXPECT_EQ(XStatDouble(c.cam, M::kCam.stSS), 1.0);
                EXPECT_NEAR(c.SlavePos(), 5.0, 1e-12);
            }
        }
    }
}

// MC_CamIn latches a scaling below 1e-6 in magnitude as 1, of either sign, and every other one
// as written, negative ones too; the slave then follows the cam with the latched scalings
// (master at 10, slave at 5, the line s = x / 2, ramp-in 1).
TEST(CamIn, McFormLatchesScalingsOfEitherSign)
{
    using M = MC_CamIn;
    const struct {
        double ms, ss;    // written
        double lms, lss;  // latched
    } rows[] = {{1, -2, 1, -2},        {1, -1e-7, 1, 1},     {1, 1e-7, 1, 1},      {1, -1e-6, 1, -1e-6},
                {-0.5, 0.5, -0.5, 0.5}, {-1e-7, -0.25, 1, -0.25}, {2.5, -1e-300, 2.5, 1}, {-4, -4, -4, -4}};
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << "MasterScaling " << row.ms << " SlaveScaling " << row.ss);
        CamScene c(u"MC_CamIn", false, kLine, 10, 5);
        c.Set(M::kCam.inMS, row.ms);
        c.Set(M::kCam.inSS, row.ss);
        c.Set(M::kCam.inR, 1.0);
        c.Exec(true);
        c.Tick();
        EXPECT_EQ(c.ErrorId(), 0);
        EXPECT_EQ(c.State(), 20);
        EXPECT_EQ(XStatDouble(c.cam, M::kCam.stMS), row.lms);
        EXPECT_EQ(XStatDouble(c.cam, M::kCam.stSS), row.lss);
        c.Ticks(3000);
        EXPECT_TRUE(c.Out(M::kCam.outInSync));
        EXPECT_NEAR(c.SlavePos(), 10 / row.lms / 2 * row.lss, 1e-9);
    }
}

// A slave 0.7 behind the cam (s = x / 2 at SlaveScaling 2: the slave follows the master) couples
// with RampIn R while the master accelerates at 5 toward 2; the slave (v 10, a 8, d 6, jerk j)
// stays within its limits, without an error, and ends on the cam.
TEST(CamIn, RampInWhileTheMasterAccelerates)
{
    const struct {
        double R, jerk;
    } rows[] = {{10, 50}, {10, 200}, {0.5, 50}, {3, 0}, {6, 400}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MC_CamIn"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << (cls[2] == u'_' ? "MC_" : "MCP_") << " R " << row.R << " jerk "
                                              << row.jerk);
            CamScene c(cls, false, kLine, 0, -0.7);
            motiontest::AxisParams sp;
            sp.vAppl = 10, sp.vSys = 20, sp.aAppl = 8, sp.aSys = 16, sp.dAppl = 6, sp.dSys = 12, sp.jerk = row.jerk;
            motiontest::AxisParams mp = sp;
            mp.dAppl = 8, mp.jerk = 0;
            c.r.SetParams(c.r.Slave(), sp);
            c.r.SetParams(c.r.Master(), mp);
            c.Set(P::kCam.inSS, 2);
            c.Set(P::kCam.inMS, 1);
            c.Set(P::kCam.inR, row.R);
            c.vM = 2, c.aM = 5;
            c.Ticks(10);
            c.Exec(true);
            for (int i = 0; i < 1500 && !HasFatalFailure(); ++i) {
                c.r.SetMasterRow(c.m.Toward(c.vM, c.aM, c.r.T()));  // the slave may go faster than Tick allows
                ASSERT_EQ(c.r.Tick(), XR_OK);
                ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                const double v = XOutDouble(c.r.Slave(), Ax::OUT_VEL), a = XOutDouble(c.r.Slave(), Ax::OUT_ACC);
                const double up = v >= 0 ? a : -a;
                ASSERT_LE(std::fabs(v), sp.vAppl * (1 + 1e-9)) << "tick " << i;
                ASSERT_LE(up, sp.aAppl * (1 + 1e-9)) << "tick " << i;
                ASSERT_LE(-up, (v == 0 ? sp.aAppl : sp.dAppl) * (1 + 1e-9)) << "tick " << i;
            }
            EXPECT_EQ(c.State(), 20);
            EXPECT_TRUE(c.Out(P::kCam.outInSync));
            EXPECT_NEAR(c.SlavePos(), c.MasterPos(), 1e-9);
        }
    }
}

// Seeded: ramp-ins while the master accelerates within the slave's limits (velocity
// 1 + 0.5 sin 3t; and masters that use nearly all of them: 1.8 cos 1.1t, at 99 % of A, and a
// swing between 0.3 and 3.8 near V at +1.5 / -1.2) over the line s = x / 2 at SlaveScaling 2 or
// -2 (the slave follows the master, or mirrors it), for a slave whose application limits equal
// its system limits (V 4, A = D = 2, jerk 0 or 20), T 1 and 10 ms, RampIn 0.5 and 3, both forms:
// the slave starts at rest a seeded gap away from the cam at a seeded moment of the master's
// motion. Every row of the slave keeps V, A by regime, J and the row rule (RowWatch), the
// coupling runs without an error and reaches InSync within kSyncBound (before: -712 with the
// first master; with the others -712, or never in sync); it ends on the cam.
TEST(CamIn, SeededRampInsWhileTheMasterAccelerates)
{
    const TableDef line{2, 2, false, {-500, 500}, {-250, 0, 250}};
    std::uint64_t seed = 0;
    for (const MasterMotion& mm : {kSineMaster, kCosMaster, kSwingMaster}) {
        for (double jerk : {0.0, 20.0}) {
            for (double T : {0.001, 0.01}) {
                for (double R : {0.5, 3.0}) {
                    for (double ss : {2.0, -2.0}) {
                        if (HasFatalFailure())
                            return;
                        std::mt19937_64 g(++seed);
                        // The masters at the slave's limits: one SlaveScaling a period (the time).
                        if (&mm != &kSineMaster && (ss < 0) != (T < 0.005))
                            continue;
                        const double gap = (0.2 + 0.8 * static_cast<double>(g() >> 11) * 0x1.0p-53) * (g() % 2 ? 1.0 : -1.0);
                        const int k0 = static_cast<int>(1.5 * static_cast<double>(g() >> 11) * 0x1.0p-53 / T);
                        const XCHAR* cls = seed % 2 ? u"MCP_CamIn" : u"MC_CamIn";
                        SCOPED_TRACE(::testing::Message() << "seed " << seed << (seed % 2 ? " MCP_" : " MC_")
                                                          << ", master " << mm.name << ", jerk " << jerk << ", T " << T
                                                          << ", R " << R << ", SlaveScaling " << ss << ", gap " << gap
                                                          << ", start tick " << k0);
                        motiontest::AxisParams sp;
                        sp.vSys = sp.vAppl = 4;
                        sp.aSys = sp.aAppl = sp.dSys = sp.dAppl = 2;
                        sp.jerk = jerk;
                        sp.minPos = -1000, sp.swNeg = -900, sp.swPos = 900, sp.maxPos = 1000;
                        motiontest::AxisParams mp;
                        mp.vSys = mp.vAppl = 10;
                        mp.aSys = mp.aAppl = mp.dSys = mp.dAppl = 5000;  // the master may step at its start
                        mp.minPos = -1000, mp.swNeg = -900, mp.swPos = 900, mp.maxPos = 1000;
                        CamScene c(cls, seed % 4 == 0, line, 0, ss / 2 * mm.at((k0 + 2) * T).s + gap, {}, T);
                        c.r.SetParams(c.r.Slave(), sp);
                        c.r.SetParams(c.r.Master(), mp);
                        c.Set(P::kCam.inSS, ss);
                        c.Set(P::kCam.inMS, 1);
                        c.Set(P::kCam.inR, R);
                        c.m.Start(Sampled(mm, T));
                        for (int i = 0; i < k0 && !HasFatalFailure(); ++i) {
                            c.r.SetMasterRow(c.m.Next());
                            ASSERT_EQ(c.r.Tick(), XR_OK);
                        }
                        c.Exec(true);
                        int synced = 0;
                        const int n = static_cast<int>(kSyncBound / T);
                        RowWatch w;
                        for (int i = 0; i < n && synced < 20 && !HasFatalFailure(); ++i) {
                            c.r.SetMasterRow(c.m.Next());
                            ASSERT_EQ(c.r.Tick(), XR_OK);
                            ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                            ASSERT_EQ(c.r.Slave()->State(), MC_SYNCHRONIZED) << "tick " << i;
                            ASSERT_EQ(w.Next(c.r.Slave(), sp, T), "") << "tick " << i;
                            synced = c.Out(P::kCam.outInSync) ? synced + 1 : 0;
                        }
                        EXPECT_EQ(synced, 20);
                        EXPECT_NEAR(c.SlavePos(), ss / 2 * c.MasterPos(), 1e-9);
                    }
                }
            }
        }
    }
}

// A start with the slave away from 0 (s0 = 50, range -100..100) over the line s = x / 2 at
// SlaveScaling 2, master at 0, no ramp-in: the cam command is checked against the range where
// it lies, s0 included. A SlaveOffset that puts it beyond the range is refused with -700 (the
// slave untouched); one that puts it within, but far from the slave, fails the connection
// with -707 and stops the slave; one on the slave couples.
TEST(CamIn, StartWithTheSlaveAwayFromZero)
{
    const struct {
        XLONG sm;     // start mode: 4 both absolute, 2 slave relative
        double sOff;  // SlaveOffset
        XLONG err;
    } rows[] = {{4, 120, -700}, {4, -101, -700}, {2, 60, -700}, {2, -151, -700},
                {4, 90, -707},  {2, -140, -707}, {4, 50, 0},    {2, 0, 0}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MC_CamIn"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << (cls[2] == u'_' ? "MC_" : "MCP_") << " StartMode " << row.sm
                                              << " SlaveOffset " << row.sOff);
            CamScene c(cls, false, kLine, 0, 50);
            motiontest::AxisParams sp;
            sp.swNeg = -90, sp.swPos = 90;
            c.r.SetParams(c.r.Slave(), sp);
            c.Set(P::kCam.inSS, 2);
            c.Set(P::kCam.inMS, 1);
            c.Set(P::kCam.inSM, static_cast<double>(row.sm));
            c.Set(P::kCam.inSOff, row.sOff);
            c.Exec(true);
            c.Tick();
            EXPECT_EQ(c.ErrorId(), row.err);
            EXPECT_EQ(c.Out(P::kCouple.outError), row.err != 0);
            EXPECT_EQ(c.State(), row.err != 0 ? 40 : 20);
            EXPECT_EQ(c.r.Slave()->State(),
                      row.err == -700 ? MC_STANDSTILL : row.err == -707 ? MC_ERRORSTOP : MC_SYNCHRONIZED);
            EXPECT_EQ(c.SlavePos(), 50.0);
        }
    }
}

// SyncDistance of a coupled MCP_CamIn after its MasterScaling changed (the line s = x / 2 at
// SlaveScaling 2, the master moving at 0.5 from 0): computed with the scaling in force, so 0 on
// the coupling once the slave follows the new scaling; a scaling refused later leaves the one
// taken in force, and SyncDistance with it.
TEST(CamIn, SyncDistanceAfterAMasterScalingChange)
{
    CamScene c(u"MCP_CamIn", false, kLine, 0, 0);
    c.Set(P::kCam.inSS, 2);
    c.Set(P::kCam.inMS, 1);
    c.vM = 0.5;
    c.Exec(true);
    c.Ticks(100);
    ASSERT_EQ(c.State(), 20);
    ASSERT_NEAR(XOutDouble(c.cam, P::kCam.outSync), 0.0, 1e-9);
    for (double ms : {1.01, 0.995, 1e-300}) {
        SCOPED_TRACE(::testing::Message() << "MasterScaling " << ms);
        const double inForce = ms > 0.5 ? ms : 0.995;
        c.Set(P::kCam.inMS, ms);
        for (int i = 0; i < 10 && !HasFatalFailure(); ++i) {
            c.Tick();
            ASSERT_EQ(c.ErrorId(), ms > 0.5 ? 0 : -700) << "tick " << i;
            ASSERT_FALSE(c.Out(P::kCouple.outError));
        }
        // The slave on the cam of the scaling in force, and SyncDistance from it.
        EXPECT_NEAR(c.SlavePos(), c.MasterPos() / inForce, 1e-9);
        EXPECT_NEAR(XOutDouble(c.cam, P::kCam.outSync), 0.0, 1e-9);
        EXPECT_NEAR(XOutDouble(c.cam, P::kCam.outSync),
                    c.MasterPos() / inForce - XOutDouble(c.r.Slave(), Ax::OUT_POS), 1e-9);
    }
}

// The rows the cam-in wrote in its tick (the blocks after the axes) against the table of
// block ct as its pins and arrays stand now, to the bit: the master's rows 1 and 2 as the
// block read them (nothing superimposed), scalings 1.
void ExpectRowsOfTable(const CamScene& c, const XBlock* ct)
{
    const _XABV* pM = ct->GetArrAddr(CT::ARR_M);
    const _XABV* pS = ct->GetArrAddr(CT::ARR_S);
    const McCamTable t = McCamTableOf(XInLong(ct, CT::IN_ALG), XInLong(ct, CT::IN_CSEG), XStatBool(ct, CT::ST_PER),
                                      reinterpret_cast<const double*>(pM->pData), McCamArrCount(pM),
                                      reinterpret_cast<const double*>(pS->pData), McCamArrCount(pS));
    const double xsm = XStatDouble(c.cam, P::kCam.stXsm), xss = XStatDouble(c.cam, P::kCam.stXss);
    const OM_Axis* ma = c.r.Master();
    const OM_Axis* s = c.r.Slave();
    for (int k = 1; k <= 2; ++k) {
        const XSHORT row = static_cast<XSHORT>(4 * k);
        const double ms = ma->St(Ax::ST_S0) + ma->St(static_cast<XSHORT>(Ax::ST_S + row));
        McCamPoint pt;
        ASSERT_EQ(McCamEvaluate(t, (ms - xsm) / 1.0, &pt), XR_OK);
        const McCamCmd cmd = McCamCommand(pt, 1.0, 1.0, xss, ma->St(static_cast<XSHORT>(Ax::ST_V + row)),
                                          ma->St(static_cast<XSHORT>(Ax::ST_A + row)));
        EXPECT_EQ(s->St(static_cast<XSHORT>(Ax::ST_S + row)), cmd.s) << "row " << k;
        EXPECT_EQ(s->St(static_cast<XSHORT>(Ax::ST_V + row)), cmd.v) << "row " << k;
        EXPECT_EQ(s->St(static_cast<XSHORT>(Ax::ST_A + row)), cmd.a) << "row " << k;
    }
}

// The cam-in keeps the table's preparation and its last point across ticks; a table changed
// between two ticks is followed in the next one, bit for bit, in both forms: slave values or
// the master range written in place (as a client writes an array), the segment count
// changed, another table block selected.
TEST(CamIn, ChangedTableFollowedAtOnce)
{
    std::vector<double> sNudged = kWave.s, mLonger = kWave.m;
    for (double& v : sNudged)
        v += 1e-4;
    mLonger[1] = 6.001;
    const TableDef other{2, 3, true, {0, 6}, {1e-4, 0.2001, -0.1999, 1e-4}};
    const struct {
        const char* what;
        std::function<void(CamScene&, XBlock* ct2)> change;
        bool bOther;  // the rows follow the other table block
        bool bJump;   // the change moves the curve: the slave steps, which the axis takes only
                      // with system limits wide enough (it refuses such rows otherwise)
    } rows[] = {
        {"slave values in place", [&](CamScene& c, XBlock*) { SetArr(c.ct, CT::ARR_S, sNudged); }, false, false},
        {"master range in place", [&](CamScene& c, XBlock*) { SetArr(c.ct, CT::ARR_M, mLonger); }, false, false},
        {"segment count",
         [](CamScene& c, XBlock*) {
             XSetPinDouble(&c.ct->GetInAddr(CT::IN_CSEG)->xav, 2);
         },
         false, true},
        {"another table", [](CamScene& c, XBlock* ct2) { c.r.Connect(c.cam, P::kCam.inTable, ct2, CT::OUT_TABLE); },
         true, false},
    };
    for (const XCHAR* cls : {u"MC_CamIn", u"MCP_CamIn"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(::testing::Message() << libtest::N(cls) << ": " << row.what);
            CamScene c(cls, false, kWave, 0, 0, {u"MCP_CamTableSelect"});
            XBlock* ct2 = c.r.Block(2);
            SetTable(ct2, other);
            XSetPinDouble(&ct2->GetInAddr(CT::IN_EXECUTE)->xav, 1);
            for (XSHORT in : {P::kCam.inMS, P::kCam.inSS, P::kCam.inSM})
                c.Set(in, in == P::kCam.inSM ? 3 : 1);
            c.Exec(true);
            c.Tick();
            ASSERT_EQ(c.State(), 20);
            // The master's row 2 written after its tick (as by a move block after it): row 1
            // of a tick is row 2 of the tick before, the point the block kept.
            c.r.DriveMaster(RampToVelocity(c.m.Now(), 1.0, 0.5, c.r.T()));
            c.r.Run(300);
            ASSERT_EQ(c.State(), 20);
            ExpectRowsOfTable(c, c.ct);
            if (row.bJump) {
                motiontest::AxisParams wide;
                wide.vSys = 1e6;
                wide.aSys = wide.dSys = 1e9;
                CoupleRig::SetParams(c.r.Slave(), wide);
            }
            row.change(c, ct2);
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(c.r.Tick(), XR_OK);
                ASSERT_TRUE(c.State() == 20 || c.State() >= 30) << c.State();
                ExpectRowsOfTable(c, row.bOther ? ct2 : c.ct);
            }
        }
    }
}

}  // namespace

// ---- A client's bad Doubles in the coupling blocks ------------------------------------------

namespace {

// Input of block b by name.
XSHORT InPin(XBlock* b, const XCHAR* pszName)
{
    for (XSHORT k = 0; k < b->GetInCount(); ++k)
        if (std::u16string(b->GetInName(k)) == pszName)
            return k;
    ADD_FAILURE() << "no such input";
    return 0;
}
XSHORT OutPin(XBlock* b, const XCHAR* pszName)
{
    for (XSHORT k = 0; k < b->GetOutCount(); ++k)
        if (std::u16string(b->GetOutName(k)) == pszName)
            return k;
    ADD_FAILURE() << "no such output";
    return 0;
}

// A coupling block of class cls on the master (moving at 0.3 after its start) and the slave,
// both from 0, coupled so that the slave follows at the master's velocity: the cam over the
// line s = x / 2 with SlaveScaling 2, combine-axes with the second master at rest, gear-in and
// gear-in-position at ratio 1.
struct CouplingScene {
    CoupleRig r;
    XBlock* b = nullptr;
    MasterPlay m;

    explicit CouplingScene(const XCHAR* cls, bool bExec = true, double T = 0.01, double ps = 0.0)
        : r(Classes(cls), DrivenMasterOptions(false, T))
    {
        const std::u16string name = cls;
        b = r.Block(name == u"MCP_GearIn" || name == u"MCP_GearInPos" ? 0 : 1);
        r.Connect(b, InPin(b, u"uSlave"), r.Slave(), Ax::OUT_AXIS_REF);
        if (name.find(u"CamIn") != std::u16string::npos) {
            XBlock* ct = r.Block(0);
            r.Connect(ct, CT::IN_SLAVE, r.Slave(), Ax::OUT_AXIS_REF);
            r.Connect(b, InPin(b, u"CamTableID"), ct, CT::OUT_TABLE);
            SetTable(ct, kLine);
            XSetPinDouble(&ct->GetInAddr(CT::IN_EXECUTE)->xav, 1);
            Write(b, InPin(b, u"SlaveScaling"), 2.0);
        } else if (name == u"MCP_CombineAxes") {
            auto* m2 = static_cast<OM_Axis*>(r.Block(0));
            r.Disconnect(m2, Ax::IN_HLD);
            r.SetParams(m2, motiontest::AxisParams());
            r.Connect(b, InPin(b, u"uMaster2"), m2, Ax::OUT_AXIS_REF);
        }
        EXPECT_EQ(r.Init(), XR_OK);
        CoupleRig::Enable(r.Master(), 0.0);
        CoupleRig::Enable(r.Slave(), ps);
        if (name == u"MCP_CombineAxes")
            CoupleRig::Enable(static_cast<OM_Axis*>(r.Block(0)), 0.0);
        Step(0.0);
        EXPECT_EQ(r.Tick(), XR_OK);
        if (bExec)
            Exec();
    }
    void Exec() const { XSetPinDouble(&b->GetInAddr(InPin(b, u"Execute"))->xav, 1); }
    // The master's row 2 for the next tick, toward velocity v at 0.5.
    void Step(double v) { r.SetMasterRow(m.Toward(v, 0.5, r.T())); }
    static std::vector<const XCHAR*> Classes(const XCHAR* cls)
    {
        const std::u16string name = cls;
        if (name.find(u"CamIn") != std::u16string::npos)
            return {u"MCP_CamTableSelect", cls};
        if (name == u"MCP_CombineAxes")
            return {u"OM_Axis", cls};
        return {cls};
    }
    XLONG ErrorId() const { return XOutLong(b, OutPin(b, u"ErrorID")); }
    bool Active() const { return XOutBool(b, OutPin(b, u"Active")); }
    // The status outputs that are set, by name in this order (InGear shown as InSync).
    std::string Outputs() const
    {
        std::string t;
        for (const XCHAR* name : {u"Busy", u"Active", u"CommandAborted", u"Error", u"InSync", u"InGear"}) {
            for (XSHORT k = 0; k < b->GetOutCount(); ++k) {
                if (std::u16string(b->GetOutName(k)) == name && XOutBool(b, k))
                    t += std::string(t.empty() ? "" : " ") + (name[2] == u'G' ? "InSync" : libtest::N(name));
            }
        }
        return t;
    }
    // One tick with the master at 0.3: the slave's command stays finite, the slave out of
    // ErrorStop and (once coupled) at the master's velocity.
    void Tick(bool bCoupled)
    {
        Step(0.3);
        ASSERT_EQ(r.Tick(), XR_OK);
        const OM_Axis* s = r.Slave();
        const double p = XOutDouble(s, Ax::OUT_POS), v = XOutDouble(s, Ax::OUT_VEL), a = XOutDouble(s, Ax::OUT_ACC);
        ASSERT_TRUE(std::isfinite(p) && std::isfinite(v) && std::isfinite(a)) << p << " " << v << " " << a;
        ASSERT_EQ(s->StL(Ax::ST_ERR), 0);
        ASSERT_EQ(s->State(), MC_SYNCHRONIZED);
        if (bCoupled) {
            ASSERT_NEAR(v, 0.3, 1e-9);
            ASSERT_NEAR(p, XOutDouble(r.Master(), Ax::OUT_POS), 1e-9);
        }
    }
};

}  // namespace

// Every Double a client can write into a running coupling block, written with values that are
// no numbers, infinite, 0 where it divides or absurd: the slave never gets a non-finite or
// absurd command, -700 shows on ErrorID while the value is bad (a warning: Error stays false
// while the block is Busy, Active and in sync), the coupling goes on with the last valid value
// and clears -700 once the value is valid again; SyncDistance is computed with the values
// in force, as the coupling is.
TEST(CouplingBlocks, BadClientDoublesKeepTheLastValidValue)
{
    const double nan = std::nan(""), inf = INFINITY;
    const struct {
        const XCHAR* cls;
        const XCHAR* pin;
        std::vector<double> bad;
    } rows[] = {
        {u"MCP_CamIn", u"MasterScaling", {nan, inf, -inf, 0.0, 1e-300, 1e-7}},
        {u"MCP_CamIn", u"SlaveScaling", {nan, inf, -inf, 1e300}},
        {u"MCP_CamIn", u"MasterOffset", {nan, inf, -inf}},
        {u"MCP_CamIn", u"SlaveOffset", {nan, inf, -inf}},
        {u"MCP_CamIn", u"RampIn", {nan, inf, -1.0}},
        {u"MCP_CombineAxes", u"RampIn", {nan, inf, -inf, -1.0}},
        {u"MCP_GearIn", u"Acceleration", {nan, inf, -inf, -1.0}},
        {u"MCP_GearIn", u"Deceleration", {nan, inf, -inf}},
        {u"MCP_GearIn", u"Jerk", {nan, inf, -inf}},
        {u"MCP_GearInPos", u"MasterSyncPosition", {nan, inf, -inf}},
        {u"MCP_GearInPos", u"SlaveSyncPosition", {nan, inf, -inf}},
        {u"MCP_GearInPos", u"MasterStartDistance", {nan, inf, -1.0}},
        {u"MCP_GearInPos", u"Velocity", {nan, inf, -inf}},
        {u"MCP_GearInPos", u"Acceleration", {nan, inf, -inf}},
        {u"MCP_GearInPos", u"Deceleration", {nan, inf, -inf}},
        {u"MCP_GearInPos", u"Jerk", {nan, inf, -inf}},
    };
    for (const auto& row : rows) {
        for (double bad : row.bad) {
            SCOPED_TRACE(::testing::Message() << std::string(row.cls, row.cls + std::u16string(row.cls).size())
                                              << " " << std::string(row.pin, row.pin + std::u16string(row.pin).size())
                                              << " = " << bad);
            CouplingScene c(row.cls);
            for (int i = 0; i < 150 && !HasFatalFailure(); ++i)
                c.Tick(false);
            ASSERT_TRUE(c.Active());
            ASSERT_EQ(c.ErrorId(), 0);
            for (int i = 0; i < 10 && !HasFatalFailure(); ++i)
                c.Tick(true);
            const XSHORT in = InPin(c.b, row.pin);
            const double good = XInDouble(c.b, in);
            // SyncDistance, where the class has it, with the values in force: 0 on the coupling.
            const bool bSync = std::u16string(row.cls) != u"MCP_GearIn";
            const auto sync = [&] { return XOutDouble(c.b, OutPin(c.b, u"SyncDistance")); };
            if (bSync) {
                ASSERT_NEAR(sync(), 0.0, 1e-9);
            }
            Write(c.b, in, bad);
            for (int i = 0; i < 30 && !HasFatalFailure(); ++i) {
                c.Tick(true);
                ASSERT_EQ(c.ErrorId(), -700) << "tick " << i;
                // A refusal the coupling survives is a warning: Error stays exclusive of Busy,
                // Active and InSync (InGear).
                ASSERT_EQ(c.Outputs(), "Busy Active InSync") << "tick " << i;
                if (bSync) {
                    ASSERT_NEAR(sync(), 0.0, 1e-9) << "tick " << i;
                }
            }
            Write(c.b, in, good);
            for (int i = 0; i < 10 && !HasFatalFailure(); ++i)
                c.Tick(true);
            EXPECT_EQ(c.ErrorId(), 0);
            EXPECT_TRUE(c.Active());
        }
    }
}

// The same values at the start, and offsets that put the first command beyond the slave's
// position range: refused with -700, the slave left alone.
TEST(CouplingBlocks, BadClientDoublesRefusedAtTheStart)
{
    const double nan = std::nan("");
    const struct {
        const XCHAR* cls;
        const XCHAR* pin;
        double bad;
    } rows[] = {
        {u"MCP_CamIn", u"MasterScaling", nan}, {u"MCP_CamIn", u"MasterScaling", 0.0},
        {u"MCP_CamIn", u"MasterScaling", 1e-300}, {u"MCP_CamIn", u"SlaveScaling", INFINITY},
        {u"MCP_CamIn", u"MasterOffset", nan},
        {u"MCP_CamIn", u"SlaveOffset", -INFINITY}, {u"MC_CamIn", u"MasterScaling", nan},
        {u"MC_CamIn", u"SlaveScaling", INFINITY}, {u"MC_CamIn", u"MasterOffset", nan},
        {u"MCP_CombineAxes", u"RampIn", nan},
        {u"MCP_GearIn", u"Jerk", nan}, {u"MCP_GearInPos", u"SlaveSyncPosition", nan},
        // Finite, but a first command beyond the slave's position range.
        {u"MCP_CamIn", u"SlaveOffset", 1e9}, {u"MC_CamIn", u"SlaveOffset", -101},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::Message() << std::string(row.cls, row.cls + std::u16string(row.cls).size()) << " "
                                          << std::string(row.pin, row.pin + std::u16string(row.pin).size()) << " = "
                                          << row.bad);
        CouplingScene c(row.cls);
        if (std::u16string(row.cls) == u"MC_CamIn")
            Write(c.b, InPin(c.b, u"SlaveScaling"), std::u16string(row.pin) == u"SlaveScaling" ? row.bad : 2.0);
        Write(c.b, InPin(c.b, row.pin), row.bad);
        for (int i = 0; i < 5 && !HasFatalFailure(); ++i) {
            c.Step(0.3);
            ASSERT_EQ(c.r.Tick(), XR_OK);
        }
        EXPECT_EQ(c.ErrorId(), -700);
        EXPECT_FALSE(c.Active());
        EXPECT_EQ(c.r.Slave()->StRef(Ax::ST_ACT_MOVE), nullptr);
        EXPECT_TRUE(std::isfinite(XOutDouble(c.r.Slave(), Ax::OUT_POS)));
    }
}

// Ramp-ins with large factors onto a master at 0.3 from a slave 2 away at rest (vAppl 10,
// aAppl and dAppl 8; without and with a jerk limit): the ramp-in is lengthened until the
// slave's velocity and acceleration stay within its limits; the slave never stops with -712
// and ends on the coupling.
TEST(CouplingBlocks, RampInWithinTheSlavesLimits)
{
    motiontest::AxisParams fast;
    fast.vSys = 20, fast.vAppl = 10, fast.aSys = 16, fast.aAppl = 8, fast.dSys = 16, fast.dAppl = 8;
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes"}) {
        for (double jerk : {0.0, 400.0}) {
            for (double R : {0.5, 2.0, 5.0, 8.0, 10.0}) {
                if (HasFatalFailure())
                    return;
                SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " R "
                                                  << R << " jerk " << jerk);
                CouplingScene c(cls, false);
                fast.jerk = jerk;
                c.r.SetParams(c.r.Slave(), fast);
                CoupleRig::Enable(c.r.Slave(), -2.0);
                for (int i = 0; i < 100; ++i) {
                    c.Step(0.3);
                    ASSERT_EQ(c.r.Tick(), XR_OK);
                }
                Write(c.b, InPin(c.b, u"RampIn"), R);
                c.Exec();
                double vMax = 0.0, aMax = 0.0;
                for (int i = 0; i < 600 && !HasFatalFailure(); ++i) {
                    c.Tick(false);
                    vMax = std::fmax(vMax, std::fabs(XOutDouble(c.r.Slave(), Ax::OUT_VEL)));
                    aMax = std::fmax(aMax, std::fabs(XOutDouble(c.r.Slave(), Ax::OUT_ACC)));
                }
                EXPECT_LE(vMax, fast.vAppl);
                EXPECT_LE(aMax, fast.aAppl);
                EXPECT_GT(aMax, 0.1) << "a ramp-in ran";
                EXPECT_TRUE(c.Active());
                EXPECT_EQ(c.ErrorId(), 0);
                for (int i = 0; i < 5 && !HasFatalFailure(); ++i)
                    c.Tick(true);
            }
        }
    }
}

// RampIn 0 (no ramp-in) for cam-in (both forms, over the line at SlaveScaling 2: the slave on the
// master's position) and combine-axes (master 2 at rest): a gap within one tick of the slave's
// limits (position within V T, velocity within A T) is joined, the slave's rows within V, A by
// regime, J and the row rule, InSync at once where the target's own row may follow the slave's
// (a slave on a standing master; without a jerk limit also a small velocity step), else once the
// chase has closed the gap; a gap beyond is refused with -707 and the slave stops
// in ErrorStop where it stood. Slave V 1, A 2, D 3 (equal to its system limits), jerk 0 and 30,
// T 1 and 10 ms; the master at rest, moving steadily, or accelerating at 0.5 from rest. Before,
// a joined gap was one step (a position jump at velocity 0, a velocity step with no acceleration
// in the row).
TEST(CouplingBlocks, RampInZeroJoinsWithinTheSlavesLimits)
{
    enum Master { STAND, MOVE, ACCEL };
    enum Outcome { NOW, JOIN, REFUSE };
    const struct {
        Master m;
        double vM;   // the master's velocity, in A T
        double gap;  // the slave's position gap, in V T
        Outcome out;
    } rows[] = {{STAND, 0, 0, NOW},    {STAND, 0, 0.6, JOIN},  {STAND, 0, -0.6, JOIN}, {STAND, 0, 1.5, REFUSE},
                {MOVE, 0.5, 0, JOIN},  {MOVE, -0.5, 0.3, JOIN}, {MOVE, 2, 0, REFUSE},  {ACCEL, 0, 0, JOIN}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MC_CamIn", u"MCP_CombineAxes"}) {
        for (double jerk : {0.0, 30.0}) {
            for (double T : {0.001, 0.01}) {
                for (const auto& row : rows) {
                    if (HasFatalFailure())
                        return;
                    SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " jerk "
                                                      << jerk << " T " << T << " master " << row.m << " vM " << row.vM
                                                      << " A T, gap " << row.gap << " V T");
                    motiontest::AxisParams sp;
                    sp.vSys = sp.vAppl = 1, sp.aSys = sp.aAppl = 2, sp.dSys = sp.dAppl = 3, sp.jerk = jerk;
                    // The master's motion before the start: at rest, at vM (reached at 0.5), or two
                    // ticks into accelerating at 0.5; the slave the gap away from where it will be.
                    const double vM = row.vM * sp.aAppl * T;
                    const int n0 = row.m == ACCEL ? 2 : 50;
                    MasterPlay ahead;
                    for (int i = 0; i < n0 + 1; ++i)
                        ahead.Toward(row.m == ACCEL ? 0.5 : vM, 0.5, T);
                    CouplingScene c(cls, false, T, ahead.Now().s + row.gap * sp.vAppl * T);
                    c.r.SetParams(c.r.Slave(), sp);
                    for (int i = 0; i < n0 && !HasFatalFailure(); ++i) {
                        c.Step(row.m == ACCEL ? 0.5 : vM);
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                    }
                    const double p0 = XOutDouble(c.r.Slave(), Ax::OUT_POS);
                    RowWatch w;
                    w.Next(c.r.Slave(), sp, T);
                    c.Exec();
                    int i = 0;
                    bool now = false;
                    for (; i < static_cast<int>(3.0 / T) && !HasFatalFailure(); ++i) {
                        c.Step(row.m == ACCEL ? 0.5 : vM);
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                        if (row.out == REFUSE)
                            break;
                        ASSERT_EQ(c.ErrorId(), 0) << "tick " << i;
                        ASSERT_EQ(w.Next(c.r.Slave(), sp, T), "") << "tick " << i;
                        const bool sync = XOutBool(c.b, OutPin(c.b, u"InSync"));
                        now = now || (i == 0 && sync);
                        if (sync)
                            break;
                    }
                    if (row.out == REFUSE) {
                        EXPECT_EQ(c.ErrorId(), -707);
                        EXPECT_EQ(c.r.Slave()->State(), MC_ERRORSTOP);
                        EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), -707);
                        EXPECT_EQ(XOutDouble(c.r.Slave(), Ax::OUT_POS), p0);
                        continue;
                    }
                    if (row.out == NOW) {
                        EXPECT_TRUE(now);
                    }
                    EXPECT_LT(i, static_cast<int>(3.0 / T)) << "never in sync";
                    for (int k = 0; k < 3 && !HasFatalFailure(); ++k) {
                        c.Step(row.m == ACCEL ? 0.5 : vM);
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                        ASSERT_EQ(w.Next(c.r.Slave(), sp, T), "") << "after InSync, tick " << k;
                    }
                    EXPECT_NEAR(XOutDouble(c.r.Slave(), Ax::OUT_POS), XOutDouble(c.r.Master(), Ax::OUT_POS), 1e-9);
                }
            }
        }
    }
}

// A start without ramp-in refused with -707 while the slave still moves (it takes the slave over
// from another block at 0.6 of its V): the slave stops in ErrorStop and the axis's stop ramp
// brakes it to rest within its deceleration. Before, nothing drove the slave after the refusal
// and it ran on at its velocity.
TEST(CouplingBlocks, ARefusedStartBrakesAMovingSlave)
{
    static char s_mover = 0;  // stands for the block that drove the slave before
    for (const XCHAR* cls : {u"MCP_CamIn", u"MC_CamIn", u"MCP_CombineAxes"}) {
        for (double T : {0.001, 0.01}) {
            SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " T " << T);
            motiontest::AxisParams sp;
            sp.vSys = sp.vAppl = 1, sp.aSys = sp.aAppl = 2, sp.dSys = sp.dAppl = 3;
            CouplingScene c(cls, false, T, 40.0);
            c.r.SetParams(c.r.Slave(), sp);
            OM_Axis* ax = c.r.Slave();
            const double v = 0.6;
            ax->SetStRef(Ax::ST_ACT_MOVE, &s_mover);
            ax->SetStL(Ax::ST_STATE, MC_CONTINUOUS);
            for (int k = 0; k < 3; ++k) {
                ax->SetSt(static_cast<XSHORT>(Ax::ST_S + 4 * k), ax->St(Ax::ST_S) + k * v * T);
                ax->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), v);
                ax->SetSt(static_cast<XSHORT>(Ax::ST_A + 4 * k), 0.0);
            }
            for (int i = 0; i < 5; ++i) {
                c.Step(0.0);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                ax->SetSt(Ax::ST_S_T2, ax->St(Ax::ST_S_T1) + v * T);
                ax->SetSt(Ax::ST_V_T2, v);
                ax->SetSt(Ax::ST_A_T2, 0.0);
            }
            ASSERT_NEAR(XOutDouble(ax, Ax::OUT_VEL), v, 1e-9);
            c.Exec();
            c.Step(0.0);
            ASSERT_EQ(c.r.Tick(), XR_OK);
            EXPECT_EQ(c.ErrorId(), -707);
            EXPECT_EQ(ax->State(), MC_ERRORSTOP);
            double vLast = XOutDouble(ax, Ax::OUT_VEL);
            const int n = static_cast<int>(1.0 / T);
            for (int i = 0; i < n && !HasFatalFailure(); ++i) {
                c.Step(0.0);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                const double vNow = XOutDouble(ax, Ax::OUT_VEL);
                ASSERT_LE(std::fabs(vNow - vLast), sp.dSys * T * (1 + 1e-9) + 1e-12) << "tick " << i;
                ASSERT_LE(vNow, vLast + 1e-12) << "tick " << i;
                vLast = vNow;
            }
            EXPECT_EQ(vLast, 0.0);
            EXPECT_EQ(ax->State(), MC_ERRORSTOP);
        }
    }
}

// A ramp-in (RampIn 0.5) onto a target beyond the slave's application limits and within its
// system limits (a master moving at 1.5 against the slave's V 1, or accelerating at 3 against
// its A 2; a target beyond the system limits is refused at the start): the coupling ends with -711 or
// -712 before the slave's rows follow the target there, every row of the slave keeps its
// limits and the row rule, and the slave stops in ErrorStop with that code, braked by the axis's
// stop ramp within its system limits (cam-in both forms, combine-axes; T 1 and 10 ms; jerk 0 and
// 30). Before, the ramp-in led the slave beyond its limits and the axis stopped on its row.
TEST(CouplingBlocks, RampInOntoATargetBeyondTheSlavesLimitsEnds)
{
    const struct {
        double v, a;  // the master's target velocity and acceleration toward it
        int n0;       // ticks before the start
        XLONG err;
    } rows[] = {{1.5, 5.0, 60, XR_MC_VELOCITY_LIMIT}, {-1.5, 5.0, 60, XR_MC_VELOCITY_LIMIT},
                {0.9, 3.0, 2, XR_MC_ACCELERATION_LIMIT}};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MC_CamIn", u"MCP_CombineAxes"}) {
        for (double jerk : {0.0, 30.0}) {
            for (double T : {0.001, 0.01}) {
                for (const auto& row : rows) {
                    if (HasFatalFailure())
                        return;
                    SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " jerk "
                                                      << jerk << " T " << T << " v " << row.v << " a " << row.a);
                    motiontest::AxisParams sp;
                    sp.vAppl = 1, sp.vSys = 2, sp.aAppl = 2, sp.aSys = 4, sp.dAppl = 3, sp.dSys = 6, sp.jerk = jerk;
                    motiontest::AxisParams sys = sp;
                    sys.vAppl = sp.vSys, sys.aAppl = sp.aSys, sys.dAppl = sp.dSys, sys.jerk = 0;
                    CouplingScene c(cls, false, T, 0.3);
                    c.r.SetParams(c.r.Slave(), sp);
                    motiontest::AxisParams mp;
                    mp.vSys = mp.vAppl = 5, mp.aSys = mp.aAppl = mp.dSys = mp.dAppl = 5;
                    c.r.SetParams(c.r.Master(), mp);
                    const int n0 = static_cast<int>(row.n0 * 0.01 / T);
                    for (int i = 0; i < n0 && !HasFatalFailure(); ++i) {
                        c.r.SetMasterRow(c.m.Toward(row.v, row.a, T));
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                    }
                    Write(c.b, InPin(c.b, u"RampIn"), 0.5);
                    c.Exec();
                    RowWatch w;
                    w.Next(c.r.Slave(), sp, T);
                    bool ended = false;
                    for (int i = 0; i < static_cast<int>(3.0 / T) && !HasFatalFailure(); ++i) {
                        c.r.SetMasterRow(c.m.Toward(row.v, row.a, T));
                        ASSERT_EQ(c.r.Tick(), XR_OK);
                        // The error stop brakes within the system limits.
                        ASSERT_EQ(w.Next(c.r.Slave(), ended ? sys : sp, T), "") << "tick " << i;
                        if (!ended) {
                            ended = !XOutBool(c.b, OutPin(c.b, u"Busy"));
                            ASSERT_EQ(c.ErrorId(), ended ? row.err : 0) << "tick " << i;
                        } else if (XOutDouble(c.r.Slave(), Ax::OUT_VEL) == 0.0) {
                            break;
                        }
                    }
                    EXPECT_TRUE(ended);
                    EXPECT_TRUE(XOutBool(c.b, OutPin(c.b, u"Error")));
                    EXPECT_EQ(c.r.Slave()->State(), MC_ERRORSTOP);
                    EXPECT_EQ(c.r.Slave()->StL(Ax::ST_ERR), row.err);
                    EXPECT_EQ(XOutDouble(c.r.Slave(), Ax::OUT_VEL), 0.0);
                }
            }
        }
    }
}

// Seeded: a client writes random values into the numeric pins of a coupling block that holds
// the slave while the master changes velocity (small and absurd Longs: 0, -1, 2^31 - 1, -2^31;
// Doubles: NaN, +-inf, +-1e300, 0, 1e-7, -1, small ones). Every tick the slave's commanded rows
// stay within its system limits (the rig's check), finite, and its position moves by no more
// than two ticks of its system velocity (a refused value or a re-synchronisation, never a
// jump); a block that ended is started again.
TEST(CouplingBlocks, SeededClientWrites)
{
    const double longs[] = {-2147483648.0, 2147483647.0, 0, -1, 1, 2, 3, -3, 7};
    const double doubles[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 0, 1e-7, -1, 0.5, 1, 2, 50, -50};
    for (const XCHAR* cls : {u"MCP_CamIn", u"MCP_CombineAxes", u"MCP_GearIn", u"MCP_GearInPos"}) {
        for (std::uint64_t seed = 1; seed <= 6 && !HasFatalFailure(); ++seed) {
            SCOPED_TRACE(::testing::Message() << libtest::N(cls) << " seed " << seed);
            std::mt19937_64 g(seed);
            CouplingScene c(cls);
            std::vector<XSHORT> pins;
            for (XSHORT k = 0; k < c.b->GetInCount(); ++k) {
                const std::u16string name = c.b->GetInName(k);
                if (name != u"Execute" && name != u"CamTableID" && name.rfind(u"uMaster", 0) != 0 && name != u"uSlave")
                    pins.push_back(k);
            }
            const XSHORT exec = InPin(c.b, u"Execute");
            const OM_Axis* s = c.r.Slave();
            const double step = 2.0 * s->In(Ax::IN_V_SYS) * c.r.T() * (1 + 1e-9);
            double v = 0.3, prev = XOutDouble(s, Ax::OUT_POS);
            for (int i = 0; i < 1500 && !HasFatalFailure(); ++i) {
                if (i % 200 == 199)
                    v = -v;
                if (i % 40 == 39) {
                    const XSHORT in = pins[g() % pins.size()];
                    const bool bLong = XAVType(&c.b->GetInAddr(in)->xav) != XAV_DOUBLE;
                    Write(c.b, in, bLong ? longs[g() % std::size(longs)] : doubles[g() % std::size(doubles)]);
                }
                const bool bBusy = XOutBool(c.b, OutPin(c.b, u"Busy"));
                XSetPinDouble(&c.b->GetInAddr(exec)->xav, bBusy || i % 10 != 0 ? 1 : 0);  // a new start after an end
                c.Step(v);
                ASSERT_EQ(c.r.Tick(), XR_OK);
                const double pos = XOutDouble(s, Ax::OUT_POS);
                ASSERT_TRUE(std::isfinite(pos) && std::isfinite(XOutDouble(s, Ax::OUT_VEL))) << "tick " << i;
                ASSERT_LE(std::fabs(pos - prev), step) << "tick " << i;
                prev = pos;
                if (s->State() == MC_ERRORSTOP)
                    break;  // braking within its limits (the rig's check), the block ended
            }
        }
    }
}
