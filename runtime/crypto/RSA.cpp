/*
 * Implements RSA key pairs on top of BigInt: making them, applying them to a block, storing them
 * and printing a fingerprint. Encrypt and Decrypt both go through Apply and differ only in
 * exponent and block lengths. GenerateRsaKey stores each candidate in the object and lets CheckKey
 * run both directions on it before accepting. XSave and XLoad mirror each other field by field, so
 * a change to the record layout must be made in both and in GetStreamSize.
 */
#include "crypto/RSA.h"

#include "crypto/MD5.h"
#include "crypto/XRandom.h"
#include "streams/GMemStream.h"

#include <algorithm>
#include <cstring>

namespace {

bool IsOne(const BigInt& v)
{
    BigInt one;
    one.SetValue(1);
    return v.Cmp(one) == 0;
}

// Inverse of a modulo m (both below 2^32, m > 1), or 0 when there is none.
uint64_t InverseMod(uint64_t a, uint64_t m)
{
    // Extended Euclid, keeping t0 * a = r0 and t1 * a = r1 modulo m. For a = 3, m = 7 it ends with
    // r0 = 1 and t0 = -2, returned as 5 (3 * 5 = 15 = 2 * 7 + 1).
    int64_t t0 = 0, t1 = 1;
    int64_t r0 = static_cast<int64_t>(m), r1 = static_cast<int64_t>(a % m);
    while (r1 != 0) {
        int64_t q = r0 / r1;
        int64_t t = t0 - q * t1;
        t0 = t1;
        t1 = t;
        int64_t r = r0 - q * r1;
        r0 = r1;
        r1 = r;
    }
    if (r0 != 1) return 0;
    return static_cast<uint64_t>(t0 < 0 ? t0 + static_cast<int64_t>(m) : t0);
}

// v's bytes, least significant first, into pOut zero-filled to nLength bytes (pOut has room
// for BigInt::kMaxBytes + 4); false when v needs more than nLength bytes.
bool ToKeyBytes(BigInt& v, XBYTE* pOut, int nLength)
{
    std::memset(pOut, 0, BigInt::kMaxBytes + 4);
    const XSHORT nBytes = v.ToArray(pOut, BigInt::kMaxBytes + 4);
    if (nBytes < 0) return false;
    // ToArray writes whole limbs, so bytes past nLength can be mere filling; only a non-zero one
    // means that the number is too long.
    for (int i = nLength; i < nBytes; ++i)
        if (pOut[i] != 0) return false;
    return true;
}

}  // namespace

RSA::RSA(int nModulusSize, int nType)
    : DBlockCipher(static_cast<XSHORT>(nModulusSize / 2), static_cast<XSHORT>(nModulusSize),
                   static_cast<XWORD>(nType)),
      m_bReversed(0), m_dwE(0)
{
}

RSA::~RSA() = default;

XSHORT RSA::GenerateKey()
{
    return GenerateRsaKey(65537);
}

