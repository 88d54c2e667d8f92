// The PARAM registration group of the basic library.
#include "ParamBlocks.h"
#include "RemoteParBlocks.h"
#include "SiloBlock.h"

XBOOL RegisterParamClasses(GRegistry* pRegistry)
{
    using Classes = XClassList<PARB, PARI, PARR, SETPB, SETPI, SETPR, GETPB, GETPI, GETPR, PARA, SETPA, GETPA, SILO>;
    return Classes::Register(pRegistry);
}
