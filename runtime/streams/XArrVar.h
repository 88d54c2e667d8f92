// Array variables: the header of a block's array pin and the operations on its data.
//
// One header serves as a plain array (elements addressed from the start of the data, `lHead`
// the bytes filled) or as a ring buffer (elements pushed at `lHead`, taken at `lTail`, the
// oldest overwritten when the buffer is full; both -1 when empty). `wTailCnt` counts the
// tail's wraps and the emptyings, so that readers of a ring notice when they were overtaken.
//
// Push and pop check the header before touching the data: a header whose positions or sizes
// do not describe its data (as a corrupt configuration could give) is left alone.
#pragma once

#include "platform/XResult.h"
#include "platform/XTypes.h"
#include "streams/XAnyVar.h"

// Array flags (`wFlags`).
enum : XWORD {
    XAF_PERSISTENT = 0x0100,    // data in the sequence's persistent pool (not cleared)
    XAF_RING = 0x0200,          // ring indexing: 0 the oldest, -1 the newest element
    XAF_STORED = 0x1000,        // contents stored in the configuration
    XAF_CLIENT_WRITE = 0x2000,  // clients may write elements
    XAF_READ_ONLY = 0x4000,     // read-only for clients
};

// Bits of the element type word (`avi`) besides the element type code in bits 15 to 12.
enum : XWORD {
    XAE_ACTIVE = 0x0100,     // pushes and pops act only while set
    XAE_FULL = 0x0200,       // the buffer has become full (cleared when it is emptied)
    XAE_STOP_FULL = 0x0400,  // stop when full: clear XAE_ACTIVE when the buffer becomes full
};

// The array variable header.
struct _XABV {
    XWORD wFlags;      // array flags (XAF_...)
    XWORD avi;         // element type word (type code in bits 15-12, XAE_... bits)
    XWORD wTailCnt;    // wrap counter of the tail (also increased on each emptying)
    XSHORT nElemSize;  // bytes per element
    XSHORT nRows;      // rows of a matrix (columns = elements present / rows); 1 for a vector
    XLONG lByteSize;   // capacity of the data in bytes
    XLONG lHead;       // byte offset of the next write; -1 when empty; plain: bytes filled
    XLONG lTail;       // byte offset of the oldest element; -1 when empty; plain: 0
    XBYTE* pData;      // the element data (lByteSize bytes)
};

extern "C" {

// Capacity in elements (0 for a non-positive element size).
ORV_API XLONG XArrCapacity(const _XABV* pArr);
// Elements present: 0 when empty, else the elements between `lTail` and `lHead` (all of
// them when the two are equal).
ORV_API XLONG XArrItemCount(const _XABV* pArr);
// Empties the buffer: clears XAE_FULL, sets both positions to -1, increases `wTailCnt`.
ORV_API void XArrSetEmpty(_XABV* pArr);
// Address of element i: 0 the oldest, -1 the newest (ring addressing). Checks nothing:
// callers check the index first.
ORV_API XBYTE* XArrItemAddr(const _XABV* pArr, XLONG i);

// Pushes one element of the element size; overwrites the oldest when the buffer is full.
ORV_API void XPushBuff(_XABV* pArr, const void* pElem);
// Takes the oldest element; an empty buffer changes nothing.
ORV_API void XPopBuff(_XABV* pArr, void* pElem);
// Pushes n bytes as a byte stream (overwriting the oldest bytes when they do not fit the
// free space); n above the byte size is refused without writing.
ORV_API void XPushXUnknown(_XABV* pArr, const void* pBytes, XLONG n);
// Takes n bytes (a null destination skips them); more than present is refused.
ORV_API void XPopXUnknown(_XABV* pArr, void* pBytes, XLONG n);
// Pushes a terminated text into a ring of characters, dropping the oldest texts it
// overwrites; returns the text, or null when the buffer is not active or the text (with its
// terminator) is longer than the ring.
ORV_API XCHAR* XPushString(_XABV* pArr, const XCHAR* sText);
// Takes the oldest text into sDest (room for nMaxLength + 1 characters); returns sDest, or
// null when inactive, empty (sDest[0] = 0) or when the text is too long (sDest[0] = 0, the
// buffer unchanged).
ORV_API XCHAR* XPopString(_XABV* pArr, XCHAR* sDest, XLONG nMaxLength);

// 0 when i is within the capacity (ring arrays also -capacity <= i < 0), else -213.
ORV_API XSHORT XArrCheckIndex(const _XABV* pArr, XLONG i);
// 0 when element i is present, else -213.
ORV_API XSHORT XArrCheckItem(const _XABV* pArr, XLONG i);
// Reads element i into an any-value of the element type word; -213 for a bad index, -101
// (and an Error value holding -209) for an element type that cannot be read.
ORV_API XSHORT XArrGetItem(const _XABV* pArr, XLONG i, _XAV* pValue);
// Writes an any-value, converted to the element type, into element i; 0, -213, -101, or
// the conversion's error (element unchanged).
ORV_API XSHORT XArrSetItem(const _XAV* pValue, _XABV* pArr, XLONG i);

}  // extern "C"
