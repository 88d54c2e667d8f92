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

#include "BasicLib.h"
#include "BasicPins.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins the generators share.
namespace gen {
// BIS and BINS: eight switching times and the states that hold them in steps.
constexpr auto SwitchTimes(XWORD wFlags)
{
    return XIns(XInPin(u"t1", wFlags, XTM_NUMERIC, XAVDefDouble(1.0)),
                XInPin(u"t2", wFlags, XTM_NUMERIC, XAVDefDouble(2.0)),
                XInPin(u"t3", wFlags, XTM_NUMERIC, XAVDefDouble(3.0)),
                XInPin(u"t4", wFlags, XTM_NUMERIC, XAVDefDouble(4.0)),
                XInPin(u"t5", wFlags, XTM_NUMERIC, XAVDefDouble(5.0)),
                XInPin(u"t6", wFlags, XTM_NUMERIC, XAVDefDouble(6.0)),
                XInPin(u"t7", wFlags, XTM_NUMERIC, XAVDefDouble(7.0)),
                XInPin(u"t8", wFlags, XTM_NUMERIC, XAVDefDouble(8.0)));
}
constexpr auto kSwitchStates =
    XOuts(bpins::LongOut(u"kk"), bpins::LongOut(u"n1"),
          bpins::LongOut(u"n2"), bpins::LongOut(u"n3"),
          bpins::LongOut(u"n4"), bpins::LongOut(u"n5"),
          bpins::LongOut(u"n6"), bpins::LongOut(u"n7"),
          bpins::LongOut(u"n8"), bpins::LongOut(u"icycle"));
// The signal parameters of the periodic generators SG and SGI.
constexpr auto kSigParams = XIns(
    XInPinR(u"isig", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 4, XAVDefLong(1)),
    XInPin(u"amp", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"freq", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
    XInPin(u"phase", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
    XInPinR(u"ifrunit", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)),
    XInPinR(u"iphunit", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)));
// States of SG and SGI: the rotation of one step (a11 .. a22), the oscillator's state (xx10,
// xx20) and the sawtooth's decrement dy.
constexpr auto kOscillatorStates = XOuts(
    bpins::RealOut(u"a11"),
    bpins::RealOut(u"a12"),
    bpins::RealOut(u"a21"),
    bpins::RealOut(u"a22"),
    bpins::RealOut(u"xx10"),
    bpins::RealOut(u"xx20"),
    bpins::RealOut(u"dy"));
// Step counters of SG and SGI.
constexpr auto kPeriodCounters = XOuts(bpins::LongOut(u"is"), bpins::LongOut(u"is0"),
                                       bpins::LongOut(u"iper"), bpins::LongOut(u"ihper"));
}  // namespace gen

// SG: sine (by rotating a state vector, no trigonometry per step), square, falling sawtooth
// or uniform noise, running freely from Init.
class SG : public XBlockDef<SG> {
public:
    static constexpr auto kIn = XIns(
        gen::kSigParams);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        gen::kOscillatorStates,
        gen::kPeriodCounters);
    static constexpr XClassDef kDef = {u"SG", XLibClsid(0x4FE), 37431, kLibGen, 0};
    static constexpr XSHORT IN_ISIG = XPin(kIn, u"isig");
    static constexpr XSHORT IN_AMP = XPin(kIn, u"amp");
    static constexpr XSHORT IN_FREQ = XPin(kIn, u"freq");
    static constexpr XSHORT IN_PHASE = XPin(kIn, u"phase");
    static constexpr XSHORT IN_IFRUNIT = XPin(kIn, u"ifrunit");
    static constexpr XSHORT IN_IPHUNIT = XPin(kIn, u"iphunit");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_A11 = XPin(kStat, u"a11");
    static constexpr XSHORT STAT_A12 = XPin(kStat, u"a12");
    static constexpr XSHORT STAT_A21 = XPin(kStat, u"a21");
    static constexpr XSHORT STAT_A22 = XPin(kStat, u"a22");
    static constexpr XSHORT STAT_XX10 = XPin(kStat, u"xx10");
    static constexpr XSHORT STAT_XX20 = XPin(kStat, u"xx20");
    static constexpr XSHORT STAT_DY = XPin(kStat, u"dy");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT STAT_IS0 = XPin(kStat, u"is0");
    static constexpr XSHORT STAT_IPER = XPin(kStat, u"iper");
    static constexpr XSHORT STAT_IHPER = XPin(kStat, u"ihper");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SGI: SG with an enable RUN (output 0 while false) and a synchronisation SYN; a rising edge
