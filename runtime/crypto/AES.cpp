// Table-driven FIPS-197. The lookup tables are computed at build time from the S-box.
#include "crypto/AES.h"

#include "crypto/XRandom.h"
#include "streams/GMemStream.h"

#include <array>
#include <cstring>

namespace {

using Table = std::array<XDWORD, 256>;

// Encrypts and decrypts single 16-byte AES blocks with lookup tables that the compiler computes
// from field arithmetic. SetKey is the centre: GenerateKey and XLoad both end in it, and it
// derives the encryption and decryption round keys together. Encrypt and Decrypt only read those
// round keys and refuse to work until they are set. XSave and XLoad carry the key itself in a
// small record, and the round keys are derived again on loading.
constexpr XBYTE XTime(XBYTE x) { return static_cast<XBYTE>((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

// Multiplies in GF(2^8) by shift and add, where adding is XOR. GfMul(0x80, 3) takes 0x80 for the
// low bit, doubles it to 0x1B, and returns 0x80 ^ 0x1B = 0x9B.
constexpr XBYTE GfMul(XBYTE a, XBYTE b)
{
    XBYTE r = 0;
    while (b != 0) {
        if (b & 1) r ^= a;
        a = XTime(a);
        b >>= 1;
    }
    return r;
}

constexpr XBYTE Rotl8(XBYTE x, int n) { return static_cast<XBYTE>((x << n) | (x >> (8 - n))); }

// S-box: multiplicative inverse in GF(2^8) followed by the affine map.
constexpr std::array<XBYTE, 256> MakeSbox()
{
    std::array<XBYTE, 256> s{};
    // q stays the inverse of p throughout: p is multiplied by 3 while q is divided by 3. Since 3
    // generates all 255 nonzero elements, the loop fills every entry but 0 before p returns to 1.
    // The first pass gives p = 3, q = 0xF6 and s[3] = 0x7B.
    XBYTE p = 1, q = 1;
    do {
        p = static_cast<XBYTE>(p ^ (p << 1) ^ ((p & 0x80) ? 0x1B : 0));  // p *= 3
        q ^= static_cast<XBYTE>(q << 1);                                   // q /= 3
        q ^= static_cast<XBYTE>(q << 2);
        q ^= static_cast<XBYTE>(q << 4);
        if (q & 0x80) q ^= 0x09;
        s[p] = static_cast<XBYTE>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4) ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and p does not reach it, so its entry is set by hand.
    s[0] = 0x63;
    return s;
}

constexpr std::array<XBYTE, 256> MakeInvSbox(const std::array<XBYTE, 256>& s)
{
    std::array<XBYTE, 256> r{};
    // The S-box is a permutation, so every entry of r gets written exactly once.
    for (int i = 0; i < 256; ++i) r[s[i]] = static_cast<XBYTE>(i);
    return r;
}

constexpr std::array<XBYTE, 256> kS = MakeSbox();
constexpr std::array<XBYTE, 256> kSi = MakeInvSbox(kS);

constexpr XDWORD Word(XBYTE a, XBYTE b, XBYTE c, XBYTE d)
{
    return (XDWORD(a) << 24) | (XDWORD(b) << 16) | (XDWORD(c) << 8) | XDWORD(d);
}

constexpr XDWORD Rotr(XDWORD x, int n) { return (x >> n) | (x << (32 - n)); }

// Round tables: column n of MixColumns (or its inverse) applied to the substituted byte,
// rotated for the byte's row.
constexpr Table MakeRound(bool bInverse, int nRot)
{
    Table t{};
    for (int i = 0; i < 256; ++i) {
        XDWORD w;
        if (!bInverse) {
            XBYTE s = kS[i];
            // For i = 0 the S-box gives 0x63, and the word becomes 0xC66363A5. The table for the
            // next row holds it rotated by one byte, 0xA5C66363.
            w = Word(GfMul(s, 2), s, s, GfMul(s, 3));
        } else {
            XBYTE s = kSi[i];
            w = Word(GfMul(s, 14), GfMul(s, 9), GfMul(s, 13), GfMul(s, 11));
        }
        // Rotation by 0 is kept out of Rotr, where it would shift a 32-bit value by 32, which is
        // undefined.
        t[i] = nRot == 0 ? w : Rotr(w, 8 * nRot);
    }
    return t;
}

// Last-round tables: the substituted byte alone, in the byte position of its row.
constexpr Table MakeLast(bool bInverse, int nRow)
{
    Table t{};
    // Row 0 lands in the top byte and row 3 in the lowest, so four lookups can be joined by XOR
    // without overlapping.
    for (int i = 0; i < 256; ++i) t[i] = XDWORD(bInverse ? kSi[i] : kS[i]) << (24 - 8 * nRow);
    return t;
}

// Key conversion tables: InvMixColumns of a raw byte (no substitution).
constexpr Table MakeInvMix(int nRot)
{
    Table t{};
    for (int i = 0; i < 256; ++i) {
        XBYTE b = static_cast<XBYTE>(i);
        // Uses the same factors as the inverse round tables, so Td0[i] equals Tk0[kSi[i]].
        XDWORD w = Word(GfMul(b, 14), GfMul(b, 9), GfMul(b, 13), GfMul(b, 11));
        t[i] = nRot == 0 ? w : Rotr(w, 8 * nRot);
    }
    return t;
}

constexpr Table Te0 = MakeRound(false, 0), Te1 = MakeRound(false, 1), Te2 = MakeRound(false, 2),
                Te3 = MakeRound(false, 3);
constexpr Table Tf0 = MakeLast(false, 0), Tf1 = MakeLast(false, 1), Tf2 = MakeLast(false, 2),
                Tf3 = MakeLast(false, 3);
constexpr Table Td0 = MakeRound(true, 0), Td1 = MakeRound(true, 1), Td2 = MakeRound(true, 2),
                Td3 = MakeRound(true, 3);
constexpr Table Tg0 = MakeLast(true, 0), Tg1 = MakeLast(true, 1), Tg2 = MakeLast(true, 2),
                Tg3 = MakeLast(true, 3);
constexpr Table Tk0 = MakeInvMix(0), Tk1 = MakeInvMix(1), Tk2 = MakeInvMix(2), Tk3 = MakeInvMix(3);

// Assembles the word high byte first, whatever the byte order of the machine, and needs no
// alignment of p.
inline XDWORD Load(const XBYTE* p) { return Word(p[0], p[1], p[2], p[3]); }

inline void Store(XBYTE* p, XDWORD w)
{
    p[0] = static_cast<XBYTE>(w >> 24);
    p[1] = static_cast<XBYTE>(w >> 16);
    p[2] = static_cast<XBYTE>(w >> 8);
    p[3] = static_cast<XBYTE>(w);
}

inline XDWORD SubWord(XDWORD w)
{
    return Word(kS[w >> 24], kS[(w >> 16) & 0xFF], kS[(w >> 8) & 0xFF], kS[w & 0xFF]);
}

// FIPS-197 key expansion; nLength is 16, 24 or 32.
void ExpandEnc(const XBYTE* pKey, int nLength, AES::SKey& key)
{
    // Keys of 16, 24 and 32 bytes give nk = 4, 6, 8, then 10, 12, 14 rounds and 44, 52, 60 words.
    // aRound has to hold the largest of these.
    const int nk = nLength / 4;
    const int nr = nk + 6;
    const int nWords = 4 * (nr + 1);
    XDWORD* w = key.aRound;
    for (int i = 0; i < nk; ++i) w[i] = Load(pKey + 4 * i);
    XBYTE rcon = 1;
    for (int i = nk; i < nWords; ++i) {
        XDWORD t = w[i - 1];
        if (i % nk == 0) {
            // The first word of each key-sized group is rotated by one byte, substituted and mixed
            // with the round constant in its top byte.
            t = SubWord((t << 8) | (t >> 24)) ^ (XDWORD(rcon) << 24);
            // The constant doubles in the field, not as a plain integer: with 16-byte keys it goes
            // past 0x80 to 0x1B and 0x36.
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Reached only with 32-byte keys, at words 12, 20, 28 and so on.
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    key.nRounds = nr;
    key.bSet = 1;
}

// Equivalent inverse cipher key: round keys in reverse order, InvMixColumns on the inner ones.
void ExpandDec(const AES::SKey& enc, AES::SKey& dec)
{
    const int nr = enc.nRounds;
    // Reverses the order of the rounds but not of the four words within one. With 10 rounds, words
    // 0 to 3 come from words 40 to 43.
    for (int r = 0; r <= nr; ++r)
        for (int c = 0; c < 4; ++c) dec.aRound[4 * r + c] = enc.aRound[4 * (nr - r) + c];
    // The first and last round keys are left alone, because no column mixing stands next to them.
    // Converting the others lets Decrypt use the same loop shape as Encrypt.
    for (int i = 4; i < 4 * nr; ++i) {
        XDWORD w = dec.aRound[i];
        dec.aRound[i] = Tk0[w >> 24] ^ Tk1[(w >> 16) & 0xFF] ^ Tk2[(w >> 8) & 0xFF] ^ Tk3[w & 0xFF];
    }
    dec.nRounds = nr;
    dec.bSet = 1;
}

}  // namespace

AES::AES(XLONG nKeyLength, XWORD wType) : DBlockCipher(16, 16, wType)
{
    std::memset(m_aKey, 0, sizeof m_aKey);
    std::memset(&m_keyEnc, 0, sizeof m_keyEnc);
    // Zeroing also clears bSet in both schedules, which is what makes Encrypt and Decrypt refuse
    // before a key is set.
    std::memset(&m_keyDec, 0, sizeof m_keyDec);
    m_nKeyLength = nKeyLength;
}

AES::AES(const AES& other) : DBlockCipher(other)
{
    std::memcpy(m_aKey, other.m_aKey, sizeof m_aKey);
    m_keyEnc = other.m_keyEnc;
    m_keyDec = other.m_keyDec;
    m_nKeyLength = other.m_nKeyLength;
}

AES& AES::operator=(const AES& other)
{
    if (this != &other) {
        DBlockCipher::operator=(other);
        std::memcpy(m_aKey, other.m_aKey, sizeof m_aKey);
        m_keyEnc = other.m_keyEnc;
        m_keyDec = other.m_keyDec;
        m_nKeyLength = other.m_nKeyLength;
    }
    return *this;
}

AES::~AES()
{
    AES::Clear();
}

void AES::Clear()
{
    // The key and everything derived from it go, but m_nKeyLength stays, so a new key can be
    // generated afterwards.
    XWipe(m_aKey, sizeof m_aKey);
    XWipe(&m_keyEnc, sizeof m_keyEnc);
    XWipe(&m_keyDec, sizeof m_keyDec);
}

XSHORT AES::SetKey(const XBYTE* pKey, int nLength)
{
    // A rejected call returns before touching any member, so an earlier key remains usable.
    if (pKey == nullptr || (nLength != 16 && nLength != 24 && nLength != 32)) return XR_ASSERTION;
    SKey enc, dec;
    ExpandEnc(pKey, nLength, enc);
    ExpandDec(enc, dec);
    // GenerateKey and XLoad pass m_aKey itself, and memcpy must not be given overlapping buffers.
    if (pKey != m_aKey) std::memcpy(m_aKey, pKey, static_cast<size_t>(nLength));
    m_keyEnc = enc;
    m_keyDec = dec;
    // The local schedules contain key material and would otherwise stay behind on the stack.
    XWipe(&enc, sizeof enc);
    XWipe(&dec, sizeof dec);
    return XR_OK;
}

XSHORT AES::GenerateKey()
{
    // The constructor takes the length unchecked, so it is tested here before it is used as a byte
    // count.
    if (m_nKeyLength != 16 && m_nKeyLength != 24 && m_nKeyLength != 32) return XR_ASSERTION;
    GetRandomBytes(m_aKey, m_nKeyLength);
    return SetKey(m_aKey, m_nKeyLength);
}

XSHORT AES::GetStreamSize(bool)
{
    // The 4 is the type and the length, two bytes each; a 16-byte key gives 20.
    return static_cast<XSHORT>(m_nKeyLength + 4);
}

XSHORT AES::XSave(GMemStream* pStream, bool)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    // Bounds the read from m_aKey and keeps the length within the 16-bit field written below.
    if (m_nKeyLength < 0 || m_nKeyLength > static_cast<XLONG>(sizeof m_aKey)) return XR_ASSERTION;
    const XWORD wType = m_wType;
    const XWORD wLength = static_cast<XWORD>(m_nKeyLength);
    XLONG lCount = pStream->WriteXW(&wType);
    lCount += pStream->WriteXW(&wLength);
    if (StreamWriteBytes(pStream, m_aKey, m_nKeyLength)) lCount += m_nKeyLength;
    return static_cast<XSHORT>(pStream->Return(lCount));
}

XSHORT AES::XLoad(GMemStream* pStream)
{
    if (pStream == nullptr) return XR_INVALID_PARAM;
    XWORD wType = 0, wLength = 0;
    XLONG lCount = pStream->ReadXW(&wType);
    lCount += pStream->ReadXW(&wLength);
    // With an incomplete header the two values cannot be compared, so the load ends here.
    if (lCount != 4) return static_cast<XSHORT>(pStream->Return(lCount));
    // The record must match the type and key length this object was built with. The size test also
    // keeps the read below within aKey.
    if (wType != m_wType || static_cast<XLONG>(wLength) != m_nKeyLength || wLength > sizeof m_aKey)
        return XR_INVALID_FORMAT;
    // The bytes land in a scratch buffer first, so a cut record leaves the key as it was.
    XBYTE aKey[sizeof m_aKey];
    if (StreamReadBytes(pStream, aKey, wLength)) {
        std::memcpy(m_aKey, aKey, wLength);
        SetKey(m_aKey, wLength);
        lCount += wLength;
    }
    XWipe(aKey, sizeof aKey);
    return static_cast<XSHORT>(pStream->Return(lCount));
}

XSHORT AES::Encrypt(const XBYTE* pIn, XBYTE* pOut)
{
    if (!m_keyEnc.bSet) return XR_ASSERTION;
    if (pIn == nullptr || pOut == nullptr) return XR_INVALID_PARAM;
    const XDWORD* rk = m_keyEnc.aRound;
    // Each state word is one column of the block. All input is loaded before the first Store, so
    // pIn and pOut may be the same buffer.
    XDWORD s0 = Load(pIn) ^ rk[0], s1 = Load(pIn + 4) ^ rk[1];
    XDWORD s2 = Load(pIn + 8) ^ rk[2], s3 = Load(pIn + 12) ^ rk[3];
    for (int r = 1; r < m_keyEnc.nRounds; ++r) {
        rk += 4;
        // Taking the four bytes from successive columns performs ShiftRows; the tables do the
        // substitution and column mixing in the same lookup.
        XDWORD t0 = Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xFF] ^ Te2[(s2 >> 8) & 0xFF] ^ Te3[s3 & 0xFF] ^ rk[0];
        XDWORD t1 = Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xFF] ^ Te2[(s3 >> 8) & 0xFF] ^ Te3[s0 & 0xFF] ^ rk[1];
        XDWORD t2 = Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xFF] ^ Te2[(s0 >> 8) & 0xFF] ^ Te3[s1 & 0xFF] ^ rk[2];
        XDWORD t3 = Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xFF] ^ Te2[(s1 >> 8) & 0xFF] ^ Te3[s2 & 0xFF] ^ rk[3];
        // Assigned only now, because all four new words need the old state.
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    // The loop ran one round fewer than nRounds, and this is the last one. It has no column
    // mixing, hence the other set of tables.
    Store(pOut, Tf0[s0 >> 24] ^ Tf1[(s1 >> 16) & 0xFF] ^ Tf2[(s2 >> 8) & 0xFF] ^ Tf3[s3 & 0xFF] ^ rk[0]);
    Store(pOut + 4, Tf0[s1 >> 24] ^ Tf1[(s2 >> 16) & 0xFF] ^ Tf2[(s3 >> 8) & 0xFF] ^ Tf3[s0 & 0xFF] ^ rk[1]);
    Store(pOut + 8, Tf0[s2 >> 24] ^ Tf1[(s3 >> 16) & 0xFF] ^ Tf2[(s0 >> 8) & 0xFF] ^ Tf3[s1 & 0xFF] ^ rk[2]);
    Store(pOut + 12, Tf0[s3 >> 24] ^ Tf1[(s0 >> 16) & 0xFF] ^ Tf2[(s1 >> 8) & 0xFF] ^ Tf3[s2 & 0xFF] ^ rk[3]);
    return XR_OK;
}

XSHORT AES::Decrypt(const XBYTE* pIn, XBYTE* pOut)
{
    if (!m_keyDec.bSet) return XR_ASSERTION;
    if (pIn == nullptr || pOut == nullptr) return XR_INVALID_PARAM;
    const XDWORD* rk = m_keyDec.aRound;
    XDWORD s0 = Load(pIn) ^ rk[0], s1 = Load(pIn + 4) ^ rk[1];
    XDWORD s2 = Load(pIn + 8) ^ rk[2], s3 = Load(pIn + 12) ^ rk[3];
    for (int r = 1; r < m_keyDec.nRounds; ++r) {
        rk += 4;
        // The columns are taken in the opposite direction from Encrypt, s0, s3, s2, s1, which
        // undoes ShiftRows.
        XDWORD t0 = Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xFF] ^ Td2[(s2 >> 8) & 0xFF] ^ Td3[s1 & 0xFF] ^ rk[0];
        XDWORD t1 = Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xFF] ^ Td2[(s3 >> 8) & 0xFF] ^ Td3[s2 & 0xFF] ^ rk[1];
        XDWORD t2 = Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xFF] ^ Td2[(s0 >> 8) & 0xFF] ^ Td3[s3 & 0xFF] ^ rk[2];
        XDWORD t3 = Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xFF] ^ Td2[(s1 >> 8) & 0xFF] ^ Td3[s0 & 0xFF] ^ rk[3];
        s0 = t0; s1 = t1; s2 = t2; s3 = t3;
    }
    rk += 4;
    // Again a round without column mixing, using the inverse S-box alone and the last round key,
    // which ExpandDec left unconverted.
    Store(pOut, Tg0[s0 >> 24] ^ Tg1[(s3 >> 16) & 0xFF] ^ Tg2[(s2 >> 8) & 0xFF] ^ Tg3[s1 & 0xFF] ^ rk[0]);
    Store(pOut + 4, Tg0[s1 >> 24] ^ Tg1[(s0 >> 16) & 0xFF] ^ Tg2[(s3 >> 8) & 0xFF] ^ Tg3[s2 & 0xFF] ^ rk[1]);
    Store(pOut + 8, Tg0[s2 >> 24] ^ Tg1[(s1 >> 16) & 0xFF] ^ Tg2[(s0 >> 8) & 0xFF] ^ Tg3[s3 & 0xFF] ^ rk[2]);
    Store(pOut + 12, Tg0[s3 >> 24] ^ Tg1[(s2 >> 16) & 0xFF] ^ Tg2[(s1 >> 8) & 0xFF] ^ Tg3[s0 & 0xFF] ^ rk[3]);
    return XR_OK;
}
