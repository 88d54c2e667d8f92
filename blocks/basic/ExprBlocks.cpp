// Expression, interpolation and relation blocks: the cycle (pins and class constants are in
// the header).
#include "ExprBlocks.h"

#include "blocks/XBlockDefCycle.h"

// Computes one output per step from the current inputs by a fixed formula. LIN alone prepares
// something beforehand: OnParamChange turns its two points into the states k and q, which Step
// then reads. Every Step returns XR_OK, so a special case shows only in the outputs. These
// explicit instantiations generate the shared cycle code for each class; a new block class needs
// its own line.
template class XBlockDef<EAS>;
template class XBlockDef<EMD>;
template class XBlockDef<LIN>;
template class XBlockDef<POL>;
template class XBlockDef<REL>;

// ---- EAS ------------------------------------------------------------------------------------

XSHORT EAS::Step()
{
    auto in = [this](XSHORT i) { return XInDouble(this, i); };
    const double y = in(IN_A) * in(IN_U1) + in(IN_B) * in(IN_U2) + in(IN_C) * in(IN_U3) +
                     in(IN_D) * in(IN_U4) + in(IN_Y0);
    XSetOutDouble(this, OUT_Y, y);
    return XR_OK;
}

// ---- EMD ------------------------------------------------------------------------------------

XSHORT EMD::Step()
{
    auto in = [this](XSHORT i) { return XInDouble(this, i); };
    const double n = (in(IN_C) * in(IN_U3) + in(IN_C0)) * (in(IN_D) * in(IN_U4) + in(IN_D0));
    // Only an exact zero is caught; a tiny denominator is still divided by. With default
    // parameters and u3 = 0, n is 0, so y becomes yerr, 1.0, and E is set.
    if (n == 0.0) {
        XSetOutBool(this, OUT_E, true);
        XSetOutDouble(this, OUT_Y, in(IN_YERR));
        return XR_OK;
    }
    XSetOutBool(this, OUT_E, false);
    XSetOutDouble(this, OUT_Y,
                  ((in(IN_A) * in(IN_U1) + in(IN_A0)) * (in(IN_B) * in(IN_U2) + in(IN_B0))) / n);
    return XR_OK;
}

// ---- LIN ------------------------------------------------------------------------------------

XSHORT LIN::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    auto in = [this](XSHORT i) { return XInDouble(this, i); };
    const double u1 = in(IN_U1);
    const double y1 = in(IN_Y1);
    const double d = in(IN_U2) - u1;
    double k = 1.0;
    double q = 0.0;
    // Points (1, 3) and (3, 7) give d = 2, k = 2 and q = 1, so Step turns u = 5 into 11. With d =
    // 0 the preset k = 1 and q = 0 remain.
    if (d != 0.0) {
        k = (in(IN_Y2) - y1) / d;
        q = y1 - k * u1;
    }
    XSetStatDouble(this, STAT_K, k);
    XSetStatDouble(this, STAT_Q, q);
    return XR_OK;
}

XSHORT LIN::Step()
{
    const double u = XInDouble(this, IN_U);
    const double k = XStatDouble(this, STAT_K);
    const double q = XStatDouble(this, STAT_Q);
    XSetOutDouble(this, OUT_Y, k * u + q);
    return XR_OK;
}

// ---- POL ------------------------------------------------------------------------------------

XSHORT POL::Step()
{
    const double u = XInDouble(this, IN_U);
    // Starts from a8 and folds in a7 down to a0, which needs the nine coefficient pins to be
    // consecutive. k must be signed, because the loop ends at -1.
    double v = XInDouble(this, IN_A0 + 8);
    for (XSHORT k = 7; k >= 0; --k)
        v = v * u + XInDouble(this, static_cast<XSHORT>(IN_A0 + k));
    XSetOutDouble(this, OUT_Y, v);
    return XR_OK;
}

// ---- REL ------------------------------------------------------------------------------------

XSHORT REL::Step()
{
    const double u1 = XInDouble(this, IN_U1);
    const double u2 = XInDouble(this, IN_U2);
    bool y;
    switch (XInLong(this, IN_IREL)) {
    case 1: y = u1 == u2; break;
    case 2: y = u1 != u2; break;
    case 3: y = u1 < u2; break;
    case 4: y = u1 > u2; break;
    case 5: y = u1 <= u2; break;
    case 6: y = u1 >= u2; break;
    default: return XR_OK;  // an unknown relation keeps Y
    }
    XSetOutBool(this, OUT_Y, y);
    return XR_OK;
}
