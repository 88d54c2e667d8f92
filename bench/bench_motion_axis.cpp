// The axis block of the motion library: ns per Main of OM_Axis (input update included), the
// library loaded as a plug-in through the registry, with every supervision enabled: while
// disabled (following the drive), driven by a move (row 2 written every cycle as a driving
// block does), and coasting without a driving block.
//
// Every driven axis and master starts from rest and is brought to its velocity within its
// limits before the timing (RampFromRest): the axis refuses a row whose velocity steps beyond
// what its acceleration allows, as a master stepped from rest to 0.5 in one tick was.
//
// A moving MC_MoveAbsolute with its axis: ns per tick (the move's Main and the axis's), the
// move commanded back and forth between 0 and 1 at 1 ms, a new command at every Done (its
// planning included), without and with a jerk limit; the commands planned are counted.
//
// A braking MC_Halt with its axis at 1 ms: ns per tick (the axis's Main and the halt's), the
// axis set moving at 1.5 (alternately in each direction) whenever the last halt is Done and
// halted again, its start (take-over and plan) included; without and with a jerk limit. The
// median, 99th percentile and largest time of a tick are counters (p50_ns, p99_ns, max_ns);
// the halts are counted.
//
// A velocity move with its axis at 1 ms (re-planned by new override factors whenever it is
// InVelocity), and a superimposed move or halt on top of a driven main motion: ns per tick with
// the same percentile counters.
//
// A coordinated move block with its group of three axes at 1 ms: MCP_MoveLinearAbsolute
// commanded back and forth between two points, or MCP_MoveCircularAbsolute around half
// circles, a new command whenever the last is Done (its hand-over and the group's planning
// included): ns per tick of the move's Main and the group's Main, the axes' Mains outside the
// timing.
//
// A searching homing block (MCP_Home, mode 1, no home switch: the search reverses between the
// limit switches at +-1) and a torque-control block (MCP_TorqueControl, its direction turned at
// +-1) with their axes at 1 ms: ns per tick (the axis's Main and the block's), percentiles as the
// halt's.
//
// A velocity profile with its axis late in a long run of 3 or 599 segments: ns per tick with the
// halt's percentiles (the two should agree within 10 %); the planning of a 599-segment profile.
//
// The tracking block OM_Track with its axis at 1 ms under jerk control (MaxJerk 100): a position
// reference (TRACKP, vel 0) or a velocity reference (TRACKV, vel 1) moving along a sine, the
// rate over 10 ticks: ns per tick (the axis's Main and the block's), percentiles as the halt's;
// in_track is the share of ticks on which the reference was met exactly.
//
// The set-point interpolation OM_AxisSpline at 1 ms behind an axis at 10 ms that is commanded
// an analytic trajectory (a sine of amplitude 0.2 and 1 Hz; rows 0 to 2 exact): ns per Main
// of the interpolation, and as counters the largest |position step - velocity x period| of a
// call (max_step_err), the largest jump at a segment end (max_seam_jump: the step of the call
// that crosses a segment end less the mean velocity of its two calls times the period) and
// the largest distance from the trajectory (max_track_err).
//
// A ramping gear-in (MCP_GearIn) with its master and slave axes at 1 ms: the master commanded a
// sine of amplitude 0.5 and 1 rad/s, the ratio turned between 1 and -1 (the sense that brings
// the slave back toward 0) whenever the slave is InGear, so that the synchronisation ramp runs
// again and again (re-planned every tick): ns per tick of the master's, the slave's and the
// gear-in's Main, percentiles as the halt's; the ramps are counted. Without and with a jerk
// limit. The same with a jerk limit onto a master that accelerates at a0 for 0.9 s and at -a0
// for 0.9 s (a0 1, or 1.8 near the ramp's 2): the ramp's end velocity is searched each tick so
// that the plan ends where the accelerating target stands; ramp_share is the share of ticks
// the ramp runs.
//
// The NC program block with its group of three axes at 1 ms: ns per Main of the block while a
// program runs (p99_ns), and the stop-and-go of short G01 lines by their length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BlockFixtures.h"
#include "BlockRig.h"
#include "axis/McAxis.h"
#include "axis/McOverride.h"
#include "axis/McSpline.h"
#include "coord/McCoordMove.h"
#include "coupling/McCamIn.h"
#include "coupling/McCamTable.h"
#include "coupling/McCombine.h"
#include "coupling/McGear.h"
#include "executive/XCore.h"
#include "gcode/McGcode.h"
#include "grouptrack/McGroupTrack.h"
#include "laws/McCam.h"
#include "single/McHalt.h"
#include "single/McHome.h"
#include "single/McMove.h"
#include "single/McProfileMove.h"
#include "single/McTorque.h"
#include "single/McTrack.h"
#include "single/McVelocity.h"

namespace {

struct Setup : benchrig::BlockRig {
    Setup() : BlockRig(u"OM_Axis", 1, 0.0, 0.0, 0.001, u"MotionLib", u"MotionLib_T")
    {
        if (block == nullptr)
            return;
        ax = static_cast<OM_Axis*>(block);  // made by the class name OM_Axis
        const struct {
            XSHORT in;
            double v;
        } params[] = {{OM_Axis::IN_MAX_POS, 1e6},  {OM_Axis::IN_MIN_POS, -1e6}, {OM_Axis::IN_SW_LIM_POS, 9e5},
                      {OM_Axis::IN_SW_LIM_NEG, -9e5}, {OM_Axis::IN_V_SYS, 2.0},  {OM_Axis::IN_V_APPL, 1.0},
                      {OM_Axis::IN_A_SYS, 4.0},    {OM_Axis::IN_A_APPL, 1.0},  {OM_Axis::IN_D_SYS, 4.0},
                      {OM_Axis::IN_D_APPL, 1.0},   {OM_Axis::IN_MAX_LAG, 1e6}, {OM_Axis::IN_EN_LIM_POS, 1},
                      {OM_Axis::IN_EN_LIM_NEG, 1}, {OM_Axis::IN_EN_LAG, 1}};
        for (const auto& p : params)
            XSetPinDouble(&ins[p.in].xav, p.v);
        ok = block->Init(0) == 0 && block->Main() == 0;
    }
    OM_Axis* ax = nullptr;
    bool ok = false;
};

// The limits of the axes of the move, spline and group benches: +-100 with software limits at
// +-90, system/application velocity 4/2, acceleration and deceleration 20/10.
void SetBenchLimits(XBlock* axis)
{
    const struct {
        XSHORT in;
        double v;
    } params[] = {{OM_Axis::IN_MAX_POS, 100}, {OM_Axis::IN_MIN_POS, -100}, {OM_Axis::IN_SW_LIM_POS, 90},
                  {OM_Axis::IN_SW_LIM_NEG, -90}, {OM_Axis::IN_V_SYS, 4.0},  {OM_Axis::IN_V_APPL, 2.0},
                  {OM_Axis::IN_A_SYS, 20.0},    {OM_Axis::IN_A_APPL, 10.0}, {OM_Axis::IN_D_SYS, 20.0},
                  {OM_Axis::IN_D_APPL, 10.0}};
    for (const auto& p : params)
        XSetPinDouble(&axis->GetInAddr(p.in)->xav, p.v);
}

// Masters and driven axes start from rest: their velocity rises along a half cosine to v over
// kRampTicks ticks of 1 ms (acceleration up to pi v / 2 per second, jerk up to pi^2 v / 2 per
// second^2 over that second), so that every row a driving block writes agrees with the row
// before and keeps the axes' limits, as the axis requires. The state at time t from the start.
constexpr long kRampTicks = 1000;
McSva RampFromRest(double v, double t)
{
    constexpr double Tr = static_cast<double>(kRampTicks) * 0.001;
    if (t >= Tr)
        return McSva{v * (t - Tr / 2.0), v, 0.0};
    const double w = M_PI / Tr;
    return McSva{v / 2.0 * (t - std::sin(w * t) / w), v / 2.0 * (1.0 - std::cos(w * t)), v / 2.0 * w * std::sin(w * t)};
}

// A master's sine of amplitude amp and 1 rad/s in velocity's phase (velocity amp cos u) after
// the ramp from rest to amp: the state at time t from the start.
McSva MasterSine(double amp, double t)
{
    constexpr double Tr = static_cast<double>(kRampTicks) * 0.001;
    if (t < Tr)
        return RampFromRest(amp, t);
    const double u = t - Tr;
    return McSva{amp * Tr / 2.0 + amp * std::sin(u), amp * std::cos(u), -amp * std::sin(u)};
}

// Row 2 of a driven axis as a driving block writes it for the tick two ahead of tick (time
// (tick + 2) T), x the state there; the position as a step from row 1 (so that a rebased axis
// goes on from where it is) by the travel between the two ticks.
void WriteRow2(OM_Axis* ax, const McSva& x, double ds)
{
    ax->SetSt(OM_Axis::ST_S_T2, ax->St(OM_Axis::ST_S_T1) + ds);
    ax->SetSt(OM_Axis::ST_V_T2, x.v);
    ax->SetSt(OM_Axis::ST_A_T2, x.a);
}

enum Mode { kDisabled, kDriven, kCoasting };

void BM_AxisMain(benchmark::State& st)
{
    Setup s;
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded, block not created or Init failed");
        return;
    }
    const Mode mode = static_cast<Mode>(st.range(0));
    const double v = 0.5, T = 0.001;
    char mover = 0;
    XSHORT r = 0;
    long tick = 0;
    // The driving block's part: row 2 along the ramp from rest, then at constant velocity.
    auto drive = [&] {
        s.ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
        const double t2 = static_cast<double>(tick + 2) * T;
        const McSva x = RampFromRest(v, t2);
        WriteRow2(s.ax, x, x.s - RampFromRest(v, t2 - T).s);
        ++tick;
    };
    if (mode != kDisabled) {
        // Brought to v before the timing; coasting, the axis then goes on by itself.
        s.ax->SetStL(OM_Axis::ST_STATE, MC_DISCRETE);
        for (long k = 0; k < kRampTicks + 2; ++k) {
            drive();
            r |= s.block->Main();
        }
        if (mode == kCoasting)
            s.ax->SetStRef(OM_Axis::ST_ACT_MOVE, nullptr);
    }
    for (auto _ : st) {
        if (mode == kDriven)
            drive();
        r |= s.block->Main();
        benchmark::DoNotOptimize(s.outs[1]);
    }
    if (r != 0 || (mode == kCoasting && s.ax->State() != MC_CONTINUOUS))
        st.SkipWithError("Main failed or the axis left its state");
}
BENCHMARK(BM_AxisMain)->Arg(kDisabled)->Arg(kDriven)->Arg(kCoasting)->ArgNames({"disabled0_driven1_coasting2"});

// An axis and one block of class cls on it (its uAxis input holding the axis) in a task of 1 ms,
// with their pins, the bench limits and the jerk limit jerk, both initialised and the axis at
// StandStill after one cycle; ok is false when something failed.
struct AxisWithBlock {
    AxisWithBlock(const char16_t* cls, double jerk) : task(0.001)
    {
        g_Registry.Lock();
        axis = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
        block = dynamic_cast<XBlock*>(g_Registry.NewInstance(cls));
        g_Registry.Unlock();
        if (axis == nullptr || block == nullptr)
            return;
        task.AllocateBlockArray(2);
        task.AddBlock(axis);
        task.AddBlock(block);
        axis->SetOwnerSeq(&task);
        block->SetOwnerSeq(&task);
        ma.Give(axis);
        mb.Give(block);
        SetBenchLimits(axis);
        XSetPinDouble(&axis->GetInAddr(OM_Axis::IN_JERK)->xav, jerk);
        XAVSetRef(&block->GetInAddr(0)->xav, axis);
        ok = axis->Init(0) == 0 && block->Init(0) == 0 && axis->Main() == 0;
        ax = static_cast<OM_Axis*>(axis);  // made by the class name OM_Axis
        ax->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
    }
    benchrig::Task task;
    XBlock* axis = nullptr;
    XBlock* block = nullptr;
    OM_Axis* ax = nullptr;
    PinMemory ma, mb;
    bool ok = false;
};

// The median, 99th percentile and largest of the tick times ns (sorted in place) as counters.
void Percentiles(benchmark::State& st, std::vector<double>& ns)
{
    std::sort(ns.begin(), ns.end());
    st.counters["p50_ns"] = ns[ns.size() / 2];
    st.counters["p99_ns"] = ns[ns.size() * 99 / 100];
    st.counters["max_ns"] = ns.back();
}

// One tick of an axis and its block, timed as the iteration's manual time and kept in ns while
// there is room: the results of both Mains or'ed into r.
void TimedTick(benchmark::State& st, std::vector<double>& ns, XBlock* axis, XBlock* blk, XSHORT& r)
{
    const auto t0 = std::chrono::steady_clock::now();
    r |= axis->Main();
    r |= blk->Main();
    const auto t1 = std::chrono::steady_clock::now();
    const double dt = std::chrono::duration<double>(t1 - t0).count();
    st.SetIterationTime(dt);
    if (ns.size() < ns.capacity())
        ns.push_back(dt * 1e9);
}

void BM_MoveAbsoluteMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    AxisWithBlock b(u"MC_MoveAbsolute", st.range(0) != 0 ? 200.0 : 0.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    XBlock* axis = b.axis;
    XBlock* move = b.block;
    OM_Axis* ax = b.ax;
    double target = 1.0;
    long plans = 0;
    XSHORT r = 0;
    for (auto _ : st) {
        if (XOutBool(move, mcmove::OUT_DONE) || !XOutBool(move, mcmove::OUT_BUSY)) {
            const bool bExec = XInBool(move, mcmove::IN_EXEC);
            if (bExec)
                target = 1.0 - target;
            else
                ++plans;
            XSetPinDouble(&move->GetInAddr(mcmove::IN_TARGET)->xav, target);
            XSetPinBool(&move->GetInAddr(mcmove::IN_EXEC)->xav, !bExec);
        }
        r |= axis->Main();
        r |= move->Main();
        benchmark::DoNotOptimize(ax->St(OM_Axis::ST_S_T2));
    }
    if (r != 0 || XOutBool(move, mcmove::OUT_ERROR))
        st.SkipWithError("Main failed or the move failed");
    st.counters["plans"] = static_cast<double>(plans);
}
BENCHMARK(BM_MoveAbsoluteMain)->Arg(0)->Arg(1)->ArgNames({"jerk"});

