/*
 * Connects one runtime over TCP or shared memory, enters its symbols in the toolkit's address
 * space and carries reads and writes to it. Open makes a client with its command generator, starts
 * a session, probes the runtime and browses it. When a command shows that the connection is lost,
 * a thread repeats these steps until it succeeds or the object is destroyed. m_lock guards the
 * client and the generator during commands, while m_bReconnecting turns callers away at once
 * instead of letting them wait. Single values travel in group commands, arrays one by one after
 * them.
 */
#include "gateway/TargetSource.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "blocks/XPins.h"
#include "items/DNamesAndIDs.h"
#include "protocol/DCmdGenerator.h"
#include "protocol/DMmf.h"
#include "protocol/DTcp.h"
#include "streams/XArrVar.h"
#include "toolkit/ValueConvert.h"

namespace {

// Session parameters: client type, priority index, stream size; AES-128 with an RSA key
// exchange (64-byte modulus) when a user logs in.
constexpr XSHORT kTcpClientType = 3, kShmClientType = 4;
constexpr XSHORT kTcpPriority = 15, kShmPriority = 14;
constexpr XDWORD kLoginCrypt = 0xD01;
// Quality of an item a value command could not serve.
constexpr WORD kBad = 0;
constexpr WORD kGood = 0xC0;
// The stream's room for array elements (its size less the reply's header).
constexpr int64_t kMaxArrayBytes = DCmdGenerator::kStreamSize - 128;

// The connection is lost when its transport failed (a socket error, a closed connection or
// channel, a time-out: the client stops on any of them) or when the runtime refuses the rest of
// the session (its configuration changed, its executive is ending).
bool Lost(XSHORT r)
{
    switch (r) {
    case XR_STREAM_SEND:
    case XR_STREAM_RECEIVE:
    case XR_FILE_READ:
    case XR_FILE_WRITE:
    case XR_SOCKET:
    case XR_COMM_CLOSED:
    case XR_COMM_TIMEOUT:
    case XR_CONFIG_CHANGED:
    case XR_EXEC_TERMINATING:
    case XR_EXEC_TERMINATED:
        return true;
    default:
        return false;
    }
}
// The outcome of a command: its own failure, else the runtime's result.
XSHORT Outcome(XSHORT r, XSHORT n) { return XIsError(r) ? r : n; }

// Rebuilds the runtime's ID from the parts stored in the address. wTarget is left out, as it has a
// meaning only inside the gateway.
DItemID IdOf(const ItemAddress& a)
{
    return DItemID(a.wTask, a.nBlock, a.wItem, a.lArrIndex, a.lArrIndexLast);
}

// A whole array or a sub-array: read and written with the array commands.
bool IsArrayValue(const ItemAddress& a)
{
    // A single element of an array is not an array value: it travels in the group commands like
    // any other number.
    return DItemID::GetKind(a.wTask) == DIK_ARRAY && (a.wItem & DIDI_ELEMENT) == 0;
}
bool IsSubArray(const ItemAddress& a) { return (a.wItem & DIDI_SUBARRAY) != 0; }

std::u16string ChildName(const std::u16string& sParent, const XCHAR* sChild)
{
    if (sParent.empty() || sParent.back() == u'/') return sParent + sChild;
    return sParent + u"." + sChild;
}

// Element types whose elements are plain numbers of the runtime's element size.
bool NumericElement(XSHORT nType) { return nType >= XAV_BOOL && nType <= XAV_LARGE; }

}  // namespace

TargetSource::TargetSource(uint16_t nIndex, const std::u16string& sPrefix, Hooks hooks)
    : m_nIndex(nIndex), m_sPrefix(sPrefix), m_hooks(std::move(hooks))
{
    for (char16_t& c : m_sPrefix)
        if (c == u'.') c = u'_';
    // Both client kinds are prepared, since the one needed is known only when Open has parsed the
    // target.
    InitDTcpCli();
    InitDMmfCli();
}

TargetSource::~TargetSource()
{
    // New calls of Read, Write and Idle return at once from here on.
    m_bOpened = false;
    {
        // The flag is set under the lock Pause waits with; otherwise the wake-up could fall
        // between its test of the flag and its sleep, and the join below would last a full retry
        // interval.
        std::lock_guard<std::mutex> g(m_waitLock);
        m_bStop = true;
    }
    m_wake.notify_all();
    // The join has to come before m_lock is taken, because the thread needs that lock to finish.
    if (m_reconnect.joinable()) m_reconnect.join();
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Null when the last connection attempt failed; then there is no session to end.
    if (m_pGen != nullptr) {
        XSHORT n = 0;
        m_pGen->Exit(&n);
    }
    DeleteClient();
}

