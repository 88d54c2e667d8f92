// The demonstration configuration of the simulation driver: the product's own blocks
// (BasicLib_T) fed by MockIo inputs, in a level task and in a driver task.
//
//   MockIo items: 0 sine (period 20 s, starting at its maximum), 1 lag of item 2 (r = 0.8),
//                 2 and 3 constants whose offsets the outputs write.
//   Level task "Control" (every 10 base ticks): SIN = INSTD(0) -> G = GAIN(k = 2) -> OUTSTD(2).
//   Driver task "Model" (every driver cycle): LAG = INSTD(1), SIN = INSTD(0) -> A = ADD -> OUTSTD(3).
//
// So the lag follows twice the sine that the level task writes, and the driver task adds the
// sine to the lag. The configuration names the modules "BasicLib" and "MockIo"; the runtime
// loads MockIo_T.so while it reads the file.
#pragma once

#include "executive/XExecutive.h"

class MockIo;

namespace mockdemo {

// Base tick of the demonstration (ns) and the driver's tick factor.
inline constexpr XLARGE kBaseTick = 10000000;
inline constexpr XDWORD kDriverFactor = 10;
inline constexpr XDWORD kLevelTicks = 10;

// Loads MockIo_T (module "MockIo") under the registry lock: its module index or the
// loader's error. BasicLib_T comes with InitCore.
XSHORT LoadMockIo();

// A driver of the registered class MockIo (LoadMockIo first) with the items of table, handed
// over through the driver's own configuration record; null when that fails. The caller owns
// it.
XIODriver* NewDriverWith(MockIo& table);

// Builds the demonstration executive; null when a class is not registered or a step fails.
// The caller owns it.
XExecutive* BuildMockDemoExec();

}  // namespace mockdemo
