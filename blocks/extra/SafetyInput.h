// Safety analog input (SAI) and the one-of-two analog signals selector (S1OF2) of the ANALOG
// group, with the signal-fault detectors they share.
//
// The detectors: a spike filter, and three tests that latch a flag until a reset - a signal
// that stays within one converter step (invariability), one whose spread within a window
// exceeds a limit (variability), and one out of its range for n consecutive samples. SAI
// runs them on one signal; S1OF2 on each of two redundant signals, with the range test also
// as the test of their deviation.
//
// A sample that is not a finite number never reaches y: that step counts it as out of range
// (E set, iE bit 1) and y keeps its value; a substitute that is not finite is not taken
// either (y keeps its value, E stays set).
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

namespace sigfault {

// One step of the spike filter: x follows u while u stays within gap of it (the gap then
// shrinks by q down to mingap); otherwise x moves toward u by gap, which grows by q.
void SpikeFilterStep(double u, double mingap, double q, double& x, double& gap);
// Flags a signal whose spread stays below du for n + 1 samples (n = 0: off).
void InvariabilityTest(double u, XLONG n, double du, bool R, XLONG& count, double& min,
                       double& max, bool& flag);
// Flags a signal whose spread within a window of n + 1 samples exceeds limit (n = 0: off).
void VariabilityTest(double u, XLONG n, double limit, bool R, XLONG& count, double& min,
                     double& max, bool& flag);
// Flags a signal outside [lo, hi] for n consecutive samples, at the next call.
void RangeTest(double u, XLONG n, double lo, double hi, bool R, XLONG& count, bool& flag);

// Reason of invalidity: 8 for a hardware error, else 4 (varies too little) + 2 (varies too
// much) + 1 (out of range).
inline XLONG ErrorCode(bool hw, bool c, bool r, bool v)
{
    return hw ? 8 : (c ? 4 : 0) + (r ? 2 : 0) + (v ? 1 : 0);
}

// Pins both blocks share.
constexpr auto kLimits = XIns(
    XInPin(u"nb", XIF_PARAM, XTM_INTEGER, XAVDefLong(10), 37682),
    XInPin(u"nc", XIF_PARAM, XTM_INTEGER, XAVDefLong(10), 37683),
    XInPin(u"nbits", XIF_WATCHED_PARAM, XTM_INTEGER, XAVDefLong(12), 37684),
    XInPin(u"nr", XIF_PARAM, XTM_INTEGER, XAVDefLong(10), 37685),
    XInPin(u"prate", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0), 37686),
    XInPin(u"nv", XIF_PARAM, XTM_INTEGER, XAVDefLong(1), 37687),
    XInPin(u"vmin", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0), 37688),
    XInPin(u"vmax", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0), 37689));
constexpr _XII kSv = XInPin(u"sv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37680);
constexpr _XII kR = XInPin(u"R", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37681);
constexpr _XOI kY = XOutPin(u"y", XAVDefDouble(0.0), 0, 37481);

}  // namespace sigfault

