// Constant blocks: the cycle (pins and class constants are in the header).
#include "ConstBlocks.h"

#include <cstdint>

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<CNB>;
template class XBlockDef<CNI>;
template class XBlockDef<CNE>;
template class XBlockDef<CNR>;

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

XSHORT CNB::Step()
{
    XSetOutBool(this, OUT_Y, XInBool(this, IN_YCN));
    return XR_OK;
}

XSHORT CNI::Step()
{
    XSetOutLong(this, OUT_IY, XInLong(this, IN_ICN));
    return XR_OK;
}

XSHORT CNE::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    XSetStatLong(this, STAT_YCN, 0);
    XLONG lValue = 0;
    if (ScanLeadingLong(XInText(this, IN_YENUM), &lValue))
        XSetStatLong(this, STAT_YCN, lValue);
    return XR_OK;
}

XSHORT CNE::Step()
{
    XSetOutLong(this, OUT_IY, XStatLong(this, STAT_YCN));
    return XR_OK;
}

XSHORT CNR::Step()
{
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_YCN));
    return XR_OK;
}
