// Handlers of the archive and trend commands: archive configuration, the three raw archive
// reads with the connection's cursors, trend configuration and samples, and the text-alarm
// and acknowledgement writers.
//
// The archives of the active executive are used under the executives' lock (taken with a
// limit of 1000 ms, else -102), so a swap never frees an archive that a read is using. The
// system log archive (index -1) lives from the start to the end of the core and needs none.
#include <algorithm>
#include <memory>
#include <new>

#include "archives/ACore.h"
#include "archives/ALogArc.h"
#include "archives/AReadState.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "items/DArcItems.h"
#include "items/DBrowser.h"
#include "items/DItemID.h"
#include "platform/XPrint.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DSideHold.h"
#include "protocol/DXdgRecords.h"
#include "streams/XStrings.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintTrace = 0x800;
constexpr XDWORD kPrintArcCheck = 0x10000;
constexpr XDWORD kPrintArcTrace = 0x80000;
constexpr XDWORD kArcCfgRights = 0x101;
constexpr XDWORD kArcReadRights = 0x100;
constexpr XDWORD kTrendRights = 0x20;
constexpr XDWORD kArcWriteRights = 0x200;
// Room a read leaves in the command stream for the header and what follows the data.
constexpr XLONG kArcReserve = 40;

// The trace line of a trend or writer handler: also under the error mask for a failure.
void LogResult(const XCHAR* sFormat, XSHORT nRes, XLONG lBytes)
{
    XDPRINT(XIsError(nRes) ? kPrintTrace | kPrintErr : kPrintTrace, sFormat, GetXdgErrorString(nRes), lBytes);
}

ACore* ActiveArcCore() { return g_pActExec != nullptr ? g_pActExec->GetArcCore() : nullptr; }

// The common part of the two archive writers: the request's checks (the stream's error, its
// size, the right), then the write into the active archive core under the executives' lock.
template <typename W>
XSHORT WriteToArcCore(const DCmdInterpreter* pIntp, XSHORT nStreamErr, bool bSizeOk, W write)
{
    if (XIsError(nStreamErr)) return nStreamErr;
    if (!bSizeOk) return XR_ASSERTION;
    if (!pIntp->Authorised(kArcWriteRights)) return XR_ACCESS_DENIED;
    DExecGuard guard;
    if (!guard.Take(true)) return XR_TIMEOUT;
    ACore* pCore = ActiveArcCore();
    if (pCore == nullptr) return XR_ASSERTION;
    return write(pCore);
}

}  // namespace

// ---- Read cursors ------------------------------------------------------------------------

bool DCmdInterpreter::ReallocateArcReadStates()
{
    LockExecs();
    const XSHORT n = g_pActExec != nullptr ? DArcCount(g_pActExec) : XSHORT(0);
    UnlockExecs();
    AReadState* p = new (std::nothrow) AReadState[static_cast<size_t>(n) + 1];
    if (p == nullptr) return false;
    FreeArcReadStates();
    m_pArcReadStates = p;
    m_nArcCount = n;
    return true;
}

void DCmdInterpreter::FreeArcReadStates()
{
    delete[] m_pArcReadStates;
    m_pArcReadStates = nullptr;
    m_nArcCount = 0;
}

XSHORT DCmdInterpreter::SelectArchive(const XCHAR* sHandler, XSHORT iArc, XLONG lRoom, AArcBase** ppArc)
{
    *ppArc = nullptr;
    // The executive is looked at only for its own archives (under the executives' lock).
    if (iArc >= 0 && g_pActExec == nullptr && m_nArcCount == 0) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::%s(): Unexpected command!\n", sHandler);
        return XR_UNEXPECTED_COMMAND;
    }
    if (iArc < -1 || iArc >= m_nArcCount || lRoom < 0 || lRoom >= m_pStream->GetStreamSize() - kArcReserve) {
        XDPRINT(kPrintArcCheck,
                u"DCmdInterpreter::%s(): Range check error! m_nArcCount = %i, iArc = %i, nDataSize = %i\n",
                sHandler, m_nArcCount, iArc, lRoom);
        return XR_RANGE_CHECK;
    }
    AArcBase* pArc = nullptr;
    if (iArc < 0) {
        pArc = g_pALogArc != nullptr ? g_pALogArc->GetLogArc() : nullptr;
    } else {
        // The executive may have fewer archives than the cursors were made for.
        ACore* pCore = ActiveArcCore();
        if (pCore != nullptr && iArc < pCore->GetArcCount()) pArc = pCore->GetArchive(iArc)->pArchive;
    }
    if (pArc == nullptr) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::%s(): Assertion failure! The archive pointer is NULL.\n", sHandler);
        return XR_ASSERTION;
    }
    *ppArc = pArc;
    return 0;
}

// ---- Handlers ----------------------------------------------------------------------------

