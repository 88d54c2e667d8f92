// The NC program block on a group of three axes (identity kinematics): programs from files in
// the data directory reach their end points in order, the records handed to the group's slots,
// dwells, spindle and coolant, the lifecycle, malformed programs and the group's contract.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "GroupBlockRig.h"
#include "DataDirTraps.h"
#include "common/XArrValue.h"
#include "gcode/McGcode.h"

namespace {

using namespace coordtest;
using datatraps::TrapDir;

constexpr double kTol = 1e-9;

struct P3 {
    double x, y, z;
};

// A group of n axes (three unless given) with one OM_Gcode block after it, programs in the
// data directory. Group and axes allow 30 per second and 50 per second squared; TransitionMode
// 0, so that every move ends on its end point.
class NcRig : public CoordRig {
public:
    TrapDir dir{"G00 X666\n"};
    const int nAxes;

    explicit NcRig(int n = 3, double T = 0.01) : CoordRig(n, {u"OM_Gcode"}, false, T), nAxes(n)
    {
        AxisParams p;
        p.vSys = 60, p.vAppl = 30, p.aSys = 100, p.aAppl = 50, p.dSys = 100, p.dAppl = 50;
        p.minPos = -1000, p.maxPos = 1000, p.swNeg = -500, p.swPos = 500;
        for (int i = 0; i < n; ++i)
            SetParams(Axis(i), p);
        SetIn(G::IN_VEL, 30.0);
        SetIn(G::IN_ACC, 50.0);
        Set(0, u"MainFile", 1);
        Set(0, u"TransitionMode", 0);
    }
    void Write(int n, const std::string& text) const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%04d.nc", n);
        TrapDir::Write(dir.Data(name), text);
    }
    XBlock* Nc() const { return Move(0); }
    XLONG Out(const XCHAR* name) const { return OutNamed(0, name); }
    P3 At() const { return {Pos(0), Pos(1), nAxes > 2 ? Pos(2) : 0.0}; }
    // One tick: the group, the axes, then the block (whose result is checked: 0 for every
    // program), with the axes' invariants.
    void Step(bool bNc = true)
    {
        Group()->Main();
        for (int i = 0; i < nAxes; ++i)
            Axis(i)->Main();
        if (bNc) {
            EXPECT_EQ(Nc()->Main(), XR_OK);
        }
        Check();
        samples.push_back(At());
    }
    void Ticks(int n)
    {
        for (int k = 0; k < n; ++k)
            Step();
    }
    // Ticks until Done or an error (at most maxTicks); true when Done.
    bool Run(int maxTicks = 5000, int ncEvery = 1)
    {
        for (int k = 0; k < maxTicks; ++k) {
            Step(k % ncEvery == 0);
            if (Out(u"Done") != 0)
                return true;
            if (Out(u"Error") != 0 || Out(u"CommandAborted") != 0)
                return false;
        }
        return false;
    }
    // Starts program 1 and runs it to its end.
    bool RunProgram(const std::string& text, int maxTicks = 5000, int ncEvery = 1)
    {
        Write(1, text);
        Exec(0, true);
        return Run(maxTicks, ncEvery);
    }
    // Every target is passed (within tol) in order by the samples.
    ::testing::AssertionResult PassesInOrder(const std::vector<P3>& targets, double tol = 1e-6) const
    {
        size_t k = 0;
        for (const P3& t : targets) {
            while (k < samples.size() && !(std::fabs(samples[k].x - t.x) <= tol && std::fabs(samples[k].y - t.y) <= tol &&
                                           std::fabs(samples[k].z - t.z) <= tol))
                ++k;
            if (k == samples.size())
                return ::testing::AssertionFailure() << "target " << t.x << " " << t.y << " " << t.z << " not passed";
        }
        return ::testing::AssertionSuccess();
    }
    // Ticks at rest at p (every axis still and on p).
    int TicksAt(const P3& p) const
    {
        int n = 0;
        for (size_t k = 1; k < samples.size(); ++k)
            if (std::fabs(samples[k].x - p.x) < kTol && std::fabs(samples[k].y - p.y) < kTol &&
                std::fabs(samples[k].z - p.z) < kTol && std::fabs(samples[k - 1].x - p.x) < kTol &&
                std::fabs(samples[k - 1].y - p.y) < kTol && std::fabs(samples[k - 1].z - p.z) < kTol)
                ++n;
        return n;
    }

    std::vector<P3> samples;
};

// ---- Programs with closed-form paths ----------------------------------------------------

