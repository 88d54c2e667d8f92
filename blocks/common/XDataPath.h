// Files of blocks in the runtime's data directory, named by parameters that clients can write.
//
// A name is accepted only as a relative name of plain components ('/' or '\' between them):
// no "..", no empty component, no drive, no leading separator; with bOneComponent no separator
// at all. It is joined under the data directory; a path that does not fit is refused, never
// cut (a cut path could name another file).
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "executive/XCore.h"
#include "platform/XTypes.h"

// The path of the data file pszName into pszPath (nSize characters): true, or false for a
// name that is refused or a path that does not fit.
inline bool XDataFilePath(const XCHAR* pszName, XCHAR* pszPath, int nSize, bool bOneComponent = false)
{
    if (pszName == nullptr || pszName[0] == 0 || nSize < 2)
        return false;
    std::u16string name(pszName);
    for (XCHAR& c : name)
        if (c == u'\\')
            c = u'/';
    if (name[0] == u'/' || (name.size() >= 2 && name[1] == u':'))
        return false;  // absolute, or with a drive
    if (bOneComponent && name.find(u'/') != std::u16string::npos)
        return false;
    for (size_t i = 0; i <= name.size();) {
        const size_t j = std::min(name.find(u'/', i), name.size());
        if (name.compare(i, j - i, u"..") == 0 || j == i)
            return false;  // a step out, or an empty component
        i = j + 1;
    }
    std::u16string path(g_sDataPath);
    if (!path.empty() && path.back() != u'/')
        path += u'/';
    path += name;
    if (path.size() > static_cast<size_t>(nSize - 1))
        return false;
    std::memcpy(pszPath, path.c_str(), (path.size() + 1) * sizeof(XCHAR));
    return true;
}