XSHORT RSA::GenerateRsaKey(XDWORD e)
{
    if (8 * int(m_nInBlock) >= 8 * int(m_nOutBlock)) return XR_INVALID_PARAM;
    m_dwE = e;
    const XDWORD nModBits = 8 * static_cast<XDWORD>(m_nOutBlock);
    for (int attempt = 0; attempt < 10; ++attempt) {
        BigInt p, q;
        if (p.SetRandomPrime((nModBits + 1) / 2, e, 2) != XR_OK) continue;
        // q gets the bits that p's size field leaves over: for a 64-byte modulus p is asked for
        // with 256 bits, and q with 512 less p's size.
        if (q.SetRandomPrime(nModBits - p.GetBits(false), e, 2) != XR_OK) continue;
        BigInt pm1(p), qm1(q), g;
        pm1.Add(-1);
        qm1.Add(-1);
        // Gcd overwrites its object, so g is a scratch copy. e must share no factor with p - 1 or
        // q - 1, otherwise it has no inverse modulo phi.
        g = pm1;
        if (g.Gcd(static_cast<XLONG>(e)) != 1) continue;
        g = qm1;
        if (g.Gcd(static_cast<XLONG>(e)) != 1) continue;
        g = p;
        // Also rejects p equal to q, whose common divisor would be p itself.
        if (!IsOne(g.Gcd(q))) continue;
        BigInt n(p);
        n.Mul(q);
        // The primes may be shorter than asked for, so the exact length of the product is tested
        // against the input block.
        if (n.GetBits(true) < 8 * static_cast<XDWORD>(m_nInBlock)) continue;

        // d = e^-1 mod phi = k u + v, where phi = k e + r and e v - u r = 1 (so e d = u phi + 1).
        BigInt phi(pm1);
        phi.Mul(qm1);
        BigInt r(phi), k(phi);
        r.Mod(static_cast<XLONG>(e));
        k.Div(static_cast<XLONG>(e));
        const uint64_t rr = static_cast<XDWORD>(r.GetValue());
        const uint64_t inv = InverseMod(rr, e);
        if (e < 2 || inv == 0) continue;
        // With e = 7 and phi = 40: k = 5, r = 5, inverse 3, so u = 4, v = (4 * 5 + 1) / 7 = 3 and
        // d = 5 * 4 + 3 = 23; 7 * 23 = 161 = 4 * 40 + 1. Both u and v stay below e and so fit one
        // limb, which spares a multiprecision inverse.
        const uint64_t u = (e - inv) % e;
        if (u == 0) continue;
        const uint64_t v = (u * rr + 1) / e;
        BigInt d(k), bv;
        d.Mul(static_cast<XLONG>(u));
        bv.SetValue(static_cast<XLONG>(v));
        d.Add(bv);

        // Stored before the check because CheckKey works on the members; a rejected candidate is
        // replaced by the next attempt or zeroed after the last.
        m_n = n;
        m_d = d;
        if (CheckKey() == XR_OK) return XR_OK;
    }
    m_dwE = 0;
    m_n.SetValue(0);
    m_d.SetValue(0);
    return XR_ASSERTION;
}

XSHORT RSA::Apply(const XBYTE* pIn, XBYTE* pOut, const BigInt& x, int nInLen, int nOutLen)
{
    if (pIn == nullptr || pOut == nullptr) return XR_INVALID_PARAM;
    if (nInLen < 0 || nOutLen < 0) return XR_ASSERTION;
    BigInt m;
    if (m.FromArray(pIn, static_cast<XDWORD>(nInLen)) != XR_OK) return XR_ASSERTION;
    // Exponentiation yields residues below n, so a larger block could not be recovered. An object
    // without a key has n = 0 and refuses every block here.
    if (m.Cmp(m_n) >= 0) return XR_INVALID_FORMAT;
    m.ExpMod(x, m_n);
    const XSHORT nBytes = m.ToArray(pOut, static_cast<XDWORD>(nOutLen));
    if (nBytes < 0) return XR_ASSERTION;
    // ToArray stops at the highest non-zero limb, so the rest of the block is zeroed; the return
    // value still counts only the bytes before this filling.
    std::memset(pOut + nBytes, 0, static_cast<size_t>(nOutLen - nBytes));
    return nBytes;
}

XSHORT RSA::Encrypt(const XBYTE* pIn, XBYTE* pOut)
{
    BigInt e;
    e.SetValue(static_cast<XLONG>(m_dwE));
    return m_bReversed ? Apply(pIn, pOut, e, m_nOutBlock, m_nInBlock)
                       : Apply(pIn, pOut, e, m_nInBlock, m_nOutBlock);
}

XSHORT RSA::Decrypt(const XBYTE* pIn, XBYTE* pOut)
{
    return m_bReversed ? Apply(pIn, pOut, m_d, m_nInBlock, m_nOutBlock)
                       : Apply(pIn, pOut, m_d, m_nOutBlock, m_nInBlock);
}