// of either restarts the waveform at its phase shift.
class SGI : public XBlockDef<SGI> {
public:
    static constexpr auto kIn = XIns(
        bpins::kRun,
        bpins::BitIn(u"SYN"),
        gen::kSigParams);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        gen::kOscillatorStates,
        bpins::RealOut(u"fi0"),
        gen::kPeriodCounters,
        bpins::BitOut(u"RUN0"),
        bpins::BitOut(u"SYN0"));
    static constexpr XClassDef kDef = {u"SGI", XLibClsid(0x503), 37432, kLibGen, 0};
    static constexpr XSHORT IN_RUN = XPin(kIn, u"RUN");
    static constexpr XSHORT IN_SYN = XPin(kIn, u"SYN");
    static constexpr XSHORT IN_ISIG = XPin(kIn, u"isig");
    static constexpr XSHORT IN_AMP = XPin(kIn, u"amp");
    static constexpr XSHORT IN_FREQ = XPin(kIn, u"freq");
    static constexpr XSHORT IN_PHASE = XPin(kIn, u"phase");
    static constexpr XSHORT IN_IFRUNIT = XPin(kIn, u"ifrunit");
    static constexpr XSHORT IN_IPHUNIT = XPin(kIn, u"iphunit");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_A11 = XPin(kStat, u"a11");
    static constexpr XSHORT STAT_A12 = XPin(kStat, u"a12");
    static constexpr XSHORT STAT_A21 = XPin(kStat, u"a21");
    static constexpr XSHORT STAT_A22 = XPin(kStat, u"a22");
    static constexpr XSHORT STAT_XX10 = XPin(kStat, u"xx10");
    static constexpr XSHORT STAT_XX20 = XPin(kStat, u"xx20");
    static constexpr XSHORT STAT_DY = XPin(kStat, u"dy");
    static constexpr XSHORT STAT_FI0 = XPin(kStat, u"fi0");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT STAT_IS0 = XPin(kStat, u"is0");
    static constexpr XSHORT STAT_IPER = XPin(kStat, u"iper");
    static constexpr XSHORT STAT_IHPER = XPin(kStat, u"ihper");
    static constexpr XSHORT STAT_RUN0 = XPin(kStat, u"RUN0");
    static constexpr XSHORT STAT_SYN0 = XPin(kStat, u"SYN0");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// BIS: a binary sequence from Y0, inverted at up to eight switching times from Init; once or
// repeated.
class BIS : public XBlockDef<BIS> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"Y0", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        gen::SwitchTimes(XIF_WATCHED_PARAM),
        XInPin(u"RPT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        bpins::BitOut(u"Y"),
        bpins::LongOut(u"is"));
    static constexpr auto kStat = XOuts(
        gen::kSwitchStates,
        bpins::BitOut(u"XY"));
    static constexpr XClassDef kDef = {u"BIS", XLibClsid(0x4FF), 37205, kLibGen, 0x80};
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"Y0");
    static constexpr XSHORT IN_T1 = XPinRun(kIn, u"t", 1, 8);
    static constexpr XSHORT IN_RPT = XPin(kIn, u"RPT");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
    static constexpr XSHORT OUT_IS = XPin(kOut, u"is");
    static constexpr XSHORT STAT_KK = XPin(kStat, u"kk");
    static constexpr XSHORT STAT_N1 = XPinRun(kStat, u"n", 1, 8);
    static constexpr XSHORT STAT_ICYCLE = XPin(kStat, u"icycle");
    static constexpr XSHORT STAT_XY = XPin(kStat, u"XY");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// BINS: the sequence of BIS started by a rising edge of START; its switching times are
