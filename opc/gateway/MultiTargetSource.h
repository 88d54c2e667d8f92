// The gateway's back end: spreads every call of the toolkit over up to 50 targets, each
// the back end of one runtime, named by the ';'-separated target list. An item's address
// carries the index of the target that owns it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "toolkit/IODriver.h"

class MultiTargetSource : public IODriver {
public:
    static constexpr size_t kMaxTargets = 50;
    // Makes the back end of target nIndex with its item-name prefix (null: out of memory).
    using Factory = std::function<std::unique_ptr<IODriver>(uint16_t nIndex, const std::u16string& sPrefix)>;

    explicit MultiTargetSource(Factory factory);
    // Targets go from the last to the first.
    ~MultiTargetSource() override;

    LONG Write(LONG nCount, IOITEM* pItems) override;
    LONG Read(LONG nCount, IOITEM* pItems) override;
    HRESULT Open(LPCWSTR sTargetName, DWORD dwConfigFlags) override;
    void Idle() override;
    HRESULT CreateItem(LPCWSTR sItemID) override;

    size_t TargetCount() const { return m_targets.size(); }

private:
    Factory m_factory;
    std::vector<std::unique_ptr<IODriver>> m_targets;
};
