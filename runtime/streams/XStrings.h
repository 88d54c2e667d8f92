// Wide (UTF-16) strings shared by all deliverables.
//
// Strings that objects keep are allocated here and freed with deletestr by whichever
// deliverable ends up owning them, so every deliverable uses these functions.
#pragma once

#include "platform/XTypes.h"

extern "C" {

// Memory for n wide characters (the caller counts the terminator), or null.
ORV_API XCHAR* allocstr(XLONG n);
// Heap copy of s with its terminator; null for a null s or on exhausted memory.
ORV_API XCHAR* newstr(const XCHAR* s);
// Heap copy of s in a buffer of the smallest multiple of *pnBlock characters above its
// length; stores the capacity through pnBlock (0 on exhausted memory).
ORV_API XCHAR* newstrn(const XCHAR* s, XLONG* pnBlock);
// Frees a string of allocstr, newstr or newstrn; null does nothing.
ORV_API void deletestr(XCHAR* s);

// Length of a wide text in code units (0 for null).
ORV_API XLONG xstrlen(const XCHAR* s);

}  // extern "C"
