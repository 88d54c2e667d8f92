// Start-up and shut-down of the runtime library.
#include "startup/XStartup.h"

#include "archives/ACore.h"
#include "archives/ALogArc.h"
#include "blocks/XBlock.h"
#include "blocks/XIOBlocks.h"
#include "blocks/XPseudoBlock.h"
#include "blocks/XRTObject.h"
#include "executive/XCore.h"
#include "executive/XSequence.h"
#include "executive/XTask.h"
#include "platform/XPrint.h"
#include "platform/XTime.h"
#include "platform/XTimer.h"
#include "protocol/DCliTbl.h"
#include "registry/GRegistry.h"
#include "streams/GMemStream.h"
#include "users/GAuth.h"

namespace {

constexpr XDWORD kPrintSteps = 0x80;
constexpr XDWORD kPrintInfo = 0x40;

// The steps of InitCore that ExitCore must end, one bit each.
enum : XDWORD {
    STEP_LOG_ARCHIVE = 0x0001,
    STEP_DPRINT = 0x0002,
    STEP_SYSTEM = 0x0004,
    STEP_CLASSES = 0x0008,  // object, stream, block, sequence, task and executive layers
    STEP_TIMER = 0x0010,
    STEP_STD_IO = 0x0020,
    STEP_ARC_CORE = 0x0040,
    STEP_PSEUDO = 0x0080,
    STEP_USERS = 0x0100,
    STEP_DCORE = 0x0200,
    STEP_BUILT_IN = 0x0400,  // built-in module count set: later modules are loaded ones
    STEP_UP = 0x0800,        // InitCore returned true
};

// Steps completed by InitCore; only the host's start-up thread changes it.
XDWORD s_dwSteps = 0;

// Holds the registry lock for InitCore and ExitCore and gives it back on every return.
class RegistryHold {
public:
    RegistryHold() { g_Registry.Lock(); }
    ~RegistryHold()
    {
        if (m_bHeld)
            g_Registry.Unlock();
    }
    void Release()
    {
        if (m_bHeld)
            g_Registry.Unlock();
        m_bHeld = false;
    }
    RegistryHold(const RegistryHold&) = delete;
    RegistryHold& operator=(const RegistryHold&) = delete;

private:
    bool m_bHeld = true;
};

// Loads one block library; success is logged, a failure only by the loader.
void LoadBlockLibrary(const XCHAR* sModule, const XCHAR* sFile, const XCHAR* sLoaded)
{
    if (!XIsError(g_Registry.LoadAndRegisterModule(sModule, sFile, 0)))
        XDPRINT(kPrintInfo, u"%s", sLoaded);
}

void Step(const XCHAR* sText) { XDPRINT(kPrintSteps, u"%s", sText); }

// Names the step of InitCore that failed (its own message may be under a mask not printed);
// false, for InitCore to return.
XBOOL Failed(const XCHAR* sStep)
{
    XDPRINT(0x10, u"InitCore: %s failed\n", sStep);
    return 0;
}

}  // namespace

XBOOL InitCore(XBYTE bFlag) { return InitCoreWithUsers(bFlag, nullptr, nullptr); }