TEST(Gcode, ProgramsReachEveryEndPointInOrder)
{
    const struct Case {
        const char* name;
        std::string text;
        std::vector<P3> targets;
    } cases[] = {
        {"one move", "G00 X1\n", {{1, 0, 0}}},
        {"two moves", "G00 X1\nY2\n", {{1, 0, 0}, {1, 2, 0}}},
        {"three moves", "G00 X1\nY2\nZ3", {{1, 0, 0}, {1, 2, 0}, {1, 2, 3}}},
        {"square", "N10 G90 G01 F600 X10\nN20 Y10\nN30 X0\nN40 Y0\n",
         {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}}},
        {"incremental", "G91 G00 X5\nX5\nY-3\nG90 X1\n", {{5, 0, 0}, {10, 0, 0}, {10, -3, 0}, {1, -3, 0}}},
        {"inches", "G20 G01 X1 F60\nY0.5\nG21 X1\n", {{25.4, 0, 0}, {25.4, 12.7, 0}, {1, 12.7, 0}}},
        {"comments and settings between", "(start)\nG54\n\nG00 X1 (one)\nG90\nM8\nY1\n", {{1, 0, 0}, {1, 1, 0}}},
        {"CR LF behind the longest line", "G00 X1\r\n" + std::string("Y2 Z-0.5 (") + std::string(242, 'c') + ")\r\nX-3\r\n",
         {{1, 0, 0}, {1, 2, -0.5}, {-3, 2, -0.5}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig;
        ASSERT_TRUE(rig.RunProgram(c.text)) << rig.Token(0);
        EXPECT_TRUE(rig.PassesInOrder(c.targets));
        const P3 end = rig.At(), want = c.targets.back();
        EXPECT_NEAR(end.x, want.x, kTol);
        EXPECT_NEAR(end.y, want.y, kTol);
        EXPECT_NEAR(end.z, want.z, kTol);
    }
}

// A program whose first line moves to where the group stands (as programs commonly begin):
// that line is Done without motion and the next one, a line or an arc, runs from there; no
// member nor the group reports an error, and the rows keep the axes' limits (the rig's check).
TEST(Gcode, ZeroLengthFirstLineHandsTheQueueOn)
{
    const struct Case {
        const char* text;
        double T;
        P3 end;
    } cases[] = {
        {"G00 X0\nG01 X1 F600\n", 0.01, {1, 0, 0}},
        {"G00 X0\nG01 X1 F600\n", 0.001, {1, 0, 0}},
        {"G01 X0 F600\nG01 X1 Y-0.5\n", 0.01, {1, -0.5, 0}},
        {"G00 X0\nG02 X2 Y0 I1 J0 F600\n", 0.01, {2, 0, 0}},
        {"G01 X0 Y0 F600\nG03 X1 Y1 I0 J1\n", 0.001, {1, 1, 0}},
        {"G00 X0\nG00 Y0\nG01 X1 F600\n", 0.01, {1, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.text << " T " << c.T);
        NcRig rig(3, c.T);
        ASSERT_TRUE(rig.RunProgram(c.text, static_cast<int>(20.0 / c.T))) << rig.Token(0);
        EXPECT_EQ(rig.Group()->StL(G::ST_ERR), 0);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(rig.Axis(i)->StL(Ax::ST_ERR), 0) << "axis " << i;
        const P3 at = rig.At();
        EXPECT_NEAR(at.x, c.end.x, kTol);
        EXPECT_NEAR(at.y, c.end.y, kTol);
        EXPECT_NEAR(at.z, c.end.z, kTol);
    }
}

TEST(Gcode, SubprogramsTwoDeep)
{
    NcRig rig;
    rig.Write(2, "G00 X2\nM98 P3\nG00 X4\nM99\nG00 X666\n");
    rig.Write(3, "G00 X3\nM99\nG00 X666\n");
    ASSERT_TRUE(rig.RunProgram("G00 X1\nM98 P2\nG00 X5\n"));
    EXPECT_TRUE(rig.PassesInOrder({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}));
    for (const P3& s : rig.samples)
        EXPECT_LE(s.x, 5 + kTol);
}

// A full circle by G02 with its centre from I and J: every sample on the radius, clockwise,
// back on the start point.
TEST(Gcode, FullCircleKeepsItsRadius)
{
    NcRig rig;
    ASSERT_TRUE(rig.RunProgram("G00 X10\nG02 X10 Y0 I-10 J0 F600\n", 8000));
    size_t k0 = 0;
    while (k0 < rig.samples.size() && std::fabs(rig.samples[k0].x - 10) > kTol)
        ++k0;
    double turned = 0, prev = 0;
    for (size_t k = k0; k < rig.samples.size(); ++k) {
        const P3& s = rig.samples[k];
        ASSERT_NEAR(std::hypot(s.x, s.y), 10.0, 1e-6) << "sample " << k;
        const double a = std::atan2(s.y, s.x);
        if (k > k0)
            turned += std::remainder(a - prev, 2 * M_PI);
        prev = a;
    }
    EXPECT_NEAR(turned, -2 * M_PI, 1e-6);  // clockwise, once round
    EXPECT_NEAR(rig.At().x, 10, kTol);
    EXPECT_NEAR(rig.At().y, 0, kTol);
}

// G02 turns clockwise and G03 counterclockwise (seen from +Z) whether the group plans its arcs
// in space or in the plane of its first two coordinates (PosCount 2), where the group's two arc
// kinds turn the other way round. Quarter arcs and full circles from (10, 0) around the origin.
TEST(Gcode, ArcsTurnAsProgrammedInPlaneAndSpace)
{
    const struct Case {
        const char* name;
        int axes, posCount;
        const char* arc;
        double turned;  // about the origin, counterclockwise positive
        P3 end;
    } cases[] = {
        {"three axes, G02", 3, 3, "G02 X0 Y-10 I-10 F600", -M_PI / 2, {0, -10, 0}},
        {"three axes, G03", 3, 3, "G03 X0 Y10 I-10 F600", M_PI / 2, {0, 10, 0}},
        {"two axes, G02", 2, 2, "G02 X0 Y-10 I-10 F600", -M_PI / 2, {0, -10, 0}},
        {"two axes, G03", 2, 2, "G03 X0 Y10 I-10 F600", M_PI / 2, {0, 10, 0}},
        {"two axes, G02 full circle", 2, 2, "G02 X10 Y0 I-10 F600", -2 * M_PI, {10, 0, 0}},
        {"two axes, G03 full circle", 2, 2, "G03 X10 Y0 I-10 F600", 2 * M_PI, {10, 0, 0}},
        {"three axes in the plane: G02 helix", 3, 2, "G02 X0 Y-10 Z1 I-10 F600", -M_PI / 2, {0, -10, 1}},
        {"three axes in the plane: G03 helix", 3, 2, "G03 X0 Y10 Z1 I-10 F600", M_PI / 2, {0, 10, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig(c.axes);
        rig.SetIn(G::IN_POS, c.posCount);
        ASSERT_TRUE(rig.RunProgram(std::string("G00 X10\n") + c.arc + "\n", 8000)) << rig.Token(0);
        double turned = 0, prev = 0;
        bool onArc = false;
        for (const P3& s : rig.samples) {
            const double a = std::atan2(s.y, s.x);
            if (onArc)
                turned += std::remainder(a - prev, 2 * M_PI);
            onArc = onArc || std::fabs(s.x - 10) <= kTol;
            prev = a;
        }
        EXPECT_NEAR(turned, c.turned, 1e-6);
        EXPECT_NEAR(rig.At().x, c.end.x, kTol);
        EXPECT_NEAR(rig.At().y, c.end.y, kTol);
        EXPECT_NEAR(rig.At().z, c.end.z, kTol);
    }
}

// ---- The records in the group's slots ---------------------------------------------------

TEST(Gcode, SlotsOfTheStartCycle)
{
    using Slot = std::vector<double>;  // v, then the coordinates, then centre and axis of an arc
    const struct Case {
        const char* name;
        const char* text;
        XLONG bufferMode;
        std::vector<uint32_t> words;  // kind | BufferMode per slot (Act, Next, Nn)
        std::vector<Slot> pars;
    } cases[] = {
        {"inches: X 25.4 at 25.4 per second", "G20 G01 X1 F60\n", 1, {0x13}, {{25.4, 25.4, 0, 0}}},
        {"incremental twice", "G91 G00 X5\nX5\n", 1, {0x12, 0x22}, {{30, 5, 0, 0}, {30, 10, 0, 0}}},
        {"arc centre relative to the start", "G91 G00 X1\nG90 G02 X11 Y0 I5 J0 F60\n", 1, {0x12, 0x24},
         {{30, 1, 0, 0}, {1, 11, 0, 0, 6, 0, 0, 0, 0, 1}}},
        {"G55 with 100/0/5 and G43 H2 with 10", "G55 G43 H2 G00 X1 Z1\nG02 X3 I1 F60\nG44 H2 G01 Z0\n", 1,
         {0x12, 0x24, 0x23},
         {{30, 101, 0, 16}, {1, 103, 0, 16, 102, 0, 16, 0, 0, 1}, {1, 103, 0, -5}}},
        {"buffered behind a rapid move and a dwell", "G00 X1\nG01 X2 F60\nG04 P100\nG01 X3\n", 3,
         {0x32, 0x23, 0x27}, {{30, 1, 0, 0}, {1, 2, 0, 0}, {30, 2, 0, 0}}},
        {"blending behind a line", "G01 X1 F60\nX2\nX3\n", 3, {0x33, 0x33, 0x33},
         {{1, 1, 0, 0}, {1, 2, 0, 0}, {1, 3, 0, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig;
        rig.Fill(0, u"work_offset", {0, 0, 0, 100, 0, 5});
        rig.Fill(0, u"tool_length_offset", {0, 10});
        rig.Set(0, u"BufferMode", static_cast<double>(c.bufferMode));
        rig.Set(0, u"TransitionParameter", 0.25);
        rig.Write(1, c.text);
        rig.Exec(0, true);
        rig.Step();
        static constexpr XSHORT words[] = {G::ST_CMD_ACT, G::ST_CMD_NEXT, G::ST_CMD_NN};
        static constexpr XSHORT pars[] = {G::ARR_PAR_ACT, G::ARR_PAR_NEXT, G::ARR_PAR_NN};
        static constexpr XSHORT owners[] = {G::ST_MOVE_ACT, G::ST_MOVE_NEXT, G::ST_MOVE_NN};
        for (size_t s = 0; s < c.words.size(); ++s) {
            SCOPED_TRACE(s);
            const uint32_t w = rig.Group()->StW(words[s]);
            EXPECT_EQ(w & 0xFF, c.words[s]);
            EXPECT_EQ(w & 0x3F00, 0x3000u);  // product coordinates, TransitionMode 0
            EXPECT_EQ(w >> 20, s);           // the sequence number
            EXPECT_EQ((w & 0x10000) != 0, s == 2);
            EXPECT_EQ(rig.Group()->StRef(owners[s]), rig.Nc());
            const double* p = rig.Group()->Arr(pars[s]);
            EXPECT_EQ(p[0], 0.25);
            EXPECT_EQ(p[2], 50.0);
            EXPECT_EQ(p[1], c.pars[s][0]);  // velocity
            for (size_t i = 1; i < c.pars[s].size(); ++i)
                EXPECT_NEAR(p[3 + i], c.pars[s][i], kTol) << "element " << 3 + i;
        }
        if (c.words.size() < 3) {
            EXPECT_EQ(rig.Group()->StRef(owners[c.words.size()]), nullptr);
        }
    }
}

// ---- Dwell ------------------------------------------------------------------------------

// A dwell holds the group for its period rounded to ticks (at least three), and the move
// behind it runs to its end.
TEST(Gcode, DwellHoldsForItsRoundedPeriod)
{
    NcRig base;
    ASSERT_TRUE(base.RunProgram("G00 X1\nG00 X2\n"));
    const int restBase = base.TicksAt({1, 0, 0});
    const struct {
        int ms, ticks;
    } cases[] = {{10, 3}, {30, 3}, {45, 5}, {100, 10}, {1234, 123}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        NcRig rig;
        ASSERT_TRUE(rig.RunProgram("G00 X1\nG04 P" + std::to_string(c.ms) + "\nG00 X2\n"));
        EXPECT_EQ(rig.TicksAt({1, 0, 0}) - restBase, c.ticks);
        EXPECT_NEAR(rig.At().x, 2, kTol);
    }
    // At the start and at the end of a program.
    for (const char* text : {"G04 P100\nG00 X2\n", "G00 X2\nG04 P100\n", "G04 P100\n"}) {
        SCOPED_TRACE(text);
        NcRig rig;
        EXPECT_TRUE(rig.RunProgram(text));
    }
}

// ---- Outputs ------------------------------------------------------------------------------

TEST(Gcode, SpindleAndCoolantFollowTheActiveRecord)
{
    NcRig rig;
    rig.Write(1, "N1 M4 S500 G00 X1\nN2 M5 G00 X2\nN3 M8 G00 X3\nN4 M9 G00 X4\nN5 S700 M3 M7\n");
    rig.Exec(0, true);
    // ExecutingLine -> SpindleSpeed, Cooling while that record runs.
    const std::map<XLONG, std::pair<XLONG, XLONG>> want = {
        {1, {-500, 0}}, {2, {-500, 0}}, {3, {0, 1}}, {4, {0, 1}}};
    std::map<XLONG, int> seen;
    for (int k = 0; k < 3000 && rig.Out(u"Done") == 0; ++k) {
        rig.Step();
        const XLONG line = rig.Out(u"ExecutingLine");
        if (rig.Out(u"Done") != 0 || want.count(line) == 0)
            continue;
        ++seen[line];
        EXPECT_EQ(rig.Out(u"SpindleSpeed"), want.at(line).first) << line;
        EXPECT_EQ(rig.Out(u"Cooling"), want.at(line).second) << line;
        EXPECT_EQ(rig.Out(u"MoveType"), 2);
    }
    EXPECT_EQ(seen.size(), 4u);
    ASSERT_EQ(rig.Out(u"Done"), 1);
    // The codes after the last record apply at the end: M9 of line 4, then M3 at S700 and M7.
    EXPECT_EQ(rig.Out(u"SpindleSpeed"), 700);
    EXPECT_EQ(rig.Out(u"Cooling"), 1);
}

// The lifecycle: armed, running, done; Execute falling while running; the start refused
// while the group is disabled; no group; a program with no motion.
TEST(Gcode, Lifecycle)
{
    {
        NcRig rig;
        rig.Write(1, "M8\nM3 S100\n(nothing moves)\n");
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "D:0");
        EXPECT_EQ(rig.Out(u"Cooling"), 1);
        EXPECT_EQ(rig.Out(u"SpindleSpeed"), 100);
        rig.Exec(0, false);
        rig.Step();
        EXPECT_EQ(rig.Token(0), ".:0");
        EXPECT_EQ(rig.Out(u"Cooling"), 0);
    }
    {
        // Execute falls while the program runs: it runs to its end, then everything is 0.
        NcRig rig;
        rig.Write(1, "G00 X1\nX2\n");
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "BA:0");
        rig.Exec(0, false);
        for (int k = 0; k < 3000 && rig.Stat(0, u"init") == 0; ++k) {
            rig.Step();
            EXPECT_EQ(rig.Out(u"Done"), 0);
        }
        EXPECT_NEAR(rig.At().x, 2, kTol);
        EXPECT_EQ(rig.Token(0), ".:0");
    }
    {
        NcRig rig;
        rig.Group()->SetStL(G::ST_STATE, MC_DISABLED);
        rig.Write(1, "G00 X1\n");
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "E:-703");
        rig.Group()->SetStL(G::ST_STATE, MC_STANDSTILL);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "E:-703");  // until Execute falls
        rig.Exec(0, false);
        rig.Step();
        rig.Exec(0, true);
        EXPECT_TRUE(rig.Run());
    }
    {
        // BufferMode 2 waits for another block's command to end.
        NcRig rig;
        int other = 0;
        rig.Put(0, Cmd(MCK_HOLD, 1, MCC_PCS), {0, 30, 50, 0}, &other);
        rig.Set(0, u"BufferMode", 2);
        rig.Write(1, "G00 X1\n");
        rig.Exec(0, true);
        for (int k = 0; k < 5; ++k) {
            rig.Step();
            EXPECT_EQ(rig.Token(0), "B:0");
            EXPECT_EQ(rig.Stat(0, u"init"), 1);
        }
        rig.Group()->SetStL(G::ST_CMD_STATE, kMcStatusDone);  // the other command ends
        EXPECT_TRUE(rig.Run());
        EXPECT_NEAR(rig.At().x, 1, kTol);
    }
    {
        NcRig rig;
        rig.Disconnect(0);
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "E:-720");
    }
}

// ---- Errors -------------------------------------------------------------------------------

TEST(Gcode, MalformedProgramsEndWithTheirCode)
{
    const struct Case {
        const char* name;
        std::string text;
        XLONG code;
    } cases[] = {
        {"open comment", "G00 X1\n(never closed\nG00 X2\n", -103},
        {"exponent overflow", "G00 X1E400\n", -103},
        {"not a number", "G00 XNAN\n", -103},
        {"300 characters", "G00 X1\n" + std::string(300, ' ') + "X2\n", -103},
        {"calls itself", "G00 X1\nM98 P1\n", -213},
        {"dwell without P", "G04\nG00 X1\n", -103},
        {"call without P", "M98\n", -103},
        {"unsupported G code", "G17 G00 X1\n", -105},
        {"arc that cannot be offset", "G41 D1 G01 X1 F60\nG02 X2 I1 J0\n", -1000},
        {"missing subprogram", "M98 P77\n", -307},
        {"binary bytes", std::string("G00 X1\n\x01\xfeG\xff\x80Z\x7f", 14) + "\nX2\n", -103},
        {"bytes that hold no word", std::string("G00 X1\n\x01\xfe\xff\x80\x7f", 12) + "\nX2\n", 0},
        {"return without call", "M99\n", -103},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig;
        if (c.code == 0) {
            EXPECT_TRUE(rig.RunProgram(c.text, 3000));
            continue;
        }
        EXPECT_FALSE(rig.RunProgram(c.text, 3000));
        EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
        // It stays ended until Execute falls, and the group comes to rest.
        rig.Ticks(300);
        EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
        EXPECT_EQ(rig.Vel(0), 0.0);
        rig.Exec(0, false);
        rig.Step();
        EXPECT_EQ(rig.Token(0), ".:" + std::to_string(c.code));
    }
}

TEST(Gcode, MissingMainProgramIsRetriedWhileExecuteStays)
{
    NcRig rig;
    rig.Exec(0, true);
    rig.Step();
    EXPECT_EQ(rig.Token(0), "E:-307");
    EXPECT_EQ(rig.Group()->StRef(G::ST_MOVE_ACT), nullptr);
    rig.Write(1, "G00 X1\n");
    EXPECT_TRUE(rig.Run());
    EXPECT_NEAR(rig.At().x, 1, kTol);
}

// The messages the block prints under mask 0x1000 with its message flag set, for one test.
class NcMessages {
public:
    explicit NcMessages(XBlock* b) : m_old(GetPrintFlags()), m_pfnOld(SetLogArchiveWriter(&Capture))
    {
        s_text.clear();
        SetPrintFlags(0x1000);
        b->AddRTFlags(XRTF_TRACE);
    }
    ~NcMessages()
    {
        SetPrintFlags(m_old);
        SetLogArchiveWriter(m_pfnOld);
    }
    NcMessages(const NcMessages&) = delete;
    NcMessages& operator=(const NcMessages&) = delete;
    std::string Text() const { return std::string(s_text.begin(), s_text.end()); }

private:
    static void Capture(XDWORD, const XCHAR* s) { s_text += s; }
    static inline std::u16string s_text;
    XDWORD m_old;
    XLogArchiveWriter m_pfnOld;
};

// An error of a line ends the reading only: every line before it runs, wherever it stands
// against the queues (7 lines, more than the group's three slots; 40 lines, more than gbuf
// takes in one cycle; one line; lines of a subprogram), and the error shows once the axes have
// reached the last of them: no Done, and Busy without an error until then.
TEST(Gcode, LineErrorsRunEveryLineBeforeThem)
{
    const std::string seven = "N10 G01 F600 X2\nN20 Y1\nN30 X1.5 Z0.5\nN40 G00 X-0.75\nN50 G01 Y-0.25\n"
                              "N60 X0.25 Z-0.5\nN70 X0.5 Y0.5 Z0.25\n";
    const std::vector<P3> sevenTargets = {{2, 0, 0},         {2, 1, 0},          {1.5, 1, 0.5},      {-0.75, 1, 0.5},
                                          {-0.75, -0.25, 0.5}, {0.25, -0.25, -0.5}, {0.5, 0.5, 0.25}};
    std::string forty;
    std::vector<P3> fortyTargets;
    for (int k = 1; k <= 40; ++k) {
        const double x = 0.05 * k, y = k % 2 == 0 ? 0.125 : -0.0625;
        forty += "G00 X" + std::to_string(x) + " Y" + std::to_string(y) + "\n";
        fortyTargets.push_back({x, y, 0});
    }
    const struct Case {
        const char* name;
        std::string text;
        std::vector<P3> targets;
        XLONG code;
    } cases[] = {
        {"missing subprogram", seven + "N80 M98 P9876\nN90 X666\n", sevenTargets, -307},
        {"syntax", seven + "N80 G00 X1E400\nN90 X666\n", sevenTargets, -103},
        {"open comment", seven + "N80 (never closed\nN90 X666\n", sevenTargets, -103},
        {"300 characters", seven + std::string(300, ' ') + "X666\nN90 X666\n", sevenTargets, -103},
        {"unsupported G code", seven + "N80 G17\nN90 X666\n", sevenTargets, -105},
        {"call without P", seven + "N80 M98\nN90 X666\n", sevenTargets, -103},
        {"return without call", seven + "N80 M99\nN90 X666\n", sevenTargets, -103},
        {"40 lines", forty + "M98 P9876\nX666\n", fortyTargets, -307},
        {"on line 20", "N10 G01 X1 F300\nN20 G00 X1E400\nN30 X666\n", {{1, 0, 0}}, -103},
        {"in a subprogram", "N10 G00 X1\nN20 M98 P2\nN30 X666\n", {{1, 0, 0}, {1, -2, 0}, {1, -2, 0.75}}, -105},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig;
        rig.Write(2, "G00 Y-2\nZ0.75\nG17\nX666\n");
        rig.Write(1, c.text);
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "BA:0");
        EXPECT_FALSE(rig.Run(20000));
        EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
        EXPECT_EQ(rig.Out(u"Done"), 0);
        EXPECT_TRUE(rig.PassesInOrder(c.targets));
        const P3 end = rig.At(), want = c.targets.back();
        EXPECT_NEAR(end.x, want.x, kTol);
        EXPECT_NEAR(end.y, want.y, kTol);
        EXPECT_NEAR(end.z, want.z, kTol);
        rig.Ticks(100);
        EXPECT_EQ(rig.Token(0), "E:" + std::to_string(c.code));
        // At rest from then on; the error showed within the group's few ticks of ending.
        EXPECT_GE(rig.TicksAt(want), 100);
        EXPECT_LE(rig.TicksAt(want), 104);
        rig.Exec(0, false);
        rig.Step();
        EXPECT_EQ(rig.Token(0), ".:" + std::to_string(c.code));
    }
}

// A subprogram that cannot be opened in the start cycle ends the program, but the line read
// before the call still goes to the group, and the error shows once it has run; the file is
// reported with its whole path (when the call is read), and so is a missing main program.
TEST(Gcode, FailedCallHandsOverTheLinesBeforeIt)
{
    {
        NcRig rig;
        NcMessages msgs(rig.Nc());
        rig.Write(1, "N10 G01 X1 F300\nN20 M98 P42\nN30 X2\n");
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "BA:0");
        EXPECT_EQ(rig.Out(u"ExecutingLine"), 10);
        EXPECT_EQ(msgs.Text(), "G-CODE: source file '" + rig.dir.Data("0042.nc") + "' not found\n");
        EXPECT_FALSE(rig.Run());
        EXPECT_EQ(rig.Token(0), "E:-307");
        EXPECT_NEAR(rig.At().x, 1, kTol);
        rig.Ticks(300);
        EXPECT_EQ(rig.Token(0), "E:-307");
        EXPECT_NEAR(rig.At().x, 1, kTol);
        for (const P3& p : rig.samples)
            EXPECT_LE(p.x, 1 + kTol);
        EXPECT_EQ(msgs.Text(), "G-CODE: source file '" + rig.dir.Data("0042.nc") + "' not found\n");
        rig.Exec(0, false);
        rig.Step();
        EXPECT_EQ(rig.Token(0), ".:-307");
    }
    {
        NcRig rig;
        NcMessages msgs(rig.Nc());
        rig.Set(0, u"MainFile", 7);
        rig.Exec(0, true);
        rig.Step();
        EXPECT_EQ(rig.Token(0), "E:-307");
        EXPECT_EQ(msgs.Text(), "G-CODE: source file '" + rig.dir.Data("0007.nc") + "' not found\n");
    }
}

