// MCP_CamTableSelect and the evaluation of a table block by reference (McCamTable.h).
#include "McCamTable.h"

#include "axis/McLiveSet.h"
#include "blocks/XBlockDefCycle.h"
#include "platform/XPrint.h"

// Keeps a cam table in a block's own arrays and hands it to coupling blocks as a bare reference. A
// rising Execute latches the periodic flag, clears the last error and runs the check that decides
// whether the reference goes out; later parameter changes repeat that check. Whoever holds the
// reference resolves it against the list of live tables before reading through it. The remaining
// functions move ramp-in coefficients to and from block states, gate trace output and stop a slave
// that failed to join.
template class XBlockDef<MCP_CamTableSelect>;

namespace {
using LiveTables = McLiveSet<MCP_CamTableSelect>;
}  // namespace

MCP_CamTableSelect::MCP_CamTableSelect() { LiveTables::Add(this); }
MCP_CamTableSelect::~MCP_CamTableSelect() { LiveTables::Remove(this); }

McCamTable MCP_CamTableSelect::Table() const
{
    // The result points into the block's arrays instead of copying them, so it must not outlive
    // the block; a negative count leaves its pointer null.
    McCamTable t;
    t.alg = XInLong(this, IN_ALG);
    t.n = XInLong(this, IN_CSEG);
    // Latched at the rising edge: unlike alg and cSeg, a changed Periodic input waits for the next
    // one.
    t.periodic = XStatBool(this, ST_PER);
    const _XABV* pM = GetArrAddr(ARR_M);
    const _XABV* pS = GetArrAddr(ARR_S);
    t.mCount = McCamArrCount(pM);
    t.sCount = McCamArrCount(pS);
    t.m = t.mCount >= 0 ? reinterpret_cast<const double*>(pM->pData) : nullptr;
    t.s = t.sCount >= 0 ? reinterpret_cast<const double*>(pS->pData) : nullptr;
    return t;
}

XSHORT MCP_CamTableSelect::OnParamChange()
{
    XBlock::OnParamChange();  // clears the written marks
    XLONG err = XStatLong(this, ST_ERR);
    if (XIsError(static_cast<XSHORT>(err)))
        return XR_OK;  // a failed table is checked again only after the next rising edge
    // The acceleration warning is printed only when the last check found nothing.
    err = McCamValidate(Table(), err == XR_OK);
    XSetStatLong(this, ST_ERR, err);
    // With Execute low, a table that passes leaves the output as it was, so a reference published
    // earlier stays out.
    if (XIsError(static_cast<XSHORT>(err)))
        McSetOutRef(this, OUT_TABLE, nullptr);
    else if (XStatBool(this, ST_EXEC))
        McSetOutRef(this, OUT_TABLE, this);
    return XR_OK;
}

XSHORT MCP_CamTableSelect::Start(XBYTE bWarm)
{
    if (!bWarm) {
        XSetStatBool(this, ST_EXEC, false);
        XSetStatLong(this, ST_ERR, XR_OK);
        McSetOutRef(this, OUT_TABLE, nullptr);
    }
    return XR_OK;
}

XSHORT MCP_CamTableSelect::Step()
{
    const bool bExec = XInBool(this, IN_EXECUTE);
    if (bExec && !XStatBool(this, ST_EXEC)) {
        // Set before OnParamChange, which publishes the block only while this state holds.
        XSetStatBool(this, ST_EXEC, true);
        XSetStatBool(this, ST_PER, XInBool(this, IN_PERIODIC));
        // With an old error still stored, OnParamChange would return early and a corrected table
        // could never pass.
        XSetStatLong(this, ST_ERR, XR_OK);
        if (XIsError(UpdateInputs()))
            return XR_INPUT_ERROR;
        OnParamChange();
    }
    McPassRef(this, IN_MASTER, OUT_MASTER);
    McPassRef(this, IN_SLAVE, OUT_SLAVE);
    const XLONG err = XStatLong(this, ST_ERR);
    // A warning is no error, so Done can be set with a nonzero ErrorID; Done and Error drop with
    // Execute, while ErrorID keeps the code.
    XSetOutBool(this, OUT_DONE, bExec && !XIsError(static_cast<XSHORT>(err)));
    XSetOutBool(this, OUT_BUSY, false);
    XSetOutBool(this, OUT_ERROR, bExec && XIsError(static_cast<XSHORT>(err)));
    XSetOutLong(this, OUT_ERROR_ID, err);
    XSetStatBool(this, ST_EXEC, bExec);
    return XR_OK;
}

const MCP_CamTableSelect* McCamTableFromRef(const XBlock* pBlock, const void* pRef, McLiveMemo* pMemo)
{
    if (pRef == nullptr || !(pMemo != nullptr ? LiveTables::Has(pRef, pMemo) : LiveTables::Has(pRef)))
        return nullptr;
    const auto* pTable = static_cast<const MCP_CamTableSelect*>(pRef);
    // One sequence, one task; else the tasks are found by walking up.
    if (pTable->GetOwnerSeq() == pBlock->GetOwnerSeq() || pTable->GetOwnerTask() == pBlock->GetOwnerTask())
        return pTable;  // one task, one executive
    return pTable->GetOwnerExec() == pBlock->GetOwnerExec() ? pTable : nullptr;
}

XSHORT mcCamEvaluate(const XBlock* pCaller, const void* pTable, double x, McCamPoint* pOut)
{
    const MCP_CamTableSelect* pCt = McCamTableFromRef(pCaller, pTable);
    if (pCt == nullptr)
        return XR_MC_FAILURE;
    return McCamEvaluate(pCt->Table(), x, pOut);
}

McRampIn McRampInLoad(const XBlock* b, XSHORT stR0, XSHORT stRt)
{
    McRampIn q;
    q.rt = XStatDouble(b, stRt);
    // The six coefficients must occupy consecutive states: i = 5 reads stR0 + 5.
    for (XSHORT i = 0; i < 6; ++i)
        q.r[i] = XStatDouble(b, static_cast<XSHORT>(stR0 + i));
    return q;
}

void McRampInStore(const XBlock* b, XSHORT stR0, XSHORT stRt, const McRampIn& q)
{
    XSetStatDouble(b, stRt, q.rt);
    for (XSHORT i = 0; i < 6; ++i)
        XSetStatDouble(b, static_cast<XSHORT>(stR0 + i), q.r[i]);
}

bool McTraceOn(const XBlock* b, XDWORD mask)
{
    return XPrintEnabled(mask) && (b->GetRTFlags() & XRTF_TRACE);
}

void McJoinFailed(OM_Axis* slave, XLONG code)
{
    slave->SetStL(OM_Axis::ST_ERR, code);
    slave->SetStL(OM_Axis::ST_STATE, MC_ERRORSTOP);
    slave->SetStRef(OM_Axis::ST_ACT_MOVE, slave);
}
