// ModbusIo: members, configuration, item search, passive views and block access.
#include "ModbusIo.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "blocks/XPins.h"
#include "platform/XPrint.h"
#include "platform/XResult.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XStrings.h"

namespace {

// Keeps a Modbus driver's items, their values and its connections, streams them in and out, and
// serves block reads and writes on them by address. XLoad builds the three tables, ReleaseTables
// empties them, and ResolvePassiveItems links each passive item to an active item whose values it
// shows. ReadInputs and WriteOutputs split an address into an index and a subchannel, then work on
// the item's own values, through the passive link, or through a conversion between bits and words.
// A write stores the values and marks the item MBI_PENDING; it sends no frame itself. m_MbLock
// guards the tables in load, save and block access, while helpers such as SearchItem and
// ViewValues take no lock themselves.
GObject* NewModbusIo() { return nullptr; }

// Largest count an item may have on a master, by what the master does with it.
bool MasterCountOk(XDWORD f, XSHORT nCount)
{
    const XDWORD t = MbTable(f);
    const bool bBits = MbIsBitTable(f);
    // Items written and read in one exchange (MBI_READ_WRITE) are held to the read limit too. An
    // item that is both input and output must pass this test and the write limit below.
    if ((f & (MBI_INPUT | MBI_READ_WRITE)) && nCount > (bBits ? MB_MAX_READ_BITS : MB_MAX_READ_REGS))
        return false;
    if (f & MBI_OUTPUT) {
        if (t == MBT_COILS && nCount > MB_MAX_WRITE_BITS)
            return false;
        if (t == MBT_HOLDING && nCount > MB_MAX_WRITE_REGS)
            return false;
    }
    return true;
}

// Empties a value the caller handed in and that the driver does not serve: quality 0x1C,
// value 0, type word kept.
void NotServed(_XAV* p)
{
    const XSHORT t = XAVType(p);
    // For strings and references the union does not hold a plain number, so it is left alone and
    // only the quality changes.
    if (t != XAV_STRING && t != XAV_REFERENCE)
        p->av.xLarge = 0;
    XAVSetQuality(p, MBQ_NOT_SERVED);
}

void SetGood(_XAV* p) { XAVSetQuality(p, MBQ_GOOD); }

}  // namespace