void BM_HaltMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    constexpr double T = 0.001;
    AxisWithBlock b(u"MC_Halt", st.range(0) != 0 ? 200.0 : 0.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    XBlock* axis = b.axis;
    XBlock* halt = b.block;
    OM_Axis* ax = b.ax;
    _XAV* exec = &halt->GetInAddr(mchalt::IN_EXEC)->xav;
    char mover = 0;
    double v = 1.5;
    long halts = 0;
    XSHORT r = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    bool bMoving = false;
    for (auto _ : st) {
        if (!bMoving) {
            // The last halt is done: Execute falls (the hand-over), the axis is set moving the
            // other way as a driving block leaves it, and a new halt is started.
            XSetPinBool(exec, false);
            r |= axis->Main();
            r |= halt->Main();
            v = -v;
            const double s0 = ax->St(OM_Axis::ST_S);
            for (int k = 0; k < 3; ++k) {
                ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_S + 4 * k), s0 + k * v * T);
                ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_V + 4 * k), v);
                ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_A + 4 * k), 0.0);
            }
            ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
            ax->SetStL(OM_Axis::ST_STATE, MC_DISCRETE);
            XSetPinBool(exec, true);
            bMoving = true;
            ++halts;
        }
        TimedTick(st, ns, axis, halt, r);
        bMoving = !XOutBool(halt, mcmove::OUT_DONE);
    }
    if (r != 0 || XOutBool(halt, mcmove::OUT_ERROR) || ax->State() == MC_ERRORSTOP || ns.empty()) {
        st.SkipWithError("Main failed or the halt or the axis failed");
        return;
    }
    Percentiles(st, ns);
    st.counters["halts"] = static_cast<double>(halts);
}
BENCHMARK(BM_HaltMain)->Arg(0)->Arg(1)->ArgNames({"jerk"})->UseManualTime();

// A velocity move with its axis at 1 ms: ns per tick (the axis's Main and the move's), the
// move re-planned on the override bit whenever it is InVelocity (its planning included),
// between +1 and -1 unit/s (Direction, a parameter read at the re-plan); without and with a jerk limit; percentiles as the halt's.
void BM_MoveVelocityMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    AxisWithBlock b(u"MCP_MoveVelocity", st.range(0) != 0 ? 200.0 : 0.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    XBlock* mv = b.block;
    XSetPinDouble(&mv->GetInAddr(mcvel::IN_V)->xav, 1.0);
    XSetPinBool(&mv->GetInAddr(mcvel::IN_EXEC)->xav, true);
    long plans = 0;
    XSHORT r = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        const XLONG buf = b.ax->Buf() & ~MCB_OVERRIDE;
        const bool bReplan = XOutBool(mv, mcmove::OUT_DONE);
        if (bReplan) {
            _XAV* dir = &mv->GetInAddr(mcvel::IN_DIR)->xav;
            XSetPinLong(dir, XPinLong(dir) == mcvel::kDirPositive ? mcvel::kDirNegative : mcvel::kDirPositive);
            ++plans;
        }
        b.ax->SetStL(OM_Axis::ST_BUF, bReplan ? buf | MCB_OVERRIDE : buf);
        TimedTick(st, ns, b.axis, mv, r);
    }
    if (r != 0 || !XOutBool(mv, mcmove::OUT_BUSY) || b.ax->State() != MC_CONTINUOUS || ns.empty()) {
        st.SkipWithError("Main failed or the move or the axis failed");
        return;
    }
    Percentiles(st, ns);
    st.counters["plans"] = static_cast<double>(plans);
}
BENCHMARK(BM_MoveVelocityMain)->Arg(0)->Arg(1)->ArgNames({"jerk"})->UseManualTime();

// A searching homing block (kind 0) or a torque-control block (kind 1) with its axis at 1 ms.
void BM_HomeTorqueMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    const bool bTorque = st.range(0) != 0;
    AxisWithBlock b(bTorque ? u"MCP_TorqueControl" : u"MCP_Home", 0.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    XBlock* blk = b.block;
    auto set = [&](const char16_t* name, double v) {
        for (XSHORT k = 0; k < blk->GetInCount(); ++k)
            if (std::u16string(blk->GetInName(k)) == name)
                XSetPinDouble(&blk->GetInAddr(k)->xav, v);
    };
    XSetPinDouble(&b.axis->GetInAddr(OM_Axis::IN_MAX_TRQ)->xav, 100.0);
    set(u"Velocity", 1.0);
    if (bTorque) {
        for (auto [n, v] : {std::pair{u"Torque", 1.0}, {u"TorqueRamp", 100.0}, {u"kma", 1.0}, {u"Acceleration", 10.0},
                            {u"Deceleration", 10.0}, {u"Direction", 1.0}, {u"BufferMode", 1.0}})
            set(n, v);
    } else {
        for (auto [n, v] : {std::pair{u"Acceleration", 10.0}, {u"TorqueLimit", 50.0}, {u"TimeLimit", 1e9},
                            {u"DistanceLimit", 1e9}, {u"Direction", 1.0}, {u"HomingMode", 1.0}})
            set(n, v);
    }
    XSetPinBool(&blk->GetInAddr(mcmove::IN_EXEC)->xav, true);
    XSHORT r = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        const double p = b.ax->TotalPos();
        if (bTorque) {
            if (p > 1.0 || p < -1.0)
                set(u"Direction", p > 1.0 ? 3.0 : 1.0);
        } else {
            XSetPinBool(&b.axis->GetInAddr(OM_Axis::IN_LIMP)->xav, p > 1.0);
            XSetPinBool(&b.axis->GetInAddr(OM_Axis::IN_LIMN)->xav, p < -1.0);
        }
        TimedTick(st, ns, b.axis, blk, r);
    }
    if (r != 0 || !XOutBool(blk, mcmove::OUT_ACTIVE) || b.ax->State() == MC_ERRORSTOP || ns.empty()) {
        st.SkipWithError("Main failed or the block or the axis failed");
        return;
    }
    Percentiles(st, ns);
}
BENCHMARK(BM_HomeTorqueMain)->Arg(0)->Arg(1)->ArgNames({"torque"})->UseManualTime();

// A superimposed move (sup 1) or a superimposed halt (sup 0) with its axis at 1 ms, on top of a
// main motion that a driving block writes (velocity 0.5 cos t: its position stays within 0.5 of
// the start however long the case runs, and every row follows the one before as the axis
// requires): ns per tick (the axis's Main and the block's), a new command whenever the last is
// Done (Execute low for one tick): the move by +-0.5, the halt of a second trajectory set
// moving at +-0.4 as a superimposed move leaves it.
void BM_SuperimposedMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    constexpr double T = 0.001, v = 0.5;
    const bool bMove = st.range(0) != 0;
    AxisWithBlock b(bMove ? u"MCP_MoveSuperimposed" : u"MCP_HaltSuperimposed", 0.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    OM_Axis* ax = b.ax;
    XBlock* blk = b.block;
    _XAV* exec = &blk->GetInAddr(mcmove::IN_EXEC)->xav;
    if (bMove) {
        XSetPinDouble(&blk->GetInAddr(mcmove::IN_V)->xav, 0.4);
        XSetPinDouble(&blk->GetInAddr(mcmove::IN_A)->xav, 1.0);
        XSetPinDouble(&blk->GetInAddr(mcmove::IN_D)->xav, 1.0);
    } else {
        // Below the axis's limit by more than the main motion's acceleration.
        XSetPinDouble(&blk->GetInAddr(mchalt::IN_D)->xav, 1.0);
    }
    char mover = 0, sup = 0;
    ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
    ax->SetStL(OM_Axis::ST_STATE, MC_CONTINUOUS);
    auto main = [&](long k) {
        const double t = static_cast<double>(k) * T;
        return McSva{v * std::sin(t), v * std::cos(t), -v * std::sin(t)};
    };
    for (int k = 0; k < 3; ++k) {
        const McSva x = main(k);
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_S + 4 * k), x.s);
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_V + 4 * k), x.v);
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_A + 4 * k), x.a);
    }
    long tick = 0;
    double dist = 0.5, v2 = -0.4;
    // The halt's second trajectory is brought to +-0.4 first, as a superimposed move would
    // (the bench its owner, acceleration 5), while Execute is low.
    bool bRamp = !bMove;
    auto row2 = [](XSHORT first) { return static_cast<XSHORT>(first + 8); };
    long commands = 0;
    XSHORT r = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        const bool bExec = XPinBool(exec), bDone = XOutBool(blk, mcmove::OUT_DONE);
        if (bMove) {
            if (!bExec) {
                dist = -dist;
                XSetPinDouble(&blk->GetInAddr(mcmove::IN_TARGET)->xav, dist);
                ++commands;
            }
            XSetPinBool(exec, !bExec || !bDone);
        } else if (bRamp) {
            if (ax->StRef(OM_Axis::ST_ACT_MOVE2) == nullptr) {
                v2 = -v2;
                ax->SetStRef(OM_Axis::ST_ACT_MOVE2, &sup);
                ax->SetStL(OM_Axis::ST_BUF, ax->Buf() | MCB_SUPERIMPOSED);
            }
            const double v1 = ax->St(OM_Axis::ST_V2_T1), dv = std::clamp(v2 - v1, -5.0 * T, 5.0 * T);
            ax->SetSt(row2(OM_Axis::ST_S2), ax->St(OM_Axis::ST_S2_T1) + (v1 + dv / 2.0) * T);
            ax->SetSt(row2(OM_Axis::ST_V2), v1 + dv);
            ax->SetSt(row2(OM_Axis::ST_A2), dv / T);
            if (v1 + dv == v2) {
                bRamp = false;
                XSetPinBool(exec, true);
                ++commands;
            }
        } else if (bExec && bDone) {
            XSetPinBool(exec, false);
            bRamp = true;
        }
        // The driving block's part: row 2.
        ++tick;
        const McSva x = main(tick + 2);
        WriteRow2(ax, x, x.s - main(tick + 1).s);
        TimedTick(st, ns, b.axis, blk, r);
    }
    if (r != 0 || XOutBool(blk, mcmove::OUT_ERROR) || ax->State() == MC_ERRORSTOP || ns.empty()) {
        st.SkipWithError("Main failed or the block or the axis failed");
        return;
    }
    Percentiles(st, ns);
    st.counters["commands"] = static_cast<double>(commands);
}
BENCHMARK(BM_SuperimposedMain)->Arg(0)->Arg(1)->ArgNames({"sup"})->UseManualTime();

void BM_SplineFollowsAnalyticTrajectory(benchmark::State& st)
{
    constexpr double T = 0.01, P = 0.001, A = 0.2, w = 2.0 * 3.141592653589793;
    auto f = [&](double t, double* v, double* a) {
        *v = A * w * std::cos(w * t);
        *a = -A * w * w * std::sin(w * t);
        return A * std::sin(w * t);
    };
    Setup s;  // the axis, in a task of period 1 ms that the axis does not use below
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    benchrig::Task slow(T), fast(P);
    g_Registry.Lock();
    XBlock* axis = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
    XBlock* out = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_AxisOut"));
    XBlock* spline = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_AxisSpline"));
    g_Registry.Unlock();
    if (axis == nullptr || out == nullptr || spline == nullptr) {
        st.SkipWithError("classes missing");
        return;
    }
    slow.AllocateBlockArray(2);
    slow.AddBlock(axis);
    slow.AddBlock(out);
    fast.AllocateBlockArray(1);
    fast.AddBlock(spline);
    axis->SetOwnerSeq(&slow);
    out->SetOwnerSeq(&slow);
    spline->SetOwnerSeq(&fast);
    PinMemory ma, mo, ms;
    ma.Give(axis);
    mo.Give(out);
    ms.Give(spline);
    OM_Axis* ax = static_cast<OM_Axis*>(axis);  // made by the class name OM_Axis
    SetBenchLimits(axis);
    XAVSetRef(&out->GetInAddr(0)->xav, axis);
    XAVSetRef(&spline->GetInAddr(0)->xav, axis);
    if (axis->Init(0) != 0 || out->Init(0) != 0 || spline->Init(0) != 0 || axis->Main() != 0) {
        st.SkipWithError("Init failed");
        return;
    }
    char mover = 0;
    ax->SetStL(OM_Axis::ST_STATE, MC_DISCRETE);
    ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
    auto writeRow = [&](int k, double t) {
        double v, a;
        const double p = f(t, &v, &a);
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_S + 4 * k), p - ax->St(OM_Axis::ST_S0));
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_V + 4 * k), v);
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_A + 4 * k), a);
    };
    for (int k = 0; k <= 2; ++k)
        writeRow(k, k * T);
    long tick = 0, call = 0;
    double maxStep = 0.0, maxSeam = 0.0, lastPos = NAN, lastVel = 0.0, lastTime = 0.0;
    XSHORT r = 0;
    for (auto _ : st) {
        if (call % 10 == 0) {
            r |= axis->Main();
            ++tick;
            writeRow(2, (tick + 2) * T);
            r |= out->Main();
        }
        r |= spline->Main();
        ++call;
        const double pos = XOutDouble(spline, OM_AxisSpline::OUT_POS), vel = XOutDouble(spline, OM_AxisSpline::OUT_VEL);
        const double time = XStatDouble(spline, OM_AxisSpline::ST_TIME);
        if (call > 20) {
            maxStep = std::fmax(maxStep, std::fabs(pos - lastPos - vel * P));
            if (time < lastTime)
                maxSeam = std::fmax(maxSeam, std::fabs(pos - lastPos - (vel + lastVel) / 2.0 * P));
        }
        lastPos = pos;
        lastVel = vel;
        lastTime = time;
    }
    if (r != 0)
        st.SkipWithError("Main failed");
    st.counters["max_step_err"] = maxStep;
    st.counters["max_seam_jump"] = maxSeam;
}
BENCHMARK(BM_SplineFollowsAnalyticTrajectory);

