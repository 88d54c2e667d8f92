// Process models of the MODEL group: class constants and cycle.
#include "ModelBlocks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "AnalogUtil.h"
#include "common/XArrPins.h"
#include "BasicLib.h"
#include "Sod2Numerics.h"
#include "common/XArrValue.h"
#include "common/XLibPins.h"
#include "platform/XPrint.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<MDL>;
template class XBlockDef<MDLI>;
template class XBlockDef<SOPDT>;
template class XBlockDef<FOPDT>;
template class XBlockDef<MVD>;

namespace {

using model::kRingItems;
using model::kSampleRing;
// Smallest ring that holds a dead time of one period plus the sample being pushed.
constexpr XLONG kMinRingItems = 3;
// Trace mask of the model blocks.
constexpr XDWORD kModelTrace = 0x4000;

// The dead-time ring of a block (its only array), checked as every sample ring: 0, -209 or
// -213 (AnalogUtil.h); it then has room for at least kMinRingItems samples.
inline XSHORT CheckRing(const _XABV* B) { return analog::SampleRingCheck(B, kMinRingItems); }
inline XLONG RingItems(const _XABV* B) { return B->lByteSize / B->nElemSize; }

// The sample pushed `back` steps before the newest one (0: the newest) of a checked ring; 0.0
// while the ring's head does not describe its data (a buffer that was never pushed to).
double Sample(const _XABV* B, XLONG back)
{
    if (B->lHead < 0 || B->lHead >= B->lByteSize || B->lHead % B->nElemSize != 0 || back < 0 ||
        back >= RingItems(B))
        return 0.0;
    double v;
    std::memcpy(&v, XBufItem(B, -(back + 1)), sizeof(v));
    return v;
}

// Dead time rdel >= 0 as whole periods plus one (*pIdel) and the fraction below one period
// (*pHt). The quotient is compared as a double: a dead time beyond the ring of M samples is
// cut to M - 3 periods without a fraction.
void SplitDeadTime(double rdel, double T, XLONG M, XLONG* pIdel, double* pHt)
{
    const double w = rdel / T + 1.0;
    if (!(w < static_cast<double>(M - 1))) {
        *pIdel = M - 2;
        *pHt = 0.0;
        return;
    }
    *pIdel = static_cast<XLONG>(w);
    *pHt = rdel - static_cast<double>(*pIdel - 1) * T;
}

// The whole periods of the dead time in use, kept inside the ring whatever the state holds.
XLONG IdelInUse(const XBlock* b, XSHORT nIdel, const _XABV* B)
{
    return std::clamp<XLONG>(XPinLong(b->GetStatAddr(nIdel)), 1, RingItems(B) - 2);
}

// Pushes the n zeros that a cold start puts ahead of the first sample.
void PushZeros(_XABV* B, XLONG n)
{
    for (XLONG i = 0; i < n; ++i)
        XPushDouble(B, 0.0);
}

// Engine of the second-order models over their states: x10, x20, ht, b0, b1, a0, a1 first,
// then the classes' own, the 24 matrix states from nF11 and idel at nIdel.
enum : XSHORT { S_X10, S_X20, S_HT, S_B0, S_B1, S_A0, S_A1 };
enum : XSHORT { M_F = 0, M_T = 4, M_P = 8, M_G = 16, M_H = 20 };

struct Sod2 {
    XBlock* b;
    XSHORT nRdel;
    XSHORT nF11;
    XSHORT nIdel;

    _XABV* Ring() const { return b->GetArrAddr(0); }
    double Mx(XSHORT k) const { return XStatDouble(b, static_cast<XSHORT>(nF11 + k)); }
    void SetMx(XSHORT k, const double* m) const
    {
        for (XSHORT j = 0; j < 4; ++j)
            XSetStatDouble(b, static_cast<XSHORT>(nF11 + k + j), m[j]);
    }

