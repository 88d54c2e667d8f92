// Window estimators, running statistics and sample delays over a sample ring: class
// constants and cycle.
#include "AnalogWindow.h"

#include <cmath>

#include "AnalogUtil.h"
#include "BasicLib.h"

using namespace analog;

namespace {

// The window n of DER, AVG and EVAR brought into 1 .. K - 2 for a ring of K elements.
XLONG WindowLength(XLONG n, XLONG K)
{
    if (n > 0 && n > K - 2)
        n = K - 2;
    if (n <= 0)
        n = 1;
    return n;
}

// Corrects the input n of DER, AVG and EVAR to the ring and writes it back.
XLONG CorrectWindow(XBlock* b, XSHORT nInN, const _XABV* pRing)
{
    const XLONG n = WindowLength(InL(b, nInN), RingCapacity(pRing));
    XSetPinLong(&b->GetInAddr(nInN)->xav, n);
    return n;
}

void PushZeros(_XABV* pRing, XLONG n)
{
    for (XLONG i = 0; i < n; ++i)
        XPushDouble(pRing, 0.0);
}

}  // namespace

// ---- DER ----------------------------------------------------------------------------------------

const _XII DER::s_aDERInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"RUN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"tp", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"n", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(10)),
};
const _XOI DER::s_aDEROutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"z", XAVDefDouble(0.0)),
    XOutPin(u"RDY", XAVDefBool(0)),
};
const _XSI DER::s_aDERStatInit[] = {
    XOutPin(u"s1", XAVDefDouble(0.0)),  XOutPin(u"ss1", XAVDefDouble(0.0)),
    XOutPin(u"s2", XAVDefDouble(0.0)),  XOutPin(u"ss2", XAVDefDouble(0.0)),
    XOutPin(u"c1", XAVDefDouble(0.0)),  XOutPin(u"c2", XAVDefDouble(0.0)),
    XOutPin(u"is1", XAVDefLong(0)),     XOutPin(u"is2", XAVDefLong(0)),
    XOutPin(u"nsw", XAVDefLong(0)),     XOutPin(u"SW1", XAVDefBool(0)),
};
const _XABI DER::s_aDERArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 1002)),
};
XBLOCK_DEFINE(DER, u"DER", XLibClsid(0x437), 37225, kLibAnalog, 0, In, Out, Stat, Arr);

XSHORT DER::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const double n = CorrectWindow(this, IN_N, GetArrAddr(ARR_B));
    SetStD(this, STAT_C1, 6 / (((T * n) * (n + 1)) * (n + 2)));
    SetStD(this, STAT_C2, (T * n) / 2);
    return XR_OK;
}

XSHORT DER::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (!bWarm)
        XBufReset(B);
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    if (bWarm)
        return XR_OK;
    PushZeros(B, WindowLength(InL(this, IN_N), RingCapacity(B)) + 1);
    for (XSHORT i : {STAT_S1, STAT_SS1, STAT_S2, STAT_SS2})
        SetStD(this, i, 0.0);
    SetStL(this, STAT_IS1, 0);
    SetStL(this, STAT_IS2, 0);
    SetStL(this, STAT_NSW, 0);
    SetStB(this, STAT_SW1, true);
    SetOutD(this, OUT_Z, 0.0);
    SetOutD(this, OUT_Y, 0.0);
    SetOutB(this, OUT_RDY, false);
    return XR_OK;
}

