// Shared by the WinCon driver's tests: a driver on a fresh simulated backplane, opened with
// manual cycles, its log in a temporary archive directory, and channel addresses.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "WinconIo.h"
#include "WinconSimHal.h"
#include "executive/XCore.h"
#include "platform/XStrings.h"

namespace wctest {

// A channel address from its parts.
inline XLONG Addr(XLONG lLast, XLONG lIndex, XLONG lKind, XLONG lSub, XLONG lFirst)
{
    // The multipliers pack the parts without overlap while lFirst is below 32, lSub below 8, lKind
    // below 32 and lIndex below 64; a larger part would carry into the next. Addr(0, 0, 2, 0, 0)
    // gives 512.
    return lLast * 524288 + lIndex * 8192 + lKind * 256 + lSub * 32 + lFirst;
}

// Returns an empty string on failure, which SetUp turns into a fatal assertion.
inline std::string MakeTempDir()
{
    const char* base = getenv("ORV_TEST_TMP");
    const std::string dir = base != nullptr && *base != 0 ? base : "/tmp";
    const std::string cmd = "mkdir -p '" + dir + "'";
    if (system(cmd.c_str()) != 0)
        return "";
    // mkdtemp overwrites the six X in place, so the template must be a writable string.
    std::string tmpl = dir + "/wcXXXXXX";
    return mkdtemp(tmpl.data()) != nullptr ? tmpl : "";
}

inline _XAV Double(double v)
{
    _XAV a{};
    a.avi = XAviOfType(XAV_DOUBLE);
    a.av.xDouble = v;
    return a;
}
inline _XAV Bool(XBYTE b)
{
    _XAV a{};
    a.avi = XAviOfType(XAV_BOOL);
    a.av.xBool = b;
    return a;
}

class WinconFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_sDir = MakeTempDir();
        ASSERT_FALSE(m_sDir.empty());
        // Widens byte by byte, which is right only for an ASCII path.
        const std::u16string dir(m_sDir.begin(), m_sDir.end());
        xstrcpy(g_sArcPath, XCORE_PATH_SIZE, dir.c_str());
        m_Hal.SetTime(WinconTime{2026, 1, 2, 3, 4, 5, 6});
        m_Drv.SetHal(&m_Hal);
        m_Drv.SetManualCycles(true);
    }
    void TearDown() override
    {
        // Closing writes a last log line, so it comes before the path is cleared and the directory
        // removed. A test that closes the driver itself must reset m_bOpen.
        if (m_bOpen)
            m_Drv.Close();
        g_sArcPath[0] = 0;
        const std::string cmd = "rm -rf '" + m_sDir + "'";
        (void)system(cmd.c_str());
    }
    // Opens with a driver period of dwFactor x 100 ms.
    XSHORT Open(XDWORD dwFactor = 1)
    {
        m_Par = _XIODP{dwFactor, 64000, 5, nullptr, nullptr, nullptr, &m_Drv, 100000000};
        const XSHORT r = m_Drv.Open(&m_Par, 0);
        // Set even when Open fails, so TearDown still calls Close.
        m_bOpen = true;
        return r;
    }
    XSHORT Read(XLONG lAddress, _XAV* pValues, XSHORT n)
    {
        // Room for 32 pointers; n is not checked against it.
        _XAV* p[32];
        for (XSHORT i = 0; i < n; ++i)
            p[i] = &pValues[i];
        return m_Drv.ReadInputs(lAddress, p, n);
    }
    XSHORT Write(XLONG lAddress, _XAV* pValues, _XAV* pEcho, XSHORT n)
    {
        _XAV* p[32];
        _XAV* e[32];
        for (XSHORT i = 0; i < n; ++i) {
            p[i] = &pValues[i];
            e[i] = pEcho != nullptr ? &pEcho[i] : nullptr;
        }
        return m_Drv.WriteOutputs(lAddress, p, pEcho != nullptr ? e : nullptr, n);
    }

    std::string m_sDir;
    // Declared before m_Drv, so it is destroyed after the driver that holds its address.
    WinconSimHal m_Hal;
    WinconIo m_Drv;
    _XIODP m_Par{};
    bool m_bOpen = false;
};

}  // namespace wctest
