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

#include "blocks/XBlockClass.h"

// Matrix states f, t, p, r, g, h (four each, 11 12 21 22) of the second-order models.
#define SOD2_MATRIX_STATES(first)                                                           \
    first, STAT_F12, STAT_F21, STAT_F22, STAT_T11, STAT_T12, STAT_T21, STAT_T22, STAT_P11, \
        STAT_P12, STAT_P21, STAT_P22, STAT_R11, STAT_R12, STAT_R21, STAT_R22, STAT_G11,    \
        STAT_G12, STAT_G21, STAT_G22, STAT_H11, STAT_H12, STAT_H21, STAT_H22

// MDL: k0 / ((tau1 s + 1)(tau2 s + 1)) e^(-del s) with its parameters as parameters.
class MDL : public XBlockClass<MDL> {
public:
    enum : XSHORT { IN_U, IN_K0, IN_DEL, IN_TAU1, IN_TAU2 };
    enum : XSHORT { OUT_Y };
    enum : XSHORT {
        STAT_X10, STAT_X20, STAT_HT, STAT_B0, STAT_B1, STAT_A0, STAT_A1, STAT_RTAU1, STAT_RTAU2,
        STAT_RDEL, SOD2_MATRIX_STATES(STAT_F11), STAT_IDEL
    };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(MDL, In, Out, Stat, Arr);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// MDLI: MDL with connectable parameters; recomputes when their values change.
class MDLI : public XBlockClass<MDLI> {
public:
    enum : XSHORT { IN_U, IN_K0, IN_DEL, IN_TAU1, IN_TAU2 };
    enum : XSHORT { OUT_Y };
    enum : XSHORT {
        STAT_X10, STAT_X20, STAT_HT, STAT_B0, STAT_B1, STAT_A0, STAT_A1, STAT_RTAU1, STAT_RTAU2,
        STAT_RDEL, SOD2_MATRIX_STATES(STAT_F11), STAT_XK0, STAT_XDEL, STAT_XTAU1, STAT_XTAU2,
        STAT_IDEL
    };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(MDLI, In, Out, Stat, Arr);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SOPDT: (b1 s + b0) / (s^2 + a1 s + a0) e^(-del s) in the form chosen by itf (general, real
// poles, complex poles, integrating); logs its matrices at each start when traced.
class SOPDT : public XBlockClass<SOPDT> {
public:
    enum : XSHORT {
        IN_U, IN_ITF, IN_K0, IN_TAU, IN_TAU1, IN_TAU2, IN_OM, IN_XI, IN_PB0, IN_PB1, IN_PA0,
        IN_PA1, IN_DEL
    };
    enum : XSHORT { OUT_Y };
    enum : XSHORT {
        STAT_X10, STAT_X20, STAT_HT, STAT_B0, STAT_B1, STAT_A0, STAT_A1, STAT_RTAU1, STAT_RTAU2,
        STAT_ROM, STAT_RDEL, SOD2_MATRIX_STATES(STAT_F11), STAT_IDEL
    };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(SOPDT, In, Out, Stat, Arr);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// FOPDT: k0 / (tau s + 1) e^(-del s); the gain acts at the output. The block has an input and
// a state both named tau (the state holds the dead time's fraction); a name lookup finds the
// input, first in pin order.
class FOPDT : public XBlockClass<FOPDT> {
public:
    enum : XSHORT { IN_U, IN_K0, IN_DEL, IN_TAU };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_X10, STAT_TAU, STAT_RTAU1, STAT_RDEL, STAT_F, STAT_G, STAT_H, STAT_IDEL };
    enum : XSHORT { ARR_B };
    XBLOCK_CLASS(FOPDT, In, Out, Stat, Arr);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// MVD: valve position driven at 1/tv per second by UP and DN (trapezoidal over this and the
// previous step's command), stopped and reported at its two limits.
class MVD : public XBlockClass<MVD> {
public:
    enum : XSHORT { IN_UP, IN_DN, IN_Y0, IN_TV, IN_HILIM, IN_LOLIM };
    enum : XSHORT { OUT_Y, OUT_HS, OUT_LS };
    enum : XSHORT { STAT_YI, STAT_U0 };
    XBLOCK_CLASS(MVD, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
