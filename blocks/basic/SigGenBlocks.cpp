// Periodic signal generators SG and SGI: the cycle (pins and class constants are in the
// header).
//
// Both share one engine over their pins: SGI's parameters follow its two signal inputs, and
// its step counters follow the extra state fi0, so the engine takes the two offsets.
#include <cmath>
#include <numbers>

#include "GenBlocks.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XRand.h"

template class XBlockDef<SG>;
template class XBlockDef<SGI>;

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

enum : XLONG { kSine = 1, kSquare = 2, kSawtooth = 3, kRandom = 4 };

// Pin offsets of one generator class: the first parameter (isig) and the state `is`; the
// other parameters and counters follow in the same order in both classes.
struct SigPins {
    XSHORT nIsig;  // isig, amp, freq, phase, ifrunit, iphunit
    XSHORT nIs;    // is, is0, iper, ihper
    bool bSgi;
};
constexpr SigPins kSgPins = {SG::IN_ISIG, SG::STAT_IS, false};
constexpr SigPins kSgiPins = {SGI::IN_ISIG, SGI::STAT_IS, true};

enum : XSHORT { P_ISIG, P_AMP, P_FREQ, P_PHASE, P_IFRUNIT, P_IPHUNIT };
enum : XSHORT { C_IS, C_IS0, C_IPER, C_IHPER };
// States at the same index in both classes.
enum : XSHORT { S_A11 = 0, S_A12, S_A21, S_A22, S_XX10, S_XX20, S_DY };

struct SigGen {
    XBlock* b;
    SigPins p;

    double Par(XSHORT i) const { return XInDouble(b, p.nIsig + i); }
    XLONG ParL(XSHORT i) const { return XInLong(b, p.nIsig + i); }
    double S(XSHORT i) const { return XPinDouble(b->GetStatAddr(i)); }
    void SetS(XSHORT i, double v) const { XSetPinDouble(b->GetStatAddr(i), v); }
    XLONG C(XSHORT i) const { return XPinLong(b->GetStatAddr(p.nIs + i)); }
    void SetC(XSHORT i, XLONG v) const { XSetPinLong(b->GetStatAddr(p.nIs + i), v); }
    void SetY(double v) const { XSetPinDouble(b->GetOutAddr(0), v); }

    // Rotation, step counts and sawtooth decrement from the parameters: 0, or -114 without
    // a positive period (nothing changed then).
    XSHORT TakeParams() const
    {
        const double T = b->GetPeriod();
        if (!(T > 0.0))
            return XR_NO_PERIOD;
        const double freq = Par(P_FREQ);
        double P = 1.0;
        switch (ParL(P_IFRUNIT)) {
        case 1: P = freq > 0.0 ? 1.0 / freq : 1000000.0 * T; break;
        case 2: P = freq > 0.0 ? kTwoPi / freq : 1000000.0 * T; break;
        default: break;
        }
        const double omega = kTwoPi / P;
        double s = 0.0;
        switch (ParL(P_IPHUNIT)) {
        case 1: s = Par(P_PHASE) / 360.0; break;
        case 2: s = Par(P_PHASE) / kTwoPi; break;
        default: break;
        }
        const XLONG ihper = XStepsN(P / (2.0 * T));
        const XLONG iper = XTruncLong(2.0 * static_cast<double>(ihper));
        SetC(C_IHPER, ihper);
        SetC(C_IPER, iper);
        SetC(C_IS0, XTruncLong(s * static_cast<double>(iper)));
        if (p.bSgi)
            SetS(SGI::STAT_FI0, kTwoPi * s);
        switch (ParL(P_ISIG)) {
        case kSine: {
            const double c = std::cos(omega * T);
            const double sn = std::sin(omega * T);
            SetS(S_A11, c);
            SetS(S_A12, sn);
            SetS(S_A21, -sn);
            SetS(S_A22, c);
            break;
        }
        case kSawtooth: {
            const double amp = Par(P_AMP);
            SetS(S_DY, iper >= 1 ? 2.0 * amp / static_cast<double>(iper) : amp);
            break;
        }
        default: break;
        }
        return XR_OK;
    }