// frozen while a sequence runs.
class BINS : public XBlockDef<BINS> {
public:
    static constexpr auto kIn = XIns(
        bpins::BitIn(u"START"),
        XInPin(u"Y0", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        gen::SwitchTimes(XIF_WATCHED_PARAM),
        XInPin(u"RPT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        bpins::BitOut(u"Y"),
        bpins::LongOut(u"is"));
    static constexpr auto kStat = XOuts(
        gen::kSwitchStates,
        bpins::BitOut(u"RUN0"),
        bpins::BitOut(u"XY"),
        bpins::BitOut(u"RUNF"));
    static constexpr XClassDef kDef = {u"BINS", XLibClsid(0x500), 37204, kLibGen, 0x80};
    static constexpr XSHORT IN_START = XPin(kIn, u"START");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"Y0");
    static constexpr XSHORT IN_T1 = XPinRun(kIn, u"t", 1, 8);
    static constexpr XSHORT IN_RPT = XPin(kIn, u"RPT");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
    static constexpr XSHORT OUT_IS = XPin(kOut, u"is");
    static constexpr XSHORT STAT_KK = XPin(kStat, u"kk");
    static constexpr XSHORT STAT_N1 = XPinRun(kStat, u"n", 1, 8);
    static constexpr XSHORT STAT_ICYCLE = XPin(kStat, u"icycle");
    static constexpr XSHORT STAT_RUN0 = XPin(kStat, u"RUN0");
    static constexpr XSHORT STAT_XY = XPin(kStat, u"XY");
    static constexpr XSHORT STAT_RUNF = XPin(kStat, u"RUNF");

    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// MP: a pulse of width pwidth each time BSTATE is set; the block clears the request itself.
class MP : public XBlockDef<MP> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"pwidth", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"BSTATE", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"RPTF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        bpins::BitOut(u"Y"));
    static constexpr auto kStat = XOuts(
        bpins::LongOut(u"npwidth"),
        bpins::LongOut(u"ipwidth"));
    static constexpr XClassDef kDef = {u"MP", XLibClsid(0x502), 37363, kLibGen, 0};
    static constexpr XSHORT IN_PWIDTH = XPin(kIn, u"pwidth");
    static constexpr XSHORT IN_BSTATE = XPin(kIn, u"BSTATE");
    static constexpr XSHORT IN_RPTF = XPin(kIn, u"RPTF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
    static constexpr XSHORT STAT_NPWIDTH = XPin(kStat, u"npwidth");
    static constexpr XSHORT STAT_IPWIDTH = XPin(kStat, u"ipwidth");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// ANLS: a piecewise-linear shape through four nodes from the rising edge of RUN (y0 while RUN
// is false), built by adding a per-step increment; a segment of zero length is a jump.
class ANLS : public XBlockDef<ANLS> {
public:
    static constexpr auto kIn = XIns(
        bpins::kRun,
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"t1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"y1", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"t2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"y2", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"t3", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)),
        XInPin(u"y3", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"t4", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)),
        XInPin(u"y4", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"RPT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::LongOut(u"is"));
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"d1"),
        bpins::RealOut(u"d2"),
        bpins::RealOut(u"d3"),
        bpins::RealOut(u"d4"),
        bpins::RealOut(u"ymem"),
        bpins::LongOut(u"kk"),
        bpins::LongOut(u"n1"),
        bpins::LongOut(u"n2"),
        bpins::LongOut(u"n3"),
        bpins::LongOut(u"n4"),
        bpins::BitOut(u"STEP1"),
        bpins::BitOut(u"STEP2"),
        bpins::BitOut(u"STEP3"),
        bpins::BitOut(u"STEP4"),
        bpins::LongOut(u"icycle"),
        bpins::BitOut(u"RUN0"));
    static constexpr XClassDef kDef = {u"ANLS", XLibClsid(0x501), 37195, kLibGen, 0x80};
    static constexpr XSHORT IN_RUN = XPin(kIn, u"RUN");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_T1 = XPin(kIn, u"t1");
    static constexpr XSHORT IN_Y1 = XPin(kIn, u"y1");
    static constexpr XSHORT IN_RPT = XPin(kIn, u"RPT");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_IS = XPin(kOut, u"is");
    static constexpr XSHORT STAT_D1 = XPinRun(kStat, u"d", 1, 4);
    static constexpr XSHORT STAT_YMEM = XPin(kStat, u"ymem");
    static constexpr XSHORT STAT_KK = XPin(kStat, u"kk");
    static constexpr XSHORT STAT_N1 = XPinRun(kStat, u"n", 1, 4);
    static constexpr XSHORT STAT_STEP1 = XPinRun(kStat, u"STEP", 1, 4);
    static constexpr XSHORT STAT_ICYCLE = XPin(kStat, u"icycle");
    static constexpr XSHORT STAT_RUN0 = XPin(kStat, u"RUN0");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// PRBS: a pseudo-random binary test signal of limited length started by START, followed by a
// settling period; BRK ends it at once.
class PRBS : public XBlockDef<PRBS> {
public:
    static constexpr auto kIn = XIns(
        bpins::BitIn(u"START"),
        bpins::BitIn(u"BRK"),
        XInPin(u"val0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"valhi", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"vallo", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"swper", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPinR(u"swprob", XIF_PARAM, XTM_NUMERIC, 0.0, 1.0, XAVDefDouble(0.2)),
        XInPin(u"seqt", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0)),
        XInPin(u"waitt", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::BitOut(u"BSY"));
    static constexpr auto kStat = XOuts(
        bpins::LongOut(u"iswper"),
        bpins::LongOut(u"nswper"),
        bpins::LongOut(u"iseqt"),
        bpins::LongOut(u"nseqt"),
        bpins::LongOut(u"iwaitt"),
        bpins::LongOut(u"nwaitt"),
        bpins::BitOut(u"INIT"),
        bpins::BitOut(u"GEN"),
        bpins::BitOut(u"WAIT"),
        bpins::BitOut(u"RUN0"),
        bpins::BitOut(u"HIGH"),
        bpins::BitOut(u"FSTEP"));
    static constexpr XClassDef kDef = {u"PRBS", XLibClsid(0x504), 37392, kLibGen, 0};
    static constexpr XSHORT IN_START = XPin(kIn, u"START");
    static constexpr XSHORT IN_BRK = XPin(kIn, u"BRK");
    static constexpr XSHORT IN_VAL0 = XPin(kIn, u"val0");
    static constexpr XSHORT IN_VALHI = XPin(kIn, u"valhi");
    static constexpr XSHORT IN_VALLO = XPin(kIn, u"vallo");
    static constexpr XSHORT IN_SWPER = XPin(kIn, u"swper");
    static constexpr XSHORT IN_SWPROB = XPin(kIn, u"swprob");
    static constexpr XSHORT IN_SEQT = XPin(kIn, u"seqt");
    static constexpr XSHORT IN_WAITT = XPin(kIn, u"waitt");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_BSY = XPin(kOut, u"BSY");
    static constexpr XSHORT STAT_ISWPER = XPin(kStat, u"iswper");
    static constexpr XSHORT STAT_NSWPER = XPin(kStat, u"nswper");
    static constexpr XSHORT STAT_ISEQT = XPin(kStat, u"iseqt");
    static constexpr XSHORT STAT_NSEQT = XPin(kStat, u"nseqt");
    static constexpr XSHORT STAT_IWAITT = XPin(kStat, u"iwaitt");
    static constexpr XSHORT STAT_NWAITT = XPin(kStat, u"nwaitt");
    static constexpr XSHORT STAT_INIT = XPin(kStat, u"INIT");
    static constexpr XSHORT STAT_GEN = XPin(kStat, u"GEN");
    static constexpr XSHORT STAT_WAIT = XPin(kStat, u"WAIT");
    static constexpr XSHORT STAT_RUN0 = XPin(kStat, u"RUN0");
    static constexpr XSHORT STAT_HIGH = XPin(kStat, u"HIGH");
    static constexpr XSHORT STAT_FSTEP = XPin(kStat, u"FSTEP");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// DATE_: year, month, day and day of week of the wall clock, local (tz 1) or UTC.
class DATE_ : public XBlockClass<DATE_> {
public:
    static constexpr auto kIn = XIns(
        XInPinR(u"tz", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(
        bpins::LongOut(u"year"),
        bpins::LongOut(u"month"),
        bpins::LongOut(u"day"),
        bpins::LongOut(u"dow"));
    static constexpr XClassDef kDef = {u"DATE_", XLibClsid(0x505), 37220, kLibGen, 0};
    static constexpr XSHORT IN_TZ = XPin(kIn, u"tz");
    static constexpr XSHORT OUT_YEAR = XPin(kOut, u"year");
    static constexpr XSHORT OUT_MONTH = XPin(kOut, u"month");
    static constexpr XSHORT OUT_DAY = XPin(kOut, u"day");
    static constexpr XSHORT OUT_DOW = XPin(kOut, u"dow");

    // Reads tz as stored: no input update.
    XSHORT Main() override;
};

// TIME: hour, minute and second of the wall clock, local (tz 1) or UTC.
class TIME : public XBlockClass<TIME> {
public:
    static constexpr auto kIn = XIns(
        XInPinR(u"tz", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(
        bpins::LongOut(u"hour"),
        bpins::LongOut(u"min"),
        bpins::LongOut(u"sec"));
    static constexpr XClassDef kDef = {u"TIME", XLibClsid(0x506), 37453, kLibGen, 0};
    static constexpr XSHORT IN_TZ = XPin(kIn, u"tz");
    static constexpr XSHORT OUT_HOUR = XPin(kOut, u"hour");
    static constexpr XSHORT OUT_MIN = XPin(kOut, u"min");
    static constexpr XSHORT OUT_SEC = XPin(kOut, u"sec");

    // Reads tz as stored: no input update.
    XSHORT Main() override;
};
