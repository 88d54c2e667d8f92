// Signal generators of the GEN group: periodic signals, binary sequences, pulses, piecewise-
// linear shapes, pseudo-random binary test signals and the calendar.
//
// The generators keep no time of their own: every time is converted once, when the
// parameters are taken over (OnParamChange), into a whole number of steps of the block's
// period, and each Main is one step. Time-to-steps conversions and step counters saturate in
// the Long range, so a tiny frequency, a huge time or a sequence that runs for years never
// overflows. Random values come from the runtime's one process-wide generator (XRand);
// DATE_ and TIME read the operating system's wall clock (OSGetWallTime).
#pragma once

#include "blocks/XBlockClass.h"

// SG: sine (by rotating a state vector, no trigonometry per step), square, falling sawtooth
// or uniform noise, running freely from Init.
class SG : public XBlockClass<SG> {
public:
    enum : XSHORT { IN_ISIG, IN_AMP, IN_FREQ, IN_PHASE, IN_IFRUNIT, IN_IPHUNIT };
    enum : XSHORT { OUT_Y };
    enum : XSHORT {
        STAT_A11, STAT_A12, STAT_A21, STAT_A22, STAT_XX10, STAT_XX20, STAT_DY,
        STAT_IS, STAT_IS0, STAT_IPER, STAT_IHPER
    };
    XBLOCK_CLASS(SG, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// SGI: SG with an enable RUN (output 0 while false) and a synchronisation SYN; a rising edge
// of either restarts the waveform at its phase shift.
class SGI : public XBlockClass<SGI> {
public:
    enum : XSHORT { IN_RUN, IN_SYN, IN_ISIG, IN_AMP, IN_FREQ, IN_PHASE, IN_IFRUNIT, IN_IPHUNIT };
    enum : XSHORT { OUT_Y };
    enum : XSHORT {
        STAT_A11, STAT_A12, STAT_A21, STAT_A22, STAT_XX10, STAT_XX20, STAT_DY, STAT_FI0,
        STAT_IS, STAT_IS0, STAT_IPER, STAT_IHPER, STAT_RUN0, STAT_SYN0
    };
    XBLOCK_CLASS(SGI, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// BIS: a binary sequence from Y0, inverted at up to eight switching times from Init; once or
// repeated.
class BIS : public XBlockClass<BIS> {
public:
    enum : XSHORT { IN_Y0, IN_T1, IN_RPT = 9 };
    enum : XSHORT { OUT_Y, OUT_IS };
    enum : XSHORT { STAT_KK, STAT_N1, STAT_ICYCLE = 9, STAT_XY };
    XBLOCK_CLASS(BIS, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// BINS: the sequence of BIS started by a rising edge of START; its switching times are
// frozen while a sequence runs.
class BINS : public XBlockClass<BINS> {
public:
    enum : XSHORT { IN_START, IN_Y0, IN_T1, IN_RPT = 10 };
    enum : XSHORT { OUT_Y, OUT_IS };
    enum : XSHORT { STAT_KK, STAT_N1, STAT_ICYCLE = 9, STAT_RUN0, STAT_XY, STAT_RUNF };
    XBLOCK_CLASS(BINS, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// MP: a pulse of width pwidth each time BSTATE is set; the block clears the request itself.
class MP : public XBlockClass<MP> {
public:
    enum : XSHORT { IN_PWIDTH, IN_BSTATE, IN_RPTF };
    enum : XSHORT { OUT_Y };
    enum : XSHORT { STAT_NPWIDTH, STAT_IPWIDTH };
    XBLOCK_CLASS(MP, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// ANLS: a piecewise-linear shape through four nodes from the rising edge of RUN (y0 while RUN
// is false), built by adding a per-step increment; a segment of zero length is a jump.
class ANLS : public XBlockClass<ANLS> {
public:
    enum : XSHORT { IN_RUN, IN_Y0, IN_T1, IN_Y1, IN_RPT = 10 };
    enum : XSHORT { OUT_Y, OUT_IS };
    enum : XSHORT {
        STAT_D1, STAT_YMEM = 4, STAT_KK, STAT_N1, STAT_STEP1 = 10, STAT_ICYCLE = 14, STAT_RUN0
    };
    XBLOCK_CLASS(ANLS, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// PRBS: a pseudo-random binary test signal of limited length started by START, followed by a
// settling period; BRK ends it at once.
class PRBS : public XBlockClass<PRBS> {
public:
    enum : XSHORT {
        IN_START, IN_BRK, IN_VAL0, IN_VALHI, IN_VALLO, IN_SWPER, IN_SWPROB, IN_SEQT, IN_WAITT
    };
    enum : XSHORT { OUT_Y, OUT_BSY };
    enum : XSHORT {
        STAT_ISWPER, STAT_NSWPER, STAT_ISEQT, STAT_NSEQT, STAT_IWAITT, STAT_NWAITT,
        STAT_INIT, STAT_GEN, STAT_WAIT, STAT_RUN0, STAT_HIGH, STAT_FSTEP
    };
    XBLOCK_CLASS(PRBS, In, Out, Stat);

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Main() override;
};

// DATE_: year, month, day and day of week of the wall clock, local (tz 1) or UTC.
class DATE_ : public XBlockClass<DATE_> {
public:
    enum : XSHORT { IN_TZ };
    enum : XSHORT { OUT_YEAR, OUT_MONTH, OUT_DAY, OUT_DOW };
    XBLOCK_CLASS(DATE_, In, Out);

    XSHORT Main() override;
};

// TIME: hour, minute and second of the wall clock, local (tz 1) or UTC.
class TIME : public XBlockClass<TIME> {
public:
    enum : XSHORT { IN_TZ };
    enum : XSHORT { OUT_HOUR, OUT_MIN, OUT_SEC };
    XBLOCK_CLASS(TIME, In, Out);

    XSHORT Main() override;
};
