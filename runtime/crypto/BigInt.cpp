// Fixed-capacity unsigned arithmetic. Division is Knuth's algorithm D on 32-bit digits and
// modular exponentiation with an odd modulus runs in Montgomery form on 64-bit limbs with a
// fixed window; both give exactly the results of the plain schoolbook definitions.
#include "crypto/BigInt.h"

#include "crypto/DBlockCipher.h"
#include "crypto/XRandom.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

using u64 = uint64_t;
using u128 = unsigned __int128;

constexpr int kMaxWide = 2 * BigInt::kLimbs + 6;  // double-length temporaries, 32-bit limbs
// Rounding up gives a modulus with an odd number of 32-bit limbs a last 64-bit limb whose high
// half is zero.
constexpr int kMontLimbs = (BigInt::kLimbs + 1) / 2;  // a modulus in 64-bit limbs

// Limbs up to and including the highest non-zero one (0 for the value 0).
int Used(const XDWORD* a, int n)
{
    while (n > 0 && a[n - 1] == 0) --n;
    return n;
}

// r (na + nb limbs) = a x b; r must not overlap a or b.
void MulRaw(XDWORD* r, const XDWORD* a, int na, const XDWORD* b, int nb)
{
    // Each row below adds into what earlier rows left in r, so r has to start at zero.
    std::memset(r, 0, sizeof(XDWORD) * static_cast<size_t>(na + nb));
    for (int j = 0; j < nb; ++j) {
        u64 c = 0;
        const u64 bj = b[j];
        for (int i = 0; i < na; ++i) {
            // The sum cannot overflow 64 bits: (2^32-1)^2 + 2*(2^32-1) is exactly 2^64-1.
            c += a[i] * bj + r[i + j];
            r[i + j] = static_cast<XDWORD>(c);
            c >>= 32;
        }
        // No earlier row has reached this limb, so the carry is stored rather than added.
        r[na + j] = static_cast<XDWORD>(c);
    }
}

// Knuth D: u (m limbs) divided by v (n limbs, top limb non-zero, m >= n). q receives m - n + 1
// limbs and r receives n limbs; either may be null.
void DivModRaw(const XDWORD* u, int m, const XDWORD* v, int n, XDWORD* q, XDWORD* r)
{
    // The general path reads v[n - 2], which a one-limb divisor does not have. Here k stays below
    // v[0], so each quotient digit fits in 32 bits.
    if (n == 1) {
        u64 k = 0;
        for (int j = m - 1; j >= 0; --j) {
            u64 cur = (k << 32) | u[j];
            if (q != nullptr) q[j] = static_cast<XDWORD>(cur / v[0]);
            k = cur % v[0];
        }
        if (r != nullptr) r[0] = static_cast<XDWORD>(k);
        return;
    }
    const u64 b = u64(1) << 32;
    // Shifting both operands until the divisor's top bit is set keeps the digit estimates below
    // close to the true digit. A zero top limb would make __builtin_clz undefined, hence the
    // precondition on v.
    const int s = __builtin_clz(v[n - 1]);
    XDWORD vn[kMaxWide], un[kMaxWide + 1];
    // The test for s == 0 avoids a shift by 32, which is undefined for a 32-bit operand. The same
    // guard appears wherever limbs are joined below.
    for (int i = n - 1; i > 0; --i)
        vn[i] = (v[i] << s) | (s != 0 ? v[i - 1] >> (32 - s) : 0);
    vn[0] = v[0] << s;
    // The dividend gains one limb for the bits that the shift pushes out of its top.
    un[m] = s != 0 ? u[m - 1] >> (32 - s) : 0;
    for (int i = m - 1; i > 0; --i)
        un[i] = (u[i] << s) | (s != 0 ? u[i - 1] >> (32 - s) : 0);
    un[0] = u[0] << s;
    for (int j = m - n; j >= 0; --j) {
        // The digit is estimated from the top two remainder limbs and the top divisor limb alone;
        // the loop below corrects it with one more limb of each.
        u64 num = (u64(un[j + n]) << 32) | un[j + n - 1];
        u64 qhat = num / vn[n - 1];
        u64 rhat = num - qhat * vn[n - 1];
        // Testing qhat >= b first keeps the product on the right within 64 bits. Once rhat reaches
        // b the loop must stop, because rhat << 32 would no longer fit.
        while (qhat >= b || qhat * vn[n - 2] > ((rhat << 32) | un[j + n - 2])) {
            --qhat;
            rhat += vn[n - 1];
            if (rhat >= b) break;
        }
        // un[j .. j+n] -= qhat x vn
        int64_t t;
        int64_t k = 0;
        for (int i = 0; i < n; ++i) {
            u64 p = qhat * vn[i];
            // k carries both the high half of the previous product and the borrow; t >> 32 is
            // negative when the limb went below zero, so subtracting it raises k.
            t = int64_t(un[i + j]) - k - int64_t(p & 0xFFFFFFFFu);
            un[i + j] = static_cast<XDWORD>(t);
            k = int64_t(p >> 32) - (t >> 32);
        }
        t = int64_t(un[j + n]) - k;
        un[j + n] = static_cast<XDWORD>(t);
        if (t < 0) {  // qhat was one too large: add the divisor back
            --qhat;
            u64 c = 0;
            for (int i = 0; i < n; ++i) {
                c += u64(un[i + j]) + vn[i];
                un[i + j] = static_cast<XDWORD>(c);
                c >>= 32;
            }
            // The carry out of this addition cancels the borrow left by the subtraction, so
            // anything beyond the top limb is dropped.
            un[j + n] += static_cast<XDWORD>(c);
        }
        if (q != nullptr) q[j] = static_cast<XDWORD>(qhat);
    }
    // The remainder is still scaled by 2^s, so it is shifted back down here; the quotient needs no
    // such correction.
    if (r != nullptr)
        for (int i = 0; i < n; ++i) r[i] = (un[i] >> s) | (s != 0 ? un[i + 1] << (32 - s) : 0);
}

