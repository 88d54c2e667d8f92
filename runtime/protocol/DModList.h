// Module list of the protocol: names of modules a client asks to load (request) and the
// outcome of loading each (reply).
//
// Wire form (big-endian): XS count, XS built-in count, then per entry the parts that the
// mask selects: bit 0 the name as a short string, bit 1 the XS result.
#pragma once

#include "platform/XTypes.h"

class GMemStream;
class GRegistry;

// Part masks of the wire form.
constexpr XWORD DMODLIST_NAMES = 0x1;
constexpr XWORD DMODLIST_RESULTS = 0x2;

// One entry: a module name and the result of loading it.
struct _XMODENTRY {
    XCHAR* pszName;
    XSHORT nResult;
};

class ORV_API DModList {
public:
    // Most entries a list read from a stream may announce.
    static constexpr XSHORT MAX_ENTRIES = 1024;

    DModList();
    // Frees every name and the entry array.
    ~DModList();
    // Lists own their names: never copied.
    DModList(const DModList&) = delete;
    DModList& operator=(const DModList&) = delete;

    // Replaces the entries by n zeroed ones (count n, fill position -1); false when n is
    // negative or memory is exhausted (the list is then empty).
    XBOOL AllocateMemory(XSHORT n);
    XBOOL SetModCount(XSHORT n) { return AllocateMemory(n); }
    XSHORT GetModCount() const { return m_nModCount; }
    XSHORT GetBuiltInCount() const { return m_nBuiltInCount; }
    // Name of entry i; null when i is out of range or the entry has none.
    const XCHAR* GetModuleName(XSHORT i) const;
    // Result of entry i; -203 when i is out of range.
    XSHORT GetModuleResult(XSHORT i) const;
    // Stores a copy of the name in the next entry: 0; -100 when the copy fails; -106
    // when every entry is filled.
    XSHORT AddModule(const XCHAR* pszName);
    // One entry per module of the registry, in module order, and the registry's built-in
    // count: 0; -100 when memory is exhausted; -203 when a module name is missing.
    XSHORT AddModulesFromRegistry(GRegistry* pRegistry);
    // Loads every entry's module (the name is module and file name) under the registry
    // lock and stores each result: 0 when the list is empty or all succeeded; the first
    // failure when none succeeded; -1 when some failed.
    XSHORT LoadAndRegisterAllModules(GRegistry* pRegistry);

    // Size of the wire form with the parts of wMask.
    XLONG DGetStreamSize(GMemStream* pStream, XWORD wMask);
    // Writes the wire form: the bytes written, or the stream's error.
    XLONG DSave(GMemStream* pStream, XWORD wMask);
    // Reads the wire form; with bAllocate the entries are allocated for the count read
    // (at most MAX_ENTRIES), else the count must not exceed the entries held. The bytes
    // read, or 0 when a read or the allocation failed.
    XLONG DLoad(GMemStream* pStream, XWORD wMask, XBYTE bAllocate);

private:
    void FreeEntries();

    XSHORT m_nModCount;
    XSHORT m_nBuiltInCount;
    XSHORT m_nFillPos;
    _XMODENTRY* m_pEntries;
};
