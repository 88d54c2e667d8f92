/*
 * Runs the MD5 compression function in two ways over the same helpers. The key object keeps its
 * chaining state between Encrypt calls, so a caller feeds blocks one by one and asks for the state
 * at the end; Clear starts a new chain. ComputeMD5Hash works on local state instead and adds the
 * padding and length that the key object leaves out.
 */
#include "crypto/MD5.h"

#include <cstring>

namespace {

constexpr XDWORD kInit[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};

// Sine-derived additive constants of RFC 1321.
constexpr XDWORD kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must stay within 1 to 31, since a shift by 32 is undefined; the kShift entries run from 4 to
// 23.
inline XDWORD Rotl(XDWORD x, int n) { return (x << n) | (x >> (32 - n)); }

void LoadBlock(const XBYTE* p, XDWORD* x)
{
    // Building each word by shifts gives the same result on hosts of either byte order.
    for (int i = 0; i < 16; ++i)
        x[i] = XDWORD(p[4 * i]) | (XDWORD(p[4 * i + 1]) << 8) | (XDWORD(p[4 * i + 2]) << 16) |
               (XDWORD(p[4 * i + 3]) << 24);
}

void StoreState(const XDWORD* s, XBYTE* p)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) p[4 * i + j] = static_cast<XBYTE>(s[i] >> (8 * j));
}

// The four rounds of sixteen steps of RFC 1321 on one block of sixteen words.
void Compress(XDWORD* s, const XDWORD* x)
{
    XDWORD a = s[0], b = s[1], c = s[2], d = s[3];
    for (int i = 0; i < 64; ++i) {
        XDWORD f;
        int k;
        // The round picks the mixing function and the order in which the words are read: step 17
        // is in round 1 and takes word (5 * 17 + 1) & 15 = 6.
        switch (i >> 4) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        case 1: f = (b & d) | (c & ~d); k = (5 * i + 1) & 15; break;
        case 2: f = b ^ c ^ d; k = (3 * i + 5) & 15; break;
        default: f = c ^ (b | ~d); k = (7 * i) & 15; break;
        }
        XDWORD t = d;
        d = c;
        c = b;
        // a still holds its old value here, and f was computed before the registers moved; a takes
        // the old d only afterwards.
        b = b + Rotl(a + f + kT[i] + x[k], kShift[i >> 4][i & 3]);
        a = t;
    }
    s[0] += a;
    s[1] += b;
    s[2] += c;
    s[3] += d;
}

}  // namespace

MD5::MD5() : DBlockCipher(64, 16, XCIPHER_MD5)
{
    MD5::Clear();
}

MD5::~MD5() = default;

void MD5::Clear()
{
    std::memset(m_aBlock, 0, sizeof m_aBlock);
    std::memcpy(m_aState, kInit, sizeof m_aState);
}

XSHORT MD5::Encrypt(const XBYTE* pIn, XBYTE* pOut)
{
    // The block is loaded before any output is written, so pIn and pOut may be the same buffer. A
    // null pIn reads the state without advancing it.
    if (pIn != nullptr) {
        LoadBlock(pIn, m_aBlock);
        Compress(m_aState, m_aBlock);
    }
    if (pOut != nullptr) StoreState(m_aState, pOut);
    return XR_OK;
}

_SMD5Checksum* ComputeMD5Hash(const XBYTE* pData, unsigned int nLength, _SMD5Checksum* pOut)
{
    if (pOut == nullptr || (pData == nullptr && nLength != 0)) return nullptr;
    XDWORD state[4], x[16];
    std::memcpy(state, kInit, sizeof state);
    unsigned int nWhole = nLength & ~63u;
    for (unsigned int i = 0; i < nWhole; i += 64) {
        LoadBlock(pData + i, x);
        Compress(state, x);
    }
    // Padding: 0x80, zeros up to 56 modulo 64, the bit count least significant byte first.
    XBYTE tail[128] = {0};
    unsigned int nRest = nLength - nWhole;
    if (nRest != 0) std::memcpy(tail, pData + nWhole, nRest);
    tail[nRest] = 0x80;
    // The 0x80 byte and the 8-byte count must fit behind the rest: 55 bytes fill one block exactly
    // (55 + 1 + 8 = 64), 56 need a second.
    unsigned int nTail = nRest < 56 ? 64 : 128;
    // Widened before multiplying, as the bit count of 2^29 bytes or more exceeds 32 bits.
    uint64_t nBits = uint64_t(nLength) * 8;
    for (int j = 0; j < 8; ++j) tail[nTail - 8 + j] = static_cast<XBYTE>(nBits >> (8 * j));
    for (unsigned int i = 0; i < nTail; i += 64) {
        LoadBlock(tail + i, x);
        Compress(state, x);
    }
    StoreState(state, pOut->aDigest);
    return pOut;
}
