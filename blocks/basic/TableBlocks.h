// Table-driven blocks: the piecewise-linear conditioner CNDR (ANALOG), the fuzzy logic
// controller FLCU and the setpoint programmer PRGM (REG).
//
// Their tables are array pins whose contents and geometry come with the configuration,
// which a client can download. Each block checks the element type and the data in Init and
// in every Main, clamps the table dimensions to what the arrays hold, and never reads an
// element outside them: CNDR then holds its output, FLCU skips the rule, PRGM refuses the
// node.
#pragma once

#include "common/XArrPins.h"
#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// CNDR: y from u through the nodes (up, yp); outside them the end value (SATF) or the
// extended end segment. The segment search starts from the previous step's segment.
class CNDR : public XBlockDef<CNDR> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"n", XIF_PARAM, XTM_INTEGER, XAVDefLong(2)),
        XInPin(u"SATF", XIF_PARAM, XTM_INTEGER, XAVDefBool(1)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)),
        XOutPin(u"is", XAVDefLong(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"CYCLE0", XAVDefBool(0)),
        XOutPin(u"isec", XAVDefLong(0)));
    static constexpr auto kArr = XArrs(
        XArrPin(u"up", XAF_PARAM_TABLE, XAV_DOUBLE, 101, u"[-1 1]"),
        XArrPin(u"yp", XAF_PARAM_TABLE, XAV_DOUBLE, 101, u"[-1 1]"));
    static constexpr XClassDef kDef = {u"CNDR", XLibClsid(0x486), 37213, kLibAnalog, 0x80};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT IN_SATF = XPin(kIn, u"SATF");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_IS = XPin(kOut, u"is");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");
    static constexpr XSHORT STAT_ISEC = XPin(kStat, u"isec");
    static constexpr XSHORT ARR_UP = XPin(kArr, u"up");
    static constexpr XSHORT ARR_YP = XPin(kArr, u"yp");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// FLCU: a two-input Takagi-Sugeno fuzzy controller: trapezoidal membership functions, rules
// combined with the minimum and a weight, affine rule outputs, weighted average.
class FLCU : public XBlockDef<FLCU> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"v", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"umax", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"umin", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPinR(u"nu", XIF_PARAM, XTM_INTEGER, 1, 25, XAVDefLong(3)),
        XInPin(u"vmax", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0)),
        XInPin(u"vmin", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(-1.0)),
        XInPinR(u"nv", XIF_PARAM, XTM_INTEGER, 1, 25, XAVDefLong(3)),
        XInPinR(u"ny", XIF_PARAM, XTM_INTEGER, 1, 100, XAVDefLong(3)),
        XInPinR(u"nr", XIF_PARAM, XTM_INTEGER, 1, 25, XAVDefLong(3)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"y", XAVDefDouble(0.0)),
        XOutPin(u"ir", XAVDefLong(0)),
        XOutPin(u"wr", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"yval", XAVDefDouble(0.0)));
    static constexpr auto kArr = XArrs(
        XArrPin(u"mfu", XAF_PARAM_TABLE, XAV_DOUBLE, 100, u"[-1 -1 -1 0; -1 0 0 1; 0 1 1 1]"),
        XArrPin(u"mfv", XAF_PARAM_TABLE, XAV_DOUBLE, 100, u"[-1 -1 -1 0; -1 0 0 1; 0 1 1 1]"),
        XArrPin(u"sty", XAF_PARAM_TABLE, XAV_DOUBLE, 100, u"[-1 0 0; 0 0 0; 1 0 0]"),
        XArrPin(u"rls", XAF_PARAM_TABLE, XAV_BYTE, 100, u"[1 2 3 100; 1 1 1 100; 1 0 3 100]"));
    static constexpr XClassDef kDef = {u"FLCU", XLibClsid(0x47D), 37236, kLibReg, 0x80};
    static constexpr XSHORT IN_U = XPin(kIn, u"u");
    static constexpr XSHORT IN_V = XPin(kIn, u"v");
    static constexpr XSHORT IN_UMAX = XPin(kIn, u"umax");
    static constexpr XSHORT IN_UMIN = XPin(kIn, u"umin");
    static constexpr XSHORT IN_NU = XPin(kIn, u"nu");
    static constexpr XSHORT IN_VMAX = XPin(kIn, u"vmax");
    static constexpr XSHORT IN_VMIN = XPin(kIn, u"vmin");
    static constexpr XSHORT IN_NV = XPin(kIn, u"nv");
    static constexpr XSHORT IN_NY = XPin(kIn, u"ny");
    static constexpr XSHORT IN_NR = XPin(kIn, u"nr");
    static constexpr XSHORT OUT_Y = XPin(kOut, u"y");
    static constexpr XSHORT OUT_IR = XPin(kOut, u"ir");
    static constexpr XSHORT OUT_WR = XPin(kOut, u"wr");
    static constexpr XSHORT STAT_YVAL = XPin(kStat, u"yval");
    static constexpr XSHORT ARR_MFU = XPin(kArr, u"mfu");
    static constexpr XSHORT ARR_MFV = XPin(kArr, u"mfv");
    static constexpr XSHORT ARR_STY = XPin(kArr, u"sty");
    static constexpr XSHORT ARR_RLS = XPin(kArr, u"rls");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// PRGM: a setpoint following a piecewise-linear curve in time (node times tm, values y),
