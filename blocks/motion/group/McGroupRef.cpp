// The member axes of a group as the blocks that work on a group resolve them.
#include "McGroupPins.h"

#include "common/XArrPins.h"

OM_Axis* McGroupMember(const OM_AxesGroup* g, int i)
{
    const _XABV* axes = g->GetArrAddr(OM_AxesGroup::ARR_AXES);
    return McAxisFromRef(g, reinterpret_cast<void* const*>(axes->pData)[i]);
}

const double* McRefDoubles(const _XABV* a, XLONG& count)
{
    count = 0;
    if (a == nullptr || XArrCheckGeometry(a, XAV_DOUBLE, 0) != XR_OK)
        return nullptr;
    if (a->lTail == 0 && a->lHead > 0 && a->lHead <= a->lByteSize)
        count = a->lHead / a->nElemSize;
    return reinterpret_cast<const double*>(a->pData);
}
