// Values between the runtime's any-values and the VARIANTs of data-access clients.
//
// Decisions kept from the gateway's published behaviour: a Large any-value travels as VT_CY
// with its 64-bit integer copied unchanged (one million arrives as a currency value of 100;
// a VT_CY or VT_I8 written by a client comes back unchanged). A Reference travels as VT_UI8
// holding the whole pointer value and is never written back. An Error any-value reads as
// VT_I2 with its code.
#pragma once

#include "com/ComVariant.h"
#include "streams/XAnyVar.h"

// Sentinel of CompareValues: the two values cannot be compared.
constexpr int kCompareNotComparable = 0xFFFF;

// VARTYPE of an any-value's type word (the canonical type of a gateway item).
VARTYPE XavTypeToVarType(XWORD avi);
// Type word (type code in bits 12-15, quality 0) for a VARTYPE, by its low 12 bits; 0xFFFF
// when the runtime has no such type.
XWORD VarTypeToXavType(VARTYPE vt);

// The any-value as a VARIANT; out must be empty (it is written, not cleared). 0; -101 for a
// type without VARIANT form; -100 when memory is exhausted.
XRESULT XavToVariant(VARIANT* pOut, const _XAV* pIn);
// The VARIANT as an any-value; out must not hold a String (it is written, not freed). 0;
// -101 for a type the runtime cannot take (also arrays and references); -100 when memory
// is exhausted. A VT_ERROR becomes the Error -107 when its code is negative, else 0.
XRESULT VariantToXav(_XAV* pOut, const VARIANT* pIn);

// Changes in to type vt into out (they may be the same VARIANT): scalars by
// VariantChangeType; an array of at most one element to a scalar; a scalar to a
// one-element array; an array to an array of the same dimensions element by element (an
// element that cannot be changed stays zero and the result is S_FALSE).
HRESULT ConvertValue(VARIANT* pOut, const VARIANT* pIn, USHORT wFlags, VARTYPE vt);

// -1, 0 or 1 as a is below, within deadband of, or above b; strings compare by code units
// and arrays element by element (the first pair that differs decides); kCompareNotComparable
// for an empty value, an array against a scalar, arrays of other shapes, or values that
// have no number.
int CompareValues(const VARIANT* pA, const VARIANT* pB, double dDeadband);
