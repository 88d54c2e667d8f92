// Compiled, not run: pin indexes of a declarative class come from its tables by name, so a
// name the table lacks, a name it has twice or numbered pins out of order stop the build.
// CMake compiles this once per case and expects the case's diagnostic.
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace {

constexpr _XII In(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));
}

class BSum : public XBlockDef<BSum> {
public:
#if defined(CASE_REORDERED)
    static constexpr auto kIn = XIns(In(u"u1"), In(u"u3"), In(u"u2"), In(u"k"));
#elif defined(CASE_DUPLICATE)
    static constexpr auto kIn = XIns(In(u"u1"), In(u"u2"), In(u"u3"), In(u"u1"));
#else
    static constexpr auto kIn = XIns(In(u"u1"), In(u"u2"), In(u"u3"), In(u"k"));
#endif
    static constexpr auto kOut = XOuts(XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"BSUM", XLibClsid(0xFFF), -1, u"TEST", 0};
    static constexpr XSHORT IN_U1 = XPinRun(kIn, u"u", 1, 3);
#if defined(CASE_MISSPELT)
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
#else
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
#endif

    XSHORT Step()
    {
        double s = 0.0;
        for (XSHORT k = 0; k < 3; ++k)
            s += XInDouble(this, static_cast<XSHORT>(IN_U1 + k));
        XSetOutDouble(this, OUT_Y, s);
        return XR_OK;
    }
};

static_assert(BSum::IN_U1 == 0 && BSum::OUT_Y == 0);
static_assert(XBlockDefInfo<BSum>::s_Info.nInCount == 4 && XBlockDefInfo<BSum>::s_Info.nOutCount == 1);

}  // namespace