// r (nv limbs) = a (na limbs) mod v (nv limbs, top limb non-zero).
void ModRaw(const XDWORD* a, int na, const XDWORD* v, int nv, XDWORD* r)
{
    na = Used(a, na);
    // With a non-zero top limb in v, a shorter value is already below the modulus and is copied
    // with zero padding. This also guarantees the m >= n that DivModRaw needs.
    if (na < nv) {
        std::memset(r, 0, sizeof(XDWORD) * static_cast<size_t>(nv));
        std::memcpy(r, a, sizeof(XDWORD) * static_cast<size_t>(na));
        return;
    }
    DivModRaw(a, na, v, nv, nullptr, r);
}

// Montgomery arithmetic modulo an odd m of k 64-bit limbs, R = 2^(64k).
struct Mont {
    int k;
    u64 m[kMontLimbs];
    // Exists only for odd m. It yields the multiple of m that turns the lowest limb of a running
    // sum into zero.
    u64 mInv;  // -m^-1 mod 2^64
    // R^2 mod m; Mul by it takes x to x * R mod m, the form in which the products are computed.
    u64 r2[kMontLimbs];

    // r = a x b / R mod m, for a, b < m; r may alias a or b.
    void Mul(u64* r, const u64* a, const u64* b) const
    {
        // The sum is built apart from the operands and r is written only in Final, which is what
        // permits aliasing.
        u64 t[kMontLimbs + 2] = {0};
        const int n = k;
        for (int i = 0; i < n; ++i) {
            u128 c = 0;
            const u64 bi = b[i];
            for (int j = 0; j < n; ++j) {
                c += u128(a[j]) * bi + t[j];
                t[j] = static_cast<u64>(c);
                c >>= 64;
            }
            c += t[n];
            t[n] = static_cast<u64>(c);
            t[n + 1] = static_cast<u64>(c >> 64);
            // q makes t + q * m divisible by 2^64. With 4-bit words, m = 7 gives mInv = 9; for t =
            // 5, q = 45 mod 16 = 13 and 5 + 13 * 7 = 96, whose low digit is 0.
            const u64 q = t[0] * mInv;
            // The low word of this sum is zero by the choice of q, so only its carry is kept.
            c = u128(q) * m[0] + t[0];
            c >>= 64;
            for (int j = 1; j < n; ++j) {
                c += u128(q) * m[j] + t[j];
                // Storing one position lower divides by 2^64; after n rounds the total division is
                // by R.
                t[j - 1] = static_cast<u64>(c);
                c >>= 64;
            }
            c += t[n];
            t[n - 1] = static_cast<u64>(c);
            t[n] = t[n + 1] + static_cast<u64>(c >> 64);
        }
        Final(r, t, t[n]);
    }

