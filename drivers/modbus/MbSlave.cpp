// The slave role's request processing, and the serial slave's cycle.
#include <algorithm>

#include "MbDrivers.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"

namespace {

// Builds the trace mask from a raw function code: the frame bit is set whatever the code, the read
// and write bits by the kind of access. Function 23 appears in both lists because it writes and
// reads in one request, so it is traced under either mask.
XDWORD PrintMask(XBYTE f)
{
    XDWORD m = MBP_FRAME;
    if (f == 1 || f == 2 || f == 3 || f == 4 || f == 17 || f == 23)
        m |= MBP_READ;
    if (f == 5 || f == 6 || f == 15 || f == 16 || f == 22 || f == 23)
        m |= MBP_WRITE;
    return m;
}

// Exchanges the two bytes of a register, so 0x1234 becomes 0x3412. The cast drops the bits that
// integer promotion leaves above bit 15.
inline XWORD Swap(XWORD w) { return static_cast<XWORD>((w >> 8) | (w << 8)); }

// Stores one register into a plain 16-bit value, keeping its type when it has one.
void StoreWord(_XAV* v, XWORD w)
{
    if (XAVType(v) == XAV_WORD || XAVType(v) == XAV_SHORT)
        v->av.xWord = w;
    else
        XWord2AnyVar(v, w);
}

// True for values that take more than one register, which a single-register write cannot store
// whole.
bool IsMulti(XDWORD f) { return (f & (MBI_LONG | MBI_FLOAT | MBI_DOUBLE)) != 0; }

// Bit k of a bit item: its Bool value k, or bit k of its one 32-bit value.
bool GetBit(const MbItem* it, XLONG k)
{
    if (it->dwFlags & MBI_LONG)
        return ((XAVGetDWord(&it->pValues[0]) >> k) & 1) != 0;
    return MbIsTrue(&it->pValues[k]);
}
void SetBit(MbItem* it, XLONG k, bool b)
{
    _XAV* v = &it->pValues[(it->dwFlags & MBI_LONG) ? 0 : k];
    if (it->dwFlags & MBI_LONG) {
        XDWORD d = XAVGetDWord(v);
        // The other 31 bits are kept: for k = 3 the mask is 0x8, which is or-ed in to set the bit,
        // or inverted and and-ed to clear it. The shift needs k below 32, which BitCount ensures
        // for the loops in ProcessRequest.
        d = b ? (d | (1u << k)) : (d & ~(1u << k));
        XAVSetDWord(v, d);
    } else if (XAVType(v) == XAV_BOOL) {
        XAVSetBool(v, b ? 1 : 0);
    } else {
        XBool2AnyVar(v, b ? 1 : 0);
    }
    XAVSetQuality(v, MBQ_GOOD);
}
// The sum is formed in the wider type, as it would wrap in 16 bits. Address 0xFFFE with count 2
// gives 0x10000 and still fits, since the last register touched is 0xFFFF; count 3 does not.
bool PastEnd(XWORD wAddr, XWORD nCount) { return static_cast<XLONG>(wAddr) + nCount > 0x10000; }

// How many bits of the item the coil loops may address: at most 32 when they are packed into one
// value, otherwise one for each value in pValues.
XLONG BitCount(const MbItem* it) { return (it->dwFlags & MBI_LONG) ? (it->nCount < 32 ? it->nCount : 32) : it->nValues; }

}  // namespace

// Rebuilds the sorted address index that SearchServed walks. Each entry covers the half-open range
// from lStart to lEnd; an item with a negative count gets an empty range, so it covers no address.
void MbSlave::BuildIndex()
{
    m_vIndex.clear();
    m_vIndex.reserve(static_cast<size_t>(m_lItemCount));
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        const MbItem& it = m_pItems[i];
        const XLONG lStart = it.wAddress;
        m_vIndex.push_back({MbTable(it.dwFlags), lStart, lStart + (it.nCount > 0 ? it.nCount : 0), 0, i});
    }
    // Raw pointers rather than the vector's iterators: their comparison would make the
    // plug-in export a symbol of the standard library.
    IndexEntry* const pFirst = m_vIndex.data();
    // Sorted by table, then start address, then item number. SearchServed's binary search compares
    // by the first two of these keys, so the two orders must stay in agreement.
    std::sort(pFirst, pFirst + m_vIndex.size(), [](const IndexEntry& a, const IndexEntry& b) {
        if (a.dwTable != b.dwTable)
            return a.dwTable < b.dwTable;
        return a.lStart != b.lStart ? a.lStart < b.lStart : a.lItem < b.lItem;
    });
    for (size_t k = 0; k < m_vIndex.size(); ++k) {
        IndexEntry& e = m_vIndex[k];
        const bool bFirst = k == 0 || m_vIndex[k - 1].dwTable != e.dwTable;
        // The highest end among this entry and those before it in the same table. With the ranges
        // 0-100, 10-12 and 20-30 it is 100 for each of the three, so a search for address 50 that
        // starts at the last one knows that an earlier range may still cover it.
        e.lMaxEnd = bFirst ? e.lEnd : std::max(e.lEnd, m_vIndex[k - 1].lMaxEnd);
    }
    // Remembers which table load the index was built for; SearchServed rebuilds once the counter
    // has moved on.
    m_lIndexed = m_lTableLoads;
}

