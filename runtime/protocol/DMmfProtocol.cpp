// The shared-memory transport: chunked, acknowledged transfers over one channel.
#include "protocol/DMmfProtocol.h"

#include <string.h>

#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

// Moves bytes between two processes through a named shared-memory channel, one acknowledged chunk
// at a time. InitMmfProtocol has to come first: it maps both halves and assigns the events so that
// what one side writes and sets is what the other side reads and waits for. Send and Receive can
// then run the same code on either side, each between Enter and Leave of the shared object. The
// free functions at the end build, check and carry out the greeting exchange on the listen
// channel.
DMmfProtocol::DMmfProtocol(bool bCreator) : DXdgProtocol(4), m_bCreator(bCreator) {}

DMmfProtocol::~DMmfProtocol()
{
    Close();
}

void DMmfProtocol::GetEventName(const XCHAR* sSuffix, XCHAR* sBuf, XLONG nCap) const
{
    xsnprintf(sBuf, static_cast<size_t>(nCap), u"%s_%s", m_sName != nullptr ? m_sName : u"", sSuffix);
}

XSHORT DMmfProtocol::InitMmfProtocol(const XCHAR* sName, XLONG lSize, XLONG lTimeout, bool bCreator)
{
    std::lock_guard<std::mutex> hold(m_InitLock);
    // The old channel goes before the parameters are checked, so even a refused call leaves the
    // object closed.
    CloseAllHandles();
    if (sName == nullptr || lSize <= 4) return XR_INVALID_PARAM;
    m_sName = newstr(sName);
    if (m_sName == nullptr) return XR_NO_MEMORY;
    m_lTimeout = lTimeout;
    m_lSendTimeout = lTimeout;
    // Receive waits in steps of about a fifth of the time-out: 30000 gives 6001. The added 1 keeps
    // the step above zero for time-outs under 5.
    m_lRefStep = lTimeout == -1 ? 1000 : lTimeout / 5 + 1;
    m_bCreator = bCreator;
    // The two halves; the six events are part of the channel object.
    XSHORT r = bCreator ? m_Shm.Create(sName, 2 * lSize, MMF_EV_COUNT) : m_Shm.Open(sName, 2 * lSize);
    if (r != 0) {
        XDPRINT(0x100, u"InitMmfProtocol() CreateFileMapping(): m_hMmf = 0x%08x, dwErr = %i\n", 0, r);
        XDPRINT(0x500, u"!!! InitMmfProtocol() Error clean up begin\n");
        CloseAllHandles();
        XDPRINT(0x500, u"!!! InitMmfProtocol() Error clean up end\n");
        if (r == XR_INVALID_PARAM) return r;
        return bCreator ? XR_FILE_CREATE : XR_FILE_OPEN;
    }
    if (bCreator) {
        m_hSSetEv = MMF_EV_RPL_SEND;
        m_hSWaitEv = MMF_EV_RPL_REC;
        m_hRSetEv = MMF_EV_CMD_REC;
        m_hRWaitEv = MMF_EV_CMD_SEND;
        m_hFSetEv = MMF_EV_REF_REC;
        m_hFWaitEv = MMF_EV_REF_SEND;
    } else {
        m_hSSetEv = MMF_EV_CMD_SEND;
        m_hSWaitEv = MMF_EV_CMD_REC;
        m_hRSetEv = MMF_EV_RPL_REC;
        m_hRWaitEv = MMF_EV_RPL_SEND;
        m_hFSetEv = MMF_EV_REF_SEND;
        m_hFWaitEv = MMF_EV_REF_REC;
    }
    // Four bytes of each half hold the length word, so a size of 8192 leaves 8188 for a chunk; the
    // second half starts at byte 8192.
    m_lChunkCap = lSize - 4;
    XBYTE* pFirst = m_Shm.Data();
    XBYTE* pSecond = pFirst + lSize;
    XBYTE* pIn = bCreator ? pFirst : pSecond;
    XBYTE* pOut = bCreator ? pSecond : pFirst;
    m_pInLen = pIn;
    m_pInData = pIn + 4;
    m_pOutLen = pOut;
    m_pOutData = pOut + 4;
    m_lReadOff = 0;
    m_lInLen = 0;
    return 0;
}

XLONG DMmfProtocol::Close()
{
    std::lock_guard<std::mutex> hold(m_InitLock);
    CloseAllHandles();
    return 0;
}

// Takes no lock itself: the callers hold m_InitLock, which is not recursive, so InitMmfProtocol
// must call this and not Close.
void DMmfProtocol::CloseAllHandles()
{
    m_bRecReady.store(false, std::memory_order_release);
    m_Shm.Close();
    m_pInLen = m_pInData = m_pOutLen = m_pOutData = nullptr;
    m_lReadOff = 0;
    m_lInLen = 0;
    deletestr(m_sName);
    m_sName = nullptr;
}

