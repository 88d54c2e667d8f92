// Handlers of the configuration and diagnostics records of drivers, sequences, tasks, levels
// and the executive, and of block workspaces.
#include <type_traits>

#include "items/DBlockWS.h"
#include "items/DBrowser.h"
#include "items/DItemID.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DSideHold.h"
#include "protocol/DXdgRecords.h"

namespace {

// Either the executive-control right or the read right.
constexpr XDWORD kRecordRights = 0x21;
constexpr XDWORD kBlockRights = 0x20;

// The common part of the twelve record handlers: rights, the browser's getter, the reply.
template <typename R>
XSHORT ServeRecord(DCmdInterpreter* pIntp, const DItemID& id, XSHORT (DBrowser::*pfnGet)(const DItemID*, R*),
                   XLONG (*pfnSave)(GMemStream*, const R*))
{
    if (!pIntp->Authorised(kRecordRights)) return XR_ACCESS_DENIED;
    R rec{};
    XSHORT r = (pIntp->GetBrowser()->*pfnGet)(&id, &rec);
    if (r == 0) {
        DXdgStream* s = pIntp->GetStream();
        DSideHold hold(s, true);
        if (!hold.Held()) {
            r = XR_OS_ERROR;
        } else {
            const XLONG n = pfnSave(s, &rec);
            if (XIsError(s->GetErrorCode()))
                r = s->GetErrorCode();
            else
                s->SetRepDataSize(n);
        }
    }
    if constexpr (std::is_same_v<R, _RGDC>) DClean_RPL_GET_IODRV_CFG(&rec);
    return r;
}

}  // namespace

XSHORT DCmdInterpreter::ReadWholeItemID(DItemID* pID)
{
    const XSHORT r = ReadItemID(pID);
    if (r != 0) return r;
    return pID->GetStreamSize() == m_lDataSize ? XSHORT(0) : XSHORT(XR_ASSERTION);
}

#define DIAG_RECORD_HANDLER(Handler, Getter, Record)                                  \
    XSHORT DCmdInterpreter::Handler()                                                 \
    {                                                                                 \
        DItemID id;                                                                   \
        const XSHORT r = ReadWholeItemID(&id);                                        \
        if (r != 0) return r;                                                         \
        return ServeRecord(this, id, &DBrowser::Getter, DSave_##Record);              \
    }

DIAG_RECORD_HANDLER(IntpGetIODrvCfg, GetIODrvCfg, RPL_GET_IODRV_CFG)
DIAG_RECORD_HANDLER(IntpGetIODrvDgn, GetIODrvDgn, RPL_GET_IODRV_DGN)
DIAG_RECORD_HANDLER(IntpGetSeqCfg, GetSeqCfg, RPL_GET_SEQ_CFG)
DIAG_RECORD_HANDLER(IntpGetSeqDgn, GetSeqDgn, RPL_GET_SEQ_DGN)
DIAG_RECORD_HANDLER(IntpGetTaskCfg, GetTaskCfg, RPL_GET_TASK_CFG)
DIAG_RECORD_HANDLER(IntpGetTaskDgn, GetTaskDgn, RPL_GET_TASK_DGN)
DIAG_RECORD_HANDLER(IntpGetQTaskCfg, GetQTaskCfg, RPL_GET_QTASK_CFG)
DIAG_RECORD_HANDLER(IntpGetQTaskDgn, GetQTaskDgn, RPL_GET_QTASK_DGN)
DIAG_RECORD_HANDLER(IntpGetLevelCfg, GetLevelCfg, RPL_GET_LEVEL_CFG)
DIAG_RECORD_HANDLER(IntpGetLevelDgn, GetLevelDgn, RPL_GET_LEVEL_DGN)
DIAG_RECORD_HANDLER(IntpGetExecCfg, GetExecCfg, RPL_GET_EXEC_CFG)
DIAG_RECORD_HANDLER(IntpGetExecDgn, GetExecDgn, RPL_GET_EXEC_DGN)

#undef DIAG_RECORD_HANDLER

XSHORT DCmdInterpreter::IntpGetBlock()
{
    DItemID id;
    XWORD wParts = 0;
    XLONG n;
    {
        DSideHold hold(m_pStream, false);
        if (!hold.Held()) return XR_OS_ERROR;
        n = id.DLoad(m_pStream);
        n += m_pStream->ReadXW(&wParts);
    }
    if (XIsError(m_pStream->GetErrorCode())) return m_pStream->GetErrorCode();
    if (n != m_lDataSize) return XR_ASSERTION;
    if (!Authorised(kBlockRights)) return XR_ACCESS_DENIED;
    DBlockWS ws(m_pBrowser, &id, wParts);
    XSHORT r = ws.ConstructorResult();
    if (r != 0) return r;
    r = ws.GetWSValues();
    if (r != 0 && r != XR_FALSE) return r;
    DSideHold hold(m_pStream, true);
    if (!hold.Held()) return XR_OS_ERROR;
    const XLONG lSaved = ws.DSave(m_pStream);
    return ReplyDone(lSaved, r);
}
