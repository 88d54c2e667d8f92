// RSA key objects: raw operations against OpenSSL, generated keys checked by OpenSSL, the
// reversed mark, refusals and the fingerprint.
#include "TestUtil.h"
#include "crypto/RSA.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// Exposes the key fields and the self-check to the tests.
class RsaProbe : public RSA {
public:
    using RSA::RSA;
    using RSA::CheckKey;
    Bytes N() const { return Num(m_n); }
    Bytes D() const { return Num(m_d); }
    XDWORD E() const { return m_dwE; }

private:
    static Bytes Num(BigInt v)
    {
        XBYTE buf[BigInt::kMaxBytes];
        XSHORT n = v.ToArray(buf, sizeof buf);
        return oracle::Trim(Bytes(buf, buf + std::max<int>(n, 0)));
    }
};

BigInt Num(Bytes le)
{
    le.resize((le.size() + 3) / 4 * 4);
    BigInt v;
    v.FromArray(le.data(), static_cast<XDWORD>(le.size()));
    return v;
}

// A block (least significant byte first) as OpenSSL wants it: most significant first, nLen bytes.
Bytes ToBe(Bytes le, size_t nLen)
{
    le.resize(nLen, 0);
    std::reverse(le.begin(), le.end());
    return le;
}

std::string TmpPath(const char* name)
{
    const char* dir = std::getenv("ORV_TEST_TMP");
    std::string base = dir != nullptr ? dir : "/tmp";
    std::string cmd = "mkdir -p '" + base + "'";
    if (std::system(cmd.c_str()) != 0) base = "/tmp";
    return base + "/" + name + std::to_string(getpid()) + ".pem";
}

// Our raw operations on a key agree with OpenSSL's raw RSA (no padding) in both directions.
void ExpectRawEqualsOpenSsl(RsaProbe& key, const oracle::RsaKey& ref, std::mt19937_64& rng, int nBlocks)
{
    const size_t nOut = static_cast<size_t>(key.GetBlockSize(0)), nIn = static_cast<size_t>(key.GetBlockSize(1));
    for (int i = 0; i < nBlocks; ++i) {
        Bytes plain = RandomBytes(rng, nIn);
        Bytes cipher(nOut, 0xCC), back(nIn, 0xCC);
        XSHORT n = key.Encrypt(plain.data(), cipher.data());
        ASSERT_GT(n, 0);
        EXPECT_EQ(n % 4, 0);
        EXPECT_LE(static_cast<size_t>(n), nOut);
        EXPECT_EQ(ToBe(cipher, nOut), oracle::RsaRaw(ref, ToBe(plain, nOut), false));
        ASSERT_GT(key.Decrypt(cipher.data(), back.data()), 0);
        EXPECT_EQ(back, plain);
        // The private exponent on a full-size result: reversed Decrypt reads half a block.
        key.SetReversed(1);
        Bytes sig(nOut, 0xCC), again(nIn, 0xCC);
        ASSERT_GT(key.Decrypt(plain.data(), sig.data()), 0);
        EXPECT_EQ(ToBe(sig, nOut), oracle::RsaRaw(ref, ToBe(plain, nOut), true));
        ASSERT_GT(key.Encrypt(sig.data(), again.data()), 0);
        EXPECT_EQ(again, plain);
        key.SetReversed(0);
    }
}

TEST(Rsa, ObjectShapes)
{
    struct Case { int nMod, nType, nIn, nPublic, nPrivate; };
    const Case aCases[] = {{64, 13, 32, 72, 138}, {128, 14, 64, 136, 266}, {256, 15, 128, 264, 522}};
    for (const Case& c : aCases) {
        RSA key(c.nMod, c.nType);
        EXPECT_EQ(key.GetBlockSize(1), c.nIn);
        EXPECT_EQ(key.GetBlockSize(0), c.nMod);
        EXPECT_EQ(key.GetCipherType(), c.nType);
        EXPECT_EQ(key.GetStreamSize(true), c.nPublic);
        EXPECT_EQ(key.GetStreamSize(false), c.nPrivate);
        EXPECT_EQ(key.GetReversed(), 0);
    }
}

