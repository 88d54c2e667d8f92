// Integer and bit blocks: class constants and cycle.
#include "IntBlocks.h"

#include "ArrPins.h"
#include "BasicLib.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"

namespace {

#define BOOL_IN(name) XInPin(name, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0))
#define BOOL_OUT(name) XOutPin(name, XAVDefBool(0))
#define LONG_IN(name) XInPin(name, XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0))
#define SHIFT_IN XInPinR(u"shift", XIF_PARAM, XTM_INTEGER, 0, 31, XAVDefLong(0))

// Entries of ITOI's table.
constexpr XLONG kTableSize = 16;

// Shift count of a value: its lowest 8 bits, 0..255.
inline XDWORD ShiftCount(XLONG v) { return static_cast<XDWORD>(v) & 0xFFu; }
// v shifted left by m bits; 0 when m is 32 or more.
inline XLONG ShiftLeft(XDWORD v, XDWORD m) { return m >= 32 ? 0 : static_cast<XLONG>(v << m); }
// v shifted right arithmetically by m bits, by 31 when m is 32 or more.
inline XLONG ShiftRightArith(XLONG v, XDWORD m) { return v >> (m >= 32 ? 31 : m); }
// v shifted right logically by m bits; 0 when m is 32 or more.
inline XLONG ShiftRightLogic(XLONG v, XDWORD m)
{
    return m >= 32 ? 0 : static_cast<XLONG>(static_cast<XDWORD>(v) >> m);
}
// -v in 32-bit two's complement (the most negative value stays itself).
inline XDWORD Negate(XLONG v) { return 0u - static_cast<XDWORD>(v); }

// Bit multiplexer of nBits inputs U0.. followed by shift.
void Multiplex(const XBlock* b, XSHORT nBits)
{
    XDWORD v = 0;
    for (XSHORT i = 0; i < nBits; ++i)
        if (XInBool(b, i))
            v |= 1u << i;
    XSetPinLong(b->GetOutAddr(0), ShiftLeft(v, ShiftCount(XInLong(b, nBits))));
}

// Bit demultiplexer of iu and shift into nBits outputs Y0...
void Demultiplex(const XBlock* b, XSHORT nBits)
{
    const XDWORD v = static_cast<XDWORD>(ShiftRightArith(XInLong(b, 0), ShiftCount(XInLong(b, 1))));
    for (XSHORT i = 0; i < nBits; ++i)
        XSetPinBool(b->GetOutAddr(i), ((v >> i) & 1u) != 0);
}

}  // namespace

// ---- ITOI -------------------------------------------------------------------------------------

const _XII ITOI::s_aITOIInInit[] = {
    LONG_IN(u"k"), BOOL_IN(u"U0"), BOOL_IN(u"U1"), BOOL_IN(u"U2"), BOOL_IN(u"U3"),
    XInPin(u"BINF", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)),
};
const _XOI ITOI::s_aITOIOutInit[] = {
    XOutPin(u"nk", XAVDefLong(0)), BOOL_OUT(u"Y0"), BOOL_OUT(u"Y1"), BOOL_OUT(u"Y2"),
    BOOL_OUT(u"Y3"),
};
const _XABI ITOI::s_aITOIArrInit[] = {
    XArrPin(u"fktab", XAF_PARAM_TABLE, XAV_BYTE, kTableSize,
            u"[0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15]"),
};
XBLOCK_DEFINE(ITOI, u"ITOI", XLibClsid(0x49F), 37264, kLibLogic, 0, In, Out, Arr);

XSHORT ITOI::Init(XBYTE)
{
    const XSHORT r = InitInputs();
    return r != XR_OK ? r : XArrCheckGeometry(GetArrAddr(ARR_FKTAB), XAV_BYTE, kTableSize);
}

XSHORT ITOI::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const _XABV* pTab = GetArrAddr(ARR_FKTAB);
    if (XSHORT r = XArrCheckGeometry(pTab, XAV_BYTE, kTableSize); r != XR_OK)
        return r;
    _XOV* pNk = GetOutAddr(OUT_NK);
    if (XInBool(this, IN_BINF)) {
        XLONG idx = 0;
        for (XSHORT i = 0; i < 4; ++i)
            if (XInBool(this, static_cast<XSHORT>(IN_U0 + i)))
                idx |= 1 << i;
        XSetPinLong(pNk, *XArrItemByte(pTab, idx));
    } else {
        const XLONG k = XInLong(this, IN_K);
        if (k >= 0 && k < kTableSize)
            XSetPinLong(pNk, *XArrItemByte(pTab, k));
    }
    const XLONG nk = XPinLong(pNk);
    if (nk >= 0 && nk <= 15)
        for (XSHORT i = 0; i < 4; ++i)
            XSetPinBool(GetOutAddr(static_cast<XSHORT>(OUT_Y0 + i)), ((nk >> i) & 1) != 0);
    return XR_OK;
}

// ---- ISSW -------------------------------------------------------------------------------------

const _XII ISSW::s_aISSWInInit[] = {LONG_IN(u"i1"), LONG_IN(u"i2"), BOOL_IN(u"SW")};
const _XOI ISSW::s_aISSWOutInit[] = {XOutPin(u"n", XAVDefLong(0))};
XBLOCK_DEFINE(ISSW, u"ISSW", XLibClsid(0x4A2), 37262, kLibLogic, 0, In, Out);

XSHORT ISSW::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetPinLong(GetOutAddr(OUT_N), 0);
    return r;
}

XSHORT ISSW::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetPinLong(GetOutAddr(OUT_N), XInLong(this, XInBool(this, IN_SW) ? IN_I2 : IN_I1));
    return XR_OK;
}