    // Dead time in use from del: rdel, idel and ht.
    void TakeDeadTime(double del, double T) const
    {
        const double rdel = del >= 0.0 ? del : 0.0;
        XLONG idel;
        double ht;
        SplitDeadTime(rdel, T, RingItems(Ring()), &idel, &ht);
        XSetStatDouble(b, nRdel, rdel);
        XSetStatDouble(b, S_HT, ht);
        XSetPinLong(b->GetStatAddr(nIdel), idel);
    }

    // f = Phi(T), t = Phi(T - ht), p = Psi(ht), g = t p, h = Psi(T - ht) from a0, a1 and ht.
    void TakeMatrices(double T) const
    {
        const double a0 = XStatDouble(b, S_A0), a1 = XStatDouble(b, S_A1),
                     ht = XStatDouble(b, S_HT);
        double f[4], t[4], p[4], g[4], h[4];
        MdlExpA(a0, a1, T, &f[0], &f[1], &f[2], &f[3]);
        MdlExpA(a0, a1, T - ht, &t[0], &t[1], &t[2], &t[3]);
        MdlIntExpA(a0, a1, ht, &p[0], &p[1], &p[2], &p[3]);
        MdlMul22(t[0], t[1], t[2], t[3], p[0], p[1], p[2], p[3], &g[0], &g[1], &g[2], &g[3]);
        MdlIntExpA(a0, a1, T - ht, &h[0], &h[1], &h[2], &h[3]);
        SetMx(M_F, f);
        SetMx(M_T, t);
        SetMx(M_P, p);
        SetMx(M_G, g);
        SetMx(M_H, h);
    }

    // Cold start of the model: state zero and idel zeros ahead of the first sample.
    void ColdStart() const
    {
        XSetStatDouble(b, S_X10, 0.0);
        XSetStatDouble(b, S_X20, 0.0);
        PushZeros(Ring(), IdelInUse(b, nIdel, Ring()));
    }

    // One period: the input u enters the ring; the sample of idel periods ago drives the first
    // ht of the period, the one after it the rest. y comes from the state before the update.
    void Step(double u) const
    {
        _XABV* B = Ring();
        XPushDouble(B, u);
        const XLONG idel = IdelInUse(b, nIdel, B);
        const double ua = Sample(B, idel);
        const double ub = Sample(B, idel - 1);
        const double x1 = XStatDouble(b, S_X10), x2 = XStatDouble(b, S_X20);
        const double n1 = Mx(M_F) * x1 + Mx(M_F + 1) * x2 + Mx(M_G + 1) * ua + Mx(M_H + 1) * ub;
        const double n2 = Mx(M_F + 2) * x1 + Mx(M_F + 3) * x2 + Mx(M_G + 3) * ua + Mx(M_H + 3) * ub;
        XSetPinDouble(b->GetOutAddr(0), XStatDouble(b, S_B0) * x1 + XStatDouble(b, S_B1) * x2);
        XSetStatDouble(b, S_X10, n1);
        XSetStatDouble(b, S_X20, n2);
    }
};

// Coefficients of k0 / ((tau1 s + 1)(tau2 s + 1)) with time constants of at least one period,
// and the matrices (MDL and MDLI).
XSHORT TakeLagParams(const Sod2& m, XSHORT nRtau1, double k0, double del, double tau1,
                     double tau2)
{
    const double T = m.b->GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const XSHORT r = CheckRing(m.Ring());
    if (r != XR_OK)
        return r;
    const double rtau1 = tau1 > T ? tau1 : T;
    const double rtau2 = tau2 > T ? tau2 : T;
    XSetStatDouble(m.b, nRtau1, rtau1);
    XSetStatDouble(m.b, static_cast<XSHORT>(nRtau1 + 1), rtau2);
    m.TakeDeadTime(del, T);
    const double P = rtau1 * rtau2;
    XSetStatDouble(m.b, S_B0, k0 / P);
    XSetStatDouble(m.b, S_B1, 0.0);
    XSetStatDouble(m.b, S_A0, 1.0 / P);
    XSetStatDouble(m.b, S_A1, (rtau1 + rtau2) / P);
    m.TakeMatrices(T);
    return XR_OK;
}

}  // namespace

