// Rigs of the coupling blocks' tests: master and slave axes with coupling blocks in one
// sequence, stepped tick by tick without an executive.
//
// CoupleRig: several axes (axis 0 the master, axis 1 the slave, axis 2 a second master)
// and blocks connected by the names of their reference inputs: uMaster and uMaster1 to axis
// 0, uSlave to axis 1, uMaster2 to axis 2, and uAxis (single-axis commands) to the axis the
// block's row names. The axes run before the blocks (the order of the data flow) or, on
// request, after them; every axis is enabled at rest at position 0.
//
// SlaveRig: a master axis, a slave axis and blocks whose inputs 0 and 1 (uMaster, uSlave)
// are connected to them. The blocks run after both axes or before them, in their order or
// reversed. The master is driven by the rig itself along a function of the tick (MasterFn; a
// constant velocity as a velocity command would), so that a test knows where it is at every
// tick.
//
// camtest::DrivenMasterRig: a master axis (an AxisRig's axis, moved by the test as a
// driving block would, through MasterMotion) and a slave axis, with cam, combine and table
// blocks; the table helpers write a table block's arrays and parameters as a configuration
// or a client writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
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

class CoupleRig {
public:
    CoupleRig(std::vector<RigBlock> blocks, bool bBlocksFirst = false, double T = 0.01, int nAxes = 2,
              const AxisParams& par = AxisParams())
        : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        LoadMotionLib();
        m_Seq.m_dPeriod = T;
        m_Seq.AllocateBlockArray(static_cast<XSHORT>(blocks.size() + nAxes));
        for (int k = 0; k < nAxes; ++k)
            m_Axes.push_back(static_cast<OM_Axis*>(libtest::NewBlock(u"OM_Axis")));
        for (const RigBlock& b : blocks)
            m_Blocks.push_back(libtest::NewBlock(b.cls));
        for (XBlock* b : m_Blocks)
            if (b == nullptr)
                ADD_FAILURE() << "a class is missing";
        std::vector<XBlock*> order(m_Axes.begin(), m_Axes.end());
        order.insert(bBlocksFirst ? order.begin() : order.end(), m_Blocks.begin(), m_Blocks.end());
        for (XBlock* b : order) {
            if (b == nullptr)
                continue;
            b->SetBlockName(u"B");
            m_Order.push_back(b);
        }
        FillSeq(m_Seq, m_Order, m_Data);
        auto posOf = [&](const XBlock* a) {
            for (size_t i = 0; i < m_Order.size(); ++i)
                if (m_Order[i] == a)
                    return static_cast<XSHORT>(i);
            return XSHORT(-1);
        };
        for (size_t i = 0; i < m_Blocks.size(); ++i) {
            XBlock* b = m_Blocks[i];
            if (b == nullptr)
                continue;
            for (XSHORT k = 0; k < b->GetInCount(); ++k) {
                const std::u16string name = b->GetInName(k);
                const int axis = name == u"uMaster" || name == u"uMaster1" ? 0
                                 : name == u"uSlave"                       ? 1
                                 : name == u"uMaster2"                     ? 2
                                 : name == u"uAxis"                        ? blocks[i].axis
                                                                           : -1;
                if (axis < 0 || axis >= nAxes)
                    continue;
                _XIV* p = b->GetInAddr(k);
                p->nSrcBlock = posOf(m_Axes[static_cast<size_t>(axis)]);
                p->nSrcIndex = Ax::OUT_AXIS_REF;
            }
        }
        for (size_t k = 0; k < m_Axes.size(); ++k)
            SetParams(k, par);
        EXPECT_EQ(Init(), XR_OK);
        EXPECT_EQ(Tick(), XR_OK);  // disabled: follows the drive
        for (OM_Axis* ax : m_Axes) {
            ax->SetSt(Ax::ST_S0, ax->In(Ax::IN_ACT_POS) - ax->St(Ax::ST_SADD));
            ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        }
    }

    OM_Axis* Axis(size_t k) const { return m_Axes.at(k); }
    OM_Axis* Master() const { return Axis(0); }
    OM_Axis* Slave() const { return Axis(1); }
    XBlock* Block(size_t i) const { return m_Blocks.at(i); }
    TestSeq& Seq() { return m_Seq; }
    double T() const { return m_Seq.m_dPeriod; }

    void SetParams(size_t k, const AxisParams& p) const { SetAxisParams(Axis(k), p); }
    XSHORT Init() { return InitInOrder(m_Order); }
    XSHORT Tick()
    {
        const XSHORT r = TickInOrder(m_Order);
        m_Watch.Check({m_Axes.begin(), m_Axes.end()});
        return r;
    }
    // n ticks, each with result 0.
    void Run(int n)
    {
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(Tick(), XR_OK);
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

private:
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
    libtest::ArrayData m_Data;
    AxisWatch m_Watch;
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

class SlaveRig {
public:
    SlaveRig(std::vector<const XCHAR*> classes, double T = 0.01, bool bBlocksFirst = false, bool bReverse = false)
        : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        LoadMotionLib();
        m_Seq.m_dPeriod = T;
        m_Seq.AllocateBlockArray(static_cast<XSHORT>(classes.size() + 2));
        std::vector<XBlock*> axes{libtest::NewBlock(u"OM_Axis"), libtest::NewBlock(u"OM_Axis")};
        for (const XCHAR* c : classes) {
            m_Blocks.push_back(libtest::NewBlock(c));
            EXPECT_NE(m_Blocks.back(), nullptr) << N(c);
        }
        std::vector<XBlock*> all = axes;
        all.insert(all.end(), m_Blocks.begin(), m_Blocks.end());
        if (std::find(all.begin(), all.end(), nullptr) != all.end()) {
            ADD_FAILURE() << "a class is missing";
            for (XBlock* b : all)
                delete b;
            m_Blocks.clear();
            return;
        }
        m_pMaster = static_cast<OM_Axis*>(axes[0]);
        m_pSlave = static_cast<OM_Axis*>(axes[1]);
        std::vector<XBlock*> order = m_Blocks;
        if (bReverse)
            std::reverse(order.begin(), order.end());
        order.insert(bBlocksFirst ? order.end() : order.begin(), axes.begin(), axes.end());
        for (XBlock* b : order)
            b->SetBlockName(b == m_pMaster ? u"MASTER" : b == m_pSlave ? u"SLAVE" : u"B");
        FillSeq(m_Seq, order, m_Data);
        const auto pos = [&](const XBlock* ax) {
            return static_cast<XSHORT>(std::find(order.begin(), order.end(), ax) - order.begin());
        };
        for (XBlock* b : m_Blocks) {
            for (XSHORT i : {0, 1}) {
                _XIV* p = b->GetInAddr(i);
                p->nSrcBlock = pos(i == 0 ? m_pMaster : m_pSlave);
                p->nSrcIndex = Ax::OUT_AXIS_REF;
            }
        }
        m_Order = order;
    }

    OM_Axis* Master() const { return m_pMaster; }
    OM_Axis* Slave() const { return m_pSlave; }
    XBlock* Block(size_t i = 0) const { return m_Blocks.at(i); }
    double T() const { return m_Seq.m_dPeriod; }
    bool Ok() const { return m_pSlave != nullptr; }

    // Both axes with these parameters, initialised, enabled at rest at their positions.
    void Start(const AxisParams& par, double masterPos, double slavePos)
    {
        for (OM_Axis* ax : {m_pMaster, m_pSlave})
            SetAxisParams(ax, par);
        EXPECT_EQ(InitInOrder(m_Order), XR_OK);
        XSetPinDouble(&m_pMaster->GetInAddr(Ax::IN_ACT_POS)->xav, masterPos);
        XSetPinDouble(&m_pSlave->GetInAddr(Ax::IN_ACT_POS)->xav, slavePos);
        m_pMaster->Main();
        m_pSlave->Main();
        for (OM_Axis* ax : {m_pMaster, m_pSlave}) {
            ax->SetSt(Ax::ST_S0, ax->In(Ax::IN_ACT_POS) - ax->St(Ax::ST_SADD));
            ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        }
    }
    // The master follows f from now on (driven by the rig, state Continuous): its rows 0, 1
    // and 2 are f(0), f(1) and f(2) now, and after each tick row 2 is f(k + 2) for the k-th
    // tick since. Positions relative to the master's s0.
    void DriveMaster(MasterFn f)
    {
        m_fMaster = std::move(f);
        m_nMasterTick = 0;
        OM_Axis* m = m_pMaster;
        m->SetStRef(Ax::ST_ACT_MOVE, &m_Driver);
        m->SetStL(Ax::ST_STATE, MC_CONTINUOUS);
        for (int k = 0; k < 3; ++k)
            WriteMasterRow(k, m_fMaster(k));
    }
    // The master moves at velocity v from now on, from where it is.
    void MoveMaster(double v) { DriveMaster(ConstantVelocity(m_pMaster->St(Ax::ST_S), v, T())); }
    // One tick: every block's Main in sequence order, the master's row 2 written right after
    // the master's cycle; the first result that is not 0.
    XSHORT Tick()
    {
        XSHORT res = XR_OK;
        for (XBlock* b : m_Order) {
            if (XSHORT r = b->Main(); r != XR_OK && res == XR_OK)
                res = r;
            if (b == m_pMaster && m_fMaster)
                WriteMasterRow(2, m_fMaster(++m_nMasterTick + 2));
        }
        m_Watch.Check({m_pMaster, m_pSlave});
        return res;
    }
    void SetIn(XBlock* b, XSHORT i, double v) const { XSetPinDouble(&b->GetInAddr(i)->xav, v); }
    bool Out(XBlock* b, XSHORT o) const { return XOutBool(b, o); }
    XLONG OutL(XBlock* b, XSHORT o) const { return XOutLong(b, o); }
    // Commanded positions and velocities (outputs of the axes).
    static double Pos(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_POS); }
    static double Vel(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_VEL); }

