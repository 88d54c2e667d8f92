// Whole objects in a typed stream: a class reference, then the object's own body.
#include <atomic>

#include "platform/XPrint.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"

namespace {

std::atomic<PFN_NEWINSTANCE> s_pfnNewExecutive{nullptr};

// Holds one side of a stream and gives it back on every path.
class SideHold {
public:
    SideHold(GCycStream* s, bool bReader) : m_pStream(s), m_bReader(bReader) {}
    ~SideHold()
    {
        if (m_bHeld)
            Release();
    }
    SideHold(const SideHold&) = delete;
    SideHold& operator=(const SideHold&) = delete;

    bool Take()
    {
        m_bHeld = m_bReader ? m_pStream->RdLock(-1) : m_pStream->WrLock(-1);
        return m_bHeld;
    }
    // Gives the side back; the unlock result.
    bool Release()
    {
        m_bHeld = false;
        return m_bReader ? m_pStream->RdUnlock() : m_pStream->WrUnlock();
    }

private:
    GCycStream* m_pStream;
    bool m_bReader;
    bool m_bHeld = false;
};

}  // namespace

PFN_NEWINSTANCE GMemStream::SetExecutiveFactory(PFN_NEWINSTANCE pfnNew)
{
    return s_pfnNewExecutive.exchange(pfnNew, std::memory_order_acq_rel);
}

XLONG GMemStream::WriteXObj(GRegistry* pRegistry, GObject* pObj, bool bTopLevel)
{
    SideHold side(this, false);
    if (!side.Take())
        return XR_OS_ERROR;

    XSHORT nRef = NO_OBJECT_REFERENCE;
    if (pObj) {
        if (!pRegistry) {
            StoreError(XR_INVALID_PARAM);
            side.Release();
            return XR_INVALID_PARAM;
        }
        XSHORT nClass = pObj->FindClass(pRegistry);
        XSHORT nUsed = nClass >= 0 ? pRegistry->GetClassUsedIndex(nClass) : nClass;
        if (nUsed >= 0) {
            nRef = nUsed;
        } else if (bTopLevel) {
            nRef = EXECUTIVE_WRITTEN_REFERENCE;
        } else {
            // A class that the used-class table does not number would be read back as
            // another class (or none): refuse rather than write a wrong reference.
            const XERROR e = XR_CLASS_NOT_REGISTERED;
            StoreError(e);
            XDPRINT(0x10, u"GMemStream::WriteXObj - Error: %s!\n", GetXdgErrorString(e));
            side.Release();
            return e;
        }
    }

    // The reader refuses objects nested deeper than MAX_OBJECT_DEPTH: such a tree is not
    // written either.
    if (pObj && m_nWriteDepth >= MAX_OBJECT_DEPTH) {
        const XERROR e = XR_INVALID_FORMAT;
        StoreError(e);
        XDPRINT(0x10, u"GMemStream::WriteXObj - Error: %s!\n", GetXdgErrorString(e));
        side.Release();
        return e;
    }
    XLONG n = WriteXS(&nRef);
    if (pObj && GetErrorCode() == 0) {
        ++m_nWriteDepth;
        XLONG r = pObj->XSave(this);
        --m_nWriteDepth;
        XERROR e = GetErrorCode();
        if (!XIsError(e) && XIsError(r)) {
            // A body that failed without telling the stream still fails the object.
            StoreError(r < -32768 ? static_cast<XERROR>(XR_INVALID_FORMAT) : static_cast<XERROR>(r));
            e = GetErrorCode();
        }
        if (XIsError(e)) {
            XDPRINT(0x10, u"GMemStream::WriteXObj - Error: %s!\n", GetXdgErrorString(e));
            side.Release();
            return e;
        }
        if (r > 0)
            n += r;
    }
    if (!side.Release())
        return XR_OS_ERROR;
    return Return(n);
}

XLONG GMemStream::ReadXObj(GRegistry* pRegistry, GObject** ppObj, bool bTopLevel)
{
    if (!ppObj)
        return XR_INVALID_PARAM;
    *ppObj = nullptr;
    SideHold side(this, true);
    if (!side.Take())
        return XR_OS_ERROR;

    XSHORT nRef = 0;
    XLONG n = ReadXS(&nRef);
    XERROR e = GetErrorCode();
    if (XIsError(e) || n != 2)
        return XIsError(e) ? static_cast<XLONG>(e) : static_cast<XLONG>(XR_STREAM_UNDERFLOW);
    if (nRef == NO_OBJECT_REFERENCE)
        return Return(n);

    // Which class the reference names: a used-class entry, or (top level only) the
    // executive, whose class a configuration does not list.
    bool bExecutive = false;
    XSHORT nClass = -1;
    if (nRef >= 0 && pRegistry)
        nClass = pRegistry->GetUsedObjectIndex(nRef);
    if (nRef >= 0 && nClass >= 0) {
        // an ordinary object of a used class
    } else if (bTopLevel && (nRef >= 0 || nRef == EXECUTIVE_REFERENCE)) {
        bExecutive = true;
    } else {
        return StoreFormatError(XR_INVALID_FORMAT);
    }

    if (m_nObjDepth >= MAX_OBJECT_DEPTH)
        return StoreFormatError(XR_INVALID_FORMAT);

    GObject* pObj = nullptr;
    if (bExecutive) {
        PFN_NEWINSTANCE pfnNew = s_pfnNewExecutive.load(std::memory_order_acquire);
        if (!pfnNew)
            return StoreFormatError(XR_CLASS_NOT_REGISTERED);
        pObj = pfnNew();
    } else {
        pObj = pRegistry->NewInstance(nClass);
    }
    if (!pObj) {
        XDPRINT(0x80, u"%s", u"Not enough memory to allocate object!\n");
        StoreError(XR_NO_MEMORY);
        return XR_NO_MEMORY;
    }

    ++m_nObjDepth;
    XLONG r = pObj->XLoad(this);
    --m_nObjDepth;
    e = GetErrorCode();
    if (!XIsError(e) && XIsError(r)) {
        // A body that failed without telling the stream still fails the object.
        StoreError(r < -32768 ? static_cast<XERROR>(XR_INVALID_FORMAT) : static_cast<XERROR>(r));
        e = GetErrorCode();
    }
    if (XIsError(e)) {
        XDPRINT(0x80, u"Unable to read object: %s!\n", GetXdgErrorString(e));
        delete pObj;
        return e;
    }
    *ppObj = pObj;
    if (r > 0)
        n += r;
    side.Release();
    return Return(n);
}
