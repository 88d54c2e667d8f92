// The axis block of the motion library: ns per Main of OM_Axis (input update included), the
// library loaded as a plug-in through the registry, with every supervision enabled: while
// disabled (following the drive), driven by a move (row 2 written every cycle as a driving
// block does), and coasting without a driving block.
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
// The set-point interpolation OM_AxisSpline at 1 ms behind an axis at 10 ms that is commanded
// an analytic trajectory (a sine of amplitude 0.2 and 1 Hz; rows 0 to 2 exact): ns per Main
// of the interpolation, and as counters the largest |position step - velocity x period| of a
// call (max_step_err), the largest jump at a segment end (max_seam_jump: the step of the call
// that crosses a segment end less the mean velocity of its two calls times the period) and
// the largest distance from the trajectory (max_track_err).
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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BlockRig.h"
#include "McAxis.h"
#include "McHalt.h"
#include "McHome.h"
#include "McMove.h"
#include "McSpline.h"
#include "McTorque.h"
#include "McVelocity.h"
#include "coord/McCoordMove.h"
#include "executive/XCore.h"
#include "gcode/McGcode.h"
#include "grouptrack/McGroupTrack.h"
#include "group/McAxesGroup.h"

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
    if (mode != kDisabled) {
        s.ax->SetStL(OM_Axis::ST_STATE, MC_DISCRETE);
        s.ax->SetSt(OM_Axis::ST_V_T1, v);
        s.ax->SetSt(OM_Axis::ST_V_T2, v);
    }
    XSHORT r = 0;
    double pos = 0.0;
    for (auto _ : st) {
        if (mode == kDriven) {
            // The driving block's part: a rebased row 2 at constant velocity.
            s.ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
            pos += v * T;
            if (pos > 1.0)
                pos = 0.0;
            s.ax->SetSt(OM_Axis::ST_S_T2, pos);
            s.ax->SetSt(OM_Axis::ST_V_T2, v);
        }
        r |= s.block->Main();
        benchmark::DoNotOptimize(s.outs[1]);
    }
    if (r != 0 || (mode == kCoasting && s.ax->State() != MC_CONTINUOUS))
        st.SkipWithError("Main failed or the axis left its state");
}
BENCHMARK(BM_AxisMain)->Arg(kDisabled)->Arg(kDriven)->Arg(kCoasting)->ArgNames({"disabled0_driven1_coasting2"});

// Pin memory of one block, its defaults in place and its arrays given zeroed data.
struct PinMemory {
    void Give(XBlock* b)
    {
        ins.assign(b->GetInCount(), _XIV{});
        outs.assign(b->GetOutCount(), _XAV{});
        stats.assign(b->GetStatCount(), _XAV{});
        arrs.assign(b->GetArrCount(), _XABV{});
        _XIV* pi = ins.data();
        _XOV* po = outs.data();
        _XSV* ps = stats.data();
        _XABV* pa = arrs.data();
        b->SetVariablePointers(&pi, &po, &ps, &pa, 1);
        for (_XABV& a : arrs) {
            data.emplace_back(static_cast<size_t>(a.lByteSize) / sizeof(double) + 1);
            a.pData = reinterpret_cast<XBYTE*>(data.back().data());
        }
    }
    std::vector<_XIV> ins;
    std::vector<_XOV> outs;
    std::vector<_XSV> stats;
    std::vector<_XABV> arrs;
    std::vector<std::vector<double>> data;
};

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
        const auto t0 = std::chrono::steady_clock::now();
        r |= axis->Main();
        r |= halt->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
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
        const auto t0 = std::chrono::steady_clock::now();
        r |= b.axis->Main();
        r |= mv->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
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
        const auto t0 = std::chrono::steady_clock::now();
        r |= b.axis->Main();
        r |= blk->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
    }
    if (r != 0 || !XOutBool(blk, mcmove::OUT_ACTIVE) || b.ax->State() == MC_ERRORSTOP || ns.empty()) {
        st.SkipWithError("Main failed or the block or the axis failed");
        return;
    }
    Percentiles(st, ns);
}
BENCHMARK(BM_HomeTorqueMain)->Arg(0)->Arg(1)->ArgNames({"torque"})->UseManualTime();

// A superimposed move (sup 1) or a superimposed halt (sup 0) with its axis at 1 ms, on top of a
// main motion at 0.5 unit/s that a driving block writes: ns per tick (the axis's Main and the
// block's), a new command whenever the last is Done (Execute low for one tick): the move by
// +-0.5, the halt of a second trajectory set moving at +-0.4 as a superimposed move leaves it.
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
    }
    char mover = 0, sup = 0;
    ax->SetStRef(OM_Axis::ST_ACT_MOVE, &mover);
    ax->SetStL(OM_Axis::ST_STATE, MC_CONTINUOUS);
    for (int k = 0; k < 3; ++k)
        ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_V + 4 * k), v);
    double dist = 0.5, v2 = 0.4, pos = 0.0;
    long commands = 0;
    XSHORT r = 0;
    std::vector<double> ns;
    ns.reserve(1 << 20);
    for (auto _ : st) {
        const bool bExec = XPinBool(exec);
        if (!bExec) {
            dist = -dist;
            v2 = -v2;
            if (bMove) {
                XSetPinDouble(&blk->GetInAddr(mcmove::IN_TARGET)->xav, dist);
            } else {
                // The second trajectory moving as a superimposed move leaves it.
                const double s2 = ax->St(OM_Axis::ST_S2);
                for (int k = 0; k < 3; ++k) {
                    ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_S2 + 4 * k), s2 + k * v2 * T);
                    ax->SetSt(static_cast<XSHORT>(OM_Axis::ST_V2 + 4 * k), v2);
                }
                ax->SetStRef(OM_Axis::ST_ACT_MOVE2, &sup);
                ax->SetStL(OM_Axis::ST_BUF, ax->Buf() | MCB_SUPERIMPOSED);
            }
            ++commands;
        }
        XSetPinBool(exec, !bExec || !XOutBool(blk, mcmove::OUT_DONE));
        // The driving block's part: row 2 at constant velocity.
        pos += v * T;
        if (pos > 1.0)
            pos = 0.0;
        ax->SetSt(OM_Axis::ST_S_T2, pos);
        ax->SetSt(OM_Axis::ST_V_T2, v);
        const auto t0 = std::chrono::steady_clock::now();
        r |= b.axis->Main();
        r |= blk->Main();
        const auto t1 = std::chrono::steady_clock::now();
        const double dt = std::chrono::duration<double>(t1 - t0).count();
        st.SetIterationTime(dt);
        if (ns.size() < ns.capacity())
            ns.push_back(dt * 1e9);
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