// The factory entry is NewModbusIo, which returns nullptr, so this record creates no driver object
// by itself.
const _XCR ModbusIo::s_Rgs = {u"ModbusIo", {0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, -1, 0, &NewModbusIo};

// Starts with empty tables, no role and no link. SendFrame and ReceiveFrame use m_pLink without a
// test, so it has to be set before either is called.
ModbusIo::ModbusIo()
    : m_Role(MbRole::None), m_pLink(nullptr), m_lItemCount(0), m_pszPort(newstr(u"COM1:")), m_lBaud(19200), m_nSerial(0x100),
      m_nInterChar(2), m_lTimeout(1000), m_lDeadTime(30000), m_wDrvFlags(0), m_wTcpPort(502),
      m_dwLocalAddr(0), m_lConnCount(0), m_pConns(nullptr), m_pItems(nullptr), m_lConnCap(0),
      m_lValueCount(0), m_pValues(nullptr), m_lValueAlloc(0), m_lItemCap(0), m_MbLock(1),
      m_lRecvErrors(0), m_lIncomplete(0), m_lProtoErrors(0)
{
}

// Frees the tables and the port name; m_pLink is not freed here.
ModbusIo::~ModbusIo()
{
    ReleaseTables();
    deletestr(m_pszPort);
}

XSHORT ModbusIo::FindClass(GRegistry* pRegistry) { return pRegistry->FindClassByClsid(&s_Rgs.ClassID); }

// Multiplies the base tick by the tick factor, so a base of 1000000 and a factor of 10 give
// 10000000. Missing driver parameters come back as XR_INVALID_PARAM through the same return value,
// so a caller has to tell an error from a size.
XLARGE ModbusIo::GetTickNanoSecSize(XSHORT)
{
    const _XIODP* p = GetDrvParPtr();
    if (p == nullptr)
        return XR_INVALID_PARAM;
    return p->llBaseTick * static_cast<XLARGE>(p->dwTickFactor);
}

// Takes no lock itself; XLoad calls it with m_MbLock held. Every pointer into the items, values or
// connections is dead afterwards, including the pActive links.
void ModbusIo::ReleaseTables()
{
    // Changes with each release, so a remembered copy that no longer matches shows that pointers
    // taken earlier are stale.
    ++m_lTableLoads;
    // The names are separate allocations owned by the items and must go before the array that
    // points to them.
    for (XLONG i = 0; i < m_lItemCount; ++i)
        deletestr(m_pItems[i].pszName);
    delete[] m_pItems;
    m_pItems = nullptr;
    m_lItemCount = 0;
    m_lItemCap = 0;
    // Runs to m_lValueAlloc, the number of values really allocated. m_lValueCount comes from the
    // stream and may be larger, so it must not be used as a bound here.
    for (XLONG i = 0; i < m_lValueAlloc; ++i)
        ClearAnyVar(&m_pValues[i]);
    delete[] m_pValues;
    m_pValues = nullptr;
    m_lValueAlloc = 0;
    m_lValueCount = 0;
    delete[] m_pConns;
    m_pConns = nullptr;
    m_lConnCount = 0;
    m_lConnCap = 0;
}

void ModbusIo::ClearCounts()
{
    m_lRecvErrors = 0;
    m_lIncomplete = 0;
    m_lProtoErrors = 0;
}

XSHORT ModbusIo::Close()
{
    // The driver thread stops before the line goes, so no cycle runs on it.
    const XSHORT r = XIODriver::Close();
    // Taken only after the base class has closed. It keeps ReadInputs, WriteOutputs and
    // SetResponseTimeout out while the status and the link change together.
    m_MbLock.Take();
    SetCurrentStatus(MBS_CLOSED);
    m_pLink->Close();
    m_MbLock.Give();
    return r;
}

// The frame goes out from the link's own buffer. A caller may build its PDU right there, which
// saves the copy, or pass another buffer; memmove also copes with a pointer into the middle of the
// link's buffer.
XSHORT ModbusIo::SendFrame(XSHORT nStation, XBYTE* pPdu, XWORD nLen)
{
    // Tested before the copy, so an oversized frame never reaches the link's buffer.
    if (nLen > MB_PDU_SIZE)
        return XR_FILE_WRITE;
    if (pPdu != m_pLink->Pdu())
        std::memmove(m_pLink->Pdu(), pPdu, nLen);
    return m_pLink->Send(nStation, nLen);
}

// The caller's buffer is filled only on XR_OK or XR_FALSE; with other results it keeps its old
// content. No capacity is passed in, so pPdu must have room for the longest frame the link can
// deliver.
XSHORT ModbusIo::ReceiveFrame(XSHORT nStation, XBYTE* pPdu, XWORD* pnLen)
{
    const XSHORT r = m_pLink->Receive(nStation, pnLen);
    if (pPdu != m_pLink->Pdu() && (r == XR_OK || r == XR_FALSE))
        std::memmove(pPdu, m_pLink->Pdu(), *pnLen);
    return r;
}

// The value is kept in m_lTimeout even when there is no link yet, and is handed on at once when
// there is one.
void ModbusIo::SetResponseTimeout(XLONG lMs)
{
    m_MbLock.Take();
    m_lTimeout = lMs;
    if (m_pLink != nullptr)
        m_pLink->SetResponseTimeout(lMs);
    m_MbLock.Give();
}

// Tells whether an output item has something to send: either values configured with it
// (MBI_VALUES) or a first value whose quality is no longer 0. Only the first value is looked at
// and stands for the whole item.
bool ModbusIo::HasOutputValues(const MbItem* it)
{
    if (!(it->dwFlags & MBI_OUTPUT) || it->pValues == nullptr || it->nValues < 1)
        return false;
    return (it->dwFlags & MBI_VALUES) || XAVQuality(&it->pValues[0]) != 0;
}

// A failed read must not hide a status of MBS_OPENING or above, so it is recorded only below that.
// The errors in WriteOutputs call SetCurrentStatus directly and replace any status.
void ModbusIo::SetReadStatus(XDWORD dw)
{
    if (GetCurrentStatus() < MBS_OPENING)
        SetCurrentStatus(dw);
}

// ---- Configuration ---------------------------------------------------------------------

XLONG ModbusIo::XSave(GMemStream* pStream)
{
    if (pStream == nullptr)
        return XR_ASSERTION;
    m_MbLock.Take();
    XLONG n = XRTObject::XSave(pStream);
    n += pStream->WriteShortString(m_pszPort);
    XLONG lItems = 0;
    XLONG lValues = 0;
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        // Items without a name are not saved. This count must use the same test as the writing
        // loop below, or XLoad would take connection data for an item.
        if (m_pItems[i].pszName != nullptr && m_pItems[i].pszName[0] != 0) {
            ++lItems;
            lValues += m_pItems[i].nValues;
        }
    }
    n += pStream->WriteXL(&lItems);
    n += pStream->WriteXL(&m_lBaud);
    n += pStream->WriteXS(&m_nSerial);
    n += pStream->WriteXS(&m_nInterChar);
    n += pStream->WriteXL(&m_lTimeout);
    n += pStream->WriteXW(&m_wDrvFlags);
    n += pStream->WriteXL(&m_lDeadTime);
    n += pStream->WriteXDW(&m_dwLocalAddr);
    n += pStream->WriteXW(&m_wTcpPort);
    // The loaded total is written back if there is one, otherwise the sum over the named items.
    // XLoad refuses a total smaller than the number of values it builds.
    XLONG lValueCount = m_lValueCount > 0 ? m_lValueCount : lValues;
    n += pStream->WriteXL(&lValueCount);
    XLONG r = 0;
    for (XLONG i = 0; i < m_lItemCount && r == 0; ++i) {
        MbItem& it = m_pItems[i];
        if (it.pszName == nullptr || it.pszName[0] == 0)
            continue;
        n += pStream->WriteShortString(it.pszName);
        n += pStream->WriteXS(&it.nStation);
        n += pStream->WriteXW(&it.wAddress);
        XLONG lFlags = static_cast<XLONG>(it.dwFlags);
        n += pStream->WriteXL(&lFlags);
        n += pStream->WriteXL(&it.lPeriod);
        n += pStream->WriteXS(&it.nCount);
        // Values follow only for items with this flag, and XLoad uses the same flag to decide
        // whether to read them. The number of values is not written, as XLoad derives it from
        // flags and count.
        if (it.dwFlags & MBI_VALUES) {
            if (it.pValues == nullptr) {
                r = XR_ASSERTION;
                break;
            }
            for (XSHORT v = 0; v < it.nValues; ++v)
                n += pStream->WriteXAV(&it.pValues[v]);
        }
    }
    if (r == 0) {
        // Trailing records with address 0 are cut off; unused ones in the middle stay, because
        // items refer to records by index. With four records of which the last two are unused,
        // lConns becomes 2, and an item naming station 2 raises it to 3 again.
        XLONG lConns = m_lConnCount;
        while (lConns > 0 && m_pConns[lConns - 1].dwAddress == 0)
            --lConns;
        // A TCP master keeps the unused records its items name, so the stream reads back.
        for (XLONG i = 0; StationsAreConnections() && i < m_lItemCount; ++i)
            if (m_pItems[i].nStation >= lConns && m_pItems[i].nStation < m_lConnCount)
                lConns = m_pItems[i].nStation + 1;
        n += pStream->WriteXL(&lConns);
        for (XLONG i = 0; i < lConns; ++i) {
            MbConnection& c = m_pConns[i];
            n += pStream->WriteXDW(&c.dwAddress);
            n += pStream->WriteXW(&c.wPort);
            n += pStream->WriteXW(&c.wSlots);
            n += pStream->WriteXS(&c.nUnitId);
        }
    }
    m_MbLock.Give();
    return r != 0 ? r : pStream->Return(n);
}

