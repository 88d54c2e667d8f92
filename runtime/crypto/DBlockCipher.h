// Key objects: the common base of the session cipher, the RSA keys and the MD5 digest.
//
// A key object turns one input block into one output block, can make its own key and can
// write its key to and read it from a typed memory stream. Holders of a session cipher
// (the protocol stream) use it through this interface only.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"

class GMemStream;

// Type codes of the key objects (the RSA class adds XCIPHER_PUBLIC_ONLY for a public key).
enum : XWORD {
    XCIPHER_AES = 1,        // session cipher, 16- or 32-byte key
    XCIPHER_AES_FIX = 2,    // fixed key of the users object, 32-byte key
    XCIPHER_RSA_64 = 13,    // RSA with a 64-byte modulus (key exchange 13)
    XCIPHER_RSA_128 = 14,   // RSA with a 128-byte modulus (key exchange 14)
    XCIPHER_RSA_256 = 15,   // RSA with a 256-byte modulus (key exchange 15)
    XCIPHER_MD5 = 32,       // MD5 compression function
    XCIPHER_PUBLIC_ONLY = 0x40,
};

// Abstract block transformation with its block sizes and type code. The base class
// implements every operation as "not implemented"; derived classes override what they offer.
class ORV_API DBlockCipher {
public:
    DBlockCipher(XSHORT nInBlock, XSHORT nOutBlock, XWORD wType);
    DBlockCipher(const DBlockCipher& other) = default;
    DBlockCipher& operator=(const DBlockCipher& other) = default;
    virtual ~DBlockCipher();

    // Forgets the key (base: nothing).
    virtual void Clear();
    // Transforms one input block into one output block; 0 or a result code.
    virtual XSHORT Encrypt(const XBYTE* pIn, XBYTE* pOut);
    // Transforms one output block back into an input block; 0 or a result code.
    virtual XSHORT Decrypt(const XBYTE* pIn, XBYTE* pOut);
    // Makes a new random key; 0 or a result code.
    virtual XSHORT GenerateKey();
    // Reads the key from a typed memory stream: byte count or a result code.
    virtual XSHORT XLoad(GMemStream* pStream);
    // Writes the key (only its public part when bPublicOnly): byte count or a result code.
    virtual XSHORT XSave(GMemStream* pStream, bool bPublicOnly);
    // Bytes XSave writes.
    virtual XSHORT GetStreamSize(bool bPublicOnly);

    // Input block size (bInput non-zero) or output block size (bInput zero), in bytes.
    int GetBlockSize(XBYTE bInput) const { return bInput ? m_nInBlock : m_nOutBlock; }
    // Which cipher and key size (XCIPHER_...), with the public-only mark for RSA.
    XWORD GetCipherType() const { return m_wType; }

protected:
    // Moves n raw bytes into or out of a stream in pieces the ring holds at once, so that a
    // channel behind the stream can drain or refill it between pieces. False when the stream
    // refused (its error code is then stored).
    static bool StreamWriteBytes(GMemStream* pStream, const void* p, int n);
    static bool StreamReadBytes(GMemStream* pStream, void* p, int n);

    XSHORT m_nInBlock;   // bytes Encrypt consumes and Decrypt produces
    XSHORT m_nOutBlock;  // bytes Encrypt produces and Decrypt consumes
    XWORD m_wType;       // type code
};

// Overwrites key material so that the compiler cannot drop the stores.
ORV_API void XWipe(void* p, size_t n);
