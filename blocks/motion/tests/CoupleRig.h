// The rig of the coupling blocks' tests: axes and the blocks that work on them in one
// sequence, stepped tick by tick without an executive. Every axis is checked (AxisWatch)
// after every tick.
//
// Axes: Axis(0) the master, Axis(1) the slave, Axis(2) a second master (Options::nAxes of
// them), and further axes given as "OM_Axis" entries among the blocks (Block(i) is still the
// block of entry i).
// Order (Options): the blocks after the axes (the order of the data flow) or before them
// (bBlocksFirst), in their order or reversed among themselves (bReverse); bAllReversed
// reverses the whole sequence, axes included.
// Wiring (Options::wiring): kByName connects uMaster and uMaster1 to axis 0, uSlave to axis
// 1, uMaster2 to axis 2 and uAxis to the axis the entry names; kMasterSlave connects inputs 0
// and 1 of every block to the master and the slave; kMaster connects input 0 of every block
// (further axes too) to the master, the test connecting the rest (Connect).
// Start: with bStart the constructor initialises the rig, runs one tick (the axes follow the
// drive) and enables every axis at rest at position 0; else the test starts the axes
// (Start, or Init and Enable).
// The master may be driven by the rig along a function of the tick (DriveMaster, MoveMaster:
// row 2 written right after the master's cycle, or after a block Options::nDriveAfter names,
// state Continuous), or by the test as a driving
// block placed before it (SetMasterRow before each tick, state Discrete).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "AxisRig.h"
#include "common/XLibPins.h"
#include "coupling/McCamTable.h"