// Reads everything into local vectors, checks it, and only then allocates the member tables. The
// old tables are released first, so a failed load leaves the driver with empty tables, while the
// port and line settings already hold what was read. Passive links are not made here;
// ResolvePassiveItems has to run on the new tables.
XLONG ModbusIo::XLoad(GMemStream* pStream)
{
    if (pStream == nullptr)
        return XR_ASSERTION;
    XLONG n = XRTObject::XLoad(pStream);
    m_MbLock.Take();
    ReleaseTables();

    XCHAR* pszPort = nullptr;
    n += pStream->ReadShortString(&pszPort);
    // The string just read is taken over as m_pszPort, so the old one is freed first and the new
    // one must not be freed here.
    deletestr(m_pszPort);
    m_pszPort = pszPort;
    XLONG lItems = 0;
    n += pStream->ReadXL(&lItems);
    n += pStream->ReadXL(&m_lBaud);
    n += pStream->ReadXS(&m_nSerial);
    n += pStream->ReadXS(&m_nInterChar);
    n += pStream->ReadXL(&m_lTimeout);
    n += pStream->ReadXW(&m_wDrvFlags);
    n += pStream->ReadXL(&m_lDeadTime);
    n += pStream->ReadXDW(&m_dwLocalAddr);
    n += pStream->ReadXW(&m_wTcpPort);
    XLONG lValueCount = 0;
    n += pStream->ReadXL(&lValueCount);

    // Items and their values are collected first, so that nothing is allocated from a
    // count the stream has not backed with data.
    std::vector<MbItem> items;
    std::vector<XLONG> offsets;
    std::vector<_XAV> values;
    std::vector<MbConnection> conns;
    bool bBad = lItems < 0 || lItems > MB_MAX_ITEMS || lValueCount < 0;
    const bool bMaster = m_Role == MbRole::Master;
    for (XLONG i = 0; i < lItems && !bBad && !XIsError(pStream->GetErrorCode()); ++i) {
        MbItem it{};
        XLONG lFlags = 0;
        n += pStream->ReadShortString(&it.pszName);
        n += pStream->ReadXS(&it.nStation);
        n += pStream->ReadXW(&it.wAddress);
        n += pStream->ReadXL(&lFlags);
        n += pStream->ReadXL(&it.lPeriod);
        n += pStream->ReadXS(&it.nCount);
        it.dwFlags = static_cast<XDWORD>(lFlags);
        // Stored before any check, so that the name is owned by the vector and freed by the loop
        // at the end whichever way this item fails.
        items.push_back(it);
        if (XIsError(pStream->GetErrorCode()))
            break;
        const XDWORD t = MbTable(it.dwFlags);
        // Stations are limited to 255 unless they are indexes into the connections, which are
        // checked once those have been read. A bit item with MBI_LONG packs its bits into one
        // 32-bit value, hence at most 32. Passive items are exempt from the master's frame limits.
        bBad = it.pszName == nullptr || it.pszName[0] == 0 || it.nCount < 1 ||
               (t != MBT_DISCRETE && t != MBT_COILS && t != MBT_INPUT_REGS && t != MBT_HOLDING) ||
               it.nStation < 0 || (!StationsAreConnections() && it.nStation > 255) ||
               (MbIsBitTable(it.dwFlags) && (it.dwFlags & MBI_LONG) && it.nCount > 32) ||
               (bMaster && !(it.dwFlags & MBI_PASSIVE) && !MasterCountOk(it.dwFlags, it.nCount));
        if (bBad)
            break;
        items.back().nValues = MbItemValueCount(it.dwFlags, it.nCount);
        // An offset is kept instead of a pointer, since the vector moves its elements as it grows.
        // The pointers are set once the final array exists.
        offsets.push_back(static_cast<XLONG>(values.size()));
        if (static_cast<XLONG>(values.size()) + items.back().nValues > MB_MAX_VALUES) {
            bBad = true;
            break;
        }
        for (XSHORT v = 0; v < items.back().nValues; ++v) {
            _XAV a{};
            if (it.dwFlags & MBI_VALUES) {
                n += pStream->ReadXAV(&a);
                if (XIsError(pStream->GetErrorCode())) {
                    // This value has not entered the vector, so the cleanup at the end would miss
                    // it. The break leaves only the inner loop; the outer one stops on the
                    // stream's error code.
                    ClearAnyVar(&a);
                    break;
                }
            } else {
                a.avi = MbStartAvi(it.dwFlags);
            }
            values.push_back(a);
        }
    }
    XLONG lConns = 0;
    if (!bBad && !XIsError(pStream->GetErrorCode())) {
        n += pStream->ReadXL(&lConns);
        bBad = lConns < 0 || lConns > MB_MAX_CONNECTIONS;
        for (XLONG i = 0; i < lConns && !bBad && !XIsError(pStream->GetErrorCode()); ++i) {
            MbConnection c{};
            n += pStream->ReadXDW(&c.dwAddress);
            n += pStream->ReadXW(&c.wPort);
            n += pStream->ReadXW(&c.wSlots);
            n += pStream->ReadXS(&c.nUnitId);
            // Socket and rotation are run-time state that is not in the stream; -1 is their
            // starting value.
            c.nSocket = -1;
            c.lRotation = -1;
            // The slot count matters only for a record in use; one with address 0 is accepted with
            // any count.
            bBad = c.dwAddress != 0 && (c.wSlots < 1 || c.wSlots > MbConnection::MAX_SLOTS);
            conns.push_back(c);
        }
    }
    if (!bBad && !XIsError(pStream->GetErrorCode())) {
        // Checked last, because both tests need the complete lists. A station used as a connection
        // index must name a record that was read, even an unused one.
        bBad = lValueCount < static_cast<XLONG>(values.size());
        for (const MbItem& it : items)
            if (StationsAreConnections() && it.nStation >= static_cast<XLONG>(conns.size()))
                bBad = true;
    }

    XLONG r = 0;
    if (bBad || XIsError(pStream->GetErrorCode())) {
        // An error the stream already reports is kept; XR_INVALID_FORMAT is set only when the data
        // could be read but failed the checks.
        if (!XIsError(pStream->GetErrorCode()))
            pStream->SetErrorCode(XR_INVALID_FORMAT);
        r = pStream->GetErrorCode();
    } else {
        // An empty list gives nullptr without counting as a failure, so the test below looks at
        // the list as well as the pointer. If one allocation fails, all three are given back.
        m_pItems = items.empty() ? nullptr : new (std::nothrow) MbItem[items.size()];
        m_pValues = values.empty() ? nullptr : new (std::nothrow) _XAV[values.size()];
        m_pConns = conns.empty() ? nullptr : new (std::nothrow) MbConnection[conns.size()];
        if ((m_pItems == nullptr && !items.empty()) || (m_pValues == nullptr && !values.empty()) ||
            (m_pConns == nullptr && !conns.empty())) {
            delete[] m_pItems;
            delete[] m_pValues;
            delete[] m_pConns;
            m_pItems = nullptr;
            m_pValues = nullptr;
            m_pConns = nullptr;
            r = XR_NO_MEMORY;
        } else {
            for (size_t v = 0; v < values.size(); ++v)
                m_pValues[v] = values[v];
            // The strings inside the values and the item names now belong to the member arrays.
            // Both vectors are cleared so that the cleanup loops below do not free them a second
            // time.
            values.clear();
            for (size_t i = 0; i < items.size(); ++i) {
                m_pItems[i] = items[i];
                m_pItems[i].pValues = m_pItems[i].nValues > 0 ? m_pValues + offsets[i] : nullptr;
            }
            items.clear();
            for (size_t i = 0; i < conns.size(); ++i)
                m_pConns[i] = conns[i];
            m_lItemCount = m_lItemCap = static_cast<XLONG>(offsets.size());
            // The values vector is empty by now, so its size is rebuilt from the last offset. Two
            // items with 3 and 5 values have offsets 0 and 3, giving 3 + 5 = 8.
            m_lValueAlloc = static_cast<XLONG>(offsets.empty() ? 0 : offsets.back() + m_pItems[m_lItemCount - 1].nValues);
            m_lValueCount = lValueCount;
            m_lConnCount = m_lConnCap = static_cast<XLONG>(conns.size());
        }
    }
    // After a success both lists are empty and nothing happens here; after a failure this frees
    // what had been read so far.
    for (MbItem& it : items)
        deletestr(it.pszName);
    for (_XAV& a : values)
        ClearAnyVar(&a);
    m_MbLock.Give();
    return r != 0 ? r : pStream->Return(n);
}

