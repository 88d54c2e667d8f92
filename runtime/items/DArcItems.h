// Archive items (kind 3) as the item model sees them: the archives of an executive's archive
// core by index and name, and the system log archive. Library-internal.
#pragma once

#include "archives/ACore.h"
#include "platform/XTypes.h"

class XExecutive;

// Number of archives of the executive's archive core (0 without one).
XSHORT DArcCount(XExecutive* pExec);
// Record of archive i of the executive's core; null beyond the count.
_ACP* DArcRecord(XExecutive* pExec, XSHORT i);
// Name of archive i; null beyond the count.
const XCHAR* DArcName(XExecutive* pExec, XSHORT i);
// Record of the system log archive ("SystemLog", item index 895).
_ACP* DLogArcRecord();
