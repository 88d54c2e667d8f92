// Lists of (symbol path, identifier) pairs: conversion both ways, browsing the children of an
// item a page at a time, and their stream forms (flag 1 paths, 2 identifiers, 3 both).
#pragma once

#include "items/DItemID.h"
#include "platform/XTypes.h"

class DBrowser;
class GMemStream;

// One entry: own copy of the path (may be null), identifier, next entry.
struct _DNTII {
    XCHAR* pszName;
    DItemID ID;
    _DNTII* pNext;
};

// Flags of the stream forms.
enum : XWORD {
    DNI_NAMES = 1,
    DNI_IDS = 2,
    DNI_BOTH = 3,
};

class ORV_API DNamesAndIDs {
public:
    explicit DNamesAndIDs(DBrowser* pBrowser);
    ~DNamesAndIDs();
    DNamesAndIDs(const DNamesAndIDs&) = delete;
    DNamesAndIDs& operator=(const DNamesAndIDs&) = delete;

    void FreeAll();
    // Appends copies of the path (or null) and the identifier (or the empty one): 0 or -100.
    XSHORT AddItem(const XCHAR* pszName, const DItemID* pID);
    XSHORT GetSymbolCount() const { return m_nCount; }
    // The first entry; -211 when the list is empty.
    XSHORT GetFirstItem(_DNTII** ppEntry);
    // The next entry; -211 when there is none.
    XSHORT GetNextItem(_DNTII** ppEntry);
    // Entry n from 0; -106 when n is out of range.
    XSHORT GetIndexedItem(XSHORT n, _DNTII** ppEntry);

    // Every path to its identifier (a failed entry gets the error identifier): 0 all
    // converted, -1 some failed, -106 an empty list or none converted.
    XSHORT ConvertNamesToIDs();
    // Every identifier to its path (a failed entry gets "!" and the code): as above.
    XSHORT ConvertIDsToNames();

    // Replaces the list by at most nMax children of the parent from child *pnPosition on:
    // -1 with the position advanced when more children follow, 0 with position -1 when the
    // last child was listed; -213 for a position at or beyond the children, -208 for a
    // parent without children, or the resolution's code.
    XSHORT BrowseItem(const DItemID* pParent, XSHORT* pnPosition, XSHORT nMax);
    // Appends the special items of a kind (n of them) as children, skipping *pnPosition of
    // them first; the last AddItem result.
    XSHORT BrowseSpecial(XSHORT nKind, XWORD wTask, XSHORT nBlock, XSHORT n, XSHORT nMax, XSHORT* pnPosition,
                         XSHORT* pnAdded);

    // Stream forms: i16 count, then per entry its path (flag 1) and identifier (flag 2).
    XLONG DGetStreamSize(GMemStream* pStream, XWORD wFlags);
    XLONG DSave(GMemStream* pStream, XWORD wFlags);
    // bReplace: the list becomes the stream's entries. Otherwise the entries the list has are
    // updated in order; a stream with more entries than the list is refused (-101, its
    // entries read and dropped, nothing changed). The bytes read, or a code.
    XLONG DLoad(GMemStream* pStream, XWORD wFlags, XBYTE bReplace);

    DBrowser* GetBrowser() const { return m_pBrowser; }

private:
    DBrowser* m_pBrowser;
    _DNTII* m_pFirst;
    _DNTII* m_pLast;
    _DNTII* m_pCursor;
    XSHORT m_nCount;
};
