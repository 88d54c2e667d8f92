// The kinematic transformation blocks: one class per machine type gives an axes group the
// kinematics of a non-Cartesian machine. The block holds the machine's geometry as parameter
// inputs; a rising edge of Execute installs the machine in the group on uAxesGroup: the block
// goes into the group's kinTran and the machine's descriptor (McKinematics) into its kinFunc.
// The group then converts between machine and axis coordinates through the descriptor's
// function, which reads the geometry from the block's inputs at every call.
//
// The installation is refused (-703) while the group's active command runs in machine or
// product coordinates; without a group the block shows Error as Execute and -720. Done,
// Error and ErrorID report the last installation until Execute falls (ErrorID stays); Busy
// is always 0. Neither a falling Execute nor Exit removes the installation.
//
// A machine's function answers -700 unless kinTran is a live block of its own class, so a
// pair of kinTran and kinFunc from two installations (two tasks) never reads another
// block's pins.
#pragma once

#include "group/McGroupPins.h"

// Pins the five classes share: the group reference and Execute (inputs 0, 1) and the
// handshake outputs.
struct McKinPins {
    static constexpr auto kHead = XIns(mcpins::kGroupRefIn, mcpins::kGroupExecuteIn);
    static constexpr auto kOut = XOuts(mcpins::kGroupRefOut, mcpins::kGroupHandshakeOuts);
    static constexpr XSHORT IN_GROUP = 0, IN_EXECUTE = 1;
    static constexpr XSHORT OUT_GROUP = XPin(kOut, u"yAxesGroup"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
};

namespace mcpins {
// A geometry parameter: a Double of any numeric source, default 0.
constexpr _XII Geo(const XCHAR* pszName) { return NumIn(pszName, XIF_PARAM); }
// The machine variant or configuration: a Long of an integer source.
constexpr _XII KinMode(double dMax, XLONG lDef)
{
    return XInPinR(u"imode", XIF_PARAM, XTM_INTEGER, 1, dMax, XAVDefLong(lDef));
}
}  // namespace mcpins

// The frame of the five classes. D declares its tables, ST_EXEC, and
//   static const McKinematics* Machine(const XBlock* b, XSHORT* r)
// the descriptor a rising edge installs, or null with the refusal in *r; optionally ST_CFG
// (a state set to -1 by every rising edge) and ST_ROT (a state set to the most negative
// double by a cold Init).
template <class D>
class McKinBlock : public XBlockDef<D>, public McKinPins {
public:
    McKinBlock();
    ~McKinBlock() override;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();

private:
    McLiveMemo m_GroupMemo;  // the group's lookup
};

class MC_SetKinTransform_2Dpara : public McKinBlock<MC_SetKinTransform_2Dpara> {
public:
    static constexpr auto kIn = XIns(kHead, mcpins::Geo(u"l0"), mcpins::Geo(u"l1"), mcpins::Geo(u"l2"),
                                     mcpins::Geo(u"l3"), mcpins::Geo(u"arot"), mcpins::KinMode(8, 8));
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_SetKinTransform_2Dpara", XLibClsid(0x5FB), 37314, kLibMcCoord, 0};
    static constexpr XSHORT IN_L0 = XPin(kIn, u"l0"), IN_L1 = XPin(kIn, u"l1"), IN_L2 = XPin(kIn, u"l2"),
                            IN_L3 = XPin(kIn, u"l3"), IN_AROT = XPin(kIn, u"arot"), IN_MODE = XPin(kIn, u"imode");
    static constexpr XSHORT ST_EXEC = 0;
    static const McKinematics* Machine(const XBlock* b, XSHORT* r);
};

class MC_SetKinTransform_Arm : public McKinBlock<MC_SetKinTransform_Arm> {
public:
    static constexpr auto kIn = XIns(kHead, mcpins::Geo(u"l1"), mcpins::Geo(u"l2"), mcpins::Geo(u"l3"),
                                     mcpins::Geo(u"l4"), mcpins::Geo(u"arot"), mcpins::Geo(u"mrot"));
    static constexpr auto kStat =
        XOuts(mcpins::DoubleOut(u"xRot1"), mcpins::kExecStat, XOutPin(u"iCfg", XAVDefLong(0)));
    static constexpr XClassDef kDef = {u"MC_SetKinTransform_Arm", XLibClsid(0x5FA), 37316, kLibMcCoord, 0};
    static constexpr XSHORT IN_L1 = XPin(kIn, u"l1"), IN_L2 = XPin(kIn, u"l2"), IN_L3 = XPin(kIn, u"l3"),
                            IN_L4 = XPin(kIn, u"l4"), IN_AROT = XPin(kIn, u"arot"), IN_MROT = XPin(kIn, u"mrot");
    static constexpr XSHORT ST_ROT1 = XPin(kStat, u"xRot1"), ST_EXEC = XPin(kStat, u"xExec"),
                            ST_CFG = XPin(kStat, u"iCfg");
    static const McKinematics* Machine(const XBlock* b, XSHORT* r);
};

class MC_SetKinTransform_Caldor : public McKinBlock<MC_SetKinTransform_Caldor> {
public:
    static constexpr auto kIn = XIns(
        kHead, mcpins::KinMode(2, 1), mcpins::Geo(u"l1"), mcpins::Geo(u"l2"), mcpins::Geo(u"l3"),
        mcpins::Geo(u"l4"), mcpins::Geo(u"psi0"), mcpins::Geo(u"arot"), mcpins::Geo(u"mrot"), mcpins::Geo(u"m2"),
        mcpins::Geo(u"m3"), mcpins::Geo(u"m4"), mcpins::Geo(u"m"), mcpins::Geo(u"cg2x"), mcpins::Geo(u"cg2y"),
        mcpins::Geo(u"cg3x"), mcpins::Geo(u"cg3y"), mcpins::Geo(u"cg4x"), mcpins::Geo(u"cg4y"));
    static constexpr auto kStat = XOuts(mcpins::DoubleOut(u"xRot2"), mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_SetKinTransform_Caldor", XLibClsid(0x5FC), 37315, kLibMcCoord, 0};
    // The geometry: l1 .. cg4y, 17 inputs in the order of McKinCaldorGeo.
    static constexpr XSHORT IN_MODE = XPin(kIn, u"imode"), IN_L1 = XPin(kIn, u"l1");
    static_assert(XPin(kIn, u"cg4y") == IN_L1 + 16);
    static constexpr XSHORT ST_ROT = XPin(kStat, u"xRot2"), ST_EXEC = XPin(kStat, u"xExec");
    static const McKinematics* Machine(const XBlock* b, XSHORT* r);
};

class MC_SetKinTransform_Cable : public McKinBlock<MC_SetKinTransform_Cable> {
public:
    static constexpr auto kIn =
        XIns(kHead, mcpins::KinMode(3, 1), mcpins::Geo(u"a"), mcpins::Geo(u"b"), mcpins::Geo(u"d"),
             mcpins::Geo(u"res1"), mcpins::Geo(u"res2"), mcpins::Geo(u"res3"));
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_SetKinTransform_Cable", XLibClsid(0x5FD), 37317, kLibMcCoord, 0};
    static constexpr XSHORT IN_MODE = XPin(kIn, u"imode"), IN_A = XPin(kIn, u"a"), IN_B = XPin(kIn, u"b"),
                            IN_D = XPin(kIn, u"d"), IN_RES1 = XPinRun(kIn, u"res", 1, 3);
    static constexpr XSHORT ST_EXEC = 0;
    static const McKinematics* Machine(const XBlock* b, XSHORT* r);
};

class MC_SetKinTransform_Mesk2 : public McKinBlock<MC_SetKinTransform_Mesk2> {
public:
    static constexpr auto kIn = XIns(kHead, mcpins::Geo(u"a1"), mcpins::Geo(u"a4"), mcpins::Geo(u"xk"),
                                     mcpins::Geo(u"yk"), mcpins::Geo(u"zk"), mcpins::Geo(u"phik"));
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_SetKinTransform_Mesk2", XLibClsid(0x5FE), 37318, kLibMcCoord, 0};
    static constexpr XSHORT IN_A1 = XPin(kIn, u"a1"), IN_A4 = XPin(kIn, u"a4"), IN_XK = XPin(kIn, u"xk"),
                            IN_YK = XPin(kIn, u"yk"), IN_ZK = XPin(kIn, u"zk"), IN_PHIK = XPin(kIn, u"phik");
    static constexpr XSHORT ST_EXEC = 0;
    static const McKinematics* Machine(const XBlock* b, XSHORT* r);
};

// The machines' kinematic functions (McKinFunc), each for its own class's block as kinTran. The
// arm and the Caldor planar arm keep their states in the block's statics (xRot1 and iCfg;
// xRot2).
XRESULT mcKin2Dpara(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
XRESULT mcKinMesk2(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
XRESULT mcKinCable1(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
XRESULT mcKinCable2(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
XRESULT mcKinArm(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
XRESULT mcKinCaldor1(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
XRESULT mcKinCaldor2(void* kinTran, int mode, int nMcs, int nAcs, const double* in, double* out);