// ---- BITOP ------------------------------------------------------------------------------------

const _XII BITOP::s_aBITOPInInit[] = {
    LONG_IN(u"i1"),
    LONG_IN(u"i2"),
    XInPinR(u"iop", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 9, XAVDefLong(1),
            XEnumHelp(XHELP_NONE, XHELP_NONE)),
};
const _XOI BITOP::s_aBITOPOutInit[] = {XOutPin(u"n", XAVDefLong(0))};
XBLOCK_DEFINE(BITOP, u"BITOP", XLibClsid(0x4A4), 37206, kLibLogic, 0, In, Out);

XSHORT BITOP::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const XLONG i1 = XInLong(this, IN_I1);
    const XLONG i2 = XInLong(this, IN_I2);
    const XDWORD m = ShiftCount(i2);
    XLONG n;
    switch (XInLong(this, IN_IOP)) {
    case 1: n = ~i1; break;
    case 2: n = i1 | i2; break;
    case 3: n = i1 & i2; break;
    case 4: n = i1 ^ i2; break;
    case 5: n = ShiftLeft(static_cast<XDWORD>(i1), m); break;
    case 6: n = ShiftRightArith(i1, m); break;
    case 7: n = static_cast<XLONG>(Negate(i1) & 0xFFu); break;
    case 8: n = static_cast<XLONG>(Negate(i1) & 0xFFFFu); break;
    case 9: n = static_cast<XLONG>(Negate(i1)); break;
    case 10: n = ShiftRightLogic(i1, m); break;
    default: return XR_NOT_IMPLEMENTED;
    }
    XSetPinLong(GetOutAddr(OUT_N), n);
    return XR_OK;
}

// ---- BMOCT, BMHEXD, BDOCT, BDHEXD ---------------------------------------------------------------

const _XII BMOCT::s_aBMOCTInInit[] = {
    BOOL_IN(u"U0"), BOOL_IN(u"U1"), BOOL_IN(u"U2"), BOOL_IN(u"U3"),
    BOOL_IN(u"U4"), BOOL_IN(u"U5"), BOOL_IN(u"U6"), BOOL_IN(u"U7"), SHIFT_IN,
};
const _XOI BMOCT::s_aBMOCTOutInit[] = {XOutPin(u"iy", XAVDefLong(0))};
XBLOCK_DEFINE(BMOCT, u"BMOCT", XLibClsid(0x4A5), 37208, kLibLogic, 0, In, Out);

XSHORT BMOCT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    Multiplex(this, 8);
    return XR_OK;
}

const _XII BMHEXD::s_aBMHEXDInInit[] = {
    BOOL_IN(u"U0"),  BOOL_IN(u"U1"),  BOOL_IN(u"U2"),  BOOL_IN(u"U3"),  BOOL_IN(u"U4"),
    BOOL_IN(u"U5"),  BOOL_IN(u"U6"),  BOOL_IN(u"U7"),  BOOL_IN(u"U8"),  BOOL_IN(u"U9"),
    BOOL_IN(u"U10"), BOOL_IN(u"U11"), BOOL_IN(u"U12"), BOOL_IN(u"U13"), BOOL_IN(u"U14"),
    BOOL_IN(u"U15"), SHIFT_IN,
};
const _XOI BMHEXD::s_aBMHEXDOutInit[] = {XOutPin(u"iy", XAVDefLong(0))};
XBLOCK_DEFINE(BMHEXD, u"BMHEXD", XLibClsid(0x4A7), 37207, kLibLogic, 0, In, Out);

XSHORT BMHEXD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    Multiplex(this, 16);
    return XR_OK;
}

const _XII BDOCT::s_aBDOCTInInit[] = {LONG_IN(u"iu"), SHIFT_IN};
const _XOI BDOCT::s_aBDOCTOutInit[] = {
    BOOL_OUT(u"Y0"), BOOL_OUT(u"Y1"), BOOL_OUT(u"Y2"), BOOL_OUT(u"Y3"),
    BOOL_OUT(u"Y4"), BOOL_OUT(u"Y5"), BOOL_OUT(u"Y6"), BOOL_OUT(u"Y7"),
};
XBLOCK_DEFINE(BDOCT, u"BDOCT", XLibClsid(0x4A6), 37203, kLibLogic, 0, In, Out);

XSHORT BDOCT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    Demultiplex(this, 8);
    return XR_OK;
}

const _XII BDHEXD::s_aBDHEXDInInit[] = {LONG_IN(u"iu"), SHIFT_IN};
const _XOI BDHEXD::s_aBDHEXDOutInit[] = {
    BOOL_OUT(u"Y0"),  BOOL_OUT(u"Y1"),  BOOL_OUT(u"Y2"),  BOOL_OUT(u"Y3"),
    BOOL_OUT(u"Y4"),  BOOL_OUT(u"Y5"),  BOOL_OUT(u"Y6"),  BOOL_OUT(u"Y7"),
    BOOL_OUT(u"Y8"),  BOOL_OUT(u"Y9"),  BOOL_OUT(u"Y10"), BOOL_OUT(u"Y11"),
    BOOL_OUT(u"Y12"), BOOL_OUT(u"Y13"), BOOL_OUT(u"Y14"), BOOL_OUT(u"Y15"),
};
XBLOCK_DEFINE(BDHEXD, u"BDHEXD", XLibClsid(0x4A8), 37202, kLibLogic, 0, In, Out);

XSHORT BDHEXD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    Demultiplex(this, 16);
    return XR_OK;
}