void TargetSource::SetState(DWORD s)
{
    if (m_hooks.setState) m_hooks.setState(s);
}

// The client is stopped while the generator it points to still exists; only then are both deleted.
// The casts rely on m_spec.bSharedMemory being the value the client was made with, so m_spec must
// not change while a client exists.
void TargetSource::DeleteClient()
{
    if (m_pClient != nullptr) {
        if (m_spec.bSharedMemory) static_cast<DMmfClient*>(m_pClient.get())->StopClient();
        else static_cast<DTcpClient*>(m_pClient.get())->StopClient();
    }
    m_pGen.reset();
    m_pClient.reset();
}

// Replaces the old pair by a new client and generator that know each other. After false the
// generator is null, the state the other methods test for before they send a command.
bool TargetSource::NewClient()
{
    DeleteClient();
    if (m_spec.bSharedMemory) {
        auto* p = new (std::nothrow) DMmfClient();
        m_pClient.reset(p);
        if (p == nullptr) return false;
        m_pGen.reset(new (std::nothrow) DCmdGenerator(p));
        if (m_pGen == nullptr) return false;
        p->SetCmdGenerator(m_pGen.get());
    } else {
        auto* p = new (std::nothrow) DTcpClient();
        m_pClient.reset(p);
        if (p == nullptr) return false;
        m_pGen.reset(new (std::nothrow) DCmdGenerator(p));
        if (m_pGen == nullptr) return false;
        p->SetCmdGenerator(m_pGen.get());
    }
    return true;
}

// Opens the session and, when the target names a user, logs in. A refused session gives
// CONNECT_E_NOCONNECTION, a failed key exchange or login E_ACCESSDENIED. Open calls this with
// m_lock already held, which works because the mutex is recursive.
HRESULT TargetSource::StartSession()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    const bool bLogin = !m_spec.sUser.empty();
    XSHORT n = 0;
    XSHORT r = m_pGen->Init(&n, m_spec.bSharedMemory ? kShmClientType : kTcpClientType,
                            m_spec.bSharedMemory ? kShmPriority : kTcpPriority, DCmdGenerator::kStreamSize,
                            bLogin ? kLoginCrypt : 0, 0, nullptr);
    if (XIsError(Outcome(r, n))) return CONNECT_E_NOCONNECTION;
    if (!bLogin) return S_OK;
    r = m_pGen->SetCryptKey(&n);
    // The credentials are sent only after the key exchange has succeeded.
    if (!XIsError(Outcome(r, n))) r = m_pGen->Login(&n, m_spec.sUser.c_str(), m_spec.sPassword.c_str());
    return XIsError(Outcome(r, n)) ? E_ACCESSDENIED : S_OK;
}

// Asks the runtime for the ID of "$", which shows that it answers commands and yields the parent
// from which BrowseSymbols starts. Returns 0 or an error code; *pExec is set only with 0.
short TargetSource::Probe(DItemID* pExec)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    DNamesAndIDs list(nullptr);
    if (list.AddItem(u"$", nullptr) != 0) return XR_NO_MEMORY;
    XSHORT n = 0;
    const XSHORT r = Outcome(m_pGen->NamesToIDs(&n, &list), n);
    if (XIsError(r)) return r;
    _DNTII* e = nullptr;
    // The command can succeed while its one entry carries an error, so the entry is checked as
    // well.
    if (list.GetFirstItem(&e) != 0 || e->ID.IsError()) return XR_INVALID_PARAM;
    *pExec = e->ID;
    return 0;
}

