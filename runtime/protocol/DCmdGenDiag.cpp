// Client methods of the configuration, diagnostics, archive and trend commands.
//
// Every reply is checked against what the method reads: a record reply must be exactly the
// record, and archive or trend data must fit the caller's buffer (sizes are 32-bit), else the
// method returns -101 with result code -101 and stores nothing. The archive and trend reads
// ask for no more data than one reply carries to the generator (GetReplyRoom), whatever the
// caller's buffer holds: the cursor or read state that comes back tells where to go on.
#include <algorithm>

#include "archives/AReadState.h"
#include "items/DBlockWS.h"
#include "items/DItemID.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DXdgRecords.h"

namespace {

constexpr XLONG kLockMs = 1;

// The stream's error, when it holds one, replaces the result; a failure makes the result
// code -101 unless the runtime already reported one.
XSHORT Conclude(DCmdGenerator* g, XSHORT* pnResult, XSHORT nRes)
{
    const XERROR e = g->GetStream()->GetErrorCode();
    if (XIsError(e)) nRes = e;
    if (XIsError(nRes) && !XIsError(*pnResult)) *pnResult = XR_ASSERTION;
    return nRes;
}

XLONG ReplySize(const DCmdGenerator* g)
{
    _XDGCH h;
    g->GetRepHdr(&h);
    return h.lSize;
}

// Writes the header and the body (fnBody returns the bytes it wrote, which must be lSize)
// into an empty generator stream and runs the exchange.
template <typename F>
XSHORT Exchange(DCmdGenerator* g, XSHORT* pnResult, XWORD wCode, XLONG lSize, F fnBody)
{
    *pnResult = XR_ASSERTION;
    DXdgStream* s = g->GetStream();
    s->Reset(kLockMs);
    if (!s->WrLock(kLockMs)) return XR_OS_ERROR;
    _XDGCH h{wCode, 0, lSize};
    s->Write_CMD_HDR(&h);
    const XLONG n = fnBody(s);
    s->WrUnlock();
    if (XIsError(s->GetErrorCode())) return s->GetErrorCode();
    if (n != lSize) return XR_ASSERTION;
    return g->Command(pnResult);
}

// Reads a reply under the read lock: fnRead returns the bytes it read or a code; a reply of
// another size is refused.
template <typename F>
XSHORT ReadReply(DCmdGenerator* g, XSHORT* pnResult, F fnRead)
{
    DXdgStream* s = g->GetStream();
    const XLONG lSize = ReplySize(g);
    if (!s->RdLock(kLockMs)) return Conclude(g, pnResult, XR_OS_ERROR);
    const XLONG n = fnRead(s);
    s->RdUnlock();
    if (n < 0) return Conclude(g, pnResult, static_cast<XSHORT>(n));
    return Conclude(g, pnResult, n == lSize ? XSHORT(0) : XSHORT(XR_ASSERTION));
}

// A command whose request is an item identifier and whose reply is one record.
template <typename R>
XSHORT RecordCommand(DCmdGenerator* g, XSHORT* pnResult, XWORD wCode, const DItemID& id, R* pRec,
                     XLONG (*pfnLoad)(GMemStream*, R*))
{
    XSHORT r = Exchange(g, pnResult, wCode, id.GetStreamSize(), [&](DXdgStream* s) { return id.DSave(s); });
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return ReadReply(g, pnResult, [&](DXdgStream* s) { return pfnLoad(s, pRec); });
}

// Archive data followed by lTail bytes that fnTail reads: the data goes into the caller's
// buffer of lCap bytes when it fits; *plSize receives the bytes stored.
template <typename F>
XSHORT ReadArchiveReply(DCmdGenerator* g, XSHORT* pnResult, XBYTE* pBuf, XLONG lCap, XLONG* plSize, XLONG lTail,
                        F fnTail)
{
    *plSize = 0;
    const XLONG lSize = ReplySize(g);
    if (lSize <= 0) return Conclude(g, pnResult, 0);
    DXdgStream* s = g->GetStream();
    if (!s->RdLock(kLockMs)) return Conclude(g, pnResult, XR_OS_ERROR);
    const XLONG lData = lSize - lTail;
    XSHORT r = 0;
    if (lData < 0 || lData > lCap) {
        s->ReadDummy(lSize);
        r = XR_ASSERTION;
    } else if ((lData > 0 && s->Read(pBuf, lData) != lData) || fnTail(s) != lTail) {
        r = XR_STREAM_UNDERFLOW;
    } else {
        *plSize = lData;
    }
    s->RdUnlock();
    return Conclude(g, pnResult, r);
}

// A command without reply data: whatever payload came is skipped.
XSHORT NoReplyData(DCmdGenerator* g, XSHORT* pnResult, XSHORT r)
{
    if (XIsError(r) || XIsError(*pnResult)) return r;
    const XLONG lSize = ReplySize(g);
    if (lSize > 0) {
        DXdgStream* s = g->GetStream();
        if (!s->RdLock(kLockMs)) return Conclude(g, pnResult, XR_OS_ERROR);
        s->ReadDummy(lSize);
        s->RdUnlock();
    }
    return Conclude(g, pnResult, r);
}

bool BadBuffer(const XBYTE* pBuf, XLONG lCap) { return lCap < 0 || (lCap > 0 && pBuf == nullptr); }

// The room an archive read asks for: the caller's buffer, at most what one reply carries with
// the lTail bytes after the data, and less than the runtime accepts from the session's stream.
XLONG ArcReadRoom(const DCmdGenerator* g, XLONG lCap, XLONG lTail)
{
    XLONG l = std::min(lCap, g->GetReplyRoom() - lTail);
    const DCmdIntpBase* pRelay = g->GetCommandInterpreter();
    if (pRelay != nullptr && pRelay->GetStream() != nullptr)
        l = std::min(l, pRelay->GetStream()->GetStreamSize() - XDG_ARC_READ_RESERVE - 1);
    return std::max<XLONG>(l, 0);
}

}  // namespace