// A line that never ends (a sparse file of 64 MiB) ends the reading in the first cycle, having
// read only its first piece: the line before it runs, then -103 shows; Execute falling
// re-arms the block at once.
TEST(Gcode, LineWithoutAnEndEndsTheProgramAtOnce)
{
    NcRig rig;
    const std::string path = rig.dir.Data("0001.nc");
    TrapDir::Write(path, "G00 X1\n");
    ASSERT_EQ(truncate(path.c_str(), 64 << 20), 0);
    rig.Exec(0, true);
    EXPECT_FALSE(rig.Run());
    EXPECT_EQ(rig.Token(0), "E:-103");
    EXPECT_NEAR(rig.At().x, 1, kTol);
    rig.Exec(0, false);
    rig.Step();
    EXPECT_EQ(rig.Token(0), ".:-103");
    EXPECT_EQ(rig.Stat(0, u"init"), 1);
    rig.Exec(0, true);
    EXPECT_TRUE(rig.RunProgram("G00 X2\n"));
    EXPECT_NEAR(rig.At().x, 2, kTol);
}

// A record the compensation refuses behind records already in the group (an arc with its
// centre on its end): the group stops behind its active command, and nothing queued behind the
// stop runs.
TEST(Gcode, RefusedRecordStopsBehindTheActiveCommand)
{
    NcRig rig;
    std::string text;
    for (int k = 1; k <= 20; ++k)
        text += "G00 X" + std::to_string(k) + "\n";
    text += "G41 D1 X30\nG02 X31 I1 J0 F60\n";
    EXPECT_FALSE(rig.RunProgram(text));
    EXPECT_EQ(rig.Token(0), "E:-1000");
    rig.Ticks(500);
    const double x = rig.At().x;
    EXPECT_EQ(x, std::round(x));  // on an end point
    EXPECT_LT(x, 20);
    for (const P3& s : rig.samples)
        EXPECT_LE(s.x, x + kTol);
    EXPECT_EQ(rig.Group()->StRef(G::ST_MOVE_ACT), nullptr);
}

