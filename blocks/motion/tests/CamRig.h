// Helpers of the cam blocks' tests: a table block's arrays and parameters written as a
// configuration or a client writes them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "McCamTable.h"
#include "common/XLibPins.h"

namespace camtest {

// Fills array i of a block with values, as a configuration does (a plain vector from the
// start of the data).
inline void SetArr(XBlock* b, XSHORT i, const std::vector<double>& v)
{
    _XABV* a = b->GetArrAddr(i);
    ASSERT_LE(static_cast<XLONG>(v.size() * sizeof(double)), a->lByteSize);
    std::memcpy(a->pData, v.data(), v.size() * sizeof(double));
    a->lTail = 0;
    a->lHead = static_cast<XLONG>(v.size() * sizeof(double));
}

// Writes a parameter input as a client does: the value and the written-from-outside mark.
inline void Write(XBlock* b, XSHORT i, double v)
{
    _XAV* p = &b->GetInAddr(i)->xav;
    XSetPinDouble(p, v);
    p->avi |= XAVI_WRITTEN;
}

// A table block's whole table: kind, segment count, periodic flag and the two arrays.
struct TableDef {
    XLONG alg = 2, n = 3;
    bool periodic = false;
    std::vector<double> m = {0, 30}, s = {0, 100, 100, 0};
};
inline void SetTable(XBlock* ct, const TableDef& t)
{
    using CT = MCP_CamTableSelect;
    XSetPinDouble(&ct->GetInAddr(CT::IN_ALG)->xav, t.alg);
    XSetPinDouble(&ct->GetInAddr(CT::IN_CSEG)->xav, t.n);
    XSetPinDouble(&ct->GetInAddr(CT::IN_PERIODIC)->xav, t.periodic ? 1 : 0);
    SetArr(ct, CT::ARR_M, t.m);
    SetArr(ct, CT::ARR_S, t.s);
}

}  // namespace camtest