private:
    void WriteMasterRow(int k, const MasterSample& x) const
    {
        m_pMaster->SetSt(static_cast<XSHORT>(Ax::ST_S + 4 * k), x.s);
        m_pMaster->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), x.v);
        m_pMaster->SetSt(static_cast<XSHORT>(Ax::ST_A + 4 * k), x.a);
    }

    TestSeq m_Seq;
    OM_Axis* m_pMaster = nullptr;
    OM_Axis* m_pSlave = nullptr;
    std::vector<XBlock*> m_Blocks;
    std::vector<XBlock*> m_Order;
    libtest::ArrayData m_Data;
    MasterFn m_fMaster;
    int m_nMasterTick = 0;
    AxisWatch m_Watch;
    char m_Driver = 0;  // stands for the master's velocity command in actMove
};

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

// A master axis (the rig's axis, moved by the test as a driving block would) and a slave
// axis, with coupling blocks on them. classes: the blocks after the slave; "OM_Axis" entries
// among them are further axes. bBefore runs the blocks before the axes (in reverse order),
// else after them. Every block's input 0 names the master; the test connects the rest.
class DrivenMasterRig {
public:
    DrivenMasterRig(std::vector<const XCHAR*> classes, bool bBefore, double T = 0.01)
        : m_Rig(With(classes), T, bBefore, bBefore)
    {
        if (m_Rig.Axis() == nullptr)
            return;
        // The slave's HLD input is not connected.
        Disconnect(Slave(), 0);
        m_Rig.SetParams(motiontest::AxisParams());
        SetParams(Slave(), motiontest::AxisParams());
    }