// ---- The group's contract -----------------------------------------------------------------

// The after-next slot keeps this block as its owner while the queue moves up, and is refilled
// with the next sequence number; the sequence numbers wrap at 2048.
TEST(Gcode, QueueMovesUpWithTheGroup)
{
    NcRig rig;
    std::string text;
    for (int k = 1; k <= 6; ++k)
        text += "G00 X" + std::to_string(k) + "\n";
    rig.Write(1, text);
    rig.Exec(0, true);
    rig.Step();
    uint32_t seqs = 0;
    for (int k = 0; k < 3000 && rig.Out(u"Done") == 0; ++k) {
        const uint32_t act = rig.Group()->StW(G::ST_CMD_ACT) >> 20 & 0x7FF;
        rig.Step();
        const uint32_t now = rig.Group()->StW(G::ST_CMD_ACT) >> 20 & 0x7FF;
        if (now != act && rig.Group()->StRef(G::ST_MOVE_ACT) == rig.Nc()) {
            ++seqs;
            EXPECT_EQ(now, (act + 1) & 0x7FF);
            // Next was Nn, kept as this block's; Nn refilled in the same tick.
            if (now + 1 < 6) {
                EXPECT_EQ(rig.Group()->StRef(G::ST_MOVE_NEXT), rig.Nc());
                EXPECT_EQ(rig.Group()->StW(G::ST_CMD_NEXT) >> 20 & 0x7FF, now + 1);
            }
            if (now + 2 < 6) {
                EXPECT_EQ(rig.Group()->StRef(G::ST_MOVE_NN), rig.Nc());
                EXPECT_EQ(rig.Group()->StW(G::ST_CMD_NN) >> 20 & 0x7FF, now + 2);
                EXPECT_EQ(rig.Group()->StW(G::ST_CMD_NN) & 0x10000, 0x10000u);
            }
        }
    }
    EXPECT_EQ(seqs, 5u);
    EXPECT_EQ(rig.Out(u"Done"), 1);
}

