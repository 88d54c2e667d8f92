// Process models of the MODEL group: second-order lag MDL (parameters) and MDLI (connectable
// inputs), general second-order SOPDT in four forms, first-order FOPDT, all with a dead time,
// and the motorised valve MVD.
//
// The lag models are exact for an input held over each period (Sod2Numerics). The dead time
// is a whole number of periods, kept as past samples in the ring B, plus a fraction ht below
// one period, realised by splitting each period into the part driven by the older sample and
// the part driven by the newer one. Every dead time is compared with the ring's capacity as a
// double before it is converted, so a huge one is cut to the ring, never wrapped.
#pragma once

#include "common/XArrPins.h"
#include "BasicLib.h"
#include "BasicPins.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace model {
// Array flags of every sample buffer: ring indexing with its companion bit.
constexpr XWORD kSampleRing = XAF_RING | 0x0400;
// Default capacity of the dead-time ring in elements.
constexpr XLONG kRingItems = 1000;
// Leading states of the second-order models: the state x10, x20, the dead time's fraction ht,
// the transfer function's coefficients and the time constants in force.
constexpr auto kSod2Head = XOuts(
    bpins::RealOut(u"x10"),
    bpins::RealOut(u"x20"),
    bpins::RealOut(u"ht"),
    bpins::RealOut(u"b0"),
    bpins::RealOut(u"b1"),
    bpins::RealOut(u"a0"),
    bpins::RealOut(u"a1"),
    bpins::RealOut(u"rtau1"),
    bpins::RealOut(u"rtau2"));
// Matrix states f, t, p, r, g, h (four each, 11 12 21 22) of the second-order models.
constexpr auto kSod2Matrices = XOuts(
    bpins::RealOut(u"f11"),
    bpins::RealOut(u"f12"),
    bpins::RealOut(u"f21"),
    bpins::RealOut(u"f22"),
    bpins::RealOut(u"t11"),
    bpins::RealOut(u"t12"),
    bpins::RealOut(u"t21"),
    bpins::RealOut(u"t22"),
    bpins::RealOut(u"p11"),
    bpins::RealOut(u"p12"),
    bpins::RealOut(u"p21"),
    bpins::RealOut(u"p22"),
    bpins::RealOut(u"r11"),
    bpins::RealOut(u"r12"),
    bpins::RealOut(u"r21"),
    bpins::RealOut(u"r22"),
    bpins::RealOut(u"g11"),
    bpins::RealOut(u"g12"),
    bpins::RealOut(u"g21"),
    bpins::RealOut(u"g22"),
    bpins::RealOut(u"h11"),
    bpins::RealOut(u"h12"),
    bpins::RealOut(u"h21"),
    bpins::RealOut(u"h22"));
// The dead time in whole periods, last of every model's states.
constexpr _XOI kIdel = bpins::LongOut(u"idel");
// The dead-time ring.
constexpr _XABI kRingB = XArrPin(u"B", kSampleRing, XAV_DOUBLE, kRingItems);
}  // namespace model

