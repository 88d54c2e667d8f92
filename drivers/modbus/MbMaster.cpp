// The master role's request and response handlers, and the serial master's cycle.
#include <algorithm>

#include "MbDrivers.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"

namespace {

// ElapsedTime counts in seconds, while item periods are in milliseconds.
double MsSince(double dStart) { return ElapsedTime(dStart) * 1000.0; }

}  // namespace

XBYTE MbMaster::WriteFunction(const MbItem* it) const
{
    switch (MbTable(it->dwFlags)) {
    case MBT_COILS:
        return it->nCount == 1 ? MBF_WRITE_COIL : MBF_WRITE_COILS;
    case MBT_HOLDING:
        // nCount counts registers, not values: a single float has nCount 2 and goes out with
        // function 16 even without MBI_FORCE_MULTI. The flag matters only for one register; a
        // single coil ignores it.
        return (it->nCount == 1 && !(it->dwFlags & MBI_FORCE_MULTI)) ? MBF_WRITE_REGISTER : MBF_WRITE_REGISTERS;
    default:
        return 0;
    }
}

// ReadRequest and ReadResponse both call this and must get the same answer, so the flags, station
// and count of the item and of its successor must not change while a request is under way.
XBYTE MbMaster::ReadFunction(MbItem* it, MbItem** ppPair)
{
    *ppPair = nullptr;
    switch (MbTable(it->dwFlags)) {
    case MBT_DISCRETE:
        return MBF_READ_DISCRETE;
    case MBT_COILS:
        return MBF_READ_COILS;
    case MBT_INPUT_REGS:
        return MBF_READ_INPUT_REGS;
    default: {
        // The index comes from pointer arithmetic, so the item must be an element of m_pItems, not
        // a copy.
        const XLONG i = static_cast<XLONG>(it - m_pItems);
        MbItem* next = (it->dwFlags & MBI_READ_WRITE) && i + 1 < m_lItemCount ? &m_pItems[i + 1] : nullptr;
        // Function 23 carries one station address and writes holding registers only, so the next
        // item must match on both and both counts must fit its limits; otherwise the item is read
        // alone. MBI_PENDING is not asked for, so the partner's values travel with each such read.
        if (next != nullptr && (next->dwFlags & MBI_OUTPUT) && next->nStation == it->nStation &&
            MbTable(next->dwFlags) == MBT_HOLDING && next->nCount <= MB_MAX_RW_WRITE_REGS &&
            it->nCount <= MB_MAX_READ_REGS) {
            *ppPair = next;
            return MBF_READ_WRITE;
        }
        return MBF_READ_HOLDING;
    }
    }
}

void MbMaster::MarkStationValues(XSHORT nStation, XBYTE nFrom, XBYTE nTo)
{
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        if (it->nStation != nStation || it->pValues == nullptr)
            continue;
        // All bits of nFrom must be set. With nFrom 0xC0 a value at 0xC0 is changed, while one at
        // 0x44 gives 0x40 under the mask and keeps its quality.
        for (XSHORT v = 0; v < it->nValues; ++v)
            if ((XAVQuality(&it->pValues[v]) & nFrom) == nFrom)
                XAVSetQuality(&it->pValues[v], nTo);
    }
}

