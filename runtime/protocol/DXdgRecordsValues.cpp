// Records of the value and array replies.
#include "protocol/DXdgRecords.h"

#include "items/DItemID.h"
#include "streams/GMemStream.h"

namespace {

void Put16(XBYTE* p, XWORD w)
{
    p[0] = static_cast<XBYTE>(w >> 8);
    p[1] = static_cast<XBYTE>(w);
}

void Put32(XBYTE* p, XLONG l)
{
    const XDWORD d = static_cast<XDWORD>(l);
    Put16(p, static_cast<XWORD>(d >> 16));
    Put16(p + 2, static_cast<XWORD>(d));
}

XWORD Get16(const XBYTE* p) { return static_cast<XWORD>((p[0] << 8) | p[1]); }

XLONG Get32(const XBYTE* p) { return static_cast<XLONG>((static_cast<XDWORD>(Get16(p)) << 16) | Get16(p + 2)); }

}  // namespace

XLONG XdgPutItemID(XBYTE* p, const DItemID& id)
{
    Put16(p, id.GetTaskID());
    Put16(p + 2, static_cast<XWORD>(id.GetBlockID()));
    Put16(p + 4, id.GetItemID());
    if (id.IsArrElement() || id.IsArrSubArray()) Put32(p + 6, id.GetArrIndexID());
    if (id.IsArrSubArray()) Put32(p + 10, id.GetArrIndexLastID());
    return id.GetStreamSize();
}

XLONG XdgGetItemID(const XBYTE* p, XLONG n, DItemID* pID)
{
    if (n < 6) return -1;
    pID->Set(Get16(p), static_cast<XSHORT>(Get16(p + 2)), Get16(p + 4), DItemID::lArrNone, DItemID::lArrNone);
    const XLONG lSize = pID->GetStreamSize();
    if (n < lSize) return -1;
    if (lSize >= 10) pID->SetArrIndexID(Get32(p + 6));
    if (lSize >= 14) pID->SetArrIndexLastID(Get32(p + 10));
    return lSize;
}

XLONG DSave_RPL_GET_VALUE(GMemStream* s, const _RGV* p)
{
    XLONG n = s->WriteXLG(&p->tsTime);
    n += s->WriteXAV(&p->Value);
    return n;
}

XLONG DLoad_RPL_GET_VALUE(GMemStream* s, _RGV* p)
{
    XLONG n = s->ReadXLG(&p->tsTime);
    n += s->ReadXAV(&p->Value);
    return n;
}

XLONG DSave_RPL_GET_ARRAY(GMemStream* s, const _RGA* p)
{
    XLONG n = s->WriteXLG(&p->tsTime);
    n += s->WriteXW(&p->wAvi);
    n += s->WriteXS(&p->nAux);
    n += s->WriteXL(&p->lCapacity);
    n += s->WriteXL(&p->lCount);
    return n;
}

XLONG DLoad_RPL_GET_ARRAY(GMemStream* s, _RGA* p)
{
    XLONG n = s->ReadXLG(&p->tsTime);
    n += s->ReadXW(&p->wAvi);
    n += s->ReadXS(&p->nAux);
    n += s->ReadXL(&p->lCapacity);
    n += s->ReadXL(&p->lCount);
    return n;
}
