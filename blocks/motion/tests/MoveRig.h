// Rig of the move blocks' tests: an axis with move blocks (AxisRig) enabled at rest, a
// recorder of the commanded trajectory tick by tick with its invariants, and the comparison of
// the blocks' PLCopen outputs with a timeline written as a table.
//
// Timeline rows: the number of ticks the row lasts, Execute of each block ('0' or '1', one
// character per block) and the expected outputs of each block, separated by spaces: the
// letters of the outputs that are true (B Busy, A Active, D Done or InEndVelocity, C
// CommandAborted, E Error; "." none) and optionally ":code" for ErrorID. A row of n > 0 ticks
// must hold on each of its n ticks; a row of -n ticks lasts at most n ticks and ends at the
// first tick on which the next row holds (its ticks then count for the next row; a waiting
// row followed by waiting rows may be skipped by them), so that a change that comes one tick
// later in one block order than in the other is one table. Rows that a waiting row may end
// into have the same Execute string.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "AxisRig.h"
#include "single/McMove.h"

namespace motiontest {

namespace mv = mcmove;

// Output pins of a move block's handshake, by index.
struct HandshakeOuts {
    XSHORT busy, active, done, aborted, error, errorId;
};

// The handshake outputs of a move block as a timeline token: the letters of the outputs that
// are set (Busy, Active, Done, CommandAborted, Error), "." for none, and ErrorID ("BA:0").
inline std::string HandshakeToken(const XBlock* b, const HandshakeOuts& o)
{
    std::string t;
    const struct {
        XSHORT o;
        char c;
    } letters[] = {{o.busy, 'B'}, {o.active, 'A'}, {o.done, 'D'}, {o.aborted, 'C'}, {o.error, 'E'}};
    for (const auto& l : letters)
        if (XOutBool(b, l.o))
            t += l.c;
    if (t.empty())
        t = ".";
    return t + ":" + std::to_string(XOutLong(b, o.errorId));
}

// An axis with move blocks of the named classes, enabled at rest at p0 (bBlocksFirst: the
// blocks run before the axis in the sequence, as in AxisRig).
class MoveRig : public AxisRig {
public:
    MoveRig(std::vector<const XCHAR*> classes, const AxisParams& par = AxisParams(), bool bReverse = false,
            double p0 = 0.0, double T = 0.01, bool bBlocksFirst = false)
        : AxisRig(std::move(classes), T, bBlocksFirst, bReverse)
    {
        SetParams(par);
        EXPECT_EQ(Init(), XR_OK);
        SetIn(Ax::IN_ACT_POS, p0);
        EXPECT_EQ(Tick(), XR_OK);  // disabled: follows the drive
        Enable();
    }

    // A pin of block i by name (input or parameter).
    XSHORT InPin(size_t i, const XCHAR* pszName) const
    {
        XBlock* b = Block(i);
        for (XSHORT k = 0; k < b->GetInCount(); ++k)
            if (std::u16string(b->GetInName(k)) == pszName)
                return k;
        ADD_FAILURE() << "no input " << libtest::N(pszName);
        return 0;
    }
    void Set(size_t i, const XCHAR* pszName, double v) const { SetIn(Block(i), InPin(i, pszName), v); }
    double Get(size_t i, const XCHAR* pszName) const { return XInDouble(Block(i), InPin(i, pszName)); }
    // A static of block i by name.
    XSHORT StatPin(size_t i, const XCHAR* pszName) const
    {
        XBlock* b = Block(i);
        for (XSHORT k = 0; k < b->GetStatCount(); ++k)
            if (std::u16string(b->GetStatName(k)) == pszName)
                return k;
        ADD_FAILURE() << "no static " << libtest::N(pszName);
        return 0;
    }
    double Stat(size_t i, const XCHAR* pszName) const { return XStatDouble(Block(i), StatPin(i, pszName)); }
    // A command: target, limits and buffer mode of block i.
    void Command(size_t i, double target, double V, double A, XLONG mode = 1, double J = 0.0) const
    {
        SetIn(Block(i), mv::IN_TARGET, target);
        SetIn(Block(i), mv::IN_V, V);
        SetIn(Block(i), mv::IN_A, A);
        SetIn(Block(i), mv::IN_D, A);
        SetIn(Block(i), mv::IN_J, J);
        SetIn(Block(i), mv::IN_MODE, static_cast<double>(mode));
    }
    void Exec(size_t i, bool b) const { SetIn(Block(i), mv::IN_EXEC, b ? 1.0 : 0.0); }
    bool Out(size_t i, XSHORT o) const { return XOutBool(Block(i), o); }
    XLONG ErrorId(size_t i) const { return XOutLong(Block(i), mv::OUT_ERROR_ID); }
    bool Done(size_t i) const { return Out(i, mv::OUT_DONE); }

