// Byte ring buffer with per-side recursive locks, sticky error and channel hooks.
#include "streams/GCycStream.h"

#include <cstring>
#include <new>

#include "platform/OSTask.h"
#include "platform/XPrint.h"

namespace {

// Copies n bytes; the sizes of single numbers are copied inline (most transfers are one
// number of a record).
inline void CopyBytes(XBYTE* d, const XBYTE* s, XLONG n)
{
    switch (n) {
    case 1: *d = *s; break;
    case 2: std::memcpy(d, s, 2); break;
    case 4: std::memcpy(d, s, 4); break;
    case 8: std::memcpy(d, s, 8); break;
    default: std::memcpy(d, s, static_cast<size_t>(n)); break;
    }
}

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

bool GCycStream::SideLock(OSMutex& lock, std::atomic<XDWORD>& owner, XLONG& count,
                          XLONG lTimeout, bool bReader)
{
    const XDWORD self = OSTask::CurrentThreadId();
    // Only the owner stores its own id, so a thread sees itself here exactly when it holds
    // the side.
    if (owner.load(std::memory_order_relaxed) != self) {
        if (!lock.Take(lTimeout))
            return false;
        owner.store(self, std::memory_order_relaxed);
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

bool GCycStream::SideUnlock(OSMutex& lock, std::atomic<XDWORD>& owner, XLONG& count,
                            bool bReader)
{
    const XDWORD self = OSTask::CurrentThreadId();
    if (owner.load(std::memory_order_relaxed) != self || count <= 0)
        return false;
    --count;
    auto result = [&]() -> bool {
        if (bReader)
            return OnRdUnlocked();
        return GetErrorCode() == 0 && OnWrUnlocked();
    };
    if (count > 0)
        return result();
    owner.store(0, std::memory_order_relaxed);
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

inline void GCycStream::Positions(XLONG* plHead, XLONG* plTail) const
{
    // The tail is read while the head stands still, so the pair was true at one moment
    // (each side's own position never changes under it: the loop ends at once for them).
    XLONG h = m_lHead.load(std::memory_order_acquire);
    for (;;) {
        const XLONG t = m_lTail.load(std::memory_order_acquire);
        const XLONG h2 = m_lHead.load(std::memory_order_acquire);
        if (h2 == h) {
            *plHead = h;
            *plTail = t;
            return;
        }
        h = h2;
    }
}

inline XLONG GCycStream::UsedOf(XLONG lHead, XLONG lTail) const
{
    XLONG used = lHead - lTail;
    if (lHead < lTail)
        used += m_lSize;
    return used;
}

inline void GCycStream::FreeAndHead(XLONG* plFree, XLONG* plHead)
{
    XLONG t;
    Positions(plHead, &t);
    *plFree = m_lSize - UsedOf(*plHead, t) - 1;
}

inline void GCycStream::UsedAndTail(XLONG* plUsed, XLONG* plTail)
{
    XLONG h;
    Positions(&h, plTail);
    *plUsed = UsedOf(h, *plTail);
}

inline XLONG GCycStream::MovedOn(XLONG lPos, XLONG n) const
{
    const int64_t v = static_cast<int64_t>(lPos) + n;
    if (v >= 0 && v < m_lSize)
        return static_cast<XLONG>(v);
    if (v >= m_lSize && v < 2 * static_cast<int64_t>(m_lSize))
        return static_cast<XLONG>(v - m_lSize);
    return static_cast<XLONG>(v % m_lSize);
}

void GCycStream::AdvanceHead(XLONG n)
{
    if (m_lSize <= 0)
        return;
    const XLONG h = m_lHead.load(std::memory_order_relaxed);
    m_lHead.store(MovedOn(h, n), std::memory_order_release);
}

void GCycStream::AdvanceTail(XLONG n)
{
    if (m_lSize <= 0)
        return;
    const XLONG t = m_lTail.load(std::memory_order_relaxed);
    m_lTail.store(MovedOn(t, n), std::memory_order_release);
}

XLONG GCycStream::Write(const void* pData, XLONG lLen)
{
    if (lLen <= 0 || GetErrorCode() != 0)
        return 0;
    // Only the writer moves the head; the reader's tail is read as it stands.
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
    CopyBytes(m_pBufStart + lHead, src, first);
    if (lLen > first)
        CopyBytes(m_pBufStart, src + first, lLen - first);
    m_lHead.store(MovedOn(lHead, lLen), std::memory_order_release);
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
    CopyBytes(dst, m_pBufStart + lTail, first);
    if (lLen > first)
        CopyBytes(dst + first, m_pBufStart, lLen - first);
    m_lTail.store(MovedOn(lTail, lLen), std::memory_order_release);
    return lLen;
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
    m_lHead.store(0, std::memory_order_release);
    m_lTail.store(0, std::memory_order_release);
    m_RdLock.Give();
    m_WrLock.Give();
    return true;
}

XLONG GCycStream::GetHeadPos() { return m_lHead.load(std::memory_order_acquire); }

XLONG GCycStream::GetTailPos() { return m_lTail.load(std::memory_order_acquire); }

XLONG GCycStream::GetUsedStreamSpace()
{
    if (m_lSize <= 0)
        return 0;
    XLONG h, t;
    Positions(&h, &t);
    return UsedOf(h, t);
}

XLONG GCycStream::GetFreeStreamSpace()
{
    if (m_lSize <= 0)
        return 0;
    return m_lSize - GetUsedStreamSpace() - 1;
}
