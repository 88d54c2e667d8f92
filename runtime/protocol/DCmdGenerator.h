// Sources of commands for an interpreter, and the client library of the diagnostic protocol.
//
// DCmdGenBase is what feeds an interpreter: on the server a connection object whose
// transport is a socket; on a client the DCmdGenerator, which writes each command into its
// own stream, lets its relay interpreter (DTcpClient) carry it to the runtime and back
// through the in-process transport, and reads the reply.
#pragma once

#include "protocol/DXdgStream.h"

class DCmdIntpBase;
class DBlockCipher;
class RSA;
class AReadState;
class DBlockWS;
class DItemID;

class ORV_API DCmdGenBase {
public:
    // Takes over pProtocol (owned).
    DCmdGenBase(DCmdIntpBase* pIntp, DXdgProtocol* pProtocol)
        : m_pProtocol(pProtocol), m_pIntp(pIntp), m_bConstructed(pProtocol != nullptr)
    {
    }
    virtual ~DCmdGenBase() { delete m_pProtocol; }
    DCmdGenBase(const DCmdGenBase&) = delete;
    DCmdGenBase& operator=(const DCmdGenBase&) = delete;

    // Priority index of the thread that serves the connection; true when it was set.
    virtual bool SetWorkTaskPriority(XWORD wPriorIndex) = 0;
    DXdgProtocol* GetCmdSrcProtocol() const { return m_pProtocol; }
    DCmdIntpBase* GetCommandInterpreter() const { return m_pIntp; }
    void SetCmdIp(DCmdIntpBase* p) { m_pIntp = p; }
    bool IsConstructedOK() const { return m_bConstructed; }

protected:
    DXdgProtocol* m_pProtocol;
    DCmdIntpBase* m_pIntp;
    bool m_bConstructed;
};

// Client library: one method per command. Each returns 0 (or a warning) when the exchange
// and the reading of the reply succeeded, else the failure; *pnResult receives the
// runtime's result code for the command (-101 when the exchange itself failed).
class ORV_API DCmdGenerator : public DCmdGenBase {
public:
    // A null transport gives an in-process transport to pIntp's stream (owned).
    explicit DCmdGenerator(DCmdIntpBase* pIntp, DXdgProtocol* pProtocol = nullptr);
    ~DCmdGenerator() override;

    bool SetWorkTaskPriority(XWORD) override { return true; }
    // The generator stream (16384 bytes): commands are written and replies read here.
    DXdgStream* GetStream() const { return m_pStream; }
    void GetRepHdr(_XDGCH* p) const { *p = m_RepHdr; }

    // The exchange of the command written into the generator stream.
    XSHORT Command(XSHORT* pnResult);
    // Writes a header {code, 0, size} under the write lock.
    XSHORT WriteCmdHdr(XWORD wCode, XDWORD dwSize);

    // Session commands.
    XSHORT Init(XSHORT* pnResult, XSHORT nClientType, XSHORT nPriorIndex, XLONG lStreamSize,
                XDWORD dwCryptFlags = XDG_CRYPT_DEFAULT, XDWORD dwKeyTimeLimit = 0,
                DBlockCipher* pClientKey = nullptr);
    XSHORT Exit(XSHORT* pnResult);
    XSHORT Idle(XSHORT* pnResult);
    XSHORT SetCryptKey(XSHORT* pnResult);
    XSHORT Login(XSHORT* pnResult, const XCHAR* sUser, const XCHAR* sPassword);
    // Version of the runtime (the empty item identifier) and its device description.
    XSHORT GetVersion(XSHORT* pnResult, _XV* pVersion, _XDD* pDevDescr);
    XSHORT GetPrintFlags(XSHORT* pnResult, XDWORD* pdwFlags);
    XSHORT SetPrintFlags(XSHORT* pnResult, XDWORD dwFlags, XWORD wSave);

