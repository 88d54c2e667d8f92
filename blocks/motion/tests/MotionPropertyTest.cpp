// Seeded property test of the motion library: random sequences of commands on axes whose
// application limits equal their system limits (acceleration and deceleration apart, either
// way), at periods from 0.5 to 10 ms. Over every tick no axis reports an error and every row
// the axis outputs keeps its limits (AxisRecorder: velocity, acceleration by regime, the
// velocity step within acceleration x T, the position step by the mean velocity); the rows of
// the coupled and grouped axes also keep the axis's row rule (AxisRows: McRowRule::Check, which
// the axis enforces only in part; a single axis refuses a velocity change that breaks it, -712).
//
// Each kind of command is a category with its own seeds. By default every category runs, two
// seeds of each (the sanitizer stages of CI); CI's plain stage runs an optimised build with 300
// of each (motion_property_seeds: a fault that one seed in 100 shows is found with 95 %). Seeds
// that once failed run as their own test (SeedsThatFailedOnce). The environment chooses:
//   ORV_MOTION_PROPERTY_SEEDS=n         n seeds per category (default 2)
//   ORV_MOTION_PROPERTY_FIRST=k         skip the first k seeds of each category (default 0)
//   ORV_MOTION_PROPERTY_CATEGORIES=a,b  only these categories ("all": all)
// Categories: "moves" (MC_/MCP_MoveAbsolute, MoveRelative, MoveVelocity, aborting or
// buffered), "halts" (with MC_/MCP_Halt and MC_/MCP_Stop), "homing" (MC_/MCP_Home among
// relative moves), "gearing" (a master under MCP_MoveVelocity, a slave geared in and out by
// MC_/MCP_GearIn and MC_GearOut), "phasing" (gearing with MC_/MCP_PhasingRelative shifts
// within 0.4 of the slave's limits): each passes 40 to 120 seeds. "cams", "cams-accelerating"
// (MC_/MCP_CamIn on a master under MCP_MoveVelocity, coupled once it runs at its velocity or
// while it accelerates), "combine", "combine-accelerating" (MC_/MCP_CombineAxes of two such
// masters), each with a drawn RampIn, 0 (no ramp-in) in one seed of three: 25 seeds each pass.
// Without ramp-in a gap within one tick of the slave's limits is joined and one beyond is
// refused with -707, the slave stopping in ErrorStop as the block is designed to: the episode checks
// which the start's gap asks and ends there after a refusal. "group-lines"
// (MCP_MoveLinearAbsolute/Relative on a group of 2 or 3 axes with limits of their own,
// buffered), "group-arcs" (lines and MCP_MoveCircularRelative through an auxiliary point),
// "group-aborts" (lines and arcs aborting the running command; the group's Acceleration 0.45
// of the axes' smallest A and D: an abort adds the braking remainder to the new command, so
// the axes' limits must allow about twice the group's Acceleration; its Velocity the smallest
// axis's V, which the sum of the remainder's way back and the new command keeps), "phasing-steep"
// (shifts without jerk limit above half the slave's acceleration) and "blends" (lines blended
// with BufferMode 3-6, TransitionMode 1, 3 or 4), "brakes-low-jerk" (halts and stops with a
// Jerk of 0.05-0.4 x MaxJerk among velocity moves). The phasing slave's position step is
// checked too (a gear-in ramp that ended while a phase shift ran stepped it by a tick of the
// offset's velocity: "phasing" seed 6000, T 0.5 ms, 3.0e-5 where 1.6e-7 is allowed;
// McGearIn::Couple).
// "nc-programs": OM_Gcode runs a generated program of five G00, G01 and G02/G03 (I, J)
// blocks on 3 axes. The group and NC categories pass 6 to 8 seeds each.
//
// Known failures: none of 60 seeds of "gearing" and "phasing". A slave released by
// MC_GearOut during its synchronisation ramp stepped its position by a T^2 / 2 against its
// mean velocity ("gearing" seed 5021, T 10 ms; McCouple::Unlink).

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "CoupleRig.h"
#include "DataDirTraps.h"
#include "GroupBlockRig.h"
#include "MoveRig.h"
#include "coupling/McCamIn.h"
#include "coupling/McPhasing.h"

using namespace motiontest;

namespace {

int SeedCount()
{
    const char* s = std::getenv("ORV_MOTION_PROPERTY_SEEDS");
    const int n = s != nullptr ? std::atoi(s) : 0;
    return n > 0 ? n : 2;
}

// The index of the first seed run in each category: later seeds than CI's (fresh sweeps).
int SeedFirst()
{
    const char* s = std::getenv("ORV_MOTION_PROPERTY_FIRST");
    const int k = s != nullptr ? std::atoi(s) : 0;
    return k > 0 ? k : 0;
}

// The categories (and checks) that run only when the environment names them: known to fail
// (see the top of the file). Every other one runs by default.
// True when the category runs: every one by default, the named ones (or all) when the
// environment names them.
bool Runs(const std::string& name)
{
    const char* s = std::getenv("ORV_MOTION_PROPERTY_CATEGORIES");
    if (s == nullptr || *s == 0)
        return true;
    const std::string list = std::string(",") + s + ",";
    return list == ",all," || list.find("," + name + ",") != std::string::npos;
}

// Limits of a drawn axis: application limits equal to the system limits, A and D apart.
struct Drawn {
    AxisParams par;
    double T;
};

Drawn DrawAxis(std::mt19937& rng, bool jerk)
{
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    Drawn d;
    static constexpr double kPeriods[] = {0.0005, 0.001, 0.002, 0.005, 0.01};
    d.T = kPeriods[std::uniform_int_distribution<int>(0, 4)(rng)];
    d.par.vSys = d.par.vAppl = uni(0.5, 2.0);
    d.par.aSys = d.par.aAppl = uni(0.5, 5.0);
    const double k = uni(1.2, 4.0);
    d.par.dSys = d.par.dAppl = std::uniform_int_distribution<int>(0, 1)(rng) == 0 ? d.par.aAppl * k : d.par.aAppl / k;
    d.par.jerk = jerk ? uni(5.0, 400.0) : 0.0;
    d.par.minPos = -1000.0;
    d.par.maxPos = 1000.0;
    d.par.swNeg = -900.0;
    d.par.swPos = 900.0;
    d.par.maxLag = 0.0;
    return d;
}

// The rows before the first axis error (or the last rows): what tripped the axis.
std::string RowsBeforeError(const AxisRecorder& rec, int n = 4)
{
    const std::vector<AxisSample>& v = rec.Samples();
    size_t end = v.size();
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].err <= -100) {
            end = i + 1;
            break;
        }
    std::ostringstream o;
    o.precision(9);
    for (size_t i = end > static_cast<size_t>(n) ? end - static_cast<size_t>(n) : 0; i < end; ++i)
        o << " [" << i << ": " << v[i].pos << " " << v[i].vel << " " << v[i].acc << " err " << v[i].err << "]";
    return o.str();
}

enum class Cmd { MOVE_ABS, MOVE_REL, VELOCITY, HALT, STOP, HOME };

struct Category {
    const char* name;
    std::vector<Cmd> cmds;
    bool lowJerkBrakes = false;  // halts and stops brake with a jerk below the moves'
};

const XCHAR* ClassOf(Cmd c, bool plc)
{
    switch (c) {
    case Cmd::MOVE_ABS:
        return plc ? u"MCP_MoveAbsolute" : u"MC_MoveAbsolute";
    case Cmd::MOVE_REL:
        return plc ? u"MCP_MoveRelative" : u"MC_MoveRelative";
    case Cmd::VELOCITY:
        return plc ? u"MCP_MoveVelocity" : u"MC_MoveVelocity";
    case Cmd::HALT:
        return plc ? u"MCP_Halt" : u"MC_Halt";
    case Cmd::STOP:
        return plc ? u"MCP_Stop" : u"MC_Stop";
    case Cmd::HOME:
        return plc ? u"MCP_Home" : u"MC_Home";
    }
    return u"";
}

// One episode of a single-axis category: commands drawn from the category's kinds, each
// aborting the one before (or buffered behind a positioning move), Execute held for a
// random number of ticks, the next command after a random gap.
std::string SingleAxisEpisode(const Category& cat, unsigned seed)
{
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Drawn ax = DrawAxis(rng, pick(4) != 0);
    const AxisParams& par = ax.par;
    constexpr int kCommands = 10;
    std::vector<Cmd> kinds;
    std::vector<const XCHAR*> names;
    for (int i = 0; i < kCommands; ++i) {
        kinds.push_back(cat.cmds[static_cast<size_t>(pick(static_cast<int>(cat.cmds.size())))]);
        names.push_back(ClassOf(kinds.back(), pick(2) == 0));
    }
    MoveRig rig(names, par, pick(2) == 0, 0.0, ax.T);
    AxisRecorder rec(rig);
    std::ostringstream why;
    why << "seed " << seed << " T " << ax.T << " V " << par.vAppl << " A " << par.aAppl << " D " << par.dAppl
        << " J " << par.jerk << ": ";
    const double secs = 1.0 / ax.T;  // ticks per second
    auto run = [&](int n) {
        for (int k = 0; k < n; ++k) {
            if (rig.Tick() != XR_OK)
                return false;
            rec.Record();
        }
        return true;
    };
    for (int i = 0; i < kCommands; ++i) {
        const size_t b = static_cast<size_t>(i);
        auto J = [&] { return par.jerk == 0.0 || pick(3) == 0 ? 0.0 : uni(0.2, 1.0) * par.jerk; };
        switch (kinds[b]) {
        case Cmd::MOVE_ABS:
        case Cmd::MOVE_REL: {
            // Limits up to the axis's own, deceleration drawn apart from acceleration.
            rig.Command(b, uni(-3.0, 3.0), uni(0.2, 1.0) * par.vAppl, uni(0.2, 1.0) * par.aAppl,
                        pick(3) == 0 ? 1 + pick(6) : 1, J());
            rig.SetIn(rig.Block(b), mv::IN_D, uni(0.2, 1.0) * par.dAppl);
            break;
        }
        case Cmd::VELOCITY:
            rig.Set(b, u"Velocity", uni(0.1, 1.0) * par.vAppl);
            rig.Set(b, u"Acceleration", uni(0.2, 1.0) * par.aAppl);
            rig.Set(b, u"Deceleration", uni(0.2, 1.0) * par.dAppl);
            rig.Set(b, u"Jerk", J());
            rig.Set(b, u"Direction", pick(2) == 0 ? 1.0 : 3.0);
            rig.Set(b, u"BufferMode", 1.0);
            break;
        case Cmd::HALT:
        case Cmd::STOP:
            rig.Set(b, u"Deceleration", uni(0.2, 1.0) * par.dAppl);
            rig.Set(b, u"Jerk", cat.lowJerkBrakes && par.jerk > 0.0 ? uni(0.05, 0.4) * par.jerk : J());
            break;
        case Cmd::HOME:
            rig.Set(b, u"Velocity", uni(0.1, 1.0) * par.vAppl);
            rig.Set(b, u"Acceleration", uni(0.2, 1.0) * std::fmin(par.aAppl, par.dAppl));
            rig.Set(b, u"TorqueLimit", 5.0);
            rig.Set(b, u"TimeLimit", 100.0);
            rig.Set(b, u"DistanceLimit", 50.0);
            rig.Set(b, std::u16string(rig.Block(b)->GetInName(7)) == u"Position" ? u"Position" : u"Position_",
                    uni(-2.0, 2.0));
            rig.Set(b, u"Direction", pick(2) == 0 ? 1.0 : 3.0);
            rig.Set(b, u"HomingMode", 0.0);
            break;
        }
        rig.Exec(b, true);
        const int hold = 1 + pick(static_cast<int>(0.3 * secs) + 1);
        if (!run(hold))
            return why.str() + "tick failed";
        // A stop holds the axis while Execute stays set: release it before the next command.
        rig.Exec(b, false);
        if (!run(1 + pick(static_cast<int>(secs) + 1)))
            return why.str() + "tick failed";
        const std::string v = rec.Violation({par.vAppl, par.aAppl, par.dAppl, 0.0});
        if (!v.empty()) {
            std::string cls;
            for (const XCHAR* p = names[b]; *p != 0; ++p)
                cls += static_cast<char>(*p);
            return why.str() + "command " + std::to_string(i) + " (" + cls + "): " + v + "; rows" +
                   RowsBeforeError(rec);
        }
    }
    return std::string();
}