// Finds the item that serves an address: among the items covering it, the one with the lowest item
// number whose flags hold dwNeed. Returns null when there is none, or when a lower-numbered item
// covers the address in the middle of a value. The calls in ProcessRequest run with m_MbLock held,
// which also covers the rebuild of the index.
MbItem* MbSlave::SearchServed(XDWORD dwTable, XLONG lAddress, XDWORD dwNeed)
{
    if (lAddress > 0xFFFF)
        return nullptr;
    if (m_lIndexed != m_lTableLoads)
        BuildIndex();
    // The entries of the table that start at or below the address, walked down while an
    // item among them may still reach it.
    const IndexEntry key{dwTable, lAddress, 0, 0, 0};
    const IndexEntry* const pFirst = m_vIndex.data();
    const IndexEntry* p =
        std::upper_bound(pFirst, pFirst + m_vIndex.size(), key, [](const IndexEntry& k, const IndexEntry& e) {
            return k.dwTable != e.dwTable ? k.dwTable < e.dwTable : k.lStart < e.lStart;
        });
    XLONG lServed = m_lItemCount;    // first covering item whose flags hold dwNeed
    XLONG lOffValue = m_lItemCount;  // first covering item off a value boundary
    while (p != pFirst) {
        --p;
        // Ends the walk at another table, or where no entry from here down reaches the address.
        if (p->dwTable != dwTable || p->lMaxEnd <= lAddress)
            break;
        if (lAddress >= p->lEnd)
            continue;
        const MbItem& it = m_pItems[p->lItem];
        // An address inside a multi-register value does not select it: for a two-register value
        // starting at 100, address 101 leaves a remainder of 1. Such an item is remembered,
        // because it hides higher-numbered items. An item that merely lacks the needed flags hides
        // nothing.
        if (!MbIsBitTable(it.dwFlags) && (lAddress - p->lStart) % MbWordsPerValue(it.dwFlags) != 0)
            lOffValue = std::min(lOffValue, p->lItem);
        else if ((it.dwFlags & dwNeed) == dwNeed)
            lServed = std::min(lServed, p->lItem);
    }
    return lServed < lOffValue ? &m_pItems[lServed] : nullptr;
}

// Fills pReply with the registers from wAddr on, item by item. An unserved first register fails
// the request, while a later gap reads as 0. Marks the values it returns as good and stamps their
// items with dNow.
XBYTE MbSlave::ServeReadRegisters(XWORD wAddr, XWORD nCount, XWORD* pReply, double dNow)
{
    XLONG i = 0;
    while (i < nCount) {
        MbItem* it = SearchServed(MBT_HOLDING, static_cast<XLONG>(wAddr) + i, MBI_OUTPUT);
        if (it == nullptr) {
            if (i == 0)
                return MBE_ILLEGAL_ADDRESS;
            pReply[i++] = 0;
            continue;
        }
        it->dLastTime = dNow;
        const int k = MbWordsPerValue(it->dwFlags);
        // Turns the register offset into a value index: register 104 of an item at 100 with two
        // registers per value is value 2. The division leaves no remainder, as SearchServed
        // rejects addresses inside a value.
        XLONG v = (static_cast<XLONG>(wAddr) + i - it->wAddress) / k;
        while (v < it->nValues && i < nCount) {
            _XAV* p = &it->pValues[v];
            XAVSetQuality(p, MBQ_GOOD);
            MbEncodeValue(p, it->dwFlags, pReply + i);  // a value past the count is coded whole
            if (XPrintEnabled(MBP_READ)) {
                if (it->dwFlags & (MBI_FLOAT | MBI_DOUBLE))
                    dPrint(MBP_READ, u"read reg f(%i)=%f\n", wAddr + i, GetDoubleFromAnyVar(p));
                else if (it->dwFlags & MBI_LONG)
                    dPrint(MBP_READ, u"read reg l(%i)=0x%X\n", wAddr + i, XAVGetDWord(p));
                else
                    dPrint(MBP_READ, u"read reg w(%i)=0x%X\n", wAddr + i, pReply[i]);
            }
            // Advances by whole values, so i can end above nCount when the last value is wider
            // than what was left of the request. The spare words at the end of the caller's reply
            // array take that tail.
            i += k;
            ++v;
        }
    }
    return 0;
}

