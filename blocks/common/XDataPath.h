// Files of blocks in the runtime's data directory, named by parameters that clients can write.
//
// A name is accepted only by the runtime's one rule for names from clients, which the HMI
// transfers use too (OSIsPlainRelativeName): plain components ('/' or '\' between them), none
// empty, ".." or ending in a dot or a space, no control character or DEL, no drive, no leading
// separator; with bOneComponent no separator at all. Joined under the data directory it must fit 255 characters (a longer one is refused,
// never cut: a cut name could name another file). It is resolved inside the data directory as
// the HMI transfers resolve theirs (OSDir::OpenBeneath): no symbolic link on the way or at the
// end is followed, no file with more than one link is opened, and the runtime's own files (the users file, configurations, settings,
// logs, archives: OSIsOwnFileBeneath) are never named, read or written.
#pragma once

#include <string>

#include "executive/XCore.h"
#include "platform/OSFile.h"
#include "platform/XStrings.h"
#include "platform/XTypes.h"
#include "streams/GFilePump.h"

// The data file pszName relative to the data directory into rel: the runtime's one rule for
// names that clients give (OSClientFileName: '/' between components, "." components
// dropped); true, or false for a name that is refused or does not fit.
inline bool XDataFileName(const XCHAR* pszName, std::u16string& rel, bool bOneComponent = false)
{
    rel.clear();
    XCHAR sRel[OS_PATH_SIZE];
    const XLONG nBase = xstrlen(g_sDataPath);
    if (!OSClientFileName(pszName, sRel, OS_PATH_SIZE, bOneComponent) || nBase + 1 + xstrlen(sRel) > 255 ||
        OSIsOwnFileBeneath(g_sDataPath, sRel))
        return false;
    rel = sRel;
    return true;
}

// Opens the data file rel (a name from XDataFileName): true when open.
inline bool XOpenDataFile(OSFile& f, const XCHAR* rel, OSFileReadWriteMode nRW, OSFileOpenMode nMode)
{
    return f.OpenBeneath(g_sDataPath, rel, nRW, nMode);
}

// Replaces the data file rel by nSize bytes in one step: a temporary file beside it, flushed to
// storage and renamed over it, so a crash leaves the old or the new contents; a link in its
// place is replaced, never followed. True when replaced.
inline bool XReplaceDataFile(const XCHAR* rel, const void* pData, XLONG nSize)
{
    GFileReplacement file;
    XLONG nDone = 0;
    return file.BeginBeneath(g_sDataPath, rel) &&
           (nSize == 0 || (file.File()->Write(pData, nSize, &nDone) && nDone == nSize)) && file.Commit();
}
