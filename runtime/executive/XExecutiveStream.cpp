// Stream form of the executive (the configuration file) and its automatic save.
//
// The configuration frame is read and written by the configuration layer; until it is in
// place, an executive can be built in memory only and refuses to be streamed.
#include "executive/XExecutive.h"

XLONG XExecutive::XSave(GMemStream*) { return XR_NOT_IMPLEMENTED; }

XLONG XExecutive::XLoad(GMemStream*) { return XR_NOT_IMPLEMENTED; }

XSHORT XExecutive::AutoSave() { return XR_NOT_IMPLEMENTED; }