    // The outputs of block i as a timeline token ("BA:0").
    std::string Token(size_t i) const
    {
        return HandshakeToken(Block(i), {mv::OUT_BUSY, mv::OUT_ACTIVE, mv::OUT_DONE, mv::OUT_ABORTED,
                                         mv::OUT_ERROR, mv::OUT_ERROR_ID});
    }
};

// One sample of the commanded trajectory.
struct AxisSample {
    double pos, vel, acc;
    XLONG state, err;
};

// Limits a recorded trajectory must keep; 0 leaves a check out.
struct TraceLimits {
    double v = 0.0, a = 0.0, d = 0.0, j = 0.0;
};

// Records the axis's commanded position, velocity and acceleration (its outputs) once per
// tick and checks the invariants over the recording: numbers only, velocity within v,
// acceleration within a when speeding up and d when slowing down, the velocity changing by no
// more than the larger of a and d allows per tick, the acceleration by no more than j allows
// (when j is given), the position moving by the mean velocity of two ticks (continuity: up to
// what the acceleration limit lets the velocity bend within a tick), and
// the axis never in ErrorStop. Each limit with the axis's relative tolerance.
class AxisRecorder {
public:
    explicit AxisRecorder(const AxisRig& r) : m_Rig(r) {}

    void Record()
    {
        m_Samples.push_back(AxisSample{m_Rig.Pos(), m_Rig.Vel(), m_Rig.Acc(), m_Rig.State(), m_Rig.Err()});
    }
    const std::vector<AxisSample>& Samples() const { return m_Samples; }
    const AxisSample& Last() const { return m_Samples.back(); }

