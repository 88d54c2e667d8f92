// Selectors and switches: class constants and cycle.
#include "AnalogSelect.h"

#include <cmath>

#include "AnalogUtil.h"
#include "BasicLib.h"

using namespace analog;

namespace {

#define SEL_U(name) XInPin(name, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0))
#define SEL_SW(name) XInPin(name, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0))
#define SEL_ISW XInPin(u"iSW", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0))
#define SEL_BINF XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0))

// One step of a selector of N signal inputs (inputs 0 .. N-1), iSW at N, the bit selectors
// with their weights after it and BINF last. The index of the selected input, or -1 when
// iSW lies outside 0 .. N-1 and no bit selection is asked for.
XLONG SelectIndex(XBlock* b, XSHORT N, const XLONG* pWeights, XSHORT nBits)
{
    if (XInBool(b, static_cast<XSHORT>(N + 1 + nBits))) {
        XLONG k = 0;
        for (XSHORT i = 0; i < nBits; ++i)
            if (XInBool(b, static_cast<XSHORT>(N + 1 + i)))
                k += pWeights[i];
        return k;
    }
    const XLONG k = XInLong(b, N);
    return (k >= 0 && k < N) ? k : -1;
}

// Main of SEL, SELQUAD, SELOCT and SELHEXD: y = the selected input; an index out of range
// keeps y and gives nOutOfRange.
XSHORT SelectorMain(XBlock* b, const _XII* pTable, XSHORT N, const XLONG* pWeights,
                    XSHORT nBits, XSHORT nOutOfRange)
{
    if (XIsError(b->UpdateBlockInputs(pTable)))
        return XR_INPUT_ERROR;
    const XLONG k = SelectIndex(b, N, pWeights, nBits);
    if (k < 0)
        return nOutOfRange;
    XSetOutDouble(b, 0, XInDouble(b, static_cast<XSHORT>(k)));
    return XR_OK;
}

const XLONG kWeightsSel[] = {2, 1};  // SW1, SW2
const XLONG kWeightsBin[] = {1, 2, 4, 8};  // SW0, SW1, SW2, SW3

}  // namespace

// ---- SEL ----------------------------------------------------------------------------------------

const _XII SEL::s_aSELInInit[] = {
    SEL_U(u"u1"), SEL_U(u"u2"), SEL_U(u"u3"), SEL_U(u"u4"), SEL_ISW,
    SEL_SW(u"SW1"), SEL_SW(u"SW2"), SEL_BINF,
};
const _XOI SEL::s_aSELOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(SEL, u"SEL", XLibClsid(0x441), 37422, kLibAnalog, 0, In, Out);

XSHORT SEL::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return r;
}
XSHORT SEL::Main() { return SelectorMain(this, s_aSELInInit, 4, kWeightsSel, 2, XR_OK); }

// ---- SELQUAD, SELOCT, SELHEXD -------------------------------------------------------------------

const _XII SELQUAD::s_aSELQUADInInit[] = {
    SEL_U(u"u0"), SEL_U(u"u1"), SEL_U(u"u2"), SEL_U(u"u3"), SEL_ISW,
    SEL_SW(u"SW0"), SEL_SW(u"SW1"), SEL_BINF,
};
const _XOI SELQUAD::s_aSELQUADOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(SELQUAD, u"SELQUAD", XLibClsid(0x44D), 37425, kLibAnalog, 0, In, Out);

XSHORT SELQUAD::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return r;
}
XSHORT SELQUAD::Main()
{
    return SelectorMain(this, s_aSELQUADInInit, 4, kWeightsBin, 2, XR_FALSE);
}

const _XII SELOCT::s_aSELOCTInInit[] = {
    SEL_U(u"u0"),   SEL_U(u"u1"),   SEL_U(u"u2"),   SEL_U(u"u3"), SEL_U(u"u4"),
    SEL_U(u"u5"),   SEL_U(u"u6"),   SEL_U(u"u7"),   SEL_ISW,      SEL_SW(u"SW0"),
    SEL_SW(u"SW1"), SEL_SW(u"SW2"), SEL_BINF,
};
const _XOI SELOCT::s_aSELOCTOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(SELOCT, u"SELOCT", XLibClsid(0x44B), 37424, kLibAnalog, 0, In, Out);

XSHORT SELOCT::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return r;
}
XSHORT SELOCT::Main() { return SelectorMain(this, s_aSELOCTInInit, 8, kWeightsBin, 3, XR_FALSE); }

const _XII SELHEXD::s_aSELHEXDInInit[] = {
    SEL_U(u"u0"),  SEL_U(u"u1"),  SEL_U(u"u2"),   SEL_U(u"u3"),   SEL_U(u"u4"),
    SEL_U(u"u5"),  SEL_U(u"u6"),  SEL_U(u"u7"),   SEL_U(u"u8"),   SEL_U(u"u9"),
    SEL_U(u"u10"), SEL_U(u"u11"), SEL_U(u"u12"),  SEL_U(u"u13"),  SEL_U(u"u14"),
    SEL_U(u"u15"), SEL_ISW,       SEL_SW(u"SW0"), SEL_SW(u"SW1"), SEL_SW(u"SW2"),
    SEL_SW(u"SW3"), SEL_BINF,
};
const _XOI SELHEXD::s_aSELHEXDOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(SELHEXD, u"SELHEXD", XLibClsid(0x44C), 37423, kLibAnalog, 0, In, Out);