// A group of n axes in a task of period T, with an optional block of class sExtra run after
// the group: every block with its pins and initialised, the axes in the group's places, the
// group and its axes in Standby. ok is false when a block was not created or not initialised.
struct GroupOfAxes {
    GroupOfAxes(int n, double T, const char16_t* sExtra = nullptr) : task(T)
    {
        g_Registry.Lock();
        group = static_cast<OM_AxesGroup*>(dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_AxesGroup")));
        if (sExtra != nullptr)
            extra = dynamic_cast<XBlock*>(g_Registry.NewInstance(sExtra));
        for (int i = 0; i < n; ++i)
            axes.push_back(dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis")));
        g_Registry.Unlock();
        std::vector<XBlock*> all{group};
        if (sExtra != nullptr)
            all.push_back(extra);
        all.insert(all.end(), axes.begin(), axes.end());
        for (XBlock* b : all)
            if (b == nullptr)
                return;
        task.AllocateBlockArray(static_cast<XSHORT>(all.size()));
        for (XBlock* b : all) {
            task.AddBlock(b);
            b->SetOwnerSeq(&task);
            mem.push_back(std::make_unique<PinMemory>());
            mem.back()->Give(b);
        }
        for (XBlock* a : axes)
            SetBenchLimits(a);
        const struct {
            XSHORT in;
            double v;
        } gin[] = {{OM_AxesGroup::IN_MCS, double(n)}, {OM_AxesGroup::IN_ACS, double(n)},
                   {OM_AxesGroup::IN_POS, 3.0},      {OM_AxesGroup::IN_VEL, 1.0},
                   {OM_AxesGroup::IN_ACC, 2.0}};
        for (const auto& p : gin)
            XSetPinDouble(&group->GetInAddr(p.in)->xav, p.v);
        ok = group->Init(0) == 0 && (extra == nullptr || extra->Init(0) == 0);
        for (int i = 0; i < n; ++i) {
            ok = ok && axes[static_cast<size_t>(i)]->Init(0) == 0;
            reinterpret_cast<void**>(group->GetArrAddr(OM_AxesGroup::ARR_AXES)->pData)[i] =
                axes[static_cast<size_t>(i)];
            static_cast<OM_Axis*>(axes[static_cast<size_t>(i)])->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
        }
        group->SetStL(OM_AxesGroup::ST_STATE, MC_STANDSTILL);
    }

    benchrig::Task task;
    OM_AxesGroup* group = nullptr;
    XBlock* extra = nullptr;
    std::vector<XBlock*> axes;
    std::vector<std::unique_ptr<PinMemory>> mem;
    bool ok = false;
};

// The axes group OM_AxesGroup with n axes at 1 ms moving back and forth along a line in
// machine coordinates (velocity 1, acceleration 2, no jerk; each command written into the
// active slot when the group is idle again, as a move block does): ns per Main of the group
// alone (its sampling and the writes into the axes included), the axes' own Mains run
// outside the timing.
void BM_GroupMain(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    constexpr double T = 0.001;
    Setup base;  // loads the library
    if (!base.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    GroupOfAxes g(n, T);
    if (!g.ok) {
        st.SkipWithError("Init failed");
        return;
    }
    OM_AxesGroup* group = g.group;
    const std::vector<XBlock*>& axes = g.axes;
    char mover = 0;
    double sign = 1.0;
    XSHORT r = 0;
    long moves = 0;
    for (auto _ : st) {
        if (group->StRef(OM_AxesGroup::ST_MOVE_ACT) == nullptr) {
            double* par = group->Arr(OM_AxesGroup::ARR_PAR_ACT);
            par[1] = 1.0;
            par[2] = 2.0;
            for (int i = 0; i < n; ++i)
                par[4 + i] = sign * (i < 3 ? 0.2 : 0.02);
            sign = -sign;
            group->SetStW(OM_AxesGroup::ST_CMD_ACT, MCK_LINEAR | MCC_ABORTING | MCC_MCS);
            group->SetStRef(OM_AxesGroup::ST_MOVE_ACT, &mover);
            ++moves;
        }
        const auto t0 = std::chrono::steady_clock::now();
        r |= group->Main();
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        for (XBlock* a : axes)
            r |= a->Main();
    }
    if (r != 0 || group->StL(OM_AxesGroup::ST_ERR) != 0)
        st.SkipWithError("Main failed or the group stopped with an error");
    st.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_GroupMain)->Arg(3)->Arg(6)->ArgNames({"axes"})->UseManualTime();

// The group tracking block OM_GroupTrack driving a group of n axes at 1 ms along a position
// reference of sines (periods of 4 s and more, small amplitudes: after the catch-up of the
// start it follows directly, in_track the last tick's InTrack); range 1: jerk limit. ns per Main of the
// block alone (its tracking steps for every coordinate), the group and the axes run outside
// the timing; p99_ns is the 99th percentile of the timed Mains.
void BM_GroupTrackMain(benchmark::State& st)
{
    const int n = static_cast<int>(st.range(0));
    const bool bJerk = st.range(1) != 0;
    constexpr double T = 0.001;
    Setup base;  // loads the library
    if (!base.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    GroupOfAxes g(n, T, u"OM_GroupTrack");
    if (!g.ok) {
        st.SkipWithError("Init failed");
        return;
    }
    OM_AxesGroup* group = g.group;
    XBlock* trk = g.extra;
    std::vector<double> ref(16, 0.0);
    _XABV arr{};
    arr.avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAE_ACTIVE);
    arr.nElemSize = 8;
    arr.nRows = 1;
    arr.lByteSize = 16 * 8;
    arr.lHead = n * 8;
    arr.lTail = 0;
    arr.pData = reinterpret_cast<XBYTE*>(ref.data());
    XSetPinDouble(&group->GetInAddr(OM_AxesGroup::IN_POS)->xav, n < 3 ? n : 3);
    // The block's limits are the group's (0 takes them); a jerk of 1000 keeps sines of these
    // accelerations within one tick's jerk.
    XSetPinDouble(&group->GetInAddr(OM_AxesGroup::IN_JERK)->xav, bJerk ? 1000.0 : 0.0);
    XAVSetRef(&trk->GetInAddr(OM_GroupTrack::IN_GROUP)->xav, group);
    XAVSetRef(&trk->GetInAddr(OM_GroupTrack::IN_POSVEL)->xav, &arr);
    XSetPinDouble(&trk->GetInAddr(OM_GroupTrack::IN_LEN)->xav, 3.0);
    XSetPinDouble(&trk->GetInAddr(OM_GroupTrack::IN_TRACKP)->xav, 1.0);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    XSHORT r = 0;
    long k = 0;
    for (auto _ : st) {
        const double t = static_cast<double>(k++) * T;
        for (int i = 0; i < n; ++i)
            ref[static_cast<size_t>(i)] = (0.05 + 0.01 * i) * std::sin(2.0 * M_PI * t / (4.0 + i));
        const auto t0 = std::chrono::steady_clock::now();
        r |= trk->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(d);
        if (ns.size() < ns.capacity())
            ns.push_back(d * 1e9);
        r |= group->Main();
        for (XBlock* a : g.axes)
            r |= a->Main();
    }
    if (r != 0 || XOutBool(trk, OM_GroupTrack::OUT_ERROR) || group->StL(OM_AxesGroup::ST_ERR) != 0)
        st.SkipWithError("Main failed or the tracking ended with an error");
    if (!ns.empty()) {
        const size_t i99 = ns.size() * 99 / 100;
        std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(i99), ns.end());
        st.counters["p99_ns"] = ns[i99];
    }
    st.counters["in_track"] = XOutBool(trk, OM_GroupTrack::OUT_IN_TRACK) ? 1.0 : 0.0;
}
BENCHMARK(BM_GroupTrackMain)
    ->ArgsProduct({{2, 3, 4, 5, 6}, {0, 1}})
    ->ArgNames({"axes", "jerk"})
    ->UseManualTime();

// Coordinated move block plus group (see the top of this file); range 0: 0 linear, 1 circular.
void BM_CoordMoveWithGroup(benchmark::State& st)
{
    constexpr int n = 3;
    constexpr double T = 0.001;
    const bool bArc = st.range(0) != 0;
    Setup base;  // loads the library
    if (!base.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    GroupOfAxes g(n, T, bArc ? u"MCP_MoveCircularAbsolute" : u"MCP_MoveLinearAbsolute");
    if (!g.ok) {
        st.SkipWithError("Init failed");
        return;
    }
    OM_AxesGroup* group = g.group;
    XBlock* mv = g.extra;
    const std::vector<XBlock*>& axes = g.axes;
    XAVSetRef(&mv->GetInAddr(mccoord::IN_GROUP)->xav, group);
    // MCS; the same velocity and acceleration as the group (the MCP_ arc takes no default).
    const XSHORT inCoord = bArc ? 7 : 5;
    XSetPinDouble(&mv->GetInAddr(inCoord)->xav, 2.0);
    XSetPinDouble(&mv->GetInAddr(static_cast<XSHORT>(inCoord - 3))->xav, 1.0);
    XSetPinDouble(&mv->GetInAddr(static_cast<XSHORT>(inCoord - 2))->xav, 2.0);
    double* target = reinterpret_cast<double*>(mv->GetArrAddr(0)->pData);
    double* aux = bArc ? reinterpret_cast<double*>(mv->GetArrAddr(1)->pData) : nullptr;
    double sign = 1.0;
    XSHORT r = 0;
    long moves = 0;
    auto command = [&] {
        // Half circles about (0.1, 0, 0), or lines, between (0, 0, 0) and (0.2, 0, 0).
        target[0] = sign > 0.0 ? 0.2 : 0.0;
        target[1] = target[2] = 0.0;
        if (aux != nullptr) {
            aux[0] = 0.1;
            aux[1] = 0.1 * sign;
            aux[2] = 0.0;
        }
        sign = -sign;
        XSetPinDouble(&mv->GetInAddr(mccoord::IN_EXEC)->xav, 1.0);
        ++moves;
    };
    command();
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        r |= mv->Main();
        r |= group->Main();
        const auto t1 = std::chrono::steady_clock::now();
        st.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        for (XBlock* a : axes)
            r |= a->Main();
        if (XOutBool(mv, mccoord::OUT_ERROR))
            break;
        if (XOutBool(mv, mccoord::OUT_DONE))
            XSetPinDouble(&mv->GetInAddr(mccoord::IN_EXEC)->xav, 0.0);
        else if (XInLong(mv, mccoord::IN_EXEC) == 0 && !XOutBool(mv, mccoord::OUT_BUSY))
            command();
    }
    if (r != 0 || XOutBool(mv, mccoord::OUT_ERROR) || group->StL(OM_AxesGroup::ST_ERR) != 0)
        st.SkipWithError("Main failed or the command ended with an error");
    st.counters["moves"] = static_cast<double>(moves);
}
BENCHMARK(BM_CoordMoveWithGroup)->Arg(0)->Arg(1)->ArgNames({"arc"})->UseManualTime();

// The tracking block with its axis (see the top of this file); range 0: 0 positions, 1 velocities.
void BM_TrackMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    const bool bVel = st.range(0) != 0;
    AxisWithBlock b(u"OM_Track", 100.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    XBlock* trk = b.block;
    XSetPinDouble(&trk->GetInAddr(OM_Track::IN_LEN)->xav, 10.0);
    XSetPinBool(&trk->GetInAddr(bVel ? OM_Track::IN_TRACKV : OM_Track::IN_TRACKP)->xav, true);
    constexpr double T = 0.001, amp = 0.2, w = 2.0 * M_PI * 0.5;
    _XAV* posvel = &trk->GetInAddr(OM_Track::IN_POSVEL)->xav;
    XSHORT r = 0;
    long k = 0, inTrack = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        const double t = static_cast<double>(k++) * T;
        XSetPinDouble(posvel, bVel ? amp * w * std::cos(w * t) : amp * std::sin(w * t));
        TimedTick(st, ns, b.axis, trk, r);
        inTrack += XOutBool(trk, OM_Track::OUT_IN_TRACK) ? 1 : 0;
    }
    if (r != 0 || !XOutBool(trk, OM_Track::OUT_ACTIVE) || b.ax->State() == MC_ERRORSTOP || ns.empty()) {
        st.SkipWithError("Main failed or the block or the axis failed");
        return;
    }
    Percentiles(st, ns);
    st.counters["in_track"] = static_cast<double>(inTrack) / static_cast<double>(k);
}
BENCHMARK(BM_TrackMain)->Arg(0)->Arg(1)->ArgNames({"vel"})->UseManualTime();
//
// The NC program block OM_Gcode on a group of three axes at 1 ms, its program in a temporary
// data directory: the directory set as the runtime's data directory while the object lives.
struct NcBench {
    explicit NcBench(const std::string& program) : g(3, 0.001, u"OM_Gcode")
    {
        char tmpl[] = "/tmp/orv_ncbench_XXXXXX";
        if (!g.ok || mkdtemp(tmpl) == nullptr)
            return;
        dir = tmpl;
        std::copy(g_sDataPath, g_sDataPath + XCORE_PATH_SIZE, saved);
        const std::u16string wide(dir.begin(), dir.end());
        std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, g_sDataPath);
        FILE* f = std::fopen((dir + "/0001.nc").c_str(), "w");
        if (f == nullptr)
            return;
        std::fputs(program.c_str(), f);
        std::fclose(f);
        nc = g.extra;
        XSetPinDouble(&g.group->GetInAddr(OM_AxesGroup::IN_VEL)->xav, 2.0);
        XSetPinDouble(&g.group->GetInAddr(OM_AxesGroup::IN_ACC)->xav, 10.0);
        XAVSetRef(&nc->GetInAddr(OM_Gcode::IN_GROUP)->xav, g.group);
        XSetPinDouble(&nc->GetInAddr(OM_Gcode::IN_MAIN)->xav, 1.0);
        ok = true;
    }
    ~NcBench()
    {
        if (!dir.empty()) {
            std::copy(saved, saved + XCORE_PATH_SIZE, g_sDataPath);
            std::remove((dir + "/0001.nc").c_str());
            rmdir(dir.c_str());
        }
    }
    void Set(XSHORT in, double v) const { XSetPinDouble(&nc->GetInAddr(in)->xav, v); }