XSHORT DER::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG n = WindowLength(InL(this, IN_N), RingCapacity(B));
    const double u = InD(this, IN_U);
    XPushDouble(B, u);
    const double uo = *XBufItemD(B, -(n + 2));
    const double n1 = static_cast<double>(n) + 1;

    // Both sum sets take the new sample; a full set also drops the one leaving the window.
    struct Set {
        XSHORT s, ss, is;
    };
    for (const Set& k : {Set{STAT_S1, STAT_SS1, STAT_IS1}, Set{STAT_S2, STAT_SS2, STAT_IS2}}) {
        const double s = StD(this, k.s);
        const double ss = StD(this, k.ss);
        const XLONG is = StL(this, k.is);
        if (is < n + 1) {
            SetStD(this, k.ss, ss + s);
            SetStD(this, k.s, s + u);
            SetStL(this, k.is, is + 1);
        } else {
            SetStD(this, k.ss, (ss + s) - n1 * uo);
            SetStD(this, k.s, (s + u) - uo);
        }
    }
    const bool bSw1 = StB(this, STAT_SW1);
    const double s = StD(this, bSw1 ? STAT_S1 : STAT_S2);
    const double ss = StD(this, bSw1 ? STAT_SS1 : STAT_SS2);
    const XLONG m = StL(this, bSw1 ? STAT_IS1 : STAT_IS2);

    const XLONG nsw = StL(this, STAT_NSW);
    if (nsw < n + 5) {
        SetStL(this, STAT_NSW, nsw + 1);
    } else {
        // The set in use restarts from zero; the other one, complete, takes over.
        SetStL(this, STAT_NSW, 0);
        SetStB(this, STAT_SW1, !bSw1);
        SetStD(this, bSw1 ? STAT_S1 : STAT_S2, 0.0);
        SetStD(this, bSw1 ? STAT_SS1 : STAT_SS2, 0.0);
        SetStL(this, bSw1 ? STAT_IS1 : STAT_IS2, 0);
    }

    const double d = StD(this, STAT_C1) * ((s * n) - (2 * ss));
    const double w = s / n1 + StD(this, STAT_C2) * d;
    if (InB(this, IN_RUN)) {
        SetOutD(this, OUT_Y, d);
        SetOutD(this, OUT_Z, d * InD(this, IN_TP) + w);
    } else {
        SetOutD(this, OUT_Y, 0.0);
        SetOutD(this, OUT_Z, u);
    }
    SetOutB(this, OUT_RDY, n < m);
    return XR_OK;
}

// ---- AVG ----------------------------------------------------------------------------------------

const _XII AVG::s_aAVGInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"n", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(10)),
};
const _XOI AVG::s_aAVGOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI AVG::s_aAVGStatInit[] = {
    XOutPin(u"s1", XAVDefDouble(0.0)), XOutPin(u"s2", XAVDefDouble(0.0)),
    XOutPin(u"is1", XAVDefLong(0)),    XOutPin(u"is2", XAVDefLong(0)),
    XOutPin(u"nsw", XAVDefLong(0)),    XOutPin(u"SW1", XAVDefBool(0)),
};
const _XABI AVG::s_aAVGArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 10002)),
};
XBLOCK_DEFINE(AVG, u"AVG", XLibClsid(0x43A), 37200, kLibAnalog, 0, In, Out, Stat, Arr);

XSHORT AVG::OnParamChange()
{
    XBlock::OnParamChange();
    CorrectWindow(this, IN_N, GetArrAddr(ARR_B));
    return XR_OK;
}

XSHORT AVG::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (!bWarm)
        XBufReset(B);
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    if (bWarm)
        return XR_OK;
    PushZeros(B, WindowLength(InL(this, IN_N), RingCapacity(B)));
    SetStD(this, STAT_S1, 0.0);
    SetStD(this, STAT_S2, 0.0);
    SetStL(this, STAT_IS1, 0);
    SetStL(this, STAT_IS2, 0);
    SetStL(this, STAT_NSW, 0);
    SetStB(this, STAT_SW1, true);
    SetOutD(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT AVG::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG n = WindowLength(InL(this, IN_N), RingCapacity(B));
    XPushDouble(B, InD(this, IN_U));
    const double a = *XBufItemD(B, -1);
    const double uo = *XBufItemD(B, -(n + 1));
    for (XSHORT k : {0, 1}) {
        const XSHORT iS = k == 0 ? STAT_S1 : STAT_S2;
        const XSHORT iN = k == 0 ? STAT_IS1 : STAT_IS2;
        const XLONG is = StL(this, iN);
        if (is < n) {
            SetStD(this, iS, StD(this, iS) + a);
            SetStL(this, iN, is + 1);
        } else {
            SetStD(this, iS, (StD(this, iS) + a) - uo);
        }
    }
    const bool bSw1 = StB(this, STAT_SW1);
    const XLONG m = StL(this, bSw1 ? STAT_IS1 : STAT_IS2);
    // A set in use has counted at least one sample; a count from a damaged configuration
    // holds the output instead of dividing by it.
    if (m > 0)
        SetOutD(this, OUT_Y, StD(this, bSw1 ? STAT_S1 : STAT_S2) / m);
    const XLONG nsw = StL(this, STAT_NSW);
    if (nsw < n + 2) {
        SetStL(this, STAT_NSW, nsw + 1);
    } else {
        SetStL(this, STAT_NSW, 0);
        SetStB(this, STAT_SW1, !bSw1);
        SetStD(this, bSw1 ? STAT_S1 : STAT_S2, 0.0);
        SetStL(this, bSw1 ? STAT_IS1 : STAT_IS2, 0);
    }
    return XR_OK;
}

