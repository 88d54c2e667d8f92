// MotionLib_T: the plug-in entry points and the registration of the library's groups.
//
// The runtime loads the library once at start-up under the module name "MotionLib": it asks
// GetModuleVersion whether the library fits, then lets RegisterModule register every class
// with its class registry. Both run on the start-up thread under the registry lock; the
// library keeps no state of its own beyond the table of live axes (McAxis.cpp).
#include "MotionLib.h"

#include "axis/McAdmin.h"
#include "axis/McAxis.h"
#include "axis/McOverride.h"
#include "axis/McSpline.h"
#include "common/XLibModule.h"
#include "coord/McCoordMove.h"
#include "coord/McCoordPath.h"
#include "coord/McGroupHalt.h"
#include "coupling/McCamIn.h"
#include "coupling/McCamTable.h"
#include "coupling/McCombine.h"
#include "coupling/McGear.h"
#include "coupling/McGearInPos.h"
#include "coupling/McPhasing.h"
#include "gcode/McGcode.h"
#include "group/McAxesGroup.h"
#include "group/McGroupAdmin.h"
#include "group/McGroupFrameBlocks.h"
#include "group/McGroupInterrupt.h"
#include "group/McGroupSetPos.h"
#include "group/McGroupStatus.h"
#include "grouptrack/McGroupTrack.h"
#include "kinblocks/McKinBlocks.h"
#include "platform/XResult.h"
#include "registry/GRegistry.h"
#include "single/McHalt.h"
#include "single/McHome.h"
#include "single/McMove.h"
#include "single/McProfileMove.h"
#include "single/McTorque.h"
#include "single/McTrack.h"
#include "single/McVelocity.h"

#define MOTIONLIB_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The library's version record: 2.10.5, build 4834, 2014-11-24, target device 3.
const _XV s_xvMotionLib = {2, 10, 5, 4834, 2014, 11, 24, 3};

// The groups in the order RegisterModule calls them.
constexpr XBOOL (*const s_aGroups[])(GRegistry*) = {
    &RegisterMcSingleClasses, &RegisterMcMultiClasses, &RegisterMcCoordClasses};

}  // namespace

// ---- Groups ---------------------------------------------------------------------------------
// Each list names its group's classes in registration order; XClassList registers each, also
// after an earlier one failed, and is true when every one got a class index. Classes that are
// not written yet take their places in these lists when they are.

XBOOL RegisterMcSingleClasses(GRegistry* pRegistry)
{
    using Classes =
        XClassList<OM_Axis, MC_Power, MC_Reset, MC_ReadStatus, MC_ReadAxisError, MC_ReadActualPosition,
                   MC_ReadParameter, MC_ReadBoolParameter, MC_WriteParameter, MC_WriteBoolParameter,
                   MC_MoveAbsolute, MC_MoveRelative, MC_MoveAdditive, MC_MoveSuperimposed, MC_MoveVelocity,
                   MC_PositionProfile, MC_VelocityProfile, MC_AccelerationProfile, MC_Halt, MC_Stop,
                   MC_HaltSuperimposed, MC_Home, MCP_MoveAbsolute, MCP_MoveRelative, MCP_MoveAdditive,
                   MCP_MoveSuperimposed, MCP_MoveVelocity, MCP_PositionProfile, MCP_VelocityProfile,
                   MCP_AccelerationProfile, MCP_Halt, MCP_Stop, MCP_HaltSuperimposed, MCP_Home, OM_AxisOut,
                   OM_AxisSpline, OM_Track, MC_SetOverride, MCP_SetOverride, MC_TorqueControl, MCP_TorqueControl,
                   MC_MoveContinuousAbsolute, MC_MoveContinuousRelative, MCP_MoveContinuousAbsolute,
                   MCP_MoveContinuousRelative>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterMcMultiClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<MCP_CamTableSelect, MCP_CamIn, MC_CamIn, MC_CamOut, MCP_GearIn, MC_GearIn, MC_GearOut,
                               MCP_PhasingAbsolute, MC_PhasingAbsolute, MCP_PhasingRelative, MC_PhasingRelative,
                               MCP_GearInPos, MC_GearInPos, MCP_CombineAxes, MC_CombineAxes>;
    return Classes::Register(pRegistry);
}

XBOOL RegisterMcCoordClasses(GRegistry* pRegistry)
{
    using Classes =
        XClassList<OM_AxesGroup, MCP_MoveLinearAbsolute, MCP_MoveLinearRelative, MCP_MoveCircularAbsolute,
                   MCP_MoveCircularRelative, MCP_MoveDirectAbsolute, MCP_MoveDirectRelative, MCP_MovePath,
                   MCP_GroupHalt, MCP_GroupStop, MCP_GroupInterrupt, MC_MoveLinearAbsolute, MC_MoveLinearRelative,
                   MC_MoveCircularAbsolute, MC_MoveCircularRelative, MC_MoveDirectAbsolute,
                   MC_MoveDirectRelative, MC_MovePath, MC_GroupHalt, MC_GroupStop, MC_GroupInterrupt,
                   MC_GroupContinue, MCP_SetCartesianTransforms, MCP_GroupSetOverride, MCP_GroupSetPosition,
                   MC_SetCartesianTransforms, MC_GroupSetOverride, MC_GroupEnable, MC_GroupReset,
                   MC_AddAxisToGroup, MC_GroupDisable, MC_UngroupAllAxes, MC_GroupReadStatus, MC_GroupReadError,
                   MC_GroupReadActualPosition, MC_GroupReadActualVelocity, MC_GroupReadActualAcceleration,
                   MC_ReadCartesianTransform, MC_GroupSetPosition, OM_GroupTrack, OM_Gcode, MC_SetKinTransform_Arm,
                   MC_SetKinTransform_2Dpara, MC_SetKinTransform_Caldor, MC_SetKinTransform_Cable,
                   MC_SetKinTransform_Mesk2>;
    return Classes::Register(pRegistry);
}

// ---- Entry points ---------------------------------------------------------------------------

// The library's version record against the runtime's (see XLibModule.h).
MOTIONLIB_EXPORT XSHORT GetModuleVersion(_XV* pOut, const _XV* pRuntime)
{
    return XLibModuleVersion(s_xvMotionLib, pOut, pRuntime);
}

// Registers the groups in order (see XLibModule.h).
MOTIONLIB_EXPORT XSHORT RegisterModule(GRegistry* pRegistry) { return XLibRegisterGroups(pRegistry, s_aGroups); }
