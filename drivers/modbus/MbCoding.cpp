// Word image of item values.
#include "MbCoding.h"

#include <cmath>
#include <cstring>

#include "blocks/XPins.h"

namespace {

inline XWORD Swap(XWORD w) { return static_cast<XWORD>((w >> 8) | (w << 8)); }

// Copies the bytes with memcpy, since reading a float through an integer pointer would break the
// aliasing rules. The three helpers below do the same for their types.
XDWORD FloatBits(float f)
{
    XDWORD d;
    std::memcpy(&d, &f, sizeof(d));
    return d;
}
float BitsFloat(XDWORD d)
{
    float f;
    std::memcpy(&f, &d, sizeof(f));
    return f;
}
uint64_t DoubleBits(double v)
{
    uint64_t u;
    std::memcpy(&u, &v, sizeof(u));
    return u;
}
double BitsDouble(uint64_t u)
{
    double v;
    std::memcpy(&v, &u, sizeof(v));
    return v;
}

// XAV_TIME belongs here because its value is held in xDouble, as the double branch of
// MbEncodeValue shows.
bool IsFloating(XSHORT t) { return t == XAV_FLOAT || t == XAV_DOUBLE || t == XAV_TIME; }

// The 32 bits a 32-bit integer item sends for a value.
XDWORD ValueBits32(const _XAV* p, bool bSigned)
{
    // Integer types hand over their stored bits without clamping; bSigned matters only for the
    // types that go through the general conversion in the default case.
    switch (XAVType(p)) {
    case XAV_BOOL:
    case XAV_BYTE:
        return p->av.xByte;
    case XAV_SHORT:
        // The step through XLONG extends the sign: a short of -1 becomes 0xFFFFFFFF, not
        // 0x0000FFFF.
        return static_cast<XDWORD>(static_cast<XLONG>(p->av.xShort));
    case XAV_WORD:
    case XAV_ERROR:
        return p->av.xWord;
    case XAV_LONG:
    case XAV_DWORD:
        return p->av.xDWord;
    case XAV_LARGE:
        // Keeps the low 32 bits; a larger value wraps instead of saturating.
        return static_cast<XDWORD>(p->av.xLarge);
    default:
        return static_cast<XDWORD>(GetLongFromAnyVar(p, bSigned ? 1 : 0));
    }
}

// Words of n (2 or 4) in their wire order from the value's halves, lowest first.
void PlaceWords(const XWORD* pLowFirst, int n, bool bHighFirst, XDWORD f, XWORD* pOut)
{
    // MBI_SWAP_WORDS inverts the type's default order. For 0x12345678 the halves are {0x5678,
    // 0x1234}: with bHighFirst and no swap the output is 0x1234, 0x5678, and with the swap 0x5678,
    // 0x1234.
    const bool bReverse = bHighFirst != ((f & MBI_SWAP_WORDS) != 0);
    for (int i = 0; i < n; ++i) {
        XWORD w = bReverse ? pLowFirst[n - 1 - i] : pLowFirst[i];
        pOut[i] = (f & MBI_SWAP_BYTES) ? Swap(w) : w;
    }
}
// Inverse of PlaceWords: given the same n, bHighFirst and flags it restores the halves, so both
// must change together.
void TakeWords(const XWORD* pIn, int n, bool bHighFirst, XDWORD f, XWORD* pLowFirst)
{
    const bool bReverse = bHighFirst != ((f & MBI_SWAP_WORDS) != 0);
    for (int i = 0; i < n; ++i) {
        XWORD w = (f & MBI_SWAP_BYTES) ? Swap(pIn[i]) : pIn[i];
        if (bReverse)
            pLowFirst[n - 1 - i] = w;
        else
            pLowFirst[i] = w;
    }
}

void FreeText(_XAV* p)
{
    if (XAVType(p) == XAV_STRING)
        ClearAnyVar(p);
}

}  // namespace