// ---- EVAR ---------------------------------------------------------------------------------------

const _XII EVAR::s_aEVARInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"n", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(100)),
};
const _XOI EVAR::s_aEVAROutInit[] = {
    XOutPin(u"mu", XAVDefDouble(0.0)),
    XOutPin(u"si", XAVDefDouble(0.0)),
};
const _XSI EVAR::s_aEVARStatInit[] = {
    XOutPin(u"s11", XAVDefDouble(0.0)), XOutPin(u"s12", XAVDefDouble(0.0)),
    XOutPin(u"s21", XAVDefDouble(0.0)), XOutPin(u"s22", XAVDefDouble(0.0)),
    XOutPin(u"is1", XAVDefLong(0)),     XOutPin(u"is2", XAVDefLong(0)),
    XOutPin(u"nsw", XAVDefLong(0)),     XOutPin(u"SW1", XAVDefBool(0)),
};
const _XABI EVAR::s_aEVARArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 10002)),
};
XBLOCK_DEFINE(EVAR, u"EVAR", XLibClsid(0x448), 37234, kLibAnalog, 0, In, Out, Stat, Arr);

XSHORT EVAR::OnParamChange()
{
    XBlock::OnParamChange();
    CorrectWindow(this, IN_N, GetArrAddr(ARR_B));
    return XR_OK;
}

XSHORT EVAR::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (!bWarm)
        XBufReset(B);
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    if (bWarm)
        return XR_OK;
    XBufReset(B);
    PushZeros(B, WindowLength(InL(this, IN_N), RingCapacity(B)));
    for (XSHORT i : {STAT_S11, STAT_S12, STAT_S21, STAT_S22})
        SetStD(this, i, 0.0);
    SetStL(this, STAT_IS1, 0);
    SetStL(this, STAT_IS2, 0);
    SetStL(this, STAT_NSW, 0);
    SetOutD(this, OUT_MU, 0.0);
    SetOutD(this, OUT_SI, 0.0);
    SetStB(this, STAT_SW1, true);
    return XR_OK;
}