// with run, hold, override by a constant and ramp back, continue at a node, and repeat.
class PRGM : public XBlockDef<PRGM> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"RUN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"DEF", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"spv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"HLD", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"CON", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"ind", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),
        XInPin(u"trt", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"RPT", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"n", XIF_PARAM, XTM_INTEGER, 1, 100, XAVDefLong(2)),
        XInPinR(u"tmunits", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(1)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"sp", XAVDefDouble(0.0)),
        XOutPin(u"isc", XAVDefLong(0)),
        XOutPin(u"tsc", XAVDefDouble(0.0)),
        XOutPin(u"tt", XAVDefDouble(0.0)),
        XOutPin(u"rt", XAVDefDouble(0.0)),
        XOutPin(u"CNF", XAVDefBool(0)),
        XOutPin(u"E", XAVDefBool(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"tsec", XAVDefDouble(0.0)),
        XOutPin(u"dsec", XAVDefDouble(0.0)),
        XOutPin(u"tsec0", XAVDefDouble(0.0)),
        XOutPin(u"yt", XAVDefDouble(0.0)),
        XOutPin(u"spvdef", XAVDefDouble(0.0)),
        XOutPin(u"tsecdef", XAVDefDouble(0.0)),
        XOutPin(u"dsecdef", XAVDefDouble(0.0)),
        XOutPin(u"sphld", XAVDefDouble(0.0)),
        XOutPin(u"tsechld", XAVDefDouble(0.0)),
        XOutPin(u"tb", XAVDefDouble(0.0)),
        XOutPin(u"te", XAVDefDouble(0.0)),
        XOutPin(u"tmfac", XAVDefDouble(0.0)),
        XOutPin(u"tc", XAVDef(XAviOfType(XAV_TIME))),
        XOutPin(u"CYCLE0", XAVDefBool(0)),
        XOutPin(u"istate", XAVDefLong(0)),
        XOutPin(u"isec", XAVDefLong(0)),
        XOutPin(u"itsec", XAVDefLong(0)),
        XOutPin(u"isecdef", XAVDefLong(0)),
        XOutPin(u"TMERR", XAVDefBool(0)));
    static constexpr auto kArr = XArrs(
        XArrPin(u"tm", XAF_PARAM_TABLE, XAV_DOUBLE, 101, u"[0 1 2]"),
        XArrPin(u"y", XAF_PARAM_TABLE, XAV_DOUBLE, 101, u"[0 1 0]"));
    static constexpr XClassDef kDef = {u"PRGM", XLibClsid(0x47E), 37393, kLibReg, 0x80};
    static constexpr XSHORT IN_RUN = XPin(kIn, u"RUN");
    static constexpr XSHORT IN_DEF = XPin(kIn, u"DEF");
    static constexpr XSHORT IN_SPV = XPin(kIn, u"spv");
    static constexpr XSHORT IN_HLD = XPin(kIn, u"HLD");
    static constexpr XSHORT IN_CON = XPin(kIn, u"CON");
    static constexpr XSHORT IN_IND = XPin(kIn, u"ind");
    static constexpr XSHORT IN_TRT = XPin(kIn, u"trt");
    static constexpr XSHORT IN_RPT = XPin(kIn, u"RPT");
    static constexpr XSHORT IN_N = XPin(kIn, u"n");
    static constexpr XSHORT IN_TMUNITS = XPin(kIn, u"tmunits");
    static constexpr XSHORT OUT_SP = XPin(kOut, u"sp");
    static constexpr XSHORT OUT_ISC = XPin(kOut, u"isc");
    static constexpr XSHORT OUT_TSC = XPin(kOut, u"tsc");
    static constexpr XSHORT OUT_TT = XPin(kOut, u"tt");
    static constexpr XSHORT OUT_RT = XPin(kOut, u"rt");
    static constexpr XSHORT OUT_CNF = XPin(kOut, u"CNF");
    static constexpr XSHORT OUT_E = XPin(kOut, u"E");
    static constexpr XSHORT STAT_TSEC = XPin(kStat, u"tsec");
    static constexpr XSHORT STAT_DSEC = XPin(kStat, u"dsec");
    static constexpr XSHORT STAT_TSEC0 = XPin(kStat, u"tsec0");
    static constexpr XSHORT STAT_YT = XPin(kStat, u"yt");
    static constexpr XSHORT STAT_SPVDEF = XPin(kStat, u"spvdef");
    static constexpr XSHORT STAT_TSECDEF = XPin(kStat, u"tsecdef");
    static constexpr XSHORT STAT_DSECDEF = XPin(kStat, u"dsecdef");
    static constexpr XSHORT STAT_SPHLD = XPin(kStat, u"sphld");
    static constexpr XSHORT STAT_TSECHLD = XPin(kStat, u"tsechld");
    static constexpr XSHORT STAT_TB = XPin(kStat, u"tb");
    static constexpr XSHORT STAT_TE = XPin(kStat, u"te");
    static constexpr XSHORT STAT_TMFAC = XPin(kStat, u"tmfac");
    static constexpr XSHORT STAT_TC = XPin(kStat, u"tc");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");
    static constexpr XSHORT STAT_ISTATE = XPin(kStat, u"istate");
    static constexpr XSHORT STAT_ISEC = XPin(kStat, u"isec");
    static constexpr XSHORT STAT_ITSEC = XPin(kStat, u"itsec");
    static constexpr XSHORT STAT_ISECDEF = XPin(kStat, u"isecdef");
    static constexpr XSHORT STAT_TMERR = XPin(kStat, u"TMERR");
    static constexpr XSHORT ARR_TM = XPin(kArr, u"tm");
    static constexpr XSHORT ARR_Y = XPin(kArr, u"y");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    // Sectors in use: n limited to what both arrays hold (nodes 0 .. n); -1 without data.
    XLONG Sectors();
    double Tm(XLONG k) { return Node(ARR_TM, k); }
    double Yn(XLONG k) { return Node(ARR_Y, k); }
    double Node(XSHORT nArr, XLONG k);
    void Reset();
    // Moves to the sector that holds program time t: false when the curve ended.
    bool SectorChange(double t);
    void Outputs(double sp, bool bCnf);
    XLONG m_lSectors = 0;  // Sectors() of the running step
};