namespace motiontest {

// A block of the rig: its class and the axis that its uAxis input names.
struct RigBlock {
    const XCHAR* cls;
    int axis = 0;
};

// A master's motion as a function of the tick: position (relative to s0), velocity and
// acceleration at tick k, counted from the start of the motion.
struct MasterSample {
    double s = 0.0, v = 0.0, a = 0.0;
};
using MasterFn = std::function<MasterSample(int k)>;

// From s at velocity v, period T: position s + v T k (from tick 3 on summed tick by tick,
// as a velocity command integrates), the same samples for every call with the same k.
inline MasterFn ConstantVelocity(double s, double v, double T)
{
    auto rows = std::make_shared<std::vector<double>>(std::vector<double>{s, s + v * T, s + v * T * 2});
    return [rows, v, T](int k) {
        while (static_cast<int>(rows->size()) <= k)
            rows->push_back(rows->back() + v * T);
        return MasterSample{(*rows)[static_cast<size_t>(k)], v, 0.0};
    };
}

class CoupleRig {
public:
    enum Wiring { kByName, kMasterSlave, kMaster };
    struct Options {
        Options() {}  // not an aggregate: a braced block list never reads as Options
        double T = 0.01;
        int nAxes = 2;
        bool bBlocksFirst = false, bReverse = false, bAllReversed = false;
        Wiring wiring = kByName;
        bool bStart = true;
        AxisParams par;  // of the leading axes
        // The master's driving block stands right after block i (its row 2 written there; -1:
        // right after the master's cycle), as a move block placed there does.
        int nDriveAfter = -1;
    };
    // Blocks connected by name, started at rest at 0 (the form of the gear tests).
    CoupleRig(std::initializer_list<RigBlock> blocks, bool bBlocksFirst = false, double T = 0.01, int nAxes = 2,
              const AxisParams& par = AxisParams())
        : CoupleRig(blocks, ByName(bBlocksFirst, T, nAxes, par))
    {
    }
    // Blocks of these classes, each on axis 0.
    CoupleRig(const std::vector<const XCHAR*>& classes, const Options& o)
        : CoupleRig(std::vector<RigBlock>(classes.size()), o, classes)
    {
    }
    CoupleRig(std::initializer_list<RigBlock> blocks, const Options& o) : CoupleRig(std::vector<RigBlock>(blocks), o, {}) {}

private:
    CoupleRig(std::vector<RigBlock> blocks, const Options& o, const std::vector<const XCHAR*>& classes)
        : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        for (size_t i = 0; i < classes.size(); ++i)
            blocks[i].cls = classes[i];
        LoadMotionLib();
        m_Seq.m_dPeriod = o.T;
        m_Seq.AllocateBlockArray(static_cast<XSHORT>(blocks.size() + static_cast<size_t>(o.nAxes)));
        std::vector<XBlock*> all;
        for (int k = 0; k < o.nAxes; ++k)
            all.push_back(libtest::NewBlock(u"OM_Axis"));
        for (const RigBlock& b : blocks) {
            all.push_back(libtest::NewBlock(b.cls));
            EXPECT_NE(all.back(), nullptr) << N(b.cls);
        }
        if (std::find(all.begin(), all.end(), nullptr) != all.end()) {
            ADD_FAILURE() << "a class is missing";
            for (XBlock* b : all)
                delete b;
            return;
        }
        for (int k = 0; k < o.nAxes; ++k)
            m_Axes.push_back(static_cast<OM_Axis*>(all[static_cast<size_t>(k)]));
        m_Blocks.assign(all.begin() + o.nAxes, all.end());
        m_Watched.assign(m_Axes.begin(), m_Axes.end());
        for (size_t i = 0; i < blocks.size(); ++i)
            if (std::u16string(blocks[i].cls) == u"OM_Axis")
                m_Watched.push_back(static_cast<OM_Axis*>(m_Blocks[i]));
        std::vector<XBlock*> order = m_Blocks;
        if (o.bReverse)
            std::reverse(order.begin(), order.end());
        order.insert(o.bBlocksFirst ? order.end() : order.begin(), m_Axes.begin(), m_Axes.end());
        if (o.bAllReversed)
            std::reverse(order.begin(), order.end());
        for (XBlock* b : order)
            b->SetBlockName(u"B");
        FillSeq(m_Seq, order, m_Data);
        m_Order = order;
        m_pDriver = o.nDriveAfter >= 0 ? m_Blocks.at(static_cast<size_t>(o.nDriveAfter)) : m_Axes[0];
        for (size_t i = 0; i < m_Blocks.size(); ++i)
            Wire(m_Blocks[i], blocks[i].axis, o.wiring);
        for (OM_Axis* ax : m_Axes)
            SetAxisParams(ax, o.par);
        if (o.wiring == kMaster && m_Axes.size() > 1)
            Disconnect(Slave(), 0);  // the slave's HLD input
        if (!o.bStart)
            return;
        EXPECT_EQ(Init(), XR_OK);
        EXPECT_EQ(Tick(), XR_OK);  // disabled: follows the drive
        for (OM_Axis* ax : m_Axes) {
            ax->SetSt(Ax::ST_S0, ax->In(Ax::IN_ACT_POS) - ax->St(Ax::ST_SADD));
            ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        }
    }

public:
    bool Ok() const { return m_Axes.size() > 1; }
    OM_Axis* Axis(size_t k) const { return m_Axes.at(k); }
    OM_Axis* Master() const { return Axis(0); }
    OM_Axis* Slave() const { return Axis(1); }
    XBlock* Block(size_t i = 0) const { return m_Blocks.at(i); }
    TestSeq& Seq() { return m_Seq; }
    double T() const { return m_Seq.m_dPeriod; }

    void SetParams(size_t k, const AxisParams& p) const { SetAxisParams(Axis(k), p); }
    static void SetParams(OM_Axis* ax, const AxisParams& p) { SetAxisParams(ax, p); }
    XSHORT Init() { return InitInOrder(m_Order); }
    // Both leading axes with these parameters, initialised, enabled at rest at their positions.
    void Start(const AxisParams& par, double masterPos, double slavePos)
    {
        for (OM_Axis* ax : {Master(), Slave()})
            SetAxisParams(ax, par);
        EXPECT_EQ(Init(), XR_OK);
        XSetPinDouble(&Master()->GetInAddr(Ax::IN_ACT_POS)->xav, masterPos);
        XSetPinDouble(&Slave()->GetInAddr(Ax::IN_ACT_POS)->xav, slavePos);
        Master()->Main();
        Slave()->Main();
        for (OM_Axis* ax : {Master(), Slave()}) {
            ax->SetSt(Ax::ST_S0, ax->In(Ax::IN_ACT_POS) - ax->St(Ax::ST_SADD));
            ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        }
    }
    // Enables an axis at position p, at rest.
    static void Enable(OM_Axis* ax, double p)
    {
        XSetPinDouble(&ax->GetInAddr(Ax::IN_ACT_POS)->xav, p);
        ax->SetSt(Ax::ST_S0, p);
        ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
    }

