// Rig of the axes group block's tests: MotionLib_T's OM_AxesGroup and n OM_Axis blocks in one
// sequence (the group first), stepped tick by tick without an executive. The test plays the
// move blocks: it writes a command word, its parameter record and an owner into a slot, as
// the coordinated move blocks do.
//
// Invariants (Check, after every tick): every commanded value of every axis is a number, its
// velocity stays within MaxVelocityAppl, its velocity changes by no more than the larger
// acceleration limit allows and its position moves by the mean velocity of two ticks.
//
// coordtest::CoordRig: the group with coordinated move blocks connected to it (below).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "AxisRig.h"
#include "MoveRig.h"
#include "coord/McCoordMove.h"
#include "coord/McCoordPath.h"
#include "group/McAxesGroup.h"

namespace grouptest {

using Ax = OM_Axis;
using G = OM_AxesGroup;
using motiontest::AxisParams;

// Command words as the move blocks build them.
constexpr uint32_t Cmd(uint32_t kind, uint32_t bufferMode, uint32_t coord, uint32_t tm = 0)
{
    return kind | bufferMode << 4 | tm << 8 | coord;
}

class GroupBlockRig {
public:
    // A group of n axes (McsCount = AcsCount = n, PosCount min(n, 3)), tick T, Velocity and
    // Acceleration 1, Jerk 0, axes enabled at 0 with the limits of AxisParams; then blocks of
    // the classes extra (before the group when bExtraFirst), their input 0 connected to the
    // group's refGroup (null until the group's first tick).
    explicit GroupBlockRig(int n, double T = 0.01, std::vector<const XCHAR*> extra = {}, bool bExtraFirst = false)
        : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE), m_n(n)
    {
        motiontest::LoadMotionLib();
        m_Seq.m_dPeriod = T;
        m_Seq.AllocateBlockArray(static_cast<XSHORT>(n + 1 + extra.size()));
        m_pGroup = static_cast<G*>(libtest::NewBlock(u"OM_AxesGroup"));
        EXPECT_NE(m_pGroup, nullptr);
        std::vector<XBlock*> blocks{m_pGroup};
        for (int i = 0; i < n; ++i) {
            m_Axes.push_back(static_cast<OM_Axis*>(libtest::NewBlock(u"OM_Axis")));
            blocks.push_back(m_Axes.back());
        }
        for (const XCHAR* c : extra) {
            m_Extra.push_back(libtest::NewBlock(c));
            EXPECT_NE(m_Extra.back(), nullptr);
        }
        blocks.insert(bExtraFirst ? blocks.begin() : blocks.end(), m_Extra.begin(), m_Extra.end());
        m_nGroupAt = bExtraFirst ? static_cast<XSHORT>(extra.size()) : 0;
        int nIn = 0, nOut = 0, nStat = 0, nArr = 0;
        for (XBlock* b : blocks) {
            b->SetBlockName(u"B");
            m_Seq.AddBlock(b);
            b->SetOwnerSeq(&m_Seq);
            nIn += b->GetInCount();
            nOut += b->GetOutCount();
            nStat += b->GetStatCount();
            nArr += b->GetArrCount();
        }
        m_Seq.Allocate(nIn, nOut, nStat, nArr);
        for (XBlock* b : blocks)
            m_Data.Give(b);
        for (XBlock* b : m_Extra) {
            _XIV* p = b->GetInAddr(0);
            p->nSrcBlock = m_nGroupAt;
            p->nSrcIndex = G::OUT_REF;
        }
        SetIn(G::IN_MCS, n);
        SetIn(G::IN_ACS, n);
        SetIn(G::IN_POS, n < 3 ? n : 3);
        SetIn(G::IN_VEL, 1.0);
        SetIn(G::IN_ACC, 1.0);
        for (OM_Axis* ax : m_Axes)
            SetParams(ax, AxisParams{});
        EXPECT_EQ(Init(), XR_OK);
        for (int i = 0; i < n; ++i) {
            *XArrItemRef(m_pGroup->GetArrAddr(G::ARR_AXES), i) = m_Axes[static_cast<size_t>(i)];
            m_Axes[static_cast<size_t>(i)]->SetStL(Ax::ST_STATE, MC_STANDSTILL);
        }
        m_pGroup->SetStL(G::ST_STATE, MC_STANDSTILL);  // as the enable block leaves it
    }

