// The server's update thread: the transaction queue, cancellation and the stale-item set.
#include "toolkit/Server.h"

DWORD COPCServer::QueueTransaction(const COPCTransaction& t)
{
    t.pGroup->AddRef();
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        m_queue.push_back(t);
    }
    m_wake.notify_all();
    return t.dwCancelID;
}

HRESULT COPCServer::CancelTransaction(DWORD dwCancelID)
{
    std::lock_guard<RankedMutex> q(m_queueLock);
    for (COPCTransaction& t : m_queue)
        if (t.dwCancelID == dwCancelID) {
            t.dwFlags |= TRANS_CANCELLED;
            return S_OK;
        }
    return E_FAIL;
}

bool COPCServer::CancelGroup(COPCGroupImpl* pGroup)
{
    std::vector<COPCGroupImpl*> released;
    bool bHead = false;
    bool bRefreshDropped = false;
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        if (m_queue.empty()) return false;
        auto it = m_queue.begin();
        if (m_bExecuting) {
            // The head is being executed: it can only be marked; the thread completes it.
            if (it->pGroup == pGroup) {
                it->dwFlags |= TRANS_CANCELLED;
                bHead = true;
            }
            ++it;
        }
        while (it != m_queue.end()) {
            if (it->pGroup != pGroup) {
                ++it;
                continue;
            }
            if ((it->dwFlags & TRANS_REFRESH) != 0) bRefreshDropped = true;
            released.push_back(it->pGroup);
            it = m_queue.erase(it);
        }
    }
    // The group's lock comes before the queue lock: its mark is cleared after.
    if (bRefreshDropped) pGroup->SetFlags(0, GROUP_REFRESHING);
    // The caller still holds the group: these releases never destroy it.
    for (COPCGroupImpl* p : released) p->Release();
    return bHead;
}

void COPCServer::ScheduleItemRefresh(ItemDef* pDef)
{
    std::lock_guard<RankedMutex> q(m_queueLock);
    if (m_stale.count(pDef) != 0) return;
    m_pEnv->Space()->AddRefItemDef(pDef);
    m_stale.insert(pDef);
}

void COPCServer::RefreshStaleItems()
{
    AddressSpace* pSpace = m_pEnv->Space();
    std::vector<ItemDef*> defs;
    std::vector<IOITEM> items;
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        for (ItemDef* pDef : m_stale) {
            if (defs.size() == kStaleBatch) break;
            IOITEM r{};
            VariantInit(&r.value);
            pSpace->GetItemDefAddress(pDef, &r.address);
            defs.push_back(pDef);
            items.push_back(r);
        }
        // Taken out now: a definition scheduled again while it is read goes into the next batch.
        for (ItemDef* pDef : defs) m_stale.erase(pDef);
    }
    if (defs.empty()) return;
    IODriver* pDriver = m_pEnv->Driver();
    LONG n = pDriver != nullptr ? pDriver->Read(static_cast<LONG>(items.size()), items.data()) : 0;
    for (size_t i = 0; i < defs.size(); ++i) {
        if (static_cast<LONG>(i) < n) {
            OPCITEMSTATE st{};
            st.ftTimeStamp = items[i].ftTimeStamp;
            st.wQuality = items[i].wQuality;
            st.vDataValue = items[i].value;
            VariantInit(&items[i].value);
            pSpace->SetItemDefValue(defs[i], &st);
            VariantClear(&st.vDataValue);
        }
        VariantClear(&items[i].value);
        pSpace->ReleaseItemDef(defs[i]);
    }
}

COPCServer::RunResult COPCServer::RunOne()
{
    COPCTransaction* pT = nullptr;
    DWORD dwFlags;
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        if (m_queue.empty()) return RunResult::Empty;
        pT = &m_queue.front();  // list nodes stay put; only this thread removes the head now
        dwFlags = pT->dwFlags;
        m_bExecuting = true;
    }
    COPCGroupImpl* pGroup = pT->pGroup;
    pGroup->ExecuteTransaction(*pT, dwFlags);
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        dwFlags = pT->dwFlags;
    }
    if ((dwFlags & TRANS_REFRESH) != 0) pGroup->RefreshDone();
    if ((dwFlags & TRANS_CANCELLED) != 0) {
        if (pGroup->FireOnCancelComplete(pT->dwTransactionID) == RPC_S_SERVER_UNAVAILABLE_HR)
            pGroup->SetFlags(0, GROUP_ENABLED);
    }
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        m_queue.pop_front();
        m_bExecuting = false;
        m_pFinishing = pGroup;
    }
    // The queue's reference on the group may be the last one on this server too (a group
    // holds its server): after that release nothing of this object may be touched. Nobody
    // waits then: a client in RemoveGroup holds the server.
    AddRef();
    pGroup->Release();
    if (Release() == 0) return RunResult::Gone;
    // The transaction is done only now: a forced removal that returned earlier left the group,
    // and through it the server, to be destroyed on this thread after the client's last release.
    // A final release on another thread meanwhile joins this thread before the object goes.
    {
        std::lock_guard<RankedMutex> q(m_queueLock);
        m_pFinishing = nullptr;
    }
    m_done.notify_all();
    return RunResult::Done;
}

bool COPCServer::RunRound()
{
    RefreshStaleItems();
    for (size_t n = 1;; ++n) {
        RunResult r = RunOne();
        if (r == RunResult::Gone) return false;
        if (r == RunResult::Empty) return true;
        if (n % kStaleEvery == 0) RefreshStaleItems();
    }
}

void COPCServer::ThreadMain()
{
    std::unique_lock<RankedMutex> q(m_queueLock);
    while (m_bRunning) {
        q.unlock();
        if (!RunRound()) {
            q.release();  // the server and its lock are gone
            return;
        }
        q.lock();
        // The pause between rounds ends early when work arrives or the server stops.
        m_wake.wait_for(q, std::chrono::milliseconds(m_pEnv->MinRefresh()),
                        [&] { return !m_bRunning || !m_queue.empty(); });
    }
}

size_t COPCServer::QueueLength()
{
    std::lock_guard<RankedMutex> q(m_queueLock);
    return m_queue.size();
}

size_t COPCServer::StaleCount()
{
    std::lock_guard<RankedMutex> q(m_queueLock);
    return m_stale.size();
}