// Writes registers into the items, or with bApply false just walks the same path to find out
// whether it would fail. ProcessRequest makes the trial run first, so that a request refused
// halfway has changed nothing. Both runs happen under one hold of the lock.
XBYTE MbSlave::ServeWriteRegisters(XWORD wAddr, XWORD nCount, const XWORD* pWords, double dNow, bool bApply)
{
    XLONG i = 0;
    while (i < nCount) {
        MbItem* it = SearchServed(MBT_HOLDING, static_cast<XLONG>(wAddr) + i, MBI_INPUT);
        if (it == nullptr) {
            if (i == 0)
                return MBE_ILLEGAL_ADDRESS;
            ++i;  // a gap swallows its register
            continue;
        }
        const int k = MbWordsPerValue(it->dwFlags);
        XLONG v = (static_cast<XLONG>(wAddr) + i - it->wAddress) / k;
        while (v < it->nValues && i < nCount) {
            // A value whose registers do not all come with the request is not written.
            if (i + k > nCount)
                return MBE_ILLEGAL_VALUE;
            if (bApply) {
                it->dLastTime = dNow;
                _XAV* p = &it->pValues[v];
                if (k == 1)
                    StoreWord(p, (it->dwFlags & MBI_SWAP_BYTES) ? Swap(pWords[i]) : pWords[i]);
                else
                    MbDecodeValue(p, it->dwFlags, pWords + i, MBQ_GOOD);
                XAVSetQuality(p, MBQ_GOOD);
                if (XPrintEnabled(MBP_WRITE)) {
                    if (it->dwFlags & (MBI_FLOAT | MBI_DOUBLE))
                        dPrint(MBP_WRITE, u"write reg f(%i)=%f\n", wAddr + i, GetDoubleFromAnyVar(p));
                    else if (it->dwFlags & MBI_LONG)
                        dPrint(MBP_WRITE, u"write reg l(%i)=0x%X\n", wAddr + i, XAVGetDWord(p));
                    else
                        dPrint(MBP_WRITE, u"write reg w(%i)=0x%X\n", wAddr + i, pWords[i]);
                }
            }
            i += k;
            ++v;
        }
    }
    return 0;
}