    // One tick: every block's Main in sequence order (the master's row 2 written right after
    // the master's cycle while the rig drives it); the first result that is not 0.
    XSHORT Tick()
    {
        XSHORT res = XR_OK;
        for (XBlock* b : m_Order) {
            if (XSHORT r = b->Main(); r != XR_OK && res == XR_OK)
                res = r;
            if (m_fMaster && b == m_pDriver)
                WriteMasterRow(2, m_fMaster(++m_nMasterTick + 2));
        }
        m_Watch.Check(m_Watched);
        return res;
    }
    // n ticks, each with result 0.
    void Run(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(Tick(), XR_OK);
    }

    // The master follows f from now on (driven by the rig, state Continuous): its rows 0, 1
    // and 2 are f(0), f(1) and f(2) now, and after each tick row 2 is f(k + 2) for the k-th
    // tick since. Positions relative to the master's s0.
    void DriveMaster(MasterFn f)
    {
        m_fMaster = std::move(f);
        m_nMasterTick = 0;
        Master()->SetStRef(Ax::ST_ACT_MOVE, &m_Mover);
        Master()->SetStL(Ax::ST_STATE, MC_CONTINUOUS);
        for (int k = 0; k < 3; ++k)
            WriteMasterRow(k, m_fMaster(k));
    }
    // The master moves at velocity v from now on, from where it is.
    void MoveMaster(double v) { DriveMaster(ConstantVelocity(Master()->St(Ax::ST_S), v, T())); }
    // Plays the master's driving block placed before it: takes actMove (state Discrete) and
    // writes row 2 at x.
    void SetMasterRow(const MasterSample& x)
    {
        Master()->SetStRef(Ax::ST_ACT_MOVE, &m_Mover);
        Master()->SetStL(Ax::ST_STATE, MC_DISCRETE);
        WriteMasterRow(2, x);
    }
    // The driving block gives the master up.
    void Release() const { Master()->SetStRef(Ax::ST_ACT_MOVE, nullptr); }

    // Input in of dst takes output out of src.
    void Connect(XBlock* dst, XSHORT in, const XBlock* src, XSHORT out) const
    {
        _XIV* p = dst->GetInAddr(in);
        p->nSrcBlock = IndexOf(src);
        p->nSrcIndex = out;
    }
    static void Disconnect(XBlock* dst, XSHORT in)
    {
        dst->GetInAddr(in)->nSrcBlock = XIV_NOT_CONNECTED;
        dst->GetInAddr(in)->nSrcIndex = -1;
    }

    // Pins of block i by name.
    XSHORT In(size_t i, const XCHAR* pszName) const { return Find(i, pszName, &XBlock::GetInCount, &XBlock::GetInName); }
    XSHORT Out(size_t i, const XCHAR* pszName) const { return Find(i, pszName, &XBlock::GetOutCount, &XBlock::GetOutName); }
    XSHORT StatPin(size_t i, const XCHAR* pszName) const
    {
        return Find(i, pszName, &XBlock::GetStatCount, &XBlock::GetStatName);
    }
    void Set(size_t i, const XCHAR* pszName, double v) const { XSetPinDouble(&Block(i)->GetInAddr(In(i, pszName))->xav, v); }
    double Get(size_t i, const XCHAR* pszName) const { return XInDouble(Block(i), In(i, pszName)); }
    bool OutBool(size_t i, const XCHAR* pszName) const { return XOutBool(Block(i), Out(i, pszName)); }
    XLONG OutLong(size_t i, const XCHAR* pszName) const { return XOutLong(Block(i), Out(i, pszName)); }
    double Stat(size_t i, const XCHAR* pszName) const { return XStatDouble(Block(i), StatPin(i, pszName)); }
    XLONG StatL(size_t i, const XCHAR* pszName) const { return XStatLong(Block(i), StatPin(i, pszName)); }
    void SetStatL(size_t i, const XCHAR* pszName, XLONG v) const { XSetStatLong(Block(i), StatPin(i, pszName), v); }
    void Exec(size_t i, bool b) const { Set(i, u"Execute", b ? 1.0 : 0.0); }
    // Pins by index.
    void SetIn(XBlock* b, XSHORT i, double v) const { XSetPinDouble(&b->GetInAddr(i)->xav, v); }
    bool Out(XBlock* b, XSHORT o) const { return XOutBool(b, o); }
    XLONG OutL(XBlock* b, XSHORT o) const { return XOutLong(b, o); }

