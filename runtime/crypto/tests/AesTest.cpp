// AES block cipher, the key-object base class and the random byte source.
#include "TestUtil.h"
#include "crypto/AES.h"

#include <dlfcn.h>

#include <cstring>

namespace {

// Runs one plaintext through the three key lengths, checking the round count, both directions
// against known bytes, and then the same with one buffer as input and output.
TEST(Aes, Fips197AppendixCVectors)
{
    struct Case { const char* key; const char* cipher; int rounds; };
    const Case aCases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a", 10},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191", 12},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089", 14},
    };
    const Bytes plain = Hex("00112233445566778899aabbccddeeff");
    for (const Case& c : aCases) {
        Bytes key = Hex(c.key);
        AES aes(static_cast<XLONG>(key.size()));
        // ASSERT ends the test here, since without a key the later comparisons would say nothing.
        ASSERT_EQ(aes.SetKey(key.data(), static_cast<int>(key.size())), XR_OK);
        EXPECT_EQ(aes.GetRounds(), c.rounds);
        Bytes out(16), back(16);
        ASSERT_EQ(aes.Encrypt(plain.data(), out.data()), XR_OK);
        EXPECT_EQ(out, Hex(c.cipher)) << c.key;
        ASSERT_EQ(aes.Decrypt(out.data(), back.data()), XR_OK);
        EXPECT_EQ(back, plain) << c.key;
        // In place, both directions.
        Bytes buf = plain;
        aes.Encrypt(buf.data(), buf.data());
        EXPECT_EQ(buf, Hex(c.cipher));
        aes.Decrypt(buf.data(), buf.data());
        EXPECT_EQ(buf, plain);
    }
}

// Compares 100 keys of each length, 100 blocks per key, with the OpenSSL oracle. The fixed seed
// repeats the same keys and data on each run, so the key number in a failure message is enough to
// find the case again.
TEST(Aes, RandomKeysAndBlocksEqualOpenSsl)
{
    std::mt19937_64 rng(20240611);
    for (size_t nKey : {16u, 24u, 32u}) {
        for (int k = 0; k < 100; ++k) {
            Bytes key = RandomBytes(rng, nKey);
            Bytes plain = RandomBytes(rng, 16 * 100);
            AES aes(static_cast<XLONG>(nKey));
            ASSERT_EQ(aes.SetKey(key.data(), static_cast<int>(nKey)), XR_OK);
            Bytes enc(plain.size()), dec(plain.size());
            for (size_t off = 0; off < plain.size(); off += 16) {
                aes.Encrypt(plain.data() + off, enc.data() + off);
                // Decrypt gets the random data and not enc, so it is checked against the oracle by
                // itself; a round trip would miss errors that cancel each other.
                aes.Decrypt(plain.data() + off, dec.data() + off);
            }
            ASSERT_EQ(enc, oracle::AesEcb(key, plain, true)) << "key size " << nKey << " key " << k;
            ASSERT_EQ(dec, oracle::AesEcb(key, plain, false)) << "key size " << nKey << " key " << k;
        }
    }
}

// The protocol stream chains blocks in CBC: chaining our block function equals OpenSSL's CBC.
TEST(Aes, CbcChainingEqualsOpenSsl)
{
    // iv is taken by value, so the chaining inside changes only a copy and the caller can pass the
    // same vector for both directions. The input length must be a multiple of 16, as there is no
    // padding.
    auto cbc = [](AES& aes, Bytes iv, const Bytes& in, bool bEnc) {
        Bytes out(in.size());
        for (size_t off = 0; off < in.size(); off += 16) {
            XBYTE blk[16];
            if (bEnc) {
                for (int i = 0; i < 16; ++i) blk[i] = in[off + i] ^ iv[i];
                aes.Encrypt(blk, &out[off]);
                // The next block chains on the ciphertext, which is the output when encrypting and
                // the input when decrypting.
                iv.assign(out.begin() + off, out.begin() + off + 16);
            } else {
                aes.Decrypt(&in[off], blk);
                for (int i = 0; i < 16; ++i) out[off + i] = blk[i] ^ iv[i];
                iv.assign(in.begin() + off, in.begin() + off + 16);
            }
        }
        return out;
    };
    // NIST SP 800-38A F.2.1, first block.
    Bytes key = Hex("2b7e151628aed2a6abf7158809cf4f3c"), iv = Hex("000102030405060708090a0b0c0d0e0f");
    AES aes;
    aes.SetKey(key.data(), 16);
    EXPECT_EQ(cbc(aes, iv, Hex("6bc1bee22e409f96e93d7e117393172a"), true), Hex("7649abac8119b246cee98e9b12e9197d"));

    std::mt19937_64 rng(7);
    for (size_t nKey : {16u, 32u}) {
        Bytes k = RandomBytes(rng, nKey), v = RandomBytes(rng, 16), data = RandomBytes(rng, 16 * 64);
        AES a(static_cast<XLONG>(nKey));
        a.SetKey(k.data(), static_cast<int>(nKey));
        EXPECT_EQ(cbc(a, v, data, true), oracle::AesCbc(k, v, data, true));
        // Without padding, random data is as valid a ciphertext as any other, so decryption needs
        // no prior encryption.
        EXPECT_EQ(cbc(a, v, data, false), oracle::AesCbc(k, v, data, false));
    }
}

