// Basic arithmetic blocks: class constants and cycle.
#include "ArithBlocks.h"

#include <cmath>
#include <cstdint>

#include "BasicLib.h"
#include "common/XLibPins.h"

// ---- RTOI -----------------------------------------------------------------------------------

const XWORD RTOI::s_wRTOIFlags = 0;
const XLONG RTOI::s_lRTOIHelp = 37414;

const _XII RTOI::s_aRTOIInInit[] = {
    XInPin(u"r", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT RTOI::s_nRTOIInCount = XCountOf(s_aRTOIInInit);

const _XOI RTOI::s_aRTOIOutInit[] = {
    XOutPin(u"i", XAVDefLong(0)),
};
const XSHORT RTOI::s_nRTOIOutCount = XCountOf(s_aRTOIOutInit);

const _XCR RTOI::s_RTOIRgs = {u"RTOI", XLibClsid(0x407), -1, 0, &RTOI::NewInstance};
const XBlockClassInfo RTOI::s_ClassInfo = {
    &s_RTOIRgs,    s_lRTOIHelp,    kLibMath,       s_wRTOIFlags,
    s_aRTOIInInit, s_nRTOIInCount, s_aRTOIOutInit, s_nRTOIOutCount,
    nullptr,       0,              nullptr,        0};

XSHORT RTOI::Init(XBYTE) { return XInitInputs(this, s_aRTOIInInit); }

XSHORT RTOI::Main()
{
    if (XIsError(UpdateBlockInputs(s_aRTOIInInit)))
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

XSHORT RTOI::Exit() { return XR_OK; }

// ---- GAIN -----------------------------------------------------------------------------------

const XWORD GAIN::s_wGAINFlags = 0;
const XLONG GAIN::s_lGAINHelp = 37241;

const _XII GAIN::s_aGAINInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"k", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const XSHORT GAIN::s_nGAINInCount = XCountOf(s_aGAINInInit);

const _XOI GAIN::s_aGAINOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT GAIN::s_nGAINOutCount = XCountOf(s_aGAINOutInit);

const _XCR GAIN::s_GAINRgs = {u"GAIN", XLibClsid(0x408), -1, 0, &GAIN::NewInstance};
const XBlockClassInfo GAIN::s_ClassInfo = {
    &s_GAINRgs,    s_lGAINHelp,    kLibMath,       s_wGAINFlags,
    s_aGAINInInit, s_nGAINInCount, s_aGAINOutInit, s_nGAINOutCount,
    nullptr,       0,              nullptr,        0};

XSHORT GAIN::Init(XBYTE) { return XInitInputs(this, s_aGAINInInit); }

XSHORT GAIN::Main()
{
    if (XIsError(UpdateBlockInputs(s_aGAINInInit)))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    const double k = XPinDouble(&GetInAddr(IN_K)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), k * u);
    return XR_OK;
}

XSHORT GAIN::Exit() { return XR_OK; }

// ---- ADD ------------------------------------------------------------------------------------

const XWORD ADD::s_wADDFlags = 0;
const XLONG ADD::s_lADDHelp = 37186;

const _XII ADD::s_aADDInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT ADD::s_nADDInCount = XCountOf(s_aADDInInit);

const _XOI ADD::s_aADDOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT ADD::s_nADDOutCount = XCountOf(s_aADDOutInit);

const _XCR ADD::s_ADDRgs = {u"ADD", XLibClsid(0x409), -1, 0, &ADD::NewInstance};
const XBlockClassInfo ADD::s_ClassInfo = {
    &s_ADDRgs,    s_lADDHelp,    kLibMath,      s_wADDFlags,
    s_aADDInInit, s_nADDInCount, s_aADDOutInit, s_nADDOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT ADD::Init(XBYTE) { return XInitInputs(this, s_aADDInInit); }

XSHORT ADD::Main()
{
    if (XIsError(UpdateBlockInputs(s_aADDInInit)))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u1 + u2);
    return XR_OK;
}

XSHORT ADD::Exit() { return XR_OK; }

// ---- ADDOCT ---------------------------------------------------------------------------------

const XWORD ADDOCT::s_wADDOCTFlags = 0;
const XLONG ADDOCT::s_lADDOCTHelp = 37187;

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
const XSHORT ADDOCT::s_nADDOCTInCount = XCountOf(s_aADDOCTInInit);

const _XOI ADDOCT::s_aADDOCTOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT ADDOCT::s_nADDOCTOutCount = XCountOf(s_aADDOCTOutInit);

const _XCR ADDOCT::s_ADDOCTRgs = {u"ADDOCT", XLibClsid(0x41E), -1, 0, &ADDOCT::NewInstance};
const XBlockClassInfo ADDOCT::s_ClassInfo = {
    &s_ADDOCTRgs,    s_lADDOCTHelp,    kLibMath,         s_wADDOCTFlags,
    s_aADDOCTInInit, s_nADDOCTInCount, s_aADDOCTOutInit, s_nADDOCTOutCount,
    nullptr,         0,                nullptr,          0};

XSHORT ADDOCT::Init(XBYTE) { return XInitInputs(this, s_aADDOCTInInit); }

XSHORT ADDOCT::Main()
{
    if (XIsError(UpdateBlockInputs(s_aADDOCTInInit)))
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

XSHORT ADDOCT::Exit() { return XR_OK; }

// ---- SUB ------------------------------------------------------------------------------------

const XWORD SUB::s_wSUBFlags = 0;
const XLONG SUB::s_lSUBHelp = 37447;

const _XII SUB::s_aSUBInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT SUB::s_nSUBInCount = XCountOf(s_aSUBInInit);

const _XOI SUB::s_aSUBOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT SUB::s_nSUBOutCount = XCountOf(s_aSUBOutInit);

const _XCR SUB::s_SUBRgs = {u"SUB", XLibClsid(0x40A), -1, 0, &SUB::NewInstance};
const XBlockClassInfo SUB::s_ClassInfo = {
    &s_SUBRgs,    s_lSUBHelp,    kLibMath,      s_wSUBFlags,
    s_aSUBInInit, s_nSUBInCount, s_aSUBOutInit, s_nSUBOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT SUB::Init(XBYTE) { return XInitInputs(this, s_aSUBInInit); }

XSHORT SUB::Main()
{
    if (XIsError(UpdateBlockInputs(s_aSUBInInit)))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u1 - u2);
    return XR_OK;
}

XSHORT SUB::Exit() { return XR_OK; }

// ---- MUL ------------------------------------------------------------------------------------

const XWORD MUL::s_wMULFlags = 0;
const XLONG MUL::s_lMULHelp = 37364;

const _XII MUL::s_aMULInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT MUL::s_nMULInCount = XCountOf(s_aMULInInit);

const _XOI MUL::s_aMULOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT MUL::s_nMULOutCount = XCountOf(s_aMULOutInit);

const _XCR MUL::s_MULRgs = {u"MUL", XLibClsid(0x40B), -1, 0, &MUL::NewInstance};
const XBlockClassInfo MUL::s_ClassInfo = {
    &s_MULRgs,    s_lMULHelp,    kLibMath,      s_wMULFlags,
    s_aMULInInit, s_nMULInCount, s_aMULOutInit, s_nMULOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT MUL::Init(XBYTE) { return XInitInputs(this, s_aMULInInit); }

XSHORT MUL::Main()
{
    if (XIsError(UpdateBlockInputs(s_aMULInInit)))
        return XR_INPUT_ERROR;
    const double u1 = XPinDouble(&GetInAddr(IN_U1)->xav);
    const double u2 = XPinDouble(&GetInAddr(IN_U2)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u1 * u2);
    return XR_OK;
}

XSHORT MUL::Exit() { return XR_OK; }

// ---- DIV ------------------------------------------------------------------------------------

const XWORD DIV::s_wDIVFlags = 0;
const XLONG DIV::s_lDIVHelp = 37227;

const _XII DIV::s_aDIVInInit[] = {
    XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const XSHORT DIV::s_nDIVInCount = XCountOf(s_aDIVInInit);

const _XOI DIV::s_aDIVOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};
const XSHORT DIV::s_nDIVOutCount = XCountOf(s_aDIVOutInit);

const _XCR DIV::s_DIVRgs = {u"DIV", XLibClsid(0x40C), -1, 0, &DIV::NewInstance};
const XBlockClassInfo DIV::s_ClassInfo = {
    &s_DIVRgs,    s_lDIVHelp,    kLibMath,      s_wDIVFlags,
    s_aDIVInInit, s_nDIVInCount, s_aDIVOutInit, s_nDIVOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT DIV::Init(XBYTE) { return XInitInputs(this, s_aDIVInInit); }

XSHORT DIV::Main()
{
    if (XIsError(UpdateBlockInputs(s_aDIVInInit)))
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

XSHORT DIV::Exit() { return XR_OK; }

// ---- ABS_ -----------------------------------------------------------------------------------

const XWORD ABS_::s_wABS_Flags = 0;
const XLONG ABS_::s_lABS_Help = 37184;

const _XII ABS_::s_aABS_InInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT ABS_::s_nABS_InCount = XCountOf(s_aABS_InInit);

const _XOI ABS_::s_aABS_OutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"sgn", XAVDefLong(0)),
};
const XSHORT ABS_::s_nABS_OutCount = XCountOf(s_aABS_OutInit);

const _XCR ABS_::s_ABS_Rgs = {u"ABS_", XLibClsid(0x40D), -1, 0, &ABS_::NewInstance};
const XBlockClassInfo ABS_::s_ClassInfo = {
    &s_ABS_Rgs,    s_lABS_Help,    kLibMath,       s_wABS_Flags,
    s_aABS_InInit, s_nABS_InCount, s_aABS_OutInit, s_nABS_OutCount,
    nullptr,       0,              nullptr,        0};

XSHORT ABS_::Init(XBYTE) { return XInitInputs(this, s_aABS_InInit); }

XSHORT ABS_::Main()
{
    if (XIsError(UpdateBlockInputs(s_aABS_InInit)))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), std::fabs(u));
    XSetPinLong(GetOutAddr(OUT_SGN), u < 0.0 ? -1 : (u == 0.0 ? 0 : 1));
    return XR_OK;
}

XSHORT ABS_::Exit() { return XR_OK; }

// ---- REC ------------------------------------------------------------------------------------

const XWORD REC::s_wRECFlags = 0;
const XLONG REC::s_lRECHelp = 37401;

const _XII REC::s_aRECInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const XSHORT REC::s_nRECInCount = XCountOf(s_aRECInInit);

const _XOI REC::s_aRECOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};
const XSHORT REC::s_nRECOutCount = XCountOf(s_aRECOutInit);

const _XCR REC::s_RECRgs = {u"REC", XLibClsid(0x40E), -1, 0, &REC::NewInstance};
const XBlockClassInfo REC::s_ClassInfo = {
    &s_RECRgs,    s_lRECHelp,    kLibMath,      s_wRECFlags,
    s_aRECInInit, s_nRECInCount, s_aRECOutInit, s_nRECOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT REC::Init(XBYTE) { return XInitInputs(this, s_aRECInInit); }

XSHORT REC::Main()
{
    if (XIsError(UpdateBlockInputs(s_aRECInInit)))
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

XSHORT REC::Exit() { return XR_OK; }

// ---- SQR ------------------------------------------------------------------------------------

const XWORD SQR::s_wSQRFlags = 0;
const XLONG SQR::s_lSQRHelp = 37442;

const _XII SQR::s_aSQRInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT SQR::s_nSQRInCount = XCountOf(s_aSQRInInit);

const _XOI SQR::s_aSQROutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT SQR::s_nSQROutCount = XCountOf(s_aSQROutInit);

const _XCR SQR::s_SQRRgs = {u"SQR", XLibClsid(0x40F), -1, 0, &SQR::NewInstance};
const XBlockClassInfo SQR::s_ClassInfo = {
    &s_SQRRgs,    s_lSQRHelp,    kLibMath,      s_wSQRFlags,
    s_aSQRInInit, s_nSQRInCount, s_aSQROutInit, s_nSQROutCount,
    nullptr,      0,             nullptr,       0};

XSHORT SQR::Init(XBYTE) { return XInitInputs(this, s_aSQRInInit); }

XSHORT SQR::Main()
{
    if (XIsError(UpdateBlockInputs(s_aSQRInInit)))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    XSetPinDouble(GetOutAddr(OUT_Y), u * u);
    return XR_OK;
}

XSHORT SQR::Exit() { return XR_OK; }

// ---- SQRT_ ----------------------------------------------------------------------------------

const XWORD SQRT_::s_wSQRT_Flags = 0;
const XLONG SQRT_::s_lSQRT_Help = 37443;

const _XII SQRT_::s_aSQRT_InInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"yerr", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const XSHORT SQRT_::s_nSQRT_InCount = XCountOf(s_aSQRT_InInit);

const _XOI SQRT_::s_aSQRT_OutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"E", XAVDefBool(0)),
};
const XSHORT SQRT_::s_nSQRT_OutCount = XCountOf(s_aSQRT_OutInit);

const _XCR SQRT_::s_SQRT_Rgs = {u"SQRT_", XLibClsid(0x410), -1, 0, &SQRT_::NewInstance};
const XBlockClassInfo SQRT_::s_ClassInfo = {
    &s_SQRT_Rgs,    s_lSQRT_Help,    kLibMath,        s_wSQRT_Flags,
    s_aSQRT_InInit, s_nSQRT_InCount, s_aSQRT_OutInit, s_nSQRT_OutCount,
    nullptr,        0,               nullptr,         0};

XSHORT SQRT_::Init(XBYTE) { return XInitInputs(this, s_aSQRT_InInit); }

XSHORT SQRT_::Main()
{
    if (XIsError(UpdateBlockInputs(s_aSQRT_InInit)))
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

XSHORT SQRT_::Exit() { return XR_OK; }

// ---- DIF_ -----------------------------------------------------------------------------------

const XWORD DIF_::s_wDIF_Flags = 0;
const XLONG DIF_::s_lDIF_Help = 37226;

const _XII DIF_::s_aDIF_InInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const XSHORT DIF_::s_nDIF_InCount = XCountOf(s_aDIF_InInit);

const _XOI DIF_::s_aDIF_OutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT DIF_::s_nDIF_OutCount = XCountOf(s_aDIF_OutInit);

const _XSI DIF_::s_aDIF_StatInit[] = {
    XOutPin(u"u0", XAVDefDouble(0.0)),
};
const XSHORT DIF_::s_nDIF_StatCount = XCountOf(s_aDIF_StatInit);

const _XCR DIF_::s_DIF_Rgs = {u"DIF_", XLibClsid(0x475), -1, 0, &DIF_::NewInstance};
const XBlockClassInfo DIF_::s_ClassInfo = {
    &s_DIF_Rgs,     s_lDIF_Help,     kLibMath,       s_wDIF_Flags,
    s_aDIF_InInit,  s_nDIF_InCount,  s_aDIF_OutInit, s_nDIF_OutCount,
    s_aDIF_StatInit, s_nDIF_StatCount, nullptr,      0};

XSHORT DIF_::Init(XBYTE bWarm)
{
    XSHORT r = XInitInputs(this, s_aDIF_InInit);
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XSetPinDouble(GetStatAddr(STAT_U0), 0.0);
    return XR_OK;
}

XSHORT DIF_::Main()
{
    if (XIsError(UpdateBlockInputs(s_aDIF_InInit)))
        return XR_INPUT_ERROR;
    const double u = XPinDouble(&GetInAddr(IN_U)->xav);
    _XSV* u0 = GetStatAddr(STAT_U0);
    XSetPinDouble(GetOutAddr(OUT_Y), u - XPinDouble(u0));
    XSetPinDouble(u0, u);
    return XR_OK;
}

XSHORT DIF_::Exit() { return XR_OK; }
