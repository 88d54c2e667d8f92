// Helpers of the object layer's tests: an owning VARIANT and a fixture that proves every
// test gives back all task memory and every object.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "com/ComObject.h"
#include "com/ComVariant.h"

namespace com_test {

// A VARIANT that frees what it holds.
struct Var {
    VARIANT v;
    Var() { VariantInit(&v); }
    Var(const Var& o)
    {
        VariantInit(&v);
        VariantCopy(&v, &o.v);
    }
    Var& operator=(const Var& o)
    {
        VariantCopy(&v, &o.v);
        return *this;
    }
    ~Var() { VariantClear(&v); }
    VARIANT* operator&() { return &v; }
    const VARIANT* operator&() const { return &v; }
};

template <class F>
Var Make(VARTYPE vt, F set)
{
    Var r;
    r.v.vt = vt;
    set(r.v);
    return r;
}
inline Var Empty() { return Var(); }
inline Var Null() { return Make(VT_NULL, [](VARIANT&) {}); }
inline Var I1(int x) { return Make(VT_I1, [x](VARIANT& v) { v.cVal = static_cast<CHAR>(x); }); }
inline Var I2(int x) { return Make(VT_I2, [x](VARIANT& v) { v.iVal = static_cast<SHORT>(x); }); }
inline Var I4(LONG x) { return Make(VT_I4, [x](VARIANT& v) { v.lVal = x; }); }
inline Var Int(LONG x) { return Make(VT_INT, [x](VARIANT& v) { v.intVal = x; }); }
inline Var I8(int64_t x) { return Make(VT_I8, [x](VARIANT& v) { v.llVal = x; }); }
inline Var UI1(unsigned x) { return Make(VT_UI1, [x](VARIANT& v) { v.bVal = static_cast<BYTE>(x); }); }
inline Var UI2(unsigned x) { return Make(VT_UI2, [x](VARIANT& v) { v.uiVal = static_cast<USHORT>(x); }); }
inline Var UI4(ULONG x) { return Make(VT_UI4, [x](VARIANT& v) { v.ulVal = x; }); }
inline Var UI8(uint64_t x) { return Make(VT_UI8, [x](VARIANT& v) { v.ullVal = x; }); }
inline Var R4(float x) { return Make(VT_R4, [x](VARIANT& v) { v.fltVal = x; }); }
inline Var R8(double x) { return Make(VT_R8, [x](VARIANT& v) { v.dblVal = x; }); }
inline Var Date(double x) { return Make(VT_DATE, [x](VARIANT& v) { v.date = x; }); }
inline Var Cy(int64_t raw) { return Make(VT_CY, [raw](VARIANT& v) { v.cyVal.int64 = raw; }); }
inline Var Bool(bool b) { return Make(VT_BOOL, [b](VARIANT& v) { v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }); }
inline Var Err(SCODE x) { return Make(VT_ERROR, [x](VARIANT& v) { v.scode = x; }); }
inline Var Str(const char16_t* s) { return Make(VT_BSTR, [s](VARIANT& v) { v.bstrVal = SysAllocString(s); }); }
// A one-dimensional array from scalar VARIANTs of one type (or of any type for VT_VARIANT).
inline Var Arr(VARTYPE vtElem, std::initializer_list<Var> elems, LONG lLbound = 0)
{
    Var r;
    r.v.vt = static_cast<VARTYPE>(VT_ARRAY | vtElem);
    r.v.parray = SafeArrayCreateVector(vtElem, lLbound, static_cast<ULONG>(elems.size()));
    ULONG i = 0;
    for (const Var& e : elems) EXPECT_EQ(S_OK, SafeArrayVariantToElement(r.v.parray, i++, &e.v));
    return r;
}

// Readable text of a VARIANT, for comparing results and for failure messages.
std::string Describe(const VARIANT& v);

// Every test ends with no task memory and no object left.
class ComTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        EXPECT_EQ(0, CoTaskMemLiveCount()) << "task memory left";
        EXPECT_EQ(0, ComObjectLiveCount()) << "objects left";
    }
};

}  // namespace com_test
