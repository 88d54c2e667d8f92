// Stream forms of the key objects (AES key, RSA public and private forms): exact bytes,
// round trips byte for byte, and the records a key refuses.
#include <gtest/gtest.h>

#include <random>

#include "crypto/AES.h"
#include "crypto/BigInt.h"
#include "crypto/RSA.h"
#include "RandomTestSource.h"
#include "crypto/XRandom.h"
#include "UsersTestUtil.h"

using namespace userstest;

namespace {

// Returns the bytes the key wrote; XSave's own result, a size or an error, goes out through
// pnResult. A ring smaller than the record makes the stream empty itself while the key is writing.
Bytes SaveKey(DBlockCipher& key, bool bPublic, XLONG ring = 1 << 12, XSHORT* pnResult = nullptr)
{
    SinkStream s(ring);
    XSHORT n = key.XSave(&s, bPublic);
    if (pnResult != nullptr) *pnResult = n;
    return s.Take();
}

XSHORT LoadKey(DBlockCipher& key, const Bytes& b, XLONG ring = 1 << 12, size_t* pUnread = nullptr)
{
    FeedStream s(ring, b.data(), b.size());
    XSHORT n = key.XLoad(&s);
    // Tells how far a refused load got: bytes of the record that the key never consumed are
    // counted here.
    if (pUnread != nullptr) *pUnread = s.Unread();
    return n;
}

// An RSA key with made-up n and d of the modulus size (the stream form does not check keys).
RSA MakeRsa(int modulus, int type, std::mt19937& rng)
{
    Bytes n(static_cast<size_t>(modulus)), d(static_cast<size_t>(modulus));
    for (auto& x : n) x = static_cast<uint8_t>(rng());
    for (auto& x : d) x = static_cast<uint8_t>(rng());
    // The arrays are least significant byte first, so this sets the top bit of n and makes it fill
    // the whole modulus. Clearing the same bit of d below keeps d smaller than n.
    n.back() |= 0x80;
    d.back() &= 0x7F;
    BigInt bn, bd;
    bn.FromArray(n.data(), static_cast<XDWORD>(n.size()));
    bd.FromArray(d.data(), static_cast<XDWORD>(d.size()));
    RSA key(modulus, type);
    key.SetPrivateKey(bn, bd, 65537);
    return key;
}

}  // namespace

TEST(KeyStreamTest, NewKeyObjectsAreZeroed)
{
    // A key object that never got a key writes zero bytes, never leftover memory.
    AES aes(32, 2);
    // 2 bytes of type and 2 of key length, then 32 zero bytes for the key, 36 in all.
    Bytes expect = ByteWriter().be16(2).be16(32).b;
    expect.resize(36, 0);
    EXPECT_EQ(SaveKey(aes, false), expect);
    // The public record of this key is 8 + 64 = 72 bytes; its type word 0x4D is 13 with the public
    // mark 0x40, and e is 0 as well.
    RSA rsa(64, 13);
    Bytes pub = SaveKey(rsa, true);
    EXPECT_EQ(pub, [] {
        Bytes b = ByteWriter().be16(0x4D).be32(0).be16(64).b;
        b.resize(72, 0);
        return b;
    }());
}

TEST(KeyStreamTest, AesRoundTripByteForByte)
{
    struct Case {
        XLONG keyLength;
        XWORD type;
    } cases[] = {{16, 1}, {24, 1}, {32, 1}, {32, 2}};
    std::mt19937 rng(7);
    for (const auto& c : cases) {
        // A ring of 3 bytes is smaller than the 4-byte header, so both the header and the key are
        // split across refills.
        for (XLONG ring : {3, 4096}) {
            AES a(c.keyLength, c.type);
            ASSERT_EQ(a.GenerateKey(), XR_OK);
            XSHORT n = 0;
            Bytes rec = SaveKey(a, false, ring, &n);
            EXPECT_EQ(n, c.keyLength + 4);
            ASSERT_EQ(rec.size(), static_cast<size_t>(c.keyLength + 4));
            // Type and length are big-endian 16-bit values; with lengths up to 32 the low byte at
            // index 3 holds the whole value.
            EXPECT_EQ(rec[0], 0);
            EXPECT_EQ(rec[1], c.type);
            EXPECT_EQ(rec[3], c.keyLength);
            EXPECT_EQ(SaveKey(a, true, ring), rec) << "same form for both flags";

            AES b(c.keyLength, c.type);
            EXPECT_EQ(LoadKey(b, rec, ring), c.keyLength + 4);
            EXPECT_EQ(SaveKey(b, false, ring), rec);
            XBYTE x[16], y[16];
            for (auto& v : x) v = static_cast<XBYTE>(rng());
            ASSERT_EQ(a.Encrypt(x, y), XR_OK);
            // Decrypts in place with the loaded key what the original key encrypted, which fails
            // if XLoad merely stored the bytes without setting up the key.
            ASSERT_EQ(b.Decrypt(y, y), XR_OK) << "the loaded key is set";
            EXPECT_EQ(Bytes(x, x + 16), Bytes(y, y + 16));
        }
    }
}