// A host name that cannot be resolved fails for good. When the connection, the login or the probe
// fails, the result is S_FALSE and the reconnection thread goes on trying, so the target counts as
// open and its items start to work later.
HRESULT TargetSource::Open(LPCWSTR sTargetName, DWORD dwConfigFlags)
{
    m_spec = ParseTargetElement(sTargetName != nullptr ? sTargetName : u"");
    m_dwFlags = dwConfigFlags;
    HRESULT hr = S_OK;
    if (!m_spec.bSharedMemory) {
        std::string sHost(m_spec.sHost.begin(), m_spec.sHost.end());
        int b[4];
        char cEnd;
        // The extra %c catches text after the fourth number: the count is then 5 and the string
        // goes to the resolver as a name. The parts 1, 2, 3 and 4 give 0x01020304, the host byte
        // order that ntohl yields below.
        if (std::sscanf(sHost.c_str(), "%d.%d.%d.%d%c", &b[0], &b[1], &b[2], &b[3], &cEnd) == 4) {
            m_dwAddr = (uint32_t(b[0] & 0xFF) << 24) | (uint32_t(b[1] & 0xFF) << 16) | (uint32_t(b[2] & 0xFF) << 8) |
                       uint32_t(b[3] & 0xFF);
        } else {
            addrinfo hints{};
            // Restricting the answer to IPv4 is what makes the cast to sockaddr_in valid.
            hints.ai_family = AF_INET;
            addrinfo* pRes = nullptr;
            if (getaddrinfo(sHost.c_str(), nullptr, &hints, &pRes) != 0) return E_INVALIDARG;
            if (pRes == nullptr) return E_POINTER;
            m_dwAddr = ntohl(reinterpret_cast<sockaddr_in*>(pRes->ai_addr)->sin_addr.s_addr);
            freeaddrinfo(pRes);
        }
    }
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!NewClient()) return E_OUTOFMEMORY;
        const XSHORT r = m_spec.bSharedMemory ? static_cast<DMmfClient*>(m_pClient.get())->StartClient()
                                              : static_cast<DTcpClient*>(m_pClient.get())->StartClient(
                                                    m_dwAddr, m_spec.nPort);
        hr = XIsError(r) ? CONNECT_E_NOCONNECTION : StartSession();
    }
    DItemID exec;
    if (SUCCEEDED(hr) && Probe(&exec) != 0) hr = E_FAIL;
    if (FAILED(hr)) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        StartReconnect();
        // Set after StartReconnect, so that m_bReconnecting is already true when callers get past
        // the test of m_bOpened.
        m_bOpened = true;
        return S_FALSE;
    }
    // Browsing takes place only when the three lowest flag bits are 0, as in kGatewayConfigFlags;
    // ReconnectThread applies the same test.
    if ((dwConfigFlags & 7) == 0) BrowseSymbols(m_sPrefix, exec, dwConfigFlags);
    m_bOpened = true;
    SetState(OPC_STATUS_RUNNING);
    return S_OK;
}

// Walks the symbol tree depth first and adds a definition for each value or array it accepts. nPos
// is handed back to the runtime to continue after the last page; a value below 1 ends the loop.
// m_lock is held for one page at a time, so other calls get their turn during a long browse, and
// it is free while the address space is called.
short TargetSource::BrowseSymbols(const std::u16string& sParent, const DItemID& parent, DWORD dwFlags)
{
    AddressSpace* pSpace = m_hooks.space ? m_hooks.space() : nullptr;
    if (pSpace == nullptr) return XR_INVALID_PARAM;
    XSHORT nPos = 0;
    for (;;) {
        // The children of one page, taken out of the list before the address space is called.
        struct Child {
            std::u16string sName;
            DItemID id;
        };
        std::vector<Child> page;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_pGen == nullptr) return XR_SOCKET;
            DNamesAndIDs list(nullptr);
            XSHORT n = 0;
            const XSHORT r = m_pGen->BrowseSymbol(&n, parent, &nPos, kBrowseCount, &list);
            // A failed command ends the whole browse, through all levels of the recursion; what
            // was added before stays.
            if (XIsError(r)) return r;
            if (XIsError(n)) return 0;  // the runtime lists nothing below this parent
            _DNTII* e = nullptr;
            for (XSHORT k = list.GetFirstItem(&e); k == 0; k = list.GetNextItem(&e))
                page.push_back({e->pszName != nullptr ? e->pszName : u"", e->ID});
        }
        for (const Child& c : page) {
            if (c.sName.empty() || c.sName[0] == u'!') continue;
            const XSHORT nKind = c.id.GetKind();
            // Bit 16 + kind admits a kind. With 0x07E50000, kind 2 tests 0x00040000 and passes,
            // while kind 3 tests 0x00080000 and is skipped together with everything below it.
            if ((dwFlags & (DWORD{1} << (16 + nKind))) == 0) continue;
            std::u16string sName = ChildName(sParent, c.sName.c_str());
            // Kinds up to DIK_BLOCK are containers: they lend their name to their children and get
            // no definition of their own.
            if (nKind <= DIK_BLOCK) {
                const short r = BrowseSymbols(sName, c.id, dwFlags);
                if (XIsError(r)) return r;
                continue;
            }
            ItemAddress a;
            a.wTask = c.id.GetTaskID();
            a.nBlock = c.id.GetBlockIndex();
            a.wItem = c.id.GetItemID();
            a.wTarget = m_nIndex;
            VARTYPE vt = XavTypeToVarType(a.wItem);
            // A type without a VARIANT counterpart could not be delivered to a client.
            if (vt == VT_EMPTY) continue;
            if (nKind == DIK_ARRAY) {
                // CreateItem finds the array under this very name when a client asks for an
                // element or a range, so the suffix must be the same in both places.
                sName += u"[]";
                vt |= VT_ARRAY;
            }
            pSpace->AddItemDef(sName.c_str(), a, vt, c.id.IsReadWrite() ? 3 : 1, 1000, true);
        }
        if (nPos < 1) return 0;
    }
}