    // Configuration, diagnostics, archives and trends.
    // The records of the object an identifier names. A reply that is not exactly the record
    // returns -101 (result code -101). The driver configuration's four strings are new copies
    // the caller frees (DClean_RPL_GET_IODRV_CFG); the trend configuration's are freed and
    // replaced (Clear_RPL_GET_TRND_CFG frees them).
    XSHORT GetIODrvCfg(XSHORT* pnResult, const DItemID* pID, _RGDC* pCfg);
    XSHORT GetIODrvDgn(XSHORT* pnResult, const DItemID* pID, _RGDD* pDgn);
    XSHORT GetSeqCfg(XSHORT* pnResult, const DItemID* pID, _RGSC* pCfg);
    XSHORT GetSeqDgn(XSHORT* pnResult, const DItemID* pID, _RGSD* pDgn);
    XSHORT GetTaskCfg(XSHORT* pnResult, const DItemID* pID, _RGTC* pCfg);
    XSHORT GetTaskDgn(XSHORT* pnResult, const DItemID* pID, _RGTD* pDgn);
    XSHORT GetQTaskCfg(XSHORT* pnResult, const DItemID* pID, _RGQTC* pCfg);
    XSHORT GetQTaskDgn(XSHORT* pnResult, const DItemID* pID, _RGQTD* pDgn);
    XSHORT GetLevelCfg(XSHORT* pnResult, const DItemID* pID, _RGLC* pCfg);
    XSHORT GetLevelDgn(XSHORT* pnResult, const DItemID* pID, _RGLD* pDgn);
    XSHORT GetExecCfg(XSHORT* pnResult, const DItemID* pID, _RGEC* pCfg);
    XSHORT GetExecDgn(XSHORT* pnResult, const DItemID* pID, _RGED* pDgn);
    XSHORT GetArcCfg(XSHORT* pnResult, const DItemID* pID, _RGAC* pCfg);
    XSHORT GetTrndCfg(XSHORT* pnResult, const DItemID* pID, _RTGC* pCfg);
    // The workspace of a task, sequence or block with the parts wanted: DBlockWS::DLoad's
    // failure is returned.
    XSHORT GetBlock(XSHORT* pnResult, const DItemID* pID, XWORD wParts, DBlockWS* pWS);
    // Raw archive data of archive nArc (-1 the system log) into pBuf: *plSize carries the
    // buffer's capacity in and the bytes stored out (0 when the reply has none). A reply
    // larger than the buffer stores nothing and returns -101. ArcReadFirst sends the
    // cursor's filters and gets its day back; ArcRead sends the whole cursor and gets its
    // position back; ArcReadNext continues the runtime's own cursor of that archive.
    XSHORT ArcReadFirst(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize, AReadState* pRS);
    XSHORT ArcReadNext(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize);
    XSHORT ArcRead(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize, AReadState* pRS);
    // Samples of a trend block: pState->lDataSize is the capacity of pBuf in bytes; the read
    // state comes back updated with the bytes stored (0 when the reply has none). A reply
    // larger than the buffer stores nothing and returns -101.
    XSHORT TrndRead(XSHORT* pnResult, const DItemID* pID, _DTRS* pState, XBYTE* pBuf);
    // A text alarm or an acknowledgement into the archives of wMask (first byte: subtype,
    // second: level).
    XSHORT ArcWriteStringAlarm(XSHORT* pnResult, XWORD wMask, XBYTE bFirst, XBYTE bSecond, XWORD wID,
                               const XCHAR* sText);
    XSHORT ArcWriteAckn(XSHORT* pnResult, XWORD wMask, XBYTE bFirst, XBYTE bSecond, XWORD wID, XLONG lValue);

    // The runtime's public key from the last init reply, or null.
    RSA* GetServerKey() const { return m_pServerKey; }
    XDWORD GetCryptFlags() const { return m_dwCryptFlags; }

    static constexpr XLONG kStreamSize = 16384;

private:
    // Writes a header and nothing else, runs the exchange and, when it succeeded, checks
    // that no reply payload came.
    XSHORT Simple(XSHORT* pnResult, XWORD wCode);
    // Ends a method: the stream's error, when it holds one, replaces the result.
    XSHORT Finish(XSHORT* pnResult, XSHORT nRes);

    DXdgStream* m_pStream = nullptr;
    _XDGCH m_RepHdr{};
    XDWORD m_dwCryptFlags = 0;
    DBlockCipher* m_pClientKey = nullptr;
    RSA* m_pServerKey = nullptr;
};