TEST(KeyStreamTest, AesRefusesOtherRecordsAfterTheHeader)
{
    // The 4-byte header is checked before the key bytes are touched, so a mismatch leaves the full
    // 16 or 32 bytes unread. In "cut" the header is good but just 15 of 16 key bytes exist, and
    // none of them is consumed. In "no header" the type is read and the length is missing.
    struct Case {
        const char* what;
        Bytes rec;
        XSHORT result;
        size_t unread;  // bytes left after the load
    } cases[] = {
        {"1,16", ByteWriter().be16(1).be16(16).raw(Bytes(16, 3)).b, 20, 0},
        {"1,32", ByteWriter().be16(1).be16(32).raw(Bytes(32, 3)).b, XR_INVALID_FORMAT, 32},
        {"2,16", ByteWriter().be16(2).be16(16).raw(Bytes(16, 3)).b, XR_INVALID_FORMAT, 16},
        {"cut", ByteWriter().be16(1).be16(16).raw(Bytes(15, 3)).b, XR_STREAM_UNDERFLOW, 15},
        {"no header", ByteWriter().be16(1).b, XR_STREAM_UNDERFLOW, 0},
    };
    for (const auto& c : cases) {
        AES a(16, 1);
        size_t unread = 99;
        EXPECT_EQ(LoadKey(a, c.rec, 4096, &unread), c.result) << c.what;
        EXPECT_EQ(unread, c.unread) << c.what;
        XBYTE blk[16] = {0};
        // After a refused record the object must act as one without a key, so Encrypt reports
        // XR_ASSERTION.
        EXPECT_EQ(a.Encrypt(blk, blk), c.result > 0 ? XR_OK : XR_ASSERTION) << c.what << ": key set only when read";
    }
}

TEST(KeyStreamTest, RsaRoundTripByteForByte)
{
    // The sizes follow from the modulus L: a public record is 2 + 4 + 2 + L bytes, a private one
    // adds 2 + L. For L = 128 that is 136 and 266.
    struct Case {
        int modulus, type;
        size_t pub, priv;
    } cases[] = {{64, 13, 72, 138}, {128, 14, 136, 266}, {256, 15, 264, 522}};
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        for (XLONG ring : {5, 4096}) {
            RSA key = MakeRsa(c.modulus, c.type, rng);
            for (bool pub : {true, false}) {
                XSHORT n = 0;
                Bytes rec = SaveKey(key, pub, ring, &n);
                ASSERT_EQ(rec.size(), pub ? c.pub : c.priv);
                EXPECT_EQ(n, static_cast<XSHORT>(rec.size()));
                EXPECT_EQ(key.GetStreamSize(pub), static_cast<XSHORT>(rec.size()));
                // The public form is marked by 0x40 in the type word, so type 13 is stored as 0x4D
                // and in the private form as 0x0D.
                EXPECT_EQ(rec[1], c.type | (pub ? 0x40 : 0));
                EXPECT_EQ((rec[2] << 24) | (rec[3] << 16) | (rec[4] << 8) | rec[5], 65537);
                // Both bytes are needed here, since a modulus of 256 is stored as 01 00.
                EXPECT_EQ((rec[6] << 8) | rec[7], c.modulus);

                // Starts with the unmarked type, so a mark seen after the load was taken from the
                // record.
                RSA back(c.modulus, c.type);
                EXPECT_EQ(LoadKey(back, rec, ring), static_cast<XSHORT>(rec.size()));
                EXPECT_EQ(back.GetCipherType(), c.type | (pub ? 0x40 : 0)) << "the mark follows the record";
                EXPECT_EQ(SaveKey(back, pub, ring), rec);
            }
        }
    }
}

