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
#include "platform/XStrings.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintTrace = 0x800;
constexpr XDWORD kPrintArcCheck = 0x10000;
constexpr XDWORD kPrintArcTrace = 0x80000;

// The trace line of a trend or writer handler: also under the error mask for a failure.
void LogResult(const XCHAR* sFormat, XSHORT nRes, XLONG lBytes)
{
    XDPRINT(XIsError(nRes) ? kPrintTrace | kPrintErr : kPrintTrace, sFormat, GetXdgErrorString(nRes), lBytes);
}

// Gives null when no executive is active, so each caller tests the result; the pointer may be used
// only while the executives' lock is held, because a swap can replace the executive.
ACore* ActiveArcCore() { return g_pActExec != nullptr ? g_pActExec->GetArcCore() : nullptr; }

// The common part of the two archive writers: the write into the active archive core under
// the executives' lock.
template <typename W>
XSHORT WriteToArcCore(W write)
{
    // The guard stays in scope until write has returned, so the core cannot be swapped away during
    // the write. A lock not obtained in time gives XR_TIMEOUT, and a missing core gives
    // XR_ASSERTION; in both cases write is not called.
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
    // Only the count is read under the lock; the allocation happens after it is given back. The
    // executive may therefore change before the cursors are used, which is why SelectArchive
    // compares the index with the core's own count again.
    LockExecs();
    const XSHORT n = g_pActExec != nullptr ? DArcCount(g_pActExec) : XSHORT(0);
    UnlockExecs();
    // One cursor more than there are archives: element 0 belongs to the system log (index -1) and
    // archive i uses element i + 1. With 3 archives there are 4 cursors, and archive 2 uses
    // element 3.
    AReadState* p = new (std::nothrow) AReadState[static_cast<size_t>(n) + 1];
    if (p == nullptr) return false;
    // The old cursors go only once the new array exists, so a failed allocation leaves the
    // previous ones usable. After a success, reads in progress have lost their positions.
    FreeArcReadStates();
    m_pArcReadStates = p;
    m_nArcCount = n;
    return true;
}

// Pointer and count are reset together, so a second call does nothing and SelectArchive refuses
// every index from 0 up until cursors are allocated again.
void DCmdInterpreter::FreeArcReadStates()
{
    delete[] m_pArcReadStates;
    m_pArcReadStates = nullptr;
    m_nArcCount = 0;
}