// ---- Items -------------------------------------------------------------------------------

MbItem* ModbusIo::SearchItem(XDWORD dwTable, XWORD wAddress, MbItem* pAfter)
{
    XLONG i = pAfter != nullptr ? static_cast<XLONG>(pAfter - m_pItems) + 1 : 0;
    for (; i < m_lItemCount; ++i) {
        MbItem& it = m_pItems[i];
        if (MbTable(it.dwFlags) != dwTable || wAddress < it.wAddress ||
            static_cast<XLONG>(wAddress) >= static_cast<XLONG>(it.wAddress) + it.nCount)
            continue;
        // An address inside a multi-word value cannot be served on its own. With two-word values
        // from address 100, 102 starts the second value and is found, while 101 ends the whole
        // search with nullptr.
        if (!MbIsBitTable(it.dwFlags) && (wAddress - it.wAddress) % MbWordsPerValue(it.dwFlags) != 0)
            return nullptr;
        return &it;
    }
    return nullptr;
}

// Links each passive item to the first active item that has the same table and station and covers
// its whole range. The links point into m_pItems, so they must be made again after the tables are
// reloaded. An item left without a link is served from its own values.
void ModbusIo::ResolvePassiveItems()
{
    for (XLONG i = 0; i < m_lItemCount; ++i) {
        MbItem& it = m_pItems[i];
        it.pActive = nullptr;
        if (!(it.dwFlags & MBI_PASSIVE))
            continue;
        const XDWORD t = MbTable(it.dwFlags);
        for (MbItem* c = SearchItem(t, it.wAddress, nullptr); c != nullptr; c = SearchItem(t, it.wAddress, c)) {
            // The search also returns the passive item itself and other passive ones, which have
            // to be skipped. The last condition demands that the candidate reaches at least to the
            // end of the view.
            if (c == &it || c->nStation != it.nStation || (c->dwFlags & MBI_PASSIVE) ||
                static_cast<XLONG>(c->wAddress) + c->nCount < static_cast<XLONG>(it.wAddress) + it.nCount)
                continue;
            // Equal types can be copied value by value. Otherwise the active item must hold one
            // plain value per register or bit, from which a wider value can be put together.
            const bool bSame = (c->dwFlags & MBI_TYPE_BITS) == (it.dwFlags & MBI_TYPE_BITS);
            const bool bPlain = !(c->dwFlags & (MBI_LONG | MBI_FLOAT | MBI_DOUBLE));
            if (bSame || bPlain) {
                it.pActive = c;
                break;
            }
        }
        if (it.pActive == nullptr)
            XDPRINT(MBP_INFO, u"Passive-flag ignored for '%s' (no suitable active item found)\n", it.pszName);
    }
}

