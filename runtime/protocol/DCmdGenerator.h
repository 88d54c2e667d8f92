// Sources of commands for an interpreter, and the client library of the diagnostic protocol.
//
// DCmdGenBase is what feeds an interpreter: on the server a connection object whose
// transport is a socket; on a client the DCmdGenerator, which writes each command into its
// own stream, lets its relay interpreter (DTcpClient) carry it to the runtime and back
// through the in-process transport, and reads the reply.
#pragma once

#include "items/DItemID.h"
#include "protocol/DXdgStream.h"

class AReadState;
class DBlockCipher;
class DBlockWS;
class DCmdIntpBase;
class DNamesAndIDs;
class DDnUpLdData;
class RSA;
struct _XABV;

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
    // Asked by the interpreter once a command has opened the session, before its reply goes
    // out: false when the connection has been chosen to be closed to make room for another,
    // and then the session does not open. Any thread; true by default.
    virtual bool ClaimSession() { return true; }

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
    // The most reply data one exchange can bring: the generator stream holds the reply's
    // header as well, the relay's stream (the size of the session's stream, by which the
    // runtime cuts its replies) the data. A request that names the size of its reply asks
    // for no more; the caller reads the rest with the next requests.
    XLONG GetReplyRoom() const;

    // Session commands.
    XSHORT Init(XSHORT* pnResult, XSHORT nClientType, XSHORT nPriorIndex, XLONG lStreamSize,
                XDWORD dwCryptFlags = XDG_CRYPT_DEFAULT, XDWORD dwKeyTimeLimit = 0,
                DBlockCipher* pClientKey = nullptr);
    XSHORT Exit(XSHORT* pnResult);
    XSHORT Idle(XSHORT* pnResult);
    XSHORT SetCryptKey(XSHORT* pnResult);
    XSHORT Login(XSHORT* pnResult, const XCHAR* sUser, const XCHAR* sPassword);
    // Version of the runtime and its device description (the empty item identifier), or of
    // a module or of the module of a driver (the version alone).
    XSHORT GetVersion(XSHORT* pnResult, const DItemID& id, _XV* pVersion, _XDD* pDevDescr);
    XSHORT GetPrintFlags(XSHORT* pnResult, XDWORD* pdwFlags);
    XSHORT SetPrintFlags(XSHORT* pnResult, XDWORD dwFlags, XWORD wSave);
    // Executive control, driver status, reboot.
    XSHORT RunExec(XSHORT* pnResult);
    XSHORT PauseExec(XSHORT* pnResult);
    XSHORT SwapExecs(XSHORT* pnResult);
    XSHORT RebootPlatform(XSHORT* pnResult);
    XSHORT LoadAltExec(XSHORT* pnResult);
    // Control status of the I/O driver that the identifier names, for a control code.
    XSHORT GetIOCtlStatus(XSHORT* pnResult, const DItemID& id, XDWORD dwCode, XSHORT* pnStatus);

    // Names, values, arrays and groups.
    // Paths to identifiers (and back) in the same list; failed entries carry an error
    // identifier (or "!" and the code).
    XSHORT NamesToIDs(XSHORT* pnResult, DNamesAndIDs* pList);
    XSHORT IDsToNames(XSHORT* pnResult, DNamesAndIDs* pList);
    // At most nCount children of the parent from child *pnPosition on into the list;
    // *pnPosition becomes the next child, or -1 after the last. Negative arguments: -106,
    // nothing sent.
    XSHORT BrowseSymbol(XSHORT* pnResult, const DItemID& parent, XSHORT* pnPosition, XSHORT nCount,
                        DNamesAndIDs* pList);
    XSHORT GetFlags(XSHORT* pnResult, const DItemID& id, _RGF* pFlags);
    // A time-stamp result pointer (_GTS*) of any method here may be null: the stamp is dropped.
    XSHORT SetFlags(XSHORT* pnResult, const DItemID& id, XWORD wMask, XWORD wValue, _GTS* pTime);
    // The record's value is cleared before it is read (zero the record before first use).
    XSHORT GetValue(XSHORT* pnResult, const DItemID& id, _RGV* pValue);
    XSHORT SetValue(XSHORT* pnResult, const DItemID& id, const _XAV* pValue, _GTS* pTime);
    // Reads an array, an element's whole array, or a sub-array into pArr: its element type
    // word, rows field and element size are set from the reply, its flags to 0x1000, tail 0,
    // head the bytes of the elements read. A buffer of the caller (pArr->pData with
    // lByteSize bytes) must hold the reply's elements (-106 before sending when it cannot
    // hold the request: the generator stream's size for a whole array, one byte per element
    // for a range; -101 when the reply's elements do not fit). Without one, a buffer is
    // allocated with new[] (the caller frees it with delete[]). -1 when the runtime cut the
    // elements to its stream or the reply brought fewer than announced, or when the session's
    // stream is wider than the generator stream and the elements asked for would not fit one
    // reply: then only the part that fits is asked for (the first elements, as many as a
    // session of the generator stream's size gets).
    XSHORT GetArray(XSHORT* pnResult, const DItemID& id, _XABV* pArr, _RGA* pHead);
    // Writes the elements of pArr (element type of the identifier, tail 0, head = element
    // size x the range's count) into the sub-array id; with bPosition also the array's rows field and its head position (the
    // end of the range).
    XSHORT SetArray(XSHORT* pnResult, const DItemID& id, const _XABV* pArr, _GTS* pTime, bool bPosition);
    // pValues holds one value per entry of the list; each is cleared before it is read.
    XSHORT ReadGroup(XSHORT* pnResult, DNamesAndIDs* pList, _XAV* pValues, _GTS* pRequest, _GTS* pValuesTime);
    // With result -1 the values that failed become Error values holding their codes.
    XSHORT WriteGroup(XSHORT* pnResult, DNamesAndIDs* pList, _XAV* pValues, _GTS* pRequest, _GTS* pValuesTime);
    // pnCodes (one per entry of the list, may be null) receives the entries' failures.
    XSHORT AddGroup(XSHORT* pnResult, DNamesAndIDs* pList, XSHORT* pnHandle, XSHORT* pnCodes);
    XSHORT RemoveGroup(XSHORT* pnResult, XSHORT nHandle);
    // *pnCount: in the capacity of pValues, out the group's value count (values beyond the
    // capacity are dropped).
    XSHORT RefreshGroup(XSHORT* pnResult, XSHORT nHandle, XSHORT* pnCount, _XAV* pValues, _GTS* pRequest,
                        _GTS* pValuesTime);

    // Configuration, diagnostics, archives and trends.
    // The records of the object an identifier names. A reply that is not exactly the record
    // returns -101 (result code -101). The driver configuration's four strings are new copies
    // the caller frees (DClean_RPL_GET_IODRV_CFG); the trend configuration's are freed and
    // replaced (Clear_RPL_GET_TRND_CFG frees them).
    XSHORT GetIODrvCfg(XSHORT* pnResult, const DItemID& id, _RGDC* pCfg);
    XSHORT GetIODrvDgn(XSHORT* pnResult, const DItemID& id, _RGDD* pDgn);
    XSHORT GetSeqCfg(XSHORT* pnResult, const DItemID& id, _RGSC* pCfg);
    XSHORT GetSeqDgn(XSHORT* pnResult, const DItemID& id, _RGSD* pDgn);
    XSHORT GetTaskCfg(XSHORT* pnResult, const DItemID& id, _RGTC* pCfg);
    XSHORT GetTaskDgn(XSHORT* pnResult, const DItemID& id, _RGTD* pDgn);
    XSHORT GetQTaskCfg(XSHORT* pnResult, const DItemID& id, _RGQTC* pCfg);
    XSHORT GetQTaskDgn(XSHORT* pnResult, const DItemID& id, _RGQTD* pDgn);
    XSHORT GetLevelCfg(XSHORT* pnResult, const DItemID& id, _RGLC* pCfg);
    XSHORT GetLevelDgn(XSHORT* pnResult, const DItemID& id, _RGLD* pDgn);
    XSHORT GetExecCfg(XSHORT* pnResult, const DItemID& id, _RGEC* pCfg);
    XSHORT GetExecDgn(XSHORT* pnResult, const DItemID& id, _RGED* pDgn);
    XSHORT GetArcCfg(XSHORT* pnResult, const DItemID& id, _RGAC* pCfg);
    XSHORT GetTrndCfg(XSHORT* pnResult, const DItemID& id, _RTGC* pCfg);
    // The workspace of a task, sequence or block with the parts wanted: DBlockWS::DLoad's
    // failure is returned.
    XSHORT GetBlock(XSHORT* pnResult, const DItemID& id, XWORD wParts, DBlockWS* pWS);
    // Raw archive data of archive nArc (-1 the system log) into pBuf: *plSize carries the
    // buffer's capacity in and the bytes stored out (0 when the reply has none). A read asks
    // for at most what one reply carries (GetReplyRoom); the cursor goes on from there. A reply
    // larger than the buffer stores nothing and returns -101. ArcReadFirst sends the
    // cursor's filters and gets its day back; ArcRead sends the whole cursor and gets its
    // position back; ArcReadNext continues the runtime's own cursor of that archive.
    XSHORT ArcReadFirst(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize, AReadState* pRS);
    XSHORT ArcReadNext(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize);
    XSHORT ArcRead(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize, AReadState* pRS);
    // Samples of a trend block: pState->lDataSize is the capacity of pBuf in bytes, of which
    // the read asks for at most what one reply carries (GetReplyRoom); the read state comes
    // back updated with the bytes stored (0 when the reply has none) and the samples that
    // remain. A reply larger than the buffer stores nothing and returns -101.
    XSHORT TrndRead(XSHORT* pnResult, const DItemID& id, _DTRS* pState, XBYTE* pBuf);
    // A text alarm or an acknowledgement into the archives of wMask (first byte: subtype,
    // second: level).
    XSHORT ArcWriteStringAlarm(XSHORT* pnResult, XWORD wMask, XBYTE bFirst, XBYTE bSecond, XWORD wID,
                               const XCHAR* sText);
    XSHORT ArcWriteAckn(XSHORT* pnResult, XWORD wMask, XBYTE bFirst, XBYTE bSecond, XWORD wID, XLONG lValue);

    // Transfers: a download or upload of a configuration, a file or driver-control data
    // (see DDnUpLdData), carried by the relay's stream in chunks of the descriptor's chunk
    // size. *pnResult the runtime's result; *plSize the bytes sent or received.
    XSHORT DownloadToServer(XSHORT* pnResult, DDnUpLdData* pData, XLONG* plSize = nullptr);
    XSHORT UploadFromServer(XSHORT* pnResult, DDnUpLdData* pData, XLONG* plSize = nullptr);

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
    // The request GetArray sends for id (*pSent), cut to what one reply brings when the session's
    // stream is wider than the generator stream (*pbCut); the array's count and element size
    // come from a request of the first element. False when that request failed: GetArray then
    // returns *pr, with its result in *pnResult.
    bool FitArrayRequest(XSHORT* pnResult, const DItemID& id, DItemID* pSent, bool* pbCut, XSHORT* pr);

    DXdgStream* m_pStream = nullptr;
    _XDGCH m_RepHdr{};
    XDWORD m_dwCryptFlags = 0;
    DBlockCipher* m_pClientKey = nullptr;
    RSA* m_pServerKey = nullptr;
};
