// Symbol search: the result list and the browser's search by bare block name.
#include "items/DFoundSymbols.h"

#include <new>

#include "blocks/XBlock.h"
#include "executive/XExecutive.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "items/DBrowser.h"
#include "platform/XResult.h"
#include "streams/GMemStream.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

// ---- DFoundSymbols ----------------------------------------------------------------------

DFoundSymbols::DFoundSymbols() : m_pFirst(nullptr), m_pLast(nullptr), m_pCursor(nullptr), m_nCount(0) {}

DFoundSymbols::~DFoundSymbols() { FreeAll(); }

// Resets the list to its newly built state, so it can be filled again, as XLoad does. The objects
// behind pData are not freed: the list only refers to them.
void DFoundSymbols::FreeAll()
{
    _DSI* p = m_pFirst;
    while (p != nullptr) {
        _DSI* next = p->pNext;
        deletestr(p->pszText);
        delete p;
        p = next;
    }
    m_pFirst = m_pLast = m_pCursor = nullptr;
    m_nCount = 0;
}

XSHORT DFoundSymbols::AddSymbol(const XCHAR* pszText, void* pData, const DItemID* pID)
{
    // The count is a signed 16-bit number: one more after 32767 would make it negative and break
    // the range tests.
    if (m_nCount == 0x7FFF)
        return XR_NO_MEMORY;
    _DSI* e = new (std::nothrow) _DSI{nullptr, pID != nullptr ? *pID : DItemID(), pData, nullptr};
    if (e == nullptr)
        return XR_NO_MEMORY;
    // Null text becomes an empty string, so each linked entry owns a text. Linking waits until the
    // entry is complete, so a failure here leaves the list as it was.
    e->pszText = newstr(pszText != nullptr ? pszText : u"");
    if (e->pszText == nullptr) {
        delete e;
        return XR_NO_MEMORY;
    }
    if (m_pLast != nullptr)
        m_pLast->pNext = e;
    else
        m_pFirst = e;
    m_pLast = e;
    ++m_nCount;
    return XR_OK;
}

XSHORT DFoundSymbols::GetFirstSymbol(_DSI** ppEntry)
{
    m_pCursor = m_pFirst;
    *ppEntry = m_pCursor;
    return m_pCursor != nullptr ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_SYMBOL_NOT_FOUND);
}

XSHORT DFoundSymbols::GetNextSymbol(_DSI** ppEntry)
{
    if (m_pCursor == nullptr) {
        *ppEntry = nullptr;
        return XR_SYMBOL_NOT_FOUND;
    }
    // With two entries, the first call after GetFirstSymbol gives the second, the next gives null
    // with XR_OK, and the one after that fails. A loop must test the pointer as well as the code.
    m_pCursor = m_pCursor->pNext;
    *ppEntry = m_pCursor;
    return XR_OK;
}

XSHORT DFoundSymbols::GetIndexedSymbol(XSHORT n, _DSI** ppEntry)
{
    *ppEntry = nullptr;
    if (n < 0 || n >= m_nCount)
        return XR_INVALID_PARAM;
    // Walks from the head and leaves m_pCursor alone, so it can be called in the middle of a
    // GetNextSymbol loop.
    _DSI* p = m_pFirst;
    for (XSHORT i = 0; i < n && p != nullptr; ++i)
        p = p->pNext;
    *ppEntry = p;
    return p != nullptr ? static_cast<XSHORT>(XR_OK) : static_cast<XSHORT>(XR_INVALID_PARAM);
}

XSHORT DFoundSymbols::GetParametricSymbol(const XCHAR* pszText, _DSI** ppEntry)
{
    *ppEntry = nullptr;
    int n = -1;
    if (pszText == nullptr || pszText[0] != u'%' || xsscanf(pszText + 1, u"%i", &n) != 1)
        return XR_INVALID_PARAM;
    // Tested as an int before the cast below, which would turn 65536 into 0 and name the first
    // entry. "%2" names the third.
    if (n < 0 || n >= m_nCount)
        return XR_INVALID_PARAM;
    return GetIndexedSymbol(static_cast<XSHORT>(n), ppEntry);
}

XLONG DFoundSymbols::XSave(GMemStream* pStream)
{
    XLONG n = pStream->WriteXS(&m_nCount);
    for (_DSI* p = m_pFirst; p != nullptr; p = p->pNext) {
        n += pStream->WriteShortString(p->pszText);
        // Tested before it is added, since an error code would spoil the byte count. pData is not
        // written.
        const XLONG r = p->ID.DSave(pStream);
        if (XIsError(r))
            return r;
        n += r;
    }
    return pStream->Return(n);
}

XLONG DFoundSymbols::XLoad(GMemStream* pStream)
{
    FreeAll();
    XSHORT nCount = 0;
    XLONG n = pStream->ReadXS(&nCount);
    for (XSHORT i = 0; i < nCount && !XIsError(pStream->GetErrorCode()); ++i) {
        XCHAR* pszText = nullptr;
        n += pStream->ReadShortString(&pszText);
        DItemID id;
        const XLONG r = id.DLoad(pStream);
        if (!XIsError(r)) {
            n += r;
            // AddSymbol makes its own copy, so the text read here is released on each pass, stored
            // or not.
            AddSymbol(pszText, nullptr, &id);
        }
        deletestr(pszText);
    }
    return pStream->Return(n);
}

// ---- DBrowser: symbol search ------------------------------------------------------------