    G* Group() const { return m_pGroup; }
    XBlock* Extra(size_t i = 0) const { return m_Extra.at(i); }
    // Connects input in of block b to the reference output of axis i.
    void ConnectAxis(XBlock* b, XSHORT in, int i) const
    {
        b->GetInAddr(in)->nSrcBlock = static_cast<XSHORT>(1 + i);
        b->GetInAddr(in)->nSrcIndex = Ax::OUT_AXIS_REF;
    }
    static void SetPin(XBlock* b, XSHORT i, double v) { XSetPinDouble(&b->GetInAddr(i)->xav, v); }
    OM_Axis* Axis(int i) const { return m_Axes.at(static_cast<size_t>(i)); }
    int N() const { return m_n; }
    double T() const { return m_Seq.m_dPeriod; }
    void SetPeriod(double T) { m_Seq.m_dPeriod = T; }
    void SetIn(XSHORT i, double v) const { XSetPinDouble(&m_pGroup->GetInAddr(i)->xav, v); }
    static void SetParams(OM_Axis* ax, const AxisParams& p) { SetAxisParams(ax, p); }

    XSHORT Init()
    {
        for (XSHORT b = 0; b < m_Seq.GetBlkCount(); ++b)
            if (XSHORT r = m_Seq.GetBlkAddr(b)->Init(0); r != XR_OK)
                return r;
        return XR_OK;
    }
    // One tick: every block's Main in order; the group's result.
    XSHORT Tick()
    {
        XSHORT res = XR_OK;
        for (XSHORT b = 0; b < m_Seq.GetBlkCount(); ++b) {
            const XSHORT r = m_Seq.GetBlkAddr(b)->Main();
            if (b == m_nGroupAt)
                res = r;
        }
        ++m_nTick;
        m_Watch.Check({m_Axes.begin(), m_Axes.end()});
        return res;
    }
    int TickCount() const { return m_nTick; }

    // Writes a command into the active (slot 0), next (1) or after-next (2) slot: word,
    // record {transition, v, a, j, target..., extra...} and owner.
    void Put(int slot, uint32_t cmd, std::vector<double> rec, const void* owner) const
    {
        static constexpr XSHORT words[] = {G::ST_CMD_ACT, G::ST_CMD_NEXT, G::ST_CMD_NN};
        static constexpr XSHORT recs[] = {G::ARR_PAR_ACT, G::ARR_PAR_NEXT, G::ARR_PAR_NN};
        static constexpr XSHORT owners[] = {G::ST_MOVE_ACT, G::ST_MOVE_NEXT, G::ST_MOVE_NN};
        double* p = m_pGroup->Arr(recs[slot]);
        std::fill(p, p + kMcRecSize, 0.0);
        std::copy(rec.begin(), rec.end(), p);
        m_pGroup->SetStW(words[slot], cmd);
        m_pGroup->SetStRef(owners[slot], owner);
    }
    // A linear move to target in slot, velocity 1, acceleration 1, no jerk.
    void Line(int slot, uint32_t bufferMode, uint32_t coord, std::vector<double> target, const void* owner) const
    {
        std::vector<double> rec{0.0, 1.0, 1.0, 0.0};
        rec.insert(rec.end(), target.begin(), target.end());
        Put(slot, Cmd(MCK_LINEAR, bufferMode, coord), rec, owner);
    }

    XLONG State() const { return m_pGroup->StL(G::ST_STATE); }
    int32_t CmdState() const { return m_pGroup->StL(G::ST_CMD_STATE); }
    XLONG ErrorID() const { return XOutLong(m_pGroup, G::OUT_ERROR_ID); }
    const void* MoveAct() const { return m_pGroup->StRef(G::ST_MOVE_ACT); }
    double Pos(int i) const { return XOutDouble(Axis(i), Ax::OUT_POS); }
    double Vel(int i) const { return XOutDouble(Axis(i), Ax::OUT_VEL); }
    const double* Sva() const { return m_pGroup->Arr(G::ARR_SVA); }

    // Runs until the main command's plan has ended (cmdState -2) or maxTicks passed; the
    // invariants are checked after every tick. True when it ended.
    bool RunToEnd(int maxTicks = 2000)
    {
        for (int k = 0; k < maxTicks; ++k) {
            Tick();
            Check();
            if (CmdState() == kMcStatusDone)
                return true;
        }
        return false;
    }
    // Runs n ticks, checking the invariants.
    void Run(int n)
    {
        for (int k = 0; k < n; ++k) {
            Tick();
            Check();
        }
    }

    // Forgets the last values (after the test moved an axis itself).
    void ResetCheck() { m_Last.clear(); }

