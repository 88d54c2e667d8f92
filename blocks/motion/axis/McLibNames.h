// The library names of MotionLib_T's three groups of classes (lib/MotionLib.h registers them).
// Every class of a group answers its group's name from GetLibraryName.
#pragma once

#include "platform/XTypes.h"

constexpr const XCHAR* kLibMcSingle = u"MC_SINGLE";
constexpr const XCHAR* kLibMcMulti = u"MC_MULTI";
constexpr const XCHAR* kLibMcCoord = u"MC_COORD";
