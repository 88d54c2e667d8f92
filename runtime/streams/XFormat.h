// The text functions live in the platform layer; this name is kept for the sources that
// still include it here.
#pragma once

#include "platform/XFormat.h"