    // Start of the square, sawtooth and noise at the phase shift (the sine's start vector
    // is set by the caller).
    void StartCounted() const
    {
        const double amp = Par(P_AMP);
        switch (ParL(P_ISIG)) {
        case kSquare:
            SetC(C_IS, C(C_IS0));
            SetY(C(C_IS) < C(C_IHPER) ? amp : -amp);
            break;
        case kSawtooth:
            SetC(C_IS, C(C_IS0));
            SetY(amp - static_cast<double>(C(C_IS)) * S(S_DY));
            break;
        case kRandom: SetY(0.0); break;
        default: break;
        }
    }

    void StartSine(double theta) const
    {
        SetS(S_XX10, -std::cos(theta));
        SetS(S_XX20, std::sin(theta));
    }

    // One step of the waveform.
    void Step() const
    {
        const double amp = Par(P_AMP);
        switch (ParL(P_ISIG)) {
        case kSine: {
            const double x1 = S(S_XX10);
            const double x2 = S(S_XX20);
            SetY(amp * x2);
            SetS(S_XX10, S(S_A11) * x1 + S(S_A12) * x2);
            SetS(S_XX20, S(S_A21) * x1 + S(S_A22) * x2);
            break;
        }
        case kSquare: {
            XLONG is = C(C_IS);
            if (is < C(C_IHPER)) {
                SetY(amp);
            } else if (is < C(C_IPER)) {
                SetY(-amp);
            } else {
                is = 0;
                SetY(amp);
            }
            SetC(C_IS, XSatInc(is));
            break;
        }
        case kSawtooth: {
            XLONG is = C(C_IS);
            if (is < C(C_IPER)) {
                SetY(amp - static_cast<double>(is) * S(S_DY));
            } else {
                is = 0;
                SetY(amp);
            }
            SetC(C_IS, XSatInc(is));
            break;
        }
        case kRandom:
            SetY(amp * (static_cast<double>(XRand()) - 16383.5) / 16383.5);
            break;
        default: break;
        }
    }
};

}  // namespace

// ---- SG -------------------------------------------------------------------------------------

XSHORT SG::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    return SigGen{this, kSgPins}.TakeParams();
}

XSHORT SG::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    const SigGen g{this, kSgPins};
    g.StartCounted();
    // The start vector is set whatever the signal type, so a later switch to the sine starts
    // at the phase shift; another phase unit leaves it as it is.
    const double phase = XInDouble(this, IN_PHASE);
    switch (XInLong(this, IN_IPHUNIT)) {
    case 1: g.StartSine(phase * std::numbers::pi / 180.0); break;
    case 2: g.StartSine(phase); break;
    default: break;
    }
    return XR_OK;
}

XSHORT SG::Step()
{
    SigGen{this, kSgPins}.Step();
    return XR_OK;
}

// ---- SGI ------------------------------------------------------------------------------------

#undef SIG_PARAMS

XSHORT SGI::OnParamChange()
{
    XBlock::OnParamChange();
    return SigGen{this, kSgiPins}.TakeParams();
}

XSHORT SGI::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    const SigGen g{this, kSgiPins};
    g.StartCounted();
    g.StartSine(XPinDouble(GetStatAddr(STAT_FI0)));
    XSetPinBool(GetStatAddr(STAT_RUN0), false);
    XSetPinBool(GetStatAddr(STAT_SYN0), false);
    return XR_OK;
}

XSHORT SGI::Step()
{
    const SigGen g{this, kSgiPins};
    const bool run = XInBool(this, IN_RUN);
    const bool syn = XInBool(this, IN_SYN);
    if ((syn && !XPinBool(GetStatAddr(STAT_SYN0))) || (run && !XPinBool(GetStatAddr(STAT_RUN0)))) {
        if (XInLong(this, IN_ISIG) == kSine)
            g.StartSine(XPinDouble(GetStatAddr(STAT_FI0)));
        else
            g.StartCounted();
    }
    XSetPinBool(GetStatAddr(STAT_RUN0), run);
    XSetPinBool(GetStatAddr(STAT_SYN0), syn);
    if (!run) {
        g.SetY(0.0);
        return XR_OK;
    }
    g.Step();
    return XR_OK;
}
