// References to an axes group: the group's listing among the live blocks, and the lookups of
// the blocks that work on a group.
#include "McAxesGroup.h"

OM_AxesGroup::OM_AxesGroup() { McLiveAdd(this, this, McLiveKind::Group); }

OM_AxesGroup::~OM_AxesGroup() { McLiveRemove(this); }

OM_AxesGroup* McGroupOf(const XBlock* pBlock, XSHORT nIn)
{
    const _XAV* p = &pBlock->GetInAddr(nIn)->xav;
    if (XAVType(p) != XAV_REFERENCE || !McLiveIs(pBlock, XAVGetRef(p), McLiveKind::Group))
        return nullptr;
    auto* g = static_cast<OM_AxesGroup*>(XAVGetRef(p));
    return g->Valid() ? g : nullptr;
}

OM_Axis* McGroupMember(const OM_AxesGroup* g, int i)
{
    const _XABV* axes = g->GetArrAddr(OM_AxesGroup::ARR_AXES);
    return McAxisFromRef(g, reinterpret_cast<void* const*>(axes->pData)[i]);
}