// Follows one object through its key states: none, generated, cleared, set, and refused lengths.
// The stream sizes checked are the key length plus 4 bytes, 20 for 16 and 36 for 32, and the
// public-only flag makes no difference to them.
TEST(Aes, ObjectShapeAndKeyState)
{
    AES aes;
    EXPECT_EQ(aes.GetBlockSize(1), 16);
    EXPECT_EQ(aes.GetBlockSize(0), 16);
    EXPECT_EQ(aes.GetCipherType(), XCIPHER_AES);
    EXPECT_EQ(aes.GetStreamSize(false), 20);
    EXPECT_EQ(aes.GetStreamSize(true), 20);
    AES fix(32, XCIPHER_AES_FIX);
    EXPECT_EQ(fix.GetStreamSize(false), 36);
    EXPECT_EQ(fix.GetCipherType(), XCIPHER_AES_FIX);

    // No key: refused, output untouched.
    XBYTE in[16] = {1, 2, 3}, out[16];
    // The pattern makes a stray write visible: a refused call must leave all 16 bytes at 0xA5.
    std::memset(out, 0xA5, sizeof out);
    EXPECT_EQ(aes.Encrypt(in, out), XR_ASSERTION);
    EXPECT_EQ(aes.Decrypt(in, out), XR_ASSERTION);
    for (XBYTE b : out) EXPECT_EQ(b, 0xA5);

    // Generated key round trip; Clear forgets it.
    ASSERT_EQ(aes.GenerateKey(), XR_OK);
    XBYTE back[16];
    ASSERT_EQ(aes.Encrypt(in, out), XR_OK);
    ASSERT_EQ(aes.Decrypt(out, back), XR_OK);
    EXPECT_EQ(std::memcmp(in, back, 16), 0);
    aes.Clear();
    EXPECT_EQ(aes.Encrypt(in, out), XR_ASSERTION);

    // Key lengths: 24 gives 12 rounds, others are refused and leave the key as it was.
    XBYTE key[32] = {0};
    EXPECT_EQ(aes.SetKey(key, 24), XR_OK);
    EXPECT_EQ(aes.GetRounds(), 12);
    // The rounds still being 12 afterwards shows that a refused length did not disturb the 24-byte
    // key set before.
    for (int n : {0, 15, 20, 31, 33}) EXPECT_EQ(aes.SetKey(key, n), XR_ASSERTION) << n;
    EXPECT_EQ(aes.GetRounds(), 12);
    EXPECT_EQ(aes.GetKeyLength(), 16);  // the key length field is not changed by SetKey

    // A key length the cipher cannot use makes no key.
    AES odd(20);
    EXPECT_EQ(odd.GenerateKey(), XR_ASSERTION);
}

