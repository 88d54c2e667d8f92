// Client commands of executive control: run, pause, swap, reboot, load the alternate
// executive, and the control status of an I/O driver.
#include "items/DItemID.h"
#include "protocol/DCmdGenerator.h"

namespace {

constexpr XLONG kLockMs = 1;

}  // namespace

XSHORT DCmdGenerator::RunExec(XSHORT* pnResult) { return Simple(pnResult, XDG_CMD_RUN_EXEC); }

XSHORT DCmdGenerator::PauseExec(XSHORT* pnResult) { return Simple(pnResult, XDG_CMD_PAUSE_EXEC); }

XSHORT DCmdGenerator::SwapExecs(XSHORT* pnResult) { return Simple(pnResult, XDG_CMD_SWAP_EXECS); }

XSHORT DCmdGenerator::RebootPlatform(XSHORT* pnResult) { return Simple(pnResult, XDG_CMD_REBOOT_PLATFORM); }

XSHORT DCmdGenerator::LoadAltExec(XSHORT* pnResult) { return Simple(pnResult, XDG_CMD_LOAD_ALT_EXEC); }

// Two outcomes come back separately: *pnResult tells whether the runtime carried out the command,
// *pnStatus what the driver answered. A driver's error code therefore arrives in *pnStatus with a
// successful command.
XSHORT DCmdGenerator::GetIOCtlStatus(XSHORT* pnResult, const DItemID& id, XDWORD dwCode, XSHORT* pnStatus)
{
    *pnResult = XR_ASSERTION;
    m_pStream->Reset(kLockMs);
    if (!m_pStream->WrLock(kLockMs)) return XR_OS_ERROR;
    // The body is the identifier plus 4 bytes of control code; the runtime refuses a request of
    // another size.
    _XDGCH h{XDG_CMD_GET_IOCTL_STATUS, 0, static_cast<XLONG>(id.GetStreamSize() + 4)};
    m_pStream->Write_CMD_HDR(&h);
    const _QIOC q{id, dwCode};
    DSave_CMD_GET_IOCTL_STATUS(m_pStream, &q);
    m_pStream->WrUnlock();
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    XSHORT r = Command(pnResult);
    // After a failure there is no status to read, and *pnStatus keeps its value.
    if (XIsError(r) || XIsError(*pnResult)) return r;
    if (!m_pStream->RdLock(kLockMs)) return XR_OS_ERROR;
    XSHORT nStatus = 0;
    m_pStream->ReadXS(&nStatus);
    m_pStream->RdUnlock();
    // The status is handed over only if the stream read it without error; pnStatus may be null.
    if (pnStatus != nullptr && !XIsError(m_pStream->GetErrorCode())) *pnStatus = nStatus;
    return Finish(pnResult, r);
}
