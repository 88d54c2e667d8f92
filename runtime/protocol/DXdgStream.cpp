// Protocol stream, plain and encrypted framing, and the in-process transport.
#include "protocol/DXdgStream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crypto/DBlockCipher.h"
#include "platform/XPrint.h"
#include "protocol/DCmdGenerator.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
// Wait value handed to the stream locks and resets below. When a lock is not obtained, the framing
// code returns XR_OS_ERROR and the in-process transport reports 0 bytes moved.
constexpr XLONG kLockMs = 1;

}  // namespace

void DXdgProtocol::GetPeerText(char* sBuf, XLONG nSize) const
{
    // snprintf needs room for at least the terminator. Longer texts are cut: with nSize 5, "in
    // process" becomes "in p".
    if (nSize <= 0) return;
    const char* s = m_nProtType == 4 ? "shared memory" : m_nProtType == 1 ? "in process" : "peer";
    std::snprintf(sBuf, static_cast<size_t>(nSize), "%s", s);
}

DXdgStream::DXdgStream(void* pBuffer, XLONG lSize, XSHORT nConnection)
    : GMemStream(pBuffer, lSize), m_nConnection(nConnection)
{
}

DXdgStream::~DXdgStream()
{
    // The stream owns its cipher, so nobody else may delete an object handed to SetCryptObject.
    delete m_pCipher;
    XWipe(m_aIV, sizeof m_aIV);
}

void DXdgStream::SetCryptObject(DBlockCipher* pCipher, XBYTE bServerEnd)
{
    // Takes ownership of the new cipher and deletes the former one. Setting the same pointer again
    // must not delete it, as it stays in use.
    if (m_pCipher != pCipher)
        delete m_pCipher;
    m_pCipher = pCipher;
    m_bServerEnd = bServerEnd ? 1 : 0;
}

void DXdgStream::SetIV(const XBYTE* pIV, XWORD nCount)
{
    // Copies at most the size of m_aIV; a shorter input leaves the remaining bytes as they were.
    // Both ends need the same value before the first encrypted message, because each block is
    // chained to the one before.
    std::memcpy(m_aIV, pIV, std::min<size_t>(nCount, sizeof m_aIV));
}

XLONG DXdgStream::Write_CMD_HDR(const _XDGCH* p)
{
    XBYTE b[XDG_HDR_SIZE];
    XdgHdrToBytes(p, b);
    return Write(b, XDG_HDR_SIZE);
}

XLONG DXdgStream::Read_CMD_HDR(_XDGCH* p)
{
    // Zeroed first so that a short read yields zeros in the missing header fields instead of stack
    // contents. The returned count shows whether the header was whole.
    XBYTE b[XDG_HDR_SIZE] = {};
    XLONG n = Read(b, XDG_HDR_SIZE);
    XdgHdrFromBytes(b, p);
    return n;
}

XLONG DXdgStream::Receive(void* pBuf, XLONG lLen, bool bSource)
{
    // An error already on the stream blocks further transfers until it is cleared, which is why
    // SendReply resets the code before it answers.
    if (GetErrorCode() != 0) return 0;
    DXdgProtocol* pProt = Transport(bSource);
    if (pProt == nullptr) {
        SetErrorCode(XR_STREAM_RECEIVE);
        return XR_STREAM_RECEIVE;
    }
    // With a buffer the bytes bypass the ring; with null they are stored in the ring at its head.
    if (pBuf != nullptr) {
        XLONG r = pProt->Receive(pBuf, lLen);
        if (r < 0)
            SetErrorCode(static_cast<XERROR>(r));
        else if (r != lLen)
            SetErrorCode(XR_STREAM_RECEIVE);
        return Return(r);
    }
    if (lLen <= 0) return 0;
    if (GetFreeStreamSpace() < lLen && !OnWrOverflow(lLen)) {
        XDPRINT(kPrintErr, u"DXdgStream::Receive - stream overflow!\n");
        SetErrorCode(XR_STREAM_OVERFLOW);
        return 0;
    }
    const XLONG head = GetHeadPos();
    // The free space may wrap round the end of the ring. With a size of 100, head at 90 and lLen
    // 30, 10 bytes go to offset 90 and the other 20 to offset 0.
    const XLONG first = std::min(lLen, m_lSize - head);
    XLONG got = pProt->Receive(m_pBufStart + head, first);
    if (got == first && first < lLen) {
        XLONG r = pProt->Receive(m_pBufStart, lLen - first);
        // A failure in the second part replaces the count, so the head is not advanced and the
        // first part is never made readable.
        got = r < 0 ? r : got + r;
    }
    if (got < 0) {
        SetErrorCode(static_cast<XERROR>(got));
        return Return(got);
    }
    // A short but not failed transfer still counts: the bytes that arrived become readable, and
    // the error is set afterwards.
    AdvanceHead(got);
    if (got < lLen) {
        XDPRINT(kPrintErr, u"DXdgStream::Receive() - receive error!\n");
        SetErrorCode(XR_STREAM_RECEIVE);
        return got;
    }
    return Return(lLen);
}

