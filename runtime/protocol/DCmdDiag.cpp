// Handlers of the configuration and diagnostics records of drivers, sequences, tasks, levels
// and the executive, and of block workspaces.
#include <type_traits>

#include "items/DBlockWS.h"
#include "items/DBrowser.h"
#include "items/DItemID.h"
#include "protocol/DCmdIntp.h"
#include "protocol/DXdgRecords.h"

namespace {

// The common part of the twelve record handlers: the browser's getter, the reply.
template <typename R>
XSHORT ServeRecord(DCmdInterpreter* pIntp, const DItemID& id, XSHORT (DBrowser::*pfnGet)(const DItemID*, R*),
                   XLONG (*pfnSave)(GMemStream*, const R*))
{
    // The record starts zeroed, so the clean-up below has defined contents to work on even when
    // the getter fails before filling it.
    R rec{};
    XSHORT r = (pIntp->GetBrowser()->*pfnGet)(&id, &rec);
    // The reply is written only after the getter returned 0; any other code goes back to the
    // caller with no record.
    if (r == 0) r = pIntp->WriteReply(0, [&](DXdgStream* s) { return pfnSave(s, &rec); });
    // The driver configuration needs a clean-up after saving, and it runs on the failure paths
    // too. The test is made at compile time because the clean function takes just this record
    // type.
    if constexpr (std::is_same_v<R, _RGDC>) DClean_RPL_GET_IODRV_CFG(&rec);
    return r;
}

}  // namespace

// The request must be one item identifier and nothing more: bytes left over after it give -101.
// Rights are checked last, once the request is known to be well formed.
XSHORT DCmdInterpreter::ReadWholeItemID(DItemID* pID, const DCmdRow& row)
{
    const XSHORT r = ReadItemID(pID);
    if (r != 0) return r;
    if (pID->GetStreamSize() != m_lDataSize) return XR_ASSERTION;
    return CheckRights(row);
}

// The getter and the save function must agree on the record type, since both determine R in
// ServeRecord; a mismatched pair does not compile.
#define DIAG_RECORD_HANDLER(Handler, Getter, Record)                                  \
    XSHORT DCmdInterpreter::Handler(const DCmdRow& row)                               \
    {                                                                                 \
        DItemID id;                                                                   \
        const XSHORT r = ReadWholeItemID(&id, row);                                   \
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

XSHORT DCmdInterpreter::IntpGetBlock(const DCmdRow& row)
{
    _QGB q{};
    XLONG n = 0;
    // n receives the size of the request as read, which CheckRequest then judges together with the
    // rights of the row.
    XSHORT r = ReadRequest(&n, [&](DXdgStream* s) { return DLoad_CMD_GET_BLOCK(s, &q); });
    if (r == 0) r = CheckRequest(n, row);
    if (r != 0) return r;
    DBlockWS ws(m_pBrowser, &q.ID, q.wParts);
    r = ws.ConstructorResult();
    if (r != 0) return r;
    r = ws.GetWSValues();
    // XR_FALSE is not a failure here: the workspace is still sent, and the code travels with it as
    // the result of the reply.
    if (r != 0 && r != XR_FALSE) return r;
    return WriteReply(r, [&](DXdgStream* s) { return ws.DSave(s); });
}