TEST(Rsa, TextbookKey)
{
    // n = 61 x 53 = 3233, e = 17, d = 2753: 65 -> 2790.
    RsaProbe key(8, 13);
    BigInt n, d;
    n.SetValue(3233);
    d.SetValue(2753);
    ASSERT_EQ(key.SetPrivateKey(n, d, 17), XR_OK);
    XBYTE in[8] = {65, 0, 0, 0, 0x11, 0x22, 0x33, 0x44}, out[8], back[4];
    EXPECT_EQ(key.Encrypt(in, out), 4);
    EXPECT_EQ(Bytes(out, out + 8), Hex("e60a000000000000"));
    EXPECT_EQ(key.Decrypt(out, back), 4);
    EXPECT_EQ(Bytes(back, back + 4), Hex("41000000"));
    // In place.
    XBYTE buf[8] = {65, 0, 0, 0};
    key.Encrypt(buf, buf);
    EXPECT_EQ(Bytes(buf, buf + 8), Hex("e60a000000000000"));

    // Block sizes that are not whole limbs cannot take a result.
    RSA tiny(2, 13);
    tiny.SetPrivateKey(n, d, 17);
    XBYTE t[2] = {65, 0};
    EXPECT_EQ(tiny.Encrypt(t, t), XR_ASSERTION);
}

TEST(Rsa, OpenSslKeysGiveOpenSslResults)
{
    std::mt19937_64 rng(1189);
    for (int nBits : {512, 1024, 2048}) {
        SCOPED_TRACE(nBits);
        oracle::RsaKey ref = oracle::RsaGenerate(nBits);
        RsaProbe key(nBits / 8, nBits == 512 ? 13 : nBits == 1024 ? 14 : 15);
        ASSERT_EQ(key.SetPrivateKey(Num(ref.n), Num(ref.d), ref.e), XR_OK);
        ExpectRawEqualsOpenSsl(key, ref, rng, nBits == 2048 ? 3 : 8);
    }
}

TEST(Rsa, RefusesValuesNotBelowTheModulus)
{
    RsaProbe empty(64, 13);
    XBYTE in[64] = {0}, out[64];
    std::memset(out, 0x5A, sizeof out);
    EXPECT_EQ(empty.Encrypt(in, out), XR_INVALID_FORMAT);  // no key: n = 0
    EXPECT_EQ(empty.Decrypt(in, out), XR_INVALID_FORMAT);

    oracle::RsaKey ref = oracle::RsaGenerate(512);
    RsaProbe key(64, 13);
    key.SetPrivateKey(Num(ref.n), Num(ref.d), ref.e);
    std::memset(in, 0xFF, sizeof in);
    EXPECT_EQ(key.Decrypt(in, out), XR_INVALID_FORMAT);
    for (XBYTE b : out) ASSERT_EQ(b, 0x5A);
    // n itself is not smaller than n.
    Bytes n = ref.n;
    n.resize(64, 0);
    EXPECT_EQ(key.Decrypt(n.data(), out), XR_INVALID_FORMAT);
    // A result that does not fit half a block: decrypting a random full block.
    Bytes c = n;
    c[63] = 0;
    c[62] = 0x40;
    EXPECT_EQ(key.Decrypt(c.data(), out), XR_ASSERTION);
    for (XBYTE b : out) ASSERT_EQ(b, 0x5A);
}

TEST(Rsa, PublicAndPrivateKeysSetTheMark)
{
    oracle::RsaKey ref = oracle::RsaGenerate(512);
    RsaProbe key(64, 13);
    key.SetPublicKey(Num(ref.n), ref.e);
    EXPECT_EQ(key.GetCipherType(), 13 | XCIPHER_PUBLIC_ONLY);
    key.SetPrivateKey(Num(ref.n), Num(ref.d), ref.e);
    EXPECT_EQ(key.GetCipherType(), 13);
    key.SetPublicKey(Num(ref.n), 3);
    EXPECT_EQ(key.D(), oracle::Trim(ref.d));  // the private exponent is kept
    EXPECT_EQ(key.E(), 3u);

    RsaProbe copy(key);
    EXPECT_EQ(copy.N(), key.N());
    EXPECT_EQ(copy.GetCipherType(), key.GetCipherType());
}

using RsaGeneration = SeededRandom;

