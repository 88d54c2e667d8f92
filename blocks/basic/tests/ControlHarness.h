// Small fixture of the control-block tests: blocks of one class (or a chain of classes) with
// array data, a period, and pin access by name as doubles.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "StepHarness.h"
#include "platform/XPrint.h"

namespace controltest {

using namespace basictest;

// Loads the library (before the first block is made).
inline void LoadLibrary() { EXPECT_GE(LoadBasicLib(), 0); }

// Blocks in one task with period T; block 0 unless an index is given.
class Blocks {
public:
    Blocks(std::initializer_list<const XCHAR*> classes, double T = 0.1) : m_Chain((LoadLibrary(), classes))
    {
        m_Chain.Seq().m_dPeriod = T;
    }
    XBlock* b(XSHORT i = 0) { return m_Chain[i]; }
    Chain& C() { return m_Chain; }
    void SetPeriod(double T) { m_Chain.Seq().m_dPeriod = T; }

    // Pins written as a client writes them ("a=1 b=2"), read as a double.
    void Set(const char* pins, XSHORT i = 0) { SetPins(b(i), pins); }
    // A pin's value set in its own type, without the written-from-outside bit (as a
    // connection would bring it).
    void SetValue(const char* name, double v, XSHORT i = 0)
    {
        const std::string s(name);
        _XAV* p = FindPin(b(i), std::u16string(s.begin(), s.end()));
        ASSERT_NE(p, nullptr) << name;
        XDouble2AnyVar(p, v);
    }
    double Get(const char* name, XSHORT i = 0)
    {
        const std::string s(name);
        _XAV* p = FindPin(b(i), std::u16string(s.begin(), s.end()));
        EXPECT_NE(p, nullptr) << name;
        return p != nullptr ? GetDoubleFromAnyVar(p) : 0.0;
    }
    XSHORT Init(XSHORT i = 0) { return b(i)->Init(0); }
    // Inits every block in order: the first result that is not 0.
    XSHORT InitAll()
    {
        for (XSHORT i = 0; i < m_Chain.Seq().GetBlkCount(); ++i) {
            const XSHORT r = b(i)->Init(0);
            if (r != XR_OK)
                return r;
        }
        return XR_OK;
    }
    // One period of every block in order; false when a Main did not return 0.
    bool Tick()
    {
        for (XSHORT i = 0; i < m_Chain.Seq().GetBlkCount(); ++i)
            if (b(i)->Main() != XR_OK)
                return false;
        return true;
    }
    // The named pin after each of n steps of block 0.
    std::vector<double> Run(int n, const char* name)
    {
        std::vector<double> v;
        for (int k = 0; k < n; ++k) {
            EXPECT_EQ(b()->Main(), XR_OK) << "step " << k;
            v.push_back(Get(name));
        }
        return v;
    }

private:
    Chain m_Chain;
};

// Lines printed through dPrint while it lives, with the print flags it was given.
class TraceCapture {
public:
    explicit TraceCapture(XDWORD dwFlags) : m_dwOld(GetPrintFlags())
    {
        Text().clear();
        m_pfnOld = SetLogArchiveWriter(&Capture);
        SetPrintFlags(dwFlags);
    }
    ~TraceCapture()
    {
        SetPrintFlags(m_dwOld);
        SetLogArchiveWriter(m_pfnOld);
    }
    std::string Lines() const
    {
        std::lock_guard<std::mutex> g(Lock());
        return N(Text().c_str());
    }

private:
    static std::mutex& Lock()
    {
        static std::mutex s;
        return s;
    }
    static std::u16string& Text()
    {
        static std::u16string s;
        return s;
    }
    static void Capture(XDWORD, const XCHAR* s)
    {
        std::lock_guard<std::mutex> g(Lock());
        Text() += s;
    }

    XDWORD m_dwOld;
    XLogArchiveWriter m_pfnOld;
};

}  // namespace controltest
