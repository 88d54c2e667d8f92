// Fixed-capacity big integers against GMP, plus the size-field rules and the prime search.
#include "TestUtil.h"
#include "crypto/BigInt.h"

#include <algorithm>

namespace {

using oracle::Op;

// A value from a least-significant-first byte string, padded to whole limbs (size 32 x limbs).
BigInt Make(Bytes le)
{
    // Rounds the length up to a multiple of 4, so 5 bytes become 8 and the size reads 64 bits
    // instead of 40. The added zeros are the most significant bytes and leave the value alone.
    le.resize((le.size() + 3) / 4 * 4);
    BigInt v;
    EXPECT_EQ(v.FromArray(le.data(), static_cast<XDWORD>(le.size())), XR_OK);
    return v;
}

// The value as trimmed bytes (ToArray normalises the size: read the size before).
Bytes Val(BigInt v)
{
    XBYTE buf[BigInt::kMaxBytes];
    XSHORT n = v.ToArray(buf, sizeof buf);
    EXPECT_GT(n, 0);
    // EXPECT_GT does not stop the function, so a failed ToArray still gets here; the clamp to 0
    // keeps the byte range valid and yields an empty value.
    return oracle::Trim(Bytes(buf, buf + std::max<int>(n, 0)));
}

// Reduces a GMP result modulo 256^nBytes, as fixed capacity does: the bytes run least significant
// first, so cutting the tail drops the high part. 2^32 cut to 4 bytes is 0, which trims to an
// empty string.
Bytes Cut(Bytes v, size_t nBytes)
{
    if (v.size() > nBytes) v.resize(nBytes);
    return oracle::Trim(v);
}

// Operands of the shapes that break carries and divisions: random, all ones, powers of two,
// zero, one, small, up to 66 limbs.
Bytes Operand(std::mt19937_64& rng, int nMaxLimbs = 66)
{
    const int nLimbs = static_cast<int>(rng() % static_cast<uint64_t>(nMaxLimbs + 1));
    Bytes v = RandomBytes(rng, 4 * static_cast<size_t>(nLimbs));
    // Four of the eight outcomes replace the random bytes; the rest keep them.
    switch (rng() % 8) {
    case 0: std::fill(v.begin(), v.end(), 0xFF); break;
    case 1: std::fill(v.begin(), v.end(), 0); if (!v.empty()) v.back() = 0x80; break;
    case 2: v.assign(1, static_cast<uint8_t>(rng() % 2)); break;
    // The lowest and highest limbs stay random around a middle of all ones. The size test demands
    // at least three limbs; below 8 bytes the two iterators would cross.
    case 3: if (v.size() > 8) std::fill(v.begin() + 4, v.end() - 4, 0xFF); break;
    default: break;
    }
    // Trimming makes zero the empty string, which lets callers use empty() as the zero test before
    // dividing.
    return oracle::Trim(v);
}

TEST(BigIntCases, NewValueAndByteForm)
{
    BigInt v;
    EXPECT_EQ(v.GetBits(false), 32u);
    EXPECT_EQ(v.GetValue(), 0);
    XBYTE out[8];
    // The 0xEE filler shows that ToArray writes just the 4 bytes it reports and leaves the rest of
    // the buffer alone.
    std::fill(out, out + 8, 0xEE);
    EXPECT_EQ(v.ToArray(out, 8), 4);
    EXPECT_EQ(Bytes(out, out + 8), Hex("00000000eeeeeeee"));

    const Bytes five = Hex("0102030405");
    ASSERT_EQ(v.FromArray(five.data(), 5), XR_OK);
    // FromArray records the exact byte count, 5 x 8 = 40 bits. ToArray then rounds up to whole
    // limbs, returns 8 and leaves the size at 64, so a 7-byte buffer is too small afterwards.
    EXPECT_EQ(v.GetBits(false), 40u);
    EXPECT_EQ(v.GetValue(), 0x04030201);
    EXPECT_EQ(v.ToArray(out, 8), 8);
    EXPECT_EQ(Bytes(out, out + 8), Hex("0102030405000000"));
    EXPECT_EQ(v.GetBits(false), 64u);
    EXPECT_EQ(v.ToArray(out, 7), XR_ASSERTION);

    // More than 268 bytes is refused and leaves the value.
    XBYTE big[269] = {0};
    EXPECT_EQ(v.FromArray(big, 269), XR_ASSERTION);
    EXPECT_EQ(v.GetValue(), 0x04030201);
    // A short byte string replaces the whole value, also over a wider old one.
    BigInt w = Make(Bytes(64, 0xFF));
    ASSERT_EQ(w.FromArray(five.data(), 5), XR_OK);
    EXPECT_EQ(Val(w), five);
    ASSERT_EQ(w.FromArray(nullptr, 0), XR_OK);
    EXPECT_EQ(w.GetBits(false), 32u);
    EXPECT_EQ(Val(w), Bytes());
}

TEST(BigIntCases, ExactBitLengths)
{
    struct Case { const char* le; XDWORD bits; };
    // GetBits(true) follows the highest set bit and not the stored size: 00000080 is 2^31 and
    // needs 32 bits, 0000000001 is 2^32 and needs 33, and eight zero bytes need 0.
    const Case aCases[] = {{"01", 1}, {"00000080", 32}, {"0000000001", 33}, {"ff", 8}, {"0000000000000000", 0}};
    for (const Case& c : aCases) {
        BigInt v;
        Bytes b = Hex(c.le);
        v.FromArray(b.data(), static_cast<XDWORD>(b.size()));
        EXPECT_EQ(v.GetBits(true), c.bits) << c.le;
    }
}

TEST(BigIntCases, SmallArithmetic)
{
    BigInt v;
    v.SetValue(100).Mod(7);
    EXPECT_EQ(v.GetValue(), 2);
    EXPECT_EQ(v.GetBits(false), 32u);
    v.SetValue(100).Div(7);
    EXPECT_EQ(v.GetValue(), 14);
    v.SetValue(12);
    EXPECT_EQ(v.Gcd(18), 6);
    v.SetValue(12);
    EXPECT_EQ(v.Gcd(0), 12);
    BigInt four, m;
    four.SetValue(4);
    m.SetValue(497);
    // 4^13 = 67108864 = 135027 x 497 + 445.
    EXPECT_EQ(BigInt(four).ExpMod(13, m).GetValue(), 445);
    EXPECT_EQ(BigInt(four).ExpMod(0, m).GetValue(), 1);
    BigInt one;
    one.SetValue(1);
    EXPECT_EQ(BigInt(four).ExpMod(0, one).GetValue(), 1);  // exponent 0 gives 1 whatever the modulus
    EXPECT_EQ(BigInt(four).ExpMod(5, one).GetValue(), 0);
    // Division by 0 leaves the value.
    BigInt zero;
    v.SetValue(77);
    // The four checks share v, so each also relies on the call before it having left 77 in place.
    EXPECT_EQ(v.Div(zero).GetValue(), 77);
    EXPECT_EQ(v.Mod(zero).GetValue(), 77);
    EXPECT_EQ(v.Mod(0).GetValue(), 77);
    EXPECT_EQ(v.ExpMod(3, zero).GetValue(), 77);
    // Negative and minimum arguments of the one-limb forms.
    v.SetValue(10).Add(-3);
    EXPECT_EQ(v.GetValue(), 7);
    BigInt big = Make(Hex("0000000001"));  // 2^32
    // The magnitude 2^31 has no positive XLONG form, so this is the edge of the subtracting path:
    // 2^32 - 2^31 = 2^31.
    big.Add(static_cast<XLONG>(INT32_MIN));
    EXPECT_EQ(Val(big), Hex("00000080"));
    // 3 x (2^32 - 1) = 0x2FFFFFFFD, so the product grows into a second limb.
    v.SetValue(3).Mul(-1);  // taken as 0xFFFFFFFF
    EXPECT_EQ(Val(v), Hex("fdffffff02"));
}

TEST(BigIntCases, SizeFieldRules)
{
    // Add: the larger size, +32 when a carry opens a new limb; dropped at 66 limbs.
    BigInt a = Make(Hex("ffffffff")), b = Make(Hex("01"));
    a.Add(b);
    EXPECT_EQ(a.GetBits(false), 64u);
    EXPECT_EQ(Val(a), Hex("0000000001"));
    BigInt full = Make(Bytes(264, 0xFF));
    EXPECT_EQ(full.GetBits(false), 2112u);
    // 66 limbs of ones are 2^2112 - 1. Adding 1 carries out of the last limb, so the value wraps
    // to 0 while the size stays at 2112.
    full.Add(1);
    EXPECT_EQ(full.GetBits(false), 2112u);
    EXPECT_EQ(Val(full), Bytes());
    // Sub and Shift keep the size; Mul normalises it.
    BigInt c = Make(Hex("0000000000000001"));  // 2^56
    c.Add(-1);
    EXPECT_EQ(c.GetBits(false), 64u);
    c.Shift(-32);
    EXPECT_EQ(c.GetBits(false), 64u);
    c.Shift(48);  // 0xFFFFFF << 48: bits beyond 64 are dropped
    EXPECT_EQ(c.GetBits(false), 64u);
    EXPECT_EQ(Val(c), Hex("000000000000ffff"));
    // 40 zero bytes start at 320 bits; the zero product shrinks to the smallest size, one limb.
    BigInt d = Make(Bytes(40, 0));
    d.Mul(3);
    EXPECT_EQ(d.GetBits(false), 32u);
    // Random values: whole limbs, bits that fill no whole byte stay 0.
    SetRandomTestSeed(99);
    BigInt r;
    // 20 bits hold two whole bytes, so only the low 16 bits may be set while the size is a full
    // limb. The 5000-bit request below is held to the 2112-bit capacity.
    r.SetRandomValue(20);
    EXPECT_EQ(r.GetBits(false), 32u);
    EXPECT_EQ(r.GetValue() & ~0xFFFF, 0);
    r.SetRandomValue(5000);
    EXPECT_EQ(r.GetBits(false), 2112u);
    // Ends the seeded stretch begun above, so that the fixed seed does not carry over into tests
    // that run later in the same process.
    SetRandomSystemSource();
}

TEST(BigIntGmp, ArithmeticEqualsGmp)
{
    std::mt19937_64 rng(1188);
    for (int it = 0; it < 1500; ++it) {
        // About one pair in eight is equal on purpose, which reaches difference 0, quotient 1 and
        // comparison 0; independent random operands would hardly ever do so.
        Bytes a = Operand(rng), b = rng() % 8 == 0 ? a : Operand(rng);
        SCOPED_TRACE("iteration " + std::to_string(it));
        BigInt x = Make(a), y = Make(b);
        const XDWORD sx = x.GetBits(false), sy = y.GetBits(false);

        // Each operation works on a copy because the BigInt methods change their object; x must
        // still match a for the checks that follow.
        BigInt s(x);
        s.Add(y);
        EXPECT_EQ(Val(s), Cut(oracle::Gmp(Op::Add, a, b), 264));
        EXPECT_EQ(BigInt(x).Mul(y).GetBits(false) % 32, 0u);
        EXPECT_EQ(Val(BigInt(x).Mul(y)), Cut(oracle::Gmp(Op::Mul, a, b), 264));
        EXPECT_EQ(x.Cmp(y), oracle::GmpCmp(a, b));

        // Orders the operands so that the difference is not negative. The byte form carries no
        // sign, and the GMP side would export just the magnitude of a negative result.
        const Bytes& hi = oracle::GmpCmp(a, b) >= 0 ? a : b;
        const Bytes& lo = oracle::GmpCmp(a, b) >= 0 ? b : a;
        BigInt h = Make(hi);
        const XDWORD sh = h.GetBits(false);
        h.Sub(Make(lo));
        EXPECT_EQ(h.GetBits(false), sh);
        EXPECT_EQ(Val(h), oracle::Gmp(Op::Sub, hi, lo));

        // GMP raises a fatal signal on division by zero, so a zero divisor is left to
        // SmallArithmetic.
        if (!b.empty()) {
            EXPECT_EQ(Val(BigInt(x).Div(y)), oracle::Gmp(Op::Div, a, b));
            EXPECT_EQ(Val(BigInt(x).Mod(y)), oracle::Gmp(Op::Mod, a, b));
        }
        EXPECT_EQ(Val(BigInt(x).Gcd(y)), oracle::Gmp(Op::Gcd, a, b));

        // The count runs from 0 to sx + 7, so shifts by the full size and slightly beyond are
        // included. It is at most 2119, which fits the two bytes handed to GMP.
        const XLONG sh1 = static_cast<XLONG>(rng() % (sx + 8));
        Bytes shift = {uint8_t(sh1), uint8_t(sh1 >> 8)};
        // A left shift keeps the size of x, so GMP's unbounded result is cut to sx / 8 bytes and
        // not to the full capacity. A right shift only loses low bits and needs no cut.
        EXPECT_EQ(Val(BigInt(x).Shift(sh1)), Cut(oracle::Gmp(Op::Shl, a, shift), sx / 8));
        EXPECT_EQ(Val(BigInt(x).Shift(-sh1)), oracle::Gmp(Op::Shr, a, shift));
        (void)sy;
    }
}

TEST(BigIntGmp, OneLimbOperandsEqualGmp)
{
    std::mt19937_64 rng(32);
    for (int it = 0; it < 1000; ++it) {
        Bytes a = Operand(rng);
        // Every fourth round takes 0, 1 or 2; the others use the full 32 bits, so about half of
        // those are negative as XLONG. Mul, Div, Mod and Gcd are compared with the unsigned
        // reading, Add with the signed one.
        const XDWORD w = it % 4 == 0 ? XDWORD(rng() % 3) : static_cast<XDWORD>(rng());
        const Bytes wb = oracle::Trim({uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)});
        const XLONG v = static_cast<XLONG>(w);
        BigInt x = Make(a);
        SCOPED_TRACE("iteration " + std::to_string(it));
        EXPECT_EQ(Val(BigInt(x).Mul(v)), Cut(oracle::Gmp(Op::Mul, a, wb), 264));
        if (w != 0) {
            EXPECT_EQ(Val(BigInt(x).Div(v)), oracle::Gmp(Op::Div, a, wb));
            EXPECT_EQ(Val(BigInt(x).Mod(v)), oracle::Gmp(Op::Mod, a, wb));
        }
        BigInt g(x);
        // Gcd leaves the result in the object and also returns its lowest limb, so both are
        // checked. With w = 0 the result is a itself.
        const XLONG gl = g.Gcd(v);
        EXPECT_EQ(Val(g), oracle::Gmp(Op::Gcd, a, wb));
        EXPECT_EQ(gl, g.GetValue());
        if (v > 0) {
            EXPECT_EQ(Val(BigInt(x).Add(v)), Cut(oracle::Gmp(Op::Add, a, wb), 264));
        }
        // The order of the tests matters: INT32_MIN is excluded before -v is formed, because
        // negating it would overflow. The comparison then keeps out differences below zero.
        if (v < 0 && v != INT32_MIN && oracle::GmpCmp(a, Bytes{uint8_t(-v), uint8_t(-v >> 8), uint8_t(-v >> 16), uint8_t(-v >> 24)}) >= 0) {
            const XDWORD m = static_cast<XDWORD>(-v);
            EXPECT_EQ(Val(BigInt(x).Add(v)), oracle::Gmp(Op::Sub, a, {uint8_t(m), uint8_t(m >> 8), uint8_t(m >> 16), uint8_t(m >> 24)}));
        }
    }
}