    // The handshake of a coupling block as a token: the letters of the outputs that are set
    // (B Busy, A Active, C CommandAborted, E Error, and G for InGear where the class has it),
    // "." for none, and ErrorID ("BAG:0").
    std::string Token(size_t i) const
    {
        std::string t;
        const struct {
            const XCHAR* name;
            char c;
        } letters[] = {{u"Busy", 'B'}, {u"Active", 'A'}, {u"CommandAborted", 'C'}, {u"Error", 'E'}, {u"InGear", 'G'}};
        for (const auto& l : letters)
            if (Has(i, l.name) && OutBool(i, l.name))
                t += l.c;
        if (t.empty())
            t = ".";
        return t + ":" + std::to_string(OutLong(i, u"ErrorID"));
    }

    // Commanded position, velocity and acceleration of axis k (its outputs).
    double Pos(size_t k) const { return XOutDouble(Axis(k), Ax::OUT_POS); }
    double Vel(size_t k) const { return XOutDouble(Axis(k), Ax::OUT_VEL); }
    double Acc(size_t k) const { return XOutDouble(Axis(k), Ax::OUT_ACC); }
    // The same of any axis.
    static double PosOf(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_POS); }
    static double VelOf(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_VEL); }

private:
    static Options ByName(bool bBlocksFirst, double T, int nAxes, const AxisParams& par)
    {
        Options o;
        o.T = T;
        o.nAxes = nAxes;
        o.bBlocksFirst = bBlocksFirst;
        o.par = par;
        return o;
    }
    void Wire(XBlock* b, int nAxis, Wiring w) const
    {
        for (XSHORT k = 0; k < b->GetInCount(); ++k) {
            const std::u16string name = b->GetInName(k);
            int axis = -1;
            if (w == kByName)
                axis = name == u"uMaster" || name == u"uMaster1" ? 0
                       : name == u"uSlave"                       ? 1
                       : name == u"uMaster2"                     ? 2
                       : name == u"uAxis"                        ? nAxis
                                                                 : -1;
            else if (k < (w == kMasterSlave ? 2 : 1))
                axis = k;
            if (axis < 0 || axis >= static_cast<int>(m_Axes.size()))
                continue;
            _XIV* p = b->GetInAddr(k);
            p->nSrcBlock = IndexOf(m_Axes[static_cast<size_t>(axis)]);
            p->nSrcIndex = Ax::OUT_AXIS_REF;
        }
    }
    XSHORT IndexOf(const XBlock* b) const
    {
        for (size_t i = 0; i < m_Order.size(); ++i)
            if (m_Order[i] == b)
                return static_cast<XSHORT>(i);
        ADD_FAILURE() << "block not in the sequence";
        return XIV_NOT_CONNECTED;
    }
    void WriteMasterRow(int k, const MasterSample& x) const
    {
        Master()->SetSt(static_cast<XSHORT>(Ax::ST_S + 4 * k), x.s);
        Master()->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), x.v);
        Master()->SetSt(static_cast<XSHORT>(Ax::ST_A + 4 * k), x.a);
    }
    bool Has(size_t i, const XCHAR* pszName) const
    {
        for (XSHORT k = 0; k < Block(i)->GetOutCount(); ++k)
            if (std::u16string(Block(i)->GetOutName(k)) == pszName)
                return true;
        return false;
    }
    template <class Count, class Name>
    XSHORT Find(size_t i, const XCHAR* pszName, Count count, Name name) const
    {
        XBlock* b = Block(i);
        for (XSHORT k = 0; k < (b->*count)(); ++k)
            if (std::u16string((b->*name)(k)) == pszName)
                return k;
        ADD_FAILURE() << "no pin " << libtest::N(pszName);
        return 0;
    }

    TestSeq m_Seq;
    std::vector<OM_Axis*> m_Axes;
    std::vector<XBlock*> m_Blocks;
    std::vector<XBlock*> m_Order;
    std::vector<const OM_Axis*> m_Watched;
    libtest::ArrayData m_Data;
    MasterFn m_fMaster;
    const XBlock* m_pDriver = nullptr;  // the master's row 2 is written right after this block
    int m_nMasterTick = 0;
    AxisWatch m_Watch;
    char m_Mover = 0;  // stands for the master's driving block in actMove
};

