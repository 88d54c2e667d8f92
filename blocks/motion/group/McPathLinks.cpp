// The table of live path blocks the group resolves (see McPathLinks.h).
#include "McPathLinks.h"

#include <atomic>
#include <utility>

#include "axis/McLiveSet.h"
#include "blocks/XBlock.h"

namespace {

// Every path block that exists, by link number.
struct PathKind;
using LivePaths = McLiveSet<PathKind, uint32_t, std::pair<const McPathLink*, const XBlock*>>;
std::atomic<uint32_t> s_NextSerial{1};

}  // namespace

void McPathLinkAdd(McPathLink* link, const XBlock* b)
{
    link->serial = s_NextSerial.fetch_add(1);
    // Unlisted when memory runs out: the group refuses this block's paths (-700).
    LivePaths::Add(link->serial, {link, b});
}

void McPathLinkRemove(uint32_t serial)
{
    LivePaths::Remove(serial);
}

const McSplinePath* McPathOf(const XBlock* g, double serial)
{
    if (!(serial >= 1.0 && serial <= 4294967295.0))
        return nullptr;
    return LivePaths::Find(static_cast<uint32_t>(serial), [g](const auto& v) -> const McSplinePath* {
        return v.second->GetOwnerExec() == g->GetOwnerExec() ? &v.first->path : nullptr;
    });
}