namespace {

// The passive item's place in its active item's values, or -1 when it does not lie
// inside it. With equal type bits the place counts values, else registers or bits.
XLONG PassivePlace(const MbItem* p, const MbItem* a, bool* pbSame)
{
    // Tested at every access and not just when the link is made, because WriteOutputs can move an
    // item's address through subchannel 3 later on.
    if (p->wAddress < a->wAddress ||
        static_cast<XLONG>(p->wAddress) + p->nCount > static_cast<XLONG>(a->wAddress) + a->nCount)
        return -1;
    *pbSame = (p->dwFlags & MBI_TYPE_BITS) == (a->dwFlags & MBI_TYPE_BITS);
    const XLONG d = p->wAddress - a->wAddress;
    // For two-word values with the view at 104 and the active item at 100, equal types give place
    // 4 / 2 = 2. Over an active item of plain registers the place stays 4.
    return (*pbSame && !MbIsBitTable(p->dwFlags)) ? d / MbWordsPerValue(p->dwFlags) : d;
}

}  // namespace

// Copies directly when the types are equal, otherwise rebuilds the view's values from single
// registers or bits. Returns 0 if there is no usable active item, and the caller then marks its
// pins as not served.
XSHORT ModbusIo::ReadPassiveValues(MbItem* pItem, _XAV** pp, XSHORT n)
{
    MbItem* a = pItem->pActive;
    bool bSame = false;
    const XLONG lPlace = a != nullptr ? PassivePlace(pItem, a, &bSame) : -1;
    if (lPlace < 0)
        return 0;
    if (n > pItem->nValues)
        n = pItem->nValues;
    if (bSame) {
        for (XSHORT i = 0; i < n && lPlace + i < a->nValues; ++i)
            CopyAnyVar(pp[i], &a->pValues[lPlace + i]);
        return n;
    }
    // The active item holds one plain value per register or bit: assemble the view's
    // values from them with the view's word order (its byte swap is already applied).
    XWORD aw[MB_DATA_WORDS + 4] = {};
    // Counts bits for a bit table and registers otherwise, so the scratch array holds 16 times as
    // many bits as words.
    const XLONG lUnits = std::min<XLONG>(pItem->nCount, static_cast<XLONG>(MB_DATA_WORDS) * (MbIsBitTable(pItem->dwFlags) ? 16 : 1));
    for (XLONG j = 0; j < lUnits && lPlace + j < a->nValues; ++j) {
        const _XAV* s = &a->pValues[lPlace + j];
        if (MbIsBitTable(pItem->dwFlags)) {
            // Bits are packed from the lowest up: bit 17 lands in word 1 at position 1.
            if (MbIsTrue(s))
                aw[j / 16] = static_cast<XWORD>(aw[j / 16] | (1u << (j % 16)));
        } else {
            aw[j] = MbValueWord(s, false);
        }
    }
    const XDWORD f = pItem->dwFlags & ~MBI_SWAP_BYTES;
    const int k = MbIsBitTable(f) ? 0 : MbWordsPerValue(f);
    for (XSHORT i = 0; i < n; ++i) {
        // Each value takes the quality of its first register: with place 4 and two words per
        // value, the second value looks at index 6. For bit tables k is 0, so the view's first bit
        // gives the quality for all values.
        const XLONG lFirst = lPlace + static_cast<XLONG>(i) * k;
        const XBYTE q = lFirst < a->nValues ? XAVQuality(&a->pValues[lFirst]) : 0;
        if (MbIsBitTable(f) && !(f & MBI_LONG)) {
            XBool2AnyVar(pp[i], static_cast<XBOOL>((aw[i / 16] >> (i % 16)) & 1));
            XAVSetQuality(pp[i], q);
        } else {
            MbDecodeValue(pp[i], f, aw + i * k, q);
        }
    }
    return n;
}

// The reverse of ReadPassiveValues: stores into the active item's values and marks each one
// touched MBQ_CHANGED. It does not set MBI_PENDING; WriteOutputs does that when the result is
// above 0.
XSHORT ModbusIo::WritePassiveValues(MbItem* pItem, _XAV** pp, XSHORT n)
{
    MbItem* a = pItem->pActive;
    bool bSame = false;
    const XLONG lPlace = a != nullptr ? PassivePlace(pItem, a, &bSame) : -1;
    if (lPlace < 0)
        return 0;
    if (n > pItem->nValues)
        n = pItem->nValues;
    if (bSame) {
        for (XSHORT i = 0; i < n && lPlace + i < a->nValues; ++i) {
            CopyAnyVar(&a->pValues[lPlace + i], pp[i]);
            XAVSetQuality(&a->pValues[lPlace + i], MBQ_CHANGED);
        }
        return n;
    }
    const XDWORD f = pItem->dwFlags & ~MBI_SWAP_BYTES;
    if (MbIsBitTable(f) && !(f & MBI_LONG)) {
        for (XSHORT i = 0; i < n && lPlace + i < a->nValues; ++i) {
            _XAV* d = &a->pValues[lPlace + i];
            XBool2AnyVar(d, MbIsTrue(pp[i]) ? 1 : 0);
            XAVSetQuality(d, MBQ_CHANGED);
        }
        return n;
    }
    XWORD aw[MB_DATA_WORDS + 4] = {};
    // A packed bit value is 32 bits wide and so fills two words of the scratch array.
    const int k = MbIsBitTable(f) ? 2 : MbWordsPerValue(f);
    for (XSHORT i = 0; i < n && (i + 1) * k <= static_cast<XLONG>(MB_DATA_WORDS); ++i)
        MbEncodeValue(pp[i], f, aw + i * k);
    if (MbIsBitTable(f)) {
        // One 32-bit value over up to 32 bits of the active item.
        for (XLONG j = 0; j < pItem->nCount && j < 32 && lPlace + j < a->nValues; ++j) {
            _XAV* d = &a->pValues[lPlace + j];
            XBool2AnyVar(d, static_cast<XBOOL>((aw[j / 16] >> (j % 16)) & 1));
            XAVSetQuality(d, MBQ_CHANGED);
        }
        return n;
    }
    // Stops at the view's own register count, so a write cannot spill into registers next to it.
    const XLONG lWords = std::min<XLONG>(static_cast<XLONG>(n) * k, pItem->nCount);
    for (XLONG j = 0; j < lWords && lPlace + j < a->nValues; ++j) {
        _XAV* d = &a->pValues[lPlace + j];
        // A 16-bit value is replaced in place and keeps its type, so a signed register stays
        // XAV_SHORT; other types are turned into a word.
        if (XAVType(d) == XAV_SHORT || XAVType(d) == XAV_WORD)
            d->av.xWord = aw[j];
        else
            XWord2AnyVar(d, aw[j]);
        XAVSetQuality(d, MBQ_CHANGED);
    }
    return n;
}