// Answers one request in place: pPdu holds the request on entry and the response on return, with
// *pnLen its length both times. The item access runs under m_MbLock, with data and replies passing
// through local arrays. Failures become exception responses, so the caller has something to send
// in either case.
void MbSlave::ProcessRequest(XBYTE* pPdu, XWORD* pnLen, XBYTE nStation)
{
    XBYTE f = 0, exc = 0;
    XWORD count = 0, addr = 0;
    // Holds the request's values: registers one to a word, coils sixteen to a word with the lowest
    // bit first. For the combined read and write, words 0 and 1 are the write address and count
    // and the values start at word 2, while addr and count describe the read.
    XWORD data[MB_DATA_WORDS] = {};
    const XSHORT r = ParseRequestPdu(pPdu, *pnLen, &f, &exc, &count, &addr, data);
    const XDWORD dwMask = PrintMask(f);
    if (XIsError(r)) {
        ++m_lProtoErrors;
        const XWORD n = *pnLen;
        XDPRINT(0x3800000, u"MODBUS: unparsed message (func=%i, len=%i, res=%i, data=%02X %02X %02X %02X %02X %02X)\n",
                n > 0 ? pPdu[0] : 0, n, r, n > 1 ? pPdu[1] : 0, n > 2 ? pPdu[2] : 0, n > 3 ? pPdu[3] : 0,
                n > 4 ? pPdu[4] : 0, n > 5 ? pPdu[5] : 0, n > 6 ? pPdu[6] : 0);
        // A function the driver does not know is an illegal function, whatever its length.
        exc = r == XR_NOT_IMPLEMENTED ? MBE_ILLEGAL_FUNCTION : MBE_ILLEGAL_VALUE;
        XDPRINT(dwMask, u"MODBUS: send error (func=%i, err=%i)\n", f, exc);
        XWORD len = MB_PDU_SIZE;
        BuildResponsePdu(pPdu, &len, f, exc, 0, 0, nullptr);
        *pnLen = len;
        return;
    }
    XDPRINT(dwMask, u"MODBUS: receive message (func=%i(%s), cnt=%i, addr=%i, data=%04X %04X %04X %04X)\n", f,
            MbFunctionName(f), count, addr, data[0], data[1], data[2], data[3]);
    // Larger than the longest reply, because ServeReadRegisters codes the last value whole even if
    // the request ends inside it.
    XWORD reply[MB_DATA_WORDS + 4] = {};
    const XWORD* pOut = reply;
    // A range that runs past the end of the address space is an illegal data address.
    const bool bRange = f == MBF_READ_COILS || f == MBF_READ_DISCRETE || f == MBF_READ_HOLDING ||
                        f == MBF_WRITE_COILS || f == MBF_WRITE_REGISTERS || f == MBF_READ_WRITE;
    if ((bRange && PastEnd(addr, count)) || (f == MBF_READ_WRITE && PastEnd(data[0], data[1])))
        exc = MBE_ILLEGAL_ADDRESS;
    m_MbLock.Take();
    const double dNow = CurrentTime();
    // An exception found so far selects the empty case, so no item is touched.
    switch (exc != 0 ? 0 : f) {
    case 0:
        break;
    case MBF_READ_COILS:
    case MBF_READ_DISCRETE: {
        const XDWORD dwTable = f == MBF_READ_COILS ? MBT_COILS : MBT_DISCRETE;
        // Coils are readable whatever the item's direction, while a discrete input must belong to
        // an item with MBI_OUTPUT.
        const XDWORD dwNeed = f == MBF_READ_COILS ? 0u : static_cast<XDWORD>(MBI_OUTPUT);
        XLONG j = 0;
        while (j < count && exc == 0) {
            MbItem* it = SearchServed(dwTable, static_cast<XLONG>(addr) + j, dwNeed);
            if (it == nullptr) {
                if (j == 0)
                    exc = MBE_ILLEGAL_ADDRESS;
                ++j;
                continue;
            }
            it->dLastTime = dNow;
            // j counts through the request and k through the item: with addr 10 and an item at 8,
            // the walk starts at its bit 2. Bit j goes to word j / 16, so j = 17 sets bit 1 of
            // reply[1]; gaps leave their bits 0.
            for (XLONG k = static_cast<XLONG>(addr) + j - it->wAddress; k < BitCount(it) && j < count; ++k, ++j) {
                XAVSetQuality(&it->pValues[(it->dwFlags & MBI_LONG) ? 0 : k], MBQ_GOOD);
                const bool b = GetBit(it, k);
                XDPRINT(MBP_READ, u"read coil b(%i)=0x%X\n", addr + j, b ? 1 : 0);
                if (b)
                    reply[j / 16] = static_cast<XWORD>(reply[j / 16] | (1u << (j % 16)));
            }
        }
        break;
    }
    case MBF_READ_HOLDING:
        exc = ServeReadRegisters(addr, count, reply, dNow);
        break;
    case MBF_WRITE_COIL:
    case MBF_WRITE_COILS: {
        XLONG k = 0;
        // Needs no trial run like the register write: the one error this loop can raise is at the
        // first coil, before anything is stored. Later coils without an item are skipped.
        while (k < count && exc == 0) {
            MbItem* it = SearchServed(MBT_COILS, static_cast<XLONG>(addr) + k, MBI_INPUT);
            if (it == nullptr) {
                if (k == 0)
                    exc = MBE_ILLEGAL_ADDRESS;
                ++k;
                continue;
            }
            it->dLastTime = dNow;
            for (XLONG v = static_cast<XLONG>(addr) + k - it->wAddress; v < BitCount(it) && k < count; ++v, ++k) {
                const bool b = ((data[k / 16] >> (k % 16)) & 1) != 0;
                SetBit(it, v, b);
                XDPRINT(MBP_WRITE, u"write reg w(%i)=0x%X\n", addr + k, b ? 1 : 0);
            }
        }
        // The response to a write is built from the request's own data instead of the reply array.
        pOut = data;
        break;
    }
    case MBF_WRITE_REGISTER:
    case MBF_MASK_WRITE: {
        MbItem* it = SearchServed(MBT_HOLDING, addr, MBI_INPUT);
        // An item with several registers per value is refused, since one register would change
        // just a part of the value.
        if (it == nullptr || IsMulti(it->dwFlags)) {
            exc = MBE_ILLEGAL_ADDRESS;
            break;
        }
        it->dLastTime = dNow;
        _XAV* p = &it->pValues[addr - it->wAddress];
        XWORD w = data[0];
        if (f == MBF_WRITE_REGISTER) {
            XDPRINT(MBP_WRITE, u"write reg w(%i)=0x%X\n", addr, w);
            if (it->dwFlags & MBI_SWAP_BYTES)
                w = Swap(w);
        } else {
            XDPRINT(MBP_WRITE, u"write mask reg w(%i)=0x%X, 0x%X\n", addr, data[0], data[1]);
            XWORD wAnd = data[0], wOr = data[1];
            // The stored word of such an item has its bytes exchanged against the wire, so the two
            // masks are brought into the stored order and the result needs no further swap.
            if (it->dwFlags & MBI_SWAP_BYTES) {
                wAnd = Swap(wAnd);
                wOr = Swap(wOr);
            }
            const XWORD wOld = MbValueWord(p, false);
            // Bits set in the and-mask keep the old value, the others come from the or-mask. An
            // old value of 0x1234 with masks 0xFF00 and 0x0056 gives 0x1200 | 0x0056 = 0x1256.
            w = static_cast<XWORD>((wOld & wAnd) | (wOr & ~wAnd));
        }
        StoreWord(p, w);
        XAVSetQuality(p, MBQ_GOOD);
        pOut = data;
        break;
    }
    case MBF_WRITE_REGISTERS:
        exc = ServeWriteRegisters(addr, count, data, dNow, false);
        if (exc == 0)
            ServeWriteRegisters(addr, count, data, dNow, true);
        break;
    case MBF_READ_WRITE:
        // The write comes before the read, so a register named in both ranges is returned with its
        // new value.
        exc = ServeWriteRegisters(data[0], data[1], data + 2, dNow, false);
        if (exc == 0) {
            ServeWriteRegisters(data[0], data[1], data + 2, dNow, true);
            exc = ServeReadRegisters(addr, count, reply, dNow);
        }
        break;
    case MBF_REPORT_SLAVE_ID:
        break;
    default:
        exc = MBE_ILLEGAL_FUNCTION;
        break;
    }
    // Building the response needs no lock: it works on the local arrays, not on the items.
    m_MbLock.Give();
    if (exc != 0)
        XDPRINT(dwMask, u"MODBUS: send error (func=%i, err=%i)\n", f, exc);
    XWORD len = MB_PDU_SIZE;
    // A response that cannot be built is replaced by an exception. The length is set again first,
    // because the failed call received it by pointer and may have changed it.
    if (BuildResponsePdu(pPdu, &len, f, exc, count, addr, pOut) != XR_OK) {
        len = MB_PDU_SIZE;
        BuildResponsePdu(pPdu, &len, f, MBE_ILLEGAL_VALUE, 0, 0, nullptr);
    } else if (exc == 0 && (nStation != 0 || (m_wDrvFlags & MBD_TCP))) {
        XDPRINT(dwMask, u"MODBUS: send reply (func=%i(%s), cnt=%i, addr=%i, data=%04X %04X %04X %04X)\n", f,
                MbFunctionName(f), count, addr, pOut[0], pOut[1], pOut[2], pOut[3]);
    }
    *pnLen = len;
}

