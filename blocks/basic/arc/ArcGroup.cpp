// The ARC registration group of the basic library.
#include "AlarmBlocks.h"
#include "ArcValueBlocks.h"
#include "TrendBlocks.h"

XBOOL RegisterArcClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<ALB, ALBI, ALN, ALNI, TRND, TRNDV, ACD, AFLUSH>;
    return Classes::Register(pRegistry);
}