// Checks the request's index and room, then finds the archive. On 0, *ppArc is set; on an error it
// is null. For an index from 0 up the caller must already hold the executives' lock and keep it
// for as long as it uses the archive.
XSHORT DCmdInterpreter::SelectArchive(const XCHAR* sHandler, XSHORT iArc, XLONG lRoom, AArcBase** ppArc)
{
    *ppArc = nullptr;
    // The executive is looked at only for its own archives (under the executives' lock).
    if (iArc >= 0 && g_pActExec == nullptr && m_nArcCount == 0) {
        // Both conditions are needed to get here. If cursors remain but the executive is gone, an
        // index within their count passes on and ends as XR_ASSERTION below, since there is no
        // core.
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::%s(): Unexpected command!\n", sHandler);
        return XR_UNEXPECTED_COMMAND;
    }
    // With 3 archives the indices -1 to 2 pass. The room must stay below the stream size less the
    // reserve, which leaves space for what a handler adds after the archive data.
    if (iArc < -1 || iArc >= m_nArcCount || lRoom < 0 || lRoom >= m_pStream->GetStreamSize() - XDG_ARC_READ_RESERVE) {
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

XSHORT DCmdInterpreter::IntpGetArcCfg(const DCmdRow& row)
{
    DItemID id;
    XSHORT r = ReadWholeItemID(&id, row);
    if (r != 0) return r;
    _RGAC cfg{};
    r = m_pBrowser->GetArcCfg(&id, &cfg);
    if (r != 0) return r;
    return WriteReply(0, [&](DXdgStream* s) { return DSave_RPL_GET_ARC_CFG(s, &cfg); });
}

// Starts a read that IntpArcReadNext continues: the request brings the filter, and the
// connection's cursor for this archive keeps the position between the two commands.
XSHORT DCmdInterpreter::IntpArcReadFirst(const DCmdRow& row)
{
    _QAR q{};
    AReadState rs;
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) {
        const XLONG k = DLoad_CMD_ARC_READ(s, &q);
        return k + rs.DLoad(s, ARS_PART_FILTER);
    });
    if (r == 0) r = CheckRequest(n, row);
    if (r != 0) return r;
    const XSHORT iArc = q.nArc;
    const XLONG lRoom = q.lRoom;
    // Declared at function level so that the lock outlasts the read through pArc. For the system
    // log (index -1) Take is told that no lock is needed.
    DExecGuard guard;
    if (!guard.Take(iArc >= 0)) return XR_TIMEOUT;
    AArcBase* pArc = nullptr;
    r = SelectArchive(u"IntpArcReadFirst", iArc, lRoom, &pArc);
    if (r != 0) return r;
    AReadState& cur = m_pArcReadStates[iArc + 1];
    // The cursor is overwritten before it is tested, so a refused filter also ends the earlier
    // read of this archive: IntpArcReadNext then finds an invalid cursor.
    cur = rs;
    if (!cur.IsValid()) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::IntpArcReadFirst(): Unexpected command! ArcReadState is not valid.\n");
        return XR_UNEXPECTED_COMMAND;
    }
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    XDPRINT(kPrintArcTrace, u"DCmdInterpreter::IntpArcReadFirst() before ReadFirstDataToStream()\n");
    // Goes in as the room allowed for data and comes back as the number of bytes written.
    XLONG lLen = lRoom;
    r = pArc->ReadFirstDataToStream(&cur, m_pStream, &lLen);
    XDPRINT(kPrintArcTrace, u"DCmdInterpreter::IntpArcReadFirst() after ReadFirstDataToStream()\n");
    if (!XIsError(r)) {
        // The cursor's date is taken after the read and follows the data as a two-byte word, hence
        // the + 2 in the reply size: 100 bytes of data make a reply of 102.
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

// Continues from the cursor left by IntpArcReadFirst, so the request carries no filter or
// position. Without a valid cursor it is refused.
XSHORT DCmdInterpreter::IntpArcReadNext(const DCmdRow& row)
{
    _QAR q{};
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_ARC_READ(s, &q); });
    if (r == 0) r = CheckRequest(n, row);
    if (r != 0) return r;
    const XSHORT iArc = q.nArc;
    const XLONG lRoom = q.lRoom;
    DExecGuard guard;
    if (!guard.Take(iArc >= 0)) return XR_TIMEOUT;
    AArcBase* pArc = nullptr;
    r = SelectArchive(u"IntpArcReadNext", iArc, lRoom, &pArc);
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
    // When nothing more was read, the reply size is left alone and the result code is the whole
    // answer.
    if (!XIsError(r) && lLen > 0) {
        if (XIsError(m_pStream->GetErrorCode()))
            r = m_pStream->GetErrorCode();
        else
            m_pStream->SetRepDataSize(lLen);
    }
    return r;
}

// Keeps nothing on the connection: position and filter come with each request and the new position
// goes back with the reply, so the cursors of the other two reads are not disturbed.
XSHORT DCmdInterpreter::IntpArcRead(const DCmdRow& row)
{
    _QAR q{};
    AReadState rs;
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) {
        const XLONG k = DLoad_CMD_ARC_READ(s, &q);
        return k + rs.DLoad(s, ARS_PART_POS | ARS_PART_FILTER);
    });
    if (r == 0) r = CheckRequest(n, row);
    if (r != 0) return r;
    const XSHORT iArc = q.nArc;
    const XLONG lRoom = q.lRoom;
    DExecGuard guard;
    if (!guard.Take(iArc >= 0)) return XR_TIMEOUT;
    AArcBase* pArc = nullptr;
    r = SelectArchive(u"IntpArcRead", iArc, lRoom, &pArc);
    if (r != 0) return r;
    if (!rs.IsValid()) {
        XDPRINT(kPrintArcCheck, u"DCmdInterpreter::IntpArcRead(): Unexpected command! ArcReadState is not valid.\n");
        return XR_UNEXPECTED_COMMAND;
    }
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    XLONG lLen = lRoom;
    // A negative buffer position marks a read that has not begun; zero or more continues one.
    if (rs.GetRSBuffPos() < 0)
        r = pArc->ReadFirstDataToStream(&rs, m_pStream, &lLen);
    else
        r = pArc->ReadNextDataToStream(&rs, m_pStream, &lLen);
    if (!XIsError(r)) {
        // The position is appended even when no data was read, and its length counts in the reply
        // size: 500 bytes of data and a position of 20 would give 520.
        const XLONG lPart = rs.DSave(m_pStream, ARS_PART_POS);
        if (XIsError(m_pStream->GetErrorCode()))
            r = m_pStream->GetErrorCode();
        else
            m_pStream->SetRepDataSize(lLen + lPart);
    }
    return r;
}