namespace {

bool HasPathChar(const XCHAR* s)
{
    for (; *s != 0; ++s) {
        switch (*s) {
        case u'.': case u'$': case u'*': case u'&': case u'@': case u'^':
            return true;
        default:
            break;
        }
    }
    return false;
}

}  // namespace

XSHORT DBrowser::FindSymbol(const XCHAR* pszText, DItemID* pID, void** ppObject)
{
    *ppObject = nullptr;
    if (pszText == nullptr || pszText[0] == 0)
        return XR_INVALID_PARAM;
    bool bFromList = false;
    XCHAR* pszCopy = nullptr;
    // Three forms are told apart: "%0" takes the stored path of the first found entry, "a.b" is an
    // exact path, and "b" or "~b" is a bare name searched for in the tasks. Only the exact search
    // receives pID.
    if (pszText[0] == u'%') {
        _DSI* e = nullptr;
        if (m_pFound == nullptr || m_pFound->GetParametricSymbol(pszText, &e) != XR_OK || e == nullptr)
            return XR_INVALID_PARAM;
        pszCopy = newstr(e->pszText);
        bFromList = true;
    } else {
        pszCopy = newstr(pszText);
    }
    if (pszCopy == nullptr)
        return XR_NO_MEMORY;
    XSHORT r;
    // A matching task is stored under its bare name, without a dot. The flag sends such a text to
    // the exact search, where a name search could find several blocks again.
    if (bFromList || HasPathChar(pszCopy[0] == u'~' ? pszCopy + 1 : pszCopy))
        r = FindExactSymbol(pszCopy, pID, ppObject);
    else
        r = FindPartSymbol(pszCopy, ppObject);
    deletestr(pszCopy);
    return r;
}

XSHORT DBrowser::FindPartSymbol(XCHAR* pszName, void** ppObject)
{
    *ppObject = nullptr;
    const bool bAlt = pszName[0] == u'~';
    XCHAR* name = bAlt ? pszName + 1 : pszName;
    DExecGuard guard;
    if (!guard.Take(bAlt))
        return XR_TIMEOUT;
    XExecutive* pExec = bAlt ? g_pAltExec : g_pActExec;
    if (pExec == nullptr || m_pBufStart == nullptr)
        return XR_SYMBOL_NOT_FOUND;
    // The previous list is set aside, not deleted: if nothing is found it comes back, and "%n"
    // still refers to it.
    DFoundSymbols* pOld = m_pFound;
    m_pFound = nullptr;
    for (XSHORT t = 0; t < pExec->GetTaskCount(); ++t) {
        XTask* pTask = pExec->GetTask(t);
        if (pTask == nullptr)
            continue;
        // Each task starts its path at the front of the buffer, because AddSymbol is given the
        // text from m_pBufStart.
        m_pBufCur = m_pBufStart;
        RecursivePartSearch(pTask, name);
    }
    if (m_pFound == nullptr || m_pFound->GetSymbolCount() == 0) {
        delete m_pFound;
        m_pFound = pOld;
        return XR_SYMBOL_NOT_FOUND;
    }
    delete pOld;
    // With several matches *ppObject stays null and the list is kept, so the caller can choose one
    // by "%n".
    if (m_pFound->GetSymbolCount() > 1)
        return XR_SYMBOL_AMBIGUOUS;
    _DSI* e = nullptr;
    m_pFound->GetFirstSymbol(&e);
    *ppObject = e->pData;
    return XR_OK;
}

// Depth-first search using the buffer as a stack: m_pBufCur marks the end of the current path. For
// block "b" in task "a" it holds "a", then "a.", then "a.b", and each return cuts off what its
// call added.
XSHORT DBrowser::RecursivePartSearch(XBlock* pBlock, XCHAR* pszName)
{
    XCHAR* pSaved = m_pBufCur;
    const XCHAR* pszBlock = pBlock->GetBlockName() != nullptr ? pBlock->GetBlockName() : u"";
    const XLONG len = xstrlen(pszBlock);
    // Nothing has been written yet, so there is nothing to restore. With 10 characters left, a
    // name of up to 8 passes.
    if (len + 1 >= static_cast<XLONG>(m_pBufEnd - m_pBufCur))
        return XR_NO_SEARCH_SPACE;
    for (XLONG i = 0; i <= len; ++i)
        m_pBufCur[i] = pszBlock[i];
    m_pBufCur += len;
    XSHORT r = XR_OK;
    // A match does not end the descent: a sequence with this name is recorded and its own blocks
    // are searched too.
    if (wcsequal(pszBlock, pszName)) {
        if (m_pFound == nullptr)
            m_pFound = new (std::nothrow) DFoundSymbols();
        if (m_pFound == nullptr)
            r = XR_NO_MEMORY;
        else
            r = m_pFound->AddSymbol(m_pBufStart, pBlock, nullptr);
    }
    XSequence* pSeq = (pBlock->GetClassFlags() & XCF_SEQUENCE) ? dynamic_cast<XSequence*>(pBlock) : nullptr;
    if (r == XR_OK && pSeq != nullptr) {
        if (m_pBufEnd - m_pBufCur < 2) {
            r = XR_NO_SEARCH_SPACE;
        } else {
            *m_pBufCur++ = u'.';
            *m_pBufCur = 0;
            for (XSHORT i = 0; i < pSeq->GetBlkCount() && r == XR_OK; ++i) {
                XBlock* c = pSeq->GetBlkAddr(i);
                if (c != nullptr)
                    r = RecursivePartSearch(c, pszName);
            }
        }
    }
    // Runs after errors as well, so that the caller's next block is written at the same place.
    m_pBufCur = pSaved;
    *m_pBufCur = 0;
    return r;
}