// The block runs every tenth tick only: the group ends several short moves between two of its
// cycles, and the block keeps step (every end point in order, the program done).
TEST(Gcode, KeepsStepWhenTheGroupIsFaster)
{
    NcRig rig;
    std::string text;
    std::vector<P3> targets;
    for (int k = 1; k <= 12; ++k) {
        text += "G00 X" + std::to_string(0.001 * k) + "\n";
        targets.push_back({0.001 * k, 0, 0});
    }
    ASSERT_TRUE(rig.RunProgram(text, 5000, 10));
    EXPECT_TRUE(rig.PassesInOrder(targets));
    EXPECT_NEAR(rig.At().x, 0.012, kTol);
}

// Another block taking the group while records remain: CommandAborted, -722.
TEST(Gcode, TakenOverByAnotherBlock)
{
    NcRig rig;
    rig.Write(1, "G00 X5\nX6\nX7\nX8\n");
    rig.Exec(0, true);
    rig.Ticks(20);
    int other = 0;
    rig.Line(0, 1, MCC_PCS, {0, 0, 0}, &other);
    rig.Group()->SetFlags(MCF_ABORT);
    for (XSHORT k : {G::ST_MOVE_NEXT, G::ST_MOVE_NN})
        rig.Group()->SetStRef(k, nullptr);
    rig.Step();
    EXPECT_EQ(rig.Token(0), "C:-722");
}

