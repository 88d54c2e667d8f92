// The result list of a symbol search: the dotted paths of the blocks found, in the order
// they were found, with an identifier and the block each.
#pragma once

#include "items/DItemID.h"
#include "platform/XTypes.h"

class GMemStream;

// One entry: own copy of the text, identifier, object found, next entry.
struct _DSI {
    XCHAR* pszText;
    DItemID ID;
    void* pData;
    _DSI* pNext;
};

class ORV_API DFoundSymbols {
public:
    DFoundSymbols();
    virtual ~DFoundSymbols();
    DFoundSymbols(const DFoundSymbols&) = delete;
    DFoundSymbols& operator=(const DFoundSymbols&) = delete;

    // Count i16, then per entry its text (short string) and its identifier's wire form: the
    // bytes written, or the stream's error code.
    virtual XLONG XSave(GMemStream* pStream);
    // Replaces the list by the stream's entries (null data); an entry that cannot be stored
    // is skipped. The bytes read, or the stream's error code.
    virtual XLONG XLoad(GMemStream* pStream);

    void FreeAll();
    // Appends a copy of the text and of the identifier: 0, or -100 (nothing appended).
    XSHORT AddSymbol(const XCHAR* pszText, void* pData, const DItemID* pID);
    XSHORT GetSymbolCount() const { return m_nCount; }
    // 0 with the first entry; -211 when the list is empty.
    XSHORT GetFirstSymbol(_DSI** ppEntry);
    // 0 with the next entry (null after the last); -211 (null) when the cursor is at the end.
    XSHORT GetNextSymbol(_DSI** ppEntry);
    // Entry n from 0; -106 (null) when n is out of range.
    XSHORT GetIndexedSymbol(XSHORT n, _DSI** ppEntry);
    // "%" and a number ("%i") naming an entry; -106 (null) otherwise.
    XSHORT GetParametricSymbol(const XCHAR* pszText, _DSI** ppEntry);

private:
    _DSI* m_pFirst;
    _DSI* m_pLast;
    _DSI* m_pCursor;
    XSHORT m_nCount;
};