XSHORT RSA::CheckKey()
{
    // Room for either block size, so that a reversed object reads no further than the buffer.
    constexpr int kRoom = 272;
    if (m_nInBlock < 0 || m_nOutBlock < 0 || std::max(m_nInBlock, m_nOutBlock) > int(BigInt::kMaxBytes))
        return XR_ASSERTION;
    XBYTE plain[kRoom] = {0}, buf[kRoom] = {0};
    GetRandomBytes(plain, m_nInBlock);
    std::memcpy(buf, plain, static_cast<size_t>(m_nInBlock));
    // Works in place, which Apply permits because it copies the input into a BigInt before
    // writing. Success is a byte count and not 0, hence the tests for >= 0.
    XSHORT nResult = Encrypt(buf, buf);
    if (nResult >= 0) nResult = Decrypt(buf, buf);
    if (nResult >= 0)
        nResult = std::memcmp(buf, plain, static_cast<size_t>(m_nInBlock)) == 0 ? XR_OK : XR_ASSERTION;
    // Failures are carried in nResult instead of returning early, so both buffers are wiped on
    // these paths too.
    XWipe(plain, sizeof plain);
    XWipe(buf, sizeof buf);
    return nResult;
}

XSHORT RSA::SetPrivateKey(const BigInt& n, const BigInt& d, XDWORD e)
{
    m_n = n;
    m_d = d;
    m_dwE = e;
    m_wType = static_cast<XWORD>(m_wType & ~XCIPHER_PUBLIC_ONLY);
    return XR_OK;
}

XSHORT RSA::SetPublicKey(const BigInt& n, XDWORD e)
{
    m_n = n;
    m_dwE = e;
    m_wType = static_cast<XWORD>(m_wType | XCIPHER_PUBLIC_ONLY);
    return XR_OK;
}

XSHORT RSA::GetStreamSize(bool bPublicOnly)
{
    // The 8 bytes are type word (2), e (4) and length (2); a private record adds a second length.
    // L = 64 gives 72 or 138.
    return static_cast<XSHORT>(bPublicOnly ? m_nOutBlock + 8 : 2 * m_nOutBlock + 10);
}

XSHORT RSA::XSave(GMemStream* pStream, bool bPublicOnly)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    const int nLength = m_nOutBlock;
    if (nLength < 1 || nLength > kMaxKeyBytes) return XR_ASSERTION;
    XBYTE aN[BigInt::kMaxBytes + 4], aD[BigInt::kMaxBytes + 4];
    // Both numbers are converted before the first write, so one that does not fit leaves the
    // stream untouched.
    bool bFits = ToKeyBytes(m_n, aN, nLength) && (bPublicOnly || ToKeyBytes(m_d, aD, nLength));
    XLONG lCount = 0;
    if (bFits) {
        // The mark comes from the argument and not from m_wType, so a private key can also write
        // its public record: type 13 becomes 0x4D.
        const XSHORT nTypeWord = static_cast<XSHORT>((m_wType & kKeyTypeMask) | (bPublicOnly ? XCIPHER_PUBLIC_ONLY : 0));
        const XSHORT nLen = static_cast<XSHORT>(nLength);
        lCount += pStream->WriteXS(&nTypeWord);
        lCount += pStream->WriteXDW(&m_dwE);
        lCount += pStream->WriteXS(&nLen);
        if (StreamWriteBytes(pStream, aN, nLength)) lCount += nLength;
        if (!bPublicOnly) {
            lCount += pStream->WriteXS(&nLen);
            if (StreamWriteBytes(pStream, aD, nLength)) lCount += nLength;
        }
    }
    XWipe(aD, sizeof aD);
    if (!bFits) return XR_ASSERTION;
    return static_cast<XSHORT>(pStream->Return(lCount));
}