#define DIAG_RECORD_METHOD(Method, Code, Record, Type)                                        \
    XSHORT DCmdGenerator::Method(XSHORT* pnResult, const DItemID& id, Type* pRec)            \
    {                                                                                         \
        return RecordCommand(this, pnResult, Code, id, pRec, DLoad_##Record);                \
    }

DIAG_RECORD_METHOD(GetIODrvCfg, XDG_CMD_GET_IODRV_CFG, RPL_GET_IODRV_CFG, _RGDC)
DIAG_RECORD_METHOD(GetIODrvDgn, XDG_CMD_GET_IODRV_DGN, RPL_GET_IODRV_DGN, _RGDD)
DIAG_RECORD_METHOD(GetSeqCfg, XDG_CMD_GET_SEQ_CFG, RPL_GET_SEQ_CFG, _RGSC)
DIAG_RECORD_METHOD(GetSeqDgn, XDG_CMD_GET_SEQ_DGN, RPL_GET_SEQ_DGN, _RGSD)
DIAG_RECORD_METHOD(GetTaskCfg, XDG_CMD_GET_TASK_CFG, RPL_GET_TASK_CFG, _RGTC)
DIAG_RECORD_METHOD(GetTaskDgn, XDG_CMD_GET_TASK_DGN, RPL_GET_TASK_DGN, _RGTD)
DIAG_RECORD_METHOD(GetQTaskCfg, XDG_CMD_GET_QTASK_CFG, RPL_GET_QTASK_CFG, _RGQTC)
DIAG_RECORD_METHOD(GetQTaskDgn, XDG_CMD_GET_QTASK_DGN, RPL_GET_QTASK_DGN, _RGQTD)
DIAG_RECORD_METHOD(GetLevelCfg, XDG_CMD_GET_LEVEL_CFG, RPL_GET_LEVEL_CFG, _RGLC)
DIAG_RECORD_METHOD(GetLevelDgn, XDG_CMD_GET_LEVEL_DGN, RPL_GET_LEVEL_DGN, _RGLD)
DIAG_RECORD_METHOD(GetExecCfg, XDG_CMD_GET_EXEC_CFG, RPL_GET_EXEC_CFG, _RGEC)
DIAG_RECORD_METHOD(GetExecDgn, XDG_CMD_GET_EXEC_DGN, RPL_GET_EXEC_DGN, _RGED)
DIAG_RECORD_METHOD(GetArcCfg, XDG_CMD_GET_ARC_CFG, RPL_GET_ARC_CFG, _RGAC)
DIAG_RECORD_METHOD(GetTrndCfg, XDG_CMD_GET_TRND_CFG, RPL_GET_TRND_CFG, _RTGC)

#undef DIAG_RECORD_METHOD

XSHORT DCmdGenerator::GetBlock(XSHORT* pnResult, const DItemID& id, XWORD wParts, DBlockWS* pWS)
{
    const _QGB q{id, wParts};
    XSHORT r = Exchange(this, pnResult, XDG_CMD_GET_BLOCK, id.GetStreamSize() + 2,
                        [&](DXdgStream* s) { return DSave_CMD_GET_BLOCK(s, &q); });
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return ReadReply(this, pnResult, [&](DXdgStream* s) { return pWS->DLoad(s); });
}

XSHORT DCmdGenerator::ArcReadFirst(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize, AReadState* pRS)
{
    *pnResult = XR_ASSERTION;
    const XLONG lCap = *plSize;
    if (BadBuffer(pBuf, lCap)) return XR_INVALID_PARAM;
    *plSize = 0;
    XSHORT r = Exchange(this, pnResult, XDG_CMD_ARC_READ_FIRST, 6 + AReadState::DGetStreamSize(ARS_PART_FILTER),
                        [&](DXdgStream* s) {
                            const _QAR q{nArc, ArcReadRoom(this, lCap, 2)};
                            const XLONG n = DSave_CMD_ARC_READ(s, &q);
                            return n + pRS->DSave(s, ARS_PART_FILTER);
                        });
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return ReadArchiveReply(this, pnResult, pBuf, lCap, plSize, 2, [&](DXdgStream* s) {
        XWORD wDay = 0;
        const XLONG n = s->ReadXW(&wDay);
        if (n == 2) pRS->SetRSDate(wDay);
        return n;
    });
}

XSHORT DCmdGenerator::ArcReadNext(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize)
{
    *pnResult = XR_ASSERTION;
    const XLONG lCap = *plSize;
    if (BadBuffer(pBuf, lCap)) return XR_INVALID_PARAM;
    *plSize = 0;
    const _QAR q{nArc, ArcReadRoom(this, lCap, 0)};
    XSHORT r = Exchange(this, pnResult, XDG_CMD_ARC_READ_NEXT, 6,
                        [&](DXdgStream* s) { return DSave_CMD_ARC_READ(s, &q); });
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return ReadArchiveReply(this, pnResult, pBuf, lCap, plSize, 0, [](DXdgStream*) { return XLONG(0); });
}

XSHORT DCmdGenerator::ArcRead(XSHORT* pnResult, XSHORT nArc, XBYTE* pBuf, XLONG* plSize, AReadState* pRS)
{
    *pnResult = XR_ASSERTION;
    const XLONG lCap = *plSize;
    if (BadBuffer(pBuf, lCap)) return XR_INVALID_PARAM;
    *plSize = 0;
    const XWORD wAll = ARS_PART_POS | ARS_PART_FILTER;
    const XLONG lPart = AReadState::DGetStreamSize(ARS_PART_POS);
    const _QAR q{nArc, ArcReadRoom(this, lCap, lPart)};
    XSHORT r = Exchange(this, pnResult, XDG_CMD_ARC_READ, 6 + AReadState::DGetStreamSize(wAll),
                        [&](DXdgStream* s) {
                            const XLONG n = DSave_CMD_ARC_READ(s, &q);
                            return n + pRS->DSave(s, wAll);
                        });
    if (XIsError(r) || XIsError(*pnResult)) return r;
    return ReadArchiveReply(this, pnResult, pBuf, lCap, plSize, lPart, [&](DXdgStream* s) {
        // Read into a copy first: a short reply leaves the caller's cursor as it was.
        AReadState rs(*pRS);
        const XLONG n = rs.DLoad(s, ARS_PART_POS);
        if (n == lPart) *pRS = rs;
        return n;
    });
}

XSHORT DCmdGenerator::TrndRead(XSHORT* pnResult, const DItemID& id, _DTRS* pState, XBYTE* pBuf)
{
    *pnResult = XR_ASSERTION;
    const XLONG lCap = pState->lDataSize;
    if (BadBuffer(pBuf, lCap)) return XR_INVALID_PARAM;
    _QTR q{id, *pState};
    q.State.lDataSize = std::min(lCap, std::max<XLONG>(GetReplyRoom() - DTR_READ_STATE_SIZE, 0));
    XSHORT r = Exchange(this, pnResult, XDG_CMD_TRND_READ, id.GetStreamSize() + DTR_READ_STATE_SIZE,
                        [&](DXdgStream* s) { return DSave_CMD_TRND_READ(s, &q); });
    pState->lDataSize = 0;
    if (XIsError(r) || XIsError(*pnResult)) return r;
    const XLONG lSize = ReplySize(this);
    if (lSize <= 0) return Conclude(this, pnResult, 0);
    if (!m_pStream->RdLock(kLockMs)) return Conclude(this, pnResult, XR_OS_ERROR);
    _DTRS st{};
    XLONG n = lSize >= DTR_READ_STATE_SIZE ? DLoad_DTR_READ_STATE(m_pStream, &st) : 0;
    if (n != DTR_READ_STATE_SIZE || st.lDataSize < 0 || st.lDataSize > lCap ||
        st.lDataSize != lSize - DTR_READ_STATE_SIZE) {
        m_pStream->ReadDummy(lSize - n);
        r = XR_ASSERTION;
    } else if (st.lDataSize > 0 && m_pStream->Read(pBuf, st.lDataSize) != st.lDataSize) {
        r = XR_STREAM_UNDERFLOW;
    } else {
        *pState = st;
    }
    m_pStream->RdUnlock();
    return Conclude(this, pnResult, r);
}

XSHORT DCmdGenerator::ArcWriteStringAlarm(XSHORT* pnResult, XWORD wMask, XBYTE bFirst, XBYTE bSecond, XWORD wID,
                                          const XCHAR* sText)
{
    const _QAW q{wMask, static_cast<XWORD>(bFirst * 256 + bSecond), wID, 0, const_cast<XCHAR*>(sText)};
    XSHORT r = Exchange(this, pnResult, XDG_CMD_ARC_WRITE_STRING_ALARM, 6 + GMemStream::GetShortStringSize(sText),
                        [&](DXdgStream* s) { return DSave_CMD_ARC_WRITE_STRING_ALARM(s, &q); });
    return NoReplyData(this, pnResult, r);
}

XSHORT DCmdGenerator::ArcWriteAckn(XSHORT* pnResult, XWORD wMask, XBYTE bFirst, XBYTE bSecond, XWORD wID,
                                   XLONG lValue)
{
    const _QAW q{wMask, static_cast<XWORD>(bFirst * 256 + bSecond), wID, lValue, nullptr};
    XSHORT r = Exchange(this, pnResult, XDG_CMD_ARC_WRITE_ACKN, 10,
                        [&](DXdgStream* s) { return DSave_CMD_ARC_WRITE_ACKN(s, &q); });
    return NoReplyData(this, pnResult, r);
}