// Callers hold m_lock, so only one thread can be started. m_bReconnecting is set before the thread
// exists, which turns other callers away from that moment.
void TargetSource::StartReconnect()
{
    if (m_bReconnecting || m_bStop) return;
    // Assigning to a thread that is still joinable would end the process. Joining under m_lock
    // cannot block for good: the flag was cleared in the old thread's last use of that lock.
    if (m_reconnect.joinable()) m_reconnect.join();  // the last one has ended
    m_bReconnecting = true;
    SetState(OPC_STATUS_FAILED);
    m_reconnect = std::thread([this] { ReconnectThread(); });
}

// Waits for the retry interval and returns false when the object is being destroyed. The condition
// is tested before sleeping too, so a stop set earlier is not missed.
bool TargetSource::Pause()
{
    if (m_hooks.beforePause) m_hooks.beforePause();
    std::unique_lock<std::mutex> g(m_waitLock);
    m_wake.wait_for(g, std::chrono::milliseconds(m_dwRetryMs.load()), [this] { return m_bStop.load(); });
    return !m_bStop;
}

// Tries until the client is connected and the session stands, then brings the address space up to
// date. Each way out calls finish, since as long as m_bReconnecting stays true neither commands
// nor a new reconnection can run.
void TargetSource::ReconnectThread()
{
    auto finish = [this] {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        m_bReconnecting = false;
    };
    SetState(OPC_STATUS_FAILED);
    for (;;) {
        if (m_bStop) return finish();
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (!NewClient()) return finish();
        }
        // Connection attempts run without m_lock: readers and writers find the
        // reconnection running and return at once.
        XSHORT r;
        if (m_spec.bSharedMemory) r = static_cast<DMmfClient*>(m_pClient.get())->StartClient();
        else r = static_cast<DTcpClient*>(m_pClient.get())->StartClient(m_dwAddr, m_spec.nPort);
        // A connection without a session is of no use: the client is deleted and the next round
        // starts from a new one.
        if (!XIsError(r) && SUCCEEDED(StartSession())) break;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            DeleteClient();
        }
        if (!Pause()) return finish();
    }
    DWORD dwState = OPC_STATUS_RUNNING;
    if ((m_dwFlags & 7) == 0) {
        AddressSpace* pSpace = m_hooks.space ? m_hooks.space() : nullptr;
        SetState(OPC_STATUS_NOCONFIG);
        // The order mark, browse, sweep tells the items the runtime still lists from those that
        // are gone. The prefix keeps the definitions of other targets out of it.
        if (pSpace != nullptr) pSpace->MarkItemDefs(m_sPrefix.c_str(), true);
        DItemID exec;
        if (Probe(&exec) != 0) return finish();  // the marks stay; a later loss starts again
        if (XIsError(BrowseSymbols(m_sPrefix, exec, m_dwFlags))) dwState = OPC_STATUS_FAILED;
        if (pSpace != nullptr) pSpace->SweepItemDefs(m_sPrefix.c_str());
    }
    // Readers may go on before the state is shown.
    finish();
    SetState(dwState);
}

