// Pin rows shared by the PID controller blocks of the REG group (PIDE, PIDAT, PIDUI, PIDGS,
// PIDMA): the signal inputs every one of them has, the common parameters and outputs with
// their help texts; the write of a block's own parameter, and the state records of the
// controllers with many states.
#pragma once

#include <array>
#include <cstddef>

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"
#include "streams/XAnyVar.h"

namespace pidpins {

// Tool bits 0x0002 and 0x0003 that the tables give for the gain and the integral time of
// PIDE; the runtime passes them on.
constexpr XWORD kToolBits2 = 0x0002;
constexpr XWORD kToolBits3 = 0x0003;

constexpr _XII Sig(const XCHAR* pszName, XLONG lHelp = -1)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), lHelp);
}
constexpr _XII Bit(const XCHAR* pszName, XLONG lHelp = -1)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), lHelp);
}
constexpr _XII Par(const XCHAR* pszName, XWORD wFlags, double dDef, XLONG lHelp = -1)
{
    return XInPin(pszName, wFlags, XTM_NUMERIC, XAVDefDouble(dDef), lHelp);
}
constexpr _XOI D(const XCHAR* pszName, XLONG lHelp = -1)
{
    return XOutPin(pszName, XAVDefDouble(0.0), 0, lHelp);
}
constexpr _XOI B(const XCHAR* pszName, XLONG lHelp = -1)
{
    return XOutPin(pszName, XAVDefBool(0), 0, lHelp);
}
constexpr _XOI L(const XCHAR* pszName, XLONG lHelp = -1)
{
    return XOutPin(pszName, XAVDefLong(0), 0, lHelp);
}

// dv, sp, pv, tv, hv, MAN: the first inputs of every PID block, with the help texts of PIDE
// and PIDAT; the units list them without, and add the integrator hold IH.
constexpr auto kLoopIns = XIns(Sig(u"dv", 37583), Sig(u"sp", 37584), Sig(u"pv", 37585),
                               Sig(u"tv", 37586), Sig(u"hv", 37587), Bit(u"MAN", 37588));
constexpr auto kUnitIns = XIns(Sig(u"dv"), Sig(u"sp"), Sig(u"pv"), Sig(u"tv"), Sig(u"hv"),
                               Bit(u"MAN"), Bit(u"IH"));
// Outputs of the units: mv, dmv, de, SAT.
constexpr auto kUnitOuts = XOuts(D(u"mv"), D(u"dmv"), D(u"de"), B(u"SAT"));

// Writes v into one of the block's own parameter inputs, keeping its type and quality; a
// changed value is marked written from outside, so that the next input update calls
// OnParamChange (for watched parameters) and host tools see the change.
inline void WriteOwnParam(_XAV* p, double v)
{
    _XAV n = *p;
    XDouble2AnyVar(&n, v);
    const bool bChanged = AnyVarCompare(p, &n) != XR_OK;
    AnyVar2AnyVar(p, &n);
    if (bChanged)
        p->avi = static_cast<XWORD>(p->avi | XAVI_WRITTEN);
}

// ---- State records ---------------------------------------------------------------------
// Controllers with many states (PIDAT's tuner, PIDMA, SC2FA, I3PM) load them into a record S
// before a step and store them back after it. The record's members come from X-macro lists
// of its Double, Bool and Long states (one list each, expanded with PIDPINS_RECORD_D, _B and
// _L into the struct); each row of a StatRecord names a member and the state pin that keeps
// it. Load and Store read and write the pins in their configured types.

#define PIDPINS_RECORD_D(n) double n;
#define PIDPINS_RECORD_B(n) bool n;
#define PIDPINS_RECORD_L(n) XLONG n;

template <class S, class T>
struct StatField {
    T S::*p;
    XSHORT i;
};

template <class S, size_t ND, size_t NB, size_t NL>
struct StatRecord {
    std::array<StatField<S, double>, ND> doubles;
    std::array<StatField<S, bool>, NB> bools;
    std::array<StatField<S, XLONG>, NL> longs;

    static constexpr size_t Count() { return ND + NB + NL; }
    // The record, members without a row value-initialised.
    S Load(const XBlock* b) const
    {
        S s{};
        for (const auto& f : doubles)
            s.*f.p = XStatDouble(b, f.i);
        for (const auto& f : bools)
            s.*f.p = XStatBool(b, f.i);
        for (const auto& f : longs)
            s.*f.p = XStatLong(b, f.i);
        return s;
    }
    void Store(const XBlock* b, const S& s) const
    {
        for (const auto& f : doubles)
            XSetStatDouble(b, f.i, s.*f.p);
        for (const auto& f : bools)
            XSetStatBool(b, f.i, s.*f.p);
        for (const auto& f : longs)
            XSetStatLong(b, f.i, s.*f.p);
    }
};

// The record of S from its three row lists: StatRecordOf<S>({rows...}, {rows...}, {rows...}).
template <class S, size_t ND, size_t NB, size_t NL>
constexpr StatRecord<S, ND, NB, NL> StatRecordOf(const StatField<S, double> (&d)[ND],
                                                 const StatField<S, bool> (&b)[NB],
                                                 const StatField<S, XLONG> (&l)[NL])
{
    StatRecord<S, ND, NB, NL> r{};
    for (size_t k = 0; k < ND; ++k)
        r.doubles[k] = d[k];
    for (size_t k = 0; k < NB; ++k)
        r.bools[k] = b[k];
    for (size_t k = 0; k < NL; ++k)
        r.longs[k] = l[k];
    return r;
}

}  // namespace pidpins