// MDL: k0 / ((tau1 s + 1)(tau2 s + 1)) e^(-del s) with its parameters as parameters.
class MDL : public XBlockDef<MDL> {
public:
    // Step reads only u from these pins. The other four are read in OnParamChange, which turns
    // them into coefficients and matrices, so the cost per period does not depend on them.
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"k0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"del", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tau1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"tau2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)));
    // y must stay output 0, because the shared second-order engine writes it by that number and
    // not by OUT_Y.
    static constexpr auto kOut = XOuts(
        bpins::kY);
    // The head must come first: the engine addresses x10 to a1 as states 0 to 6. The matrix block
    // must stay contiguous, because it is reached by offsets from f11: f at 0, t at 4, p at 8, g
    // at 16 and h at 20, stepping over r at 12 to 15. The states here number 0 to 8 for the head,
    // 9 for rdel, 10 to 33 for the matrices and 34 for idel.
    static constexpr auto kStat = XOuts(
        model::kSod2Head,
        bpins::RealOut(u"rdel"),
        model::kSod2Matrices,
        model::kIdel);
    // The engine fetches its ring as array 0, so B has to remain the first array.
    static constexpr auto kArr = XArrs(
        model::kRingB);
    static constexpr XClassDef kDef = {u"MDL", XLibClsid(0x468), 37360, kLibModel, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_K0 = XPin(kIn, u"k0");
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del");
    static constexpr XSHORT IN_TAU1 = XPin(kIn, u"tau1");
    static constexpr XSHORT IN_TAU2 = XPin(kIn, u"tau2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_X10 = XPin(kStat, u"x10");
    static constexpr XSHORT STAT_X20 = XPin(kStat, u"x20");
    // Part of the period, from 0 up to less than T, that the older sample still drives. With T = 1
    // and del = 2.5 the quotient plus one is 3.5, so idel = 3 and ht = 0.5: the sample of three
    // steps back acts for half a period, the one of two steps back for the rest.
    static constexpr XSHORT STAT_HT = XPin(kStat, u"ht");
    // Output weight of x10, k0 / (rtau1 rtau2). The defaults k0 = 1, tau1 = 1, tau2 = 2 with a
    // period of at most 1 give b0 = 0.5, a0 = 0.5 and a1 = 1.5. As the gain sits here and not in
    // the state, a changed k0 shows in y at the next Step.
    static constexpr XSHORT STAT_B0 = XPin(kStat, u"b0");
    // Zero in this class, since the transfer function has no zero; y then depends on x10 alone.
    static constexpr XSHORT STAT_B1 = XPin(kStat, u"b1");
    static constexpr XSHORT STAT_A0 = XPin(kStat, u"a0");
    static constexpr XSHORT STAT_A1 = XPin(kStat, u"a1");
    // The time constant after it is raised to at least one period; a tau1 that is not a number
    // also becomes the period. rtau2 must follow directly, because TakeLagParams stores it at this
    // index plus one.
    static constexpr XSHORT STAT_RTAU1 = XPin(kStat, u"rtau1");
    static constexpr XSHORT STAT_RTAU2 = XPin(kStat, u"rtau2");
    // The requested dead time with negative values made zero. It is not cut to the ring: the delay
    // really applied is (idel - 1) periods plus ht.
    static constexpr XSHORT STAT_RDEL = XPin(kStat, u"rdel");
    static constexpr XSHORT STAT_F11 = XPin(kStat, u"f11");
    static constexpr XSHORT STAT_F12 = XPin(kStat, u"f12");
    static constexpr XSHORT STAT_F21 = XPin(kStat, u"f21");
    static constexpr XSHORT STAT_F22 = XPin(kStat, u"f22");
    // t is the transition over the rest of the period, T - ht. It serves to form g = t p, which
    // carries the effect of the older sample on to the end of the period; Step itself does not
    // read t or p.
    static constexpr XSHORT STAT_T11 = XPin(kStat, u"t11");
    static constexpr XSHORT STAT_T12 = XPin(kStat, u"t12");
    static constexpr XSHORT STAT_T21 = XPin(kStat, u"t21");
    static constexpr XSHORT STAT_T22 = XPin(kStat, u"t22");
    static constexpr XSHORT STAT_P11 = XPin(kStat, u"p11");
    static constexpr XSHORT STAT_P12 = XPin(kStat, u"p12");
    static constexpr XSHORT STAT_P21 = XPin(kStat, u"p21");
    static constexpr XSHORT STAT_P22 = XPin(kStat, u"p22");
    static constexpr XSHORT STAT_R11 = XPin(kStat, u"r11");
    static constexpr XSHORT STAT_R12 = XPin(kStat, u"r12");
    static constexpr XSHORT STAT_R21 = XPin(kStat, u"r21");
    static constexpr XSHORT STAT_R22 = XPin(kStat, u"r22");
    // Of g and h, Step uses only the second columns (12 and 22), g with the older sample and h
    // with the newer one. With ht = 0 the integral p is zero, so g vanishes and the newer sample
    // drives the whole period.
    static constexpr XSHORT STAT_G11 = XPin(kStat, u"g11");
    static constexpr XSHORT STAT_G12 = XPin(kStat, u"g12");
    static constexpr XSHORT STAT_G21 = XPin(kStat, u"g21");
    static constexpr XSHORT STAT_G22 = XPin(kStat, u"g22");
    static constexpr XSHORT STAT_H11 = XPin(kStat, u"h11");
    static constexpr XSHORT STAT_H12 = XPin(kStat, u"h12");
    static constexpr XSHORT STAT_H21 = XPin(kStat, u"h21");
    static constexpr XSHORT STAT_H22 = XPin(kStat, u"h22");
    // Whole periods plus one, so never below 1; a zero dead time gives 1 and Step then uses the
    // sample just pushed. In a ring of 1000 the largest value is 998, a dead time of 997 periods.
    // Step clamps it again to 1 up to the capacity less 2 before indexing.
    static constexpr XSHORT STAT_IDEL = XPin(kStat, u"idel");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // The period and the ring are checked before any coefficient is stored, so a failed call
    // leaves the former model in force. The states x10 and x20 and the ring are not touched, so a
    // parameter change continues from the present state.
    XSHORT OnParamChange() override;
    // On a cold start the ring is reset before InitInputs, and the zeros are pushed after it
    // because their number is read from idel. A warm start keeps the ring and the state, so
    // samples still in transit are not lost.
    XSHORT Init(XBYTE bWarm) override;
    // Writes y from the state before advancing it, so even with no dead time an input reaches y
    // one step later at the earliest.
    XSHORT Step();
};

// MDLI: MDL with connectable parameters; recomputes when their values change.
class MDLI : public XBlockDef<MDLI> {
public:
    // These are signals and not watched parameters, so this class has no OnParamChange of its own;
    // Step looks for changes itself.
    static constexpr auto kIn = XIns(
        bpins::kU,
        bpins::SigIn(u"k0"),
        bpins::SigIn(u"del"),
        bpins::SigIn(u"tau1"),
        bpins::SigIn(u"tau2"));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    // The copies xk0 to xtau2 stand after the matrix block so that the offsets from f11 hold as in
    // MDL; idel moves to 38, which is why the engine is given its index.
    static constexpr auto kStat = XOuts(
        model::kSod2Head,
        bpins::RealOut(u"rdel"),
        model::kSod2Matrices,
        bpins::RealOut(u"xk0"),
        bpins::RealOut(u"xdel"),
        bpins::RealOut(u"xtau1"),
        bpins::RealOut(u"xtau2"),
        model::kIdel);
    static constexpr auto kArr = XArrs(
        model::kRingB);
    static constexpr XClassDef kDef = {u"MDLI", XLibClsid(0x469), 37361, kLibModel, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_K0 = XPin(kIn, u"k0");
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del");
    static constexpr XSHORT IN_TAU1 = XPin(kIn, u"tau1");
    static constexpr XSHORT IN_TAU2 = XPin(kIn, u"tau2");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_X10 = XPin(kStat, u"x10");
    static constexpr XSHORT STAT_X20 = XPin(kStat, u"x20");
    static constexpr XSHORT STAT_HT = XPin(kStat, u"ht");
    static constexpr XSHORT STAT_B0 = XPin(kStat, u"b0");
    static constexpr XSHORT STAT_B1 = XPin(kStat, u"b1");
    static constexpr XSHORT STAT_A0 = XPin(kStat, u"a0");
    static constexpr XSHORT STAT_A1 = XPin(kStat, u"a1");
    static constexpr XSHORT STAT_RTAU1 = XPin(kStat, u"rtau1");
    static constexpr XSHORT STAT_RTAU2 = XPin(kStat, u"rtau2");
    static constexpr XSHORT STAT_RDEL = XPin(kStat, u"rdel");
    static constexpr XSHORT STAT_F11 = XPin(kStat, u"f11");
    static constexpr XSHORT STAT_F12 = XPin(kStat, u"f12");
    static constexpr XSHORT STAT_F21 = XPin(kStat, u"f21");
    static constexpr XSHORT STAT_F22 = XPin(kStat, u"f22");
    static constexpr XSHORT STAT_T11 = XPin(kStat, u"t11");
    static constexpr XSHORT STAT_T12 = XPin(kStat, u"t12");
    static constexpr XSHORT STAT_T21 = XPin(kStat, u"t21");
    static constexpr XSHORT STAT_T22 = XPin(kStat, u"t22");
    static constexpr XSHORT STAT_P11 = XPin(kStat, u"p11");
    static constexpr XSHORT STAT_P12 = XPin(kStat, u"p12");
    static constexpr XSHORT STAT_P21 = XPin(kStat, u"p21");
    static constexpr XSHORT STAT_P22 = XPin(kStat, u"p22");
    static constexpr XSHORT STAT_R11 = XPin(kStat, u"r11");
    static constexpr XSHORT STAT_R12 = XPin(kStat, u"r12");
    static constexpr XSHORT STAT_R21 = XPin(kStat, u"r21");
    static constexpr XSHORT STAT_R22 = XPin(kStat, u"r22");
    static constexpr XSHORT STAT_G11 = XPin(kStat, u"g11");
    static constexpr XSHORT STAT_G12 = XPin(kStat, u"g12");
    static constexpr XSHORT STAT_G21 = XPin(kStat, u"g21");
    static constexpr XSHORT STAT_G22 = XPin(kStat, u"g22");
    static constexpr XSHORT STAT_H11 = XPin(kStat, u"h11");
    static constexpr XSHORT STAT_H12 = XPin(kStat, u"h12");
    static constexpr XSHORT STAT_H21 = XPin(kStat, u"h21");
    static constexpr XSHORT STAT_H22 = XPin(kStat, u"h22");
    // Together with the next three, the input values of the last recomputation. They are compared
    // exactly, so a signal with the slightest noise rebuilds all matrices in every step, and a
    // value that is not a number always counts as changed.
    static constexpr XSHORT STAT_XK0 = XPin(kStat, u"xk0");
    static constexpr XSHORT STAT_XDEL = XPin(kStat, u"xdel");
    static constexpr XSHORT STAT_XTAU1 = XPin(kStat, u"xtau1");
    static constexpr XSHORT STAT_XTAU2 = XPin(kStat, u"xtau2");
    static constexpr XSHORT STAT_IDEL = XPin(kStat, u"idel");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // A cold start fills the whole ring with zeros, not just idel of them: del can grow while
    // running, and the longer delay must then find zeros wherever no input has been pushed yet.
    XSHORT Init(XBYTE bWarm) override;
    // Parameter changes are taken before u is pushed, so the new dead time and matrices already
    // apply to this period. If the recomputation fails, its code is returned and neither the ring
    // nor the state advances.
    XSHORT Step();
};

// SOPDT: (b1 s + b0) / (s^2 + a1 s + a0) e^(-del s) in the form chosen by itf (general, real
// poles, complex poles, integrating); logs its matrices at each start when traced.
class SOPDT : public XBlockDef<SOPDT> {
public:
    // itf selects which pins count: 1 takes pb0, pb1, pa0 and pa1 as they are; 2 uses k0, tau,
    // tau1 and tau2; 3 uses k0, tau, om and xi; 4 uses k0, tau and tau1. del applies to all four.
    // The defaults give form 1 with (s + 1) / (s^2 + s + 1).
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPinR(u"itf", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1)),
        XInPin(u"k0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"tau", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tau1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"tau2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"om", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"xi", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"pb0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"pb1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"pa0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"pa1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"del", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    // rom pushes rdel to 10 and f11 to 11, one further than in MDL. The engine allows this because
    // only the states x10 to a1 have fixed numbers; the other indices are handed to it.
    static constexpr auto kStat = XOuts(
        model::kSod2Head,
        bpins::RealOut(u"rom"),
        bpins::RealOut(u"rdel"),
        model::kSod2Matrices,
        model::kIdel);
    static constexpr auto kArr = XArrs(
        model::kRingB);
    static constexpr XClassDef kDef = {u"SOPDT", XLibClsid(0x483), 37440, kLibModel, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_ITF = XPin(kIn, u"itf");
    static constexpr XSHORT IN_K0 = XPin(kIn, u"k0");
    static constexpr XSHORT IN_TAU = XPin(kIn, u"tau");
    static constexpr XSHORT IN_TAU1 = XPin(kIn, u"tau1");
    static constexpr XSHORT IN_TAU2 = XPin(kIn, u"tau2");
    static constexpr XSHORT IN_OM = XPin(kIn, u"om");
    static constexpr XSHORT IN_XI = XPin(kIn, u"xi");
    static constexpr XSHORT IN_PB0 = XPin(kIn, u"pb0");
    static constexpr XSHORT IN_PB1 = XPin(kIn, u"pb1");
    static constexpr XSHORT IN_PA0 = XPin(kIn, u"pa0");
    static constexpr XSHORT IN_PA1 = XPin(kIn, u"pa1");
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_X10 = XPin(kStat, u"x10");
    static constexpr XSHORT STAT_X20 = XPin(kStat, u"x20");
    static constexpr XSHORT STAT_HT = XPin(kStat, u"ht");
    static constexpr XSHORT STAT_B0 = XPin(kStat, u"b0");
    // Weight of x20 in y. Unlike in MDL it can be nonzero here, from pb1 in form 1 or from tau in
    // the others, and gives the model its zero.
    static constexpr XSHORT STAT_B1 = XPin(kStat, u"b1");
    // Zero in form 4, which puts one pole at s = 0 and makes the model integrate. In form 2 with
    // k0 = 1, tau = 0 and both time constants 1, b0 = 1, a0 = 1 and a1 = 2.
    static constexpr XSHORT STAT_A0 = XPin(kStat, u"a0");
    static constexpr XSHORT STAT_A1 = XPin(kStat, u"a1");
    // rtau1, rtau2 and rom are refreshed at every parameter change whatever the form, but rtau1
    // enters only forms 2 and 4, rtau2 only form 2 and rom only form 3.
    static constexpr XSHORT STAT_RTAU1 = XPin(kStat, u"rtau1");
    static constexpr XSHORT STAT_RTAU2 = XPin(kStat, u"rtau2");
    static constexpr XSHORT STAT_ROM = XPin(kStat, u"rom");
    static constexpr XSHORT STAT_RDEL = XPin(kStat, u"rdel");
    static constexpr XSHORT STAT_F11 = XPin(kStat, u"f11");
    static constexpr XSHORT STAT_F12 = XPin(kStat, u"f12");
    static constexpr XSHORT STAT_F21 = XPin(kStat, u"f21");
    static constexpr XSHORT STAT_F22 = XPin(kStat, u"f22");
    static constexpr XSHORT STAT_T11 = XPin(kStat, u"t11");
    static constexpr XSHORT STAT_T12 = XPin(kStat, u"t12");
    static constexpr XSHORT STAT_T21 = XPin(kStat, u"t21");
    static constexpr XSHORT STAT_T22 = XPin(kStat, u"t22");
    static constexpr XSHORT STAT_P11 = XPin(kStat, u"p11");
    static constexpr XSHORT STAT_P12 = XPin(kStat, u"p12");
    static constexpr XSHORT STAT_P21 = XPin(kStat, u"p21");
    static constexpr XSHORT STAT_P22 = XPin(kStat, u"p22");
    static constexpr XSHORT STAT_R11 = XPin(kStat, u"r11");
    static constexpr XSHORT STAT_R12 = XPin(kStat, u"r12");
    static constexpr XSHORT STAT_R21 = XPin(kStat, u"r21");
    static constexpr XSHORT STAT_R22 = XPin(kStat, u"r22");
    static constexpr XSHORT STAT_G11 = XPin(kStat, u"g11");
    static constexpr XSHORT STAT_G12 = XPin(kStat, u"g12");
    static constexpr XSHORT STAT_G21 = XPin(kStat, u"g21");
    static constexpr XSHORT STAT_G22 = XPin(kStat, u"g22");
    static constexpr XSHORT STAT_H11 = XPin(kStat, u"h11");
    static constexpr XSHORT STAT_H12 = XPin(kStat, u"h12");
    static constexpr XSHORT STAT_H21 = XPin(kStat, u"h21");
    static constexpr XSHORT STAT_H22 = XPin(kStat, u"h22");
    static constexpr XSHORT STAT_IDEL = XPin(kStat, u"idel");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // An itf outside 1 to 4 leaves b0, b1, a0 and a1 as they were, yet the dead time and the
    // matrices are still recomputed, so a new del takes effect all the same.
    XSHORT OnParamChange() override;
    // Does not return early on a warm start as MDL does, so that the matrices are traced then too;
    // only the zeroing of the state and the zeros in the ring are limited to a cold start.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// FOPDT: k0 / (tau s + 1) e^(-del s); the gain acts at the output. The block has an input and
// a state both named tau (the state holds the dead time's fraction); a name lookup finds the
// input, first in pin order.
class FOPDT : public XBlockDef<FOPDT> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"k0", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"del", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tau", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    // This class does not use the second-order engine, so its states need no fixed order; each is
    // reached through its own constant.
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"x10"),
        bpins::RealOut(u"tau"),
        bpins::RealOut(u"rtau1"),
        bpins::RealOut(u"rdel"),
        bpins::RealOut(u"f"),
        bpins::RealOut(u"g"),
        bpins::RealOut(u"h"),
        model::kIdel);
    static constexpr auto kArr = XArrs(
        model::kRingB);
    static constexpr XClassDef kDef = {u"FOPDT", XLibClsid(0x66F), 37239, kLibModel, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_K0 = XPin(kIn, u"k0");
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del");
    static constexpr XSHORT IN_TAU = XPin(kIn, u"tau");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    // The lag's state without the gain. Since k0 is applied when y is written, a new gain scales
    // the output at once and leaves the state alone.
    static constexpr XSHORT STAT_X10 = XPin(kStat, u"x10");
    static constexpr XSHORT STAT_TAU = XPin(kStat, u"tau");
    static constexpr XSHORT STAT_RTAU1 = XPin(kStat, u"rtau1");
    static constexpr XSHORT STAT_RDEL = XPin(kStat, u"rdel");
    // Decay of the state over one period, exp(-T / rtau1). f, g and h add up to 1, so a constant
    // input u settles the state at u and y at k0 u.
    static constexpr XSHORT STAT_F = XPin(kStat, u"f");
    // Weight of the older sample. With T = 1, tau = 1 and del = 0.5, ht is 0.5 and f, g, h are
    // about 0.368, 0.239 and 0.393; a unit step from rest thus moves the state to 0.393 in its
    // first period.
    static constexpr XSHORT STAT_G = XPin(kStat, u"g");
    static constexpr XSHORT STAT_H = XPin(kStat, u"h");
    static constexpr XSHORT STAT_IDEL = XPin(kStat, u"idel");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    // Reads the old state for both y and the update, so y lags the input by at least one step, as
    // in the second-order models.
    XSHORT Step();
};

// MVD: valve position driven at 1/tv per second by UP and DN (trapezoidal over this and the
// previous step's command), stopped and reported at its two limits.
class MVD : public XBlockDef<MVD> {
public:
    // The parameters are not watched: tv and the limits are read afresh in each Step and act at
    // once, while y0 is read only at a cold start.
    static constexpr auto kIn = XIns(
        bpins::BitIn(u"UP"),
        bpins::BitIn(u"DN"),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tv", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(10.0)),
        XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::BitOut(u"HS"),
        bpins::BitOut(u"LS"));
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"yi"),
        bpins::RealOut(u"u0"));
    static constexpr XClassDef kDef = {u"MVD", XLibClsid(0x474), 37365, kLibModel, 0};
    static constexpr XSHORT IN_UP = XPin(kIn, u"UP");
    static constexpr XSHORT IN_DN = XPin(kIn, u"DN");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_TV = XPin(kIn, u"tv");
    static constexpr XSHORT IN_HILIM = XPin(kIn, u"hilim");
    static constexpr XSHORT IN_LOLIM = XPin(kIn, u"lolim");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_HS = XPin(kOut, u"HS");
    static constexpr XSHORT OUT_LS = XPin(kOut, u"LS");
    // Unlimited position sum before the limits, the limited one after them. Storing the limited
    // value keeps the valve from winding up, so it leaves a limit as soon as the command reverses.
    static constexpr XSHORT STAT_YI = XPin(kStat, u"yi");
    // The previous step's command: 1 for UP alone, -1 for DN alone, 0 for neither or both. It is
    // stored even while the valve rests at a limit.
    static constexpr XSHORT STAT_U0 = XPin(kStat, u"u0");

    // Loads y0 as it is; limiting it, and writing y, is left to the first Step.
    XSHORT Start(XBYTE bWarm);
    // Adds (command + u0) T / (2 tv). With T = 0.1 and tv = 10 the first step of UP moves 0.005,
    // each further one 0.01, and the step after release another 0.005. The factor is capped at
    // DBL_MAX because zero times infinity would turn a resting valve's position into not a number.
    // Reaching a limit exactly already counts as being at it, and the lower one is tested first.
    XSHORT Step();
};
