// The administrative blocks of a single axis: power and reset, status and read blocks,
// parameter read and write blocks, and the output block OM_AxisOut.
//
// Each takes the axis reference on uAxis and (but OM_AxisOut) passes it on unchanged on
// yAxis before anything else. Without an axis (no reference, or one that is not an OM_Axis
// of this executive) a block shows -720 on ErrorID and works on nothing.
#pragma once

#include "McAxis.h"

namespace mcpins {
// Outputs of the blocks whose command is Enable, and of those whose command is Execute.
constexpr auto kValidOuts = XOuts(kAxisOut, BoolOut(u"Valid"), BoolOut(u"Busy"),
                                  BoolOut(u"Error"), ErrorOut(u"ErrorID"));
constexpr auto kDoneOuts = XOuts(kAxisOut, BoolOut(u"Done"), BoolOut(u"Busy"), BoolOut(u"Error"),
                                 ErrorOut(u"ErrorID"));
constexpr _XII kEnableIn = BoolIn(u"Enable", XIF_SIGNAL);
constexpr _XII kExecuteIn = BoolIn(u"Execute", XIF_SIGNAL);
constexpr _XII kParNumIn = XInPin(u"ParameterNumber", XIF_SIGNAL | XIF_ENUM, XTM_INTEGER,
                                  XAVDefLong(0));
}  // namespace mcpins

// Pin indexes the Enable blocks (status, read) and the Execute blocks (reset, write) share.
struct McEnablePins {
    static constexpr auto kOut = mcpins::kValidOuts;
    static constexpr XSHORT IN_AXIS = 0, IN_ENABLE = 1;
    static constexpr XSHORT OUT_AXIS = XPin(kOut, u"yAxis"), OUT_VALID = XPin(kOut, u"Valid"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
};
struct McExecutePins {
    static constexpr auto kOut = mcpins::kDoneOuts;
    static constexpr XSHORT IN_AXIS = 0, IN_EXECUTE = 1;
    static constexpr XSHORT OUT_AXIS = XPin(kOut, u"yAxis"), OUT_DONE = XPin(kOut, u"Done"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static constexpr XSHORT ST_EXEC = 0;
};

// MC_Power: enables (Disabled -> StandStill, or ErrorStop when the axis keeps an error) and
// disables the axis; dropping Enable while the axis moves stops it with -715.
class MC_Power : public XBlockDef<MC_Power> {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kEnableIn);
    static constexpr auto kOut =
        XOuts(mcpins::kAxisOut, mcpins::BoolOut(u"Status"), mcpins::BoolOut(u"Busy"),
              mcpins::BoolOut(u"Active"), mcpins::BoolOut(u"Error"), mcpins::ErrorOut(u"ErrorID"));
    static constexpr XClassDef kDef = {u"MC_Power", XLibClsid(0x573), -1, kLibMcSingle, 0};
    static constexpr XSHORT IN_AXIS = XPin(kIn, u"uAxis"), IN_ENABLE = XPin(kIn, u"Enable");
    static constexpr XSHORT OUT_AXIS = XPin(kOut, u"yAxis"), OUT_STATUS = XPin(kOut, u"Status"),
                            OUT_BUSY = XPin(kOut, u"Busy"), OUT_ACTIVE = XPin(kOut, u"Active"),
                            OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    XSHORT Step();

private:
    void Trace(const XCHAR* pszText);
    // Enable held: takes a disabled axis on from the drive's values (not while it is held).
    XSHORT Enable(OM_Axis* ax);
    // Enable dropped: disables the axis at rest, or stops it when it still moves.
    XSHORT Disable(OM_Axis* ax);
};

// MC_Reset: on a rising edge of Execute takes the axis out of ErrorStop (to StandStill) or
// clears the error of a disabled axis.
class MC_Reset : public XBlockDef<MC_Reset>, public McExecutePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kExecuteIn);
    static constexpr auto kOut = McExecutePins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_Reset", XLibClsid(0x574), -1, kLibMcSingle, 0};
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// MC_ReadStatus: the axis state as one flag per state (none in coordinated motion) and the
// motion phase, while Enable is set.
class MC_ReadStatus : public XBlockDef<MC_ReadStatus>, public McEnablePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kEnableIn);
    static constexpr auto kOut = XOuts(
        mcpins::kValidOuts, mcpins::BoolOut(u"ErrorStop"), mcpins::BoolOut(u"Disabled"),
        mcpins::BoolOut(u"Stopping"), mcpins::BoolOut(u"StandStill"),
        mcpins::BoolOut(u"DiscreteMotion"), mcpins::BoolOut(u"ContinuousMotion"),
        mcpins::BoolOut(u"SynchronizedMotion"), mcpins::BoolOut(u"Homing"),
        mcpins::BoolOut(u"ConstantVelocity"), mcpins::BoolOut(u"Accelerating"),
        mcpins::BoolOut(u"Decelerating"));
    static constexpr XClassDef kDef = {u"MC_ReadStatus", XLibClsid(0x575), -1, kLibMcSingle, 0};
    static constexpr XSHORT OUT_ERRORSTOP = XPin(kOut, u"ErrorStop"),
                            OUT_CONST_VEL = XPin(kOut, u"ConstantVelocity"),
                            OUT_ACCEL = XPin(kOut, u"Accelerating"),
                            OUT_DECEL = XPin(kOut, u"Decelerating");
    XSHORT Step();
};