// Returns a pointer into the active item's values at the view's place, or the item's own values if
// the link cannot be used. Nothing is copied, so the caller must hold the lock while using it.
// *pnAvail runs to the end of the active item, possibly past the view, which is why callers also
// limit by nValues.
_XAV* ModbusIo::ViewValues(MbItem* pItem, XSHORT* pnAvail)
{
    MbItem* a = pItem->pActive;
    bool bSame = false;
    const XLONG lPlace = a != nullptr ? PassivePlace(pItem, a, &bSame) : -1;
    if (a == nullptr || lPlace < 0) {
        *pnAvail = pItem->nValues;
        return pItem->pValues;
    }
    *pnAvail = static_cast<XSHORT>(a->nValues - lPlace);
    return a->pValues + lPlace;
}

// ---- Block access ------------------------------------------------------------------------

XSHORT ModbusIo::DriverChannelAlive(XLONG, bool* pbAlive)
{
    *pbAlive = false;
    return XR_DRIVER_ERROR;
}

// Serves pins whose kind differs from the item's: up to 16 booleans from the first register, or
// one 32-bit word from up to 32 bits. A register holding 0x0005 sets pins 0 and 2. Returns the
// number of pins filled.
XSHORT ModbusIo::ReadBitsView(MbItem* pItem, _XAV** pp, XSHORT n)
{
    XSHORT nAvail = 0;
    _XAV* d = ViewValues(pItem, &nAvail);
    if (d == nullptr || nAvail < 1 || n < 1)
        return 0;
    const XBYTE q = XAVQuality(&d[0]);
    if (!MbIsBitTable(pItem->dwFlags)) {
        const XWORD w = MbValueWord(&d[0], false);
        const XSHORT m = n < 16 ? n : 16;
        for (XSHORT i = 0; i < m; ++i) {
            XBool2AnyVar(pp[i], static_cast<XBOOL>((w >> i) & 1));
            XAVSetQuality(pp[i], q);
        }
        return m;
    }
    XDWORD dw = 0;
    const XSHORT m = std::min<XSHORT>(std::min<XSHORT>(pItem->nValues, nAvail), 32);
    for (XSHORT i = 0; i < m; ++i)
        if (MbIsTrue(&d[i]))
            dw |= 1u << i;
    XDWord2AnyVar(pp[0], dw);
    XAVSetQuality(pp[0], q);
    return 1;
}

// The counterpart of ReadBitsView for writing. It compares with the present state first, so
// writing the same value again leaves the item untouched and not pending. The echo receives the
// state before the write.
XSHORT ModbusIo::WriteBitsView(MbItem* pItem, _XAV** pp, _XAV** ppEcho, XSHORT n)
{
    XSHORT nAvail = 0;
    _XAV* d = ViewValues(pItem, &nAvail);
    if (d == nullptr || nAvail < 1 || n < 1)
        return XR_OK;
    // The pending mark belongs on the item that holds the values, which for a linked view is the
    // active one.
    MbItem* pOwner = pItem->pActive != nullptr ? pItem->pActive : pItem;
    const XBYTE q = XAVQuality(&d[0]);
    if (MbIsBitTable(pItem->dwFlags)) {
        const XDWORD dwNew = static_cast<XDWORD>(GetLongFromAnyVar(pp[0], 0));
        const XSHORT m = std::min<XSHORT>(std::min<XSHORT>(pItem->nValues, nAvail), 32);
        XDWORD dwOld = 0;
        for (XSHORT i = 0; i < m; ++i)
            if (MbIsTrue(&d[i]))
                dwOld |= 1u << i;
        if (ppEcho != nullptr) {
            XDWord2AnyVar(ppEcho[0], dwOld);
            XAVSetQuality(ppEcho[0], q);
        }
        // Shifting a 32-bit number by 32 is undefined, hence the separate case. Five bits give the
        // mask 0x1F, and differences in higher bits of the pin do not count as a change.
        const XDWORD dwMask = m >= 32 ? 0xFFFFFFFFu : ((1u << m) - 1);
        if (((dwNew ^ dwOld) & dwMask) == 0)
            return XR_OK;
        for (XSHORT i = 0; i < m; ++i) {
            if (XAVType(&d[i]) == XAV_BOOL)
                d[i].av.xBool = static_cast<XBOOL>((dwNew >> i) & 1);
            else
                XBool2AnyVar(&d[i], static_cast<XBOOL>((dwNew >> i) & 1));
            XAVSetQuality(&d[i], MBQ_CHANGED);
        }
        pOwner->dwFlags |= MBI_PENDING;
        return XR_OK;
    }
    const XSHORT m = n < 16 ? n : 16;
    XWORD wNew = 0;
    for (XSHORT i = 0; i < m; ++i)
        if (MbIsTrue(pp[i]))
            wNew = static_cast<XWORD>(wNew | (1u << i));
    const XWORD wOld = MbValueWord(&d[0], false);
    if (ppEcho != nullptr) {
        for (XSHORT i = 0; i < m; ++i) {
            XBool2AnyVar(ppEcho[i], static_cast<XBOOL>((wOld >> i) & 1));
            XAVSetQuality(ppEcho[i], q);
        }
    }
    if (wNew == wOld)
        return XR_OK;
    if (XAVType(&d[0]) == XAV_SHORT || XAVType(&d[0]) == XAV_WORD)
        d[0].av.xWord = wNew;
    else
        XWord2AnyVar(&d[0], wNew);
    XAVSetQuality(&d[0], MBQ_CHANGED);
    pOwner->dwFlags |= MBI_PENDING;
    return XR_OK;
}

