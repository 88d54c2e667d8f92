// Window estimators, running statistics and sample delays over a sample ring: the
// cycle (pins and class constants are in the header).
#include "AnalogWindow.h"

#include <cmath>
#include <initializer_list>

#include "AnalogUtil.h"
#include "common/XArrPins.h"
#include "BasicLib.h"
#include "blocks/XBlockDefCycle.h"

// Runs the cycle of the blocks that look back over recent samples held in a ring. A cold start
// empties the ring, and every block but MINMAX and DEL then prefills it; a warm start keeps the
// ring and the running state. A step checks the ring again and pushes the input before it reads
// back, so position -1 is the sample of this step and -(n + 1) the one n steps older. DER, AVG and
// EVAR share the window helpers and the pair of sum sets that SwitchSets alternates, while MINMAX
// scans the ring, DEL uses it as a queue, and DELM and VDEL read at a distance.
template class XBlockDef<DER>;
template class XBlockDef<AVG>;
template class XBlockDef<EVAR>;
template class XBlockDef<MINMAX>;
template class XBlockDef<DEL>;
template class XBlockDef<DELM>;
template class XBlockDef<VDEL>;

using namespace analog;

namespace {

// The window n of DER, AVG and EVAR brought into 1 .. K - 2 for a ring of K elements.
XLONG WindowLength(XLONG n, XLONG K)
{
    // The upper limit comes first and the lower one last, so a ring too small for a window still
    // gives 1: with K = 2 and n = 10, n becomes 0 and then 1. Such a ring is refused by the check
    // for 3 elements, not here.
    if (n > 0 && n > K - 2)
        n = K - 2;
    if (n <= 0)
        n = 1;
    return n;
}

// The window of DER, AVG and EVAR: their input n brought into the ring.
XLONG Window(const XBlock* b, XSHORT nInN, const _XABV* pRing)
{
    return WindowLength(XInLong(b, nInN), RingCapacity(pRing));
}

// Corrects the input n of DER, AVG and EVAR to the ring and writes it back.
XLONG CorrectWindow(XBlock* b, XSHORT nInN, const _XABV* pRing)
{
    const XLONG n = Window(b, nInN, pRing);
    // The pin then shows the length in force. The steps still go through Window themselves, so
    // their reads stay inside the ring whatever the pin holds later.
    XSetPinLong(&b->GetInAddr(nInN)->xav, n);
    return n;
}

// The start of Init of a block over ring B: B emptied on a cold start, the inputs refreshed
// (initInputs calls the class's InitInputs), then the ring checked for nMin elements. 0 when
// Init goes on.
template <class F>
XSHORT StartRing(_XABV* B, XBYTE bWarm, XLONG nMin, F initInputs)
{
    if (!bWarm)
        XBufReset(B);
    // An error of the inputs is returned ahead of one of the ring, because the ring is checked
    // last.
    const XSHORT r = initInputs();
    if (r != XR_OK)
        return r;
    return SampleRingCheck(B, nMin);
}

// The switch of the two sum sets of DER, AVG and EVAR: state nNsw counts the steps up to
// nLast; then the set in use (its sums and its count nCount) restarts from zero and SW1
// (state nSw1) hands over to the other, complete set.
void SwitchSets(XBlock* b, XSHORT nNsw, XSHORT nSw1, XLONG nLast,
                std::initializer_list<XSHORT> sums, XSHORT nCount)
{
    // A set serves for nLast + 1 steps, and the other one collects samples all that time. nLast
    // must therefore be at least the window's sample count less one. In AVG with n = 10, nLast is
    // 12: the 13th step switches, and the set taking over has long counted its 10 samples. The
    // restart also throws away the rounding error that adding and dropping samples leaves in a
    // running sum.
    const XLONG nsw = XStatLong(b, nNsw);
    if (nsw < nLast) {
        XSetStatLong(b, nNsw, nsw + 1);
        return;
    }
    XSetStatLong(b, nNsw, 0);
    XSetStatBool(b, nSw1, !XStatBool(b, nSw1));
    // Callers must take what they need from the set in use before the call, since its sums and
    // count are lost here.
    for (XSHORT i : sums)
        XSetStatDouble(b, i, 0.0);
    XSetStatLong(b, nCount, 0);
}

// Prefills an emptied ring so that the first steps read defined values behind the newest sample.
// Nothing is pushed for n of zero or below.
void PushZeros(_XABV* pRing, XLONG n)
{
    for (XLONG i = 0; i < n; ++i)
        XPushDouble(pRing, 0.0);
}

}  // namespace

