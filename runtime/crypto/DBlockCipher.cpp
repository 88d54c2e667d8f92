/*
 * Supplies the refusing defaults of a key object: an operation that a derived cipher does not
 * override answers XR_NOT_IMPLEMENTED. The stream helpers move raw key bytes for derived classes
 * in pieces sized from the stream and stop at the first short transfer. XWipe clears key buffers
 * after use.
 */
#include "crypto/DBlockCipher.h"

#include <algorithm>
#include <cstring>

#include "streams/GMemStream.h"

DBlockCipher::DBlockCipher(XSHORT nInBlock, XSHORT nOutBlock, XWORD wType)
    : m_nInBlock(nInBlock), m_nOutBlock(nOutBlock), m_wType(wType)
{
}

DBlockCipher::~DBlockCipher() = default;

void DBlockCipher::Clear() {}

XSHORT DBlockCipher::Encrypt(const XBYTE*, XBYTE*) { return XR_NOT_IMPLEMENTED; }

XSHORT DBlockCipher::Decrypt(const XBYTE*, XBYTE*) { return XR_NOT_IMPLEMENTED; }

XSHORT DBlockCipher::GenerateKey() { return XR_NOT_IMPLEMENTED; }

XSHORT DBlockCipher::XLoad(GMemStream*) { return XR_NOT_IMPLEMENTED; }

XSHORT DBlockCipher::XSave(GMemStream*, bool) { return XR_NOT_IMPLEMENTED; }

XSHORT DBlockCipher::GetStreamSize(bool) { return 0; }

bool DBlockCipher::StreamWriteBytes(GMemStream* pStream, const void* p, int n)
{
    const XBYTE* s = static_cast<const XBYTE*>(p);
    const XLONG lSize = pStream->GetStreamSize();
    // Pieces stay one byte below the stream size, so size 64 and n = 150 go as 63, 63 and 24; the
    // floor of 1 keeps the loop advancing for sizes 0 and 1.
    const XLONG lPiece = lSize > 1 ? lSize - 1 : 1;
    while (n > 0) {
        XLONG k = std::min<XLONG>(n, lPiece);
        if (pStream->Write(s, k) != k) return false;
        s += k;
        n -= k;
    }
    return pStream->GetErrorCode() == 0;
}

bool DBlockCipher::StreamReadBytes(GMemStream* pStream, void* p, int n)
{
    XBYTE* d = static_cast<XBYTE*>(p);
    const XLONG lSize = pStream->GetStreamSize();
    const XLONG lPiece = lSize > 1 ? lSize - 1 : 1;
    while (n > 0) {
        XLONG k = std::min<XLONG>(n, lPiece);
        if (pStream->Read(d, k) != k) return false;
        d += k;
        n -= k;
    }
    return true;
}

void XWipe(void* p, size_t n)
{
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}
