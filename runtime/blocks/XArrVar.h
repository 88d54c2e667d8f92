// Array variables are stream values; this name is kept for the sources that still include
// it here.
#pragma once

#include "streams/XArrVar.h"
