// Stream form of the executive: the compiled configuration (exec.orv), and its automatic save.
//
// After the executive's class reference the stream holds, in order: the version text and
// record, the compilation and download time stamps, the base tick, the counts of external
// modules, drivers, levels and tasks, the names of the writer's built-in modules, the names of
// the external modules, the used-class table, the driver parameter records, the drivers with
// their driver tasks, the levels, the level tasks, the quick task, the archive core and the
// archive identifiers. Objects are written as a class reference (a position in the used-class
// table) followed by the object's own body.
//
// A configuration is outside input (it arrives by file or download): every count, index and
// object kind is checked while it is read, and a failure leaves the error in the stream.
#include <new>

#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "platform/XPrint.h"
#include "platform/XTimer.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "platform/XFormat.h"
#include "platform/XStrings.h"

namespace {

constexpr XDWORD kPrintProgress = 0x80;
constexpr XDWORD kPrintError = 0x10;
// Largest stream form of an item identifier's kind that carries array indexes.
constexpr XWORD kKindArray = 12;

// Holds the registry lock and names the executive being loaded for the calling thread, for
// the whole of a load or save.
class StreamScope {
public:
    explicit StreamScope(XExecutive* pLoading) : m_pPrev(XExecutive::GetLoadingExec()), m_bLoad(pLoading != nullptr)
    {
        g_Registry.Lock();
        if (m_bLoad)
            XExecutive::SetLoadingExec(pLoading);
    }
    ~StreamScope()
    {
        if (m_bLoad)
            XExecutive::SetLoadingExec(m_pPrev);
        g_Registry.Unlock();
    }
    StreamScope(const StreamScope&) = delete;
    StreamScope& operator=(const StreamScope&) = delete;

private:
    XExecutive* m_pPrev;
    bool m_bLoad;
};

// Leaves nError in the stream unless it holds an error already; the stream's error.
XLONG Refuse(GMemStream* pStream, XERROR nError)
{
    if (!XIsError(pStream->GetErrorCode()))
        pStream->SetErrorCode(nError);
    return pStream->GetErrorCode();
}

bool Failed(GMemStream* pStream) { return XIsError(pStream->GetErrorCode()); }

// Class flags of a run-time object; 0 for any other object.
XWORD FlagsOf(GObject* pObj)
{
    XRTObject* p = dynamic_cast<XRTObject*>(pObj);
    return p != nullptr ? p->GetClassFlags() : 0;
}

// Reads one object; *ppObj is null for a missing object and on failure. The stream's error
// when the read failed, else 0 (the byte count is added to *pn).
XLONG ReadObject(GMemStream* pStream, GObject** ppObj, XLONG* pn)
{
    XLONG r = pStream->ReadXObj(&g_Registry, ppObj);
    if (XIsError(r) || Failed(pStream)) {
        delete *ppObj;
        *ppObj = nullptr;
        return Refuse(pStream, XIsError(r) ? static_cast<XERROR>(r) : pStream->GetErrorCode());
    }
    *pn += r;
    return XR_OK;
}

// Writes one object (null: the missing object); the stream's error when it failed, else 0.
XLONG WriteObject(GMemStream* pStream, GObject* pObj, XLONG* pn)
{
    XLONG r = pStream->WriteXObj(&g_Registry, pObj);
    if (XIsError(r) || Failed(pStream))
        return Refuse(pStream, XIsError(r) ? static_cast<XERROR>(r) : pStream->GetErrorCode());
    *pn += r;
    return XR_OK;
}

// Enters the class of an object, and of every block below it, in the used-class table in the
// order the save writes them: false when a class is not registered.
bool AddUsedClasses(GObject* pObj)
{
    if (pObj == nullptr)
        return true;
    const _XCLSID* pId = pObj->GetClassClsid(&g_Registry);
    if (pId == nullptr || !g_Registry.AddUsedObject(pId))
        return false;
    XBlockCont* pCont = dynamic_cast<XBlockCont*>(pObj);
    if (pCont == nullptr)
        return true;
    for (XSHORT i = 0; i < pCont->GetBlkCount(); ++i) {
        if (!AddUsedClasses(pCont->GetBlkAddr(i)))
            return false;
    }
    return true;
}

// True for a module name the reader can load: a plain name ([A-Za-z0-9_]) whose plug-in
// file name "<name>_T" has at most 128 characters.
bool IsLoadableModuleName(const XCHAR* s)
{
    if (s == nullptr || *s == 0)
        return false;
    XLONG n = 0;
    for (; *s != 0; ++s, ++n) {
        const XCHAR c = *s;
        if (!((c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'_'))
            return false;
    }
    return n + 2 <= 128;
}

// The stream form of an item identifier's fields: whether the first and the last array
// index follow the three words.
void ArrayIndexesOf(XWORD wTask, XWORD wItem, bool* pbFirst, bool* pbLast)
{
    const bool bArray = ((wTask >> 10) & 0xF) == kKindArray;
    *pbFirst = bArray && (wItem & 0x0C00) != 0;
    *pbLast = bArray && (wItem & 0x0800) == 0 && (wItem & 0x0400) != 0;
}

}  // namespace

// ---- Save -------------------------------------------------------------------------------

XLONG XExecutive::XSave(GMemStream* pStream)
{
    if (pStream == nullptr)
        return XR_INVALID_PARAM;
    StreamScope scope(nullptr);
    XLONG n = 0;
    auto progress = [&](const XCHAR* sWhat) {
        XDPRINT(kPrintProgress, u"XExecutive::XSave() Before %s: nBytes = %i, error = %i\n", sWhat, n,
                static_cast<int>(pStream->GetErrorCode()));
    };

    const XSHORT nModules = static_cast<XSHORT>(m_pModules != nullptr ? m_nLastModule + 1 : 0);
    const XSHORT nDrivers = static_cast<XSHORT>(m_pDrivers != nullptr ? m_nLastDriver + 1 : 0);
    const XSHORT nLevels = m_ppLevels != nullptr ? m_nLevelCount : 0;
    const XSHORT nTasks = m_ppTasks != nullptr ? m_nTaskCount : 0;

    // What XLoad would refuse is refused here, so that no save (a file, an upload, an
    // automatic save) reports success for a configuration that cannot be loaded again. The
    // objects' own rules are checked by their XSave.
    if (nModules > GRegistry::MAX_MODULES || nDrivers > XMAX_IODRIVERS || nTasks > XMAX_EXEC_TASKS ||
        !XTickBaseInRange(m_llBaseTick))
        return Refuse(pStream, XR_INVALID_FORMAT);
    for (XSHORT i = 0; i < nModules; ++i) {
        if (!IsLoadableModuleName(m_pModules[i].pszName))
            return Refuse(pStream, XR_INVALID_FORMAT);
    }
    for (XSHORT d = 0; d < nDrivers; ++d) {
        const _XIODP& p = m_pDrivers[d];
        if (p.pDriver == nullptr || (FlagsOf(p.pDriver) & XCF_IO_DRIVER) == 0 || p.dwTickFactor == 0 ||
            p.nPriority < 0 || p.nPriority >= OS_PRIOR_COUNT || p.lStackSize < 0 ||
            GetIOTaskCount(d) > XMAX_IOTASKS)
            return Refuse(pStream, XR_INVALID_FORMAT);
        for (XSHORT t = 0; t < GetIOTaskCount(d); ++t) {
            XIODrvTask* pTask = GetIOTask(d, t);
            if (pTask == nullptr || (FlagsOf(pTask) & XCF_QUICK_TASK) == 0)
                return Refuse(pStream, XR_INVALID_FORMAT);
        }
    }
    for (XSHORT t = 0; t < nTasks; ++t) {
        if (m_ppTasks[t] == nullptr || (FlagsOf(m_ppTasks[t]) & XCF_LEVEL_TASK) == 0)
            return Refuse(pStream, XR_INVALID_FORMAT);
    }
    if (m_pQuickTask != nullptr && (FlagsOf(m_pQuickTask) & XCF_QUICK_TASK) == 0)
        return Refuse(pStream, XR_INVALID_FORMAT);
    // Level entries name tasks that exist and have a tick factor; task inputs name tasks
    // and outputs that exist.
    for (XSHORT l = 0; l < nLevels; ++l) {
        XLevel* pLevel = m_ppLevels[l];
        for (XSHORT e = 0; pLevel != nullptr && e < pLevel->GetTaskCount(); ++e) {
            const _XLTE* pEntry = pLevel->GetTaskEntry(e);
            XTask* pTask = pEntry != nullptr && pEntry->nTaskIndex < nTasks ? GetTask(pEntry->nTaskIndex) : nullptr;
            XDWORD dwFactor = 0;
            if (pTask != nullptr)
                pTask->GetTimingParams(&dwFactor, nullptr, nullptr);
            if (dwFactor == 0)
                return Refuse(pStream, XR_INVALID_FORMAT);
        }
    }
    const XSHORT rCheck = CheckConfiguration();
    if (rCheck != XR_OK)
        return Refuse(pStream, rCheck);

    // The used-class table: exactly the classes of the objects written, numbered in registry
    // (class-identifier) order.
    g_Registry.ClearUsedFlags(0);
    bool bClasses = true;
    for (XSHORT d = 0; d < nDrivers && bClasses; ++d) {
        bClasses = AddUsedClasses(m_pDrivers[d].pDriver);
        for (XSHORT t = 0; t < GetIOTaskCount(d) && bClasses; ++t)
            bClasses = AddUsedClasses(GetIOTask(d, t));
    }
    for (XSHORT l = 0; l < nLevels && bClasses; ++l)
        bClasses = AddUsedClasses(m_ppLevels[l]);
    for (XSHORT t = 0; t < nTasks && bClasses; ++t)
        bClasses = AddUsedClasses(m_ppTasks[t]);
    // An archive core is written through the archive layer; without it the core cannot be.
    if (bClasses && m_pArcCore != nullptr)
        bClasses = AddUsedClasses(ArcCoreObject(m_pArcCore)) && ArcCoreObject(m_pArcCore) != nullptr;
    if (bClasses)
        bClasses = AddUsedClasses(m_pQuickTask);
    if (!bClasses) {
        XDPRINT(kPrintError, u"%s", u"Executive: configuration holds an object of an unregistered class\n");
        return Refuse(pStream, XR_CLASS_NOT_REGISTERED);
    }
    g_Registry.MakeUsedIndices();

    // Version text and record: the runtime's, with the executive's target.
    const _XV& v = g_xvRuntime;
    XCHAR sVersion[160];
    XLONG nLen = xsnprintf(sVersion, 159, u"Version %i.%02i.%i Revision %i%s, Target %i, Date %04i-%02i-%02i",
                           v.nMajor, v.nMinor, v.nRelease, v.nBuild < 0 ? -v.nBuild : v.nBuild,
                           v.nBuild < 0 ? u" - DEBUG" : u"", m_nDeviceCode, v.nYear, v.nMonth, v.nDay);
    if (nLen < 0)
        nLen = xstrlen(sVersion);
    sVersion[nLen] = 0x1A;
    sVersion[nLen + 1] = 0;
    n += pStream->WriteShortString(sVersion);
    const XSHORT aVersion[8] = {v.nMajor, v.nMinor, v.nRelease, v.nBuild, v.nYear, v.nMonth, v.nDay, m_nDeviceCode};
    for (const XSHORT& w : aVersion)
        n += pStream->WriteXS(&w);
    n += pStream->WriteXLG(&m_tsCompilation);
    n += pStream->WriteXLG(&m_tsDownload);
    n += pStream->WriteXLG(&m_llBaseTick);
    n += pStream->WriteXS(&nModules);
    n += pStream->WriteXS(&nDrivers);
    n += pStream->WriteXS(&nLevels);
    n += pStream->WriteXS(&nTasks);

    progress(u"built in modules");
    XSHORT nBuiltIn = g_Registry.GetBuiltInModuleCount();
    if (nBuiltIn < 0 || nBuiltIn > g_Registry.GetModuleCount())
        nBuiltIn = 0;
    n += pStream->WriteXS(&nBuiltIn);
    for (XSHORT i = 0; i < nBuiltIn; ++i)
        n += pStream->WriteShortString(g_Registry.GetModuleName(i));

    progress(u"external modules");
    for (XSHORT i = 0; i < nModules; ++i)
        n += pStream->WriteShortString(m_pModules[i].pszName != nullptr ? m_pModules[i].pszName : u"");

    progress(u"registry object table");
    const XSHORT nUsed = g_Registry.GetUsedObjectCount();
    n += pStream->WriteXS(&nUsed);
    for (XSHORT u = 0; u < nUsed; ++u) {
        const _XCLSID* pId = g_Registry.GetUsedObjectClsid(u);
        if (pId == nullptr)
            return Refuse(pStream, XR_CLASS_NOT_REGISTERED);
        n += pStream->WriteXCLSID(pId);
    }

    progress(u"drivers");
    for (XSHORT d = 0; d < nDrivers; ++d) {
        const _XIODP& p = m_pDrivers[d];
        n += pStream->WriteXDW(&p.dwTickFactor);
        n += pStream->WriteXL(&p.lStackSize);
        n += pStream->WriteXS(&p.nPriority);
        n += pStream->WriteShortString(p.pszName1 != nullptr ? p.pszName1 : u"");
        n += pStream->WriteShortString(p.pszPrefix != nullptr ? p.pszPrefix : u"");
        n += pStream->WriteShortString(p.pszName3 != nullptr ? p.pszName3 : u"");
    }
    if (Failed(pStream))
        return pStream->GetErrorCode();
    for (XSHORT d = 0; d < nDrivers; ++d) {
        if (WriteObject(pStream, m_pDrivers[d].pDriver, &n) != XR_OK)
            return pStream->GetErrorCode();
        const XSHORT nIOTasks = GetIOTaskCount(d);
        n += pStream->WriteXS(&nIOTasks);
        for (XSHORT t = 0; t < nIOTasks; ++t) {
            if (WriteObject(pStream, GetIOTask(d, t), &n) != XR_OK)
                return pStream->GetErrorCode();
        }
    }

    progress(u"levels");
    for (XSHORT l = 0; l < nLevels; ++l) {
        if (WriteObject(pStream, m_ppLevels[l], &n) != XR_OK)
            return pStream->GetErrorCode();
    }

    progress(u"tasks");
    for (XSHORT t = 0; t < nTasks; ++t) {
        if (WriteObject(pStream, m_ppTasks[t], &n) != XR_OK)
            return pStream->GetErrorCode();
    }

    XDPRINT(kPrintProgress, u"XExecutive::XSave() Before quick task: nBytes = %i\n", n);
    if (WriteObject(pStream, m_pQuickTask, &n) != XR_OK)
        return pStream->GetErrorCode();

    progress(u"archives");
    if (WriteObject(pStream, ArcCoreObject(m_pArcCore), &n) != XR_OK)
        return pStream->GetErrorCode();
    XSHORT nArc = m_nStoredArcIDCount;
    const XSHORT nHeld = (m_pArcIDs != nullptr && m_nArcIDCount > 0) ? m_nArcIDCount : 0;
    if (nArc < 0)
        nArc = 0;
    if (nArc > nHeld)
        nArc = nHeld;
    n += pStream->WriteXS(&nArc);
    for (XSHORT i = 0; i < nArc; ++i) {
        const _DAII& a = m_pArcIDs[i];
        bool bFirst = false, bLast = false;
        ArrayIndexesOf(a.wTask, a.wItem, &bFirst, &bLast);
        n += pStream->WriteXW(&a.wArcID);
        n += pStream->WriteXW(&a.wTask);
        n += pStream->WriteXS(&a.nBlock);
        n += pStream->WriteXW(&a.wItem);
        if (bFirst)
            n += pStream->WriteXL(&a.lFirst);
        if (bLast)
            n += pStream->WriteXL(&a.lLast);
    }
    XDPRINT(kPrintProgress, u"XExecutive::XSave() Finished: nBytes = %i, error = %i\n", n,
            static_cast<int>(pStream->GetErrorCode()));
    return pStream->Return(n);
}

// ---- Load -------------------------------------------------------------------------------

XLONG XExecutive::XLoad(GMemStream* pStream)
{
    if (pStream == nullptr)
        return XR_INVALID_PARAM;
    StreamScope scope(this);
    XDPRINT(kPrintProgress, u"%s", u"XExecutive::XLoad: Registry Locked\n");
    XLONG n = 0;
    auto progress = [&](const XCHAR* sWhat) {
        XDPRINT(kPrintProgress, u"XExecutive::XLoad() Before %s: nBytes = %i, error = %i\n", sWhat, n,
                static_cast<int>(pStream->GetErrorCode()));
    };
    if (GetStatus() != 0 || m_nLastModule >= 0 || m_nLastDriver >= 0 || m_nLastLevel >= 0 || m_nLastTask >= 0 ||
        m_pQuickTask != nullptr)
        return Refuse(pStream, XR_INVALID_CONTEXT);  // a load goes into a new, empty executive

    // Version: major and minor must be the runtime's.
    XCHAR* sText = nullptr;
    n += pStream->ReadShortString(&sText);
    deletestr(sText);
    XSHORT aVersion[8] = {};
    for (XSHORT& w : aVersion)
        n += pStream->ReadXS(&w);
    if (Failed(pStream))
        return pStream->GetErrorCode();
    if (aVersion[0] != g_xvRuntime.nMajor || aVersion[1] != g_xvRuntime.nMinor)
        return Refuse(pStream, XR_INVALID_VERSION);
    m_nDeviceCode = aVersion[7];

    n += pStream->ReadXLG(&m_tsCompilation);
    n += pStream->ReadXLG(&m_tsDownload);
    n += pStream->ReadXLG(&m_llBaseTick);
    XSHORT nModules = 0, nDrivers = 0, nLevels = 0, nTasks = 0;
    n += pStream->ReadXS(&nModules);
    n += pStream->ReadXS(&nDrivers);
    n += pStream->ReadXS(&nLevels);
    n += pStream->ReadXS(&nTasks);
    if (Failed(pStream))
        return pStream->GetErrorCode();
    if (!XTickBaseInRange(m_llBaseTick)) {
        // A base tick the timer cannot serve (or one that overflows its deadlines) would
        // leave the device with a clock that is wrong or a timer thread that only spins.
        XDPRINT(kPrintError, u"Executive: base tick %I64d ns is outside %I64d..%I64d ns; configuration refused\n",
                static_cast<long long>(m_llBaseTick), static_cast<long long>(XTIMER_MIN_TICK_BASE_NS),
                static_cast<long long>(XTIMER_MAX_TICK_BASE_NS));
        return Refuse(pStream, XR_INVALID_FORMAT);
    }
    if (nModules < 0 || nModules > GRegistry::MAX_MODULES || nDrivers < 0 || nDrivers > XMAX_IODRIVERS ||
        nLevels < 0 || nTasks < 0 || nTasks > XMAX_EXEC_TASKS)
        return Refuse(pStream, XR_INVALID_FORMAT);
    if ((nModules > 0 && !SetModuleCount(nModules)) || (nDrivers > 0 && !SetIODriverCount(nDrivers)) ||
        (nLevels > 0 && !SetLevelCount(nLevels)) || (nTasks > 0 && !SetTaskCount(nTasks)))
        return Refuse(pStream, XR_NO_MEMORY);

    // Built-in module names of the writer: read and looked up; the result is not used.
    progress(u"built in modules");
    XSHORT nBuiltIn = 0;
    n += pStream->ReadXS(&nBuiltIn);
    if (Failed(pStream))
        return pStream->GetErrorCode();
    if (nBuiltIn < 0)
        return Refuse(pStream, XR_INVALID_FORMAT);
    for (XSHORT i = 0; i < nBuiltIn; ++i) {
        XCHAR* sName = nullptr;
        n += pStream->ReadShortString(&sName);
        if (Failed(pStream) || sName == nullptr) {
            deletestr(sName);
            return Refuse(pStream, XR_NO_MEMORY);
        }
        g_Registry.FindModuleByName(sName);
        deletestr(sName);
    }

    // External modules: each is loaded as a plug-in unless it is registered already.
    progress(u"external modules");
    for (XSHORT i = 0; i < nModules; ++i) {
        XCHAR* sName = nullptr;
        n += pStream->ReadShortString(&sName);
        if (Failed(pStream) || sName == nullptr) {
            deletestr(sName);
            return Refuse(pStream, XR_NO_MEMORY);
        }
        XSHORT r = AddModule(sName);
        deletestr(sName);
        if (r < 0)
            return Refuse(pStream, r == XR_NO_MEMORY ? XR_NO_MEMORY : XR_INVALID_FORMAT);
        r = LoadModule(i);
        if (XIsError(r)) {
            XDPRINT(kPrintError, u"Executive: unable to load module '%s', error = %i\n", GetModuleName(i),
                    static_cast<int>(r));
            return Refuse(pStream, r);
        }
    }

    // The used-class table: class reference k names the k-th class id.
    progress(u"registry object table");
    XSHORT nUsed = 0;
    n += pStream->ReadXS(&nUsed);
    if (Failed(pStream))
        return pStream->GetErrorCode();
    if (nUsed < 0 || nUsed > GRegistry::MAX_CLASSES)
        return Refuse(pStream, XR_INVALID_FORMAT);
    g_Registry.ClearUsedFlags(0);
    for (XSHORT u = 0; u < nUsed; ++u) {
        _XCLSID id{};
        n += pStream->ReadXCLSID(&id);
        if (Failed(pStream))
            return pStream->GetErrorCode();
        if (!g_Registry.AddUsedObject(&id)) {
            XCHAR sId[40];
            xsnprintf(sId, 40, u"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(id.Data1),
                      static_cast<unsigned>(id.Data2), static_cast<unsigned>(id.Data3), id.Data4[0], id.Data4[1],
                      id.Data4[2], id.Data4[3], id.Data4[4], id.Data4[5], id.Data4[6], id.Data4[7]);
            XDPRINT(kPrintError, u"Executive: object '%s' not available\n", sId);
            return Refuse(pStream, XR_UNKNOWN_CLASS);
        }
        // A class listed twice would shift every later position.
        if (g_Registry.GetUsedObjectCount() != u + 1)
            return Refuse(pStream, XR_INVALID_FORMAT);
    }

    // Driver parameter records.
    XDPRINT(kPrintProgress, u"XExecutive::XLoad() Before drivers: nBytes = %i\n, error = %i", n,
            static_cast<int>(pStream->GetErrorCode()));
    for (XSHORT d = 0; d < nDrivers; ++d) {
        XDWORD dwTickFactor = 0;
        XLONG lStack = 0;
        XSHORT nPriority = 0;
        XCHAR* asName[3] = {nullptr, nullptr, nullptr};
        n += pStream->ReadXDW(&dwTickFactor);
        n += pStream->ReadXL(&lStack);
        n += pStream->ReadXS(&nPriority);
        for (XCHAR*& s : asName)
            n += pStream->ReadShortString(&s);
        XLONG r = XR_OK;
        if (Failed(pStream))
            r = pStream->GetErrorCode();
        else if (asName[0] == nullptr || asName[1] == nullptr || asName[2] == nullptr)
            r = XR_NO_MEMORY;
        else if (lStack < 0)
            r = XR_INVALID_FORMAT;
        else
            r = AddIODriver(dwTickFactor, lStack, nPriority, asName[0], asName[1], asName[2]);
        for (XCHAR*& s : asName)
            deletestr(s);
        if (r < 0)
            return Refuse(pStream, r == XR_NO_MEMORY ? XR_NO_MEMORY : XR_INVALID_FORMAT);
    }

    // Drivers and their tasks.
    for (XSHORT d = 0; d < nDrivers; ++d) {
        GObject* pObj = nullptr;
        if (ReadObject(pStream, &pObj, &n) != XR_OK)
            return pStream->GetErrorCode();
        XIODriver* pDriver = dynamic_cast<XIODriver*>(pObj);
        if (pDriver == nullptr || (FlagsOf(pObj) & XCF_IO_DRIVER) == 0) {
            delete pObj;
            return Refuse(pStream, XR_INVALID_FORMAT);
        }
        SetIODriver(d, pDriver);
        XSHORT nIOTasks = 0;
        n += pStream->ReadXS(&nIOTasks);
        if (Failed(pStream))
            return pStream->GetErrorCode();
        if (nIOTasks < 0 || nIOTasks > XMAX_IOTASKS)
            return Refuse(pStream, XR_INVALID_FORMAT);
        if (nIOTasks > 0 && !SetIOTaskCount(d, nIOTasks))
            return Refuse(pStream, XR_NO_MEMORY);
        for (XSHORT t = 0; t < nIOTasks; ++t) {
            if (ReadObject(pStream, &pObj, &n) != XR_OK)
                return pStream->GetErrorCode();
            XIODrvTask* pTask = dynamic_cast<XIODrvTask*>(pObj);
            if (pTask == nullptr || (FlagsOf(pObj) & XCF_QUICK_TASK) == 0) {
                delete pObj;
                return Refuse(pStream, XR_INVALID_FORMAT);
            }
            const XSHORT r = AddIOTask(d, pTask);
            if (GetIOTask(d, t) != pTask)
                delete pTask;  // not taken by the driver
            if (XIsError(r))
                return Refuse(pStream, r);
        }
    }

    // Levels: a missing one is skipped.
    progress(u"levels");
    for (XSHORT l = 0; l < nLevels; ++l) {
        GObject* pObj = nullptr;
        if (ReadObject(pStream, &pObj, &n) != XR_OK)
            return pStream->GetErrorCode();
        if (pObj == nullptr)
            continue;
        XLevel* pLevel = dynamic_cast<XLevel*>(pObj);
        if (pLevel == nullptr) {
            delete pObj;
            return Refuse(pStream, XR_INVALID_FORMAT);
        }
        AddExecLevel(pLevel);
    }

    // Level tasks, each bound to the first level that lists it; a task that no level lists
    // stays bound to itself alone and is never dispatched.
    progress(u"tasks");
    for (XSHORT t = 0; t < nTasks; ++t) {
        GObject* pObj = nullptr;
        if (ReadObject(pStream, &pObj, &n) != XR_OK)
            return pStream->GetErrorCode();
        XTask* pTask = dynamic_cast<XTask*>(pObj);
        if (pTask == nullptr || (FlagsOf(pObj) & XCF_LEVEL_TASK) == 0) {
            delete pObj;
            return Refuse(pStream, XR_INVALID_FORMAT);
        }
        const XSHORT nIndex = AddExecTask(pTask);
        if (nIndex < 0) {
            delete pTask;
            return Refuse(pStream, XR_INVALID_FORMAT);
        }
        for (XSHORT l = 0; l < m_nLevelCount; ++l) {
            XLevel* pLevel = GetLevel(l);
            if (pLevel != nullptr && pLevel->FindTask(nIndex) >= 0) {
                const XSHORT r = pTask->SetTaskOwners(pTask, pLevel);
                if (XIsError(r))
                    return Refuse(pStream, r);
                break;
            }
        }
    }

    XDPRINT(kPrintProgress, u"XExecutive::XLoad() Before quick task: nBytes = %i, error = %i\n", n,
            static_cast<int>(pStream->GetErrorCode()));
    {
        GObject* pObj = nullptr;
        if (ReadObject(pStream, &pObj, &n) != XR_OK)
            return pStream->GetErrorCode();
        if (pObj != nullptr) {
            XQuickTask* pQuick = dynamic_cast<XQuickTask*>(pObj);
            if (pQuick == nullptr || (FlagsOf(pObj) & XCF_QUICK_TASK) == 0) {
                delete pObj;
                return Refuse(pStream, XR_INVALID_FORMAT);
            }
            const XSHORT r = AddQuickTask(pQuick);
            if (XIsError(r))
                return Refuse(pStream, r);
        }
    }

    // Every level fills its entries from the task table.
    for (XSHORT l = 0; l < m_nLevelCount; ++l) {
        XLevel* pLevel = GetLevel(l);
        if (pLevel != nullptr && XIsError(pLevel->UpdateTaskTimingParams()))
            return Refuse(pStream, XR_INVALID_FORMAT);
    }

    // Archive core: the missing object, or an archive core.
    progress(u"archives");
    {
        GObject* pObj = nullptr;
        if (ReadObject(pStream, &pObj, &n) != XR_OK)
            return pStream->GetErrorCode();
        if (pObj != nullptr) {
            ACore* pCore = ArcCoreFromObject(pObj);
            if (pCore == nullptr) {
                delete pObj;
                return Refuse(pStream, XR_INVALID_FORMAT);
            }
            if (m_pArcCore != nullptr) {
                delete pObj;
                return Refuse(pStream, XR_INVALID_FORMAT);
            }
            AddArcCore(pCore);
        }
    }

    XSHORT nArc = 0;
    n += pStream->ReadXS(&nArc);
    if (Failed(pStream))
        return pStream->GetErrorCode();
    if (nArc < 0)
        return Refuse(pStream, XR_INVALID_FORMAT);
    delete[] m_pArcIDs;
    m_pArcIDs = nullptr;
    m_nArcIDCount = nArc;
    m_nStoredArcIDCount = nArc;
    if (nArc > 0) {
        m_pArcIDs = new (std::nothrow) _DAII[static_cast<size_t>(nArc)]();
        if (m_pArcIDs == nullptr) {
            m_nArcIDCount = -1;
            m_nStoredArcIDCount = 0;
            return Refuse(pStream, XR_NO_MEMORY);
        }
    }
    for (XSHORT i = 0; i < nArc; ++i) {
        _DAII& a = m_pArcIDs[i];
        a.lFirst = static_cast<XLONG>(0x80000000U);
        a.lLast = static_cast<XLONG>(0x80000000U);
        n += pStream->ReadXW(&a.wArcID);
        n += pStream->ReadXW(&a.wTask);
        n += pStream->ReadXS(&a.nBlock);
        n += pStream->ReadXW(&a.wItem);
        bool bFirst = false, bLast = false;
        ArrayIndexesOf(a.wTask, a.wItem, &bFirst, &bLast);
        if (bFirst)
            n += pStream->ReadXL(&a.lFirst);
        if (bLast)
            n += pStream->ReadXL(&a.lLast);
        if (Failed(pStream))
            return pStream->GetErrorCode();
    }

    // Task inputs name existing tasks and outputs; level entries name existing tasks.
    const XSHORT rCheck = CheckConfiguration();
    if (rCheck != XR_OK)
        return Refuse(pStream, rCheck);

    XDPRINT(kPrintProgress, u"XExecutive::XLoad() Finished: nBytes = %i, error = %i\n", n,
            static_cast<int>(pStream->GetErrorCode()));
    return pStream->Return(n);
}

XSHORT XExecutive::AutoSave() { return WriteConfigToFile(g_sCfgFilePath, XCFG_STREAM_SIZE, this, nullptr); }