// ---- Cutter-radius compensation ----------------------------------------------------------

// The distance of p from the rectangle (0,0)-(30,20) in XY, and whether p lies inside it.
double RectDist(const P3& p, bool& bInside)
{
    bInside = p.x > 0 && p.x < 30 && p.y > 0 && p.y < 20;
    if (bInside)
        return std::fmin(std::fmin(p.x, 30 - p.x), std::fmin(p.y, 20 - p.y));
    const double dx = std::fmax(std::fmax(-p.x, p.x - 30), 0.0), dy = std::fmax(std::fmax(-p.y, p.y - 20), 0.0);
    return std::hypot(dx, dy);
}

// A rectangle under G41 with radius 2 in both senses: the tool centre passes the offset
// rectangle's corners in order, and from the first corner behind the lead-in to the end of the
// last compensated move it keeps 2 from the contour on its side: going round clockwise the tool
// is outside and goes round every corner on an arc, counter-clockwise it is inside and turns at
// the offset corners. (At 5 per second, so that the arcs of radius 2 keep the axes' limits.)
TEST(Gcode, CompensatedRectangleIsTheOffsetRectangle)
{
    const struct Case {
        const char* name;
        const char* text;
        bool bInside;
        std::vector<P3> path;  // from the lead-in's end to the last compensated end
    } cases[] = {
        {"clockwise, tool outside",
         "G00 X-10 Y-10\nG41 D1 G01 X0 Y0 F300\nY20\nX30\nY0\nX0\nY20\nG40 G00 X-10 Y-10\n", false,
         {{-2, -2, 0}, {-2, 20, 0}, {0, 22, 0}, {30, 22, 0}, {32, 20, 0}, {32, 0, 0}, {30, -2, 0}, {0, -2, 0},
          {-2, 0, 0}, {-2, 20, 0}}},
        {"counter-clockwise, tool inside",
         "G00 X15 Y10\nG41 D1 G01 X0 Y0 F300\nX30\nY20\nX0\nY0\nX15\nG40 Y10\n", true,
         {{3, 2, 0}, {28, 2, 0}, {28, 18, 0}, {2, 18, 0}, {2, 2, 0}, {15, 2, 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig;
        XArrItemD(rig.Nc()->GetArrAddr(OM_Gcode::ARR_CUTTER), 0)[0] = 2.0;
        ASSERT_TRUE(rig.RunProgram(c.text)) << rig.Token(0);
        EXPECT_TRUE(rig.PassesInOrder(c.path));
        // The samples from the first arrival at the first corner to the last at the end.
        auto near = [](const P3& a, const P3& b) { return std::hypot(a.x - b.x, a.y - b.y) < 1e-6; };
        size_t first = 0, last = rig.samples.size();
        while (first < rig.samples.size() && !near(rig.samples[first], c.path[1]))
            ++first;
        while (last > first && !near(rig.samples[last - 1], c.path.back()))
            --last;
        ASSERT_GT(last, first + 100);
        int onArcs = 0;
        for (size_t k = first; k < last; ++k) {
            bool bIn = false;
            const double d = RectDist(rig.samples[k], bIn);
            ASSERT_NEAR(d, 2.0, 1e-6) << "sample " << k << " at " << rig.samples[k].x << " " << rig.samples[k].y;
            ASSERT_EQ(bIn, c.bInside) << "sample " << k;
            const P3& p = rig.samples[k];
            onArcs += (p.x < -1e-6 || p.x > 30 + 1e-6) && (p.y < -1e-6 || p.y > 20 + 1e-6);
        }
        // Arcs at the outside corners only.
        if (c.bInside) {
            EXPECT_EQ(onArcs, 0);
        } else {
            EXPECT_GT(onArcs, 8);
        }
    }
}

// Rapid moves round an outside corner: the corner arc (no feed programmed) goes at the group's
// velocity too (slowed to 5 per second here, so that the arc keeps the axes' limits).
TEST(Gcode, RapidCornerArcRunsAtTheGroupVelocity)
{
    NcRig rig;
    rig.SetIn(G::IN_VEL, 5.0);
    XArrItemD(rig.Nc()->GetArrAddr(OM_Gcode::ARR_CUTTER), 0)[0] = 2.0;
    ASSERT_TRUE(rig.RunProgram("G00 X-10 Y-10\nG41 D1 X0 Y0\nY20\nX30\nG40 X40\n")) << rig.Token(0);
    EXPECT_TRUE(rig.PassesInOrder({{-2, -2, 0}, {-2, 20, 0}, {0, 22, 0}, {30, 22, 0}, {40, 20, 0}}));
}

// A full circle entered and left on its tangent under G41 (inside the counter-clockwise circle
// of radius 5): the line before it ends on the offset circle, the circle runs round at radius 4
// and the line behind it goes on at the tool radius.
TEST(Gcode, CompensatedFullCircle)
{
    NcRig rig;
    XArrItemD(rig.Nc()->GetArrAddr(OM_Gcode::ARR_CUTTER), 0)[0] = 1.0;
    ASSERT_TRUE(rig.RunProgram("G00 X0 Y-5\nG41 D1 G01 X0 Y0 F300\nX10\nG03 X10 Y0 I0 J5\nG01 X20\nG40 G00 Y-5\n"))
        << rig.Token(0);
    EXPECT_TRUE(rig.PassesInOrder({{0, 1, 0}, {10, 1, 0}, {10, 9, 0}, {10, 1, 0}, {20, 1, 0}, {20, -5, 0}}));
    int n = 0;
    for (const P3& p : rig.samples)
        if (p.y > 1 + 1e-6) {
            EXPECT_NEAR(std::hypot(p.x - 10, p.y - 5), 4, 1e-6) << p.x << " " << p.y;
            ++n;
        }
    EXPECT_GT(n, 100);
}

// A dwell between two compensated moves: the first move ends at the corner it forms with the
// move behind the dwell, and the tool dwells there; a Z plunge between them keeps X and Y.
TEST(Gcode, CompensationLooksPastDwellsAndPlunges)
{
    const std::string head = "G00 X0 Y-5\nG41 D1 G01 X0 Y0 F300\nX10\n", tail = "Y10\nX0\nG40 G00 X0 Y-5\n";
    const std::vector<P3> path = {{0, 2, 0}, {8, 2, 0}, {8, 8, 0}, {0, 8, 0}, {0, -5, 0}};
    int rest[2] = {};
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k == 0 ? "without the dwell" : "with the dwell");
        NcRig rig;
        XArrItemD(rig.Nc()->GetArrAddr(OM_Gcode::ARR_CUTTER), 0)[0] = 2.0;
        ASSERT_TRUE(rig.RunProgram(head + (k == 0 ? "" : "G04 P100\n") + tail)) << rig.Token(0);
        EXPECT_TRUE(rig.PassesInOrder(path));
        rest[k] = rig.TicksAt({8, 2, 0});
    }
    EXPECT_EQ(rest[1] - rest[0], 10);  // 100 ms at 10 ms
    {
        NcRig rig;
        XArrItemD(rig.Nc()->GetArrAddr(OM_Gcode::ARR_CUTTER), 0)[0] = 2.0;
        ASSERT_TRUE(rig.RunProgram("G00 X0 Y-5 Z5\nG41 D1 G01 X0 Y0 F300\nZ-1\nX10\nY10\nG40 G00 Z5\n"))
            << rig.Token(0);
        EXPECT_TRUE(rig.PassesInOrder({{0, 2, 5}, {0, 2, -1}, {8, 2, -1}, {8, 10, -1}, {10, 10, 5}}));
        // From the lead-in's end down to the bottom of the plunge.
        size_t k = 0;
        while (k < rig.samples.size() && std::hypot(rig.samples[k].x, rig.samples[k].y - 2) > kTol)
            ++k;
        ASSERT_LT(k, rig.samples.size());
        for (; k < rig.samples.size() && rig.samples[k].z > -1 + kTol; ++k) {
            EXPECT_NEAR(rig.samples[k].x, 0, kTol);
            EXPECT_NEAR(rig.samples[k].y, 2, kTol);
        }
        EXPECT_LT(k, rig.samples.size());
    }
}

}  // namespace

