// BasicLib_T, the basic block library: its groups and their registration.
//
// The library's classes fall into eleven groups. Every class of a group answers the group's
// library name from GetLibraryName, and one registration function per group registers the
// group's classes, each in a fixed order and each also after an earlier one failed. The
// plug-in's entry points (GetModuleVersion, RegisterModule) are in BasicLib.cpp; nothing
// else of the library is visible outside it.
#pragma once

#include "platform/XTypes.h"

class GRegistry;

// Library names of the groups.
constexpr const XCHAR* kLibExec = u"EXEC";
constexpr const XCHAR* kLibMath = u"MATH";
constexpr const XCHAR* kLibGen = u"GEN";
constexpr const XCHAR* kLibAnalog = u"ANALOG";
constexpr const XCHAR* kLibMatrix = u"MATRIX";
constexpr const XCHAR* kLibReg = u"REG";
constexpr const XCHAR* kLibLogic = u"LOGIC";
constexpr const XCHAR* kLibArc = u"ARC";
constexpr const XCHAR* kLibParam = u"PARAM";
constexpr const XCHAR* kLibModel = u"MODEL";
constexpr const XCHAR* kLibSpec = u"SPEC";

// Group registration functions, in the order RegisterModule calls them. Each registers
// every class of its group with pRegistry under the module registered last and returns
// true when every one of them got a class index (0 or more).
XBOOL RegisterExecClasses(GRegistry* pRegistry);
XBOOL RegisterMathClasses(GRegistry* pRegistry);
XBOOL RegisterGenClasses(GRegistry* pRegistry);
XBOOL RegisterAnalogClasses(GRegistry* pRegistry);
XBOOL RegisterMatrixClasses(GRegistry* pRegistry);
XBOOL RegisterRegClasses(GRegistry* pRegistry);
XBOOL RegisterLogicClasses(GRegistry* pRegistry);
XBOOL RegisterArcClasses(GRegistry* pRegistry);
XBOOL RegisterParamClasses(GRegistry* pRegistry);
XBOOL RegisterModelClasses(GRegistry* pRegistry);
XBOOL RegisterSpecClasses(GRegistry* pRegistry);
