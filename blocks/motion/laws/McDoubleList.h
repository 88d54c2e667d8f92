// An array pin of Doubles read as a list filled from its first element: the one count every
// motion block takes of its coordinate, knot and value arrays (each caller keeps its own result
// code for an array that is no such list).
#pragma once

#include "platform/XTypes.h"
#include "streams/XArrVar.h"

struct McDoubleList {
    XLONG count = -1;    // head over the element size; -1 when the array is no list of Doubles
    XLONG room = 0;      // elements the array has room for
    bool bOver = false;  // the head lies beyond the room
    // A list whose head lies within its room: its count, else -1.
    XLONG Fitting() const { return bOver ? -1 : count; }
};

// The array holds Doubles in their natural size and has data.
inline bool McHoldsDoubles(const _XABV* a)
{
    return a != nullptr && XAviType(a->avi) == XAV_DOUBLE && a->nElemSize == static_cast<XSHORT>(sizeof(double)) &&
           a->pData != nullptr && a->lByteSize >= 0;
}

// XPushDouble(a, v) for a ring that holds Doubles: the value's bytes pushed as they are (the
// conversion into the element type is then the identity), without the type tests and the
// conversion; false, pushing nothing, for any other array (the caller pushes through
// XPushDouble).
inline bool McPushDoubleAsIs(_XABV* a, double v)
{
    if (!McHoldsDoubles(a))
        return false;
    XPushBuff(a, &v);
    return true;
}

// The elements an array of Doubles has room for, -1 when it holds no Doubles: the check
// XArrCheckGeometry(a, XAV_DOUBLE, n) passes exactly when n is at most this (without its call
// to SizeOfAnyVar and its second division, for the checks that run every tick).
inline XLONG McDoubleRoom(const _XABV* a)
{
    return McHoldsDoubles(a) ? a->lByteSize / static_cast<XLONG>(sizeof(double)) : -1;
}

// The list of a (count -1 for a null array, one not of Doubles, or one whose tail is not 0 or
// whose head is negative).
inline McDoubleList McDoubleListOf(const _XABV* a)
{
    McDoubleList l;
    if (!McHoldsDoubles(a) || a->lTail != 0 || a->lHead < 0)
        return l;
    l.count = a->lHead / a->nElemSize;
    l.room = a->lByteSize / a->nElemSize;
    l.bOver = a->lHead > a->lByteSize;
    return l;
}