XSHORT DCmdInterpreter::IntpGetArcCfg()
{
    DItemID id;
    XSHORT r = ReadWholeItemID(&id);
    if (r != 0) return r;
    if (!Authorised(kArcCfgRights)) return XR_ACCESS_DENIED;
    _RGAC cfg{};
    r = m_pBrowser->GetArcCfg(&id, &cfg);
    if (r != 0) return r;
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    const XLONG n = DSave_RPL_GET_ARC_CFG(m_pStream, &cfg);
    return ReplyDone(n, 0);
}

XSHORT DCmdInterpreter::IntpArcReadFirst()
{
    XSHORT iArc = 0;
    XLONG lRoom = 0;
    AReadState rs;
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = m_pStream->ReadXS(&iArc);
        n += m_pStream->ReadXL(&lRoom);
        n += rs.DLoad(m_pStream, ARS_PART_FILTER);
    }
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (n != m_lDataSize) return XR_ASSERTION;
    if (!Authorised(kArcReadRights)) return XR_ACCESS_DENIED;
    DExecGuard guard;
    if (!guard.Take(iArc >= 0)) return XR_TIMEOUT;
    AArcBase* pArc = nullptr;
    XSHORT r = SelectArchive(u"IntpArcReadFirst", iArc, lRoom, &pArc);
    if (r != 0) return r;
    AReadState& cur = m_pArcReadStates[iArc + 1];
    cur = rs;
    if (!cur.IsValid()) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::IntpArcReadFirst(): Unexpected command! ArcReadState is not valid.\n");
        return XR_UNEXPECTED_COMMAND;
    }
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    XDPRINT(kPrintArcTrace, u"DCmdInterpreter::IntpArcReadFirst() before ReadFirstDataToStream()\n");
    XLONG lLen = lRoom;
    r = pArc->ReadFirstDataToStream(&cur, m_pStream, &lLen);
    XDPRINT(kPrintArcTrace, u"DCmdInterpreter::IntpArcReadFirst() after ReadFirstDataToStream()\n");
    if (!XIsError(r)) {
        const XWORD wDay = cur.GetRSDate();
        m_pStream->WriteXW(&wDay);
        if (XIsError(m_pStream->GetErrorCode()))
            r = m_pStream->GetErrorCode();
        else
            m_pStream->SetRepDataSize(lLen + 2);
    }
    hold.Release();
    XDPRINT(kPrintArcTrace, u"DCmdInterpreter::IntpArcReadFirst() end.\n");
    return r;
}

XSHORT DCmdInterpreter::IntpArcReadNext()
{
    XSHORT iArc = 0;
    XLONG lRoom = 0;
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = m_pStream->ReadXS(&iArc);
        n += m_pStream->ReadXL(&lRoom);
    }
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (n != m_lDataSize) return XR_ASSERTION;
    if (!Authorised(kArcReadRights)) return XR_ACCESS_DENIED;
    DExecGuard guard;
    if (!guard.Take(iArc >= 0)) return XR_TIMEOUT;
    AArcBase* pArc = nullptr;
    XSHORT r = SelectArchive(u"IntpArcReadNext", iArc, lRoom, &pArc);
    if (r != 0) return r;
    AReadState& cur = m_pArcReadStates[iArc + 1];
    if (!cur.IsValid()) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::IntpArcReadNext(): Unexpected command! ArcReadState is not valid.\n");
        return XR_UNEXPECTED_COMMAND;
    }
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    XLONG lLen = lRoom;
    r = pArc->ReadNextDataToStream(&cur, m_pStream, &lLen);
    if (!XIsError(r) && lLen > 0) {
        if (XIsError(m_pStream->GetErrorCode()))
            r = m_pStream->GetErrorCode();
        else
            m_pStream->SetRepDataSize(lLen);
    }
    return r;
}

XSHORT DCmdInterpreter::IntpArcRead()
{
    XSHORT iArc = 0;
    XLONG lRoom = 0;
    AReadState rs;
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = m_pStream->ReadXS(&iArc);
        n += m_pStream->ReadXL(&lRoom);
        n += rs.DLoad(m_pStream, ARS_PART_POS | ARS_PART_FILTER);
    }
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (n != m_lDataSize) return XR_ASSERTION;
    if (!Authorised(kArcReadRights)) return XR_ACCESS_DENIED;
    DExecGuard guard;
    if (!guard.Take(iArc >= 0)) return XR_TIMEOUT;
    AArcBase* pArc = nullptr;
    XSHORT r = SelectArchive(u"IntpArcRead", iArc, lRoom, &pArc);
    if (r != 0) return r;
    if (!rs.IsValid()) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::IntpArcRead(): Unexpected command! ArcReadState is not valid.\n");
        return XR_UNEXPECTED_COMMAND;
    }
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    XLONG lLen = lRoom;
    if (rs.GetRSBuffPos() < 0)
        r = pArc->ReadFirstDataToStream(&rs, m_pStream, &lLen);
    else
        r = pArc->ReadNextDataToStream(&rs, m_pStream, &lLen);
    if (!XIsError(r)) {
        const XLONG lPart = rs.DSave(m_pStream, ARS_PART_POS);
        if (XIsError(m_pStream->GetErrorCode()))
            r = m_pStream->GetErrorCode();
        else
            m_pStream->SetRepDataSize(lLen + lPart);
    }
    return r;
}

