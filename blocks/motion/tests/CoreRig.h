// The runtime's core in process for the motion configuration tests: started without its
// timer thread (the tests' XTimerStep calls are the clock) with the plug-ins of the build's
// bin directory, and stopped with no executive left.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../../runtime/platform/tests/AwaitState.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "registry/GRegistry.h"
#include "startup/XStartup.h"

namespace motiontest {

// Starts the core with the plug-ins of pszDir (MotionLib_T among them); false on failure.
inline bool StartCore(const char* pszDir)
{
    g_Registry.Lock();
    const bool bDir = SetPluginDirectory(pszDir);
    g_Registry.Unlock();
    return bDir && InitCore(0) && g_Registry.FindModuleByName(u"MotionLib") >= 0;
}

// Stops and deletes the active executive (nothing is left to swap in).
inline void DropExecutives()
{
    EXPECT_FALSE(ReallocAltExec(0, 1));
    EXPECT_EQ(SwapExecs(), XR_FALSE);
    delete g_pAltExec;
    g_pAltExec = nullptr;
}

// Ends what StartCore began.
inline void StopCore()
{
    EXPECT_TRUE(ExitCore(0));
    g_Registry.Lock();
    SetPluginDirectory(nullptr);
    g_Registry.Unlock();
}

// Waits until the run dispatched to p has ended; false after the guard (a hang, reported
// instead of blocking the test run).
inline bool WaitForRun(XRTObject* p)
{
    return orvtest::AwaitState([&] { return !(p->GetRTFlags() & XRTF_RUNNING); });
}

}  // namespace motiontest