XLONG DMmfProtocol::Send(const void* pBuf, XLONG lLen)
{
    if (!m_Shm.Enter()) return XR_FILE_WRITE;
    XLONG r = SendLocked(static_cast<const XBYTE*>(pBuf), lLen);
    m_Shm.Leave();
    return r;
}

XLONG DMmfProtocol::SendLocked(const XBYTE* pBuf, XLONG lLen)
{
    if (lLen < 0 || (pBuf == nullptr && lLen > 0)) {
        XDPRINT(0x900, u"DMmfProtocol: Assertion failure\n");
        return XR_ASSERTION;
    }
    XLONG lDone = 0;
    while (lDone < lLen) {
        // With 8188 bytes per chunk, 20000 bytes go as 8188, 8188 and 3624. A length of 0 skips
        // the loop and signals nothing.
        const XLONG n = lLen - lDone < m_lChunkCap ? lLen - lDone : m_lChunkCap;
        memcpy(m_pOutData, pBuf + lDone, static_cast<size_t>(n));
        const uint32_t dwLen = static_cast<uint32_t>(n);
        memcpy(m_pOutLen, &dwLen, 4);
        XDPRINT(0x800, u"Send: Size = %i, nBytes = %i\n", lLen, n);
        // Data and length must both be in place before this event, because the receiver reads them
        // once it wakes.
        m_Shm.SetEvent(m_hSSetEv);
        // The next chunk reuses the same half, so going on without the acknowledgement would
        // overwrite unread bytes. The time-out applies to each chunk, not to the whole transfer.
        const OSShmWait w = m_Shm.WaitEvent(m_hSWaitEv, m_lSendTimeout);
        if (w != OSSHM_SIGNALLED) {
            XDPRINT(0x900, u"DMmfProtocol::Send(): WaitForSingleObject() retcode %i, error %i\n", w, 0);
            return w == OSSHM_TIMEOUT ? XR_COMM_TIMEOUT : XR_FILE_WRITE;
        }
        lDone += n;
    }
    XDPRINT(0x800, u"DMmfProtocol::Send(): %i bytes written\n", lLen);
    return lLen;
}

XLONG DMmfProtocol::Receive(void* pBuf, XLONG lLen)
{
    if (!m_Shm.Enter()) return XR_COMM_CLOSED;
    XLONG r = ReceiveLocked(static_cast<XBYTE*>(pBuf), lLen);
    m_Shm.Leave();
    return r;
}

XLONG DMmfProtocol::ReceiveLocked(XBYTE* pBuf, XLONG lLen)
{
    if (lLen < 0 || (pBuf == nullptr && lLen > 0)) {
        XDPRINT(0x900, u"DMmfProtocol: Assertion failure\n");
        return XR_ASSERTION;
    }
    XLONG lDone = 0;
    XLONG lWaited = 0;
    XLONG r = 0;
    while (lDone < lLen) {
        m_bRecReady.store(true, std::memory_order_release);
        // A wait of 0 only polls. An answered keep-alive also restarts the count of quiet time.
        if (m_bCreator && m_Shm.WaitEvent(m_hFWaitEv, 0) == OSSHM_SIGNALLED) {
            m_Shm.SetEvent(m_hFSetEv);
            lWaited = 0;
        }
        if (m_lReadOff == 0) {
            const OSShmWait w = m_Shm.WaitEvent(m_hRWaitEv, m_lRefStep);
            if (w == OSSHM_TIMEOUT) {
                // With a time-out of 30000, four quiet steps of 6001 make 24004 and the fifth
                // makes 30005, which ends the wait.
                lWaited += m_lRefStep;
                if (m_lTimeout != -1 && lWaited > m_lTimeout) {
                    r = XR_COMM_TIMEOUT;
                    break;
                }
                continue;
            }
            if (w != OSSHM_SIGNALLED) {
                r = w == OSSHM_CLOSED ? XR_COMM_CLOSED : XR_FILE_READ;
                break;
            }
            // The length word is read once; a chunk cannot be longer than its half.
            uint32_t dwLen;
            memcpy(&dwLen, m_pInLen, 4);
            // Compared unsigned, so 0xFFFFFFFF is refused here instead of becoming -1 in the cast
            // below.
            if (dwLen > static_cast<uint32_t>(m_lChunkCap)) {
                XDPRINT(0x100, u"DMmfProtocol::Receive(): invalid chunk length %u (channel %s)\n", dwLen, m_sName);
                m_Shm.SetEvent(m_hRSetEv);
                r = XR_INVALID_FORMAT;
                break;
            }
            m_lInLen = static_cast<XLONG>(dwLen);
        }
        XLONG n = m_lInLen - m_lReadOff;
        if (n > lLen - lDone) n = lLen - lDone;
        memcpy(pBuf + lDone, m_pInData + m_lReadOff, static_cast<size_t>(n));
        lDone += n;
        m_lReadOff += n;
        // A chunk may serve several calls: 100 bytes read as 40, 40 and 20 move the offset to 40,
        // 80 and back to 0. Only the last read acknowledges, which keeps the sender off the unread
        // rest.
        if (m_lReadOff >= m_lInLen) {
            m_lReadOff = 0;
            m_Shm.SetEvent(m_hRSetEv);
        }
    }
    if (r != 0) {
        m_lReadOff = 0;
        XDPRINT(0x100, u"DMmfProtocol::Receive(): WaitForSingleObject() retcode %i, error %i\n", r, 0);
        return r;
    }
    XDPRINT(0x800, u"DMmfProtocol::Receive() %i bytes read\n", lLen);
    return lLen;
}