// MC_ReadAxisError: the axis's error code while Enable is set.
class MC_ReadAxisError : public XBlockDef<MC_ReadAxisError>, public McEnablePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kEnableIn);
    static constexpr auto kOut = XOuts(mcpins::kValidOuts, mcpins::ErrorOut(u"AxisErrorID"));
    static constexpr XClassDef kDef = {u"MC_ReadAxisError", XLibClsid(0x576), -1, kLibMcSingle,
                                       0};
    static constexpr XSHORT OUT_AXIS_ERROR = XPin(kOut, u"AxisErrorID");
    XSHORT Step();
};

// MC_ReadActualPosition: the axis's own commanded position s0 + s (+ s2), without sAdd,
// while Enable is set.
class MC_ReadActualPosition : public XBlockDef<MC_ReadActualPosition>, public McEnablePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kEnableIn);
    static constexpr auto kOut = XOuts(mcpins::kValidOuts, mcpins::DoubleOut(u"Position"));
    static constexpr XClassDef kDef = {u"MC_ReadActualPosition", XLibClsid(0x577), -1,
                                       kLibMcSingle, 0};
    static constexpr XSHORT OUT_POSITION = XPin(kOut, u"Position");
    XSHORT Step();
};

// MC_ReadParameter, MC_ReadBoolParameter: a numbered parameter of the axis while Enable is
// set (-700 for a number the block does not know).
class MC_ReadParameter : public XBlockDef<MC_ReadParameter>, public McEnablePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kEnableIn, mcpins::kParNumIn);
    static constexpr auto kOut = XOuts(mcpins::kValidOuts, mcpins::DoubleOut(u"Value"));
    static constexpr XClassDef kDef = {u"MC_ReadParameter", XLibClsid(0x578), -1, kLibMcSingle,
                                       0};
    static constexpr XSHORT IN_NUMBER = XPin(kIn, u"ParameterNumber");
    static constexpr XSHORT OUT_VALUE = XPin(kOut, u"Value");
    XSHORT Step();
};
class MC_ReadBoolParameter : public XBlockDef<MC_ReadBoolParameter>, public McEnablePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kEnableIn, mcpins::kParNumIn);
    static constexpr auto kOut = XOuts(mcpins::kValidOuts, mcpins::BoolOut(u"Value"));
    static constexpr XClassDef kDef = {u"MC_ReadBoolParameter", XLibClsid(0x579), -1,
                                       kLibMcSingle, 0};
    static constexpr XSHORT IN_NUMBER = XPin(kIn, u"ParameterNumber");
    static constexpr XSHORT OUT_VALUE = XPin(kOut, u"Value");
    XSHORT Step();
};