    // r = a^2 / R mod m, for a < m: the square with each cross product taken once, then REDC.
    void Sqr(u64* r, const u64* a) const
    {
        const int n = k;
        u64 t[2 * kMontLimbs] = {0};
        for (int i = 0; i < n; ++i) {
            u128 c = 0;
            for (int j = i + 1; j < n; ++j) {
                c += u128(a[i]) * a[j] + t[i + j];
                t[i + j] = static_cast<u64>(c);
                c >>= 64;
            }
            // Rows before this one ended below t[i + n], so the carry is simply stored.
            t[i + n] = static_cast<u64>(c);
        }
        // Doubles the cross products by shifting the whole array left one bit. They add up to less
        // than half of R^2, so no bit is lost at the top.
        u64 top = 0;
        for (int i = 0; i < 2 * n; ++i) {
            const u64 v = t[i];
            t[i] = (v << 1) | top;
            top = v >> 63;
        }
        u128 c = 0;
        for (int i = 0; i < n; ++i) {
            // Square i belongs at limb 2i, and its carry has to pass through limb 2i + 1 before
            // the next square is added.
            c += u128(a[i]) * a[i] + t[2 * i];
            t[2 * i] = static_cast<u64>(c);
            c >>= 64;
            c += t[2 * i + 1];
            t[2 * i + 1] = static_cast<u64>(c);
            c >>= 64;
        }
        // Holds the overflow of t[i + n], which has the weight of t[i + n + 1] and is therefore
        // added in the next round. After the last round it is the top word for Final.
        u64 extra = 0;
        for (int i = 0; i < n; ++i) {
            const u64 q = t[i] * mInv;
            u128 cc = 0;
            for (int j = 0; j < n; ++j) {
                cc += u128(q) * m[j] + t[i + j];
                t[i + j] = static_cast<u64>(cc);
                cc >>= 64;
            }
            const u128 s = u128(t[i + n]) + cc + extra;
            t[i + n] = static_cast<u64>(s);
            extra = static_cast<u64>(s >> 64);
        }
        // The rounds have cleared the lower n limbs, so taking the upper half is the division by
        // R.
        Final(r, t + n, extra);
    }

    // r = t (n limbs plus the top word) reduced once: t < 2m, so subtract m when t >= m,
    // without a data-dependent branch.
    void Final(u64* r, const u64* t, u64 topWord) const
    {
        const int n = k;
        u64 d[kMontLimbs];
        u64 borrow = 0;
        for (int j = 0; j < n; ++j) {
            // A negative difference wraps in 128 bits and sets the high word, whose lowest bit
            // then serves as the borrow.
            u128 x = u128(t[j]) - m[j] - borrow;
            d[j] = static_cast<u64>(x);
            borrow = static_cast<u64>(x >> 64) & 1;
        }
        // The mask is all ones when t >= m, that is, when a top word exists or the subtraction
        // needed no borrow. For m = 7, t = 9 gives d = 2 without borrow and 2 is taken; t = 5
        // borrows and stays 5.
        const u64 mask = u64(0) - (u64(topWord != 0) | u64(borrow == 0));
        for (int j = 0; j < n; ++j) r[j] = (d[j] & mask) | (t[j] & ~mask);
    }
};

// Packs limbs in pairs, lowest first; positions at or beyond n32 read as zero, so an odd count is
// padded.
void To64(const XDWORD* a, int n32, u64* r, int k)
{
    for (int i = 0; i < k; ++i) {
        u64 lo = 2 * i < n32 ? a[2 * i] : 0;
        u64 hi = 2 * i + 1 < n32 ? a[2 * i + 1] : 0;
        r[i] = lo | (hi << 32);
    }
}

// Always writes 2k limbs, which is one more than the modulus has when its 32-bit count is odd, so
// the target needs that room.
void To32(const u64* a, int k, XDWORD* r)
{
    for (int i = 0; i < k; ++i) {
        r[2 * i] = static_cast<XDWORD>(a[i]);
        r[2 * i + 1] = static_cast<XDWORD>(a[i] >> 32);
    }
}

// Sets up Montgomery arithmetic for the odd modulus m (n32 limbs, top limb non-zero).
void MontInit(Mont& mt, const XDWORD* m, int n32)
{
    mt.k = (n32 + 1) / 2;
    To64(m, n32, mt.m, mt.k);
    u64 inv = mt.m[0];  // correct to 3 bits; each Newton step doubles that
    // The correct bits go 3, 6, 12, 24, 48, 96, so five steps cover the 64 that are needed.
    for (int i = 0; i < 5; ++i) inv *= 2 - mt.m[0] * inv;
    mt.mInv = u64(0) - inv;
    XDWORD num[4 * kMontLimbs + 1] = {0};
    // Limb 4k has the weight 2^(128k), which is R squared. For k = 2, R is 2^128 and limb 8 stands
    // for 2^256.
    num[4 * mt.k] = 1;  // R^2
    XDWORD rem[BigInt::kLimbs + 1] = {0};
    DivModRaw(num, 4 * mt.k + 1, m, n32, nullptr, rem);
    To64(rem, n32, mt.r2, mt.k);
}