// Bits 0 to 15 of the address are the index and bits 16 to 23 the subchannel, so 0x00050003 asks
// for subchannel 5 of item 3. Indexes from 0xFF00 up mean the driver itself. Pins that get no
// value are marked not served, which includes all of them after a bad address.
XSHORT ModbusIo::ReadInputs(XLONG lAddress, _XAV** pp, XSHORT n)
{
    if (pp == nullptr || n < 1)
        return XR_DRIVER_ERROR;
    const XLONG lIndex = lAddress & 0xFFFF;
    const XLONG lSub = (lAddress >> 16) & 0xFF;
    XSHORT nDone = 0;
    XSHORT r = XR_OK;
    m_MbLock.Take();
    if (lIndex >= 0xFF00) {
        const XLONG k = lIndex - 0xFF00;
        switch (lSub) {
        case 0: {
            SetGood(pp[0]);
            bool bAlive = false;
            r = DriverChannelAlive(k, &bAlive);
            XBool2AnyVar(pp[0], bAlive ? 1 : 0);
            nDone = 1;
            if (XIsError(r))
                SetReadStatus(MBS_BAD_ADDRESS);
            break;
        }
        case 1:
        case 2:
        case 3: {
            const XLONG v = lSub == 1 ? m_lIncomplete.load() : (lSub == 2 ? m_lRecvErrors.load() : m_lProtoErrors.load());
            XLong2AnyVar(pp[0], v);
            SetGood(pp[0]);
            nDone = 1;
            break;
        }
        default:
            SetReadStatus(MBS_BAD_SUBCHANNEL);
            r = XR_DRIVER_ERROR;
            break;
        }
    } else if (m_pValues == nullptr || lIndex >= m_lItemCount) {
        SetReadStatus(MBS_BAD_ADDRESS);
        r = XR_DRIVER_ERROR;
    } else {
        MbItem* it = &m_pItems[lIndex];
        // A linked view has no exchange of its own, so time and result are taken from the active
        // item.
        MbItem* pTime = it->pActive != nullptr ? it->pActive : it;
        switch (lSub) {
        case 0: {
            if (!(it->dwFlags & MBI_INPUT)) {
                SetReadStatus(MBS_NOT_READABLE);
                r = XR_DRIVER_WARNING;
                break;
            }
            const XSHORT m = n < it->nValues ? n : it->nValues;
            // A boolean pin on a non-boolean item, or the reverse, needs the bit conversion. This
            // is tested before the passive link because ReadBitsView follows that link itself.
            if ((XAVType(pp[0]) == XAV_BOOL) != (XAVType(&it->pValues[0]) == XAV_BOOL))
                nDone = ReadBitsView(it, pp, n);
            else if (it->pActive != nullptr)
                nDone = ReadPassiveValues(it, pp, m);
            else {
                for (XSHORT i = 0; i < m; ++i)
                    CopyAnyVar(pp[i], &it->pValues[i]);
                nDone = m;
            }
            // The last known values have already been delivered; a failed exchange only adds the
            // warning and the status.
            if (XIsError(pTime->nLastResult)) {
                SetReadStatus(MBS_FAILED);
                r = XR_DRIVER_WARNING;
            }
            break;
        }
        case 1:
            XBool2AnyVar(pp[0], (it->dwFlags & MBI_INPUT) ? 1 : 0);
            break;
        case 2:
            XBool2AnyVar(pp[0], (it->dwFlags & MBI_OUTPUT) ? 1 : 0);
            break;
        case 3:
            XWord2AnyVar(pp[0], it->wAddress);
            break;
        case 4:
            XShort2AnyVar(pp[0], it->nStation);
            break;
        case 5:
            XDouble2AnyVar(pp[0], ElapsedTime(pTime->dLastTime));
            break;
        case 6:
            // The period is stored in milliseconds and shown in seconds, so 1500 reads as 1.5.
            XDouble2AnyVar(pp[0], it->lPeriod * 0.001);
            break;
        case 7:
            XBool2AnyVar(pp[0], (it->dwFlags & MBI_PENDING) ? 1 : 0);
            break;
        default:
            SetReadStatus(MBS_BAD_SUBCHANNEL);
            r = XR_DRIVER_ERROR;
            break;
        }
        // Subchannels 1 to 7 each fill exactly one pin, so the quality and the count are set once
        // for all of them.
        if (lSub >= 1 && lSub <= 7) {
            SetGood(pp[0]);
            nDone = 1;
        }
    }
    for (XSHORT i = nDone; i < n; ++i)
        NotServed(pp[i]);
    m_MbLock.Give();
    return r;
}

