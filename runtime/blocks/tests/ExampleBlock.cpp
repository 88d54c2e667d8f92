// BGain: the cycle (pins and class constants are in the header).
#include "ExampleBlock.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"

// Implements the gain block's cycle: a parameter change caches a finite gain, a cold start zeroes
// the output and the counter, and a step writes the scaled input and advances the counter.
template class XBlockDef<BGain>;

XSHORT BGain::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits
    double k = GetDoubleFromAnyVar(&GetInAddr(IN_K)->xav);
    // A refused k leaves the previous gain in force.
    if (!std::isfinite(k))
        return XR_INVALID_PARAM;
    m_dGain = k;
    return XR_OK;
}

XSHORT BGain::Start(XBYTE bWarm)
{
    if (!bWarm) {
        XDouble2AnyVar(GetOutAddr(OUT_Y), 0.0);
        XLong2AnyVar(GetStatAddr(STAT_N), 0);
    }
    return XR_OK;
}

XSHORT BGain::Step()
{
    const _XAV* u = &GetInAddr(IN_U)->xav;
    _XOV* y = GetOutAddr(OUT_Y);
    XDouble2AnyVar(y, m_dGain * GetDoubleFromAnyVar(u));
    XAVSetQuality(y, XAVQuality(u));
    _XSV* n = GetStatAddr(STAT_N);
    // Adding as unsigned lets the counter wrap from 2147483647 to -2147483648 without signed
    // overflow.
    XLong2AnyVar(n, static_cast<XLONG>(static_cast<XDWORD>(XAVGetLong(n)) + 1u));
    return XR_OK;
}
