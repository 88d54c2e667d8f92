// Signal conditioning of the basic library: rate limiter RLIM, saturation with moving
// limits SAT, spike filter SPIKE, comparator with hysteresis CMP, sample-and-hold SHLD,
// nonlinear scaling NSCL and demodulator of a wrapped signal DEMOD.
#pragma once

#include "blocks/XBlockClass.h"

// RLIM: the output rises by at most T / tp and falls by at most T / tn per step (T per step
// for a time of 0 or less); the first step after a reset passes the input.
class RLIM : public XBlockClass<RLIM> {
public:
    enum : XSHORT { IN_U, IN_TP, IN_TN };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_YLAST, STAT_DELTAP, STAT_DELTAN, STAT_IS };
    XBLOCK_CLASS(RLIM, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SAT: limits u to lolim .. hilim; the limits follow hilim0/lolim0 (HLD) or the inputs
// hi/lo, rising by at most T / tp and falling by at most T / tn per step.
class SAT : public XBlockClass<SAT> {
public:
    enum : XSHORT { IN_U, IN_HI, IN_LO, IN_TP, IN_TN, IN_HILIM0, IN_LOLIM0, IN_HLD };
    enum : XSHORT { OUT_Y, OUT_HL, OUT_LL };
    enum : XSHORT { STAT_HILIM, STAT_LOLIM, STAT_DELTAP, STAT_DELTAN, STAT_QP, STAT_QN };
    XBLOCK_CLASS(SAT, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SPIKE: the output follows the input inside a tolerance window that widens by q while the
// input stays outside it and narrows back to mingap while it stays inside.
class SPIKE : public XBlockClass<SPIKE> {
public:
    enum : XSHORT { IN_U, IN_MINGAP, IN_Q };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_X, STAT_GAP, STAT_IS };
    XBLOCK_CLASS(SPIKE, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// CMP: Y on when u1 - u2 reaches hys, off when it reaches -hys, kept in between.
class CMP : public XBlockClass<CMP> {
public:
    enum : XSHORT { IN_U1, IN_U2, IN_HYS };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_Y0, STAT_CYCLE0 };
    XBLOCK_CLASS(CMP, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SHLD: sample and hold; mode bit 0 samples on the rising edge of SETH, bit 1 tracks u
// while SETH is false; R1 gives y0.
class SHLD : public XBlockClass<SHLD> {
public:
    enum : XSHORT { IN_U, IN_SETH, IN_R1, IN_Y0, IN_MODE };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_SET0 };
    XBLOCK_CLASS(SHLD, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// NSCL: y = gain u / (ze + (1 - ze) u); 0 maps to 0 and 1 to gain.
class NSCL : public XBlockClass<NSCL> {
public:
    enum : XSHORT { IN_U, IN_GAIN, IN_ZE };
    enum : XSHORT { OUT_Y };
    XBLOCK_CLASS(NSCL, In, Out);

    XSHORT Main() override;
};

// DEMOD: unwraps a signal that wraps within lolim .. hilim: a jump of more than 0.6 of the
// range adds or removes one range and counts the wrap (irev); RE tells that the input lies
// within tol (with hysteresis hys) of the middle of the range. An empty range holds y and
// irev.
class DEMOD : public XBlockClass<DEMOD> {
public:
    enum : XSHORT { IN_U, IN_R1, IN_LOLIM, IN_HILIM, IN_TOL, IN_HYS, IN_RESR };
    enum : XSHORT { OUT_Y, OUT_IREV, OUT_RE };
    enum : XSHORT { STAT_PREV };
    XBLOCK_CLASS(DEMOD, In, Out, Stat);

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};
