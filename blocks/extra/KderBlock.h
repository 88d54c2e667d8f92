// KDER, the derivative estimator and filter: filters a signal and estimates its first to
// fifth time derivatives with one Butterworth-based filter of order norder (2 to 10) and
// bandwidth parameter pbeta.
//
// The continuous designs share the poles of the Butterworth polynomial B at the corner
// frequency wc = (pbeta / T)^(3 / n): the filtered signal N0(s/wc) / B(s/wc) with
// N0 = B - s^n (gain 1 at zero frequency), derivative a wc^a Na(s/wc) / B(s/wc). Each design
// is split into partial fractions and every pole pair discretised with a zero-order hold at
// the period T: a bank of second-order sections (one first-order section for an odd order)
// with one delay line, from which the filtered signal takes the values before the update
// and every derivative, with its own numerators, the values after it. The design runs when
// norder or pbeta change; Main only runs the sections.
//
// Array A holds the design: P (elements 0-29) the six coefficients b0 b1 b2 a0 a1 a2 of each
// section of the filter, Q (30-104) the numerators of the derivatives, coefficient j of
// section l for derivative k at 30 + 15 (k - 1) + 3 l + j, and S (105-114) the delay line.
// The first step after a redesign presets the delay line from the input.
//
// A pbeta that is not a positive finite number, or a design whose coefficients are not
// finite, is refused (-106, the previous design stays) before it reaches the coefficients.
// A sample u that is not a finite number is skipped: the delay line and the outputs keep
// their values, so that it does not stay in the sections.
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XArrPins.h"
#include "common/XLibPins.h"

class KDER : public XBlockDef<KDER> {
public:
    static constexpr XLONG kMaxOrder = 10;
    static constexpr XLONG kMaxDerivative = 5;
    static constexpr XLONG kQ = 30, kS = 105, kSize = 115;

    static constexpr auto kIn =
        XIns(XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37676),
             XInPinR(u"norder", XIF_WATCHED_PARAM, XTM_INTEGER, 2, kMaxOrder, XAVDefLong(3), 38145),
             XInPinR(u"pbeta", XIF_WATCHED_PARAM, XTM_NUMERIC, 0, XPIN_MAX, XAVDefDouble(0.1),
                     38146));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0), 0, 38147), XOutPin(u"dy", XAVDefDouble(0.0), 0, 38148),
        XOutPin(u"d2y", XAVDefDouble(0.0), 0, 38149), XOutPin(u"d3y", XAVDefDouble(0.0), 0, 38150),
        XOutPin(u"d4y", XAVDefDouble(0.0), 0, 38151), XOutPin(u"d5y", XAVDefDouble(0.0), 0, 38152));
    static constexpr auto kStat =
        XOuts(XOutPin(u"xpbeta", XAVDefDouble(0.0)), XOutPin(u"xnorder", XAVDefLong(0)),
              XOutPin(u"xparchanged", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(XArrPin(u"A", 0, XAV_DOUBLE, kSize));
    static constexpr XClassDef kDef = {u"KDER", XLibClsid(0x449), 37265, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_NORDER = XPin(kIn, u"norder"),
                            IN_PBETA = XPin(kIn, u"pbeta");
    // The filtered signal and the derivatives 1 to 5 stand in this order.
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static_assert(XPin(kOut, u"dy") == OUT_Y + 1 && XPin(kOut, u"d2y") == OUT_Y + 2 &&
                  XPin(kOut, u"d3y") == OUT_Y + 3 && XPin(kOut, u"d4y") == OUT_Y + 4 &&
                  XPin(kOut, u"d5y") == OUT_Y + 5);
    static constexpr XSHORT STAT_XPBETA = XPin(kStat, u"xpbeta"),
                            STAT_XNORDER = XPin(kStat, u"xnorder"),
                            STAT_XPARCHANGED = XPin(kStat, u"xparchanged");
    static constexpr XSHORT ARR_A = XPin(kArr, u"A");

    // Redesigns when norder or pbeta differ from the design's: 0, -114 without a period,
    // -213 when A cannot hold the design, -106 for a refused design.
    XSHORT OnParamChange() override;
    // Unless warm, an empty delay line.
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

    // Coefficients b0 b1 b2 a0 a1 a2 of each of the (n + 1) / 2 sections of the design of
    // derivative order a (0: the filter) for order n, bandwidth parameter beta and period
    // T: false when a coefficient is not finite.
    static bool Design(int n, int a, double beta, double T, double* pCoef);
};