// Works in two ways. With pWords it only encodes the values there, for ReadRequest to send with
// function 23, and leaves the item's flags and result to the caller. With null it builds and sends
// a write request of its own.
void MbMaster::WriteRequest(MbItem* it, XWORD* pWords)
{
    XWORD aw[MB_DATA_WORDS + 4] = {};
    XWORD* w = pWords != nullptr ? pWords : aw;
    m_MbLock.Take();
    MbEncodeValues(it->pValues, it->nValues, it->dwFlags, it->nCount, w);
    const XBYTE f = WriteFunction(it);
    if (pWords != nullptr) {
        m_MbLock.Give();
        return;
    }
    XWORD len = MB_PDU_SIZE;
    const XSHORT rb = f != 0 ? BuildRequestPdu(GetPdu(), &len, f, static_cast<XWORD>(it->nCount), it->wAddress, w)
                             : static_cast<XSHORT>(XR_NOT_IMPLEMENTED);
    if (rb != XR_OK) {
        it->nLastResult = rb;
        it->dwFlags &= ~MBI_PENDING;
        // A length of 0 tells ReceiveResponse that nothing was sent, so it returns the stored
        // error at once instead of waiting for an answer.
        m_lExpectedLength = 0;
        m_MbLock.Give();
        return;
    }
    XDPRINT(MBP_WRITE,
            u"MODBUSIO: Write request item='%s', slave=%i, addr=%i, func=%i(%s), count=%i, va1=0x%04X, val2=0x%04X\n",
            it->pszName, it->nStation, it->wAddress, f, MbFunctionName(f), it->nCount, w[0], w[1]);
    it->nLastResult = 2;
    // PENDING is cleared before the frame goes out, under the same lock that covered the encoding.
    // A value changed while the request is under way can then set it again, and a successful
    // WriteResponse leaves it set for another write.
    it->dwFlags = (it->dwFlags & ~MBI_PENDING) | MBI_WAITING;
    it->dLastTime = CurrentTime();
    m_MbLock.Give();
    const XSHORT r = SendFrame(it->nStation, GetPdu(), len);
    if (XIsError(r) || r == XR_FALSE) {
        m_MbLock.Take();
        if (XIsError(r))
            it->nLastResult = r;
        // Nothing reached the station, so the item goes back to pending. For XR_FALSE no error is
        // stored: nLastResult stays 2, and ReceiveResponse turns that into XR_FILE_WRITE.
        it->dwFlags = (it->dwFlags & ~MBI_WAITING) | MBI_PENDING;
        m_MbLock.Give();
        m_lExpectedLength = 0;
    } else {
        m_lExpectedLength = ExpectedResponseLength(f, static_cast<XWORD>(it->nCount));
    }
}

void MbMaster::ReadRequest(MbItem* it)
{
    XWORD aw[MB_DATA_WORDS + 4] = {};
    m_MbLock.Take();
    MbItem* pPair = nullptr;
    const XBYTE f = ReadFunction(it, &pPair);
    if (pPair != nullptr) {
        // The write part is laid out as address, count, data: a partner at address 100 with 3
        // registers gives 100, 3 and then its three words from aw[2] on. WriteRequest takes
        // m_MbLock again while it is held here, so the lock must allow nested takes by one thread.
        WriteRequest(pPair, aw + 2);
        aw[0] = pPair->wAddress;
        aw[1] = static_cast<XWORD>(pPair->nCount);
        pPair->dwFlags |= MBI_WAITING;
        pPair->nLastResult = 2;
        pPair->dLastTime = CurrentTime();
    }
    XWORD len = MB_PDU_SIZE;
    const XSHORT rb = BuildRequestPdu(GetPdu(), &len, f, static_cast<XWORD>(it->nCount), it->wAddress, aw);
    if (rb != XR_OK) {
        it->nLastResult = rb;
        m_lExpectedLength = 0;
        m_MbLock.Give();
        return;
    }
    XDPRINT(MBP_READ, u"MODBUSIO: Read request item='%s', slave=%i, addr=%i, func=%i(%s), count=%i\n", it->pszName,
            it->nStation, it->wAddress, f, MbFunctionName(f), it->nCount);
    it->dwFlags |= MBI_WAITING;
    it->nLastResult = 1;
    it->dLastTime = CurrentTime();
    m_MbLock.Give();
    const XSHORT r = SendFrame(it->nStation, GetPdu(), len);
    if (XIsError(r) || r == XR_FALSE) {
        m_MbLock.Take();
        // MBI_WAITING stays set here; ReadResponse clears it after ReceiveResponse has handed this
        // error back without waiting.
        it->nLastResult = XIsError(r) ? r : static_cast<XSHORT>(XR_TIMEOUT);
        m_MbLock.Give();
        m_lExpectedLength = 0;
    } else {
        m_lExpectedLength = ExpectedResponseLength(f, static_cast<XWORD>(it->nCount));
    }
}

XSHORT MbMaster::ReceiveResponse(MbItem* it, XBYTE nFunc, XWORD nCount, XWORD* pWords, XBYTE* pnExc)
{
    // The length is taken and zeroed at once, so it serves one response only and a later call
    // without a new request cannot wait on a stale value.
    const XLONG lExpected = m_lExpectedLength;
    m_lExpectedLength = 0;
    *pnExc = 0;
    // A request that could not be sent has no response to wait for.
    if (lExpected <= 0)
        return XIsError(it->nLastResult) ? it->nLastResult : static_cast<XSHORT>(XR_FILE_WRITE);
    XWORD n = static_cast<XWORD>(lExpected + 2);
    XSHORT r = ReceiveFrame(it->nStation, GetPdu(), &n);
    if (XIsError(r)) {
        if (r == XR_INVALID_FORMAT)
            ++m_lIncomplete;
        else
            ++m_lRecvErrors;
        return r;
    }
    XWORD nGot = 0, wAddr = 0;
    r = ParseResponseFor(GetPdu(), n, nFunc, nCount, pnExc, &nGot, &wAddr, pWords);
    // Failures are counted by kind: a frame of invalid format as incomplete, other receive
    // failures as receive errors, and a frame that arrived but does not parse as the expected
    // answer as a protocol error.
    if (XIsError(r))
        ++m_lProtoErrors;
    return r;
}