XLONG DXdgStream::Send(const void* pBuf, XLONG lLen, bool bSource)
{
    if (GetErrorCode() != 0) return 0;
    DXdgProtocol* pProt = Transport(bSource);
    if (pProt == nullptr) {
        SetErrorCode(XR_STREAM_SEND);
        return XR_STREAM_SEND;
    }
    if (pBuf != nullptr) {
        XLONG r = pProt->Send(pBuf, lLen);
        if (r < 0)
            SetErrorCode(static_cast<XERROR>(r));
        else if (r != lLen)
            SetErrorCode(XR_STREAM_SEND);
        return Return(r);
    }
    if (lLen <= 0) return 0;
    if (GetUsedStreamSpace() < lLen && !OnRdUnderflow(lLen)) {
        XDPRINT(kPrintErr, u"DXdgStream::Send - stream underflow!\n");
        SetErrorCode(XR_STREAM_UNDERFLOW);
        return 0;
    }
    const XLONG tail = GetTailPos();
    // Same split as in Receive, applied to the used space from the tail onwards. The tail moves
    // only by what the transport accepted.
    const XLONG first = std::min(lLen, m_lSize - tail);
    XLONG sent = pProt->Send(m_pBufStart + tail, first);
    if (sent == first && first < lLen) {
        XLONG r = pProt->Send(m_pBufStart, lLen - first);
        sent = r < 0 ? r : sent + r;
    }
    if (sent < 0) {
        SetErrorCode(static_cast<XERROR>(sent));
        return Return(sent);
    }
    AdvanceTail(sent);
    if (sent < lLen) {
        XDPRINT(kPrintErr, u"DXdgStream::Send() - send error!\n");
        SetErrorCode(XR_STREAM_SEND);
        return sent;
    }
    return Return(lLen);
}

XLONG DXdgStream::Refresh(bool bSource)
{
    DXdgProtocol* pProt = Transport(bSource);
    return pProt != nullptr ? pProt->Refresh() : 0;
}

// ---- Plain framing ----------------------------------------------------------------------

XSHORT DXdgStream::SendPlain(bool bSource)
{
    // bSource picks both the transport and the header: true sends a reply, false a command.
    // ReceivePlain uses the opposite headers.
    const _XDGCH& hdr = bSource ? m_RepHdr : m_CmdHdr;
    XBYTE b[XDG_HDR_SIZE + kPieceSize];
    XdgHdrToBytes(&hdr, b);
    if (hdr.lSize > 0 && hdr.lSize <= kPieceSize) {
        // A short message leaves in one piece: one segment and one wake-up at the peer.
        if (!RdLock(kLockMs)) return XR_OS_ERROR;
        // The payload is copied in behind the header, for which b has room because lSize is at
        // most kPieceSize here.
        XLONG n = Read(b + XDG_HDR_SIZE, hdr.lSize);
        RdUnlock();
        if (n != hdr.lSize) return GetErrorCode() != 0 ? GetErrorCode() : XSHORT(XR_STREAM_UNDERFLOW);
        XLONG r = Send(b, XDG_HDR_SIZE + n, bSource);
        if (r < 0) return static_cast<XSHORT>(r);
        return GetErrorCode();
    }
    // Empty and larger messages send the header alone first. A larger payload then goes straight
    // from the ring without an extra copy.
    XLONG r = Send(b, XDG_HDR_SIZE, bSource);
    if (r == XDG_HDR_SIZE && hdr.lSize > 0) {
        if (!RdLock(kLockMs)) return XR_OS_ERROR;
        r = Send(nullptr, hdr.lSize, bSource);
        RdUnlock();
    }
    if (r < 0) return static_cast<XSHORT>(r);
    return GetErrorCode();
}

