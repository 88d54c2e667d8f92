// The class registry: every registered class (at most 512, sorted by class identifier),
// the modules that registered them (at most 64) and the used-class table whose positions
// are the compact class references of a configuration stream.
//
// One registry exists, g_Registry, built when the runtime library is loaded. One recursive
// lock guards it; apart from GObject::GetClassClsid and the destructor no operation takes
// the lock itself: callers hold it around every sequence that must stay consistent.
#pragma once

#include <atomic>

#include "platform/OSSync.h"
#include "platform/XTypes.h"
#include "registry/GObject.h"

// One module slot: a named group of classes, built in or loaded from a plug-in library.
struct _XMOD {
    XCHAR* pszName;   // copy of the module name (newstr)
    void* hLibrary;   // plug-in library handle; null for a built-in module
    _XV Version;      // the plug-in's version record; all zero for a built-in module
};

class ORV_API GRegistry {
public:
    enum : XSHORT {
        MAX_CLASSES = 512,
        MAX_MODULES = 64,
    };

    GRegistry();
    // Unregisters every module from the last to the first under the lock.
    ~GRegistry();
    GRegistry(const GRegistry&) = delete;
    GRegistry& operator=(const GRegistry&) = delete;

    // --- Classes -------------------------------------------------------------------
    // Registers a copy of the record under the module registered last: the new class
    // index; -202 when the table is full; -201 when the identifier is already registered.
    XSHORT RegisterClassW(const _XCR* pRecord);
    // Class index of an identifier, or -200.
    XSHORT FindClassByClsid(const _XCLSID* pClsid);
    // Class index of the first class whose name equals pszName exactly (case-sensitive), or -200.
    XSHORT FindClassByName(const XCHAR* pszName);
    XSHORT GetClassCount() const { return m_nClassCount; }
    // Class name, or null when i is out of range.
    const XCHAR* GetClassNameW(XSHORT i);
    // The registry's copy of the class identifier, or null when i is out of range.
    const _XCLSID* GetClassClsid(XSHORT i);
    // Module index of the class, or -203 when i is out of range.
    XSHORT GetClassModuleIndex(XSHORT i);
    // Position of the class in the used-class table (the class reference a stream
    // writer puts before the object); -203 when i is out of range; -200 when the class
    // is not entered in the current used-class table (a writer must fail then).
    XSHORT GetClassUsedIndex(XSHORT i);
    // True when the class carries the used mark; false when i is out of range.
    XBOOL IsClassUsed(XSHORT i);
    // Lowest class index of module m; -106 when m is out of range; -10 when it has none.
    XSHORT GetFirstClass(XSHORT m);
    // Next class index above i of the same module; -106 when i or its module is out of
    // range; -10 when there is none.
    XSHORT GetNextClass(XSHORT i);

    // New object of class i made by its factory, after marking the class used; null when
    // i is out of range or the factory fails.
    GObject* NewInstance(XSHORT i);
    GObject* NewInstance(const _XCLSID* pClsid);
    GObject* NewInstance(const XCHAR* pszName);

    // --- Used-class table ----------------------------------------------------------
    // Empties the used-class table and clears every class's used word; with withSystem
    // the classes of module 0 are entered again.
    void ClearUsedFlags(XBYTE withSystem);
    // Enters a registered class in the used-class table (once) and numbers it by its
    // position: true; false when the identifier is not registered.
    XBOOL AddUsedObject(const _XCLSID* pClsid);
    // Rebuilds the used-class table from the used marks, in class-identifier order.
    void MakeUsedIndices();
    XSHORT GetUsedObjectCount() const { return m_nUsedCount; }
    // Class index held in used entry u; -203 when u is outside the used-class table (a
    // stream reference that the table does not hold is an error, never the executive).
    XSHORT GetUsedObjectIndex(XSHORT u);
    // Identifier of the class in used entry u; null when u is out of range or empty.
    const _XCLSID* GetUsedObjectClsid(XSHORT u);

    // --- Modules -------------------------------------------------------------------
    // Registers a module name: the new module index; -202 when 64 modules are
    // registered; -201 when the name is registered already (letter case ignored).
    XSHORT RegisterModule(const XCHAR* pszName);
    // Unregisters a module with its classes and frees its library: 0, or -101 when the
    // index (or name) is not registered. Empties the used-class table.
    XSHORT UnregisterModule(XSHORT nIndex);
    XSHORT UnregisterModule(const XCHAR* pszName);
    // Index of the first module whose name equals pszName ignoring case, or -200.
    XSHORT FindModuleByName(const XCHAR* pszName);
    XSHORT GetModuleCount() const { return m_nModuleCount; }
    // Module name, or null when the index is out of range.
    const XCHAR* GetModuleName(XSHORT nIndex);
    // Copies the module's version record into *pVersion; leaves it untouched when the
    // index is out of range.
    void GetModuleVersion(XSHORT nIndex, _XV* pVersion);
    // Number of built-in modules; -1 before SetBuiltInModuleCount.
    XSHORT GetBuiltInModuleCount() const { return m_nBuiltInModuleCount; }
    // Stores the current module count as the built-in module count.
    void SetBuiltInModuleCount() { m_nBuiltInModuleCount = m_nModuleCount; }
    // Loads the plug-in <pszModuleName>_T.so from the plug-in directory and lets it
    // register its classes: the module index (existing or new), -108 or the plug-in's
    // version error. Only plain names ([A-Za-z0-9_]) are accepted; pszFileName, when
    // given, must be plain as well and is used in the log only. dwFlags is not used.
    XSHORT LoadAndRegisterModule(const XCHAR* pszModuleName, const XCHAR* pszFileName,
                                 XDWORD dwFlags);

    // --- Lock ----------------------------------------------------------------------
    // Takes the recursive registry lock without time limit.
    void Lock();
    void Unlock();
    // True while some thread holds the lock (not necessarily the caller).
    XBOOL IsLocked() const { return m_nLockDepth.load(std::memory_order_relaxed) > 0; }

private:
    // Binary search: true with the index of an equal identifier, or false with the
    // position at which it would be inserted.
    bool FindClassClsidIndex(const _XCLSID* pClsid, XSHORT* pIndex);
    bool IsInUsedTable(XSHORT i) const;

    OSMutex m_Lock;
    std::atomic<XSHORT> m_nLockDepth;
    XSHORT m_nClassCount;
    _XCR m_Classes[MAX_CLASSES];
    XSHORT m_nModuleCount;
    XSHORT m_nBuiltInModuleCount;
    _XMOD m_Modules[MAX_MODULES];
    XSHORT m_nUsedCount;
    XSHORT m_UsedClasses[MAX_CLASSES];
};

// The registry of the runtime library.
extern ORV_API GRegistry g_Registry;

// Plug-in entry points (exported by every plug-in library, extern "C"):
//   short GetModuleVersion(_XV* out, const _XV* runtime)  fills out; >= -99 accepts
//   short RegisterModule(GRegistry* registry)              registers the classes
typedef XSHORT (*PFN_GETMODULEVERSION)(_XV* pOut, const _XV* pRuntime);
typedef XSHORT (*PFN_REGISTERMODULE)(GRegistry* pRegistry);

extern "C" {

// Directory the plug-ins are loaded from (an absolute UTF-8 path); null or empty restores
// the default, the directory of the runtime library. False (default restored) for a
// relative or malformed path. Call before loading modules, under the registry lock.
ORV_API XBOOL SetPluginDirectory(const char* pszDir);

}  // extern "C"
