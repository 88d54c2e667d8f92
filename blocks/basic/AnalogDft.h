// RDFT: running discrete Fourier transform of its input at up to 16 frequencies (a base
// frequency with its harmonics, or with the list freq2): amplitude, phase and real and
// imaginary parts per frequency in arrays that four reference outputs point at, and the
// total harmonic distortion in percent.
//
// Each frequency's window is a whole number of its periods that fits in K - 1 samples of the
// ring B of K elements (the sample leaving a window is read after the new one is pushed).
#pragma once

#include "AnalogUtil.h"
#include "common/XArrPins.h"
#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

class RDFT : public XBlockDef<RDFT> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"HLD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"freq", XIF_WATCHED_PARAM, XTM_NUMERIC, 1e-09, 1e+09, XAVDefDouble(1.0)),
        XInPinR(u"nper", XIF_WATCHED_PARAM, XTM_INTEGER, 1, 10000, XAVDefLong(10)),
        XInPinR(u"nharm", XIF_WATCHED_PARAM, XTM_INTEGER, 0, 16, XAVDefLong(3)),
        XInPinR(u"ifrunit", XIF_WATCHED_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1)),
        XInPinR(u"iphunit", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 0, 2, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"amp", XAVDefDouble(0.0)),
        XOutPin(u"thd", XAVDefDouble(0.0)),
        XOutPin(u"aAmp", XAVDef(XAviOfType(XAV_REFERENCE))),
        XOutPin(u"aPhi", XAVDef(XAviOfType(XAV_REFERENCE))),
        XOutPin(u"aRe", XAVDef(XAviOfType(XAV_REFERENCE))),
        XOutPin(u"aIm", XAVDef(XAviOfType(XAV_REFERENCE))),
        XOutPin(u"E", XAVDefBool(0)),
        XOutPin(u"iE", XAVDef(XAviOfType(XAV_ERROR))));
    static constexpr auto kStat = XOuts(
        XOutPin(u"istate", XAVDefLong(0)),
        XOutPin(u"tick", XAVDefLong(0)),
        XOutPin(u"nx", XAVDefLong(0)),
        XOutPin(u"mx", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(
        XArrPin(u"freq2", XAF_PARAM_TABLE, XAV_DOUBLE, 16, u"[2.0 3.0 4.0]", 3),
        XArrPin(u"aAmp", 0, XAV_DOUBLE, 16),
        XArrPin(u"aPhi", 0, XAV_DOUBLE, 16),
        XArrPin(u"aRe", 0, XAV_DOUBLE, 32),
        XArrPin(u"aIm", 0, XAV_DOUBLE, 32),
        XArrPin(u"parX", 0, XAV_DOUBLE, 80),
        XArrPin(u"B", analog::kRingFlags, XAV_DOUBLE, 10000));
    static constexpr XClassDef kDef = {u"RDFT", XLibClsid(0x44E), -1, kLibAnalog, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT IN_FREQ = XPin(kIn, u"freq");
    static constexpr XSHORT IN_NPER = XPin(kIn, u"nper");
    static constexpr XSHORT IN_NHARM = XPin(kIn, u"nharm");
    static constexpr XSHORT IN_IFRUNIT = XPin(kIn, u"ifrunit");
    static constexpr XSHORT IN_IPHUNIT = XPin(kIn, u"iphunit");
    static constexpr XSHORT OUT_AMP = XPin(kOut, u"amp");
    static constexpr XSHORT OUT_THD = XPin(kOut, u"thd");
    static constexpr XSHORT OUT_AAMP = XPin(kOut, u"aAmp");
    static constexpr XSHORT OUT_APHI = XPin(kOut, u"aPhi");
    static constexpr XSHORT OUT_ARE = XPin(kOut, u"aRe");
    static constexpr XSHORT OUT_AIM = XPin(kOut, u"aIm");
    static constexpr XSHORT OUT_E = XPin(kOut, u"E");
    static constexpr XSHORT OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_ISTATE = XPin(kStat, u"istate");
    static constexpr XSHORT STAT_TICK = XPin(kStat, u"tick");
    static constexpr XSHORT STAT_NX = XPin(kStat, u"nx");
    static constexpr XSHORT STAT_MX = XPin(kStat, u"mx");
    static constexpr XSHORT ARR_FREQ2 = XPin(kArr, u"freq2");
    static constexpr XSHORT ARR_AAMP = XPin(kArr, u"aAmp");
    static constexpr XSHORT ARR_APHI = XPin(kArr, u"aPhi");
    static constexpr XSHORT ARR_ARE = XPin(kArr, u"aRe");
    static constexpr XSHORT ARR_AIM = XPin(kArr, u"aIm");
    static constexpr XSHORT ARR_PARX = XPin(kArr, u"parX");
    static constexpr XSHORT ARR_B = XPin(kArr, u"B");

    // Frequencies, windows and rotations into parX, nx and mx; an invalid base frequency
    // sets istate -1, E and iE -106 and gives -1. -114 without a period, -209 or -213 for
    // arrays the analysis cannot use.
    XSHORT OnParamChange() override;
    // Points the reference outputs at their arrays; unless warm, empties the ring, zeroes the
    // result arrays and waits for samples.
    XSHORT Init(XBYTE bWarm) override;
    XSHORT Step();

private:
    // 0 when every array has the element type and size the analysis reads and writes; -209
    // for another element type or size, -213 for no data or too little room.
    XSHORT CheckArrays();
    // Marks an invalid base frequency.
    void Fail();
};