// The rows of one axis of a coupling rig, checked as AxisRecorder checks them.
struct AxisRows {
    OM_Axis* ax;
    std::vector<AxisSample> rows;
    void Record()
    {
        rows.push_back(AxisSample{XOutDouble(ax, Ax::OUT_POS), XOutDouble(ax, Ax::OUT_VEL), XOutDouble(ax, Ax::OUT_ACC),
                                  ax->State(), ax->StL(Ax::ST_ERR)});
    }
    // The first row that breaks the limits (its index in *at), empty when none does.
    std::string Violation(const AxisParams& p, double T, size_t* at = nullptr) const
    {
        const double k = kMcLimitTol, tolV = ax->EpsV(), tolA = ax->EpsA();
        for (size_t i = 0; i < rows.size(); ++i) {
            if (at != nullptr)
                *at = i;
            const AxisSample& s = rows[i];
            // What broke and the row with the one before it, written only for a row that breaks
            // the limits (every row is checked again after each command).
            const auto text = [&](const char* what) {
                std::ostringstream o;
                o.precision(9);
                o << what << ", tick " << i << ": pos " << s.pos << " vel " << s.vel << " acc " << s.acc << " err "
                  << s.err;
                if (i > 0)
                    o << " (before " << rows[i - 1].pos << " " << rows[i - 1].vel << " " << rows[i - 1].acc << ")";
                return o;
            };
            if (s.state == MC_ERRORSTOP || s.err <= -100) {
                std::ostringstream o = text("axis error");
                for (size_t j = i > 3 ? i - 3 : 0; j + 1 < i; ++j)
                    o << " [" << j << ": " << rows[j].pos << " " << rows[j].vel << " " << rows[j].acc << "]";
                return o.str();
            }
            if (std::fabs(s.vel) > p.vAppl * k + tolV)
                return text("velocity").str();
            const double up = s.vel >= 0.0 ? s.acc : -s.acc;
            if (s.vel != 0.0 && (up > p.aAppl * k + tolA || -up > p.dAppl * k + tolA))
                return text("acceleration").str();
            if (i == 0)
                continue;
            const double dv = s.vel - rows[i - 1].vel, aMax = std::fmax(p.aAppl, p.dAppl);
            if (std::fabs(dv) > aMax * T * k + tolV)
                return text("velocity step").str();
            // The step against the mean velocity of two ticks, as AxisRecorder checks it.
            const double dsMean = (s.vel + rows[i - 1].vel) / 2.0 * T;
            if (std::fabs(s.pos - rows[i - 1].pos - dsMean) > aMax * T * T / 4.0 * k + 1e-9)
                return text("position step").str();
            // The axis's row rule whole (McRowRule::Check): the axis does not refuse a coupled
            // slave's velocity change that its rows' accelerations do not give, nor any axis's
            // position step below a tick at MaxVelocitySystem, so the rows are judged here. The
            // rule holds on every row of these episodes: each master's commands (and a phase
            // shift's) keep the slave's limits and the slave follows at most their sum (ratios
            // within 1, combined ones of 1/2). A master that alone breaks the slave's limits
            // passes its rows on to the slave uncorrected by design; an episode drawing one could
            // not ask the rule of the slave's rows.
            const McRow p{rows[i - 1].pos, rows[i - 1].vel, rows[i - 1].acc}, q{s.pos, s.vel, s.acc};
            const McRowRule rule = ax->RowRule(T);
            if (rule.Check(p, q) != XR_OK) {
                std::ostringstream o = text("row rule");
                o << " (velocity excess " << rule.VelExcess(p, q) << ", position excess " << rule.PosExcess(p, q)
                  << ")";
                return o.str();
            }
        }
        return std::string();
    }
};

// One episode of gearing: the master runs drawn velocity commands (MCP_MoveVelocity, A and
// D apart), the slave gears in with a drawn ratio up to 1 (ramp-in acceleration and jerk
// drawn within the slave's limits, which equal the master's) and out again (MC_GearOut).
// phasing: 0 none, 1 shifts within 0.4 of the limits, 2 shifts on axes without a jerk
// limit whose acceleration lies between 0.6 and 0.95 of the slave's (the master within 0.3
// of them).
std::string GearingEpisode(unsigned seed, bool* slaveMoved, int phasing = 0)
{
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Drawn ax = DrawAxis(rng, phasing != 2 && pick(3) != 0);
    const AxisParams& par = ax.par;
    CoupleRig rig({{u"MCP_MoveVelocity"}, {pick(2) == 0 ? u"MCP_GearIn" : u"MC_GearIn"}, {u"MC_GearOut"},
                   {pick(2) == 0 ? u"MCP_PhasingRelative" : u"MC_PhasingRelative"}},
                  pick(2) == 0, ax.T, 2, par);
    AxisRows master{rig.Master(), {}}, slave{rig.Slave(), {}};
    std::ostringstream why;
    why << "seed " << seed << " T " << ax.T << " V " << par.vAppl << " A " << par.aAppl << " D " << par.dAppl
        << " J " << par.jerk << ": ";
    const int secs = static_cast<int>(1.0 / ax.T);
    auto run = [&](int n) {
        for (int k = 0; k < n; ++k) {
            if (rig.Tick() != XR_OK)
                return false;
            master.Record();
            slave.Record();
        }
        return true;
    };
    bool geared = false;
    for (int n = 0; n < 8; ++n) {
        const int what = pick(3);
        if (phasing && n > 0 && pick(2) == 0) {
            // A phase shift of the slave (MC_/MCP_PhasingRelative), limits within the slave's.
            const double lo = phasing == 2 ? 0.6 : 0.1, hi = phasing == 2 ? 0.95 : 0.4;
            const double v[] = {uni(-0.5, 0.5), uni(0.1, 0.4) * par.vAppl,
                                uni(lo, hi) * std::fmin(par.aAppl, par.dAppl),
                                uni(lo, hi) * std::fmin(par.aAppl, par.dAppl),
                                phasing == 1 && par.jerk > 0.0 && pick(2) == 0 ? uni(0.2, 1.0) * par.jerk : 0.0, 1.0};
            for (int i = 0; i < 6; ++i)
                rig.SetIn(rig.Block(3), static_cast<XSHORT>(mcphase::IN_SHIFT + i), v[i]);
            rig.SetIn(rig.Block(3), mcphase::IN_EXEC, 0.0);
            if (!run(1))
                return why.str() + "tick failed";
            rig.SetIn(rig.Block(3), mcphase::IN_EXEC, 1.0);
        } else if (what == 0 || n == 0) {
            // With phase shifts on top, the master keeps to half the limits and the shift
            // to 0.4 of them: the slave's sum stays within its own.
            const double k = phasing == 2 ? 0.3 : (phasing == 1 ? 0.5 : 1.0);
            rig.Set(0, u"Velocity", uni(0.1, 1.0) * k * par.vAppl);
            rig.Set(0, u"Direction", pick(2) == 0 ? 1.0 : 3.0);
            rig.Set(0, u"Acceleration", uni(0.2, 1.0) * k * par.aAppl);
            rig.Set(0, u"Deceleration", uni(0.2, 1.0) * k * par.dAppl);
            rig.Set(0, u"Jerk", par.jerk > 0.0 && pick(2) == 0 ? uni(0.2, 1.0) * par.jerk : 0.0);
            rig.Set(0, u"BufferMode", 1.0);
            rig.Exec(0, false);
            if (!run(1))
                return why.str() + "tick failed";
            rig.Exec(0, true);
        } else if (what == 1 && !geared) {
            rig.Set(1, u"RatioNumerator", 1 + pick(2));
            rig.Set(1, u"RatioDenominator", 2);
            rig.Set(1, u"BufferMode", 1.0);
            rig.Set(1, u"Acceleration", uni(0.3, 1.0) * std::fmin(par.aAppl, par.dAppl));
            rig.Set(1, u"Deceleration", uni(0.3, 1.0) * std::fmin(par.aAppl, par.dAppl));
            rig.Set(1, u"Jerk", par.jerk > 0.0 && pick(2) == 0 ? uni(0.2, 1.0) * par.jerk : 0.0);
            rig.Exec(1, false);
            if (!run(1))
                return why.str() + "tick failed";
            rig.Exec(1, true);
            geared = true;
        } else if (geared) {
            rig.Exec(1, false);
            rig.Exec(2, false);
            if (!run(1))
                return why.str() + "tick failed";
            rig.Exec(2, true);
            geared = false;
        }
        if (!run(1 + pick(secs)))
            return why.str() + "tick failed";
        for (const AxisSample& x : slave.rows)
            *slaveMoved = *slaveMoved || std::fabs(x.vel) > 0.05;
        for (AxisRows* r : {&master, &slave}) {
            const std::string v = r->Violation(par, ax.T);
            if (!v.empty())
                return why.str() + (r == &master ? "master " : "slave ") + v;
        }
    }
    return std::string();
}

