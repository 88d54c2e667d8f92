// Item flags and the word image of item values: how values become Modbus registers and
// bits and back. Pure functions; the master, the slave and the passive views share them.
//
// On a register table a value takes 1, 2 or 4 consecutive words. A 32-bit integer goes
// high half first, a float and a double low half first; flag 0x20000 reverses the order
// of the words of a value and flag 0x10000 swaps the two bytes of every word. On a bit
// table bit i of the item is bit i mod 16 of word i / 16; flag 0x20 there makes one 32-bit
// integer of the item's bits, coded from the first two words like any 32-bit integer.
#pragma once

#include "platform/XTypes.h"
#include "streams/XAnyVar.h"

// Item flags (MbItem::dwFlags).
enum : XDWORD {
    MBI_TABLE = 0xF,            // 0 discrete inputs, 1 coils, 2 input registers, 4 holding registers
    MBI_PENDING = 0x10,         // values changed, to be written
    MBI_LONG = 0x20,            // 32-bit integers
    MBI_FLOAT = 0x40,           // 32-bit floats
    MBI_SIGNED = 0x80,          // Short or Long instead of Word or DWord
    MBI_OUTPUT = 0x100,         // master writes it; a slave's remote master reads it
    MBI_INPUT = 0x200,          // master reads it; a slave's remote master writes it
    MBI_VALUES = 0x400,         // the configuration holds the item's values
    MBI_WAITING = 0x800,        // request sent, response awaited
    MBI_SWAP_BYTES = 0x10000,   // swap the bytes of every register
    MBI_SWAP_WORDS = 0x20000,   // reverse the register order of multi-register values
    MBI_READ_WRITE = 0x40000,   // read with function 23 together with the next item's write
    MBI_PASSIVE = 0x80000,      // passive view of another item
    MBI_DOUBLE = 0x200000,      // 64-bit floats
    MBI_FORCE_MULTI = 0x400000, // write even one holding register with function 16
    MBI_TYPE_BITS = 0x20006F,   // table and type bits compared for passive views
};

// Tables.
constexpr XDWORD MBT_DISCRETE = 0;
constexpr XDWORD MBT_COILS = 1;
constexpr XDWORD MBT_INPUT_REGS = 2;
constexpr XDWORD MBT_HOLDING = 4;

// Quality bytes the driver gives values.
enum : XBYTE {
    MBQ_GOOD = 0xC0,       // confirmed
    MBQ_CHANGED = 0x44,    // changed and not yet confirmed, or last known after a failure
    MBQ_NOT_SERVED = 0x1C, // ReadInputs delivered nothing here
    MBQ_RETRY = 0x0C,      // slave tried again after it was declared dead
};

inline XDWORD MbTable(XDWORD f) { return f & MBI_TABLE; }
inline bool MbIsBitTable(XDWORD f) { return MbTable(f) <= MBT_COILS; }
// Words one value takes on a register table: 1, 2 (0x20, 0x40) or 4 (0x200000).
inline int MbWordsPerValue(XDWORD f)
{
    if (f & (MBI_LONG | MBI_FLOAT))
        return 2;
    return (f & MBI_DOUBLE) ? 4 : 1;
}

// Number of values of an item of count registers or bits (ItemValueCount).
XSHORT MbItemValueCount(XDWORD f, XSHORT nCount);
// Type word (quality 0) of the values an item starts with.
XWORD MbStartAvi(XDWORD f);
// Type word (quality 0) a decoded value of the item gets.
XWORD MbValueAvi(XDWORD f);

// One value of a register item into its 1, 2 or 4 words by the item's type and order
// flags. A value whose type differs from the item's is converted by number (a double
// written to a Word item sends its saturated whole value, not the bits of the double).
void MbEncodeValue(const _XAV* pValue, XDWORD f, XWORD* pWords);
// Words into one value: its type from the item's flags, the given quality.
void MbDecodeValue(_XAV* pValue, XDWORD f, const XWORD* pWords, XBYTE nQuality);

// All nValues values of an item into its word image (bits or registers); the image must
// hold nValues x words per value words on a register table, (count + 15) / 16 (at least 2
// with 0x20) on a bit table.
void MbEncodeValues(const _XAV* pValues, XSHORT nValues, XDWORD f, XSHORT nCount, XWORD* pWords);
// The word image into the item's values, each of the given quality.
void MbDecodeValues(_XAV* pValues, XSHORT nValues, XDWORD f, XSHORT nCount, const XWORD* pWords,
                    XBYTE nQuality);

// True for a value that counts as set: a Bool or Byte that is not 0, a number not 0.
bool MbIsTrue(const _XAV* pValue);
// The low 16 bits of a value as a register holds it (numbers converted, others their
// integer field).
XWORD MbValueWord(const _XAV* pValue, bool bSigned);
