// Expression, interpolation and relation blocks: class constants and cycle.
#include "ExprBlocks.h"

#include "BasicLib.h"
#include "common/XLibPins.h"

// ---- EAS ------------------------------------------------------------------------------------

const _XII EAS::s_aEASInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"b", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"c", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"d", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI EAS::s_aEASOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(EAS, u"EAS", XLibClsid(0x411), 37229, kLibMath, 0, In, Out);

XSHORT EAS::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    auto in = [this](XSHORT i) { return XPinDouble(&GetInAddr(i)->xav); };
    const double y = in(IN_A) * in(IN_U1) + in(IN_B) * in(IN_U2) + in(IN_C) * in(IN_U3) +
                     in(IN_D) * in(IN_U4) + in(IN_Y0);
    XSetPinDouble(GetOutAddr(OUT_Y), y);
    return XR_OK;
}

// ---- EMD ------------------------------------------------------------------------------------

const _XII EMD::s_aEMDInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"a0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"b", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"b0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"c", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"c0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"d", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"d0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI EMD::s_aEMDOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};

XBLOCK_DEFINE(EMD, u"EMD", XLibClsid(0x412), 37232, kLibMath, 0, In, Out);

XSHORT EMD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    auto in = [this](XSHORT i) { return XPinDouble(&GetInAddr(i)->xav); };
    const double n = (in(IN_C) * in(IN_U3) + in(IN_C0)) * (in(IN_D) * in(IN_U4) + in(IN_D0));
    if (n == 0.0) {
        XSetPinBool(GetOutAddr(OUT_E), true);
        XSetPinDouble(GetOutAddr(OUT_Y), in(IN_YERR));
        return XR_OK;
    }
    XSetPinBool(GetOutAddr(OUT_E), false);
    XSetPinDouble(GetOutAddr(OUT_Y),
                  ((in(IN_A) * in(IN_U1) + in(IN_A0)) * (in(IN_B) * in(IN_U2) + in(IN_B0))) / n);
    return XR_OK;
}

// ---- LIN ------------------------------------------------------------------------------------

const _XII LIN::s_aLINInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"y1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"y2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI LIN::s_aLINOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

const _XSI LIN::s_aLINStatInit[] = {
    XOutPin(u"k", XAVDefDouble(0.0)),
    XOutPin(u"q", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(LIN, u"LIN", XLibClsid(0x413), 37267, kLibMath, 0, In, Out, Stat);

XSHORT LIN::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    auto in = [this](XSHORT i) { return XPinDouble(&GetInAddr(i)->xav); };
    const double u1 = in(IN_U1);
    const double y1 = in(IN_Y1);
    const double d = in(IN_U2) - u1;
    double k = 1.0;
    double q = 0.0;
    if (d != 0.0) {
        k = (in(IN_Y2) - y1) / d;
        q = y1 - k * u1;
    }
    XSetPinDouble(GetStatAddr(STAT_K), k);
    XSetPinDouble(GetStatAddr(STAT_Q), q);
    return XR_OK;
}

XSHORT LIN::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    const double k = XPinDouble(GetStatAddr(STAT_K));
    const double q = XPinDouble(GetStatAddr(STAT_Q));
    XSetPinDouble(GetOutAddr(OUT_Y), k * u + q);
    return XR_OK;
}

// ---- POL ------------------------------------------------------------------------------------

const _XII POL::s_aPOLInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a1", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"a2", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a3", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a4", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a5", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a6", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a7", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"a8", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI POL::s_aPOLOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(POL, u"POL", XLibClsid(0x414), 37390, kLibMath, 0, In, Out);

XSHORT POL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    double v = XPinDouble(&GetInAddr(IN_A0 + 8)->xav);
    for (XSHORT k = 7; k >= 0; --k)
        v = v * u + XPinDouble(&GetInAddr(static_cast<XSHORT>(IN_A0 + k))->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), v);
    return XR_OK;
}

// ---- REL ------------------------------------------------------------------------------------

const _XII REL::s_aRELInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPinR(u"irel", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1),
            XEnumHelp(XHELP_NONE, 37083)),
};

const _XOI REL::s_aRELOutInit[] = {
    XOutPin(u"Y", XAVDefBool(0)),
};

XBLOCK_DEFINE(REL, u"REL", XLibClsid(0x419), 37402, kLibMath, 0, In, Out);

XSHORT REL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    bool y;
    switch (XPinLong(&GetInAddr(IN_IREL)->xav)) {
    case 1: y = u1 == u2; break;
    case 2: y = u1 != u2; break;
    case 3: y = u1 < u2; break;
    case 4: y = u1 > u2; break;
    case 5: y = u1 <= u2; break;
    case 6: y = u1 >= u2; break;
    default: return XR_OK;  // an unknown relation keeps Y
    }
    XSetPinBool(GetOutAddr(OUT_Y), y);
    return XR_OK;
}
