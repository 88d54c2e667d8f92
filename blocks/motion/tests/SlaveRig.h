// Rig of the master/slave blocks: a master axis, a slave axis and blocks whose inputs 0 and 1
// (uMaster, uSlave) are connected to them, in one sequence stepped tick by tick without an
// executive. The blocks run after both axes (the order of the data flow) or before them, in
// their order or reversed. The master is driven by the rig itself at a constant velocity (as
// a velocity command would), so that a test knows where it is at every tick.
#pragma once

#include "AxisRig.h"

namespace motiontest {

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
    // The master moves at velocity v from now on (driven by the rig, state Continuous).
    void MoveMaster(double v)
    {
        m_dMasterV = v;
        m_bDrive = true;
        OM_Axis* m = m_pMaster;
        m->SetStRef(Ax::ST_ACT_MOVE, &m_Driver);
        m->SetStL(Ax::ST_STATE, MC_CONTINUOUS);
        const double s = m->St(Ax::ST_S), T = this->T();
        for (int k = 0; k < 3; ++k) {
            m->SetSt(static_cast<XSHORT>(Ax::ST_S + 4 * k), s + (k > 0 ? v * T * k : 0.0));
            m->SetSt(static_cast<XSHORT>(Ax::ST_V + 4 * k), v);
        }
    }
    // One tick: every block's Main in sequence order, the master's command two ahead written
    // right after the master's cycle; the first result that is not 0.
    XSHORT Tick()
    {
        XSHORT res = XR_OK;
        for (XBlock* b : m_Order) {
            if (XSHORT r = b->Main(); r != XR_OK && res == XR_OK)
                res = r;
            if (b == m_pMaster && m_bDrive) {
                m_pMaster->SetSt(Ax::ST_S_T2, m_pMaster->St(Ax::ST_S_T1) + m_dMasterV * T());
                m_pMaster->SetSt(Ax::ST_V_T2, m_dMasterV);
            }
        }
        return res;
    }
    void SetIn(XBlock* b, XSHORT i, double v) const { XSetPinDouble(&b->GetInAddr(i)->xav, v); }
    bool Out(XBlock* b, XSHORT o) const { return XOutBool(b, o); }
    XLONG OutL(XBlock* b, XSHORT o) const { return XOutLong(b, o); }
    // Commanded positions and velocities (outputs of the axes).
    static double Pos(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_POS); }
    static double Vel(const OM_Axis* ax) { return XOutDouble(ax, Ax::OUT_VEL); }

private:
    TestSeq m_Seq;
    OM_Axis* m_pMaster = nullptr;
    OM_Axis* m_pSlave = nullptr;
    std::vector<XBlock*> m_Blocks;
    std::vector<XBlock*> m_Order;
    libtest::ArrayData m_Data;
    double m_dMasterV = 0.0;
    bool m_bDrive = false;
    char m_Driver = 0;  // stands for the master's velocity command in actMove
};

}  // namespace motiontest