// ---- MDL ------------------------------------------------------------------------------------

namespace {
constexpr Sod2 MdlOf(XBlock* b) { return Sod2{b, MDL::STAT_RDEL, MDL::STAT_F11, MDL::STAT_IDEL}; }
}  // namespace

XSHORT MDL::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    return TakeLagParams(MdlOf(this), STAT_RTAU1, XInDouble(this, IN_K0), XInDouble(this, IN_DEL),
                         XInDouble(this, IN_TAU1), XInDouble(this, IN_TAU2));
}

XSHORT MDL::Init(XBYTE bWarm)
{
    XSHORT r = CheckRing(GetArrAddr(ARR_B));
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XBufReset(GetArrAddr(ARR_B));
    r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    MdlOf(this).ColdStart();
    return XR_OK;
}

XSHORT MDL::Step()
{
    const XSHORT r = CheckRing(GetArrAddr(ARR_B));
    if (r != XR_OK)
        return r;
    MdlOf(this).Step(XInDouble(this, IN_U));
    return XR_OK;
}

// ---- MDLI -----------------------------------------------------------------------------------

namespace {
constexpr Sod2 MdliOf(XBlock* b)
{
    return Sod2{b, MDLI::STAT_RDEL, MDLI::STAT_F11, MDLI::STAT_IDEL};
}
}  // namespace

XSHORT MDLI::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    XSHORT r = CheckRing(B);
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XBufReset(B);
    r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatDouble(this, STAT_X10, 0.0);
    XSetStatDouble(this, STAT_X20, 0.0);
    PushZeros(B, RingItems(B));
    XSetStatDouble(this, STAT_XK0, 0.0);
    XSetStatDouble(this, STAT_XDEL, 0.0);
    XSetStatDouble(this, STAT_XTAU1, 1.0);
    XSetStatDouble(this, STAT_XTAU2, 2.0);
    return XR_OK;
}

XSHORT MDLI::Step()
{
    const XSHORT r = CheckRing(GetArrAddr(ARR_B));
    if (r != XR_OK)
        return r;
    const double k0 = XInDouble(this, IN_K0), del = XInDouble(this, IN_DEL);
    const double tau1 = XInDouble(this, IN_TAU1), tau2 = XInDouble(this, IN_TAU2);
    if (k0 != XStatDouble(this, STAT_XK0) || del != XStatDouble(this, STAT_XDEL) ||
        tau1 != XStatDouble(this, STAT_XTAU1) || tau2 != XStatDouble(this, STAT_XTAU2)) {
        XSetStatDouble(this, STAT_XK0, k0);
        XSetStatDouble(this, STAT_XDEL, del);
        XSetStatDouble(this, STAT_XTAU1, tau1);
        XSetStatDouble(this, STAT_XTAU2, tau2);
        const XSHORT rc = TakeLagParams(MdliOf(this), STAT_RTAU1, k0, del, tau1, tau2);
        if (rc != XR_OK)
            return rc;
    }
    MdliOf(this).Step(XInDouble(this, IN_U));
    return XR_OK;
}

// ---- SOPDT ----------------------------------------------------------------------------------

namespace {
constexpr Sod2 SopdtOf(XBlock* b)
{
    return Sod2{b, SOPDT::STAT_RDEL, SOPDT::STAT_F11, SOPDT::STAT_IDEL};
}
}  // namespace

