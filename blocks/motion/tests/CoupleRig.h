// Rig of the coupling blocks' tests: several axes (axis 0 the master, axis 1 the slave, axis 2
// a second master) and blocks of the named classes in one sequence, stepped tick by tick. The
// reference inputs are connected by name: uMaster and uMaster1 to axis 0, uSlave to axis 1,
// uMaster2 to axis 2, and uAxis (single-axis commands) to the axis the block's row names. The
// axes run before the blocks (the order of the data flow) or, on request, after them; every
// axis is enabled at rest at position 0.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "AxisRig.h"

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
    XSHORT Tick() { return TickInOrder(m_Order); }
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
};

}  // namespace motiontest
