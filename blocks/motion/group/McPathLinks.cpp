// The table of live path blocks the group resolves (see McPathLinks.h).
#include "McPathLinks.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "blocks/XBlock.h"

namespace {

// Every path block that exists, by link number.
struct LivePaths {
    std::shared_mutex mx;
    std::unordered_map<uint32_t, std::pair<const McPathLink*, const XBlock*>> map;
    std::atomic<uint32_t> next{1};
};
LivePaths& Paths()
{
    static LivePaths s_Paths;
    return s_Paths;
}

}  // namespace

void McPathLinkAdd(McPathLink* link, const XBlock* b)
{
    link->serial = Paths().next.fetch_add(1);
    try {
        std::unique_lock lock(Paths().mx);
        Paths().map.emplace(link->serial, std::make_pair(link, b));
    } catch (...) {
        // Not listed: the group refuses this block's paths (-700).
    }
}

void McPathLinkRemove(uint32_t serial)
{
    std::unique_lock lock(Paths().mx);
    Paths().map.erase(serial);
}

const McSplinePath* McPathOf(const XBlock* g, double serial)
{
    if (!(serial >= 1.0 && serial <= 4294967295.0))
        return nullptr;
    std::shared_lock lock(Paths().mx);
    const auto it = Paths().map.find(static_cast<uint32_t>(serial));
    if (it == Paths().map.end() || it->second.second->GetOwnerExec() != g->GetOwnerExec())
        return nullptr;
    return &it->second.first->path;
}
