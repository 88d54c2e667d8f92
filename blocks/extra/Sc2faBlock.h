// SC2FA, the state controller for a second-order process with a frequency-sweep autotuner
// (REG group). The process model is (b1 s + b0) / (s^2 + a1 s + a0).
//
// Controller mode: an observer reconstructs the model's two states from mv and pv, and mv is
// a state feedback of them, optionally with integral action on the error (INTGF) and with
// an internal model of a sinusoidal disturbance (DISF); gains and observer come from the
// design (SETC, or the first step after a cold start with the model in mb1p..ma0p).
// Identification mode (the ID of the previous step): TUNE starts an experiment that drives
// mv with a sine whose frequency grows logarithmically from wb towards wf; an observer at
// the current frequency estimates the process's frequency response (w, xre, xim), two
// points of it are recorded (by phase thresholds ph1, ph2 after settling, or by HLD), the
// model is fitted to them and the controller designed from it. MFR sweeps the model's own
// frequency response onto w, xre, xim. Everything kept between steps is in the states.
//
// Safeguards: the closed loop with integral action and disturbance model gets the target
// poles; a design whose gains or matrices would not be finite numbers is refused (IDE,
// iIDE 104) and the previous one stays in use; no NaN reaches mv.
#pragma once

#include "PidPins.h"