// ---- DER ----------------------------------------------------------------------------------------

XSHORT DER::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written-from-outside bits; its -4 is not ours
    const double T = GetPeriod();
    // Written as a negated comparison so that an undefined (NaN) period is refused too, before it
    // reaches the divisor below.
    if (!(T > 0))
        return XR_NO_PERIOD;
    // Held as a double because the product below outgrows 32-bit integers: n = 2000 already gives
    // about 8.0e9.
    const double n = CorrectWindow(this, IN_N, GetArrAddr(ARR_B));
    XSetStatDouble(this, STAT_C1, 6 / (((T * n) * (n + 1)) * (n + 2)));
    XSetStatDouble(this, STAT_C2, (T * n) / 2);
    return XR_OK;
}

XSHORT DER::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = StartRing(B, bWarm, 3, [this] { return InitInputs(); });
    if (r != XR_OK || bWarm)
        return r;
    // The first step looks n + 2 elements back, which is these n + 1 zeros plus the sample it
    // pushes. With n at most K - 2 they fit the ring.
    PushZeros(B, Window(this, IN_N, B) + 1);
    for (XSHORT i : {STAT_S1, STAT_SS1, STAT_S2, STAT_SS2})
        XSetStatDouble(this, i, 0.0);
    XSetStatLong(this, STAT_IS1, 0);
    XSetStatLong(this, STAT_IS2, 0);
    XSetStatLong(this, STAT_NSW, 0);
    XSetStatBool(this, STAT_SW1, true);
    XSetOutDouble(this, OUT_Z, 0.0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetOutBool(this, OUT_RDY, false);
    return XR_OK;
}

XSHORT DER::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG n = Window(this, IN_N, B);
    const double u = XInDouble(this, IN_U);
    XPushDouble(B, u);
    // This sample was the oldest of the n + 1 in the window before the push and has now left it.
    // The limit n <= K - 2 keeps the position inside the ring.
    const double uo = *XBufItemD(B, -(n + 2));
    const double n1 = static_cast<double>(n) + 1;

    // Both sum sets take the new sample; a full set also drops the one leaving the window.
    struct Set {
        XSHORT s, ss, is;
    };
    // s is the sum of the samples and ss the sum of each sample times its age in steps, the newest
    // having age 0. A push ages every sample by one, which adds the old s to ss, so both old
    // values are read before either is written. The leaving sample has reached age n + 1 and is
    // taken out of ss with that weight. With n = 1 and the samples 3, 5, 8, s runs 3, 8, 13 and ss
    // runs 0, 3, 5, the last being (3 + 8) - 2 * 3.
    for (const Set& k : {Set{STAT_S1, STAT_SS1, STAT_IS1}, Set{STAT_S2, STAT_SS2, STAT_IS2}}) {
        const double s = XStatDouble(this, k.s);
        const double ss = XStatDouble(this, k.ss);
        const XLONG is = XStatLong(this, k.is);
        if (is < n + 1) {
            XSetStatDouble(this, k.ss, ss + s);
            XSetStatDouble(this, k.s, s + u);
            XSetStatLong(this, k.is, is + 1);
        } else {
            XSetStatDouble(this, k.ss, (ss + s) - n1 * uo);
            XSetStatDouble(this, k.s, (s + u) - uo);
        }
    }
    const bool bSw1 = XStatBool(this, STAT_SW1);
    const double s = XStatDouble(this, bSw1 ? STAT_S1 : STAT_S2);
    const double ss = XStatDouble(this, bSw1 ? STAT_SS1 : STAT_SS2);
    const XLONG m = XStatLong(this, bSw1 ? STAT_IS1 : STAT_IS2);

    // The sums and the count in use are already in locals, so clearing the set does not touch the
    // results below. The interval of n + 6 steps exceeds the n + 1 samples the other set needs.
    SwitchSets(this, STAT_NSW, STAT_SW1, n + 5,
               {bSw1 ? STAT_S1 : STAT_S2, bSw1 ? STAT_SS1 : STAT_SS2}, bSw1 ? STAT_IS1 : STAT_IS2);

    // d is the slope and w the line's value at the newest sample: the mean lies half a window
    // back, and c2 * d carries it forward. For T = 1, n = 1 and the samples 5, 8, c1 is 1 and c2
    // is 0.5, so d = 13 - 10 = 3 and w = 6.5 + 1.5 = 8.
    const double d = XStatDouble(this, STAT_C1) * ((s * n) - (2 * ss));
    const double w = s / n1 + XStatDouble(this, STAT_C2) * d;
    // RUN selects only the outputs. The sums go on while it is off, so the estimate is current as
    // soon as it returns.
    if (XInBool(this, IN_RUN)) {
        XSetOutDouble(this, OUT_Y, d);
        XSetOutDouble(this, OUT_Z, d * XInDouble(this, IN_TP) + w);
    } else {
        XSetOutDouble(this, OUT_Y, 0.0);
        XSetOutDouble(this, OUT_Z, u);
    }
    XSetOutBool(this, OUT_RDY, n < m);
    return XR_OK;
}