// Runs n ticks of a rig, recording the rows of every axis after each; false when a tick
// fails.
template <class Rig>
bool RunRecorded(Rig& rig, std::vector<AxisRows>& axes, int n)
{
    for (int k = 0; k < n; ++k) {
        if (rig.Tick() != XR_OK)
            return false;
        for (AxisRows& a : axes)
            a.Record();
    }
    return true;
}

// The first row of any axis that breaks its limits, named by the axis's role: the earliest
// of them (the axis whose error a group passed on to its other members is the one that tripped).
std::string AxesViolation(const std::vector<AxisRows>& axes, const std::vector<AxisParams>& par,
                          const std::vector<const char*>& roles, double T)
{
    std::string first;
    size_t firstAt = 0;
    for (size_t i = 0; i < axes.size(); ++i) {
        size_t at = 0;
        if (std::string v = axes[i].Violation(par[i], T, &at); !v.empty() && (first.empty() || at < firstAt)) {
            first = std::string(roles[i]) + " " + v;
            firstAt = at;
        }
    }
    return first;
}

// A new velocity command of MCP_MoveVelocity block b of a coupling rig (Execute's edge
// taken in the tick run here): velocity within k of the limits, acceleration and
// deceleration within kA of them, in either direction.
template <class Uni, class Pick>
void CommandVelocity(CoupleRig& rig, size_t b, const AxisParams& par, double k, double kA, Uni uni, Pick pick)
{
    rig.Set(b, u"Velocity", uni(0.1, 1.0) * k * par.vAppl);
    rig.Set(b, u"Direction", pick(2) == 0 ? 1.0 : 3.0);
    rig.Set(b, u"Acceleration", uni(0.2, 1.0) * kA);
    rig.Set(b, u"Deceleration", uni(0.2, 1.0) * kA);
    rig.Set(b, u"Jerk", par.jerk > 0.0 && pick(2) == 0 ? uni(0.2, 1.0) * par.jerk : 0.0);
    rig.Set(b, u"BufferMode", 1.0);
    rig.Exec(b, false);
}

// One episode of a ramp-in coupling: cam-in (MC_/MCP_CamIn over the line s = x / 2 with
// SlaveScaling 2: the slave at the master's position once in sync) or combine-axes
// (MC_/MCP_CombineAxes, ratios +-1/2 of two masters). Every master runs drawn velocity
// commands (MCP_MoveVelocity); the coupling starts with RampIn 0 or drawn, once the
// masters run at their velocity ("moving") or while they accelerate ("accelerating"), then
// the masters change velocity while it holds. Slave and masters have the same limits, the
// masters' commands within 0.6 of them (the slave can catch up; the combined masters'
// accelerations within 0.6 of the smaller of A and D: the slave's sum keeps its regime's
// limit).
std::string RampInEpisode(unsigned seed, bool combine, bool accelerating)
{
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Drawn ax = DrawAxis(rng, pick(3) != 0);
    const AxisParams& par = ax.par;
    const bool mc = pick(2) == 0;
    CoupleRig::Options o;
    o.T = ax.T;
    o.nAxes = combine ? 3 : 2;
    o.bBlocksFirst = pick(2) == 0;
    o.par = par;
    o.bStart = false;
    const XCHAR* cls = combine ? (mc ? u"MC_CombineAxes" : u"MCP_CombineAxes") : (mc ? u"MC_CamIn" : u"MCP_CamIn");
    // Blocks: the masters' velocity commands, then the table (cam), then the coupling.
    CoupleRig rig(combine ? std::initializer_list<RigBlock>{{u"MCP_MoveVelocity", 0}, {u"MCP_MoveVelocity", 2}, {cls}}
                          : std::initializer_list<RigBlock>{{u"MCP_MoveVelocity", 0}, {u"MCP_CamTableSelect"}, {cls}},
                  o);
    const size_t cb = 2;  // the coupling block
    XBlock* cp = rig.Block(cb);
    double ratio[2] = {1.0, 0.0};  // the target's velocity: ratio[0] v0 + ratio[1] v2
    if (combine) {
        for (int m = 0; m < 2; ++m) {
            const XCHAR* num[] = {u"GearRatioNumeratorM1", u"GearRatioNumeratorM2"};
            const XCHAR* den[] = {u"GearRatioDenominatorM1", u"GearRatioDenominatorM2"};
            const double n = pick(2) == 0 ? 1.0 : -1.0;
            rig.Set(cb, num[m], n);
            rig.Set(cb, den[m], 2.0);
            ratio[m] = n / 2.0;
        }
    } else {
        using CT = MCP_CamTableSelect;
        XBlock* ct = rig.Block(1);
        rig.Connect(ct, CT::IN_SLAVE, rig.Slave(), Ax::OUT_AXIS_REF);
        rig.Connect(cp, rig.In(cb, u"CamTableID"), ct, CT::OUT_TABLE);
        camtest::SetTable(ct, camtest::TableDef{2, 2, false, {-50, 50}, {-25, 0, 25}});
        XSetPinDouble(&ct->GetInAddr(CT::IN_EXECUTE)->xav, 1);
        rig.Set(cb, u"MasterScaling", 1.0);
        rig.Set(cb, u"SlaveScaling", 2.0);
    }
    rig.Set(cb, u"BufferMode", 1.0);
    // RampIn a velocity, or 0 (no ramp-in) in one of three episodes.
    const double drawn = uni(0.2, 1.0) * par.vAppl;
    const double rampIn = seed % 3 == 0 ? 0.0 : drawn;
    rig.Set(cb, u"RampIn", rampIn);
    if (rig.Init() != XR_OK)
        return "Init failed";
    for (size_t k = 0; k < static_cast<size_t>(o.nAxes); ++k)
        CoupleRig::Enable(rig.Axis(k), 0.0);
    std::vector<AxisRows> axes;
    std::vector<const char*> roles{"master", "slave", "master 2"};
    roles.resize(static_cast<size_t>(o.nAxes));
    for (size_t k = 0; k < roles.size(); ++k)
        axes.push_back(AxisRows{rig.Axis(k), {}});
    const std::vector<AxisParams> pars(roles.size(), par);
    std::ostringstream why;
    why << "seed " << seed << " " << (mc ? "MC_" : "MCP_") << " T " << ax.T << " V " << par.vAppl << " A "
        << par.aAppl << " D " << par.dAppl << " J " << par.jerk << " RampIn " << rampIn << ": ";
    const int secs = static_cast<int>(1.0 / ax.T);
    // The masters within 0.6 of the limits: the slave has room to catch up.
    const double k = 0.6;
    const double kA = 0.6 * std::fmin(par.aAppl, par.dAppl);
    auto command = [&] {
        for (size_t m = 0; m < (combine ? 2u : 1u); ++m) {
            CommandVelocity(rig, m == 0 ? 0 : 1, par, k, 1.0, uni, pick);
            // The cam's master uses its whole A and D, the combined masters kA.
            rig.Set(m == 0 ? 0 : 1, u"Acceleration", uni(0.2, 1.0) * (combine ? kA : k * par.aAppl));
            rig.Set(m == 0 ? 0 : 1, u"Deceleration", uni(0.2, 1.0) * (combine ? kA : k * par.dAppl));
        }
        if (!RunRecorded(rig, axes, 1))
            return false;
        for (size_t m = 0; m < (combine ? 2u : 1u); ++m)
            rig.Exec(m == 0 ? 0 : 1, true);
        return true;
    };
    if (!RunRecorded(rig, axes, 1) || !command())
        return why.str() + "tick failed";
    // Moving: the masters have reached their velocities; accelerating: they still ramp.
    if (!RunRecorded(rig, axes, accelerating ? 1 + pick(std::max(1, secs / 20)) : 2 * secs))
        return why.str() + "tick failed";
    if (rampIn == 0.0) {
        // Without ramp-in the blocks join a gap within one tick of the slave's limits (position
        // within V T, velocity within A T) and refuse one beyond with -707, the slave stopping in
        // ErrorStop: the gap as it stands now (m0) and as the masters' next rows make it (m1; the
        // block sees either, by its place in the tick), in those bounds. (A tick on estimated at
        // the masters' accelerations now, m1 missed a jerk-limited master's rising acceleration:
        // "cams-accelerating" seed 38031 saw 1.0005 of a tick where the estimate said 0.93.)
        auto target = [&](double (CoupleRig::*f)(size_t) const) {
            return (rig.*f)(0) * ratio[0] + (combine ? (rig.*f)(2) * ratio[1] : 0.0);
        };
        const double vT = target(&CoupleRig::Vel), sT = target(&CoupleRig::Pos), vSlave = rig.Vel(1);
        const double ds = XOutDouble(cp, rig.Out(cb, u"SyncDistance")), dv = vT - vSlave;
        const double m0 = std::fmax(std::fabs(ds) / (par.vAppl * ax.T), std::fabs(dv) / (par.aAppl * ax.T));
        rig.Exec(cb, true);
        if (rig.Tick() != XR_OK)
            return why.str() + "tick failed";
        const double m1 = std::fmax(std::fabs(ds + target(&CoupleRig::Pos) - sT) / (par.vAppl * ax.T),
                                    std::fabs(target(&CoupleRig::Vel) - vSlave) / (par.aAppl * ax.T));
        const XLONG e = rig.OutLong(cb, u"ErrorID");
        if (e == XR_MC_STEP_CHANGE) {
            if (std::fmax(m0, m1) < 0.95)
                return why.str() + "RampIn 0 refused a gap within one tick (" + std::to_string(m0) + ", " +
                       std::to_string(m1) + " of it)";
            if (rig.Slave()->State() != MC_ERRORSTOP)
                return why.str() + "RampIn 0 refused, the slave not in ErrorStop";
            // The rows so far (the slave's up to the start); the slave stops, as the block is designed to.
            axes[0].Record();
            if (combine)
                axes[2].Record();
            const std::string v = AxesViolation(axes, pars, roles, ax.T);
            return v.empty() ? std::string() : why.str() + v;
        }
        if (std::fmin(m0, m1) > 1.05)
            return why.str() + "RampIn 0 joined a gap beyond one tick (" + std::to_string(m0) + ", " +
                   std::to_string(m1) + " of it), ErrorID " + std::to_string(e);
        for (AxisRows& a : axes)
            a.Record();
    } else {
        rig.Exec(cb, true);
    }
    bool coupled = false;
    for (int n = 0; n < 3; ++n) {
        if (!RunRecorded(rig, axes, 1 + pick(secs)))
            return why.str() + "tick failed";
        coupled = coupled || rig.OutBool(cb, u"InSync");
        if (const XLONG e = rig.OutLong(cb, u"ErrorID"); e != 0)
            return why.str() + std::string(mc ? "MC_" : "MCP_") + (combine ? "CombineAxes" : "CamIn") + " ErrorID " +
                   std::to_string(e);
        if (std::string v = AxesViolation(axes, pars, roles, ax.T); !v.empty())
            return why.str() + "step " + std::to_string(n) + ": " + v;
        if (!command())
            return why.str() + "tick failed";
    }
    // The ramp-in may still run: the masters keep their last commands until the slave is in
    // sync (the rows still checked), for 20 s or, where longer, the longest a ramp-in from the
    // gaps now may take: a plan that breaks the slave's limits is lengthened up to kRampStretch
    // times its plain duration ("cams" seed 301489, from rest onto a master at 0.6 V, D 0.25,
    // RampIn 0.14: plain 7.0 s, within V only from 17.3 s on, lengthened by its steps to 21.4 s).
    int wait = 20 * secs;
    if (rampIn > 0.0) {
        const auto target = [&](double (CoupleRig::*f)(size_t) const) {
            return (rig.*f)(0) * ratio[0] + (combine ? (rig.*f)(2) * ratio[1] : 0.0);
        };
        const McRampLimits lim{par.vAppl, par.aAppl, par.dAppl, par.jerk};
        const double ds = XOutDouble(cp, rig.Out(cb, u"SyncDistance"));
        const double dv = target(&CoupleRig::Vel) - rig.Vel(1), da = target(&CoupleRig::Acc) - rig.Acc(1);
        const double plain = McRampInPlan(ds, dv, da, rampIn, lim).rt;
        wait = std::max(wait, static_cast<int>(kRampStretch * plain / ax.T) + 1);
    }
    for (int t = 0; t < wait && !coupled; ++t) {
        if (!RunRecorded(rig, axes, 1))
            return why.str() + "tick failed";
        coupled = rig.OutBool(cb, u"InSync");
    }
    if (std::string v = AxesViolation(axes, pars, roles, ax.T); !v.empty())
        return why.str() + "at the end: " + v;
    if (!coupled)
        return why.str() + "never in sync: " + rig.Token(cb) + " master " + std::to_string(rig.Pos(0)) + " slave " +
               std::to_string(rig.Pos(1));
    return std::string();
}

