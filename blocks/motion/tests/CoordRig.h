// Rig of the coordinated move blocks' tests: a group of n axes (GroupBlockRig) with move blocks of
// the named classes connected to it, run after the group or before it, pins set by name, the
// outputs as timeline tokens (MoveRig.h) and the group's invariants checked after every tick.
#pragma once

#include <string>
#include <vector>

#include "GroupBlockRig.h"
#include "MoveRig.h"
#include "coord/McCoordMove.h"
#include "coord/McCoordPath.h"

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
