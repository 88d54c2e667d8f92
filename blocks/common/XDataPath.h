// Files of blocks in the runtime's data directory, named by parameters that clients can write.
//
// A name is accepted only as a relative name of plain components ('/' or '\' between them):
// no "..", no empty component, no drive, no leading separator; with bOneComponent no separator
// at all. Joined under the data directory it must fit 255 characters (a longer one is refused,
// never cut: a cut name could name another file). It is resolved inside the data directory as
// the HMI transfers resolve theirs (OSDir::OpenBeneath): no symbolic link on the way or at the
// end is followed, and the runtime's own files (the users file, configurations, settings,
// logs, archives: OSIsOwnFileBeneath) are never named, read or written.
#pragma once

#include <string>

#include "executive/XCore.h"
#include "platform/OSFile.h"
#include "platform/XStrings.h"
#include "platform/XTypes.h"
#include "streams/GFilePump.h"

// The data file pszName relative to the data directory into rel ('/' between components,
// "." components dropped): true, or false for a name that is refused or does not fit.
inline bool XDataFileName(const XCHAR* pszName, std::u16string& rel, bool bOneComponent = false)
{
    rel.clear();
    if (pszName == nullptr || pszName[0] == 0)
        return false;
    std::u16string name(pszName);
    if (name.size() >= 2 && name[1] == u':')
        return false;  // with a drive
    std::u16string part;
    for (size_t i = 0; i <= name.size(); ++i) {
        const XCHAR c = i < name.size() ? name[i] : 0;
        if (c != u'/' && c != u'\\' && c != 0) {
            part += c;
            continue;
        }
        if (part.empty() || part == u".." || (bOneComponent && c != 0))
            return false;  // absolute, a step out, an empty component, or a separator where none may be
        if (part != u".")
            rel += (rel.empty() ? u"" : u"/") + part;
        part.clear();
    }
    const size_t nBase = static_cast<size_t>(xstrlen(g_sDataPath));
    if (!OSIsPlainRelativeName(rel.c_str()) || nBase + 1 + rel.size() > 255 ||
        OSIsOwnFileBeneath(g_sDataPath, rel.c_str())) {
        rel.clear();
        return false;
    }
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
