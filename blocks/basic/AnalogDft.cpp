// Running discrete Fourier transform RDFT: the cycle (pins and class constants are in the
// header).
//
// Each analysed frequency i has a window of N_i samples, a whole number of its periods, and
// a complex coefficient X_i that is updated in every step: the new sample enters, the sample
// that leaves the window is taken out, and the sum turns by one sample's phase. A second
// accumulator Y_i runs from zero beside it and replaces it each time the longest window has
// passed, so that rounding errors of the sliding sums cannot pile up.
#include "AnalogDft.h"

#include <cmath>

#include "AnalogUtil.h"
#include "common/XArrPins.h"
#include "BasicLib.h"
#include "blocks/XBlockDefCycle.h"

template class XBlockDef<RDFT>;

using namespace analog;

namespace {

constexpr XLONG kMaxFreqs = 16;   // analysed frequencies at most
constexpr XLONG kParPerFreq = 5;  // cos phi, sin phi, cos(-N phi), sin(-N phi), N
constexpr double kPi = 3.141592653589793;
constexpr double kDegPerRad = 57.29577951308232;

// Phases of the analysis (state istate).
enum : XLONG { kFailed = -1, kFilling = 0, kRunning = 1, kWaiting = 10 };

}  // namespace

XSHORT RDFT::CheckArrays()
{
    static const struct {
        XSHORT arr;
        XLONG nMin;
    } kArrays[] = {{ARR_FREQ2, 0}, {ARR_AAMP, kMaxFreqs},     {ARR_APHI, kMaxFreqs},
                   {ARR_ARE, 2 * kMaxFreqs}, {ARR_AIM, 2 * kMaxFreqs},
                   {ARR_PARX, kParPerFreq * kMaxFreqs}};
    for (const auto& a : kArrays)
        if (const XSHORT r = DoubleArrayCheck(GetArrAddr(a.arr), a.nMin))
            return r;
    return SampleRingCheck(GetArrAddr(ARR_B), 1);
}

void RDFT::Fail()
{
    XSetStatLong(this, STAT_ISTATE, kFailed);
    XSetOutBool(this, OUT_E, true);
    XSetOutLong(this, OUT_IE, XR_INVALID_PARAM);
}

XSHORT RDFT::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    if (const XSHORT r = CheckArrays())
        return r;
    const _XABV* pFreq2 = GetArrAddr(ARR_FREQ2);
    const _XABV* pParX = GetArrAddr(ARR_PARX);
    const XLONG nharm = XInLong(this, IN_NHARM);
    XLONG nx;
    if (nharm >= 1) {
        nx = nharm;
    } else {
        // The base frequency and the list: the elements freq2 holds from its start (an empty
        // list adds none; a list that does not start at element 0 is not used).
        XLONG nList = -1;
        if (pFreq2->lTail == 0 && pFreq2->lHead >= 0)
            nList = pFreq2->lHead / kDoubleSize;
        else if (pFreq2->lHead < 0)
            nList = 0;
        const XLONG nCap = XArrCapacity(pFreq2);
        nx = (nList > nCap ? nCap : nList) + 1;
    }
    // The base frequency is always analysed.
    nx = Clamp(nx, 1, kMaxFreqs);
    XSetStatLong(this, STAT_NX, nx);
    const double M1 = static_cast<double>(RingCapacity(GetArrAddr(ARR_B)) - 1);
    const double nper =
        XInLong(this, IN_NPER) < 1 ? 1.0 : static_cast<double>(XInLong(this, IN_NPER));
    const double freq = XInDouble(this, IN_FREQ);
    const bool bHertz = XInLong(this, IN_IFRUNIT) == 1;
    XLONG mx = 0;
    for (XLONG i = 0; i < nx; ++i) {
        double w = i == 0 ? freq : (nharm >= 1 ? (i + 1) * freq : *XArrItemD(pFreq2, i - 1));
        if (bHertz)
            w *= kTwoPi;
        const double phi = w * T;
        double* par = XArrItemD(pParX, kParPerFreq * i);
        // At most half the sampling frequency, and a whole period within M - 1 samples: the
        // sample leaving a window of N is read after the new one is pushed, so N <= M - 1.
        if (!(phi <= kPi && phi * M1 >= kTwoPi)) {
            if (i == 0) {
                Fail();
                XSetStatLong(this, STAT_MX, mx);
                return XR_FALSE;
            }
            par[4] = 0.0;
            continue;
        }
        double N = std::trunc(kTwoPi * nper / phi + 0.5);
        if (N > M1) {
            const double k = std::trunc(M1 * phi / 2 / kPi);
            N = std::trunc(kTwoPi * k / phi + 0.5);
            if (N > M1)
                N = M1;
        }
        if (N > mx)
            mx = static_cast<XLONG>(N);
        par[0] = std::cos(phi);
        par[1] = std::sin(phi);
        par[2] = std::cos(-N * phi);
        par[3] = std::sin(-N * phi);
        par[4] = N;
    }
    XSetStatLong(this, STAT_MX, mx);
    return XR_OK;
}