// ---- AVG ----------------------------------------------------------------------------------------

XSHORT AVG::OnParamChange()
{
    XBlock::OnParamChange();
    CorrectWindow(this, IN_N, GetArrAddr(ARR_B));
    return XR_OK;
}

XSHORT AVG::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = StartRing(B, bWarm, 3, [this] { return InitInputs(); });
    if (r != XR_OK || bWarm)
        return r;
    PushZeros(B, Window(this, IN_N, B));
    XSetStatDouble(this, STAT_S1, 0.0);
    XSetStatDouble(this, STAT_S2, 0.0);
    XSetStatLong(this, STAT_IS1, 0);
    XSetStatLong(this, STAT_IS2, 0);
    XSetStatLong(this, STAT_NSW, 0);
    XSetStatBool(this, STAT_SW1, true);
    XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT AVG::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG n = Window(this, IN_N, B);
    XPushDouble(B, XInDouble(this, IN_U));
    const double a = *XBufItemD(B, -1);
    const double uo = *XBufItemD(B, -(n + 1));
    // Both sets are updated, not just the one in use, so that the spare is full when it takes
    // over.
    for (XSHORT k : {0, 1}) {
        const XSHORT iS = k == 0 ? STAT_S1 : STAT_S2;
        const XSHORT iN = k == 0 ? STAT_IS1 : STAT_IS2;
        const XLONG is = XStatLong(this, iN);
        if (is < n) {
            XSetStatDouble(this, iS, XStatDouble(this, iS) + a);
            XSetStatLong(this, iN, is + 1);
        } else {
            XSetStatDouble(this, iS, (XStatDouble(this, iS) + a) - uo);
        }
    }
    const bool bSw1 = XStatBool(this, STAT_SW1);
    // Dividing by the count instead of n gives a true mean while the window fills: the samples 4,
    // 8 yield 4 and then 6, and the prefilled zeros do not weigh in.
    const XLONG m = XStatLong(this, bSw1 ? STAT_IS1 : STAT_IS2);
    // A set in use has counted at least one sample; a count from a damaged configuration
    // holds the output instead of dividing by it.
    if (m > 0)
        XSetOutDouble(this, OUT_Y, XStatDouble(this, bSw1 ? STAT_S1 : STAT_S2) / m);
    // Called after the output is written, because it clears the sum just used.
    SwitchSets(this, STAT_NSW, STAT_SW1, n + 2, {bSw1 ? STAT_S1 : STAT_S2},
               bSw1 ? STAT_IS1 : STAT_IS2);
    return XR_OK;
}

// ---- EVAR ---------------------------------------------------------------------------------------

XSHORT EVAR::OnParamChange()
{
    XBlock::OnParamChange();
    CorrectWindow(this, IN_N, GetArrAddr(ARR_B));
    return XR_OK;
}

XSHORT EVAR::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = StartRing(B, bWarm, 3, [this] { return InitInputs(); });
    if (r != XR_OK || bWarm)
        return r;
    XBufReset(B);
    PushZeros(B, Window(this, IN_N, B));
    for (XSHORT i : {STAT_S11, STAT_S12, STAT_S21, STAT_S22})
        XSetStatDouble(this, i, 0.0);
    XSetStatLong(this, STAT_IS1, 0);
    XSetStatLong(this, STAT_IS2, 0);
    XSetStatLong(this, STAT_NSW, 0);
    XSetOutDouble(this, OUT_MU, 0.0);
    XSetOutDouble(this, OUT_SI, 0.0);
    XSetStatBool(this, STAT_SW1, true);
    return XR_OK;
}

