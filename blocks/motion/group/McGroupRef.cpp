// The member axes of a group as the blocks that work on a group resolve them.
#include "McGroupPins.h"

OM_Axis* McGroupMember(const OM_AxesGroup* g, int i)
{
    const _XABV* axes = g->GetArrAddr(OM_AxesGroup::ARR_AXES);
    return McAxisFromRef(g, reinterpret_cast<void* const*>(axes->pData)[i]);
}
