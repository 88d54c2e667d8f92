// Expression, interpolation and relation blocks: class constants and cycle.
#include "ExprBlocks.h"

#include "BasicLib.h"
#include "common/XLibPins.h"

// ---- EAS ------------------------------------------------------------------------------------

const XWORD EAS::s_wEASFlags = 0;
const XLONG EAS::s_lEASHelp = 37229;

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
const XSHORT EAS::s_nEASInCount = XCountOf(s_aEASInInit);

const _XOI EAS::s_aEASOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT EAS::s_nEASOutCount = XCountOf(s_aEASOutInit);

const _XCR EAS::s_EASRgs = {u"EAS", XLibClsid(0x411), -1, 0, &EAS::NewInstance};
const XBlockClassInfo EAS::s_ClassInfo = {
    &s_EASRgs,    s_lEASHelp,    kLibMath,      s_wEASFlags,
    s_aEASInInit, s_nEASInCount, s_aEASOutInit, s_nEASOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT EAS::Init(XBYTE) { return XInitInputs(this, s_aEASInInit); }

XSHORT EAS::Main()
{
    if (XIsError(UpdateBlockInputs(s_aEASInInit)))
        return XR_INPUT_ERROR;
    auto in = [this](XSHORT i) { return XPinDouble(&GetInAddr(i)->xav); };
    const double y = in(IN_A) * in(IN_U1) + in(IN_B) * in(IN_U2) + in(IN_C) * in(IN_U3) +
                     in(IN_D) * in(IN_U4) + in(IN_Y0);
    XSetPinDouble(GetOutAddr(OUT_Y), y);
    return XR_OK;
}

XSHORT EAS::Exit() { return XR_OK; }

// ---- EMD ------------------------------------------------------------------------------------

const XWORD EMD::s_wEMDFlags = 0;
const XLONG EMD::s_lEMDHelp = 37232;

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
const XSHORT EMD::s_nEMDInCount = XCountOf(s_aEMDInInit);

const _XOI EMD::s_aEMDOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};
const XSHORT EMD::s_nEMDOutCount = XCountOf(s_aEMDOutInit);

const _XCR EMD::s_EMDRgs = {u"EMD", XLibClsid(0x412), -1, 0, &EMD::NewInstance};
const XBlockClassInfo EMD::s_ClassInfo = {
    &s_EMDRgs,    s_lEMDHelp,    kLibMath,      s_wEMDFlags,
    s_aEMDInInit, s_nEMDInCount, s_aEMDOutInit, s_nEMDOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT EMD::Init(XBYTE) { return XInitInputs(this, s_aEMDInInit); }

XSHORT EMD::Main()
{
    if (XIsError(UpdateBlockInputs(s_aEMDInInit)))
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

XSHORT EMD::Exit() { return XR_OK; }

// ---- LIN ------------------------------------------------------------------------------------

const XWORD LIN::s_wLINFlags = 0;
const XLONG LIN::s_lLINHelp = 37267;

const _XII LIN::s_aLINInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"y1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"y2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const XSHORT LIN::s_nLINInCount = XCountOf(s_aLINInInit);

const _XOI LIN::s_aLINOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT LIN::s_nLINOutCount = XCountOf(s_aLINOutInit);

const _XSI LIN::s_aLINStatInit[] = {
    XOutPin(u"k", XAVDefDouble(0.0)),
    XOutPin(u"q", XAVDefDouble(0.0)),
};
const XSHORT LIN::s_nLINStatCount = XCountOf(s_aLINStatInit);

const _XCR LIN::s_LINRgs = {u"LIN", XLibClsid(0x413), -1, 0, &LIN::NewInstance};
const XBlockClassInfo LIN::s_ClassInfo = {
    &s_LINRgs,     s_lLINHelp,     kLibMath,      s_wLINFlags,
    s_aLINInInit,  s_nLINInCount,  s_aLINOutInit, s_nLINOutCount,
    s_aLINStatInit, s_nLINStatCount, nullptr,     0};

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

XSHORT LIN::Init(XBYTE) { return XInitInputs(this, s_aLINInInit); }

XSHORT LIN::Main()
{
    if (XIsError(UpdateBlockInputs(s_aLINInInit)))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    const double k = XPinDouble(GetStatAddr(STAT_K));
    const double q = XPinDouble(GetStatAddr(STAT_Q));
    XSetPinDouble(GetOutAddr(OUT_Y), k * u + q);
    return XR_OK;
}

XSHORT LIN::Exit() { return XR_OK; }

// ---- POL ------------------------------------------------------------------------------------

const XWORD POL::s_wPOLFlags = 0;
const XLONG POL::s_lPOLHelp = 37390;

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
const XSHORT POL::s_nPOLInCount = XCountOf(s_aPOLInInit);

const _XOI POL::s_aPOLOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT POL::s_nPOLOutCount = XCountOf(s_aPOLOutInit);

const _XCR POL::s_POLRgs = {u"POL", XLibClsid(0x414), -1, 0, &POL::NewInstance};
const XBlockClassInfo POL::s_ClassInfo = {
    &s_POLRgs,    s_lPOLHelp,    kLibMath,      s_wPOLFlags,
    s_aPOLInInit, s_nPOLInCount, s_aPOLOutInit, s_nPOLOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT POL::Init(XBYTE) { return XInitInputs(this, s_aPOLInInit); }

XSHORT POL::Main()
{
    if (XIsError(UpdateBlockInputs(s_aPOLInInit)))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    double v = XPinDouble(&GetInAddr(IN_A0 + 8)->xav);
    for (XSHORT k = 7; k >= 0; --k)
        v = v * u + XPinDouble(&GetInAddr(static_cast<XSHORT>(IN_A0 + k))->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), v);
    return XR_OK;
}

XSHORT POL::Exit() { return XR_OK; }

// ---- REL ------------------------------------------------------------------------------------

const XWORD REL::s_wRELFlags = 0;
const XLONG REL::s_lRELHelp = 37402;

const _XII REL::s_aRELInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPinR(u"irel", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 6, XAVDefLong(1),
            XEnumHelp(XHELP_NONE, 37083)),
};
const XSHORT REL::s_nRELInCount = XCountOf(s_aRELInInit);

const _XOI REL::s_aRELOutInit[] = {
    XOutPin(u"Y", XAVDefBool(0)),
};
const XSHORT REL::s_nRELOutCount = XCountOf(s_aRELOutInit);

const _XCR REL::s_RELRgs = {u"REL", XLibClsid(0x419), -1, 0, &REL::NewInstance};
const XBlockClassInfo REL::s_ClassInfo = {
    &s_RELRgs,    s_lRELHelp,    kLibMath,      s_wRELFlags,
    s_aRELInInit, s_nRELInCount, s_aRELOutInit, s_nRELOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT REL::Init(XBYTE) { return XInitInputs(this, s_aRELInInit); }

XSHORT REL::Main()
{
    if (XIsError(UpdateBlockInputs(s_aRELInInit)))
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

XSHORT REL::Exit() { return XR_OK; }