XSHORT MbItemValueCount(XDWORD f, XSHORT nCount)
{
    const XDWORD t = f & MBI_TYPE_BITS;
    if (t == MBI_LONG || t == (MBI_LONG | MBT_COILS))
        return 1;
    // Rounds up, so a trailing partial group counts as a value: 5 registers of floats give (5 - 1)
    // / 2 + 1 = 3.
    if (f & (MBI_LONG | MBI_FLOAT))
        return static_cast<XSHORT>((nCount - 1) / 2 + 1);
    if (f & MBI_DOUBLE)
        return static_cast<XSHORT>((nCount - 1) / 4 + 1);
    return nCount;
}

XWORD MbStartAvi(XDWORD f)
{
    if (f & MBI_LONG)
        return XAviOfType((f & MBI_SIGNED) ? XAV_LONG : XAV_DWORD);
    if (f & MBI_FLOAT)
        return XAviOfType(XAV_FLOAT);
    if (f & MBI_DOUBLE)
        return XAviOfType(XAV_DOUBLE);
    if (!MbIsBitTable(f))
        return XAviOfType((f & MBI_SIGNED) ? XAV_SHORT : XAV_WORD);
    return XAviOfType(XAV_BOOL);
}

// Differs from MbStartAvi for a bit table with a float or double flag: the values are still
// Booleans, and only MBI_LONG overrides that.
XWORD MbValueAvi(XDWORD f)
{
    if (MbIsBitTable(f) && !(f & MBI_LONG))
        return XAviOfType(XAV_BOOL);
    return MbStartAvi(f);
}

bool MbIsTrue(const _XAV* p)
{
    switch (XAVType(p)) {
    case XAV_BOOL:
    case XAV_BYTE:
        return p->av.xByte != 0;
    case XAV_STRING:
    case XAV_REFERENCE:
    case XAV_EMPTY:
        return false;
    default:
        return GetDoubleFromAnyVar(p) != 0.0;
    }
}

// Floating values are truncated and clamped to the item's range: 70000.0 gives 65535 unsigned or
// 32767 signed. Integers are not clamped; their xWord is sent as it is.
XWORD MbValueWord(const _XAV* p, bool bSigned)
{
    const XSHORT t = XAVType(p);
    if (t == XAV_BOOL || t == XAV_BYTE)
        return p->av.xByte;
    if (IsFloating(t)) {
        double d = GetDoubleFromAnyVar(p);
        // Must come before the clamp: both comparisons are false for NaN, which would then reach
        // the integer cast, where the result is undefined.
        if (std::isnan(d))
            return 0;
        const double lo = bSigned ? -32768.0 : 0.0;
        const double hi = bSigned ? 32767.0 : 65535.0;
        d = d < lo ? lo : (d > hi ? hi : d);
        // Goes through XLONG because casting a negative double straight to an unsigned type is
        // undefined; -1.5 signed becomes -1 and is sent as 0xFFFF.
        return static_cast<XWORD>(static_cast<XLONG>(d));
    }
    if (t == XAV_STRING || t == XAV_REFERENCE)
        return 0;
    return p->av.xWord;
}

void MbEncodeValue(const _XAV* p, XDWORD f, XWORD* pw)
{
    const bool bSigned = (f & MBI_SIGNED) != 0;
    if (f & MBI_LONG) {
        const XDWORD d = ValueBits32(p, bSigned);
        const XWORD a[2] = {static_cast<XWORD>(d), static_cast<XWORD>(d >> 16)};
        PlaceWords(a, 2, true, f, pw);
    } else if (f & MBI_FLOAT) {
        const float v = XAVType(p) == XAV_FLOAT ? p->av.xFloat : static_cast<float>(GetDoubleFromAnyVar(p));
        const XDWORD d = FloatBits(v);
        const XWORD a[2] = {static_cast<XWORD>(d), static_cast<XWORD>(d >> 16)};
        PlaceWords(a, 2, false, f, pw);
    } else if (f & MBI_DOUBLE) {
        const double v = (XAVType(p) == XAV_DOUBLE || XAVType(p) == XAV_TIME) ? p->av.xDouble : GetDoubleFromAnyVar(p);
        const uint64_t u = DoubleBits(v);
        const XWORD a[4] = {static_cast<XWORD>(u), static_cast<XWORD>(u >> 16), static_cast<XWORD>(u >> 32),
                            static_cast<XWORD>(u >> 48)};
        PlaceWords(a, 4, false, f, pw);
    } else {
        const XWORD w = MbValueWord(p, bSigned);
        pw[0] = (f & MBI_SWAP_BYTES) ? Swap(w) : w;
    }
}