    motiontest::AxisRig& Rig() { return m_Rig; }
    OM_Axis* Master() const { return m_Rig.Axis(); }
    OM_Axis* Slave() const { return static_cast<OM_Axis*>(m_Rig.Block(0)); }
    // Block i of classes.
    XBlock* Block(size_t i) const { return m_Rig.Block(i + 1); }

    // The axis parameters of a further axis (AxisRig::SetParams sets the master's).
    void SetParams(OM_Axis* ax, const motiontest::AxisParams& p) const { motiontest::SetAxisParams(ax, p); }
    // Input in of dst takes output out of src.
    void Connect(XBlock* dst, XSHORT in, const XBlock* src, XSHORT out)
    {
        _XIV* p = dst->GetInAddr(in);
        p->nSrcBlock = IndexOf(src);
        p->nSrcIndex = out;
    }
    void Disconnect(XBlock* dst, XSHORT in)
    {
        dst->GetInAddr(in)->nSrcBlock = XIV_NOT_CONNECTED;
        dst->GetInAddr(in)->nSrcIndex = -1;
    }
    // Plays the master's driving block: row 2 at the sample x.
    void DriveMaster(const motiontest::MasterSample& x) { m_Rig.Drive(x.s, x.v, x.a); }
    // Enables an axis at position p, at rest.
    static void Enable(OM_Axis* ax, double p)
    {
        XSetPinDouble(&ax->GetInAddr(Ax::IN_ACT_POS)->xav, p);
        ax->SetSt(Ax::ST_S0, p);
        ax->SetStL(Ax::ST_STATE, MC_STANDSTILL);
    }

private:
    using Ax = OM_Axis;
    static std::vector<const XCHAR*> With(std::vector<const XCHAR*> classes)
    {
        classes.insert(classes.begin(), u"OM_Axis");
        return classes;
    }
    XSHORT IndexOf(const XBlock* b)
    {
        for (XSHORT i = 0; i < m_Rig.Seq().GetBlkCount(); ++i)
            if (m_Rig.Seq().GetBlkAddr(i) == b)
                return i;
        ADD_FAILURE() << "block not in the sequence";
        return XIV_NOT_CONNECTED;
    }

    motiontest::AxisRig m_Rig;
};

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
