// Basic arithmetic blocks: the cycle (pins and class constants are in the header).
#include "ArithBlocks.h"

#include <cmath>
#include <cstdint>

#include "blocks/XBlockDefCycle.h"

// Computes one arithmetic result per step from a block's input pins. The Step methods read their
// inputs, write their outputs and return XR_OK even where the result is undefined; DIV, REC and
// SQRT_ signal that case through E instead. DIF_ alone carries a value between steps, so its Start
// must set up that state before the first Step.
template class XBlockDef<RTOI>;
template class XBlockDef<GAIN>;
template class XBlockDef<ADD>;
template class XBlockDef<SUB>;
template class XBlockDef<MUL>;
template class XBlockDef<ADDOCT>;
template class XBlockDef<DIV>;
template class XBlockDef<ABS_>;
template class XBlockDef<REC>;
template class XBlockDef<SQR>;
template class XBlockDef<SQRT_>;
template class XBlockDef<DIF_>;

XSHORT RTOI::Step()
{
    const double r = XInDouble(this, IN_R);
    XLONG i;
    // Both limits are tested before the casts, because converting an out-of-range double to an
    // integer is undefined. The casts truncate toward zero, so adding or subtracting 0.5 first
    // rounds halves outward: 2.5 gives 3 and -2.5 gives -3.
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
    XSetOutLong(this, OUT_I, i);
    return XR_OK;
}

XSHORT GAIN::Step()
{
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_K) * XInDouble(this, IN_U));
    return XR_OK;
}

XSHORT ADD::Step()
{
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_U1) + XInDouble(this, IN_U2));
    return XR_OK;
}

XSHORT SUB::Step()
{
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_U1) - XInDouble(this, IN_U2));
    return XR_OK;
}

XSHORT MUL::Step()
{
    XSetOutDouble(this, OUT_Y, XInDouble(this, IN_U1) * XInDouble(this, IN_U2));
    return XR_OK;
}

XSHORT ADDOCT::Step()
{
    const XDWORD nl = static_cast<XDWORD>(XInLong(this, IN_NL));
    double s = 0.0;
    for (XSHORT k = 0; k < 8; ++k) {
        // Relies on u1 to u8 being consecutive pins. With nl = 5, bits 0 and 2 are set, so u1 and
        // u3 are subtracted.
        const double u = XInDouble(this, static_cast<XSHORT>(IN_U1 + k));
        if (nl & (1u << k))
            s = s - u;
        else
            s = s + u;
    }
    XSetOutDouble(this, OUT_Y, s);
    return XR_OK;
}

XSHORT DIV::Step()
{
    const double u1 = XInDouble(this, IN_U1);
    const double u2 = XInDouble(this, IN_U2);
    // Only an exact zero takes the substitute; a tiny divisor may still overflow to infinity with
    // E false.
    if (u2 != 0.0) {
        XSetOutBool(this, OUT_E, false);
        XSetOutDouble(this, OUT_Y, u1 / u2);
    } else {
        XSetOutBool(this, OUT_E, true);
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_YERR));
    }
    return XR_OK;
}

XSHORT ABS_::Step()
{
    const double u = XInDouble(this, IN_U);
    XSetOutDouble(this, OUT_Y, std::fabs(u));
    // For -0.0, sgn is 0.
    XSetOutLong(this, OUT_SGN, u < 0.0 ? -1 : (u == 0.0 ? 0 : 1));
    return XR_OK;
}

XSHORT REC::Step()
{
    const double u = XInDouble(this, IN_U);
    if (u != 0.0) {
        XSetOutBool(this, OUT_E, false);
        XSetOutDouble(this, OUT_Y, 1.0 / u);
    } else {
        XSetOutBool(this, OUT_E, true);
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_YERR));
    }
    return XR_OK;
}

XSHORT SQR::Step()
{
    const double u = XInDouble(this, IN_U);
    XSetOutDouble(this, OUT_Y, u * u);
    return XR_OK;
}

XSHORT SQRT_::Step()
{
    const double u = XInDouble(this, IN_U);
    // A NaN fails this test, so it reaches the root and leaves E false.
    if (u < 0.0) {
        XSetOutBool(this, OUT_E, true);
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_YERR));
    } else {
        XSetOutBool(this, OUT_E, false);
        XSetOutDouble(this, OUT_Y, std::sqrt(u));
    }
    return XR_OK;
}

XSHORT DIF_::Start(XBYTE bWarm)
{
    // A warm start leaves u0 untouched, so the first difference continues from the retained input.
    if (!bWarm)
        XSetStatDouble(this, STAT_U0, 0.0);
    return XR_OK;
}

XSHORT DIF_::Step()
{
    const double u = XInDouble(this, IN_U);
    XSetOutDouble(this, OUT_Y, u - XStatDouble(this, STAT_U0));
    // Stored only after y is formed, otherwise the difference would be zero. From a cold start,
    // inputs 3 then 5 give 3 then 2.
    XSetStatDouble(this, STAT_U0, u);
    return XR_OK;
}
