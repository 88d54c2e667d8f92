// Step tables for the analog blocks: a block made by class name with its period and inputs,
// then per step the inputs that change and the outputs (or states) expected after Main.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "BasicHarness.h"
#include "platform/XResult.h"

namespace analogtest {

using basictest::N;
using basictest::Rig;

struct PinVal {
    const XCHAR* name;
    double v;
};

// Inputs set in a step, then the pins expected after its Main (outputs first, then states
// by the same name), and Main's result.
struct Step {
    std::vector<PinVal> in;
    std::vector<PinVal> out;
    XSHORT res = XR_OK;
};

inline void Set(const Rig& r, const std::vector<PinVal>& in)
{
    for (const PinVal& p : in)
        XDouble2AnyVar(r.In(p.name), p.v);
}

// Sets a parameter as a client writes it, so that the next input update reports the change.
inline void Write(const Rig& r, const XCHAR* pszName, double v) { r.Write(pszName, v); }

// An output, or a state when the block has no output of that name.
inline double Pin(const Rig& r, const XCHAR* pszName)
{
    for (XSHORT i = 0; i < r->GetOutCount(); ++i)
        if (std::u16string(r->GetOutName(i)) == pszName)
            return GetDoubleFromAnyVar(r->GetOutAddr(i));
    return GetDoubleFromAnyVar(r.Stat(pszName));
}
inline double In(const Rig& r, const XCHAR* pszName) { return GetDoubleFromAnyVar(r.In(pszName)); }

// A block of the class with period T (seconds) and the inputs set, not yet initialised.
inline std::unique_ptr<Rig> Prepared(const XCHAR* pszClass, double T,
                                     const std::vector<PinVal>& in = {})
{
    EXPECT_GE(basictest::LoadBasicLib(), 0);
    auto r = std::make_unique<Rig>(pszClass);
    EXPECT_NE(r->Block(), nullptr) << N(pszClass);
    if (r->Block() == nullptr)
        return r;
    r->SetPeriod(T);
    r->AllocateArrays();
    Set(*r, in);
    return r;
}

// The same after a cold Init that must return nInit.
inline std::unique_ptr<Rig> Started(const XCHAR* pszClass, double T,
                                    const std::vector<PinVal>& in = {}, XSHORT nInit = XR_OK)
{
    auto r = Prepared(pszClass, T, in);
    if (r->Block() != nullptr) {
        EXPECT_EQ((*r)->Init(0), nInit) << N(pszClass);
    }
    return r;
}

// Gives the named array fresh zeroed data of nElems 8-byte elements.
inline void ResizeElems(Rig& r, const XCHAR* pszArr, XLONG nElems)
{
    for (XSHORT i = 0; i < r->GetArrCount(); ++i)
        if (std::u16string(r->GetArrName(i)) == pszArr)
            return r.ResizeArray(i, nElems * 8);
    ADD_FAILURE() << "no array " << N(pszArr);
}

// Runs the steps; every expected pin within tol (0: equal as IEEE values).
inline void RunSteps(const Rig& r, const std::vector<Step>& steps, double tol = 0.0)
{
    int k = 0;
    for (const Step& s : steps) {
        ++k;
        Set(r, s.in);
        EXPECT_EQ(r->Main(), s.res) << "step " << k;
        for (const PinVal& p : s.out) {
            const double v = Pin(r, p.name);
            if (tol == 0.0) {
                EXPECT_EQ(v, p.v) << "step " << k << " " << N(p.name);
            }
            else
                EXPECT_NEAR(v, p.v, tol) << "step " << k << " " << N(p.name);
        }
    }
}

// One Main with u set; the named output after it.
inline double StepU(const Rig& r, double u, const XCHAR* pszOut = u"y")
{
    XDouble2AnyVar(r.In(u"u"), u);
    EXPECT_EQ(r->Main(), XR_OK);
    return Pin(r, pszOut);
}

}  // namespace analogtest