XSHORT SOPDT::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const Sod2 m = SopdtOf(this);
    const XSHORT r = CheckRing(m.Ring());
    if (r != XR_OK)
        return r;
    const double tau1 = XInDouble(this, IN_TAU1), tau2 = XInDouble(this, IN_TAU2),
                 om = XInDouble(this, IN_OM);
    const double rtau1 = tau1 > T ? tau1 : T;
    const double rtau2 = tau2 > T ? tau2 : T;
    const double rom = om > 0.0 ? om : 100.0 * T;
    XSetStatDouble(this, STAT_RTAU1, rtau1);
    XSetStatDouble(this, STAT_RTAU2, rtau2);
    XSetStatDouble(this, STAT_ROM, rom);
    m.TakeDeadTime(XInDouble(this, IN_DEL), T);
    const double k0 = XInDouble(this, IN_K0), tau = XInDouble(this, IN_TAU);
    bool bSet = true;
    double b0 = 0.0, b1 = 0.0, a0 = 0.0, a1 = 0.0;
    switch (XInLong(this, IN_ITF)) {
    case 1:
        b0 = XInDouble(this, IN_PB0);
        b1 = XInDouble(this, IN_PB1);
        a0 = XInDouble(this, IN_PA0);
        a1 = XInDouble(this, IN_PA1);
        break;
    case 2: {
        const double P = rtau1 * rtau2;
        b0 = k0 / P;
        b1 = k0 * tau / P;
        a0 = 1.0 / P;
        a1 = (rtau1 + rtau2) / P;
        break;
    }
    case 3:
        b0 = k0 * rom * rom;
        b1 = k0 * rom * tau;
        a0 = rom * rom;
        a1 = 2.0 * XInDouble(this, IN_XI) * rom;
        break;
    case 4:
        b0 = k0 / rtau1;
        b1 = k0 * tau / rtau1;
        a0 = 0.0;
        a1 = 1.0 / rtau1;
        break;
    default: bSet = false; break;  // the coefficients in use stay
    }
    if (bSet) {
        XSetStatDouble(this, STAT_B0, b0);
        XSetStatDouble(this, STAT_B1, b1);
        XSetStatDouble(this, STAT_A0, a0);
        XSetStatDouble(this, STAT_A1, a1);
    }
    m.TakeMatrices(T);
    return XR_OK;
}

XSHORT SOPDT::Init(XBYTE bWarm)
{
    XSHORT r = CheckRing(GetArrAddr(ARR_B));
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XBufReset(GetArrAddr(ARR_B));
    r = InitInputs();
    if (r != XR_OK)
        return r;
    if (!bWarm)
        SopdtOf(this).ColdStart();
    auto traced = [this] { return XPrintEnabled(kModelTrace) && (GetRTFlags() & XRTF_TRACE); };
    auto s = [this](XSHORT i) { return XStatDouble(this, i); };
    if (traced())
        dPrint(kModelTrace, u"SOPDT, f11,f12,f21,f22: %f %f %f %f\n", s(STAT_F11), s(STAT_F12),
               s(STAT_F21), s(STAT_F22));
    if (traced())
        dPrint(kModelTrace, u"SOPDT, g11,g12,g21,g22: %f %f %f %f\n", s(STAT_G11), s(STAT_G12),
               s(STAT_G21), s(STAT_G22));
    if (traced())
        dPrint(kModelTrace, u"SOPDT, h11,h12,h21,h22: %f %f %f %f\n", s(STAT_H11), s(STAT_H12),
               s(STAT_H21), s(STAT_H22));
    if (traced())
        dPrint(kModelTrace, u"SOPDT, p11,p12,p21,p22,ht: %f %f %f %f %f\n", s(STAT_P11),
               s(STAT_P12), s(STAT_P21), s(STAT_P22), s(STAT_HT));
    return XR_OK;
}

XSHORT SOPDT::Step()
{
    const XSHORT r = CheckRing(GetArrAddr(ARR_B));
    if (r != XR_OK)
        return r;
    SopdtOf(this).Step(XInDouble(this, IN_U));
    return XR_OK;
}

// ---- FOPDT ----------------------------------------------------------------------------------

