/*
 * Carries values between the runtime's any-values and VARIANTs, changes VARIANTs from one type to
 * another and compares them. The two type maps decide what can cross, and XavToVariant and
 * VariantToXav consult them before they touch a payload. Where an array is involved, ConvertValue
 * builds its result in temporaries or a new array and replaces the output last, so input and
 * output may be the same VARIANT. CompareValues takes two strings as text and other pairs as
 * doubles. No state is kept between calls.
 */
#include "toolkit/ValueConvert.h"

#include <cmath>

#include "platform/XStrings.h"

VARTYPE XavTypeToVarType(XWORD avi)
{
    // Indexed by the type code. VT_R8 and VT_I2 each stand twice, so a round trip can change the
    // type: a Time goes out as VT_R8 and comes back as a double, an Error as VT_I2 and comes back
    // as a short.
    static constexpr VARTYPE kMap[16] = {VT_EMPTY, VT_BOOL, VT_UI1, VT_I2, VT_I4, VT_UI2, VT_UI4, VT_R4,
                                         VT_R8,    VT_R8,   VT_CY,  VT_I2, VT_BSTR, VT_UI8, VT_EMPTY, VT_VARIANT};
    // The mask keeps the index within the 16 entries whatever the type word holds.
    return kMap[XAviType(avi) & 0xF];
}

XWORD VarTypeToXavType(VARTYPE vt)
{
    XSHORT nType = -1;
    // The mask drops VT_ARRAY and VT_BYREF, so an array of VT_R8 gives the same answer as a plain
    // VT_R8. A caller to whom that matters must test the flags first, as VariantToXav does.
    switch (vt & VT_TYPEMASK) {
    case VT_I2: nType = XAV_SHORT; break;
    case VT_I4: case VT_INT: nType = XAV_LONG; break;
    case VT_R4: nType = XAV_FLOAT; break;
    case VT_R8: nType = XAV_DOUBLE; break;
    case VT_CY: case VT_I8: nType = XAV_LARGE; break;
    case VT_BSTR: nType = XAV_STRING; break;
    case VT_ERROR: nType = XAV_ERROR; break;
    case VT_BOOL: nType = XAV_BOOL; break;
    case VT_UI1: nType = XAV_BYTE; break;
    case VT_UI2: nType = XAV_WORD; break;
    case VT_UI4: case VT_UINT: nType = XAV_DWORD; break;
    case VT_UI8: nType = XAV_REFERENCE; break;
    default: return 0xFFFF;
    }
    return XAviOfType(nType);
}

XRESULT XavToVariant(VARIANT* pOut, const _XAV* pIn)
{
    XSHORT nType = XAVType(pIn);
    VARTYPE vt = XavTypeToVarType(pIn->avi);
    // Both markers mean that the type has no VARIANT form here; the test comes before any write to
    // the output.
    if (vt == VT_EMPTY || vt == VT_VARIANT) return XRESULT(-101);
    switch (nType) {
    case XAV_BOOL: pOut->boolVal = XAVGetBool(pIn) != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    case XAV_BYTE: pOut->bVal = XAVGetByte(pIn); break;
    case XAV_SHORT: pOut->iVal = XAVGetShort(pIn); break;
    case XAV_WORD: pOut->uiVal = XAVGetWord(pIn); break;
    case XAV_LONG: pOut->lVal = XAVGetLong(pIn); break;
    case XAV_DWORD: pOut->ulVal = XAVGetDWord(pIn); break;
    case XAV_FLOAT: pOut->fltVal = XAVGetFloat(pIn); break;
    case XAV_DOUBLE: pOut->dblVal = XAVGetDouble(pIn); break;
    case XAV_TIME: pOut->dblVal = XAVGetTime(pIn); break;
    case XAV_LARGE: pOut->cyVal.int64 = XAVGetLarge(pIn); break;
    case XAV_ERROR: pOut->iVal = XAVGetError(pIn); break;
    case XAV_STRING: {
        const XCHAR* s = XAVGetString(pIn);
        // A null string travels as an empty one, so a null BSTR after this call can only mean that
        // memory ran out.
        pOut->bstrVal = SysAllocString(s != nullptr ? s : u"");
        if (pOut->bstrVal == nullptr) return XRESULT(-100);
        break;
    }
    case XAV_REFERENCE: pOut->ullVal = reinterpret_cast<uintptr_t>(XAVGetRef(pIn)); break;
    default: return XRESULT(-101);
    }
    // The type is set last: on every error return the output still has the type the caller gave
    // it, and a later VariantClear does not look at a half-written payload.
    pOut->vt = vt;
    return 0;
}