XSHORT EVAR::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG n = WindowLength(InL(this, IN_N), RingCapacity(B));
    XPushDouble(B, InD(this, IN_U));
    const double v = *XBufItemD(B, -1);
    const double w = *XBufItemD(B, -(n + 1));
    struct Acc {
        XSHORT s, q, k;
    };
    for (const Acc& a : {Acc{STAT_S11, STAT_S12, STAT_IS1}, Acc{STAT_S21, STAT_S22, STAT_IS2}}) {
        const XLONG k = StL(this, a.k);
        if (k < n) {
            SetStD(this, a.s, StD(this, a.s) + v);
            SetStD(this, a.q, StD(this, a.q) + v * v);
            SetStL(this, a.k, k + 1);
        } else {
            SetStD(this, a.s, StD(this, a.s) + v - w);
            SetStD(this, a.q, StD(this, a.q) + v * v - w * w);
        }
    }
    const bool bSw1 = StB(this, STAT_SW1);
    const Acc use = bSw1 ? Acc{STAT_S11, STAT_S12, STAT_IS1} : Acc{STAT_S21, STAT_S22, STAT_IS2};
    const double S = StD(this, use.s);
    const double Q = StD(this, use.q);
    const XLONG k = StL(this, use.k);
    if (k > 0) {
        // k * k in double: a ring may be larger than the square root of the Long range.
        const double kd = k;
        const double var = Q / kd - S * S / (kd * kd);
        SetOutD(this, OUT_MU, S / kd);
        // Rounding can leave a constant window's variance a little below zero.
        SetOutD(this, OUT_SI, std::sqrt(var > 0 ? var : 0.0));
    }
    const XLONG nsw = StL(this, STAT_NSW);
    if (nsw < n + 2) {
        SetStL(this, STAT_NSW, nsw + 1);
        return XR_OK;
    }
    SetStL(this, STAT_NSW, 0);
    SetStD(this, use.s, 0.0);
    SetStD(this, use.q, 0.0);
    SetStL(this, use.k, 0);
    SetStB(this, STAT_SW1, !bSw1);
    return XR_OK;
}

// ---- MINMAX -------------------------------------------------------------------------------------

const _XII MINMAX::s_aMINMAXInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPinR(u"n", XIF_PARAM, XTM_INTEGER, 1, 100000, XAVDefLong(100)),
};
const _XOI MINMAX::s_aMINMAXOutInit[] = {
    XOutPin(u"ymin", XAVDefDouble(0.0)),
    XOutPin(u"ymax", XAVDefDouble(0.0)),
    XOutPin(u"RDY", XAVDefBool(0)),
};
const _XABI MINMAX::s_aMINMAXArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 1000)),
};
XBLOCK_DEFINE(MINMAX, u"MINMAX", XLibClsid(0x44F), -1, kLibAnalog, 0, In, Out, Arr);

XSHORT MINMAX::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (!bWarm)
        XBufReset(B);
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    return SampleRingCheck(B, 1);
}

XSHORT MINMAX::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 1))
        return rc;
    if (InB(this, IN_R1))
        XBufReset(B);
    const double u = InD(this, IN_U);
    XPushDouble(B, u);
    XLONG m = XArrItemCount(B);
    const XLONG n = InL(this, IN_N);
    if (m < n) {
        SetOutB(this, OUT_RDY, false);
    } else {
        SetOutB(this, OUT_RDY, true);
        m = n;
    }
    double lo = u, hi = u;
    for (XLONG i = 1; i < m; ++i) {
        const double x = *XBufItemD(B, -(i + 1));
        if (x < lo)
            lo = x;
        if (x > hi)
            hi = x;
    }
    SetOutD(this, OUT_YMIN, lo);
    SetOutD(this, OUT_YMAX, hi);
    return XR_OK;
}

// ---- DEL ----------------------------------------------------------------------------------------

const _XII DEL::s_aDELInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
    XInPin(u"y0", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"n", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(10)),
};
const _XOI DEL::s_aDELOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
    XOutPin(u"RDY", XAVDefBool(0)),
};
const _XSI DEL::s_aDELStatInit[] = {
    XOutPin(u"is", XAVDefLong(0)),
};
const _XABI DEL::s_aDELArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 1000)),
};
XBLOCK_DEFINE(DEL, u"DEL", XLibClsid(0x438), 37223, kLibAnalog, 0, In, Out, Stat, Arr);

XSHORT DEL::Init(XBYTE bWarm)
{
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 1))
        return rc;
    if (bWarm)
        return XR_OK;
    XBufReset(B);
    SetStL(this, STAT_IS, 0);
    SetOutD(this, OUT_Y, 0.0);
    SetOutB(this, OUT_RDY, false);
    return XR_OK;
}

