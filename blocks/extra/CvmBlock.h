// CVM, the coefficient-of-variation block (registered with the special blocks): the unevenness of a moving
// strand. While RUN is true it averages the linear density u over the length lavg, then takes
// the mean of u over consecutive pieces of the cut length lcut and, after n pieces, outputs
// the mean of the piece means (avg) and their coefficient of variation in percent (cv):
// the sample standard deviation (divisor n - 1) over the mean. Lengths become numbers of
// samples with the present speed v and the task period.
//
// A measurement that cannot give a number is refused rather than divided through: a speed
// whose length per step is not positive, a length shorter than half a step, or n below 2
// stop the measurement (RDY false, cv and avg kept) until the next rising edge of RUN; a
// group whose mean is 0 leaves cv and avg as they were.
//
// sumx and sums2 sum the piece means' deviations from ravg (the initial average, later the
// mean of the last group), which stays fixed through a group: the variance from them does
// not cancel away when the spread is tiny beside the mean.
#pragma once

#include "ExtraLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

class CVM : public XBlockDef<CVM> {
public:
    static constexpr auto kIn =
        XIns(XInPin(u"u", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38349),
             XInPin(u"v", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0), 38350),
             XInPin(u"RUN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0), 37515),
             XInPin(u"lavg", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(10.0), 38351),
             XInPin(u"lcut", XIF_PARAM, XTM_NUMERIC, XAVDefDouble(0.5), 38352),
             XInPin(u"n", XIF_PARAM, XTM_INTEGER, XAVDefLong(5), 38353));
    static constexpr auto kOut =
        XOuts(XOutPin(u"cv", XAVDefDouble(0.0), 0, 37511),
              XOutPin(u"avg", XAVDefDouble(0.0), 0, 37511),
              XOutPin(u"RDY", XAVDefBool(0), 0, 37572));
    static constexpr auto kStat = XOuts(
        XOutPin(u"sumu", XAVDefDouble(0.0)), XOutPin(u"sumx", XAVDefDouble(0.0)),
        XOutPin(u"sums2", XAVDefDouble(0.0)), XOutPin(u"ravg", XAVDefDouble(0.0)),
        XOutPin(u"im", XAVDefLong(0)), XOutPin(u"in", XAVDefLong(0)),
        XOutPin(u"ii", XAVDefLong(0)), XOutPin(u"m", XAVDefLong(0)),
        XOutPin(u"mi", XAVDefLong(0)), XOutPin(u"RUN0", XAVDefBool(0)),
        XOutPin(u"INIT", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"CVM", XLibClsid(0x542), 37219, kLibSpec, 0};
    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_V = XPin(kIn, u"v"),
                            IN_RUN = XPin(kIn, u"RUN"), IN_LAVG = XPin(kIn, u"lavg"),
                            IN_LCUT = XPin(kIn, u"lcut"), IN_N = XPin(kIn, u"n");
    static constexpr XSHORT OUT_CV = XPin(kOut, u"cv"), OUT_AVG = XPin(kOut, u"avg"),
                            OUT_RDY = XPin(kOut, u"RDY");
    static constexpr XSHORT STAT_SUMU = XPin(kStat, u"sumu"), STAT_SUMX = XPin(kStat, u"sumx"),
                            STAT_SUMS2 = XPin(kStat, u"sums2"), STAT_RAVG = XPin(kStat, u"ravg"),
                            STAT_IM = XPin(kStat, u"im"), STAT_IN = XPin(kStat, u"in"),
                            STAT_II = XPin(kStat, u"ii"), STAT_M = XPin(kStat, u"m"),
                            STAT_MI = XPin(kStat, u"mi"), STAT_RUN0 = XPin(kStat, u"RUN0"),
                            STAT_INIT = XPin(kStat, u"INIT");

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    XLONG Samples(double L, double T) const;
};