// Returns the w exponent bits starting at bit pos as a number. For x = 45 (101101 in binary), pos
// = 3 and w = 3 give 101, which is 5. Bits beyond the nx limbs count as zero, because the top
// window can reach past the exponent: 512 bits in windows of 5 make 103 windows, or 515 bits.
inline XDWORD ExpBits(const XDWORD* x, int nx, int pos, int w)
{
    XDWORD v = 0;
    for (int i = w - 1; i >= 0; --i) {
        int b = pos + i;
        int limb = b / 32;
        v = (v << 1) | (limb < nx ? (x[limb] >> (b % 32)) & 1 : 0);
    }
    return v;
}

// r (n32 limbs) = base^x mod m with Montgomery multiplication (m odd, > 1, base < m).
void ExpModMont(const XDWORD* base, const XDWORD* x, int nBits, const XDWORD* m, int n32, XDWORD* r)
{
    Mont mt;
    MontInit(mt, m, n32);
    const int k = mt.k;
    // A wider window saves multiplications in the main loop but needs 2^w table entries first, so
    // it pays only for longer exponents. The widest, 6, fills all 64 rows of the table.
    const int w = nBits >= 1536 ? 6 : nBits >= 512 ? 5 : nBits >= 128 ? 4 : nBits >= 24 ? 3 : 1;
    const int nTable = 1 << w;
    u64 table[64][kMontLimbs];
    u64 one[kMontLimbs] = {1};
    u64 b64[kMontLimbs];
    To64(base, n32, b64, k);
    // Entry i holds base^i * R mod m. Entry 0 is therefore R mod m, the Montgomery form of 1, and
    // not the plain number 1.
    mt.Mul(table[0], one, mt.r2);
    mt.Mul(table[1], b64, mt.r2);
    for (int i = 2; i < nTable; ++i) mt.Mul(table[i], table[i - 1], table[1]);
    u64 acc[kMontLimbs], sel[kMontLimbs];
    std::memcpy(acc, table[0], sizeof(u64) * static_cast<size_t>(k));
    const int nx = (nBits + 31) / 32;
    const int nWin = (nBits + w - 1) / w;
    for (int win = nWin - 1; win >= 0; --win) {
        // Squaring w times makes room for the next w exponent bits; the first window skips this
        // since acc is still one. With w = 3, exponent 45 splits into 5 and 5: base^5 becomes
        // base^40, and the next multiplication gives base^45.
        if (win != nWin - 1)
            for (int s = 0; s < w; ++s) mt.Sqr(acc, acc);
        // Read every table entry so that the memory access does not depend on the exponent.
        const XDWORD idx = ExpBits(x, nx, win * w, w);
        std::memset(sel, 0, sizeof(u64) * static_cast<size_t>(k));
        for (int i = 0; i < nTable; ++i) {
            // All ones for the wanted entry and zero for the others, so OR-ing the masked rows
            // leaves just that entry in sel.
            const u64 mask = u64(0) - u64(XDWORD(i) == idx);
            for (int j = 0; j < k; ++j) sel[j] |= table[i][j] & mask;
        }
        // Also done for a zero window, where it multiplies by the form of 1, so the sequence of
        // operations depends on nBits and not on the window values.
        mt.Mul(acc, acc, sel);
    }
    // Multiplying by the plain 1 divides by R once more and brings the result out of Montgomery
    // form.
    mt.Mul(acc, acc, one);
    XDWORD out[2 * kMontLimbs];
    To32(acc, k, out);
    // The result is below m, so the extra limb that To32 may have written is zero and can be left
    // out.
    std::memcpy(r, out, sizeof(XDWORD) * static_cast<size_t>(n32));
    XWipe(table, sizeof table);
    XWipe(acc, sizeof acc);
    XWipe(sel, sizeof sel);
}

// r (n32 limbs) = base^x mod m by square and multiply on double-length products (any m > 1).
void ExpModPlain(const XDWORD* base, const XDWORD* x, int nBits, const XDWORD* m, int n32, XDWORD* r)
{
    // The exponent is read from its top bit down. For 5 (101 in binary) acc becomes base, then
    // base^2, then base^4 * base.
    XDWORD acc[BigInt::kLimbs + 1] = {1};
    XDWORD prod[kMaxWide];
    for (int b = nBits - 1; b >= 0; --b) {
        // The product needs its own buffer because MulRaw must not write over its inputs; ModRaw
        // then brings it back to n32 limbs in acc.
        MulRaw(prod, acc, n32, acc, n32);
        ModRaw(prod, 2 * n32, m, n32, acc);
        if ((x[b / 32] >> (b % 32)) & 1) {
            MulRaw(prod, acc, n32, base, n32);
            ModRaw(prod, 2 * n32, m, n32, acc);
        }
    }
    std::memcpy(r, acc, sizeof(XDWORD) * static_cast<size_t>(n32));
    XWipe(acc, sizeof acc);
    XWipe(prod, sizeof prod);
}