// The rig of the master/slave tests: blocks whose inputs 0 and 1 name the master and the
// slave, after the axes or before them, in their order or reversed; started by Start.
inline CoupleRig::Options SlaveRigOptions(bool bBlocksFirst = false, bool bReverse = false)
{
    CoupleRig::Options o;
    o.bBlocksFirst = bBlocksFirst;
    o.bReverse = bReverse;
    o.wiring = CoupleRig::kMasterSlave;
    o.bStart = false;
    return o;
}

// A drawn velocity as a velocity command can take it: 0 (no command given) where its size is
// below least (a velocity command refuses a Velocity below kMcEps times the axis's V).
inline double CommandableVelocity(double v, double least) { return std::fabs(v) < least ? 0.0 : v; }

}  // namespace motiontest

namespace camtest {

// Fills array i of a block with values, as a configuration does (a plain vector from the
// start of the data).
inline void SetArr(XBlock* b, XSHORT i, const std::vector<double>& v)
{
    _XABV* a = b->GetArrAddr(i);
    ASSERT_LE(static_cast<XLONG>(v.size() * sizeof(double)), a->lByteSize);
    std::memcpy(a->pData, v.data(), v.size() * sizeof(double));
    a->lTail = 0;
    a->lHead = static_cast<XLONG>(v.size() * sizeof(double));
}

// Writes a parameter input as a client does: the value and the written-from-outside mark.
inline void Write(XBlock* b, XSHORT i, double v)
{
    _XAV* p = &b->GetInAddr(i)->xav;
    XSetPinDouble(p, v);
    p->avi |= XAVI_WRITTEN;
}

// A table block's whole table: kind, segment count, periodic flag and the two arrays.
struct TableDef {
    XLONG alg = 2, n = 3;
    bool periodic = false;
    std::vector<double> m = {0, 30}, s = {0, 100, 100, 0};
};
inline void SetTable(XBlock* ct, const TableDef& t)
{
    using CT = MCP_CamTableSelect;
    XSetPinDouble(&ct->GetInAddr(CT::IN_ALG)->xav, t.alg);
    XSetPinDouble(&ct->GetInAddr(CT::IN_CSEG)->xav, t.n);
    XSetPinDouble(&ct->GetInAddr(CT::IN_PERIODIC)->xav, t.periodic ? 1 : 0);
    SetArr(ct, CT::ARR_M, t.m);
    SetArr(ct, CT::ARR_S, t.s);
}

// The rig of the cam and combine tests: a master driven by the test (SetMasterRow) and a
// slave; classes: the blocks ("OM_Axis" entries among them are further axes). bBefore runs
// the whole sequence reversed (the blocks before the slave before the master), else the
// axes first. Every block's input 0 names the master; the test connects the rest and starts
// the axes (Init, Enable).
inline motiontest::CoupleRig::Options DrivenMasterOptions(bool bBefore, double T = 0.01)
{
    motiontest::CoupleRig::Options o;
    o.T = T;
    o.bAllReversed = bBefore;
    o.wiring = motiontest::CoupleRig::kMaster;
    o.bStart = false;
    return o;
}

// A master's motion toward velocity vTarget from x0 (sample 0), as a driving block steps it:
// each tick the velocity moves by at most aMax T and the position by the tick's mean velocity
// times T, summed tick by tick; the same samples for every call with the same k.
inline motiontest::MasterFn RampToVelocity(motiontest::MasterSample x0, double vTarget, double aMax, double T)
{
    auto rows = std::make_shared<std::vector<motiontest::MasterSample>>(1, x0);
    return [rows, vTarget, aMax, T](int k) {
        while (static_cast<int>(rows->size()) <= k) {
            motiontest::MasterSample x = rows->back();
            const double dv = std::clamp(vTarget - x.v, -aMax * T, aMax * T);
            x.a = dv / T;
            x.s += (x.v + dv / 2.0) * T;
            x.v += dv;
            rows->push_back(x);
        }
        return (*rows)[static_cast<size_t>(k)];
    };
}

// The master of the seeded ramp-in tests: a motion in closed form over time t from 0 (position
// from 0), sampled at the ticks: velocity 1 + 0.5 sin 3t (acceleration 1.5 cos 3t).
struct MasterMotion {
    const char* name;
    motiontest::MasterSample (*at)(double t);
};
inline const MasterMotion kSineMaster = {"1 + 0.5 sin 3t", [](double t) {
    return motiontest::MasterSample{t + (1 - std::cos(3 * t)) / 6, 1 + 0.5 * std::sin(3 * t), 1.5 * std::cos(3 * t)};
}};
// Masters that use nearly all of the slave's limits (V 4, A = D = 2, jerk 20): velocity
// 1.8 cos 1.1t (acceleration up to 1.98, 99 % of A); and a velocity that swings between 0.3 and
// 3.8 (near V), accelerating at 1.5 and decelerating at 1.2, its acceleration changing at jerk
// 10 and each end held for 0.5 s (closed form over pieces of constant jerk).
inline const MasterMotion kCosMaster = {"1.8 cos 1.1t", [](double t) {
    return motiontest::MasterSample{1.8 / 1.1 * std::sin(1.1 * t), 1.8 * std::cos(1.1 * t), -1.98 * std::sin(1.1 * t)};
}};
inline motiontest::MasterSample SwingAt(double t)
{
    const double up = (3.5 - 0.225) / 1.5, down = (3.5 - 0.144) / 1.2;
    const struct {
        double dur, jerk;
    } pieces[] = {{0.15, 10}, {up, 0}, {0.15, -10}, {0.5, 0}, {0.12, -10}, {down, 0}, {0.12, 10}, {0.5, 0}};
    // Along the pieces from a state for the time t (at most one period).
    const auto run = [&pieces](motiontest::MasterSample x, double t) {
        for (const auto& p : pieces) {
            const double d = std::fmin(p.dur, t);
            x.s += x.v * d + x.a * d * d / 2 + p.jerk * d * d * d / 6;
            x.v += x.a * d + p.jerk * d * d / 2;
            x.a += p.jerk * d;
            t -= d;
            if (t <= 0)
                break;
        }
        return x;
    };
    double period = 0;
    for (const auto& p : pieces)
        period += p.dur;
    const motiontest::MasterSample x0{0, 0.3, 0};
    const double n = std::floor(t / period);
    motiontest::MasterSample x = run(x0, t - n * period);
    x.s += n * run(x0, period).s;
    x.a = std::fabs(x.a) < 1e-12 ? 0.0 : x.a;
    return x;
}
inline const MasterMotion kSwingMaster = {"0.3 .. 3.8 at +1.5 / -1.2", SwingAt};

// The time within which the seeded ramp-ins onto these masters reach InSync (s): about two of
// their periods (5.7 and 6.5 s); the longest seen is 10.3 s.
constexpr double kSyncBound = 15.0;

// The rows of an axis tick by tick against its application limits: velocity within V,
// acceleration by regime (A speeding up, D slowing down, the larger at rest), with a jerk limit
// the acceleration changing by at most J T a tick, and each row following the one before by
// the axis's row rule (McRowRule::Check); "" while they keep them.
class RowWatch {
public:
    std::string Next(const OM_Axis* ax, const motiontest::AxisParams& p, double T)
    {
        const McRow r{XOutDouble(ax, OM_Axis::OUT_POS), XOutDouble(ax, OM_Axis::OUT_VEL), XOutDouble(ax, OM_Axis::OUT_ACC)};
        const double tol = 1 + 1e-9, up = r.v >= 0 ? r.a : -r.a;
        const double aHi = r.v == 0 ? std::fmax(p.aAppl, p.dAppl) : p.aAppl;
        const double dHi = r.v == 0 ? std::fmax(p.aAppl, p.dAppl) : p.dAppl;
        std::string why;
        if (!(std::fabs(r.v) <= p.vAppl * tol))
            why = "velocity";
        else if (!(up <= aHi * tol) || !(-up <= dHi * tol))
            why = "acceleration";
        else if (m_bHave && p.jerk > 0 && !(std::fabs(r.a - m_last.a) <= p.jerk * T * (1 + 1e-6) + 1e-12))
            why = "jerk";
        else if (m_bHave && ax->RowRule(T).Check(m_last, r) != XR_OK)
            why = "row rule";
        if (!why.empty())
            why += ": row (" + std::to_string(m_last.s) + ", " + std::to_string(m_last.v) + ", " +
                   std::to_string(m_last.a) + ") then (" + std::to_string(r.s) + ", " + std::to_string(r.v) + ", " +
                   std::to_string(r.a) + ")";
        m_last = r;
        m_bHave = true;
        return why;
    }

private:
    McRow m_last;
    bool m_bHave = false;
};

// A row of an axis as its outputs show it.
struct Row {
    double s = 0.0, v = 0.0, a = 0.0;
};
inline Row RowOf(const OM_Axis* ax)
{
    return Row{XOutDouble(ax, OM_Axis::OUT_POS), XOutDouble(ax, OM_Axis::OUT_VEL), XOutDouble(ax, OM_Axis::OUT_ACC)};
}

// The slave's limits as the coupling must keep them, tick by tick: "" while the rows keep them.
// Velocity within V; acceleration within A while the velocity grows, D while it shrinks, the
// larger at rest; the acceleration changing by at most J T a tick, except in a tick in which the
// target's own acceleration steps by more (a master without a jerk limit: the slave following it
// takes its step); the velocity moving by at most the larger of A and D times T, the position by
// the mean velocity within max(A, D) T^2 / 4.
class RowJudge {
public:
    RowJudge(const motiontest::AxisParams& p, double T) : m_p(p), m_T(T) {}
    std::string Next(const Row& r, double aTarget)
    {
        const double tol = 1 + 1e-9, A = m_p.aAppl, D = m_p.dAppl, J = m_p.jerk, T = m_T;
        const double up = r.v >= 0 ? r.a : -r.a, aMax = std::fmax(A, D);
        std::ostringstream why;
        why.precision(9);
        if (!(std::fabs(r.v) <= m_p.vAppl * tol))
            why << "velocity beyond V";
        else if (!(up <= (r.v == 0 ? aMax : A) * tol) || !(-up <= (r.v == 0 ? aMax : D) * tol))
            why << "acceleration beyond its regime's limit";
        else if (m_bHave) {
            const double daT = std::fabs(aTarget - m_aTarget);
            if (J > 0 && daT <= J * T && !(std::fabs(r.a - m_last.a) <= J * T * (1 + 1e-6) + 1e-12))
                why << "acceleration step " << std::fabs(r.a - m_last.a) / (J * T) << " J T";
            else if (!(std::fabs(r.v - m_last.v) <= aMax * T * tol + 1e-12))
                why << "velocity step";
            else if (!(std::fabs(r.s - m_last.s - (r.v + m_last.v) / 2 * T) <= aMax * T * T / 4 * tol + 1e-12))
                why << "position step";
        }
        std::string s = why.str();
        if (!s.empty()) {
            std::ostringstream o;
            o.precision(9);
            o << ": row (" << m_last.s << ", " << m_last.v << ", " << m_last.a << ") then (" << r.s << ", " << r.v
              << ", " << r.a << "), target a " << m_aTarget << " then " << aTarget;
            s += o.str();
        }
        m_last = r;
        m_aTarget = aTarget;
        m_bHave = true;
        return s;
    }

private:
    motiontest::AxisParams m_p;
    double m_T;
    Row m_last;
    double m_aTarget = 0.0;
    bool m_bHave = false;
};

// A master motion from tick 0 at period T.
inline motiontest::MasterFn Sampled(const MasterMotion& m, double T)
{
    return [m, T](int k) { return m.at(k * T); };
}

// A driving block that plays a master's motion as a function of the tick (MasterFn), from
// rest at 0: Next() is the sample of the next tick. Toward(v, a, T) follows a target velocity
// the test may change between ticks: a new RampToVelocity from the current sample whenever the
// target changes.
class MasterPlay {
public:
    void Start(motiontest::MasterFn f)
    {
        m_f = std::move(f);
        m_nTick = 0;
    }
    const motiontest::MasterSample& Next()
    {
        m_x = m_f(++m_nTick);
        return m_x;
    }
    const motiontest::MasterSample& Toward(double vTarget, double aMax, double T)
    {
        if (!m_f || vTarget != m_vTarget || aMax != m_aMax) {
            Start(RampToVelocity(m_x, vTarget, aMax, T));
            m_vTarget = vTarget;
            m_aMax = aMax;
        }
        return Next();
    }
    // The sample written last (rest at 0 before the first).
    const motiontest::MasterSample& Now() const { return m_x; }

private:
    motiontest::MasterFn m_f;
    int m_nTick = 0;
    motiontest::MasterSample m_x;
    double m_vTarget = 0.0, m_aMax = 0.0;
};

}  // namespace camtest
