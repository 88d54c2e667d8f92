// ExtraLib_T, the extra block library: its groups and their registration.
//
// The library's classes fall into eight groups. Every class of a group answers the group's
// library name from GetLibraryName, and one registration function per group registers the
// group's classes, each in a fixed order and each also after an earlier one failed. The
// plug-in's entry points (GetModuleVersion, RegisterModule) are in ExtraLib.cpp; nothing
// else of the library is visible outside it.
#pragma once

#include "platform/XTypes.h"

class GRegistry;

// Library names of the groups.
constexpr const XCHAR* kLibInOut = u"INOUT";
constexpr const XCHAR* kLibAnalog = u"ANALOG";
constexpr const XCHAR* kLibMath = u"MATH";
constexpr const XCHAR* kLibReg = u"REG";
constexpr const XCHAR* kLibLogic = u"LOGIC";
constexpr const XCHAR* kLibParam = u"PARAM";
constexpr const XCHAR* kLibModel = u"MODEL";
constexpr const XCHAR* kLibSpec = u"SPEC";

// Group registration functions, in the order RegisterModule calls them. Each registers
// every class of its group with pRegistry under the module registered last and returns
// true when every one of them got a class index (0 or more).
XBOOL RegisterExtraInoutClasses(GRegistry* pRegistry);
XBOOL RegisterExtraAnalogClasses(GRegistry* pRegistry);
XBOOL RegisterExtraMathClasses(GRegistry* pRegistry);
XBOOL RegisterExtraRegClasses(GRegistry* pRegistry);
XBOOL RegisterExtraLogicClasses(GRegistry* pRegistry);
XBOOL RegisterExtraParamClasses(GRegistry* pRegistry);
XBOOL RegisterExtraModelClasses(GRegistry* pRegistry);
XBOOL RegisterExtraSpecClasses(GRegistry* pRegistry);
