// Step controllers of the REG group: SCU (setpoint and measured actuator position) and SCUV
// (velocity input, motor model instead of a position measurement).
//
// Both drive a constant-speed motor through UP and DN pulses. A three-position relay with
// hysteresis requests a direction; one pulse shaper, shared by the two classes, turns the
// request into pulses of at least dn steps separated by pauses of at least bn steps (also on a
// reversal). Manual mode takes the buttons MUP and MDN or a move by mdv of the full travel
// (rising edge of DVC), counted in steps and limited to 1.1 travels.
#pragma once

#include "BasicLib.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// The pulse shaper's and the manual move's states, in this order in both classes.
namespace stepctrl {
constexpr auto kShaperStates = XOuts(
    XOutPin(u"TUP", XAVDefBool(0)),
    XOutPin(u"TDN", XAVDefBool(0)),
    XOutPin(u"OUP", XAVDefBool(0)),
    XOutPin(u"ODN", XAVDefBool(0)),
    XOutPin(u"dn", XAVDefLong(0)),
    XOutPin(u"bn", XAVDefLong(0)),
    XOutPin(u"n", XAVDefLong(0)),
    XOutPin(u"is", XAVDefLong(0)),
    XOutPin(u"accmdv", XAVDefLong(0)),
    XOutPin(u"maxacc", XAVDefLong(0)),
    XOutPin(u"DVC0", XAVDefBool(0)));
}  // namespace stepctrl

