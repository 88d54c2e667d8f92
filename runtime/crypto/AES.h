// AES block cipher (FIPS-197) on single 16-byte blocks.
//
// Used as the session cipher of a connection (type 1, 16- or 32-byte key) and as the fixed
// key of the users object (type 2, 32-byte key). Chaining and padding belong to the holder.
// The table-driven form keeps both expanded keys in the object, so a block never allocates
// or expands the key again; Encrypt and Decrypt only read the object.
#pragma once

#include "crypto/DBlockCipher.h"

class ORV_API AES : public DBlockCipher {
public:
    // An expanded key of FIPS-197 (up to 15 round keys of four words).
    struct SKey {
        XDWORD aRound[60];
        XLONG nRounds;
        XBOOL bSet;
    };

    // nKeyLength: bytes of key that GenerateKey makes and the stream form carries.
    explicit AES(XLONG nKeyLength = 16, XWORD wType = XCIPHER_AES);
    AES(const AES& other);
    AES& operator=(const AES& other);
    ~AES() override;

    // Zeroes the key bytes and both expanded keys; afterwards no key is set.
    void Clear() override;
    // Encrypts one 16-byte block (pIn may equal pOut); 0, or -101 without a key.
    XSHORT Encrypt(const XBYTE* pIn, XBYTE* pOut) override;
    // Decrypts one 16-byte block (pIn may equal pOut); 0, or -101 without a key.
    XSHORT Decrypt(const XBYTE* pIn, XBYTE* pOut) override;
    // Sets key-length random bytes as the key; SetKey's result.
    XSHORT GenerateKey() override;
    // Bytes of the key's stream form: key length + 4.
    XSHORT GetStreamSize(bool bPublicOnly) override;
    // Writes the stream form (XW type code, XW key length, the key bytes as they are; the same
    // for both flags): the byte count, or the stream's error code.
    XSHORT XSave(GMemStream* pStream, bool bPublicOnly) override;
    // Reads the stream form. A type code or key length other than the object's gives -311
    // after the four header bytes (stream error not set); otherwise the key bytes are taken
    // and, when all arrived, set as the key. The byte count, or the stream's error code.
    XSHORT XLoad(GMemStream* pStream) override;

    // Expands a key of 16, 24 or 32 bytes (10, 12, 14 rounds) for both directions and keeps
    // a copy of it; -101 for any other length (the object is then left as it was).
    XSHORT SetKey(const XBYTE* pKey, int nLength);

    // Key length fixed at construction, in bytes.
    XLONG GetKeyLength() const { return m_nKeyLength; }
    // Rounds of the expanded encryption key (0 without a key).
    XLONG GetRounds() const { return m_keyEnc.bSet ? m_keyEnc.nRounds : 0; }

protected:
    XBYTE m_aKey[264];   // raw key; the first key-length bytes count
    SKey m_keyEnc;       // expanded key for encryption
    SKey m_keyDec;       // expanded key for the inverse cipher
    XLONG m_nKeyLength;  // what GenerateKey makes, XSave writes and XLoad accepts
};