void MbMaster::WriteResponse(MbItem* it)
{
    XWORD aw[MB_DATA_WORDS + 4];
    XBYTE exc = 0;
    const XBYTE f = WriteFunction(it);
    const XSHORT r = ReceiveResponse(it, f, static_cast<XWORD>(it->nCount), aw, &exc);
    m_MbLock.Take();
    XDPRINT(MBP_WRITE, u"MODBUSIO: Write response res=%i, item='%s', slave=%i, addr=%i, func=%i(%s), count=%i\n", r,
            it->pszName, it->nStation, it->wAddress, f, MbFunctionName(f), it->nCount);
    it->nLastResult = r;
    it->dwFlags &= ~MBI_WAITING;
    it->dLastTime = CurrentTime();
    if (XIsError(r)) {
        XDPRINT(0x2800000, u"MODBUS: slave write response fail (item='%s', func=%i, addr=%i, err=%i, nRes=%i)\n",
                it->pszName, f, it->wAddress, exc, r);
        // A failed write is queued again. Only values with good quality drop to MBQ_CHANGED, so a
        // worse quality such as MBQ_RETRY is not raised.
        it->dwFlags |= MBI_PENDING;
        for (XSHORT v = 0; v < it->nValues; ++v)
            if ((XAVQuality(&it->pValues[v]) & MBQ_GOOD) == MBQ_GOOD)
                XAVSetQuality(&it->pValues[v], MBQ_CHANGED);
    } else {
        for (XSHORT v = 0; v < it->nValues; ++v)
            XAVSetQuality(&it->pValues[v], MBQ_GOOD);
    }
    m_MbLock.Give();
}

void MbMaster::ReadResponse(MbItem* it)
{
    XWORD aw[MB_DATA_WORDS + 4] = {};
    XBYTE exc = 0;
    MbItem* pPair = nullptr;
    m_MbLock.Take();
    const XBYTE f = ReadFunction(it, &pPair);
    m_MbLock.Give();
    // The lock is not held while waiting for the response, so other threads can change the item's
    // values and flags meanwhile; the PENDING test below deals with that.
    const XSHORT r = ReceiveResponse(it, f, static_cast<XWORD>(it->nCount), aw, &exc);
    m_MbLock.Take();
    XDPRINT(MBP_READ,
            u"MODBUSIO: Read response res=%i, item='%s', slave=%i, addr=%i, func=%i(%s), count=%i, val1=0x%04X, "
            u"val2=0x%04X\n",
            r, it->pszName, it->nStation, it->wAddress, f, MbFunctionName(f), it->nCount, aw[0], aw[1]);
    const double dNow = CurrentTime();
    if (pPair != nullptr) {
        // One response answers both halves of function 23, so the partner gets the same result,
        // and a failure marks its values to be written again.
        pPair->nLastResult = r;
        pPair->dwFlags &= ~MBI_WAITING;
        pPair->dLastTime = dNow;
        if (XIsError(r)) {
            XDPRINT(0x1800000, u"MODBUS: slave write response fail (item='%s', func=%i, addr=%i, err=%i, nRes=%i\n",
                    pPair->pszName, f, pPair->wAddress, exc, r);
            pPair->dwFlags |= MBI_PENDING;
        }
    }
    it->dwFlags &= ~MBI_WAITING;
    it->dLastTime = dNow;
    // If a value was changed locally while the read was under way, decoding would overwrite it
    // with the device's older one. The data and the result are therefore dropped and the pending
    // write goes first.
    if (!(it->dwFlags & MBI_PENDING)) {
        it->nLastResult = r;
        if (XIsError(r)) {
            XDPRINT(0x1800000, u"MODBUS: slave read response fail (item='%s', func=%i, addr=%i, err=%i, nRes=%i)\n",
                    it->pszName, f, it->wAddress, exc, r);
            for (XSHORT v = 0; v < it->nValues; ++v)
                if ((XAVQuality(&it->pValues[v]) & MBQ_GOOD) == MBQ_GOOD)
                    XAVSetQuality(&it->pValues[v], MBQ_CHANGED);
        } else {
            MbDecodeValues(it->pValues, it->nValues, it->dwFlags, it->nCount, aw, MBQ_GOOD);
        }
    }
    m_MbLock.Give();
}

