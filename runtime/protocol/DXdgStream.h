// The protocol stream of one end of a diagnostic connection, its transports and the framing.
//
// DXdgStream is a typed ring stream that carries exactly one message at a time: the command
// just received or about to be sent, or the reply. It moves messages over two transports:
// the source transport (commands arrive, replies go: the server side, and the in-process
// side of a client relay) and the destination transport (commands go, replies arrive: the
// client side). A message is the 8-byte header and its payload; once a session cipher is
// installed the messages on the secured side travel AES-CBC encrypted: header, two zero
// bytes, payload, 1..16 zero bytes to a whole block, each block chained to the last
// ciphertext block this stream sent or received.
#pragma once

#include "protocol/DXdgRecords.h"
#include "streams/GMemStream.h"

class DBlockCipher;

// A transport of the protocol stream: reads and writes exact byte counts.
class ORV_API DXdgProtocol {
public:
    explicit DXdgProtocol(XSHORT nType) : m_nProtType(nType) {}
    virtual ~DXdgProtocol() = default;
    DXdgProtocol(const DXdgProtocol&) = delete;
    DXdgProtocol& operator=(const DXdgProtocol&) = delete;

    // Closes the channel: 0 or a result code.
    virtual XLONG Close() = 0;
    // Ends the channel for another thread that uses it: a Receive or Send waiting there, and
    // every later one, fails; 0 or a result code. By default Close, for transports whose
    // Close may come from another thread.
    virtual XLONG Shutdown() { return Close(); }
    // Reads exactly lLen bytes: lLen, a shorter count, or a negative result code.
    virtual XLONG Receive(void* pBuf, XLONG lLen) = 0;
    // Writes lLen bytes: lLen, a shorter count, or a negative result code.
    virtual XLONG Send(const void* pBuf, XLONG lLen) = 0;
    // Keep-alive of an idle channel.
    virtual XLONG Refresh() { return 0; }
    // Bounds every wait of Receive and Send for the peer to lMs milliseconds of the
    // runtime's clock (CurrentTime; 0: no bound); a wait that passes it fails with -407.
    // Transports whose waits are bounded by their own time-outs keep those.
    virtual void SetWaitLimit(XLONG lMs) { (void)lMs; }
    // The peer as log lines name it (at most nSize - 1 characters): "a.b.c.d:port" over TCP,
    // the kind of transport otherwise.
    virtual void GetPeerText(char* sBuf, XLONG nSize) const;
    // 1 in-process copy, 3 TCP, 4 shared memory.
    XSHORT GetProtocolType() const { return m_nProtType; }

protected:
    XSHORT m_nProtType;
};

class ORV_API DXdgStream : public GMemStream {
public:
    // Ring of lSize bytes on pBuffer, or on its own allocation when pBuffer is null.
    DXdgStream(void* pBuffer, XLONG lSize, XSHORT nConnection);
    ~DXdgStream() override;

    void SetCmdSrcProtocol(DXdgProtocol* p) { m_pSrcProtocol = p; }
    void SetCmdDestProtocol(DXdgProtocol* p) { m_pDestProtocol = p; }
    DXdgProtocol* GetCmdSrcProtocol() const { return m_pSrcProtocol; }
    DXdgProtocol* GetCmdDestProtocol() const { return m_pDestProtocol; }

    // Deletes the installed cipher and stores the new one (owned; null: plain from now on).
    // bServerEnd: the cipher secures the source side (server), else the destination side.
    void SetCryptObject(DBlockCipher* pCipher, XBYTE bServerEnd);
    DBlockCipher* GetCryptObject() const { return m_pCipher; }
    XBYTE IsServerEnd() const { return m_bServerEnd; }
    // Copies nCount bytes (at most 264) into the chaining value.
    void SetIV(const XBYTE* pIV, XWORD nCount);

