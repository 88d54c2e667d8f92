// Step tables for the sequential blocks of the basic library: pins set and expected by name
// in short texts ("U=1 HLD=0"), and several blocks in one sequence for blocks that pass
// references (array data for their array pins comes from LibHarness.h).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "BasicHarness.h"
#include "streams/XArrVar.h"
#include "blocks/XPins.h"
#include "common/XArrValue.h"

namespace basictest {

// "a=1 b=-2.5" as name and value pairs.
inline std::vector<std::pair<std::u16string, double>> ParsePins(const char* s)
{
    std::vector<std::pair<std::u16string, double>> v;
    std::string t = s != nullptr ? s : "";
    size_t i = 0;
    while (i < t.size()) {
        while (i < t.size() && t[i] == ' ')
            ++i;
        const size_t eq = t.find('=', i);
        if (i >= t.size() || eq == std::string::npos)
            break;
        size_t end = t.find(' ', eq);
        if (end == std::string::npos)
            end = t.size();
        const std::string name = t.substr(i, eq - i);
        const std::string val = t.substr(eq + 1, end - eq - 1);
        v.emplace_back(std::u16string(name.begin(), name.end()),
                       val == "nan" ? std::nan("") : std::strtod(val.c_str(), nullptr));
        i = end;
    }
    return v;
}

// Pin of a block by name: an input's value, an output or a state; null when there is none.
inline _XAV* FindPin(XBlock* b, const std::u16string& name)
{
    for (XSHORT i = 0; i < b->GetInCount(); ++i)
        if (name == b->GetInName(i))
            return &b->GetInAddr(i)->xav;
    for (XSHORT i = 0; i < b->GetOutCount(); ++i)
        if (name == b->GetOutName(i))
            return b->GetOutAddr(i);
    for (XSHORT i = 0; i < b->GetStatCount(); ++i)
        if (name == b->GetStatName(i))
            return b->GetStatAddr(i);
    return nullptr;
}

// Writes pins the way a client does: the value in the pin's own type and the
// written-from-outside bit (which makes a watched parameter call OnParamChange).
inline void SetPins(XBlock* b, const char* s)
{
    for (const auto& [name, v] : ParsePins(s)) {
        _XAV* p = FindPin(b, name);
        ASSERT_NE(p, nullptr) << N(name.c_str());
        XDouble2AnyVar(p, v);
        p->avi |= XAVI_WRITTEN;
    }
}

// Checks outputs and states against their expected values (1e-9 relative).
inline void ExpectPins(XBlock* b, const char* s)
{
    for (const auto& [name, v] : ParsePins(s)) {
        _XAV* p = FindPin(b, name);
        ASSERT_NE(p, nullptr) << N(name.c_str());
        const double a = GetDoubleFromAnyVar(p);
        if (std::isnan(v))
            EXPECT_TRUE(std::isnan(a)) << N(name.c_str());
        else
            EXPECT_NEAR(a, v, 1e-9 * std::max(1.0, std::fabs(v))) << N(name.c_str());
    }
}

// One step of a table: pins written before Main, pins expected after it.
struct Step {
    const char* in;
    const char* out;
};

// Runs the steps on a block whose Init has run: each Main must return 0.
inline void RunSteps(XBlock* b, const std::vector<Step>& steps)
{
    for (size_t k = 0; k < steps.size(); ++k) {
        SCOPED_TRACE("step " + std::to_string(k + 1) + " [" + steps[k].in + "] -> [" +
                     steps[k].out + "]");
        SetPins(b, steps[k].in);
        ASSERT_EQ(b->Main(), XR_OK);
        ExpectPins(b, steps[k].out);
    }
}

// Several library blocks in one task, connected by block index, with array data.
class Chain {
public:
    Chain(std::initializer_list<const XCHAR*> classes) : m_Seq(u"Task", XCF_EXECUTABLE | XCF_SEQUENCE)
    {
        m_Seq.AllocateBlockArray(static_cast<XSHORT>(classes.size()));
        int nIn = 0, nOut = 0, nStat = 0, nArr = 0;
        for (const XCHAR* c : classes) {
            XBlock* b = NewBlock(c);
            EXPECT_NE(b, nullptr) << N(c);
            if (b == nullptr)
                continue;
            b->SetBlockName(c);
            m_Seq.AddBlock(b);
            b->SetOwnerSeq(&m_Seq);
            nIn += b->GetInCount();
            nOut += b->GetOutCount();
            nStat += b->GetStatCount();
            nArr += b->GetArrCount();
        }
        m_Seq.Allocate(nIn, nOut, nStat, nArr);
        for (XSHORT i = 0; i < m_Seq.GetBlkCount(); ++i) {
            m_Data.Give(m_Seq.GetBlkAddr(i));
            FillDefaults(m_Seq.GetBlkAddr(i));
        }
        m_Seq.m_dPeriod = 0.1;
    }

    XBlock* operator[](XSHORT i) { return m_Seq.GetBlkAddr(i); }
    TestSeq& Seq() { return m_Seq; }
    // Connects the named input of block b to the named output of block src.
    void Connect(XSHORT b, const XCHAR* pszInput, XSHORT src, const XCHAR* pszOutput)
    {
        XBlock* pb = m_Seq.GetBlkAddr(b);
        XBlock* ps = m_Seq.GetBlkAddr(src);
        for (XSHORT i = 0; i < pb->GetInCount(); ++i) {
            if (std::u16string(pb->GetInName(i)) != pszInput)
                continue;
            for (XSHORT j = 0; j < ps->GetOutCount(); ++j) {
                if (std::u16string(ps->GetOutName(j)) == pszOutput) {
                    pb->GetInAddr(i)->nSrcBlock = src;
                    pb->GetInAddr(i)->nSrcIndex = j;
                    return;
                }
            }
        }
        ADD_FAILURE() << "cannot connect " << N(pszInput) << " to " << N(pszOutput);
    }
    // Init(0) of every block in order: the first result that is not 0.
    XSHORT Init()
    {
        for (XSHORT i = 0; i < m_Seq.GetBlkCount(); ++i)
            if (XSHORT r = m_Seq.GetBlkAddr(i)->Init(0); r != XR_OK)
                return r;
        return XR_OK;
    }
    // Main of every block in order: the first result that is not 0.
    XSHORT Main()
    {
        for (XSHORT i = 0; i < m_Seq.GetBlkCount(); ++i)
            if (XSHORT r = m_Seq.GetBlkAddr(i)->Main(); r != XR_OK)
                return r;
        return XR_OK;
    }

private:
    TestSeq m_Seq;
    ArrayData m_Data;
};

}  // namespace basictest