// MC_WriteParameter, MC_WriteBoolParameter: on a rising edge of Execute write a numbered
// parameter input of the axis (-700 unknown number, -701 value out of its range; a refused
// write leaves the axis unchanged).
class MC_WriteParameter : public XBlockDef<MC_WriteParameter>, public McExecutePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kExecuteIn, mcpins::kParNumIn,
                                     mcpins::NumIn(u"Value", XIF_SIGNAL));
    static constexpr auto kOut = McExecutePins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_WriteParameter", XLibClsid(0x57A), -1, kLibMcSingle,
                                       0};
    static constexpr XSHORT IN_NUMBER = XPin(kIn, u"ParameterNumber"),
                            IN_VALUE = XPin(kIn, u"Value");
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};
class MC_WriteBoolParameter : public XBlockDef<MC_WriteBoolParameter>, public McExecutePins {
public:
    static constexpr auto kIn = XIns(mcpins::kAxisIn, mcpins::kExecuteIn, mcpins::kParNumIn,
                                     mcpins::BoolIn(u"Value", XIF_SIGNAL));
    static constexpr auto kOut = McExecutePins::kOut;
    static constexpr auto kStat = XOuts(mcpins::kExecStat);
    static constexpr XClassDef kDef = {u"MC_WriteBoolParameter", XLibClsid(0x57B), -1,
                                       kLibMcSingle, 0};
    static constexpr XSHORT IN_NUMBER = XPin(kIn, u"ParameterNumber"),
                            IN_VALUE = XPin(kIn, u"Value");
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

// OM_AxisOut: the axis's commanded trajectory of this tick and the two ahead on plain
// outputs, with its state, error and tick; it declares the tick's values complete by
// clearing bit MCB_PREPARING of bufState.
class OM_AxisOut : public XBlockDef<OM_AxisOut> {
public:
    static constexpr auto kIn = XIns(XInPin(u"uAxis", XIF_CONNECTABLE, XTM_REFERENCE,
                                            mcpins::kRefDef, 37733));
    static constexpr auto kOut = XOuts(
        mcpins::DoubleOut(u"pos0", 38454), mcpins::DoubleOut(u"vel0", 38455),
        mcpins::DoubleOut(u"acc0", 38456), mcpins::DoubleOut(u"trq0", 38457),
        mcpins::DoubleOut(u"pos1", 38458), mcpins::DoubleOut(u"vel1", 38459),
        mcpins::DoubleOut(u"acc1", 38460), mcpins::DoubleOut(u"trq1", 38461),
        mcpins::DoubleOut(u"pos2", 38462), mcpins::DoubleOut(u"vel2", 38463),
        mcpins::DoubleOut(u"acc2", 38464), mcpins::DoubleOut(u"trq2", 38465),
        XOutPin(u"iState", XAVDefLong(0), XIF_ENUM, XEnumHelp(37731, 37131)),
        mcpins::ErrorOut(u"ErrorID", 37513), XOutPin(u"iTick", XAVDefLong(0), 0, 38466));
    static constexpr XClassDef kDef = {u"OM_AxisOut", XLibClsid(0x59A), 37411, kLibMcSingle, 0};
    static constexpr XSHORT IN_AXIS = XPin(kIn, u"uAxis");
    static constexpr XSHORT OUT_POS0 = XPin(kOut, u"pos0"), OUT_STATE = XPin(kOut, u"iState"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID"), OUT_TICK = XPin(kOut, u"iTick");
    static_assert(XPin(kOut, u"trq2") == OUT_POS0 + 11);
    XSHORT Step();
};
