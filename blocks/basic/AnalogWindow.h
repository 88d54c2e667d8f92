// Blocks over a sample ring B: window estimators DER and AVG, running statistics EVAR and
// MINMAX, and sample delays DEL, DELM and VDEL.
//
// The ring's capacity K comes with the configuration. Every block checks the ring's geometry
// in Init and in each Main (-209 or -213 when it cannot be used; see AnalogUtil.h) and keeps every
// read inside it; window and delay lengths are limited to what the ring holds. The fills of
// Init count in 32 bits, so rings of any size start. DER, AVG and EVAR keep running sums in
// two sets that run side by side: each step adds the new sample and drops the one leaving
// the window, and every few steps the set in use restarts from zero while the other, already
// complete, takes over, so a step costs the same whatever the window.
#pragma once

#include "AnalogUtil.h"
#include "common/XArrPins.h"
#include "BasicLib.h"
#include "BasicPins.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace window {
// Window length of 10 samples, checked against the ring when it changes.
constexpr _XII kN10 = XInPin(u"n", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(10));
// Last states of the blocks with two sets of running sums: the sets' counters is1 and is2,
// the switch counter nsw and the set in use SW1.
constexpr auto kSumSets = XOuts(bpins::LongOut(u"is1"), bpins::LongOut(u"is2"),
                                bpins::LongOut(u"nsw"), bpins::BitOut(u"SW1"));
}  // namespace window

