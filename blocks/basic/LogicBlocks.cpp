// Logic gates and flip-flops: class constants and cycle.
#include "LogicBlocks.h"

#include "BasicLib.h"
#include "common/XLibPins.h"

namespace {

#define BOOL_IN(name) XInPin(name, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0))
#define BOOL_OUT(name) XOutPin(name, XAVDefBool(0))

// Y and its complement NY, outputs 0 and 1 of the gates.
inline void SetGate(const XBlock* b, bool y)
{
    XSetPinBool(b->GetOutAddr(0), y);
    XSetPinBool(b->GetOutAddr(1), !y);
}

// The eight terms U1..U8 of an octal gate as a bit set, each negated when its bit of nl is
// set; bits 8 to 31 of nl are ignored.
XDWORD OctalTerms(const XBlock* b, XSHORT nFirst, XSHORT nMask)
{
    XDWORD terms = 0;
    for (XSHORT i = 0; i < 8; ++i)
        if (XInBool(b, static_cast<XSHORT>(nFirst + i)))
            terms |= 1u << i;
    return terms ^ (static_cast<XDWORD>(XPinLong(&b->GetInAddr(nMask)->xav)) & 0xFFu);
}

// The stored state of a flip-flop (state 0) and its outputs Q and NQ.
void SetFlipFlop(const XBlock* b, bool q)
{
    XSetPinBool(b->GetStatAddr(0), q);
    XSetPinBool(b->GetOutAddr(0), q);
    XSetPinBool(b->GetOutAddr(1), !q);
}

}  // namespace

// ---- NOT_, OR_, AND_ --------------------------------------------------------------------------

const _XII NOT_::s_aNOT_InInit[] = {BOOL_IN(u"U")};
const _XOI NOT_::s_aNOT_OutInit[] = {BOOL_OUT(u"Y")};
XBLOCK_DEFINE(NOT_, u"NOT_", XLibClsid(0x49A), 37366, kLibLogic, 0, In, Out);

XSHORT NOT_::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetPinBool(GetOutAddr(OUT_Y), !XInBool(this, IN_U));
    return XR_OK;
}

const _XII OR_::s_aOR_InInit[] = {BOOL_IN(u"U1"), BOOL_IN(u"U2")};
const _XOI OR_::s_aOR_OutInit[] = {BOOL_OUT(u"Y"), BOOL_OUT(u"NY")};
XBLOCK_DEFINE(OR_, u"OR_", XLibClsid(0x49B), 37368, kLibLogic, 0, In, Out);

XSHORT OR_::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    SetGate(this, XInBool(this, IN_U1) || XInBool(this, IN_U2));
    return XR_OK;
}

const _XII AND_::s_aAND_InInit[] = {BOOL_IN(u"U1"), BOOL_IN(u"U2")};
const _XOI AND_::s_aAND_OutInit[] = {BOOL_OUT(u"Y"), BOOL_OUT(u"NY")};
XBLOCK_DEFINE(AND_, u"AND_", XLibClsid(0x49C), 37193, kLibLogic, 0, In, Out);

XSHORT AND_::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    SetGate(this, XInBool(this, IN_U1) && XInBool(this, IN_U2));
    return XR_OK;
}

// ---- OROCT, ANDOCT ----------------------------------------------------------------------------

#define OCTAL_IN                                                                             \
    BOOL_IN(u"U1"), BOOL_IN(u"U2"), BOOL_IN(u"U3"), BOOL_IN(u"U4"), BOOL_IN(u"U5"),          \
        BOOL_IN(u"U6"), BOOL_IN(u"U7"), BOOL_IN(u"U8"),                                      \
        XInPin(u"nl", XIF_PARAM | XIF_BITSET, XTM_INTEGER, XAVDefLong(0))

const _XII OROCT::s_aOROCTInInit[] = {OCTAL_IN};
const _XOI OROCT::s_aOROCTOutInit[] = {BOOL_OUT(u"Y"), BOOL_OUT(u"NY")};
XBLOCK_DEFINE(OROCT, u"OROCT", XLibClsid(0x4AB), 37369, kLibLogic, 0, In, Out);

XSHORT OROCT::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        SetGate(this, false);
    return r;
}

XSHORT OROCT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    SetGate(this, OctalTerms(this, IN_U1, IN_NL) != 0);
    return XR_OK;
}

const _XII ANDOCT::s_aANDOCTInInit[] = {OCTAL_IN};
const _XOI ANDOCT::s_aANDOCTOutInit[] = {BOOL_OUT(u"Y"), BOOL_OUT(u"NY")};
XBLOCK_DEFINE(ANDOCT, u"ANDOCT", XLibClsid(0x4AA), 37194, kLibLogic, 0, In, Out);

XSHORT ANDOCT::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        SetGate(this, false);
    return r;
}

XSHORT ANDOCT::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    SetGate(this, OctalTerms(this, IN_U1, IN_NL) == 0xFFu);
    return XR_OK;
}

// ---- RS, SR -----------------------------------------------------------------------------------

const _XII RS::s_aRSInInit[] = {BOOL_IN(u"S"), BOOL_IN(u"R1")};
const _XOI RS::s_aRSOutInit[] = {BOOL_OUT(u"Q"), BOOL_OUT(u"NQ")};
const _XSI RS::s_aRSStatInit[] = {BOOL_OUT(u"SQ")};
XBLOCK_DEFINE(RS, u"RS", XLibClsid(0x49D), 37413, kLibLogic, 0, In, Out, Stat);

XSHORT RS::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetPinBool(GetStatAddr(STAT_SQ), false);
    return r;
}

XSHORT RS::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    bool q = XPinBool(GetStatAddr(STAT_SQ));
    if (XInBool(this, IN_S))
        q = true;
    if (XInBool(this, IN_R1))
        q = false;
    SetFlipFlop(this, q);
    return XR_OK;
}

const _XII SR::s_aSRInInit[] = {BOOL_IN(u"S1"), BOOL_IN(u"R")};
const _XOI SR::s_aSROutInit[] = {BOOL_OUT(u"Q"), BOOL_OUT(u"NQ")};
const _XSI SR::s_aSRStatInit[] = {BOOL_OUT(u"SQ")};
XBLOCK_DEFINE(SR, u"SR", XLibClsid(0x49E), 37444, kLibLogic, 0, In, Out, Stat);

XSHORT SR::Init(XBYTE bWarm)
{
    const XSHORT r = InitInputs();
    if (r == XR_OK && !bWarm)
        XSetPinBool(GetStatAddr(STAT_SQ), false);
    return r;
}

XSHORT SR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    bool q = XPinBool(GetStatAddr(STAT_SQ));
    if (XInBool(this, IN_R))
        q = false;
    if (XInBool(this, IN_S1))
        q = true;
    SetFlipFlop(this, q);
    return XR_OK;
}