    GroupOfAxes g;
    XBlock* nc = nullptr;
    std::string dir;
    XCHAR saved[XCORE_PATH_SIZE] = {};
    bool ok = false;
};

// OM_Gcode running a program of 400 short lines, arcs and dwells on its group (restarted at
// every Done): ns per Main of the block alone (reading, interpretation, transfer and hand-over
// included), the group and the axes run outside the timing; p99_ns is the 99th percentile of the
// timed Mains, lines the NC lines executed.
void BM_GcodeMain(benchmark::State& st)
{
    Setup base;  // loads the library
    if (!base.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    std::string program = "G90 G01 F6\n";
    for (int k = 0; k < 100; ++k)
        program += "N" + std::to_string(4 * k) + " X0.05 (out)\nY0.05\nG02 X0 Y0.05 I-0.025 J0\nG01 X0 Y0\n";
    program += "G04 P3\n";
    NcBench b(program);
    if (!b.ok) {
        st.SkipWithError("Init failed");
        return;
    }
    std::vector<double> ns;
    ns.reserve(1 << 20);
    XSHORT r = 0;
    long runs = 0;
    b.Set(OM_Gcode::IN_EXEC, 1.0);
    for (auto _ : st) {
        r |= b.g.group->Main();
        const auto t0 = std::chrono::steady_clock::now();
        r |= b.nc->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double d = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(d);
        if (ns.size() < ns.capacity())
            ns.push_back(d * 1e9);
        for (XBlock* a : b.g.axes)
            r |= a->Main();
        if (XOutBool(b.nc, OM_Gcode::OUT_DONE)) {
            ++runs;
            b.Set(OM_Gcode::IN_EXEC, 0.0);
            r |= b.nc->Main();
            b.Set(OM_Gcode::IN_EXEC, 1.0);
        }
    }
    if (r != 0 || XOutBool(b.nc, OM_Gcode::OUT_ERROR) || b.g.group->StL(OM_AxesGroup::ST_ERR) != 0)
        st.SkipWithError(("Main failed or the program ended with an error " + std::to_string(r) + " " +
                          std::to_string(XOutLong(b.nc, OM_Gcode::OUT_ERROR_ID)) + " " +
                          std::to_string(b.g.group->StL(OM_AxesGroup::ST_ERR))).c_str());
    if (!ns.empty()) {
        const size_t i99 = ns.size() * 99 / 100;
        std::nth_element(ns.begin(), ns.begin() + static_cast<std::ptrdiff_t>(i99), ns.end());
        st.counters["p99_ns"] = ns[i99];
    }
    st.counters["runs"] = static_cast<double>(runs);
}
BENCHMARK(BM_GcodeMain)->UseManualTime();

// Stop-and-go of short G01 lines: a program of 40 lines of length range(0) um at 1 mm/s
// (BufferMode 3; TransitionMode range(1): 0 none, 1 blending below the transition velocity 0.5),
// collinear along X or (range(2) 1) a staircase turning between X and Y, run once at 1 ms;
// stops counts the ticks between the first and the last line at which the axes stood still,
// so the shortest length with stops 0 is the shortest line run without stop-and-go. The time
// is that of the whole program (the group's and the axes' Mains included).
void BM_GcodeShortestG01(benchmark::State& st)
{
    Setup base;  // loads the library
    if (!base.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    const double len = static_cast<double>(st.range(0)) * 1e-3;  // in mm
    std::string program = "G91 G01 F60\n";
    for (int k = 0; k < 40; ++k)
        program += (st.range(2) != 0 && k % 2 == 1 ? "Y" : "X") + std::to_string(len) + "\n";
    long stops = 0, ticks = 0;
    XLONG err = 0;
    bool done = true;
    for (auto _ : st) {
        NcBench b(program);
        if (!b.ok) {
            st.SkipWithError("Init failed");
            return;
        }
        b.Set(OM_Gcode::IN_BUF, 3.0);
        b.Set(OM_Gcode::IN_TM, static_cast<double>(st.range(1)));
        b.Set(OM_Gcode::IN_TP, 0.5);
        b.Set(OM_Gcode::IN_EXEC, 1.0);
        stops = ticks = 0;
        bool moved = false;
        for (int k = 0; k < 200000 && !XOutBool(b.nc, OM_Gcode::OUT_DONE) && !XOutBool(b.nc, OM_Gcode::OUT_ERROR);
             ++k) {
            b.g.group->Main();
            b.nc->Main();
            for (XBlock* a : b.g.axes)
                a->Main();
            const double x = XOutDouble(b.g.axes[0], OM_Axis::OUT_POS), v = XOutDouble(b.g.axes[0], OM_Axis::OUT_VEL);
            moved = moved || v != 0.0;
            const double y = XOutDouble(b.g.axes[1], OM_Axis::OUT_POS), vy = XOutDouble(b.g.axes[1], OM_Axis::OUT_VEL);
            moved = moved || vy != 0.0;
            if (moved && v == 0.0 && vy == 0.0 && x + y < 40 * len - 1e-9)
                ++stops;
            ++ticks;
        }
        done = done && XOutBool(b.nc, OM_Gcode::OUT_DONE);
        err = XOutLong(b.nc, OM_Gcode::OUT_ERROR_ID);
    }
    if (!done)
        st.SkipWithError(("the program did not end Done: " + std::to_string(err) + " after " + std::to_string(ticks) +
                          " ticks").c_str());
    st.counters["stops"] = static_cast<double>(stops);
    st.counters["ticks"] = static_cast<double>(ticks);
}
BENCHMARK(BM_GcodeShortestG01)->ArgsProduct({{10, 50, 200, 500}, {0, 1}, {0, 1}})->ArgNames({"um", "tm", "stairs"});

}  // namespace

// The gear-in ramp bench below: the master's state at time t (relative to its start), its
// travel from t - T in *ds.
using MasterAt = std::function<McSva(double t, double* ds)>;

// bHalve: a ratio already toward 0 at InGear is halved or doubled, so that a ramp runs again,
// and the slave's position range is 1e6 either way (its position wanders: the master turns
// within a ramp).
void GearInRamp(benchmark::State& st, bool bJerk, const MasterAt& at, bool bHalve = false)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    constexpr double T = 0.001;
    benchrig::Task task(T);
    g_Registry.Lock();
    XBlock* master = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
    XBlock* slave = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
    XBlock* gear = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"MCP_GearIn"));
    g_Registry.Unlock();
    if (master == nullptr || slave == nullptr || gear == nullptr) {
        st.SkipWithError("classes missing");
        return;
    }
    task.AllocateBlockArray(3);
    PinMemory mm, ms, mg;
    for (auto [b, m] : {std::pair{master, &mm}, {slave, &ms}, {gear, &mg}}) {
        task.AddBlock(b);
        b->SetOwnerSeq(&task);
        m->Give(b);
    }
    for (XBlock* ax : {master, slave}) {
        SetBenchLimits(ax);
        XSetPinDouble(&ax->GetInAddr(OM_Axis::IN_JERK)->xav, bJerk ? 200.0 : 0.0);
    }
    if (bHalve)
        for (const auto [in, v] : {std::pair{OM_Axis::IN_MAX_POS, 1e6}, {OM_Axis::IN_MIN_POS, -1e6},
                                   {OM_Axis::IN_SW_LIM_POS, 0.9e6}, {OM_Axis::IN_SW_LIM_NEG, -0.9e6}})
            XSetPinDouble(&slave->GetInAddr(in)->xav, v);
    XAVSetRef(&gear->GetInAddr(0)->xav, master);
    XAVSetRef(&gear->GetInAddr(1)->xav, slave);
    const struct {
        XSHORT in;
        double v;
    } pars[] = {{3, 1.0}, {4, 1.0}, {5, 2.0}, {6, 2.0}, {7, bJerk ? 100.0 : -1.0}, {8, 1.0}};
    for (const auto& p : pars)
        XSetPinDouble(&gear->GetInAddr(p.in)->xav, p.v);
    bool ok = master->Init(0) == 0 && slave->Init(0) == 0 && gear->Init(0) == 0 && master->Main() == 0 &&
              slave->Main() == 0;
    OM_Axis* m = static_cast<OM_Axis*>(master);  // made by the class name OM_Axis
    OM_Axis* sl = static_cast<OM_Axis*>(slave);
    m->SetStL(OM_Axis::ST_STATE, MC_CONTINUOUS);
    sl->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
    char mover = 0;
    m->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
    XSetPinBool(&gear->GetInAddr(2)->xav, true);
    // The master's motion, row 2 written as a driving block before the axis does.
    long tick = 0, ramps = 0, rampTicks = 0;
    auto drive = [&] {
        double ds = 0.0;
        const McSva x = at(static_cast<double>(tick + 2) * T, &ds);
        WriteRow2(m, x, ds);
    };
    XSHORT r = 0;
    // The master's ramp from rest, the gear-in ramping along, before the timing.
    for (long k = 0; k < kRampTicks; ++k) {
        drive();
        ++tick;
        r |= master->Main();
        r |= slave->Main();
        r |= gear->Main();
    }
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        if (XOutBool(gear, 2)) {  // InGear: the other sense, toward 0
            const double pos = sl->TotalPos(), vm = m->St(OM_Axis::ST_V);
            const XLONG num = pos * vm > 0.0 ? -1 : 1;
            if (num != XPinLong(&gear->GetInAddr(3)->xav)) {
                XSetPinLong(&gear->GetInAddr(3)->xav, num);
                ++ramps;
            } else if (bHalve) {  // toward 0 already: the ratio halved or doubled
                XSetPinLong(&gear->GetInAddr(4)->xav, XPinLong(&gear->GetInAddr(4)->xav) == 1 ? 2 : 1);
                ++ramps;
            }
        }
        rampTicks += !XOutBool(gear, 2);
        drive();
        const auto t0 = std::chrono::steady_clock::now();
        r |= master->Main();
        r |= slave->Main();
        r |= gear->Main();
        const auto t1 = std::chrono::steady_clock::now();
        ++tick;
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    if (!ok || r != 0 || !XOutBool(gear, 5) || sl->State() == MC_ERRORSTOP || ns.empty()) {
        static char why[200];
        std::snprintf(why, sizeof(why),
                      "Main failed (%d), or the gear-in (active %d, ErrorID %d) or the slave (state %d, error %d) "
                      "failed at tick %ld (master at %g, slave at %g)",
                      static_cast<int>(r), static_cast<int>(XOutBool(gear, 5)), static_cast<int>(XOutLong(gear, 7)),
                      static_cast<int>(sl->State()), static_cast<int>(sl->StL(OM_Axis::ST_ERR)), tick, m->TotalPos(),
                      sl->TotalPos());
        st.SkipWithError(why);
        return;
    }
    st.counters["ramps"] = static_cast<double>(ramps);
    st.counters["ramp_share"] = static_cast<double>(rampTicks) / static_cast<double>(std::max<size_t>(1, st.iterations()));
    Percentiles(st, ns);
}
void BM_GearInRampMain(benchmark::State& st)
{
    constexpr double amp = 0.5, T = 0.001;
    GearInRamp(st, st.range(0) != 0, [](double t, double* ds) {
        const McSva x = MasterSine(amp, t);
        *ds = x.s - MasterSine(amp, t - T).s;
        return x;
    });
}
BENCHMARK(BM_GearInRampMain)->Arg(0)->Arg(1)->ArgNames({"jerk"})->UseManualTime();

// The master accelerating at a0 (1 or 1.8 against the ramp's 2) for 0.9 s, then at -a0 for 0.9 s,
// the acceleration turned over 0.1 s at constant jerk, its velocity between -0.45 a0 and
// 0.45 a0 about 0 (its state at every tick of a period integrated once, exactly at 1 ms); the
// jerk-limited ramp runs on it as in BM_GearInRampMain, a ratio already toward 0 at InGear halved
// or doubled, the slave's position range 1e6 either way (the master turns within a ramp: the
// slave's position wandered off to 100 within a million ticks). The ramp plans to end where the target stands at the plan's end: the end
// velocity searched (secant, else a bracket) among plans of the velocity change, the more of
// them the closer a0 lies to the ramp's acceleration.
void BM_GearInRampOntoAcceleratingMasterMain(benchmark::State& st)
{
    const double a0 = st.range(0) != 0 ? 1.8 : 1.0, j = 2.0 * a0 / 0.1;
    // One period of 2000 ticks from mid-way through the rise at a0 (velocity 0).
    auto rows = std::make_shared<std::vector<McSva>>();
    McSva x{0.0, 0.0, a0};
    for (int k = 0; k < 2000; ++k) {
        rows->push_back(x);
        const int p = (k + 450) % 2000;  // ticks into a period that begins with the hold at a0
        const double jk = p < 900 ? 0.0 : p < 1000 ? -j : p < 1900 ? 0.0 : j;
        constexpr double T = 0.001;
        x = McSva{x.s + T * (x.v + T * (x.a / 2.0 + T * jk / 6.0)), x.v + T * (x.a + T * jk / 2.0), x.a + T * jk};
    }
    GearInRamp(st, true, [rows](double t, double* ds) {
        // From rest: the master's first row 2 (at 2 T) is the period's start.
        const long k = std::lround(t / 0.001) - 2;
        *ds = 0.0;
        if (k < 0)
            return McSva{0.0, 0.0, 0.0};
        const McSva& now = (*rows)[static_cast<size_t>(k % 2000)];
        if (k > 0)
            *ds = now.s - (*rows)[static_cast<size_t>((k + 1999) % 2000)].s;
        // The periods follow one another without a step: the position at the end of one is
        // that at the start of the next (the period's travel is 0 to rounding).
        return McSva{now.s, now.v, std::fabs(now.a) < 1e-12 ? 0.0 : now.a};
    }, true);
}
BENCHMARK(BM_GearInRampOntoAcceleratingMasterMain)->Arg(0)->Arg(1)->ArgNames({"near_limit"})->UseManualTime();

