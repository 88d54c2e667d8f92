// The member axes of a group as the blocks that work on a group resolve them.
#include "McGroupPins.h"

#include <algorithm>

#include "common/XArrPins.h"
#include "laws/McDoubleList.h"

OM_Axis* McGroupMember(const OM_AxesGroup* g, int i)
{
    const _XABV* axes = g->GetArrAddr(OM_AxesGroup::ARR_AXES);
    return McAxisFromRef(g, reinterpret_cast<void* const*>(axes->pData)[i]);
}

const double* McRefDoubles(const _XABV* a, XLONG& count)
{
    count = 0;
    if (!McHoldsDoubles(a))
        return nullptr;
    count = std::max<XLONG>(McDoubleListOf(a).Fitting(), 0);
    return reinterpret_cast<const double*>(a->pData);
}
