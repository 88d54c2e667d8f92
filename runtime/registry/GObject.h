// Root of every object the class registry creates, and the class identifier and class
// registration record that tie a class to the registry.
#pragma once

#include "platform/XTypes.h"

class GMemStream;
class GRegistry;

// Class identifier: 16 bytes in the layout of a GUID. In streams the first three parts are
// written big-endian, the last 8 bytes as they are.
struct _XCLSID {
    XDWORD Data1;
    XWORD Data2;
    XWORD Data3;
    XBYTE Data4[8];
};
static_assert(sizeof(_XCLSID) == 16);

class GObject;

// Factory of a class: one default-constructed object, or null when memory is exhausted.
typedef GObject* (*PFN_NEWINSTANCE)();

// Class registration record. A class keeps its record as the static s_<Class>Rgs; the
// registry copies it whole, so the name and the factory must stay valid while the class
// is registered.
struct _XCR {
    const XCHAR* pszName;     // class name, also the block-type name tools show
    _XCLSID ClassID;          // class identifier
    XSHORT nModuleIndex;      // -1 in a static record; module index in the registry's copy
    XWORD wUsed;              // 0 in a static record; registry: bit 15 used, bits 0-14 used index
    PFN_NEWINSTANCE pNewInstance;  // factory
};

// Bit of the used word that marks a class as used by the current configuration.
constexpr XWORD XCR_USED = 0x8000;

extern "C" {

// Orders class identifiers by their big-endian byte image: negative, zero or positive.
ORV_API int CompareXClsid(const _XCLSID* pA, const _XCLSID* pB);
// True when all 16 bytes are equal.
ORV_API XBOOL IsEqualXClsid(const _XCLSID* pA, const _XCLSID* pB);

}  // extern "C"

// Base of every registered class. It has no data; its six virtual operations are the
// contract between the registry, the streams and the classes of every library.
class ORV_API GObject {
public:
    // Class index of the object's class: GRegistry::FindClassByClsid of the class's own
    // identifier (-200 when not registered).
    virtual XSHORT FindClass(GRegistry* pRegistry) = 0;
    virtual ~GObject();
    // Help-resource identifier of the class.
    virtual XLONG GetHelpRes() = 0;
    // Library group of the class ("SYSTEM", "INOUT" or a block library's group name).
    virtual const XCHAR* GetLibraryName() = 0;
    // Writes the object body: bytes written, or the stream's error code.
    virtual XLONG XSave(GMemStream* pStream) = 0;
    // Reads the object body: bytes read, or the stream's error code.
    virtual XLONG XLoad(GMemStream* pStream) = 0;

    // Identifier held in the registry for the object's class, or null when the class is
    // not registered. Takes the registry lock itself.
    const _XCLSID* GetClassClsid(GRegistry* pRegistry);
};

// Start-up hook of the object layer: does nothing, returns true.
ORV_API XBOOL InitGObject(GRegistry* pRegistry);