// The odd primes below 65536 (3 to 65521).
struct SmallPrimes {
    // There are 6542 primes below 65536; leaving out 2 gives 6541.
    std::array<XWORD, 6541> a{};
    SmallPrimes()
    {
        static bool composite[65536];
        int n = 0;
        for (int i = 3; i < 65536; i += 2) {
            if (composite[i]) continue;
            a[static_cast<size_t>(n++)] = static_cast<XWORD>(i);
            // A composite below 65536 = 256^2 has a prime factor below 256, so larger primes have
            // nothing left to mark. The limit also keeps i * i within an int. The step of 2i skips
            // even multiples, which the outer loop does not visit.
            if (i < 256)
                for (int j = i * i; j < 65536; j += 2 * i) composite[j] = true;
        }
    }
};

const SmallPrimes& GetSmallPrimes()
{
    // Built on the first call and shared afterwards; C++ runs the initialisation of a local static
    // once, even with several threads.
    static const SmallPrimes s_primes;
    return s_primes;
}

}  // namespace

BigInt::BigInt()
{
    std::memset(m_aLimb, 0, sizeof m_aLimb);
    // The size is in bits, and even the value 0 occupies one limb.
    m_nSize = 32;
}

BigInt::BigInt(const BigInt& other)
{
    std::memcpy(m_aLimb, other.m_aLimb, sizeof m_aLimb);
    m_nSize = other.m_nSize;
}

BigInt& BigInt::operator=(const BigInt& other)
{
    return SetValue(other);
}

BigInt::~BigInt()
{
    XWipe(m_aLimb, sizeof m_aLimb);
}

BigInt& BigInt::SetValue(const BigInt& other)
{
    if (this != &other) {
        std::memcpy(m_aLimb, other.m_aLimb, sizeof m_aLimb);
        m_nSize = other.m_nSize;
    }
    return *this;
}

BigInt& BigInt::SetValue(XLONG v)
{
    // The bit pattern is taken as unsigned, so -1 becomes 4294967295. Add(XLONG) handles negative
    // numbers itself for this reason, while Mul, Div and Mod with an XLONG use the converted
    // value.
    XDWORD w = static_cast<XDWORD>(v);
    Assign(&w, 1, 32);
    return *this;
}

// Limbs covered by the size, rounded up and kept between 1 and kLimbs; a size of 40 bits gives 2.
int BigInt::Count() const
{
    if (m_nSize == 0) return 1;
    return static_cast<int>(std::min<XDWORD>((m_nSize - 1) / 32 + 1, kLimbs));
}

// Computes the smallest whole-limb size that holds the value, at least 32, without storing it; the
// caller decides whether to shrink the object.
XDWORD BigInt::Normalize() const
{
    return 32 * static_cast<XDWORD>(std::max(1, Used(m_aLimb, Count())));
}

// Replaces value and size together. Going through tmp lets pSrc point into this object's own
// limbs. Source limbs beyond the capacity are dropped, and so are limbs that nSize does not cover.
void BigInt::Assign(const XDWORD* pSrc, int n, XDWORD nSize)
{
    XDWORD tmp[kLimbs];
    n = std::min(n, static_cast<int>(kLimbs));
    std::memcpy(tmp, pSrc, sizeof(XDWORD) * static_cast<size_t>(n));
    std::memset(m_aLimb, 0, sizeof m_aLimb);
    std::memcpy(m_aLimb, tmp, sizeof(XDWORD) * static_cast<size_t>(n));
    m_nSize = nSize;
    // Limbs above the size never hold anything.
    for (int i = Count(); i < kLimbs; ++i) m_aLimb[i] = 0;
}

XDWORD BigInt::GetBits(bool bExact)
{
    if (!bExact) return m_nSize;
    // Asking for the exact count also shrinks the stored size, which is why this method is not
    // const.
    m_nSize = Normalize();
    int n = Used(m_aLimb, Count());
    // __builtin_clz is undefined for 0, so the value 0 is answered separately. For the value 5 the
    // line below gives 32 - 29 = 3.
    if (n == 0) return 0;
    return 32 * static_cast<XDWORD>(n - 1) + 32 - static_cast<XDWORD>(__builtin_clz(m_aLimb[n - 1]));
}

XSHORT BigInt::ToArray(XBYTE* pOut, XDWORD nRoom)
{
    // The size is trimmed before the room check, so it changes even when the call fails. Output is
    // little-endian in whole limbs: 0x0102 is written as 02 01 00 00 and returns 4.
    m_nSize = Normalize();
    const int n = Count();
    const XDWORD nBytes = 4 * static_cast<XDWORD>(n);
    if (pOut == nullptr || nBytes > nRoom) return XR_ASSERTION;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < 4; ++j) pOut[4 * i + j] = static_cast<XBYTE>(m_aLimb[i] >> (8 * j));
    return static_cast<XSHORT>(nBytes);
}