    void Check()
    {
        if (m_Last.size() != static_cast<size_t>(m_n))
            m_Last.assign(static_cast<size_t>(m_n), {0.0, 0.0, false});
        for (int i = 0; i < m_n; ++i) {
            const OM_Axis* ax = Axis(i);
            const double pos = Pos(i), vel = Vel(i), acc = XOutDouble(ax, Ax::OUT_ACC);
            ASSERT_TRUE(std::isfinite(pos) && std::isfinite(vel) && std::isfinite(acc)) << "axis " << i;
            EXPECT_LE(std::fabs(vel), ax->In(Ax::IN_V_APPL) * kMcLimitTol + ax->EpsV())
                << "axis " << i << " tick " << m_nTick;
            Last& l = m_Last[static_cast<size_t>(i)];
            if (l.have && ax->State() != MC_ERRORSTOP) {
                const double dv = vel - l.vel;
                const double aLim = std::max(ax->In(Ax::IN_A_APPL), ax->In(Ax::IN_D_APPL));
                EXPECT_LE(std::fabs(dv), aLim * T() * kMcLimitTol + ax->EpsV())
                    << "axis " << i << " tick " << m_nTick;
                // The step against the mean velocity: a velocity whose slope stays within the
                // acceleration limit covers it up to aLim T^2 / 4 (also where the slope turns
                // within the tick, at the top of a triangular profile).
                const double tolS = std::max(std::fabs(dv) * T() / 2.0, aLim * T() * T() / 4.0 * kMcLimitTol);
                EXPECT_NEAR(pos - l.pos, (vel + l.vel) / 2.0 * T(), tolS + 1e-8)
                    << "axis " << i << " tick " << m_nTick;
            }
            l = {pos, vel, true};
        }
    }

private:
    struct Last {
        double pos, vel;
        bool have;
    };
    TestSeq m_Seq;
    int m_n;
    G* m_pGroup = nullptr;
    std::vector<OM_Axis*> m_Axes;
    std::vector<XBlock*> m_Extra;
    XSHORT m_nGroupAt = 0;
    libtest::ArrayData m_Data;
    std::vector<Last> m_Last;
    int m_nTick = 0;
    motiontest::AxisWatch m_Watch;
};

}  // namespace grouptest

// Rig of the coordinated move blocks' tests: a group of n axes (GroupBlockRig) with move blocks of
// the named classes connected to it, run after the group or before it, pins set by name, the
// outputs as timeline tokens (MoveRig.h) and the group's invariants checked after every tick.
namespace coordtest {

using namespace grouptest;
namespace cc = mccoord;

// An array of Doubles owned by the test, for the reference inputs of the MC_ forms.
struct RefArray {
    _XABV a{};
    std::vector<double> buf;
    explicit RefArray(std::vector<double> v, XLONG room = 16)
    {
        buf.assign(static_cast<size_t>(room), 0.0);
        std::copy(v.begin(), v.end(), buf.begin());
        a.avi = static_cast<XWORD>(XAviOfType(XAV_DOUBLE) | XAE_ACTIVE);
        a.nElemSize = 8;
        a.nRows = 1;
        a.lByteSize = room * 8;
        a.lHead = static_cast<XLONG>(v.size()) * 8;
        a.lTail = 0;
        a.pData = reinterpret_cast<XBYTE*>(buf.data());
    }
};

class CoordRig : public GroupBlockRig {
public:
    // The group's refGroup holds the group from the start, as after the group's first tick, so
    // that blocks run before it see their group in the first tick too.
    CoordRig(int n, std::vector<const XCHAR*> moves, bool bMovesFirst = false, double T = 0.01)
        : GroupBlockRig(n, T, std::move(moves), bMovesFirst)
    {
        McSetOutRef(Group(), G::OUT_REF, Group());
    }