XSHORT FOPDT::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = CheckRing(B);
    if (r != XR_OK)
        return r;
    const double del = XInDouble(this, IN_DEL), tau = XInDouble(this, IN_TAU);
    const double rdel = del >= 0.0 ? del : 0.0;
    const double rtau1 = tau > T ? tau : T;
    XLONG idel;
    double ht;
    SplitDeadTime(rdel, T, RingItems(B), &idel, &ht);
    XSetStatDouble(this, STAT_RDEL, rdel);
    XSetStatDouble(this, STAT_RTAU1, rtau1);
    XSetStatDouble(this, STAT_TAU, ht);
    XSetPinLong(GetStatAddr(STAT_IDEL), idel);
    const double eb = std::exp(-(T - ht) / rtau1);
    XSetStatDouble(this, STAT_F, std::exp(-T / rtau1));
    XSetStatDouble(this, STAT_G, eb * (1.0 - std::exp(-ht / rtau1)));
    XSetStatDouble(this, STAT_H, 1.0 - eb);
    return XR_OK;
}

XSHORT FOPDT::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    XSHORT r = CheckRing(B);
    if (r != XR_OK)
        return r;
    if (!bWarm)
        XBufReset(B);
    r = InitInputs();
    if (r != XR_OK || bWarm)
        return r;
    XSetStatDouble(this, STAT_X10, 0.0);
    PushZeros(B, IdelInUse(this, STAT_IDEL, B));
    return XR_OK;
}

XSHORT FOPDT::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = CheckRing(B);
    if (r != XR_OK)
        return r;
    XPushDouble(B, XInDouble(this, IN_U));
    const XLONG idel = IdelInUse(this, STAT_IDEL, B);
    const double ua = Sample(B, idel);
    const double ub = Sample(B, idel - 1);
    const double x = XStatDouble(this, STAT_X10);
    XSetPinDouble(GetOutAddr(OUT_Y), XInDouble(this, IN_K0) * x);
    XSetStatDouble(this, STAT_X10,
                   XStatDouble(this, STAT_F) * x + XStatDouble(this, STAT_G) * ua +
                       XStatDouble(this, STAT_H) * ub);
    return XR_OK;
}

// ---- MVD ------------------------------------------------------------------------------------

XSHORT MVD::Start(XBYTE bWarm)
{
    if (bWarm)
        return XR_OK;
    XSetStatDouble(this, STAT_YI, XInDouble(this, IN_Y0));
    XSetStatDouble(this, STAT_U0, 0.0);
    return XR_OK;
}

XSHORT MVD::Step()
{
    const double T = GetPeriod();
    if (!(T > 0.0))
        return XR_NO_PERIOD;
    const bool up = XInBool(this, IN_UP), dn = XInBool(this, IN_DN);
    const double d = up && !dn ? 1.0 : dn && !up ? -1.0 : 0.0;
    // A transition time of zero or less (or not a number) is the smallest positive one: the
    // valve then runs to its limit in one step, never to an infinite position.
    const double tv = XInDouble(this, IN_TV) > 0.0 ? XInDouble(this, IN_TV) : DBL_MIN;
    const double k = std::min(T / (2.0 * tv), DBL_MAX);
    double yi = XStatDouble(this, STAT_YI) + (d + XStatDouble(this, STAT_U0)) * k;
    XSetStatDouble(this, STAT_U0, d);
    const double lolim = XInDouble(this, IN_LOLIM), hilim = XInDouble(this, IN_HILIM);
    if (yi <= lolim) {
        yi = lolim;
        XSetPinBool(GetOutAddr(OUT_LS), true);
    } else if (yi >= hilim) {
        yi = hilim;
        XSetPinBool(GetOutAddr(OUT_HS), true);
    } else {
        XSetPinBool(GetOutAddr(OUT_HS), false);
        XSetPinBool(GetOutAddr(OUT_LS), false);
    }
    XSetStatDouble(this, STAT_YI, yi);
    XSetPinDouble(GetOutAddr(OUT_Y), yi);
    return XR_OK;
}
