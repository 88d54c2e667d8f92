/*
 * Moves one executive between memory and a configuration file through a typed stream whose ring
 * the caller sizes. Reading builds the whole object before the caller's slot is touched; writing
 * fills a replacement file that is committed only once the ring is empty. The registry lock is
 * held around the object transfer alone.
 */
#include "executive/XConfigFile.h"

#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "platform/OSFile.h"
#include "platform/XPrint.h"
#include "registry/GRegistry.h"
#include "streams/GFilePump.h"

namespace {

// Print mask of the configuration file's messages.
constexpr XDWORD kPrintFile = 0x800;

// Puts pNew in *ppExec and deletes what was there, under the executives' lock (the pointer
// may be one of the two executives).
void StoreExec(XExecutive** ppExec, XExecutive* pNew)
{
    LockExecs();
    XExecutive* pOld = *ppExec;
    *ppExec = pNew;
    UnlockExecs();
    if (pOld != pNew)
        delete pOld;
}

}  // namespace

XSHORT ReadConfigFromFile(const XCHAR* sFileName, XLONG lStreamSize, XExecutive** ppExec, XBYTE bCheckTarget,
                          XLONG* plBytes)
{
    if (sFileName == nullptr || sFileName[0] == 0) {
        XDPRINT(kPrintFile, u"%s", u"ReadConfigFromFile: Invalid file name!\n");
        return XR_FILE_OPEN;
    }
    if (plBytes != nullptr)
        *plBytes = 0;
    if (ppExec == nullptr)
        return XR_FILE_READ;
    GWipedBuffer ring(lStreamSize);
    if (!ring.Ok())
        return XR_FILE_READ;
    OSFile file;
    if (!file.Open(sFileName, OS_FILE_READ, OS_OPEN_EXISTING)) {
        XDPRINT(kPrintFile, u"Read config-file stream open error! (%s)\n", sFileName);
        return XR_FILE_OPEN;
    }

    GObject* pObj = nullptr;
    XLONG lResult = 0;
    {
        // The inner scope ends the stream before the file it pumps from is closed.
        GFilePumpStream stream(ring.Get(), lStreamSize, &file, false);
        g_Registry.Lock();
        g_Registry.ClearUsedFlags(0);
        // The result is either a byte count or an error code, so XIsError must look at it before
        // it is used as a count.
        lResult = stream.ReadXObj(&g_Registry, &pObj, true);
        g_Registry.Unlock();
    }
    file.Close();

    // The cast gives null for a missing object and for one of another class, so a single test
    // covers both.
    XExecutive* pExec = dynamic_cast<XExecutive*>(pObj);
    if (!XIsError(lResult) && pExec == nullptr)
        lResult = XR_INVALID_FORMAT;  // not a configuration
    if (XIsError(lResult)) {
        delete pObj;
        StoreExec(ppExec, nullptr);
        XDPRINT(kPrintFile, u"ReadConfigFromFile: %s(%i)!\n", GetXdgErrorString(static_cast<XRESULT>(lResult)),
                static_cast<int>(lResult));
        if (lResult == XR_INVALID_VERSION || lResult == XR_MODULE_ERROR)
            return static_cast<XSHORT>(lResult);
        return XR_FILE_READ;
    }
    StoreExec(ppExec, pExec);
    // *plBytes is still 0 here: a target mismatch reports no byte count although the file was
    // read.
    if (bCheckTarget != 0 && pExec->GetDeviceCode() != g_xvRuntime.nTarget) {
        XDPRINT(kPrintFile, u"ReadConfigFromFile: %s(%i)!\n", GetXdgErrorString(XR_INVALID_TARGET),
                static_cast<int>(XR_INVALID_TARGET));
        return XR_INVALID_TARGET;
    }
    if (plBytes != nullptr)
        *plBytes = lResult;
    return XR_OK;
}

XSHORT WriteConfigToFile(const XCHAR* sFileName, XLONG lStreamSize, XExecutive* pExec, XLONG* plBytes)
{
    if (plBytes != nullptr)
        *plBytes = 0;
    GWipedBuffer ring(lStreamSize);
    GFileReplacement file;
    if (!ring.Ok() || !file.Begin(sFileName)) {
        XDPRINT(kPrintFile, u"%s", u"Write file stream open error!\n");
        return XR_FILE_OPEN;
    }
    // Stands for a null executive, which skips the transfer and ends in the abort branch below.
    XLONG lResult = XR_INVALID_PARAM;
    if (pExec != nullptr) {
        GFilePumpStream stream(ring.Get(), lStreamSize, file.File(), true);
        g_Registry.Lock();
        lResult = stream.WriteXObj(&g_Registry, pExec, true);
        g_Registry.Unlock();
        // Bytes may still wait in the ring once the object is written; without the drain the
        // committed file could lack its end.
        if (!XIsError(lResult) && !stream.Drain())
            lResult = XR_FILE_WRITE;
    }
    // Commit is tried only after a transfer without error; whichever of the two fails, Abort
    // follows.
    if (XIsError(lResult) || !file.Commit()) {
        file.Abort();
        XDPRINT(kPrintFile, u"WriteConfigToFile: %s!\n",
                GetXdgErrorString(static_cast<XRESULT>(XIsError(lResult) ? lResult : XR_FILE_WRITE)));
        return XR_FILE_WRITE;
    }
    if (plBytes != nullptr)
        *plBytes = lResult;
    return XR_OK;
}
