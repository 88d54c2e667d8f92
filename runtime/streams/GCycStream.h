// Byte ring buffer shared by one writer side and one reader side.
//
// GCycStream is the transport under every stream of the system (configuration, users
// file, protocol messages, archive read-out). Each side has its own recursive lock that
// a thread may take several times; the positions are atomic (only the writer moves the
// head, only the reader the tail, each publishing the bytes it moved with its position),
// so one writer thread and one reader thread can work at the same time without a lock per
// transfer.
// A sticky error code stops all writes once set; reads go on. Four virtual hooks let a
// subclass turn the ring into a channel: send the buffered bytes when a writer runs out
// of room or releases the stream, fetch more bytes when a reader runs short.
#pragma once

#include <atomic>

#include "platform/XResult.h"
#include "platform/XTypes.h"
#include "platform/OSSync.h"

class ORV_API GCycStream {
public:
    // Uses pBuffer (not owned) or, when it is null, allocates lSize bytes (owned). When
    // the allocation fails or lSize is below 1 the stream is unusable and
    // GetStreamSize() is -1. The ring holds at most lSize - 1 bytes.
    GCycStream(void* pBuffer, XLONG lSize);
    // Frees an owned buffer.
    virtual ~GCycStream();
    GCycStream(const GCycStream&) = delete;
    GCycStream& operator=(const GCycStream&) = delete;

    // Called on every WrUnlock while no error is stored; its result is WrUnlock's.
    virtual bool OnWrUnlocked();
    // Called on every RdUnlock; its result is RdUnlock's.
    virtual bool OnRdUnlocked();
    // A write of lLen bytes does not fit. True when the subclass made room (at least
    // lLen bytes free); the base returns false.
    virtual bool OnWrOverflow(XLONG lLen);
    // A read of lLen bytes finds fewer. True when the subclass supplied them (at least
    // lLen bytes readable); the base returns false.
    virtual bool OnRdUnderflow(XLONG lLen);

    // Takes the writer side (recursively for the thread that holds it). lTimeout in
    // milliseconds, -1 without limit; false when it expired.
    bool WrLock(XLONG lTimeout = -1);
    // Gives the writer side once; the lock is released at the last give. False when an
    // error is stored, else the result of OnWrUnlocked. False as well, doing nothing,
    // when the calling thread does not hold the writer side.
    bool WrUnlock();
    // Reader side, as WrLock. A thread that newly takes the reader side clears a stored
    // underflow (-301); other errors (an overflow a writer stored, a bad record) stay
    // until Reset.
    bool RdLock(XLONG lTimeout = -1);
    // Gives the reader side once; the result of OnRdUnlocked (false, doing nothing, when
    // the calling thread does not hold the reader side).
    bool RdUnlock();

    // Appends lLen bytes: lLen, or 0 when nothing was written (an error is stored, or the
    // bytes do not fit and OnWrOverflow did not make room: then -300 is stored). More
    // than size - 1 bytes never fit; OnWrOverflow is not asked for them.
    XLONG Write(const void* pData, XLONG lLen);
    // Takes lLen bytes (whatever error is stored): lLen, or 0 when fewer are readable and
    // OnRdUnderflow did not supply them: then -301 is stored (unless an error is stored
    // already: the first error stays). More than size - 1 bytes are never readable at once.
    XLONG Read(void* pBuffer, XLONG lLen);

    // Clears the error and empties the ring under both side locks; false (positions
    // unchanged) when either lock was not obtained in time.
    bool Reset(XLONG lTimeout = -1);

    // Offsets of the write and read positions from the start of the buffer.
    XLONG GetHeadPos();
    XLONG GetTailPos();
    // Bytes that can still be written (size - used - 1; 0 for an unusable stream).
    XLONG GetFreeStreamSpace();
    // Bytes that can be read.
    XLONG GetUsedStreamSpace();
    bool IsEmpty() { return GetUsedStreamSpace() == 0; }
    // The size given at construction; -1 when the stream is unusable.
    XLONG GetStreamSize() const { return m_lSize; }

    XERROR GetErrorCode() const { return m_nError.load(std::memory_order_acquire); }
    void SetErrorCode(XERROR nError) { m_nError.store(nError, std::memory_order_release); }

    // The stored error when it is below -99, else lCount.
    XLONG Return(XLONG lCount) const
    {
        XERROR e = GetErrorCode();
        return XIsError(e) ? e : lCount;
    }

protected:
    // Moves the write or read position on by n bytes (wrapping), publishing the bytes moved;
    // for a subclass that transfers bytes straight into or out of the buffer.
    void AdvanceHead(XLONG n);
    void AdvanceTail(XLONG n);
    // Stores an error unless one is stored already (the first error wins).
    void StoreError(XERROR nError);

    XBYTE* m_pBufStart;  // start of the buffer (null when unusable)
    XBYTE* m_pBufEnd;    // start + size
    std::atomic<XLONG> m_lHead;  // offset of the next byte written
    std::atomic<XLONG> m_lTail;  // offset of the next byte read
    XBYTE m_bOwnBuffer;  // the buffer was allocated by the stream
    XLONG m_lSize;       // buffer size; -1 when unusable
    std::atomic<XERROR> m_nError;

private:
    // Positions and space in one consistent look (an empty ring has size - 1 free).
    void Positions(XLONG* plHead, XLONG* plTail) const;
    XLONG UsedOf(XLONG lHead, XLONG lTail) const;
    // lPos moved on by n bytes around the ring.
    XLONG MovedOn(XLONG lPos, XLONG n) const;
    void FreeAndHead(XLONG* plFree, XLONG* plHead);
    void UsedAndTail(XLONG* plUsed, XLONG* plTail);
    bool SideLock(OSMutex& lock, std::atomic<XDWORD>& owner, XLONG& count, XLONG lTimeout,
                  bool bReader);
    bool SideUnlock(OSMutex& lock, std::atomic<XDWORD>& owner, XLONG& count, bool bReader);

    std::atomic<XDWORD> m_WrOwner;  // thread that holds the writer side, 0 when free
    std::atomic<XDWORD> m_RdOwner;  // thread that holds the reader side, 0 when free
    XLONG m_lWrCount;           // how often the owner took the writer side
    XLONG m_lRdCount;
    OSMutex m_WrLock;       // the writer side
    OSMutex m_RdLock;       // the reader side
};