// Group commands of an episode: lines (MCP_MoveLinearAbsolute/Relative), arcs
// (MCP_MoveCircularRelative through an auxiliary point), blends (lines queued with
// BufferMode 3-6 and TransitionMode 1, 3 or 4), aborts (lines and arcs taking over a
// running command).
enum class GroupKind { LINES, ARCS, BLENDS, ABORTS };

// One episode of an axes group of 2 or 3 axes, each with its own drawn limits (A != D),
// application limits equal to the system limits. The group's Velocity is the smallest
// axis's V, its Acceleration the smallest of the axes' A and D; for aborts 0.45 of that:
// an abort adds the braking remainder to the new command by design, so the axes' limits
// must allow about twice the group's Acceleration. Each command runs with drawn fractions
// of the group's limits; buffered and blended ones are given while the one before runs,
// aborting ones after a drawn time.
std::string GroupEpisode(unsigned seed, GroupKind kind)
{
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Drawn first = DrawAxis(rng, false);
    const double T = first.T;
    const int n = kind == GroupKind::ARCS ? 2 : 2 + pick(2);
    std::vector<AxisParams> pars{first.par};
    while (static_cast<int>(pars.size()) < n)
        pars.push_back(DrawAxis(rng, false).par);
    double gV = 1e9, gA = 1e9;
    for (const AxisParams& p : pars) {
        gV = std::fmin(gV, p.vAppl);
        gA = std::fmin(gA, std::fmin(p.aAppl, p.dAppl));
    }
    if (kind == GroupKind::ABORTS)
        gA *= 0.45;
    // Buffered lines and arcs run every command to its end: four of them.
    const int kCommands = kind == GroupKind::LINES || kind == GroupKind::ARCS ? 4 : 5;
    std::vector<const XCHAR*> classes;
    for (int i = 0; i < kCommands; ++i) {
        const bool arc = (kind == GroupKind::ARCS || kind == GroupKind::ABORTS) && pick(2) == 0;
        classes.push_back(arc ? u"MCP_MoveCircularRelative"
                              : (pick(2) == 0 ? u"MCP_MoveLinearAbsolute" : u"MCP_MoveLinearRelative"));
    }
    coordtest::CoordRig rig(n, classes, pick(2) == 0, T);
    for (int i = 0; i < n; ++i)
        rig.SetParams(rig.Axis(i), pars[static_cast<size_t>(i)]);
    rig.SetIn(OM_AxesGroup::IN_VEL, gV);
    rig.SetIn(OM_AxesGroup::IN_ACC, gA);
    std::vector<AxisRows> axes;
    std::vector<const char*> roles;
    static const char* const kNames[] = {"axis 0", "axis 1", "axis 2"};
    for (int i = 0; i < n; ++i) {
        axes.push_back(AxisRows{rig.Axis(i), {}});
        roles.push_back(kNames[i]);
    }
    std::ostringstream why;
    why.precision(4);
    why << "seed " << seed << " n " << n << " T " << T << " group V " << gV << " A " << gA << ", axes";
    for (const AxisParams& p : pars)
        why << " (V " << p.vAppl << " A " << p.aAppl << " D " << p.dAppl << ")";
    why << ": ";
    const int secs = static_cast<int>(1.0 / T);
    std::string log;
    for (int i = 0; i < kCommands; ++i) {
        const size_t b = static_cast<size_t>(i);
        const std::u16string cls = classes[b];
        rig.Set(b, u"CoordSystem", 2);
        rig.Set(b, u"Velocity", uni(0.4, 1.0) * gV);
        rig.Set(b, u"Acceleration", uni(0.2, 1.0) * gA);
        rig.Set(b, u"Jerk", 0.0);
        double mode = 1.0;  // aborting
        if (kind == GroupKind::LINES || kind == GroupKind::ARCS)
            mode = i == 0 ? 1.0 : 2.0;
        else if (kind == GroupKind::BLENDS && i > 0) {
            mode = 3.0 + pick(4);
            static constexpr double kTm[] = {1.0, 3.0, 4.0};
            const double tm = kTm[pick(3)];
            rig.Set(b, u"TransitionMode", tm);
            rig.Set(b, u"TransitionParameter", tm == 1.0 ? uni(0.5, 1.0) : uni(0.05, 0.4));
        }
        rig.Set(b, u"BufferMode", mode);
        std::ostringstream c;
        c.precision(4);
        c << " [" << i << " " << (cls == u"MCP_MoveCircularRelative" ? "arc" : cls == u"MCP_MoveLinearAbsolute" ? "abs" : "rel")
          << " mode " << mode;
        if (cls == u"MCP_MoveCircularRelative") {
            // Through an auxiliary point on a circle of radius R from the start point.
            const double R = uni(0.1, 0.5), a0 = uni(0.0, 6.283), sgn = pick(2) == 0 ? 1.0 : -1.0;
            const double a1 = a0 + sgn * uni(0.3, 1.5), a2 = a1 + sgn * uni(0.3, 1.5);
            const std::vector<double> aux{R * (std::cos(a1) - std::cos(a0)), R * (std::sin(a1) - std::sin(a0))};
            const std::vector<double> end{R * (std::cos(a2) - std::cos(a0)), R * (std::sin(a2) - std::sin(a0))};
            rig.Set(b, u"CircMode", 1);
            rig.Set(b, u"PathChoice", 1);
            rig.Fill(b, u"paux", aux);
            rig.Fill(b, u"pend", end);
            c << " aux " << aux[0] << "," << aux[1] << " end " << end[0] << "," << end[1];
        } else {
            std::vector<double> p;
            for (int a = 0; a < n; ++a)
                p.push_back(cls == u"MCP_MoveLinearAbsolute" ? uni(-1.0, 1.0) : uni(-0.5, 0.5));
            rig.Fill(b, u"pos", p);
            c << " to";
            for (double x : p)
                c << " " << x;
        }
        log += c.str() + "]";
        rig.Exec(b, true);
        // Aborting commands after a drawn time; buffered ones once the one before is
        // active (its successor may then be queued behind it), after a few ticks.
        const int wait = mode == 1.0 && i > 0 ? 1 + pick(secs / 2) : 1 + pick(std::max(1, secs / 20));
        if (!RunRecorded(rig, axes, wait))
            return why.str() + "tick failed";
        for (int t = 0; t < 20 * secs && i + 1 < kCommands && mode != 1.0 && !rig.Out(b, mccoord::OUT_ACTIVE) &&
                        !rig.Out(b, mccoord::OUT_DONE) && !rig.Out(b, mccoord::OUT_ERROR);
             ++t)
            if (!RunRecorded(rig, axes, 1))
                return why.str() + "tick failed";
        if (std::string v = AxesViolation(axes, pars, roles, T); !v.empty())
            return why.str() + v + ";" + log;
        if (rig.Out(b, mccoord::OUT_ERROR))
            return why.str() + "command " + std::to_string(i) + " ErrorID " + std::to_string(rig.ErrorId(b)) + log;
    }
    // The last command runs to its end. An axis's broken row is named before the code it gave
    // the commands.
    for (int t = 0; t < 30 * secs && !rig.Out(kCommands - 1, mccoord::OUT_DONE); ++t)
        if (!RunRecorded(rig, axes, 1))
            return why.str() + "tick failed";
    if (std::string v = AxesViolation(axes, pars, roles, T); !v.empty())
        return why.str() + v + ";" + log;
    for (size_t b = 0; b < classes.size(); ++b)
        if (rig.Out(b, mccoord::OUT_ERROR))
            return why.str() + "command " + std::to_string(b) + " ErrorID " + std::to_string(rig.ErrorId(b)) + log;
    if (!rig.Out(kCommands - 1, mccoord::OUT_DONE))
        return why.str() + "the last command never ended;" + log;
    return std::string();
}