XSHORT DXdgStream::ReceivePlain(bool bSource)
{
    _XDGCH& hdr = bSource ? m_CmdHdr : m_RepHdr;
    XBYTE b[XDG_HDR_SIZE];
    XLONG r = Receive(b, XDG_HDR_SIZE, bSource);
    if (r != XDG_HDR_SIZE) return r < 0 ? static_cast<XSHORT>(r) : GetErrorCode();
    XdgHdrFromBytes(b, &hdr);
    // Set before the payload is read, so that ReceiveCommand can prepare a matching reply header
    // even if the payload fails.
    if (bSource) m_bHdrReceived = true;
    if (hdr.lSize > 0) {
        if (!WrLock(kLockMs)) return XR_OS_ERROR;
        // Only a reply is drained when it does not fit. The write lock can go first because
        // DropReply reads into its own buffer and not into the ring.
        if (!bSource && GetFreeStreamSpace() < hdr.lSize && !OnWrOverflow(hdr.lSize)) {
            WrUnlock();
            return DropReply(hdr.lSize);
        }
        r = Receive(nullptr, hdr.lSize, bSource);
        WrUnlock();
    }
    if (r < 0) return static_cast<XSHORT>(r);
    return GetErrorCode();
}

XSHORT DXdgStream::DropReply(XLONG lLen)
{
    // The reply is refused, but the next one starts right after its payload: read it all.
    XDPRINT(kPrintErr, u"DXdgStream::Receive - stream overflow!\n");
    DXdgProtocol* pProt = Transport(false);
    XBYTE buf[kPieceSize];
    while (lLen > 0) {
        const XLONG n = std::min(lLen, kPieceSize);
        const XLONG r = pProt->Receive(buf, n);
        if (r != n) {
            // Out of step with the peer for good: nothing more may be read on this connection.
            pProt->Close();
            SetErrorCode(XR_COMM_CLOSED);
            return XR_COMM_CLOSED;
        }
        lLen -= n;
    }
    // Set only after the whole payload has been read, so the connection stays usable once the
    // caller clears the error.
    SetErrorCode(XR_STREAM_OVERFLOW);
    return XR_STREAM_OVERFLOW;
}

XSHORT DXdgStream::SendCommand()
{
    if (Secured(false)) {
        XSHORT r = SendEncrypt(false);
        // Some failures of the encrypted path, such as XR_ASSERTION, are only returned, so the
        // result is recorded on the stream here.
        SetErrorCode(r);
        return r;
    }
    return SendPlain(false);
}

XSHORT DXdgStream::ReceiveReply()
{
    if (Secured(false)) {
        XSHORT r = ReceiveDecrypt(false);
        SetErrorCode(r);
        return r;
    }
    return ReceivePlain(false);
}

XSHORT DXdgStream::ReceiveCommand(bool bKeepData)
{
    m_bHdrReceived = false;
    // A command never inherits bytes that a previous exchange left behind.
    if (!bKeepData && (GetUsedStreamSpace() != 0 || GetErrorCode() != 0)) Reset(kLockMs);
    XSHORT r;
    if (Secured(true)) {
        r = ReceiveDecrypt(true);
        SetErrorCode(r);
    } else {
        r = ReceivePlain(true);
    }
    // Once a header has arrived, the reply echoes its code with the reply bit set, even when the
    // payload failed. Without one there is no code to echo and the reply header is zeroed.
    if (m_bHdrReceived) {
        m_RepHdr.wCode = static_cast<XWORD>(m_CmdHdr.wCode | XDG_REPLY_BIT);
        m_RepHdr.nInfo = 0;
        m_RepHdr.lSize = 0;
    } else {
        m_RepHdr = _XDGCH{};
    }
    return r;
}