TEST(BigIntGmp, ExpModEqualsGmp)
{
    std::mt19937_64 rng(445);
    for (int it = 0; it < 60; ++it) {
        // Moduli of every size up to 66 limbs, odd (Montgomery) and even; a few full-size cases.
        const int nLimbs = it < 6 ? 66 : 1 + static_cast<int>(rng() % 40);
        Bytes m = RandomBytes(rng, 4 * static_cast<size_t>(nLimbs));
        // Setting the top bit makes the modulus fill all its limbs and rules out a zero modulus.
        m.back() |= 0x80;
        if (it % 3 == 0) m[0] &= 0xFE; else m[0] |= 1;
        // A base equal to the modulus must give 0, and an empty base is zero. Other bases may be
        // larger than the modulus, so ExpMod has to reduce them itself.
        Bytes base = it % 7 == 0 ? m : it % 5 == 0 ? Bytes{} : Operand(rng);
        Bytes x = it % 11 == 0 ? Bytes{1} : oracle::Trim(RandomBytes(rng, 4 * (1 + rng() % (it < 6 ? 66 : 20))));
        SCOPED_TRACE("iteration " + std::to_string(it));
        BigInt v = Make(base);
        v.ExpMod(Make(x), Make(m));
        EXPECT_EQ(Val(v), oracle::Gmp(Op::PowMod, base, x, m));
    }
}

