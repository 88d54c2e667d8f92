#include "AnalogHarness.h"