// Serves the items of this target and leaves the others untouched. Single values are gathered into
// group commands of at most kBatch items; arrays are only noted on the way and read afterwards.
// The result counts the items that were answered, including those answered with a bad quality.
LONG TargetSource::Read(LONG nCount, IOITEM* pItems)
{
    if (!m_bOpened || m_bReconnecting || nCount <= 0) return 0;
    std::vector<_XAV> vals(std::min<size_t>(kBatch, static_cast<size_t>(nCount)));
    std::vector<LONG> batch;
    batch.reserve(vals.size());
    LONG nSent = 0;
    bool bArrays = false;
    LONG i = 0;
    while (i < nCount) {
        batch.clear();
        DNamesAndIDs list(nullptr);
        for (; i < nCount && batch.size() < kBatch; ++i) {
            IOITEM& it = pItems[i];
            if (!Mine(it)) continue;
            if (IsArrayValue(it.address)) {
                // Set in advance, so an array that ReadArrays skips or does not reach stays bad
                // and shows no old value.
                it.wQuality = kBad;
                VariantClear(&it.value);
                bArrays = true;
                continue;
            }
            const DItemID id = IdOf(it.address);
            if (list.AddItem(nullptr, &id) != 0) return 0;
            // The position in batch, in the list and in vals is the same for an item; the reply is
            // matched to the items by it alone.
            batch.push_back(i);
        }
        // Empty only when the inner loop has run to nCount and found no further single value of
        // this target.
        if (batch.empty()) break;
        std::fill(vals.begin(), vals.end(), _XAV{});
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            // Tested again under the lock, because a reconnection may have begun since the test at
            // the top.
            if (m_bReconnecting || m_pGen == nullptr) return 0;
            _GTS tReq = 0, tVal = 0;
            XSHORT n = 0;
            const XSHORT r = m_pGen->ReadGroup(&n, &list, vals.data(), &tReq, &tVal);
            if (XIsError(Outcome(r, n))) {
                for (size_t k = 0; k < batch.size(); ++k) ClearAnyVar(&vals[k]);
                if (Lost(r) || Lost(n)) StartReconnect();
                return 0;
            }
        }
        FILETIME now;
        CoFileTimeNow(&now);
        for (size_t k = 0; k < batch.size(); ++k) {
            IOITEM& it = pItems[batch[k]];
            _XAV& v = vals[k];
            // An error in one value spoils just that item, which keeps its previous value and time
            // stamp.
            if (XAVType(&v) == XAV_ERROR) {
                it.wQuality = kBad;
            } else {
                it.wQuality = XAVQuality(&v);
                it.ftTimeStamp = now;
                VariantClear(&it.value);
                if (XavToVariant(&it.value, &v) != 0) it.wQuality = kBad;
            }
            ClearAnyVar(&v);
        }
        nSent += static_cast<LONG>(batch.size());
    }
    if (bArrays) {
        bool bLost = false;
        const LONG r = ReadArrays(nCount, pItems, &bLost);
        if (bLost) {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            StartReconnect();
        }
        // ReadArrays can also return an error code, which must not enter the count.
        if (r > 0) nSent += r;
    }
    return nSent;
}

// Reads each array with a command of its own and turns its bytes into a SAFEARRAY. m_lock is held
// for the command alone, not for the conversion. When the connection is lost it sets *pbLost and
// returns early; the caller starts the reconnection.
LONG TargetSource::ReadArrays(LONG nCount, IOITEM* pItems, bool* pbLost)
{
    FILETIME now;
    CoFileTimeNow(&now);
    LONG nRead = 0;
    for (LONG i = 0; i < nCount; ++i) {
        IOITEM& it = pItems[i];
        if (!Mine(it) || !IsArrayValue(it.address)) continue;
        _XABV a{};
        _RGA head{};
        XSHORT r, n = 0;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_bReconnecting || m_pGen == nullptr) return nRead;
            r = m_pGen->GetArray(&n, IdOf(it.address), &a, &head);
        }
        // Takes over the buffer before the results are looked at, so it is freed on each way out.
        std::unique_ptr<XBYTE[]> data(a.pData);
        if (XIsError(Outcome(r, n))) {
            if (Lost(r) || Lost(n)) {
                *pbLost = true;
                return nRead;
            }
            continue;
        }
        const XSHORT nType = XAviType(a.avi);
        if (a.nElemSize <= 0 || !NumericElement(nType)) continue;
        // A sub-array keeps the runtime's indexes: the range 5 to 9 arrives as a SAFEARRAY whose
        // lower bound is 5, not 0.
        const LONG lLower = IsSubArray(it.address) ? it.address.lArrIndex : 0;
        // lHead is a byte count: 40 bytes of 4-byte elements make 10 elements. A negative count is
        // taken as 0, and the rest of an incomplete element is dropped.
        const LONG lElems = std::max<XLONG>(a.lHead, 0) / a.nElemSize;
        const VARTYPE vt = XavTypeToVarType(a.avi);
        SAFEARRAY* psa = SafeArrayCreateVector(vt, lLower, static_cast<ULONG>(lElems));
        if (psa == nullptr) return XR_NO_MEMORY;
        bool bOk = true;
        for (LONG k = 0; k < lElems && bOk; ++k) {
            _XAV x{};
            x.avi = XAviOfType(nType);
            std::memcpy(&x.av, a.pData + static_cast<size_t>(k) * a.nElemSize,
                        std::min<size_t>(static_cast<size_t>(a.nElemSize), sizeof x.av));
            VARIANT e;
            VariantInit(&e);
            LONG idx = lLower + k;
            // The members of the VARIANT's union share one address, so &e.llVal points to the
            // element whatever its type is.
            bOk = XavToVariant(&e, &x) == 0 && SafeArrayPutElement(psa, &idx, &e.llVal) == S_OK;
            VariantClear(&e);
        }
        if (!bOk) {
            SafeArrayDestroy(psa);
            continue;
        }
        VariantClear(&it.value);
        it.value.vt = static_cast<VARTYPE>(vt | VT_ARRAY);
        // The VARIANT owns the array from here on; VariantClear frees it.
        it.value.parray = psa;
        it.ftTimeStamp = now;
        it.wQuality = static_cast<WORD>(a.avi & XAVI_QUALITY_MASK);
        // The runtime cut the array to its stream: the value is a part of it.
        if (r == XR_FALSE || n == XR_FALSE) it.wQuality = kQualityTruncated;
        ++nRead;
    }
    return nRead;
}

