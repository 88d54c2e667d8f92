// Byte ring buffer with per-side recursive locks, sticky error and channel hooks.
#include "streams/GCycStream.h"

#include <cstring>
#include <new>

#include "platform/OSTask.h"
#include "platform/XPrint.h"

namespace {

// Holds the guard for one short section.
class GuardHold {
public:
    explicit GuardHold(OSMutex& lock) : m_Lock(lock) { m_Lock.Take(-1); }
    ~GuardHold() { m_Lock.Give(); }
    GuardHold(const GuardHold&) = delete;
    GuardHold& operator=(const GuardHold&) = delete;

private:
    OSMutex& m_Lock;
};

}  // namespace

GCycStream::GCycStream(void* pBuffer, XLONG lSize)
    : m_pBufStart(nullptr),
      m_pBufEnd(nullptr),
      m_lHead(0),
      m_lTail(0),
      m_bOwnBuffer(0),
      m_lSize(-1),
      m_nError(0),
      m_WrOwner(0),
      m_RdOwner(0),
      m_lWrCount(0),
      m_lRdCount(0),
      m_Guard(0),
      m_WrLock(0),
      m_RdLock(0)
{
    if (lSize < 1)
        return;
    if (pBuffer) {
        m_pBufStart = static_cast<XBYTE*>(pBuffer);
    } else {
        m_pBufStart = new (std::nothrow) XBYTE[lSize];
        if (!m_pBufStart)
            return;
        m_bOwnBuffer = 1;
    }
    m_pBufEnd = m_pBufStart + lSize;
    m_lSize = lSize;
}

GCycStream::~GCycStream()
{
    if (m_bOwnBuffer)
        delete[] m_pBufStart;
}

bool GCycStream::OnWrUnlocked() { return true; }
bool GCycStream::OnRdUnlocked() { return true; }
bool GCycStream::OnWrOverflow(XLONG) { return false; }
bool GCycStream::OnRdUnderflow(XLONG) { return false; }

void GCycStream::StoreError(XERROR nError)
{
    XERROR expected = 0;
    m_nError.compare_exchange_strong(expected, nError, std::memory_order_acq_rel);
}

bool GCycStream::SideLock(OSMutex& lock, XDWORD& owner, XLONG& count,
                          XLONG lTimeout, bool bReader)
{
    const XDWORD self = OSTask::CurrentThreadId();
    bool bOwner;
    {
        GuardHold g(m_Guard);
        bOwner = (owner == self);
    }
    if (!bOwner) {
        if (!lock.Take(lTimeout))
            return false;
        GuardHold g(m_Guard);
        owner = self;
        if (bReader) {
            // A new reader forgets only its own kind of failure: an underflow. An
            // overflow or a bad record stays visible to the writer and to Return.
            XERROR expected = XR_STREAM_UNDERFLOW;
            m_nError.compare_exchange_strong(expected, 0, std::memory_order_acq_rel);
        }
    }
    ++count;
    return true;
}

bool GCycStream::SideUnlock(OSMutex& lock, XDWORD& owner, XLONG& count,
                            bool bReader)
{
    const XDWORD self = OSTask::CurrentThreadId();
    {
        GuardHold g(m_Guard);
        if (owner != self || count <= 0)
            return false;
    }
    --count;
    auto result = [&]() -> bool {
        if (bReader)
            return OnRdUnlocked();
        return GetErrorCode() == 0 && OnWrUnlocked();
    };
    if (count > 0)
        return result();
    {
        GuardHold g(m_Guard);
        owner = 0;
    }
    bool r = result();
    lock.Give();
    return r;
}

bool GCycStream::WrLock(XLONG lTimeout)
{
    return SideLock(m_WrLock, m_WrOwner, m_lWrCount, lTimeout, false);
}

bool GCycStream::WrUnlock() { return SideUnlock(m_WrLock, m_WrOwner, m_lWrCount, false); }

bool GCycStream::RdLock(XLONG lTimeout)
{
    return SideLock(m_RdLock, m_RdOwner, m_lRdCount, lTimeout, true);
}

bool GCycStream::RdUnlock() { return SideUnlock(m_RdLock, m_RdOwner, m_lRdCount, true); }