// The creator answers only from inside its receive loop, between two waits, so the reply can take
// up to one of its refresh steps.
XLONG DMmfProtocol::Refresh()
{
    if (!m_Shm.Enter()) return XR_COMM_TIMEOUT;
    m_Shm.SetEvent(m_hFSetEv);
    const OSShmWait w = m_Shm.WaitEvent(m_hFWaitEv, m_lTimeout);
    m_Shm.Leave();
    return w == OSSHM_SIGNALLED ? 0 : XR_COMM_TIMEOUT;
}

void MmfFormatAnswer(XCHAR* aAnswer, XSHORT nNumber)
{
    // The text fills all 20 units; the formatter needs one more for its terminator.
    XCHAR aBuf[MMF_ANSWER_BYTES / 2 + 1] = {};
    // Fifteen characters, the zero from %c and four for the number make 20 units: 7 becomes three
    // blanks and a 7, while -104 fills the field.
    xsnprintf(aBuf, MMF_ANSWER_BYTES / 2 + 1, u"%s%c%4i", MMF_SVR_GREETING, 0, static_cast<int>(nNumber));
    memcpy(aAnswer, aBuf, MMF_ANSWER_BYTES);
}

bool MmfIsGreeting(const XCHAR* aGreeting)
{
    for (XLONG i = 0; i < MMF_GREETING_BYTES / 2; ++i) {
        if (aGreeting[i] != MMF_CLI_GREETING[i]) return false;
        if (aGreeting[i] == 0) return true;
    }
    return false;
}

XSHORT MmfClientGreeting(DMmfProtocol* pListen)
{
    OSShm& shm = pListen->GetShm();
    XSHORT nLock = shm.LockOpeners();
    if (nLock < 0) return nLock;
    // A client that died inside its exchange may have left an answer nobody took.
    if (nLock == 1) {
        // A leftover reply event would make Receive take the old answer, and a leftover
        // acknowledgement would end Send's wait too early; both must go before the greeting is
        // sent.
        shm.ResetEvent(MMF_EV_RPL_SEND);
        shm.ResetEvent(MMF_EV_CMD_REC);
    }
    XCHAR aGreeting[MMF_GREETING_BYTES / 2] = {};
    xstrcpy(aGreeting, MMF_GREETING_BYTES / 2, MMF_CLI_GREETING);
    XCHAR aAnswer[MMF_ANSWER_BYTES / 2 + 1] = {};
    XLONG r = pListen->Send(aGreeting, MMF_GREETING_BYTES);
    if (r == MMF_GREETING_BYTES) r = pListen->Receive(aAnswer, MMF_ANSWER_BYTES);
    // Reached whether or not the exchange worked, so the next client is not kept waiting; r is
    // judged only afterwards.
    shm.UnlockOpeners();
    if (r < 0) return static_cast<XSHORT>(r);
    if (r != MMF_ANSWER_BYTES) return XR_COMM_CLOSED;
    for (XLONG i = 0; i < 16; ++i) {
        if (aAnswer[i] != MMF_SVR_GREETING[i]) return XR_INVALID_VERSION;
        if (aAnswer[i] == 0) break;
    }
    // The four characters after the zero: a number right-aligned with blanks.
    XCHAR aNum[5] = {aAnswer[16], aAnswer[17], aAnswer[18], aAnswer[19], 0};
    XLONG lNum = 0;
    if (xsscanf(aNum, u"%i", &lNum) != 1) return XR_INVALID_FORMAT;
    return static_cast<XSHORT>(lNum);
}
