// Task memory and BSTR: memory that passes between a server and its clients.
//
// Every block from CoTaskMemAlloc (and every BSTR, which is task memory too) is counted;
// CoTaskMemLiveCount tells how many are not freed yet, so tests can prove that nothing
// handed out was lost.
#pragma once

#include "com/ComBase.h"

void* CoTaskMemAlloc(size_t cb);
// A null block allocates; size 0 frees and gives null.
void* CoTaskMemRealloc(void* pv, size_t cb);
void CoTaskMemFree(void* pv);
// Blocks of task memory (BSTRs included) allocated and not freed yet.
long CoTaskMemLiveCount();

// Test hook: after n more allocations succeed, every allocation of task memory fails
// (n < 0: none fails). Lets tests prove that a failed allocation is rolled back cleanly.
void CoTaskMemFailAfter(long n);

// A task-memory copy of a terminated text (null for a null text or exhausted memory).
LPOLESTR CoTaskMemStrDup(LPCOLESTR s);

// A BSTR: the length in bytes (32 bits) before the text, a terminator after it. A null
// BSTR counts as the empty text.
BSTR SysAllocString(LPCOLESTR s);
BSTR SysAllocStringLen(LPCOLESTR s, UINT nLen);  // s may be null: nLen zeroed units
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
UINT SysStringByteLen(BSTR s);