// Serves requests on the serial line until the run flag is cleared or a receive fails, so one call
// spans many frames. The station it answers for is taken from the first item, which is why an
// empty item table is refused.
XSHORT MbsDrv::Main()
{
    if (GetCurrentStatus() >= MBS_OPENING || m_lItemCount < 1)
        return XR_ASSERTION;
    const XSHORT nOwn = m_pItems[0].nStation;
    XSHORT r = XR_OK;
    for (;;) {
        XWORD n = MB_PDU_SIZE;
        do {
            // The frames before this one are dealt with (a frame for another station flushed).
            m_qwRxBytes.store(m_Rtu.GetTakenByteCount(), std::memory_order_release);
            // Passes the buffer's capacity in and gets the frame's length back, so it has to be
            // set anew before each receive.
            n = MB_PDU_SIZE;
            r = ReceiveFrame(nOwn, GetPdu(), &n);
        } while (r == XR_INPUT_ERROR && IsRunFlag());
        if (XIsError(r))
            break;
        ProcessRequest(GetPdu(), &n, m_Rtu.Header()[6]);
        // With XR_FALSE the request has been carried out but is not answered.
        if (r != XR_FALSE)
            SendFrame(nOwn, GetPdu(), n);
        if (!IsRunFlag())
            break;
    }
    if (r == XR_INVALID_FORMAT)
        ++m_lIncomplete;
    else
        ++m_lRecvErrors;
    m_qwRxBytes.store(m_Rtu.GetTakenByteCount(), std::memory_order_release);
    return XR_OK;
}