XSHORT MbmDrv::Main()
{
    const XLONG e = static_cast<XLONG>(ElapsedTime(m_dCountdown));
    if (GetCurrentStatus() >= MBS_OPENING)
        return XR_ASSERTION;
    if (e >= 2) {
        // Entries above 1 count down by the whole seconds passed but stop at 1, which means try
        // again: after 3 seconds 12 becomes 9, and 2 becomes 1. Zero, a station that answers, is
        // left alone.
        for (XSHORT& d : m_anDead)
            if (d > 1)
                d = static_cast<XSHORT>(std::max<XLONG>(1, d - e));
        m_dCountdown = CurrentTime();
    }
    // Late bytes of an earlier answer would otherwise be taken for the start of the next response.
    FlushInput();
    m_MbLock.Take();
    bool bRevived = false;
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem* it = &m_pItems[i];
        if (it->pActive != nullptr && it->pActive != it)
            continue;
        const XSHORT nSt = it->nStation;
        if (m_anDead[nSt] >= 2)
            continue;
        if (m_anDead[nSt] == 1) {
            // Only one dead station is tried per cycle, because one that stays silent costs up to
            // three time-outs and would hold up the polling of the others.
            if (bRevived)
                continue;
            bRevived = true;
            m_anDead[nSt] = 0;
            for (XLONG j = 0; j < m_lItemCount; ++j) {
                MbItem* o = &m_pItems[j];
                if (o->nStation != nSt)
                    continue;
                if (HasOutputValues(o))  // a device that restarted holds its defaults
                    o->dwFlags |= MBI_PENDING;
                if (o->dwFlags & MBI_INPUT)
                    for (XSHORT v = 0; v < o->nValues; ++v)
                        XAVSetQuality(&o->pValues[v], MBQ_RETRY);
            }
        }
        // The period holds back pending writes as well as reads. An item with period 0 is due in
        // every cycle.
        if (it->lPeriod > 0 && MsSince(it->dLastTime) <= it->lPeriod)
            continue;
        // Each try chooses afresh, and a pending write comes before a read. An item that is both
        // output and input is therefore only written in this cycle if the write succeeds, and read
        // in a later one.
        for (int nTry = 0; nTry < 3; ++nTry) {
            if ((it->dwFlags & MBI_OUTPUT) && (it->dwFlags & MBI_PENDING) && WriteFunction(it) != 0) {
                // The lock is released before the run flag is tested, so the early return leaves
                // it free, and it stays free during the line traffic.
                m_MbLock.Give();
                if (!IsRunFlag())
                    return XR_FALSE;
                WriteRequest(it, nullptr);
                m_MbLock.Take();
                // Station 0 is the broadcast address: no slave answers, so the write is closed
                // here without WriteResponse, and the 2 left by WriteRequest becomes XR_OK.
                if (nSt == 0) {
                    it->dwFlags &= ~(MBI_PENDING | MBI_WAITING);
                    it->dLastTime = CurrentTime();
                    if (!XIsError(it->nLastResult))
                        it->nLastResult = XR_OK;
                } else {
                    m_MbLock.Give();
                    if (!IsRunFlag())
                        return XR_FALSE;
                    WriteResponse(it);
                    m_MbLock.Take();
                }
            } else if (it->dwFlags & MBI_INPUT) {
                m_MbLock.Give();
                if (!IsRunFlag())
                    return XR_FALSE;
                ReadRequest(it);
                ReadResponse(it);
                m_MbLock.Take();
            } else {
                break;
            }
            if (!XIsError(it->nLastResult))
                break;
            // Only XR_FILE_READ on the third try declares the slave dead; other errors leave its
            // entry as it is.
            if (nTry == 2 && it->nLastResult == XR_FILE_READ) {
                const XLONG lSkip = m_lDeadTime / 1000 + 2;
                // A dead time of 10000 ms gives 12. The lower bound 2 makes sure the station is
                // skipped at all, even for its remaining items in this cycle, and the upper bound
                // keeps the value within XSHORT.
                m_anDead[nSt] = static_cast<XSHORT>(std::min<XLONG>(std::max<XLONG>(lSkip, 2), 0x7FFF));
                XDPRINT(MBP_ERROR, u"MODBUSIO: Slave %i not response (item='%s')\n", nSt, it->pszName);
                MarkStationValues(nSt, MBQ_GOOD, MBQ_CHANGED);
            }
        }
    }
    m_MbLock.Give();
    return XR_OK;
}
