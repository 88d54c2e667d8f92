// Constant blocks: class constants and cycle.
#include "ConstBlocks.h"

#include "BasicLib.h"
#include "common/XLibPins.h"

namespace {

// The leading number of a text as the scan format " %d" reads it: white space, an optional
// sign, then decimal digits up to the first other character. True with the number; false
// for a null text, a text without such a number, or a number outside the 32-bit range
// (which the scan would leave undefined).
bool ScanLeadingLong(const XCHAR* s, XLONG* plValue)
{
    if (s == nullptr)
        return false;
    while (*s == u' ' || (*s >= u'\t' && *s <= u'\r'))
        ++s;
    bool bNegative = false;
    if (*s == u'+' || *s == u'-')
        bNegative = *s++ == u'-';
    if (*s < u'0' || *s > u'9')
        return false;
    // Magnitude up to 2^31 (the negative limit); one more digit is out of range.
    constexpr int64_t kLimit = int64_t{1} << 31;
    int64_t v = 0;
    for (; *s >= u'0' && *s <= u'9'; ++s) {
        v = v * 10 + (*s - u'0');
        if (v > kLimit)
            return false;
    }
    if (!bNegative && v == kLimit)
        return false;
    *plValue = static_cast<XLONG>(bNegative ? -v : v);
    return true;
}

}  // namespace

// ---- CNB ------------------------------------------------------------------------------------

const _XII CNB::s_aCNBInInit[] = {
    XInPin(u"YCN", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)),
};

const _XOI CNB::s_aCNBOutInit[] = {
    XOutPin(u"Y", XAVDefBool(0)),
};

XBLOCK_DEFINE(CNB, u"CNB", XLibClsid(0x404), 37212, kLibMath, 0, In, Out);

XSHORT CNB::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetPinBool(GetOutAddr(OUT_Y), XPinBool(&GetInAddr(IN_YCN)->xav));
    return XR_OK;
}

// ---- CNI ------------------------------------------------------------------------------------

const _XII CNI::s_aCNIInInit[] = {
    XInPin(u"icn", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
};

const _XOI CNI::s_aCNIOutInit[] = {
    XOutPin(u"iy", XAVDefLong(0)),
};

XBLOCK_DEFINE(CNI, u"CNI", XLibClsid(0x405), 37215, kLibMath, 0, In, Out);

XSHORT CNI::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetPinLong(GetOutAddr(OUT_IY), XPinLong(&GetInAddr(IN_ICN)->xav));
    return XR_OK;
}

// ---- CNE ------------------------------------------------------------------------------------

const _XII CNE::s_aCNEInInit[] = {
    XInPin(u"yenum", XIF_WATCHED_PARAM | XIF_ENUM, XTM_STRING, XAVDefText(u"1: option A"),
           XEnumHelp(XHELP_NONE, XHELP_NONE)),
    XInPin(u"pupstr", XIF_PARAM, XTM_STRING,
           XAVDefText(u"1: option A|2: option B|3: option C")),
};

const _XOI CNE::s_aCNEOutInit[] = {
    XOutPin(u"iy", XAVDefLong(0), XIF_ENUM | XIF_TOOLS_MARK),
};

const _XSI CNE::s_aCNEStatInit[] = {
    XOutPin(u"ycn", XAVDefLong(0)),
};

XBLOCK_DEFINE(CNE, u"CNE", XLibClsid(0x41A), 37214, kLibMath, 0x8000, In, Out, Stat);

XSHORT CNE::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    _XSV* ycn = GetStatAddr(STAT_YCN);
    XSetPinLong(ycn, 0);
    XLONG lValue = 0;
    if (ScanLeadingLong(XPinText(&GetInAddr(IN_YENUM)->xav), &lValue))
        XSetPinLong(ycn, lValue);
    return XR_OK;
}

XSHORT CNE::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetPinLong(GetOutAddr(OUT_IY), XPinLong(GetStatAddr(STAT_YCN)));
    return XR_OK;
}

// ---- CNR ------------------------------------------------------------------------------------

const _XII CNR::s_aCNRInInit[] = {
    XInPin(u"ycn", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};

const _XOI CNR::s_aCNROutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};

XBLOCK_DEFINE(CNR, u"CNR", XLibClsid(0x406), 37216, kLibMath, 0, In, Out);

XSHORT CNR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    XSetPinDouble(GetOutAddr(OUT_Y), XPinDouble(&GetInAddr(IN_YCN)->xav));
    return XR_OK;
}
