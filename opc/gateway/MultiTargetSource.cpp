/*
 * Fans the toolkit's calls out to the targets and folds their results into one. Open cuts the list
 * at ';' and gives each element the next index; Read and Write then pass on the full item array,
 * from which a target picks the items with its own index. The position in m_targets must therefore
 * match the index given to the factory.
 */
#include "gateway/MultiTargetSource.h"

#include "gateway/TargetList.h"

MultiTargetSource::MultiTargetSource(Factory factory) : m_factory(std::move(factory)) {}

MultiTargetSource::~MultiTargetSource()
{
    while (!m_targets.empty()) m_targets.pop_back();
}

HRESULT MultiTargetSource::Open(LPCWSTR sTargetName, DWORD dwConfigFlags)
{
    if (sTargetName == nullptr) return E_INVALIDARG;
    const std::u16string sList = sTargetName;
    size_t nOk = 0, nFailed = 0;
    HRESULT hrLast = S_OK;
    size_t nStart = 0;
    for (;;) {
        size_t nEnd = sList.find(u';', nStart);
        std::u16string sElement = sList.substr(nStart, nEnd == std::u16string::npos ? std::u16string::npos : nEnd - nStart);
        if (m_targets.size() == kMaxTargets) return E_INVALIDARG;
        std::unique_ptr<IODriver> p = m_factory(static_cast<uint16_t>(m_targets.size()), TargetPrefix(sElement));
        if (p == nullptr) return E_OUTOFMEMORY;
        hrLast = p->Open(sElement.c_str(), dwConfigFlags);
        (hrLast >= 0 ? nOk : nFailed)++;
        // Kept even when its Open failed: dropping it would shift the indexes of the targets after
        // it.
        m_targets.push_back(std::move(p));
        if (nEnd == std::u16string::npos) break;
        nStart = nEnd + 1;
    }
    // A single target's result goes back as it is. With several, S_FALSE from a target counts as
    // opened: S_FALSE and E_INVALIDARG together give S_FALSE, two failures give E_FAIL.
    if (m_targets.size() == 1) return hrLast;
    if (nOk == 0) return E_FAIL;
    return nFailed != 0 ? S_FALSE : S_OK;
}

LONG MultiTargetSource::Read(LONG nCount, IOITEM* pItems)
{
    for (LONG i = 0; i < nCount; ++i) pItems[i].wQuality = 0;
    bool bAny = false;
    for (auto& t : m_targets)
        if (t->Read(nCount, pItems) >= 1) bAny = true;
    return bAny ? nCount : 0;
}

LONG MultiTargetSource::Write(LONG nCount, IOITEM* pItems)
{
    // The qualities are not cleared up front as in Read, since a target sends them along with the
    // values.
    std::vector<bool> marked(m_targets.size(), false);
    for (LONG i = 0; i < nCount; ++i) {
        if (pItems[i].address.wTarget < m_targets.size()) marked[pItems[i].address.wTarget] = true;
        else pItems[i].wQuality = 0;
    }
    bool bAny = false;
    for (size_t k = 0; k < m_targets.size(); ++k) {
        if (!marked[k]) continue;
        if (m_targets[k]->Write(nCount, pItems) >= 1) {
            bAny = true;
        } else {
            for (LONG i = 0; i < nCount; ++i)
                if (pItems[i].address.wTarget == k) pItems[i].wQuality = 0;
        }
    }
    return bAny ? nCount : 0;
}

void MultiTargetSource::Idle()
{
    for (auto& t : m_targets) t->Idle();
}

HRESULT MultiTargetSource::CreateItem(LPCWSTR sItemID)
{
    if (m_targets.empty()) return E_HANDLE;
    // The first target can serve them all: it looks the array up in the address space the targets
    // share, and the definition found there carries the owner's index.
    return m_targets[0]->CreateItem(sItemID);
}