TEST(KeyStreamTest, RsaPrivateRecordOperatesAfterLoading)
{
    // A fixed seed makes the generated key the same in each run. The system source is put back
    // once the key exists.
    SetRandomTestSeed(0x1F2E3D4C5B6A7988LL);
    RSA key(64, 13);
    ASSERT_EQ(key.GenerateKey(), XR_OK);
    SetRandomSystemSource();
    Bytes priv = SaveKey(key, false);
    Bytes pub = SaveKey(key, true);
    RSA server(64, 13), client(64, 13);
    ASSERT_EQ(LoadKey(server, priv), 138);
    ASSERT_EQ(LoadKey(client, pub), 72);
    // The plain block is half of the modulus and the cipher block is the whole of it: 32 and 64
    // bytes for this key.
    XBYTE plain[32], cipher[64], back[32];
    for (int i = 0; i < 32; ++i) plain[i] = static_cast<XBYTE>(i + 1);
    ASSERT_GE(client.Encrypt(plain, cipher), 0);
    ASSERT_GE(server.Decrypt(cipher, back), 0);
    EXPECT_EQ(Bytes(plain, plain + 32), Bytes(back, back + 32));
}

TEST(KeyStreamTest, RsaRefusedRecords)
{
    // Lengths of 265 and 300 are refused, while 256 is in use for type 15. 0xFFFF is -1 as a
    // signed 16-bit length. The length before d is checked on its own, so a good length for n does
    // not let 265 through. "cut d" ends right after that second length.
    struct Case {
        const char* what;
        int modulus, type;
        Bytes rec;
        XSHORT result;
    } cases[] = {
        {"public 13 into 14", 128, 14, RsaBytes(13, 64, false), XR_INVALID_FORMAT},
        {"length 300", 64, 13, ByteWriter().be16(0x4D).be32(65537).be16(300).b, XR_ASSERTION},
        {"length 0", 64, 13, ByteWriter().be16(0x4D).be32(65537).be16(0).b, XR_ASSERTION},
        {"length -1", 64, 13, ByteWriter().be16(0x4D).be32(65537).be16(0xFFFF).b, XR_ASSERTION},
        {"private length 265", 64, 13,
         ByteWriter().be16(0x0D).be32(65537).be16(64).raw(Bytes(64, 1)).be16(265).b, XR_ASSERTION},
        {"cut n", 64, 13, ByteWriter().be16(0x4D).be32(65537).be16(64).raw(Bytes(10, 1)).b, XR_STREAM_UNDERFLOW},
        {"cut d", 64, 13, ByteWriter().be16(0x0D).be32(65537).be16(64).raw(Bytes(64, 1)).be16(64).b,
         XR_STREAM_UNDERFLOW},
    };
    for (auto& c : cases) {
        RSA key(c.modulus, c.type);
        EXPECT_EQ(LoadKey(key, c.rec), c.result) << c.what;
    }
}

TEST(KeyStreamTest, RsaKeyThatDoesNotFitItsModulusIsNotWritten)
{
    // A key taken from a longer record than the object's modulus cannot be written in it.
    RSA key(64, 13);
    // A longer public record of the right type is accepted: 8 + 128 = 136 bytes are consumed
    // although the object was made for 64.
    ASSERT_EQ(LoadKey(key, RsaBytes(13, 128, false)), 136);
    XSHORT n = 0;
    Bytes out = SaveKey(key, true, 4096, &n);
    EXPECT_EQ(n, XR_ASSERTION);
    // The size is checked before the first byte goes out, so not even the type word is left in the
    // stream.
    EXPECT_TRUE(out.empty());
}

