// The status blocks of an axes group: state and motion flags, error, commanded position,
// velocity or acceleration in axis, machine or product coordinates, and the frame's pose.
//
// They read the group and its member axes without changing them. While Enable is set each
// tick is a fresh reading (Valid, Busy, Error, ErrorID report it); with Enable cleared the
// last values stay on the outputs with Valid, Busy and Error 0. Without a group (see
// McGroupOf) Error follows Enable and ErrorID is -720.
#pragma once

#include "McGroupPins.h"

// Pin indexes of the outputs every status block begins with.
struct McGroupReadPins {
    static constexpr auto kHead = XOuts(mcpins::kGroupRefOut, mcpins::BoolOut(u"Valid"), mcpins::BoolOut(u"Busy"));
    static constexpr auto kTail = XOuts(mcpins::BoolOut(u"Error"), mcpins::ErrorOut(u"ErrorID"));
    static constexpr auto kIn = XIns(mcpins::kGroupRefIn, mcpins::kGroupEnableIn);
    static constexpr XSHORT IN_GROUP = 0, IN_ENABLE = 1, OUT_GROUP = 0, OUT_VALID = 1, OUT_BUSY = 2;
};

// MC_GroupReadStatus: the group state as one flag per state and the motion flags, worked out
// from the commanded velocity and acceleration in the coordinate system of the running
// command (-1 when that has none).
class MC_GroupReadStatus : public XBlockDef<MC_GroupReadStatus>, public McGroupReadPins {
public:
    static constexpr auto kIn = McGroupReadPins::kIn;
    static constexpr auto kOut = XOuts(
        kHead, mcpins::BoolOut(u"GroupMoving"), mcpins::BoolOut(u"GroupHoming"), mcpins::BoolOut(u"GroupErrorStop"),
        mcpins::BoolOut(u"GroupStandby"), mcpins::BoolOut(u"GroupStopping"), mcpins::BoolOut(u"GroupDisabled"),
        mcpins::BoolOut(u"ConstantVelocity"), mcpins::BoolOut(u"Accelerating"), mcpins::BoolOut(u"Decelerating"),
        mcpins::BoolOut(u"InPosition"), kTail);
    static constexpr XClassDef kDef = {u"MC_GroupReadStatus", XLibClsid(0x614), -1, kLibMcCoord, 0};
    static constexpr XSHORT OUT_MOVING = XPin(kOut, u"GroupMoving"), OUT_CONST_VEL = XPin(kOut, u"ConstantVelocity"),
                            OUT_ACCEL = XPin(kOut, u"Accelerating"), OUT_DECEL = XPin(kOut, u"Decelerating"),
                            OUT_IN_POS = XPin(kOut, u"InPosition"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static_assert(XPin(kOut, u"GroupDisabled") == OUT_MOVING + 5);
    XSHORT Step();
};

// MC_GroupReadError: the group's error code on GroupErrorID.
class MC_GroupReadError : public XBlockDef<MC_GroupReadError>, public McGroupReadPins {
public:
    static constexpr auto kIn = McGroupReadPins::kIn;
    static constexpr auto kOut = XOuts(kHead, kTail, mcpins::ErrorOut(u"GroupErrorID"));
    static constexpr XClassDef kDef = {u"MC_GroupReadError", XLibClsid(0x615), -1, kLibMcCoord, 0};
    static constexpr XSHORT OUT_ERROR = XPin(kOut, u"Error"), OUT_ERROR_ID = XPin(kOut, u"ErrorID"),
                            OUT_GROUP_ERROR = XPin(kOut, u"GroupErrorID");
    XSHORT Step();
};

// The actual-value blocks: the commanded position (k 0), velocity (1) or acceleration (2) of
// the group in CoordSystem 1 ACS (the members' own values), 2 MCS or 3 PCS into the block's
// array aVal, offered by reference on output 5.
template <class D, int K>
class McGroupReadActual : public XBlockDef<D>, public McGroupReadPins {
public:
    static constexpr auto kIn =
        XIns(mcpins::kGroupRefIn, mcpins::kGroupEnableIn, XInPin(u"CoordSystem", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)));
    static constexpr auto kArr = XArrs(XArrPin(u"aVal", 0, XAV_DOUBLE, 16));
    static constexpr XSHORT IN_COORD = 2, OUT_ERROR = 3, OUT_ERROR_ID = 4, OUT_VALUES = 5, ARR_VAL = 0;
    XSHORT Start(XBYTE bWarm);
    XSHORT Step();
};

class MC_GroupReadActualPosition : public McGroupReadActual<MC_GroupReadActualPosition, 0> {
public:
    static constexpr auto kOut = XOuts(kHead, kTail, XOutPin(u"Position", mcpins::kRefDef));
    static constexpr XClassDef kDef = {u"MC_GroupReadActualPosition", XLibClsid(0x616), -1, kLibMcCoord, 0};
};
class MC_GroupReadActualVelocity : public McGroupReadActual<MC_GroupReadActualVelocity, 1> {
public:
    static constexpr auto kOut = XOuts(kHead, kTail, XOutPin(u"Velocity", mcpins::kRefDef));
    static constexpr XClassDef kDef = {u"MC_GroupReadActualVelocity", XLibClsid(0x617), -1, kLibMcCoord, 0};
};
class MC_GroupReadActualAcceleration : public McGroupReadActual<MC_GroupReadActualAcceleration, 2> {
public:
    static constexpr auto kOut = XOuts(kHead, kTail, XOutPin(u"Acceleration", mcpins::kRefDef));
    static constexpr XClassDef kDef = {u"MC_GroupReadActualAcceleration", XLibClsid(0x618), -1, kLibMcCoord, 0};
};

// MC_ReadCartesianTransform: the pose of the group's frame (elements 0 to 5 of mcs2pcs).
class MC_ReadCartesianTransform : public XBlockDef<MC_ReadCartesianTransform>, public McGroupReadPins {
public:
    static constexpr auto kIn = McGroupReadPins::kIn;
    static constexpr auto kOut =
        XOuts(kHead, mcpins::DoubleOut(u"TransX"), mcpins::DoubleOut(u"TransY"), mcpins::DoubleOut(u"TransZ"),
              mcpins::DoubleOut(u"RotAngle1"), mcpins::DoubleOut(u"RotAngle2"), mcpins::DoubleOut(u"RotAngle3"), kTail);
    static constexpr XClassDef kDef = {u"MC_ReadCartesianTransform", XLibClsid(0x619), -1, kLibMcCoord, 0};
    static constexpr XSHORT OUT_TRANS_X = XPin(kOut, u"TransX"), OUT_ERROR = XPin(kOut, u"Error"),
                            OUT_ERROR_ID = XPin(kOut, u"ErrorID");
    static_assert(XPin(kOut, u"RotAngle3") == OUT_TRANS_X + 5);
    XSHORT Step();
};