XSHORT DCmdInterpreter::IntpGetTrndCfg()
{
    _RTGC cfg;
    Init_RPL_GET_TRND_CFG(&cfg);
    DItemID id;
    XSHORT r = ReadWholeItemID(&id);
    if (r != 0) return r;
    if (!Authorised(kTrendRights)) return XR_ACCESS_DENIED;
    Init_RPL_GET_TRND_CFG(&cfg);
    r = m_pBrowser->GetTrndCfg(&id, &cfg);
    XLONG n = 0;
    if (r == 0) {
        DSideHold hold(m_pStream, true);
        if (!hold.Held()) {
            r = XR_OS_ERROR;
        } else {
            n = DSave_RPL_GET_TRND_CFG(m_pStream, &cfg);
            if (XIsError(m_pStream->GetErrorCode()))
                r = m_pStream->GetErrorCode();
            else
                m_pStream->SetRepDataSize(n);
        }
    }
    Clear_RPL_GET_TRND_CFG(&cfg);
    LogResult(u"IntpGetTrndCfg: %s, nBytes = %i\n", r, n);
    return r;
}

XSHORT DCmdInterpreter::IntpTrndRead()
{
    DItemID id;
    _DTRS st{};
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = id.DLoad(m_pStream);
        n += DLoad_DTR_READ_STATE(m_pStream, &st);
    }
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (n != id.GetStreamSize() + DTR_READ_STATE_SIZE || n != m_lDataSize) return XR_ASSERTION;
    if (!Authorised(kTrendRights)) return XR_ACCESS_DENIED;
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    // The reply must fit the stream: a client asking for more gets what fits (the read
    // state it gets back tells how many samples remain).
    st.lDataSize = std::min(st.lDataSize, std::max<XLONG>(m_pStream->GetFreeStreamSpace() - DTR_READ_STATE_SIZE, 0));
    XLONG lLen = 0;
    XSHORT r = m_pBrowser->TrndRead(&id, &st, m_pStream, &lLen);
    if (!XIsError(r) && lLen > 0) {
        if (XIsError(m_pStream->GetErrorCode()))
            r = m_pStream->GetErrorCode();
        else
            m_pStream->SetRepDataSize(lLen);
    }
    hold.Release();
    LogResult(u"IntpTrndRead: %s, nBytes = %i\n", r, lLen);
    return r;
}

XSHORT DCmdInterpreter::IntpArcWriteStringAlarm()
{
    XWORD wMask = 0, wSubLevel = 0, wID = 0;
    XCHAR* pText = nullptr;
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = m_pStream->ReadXW(&wMask);
        n += m_pStream->ReadXW(&wSubLevel);
        n += m_pStream->ReadXW(&wID);
        n += m_pStream->ReadShortString(&pText);
    }
    std::unique_ptr<XCHAR, void (*)(XCHAR*)> text(pText, &deletestr);
    const XSHORT r = WriteToArcCore(this, m_pStream->GetErrorCode(), n == m_lDataSize, [&](ACore* pCore) {
        return pCore->WriteStringAlarm(wMask, static_cast<XBYTE>(wSubLevel >> 8), static_cast<XBYTE>(wSubLevel),
                                       wID, text.get(), nullptr);
    });
    LogResult(u"IntpArcWriteStringAlarm: %s, nBytes = %i\n", r, n);
    return r;
}

XSHORT DCmdInterpreter::IntpArcWriteAckn()
{
    XWORD wMask = 0, wSubLevel = 0, wID = 0;
    XLONG lValue = 0;
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = m_pStream->ReadXW(&wMask);
        n += m_pStream->ReadXW(&wSubLevel);
        n += m_pStream->ReadXW(&wID);
        n += m_pStream->ReadXL(&lValue);
    }
    const XSHORT r = WriteToArcCore(this, m_pStream->GetErrorCode(), n == m_lDataSize, [&](ACore* pCore) {
        return pCore->WriteAlarmAckn(wMask, static_cast<XBYTE>(wSubLevel >> 8), static_cast<XBYTE>(wSubLevel), wID,
                                     lValue, nullptr);
    });
    LogResult(u"IntpArcWriteAckn: %s, nBytes = %i\n", r, n);
    return r;
}
