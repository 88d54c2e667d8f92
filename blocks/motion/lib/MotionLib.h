// MotionLib_T, the motion block library: its three groups and their registration.
//
// Every class of a group answers the group's library name from GetLibraryName. The groups
// are registered in the order of MotionLib.cpp's group table, each class of a group in the
// order of its group's list, each also after an earlier one failed. The plug-in's entry
// points (GetModuleVersion, RegisterModule) are in MotionLib.cpp; nothing else of the
// library is visible outside it.
#pragma once

#include "axis/McLibNames.h"
#include "platform/XTypes.h"

class GRegistry;

// Group registration functions, in the order RegisterModule calls them. Each registers
// every class of its group with pRegistry under the module registered last and returns
// true when every one of them got a class index (0 or more).
XBOOL RegisterMcSingleClasses(GRegistry* pRegistry);
XBOOL RegisterMcMultiClasses(GRegistry* pRegistry);
XBOOL RegisterMcCoordClasses(GRegistry* pRegistry);
