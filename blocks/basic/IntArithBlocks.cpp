// Integer arithmetic blocks: the cycle (pins and class constants are in the header).
#include "IntArithBlocks.h"

#include <cstdint>
#include <cstring>

#include "blocks/XBlockDefCycle.h"

template class XBlockDef<IDIV>;
template class XBlockDef<IMOD>;
template class XBlockDef<IADD>;
template class XBlockDef<ISUB>;
template class XBlockDef<IMUL>;

namespace {

// A value type of the blocks: its width in bytes and whether it is signed.
struct IntType {
    int nBytes;
    bool bSigned;

    int Bits() const { return nBytes * 8; }
    uint64_t Mask() const { return nBytes == 8 ? ~0ULL : (1ULL << Bits()) - 1; }
    __int128 Min() const { return bSigned ? -(static_cast<__int128>(1) << (Bits() - 1)) : 0; }
    __int128 Max() const
    {
        return bSigned ? (static_cast<__int128>(1) << (Bits() - 1)) - 1
                       : static_cast<__int128>(Mask());
    }
};

// The type of a vtype code; false for a code the blocks do not serve.
bool TypeOf(XLONG vtype, IntType* t)
{
    switch (vtype) {
    case 2: *t = {1, false}; return true;
    case 3: *t = {2, true}; return true;
    case 4: *t = {4, true}; return true;
    case 5: *t = {2, false}; return true;
    case 6: *t = {4, false}; return true;
    case 10: *t = {8, true}; return true;
    default: return false;
    }
}

// The first bytes of a value field at the type's width, as an exact number.
__int128 ReadOperand(const _XAV* p, const IntType& t)
{
    uint64_t raw = 0;
    std::memcpy(&raw, &p->av, static_cast<size_t>(t.nBytes));  // little-endian host
    if (t.bSigned && t.nBytes < 8 && (raw >> (t.Bits() - 1)) != 0)
        raw |= ~t.Mask();
    return t.bSigned ? static_cast<__int128>(static_cast<int64_t>(raw))
                     : static_cast<__int128>(raw);
}

// Writes the low bytes of v into the first bytes of n's value field at the type's width.
void WriteResult(_XAV* p, const IntType& t, __int128 v)
{
    const uint64_t raw = static_cast<uint64_t>(static_cast<unsigned __int128>(v));
    std::memcpy(static_cast<void*>(&p->av), &raw, static_cast<size_t>(t.nBytes));
}

// The first byte of SAT's value field.
bool SatOn(XBlock* b, XSHORT i) { return b->GetInAddr(i)->xav.av.xByte != 0; }

enum class Div { Quotient, Remainder };

template <class C>
XSHORT DivStep(C* b, Div kind)
{
    IntType t{};
    if (!TypeOf(XInLong(b, C::IN_VTYPE), &t))
        return XR_OK;
    const __int128 a = ReadOperand(&b->GetInAddr(C::IN_I1)->xav, t);
    const __int128 d = ReadOperand(&b->GetInAddr(C::IN_I2)->xav, t);
    _XAV* n = b->GetOutAddr(C::OUT_N);
    if (d != 0) {
        // Exact in 128 bits (the minimum divided by -1 included); the store cuts to the width.
        WriteResult(n, t, kind == Div::Quotient ? a / d : a % d);
        XSetOutBool(b, C::OUT_E, false);
    } else {
        WriteResult(n, t, static_cast<__int128>(XInLong(b, C::IN_NERR)));
        XSetOutBool(b, C::OUT_E, true);
    }
    return XR_OK;
}

enum class Op { Add, Sub, Mul };

template <class C>
XSHORT ArithStep(C* b, Op op)
{
    XSetOutBool(b, C::OUT_E, false);
    IntType t{};
    if (!TypeOf(XInLong(b, C::IN_VTYPE), &t))
        return XR_OK;
    const __int128 x = ReadOperand(&b->GetInAddr(C::IN_I1)->xav, t);
    const __int128 y = ReadOperand(&b->GetInAddr(C::IN_I2)->xav, t);
    _XAV* n = b->GetOutAddr(C::OUT_N);
    if (op == Op::Mul && t.nBytes == 8) {
        // Large: the test works on magnitudes (each at most 2^63, so their product fits in
        // 128 bits); a product of 2^63 or more saturates, one equal to the minimum included.
        const unsigned __int128 mx = x < 0 ? static_cast<unsigned __int128>(-x) : x;
        const unsigned __int128 my = y < 0 ? static_cast<unsigned __int128>(-y) : y;
        const bool bNeg = (x < 0) != (y < 0);
        WriteResult(n, t, static_cast<__int128>(static_cast<unsigned __int128>(x) *
                                                static_cast<unsigned __int128>(y)));
        if (SatOn(b, C::IN_SAT) && mx * my >= (static_cast<unsigned __int128>(1) << 63)) {
            WriteResult(n, t, bNeg ? t.Min() : t.Max());
            XSetOutBool(b, C::OUT_E, true);
        }
        return XR_OK;
    }
    const __int128 exact = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
    WriteResult(n, t, exact);
    if (SatOn(b, C::IN_SAT) && (exact < t.Min() || exact > t.Max())) {
        WriteResult(n, t, exact < t.Min() ? t.Min() : t.Max());
        XSetOutBool(b, C::OUT_E, true);
    }
    return XR_OK;
}

}  // namespace

XSHORT IDIV::Step() { return DivStep(this, Div::Quotient); }
XSHORT IMOD::Step() { return DivStep(this, Div::Remainder); }
XSHORT IADD::Step() { return ArithStep(this, Op::Add); }
XSHORT ISUB::Step() { return ArithStep(this, Op::Sub); }
XSHORT IMUL::Step() { return ArithStep(this, Op::Mul); }