// On entry wQuality is the quality to be written with the value, on return it tells the outcome.
// Single values go out in batches first, arrays after them; the result counts the items of the
// batches sent and the arrays written.
LONG TargetSource::Write(LONG nCount, IOITEM* pItems)
{
    if (!m_bOpened || m_bReconnecting || nCount <= 0) return 0;
    std::vector<_XAV> vals(std::min<size_t>(kBatch, static_cast<size_t>(nCount)));
    std::vector<LONG> batch;
    LONG nWritten = 0;
    bool bArrays = false;
    LONG i = 0;
    while (i < nCount) {
        batch.clear();
        DNamesAndIDs list(nullptr);
        std::fill(vals.begin(), vals.end(), _XAV{});
        bool bFailed = false;
        for (; i < nCount && batch.size() < kBatch; ++i) {
            IOITEM& it = pItems[i];
            if (!Mine(it)) continue;
            if (IsArrayValue(it.address)) {
                bArrays = true;
                continue;
            }
            const DItemID id = IdOf(it.address);
            _XAV& v = vals[batch.size()];
            // The conversion to the item's own type is made in place, so the caller's VARIANT may
            // have another type afterwards.
            if (list.AddItem(nullptr, &id) != 0 ||
                VariantChangeType(&it.value, &it.value, 0, XavTypeToVarType(it.address.wItem)) != S_OK ||
                VariantToXav(&v, &it.value) != 0) {
                it.wQuality = kBad;
                bFailed = true;
                // The failing item is marked already; the loop below that marks the rest starts
                // with the one after it.
                ++i;
                break;
            }
            // The caller's quality bits travel to the runtime inside the value's type word.
            v.avi = static_cast<XWORD>(v.avi | it.wQuality);
            batch.push_back(i);
        }
        if (bFailed) {
            // The batch is not sent: its items and those after it stay unwritten.
            for (size_t k = 0; k < batch.size(); ++k) ClearAnyVar(&vals[k]);
            for (LONG k : batch) pItems[k].wQuality = kBad;
            for (LONG k = i; k < nCount; ++k)
                if (Mine(pItems[k]) && !IsArrayValue(pItems[k].address)) pItems[k].wQuality = kBad;
            return nWritten;
        }
        if (batch.empty()) break;
        XSHORT r, n = 0;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_bReconnecting || m_pGen == nullptr) return nWritten;
            _GTS tReq = 0, tVal = 0;
            r = m_pGen->WriteGroup(&n, &list, vals.data(), &tReq, &tVal);
            if (Lost(r) || Lost(n)) StartReconnect();
        }
        if (XIsError(Outcome(r, n))) {
            // Only this batch and those after it are unwritten; the earlier ones were written.
            for (size_t k = 0; k < batch.size(); ++k) ClearAnyVar(&vals[k]);
            // Starts at the first item of this batch. Items of other targets that lie in between
            // are passed over, as their own target reports on them.
            for (LONG k = batch.front(); k < nCount; ++k)
                if (Mine(pItems[k]) && !IsArrayValue(pItems[k].address)) pItems[k].wQuality = kBad;
            return nWritten;
        }
        for (size_t k = 0; k < batch.size(); ++k) {
            // The command leaves a result for each item in vals: an error value means that the
            // runtime refused this one although the command succeeded.
            pItems[batch[k]].wQuality = XAVType(&vals[k]) == XAV_ERROR ? kBad : kGood;
            ClearAnyVar(&vals[k]);
        }
        nWritten += static_cast<LONG>(batch.size());
    }
    if (bArrays) {
        bool bLost = false;
        const LONG r = WriteArrays(nCount, pItems, &bLost);
        if (bLost) {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            StartReconnect();
        }
        if (r > 0) nWritten += r;
    }
    return nWritten;
}