XSHORT BigInt::FromArray(const XBYTE* pIn, XDWORD nLength)
{
    if (nLength > kMaxBytes || (pIn == nullptr && nLength != 0)) return XR_ASSERTION;
    std::memset(m_aLimb, 0, sizeof m_aLimb);
    for (XDWORD i = 0; i < nLength; ++i) m_aLimb[i / 4] |= XDWORD(pIn[i]) << (8 * (i % 4));
    // The size follows the input length, leading zero bytes included: 3 bytes give 24 bits. It is
    // not trimmed to the value here.
    m_nSize = nLength == 0 ? 32 : 8 * nLength;
    return XR_OK;
}

BigInt& BigInt::SetRandomValue(XDWORD nBits)
{
    const XDWORD b = std::min(nBits, kMaxBits);
    XBYTE bytes[kMaxBits / 8];
    // Only whole bytes are drawn while the size is rounded up to whole limbs. For nBits = 100 that
    // is 12 random bytes, or 96 bits, in a size of 128.
    const int nBytes = static_cast<int>(b / 8);
    GetRandomBytes(bytes, nBytes);
    std::memset(m_aLimb, 0, sizeof m_aLimb);
    for (int i = 0; i < nBytes; ++i) m_aLimb[i / 4] |= XDWORD(bytes[i]) << (8 * (i % 4));
    m_nSize = std::max<XDWORD>(32, 32 * ((b + 31) / 32));
    XWipe(bytes, sizeof bytes);
    return *this;
}

XSHORT BigInt::SetRandomPrime(XDWORD nBits, XDWORD e, XDWORD nStep)
{
    // The step must be even because the search starts from an odd value and has to stay on odd
    // ones.
    if (nBits < 8 || nBits > kMaxBits || nStep == 0 || (nStep & 1) != 0 || (e & 1) == 0)
        return XR_INVALID_PARAM;
    const SmallPrimes& primes = GetSmallPrimes();
    // A candidate that is itself in the table has remainder 0 and is rejected. Short values
    // therefore use only the first 54 entries, 3 to 257, since the whole table would rule out
    // every prime below 65536.
    const int nPrimes = nBits > 16 ? 6541 : 54;

    SetRandomValue(nBits);
    // When nBits is a multiple of 32 this clears the top bit, which leaves headroom for the steps
    // added below.
    m_aLimb[(nBits - 1) / 32] &= 0x7FFFFFFFu;
    m_aLimb[0] |= 1;

    // Remainders of the value modulo the small primes and modulo e, kept up to date by step.
    XDWORD aRem[6541], aStep[6541];
    const int n = Count();
    for (int p = 0; p < nPrimes; ++p) {
        const XDWORD d = primes.a[static_cast<size_t>(p)];
        XDWORD r = 0;
        // Folds in the limbs from the top down; r stays below d, so the 64-bit intermediate cannot
        // overflow.
        for (int i = n - 1; i >= 0; --i) r = static_cast<XDWORD>(((u64(r) << 32) | m_aLimb[i]) % d);
        aRem[p] = r;
        aStep[p] = nStep % d;
    }
    u64 remE = 0;
    for (int i = n - 1; i >= 0; --i) remE = ((remE << 32) | m_aLimb[i]) % e;
    const u64 stepE = nStep % e;

    BigInt step;
    step.m_aLimb[0] = nStep;
    for (int c = 0; c < 4096; ++c) {
        if (GetBits(true) > nBits) return XR_ASSERTION;
        // The step comes before the tests, so the random starting value itself is not a candidate.
        Add(step);
        bool bSieved = true;
        for (int p = 0; p < nPrimes; ++p) {
            // Both terms are below d, so one subtraction is enough. For d = 7, remainder 5 and
            // step 4 give 9, then 2.
            XDWORD r = aRem[p] + aStep[p];
            const XDWORD d = primes.a[static_cast<size_t>(p)];
            if (r >= d) r -= d;
            aRem[p] = r;
            // The loop carries on after a hit, because all remainders must move with the value or
            // later candidates would be sieved wrongly.
            if (r == 0) bSieved = false;
        }
        remE = (remE + stepE) % e;
        // Remainder 0 means that e divides the candidate, and 1 that e divides the candidate minus
        // one; in that case e would have no inverse modulo that number.
        if (!bSieved || remE <= 1) continue;

        // Fermat test: ten random bases below 65536.
        BigInt pm1(*this);
        pm1.Add(-1);
        bool bPrime = true;
        for (int round = 0; round < 10 && bPrime; ++round) {
            XBYTE b2[2];
            GetRandomBytes(b2, 2);
            BigInt base;
            base.SetValue(static_cast<XLONG>(b2[0] | (b2[1] << 8)));
            base.ExpMod(pm1, *this);
            bPrime = Used(base.m_aLimb, base.Count()) == 1 && base.m_aLimb[0] == 1;
        }
        if (bPrime) return XR_OK;
    }
    return XR_ASSERTION;
}

