// The system-action hooks: refused until allowed, then passed to the actions installed (here
// recording fakes; no test reaches the host's reboot or clock).
#include <gtest/gtest.h>

#include "platform/OSSystemControl.h"
#include "platform/XResult.h"

namespace {

int g_nCalls = 0;
XLARGE g_llTime = 0;

XRESULT Reboot()
{
    ++g_nCalls;
    return XR_OS_ERROR;
}
XRESULT PowerOff()
{
    ++g_nCalls;
    return XR_OK;
}
XRESULT SetTime(XLARGE ns)
{
    ++g_nCalls;
    g_llTime = ns;
    return XR_OK;
}
void Flush() { ++g_nCalls; }

TEST(SystemControl, RefusedUntilAllowedThenPassedToTheActions)
{
    EXPECT_FALSE(OSSystemControlAllowed());
    const OSSystemActions fakes = {&Reboot, &PowerOff, &SetTime, &Flush};
    OSSystemActions old{};
    OSSetSystemActions(&fakes, &old);
    EXPECT_NE(old.pfnReboot, nullptr);

    EXPECT_EQ(OSReboot(), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(OSPowerOff(), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(OSSetSystemTime(123), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(g_nCalls, 0);
    OSFlushFileSystems();  // flushing needs no permission
    EXPECT_EQ(g_nCalls, 1);

    OSAllowSystemControl(1);
    EXPECT_EQ(OSReboot(), XR_OS_ERROR);
    EXPECT_EQ(OSPowerOff(), XR_OK);
    EXPECT_EQ(OSSetSystemTime(1234567890123456789LL), XR_OK);
    EXPECT_EQ(g_llTime, 1234567890123456789LL);
    EXPECT_EQ(g_nCalls, 4);

    // An action left out is not available.
    const OSSystemActions partial = {nullptr, nullptr, nullptr, nullptr};
    OSSetSystemActions(&partial, nullptr);
    EXPECT_EQ(OSReboot(), XR_NOT_IMPLEMENTED);
    OSFlushFileSystems();
    EXPECT_EQ(g_nCalls, 4);

    OSAllowSystemControl(0);
    OSSetSystemActions(nullptr, nullptr);
    EXPECT_EQ(OSSetSystemTime(0), XR_NOT_IMPLEMENTED);  // the system's own, still refused
}

}  // namespace