XSHORT DXdgStream::SendReply()
{
    const XERROR nEntry = GetErrorCode();
    // A failed command is answered with an empty reply that carries the error in nInfo. The ring
    // is reset to drop partial results, and the code is cleared because Send does nothing while an
    // error is set.
    if (XIsError(nEntry)) {
        Reset(kLockMs);
        SetErrorCode(0);
        m_RepHdr.lSize = 0;
        m_RepHdr.nInfo = nEntry;
    }
    if (Secured(true)) {
        XSHORT r = SendEncrypt(true);
        SetErrorCode(r);
        return r;
    }
    XSHORT r = SendPlain(true);
    return r < 0 ? r : nEntry;
}

// ---- Encrypted framing ------------------------------------------------------------------

bool DXdgStream::EncryptBlock(XBYTE* p)
{
    // Cipher block chaining in place: the block is XORed with the previous ciphertext, encrypted,
    // and then becomes the next chaining value. m_aIV serves both directions, so the two ends must
    // process messages in the same order.
    const int b = m_pCipher->GetBlockSize(1);
    for (int i = 0; i < b; ++i)
        p[i] ^= m_aIV[i];
    if (XIsError(m_pCipher->Encrypt(p, p))) return false;
    std::memcpy(m_aIV, p, static_cast<size_t>(b));
    return true;
}

bool DXdgStream::DecryptBlock(const XBYTE* pIn, XBYTE* pOut)
{
    const int b = m_pCipher->GetBlockSize(1);
    if (XIsError(m_pCipher->Decrypt(pIn, pOut))) return false;
    for (int i = 0; i < b; ++i)
        pOut[i] ^= m_aIV[i];
    // pIn and pOut must be different buffers, since the ciphertext is needed here after pOut has
    // been written.
    std::memcpy(m_aIV, pIn, static_cast<size_t>(b));
    return true;
}

XSHORT DXdgStream::SendEncrypt(bool bSource)
{
    const int b = m_pCipher->GetBlockSize(1);
    // The first block must hold the 10 bytes before the payload and at least one byte more. A
    // piece must be a whole number of blocks so that it can be sent as soon as it is full.
    if (b <= 10 || b > kMaxBlock || kPieceSize % b != 0) return XR_ASSERTION;
    _XDGCH hdr = bSource ? m_RepHdr : m_CmdHdr;
    XLONG remaining = hdr.lSize > 0 ? hdr.lSize : 0;
    XBYTE buf[kPieceSize + kMaxBlock];
    XdgHdrToBytes(&hdr, buf);
    buf[8] = 0;
    buf[9] = 0;
    XLONG g = 10;
    XLONG r = 0;
    bool bLocked = false;
    if (remaining > 0) {
        if (!RdLock(kLockMs)) return XR_OS_ERROR;
        bLocked = true;
    }
    while (remaining > 0) {
        // Fills the current block. With 16-byte blocks and 20 payload bytes, the first block takes
        // 6 after the 10 leading bytes and the second takes 14, leaving 2 for padding.
        const XLONG need = b - (g % b);
        const XLONG take = std::min(need, remaining);
        if (Read(buf + g, take) != take) {
            r = GetErrorCode() != 0 ? GetErrorCode() : XSHORT(XR_STREAM_UNDERFLOW);
            break;
        }
        g += take;
        remaining -= take;
        if (g % b != 0) break;  // the payload ended inside this block
        if (!EncryptBlock(buf + g - b)) {
            r = XR_ASSERTION;
            break;
        }
        // A full piece is sent only if more payload follows. Otherwise it stays in buf, whose
        // extra kMaxBlock bytes leave room for the padding block.
        if (g == kPieceSize && remaining > 0) {
            XLONG s = Send(buf, g, bSource);
            if (s != g) {
                r = s < 0 ? s : XSHORT(XR_STREAM_SEND);
                break;
            }
            g = 0;
        }
    }
    if (bLocked) RdUnlock();
    if (r < 0) return static_cast<XSHORT>(r);
    // There is always padding, from 1 byte to a full block. With 16-byte blocks, a 6-byte payload
    // fills the first block exactly, so 16 zero bytes follow.
    const XLONG pad = b - (g % b);
    std::memset(buf + g, 0, static_cast<size_t>(pad));
    g += pad;
    if (!EncryptBlock(buf + g - b)) return XR_ASSERTION;
    r = Send(buf, g, bSource);
    if (r != g) return r < 0 ? static_cast<XSHORT>(r) : XSHORT(XR_STREAM_SEND);
    return 0;
}

