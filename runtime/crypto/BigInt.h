// Unsigned multiprecision integers of fixed capacity for the RSA key exchange.
//
// A value lives entirely inside the object (67 limbs of 32 bits, least significant first), so
// no operation touches the heap. The size field says how many bits count: the value occupies
// ((size - 1) div 32) + 1 limbs. Results of arithmetic keep at most 66 limbs (2112 bits).
// The byte form is least significant byte first, in whole limbs on output.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

class ORV_API BigInt {
public:
    static constexpr int kLimbs = 67;         // capacity of a value in 32-bit limbs
    static constexpr int kResultLimbs = 66;   // limbs an arithmetic result keeps
    static constexpr XDWORD kMaxBits = 2112;  // largest random value or prime
    static constexpr XDWORD kMaxBytes = 268;  // most bytes FromArray takes

    // 0 with size 32.
    BigInt();
    BigInt(const BigInt& other);
    BigInt& operator=(const BigInt& other);
    ~BigInt();

    // Copies limbs and size.
    BigInt& SetValue(const BigInt& other);
    // Limb 0 = v taken as unsigned, size 32.
    BigInt& SetValue(XLONG v);
    // Limb 0 as a signed 32-bit number.
    XLONG GetValue() const { return static_cast<XLONG>(m_aLimb[0]); }
    // bExact false: the size field. True: normalises the size and returns the bit length of
    // the value (0 for the value 0).
    XDWORD GetBits(bool bExact);

    // Normalises the size and writes 4 x limb count bytes, least significant first; returns
    // that count, or -101 (nothing written) when it exceeds nRoom.
    XSHORT ToArray(XBYTE* pOut, XDWORD nRoom);
    // Takes nLength bytes, least significant first, as the value with size 8 x nLength; -101 for
    // more than 268 bytes (value unchanged). Zero bytes give the value 0 with size 32.
    XSHORT FromArray(const XBYTE* pIn, XDWORD nLength);

    // A random value of nBits bits (at most 2112): nBits div 8 random bytes from the random
    // byte source, the remaining bits zero; size 32 x ceil(nBits / 32).
    BigInt& SetRandomValue(XDWORD nBits);
    // Searches a probable prime of at most nBits bits that is neither 0 nor 1 modulo e,
    // starting from a random value and advancing by nStep; 0, -106 for bad parameters (nBits
    // outside 8..2112, nStep zero or odd, e even), -101 when no prime was found.
    XSHORT SetRandomPrime(XDWORD nBits, XDWORD e, XDWORD nStep);

    // value + other; size = the larger size, plus 32 when a carry opens a new limb (a carry out
    // of limb 66 is dropped).
    BigInt& Add(const BigInt& other);
    // value - other (other must not be larger); size unchanged.
    BigInt& Sub(const BigInt& other);
    // -1, 0 or 1 as the value is smaller than, equal to or larger than the other.
    int Cmp(const BigInt& other) const;
    // n > 0: multiply by 2^n; n < 0: divide by 2^-n; bits beyond the size are dropped.
    BigInt& Shift(XLONG n);
    // value x other, cut to 66 limbs; size normalised.
    BigInt& Mul(const BigInt& other);
    // Quotient; size normalised. Division by 0 leaves the value unchanged.
    BigInt& Div(const BigInt& other);
    // Remainder; size normalised. Division by 0 leaves the value unchanged.
    BigInt& Mod(const BigInt& other);
    // v > 0 adds v, v < 0 subtracts -v, v = 0 does nothing.
    BigInt& Add(XLONG v);
    // value x v (v taken as unsigned), cut to 66 limbs; size normalised.
    BigInt& Mul(XLONG v);
    // Quotient by v taken as unsigned; v = 0 leaves the value unchanged.
    BigInt& Div(XLONG v);
    // Remainder by v taken as unsigned, size 32; v = 0 leaves the value unchanged.
    BigInt& Mod(XLONG v);
    // Greatest common divisor (gcd(x, 0) = x); size normalised.
    BigInt& Gcd(const BigInt& other);
    // The value becomes gcd(value, v) (v taken as unsigned); returns its limb 0.
    XLONG Gcd(XLONG v);
    // value ^ exponent mod modulus; an exponent of 0 gives 1; size normalised. A modulus of 0
    // leaves the value unchanged.
    BigInt& ExpMod(const BigInt& exponent, const BigInt& modulus);
    // The same with a one-limb exponent taken as unsigned.
    BigInt& ExpMod(XLONG exponent, const BigInt& modulus);

protected:
    // 32 x the number of limbs up to the highest non-zero one (at least 32); not stored.
    XDWORD Normalize() const;
    // Limbs the size field covers (1 to 67).
    int Count() const;
    // Stores n limbs of pSrc as the value with the given size; limbs above become zero.
    void Assign(const XDWORD* pSrc, int n, XDWORD nSize);

    XDWORD m_aLimb[kLimbs];  // the value, least significant limb first
    XDWORD m_nSize;          // bits that count
};
