// Pin rows that classes of several groups of the basic library list alike, and builders of
// the most common rows (a fragment here states a row once for every class that has it).
#pragma once

#include "common/XLibPins.h"

namespace bpins {

// A numeric signal input of default 0.0; a binary signal (integer types) of default false.
constexpr _XII SigIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_NUMERIC, XAVDefDouble(0.0));
}
constexpr _XII BitIn(const XCHAR* pszName)
{
    return XInPin(pszName, XIF_SIGNAL, XTM_INTEGER, XAVDefBool(0));
}
// Outputs and states of default 0.0, false and 0.
constexpr _XOI RealOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDefDouble(0.0)); }
constexpr _XOI BitOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDefBool(0)); }
constexpr _XOI LongOut(const XCHAR* pszName) { return XOutPin(pszName, XAVDefLong(0)); }

constexpr _XII kU = SigIn(u"u");
constexpr _XII kRun = BitIn(u"RUN");
constexpr _XII kR1 = BitIn(u"R1");
// Bumpless start from the steady state (filters and compensators).
constexpr _XII kIssf = XInPin(u"ISSF", XIF_PARAM, XTM_INTEGER, XAVDefBool(0));
constexpr _XOI kY = RealOut(u"y");
// Marks that the state holds a first step.
constexpr _XOI kCycle0 = BitOut(u"CYCLE0");

}  // namespace bpins