namespace {

// A master axis, a slave axis and one coupling block of class cls on them (uMaster, uSlave) in
// a task of 1 ms, with their pins and the bench limits (jerk limit jerk on both axes), all
// initialised; the master moves at velocity v, its row 2 written by Drive as a velocity command
// placed before the axis would. ok is false when something failed.
struct CoupledAxes {
    static constexpr double T = 0.001;
    CoupledAxes(const XCHAR* cls, double jerk, double v) : task(T), vMaster(v)
    {
        g_Registry.Lock();
        master = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
        slave = dynamic_cast<XBlock*>(g_Registry.NewInstance(u"OM_Axis"));
        block = dynamic_cast<XBlock*>(g_Registry.NewInstance(cls));
        g_Registry.Unlock();
        if (master == nullptr || slave == nullptr || block == nullptr)
            return;
        task.AllocateBlockArray(3);
        for (auto [b, mem] : {std::pair{master, &mm}, {slave, &ms}, {block, &mb}}) {
            task.AddBlock(b);
            b->SetOwnerSeq(&task);
            mem->Give(b);
        }
        for (XBlock* ax : {master, slave}) {
            SetBenchLimits(ax);
            XSetPinDouble(&ax->GetInAddr(OM_Axis::IN_JERK)->xav, jerk);
        }
        XAVSetRef(&block->GetInAddr(0)->xav, master);
        XAVSetRef(&block->GetInAddr(1)->xav, slave);
        ok = master->Init(0) == 0 && slave->Init(0) == 0 && block->Init(0) == 0 && master->Main() == 0 &&
             slave->Main() == 0;
        m = static_cast<OM_Axis*>(master);  // made by the class name OM_Axis
        s = static_cast<OM_Axis*>(slave);
        m->SetStL(OM_Axis::ST_STATE, MC_CONTINUOUS);
        s->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
        m->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
        ok = ok && WarmUp();
    }
    // The master's row 2: the ramp from rest to vMaster, then constant velocity.
    void Drive()
    {
        const double t2 = static_cast<double>(tick + 2) * T;
        const McSva x = RampFromRest(vMaster, t2);
        WriteRow2(m, x, x.s - RampFromRest(vMaster, t2 - T).s);
        ++tick;
    }
    // The master brought to its velocity (the block not yet run); true when every Main
    // returned 0.
    bool WarmUp()
    {
        XSHORT r = 0;
        for (long k = 0; k < kRampTicks && vMaster != 0.0; ++k) {
            Drive();
            r |= master->Main();
            r |= slave->Main();
        }
        return r == 0;
    }
    void Set(XSHORT in, double v) const { XSetPinDouble(&block->GetInAddr(in)->xav, v); }
    // The benchmark's ticks: the master's command, both axes, then the block, whose Main alone
    // is timed (its times in ns); after(r) follows every tick. The first failed Main's result,
    // or 0.
    template <class After>
    XSHORT Run(benchmark::State& st, std::vector<double>& ns, After after)
    {
        XSHORT r = 0;
        ns.reserve(1 << 20);
        for (auto _ : st) {
            Drive();
            r |= master->Main();
            r |= slave->Main();
            const auto t0 = std::chrono::steady_clock::now();
            r |= block->Main();
            const auto t1 = std::chrono::steady_clock::now();
            const double dt = std::chrono::duration<double>(t1 - t0).count();
            st.SetIterationTime(dt);
            if (ns.size() < ns.capacity())
                ns.push_back(dt * 1e9);
            after();
        }
        return r;
    }

    benchrig::Task task;
    XBlock *master = nullptr, *slave = nullptr, *block = nullptr;
    OM_Axis *m = nullptr, *s = nullptr;
    PinMemory mm, ms, mb;
    double vMaster;
    long tick = 0;
    char mover = 0;
    bool ok = false;
};

}  // namespace

// ns per Main of a phasing block that shifts all the time: relative shifts of +-0.2, a new one
// at every Done, trapezoidal (arg 0) or jerk-limited (arg 1). Only the block's Main is timed.
// Done also shows in the tick in which Execute has fallen: only a Done under a high Execute
// turns the direction, so that the offset goes back and forth between 0 and 0.2 however long
// the case runs (turned at both, it crept by 0.2 a shift until the target left the master's
// range).
void BM_PhasingShiftMain(benchmark::State& st)
{
    Setup base;  // loads the library
    CoupledAxes c(u"MCP_PhasingRelative", st.range(0) != 0 ? 200.0 : 0.0, 0.0);
    if (!base.ok || !c.ok) {
        st.SkipWithError("MotionLib_T not loaded, classes missing or Init failed");
        return;
    }
    const double pars[] = {0.2, 1.0, 5.0, 5.0, st.range(0) != 0 ? 100.0 : 0.0, 1.0};  // PhaseShift .. BufferMode
    for (XSHORT i = 0; i < 6; ++i)
        c.Set(static_cast<XSHORT>(3 + i), pars[i]);
    c.Set(2, 1.0);
    long shifts = 0;
    double sign = 1.0;
    std::vector<double> ns;
    const XSHORT r = c.Run(st, ns, [&] {
        if (XInBool(c.block, 2) && XOutBool(c.block, 2)) {  // Done: the next shift the other way
            sign = -sign;
            c.Set(3, 0.2 * sign);
            c.Set(2, 0.0);
            ++shifts;
        } else if (!XOutBool(c.block, 4)) {
            c.Set(2, 1.0);
        }
    });
    if (r != 0 || XOutBool(c.block, 6) || std::fabs(c.s->St(OM_Axis::ST_S2)) > 0.2 + 1e-9 || ns.empty()) {
        st.SkipWithError("Main failed, the shift ended with an error or the offset went beyond 0.2");
        return;
    }
    st.counters["shifts"] = static_cast<double>(shifts);
    Percentiles(st, ns);
}
BENCHMARK(BM_PhasingShiftMain)->Arg(0)->Arg(1)->ArgNames({"jerk"})->UseManualTime();

// ns per Main of a gear-in-position whose slave is far from its sync position: the approach
// profile is planned anew every tick, with mcPlanJerkLimited (arg 1) or mcPlanTrapezoid (arg 0).
// When the approach is over a gear-out request releases the slave and the block starts again
// toward the other side. Only the block's Main is timed.
void BM_GearInPosApproachMain(benchmark::State& st)
{
    Setup base;  // loads the library
    // The master stands (arg moving 0) or moves at 0.5; a moving master is put back to 0 between
    // two approaches, so that it never reaches its limit within the run.
    CoupledAxes c(u"MCP_GearInPos", st.range(0) != 0 ? 200.0 : 0.0, st.range(1) != 0 ? 0.5 : 0.0);
    if (!base.ok || !c.ok) {
        st.SkipWithError("MotionLib_T not loaded, classes missing or Init failed");
        return;
    }
    // A moving master meets its MasterSyncPosition 60 s ahead, so that the geared target comes
    // toward SlaveSyncPosition and the approach leads (a target already past it is chased).
    const double lead = st.range(1) != 0 ? 30.0 : 0.0;
    // Ratio 1/1, MasterSyncPosition, SlaveSyncPosition 50, no start window, limits.
    const double pars[] = {1, 1, lead, 50.0, 0.0, 1.8, 5.0, 5.0, st.range(0) != 0 ? 100.0 : 0.0, 1, 2};
    for (XSHORT i = 0; i < 11; ++i)
        c.Set(static_cast<XSHORT>(3 + i), pars[i]);
    c.Set(2, 1.0);
    long syncs = 0;
    double side = 1.0;
    std::vector<double> ns;
    long planning = 0;
    const XSHORT r = c.Run(st, ns, [&] {
        planning += XOutBool(c.block, 2) ? 1 : 0;
        c.s->SetStL(OM_Axis::ST_BUF, c.s->Buf() & ~MCB_GEAR_OUT);
        if ((XOutBool(c.block, 2) && XStatDouble(c.block, 6) != 0.0) || XOutBool(c.block, 3)) {
            // The approach is over (the ramp-in has started): released, then again toward the
            // other side.
            c.s->SetStL(OM_Axis::ST_BUF, c.s->Buf() | MCB_GEAR_OUT);
            c.Set(2, 0.0);
            side = -side;
            c.Set(5, c.m->TotalPos() + lead);
            c.Set(6, c.s->TotalPos() + 50.0 * side);
            ++syncs;
        } else if (!XOutBool(c.block, 5)) {
            c.Set(2, XInBool(c.block, 2) ? 0.0 : 1.0);  // Execute falls for a tick, then rises
            if (std::fabs(c.m->TotalPos()) > 40.0) {
                const double p = c.m->TotalPos();
                c.m->SetSt(OM_Axis::ST_S0, c.m->St(OM_Axis::ST_S0) - p);
                c.Set(5, XInDouble(c.block, 5) - p);
            }
        }
    });
    if (r != 0 || XOutBool(c.block, 7) || ns.empty()) {
        const std::string msg = "Main failed or the block ended with error " + std::to_string(XOutLong(c.block, 8));
        st.SkipWithError(msg.c_str());
        return;
    }
    st.counters["approaches"] = static_cast<double>(syncs);
    st.counters["planning_ticks"] = static_cast<double>(planning);
    Percentiles(st, ns);
}
BENCHMARK(BM_GearInPosApproachMain)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->ArgNames({"jerk", "moving"})
    ->UseManualTime();