    // The first tick that breaks an invariant, with what it breaks; empty when none does.
    std::string Violation(const TraceLimits& lim) const
    {
        const OM_Axis* ax = m_Rig.Axis();
        const double T = m_Rig.T(), tolV = ax->EpsV(), tolA = ax->EpsA(), k = kMcLimitTol;
        char buf[300];
        for (size_t i = 0; i < m_Samples.size(); ++i) {
            const AxisSample& s = m_Samples[i];
            auto fail = [&](const char* what, double x) {
                const AxisSample& q = m_Samples[i > 0 ? i - 1 : 0];
                std::snprintf(buf, sizeof(buf),
                              "tick %zu: %s (%.17g; pos %.17g vel %.17g acc %.17g; before %.17g %.17g %.17g)", i,
                              what, x, s.pos, s.vel, s.acc, q.pos, q.vel, q.acc);
                return std::string(buf);
            };
            if (!std::isfinite(s.pos) || !std::isfinite(s.vel) || !std::isfinite(s.acc))
                return fail("not a number", s.pos);
            if (s.state == MC_ERRORSTOP || s.err <= -100)
                return fail("axis error", s.err);
            if (lim.v > 0.0 && std::fabs(s.vel) > lim.v * k + tolV)
                return fail("velocity", s.vel);
            const double up = s.vel >= 0.0 ? s.acc : -s.acc;
            if (lim.a > 0.0 && s.vel != 0.0 && up > lim.a * k + tolA)
                return fail("acceleration", s.acc);
            if (lim.d > 0.0 && s.vel != 0.0 && -up > lim.d * k + tolA)
                return fail("deceleration", s.acc);
            if (i == 0)
                continue;
            const AxisSample& q = m_Samples[i - 1];
            const double dv = s.vel - q.vel;
            if (lim.a > 0.0 && std::fabs(dv) > std::fmax(lim.a, lim.d) * T * k + tolV)
                return fail("velocity step", dv);
            if (lim.j > 0.0 && std::fabs(s.acc - q.acc) > lim.j * T * k + tolA)
                return fail("acceleration step", s.acc - q.acc);
            const double ds = s.pos - q.pos;
            // The step against the mean velocity: a velocity whose slope stays within the
            // acceleration limit A covers it up to A T^2 / 4 (without limits: |dv| T / 2).
            const double tolS = lim.a > 0.0 ? std::fmax(lim.a, lim.d) * T * T / 4.0 * k : std::fabs(dv) * T / 2.0;
            if (std::fabs(ds - (s.vel + q.vel) / 2.0 * T) > tolS + 1e-9)
                return fail("position step", ds);
        }
        return std::string();
    }

private:
    const AxisRig& m_Rig;
    std::vector<AxisSample> m_Samples;
};

// Runs ticks until block i is done (at most n), recording.
inline bool RunUntilDone(MoveRig& rig, size_t i, AxisRecorder* rec = nullptr, int n = 5000)
{
    for (int k = 0; k < n && !rig.Done(i); ++k) {
        EXPECT_EQ(rig.Tick(), XR_OK);
        if (rec != nullptr)
            rec->Record();
    }
    return rig.Done(i);
}

// A timeline row (see the top of this file).
struct TimelineRow {
    int ticks;
    const char* exec;
    const char* expect;
};

namespace detail {

inline std::vector<std::string> Split(const char* s)
{
    std::vector<std::string> v;
    std::string cur;
    for (const char* p = s; *p != 0; ++p) {
        if (*p == ' ') {
            if (!cur.empty())
                v.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        v.push_back(cur);
    return v;
}

// The token of the outputs matches the expected one (letters in any order; the code only when
// given).
inline bool Matches(const std::string& actual, const std::string& expected)
{
    const size_t ca = actual.find(':'), ce = expected.find(':');
    std::string la = actual.substr(0, ca), le = expected.substr(0, ce);
    std::sort(la.begin(), la.end());
    std::sort(le.begin(), le.end());
    if (la != le)
        return false;
    return ce == std::string::npos || actual.substr(ca) == expected.substr(ce);
}

}  // namespace detail

// Runs the rows on the rig (Execute set before each tick, the outputs compared after it) and
// reports every mismatch with its row and tick. A recorder, when given, records every tick.
template <class Rig>
void RunTimeline(Rig& rig, std::span<const TimelineRow> rows, AxisRecorder* rec = nullptr)
{
    int tick = 0;
    auto holds = [&](const TimelineRow& r, std::string* pWhy) {
        const std::vector<std::string> exp = detail::Split(r.expect);
        std::string got;
        bool ok = true;
        for (size_t i = 0; i < exp.size(); ++i) {
            const std::string t = rig.Token(i);
            got += t + " ";
            ok = ok && detail::Matches(t, exp[i]);
        }
        if (pWhy != nullptr)
            *pWhy = got;
        return ok;
    };
    auto step = [&](const TimelineRow& r) {
        for (size_t i = 0; r.exec[i] != 0; ++i)
            rig.Exec(i, r.exec[i] == '1');
        EXPECT_EQ(rig.Tick(), XR_OK);
        if (rec != nullptr)
            rec->Record();
        ++tick;
    };
    size_t n = 0;  // the row of the next tick
    int k = 0;     // ticks row n has lasted
    while (n < rows.size()) {
        step(rows[n]);
        // A waiting row ends at the first tick on which a row after it holds, across waiting
        // rows that then last no tick.
        size_t m = n;
        bool bFound = false;
        while (rows[m].ticks < 0 && m + 1 < rows.size()) {
            ++m;
            if (holds(rows[m], nullptr)) {
                bFound = true;
                break;
            }
        }
        if (bFound) {
            n = m;
            k = 0;
        } else if (std::string got; !holds(rows[n], &got)) {
            ADD_FAILURE() << "row " << n << " (\"" << rows[n].expect << "\"), tick " << tick << ": got " << got;
            return;
        }
        if (++k >= std::abs(rows[n].ticks)) {
            ++n;
            k = 0;
        }
    }
}

}  // namespace motiontest