using BigIntPrime = SeededRandom;

TEST_F(BigIntPrime, RandomPrimeProperties)
{
    BigInt p;
    ASSERT_EQ(p.SetRandomPrime(256, 65537, 2), XR_OK);
    Bytes v = Val(p);
    ASSERT_FALSE(v.empty());
    EXPECT_EQ(v[0] & 1, 1);
    EXPECT_LE(BigInt(p).GetBits(true), 256u);
    EXPECT_TRUE(oracle::GmpIsProbablePrime(v));
    const XLONG r = BigInt(p).Mod(65537).GetValue();
    // A remainder above 1 means that 65537 divides neither p nor p - 1, so the exponent has an
    // inverse modulo p - 1, as an RSA key needs.
    EXPECT_GT(r, 1);
    for (XLONG q : {3, 5, 7, 65521}) EXPECT_NE(BigInt(p).Mod(q).GetValue(), 0) << q;

    for (XDWORD bits : {64u, 512u, 1024u}) {
        ASSERT_EQ(p.SetRandomPrime(bits, 3, 2), XR_OK) << bits;
        EXPECT_TRUE(oracle::GmpIsProbablePrime(Val(p))) << bits;
        EXPECT_LT(BigInt(p).GetBits(true), bits + 1);
    }
}

TEST(BigIntPrimeParams, RefusesBadParameters)
{
    struct Case { XDWORD bits, e, step; };
    // Each row spoils one parameter of a valid call: odd or zero steps, an even or zero exponent,
    // and bit counts just outside the range, with 2113 one above the 66-limb capacity.
    const Case aCases[] = {{256, 65537, 1}, {256, 65537, 3}, {256, 65537, 0}, {256, 65536, 2}, {256, 0, 2},
                           {7, 65537, 2}, {2113, 65537, 2}};
    for (const Case& c : aCases) {
        BigInt p;
        EXPECT_EQ(p.SetRandomPrime(c.bits, c.e, c.step), XR_INVALID_PARAM) << c.bits << ' ' << c.e << ' ' << c.step;
    }
    // e = 1: every candidate is 0 modulo e, so no prime is ever accepted.
    BigInt p;
    // The parameters pass the checks here and the search itself fails, hence a different code from
    // the rows above.
    EXPECT_EQ(p.SetRandomPrime(64, 1, 2), XR_ASSERTION);
}

}  // namespace
