// Finite-state automaton ATMT: the cycle (pins and class constants are in the header).
#include "AtmtBlocks.h"

#include <cstring>

#include "blocks/XBlockDefCycle.h"
#include "common/XArrValue.h"
#include "platform/XPrint.h"

template class XBlockDef<ATMT>;

namespace {

constexpr XLONG kStates = ATMT::kStates;

inline bool IsState(XLONG s) { return s >= 0 && s < kStates; }

}  // namespace

XSHORT ATMT::CheckArrays(XLONG lRows)
{
    const _XABV* pTable = GetArrAddr(ARR_STT);
    XSHORT r = XArrCheckGeometry(pTable, XAV_BYTE, 0);
    if (r == XR_OK && lRows > pTable->lByteSize / kColumns)
        r = XR_RANGE_CHECK;
    if (r == XR_OK)
        r = XArrCheckGeometry(GetArrAddr(ARR_TOUTS), XAV_DOUBLE, kStates);
    return r;
}

XLONG ATMT::TableRows(XLONG ntr) const
{
    const XLONG lHeld = GetArrAddr(ARR_STT)->lByteSize / kColumns;
    return ntr < lHeld ? ntr : lHeld;
}

void ATMT::ReadRow(XLONG r, XLONG ntr, XLONG* s, XLONG* c, XLONG* next) const
{
    const _XABV* pTable = GetArrAddr(ARR_STT);
    *s = *XArrItemByte(pTable, r);
    *c = *XArrItemByte(pTable, r + ntr);
    *next = *XArrItemByte(pTable, r + 2 * ntr);
    if (!IsState(*s) || !IsState(*c) || !IsState(*next))
        *s = -1;  // a row naming a state or condition above 15 is passed over
}

bool ATMT::Fires(XLONG c) const { return IsState(c) && XInBool(this, static_cast<XSHORT>(IN_C0 + c)); }

void ATMT::SetQ(XLONG s, bool v)
{
    if (IsState(s))
        XSetPinBool(GetOutAddr(static_cast<XSHORT>(OUT_Q0 + s)), v);
}

void ATMT::ClearAllQ()
{
    for (XLONG s = 0; s < kStates; ++s)
        SetQ(s, false);
}

double ATMT::Timeout(XLONG s) const
{
    double dTout;  // the data may lie on any boundary
    std::memcpy(&dTout, XArrItem(GetArrAddr(ARR_TOUTS), s), sizeof(dTout));
    return dTout;
}
