// RSA key object: raw RSA on one block (no padding), key pair generation, a self-check and
// a text fingerprint of the public key.
//
// Blocks and numbers are least significant byte first. In the normal direction Encrypt turns
// a half-modulus block into a full-modulus block with the public exponent and Decrypt turns
// it back with the private exponent; with the reversed mark the two block sizes swap.
#pragma once

#include "crypto/BigInt.h"
#include "crypto/DBlockCipher.h"

class ORV_API RSA : public DBlockCipher {
public:
    // Input block nModulusSize / 2 bytes, output block nModulusSize bytes, type code nType
    // (13, 14 or 15 in the system); no key (n = 0, d = 0, e = 0), reversed mark 0.
    RSA(int nModulusSize, int nType);
    RSA(const RSA& other) = default;
    RSA& operator=(const RSA& other) = default;
    ~RSA() override;

    // GenerateRsaKey(65537).
    XSHORT GenerateKey() override;
    // Makes a new key pair with public exponent e: 0, -106 when the input block is not smaller
    // than the output block, -101 after ten failed attempts (e, n and d are then 0).
    XSHORT GenerateRsaKey(XDWORD e);
    // Raw RSA with e: reads the input block (output block when reversed), writes the output
    // block (input block when reversed) zero-filled; returns the significant byte count (a
    // multiple of 4), -311 for a block not smaller than n, -101 when the result does not fit.
    XSHORT Encrypt(const XBYTE* pIn, XBYTE* pOut) override;
    // Raw RSA with d, the block sizes exchanged against Encrypt.
    XSHORT Decrypt(const XBYTE* pIn, XBYTE* pOut) override;
    // Takes n, d and e and clears the public-only mark; 0.
    XSHORT SetPrivateKey(const BigInt& n, const BigInt& d, XDWORD e);
    // Takes n and e and sets the public-only mark (d is kept); 0.
    XSHORT SetPublicKey(const BigInt& n, XDWORD e);
    // Bytes of the stream form: L + 8 public, 2 L + 10 private (L = output block size).
    XSHORT GetStreamSize(bool bPublicOnly) override;
    // Writes the public form (XS type word = key type | 0x40, XDW e, XS L, n) or the private
    // form (the same without the mark, then XS L and d); n and d least significant byte
    // first, zero-filled to L = the output block size. The byte count, the stream's error
    // code, or -101 (nothing written) when n or d does not fit L bytes.
    XSHORT XSave(GMemStream* pStream, bool bPublicOnly) override;
    // Reads either form. A key type other than the object's gives -311 after the type word
    // (stream error not set); the type code then becomes the type word read (so the
    // public-only mark follows the record). A length outside 1..264 gives -101. d is read
    // only from a private record. The byte count, or the stream's error code.
    XSHORT XLoad(GMemStream* pStream) override;
    // The key's fingerprint as 32 upper-case hexadecimal characters and a terminating zero:
    // the MD5 compression function over n's 64-byte blocks and then one block holding e.
    // Returns pOut, or null (nothing written) when nRoom is below 33 characters.
    XCHAR* GetFingerprint(XCHAR* pOut, int nRoom);

    // Reversed mark: when 1, Encrypt and Decrypt swap their block sizes.
    void SetReversed(XBYTE bReversed) { m_bReversed = bReversed ? 1 : 0; }
    XBYTE GetReversed() const { return m_bReversed; }

    // Bits of the type code that name the key type (13, 14, 15).
    static constexpr XWORD kKeyTypeMask = 0x3F;
    // Longest modulus or private exponent of the stream form, in bytes.
    static constexpr int kMaxKeyBytes = 264;

protected:
    // Encrypts and decrypts a random block: 0 when the round trip gives it back, else an error.
    XSHORT CheckKey();
    // m^x mod n for the nInLen bytes at pIn, written to nOutLen bytes at pOut.
    XSHORT Apply(const XBYTE* pIn, XBYTE* pOut, const BigInt& x, int nInLen, int nOutLen);

    XBYTE m_bReversed;  // 1: block sizes of Encrypt and Decrypt swapped
    XDWORD m_dwE;       // public exponent
    BigInt m_n;         // modulus
    BigInt m_d;         // private exponent
};