// SAI: y = u and yf = the spike-filtered u while the signal is valid, both sv while it is not
// (a hardware error HWF or a latched detector flag; E and iE tell which).
class SAI : public XBlockDef<SAI> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37472), sigfault::kSv,
             XInPin(u"HWF", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38168), sigfault::kR,
             sigfault::kLimits);
    static constexpr auto kOut =
        XOuts(sigfault::kY, XOutPin(u"yf", XAVDefDouble(0.0), 0, 38169),
              XOutPin(u"E", XAVDefBool(0), 0, 37690),
              XOutPin(u"iE", XAVDefLong(0), XIF_ENUM, XEnumHelp(38170, 37082)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"cmin", XAVDefDouble(0.0)), XOutPin(u"cmax", XAVDefDouble(0.0)),
        XOutPin(u"rmin", XAVDefDouble(0.0)), XOutPin(u"rmax", XAVDefDouble(0.0)),
        XOutPin(u"x", XAVDefDouble(0.0)), XOutPin(u"gap", XAVDefDouble(0.0)),
        XOutPin(u"du", XAVDefDouble(0.0)), XOutPin(u"rate", XAVDefDouble(0.0)),
        XOutPin(u"mingap", XAVDefDouble(0.0)), XOutPin(u"qspike", XAVDefDouble(0.0)),
        XOutPin(u"ib", XAVDefLong(0)), XOutPin(u"ic", XAVDefLong(0)),
        XOutPin(u"cflag", XAVDefBool(0)), XOutPin(u"ir", XAVDefLong(0)),
        XOutPin(u"rflag", XAVDefBool(0)), XOutPin(u"iv", XAVDefLong(0)),
        XOutPin(u"vflag", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"SAI", XLibClsid(0x43D), 37417, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_SV = XPin(kIn, u"sv"),
                            IN_HWF = XPin(kIn, u"HWF"), IN_R = XPin(kIn, u"R"),
                            IN_NB = XPin(kIn, u"nb"), IN_NC = XPin(kIn, u"nc"),
                            IN_NBITS = XPin(kIn, u"nbits"), IN_NR = XPin(kIn, u"nr"),
                            IN_PRATE = XPin(kIn, u"prate"), IN_NV = XPin(kIn, u"nv"),
                            IN_VMIN = XPin(kIn, u"vmin"), IN_VMAX = XPin(kIn, u"vmax");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_YF = XPin(kOut, u"yf"),
                            OUT_E = XPin(kOut, u"E"), OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_CMIN = XPin(kStat, u"cmin"), STAT_CMAX = XPin(kStat, u"cmax"),
                            STAT_RMIN = XPin(kStat, u"rmin"), STAT_RMAX = XPin(kStat, u"rmax"),
                            STAT_X = XPin(kStat, u"x"), STAT_GAP = XPin(kStat, u"gap"),
                            STAT_DU = XPin(kStat, u"du"), STAT_RATE = XPin(kStat, u"rate"),
                            STAT_MINGAP = XPin(kStat, u"mingap"),
                            STAT_QSPIKE = XPin(kStat, u"qspike"), STAT_IB = XPin(kStat, u"ib"),
                            STAT_IC = XPin(kStat, u"ic"), STAT_CFLAG = XPin(kStat, u"cflag"),
                            STAT_IR = XPin(kStat, u"ir"), STAT_RFLAG = XPin(kStat, u"rflag"),
                            STAT_IV = XPin(kStat, u"iv"), STAT_VFLAG = XPin(kStat, u"vflag");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// S1OF2: y from two redundant measurements u1, u2 - by mode (1 average, 2 minimum, 3 maximum)
// while both are valid, the valid one while only one is, and the substitute sv, latched until
// R = 1, when both are invalid or they deviate by more than pdev percent of the range for nd
// tested samples.
class S1OF2 : public XBlockDef<S1OF2> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37473),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 37474), sigfault::kSv,
        XInPin(u"HF1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38158),
        XInPin(u"HF2", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 38159), sigfault::kR,
        sigfault::kLimits, XInPin(u"nd", XIF_PARAM, XTM_INTEGER, XAVDefLong(5), 38160),
        XInPin(u"pdev", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(10.0), 38161),
        XInPinR(u"mode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1),
                XEnumHelp(38162, 37081)));
    static constexpr auto kOut = XOuts(
        sigfault::kY, XOutPin(u"E", XAVDefBool(0), 0, 37690),
        XOutPin(u"E1", XAVDefBool(0), 0, 38163), XOutPin(u"E2", XAVDefBool(0), 0, 38164),
        XOutPin(u"iE1", XAVDefLong(0), XIF_ENUM, XEnumHelp(38165, 37082)),
        XOutPin(u"iE2", XAVDefLong(0), XIF_ENUM, XEnumHelp(38166, 37082)),
        XOutPin(u"W", XAVDefBool(0), 0, 38167));
    static constexpr auto kStat = XOuts(
        XOutPin(u"cmin1", XAVDefDouble(0.0)), XOutPin(u"cmax1", XAVDefDouble(0.0)),
        XOutPin(u"rmin1", XAVDefDouble(0.0)), XOutPin(u"rmax1", XAVDefDouble(0.0)),
        XOutPin(u"x1", XAVDefDouble(0.0)), XOutPin(u"gap1", XAVDefDouble(0.0)),
        XOutPin(u"cmin2", XAVDefDouble(0.0)), XOutPin(u"cmax2", XAVDefDouble(0.0)),
        XOutPin(u"rmin2", XAVDefDouble(0.0)), XOutPin(u"rmax2", XAVDefDouble(0.0)),
        XOutPin(u"x2", XAVDefDouble(0.0)), XOutPin(u"gap2", XAVDefDouble(0.0)),
        XOutPin(u"du", XAVDefDouble(0.0)), XOutPin(u"rate", XAVDefDouble(0.0)),
        XOutPin(u"ngap", XAVDefDouble(0.0)), XOutPin(u"q", XAVDefDouble(0.0)),
        XOutPin(u"dy", XAVDefDouble(0.0)), XOutPin(u"ib", XAVDefLong(0)),
        XOutPin(u"ic1", XAVDefLong(0)), XOutPin(u"cflg1", XAVDefBool(0)),
        XOutPin(u"ir1", XAVDefLong(0)), XOutPin(u"rflg1", XAVDefBool(0)),
        XOutPin(u"iv1", XAVDefLong(0)), XOutPin(u"vflg1", XAVDefBool(0)),
        XOutPin(u"ic2", XAVDefLong(0)), XOutPin(u"cflg2", XAVDefBool(0)),
        XOutPin(u"ir2", XAVDefLong(0)), XOutPin(u"rflg2", XAVDefBool(0)),
        XOutPin(u"iv2", XAVDefLong(0)), XOutPin(u"vflg2", XAVDefBool(0)),
        XOutPin(u"id", XAVDefLong(0)), XOutPin(u"dflg", XAVDefBool(0)),
        XOutPin(u"eflg", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"S1OF2", XLibClsid(0x43E), 37416, kLibAnalog, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1"), IN_U2 = XPin(kIn, u"u2"),
                            IN_SV = XPin(kIn, u"sv"), IN_HF1 = XPin(kIn, u"HF1"),
                            IN_HF2 = XPin(kIn, u"HF2"), IN_R = XPin(kIn, u"R"),
                            IN_NB = XPin(kIn, u"nb"), IN_NC = XPin(kIn, u"nc"),
                            IN_NBITS = XPin(kIn, u"nbits"), IN_NR = XPin(kIn, u"nr"),
                            IN_PRATE = XPin(kIn, u"prate"), IN_NV = XPin(kIn, u"nv"),
                            IN_VMIN = XPin(kIn, u"vmin"), IN_VMAX = XPin(kIn, u"vmax"),
                            IN_ND = XPin(kIn, u"nd"), IN_PDEV = XPin(kIn, u"pdev"),
                            IN_MODE = XPin(kIn, u"mode");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y"), OUT_E = XPin(kOut, u"E"),
                            OUT_E1 = XPin(kOut, u"E1"), OUT_E2 = XPin(kOut, u"E2"),
                            OUT_IE1 = XPin(kOut, u"iE1"), OUT_IE2 = XPin(kOut, u"iE2"),
                            OUT_W = XPin(kOut, u"W");
    // The states of channel 1; those of channel 2 follow at kChannel2 further on.
    static constexpr XSHORT STAT_CMIN1 = XPin(kStat, u"cmin1"),
                            STAT_CMAX1 = XPin(kStat, u"cmax1"),
                            STAT_RMIN1 = XPin(kStat, u"rmin1"),
                            STAT_RMAX1 = XPin(kStat, u"rmax1"), STAT_X1 = XPin(kStat, u"x1"),
                            STAT_GAP1 = XPin(kStat, u"gap1"), STAT_IC1 = XPin(kStat, u"ic1"),
                            STAT_CFLG1 = XPin(kStat, u"cflg1"), STAT_IR1 = XPin(kStat, u"ir1"),
                            STAT_RFLG1 = XPin(kStat, u"rflg1"), STAT_IV1 = XPin(kStat, u"iv1"),
                            STAT_VFLG1 = XPin(kStat, u"vflg1");
    static constexpr XSHORT kChannel2 = XPin(kStat, u"cmin2") - STAT_CMIN1;
    static_assert(XPin(kStat, u"gap2") - STAT_GAP1 == kChannel2 &&
                  XPin(kStat, u"ic2") - STAT_IC1 == 6 && XPin(kStat, u"vflg2") - STAT_VFLG1 == 6);
    static constexpr XSHORT kCounters2 = 6;  // ic1..vflg1 to ic2..vflg2
    static constexpr XSHORT STAT_DU = XPin(kStat, u"du"), STAT_RATE = XPin(kStat, u"rate"),
                            STAT_NGAP = XPin(kStat, u"ngap"), STAT_Q = XPin(kStat, u"q"),
                            STAT_DY = XPin(kStat, u"dy"), STAT_IB = XPin(kStat, u"ib"),
                            STAT_ID = XPin(kStat, u"id"), STAT_DFLG = XPin(kStat, u"dflg"),
                            STAT_EFLG = XPin(kStat, u"eflg");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    // Runs the detectors of channel c (0 or 1) on u and its filtered value; tells whether
    // the channel's flags hold.
    void Detect(int c, double u, bool R, bool bTest);
};
