// Integer arithmetic blocks: class constants and cycle.
#include "IntArithBlocks.h"

#include <cstdint>
#include <cstring>

#include "BasicLib.h"
#include "common/XLibPins.h"

namespace {

// Pin flag of a parameter that fixes a type at Init: the runtime refuses a client's write.
constexpr XWORD kFixedAtInit = 0x1000;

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
    std::memcpy(&p->av, &raw, static_cast<size_t>(t.nBytes));
}

// The stored value of a 32-bit parameter.
XLONG ParamLong(XBlock* b, XSHORT i) { return XInLong(b, i); }

// The first byte of SAT's value field.
bool SatOn(XBlock* b, XSHORT i) { return b->GetInAddr(i)->xav.av.xByte != 0; }

enum class Div { Quotient, Remainder };

XSHORT DivMain(XBlock* b, Div kind)
{
    IntType t{};
    if (!TypeOf(ParamLong(b, IDIV::IN_VTYPE), &t))
        return XR_OK;
    const __int128 a = ReadOperand(&b->GetInAddr(IDIV::IN_I1)->xav, t);
    const __int128 d = ReadOperand(&b->GetInAddr(IDIV::IN_I2)->xav, t);
    _XAV* n = b->GetOutAddr(IDIV::OUT_N);
    if (d != 0) {
        // Exact in 128 bits (the minimum divided by -1 included); the store cuts to the width.
        WriteResult(n, t, kind == Div::Quotient ? a / d : a % d);
        XSetPinBool(b->GetOutAddr(IDIV::OUT_E), false);
    } else {
        WriteResult(n, t, static_cast<__int128>(ParamLong(b, IDIV::IN_NERR)));
        XSetPinBool(b->GetOutAddr(IDIV::OUT_E), true);
    }
    return XR_OK;
}

enum class Op { Add, Sub, Mul };

XSHORT ArithMain(XBlock* b, Op op)
{
    XSetPinBool(b->GetOutAddr(IADD::OUT_E), false);
    IntType t{};
    if (!TypeOf(ParamLong(b, IADD::IN_VTYPE), &t))
        return XR_OK;
    const __int128 x = ReadOperand(&b->GetInAddr(IADD::IN_I1)->xav, t);
    const __int128 y = ReadOperand(&b->GetInAddr(IADD::IN_I2)->xav, t);
    _XAV* n = b->GetOutAddr(IADD::OUT_N);
    if (op == Op::Mul && t.nBytes == 8) {
        // Large: the test works on magnitudes (each at most 2^63, so their product fits in
        // 128 bits); a product of 2^63 or more saturates, one equal to the minimum included.
        const unsigned __int128 mx = x < 0 ? static_cast<unsigned __int128>(-x) : x;
        const unsigned __int128 my = y < 0 ? static_cast<unsigned __int128>(-y) : y;
        const bool bNeg = (x < 0) != (y < 0);
        WriteResult(n, t, static_cast<__int128>(static_cast<unsigned __int128>(x) *
                                                static_cast<unsigned __int128>(y)));
        if (SatOn(b, IADD::IN_SAT) && mx * my >= (static_cast<unsigned __int128>(1) << 63)) {
            WriteResult(n, t, bNeg ? t.Min() : t.Max());
            XSetPinBool(b->GetOutAddr(IADD::OUT_E), true);
        }
        return XR_OK;
    }
    const __int128 exact = op == Op::Add ? x + y : op == Op::Sub ? x - y : x * y;
    WriteResult(n, t, exact);
    if (SatOn(b, IADD::IN_SAT) && (exact < t.Min() || exact > t.Max())) {
        WriteResult(n, t, exact < t.Min() ? t.Min() : t.Max());
        XSetPinBool(b->GetOutAddr(IADD::OUT_E), true);
    }
    return XR_OK;
}

}  // namespace

#define INT_DIV_PINS(C)                                                                    \
    const _XII C::s_a##C##InInit[] = {                                                     \
        XInPin(u"i1", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),                             \
        XInPin(u"i2", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),                             \
        XInPinR(u"vtype", kFixedAtInit | XIF_PARAM | XIF_ENUM, XTM_INTEGER, 2, 6,          \
                XAVDefLong(4), XEnumHelp(XHELP_NONE, 37045)),                              \
        XInPin(u"nerr", XIF_PARAM, XTM_INTEGER, XAVDefLong(1)),                            \
    };                                                                                     \
    const _XOI C::s_a##C##OutInit[] = {                                                    \
        XOutPin(u"n", XAVDefLong(0)),                                                      \
        XOutPin(u"E", XAVDefBool(0)),                                                      \
    }

#define INT_ARITH_PINS(C)                                                                  \
    const _XII C::s_a##C##InInit[] = {                                                     \
        XInPin(u"i1", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),                             \
        XInPin(u"i2", XIF_SIGNAL, XTM_INTEGER, XAVDefLong(0)),                             \
        XInPinR(u"vtype", kFixedAtInit | XIF_PARAM | XIF_ENUM, XTM_INTEGER, 2, 6,          \
                XAVDefLong(4), XEnumHelp(XHELP_NONE, 37045)),                              \
        XInPin(u"SAT", XIF_PARAM, XTM_INTEGER, XAVDefBool(0)),                             \
    };                                                                                     \
    const _XOI C::s_a##C##OutInit[] = {                                                    \
        XOutPin(u"n", XAVDefLong(0)),                                                      \
        XOutPin(u"E", XAVDefBool(0)),                                                      \
    }

INT_DIV_PINS(IDIV);
XBLOCK_DEFINE(IDIV, u"IDIV", XLibClsid(0x417), 37251, kLibMath, 0, In, Out);
XSHORT IDIV::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    return DivMain(this, Div::Quotient);
}

INT_DIV_PINS(IMOD);
XBLOCK_DEFINE(IMOD, u"IMOD", XLibClsid(0x418), 37252, kLibMath, 0, In, Out);
XSHORT IMOD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    return DivMain(this, Div::Remainder);
}

INT_ARITH_PINS(IADD);
XBLOCK_DEFINE(IADD, u"IADD", XLibClsid(0x41B), 37250, kLibMath, 0, In, Out);
XSHORT IADD::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    return ArithMain(this, Op::Add);
}

INT_ARITH_PINS(ISUB);
XBLOCK_DEFINE(ISUB, u"ISUB", XLibClsid(0x41C), 37263, kLibMath, 0, In, Out);
XSHORT ISUB::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    return ArithMain(this, Op::Sub);
}

INT_ARITH_PINS(IMUL);
XBLOCK_DEFINE(IMUL, u"IMUL", XLibClsid(0x41D), 37253, kLibMath, 0, In, Out);
XSHORT IMUL::Main()
{
    if (XIsError(UpdateInputs()))
        return XR_INPUT_ERROR;
    return ArithMain(this, Op::Mul);
}