XSHORT EVAR::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG n = Window(this, IN_N, B);
    XPushDouble(B, XInDouble(this, IN_U));
    const double v = *XBufItemD(B, -1);
    const double w = *XBufItemD(B, -(n + 1));
    struct Acc {
        XSHORT s, q, k;
    };
    // s collects the samples and q their squares. A full set drops w, the sample n steps older
    // than v, from both.
    for (const Acc& a : {Acc{STAT_S11, STAT_S12, STAT_IS1}, Acc{STAT_S21, STAT_S22, STAT_IS2}}) {
        const XLONG k = XStatLong(this, a.k);
        if (k < n) {
            XSetStatDouble(this, a.s, XStatDouble(this, a.s) + v);
            XSetStatDouble(this, a.q, XStatDouble(this, a.q) + v * v);
            XSetStatLong(this, a.k, k + 1);
        } else {
            XSetStatDouble(this, a.s, XStatDouble(this, a.s) + v - w);
            XSetStatDouble(this, a.q, XStatDouble(this, a.q) + v * v - w * w);
        }
    }
    const bool bSw1 = XStatBool(this, STAT_SW1);
    const Acc use = bSw1 ? Acc{STAT_S11, STAT_S12, STAT_IS1} : Acc{STAT_S21, STAT_S22, STAT_IS2};
    const double S = XStatDouble(this, use.s);
    const double Q = XStatDouble(this, use.q);
    const XLONG k = XStatLong(this, use.k);
    if (k > 0) {
        // k * k in double: a ring may be larger than the square root of the Long range.
        const double kd = k;
        // Mean of the squares less the square of the mean. The samples 2, 4 give S = 6, Q = 20 and
        // 20 / 2 - 36 / 4 = 1, so mu is 3 and si is 1.
        const double var = Q / kd - S * S / (kd * kd);
        XSetOutDouble(this, OUT_MU, S / kd);
        // Rounding can leave a constant window's variance a little below zero.
        XSetOutDouble(this, OUT_SI, std::sqrt(var > 0 ? var : 0.0));
    }
    SwitchSets(this, STAT_NSW, STAT_SW1, n + 2, {use.s, use.q}, use.k);
    return XR_OK;
}

// ---- MINMAX -------------------------------------------------------------------------------------

XSHORT MINMAX::Init(XBYTE bWarm)
{
    return StartRing(GetArrAddr(ARR_B), bWarm, 1, [this] { return InitInputs(); });
}

XSHORT MINMAX::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 1))
        return rc;
    // The reset precedes the push, so the ring holds at least this step's sample when it is
    // scanned.
    if (XInBool(this, IN_R1))
        XBufReset(B);
    const double u = XInDouble(this, IN_U);
    XPushDouble(B, u);
    XLONG m = XArrItemCount(B);
    const XLONG n = XInLong(this, IN_N);
    // Until n samples are there, the extremes cover those present. If n exceeds the capacity, RDY
    // stays off and the whole ring is scanned.
    if (m < n) {
        XSetOutBool(this, OUT_RDY, false);
    } else {
        XSetOutBool(this, OUT_RDY, true);
        m = n;
    }
    double lo = u, hi = u;
    // u, the newest element, already seeds both extremes, so the scan starts at the second newest.
    // Its cost grows with the window.
    for (XLONG i = 1; i < m; ++i) {
        const double x = *XBufItemD(B, -(i + 1));
        if (x < lo)
            lo = x;
        if (x > hi)
            hi = x;
    }
    XSetOutDouble(this, OUT_YMIN, lo);
    XSetOutDouble(this, OUT_YMAX, hi);
    return XR_OK;
}

// ---- DEL ----------------------------------------------------------------------------------------

XSHORT DEL::Start(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 1))
        return rc;
    if (bWarm)
        return XR_OK;
    // The ring and the counter are cleared together, here and on R1, because the counter stands
    // for the number of samples waiting in the queue.
    XBufReset(B);
    XSetStatLong(this, STAT_IS, 0);
    XSetOutDouble(this, OUT_Y, 0.0);
    XSetOutBool(this, OUT_RDY, false);
    return XR_OK;
}

