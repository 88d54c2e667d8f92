// Time stamps in a typed stream.
#include "streams/XTime.h"

#include "streams/GMemStream.h"

XLONG DSave_XTSTAMP(GMemStream* pStream, const _GTS* pts)
{
    return pStream->Return(pStream->WriteXLG(pts));
}

XLONG DLoad_XTSTAMP(GMemStream* pStream, _GTS* pts)
{
    return pStream->Return(pStream->ReadXLG(pts));
}