    static XSHORT Find(XBlock* b, XSHORT count, const XCHAR* (XBlock::*name)(XSHORT), const XCHAR* pszName)
    {
        for (XSHORT k = 0; k < count; ++k)
            if (std::u16string((b->*name)(k)) == pszName)
                return k;
        ADD_FAILURE() << "no pin " << libtest::N(pszName);
        return 0;
    }
    XSHORT In(size_t i, const XCHAR* pszName) const
    {
        return Find(Move(i), Move(i)->GetInCount(), &XBlock::GetInName, pszName);
    }
    void Set(size_t i, const XCHAR* pszName, double v) const { XSetPinDouble(&Move(i)->GetInAddr(In(i, pszName))->xav, v); }
    void SetRef(size_t i, const XCHAR* pszName, void* p) const { XAVSetRef(&Move(i)->GetInAddr(In(i, pszName))->xav, p); }
    void Exec(size_t i, bool b) const { Set(i, u"Execute", b ? 1.0 : 0.0); }
    XBlock* Move(size_t i) const { return Extra(i); }
    // Block i without its group: its uAxesGroup connection and reference removed.
    void Disconnect(size_t i) const
    {
        _XIV* p = Move(i)->GetInAddr(0);
        p->nSrcBlock = XIV_NOT_CONNECTED;
        XAVSetRef(&p->xav, nullptr);
    }
    // Elements of block i's array pszName from its start (its fill positions as they are).
    void Fill(size_t i, const XCHAR* pszName, std::vector<double> v) const
    {
        _XABV* a = Move(i)->GetArrAddr(Find(Move(i), Move(i)->GetArrCount(), &XBlock::GetArrName, pszName));
        double* d = reinterpret_cast<double*>(a->pData);
        std::copy(v.begin(), v.end(), d);
    }
    // Array k of block i holds values (a matrix of rows rows, column by column), full.
    void SetArray(size_t i, XSHORT k, const std::vector<double>& values, XSHORT rows = 1) const
    {
        _XABV* a = Move(i)->GetArrAddr(k);
        std::copy(values.begin(), values.end(), reinterpret_cast<double*>(a->pData));
        a->lHead = static_cast<XLONG>(values.size()) * 8;
        a->lTail = 0;
        a->nRows = rows;
    }
    // A path of block i: control points (nCtrl rows of n coordinates, row by row), knots,
    // weights, the time law's segments (six coefficients each) and its times.
    void SetPath(size_t i, const std::vector<std::vector<double>>& ctrl, const std::vector<double>& knots,
                 const std::vector<double>& weights, const std::vector<double>& coef, const std::vector<double>& times) const
    {
        const size_t r = ctrl.size(), n = ctrl.empty() ? 0 : ctrl[0].size();
        std::vector<double> pc(r * n);
        for (size_t p = 0; p < r; ++p)
            for (size_t j = 0; j < n; ++j)
                pc[p + r * j] = ctrl[p][j];
        SetArray(i, cc::ARR_PC, pc, static_cast<XSHORT>(r));
        SetArray(i, cc::ARR_PK, knots);
        SetArray(i, cc::ARR_PW, weights);
        SetArray(i, cc::ARR_PV, coef, 6);
        SetArray(i, cc::ARR_PT, times);
    }
    double* Arr(size_t i, const XCHAR* pszName) const
    {
        return reinterpret_cast<double*>(
            Move(i)->GetArrAddr(Find(Move(i), Move(i)->GetArrCount(), &XBlock::GetArrName, pszName))->pData);
    }
    double Stat(size_t i, const XCHAR* pszName) const
    {
        return XStatDouble(Move(i), Find(Move(i), Move(i)->GetStatCount(), &XBlock::GetStatName, pszName));
    }
    // Output pszName of block i (of any class).
    XLONG OutNamed(size_t i, const XCHAR* pszName) const
    {
        return XOutLong(Move(i), Find(Move(i), Move(i)->GetOutCount(), &XBlock::GetOutName, pszName));
    }
    uint32_t Xcmd(size_t i) const { return static_cast<uint32_t>(Stat(i, u"xcmd")); }
    XLONG ErrorId(size_t i) const { return XOutLong(Move(i), cc::OUT_ERROR_ID); }
    bool Out(size_t i, XSHORT o) const { return XOutBool(Move(i), o); }

    // The outputs of block i as a timeline token ("BA:0").
    std::string Token(size_t i) const
    {
        return motiontest::HandshakeToken(Move(i), {cc::OUT_BUSY, cc::OUT_ACTIVE, cc::OUT_DONE, cc::OUT_ABORTED,
                                                    cc::OUT_ERROR, cc::OUT_ERROR_ID});
    }
    // One tick with the invariants of the group's axes checked.
    XSHORT Tick()
    {
        const XSHORT r = GroupBlockRig::Tick();
        Check();
        return r;
    }
    void Ticks(int n)
    {
        for (int k = 0; k < n; ++k)
            Tick();
    }
    // Ticks until block i shows Done or an error (at most maxTicks); true when Done.
    bool RunUntilDone(size_t i, int maxTicks = 3000)
    {
        for (int k = 0; k < maxTicks; ++k) {
            Tick();
            if (Out(i, cc::OUT_DONE))
                return true;
            if (Out(i, cc::OUT_ERROR) || Out(i, cc::OUT_ABORTED))
                return false;
        }
        return false;
    }
};

}  // namespace coordtest