// Uses the same address layout as ReadInputs. Subchannel 0 changes values, the others change the
// item's settings, and no frame is sent from here. ppEcho may be null; otherwise its pins receive
// the values from before the write.
XSHORT ModbusIo::WriteOutputs(XLONG lAddress, _XAV** pp, _XAV** ppEcho, XSHORT n)
{
    if (pp == nullptr || n < 1)
        return XR_DRIVER_ERROR;
    if (ppEcho != nullptr) {
        for (XSHORT i = 0; i < n; ++i) {
            if (XAVType(ppEcho[i]) == XAV_STRING || XAVType(pp[0]) == XAV_STRING)
                continue;
            // The type byte comes from the first input pin and the quality says not served. Done
            // up front, so that an early exit leaves no old echo behind; strings are skipped, as
            // zeroing the union would lose their content.
            ppEcho[i]->avi = static_cast<XWORD>((pp[0]->avi & 0xFF00) | MBQ_NOT_SERVED);
            ppEcho[i]->av.xLarge = 0;
        }
    }
    const XLONG lIndex = lAddress & 0xFFFF;
    const XLONG lSub = (lAddress >> 16) & 0xFF;
    XSHORT r = XR_OK;
    m_MbLock.Take();
    if (lIndex >= 0xFF00) {
        // Writing true to any of the three counter subchannels resets all three counters, not just
        // the one addressed. Writing false does nothing.
        if (lSub >= 1 && lSub <= 3) {
            if (MbIsTrue(pp[0])) {
                ClearCounts();
                if (GetCurrentStatus() < MBS_OPENING)
                    SetCurrentStatus(MBS_OK);
            }
        } else {
            SetCurrentStatus(MBS_BAD_SUBCHANNEL);
            r = XR_DRIVER_WARNING;
        }
    } else if (m_pValues == nullptr || lIndex >= m_lItemCount) {
        SetCurrentStatus(MBS_BAD_ADDRESS);
        r = XR_DRIVER_ERROR;
    } else {
        MbItem* it = &m_pItems[lIndex];
        switch (lSub) {
        case 0: {
            if (!(it->dwFlags & MBI_OUTPUT)) {
                SetCurrentStatus(MBS_NOT_WRITABLE);
                r = XR_DRIVER_WARNING;
                break;
            }
            const XSHORT m = n < it->nValues ? n : it->nValues;
            if ((XAVType(pp[0]) == XAV_BOOL) != (XAVType(&it->pValues[0]) == XAV_BOOL)) {
                r = WriteBitsView(it, pp, ppEcho, n);
            } else if (it->pActive != nullptr) {
                _XAV aLocal[16] = {};
                _XAV* apLocal[16];
                _XAV** ppCur = ppEcho;
                XSHORT mm = m;
                // The comparison needs somewhere to put the present values. Without an echo the 16
                // local ones serve, which limits one such call to 16 values.
                if (ppCur == nullptr) {
                    for (int i = 0; i < 16; ++i)
                        apLocal[i] = &aLocal[i];
                    ppCur = apLocal;
                    mm = m < 16 ? m : 16;
                }
                // Must come before the write: it fills the echo with the old values and gives the
                // comparison its basis. One difference is enough to write all mm values.
                const XSHORT nRead = ReadPassiveValues(it, ppCur, mm);
                bool bDiffer = false;
                for (XSHORT i = 0; i < nRead && !bDiffer; ++i)
                    bDiffer = AnyVarCompare(pp[i], ppCur[i]) != 0;
                if (bDiffer && WritePassiveValues(it, pp, mm) > 0)
                    it->pActive->dwFlags |= MBI_PENDING;
                // The local copies may own strings and must be released; echo pins belong to the
                // caller and are left alone.
                if (ppCur == apLocal)
                    for (auto& a : aLocal)
                        ClearAnyVar(&a);
            } else {
                bool bChanged = false;
                for (XSHORT i = 0; i < m; ++i) {
                    _XAV* s = &it->pValues[i];
                    // The echo is copied before the value is overwritten. Only values that differ
                    // are marked MBQ_CHANGED, and a single one makes the whole item pending.
                    if (ppEcho != nullptr)
                        CopyAnyVar(ppEcho[i], s);
                    if (AnyVarCompare(pp[i], s) != 0) {
                        CopyAnyVar(s, pp[i]);
                        XAVSetQuality(s, MBQ_CHANGED);
                        bChanged = true;
                    }
                }
                if (bChanged)
                    it->dwFlags |= MBI_PENDING;
            }
            break;
        }
        case 1:
        case 2:
        case 7: {
            const XDWORD dwBit = lSub == 1 ? MBI_INPUT : (lSub == 2 ? MBI_OUTPUT : MBI_PENDING);
            if (MbIsTrue(pp[0]))
                it->dwFlags |= dwBit;
            else
                it->dwFlags &= ~dwBit;
            break;
        }
        case 3:
            it->wAddress = static_cast<XWORD>(GetLongFromAnyVar(pp[0], 0));
            break;
        case 4: {
            // The station indexes the dead-slave or connection table: only valid ones.
            const XLONG s = GetLongFromAnyVar(pp[0], 1);
            if (s < 0 || (StationsAreConnections() ? s >= m_lConnCount : s > 255)) {
                SetCurrentStatus(MBS_BAD_SUBCHANNEL);
                r = XR_DRIVER_WARNING;
            } else {
                it->nStation = static_cast<XSHORT>(s);
            }
            break;
        }
        case 6: {
            const double d = GetDoubleFromAnyVar(pp[0]) * 1000.0;
            // Converting a double outside the integer range is undefined in C++, so the period is
            // limited at both ends and NaN becomes 0. An input of 2.5 seconds is stored as 2500,
            // and 3000000 seconds ends at 0x7FFFFFFF.
            it->lPeriod = std::isnan(d) ? 0 : (d >= 2147483647.0 ? 0x7FFFFFFF : (d <= -2147483648.0 ? INT32_MIN : static_cast<XLONG>(d)));
            break;
        }
        default:
            SetCurrentStatus(MBS_BAD_SUBCHANNEL);
            r = XR_DRIVER_WARNING;
            break;
        }
    }
    m_MbLock.Give();
    return r;
}