XRESULT VariantToXav(_XAV* pOut, const VARIANT* pIn)
{
    if ((pIn->vt & (VT_ARRAY | VT_BYREF)) != 0) return XRESULT(-101);
    XWORD avi = VarTypeToXavType(pIn->vt);
    // VT_UI8 has a type word, because a Reference reads as one, but a client must not be able to
    // write a pointer value, so it is refused here.
    if (avi == 0xFFFF || XAviType(avi) == XAV_REFERENCE) return XRESULT(-101);
    // The result is built in a local and copied out at the end, so a failure leaves the output as
    // it was.
    _XAV v{};
    v.avi = avi;
    switch (pIn->vt) {
    case VT_BOOL: XAVSetBool(&v, pIn->boolVal != 0 ? 1 : 0); break;
    case VT_UI1: XAVSetByte(&v, pIn->bVal); break;
    case VT_I2: XAVSetShort(&v, pIn->iVal); break;
    case VT_UI2: XAVSetWord(&v, pIn->uiVal); break;
    case VT_I4: case VT_INT: XAVSetLong(&v, pIn->lVal); break;
    case VT_UI4: case VT_UINT: XAVSetDWord(&v, pIn->ulVal); break;
    case VT_R4: XAVSetFloat(&v, pIn->fltVal); break;
    case VT_R8: XAVSetDouble(&v, pIn->dblVal); break;
    case VT_CY: XAVSetLarge(&v, pIn->cyVal.int64); break;
    case VT_I8: XAVSetLarge(&v, pIn->llVal); break;
    case VT_ERROR: XAVSetError(&v, static_cast<XERROR>(pIn->scode < 0 ? -107 : 0)); break;
    case VT_BSTR: {
        XLONG nCap = 16;
        // The new string is not freed here: it leaves with the any-value, and whoever holds that
        // must free it.
        XCHAR* s = newstrn(pIn->bstrVal != nullptr ? pIn->bstrVal : u"", &nCap);
        if (s == nullptr) return XRESULT(-100);
        XAVSetStringRaw(&v, s, static_cast<XWORD>(nCap));
        break;
    }
    default: return XRESULT(-101);
    }
    *pOut = v;
    return 0;
}

