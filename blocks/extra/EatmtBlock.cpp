// Extended finite-state automaton EATMT: the table and pin access of its cycle (the cycle
// itself is common/XAtmtCycle.h).
#include "EatmtBlock.h"

#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"

// Gives the cycle in XAtmtCycle its access to the block's pins and arrays: it checks the arrays,
// limits the row count, reads table rows, tests condition bits and writes the state indicators.
// CheckArrays has to pass first, since the other methods divide by the element size and copy
// elements without testing them again.
template class XBlockDef<EATMT>;

XSHORT EATMT::CheckArrays(XLONG)
{
    const XSHORT r = XArrCheckGeometry(GetArrAddr(ARR_STT), XAV_SHORT, 0);
    return r != XR_OK ? r : XArrCheckGeometry(GetArrAddr(ARR_TOUTS), XAV_DOUBLE, 0);
}

XLONG EATMT::TableRows(XLONG ntr) const
{
    const _XABV* pTable = GetArrAddr(ARR_STT);
    const XLONG lHeld = pTable->lByteSize / pTable->nElemSize / kColumns;
    return ntr < lHeld ? ntr : lHeld;
}

// Column k of row r is item r + k * ntr: with 4 rows, row 1 lies in items 1, 5 and 9. So ntr is
// the stride too, and r must stay below it.
void EATMT::ReadRow(XLONG r, XLONG ntr, XLONG* s, XLONG* c, XLONG* next) const
{
    // 16-bit elements on any boundary the configuration gave the data.
    const _XABV* pTable = GetArrAddr(ARR_STT);
    XSHORT v[kColumns];
    for (XLONG k = 0; k < kColumns; ++k)
        std::memcpy(&v[k], XArrItem(pTable, r + k * ntr), sizeof(XSHORT));
    *s = v[0];
    *c = v[1];
    *next = v[2];
}

bool EATMT::Fires(XLONG c) const
{
    const bool bNegated = c >= kNegated;
    if (bNegated)
        c -= kNegated;
    if (c < 0 || c >= kStates)
        return false;
    const XLONG word = XInLong(this, static_cast<XSHORT>(IN_C0 + c / 16));
    const bool bSet = ((static_cast<XDWORD>(word) >> (c % 16)) & 1u) != 0;
    return bSet != bNegated;
}

// State 37 gives word 2, bit 5, so 32 is written; with v false the word becomes 0.
void EATMT::SetQ(XLONG s, bool v)
{
    if (s >= 0 && s < kStates)
        XSetOutLong(this, static_cast<XSHORT>(OUT_Q0 + s / 16), v ? XLONG{1} << (s % 16) : 0);
}

void EATMT::ClearAllQ()
{
    for (XSHORT i = 0; i < 16; ++i)
        XSetOutLong(this, static_cast<XSHORT>(OUT_Q0 + i), 0);
}

double EATMT::Timeout(XLONG s) const
{
    const _XABV* pTouts = GetArrAddr(ARR_TOUTS);
    if (s >= pTouts->lByteSize / pTouts->nElemSize)
        return 0.0;
    double d;
    std::memcpy(&d, XArrItem(pTouts, s), sizeof(d));
    return d;
}