// Cam tables and the couplings that follow them, at 1 ms.
//
// mcCamEvaluate's arithmetic (McCamEvaluate) on a table of 500 points: free knots (a bisection
// over 499 segments) and equidistant (a direct index), at pseudo-random points of the master
// range: ns per call with the percentile counters.
//
// A cam-in (MCP_CamIn, "Both relative", ramp-in 0.5) on a periodic table of 500 points (a sine
// over 0..2) whose master runs a sine of amplitude 0.5 and 1 rad/s; a combine-axes
// (MCP_CombineAxes, ratios 1/1 and -1/2) on two masters running sines: ns per tick of the
// masters', the slave's and the coupling block's Main.
namespace {

// A table of 500 points: kind 1 (free knots, the master range 0..2 in unequal steps) or 2
// (equidistant over 0..2), the slave values a sine of amplitude 0.1 over one period.
struct BenchCam {
    explicit BenchCam(XLONG alg)
    {
        constexpr int n = 499;
        s.resize(n + 1);
        for (int k = 0; k <= n; ++k)
            s[static_cast<size_t>(k)] = 0.1 * std::sin(2.0 * M_PI * k / n);
        if (alg == 1) {
            for (int k = 0; k <= n; ++k)
                m.push_back(2.0 * (k + 0.3 * std::sin(k)) / n);
            m.back() = 2.0;
        } else {
            m = {0.0, 2.0};
        }
        t = McCamTableOf(alg, n, true, m.data(), static_cast<XLONG>(m.size()), s.data(), static_cast<XLONG>(s.size()));
    }
    std::vector<double> m, s;
    McCamTable t;
};

// Blocks of the named classes in one task of 1 ms, each with its pins; ok is false when a class
// is missing.
struct BenchBlocks {
    explicit BenchBlocks(std::vector<const char16_t*> classes) : task(0.001)
    {
        mem.reserve(classes.size());
        task.AllocateBlockArray(static_cast<XSHORT>(classes.size()));
        for (const char16_t* c : classes) {
            g_Registry.Lock();
            XBlock* b = dynamic_cast<XBlock*>(g_Registry.NewInstance(c));
            g_Registry.Unlock();
            if (b == nullptr)
                return;
            blocks.push_back(b);
            task.AddBlock(b);
            b->SetOwnerSeq(&task);
            mem.emplace_back().Give(b);
        }
        ok = true;
    }
    benchrig::Task task;
    std::vector<XBlock*> blocks;
    std::vector<PinMemory> mem;
    bool ok = false;
};

// Axis ax driven as a master: a sine of amplitude 0.5 and 1 rad/s after the ramp from rest
// (MasterSine), row 2 written as a driving block does for the tick after tick.
void DriveSine(OM_Axis* ax, long tick, const void* mover)
{
    const double t = static_cast<double>(tick + 2) * 0.001;
    ax->SetStRef(OM_Axis::ST_ACT_MOVE, mover);
    const McSva x = MasterSine(0.5, t);
    WriteRow2(ax, x, x.s - MasterSine(0.5, t - 0.001).s);
}

// Times the ticks of blocks (in order) with the masters (the first nMasters blocks) driven;
// the state is checked by done, which answers whether the coupling still ran.
template <class Done>
void TimeCoupling(benchmark::State& st, BenchBlocks& bb, int nMasters, Done done)
{
    char mover = 0;
    long tick = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    XSHORT r = 0;
    // The masters' ramp from rest, the coupling along, before the timing.
    for (; tick < kRampTicks; ++tick) {
        for (int i = 0; i < nMasters; ++i)
            DriveSine(static_cast<OM_Axis*>(bb.blocks[static_cast<size_t>(i)]), tick, &mover);
        for (XBlock* b : bb.blocks)
            r |= b->Main();
    }
    for (auto _ : st) {
        for (int i = 0; i < nMasters; ++i)
            DriveSine(static_cast<OM_Axis*>(bb.blocks[static_cast<size_t>(i)]), tick, &mover);
        const auto t0 = std::chrono::steady_clock::now();
        for (XBlock* b : bb.blocks)
            r |= b->Main();
        const auto t1 = std::chrono::steady_clock::now();
        ++tick;
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    if (r != 0 || !done() || ns.empty()) {
        st.SkipWithError("Main failed, or the coupling ended");
        return;
    }
    Percentiles(st, ns);
}

// Sets up axes (limits of the benches, Init, one cycle, at rest) and the coupling block last of
// bb with its references; true when all went well.
bool StartCoupling(BenchBlocks& bb, size_t nAxes, std::initializer_list<std::pair<XSHORT, double>> pars)
{
    XBlock* cpl = bb.blocks.back();
    bool ok = true;
    for (size_t i = 0; i < nAxes; ++i) {
        XBlock* ax = bb.blocks[i];
        SetBenchLimits(ax);
        ok = ok && ax->Init(0) == 0 && ax->Main() == 0;
        static_cast<OM_Axis*>(ax)->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
        XAVSetRef(&cpl->GetInAddr(static_cast<XSHORT>(i))->xav, ax);
    }
    for (const auto& [in, v] : pars)
        XSetPinDouble(&cpl->GetInAddr(in)->xav, v);
    return ok && cpl->Init(0) == 0;
}

}  // namespace

void BM_CamEvaluate(benchmark::State& st)
{
    const BenchCam cam(st.range(0) != 0 ? 2 : 1);
    std::vector<double> ns;
    ns.reserve(1 << 20);
    uint32_t seed = 12345;
    double sum = 0.0;
    XSHORT r = 0;
    for (auto _ : st) {
        seed = seed * 1664525u + 1013904223u;
        const double x = 2.0 * (seed >> 8) / 16777216.0;
        McCamPoint p;
        const auto t0 = std::chrono::steady_clock::now();
        r |= McCamEvaluate(cam.t, x, &p);
        const auto t1 = std::chrono::steady_clock::now();
        sum += p.s;
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    benchmark::DoNotOptimize(sum);
    if (r != 0 || ns.empty()) {
        st.SkipWithError("evaluation failed");
        return;
    }
    Percentiles(st, ns);
}
BENCHMARK(BM_CamEvaluate)->Arg(0)->Arg(1)->ArgNames({"equidistant"})->UseManualTime();

// A cam table block's arrays set to the master values m and slave values s (before its Init),
// with nSeg segments, periodic and executed.
void SetPeriodicCamTable(XBlock* table, const std::vector<double>& m, const std::vector<double>& s, double nSeg)
{
    for (const auto& [arr, v] : {std::pair{0, &m}, {1, &s}}) {
        _XABV* a = table->GetArrAddr(static_cast<XSHORT>(arr));
        std::copy(v->begin(), v->end(), reinterpret_cast<double*>(a->pData));
        a->lHead = static_cast<XLONG>(v->size() * sizeof(double));
        a->lTail = 0;
    }
    XSetPinDouble(&table->GetInAddr(MCP_CamTableSelect::IN_CSEG)->xav, nSeg);
    XSetPinDouble(&table->GetInAddr(MCP_CamTableSelect::IN_EXECUTE)->xav, 1);
    XSetPinDouble(&table->GetInAddr(MCP_CamTableSelect::IN_PERIODIC)->xav, 1);
}

void BM_CamInMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    BenchBlocks bb({u"OM_Axis", u"OM_Axis", u"MCP_CamTableSelect", u"MCP_CamIn"});
    if (!bb.ok) {
        st.SkipWithError("classes missing");
        return;
    }
    XBlock* table = bb.blocks[2];
    XBlock* cam = bb.blocks[3];
    const BenchCam tab(2);
    SetPeriodicCamTable(table, tab.m, tab.s, 499);
    bool ok = table->Init(0) == 0 && table->Main() == 0 &&
              StartCoupling(bb, 2, {{MCP_CamIn::kCam.inSM, 3.0}, {MCP_CamIn::kCam.inR, 0.5}});
    XAVSetRef(&cam->GetInAddr(MCP_CamIn::kCam.inTable)->xav, table);
    XSetPinDouble(&cam->GetInAddr(MCP_CamIn::kCouple.inExec)->xav, 1);
    bb.blocks.erase(bb.blocks.begin() + 2);  // the table runs no more
    if (!ok) {
        st.SkipWithError("Init failed");
        return;
    }
    TimeCoupling(st, bb, 1, [&] { return XOutBool(cam, MCP_CamIn::kCouple.outActive); });
}
BENCHMARK(BM_CamInMain)->UseManualTime();

void BM_CombineAxesMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    BenchBlocks bb({u"OM_Axis", u"OM_Axis", u"OM_Axis", u"MCP_CombineAxes"});
    if (!bb.ok) {
        st.SkipWithError("classes missing");
        return;
    }
    XBlock* cpl = bb.blocks[3];
    const auto& c = MCP_CombineAxes::kComb;
    if (!StartCoupling(bb, 3, {{c.inNum[1], -1.0}, {c.inDen[1], 2.0}, {c.inR, 0.5}})) {
        st.SkipWithError("Init failed");
        return;
    }
    XSetPinDouble(&cpl->GetInAddr(MCP_CombineAxes::kCouple.inExec)->xav, 1);
    TimeCoupling(st, bb, 2, [&] { return XOutBool(cpl, MCP_CombineAxes::kCouple.outActive); });
}
BENCHMARK(BM_CombineAxesMain)->UseManualTime();

namespace {

// A periodic quintic table (kind 4) of n equal segments over 0..2 through the sine of
// BenchCam, each segment matching the sine's value, slope and curvature at its knots.
struct BenchSplineCam {
    explicit BenchSplineCam(int n)
    {
        const double h = 2.0 / n, w = M_PI;
        auto f = [&](double x, int k) {  // the sine's k-th derivative at x
            const double ph = w * x + k * M_PI / 2.0;
            return 0.1 * std::pow(w, k) * std::sin(ph);
        };
        for (int k = 0; k < n; ++k) {
            const double x0 = k * h, x1 = x0 + h;
            const double p0 = f(x0, 0), v0 = f(x0, 1) * h, a0 = f(x0, 2) * h * h;
            const double d = f(x1, 0) - p0, v1 = f(x1, 1) * h, a1 = f(x1, 2) * h * h;
            const double c[6] = {p0, v0, a0 / 2.0, 10.0 * d - 6.0 * v0 - 4.0 * v1 - (3.0 * a0 - a1) / 2.0,
                                 -15.0 * d + 8.0 * v0 + 7.0 * v1 + (3.0 * a0 - 2.0 * a1) / 2.0,
                                 6.0 * d - 3.0 * v0 - 3.0 * v1 - (a0 - a1) / 2.0};
            s.insert(s.end(), c, c + 6);
        }
        m = {0.0, 2.0};
    }
    std::vector<double> m, s;
};

}  // namespace

// ns per Main of a phasing block shifting a slave that follows a cam (MCP_CamIn, "Both
// relative", ramp-in 0.5) on a periodic table over 0..2, its master running the sine of
// BM_CamInMain: relative shifts of +-0.2 at Velocity 1 (Acceleration and Deceleration 5,
// Jerk 100, the axes' MaxJerk 200), a new one at every Done, as BM_PhasingShiftMain. The
// shift's Velocity is bounded ahead of the cam's bends every tick. Table 0: 500 points
// (kind 2, 499 Hermite segments of 0.004); 1: 80 quintic segments (kind 4). Only the phasing
// block's Main is timed.
void BM_PhasingBesideCamMain(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    BenchBlocks bb({u"OM_Axis", u"OM_Axis", u"MCP_CamTableSelect", u"MCP_CamIn", u"MCP_PhasingRelative"});
    if (!bb.ok) {
        st.SkipWithError("classes missing");
        return;
    }
    XBlock* table = bb.blocks[2];
    XBlock* cam = bb.blocks[3];
    XBlock* ph = bb.blocks[4];
    if (st.range(0) == 0) {
        const BenchCam tab(2);
        SetPeriodicCamTable(table, tab.m, tab.s, 499);
        XSetPinDouble(&table->GetInAddr(MCP_CamTableSelect::IN_ALG)->xav, 2);
    } else {
        const BenchSplineCam tab(80);
        SetPeriodicCamTable(table, tab.m, tab.s, 80);
        XSetPinDouble(&table->GetInAddr(MCP_CamTableSelect::IN_ALG)->xav, 4);
    }
    bool ok = table->Init(0) == 0 && table->Main() == 0 && XOutBool(table, MCP_CamTableSelect::OUT_DONE);
    bb.blocks.pop_back();  // the phasing block: set up below, after the coupling's
    ok = ok && StartCoupling(bb, 2, {{MCP_CamIn::kCam.inSM, 3.0}, {MCP_CamIn::kCam.inR, 0.5}});
    for (XBlock* ax : {bb.blocks[0], bb.blocks[1]})
        XSetPinDouble(&ax->GetInAddr(OM_Axis::IN_JERK)->xav, 200.0);
    XAVSetRef(&cam->GetInAddr(MCP_CamIn::kCam.inTable)->xav, table);
    XSetPinDouble(&cam->GetInAddr(MCP_CamIn::kCouple.inExec)->xav, 1);
    XAVSetRef(&ph->GetInAddr(0)->xav, bb.blocks[0]);
    XAVSetRef(&ph->GetInAddr(1)->xav, bb.blocks[1]);
    const double pars[] = {0.2, 1.0, 5.0, 5.0, 100.0, 1.0};  // PhaseShift .. BufferMode
    for (XSHORT i = 0; i < 6; ++i)
        XSetPinDouble(&ph->GetInAddr(static_cast<XSHORT>(3 + i))->xav, pars[i]);
    ok = ok && ph->Init(0) == 0;
    bb.blocks.erase(bb.blocks.begin() + 2);  // the table runs no more
    if (!ok) {
        st.SkipWithError("Init failed");
        return;
    }
    OM_Axis* master = static_cast<OM_Axis*>(bb.blocks[0]);
    OM_Axis* slave = static_cast<OM_Axis*>(bb.blocks[1]);
    char mover = 0;
    long tick = 0;
    XSHORT r = 0;
    auto cycle = [&] {
        DriveSine(master, tick++, &mover);
        for (XBlock* b : bb.blocks)
            r |= b->Main();
    };
    // The master's ramp from rest and the ramp-in, before the shifts and the timing.
    for (long k = 0; k < kRampTicks + 2000; ++k)
        cycle();
    if (r != 0 || !XOutBool(cam, MCP_CamIn::kCam.outInSync)) {
        st.SkipWithError("the cam-in is not in sync");
        return;
    }
    XSetPinDouble(&ph->GetInAddr(2)->xav, 1.0);
    long shifts = 0;
    double sign = 1.0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        cycle();
        const auto t0 = std::chrono::steady_clock::now();
        r |= ph->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
        if (XInBool(ph, 2) && XOutBool(ph, 2)) {  // Done: the next shift the other way
            sign = -sign;
            XSetPinDouble(&ph->GetInAddr(3)->xav, 0.2 * sign);
            XSetPinDouble(&ph->GetInAddr(2)->xav, 0.0);
            ++shifts;
        } else if (!XOutBool(ph, 4)) {
            XSetPinDouble(&ph->GetInAddr(2)->xav, 1.0);
        }
    }
    if (r != 0 || XOutBool(ph, 6) || slave->State() == MC_ERRORSTOP || !XOutBool(cam, MCP_CamIn::kCouple.outActive) ||
        ns.empty()) {
        st.SkipWithError("Main failed, the shift or the slave ended with an error, or the cam-in ended");
        return;
    }
    st.counters["shifts"] = static_cast<double>(shifts);
    Percentiles(st, ns);
}
BENCHMARK(BM_PhasingBesideCamMain)->Arg(0)->Arg(1)->ArgNames({"table"})->UseManualTime();

// One timed tick of BM_BlocksAtLaw, out of line so that callgrind collects the timed ticks
// alone with --collect-atstart=no --toggle-collect='*LawTick*' (set-up and warm-up uncounted).
template <class Tick>
[[gnu::noinline]] void LawTick(Tick& tick)
{
    tick();
}