XSHORT DXdgStream::ReceiveDecrypt(bool bSource)
{
    const int b = m_pCipher->GetBlockSize(1);
    if (b <= 10 || b > kMaxBlock) return XR_ASSERTION;
    XBYTE ct[kMaxBlock];
    XBYTE pt[kMaxBlock];
    auto nextBlock = [&]() -> XSHORT {
        XLONG r = Receive(ct, b, bSource);
        if (r != b) return r < 0 ? static_cast<XSHORT>(r) : XSHORT(XR_STREAM_RECEIVE);
        return DecryptBlock(ct, pt) ? 0 : XSHORT(XR_ASSERTION);
    };
    XSHORT r = nextBlock();
    if (r != 0) return r;
    _XDGCH& hdr = bSource ? m_CmdHdr : m_RepHdr;
    XdgHdrFromBytes(pt, &hdr);
    if (bSource) m_bHdrReceived = true;
    // The sender writes zeros in these two bytes, so other values mean that the block did not
    // decrypt to a valid start of a message.
    if (pt[8] != 0 || pt[9] != 0) return XR_INVALID_FORMAT;
    XLONG remaining = hdr.lSize > 0 ? hdr.lSize : 0;
    int p = 10;
    XSHORT nWrite = 0;  // first failure of writing the payload (reading goes on)
    bool bLocked = false;
    if (remaining > 0) {
        if (!WrLock(kLockMs)) return XR_OS_ERROR;
        bLocked = true;
        // The overflow is kept in nWrite and not set on the stream, because Receive would then
        // return at once and the rest of the message would stay unread. Decrypting on also keeps
        // the chaining value in step with the sender.
        if (GetFreeStreamSpace() < remaining && !OnWrOverflow(remaining)) {
            XDPRINT(kPrintErr, u"DXdgStream::Receive - stream overflow!\n");
            nWrite = XR_STREAM_OVERFLOW;
        }
    }
    while (remaining > 0) {
        if (p == b) {
            r = nextBlock();
            if (r != 0) break;
            p = 0;
        }
        const XLONG take = std::min<XLONG>(b - p, remaining);
        if (nWrite == 0 && Write(pt + p, take) != take)
            nWrite = GetErrorCode() != 0 ? GetErrorCode() : XSHORT(XR_STREAM_OVERFLOW);
        p += take;
        remaining -= take;
    }
    if (bLocked) WrUnlock();
    if (r != 0) return r;
    // The data ended on a block boundary, so the sender added a whole block of zeros that still
    // has to be read and checked.
    if (p == b) {
        r = nextBlock();
        if (r != 0) return r;
        p = 0;
    }
    for (int i = p; i < b; ++i)
        if (pt[i] != 0) return XR_INVALID_FORMAT;
    return nWrite;
}

// ---- In-process transport ---------------------------------------------------------------

XLONG DCopyProtocol::Receive(void* pBuf, XLONG lLen)
{
    // Reads from the stream of the generator in the same process. A missing stream or a lock not
    // obtained gives 0, which DXdgStream::Receive turns into XR_STREAM_RECEIVE when it expected
    // data.
    GMemStream* s = m_pGen->GetStream();
    if (s == nullptr || !s->RdLock(kLockMs)) return 0;
    XLONG n = s->Read(pBuf, lLen);
    s->RdUnlock();
    return n;
}

XLONG DCopyProtocol::Send(const void* pBuf, XLONG lLen)
{
    // Writes into that same generator stream, under its write lock for the length of one call.
    GMemStream* s = m_pGen->GetStream();
    if (s == nullptr || !s->WrLock(kLockMs)) return 0;
    XLONG n = s->Write(pBuf, lLen);
    s->WrUnlock();
    return n;
}

// Has nothing to set up and reports success each time.
XBOOL InitDXdgStream(void) { return 1; }
