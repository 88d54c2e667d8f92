// Function blocks FNX and FNXY: the cycle (pins and class constants are in the header).
#include "FnBlocks.h"

#include <cmath>

#include "blocks/XBlockDefCycle.h"
#include "platform/XRand.h"

// Evaluates the function chosen by ifn and reports failure through the outputs, not the return
// code. Each Step passes its inputs to Fnx or Fnxy, which store a result and return whether it is
// usable; Put then writes y and E from that pair.
template class XBlockDef<FNX>;
template class XBlockDef<FNXY>;

namespace {

// The value of the argument; false marks the error (y := yerr).
bool Fnx(XLONG ifn, double u, double* s)
{
    using std::isfinite;
    using std::isnan;
    switch (ifn) {
    case 1:
        // Written as a negated >= so that a NaN argument is rejected too; u < -1.0 would let it
        // pass.
        if (!(u >= -1.0) || u > 1.0)
            return false;
        *s = std::acos(u);
        return true;
    case 2:
        if (!(u >= -1.0) || u > 1.0)
            return false;
        *s = std::asin(u);
        return true;
    case 3: *s = std::atan(u); return true;
    case 4: *s = std::ceil(u); return true;
    // An infinite argument gives NaN, which is reported as an error.
    case 5: *s = std::cos(u); return !isnan(*s);
    case 6: *s = std::cosh(u); return !isnan(*s) && *s != HUGE_VAL;
    case 7: *s = std::exp(u); return isfinite(*s);
    case 8: *s = std::exp(u * std::log(10.0)); return isfinite(*s);
    case 9: *s = std::fabs(u); return true;
    case 10: *s = std::floor(u); return true;
    case 11:
        if (u <= 0.0)
            return false;
        *s = std::log(u);
        return true;
    case 12:
        if (u <= 0.0)
            return false;
        *s = std::log10(u);
        return true;
    // The argument is ignored; each step draws a new number from the process-wide generator.
    case 13: *s = static_cast<double>(XRand()) / 32767.0; return true;
    case 14: *s = std::sin(u); return !isnan(*s);
    case 15: *s = std::sinh(u); return !isnan(*s) && *s != HUGE_VAL;
    case 16: *s = u * u; return *s != HUGE_VAL;
    case 17:
        if (u <= 0.0)
            return false;
        *s = std::sqrt(u);
        return true;
    // Reports success with y = 0. A positive u held constant reseeds in every step and so restarts
    // the random sequence each time; zero or a negative u leaves the generator alone.
    case 18:
        *s = 0.0;
        // Truncated to the unsigned 32-bit seed; values above its range keep its maximum.
        if (u > 0.0)
            XSRand(u >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<XDWORD>(u));
        return true;
    case 19: *s = std::tan(u); return isfinite(*s);
    case 20: *s = std::tanh(u); return true;
    default: return false;
    }
}

bool Fnxy(XLONG ifn, double u1, double u2, double* s)
{
    switch (ifn) {
    case 1: *s = std::atan2(u1, u2); return true;
    case 2:
        if (u2 == 0.0)
            return false;
        *s = std::fmod(u1, u2);
        return true;
    // Catches overflow, a zero base with a negative exponent, and a negative base with a
    // fractional exponent, such as pow(-8, 0.5), which is NaN.
    case 3: *s = std::pow(u1, u2); return std::isfinite(*s);
    default: return false;
    }
}

// y := s, or yerr with E when the function failed.
template <class C>
void Put(const C* b, bool ok, double s)
{
    // Both outputs are written in every step, so E clears itself once the function succeeds again.
    XSetOutBool(b, C::OUT_E, !ok);
    XSetOutDouble(b, C::OUT_Y, ok ? s : XInDouble(b, C::IN_YERR));
}

}  // namespace

XSHORT FNX::Step()
{
    double s = 0.0;
    const bool ok = Fnx(XInLong(this, IN_IFN), XInDouble(this, IN_U), &s);
    Put(this, ok, s);
    return XR_OK;
}

XSHORT FNXY::Step()
{
    double s = 0.0;
    const bool ok =
        Fnxy(XInLong(this, IN_IFN), XInDouble(this, IN_U1), XInDouble(this, IN_U2), &s);
    Put(this, ok, s);
    return XR_OK;
}
