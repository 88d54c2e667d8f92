// BGain: class constants and cycle.
#include "ExampleBlock.h"

#include <cmath>

// ---- Class constants ------------------------------------------------------------------------

const _XII BGain::s_aBGainInInit[] = {
    {u"u", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0.0))}},
    {u"k", -1, {XIF_WATCHED_PARAM, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(1.0))}},
};

const _XOI BGain::s_aBGainOutInit[] = {
    {u"y", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefDouble(0.0)}},
};

const _XSI BGain::s_aBGainStatInit[] = {
    {u"n", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefLong(0)}},
};

// {34E2CF01-9D41-4E6B-A7C2-5B13E8F06D27}
XBLOCK_DEFINE(BGain, u"GAIN",
              (_XCLSID{0x34E2CF01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}}),
              41001, u"MATH", 0, In, Out, Stat);

// ---- Cycle ----------------------------------------------------------------------------------

XSHORT BGain::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits
    double k = GetDoubleFromAnyVar(&GetInAddr(IN_K)->xav);
    if (!std::isfinite(k))
        return XR_INVALID_PARAM;
    m_dGain = k;
    return XR_OK;
}

XSHORT BGain::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (!bWarm) {
        XDouble2AnyVar(GetOutAddr(OUT_Y), 0.0);
        XLong2AnyVar(GetStatAddr(STAT_N), 0);
    }
    return XR_OK;
}

XSHORT BGain::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const _XAV* u = &GetInAddr(IN_U)->xav;
    _XOV* y = GetOutAddr(OUT_Y);
    XDouble2AnyVar(y, m_dGain * GetDoubleFromAnyVar(u));
    XAVSetQuality(y, XAVQuality(u));
    _XSV* n = GetStatAddr(STAT_N);
    XLong2AnyVar(n, static_cast<XLONG>(static_cast<XDWORD>(XAVGetLong(n)) + 1u));
    return XR_OK;
}