class SC2FA : public XBlockDef<SC2FA> {
public:
    static constexpr auto kIn = XIns(
        pidpins::kLoopIns, pidpins::Bit(u"ID", 37992), pidpins::Bit(u"TUNE", 37589),
        pidpins::Bit(u"HLD", 37993), pidpins::Bit(u"BRK", 37530), pidpins::Bit(u"SETC", 37994),
        XInPin(u"ips", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER, XAVDefLong(0), XEnumHelp(37619, 37073)),
        pidpins::Bit(u"MFR", 37995), pidpins::Par(u"ubias", XIF_PARAM, 0.0, 37996),
        pidpins::Par(u"uamp", XIF_PARAM, 1.0, 37997), pidpins::Par(u"wb", XIF_PARAM, 1.0, 37998),
        pidpins::Par(u"wf", XIF_PARAM, 10.0, 37999),
        XInPinR(u"isweep", XIF_PARAM | XIF_ENUM, XTM_INTEGER, 1, 2, XAVDefLong(1),
                XEnumHelp(38000, 37062)),
        XInPinR(u"cp", XIF_PARAM, XTM_NUMERIC, 0.5, 1.0, XAVDefDouble(0.995), 38001),
        XInPin(u"iavg", XIF_PARAM, XTM_INTEGER, XAVDefLong(10), 38002),
        pidpins::Par(u"alfa", XIF_PARAM, 2.0, 38003), pidpins::Par(u"xi", XIF_PARAM, 0.707, 38004),
        XInPin(u"MANF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 38005),
        pidpins::Par(u"ph1", XIF_PARAM, -60.0, 38006),
        pidpins::Par(u"ph2", XIF_PARAM, -120.0, 38007),
        pidpins::Par(u"stime", XIF_PARAM, 10.0, 37620),
        pidpins::Par(u"ralfa", XIF_PARAM, 4.0, 38008),
        pidpins::Par(u"rxi", XIF_PARAM, 0.707, 38009),
        pidpins::Par(u"acl1", XIF_PARAM, 1.0, 38010),
        pidpins::Par(u"xicl1", XIF_PARAM, 0.707, 38011),
        XInPin(u"INTGF", XIF_PARAM, XTM_INTEGER, XAVDefBool(1), 38012),
        pidpins::Par(u"apcl", XIF_PARAM, 1.0, 38013),
        XInPin(u"DISF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0), 38014),
        pidpins::Par(u"dom", XIF_PARAM, 1.0, 38015), pidpins::Par(u"dxi", XIF_PARAM, 0.0, 38016),
        pidpins::Par(u"acl2", XIF_PARAM, 2.0, 38017),
        pidpins::Par(u"xicl2", XIF_PARAM, 0.707, 38018), pidpins::Par(u"tt", XIF_PARAM, 1.0, 37580),
        pidpins::Par(u"hilim", XIF_PARAM, 1.0, 37596),
        pidpins::Par(u"lolim", XIF_PARAM, -1.0, 37597),
        pidpins::Par(u"mb1p", XIF_PARAM, 0.0, 38019), pidpins::Par(u"mb0p", XIF_PARAM, 1.0, 38020),
        pidpins::Par(u"ma1p", XIF_PARAM, 0.2, 38021),
        pidpins::Par(u"ma0p", XIF_PARAM, 1.0, 38022));
    static constexpr auto kOut = XOuts(
        pidpins::D(u"mv", 37599), pidpins::D(u"de", 37601), pidpins::B(u"SAT", 37569),
        pidpins::B(u"IDBSY", 38023), pidpins::D(u"w", 38024), pidpins::D(u"xre", 38025),
        pidpins::D(u"xim", 38026), pidpins::D(u"epv", 38027), pidpins::B(u"IDE", 38028),
        XOutPin(u"iIDE", XAVDefLong(0), XIF_ENUM, XEnumHelp(37513, 37077)),
        pidpins::D(u"p1", 37621), pidpins::D(u"p2", 37621), pidpins::D(u"p3", 37621),
        pidpins::D(u"p4", 37621), pidpins::D(u"p5", 37621), pidpins::D(u"p6", 37621));
    // States: the doubles first (kStatDoubles of them), then the Bools and Longs.
    static constexpr auto kStat = XOuts(
        pidpins::D(u"x10"), pidpins::D(u"x20"), pidpins::D(u"z10"), pidpins::D(u"z20"),
        pidpins::D(u"z30"), pidpins::D(u"om0"), pidpins::D(u"som"), pidpins::D(u"saw"),
        pidpins::D(u"sxre"), pidpins::D(u"sxim"), pidpins::D(u"ubias0"), pidpins::D(u"uamp0"),
        pidpins::D(u"wb0"), pidpins::D(u"wf0"), pidpins::D(u"qw0"), pidpins::D(u"alfa0"),
        pidpins::D(u"xi0"), pidpins::D(u"f0"), pidpins::D(u"w1"), pidpins::D(u"re1"),
        pidpins::D(u"im1"), pidpins::D(u"w2"), pidpins::D(u"re2"), pidpins::D(u"im2"),
        pidpins::D(u"ma0"), pidpins::D(u"ma1"), pidpins::D(u"mb0"), pidpins::D(u"mb1"),
        pidpins::D(u"mk0"), pidpins::D(u"mtau0"), pidpins::D(u"mom0"), pidpins::D(u"mxi0"),
        pidpins::D(u"mom0hz"), pidpins::D(u"momrhz"), pidpins::D(u"rd1"), pidpins::D(u"rd2"),
        pidpins::D(u"rf11"), pidpins::D(u"rf12"), pidpins::D(u"rf21"), pidpins::D(u"rf22"),
        pidpins::D(u"rg1"), pidpins::D(u"rg2"), pidpins::D(u"rh1"), pidpins::D(u"rh2"),
        pidpins::D(u"rom"), pidpins::D(u"omcl1"), pidpins::D(u"pcl"), pidpins::D(u"omcl2"),
        pidpins::D(u"df11"), pidpins::D(u"df12"), pidpins::D(u"df21"), pidpins::D(u"df22"),
        pidpins::D(u"dg1"), pidpins::D(u"dg2"), pidpins::D(u"me"), pidpins::D(u"uco"),
        pidpins::D(u"tt0"), pidpins::D(u"v30"), pidpins::D(u"mvtmp"), pidpins::D(u"v10"),
        pidpins::D(u"v20"), pidpins::D(u"v40"), pidpins::D(u"v50"), pidpins::D(u"cf1"),
        pidpins::D(u"cf2"), pidpins::D(u"cf3"), pidpins::D(u"cf4"), pidpins::D(u"cf5"),
        pidpins::B(u"ID0"), pidpins::B(u"CYCLE0"), pidpins::B(u"PHASE0"), pidpins::B(u"RUN0"),
        pidpins::B(u"HLD0"), pidpins::B(u"BRK0"), pidpins::B(u"SETC0"), pidpins::B(u"MFR0"),
        pidpins::L(u"istate"), pidpins::L(u"inn"), pidpins::L(u"iphase"), pidpins::L(u"ipoint"),
        pidpins::L(u"istime"), pidpins::L(u"istn"), pidpins::L(u"ips0"), pidpins::B(u"IDRDY"),
        pidpins::B(u"MRDY"), pidpins::B(u"CRDY"), pidpins::B(u"CRDY0"), pidpins::B(u"SCDSGN"),
        pidpins::B(u"CTRL"), pidpins::B(u"INTGF0"), pidpins::B(u"DISF0"));
    static_assert(kIn.size() == 44 && kOut.size() == 16 && kStat.size() == 91);
    static constexpr XClassDef kDef = {u"SC2FA", XLibClsid(0x484), 37419, kLibReg, 0};

    static constexpr XSHORT IN_DV = XPin(kIn, u"dv"), IN_SP = XPin(kIn, u"sp"),
                            IN_PV = XPin(kIn, u"pv"), IN_TV = XPin(kIn, u"tv"),
                            IN_HV = XPin(kIn, u"hv"), IN_MAN = XPin(kIn, u"MAN"),
                            IN_ID = XPin(kIn, u"ID"), IN_TUNE = XPin(kIn, u"TUNE"),
                            IN_HLD = XPin(kIn, u"HLD"), IN_BRK = XPin(kIn, u"BRK"),
                            IN_SETC = XPin(kIn, u"SETC"), IN_IPS = XPin(kIn, u"ips"),
                            IN_MFR = XPin(kIn, u"MFR"), IN_UBIAS = XPin(kIn, u"ubias"),
                            IN_UAMP = XPin(kIn, u"uamp"), IN_WB = XPin(kIn, u"wb"),
                            IN_WF = XPin(kIn, u"wf"), IN_CP = XPin(kIn, u"cp"),
                            IN_IAVG = XPin(kIn, u"iavg"), IN_ALFA = XPin(kIn, u"alfa"),
                            IN_XI = XPin(kIn, u"xi"), IN_MANF = XPin(kIn, u"MANF"),
                            IN_PH1 = XPin(kIn, u"ph1"), IN_PH2 = XPin(kIn, u"ph2"),
                            IN_STIME = XPin(kIn, u"stime"), IN_RALFA = XPin(kIn, u"ralfa"),
                            IN_RXI = XPin(kIn, u"rxi"), IN_ACL1 = XPin(kIn, u"acl1"),
                            IN_XICL1 = XPin(kIn, u"xicl1"), IN_INTGF = XPin(kIn, u"INTGF"),
                            IN_APCL = XPin(kIn, u"apcl"), IN_DISF = XPin(kIn, u"DISF"),
                            IN_DOM = XPin(kIn, u"dom"), IN_DXI = XPin(kIn, u"dxi"),
                            IN_ACL2 = XPin(kIn, u"acl2"), IN_XICL2 = XPin(kIn, u"xicl2"),
                            IN_TT = XPin(kIn, u"tt"), IN_HILIM = XPin(kIn, u"hilim"),
                            IN_LOLIM = XPin(kIn, u"lolim"), IN_MB1P = XPin(kIn, u"mb1p"),
                            IN_MB0P = XPin(kIn, u"mb0p"), IN_MA1P = XPin(kIn, u"ma1p"),
                            IN_MA0P = XPin(kIn, u"ma0p");
    static constexpr XSHORT OUT_MV = XPin(kOut, u"mv"), OUT_DE = XPin(kOut, u"de"),
                            OUT_SAT = XPin(kOut, u"SAT"), OUT_IDBSY = XPin(kOut, u"IDBSY"),
                            OUT_W = XPin(kOut, u"w"), OUT_XRE = XPin(kOut, u"xre"),
                            OUT_XIM = XPin(kOut, u"xim"), OUT_EPV = XPin(kOut, u"epv"),
                            OUT_IDE = XPin(kOut, u"IDE"), OUT_IIDE = XPin(kOut, u"iIDE"),
                            OUT_P1 = XPin(kOut, u"p1");
    static constexpr XSHORT kStatDoubles = XPin(kStat, u"ID0");
    static_assert(XPin(kStat, u"cf5") == kStatDoubles - 1 && XPin(kStat, u"istate") == 76 &&
                  XPin(kStat, u"IDRDY") == 83);

    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
