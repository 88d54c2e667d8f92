/*
 * Turns a VARIANT into text made of a type tag and its value, so tests can compare results as
 * strings and see both sides on failure. Scalars are formatted directly; arrays print their bounds
 * and then pass each element through the same function again.
 */
#include "ComTestUtil.h"

#include <cstdio>

namespace com_test {

namespace {

// Replaces characters from 128 up with '?', so different non-ASCII strings can give the same text.
// Going by the stored length keeps embedded nulls.
std::string Narrow(BSTR s)
{
    std::string r;
    for (UINT i = 0; i < SysStringLen(s); ++i) r += s[i] < 128 ? static_cast<char>(s[i]) : '?';
    return r;
}

}  // namespace

std::string Describe(const VARIANT& v)
{
    char buf[96];
    if ((v.vt & VT_ARRAY) != 0) {
        std::string s = "array(" + std::to_string(v.vt & VT_TYPEMASK) + ")[";
        ULONG n = SafeArrayElementCount(v.parray);
        // Prints lower bound and count, not upper bound: an I4 array from 1 holding 7 and 8 gives
        // "array(3)[1:2 ]{I4 7,I4 8}".
        for (UINT d = 0; v.parray != nullptr && d < v.parray->cDims; ++d)
            s += std::to_string(v.parray->rgsabound[d].lLbound) + ":" + std::to_string(v.parray->rgsabound[d].cElements) + " ";
        s += "]{";
        for (ULONG i = 0; i < n; ++i) {
            VARIANT e;
            SafeArrayElementToVariant(v.parray, i, &e);
            s += Describe(e) + (i + 1 < n ? "," : "");
            // The element is an owned copy; without this, strings would stay allocated and fail
            // the fixture's memory check.
            VariantClear(&e);
        }
        return s + "}";
    }
    switch (v.vt) {
    case VT_EMPTY: return "EMPTY";
    case VT_NULL: return "NULL";
    case VT_I1: std::snprintf(buf, sizeof buf, "I1 %d", v.cVal); break;
    case VT_I2: std::snprintf(buf, sizeof buf, "I2 %d", v.iVal); break;
    case VT_I4: std::snprintf(buf, sizeof buf, "I4 %d", v.lVal); break;
    case VT_INT: std::snprintf(buf, sizeof buf, "INT %d", v.intVal); break;
    case VT_I8: std::snprintf(buf, sizeof buf, "I8 %lld", static_cast<long long>(v.llVal)); break;
    case VT_UI1: std::snprintf(buf, sizeof buf, "UI1 %u", v.bVal); break;
    case VT_UI2: std::snprintf(buf, sizeof buf, "UI2 %u", v.uiVal); break;
    case VT_UI4: std::snprintf(buf, sizeof buf, "UI4 %u", v.ulVal); break;
    case VT_UINT: std::snprintf(buf, sizeof buf, "UINT %u", v.uintVal); break;
    case VT_UI8: std::snprintf(buf, sizeof buf, "UI8 %llu", static_cast<unsigned long long>(v.ullVal)); break;
    // Nine digits identify a float uniquely, as 17 do a double, so unequal values never print
    // alike.
    case VT_R4: std::snprintf(buf, sizeof buf, "R4 %.9g", v.fltVal); break;
    case VT_R8: std::snprintf(buf, sizeof buf, "R8 %.17g", v.dblVal); break;
    case VT_DATE: std::snprintf(buf, sizeof buf, "DATE %.17g", v.date); break;
    // Prints the raw integer, scaled by 10000: 1.5 appears as 15000.
    case VT_CY: std::snprintf(buf, sizeof buf, "CY %lld", static_cast<long long>(v.cyVal.int64)); break;
    case VT_BOOL: std::snprintf(buf, sizeof buf, "BOOL %d", v.boolVal); break;
    case VT_ERROR: std::snprintf(buf, sizeof buf, "ERROR 0x%08X", static_cast<unsigned>(v.scode)); break;
    case VT_BSTR: return "BSTR \"" + Narrow(v.bstrVal) + "\"";
    // Other types show only their number, so two different interface pointers look equal.
    default: std::snprintf(buf, sizeof buf, "vt %u", v.vt); break;
    }
    return buf;
}

}  // namespace com_test
