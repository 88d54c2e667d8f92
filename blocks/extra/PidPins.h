// Pin rows shared by the PID controller blocks of the REG group (PIDE, PIDAT, PIDUI, PIDGS,
// PIDMA): the signal inputs every one of them has, the common parameters and outputs with
// their help texts.
#pragma once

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

}  // namespace pidpins