BigInt& BigInt::Add(const BigInt& other)
{
    const int na = Count(), nb = other.Count();
    const int n = std::max(na, nb);
    XDWORD r[kLimbs + 1];
    u64 c = 0;
    for (int i = 0; i < n; ++i) {
        c += u64(i < na ? m_aLimb[i] : 0) + (i < nb ? other.m_aLimb[i] : 0);
        r[i] = static_cast<XDWORD>(c);
        c >>= 32;
    }
    XDWORD nSize = std::max(m_nSize, other.m_nSize);
    int nOut = n;
    // A carry opens a new limb while there is room: 0xFFFFFFFF + 1 becomes the limbs 0 and 1 with
    // size 64. At kResultLimbs limbs the carry is dropped and the value wraps.
    if (c != 0 && n < kResultLimbs) {
        r[n] = static_cast<XDWORD>(c);
        nOut = n + 1;
        nSize += 32;
    }
    Assign(r, nOut, nSize);
    return *this;
}

// Keeps this object's limb count and size, so a larger subtrahend wraps around: 3 - 5 in one limb
// gives 0xFFFFFFFE.
BigInt& BigInt::Sub(const BigInt& other)
{
    const int na = Count(), nb = other.Count();
    const int n = std::max(na, nb);
    XDWORD r[kLimbs];
    int64_t borrow = 0;
    for (int i = 0; i < n; ++i) {
        int64_t d = int64_t(i < na ? m_aLimb[i] : 0) - int64_t(i < nb ? other.m_aLimb[i] : 0) - borrow;
        r[i] = static_cast<XDWORD>(d);
        borrow = d < 0 ? 1 : 0;
    }
    Assign(r, na, m_nSize);
    return *this;
}

int BigInt::Cmp(const BigInt& other) const
{
    // Comparing used limbs makes the result independent of the stored sizes, so equal values with
    // different sizes compare as 0.
    const int na = Used(m_aLimb, Count()), nb = Used(other.m_aLimb, other.Count());
    if (na != nb) return na < nb ? -1 : 1;
    for (int i = na - 1; i >= 0; --i)
        if (m_aLimb[i] != other.m_aLimb[i]) return m_aLimb[i] < other.m_aLimb[i] ? -1 : 1;
    return 0;
}

// Shifts left for positive n and right for negative n within the current limbs; the size does not
// grow. In one limb, 0x80000001 shifted by 1 gives 2. A distance of the full width or more gives
// 0.
BigInt& BigInt::Shift(XLONG n)
{
    const int nc = Count();
    const int64_t nBits = int64_t(32) * nc;
    // Widening first keeps the negation defined for the smallest 32-bit value.
    const int64_t s = n < 0 ? -int64_t(n) : int64_t(n);
    XDWORD r[kLimbs] = {0};
    if (n != 0 && s < nBits) {
        const int q = static_cast<int>(s / 32), b = static_cast<int>(s % 32);
        for (int i = 0; i < nc; ++i) {
            if (n > 0) {
                int src = i - q;
                if (src < 0) continue;
                r[i] = (m_aLimb[src] << b) | (b != 0 && src > 0 ? m_aLimb[src - 1] >> (32 - b) : 0);
            } else {
                int src = i + q;
                if (src >= nc) continue;
                r[i] = (m_aLimb[src] >> b) | (b != 0 && src + 1 < nc ? m_aLimb[src + 1] << (32 - b) : 0);
            }
        }
    } else if (n == 0) {
        return *this;
    }
    Assign(r, nc, m_nSize);
    return *this;
}

BigInt& BigInt::Mul(const BigInt& other)
{
    const int na = std::max(1, Used(m_aLimb, Count()));
    const int nb = std::max(1, Used(other.m_aLimb, other.Count()));
    XDWORD prod[kMaxWide];
    MulRaw(prod, m_aLimb, na, other.m_aLimb, nb);
    // Limbs of the product beyond kResultLimbs are cut off, so the result is then the product
    // modulo 2^(32 * kResultLimbs).
    const int n = std::min(na + nb, static_cast<int>(kResultLimbs));
    Assign(prod, n, 32 * static_cast<XDWORD>(std::max(1, Used(prod, n))));
    return *this;
}