XSHORT RSA::XLoad(GMemStream* pStream)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    XSHORT nTypeWord = 0;
    XLONG lCount = pStream->ReadXS(&nTypeWord);
    if (lCount != 2) return static_cast<XSHORT>(pStream->Return(lCount));
    // The mask ignores the public-only mark, so an object accepts both record forms of its own key
    // type.
    if ((static_cast<XWORD>(nTypeWord) & kKeyTypeMask) != (m_wType & kKeyTypeMask)) return XR_INVALID_FORMAT;
    m_wType = static_cast<XWORD>(nTypeWord);
    const bool bPublic = (static_cast<XWORD>(nTypeWord) & XCIPHER_PUBLIC_ONLY) != 0;

    // Each number is taken only when all its bytes arrived.
    XBYTE aBuf[kMaxKeyBytes];
    XSHORT nResult = XR_OK;
    XDWORD dwE = 0;
    XSHORT nLength = 0;
    lCount += pStream->ReadXDW(&dwE);
    lCount += pStream->ReadXS(&nLength);
    // The stream error is tested first, because nLength means nothing after a failed read; the
    // range test then protects aBuf.
    if (XIsError(pStream->GetErrorCode()))
        nResult = pStream->GetErrorCode();
    else if (nLength < 1 || nLength > kMaxKeyBytes)
        nResult = XR_ASSERTION;
    else if (!StreamReadBytes(pStream, aBuf, nLength))
        nResult = static_cast<XSHORT>(pStream->Return(lCount));
    if (nResult == XR_OK) {
        lCount += nLength;
        m_dwE = dwE;
        m_n.FromArray(aBuf, static_cast<XDWORD>(nLength));
        // A public record ends after n, and m_d keeps its previous value.
        if (!bPublic) {
            lCount += pStream->ReadXS(&nLength);
            if (XIsError(pStream->GetErrorCode()))
                nResult = pStream->GetErrorCode();
            else if (nLength < 1 || nLength > kMaxKeyBytes)
                nResult = XR_ASSERTION;
            else if (!StreamReadBytes(pStream, aBuf, nLength))
                nResult = static_cast<XSHORT>(pStream->Return(lCount));
            if (nResult == XR_OK) {
                lCount += nLength;
                m_d.FromArray(aBuf, static_cast<XDWORD>(nLength));
            }
        }
    }
    XWipe(aBuf, sizeof aBuf);
    if (nResult != XR_OK) return nResult;
    return static_cast<XSHORT>(pStream->Return(lCount));
}

XCHAR* RSA::GetFingerprint(XCHAR* pOut, int nRoom)
{
    if (pOut == nullptr || nRoom < 2 * 16 + 1) return nullptr;
    MD5 md5;
    // Five whole blocks: n's size field never asks for more than 268 bytes.
    XBYTE buf[320] = {0};
    // Must come before GetBits(false): ToArray normalises the size field, so leading zero limbs do
    // not add blocks to the hash.
    m_n.ToArray(buf, 264);
    const XDWORD nBytes = m_n.GetBits(false) / 8;
    // A last partial block is hashed with its zero filling, so 100 bytes take two blocks. The null
    // output only advances the chaining state.
    for (XDWORD off = 0; off < nBytes && off + 64 <= sizeof buf; off += 64) md5.Encrypt(buf + off, nullptr);
    std::memset(buf, 0, sizeof buf);
    // e goes in most significant byte first, unlike n; 65537 gives 00 01 00 01, followed by 60
    // zero bytes.
    for (int i = 0; i < 4; ++i) buf[i] = static_cast<XBYTE>(m_dwE >> (24 - 8 * i));
    XBYTE digest[16];
    md5.Encrypt(buf, digest);
    static const char kHex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        pOut[2 * i] = static_cast<XCHAR>(kHex[digest[i] >> 4]);
        pOut[2 * i + 1] = static_cast<XCHAR>(kHex[digest[i] & 15]);
    }
    pOut[32] = 0;
    return pOut;
}
