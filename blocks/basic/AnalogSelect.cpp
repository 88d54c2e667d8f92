// Selectors and switches: the cycle (pins and class constants are in the header).
#include "AnalogSelect.h"

#include <cmath>

#include "AnalogUtil.h"
#include "BasicLib.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<SEL>;
template class XBlockDef<SELQUAD>;
template class XBlockDef<SELOCT>;
template class XBlockDef<SELHEXD>;
template class XBlockDef<SELU>;
template class XBlockDef<SWU>;
template class XBlockDef<SSW>;
template class XBlockDef<SWR>;

using namespace analog;

namespace {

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

// Step of SEL, SELQUAD, SELOCT and SELHEXD: y = the selected input; an index out of range
// keeps y and gives nOutOfRange.
XSHORT SelectorStep(XBlock* b, XSHORT N, const XLONG* pWeights, XSHORT nBits,
                    XSHORT nOutOfRange)
{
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

XSHORT SEL::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}
XSHORT SEL::Step() { return SelectorStep(this, 4, kWeightsSel, 2, XR_OK); }

// ---- SELQUAD, SELOCT, SELHEXD -------------------------------------------------------------------

XSHORT SELQUAD::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}
XSHORT SELQUAD::Step()
{
    return SelectorStep(this, 4, kWeightsBin, 2, XR_FALSE);
}

XSHORT SELOCT::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}
XSHORT SELOCT::Step() { return SelectorStep(this, 8, kWeightsBin, 3, XR_FALSE); }

XSHORT SELHEXD::Start(XBYTE bWarm)
{
    if (!bWarm)
        XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}
XSHORT SELHEXD::Step()
{
    return SelectorStep(this, 16, kWeightsBin, 4, XR_FALSE);
}

// ---- SELU ---------------------------------------------------------------------------------------

XSHORT SELU::Step()
{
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

XSHORT SWU::Step()
{
    const bool bAny = XInBool(this, IN_OR1) || XInBool(this, IN_OR2) || XInBool(this, IN_OR3) ||
                      XInBool(this, IN_OR4);
    XSetOutDouble(this, OUT_Y, XInDouble(this, bAny ? IN_UO : IN_UC));
    return XR_OK;
}

// ---- SSW ----------------------------------------------------------------------------------------

XSHORT SSW::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT SSW::Step()
{
    XSetOutDouble(this, OUT_Y, XInDouble(this, XInBool(this, IN_SW) ? IN_U2 : IN_U1));
    return XR_OK;
}

// ---- SWR ----------------------------------------------------------------------------------------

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

XSHORT SWR::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    const double y0 = XInDouble(this, IN_Y0);
    XSetStatDouble(this, STAT_X0, y0);
    XSetOutDouble(this, OUT_Y, y0);
    XSetStatBool(this, STAT_SW0, false);
    return XR_OK;
}

XSHORT SWR::Step()
{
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