// Covers the copy constructor with b and assignment with c. c starts with the default length of
// 16, so reading 32 at the end shows that assignment carries the key length along with the key.
TEST(Aes, CopiesEncryptAlike)
{
    AES a(32);
    ASSERT_EQ(a.GenerateKey(), XR_OK);
    AES b(a), c;
    c = a;
    XBYTE in[16] = {9, 8, 7}, oa[16], ob[16], oc[16];
    a.Encrypt(in, oa);
    b.Encrypt(in, ob);
    c.Encrypt(in, oc);
    EXPECT_EQ(std::memcmp(oa, ob, 16), 0);
    EXPECT_EQ(std::memcmp(oa, oc, 16), 0);
    EXPECT_EQ(c.GetKeyLength(), 32);
}

// A key object without the operation reports "not implemented".
TEST(BlockCipher, BaseOperationsAreNotImplemented)
{
    // The two block sizes differ so that exchanged getters would fail, and 99 is none of the
    // listed type codes. Null streams are fine here because the base versions ignore their
    // arguments.
    DBlockCipher base(8, 16, 99);
    XBYTE buf[16] = {0};
    EXPECT_EQ(base.Encrypt(buf, buf), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.Decrypt(buf, buf), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.GenerateKey(), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.XLoad(nullptr), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.XSave(nullptr, true), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(base.GetStreamSize(false), 0);
    EXPECT_EQ(base.GetBlockSize(1), 8);
    EXPECT_EQ(base.GetBlockSize(0), 16);
    EXPECT_EQ(base.GetCipherType(), 99);
}

using RandomSource = SeededRandom;

// Pins the test generator to a result worked out by hand, then checks that the way a request is
// split does not alter the byte sequence.
TEST_F(RandomSource, SeededGeneratorKnownAnswerAndCarryOver)
{
    // z = 1, w = 2: z' = 36969, w' = 36000, word = (z' << 16) + w' = 0x90698CA0, low byte first.
    SetRandomTestSeed((XLARGE(2) << 32) | 1);
    XBYTE b[4];
    GetRandomBytes(b, 4);
    EXPECT_EQ(Bytes(b, b + 4), Hex("a08c6990"));

    // 3 then 5 bytes equal one call of 8 from the same seed.
    XBYTE one[8], two[8];
    SetRandomTestSeed(0x1122334455667788LL);
    GetRandomBytes(one, 8);
    SetRandomTestSeed(0x1122334455667788LL);
    // Three bytes stop inside a 4-byte word, so the generator has to keep the fourth for the next
    // call; dropping it would shift the following five.
    GetRandomBytes(two, 3);
    GetRandomBytes(two + 3, 5);
    EXPECT_EQ(Bytes(one, one + 8), Bytes(two, two + 8));
}

TEST(RandomSourceSystem, FillsFromTheOperatingSystem)
{
    // Selected explicitly so that the result does not depend on whether a seeded test ran earlier
    // in the same process.
    SetRandomSystemSource();
    XBYTE a[32] = {0}, b[32] = {0};
    GetRandomBytes(a, 32);
    GetRandomBytes(b, 32);
    EXPECT_NE(std::memcmp(a, b, 32), 0);  // equal only with probability 2^-256

    // A zero count, a negative count and a null pointer must all return quietly, leaving the guard
    // bytes at 7.
    XBYTE guard[4] = {7, 7, 7, 7};
    GetRandomBytes(guard, 0);
    GetRandomBytes(guard, -5);
    GetRandomBytes(nullptr, 4);
    EXPECT_EQ(Bytes(guard, guard + 4), Bytes(4, 7));
}

// The library exports no way to make its random bytes predictable: a plug-in could
// otherwise switch every session key to a known sequence.
TEST(RandomSourceSystem, LibraryExportsNoTestGenerator)
{
    // dladdr names the module that holds GetRandomBytes, and RTLD_NOLOAD then yields a handle to
    // that loaded module without loading anything new.
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&GetRandomBytes), &info), 0);
    void* hLib = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(hLib, nullptr) << info.dli_fname;
    // Serves as the control: finding a symbol known to be exported shows that the lookup works, so
    // the null results below mean absence and not a bad handle.
    EXPECT_NE(dlsym(hLib, "GetRandomBytes"), nullptr);
    EXPECT_EQ(dlsym(hLib, "SetRandomTestSeed"), nullptr);
    EXPECT_EQ(dlsym(hLib, "SetRandomSystemSource"), nullptr);
    // Gives back the reference that dlopen took; the library stays loaded for the program.
    dlclose(hLib);
}

}  // namespace