// One episode of an NC program (OM_Gcode, TransitionMode 0) on a group of 3 axes with
// limits of their own, set up as GroupEpisode sets its group: a short generated program of
// rapid moves, feed moves and arcs in the XY plane (centre offsets I, J), absolute.
std::string NcEpisode(unsigned seed)
{
    std::mt19937 rng(seed);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const Drawn first = DrawAxis(rng, false);
    const double T = first.T;
    std::vector<AxisParams> pars{first.par, DrawAxis(rng, false).par, DrawAxis(rng, false).par};
    double gV = 1e9, gA = 1e9;
    for (const AxisParams& p : pars) {
        gV = std::fmin(gV, p.vAppl);
        gA = std::fmin(gA, std::fmin(p.aAppl, p.dAppl));
    }
    datatraps::TrapDir dir{"G00 X666\n"};
    coordtest::CoordRig rig(3, {u"OM_Gcode"}, false, T);
    for (int i = 0; i < 3; ++i)
        rig.SetParams(rig.Axis(i), pars[static_cast<size_t>(i)]);
    rig.SetIn(OM_AxesGroup::IN_VEL, gV);
    rig.SetIn(OM_AxesGroup::IN_ACC, gA);
    rig.Set(0, u"MainFile", 1);
    rig.Set(0, u"TransitionMode", 0);
    std::ostringstream prog;
    prog.precision(9);  // the arc's end on its circle within the block's tolerance
    prog << std::fixed << "G90 G21\n";
    double x = 0.0, y = 0.0;
    for (int i = 0; i < 5; ++i) {
        const int what = pick(3);
        if (what == 0) {
            x = uni(-0.6, 0.6), y = uni(-0.6, 0.6);
            prog << "G00 X" << x << " Y" << y << " Z" << uni(-0.3, 0.3) << "\n";
        } else if (what == 1) {
            x = uni(-0.6, 0.6), y = uni(-0.6, 0.6);
            prog << "G01 X" << x << " Y" << y << " F" << uni(0.2, 1.0) * gV * 60.0 << "\n";
        } else {
            // An arc about a centre at radius R from here, turned by 0.3 to 2.5 rad.
            const double R = uni(0.1, 0.3), a0 = uni(0.0, 6.283), cw = pick(2);
            const double cx = x - R * std::cos(a0), cy = y - R * std::sin(a0);
            const double a1 = a0 + (cw ? -1.0 : 1.0) * uni(0.3, 2.5);
            prog << (cw ? "G02" : "G03") << " X" << cx + R * std::cos(a1) << " Y" << cy + R * std::sin(a1) << " I"
                 << cx - x << " J" << cy - y << " F" << uni(0.2, 1.0) * gV * 60.0 << "\n";
            x = cx + R * std::cos(a1), y = cy + R * std::sin(a1);
        }
    }
    datatraps::TrapDir::Write(dir.Data("0001.nc"), prog.str());
    std::vector<AxisRows> axes;
    const std::vector<const char*> roles{"axis 0", "axis 1", "axis 2"};
    for (int i = 0; i < 3; ++i)
        axes.push_back(AxisRows{rig.Axis(i), {}});
    std::ostringstream why;
    why.precision(4);
    why << "seed " << seed << " T " << T << " group V " << gV << " A " << gA << ", axes";
    for (const AxisParams& p : pars)
        why << " (V " << p.vAppl << " A " << p.aAppl << " D " << p.dAppl << ")";
    why << ", program:\n" << prog.str();
    rig.Exec(0, true);
    const int secs = static_cast<int>(1.0 / T);
    bool done = false;
    for (int t = 0; t < 40 * secs && !done; ++t) {
        if (!RunRecorded(rig, axes, 1))
            return why.str() + "tick failed";
        done = rig.OutNamed(0, u"Done") != 0;
        if (rig.OutNamed(0, u"Error") != 0)
            return why.str() + "ErrorID " + std::to_string(rig.OutNamed(0, u"ErrorID")) + "; " +
                   AxesViolation(axes, pars, roles, T);
    }
    if (std::string v = AxesViolation(axes, pars, roles, T); !v.empty())
        return why.str() + v;
    return done ? std::string() : why.str() + "the program never ended";
}

const std::vector<Category>& SingleAxisCategories()
{
    static const std::vector<Category> cats = {
        {"moves", {Cmd::MOVE_ABS, Cmd::MOVE_REL, Cmd::VELOCITY}},
        {"halts", {Cmd::MOVE_ABS, Cmd::VELOCITY, Cmd::HALT, Cmd::STOP}},
        {"homing", {Cmd::MOVE_REL, Cmd::HOME}},
        {"brakes-low-jerk", {Cmd::VELOCITY, Cmd::HALT, Cmd::STOP}, true},
    };
    return cats;
}

TEST(MotionProperty, CouplingsKeepEveryRowOfBothAxesWithinTheLimits)
{
    const struct {
        const char* name;
        int phasing;
    } cats[] = {{"gearing", 0}, {"phasing", 1}, {"phasing-steep", 2}};
    const int seeds = SeedCount();
    for (const auto& cat : cats) {
        if (!Runs(cat.name))
            continue;
        int failed = 0, moved = 0;
        for (int s = SeedFirst(); s < SeedFirst() + seeds; ++s) {
            const unsigned seed = static_cast<unsigned>(5000 + 1000 * cat.phasing + s);
            bool slaveMoved = false;
            const std::string v = GearingEpisode(seed, &slaveMoved, cat.phasing);
            moved += slaveMoved;
            if (!v.empty()) {
                ++failed;
                ADD_FAILURE() << cat.name << ": " << v;
            }
        }
        printf("%s: %d of %d seeds failed; the slave moved in %d\n", cat.name, failed, seeds, moved);
        EXPECT_GT(moved, 0) << cat.name << ": no episode moved the slave";
    }
}

// Runs the seeds of a category through an episode function; the failures reported.
template <class Episode>
void RunCategory(const char* name, unsigned base, Episode episode)
{
    if (!Runs(name))
        return;
    const int seeds = SeedCount();
    int failed = 0;
    for (int s = SeedFirst(); s < SeedFirst() + seeds; ++s) {
        const unsigned seed = base + static_cast<unsigned>(s);
        if (const std::string v = episode(seed); !v.empty()) {
            ++failed;
            ADD_FAILURE() << name << ": " << v;
        }
    }
    printf("%s: %d of %d seeds failed\n", name, failed, seeds);
}

TEST(MotionProperty, RampInCouplingsKeepEveryRowOfEveryAxisWithinTheLimits)
{
    const struct {
        const char* name;
        bool combine, accelerating;
    } cats[] = {{"cams", false, false},
                {"cams-accelerating", false, true},
                {"combine", true, false},
                {"combine-accelerating", true, true}};
    unsigned base = 8000;
    for (const auto& c : cats) {
        RunCategory(c.name, base, [&](unsigned seed) { return RampInEpisode(seed, c.combine, c.accelerating); });
        base += 1000;
    }
}

TEST(MotionProperty, GroupCommandsKeepEveryRowOfEveryAxisWithinTheLimits)
{
    const struct {
        const char* name;
        GroupKind kind;
    } cats[] = {{"group-lines", GroupKind::LINES},
                {"group-arcs", GroupKind::ARCS},
                {"blends", GroupKind::BLENDS},
                {"group-aborts", GroupKind::ABORTS}};
    unsigned base = 12000;
    for (const auto& c : cats) {
        RunCategory(c.name, base, [&](unsigned seed) { return GroupEpisode(seed, c.kind); });
        base += 1000;
    }
    RunCategory("nc-programs", 16000, NcEpisode);
}

TEST(MotionProperty, SingleAxisCommandsKeepEveryRowWithinTheLimits)
{
    const int seeds = SeedCount();
    for (size_t c = 0; c < SingleAxisCategories().size(); ++c) {
        const Category& cat = SingleAxisCategories()[c];
        if (!Runs(cat.name))
            continue;
        int failed = 0;
        for (int s = SeedFirst(); s < SeedFirst() + seeds; ++s) {
            const unsigned seed = static_cast<unsigned>(1000 * (c + 1) + s);
            const std::string v = SingleAxisEpisode(cat, seed);
            if (!v.empty()) {
                ++failed;
                ADD_FAILURE() << cat.name << ": " << v;
            }
        }
        printf("%s: %d of %d seeds failed\n", cat.name, failed, seeds);
    }
}

// Seeds whose move had no plan within the rule at the command's jerk. "moves" 1023 and 1963
// turned back while the axis braked beyond A and passed velocity 0 at up to 1.6 x A (-712);
// "halts" 2670 and 2811 were reported with them. The braking now comes down to A before the
// turn, at the command's jerk where it can, else at a jerk raised toward MaxJerk. "moves" 1592,
// 1672 and 1683 (MC_/MCP_MoveVelocity) and "homing" 3209 (MCP_MoveRelative) started still
// speeding up too fast to stop speeding up before MaxVelocityAppl (-711); "homing" 298028
// (MC_MoveRelative) started braking at 2.7 close to velocity 0 and at the command's jerk sped up
// past MaxVelocityAppl after its turn (-711). Their jerk rises the same way.
TEST(MotionProperty, SeedsWithoutAPlanAtTheCommandsJerkKeepTheRule)
{
    const struct {
        size_t category;
        unsigned seed;
    } rows[] = {{0, 1023}, {0, 1963}, {1, 2670}, {1, 2811}, {0, 1592}, {0, 1672}, {0, 1683}, {2, 3209}, {2, 298028}};
    for (const auto& r : rows) {
        const Category& cat = SingleAxisCategories()[r.category];
        EXPECT_EQ(SingleAxisEpisode(cat, r.seed), "") << cat.name << " seed " << r.seed;
    }
}