XSHORT SELHEXD::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return r;
}
XSHORT SELHEXD::Main()
{
    return SelectorMain(this, s_aSELHEXDInInit, 16, kWeightsBin, 4, XR_FALSE);
}

// ---- SELU ---------------------------------------------------------------------------------------

const _XII SELU::s_aSELUInInit[] = {
    SEL_U(u"u1"), SEL_U(u"u2"), SEL_U(u"u3"), SEL_U(u"u4"), SEL_ISW,
    SEL_SW(u"SW1"), SEL_SW(u"SW2"), SEL_BINF,
};
const _XOI SELU::s_aSELUOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),  XOutPin(u"U1", XAVDefBool(0)),
    XOutPin(u"U2", XAVDefBool(0)),     XOutPin(u"U3", XAVDefBool(0)),
    XOutPin(u"U4", XAVDefBool(0)),
};
XBLOCK_DEFINE(SELU, u"SELU", XLibClsid(0x46E), 37426, kLibReg, 0, In, Out);

XSHORT SELU::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    for (XSHORT i = 0; i < 4; ++i)
        XSetOutBool(this, static_cast<XSHORT>(OUT_U1 + i), true);
    const XLONG k = SelectIndex(this, 4, kWeightsSel, 2);
    if (k < 0)
        return XR_OK;
    XSetOutDouble(this, OUT_Y, XInDouble(this, static_cast<XSHORT>(k)));
    XSetOutBool(this, static_cast<XSHORT>(OUT_U1 + k), false);
    return XR_OK;
}

// ---- SWU ----------------------------------------------------------------------------------------

const _XII SWU::s_aSWUInInit[] = {
    SEL_U(u"uc"),   SEL_U(u"uo"),   SEL_SW(u"OR1"),
    SEL_SW(u"OR2"), SEL_SW(u"OR3"), SEL_SW(u"OR4"),
};
const _XOI SWU::s_aSWUOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(SWU, u"SWU", XLibClsid(0x46B), 37450, kLibReg, 0, In, Out);

XSHORT SWU::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const bool bAny = XInBool(this, IN_OR1) || XInBool(this, IN_OR2) || XInBool(this, IN_OR3) ||
                      XInBool(this, IN_OR4);
    XSetOutDouble(this, OUT_Y, XInDouble(this, bAny ? IN_UO : IN_UC));
    return XR_OK;
}

// ---- SSW ----------------------------------------------------------------------------------------

const _XII SSW::s_aSSWInInit[] = {
    SEL_U(u"u1"),
    SEL_U(u"u2"),
    SEL_SW(u"SW"),
};
const _XOI SSW::s_aSSWOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
XBLOCK_DEFINE(SSW, u"SSW", XLibClsid(0x46C), 37446, kLibAnalog, 0, In, Out);

XSHORT SSW::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT SSW::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetOutDouble(this, OUT_Y, XInDouble(this, XInBool(this, IN_SW) ? IN_U2 : IN_U1));
    return XR_OK;
}

// ---- SWR ----------------------------------------------------------------------------------------

const _XII SWR::s_aSWRInInit[] = {
    SEL_U(u"u1"),
    SEL_U(u"u2"),
    SEL_SW(u"SW"),
    XInPin(u"t1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"t2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const _XOI SWR::s_aSWROutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI SWR::s_aSWRStatInit[] = {
    XOutPin(u"delta1", XAVDefDouble(0.0)), XOutPin(u"delta2", XAVDefDouble(0.0)),
    XOutPin(u"x0", XAVDefDouble(0.0)),     XOutPin(u"SW0", XAVDefBool(0)),
    XOutPin(u"SWF", XAVDefBool(0)),
};
XBLOCK_DEFINE(SWR, u"SWR", XLibClsid(0x440), 37449, kLibAnalog, 0, In, Out, Stat);

XSHORT SWR::OnParamChange()
{
    // Step of a switch whose ramp time is 0 or less: immediate.
    constexpr double kImmediate = 1e10;
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double t1 = XInDouble(this, IN_T1);
    const double t2 = XInDouble(this, IN_T2);
    XSetStatDouble(this, STAT_DELTA1, t1 > 0 ? T / t1 : kImmediate);
    XSetStatDouble(this, STAT_DELTA2, t2 > 0 ? T / t2 : kImmediate);
    return XR_OK;
}

XSHORT SWR::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    const double y0 = XInDouble(this, IN_Y0);
    XSetStatDouble(this, STAT_X0, y0);
    XSetOutDouble(this, OUT_Y, y0);
    XSetStatBool(this, STAT_SW0, false);
    return XR_OK;
}

XSHORT SWR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const bool bSw = XInBool(this, IN_SW);
    if (bSw != XStatBool(this, STAT_SW0))
        XSetStatBool(this, STAT_SWF, true);
    XSetStatBool(this, STAT_SW0, bSw);
    const double v = XInDouble(this, bSw ? IN_U2 : IN_U1);
    const double D = XStatDouble(this, bSw ? STAT_DELTA2 : STAT_DELTA1);
    double x0 = XStatDouble(this, STAT_X0);
    const double d = v - x0;
    if (XStatBool(this, STAT_SWF) && std::fabs(d) >= D) {
        x0 = d > 0 ? x0 + D : x0 - D;
    } else {
        XSetStatBool(this, STAT_SWF, false);
        x0 = v;
    }
    XSetStatDouble(this, STAT_X0, x0);
    XSetOutDouble(this, OUT_Y, x0);
    return XR_OK;
}