void MbDecodeValue(_XAV* p, XDWORD f, const XWORD* pw, XBYTE q)
{
    // Has to run before avi is overwritten, since it finds a string by the old type.
    FreeText(p);
    p->avi = static_cast<XWORD>(MbValueAvi(f) | q);
    // Clears the full 64 bits, so a narrower member written below leaves no remains of the old
    // value.
    p->av.xLarge = 0;
    if (f & MBI_LONG) {
        XWORD a[2];
        TakeWords(pw, 2, true, f, a);
        p->av.xDWord = static_cast<XDWORD>(a[0] | (static_cast<XDWORD>(a[1]) << 16));
    } else if (f & MBI_FLOAT) {
        XWORD a[2];
        TakeWords(pw, 2, false, f, a);
        p->av.xFloat = BitsFloat(static_cast<XDWORD>(a[0] | (static_cast<XDWORD>(a[1]) << 16)));
    } else if (f & MBI_DOUBLE) {
        XWORD a[4];
        TakeWords(pw, 4, false, f, a);
        uint64_t u = 0;
        // Starts at the highest word, so a[0] ends up in the low 16 bits.
        for (int i = 3; i >= 0; --i)
            u = (u << 16) | a[i];
        p->av.xDouble = BitsDouble(u);
    } else {
        p->av.xWord = (f & MBI_SWAP_BYTES) ? Swap(pw[0]) : pw[0];
    }
}

void MbEncodeValues(const _XAV* pv, XSHORT nValues, XDWORD f, XSHORT nCount, XWORD* pw)
{
    if (MbIsBitTable(f)) {
        // A long over a bit table is one value in two words; further values are ignored.
        if (f & MBI_LONG) {
            if (nValues > 0)
                MbEncodeValue(pv, f, pw);
            return;
        }
        // Bits are packed lowest first, without the swap flags: 18 values take (18 + 15) / 16 = 2
        // words, and value 17 is bit 1 of pw[1].
        const XLONG nWords = (static_cast<XLONG>(nValues) + 15) / 16;
        // The loop below only sets bits, so the words must start at zero; this also leaves the
        // unused high bits of the last word clear.
        for (XLONG i = 0; i < nWords; ++i)
            pw[i] = 0;
        for (XLONG i = 0; i < nValues; ++i)
            if (MbIsTrue(&pv[i]))
                pw[i / 16] = static_cast<XWORD>(pw[i / 16] | (1u << (i % 16)));
        return;
    }
    // The stride must match the number of words MbEncodeValue writes for these flags, or
    // neighbouring values would overlap.
    const int k = MbWordsPerValue(f);
    for (XLONG i = 0; i < nValues; ++i)
        MbEncodeValue(&pv[i], f, pw + i * k);
}

// Mirrors MbEncodeValues branch by branch. The elements of pv must already be valid values,
// because an old string in them is cleared first; q is set on each decoded value.
void MbDecodeValues(_XAV* pv, XSHORT nValues, XDWORD f, XSHORT nCount, const XWORD* pw, XBYTE q)
{
    if (MbIsBitTable(f)) {
        if (f & MBI_LONG) {
            if (nValues > 0)
                MbDecodeValue(pv, f, pw, q);
            return;
        }
        for (XLONG i = 0; i < nValues; ++i) {
            FreeText(&pv[i]);
            pv[i].avi = static_cast<XWORD>(XAviOfType(XAV_BOOL) | q);
            pv[i].av.xLarge = 0;
            pv[i].av.xBool = static_cast<XBOOL>((pw[i / 16] >> (i % 16)) & 1);
        }
        return;
    }
    const int k = MbWordsPerValue(f);
    for (XLONG i = 0; i < nValues; ++i)
        MbDecodeValue(&pv[i], f, pw + i * k, q);
}