XSHORT DCmdInterpreter::IntpGetTrndCfg(const DCmdRow& row)
{
    _RTGC cfg;
    Init_RPL_GET_TRND_CFG(&cfg);
    DItemID id;
    XSHORT r = ReadWholeItemID(&id, row);
    if (r != 0) return r;
    Init_RPL_GET_TRND_CFG(&cfg);
    r = m_pBrowser->GetTrndCfg(&id, &cfg);
    XLONG n = 0;
    // The lambda also stores the saved length in n for the trace line; n stays 0 when the browser
    // call failed.
    if (r == 0) r = WriteReply(0, [&](DXdgStream* s) { return n = DSave_RPL_GET_TRND_CFG(s, &cfg); });
    // Must follow WriteReply, which still reads cfg, and runs whether or not the browser call
    // succeeded.
    Clear_RPL_GET_TRND_CFG(&cfg);
    LogResult(u"IntpGetTrndCfg: %s, nBytes = %i\n", r, n);
    return r;
}

XSHORT DCmdInterpreter::IntpTrndRead(const DCmdRow& row)
{
    _QTR q{};
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) {
        const XLONG k = DLoad_CMD_TRND_READ(s, &q);
        // The bytes loaded must be exactly the item ID plus the read state; any other length is
        // turned into an error here.
        return k == q.ID.GetStreamSize() + DTR_READ_STATE_SIZE ? k : XLONG(XR_ASSERTION);
    });
    if (r == 0) r = CheckRequest(n, row);
    if (r != 0) return r;
    const DItemID& id = q.ID;
    _DTRS& st = q.State;
    // Held before the free space is measured and until the reply size is set. If 1000 bytes were
    // free and the state took 40, a request for 5000 would be cut to 960, while one for 500 would
    // stay.
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    // The reply must fit the stream: a client asking for more gets what fits (the read
    // state it gets back tells how many samples remain).
    st.lDataSize = std::min(st.lDataSize, std::max<XLONG>(m_pStream->GetFreeStreamSpace() - DTR_READ_STATE_SIZE, 0));
    XLONG lLen = 0;
    r = m_pBrowser->TrndRead(&id, &st, m_pStream, &lLen);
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

XSHORT DCmdInterpreter::IntpArcWriteStringAlarm(const DCmdRow& row)
{
    _QAW q{};
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_ARC_WRITE_STRING_ALARM(s, &q); });
    // Takes ownership of the loaded text before the first return, so it is freed on a failed read
    // as well.
    std::unique_ptr<XCHAR, void (*)(XCHAR*)> text(q.pszText, &deletestr);
    if (r != 0) return r;
    r = CheckRequest(n, row);
    if (r == 0) r = WriteToArcCore([&](ACore* pCore) {
        // The sub-level word carries two bytes, high one first: 0x0305 is passed as 3 and 5.
        return pCore->WriteStringAlarm(q.wMask, static_cast<XBYTE>(q.wSubLevel >> 8), static_cast<XBYTE>(q.wSubLevel),
                                       q.wID, text.get(), nullptr);
    });
    LogResult(u"IntpArcWriteStringAlarm: %s, nBytes = %i\n", r, n);
    return r;
}

XSHORT DCmdInterpreter::IntpArcWriteAckn(const DCmdRow& row)
{
    _QAW q{};
    XLONG n = 0;
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_ARC_WRITE_ACKN(s, &q); });
    if (r != 0) return r;
    r = CheckRequest(n, row);
    // Skipped when the request check failed, but that failure is still logged below; only a failed
    // ReadRequest returns without a trace line.
    if (r == 0) r = WriteToArcCore([&](ACore* pCore) {
        return pCore->WriteAlarmAckn(q.wMask, static_cast<XBYTE>(q.wSubLevel >> 8), static_cast<XBYTE>(q.wSubLevel),
                                     q.wID, q.lValue, nullptr);
    });
    LogResult(u"IntpArcWriteAckn: %s, nBytes = %i\n", r, n);
    return r;
}