// DER: least-squares line through the n + 1 newest samples: its slope y [1/s] and its value
// tp seconds ahead of the newest sample z; RDY once the sums in use cover a whole window.
class DER : public XBlockDef<DER> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        bpins::kRun,
        bpins::SigIn(u"tp"),
        window::kN10);
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::RealOut(u"z"),
        bpins::BitOut(u"RDY"));
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"s1"),
        bpins::RealOut(u"ss1"),
        bpins::RealOut(u"s2"),
        bpins::RealOut(u"ss2"),
        bpins::RealOut(u"c1"),
        bpins::RealOut(u"c2"),
        window::kSumSets);
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 1002));
    static constexpr XClassDef kDef = {u"DER", XLibClsid(0x437), 37225, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_RUN = XPin(kIn, u"RUN");
    static constexpr XSHORT IN_TP = XPin(kIn, u"tp");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_Z = XPin(kOut, u"z");
    static constexpr XSHORT OUT_RDY = XPin(kOut, u"RDY");
    static constexpr XSHORT STAT_S1 = XPin(kStat, u"s1");
    static constexpr XSHORT STAT_SS1 = XPin(kStat, u"ss1");
    static constexpr XSHORT STAT_S2 = XPin(kStat, u"s2");
    static constexpr XSHORT STAT_SS2 = XPin(kStat, u"ss2");
    static constexpr XSHORT STAT_C1 = XPin(kStat, u"c1");
    static constexpr XSHORT STAT_C2 = XPin(kStat, u"c2");
    static constexpr XSHORT STAT_IS1 = XPin(kStat, u"is1");
    static constexpr XSHORT STAT_IS2 = XPin(kStat, u"is2");
    static constexpr XSHORT STAT_NSW = XPin(kStat, u"nsw");
    static constexpr XSHORT STAT_SW1 = XPin(kStat, u"SW1");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // n limited to 1 .. K - 2 and written back; the coefficients c1, c2. -114 without a
    // period.
    XSHORT OnParamChange() override;
    // Unless warm: the ring holds n + 1 zeros, the sums are empty.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// AVG: moving average of the last n samples.
class AVG : public XBlockDef<AVG> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        window::kN10);
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"s1"),
        bpins::RealOut(u"s2"),
        window::kSumSets);
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 10002));
    static constexpr XClassDef kDef = {u"AVG", XLibClsid(0x43A), 37200, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_S1 = XPin(kStat, u"s1");
    static constexpr XSHORT STAT_S2 = XPin(kStat, u"s2");
    static constexpr XSHORT STAT_IS1 = XPin(kStat, u"is1");
    static constexpr XSHORT STAT_IS2 = XPin(kStat, u"is2");
    static constexpr XSHORT STAT_NSW = XPin(kStat, u"nsw");
    static constexpr XSHORT STAT_SW1 = XPin(kStat, u"SW1");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // n limited to 1 .. K - 2 and written back.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// EVAR: mean mu and population standard deviation si of the last n samples.
class EVAR : public XBlockDef<EVAR> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"n", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(100)));
    static constexpr auto kOut = XOuts(
        bpins::RealOut(u"mu"),
        bpins::RealOut(u"si"));
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"s11"),
        bpins::RealOut(u"s12"),
        bpins::RealOut(u"s21"),
        bpins::RealOut(u"s22"),
        window::kSumSets);
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 10002));
    static constexpr XClassDef kDef = {u"EVAR", XLibClsid(0x448), 37234, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_MU = XPin(kOut, u"mu");
    static constexpr XSHORT OUT_SI = XPin(kOut, u"si");
    static constexpr XSHORT STAT_S11 = XPin(kStat, u"s11");
    static constexpr XSHORT STAT_S12 = XPin(kStat, u"s12");
    static constexpr XSHORT STAT_S21 = XPin(kStat, u"s21");
    static constexpr XSHORT STAT_S22 = XPin(kStat, u"s22");
    static constexpr XSHORT STAT_IS1 = XPin(kStat, u"is1");
    static constexpr XSHORT STAT_IS2 = XPin(kStat, u"is2");
    static constexpr XSHORT STAT_NSW = XPin(kStat, u"nsw");
    static constexpr XSHORT STAT_SW1 = XPin(kStat, u"SW1");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // n limited to 1 .. K - 2 and written back.
    XSHORT OnParamChange() override;
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// MINMAX: smallest and largest of the last n samples (at most the ring); R1 empties the
// ring; RDY once the ring holds n samples.
class MINMAX : public XBlockDef<MINMAX> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        bpins::kR1,
        XInPinR(u"n", XIF_PARAM, XTM_INTEGER, 1, 100000, XAVDefLong(100)));
    static constexpr auto kOut = XOuts(
        bpins::RealOut(u"ymin"),
        bpins::RealOut(u"ymax"),
        bpins::BitOut(u"RDY"));
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 1000));
    static constexpr XClassDef kDef = {u"MINMAX", XLibClsid(0x44F), -1, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_YMIN = XPin(kOut, u"ymin");
    static constexpr XSHORT OUT_YMAX = XPin(kOut, u"ymax");
    static constexpr XSHORT OUT_RDY = XPin(kOut, u"RDY");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// DEL: delay by n samples through the ring as a queue; y0 while the line fills after a
// reset (R1), RDY once it is full.
class DEL : public XBlockDef<DEL> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        bpins::kR1,
        bpins::SigIn(u"y0"),
        window::kN10);
    static constexpr auto kOut = XOuts(
        bpins::kY,
        bpins::BitOut(u"RDY"));
    static constexpr auto kStat = XOuts(
        bpins::LongOut(u"is"));
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 1000));
    static constexpr XClassDef kDef = {u"DEL", XLibClsid(0x438), 37223, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_RDY = XPin(kOut, u"RDY");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// DELM: delay by del seconds, taken to the nearest whole number of samples n (0 .. K - 2).
class DELM : public XBlockDef<DELM> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        XInPin(u"del", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        bpins::LongOut(u"n"));
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 10000));
    static constexpr XClassDef kDef = {u"DELM", XLibClsid(0x439), 37224, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_DEL = XPin(kIn, u"del");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_N = XPin(kStat, u"n");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // n = round(del / T), at most K - 2; a negative or undefined del keeps the n in force.
    // -114 without a period.
    XSHORT OnParamChange() override;
    // Unless warm: the ring holds n zeros.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};

// VDEL: delay by d seconds, read in every step, interpolating linearly between the two
// neighbouring samples; the ring starts full of y0.
class VDEL : public XBlockDef<VDEL> {
public:
    static constexpr auto kIn = XIns(
        bpins::kU,
        bpins::SigIn(u"d"),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)));
    static constexpr auto kOut = XOuts(
        bpins::kY);
    static constexpr auto kStat = XOuts(
        bpins::LongOut(u"n"));
    static constexpr auto kArr = XArrs(
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 10000));
    static constexpr XClassDef kDef = {u"VDEL", XLibClsid(0x446), 37458, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_D = XPin(kIn, u"d");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_N = XPin(kStat, u"n");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();
};