BigInt& BigInt::Div(const BigInt& other)
{
    const int nb = Used(other.m_aLimb, other.Count());
    // Division by zero leaves the value as it is and reports nothing; Mod and ExpMod treat a zero
    // modulus the same way.
    if (nb == 0) return *this;
    const int na = Used(m_aLimb, Count());
    XDWORD q[kLimbs + 1] = {0};
    if (na >= nb) DivModRaw(m_aLimb, na, other.m_aLimb, nb, q, nullptr);
    // Matches the digits DivModRaw writes: 5 limbs by 2 limbs give up to 4. A shorter dividend
    // gives the single limb 0.
    const int n = na >= nb ? na - nb + 1 : 1;
    Assign(q, n, 32 * static_cast<XDWORD>(std::max(1, Used(q, n))));
    return *this;
}

BigInt& BigInt::Mod(const BigInt& other)
{
    const int nb = Used(other.m_aLimb, other.Count());
    if (nb == 0) return *this;
    XDWORD r[kLimbs + 1] = {0};
    ModRaw(m_aLimb, Count(), other.m_aLimb, nb, r);
    Assign(r, nb, 32 * static_cast<XDWORD>(std::max(1, Used(r, nb))));
    return *this;
}

BigInt& BigInt::Add(XLONG v)
{
    if (v == 0) return *this;
    BigInt t;
    if (v > 0) {
        t.SetValue(v);
        return Add(t);
    }
    // The magnitude is formed in 64 bits and written straight into the limb, because SetValue
    // would take a negative number as a large unsigned one.
    t.m_aLimb[0] = static_cast<XDWORD>(-int64_t(v));
    return Sub(t);
}

BigInt& BigInt::Mul(XLONG v)
{
    BigInt t;
    t.SetValue(v);
    return Mul(t);
}

BigInt& BigInt::Div(XLONG v)
{
    BigInt t;
    t.SetValue(v);
    return Div(t);
}

BigInt& BigInt::Mod(XLONG v)
{
    if (v == 0) return *this;
    BigInt t;
    t.SetValue(v);
    Mod(t);
    m_nSize = 32;
    return *this;
}

BigInt& BigInt::Gcd(const BigInt& other)
{
    BigInt a(*this), b(other);
    // Euclid's algorithm: (48, 18) becomes (18, 12), (12, 6), (6, 0), and a = 6 is the result. If
    // other is 0, the loop does not run and the value stays.
    while (Used(b.m_aLimb, b.Count()) != 0) {
        a.Mod(b);
        BigInt t(a);
        a = b;
        b = t;
    }
    const int n = Used(a.m_aLimb, a.Count());
    Assign(a.m_aLimb, std::max(1, n), 32 * static_cast<XDWORD>(std::max(1, n)));
    return *this;
}

// The object itself is replaced by the divisor, which is then returned.
XLONG BigInt::Gcd(XLONG v)
{
    BigInt t;
    t.SetValue(v);
    Gcd(t);
    return GetValue();
}

BigInt& BigInt::ExpMod(const BigInt& exponent, const BigInt& modulus)
{
    const int nm = Used(modulus.m_aLimb, modulus.Count());
    if (nm == 0) return *this;
    const int nx = Used(exponent.m_aLimb, exponent.Count());
    XDWORD r[kLimbs + 1] = {0};
    if (nx == 0) {
        r[0] = 1;
        Assign(r, 1, 32);
        return *this;
    }
    // Everything is 0 modulo 1, and both exponentiation routines expect a modulus above 1.
    if (nm == 1 && modulus.m_aLimb[0] == 1) {
        Assign(r, 1, 32);
        return *this;
    }
    XDWORD base[kLimbs + 1] = {0};
    // Both routines need a base below the modulus.
    ModRaw(m_aLimb, Count(), modulus.m_aLimb, nm, base);
    XDWORD x[kLimbs];
    // The value is overwritten only after the computation, so exponent or modulus may be this same
    // object.
    std::memcpy(x, exponent.m_aLimb, sizeof x);
    // Exact bit length of the exponent; 65537 has 15 leading zeros in its one limb and gives 17.
    const int nBits = 32 * (nx - 1) + 32 - __builtin_clz(x[nx - 1]);
    // Montgomery form needs an inverse of the modulus modulo 2^64, which an even modulus lacks, so
    // even ones take the division-based routine.
    if (modulus.m_aLimb[0] & 1)
        ExpModMont(base, x, nBits, modulus.m_aLimb, nm, r);
    else
        ExpModPlain(base, x, nBits, modulus.m_aLimb, nm, r);
    Assign(r, nm, 32 * static_cast<XDWORD>(std::max(1, Used(r, nm))));
    XWipe(base, sizeof base);
    XWipe(x, sizeof x);
    XWipe(r, sizeof r);
    return *this;
}

BigInt& BigInt::ExpMod(XLONG exponent, const BigInt& modulus)
{
    BigInt t;
    t.SetValue(exponent);
    return ExpMod(t, modulus);
}