XBOOL InitCoreWithUsers(XBYTE bFlag, XCoreUsersStep pfnUsers, void* pContext)
{
    if (s_dwSteps != 0) {
        XDPRINT(0x10, u"%s", u"InitCore: the core is already up\n");
        return 0;
    }
    if (!InitALogArc())
        return Failed(u"InitALogArc");
    s_dwSteps |= STEP_LOG_ARCHIVE;
    if (!InitDPrint())
        return Failed(u"InitDPrint");
    s_dwSteps |= STEP_DPRINT;
    InitALogArcDPrint();

    Step(u"Before InitXVersion\n");
    if (!InitXVersion())
        return Failed(u"InitXVersion");

    RegistryHold reg;
    const XSHORT nSystem = g_Registry.RegisterModule(u"SYSTEM");
    if (nSystem != 0) {
        if (nSystem > 0)
            g_Registry.UnregisterModule(nSystem);  // registered, but not as the first module
        return Failed(u"RegisterModule(SYSTEM)");
    }
    s_dwSteps |= STEP_SYSTEM;

    s_dwSteps |= STEP_CLASSES;
    Step(u"Before InitGObject\n");
    if (!InitGObject(&g_Registry))
        return Failed(u"InitGObject");
    Step(u"Before InitGStream\n");
    if (!InitGStream(&g_Registry))
        return Failed(u"InitGStream");
    Step(u"Before InitXRTObj\n");
    if (!InitXRTObj(&g_Registry))
        return Failed(u"InitXRTObj");
    Step(u"Before InitXBlock\n");
    if (!InitXBlock(&g_Registry))
        return Failed(u"InitXBlock");
    Step(u"Before InitXSeq\n");
    if (!InitXSeq(&g_Registry))
        return Failed(u"InitXSeq");
    Step(u"Before InitXTask\n");
    if (!InitXTask(&g_Registry))
        return Failed(u"InitXTask");
    Step(u"Before InitXExecutive\n");
    if (!InitXExecutive(&g_Registry))
        return Failed(u"InitXExecutive");

    if (bFlag != 0) {
        Step(u"Before InitXTimer\n");
        if (!InitXTimer())
            return Failed(u"InitXTimer");
        s_dwSteps |= STEP_TIMER;
    }

    Step(u"Before InitStdInOut\n");
    s_dwSteps |= STEP_STD_IO;
    if (!InitStdInOut(&g_Registry))
        return Failed(u"InitStdInOut");
    Step(u"Before InitACore\n");
    if (!InitACore(&g_Registry))
        return Failed(u"InitACore");
    s_dwSteps |= STEP_ARC_CORE;

    if (XIsError(g_Registry.RegisterModule(u"PSEUDO")))
        return Failed(u"RegisterModule(PSEUDO)");
    s_dwSteps |= STEP_PSEUDO;
    Step(u"Before InitInOut\n");
    if (!InitInOut(&g_Registry))
        return Failed(u"InitInOut");

    if (InitGAuth() != XR_OK)
        return Failed(u"InitGAuth");
    s_dwSteps |= STEP_USERS;
    if (pfnUsers != nullptr)
        pfnUsers(pContext);

    Step(u"Before InitDCore\n");
    if (!InitDCore(bFlag))
        return Failed(u"InitDCore");
    s_dwSteps |= STEP_DCORE;

    g_Registry.SetBuiltInModuleCount();
    s_dwSteps |= STEP_BUILT_IN;

    LoadBlockLibrary(u"BasicLib", u"BasicLib_T", u"Basic block library loaded\n");
    LoadBlockLibrary(u"ExtraLib", u"ExtraLib_T", u"Advanced block library loaded\n");
    LoadBlockLibrary(u"MotionLib", u"MotionLib_T", u"Motion control block library loaded\n");

    s_dwSteps |= STEP_UP;
    return 1;
}

XBOOL ExitCore(XBYTE)
{
    Step(u"ExitCore start\n");
    bool bOk = true;
    {
        RegistryHold reg;
        if (s_dwSteps & STEP_BUILT_IN) {
            const XSHORT nBuiltIn = g_Registry.GetBuiltInModuleCount();
            for (XSHORT i = static_cast<XSHORT>(g_Registry.GetModuleCount() - 1); i >= nBuiltIn && i >= 0; --i)
                g_Registry.UnregisterModule(i);
        }
        Step(u"ExitCore before DCore\n");
        if ((s_dwSteps & STEP_DCORE) && !ExitDCore((s_dwSteps & STEP_TIMER) ? 1 : 0))
            bOk = false;
        Step(u"ExitCore before GAuth\n");
        if (bOk && (s_dwSteps & STEP_USERS))
            ExitGAuth();
        Step(u"ExitCore before StdInOut\n");
        if (bOk && (s_dwSteps & STEP_STD_IO))
            bOk = ExitStdInOut() && ExitInOut();
        if (bOk && (s_dwSteps & STEP_PSEUDO))
            g_Registry.UnregisterModule(u"PSEUDO");
        Step(u"ExitCore before ACore\n");
        if (bOk && (s_dwSteps & STEP_ARC_CORE))
            bOk = ExitACore(&g_Registry);
        Step(u"ExitCore before target\n");
        // The timer is ended when InitCore created it, whatever the flag.
        if (bOk && (s_dwSteps & STEP_TIMER))
            bOk = ExitXTimer();
        Step(u"ExitCore before ExitXExec\n");
        if (bOk && (s_dwSteps & STEP_CLASSES))
            bOk = ExitXExecutive(&g_Registry) && ExitXTask(&g_Registry) && ExitXSeq(&g_Registry) &&
                  ExitXBlock(&g_Registry) && ExitXRTObj(&g_Registry);
        if (!bOk)
            return 0;  // the registry is released on the way out
        Step(u"ExitCore before ExitXStream\n");
        if (s_dwSteps & STEP_SYSTEM)
            g_Registry.UnregisterModule(u"SYSTEM");
    }
    // The version layer keeps nothing to release.
    Step(u"ExitCore finished\n");
    bool bLog = true;
    if (s_dwSteps & STEP_LOG_ARCHIVE)
        bLog = ExitALogArc();
    if (s_dwSteps & STEP_DPRINT)
        bLog = ExitDPrint() && bLog;
    s_dwSteps = 0;
    return bLog ? 1 : 0;
}