XSHORT RDFT::Init(XBYTE bWarm)
{
    static const XSHORT kRefs[][2] = {
        {OUT_AAMP, ARR_AAMP}, {OUT_APHI, ARR_APHI}, {OUT_ARE, ARR_ARE}, {OUT_AIM, ARR_AIM}};
    for (const auto& ref : kRefs)
        if (XAVType(GetOutAddr(ref[0])) == XAV_REFERENCE)
            XAVSetRef(GetOutAddr(ref[0]), GetArrAddr(ref[1]));
    if (const XSHORT r = CheckArrays())
        return r;
    if (!bWarm) {
        XBufReset(GetArrAddr(ARR_B));
        for (XSHORT a : {ARR_AAMP, ARR_APHI, ARR_ARE, ARR_AIM}) {
            _XABV* p = GetArrAddr(a);
            for (XLONG i = 0; i < XArrCapacity(p); ++i)
                *XArrItemD(p, i) = 0.0;
            p->lTail = 0;
            p->lHead = p->lByteSize;
        }
        XSetStatLong(this, STAT_ISTATE, kWaiting);
        XSetStatLong(this, STAT_TICK, 0);
        XSetOutDouble(this, OUT_THD, 0.0);
        XSetOutDouble(this, OUT_AMP, 0.0);
    }
    return InitInputs();
}

XSHORT RDFT::Step()
{
    if (const XSHORT r = CheckArrays())
        return r;
    if (XInBool(this, IN_HLD)) {
        XSetStatLong(this, STAT_TICK, 0);
        XSetStatLong(this, STAT_ISTATE, kWaiting);
        return XR_OK;
    }
    _XABV* B = GetArrAddr(ARR_B);
    const double u = XInDouble(this, IN_U);
    XPushDouble(B, u);
    const XLONG tick = Inc(XStatLong(this, STAT_TICK));
    XSetStatLong(this, STAT_TICK, tick);
    const XLONG nx = Clamp(XStatLong(this, STAT_NX), 0, kMaxFreqs);
    const XLONG M = RingCapacity(B);
    double* aAmp = XArrItemD(GetArrAddr(ARR_AAMP), 0);
    double* aPhi = XArrItemD(GetArrAddr(ARR_APHI), 0);
    double* aRe = XArrItemD(GetArrAddr(ARR_ARE), 0);
    double* aIm = XArrItemD(GetArrAddr(ARR_AIM), 0);
    const double* par = XArrItemD(GetArrAddr(ARR_PARX), 0);

    // Window length of frequency i; 0 (skipped) unless 1 <= N <= M - 1.
    auto windowOf = [&](XLONG i) -> XLONG {
        const double N = par[kParPerFreq * i + 4];
        return (N >= 1 && N <= M - 1) ? static_cast<XLONG>(N) : 0;
    };
    // One sliding step of the coefficient re + j im with the leaving sample's share s.
    auto slide = [&](XLONG i, double& re, double& im, double d, double s) {
        const double* p = par + kParPerFreq * i;
        const double pr = re + d * p[2] - s;
        const double qi = im + d * p[3];
        re = p[0] * pr - p[1] * qi;
        im = p[0] * qi + p[1] * pr;
    };

    switch (XStatLong(this, STAT_ISTATE)) {
    case kWaiting:
        for (XLONG i = 0; i < nx; ++i) {
            aAmp[i] = aPhi[i] = 0.0;
            aRe[i] = aRe[i + kMaxFreqs] = aIm[i] = aIm[i + kMaxFreqs] = 0.0;
        }
        XSetOutLong(this, OUT_IE, XR_IN_PROGRESS);
        XSetOutBool(this, OUT_E, true);
        if (XArrItemCount(B) > 3) {
            XSetStatLong(this, STAT_ISTATE, kFilling);
            XSetStatLong(this, STAT_TICK, 0);
        }
        break;
    case kFilling:
        for (XLONG i = 0; i < nx; ++i) {
            const XLONG N = windowOf(i);
            if (N == 0)
                continue;
            const double s = tick > N ? 2 * *XBufItemD(B, -(N + 1)) / N : 0.0;
            slide(i, aRe[i], aIm[i], 2 * u / N, s);
        }
        if (tick >= XStatLong(this, STAT_MX)) {
            XSetStatLong(this, STAT_ISTATE, kRunning);
            XSetStatLong(this, STAT_TICK, 0);
        }
        break;
    case kRunning: {
        const XLONG iph = XInLong(this, IN_IPHUNIT);
        for (XLONG i = 0; i < nx; ++i) {
            const XLONG N = windowOf(i);
            if (N == 0)
                continue;
            const double d = 2 * u / N;
            const double s = 2 * *XBufItemD(B, -(N + 1)) / N;
            slide(i, aRe[i], aIm[i], d, s);
            aAmp[i] = std::sqrt(aRe[i] * aRe[i] + aIm[i] * aIm[i]);
            if (iph > 0)
                aPhi[i] = (iph == 1 ? kDegPerRad : 1.0) * std::atan2(aIm[i], aRe[i]);
            slide(i, aRe[i + kMaxFreqs], aIm[i + kMaxFreqs], d, tick > N ? s : 0.0);
        }
        if (tick >= XStatLong(this, STAT_MX)) {
            for (XLONG i = 0; i < nx; ++i) {
                aRe[i] = aRe[i + kMaxFreqs];
                aIm[i] = aIm[i + kMaxFreqs];
                aRe[i + kMaxFreqs] = aIm[i + kMaxFreqs] = 0.0;
            }
            XSetStatLong(this, STAT_TICK, 0);
        }
        if (XInLong(this, IN_NHARM) > 1 && aAmp[0] != 0) {
            double sum = 0.0;
            for (XLONG i = 1; i < nx; ++i)
                sum += aAmp[i] * aAmp[i];
            XSetOutDouble(this, OUT_THD, 100 * std::sqrt(sum) / aAmp[0]);
        }
        XSetOutDouble(this, OUT_AMP, aAmp[0]);
        XSetOutBool(this, OUT_E, false);
        XSetOutLong(this, OUT_IE, XR_OK);
        break;
    }
    default:
        break;
    }
    return XR_OK;
}
