// Signal conditioning of the basic library: rate limiter RLIM, saturation with moving
// limits SAT, spike filter SPIKE, comparator with hysteresis CMP, sample-and-hold SHLD,
// nonlinear scaling NSCL and demodulator of a wrapped signal DEMOD.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// RLIM: the output rises by at most T / tp and falls by at most T / tn per step (T per step
// for a time of 0 or less); the first step after a reset passes the input.
class RLIM : public XBlockDef<RLIM> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tp", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)),
        XInPin(u"tn", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(2.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"ylast", XAVDefDouble(0.0)),
        XOutPin(u"deltap", XAVDefDouble(0.0)),
        XOutPin(u"deltan", XAVDefDouble(0.0)),
        XOutPin(u"is", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"RLIM", XLibClsid(0x43B), 37404, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_TP = XPin(kIn, u"tp");
    static constexpr XSHORT IN_TN = XPin(kIn, u"tn");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_YLAST = XPin(kStat, u"ylast");
    static constexpr XSHORT STAT_DELTAP = XPin(kStat, u"deltap");
    static constexpr XSHORT STAT_DELTAN = XPin(kStat, u"deltan");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SAT: limits u to lolim .. hilim; the limits follow hilim0/lolim0 (HLD) or the inputs
// hi/lo, rising by at most T / tp and falling by at most T / tn per step.
class SAT : public XBlockDef<SAT> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"hi", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"lo", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"tp", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"tn", XIF_WATCHED_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"hilim0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"lolim0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPin(u"HLD", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)),
        XOutPin(u"HL", XAVDefBool(0)),
        XOutPin(u"LL", XAVDefBool(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"hilim", XAVDefDouble(0.0)),
        XOutPin(u"lolim", XAVDefDouble(0.0)),
        XOutPin(u"deltap", XAVDefDouble(0.0)),
        XOutPin(u"deltan", XAVDefDouble(0.0)),
        XOutPin(u"QP", XAVDefBool(0)),
        XOutPin(u"QN", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"SAT", XLibClsid(0x46D), 37418, kLibReg, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_HI = XPin(kIn, u"hi");
    static constexpr XSHORT IN_LO = XPin(kIn, u"lo");
    static constexpr XSHORT IN_TP = XPin(kIn, u"tp");
    static constexpr XSHORT IN_TN = XPin(kIn, u"tn");
    static constexpr XSHORT IN_HILIM0 = XPin(kIn, u"hilim0");
    static constexpr XSHORT IN_LOLIM0 = XPin(kIn, u"lolim0");
    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_HL = XPin(kOut, u"HL");
    static constexpr XSHORT OUT_LL = XPin(kOut, u"LL");
    static constexpr XSHORT STAT_HILIM = XPin(kStat, u"hilim");
    static constexpr XSHORT STAT_LOLIM = XPin(kStat, u"lolim");
    static constexpr XSHORT STAT_DELTAP = XPin(kStat, u"deltap");
    static constexpr XSHORT STAT_DELTAN = XPin(kStat, u"deltan");
    static constexpr XSHORT STAT_QP = XPin(kStat, u"QP");
    static constexpr XSHORT STAT_QN = XPin(kStat, u"QN");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SPIKE: the output follows the input inside a tolerance window that widens by q while the
// input stays outside it and narrows back to mingap while it stays inside.
class SPIKE : public XBlockDef<SPIKE> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"mingap", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.01)),
        XInPinR(u"q", XIF_PARAM, XTM_NUMERIC, 1.0, XPIN_MAX, XAVDefDouble(2.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"x", XAVDefDouble(0.0)),
        XOutPin(u"gap", XAVDefDouble(0.0)),
        XOutPin(u"is", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"SPIKE", XLibClsid(0x43C), 37441, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_MINGAP = XPin(kIn, u"mingap");
    static constexpr XSHORT IN_Q = XPin(kIn, u"q");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_X = XPin(kStat, u"x");
    static constexpr XSHORT STAT_GAP = XPin(kStat, u"gap");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// CMP: Y on when u1 - u2 reaches hys, off when it reaches -hys, kept in between.
class CMP : public XBlockDef<CMP> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u1", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"u2", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"hys", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"Y", XAVDefBool(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"Y0", XAVDefBool(0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"CMP", XLibClsid(0x43F), 37211, kLibAnalog, 0};
    static constexpr XSHORT IN_U1 = XPin(kIn, u"u1");
    static constexpr XSHORT IN_U2 = XPin(kIn, u"u2");
    static constexpr XSHORT IN_HYS = XPin(kIn, u"hys");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"Y");
    static constexpr XSHORT STAT_Y0 = XPin(kStat, u"Y0");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SHLD: sample and hold; mode bit 0 samples on the rising edge of SETH, bit 1 tracks u
// while SETH is false; R1 gives y0.
class SHLD : public XBlockDef<SHLD> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"SETH", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"y0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPinR(u"mode", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(3)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"SET0", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"SHLD", XLibClsid(0x442), 37434, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_SETH = XPin(kIn, u"SETH");
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1");
    static constexpr XSHORT IN_Y0 = XPin(kIn, u"y0");
    static constexpr XSHORT IN_MODE = XPin(kIn, u"mode");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT STAT_SET0 = XPin(kStat, u"SET0");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// NSCL: y = gain u / (ze + (1 - ze) u); 0 maps to 0 and 1 to gain.
class NSCL : public XBlockDef<NSCL> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"gain", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"ze", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"NSCL", XLibClsid(0x487), 37367, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_GAIN = XPin(kIn, u"gain");
    static constexpr XSHORT IN_ZE = XPin(kIn, u"ze");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");

    XSHORT Step();
};

// DEMOD: unwraps a signal that wraps within lolim .. hilim: a jump of more than 0.6 of the
// range adds or removes one range and counts the wrap (irev); RE tells that the input lies
// within tol (with hysteresis hys) of the middle of the range. An empty range holds y and
// irev.
class DEMOD : public XBlockDef<DEMOD> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"R1", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"lolim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-3.141592653589793)),
        XInPin(u"hilim", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(3.141592653589793)),
        XInPin(u"tol", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5)),
        XInPin(u"hys", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"RESR", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)),
        XOutPin(u"irev", XAVDefLong(0)),
        XOutPin(u"RE", XAVDefBool(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"prev", XAVDefDouble(0.0)));
    static constexpr XClassDef kDef = {u"DEMOD", XLibClsid(0x450), -1, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_R1 = XPin(kIn, u"R1");
    static constexpr XSHORT IN_LOLIM = XPin(kIn, u"lolim");
    static constexpr XSHORT IN_HILIM = XPin(kIn, u"hilim");
    static constexpr XSHORT IN_TOL = XPin(kIn, u"tol");
    static constexpr XSHORT IN_HYS = XPin(kIn, u"hys");
    static constexpr XSHORT IN_RESR = XPin(kIn, u"RESR");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_IREV = XPin(kOut, u"irev");
    static constexpr XSHORT OUT_RE = XPin(kOut, u"RE");
    static constexpr XSHORT STAT_PREV = XPin(kStat, u"prev");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
