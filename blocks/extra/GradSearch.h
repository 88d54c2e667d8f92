// GRADS, the gradient-search optimiser of the MATH group: it minimises a function f that the
// process supplies. The block applies x, waits n sampling periods for the process to settle,
// reads f, estimates the gradient from the last two points and moves x against it, with step
// limits and bounds on x; a search starts on a rising edge of START and ends at a bound,
// after itermax moves (x then takes the best point found) or on a rising edge of BRK.
//
// A next point that is not a finite number (a gradient over two equal points, a measured f
// that is not finite) ends the search: x keeps its value, E = 1 and iE = 3.
// An iteration period n below 1 (which k, counting from 1, would never reach) refuses a
// start and ends a running search: E = 1 and iE = -213. A phase whose n is lowered below
// its count k ends at the next step.
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

class GRADS : public XBlockDef<GRADS> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"f", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38198),
             XInPin(u"x0", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38199),
             XInPin(u"START", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37529),
             XInPin(u"BRK", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37530),
             XInPin(u"xmin", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.0), 38200),
             XInPin(u"xmax", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(10.0), 38201),
             XInPin(u"gamma", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.3), 38202),
             XInPin(u"d0", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.05), 38203),
             XInPin(u"dmin", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.01), 38204),
             XInPin(u"dmax", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(1.0), 38205),
             XInPin(u"n", XIF_PARAM, XTM_INTEGER, XAVDefLong(100), 38206),
             XInPin(u"itermax", XIF_PARAM, XTM_INTEGER, XAVDefLong(20), 38207));
    static constexpr auto kOut = XOuts(
        XOutPin(u"x", XAVDefDouble(0.0), 0, 38208), XOutPin(u"xopt", XAVDefDouble(0.0), 0, 38209),
        XOutPin(u"fopt", XAVDefDouble(0.0), 0, 38210), XOutPin(u"BSY", XAVDefBool(0), 0, 37531),
        XOutPin(u"iter", XAVDefLong(0), 0, 38211), XOutPin(u"E", XAVDefBool(0), 0, 37512),
        XOutPin(u"iE", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37068)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"xkm1", XAVDefDouble(0.0)), XOutPin(u"xk", XAVDefDouble(0.0)),
        XOutPin(u"xkp1", XAVDefDouble(0.0)), XOutPin(u"fkm1", XAVDefDouble(0.0)),
        XOutPin(u"fk", XAVDefDouble(0.0)), XOutPin(u"dx", XAVDefDouble(0.0)),
        XOutPin(u"xoptm", XAVDefDouble(0.0)), XOutPin(u"foptm", XAVDefDouble(0.0)),
        XOutPin(u"grad", XAVDefDouble(0.0)), XOutPin(u"WAIT", XAVDefBool(0)),
        XOutPin(u"RUN0", XAVDefBool(0)), XOutPin(u"BRK0", XAVDefBool(0)),
        XOutPin(u"INIT", XAVDefBool(0)), XOutPin(u"STEP0", XAVDefBool(0)),
        XOutPin(u"STEP1", XAVDefBool(0)), XOutPin(u"STEPk", XAVDefBool(0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)), XOutPin(u"k", XAVDefLong(0), 0, 37592),
        XOutPin(u"iterm", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"GRADS", XLibClsid(0x485), 37248, kLibMath, 0};
    static constexpr XSHORT IN_F = XPin(kIn, u"f"), IN_X0 = XPin(kIn, u"x0"),
                            IN_START = XPin(kIn, u"START"), IN_BRK = XPin(kIn, u"BRK"),
                            IN_XMIN = XPin(kIn, u"xmin"), IN_XMAX = XPin(kIn, u"xmax"),
                            IN_GAMMA = XPin(kIn, u"gamma"), IN_D0 = XPin(kIn, u"d0"),
                            IN_DMIN = XPin(kIn, u"dmin"), IN_DMAX = XPin(kIn, u"dmax"),
                            IN_N = XPin(kIn, u"n"), IN_ITERMAX = XPin(kIn, u"itermax");
    static constexpr XSHORT OUT_X = XPin(kOut, u"x"), OUT_XOPT = XPin(kOut, u"xopt"),
                            OUT_FOPT = XPin(kOut, u"fopt"), OUT_BSY = XPin(kOut, u"BSY"),
                            OUT_ITER = XPin(kOut, u"iter"), OUT_E = XPin(kOut, u"E"),
                            OUT_IE = XPin(kOut, u"iE");
    static constexpr XSHORT STAT_XKM1 = XPin(kStat, u"xkm1"), STAT_XK = XPin(kStat, u"xk"),
                            STAT_XKP1 = XPin(kStat, u"xkp1"), STAT_FKM1 = XPin(kStat, u"fkm1"),
                            STAT_FK = XPin(kStat, u"fk"), STAT_DX = XPin(kStat, u"dx"),
                            STAT_XOPTM = XPin(kStat, u"xoptm"),
                            STAT_FOPTM = XPin(kStat, u"foptm"), STAT_GRAD = XPin(kStat, u"grad"),
                            STAT_WAIT = XPin(kStat, u"WAIT"), STAT_RUN0 = XPin(kStat, u"RUN0"),
                            STAT_BRK0 = XPin(kStat, u"BRK0"), STAT_INIT = XPin(kStat, u"INIT"),
                            STAT_STEP0 = XPin(kStat, u"STEP0"),
                            STAT_STEP1 = XPin(kStat, u"STEP1"),
                            STAT_STEPK = XPin(kStat, u"STEPk"),
                            STAT_CYCLE0 = XPin(kStat, u"CYCLE0"), STAT_K = XPin(kStat, u"k"),
                            STAT_ITERM = XPin(kStat, u"iterm");

    // Error codes on iE.
    static constexpr XLONG kErrStart = 1;     // the first step leaves (xmin, xmax)
    static constexpr XLONG kErrBound = 2;     // a step reached a bound
    static constexpr XLONG kErrNotFinite = 3; // the next point is not a finite number
    static constexpr XLONG kErrPeriod = XR_RANGE_CHECK;  // n below 1

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    void Iterate();
};
