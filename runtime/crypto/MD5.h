// MD5 (RFC 1321): the compression function as a key object, and the plain digest.
//
// The key object's Encrypt runs the compression function on one 64-byte block without
// padding or length; the RSA key fingerprint chains it over the blocks of a key.
// ComputeMD5Hash is the complete RFC 1321 digest of a byte string.
#pragma once

#include "crypto/DBlockCipher.h"

// The 16 bytes of an MD5 digest: A, B, C, D, each least significant byte first.
struct _SMD5Checksum {
    XBYTE aDigest[16];
};

class ORV_API MD5 : public DBlockCipher {
public:
    MD5();
    MD5(const MD5& other) = default;
    MD5& operator=(const MD5& other) = default;
    ~MD5() override;

    // Zeroes the block and sets the chaining state to RFC 1321's initial values.
    void Clear() override;
    // With pIn: one compression of its 64 bytes into the state. With pOut: writes the state as
    // 16 bytes (A first, each least significant byte first). Either may be null; result 0.
    XSHORT Encrypt(const XBYTE* pIn, XBYTE* pOut) override;

protected:
    XDWORD m_aBlock[16];  // the last input block as sixteen words
    XDWORD m_aState[4];   // chaining state A, B, C, D
};

extern "C" {

// MD5 digest of nLength bytes of pData, written to pOut; returns pOut (null when pOut is null,
// or when pData is null with a non-zero length).
ORV_API _SMD5Checksum* ComputeMD5Hash(const XBYTE* pData, unsigned int nLength, _SMD5Checksum* pOut);

}  // extern "C"