    XWORD GetCmdCode() const { return static_cast<XWORD>(m_CmdHdr.wCode & XDG_CODE_MASK); }
    XSHORT GetCmdInfo() const { return m_CmdHdr.nInfo; }
    XLONG GetCmdDataSize() const { return m_CmdHdr.lSize; }
    void GetCmdHdr(_XDGCH* p) const { *p = m_CmdHdr; }
    void SetCmdHdr(const _XDGCH* p) { m_CmdHdr = *p; }
    void GetRepHdr(_XDGCH* p) const { *p = m_RepHdr; }
    void SetRepHdr(const _XDGCH* p) { m_RepHdr = *p; }
    void SetRepError(XSHORT n) { m_RepHdr.nInfo = n; }
    XSHORT GetRepError() const { return m_RepHdr.nInfo; }
    void SetRepDataSize(XLONG l) { m_RepHdr.lSize = l; }
    XLONG GetRepDataSize() const { return m_RepHdr.lSize; }
    XSHORT GetConnection() const { return m_nConnection; }

    // Header and init record into and out of the ring, big-endian.
    XLONG Write_CMD_HDR(const _XDGCH* p);
    XLONG Read_CMD_HDR(_XDGCH* p);
    XLONG Write_CMD_INIT(const _CI* p) { return DSave_CMD_INIT(this, p); }
    XLONG Read_CMD_INIT(_CI* p) { return DLoad_CMD_INIT(this, p); }

    // Moves lLen bytes between a transport (bSource: the source one, else the destination
    // one) and pBuf, or the ring when pBuf is null. lLen, 0 while an error is stored, or the
    // stream's error once one is stored (-303/-302 short transfer, -300/-301 no room/data).
    XLONG Receive(void* pBuf, XLONG lLen, bool bSource);
    XLONG Send(const void* pBuf, XLONG lLen, bool bSource);
    XLONG Refresh(bool bSource);

    // Server side of one exchange (source transport). ReceiveCommand prepares the reply
    // header (code | 0x8000, result 0, no data) as soon as a header arrived. It empties the
    // ring first, except with bKeepData (a transfer's continuation adds to what the ring
    // holds).
    XSHORT ReceiveCommand(bool bKeepData = false);
    XSHORT SendReply();
    // Client side of one exchange (destination transport). A plain reply whose payload the
    // ring cannot hold is read and dropped (-300), so the connection stays in step.
    XSHORT SendCommand();
    XSHORT ReceiveReply();
    // True when the last ReceiveCommand got a whole header.
    bool CmdHdrReceived() const { return m_bHdrReceived; }

    // Largest encrypted piece handed to the transport at once (plus one block).
    static constexpr XLONG kPieceSize = 2048;
    static constexpr int kMaxBlock = 264;

private:
    bool Secured(bool bSource) const
    {
        return m_pCipher != nullptr && (m_bServerEnd != 0) == bSource;
    }
    XSHORT SendPlain(bool bSource);
    XSHORT ReceivePlain(bool bSource);
    XSHORT SendEncrypt(bool bSource);
    XSHORT ReceiveDecrypt(bool bSource);
    // Reads and drops a reply payload of lLen bytes that the ring cannot hold: -300, or -403
    // when the transport failed on the way (it is closed then).
    XSHORT DropReply(XLONG lLen);
    bool EncryptBlock(XBYTE* p);
    bool DecryptBlock(const XBYTE* pIn, XBYTE* pOut);
    DXdgProtocol* Transport(bool bSource) const { return bSource ? m_pSrcProtocol : m_pDestProtocol; }

    DXdgProtocol* m_pSrcProtocol = nullptr;
    DXdgProtocol* m_pDestProtocol = nullptr;
    _XDGCH m_CmdHdr{};
    _XDGCH m_RepHdr{};
    XSHORT m_nConnection;
    DBlockCipher* m_pCipher = nullptr;
    XBYTE m_bServerEnd = 0;
    bool m_bHdrReceived = false;
    XBYTE m_aIV[kMaxBlock] = {};
};

class DCmdGenerator;

// In-process transport: copies bytes out of and into a command generator's stream.
class ORV_API DCopyProtocol : public DXdgProtocol {
public:
    explicit DCopyProtocol(DCmdGenerator* pGen) : DXdgProtocol(1), m_pGen(pGen) {}
    XLONG Close() override { return 0; }
    XLONG Receive(void* pBuf, XLONG lLen) override;
    XLONG Send(const void* pBuf, XLONG lLen) override;

private:
    DCmdGenerator* m_pGen;
};

extern "C" {
ORV_API XBOOL InitDXdgStream(void);
}