// The episode of category name for a seed (the categories above); empty when the category is
// unknown.
std::string EpisodeOf(const std::string& name, unsigned seed)
{
    for (const Category& c : SingleAxisCategories())
        if (name == c.name)
            return SingleAxisEpisode(c, seed);
    bool moved = false;
    const struct {
        const char* name;
        std::function<std::string(unsigned)> run;
    } kinds[] = {
        {"gearing", [&](unsigned s) { return GearingEpisode(s, &moved, 0); }},
        {"phasing", [&](unsigned s) { return GearingEpisode(s, &moved, 1); }},
        {"phasing-steep", [&](unsigned s) { return GearingEpisode(s, &moved, 2); }},
        {"cams", [](unsigned s) { return RampInEpisode(s, false, false); }},
        {"cams-accelerating", [](unsigned s) { return RampInEpisode(s, false, true); }},
        {"combine", [](unsigned s) { return RampInEpisode(s, true, false); }},
        {"combine-accelerating", [](unsigned s) { return RampInEpisode(s, true, true); }},
        {"group-lines", [](unsigned s) { return GroupEpisode(s, GroupKind::LINES); }},
        {"group-arcs", [](unsigned s) { return GroupEpisode(s, GroupKind::ARCS); }},
        {"blends", [](unsigned s) { return GroupEpisode(s, GroupKind::BLENDS); }},
        {"group-aborts", [](unsigned s) { return GroupEpisode(s, GroupKind::ABORTS); }},
        {"nc-programs", NcEpisode},
    };
    for (const auto& k : kinds)
        if (name == k.name)
            return k.run(seed);
    return "unknown category " + name;
}

// Seeds that once failed, each run whatever the seed count: group aborts that tripped an axis
// (-712: an abort while the remainder of the one before was being finished dropped the new
// remainder, 15084, 15152, 15254; -711: the remainder's way back ran along the new command and
// both velocities added beyond the slowest axis's limit, 16520, 16889, 22229, 23275, 24027,
// 25748, 28208, 28284, 28446: the aborting command now waits at its start until the sum keeps it;
// -711: an abort while the motion accelerated near the axis's V beyond the aborting command's
// acceleration, whose remainder, without a jerk limit, ramped that acceleration down over 1.5
// ticks and ran 0.546 on to 0.561 against V 0.557, 316946) or stepped its position (a remainder shorter than
// the planner's position tolerance came back in one tick: 15034, 15145, 15167, 15197, 15231,
// 15277); a gear-in whose ramp could not be planned left a coasting slave to replay its rows
// (5074, 5240); a gear-in coupled at once onto a master that had just started (7093); a
// gear-in ramp that ended while a phase shift accelerated above half the slave's A kept its
// first coupled row's position against the velocity the shift gave it (7222); a phase shift at
// 0.9 of the slave's A added to a geared master that accelerated at 0.19 of it went beyond A
// together with it (-712, 9115; each row of the shift is now capped to what the master leaves);
// a stop or halt taken while the axis brakes with a deceleration its Jerk cannot ramp out before
// rest stepped the acceleration to D and ended within the first tick, a velocity change its rows
// did not show (-712: MC_Stop with a low Jerk, "brakes-low-jerk" 4978; MC_Halt after a jerk-free
// move, "halts" 3299); blends whose active line was re-planned to pass moving into a line queued
// while the rest of a blend still ran, the sum beyond an axis's limits (-712: 15032, 15490,
// 15582, 15863; 15713 failed its last line with -702 and passes since the same mend); a corner
// kept its speed onto the last line, whose length left no room for the two ticks it runs on
// before that line is planned (-702: 15776); cam-ins from rest onto a master near 0.6 of the
// slave's V whose ramp-in kept V only when lengthened to 21-24 s, 15 times its plain duration (the
// quintic overshoots the target's velocity by about half the velocity gap), and were not InSync
// after 20 s (8609, 8776, 9394): such a ramp-in now gives way to the chase, InSync within 4 s;
// a cam-in from rest onto a master at 0.6 of the slave's V, D 0.25, whose ramp-in was lengthened
// to keep V (from 7.0 s to 21.4 s, within what the block allows) and outlasted the episode's
// 20 s wait (301489): the wait now follows the longest ramp-in the gaps allow;
// an arc that aborted a line took the axes' whole acceleration limit for its normal acceleration
// while the line's remainder braked beside it (-712, "group-aborts" 20048); a cam-in without
// ramp-in onto a master whose acceleration rose under its jerk limit, refused (-707, rightly:
// 1.0005 of a tick) where the episode's estimate of the gap a tick on said 0.93 (38031); a gear-in
// ramp that ended while a phase shift, run after the gear-in, accelerated the slave with it: the
// ramp met the offset's row 2 before the shift wrote it, and the shift's cap judged the first
// coupled row against the master side instead of the ramp's last row (-712, "phasing-steep"
// 33007, 33310); a jerk-limited gear-in ramp that ended while a phase shift, run after the
// gear-in, accelerated the offset: the ramp aimed at the offset's row 2 before the shift wrote
// it, a tick behind, and the first coupled rows broke the row rule ("phasing" 6012, 6033, 6081;
// also without the ramp's Jerk, at MaxJerk: 48000, 48243, found by the axis's own position step);
// a jerk-limited gear-in ramp onto a master whose acceleration changed, whose end velocity on the
// target had no root (the plan's length jumps there): the closest ended the ramp, and the first
// coupled row stepped the velocity beyond the rule ("gearing" 5361); a slave released by
// MC_GearOut in the tick MCP_GearIn began a ramp to a new ratio took that ramp's first row, whose
// acceleration the axis's coast then set to 0: a velocity change of MaxJerk T^2 / 2 that neither
// row's acceleration gave ("phasing" 87509, beside a phase shift; 89194); a jerk-limited gear-in
// ramp that closed on the target's rows with the little Jerk a master turning near the ramp's
// own left it, and carried the slave past the target to V with acceleration left (-711,
// "gearing" 107948); one whose plans onto a target extrapolated at its acceleration ran a slave
// with a low Jerk into V with acceleration left (-711, "gearing" 115893); an NC arc after a line
// that ended 1.6e-6 off its target, within the planner's position tolerance, refused as ending at
// another radius than it started (-702, "nc-programs" 160305).
TEST(MotionProperty, SeedsThatFailedOnce)
{
    const struct {
        const char* category;
        unsigned seeds[12];
    } cases[] = {
        {"group-aborts", {15034, 15084, 15145, 15152, 15167, 15197, 15231, 15254, 15277, 16520, 16889,
                          20048}},
        {"group-aborts", {22229, 23275, 24027, 25748, 28208, 28284, 28446, 316946}},
        {"gearing", {5074, 5240, 5361, 107948, 115893}},
        {"phasing-steep", {7093, 7222, 9115, 33007, 33310}},
        {"phasing", {6012, 6033, 6081, 48000, 48243, 87509, 89194}},
        {"brakes-low-jerk", {4978}},
        {"halts", {3299}},
        {"blends", {15032, 15490, 15582, 15713, 15776, 15863}},
        {"cams", {8609, 8776, 9394, 301489}},
        {"cams-accelerating", {38031}},
        {"nc-programs", {160305}},
    };
    for (const auto& c : cases)
        for (unsigned seed : c.seeds) {
            if (seed == 0) continue;  // the end of a shorter row
            EXPECT_EQ(EpisodeOf(c.category, seed), "") << c.category << " seed " << seed;
        }
}

namespace {

// Limits of the axes of a group test, (V, A, D) each (application limits equal to the system
// limits, a wide position range, no lag check).
std::vector<AxisParams> GroupAxisParams(std::initializer_list<std::array<double, 3>> lims)
{
    std::vector<AxisParams> v;
    for (const auto& l : lims) {
        AxisParams p;
        p.vSys = p.vAppl = l[0];
        p.aSys = p.aAppl = l[1];
        p.dSys = p.dAppl = l[2];
        p.minPos = -1000.0, p.maxPos = 1000.0, p.swNeg = -900.0, p.swPos = 900.0, p.maxLag = 0.0;
        v.push_back(p);
    }
    return v;
}

// Gives the rig's axes their limits and its group Velocity V and Acceleration A; returns the
// axes' row recorders.
std::vector<AxisRows> EquipGroup(coordtest::CoordRig& rig, const std::vector<AxisParams>& pars, double V, double A)
{
    std::vector<AxisRows> axes;
    for (size_t i = 0; i < pars.size(); ++i) {
        rig.SetParams(rig.Axis(static_cast<int>(i)), pars[i]);
        axes.push_back(AxisRows{rig.Axis(static_cast<int>(i)), {}});
    }
    rig.SetIn(OM_AxesGroup::IN_VEL, V);
    rig.SetIn(OM_AxesGroup::IN_ACC, A);
    return axes;
}

// Gives line block b of a group rig (machine coordinates, no jerk) and executes it: velocity V,
// acceleration A, BufferMode mode, TransitionMode tm (0: none) with parameter tp, position pos.
void GiveLine(coordtest::CoordRig& rig, size_t b, double V, double A, double mode, double tm, double tp,
              const std::vector<double>& pos)
{
    rig.Set(b, u"CoordSystem", 2);
    rig.Set(b, u"Velocity", V);
    rig.Set(b, u"Acceleration", A);
    rig.Set(b, u"Jerk", 0.0);
    rig.Set(b, u"BufferMode", mode);
    if (tm != 0.0) {
        rig.Set(b, u"TransitionMode", tm);
        rig.Set(b, u"TransitionParameter", tp);
    }
    rig.Fill(b, u"pos", pos);
    rig.Exec(b, true);
}

}  // namespace

