// Handlers of the interpreter that control the runtime: run, pause and swap the executives,
// load the alternate executive from the configuration file, query a driver's control status,
// load modules and reboot the controller.
#include "executive/XConfigFile.h"
#include "executive/XCore.h"
#include "executive/XExecutive.h"
#include "executive/XIODriver.h"
#include "items/DBrowser.h"
#include "items/DItemID.h"
#include "platform/OSSystemControl.h"
#include "platform/XPrint.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DModList.h"
#include "registry/GRegistry.h"

namespace {

constexpr XDWORD kPrintErr = 0x100;
constexpr XDWORD kPrintInfo = 0x400;
// A status query with this bit in its control code ends a driver-control transfer.
constexpr XDWORD kIOCtlEndTransfer = 0x40000;

}  // namespace

XSHORT DCmdInterpreter::IntpRunExec(const DCmdRow& row)
{
    const XSHORT nCheck = CheckEmptyRequest(row);
    if (nCheck != 0) return nCheck;
    XExecsHold hold;
    if (g_pActExec == nullptr) return XR_UNEXPECTED_COMMAND;
    return StartActExec();
}

XSHORT DCmdInterpreter::IntpPauseExec(const DCmdRow& row)
{
    const XSHORT nCheck = CheckEmptyRequest(row);
    if (nCheck != 0) return nCheck;
    XExecsHold hold;
    if (g_pActExec == nullptr) return XR_UNEXPECTED_COMMAND;
    return StopActExec();
}

// A swap or load releases the interpreter lock before it takes the change lock: a change by
// another client, which holds that lock, gives its notice under every interpreter lock, this
// one's included, and so does this swap. The swap waits for a transfer of another client to
// end (the change lock) no longer than the change wait (then -116), not holding the
// executives' lock meanwhile.
XSHORT DCmdInterpreter::IntpSwapExecs(const DCmdRow& row)
{
    const XSHORT nCheck = CheckEmptyRequest(row);
    if (nCheck != 0) return nCheck;
    Unlocked unlocked(m_Lock);
    ChangeHold change(this);
    if (change.Result() != 0) return change.Result();
    {
        XExecsHold hold;
        if (g_pAltExec == nullptr) return XR_INVALID_CONTEXT;
    }
    const XSHORT nChange = GetChangingResult();
    if (nChange != 0) return nChange;
    // Every connection, this one included, holds -410 from here on. The alternate is looked
    // at again where it is exchanged: OrvCore's start-up read may have removed it meanwhile.
    const XSHORT nRes = SwapToAltExec();
    // The archive read cursors are made anew for the new active executive.
    if (!XIsError(nRes) && !ReallocateArcReadStates()) return XR_NO_MEMORY;
    return nRes;
}

XSHORT DCmdInterpreter::IntpLoadAltExec(const DCmdRow& row)
{
    const XSHORT nCheck = CheckEmptyRequest(row);
    if (nCheck != 0) return nCheck;
    Unlocked unlocked(m_Lock);
    ChangeHold change(this);
    if (change.Result() != 0) return change.Result();
    XExecsHold hold;
    ReallocAltExec(0, 0);
    const XSHORT nChange = GetChangingResult();
    if (nChange != 0) return nChange;
    const XSHORT nRes = ReadConfigFromFile(g_sCfgFilePath, XCFG_STREAM_SIZE, &g_pAltExec, 0, nullptr);
    if (XIsError(nRes)) ReallocAltExec(0, 0);
    return nRes;
}

XSHORT DCmdInterpreter::IntpGetIOCtlStatus(const DCmdRow& row)
{
    _QIOC q{};
    XLONG lBytes = 0;
    XSHORT r = ReadRequest(&lBytes, [&](DXdgStream* s) { return DLoad_CMD_GET_IOCTL_STATUS(s, &q); });
    if (r == 0) r = CheckRequest(lBytes, row);
    if (r != 0) return r;
    const DItemID& id = q.ID;
    const XDWORD dwCode = q.dwCode;
    if (lBytes != id.GetStreamSize() + 4) return XR_ASSERTION;

    XSHORT nStatus = 0;
    {
        // A driver of the alternate executive is reached only under the executives' lock.
        DExecGuard guard;
        if (!guard.Take(id.IsAlternative() != 0)) return XR_TIMEOUT;
        DItemPtrs ptrs;
        const XSHORT nKind = m_pBrowser->FindItemPtrs(&id, &ptrs);
        if (XIsError(nKind)) return nKind;
        const _XIODP* pPar = nKind == DIK_IODRV ? static_cast<const _XIODP*>(ptrs.GetData()) : nullptr;
        if (pPar == nullptr || pPar->pDriver == nullptr) return XR_INVALID_OBJECT_TYPE;
        XLONG lOutSize = 0;
        nStatus = pPar->pDriver->IOControl(dwCode, nullptr, 0, nullptr, &lOutSize);
    }
    if ((dwCode & kIOCtlEndTransfer) != 0 || XIsError(nStatus)) m_nDrvTransfer = 0;
    XDPRINT(kPrintInfo, u"DCmdInterpreter::IntpGetIOCtlStatus() nIOCtlStatus = %i\n", nStatus);

    const XSHORT nRes = WriteReply(0, [&](DXdgStream* s) { return s->WriteXS(&nStatus); });
    if (XIsError(nRes)) XDPRINT(kPrintErr, u"DCmdInterpreter::IntpGetIOCtlStatus() nRes = %i\n", nRes);
    return nRes;
}

// Each name is loaded as the plug-in of that module from the plug-in directory; the registry
// refuses a name that is not plain (a separator, "..", any character outside [A-Za-z0-9_])
// before the file system is touched, and that entry's result is -108.
XSHORT DCmdInterpreter::IntpRegisterModules(const DCmdRow& row)
{
    DModList list;
    XLONG lBytes = 0;
    XSHORT nRes = ReadRequest(&lBytes, [&](DXdgStream* s) { return list.DLoad(s, DMODLIST_NAMES, 1); });
    if (nRes != 0) return nRes;
    if (lBytes <= 0 || lBytes != m_lDataSize) return XR_ASSERTION;
    if (CheckRights(row) != 0) return XR_ACCESS_DENIED;
    nRes = list.LoadAndRegisterAllModules(&g_Registry);
    if (nRes != 0 && nRes != XR_FALSE) return nRes;
    return WriteReply(nRes, [&](DXdgStream* s) { return list.DSave(s, DMODLIST_RESULTS); });
}

// The platform hook refuses (-105) unless the runtime was started with the option that
// allows system control; a reboot that the system refused or that failed gives -111.
XSHORT DCmdInterpreter::IntpRebootPlatform(const DCmdRow& row)
{
    const XSHORT nCheck = CheckEmptyRequest(row);
    if (nCheck != 0) return nCheck;
    const XRESULT r = OSReboot();
    if (r == XR_NOT_IMPLEMENTED) return XR_NOT_IMPLEMENTED;
    return XIsError(r) ? XSHORT(XR_OS_ERROR) : XSHORT(0);
}
