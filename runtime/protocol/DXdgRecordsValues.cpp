// Records of the value and array replies.
#include "protocol/DXdgRecords.h"

#include "streams/GMemStream.h"

// Writes and reads the fixed part of the value and array replies, each loader taking the fields in
// the order its saver wrote them. The array record carries only the description of the array; its
// elements are not transferred here.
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