// Converts each array to the item's element type, packs the elements into one buffer and sends it
// with a command of its own. An array that cannot be converted or sent is marked bad and the loop
// goes on.
LONG TargetSource::WriteArrays(LONG nCount, IOITEM* pItems, bool* pbLost)
{
    LONG nWritten = 0;
    for (LONG i = 0; i < nCount; ++i) {
        IOITEM& it = pItems[i];
        if (!Mine(it) || !IsArrayValue(it.address)) continue;
        // After a lost connection the remaining arrays are marked without being sent.
        if (*pbLost) {
            it.wQuality = kBad;
            continue;
        }
        const XSHORT nType = XAviType(it.address.wItem);
        const VARTYPE vt = XavTypeToVarType(it.address.wItem);
        VARIANT conv;
        VariantInit(&conv);
        if ((it.value.vt & VT_ARRAY) == 0 || !NumericElement(nType) ||
            FAILED(ConvertValue(&conv, &it.value, 0, static_cast<VARTYPE>(vt | VT_ARRAY)))) {
            it.wQuality = kBad;
            VariantClear(&conv);
            continue;
        }
        SAFEARRAY* psa = conv.parray;
        const ULONG nElems = SafeArrayElementCount(psa);
        const XSHORT nElemSize = SizeOfAnyVar(nType);
        // The product is formed in 64 bits, so a huge element count cannot wrap to a small size
        // and pass the test.
        if (nElems == 0 || static_cast<int64_t>(nElems) * nElemSize > kMaxArrayBytes) {
            it.wQuality = kBad;
            VariantClear(&conv);
            continue;
        }
        std::vector<XBYTE> data(static_cast<size_t>(nElems) * nElemSize);
        bool bOk = true;
        for (ULONG k = 0; k < nElems && bOk; ++k) {
            VARIANT e;
            VariantInit(&e);
            e.vt = vt;
            // Each element goes through a VARIANT and an _XAV because its size in the SAFEARRAY,
            // cbElements, may differ from the runtime's nElemSize. The VARIANT needs no clearing,
            // as numbers own no memory.
            std::memcpy(&e.llVal, static_cast<const BYTE*>(psa->pvData) + static_cast<size_t>(k) * psa->cbElements,
                        std::min<size_t>(psa->cbElements, sizeof e.llVal));
            _XAV x{};
            bOk = VariantToXav(&x, &e) == 0;
            if (bOk) std::memcpy(data.data() + static_cast<size_t>(k) * nElemSize, &x.av, nElemSize);
        }
        const UINT nDims = SafeArrayGetDim(psa);
        // Has to be read before conv is cleared, which frees psa. Any shape other than two
        // dimensions is sent as one row.
        const XSHORT nRows = nDims == 2 ? static_cast<XSHORT>(psa->rgsabound[0].cElements) : 1;
        VariantClear(&conv);
        if (!bOk) {
            it.wQuality = kBad;
            continue;
        }
        _XABV a{};
        a.wFlags = 0x1000;
        a.avi = static_cast<XWORD>((it.address.wItem & XAVI_TYPE_MASK) | (it.wQuality & XAVI_QUALITY_MASK));
        a.nElemSize = nElemSize;
        a.nRows = nRows;
        a.lByteSize = static_cast<XLONG>(data.size());
        a.lTail = 0;
        // Head at the end and tail at 0 describe a completely filled buffer.
        a.lHead = a.lByteSize;
        // Only borrowed: the vector keeps the memory and outlives the command.
        a.pData = data.data();
        DItemID id = IdOf(it.address);
        const bool bWhole = !IsSubArray(it.address);
        // A whole array is sent as the range of the elements supplied, so 10 elements become 0 to
        // 9; bWhole tells the command that it is not a mere sub-array.
        if (bWhole) id.SetArrSubArray(0, static_cast<XLONG>(nElems) - 1);
        XSHORT r, n = 0;
        {
            std::lock_guard<std::recursive_mutex> g(m_lock);
            if (m_bReconnecting || m_pGen == nullptr) return nWritten;
            _GTS ts = 0;
            r = m_pGen->SetArray(&n, id, &a, &ts, bWhole);
        }
        const XSHORT res = Outcome(r, n);
        if (XIsError(res)) {
            it.wQuality = kBad;
            // In this method a result from -499 to -300 counts as a lost connection.
            if (res <= -300 && res >= -499) *pbLost = true;
            continue;
        }
        it.wQuality = kGood;
        ++nWritten;
    }
    return *pbLost ? XR_SOCKET : nWritten;
}

