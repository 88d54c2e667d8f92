// MD5 digest (RFC 1321) and the compression-function key object.
#include "TestUtil.h"
#include "crypto/MD5.h"

#include <cstring>

namespace {

// Hashes in one call and returns the 16 digest bytes. It also checks that success is reported by
// handing back the caller's own checksum pointer, where failure gives null.
Bytes Digest(const Bytes& data)
{
    _SMD5Checksum sum;
    EXPECT_EQ(ComputeMD5Hash(data.data(), static_cast<unsigned>(data.size()), &sum), &sum);
    return Bytes(sum.aDigest, sum.aDigest + 16);
}

TEST(Md5, Rfc1321TestSuite)
{
    struct Case { const char* text; const char* digest; };
    const Case aCases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : aCases) {
        Bytes data(c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(Digest(data), Hex(c.digest)) << '"' << c.text << '"';
    }
}

TEST(Md5, PaddingBoundariesEqualOpenSsl)
{
    std::mt19937_64 rng(1321);
    // Padding adds a 0x80 byte and an 8-byte length. 55 + 9 = 64 still fits one block, while 56
    // spills into a second; 119 and 120 are the same edge one block later.
    for (size_t n : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 127u, 128u, 129u, 1000u, 4096u}) {
        Bytes data = RandomBytes(rng, n);
        EXPECT_EQ(Digest(data), oracle::Md5(data)) << n << " bytes";
    }
    _SMD5Checksum sum;
    // A null input is accepted only with length 0, where it gives the empty message's digest.
    EXPECT_EQ(ComputeMD5Hash(nullptr, 0, &sum), &sum);
    EXPECT_EQ(Bytes(sum.aDigest, sum.aDigest + 16), Hex("d41d8cd98f00b204e9800998ecf8427e"));
    EXPECT_EQ(ComputeMD5Hash(nullptr, 5, &sum), nullptr);
    EXPECT_EQ(ComputeMD5Hash(sum.aDigest, 1, nullptr), nullptr);
}

TEST(Md5, CompressionEqualsOpenSslTransform)
{
    std::mt19937_64 rng(5);
    for (int nBlocks : {1, 2, 5}) {
        Bytes blocks = RandomBytes(rng, 64 * static_cast<size_t>(nBlocks));
        MD5 md5;
        XBYTE state[16];
        // With a null output the block is compressed into the running state and nothing is
        // written. The null input after the loop does the reverse: it writes the state without
        // compressing.
        for (int i = 0; i < nBlocks; ++i) ASSERT_EQ(md5.Encrypt(&blocks[64 * static_cast<size_t>(i)], nullptr), XR_OK);
        ASSERT_EQ(md5.Encrypt(nullptr, state), XR_OK);
        EXPECT_EQ(Bytes(state, state + 16), oracle::Md5Transform(blocks)) << nBlocks;
    }
}

TEST(Md5, ObjectInitialStateAndPaddedBlock)
{
    MD5 md5;
    EXPECT_EQ(md5.GetBlockSize(1), 64);
    EXPECT_EQ(md5.GetBlockSize(0), 16);
    EXPECT_EQ(md5.GetCipherType(), XCIPHER_MD5);
    XBYTE state[16];
    md5.Encrypt(nullptr, state);
    // The four initial state words are written least significant byte first, so 0x67452301 appears
    // as 01 23 45 67.
    EXPECT_EQ(Bytes(state, state + 16), Hex("0123456789abcdeffedcba9876543210"));

    // One block holding the padding of the empty message gives the empty message's digest.
    XBYTE block[64] = {0x80};
    // The message length is 0, so the length field at the end of the block is zero too and 0x80 is
    // the only byte set.
    md5.Encrypt(block, state);
    EXPECT_EQ(Bytes(state, state + 16), Hex("d41d8cd98f00b204e9800998ecf8427e"));

    // Clear returns to the initial state; a copy carries the state along.
    MD5 copy(md5);
    md5.Clear();
    md5.Encrypt(nullptr, state);
    EXPECT_EQ(Bytes(state, state + 16), Hex("0123456789abcdeffedcba9876543210"));
    // The copy was taken before Clear, so it must still hold the digest state; this shows that the
    // two objects do not share it.
    copy.Encrypt(nullptr, state);
    EXPECT_EQ(Bytes(state, state + 16), Hex("d41d8cd98f00b204e9800998ecf8427e"));

    XBYTE buf[64] = {0};
    EXPECT_EQ(md5.Decrypt(buf, buf), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(md5.GenerateKey(), XR_NOT_IMPLEMENTED);
    EXPECT_EQ(md5.GetStreamSize(true), 0);
}

}  // namespace
