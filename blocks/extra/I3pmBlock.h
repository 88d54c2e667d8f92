// I3PM, the identification of a three-parameter process model (REG group): gain kp, dead
// time dtime and time constant tau of kp e^(-dtime s) / (tau s + 1). A rising edge of RUN
// latches the steady state u0, y0 and, for tident seconds, integrates the deviations of u and
// y weighted by t^k e^(-t/taua) (k = 0, 1, 2; taua = tident / 15) by the trapezoidal rule:
// the Laplace transforms of both deviations and their first two derivatives at 1/taua. The
// build then gives the process moments, the characteristic numbers (kapa, mi, si2) and the
// model. ips selects what p1..p8 show; BSY, RDY, E and iE report progress and failure. The
// pins irtype, ispeed, r1..r4, kc, ti, td, nd, b and c carry no behaviour.
//
// Safeguard: an experiment with a non-positive or non-finite tident is refused (iE 6).
#pragma once

#include "PidPins.h"

class I3PM : public XBlockDef<I3PM> {
public:
    static constexpr auto kIn = XIns(
        pidpins::Sig(u"u", 37904), pidpins::Sig(u"y", 37905), pidpins::Sig(u"u0", 37906),
        pidpins::Sig(u"y0", 37907), pidpins::Bit(u"RUN", 37908), pidpins::Bit(u"CLR", 37909),
        XInPin(u"ips", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), XEnumHelp(37619, 37071)),
        pidpins::Par(u"tident", XIF_WATCHED_PARAM, 100.0, 37910),
        XInPinR(u"irtype", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 7, XAVDefLong(6),
                XEnumHelp(37570, 37055)),
        XInPinR(u"ispeed", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 3, XAVDefLong(2),
                XEnumHelp(37571, 37067)));
    static constexpr auto kOut =
        XOuts(pidpins::D(u"p1", 37911), pidpins::D(u"p2", 37912), pidpins::D(u"p3", 37913),
              pidpins::D(u"p4", 37914), pidpins::D(u"p5", 37915), pidpins::D(u"p6", 37916),
              pidpins::D(u"p7", 37917), pidpins::D(u"p8", 37918), pidpins::B(u"BSY", 37531),
              pidpins::B(u"RDY", 37572), pidpins::B(u"E", 37512),
              XOutPin(u"iE", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37069)));
    static constexpr auto kStat = XOuts(
        pidpins::D(u"mu0"), pidpins::D(u"mu1"), pidpins::D(u"mu2"), pidpins::D(u"my0"),
        pidpins::D(u"my1"), pidpins::D(u"my2"), pidpins::D(u"mp0"), pidpins::D(u"mp1"),
        pidpins::D(u"mp2"), pidpins::D(u"fu0"), pidpins::D(u"fu1"), pidpins::D(u"fu2"),
        pidpins::D(u"fy0"), pidpins::D(u"fy1"), pidpins::D(u"fy2"), pidpins::D(u"u0w"),
        pidpins::D(u"y0w"), pidpins::D(u"r1"), pidpins::D(u"r2"), pidpins::D(u"r3"),
        pidpins::D(u"r4"), pidpins::D(u"t"), pidpins::D(u"taua"), pidpins::D(u"kapa"),
        pidpins::D(u"mi"), pidpins::D(u"si2"), pidpins::D(u"si"), pidpins::D(u"kp"),
        pidpins::D(u"dtime", 37614), pidpins::D(u"tau"), pidpins::D(u"kc"),
        pidpins::D(u"ti", 37593), pidpins::D(u"td", 37573), pidpins::D(u"nd", 37574),
        pidpins::D(u"b", 37594), pidpins::D(u"c", 37595), pidpins::L(u"icycle"),
        pidpins::L(u"nident"), pidpins::L(u"ips0"), pidpins::B(u"ID0"), pidpins::B(u"CLR0"),
        pidpins::B(u"INIT"), pidpins::B(u"IDENT"), pidpins::B(u"MBUILD"), pidpins::B(u"MRDY"),
        pidpins::B(u"MRDY0"));
    static_assert(kIn.size() == 10 && kOut.size() == 12 && kStat.size() == 46);
    static constexpr XClassDef kDef = {u"I3PM", XLibClsid(0x48B), 37249, kLibReg, 0};

    static constexpr XSHORT IN_U = XPin(kIn, u"u"), IN_Y = XPin(kIn, u"y"),
                            IN_U0 = XPin(kIn, u"u0"), IN_Y0 = XPin(kIn, u"y0"),
                            IN_RUN = XPin(kIn, u"RUN"), IN_CLR = XPin(kIn, u"CLR"),
                            IN_IPS = XPin(kIn, u"ips"), IN_TIDENT = XPin(kIn, u"tident");
    static constexpr XSHORT OUT_P1 = XPin(kOut, u"p1"), OUT_BSY = XPin(kOut, u"BSY"),
                            OUT_RDY = XPin(kOut, u"RDY"), OUT_E = XPin(kOut, u"E"),
                            OUT_IE = XPin(kOut, u"iE");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