// Gives the session its idle command and so notices a lost connection even when nobody reads or
// writes. The first test needs no lock, so the call does not wait while Open is still connecting.
void TargetSource::Idle()
{
    if (!m_bOpened) return;
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (m_bReconnecting || m_pGen == nullptr) return;
    XSHORT n = 0;
    const XSHORT r = m_pGen->Idle(&n);
    if (Lost(r) || Lost(n)) StartReconnect();
}

HRESULT TargetSource::CreateItem(LPCWSTR sItemID)
{
    if (sItemID == nullptr) return E_INVALIDARG;
    std::u16string s = sItemID;
    while (!s.empty() && s.back() < u' ') s.pop_back();
    // The last bracket is taken, so brackets earlier in the name remain part of it.
    const size_t nOpen = s.rfind(u'[');
    if (s.empty() || s.back() != u']' || nOpen == std::u16string::npos) return E_INVALIDARG;
    // "[ %i ]" or "[ %i .. %i ]", blanks optional.
    const std::u16string sIndex = s.substr(nOpen + 1, s.size() - nOpen - 2);
    size_t p = 0;
    int64_t lFirst = 0, lLast = 0;
    if (ScanCInt(sIndex, &p, &lFirst) == 0) return E_INVALIDARG;
    while (p < sIndex.size() && sIndex[p] == u' ') ++p;
    bool bRange = false;
    if (sIndex.compare(p, 2, u"..") == 0) {
        p += 2;
        if (ScanCInt(sIndex, &p, &lLast) == 0) return E_INVALIDARG;
        while (p < sIndex.size() && sIndex[p] == u' ') ++p;
        bRange = true;
    }
    // Anything left after the index, as in "[3x]", makes the name invalid.
    if (p != sIndex.size()) return E_INVALIDARG;
    AddressSpace* pSpace = m_hooks.space ? m_hooks.space() : nullptr;
    if (pSpace == nullptr) return E_FAIL;
    const std::u16string sArray = s.substr(0, nOpen) + u"[]";
    ItemDef* pDef = nullptr;
    ItemAddress a;
    HRESULT hr = pSpace->FindItemDef(sArray.c_str(), &a, &pDef, true);
    if (FAILED(hr)) return hr;
    // Read before the definition is released. The low bits repeat the 3 or 1 that BrowseSymbols
    // gave the array, so an element is writable exactly when its array is.
    const DWORD dwRights = (pDef->dwFlags & ITEMDEF_WRITABLE) != 0 ? 0x803 : 0x801;
    pSpace->ReleaseItemDef(pDef);
    if (DItemID::GetKind(a.wTask) != DIK_ARRAY) return E_INVALIDARG;
    // Indexes that no array of the runtime can have are refused here: the element count of a
    // range must fit the protocol's stream.
    const int64_t nElemSize = std::max<int64_t>(SizeOfAnyVar(XAviType(a.wItem)), 1);
    // A range 0 to 99 of 4-byte elements counts as 400 bytes. The limit is the same as in
    // WriteArrays, so a range accepted here can also be written as a whole.
    if (lFirst < 0 || lFirst > INT32_MAX || (bRange && (lLast < lFirst || (lLast - lFirst + 1) * nElemSize > kMaxArrayBytes)))
        return E_INVALIDARG;
    DItemID id = IdOf(a);
    if (bRange) id.SetArrSubArray(static_cast<XLONG>(lFirst), static_cast<XLONG>(lLast));
    else id.SetArrElement(static_cast<XLONG>(lFirst));
    // Choosing an element or a range changes the ID, so the item part and both indexes are read
    // back from it. wTarget stays as it was found and leads later calls to the array's owner.
    a.wItem = id.GetItemID();
    a.lArrIndex = id.GetArrIndexID();
    a.lArrIndexLast = id.GetArrIndexLastID();
    VARTYPE vt = XavTypeToVarType(a.wItem);
    if (bRange) vt |= VT_ARRAY;
    return pSpace->AddItemDef(s.c_str(), a, vt, dwRights, 1000, false);
}