namespace {

// Lines blended by superposition (TransitionMode 1) pass their junctions without standing
// still, though the program's command words carry its sequence numbers in their upper bits.
TEST(Gcode, SuperposedLinesPassTheirJunctions)
{
    NcRig rig;
    rig.SetIn(G::IN_ACC, 5.0);
    rig.Set(0, u"BufferMode", 3);
    rig.Set(0, u"TransitionMode", 1);
    rig.Set(0, u"TransitionParameter", 0.9);
    rig.Write(1, "G91 G01 F60\nX0.5\nX0.5\nX0.5\nX0.5\n");
    rig.Exec(0, true);
    int still = 0;
    bool moved = false;
    for (int k = 0; k < 2000 && rig.Out(u"Done") == 0 && rig.Out(u"Error") == 0; ++k) {
        rig.Step();
        moved = moved || rig.Vel(0) != 0.0;
        if (moved && rig.Vel(0) == 0.0 && rig.Pos(0) < 2.0 - 1e-9)
            ++still;
    }
    EXPECT_EQ(rig.Out(u"Done"), 1);
    EXPECT_EQ(still, 0);
    EXPECT_NEAR(rig.Pos(0), 2.0, 1e-9);
}

// A program of arcs of radius 0.5 to 20 and corners at the axes' velocity limit (F1800: 30 per
// second) with corner transitions: the group bounds each arc's and corner's speed by the
// axes' acceleration, so the program runs to its end with every axis within its limits.
TEST(Gcode, ArcsAndCornersAtFullFeedKeepTheAxesLimits)
{
    NcRig rig;
    rig.Set(0, u"BufferMode", 3);
    rig.Set(0, u"TransitionMode", 4);
    rig.Set(0, u"TransitionParameter", 0.01);
    rig.Write(1, "G01 F1800 X10\nG02 X10 Y1 I0 J0.5\nG01 X30\nG03 X30 Y41 I0 J20\nG01 X0 Y20\nX5 Y0\n"
                 "G03 X9 Y0 I2 J0\nG01 X0\n");
    rig.Exec(0, true);
    double aTop = 0.0;
    for (int k = 0; k < 20000 && rig.Out(u"Done") == 0 && rig.Out(u"Error") == 0; ++k) {
        rig.Step();
        for (int i = 0; i < 3; ++i)
            aTop = std::max(aTop, std::fabs(XOutDouble(rig.Axis(i), Ax::OUT_ACC)));
    }
    EXPECT_EQ(rig.Out(u"Done"), 1) << rig.Token(0);
    EXPECT_EQ(rig.Group()->StL(G::ST_ERR), 0);
    EXPECT_LE(aTop, 50.0 * kMcLimitTol);
    EXPECT_TRUE(rig.PassesInOrder({{10, 0, 0}, {10, 1, 0}, {30, 1, 0}, {30, 41, 0}, {0, 20, 0}, {5, 0, 0}, {9, 0, 0},
                                   {0, 0, 0}}));
}

// Lines entering arcs of radius 0.1 to 2 (G02, G03, a full circle) at F120 on axes of
// different jerk limits, the group's jerk the smallest of them: every axis's commanded jerk
// (the change of its commanded acceleration over a tick, which a jerk of at most J changes by
// at most J T) stays within its own limit, the planner's relative tolerance on top.
TEST(Gcode, ArcsKeepEveryAxisJerkLimit)
{
    const struct Case {
        double jerk[3];
    } cases[] = {{{5, 8, 20}}, {{8, 5, 20}}, {{12, 9, 6}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "jerk limits " << c.jerk[0] << " " << c.jerk[1] << " " << c.jerk[2]);
        NcRig rig;
        for (int i = 0; i < 3; ++i) {
            AxisParams p;
            p.vSys = 60, p.vAppl = 30, p.aSys = 100, p.aAppl = 50, p.dSys = 100, p.dAppl = 50, p.jerk = c.jerk[i];
            p.minPos = -1000, p.maxPos = 1000, p.swNeg = -500, p.swPos = 500;
            rig.SetParams(rig.Axis(i), p);
        }
        rig.SetIn(G::IN_JERK, std::min({c.jerk[0], c.jerk[1], c.jerk[2]}));
        rig.Write(1, "N10 G01 F120 X1\nN20 G02 X1.1 Y-0.1 I0 J-0.1\nN30 G01 Y-1\nN40 G03 X1.6 Y-1.5 I0.5 J0\n"
                     "N50 G01 X2\nN60 G02 X2 Y-1.5 I0 J0.25\nN70 G03 X4 Y0.5 I0 J2\n");
        rig.Exec(0, true);
        double aPrev[3] = {}, ratio = 0.0;
        for (int k = 0; k < 20000 && rig.Out(u"Done") == 0 && rig.Out(u"Error") == 0; ++k) {
            rig.Step();
            for (int i = 0; i < 3; ++i) {
                const double a = XOutDouble(rig.Axis(i), Ax::OUT_ACC);
                ratio = std::max(ratio, std::fabs(a - aPrev[i]) / rig.T() / c.jerk[i]);
                aPrev[i] = a;
            }
        }
        EXPECT_EQ(rig.Out(u"Done"), 1) << rig.Token(0);
        EXPECT_LE(ratio, kMcLimitTol);
        EXPECT_TRUE(rig.PassesInOrder({{1, 0, 0}, {1.1, -0.1, 0}, {1.1, -1, 0}, {1.6, -1.5, 0}, {2, -1.5, 0},
                                       {2, -1, 0}, {2, -1.5, 0}, {4, 0.5, 0}}));
    }
}

// Blends by superposition (TransitionMode 1): the rest of one command and the start of the
// next run at once and add up. Lines into lines (at a right angle, straight back, on at an
// angle), an arc into a line and a line into an arc, on axes of different acceleration,
// deceleration and jerk limits, the group's own the smallest of them: every axis's commanded
// acceleration and its change over a tick (at most J T for a jerk of at most J) stay within
// that axis's own limits, the planner's relative tolerance on top, and the program ends on its
// last end point.
TEST(Gcode, SuperposedBlendsKeepEveryAxisLimits)
{
    const struct Case {
        const char* name;
        double parameter;
        std::string text;
        P3 end;
        double acc[3], dec[3], jerk[3];
    } cases[] = {
        {"line, line at a right angle", 0.01, "G01 F120 X1\nY0.5\n", {1, 0.5, 0}, {40, 25, 50}, {30, 45, 50}, {8, 5, 20}},
        {"line, line straight back", 0.6, "G01 F120 X1\nX0.3\n", {0.3, 0, 0}, {40, 25, 50}, {30, 45, 50}, {5, 8, 20}},
        {"line, line on at an angle", 0.9, "G01 F120 X0.5 Y-0.25\nX1 Y-0.75 Z0.2\n", {1, -0.75, 0.2},
         {40, 25, 50}, {30, 45, 50}, {5, 8, 20}},
        {"arc, line", 0.01, "G01 F120 X1\nG02 X1.5 Y-0.5 I0 J-0.5\nG01 Y-1\n", {1.5, -1, 0}, {50, 60, 50},
         {55, 50, 50}, {6, 5, 9}},
        {"line, arc", 0.3, "G01 F120 X1\nG03 X1.5 Y0.5 I0 J0.5\n", {1.5, 0.5, 0}, {40, 25, 50}, {30, 45, 50},
         {6, 5, 20}},
        // Acceleration binds (a high jerk): braking and the way back add up.
        {"line, line straight back, acceleration", 0.9, "G01 F120 X1\nX0.3\n", {0.3, 0, 0}, {3, 4, 5},
         {2.5, 5, 4}, {400, 300, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NcRig rig;
        for (int i = 0; i < 3; ++i) {
            AxisParams p;
            p.vSys = 60, p.vAppl = 30, p.aSys = 100, p.aAppl = c.acc[i], p.dSys = 100, p.dAppl = c.dec[i];
            p.jerk = c.jerk[i], p.minPos = -1000, p.maxPos = 1000, p.swNeg = -500, p.swPos = 500;
            rig.SetParams(rig.Axis(i), p);
        }
        rig.SetIn(G::IN_ACC, std::min({c.acc[0], c.acc[1], c.acc[2], c.dec[0], c.dec[1], c.dec[2]}));
        rig.SetIn(G::IN_JERK, std::min({c.jerk[0], c.jerk[1], c.jerk[2]}));
        rig.Set(0, u"BufferMode", 3);
        rig.Set(0, u"TransitionMode", 1);
        rig.Set(0, u"TransitionParameter", c.parameter);
        rig.Write(1, c.text);
        rig.Exec(0, true);
        double aPrev[3] = {}, aRatio = 0.0, jRatio = 0.0;
        for (int k = 0; k < 20000 && rig.Out(u"Done") == 0 && rig.Out(u"Error") == 0; ++k) {
            rig.Step();
            for (int i = 0; i < 3; ++i) {
                const double a = XOutDouble(rig.Axis(i), Ax::OUT_ACC);
                aRatio = std::max(aRatio, std::fabs(a) / std::min(c.acc[i], c.dec[i]));
                jRatio = std::max(jRatio, std::fabs(a - aPrev[i]) / rig.T() / c.jerk[i]);
                aPrev[i] = a;
            }
        }
        EXPECT_EQ(rig.Out(u"Done"), 1) << rig.Token(0);
        EXPECT_LE(aRatio, kMcLimitTol);
        EXPECT_LE(jRatio, kMcLimitTol);
        const P3 at = rig.At();
        EXPECT_NEAR(at.x, c.end.x, kTol);
        EXPECT_NEAR(at.y, c.end.y, kTol);
        EXPECT_NEAR(at.z, c.end.z, kTol);
    }
}

}  // namespace

// A line ends within the planner's position tolerance of its target (1e-6 x 1000 T V, here
// 2.6e-6; this one about 1.6e-6 off) and the arc after it starts where the axes are: the arc,
// programmed consistently from the line's target, runs from there instead of being refused as
// ending at another radius (-702). Limits and program of a drawn case that was refused.
TEST(Gcode, ArcAfterALineThatLandedOffItsTargetWithinTheToleranceRuns)
{
    NcRig rig(3, 0.005);
    const double lims[3][3] = {{0.63020084724779546, 0.82876196512001066, 0.26338545948550801},
                               {0.52309351519740044, 2.4365244393612664, 0.74222213268306947},
                               {1.980217482889681, 2.1784413015328332, 5.0428259878739112}};
    for (int i = 0; i < 3; ++i) {
        AxisParams p;
        p.vSys = p.vAppl = lims[i][0];
        p.aSys = p.aAppl = lims[i][1];
        p.dSys = p.dAppl = lims[i][2];
        p.minPos = -1000, p.maxPos = 1000, p.swNeg = -900, p.swPos = 900;
        rig.SetParams(rig.Axis(i), p);
    }
    rig.SetIn(G::IN_VEL, 0.52309351519740044);
    rig.SetIn(G::IN_ACC, 0.26338545948550801);
    ASSERT_TRUE(rig.RunProgram("G90 G21\n"
                               "G02 X0.000682249 Y0.144877368 I0.205936676 J0.071470504 F25.712987179\n"
                               "G03 X-0.064923710 Y0.101366839 I0.031728581 J-0.119057115 F10.663304533\n"
                               "G01 X-0.171585184 Y0.212539603 F12.086526937\n"
                               "G02 X-0.065308995 Y0.316986241 I0.239574744 J-0.137479068 F10.492030991\n",
                               8000))
        << "ErrorID " << rig.Out(u"ErrorID");
    EXPECT_EQ(rig.Group()->StL(G::ST_ERR), 0);
    EXPECT_TRUE(rig.PassesInOrder({{-0.171585184, 0.212539603, 0}, {-0.065308995, 0.316986241, 0}}, 1e-5));
}
