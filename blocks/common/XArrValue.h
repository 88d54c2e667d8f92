// Array-value helpers of the block libraries: element addresses, ring-buffer access and
// conversions between doubles and an array's own element type.
//
// They are compiled into every block library (static library orv_blockutil, hidden
// visibility), hold no state, allocate nothing, take no lock and check nothing: the caller
// keeps indexes inside the array (plain access: 0 <= i < capacity; ring access: the ring
// holds at least i + 1 elements for i >= 0, at least -i elements for i < 0). Pushing and
// popping themselves are the runtime's XPushBuff and XPopBuff.
#pragma once

#include "streams/XArrVar.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"

// Address of element i counted from the start of the data: data + i * element size.
void* XArrItem(const _XABV* pArr, XLONG i);
// The same address typed for Double, Byte, Short, Bool and reference elements.
double* XArrItemD(const _XABV* pArr, XLONG i);
XBYTE* XArrItemByte(const _XABV* pArr, XLONG i);
XSHORT* XArrItemShort(const _XABV* pArr, XLONG i);
XBOOL* XArrItemBool(const _XABV* pArr, XLONG i);
// Element i of an array of references: the address of the stored pointer (null for an
// empty place).
void** XArrItemRef(const _XABV* pArr, XLONG i);

// Address of element i of the ring: i >= 0 counts from the oldest element (lTail), i < 0
// from the newest (-1 is the element written last, at lHead - element size). Wraps once.
void* XBufItem(const _XABV* pArr, XLONG i);
double* XBufItemD(const _XABV* pArr, XLONG i);

// Pushes v converted to the element type (saturating at its limits; pushed also when it
// saturated): 0, -6 when v was above the type's maximum, -7 when below its minimum.
XSHORT XPushDouble(_XABV* pArr, double v);
// Pops the oldest element and stores it as a double in *pOut (also when the conversion
// reports a code): the conversion's result. Pop only a ring that holds an element.
XSHORT XPopDouble(_XABV* pArr, double* pOut);
// Empties the ring: clears the full bit, both positions -1, wTailCnt + 1. The data and the
// buffer-mode bit stay.
void XBufReset(_XABV* pArr);
// Sets all 12 bytes of an any-value to zero (no type, quality 0, value 0). Frees nothing.
void ZeroAnyVar(_XAV* pAV);
