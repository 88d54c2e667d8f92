// VARIANT, SAFEARRAY and the scalar conversions of VariantChangeType.
//
// Conversion rules ("integer" is I1, I2, I4, I8, UI1, UI2, UI4, UI8, INT, UINT; "real" is
// R4, R8, DATE; every result is checked against the destination's range and gives
// DISP_E_OVERFLOW outside it):
//   EMPTY   -> integer, real, CY: 0; BOOL: false; BSTR: ""; EMPTY: itself.
//   NULL    -> NULL only.
//   integer -> integer exactly; real: nearest; CY: times 10000; BOOL: non-zero is -1;
//              BSTR: decimal text.
//   real    -> integer: rounded half to even (NaN overflows); R4: range-checked; CY: times
//              10000 rounded half to even; BOOL: non-zero is -1; BSTR: shortest text that
//              reads back to the same value, "C" conventions (a DATE too).
//   CY      -> integer: divided by 10000 rounded half to even; real: divided by 10000;
//              BOOL; BSTR: the decimal value with at most 4 decimals.
//   BOOL    -> as the integer -1 or 0 (to unsigned types all bits set, as the original
//              platform does); BSTR: "-1"/"0", or "True"/"False" with VARIANT_ALPHABOOL.
//   BSTR    -> a number in "C" form (blanks around it allowed) read as an integer when it
//              is one, else as a real, then as from that type; BOOL also from "True" or
//              "False" in any case; text that is no number: DISP_E_TYPEMISMATCH.
//   ERROR   -> ERROR only.
// Interfaces, DECIMAL and arrays convert to nothing but their own type (DISP_E_TYPEMISMATCH);
// a destination type outside the list gives DISP_E_BADVARTYPE.
#include "com/ComVariant.h"

#include <charconv>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

#include "streams/XNumText.h"

namespace {

// A scalar on its way between two types.
struct Num {
    // Selects which member below holds the value; the others are stale or zero.
    enum Kind { Signed, Unsigned, Real, Currency, Text, Empty } k = Empty;
    int64_t i = 0;   // Signed, Currency (scaled by 10000)
    uint64_t u = 0;  // Unsigned
    double r = 0;    // Real
    std::u16string s;
};

bool IsIntegerType(VARTYPE vt)
{
    switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_UI1: case VT_UI2: case VT_UI4: case VT_UI8:
    case VT_INT: case VT_UINT:
        return true;
    default:
        return false;
    }
}

bool IsUnsignedType(VARTYPE vt)
{
    return vt == VT_UI1 || vt == VT_UI2 || vt == VT_UI4 || vt == VT_UI8 || vt == VT_UINT;
}

// Range of a signed integer type, or the maximum of an unsigned one.
void SignedRange(VARTYPE vt, int64_t* pMin, int64_t* pMax)
{
    // Types not named here get the full 64-bit range.
    switch (vt) {
    case VT_I1: *pMin = INT8_MIN; *pMax = INT8_MAX; break;
    case VT_I2: *pMin = INT16_MIN; *pMax = INT16_MAX; break;
    case VT_I4: case VT_INT: *pMin = INT32_MIN; *pMax = INT32_MAX; break;
    default: *pMin = INT64_MIN; *pMax = INT64_MAX; break;
    }
}

uint64_t UnsignedMax(VARTYPE vt)
{
    switch (vt) {
    case VT_UI1: return UINT8_MAX;
    case VT_UI2: return UINT16_MAX;
    case VT_UI4: case VT_UINT: return UINT32_MAX;
    default: return UINT64_MAX;
    }
}

// x rounded to the nearest integer, halves to the even one.
double RoundHalfEven(double x)
{
    // Works for negative values because floor goes down: -2.5 gives fl -3 and diff 0.5, and as -3
    // is odd the result is -2. Likewise 2.5 gives 2 and 3.5 gives 4. NaN and infinities come out
    // unchanged, so callers must check the range afterwards.
    double fl = std::floor(x);
    double diff = x - fl;
    if (diff > 0.5) return fl + 1;
    if (diff < 0.5) return fl;
    return std::fmod(fl, 2.0) == 0 ? fl : fl + 1;
}