// SCU: relay on the deviation sp - pv; the switch-on value rises for one step by the smaller
// of the moves of sp and pv when both moved.
class SCU : public XBlockDef<SCU> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"sp", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"pv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"HS", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"LS", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"MUP", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"MDN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"mdv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"DVC", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"MAN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"thron", XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.02)),
        XInPinR(u"throff", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.01)),
        XInPinR(u"dtime", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.1)),
        XInPinR(u"btime", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.1)),
        XInPin(u"RACT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"trun", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(10.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"UP", XAVDefBool(0)),
        XOutPin(u"DN", XAVDefBool(0)),
        XOutPin(u"de", XAVDefDouble(0.0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"sp0", XAVDefDouble(0.0)),
        XOutPin(u"pv0", XAVDefDouble(0.0)),
        XOutPin(u"thron0", XAVDefDouble(0.0)),
        XOutPin(u"throff0", XAVDefDouble(0.0)),
        XOutPin(u"PF", XAVDefBool(0)),
        XOutPin(u"NF", XAVDefBool(0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)),
        stepctrl::kShaperStates);
    static constexpr XClassDef kDef = {u"SCU", XLibClsid(0x472), 37420, kLibReg, 0};
    static constexpr XSHORT IN_SP = XPin(kIn, u"sp");
    static constexpr XSHORT IN_PV = XPin(kIn, u"pv");
    static constexpr XSHORT IN_HS = XPin(kIn, u"HS");
    static constexpr XSHORT IN_LS = XPin(kIn, u"LS");
    static constexpr XSHORT IN_MUP = XPin(kIn, u"MUP");
    static constexpr XSHORT IN_MDN = XPin(kIn, u"MDN");
    static constexpr XSHORT IN_MDV = XPin(kIn, u"mdv");
    static constexpr XSHORT IN_DVC = XPin(kIn, u"DVC");
    static constexpr XSHORT IN_MAN = XPin(kIn, u"MAN");
    static constexpr XSHORT IN_THRON = XPin(kIn, u"thron");
    static constexpr XSHORT IN_THROFF = XPin(kIn, u"throff");
    static constexpr XSHORT IN_DTIME = XPin(kIn, u"dtime");
    static constexpr XSHORT IN_BTIME = XPin(kIn, u"btime");
    static constexpr XSHORT IN_RACT = XPin(kIn, u"RACT");
    static constexpr XSHORT IN_TRUN = XPin(kIn, u"trun");
    static constexpr XSHORT OUT_UP = XPin(kOut, u"UP");
    static constexpr XSHORT OUT_DN = XPin(kOut, u"DN");
    static constexpr XSHORT OUT_DE = XPin(kOut, u"de");
    static constexpr XSHORT STAT_SP0 = XPin(kStat, u"sp0");
    static constexpr XSHORT STAT_PV0 = XPin(kStat, u"pv0");
    static constexpr XSHORT STAT_THRON0 = XPin(kStat, u"thron0");
    static constexpr XSHORT STAT_THROFF0 = XPin(kStat, u"throff0");
    static constexpr XSHORT STAT_PF = XPin(kStat, u"PF");
    static constexpr XSHORT STAT_NF = XPin(kStat, u"NF");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");
    static constexpr XSHORT STAT_TUP = XPin(kStat, u"TUP");
    static constexpr XSHORT STAT_TDN = XPin(kStat, u"TDN");
    static constexpr XSHORT STAT_OUP = XPin(kStat, u"OUP");
    static constexpr XSHORT STAT_ODN = XPin(kStat, u"ODN");
    static constexpr XSHORT STAT_DN = XPin(kStat, u"dn");
    static constexpr XSHORT STAT_BN = XPin(kStat, u"bn");
    static constexpr XSHORT STAT_N = XPin(kStat, u"n");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT STAT_ACCMDV = XPin(kStat, u"accmdv");
    static constexpr XSHORT STAT_MAXACC = XPin(kStat, u"maxacc");
    static constexpr XSHORT STAT_DVC0 = XPin(kStat, u"DVC0");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// SCUV: the changes of mv and the increments dmv become motor run time in two accumulators
// (up and down); a relay on them requests pulses, each driven step uses one step of run time.
// A motor model (integrator limited to 0..1) estimates the position; with CWOI the block
// closes a loop around it for a primary controller without integral action.
class SCUV : public XBlockDef<SCUV> {
public:
    static constexpr auto kIn = XIns(
        XInPin(u"mv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"dmv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"ub", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"SAT", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"HS", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"LS", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"MUP", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"MDN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"mdv", XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0)),
        XInPin(u"DVC", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPin(u"MAN", XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"thron", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.02)),
        XInPinR(u"throff", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.01)),
        XInPinR(u"dtime", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.1)),
        XInPinR(u"btime", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.1)),
        XInPin(u"RACT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"trun", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(10.0)),
        XInPin(u"CWOI", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"tt", XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        XOutPin(u"UP", XAVDefBool(0)),
        XOutPin(u"DN", XAVDefBool(0)),
        XOutPin(u"pos", XAVDefDouble(0.0)),
        XOutPin(u"MR", XAVDefBool(0)));
    static constexpr auto kStat = XOuts(
        XOutPin(u"nsp", XAVDefDouble(0.0)),
        XOutPin(u"binc", XAVDefDouble(0.0)),
        XOutPin(u"bdec", XAVDefDouble(0.0)),
        XOutPin(u"bthron", XAVDefDouble(0.0)),
        XOutPin(u"bthron0", XAVDefDouble(0.0)),
        XOutPin(u"bthroff", XAVDefDouble(0.0)),
        XOutPin(u"ai", XAVDefDouble(0.0)),
        XOutPin(u"ei0", XAVDefDouble(0.0)),
        XOutPin(u"rv", XAVDefDouble(0.0)),
        XOutPin(u"dmvc", XAVDefDouble(0.0)),
        XOutPin(u"mv0", XAVDefDouble(0.0)),
        XOutPin(u"INCM", XAVDefBool(0)),
        XOutPin(u"DECM", XAVDefBool(0)),
        XOutPin(u"PF", XAVDefBool(0)),
        XOutPin(u"NF", XAVDefBool(0)),
        XOutPin(u"CYCLE0", XAVDefBool(0)),
        stepctrl::kShaperStates,
        XOutPin(u"MRTMP", XAVDefBool(0)));
    static constexpr XClassDef kDef = {u"SCUV", XLibClsid(0x473), 37421, kLibReg, 0};
    static constexpr XSHORT IN_MV = XPin(kIn, u"mv");
    static constexpr XSHORT IN_DMV = XPin(kIn, u"dmv");
    static constexpr XSHORT IN_UB = XPin(kIn, u"ub");
    static constexpr XSHORT IN_SAT = XPin(kIn, u"SAT");
    static constexpr XSHORT IN_HS = XPin(kIn, u"HS");
    static constexpr XSHORT IN_LS = XPin(kIn, u"LS");
    static constexpr XSHORT IN_MUP = XPin(kIn, u"MUP");
    static constexpr XSHORT IN_MDN = XPin(kIn, u"MDN");
    static constexpr XSHORT IN_MDV = XPin(kIn, u"mdv");
    static constexpr XSHORT IN_DVC = XPin(kIn, u"DVC");
    static constexpr XSHORT IN_MAN = XPin(kIn, u"MAN");
    static constexpr XSHORT IN_THRON = XPin(kIn, u"thron");
    static constexpr XSHORT IN_THROFF = XPin(kIn, u"throff");
    static constexpr XSHORT IN_DTIME = XPin(kIn, u"dtime");
    static constexpr XSHORT IN_BTIME = XPin(kIn, u"btime");
    static constexpr XSHORT IN_RACT = XPin(kIn, u"RACT");
    static constexpr XSHORT IN_TRUN = XPin(kIn, u"trun");
    static constexpr XSHORT IN_CWOI = XPin(kIn, u"CWOI");
    static constexpr XSHORT IN_TT = XPin(kIn, u"tt");
    static constexpr XSHORT OUT_UP = XPin(kOut, u"UP");
    static constexpr XSHORT OUT_DN = XPin(kOut, u"DN");
    static constexpr XSHORT OUT_POS = XPin(kOut, u"pos");
    static constexpr XSHORT OUT_MR = XPin(kOut, u"MR");
    static constexpr XSHORT STAT_NSP = XPin(kStat, u"nsp");
    static constexpr XSHORT STAT_BINC = XPin(kStat, u"binc");
    static constexpr XSHORT STAT_BDEC = XPin(kStat, u"bdec");
    static constexpr XSHORT STAT_BTHRON = XPin(kStat, u"bthron");
    static constexpr XSHORT STAT_BTHRON0 = XPin(kStat, u"bthron0");
    static constexpr XSHORT STAT_BTHROFF = XPin(kStat, u"bthroff");
    static constexpr XSHORT STAT_AI = XPin(kStat, u"ai");
    static constexpr XSHORT STAT_EI0 = XPin(kStat, u"ei0");
    static constexpr XSHORT STAT_RV = XPin(kStat, u"rv");
    static constexpr XSHORT STAT_DMVC = XPin(kStat, u"dmvc");
    static constexpr XSHORT STAT_MV0 = XPin(kStat, u"mv0");
    static constexpr XSHORT STAT_INCM = XPin(kStat, u"INCM");
    static constexpr XSHORT STAT_DECM = XPin(kStat, u"DECM");
    static constexpr XSHORT STAT_PF = XPin(kStat, u"PF");
    static constexpr XSHORT STAT_NF = XPin(kStat, u"NF");
    static constexpr XSHORT STAT_CYCLE0 = XPin(kStat, u"CYCLE0");
    static constexpr XSHORT STAT_TUP = XPin(kStat, u"TUP");
    static constexpr XSHORT STAT_TDN = XPin(kStat, u"TDN");
    static constexpr XSHORT STAT_OUP = XPin(kStat, u"OUP");
    static constexpr XSHORT STAT_ODN = XPin(kStat, u"ODN");
    static constexpr XSHORT STAT_DN = XPin(kStat, u"dn");
    static constexpr XSHORT STAT_BN = XPin(kStat, u"bn");
    static constexpr XSHORT STAT_N = XPin(kStat, u"n");
    static constexpr XSHORT STAT_IS = XPin(kStat, u"is");
    static constexpr XSHORT STAT_ACCMDV = XPin(kStat, u"accmdv");
    static constexpr XSHORT STAT_MAXACC = XPin(kStat, u"maxacc");
    static constexpr XSHORT STAT_DVC0 = XPin(kStat, u"DVC0");
    static constexpr XSHORT STAT_MRTMP = XPin(kStat, u"MRTMP");

    XSHORT OnParamChange() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
