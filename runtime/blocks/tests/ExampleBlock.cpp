// BGain: class constants and cycle.
#include "ExampleBlock.h"

#include <cmath>

// ---- Class constants ------------------------------------------------------------------------

const XWORD BGain::s_wBGainFlags = 0;
const XLONG BGain::s_lBGainHelp = 41001;

const _XII BGain::s_aBGainInInit[] = {
    {u"u", -1, {XIF_SIGNAL, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(0.0))}},
    {u"k", -1, {XIF_WATCHED_PARAM, XTM_NUMERIC, -XPIN_MAX, XPIN_MAX, XIVDef(XAVDefDouble(1.0))}},
};
const XSHORT BGain::s_nBGainInCount = XCountOf(s_aBGainInInit);

const _XOI BGain::s_aBGainOutInit[] = {
    {u"y", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefDouble(0.0)}},
};
const XSHORT BGain::s_nBGainOutCount = XCountOf(s_aBGainOutInit);

const _XSI BGain::s_aBGainStatInit[] = {
    {u"n", -1, {0, 0, -XPIN_MAX, XPIN_MAX, XAVDefLong(0)}},
};
const XSHORT BGain::s_nBGainStatCount = XCountOf(s_aBGainStatInit);

// {34E2CF01-9D41-4E6B-A7C2-5B13E8F06D27}
const _XCR BGain::s_BGainRgs = {
    u"GAIN",
    {0x34E2CF01, 0x9D41, 0x4E6B, {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}},
    -1,
    0,
    &BGain::NewInstance};

const XBlockClassInfo BGain::s_ClassInfo = {
    &s_BGainRgs,     s_lBGainHelp,     u"MATH",           s_wBGainFlags,
    s_aBGainInInit,  s_nBGainInCount,  s_aBGainOutInit,   s_nBGainOutCount,
    s_aBGainStatInit, s_nBGainStatCount, nullptr,         0};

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
    if (XIsError(UpdateBlockInputs(s_aBGainInInit)))
        return XR_INPUT_ERROR;
    XSHORT r = OnParamChange();
    if (XIsError(r))
        return r;
    if (!bWarm) {
        XDouble2AnyVar(GetOutAddr(OUT_Y), 0.0);
        XLong2AnyVar(GetStatAddr(STAT_N), 0);
    }
    return XR_OK;
}

XSHORT BGain::Main()
{
    if (XIsError(UpdateBlockInputs(s_aBGainInInit)))
        return XR_INPUT_ERROR;
    const _XAV* u = &GetInAddr(IN_U)->xav;
    _XOV* y = GetOutAddr(OUT_Y);
    XDouble2AnyVar(y, m_dGain * GetDoubleFromAnyVar(u));
    XAVSetQuality(y, XAVQuality(u));
    _XSV* n = GetStatAddr(STAT_N);
    XLong2AnyVar(n, static_cast<XLONG>(static_cast<XDWORD>(XAVGetLong(n)) + 1u));
    return XR_OK;
}

XSHORT BGain::Exit() { return XR_OK; }
