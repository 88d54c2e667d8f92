// Request records of the diagnostic protocol, shared by the command generator and the
// interpreter.
#include "protocol/DXdgRecords.h"

#include "streams/GMemStream.h"

// Converts request records to and from the stream in saver and loader pairs, which must handle the
// same fields in the same order. Requests aimed at one object put its ID first, while the browse
// request puts its parent ID last. Each function returns the sum of the counts its stream calls
// gave and leaves error checks to the caller. The archive write requests share one head, and the
// trend read request nests the read state that the trend reply code defines.
XLONG DSave_CMD_SET_FLAGS(GMemStream* s, const _QSF* p)
{
    XLONG n = p->ID.DSave(s);
    n += s->WriteXW(&p->wMask);
    return n + s->WriteXW(&p->wValue);
}

XLONG DLoad_CMD_SET_FLAGS(GMemStream* s, _QSF* p)
{
    XLONG n = p->ID.DLoad(s);
    n += s->ReadXW(&p->wMask);
    return n + s->ReadXW(&p->wValue);
}

XLONG DSave_CMD_BROWSE_SYMBOL(GMemStream* s, const _QBS* p)
{
    XLONG n = s->WriteXS(&p->nPosition);
    n += s->WriteXS(&p->nCount);
    return n + p->Parent.DSave(s);
}

XLONG DLoad_CMD_BROWSE_SYMBOL(GMemStream* s, _QBS* p)
{
    XLONG n = s->ReadXS(&p->nPosition);
    n += s->ReadXS(&p->nCount);
    return n + p->Parent.DLoad(s);
}

XLONG DSave_CMD_SET_VALUE(GMemStream* s, const _QSV* p)
{
    // The ID is written in a statement of its own because C++ does not fix the order in which the
    // operands of + are evaluated. Joined into one expression, the value could reach the stream
    // before the ID.
    const XLONG n = p->ID.DSave(s);
    return n + s->WriteXAV(&p->Value);
}

XLONG DLoad_CMD_SET_VALUE(GMemStream* s, _QSV* p)
{
    const XLONG n = p->ID.DLoad(s);
    return n + s->ReadXAV(&p->Value);
}

XLONG DSave_CMD_SET_ARRAY(GMemStream* s, const _QSA* p)
{
    // Only the ID, nAux and lHead travel in this record; the elements are not part of it.
    XLONG n = p->ID.DSave(s);
    n += s->WriteXS(&p->nAux);
    return n + s->WriteXL(&p->lHead);
}

XLONG DLoad_CMD_SET_ARRAY(GMemStream* s, _QSA* p)
{
    XLONG n = p->ID.DLoad(s);
    n += s->ReadXS(&p->nAux);
    return n + s->ReadXL(&p->lHead);
}

XLONG DSave_CMD_GET_BLOCK(GMemStream* s, const _QGB* p)
{
    const XLONG n = p->ID.DSave(s);
    return n + s->WriteXW(&p->wParts);
}

XLONG DLoad_CMD_GET_BLOCK(GMemStream* s, _QGB* p)
{
    const XLONG n = p->ID.DLoad(s);
    return n + s->ReadXW(&p->wParts);
}

XLONG DSave_CMD_ARC_READ(GMemStream* s, const _QAR* p)
{
    const XLONG n = s->WriteXS(&p->nArc);
    return n + s->WriteXL(&p->lRoom);
}

XLONG DLoad_CMD_ARC_READ(GMemStream* s, _QAR* p)
{
    const XLONG n = s->ReadXS(&p->nArc);
    return n + s->ReadXL(&p->lRoom);
}

XLONG DSave_CMD_TRND_READ(GMemStream* s, const _QTR* p)
{
    const XLONG n = p->ID.DSave(s);
    // The nested state follows the ID and is written by the same function that serves the state
    // elsewhere, so its layout is kept in one place.
    return n + DSave_DTR_READ_STATE(s, &p->State);
}

XLONG DLoad_CMD_TRND_READ(GMemStream* s, _QTR* p)
{
    const XLONG n = p->ID.DLoad(s);
    return n + DLoad_DTR_READ_STATE(s, &p->State);
}

namespace {

// Head common to the alarm text and acknowledge requests. Each adds one field of its own after it,
// so a change here alters both layouts and needs its twin in LoadArcWriteHead.
XLONG SaveArcWriteHead(GMemStream* s, const _QAW* p)
{
    XLONG n = s->WriteXW(&p->wMask);
    n += s->WriteXW(&p->wSubLevel);
    return n + s->WriteXW(&p->wID);
}

XLONG LoadArcWriteHead(GMemStream* s, _QAW* p)
{
    XLONG n = s->ReadXW(&p->wMask);
    n += s->ReadXW(&p->wSubLevel);
    return n + s->ReadXW(&p->wID);
}

}  // namespace

XLONG DSave_CMD_ARC_WRITE_STRING_ALARM(GMemStream* s, const _QAW* p)
{
    const XLONG n = SaveArcWriteHead(s, p);
    return n + s->WriteShortString(p->pszText);
}

XLONG DLoad_CMD_ARC_WRITE_STRING_ALARM(GMemStream* s, _QAW* p)
{
    const XLONG n = LoadArcWriteHead(s, p);
    // pszText is passed on as it stands, with no free or reset before it, so the record should not
    // own a string at this point. lValue is left untouched.
    return n + s->ReadShortString(&p->pszText);
}

XLONG DSave_CMD_ARC_WRITE_ACKN(GMemStream* s, const _QAW* p)
{
    const XLONG n = SaveArcWriteHead(s, p);
    return n + s->WriteXL(&p->lValue);
}

XLONG DLoad_CMD_ARC_WRITE_ACKN(GMemStream* s, _QAW* p)
{
    const XLONG n = LoadArcWriteHead(s, p);
    // Only lValue follows the head in this form; pszText keeps whatever the caller put there.
    return n + s->ReadXL(&p->lValue);
}

XLONG DSave_CMD_GET_IOCTL_STATUS(GMemStream* s, const _QIOC* p)
{
    const XLONG n = p->ID.DSave(s);
    return n + s->WriteXDW(&p->dwCode);
}

XLONG DLoad_CMD_GET_IOCTL_STATUS(GMemStream* s, _QIOC* p)
{
    const XLONG n = p->ID.DLoad(s);
    return n + s->ReadXDW(&p->dwCode);
}

XLONG DSave_CMD_SET_PRINT_FLAGS(GMemStream* s, const _QSPF* p)
{
    const XLONG n = s->WriteXDW(&p->dwFlags);
    return n + s->WriteXW(&p->wSave);
}

XLONG DLoad_CMD_SET_PRINT_FLAGS(GMemStream* s, _QSPF* p)
{
    const XLONG n = s->ReadXDW(&p->dwFlags);
    return n + s->ReadXW(&p->wSave);
}
