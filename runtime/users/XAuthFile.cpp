/*
 * Moves a GAuth object between a file and memory through a ring buffer that may be smaller than
 * the file. Reading by name opens the file and hands it to the open-file reader, which rewinds it
 * and lets XLoad pull bytes through the pump. Writing runs XSave into a replacement file, drains
 * the ring and then commits. The size passed in sets the ring, not a limit on the file.
 */
#include "users/XAuthFile.h"

#include "platform/OSFile.h"
#include "platform/XPrint.h"
#include "streams/GFilePump.h"
#include "users/GAuth.h"

namespace {

// Print mask of the users file's messages.
constexpr XDWORD kPrintFile = 0x800;

}  // namespace

XSHORT ReadAuthFromOpenFile(OSFile* pFile, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes)
{
    if (plBytes != nullptr) *plBytes = 0;
    if (pAuth == nullptr || pFile == nullptr) return XR_INVALID_PARAM;
    GWipedBuffer ring(lStreamSize);
    if (!ring.Ok()) return XR_NO_MEMORY;
    XLARGE pos = 0;
    if (!pFile->Seek(0, &pos, OS_SEEK_BEGIN)) return XR_FILE_READ;
    // The stream works in the ring's memory; being declared later, it is destroyed first.
    GFilePumpStream stream(ring.Get(), lStreamSize, pFile, false);
    if (!stream.RdLock(1)) return XR_OS_ERROR;
    const XLONG lResult = pAuth->XLoad(&stream);
    stream.RdUnlock();
    // lResult is either a byte count or an error code, so it must be tested before it is reported
    // as a count.
    if (XIsError(lResult)) {
        XDPRINT(kPrintFile, u"ReadAuthFromFile: %s!\n", GetXdgErrorString(static_cast<XRESULT>(lResult)));
        return static_cast<XSHORT>(lResult);
    }
    if (plBytes != nullptr) *plBytes = lResult;
    return XR_OK;
}

XSHORT ReadAuthFromFile(const XCHAR* sFileName, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes)
{
    if (sFileName == nullptr || sFileName[0] == 0) {
        XDPRINT(kPrintFile, u"%s", u"ReadAuthFromFile: Invalid file name!\n");
        return XR_FILE_OPEN;
    }
    if (plBytes != nullptr) *plBytes = 0;
    if (pAuth == nullptr) return XR_INVALID_PARAM;
    OSFile file;
    if (!file.Open(sFileName, OS_FILE_READ, OS_OPEN_EXISTING)) {
        XDPRINT(kPrintFile, u"ReadAuthFromFile: file open error! (%s)\n", sFileName);
        return XR_FILE_OPEN;
    }
    return ReadAuthFromOpenFile(&file, lStreamSize, pAuth, plBytes);
}

XSHORT WriteAuthToFile(const XCHAR* sFileName, XLONG lStreamSize, GAuth* pAuth, XLONG* plBytes)
{
    if (plBytes != nullptr) *plBytes = 0;
    if (pAuth == nullptr) return XR_INVALID_PARAM;
    GWipedBuffer ring(lStreamSize);
    if (!ring.Ok()) return XR_NO_MEMORY;

    // The new contents go to a temporary file beside the target (created exclusively,
    // owner-only), which replaces the target only once it is complete and on storage.
    GFileReplacement file;
    if (!file.Begin(sFileName)) {
        XDPRINT(kPrintFile, u"%s", u"WriteAuthToFile: file open error!\n");
        return XR_FILE_OPEN;
    }
    GFilePumpStream stream(ring.Get(), lStreamSize, file.File(), true);
    if (!stream.WrLock(1)) {
        file.Abort();
        return XR_OS_ERROR;
    }
    XLONG lResult = pAuth->XSave(&stream);
    stream.WrUnlock();
    // XSave can finish with bytes still in the ring, so they must reach the file before Commit
    // puts it in place.
    if (!XIsError(lResult) && !stream.Drain()) lResult = XR_FILE_WRITE;
    // Commit is not tried after an error, so a count left in lResult here means that Commit itself
    // failed.
    if (XIsError(lResult) || !file.Commit()) {
        file.Abort();
        XDPRINT(kPrintFile, u"WriteAuthToFile: %s!\n",
                GetXdgErrorString(static_cast<XRESULT>(XIsError(lResult) ? lResult : XR_FILE_WRITE)));
        return XR_FILE_WRITE;
    }
    if (plBytes != nullptr) *plBytes = lResult;
    return XR_OK;
}