// v / 10000 rounded half to even.
int64_t CurrencyToInteger(int64_t v)
{
    int64_t q = v / 10000;
    int64_t r = v % 10000;  // same sign as v
    int64_t absR = r < 0 ? -r : r;
    // Division truncates toward zero, so the correction moves away from zero in the direction of
    // v's sign. 25000 has q 2 and stays 2, 35000 has q 3 and becomes 4, -15000 has q -1 and
    // becomes -2.
    if (absR > 5000 || (absR == 5000 && (q % 2) != 0)) q += v < 0 ? -1 : 1;
    return q;
}

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Reads a BSTR as a number: Signed or Unsigned when it is an integer that fits 64 bits,
// else Real. Empty text or other text gives DISP_E_TYPEMISMATCH.
HRESULT ParseNumber(const std::u16string& sIn, Num* pn)
{
    // Callers pass the text of the same Num that receives the result, so s must not be written
    // here; only the kind and the numeric members change.
    size_t b = 0, e = sIn.size();
    while (b < e && IsBlank(sIn[b])) ++b;
    while (e > b && IsBlank(sIn[e - 1])) --e;
    if (b == e) return DISP_E_TYPEMISMATCH;
    std::u16string s = sIn.substr(b, e - b);
    int64_t ll = 0;
    // The order of attempts decides the kind: signed first, then unsigned for what signed does not
    // take, then real. Any result other than in range falls through to the next attempt, and only
    // the last one tells bad form from overflow.
    if (vallarge(&ll, s.c_str(), INT64_MIN, INT64_MAX) == XVAL_IN_RANGE) {
        pn->k = Num::Signed;
        pn->i = ll;
        return S_OK;
    }
    uint64_t ull = 0;
    if (valularge(&ull, s.c_str(), 0, UINT64_MAX) == XVAL_IN_RANGE) {
        pn->k = Num::Unsigned;
        pn->u = ull;
        return S_OK;
    }
    double d = 0;
    XSHORT nRes = valdouble(&d, s.c_str(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::max());
    if (nRes == XVAL_BAD_FORM) return DISP_E_TYPEMISMATCH;
    if (nRes != XVAL_IN_RANGE) return DISP_E_OVERFLOW;
    pn->k = Num::Real;
    pn->r = d;
    return S_OK;
}

// Folds ASCII letters on both sides. The lengths must match exactly, so blanks around the word
// make it unequal.
bool EqualsNoCase(const std::u16string& s, const char* lit)
{
    size_t n = std::strlen(lit);
    if (s.size() != n) return false;
    for (size_t i = 0; i < n; ++i) {
        char16_t c = s[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
        if (c != static_cast<char16_t>(lit[i] >= 'A' && lit[i] <= 'Z' ? lit[i] + 32 : lit[i])) return false;
    }
    return true;
}

std::u16string Widen(const char* b, const char* e)
{
    std::u16string s;
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended into a wrong
    // UTF-16 unit.
    for (const char* p = b; p < e; ++p) s.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
    return s;
}

template <class T>
std::u16string NumberText(T v)
{
    // Without a precision argument, to_chars gives the shortest text that reads back to the same
    // value. The longest double takes 24 characters and a 64-bit integer 20, so 64 suffice. It
    // writes no terminator, hence the end pointer.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return Widen(buf, res.ptr);
}

std::u16string CurrencyText(int64_t v)
{
    // Negating in unsigned arithmetic also works for INT64_MIN, whose magnitude does not fit
    // int64_t.
    uint64_t a = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    std::u16string s = v < 0 ? u"-" : u"";
    s += NumberText(a / 10000);
    unsigned frac = static_cast<unsigned>(a % 10000);
    // -12500 gives "-", then "1", then ".2500" cut to ".25", together "-1.25". A whole amount gets
    // no decimal point.
    if (frac != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%04u", frac);
        // The fraction is non-zero here, so the trimming stops at a digit before it can reach the
        // point.
        size_t n = std::strlen(buf);
        while (buf[n - 1] == '0') --n;
        s += Widen(buf, buf + n);
    }
    return s;
}

// Reads the scalar of a VARIANT into a Num.
HRESULT ReadScalar(const VARIANT* v, Num* pn)
{
    // Distinct VARIANT types collapse into one kind here, for instance VT_BOOL and VT_I4 into
    // Signed. A caller that must tell them apart has to look at the source type again.
    switch (v->vt) {
    case VT_EMPTY: pn->k = Num::Empty; return S_OK;
    case VT_I1: pn->k = Num::Signed; pn->i = v->cVal; return S_OK;
    case VT_I2: pn->k = Num::Signed; pn->i = v->iVal; return S_OK;
    case VT_I4: case VT_INT: pn->k = Num::Signed; pn->i = v->lVal; return S_OK;
    case VT_I8: pn->k = Num::Signed; pn->i = v->llVal; return S_OK;
    // Any non-zero value is normalised to -1, so later steps see just -1 or 0.
    case VT_BOOL: pn->k = Num::Signed; pn->i = v->boolVal != 0 ? -1 : 0; return S_OK;
    case VT_UI1: pn->k = Num::Unsigned; pn->u = v->bVal; return S_OK;
    case VT_UI2: pn->k = Num::Unsigned; pn->u = v->uiVal; return S_OK;
    case VT_UI4: case VT_UINT: pn->k = Num::Unsigned; pn->u = v->ulVal; return S_OK;
    case VT_UI8: pn->k = Num::Unsigned; pn->u = v->ullVal; return S_OK;
    case VT_R4: pn->k = Num::Real; pn->r = v->fltVal; return S_OK;
    case VT_R8: pn->k = Num::Real; pn->r = v->dblVal; return S_OK;
    case VT_DATE: pn->k = Num::Real; pn->r = v->date; return S_OK;
    case VT_CY: pn->k = Num::Currency; pn->i = v->cyVal.int64; return S_OK;
    case VT_BSTR:
        pn->k = Num::Text;
        // The length comes from the BSTR itself and not from a terminator, so embedded nulls
        // survive. A null BSTR reads as empty text.
        pn->s.assign(v->bstrVal != nullptr ? v->bstrVal : u"", SysStringLen(v->bstrVal));
        return S_OK;
    // VT_NULL, VT_ERROR, interfaces and arrays end here.
    default:
        return DISP_E_TYPEMISMATCH;
    }
}

// An integer of type vt from a Num, into *pOut as its 64-bit pattern.
HRESULT ToInteger(Num n, VARTYPE vt, uint64_t* pOut)
{
    // Each step rewrites the local copy into a simpler kind until Signed or Unsigned is left for
    // the range check. The text "2.5" becomes Real 2.5, is rounded to 2 and is then checked
    // against vt.
    if (n.k == Num::Text) {
        HRESULT hr = ParseNumber(n.s, &n);
        if (FAILED(hr)) return hr;
    }
    if (n.k == Num::Currency) {
        n.k = Num::Signed;
        n.i = CurrencyToInteger(n.i);
    }
    if (n.k == Num::Empty) {
        *pOut = 0;
        return S_OK;
    }
    if (n.k == Num::Real) {
        if (std::isnan(n.r)) return DISP_E_OVERFLOW;
        // Rounding comes before the range checks: 255.4 becomes 255 and fits VT_UI1, 255.5 becomes
        // 256 and overflows. -0.4 rounds to zero and so is accepted by unsigned types.
        double r = RoundHalfEven(n.r);
        if (r < 0) {
            // The limits here and below are -2^63 and 2^64, both exact as doubles. They must be
            // tested before the casts, because converting a double outside the integer's range is
            // undefined.
            if (!(r >= -9223372036854775808.0)) return DISP_E_OVERFLOW;
            n.k = Num::Signed;
            n.i = static_cast<int64_t>(r);
        } else {
            if (!(r < 18446744073709551616.0)) return DISP_E_OVERFLOW;
            n.k = Num::Unsigned;
            n.u = static_cast<uint64_t>(r);
        }
    }
    if (IsUnsignedType(vt)) {
        uint64_t uMax = UnsignedMax(vt);
        if (n.k == Num::Signed) {
            // A negative value must be refused before the cast, which would turn it into a huge
            // unsigned number.
            if (n.i < 0) return DISP_E_OVERFLOW;
            n.u = static_cast<uint64_t>(n.i);
        }
        if (n.u > uMax) return DISP_E_OVERFLOW;
        *pOut = n.u;
        return S_OK;
    }
    int64_t nMin = 0, nMax = 0;
    SignedRange(vt, &nMin, &nMax);
    if (n.k == Num::Unsigned) {
        // Compared as unsigned first, since a value above INT64_MAX would turn negative in the
        // cast and could slip past the lower-bound check.
        if (n.u > static_cast<uint64_t>(nMax)) return DISP_E_OVERFLOW;
        n.i = static_cast<int64_t>(n.u);
    }
    if (n.i < nMin || n.i > nMax) return DISP_E_OVERFLOW;
    *pOut = static_cast<uint64_t>(n.i);
    return S_OK;
}

// Integers beyond 2^53 may lose low digits here. The range of R4 and DATE is left to the caller,
// because this result is a plain double.
HRESULT ToReal(Num n, double* pOut)
{
    if (n.k == Num::Text) {
        HRESULT hr = ParseNumber(n.s, &n);
        if (FAILED(hr)) return hr;
    }
    switch (n.k) {
    case Num::Signed: *pOut = static_cast<double>(n.i); break;
    case Num::Unsigned: *pOut = static_cast<double>(n.u); break;
    case Num::Real: *pOut = n.r; break;
    case Num::Currency: *pOut = static_cast<double>(n.i) / 10000.0; break;
    // Just Empty arrives here; Text was replaced by its parsed kind above.
    default: *pOut = 0; break;
    }
    return S_OK;
}

HRESULT ToCurrency(Num n, int64_t* pOut)
{
    if (n.k == Num::Text) {
        HRESULT hr = ParseNumber(n.s, &n);
        if (FAILED(hr)) return hr;
    }
    switch (n.k) {
    case Num::Signed:
        // Testing against the divided limits avoids overflow in the multiplication itself: whole
        // amounts up to 922337203685477 either way fit.
        if (n.i > INT64_MAX / 10000 || n.i < INT64_MIN / 10000) return DISP_E_OVERFLOW;
        *pOut = n.i * 10000;
        return S_OK;
    case Num::Unsigned:
        if (n.u > static_cast<uint64_t>(INT64_MAX / 10000)) return DISP_E_OVERFLOW;
        *pOut = static_cast<int64_t>(n.u) * 10000;
        return S_OK;
    case Num::Real: {
        // The value is scaled first and then rounded, so four decimals survive: 0.03125 becomes
        // 312.5 and rounds to 312, which is 0.0312.
        double r = RoundHalfEven(n.r * 10000.0);
        // Written as a negated range so that NaN, for which both comparisons are false, overflows
        // too. The upper bound is exclusive because 2^63 does not fit int64_t.
        if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) return DISP_E_OVERFLOW;
        *pOut = static_cast<int64_t>(r);
        return S_OK;
    }
    case Num::Currency: *pOut = n.i; return S_OK;
    default: *pOut = 0; return S_OK;
    }
}

HRESULT ToBool(Num n, VARIANT_BOOL* pOut)
{
    // The words are tried before the number parser, so that they do not end as a type mismatch.
    if (n.k == Num::Text) {
        if (EqualsNoCase(n.s, "true")) {
            *pOut = VARIANT_TRUE;
            return S_OK;
        }
        if (EqualsNoCase(n.s, "false")) {
            *pOut = VARIANT_FALSE;
            return S_OK;
        }
        HRESULT hr = ParseNumber(n.s, &n);
        if (FAILED(hr)) return hr;
    }
    bool b = false;
    switch (n.k) {
    // A scaled currency is zero exactly when its amount is, so no division is needed.
    case Num::Signed: case Num::Currency: b = n.i != 0; break;
    case Num::Unsigned: b = n.u != 0; break;
    // No rounding takes place: 0.4 is true here although it converts to the integer 0. NaN differs
    // from zero and is true as well.
    case Num::Real: b = n.r != 0; break;
    default: break;
    }
    *pOut = b ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The source type is passed along because Num no longer tells a BOOL from an integer or an R4 from
// an R8. The result is S_OK in each case, so the caller need not test it.
HRESULT ToText(const Num& n, VARTYPE vtSrc, USHORT wFlags, std::u16string* pOut)
{
    switch (n.k) {
    case Num::Empty: pOut->clear(); break;
    case Num::Text: *pOut = n.s; break;
    case Num::Signed:
        if (vtSrc == VT_BOOL && (wFlags & VARIANT_ALPHABOOL) != 0)
            *pOut = n.i != 0 ? u"True" : u"False";
        else
            *pOut = NumberText(n.i);
        break;
    case Num::Unsigned: *pOut = NumberText(n.u); break;
    // A float widened to double would print its extra digits: 0.1f would read 0.10000000149011612.
    // Narrowing it again gives "0.1".
    case Num::Real:
        *pOut = vtSrc == VT_R4 ? NumberText(static_cast<float>(n.r)) : NumberText(n.r);
        break;
    case Num::Currency: *pOut = CurrencyText(n.i); break;
    }
    return S_OK;
}

// VT_NULL and VT_ERROR are listed although nothing else converts to them, so that asking for them
// gives a type mismatch and not a bad type.
bool IsConvertibleTarget(VARTYPE vt)
{
    return vt == VT_EMPTY || vt == VT_NULL || vt == VT_R4 || vt == VT_R8 || vt == VT_DATE || vt == VT_CY ||
           vt == VT_BOOL || vt == VT_BSTR || vt == VT_ERROR || IsIntegerType(vt);
}

// Lowest and highest DATE the original platform accepts (years 100 and 9999).
constexpr double kDateMin = -657434.0;
constexpr double kDateMax = 2958465.0;

}  // namespace

// ---- VARIANT -------------------------------------------------------------------------------

void VariantInit(VARIANT* pv)
{
    // Overwrites without releasing anything, so it is meant for storage that owns nothing yet. For
    // a VARIANT in use, VariantClear is the call.
    std::memset(pv, 0, sizeof(VARIANT));
    pv->vt = VT_EMPTY;
}

// Releases what the VARIANT owns and leaves it VT_EMPTY, so a second call has nothing to release.
// With VT_BYREF the data belongs to someone else and is left alone.
HRESULT VariantClear(VARIANT* pv)
{
    if (pv == nullptr) return E_INVALIDARG;
    if ((pv->vt & VT_BYREF) == 0) {
        if ((pv->vt & VT_ARRAY) != 0) {
            if (pv->parray != nullptr) SafeArrayDestroy(pv->parray);
        } else if (pv->vt == VT_BSTR) {
            SysFreeString(pv->bstrVal);
        } else if (pv->vt == VT_UNKNOWN || pv->vt == VT_DISPATCH) {
            if (pv->punkVal != nullptr) pv->punkVal->Release();
        }
    }
    VariantInit(pv);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src)
{
    if (dst == nullptr || src == nullptr) return E_INVALIDARG;
    if (dst == src) return S_OK;
    // The copy is built aside and dst is cleared only once nothing can fail any more. On an error
    // dst keeps its old value, and src may even lie inside an array that dst owns.
    VARIANT tmp;
    VariantInit(&tmp);
    // This is enough for scalars and for VT_BYREF, where both variants then point at the same
    // target. Owned data is replaced by a copy or gains a reference below.
    tmp = *src;
    if ((src->vt & VT_BYREF) == 0) {
        if ((src->vt & VT_ARRAY) != 0) {
            tmp.parray = nullptr;
            if (src->parray != nullptr) {
                HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
                if (FAILED(hr)) return hr;
            }
        } else if (src->vt == VT_BSTR) {
            if (src->bstrVal != nullptr) {
                // Copied by length, so embedded nulls are kept. A null string stays null.
                tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
                if (tmp.bstrVal == nullptr) return E_OUTOFMEMORY;
            }
        } else if (src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) {
            // The reference is added before dst is cleared: if both hold the same object,
            // releasing first could destroy it.
            if (src->punkVal != nullptr) src->punkVal->AddRef();
        }
    }
    VariantClear(dst);
    *dst = tmp;
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT wFlags, VARTYPE vt)
{
    if (dst == nullptr || src == nullptr) return E_INVALIDARG;
    // This comes before the type checks, so arrays, references and interfaces can still be copied
    // to their own type.
    if (src->vt == vt) return VariantCopy(dst, src);
    if ((src->vt & (VT_ARRAY | VT_BYREF)) != 0 || (vt & (VT_ARRAY | VT_BYREF)) != 0) return DISP_E_TYPEMISMATCH;
    if (!IsConvertibleTarget(vt)) return DISP_E_BADVARTYPE;
    // The source is read into n, and the result is built in out. Since dst is cleared last, dst
    // and src may be the same VARIANT, and a failed conversion leaves dst unchanged.
    Num n;
    HRESULT hr = ReadScalar(src, &n);
    if (FAILED(hr)) return hr;
    // A VT_NULL or VT_ERROR source has already failed in ReadScalar; what remains for this line is
    // a readable scalar asked to become one of them.
    if (src->vt == VT_NULL || vt == VT_NULL || src->vt == VT_ERROR || vt == VT_ERROR) return DISP_E_TYPEMISMATCH;

    VARIANT out;
    VariantInit(&out);
    out.vt = vt;
    // Every scalar that ReadScalar accepts can become VT_EMPTY; its value is dropped.
    if (vt == VT_EMPTY) {
        // nothing to hold
    } else if (IsIntegerType(vt)) {
        uint64_t bits = 0;
        // Handled apart because n holds -1 for True, which ToInteger refuses for unsigned types.
        if (src->vt == VT_BOOL && IsUnsignedType(vt)) {
            // True into an unsigned type keeps all bits set, as the original platform does.
            bits = src->boolVal != 0 ? UnsignedMax(vt) : 0;
        } else {
            hr = ToInteger(n, vt, &bits);
            if (FAILED(hr)) return hr;
        }
        // The range was checked, so narrowing keeps the value: -5 arrives as the 64-bit pattern
        // ending in FFFB, and its low 16 bits are -5 again as VT_I2.
        switch (vt) {
        case VT_I1: out.cVal = static_cast<CHAR>(bits); break;
        case VT_UI1: out.bVal = static_cast<BYTE>(bits); break;
        case VT_I2: out.iVal = static_cast<SHORT>(bits); break;
        case VT_UI2: out.uiVal = static_cast<USHORT>(bits); break;
        case VT_I4: case VT_INT: out.lVal = static_cast<LONG>(bits); break;
        case VT_UI4: case VT_UINT: out.ulVal = static_cast<ULONG>(bits); break;
        // VT_I8 and VT_UI8 share this case, as the pattern is the same for both.
        default: out.ullVal = bits; break;
        }
    } else if (vt == VT_R4 || vt == VT_R8 || vt == VT_DATE) {
        double d = 0;
        hr = ToReal(n, &d);
        if (FAILED(hr)) return hr;
        if (vt == VT_R4) {
            // Infinities overflow here, while NaN compares false and stays NaN.
            if (std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
            out.fltVal = static_cast<float>(d);
        } else if (vt == VT_DATE) {
            // A whole day is allowed beyond each limit for the time of day: 2958465.75 passes and
            // 2958466 does not. NaN fails the test.
            if (!(d > kDateMin - 1.0 && d < kDateMax + 1.0)) return DISP_E_OVERFLOW;
            out.date = d;
        } else {
            out.dblVal = d;
        }
    } else if (vt == VT_CY) {
        hr = ToCurrency(n, &out.cyVal.int64);
        if (FAILED(hr)) return hr;
    } else if (vt == VT_BOOL) {
        hr = ToBool(n, &out.boolVal);
        if (FAILED(hr)) return hr;
    } else {  // VT_BSTR
        // Empty text still goes through the allocation, so VT_EMPTY becomes a string of length 0
        // and a null result can be taken as lack of memory.
        std::u16string s;
        ToText(n, src->vt, wFlags, &s);
        out.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        if (out.bstrVal == nullptr) return E_OUTOFMEMORY;
    }
    VariantClear(dst);
    *dst = out;
    return S_OK;
}

// ---- SAFEARRAY ------------------------------------------------------------------------------

ULONG SafeArrayElementSize(VARTYPE vt)
{
    // Zero marks a type that cannot be an array element, and SafeArrayCreate refuses it.
    switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_UI2: case VT_BOOL: return 2;
    case VT_I4: case VT_UI4: case VT_INT: case VT_UINT: case VT_R4: case VT_ERROR: return 4;
    case VT_I8: case VT_UI8: case VT_R8: case VT_CY: case VT_DATE: return 8;
    case VT_BSTR: return sizeof(BSTR);
    case VT_UNKNOWN: case VT_DISPATCH: return sizeof(IUnknown*);
    case VT_VARIANT: return sizeof(VARIANT);
    default: return 0;
    }
}

// Allocates two blocks, the descriptor with its bounds and the data; SafeArrayDestroy frees both.
// Null stands for bad arguments, too much data and lack of memory alike.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT cDims, const SAFEARRAYBOUND* rgsabound)
{
    ULONG cb = SafeArrayElementSize(vt);
    if (cb == 0 || cDims == 0 || cDims > 64 || rgsabound == nullptr) return nullptr;
    uint64_t nCount = 1;
    for (UINT d = 0; d < cDims; ++d) {
        // Checking after each dimension keeps the 64-bit product from overflowing, as the previous
        // count is below 2^31 and the factor below 2^32. For VT_I4 the limit is 536870911
        // elements. A dimension of 0 elements is allowed and makes the count 0.
        nCount *= rgsabound[d].cElements;
        if (nCount > 0x7FFFFFFFu / cb) return nullptr;  // the data must stay below 2 GiB
    }
    // SAFEARRAY already contains the first bound, so just the remaining ones are added.
    size_t cbDesc = sizeof(SAFEARRAY) + (cDims - 1) * sizeof(SAFEARRAYBOUND);
    auto* psa = static_cast<SAFEARRAY*>(CoTaskMemAlloc(cbDesc));
    if (psa == nullptr) return nullptr;
    std::memset(psa, 0, cbDesc);
    psa->cDims = static_cast<USHORT>(cDims);
    psa->cbElements = cb;
    psa->vt = vt;
    for (UINT d = 0; d < cDims; ++d) psa->rgsabound[d] = rgsabound[d];
    size_t cbData = static_cast<size_t>(nCount) * cb;
    // An empty array still gets one byte, so that a null pointer here means failure.
    psa->pvData = CoTaskMemAlloc(cbData == 0 ? 1 : cbData);
    if (psa->pvData == nullptr) {
        CoTaskMemFree(psa);
        return nullptr;
    }
    // Zeroed elements are null strings, null pointers or VT_EMPTY variants. ClearElement accepts
    // these, which lets a partly filled array be destroyed.
    std::memset(psa->pvData, 0, cbData);
    return psa;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lLbound, ULONG cElements)
{
    SAFEARRAYBOUND b{cElements, lLbound};
    return SafeArrayCreate(vt, 1, &b);
}

ULONG SafeArrayElementCount(const SAFEARRAY* psa)
{
    if (psa == nullptr) return 0;
    uint64_t n = 1;
    for (UINT d = 0; d < psa->cDims; ++d) n *= psa->rgsabound[d].cElements;
    // For arrays from SafeArrayCreate the product is below 2^31, so the cast loses nothing.
    return static_cast<ULONG>(n);
}

namespace {

// Does no range check; the index must be below SafeArrayElementCount. It is widened before the
// multiplication so that the offset is computed in size_t.
void* ElementPtr(const SAFEARRAY* psa, ULONG i)
{
    return static_cast<char*>(psa->pvData) + size_t{i} * psa->cbElements;
}

// Releases what the element owns and zeroes it, leaving storage into which a new element can be
// moved.
void ClearElement(const SAFEARRAY* psa, ULONG i)
{
    void* p = ElementPtr(psa, i);
    switch (psa->vt) {
    case VT_BSTR: {
        BSTR s = nullptr;
        std::memcpy(&s, p, sizeof s);
        SysFreeString(s);
        break;
    }
    case VT_VARIANT: VariantClear(static_cast<VARIANT*>(p)); break;
    case VT_UNKNOWN: case VT_DISPATCH: {
        IUnknown* pUnk = nullptr;
        std::memcpy(&pUnk, p, sizeof pUnk);
        if (pUnk != nullptr) pUnk->Release();
        break;
    }
    default: break;
    }
    std::memset(p, 0, psa->cbElements);
}

// Copies the element at p (of type vt) into the empty element storage q.
HRESULT CopyElement(VARTYPE vt, const void* p, void* q, ULONG cb)
{
    // The old content of q is overwritten without being released. Strings are duplicated and
    // interfaces gain a reference, so the copy has an owner of its own.
    switch (vt) {
    case VT_BSTR: {
        BSTR s = nullptr;
        std::memcpy(&s, p, sizeof s);
        BSTR c = nullptr;
        if (s != nullptr) {
            c = SysAllocStringLen(s, SysStringLen(s));
            if (c == nullptr) return E_OUTOFMEMORY;
        }
        std::memcpy(q, &c, sizeof c);
        return S_OK;
    }
    case VT_VARIANT:
        // VariantCopy clears its destination first, so q must be a valid empty VARIANT and not raw
        // storage.
        VariantInit(static_cast<VARIANT*>(q));
        return VariantCopy(static_cast<VARIANT*>(q), static_cast<const VARIANT*>(p));
    case VT_UNKNOWN: case VT_DISPATCH: {
        IUnknown* pUnk = nullptr;
        std::memcpy(&pUnk, p, sizeof pUnk);
        if (pUnk != nullptr) pUnk->AddRef();
        std::memcpy(q, &pUnk, sizeof pUnk);
        return S_OK;
    }
    default:
        std::memcpy(q, p, cb);
        return S_OK;
    }
}

// Turns one index per dimension into an element number, with the first dimension varying fastest.
// With bounds of 3 and 4 elements from 0, the indices {2, 1} give 2 * 1 + 1 * 3 = 5.
HRESULT FlatIndex(const SAFEARRAY* psa, const LONG* rgIndices, ULONG* pi)
{
    if (psa == nullptr || rgIndices == nullptr) return E_INVALIDARG;
    uint64_t idx = 0, stride = 1;
    for (UINT d = 0; d < psa->cDims; ++d) {
        // Taken in 64 bits, because the distance between an index and a negative lower bound may
        // not fit a LONG.
        int64_t off = int64_t{rgIndices[d]} - psa->rgsabound[d].lLbound;
        if (off < 0 || off >= psa->rgsabound[d].cElements) return DISP_E_BADINDEX;
        idx += static_cast<uint64_t>(off) * stride;
        stride *= psa->rgsabound[d].cElements;
    }
    *pi = static_cast<ULONG>(idx);
    return S_OK;
}

}  // namespace

HRESULT SafeArrayDestroy(SAFEARRAY* psa)
{
    if (psa == nullptr) return S_OK;
    // A locked array is left whole, since someone still holds its data pointer.
    if (psa->cLocks != 0) return DISP_E_ARRAYISLOCKED;
    ULONG n = SafeArrayElementCount(psa);
    // Other element types own nothing, so freeing the data block is enough for them.
    if (psa->vt == VT_BSTR || psa->vt == VT_VARIANT || psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH)
        for (ULONG i = 0; i < n; ++i) ClearElement(psa, i);
    CoTaskMemFree(psa->pvData);
    CoTaskMemFree(psa);
    return S_OK;
}

HRESULT SafeArrayCopy(const SAFEARRAY* psa, SAFEARRAY** ppsaOut)
{
    if (ppsaOut == nullptr) return E_INVALIDARG;
    *ppsaOut = nullptr;
    if (psa == nullptr) return S_OK;
    // The copy starts with a lock count of 0, whatever locks the source has.
    SAFEARRAY* pNew = SafeArrayCreate(psa->vt, psa->cDims, psa->rgsabound);
    if (pNew == nullptr) return E_OUTOFMEMORY;
    ULONG n = SafeArrayElementCount(psa);
    for (ULONG i = 0; i < n; ++i) {
        HRESULT hr = CopyElement(psa->vt, ElementPtr(psa, i), ElementPtr(pNew, i), psa->cbElements);
        if (FAILED(hr)) {
            // Elements not reached yet are still zero, so destroying the partial copy releases
            // just what was copied.
            SafeArrayDestroy(pNew);
            return hr;
        }
    }
    *ppsaOut = pNew;
    return S_OK;
}

UINT SafeArrayGetDim(const SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cDims; }

UINT SafeArrayGetElemsize(const SAFEARRAY* psa) { return psa == nullptr ? 0 : psa->cbElements; }

HRESULT SafeArrayGetVartype(const SAFEARRAY* psa, VARTYPE* pvt)
{
    if (psa == nullptr || pvt == nullptr) return E_INVALIDARG;
    *pvt = psa->vt;
    return S_OK;
}

HRESULT SafeArrayGetLBound(const SAFEARRAY* psa, UINT nDim, LONG* plLbound)
{
    if (psa == nullptr || plLbound == nullptr) return E_INVALIDARG;
    // Dimensions are counted from 1 here, while rgsabound starts at 0.
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    *plLbound = psa->rgsabound[nDim - 1].lLbound;
    return S_OK;
}

HRESULT SafeArrayGetUBound(const SAFEARRAY* psa, UINT nDim, LONG* plUbound)
{
    if (psa == nullptr || plUbound == nullptr) return E_INVALIDARG;
    if (nDim < 1 || nDim > psa->cDims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = psa->rgsabound[nDim - 1];
    *plUbound = static_cast<LONG>(int64_t{b.lLbound} + b.cElements - 1);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* psa, void** ppvData)
{
    if (psa == nullptr || ppvData == nullptr) return E_INVALIDARG;
    // Each successful call needs a matching SafeArrayUnaccessData; until then SafeArrayDestroy
    // refuses the array.
    ++psa->cLocks;
    *ppvData = psa->pvData;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* psa)
{
    if (psa == nullptr) return E_INVALIDARG;
    // Guards the counter against wrapping below zero when there is no lock to give back.
    if (psa->cLocks == 0) return E_UNEXPECTED;
    --psa->cLocks;
    return S_OK;
}

HRESULT SafeArrayGetElement(SAFEARRAY* psa, const LONG* rgIndices, void* pv)
{
    ULONG i = 0;
    HRESULT hr = FlatIndex(psa, rgIndices, &i);
    if (FAILED(hr)) return hr;
    if (pv == nullptr) return E_INVALIDARG;
    // The caller receives a copy of its own and must free the string, release the interface or
    // clear the VARIANT. Whatever pv held before is overwritten unreleased.
    return CopyElement(psa->vt, ElementPtr(psa, i), pv, psa->cbElements);
}

HRESULT SafeArrayPutElement(SAFEARRAY* psa, const LONG* rgIndices, const void* pv)
{
    ULONG i = 0;
    HRESULT hr = FlatIndex(psa, rgIndices, &i);
    if (FAILED(hr)) return hr;
    if (pv == nullptr) return E_INVALIDARG;
    // For BSTR and interface arrays the argument is the string or the pointer itself.
    const void* pSrc = pv;
    if (psa->vt == VT_BSTR || psa->vt == VT_UNKNOWN || psa->vt == VT_DISPATCH) pSrc = &pv;
    // The new element is copied aside before the old one is cleared. A failed copy leaves the
    // array unchanged, and an element may be stored over itself.
    alignas(VARIANT) char tmp[sizeof(VARIANT)];
    hr = CopyElement(psa->vt, pSrc, tmp, psa->cbElements);
    if (FAILED(hr)) return hr;
    ClearElement(psa, i);
    // Moves the bytes, and with them the ownership, into the array; tmp must not be cleared
    // afterwards.
    std::memcpy(ElementPtr(psa, i), tmp, psa->cbElements);
    return S_OK;
}

// Takes a flat element number, not one index per dimension. pOut is initialised without being
// cleared, so it must own nothing on entry; if the copy fails it is left VT_EMPTY.
HRESULT SafeArrayElementToVariant(const SAFEARRAY* psa, ULONG i, VARIANT* pOut)
{
    if (psa == nullptr || pOut == nullptr || i >= SafeArrayElementCount(psa)) return E_INVALIDARG;
    VariantInit(pOut);
    // An element that is itself a VARIANT is copied directly and not wrapped in another one.
    if (psa->vt == VT_VARIANT) return VariantCopy(pOut, static_cast<const VARIANT*>(ElementPtr(psa, i)));
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = CopyElement(psa->vt, ElementPtr(psa, i), &v.llVal, psa->cbElements);
    if (FAILED(hr)) return hr;
    // The type is set after the copy has succeeded, so v does not claim data it lacks.
    v.vt = psa->vt;
    *pOut = v;
    return S_OK;
}

HRESULT SafeArrayVariantToElement(SAFEARRAY* psa, ULONG i, const VARIANT* pIn)
{
    if (psa == nullptr || pIn == nullptr || i >= SafeArrayElementCount(psa)) return E_INVALIDARG;
    // No conversion is done: the types must be equal unless the array holds VARIANTs, which take
    // any type that VariantCopy can copy.
    if (psa->vt != VT_VARIANT && pIn->vt != psa->vt) return DISP_E_TYPEMISMATCH;
    alignas(VARIANT) char tmp[sizeof(VARIANT)];
    HRESULT hr = psa->vt == VT_VARIANT ? CopyElement(VT_VARIANT, pIn, tmp, psa->cbElements)
                                       : CopyElement(psa->vt, &pIn->llVal, tmp, psa->cbElements);
    if (FAILED(hr)) return hr;
    // Same order as in SafeArrayPutElement: copy first, then clear the old element, then move the
    // new one in.
    ClearElement(psa, i);
    std::memcpy(ElementPtr(psa, i), tmp, psa->cbElements);
    return S_OK;
}

// ---- time and identifiers ---------------------------------------------------------------------

void CoFileTimeNow(FILETIME* pft)
{
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // 100-ns intervals from 1601-01-01 to 1970-01-01.
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
    // Seconds count 10^7 units and nanoseconds are cut to whole units: 1.5 seconds after the Unix
    // epoch adds 15000000.
    uint64_t u = kUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000ULL + static_cast<uint64_t>(ts.tv_nsec) / 100;
    *pft = U64ToFileTime(u);
}

int StringFromGUID2(REFGUID g, OLECHAR* buf, int cap)
{
    char tmp[40];
    std::snprintf(tmp, sizeof tmp, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                  g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    // 38 characters and the terminator need 39 units. A smaller or null buffer gives 0 and is not
    // written to.
    if (buf == nullptr || cap < 39) return 0;
    // Copies the terminator at index 38 too, which the returned length does not count.
    for (int i = 0; i < 39; ++i) buf[i] = static_cast<OLECHAR>(tmp[i]);
    return 38;
}

// Accepts the 36-character form, or 38 with both braces, and hex digits in either case. *pg is
// written once all digits are read, so it is unchanged on failure.
bool GUIDFromString(LPCOLESTR s, GUID* pg)
{
    if (s == nullptr || pg == nullptr) return false;
    std::u16string t(s);
    if (t.size() == 38 && t.front() == u'{' && t.back() == u'}') t = t.substr(1, 36);
    if (t.size() != 36) return false;
    uint8_t bytes[16];
    int nb = 0;
    for (size_t i = 0; i < 36;) {
        // Dashes stand after 8, 12, 16 and 20 digits. These groups have even lengths, so the digit
        // pairs read below do not straddle a dash, and the 32 digits fill exactly 16 bytes.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (t[i] != u'-') return false;
            ++i;
            continue;
        }
        int v = 0;
        for (int k = 0; k < 2; ++k, ++i) {
            char16_t c = t[i];
            int d = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10
                  : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        bytes[nb++] = static_cast<uint8_t>(v);
    }
    // The first three fields are numbers written with the highest digits first, so they are
    // assembled by shifts and do not depend on the machine's byte order: "12345678" gives
    // 0x12345678. Data4 is a plain byte sequence and is copied as it stands.
    pg->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
    pg->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    pg->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    std::memcpy(pg->Data4, bytes + 8, 8);
    return true;
}