TEST_F(RsaGeneration, GeneratedKeysPassOpenSslChecks)
{
    std::mt19937_64 rng(2048);
    struct Case { int nMod, nType, nKeys; };
    const Case aCases[] = {{64, 13, 3}, {128, 14, 1}, {256, 15, 1}};
    for (const Case& c : aCases) {
        for (int i = 0; i < c.nKeys; ++i) {
            SCOPED_TRACE("modulus " + std::to_string(c.nMod) + " key " + std::to_string(i));
            RsaProbe key(c.nMod, c.nType);
            ASSERT_EQ(key.GenerateKey(), XR_OK);
            EXPECT_EQ(key.E(), 65537u);
            EXPECT_EQ(key.GetCipherType(), c.nType);
            oracle::RsaKey ref;
            ref.n = key.N();
            ref.d = key.D();
            ref.e = key.E();
            // The modulus keeps to its block and is at least half of it.
            EXPECT_LE(ref.n.size(), static_cast<size_t>(c.nMod));
            EXPECT_GT(ref.n.size(), static_cast<size_t>(c.nMod / 2));
            ASSERT_TRUE(oracle::RsaRecover(ref));
            EXPECT_TRUE(oracle::GmpIsProbablePrime(ref.p));
            EXPECT_TRUE(oracle::GmpIsProbablePrime(ref.q));
            EXPECT_EQ(oracle::RsaCheck(ref, i == 0 ? TmpPath("crypto_rsa") : ""), "");
            EXPECT_EQ(key.CheckKey(), XR_OK);
            ExpectRawEqualsOpenSsl(key, ref, rng, 2);
        }
    }
}

TEST_F(RsaGeneration, ParametersAndFailure)
{
    RsaProbe zero(0, 13);
    EXPECT_EQ(zero.GenerateKey(), XR_INVALID_PARAM);

    // An even exponent finds no prime: after ten attempts the key is emptied.
    RsaProbe key(64, 13);
    ASSERT_EQ(key.GenerateKey(), XR_OK);
    EXPECT_EQ(key.GenerateRsaKey(4), XR_ASSERTION);
    EXPECT_EQ(key.E(), 0u);
    EXPECT_EQ(key.N(), Bytes());
    EXPECT_EQ(key.D(), Bytes());

    // Another exponent works and is kept.
    ASSERT_EQ(key.GenerateRsaKey(3), XR_OK);
    EXPECT_EQ(key.E(), 3u);
}

TEST_F(RsaGeneration, ReversedMarkSwapsTheBlocks)
{
    RsaProbe key(64, 13);
    ASSERT_EQ(key.GenerateKey(), XR_OK);
    key.SetReversed(1);
    XBYTE half[32], full[64], back[64];
    GetRandomBytes(half, 32);
    std::memset(full, 0xEE, sizeof full);
    std::memset(back, 0xEE, sizeof back);
    ASSERT_GT(key.Decrypt(half, full), 0);    // reads 32, writes 64
    ASSERT_GT(key.Encrypt(full, back), 0);    // reads 64, writes 32
    EXPECT_EQ(Bytes(back, back + 32), Bytes(half, half + 32));
    for (int i = 32; i < 64; ++i) EXPECT_EQ(back[i], 0xEE);
}

TEST(Rsa, FingerprintEqualsTheCompressionOracle)
{
    for (int nBits : {512, 1024, 2048}) {
        oracle::RsaKey ref = oracle::RsaGenerate(nBits);
        RsaProbe key(nBits / 8, 13);
        key.SetPublicKey(Num(ref.n), ref.e);
        XCHAR text[40];
        std::fill(text, text + 40, XCHAR(u'#'));
        EXPECT_EQ(key.GetFingerprint(text, 32), nullptr);
        EXPECT_EQ(text[0], u'#');
        ASSERT_EQ(key.GetFingerprint(text, 33), text);
        EXPECT_EQ(text[32], 0);

        // n's 64-byte blocks, then one block with e most significant byte first.
        Bytes blocks = ref.n;
        blocks.resize(static_cast<size_t>(nBits / 8), 0);
        Bytes eb(64, 0);
        for (int i = 0; i < 4; ++i) eb[static_cast<size_t>(i)] = uint8_t(ref.e >> (24 - 8 * i));
        blocks.insert(blocks.end(), eb.begin(), eb.end());
        Bytes digest = oracle::Md5Transform(blocks);
        std::u16string expect;
        for (uint8_t b : digest)
            for (int s : {4, 0}) expect += static_cast<char16_t>("0123456789ABCDEF"[(b >> s) & 15]);
        EXPECT_EQ(std::u16string(text), expect) << nBits;

        // Same n and e: same text; another e: another text.
        RsaProbe same(nBits / 8, 13), other(nBits / 8, 13);
        same.SetPrivateKey(Num(ref.n), Num(ref.d), ref.e);
        other.SetPublicKey(Num(ref.n), 3);
        XCHAR t2[33], t3[33];
        same.GetFingerprint(t2, 33);
        other.GetFingerprint(t3, 33);
        EXPECT_EQ(std::u16string(t2), std::u16string(text));
        EXPECT_NE(std::u16string(t3), std::u16string(text));
    }
}

}  // namespace