// A blending line queued while the rest of a blend still runs in the superimposed slot: three
// axes (V 0.9727 A 1.279 D 3.155; V 1.106 A 0.9451 D 0.5301; V 1.622 A 1.682 D 1.126), T 10 ms,
// the group's V and A the smallest of them; lines, each given once the one before is active:
// three relative ones, a second blended at a corner (TransitionMode 3), a third by
// superposition (TransitionMode 1), then an absolute one at a corner, given the tick after the
// third took over. The active line was re-planned to pass into the fourth moving, and its new braking
// added to the second line's rest beyond axis 1's deceleration (-712 at the axis, -708 at the
// group). Now the fourth line waits at rest until the sum keeps the limits ("blends" seeds
// 15032, 15490, 15582, 15863).
TEST(MotionProperty, LineQueuedWhileABlendsRestRunsKeepsTheAxisLimits)
{
    const double T = 0.01;
    const std::vector<AxisParams> pars =
        GroupAxisParams({{0.9727, 1.279, 3.155}, {1.106, 0.9451, 0.5301}, {1.622, 1.682, 1.126}});
    const struct {
        double V, A, mode, tm, tp;
        std::vector<double> to;
        int wait;
    } lines[] = {{0.4049, 0.1281, 1, 0, 0, {0.05234, -0.2757, -0.3122}, 2},
                 {0.8773, 0.4133, 4, 3, 0.1983, {0.3422, -0.4683, 0.09244}, 4},
                 {0.7324, 0.3454, 5, 1, 0.8569, {0.2818, -0.4476, -0.2512}, 2},
                 {0.4181, 0.4716, 6, 3, 0.3346, {0.5339, -0.673, -0.5797}, 3}};
    coordtest::CoordRig rig(3, {u"MCP_MoveLinearRelative", u"MCP_MoveLinearRelative", u"MCP_MoveLinearRelative",
                                u"MCP_MoveLinearAbsolute"},
                            false, T);
    std::vector<AxisRows> axes = EquipGroup(rig, pars, 0.9727, 0.5301);
    const std::vector<const char*> roles{"axis 0", "axis 1", "axis 2"};
    for (size_t b = 0; b < std::size(lines); ++b) {
        const auto& l = lines[b];
        GiveLine(rig, b, l.V, l.A, l.mode, l.tm, l.tp, l.to);
        ASSERT_TRUE(RunRecorded(rig, axes, l.wait));
        for (int t = 0; t < 2000 && b + 1 < std::size(lines) && !rig.Out(b, mccoord::OUT_ACTIVE) &&
                        !rig.Out(b, mccoord::OUT_DONE) && !rig.Out(b, mccoord::OUT_ERROR);
             ++t)
            ASSERT_TRUE(RunRecorded(rig, axes, 1));
    }
    for (int t = 0; t < 3000 && !rig.Out(3, mccoord::OUT_DONE) && !rig.Out(3, mccoord::OUT_ERROR); ++t)
        ASSERT_TRUE(RunRecorded(rig, axes, 1));
    EXPECT_EQ(AxesViolation(axes, pars, roles, T), "");
    for (size_t b = 0; b < std::size(lines); ++b)
        EXPECT_EQ(rig.Out(b, mccoord::OUT_ERROR), 0) << "line " << b << " ErrorID " << rig.ErrorId(b);
    EXPECT_TRUE(rig.Out(3, mccoord::OUT_DONE));
}

// A line that turns almost straight back at a corner (TransitionMode 3) onto a relative line that
// is the last one queued: two axes (V 1.459 A 1.833 D 3.18; V 1.943 A 1.596 D 0.8939), T 5 ms,
// the group's V and A the smallest of them; the first line (0.1965, -0.4909) from rest, the
// second (-0.2176, 0.3310) at a corner distance of 0.2386, given once the first is active. The
// first line kept the corner speed (0.375) because the second line's length beyond the corner
// (0.1576) held its braking distance at its A (0.157); but the corner segment and the second
// line each start from the state two ticks ahead, past the point they were planned from, and the
// second line was left 0.1562: it could not be planned (-702, "blends" seed 15776). Now the corner
// speed is kept only with room for those two ticks as well (the line ends at rest otherwise).
TEST(MotionProperty, CornerOntoTheLastLineLeavesItRoomToStop)
{
    const double T = 0.005;
    const std::vector<AxisParams> pars = GroupAxisParams({{1.459, 1.833, 3.18}, {1.943, 1.596, 0.8939}});
    coordtest::CoordRig rig(2, {u"MCP_MoveLinearRelative", u"MCP_MoveLinearRelative"}, false, T);
    std::vector<AxisRows> axes = EquipGroup(rig, pars, 1.459, 0.8939);
    const std::vector<const char*> roles{"axis 0", "axis 1"};
    const struct {
        double V, A, mode, tm, tp;
        std::vector<double> by;
    } lines[] = {{0.7708, 0.2532, 1, 0, 0, {0.1965, -0.4909}}, {1.1063, 0.4500, 6, 3, 0.2386, {-0.2176, 0.3310}}};
    for (size_t b = 0; b < std::size(lines); ++b) {
        const auto& l = lines[b];
        GiveLine(rig, b, l.V, l.A, l.mode, l.tm, l.tp, l.by);
        ASSERT_TRUE(RunRecorded(rig, axes, 2));
        for (int t = 0; t < 2000 && b == 0 && !rig.Out(b, mccoord::OUT_ACTIVE) && !rig.Out(b, mccoord::OUT_DONE); ++t)
            ASSERT_TRUE(RunRecorded(rig, axes, 1));
    }
    for (int t = 0; t < 3000 && !rig.Out(1, mccoord::OUT_DONE) && !rig.Out(1, mccoord::OUT_ERROR); ++t)
        ASSERT_TRUE(RunRecorded(rig, axes, 1));
    EXPECT_EQ(rig.Out(1, mccoord::OUT_ERROR), 0) << "ErrorID " << rig.ErrorId(1);
    EXPECT_TRUE(rig.Out(1, mccoord::OUT_DONE));
    EXPECT_EQ(AxesViolation(axes, pars, roles, T), "");
    EXPECT_NEAR(XOutDouble(rig.Axis(0), Ax::OUT_POS), 0.1965 - 0.2176, 1e-6);
    EXPECT_NEAR(XOutDouble(rig.Axis(1), Ax::OUT_POS), -0.4909 + 0.3310, 1e-6);
}

// An arc (through an auxiliary point) that aborts a line at cruise speed: two axes with V 2 (room
// for the remainder's way back beside the arc) and A = D 4, T 2 ms, the group's Velocity 1 and Acceleration 1.8 (0.45 of the axes' limits, as
// configured for aborts). The line's remainder brakes and comes back at 1.8 in the superimposed
// slot while the arc starts from rest at the abort point; the arc's speed was bounded so that its
// normal acceleration reached the whole axis limit (sqrt(4 r)), and the remainder's braking added
// to it beyond an axis's A (-712 at the axis, -708 at the group; "group-aborts" seed 20048, axis 1
// at 3.68 of 3.687). Now an arc planned beside an abort's remainder leaves the remainder's
// acceleration free.
TEST(MotionProperty, ArcThatAbortsAMovingLineLeavesItsRemainderRoom)
{
    const double T = 0.002;
    const std::vector<AxisParams> pars = GroupAxisParams({{2.0, 4.0, 4.0}, {2.0, 4.0, 4.0}});
    const std::vector<const char*> roles{"axis 0", "axis 1"};
    // Radius 0.15 about a centre at angle c0 from the abort point, turned by 1.4 twice (sgn the sense).
    const struct {
        double c0, sgn;
        int cruise;
    } cases[] = {{0.0, 1.0, 300}, {0.0, -1.0, 300}, {1.5708, 1.0, 300}, {3.1416, 1.0, 300},
                 {-1.5708, -1.0, 300}, {0.7854, 1.0, 400}, {2.3562, -1.0, 400}, {3.9270, 1.0, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "centre at " << c.c0 << " sense " << c.sgn);
        coordtest::CoordRig rig(2, {u"MCP_MoveLinearRelative", u"MCP_MoveCircularRelative"}, false, T);
        std::vector<AxisRows> axes = EquipGroup(rig, pars, 1.0, 1.8);
        GiveLine(rig, 0, 0.9, 1.8, 1, 0, 0, {5.0, 0.0});
        ASSERT_TRUE(RunRecorded(rig, axes, c.cruise));
        const double R = 0.15, a0 = c.c0 + 3.14159265358979, a1 = a0 + c.sgn * 1.4, a2 = a1 + c.sgn * 1.4;
        rig.Set(1, u"CoordSystem", 2);
        rig.Set(1, u"Velocity", 1.0);
        rig.Set(1, u"Acceleration", 1.8);
        rig.Set(1, u"Jerk", 0.0);
        rig.Set(1, u"BufferMode", 1.0);
        rig.Set(1, u"CircMode", 1);
        rig.Set(1, u"PathChoice", 1);
        rig.Fill(1, u"paux", {R * (std::cos(a1) - std::cos(a0)), R * (std::sin(a1) - std::sin(a0))});
        rig.Fill(1, u"pend", {R * (std::cos(a2) - std::cos(a0)), R * (std::sin(a2) - std::sin(a0))});
        rig.Exec(1, true);
        for (int t = 0; t < 3000 && !rig.Out(1, mccoord::OUT_DONE) && !rig.Out(1, mccoord::OUT_ERROR); ++t)
            ASSERT_TRUE(RunRecorded(rig, axes, 1));
        EXPECT_EQ(AxesViolation(axes, pars, roles, T), "");
        EXPECT_EQ(rig.Out(1, mccoord::OUT_ERROR), 0) << "ErrorID " << rig.ErrorId(1);
        EXPECT_TRUE(rig.Out(1, mccoord::OUT_DONE));
    }
}