TEST(KeyStreamTest, HandWrittenRecordsOfKnownKeys)
{
    // The textbook key n = 3233, e = 17, d = 2753 in an object with an 8-byte modulus (input
    // block 4, output block 8). The numbers travel least significant byte first.
    const Bytes pub = {
        0x00, 0x4D,                                      // type word: 13 | 0x40 (public form)
        0x00, 0x00, 0x00, 0x11,                          // e = 17, big-endian
        0x00, 0x08,                                      // L = 8
        0xA1, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // n = 0x0CA1, LSB first, zero-filled
    };
    const Bytes priv = {
        0x00, 0x0D,                                      // type word: 13 (private form)
        0x00, 0x00, 0x00, 0x11,                          // e = 17
        0x00, 0x08,                                      // L = 8
        0xA1, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // n = 3233
        0x00, 0x08,                                      // L again
        0xC1, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // d = 2753 = 0x0AC1, LSB first
    };
    RSA client(8, 13), server(8, 13);
    // 2 + 4 + 2 + 8 = 16 bytes for the public record; the private one adds 2 + 8 and comes to 26.
    ASSERT_EQ(LoadKey(client, pub), 16);
    ASSERT_EQ(LoadKey(server, priv), 26);
    EXPECT_EQ(client.GetCipherType(), 0x4D);
    EXPECT_EQ(server.GetCipherType(), 0x0D);
    // The message 65 as a 4-byte number, least significant byte first like the key numbers.
    const XBYTE m[4] = {65, 0, 0, 0};
    XBYTE c[8], back[4];
    // Encrypt and Decrypt both return 4 here, the size of the input block, though Encrypt fills 8
    // bytes of c.
    EXPECT_EQ(client.Encrypt(m, c), 4);
    // 2790 is 0x0AE6, so E6 comes first and the rest of the block is filled with zeros.
    const XBYTE expect[8] = {0xE6, 0x0A, 0, 0, 0, 0, 0, 0};  // 65^17 mod 3233 = 2790
    EXPECT_EQ(Bytes(c, c + 8), Bytes(expect, expect + 8));
    EXPECT_EQ(server.Decrypt(c, back), 4);
    EXPECT_EQ(Bytes(back, back + 4), Bytes(m, m + 4));

    // The writer produces the same bytes from the numbers.
    BigInt n, d;
    n.SetValue(3233);
    d.SetValue(2753);
    RSA key(8, 13);
    // With n, d and e all set, one object can write both forms, so both hand-written records are
    // checked against it.
    key.SetPrivateKey(n, d, 17);
    EXPECT_EQ(key.GetStreamSize(true), 16);
    EXPECT_EQ(key.GetStreamSize(false), 26);
    EXPECT_EQ(SaveKey(key, true), pub);
    EXPECT_EQ(SaveKey(key, false), priv);

    // An AES record: type 2, key length 32 (both big-endian 16-bit), then the FIPS-197 C.3
    // key 00 01 .. 1F as it stands.
    ByteWriter w;
    w.be16(2).be16(32);
    // The AES key goes in as plain bytes in their usual order, unlike the RSA numbers, which are
    // reversed.
    for (int i = 0; i < 32; ++i) w.u8(static_cast<uint8_t>(i));
    ASSERT_EQ(w.b.size(), 36u);
    EXPECT_EQ(w.b[0], 0x00);
    EXPECT_EQ(w.b[1], 0x02);
    EXPECT_EQ(w.b[2], 0x00);
    EXPECT_EQ(w.b[3], 0x20);
    AES aes(32, 2);
    ASSERT_EQ(LoadKey(aes, w.b), 36);
    XBYTE blk[16];
    for (int i = 0; i < 16; ++i) blk[i] = static_cast<XBYTE>(0x11 * i);
    ASSERT_EQ(aes.Encrypt(blk, blk), XR_OK);
    const XBYTE c3[16] = {0x8e, 0xa2, 0xb7, 0xca, 0x51, 0x67, 0x45, 0xbf,
                          0xea, 0xfc, 0x49, 0x90, 0x4b, 0x49, 0x60, 0x89};
    EXPECT_EQ(Bytes(blk, blk + 16), Bytes(c3, c3 + 16));
    // Saved after the encryption, so this also shows that using the key leaves its stored bytes
    // unchanged.
    EXPECT_EQ(SaveKey(aes, false), w.b);
}