XSHORT DEL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 1))
        return rc;
    if (InB(this, IN_R1)) {
        SetStL(this, STAT_IS, 0);
        XBufReset(B);
    }
    XPushDouble(B, InD(this, IN_U));
    const XLONG is = StL(this, STAT_IS);
    if (is < InL(this, IN_N)) {
        SetStL(this, STAT_IS, is + 1);
        SetOutD(this, OUT_Y, InD(this, IN_Y0));
        SetOutB(this, OUT_RDY, false);
    } else {
        double y = 0.0;
        XPopDouble(B, &y);
        SetOutD(this, OUT_Y, y);
        SetOutB(this, OUT_RDY, true);
    }
    return XR_OK;
}

// ---- DELM ---------------------------------------------------------------------------------------

const _XII DELM::s_aDELMInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"del", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
};
const _XOI DELM::s_aDELMOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI DELM::s_aDELMStatInit[] = {
    XOutPin(u"n", XAVDefLong(0)),
};
const _XABI DELM::s_aDELMArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 10000)),
};
XBLOCK_DEFINE(DELM, u"DELM", XLibClsid(0x439), 37224, kLibAnalog, 0, In, Out, Stat, Arr);

XSHORT DELM::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const XLONG K = RingCapacity(GetArrAddr(ARR_B));
    const double q = InD(this, IN_DEL) / T + 0.5;
    XLONG n;
    if (q >= K - 1)
        n = K - 2;
    else if (q >= 0)
        n = static_cast<XLONG>(q);
    else
        n = StL(this, STAT_N);  // a negative or undefined delay keeps the delay in force
    SetStL(this, STAT_N, Clamp(n, 0, K - 2 < 0 ? 0 : K - 2));
    return XR_OK;
}

XSHORT DELM::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (!bWarm)
        XBufReset(B);
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (const XSHORT rc = SampleRingCheck(B, 2))
        return rc;
    if (bWarm)
        return XR_OK;
    XBufReset(B);
    PushZeros(B, StL(this, STAT_N));
    SetOutD(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT DELM::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 2))
        return rc;
    const XLONG n = Clamp(StL(this, STAT_N), 0, RingCapacity(B) - 2);
    XPushDouble(B, InD(this, IN_U));
    SetOutD(this, OUT_Y, *XBufItemD(B, -(n + 1)));
    return XR_OK;
}

// ---- VDEL ---------------------------------------------------------------------------------------

const _XII VDEL::s_aVDELInInit[] = {
    XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"d", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
};
const _XOI VDEL::s_aVDELOutInit[] = {
    XOutPin(u"y", XAVDefDouble(0.0)),
};
const _XSI VDEL::s_aVDELStatInit[] = {
    XOutPin(u"n", XAVDefLong(0)),
};
const _XABI VDEL::s_aVDELArrInit[] = {
    XArrPin(u"B", XABVDouble(kRingFlags, 10000)),
};
XBLOCK_DEFINE(VDEL, u"VDEL", XLibClsid(0x446), 37458, kLibAnalog, 0, In, Out, Stat, Arr);

XSHORT VDEL::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (!bWarm)
        XBufReset(B);
    XSHORT r = InitInputs();
    if (r != XR_OK)
        return r;
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    if (bWarm)
        return XR_OK;
    const double y0 = InD(this, IN_Y0);
    const XLONG K = RingCapacity(B);
    for (XLONG i = 0; i < K; ++i)
        XPushDouble(B, y0);
    SetOutD(this, OUT_Y, y0);
    return XR_OK;
}

XSHORT VDEL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG K = RingCapacity(B);
    const double d = InD(this, IN_D);
    XLONG n = 0;
    double f = 0.0;
    if (d > 0) {
        const double w = d / T;
        if (w >= K - 2) {
            n = K - 3;
        } else {
            n = static_cast<XLONG>(w);
            f = (d - n * T) / T;
        }
    }
    SetStL(this, STAT_N, n);
    XPushDouble(B, InD(this, IN_U));
    const double a = *XBufItemD(B, -(n + 1));
    const double b = *XBufItemD(B, -(n + 2));
    SetOutD(this, OUT_Y, (1 - f) * a + f * b);
    return XR_OK;
}
