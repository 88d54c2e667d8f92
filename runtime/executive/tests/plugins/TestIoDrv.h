// The interface of the test I/O driver plug-in TestIoDrv_T.so, as a test sees it: its
// module name, class identifier and IOControl requests. The driver has 16 channels of
// doubles; its inputs are what the test sets, its outputs what the blocks last wrote.
#pragma once

#include "platform/XTypes.h"
#include "registry/GObject.h"

inline constexpr const XCHAR* kTestIoDrvModule = u"TestIoDrv";
inline constexpr _XCLSID kTestIoDrvClsid = {0x34E2CE40, 0x9D41, 0x4E6B,
                                            {0xA7, 0xC2, 0x5B, 0x13, 0xE8, 0xF0, 0x6D, 0x27}};
inline constexpr XLONG kTestIoDrvChannels = 16;

// IOControl codes. Each gives 0, or -106 for a bad size or channel; TIODRV_CHANNELS gives the
// channel count.
enum : XDWORD {
    TIODRV_SET_INPUT = 1,   // pIn: TestIoDrvValue
    TIODRV_GET_OUTPUT = 2,  // pIn: XLONG channel; pOut: double
    TIODRV_GET_STATS = 3,   // pOut: TestIoDrvStats
    TIODRV_CHANNELS = 4,    // no buffers
};

struct TestIoDrvValue {
    XLONG lChannel;
    double dValue;
};

// What the driver has seen since it was created.
struct TestIoDrvStats {
    XLONG lCycles;        // runs of Main
    XLONG lReads;         // ReadInputs calls
    XLONG lWrites;        // WriteOutputs calls
    XLONG lPeriodCalls;   // SetPeriod calls
    XLONG lPeriodAddr;    // the latest SetPeriod's address, tick factor and period
    XDWORD dwPeriodTick;
    double dPeriod;
};
