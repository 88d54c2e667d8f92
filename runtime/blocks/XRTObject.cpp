// Run-time objects.
#include "blocks/XRTObject.h"

#include "streams/GMemStream.h"

XLONG XRTObject::XSave(GMemStream* pStream)
{
    XWORD w = GetRTFlags();
    return pStream->Return(pStream->WriteXW(&w));
}

XLONG XRTObject::XLoad(GMemStream* pStream)
{
    XWORD w = 0;
    XLONG n = pStream->ReadXW(&w);
    if (n == sizeof(w))
        SetRTFlags(w);
    return pStream->Return(n);
}

XBOOL InitXRTObj(GRegistry*) { return 1; }
XBOOL ExitXRTObj(GRegistry*) { return 1; }