// Blocks against their law: one block in a steady state with its axes (or group) in a task of
// 1 ms, 3000 ticks run before the timing, every Main of the tick timed. The per-tick cost of
// the block is read with callgrind (docs/performance.md, "Motion blocks against their law, fifth
// pass"); each kind keeps its block doing the same work every tick, slow enough to stay in that
// state for a billion ticks (Google Benchmark's most iterations; the axes here range over +-1e9,
// software limits +-9e8): 0 MC_Halt and 1 MC_Stop braking from 0.05 unit/s at 2e-8 unit/s^2; 2
// MCP_Home searching (mode 1) at 0.05 unit/s; 3 OM_Track following a position sine; 4
// MCP_TorqueControl at its velocity limit 0.05; 5 MCP_MoveSuperimposed by 5e4 at 0.01 unit/s over
// a main motion at 0.02 unit/s that a driving block writes; 6 MCP_VelocityProfile, three segments
// of 2e6 s; 7 MCP_PhasingRelative shifting by 5e4 at 0.01 unit/s and 8 MCP_GearInPos in sync at
// 1:1, the master at 0.02 unit/s; 9 MC_SetKinTransform_2Dpara installed on a group of four axes
// running lines in machine coordinates (the group samples through its function); 10
// MC_MoveVelocity holding 0.02 unit/s. (With the bench limits of +-100 and a thousandth of these
// distances and times, kinds 0, 1, 4, 5 and 10 left their state after 2 to 5 million ticks.)
void BM_BlocksAtLaw(benchmark::State& st)
{
    Setup base;  // loads the library
    if (!base.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    struct Kind {
        const char16_t* cls;
        int axes;  // 1: the block on one axis; 2: master and slave; 4: a group of four axes
        std::initializer_list<std::pair<const char16_t*, double>> pins;
        const char16_t* steady;  // the output that shows the steady state
    };
    static const Kind kKinds[] = {
        {u"MC_Halt", 1, {{u"Deceleration", 2e-8}}, u"Busy"},
        {u"MC_Stop", 1, {{u"Deceleration", 2e-8}}, u"Busy"},
        {u"MCP_Home", 1, {{u"Velocity", 0.05}, {u"Acceleration", 10.0}, {u"TorqueLimit", 50.0}, {u"TimeLimit", 1e9},
                          {u"DistanceLimit", 1e9}, {u"Direction", 1.0}, {u"HomingMode", 1.0}}, u"Active"},
        {u"OM_Track", 1, {{u"iLen", 10.0}}, u"Active"},
        {u"MCP_TorqueControl", 1, {{u"Torque", 1.0}, {u"TorqueRamp", 100.0}, {u"kma", 1.0}, {u"Velocity", 0.05},
                                   {u"Acceleration", 10.0}, {u"Deceleration", 10.0}, {u"Direction", 1.0},
                                   {u"BufferMode", 1.0}}, u"Active"},
        {u"MCP_MoveSuperimposed", 1, {{u"Distance", 5e4}, {u"VelocityDiff", 0.01}, {u"Acceleration", 1.0},
                                      {u"Deceleration", 1.0}}, u"Active"},
        {u"MCP_VelocityProfile", 1, {{u"alg", 1.0}, {u"cSeg", 3.0}}, u"Active"},
        {u"MCP_PhasingRelative", 2, {{u"PhaseShift", 5e4}, {u"Velocity", 0.01}, {u"Acceleration", 5.0},
                                     {u"Deceleration", 5.0}, {u"BufferMode", 1.0}}, u"Active"},
        {u"MCP_GearInPos", 2, {{u"RatioNumerator", 1.0}, {u"RatioDenominator", 1.0}, {u"SlaveSyncPosition", 0.5},
                               {u"Velocity", 1.8}, {u"Acceleration", 5.0}, {u"Deceleration", 5.0},
                               {u"BufferMode", 1.0}, {u"SyncMode", 2.0}}, u"InSync"},
        {u"MC_SetKinTransform_2Dpara", 4, {{u"l0", 0.4}, {u"l1", 0.35}, {u"l2", 0.5}, {u"l3", 0.1},
                                           {u"arot", 2.0 * M_PI}}, u"Done"},
        {u"MC_MoveVelocity", 1, {{u"Velocity", 0.02}, {u"Direction", 1.0}, {u"BufferMode", 1.0}}, u"InVelocity"},
    };
    const int kind = static_cast<int>(st.range(0));
    const Kind& k = kKinds[kind];
    constexpr double T = 0.001;
    // The axes, then the block; or the group, the block, then its axes.
    std::vector<const char16_t*> classes(static_cast<size_t>(k.axes), u"OM_Axis");
    classes.insert(k.axes == 4 ? classes.begin() : classes.end(), k.cls);
    if (k.axes == 4)
        classes.insert(classes.begin(), u"OM_AxesGroup");
    BenchBlocks bb(classes);
    if (!bb.ok) {
        st.SkipWithError("classes missing");
        return;
    }
    XBlock* blk = k.axes == 4 ? bb.blocks[1] : bb.blocks.back();
    auto pin = [](XBlock* b, const char16_t* name, bool bOut) -> _XAV* {
        for (XSHORT i = 0; i < (bOut ? b->GetOutCount() : b->GetInCount()); ++i)
            if (std::u16string(bOut ? b->GetOutName(i) : b->GetInName(i)) == name)
                return bOut ? b->GetOutAddr(i) : &b->GetInAddr(i)->xav;
        return nullptr;
    };
    bool ok = true;
    for (const auto& [name, v] : k.pins) {
        _XAV* p = pin(blk, name, false);
        ok = ok && p != nullptr;
        if (p != nullptr)
            XSetPinDouble(p, v);
    }
    OM_AxesGroup* group = k.axes == 4 ? static_cast<OM_AxesGroup*>(bb.blocks[0]) : nullptr;  // by its class
    std::vector<OM_Axis*> axes;
    for (XBlock* b : bb.blocks)
        if (b != blk && b != group) {
            SetBenchLimits(b);
            for (auto [in, v] : {std::pair{OM_Axis::IN_MAX_POS, 1e9}, {OM_Axis::IN_MIN_POS, -1e9},
                                 {OM_Axis::IN_SW_LIM_POS, 9e8}, {OM_Axis::IN_SW_LIM_NEG, -9e8}})
                XSetPinDouble(&b->GetInAddr(in)->xav, v);
            axes.push_back(static_cast<OM_Axis*>(b));  // made by the class name OM_Axis
        }
    if (group != nullptr) {
        for (auto [in, v] : {std::pair{OM_AxesGroup::IN_MCS, 4.0}, {OM_AxesGroup::IN_ACS, 4.0},
                             {OM_AxesGroup::IN_POS, 3.0}, {OM_AxesGroup::IN_VEL, 1.0}, {OM_AxesGroup::IN_ACC, 2.0}})
            XSetPinDouble(&group->GetInAddr(in)->xav, v);
        ok = ok && group->Init(0) == 0;
        for (size_t i = 0; i < axes.size(); ++i)
            reinterpret_cast<void**>(group->GetArrAddr(OM_AxesGroup::ARR_AXES)->pData)[i] = axes[i];
        XAVSetRef(&blk->GetInAddr(0)->xav, group);
    } else {
        for (size_t i = 0; i < axes.size(); ++i)
            XAVSetRef(&blk->GetInAddr(static_cast<XSHORT>(i))->xav, axes[i]);
    }
    for (OM_Axis* ax : axes) {
        ok = ok && ax->Init(0) == 0 && ax->Main() == 0;
        ax->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
    }
    OM_Axis* ax = axes.back();  // the block's axis (the slave)
    if (k.axes == 1)
        XSetPinDouble(&ax->GetInAddr(OM_Axis::IN_MAX_TRQ)->xav, 100.0);
    for (int a = 0; kind == 6 && a < 2; ++a) {  // the profile's times and values
        _XABV* arr = blk->GetArrAddr(static_cast<XSHORT>(a));
        for (int i = 0; i <= 3; ++i)
            reinterpret_cast<double*>(arr->pData)[i] = a == 0 ? 2e6 * i : 0.01 * (i % 2);
        arr->lTail = 0;
        arr->lHead = 4 * 8;
    }
    ok = ok && blk->Init(0) == 0;
    if (group != nullptr)
        group->SetStL(OM_AxesGroup::ST_STATE, MC_STANDSTILL);
    char mover = 0;
    long tick = 0;
    const double vMain = 0.02;
    if (kind <= 1 || kind == 5) {  // moving as a driving block leaves it (halt, stop), or driven
        const double v = kind == 5 ? vMain : 0.05;
        for (int r = 0; r < 3; ++r) {
            ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_S + 4 * r), r * v * T);
            ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_V + 4 * r), v);
        }
        ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
        ax->SetStL(OM_Axis::ST_STATE, kind == 5 ? MC_CONTINUOUS : MC_DISCRETE);
    }
    if (k.axes == 2) {
        axes[0]->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
        axes[0]->SetStL(OM_Axis::ST_STATE, MC_CONTINUOUS);
    }
    // The kinematics installed on the idle group, the axes where the machine's point x0 maps.
    const double x0[16] = {0.05, 0.55, 0.0, 0.2}, x1[4] = {-0.05, 0.45, 0.03, 0.2};
    if (group != nullptr) {
        XSetPinBool(&blk->GetInAddr(1)->xav, true);
        ok = ok && blk->Main() == 0;
        const auto* kin = static_cast<const McKinematics*>(group->StRef(OM_AxesGroup::ST_KIN_FUNC));
        double q0[16] = {};
        ok = ok && kin != nullptr && kin->func(blk, 4, 4, 4, x0, q0) == XR_OK;
        for (size_t i = 0; i < axes.size(); ++i) {
            axes[i]->SetSt(OM_Axis::ST_S0, q0[i]);
            axes[i]->SetStL(OM_Axis::ST_BUF, axes[i]->Buf() | kMcBufReadBack);  // as a set position asks
        }
    } else {
        _XAV* exec = pin(blk, k.axes == 1 && kind == 3 ? u"TRACKP" : u"Execute", false);
        ok = ok && exec != nullptr;
        if (exec != nullptr)
            XSetPinBool(exec, true);
    }
    if (!ok) {
        st.SkipWithError("a pin is missing or Init failed");
        return;
    }
    double sign = 1.0;
    XSHORT r = 0;
    auto tickAll = [&] {
        const double t = static_cast<double>(tick + 2) * T;
        if (kind == 5) {  // the main motion's driving block: row 2 at constant velocity
            ax->SetSt(OM_Axis::ST_S_T2, ax->St(OM_Axis::ST_S_T1) + vMain * T);
            ax->SetSt(OM_Axis::ST_V_T2, vMain);
        } else if (kind == 3) {
            XSetPinDouble(&blk->GetInAddr(OM_Track::IN_POSVEL)->xav, 0.2 * std::sin(M_PI * t));
        } else if (k.axes == 2) {
            axes[0]->SetSt(OM_Axis::ST_S_T2, axes[0]->St(OM_Axis::ST_S_T1) + vMain * T);
            axes[0]->SetSt(OM_Axis::ST_V_T2, vMain);
        } else if (group != nullptr && group->StRef(OM_AxesGroup::ST_MOVE_ACT) == nullptr) {
            double* par = group->Arr(OM_AxesGroup::ARR_PAR_ACT);
            par[1] = 0.1;
            par[2] = 0.2;
            for (int i = 0; i < 4; ++i)
                par[4 + i] = sign > 0.0 ? x1[i] : x0[i];
            sign = -sign;
            group->SetStW(OM_AxesGroup::ST_CMD_ACT, MCK_LINEAR | MCC_ABORTING | MCC_MCS);
            group->SetStRef(OM_AxesGroup::ST_MOVE_ACT, &mover);
        }
        for (XBlock* b : bb.blocks)
            r |= b->Main();
        ++tick;
    };
    for (int i = 0; i < 3000; ++i)
        tickAll();
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        LawTick(tickAll);
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    const _XAV* steady = pin(blk, k.steady, true);
    const _XAV* err = pin(blk, u"Error", true);
    if (r != 0 || steady == nullptr || !XPinBool(steady) || (err != nullptr && XPinBool(err)) ||
        (group != nullptr && group->StL(OM_AxesGroup::ST_ERR) != 0) || ns.empty()) {
        const _XAV* id = pin(blk, u"ErrorID", true);
        const std::string msg = "Main failed, or the block left its steady state: ErrorID " +
                                std::to_string(id != nullptr ? XPinLong(id) : 0) + ", axis code " +
                                std::to_string(ax->StL(OM_Axis::ST_ERR)) + ", group code " +
                                std::to_string(group != nullptr ? group->StL(OM_AxesGroup::ST_ERR) : 0);
        st.SkipWithError(msg.c_str());
        return;
    }
    Percentiles(st, ns);
}
BENCHMARK(BM_BlocksAtLaw)->DenseRange(0, 10)->ArgName("kind")->UseManualTime();

// A velocity profile (MCP_VelocityProfile, alg 1) with its axis at 1 ms, late in its run: ns per
// tick (the axis's Main and the block's) over the last tenth of a 600 s profile of cSeg segments,
// the first nine tenths run before the timing. The segment search resumes where the last tick
// left it, so 3 and 599 segments should cost the same per tick (within 10 %); percentiles as the
// halt's.
void BM_ProfileLateInRun(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    AxisWithBlock b(u"MCP_VelocityProfile", 0.0);
    if (!b.ok) {
        st.SkipWithError("classes missing or Init failed");
        return;
    }
    const XLONG n = static_cast<XLONG>(st.range(0));
    XBlock* pf = b.block;
    _XABV* times = pf->GetArrAddr(mcprofile::ARR_TIMES);
    _XABV* values = pf->GetArrAddr(mcprofile::ARR_VALUES);
    const double duration = 600.0;
    for (XLONG i = 0; i <= n; ++i) {
        reinterpret_cast<double*>(times->pData)[i] = duration * i / n;
        reinterpret_cast<double*>(values->pData)[i] = 0.2 * std::sin(6.283185307179586 * i / n);  // within the limits
    }
    for (_XABV* a : {times, values}) {
        a->lTail = 0;
        a->lHead = (n + 1) * 8;
    }
    const XSHORT inAlg = 2, inSeg = 3;  // MCP_ form: alg, cSeg
    XSetPinLong(&pf->GetInAddr(inAlg)->xav, 1);
    XSetPinLong(&pf->GetInAddr(inSeg)->xav, n);
    XSetPinBool(&pf->GetInAddr(mcmove::IN_EXEC)->xav, true);
    XSHORT r = 0;
    const long ahead = static_cast<long>(duration * 0.9 / 0.001);
    for (long k = 0; k < ahead; ++k) {
        r |= b.axis->Main();
        r |= pf->Main();
    }
    std::vector<double> ns;
    ns.reserve(1 << 16);
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        r |= b.axis->Main();
        r |= pf->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    if (r != 0 || !XOutBool(pf, mcmove::OUT_ACTIVE) || ns.empty()) {
        st.SkipWithError("Main failed or the profile is no longer running");
        return;
    }
    Percentiles(st, ns);
}
BENCHMARK(BM_ProfileLateInRun)->Arg(3)->Arg(599)->ArgNames({"cSeg"})->Iterations(50000)->UseManualTime();