// Reversals on the axis: vSys = vAppl = 1, aSys = aAppl = 4, dSys = dAppl = 1 (and the
// other way round), T 10 ms; the axis runs at 0.7 (MC_MoveVelocity), then MC_MoveRelative
// +0.1 with A 4, D 1 (A 1, D 4), J 400 aborts it. With D 1 the target lies within the
// braking distance: the axis passes it and comes back, and the plan braked on the way back
// at 4 (the axis stopped it with -712 on its first tick). With D 4 the plan braked at 1 and
// turned back where braking at D stops in time. Now the move ends at the target with every
// row within the limit of its regime.
TEST(MotionProperty, AbortingMoveThatTurnsBackKeepsTheAxisLimits)
{
    for (const bool aFirst : {true, false}) {
        const double A = aFirst ? 4.0 : 1.0, D = aFirst ? 1.0 : 4.0;
        SCOPED_TRACE(testing::Message() << "A " << A << " D " << D);
        AxisParams par;
        par.vSys = par.vAppl = 1.0;
        par.aSys = par.aAppl = A;
        par.dSys = par.dAppl = D;
        MoveRig rig({u"MC_MoveVelocity", u"MC_MoveRelative"}, par);
        AxisRecorder rec(rig);
        rig.Set(0, u"Velocity", 0.7);
        rig.Set(0, u"Acceleration", A);
        rig.Set(0, u"Deceleration", D);
        rig.Set(0, u"Jerk", 0.0);
        rig.Set(0, u"Direction", 1.0);
        rig.Set(0, u"BufferMode", 1.0);
        rig.Exec(0, true);
        for (int k = 0; k < 100 && !rig.Out(0, mv::OUT_DONE); ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        ASSERT_NEAR(rig.Vel(), 0.7, 1e-9);
        const double start = rig.Pos();
        rig.Command(1, 0.1, 1.0, A, 1, 400.0);
        rig.SetIn(rig.Block(1), mv::IN_D, D);
        rig.Exec(1, true);
        ASSERT_TRUE(RunUntilDone(rig, 1, &rec, 2000)) << rig.Token(1) << " axis error " << rig.Err();
        // The move starts from the row one tick after the one Execute saw.
        EXPECT_NEAR(rig.Pos(), start + 0.7 * rig.T() + 0.1, 1e-6);
        EXPECT_EQ(rec.Violation({1.0, A, D, 0.0}), "") << RowsBeforeError(rec);
        double minV = 1.0, braking = 0.0;
        for (const AxisSample& s : rec.Samples()) {
            minV = std::fmin(minV, s.vel);
            if (s.vel > 0.0)
                braking = std::fmax(braking, -s.acc);
        }
        if (aFirst)
            EXPECT_LT(minV, 0.0) << "the move turns back";
        else
            EXPECT_GT(braking, 2.0) << "braking takes D";
    }
}

// A positioning move that must turn back while the axis brakes hard: the axis (V 1.93187, A
// 3.43784, D 10.9393, MaxJerk 294.67, T 10 ms) runs at 1.0, brakes toward 0.05 at 8, and 10
// ticks later (v 0.389, a -8) MCP_MoveRelative -2.70947 (V 1.46626, A 3.39187, D 8.39136, J
// 74.015) aborts it. At J 74 the braking comes down from 8 to A before the velocity turns; the
// plan turned at about -5 and the axis stopped it with -712.
TEST(MotionProperty, MoveTurningBackFromHardBrakingKeepsTheRegimes)
{
    AxisParams par;
    par.vSys = par.vAppl = 1.93187;
    par.aSys = par.aAppl = 3.43784;
    par.dSys = par.dAppl = 10.9393;
    par.jerk = 294.67;
    MoveRig rig({u"MC_MoveVelocity", u"MC_MoveVelocity", u"MCP_MoveRelative"}, par);
    AxisRecorder rec(rig);
    for (size_t b : {size_t{0}, size_t{1}}) {
        rig.Set(b, u"Velocity", b == 0 ? 1.0 : 0.05);
        rig.Set(b, u"Acceleration", 3.0);
        rig.Set(b, u"Deceleration", 8.0);
        rig.Set(b, u"Jerk", 294.0);
        rig.Set(b, u"Direction", 1.0);
        rig.Set(b, u"BufferMode", 1.0);
        rig.Exec(b, true);
        for (int k = 0; k < (b == 0 ? 150 : 10); ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
    }
    EXPECT_NEAR(rig.Vel(), 0.389, 0.01);
    EXPECT_NEAR(rig.Acc(), -8.0, 1e-9);
    const double start = rig.Pos();
    rig.Command(2, -2.70947, 1.46626, 3.39187, 1, 74.015);
    rig.SetIn(rig.Block(2), mv::IN_D, 8.39136);
    rig.Exec(2, true);
    ASSERT_TRUE(RunUntilDone(rig, 2, &rec, 2000)) << rig.Token(2) << " axis error " << rig.Err();
    EXPECT_NEAR(rig.Pos(), start + 0.389 * rig.T() - 2.70947, 0.01);
    EXPECT_EQ(rec.Violation({par.vAppl, par.aAppl, par.dAppl, 0.0}), "") << RowsBeforeError(rec);
}

// Seeded aborting moves with A != D on one axis whose application limits equal its system
// limits: the axis runs at a drawn velocity, and a positioning move with drawn limits (A and
// D apart by up to 4 either way, a jerk limit) aborts it, with its target often within the
// braking distance or behind. No move ends in an axis error (-712 in about 1 of 35 before),
// and every row keeps its limits.
TEST(MotionProperty, SeededAbortingMovesWithUnequalLimitsTripNoAxis)
{
    std::mt19937 rng(20261216);
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    int episodes = 0, turned = 0;
    for (int e = 0; e < 60; ++e) {
        AxisParams par;
        par.vSys = par.vAppl = uni(0.5, 2.0);
        par.aSys = par.aAppl = uni(0.5, 5.0);
        par.dSys = par.dAppl = e % 2 == 0 ? par.aAppl * uni(1.5, 4.0) : par.aAppl / uni(1.5, 4.0);
        const double T = e % 3 == 0 ? 0.001 : 0.01;
        SCOPED_TRACE(testing::Message() << "episode " << e << " V " << par.vAppl << " A " << par.aAppl << " D "
                                        << par.dAppl << " T " << T);
        MoveRig rig({u"MC_MoveVelocity", u"MC_MoveRelative", u"MC_MoveAbsolute"}, par, e % 4 >= 2, 0.0, T);
        AxisRecorder rec(rig);
        rig.Set(0, u"Velocity", uni(0.3, 1.0) * par.vAppl);
        rig.Set(0, u"Acceleration", par.aAppl);
        rig.Set(0, u"Deceleration", par.dAppl);
        rig.Set(0, u"Jerk", 0.0);
        rig.Set(0, u"Direction", e % 5 == 0 ? 3.0 : 1.0);
        rig.Set(0, u"BufferMode", 1.0);
        rig.Exec(0, true);
        for (int k = 0; k < static_cast<int>(uni(0.1, 2.0) / T); ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        // Two aborting moves in turn, the second while the first still runs.
        for (size_t b : {size_t{1}, size_t{2}}) {
            const double target = b == 1 ? uni(-0.5, 0.5) : rig.Pos() + uni(-0.3, 0.3);
            rig.Command(b, target, uni(0.3, 1.0) * par.vAppl, uni(0.3, 1.0) * par.aAppl, 1,
                        uni(0.5, 1.0) * 100.0 * par.aAppl);
            rig.SetIn(rig.Block(b), mv::IN_D, uni(0.3, 1.0) * par.dAppl);
            rig.Exec(b, true);
            const int n = b == 1 ? static_cast<int>(uni(0.02, 0.4) / T) : 20000;
            for (int k = 0; k < n && !rig.Done(b); ++k) {
                ASSERT_EQ(rig.Tick(), XR_OK);
                rec.Record();
            }
        }
        EXPECT_TRUE(rig.Done(2)) << rig.Token(2);
        EXPECT_EQ(rec.Violation({par.vAppl, par.aAppl, par.dAppl, 0.0}), "") << RowsBeforeError(rec);
        double lo = 0.0, hi = 0.0;
        for (const AxisSample& s : rec.Samples()) {
            lo = std::fmin(lo, s.vel);
            hi = std::fmax(hi, s.vel);
        }
        turned += lo < 0.0 && hi > 0.0;
        ++episodes;
        if (HasFailure())
            return;
    }
    // Many of them turn back.
    EXPECT_GE(turned, 15) << episodes;
}

}  // namespace

namespace {

// A stop whose Jerk is below the one the axis speeds up with, taken near V (T 10 ms, V 0.859,
// A 3.76, D 1.57, MaxJerk 45.1; MCP_Stop with Jerk 17.4 while MC_MoveVelocity ramps toward -V at
// velocity -0.836, acceleration -1.45): the speed kept rising while the braking ramp built
// (-0.8498, then beyond MaxVelocityAppl, -711; seed 2002 of "halts" in an earlier draw). The
// stop now raises its jerk, up to MaxJerk, to the one that ends the acceleration at V.
TEST(MotionProperty, StopWithALowJerkNearVKeepsTheVelocityLimit)
{
    AxisParams par;
    par.vSys = par.vAppl = 0.859372;
    par.aSys = par.aAppl = 3.7554;
    par.dSys = par.dAppl = 1.57077;
    par.jerk = 45.1466;
    MoveRig rig({u"MC_MoveVelocity", u"MCP_Stop"}, par);
    AxisRecorder rec(rig);
    rig.Set(0, u"Velocity", par.vAppl);
    rig.Set(0, u"Acceleration", par.aAppl);
    rig.Set(0, u"Deceleration", par.dAppl);
    rig.Set(0, u"Jerk", par.jerk);
    rig.Set(0, u"Direction", 3.0);
    rig.Set(0, u"BufferMode", 1.0);
    rig.Exec(0, true);
    for (int k = 0; k < 200 && rig.Vel() > -0.80; ++k) {
        ASSERT_EQ(rig.Tick(), XR_OK);
        rec.Record();
    }
    rig.Set(1, u"Deceleration", par.dAppl);
    rig.Set(1, u"Jerk", 17.4);
    rig.Exec(1, true);
    for (int k = 0; k < 300; ++k) {
        ASSERT_EQ(rig.Tick(), XR_OK);
        rec.Record();
    }
    EXPECT_EQ(rec.Violation({par.vAppl, par.aAppl, par.dAppl, 0.0}), "") << RowsBeforeError(rec, 6);
}

// Stops and halts with a Jerk too small to use (1e-5: the constant-deceleration plan) on a
// jerk-limited axis creeping at 0.05 (D 12, MaxJerk 14, T 10 ms): the plan at D ended before the
// first tick, velocity 0.05 -> 0 with both rows' accelerations 0, and the axis refused it with
// -712. Now the stop ends in the second tick, each change within its rows' accelerations.
TEST(MotionProperty, StopWithAnUnusableJerkFromCreepingKeepsTheRule)
{
    AxisParams par;
    par.vSys = par.vAppl = 1.0;
    par.aSys = par.aAppl = 4.0;
    par.dSys = par.dAppl = 12.0;
    par.jerk = 14.0;
    for (const XCHAR* brake : {u"MCP_Stop", u"MC_Stop", u"MCP_Halt", u"MC_Halt"}) {
        SCOPED_TRACE(libtest::N(brake));
        MoveRig rig({u"MC_MoveVelocity", brake}, par);
        AxisRecorder rec(rig);
        rig.Set(0, u"Velocity", 0.05);
        rig.Set(0, u"Acceleration", par.aAppl);
        rig.Set(0, u"Deceleration", par.dAppl);
        rig.Set(0, u"Jerk", par.jerk);
        rig.Set(0, u"Direction", 1.0);
        rig.Set(0, u"BufferMode", 1.0);
        rig.Exec(0, true);
        for (int k = 0; k < 100; ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        ASSERT_NEAR(rig.Vel(), 0.05, 1e-9);
        rig.Set(1, u"Deceleration", par.dAppl);
        rig.Set(1, u"Jerk", 1e-5);
        rig.Exec(1, true);
        for (int k = 0; k < 10; ++k) {
            ASSERT_EQ(rig.Tick(), XR_OK);
            rec.Record();
        }
        EXPECT_EQ(rig.Vel(), 0.0);
        EXPECT_EQ(rig.Err(), XR_OK);
        EXPECT_EQ(rec.Violation({par.vAppl, par.aAppl, par.dAppl, 0.0}), "") << RowsBeforeError(rec, 6);
    }
}

}  // namespace
