// Helpers of the cam blocks' tests: a table block's arrays and parameters written as a
// configuration or a client writes them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "AxisRig.h"
#include "common/XLibPins.h"
#include "coupling/McCamTable.h"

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
class CoupleRig {
public:
    CoupleRig(std::vector<const XCHAR*> classes, bool bBefore, double T = 0.01)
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

// A master motion played as a driving block: from rest toward velocity v with acceleration
// a (within the master's limits), written as row 2 before each tick.
struct MasterMotion {
    double s = 0.0, v = 0.0, a = 0.0;
    void Step(motiontest::AxisRig& rig, double vTarget, double aMax)
    {
        const double T = rig.T();
        const double dv = std::clamp(vTarget - v, -aMax * T, aMax * T);
        a = dv / T;
        s += (v + dv / 2.0) * T;
        v += dv;
        rig.Drive(s, v, a);
    }
};

}  // namespace camtest
