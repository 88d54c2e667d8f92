// Archive items of the item model.
#include "items/DArcItems.h"

#include "archives/ALogArc.h"
#include "executive/XExecutive.h"

XSHORT DArcCount(XExecutive* pExec)
{
    // A null executive and one without an archive core both count as zero archives.
    ACore* pCore = pExec != nullptr ? pExec->GetArcCore() : nullptr;
    return pCore != nullptr ? pCore->GetArcCount() : XSHORT(0);
}

_ACP* DArcRecord(XExecutive* pExec, XSHORT i)
{
    // This test also covers a missing executive or core: the count is then 0, every index is
    // refused, and the dereference below is never reached.
    if (i < 0 || i >= DArcCount(pExec))
        return nullptr;
    return pExec->GetArcCore()->GetArchive(i);
}

const XCHAR* DArcName(XExecutive* pExec, XSHORT i)
{
    const _ACP* p = DArcRecord(pExec, i);
    return p != nullptr ? p->pszName : nullptr;
}

_ACP* DLogArcRecord() { return &g_cfgALogArc; }
