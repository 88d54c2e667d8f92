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

const XWORD CNB::s_wCNBFlags = 0;
const XLONG CNB::s_lCNBHelp = 37212;

const _XII CNB::s_aCNBInInit[] = {
    XInPin(u"YCN", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)),
};
const XSHORT CNB::s_nCNBInCount = XCountOf(s_aCNBInInit);

const _XOI CNB::s_aCNBOutInit[] = {
    XOutPin(u"Y", XAVDefBool(0)),
};
const XSHORT CNB::s_nCNBOutCount = XCountOf(s_aCNBOutInit);

const _XCR CNB::s_CNBRgs = {u"CNB", XLibClsid(0x404), -1, 0, &CNB::NewInstance};
const XBlockClassInfo CNB::s_ClassInfo = {
    &s_CNBRgs,    s_lCNBHelp,    kLibMath,      s_wCNBFlags,
    s_aCNBInInit, s_nCNBInCount, s_aCNBOutInit, s_nCNBOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT CNB::Init(XBYTE) { return XInitInputs(this, s_aCNBInInit); }

XSHORT CNB::Main()
{
    if (XIsError(UpdateBlockInputs(s_aCNBInInit)))
        return XR_INPUT_ERROR;
    XSetPinBool(GetOutAddr(OUT_Y), XPinBool(&GetInAddr(IN_YCN)->xav));
    return XR_OK;
}

XSHORT CNB::Exit() { return XR_OK; }

// ---- CNI ------------------------------------------------------------------------------------

const XWORD CNI::s_wCNIFlags = 0;
const XLONG CNI::s_lCNIHelp = 37215;

const _XII CNI::s_aCNIInInit[] = {
    XInPin(u"icn", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),
};
const XSHORT CNI::s_nCNIInCount = XCountOf(s_aCNIInInit);

const _XOI CNI::s_aCNIOutInit[] = {
    XOutPin(u"iy", XAVDefLong(0)),
};
const XSHORT CNI::s_nCNIOutCount = XCountOf(s_aCNIOutInit);

const _XCR CNI::s_CNIRgs = {u"CNI", XLibClsid(0x405), -1, 0, &CNI::NewInstance};
const XBlockClassInfo CNI::s_ClassInfo = {
    &s_CNIRgs,    s_lCNIHelp,    kLibMath,      s_wCNIFlags,
    s_aCNIInInit, s_nCNIInCount, s_aCNIOutInit, s_nCNIOutCount,
    nullptr,      0,             nullptr,       0};

XSHORT CNI::Init(XBYTE) { return XInitInputs(this, s_aCNIInInit); }

XSHORT CNI::Main()
{
    if (XIsError(UpdateBlockInputs(s_aCNIInInit)))
        return XR_INPUT_ERROR;
    XSetPinLong(GetOutAddr(OUT_IY), XPinLong(&GetInAddr(IN_ICN)->xav));
    return XR_OK;
}

XSHORT CNI::Exit() { return XR_OK; }

// ---- CNE ------------------------------------------------------------------------------------

const XWORD CNE::s_wCNEFlags = 0x8000;
const XLONG CNE::s_lCNEHelp = 37214;

const _XII CNE::s_aCNEInInit[] = {
    XInPin(u"yenum", XIF_WATCHED_PARAM | XIF_ENUM, XTM_STRING, XAVDefText(u"1: option A"),
           XEnumHelp(XHELP_NONE, XHELP_NONE)),
    XInPin(u"pupstr", XIF_PARAM, XTM_STRING,
           XAVDefText(u"1: option A|2: option B|3: option C")),
};
const XSHORT CNE::s_nCNEInCount = XCountOf(s_aCNEInInit);

const _XOI CNE::s_aCNEOutInit[] = {
    XOutPin(u"iy", XAVDefLong(0), XIF_ENUM | XIF_TOOLS_MARK),
};
const XSHORT CNE::s_nCNEOutCount = XCountOf(s_aCNEOutInit);

const _XSI CNE::s_aCNEStatInit[] = {
    XOutPin(u"ycn", XAVDefLong(0)),
};
const XSHORT CNE::s_nCNEStatCount = XCountOf(s_aCNEStatInit);

const _XCR CNE::s_CNERgs = {u"CNE", XLibClsid(0x41A), -1, 0, &CNE::NewInstance};
const XBlockClassInfo CNE::s_ClassInfo = {
    &s_CNERgs,     s_lCNEHelp,     kLibMath,      s_wCNEFlags,
    s_aCNEInInit,  s_nCNEInCount,  s_aCNEOutInit, s_nCNEOutCount,
    s_aCNEStatInit, s_nCNEStatCount, nullptr,     0};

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

XSHORT CNE::Init(XBYTE) { return XInitInputs(this, s_aCNEInInit); }

XSHORT CNE::Main()
{
    if (XIsError(UpdateBlockInputs(s_aCNEInInit)))
        return XR_INPUT_ERROR;
    XSetPinLong(GetOutAddr(OUT_IY), XPinLong(GetStatAddr(STAT_YCN)));
    return XR_OK;
}

XSHORT CNE::Exit() { return XR_OK; }

// ---- CNR ------------------------------------------------------------------------------------

const XWORD CNR::s_wCNRFlags = 0;
const XLONG CNR::s_lCNRHelp = 37216;

const _XII CNR::s_aCNRInInit[] = {
    XInPin(u"ycn", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const XSHORT CNR::s_nCNRInCount = XCountOf(s_aCNRInInit);

const _XOI CNR::s_aCNROutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const XSHORT CNR::s_nCNROutCount = XCountOf(s_aCNROutInit);

const _XCR CNR::s_CNRRgs = {u"CNR", XLibClsid(0x406), -1, 0, &CNR::NewInstance};
const XBlockClassInfo CNR::s_ClassInfo = {
    &s_CNRRgs,    s_lCNRHelp,    kLibMath,      s_wCNRFlags,
    s_aCNRInInit, s_nCNRInCount, s_aCNROutInit, s_nCNROutCount,
    nullptr,      0,             nullptr,       0};

XSHORT CNR::Init(XBYTE) { return XInitInputs(this, s_aCNRInInit); }

XSHORT CNR::Main()
{
    if (XIsError(UpdateBlockInputs(s_aCNRInInit)))
        return XR_INPUT_ERROR;
    XSetPinDouble(GetOutAddr(OUT_Y), XPinDouble(&GetInAddr(IN_YCN)->xav));
    return XR_OK;
}

XSHORT CNR::Exit() { return XR_OK; }