namespace {

// A scalar VARIANT into out (cleared first), replacing what out held.
void Assign(VARIANT* pOut, VARIANT* pTmp)
{
    VariantClear(pOut);
    *pOut = *pTmp;
    // The contents have moved to the output, so the temporary is reset without being freed;
    // clearing it would free a string that the output now owns.
    VariantInit(pTmp);
}

// Lengths come from the BSTR itself, so embedded zeros are compared too and a null BSTR equals an
// empty one. When one text is the start of the other the shorter is less: "ab" against "abc" gives
// -1.
int CompareText(BSTR a, BSTR b)
{
    UINT na = SysStringLen(a), nb = SysStringLen(b);
    for (UINT i = 0; i < na && i < nb; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return na == nb ? 0 : na < nb ? -1 : 1;
}

// Lower bounds count as well as sizes: three elements from index 0 and three from index 1 are
// different shapes.
bool SameShape(const SAFEARRAY* a, const SAFEARRAY* b)
{
    if (a == nullptr || b == nullptr || a->cDims != b->cDims) return false;
    for (UINT d = 0; d < a->cDims; ++d)
        if (a->rgsabound[d].cElements != b->rgsabound[d].cElements || a->rgsabound[d].lLbound != b->rgsabound[d].lLbound)
            return false;
    return true;
}

// Both values as doubles; false when either has no number.
bool AsDoubles(const VARIANT* pA, const VARIANT* pB, double* pa, double* pb)
{
    VARIANT a, b;
    // Both are initialised before the conversions because the second is skipped when the first
    // fails, and both are cleared afterwards either way.
    VariantInit(&a);
    VariantInit(&b);
    bool bOk = SUCCEEDED(VariantChangeType(&a, pA, 0, VT_R8)) && SUCCEEDED(VariantChangeType(&b, pB, 0, VT_R8));
    *pa = a.dblVal;
    *pb = b.dblVal;
    VariantClear(&a);
    VariantClear(&b);
    return bOk;
}

}  // namespace

HRESULT ConvertValue(VARIANT* pOut, const VARIANT* pIn, USHORT wFlags, VARTYPE vt)
{
    if (pOut == nullptr || pIn == nullptr) return E_INVALIDARG;
    if (pIn->vt == vt) return pOut == pIn ? S_OK : VariantCopy(pOut, pIn);
    bool bArrIn = (pIn->vt & VT_ARRAY) != 0, bArrOut = (vt & VT_ARRAY) != 0;
    if (!bArrIn && !bArrOut) return VariantChangeType(pOut, pIn, wFlags, vt);
    if ((pIn->vt & VT_BYREF) != 0 || (vt & VT_BYREF) != 0) return DISP_E_BADVARTYPE;
    VARIANT tmp, conv;
    VariantInit(&tmp);
    VariantInit(&conv);

    if (bArrIn && !bArrOut) {
        const SAFEARRAY* psa = pIn->parray;
        if (psa == nullptr) return DISP_E_TYPEMISMATCH;
        // With no dimension above one element the total is 1 or 0. A 1 by 1 array passes, and an
        // array with an empty dimension is turned away by the count below.
        for (UINT d = 0; d < psa->cDims; ++d)
            if (psa->rgsabound[d].cElements > 1) return DISP_E_TYPEMISMATCH;
        if (SafeArrayElementCount(psa) == 0) return DISP_E_TYPEMISMATCH;
        HRESULT hr = SafeArrayElementToVariant(psa, 0, &tmp);
        if (SUCCEEDED(hr)) hr = VariantChangeType(&conv, &tmp, wFlags, vt);
        VariantClear(&tmp);
        // The output is replaced only after the conversion succeeded, so a failure leaves it
        // unchanged, also when it is the input.
        if (SUCCEEDED(hr)) Assign(pOut, &conv);
        return hr;
    }

    VARTYPE vtElem = static_cast<VARTYPE>(vt & VT_TYPEMASK);
    if (SafeArrayElementSize(vtElem) == 0) return DISP_E_BADVARTYPE;
    if (!bArrIn) {
        // An array of VARIANTs stores the value with its own type; VT_VARIANT is no target type
        // for VariantChangeType, so the value is copied instead.
        HRESULT hr = vtElem == VT_VARIANT ? VariantCopy(&conv, pIn) : VariantChangeType(&conv, pIn, wFlags, vtElem);
        if (FAILED(hr)) return hr;
        SAFEARRAY* psa = SafeArrayCreateVector(vtElem, 0, 1);
        if (psa == nullptr || FAILED(SafeArrayVariantToElement(psa, 0, &conv))) {
            SafeArrayDestroy(psa);
            VariantClear(&conv);
            return E_OUTOFMEMORY;
        }
        VariantClear(&conv);
        VariantClear(pOut);
        pOut->vt = vt;
        pOut->parray = psa;
        return S_OK;
    }

    const SAFEARRAY* pSrc = pIn->parray;
    if (pSrc == nullptr) return DISP_E_TYPEMISMATCH;
    SAFEARRAY* psa = SafeArrayCreate(vtElem, pSrc->cDims, pSrc->rgsabound);
    if (psa == nullptr) return E_OUTOFMEMORY;
    HRESULT hrAll = S_OK;
    ULONG n = SafeArrayElementCount(pSrc);
    // One flat index runs over all dimensions, so a 2 by 3 array takes six passes.
    for (ULONG i = 0; i < n; ++i) {
        if (FAILED(SafeArrayElementToVariant(pSrc, i, &tmp))) {
            SafeArrayDestroy(psa);
            return E_OUTOFMEMORY;
        }
        HRESULT hr = vtElem == VT_VARIANT ? S_OK : VariantChangeType(&conv, &tmp, wFlags, vtElem);
        if (SUCCEEDED(hr)) hr = SafeArrayVariantToElement(psa, i, vtElem == VT_VARIANT ? &tmp : &conv);
        // A failing element does not stop the loop: "1" and "x" changed to VT_I4 give 1 and 0 with
        // S_FALSE.
        if (FAILED(hr)) hrAll = S_FALSE;
        VariantClear(&tmp);
        VariantClear(&conv);
    }
    // The input has been read to its end by now; clearing earlier would destroy it when both are
    // the same VARIANT.
    VariantClear(pOut);
    pOut->vt = vt;
    pOut->parray = psa;
    return hrAll;
}

int CompareValues(const VARIANT* pA, const VARIANT* pB, double dDeadband)
{
    if (pA->vt == VT_EMPTY || pB->vt == VT_EMPTY) return kCompareNotComparable;
    bool bArrA = (pA->vt & VT_ARRAY) != 0, bArrB = (pB->vt & VT_ARRAY) != 0;
    if (bArrA != bArrB) return kCompareNotComparable;
    if (!bArrA) {
        if (pA->vt == VT_BSTR && pB->vt == VT_BSTR) return CompareText(pA->bstrVal, pB->bstrVal);
        double a = 0, b = 0;
        if (!AsDoubles(pA, pB, &a, &b)) return kCompareNotComparable;
        // The edge belongs to the deadband: 1.0 against 1.5 with a deadband of 0.5 is equal. A
        // string against a number also comes here, so "10" is above 9.5.
        if (std::fabs(a - b) <= dDeadband) return 0;
        return a < b ? -1 : 1;
    }
    const SAFEARRAY* psaA = pA->parray;
    const SAFEARRAY* psaB = pB->parray;
    if (!SameShape(psaA, psaB)) return kCompareNotComparable;
    ULONG n = SafeArrayElementCount(psaA);
    int nRes = 0;
    // The first nonzero result ends the loop, also when it is the not-comparable sentinel. For 1,
    // 5, 3 against 1, 4, 9 without deadband the second pair gives 1 and the third is not looked
    // at. Two empty arrays of the same shape are equal.
    for (ULONG i = 0; i < n && nRes == 0; ++i) {
        VARIANT a, b;
        if (FAILED(SafeArrayElementToVariant(psaA, i, &a))) return kCompareNotComparable;
        if (FAILED(SafeArrayElementToVariant(psaB, i, &b))) {
            VariantClear(&a);
            return kCompareNotComparable;
        }
        if (a.vt == VT_BSTR && b.vt == VT_BSTR) {
            nRes = CompareText(a.bstrVal, b.bstrVal);
        } else {
            double da = 0, db = 0;
            if (!AsDoubles(&a, &b, &da, &db))
                nRes = kCompareNotComparable;
            else
                nRes = da < db - dDeadband ? -1 : da > db + dDeadband ? 1 : 0;
        }
        VariantClear(&a);
        VariantClear(&b);
    }
    return nRes;
}
