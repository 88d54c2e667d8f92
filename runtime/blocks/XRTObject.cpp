// Run-time objects.
#include "blocks/XRTObject.h"

#include "streams/GMemStream.h"

XLONG XRTObject::XSave(GMemStream* pStream)
{
    // Running and in-window describe a dispatch in progress, not the configuration: a saved
    // running executive must not reload with tasks that look dispatched.
    XWORD w = static_cast<XWORD>(GetRTFlags() & ~(XRTF_RUNNING | XRTF_IN_WINDOW));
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