// Planning of a profile of 599 segments (alg 1, the segments after the start one summed): ns per
// McProfilePlan of a velocity and of an acceleration profile.
void BM_ProfilePlan599(benchmark::State& st)
{
    std::vector<double> t(kMcProfileRoom), y(kMcProfileRoom);
    for (size_t i = 0; i < t.size(); ++i) {
        t[i] = 0.1 * static_cast<double>(i);
        y[i] = std::sin(0.01 * static_cast<double>(i));
    }
    const McProfileTable times{t.data(), kMcProfileRoom, 600}, values{y.data(), kMcProfileRoom, 600};
    McProfileSet set;
    set.kind = st.range(0) != 0 ? McProfileKind::ACCELERATION : McProfileKind::VELOCITY;
    set.alg = 1;
    set.n = 599;
    for (auto _ : st) {
        McProfileSva start, end;
        benchmark::DoNotOptimize(McProfilePlan(set, times, values, &start, &end));
        benchmark::DoNotOptimize(end.s);
    }
}
BENCHMARK(BM_ProfilePlan599)->Arg(0)->Arg(1)->ArgNames({"acc"});

// Blocks at scale, the way a running core meets them: one task of 1 ms with a master axis driven
// as a sine (its mover writes row 2 after the axis's tick, so that the master's rows 1 and 2
// differ as behind a real move block; and a periodic cam table of 100 points, a sine over 0..2,
// equidistant), then N axes each with one block on it: kind 0 the axis alone, 1
// MC_MoveVelocity (1 unit/s), 2 MC_GearIn (1:1, acceleration 10), 3 MC_CamIn (both relative,
// ramp-in 0.5), 4 MCP_CamIn (the same, its parameters read every tick), 5 MC_SetOverride
// (factors 1, enabled), 6 MC_CombineAxes (both masters the one master axis, 1:1 and -1:2,
// ramp-in 0.5). Made and run 3000 ticks into the steady state (ramps, accelerations and
// ramp-ins over); the library must be loaded (Setup).
class ScaleRig {
public:
    ScaleRig(int kind, size_t n) : m_kind(kind), m_bb(Classes(kind, n))
    {
        if (!m_bb.ok)
            return;
        XBlock* master = m_bb.blocks[0];
        XBlock* table = m_bb.blocks[1];
        std::vector<double> tm{0.0, 2.0}, ts(100);
        for (size_t k = 0; k < ts.size(); ++k)
            ts[k] = 0.1 * std::sin(2.0 * M_PI * static_cast<double>(k) / 99.0);
        SetPeriodicCamTable(table, tm, ts, 99);
        bool ok = table->Init(0) == 0 && table->Main() == 0;
        const size_t per = kind != 0 ? 2 : 1;
        std::vector<XBlock*> axes{master};
        for (size_t i = 0; i < n; ++i)
            axes.push_back(m_bb.blocks[2 + i * per]);
        for (XBlock* ax : axes) {
            SetBenchLimits(ax);
            ok = ok && ax->Init(0) == 0 && ax->Main() == 0;
            static_cast<OM_Axis*>(ax)->SetStL(OM_Axis::ST_STATE, MC_STANDSTILL);
        }
        static_cast<OM_Axis*>(master)->SetStL(OM_Axis::ST_STATE, MC_CONTINUOUS);
        for (size_t i = 0; i < n && kind != 0; ++i) {
            XBlock* b = m_bb.blocks[3 + i * per];
            m_blks.push_back(b);
            ok = ok && Configure(b, master, m_bb.blocks[2 + i * per], table);
        }
        m_bb.blocks.erase(m_bb.blocks.begin() + 1);  // the table runs no more
        for (; m_tick < 3000; ++m_tick)
            Tick();
        m_ok = ok && m_r == 0;
    }
    bool Ok() const { return m_ok; }
    // One tick: the master's own, then its mover writes row 2 (as a move block after its axis
    // would), then every other block.
    void Tick()
    {
        m_r |= m_bb.blocks[0]->Main();
        DriveSine(static_cast<OM_Axis*>(m_bb.blocks[0]), m_tick++, &m_mover);
        for (size_t i = 1; i < m_bb.blocks.size(); ++i)
            m_r |= m_bb.blocks[i]->Main();
    }
    // Every Main returned 0 and every block still does its work.
    bool Running() const
    {
        bool running = m_r == 0;
        for (XBlock* b : m_blks) {
            XSHORT act = MC_CamIn::kCouple.outActive, err = MC_CamIn::kCouple.outError;
            if (m_kind == 5) {
                act = MC_SetOverride::OUT_ENABLED;
                err = MC_SetOverride::OUT_ERROR;
            } else if (m_kind == 6) {
                act = MC_CombineAxes::kCouple.outActive;
                err = MC_CombineAxes::kCouple.outError;
            } else if (m_kind == 1) {
                act = mcmove::OUT_ACTIVE;
                err = mcmove::OUT_ERROR;
            } else if (m_kind == 2) {
                act = MC_GearIn::kCouple.outActive;
                err = MC_GearIn::kCouple.outError;
            }
            running = running && XOutBool(b, act) && !XOutBool(b, err);
        }
        return running;
    }

private:
    static std::vector<const char16_t*> Classes(int kind, size_t n)
    {
        static const char16_t* const kClass[] = {nullptr,     u"MC_MoveVelocity", u"MC_GearIn",      u"MC_CamIn",
                                                 u"MCP_CamIn", u"MC_SetOverride",  u"MC_CombineAxes"};
        std::vector<const char16_t*> classes{u"OM_Axis", u"MCP_CamTableSelect"};
        for (size_t i = 0; i < n; ++i) {
            classes.push_back(u"OM_Axis");
            if (kind != 0)
                classes.push_back(kClass[kind]);
        }
        return classes;
    }
    bool Configure(XBlock* b, XBlock* master, XBlock* slave, XBlock* table) const
    {
        auto set = [&](XSHORT in, double v) { XSetPinDouble(&b->GetInAddr(in)->xav, v); };
        if (m_kind == 1) {
            XAVSetRef(&b->GetInAddr(mcvel::IN_AXIS)->xav, slave);
            set(mcvel::IN_V, 1.0);
            XSetPinLong(&b->GetInAddr(mcvel::IN_DIR)->xav, mcvel::kDirPositive);
            XSetPinLong(&b->GetInAddr(mcvel::IN_MODE)->xav, MC_ABORTING);
            XSetPinBool(&b->GetInAddr(mcvel::IN_EXEC)->xav, true);
        } else if (m_kind == 5) {
            XAVSetRef(&b->GetInAddr(MC_SetOverride::IN_AXIS)->xav, slave);
            for (XSHORT in : {MC_SetOverride::IN_VEL, MC_SetOverride::IN_ACC, MC_SetOverride::IN_JERK})
                set(in, 1.0);
            XSetPinBool(&b->GetInAddr(MC_SetOverride::IN_ENABLE)->xav, true);
        } else if (m_kind == 6) {
            const auto& c = MC_CombineAxes::kComb;
            XAVSetRef(&b->GetInAddr(MC_CombineAxes::kCouple.inMaster[0])->xav, master);
            XAVSetRef(&b->GetInAddr(MC_CombineAxes::kCouple.inMaster[1])->xav, master);
            XAVSetRef(&b->GetInAddr(MC_CombineAxes::kCouple.inSlave)->xav, slave);
            set(c.inNum[0], 1.0);
            set(c.inDen[0], 1.0);
            set(c.inNum[1], -1.0);
            set(c.inDen[1], 2.0);
            set(c.inR, 0.5);
            XSetPinBool(&b->GetInAddr(MC_CombineAxes::kCouple.inExec)->xav, true);
        } else {
            XAVSetRef(&b->GetInAddr(0)->xav, master);
            XAVSetRef(&b->GetInAddr(1)->xav, slave);
            if (m_kind == 2) {
                set(mcgear::IN_NUM, 1.0);
                set(mcgear::IN_DEN, 1.0);
                set(mcgear::IN_A, 10.0);
                set(mcgear::IN_D, 10.0);
                XSetPinBool(&b->GetInAddr(mcgear::IN_EXEC)->xav, true);
            } else {
                const mccamin::Pins& p = m_kind == 3 ? MC_CamIn::kCam : MCP_CamIn::kCam;
                set(p.inSM, 3.0);
                set(p.inR, 0.5);
                set(p.inMS, 1.0);
                set(p.inSS, 1.0);
                XAVSetRef(&b->GetInAddr(p.inTable)->xav, table);
                XSetPinBool(&b->GetInAddr(MC_CamIn::kCouple.inExec)->xav, true);
            }
        }
        return b->Init(0) == 0;
    }

    int m_kind;
    BenchBlocks m_bb;
    std::vector<XBlock*> m_blks;
    char m_mover = 0;
    long m_tick = 0;
    XSHORT m_r = 0;
    bool m_ok = false;
};

// ns per tick of every block's Main (p50 and per axis); the cost of one block per tick is the
// slope between N = 100 and 500 less that of kind 0.
void BM_SlavesAtScale(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    const size_t n = static_cast<size_t>(st.range(1));
    ScaleRig rig(static_cast<int>(st.range(0)), n);
    if (!rig.Ok()) {
        st.SkipWithError("set-up failed");
        return;
    }
    std::vector<double> ns;
    ns.reserve(1 << 16);
    auto tick = [&] { rig.Tick(); };
    for (auto _ : st) {
        const auto t0 = std::chrono::steady_clock::now();
        LawTick(tick);
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    if (!rig.Running() || ns.empty()) {
        st.SkipWithError("Main failed, or a block is no longer active");
        return;
    }
    Percentiles(st, ns);
    st.counters["ns_per_axis"] = st.counters["p50_ns"] / static_cast<double>(n);
}
BENCHMARK(BM_SlavesAtScale)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {100, 500}})
    ->ArgNames({"kind", "axes"})
    ->UseManualTime();

// MC_CamIn against MC_GearIn plus one cam evaluation, side by side in one process: the rigs of
// BM_SlavesAtScale for the axis alone, gear-in and cam-in at N = 100 and 500, and two batches of
// 200 evaluations of BM_CamEvaluate's equidistant table at random coordinates, each timed in turn
// in every round (their order rotating), so that a slower spell of the machine meets them all.
// In the first batch the evaluations are independent (the processor overlaps them: their
// throughput); in the second each coordinate waits for the point before (their latency, as one
// evaluation within a tick's chain of arithmetic). Per round: a block's cost is its slope over N
// less the axis's, an evaluation's its batch's time over 200; the counters are the medians over
// the rounds, cam_ratio is cam_ns / (gear_ns + eval_ns) and chain_ratio cam_ns / (gear_ns +
// chain_ns).
void BM_CamInSideBySide(benchmark::State& st)
{
    Setup s;  // loads the library
    if (!s.ok) {
        st.SkipWithError("MotionLib_T not loaded");
        return;
    }
    constexpr int kKinds[] = {0, 2, 3};
    constexpr size_t kN[] = {100, 500};
    std::vector<std::unique_ptr<ScaleRig>> rigs;
    for (int kind : kKinds)
        for (size_t n : kN)
            rigs.push_back(std::make_unique<ScaleRig>(kind, n));
    for (const auto& r : rigs) {
        if (!r->Ok()) {
            st.SkipWithError("set-up failed");
            return;
        }
    }
    const BenchCam cam(2);
    constexpr int kBatch = 200;
    uint32_t seed = 12345;
    double sum = 0.0;
    XSHORT er = 0;
    // A batch of evaluations; chained, each coordinate depends on the point before (0 times a
    // finite sum adds nothing but the wait).
    auto batch = [&](bool chained) {
        double dep = 0.0;
        for (int e = 0; e < kBatch; ++e) {
            seed = seed * 1664525u + 1013904223u;
            McCamPoint p;
            er |= McCamEvaluate(cam.t, 2.0 * (seed >> 8) / 16777216.0 + dep, &p);
            if (chained)
                dep = 0.0 * (p.s + p.v + p.a);
            else
                sum += p.s;
        }
        sum += dep;
    };
    std::vector<double> gear, camIn, eval, chain;
    constexpr size_t kSlots = 8;  // the six rigs, then the two batches
    size_t round = 0;
    for (auto _ : st) {
        double ns[kSlots] = {};
        const auto tr0 = std::chrono::steady_clock::now();
        for (size_t k = 0; k < kSlots; ++k) {
            const size_t j = (k + round) % kSlots;
            const auto t0 = std::chrono::steady_clock::now();
            if (j < rigs.size())
                rigs[j]->Tick();
            else
                batch(j == kSlots - 1);
            const auto t1 = std::chrono::steady_clock::now();
            ns[j] = std::chrono::duration<double, std::nano>(t1 - t0).count();
        }
        ++round;
        st.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - tr0).count());
        const double axis = (ns[1] - ns[0]) / 400.0;
        gear.push_back((ns[3] - ns[2]) / 400.0 - axis);
        camIn.push_back((ns[5] - ns[4]) / 400.0 - axis);
        eval.push_back(ns[6] / kBatch);
        chain.push_back(ns[7] / kBatch);
    }
    benchmark::DoNotOptimize(sum);
    for (const auto& r : rigs) {
        if (!r->Running() || er != 0 || gear.empty()) {
            st.SkipWithError("Main failed, a block is no longer active or an evaluation failed");
            return;
        }
    }
    auto median = [](std::vector<double>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const double g = median(gear), c = median(camIn), e = median(eval), ch = median(chain);
    st.counters["gear_ns"] = g;
    st.counters["cam_ns"] = c;
    st.counters["eval_ns"] = e;
    st.counters["chain_ns"] = ch;
    st.counters["cam_ratio"] = c / (g + e);
    st.counters["chain_ratio"] = c / (g + ch);
}
BENCHMARK(BM_CamInSideBySide)->UseManualTime();
