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
#include "BasicPins.h"
#include "blocks/XBlockClass.h"
#include "common/XLibPins.h"

// Pins of the two step controllers, in the same order in both.
namespace stepctrl {
// The direction flags, the first-step mark, then the pulse shaper's and the manual move's
// states.
constexpr auto kShaperStates = XOuts(
    bpins::BitOut(u"PF"),
    bpins::BitOut(u"NF"),
    bpins::kCycle0,
    bpins::BitOut(u"TUP"),
    bpins::BitOut(u"TDN"),
    bpins::BitOut(u"OUP"),
    bpins::BitOut(u"ODN"),
    bpins::LongOut(u"dn"),
    bpins::LongOut(u"bn"),
    bpins::LongOut(u"n"),
    bpins::LongOut(u"is"),
    bpins::LongOut(u"accmdv"),
    bpins::LongOut(u"maxacc"),
    bpins::BitOut(u"DVC0"));
// Limit switches and the manual commands: end switches HS and LS, manual up and down,
// manual step mdv with its trigger DVC, manual mode MAN.
constexpr auto kManualIns = XIns(
    bpins::BitIn(u"HS"),
    bpins::BitIn(u"LS"),
    bpins::BitIn(u"MUP"),
    bpins::BitIn(u"MDN"),
    bpins::SigIn(u"mdv"),
    bpins::BitIn(u"DVC"),
    bpins::BitIn(u"MAN"));
// The pulse shaper's parameters after thron (which only SCUV watches).
constexpr auto kShaperParams = XIns(
    XInPinR(u"throff", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.01)),
    XInPinR(u"dtime", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.1)),
    XInPinR(u"btime", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.1)),
    XInPin(u"RACT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
    XInPinR(u"trun", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(10.0)));
// The up and down commands to the actuator.
constexpr auto kUpDn = XOuts(bpins::BitOut(u"UP"), bpins::BitOut(u"DN"));
}  // namespace stepctrl

// SCU: relay on the deviation sp - pv; the switch-on value rises for one step by the smaller
// of the moves of sp and pv when both moved.
class SCU : public XBlockDef<SCU> {
public:
    static constexpr auto kIn = XIns(
        bpins::SigIn(u"sp"),
        bpins::SigIn(u"pv"),
        stepctrl::kManualIns,
        XInPinR(u"thron", XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.02)),
        stepctrl::kShaperParams);
    static constexpr auto kOut = XOuts(
        stepctrl::kUpDn,
        bpins::RealOut(u"de"));
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"sp0"),
        bpins::RealOut(u"pv0"),
        bpins::RealOut(u"thron0"),
        bpins::RealOut(u"throff0"),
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
        bpins::SigIn(u"mv"),
        bpins::SigIn(u"dmv"),
        bpins::SigIn(u"ub"),
        bpins::BitIn(u"SAT"),
        stepctrl::kManualIns,
        XInPinR(u"thron", XIF_WATCHED_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(0.02)),
        stepctrl::kShaperParams,
        XInPin(u"CWOI", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),
        XInPinR(u"tt", XIF_PARAM, XTM_NUMERIC, 0.0, XPIN_MAX, XAVDefDouble(1.0)));
    static constexpr auto kOut = XOuts(
        stepctrl::kUpDn,
        bpins::RealOut(u"pos"),
        bpins::BitOut(u"MR"));
    static constexpr auto kStat = XOuts(
        bpins::RealOut(u"nsp"),
        bpins::RealOut(u"binc"),
        bpins::RealOut(u"bdec"),
        bpins::RealOut(u"bthron"),
        bpins::RealOut(u"bthron0"),
        bpins::RealOut(u"bthroff"),
        bpins::RealOut(u"ai"),
        bpins::RealOut(u"ei0"),
        bpins::RealOut(u"rv"),
        bpins::RealOut(u"dmvc"),
        bpins::RealOut(u"mv0"),
        bpins::BitOut(u"INCM"),
        bpins::BitOut(u"DECM"),
        stepctrl::kShaperStates,
        bpins::BitOut(u"MRTMP"));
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
