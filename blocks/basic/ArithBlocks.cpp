// Basic arithmetic blocks: class constants and cycle.
#include "ArithBlocks.h"

#include <cmath>
#include <cstdint>

#include "BasicLib.h"
#include "common/XLibPins.h"

// ---- RTOI -----------------------------------------------------------------------------------

const _XII RTOI::s_aRTOIInInit[] = {
    XInPin(u"r", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI RTOI::s_aRTOIOutInit[] = {
    XOutPin(u"i", XAVDefLong(0)),
};

XBLOCK_DEFINE(RTOI, u"RTOI", XLibClsid(0x407), 37414, kLibMath, 0, In, Out);

XSHORT RTOI::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double r = XPinDouble(&GetInAddr(IN_R)->xav);
    XLONG i;
    if (r >= 2147483646.5)
        i = INT32_MAX;
    else if (r <= -2147483647.5)
        i = INT32_MIN;
    else if (r > 0)
        i = static_cast<XLONG>(r + 0.5);
    else if (std::isnan(r))
        i = 0;  // no comparison holds for a NaN; its conversion would be undefined
    else
        i = static_cast<XLONG>(r - 0.5);
    XSetPinLong(GetOutAddr(OUT_I), i);
    return XR_OK;
}

// ---- GAIN -----------------------------------------------------------------------------------

const _XII GAIN::s_aGAINInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"k", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI GAIN::s_aGAINOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(GAIN, u"GAIN", XLibClsid(0x408), 37241, kLibMath, 0, In, Out);

XSHORT GAIN::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    const double k = XPinDouble(&GetInAddr(IN_K)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), k * u);
    return XR_OK;
}

// ---- ADD ------------------------------------------------------------------------------------

const _XII ADD::s_aADDInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI ADD::s_aADDOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(ADD, u"ADD", XLibClsid(0x409), 37186, kLibMath, 0, In, Out);

XSHORT ADD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u1 + u2);
    return XR_OK;
}

// ---- ADDOCT ---------------------------------------------------------------------------------

const _XII ADDOCT::s_aADDOCTInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u3", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u4", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u5", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u6", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u7", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u8", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"nl", XIF_PARAM | XIF_BITSET, XTM_INTEGER, XAVDefLong(0)),
};

const _XOI ADDOCT::s_aADDOCTOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(ADDOCT, u"ADDOCT", XLibClsid(0x41E), 37187, kLibMath, 0, In, Out);

XSHORT ADDOCT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const XDWORD nl = static_cast<XDWORD>(XPinLong(&GetInAddr(IN_NL)->xav));
    double s = 0.0;
    for (XSHORT k = 0; k < 8; ++k) {
        const double u = XPinDouble(&GetInAddr(static_cast<XSHORT>(IN_U1 + k))->xav);
        if (nl & (1u << k))
            s = s - u;
        else
            s = s + u;
    }
    XSetPinDouble(GetOutAddr(OUT_Y), s);
    return XR_OK;
}

// ---- SUB ------------------------------------------------------------------------------------

const _XII SUB::s_aSUBInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI SUB::s_aSUBOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(SUB, u"SUB", XLibClsid(0x40A), 37447, kLibMath, 0, In, Out);

XSHORT SUB::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u1 - u2);
    return XR_OK;
}

// ---- MUL ------------------------------------------------------------------------------------

const _XII MUL::s_aMULInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI MUL::s_aMULOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(MUL, u"MUL", XLibClsid(0x40B), 37364, kLibMath, 0, In, Out);

XSHORT MUL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u1 * u2);
    return XR_OK;
}

// ---- DIV ------------------------------------------------------------------------------------

const _XII DIV::s_aDIVInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI DIV::s_aDIVOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};

XBLOCK_DEFINE(DIV, u"DIV", XLibClsid(0x40C), 37227, kLibMath, 0, In, Out);

XSHORT DIV::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    if (u2 != 0.0) {
        XSetPinBool(GetOutAddr(OUT_E), false);
        XSetPinDouble(GetOutAddr(OUT_Y), u1 / u2);
    } else {
        XSetPinBool(GetOutAddr(OUT_E), true);
        XSetPinDouble(GetOutAddr(OUT_Y), XPinDouble(&GetInAddr(IN_YERR)->xav));
    }
    return XR_OK;
}

// ---- ABS_ -----------------------------------------------------------------------------------

const _XII ABS_::s_aABS_InInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI ABS_::s_aABS_OutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"sgn", XAVDefLong(0)),
};

XBLOCK_DEFINE(ABS_, u"ABS_", XLibClsid(0x40D), 37184, kLibMath, 0, In, Out);

XSHORT ABS_::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), std::fabs(u));
    XSetPinLong(GetOutAddr(OUT_SGN), u < 0.0 ? -1 : (u == 0.0 ? 0 : 1));
    return XR_OK;
}

// ---- REC ------------------------------------------------------------------------------------

const _XII REC::s_aRECInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI REC::s_aRECOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};

XBLOCK_DEFINE(REC, u"REC", XLibClsid(0x40E), 37401, kLibMath, 0, In, Out);

XSHORT REC::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    if (u != 0.0) {
        XSetPinBool(GetOutAddr(OUT_E), false);
        XSetPinDouble(GetOutAddr(OUT_Y), 1.0 / u);
    } else {
        XSetPinBool(GetOutAddr(OUT_E), true);
        XSetPinDouble(GetOutAddr(OUT_Y), XPinDouble(&GetInAddr(IN_YERR)->xav));
    }
    return XR_OK;
}

// ---- SQR ------------------------------------------------------------------------------------

const _XII SQR::s_aSQRInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI SQR::s_aSQROutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(SQR, u"SQR", XLibClsid(0x40F), 37442, kLibMath, 0, In, Out);

XSHORT SQR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u * u);
    return XR_OK;
}

// ---- SQRT_ ----------------------------------------------------------------------------------

const _XII SQRT_::s_aSQRT_InInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI SQRT_::s_aSQRT_OutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};

XBLOCK_DEFINE(SQRT_, u"SQRT_", XLibClsid(0x410), 37443, kLibMath, 0, In, Out);

XSHORT SQRT_::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    if (u < 0.0) {
        XSetPinBool(GetOutAddr(OUT_E), true);
        XSetPinDouble(GetOutAddr(OUT_Y), XPinDouble(&GetInAddr(IN_YERR)->xav));
    } else {
        XSetPinBool(GetOutAddr(OUT_E), false);
        XSetPinDouble(GetOutAddr(OUT_Y), std::sqrt(u));
    }
    return XR_OK;
}

// ---- DIF_ -----------------------------------------------------------------------------------

const _XII DIF_::s_aDIF_InInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};

const _XOI DIF_::s_aDIF_OutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

const _XSI DIF_::s_aDIF_StatInit[] = {
    XOutPin(u"u0", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(DIF_, u"DIF_", XLibClsid(0x475), 37226, kLibMath, 0, In, Out, Stat);

XSHORT DIF_::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XSetPinDouble(GetStatAddr(STAT_U0), 0.0);
    return XR_OK;
}

XSHORT DIF_::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    _XSV* u0 = GetStatAddr(STAT_U0);
    XSetPinDouble(GetOutAddr(OUT_Y), u - XPinDouble(u0));
    XSetPinDouble(u0, u);
    return XR_OK;
}
