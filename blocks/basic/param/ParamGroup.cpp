// The PARAM registration group of the basic library.
#include "ParamBlocks.h"
#include "SiloBlock.h"

XBOOL RegisterParamClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<PARB, PARI, PARR, PARA, SILO>;
    return Classes::Register(pRegistry);
}