XLONG GCycStream::Write(const void* pData, XLONG lLen)
{
    if (lLen <= 0 || GetErrorCode() != 0)
        return 0;
    // Only the writer moves the head; the tail is read under the guard.
    XLONG lHead = 0;
    XLONG lFree = -1;
    if (m_lSize > 0 && lLen <= m_lSize - 1) {
        FreeAndHead(&lFree, &lHead);
        // A subclass that makes room must leave lLen bytes free; a hook that claims
        // success without doing so is treated as an overflow, never as a licence to
        // overwrite unread bytes.
        if (lFree < lLen && OnWrOverflow(lLen))
            FreeAndHead(&lFree, &lHead);
    }
    if (lFree < lLen) {
        XDPRINT(0x20, u"%s", u"GCycStream::Write - stream overflow!\n");
        StoreError(XR_STREAM_OVERFLOW);
        return 0;
    }
    const XBYTE* src = static_cast<const XBYTE*>(pData);
    XLONG first = m_lSize - lHead;
    if (first > lLen)
        first = lLen;
    std::memcpy(m_pBufStart + lHead, src, static_cast<size_t>(first));
    if (lLen > first)
        std::memcpy(m_pBufStart, src + first, static_cast<size_t>(lLen - first));
    AdvanceHead(lLen);
    return lLen;
}

XLONG GCycStream::Read(void* pBuffer, XLONG lLen)
{
    if (lLen <= 0)
        return 0;
    XLONG lTail = 0;
    XLONG lUsed = -1;
    if (m_lSize > 0 && lLen <= m_lSize - 1) {
        UsedAndTail(&lUsed, &lTail);
        if (lUsed < lLen && OnRdUnderflow(lLen))
            UsedAndTail(&lUsed, &lTail);
    }
    if (lUsed < lLen) {
        XDPRINT(0x20, u"%s", u"GCycStream::Read - stream underflow!\n");
        StoreError(XR_STREAM_UNDERFLOW);
        return 0;
    }
    XBYTE* dst = static_cast<XBYTE*>(pBuffer);
    XLONG first = m_lSize - lTail;
    if (first > lLen)
        first = lLen;
    std::memcpy(dst, m_pBufStart + lTail, static_cast<size_t>(first));
    if (lLen > first)
        std::memcpy(dst + first, m_pBufStart, static_cast<size_t>(lLen - first));
    AdvanceTail(lLen);
    return lLen;
}

void GCycStream::FreeAndHead(XLONG* plFree, XLONG* plHead)
{
    GuardHold g(m_Guard);
    XLONG used = m_lHead - m_lTail;
    if (m_lHead < m_lTail)
        used += m_lSize;
    *plFree = m_lSize - used - 1;
    *plHead = m_lHead;
}

void GCycStream::UsedAndTail(XLONG* plUsed, XLONG* plTail)
{
    GuardHold g(m_Guard);
    XLONG used = m_lHead - m_lTail;
    if (m_lHead < m_lTail)
        used += m_lSize;
    *plUsed = used;
    *plTail = m_lTail;
}

void GCycStream::AdvanceHead(XLONG n)
{
    GuardHold g(m_Guard);
    if (m_lSize <= 0)
        return;
    m_lHead = static_cast<XLONG>((static_cast<int64_t>(m_lHead) + n) % m_lSize);
}

void GCycStream::AdvanceTail(XLONG n)
{
    GuardHold g(m_Guard);
    if (m_lSize <= 0)
        return;
    m_lTail = static_cast<XLONG>((static_cast<int64_t>(m_lTail) + n) % m_lSize);
}

bool GCycStream::Reset(XLONG lTimeout)
{
    SetErrorCode(0);
    // Both sides are held while the positions move, so neither side ever sees the head
    // reset without the tail.
    if (!m_WrLock.Take(lTimeout))
        return false;
    if (!m_RdLock.Take(lTimeout)) {
        m_WrLock.Give();
        return false;
    }
    {
        GuardHold g(m_Guard);
        m_lHead = 0;
        m_lTail = 0;
    }
    m_RdLock.Give();
    m_WrLock.Give();
    return true;
}

XLONG GCycStream::GetHeadPos()
{
    GuardHold g(m_Guard);
    return m_lHead;
}

XLONG GCycStream::GetTailPos()
{
    GuardHold g(m_Guard);
    return m_lTail;
}

XLONG GCycStream::GetUsedStreamSpace()
{
    GuardHold g(m_Guard);
    if (m_lSize <= 0)
        return 0;
    XLONG used = m_lHead - m_lTail;
    if (m_lHead < m_lTail)
        used += m_lSize;
    return used;
}

XLONG GCycStream::GetFreeStreamSpace()
{
    if (m_lSize <= 0)
        return 0;
    return m_lSize - GetUsedStreamSpace() - 1;
}
