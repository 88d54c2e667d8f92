// The path descriptions of the path move blocks (coord/McCoordPath.h) as the group finds them.
//
// The slot record of a path command carries no address: it holds the block's link number, and
// the group resolves the number to the block's path (McPathOf) whenever it plans or samples the
// command; a block that no longer exists resolves to nothing. A path block lists its link here
// for its lifetime.
#pragma once

#include <cstdint>

#include "geometry/McGroupRec.h"

class XBlock;

// The path of a path block as the group reads it, and the number that names the block.
struct McPathLink {
    McSplinePath path;
    uint32_t serial = 0;
};

// Where the link number stands: behind the target in the slot record, element kMcPathLinkAt
// of the group's plan record of a path command (both are copied with their records).
inline int McPathLinkParAt(int n) { return MCP_TARGET + n; }
constexpr int kMcPathLinkAt = 10;

// Gives link a new number and lists it for block b; when memory runs out the link stays
// unlisted (the group refuses its paths).
void McPathLinkAdd(McPathLink* link, const XBlock* b);
// Takes the link numbered serial off the list.
void McPathLinkRemove(uint32_t serial);

// The path of the live path block with link number serial in g's executive, or null.
const McSplinePath* McPathOf(const XBlock* g, double serial);
