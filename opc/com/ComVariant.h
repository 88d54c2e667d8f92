// VARIANT and SAFEARRAY: the typed values and arrays of the data-access interfaces.
//
// A VARIANT owns what it holds: a BSTR, an array (SAFEARRAY) or an interface reference.
// VariantClear frees it, VariantCopy makes a deep copy, VariantChangeType converts between
// the scalar types listed below (see ComVariant.cpp for the conversion rules).
//
// A SAFEARRAY here keeps its bounds in the order of the dimensions (rgsabound[0] is
// dimension 1) and its elements with the first index varying fastest. Descriptor and data
// are task memory.
#pragma once

#include "com/ComBase.h"
#include "com/ComMem.h"

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R4 = 4,
    VT_R8 = 5,
    VT_CY = 6,
    VT_DATE = 7,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_DECIMAL = 14,
    VT_I1 = 16,
    VT_UI1 = 17,
    VT_UI2 = 18,
    VT_UI4 = 19,
    VT_I8 = 20,
    VT_UI8 = 21,
    VT_INT = 22,
    VT_UINT = 23,
    VT_ARRAY = 0x2000,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

// Flags of VariantChangeType.
constexpr USHORT VARIANT_NOVALUEPROP = 0x01;
constexpr USHORT VARIANT_ALPHABOOL = 0x02;  // Bool to text as "True"/"False", not "-1"/"0"

struct SAFEARRAYBOUND {
    ULONG cElements;
    LONG lLbound;
};

struct SAFEARRAY {
    USHORT cDims;
    USHORT fFeatures;
    ULONG cbElements;
    ULONG cLocks;
    VARTYPE vt;  // element type
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];  // cDims entries
};

struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        ULONGLONG ullVal;
        LONG lVal;
        ULONG ulVal;
        INT intVal;
        UINT uintVal;
        BYTE bVal;
        CHAR cVal;
        SHORT iVal;
        USHORT uiVal;
        FLOAT fltVal;
        DOUBLE dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        SAFEARRAY* parray;
        void* byref;
    };
};

void VariantInit(VARIANT* pv);
// Frees what the VARIANT holds and leaves it VT_EMPTY.
HRESULT VariantClear(VARIANT* pv);
// Deep copy into dst (cleared first); dst may be src.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Converts src into type vt in dst; dst may be src. On failure dst is left as it was.
// S_OK, DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, DISP_E_BADVARTYPE, E_OUTOFMEMORY.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT wFlags, VARTYPE vt);

// Size of one element of an array of type vt (0 when such arrays are not supported).
ULONG SafeArrayElementSize(VARTYPE vt);
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements);
// Frees the elements (strings, variants, interface references), the data and the descriptor.
HRESULT SafeArrayDestroy(SAFEARRAY* psa);
HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut);
UINT SafeArrayGetDim(const SAFEARRAY* psa);
UINT SafeArrayGetElemsize(const SAFEARRAY* psa);
HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt);
// Bounds of dimension nDim (1-based).
HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* plLbound);
HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* plUbound);
HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData);
HRESULT SafeArrayUnaccessData(SAFEARRAY* psa);
// Element at the indexes (one per dimension, dimension 1 first). Get copies out (a BSTR or
// a VARIANT is copied deeply, an interface reference added); Put copies in likewise and
// frees what the element held.
HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv);
HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv);
// Number of elements over all dimensions.
ULONG SafeArrayElementCount(const SAFEARRAY* psa);

// Element i (in storage order) of an array as an owned scalar VARIANT of the element type
// (for a VARIANT array, a copy of the element).
HRESULT SafeArrayElementToVariant(const SAFEARRAY* psa, ULONG i, VARIANT* pOut);
// Stores a VARIANT of the array's element type (for a VARIANT array, any VARIANT) as element i.
HRESULT SafeArrayVariantToElement(SAFEARRAY* psa, ULONG i, const VARIANT* pIn);

// Current UTC time.
void CoFileTimeNow(FILETIME* pft);
inline uint64_t FileTimeToU64(const FILETIME& ft)
{
    return (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;
}
inline FILETIME U64ToFileTime(uint64_t u)
{
    return FILETIME{static_cast<DWORD>(u), static_cast<DWORD>(u >> 32)};
}
