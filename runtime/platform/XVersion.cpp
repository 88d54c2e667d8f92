/*
 * Defines the exported version record; the included extern declaration gives the const external
 * linkage.
 */
#include "platform/XTypes.h"

const _XV g_xvRuntime = {2, 10, 3, 4382, 2014, 7, 12, 3};
