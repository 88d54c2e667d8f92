#include "crypto/DBlockCipher.h"

#include <cstring>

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

void XWipe(void* p, size_t n)
{
    if (p != nullptr && n > 0) explicit_bzero(p, n);
}