XSHORT DEL::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 1))
        return rc;
    if (XInBool(this, IN_R1)) {
        XSetStatLong(this, STAT_IS, 0);
        XBufReset(B);
    }
    XPushDouble(B, XInDouble(this, IN_U));
    const XLONG is = XStatLong(this, STAT_IS);
    // While filling, a step pushes without popping, so the queue grows to n samples; after that
    // each push is matched by a pop. With n = 2 and the inputs 1, 2, 3, the first two steps give
    // y0 and the third gives 1. Raising n while running resumes the filling, with y0 at the output
    // again.
    if (is < XInLong(this, IN_N)) {
        XSetStatLong(this, STAT_IS, is + 1);
        XSetOutDouble(this, OUT_Y, XInDouble(this, IN_Y0));
        XSetOutBool(this, OUT_RDY, false);
    } else {
        double y = 0.0;
        XPopDouble(B, &y);
        XSetOutDouble(this, OUT_Y, y);
        XSetOutBool(this, OUT_RDY, true);
    }
    return XR_OK;
}

// ---- DELM ---------------------------------------------------------------------------------------

XSHORT DELM::OnParamChange()
{
    XBlock::OnParamChange();
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    const XLONG K = RingCapacity(GetArrAddr(ARR_B));
    // Adding 0.5 makes the later truncation round to nearest: del = 1.0 with T = 0.3 gives 3.83
    // and so 3 samples. The limit is tested on the double, so a huge delay is never converted to
    // an integer. A delay down to minus half a period still rounds to 0.
    const double q = XInDouble(this, IN_DEL) / T + 0.5;
    XLONG n;
    if (q >= K - 1)
        n = K - 2;
    else if (q >= 0)
        n = static_cast<XLONG>(q);
    else
        n = XStatLong(this, STAT_N);  // a negative or undefined delay keeps the delay in force
    // The upper limit is raised to 0 for rings below 2 elements, since Clamp needs hi >= lo.
    XSetStatLong(this, STAT_N, Clamp(n, 0, K - 2 < 0 ? 0 : K - 2));
    return XR_OK;
}

XSHORT DELM::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = StartRing(B, bWarm, 2, [this] { return InitInputs(); });
    if (r != XR_OK || bWarm)
        return r;
    XBufReset(B);
    PushZeros(B, XStatLong(this, STAT_N));
    XSetOutDouble(this, OUT_Y, 0.0);
    return XR_OK;
}

XSHORT DELM::Step()
{
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 2))
        return rc;
    // The check for 2 elements above keeps this upper limit at 0 or more.
    const XLONG n = Clamp(XStatLong(this, STAT_N), 0, RingCapacity(B) - 2);
    XPushDouble(B, XInDouble(this, IN_U));
    // n = 0 returns the sample just pushed, hence the + 1.
    XSetOutDouble(this, OUT_Y, *XBufItemD(B, -(n + 1)));
    return XR_OK;
}

// ---- VDEL ---------------------------------------------------------------------------------------

XSHORT VDEL::Init(XBYTE bWarm)
{
    _XABV* B = GetArrAddr(ARR_B);
    const XSHORT r = StartRing(B, bWarm, 3, [this] { return InitInputs(); });
    if (r != XR_OK || bWarm)
        return r;
    const double y0 = XInDouble(this, IN_Y0);
    const XLONG K = RingCapacity(B);
    // The whole ring is filled because d can ask for any distance from the first step on; parts
    // not yet reached by real samples answer y0.
    for (XLONG i = 0; i < K; ++i)
        XPushDouble(B, y0);
    XSetOutDouble(this, OUT_Y, y0);
    return XR_OK;
}

XSHORT VDEL::Step()
{
    const double T = GetPeriod();
    if (!(T > 0))
        return XR_NO_PERIOD;
    _XABV* B = GetArrAddr(ARR_B);
    if (const XSHORT rc = SampleRingCheck(B, 3))
        return rc;
    const XLONG K = RingCapacity(B);
    const double d = XInDouble(this, IN_D);
    XLONG n = 0;
    double f = 0.0;
    if (d > 0) {
        const double w = d / T;
        // Testing before the conversion keeps n at K - 3 or below, so the older neighbour at n + 2
        // is at most K - 1 back. Delays of K - 2 periods or more use K - 3 whole samples.
        if (w >= K - 2) {
            n = K - 3;
        } else {
            n = static_cast<XLONG>(w);
            // f is the part of a period beyond n whole ones. With T = 0.1 and d = 0.25, n is 2 and
            // f is 0.5, so the output is halfway between the samples 2 and 3 steps old.
            f = (d - n * T) / T;
        }
    }
    XSetStatLong(this, STAT_N, n);
    XPushDouble(B, XInDouble(this, IN_U));
    const double a = *XBufItemD(B, -(n + 1));
    const double b = *XBufItemD(B, -(n + 2));
    XSetOutDouble(this, OUT_Y, (1 - f) * a + f * b);
    return XR_OK;
}
